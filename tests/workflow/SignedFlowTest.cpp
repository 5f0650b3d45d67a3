// Signed updates through the controller: a table of attacks and happy paths, and one of release statements, each against the bundled service over http and nginx over https.
#include <ctime>
#include <filesystem>

#include "FlowFixture.h"
#include "ReleaseStatement.h"

namespace {

namespace fs = std::filesystem;

const char kInstalled[] = "Orvane_Zuvo_0.0.0.000";

enum class Peer { Service, Nginx };

enum class Signature {
    Prehashed,       // minisign's default ("ED")
    Legacy,          // minisign -l ("Ed")
    Missing,         // no signature file published
    Truncated,       // the signature file cut in half
    Huge,            // a signature file of a megabyte
    OfAnotherFile,   // a good signature with the right comment, made over another file
    ToolComment,     // signed without -t: the tool's own trusted comment names no version
    OldComment,      // the comment names only file and version (no kind, branch, size)
};

// What happens to the published package after it was signed.
enum class Change {
    None,
    Appended,        // bytes added at its end: longer than signed
    FlippedInPlace,  // one byte changed, same length
};

struct Attack {
    const char* name;
    bool installs;                          // false: refused with reason
    Signature signature = Signature::Prehashed;
    char signer = 'A';                      // key that signs: A (current) or B (another, or the next one)
    const char* keys = "A";                 // keys in config.xml, in this order; "" for none
    const char* signedFile = "pkg.zip";     // trusted comment
    const char* signedVersion = kVersion;
    const char* signedKind = "rar";         // the offer is differential (Size below 20)
    const char* signedBranch = "Orvane Zuvo";
    long long signedSizeOffset = 0;         // signed size minus the package's length
    const char* offeredFile = "pkg.zip";    // what the answer says
    const char* offeredVersion = kVersion;
    const char* installed = kInstalled;     // softversion of local.xml
    const char* recorded = "";              // the durable record's installed version ("": no record)
    Change change = Change::None;           // the package changed after signing
    bool wrongMd5 = false;                  // the answer announces another digest
    bool serviceOffers = true;              // the bundled service can make this offer (it never offers an older version)
    // The refusal comes from what is signed about the package, before any of it is fetched.
    bool refusedBeforeDownload = false;
    const char* reason = "verify";
    bool httpPackage = false;               // nginx's https answer names a plain-http package address
    bool nothingNew = false;                // nginx answers that there is nothing new
    const char* statement = nullptr;        // the release statement's file in the package folder (config.xml names it)
};

struct Row {
    Attack attack;
    Peer peer;
};
void PrintTo(const Row& r, std::ostream* os) { *os << r.attack.name << (r.peer == Peer::Service ? "/Service" : "/Nginx"); }

// minisign of the build machine; its messages go to minisign.log in folder.
bool Minisign(const std::string& folder, std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), "/usr/bin/minisign");
    return RunPeerTool(arguments, folder + "/minisign.log");
}

std::string KeyLine(const std::string& pub)
{
    std::stringstream in(ReadFileText(pub));
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("RW", 0) == 0)
            return line;
    return "";
}

// Keys A and B and the test authority for the whole program; peers and packages per test.
class SignedFixture : public Flow {
protected:
    static std::string s_suite;  // keys A and B, the test authority
    static TestAuthority s_authority;

    std::unique_ptr<NginxPeer> m_nginx;

    static void SetUpTestSuite()
    {
        std::string missing;
        if (!PeersAvailable(&missing))
            GTEST_SKIP() << missing;
        s_suite = NewTempFolder("signedflow");
        ASSERT_FALSE(s_suite.empty());
        for (const char* k : {"A", "B"})
            ASSERT_TRUE(Minisign(s_suite, {"-G", "-W", "-f", "-p", PeerPath(s_suite + "/" + k + ".pub"), "-s",
                                           PeerPath(s_suite + "/" + k + ".key")}));
        ASSERT_TRUE(s_authority.Make(s_suite));
        ASSERT_TRUE(s_authority.Issue("loopback", "IP:127.0.0.1,DNS:localhost", 2));
    }
    static void TearDownTestSuite()
    {
        if (!s_suite.empty())
            RemoveAll(s_suite);
    }

