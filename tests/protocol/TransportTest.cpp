// The HTTP transport against real servers on loopback: the bundled service, nginx and a forwarding proxy.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "CheckDocuments.h"
#include "FileUtils.h"
#include "HttpClient.h"
#include "Peers.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Collects the reports of a client: progress values apart, everything else in order.
struct Recorder {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<int> progress;
    std::vector<std::pair<unsigned, std::string>> events;

    EventCallback Callback()
    {
        return [this](unsigned kind, const char* text) {
            std::lock_guard<std::mutex> guard(lock);
            if (kind == 0)
                progress.push_back(*reinterpret_cast<const int*>(text));
            else
                events.emplace_back(kind, text);
            changed.notify_all();
        };
    }
    // Waits for the first report that is not progress.
    std::pair<unsigned, std::string> WaitEnd(std::chrono::seconds limit = 30s)
    {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait_for(guard, limit, [this] { return !events.empty(); });
        return events.empty() ? std::make_pair(99u, std::string("timeout")) : events.front();
    }
    std::vector<std::pair<unsigned, std::string>> Events()
    {
        std::lock_guard<std::mutex> guard(lock);
        return events;
    }
};

struct Settings {
    std::string retry = "60";
    std::string timeout;
    std::string log = "0";
    std::string defurl;
    std::string downloadPath = "./download";
};

void WriteSettings(const std::string& path, const Settings& s)
{
    WriteFile(path, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rootconfig><server><http RETRY_CONNECT_TIMES=\"" +
                        s.retry + "\" CONNECT_TIMEOUT=\"" + s.timeout + "\" RETRY_SLEEP=\"1\" LOG=\"" + s.log +
                        "\"><defurl>" + s.defurl + "</defurl><url>unused</url><downloadPath>" + s.downloadPath +
                        "</downloadPath></http></server></rootconfig>\n");
}

const size_t kPackageSize = 1 << 20;

// Why peer tests cannot run here, or "" when they can.
std::string PeersMissing()
{
    std::string reason;
    return PeersAvailable(&reason) ? "" : reason;
}

class TransportTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (const std::string missing = PeersMissing(); !missing.empty())
            GTEST_SKIP() << missing;
        for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY"})
            SetEnvironment(v, std::nullopt);
        fs::create_directory(Root());
        m_package = RandomBytes(kPackageSize, 7);
        WriteFile(Root() + "/pkg.bin", m_package);
    }

    std::string Root() const { return m_dir.Path() + "/packages"; }
    std::string Target() const { return "./download/pkg.bin"; }

    // A client reading its settings from the work folder, reporting to m_events.
    std::unique_ptr<HttpClient> MakeClient(const Settings& settings = {})
    {
        WriteSettings(m_dir.Path() + "/config.xml", settings);
        auto client = std::make_unique<HttpClient>();
        client->SetSettingsPath(m_dir.Path() + "/config.xml");
        m_module = ToWide(m_dir.Path() + "/");
        client->Init(m_module.c_str());
        client->SetEventCallback(m_events.Callback());
        return client;
    }

    // Records, as each failure is told, whether path is still there: the error page shows
    // at once, so what the failure removes must be gone by then.
    void NoteAtFailure(HttpClient& client, const std::string& path, std::vector<bool>& present)
    {
        client.SetEventCallback([record = m_events.Callback(), path, &present](unsigned kind, const char* text) {
            if (kind == 5)
                present.push_back(fs::exists(fs::symlink_status(path)));
            record(kind, text);
        });
    }

    void WritePartial(size_t bytes)
    {
        fs::create_directory("download");
        WriteFile(Target(), m_package.substr(0, bytes));
    }

    TempWorkDir m_dir;
    std::wstring m_module;
    std::string m_package;
    Recorder m_events;
};

using Events = std::vector<std::pair<unsigned, std::string>>;

// ---- Download cases run against the bundled service and against nginx.

enum class Peer { Service, Nginx };

const char* NameOf(Peer peer) { return peer == Peer::Service ? "Service" : "Nginx"; }
void PrintTo(Peer peer, std::ostream* out) { *out << NameOf(peer); }

class DownloadPeers : public TransportTest, public testing::WithParamInterface<Peer> {
protected:
    void SetUp() override
    {
        TransportTest::SetUp();
        if (IsSkipped())
            return;
        if (GetParam() == Peer::Service)
            m_peer = std::make_unique<ServicePeer>();
        else
            m_peer = std::make_unique<NginxPeer>();
        ASSERT_TRUE(m_peer->Start(Root(), m_dir.Path()));
    }
    std::unique_ptr<PackagePeer> m_peer;
};

TEST_P(DownloadPeers, ResumesAPartialFileAndCountsItsBytesAsDone)
{
    const size_t partial = 400000;
    WritePartial(partial);
    auto client = MakeClient();
    EXPECT_TRUE(client->DownloadFile(m_peer->PackageUrl("pkg.bin"), Target()));
    EXPECT_EQ(m_events.Events(), (Events{{2, "hello"}}));
    EXPECT_TRUE(ReadFile(Target()) == m_package);
    EXPECT_EQ(m_peer->RangesSeen(), std::vector<std::string>{"bytes=400000-"});
    ASSERT_FALSE(m_events.progress.empty());
    EXPECT_GE(m_events.progress.front(), static_cast<int>(partial * 100 / kPackageSize));
}

