// Whole update runs through the controller with the real transport against the bundled service, and the move into the work folder.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "ConfigFile.h"
#include "HttpClient.h"
#include "WorkflowFixture.h"

namespace {

const char kVersion[] = "Orvane_Zuvo_1.0.0.001";

class Flow : public WorkflowFixture {
protected:
    std::string m_packages;  // the service's package root
    std::string m_marker;    // the installer writes its arguments and folder here
    std::unique_ptr<ServiceProcess> m_service;
    std::string m_downloadSetting = "./download";  // downloadPath of config.xml

    void SetUp() override
    {
        WorkflowFixture::SetUp();
        m_packages = m_root + "/packages";
        m_marker = m_root + "/installer-ran";
        mkdir(m_packages.c_str(), 0700);
    }

    void TearDown() override
    {
        ctl.reset();
        m_service.reset();
        WorkflowFixture::TearDown();
    }

    // A package made with the zip tool: install/install.exe, a script that records how it
    // was started and exits with exitCode.
    void MakePackage(int exitCode, bool withInstaller = true)
    {
        const std::string source = m_root + "/pkgsrc";
        mkdir(source.c_str(), 0700);
        mkdir((source + "/install").c_str(), 0700);
        WriteFileText(source + "/install/readme.txt", "sample suite\n");
        if (withInstaller) {
            WriteFileText(source + "/install/install.exe",
                          "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$*\" \"$(pwd)\" > '" + m_marker + "'\nexit " +
                              std::to_string(exitCode) + "\n");
            chmod((source + "/install/install.exe").c_str(), 0755);
        }
        ASSERT_EQ(std::system(("cd '" + source + "' && zip -qr '" + m_packages + "/pkg.zip' install").c_str()), 0);
    }

    void StartService(const char* kind, const char* mot = "0", const std::string& switches = "")
    {
        WriteFileText(m_root + "/catalogue.txt", std::string("version = ") + kVersion +
                                                     "\nfile = pkg.zip\nkind = " + kind + "\n");
        m_service = std::make_unique<ServiceProcess>(m_root + "/catalogue.txt", m_packages, switches);
        ASSERT_GT(m_service->Port(), 0);
        WriteConfig(m_service->Url(), mot, "", "", m_downloadSetting);
    }

    bool WaitFor(const std::function<bool()>& done) { return host.PumpUntil(done); }

    // Timer 1 fires and the answer is handled.
    void CheckNow()
    {
        ctl->OnTimer(TIMER_CHECK);
        ASSERT_TRUE(WaitFor([&] { return host.Navigated("home.html#/newver") || host.Navigated("home.html#/info"); }));
    }

    std::vector<std::string> MarkerLines() const
    {
        std::vector<std::string> lines;
        std::stringstream text(ReadFileText(m_marker));
        std::string line;
        while (std::getline(text, line))
            lines.push_back(line);
        return lines;
    }

    int Count(const std::string& route) const
    {
        int n = 0;
        for (const auto& r : host.navigations)
            n += r == route;
        return n;
    }
};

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
    EXPECT_EQ(MarkerLines(), (std::vector<std::string>{"1", "-diffupdate", m_module + "download/install"}));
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
        usleep(10000);
    EXPECT_EQ(MarkerLines(), (std::vector<std::string>{"0", "", m_module + "download/install"}));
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
    ASSERT_EQ(unlink((m_packages + "/pkg.zip").c_str()), 0);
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
        unlink(package.c_str());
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
        mkdir((m_module + "download").c_str(), 0700);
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
    }
}

TEST_F(Flow, WorkerThatOutlivesTheControllerReportsNothing)
{
    Start(true);
    const std::string source = m_root + "/pkgsrc";
    ASSERT_EQ(std::system(("mkdir -p '" + source + "/install'").c_str()), 0);
    WriteFileText(source + "/install/install.exe", "#!/bin/sh\nsleep 0.5\nexit 0\n");
    chmod((source + "/install/install.exe").c_str(), 0755);
    mkdir((m_module + "download").c_str(), 0700);
    ASSERT_EQ(std::system(("cd '" + source + "' && zip -qr '" + m_module + "download/pkg.zip' install").c_str()), 0);
    ctl->m_answer["FileName"] = "pkg.zip";
    ctl->StartUnpack();
    // Unpacked; the installer is now waited for on a worker thread.
    ASSERT_TRUE(WaitFor([&] { return host.Running(TIMER_INSTALL) != 0 || host.Navigated("home.html#/info"); }));
    ASSERT_FALSE(host.Navigated("home.html#/info")) << ctl->m_strLastText;
    ctl.reset();  // the window ends meanwhile
    usleep(1000 * 1000);
    EXPECT_EQ(host.Pump(), 0) << "the installer's end is not reported to an ended run";
}

