// Real servers for the transport tests: the bundled service, nginx and a tiny forwarding proxy, all on loopback.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestOs.h"

// A new folder of a random name beginning with prefix in the temporary folder; "" if none could be made.
std::string NewTempFolder(const std::string& prefix);

// A temporary folder that becomes the current directory while it lives.
class TempWorkDir {
public:
    TempWorkDir();
    ~TempWorkDir();
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
    std::string m_previous;
};

// The peers are programs of the build machine (POSIX). A Windows test program (under Wine)
// has them started by the peer host, a helper on the build machine that also stops them
// all when the test program ends; false, with the reason, when none is configured (a
// configured one that fails to start makes the peer starts fail instead).
bool PeersAvailable(std::string* reason = nullptr);
// A path of this program as the peers see it (the same on POSIX).
std::string PeerPath(const std::string& path);

// The name by which TLS tests address the loopback server, whose certificates name both
// 127.0.0.1 and localhost: the address on POSIX; on Windows the name, since Schannel
// checking against a CA file matches DNS names only.
std::string TlsHostName();
// Why a server certificate cannot be judged by the system's own trust store here, or "" where
// it can (under Wine, Schannel accepts every certificate when no CA file is given).
std::string SystemTrustMissing();

// A peer process that is stopped and reaped when the object goes.
class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() { Stop(); }
    // Starts argv (paths in it as PeerPath gives them); standard output goes to a pipe
    // (ReadLine), standard error to errPath.
    bool Spawn(const std::vector<std::string>& argv, const std::string& errPath);
    std::string ReadLine(int timeoutMs);
    void Stop();
    bool Running();
    // The exit code once the process has ended (128 + signal when killed); -1 while it runs.
    int Wait(int timeoutMs);
    bool Signal(int sig);

private:
    long long m_id = -1;  // process id; on Windows the peer host's number of the process
    int m_out = -1;
    int m_exitCode = -1;
};

// One field of a request line to the peer host: tabs, line ends and backslashes escaped.
std::string EscapePeerField(const std::string& text);
std::string UnescapePeerField(const std::string& text);

// Runs a tool of the build machine (argv as for ChildProcess::Spawn, its output to log) and
// waits for it; true when it ended with 0.
bool RunPeerTool(const std::vector<std::string>& argv, const std::string& log);

// A package server: the bundled service or nginx, serving the files of root, with and
// without Range support.
class PackagePeer {
public:
    virtual ~PackagePeer() = default;
    virtual bool Start(const std::string& root, const std::string& work) = 0;
    virtual std::string PackageUrl(const std::string& name) const = 0;
    virtual std::string NoRangeUrl(const std::string& name) const = 0;
    // Range header of every package request so far, in order ("" for none).
    virtual std::vector<std::string> RangesSeen() const = 0;
};

class ServicePeer : public PackagePeer {
public:
    // extra: fault switches; a catalogue naming the first file of root is written to work.
    explicit ServicePeer(std::vector<std::string> extra = {}) : m_extra(std::move(extra)) {}
    bool Start(const std::string& root, const std::string& work) override;
    bool StartWith(const std::string& root, const std::string& work, const std::string& catalogueText);
    std::string Base() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    int Port() const { return m_port; }
    std::string PackageUrl(const std::string& name) const override { return Base() + "/packages/" + name; }
    std::string NoRangeUrl(const std::string& name) const override;
    std::vector<std::string> RangesSeen() const override;
    // Every request of the main instance so far ("POST /check", "GET /packages/x bytes=1-").
    std::vector<std::string> RequestsSeen() const;
    std::string CheckUrl(const char* path = "/check") const { return Base() + path; }
    const std::string& CataloguePath() const { return m_catalogue; }
    const std::string& LogPath() const { return m_log; }
    // Sends sig to the main instance (SIGHUP: re-read the catalogue).
    bool Signal(int sig) { return m_process.Signal(sig); }

private:
    std::vector<std::string> m_extra;
    ChildProcess m_process;
    ChildProcess m_noRange;  // a second instance with --no-range for NoRangeBase
    int m_port = 0;
    int m_noRangePort = 0;
    std::string m_log, m_noRangeLog;
    std::string m_root, m_work, m_catalogue;
};