TEST_P(DownloadPeers, FreshDownloadArrivesWhole)
{
    auto client = MakeClient();
    EXPECT_TRUE(client->DownloadFile(m_peer->PackageUrl("pkg.bin"), Target()));
    EXPECT_EQ(m_events.Events(), (Events{{2, "hello"}}));
    EXPECT_TRUE(ReadFile(Target()) == m_package);
}

// A server without Range support: the first refusal retries as it was, the second
// empties the folder and the third attempt starts from byte 0.
TEST_P(DownloadPeers, ServerWithoutRangeRestartsFromZero)
{
    WritePartial(1000);
    auto client = MakeClient();
    EXPECT_TRUE(client->DownloadFile(m_peer->NoRangeUrl("pkg.bin"), Target()));
    EXPECT_EQ(m_events.Events(), (Events{{2, "hello"}}));
    EXPECT_TRUE(ReadFile(Target()) == m_package);
    EXPECT_EQ(m_peer->RangesSeen(), (std::vector<std::string>{"bytes=1000-", "bytes=1000-", ""}));
}

// A file that is already complete: the server refuses the range past its end and names
// the full size, which ends the download at once.
TEST_P(DownloadPeers, CompleteFileEndsWithoutRetries)
{
    WritePartial(kPackageSize);
    auto client = MakeClient();
    EXPECT_TRUE(client->DownloadFile(m_peer->PackageUrl("pkg.bin"), Target()));
    EXPECT_EQ(m_events.Events(), (Events{{2, "hello"}}));
    EXPECT_TRUE(ReadFile(Target()) == m_package);
    EXPECT_EQ(m_peer->RangesSeen().size(), 1u);
}

// A local file longer than the package cannot be a piece of it: the refusals count as
// range errors, so the second one empties the folder and the download starts over.
TEST_P(DownloadPeers, LongerLocalFileStartsOver)
{
    fs::create_directory("download");
    WriteFile(Target(), m_package + "tail");
    auto client = MakeClient();
    EXPECT_TRUE(client->DownloadFile(m_peer->PackageUrl("pkg.bin"), Target()));
    EXPECT_EQ(m_events.Events(), (Events{{2, "hello"}}));
    EXPECT_TRUE(ReadFile(Target()) == m_package);
    std::string past = "bytes=" + std::to_string(kPackageSize + 4) + "-";
    EXPECT_EQ(m_peer->RangesSeen(), (std::vector<std::string>{past, past, ""}));
}

// An error answer's page must not land in the package file, where the next attempt
// would resume behind it.
TEST_P(DownloadPeers, ErrorPageIsNotWrittenIntoThePackage)
{
    Settings s;
    s.retry = "1";
    auto client = MakeClient(s);
    EXPECT_FALSE(client->DownloadFile(m_peer->PackageUrl("missing.bin"), Target()));
    EXPECT_EQ(m_events.Events(), (Events{{5, "download"}}));
    EXPECT_EQ(ReadFile(Target()), "");
}

INSTANTIATE_TEST_SUITE_P(, DownloadPeers, testing::Values(Peer::Service, Peer::Nginx),
                         [](const testing::TestParamInfo<Peer>& info) { return NameOf(info.param); });

// ---- Downloads from faulty service instances.

TEST_F(TransportTest, ConnectionsDroppedEveryFewBytesStillEndComplete)
{
    ServicePeer peer({"--drop-after", "200000"});
    ASSERT_TRUE(peer.Start(Root(), m_dir.Path()));
    auto client = MakeClient();
    EXPECT_TRUE(client->DownloadFile(peer.PackageUrl("pkg.bin"), Target()));
    EXPECT_EQ(m_events.Events(), (Events{{2, "hello"}}));
    EXPECT_TRUE(ReadFile(Target()) == m_package);
    EXPECT_EQ(peer.RangesSeen().size(), 6u);  // 5 × 200000 bytes, then the rest
}

TEST_F(TransportTest, StalledTransferIsCutAndResumed)
{
    ServicePeer peer({"--stall", "--stall-seconds", "30"});
    ASSERT_TRUE(peer.Start(Root(), m_dir.Path()));
    auto client = MakeClient();
    EXPECT_TRUE(client->DownloadFile(peer.PackageUrl("pkg.bin"), Target()));
    EXPECT_EQ(m_events.Events(), (Events{{2, "hello"}}));
    EXPECT_TRUE(ReadFile(Target()) == m_package);
    EXPECT_EQ(peer.RangesSeen(), (std::vector<std::string>{"", "bytes=524288-"}));
}

// CONNECT_TIMEOUT limits each attempt: a slow package arrives in pieces, each attempt
// resuming where the file ends.
TEST_F(TransportTest, TimeLimitedAttemptsResumeEachOther)
{
    ServicePeer peer({"--rate", "400000"});
    ASSERT_TRUE(peer.Start(Root(), m_dir.Path()));
    Settings s;
    s.timeout = "1";
    auto client = MakeClient(s);
    EXPECT_TRUE(client->DownloadFile(peer.PackageUrl("pkg.bin"), Target()));
    EXPECT_EQ(m_events.Events(), (Events{{2, "hello"}}));
    EXPECT_TRUE(ReadFile(Target()) == m_package);
    auto ranges = peer.RangesSeen();
    ASSERT_GE(ranges.size(), 3u);
    EXPECT_EQ(ranges.front(), "");
    for (size_t i = 2; i < ranges.size(); ++i)
        EXPECT_GT(std::atoll(ranges[i].c_str() + 6), std::atoll(ranges[i - 1].c_str() + 6)) << i;
}

