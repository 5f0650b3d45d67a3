// Helpers for the ZIP tests: temporary folders, files, and hand-made archives with chosen damage.
#include "ZipTestSupport.h"

#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "TestOs.h"
#include "WideText.h"

bool Exists(const std::string& path)
{
    return StatusOf(path).exists;
}

bool WaitForPath(const std::string& path, int ms)
{
    for (int waited = 0; waited < ms; waited += 10) {
        if (Exists(path))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return Exists(path);
}

std::wstring Wide(const std::string& s)
{
    return LocaleToWide(s);
}

uint32_t DosStamp(int year, int month, int day, int hour, int minute, int second)
{
    uint32_t date = static_cast<uint32_t>(((year - 1980) << 9) | (month << 5) | day);
    uint32_t time = static_cast<uint32_t>((hour << 11) | (minute << 5) | (second / 2));
    return (date << 16) | time;
}

int64_t UnixTime(int year, int month, int day, int hour, int minute, int second)
{
    // Days from civil, proleptic Gregorian.
    int64_t y = year - (month <= 2);
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    int64_t days = era * 146097 + doe - 719468;
    return days * 86400 + hour * 3600 + minute * 60 + second;
}

uint64_t FileTimeFromUnix(int64_t seconds)
{
    return static_cast<uint64_t>(seconds) * 10000000ULL + 116444736000000000ULL;
}

namespace {

void Put16(std::string& out, uint32_t v)
{
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void Put32(std::string& out, uint32_t v)
{
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

}  // namespace

std::string Deflate(const std::string& data)
{
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, data.size()) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::string UtBlock(uint8_t flags, const std::vector<uint32_t>& times)
{
    std::string block = "UT";
    Put16(block, static_cast<uint32_t>(1 + 4 * times.size()));
    block.push_back(static_cast<char>(flags));
    for (uint32_t t : times)
        Put32(block, t);
    return block;
}

std::string BuildZip(const FixtureArchive& archive)
{
    std::string body;
    std::string directory;
    for (const FixtureEntry& e : archive.entries) {
        std::string packed = e.rawData ? *e.rawData : (e.method == 8 ? Deflate(e.data) : e.data);
        uint32_t crc = e.crc ? *e.crc
                             : static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(e.data.data()),
                                                           static_cast<uInt>(e.data.size())));
        uint32_t offset = static_cast<uint32_t>(body.size());
        Put32(body, e.breakLocalSignature ? 0x04034B51 : 0x04034B50);
        Put16(body, 20);
        Put16(body, e.flags);
        Put16(body, e.localMethod.value_or(e.method));
        Put32(body, e.dosTime);
        Put32(body, e.localCrc.value_or(crc));
        Put32(body, e.localCompressed.value_or(static_cast<uint32_t>(packed.size())));
        Put32(body, e.localUncompressed.value_or(static_cast<uint32_t>(e.data.size())));
        Put16(body, e.localNameLength.value_or(static_cast<uint16_t>(e.name.size())));
        Put16(body, e.localExtraLength.value_or(static_cast<uint16_t>(e.localExtra.size())));
        body += e.name;
        body += e.localExtra;
        body += packed;

        Put32(directory, e.breakCentralSignature ? 0x02014B51 : 0x02014B50);
        Put16(directory, e.versionMadeBy);
        Put16(directory, 20);
        Put16(directory, e.flags);
        Put16(directory, e.method);
        Put32(directory, e.dosTime);
        Put32(directory, crc);
        Put32(directory, static_cast<uint32_t>(packed.size()));
        Put32(directory, static_cast<uint32_t>(e.data.size()));
        Put16(directory, static_cast<uint32_t>(e.name.size()));
        Put16(directory, 0);
        Put16(directory, 0);
        Put16(directory, 0);
        Put16(directory, 0);
        Put32(directory, e.external);
        Put32(directory, offset);
        directory += e.name;
    }
    std::string end;
    Put32(end, 0x06054B50);
    Put16(end, archive.disk);
    Put16(end, archive.directoryDisk);
    uint16_t count = static_cast<uint16_t>(archive.entries.size());
    Put16(end, archive.entriesHere.value_or(count));
    Put16(end, count);
    Put32(end, static_cast<uint32_t>(directory.size()));
    Put32(end, archive.directoryOffset.value_or(static_cast<uint32_t>(body.size())));
    Put16(end, static_cast<uint32_t>(archive.comment.size()));
    return archive.leading + body + directory + end + archive.comment;
}
