// Hostile packages through whole update runs: only the package's own installer runs, and only from a package that unpacked completely.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>

#include "FileAttributes.h"
#include "FlowFixture.h"

namespace {

namespace fs = std::filesystem;

// ---- hostile packages: whatever a package holds, only its own installer runs, and only
// ---- from a package that unpacked completely; a failed install leaves nothing of it ----

// Every path below folder, relative to it, with "/" between names.
std::set<std::string> TreeBelow(const std::string& folder)
{
    std::set<std::string> paths;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error))
        paths.insert("/" + it->path().lexically_relative(folder).generic_string());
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
    std::string m_staleMark; // an installer of an earlier package records its run here
    std::optional<std::string> m_savedPath;
    bool m_openerWatched = false;
    std::function<void()> m_afterVerify;  // runs between the package's verification and its unpacking

    void SetUp() override
    {
        Flow::SetUp();
        if (IsSkipped())
            return;
        m_source = m_root + "/pkgsrc";
        m_download = m_module + "download";
        m_staleMark = m_root + "/stale-ran";
        SetEnvironment("ORVANE_TEST_STALE_MARK", m_staleMark);
        // A stand-in for the desktop's opener that records being asked: it must never be.
        const char* path = std::getenv("PATH");
        if (path)
            m_savedPath = path;
        fs::create_directory(m_root + "/bin");
        m_openerWatched = StandInDesktopOpener(m_root + "/bin", m_root + "/opened");
    }

    void TearDown() override
    {
        if (m_openerWatched)
            SetEnvironment("PATH", m_savedPath);
        SetEnvironment("ORVANE_TEST_STALE_MARK", std::nullopt);
        Flow::TearDown();
    }

    // The installer of an earlier package, built for this system, at path: it records its
    // run into m_staleMark.
    void PutStaleInstaller(const std::string& path)
    {
        fs::create_directories(fs::path(path).parent_path());
        const fs::path stale = fs::path(RunningProgramPath()).parent_path() / ProgramFileName("workflow_stale_installer");
        fs::copy_file(stale, path, fs::copy_options::overwrite_existing);
        SetMode(path, 0755);
    }

    // The package's tree: install/readme.txt and install/install.exe, the stand-in
    // installer, which records how it was started.
    void Tree(bool withInstaller = true, unsigned installerMode = 0755)
    {
        fs::create_directories(m_source + "/install");
        WriteFileText(m_source + "/install/readme.txt", "sample suite\n");
        if (withInstaller) {
            PutStandInInstaller(m_source);
            ASSERT_TRUE(SetMode(m_source + "/install/install.exe", installerMode));
        }
    }

    // Runs command in the tree's folder with the shell of the build machine; it writes the
    // package (given as $PKG).
    void Pack(const std::string& command)
    {
        ASSERT_TRUE(RunPeerTool({"/bin/sh", "-c", "cd \"$1\" && PKG=\"$2\" && " + command, "sh", PeerPath(m_source),
                                 PeerPath(m_packages + "/pkg.zip")},
                                m_root + "/pack.log"))
            << command << ": " << ReadFileText(m_root + "/pack.log");
    }

    // Runs a Python script of the build machine in the tree's folder, the package path as PKG.
    void Python(const std::string& script)
    {
        WriteFileText(m_root + "/make.py", "import struct, sys, zipfile\nPKG = sys.argv[1]\n" + script);
        ASSERT_TRUE(RunPeerTool({"/bin/sh", "-c", "cd \"$1\" && exec python3 \"$2\" \"$3\"", "sh", PeerPath(m_source),
                                 PeerPath(m_root + "/make.py"), PeerPath(m_packages + "/pkg.zip")},
                                m_root + "/python.log"))
            << ReadFileText(m_root + "/python.log");
    }

    // An installer left in the download folder by an earlier package.
    void LeftBehindInstaller() { PutStaleInstaller(m_download + "/install/install.exe"); }

    // The marker's lines as the package's installer writes them when started as it should be.
    std::vector<std::string> InstalledFromTheDownload() const
    {
        return {"1", "-diffupdate", CanonicalFolder(m_download + "/install")};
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
         fs::create_directory(t.m_download);
         const std::string stale = t.m_root + "/stale";
         t.PutStaleInstaller(stale + "/install/install.exe");
         for (const char* name : {"0.zip", "a-old.zip", "Orvane_old.zip", "pkg-0.zip"})
             ASSERT_TRUE(RunPeerTool({"/bin/sh", "-c", "cd \"$1\" && exec zip -qr \"$2\" install", "sh", PeerPath(stale),
                                      PeerPath(t.m_download + "/" + name)},
                                     t.m_root + "/pack.log"));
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
         fs::create_directories(t.m_download + "/install");
         WriteFileText(t.m_download + "/install/readme.txt", "older suite\n");
         ASSERT_TRUE(SetMode(t.m_download + "/install/readme.txt", 0444));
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
    {"DownloadFolderElsewhereThatOthersCanWrite",
     [](HostilePackage& t) {
         t.m_download = t.m_root + "/shared-downloads";
         t.m_downloadSetting = t.m_download;
         CreateFolder(t.m_download, 0700);
         if (VisibleMode(0777, true) != 0777 || !SetMode(t.m_download, 0777))
             GTEST_SKIP() << "this system keeps no write bits for others";
         t.Tree();
         t.Pack("zip -qr \"$PKG\" install");
     },
     "download",
     [](HostilePackage& t) { EXPECT_EQ(TreeBelow(t.m_download), std::set<std::string>{}) << "nothing is written there"; }},
    {"DownloadFolderElsewhereThatIsPrivate",
     [](HostilePackage& t) {
         t.m_download = t.m_root + "/own-downloads";
         t.m_downloadSetting = t.m_download;
         CreateFolder(t.m_download, 0700);
         t.Tree();
         t.Pack("zip -qr \"$PKG\" install");
     },
     "", nullptr},
    // Between the package's check and its unpacking the file in the download folder is
    // replaced by a package whose installer is another: what was checked is what unpacks.
    {"PackageSwappedAfterItsCheck",
     [](HostilePackage& t) {
         t.Tree();
         t.Pack("zip -qr \"$PKG\" install");
         const std::string stale = t.m_root + "/stale";
         t.PutStaleInstaller(stale + "/install/install.exe");
         ASSERT_TRUE(RunPeerTool({"/bin/sh", "-c", "cd \"$1\" && exec zip -qr \"$2\" install", "sh", PeerPath(stale),
                                  PeerPath(t.m_root + "/swap.zip")},
                                 t.m_root + "/pack.log"));
         t.m_afterVerify = [&t] {
             // Windows keeps the checked file from being renamed while it is open; elsewhere
             // the rename works and the new file lies beside the open one.
             std::error_code ignored;
             fs::rename(t.m_download + "/pkg.zip", t.m_download + "/pkg.checked", ignored);
             fs::copy_file(t.m_root + "/swap.zip", t.m_download + "/pkg.zip", fs::copy_options::overwrite_existing,
                           ignored);
         };
     },
     "",
     [](HostilePackage& t) { EXPECT_EQ(ReadFileText(t.m_download + "/install/readme.txt"), "sample suite\n"); }},
    {"InstallerIsADocument",
     [](HostilePackage& t) {
         t.Tree(false);
         WriteFileText(t.m_source + "/install/install.exe", "MZ this is no program for this system\n");
         ASSERT_TRUE(SetMode(t.m_source + "/install/install.exe", 0644));
         t.Pack("zip -qr \"$PKG\" install");
     },
     "install", nullptr},
};

