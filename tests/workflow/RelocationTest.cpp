// The move into the work folder: a run started elsewhere copies itself into the temporary folder and starts the copy.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "WorkflowFixture.h"

namespace {

// ---- moving into the work folder ----

class Relocation : public WorkflowFixture {
protected:
    std::string m_temp;  // the temporary folder, not holding the module folder
    std::string m_work;

    void SetUp() override
    {
        WorkflowFixture::SetUp();
        m_temp = m_root + "/other/";
        m_work = m_temp + "OrvaneUpdate";
        mkdir(m_temp.c_str(), 0700);
        setenv("TMPDIR", m_temp.c_str(), 1);
        // A stand-in for the program file: relocation starts the copy of this name.
        std::string self = ReadLink("/proc/self/exe");
        self = self.substr(self.rfind('/') + 1);
        WriteFileText(m_module + self, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$(pwd)\" > '" + m_root + "/restarted'\n");
        chmod((m_module + self).c_str(), 0755);
        mkdir((m_module + "download").c_str(), 0700);
        WriteFileText(m_module + "download/old.zip", "old");
    }

    static std::string ReadLink(const char* path)
    {
        char buffer[4096];
        const ssize_t n = readlink(path, buffer, sizeof buffer);
        return n > 0 ? std::string(buffer, n) : std::string();
    }

    std::string Restarted()
    {
        for (int i = 0; i < 200 && ReadFileText(m_root + "/restarted").empty(); ++i)
            usleep(10000);
        return ReadFileText(m_root + "/restarted");
    }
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
    struct stat st;
    ASSERT_EQ(stat(m_work.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u) << "the work folder is private";
    EXPECT_EQ(Restarted(), "0\n" + m_work + "\n") << "started without arguments in the work folder";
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
    mkdir(m_work.c_str(), 0700);
    WriteFileText(m_work + "/leftover", "x");
    Start(false);
    ctl->HandleReport(UPDATE_ANSWER, 0, kOffer);
    EXPECT_FALSE(Exists(m_work + "/leftover"));
    EXPECT_TRUE(Exists(m_work + "/config/local.xml"));
    // The copy is started: its mark is awaited, or it would land after the test's folder went.
    EXPECT_EQ(Restarted(), "0\n" + m_work + "\n");
}

TEST_F(Relocation, LinkedWorkFolderIsNeitherEmptiedNorFilled)
{
    const std::string victim = m_root + "/victim";
    mkdir(victim.c_str(), 0700);
    WriteFileText(victim + "/keep.txt", "mine");
    ASSERT_EQ(symlink(victim.c_str(), m_work.c_str()), 0);
    Start(false);
    ctl->HandleReport(UPDATE_ANSWER, 0, kOffer);
    EXPECT_TRUE(host.ended);
    EXPECT_EQ(ReadFileText(victim + "/keep.txt"), "mine");
    EXPECT_FALSE(Exists(victim + "/config"));
    EXPECT_EQ(ReadLink(m_work.c_str()), victim);
    usleep(100000);
    EXPECT_FALSE(Exists(m_root + "/restarted")) << "nothing is started from a folder we do not control";
}

TEST_F(Relocation, WorkFolderInsideTheProgramFolderIsNotFilled)
{
    setenv("TMPDIR", (m_module + "tmp").c_str(), 1);
    mkdir((m_module + "tmp").c_str(), 0700);
    Start(false);
    ctl->HandleReport(UPDATE_ANSWER, 0, kOffer);
    EXPECT_TRUE(host.ended);
    EXPECT_FALSE(Exists(m_module + "tmp/OrvaneUpdate"));
}

TEST_F(Relocation, RunningFromTempMeansInsideTheTemporaryFolder)
{
    Start(false);
    setenv("TMPDIR", (m_root + "/tmp").c_str(), 1);
    EXPECT_TRUE(ctl->IsRunningFromTemp());
    setenv("TMPDIR", (m_root + "/tm").c_str(), 1);  // a name that only begins like the folder
    EXPECT_FALSE(ctl->IsRunningFromTemp());
}


} // namespace
