// ZIP reader: end-record search, central-directory cursor, local-header checks, entry data, extraction.
#include "ZipArchive.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "FileAttributes.h"
#include "FileIO.h"
#include "FileSystem.h"
#include "Folder.h"
#include "WideText.h"

namespace {

constexpr uint32_t kEndSignature = 0x06054B50;
constexpr uint32_t kCentralSignature = 0x02014B50;
constexpr uint32_t kLocalSignature = 0x04034B50;
constexpr size_t kEndSize = 22;
constexpr size_t kCentralSize = 46;
constexpr size_t kLocalSize = 30;
constexpr uint32_t kEndSearchLimit = 65535;
constexpr size_t kEndSearchWindow = 1028;
// Reads are served from two windows, one over the central directory and one over the
// local headers and entry data, so the ascending walk over many small entries costs one
// read per window fill instead of several per entry.
constexpr size_t kDirectoryWindow = 64 * 1024;
constexpr size_t kDataWindow = 256 * 1024;
constexpr size_t kOutputBlock = 256 * 1024;
constexpr int kMaxWideName = ZipMaxPath - 2;  // characters, leaving room for the terminator

uint16_t Le16(const unsigned char* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t Le32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// A piece of the archive file kept in memory.
class ReadWindow {
public:
    explicit ReadWindow(size_t capacity) : m_buffer(capacity) {}

    // The n bytes at offset (n at most the capacity), or null when they cannot all be read.
    const unsigned char* Get(const InputFile& file, uint64_t offset, size_t n)
    {
        if (n > m_buffer.size())
            return nullptr;
        if (offset < m_start || offset + n > m_start + m_length) {
            if (!Fill(file, offset))
                return nullptr;
            if (m_length < n)
                return nullptr;
        }
        return m_buffer.data() + (offset - m_start);
    }

    // The bytes from offset on that are at hand (refilling when offset is outside the
    // window); their count goes to available, 0 at the end of the file. Null on failure.
    const unsigned char* Stream(const InputFile& file, uint64_t offset, size_t& available)
    {
        available = 0;
        if (offset < m_start || offset >= m_start + m_length) {
            if (!Fill(file, offset))
                return nullptr;
        }
        available = static_cast<size_t>(m_start + m_length - offset);
        return m_buffer.data() + (offset - m_start);
    }

private:
    bool Fill(const InputFile& file, uint64_t offset)
    {
        long got = file.ReadAt(offset, m_buffer.data(), m_buffer.size());
        m_start = offset;
        m_length = got < 0 ? 0 : static_cast<size_t>(got);
        return got >= 0;
    }

    std::vector<unsigned char> m_buffer;
    uint64_t m_start = 0;
    size_t m_length = 0;
};

struct CentralRecord {
    uint16_t versionMadeBy;
    uint16_t versionNeeded;
    uint16_t flags;
    uint16_t method;
    uint32_t dosTime;
    uint32_t crc;
    uint32_t compressedSize;
    uint32_t uncompressedSize;
    uint16_t nameLength;
    uint16_t extraLength;
    uint16_t commentLength;
    uint32_t externalAttributes;
    uint32_t localOffset;
};

// The layer's own form of an entry: the name as the archive's bytes, plus what
// extraction needs.
struct EntryRecord {
    int index;
    char name[ZipMaxPath];
    uint32_t attributes;
    uint64_t accessTime;
    uint64_t creationTime;
    uint64_t modificationTime;
    uint32_t compressedSize;
    uint32_t uncompressedSize;
    uint32_t unixMode;
    uint16_t method;
    uint32_t crc;
    uint64_t dataPosition;  // without the leading bytes
};

}  // namespace

struct ZipArchive {
    InputFile file;
    uint16_t count = 0;
    uint32_t directorySize = 0;
    uint32_t directoryOffset = 0;
    uint64_t leadingBytes = 0;

    // The cursor over the central directory.
    int current = 0;
    uint64_t position = 0;
    bool valid = false;
    CentralRecord central{};
    bool nameRead = false;
    char centralName[ZipMaxPath]{};

    ReadWindow directory{kDirectoryWindow};
    ReadWindow data{kDataWindow};
    std::vector<unsigned char> output;
    z_stream inflater{};
    bool inflaterReady = false;

