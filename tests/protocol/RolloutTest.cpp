// Releases as a publisher rolls them out: per branch, to a share of the clients (fixed or
// ramped), halted, resumed and pulled with the publishing tool; against one service instance
// and through nginx with two, with a thousand simulated clients.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "Deployment.h"
#include "Peers.h"

namespace fs = std::filesystem;

namespace {

const char* kMay1 = "2026-05-01T10:00:00Z";
const char* kMay6 = "2026-05-06T10:00:00Z";

// One kept-alive HTTP connection to a loopback port, opened again when the server closes it.
class Connection {
public:
    explicit Connection(int port) : m_port(port) {}
    ~Connection() { CloseSocket(m_socket); }

    // The answer's body, or "failed: ..." when there was no 200 answer.
    std::string Post(const std::string& path, const std::string& body)
    {
        const std::string request = "POST " + path + " HTTP/1.1\r\nHost: updates\r\nContent-Type: text/xml\r\n"
                                    "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (m_socket == kNoSocket)
                m_socket = ConnectToLoopback(m_port);
            std::string response;
            if (m_socket != kNoSocket && SendAll(m_socket, request.data(), request.size()) && Read(response))
                return HttpStatusOf(response) == 200 ? response.substr(response.find("\r\n\r\n") + 4)
                                                     : "failed: " + response.substr(0, response.find("\r\n"));
            CloseSocket(m_socket);
            m_socket = kNoSocket;
        }
        return "failed: no answer";
    }

private:
    bool Read(std::string& response)
    {
        char buf[16384];
        size_t end = std::string::npos;
        while ((end = m_buffer.find("\r\n\r\n")) == std::string::npos) {
            const long n = ReceiveSome(m_socket, buf, sizeof buf);
            if (n <= 0)
                return false;
            m_buffer.append(buf, static_cast<size_t>(n));
        }
        const std::string head = m_buffer.substr(0, end + 4);
        size_t length = 0;
        std::istringstream lines(head);
        for (std::string line; std::getline(lines, line);) {
            std::string lower = line;
            std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
            if (lower.rfind("content-length:", 0) == 0)
                length = std::stoul(line.substr(15));
        }
        while (m_buffer.size() < head.size() + length) {
            const long n = ReceiveSome(m_socket, buf, sizeof buf);
            if (n <= 0)
                return false;
            m_buffer.append(buf, static_cast<size_t>(n));
        }
        response = m_buffer.substr(0, head.size() + length);
        m_buffer.erase(0, response.size());
        return true;
    }

    int m_port;
    TestSocket m_socket = kNoSocket;
    std::string m_buffer;
};

struct Client {
    std::string id, version, branch;
};

std::string Body(const Client& c)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<clientinfo>\n    <softwareversion>" + c.version +
           "</softwareversion>\n    <unsignedid>" + c.id + "</unsignedid>\n    <extendParam>" + c.branch +
           "</extendParam>\n</clientinfo>\n";
}

// The version an answer offers, "" for nothing new, the failure otherwise.
std::string Offered(const std::string& answer)
{
    if (answer.rfind("failed:", 0) == 0)
        return answer;
    if (answer.find("<ErrMsg>") != std::string::npos)
        return "";
    const size_t at = answer.find(" Version=\"");
    return at == std::string::npos ? "unreadable: " + answer : answer.substr(at + 10, answer.find('"', at + 10) - at - 10);
}

// A thousand clients of one branch at one version, each with its own adapter address.
std::vector<Client> Clients(const std::string& version, const std::string& branch = "Orvane Zuvo", size_t count = 1000)
{
    std::vector<Client> clients;
    for (size_t i = 0; i < count; ++i) {
        char id[16];
        std::snprintf(id, sizeof id, "02%010zx", i * 2654435761u % 0xffffffffffu);
        clients.push_back(Client{id, version, branch});
    }
    return clients;
}

std::string Release(const std::string& version, const std::string& branch, const std::string& more = "")
{
    return "[release]\nversion = " + version + "\nfile = " + version + ".zip\nkind = rar\n" +
           (branch.empty() ? "" : "branch = " + branch + "\n") + more;
}

enum class Route { Service, Nginx };

void PrintTo(Route r, std::ostream* os)
{
    *os << (r == Route::Service ? "Service" : "Nginx");
}

// The service as clients reach it: one instance, or nginx in front of two. Every address a
// client may end up at is asked, and each must give the same answer.
class RolloutTest : public testing::TestWithParam<Route> {
protected:
    void SetUp() override
    {
        fs::create_directory(Root());
        for (const char* v : {"V2", "V3", "V4"})
            WriteFile(Root() + "/" + v + ".zip", std::string("package ") + v);
    }

    std::string Root() const { return m_dir.Path() + "/packages"; }
    std::string Catalogue() const { return m_dir.Path() + "/catalogue.txt"; }

