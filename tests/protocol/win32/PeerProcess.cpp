// Windows half of the peers' processes: the peers are programs of the build machine, started
// and stopped by the peer host (a program of the build machine too) on behalf of this test
// program, which runs under Wine.
#include "Peers.h"

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <thread>

#include "WideText.h"

namespace {

// Wine's own export that names the host file behind a Windows path.
using UnixFileName = char* (*)(const wchar_t*);

UnixFileName UnixFileNameFunction()
{
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    return kernel ? reinterpret_cast<UnixFileName>(
                        reinterpret_cast<void (*)()>(GetProcAddress(kernel, "wine_get_unix_file_name")))
                  : nullptr;
}

// The host paths passed here hold no quotes.
std::string Quoted(const std::string& arg)
{
    return "\"" + arg + "\"";
}

// The one connection to the peer host, made on first use; the host stops every peer when it
// ends, which it does at the latest when this process ends.
class PeerHost {
public:
    static PeerHost& Get()
    {
        static PeerHost host;
        return host;
    }

    // False (with the reason) only where no peers are to be had: no Linux tree configured,
    // or not under Wine. A configured host that does not start or answer is a failure of
    // the tests that need it, not a reason to skip them: it is reported and true returned.
    bool Available(std::string* reason)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_tried) {
            m_tried = true;
            Connect();
            if (m_socket == kNoSocket && m_configured)
                std::fprintf(stderr, "%s\n", m_reason.c_str());
        }
        if (reason)
            *reason = m_reason;
        return m_socket != kNoSocket || m_configured;
    }

    // Sends one request line and returns the answer's fields after "ok"; false on "fail"
    // or without a host.
    bool Call(const std::string& request, std::string& answer)
    {
        Available(nullptr);
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_socket == kNoSocket)
            return false;
        const std::string line = request + "\n";
        if (!SendAll(m_socket, line.data(), line.size()))
            return false;
        std::string reply;
        char c;
        while (ReceiveSome(m_socket, &c, 1) == 1 && c != '\n')
            reply += c;
        if (reply.rfind("ok", 0) != 0)
            return false;
        answer = reply.size() > 3 ? reply.substr(3) : "";
        return true;
    }

private:
    void Connect()
    {
        const std::string program = ORVANE_PEER_HOST;
        if (program.empty()) {
            m_reason = "the peers are programs of the Linux build tree, and this tree was configured without "
                       "one (ORVANE_LINUX_BUILD)";
            return;
        }
        if (!UnixFileNameFunction()) {
            m_reason = "not running under Wine: the peers are Linux programs";
            return;
        }
        m_configured = true;
        namespace fs = std::filesystem;
        const std::string portFile = (fs::temp_directory_path() / ("orv-peer-host-" + std::to_string(GetCurrentProcessId()) +
                                                                   "-" + std::to_string(GetTickCount()) + ".port"))
                                         .string();
        std::wstring image = L"Z:" + LocaleToWide(program);
        for (auto& c : image)
            if (c == L'/')
                c = L'\\';
        std::wstring line = LocaleToWide(Quoted(program) + " " + Quoted(PeerPath(portFile)));
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        // Wine starts a host program without a Windows process behind it: the handles it
        // gives back are no process's, so they are neither waited on nor closed.
        if (!CreateProcessW(image.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                            &process)) {
            m_reason = "the peer host " + program + " did not start (error " + std::to_string(GetLastError()) + ")";
            return;
        }
        // "PORT KEY": the host serves only a connection that opens with its key.
        int port = 0;
        std::string key;
        for (int i = 0; i < 1500 && port == 0; ++i) {
            std::istringstream text(ReadFile(portFile));
            if (!(text >> port >> key))
                port = 0;
            if (port == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::error_code ec;
        fs::remove(portFile, ec);
        m_socket = port ? ConnectToLoopback(port) : kNoSocket;
        const std::string hello = key + "\n";
        if (m_socket != kNoSocket && !SendAll(m_socket, hello.data(), hello.size())) {
            CloseSocket(m_socket);
            m_socket = kNoSocket;
        }
        if (m_socket == kNoSocket)
            m_reason = "the peer host " + program + " did not answer";
    }

    std::mutex m_lock;
    bool m_tried = false;
    bool m_configured = false;  // a peer host is named and this runs under Wine
    std::string m_reason;
    TestSocket m_socket = kNoSocket;
};

} // namespace

bool PeersAvailable(std::string* reason)
{
    return PeerHost::Get().Available(reason);
}

std::string PeerPath(const std::string& path)
{
    const UnixFileName convert = UnixFileNameFunction();
    if (!convert)
        return path;
    char* unixPath = convert(LocaleToWide(path).c_str());
    if (!unixPath)
        return path;
    std::string result = unixPath;
    HeapFree(GetProcessHeap(), 0, unixPath);
    return result;
}

std::string TlsHostName()
{
    return "localhost";
}

std::string SystemTrustMissing()
{
    return UnixFileNameFunction() ? "Schannel under Wine accepts any server certificate when it is left to the system's "
                                    "trust store"
                                  : "";
}

bool ChildProcess::Spawn(const std::vector<std::string>& argv, const std::string& errPath)
{
    Stop();
    std::string request = "spawn\t" + EscapePeerField(PeerPath(errPath));
    for (const std::string& arg : argv)
        request += "\t" + EscapePeerField(arg);
    std::string answer;
    if (!PeerHost::Get().Call(request, answer))
        return false;
    m_id = std::atoll(answer.c_str());
    m_exitCode = -1;
    return true;
}

std::string ChildProcess::ReadLine(int timeoutMs)
{
    std::string line;
    if (m_id > 0)
        PeerHost::Get().Call("line\t" + std::to_string(m_id) + "\t" + std::to_string(timeoutMs), line);
    return UnescapePeerField(line);
}

bool ChildProcess::Running()
{
    std::string answer;
    return m_id > 0 && PeerHost::Get().Call("running\t" + std::to_string(m_id), answer) && answer == "1";
}

int ChildProcess::Wait(int timeoutMs)
{
    std::string answer;
    if (m_id <= 0 || !PeerHost::Get().Call("wait\t" + std::to_string(m_id) + "\t" + std::to_string(timeoutMs), answer))
        return m_exitCode;
    return std::atoi(answer.c_str());
}

bool ChildProcess::Signal(int sig)
{
    std::string answer;
    return m_id > 0 && PeerHost::Get().Call("signal\t" + std::to_string(m_id) + "\t" + std::to_string(sig), answer) &&
           answer == "1";
}

void ChildProcess::Stop()
{
    if (m_id > 0) {
        std::string answer;
        PeerHost::Get().Call("stop\t" + std::to_string(m_id), answer);
        m_id = -1;
    }
}
