// Starting and stopping the loopback peers of the transport tests.
#include "Peers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

extern char** environ;

namespace fs = std::filesystem;

TempWorkDir::TempWorkDir()
{
    std::string base = fs::temp_directory_path().string() + "/orv-protocol-XXXXXX";
    std::vector<char> name(base.begin(), base.end());
    name.push_back('\0');
    if (mkdtemp(name.data()))
        m_path = name.data();
    m_previous = fs::current_path().string();
    fs::current_path(m_path);
}

TempWorkDir::~TempWorkDir()
{
    std::error_code ec;
    fs::current_path(m_previous, ec);
    fs::remove_all(m_path, ec);
}

bool ChildProcess::Spawn(const std::vector<std::string>& argv, const std::string& errPath)
{
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int rc = posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    m_out = pipeFds[0];
    if (rc != 0) {
        m_pid = -1;
        return false;
    }
    return true;
}

std::string ChildProcess::ReadLine(int timeoutMs)
{
    std::string line;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{m_out, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char c;
        if (read(m_out, &c, 1) != 1)
            break;
        if (c == '\n')
            return line;
        line += c;
    }
    return line;
}

bool ChildProcess::Running()
{
    return m_pid > 0 && waitpid(m_pid, nullptr, WNOHANG) == 0;
}

bool ChildProcess::Signal(int sig)
{
    return m_pid > 0 && kill(m_pid, sig) == 0;
}

void ChildProcess::Stop()
{
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
    if (m_out >= 0) {
        close(m_out);
        m_out = -1;
    }
}

int StartService(ChildProcess& process, const std::vector<std::string>& args, const std::string& log)
{
    std::vector<std::string> argv = {ORVANE_SERVICE_BIN, "--port", "0"};
    argv.insert(argv.end(), args.begin(), args.end());
    if (!process.Spawn(argv, log))
        return 0;
    return std::atoi(process.ReadLine(10000).c_str());
}

namespace {

// The Range header of each logged package request: "GET /packages/x bytes=N-".
void CollectServiceRanges(const std::string& log, std::vector<std::string>& ranges)
{
    std::istringstream in(ReadFile(log));
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("GET /packages/", 0) != 0)
            continue;
        size_t b = line.find(" bytes=");
        ranges.push_back(b == std::string::npos ? "" : line.substr(b + 1));
    }
}

} // namespace

bool Connectable(int port)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

bool WaitForText(const std::string& path, const std::string& needle, size_t count, int timeoutMs)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        std::string text = ReadFile(path);
        size_t found = 0;
        for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
            ++found;
        if (found >= count)
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        usleep(20000);
    }
}

bool ServicePeer::Start(const std::string& root, const std::string& work)
{
    std::string first;
    for (const auto& e : fs::directory_iterator(root))
        if (e.is_regular_file() && (first.empty() || e.path().filename().string() < first))
            first = e.path().filename().string();
    return StartWith(root, work, "version = Orvane_Zuvo_1.0.0.001\nfile = " + first + "\n");
}

bool ServicePeer::StartWith(const std::string& root, const std::string& work, const std::string& catalogueText)
{
    m_root = root;
    m_work = work;
    m_catalogue = work + "/catalogue.txt";
    WriteFile(m_catalogue, catalogueText);
    m_log = work + "/service.log";
    m_noRangeLog = work + "/service-norange.log";
    std::vector<std::string> args = {"--catalogue", m_catalogue, "--root", root};
    std::vector<std::string> main = args;
    main.insert(main.end(), m_extra.begin(), m_extra.end());
    m_port = StartService(m_process, main, m_log);
    args.push_back("--no-range");
    m_noRangePort = StartService(m_noRange, args, m_noRangeLog);
    return m_port > 0 && m_noRangePort > 0;
}

std::string ServicePeer::NoRangeUrl(const std::string& name) const
{
    return "http://127.0.0.1:" + std::to_string(m_noRangePort) + "/packages/" + name;
}

std::vector<std::string> ServicePeer::RangesSeen() const
{
    std::vector<std::string> ranges;
    CollectServiceRanges(m_log, ranges);
    CollectServiceRanges(m_noRangeLog, ranges);
    return ranges;
}

std::vector<std::string> ServicePeer::RequestsSeen() const
{
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(m_log));
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

bool NginxPeer::Start(const std::string& root, const std::string& work)
{
    return StartWith(root, work, NginxOptions{});
}

