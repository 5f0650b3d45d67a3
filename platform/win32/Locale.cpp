// The user's interface language as a locale name ("zh_CN"), from GetUserDefaultUILanguage.
#include "Locale.h"

#include <windows.h>

#include "LanguageId.h"
#include "Utf16.h"

std::string LocaleNameOfLanguage(unsigned short languageId)
{
    LCID lcid = MAKELCID(languageId, SORT_DEFAULT);
    wchar_t language[16] = {};
    wchar_t country[16] = {};
    if (!GetLocaleInfoW(lcid, LOCALE_SISO639LANGNAME, language, 16))
        return std::string();
    std::wstring name = language;
    // The country only when the id is that country's own: a language without a country
    // (0x0004) or a script of it (0x7804) names none, whatever country the system would
    // fill in for it.
    wchar_t full[LOCALE_NAME_MAX_LENGTH] = {};
    const bool ownId = GetLocaleInfoW(lcid, LOCALE_SNAME, full, LOCALE_NAME_MAX_LENGTH) &&
                       LANGIDFROMLCID(LocaleNameToLCID(full, 0)) == languageId;
    if (ownId && GetLocaleInfoW(lcid, LOCALE_SISO3166CTRYNAME, country, 16)) {
        name.push_back(L'_');
        name.append(country);
    }
    return Utf16ToUtf8(name);
}

std::string MessagesLocaleName()
{
    return LocaleNameOfLanguage(GetUserDefaultUILanguage());
}