    std::string root;  // current directory at open time, with "/"

    int cachedIndex = -1;
    EntryRecord cached{};
};

namespace {

// Finds the end-of-central-directory record within the last 65535 bytes; the one
// nearest the end of the file wins. A hit at position 0 counts as none.
bool FindEndRecord(const InputFile& file, uint64_t& found)
{
    int64_t size = file.Size();
    if (size < 0)
        return false;
    uint64_t limit = std::min<uint64_t>(static_cast<uint64_t>(size), kEndSearchLimit);
    unsigned char window[kEndSearchWindow];
    uint64_t reach = 4;
    while (reach < limit) {
        reach = std::min<uint64_t>(reach + 1024, limit);
        uint64_t start = static_cast<uint64_t>(size) - reach;
        size_t length = static_cast<size_t>(std::min<uint64_t>(kEndSearchWindow, reach));
        if (file.ReadAt(start, window, length) != static_cast<long>(length))
            return false;
        for (size_t i = length - 4 + 1; i-- > 0;) {
            if (Le32(window + i) == kEndSignature) {
                if (start + i == 0)
                    break;
                found = start + i;
                return true;
            }
        }
    }
    return false;
}

// Reads the central record at position into the cursor, with its name.
ZipStatus ReadCentral(ZipArchive& a, uint64_t position)
{
    a.nameRead = false;
    const unsigned char* p = a.directory.Get(a.file, position + a.leadingBytes, kCentralSize);
    if (!p)
        return ReaderIoError;
    if (Le32(p) != kCentralSignature)
        return ReaderBadArchive;
    CentralRecord& c = a.central;
    c.versionMadeBy = Le16(p + 4);
    c.versionNeeded = Le16(p + 6);
    c.flags = Le16(p + 8);
    c.method = Le16(p + 10);
    c.dosTime = Le32(p + 12);
    c.crc = Le32(p + 16);
    c.compressedSize = Le32(p + 20);
    c.uncompressedSize = Le32(p + 24);
    c.nameLength = Le16(p + 28);
    c.extraLength = Le16(p + 30);
    c.commentLength = Le16(p + 32);
    c.externalAttributes = Le32(p + 38);
    c.localOffset = Le32(p + 42);
    size_t take = std::min<size_t>(c.nameLength, ZipMaxPath);
    const unsigned char* name =
        a.directory.Get(a.file, position + a.leadingBytes + kCentralSize, take);
    if (name) {
        std::memcpy(a.centralName, name, take);
        if (take < ZipMaxPath)
            a.centralName[take] = 0;
        a.nameRead = true;
    }
    return ZipOk;
}

void CursorFirst(ZipArchive& a)
{
    a.position = a.directoryOffset;
    a.current = 0;
    a.valid = ReadCentral(a, a.position) == ZipOk;
}

bool CursorNext(ZipArchive& a)
{
    if (!a.valid || a.current + 1 == a.count)
        return false;
    a.position += kCentralSize + a.central.nameLength + a.central.extraLength +
                  a.central.commentLength;
    a.current += 1;
    a.valid = ReadCentral(a, a.position) == ZipOk;
    return a.valid;
}

// Checks the local header of the record under the cursor against it; gives the local
// extra field's position (without leading bytes) and length.
ZipStatus CheckLocalHeader(ZipArchive& a, uint64_t& extraPosition, uint16_t& extraLength)
{
    const CentralRecord& c = a.central;
    const unsigned char* p = a.data.Get(a.file, uint64_t{c.localOffset} + a.leadingBytes, kLocalSize);
    if (!p)
        return ReaderIoError;
    if (Le32(p) != kLocalSignature)
        return ReaderBadArchive;
    uint16_t flags = Le16(p + 6);
    uint16_t method = Le16(p + 8);
    if (method != c.method || (method != 0 && method != 8))
        return ReaderBadArchive;
    if (!(flags & 8)) {
        if (Le32(p + 14) != c.crc || Le32(p + 18) != c.compressedSize ||
            Le32(p + 22) != c.uncompressedSize)
            return ReaderBadArchive;
    }
    if (Le16(p + 26) != c.nameLength)
        return ReaderBadArchive;
    extraPosition = uint64_t{c.localOffset} + kLocalSize + c.nameLength;
    extraLength = Le16(p + 28);
    return ZipOk;
}

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

constexpr uint64_t kFileTimeUnixEpoch = 116444736000000000ULL;  // 1970-01-01 as a file time

uint64_t UnixToFileTime(uint64_t seconds)
{
    return seconds * 10000000ULL + kFileTimeUnixEpoch;
}

// DOS date (high 16 bits) and time (low 16 bits), taken as UTC; 0 when the fields do
// not form a valid date and time.
uint64_t DosToFileTime(uint32_t stamp)
{
    unsigned time = stamp & 0xFFFF, date = stamp >> 16;
    unsigned second = (time & 0x1F) * 2, minute = (time >> 5) & 0x3F, hour = time >> 11;
    unsigned day = date & 0x1F, month = (date >> 5) & 0x0F, year = 1980 + (date >> 9);
    static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59)
        return 0;
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (day > kDays[month - 1] + (month == 2 && leap ? 1 : 0))
        return 0;
    int64_t seconds = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    return UnixToFileTime(static_cast<uint64_t>(seconds));
}

// Applies the first "UT" block of a local extra field to the record's times.
void ApplyExtendedTimes(const unsigned char* extra, size_t length, EntryRecord& r)
{
    if (length <= 4)
        return;
    size_t offset = 0;
    while (offset + 4 < length) {
        if (extra[offset] == 'U' && extra[offset + 1] == 'T') {
            unsigned flags = extra[offset + 4];
            size_t at = offset + 5;
            uint64_t* targets[3] = {&r.modificationTime, &r.accessTime, &r.creationTime};
            for (int bit = 0; bit < 3; ++bit) {
                if (!(flags & (1u << bit)))
                    continue;
                if (at + 4 <= length)
                    *targets[bit] = UnixToFileTime(Le32(extra + at));
                at += 4;
            }
            return;
        }
        offset += 4 + Le16(extra + offset + 2);
    }
}

uint32_t AttributesFrom(uint32_t external)
{
    uint32_t attributes = ZipAttrNormal;
    if ((external & 0x40000000) || (external & 0x10))
        attributes = ZipAttrNormal | ZipAttrFolder;
    if (external & 0x20)
        attributes |= ZipAttrArchive;
    if (external & 0x02)
        attributes |= ZipAttrHidden;
    if (!(external & 0x00800000) || (external & 0x01))
        attributes |= ZipAttrReadOnly;
    if (external & 0x04)
        attributes |= ZipAttrSystem;
    return attributes;
}

// A name that would land outside the destination folder it is joined to.
bool ClimbsOut(const char* name)
{
    if (name[0] == '/' || name[0] == '\\')
        return true;
    const char* part = name;
    for (const char* p = name;; ++p) {
        if (*p == '/' || *p == '\\' || *p == 0) {
            if (p - part == 2 && part[0] == '.' && part[1] == '.')
                return true;
            if (*p == 0)
                return false;
            part = p + 1;
        }
    }
}

// Builds the record of entry index (the cached one when it is the same index).
ZipStatus BuildRecord(ZipArchive& a, int index, EntryRecord& r)
{
    if (index < 0 || index >= a.count)
        return ZipBadArgument;
    if (index == a.cachedIndex) {
        r = a.cached;
        return ZipOk;
    }
    if (index < a.current)
        CursorFirst(a);
    while (a.current < index) {
        if (!CursorNext(a))
            break;
    }
    // A central directory that breaks off before the entry gives no record at all.
    if (a.current != index)
        return ZipBadDirectory;
    a.valid = ReadCentral(a, a.position) == ZipOk;
    if (!a.valid || !a.nameRead)
        return ZipBadDirectory;

    const CentralRecord& c = a.central;
    if (c.nameLength >= ZipMaxPath || ClimbsOut(a.centralName) ||
        LocaleToWide(a.centralName).size() > kMaxWideName)
        return ZipBadName;

    uint64_t extraPosition = 0;
    uint16_t extraLength = 0;
    if (CheckLocalHeader(a, extraPosition, extraLength) != ZipOk)
        return ZipCorruptEntry;
    const unsigned char* extra = a.data.Get(a.file, extraPosition + a.leadingBytes, extraLength);
    if (!extra)
        return ZipReadError;

    r = EntryRecord{};
    r.index = a.current;
    std::memcpy(r.name, a.centralName, sizeof r.name);
    r.attributes = AttributesFrom(c.externalAttributes);
    if ((c.versionMadeBy >> 8) == 3)
        r.unixMode = (c.externalAttributes >> 16) & 07777;
    r.compressedSize = c.compressedSize;
    r.uncompressedSize = c.uncompressedSize;
    r.accessTime = r.creationTime = r.modificationTime = DosToFileTime(c.dosTime);
    ApplyExtendedTimes(extra, extraLength, r);
    r.method = c.method;
    r.crc = c.crc;
    r.dataPosition = extraPosition + extraLength;

    a.cached = r;
    a.cachedIndex = index;
    return ZipOk;
}

// Creates root + path and, before it, the folders it lies in (failures ignored).
void CreateBelowRoot(const std::string& root, const std::string& path)
{
    if (path.empty())
        return;
    size_t cut = path.find_last_of("/\\");
    if (cut != std::string::npos && cut > 0)
        CreateBelowRoot(root, path.substr(0, cut));
    CreateFolder(root + path, 0777);
}

// Permission bits for an extracted file: the recorded Unix bits (never set-id bits nor
// group/other write) or rw-r--r--, without any write bit when the entry is read-only.
unsigned ModeFor(const EntryRecord& r)
{
    unsigned mode = r.unixMode & 0777 ? (r.unixMode & 0755) : 0644;
    if (r.attributes & ZipAttrReadOnly)
        mode &= ~0222u;
    return mode;
}

// Streams the entry's data into out. False when reading or writing failed, when the
// data ended before the recorded size, or when it does not match the recorded CRC-32.
bool CopyEntryData(ZipArchive& a, const EntryRecord& r, OutputFile& out)
{
    uint64_t compressedLeft = r.compressedSize;
    uint64_t left = r.uncompressedSize;
    uint64_t position = r.dataPosition + a.leadingBytes;
    uLong crc = crc32(0, nullptr, 0);

    if (r.method == 0) {
        while (left > 0 && compressedLeft > 0) {
            size_t available = 0;
            const unsigned char* p = a.data.Stream(a.file, position, available);
            if (!p || available == 0)
                return false;
            size_t n = static_cast<size_t>(std::min<uint64_t>({available, compressedLeft, left}));
            if (!out.Write(p, n))
                return false;
            crc = crc32(crc, p, static_cast<uInt>(n));
            position += n;
            compressedLeft -= n;
            left -= n;
        }
        return left == 0 && crc == r.crc;
    }

    if (a.output.empty())
        a.output.resize(kOutputBlock);
    z_stream& z = a.inflater;
    if (!a.inflaterReady) {
        z = z_stream{};
        if (inflateInit2(&z, -MAX_WBITS) != Z_OK)
            return left == 0;
        a.inflaterReady = true;
    } else if (inflateReset(&z) != Z_OK) {
        return false;
    }
    z.next_in = nullptr;
    z.avail_in = 0;
    while (left > 0) {
        if (z.avail_in == 0 && compressedLeft > 0) {
            size_t available = 0;
            const unsigned char* p = a.data.Stream(a.file, position, available);
            if (!p || available == 0)
                return false;
            size_t n = static_cast<size_t>(std::min<uint64_t>(available, compressedLeft));
            z.next_in = const_cast<Bytef*>(p);
            z.avail_in = static_cast<uInt>(n);
            position += n;
            compressedLeft -= n;
        }
        size_t room = static_cast<size_t>(std::min<uint64_t>(a.output.size(), left));
        z.next_out = a.output.data();
        z.avail_out = static_cast<uInt>(room);
        int rc = inflate(&z, Z_SYNC_FLUSH);
        size_t produced = room - z.avail_out;
        if (produced > 0) {
            if (!out.Write(a.output.data(), produced))
                return false;
            crc = crc32(crc, a.output.data(), static_cast<uInt>(produced));
            left -= produced;
        }
        if (rc != Z_OK)
            break;
    }
    return left == 0 && crc == r.crc;
}

// The entry's data into the newly made out, its times set on success; out is closed either way.
ZipStatus WriteEntryData(ZipArchive& a, const EntryRecord& r, OutputFile& out)
{
    bool ok = CopyEntryData(a, r, out);
    if (ok)
        out.SetTimes(r.accessTime, r.modificationTime);
    if (!out.Close())
        ok = false;
    return ok ? ZipOk : ZipExtractError;
}

}  // namespace

