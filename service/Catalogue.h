// The offer the update service hands out: read from a catalogue file, completed from the package file.
#pragma once

#include <cstdint>
#include <string>

// CompareVersions: the updater's own order of versions, so both agree on "newer".
#include "VersionOrder.h"

struct ServiceOffer {
    std::string version;      // offered version text
    std::string file;         // package file name, relative to the package root
    std::string kind;         // "exe" (full installer) or "rar" (differential update)
    std::string kitty;        // non-empty: offer even a version the user skipped
    std::string description;  // UTF-8 text shown with the offer
    std::string os;           // OperatingSystem attribute
    std::string size;         // Size attribute; empty: derived from the file and the kind
    std::string publishedBytes;  // "bytes" as published (tools/publish-package.sh); empty: not checked
    std::string publishedMd5;    // "md5" as published; empty: not checked
    // Filled from the package file.
    std::uint64_t bytes = 0;
    std::string md5;
};

// Reads "key = value" lines ('#' starts a comment line). False with a reason in error
// when the file cannot be read, a line is malformed or a required key is missing.
bool ReadCatalogue(const std::string& path, ServiceOffer& offer, std::string& error);

// Fills bytes, md5 and (when not given) size from the package file under root. A package
// that differs from the published bytes or md5 (a file replaced or still being copied) is
// refused.
bool CompleteOffer(const std::string& root, ServiceOffer& offer, std::string& error);

// A request path below the package root that stays inside it: no empty, "." or ".." segments.
bool IsSafeRelativePath(const std::string& path);