// ---- hostile packages: whatever a package holds, only its own installer runs, and only
// ---- from a package that unpacked completely; a failed install leaves nothing of it ----

// Every path below folder, relative to it.
std::set<std::string> TreeBelow(const std::string& folder)
{
    std::set<std::string> paths;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
        paths.insert(it->path().string().substr(folder.size()));
    return paths;
}

class HostilePackage;

struct PackageCase {
    const char* name;
    // Makes m_packages/pkg.zip and whatever the download folder holds before the run.
    std::function<void(HostilePackage&)> prepare;
    const char* reason;  // "": the package installs
    std::function<void(HostilePackage&)> check;
};
void PrintTo(const PackageCase& c, std::ostream* os) { *os << c.name; }

class HostilePackage : public Flow, public ::testing::WithParamInterface<PackageCase> {
public:
    // The rows prepare and check through these.
    using Flow::m_downloadSetting;
    using Flow::m_marker;
    using Flow::m_packages;
    using WorkflowFixture::m_module;
    using WorkflowFixture::m_root;
    std::string m_source;    // the tree a row zips
    std::string m_download;  // the download folder as the row's setting names it
    std::string m_savedPath;

    void SetUp() override
    {
        Flow::SetUp();
        m_source = m_root + "/pkgsrc";
        m_download = m_module + "download";
        // A stand-in for the desktop's opener that records being asked: it must never be.
        const std::string bin = m_root + "/bin";
        mkdir(bin.c_str(), 0700);
        WriteFileText(bin + "/xdg-open", "#!/bin/sh\necho \"$@\" >> '" + m_root + "/opened'\n");
        chmod((bin + "/xdg-open").c_str(), 0755);
        m_savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
        setenv("PATH", (bin + ":" + m_savedPath).c_str(), 1);
    }

    void TearDown() override
    {
        setenv("PATH", m_savedPath.c_str(), 1);
        Flow::TearDown();
    }

    // The package's tree: install/readme.txt and install/install.exe, which records how
    // it was started.
    void Tree(bool withInstaller = true, unsigned installerMode = 0755)
    {
        ASSERT_EQ(std::system(("mkdir -p '" + m_source + "/install'").c_str()), 0);
        WriteFileText(m_source + "/install/readme.txt", "sample suite\n");
        if (withInstaller) {
            WriteFileText(m_source + "/install/install.exe",
                          "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$*\" \"$(pwd)\" > '" + m_marker + "'\n");
            chmod((m_source + "/install/install.exe").c_str(), installerMode);
        }
    }

    // Runs command in the tree's folder; it writes the package (given as $PKG).
    void Pack(const std::string& command)
    {
        const std::string line = "cd '" + m_source + "' && PKG='" + m_packages + "/pkg.zip' && " + command;
        ASSERT_EQ(std::system(line.c_str()), 0) << line;
    }

    // Runs a Python script with the package path as PKG.
    void Python(const std::string& script)
    {
        WriteFileText(m_root + "/make.py", "import struct, zipfile\nPKG = '" + m_packages + "/pkg.zip'\n" + script);
        ASSERT_EQ(std::system(("cd '" + m_source + "' && python3 '" + m_root + "/make.py'").c_str()), 0);
    }

    // An installer left in the download folder by an earlier package.
    void LeftBehindInstaller()
    {
        ASSERT_EQ(std::system(("mkdir -p '" + m_download + "/install'").c_str()), 0);
        WriteFileText(m_download + "/install/install.exe", "#!/bin/sh\ntouch '" + m_root + "/stale-ran'\n");
        chmod((m_download + "/install/install.exe").c_str(), 0755);
    }
};

// Sets every recorded size of the named entries, in the local and the central header,
// as a damaged or hostile archive would carry it.
const char kSetSizes[] =
    "def set_sizes(names, size):\n"
    "    data = bytearray(open(PKG, 'rb').read())\n"
    "    z = zipfile.ZipFile(PKG)\n"
    "    for info in z.infolist():\n"
    "        if info.filename in names:\n"
    "            struct.pack_into('<I', data, info.header_offset + 22, size)\n"
    "    z.close()\n"
    "    at = data.find(b'PK\\x01\\x02')\n"
    "    while at >= 0:\n"
    "        n = struct.unpack_from('<H', data, at + 28)[0]\n"
    "        if data[at + 46:at + 46 + n].decode() in names:\n"
    "            struct.pack_into('<I', data, at + 24, size)\n"
    "        at = data.find(b'PK\\x01\\x02', at + 46)\n"
    "    open(PKG, 'wb').write(data)\n";