namespace {

// Reads the end record of the archive whose file a holds open; hands a over on success.
ZipStatus FinishOpen(std::unique_ptr<ZipArchive> a, ZipArchive** archive)
{
    uint64_t end = 0;
    if (!FindEndRecord(a->file, end))
        return ReaderIoError;
    unsigned char record[kEndSize];
    if (a->file.ReadAt(end, record, kEndSize) != static_cast<long>(kEndSize))
        return ReaderIoError;
    uint16_t disk = Le16(record + 4);
    uint16_t directoryDisk = Le16(record + 6);
    uint16_t entriesHere = Le16(record + 8);
    a->count = Le16(record + 10);
    a->directorySize = Le32(record + 12);
    a->directoryOffset = Le32(record + 16);
    if (disk != 0 || directoryDisk != 0 || entriesHere != a->count)
        return ReaderBadArchive;
    uint64_t directoryEnd = uint64_t{a->directoryOffset} + a->directorySize;
    if (end < directoryEnd)
        return ReaderBadArchive;
    a->leadingBytes = end - directoryEnd;
    CursorFirst(*a);
    *archive = a.release();
    return ZipOk;
}

} // namespace

ZipStatus OpenArchive(const std::wstring& path, ZipArchive** archive)
{
    if (!archive)
        return ZipBadArgument;
    *archive = nullptr;
    auto a = std::make_unique<ZipArchive>();
    std::string cwd = CurrentFolder();
    if (!cwd.empty())
        a->root = (cwd.back() == '/' || cwd.back() == '\\') ? cwd : cwd + "/";

    if (!a->file.Open(WideToLocale(path)))
        return ZipFileError;
    return FinishOpen(std::move(a), archive);
}

