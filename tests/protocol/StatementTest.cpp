// The release statement's text and its UTC times: what is read, what is refused.
#include <gtest/gtest.h>

#include "ReleaseStatement.h"

namespace {

struct TextCase {
    const char* name;
    std::string text;
    bool parses;
};
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class StatementText : public ::testing::TestWithParam<TextCase> {};

TEST_P(StatementText, ReadsOnlyTheThreeLineForm)
{
    ReleaseStatement statement;
    ASSERT_EQ(ParseStatement(GetParam().text, statement), GetParam().parses);
    if (GetParam().parses) {
        EXPECT_EQ(statement.branch, "Orvane Zuvo");
        EXPECT_EQ(statement.latest, "Orvane_Zuvo_1.0.0.002");
        EXPECT_EQ(FormatUtcTime(statement.expires), "2027-01-12T14:00:00Z");
        EXPECT_EQ(FormatStatement(statement), "branch:Orvane Zuvo\nlatest:Orvane_Zuvo_1.0.0.002\nexpires:2027-01-12T14:00:00Z\n");
    }
}

const std::string kGood = "branch:Orvane Zuvo\nlatest:Orvane_Zuvo_1.0.0.002\nexpires:2027-01-12T14:00:00Z\n";

INSTANTIATE_TEST_SUITE_P(
    Table, StatementText,
    ::testing::Values(TextCase{"AsPublished", kGood, true},
                      TextCase{"WithoutFinalLineEnd", kGood.substr(0, kGood.size() - 1), true},
                      TextCase{"CrLfLineEnds", "branch:Orvane Zuvo\r\nlatest:Orvane_Zuvo_1.0.0.002\r\nexpires:2027-01-12T14:00:00Z\r\n", false},
                      TextCase{"LinesInAnotherOrder", "latest:Orvane_Zuvo_1.0.0.002\nbranch:Orvane Zuvo\nexpires:2027-01-12T14:00:00Z\n", false},
                      TextCase{"ExtraLine", kGood + "note:x\n", false},
                      TextCase{"EmptyLatest", "branch:Orvane Zuvo\nlatest:\nexpires:2027-01-12T14:00:00Z\n", false},
                      TextCase{"LocalTime", "branch:Orvane Zuvo\nlatest:Orvane_Zuvo_1.0.0.002\nexpires:2027-01-12T14:00:00\n", false},
                      TextCase{"NoSuchDay", "branch:Orvane Zuvo\nlatest:Orvane_Zuvo_1.0.0.002\nexpires:2027-02-29T14:00:00Z\n", false},
                      TextCase{"Huge", kGood + std::string(kStatementLimit, '\n'), false},
                      TextCase{"Empty", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UtcTime, RoundTripsAndCountsFromNineteenSeventy)
{
    std::int64_t seconds = -1;
    ASSERT_TRUE(ParseUtcTime("1970-01-01T00:00:00Z", seconds));
    EXPECT_EQ(seconds, 0);
    ASSERT_TRUE(ParseUtcTime("2000-02-29T23:59:59Z", seconds));
    EXPECT_EQ(seconds, 951868799);
    for (std::int64_t t : {0ll, 951868799ll, 1765634400ll, 4102444800ll})
        EXPECT_TRUE(ParseUtcTime(FormatUtcTime(t), seconds) && seconds == t) << FormatUtcTime(t);
    EXPECT_FALSE(ParseUtcTime("2100-02-29T00:00:00Z", seconds)) << "no leap day in 2100";
    EXPECT_FALSE(ParseUtcTime("2027-13-01T00:00:00Z", seconds));
    EXPECT_FALSE(ParseUtcTime("2027-01-01T24:00:00Z", seconds));
    EXPECT_FALSE(ParseUtcTime("2027-1-01T00:00:00Z", seconds));
}

} // namespace