const PackageCase kPackages[] = {
    {"StalePackagesBesideTheDownload",
     [](HostilePackage& t) {
         // Earlier packages whose names come first in any order the folder may give.
         t.Tree();
         t.Pack("zip -qr \"$PKG\" install");
         mkdir(t.m_download.c_str(), 0700);
         const std::string stale = t.m_root + "/stale";
         ASSERT_EQ(std::system(("mkdir -p '" + stale + "/install'").c_str()), 0);
         WriteFileText(stale + "/install/install.exe", "#!/bin/sh\ntouch '" + t.m_root + "/stale-ran'\n");
         chmod((stale + "/install/install.exe").c_str(), 0755);
         for (const char* name : {"0.zip", "a-old.zip", "Orvane_old.zip", "pkg-0.zip"})
             ASSERT_EQ(std::system(("cd '" + stale + "' && zip -qr '" + t.m_download + "/" + name + "' install").c_str()), 0);
     },
     "", nullptr},
    {"DownloadFolderFromTheSetting",
     [](HostilePackage& t) {
         t.m_downloadSetting = "./packages-here/";
         t.m_download = t.m_module + "packages-here";
         t.Tree();
         t.Pack("zip -qr \"$PKG\" install");
     },
     "",
     [](HostilePackage& t) {
         EXPECT_TRUE(Exists(t.m_download + "/pkg.zip"));
         EXPECT_FALSE(Exists(t.m_module + "download"));
     }},
    {"ZipWithoutFolderEntries",
     [](HostilePackage& t) {
         t.Tree();
         t.Pack("zip -qrD \"$PKG\" install");
     },
     "", nullptr},
    {"PythonZipfileWithoutFolderEntries",
     [](HostilePackage& t) {
         t.Tree();
         t.Python("z = zipfile.ZipFile(PKG, 'w', zipfile.ZIP_DEFLATED)\n"
                  "for name in ['install/readme.txt', 'install/install.exe']:\n"
                  "    z.write(name)\n"
                  "z.close()\n");
     },
     "", nullptr},
    {"InstallerWithoutExecuteBit",
     [](HostilePackage& t) {
         // As packed on a system without permission bits: MS-DOS attributes only.
         t.Tree(true, 0644);
         t.Python("z = zipfile.ZipFile(PKG, 'w', zipfile.ZIP_DEFLATED)\n"
                  "for name in ['install/readme.txt', 'install/install.exe']:\n"
                  "    i = zipfile.ZipInfo(name); i.create_system = 0; i.external_attr = 0x20\n"
                  "    z.writestr(i, open(name, 'rb').read())\n"
                  "z.close()\n");
     },
     "", nullptr},
    {"ReadOnlyFilesOfAnEarlierUnpack",
     [](HostilePackage& t) {
         t.Tree();
         t.Pack("zip -qr \"$PKG\" install");
         ASSERT_EQ(std::system(("mkdir -p '" + t.m_download + "/install'").c_str()), 0);
         WriteFileText(t.m_download + "/install/readme.txt", "older suite\n");
         chmod((t.m_download + "/install/readme.txt").c_str(), 0444);
     },
     "",
     [](HostilePackage& t) { EXPECT_EQ(ReadFileText(t.m_download + "/install/readme.txt"), "sample suite\n"); }},
    {"WrongCrc",
     [](HostilePackage& t) {
         t.Tree();
         t.Pack("zip -qr0 \"$PKG\" install");
         // One byte of the stored data changes after the archive was made.
         const std::string package = t.m_packages + "/pkg.zip";
         std::string bytes = ReadFileText(package);
         const size_t at = bytes.find("sample suite");
         ASSERT_NE(at, std::string::npos);
         bytes[at] = 'S';
         WriteFileText(package, bytes);
     },
     "install",
     [](HostilePackage& t) { EXPECT_FALSE(Exists(t.m_download + "/pkg.zip")) << "a damaged package is fetched anew"; }},
    {"TruncatedEntry",
     [](HostilePackage& t) {
         t.Tree();
         t.Pack("zip -qr \"$PKG\" install");
         // The readme's data ends 1000 bytes before its recorded size.
         t.Python(std::string(kSetSizes) + "set_sizes(['install/readme.txt'], len('sample suite\\n') + 1000)\n");
     },
     "install",
     [](HostilePackage& t) { EXPECT_FALSE(Exists(t.m_download + "/pkg.zip")) << "a damaged package is fetched anew"; }},
    {"ExpandsBeyondTheFreeSpace",
     [](HostilePackage& t) {
         t.Tree();
         // A small package whose entries claim about 20 TiB together.
         t.Python("z = zipfile.ZipFile(PKG, 'w', zipfile.ZIP_DEFLATED)\n"
                  "z.write('install/install.exe')\n"
                  "for n in range(5000):\n"
                  "    z.writestr('install/data/%04d.bin' % n, bytes(64))\n"
                  "z.close()\n" +
                  std::string(kSetSizes) + "set_sizes(['install/data/%04d.bin' % n for n in range(5000)], 0xFFFFFFF0)\n");
     },
     "nodisk",
     [](HostilePackage& t) { EXPECT_TRUE(Exists(t.m_download + "/pkg.zip")) << "nothing is wrong with the download"; }},
    {"ClimbingNames",
     [](HostilePackage& t) {
         t.Tree();
         // Everything else is sound, folder entry first: only the climbing names are wrong.
         t.Python("z = zipfile.ZipFile(PKG, 'w')\n"
                  "z.write('install')\n"
                  "z.write('install/install.exe')\n"
                  "for name in ['../outside-dir/', 'install/../../up-dir/']:\n"
                  "    i = zipfile.ZipInfo(name); i.external_attr = (0o40755 << 16) | 0x10; z.writestr(i, '')\n"
                  "z.writestr('../outside.txt', 'x')\n"
                  "z.writestr('/tmp/absolute.txt', 'x')\n"
                  "z.close()\n");
     },
     "install",
     [](HostilePackage& t) {
         EXPECT_FALSE(Exists(t.m_module + "outside-dir"));
         EXPECT_FALSE(Exists(t.m_module + "up-dir"));
         EXPECT_FALSE(Exists(t.m_module + "outside.txt"));
     }},
    {"NoInstallerButOneLeftBehind",
     [](HostilePackage& t) {
         t.Tree(false);
         t.Pack("zip -qr \"$PKG\" install");
         t.LeftBehindInstaller();
     },
     "install", nullptr},
    {"InstallerIsADocument",
     [](HostilePackage& t) {
         t.Tree(false);
         WriteFileText(t.m_source + "/install/install.exe", "MZ this is no program for this system\n");
         chmod((t.m_source + "/install/install.exe").c_str(), 0644);
         t.Pack("zip -qr \"$PKG\" install");
     },
     "install", nullptr},
};

