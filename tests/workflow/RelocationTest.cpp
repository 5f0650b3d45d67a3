// The move into the work folder: a run started elsewhere copies itself into the temporary folder and starts the copy.
#include <chrono>
#include <filesystem>
#include <thread>

#include "Process.h"
#include "WorkflowFixture.h"

namespace {

namespace fs = std::filesystem;

// ---- moving into the work folder ----

class Relocation : public WorkflowFixture {
protected:
    std::string m_temp;  // the temporary folder, not holding the module folder
    std::string m_work;

    void SetUp() override
    {
        WorkflowFixture::SetUp();
        if (IsSkipped())
            return;
        m_temp = m_root + "/other/";
        m_work = m_temp + "OrvaneUpdate";
        ASSERT_TRUE(fs::create_directory(m_temp));
        fs::permissions(m_temp, fs::perms::owner_all);
        SetEnvironment(TempFolderVariable(), m_temp);
        // A stand-in for the program file, under this program's own name (relocation starts
        // the copy of that name): the stand-in installer built for this system, which
        // records its arguments and folder.
        const fs::path self = RunningProgramPath();
        const fs::path standIn = self.parent_path() / ProgramFileName("workflow_stand_in_installer");
        fs::copy_file(standIn, m_module + self.filename().string());
        ASSERT_TRUE(SetMode(m_module + self.filename().string(), 0755));
        SetEnvironment("ORVANE_TEST_INSTALLER_MARK", m_root + "/restarted");
        ASSERT_TRUE(fs::create_directory(m_module + "download"));
        fs::permissions(m_module + "download", fs::perms::owner_all);
        WriteFileText(m_module + "download/old.zip", "old");
    }

    void TearDown() override
    {
        SetEnvironment("ORVANE_TEST_INSTALLER_MARK", std::nullopt);
        WorkflowFixture::TearDown();
    }

    // What the started copy recorded: the number of its arguments, the arguments, its folder.
    std::string Restarted()
    {
        for (int i = 0; i < 200 && ReadFileText(m_root + "/restarted").empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return ReadFileText(m_root + "/restarted");
    }

    // The record of a copy started without arguments in the work folder.
    std::string StartedInTheWorkFolder() const { return "0\n\n" + CanonicalFolder(m_work) + "\n"; }
};

const std::string kOffer = "<UpdateInfo><UpdateFile Filename=\"p.zip\" Size=\"3\" Version=\"V9\" URL=\"http://127.0.0.1:9\"/></UpdateInfo>";

TEST_F(Relocation, OfferFromElsewhereCopiesIntoTheWorkFolderAndRestarts)
{
    Start(false);
    EXPECT_FALSE(ctl->IsRunningFromTemp());
    ctl->HandleReport(UPDATE_ANSWER, 0, kOffer);
    EXPECT_TRUE(host.ended);
    EXPECT_TRUE(host.navigations.empty());
    EXPECT_TRUE(Exists(m_work + "/config/config.xml"));
    EXPECT_FALSE(Exists(m_module + "download")) << "the download folder is cleared first";
    EXPECT_FALSE(Exists(m_work + "/download"));
    const TestFileStatus work = StatusOf(m_work);
    ASSERT_TRUE(work.isFolder);
    // Windows shows no group and other bits of a folder (who may enter is its access list).
    if (VisibleMode(0700, true) == 0700) {
        EXPECT_EQ(work.mode & 077, 0u) << "the work folder is private";
    }
    EXPECT_EQ(Restarted(), StartedInTheWorkFolder()) << "started without arguments in the work folder";
}

TEST_F(Relocation, NoOfferCopiesNothing)
{
    Start(false);
    ctl->HandleReport(UPDATE_ANSWER, 0, "<UpdateInfo><ErrMsg>none</ErrMsg></UpdateInfo>");
    EXPECT_TRUE(host.ended) << "a hidden run with nothing to offer ends, without a copy";
    EXPECT_FALSE(Exists(m_work));
    EXPECT_TRUE(Exists(m_module + "download/old.zip"));
}

TEST_F(Relocation, MotKeepsTheOfferInPlace)
{
    WriteConfig("http://127.0.0.1:9/check", "1");
    Start(false);
    ctl->HandleReport(UPDATE_ANSWER, 0, kOffer);
    EXPECT_FALSE(host.ended);
    EXPECT_EQ(host.navigations, std::vector<std::string>{"home.html#/newver"});
    EXPECT_FALSE(Exists(m_work));
}

TEST_F(Relocation, OldWorkFolderIsReplaced)
{
    ASSERT_TRUE(fs::create_directory(m_work));
    fs::permissions(m_work, fs::perms::owner_all);
    WriteFileText(m_work + "/leftover", "x");
    Start(false);
    ctl->HandleReport(UPDATE_ANSWER, 0, kOffer);
    EXPECT_FALSE(Exists(m_work + "/leftover"));
    EXPECT_TRUE(Exists(m_work + "/config/local.xml"));
    // The copy is started: its mark is awaited, or it would land after the test's folder went.
    EXPECT_EQ(Restarted(), StartedInTheWorkFolder());
}

TEST_F(Relocation, LinkedWorkFolderIsNeitherEmptiedNorFilled)
{
    const std::string victim = m_root + "/victim";
    ASSERT_TRUE(fs::create_directory(victim));
    fs::permissions(victim, fs::perms::owner_all);
    WriteFileText(victim + "/keep.txt", "mine");
    // On Windows a junction; a system that makes none (Wine) cannot hold this row.
    if (!MakeFolderLink(victim, m_work)) {
        ASSERT_NE(VisibleMode(0777, true), 0777u) << "cannot link " << m_work;
        GTEST_SKIP() << "this system makes no folder links (Wine makes no junctions)";
    }
    Start(false);
    ctl->HandleReport(UPDATE_ANSWER, 0, kOffer);
    EXPECT_TRUE(host.ended);
    EXPECT_EQ(ReadFileText(victim + "/keep.txt"), "mine");
    EXPECT_FALSE(Exists(victim + "/config"));
    EXPECT_TRUE(StatusOf(m_work).isLink);
    EXPECT_EQ(CanonicalFolder(m_work), CanonicalFolder(victim)) << "the link still leads where it did";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(Exists(m_root + "/restarted")) << "nothing is started from a folder we do not control";
}

TEST_F(Relocation, WorkFolderInsideTheProgramFolderIsNotFilled)
{
    SetEnvironment(TempFolderVariable(), m_module + "tmp");
    ASSERT_TRUE(fs::create_directory(m_module + "tmp"));
    fs::permissions(m_module + "tmp", fs::perms::owner_all);
    Start(false);
    ctl->HandleReport(UPDATE_ANSWER, 0, kOffer);
    EXPECT_TRUE(host.ended);
    EXPECT_FALSE(Exists(m_module + "tmp/OrvaneUpdate"));
}

TEST_F(Relocation, RunningFromTempMeansInsideTheTemporaryFolder)
{
    Start(false);
    SetEnvironment(TempFolderVariable(), m_root + "/tmp");
    EXPECT_TRUE(ctl->IsRunningFromTemp());
    SetEnvironment(TempFolderVariable(), m_root + "/tm");  // a name that only begins like the folder
    EXPECT_FALSE(ctl->IsRunningFromTemp());
}
} // namespace
