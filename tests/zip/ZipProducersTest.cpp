// Archives written at test time by real archivers unpack with the right contents, modes and times.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "ZipArchive.h"
#include "ZipTestSupport.h"

namespace {

// One file of the source tree: its path below src, its bytes and the permission bits it gets
// before archiving.
struct SourceFile {
    std::string name;
    std::string content;
    unsigned mode;
};

// Linear congruential generator that keeps the top byte of each step, so a seed always gives the
// same bytes and the test stays repeatable.
std::string Random(size_t n, uint32_t seed)
{
    std::string s(n, '\0');
    for (char& c : s) {
        seed = seed * 1664525 + 1013904223;
        c = static_cast<char>(seed >> 24);
    }
    return s;
}

// Covers text that deflates well, 300000 random bytes, an empty file, a program with mode 0755, a
// read-only file and a file two folders deep, so one archive exercises several methods, modes and
// paths.
std::vector<SourceFile> Tree()
{
    std::string text;
    for (int i = 0; i < 400; ++i)
        text += "line " + std::to_string(i) + " of a text file that deflates well\n";
    return {
        {"readme.txt", text, 0644},
        {"data/random.bin", Random(300000, 7), 0644},
        {"data/empty.txt", "", 0644},
        {"tool.sh", "#!/bin/sh\necho tool\n", 0755},
        {"ro.txt", "read only\n", 0444},
        {"deep/er/x.txt", "deep\n", 0644},
    };
}

// One archiver command line, with whether its first local header is expected to have flag bit 3
// set.
struct Producer {
    const char* name;
    const char* command;  // run in the source folder; writes ../out.zip
    bool dataDescriptor;  // sizes and CRC follow the data (flag bit 3)
};
// Lets gtest print a parameter by its name instead of dumping its bytes.
void PrintTo(const Producer& p, std::ostream* os) { *os << p.name; }

// printf format whose %s takes the compression name, giving ZIP_DEFLATED or ZIP_STORED; the walk
// is sorted so the entry order is stable, and [2:] drops the leading "./" from each path; folders
// are written too, because ds+fs includes them.
const char kPythonZip[] =
    "python3 -c 'import os,sys,zipfile\n"
    "m=zipfile.ZIP_%s\n"
    "with zipfile.ZipFile(\"../out.zip\",\"w\",m) as z:\n"
    "  for d,ds,fs in sorted(os.walk(\".\")):\n"
    "    for n in sorted(ds+fs): z.write(os.path.join(d,n)[2:])\n'";

// snprintf truncates rather than overflows if the formatted command ever outgrows the 512-byte
// buffer.
std::string PythonCommand(const char* method)
{
    char buf[512];
    snprintf(buf, sizeof buf, kPythonZip, method);
    return buf;
}

// Kept as namespace-scope strings because kProducers stores their c_str() pointers; they are
// defined first in this file, so they are built before kProducers is.
const std::string kPythonDeflated = PythonCommand("DEFLATED");
const std::string kPythonStored = PythonCommand("STORED");

// Writing to a pipe leaves the archiver unable to seek back to a header, so InfoZipToPipe is the
// only producer expected to use data descriptors.
const Producer kProducers[] = {
    {"InfoZip", "zip -q -r ../out.zip .", false},
    {"InfoZipWithoutExtraFields", "zip -q -X -r ../out.zip .", false},
    {"InfoZipStored", "zip -q -0 -r ../out.zip .", false},
    {"InfoZipToPipe", "zip -q -r - . | cat > ../out.zip", true},
    {"PythonDeflated", kPythonDeflated.c_str(), false},
    {"PythonStored", kPythonStored.c_str(), false},
    {"Bsdtar", "bsdtar --format zip -cf ../out.zip .", false},
};

class ProducerTest : public ::testing::TestWithParam<Producer> {};

TEST_P(ProducerTest, UnpacksContentsModesAndTimes)
{
    ScratchFolder dir;
    std::vector<SourceFile> tree = Tree();
    ASSERT_EQ(mkdir((dir / "src").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "dest").c_str(), 0755), 0);
    // Each file gets a stamp two seconds after the one before; DOS times count in two-second steps
    // and 26 is even, so every stamp survives the archive exactly.
    int64_t stamp = UnixTime(2023, 3, 14, 15, 9, 26);
    for (const SourceFile& f : tree) {
        std::string path = dir / ("src/" + f.name);
        // mkdir -p makes the folders of nested names such as deep/er/x.txt before the file is
        // written.
        std::string cmd = "mkdir -p \"$(dirname '" + path + "')\"";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        WriteFileBytes(path, f.content);
        // The mode is set after writing, so the 0444 file can still be written first.
        ASSERT_EQ(chmod(path.c_str(), f.mode), 0);
        timespec times[2] = {{stamp, 0}, {stamp, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        stamp += 2;
    }

    // The archivers run as child processes and inherit TZ, so the local DOS times they write are
    // UTC times and can be compared with stamp.
    setenv("TZ", "UTC", 1);
    std::string cmd = "cd '" + dir / "src" + "' && " + GetParam().command;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::string bytes = ReadFileBytes(dir / "out.zip");
    ASSERT_GT(bytes.size(), 30u);
    // Every producer starts its archive with a local header, so byte 6 is the low byte of its
    // general-purpose flags, and the value 8 is bit 3.
    EXPECT_EQ((static_cast<unsigned char>(bytes[6]) & 8) != 0, GetParam().dataDescriptor);

    // Unpack every entry the way both programs do, with targets relative to the opening
    // directory so that folders are made below it.
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir((dir / "dest").c_str()), 0);
    ZipArchive* archive = nullptr;
    ASSERT_EQ(OpenArchive(Wide(dir / "out.zip"), &archive), ZipOk);
    ZipEntry entry{};
    ASSERT_EQ(GetEntry(archive, -1, &entry), ZipOk);
    // Index -1 puts the entry count in entry.index.
    int count = entry.index;
    // At least, not equal, because several producers also store folder entries next to the six
    // files.
    EXPECT_GE(count, static_cast<int>(tree.size()));
    for (int i = 0; i < count; ++i) {
        ASSERT_EQ(GetEntry(archive, i, &entry), ZipOk) << i;
        // The entry's own relative name is the target, so nested files land in the folders that
        // the folder entries, or the extraction itself, make.
        EXPECT_EQ(ExtractEntry(archive, i, entry.name), ZipOk) << i;
    }
    EXPECT_EQ(CloseArchive(archive), ZipOk);
    ASSERT_EQ(chdir(old), 0);

    // Restarts the stamp so the tree is walked in the same order as when it was written.
    stamp = UnixTime(2023, 3, 14, 15, 9, 26);
    for (const SourceFile& f : tree) {
        std::string path = dir / ("dest/" + f.name);
        EXPECT_EQ(ReadFileBytes(path), f.content) << f.name;
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0) << f.name;
        // Masking with 07777 drops the file-type bits, leaving only the permission bits that were
        // set with chmod.
        EXPECT_EQ(st.st_mode & 07777, f.mode) << f.name;
        EXPECT_EQ(st.st_mtime, stamp) << f.name;
        stamp += 2;
    }
}

