// The peer host: starts, watches and stops the loopback peers for a Windows test program under Wine.
//
// protocol_peer_host PORT_FILE listens on 127.0.0.1 at a port the system picks, writes the
// port and a random key into PORT_FILE (owner-only) and serves the first connection whose
// first line is that key (anyone on the machine can reach a loopback port; only the test
// program can read the file): one request per line, fields separated by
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

#include <chrono>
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

// 128 random bits as hex; empty when the system gives none.
std::string RandomKey()
{
    unsigned char bytes[16];
    const int in = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    const bool ok = in >= 0 && read(in, bytes, sizeof bytes) == static_cast<ssize_t>(sizeof bytes);
    if (in >= 0)
        close(in);
    if (!ok)
        return std::string();
    std::string key;
    for (unsigned char b : bytes) {
        key.push_back("0123456789abcdef"[b >> 4]);
        key.push_back("0123456789abcdef"[b & 15]);
    }
    return key;
}

// The first connection within a minute whose first line is key; connections that send
// anything else, or nothing for a few seconds, are closed. What followed the key line
// goes to rest.
TestSocket AcceptKeyHolder(TestSocket listener, const std::string& key, std::string& rest)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
        if (!WaitReadable(listener, 1000))
            continue;
        const TestSocket client = AcceptConnection(listener);
        if (client == kNoSocket)
            continue;
        std::string received;
        char buffer[256];
        size_t newline = std::string::npos;
        while (newline == std::string::npos && received.size() <= key.size() && WaitReadable(client, 5000)) {
            const long n = ReceiveSome(client, buffer, sizeof buffer);
            if (n <= 0)
                break;
            received.append(buffer, static_cast<size_t>(n));
            newline = received.find('\n');
        }
        if (newline != std::string::npos && received.compare(0, newline, key) == 0 && newline == key.size()) {
            rest = received.substr(newline + 1);
            return client;
        }
        CloseSocket(client);
    }
    return kNoSocket;
}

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
    const std::string key = RandomKey();
    if (key.empty())
        return 1;
    // Written whole, owner-only, then renamed: the test program never reads half a line.
    const std::string portFile = argv[1];
    const std::string part = portFile + ".part";
    const int out = open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const std::string text = std::to_string(port) + " " + key + "\n";
    const bool written = out >= 0 && write(out, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (out >= 0)
        close(out);
    if (!written || std::rename(part.c_str(), portFile.c_str()) != 0)
        return 1;
    // Nothing of the caller's standard streams stays open in the host or the peers.
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    for (int fd = 0; fd <= 2 && null >= 0; ++fd)
        dup2(null, fd);
    std::string pending;
    const TestSocket client = AcceptKeyHolder(listener, key, pending);
    CloseSocket(listener);
    if (client == kNoSocket)
        return 1;

    Host host;
    char buffer[4096];
    for (;;) {
        // Whole lines first: some may have come with the key.
        for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
            const std::vector<std::string> request = Fields(pending.substr(0, end));
            pending.erase(0, end + 1);
            const std::string answer = (request.empty() ? std::string("fail") : host.Answer(request)) + "\n";
            if (!SendAll(client, answer.data(), answer.size()))
                return 0;
        }
        const long n = ReceiveSome(client, buffer, sizeof buffer);
        if (n <= 0)
            break;
        pending.append(buffer, static_cast<size_t>(n));
    }
    CloseSocket(client);
    return 0;
}
