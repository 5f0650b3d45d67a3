// Whole updates with real processes: the staged updater in its window under Xvfb, the bundled service, the sample package.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "E2eHarness.h"

namespace e2e {
namespace {

constexpr auto kLong = std::chrono::seconds(60);

TEST_F(Run, DifferentialUpdateThroughTheWindow)
{
    StartService();
    Configure();
    StartUpdater();
    ASSERT_TRUE(WaitTraced("title loading"));
    EXPECT_TRUE(Traced("show"));
    ASSERT_TRUE(WaitTraced("title newver"));
    EXPECT_TRUE(Traced("script setdftype('rar','mini')"));
    EXPECT_EQ(Local("newver"), m_offer.version);
    EXPECT_EQ(Local("ckset"), "1");
    EXPECT_EQ(Requests("GET /packages/"), 0) << "nothing is fetched before the user asks";

    Click("newver_btn_update");
    ASSERT_TRUE(WaitTraced("script changeDownProcress('install','100')", 60)) << ReadText(m_trace);
    EXPECT_NE(SuiteLog().find(m_offer.version + " (differential)"), std::string::npos) << SuiteLog();
    EXPECT_NE(ReadText(m_tmp / "Configuration.ver").find("PCVersNum=" + m_offer.version), std::string::npos);
    EXPECT_FALSE(m_updater->Ended()) << "the finish button ends the run";
    ExpectFinishedPage();

    Click("progress_btn_finish");
    ASSERT_TRUE(m_updater->WaitEnd(std::chrono::seconds(10)));
    EXPECT_TRUE(Traced("exit"));
}

TEST_F(Run, SignedPackageInstallsThroughTheWindow)
{
    ASSERT_NO_FATAL_FAILURE(InstallSignedOfferThroughTheWindow());
    EXPECT_EQ(Requests("GET /packages/package.zip.minisig"), 1);
    EXPECT_NE(SuiteLog().find(m_offer.version + " (differential)"), std::string::npos) << SuiteLog();
    Click("progress_btn_finish");
    ASSERT_TRUE(m_updater->WaitEnd(std::chrono::seconds(10)));
}

// The rollback floor outlives a cleanup of the temporary folder: a signed release installs;
// then the work folder and the suite's version file are gone (a disk cleanup) and the next
// run starts from the shipped files again (softversion 0.0.0.000), as after a launcher run.
// An older signed release offered now is refused before anything of it is downloaded.
TEST_F(Run, SignedPackageFloorSurvivesACleanup)
{
    m_offer.version = "Orvane_Zuvo_1.0.0.005";
    ASSERT_NO_FATAL_FAILURE(InstallSignedOfferThroughTheWindow());
    Click("progress_btn_finish");
    ASSERT_TRUE(m_updater->WaitEnd(std::chrono::seconds(10)));
    EXPECT_EQ(ReadText(StateFolder() / "Orvane/record"), "installed=Orvane_Zuvo_1.0.0.005\n");

    // The cleanup, and an older signed release on offer.
    m_updater.reset();
    for (const auto& entry : fs::directory_iterator(m_tmp))
        fs::remove_all(entry.path());
    UseProgramFolder(m_tmp / "OrvaneUpdate");
    m_offer.version = "Orvane_Zuvo_1.0.0.003";
    StartService();
    ASSERT_TRUE(SignPackage());
    Configure();
    m_trace = m_root / "trace-after-cleanup.log";
    StartUpdater();
    ASSERT_TRUE(WaitTraced("title newver")) << "the service offers the older release to a client that reports none: "
                                            << ReadText(m_trace);
    Click("newver_btn_update");
    ASSERT_TRUE(WaitTraced("title info", 60)) << ReadText(m_trace);
    EXPECT_TRUE(WaitTraced("script showInfo('error','verify')", 5)) << ReadText(m_trace);
    EXPECT_EQ(Requests("GET /packages/package.zip.minisig"), 1) << "its signature was checked";
    EXPECT_EQ(Requests("GET /packages/package.zip"), 1) << "nothing of the package itself was fetched";
    EXPECT_EQ(SuiteLog(), "") << "nothing was installed";
    Click("btn_info_close");
    EXPECT_TRUE(m_updater->WaitEnd(std::chrono::seconds(10)));
}

TEST_F(Run, FullInstallerEndsTheUpdaterAtOnce)
{
    m_offer.kind = "exe";
    StartService();
    Configure();
    StartUpdater();
    ASSERT_TRUE(WaitTraced("title newver"));
    EXPECT_TRUE(Traced("script setdftype('exe','mini')"));
    Click("newver_btn_update");
    ASSERT_TRUE(m_updater->WaitEnd(kLong)) << ReadText(m_trace);
    EXPECT_FALSE(Traced("script changeDownProcress('install','100')"));
    // The installer runs on after the updater has gone.
    for (int i = 0; i < 200 && SuiteLog().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_NE(SuiteLog().find(m_offer.version + " (full)"), std::string::npos) << SuiteLog();
}

// ---- the user's preference, in background mode (no argument, MOT "1": check after 2 s) ----

TEST_F(Run, PreferenceAutomaticUpdatesHiddenAndEnds)
{
    StartService();
    Configure("1");
    AddLocal("<autoset>0</autoset>");
    StartUpdater(false);
    ASSERT_TRUE(m_updater->WaitEnd(kLong)) << ReadText(m_trace);
    EXPECT_TRUE(Traced("hide"));
    EXPECT_FALSE(Traced("show"));
    EXPECT_NE(SuiteLog().find("(differential)"), std::string::npos) << ReadText(m_trace);
}

TEST_F(Run, PreferenceDownloadOnlyOffersTheFinishedPackageOnce)
{
    StartService();
    Configure("1");
    AddLocal("<autoset>1</autoset>");
    StartUpdater(false);
    ASSERT_TRUE(WaitTraced("title newver", 60, 2)) << ReadText(m_trace);
    ASSERT_TRUE(WaitTraced("show"));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(Requests("GET /packages/"), 1);
    EXPECT_TRUE(SuiteLog().empty()) << "installing waits for the user";

    Click("newver_btn_update");
    ASSERT_TRUE(m_updater->WaitEnd(kLong)) << ReadText(m_trace);
    EXPECT_NE(SuiteLog().find("(differential)"), std::string::npos);
    EXPECT_EQ(Requests("GET /packages/"), 1) << "the finished package is not fetched again";
}

TEST_F(Run, PreferenceNotifyShowsTheOfferAndWaits)
{
    StartService();
    Configure("1");
    AddLocal("<autoset>2</autoset>");
    StartUpdater(false);
    ASSERT_TRUE(WaitTraced("title newver", 60));
    ASSERT_TRUE(WaitTraced("show"));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(Requests("GET /packages/"), 0);
    EXPECT_FALSE(m_updater->Ended());
}

TEST_F(Run, PreferenceNotifyFullPackageKindReachesTheOfferPage)
{
    m_offer.kind = "exe";
    StartService();
    Configure("1");
    AddLocal("<autoset>2</autoset>");
    StartUpdater(false);
    ASSERT_TRUE(WaitTraced("title newver", 60)) << ReadText(m_trace);
    // No page existed at the answer; the offer page's document takes the kind.
    EXPECT_TRUE(WaitTraced("script setdftype('exe','')", 5)) << ReadText(m_trace);
}

TEST_F(Run, PreferenceManualMakesNoCheck)
{
    StartService();
    Configure("1");
    AddLocal("<autoset>3</autoset>");
    StartUpdater(false);
    ASSERT_TRUE(WaitTraced("timer 1"));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(Requests("POST"), 0);
    EXPECT_FALSE(Traced("show"));
}

// ---- a skipped version ----

struct SkipCase {
    const char* name;
    const char* storedVersion;  // newver with ckset "0"
    const char* kitty;
    bool offered;
};
void PrintTo(const SkipCase& c, std::ostream* os) { *os << c.name; }

class Skip : public Run, public ::testing::WithParamInterface<SkipCase> {};

TEST_P(Skip, Decides)
{
    m_offer.kitty = GetParam().kitty;
    StartService();
    Configure();
    std::string local = ReadText(m_program / "config/local.xml");
    local.replace(local.find("<ckset>1</ckset>"), 16, "<ckset>0</ckset>");
    WriteText(m_program / "config/local.xml", local);
    AddLocal(std::string("<newver>") + GetParam().storedVersion + "</newver>");
    StartUpdater();
    ASSERT_TRUE(WaitTraced("timer 1"));
    for (int i = 0; i < 100 && Requests("POST") == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (GetParam().offered) {
        EXPECT_TRUE(WaitTraced("title newver"));
        EXPECT_EQ(Local("ckset"), "1");
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        EXPECT_EQ(CountTraced("title newver"), 0);
        EXPECT_TRUE(Traced("title loading")) << "the window stays as it was";
        EXPECT_EQ(Local("ckset"), "0");
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Skip,
                         ::testing::Values(SkipCase{"SameVersionStaysSkipped", "Orvane_Zuvo_1.0.0.001", "", false},
                                           SkipCase{"KittyOffersAnyway", "Orvane_Zuvo_1.0.0.001", "yes", true},
                                           SkipCase{"NewerVersionIsOffered", "Orvane_Zuvo_0.9.0.000", "", true}),
                         [](const auto& info) { return info.param.name; });

// ---- failures end on the error page with their reason ----

enum class Fault { InstallerFails, ServiceDown, PackageMissing, DigestMismatch, NameClimbsOut, Unsigned, SignedThenChanged };

struct FailureCase {
    const char* name;
    Fault fault;
    const char* reason;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class Failure : public Run, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(Failure, ShowsTheReason)
{
    const Fault fault = GetParam().fault;
    if (fault == Fault::InstallerFails)
        m_offer.installerExit = 3;
    if (fault == Fault::NameClimbsOut) {
        // The package name climbs out of the download folder into the temporary folder.
        WriteText(m_root / "answer.xml", "<?xml version=\"1.0\"?><UpdateInfo><UpdateFile Filename=\"../../escaped.zip\" "
                                         "Size=\"3\" Version=\"" + m_offer.version + "\" URL=\"{BASE}/packages\"/></UpdateInfo>");
        m_serviceSwitches = "--check-answer '" + (m_root / "answer.xml").string() + "'";
    }
    StartService();
    if (fault == Fault::Unsigned || fault == Fault::SignedThenChanged)
        TrustDemoKey();
    if (fault == Fault::SignedThenChanged) {
        ASSERT_TRUE(SignPackage());
    }
    Configure();
    const fs::path package = m_packages / "package.zip";
    if (fault == Fault::ServiceDown)
        m_service.reset();  // nothing listens on its port any more
    if (fault == Fault::PackageMissing)
        fs::remove(package);
    if (fault == Fault::DigestMismatch || fault == Fault::SignedThenChanged)
        WriteText(package, ReadText(package) + "changed after the digest was announced");
    StartUpdater();
    if (fault != Fault::ServiceDown) {
        ASSERT_TRUE(WaitTraced("title newver"));
        Click("newver_btn_update");
    }
    ASSERT_TRUE(WaitTraced("title info", 60)) << ReadText(m_trace);
    EXPECT_TRUE(WaitTraced(std::string("script showInfo('error','") + GetParam().reason + "')", 5));
    if (fault == Fault::DigestMismatch || fault == Fault::Unsigned || fault == Fault::SignedThenChanged) {
        EXPECT_FALSE(fs::exists(m_program / "download/package.zip"));
        EXPECT_FALSE(fs::exists(m_program / "download/install")) << "nothing was unpacked";
        EXPECT_TRUE(SuiteLog().empty());
    }
    if (fault == Fault::NameClimbsOut) {
        EXPECT_FALSE(fs::exists(m_tmp / "escaped.zip"));
        EXPECT_FALSE(fs::exists(m_program / "escaped.zip"));
        EXPECT_EQ(Requests("GET /packages"), 0);
    }
    Click("btn_info_close");
    EXPECT_TRUE(m_updater->WaitEnd(std::chrono::seconds(10)));
}

INSTANTIATE_TEST_SUITE_P(Table, Failure,
                         ::testing::Values(FailureCase{"InstallerExitsNonZero", Fault::InstallerFails, "install"},
                                           FailureCase{"ServiceDown", Fault::ServiceDown, "post"},
                                           FailureCase{"PackageMissing", Fault::PackageMissing, "download"},
                                           FailureCase{"DigestMismatch", Fault::DigestMismatch, "download"},
                                           FailureCase{"PackageNameClimbsOut", Fault::NameClimbsOut, "download"},
                                           FailureCase{"UnsignedPackageIsRefused", Fault::Unsigned, "verify"},
                                           FailureCase{"PackageChangedAfterSigning", Fault::SignedThenChanged, "verify"}),
                         [](const auto& info) { return info.param.name; });

// ---- a check without an offer: what the window shows, and a hidden run that ends ----

enum class Answer { UpToDate, Unreadable };

struct NoOfferCase {
    const char* name;
    Answer answer;
    bool mini;           // false: background mode with MOT "1", never shown
    const char* reason;  // the error page's reason; nullptr: the run ends without a page
};
void PrintTo(const NoOfferCase& c, std::ostream* os) { *os << c.name; }

class NothingOffered : public Run, public ::testing::WithParamInterface<NoOfferCase> {};

TEST_P(NothingOffered, ShowsItOrEnds)
{
    const NoOfferCase& c = GetParam();
    if (c.answer == Answer::UpToDate)
        m_offer.version = "Orvane_Zuvo_0.0.0.000";  // what the shipped local.xml reports as installed
    else
        m_serviceSwitches = "--check-broken-xml";
    StartService();
    Configure(c.mini ? "0" : "1");
    StartUpdater(c.mini);
    if (!c.reason) {
        ASSERT_TRUE(m_updater->WaitEnd(kLong)) << ReadText(m_trace);
        EXPECT_GE(Requests("POST"), 1);
        EXPECT_FALSE(Traced("show"));
        EXPECT_FALSE(Traced("navigate home.html#/info")) << ReadText(m_trace);
        return;
    }
    ASSERT_TRUE(WaitTraced("title info", 60)) << ReadText(m_trace);
    EXPECT_TRUE(WaitTraced(std::string("script showInfo('error','") + c.reason + "')", 5)) << ReadText(m_trace);
    EXPECT_FALSE(m_updater->Ended());
    Click("btn_info_close");
    EXPECT_TRUE(m_updater->WaitEnd(std::chrono::seconds(10)));
}

INSTANTIATE_TEST_SUITE_P(Table, NothingOffered,
                         ::testing::Values(NoOfferCase{"UpToDateIsNoFailure", Answer::UpToDate, true, "uptodate"},
                                           NoOfferCase{"UnreadableAnswerIsAFailure", Answer::Unreadable, true, "post"},
                                           NoOfferCase{"HiddenUpToDateEnds", Answer::UpToDate, false, nullptr},
                                           NoOfferCase{"HiddenFailureEnds", Answer::Unreadable, false, nullptr}),
                         [](const auto& info) { return info.param.name; });

// The service answers "nothing new" while the publisher's signed statement names a newer
// release: the window shows that it cannot confirm being current instead of "up to date".
TEST_F(Run, NothingOfferedWhileTheStatementNamesANewerReleaseIsStale)
{
    m_offer.version = "Orvane_Zuvo_0.0.0.000";  // what the shipped local.xml reports as installed
    StartService();
    TrustDemoKey();
    const fs::path statement = m_packages / "latest.statement";
    WriteText(statement, "branch:Orvane Zuvo\nlatest:Orvane_Zuvo_1.0.0.002\nexpires:1970-01-01T00:00:00Z\n");
    const std::string tools = fs::path(ORVANE_PUBLISH_SCRIPT).parent_path().string();
    ASSERT_TRUE(Shell("'" + tools + "/renew-statement.sh' '" + statement.string() + "' '" + ORVANE_DEMO_KEY_DIR +
                      "/minisign.key' </dev/null >/dev/null 2>&1"));
    m_serverSettings += "<statement>http://127.0.0.1:" + std::to_string(m_port) + "/packages/latest.statement</statement>";
    Configure();
    StartUpdater();
    ASSERT_TRUE(WaitTraced("title info", 60)) << ReadText(m_trace);
    EXPECT_TRUE(WaitTraced("script showInfo('error','stale')", 5)) << ReadText(m_trace);
    EXPECT_EQ(Requests("GET /packages/latest.statement"), 2) << "the statement and its signature";
    bool noted = false;
    for (const std::string& event : TraceEvents())
        noted |= event.rfind("note freeze detected", 0) == 0;
    EXPECT_TRUE(noted) << ReadText(m_trace);
    Click("btn_info_close");
    EXPECT_TRUE(m_updater->WaitEnd(std::chrono::seconds(10)));
}

// ---- hostile packages: only the downloaded package is unpacked, its own installer is started
// ---- directly (even without an execute bit), and a package that does not unpack installs nothing ----

enum class PackageFault { StalePackageBeside, NoExecuteBits, DamagedEntry };

struct PackageCase {
    const char* name;
    PackageFault fault;
    const char* reason;  // "": installs
};
void PrintTo(const PackageCase& c, std::ostream* os) { *os << c.name; }

class HostilePackage : public Run, public ::testing::WithParamInterface<PackageCase> {
protected:
    // Rewrites the package with Python's zipfile, every entry stored (so its bytes can be
    // found). withoutModes: MS-DOS attributes only, as packed where files carry no
    // permission bits.
    void Repack(const fs::path& package, bool withoutModes)
    {
        const fs::path script = m_root / "repack.py";
        WriteText(script, "import sys, zipfile\n"
                          "src = zipfile.ZipFile(sys.argv[1])\n"
                          "items = [(i, src.read(i)) for i in src.infolist()]\n"
                          "src.close()\n"
                          "out = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_STORED)\n"
                          "for old, data in items:\n"
                          "    i = zipfile.ZipInfo(old.filename, old.date_time)\n"
                          "    i.create_system, i.external_attr = old.create_system, old.external_attr\n"
                          "    if sys.argv[2] == '1':\n"
                          "        i.create_system, i.external_attr = 0, (0x10 if old.is_dir() else 0x20)\n"
                          "    out.writestr(i, data)\n"
                          "out.close()\n");
        ASSERT_TRUE(Shell("python3 '" + script.string() + "' '" + package.string() + "' " + (withoutModes ? "1" : "0")));
    }
};

TEST_P(HostilePackage, InstallsOnlyTheDownloadedPackage)
{
    const PackageFault fault = GetParam().fault;
    StartService([&](const fs::path& package) {
        if (fault == PackageFault::NoExecuteBits) {
            Repack(package, true);
        }
        if (fault == PackageFault::DamagedEntry) {
            Repack(package, false);
            // One byte of the suite's readme changes after the package was made.
            std::string bytes = ReadText(package);
            const size_t at = bytes.find("Sample suite installed");
            ASSERT_NE(at, std::string::npos);
            bytes[at] = 's';
            WriteText(package, bytes);
        }
    });
    Configure();
    const std::string staleVersion = "Orvane_Zuvo_0.5.0.000";
    if (fault == PackageFault::StalePackageBeside) {
        // Older packages already lie in the download folder, under names that come first in
        // name order and, with so many, almost surely in the order the file system lists them.
        const fs::path stale = m_program / "download/0-old.zip";
        ASSERT_TRUE(Shell(std::string("'") + ORVANE_PACKAGE_SCRIPT + "' '" + ORVANE_SAMPLE_INSTALLER + "' '" +
                          stale.string() + "' '" + staleVersion + "' 0 >/dev/null"));
        for (int i = 0; i < 40; ++i)
            fs::create_hard_link(stale, m_program / "download" / ("old-" + std::to_string(i) + ".zip"));
    }
    StartUpdater();
    ASSERT_TRUE(WaitTraced("title newver"));
    Click("newver_btn_update");

    if (std::string(GetParam().reason).empty()) {
        ASSERT_TRUE(WaitTraced("script changeDownProcress('install','100')", 60)) << ReadText(m_trace);
        EXPECT_NE(SuiteLog().find(m_offer.version + " (differential)"), std::string::npos) << SuiteLog();
        EXPECT_EQ(SuiteLog().find(staleVersion), std::string::npos) << SuiteLog();
        EXPECT_NE(ReadText(m_tmp / "Configuration.ver").find("PCVersNum=" + m_offer.version), std::string::npos);
        Click("progress_btn_finish");
    } else {
        ASSERT_TRUE(WaitTraced("title info", 60)) << ReadText(m_trace);
        EXPECT_TRUE(WaitTraced(std::string("script showInfo('error','") + GetParam().reason + "')", 5));
        EXPECT_TRUE(SuiteLog().empty()) << SuiteLog();
        EXPECT_FALSE(fs::exists(m_program / "download/install")) << "what was unpacked is removed";
        Click("btn_info_close");
    }
    EXPECT_TRUE(m_updater->WaitEnd(std::chrono::seconds(10)));
}

INSTANTIATE_TEST_SUITE_P(Table, HostilePackage,
                         ::testing::Values(PackageCase{"StalePackageBesideTheDownload", PackageFault::StalePackageBeside, ""},
                                           PackageCase{"InstallerWithoutExecuteBit", PackageFault::NoExecuteBits, ""},
                                           PackageCase{"DamagedEntry", PackageFault::DamagedEntry, "install"}),
                         [](const auto& info) { return info.param.name; });

// ---- running from outside the temporary folder (MOT "0") ----
// Started with an argument so the check comes after 2 s; relocation does not depend on the mode.

TEST_F(Run, OfferFromElsewhereMovesIntoTheWorkFolder)
{
    StartService();
    UseProgramFolder(m_root / "installed/OrvaneUpdater");
    Configure();
    StartUpdater();
    ASSERT_TRUE(m_updater->WaitEnd(kLong)) << ReadText(m_trace);
    EXPECT_FALSE(Traced("title newver"));
    const fs::path work = m_tmp / "OrvaneUpdate";
    EXPECT_TRUE(fs::exists(work / "OrvaneUpdater"));
    EXPECT_TRUE(fs::exists(work / "installer/home.html"));
    // The copy runs, started without arguments: background mode, waiting for its own check.
    bool running = false;
    for (int i = 0; i < 100 && !running; ++i) {
        for (const auto& entry : fs::directory_iterator("/proc")) {
            std::error_code error;
            if (fs::read_symlink(entry.path() / "exe", error) == work / "OrvaneUpdater") {
                running = ReadText(entry.path() / "cmdline") == (work / "OrvaneUpdater").string() + '\0';
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(running);
    // The copy holds the work folder's lock it was handed, so no launcher clears the folder under it.
    const int lockFile = open((work / "OrvaneUpdate.lock").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lockFile, 0);
    EXPECT_NE(flock(lockFile, LOCK_EX | LOCK_NB), 0) << "the work folder's lock is free while the copy runs";
    close(lockFile);
}

TEST_F(Run, NoOfferFromElsewhereCopiesNothing)
{
    m_offer.version = "Orvane_Zuvo_0.0.0.000";  // what the shipped local.xml reports as installed
    StartService();
    UseProgramFolder(m_root / "installed/OrvaneUpdater");
    Configure();
    StartUpdater();
    ASSERT_TRUE(WaitTraced("title info", 60));
    EXPECT_FALSE(fs::exists(m_tmp / "OrvaneUpdate"));
    EXPECT_FALSE(m_updater->Ended());
}

} // namespace
} // namespace e2e
