// nginx in front of two service instances on loopback, configured from service/deploy: checks,
// failover, resumed and signature-checked package downloads, catalogue reloads, the try-out script.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include "CheckDocuments.h"
#include "Deployment.h"
#include "FileIO.h"
#include "FileUtils.h"
#include "HttpClient.h"
#include "PackageVerification.h"
#include "Peers.h"

namespace fs = std::filesystem;

namespace {

const char* kOldVersion = "Orvane_Zuvo_1.0.0.001";
const char* kOldPackage = "OrvaneZuvo_1.0.0.001.zip";
const char* kNewVersion = "Orvane_Zuvo_1.0.0.002";
const char* kNewPackage = "OrvaneZuvo_1.0.0.002.zip";

std::string Offering(const std::string& version, const std::string& package)
{
    return "version = " + version + "\nfile = " + package + "\nkind = rar\n";
}

// What the updater posts with a local.xml of the shipped branch and no softwareversion (which
// is always offered); the fixture writes that local.xml.
std::string CheckBody()
{
    std::string body;
    BuildCheckRequestFrom("local.xml", body);
    return body;
}

// One check through the given client; the answer's fields, empty when the check failed.
AnswerMap Check(HttpClient& client, const std::string& url)
{
    AnswerMap map;
    std::string answer;
    if (client.PostText(url, CheckBody(), answer) && HasOffer(answer))
        ReadAnswer(answer, map);
    return map;
}

// A check as the updater makes it: the check address, then once more at the configured
// defurl when the first request fails; the answer's fields, empty when both failed.
AnswerMap CheckWithFallback(HttpClient& client, const std::string& url)
{
    auto done = std::make_shared<std::promise<std::string>>();
    auto answer = done->get_future();
    client.SetEventCallback([done, told = std::make_shared<std::atomic<bool>>(false)](unsigned kind, const char* text) {
        if (!told->exchange(true))
            done->set_value(kind == 1 && text ? text : "");
    });
    AnswerMap map;
    if (!client.StartCheck(url.c_str(), CheckBody().c_str()))
        return map;
    const std::string text = answer.get();
    if (HasOffer(text))
        ReadAnswer(text, map);
    return map;
}

class DeployTest : public testing::Test {
protected:
    void SetUp() override
    {
        for (const char* v : {"http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY"})
            unsetenv(v);
        fs::create_directory(Root());
        m_package = RandomBytes(1 << 20, 11);
        WriteFile(Root() + "/" + kOldPackage, m_package);
        WriteFile(Root() + "/" + kNewPackage, RandomBytes(1000, 12));
        WriteFile(Catalogue(), Offering(kOldVersion, kOldPackage));
        WriteFile("local.xml", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rootconfig><branch>Orvane Zuvo</branch></rootconfig>\n");
        m_module = ToWide(m_dir.Path() + "/");
    }

    std::string Root() const { return m_dir.Path() + "/packages"; }
    std::string Catalogue() const { return m_dir.Path() + "/catalogue.txt"; }

    // A client with the given transfer settings, reading them from the work folder.
    std::unique_ptr<HttpClient> MakeClient(const std::string& connectTimeout = "", const std::string& defurl = "")
    {
        WriteFile(m_dir.Path() + "/config.xml",
                  "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rootconfig><server><http RETRY_CONNECT_TIMES=\"60\" "
                  "CONNECT_TIMEOUT=\"" + connectTimeout + "\" LOG=\"0\"><defurl>" + defurl +
                  "</defurl><downloadPath>./download</downloadPath></http></server></rootconfig>\n");
        auto client = std::make_unique<HttpClient>();
        client->SetSettingsPath(m_dir.Path() + "/config.xml");
        client->Init(m_module.c_str());
        client->SetEventCallback([](unsigned, const char*) {});
        return client;
    }

    // Access-log lines of the checks, once there are `checks` of them: the upstream part
    // ("upstream=A" or "upstream=A, B").
    std::vector<std::string> CheckUpstreams(size_t checks) const
    {
        std::vector<std::string> upstreams;
        for (const auto& line : m_deployment.AccessLinesWith("\"POST /check ", checks))
            if (line.find("\"POST /check ") != std::string::npos)
                upstreams.push_back(line.substr(line.find("upstream=") + 9, line.rfind(' ') - line.find("upstream=") - 9));
        return upstreams;
    }

    TempWorkDir m_dir;
    std::wstring m_module;
    std::string m_package;
    Deployment m_deployment;
};

TEST_F(DeployTest, ChecksAreSharedByTheInstancesAndPointPackagesAtNginx)
{
    ASSERT_TRUE(m_deployment.Start(m_dir.Path(), Root(), Catalogue()));
    auto client = MakeClient();
    for (int i = 0; i < 6; ++i) {
        AnswerMap map = Check(*client, m_deployment.CheckUrl());
        EXPECT_EQ(map["Version"], kOldVersion) << i;
        EXPECT_EQ(map["FilePath"], m_deployment.Base() + "/packages") << i;
        EXPECT_EQ(map["FileName"], kOldPackage) << i;
    }
    auto upstreams = CheckUpstreams(6);
    ASSERT_EQ(upstreams.size(), 6u);
    for (size_t i = 0; i < m_deployment.Instances(); ++i)
        EXPECT_NE(std::find(upstreams.begin(), upstreams.end(), m_deployment.InstanceAddress(i)), upstreams.end())
            << "instance " << i << " answered no check";
}

// Several clients check at once, as the updater does (its defurl at nginx's second check path),
// while one instance is killed: nginx sends what that instance failed (also a POST it had
// already received) to the other one. A check whose answer the instance had begun when it
// died cannot be passed on (nginx has begun the answer to the client too); the client's one
// repeat at defurl gets it answered. So every check is answered.
TEST_F(DeployTest, EveryCheckIsAnsweredWhileAnInstanceIsKilled)
{
    ASSERT_TRUE(m_deployment.Start(m_dir.Path(), Root(), Catalogue()));
    const int clients = 4, checksEach = 40;
    std::vector<std::unique_ptr<HttpClient>> clientOf;
    for (int c = 0; c < clients; ++c)
        clientOf.push_back(MakeClient("", m_deployment.Base() + "/check2"));
    std::atomic<int> answered{0}, failed{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&, c] {
            for (int i = 0; i < checksEach; ++i) {
                if (CheckWithFallback(*clientOf[c], m_deployment.CheckUrl())["Version"] == kOldVersion)
                    ++answered;
                else
                    ++failed;
            }
        });
    for (int i = 0; i < 1000 && answered + failed < clients * checksEach / 4; ++i)
        usleep(5000);
    ASSERT_TRUE(m_deployment.Instance(0).Signal(SIGKILL));
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(answered, clients * checksEach);
    EXPECT_EQ(failed, 0);
    // After the kill a check that went to the dead instance was passed on to the other one.
    auto upstreams = CheckUpstreams(static_cast<size_t>(clients * checksEach));
    std::string passedOn = m_deployment.InstanceAddress(0) + ", " + m_deployment.InstanceAddress(1);
    EXPECT_NE(std::find(upstreams.begin(), upstreams.end(), passedOn), upstreams.end());
}

// The package is published with the publisher's tool (signature beside it, catalogue with its
// size and digest). The updater's own rule runs through nginx: the signature, fetched first
// at the package address + ".minisig", must name the offered file, version, kind and branch;
// then the transport fetches the package, paced and with a one-second limit per attempt, so
// the download is cut several times and resumed with Range, never past the signed size. The
// result is the published file, and its bytes pass the signature and the announced MD5.
TEST_F(DeployTest, InterruptedDownloadResumesToTheSignedPackage)
{
    std::string pub = m_dir.Path() + "/publisher.pub", sec = m_dir.Path() + "/publisher.key";
    ASSERT_TRUE(RunShell("minisign -G -W -p '" + pub + "' -s '" + sec + "' >/dev/null"));
    ASSERT_TRUE(RunShell(std::string(ORVANE_TOOLS_DIR) + "/publish-package.sh --public-key '" + pub + "' '" + Root() +
                         "/" + kOldPackage + "' " + kOldVersion + " '" + sec + "' '" + Catalogue() + "' >/dev/null"));
    ASSERT_TRUE(m_deployment.Start(m_dir.Path(), Root(), Catalogue(), 2, 400000));

    auto client = MakeClient("1");
    AnswerMap map = Check(*client, m_deployment.CheckUrl());
    std::string url = map["FilePath"] + "/" + map["FileName"];
    ASSERT_EQ(url, m_deployment.Base() + "/packages/" + kOldPackage);

    std::string keyLine;
    std::istringstream keyFile(ReadFile(pub));
    while (std::getline(keyFile, keyLine) && keyLine.rfind("RW", 0) != 0) {
    }
    PackageClaim claim;
    claim.publicKeys = {keyLine};
    claim.signatureAddress = url + ".minisig";
    claim.fileName = map["FileName"];
    claim.version = map["Version"];
    claim.kind = "exe";
    claim.branch = "Orvane Zuvo";
    claim.installedVersion = "Orvane_Zuvo_0.0.0.000";
    claim.md5 = map["MD5"];
    ASSERT_FALSE(claim.md5.empty());
    std::string why;
    SignedPackage package;
    ASSERT_EQ(CheckSignedOffer(claim, client->MakeFetcher(), package, why), PackageVerdict::Verified) << why;
    EXPECT_EQ(package.fields.size, m_package.size());

    std::string target = std::string("./download/") + kOldPackage;
    ASSERT_TRUE(client->DownloadFile(url, target, package.fields.size));
    EXPECT_TRUE(ReadFile(target) == m_package);
    InputFile file;
    ASSERT_TRUE(file.Open(target));
    EXPECT_EQ(VerifyPackageFile(file, &package, claim.md5, why), PackageVerdict::Verified) << why;

    // The signature's line comes before those of the package's attempts.
    const std::string packageRequest = std::string("GET /packages/") + kOldPackage + " ";
    const std::string signatureRequest = std::string("GET /packages/") + kOldPackage + ".minisig ";
    bool signatureFirst = false;
    std::vector<long long> resumedAt;
    for (const auto& line : m_deployment.AccessLinesWith(packageRequest, 2)) {
        if (line.find(signatureRequest) != std::string::npos)
            signatureFirst = resumedAt.empty();
        if (line.find(packageRequest) == std::string::npos)
            continue;
        std::smatch m;
        std::regex range("\"bytes=([0-9]+)-\"");
        resumedAt.push_back(std::regex_search(line, m, range) ? std::stoll(m[1]) : 0);
    }
    EXPECT_TRUE(signatureFirst);
    // Each attempt asks for the bytes after those the file holds (a slow attempt may add none).
    ASSERT_GE(resumedAt.size(), 2u) << "the download was never cut";
    EXPECT_EQ(resumedAt.front(), 0);
    EXPECT_GT(resumedAt.back(), 0);
    EXPECT_TRUE(std::is_sorted(resumedAt.begin(), resumedAt.end()));
}

struct HeaderCase {
    const char* name;
    std::string request;  // method and path
    std::string extra;    // more header lines
    const char* status;
    std::vector<std::string> mustContain;
    std::vector<std::string> mustLack = {};
};

void PrintTo(const HeaderCase& c, std::ostream* os)
{
    *os << c.name;
}

// What nginx tells caches and clients, per kind of path.
class DeployHeaders : public DeployTest, public testing::WithParamInterface<HeaderCase> {};

TEST_P(DeployHeaders, FollowTheKindOfPath)
{
    std::string sig = Root() + "/" + kOldPackage + ".minisig";
    WriteFile(sig, "untrusted comment: a stand-in\n");
    WriteFile(Root() + "/latest.statement", "branch:Orvane Zuvo\nlatest:1\nexpires:2030-01-01T00:00:00Z\n");
    WriteFile(Root() + "/latest.statement.minisig", "untrusted comment: a stand-in\n");
    ASSERT_TRUE(m_deployment.Start(m_dir.Path(), Root(), Catalogue()));
    std::string path = GetParam().request;
    std::string body = path.rfind("POST", 0) == 0 ? CheckBody() : "";
    std::string response = RawExchange(m_deployment.Port(), path + " HTTP/1.1\r\nHost: updates\r\nConnection: close\r\n" +
                                                               GetParam().extra + "Content-Length: " +
                                                               std::to_string(body.size()) + "\r\n\r\n" + body);
    std::string head = response.substr(0, response.find("\r\n\r\n"));
    EXPECT_EQ(head.substr(0, head.find("\r\n")), std::string("HTTP/1.1 ") + GetParam().status) << head;
    for (const auto& text : GetParam().mustContain)
        EXPECT_NE(head.find(text), std::string::npos) << text << "\n" << head;
    for (const auto& text : GetParam().mustLack)
        EXPECT_EQ(head.find(text), std::string::npos) << text << "\n" << head;
}

const std::string kLongLived = "Cache-Control: public, max-age=31536000, immutable";

INSTANTIATE_TEST_SUITE_P(
    , DeployHeaders,
    testing::Values(
        HeaderCase{"CheckAnswerIsNeverCached", "POST /check", "", "200 OK", {"Cache-Control: no-store"}, {"max-age"}},
        HeaderCase{"EveryCheckPathIsServed", "POST /services/update/get_new_version", "", "200 OK", {"no-store"}},
        HeaderCase{"CheckTakesOnlyPost", "GET /check", "", "403 Forbidden", {}},
        HeaderCase{"PackageIsCachedLongWithETag", std::string("GET /packages/") + kOldPackage, "", "200 OK",
                   {kLongLived, "ETag: \"", "Accept-Ranges: bytes", "Content-Length: 1048576"}},
        HeaderCase{"PackageRange", std::string("GET /packages/") + kOldPackage, "Range: bytes=10-19\r\n",
                   "206 Partial Content", {"Content-Range: bytes 10-19/1048576", kLongLived}},
        HeaderCase{"RangeBehindTheEnd", std::string("GET /packages/") + kOldPackage, "Range: bytes=1048576-\r\n",
                   "416 Requested Range Not Satisfiable", {"Content-Range: bytes */1048576"}},
        HeaderCase{"SignatureIsAskedForAgain", std::string("GET /packages/") + kOldPackage + ".minisig", "", "200 OK",
                   {"Cache-Control: no-cache", "ETag: \""}},
        // A renewed statement replaces the old one under its name: caches ask again each time.
        HeaderCase{"StatementIsAskedForAgain", "GET /packages/latest.statement", "", "200 OK",
                   {"Cache-Control: no-cache"}, {"max-age"}},
        HeaderCase{"StatementSignatureIsAskedForAgain", "GET /packages/latest.statement.minisig", "", "200 OK",
                   {"Cache-Control: no-cache"}, {"max-age"}},
        HeaderCase{"MissingPackageIsNotCached", "GET /packages/none.zip", "", "404 Not Found", {}, {"max-age"}},
        HeaderCase{"NothingOutsideThePackages", "GET /catalogue.txt", "", "404 Not Found", {}},
        HeaderCase{"NoClimbingOutOfThePackages", "GET /packages/../catalogue.txt", "", "404 Not Found", {}},
        HeaderCase{"NoEncodedClimbing", "GET /packages/%2e%2e/catalogue.txt", "", "404 Not Found", {}},
        HeaderCase{"MetricsOfAnInstanceAreNeverCached", "GET /metrics/2", "", "200 OK",
                   {"Cache-Control: no-store", "Content-Type: text/plain; version=0.0.4"}, {"max-age"}},
        HeaderCase{"MetricsOnlyForReading", "POST /metrics/1", "", "403 Forbidden", {}},
        HeaderCase{"MetricsOfNoInstance", "GET /metrics/3", "", "404 Not Found", {}}),
    [](const testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.name); });

