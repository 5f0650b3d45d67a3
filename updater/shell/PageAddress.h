// Page addresses and the page language, worked out from the program folder and the user's locale.
#pragma once

#include <string>

// How characters outside ASCII appear in a file address.
enum class AddressText {
    // Percent-escaped UTF-8 bytes, as the web view of the GTK window expects them.
    Escaped,
    // Kept as they are: the classic browser control reads escaped bytes in the system's
    // ANSI code page, so a UTF-8 folder name must reach it as wide text instead.
    Literal,
};

// File address of folder + "installer/" + route. The folder is a POSIX folder ("/tmp/u/")
// or a Windows one ("C:\\Users\\u\\", "\\\\server\\share\\"); it ends with a separator.
// The route's "#..." part stays a fragment; the path part is escaped, so any folder name
// gives a valid address.
std::string PageAddress(const std::string& moduleFolder, const std::string& route,
                        AddressText text = AddressText::Escaped);

// The address without its fragment.
std::string AddressWithoutFragment(const std::string& address);

// Language tag for the web view from a locale name: "zh_CN.UTF-8" gives "zh-CN",
// "de_DE@euro" gives "de-DE", "en" gives "en"; "C", "POSIX" and "" give "".
std::string LanguageTagFromLocale(const std::string& locale);
