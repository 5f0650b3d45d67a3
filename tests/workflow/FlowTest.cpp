// Whole update runs through the controller with the real transport against the bundled service.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <thread>

#include "FlowFixture.h"
#include "Folder.h"
#include "WorkFolder.h"

namespace {

TEST_F(Flow, DifferentialUpdateIsWaitedForAndTheUserFinishes)
{
    MakePackage(0);
    StartService("rar");
    Start(true);
    CheckNow();
    EXPECT_TRUE(host.Ran("setdftype('rar','mini')"));
    EXPECT_EQ(Local("newver"), kVersion);
    EXPECT_EQ(Local("ckset"), "1");

    ctl->OnTitleChange("newver");
    EXPECT_EQ(host.shown, 1);
    ctl->OnPageClick("newver_btn_update");
    EXPECT_EQ(host.navigations.back(), "home.html#/download");
    ctl->OnTitleChange("download");
    ASSERT_TRUE(WaitFor([&] { return host.Ran("changeDownProcress('install','100')") || host.Navigated("home.html#/info"); }))
        << "last text: " << ctl->m_strLastText;
    EXPECT_FALSE(host.Navigated("home.html#/info")) << ctl->m_strLastText;
    EXPECT_TRUE(host.Ran("changeDownProcress('download','100')"));
    EXPECT_TRUE(host.Ran("changeDownProcress('unpress','100')"));
    EXPECT_TRUE(host.timers.empty());
    // Started with "-diffupdate" in its own folder, and waited for.
    EXPECT_EQ(MarkerLines(), StartedIn("-diffupdate", 1, "download/install"));
    EXPECT_TRUE(Exists(m_module + "download/install/readme.txt"));
    EXPECT_FALSE(host.ended);
    ctl->OnPageClick("progress_btn_finish");
    EXPECT_TRUE(host.ended);
}

TEST_F(Flow, FullInstallerStartsWithoutArgumentsAndTheProgramEnds)
{
    MakePackage(0);
    StartService("exe");
    Start(true);
    CheckNow();
    EXPECT_TRUE(host.Ran("setdftype('exe','mini')"));
    ctl->OnTitleChange("download");
    ASSERT_TRUE(WaitFor([&] { return host.ended || host.Navigated("home.html#/info"); }));
    EXPECT_TRUE(host.ended) << ctl->m_strLastText;
    EXPECT_FALSE(host.Ran("changeDownProcress('install','100')"));
    // Not waited for: the marker comes when the script has run.
    for (int i = 0; i < 200 && MarkerLines().size() < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(MarkerLines(), StartedIn("", 0, "download/install"));
}

TEST_F(Flow, AutomaticUpdateRunsHiddenAndEnds)
{
    MakePackage(0);
    StartService("rar", "1");
    WriteLocal("<autoset>0</autoset>");
    Start(false);
    CheckNow();
    EXPECT_EQ(host.hidden, 1);
    EXPECT_TRUE(host.Ran("setdftype('rar','')"));
    ctl->OnTitleChange("newver");
    EXPECT_EQ(host.navigations.back(), "home.html#/download");
    ctl->OnTitleChange("download");
    ASSERT_TRUE(WaitFor([&] { return host.ended || host.Navigated("home.html#/info"); }));
    EXPECT_TRUE(host.ended) << ctl->m_strLastText;
    EXPECT_EQ(host.shown, 0);
    EXPECT_EQ(MarkerLines().size(), 3u);
}

TEST_F(Flow, DownloadOnlyWaitsForTheUserAndNeverFetchesTwice)
{
    MakePackage(0);
    StartService("rar");
    WriteLocal("<autoset>1</autoset>");
    Start(true);
    CheckNow();
    ctl->OnTitleChange("newver");
    ctl->OnTitleChange("download");
    ASSERT_TRUE(WaitFor([&] { return Count("home.html#/newver") == 2 || host.Navigated("home.html#/info"); }));
    // Shown by the first page in mini mode, and again for the finished download.
    EXPECT_EQ(host.shown, 2);
    EXPECT_TRUE(host.timers.empty()) << "nothing is unpacked yet";
    EXPECT_FALSE(Exists(m_marker));

    // A second transfer would now fail: the service has nothing left to give.
    ASSERT_TRUE(std::filesystem::remove(m_packages + "/pkg.zip"));
    const size_t routes = host.navigations.size();
    ctl->OnTitleChange("newver");
    EXPECT_EQ(host.navigations.size(), routes) << "the offer page stays up";
    EXPECT_EQ(host.shown, 3);

    ctl->OnPageClick("newver_btn_update");
    ctl->OnTitleChange("download");
    ASSERT_TRUE(WaitFor([&] { return host.ended || host.Navigated("home.html#/info"); }));
    EXPECT_TRUE(host.ended) << ctl->m_strLastText;
    EXPECT_EQ(MarkerLines().size(), 3u);
}

// However the page reports its route again (a reload, a second title), the package is
// fetched, unpacked and installed once.
TEST_F(Flow, SecondDownloadTitleStartsNothing)
{
    MakePackage(0);
    StartService("rar");
    Start(true);
    CheckNow();
    ctl->OnTitleChange("download");
    ctl->OnTitleChange("download");
    ASSERT_TRUE(WaitFor([&] { return host.Ran("changeDownProcress('install','100')") || host.Navigated("home.html#/info"); }))
        << "last text: " << ctl->m_strLastText;
    ctl->OnTitleChange("download");
    host.PumpUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(std::count(host.scripts.begin(), host.scripts.end(), "changeDownProcress('unpress','100')"), 1);
    EXPECT_EQ(std::count(host.scripts.begin(), host.scripts.end(), "changeDownProcress('install','100')"), 1);
    EXPECT_EQ(MarkerLines(), StartedIn("-diffupdate", 1, "download/install"));
}

// A service that trickles the package after refusing to resume it cannot hold a hidden run
// (and the work folder's lock) for longer than the download's attempts take.
TEST_F(Flow, TricklingServiceEndsAHiddenRunAndReleasesTheLock)
{
    MakePackage(0);
    StartService("rar", "0", "--no-range --rate 2");
    std::string config = ReadFileText(m_module + "config/config.xml");
    const std::string limits = "RETRY_CONNECT_TIMES=\"1\" CONNECT_TIMEOUT=\"10\"";
    config.replace(config.find(limits), limits.size(), "RETRY_CONNECT_TIMES=\"4\" CONNECT_TIMEOUT=\"5\"");
    WriteFileText(m_module + "config/config.xml", config);
    // What an earlier, cut download left.
    std::filesystem::create_directory(m_module + "download");
    WriteFileText(m_module + "download/pkg.zip", ReadFileText(m_packages + "/pkg.zip").substr(0, 100));
    WriteLocal("<autoset>0</autoset>");
    // The lock the launcher hands over.
    FolderHandle module;
    ASSERT_TRUE(module.Open(m_module));
    FolderLock launcherLock;
    ASSERT_EQ(launcherLock.TryTake(module, kWorkLockName), FolderLock::Result::Taken);
    launcherLock.Release();

    Start(false);
    FolderLock probe;
    EXPECT_EQ(probe.TryTake(module, kWorkLockName), FolderLock::Result::HeldElsewhere) << "the run holds the lock";
    CheckNow();
    ctl->OnTitleChange("newver");
    ctl->OnTitleChange("download");
    ASSERT_TRUE(host.PumpUntil([&] { return host.ended; }, std::chrono::seconds(60))) << ctl->m_strLastText;
    EXPECT_EQ(ctl->m_strLastText, "download");
    EXPECT_EQ(host.shown, 0);
    ctl.reset();
    EXPECT_EQ(probe.TryTake(module, kWorkLockName), FolderLock::Result::Taken) << "the ended run released the lock";
}

// ---- failures: each ends on the error page with its reason ----

enum class Fault { ServiceDown, PackageMissing, NoDisk, DigestMismatch, InstallerFails, InstallerMissing, FullInstallerMissing };

struct FailureCase {
    const char* name;
    Fault fault;
    const char* reason;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class Failures : public Flow, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(Failures, ShowTheErrorPage)
{
    const Fault fault = GetParam().fault;
    MakePackage(fault == Fault::InstallerFails ? 3 : 0,
                fault != Fault::InstallerMissing && fault != Fault::FullInstallerMissing);
    // The disk guard looks at the free space while data arrives: a paced transfer gives it
    // the chance on loopback.
    StartService(fault == Fault::FullInstallerMissing ? "exe" : "rar", "0", fault == Fault::NoDisk ? "--rate 2000" : "");
    const std::string package = m_packages + "/pkg.zip";
    if (fault == Fault::PackageMissing)
        std::filesystem::remove(package);
    if (fault == Fault::DigestMismatch)
        WriteFileText(package, ReadFileText(package) + "tampered");  // the service announced the old digest
    if (fault == Fault::ServiceDown)
        m_service.reset();

    Start(true);
    if (fault == Fault::NoDisk)
        ctl->m_pTransport->SetFreeSpaceProbe([](const std::wstring&) { return std::uint64_t{0}; });
    CheckNow();
    if (fault != Fault::ServiceDown) {
        ASSERT_TRUE(host.Navigated("home.html#/newver"));
        ctl->OnTitleChange("download");
        ASSERT_TRUE(WaitFor([&] { return host.Navigated("home.html#/info") || host.ended; }));
    }
    EXPECT_EQ(host.navigations.back(), "home.html#/info");
    EXPECT_EQ(ctl->m_strLastText, GetParam().reason);
    EXPECT_FALSE(host.ended);
    EXPECT_TRUE(host.timers.empty()) << "no estimated progress runs on over the error page";
    host.scripts.clear();
    ctl->OnTitleChange("info");
    EXPECT_EQ(host.scripts, std::vector<std::string>{std::string("showInfo('error','") + GetParam().reason + "')"});

    if (fault == Fault::DigestMismatch) {
        EXPECT_FALSE(Exists(m_module + "download/pkg.zip")) << "the damaged download is deleted";
        EXPECT_FALSE(Exists(m_module + "download/install")) << "nothing was unpacked";
    }
    if (fault == Fault::NoDisk) {
        EXPECT_FALSE(Exists(m_module + "download")) << "the partial download is removed";
    }
    if (fault == Fault::InstallerFails) {
        EXPECT_EQ(MarkerLines().size(), 3u);
        EXPECT_FALSE(Exists(m_module + "download/install")) << "what the package brought goes with the failure";
        EXPECT_TRUE(Exists(m_module + "download/pkg.zip"));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Failures,
                         ::testing::Values(FailureCase{"ServiceDown", Fault::ServiceDown, "post"},
                                           FailureCase{"PackageMissing", Fault::PackageMissing, "download"},
                                           FailureCase{"NoDisk", Fault::NoDisk, "nodisk"},
                                           FailureCase{"DigestMismatch", Fault::DigestMismatch, "download"},
                                           FailureCase{"InstallerFails", Fault::InstallerFails, "install"},
                                           FailureCase{"InstallerMissing", Fault::InstallerMissing, "install"},
                                           FailureCase{"FullInstallerMissing", Fault::FullInstallerMissing, "install"}),
                         [](const auto& info) { return info.param.name; });

TEST_F(Flow, StaleDownloadIsDiscardedAndAMatchingOneKept)
{
    MakePackage(0);
    StartService("rar");
    Start(true);
    CheckNow();
    const std::string stale = m_module + "download/old.part";
    for (const char* stored : {"", "0123", "same"}) {
        std::filesystem::create_directory(m_module + "download");
        WriteFileText(stale, "x");
        // Preference "1": a finished download goes back to the offer, nothing is unpacked.
        WriteLocal(std::string("<autoset>1</autoset><md5>") + stored + "</md5>");
        ctl->m_pLocal->Load(LocalPath());
        std::string offered = ctl->m_strLastText;
        if (std::string(stored) == "same") {
            // Store exactly the digest the service announced.
            const size_t at = offered.find("MD5=\"") + 5;
            WriteLocal("<autoset>1</autoset><md5>" + offered.substr(at, offered.find('"', at) - at) + "</md5>");
            ctl->m_pLocal->Load(LocalPath());
        }
        ctl->StartPackageDownload();
        EXPECT_EQ(Exists(stale), std::string(stored) != "0123") << "stored md5 '" << stored << "'";
        ASSERT_TRUE(WaitFor([&] { return host.Ran("changeDownProcress('download','100')"); }));
        host.scripts.clear();
        ctl->m_strLastText = offered;
        ctl->m_bPackageReady = false;
        ctl->m_bDownloadStarted = false;
    }
}

TEST_F(Flow, WorkerThatOutlivesTheControllerReportsNothing)
{
    Start(true);
    const std::string source = m_root + "/pkgsrc";
    PutStandInInstaller(source);
    SetEnvironment("ORVANE_TEST_INSTALLER_SLEEP_MS", "500");
    std::filesystem::create_directory(m_module + "download");
    Zip(source, m_module + "download/pkg.zip");
    ctl->m_answer["FileName"] = "pkg.zip";
    ctl->StartUnpack();
    // Unpacked; the installer is now waited for on a worker thread.
    ASSERT_TRUE(WaitFor([&] { return host.Running(TIMER_INSTALL) != 0 || host.Navigated("home.html#/info"); }));
    ASSERT_FALSE(host.Navigated("home.html#/info")) << ctl->m_strLastText;
    ctl.reset();  // the window ends meanwhile
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(host.Pump(), 0) << "the installer's end is not reported to an ended run";
}

} // namespace