ZipStatus OpenArchiveFile(InputFile file, ZipArchive** archive)
{
    if (!archive)
        return ZipBadArgument;
    *archive = nullptr;
    if (!file.IsOpen())
        return ZipFileError;
    auto a = std::make_unique<ZipArchive>();
    a->file = std::move(file);
    return FinishOpen(std::move(a), archive);
}

ZipStatus OpenArchiveAt(const FolderHandle& folder, const std::wstring& name, ZipArchive** archive)
{
    if (!archive)
        return ZipBadArgument;
    *archive = nullptr;
    InputFile file;
    if (!file.OpenAt(folder, WideToLocale(name)))
        return ZipFileError;
    return OpenArchiveFile(std::move(file), archive);
}

ZipStatus GetEntry(ZipArchive* archive, int index, ZipEntry* entry)
{
    if (!archive || !entry)
        return ZipBadArgument;
    if (index == -1) {
        std::memset(entry, 0, sizeof *entry);
        entry->index = archive->count;
        return ZipOk;
    }
    EntryRecord r;
    ZipStatus status = BuildRecord(*archive, index, r);
    if (status != ZipOk)
        return status;
    entry->index = r.index;
    entry->attributes = r.attributes;
    entry->accessTime = r.accessTime;
    entry->creationTime = r.creationTime;
    entry->modificationTime = r.modificationTime;
    entry->compressedSize = r.compressedSize;
    entry->uncompressedSize = r.uncompressedSize;
    entry->unixMode = r.unixMode;
    std::wstring name = LocaleToWide(r.name);
    std::fill(std::begin(entry->name), std::end(entry->name), L'\0');
    std::copy(name.begin(), name.end(), entry->name);
    return ZipOk;
}

