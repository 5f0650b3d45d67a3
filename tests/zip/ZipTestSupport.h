// Helpers for the ZIP tests: temporary folders, files, and hand-made archives with chosen damage.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ScratchFolder.h"

bool Exists(const std::string& path);
// Polls until path exists, at most ms milliseconds.
bool WaitForPath(const std::string& path, int ms);
std::wstring Wide(const std::string& s);

// DOS date and time as the central record stores it (date high, time low).
uint32_t DosStamp(int year, int month, int day, int hour, int minute, int second);
// Seconds since 1970 of a UTC calendar time.
int64_t UnixTime(int year, int month, int day, int hour, int minute, int second);
// A file time (100 ns since 1601) from seconds since 1970.
uint64_t FileTimeFromUnix(int64_t seconds);

// One entry of a hand-made archive, with knobs that make its local header disagree.
struct FixtureEntry {
    std::string name;
    std::string data;
    uint16_t method = 8;  // 8 deflates data; any other value stores it under that method
    uint16_t flags = 0;
    uint16_t versionMadeBy = 0x0014;  // MS-DOS host: no Unix bits
    uint32_t external = 0x20;
    uint32_t dosTime = DosStamp(2020, 5, 17, 10, 30, 20);
    std::string localExtra;
    std::optional<std::string> rawData;  // replaces the compressed bytes
    std::optional<uint32_t> crc;         // recorded CRC in both headers
    std::optional<uint32_t> localCrc, localCompressed, localUncompressed;
    std::optional<uint16_t> localMethod, localNameLength, localExtraLength;
    bool breakLocalSignature = false;
    bool breakCentralSignature = false;
};

struct FixtureArchive {
    std::string leading;
    std::vector<FixtureEntry> entries;
    std::string comment;
    uint16_t disk = 0;
    uint16_t directoryDisk = 0;
    std::optional<uint16_t> entriesHere;
    std::optional<uint32_t> directoryOffset;
};

std::string BuildZip(const FixtureArchive& archive);
std::string Deflate(const std::string& data);
// A "UT" extra block with the given flags and times in order.
std::string UtBlock(uint8_t flags, const std::vector<uint32_t>& times);