struct ReloadCase {
    const char* name;
    std::string catalogue;  // empty: the catalogue file is removed
    bool taken;             // the instances answer from the new catalogue
    const char* logText;    // what each instance says on standard error
};

void PrintTo(const ReloadCase& c, std::ostream* os)
{
    *os << c.name;
}

class DeployReload : public DeployTest, public testing::WithParamInterface<ReloadCase> {
protected:
    // SIGHUP to every instance, then waits until each has said text for the count-th time.
    void HangUp(const std::string& text, size_t count)
    {
        std::string why;
        ASSERT_TRUE(m_deployment.HangUp(text, count, &why)) << why;
    }
    // The version offered by each of the next four checks (they go round both instances).
    std::vector<std::string> NextVersions(HttpClient& client)
    {
        std::vector<std::string> versions;
        for (int i = 0; i < 4; ++i)
            versions.push_back(Check(client, m_deployment.CheckUrl())["Version"]);
        return versions;
    }
};

// Changing the catalogue and sending SIGHUP is all a publisher does to offer a new version;
// a catalogue that does not load changes nothing and says why.
TEST_P(DeployReload, NextCheckAnswersFromTheCatalogueThatLoaded)
{
    ASSERT_TRUE(m_deployment.Start(m_dir.Path(), Root(), Catalogue()));
    auto client = MakeClient();
    ASSERT_EQ(NextVersions(*client), std::vector<std::string>(4, kOldVersion));

    if (GetParam().catalogue.empty())
        fs::remove(Catalogue());
    else
        WriteFile(Catalogue(), GetParam().catalogue);
    HangUp(GetParam().logText, 1);
    const char* expected = GetParam().taken ? kNewVersion : kOldVersion;
    EXPECT_EQ(NextVersions(*client), std::vector<std::string>(4, expected));

    if (!GetParam().taken) {
        // The instances still take the next good catalogue.
        WriteFile(Catalogue(), Offering(kNewVersion, kNewPackage));
        HangUp("catalogue reloaded", 1);
        EXPECT_EQ(NextVersions(*client), std::vector<std::string>(4, kNewVersion));
    }
}