ZipStatus ExtractEntry(ZipArchive* archive, int index, const std::wstring& target)
{
    if (!archive || index < 0 || index >= archive->count)
        return ZipBadArgument;
    ZipArchive& a = *archive;
    EntryRecord r;
    ZipStatus status = BuildRecord(a, index, r);
    if (status != ZipOk)
        return status;

    if (r.attributes & ZipAttrFolder) {
        CreateBelowRoot(a.root, r.name);
        return ZipOk;
    }

    if (target.size() >= static_cast<size_t>(ZipMaxPath))
        return ZipBadName;
    std::string path = WideToLocale(target);
    size_t cut = path.find_last_of("/\\");
    if (cut != std::string::npos) {
        std::string parent = path.substr(0, cut);
        bool relative = !parent.empty() && parent[0] != '/' && parent[0] != '\\' &&
                        !(parent.size() > 1 && parent[1] == ':');
        if (relative && parent.find("../") == std::string::npos &&
            parent.find("..\\") == std::string::npos)
            CreateBelowRoot(a.root, parent);
    }

    OutputFile out;
    if (!out.Create(path, ModeFor(r)))
        return ZipFileError;
    return WriteEntryData(a, r, out);
}

ZipStatus ExtractEntryAt(ZipArchive* archive, int index, const FolderHandle& folder, const std::wstring& name)
{
    if (!archive || index < 0 || index >= archive->count)
        return ZipBadArgument;
    ZipArchive& a = *archive;
    EntryRecord r;
    ZipStatus status = BuildRecord(a, index, r);
    if (status != ZipOk)
        return status;
    std::string path = WideToLocale(name);
    if (path.empty() || path.size() >= static_cast<size_t>(ZipMaxPath))
        return ZipBadName;
    // The folders the entry lies in, in case the archive has no entries of their own.
    for (size_t cut = path.find('/'); cut != std::string::npos && cut + 1 < path.size(); cut = path.find('/', cut + 1))
        folder.MakeFolderAt(path.substr(0, cut), 0777);
    if (r.attributes & ZipAttrFolder)
        return folder.MakeFolderAt(path, 0777) ? ZipOk : ZipFileError;

    OutputFile out;
    if (!out.CreateAt(folder, path, ModeFor(r)))
        return ZipFileError;
    return WriteEntryData(a, r, out);
}