    void TearDown() override
    {
        ctl.reset();
        m_nginx.reset();
        Flow::TearDown();
    }

    // Publishes pkg.zip and its signature file as the attack wants them.
    void Publish(const Attack& a)
    {
        const std::string package = m_packages + "/pkg.zip";
        const std::string signature = package + ".minisig";
        const std::string key = PeerPath(s_suite + "/" + a.signer + ".key");
        const long long size = static_cast<long long>(fs::file_size(package)) + a.signedSizeOffset;
        std::string comment = std::string("file:") + a.signedFile + "\tversion:" + a.signedVersion;
        if (a.signature != Signature::OldComment)
            comment += std::string("\tkind:") + a.signedKind + "\tbranch:" + a.signedBranch + "\tsize:" + std::to_string(size);
        switch (a.signature) {
        case Signature::OfAnotherFile:
            WriteFileText(m_root + "/other.zip", "another file");
            ASSERT_TRUE(Minisign(m_root, {"-S", "-s", key, "-m", PeerPath(m_root + "/other.zip"), "-x",
                                          PeerPath(signature), "-t", comment}));
            break;
        case Signature::ToolComment:
            ASSERT_TRUE(Minisign(m_root, {"-S", "-s", key, "-m", PeerPath(package)}));
            break;
        default: {
            std::vector<std::string> args = {"-S", "-s", key, "-m", PeerPath(package), "-t", comment};
            if (a.signature == Signature::Legacy)
                args.insert(args.begin() + 1, "-l");
            ASSERT_TRUE(Minisign(m_root, args));
        }
        }
        const std::string text = ReadFileText(signature);
        if (a.signature == Signature::Missing)
            fs::remove(signature);
        if (a.signature == Signature::Truncated)
            WriteFileText(signature, text.substr(0, text.size() / 2));
        if (a.signature == Signature::Huge) {
            std::string huge;
            while (huge.size() < (1u << 20))
                huge += text;
            WriteFileText(signature, huge);
        }
        if (a.change == Change::Appended)
            WriteFileText(package, ReadFileText(package) + "tampered");
        if (a.change == Change::FlippedInPlace) {
            std::string bytes = ReadFileText(package);
            bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 1);
            WriteFileText(package, bytes);
        }
        if (std::string(a.offeredFile) != "pkg.zip") {
            fs::rename(package, m_packages + "/" + a.offeredFile);
            fs::rename(signature, m_packages + "/" + a.offeredFile + ".minisig");
        }
    }

    std::string KeyElements(const Attack& a) const
    {
        std::string elements;
        for (const char* k = a.keys; *k; ++k)
            elements += "<publickey>" + KeyLine(s_suite + "/" + *k + ".pub") + "</publickey>";
        return elements;
    }

    void StartPeer(const Attack& a, Peer peer)
    {
        if (peer == Peer::Service) {
            WriteFileText(m_root + "/catalogue.txt", std::string("version = ") + a.offeredVersion +
                                                         "\nfile = " + a.offeredFile + "\nkind = rar\n");
            m_service = std::make_unique<ServiceProcess>(m_root + "/catalogue.txt", m_packages);
            ASSERT_GT(m_service->Port(), 0);
            WriteConfig(m_service->Url(), "0", "", KeyElements(a) + StatementElement(a, m_service->Url("/packages/")));
            return;
        }
        // nginx answers what a hostile service would, and serves the files over TLS.
        std::string md5 = Md5Of(m_packages + "/" + a.offeredFile);
        if (a.wrongMd5)
            md5 = "0123456789abcdef0123456789abcdef";
        NginxOptions options;
        options.certificate = s_authority.Certificate("loopback");
        options.key = s_authority.Key("loopback");
        options.checkAnswer = std::string("<UpdateInfo><UpdateFile Filename=\"") + a.offeredFile +
                              "\" Size=\"1\" Version=\"" + a.offeredVersion + "\" MD5=\"" + md5 + "\" URL=\"" +
                              (a.httpPackage ? "http://" : "https://") + TlsHostName() + ":$server_port/packages\"/></UpdateInfo>";
        if (a.nothingNew)
            options.checkAnswer = "<UpdateInfo><ErrMsg>The client is up to date</ErrMsg></UpdateInfo>";
        m_nginx = std::make_unique<NginxPeer>();
        fs::create_directory(m_root + "/nginx");
        ASSERT_TRUE(m_nginx->StartWith(m_packages, m_root + "/nginx", options));
        fs::copy_file(s_authority.CaFile(), m_module + "ca.pem");
        const std::string base = "https://" + TlsHostName() + ":" + std::to_string(m_nginx->Port());
        WriteConfig(base + "/check", "0", "",
                    KeyElements(a) + "<cafile>ca.pem</cafile>" + StatementElement(a, base + "/packages/"));
    }

    static std::string StatementElement(const Attack& a, const std::string& folderAddress)
    {
        return a.statement ? "<statement>" + folderAddress + a.statement + "</statement>" : "";
    }

    // The digest by md5sum of the build machine.
    std::string Md5Of(const std::string& path) const
    {
        ChildProcess md5sum;
        if (!md5sum.Spawn({"/usr/bin/md5sum", PeerPath(path)}, m_root + "/md5sum.log"))
            return "";
        return md5sum.ReadLine(10000).substr(0, 32);
    }

    // Regular files anywhere below the folder.
    static std::vector<std::string> FilesBelow(const std::string& folder)
    {
        std::vector<std::string> files;
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
             it.increment(error))
            if (!it->is_directory())
                files.push_back(it->path().string());
        return files;
    }
};

