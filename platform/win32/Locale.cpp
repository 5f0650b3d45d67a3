// The user's interface language as a locale name ("zh_CN"), from GetUserDefaultUILanguage.
#include "Locale.h"

#include <windows.h>

#include "Utf16.h"

std::string MessagesLocaleName()
{
    LCID lcid = MAKELCID(GetUserDefaultUILanguage(), SORT_DEFAULT);
    wchar_t language[16] = {};
    wchar_t country[16] = {};
    if (!GetLocaleInfoW(lcid, LOCALE_SISO639LANGNAME, language, 16))
        return std::string();
    std::wstring name = language;
    if (GetLocaleInfoW(lcid, LOCALE_SISO3166CTRYNAME, country, 16)) {
        name.push_back(L'_');
        name.append(country);
    }
    return Utf16ToUtf8(name);
}
