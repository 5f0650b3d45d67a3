// Locale conversion with mbrtowc/wcrtomb that never loses undecodable bytes.
#include "WideText.h"

#include <climits>
#include <cstring>
#include <cwchar>

std::wstring LocaleToWide(std::string_view text)
{
    std::wstring out;
    out.reserve(text.size());
    std::mbstate_t state{};
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {  // every locale we run in is ASCII-compatible
            out.push_back(static_cast<wchar_t>(c));
            ++i;
            continue;
        }
        wchar_t wc = 0;
        size_t n = std::mbrtowc(&wc, text.data() + i, text.size() - i, &state);
        if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2) || n == 0) {
            out.push_back(static_cast<wchar_t>(0xDC00 + c));
            state = std::mbstate_t{};
            ++i;
        } else {
            out.push_back(wc);
            i += n;
        }
    }
    return out;
}

std::string WideToLocale(std::wstring_view text)
{
    std::string out;
    out.reserve(text.size());
    std::mbstate_t state{};
    char buf[MB_LEN_MAX];
    for (wchar_t wc : text) {
        if (wc >= 0 && wc < 0x80) {
            out.push_back(static_cast<char>(wc));
        } else if (wc >= 0xDC80 && wc <= 0xDCFF) {
            out.push_back(static_cast<char>(wc - 0xDC00));
        } else {
            size_t n = std::wcrtomb(buf, wc, &state);
            if (n == static_cast<size_t>(-1)) {
                out.push_back('?');
                state = std::mbstate_t{};
            } else {
                out.append(buf, n);
            }
        }
    }
    return out;
}