bool NginxPeer::StartWith(const std::string& root, const std::string& work, const NginxOptions& options)
{
    m_accessLog = work + "/nginx-access.log";
    const bool tls = !options.certificate.empty() && !options.key.empty();
    m_scheme = tls ? "https" : "http";
    std::string extra;
    if (tls)
        extra += "    ssl_certificate " + options.certificate + ";\n    ssl_certificate_key " + options.key + ";\n";
    if (!options.checkAnswer.empty())
        extra += "    location = /check { default_type text/xml; return 200 '" + options.checkAnswer + "'; }\n";
    if (!options.redirectTo.empty())
        extra += "    location /moved/ { rewrite ^/moved/(.*)$ " + options.redirectTo + "$1 redirect; }\n";
    for (int attempt = 0; attempt < 5; ++attempt) {
        m_port = UnusedPort();
        m_settlePort = UnusedPort();
        std::string conf = work + "/nginx.conf";
        WriteFile(conf,
                  "daemon off;\n"
                  "master_process off;\n"
                  "user root;\n"
                  "worker_processes 1;\n"
                  "pid " + work + "/nginx.pid;\n"
                  "error_log " + work + "/nginx-error.log;\n"
                  "events { worker_connections 64; }\n"
                  "http {\n"
                  "  default_type application/octet-stream;\n"
                  "  log_format ranges '$uri \"$http_range\" $status';\n"
                  "  access_log " + m_accessLog + " ranges;\n"
                  "  client_body_temp_path " + work + "/nginx-body;\n"
                  "  proxy_temp_path " + work + "/nginx-proxy;\n"
                  "  fastcgi_temp_path " + work + "/nginx-fastcgi;\n"
                  "  uwsgi_temp_path " + work + "/nginx-uwsgi;\n"
                  "  scgi_temp_path " + work + "/nginx-scgi;\n"
                  "  sendfile on;\n"
                  "  server {\n"
                  "    listen 127.0.0.1:" + std::to_string(m_port) + (tls ? " ssl" : "") + ";\n"
                  "    location /packages/ { alias " + root + "/; }\n"
                  "    location /norange/ { alias " + root + "/; max_ranges 0; }\n" +
                  extra +
                  "  }\n"
                  // Plain http on its own port for Settle, also on a TLS peer.
                  "  server {\n"
                  "    listen 127.0.0.1:" + std::to_string(m_settlePort) + ";\n"
                  "    location = /settle { return 204; }\n"
                  "  }\n"
                  "}\n");
        m_process.Stop();
        if (!m_process.Spawn({"/usr/sbin/nginx", "-e", work + "/nginx-error.log", "-p", work, "-c", conf},
                             work + "/nginx-stderr.log"))
            return false;
        for (int i = 0; i < 100 && m_process.Running(); ++i) {
            if (Connectable(m_port) && Connectable(m_settlePort))
                return true;
            usleep(20000);
        }
    }
    return false;
}

// nginx writes a request's log line only after the answer went out, so a client can have
// its answer before the line is there. Its one worker finishes a request, log line
// included, before it takes the next one: once the line of a request made now is in the
// log, so are the lines of every request answered before it.
void NginxPeer::Settle() const
{
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(m_settlePort));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        const char request[] = "GET /settle HTTP/1.0\r\n\r\n";
        if (send(s, request, sizeof request - 1, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof request - 1)) {
            char buf[512];
            while (recv(s, buf, sizeof buf, 0) > 0) {
            }
            ++m_settles;
            WaitForText(m_accessLog, "/settle ", m_settles, 10000);
        }
    }
    close(s);
}

std::vector<std::string> NginxPeer::LogLines() const
{
    Settle();
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(m_accessLog));
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, 8, "/settle ") != 0)
            lines.push_back(line);
    return lines;
}

std::vector<std::string> NginxPeer::Requests() const
{
    std::vector<std::string> requests;
    for (const std::string& line : LogLines()) {
        const size_t q = line.find(" \"");
        const size_t status = line.rfind(' ');
        if (q != std::string::npos && status != std::string::npos)
            requests.push_back(line.substr(0, q) + line.substr(status));
    }
    return requests;
}

namespace {

bool Openssl(const std::string& arguments)
{
    return std::system(("openssl " + arguments + " >/dev/null 2>&1 </dev/null").c_str()) == 0;
}

// A listening socket on 127.0.0.1 at a port the system picks; the port goes to port.
int ListenOnLoopback(int& port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd, 16);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

} // namespace

