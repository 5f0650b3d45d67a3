// RunProgram starts real programs: argument vector, working folder, exit codes, start failures, documents.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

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

// Documents and folders go to the desktop's opener, found on the PATH.
TEST(RunProgram, DocumentsAndFoldersAreOpenedWithXdgOpen)
{
    ScratchFolder dir;
    std::string bin = dir / "fakebin";
    mkdir(bin.c_str(), 0755);
    WriteFileBytes(bin + "/xdg-open", "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" >> \"" + dir / "opened" + "\"\n");
    chmod((bin + "/xdg-open").c_str(), 0755);
    std::string doc = dir / "page.html";
    WriteFileBytes(doc, "<html></html>");
    chmod(doc.c_str(), 0644);

    std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);
    EXPECT_EQ(RunProgram(Wide(doc), L"ignored", true, 0), 0);
    EXPECT_EQ(RunProgram(Wide(dir.Path()), L"", true, 0), 0);
    setenv("PATH", (dir / "empty").c_str(), 1);
    EXPECT_EQ(RunProgram(Wide(doc), L"", true, 0), -1) << "no opener installed";
    setenv("PATH", oldPath.c_str(), 1);

    EXPECT_EQ(ReadFileBytes(dir / "opened"), "1|" + doc + "1|" + dir.Path());
}

}  // namespace