// Three range refusals end the attempts: refused, refused (folder emptied), a restart
// from 0 that is dropped, then refused again.
TEST_F(TransportTest, ThirdRangeRefusalEndsWithDownloadFailure)
{
    ServicePeer peer({"--no-range", "--drop-after", "100000"});
    ASSERT_TRUE(peer.Start(Root(), m_dir.Path()));
    WritePartial(1000);
    auto client = MakeClient();
    EXPECT_FALSE(client->DownloadFile(peer.PackageUrl("pkg.bin"), Target()));
    EXPECT_EQ(m_events.Events(), (Events{{5, "download"}}));
    EXPECT_EQ(peer.RangesSeen(), (std::vector<std::string>{"bytes=1000-", "bytes=1000-", "", "bytes=100000-"}));
}

// However a server misbehaves, the download ends in its attempts' time: here a resume the
// server cannot serve, twice, then the restart trickled at 2 bytes a second, which the
// low-speed cut alone would never end.
TEST_F(TransportTest, TrickleAfterRangeRefusalsStillEnds)
{
    ServicePeer peer({"--no-range", "--rate", "2"});
    ASSERT_TRUE(peer.Start(Root(), m_dir.Path()));
    WritePartial(1000);
    Settings s;
    s.retry = "4";
    s.timeout = "5";
    auto client = MakeClient(s);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(client->DownloadFile(peer.PackageUrl("pkg.bin"), Target()));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
    EXPECT_EQ(m_events.Events(), (Events{{5, "download"}}));
}

// Resumed requests name the first answer's validator (If-Range): a package replaced on the
// server in between comes again whole instead of its tail being added to the old head.
TEST_F(TransportTest, ChangedFileStartsAgainInsteadOfBeingExtended)
{
    NginxPeer nginx;
    ASSERT_TRUE(nginx.Start(Root(), m_dir.Path()));
    const std::string first = RandomBytes(300000, 3), second = RandomBytes(301000, 4);
    WriteFile(Root() + "/pkg.bin", first);
    Settings s;
    s.timeout = "1";
    auto client = MakeClient(s);
    ASSERT_TRUE(client->StartDownload(nginx.SlowUrl("pkg.bin").c_str(), Target().c_str()));
    // Once the first attempt has brought something, the package is replaced (renamed over,
    // as a publisher's copy does; nginx goes on sending the old file to that attempt).
    for (int i = 0; i < 500 && (!fs::exists(Target()) || fs::file_size(Target()) == 0); ++i)
        std::this_thread::sleep_for(10ms);
    WriteFile(Root() + "/pkg.new", second);
    fs::rename(Root() + "/pkg.new", Root() + "/pkg.bin");
    EXPECT_EQ(m_events.WaitEnd(60s), (std::pair<unsigned, std::string>{2, "hello"}));
    EXPECT_TRUE(ReadFile(Target()) == second);
    const auto ranges = nginx.RangesSeen();
    ASSERT_GE(ranges.size(), 3u);
    EXPECT_EQ(std::count(ranges.begin(), ranges.end(), ""), 2) << "the first request and the restart";
}

// With the publisher's signed size the file never holds more than that: a longer answer,
// announced or not, ends as "verify" with nothing kept.
struct SizeCase {
    const char* name;
    std::vector<std::string> switches;  // of the service
    long long sizeOffset;               // signed size minus the package's real size
    std::string partial;                // "" none, "tail": a local file longer than the signed size
    std::pair<unsigned, std::string> end;
};
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class SignedSize : public TransportTest, public testing::WithParamInterface<SizeCase> {};

TEST_P(SignedSize, BoundsTheFile)
{
    const SizeCase& c = GetParam();
    ServicePeer peer(c.switches);
    ASSERT_TRUE(peer.Start(Root(), m_dir.Path()));
    if (c.partial == "tail") {
        fs::create_directory("download");
        WriteFile(Target(), m_package + "tail");
    }
    Settings s;
    s.retry = "3";
    auto client = MakeClient(s);
    const std::uint64_t size = static_cast<std::uint64_t>(static_cast<long long>(kPackageSize) + c.sizeOffset);
    EXPECT_EQ(client->DownloadFile(peer.PackageUrl("pkg.bin"), Target(), size), c.end.first == 2);
    EXPECT_EQ(m_events.Events(), (Events{c.end}));
    if (c.end.first == 2) {
        EXPECT_TRUE(ReadFile(Target()) == m_package);
    } else {
        EXPECT_FALSE(fs::exists(Target())) << "the partial file is removed";
    }
}

