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
    // A language without its country (a neutral id) names no country, whatever the
    // system would take as its default one.
    if (SUBLANGID(languageId) != SUBLANG_NEUTRAL && GetLocaleInfoW(lcid, LOCALE_SISO3166CTRYNAME, country, 16)) {
        name.push_back(L'_');
        name.append(country);
    }
    return Utf16ToUtf8(name);
}

std::string MessagesLocaleName()
{
    return LocaleNameOfLanguage(GetUserDefaultUILanguage());
}