std::string SignedFixture::s_suite;
TestAuthority SignedFixture::s_authority;

class SignedFlow : public SignedFixture, public ::testing::WithParamInterface<Row> {};

TEST_P(SignedFlow, RunsOnlyWhatPassesTheRule)
{
    const Attack& a = GetParam().attack;
    MakePackage(0);
    Publish(a);
    StartPeer(a, GetParam().peer);
    WriteLocal("");
    std::string local = ReadFileText(LocalPath());
    local.replace(local.find(kInstalled), sizeof kInstalled - 1, a.installed);
    WriteFileText(LocalPath(), local);
    if (*a.recorded) {
        fs::create_directories(StateFolder() + "/Orvane");
        WriteFileText(RecordPath(), std::string("installed=") + a.recorded + "\n");
        SetMode(RecordPath(), 0600);
    }

    Start(true);
    ctl->OnTimer(TIMER_CHECK);
    ASSERT_TRUE(host.PumpUntil([&] { return host.Navigated("home.html#/newver") || host.Navigated("home.html#/info"); }));
    ASSERT_TRUE(host.Navigated("home.html#/newver")) << "no offer: " << ctl->m_strLastText;
    ctl->OnTitleChange("download");
    ASSERT_TRUE(host.PumpUntil([&] {
        return host.Ran("changeDownProcress('install','100')") || host.Navigated("home.html#/info");
    }));

    if (a.installs) {
        EXPECT_FALSE(host.Navigated("home.html#/info")) << ctl->m_strLastText;
        EXPECT_TRUE(Exists(m_marker)) << "the installer ran";
        // A signed release that installed raises the durable record; an unsigned one cannot.
        EXPECT_EQ(ReadFileText(RecordPath()), *a.keys ? std::string("installed=") + kVersion + "\n"
                                                      : std::string(*a.recorded ? "installed=" + std::string(a.recorded) + "\n" : ""));
        return;
    }
    EXPECT_EQ(host.navigations.back(), "home.html#/info");
    EXPECT_EQ(ctl->m_strLastText, a.reason);
    EXPECT_TRUE(host.timers.empty());
    host.scripts.clear();
    ctl->OnTitleChange("info");
    EXPECT_EQ(host.scripts, std::vector<std::string>{std::string("showInfo('error','") + a.reason + "')"});
    EXPECT_FALSE(Exists(m_marker)) << "nothing was run";
    EXPECT_EQ(FilesBelow(m_module + "download"), std::vector<std::string>{}) << "nothing is left in the download folder";
    if (a.refusedBeforeDownload && m_nginx) {
        for (const std::string& request : m_nginx->Requests())
            EXPECT_EQ(request.find(std::string("/packages/") + a.offeredFile + " "), std::string::npos)
                << "the package was fetched: " << request;
    }
}

