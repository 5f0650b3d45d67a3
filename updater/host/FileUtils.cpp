// File-system and text-encoding helpers built on the platform's file operations.
#include "FileUtils.h"

#include <algorithm>
#include <system_error>

#include "FileAttributes.h"
#include "FileIO.h"
#include "FileSystem.h"
#include "WideText.h"

namespace {

// A byte that is not valid UTF-8 keeps its value here, as the locale conversion does.
constexpr wchar_t kEscapeBase = 0xDC00;

std::wstring WithSlash(const std::wstring& folder)
{
    if (!folder.empty() && (folder.back() == L'/' || folder.back() == L'\\'))
        return folder;
    return folder + L'/';
}

wchar_t FoldCase(wchar_t c)
{
    return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

// Wildcard match as the file search does it: "*" any run, "?" one character,
// letter case ignored; "*.*" matches every name.
bool MatchesWildcard(const std::wstring& pattern, const std::wstring& name)
{
    if (pattern == L"*.*" || pattern == L"*")
        return true;
    std::size_t p = 0, n = 0, starP = std::wstring::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == L'?' || FoldCase(pattern[p]) == FoldCase(name[n]))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == L'*') {
            starP = p++;
            starN = n;
        } else if (starP != std::wstring::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == L'*')
        ++p;
    return p == pattern.size();
}

// Decodes one UTF-8 sequence at text[i]; returns its length, 0 when the bytes there
// do not form a valid character.
std::size_t DecodeUtf8(const std::string& text, std::size_t i, char32_t& out)
{
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(i);
    std::size_t length;
    char32_t min;
    if (lead < 0x80) {
        out = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        min = 0x80;
        out = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        min = 0x800;
        out = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        min = 0x10000;
        out = lead & 0x07;
    } else {
        return 0;
    }
    if (i + length > text.size())
        return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        out = (out << 6) | (byte(i + k) & 0x3F);
    }
    if (out < min || out > 0x10FFFF || (out >= 0xD800 && out <= 0xDFFF))
        return 0;
    return length;
}

// One character as wide text: itself where wide characters have 32 bits, a surrogate
// pair beyond U+FFFF where they have 16 (Windows).
void AppendCharacter(std::wstring& wide, char32_t c)
{
    if (sizeof(wchar_t) == 2 && c > 0xFFFF) {
        c -= 0x10000;
        wide.push_back(static_cast<wchar_t>(0xD800 + (c >> 10)));
        wide.push_back(static_cast<wchar_t>(0xDC00 + (c & 0x3FF)));
    } else {
        wide.push_back(static_cast<wchar_t>(c));
    }
}

} // namespace

std::wstring GetModuleFolder()
{
    std::wstring path = ToWide(ExecutablePath());
    std::wstring::size_type slash = path.find_last_of(L"/\\");
    if (slash == std::wstring::npos)
        return std::wstring();
    return path.substr(0, slash + 1);
}

bool EnsureDirectory(const std::string& path)
{
    if (GetPathKind(path) != PathKind::Missing)
        return true;
    return CreateFolder(path, 0777);
}

bool PathExists(const std::wstring& path)
{
    return GetPathKind(ToNarrow(path)) != PathKind::Missing;
}

int ListMatchingFiles(const std::wstring& pattern, std::vector<std::wstring>& names)
{
    std::wstring::size_type slash = pattern.find_last_of(L"/\\");
    std::wstring folder = slash == std::wstring::npos ? L"." : pattern.substr(0, slash + 1);
    std::wstring namePattern = slash == std::wstring::npos ? pattern : pattern.substr(slash + 1);
    if (namePattern.empty())
        return -1;
    std::vector<std::string> entries;
    if (!ReadDirectoryNames(ToNarrow(folder), entries))
        return -1;
    // Name order, whatever order the file system keeps: the first match is the same on
    // every machine.
    std::sort(entries.begin(), entries.end());
    bool matched = false;
    for (const std::string& entry : entries) {
        std::wstring name = ToWide(entry);
        if (MatchesWildcard(namePattern, name)) {
            names.push_back(name);
            matched = true;
        }
    }
    return matched ? 0 : -1;
}

