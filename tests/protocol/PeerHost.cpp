// The peer host: starts, watches and stops the loopback peers for a Windows test program under Wine.
//
// protocol_peer_host PORT_FILE listens on 127.0.0.1 at a port the system picks, writes the
// port into PORT_FILE and serves one connection: one request per line, fields separated by
// tabs (a tab, line end or backslash inside a field escaped with a backslash), one answer
// line each ("ok" and fields, or "fail"):
//   spawn ERR_PATH ARG0 ARG...   -> ok ID       (standard error appended to ERR_PATH)
//   line ID TIMEOUT_MS           -> ok TEXT     (the next line of its standard output)
//   running ID                   -> ok 1|0
//   wait ID TIMEOUT_MS           -> ok CODE     (-1 while it still runs)
//   signal ID SIGNAL             -> ok 1|0
//   stop ID                      -> ok
// When the connection ends (the test program ended, however), every process it started is
// stopped and the host exits.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Peers.h"

namespace {

std::vector<std::string> Fields(const std::string& line)
{
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, '\t'))
        fields.push_back(UnescapePeerField(field));
    return fields;
}

class Host {
public:
    std::string Answer(const std::vector<std::string>& request)
    {
        const std::string& verb = request[0];
        if (verb == "spawn" && request.size() >= 3) {
            auto process = std::make_unique<ChildProcess>();
            if (!process->Spawn(std::vector<std::string>(request.begin() + 2, request.end()), request[1]))
                return "fail";
            m_children[m_next] = std::move(process);
            return "ok\t" + std::to_string(m_next++);
        }
        if (request.size() < 2)
            return "fail";
        auto found = m_children.find(std::atoll(request[1].c_str()));
        if (found == m_children.end())
            return "fail";
        ChildProcess& process = *found->second;
        const int number = request.size() > 2 ? std::atoi(request[2].c_str()) : 0;
        if (verb == "line")
            return "ok\t" + EscapePeerField(process.ReadLine(number));
        if (verb == "running")
            return process.Running() ? "ok\t1" : "ok\t0";
        if (verb == "wait")
            return "ok\t" + std::to_string(process.Wait(number));
        if (verb == "signal")
            return process.Signal(number) ? "ok\t1" : "ok\t0";
        if (verb == "stop") {
            m_children.erase(found);
            return "ok";
        }
        return "fail";
    }

private:
    std::map<long long, std::unique_ptr<ChildProcess>> m_children;
    long long m_next = 1;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PORT_FILE\n", argv[0]);
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    int port = 0;
    const TestSocket listener = ListenOnLoopback(port);
    if (listener == kNoSocket)
        return 1;
    // Written whole, then renamed: the test program never reads half a number.
    const std::string portFile = argv[1];
    WriteFile(portFile + ".part", std::to_string(port) + "\n");
    if (std::rename((portFile + ".part").c_str(), portFile.c_str()) != 0)
        return 1;
    // Nothing of the caller's standard streams stays open in the host or the peers.
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    for (int fd = 0; fd <= 2 && null >= 0; ++fd)
        dup2(null, fd);
    if (!WaitReadable(listener, 60000))
        return 1;
    const TestSocket client = AcceptConnection(listener);
    CloseSocket(listener);
    if (client == kNoSocket)
        return 1;

    Host host;
    std::string pending;
    char buffer[4096];
    for (;;) {
        const long n = ReceiveSome(client, buffer, sizeof buffer);
        if (n <= 0)
            break;
        pending.append(buffer, static_cast<size_t>(n));
        for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
            const std::vector<std::string> request = Fields(pending.substr(0, end));
            pending.erase(0, end + 1);
            const std::string answer = (request.empty() ? std::string("fail") : host.Answer(request)) + "\n";
            if (!SendAll(client, answer.data(), answer.size()))
                return 0;
        }
    }
    CloseSocket(client);
    return 0;
}
