// RunProgram starts real programs: argument vector, working folder, exit codes, start failures, documents never opened, the owner's execute bit.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include "Process.h"
#include "RunProgram.h"
#include "ZipTestSupport.h"

namespace {

// A script in a folder whose name has a space; it records "$#|$1|$(pwd)" into ./out.
struct ScriptFixture {
    ScratchFolder scratch;
    std::string folder = scratch / "bin dir";
    std::string script = folder + "/prog.sh";

    explicit ScriptFixture(int exitCode = 7)
    {
        mkdir(folder.c_str(), 0755);
        WriteFileBytes(script, "#!/bin/sh\nprintf '%s|%s|%s' \"$#\" \"$1\" \"$(pwd)\" > out.part\n"
                               "mv out.part out\nexit " + std::to_string(exitCode) + "\n");
        chmod(script.c_str(), 0755);
    }
    std::string Out() const { return ReadFileBytes(folder + "/out"); }
};

TEST(RunProgram, WaitsAndGivesExitCodeParametersAsOneArgumentInProgramFolder)
{
    ScriptFixture f;
    EXPECT_EQ(RunProgram(Wide(f.script), L"two words", true, 0), 7);
    EXPECT_EQ(f.Out(), "1|two words|" + f.folder);
    EXPECT_EQ(RunProgram(Wide(f.script), L"", true, 5), 7);
    EXPECT_EQ(f.Out(), "0||" + f.folder) << "no argument at all for empty parameters";
}

TEST(RunProgram, WithoutWaitReturnsZeroOnceStarted)
{
    ScriptFixture f(3);
    EXPECT_EQ(RunProgram(Wide(f.script), L"-mini", false, 0), 0);
    ASSERT_TRUE(WaitForPath(f.folder + "/out", 5000));
    EXPECT_EQ(f.Out(), "1|-mini|" + f.folder);
}

struct FailureCase {
    const char* name;
    const char* content;  // null: no file at all
    unsigned mode;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

const FailureCase kFailures[] = {
    {"MissingProgram", nullptr, 0},
    {"NotAProgramDespiteExecuteBit", "\x7f" "ELF but nothing else", 0755},
    {"InterpreterMissing", "#!/nonexistent/interpreter\n", 0755},
};

class RunProgramFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(RunProgramFailureTest, CannotStartGivesMinusOne)
{
    ScratchFolder dir;
    std::string path = dir / "prog";
    if (GetParam().content) {
        WriteFileBytes(path, GetParam().content);
        chmod(path.c_str(), GetParam().mode);
    }
    EXPECT_EQ(RunProgram(Wide(path), L"x", true, 0), -1);
    EXPECT_EQ(RunProgram(Wide(path), L"x", false, 0), -1);
}

INSTANTIATE_TEST_SUITE_P(Cases, RunProgramFailureTest, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RunProgram, EmptyPathGivesMinusOne)
{
    EXPECT_EQ(RunProgram(L"", L"x", true, 0), -1);
}

// Nothing but a program is started: documents, folders and files without an execute bit are
// refused, and the desktop's opener on the PATH is never asked to open them instead.
TEST(RunProgram, DocumentsFoldersAndFilesWithoutExecuteBitAreNotOpened)
{
    ScratchFolder dir;
    std::string bin = dir / "fakebin";
    mkdir(bin.c_str(), 0755);
    WriteFileBytes(bin + "/xdg-open", "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" >> \"" + dir / "opened" + "\"\n");
    chmod((bin + "/xdg-open").c_str(), 0755);
    std::string doc = dir / "page.html";
    WriteFileBytes(doc, "<html></html>");
    chmod(doc.c_str(), 0644);
    std::string script = dir / "install.exe";
    WriteFileBytes(script, "#!/bin/sh\ntouch \"" + dir / "ran" + "\"\n");
    chmod(script.c_str(), 0644);

    std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);
    EXPECT_EQ(RunProgram(Wide(doc), L"ignored", true, 0), -1);
    EXPECT_EQ(RunProgram(Wide(dir.Path()), L"", true, 0), -1);
    EXPECT_EQ(RunProgram(Wide(script), L"-diffupdate", true, 0), -1);
    EXPECT_EQ(RunProgram(Wide(script), L"", false, 0), -1);
    setenv("PATH", oldPath.c_str(), 1);

    EXPECT_FALSE(Exists(dir / "opened"));
    EXPECT_FALSE(Exists(dir / "ran"));
}

struct RunnableCase {
    const char* name;
    std::function<std::string(const ScratchFolder&)> make;  // gives the path to pass
    bool allowed;
    unsigned modeAfter;  // of the file made, when allowed
};
void PrintTo(const RunnableCase& c, std::ostream* os) { *os << c.name; }

const RunnableCase kRunnable[] = {
    {"ReadOnlyFileGetsOwnerExecute", [](const ScratchFolder& d) {
         WriteFileBytes(d / "f", "#!/bin/sh\n");
         chmod((d / "f").c_str(), 0444);
         return d / "f";
     }, true, 0544},
    {"ExecutableFileIsLeftAsItIs", [](const ScratchFolder& d) {
         WriteFileBytes(d / "f", "#!/bin/sh\n");
         chmod((d / "f").c_str(), 0750);
         return d / "f";
     }, true, 0750},
    {"LinkIsNotFollowed", [](const ScratchFolder& d) {
         WriteFileBytes(d / "f", "#!/bin/sh\n");
         chmod((d / "f").c_str(), 0644);
         symlink((d / "f").c_str(), (d / "link").c_str());
         return d / "link";
     }, false, 0644},
    {"FolderIsRefused", [](const ScratchFolder& d) {
         mkdir((d / "f").c_str(), 0700);
         return d / "f";
     }, false, 0},
    {"MissingFileIsRefused", [](const ScratchFolder& d) { return d / "f"; }, false, 0},
    {"FileOfAnotherUserIsRefused", [](const ScratchFolder& d) {
         WriteFileBytes(d / "f", "#!/bin/sh\n");
         chmod((d / "f").c_str(), 0644);
         // Only a superuser can give a file away; elsewhere the row has nothing to show.
         return chown((d / "f").c_str(), 65534, 65534) == 0 ? d / "f" : std::string();
     }, false, 0644},
};

class AllowOwnerToRunTest : public ::testing::TestWithParam<RunnableCase> {};

TEST_P(AllowOwnerToRunTest, OnlyARegularFileOfOurOwnGetsTheBit)
{
    ScratchFolder dir;
    const std::string path = GetParam().make(dir);
    if (path.empty())
        GTEST_SKIP() << "needs a superuser";
    EXPECT_EQ(AllowOwnerToRun(path), GetParam().allowed);
    struct stat st;
    if (lstat((dir / "f").c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        EXPECT_EQ(st.st_mode & 07777, GetParam().modeAfter);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, AllowOwnerToRunTest, ::testing::ValuesIn(kRunnable),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