bool TestAuthority::Make(const std::string& folder)
{
    m_folder = folder;
    // Elliptic-curve keys: made in milliseconds.
    return Openssl("req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout '" + folder +
                   "/ca.key' -out '" + folder + "/ca.pem' -days 2 -subj '/CN=Orvane Test CA'"
                   " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
}

bool TestAuthority::Issue(const std::string& name, const std::string& san, int days)
{
    const std::string base = m_folder + "/" + name;
    WriteFile(base + ".ext", "subjectAltName=" + san + "\n");
    return Openssl("req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout '" + base + ".key' -out '" + base +
                   ".csr' -subj '/CN=" + name + "'") &&
           Openssl("x509 -req -in '" + base + ".csr' -CA '" + m_folder + "/ca.pem' -CAkey '" + m_folder +
                   "/ca.key' -CAcreateserial -days " + std::to_string(days) + " -out '" + base + ".pem' -extfile '" +
                   base + ".ext'");
}

std::vector<std::string> NginxPeer::RangesSeen() const
{
    std::vector<std::string> ranges;
    for (const std::string& line : LogLines()) {
        size_t q = line.find('"');
        if (q == std::string::npos)
            continue;
        std::string r = line.substr(q + 1, line.find('"', q + 1) - q - 1);
        ranges.push_back(r == "-" ? "" : r);
    }
    return ranges;
}

ForwardingProxy::ForwardingProxy()
{
    m_listen = ListenOnLoopback(m_port);
    m_thread = std::thread([this] { Serve(); });
}

ForwardingProxy::~ForwardingProxy()
{
    m_stop = true;
    m_thread.join();
    close(m_listen);
}

std::vector<std::string> ForwardingProxy::RequestLines() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_lines;
}

void ForwardingProxy::Serve()
{
    while (!m_stop) {
        pollfd p{m_listen, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        int client = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) {
            Handle(client);
            close(client);
        }
    }
}

void ForwardingProxy::Handle(int client)
{
    std::string head;
    char buf[65536];
    while (head.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = recv(client, buf, sizeof buf, 0);
        if (n <= 0)
            return;
        head.append(buf, static_cast<size_t>(n));
    }
    size_t headEnd = head.find("\r\n\r\n") + 4;
    std::string body = head.substr(headEnd);
    head.resize(headEnd);
    std::string requestLine = head.substr(0, head.find("\r\n"));
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_lines.push_back(requestLine);
    }
    // "GET http://host:port/path HTTP/1.1" -> origin host, port and path.
    size_t sp1 = requestLine.find(' '), sp2 = requestLine.rfind(' ');
    std::string uri = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
    if (uri.rfind("http://", 0) != 0)
        return;
    size_t hostEnd = uri.find('/', 7);
    std::string hostPort = uri.substr(7, hostEnd - 7);
    std::string path = hostEnd == std::string::npos ? "/" : uri.substr(hostEnd);
    size_t colon = hostPort.find(':');
    int port = colon == std::string::npos ? 80 : std::atoi(hostPort.c_str() + colon + 1);

    std::string out = requestLine.substr(0, sp1) + " " + path + requestLine.substr(sp2) + "\r\n";
    size_t contentLength = 0;
    std::istringstream headers(head.substr(head.find("\r\n") + 2));
    std::string line;
    while (std::getline(headers, line) && line != "\r") {
        std::string lower = line;
        for (auto& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower.rfind("proxy-connection:", 0) == 0 || lower.rfind("connection:", 0) == 0)
            continue;
        if (lower.rfind("content-length:", 0) == 0)
            contentLength = std::strtoul(line.c_str() + 15, nullptr, 10);
        out += line + "\n";
    }
    out += "Connection: close\r\n\r\n";
    while (body.size() < contentLength) {
        ssize_t n = recv(client, buf, sizeof buf, 0);
        if (n <= 0)
            return;
        body.append(buf, static_cast<size_t>(n));
    }
    out += body;

    int upstream = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(upstream, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        send(upstream, out.data(), out.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(out.size())) {
        ssize_t n;
        while ((n = recv(upstream, buf, sizeof buf, 0)) > 0)
            if (send(client, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n)
                break;
    }
    close(upstream);
}

Bystander::Bystander()
{
    m_listen = ListenOnLoopback(m_port);
    m_thread = std::thread([this] { Serve(); });
}

Bystander::~Bystander()
{
    m_stop = true;
    m_thread.join();
    close(m_listen);
}

std::string Bystander::Received() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_received;
}

void Bystander::Serve()
{
    while (!m_stop) {
        pollfd p{m_listen, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        int client = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        ++m_connections;
        // Keeps what arrives until the peer closes or stays silent for a moment.
        char buf[4096];
        for (;;) {
            pollfd c{client, POLLIN, 0};
            if (poll(&c, 1, 300) <= 0)
                break;
            ssize_t n = recv(client, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            std::lock_guard<std::mutex> guard(m_lock);
            m_received.append(buf, static_cast<size_t>(n));
        }
        close(client);
    }
}

int UnusedPort()
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const std::string& path, const std::string& data)
{
    std::ofstream(path, std::ios::binary) << data;
}

std::string RandomBytes(size_t size, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string s(size, '\0');
    for (auto& c : s)
        c = static_cast<char>(gen());
    return s;
}