INSTANTIATE_TEST_SUITE_P(
    , DeployReload,
    testing::Values(
        ReloadCase{"NewVersionIsOffered", Offering(kNewVersion, kNewPackage), true,
                   "catalogue reloaded, offering Orvane_Zuvo_1.0.0.002 (OrvaneZuvo_1.0.0.002.zip)"},
        ReloadCase{"CatalogueWithoutVersionKeepsTheOld", std::string("file = ") + kNewPackage + "\n", false,
                   "catalogue not reloaded, still offering Orvane_Zuvo_1.0.0.001 (OrvaneZuvo_1.0.0.001.zip): "},
        ReloadCase{"BrokenLineKeepsTheOld", std::string("version ") + kNewVersion + "\nfile = " + kNewPackage + "\n",
                   false, ":1: expected key = value"},
        ReloadCase{"MissingPackageKeepsTheOld", Offering(kNewVersion, "OrvaneZuvo_9.zip"), false,
                   "cannot read the package"},
        ReloadCase{"PackageNotThePublishedOneKeepsTheOld",
                   Offering(kNewVersion, kNewPackage) + "bytes = 1000\nmd5 = 0123456789abcdef0123456789abcdef\n", false,
                   "is not the one published"},
        ReloadCase{"RemovedCatalogueKeepsTheOld", "", false, "cannot read the catalogue"}),
    [](const testing::TestParamInfo<ReloadCase>& info) { return std::string(info.param.name); });