INSTANTIATE_TEST_SUITE_P(
    , SignedSize,
    testing::Values(SizeCase{"ExactlyTheSignedSizeArrives", {}, 0, "", {2, "hello"}},
                    SizeCase{"LongerThanSigned", {}, -1000, "", {5, "verify"}},
                    SizeCase{"LongerThanSignedWithoutLength", {"--no-length"}, -1000, "", {5, "verify"}},
                    SizeCase{"LocalFileLongerThanSignedStartsOver", {}, 0, "tail", {2, "hello"}}),
    [](const testing::TestParamInfo<SizeCase>& info) { return info.param.name; });

TEST_F(TransportTest, OneAttemptWhenRetryTimesIsOne)
{
    ServicePeer peer;
    ASSERT_TRUE(peer.Start(Root(), m_dir.Path()));
    WritePartial(1000);
    Settings s;
    s.retry = "1";
    auto client = MakeClient(s);
    EXPECT_FALSE(client->DownloadFile(peer.NoRangeUrl("pkg.bin"), Target()));
    EXPECT_EQ(m_events.Events(), (Events{{5, "download"}}));
    EXPECT_EQ(peer.RangesSeen(), std::vector<std::string>{"bytes=1000-"});
    EXPECT_EQ(ReadFile(Target()), m_package.substr(0, 1000));  // one refusal keeps the file
}

struct NoTransferCase {
    const char* name;
    std::string retry;
    std::string target;
};
void PrintTo(const NoTransferCase& c, std::ostream* out) { *out << c.name; }

class NoTransfer : public TransportTest, public testing::WithParamInterface<NoTransferCase> {};

// A run that never made a transfer must not look like a finished download.
TEST_P(NoTransfer, ReportsDownloadFailure)
{
    ServicePeer peer;
    ASSERT_TRUE(peer.Start(Root(), m_dir.Path()));
    Settings s;
    s.retry = GetParam().retry;
    auto client = MakeClient(s);
    EXPECT_FALSE(client->DownloadFile(peer.PackageUrl("pkg.bin"), GetParam().target));
    EXPECT_EQ(m_events.Events(), (Events{{5, "download"}}));
    EXPECT_TRUE(peer.RangesSeen().empty());
}

INSTANTIATE_TEST_SUITE_P(, NoTransfer,
                         testing::Values(NoTransferCase{"NoAttempts", "0", "./download/pkg.bin"},
                                         NoTransferCase{"TargetNeverOpens", "2", "./download/missing/pkg.bin"}),
                         [](const testing::TestParamInfo<NoTransferCase>& info) { return info.param.name; });

TEST_F(TransportTest, TooLittleDiskSpaceAbortsWithNodiskAndDeletesTheFolder)
{
    // Paced, so that the guard sees the transfer before its end (it looks only at reporting points).
    ServicePeer peer({"--rate", "4000000"});
    ASSERT_TRUE(peer.Start(Root(), m_dir.Path()));
    auto client = MakeClient();
    std::wstring asked;
    client->SetFreeSpaceProbe([&](const std::wstring& folder) {
        asked = folder;
        return std::uint64_t{1000};
    });
    std::vector<bool> folderAtFailure;
    NoteAtFailure(*client, "download", folderAtFailure);
    EXPECT_FALSE(client->DownloadFile(peer.PackageUrl("pkg.bin"), Target()));
    EXPECT_EQ(m_events.Events(), (Events{{5, "nodisk"}}));
    EXPECT_TRUE(m_events.progress.empty());
    EXPECT_FALSE(fs::exists("download"));
    EXPECT_EQ(folderAtFailure, std::vector<bool>{false}) << "the failure was told before the partial file went";
    EXPECT_EQ(asked, GetModuleFolder());
    EXPECT_EQ(peer.RangesSeen().size(), 1u);
}

TEST_F(TransportTest, AboutFiftyProgressReportsPerDownloadAlsoForTheSecond)
{
    // A paced transfer, as over a real network: on loopback at full speed a few large
    // reads would carry the whole file.
    m_package = RandomBytes(4 << 20, 9);
    WriteFile(Root() + "/big.bin", m_package);
    ServicePeer peer({"--rate", "8000000"});
    ASSERT_TRUE(peer.Start(Root(), m_dir.Path()));
    auto client = MakeClient();
    for (int round = 0; round < 2; ++round) {
        fs::remove_all("download");
        m_events.progress.clear();
        ASSERT_TRUE(client->DownloadFile(peer.PackageUrl("big.bin"), "./download/big.bin")) << round;
        const auto& p = m_events.progress;
        EXPECT_GE(p.size(), 40u) << round;
        EXPECT_LE(p.size(), 49u) << round;
        EXPECT_TRUE(std::is_sorted(p.begin(), p.end())) << round;
        if (!p.empty()) {
            EXPECT_GT(p.front(), 2);
            EXPECT_LE(p.back(), 100);
        }
    }
}

TEST_F(TransportTest, LogFileCollectsTheTraceWhenLogIsOne)
{
    ServicePeer peer;
    ASSERT_TRUE(peer.Start(Root(), m_dir.Path()));
    Settings s;
    s.log = "1";
    auto client = MakeClient(s);
    EXPECT_TRUE(fs::is_directory("log"));
    std::string answer;
    EXPECT_TRUE(client->PostText(peer.CheckUrl(), "<clientinfo/>", answer));
    EXPECT_TRUE(client->DownloadFile(peer.PackageUrl("pkg.bin"), Target()));
    std::string log = ReadFile("log/svr.log");
    EXPECT_NE(log.find("POST /check HTTP/1.1"), std::string::npos) << log;
    EXPECT_NE(log.find("GET /packages/pkg.bin HTTP/1.1"), std::string::npos) << log;
    EXPECT_EQ(log.find(m_package.substr(0, 64)), std::string::npos);  // trace only, no body
}