void DeleteTree(const std::wstring& folder)
{
    if (folder.empty())
        return;
    // Only a real folder is removed; a file or a link of that name stays.
    std::string path = ToNarrow(folder);
    if (GetPathKind(path) == PathKind::Folder)
        RemoveFolderTree(path);
}

bool CopyTree(const std::wstring& source, const std::wstring& target, bool failIfExists)
{
    if (source.empty())
        return false;
    EnsureDirectory(ToNarrow(target));
    std::wstring from = WithSlash(source);
    std::wstring to = WithSlash(target);
    std::vector<std::string> entries;
    ReadDirectoryNames(ToNarrow(from), entries);
    bool outcome = false;
    for (const std::string& entry : entries) {
        if (entry == "." || entry == "..")
            continue;
        std::wstring name = ToWide(entry);
        PathInfo info;
        if (!QueryPath(ToNarrow(from + name), info, false))
            continue;
        if (info.isDirectory)
            outcome = CopyTree(from + name, to + name, failIfExists);
        else
            outcome = CopyFileEntry(ToNarrow(from + name), ToNarrow(to + name), failIfExists);
    }
    return outcome;
}

double FileSizeOnDisk(const std::string& path)
{
    PathInfo info;
    if (QueryPath(path, info))
        return static_cast<double>(info.size);
    FILE* file = OpenFileStream(path, "r");
    if (!file)
        return 0;
    long position = std::ftell(file);
    std::fseek(file, 0, SEEK_END);
    long size = std::ftell(file);
    std::fseek(file, position, SEEK_SET);
    std::fclose(file);
    return size > 0 ? static_cast<double>(size) : 0;
}

std::uint64_t GetFreeBytes(const std::wstring& path)
{
    std::uint64_t bytes = 0;
    if (!QueryFreeBytes(ToNarrow(path), bytes))
        return 0;
    return bytes;
}

bool OpenStream(FILE*& file, const std::string& path, const std::string& mode)
{
    file = OpenFileStream(path, mode.c_str());
    return file != nullptr;
}

bool CloseStream(FILE* file)
{
    if (!file)
        return true;
    std::fflush(file);
    return std::fclose(file) == 0;
}

std::wstring ToWide(const std::string& text)
{
    return LocaleToWide(text);
}

std::string ToNarrow(const std::wstring& text)
{
    return WideToLocale(text);
}

std::string Utf8ToAnsi(const std::string& text)
{
    // Converted in pieces, so the wide form never holds more than one piece: a whole
    // answer in wide characters would take four bytes for every byte received.
    const std::size_t kPiece = 4096;
    std::string out;
    out.reserve(text.size());
    std::wstring wide;
    wide.reserve(kPiece);
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t c = 0;
        std::size_t n = DecodeUtf8(text, i, c);
        if (n == 0) {
            wide.push_back(static_cast<wchar_t>(kEscapeBase + static_cast<unsigned char>(text[i])));
            ++i;
        } else {
            AppendCharacter(wide, c);
            i += n;
        }
        // Only whole characters are ever converted: a surrogate pair stays together.
        if (wide.size() >= kPiece) {
            out += ToNarrow(wide);
            wide.clear();
        }
    }
    out += ToNarrow(wide);
    return out;
}

bool ParsePlainDecimal(const std::string& text, std::uint64_t& value)
{
    if (text.empty())
        return false;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        const unsigned digit = static_cast<unsigned>(c - '0');
        v = v > (UINT64_MAX - digit) / 10 ? UINT64_MAX : v * 10 + digit;
    }
    value = v;
    return true;
}

bool IsOutOfSpaceError(int error)
{
    return std::error_code(error, std::generic_category()) == std::errc::no_space_on_device;
}

bool IsPlainText(const std::string& text)
{
    if (text.empty())
        return false;
    for (char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F)
            return false;
    }
    return true;
}

bool IsPlainFileName(const std::string& name)
{
    return IsPlainText(name) && name != "." && name != ".." && name.size() <= 255 &&
           name.find_first_of("/\\:") == std::string::npos;
}
