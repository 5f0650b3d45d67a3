// The transport over TLS against nginx with certificates of a test authority, and the capped fetch of small files.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>

#include "FileUtils.h"
#include "HttpClient.h"
#include "Peers.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The first report of a client that is not progress.
struct EndReport {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::pair<unsigned, std::string>> events;

    EventCallback Callback()
    {
        return [this](unsigned kind, const char* text) {
            if (kind == 0)
                return;
            std::lock_guard<std::mutex> guard(lock);
            events.emplace_back(kind, text);
            changed.notify_all();
        };
    }
    std::pair<unsigned, std::string> Wait()
    {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait_for(guard, 30s, [this] { return !events.empty(); });
        return events.empty() ? std::make_pair(99u, std::string("timeout")) : events.front();
    }
};

const char kAnswer[] = "<UpdateInfo><ErrMsg>up to date</ErrMsg></UpdateInfo>";

// One authority and its certificates for the whole program: made once with openssl.
class Tls : public testing::Test {
protected:
    static std::string s_folder;
    static TestAuthority s_authority;

    static void SetUpTestSuite()
    {
        std::string missing;
        if (!PeersAvailable(&missing))
            GTEST_SKIP() << missing;
        s_folder = NewTempFolder("orv-tls-");
        ASSERT_FALSE(s_folder.empty());
        ASSERT_TRUE(s_authority.Make(s_folder));
        ASSERT_TRUE(s_authority.Issue("loopback", "IP:127.0.0.1,DNS:localhost", 2));
        ASSERT_TRUE(s_authority.Issue("otherhost", "DNS:other.example", 2));
        ASSERT_TRUE(s_authority.Issue("expired", "IP:127.0.0.1,DNS:localhost", -1));
    }
    static void TearDownTestSuite()
    {
        if (!s_folder.empty())
            fs::remove_all(s_folder);
    }

    void SetUp() override
    {
        for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY",
                              "all_proxy", "ALL_PROXY"})
            SetEnvironment(v, std::nullopt);
        fs::create_directory(Root());
        m_package = RandomBytes(300000, 11);
        WriteFile(Root() + "/pkg.bin", m_package);
        WriteFile(Root() + "/pkg.bin.minisig", "small file\n");
    }

    std::string Root() const { return m_dir.Path() + "/packages"; }

    // A client whose program folder is the work folder; cafile is relative to it.
    std::unique_ptr<HttpClient> MakeClient(const std::string& cafile, const std::string& retries = "1",
                                           const std::string& defurl = "")
    {
        WriteFile(m_dir.Path() + "/config.xml",
                  "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rootconfig><server><http RETRY_CONNECT_TIMES=\"" +
                      retries + "\" CONNECT_TIMEOUT=\"10\" LOG=\"0\"><defurl>" + defurl + "</defurl><url>unused</url>"
                      "<downloadPath>./download</downloadPath></http>" +
                      (cafile.empty() ? "" : "<cafile>" + cafile + "</cafile>") + "</server></rootconfig>\n");
        auto client = std::make_unique<HttpClient>();
        client->SetSettingsPath(m_dir.Path() + "/config.xml");
        m_module = ToWide(m_dir.Path() + "/");
        client->Init(m_module.c_str());
        client->SetEventCallback(m_report.Callback());
        return client;
    }

    // nginx speaking TLS with the authority's certificate for the loopback address.
    static NginxOptions LoopbackTls()
    {
        NginxOptions options;
        options.certificate = s_authority.Certificate("loopback");
        options.key = s_authority.Key("loopback");
        return options;
    }

    // An address of the TLS server, by the host name its certificates are checked for here.
    static std::string Url(const NginxPeer& nginx, const std::string& path)
    {
        std::string base = nginx.Base();
        const size_t host = base.find("127.0.0.1");
        return base.replace(host, 9, TlsHostName()) + path;
    }

    TempWorkDir m_dir;
    std::wstring m_module;
    std::string m_package;
    EndReport m_report;
};

std::string Tls::s_folder;
TestAuthority Tls::s_authority;

// ---- certificate checks: each row for the check, the download and the small fetch ----

enum class Operation { Check, Download, Fetch };

struct TlsCase {
    const char* name;
    const char* certificate;   // issued by the test authority
    const char* cafile;        // cafile of config.xml; "" for none
    bool caPresent;            // the authority's certificate is in the program folder under that name
    bool trusted;              // the transfers succeed
};

struct TlsRow {
    TlsCase tls;
    Operation operation;
};
void PrintTo(const TlsRow& r, std::ostream* os) { *os << r.tls.name; }

class Certificates : public Tls, public testing::WithParamInterface<TlsRow> {};