TEST_F(TransportTest, NoLogFolderWhenLogIsOff)
{
    auto client = MakeClient();
    EXPECT_FALSE(fs::exists("log"));
}

// ---- The check.

TEST_F(TransportTest, CheckDeliversTheAnswer)
{
    ServicePeer peer;
    ASSERT_TRUE(peer.Start(Root(), m_dir.Path()));
    auto client = MakeClient();
    std::string request;
    BuildCheckRequestFrom(m_dir.Path() + "/none.xml", request);
    ASSERT_TRUE(client->StartCheck(peer.CheckUrl().c_str(), request.c_str()));
    auto end = m_events.WaitEnd();
    EXPECT_EQ(end.first, 1u);
    EXPECT_TRUE(HasOffer(end.second)) << end.second;
    AnswerMap map;
    ReadAnswer(end.second, map);
    EXPECT_EQ(map["FilePath"] + "/" + map["FileName"], peer.PackageUrl("pkg.bin"));
}

// The answer is UTF-8; the dialog gets it in the character set of the user's locale.
TEST_F(TransportTest, AnswerArrivesConvertedToTheLocaleCharacterSet)
{
    if (!NarrowTextFollowsLocale())
        GTEST_SKIP() << "narrow text is UTF-8 here whatever the locale: the answer stays as it came";
    std::string locales = m_dir.Path() + "/locales";
    fs::create_directory(locales);
    std::string make = "localedef -i en_US -f ISO-8859-1 " + locales + "/en_US.ISO-8859-1 >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0)
        GTEST_SKIP() << "localedef cannot build an ISO-8859-1 locale here";
    SetEnvironment("LOCPATH", locales);
    ASSERT_NE(setlocale(LC_ALL, "en_US.ISO-8859-1"), nullptr);

    ServicePeer peer;
    ASSERT_TRUE(peer.StartWith(Root(), m_dir.Path(), "version = 2\nfile = pkg.bin\ndescription = Gr\xC3\xB6\xC3\x9F" "e\n"));
    auto client = MakeClient();
    ASSERT_TRUE(client->StartCheck(peer.CheckUrl().c_str(), "<clientinfo/>"));
    auto end = m_events.WaitEnd();
    setlocale(LC_ALL, "C");
    SetEnvironment("LOCPATH", std::nullopt);
    EXPECT_EQ(end.first, 1u);
    EXPECT_NE(end.second.find("<Description>Gr\xF6\xDF" "e</Description>"), std::string::npos) << end.second;
    AnswerMap map;
    ReadAnswer(end.second, map);
    EXPECT_EQ(map["Description"], "Gr\xF6\xDF" "e");
}

struct CheckCase {
    const char* name;
    bool firstRefused;         // url: a port nobody listens on; else a service answering 500
    bool defurlGood;           // defurl: the service (plain http); else empty
    unsigned kind;
    bool httpsUrl = false;     // url is an https address (a refused one)
};
void PrintTo(const CheckCase& c, std::ostream* out) { *out << c.name; }

class CheckFallback : public TransportTest, public testing::WithParamInterface<CheckCase> {};

