// Statuses, records, times, modes and refusals of the ZIP layer on small hand-made archives.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstring>
#include <functional>

#include "FileSystem.h"
#include "TestOs.h"
#include "ZipArchive.h"
#include "ZipTestSupport.h"

namespace {

// Regular-file mode 0100644 in the high 16 bits of the external attributes and 0x20 in the low
// byte, the value ArchiveBitOnly uses alone.
const uint32_t kUnixFile0644 = (0100644u << 16) | 0x20;

// Only the name and the data are set; every other field keeps its FixtureEntry default.
FixtureEntry File(const std::string& name, const std::string& data)
{
    FixtureEntry e;
    e.name = name;
    e.data = data;
    return e;
}

// An open archive written from bytes into a scratch folder.
struct OpenedZip {
    // Declared before archive, so the destructor closes the archive before the folder is removed.
    ScratchFolder dir;
    ZipArchive* archive = nullptr;
    ZipStatus status = ZipOk;

    explicit OpenedZip(const std::string& bytes)
    {
        WriteFileBytes(dir / "a.zip", bytes);
        // The status is stored rather than asserted, so cases that expect the open to fail can
        // check it.
        status = OpenArchive(Wide(dir / "a.zip"), &archive);
    }
    explicit OpenedZip(const FixtureArchive& fixture) : OpenedZip(BuildZip(fixture)) {}
    // When the open failed archive is null, and CloseArchive only returns ZipBadArgument.
    ~OpenedZip() { CloseArchive(archive); }
    ZipStatus Extract(int index, const std::string& name)
    {
        // The target is an absolute path inside the scratch folder.
        return ExtractEntry(archive, index, Wide(dir / name));
    }
};

// ---- Opening -----------------------------------------------------------------

struct OpenCase {
    const char* name;
    std::function<std::string()> bytes;
    ZipStatus expected;
};
void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

FixtureArchive OneFile()
{
    FixtureArchive a;
    // The data is 15 bytes long, which CountRequestAndIndexBounds checks as the uncompressed size.
    a.entries.push_back(File("hello.txt", "hello, archive\n"));
    return a;
}

// Files too small or with no end record fail with ReaderIoError; an end record whose disk, count
// or offset fields contradict it gives ReaderBadArchive; 4099 leading bytes still open.
const OpenCase kOpenCases[] = {
    {"EmptyFile", [] { return std::string(); }, ReaderIoError},
    {"ShortGarbage", [] { return std::string("PK\x05\x06 not an archive"); }, ReaderIoError},
    {"OnlyEndRecordAtStart", [] { return BuildZip(FixtureArchive{}); }, ReaderIoError},
    {"SeveralDisks", [] { auto a = OneFile(); a.disk = 1; return BuildZip(a); }, ReaderBadArchive},
    {"DirectoryOnOtherDisk", [] { auto a = OneFile(); a.directoryDisk = 2; return BuildZip(a); },
     ReaderBadArchive},
    {"TwoEntryCounts", [] { auto a = OneFile(); a.entriesHere = 3; return BuildZip(a); },
     ReaderBadArchive},
    {"DirectoryBeyondEndRecord", [] { auto a = OneFile(); a.directoryOffset = 5000; return BuildZip(a); },
     ReaderBadArchive},
    {"PlainArchive", [] { return BuildZip(OneFile()); }, ZipOk},
    {"LeadingProgramStub",
     [] { auto a = OneFile(); a.leading = std::string(4099, '\x7f'); return BuildZip(a); }, ZipOk},
    // The end record must start within the last 65535 bytes of the file.
    {"CommentAtReach", [] { auto a = OneFile(); a.comment = std::string(65535 - 22, 'c'); return BuildZip(a); },
     ZipOk},
    {"CommentBeyondReach",
     [] { auto a = OneFile(); a.comment = std::string(65535 - 21, 'c'); return BuildZip(a); }, ReaderIoError},
};

class OpenArchiveTest : public ::testing::TestWithParam<OpenCase> {};

TEST_P(OpenArchiveTest, GivesStatusAndReadsEntriesWhenOpen)
{
    OpenedZip z(GetParam().bytes());
    ASSERT_EQ(z.status, GetParam().expected);
    if (z.status != ZipOk) {
        // A failed open leaves no handle behind.
        EXPECT_EQ(z.archive, nullptr);
        return;
    }
    ASSERT_EQ(z.Extract(0, "out.txt"), ZipOk);
    EXPECT_EQ(ReadFileBytes(z.dir / "out.txt"), "hello, archive\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, OpenArchiveTest, ::testing::ValuesIn(kOpenCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OpenArchive, MissingFileAndNoHandle)
{
    ScratchFolder dir;
    // Non-null sentinel that shows OpenArchive writes null on failure, not only leaving the value
    // it was given.
    ZipArchive* archive = reinterpret_cast<ZipArchive*>(1);
    EXPECT_EQ(OpenArchive(Wide(dir / "none.zip"), &archive), ZipFileError);
    EXPECT_EQ(archive, nullptr);
    // A folder cannot be opened as an archive either.
    EXPECT_EQ(OpenArchive(Wide(dir.Path()), &archive), ZipFileError);

    ZipEntry entry;
    // Filling the record with 0x5A shows whether a call wrote to it: an index still reading
    // 0x5A5A5A5A means nothing was written.
    std::memset(&entry, 0x5A, sizeof entry);
    EXPECT_EQ(GetEntry(nullptr, -1, &entry), ZipBadArgument);
    EXPECT_EQ(entry.index, 0x5A5A5A5A) << "the record is left untouched";
    EXPECT_EQ(ExtractEntry(nullptr, 0, Wide(dir / "x")), ZipBadArgument);
    EXPECT_EQ(CloseArchive(nullptr), ZipBadArgument);
}

// ---- Records and their statuses -----------------------------------------------

TEST(GetEntry, CountRequestAndIndexBounds)
{
    FixtureArchive a = OneFile();
    a.entries.push_back(File("two.txt", "2"));
    OpenedZip z(a);
    ASSERT_EQ(z.status, ZipOk);
    ZipEntry e;
    std::memset(&e, 0x5A, sizeof e);
    // The count request also clears the name, attributes, time and size, which the 0x5A fill would
    // otherwise show.
    ASSERT_EQ(GetEntry(z.archive, -1, &e), ZipOk);
    EXPECT_EQ(e.index, 2);
    EXPECT_EQ(e.name[0], L'\0');
    EXPECT_EQ(e.attributes, 0u);
    EXPECT_EQ(e.modificationTime, 0u);
    EXPECT_EQ(e.uncompressedSize, 0u);
    // Valid indexes are 0 to count-1, so 2 is one past the end; -1 is the only negative index
    // accepted.
    EXPECT_EQ(GetEntry(z.archive, 2, &e), ZipBadArgument);
    EXPECT_EQ(GetEntry(z.archive, -2, &e), ZipBadArgument);
    EXPECT_EQ(z.Extract(2, "x"), ZipBadArgument);

    // Any order works, also going back to a lower index.
    ASSERT_EQ(GetEntry(z.archive, 1, &e), ZipOk);
    EXPECT_STREQ(e.name, L"two.txt");
    ASSERT_EQ(GetEntry(z.archive, 0, &e), ZipOk);
    EXPECT_STREQ(e.name, L"hello.txt");
    EXPECT_EQ(e.index, 0);
    EXPECT_EQ(e.uncompressedSize, 15u);
    // The fixture deflates by default, so the compressed size equals the size of Deflate's output
    // for the same text.
    EXPECT_EQ(e.compressedSize, Deflate("hello, archive\n").size());
}

struct EntryCase {
    const char* name;
    // Entries 0 and 2 stay intact, so the test can tell a fault in one entry from damage to the
    // whole archive.
    std::function<void(FixtureArchive&)> damage;  // applied to entry 1 of three
    ZipStatus expected;
};
void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.name; }

// A local header that disagrees with the central record gives ZipCorruptEntry, except that flag
// bit 3 allows zeros in its CRC and sizes.
const EntryCase kEntryCases[] = {
    {"UnknownMethod", [](FixtureArchive& a) { a.entries[1].method = 12; }, ZipCorruptEntry},
    {"LocalMethodDiffers", [](FixtureArchive& a) { a.entries[1].localMethod = 0; }, ZipCorruptEntry},
    {"LocalCrcDiffers", [](FixtureArchive& a) { a.entries[1].localCrc = 1; }, ZipCorruptEntry},
    {"LocalSizeDiffers", [](FixtureArchive& a) { a.entries[1].localUncompressed = 1; }, ZipCorruptEntry},
    {"LocalNameLengthDiffers", [](FixtureArchive& a) { a.entries[1].localNameLength = 3; }, ZipCorruptEntry},
    {"LocalSignatureBroken", [](FixtureArchive& a) { a.entries[1].breakLocalSignature = true; },
     ZipCorruptEntry},
    {"FlagBit3WithZeroLocalFields",
     [](FixtureArchive& a) {
         auto& e = a.entries[1];
         e.flags = 8;
         e.localCrc = e.localCompressed = e.localUncompressed = 0;
     },
     ZipOk},
    {"LocalExtraPastEndOfFile",
     [](FixtureArchive& a) {
         // Cut to two entries so entry 1 is last, and its 65535-byte local extra field runs past
         // the end of the file.
         a.entries.resize(2);
         a.entries[1].localExtraLength = 65535;
     },
     ZipReadError},
    {"CentralRecordBroken", [](FixtureArchive& a) { a.entries[1].breakCentralSignature = true; },
     ZipBadDirectory},
    {"NameClimbsOut", [](FixtureArchive& a) { a.entries[1].name = "../evil.txt"; }, ZipBadName},
    {"NameClimbsOutDeeper", [](FixtureArchive& a) { a.entries[1].name = "a/b/../../../evil.txt"; }, ZipBadName},
    {"NameClimbsOutWithBackslash", [](FixtureArchive& a) { a.entries[1].name = "a\\..\\..\\evil.txt"; },
     ZipBadName},
    {"NameAbsolute", [](FixtureArchive& a) { a.entries[1].name = "/tmp/evil.txt"; }, ZipBadName},
    {"NameTooLongForRecord", [](FixtureArchive& a) { a.entries[1].name = std::string(260, 'n'); }, ZipBadName},
    {"NameLongestThatFits", [](FixtureArchive& a) { a.entries[1].name = std::string(258, 'n'); }, ZipOk},
    {"NameWithDotsThatStaysInside", [](FixtureArchive& a) { a.entries[1].name = "a/..b/c..d.txt"; }, ZipOk},
};

class EntryStatusTest : public ::testing::TestWithParam<EntryCase> {};

TEST_P(EntryStatusTest, RecordAndExtractionAgree)
{
    FixtureArchive a;
    a.entries = {File("first.txt", "first"), File("second.txt", "second data"), File("third.txt", "3")};
    GetParam().damage(a);
    OpenedZip z(a);
    ASSERT_EQ(z.status, ZipOk);

    ZipEntry e;
    std::memset(&e, 0x5A, sizeof e);
    EXPECT_EQ(GetEntry(z.archive, 1, &e), GetParam().expected);
    if (GetParam().expected != ZipOk) {
        EXPECT_EQ(e.index, 0x5A5A5A5A) << "no record is written on failure";
    }
    // Extraction gives the same status as reading the record, and the output exists only on
    // success.
    EXPECT_EQ(z.Extract(1, "out"), GetParam().expected);
    EXPECT_EQ(Exists(z.dir / "out"), GetParam().expected == ZipOk);
    if (GetParam().expected == ZipOk) {
        EXPECT_EQ(ReadFileBytes(z.dir / "out"), a.entries[1].data);
    }

    // The entry before is not affected by the damage.
    ASSERT_EQ(GetEntry(z.archive, 0, &e), ZipOk);
    EXPECT_STREQ(e.name, L"first.txt");
    // Nothing was written next to the scratch folder.
    EXPECT_FALSE(Exists(z.dir.Path() + "/../evil.txt"));
}

INSTANTIATE_TEST_SUITE_P(Cases, EntryStatusTest, ::testing::ValuesIn(kEntryCases),
                         [](const auto& info) { return std::string(info.param.name); });

// With record 1 broken, record 2 fails each time asked, before and after a successful read of
// record 0.
TEST(GetEntry, EntriesBehindBrokenDirectoryRecordAreUnreachable)
{
    FixtureArchive a;
    a.entries = {File("a", "a"), File("b", "b"), File("c", "c")};
    a.entries[1].breakCentralSignature = true;
    OpenedZip z(a);
    ZipEntry e{};
    EXPECT_EQ(GetEntry(z.archive, 2, &e), ZipBadDirectory);
    EXPECT_EQ(GetEntry(z.archive, 0, &e), ZipOk);
    EXPECT_EQ(GetEntry(z.archive, 2, &e), ZipBadDirectory);
}

// The open succeeds even though the only central record is broken; the fault appears when the
// record is read.
TEST(GetEntry, UnreadableFirstRecordStillOpens)
{
    FixtureArchive a = OneFile();
    a.entries[0].breakCentralSignature = true;
    OpenedZip z(a);
    ASSERT_EQ(z.status, ZipOk);
    ZipEntry e{};
    EXPECT_EQ(GetEntry(z.archive, 0, &e), ZipBadDirectory);
}

// ---- Attributes and modes ----------------------------------------------------------

struct ModeCase {
    const char* name;
    uint16_t versionMadeBy;
    uint32_t external;
    uint32_t attributes;
    unsigned mode;
};
void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

// The high byte of versionMadeBy is the host, 0x03 Unix or 0x00 MS-DOS; Unix bits in the high 16
// are used only for the Unix host, and mode 06777 drops to 0755.
const ModeCase kModeCases[] = {
    {"ArchiveBitOnly", 0x0014, 0x20, 0xA1, 0444},
    {"DosReadOnlyHidden", 0x0014, 0x23, 0xA3, 0444},
    {"DosSystem", 0x0014, 0x24, 0xA5, 0444},
    {"UnixReadWrite", 0x0314, kUnixFile0644, 0xA0, 0644},
    {"UnixReadOnly", 0x0314, (0100444u << 16) | 0x20, 0xA1, 0444},
    {"UnixProgram", 0x0314, (0100555u << 16) | 0x20, 0xA1, 0555},
    {"UnixWritableProgram", 0x0314, (0100755u << 16), 0x80, 0755},
    {"UnixDosReadOnlyWins", 0x0314, kUnixFile0644 | 0x01, 0xA1, 0444},
    {"SetIdAndOtherWriteDropped", 0x0314, (0106777u << 16), 0x80, 0755},
    {"UnixBitsFromOtherHostIgnored", 0x0014, kUnixFile0644 | (0111u << 16), 0xA0, 0644},
};

class ModeTest : public ::testing::TestWithParam<ModeCase> {};

TEST_P(ModeTest, AttributesAndFileMode)
{
    FixtureArchive a;
    a.entries.push_back(File("f", "data"));
    a.entries[0].versionMadeBy = GetParam().versionMadeBy;
    a.entries[0].external = GetParam().external;
    OpenedZip z(a);
    ZipEntry e{};
    ASSERT_EQ(GetEntry(z.archive, 0, &e), ZipOk);
    EXPECT_EQ(e.attributes, GetParam().attributes);
    ASSERT_EQ(z.Extract(0, "f"), ZipOk);
    TestFileStatus st = StatusOf(z.dir / "f");
    ASSERT_TRUE(st.exists);
    EXPECT_EQ(st.mode, VisibleMode(GetParam().mode));
}

INSTANTIATE_TEST_SUITE_P(Cases, ModeTest, ::testing::ValuesIn(kModeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// OneFile's entry unpacks without write bits, and extracting again onto it fails and leaves its
// contents alone, while a writable file is replaced.
TEST(ExtractEntry, ReadOnlyTargetIsNotReplacedEvenBySuperuser)
{
    OpenedZip z(OneFile());
    ASSERT_EQ(z.Extract(0, "ro.txt"), ZipOk);
    TestFileStatus st = StatusOf(z.dir / "ro.txt");
    ASSERT_TRUE(st.exists);
    ASSERT_EQ(st.mode & 0222, 0u);
    WriteFileBytes(z.dir / "rw.txt", "old");
    SetMode(z.dir / "rw.txt", 0644);
    ASSERT_EQ(z.Extract(0, "rw.txt"), ZipOk) << "a writable file is replaced";
    EXPECT_EQ(ReadFileBytes(z.dir / "rw.txt"), "hello, archive\n");

    EXPECT_EQ(z.Extract(0, "ro.txt"), ZipFileError);
    EXPECT_EQ(ReadFileBytes(z.dir / "ro.txt"), "hello, archive\n");
}

TEST(ExtractEntry, SymbolicLinkAtTargetIsNotFollowed)
{
    OpenedZip z(OneFile());
    WriteFileBytes(z.dir / "victim", "keep me");
    SetMode(z.dir / "victim", 0644);
    // Skips where this user may not make symbolic links; otherwise the link is refused and the
    // file it points to keeps its bytes.
    if (!MakeFileLink(z.dir / "victim", z.dir / "link"))
        GTEST_SKIP() << "this user may not make symbolic links here";
    EXPECT_EQ(z.Extract(0, "link"), ZipFileError);
    EXPECT_EQ(ReadFileBytes(z.dir / "victim"), "keep me");
}

TEST(ExtractEntry, TargetTooLongIsRefused)
{
    OpenedZip z(OneFile());
    // The scratch path plus the separator plus this name is ZipMaxPath characters long; dropping
    // one character makes it fit.
    std::string name(ZipMaxPath - z.dir.Path().size() - 1, 'x');  // path of exactly 260 characters
    EXPECT_EQ(z.Extract(0, name), ZipBadName);
    // Checks that no shorter prefix of the refused name was created either.
    EXPECT_FALSE(Exists(z.dir / name.substr(0, 200)));
    EXPECT_EQ(z.Extract(0, name.substr(1)), ZipOk) << "259 characters still fit";
}

// ---- Data ----------------------------------------------------------------------------

struct DataCase {
    const char* name;
    std::function<FixtureEntry()> entry;
    ZipStatus expected;
    std::string expectedContent;
};
void PrintTo(const DataCase& c, std::ostream* os) { *os << c.name; }

// Every seventh character comes from the generator and the rest cycle through a to z, so the data
// deflates only partly and is the same on every call.
std::string Pattern(size_t n)
{
    std::string s;
    uint32_t x = 12345;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245 + 12345;
        s.push_back(static_cast<char>((i % 7 == 0) ? (x >> 16) : 'a' + i % 26));
    }
    return s;
}

const DataCase kDataCases[] = {
    {"Stored", [] { auto e = File("f", "stored bytes"); e.method = 0; return e; }, ZipOk, "stored bytes"},
    {"Deflated", [] { return File("f", Pattern(700000)); }, ZipOk, Pattern(700000)},
    {"StoredLarge", [] { auto e = File("f", Pattern(600001)); e.method = 0; return e; }, ZipOk,
     Pattern(600001)},
    {"Empty", [] { return File("f", ""); }, ZipOk, ""},
    {"DamagedDeflateStream",
     [] {
         auto e = File("f", Pattern(100000));
         std::string packed = Deflate(e.data);
         packed.resize(packed.size() / 2);
         // Half of the real deflate stream followed by 64 bytes of garbage, so inflating fails
         // partway through.
         packed += std::string(64, '\xff');
         e.rawData = packed;
         return e;
     },
     ZipExtractError, ""},
    {"StoredCrcMismatch", [] { auto e = File("f", "abc"); e.method = 0; e.crc = 7; return e; }, ZipExtractError,
     ""},
    {"DataCutByEndOfFile",
     [] {
         auto e = File("f", Pattern(5000));
         e.method = 0;
         // The entry's sizes come from 5000 bytes, but only 100 raw bytes follow.
         e.rawData = e.data.substr(0, 100);
         return e;
     },
     ZipExtractError, ""},
};

class DataTest : public ::testing::TestWithParam<DataCase> {};

TEST_P(DataTest, ContentAndStatus)
{
    FixtureArchive a;
    a.entries.push_back(GetParam().entry());
    OpenedZip z(a);
    ASSERT_EQ(z.status, ZipOk);
    EXPECT_EQ(z.Extract(0, "out"), GetParam().expected);
    // Even a failed extraction leaves the output file in place; only the times tell it apart.
    ASSERT_TRUE(Exists(z.dir / "out"));
    TestFileStatus st = StatusOf(z.dir / "out");
    ASSERT_TRUE(st.exists);
    if (GetParam().expected == ZipOk) {
        EXPECT_EQ(ReadFileBytes(z.dir / "out"), GetParam().expectedContent);
        // The fixture's default DOS stamp is this time, and it is applied only after the data is
        // complete.
        EXPECT_EQ(st.modified, UnixTime(2020, 5, 17, 10, 30, 20));
    } else {
        EXPECT_NE(st.modified, UnixTime(2020, 5, 17, 10, 30, 20)) << "times are set only on success";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DataTest, ::testing::ValuesIn(kDataCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ExtractEntry, ManyEntriesInAnyOrder)
{
    FixtureArchive a;
    for (int i = 0; i < 300; ++i)
        a.entries.push_back(File("e" + std::to_string(i), Pattern(static_cast<size_t>(i * 97))));
    OpenedZip z(a);
    // Jumps to the last entry, back to the first and around the middle, so lookup cannot depend on
    // reading in order.
    for (int i : {299, 0, 150, 151, 3}) {
        ASSERT_EQ(z.Extract(i, "out" + std::to_string(i)), ZipOk) << i;
        EXPECT_EQ(ReadFileBytes(z.dir / ("out" + std::to_string(i))), a.entries[static_cast<size_t>(i)].data);
    }
}

// ---- Times ----------------------------------------------------------------------------

struct TimeCase {
    const char* name;
    std::string extra;
    int64_t modification, access, creation;  // seconds since 1970
};
void PrintTo(const TimeCase& c, std::ostream* os) { *os << c.name; }

// The Unix time of the fixture's default DOS stamp, used wherever no time block supplies a value.
const int64_t kDos = UnixTime(2020, 5, 17, 10, 30, 20);
// Three distinct times, so a swap between fields shows up.
const uint32_t kM = 1600000001, kA = 1500000003, kC = 1400000005;

// The UtBlock flag bits 1, 2 and 4 select modification, access and creation in that order; a
// missing time falls back to the DOS stamp.
const TimeCase kTimeCases[] = {
    {"NoExtraField", "", kDos, kDos, kDos},
    {"ModificationOnly", UtBlock(1, {kM}), kM, kDos, kDos},
    {"AllThree", UtBlock(7, {kM, kA, kC}), kM, kA, kC},
    {"AccessAndCreation", UtBlock(6, {kA, kC}), kDos, kA, kC},
    {"AfterAnotherBlock", std::string("xy\x03\x00" "abc", 7) + UtBlock(3, {kM, kA}), kM, kA, kDos},
    {"TimeCutByFieldEnd", UtBlock(3, {kM, kA}).substr(0, 11), kM, kDos, kDos},
    {"OtherBlockOnly", std::string("xy\x04\x00" "abcd", 8), kDos, kDos, kDos},
};

class TimeTest : public ::testing::TestWithParam<TimeCase> {};

TEST_P(TimeTest, RecordAndFileTimes)
{
    FixtureArchive a;
    a.entries.push_back(File("f", "t"));
    a.entries[0].localExtra = GetParam().extra;
    OpenedZip z(a);
    ZipEntry e{};
    ASSERT_EQ(GetEntry(z.archive, 0, &e), ZipOk);
    // Records hold converted file-time values, while the file on disk is checked in Unix seconds,
    // and only for modification and access.
    EXPECT_EQ(e.modificationTime, FileTimeFromUnix(GetParam().modification));
    EXPECT_EQ(e.accessTime, FileTimeFromUnix(GetParam().access));
    EXPECT_EQ(e.creationTime, FileTimeFromUnix(GetParam().creation));
    ASSERT_EQ(z.Extract(0, "f"), ZipOk);
    TestFileStatus st = StatusOf(z.dir / "f");
    ASSERT_TRUE(st.exists);
    EXPECT_EQ(st.modified, GetParam().modification);
    EXPECT_EQ(st.accessed, GetParam().access);
}

INSTANTIATE_TEST_SUITE_P(Cases, TimeTest, ::testing::ValuesIn(kTimeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GetEntry, InvalidDosStampLeavesTimesUnset)
{
    FixtureArchive a = OneFile();
    a.entries[0].dosTime = DosStamp(2020, 2, 30, 1, 1, 2);  // no 30 February
    OpenedZip z(a);
    ZipEntry e{};
    ASSERT_EQ(GetEntry(z.archive, 0, &e), ZipOk);
    // An impossible date leaves the record's time at 0 instead of converting it.
    EXPECT_EQ(e.modificationTime, 0u);
    ASSERT_EQ(z.Extract(0, "f"), ZipOk);
    TestFileStatus st = StatusOf(z.dir / "f");
    ASSERT_TRUE(st.exists);
    // No time is set on the file, so it keeps the time it was written.
    EXPECT_GT(st.modified, UnixTime(2024, 1, 1, 0, 0, 0)) << "left at the time of writing";
}

// ---- Folders and relative targets ------------------------------------------------------

// Runs the body with the current directory set to dir.
void InDirectory(const std::string& dir, const std::function<void()>& body)
{
    // The old folder is restored after body runs.
    std::string old = CurrentFolder();
    ASSERT_FALSE(old.empty());
    ASSERT_TRUE(SetCurrentFolder(dir));
    body();
    ASSERT_TRUE(SetCurrentFolder(old));
}

TEST(ExtractEntry, FoldersAndRelativeTargetsLandBelowTheOpeningDirectory)
{
    ScratchFolder work;
    FixtureArchive a;
    FixtureEntry folder = File("top/sub/", "");
    folder.external = 0x10;
    // The folder entry's name ends in '/' and it carries attribute 0x10; the reader reports 0x91
    // for it.
    a.entries = {folder, File("top/sub/f.txt", "in sub"), File("plain.txt", "plain")};
    WriteFileBytes(work / "a.zip", BuildZip(a));
    InDirectory(work.Path(), [&] {
        ZipArchive* archive = nullptr;
        ASSERT_EQ(OpenArchive(L"a.zip", &archive), ZipOk);
        ZipEntry e{};
        ASSERT_EQ(GetEntry(archive, 0, &e), ZipOk);
        EXPECT_EQ(e.attributes, 0x91u);
        // A folder entry is made below the directory of the opening, whatever the target.
        EXPECT_EQ(ExtractEntry(archive, 0, Wide(work / "elsewhere")), ZipOk);
        EXPECT_FALSE(Exists(work / "elsewhere"));
        EXPECT_TRUE(Exists(work / "top/sub"));
        // A relative target gets its folders made; one without separator lands here.
        EXPECT_EQ(ExtractEntry(archive, 1, L"made/for/it.txt"), ZipOk);
        EXPECT_EQ(ReadFileBytes(work / "made/for/it.txt"), "in sub");
        EXPECT_EQ(ExtractEntry(archive, 2, L"here.txt"), ZipOk);
        EXPECT_EQ(ReadFileBytes(work / "here.txt"), "plain");
        // An absolute target's folder is never made.
        EXPECT_EQ(ExtractEntry(archive, 2, Wide(work / "absent/x.txt")), ZipFileError);
        CloseArchive(archive);
    });
}

// ---- Names in the locale's character set -------------------------------------------------

struct NameCase {
    const char* name;
    const char* locale;
    std::string entryName;
    std::wstring wideName;
};
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

// Names are converted by the locale; a byte that is not valid in it is kept as U+DC00 plus the
// byte, which the C locale does for every high byte.
const NameCase kNameCases[] = {
    {"Utf8InUtf8Locale", "C.UTF-8", "\xe6\x97\xa5\xe6\x9c\xac.txt", L"\u65e5\u672c.txt"},
    {"Latin1ByteInUtf8Locale", "C.UTF-8", "caf\xe9.txt", L"caf\xdce9.txt"},
    {"HighBytesInPlainLocale", "C", "\xe6\x97\xa5.txt", L"\xdce6\xdc97\xdca5.txt"},
};

class NameTest : public ::testing::TestWithParam<NameCase> {};

// The wide name comes from the locale, and joining it to a folder names the same bytes again.
TEST_P(NameTest, EntryNameSurvivesTheRoundTrip)
{
    // The current locale is saved and restored at the end.
    std::string old = setlocale(LC_CTYPE, nullptr);
    // Where narrow text is always UTF-8, cases that need another locale, or names with kept bytes,
    // cannot be run and are skipped.
    if (!NarrowTextFollowsLocale()) {
        if (std::string(GetParam().locale).find("UTF-8") == std::string::npos)
            GTEST_SKIP() << "narrow text is UTF-8 here whatever the locale";
        // A byte kept as U+DC00 + byte is an unpaired surrogate in a UTF-16 name, which
        // Wine's file system (UTF-8 underneath) cannot store.
        if (std::any_of(GetParam().wideName.begin(), GetParam().wideName.end(),
                        [](wchar_t c) { return c >= 0xDC80 && c <= 0xDCFF; }))
            GTEST_SKIP() << "a name with a byte that is not UTF-8 has no UTF-16 form to store";
    } else {
        ASSERT_NE(setlocale(LC_CTYPE, GetParam().locale), nullptr);
    }
    FixtureArchive a;
    a.entries.push_back(File(GetParam().entryName, "named"));
    OpenedZip z(a);
    ZipEntry e{};
    ASSERT_EQ(GetEntry(z.archive, 0, &e), ZipOk);
    EXPECT_EQ(std::wstring(e.name), GetParam().wideName);
    // Joining the wide name to the folder must give back the very bytes of the entry name on disk.
    EXPECT_EQ(ExtractEntry(z.archive, 0, Wide(z.dir.Path() + "/") + e.name), ZipOk);
    EXPECT_EQ(ReadFileBytes(z.dir / GetParam().entryName), "named");
    setlocale(LC_CTYPE, old.c_str());
}

INSTANTIATE_TEST_SUITE_P(Cases, NameTest, ::testing::ValuesIn(kNameCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