// The floor outlives the work folder. A signed differential release installs; then the work
// folder is emptied as a cleanup does and the launcher unpacks the shipped local.xml again
// (softversion 0.0.0.000), and the suite's version file is gone: an older signed release
// offered now is still refused, and nothing of it is fetched or run.
TEST_F(SignedFlow, AnInstalledReleaseStaysTheFloorAfterACleanup)
{
    const char kFive[] = "Orvane_Zuvo_5.0.0.000", kThree[] = "Orvane_Zuvo_3.0.0.000";
    MakePackage(0);
    Attack five{.name = "five", .installs = true, .signedVersion = kFive, .offeredVersion = kFive};
    Publish(five);
    StartPeer(five, Peer::Service);
    Start(true);
    CheckNow();
    ctl->OnTitleChange("download");
    ASSERT_TRUE(WaitFor([&] { return host.Ran("changeDownProcress('install','100')") || host.Navigated("home.html#/info"); }));
    ASSERT_FALSE(host.Navigated("home.html#/info")) << ctl->m_strLastText;
    ASSERT_EQ(MarkerLines().size(), 3u) << "the installer ran";
    ctl.reset();
    m_service.reset();

    RemoveAll(m_module + "download");
    RemoveAll(m_root + "/Configuration.ver");
    WriteLocal("");
    fs::remove(m_marker);
    host.navigations.clear();
    host.scripts.clear();
    Attack three{.name = "three", .installs = false, .signedVersion = kThree, .offeredVersion = kThree};
    Publish(three);
    StartPeer(three, Peer::Service);
    Start(true);
    CheckNow();
    ASSERT_TRUE(host.Navigated("home.html#/newver")) << "the service offers the older release";
    ctl->OnTitleChange("download");
    ASSERT_TRUE(WaitFor([&] { return host.Navigated("home.html#/info"); })) << ctl->m_strLastText;
    EXPECT_EQ(ctl->m_strLastText, "verify");
    EXPECT_FALSE(Exists(m_marker)) << "nothing was run";
    EXPECT_EQ(FilesBelow(m_module + "download"), std::vector<std::string>{}) << "nothing was fetched";
}

const Attack kAttacks[] = {
    // Happy paths and key rotation.
    {.name = "PrehashedSignature", .installs = true},
    {.name = "RotationOldKeyStillAccepted", .installs = true, .signer = 'A', .keys = "BA"},
    {.name = "RotationNewKeyAccepted", .installs = true, .signer = 'B', .keys = "BA"},
    {.name = "WithoutKeysTheDigestAloneDecides", .installs = true, .signature = Signature::Missing, .keys = ""},
    {.name = "NewerThanTheDurableRecord", .installs = true, .recorded = "Orvane_Zuvo_0.9.0.000"},
    // Arbitrary packages.
    {.name = "Unsigned", .installs = false, .signature = Signature::Missing, .refusedBeforeDownload = true},
    {.name = "SignedByAnotherKey", .installs = false, .signer = 'B', .refusedBeforeDownload = true},
    {.name = "RotationOldKeyDropped", .installs = false, .signer = 'A', .keys = "B", .refusedBeforeDownload = true},
    {.name = "SignatureOfAnotherFile", .installs = false, .signature = Signature::OfAnotherFile},
    {.name = "TruncatedSignature", .installs = false, .signature = Signature::Truncated, .refusedBeforeDownload = true},
    {.name = "HugeSignature", .installs = false, .signature = Signature::Huge, .refusedBeforeDownload = true},
    // A legacy signature could be a prehashed one relabelled to cover a 64-byte digest.
    {.name = "LegacySignature", .installs = false, .signature = Signature::Legacy, .refusedBeforeDownload = true},
    {.name = "AppendedToAfterSigning", .installs = false, .change = Change::Appended},
    {.name = "ChangedInPlaceAfterSigning", .installs = false, .change = Change::FlippedInPlace},
    {.name = "ToolDefaultCommentWithoutVersion", .installs = false, .signature = Signature::ToolComment,
     .refusedBeforeDownload = true},
    {.name = "CommentWithoutKindBranchAndSize", .installs = false, .signature = Signature::OldComment,
     .refusedBeforeDownload = true},
    // Relabelling and rollback: everything the client acts on is signed.
    {.name = "RelabelledFileName", .installs = false, .offeredFile = "renamed.zip", .refusedBeforeDownload = true},
    {.name = "RelabelledVersion", .installs = false, .offeredVersion = "Orvane_Zuvo_2.0.0.000",
     .refusedBeforeDownload = true},
    {.name = "FullInstallerOfferedAsDifferential", .installs = false, .signedKind = "exe", .refusedBeforeDownload = true},
    {.name = "SignedForAnotherBranch", .installs = false, .signedBranch = "Orvane Beta", .refusedBeforeDownload = true},
    {.name = "SignedSizeLongerThanThePackage", .installs = false, .signedSizeOffset = 1},
    {.name = "SignedSizeShorterThanThePackage", .installs = false, .signedSizeOffset = -1},
    {.name = "RollbackToAnOlderSignedRelease", .installs = false, .installed = "Orvane_Zuvo_1.5.0.000",
     .serviceOffers = false, .refusedBeforeDownload = true},
    {.name = "RollbackBelowTheDurableRecord", .installs = false, .recorded = "Orvane_Zuvo_1.5.0.000",
     .refusedBeforeDownload = true},
    {.name = "ReplayOfTheInstalledRelease", .installs = false, .installed = kVersion, .serviceOffers = false,
     .refusedBeforeDownload = true},
    // A good signature does not excuse a wrong digest.
    {.name = "SignedButTheAnnouncedDigestDiffers", .installs = false, .wrongMd5 = true, .serviceOffers = false},
    // An answer that came over https cannot send the package over plain http.
    {.name = "HttpsAnswerNamesAnHttpPackage", .installs = false, .serviceOffers = false,
     .refusedBeforeDownload = true, .reason = "download", .httpPackage = true},
};