ZipStatus ExtractEntryBelow(ZipArchive* archive, int index, const std::wstring& folder,
                            std::vector<std::wstring>* made)
{
    if (!archive || index < 0 || index >= archive->count || folder.empty())
        return ZipBadArgument;
    EntryRecord r;
    // The record is refused for a name that is absolute or has a ".." part.
    ZipStatus status = BuildRecord(*archive, index, r);
    if (status != ZipOk)
        return status;

    std::vector<std::string> parts;
    std::string part;
    const std::string name = r.name;
    for (size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == '/' || name[i] == '\\') {
            if (!part.empty() && part != ".")
                parts.push_back(part);
            part.clear();
        } else {
            part.push_back(name[i]);
        }
    }
    const bool isFolder = (r.attributes & ZipAttrFolder) || name.empty() || name.back() == '/' ||
                          name.back() == '\\';
    if (parts.empty())
        return isFolder ? ZipOk : ZipBadName;

    std::string path = WideToLocale(folder);
    if (path.back() != '/' && path.back() != '\\')
        path.push_back('/');
    const size_t folders = isFolder ? parts.size() : parts.size() - 1;
    for (size_t i = 0; i < folders; ++i) {
        path += parts[i];
        PathKind kind = GetPathKind(path);
        if (kind == PathKind::Missing && CreateFolder(path, 0777)) {
            if (made)
                made->push_back(LocaleToWide(path));
            kind = PathKind::Folder;
        } else if (kind == PathKind::Missing) {
            kind = GetPathKind(path);  // made by someone else in the meantime
        }
        if (kind != PathKind::Folder)
            return ZipFileError;
        path.push_back('/');
    }
    if (isFolder)
        return ZipOk;

    path += parts.back();
    const PathKind existing = GetPathKind(path);
    if (existing == PathKind::Folder || existing == PathKind::Other)
        return ZipFileError;
    // An earlier unpack may have left a read-only copy: the package's file replaces it.
    if (existing != PathKind::Missing && !RemoveFolderTree(path))
        return ZipFileError;
    const std::wstring target = LocaleToWide(path);
    status = ExtractEntry(archive, index, target);
    if (status == ZipExtractError)
        RemoveFolderTree(path);
    else if (status == ZipOk && made)
        made->push_back(target);
    return status;
}

ZipStatus CloseArchive(ZipArchive* archive)
{
    if (!archive)
        return ZipBadArgument;
    if (archive->inflaterReady)
        inflateEnd(&archive->inflater);
    delete archive;
    return ZipOk;
}
