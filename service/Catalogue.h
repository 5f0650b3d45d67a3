// The releases the update service hands out: read from a catalogue file, completed from the package files.
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <vector>

// CompareVersions: the updater's own order of versions, so both agree on "newer".
#include "UtcTime.h"
#include "VersionOrder.h"

struct Release {
    std::string version;      // offered version text
    std::string file;         // package file name, relative to the package root
    std::string branch;       // branch it is for; empty: every branch without releases of its own
    std::string kind;         // "exe" (full installer) or "rar" (differential update)
    std::string kitty;        // non-empty: offer even a version the user skipped
    std::string description;  // UTF-8 text shown with the offer
    std::string os;           // OperatingSystem attribute
    std::string size;         // Size attribute; empty: derived from the file and the kind
    std::string publishedBytes;  // "bytes" as published (tools/publish-package.sh); empty: not checked
    std::string publishedMd5;    // "md5" as published; empty: not checked
    int rollout = 100;           // share of clients offered the release, in percent
    int rampDays = 0;            // > 0: the share grows linearly to 100 % over these days
    std::time_t published = 0;   // when the release was published; 0: not given
    std::time_t halted = 0;      // > 0: halted since then, offered to nobody
    int line = 0;                // catalogue line where the release begins
    // Filled from the package file.
    std::uint64_t bytes = 0;
    std::string md5;
};

struct Catalogue {
    std::vector<Release> releases;  // in the order of the file
};

// Reads a catalogue: "key = value" lines ('#' starts a comment line), grouped into releases by
// "[release]" lines; keys before the first of them form one release of their own. A file
// without any key offers nothing. False with a reason in error when the file cannot be read,
// a line is malformed or unknown, a value is out of range, a release lacks a required key or
// the same version is given twice for one branch.
bool ReadCatalogue(const std::string& path, Catalogue& catalogue, std::string& error);

// Digests of package files by name, kept from one catalogue load to the next so that an
// unchanged file (same inode, size and modification time) is not read again.
class DigestCache {
public:
    struct Entry {
        std::uint64_t device = 0, inode = 0, bytes = 0;
        std::int64_t modifiedNs = 0;
        std::string md5;
    };
    const Entry* Find(const std::string& path) const;
    void Put(const std::string& path, Entry entry) { m_entries[path] = std::move(entry); }

private:
    std::map<std::string, Entry> m_entries;
};

// Fills bytes, md5 and (when not given) size from the package file under root. A package
// that differs from the published bytes or md5 (a file replaced or still being copied) is
// refused. With a cache, digests of unchanged files are taken from it and new ones added.
bool CompleteRelease(const std::string& root, Release& release, std::string& error, DigestCache* cache = nullptr);

// A request path below the package root that stays inside it: no empty, "." or ".." segments.
bool IsSafeRelativePath(const std::string& path);

