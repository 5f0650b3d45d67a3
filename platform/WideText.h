// Conversion between wide text and the byte strings the file system and the user's locale use.
#pragma once

#include <string>
#include <string_view>

// Bytes in the character set of the current locale (LC_CTYPE) to wide text. A byte that
// does not convert becomes U+DC00 + byte, so every file name survives the round trip.
std::wstring LocaleToWide(std::string_view text);

// Wide text back to locale bytes; U+DC80..U+DCFF become the byte they stand for, and a
// character the locale cannot express becomes '?'.
std::string WideToLocale(std::wstring_view text);