    void Start(const std::string& catalogue, const std::vector<std::string>& extra = {})
    {
        WriteFile(Catalogue(), catalogue);
        ASSERT_TRUE(m_deployment.Start(m_dir.Path(), Root(), Catalogue(), GetParam() == Route::Nginx ? 2 : 1, 0, extra));
        m_connections.clear();
        if (GetParam() == Route::Nginx)
            m_connections.push_back(std::make_unique<Connection>(m_deployment.Port()));
        for (size_t i = 0; i < m_deployment.Instances(); ++i)
            m_connections.push_back(std::make_unique<Connection>(m_deployment.InstancePort(i)));
    }

    // The catalogue changed (by the test or the publishing tool): every instance re-reads it.
    void Reload()
    {
        std::string why;
        ASSERT_TRUE(m_deployment.HangUp("catalogue reloaded", ++m_reloads, &why)) << why;
    }

    // What each client is offered; a client that gets different answers at the addresses (or
    // when it asks again) is recorded as "differs".
    std::vector<std::string> OfferedTo(const std::vector<Client>& clients)
    {
        std::vector<std::string> offered;
        for (const Client& c : clients) {
            std::set<std::string> answers;
            for (auto& connection : m_connections)
                answers.insert(Offered(connection->Post("/check", Body(c))));
            answers.insert(Offered(m_connections.front()->Post("/check2", Body(c))));
            offered.push_back(answers.size() == 1 ? *answers.begin() : "differs");
        }
        return offered;
    }

    static size_t Count(const std::vector<std::string>& offered, const std::string& version)
    {
        return static_cast<size_t>(std::count(offered.begin(), offered.end(), version));
    }

    TempWorkDir m_dir;
    Deployment m_deployment;
    std::vector<std::unique_ptr<Connection>> m_connections;
    size_t m_reloads = 0;
};

// Raising the share from 0 to 10, 50 and 100 % offers the release to about that share of the
// clients, the same ones at every address and on every check, and only ever adds clients.
TEST_P(RolloutTest, ShareOfAThousandClientsGrowsAndKeepsItsClients)
{
    const auto clients = Clients("V1");
    std::vector<std::string> before(clients.size(), "");
    for (int share : {0, 10, 50, 100}) {
        if (share == 0)
            Start(Release("V2", "Orvane Zuvo", "rollout = 0\n"));
        else {
            WriteFile(Catalogue(), Release("V2", "Orvane Zuvo", "rollout = " + std::to_string(share) + "\n"));
            Reload();
        }
        const auto offered = OfferedTo(clients);
        const size_t count = Count(offered, "V2");
        EXPECT_EQ(count + Count(offered, ""), clients.size()) << "at " << share << " %: answers that differ or failed";
        EXPECT_NEAR(static_cast<double>(count) / 10.0, share, 5.0) << "at " << share << " %";
        for (size_t i = 0; i < clients.size(); ++i) {
            if (before[i] == "V2") {
                EXPECT_EQ(offered[i], "V2") << "client " << clients[i].id << " lost the release at " << share << " %";
            }
        }
        before = offered;
    }
}

// A ramp from 10 % over 10 days stands at 55 % after five, by the service's clock.
TEST_P(RolloutTest, RampGivesItsShareAtTheServicesClock)
{
    Start(Release("V2", "Orvane Zuvo", std::string("rollout = 10\nramp-days = 10\npublished = ") + kMay1 + "\n"),
          {"--clock", kMay6});
    const auto offered = OfferedTo(Clients("V1"));
    EXPECT_NEAR(static_cast<double>(Count(offered, "V2")) / 10.0, 55.0, 5.0);
    EXPECT_EQ(Count(offered, "V2") + Count(offered, ""), 1000u);
}

// A client not in the newest release's sample is offered the newest earlier release that is
// newer than its own; a client that has that one already gets nothing new.
TEST_P(RolloutTest, ClientOutsideTheShareGetsTheEarlierRelease)
{
    Start(Release("V2", "Orvane Zuvo") + Release("V3", "Orvane Zuvo", "rollout = 50\n"));
    const auto fromV1 = OfferedTo(Clients("V1"));
    EXPECT_NEAR(static_cast<double>(Count(fromV1, "V3")) / 10.0, 50.0, 5.0);
    EXPECT_EQ(Count(fromV1, "V2"), 1000u - Count(fromV1, "V3"));
    const auto fromV2 = OfferedTo(Clients("V2"));
    EXPECT_EQ(Count(fromV2, "V3") + Count(fromV2, ""), 1000u);
    // The sample is the client's and the release's: the same clients as from V1.
    for (size_t i = 0; i < fromV1.size(); ++i)
        EXPECT_EQ(fromV1[i] == "V3", fromV2[i] == "V3") << i;
}

