// UTF-8 narrow text to the UTF-16 the Windows API takes, and back (private to the Windows half).
#pragma once

#include <string>
#include <string_view>

// Narrow (UTF-8) to wide; a byte that is not part of a UTF-8 character becomes U+DC00 + byte.
std::wstring Utf8ToUtf16(std::string_view text);
// Wide to UTF-8; U+DC80..U+DCFF become the byte they stand for, other unpaired surrogates
// are encoded like characters, so every file name survives the round trip.
std::string Utf16ToUtf8(std::wstring_view text);

// A path for the wide file API: UTF-8 to UTF-16 with "/" kept (Windows accepts both).
inline std::wstring WidePath(const std::string& path) { return Utf8ToUtf16(path); }
