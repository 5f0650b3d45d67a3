// Page addresses and the page language, worked out from the program folder and the user's locale.
#pragma once

#include <string>

// File address of folder + "installer/" + route. The route's "#..." part stays a
// fragment; the path part is escaped, so any folder name gives a valid address.
std::string PageAddress(const std::string& moduleFolder, const std::string& route);

// The address without its fragment.
std::string AddressWithoutFragment(const std::string& address);

// Language tag for the web view from a locale name: "zh_CN.UTF-8" gives "zh-CN",
// "de_DE@euro" gives "de-DE", "en" gives "en"; "C", "POSIX" and "" give "".
std::string LanguageTagFromLocale(const std::string& locale);