TEST_P(RolloutTest, BranchesSeeOnlyTheirReleases)
{
    Start(Release("V2", "Alpha") + Release("V3", "Beta") + Release("V4", ""));
    const std::vector<Client> clients = {
        {"0a", "V1", "Alpha"}, {"0b", "V1", "Beta"}, {"0c", "V1", "Gamma"}, {"0d", "V1", ""}, {"0e", "V3", "Beta"}};
    EXPECT_EQ(OfferedTo(clients), (std::vector<std::string>{"V2", "V3", "V4", "V4", ""}));
}

// The publisher halts a release, resumes it and pulls it with the publishing tool; each takes
// effect at the next check after the instances re-read the catalogue.
TEST_P(RolloutTest, HaltResumeAndPullTakeEffectAtTheNextCheck)
{
    Start(Release("V2", "Orvane Zuvo") + Release("V3", "Orvane Zuvo", "rollout = 100\n"));
    const auto clients = Clients("V1", "Orvane Zuvo", 50);
    auto tool = [this](const std::string& what) {
        return RunShell(std::string(ORVANE_TOOLS_DIR) + "/publish-package.sh --" + what + " V3 '" + Catalogue() +
                        "' >/dev/null");
    };
    EXPECT_EQ(Count(OfferedTo(clients), "V3"), 50u);

    ASSERT_TRUE(tool("halt"));
    Reload();
    EXPECT_EQ(Count(OfferedTo(clients), "V2"), 50u) << "halted: the release before it instead";

    ASSERT_TRUE(tool("resume"));
    Reload();
    EXPECT_EQ(Count(OfferedTo(clients), "V3"), 50u);

    ASSERT_TRUE(tool("pull"));
    Reload();
    EXPECT_EQ(Count(OfferedTo(clients), "V2"), 50u);
    EXPECT_EQ(ReadFile(Catalogue()).find("V3"), std::string::npos);
    EXPECT_FALSE(tool("resume")) << "a pulled release is gone";
}

INSTANTIATE_TEST_SUITE_P(, RolloutTest, testing::Values(Route::Service, Route::Nginx),
                         [](const testing::TestParamInfo<Route>& info) {
                             return info.param == Route::Service ? "Service" : "Nginx";
                         });

// Publishing adds a release and keeps the earlier ones; the release status sums what the
// instances of a deployment saw.
class ReleaseStatus : public RolloutTest {};

TEST_P(ReleaseStatus, PublishingKeepsEarlierReleasesAndTheStatusSumsTheInstances)
{
    Start(Release("V2", "Orvane Zuvo"));
    const std::string key = m_dir.Path() + "/publisher";
    ASSERT_TRUE(RunShell("minisign -G -W -p '" + key + ".pub' -s '" + key + ".key' >/dev/null"));
    ASSERT_TRUE(RunShell(std::string(ORVANE_TOOLS_DIR) + "/publish-package.sh --kind rar --rollout 30 --ramp-days 7 '" +
                         Root() + "/V3.zip' V3 '" + key + ".key' '" + Catalogue() + "' >/dev/null"));
    ASSERT_TRUE(RunShell(std::string(ORVANE_TOOLS_DIR) + "/publish-package.sh --halt V3 '" + Catalogue() + "' >/dev/null"));
    Reload();
    const auto clients = Clients("V1", "Orvane Zuvo", 10);
    EXPECT_EQ(Count(OfferedTo(clients), "V2"), 10u);

    std::string command = std::string(ORVANE_TOOLS_DIR) + "/release-status.sh";
    for (size_t i = 0; i < m_deployment.Instances(); ++i)
        command += " " + m_deployment.InstanceAddress(i);
    const std::string out = m_dir.Path() + "/status.txt";
    ASSERT_TRUE(RunShell(command + " >'" + out + "' 2>&1")) << ReadFile(out);
    const std::string status = ReadFile(out);
    // Each client asked at every address once, and once more at the first.
    const size_t checks = 10 * (m_connections.size() + 1);
    auto hasLine = [&status](const std::vector<std::string>& words) {
        std::istringstream lines(status);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream in(line);
            std::vector<std::string> got{std::istream_iterator<std::string>(in), {}};
            if (got == words)
                return true;
        }
        return false;
    };
    EXPECT_TRUE(hasLine({"branch", "\"Orvane", "Zuvo\""})) << status;
    EXPECT_TRUE(hasLine({"V3", "halted", "0"})) << status;
    EXPECT_TRUE(hasLine({"V2", "100", "%", std::to_string(checks)})) << status;
    EXPECT_TRUE(hasLine({"V1", std::to_string(checks)})) << status;
}

INSTANTIATE_TEST_SUITE_P(, ReleaseStatus, testing::Values(Route::Nginx),
                         [](const testing::TestParamInfo<Route>&) { return "Nginx"; });

} // namespace