// One GET over a connection from the given loopback address (127.0.0.0/8 reaches the same
// machine from any of its addresses); the whole response.
std::string GetFrom(const char* source, int port, const std::string& path)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{}, remote{};
    local.sin_family = remote.sin_family = AF_INET;
    inet_pton(AF_INET, source, &local.sin_addr);
    remote.sin_port = htons(static_cast<uint16_t>(port));
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: updates\r\nConnection: close\r\n\r\n";
    std::string response;
    if (bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
        connect(s, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0 &&
        send(s, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char buf[65536];
        ssize_t n;
        while ((n = recv(s, buf, sizeof buf, 0)) > 0)
            response.append(buf, static_cast<size_t>(n));
    }
    close(s);
    return response;
}

// The instances' metrics are for the machine itself and the monitoring addresses it is told.
TEST_F(DeployTest, MetricsOnlyForLoopbackAndTheAllowedAddresses)
{
    m_deployment.SetConfigArguments("--metrics-allow 127.0.0.3");
    ASSERT_TRUE(m_deployment.Start(m_dir.Path(), Root(), Catalogue()));
    for (const char* path : {"/metrics/1", "/metrics/2"}) {
        const std::string own = GetFrom("127.0.0.1", m_deployment.Port(), path);
        EXPECT_EQ(HttpStatusOf(own), 200) << own;
        EXPECT_NE(own.find("orvane_checks_total{outcome=\"offered\"}"), std::string::npos) << own;
        EXPECT_EQ(HttpStatusOf(GetFrom("127.0.0.3", m_deployment.Port(), path)), 200) << path;
        EXPECT_EQ(HttpStatusOf(GetFrom("127.0.0.2", m_deployment.Port(), path)), 403) << path;
    }
}

// service/deploy/run-local.sh: prints nginx's address, serves checks and packages through it,
// and leaves nothing running or on disk when it is stopped.
TEST_F(DeployTest, TryOutScriptServesAndStopsWhatItStarted)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string previousTmp = tmp ? tmp : "";
    setenv("TMPDIR", m_dir.Path().c_str(), 1);
    ChildProcess script;
    std::string err = m_dir.Path() + "/run-local.err";
    ASSERT_TRUE(script.Spawn({std::string(ORVANE_DEPLOY_DIR) + "/run-local.sh", "--catalogue", Catalogue(), "--root",
                              Root(), "--instances", "2", "--service", ORVANE_SERVICE_BIN},
                             err));
    std::string address = script.ReadLine(20000);
    if (tmp)
        setenv("TMPDIR", previousTmp.c_str(), 1);
    else
        unsetenv("TMPDIR");
    ASSERT_EQ(address.rfind("http://127.0.0.1:", 0), 0u) << address << ReadFile(err);
    int port = std::atoi(address.c_str() + 17);

    auto client = MakeClient();
    AnswerMap map = Check(*client, address + "/check");
    EXPECT_EQ(map["FilePath"], address + "/packages");
    ASSERT_TRUE(client->DownloadFile(map["FilePath"] + "/" + map["FileName"], "./download/p.zip"));
    EXPECT_TRUE(ReadFile("./download/p.zip") == m_package);

    ASSERT_TRUE(WaitForText(err, "Ctrl-C stops", 1, 5000));
    std::string said = ReadFile(err);
    std::vector<int> instancePorts;
    std::vector<pid_t> instancePids;
    std::regex instance("instance [0-9]+: http://127\\.0\\.0\\.1:([0-9]+) \\(pid ([0-9]+)\\)");
    for (std::sregex_iterator it(said.begin(), said.end(), instance), end; it != end; ++it) {
        instancePorts.push_back(std::stoi((*it)[1]));
        instancePids.push_back(std::stoi((*it)[2]));
    }
    ASSERT_EQ(instancePorts.size(), 2u) << said;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(said, m, std::regex("access log: (\\S+)/access\\.log"))) << said;
    std::string folder = m[1];
    EXPECT_TRUE(fs::is_directory(folder));

    script.Stop();  // SIGTERM, as a user's Ctrl-C or a service manager
    EXPECT_FALSE(Connectable(port));
    for (size_t i = 0; i < instancePorts.size(); ++i) {
        EXPECT_FALSE(Connectable(instancePorts[i])) << i;
        EXPECT_NE(kill(instancePids[i], 0), 0) << "instance " << i << " still runs";
    }
    EXPECT_FALSE(fs::exists(folder));
}

} // namespace
