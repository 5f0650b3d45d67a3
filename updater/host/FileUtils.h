// Path, folder, file and text-encoding helpers shared by the update workflow and the transport.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Folder of the running program file, ending in its separator ("/", on Windows "\\").
std::wstring GetModuleFolder();

// True when something by that name exists or the folder could be created (one level:
// the parent must exist).
bool EnsureDirectory(const std::string& path);

// True when a file or folder of that name exists.
bool PathExists(const std::wstring& path);

// Appends the bare name of every entry matching the wildcard pattern ("*" and "?" in
// the last path element, letter case ignored) in name order (by bytes).
// 0 when the listing ran to its end with at least one match; -1 when nothing matched
// or the folder could not be read.
int ListMatchingFiles(const std::wstring& pattern, std::vector<std::wstring>& names);

// Removes the folder and everything below it, read-only files included; links below
// it are removed, never followed. An empty path, a file or a link removes nothing.
void DeleteTree(const std::wstring& folder);

// Copies the tree below source into target (target itself one level deep). The result
// is that of the last entry copied, false for an empty or missing source.
bool CopyTree(const std::wstring& source, const std::wstring& target, bool failIfExists);

// Size of the file in bytes; 0 when it is missing.
double FileSizeOnDisk(const std::string& path);

// Bytes free to the calling user on the file system holding path; 0 on failure.
std::uint64_t GetFreeBytes(const std::wstring& path);

// fopen (any file name, also on Windows); true when the file opened.
bool OpenStream(FILE*& file, const std::string& path, const std::string& mode);
// Flushes and closes; a null file is a success. False when closing fails.
bool CloseStream(FILE* file);

// Conversions between narrow text in the character set of the current locale and wide
// text. Bytes that do not form a character survive a ToWide/ToNarrow round trip;
// characters the locale cannot represent become "?".
std::wstring ToWide(const std::string& text);
std::string ToNarrow(const std::wstring& text);
// UTF-8 text to the character set of the current locale.
std::string Utf8ToAnsi(const std::string& text);

// A plain decimal number: one or more digits "0"-"9" and nothing else (no sign, blank,
// point or exponent). Larger values than fit give the largest value. False otherwise.
bool ParsePlainDecimal(const std::string& text, std::uint64_t& value);

// True when a write failed because the file system has no room left (errno as the
// failed write left it).
bool IsOutOfSpaceError(int error);

// Text of one line: not empty, no control character (below 0x20, or DEL).
bool IsPlainText(const std::string& text);

// A name that may become one file in a folder we own: not empty, not "." or "..", no
// "/", "\\" or ":", no control character, at most 255 bytes. Anything else could name
// another folder, a device or a stream, or be refused by the file system.
bool IsPlainFileName(const std::string& name);