// The name generator turns each producer's name into the name of its test.
INSTANTIATE_TEST_SUITE_P(Tools, ProducerTest, ::testing::ValuesIn(kProducers),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Unpacking below a destination folder ----------------------------------------------
// Archives without folder entries still unpack completely; whatever a name or the
// destination holds, nothing is made outside the destination or through a link.

struct BelowCase {
    // Shown as the test name by PrintTo and the name generator.
    const char* name;
    const char* command;  // run in the source folder; writes ../out.zip
    // Prepares the destination (dest) and the folder beside it (outside).
    std::function<void(const std::string& dest, const std::string& outside)> prepare;
    ZipStatus expected;  // the first status other than ZipOk, or ZipOk
    // Runs last to check what the case expects in dest and outside.
    std::function<void(const std::string& dest, const std::string& outside)> check;
};
void PrintTo(const BelowCase& c, std::ostream* os) { *os << c.name; }

// Writes only the two files, so the archive has no folder entries and the extractor must make
// install and install/sub itself.
const char kPythonFilesOnly[] =
    "python3 -c 'import zipfile\n"
    "with zipfile.ZipFile(\"../out.zip\", \"w\", zipfile.ZIP_DEFLATED) as z:\n"
    "  for n in [\"install/readme.txt\", \"install/sub/deep.txt\"]: z.write(n)\n'";
// The second name uses backslashes as separators and is still expected to land in
// install/sub/deep.txt.
const char kPythonBackslashes[] =
    "python3 -c 'import zipfile\n"
    "with zipfile.ZipFile(\"../out.zip\", \"w\") as z:\n"
    "  i = zipfile.ZipInfo(\"install/readme.txt\"); z.writestr(i, \"sample\\n\")\n"
    "  i = zipfile.ZipInfo(\"x\"); i.filename = \"install\\\\sub\\\\deep.txt\"; z.writestr(i, \"deep\\n\")\n'";
// The second entry names a path that climbs out of dest into outside; the case expects ZipBadName
// and an unchanged outside listing.
const char kPythonClimbing[] =
    "python3 -c 'import zipfile\n"
    "with zipfile.ZipFile(\"../out.zip\", \"w\") as z:\n"
    "  z.writestr(\"install/readme.txt\", \"sample\\n\")\n"
    "  z.writestr(\"../outside/escape.txt\", \"x\")\n'";

// Stored by zip, then one byte of deep.txt's data changes.
const char kDamagedStored[] =
    "zip -qr0D ../out.zip install && python3 -c \"d = bytearray(open('../out.zip', 'rb').read()); "
    "d[d.index(b'deep\\n')] = 68; open('../out.zip', 'wb').write(d)\"";

// Lists every name in a folder, hidden ones too, as one string; if popen fails the string is
// empty, so before and after still compare equal.
std::string Listing(const std::string& folder)
{
    std::string listing;
    FILE* pipe = popen(("ls -A '" + folder + "'").c_str(), "r");
    char buffer[256];
    while (pipe && fgets(buffer, sizeof buffer, pipe))
        listing += buffer;
    if (pipe)
        pclose(pipe);
    return listing;
}

// The second parameter is unused; it exists so the function fits the prepare and check slots.
void ExpectSampleTree(const std::string& dest, const std::string&)
{
    EXPECT_EQ(ReadFileBytes(dest + "/install/readme.txt"), "sample\n");
    EXPECT_EQ(ReadFileBytes(dest + "/install/sub/deep.txt"), "deep\n");
}

// No-op for cases with nothing to prepare or check.
void Nothing(const std::string&, const std::string&) {}

const BelowCase kBelowCases[] = {
    {"InfoZipWithoutFolderEntries", "zip -qrD ../out.zip install", Nothing, ZipOk, ExpectSampleTree},
    {"PythonFilesOnly", kPythonFilesOnly, Nothing, ZipOk, ExpectSampleTree},
    {"BsdtarFilesOnly", "bsdtar --format zip -cf ../out.zip install/readme.txt install/sub/deep.txt", Nothing, ZipOk,
     ExpectSampleTree},
    {"BackslashSeparatedNames", kPythonBackslashes, Nothing, ZipOk, ExpectSampleTree},
    {"ReadOnlyFileOfAnEarlierUnpackIsReplaced", "zip -qr ../out.zip install",
     [](const std::string& dest, const std::string&) {
         mkdir((dest + "/install").c_str(), 0755);
         WriteFileBytes(dest + "/install/readme.txt", "older\n");
         // A read-only file from an earlier unpack is expected to be replaced here, unlike with
         // ExtractEntry, which refuses a read-only target.
         chmod((dest + "/install/readme.txt").c_str(), 0444);
     },
     ZipOk, ExpectSampleTree},
    {"LinkAtTheTargetIsReplacedNotFollowed", "zip -qrD ../out.zip install",
     [](const std::string& dest, const std::string& outside) {
         mkdir((dest + "/install").c_str(), 0755);
         WriteFileBytes(outside + "/victim.txt", "victim\n");
         // A link at the target must be replaced, leaving victim.txt outside unchanged.
         symlink((outside + "/victim.txt").c_str(), (dest + "/install/readme.txt").c_str());
     },
     ZipOk,
     [](const std::string& dest, const std::string& outside) {
         ExpectSampleTree(dest, outside);
         EXPECT_EQ(ReadFileBytes(outside + "/victim.txt"), "victim\n");
     }},
    {"FolderThatIsALinkToOutside", "zip -qrD ../out.zip install",
     [](const std::string& dest, const std::string& outside) {
         // Makes install a link to outside, so following it would write into outside; the case
         // expects ZipFileError and no new names there.
         symlink(outside.c_str(), (dest + "/install").c_str());
     },
     ZipFileError, Nothing},
    {"FolderThatIsAFile", "zip -qrD ../out.zip install",
     [](const std::string& dest, const std::string&) { WriteFileBytes(dest + "/install", "a file\n"); },
     ZipFileError,
     [](const std::string& dest, const std::string&) { EXPECT_EQ(ReadFileBytes(dest + "/install"), "a file\n"); }},
    {"ClimbingName", kPythonClimbing, Nothing, ZipBadName, Nothing},
    {"DamagedDataLeavesNoPartialFile", kDamagedStored,
     Nothing, ZipExtractError,
     [](const std::string& dest, const std::string&) { EXPECT_FALSE(Exists(dest + "/install/sub/deep.txt")); }},
};

class ExtractBelowTest : public ::testing::TestWithParam<BelowCase> {};

TEST_P(ExtractBelowTest, MakesMissingFoldersOnlyInsideTheDestination)
{
    ScratchFolder dir;
    const std::string src = dir / "src", dest = dir / "dest", outside = dir / "outside";
    // The src tree, dest and outside are made side by side in the scratch folder.
    ASSERT_EQ(std::system(("mkdir -p '" + src + "/install/sub' '" + dest + "' '" + outside + "'").c_str()), 0);
    WriteFileBytes(src + "/install/readme.txt", "sample\n");
    WriteFileBytes(src + "/install/sub/deep.txt", "deep\n");
    const std::string cmd = "cd '" + src + "' && " + GetParam().command;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    GetParam().prepare(dest, outside);
    // Taken after prepare, so anything added to outside later shows up as a difference.
    const std::string outsideBefore = Listing(outside);

    ZipArchive* archive = nullptr;
    ASSERT_EQ(OpenArchive(Wide(dir / "out.zip"), &archive), ZipOk);
    ZipEntry entry{};
    ASSERT_EQ(GetEntry(archive, -1, &entry), ZipOk);
    ZipStatus first = ZipOk;
    std::vector<std::wstring> made;
    // Every entry is tried even after a failure, so one bad entry doesn't hide what later ones
    // would make; only the first non-ZipOk status is kept.
    for (int i = 0; i < entry.index; ++i) {
        // Each call adds to made the paths it created.
        ZipStatus status = ExtractEntryBelow(archive, i, Wide(dest), &made);
        if (first == ZipOk)
            first = status;
    }
    EXPECT_EQ(CloseArchive(archive), ZipOk);
    EXPECT_EQ(first, GetParam().expected);

    // What the calls report as made is there, below the destination.
    for (const std::wstring& path : made) {
        // Keeps the low byte of each wide character.
        const std::string narrow(path.begin(), path.end());
        // rfind with position 0 matches only at the start, so this is a prefix test against dest
        // plus a separator.
        EXPECT_EQ(narrow.rfind(dest + "/", 0), 0u) << narrow;
        EXPECT_TRUE(Exists(narrow)) << narrow;
    }
    // Any name added to or removed from outside shows up here.
    EXPECT_EQ(Listing(outside), outsideBefore) << "something was made outside the destination";
    GetParam().check(dest, outside);
}

INSTANTIATE_TEST_SUITE_P(Tools, ExtractBelowTest, ::testing::ValuesIn(kBelowCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