// A certificate authority made with openssl for one test program, and server certificates
// it issues for 127.0.0.1.
class TestAuthority {
public:
    // Makes the authority's key and certificate (ca.pem) in folder.
    bool Make(const std::string& folder);
    // A key (NAME.key) and certificate (NAME.pem) for subjectAltName san (for example
    // "IP:127.0.0.1"), valid for days from now; a negative count gives an expired one.
    bool Issue(const std::string& name, const std::string& san, int days);
    std::string CaFile() const { return m_folder + "/ca.pem"; }
    std::string Certificate(const std::string& name) const { return m_folder + "/" + name + ".pem"; }
    std::string Key(const std::string& name) const { return m_folder + "/" + name + ".key"; }

private:
    std::string m_folder;
};

// What nginx serves beyond the package folder.
struct NginxOptions {
    std::string certificate, key;  // both set: the server speaks TLS only
    std::string checkAnswer;       // non-empty: POST (or GET) /check answers this text with 200
    std::string redirectTo;        // non-empty: /moved/NAME answers 302 to redirectTo + NAME
    std::string tlsVersion;        // non-empty (with TLS): the only protocol version spoken, e.g. "TLSv1.1"
};

class NginxPeer : public PackagePeer {
public:
    bool Start(const std::string& root, const std::string& work) override;
    bool StartWith(const std::string& root, const std::string& work, const NginxOptions& options);
    std::string Base() const { return m_scheme + "://127.0.0.1:" + std::to_string(m_port); }
    std::string PackageUrl(const std::string& name) const override { return Base() + "/packages/" + name; }
    std::string NoRangeUrl(const std::string& name) const override { return Base() + "/norange/" + name; }
    // The file paced to 100 kB a second.
    std::string SlowUrl(const std::string& name) const { return Base() + "/slow/" + name; }
    std::vector<std::string> RangesSeen() const override;
    // "URI STATUS" of every request logged so far (a plain-http request to the TLS port
    // is logged with status 400).
    std::vector<std::string> Requests() const;
    int Port() const { return m_port; }

private:
    // Waits until the log holds the lines of every request answered so far.
    void Settle() const;
    std::vector<std::string> LogLines() const;

    ChildProcess m_process;
    int m_port = 0;
    int m_settlePort = 0;
    mutable size_t m_settles = 0;
    std::string m_scheme = "http";
    std::string m_accessLog;
};

// Accepts proxy requests (absolute URI), forwards each to its origin and relays the answer.
class ForwardingProxy {
public:
    ForwardingProxy();
    ~ForwardingProxy();
    std::string Address() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    std::vector<std::string> RequestLines() const;

private:
    void Serve();
    void Handle(TestSocket client);

    TestSocket m_listen = kNoSocket;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_lock;
    std::vector<std::string> m_lines;
    std::thread m_thread;
};

// A local service that hostile addresses aim at: accepts connections on loopback and keeps
// whatever bytes arrive.
class Bystander {
public:
    Bystander();
    ~Bystander();
    std::string HostPort() const { return "127.0.0.1:" + std::to_string(m_port); }
    std::string Received() const;
    int Connections() const { return m_connections; }

private:
    void Serve();

    TestSocket m_listen = kNoSocket;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    mutable std::mutex m_lock;
    std::string m_received;
    std::thread m_thread;
};

// Starts the bundled service on a port the system chooses (extra arguments in args, standard
// error to log); its port, or 0.
int StartService(ChildProcess& process, const std::vector<std::string>& args, const std::string& log);
// Sends request (whole HTTP text) over a fresh connection to 127.0.0.1:port; the whole response
// as text, read until the server closes the connection.
std::string RawExchange(int port, const std::string& request);
// The status code of a response's first line, 0 when there is none.
int HttpStatusOf(const std::string& response);
// A loopback port that nothing listens on (bound once by the system, then released).
int UnusedPort();
bool Connectable(int port);
// Waits until the file holds needle at least count times; false after timeoutMs.
bool WaitForText(const std::string& path, const std::string& needle, size_t count, int timeoutMs);
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& data);
std::string RandomBytes(size_t size, unsigned seed);