TEST_P(CheckFallback, SecondAddressOnceThenPost)
{
    ServicePeer good, failing({"--check-500"});
    ASSERT_TRUE(good.Start(Root(), m_dir.Path()));
    fs::create_directory("f");
    ASSERT_TRUE(failing.Start(Root(), m_dir.Path() + "/f"));
    Settings s;
    if (GetParam().defurlGood)
        s.defurl = good.CheckUrl("/check2");
    auto client = MakeClient(s);
    const std::string scheme = GetParam().httpsUrl ? "https" : "http";
    std::string url = GetParam().firstRefused ? scheme + "://127.0.0.1:" + std::to_string(UnusedPort()) + "/check"
                                              : failing.CheckUrl();
    ASSERT_TRUE(client->StartCheck(url.c_str(), "<clientinfo/>"));
    auto end = m_events.WaitEnd();
    EXPECT_EQ(end.first, GetParam().kind);
    if (GetParam().kind == 1) {
        // Exactly the second answer: nothing of the failed first request in front of it.
        std::string direct;
        ASSERT_TRUE(client->PostText(good.CheckUrl("/check2"), "<clientinfo/>", direct));
        EXPECT_EQ(end.second, direct);
    } else {
        EXPECT_EQ(end.second, "post");
    }
    // A failed https request never falls back to plain http: the service that would have
    // answered in the clear heard nothing.
    if (GetParam().httpsUrl) {
        EXPECT_EQ(good.RequestsSeen(), std::vector<std::string>{});
    }
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(m_events.Events().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(, CheckFallback,
                         testing::Values(CheckCase{"RefusedThenDefurl", true, true, 1},
                                         CheckCase{"ServerErrorThenDefurl", false, true, 1},
                                         CheckCase{"RefusedWithoutDefurl", true, false, 5},
                                         CheckCase{"ServerErrorWithoutDefurl", false, false, 5},
                                         CheckCase{"HttpsRefusedNeverFallsBackToHttp", true, true, 5, true}),
                         [](const testing::TestParamInfo<CheckCase>& info) { return info.param.name; });

TEST_F(TransportTest, StartRefusesBeforeInitAndWithoutTexts)
{
    HttpClient fresh;
    EXPECT_FALSE(fresh.StartCheck("http://127.0.0.1:1/", "x"));
    EXPECT_FALSE(fresh.StartDownload("http://127.0.0.1:1/", "x"));
    auto client = MakeClient();
    EXPECT_FALSE(client->StartCheck(nullptr, "x"));
    EXPECT_FALSE(client->StartCheck("http://127.0.0.1:1/", nullptr));
    EXPECT_FALSE(client->StartDownload(nullptr, "x"));
    EXPECT_FALSE(client->StartDownload("http://127.0.0.1:1/", nullptr));
}

// ---- Proxy.

TEST_F(TransportTest, ProxyCarriesTheRequestUnlessTheOverrideListMatches)
{
    if (!ProxyFromEnvironment())
        GTEST_SKIP() << "the proxy is read from the user's Internet Settings, which the tests leave alone";
    ServicePeer peer;
    ASSERT_TRUE(peer.Start(Root(), m_dir.Path()));
    ForwardingProxy proxy;
    SetEnvironment("http_proxy", proxy.Address());
    SetEnvironment("no_proxy", "example.invalid");
    auto client = MakeClient();
    std::string answer;
    EXPECT_TRUE(client->PostText(peer.CheckUrl(), "<clientinfo/>", answer));
    EXPECT_TRUE(HasOffer(answer)) << answer;
    EXPECT_EQ(proxy.RequestLines(), std::vector<std::string>{"POST " + peer.CheckUrl() + " HTTP/1.1"});

    // "127.0.0" bypasses the proxy by the override rule (a substring of the address); the
    // transfer then uses no proxy at all, whatever libcurl would read from the environment.
    SetEnvironment("no_proxy", "127.0.0");
    answer.clear();
    EXPECT_TRUE(client->PostText(peer.CheckUrl(), "<clientinfo/>", answer));
    EXPECT_TRUE(HasOffer(answer));
    EXPECT_TRUE(client->DownloadFile(peer.PackageUrl("pkg.bin"), Target()));
    EXPECT_EQ(proxy.RequestLines().size(), 1u);
    SetEnvironment("http_proxy", std::nullopt);
    SetEnvironment("no_proxy", std::nullopt);
}

// Behind a mandatory proxy no_proxy is usually not set at all: check and download both go
// through the proxy.
TEST_F(TransportTest, ProxyCarriesEveryTransferWhenNoOverrideListIsSet)
{
    if (!ProxyFromEnvironment())
        GTEST_SKIP() << "the proxy is read from the user's Internet Settings, which the tests leave alone";
    ServicePeer peer;
    ASSERT_TRUE(peer.Start(Root(), m_dir.Path()));
    ForwardingProxy proxy;
    SetEnvironment("http_proxy", proxy.Address());
    auto client = MakeClient();
    std::string answer;
    EXPECT_TRUE(client->PostText(peer.CheckUrl(), "<clientinfo/>", answer));
    EXPECT_TRUE(HasOffer(answer)) << answer;
    EXPECT_TRUE(client->DownloadFile(peer.PackageUrl("pkg.bin"), Target()));
    EXPECT_TRUE(ReadFile(Target()) == m_package);
    EXPECT_EQ(proxy.RequestLines(), (std::vector<std::string>{"POST " + peer.CheckUrl() + " HTTP/1.1",
                                                              "GET " + peer.PackageUrl("pkg.bin") + " HTTP/1.1"}));
    SetEnvironment("http_proxy", std::nullopt);
}

// ---- Hostile answers: what a service (or whoever answers in its name) replies, and what
// the client must do. Addresses and switches may name "{SERVICE}" (the service under test),
// "{OTHER}" (a second, well-behaved service) and "{BYSTANDER}" (a local service that no
// reply may reach); the service itself replaces "{BASE}" with its own address.

enum class Op { Check, Download };

struct HostileCase {
    const char* name;
    std::vector<std::string> switches;  // of the service under test
    Op op;
    std::string address;                // check address or package address
    unsigned kind;                      // the one report expected
    std::string text;                   // its text ("" for an answer: any)
    size_t maxRequests;                 // requests the service may see
    Settings settings = {};
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

// An offer whose description pads the whole answer to about size bytes.
std::string PaddedOffer(size_t size)
{
    const std::string head = "<?xml version=\"1.0\"?><UpdateInfo><Description>";
    const std::string tail = "</Description><UpdateFile Filename=\"pkg.bin\" Size=\"1\" Version=\"9\" "
                             "URL=\"{BASE}/packages\"/></UpdateInfo>";
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

Settings WithTimeout(const char* timeout)
{
    Settings s;
    s.timeout = timeout;
    return s;
}

class HostileAnswers : public TransportTest, public testing::WithParamInterface<HostileCase> {
protected:
    void SetUp() override
    {
        TransportTest::SetUp();
        WriteFile(m_dir.Path() + "/huge.xml", PaddedOffer((1 << 20) + 1));
        WriteFile(m_dir.Path() + "/large.xml", PaddedOffer((1 << 20) - 100));
    }
    std::string Resolve(std::string text, const ServicePeer* service, const ServicePeer* other) const
    {
        auto replace = [&text](const std::string& from, const std::string& to) {
            for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
                text.replace(at, from.size(), to);
        };
        replace("{BYSTANDER}", m_bystander.HostPort());
        replace("{WORK}", PeerPath(m_dir.Path()));
        if (other)
            replace("{OTHER}", other->Base());
        if (service)
            replace("{SERVICE}", service->Base());
        return text;
    }
    Bystander m_bystander;
};

TEST_P(HostileAnswers, EndAsTheClientMust)
{
    const HostileCase& c = GetParam();
    std::unique_ptr<ServicePeer> other;
    if (c.address.find("{OTHER}") != std::string::npos ||
        std::any_of(c.switches.begin(), c.switches.end(), [](const std::string& s) { return s.find("{OTHER}") != std::string::npos; })) {
        fs::create_directory("other");
        other = std::make_unique<ServicePeer>();
        ASSERT_TRUE(other->Start(Root(), m_dir.Path() + "/other"));
    }
    std::vector<std::string> switches;
    for (const auto& s : c.switches)
        switches.push_back(Resolve(s, nullptr, other.get()));
    ServicePeer service(switches);
    ASSERT_TRUE(service.Start(Root(), m_dir.Path()));
    auto client = MakeClient(c.settings);
    const std::string address = Resolve(c.address, &service, other.get());

    const auto started = std::chrono::steady_clock::now();
    if (c.op == Op::Check)
        ASSERT_TRUE(client->StartCheck(address.c_str(), "<clientinfo/>"));
    else
        ASSERT_TRUE(client->StartDownload(address.c_str(), Target().c_str()));
    auto end = m_events.WaitEnd(60s);
    EXPECT_EQ(end.first, c.kind) << end.second.substr(0, 200);
    if (!c.text.empty())
        EXPECT_EQ(end.second, c.text);
    else
        EXPECT_TRUE(HasOffer(end.second)) << end.second.substr(0, 200);
    // A refused address is not tried again and again.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 40s);
    EXPECT_LE(service.RequestsSeen().size(), c.maxRequests);
    EXPECT_EQ(m_bystander.Received(), "");
    EXPECT_EQ(m_bystander.Connections(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    , HostileAnswers,
    testing::Values(
        // Only http and https: another protocol's address, named or reached by a redirect,
        // would send bytes of the attacker's choosing to a local service.
        HostileCase{"CheckAddressOfAnotherProtocol", {}, Op::Check, "gopher://{BYSTANDER}/_FLUSHALL", 5, "post", 0},
        HostileCase{"CheckRedirectedToAnotherProtocol", {"--redirect", "ftp://{BYSTANDER}/x"}, Op::Check,
                    "{SERVICE}/check", 5, "post", 1},
        HostileCase{"PackageAddressOfAnotherProtocol", {}, Op::Download, "dict://{BYSTANDER}/info", 5, "download", 0},
        HostileCase{"PackageRedirectedToAnotherProtocol", {"--redirect", "ftp://{BYSTANDER}/x"}, Op::Download,
                    "{SERVICE}/packages/pkg.bin", 5, "download", 1},
        // A few redirects at most, and a loop is not retried.
        HostileCase{"CheckRedirectLoop", {"--redirect", "{BASE}/check"}, Op::Check, "{SERVICE}/check", 5, "post", 6},
        HostileCase{"PackageRedirectLoop", {"--redirect", "{BASE}/packages/pkg.bin"}, Op::Download,
                    "{SERVICE}/packages/pkg.bin", 5, "download", 6},
        HostileCase{"CheckRedirectedToAnotherServiceIsFollowed", {"--redirect", "{OTHER}/check"}, Op::Check,
                    "{SERVICE}/check", 1, "", 1},
        // The answer is kept whole in memory: 1 MiB at most.
        HostileCase{"AnswerAboveOneMebibyte", {"--check-answer", "{WORK}/huge.xml"}, Op::Check, "{SERVICE}/check", 5,
                    "post", 1},
        HostileCase{"AnswerJustBelowOneMebibyteArrives", {"--check-answer", "{WORK}/large.xml"}, Op::Check,
                    "{SERVICE}/check", 1, "", 1},
        // A time-out that is no number of seconds above 0 falls back to 30 s, so an answer
        // that never ends still ends the check.
        HostileCase{"NeverEndingAnswerWithUnusableTimeOut", {"--check-drip"}, Op::Check, "{SERVICE}/check", 5, "post", 1,
                    WithTimeout("abc")}),
    [](const testing::TestParamInfo<HostileCase>& info) { return info.param.name; });

// ---- Bounds of the transfer settings.

struct LimitsCase {
    const char* name;
    std::string retry, timeout;
    long attempts, checkTimeout, downloadTimeout;
};
void PrintTo(const LimitsCase& c, std::ostream* os) { *os << c.name; }

class TransferLimits : public testing::TestWithParam<LimitsCase> {};

TEST_P(TransferLimits, AreBounded)
{
    const LimitsCase& c = GetParam();
    const HttpClient::TransferLimits limits = HttpClient::ReadLimits(c.retry, c.timeout);
    EXPECT_EQ(limits.attempts, c.attempts);
    EXPECT_EQ(limits.checkTimeout, c.checkTimeout);
    EXPECT_EQ(limits.downloadTimeout, c.downloadTimeout);
}

INSTANTIATE_TEST_SUITE_P(
    , TransferLimits,
    // A download attempt always has a limit: without a usable CONNECT_TIMEOUT, the largest.
    testing::Values(LimitsCase{"Empty", "", "", 60, 30, 3600},
                    LimitsCase{"Shipped", "60", "15", 60, 15, 15},
                    LimitsCase{"ZeroTimeOut", "1", "0", 1, 30, 3600},
                    LimitsCase{"NegativeValues", "-1", "-1", 60, 30, 3600},
                    LimitsCase{"NotNumbers", "abc", "abc", 60, 30, 3600},
                    LimitsCase{"NumberWithTail", "5x", "15 s", 60, 30, 3600},
                    LimitsCase{"HugeValues", "99999999999", "99999999999999999999999", 100, 300, 3600},
                    LimitsCase{"NoAttempts", "0", "1", 0, 1, 1}),
    [](const testing::TestParamInfo<LimitsCase>& info) { return info.param.name; });

// ---- A disk that fills up while a package arrives whose size was not announced (so the
// free-space guard has nothing to compare): "nodisk", no retry, and no partial file left.

struct DiskFullCase {
    const char* name;
    bool tmpfs;  // a small file system of its own; else the package file is a link to /dev/full
};
void PrintTo(const DiskFullCase& c, std::ostream* os) { *os << c.name; }

class DiskFull : public TransportTest, public testing::WithParamInterface<DiskFullCase> {
protected:
    void TearDown() override
    {
        if (m_mounted)
            std::system(("umount -l '" + m_dir.Path() + "/download'").c_str());
    }
    bool m_mounted = false;
};

TEST_P(DiskFull, ReportsNodiskAndRemovesThePartialFile)
{
    fs::create_directory("download");
    if (GetParam().tmpfs) {
        const std::string mount = "mount -t tmpfs -o size=256k tmpfs '" + m_dir.Path() + "/download' 2>/dev/null";
        if (std::system(mount.c_str()) != 0)
            GTEST_SKIP() << "cannot mount a tmpfs here";
        m_mounted = true;
    } else if (!StatusOf("/dev/full").exists || !MakeFileLink("/dev/full", Target())) {
        GTEST_SKIP() << "no device without room (/dev/full) to link to here";
    }
    ServicePeer peer({"--no-length"});
    ASSERT_TRUE(peer.Start(Root(), m_dir.Path()));
    auto client = MakeClient();
    std::vector<bool> fileAtFailure;
    NoteAtFailure(*client, Target(), fileAtFailure);
    EXPECT_FALSE(client->DownloadFile(peer.PackageUrl("pkg.bin"), Target()));
    EXPECT_EQ(m_events.Events(), (Events{{5, "nodisk"}}));
    EXPECT_FALSE(fs::exists(fs::symlink_status(Target())));
    EXPECT_EQ(fileAtFailure, std::vector<bool>{false}) << "the failure was told before the partial file went";
    EXPECT_EQ(peer.RequestsSeen().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(, DiskFull,
                         testing::Values(DiskFullCase{"SmallFileSystemFillsUp", true},
                                         DiskFullCase{"DeviceWithoutRoom", false}),
                         [](const testing::TestParamInfo<DiskFullCase>& info) { return info.param.name; });

// ---- Lifetime: no report after the client has gone.

TEST_F(TransportTest, NoReportReachesAnOwnerThatHasGone)
{
    ServicePeer peer({"--stall", "--stall-seconds", "30"});
    ASSERT_TRUE(peer.Start(Root(), m_dir.Path()));
    auto client = MakeClient();
    // The callback writes into an object that dies with the owner: a late report would
    // be a use after free (AddressSanitizer) as well as a counted late call.
    auto owner = std::make_unique<Recorder>();
    std::atomic<int> lateCalls{0};
    std::atomic<bool> gone{false};
    Recorder* sink = owner.get();
    client->SetEventCallback([sink, &gone, &lateCalls](unsigned kind, const char* text) {
        if (gone)
            ++lateCalls;
        sink->Callback()(kind, text);
    });
    ASSERT_TRUE(client->StartDownload(peer.PackageUrl("pkg.bin").c_str(), Target().c_str()));
    ASSERT_TRUE(client->StartCheck(peer.CheckUrl().c_str(), "<clientinfo/>"));
    // Wait until the download is stalled half-way.
    for (int i = 0; i < 200 && FileSizeOnDisk(Target()) < kPackageSize / 2; ++i)
        std::this_thread::sleep_for(20ms);
    ASSERT_EQ(FileSizeOnDisk(Target()), kPackageSize / 2);
    client.reset();
    gone = true;
    owner.reset();
    // The stalled transfer notices within its next progress call (about a second).
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(lateCalls, 0);
    // The partial file stays for the next run to resume.
    EXPECT_EQ(FileSizeOnDisk(Target()), kPackageSize / 2);
}

} // namespace