TEST_P(HostilePackage, InstallsOnlyWhatItBrought)
{
    ASSERT_NO_FATAL_FAILURE(GetParam().prepare(*this));
    if (IsSkipped())
        return;
    const std::set<std::string> before = TreeBelow(m_download);
    StartService("rar");
    Start(true);
    ctl->m_testAfterVerify = m_afterVerify;
    CheckNow();
    ASSERT_TRUE(host.Navigated("home.html#/newver"));
    ctl->OnTitleChange("download");
    ASSERT_TRUE(WaitFor([&] { return host.Ran("changeDownProcress('install','100')") || host.Navigated("home.html#/info"); }));

    const std::string reason = GetParam().reason;
    EXPECT_FALSE(Exists(m_staleMark)) << "an installer of an earlier package ran";
    // Where documents go to the shell instead of an opener on PATH (Windows), what shows
    // that nothing else was started is the installers' records: the package's own
    // installer's record, checked below, and none of a stale one, checked above.
    if (m_openerWatched) {
        EXPECT_FALSE(Exists(m_root + "/opened")) << "something was handed to the desktop's opener";
    }
    EXPECT_FALSE(Exists("/tmp/absolute.txt"));
    if (reason.empty()) {
        EXPECT_FALSE(host.Navigated("home.html#/info")) << ctl->m_strLastText;
        EXPECT_EQ(MarkerLines(), InstalledFromTheDownload());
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

} // namespace