std::vector<Row> Rows()
{
    std::vector<Row> rows;
    for (const Attack& a : kAttacks) {
        if (a.serviceOffers)
            rows.push_back({a, Peer::Service});
        rows.push_back({a, Peer::Nginx});
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Table, SignedFlow, ::testing::ValuesIn(Rows()), [](const auto& info) {
    return std::string(info.param.attack.name) + (info.param.peer == Peer::Service ? "_ServiceHttp" : "_NginxHttps");
});

// ---- release statements: the client believes "up to date" only when the publisher says so ----

const char kV2[] = "Orvane_Zuvo_1.0.0.002", kV3[] = "Orvane_Zuvo_1.0.0.003";

enum class StatementForm {
    Good,
    Truncated,          // its signature file cut in half
    PackageSignature,   // signed, but with a package's trusted comment
    Missing,            // neither file published (404)
    NotConfigured,      // config.xml names no statement
};

struct StatementCase {
    const char* name;
    const char* outcome;                 // "uptodate", "stale", "verify" (reasons) or "installs"
    const char* offered = nullptr;       // null: the service has nothing newer than the installed kVersion
    const char* latest = kVersion;       // the statement's latest
    const char* branch = "Orvane Zuvo";  // the branch it speaks for
    int validDays = 30;                  // negative: expired
    char signer = 'A';
    StatementForm form = StatementForm::Good;
};

struct StatementRow {
    StatementCase c;
    Peer peer;
};
void PrintTo(const StatementRow& r, std::ostream* os) { *os << r.c.name << (r.peer == Peer::Service ? "/Service" : "/Nginx"); }

class StatementFixture : public SignedFixture {
protected:
    // Publishes the package (when one is offered) and the statement as the case wants them,
    // starts the peer and writes config.xml; local.xml says kVersion is installed.
    void Prepare(const StatementCase& c, Peer peer)
    {
        MakePackage(0);
        Attack a{.name = c.name, .installs = true};
        a.signedVersion = a.offeredVersion = c.offered ? c.offered : kVersion;
        a.installed = kVersion;
        a.nothingNew = !c.offered;
        if (c.form != StatementForm::NotConfigured)
            a.statement = "latest.statement";
        Publish(a);
        WriteStatement(c);
        StartPeer(a, peer);
        WriteLocal("");
        std::string local = ReadFileText(LocalPath());
        local.replace(local.find(kInstalled), sizeof kInstalled - 1, kVersion);
        WriteFileText(LocalPath(), local);
    }

    void WriteStatement(const StatementCase& c)
    {
        const std::string path = m_packages + "/latest.statement";
        const std::int64_t expires = static_cast<std::int64_t>(std::time(nullptr)) + c.validDays * 86400ll;
        WriteFileText(path, std::string("branch:") + c.branch + "\nlatest:" + c.latest + "\nexpires:" +
                                FormatUtcTime(expires) + "\n");
        const std::string comment = c.form == StatementForm::PackageSignature
                                        ? "file:latest.statement\tversion:" + std::string(c.latest) +
                                              "\tkind:rar\tbranch:" + c.branch + "\tsize:" +
                                              std::to_string(fs::file_size(path))
                                        : std::string("statement:") + c.branch;
        ASSERT_TRUE(Minisign(m_root, {"-S", "-s", PeerPath(s_suite + "/" + c.signer + ".key"), "-m", PeerPath(path),
                                      "-t", comment}));
        if (c.form == StatementForm::Truncated) {
            const std::string text = ReadFileText(path + ".minisig");
            WriteFileText(path + ".minisig", text.substr(0, text.size() / 2));
        }
        if (c.form == StatementForm::Missing) {
            fs::remove(path);
            fs::remove(path + ".minisig");
        }
    }

    // The record's line for the last confirmed check, or "" when there is none.
    std::string Confirmed() const
    {
        const std::string record = ReadFileText(RecordPath());
        const size_t at = record.find("confirmed=");
        return at == std::string::npos ? "" : record.substr(at, record.find('\n', at) - at);
    }
};

class StatementFlow : public StatementFixture, public ::testing::WithParamInterface<StatementRow> {};

TEST_P(StatementFlow, BelievesUpToDateOnlyWhenThePublisherSaysSo)
{
    const StatementCase& c = GetParam().c;
    ASSERT_NO_FATAL_FAILURE(Prepare(c, GetParam().peer));
    Start(true);
    CheckNow();
    const std::string outcome = c.outcome;
    if (outcome == "installs") {
        ASSERT_TRUE(host.Navigated("home.html#/newver")) << ctl->m_strLastText;
        ctl->OnTitleChange("download");
        ASSERT_TRUE(WaitFor([&] { return host.Ran("changeDownProcress('install','100')") || host.Navigated("home.html#/info"); }));
        EXPECT_FALSE(host.Navigated("home.html#/info")) << ctl->m_strLastText;
        EXPECT_TRUE(Exists(m_marker)) << "the installer ran";
        EXPECT_NE(Confirmed(), "") << "the statement confirmed the check";
        return;
    }
    EXPECT_FALSE(host.Navigated("home.html#/newver"));
    ASSERT_EQ(host.navigations.back(), "home.html#/info");
    EXPECT_EQ(ctl->m_strLastText, outcome);
    host.scripts.clear();
    ctl->OnTitleChange("info");
    EXPECT_EQ(host.scripts, std::vector<std::string>{"showInfo('error','" + outcome + "')"});
    EXPECT_FALSE(Exists(m_marker)) << "nothing was run";
    EXPECT_EQ(FilesBelow(m_module + "download"), std::vector<std::string>{}) << "nothing was downloaded";
    if (m_nginx) {
        for (const std::string& request : m_nginx->Requests())
            EXPECT_EQ(request.find("/packages/pkg.zip"), std::string::npos) << "the package was fetched: " << request;
    }
    const bool freeze = outcome == "stale" && c.form == StatementForm::Good && !c.offered &&
                        std::string(c.latest) != kVersion && c.validDays > 0 && c.signer == 'A';
    EXPECT_EQ(!host.notes.empty() && host.notes.front().rfind("freeze detected", 0) == 0, freeze);
    // Only a statement that confirms the client's state is recorded as a confirmation.
    EXPECT_EQ(Confirmed() != "", outcome == "uptodate" && c.form == StatementForm::Good);
}

const StatementCase kStatements[] = {
    {.name = "CurrentClient", .outcome = "uptodate"},
    {.name = "NoStatementConfigured", .outcome = "uptodate", .latest = kV2, .form = StatementForm::NotConfigured},
    {.name = "FreezeNothingNewWhileLatestIsNewer", .outcome = "stale", .latest = kV2},
    {.name = "Expired", .outcome = "stale", .validDays = -1},
    {.name = "OfAnotherBranch", .outcome = "stale", .branch = "Orvane Beta"},
    {.name = "SignedByAnotherKey", .outcome = "stale", .signer = 'B'},
    {.name = "TruncatedSignature", .outcome = "stale", .form = StatementForm::Truncated},
    {.name = "PackageSignatureServedAsTheStatement", .outcome = "stale", .form = StatementForm::PackageSignature},
    {.name = "Missing", .outcome = "stale", .form = StatementForm::Missing},
    {.name = "OfferOlderThanLatest", .outcome = "verify", .offered = kV2, .latest = kV3},
    {.name = "OfferOfLatest", .outcome = "installs", .offered = kV2, .latest = kV2},
    {.name = "OfferNewerThanLatestDuringARollout", .outcome = "installs", .offered = kV3, .latest = kV2},
};

std::vector<StatementRow> StatementRows()
{
    std::vector<StatementRow> rows;
    for (const StatementCase& c : kStatements)
        for (Peer peer : {Peer::Service, Peer::Nginx})
            rows.push_back({c, peer});
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Table, StatementFlow, ::testing::ValuesIn(StatementRows()), [](const auto& info) {
    return std::string(info.param.c.name) + (info.param.peer == Peer::Service ? "_ServiceHttp" : "_NginxHttps");
});

// A background run nobody sees: a "stale" result ends it quietly, unless nothing has
// confirmed the client for more than 14 days; then it shows why, once a day.
struct BackgroundCase {
    const char* name;
    int confirmedDaysAgo;   // -1: never confirmed
    int shownHoursAgo;      // -1: never shown
    bool shows;
};
void PrintTo(const BackgroundCase& c, std::ostream* os) { *os << c.name; }

class StatementInBackground : public StatementFixture, public ::testing::WithParamInterface<BackgroundCase> {};

TEST_P(StatementInBackground, ShowsStaleOnlyWhenLongUnconfirmed)
{
    const BackgroundCase& b = GetParam();
    const StatementCase freeze{.name = "freeze", .outcome = "stale", .latest = kV2};
    ASSERT_NO_FATAL_FAILURE(Prepare(freeze, Peer::Service));
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    std::string record = "installed=" + std::string(kVersion) + "\n";
    if (b.confirmedDaysAgo >= 0)
        record += "confirmed=" + std::to_string(now - b.confirmedDaysAgo * 86400ll) + "\n";
    if (b.shownHoursAgo >= 0)
        record += "stale-shown=" + std::to_string(now - b.shownHoursAgo * 3600ll) + "\n";
    fs::create_directories(StateFolder() + "/Orvane");
    WriteFileText(RecordPath(), record);
    SetMode(RecordPath(), 0600);

    Start(false);
    ctl->OnTimer(TIMER_CHECK);
    ASSERT_TRUE(WaitFor([&] { return host.ended || host.Navigated("home.html#/info"); }));
    EXPECT_EQ(ctl->m_strLastText, "stale");
    EXPECT_EQ(host.shown, b.shows ? 1 : 0);
    EXPECT_EQ(host.ended, !b.shows);
    if (b.shows) {
        ctl->OnTitleChange("info");
        EXPECT_TRUE(host.Ran("showInfo('error','stale')"));
    }
    // Showing is recorded (at most once a day); a quiet end records nothing.
    const std::string after = ReadFileText(RecordPath());
    EXPECT_EQ(after == record, !b.shows) << after;
}

INSTANTIATE_TEST_SUITE_P(Table, StatementInBackground,
                         ::testing::Values(BackgroundCase{"ConfirmedYesterdayEndsQuietly", 1, -1, false},
                                           BackgroundCase{"UnconfirmedForFifteenDaysShows", 15, -1, true},
                                           BackgroundCase{"NeverConfirmedShows", -1, -1, true},
                                           BackgroundCase{"AlreadyShownTodayEndsQuietly", 15, 3, false},
                                           BackgroundCase{"ShownYesterdayShowsAgain", 15, 25, true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
