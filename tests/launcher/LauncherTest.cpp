// The built launcher run for real: work folder, unpacked payload with modes and times, updater start, refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "FileAttributes.h"
#include "FileSystem.h"
#include "Process.h"
#include "TestOs.h"
#include "ZipTestSupport.h"

namespace fs = std::filesystem;

namespace {

const std::string kUpdater = ProgramFileName("OrvaneUpdater");

// Runs the launcher (the test build, or a copy of it at launcher) with its temporary
// directory = tempDir and the stand-in's record file; gives its exit code.
int RunLauncher(const std::string& tempDir, const std::string& record,
                std::vector<std::string> extraArgs = {}, const std::string& launcher = LAUNCHER_PATH)
{
    std::vector<std::string> args = {launcher};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    return RunAndWait(args, {std::string(TempFolderVariable()) + "=" + tempDir, "ORVANE_STANDIN_RECORD=" + record});
}

fs::path Utf8Path(const std::string& path)
{
    return fs::path(std::u8string(path.begin(), path.end()));
}

// Relative path (with "/") -> 'd' for folders or 'f' for files, below root.
std::map<std::string, char> Listing(const std::string& root)
{
    std::map<std::string, char> out;
    for (auto& e : fs::recursive_directory_iterator(Utf8Path(root))) {
        std::u8string name = fs::relative(e.path(), Utf8Path(root)).generic_u8string();
        out[std::string(name.begin(), name.end())] = e.is_directory() ? 'd' : 'f';
    }
    return out;
}

unsigned Mode(const std::string& path)
{
    TestFileStatus st = StatusOf(path);
    return st.exists ? st.mode : 01000000;
}

unsigned ExpectedMode(const std::string& name)
{
    if (name == kUpdater || name == "libcurl.so.4" || name == "libcurl.dll")
        return VisibleMode(0555);
    if (name == "config/local.xml")
        return VisibleMode(0644);
    return VisibleMode(0444);
}

// Checks that work holds exactly the payload plus the archive, with the right modes
// and times, and that the stand-in ran there with exactly "-mini".
void ExpectUnpackedAndStarted(const std::string& work, const std::string& record)
{
    auto expected = Listing(STUB_STAGE);
    expected["OrvaneUpdate.zip"] = 'f';
    expected["OrvaneUpdate.lock"] = 'f';
    EXPECT_EQ(Listing(work), expected);
    EXPECT_EQ(Mode(work), VisibleMode(0700, true));
    for (auto& [name, kind] : Listing(STUB_STAGE)) {
        if (kind != 'f')
            continue;
        EXPECT_EQ(Mode(work + "/" + name), ExpectedMode(name)) << name;
        EXPECT_EQ(ReadFileBytes(work + "/" + name), ReadFileBytes(std::string(STUB_STAGE) + "/" + name)) << name;
        EXPECT_EQ(StatusOf(work + "/" + name).modified, StatusOf(std::string(STUB_STAGE) + "/" + name).modified)
            << name;
    }
    ASSERT_TRUE(WaitForPath(record, 10000)) << "the updater was not started";
    EXPECT_EQ(ReadFileBytes(record), "arg=" + StartedProgramPath(work + "/" + kUpdater) +
                                         "\narg=-mini\ncwd=" + CanonicalFolder(work) + "\n");
}

struct FirstRunCase {
    const char* name;
    // The temporary directory, below the scratch folder (made with its parents).
    const char* temp;
    // When set, the launcher runs as a copy of itself in this folder below the scratch folder.
    const char* launcherFolder;
};

void PrintTo(const FirstRunCase& c, std::ostream* os) { *os << c.name; }

class LauncherFirstRunTest : public ::testing::TestWithParam<FirstRunCase> {};

TEST_P(LauncherFirstRunTest, UnpacksPayloadAndStartsUpdater)
{
    const FirstRunCase& c = GetParam();
    ScratchFolder scratch;
    std::string temp = scratch.Path();
    const std::string relative = c.temp;
    for (std::size_t start = 0; start <= relative.size();) {
        std::size_t end = std::min(relative.find('/', start), relative.size());
        temp += "/" + relative.substr(start, end - start);
        ASSERT_TRUE(CreateFolder(temp, 0755)) << temp;
        start = end + 1;
    }
    std::string launcher = LAUNCHER_PATH;
    if (c.launcherFolder) {
        ASSERT_TRUE(CreateFolder(scratch / c.launcherFolder, 0755));
        launcher = scratch / (std::string(c.launcherFolder) + "/" + ProgramFileName("launcher"));
        ASSERT_TRUE(CopyFileEntry(LAUNCHER_PATH, launcher, true));
    }
    EXPECT_EQ(RunLauncher(temp + "/", scratch / "record", {"--own-argument", "ignored"}, launcher), 0);
    ExpectUnpackedAndStarted(temp + "/OrvaneUpdate", scratch / "record");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LauncherFirstRunTest,
    ::testing::Values(
        FirstRunCase{"TempWithSpace", "temp with space", nullptr},
        // A user named outside ASCII: the temporary folder, the work folder the updater runs
        // from, its argument 0 and its working folder all carry the name; so does the folder
        // the launcher itself was started from.
        FirstRunCase{"NonAsciiUserFolder", "Jörg-Ωμέγα/Temp", "Jörg-Ωμέγα/Downloads"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Launcher, SecondRunRemovesOldFolderWithoutFollowingLinks)
{
    ScratchFolder scratch;
    std::string work = scratch / "OrvaneUpdate";
    ASSERT_TRUE(CreateFolder(work, 0700));
    // The leftovers of an earlier run: read-only files and folders, and links out of the folder.
    ASSERT_TRUE(CreateFolder(work + "/config", 0755));
    WriteFileBytes(work + "/config/config.xml", "old");
    SetMode(work + "/config/config.xml", 0444);
    ASSERT_TRUE(CreateFolder(work + "/stale", 0755));
    WriteFileBytes(work + "/stale/file", "old");
    SetMode(work + "/stale/file", 0444);
    SetMode(work + "/stale", 0555);
    ASSERT_TRUE(CreateFolder(scratch / "outside", 0755));
    WriteFileBytes(scratch / "outside/keep.txt", "keep");
    // Links as this system lets this user make them (Wine makes neither junctions nor
    // file links); the folder outside must survive in any case.
    MakeFolderLink(scratch / "outside", work + "/link-to-folder");
    MakeFileLink(scratch / "outside/keep.txt", work + "/link-to-file");

    EXPECT_EQ(RunLauncher(scratch.Path(), scratch / "record"), 0);
    ExpectUnpackedAndStarted(work, scratch / "record");
    EXPECT_EQ(ReadFileBytes(scratch / "outside/keep.txt"), "keep");
}

struct RefusalCase {
    const char* name;
    // Prepares scratch; gives the TMPDIR value for the launcher.
    std::function<std::string(const ScratchFolder&)> prepare;
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

// A program that would give itself away by writing the record: the stand-in updater.
void PlantUpdater(const std::string& folder)
{
    CopyFileEntry(STANDIN_PATH, folder + "/" + kUpdater, false);
}

// Each prepares scratch and gives the temporary directory for the launcher; empty when
// the case cannot be made on this system or as this user.
const RefusalCase kRefusals[] = {
    {"TempFolderMissing", [](const ScratchFolder& s) { return s / "missing"; }},
    {"FileNamedLikeWorkFolder",
     [](const ScratchFolder& s) {
         WriteFileBytes(s / "OrvaneUpdate", "a file");
         return s.Path();
     }},
    // On Windows a junction (a reparse point).
    {"WorkFolderIsSymbolicLink",
     [](const ScratchFolder& s) {
         CreateFolder(s / "elsewhere", 0700);
         PlantUpdater(s / "elsewhere");
         return MakeFolderLink(s / "elsewhere", s / "OrvaneUpdate") ? s.Path() : std::string();
     }},
    // Windows keeps no group or other write bits.
    {"WorkFolderWritableByOthers",
     [](const ScratchFolder& s) {
         CreateFolder(s / "OrvaneUpdate", 0700);
         if (VisibleMode(0777, true) != 0777 || !SetMode(s / "OrvaneUpdate", 0777))
             return std::string();
         PlantUpdater(s / "OrvaneUpdate");
         return s.Path();
     }},
    {"WorkFolderOfAnotherUser",
     [](const ScratchFolder& s) {
         CreateFolder(s / "OrvaneUpdate", 0700);
         PlantUpdater(s / "OrvaneUpdate");
         if (!GiveToOtherUser(s / "OrvaneUpdate"))
             return std::string();
         return s.Path();
     }},
};

class LauncherRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(LauncherRefusalTest, LeavesEverythingAloneAndStillExitsZero)
{
    ScratchFolder scratch;
    std::string temp = GetParam().prepare(scratch);
    if (temp.empty())
        GTEST_SKIP() << "this case cannot be made on this system or as this user";
    auto before = Listing(scratch.Path());
    std::map<std::string, unsigned> modes;
    for (auto& [name, kind] : before)
        modes[name] = Mode(scratch / name);

    EXPECT_EQ(RunLauncher(temp, scratch / "record"), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(Exists(scratch / "record")) << "nothing may be started";
    EXPECT_EQ(Listing(scratch.Path()), before);
    for (auto& [name, mode] : modes)
        EXPECT_EQ(Mode(scratch / name), mode) << name;
}

INSTANTIATE_TEST_SUITE_P(Cases, LauncherRefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
