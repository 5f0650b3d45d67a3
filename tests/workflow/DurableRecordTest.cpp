// The user's durable record: its text form, and what is trusted of a record on disk.
#include <gtest/gtest.h>

#include <filesystem>

#include "DurableRecord.h"
#include "FileAttributes.h"
#include "TestOs.h"
#include "WorkflowFixture.h"

namespace {

namespace fs = std::filesystem;

struct TextCase {
    const char* name;
    // Record text as read from disk: key=value lines, with installed, confirmed and stale-shown as
    // the keys the table accepts.
    std::string text;
    bool parses;
    // Expected installed value after a successful parse; unused when the text is refused.
    const char* installed = "";
};
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class RecordText : public ::testing::TestWithParam<TextCase> {};

TEST_P(RecordText, ParsesOnlyItsOwnForm)
{
    DurableRecord record;
    // Preset so the Empty case shows that a successful parse clears fields the text lacks.
    record.installed = "before";
    ASSERT_EQ(ParseRecord(GetParam().text, record), GetParam().parses);
    if (GetParam().parses) {
        EXPECT_EQ(record.installed, GetParam().installed);
        EXPECT_EQ(ParseRecord(FormatRecord(record), record), true) << "what is written reads back";
    }
}

// Times must be non-negative integers; an unknown or repeated key, a line without "=", an empty
// value, a control character such as a carriage return, a value of 256 characters or binary bytes
// each refuse the whole text.
INSTANTIATE_TEST_SUITE_P(
    Table, RecordText,
    ::testing::Values(TextCase{"AsWritten", "installed=Orvane_Zuvo_1.0.0.005\n", true, "Orvane_Zuvo_1.0.0.005"},
                      TextCase{"WithoutFinalLineEnd", "installed=Orvane_Zuvo_1.0.0.005", true, "Orvane_Zuvo_1.0.0.005"},
                      TextCase{"WithTimes", "installed=1\nconfirmed=1765630000\nstale-shown=1765600000\n", true, "1"},
                      TextCase{"Empty", "", true, ""},
                      TextCase{"TimeNotANumber", "confirmed=yesterday\n", false},
                      TextCase{"NegativeTime", "confirmed=-1\n", false},
                      TextCase{"UnknownKey", "installed=1\nfloor=9\n", false},
                      TextCase{"KeyTwice", "installed=1\ninstalled=9\n", false},
                      TextCase{"NoEqualsSign", "installed 1\n", false},
                      TextCase{"EmptyValue", "installed=\n", false},
                      TextCase{"ControlCharacter", "installed=1\r\n", false},
                      TextCase{"ValueTooLong", "installed=" + std::string(256, '9') + "\n", false},
                      TextCase{"Binary", std::string("\x89PNG\r\n\x1a\n\0\0", 10), false}),
    [](const auto& info) { return std::string(info.param.name); });

// The record as the updater finds it on disk. What cannot be trusted reads as no record and
// is replaced whole by the next save.
struct DiskCase {
    const char* name;
    std::string content;       // the record file ("" with file false: none)
    bool file = true;
    // Permission bits set on the record file; 0600 is the only file mode the table trusts.
    unsigned fileMode = 0600;
    // Permission bits of the folder holding the record; a folder others can write makes the record
    // untrusted.
    unsigned folderMode = 0700;
    // Whether the loader should accept the record; an untrusted one reads as empty and comes with
    // a reason.
    bool trusted = true;
};
void PrintTo(const DiskCase& c, std::ostream* os) { *os << c.name; }

class RecordOnDisk : public WorkflowFixture, public ::testing::WithParamInterface<DiskCase> {};

TEST_P(RecordOnDisk, IsTrustedOnlyWhenPrivateAndWellFormed)
{
    const DiskCase& c = GetParam();
    // The record lives in its own folder under the state folder, created private before the file
    // is written.
    const std::string folder = StateFolder() + "/Orvane";
    CreateFolder(folder, 0700);
    if (c.file) {
        WriteFileText(RecordPath(), c.content);
        SetMode(RecordPath(), c.fileMode);
    }
    // The folder's mode is set after the file is written, so a restrictive folder mode cannot
    // block the write.
    SetMode(folder, c.folderMode);
    // VisibleMode tells what the system keeps of a mode; where group or other write bits are
    // dropped, the untrusted cases cannot be built and are skipped.
    if ((c.fileMode != 0600 && VisibleMode(c.fileMode) != c.fileMode) ||
        (c.folderMode != 0700 && VisibleMode(c.folderMode, true) != c.folderMode))
        GTEST_SKIP() << "this system keeps no write bits for group or others";

    std::string why;
    const DurableRecord record = LoadDurableRecord(why);
    if (c.trusted) {
        EXPECT_EQ(why, "");
        EXPECT_EQ(record.installed, c.file ? "Orvane_Zuvo_1.0.0.005" : "");
    } else {
        EXPECT_NE(why, "") << "the reason goes to the debug channel";
        EXPECT_EQ(record.installed, "");
    }

    DurableRecord fresh;
    fresh.installed = "Orvane_Zuvo_2.0.0.000";
    // Saving must succeed and leave a record that loads without a reason, even where the old file
    // or its folder was open to others.
    ASSERT_TRUE(SaveDurableRecord(fresh));
    EXPECT_EQ(ReadFileText(RecordPath()), "installed=Orvane_Zuvo_2.0.0.000\n");
    EXPECT_EQ(LoadDurableRecord(why).installed, "Orvane_Zuvo_2.0.0.000") << why;
    EXPECT_EQ(why, "") << "the saved record is trusted";
}

INSTANTIATE_TEST_SUITE_P(
    Table, RecordOnDisk,
    ::testing::Values(DiskCase{"None", "", false},
                      DiskCase{"Private", "installed=Orvane_Zuvo_1.0.0.005\n"},
                      DiskCase{"WritableByOthers", "installed=Orvane_Zuvo_1.0.0.005\n", true, 0666, 0700, false},
                      DiskCase{"WritableByItsGroup", "installed=Orvane_Zuvo_1.0.0.005\n", true, 0660, 0700, false},
                      DiskCase{"InAFolderOthersCanWrite", "installed=Orvane_Zuvo_1.0.0.005\n", true, 0600, 0777, false},
                      DiskCase{"DoesNotParse", "installed=Orvane_Zuvo_1.0.0.005\nfloor=0\n", true, 0600, 0700, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A state folder that its variable names but nobody has made yet, nor its parents: it is
// made, for the user alone, and the record is kept instead of being lost without a word.
TEST_F(WorkflowFixture, StateFolderIsMadeWithItsParents)
{
    // Only where the state folder comes from XDG_STATE_HOME can a folder and its parents be
    // missing.
    if (std::string(StateFolderVariable()) != "XDG_STATE_HOME")
        GTEST_SKIP() << "a Windows user's local application data folder is made with the account";
    SetEnvironment(StateFolderVariable(), StateFolder() + "/not/made/yet");
    DurableRecord record;
    record.installed = "Orvane_Zuvo_1.0.0.005";
    ASSERT_TRUE(SaveDurableRecord(record));
    std::string why;
    EXPECT_EQ(LoadDurableRecord(why).installed, "Orvane_Zuvo_1.0.0.005") << why;
    // Every folder made on the way, not only the last, must give group and others no permissions.
    for (const char* made : {"/not", "/not/made", "/not/made/yet"})
        EXPECT_EQ(fs::status(StateFolder() + made).permissions() & (fs::perms::group_all | fs::perms::others_all),
                  fs::perms::none)
            << made;
}

} // namespace