TEST_P(Certificates, DecideTheTransfer)
{
    const TlsCase& c = GetParam().tls;
    if (!*c.cafile) {
        if (const std::string missing = SystemTrustMissing(); !missing.empty())
            GTEST_SKIP() << missing;
    }
    NginxPeer nginx;
    NginxOptions options;
    options.certificate = s_authority.Certificate(c.certificate);
    options.key = s_authority.Key(c.certificate);
    options.checkAnswer = kAnswer;
    ASSERT_TRUE(nginx.StartWith(Root(), m_dir.Path(), options));
    if (c.caPresent) {
        fs::create_directories(fs::path(m_dir.Path() + "/" + c.cafile).parent_path());
        fs::copy_file(s_authority.CaFile(), m_dir.Path() + "/" + c.cafile);
    }
    ASSERT_EQ(nginx.Base().rfind("https://", 0), 0u);
    // Two attempts: a failed handshake is not followed by any other kind of request.
    auto client = MakeClient(c.cafile, "2");

    switch (GetParam().operation) {
    case Operation::Check: {
        client->StartCheck(Url(nginx, "/check").c_str(), "<clientinfo/>");
        const auto end = m_report.Wait();
        EXPECT_EQ(end.second, c.trusted ? kAnswer : "post");
        break;
    }
    case Operation::Download: {
        client->StartDownload(Url(nginx, "/packages/pkg.bin").c_str(), "./download/pkg.bin");
        const auto end = m_report.Wait();
        EXPECT_EQ(end.second, c.trusted ? "hello" : "download");
        EXPECT_EQ(ReadFile("download/pkg.bin") == m_package, c.trusted);
        break;
    }
    case Operation::Fetch: {
        std::string body = "stale";
        EXPECT_EQ(client->MakeFetcher()(Url(nginx, "/packages/pkg.bin.minisig"), 1024, body), c.trusted);
        EXPECT_EQ(body, c.trusted ? "small file\n" : "");
        break;
    }
    }
    // A refused certificate ends it: no request reached the server, in TLS or in plain http
    // (which nginx would log with status 400).
    if (!c.trusted) {
        EXPECT_EQ(nginx.Requests(), std::vector<std::string>{});
    }
}

std::vector<TlsRow> CertificateRows()
{
    const TlsCase cases[] = {
        {"TrustedThroughTheCaFile", "loopback", "ca.pem", true, true},
        {"CaFileInAFolder", "loopback", "certs/ca.pem", true, true},
        {"UnknownAuthority", "loopback", "", false, false},
        {"WrongHostName", "otherhost", "ca.pem", true, false},
        {"Expired", "expired", "ca.pem", true, false},
        {"CaFileMissing", "loopback", "ca.pem", false, false},
    };
    std::vector<TlsRow> rows;
    for (const TlsCase& c : cases)
        for (Operation op : {Operation::Check, Operation::Download, Operation::Fetch})
            rows.push_back({c, op});
    return rows;
}

std::string OperationName(Operation op)
{
    switch (op) {
    case Operation::Check: return "Check";
    case Operation::Download: return "Download";
    case Operation::Fetch: return "Fetch";
    }
    return "?";
}
void PrintTo(Operation op, std::ostream* os) { *os << OperationName(op); }

INSTANTIATE_TEST_SUITE_P(Table, Certificates, testing::ValuesIn(CertificateRows()), [](const auto& info) {
    return std::string(info.param.tls.name) + OperationName(info.param.operation);
});

// ---- redirects: an https request never continues over plain http ----

class Redirects : public Tls, public testing::WithParamInterface<Operation> {};

TEST_P(Redirects, FromHttpsToHttpAreRefused)
{
    ServicePeer plain;
    ASSERT_TRUE(plain.Start(Root(), m_dir.Path()));
    NginxPeer nginx;
    NginxOptions options = LoopbackTls();
    options.redirectTo = plain.Base() + "/packages/";
    ASSERT_TRUE(nginx.StartWith(Root(), m_dir.Path(), options));
    fs::copy_file(s_authority.CaFile(), m_dir.Path() + "/ca.pem");
    auto client = MakeClient("ca.pem");

    const std::string moved = Url(nginx, "/moved/");
    switch (GetParam()) {
    case Operation::Check:
        client->StartCheck((moved + "check").c_str(), "<clientinfo/>");
        EXPECT_EQ(m_report.Wait().second, "post");
        break;
    case Operation::Download:
        client->StartDownload((moved + "pkg.bin").c_str(), "./download/pkg.bin");
        EXPECT_EQ(m_report.Wait().second, "download");
        break;
    case Operation::Fetch: {
        std::string body;
        EXPECT_FALSE(client->MakeFetcher()(moved + "pkg.bin.minisig", 1024, body));
        break;
    }
    }
    EXPECT_FALSE(nginx.Requests().empty()) << "the https request was made";
    EXPECT_EQ(ReadFile(m_dir.Path() + "/service.log"), "") << "the plain http server was never asked";
}

INSTANTIATE_TEST_SUITE_P(Table, Redirects, testing::Values(Operation::Check, Operation::Download, Operation::Fetch),
                         [](const auto& info) { return OperationName(info.param); });

