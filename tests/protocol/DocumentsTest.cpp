// The clientinfo request text and the reading of service answers.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "CheckDocuments.h"

namespace {

std::string Request(const std::string& localXml)
{
    // A file of this test program's own name in the temporary folder.
    const auto path = std::filesystem::temp_directory_path() /
                      ("orv-docs-" + std::to_string(std::random_device{}()) + "-local.xml");
    std::ofstream(path, std::ios::binary) << localXml;
    std::string text;
    EXPECT_TRUE(BuildCheckRequestFrom(path.string(), text));
    std::filesystem::remove(path);
    return text;
}

const char* const kShippedRequest =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<clientinfo>\n"
    "    <operatingsystem>Windows-5.1-Service Pack 3</operatingsystem>\n"
    "    <device>K27Q</device>\n"
    "    <softwareversion>Orvane_Zuvo_0.0.0.000</softwareversion>\n"
    "    <unsignedid>00e04c6a8b2f</unsignedid>\n"
    "    <clientgroup>95002</clientgroup>\n"
    "    <language>CHINESE</language>\n"
    "    <Architecture>x86</Architecture>\n"
    "    <OSCalSize>32bit</OSCalSize>\n"
    "    <whetherauto>1</whetherauto>\n"
    "    <extendParam>Orvane Zuvo</extendParam>\n"
    "    <firmwareversion></firmwareversion>\n"
    "    <auth></auth>\n"
    "    <WinInISOVersion></WinInISOVersion>\n"
    "    <MacInISOVersion></MacInISOVersion>\n"
    "    <LinInISOVersion></LinInISOVersion>\n"
    "    <OSLanguage>2052</OSLanguage>\n"
    "    <Generation>Orvane_Zuvo_0.0.0.000</Generation>\n"
    "</clientinfo>\n";

TEST(CheckRequest, ShippedLocalXmlGivesTheExactText)
{
    std::string text;
    ASSERT_TRUE(BuildCheckRequestFrom(ORVANE_SHIPPED_LOCAL, text));
    EXPECT_EQ(text, kShippedRequest);
    // The entry point without a path reads config/local.xml beside the program, where the
    // build put the shipped file.
    std::string fromModule;
    ASSERT_TRUE(BuildCheckRequest(fromModule));
    EXPECT_EQ(fromModule, kShippedRequest);
}

TEST(CheckRequest, AppendsToWhatTheCallerPassed)
{
    std::string text = "x";
    BuildCheckRequestFrom(ORVANE_SHIPPED_LOCAL, text);
    EXPECT_EQ(text, std::string("x") + kShippedRequest);
}

struct RequestCase {
    const char* name;
    std::string localXml;
    std::string expectedLines;  // must occur in the request text
};
void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

class CheckRequestValues : public testing::TestWithParam<RequestCase> {};

TEST_P(CheckRequestValues, CopiesLocalValues)
{
    std::string text = Request(GetParam().localXml);
    EXPECT_NE(text.find(GetParam().expectedLines), std::string::npos) << text;
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<clientinfo>\n", 0), 0u);
    EXPECT_EQ(text.substr(text.size() - 14), "</clientinfo>\n");
}

const std::string kHead = "<?xml version=\"1.0\" encoding=\"utf-8\"?><rootconfig>";

INSTANTIATE_TEST_SUITE_P(
    , CheckRequestValues,
    testing::Values(
        RequestCase{"MissingBranchGivesEmptyExtendParam",
                    kHead + "<softversion>v1</softversion><device>D</device></rootconfig>",
                    "    <whetherauto>1</whetherauto>\n    <extendParam></extendParam>\n"},
        RequestCase{"AmpersandIsEscaped", kHead + "<device>A&amp;B</device></rootconfig>",
                    "    <device>A&amp;B</device>\n"},
        RequestCase{"MarkupInValuesIsEscaped", kHead + "<branch>&lt;x&gt;</branch></rootconfig>",
                    "    <extendParam>&lt;x&gt;</extendParam>\n"},
        RequestCase{"SoftversionFillsBothVersionElements", kHead + "<softversion>S_1.2</softversion></rootconfig>",
                    "    <softwareversion>S_1.2</softwareversion>\n"},
        RequestCase{"ConstantsIgnoreLocalValues",
                    kHead + "<syslan>ENGLISH</syslan><autoset>3</autoset></rootconfig>",
                    "    <language>ENGLISH</language>\n    <Architecture>x86</Architecture>\n"
                    "    <OSCalSize>32bit</OSCalSize>\n    <whetherauto>1</whetherauto>\n"},
        RequestCase{"MissingFileGivesEmptyValues", "",
                    "    <operatingsystem></operatingsystem>\n    <device></device>\n"
                    "    <softwareversion></softwareversion>\n    <unsignedid></unsignedid>\n"},
        RequestCase{"BrokenFileGivesEmptyValues", kHead + "<device>D</dev",
                    "    <device></device>\n"}),
    [](const testing::TestParamInfo<RequestCase>& info) { return std::string(info.param.name); });

TEST(CheckRequest, SoftversionAlsoGoesToGeneration)
{
    std::string text = Request(kHead + "<softversion>S_1.2</softversion></rootconfig>");
    EXPECT_NE(text.find("    <OSLanguage>2052</OSLanguage>\n    <Generation>S_1.2</Generation>\n"), std::string::npos);
}

struct AnswerCase {
    const char* name;
    std::string answer;
    bool offer;
    AnswerMap fields;
};
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class AnswerReading : public testing::TestWithParam<AnswerCase> {};

TEST_P(AnswerReading, OfferAndFields)
{
    EXPECT_EQ(HasOffer(GetParam().answer), GetParam().offer);
    AnswerMap map;
    EXPECT_TRUE(ReadAnswer(GetParam().answer, map));
    EXPECT_EQ(map, GetParam().fields);
}

INSTANTIATE_TEST_SUITE_P(
    , AnswerReading,
    testing::Values(
        AnswerCase{"FullOffer",
                   "<?xml version=\"1.0\"?><UpdateInfo><Description>New &amp; better</Description>"
                   "<URL>http://h/</URL><UpdateFile Filename=\"p.zip\" Description=\"attr\" Size=\"25\" "
                   "OperatingSystem=\"W\" Version=\"V2\" MD5=\"abc\" URL=\"http://h/packages\" kitty=\"k\"/></UpdateInfo>",
                   true,
                   {{"Description", "New & better"}, {"URL", "http://h/"}, {"FileName", "p.zip"},
                    {"Size", "25"}, {"OperatingSystem", "W"}, {"Version", "V2"}, {"MD5", "abc"},
                    {"FilePath", "http://h/packages"}}},
        AnswerCase{"ErrMsgWinsOverUpdateFile", "<r><ErrMsg>no</ErrMsg><UpdateFile Filename=\"a\"/></r>", false,
                   {{"FileName", "a"}, {"Description", ""}, {"Size", ""}, {"OperatingSystem", ""},
                    {"Version", ""}, {"MD5", ""}, {"FilePath", ""}}},
        AnswerCase{"CapitalFileNameAttributeIsNotRead", "<r><UpdateFile FileName=\"a.zip\" Size=\"3\"/></r>", true,
                   {{"FileName", ""}, {"Description", ""}, {"Size", "3"}, {"OperatingSystem", ""},
                    {"Version", ""}, {"MD5", ""}, {"FilePath", ""}}},
        AnswerCase{"DescriptionElementKeptOverAttribute",
                   "<r><UpdateFile Description=\"attr\"/><x><Description>elem</Description></x></r>", true,
                   {{"Description", "elem"}, {"FileName", ""}, {"Size", ""}, {"OperatingSystem", ""},
                    {"Version", ""}, {"MD5", ""}, {"FilePath", ""}}},
        AnswerCase{"DeepAndRepeatedUpdateFileTakesTheFirst",
                   "<a><b><c/><d><e><UpdateFile Filename=\"first\"/></e></d></b><UpdateFile Filename=\"second\"/></a>",
                   true,
                   {{"FileName", "first"}, {"Description", ""}, {"Size", ""}, {"OperatingSystem", ""},
                    {"Version", ""}, {"MD5", ""}, {"FilePath", ""}}},
        AnswerCase{"RootItselfIsUpdateFile", "<UpdateFile Filename=\"x\" Version=\"2\"/>", true,
                   {{"FileName", "x"}, {"Description", ""}, {"Size", ""}, {"OperatingSystem", ""},
                    {"Version", "2"}, {"MD5", ""}, {"FilePath", ""}}},
        AnswerCase{"WithoutUpdateFile", "<r><Description>d</Description></r>", false, {{"Description", "d"}}},
        AnswerCase{"NotXml", "Service Unavailable", false, {}},
        AnswerCase{"CutOffXml", "<?xml version=\"1.0\"?><UpdateInfo><UpdateFile Filename=\"", false, {}},
        AnswerCase{"Empty", "", false, {}}),
    [](const testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

TEST(AnswerMapType, InsertKeepsThePresentValueAndLookupReadsMissingAsEmpty)
{
    AnswerMap map;
    map.insert({"Size", "1"});
    map.insert({"Size", "2"});
    EXPECT_EQ(map["Size"], "1");
    EXPECT_EQ(map["FileName"], "");
}

} // namespace
