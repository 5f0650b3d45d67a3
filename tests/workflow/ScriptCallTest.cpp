// Script statements built by the host run in a real JavaScript engine with their arguments intact.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "UpdateController.h"

namespace {

struct ArgumentCase {
    const char* name;
    std::string first;
    std::string second;
};
void PrintTo(const ArgumentCase& c, std::ostream* os) { *os << c.name; }


class ScriptArguments : public ::testing::TestWithParam<ArgumentCase> {};

// Runs the statement under node with a function that prints both arguments.
bool RunInNode(const std::string& statement, std::string& output)
{
    char path[] = "/tmp/scriptcallXXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return false;
    close(fd);
    {
        std::ofstream script(path, std::ios::binary);
        script << "function probe(a, b) { process.stdout.write(a + '\\u0000' + b + '\\u0000'); }\n"
               << statement << ";\nprocess.stdout.write('end');\n";
    }
    FILE* pipe = popen((std::string("node '") + path + "' 2>&1").c_str(), "r");
    if (!pipe)
        return false;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, got);
    const int status = pclose(pipe);
    unlink(path);
    return status == 0;
}

TEST_P(ScriptArguments, ArriveUnchanged)
{
    if (std::system("node --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "node is not installed";
    const std::string statement = CUpdateController::ScriptCall("probe", GetParam().first, GetParam().second);
    std::string output;
    ASSERT_TRUE(RunInNode(statement, output)) << statement << "\n" << output;
    EXPECT_EQ(output, GetParam().first + '\0' + GetParam().second + '\0' + "end") << statement;
}

INSTANTIATE_TEST_SUITE_P(
    Quoting, ScriptArguments,
    ::testing::Values(ArgumentCase{"FailureWord", "error", "download"},
                      ArgumentCase{"Empty", "rar", ""},
                      ArgumentCase{"SingleQuotes", "it's", "'"},
                      ArgumentCase{"BreakOut", "x');process.exit(3);('", "y"},
                      ArgumentCase{"TrailingBackslash", "C:\\", "\\'"},
                      ArgumentCase{"LineBreaks", "a\nb\rc\td", "\x01\x1f\x7f"},
                      ArgumentCase{"ScriptEnd", "</script><b>", "<!--"},
                      ArgumentCase{"LineSeparators", "\xE2\x80\xA8", "\xE2\x80\xA9"},
                      ArgumentCase{"Chinese", "\xE4\xB8\xAD\xE6\x96\x87", "\"double\""}),
    [](const auto& info) { return info.param.name; });

TEST(ScriptStatement, HasTheShapeThePagesExpect)
{
    EXPECT_EQ(CUpdateController::ScriptCall("changeDownProcress", "download", "42"), "changeDownProcress('download','42')");
    EXPECT_EQ(CUpdateController::ScriptCall("setdftype", "exe", ""), "setdftype('exe','')");
}

} // namespace
