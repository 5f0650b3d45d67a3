// The built launcher run for real: work folder, unpacked payload with modes and times, updater start, refusals.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "ZipTestSupport.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

// Runs the launcher with TMPDIR = tempDir and the stand-in's record file; gives its exit code.
int RunLauncher(const std::string& tempDir, const std::string& record,
                std::vector<std::string> extraArgs = {})
{
    std::vector<std::string> env = {"TMPDIR=" + tempDir, "ORVANE_STANDIN_RECORD=" + record};
    for (char** e = environ; *e; ++e) {
        std::string v = *e;
        if (v.rfind("TMPDIR=", 0) != 0 && v.rfind("ORVANE_STANDIN_RECORD=", 0) != 0)
            env.push_back(v);
    }
    std::vector<std::string> args = {LAUNCHER_PATH};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    std::vector<char*> argv, envp;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, LAUNCHER_PATH, nullptr, nullptr, argv.data(), envp.data()) != 0)
        return -100;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -200;
}

// Relative path -> 'd' for folders or 'f' for files, below root.
std::map<std::string, char> Listing(const std::string& root)
{
    std::map<std::string, char> out;
    for (auto& e : fs::recursive_directory_iterator(root))
        out[fs::relative(e.path(), root).string()] = e.is_directory() ? 'd' : 'f';
    return out;
}

unsigned Mode(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 01000000;
}

unsigned ExpectedMode(const std::string& name)
{
    if (name == "OrvaneUpdater" || name == "libcurl.so.4")
        return 0555;
    if (name == "config/local.xml")
        return 0644;
    return 0444;
}

// Checks that work holds exactly the payload plus the archive, with the right modes
// and times, and that the stand-in ran there with exactly "-mini".
void ExpectUnpackedAndStarted(const std::string& work, const std::string& record)
{
    auto expected = Listing(STUB_STAGE);
    expected["OrvaneUpdate.zip"] = 'f';
    EXPECT_EQ(Listing(work), expected);
    EXPECT_EQ(Mode(work), 0700u);
    for (auto& [name, kind] : Listing(STUB_STAGE)) {
        if (kind != 'f')
            continue;
        EXPECT_EQ(Mode(work + "/" + name), ExpectedMode(name)) << name;
        EXPECT_EQ(ReadFileBytes(work + "/" + name), ReadFileBytes(std::string(STUB_STAGE) + "/" + name)) << name;
        struct stat a, b;
        ASSERT_EQ(stat((work + "/" + name).c_str(), &a), 0);
        ASSERT_EQ(stat((std::string(STUB_STAGE) + "/" + name).c_str(), &b), 0);
        EXPECT_EQ(a.st_mtime, b.st_mtime) << name;
    }
    ASSERT_TRUE(WaitForPath(record, 10000)) << "the updater was not started";
    EXPECT_EQ(ReadFileBytes(record),
              "arg=" + work + "//OrvaneUpdater\narg=-mini\ncwd=" + fs::canonical(work).string() + "\n");
}

TEST(Launcher, FirstRunUnpacksPayloadAndStartsUpdater)
{
    ScratchFolder scratch;
    std::string temp = scratch / "temp with space";
    ASSERT_EQ(mkdir(temp.c_str(), 0755), 0);
    EXPECT_EQ(RunLauncher(temp + "/", scratch / "record", {"--own-argument", "ignored"}), 0);
    ExpectUnpackedAndStarted(temp + "/OrvaneUpdate", scratch / "record");
}

TEST(Launcher, SecondRunRemovesOldFolderWithoutFollowingLinks)
{
    ScratchFolder scratch;
    std::string work = scratch / "OrvaneUpdate";
    ASSERT_EQ(mkdir(work.c_str(), 0700), 0);
    // The leftovers of an earlier run: read-only files and folders, and links out of the folder.
    ASSERT_EQ(mkdir((work + "/config").c_str(), 0755), 0);
    WriteFileBytes(work + "/config/config.xml", "old");
    chmod((work + "/config/config.xml").c_str(), 0444);
    ASSERT_EQ(mkdir((work + "/stale").c_str(), 0755), 0);
    WriteFileBytes(work + "/stale/file", "old");
    chmod((work + "/stale/file").c_str(), 0444);
    chmod((work + "/stale").c_str(), 0555);
    ASSERT_EQ(mkdir((scratch / "outside").c_str(), 0755), 0);
    WriteFileBytes(scratch / "outside/keep.txt", "keep");
    ASSERT_EQ(symlink((scratch / "outside").c_str(), (work + "/link-to-folder").c_str()), 0);
    ASSERT_EQ(symlink((scratch / "outside/keep.txt").c_str(), (work + "/link-to-file").c_str()), 0);

    EXPECT_EQ(RunLauncher(scratch.Path(), scratch / "record"), 0);
    ExpectUnpackedAndStarted(work, scratch / "record");
    EXPECT_EQ(ReadFileBytes(scratch / "outside/keep.txt"), "keep");
}

struct RefusalCase {
    const char* name;
    // Prepares scratch; gives the TMPDIR value for the launcher.
    std::function<std::string(const ScratchFolder&)> prepare;
};

// A program that would give itself away by writing the record.
void PlantUpdater(const std::string& folder, const std::string& record)
{
    WriteFileBytes(folder + "/OrvaneUpdater", "#!/bin/sh\necho planted > '" + record + "'\n");
    chmod((folder + "/OrvaneUpdater").c_str(), 0755);
}

const RefusalCase kRefusals[] = {
    {"TempFolderMissing", [](const ScratchFolder& s) { return s / "missing"; }},
    {"FileNamedLikeWorkFolder",
     [](const ScratchFolder& s) {
         WriteFileBytes(s / "OrvaneUpdate", "a file");
         return s.Path();
     }},
    {"WorkFolderIsSymbolicLink",
     [](const ScratchFolder& s) {
         mkdir((s / "elsewhere").c_str(), 0700);
         PlantUpdater(s / "elsewhere", s / "record");
         symlink((s / "elsewhere").c_str(), (s / "OrvaneUpdate").c_str());
         return s.Path();
     }},
    {"WorkFolderWritableByOthers",
     [](const ScratchFolder& s) {
         mkdir((s / "OrvaneUpdate").c_str(), 0700);
         chmod((s / "OrvaneUpdate").c_str(), 0777);
         PlantUpdater(s / "OrvaneUpdate", s / "record");
         return s.Path();
     }},
    {"WorkFolderOfAnotherUser",
     [](const ScratchFolder& s) {
         mkdir((s / "OrvaneUpdate").c_str(), 0700);
         PlantUpdater(s / "OrvaneUpdate", s / "record");
         if (chown((s / "OrvaneUpdate").c_str(), 65534, 65534) != 0)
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
        GTEST_SKIP() << "needs to run as root to give a folder to another user";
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