TEST_P(HostilePackage, InstallsOnlyWhatItBrought)
{
    ASSERT_NO_FATAL_FAILURE(GetParam().prepare(*this));
    const std::set<std::string> before = TreeBelow(m_download);
    StartService("rar");
    Start(true);
    CheckNow();
    ASSERT_TRUE(host.Navigated("home.html#/newver"));
    ctl->OnTitleChange("download");
    ASSERT_TRUE(WaitFor([&] { return host.Ran("changeDownProcress('install','100')") || host.Navigated("home.html#/info"); }));

    const std::string reason = GetParam().reason;
    EXPECT_FALSE(Exists(m_root + "/stale-ran")) << "an installer of an earlier package ran";
    EXPECT_FALSE(Exists(m_root + "/opened")) << "something was handed to the desktop's opener";
    EXPECT_FALSE(Exists("/tmp/absolute.txt"));
    if (reason.empty()) {
        EXPECT_FALSE(host.Navigated("home.html#/info")) << ctl->m_strLastText;
        EXPECT_EQ(MarkerLines(), (std::vector<std::string>{"1", "-diffupdate", m_download + "/install"}));
        EXPECT_EQ(ReadFileText(m_download + "/install/readme.txt"), "sample suite\n");
    } else {
        EXPECT_EQ(host.navigations.back(), "home.html#/info");
        EXPECT_EQ(ctl->m_strLastText, reason);
        EXPECT_FALSE(Exists(m_marker)) << "the installer ran";
        EXPECT_TRUE(host.timers.empty());
        // Nothing of the package stays beside what the folder held and the download.
        std::set<std::string> expected = before;
        expected.insert("/pkg.zip");
        for (const std::string& path : TreeBelow(m_download))
            EXPECT_TRUE(expected.count(path)) << path << " is left over";
    }
    if (GetParam().check)
        GetParam().check(*this);
}

INSTANTIATE_TEST_SUITE_P(Table, HostilePackage, ::testing::ValuesIn(kPackages),
                         [](const auto& info) { return std::string(info.param.name); });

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