// A check whose https request fails on the certificate (an authority the client does not
// know) never falls back to a plain-http defurl, where an attacker on the path could answer.
TEST_F(Tls, HttpsCheckWithAnUnknownAuthorityNeverFallsBackToHttp)
{
    ServicePeer plain;
    ASSERT_TRUE(plain.Start(Root(), m_dir.Path()));
    NginxPeer nginx;
    NginxOptions options = LoopbackTls();
    options.checkAnswer = kAnswer;
    ASSERT_TRUE(nginx.StartWith(Root(), m_dir.Path(), options));
    // The client trusts another authority only.
    TestAuthority stranger;
    fs::create_directory(m_dir.Path() + "/stranger");
    ASSERT_TRUE(stranger.Make(m_dir.Path() + "/stranger"));
    fs::copy_file(stranger.CaFile(), m_dir.Path() + "/ca.pem");
    auto client = MakeClient("ca.pem", "1", plain.CheckUrl("/check2"));
    ASSERT_TRUE(client->StartCheck(Url(nginx, "/check").c_str(), "<clientinfo/>"));
    EXPECT_EQ(m_report.Wait(), (std::pair<unsigned, std::string>{5, "post"}));
    EXPECT_EQ(plain.RequestsSeen(), std::vector<std::string>{}) << "the plain http service was never asked";
}

// ---- protocol versions: nothing older than TLS 1.2, whatever the system's library allows ----

struct VersionCase {
    const char* name;
    const char* serverVersion;  // the only version nginx speaks
    bool fetched;
};
void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.name; }

class TlsVersions : public Tls, public testing::WithParamInterface<VersionCase> {};

TEST_P(TlsVersions, BelowOnePointTwoAreRefused)
{
    NginxPeer nginx;
    NginxOptions options = LoopbackTls();
    options.tlsVersion = GetParam().serverVersion;
    ASSERT_TRUE(nginx.StartWith(Root(), m_dir.Path(), options));
    fs::copy_file(s_authority.CaFile(), m_dir.Path() + "/ca.pem");
    auto client = MakeClient("ca.pem");
    std::string body;
    EXPECT_EQ(client->MakeFetcher()(Url(nginx, "/packages/pkg.bin.minisig"), 1024, body), GetParam().fetched);
    EXPECT_EQ(body, GetParam().fetched ? "small file\n" : "");
}

INSTANTIATE_TEST_SUITE_P(Table, TlsVersions,
                         testing::Values(VersionCase{"OnePointTwo", "TLSv1.2", true},
                                         VersionCase{"OnePointOne", "TLSv1.1", false},
                                         VersionCase{"OnePointZero", "TLSv1", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the fetch of small files keeps to its limit and does not ask again in vain ----

struct FetchCase {
    const char* name;
    const char* file;       // under /packages/
    size_t limit;
    bool fetched;
};
void PrintTo(const FetchCase& c, std::ostream* os) { *os << c.name; }

class Fetches : public Tls, public testing::WithParamInterface<FetchCase> {};

TEST_P(Fetches, KeepToTheLimit)
{
    const FetchCase& c = GetParam();
    WriteFile(Root() + "/exact.txt", std::string(1000, 'e'));
    ServicePeer service;
    ASSERT_TRUE(service.Start(Root(), m_dir.Path()));
    // Three attempts are configured: a missing or oversized file is asked for once.
    auto client = MakeClient("", "3");
    std::string body = "stale";
    EXPECT_EQ(client->MakeFetcher()(service.PackageUrl(c.file), c.limit, body), c.fetched);
    EXPECT_EQ(body, c.fetched ? ReadFile(Root() + "/" + c.file) : "");
    const std::string log = ReadFile(m_dir.Path() + "/service.log");
    size_t requests = 0;
    for (size_t at = log.find("GET /packages/"); at != std::string::npos; at = log.find("GET /packages/", at + 1))
        ++requests;
    EXPECT_EQ(requests, 1u);
}

INSTANTIATE_TEST_SUITE_P(Table, Fetches,
                         testing::Values(FetchCase{"SmallFile", "pkg.bin.minisig", 1024, true},
                                         FetchCase{"ExactlyAtTheLimit", "exact.txt", 1000, true},
                                         FetchCase{"OverTheLimit", "exact.txt", 999, false},
                                         FetchCase{"LargeFile", "pkg.bin", 16384, false},
                                         FetchCase{"Missing", "none.minisig", 1024, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Tls, FetchAfterTheClientHasGoneFailsAtOnce)
{
    ServicePeer service;
    ASSERT_TRUE(service.Start(Root(), m_dir.Path()));
    HttpClient::Fetcher fetch;
    {
        auto client = MakeClient("", "60");
        fetch = client->MakeFetcher();
    }
    std::string body;
    EXPECT_FALSE(fetch(service.PackageUrl("pkg.bin.minisig"), 1024, body));
    EXPECT_EQ(ReadFile(m_dir.Path() + "/service.log"), "") << "no request is made for a client that has gone";
}

} // namespace
