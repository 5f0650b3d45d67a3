// Script statements built by the host run in a real JavaScript engine with their arguments intact.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "Peers.h"
#include "UpdateController.h"

namespace {

struct ArgumentCase {
    const char* name;
    std::string first;
    std::string second;
};
void PrintTo(const ArgumentCase& c, std::ostream* os) { *os << c.name; }


class ScriptArguments : public ::testing::TestWithParam<ArgumentCase> {};

#ifdef ORVANE_NODE_BIN
const char kNode[] = ORVANE_NODE_BIN;
#else
const char kNode[] = "node-not-found";  // the tests below skip
#endif

// Runs the statement under node (of the build machine) with a function that collects both
// arguments; what it collected, then "end", goes to a file. Messages go to output too.
bool RunInNode(const std::string& statement, std::string& output)
{
    const std::string folder = NewTempFolder("scriptcall");
    if (folder.empty())
        return false;
    const std::string script = folder + "/probe.js", collected = folder + "/out.bin";
    {
        std::ostringstream quotedOut;
        for (char c : PeerPath(collected))
            quotedOut << (c == '\\' || c == '\'' ? "\\" : "") << c;
        std::ofstream(script, std::ios::binary)
            << "let out = '';\nfunction probe(a, b) { out += a + '\\u0000' + b + '\\u0000'; }\n" << statement
            << ";\nrequire('fs').writeFileSync('" << quotedOut.str() << "', out + 'end');\n";
    }
    const bool ran = RunPeerTool({kNode, PeerPath(script)}, folder + "/node.log");
    std::ifstream in(ran ? collected : folder + "/node.log", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    output = text.str();
    in.close();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return ran;
}

bool NodeInstalled()
{
    const std::string folder = NewTempFolder("scriptcall");
    const bool installed = !folder.empty() && RunPeerTool({kNode, "--version"}, folder + "/node.log");
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return installed;
}

TEST_P(ScriptArguments, ArriveUnchanged)
{
    std::string missing;
    if (!PeersAvailable(&missing))
        GTEST_SKIP() << missing;
    if (!NodeInstalled())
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
