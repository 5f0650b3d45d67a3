// Starting and stopping the loopback peers of the transport tests.
#include "Peers.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace fs = std::filesystem;

namespace {

void Pause(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace

std::string NewTempFolder(const std::string& prefix)
{
    // create_directory is false for a folder that exists already: another name is tried.
    std::random_device seed;
    std::mt19937 gen(seed());
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    for (int attempt = 0; attempt < 100 && !ec; ++attempt) {
        const fs::path candidate = base / (prefix + std::to_string(gen() % 1000000000u));
        if (fs::create_directory(candidate, ec))
            return candidate.string();
    }
    return "";
}

TempWorkDir::TempWorkDir()
{
    m_path = NewTempFolder("orv-protocol-");
    m_previous = fs::current_path().string();
    fs::current_path(m_path);
}

TempWorkDir::~TempWorkDir()
{
    std::error_code ec;
    fs::current_path(m_previous, ec);
    fs::remove_all(m_path, ec);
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
    const TestSocket s = ConnectToLoopback(port);
    CloseSocket(s);
    return s != kNoSocket;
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
        Pause(20);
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
    std::vector<std::string> args = {"--catalogue", PeerPath(m_catalogue), "--root", PeerPath(root)};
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
    // The configuration names files as nginx sees them.
    const std::string peerWork = PeerPath(work);
    const std::string peerRoot = PeerPath(root);
    std::string extra;
    if (tls)
        extra += "    ssl_certificate " + PeerPath(options.certificate) + ";\n    ssl_certificate_key " +
                 PeerPath(options.key) + ";\n";
    // An old version only, whatever the system's TLS library allows by default (its lowest
    // security level lets that version's signature algorithms through).
    if (tls && !options.tlsVersion.empty())
        extra += "    ssl_protocols " + options.tlsVersion + ";\n    ssl_ciphers DEFAULT:@SECLEVEL=0;\n"
                 "    ssl_conf_command MinProtocol " + options.tlsVersion + ";\n";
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
                  "pid " + peerWork + "/nginx.pid;\n"
                  "error_log " + peerWork + "/nginx-error.log;\n"
                  "events { worker_connections 64; }\n"
                  "http {\n"
                  "  default_type application/octet-stream;\n"
                  "  log_format ranges '$uri \"$http_range\" $status';\n"
                  "  access_log " + PeerPath(m_accessLog) + " ranges;\n"
                  "  client_body_temp_path " + peerWork + "/nginx-body;\n"
                  "  proxy_temp_path " + peerWork + "/nginx-proxy;\n"
                  "  fastcgi_temp_path " + peerWork + "/nginx-fastcgi;\n"
                  "  uwsgi_temp_path " + peerWork + "/nginx-uwsgi;\n"
                  "  scgi_temp_path " + peerWork + "/nginx-scgi;\n"
                  "  sendfile on;\n"
                  "  server {\n"
                  "    listen 127.0.0.1:" + std::to_string(m_port) + (tls ? " ssl" : "") + ";\n"
                  "    location /packages/ { alias " + peerRoot + "/; }\n"
                  "    location /norange/ { alias " + peerRoot + "/; max_ranges 0; }\n"
                  "    location /slow/ { alias " + peerRoot + "/; limit_rate 100k; }\n" +
                  extra +
                  "  }\n"
                  // Plain http on its own port for Settle, also on a TLS peer.
                  "  server {\n"
                  "    listen 127.0.0.1:" + std::to_string(m_settlePort) + ";\n"
                  "    location = /settle { return 204; }\n"
                  "  }\n"
                  "}\n");
        m_process.Stop();
        if (!m_process.Spawn({"/usr/sbin/nginx", "-e", peerWork + "/nginx-error.log", "-p", peerWork, "-c", PeerPath(conf)},
                             work + "/nginx-stderr.log"))
            return false;
        for (int i = 0; i < 100 && m_process.Running(); ++i) {
            if (Connectable(m_port) && Connectable(m_settlePort))
                return true;
            Pause(20);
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
    const TestSocket s = ConnectToLoopback(m_settlePort);
    if (s != kNoSocket) {
        const char request[] = "GET /settle HTTP/1.0\r\n\r\n";
        if (SendAll(s, request, sizeof request - 1)) {
            char buf[512];
            while (ReceiveSome(s, buf, sizeof buf) > 0) {
            }
            ++m_settles;
            WaitForText(m_accessLog, "/settle ", m_settles, 10000);
        }
    }
    CloseSocket(s);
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

// openssl of the build machine; its messages go to openssl.log in folder.
bool Openssl(const std::string& folder, std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), "/usr/bin/openssl");
    return RunPeerTool(arguments, folder + "/openssl.log");
}

} // namespace

bool TestAuthority::Make(const std::string& folder)
{
    m_folder = folder;
    const std::string peer = PeerPath(folder);
    // Elliptic-curve keys: made in milliseconds.
    return Openssl(folder, {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                            peer + "/ca.key", "-out", peer + "/ca.pem", "-days", "2", "-subj", "/CN=Orvane Test CA",
                            "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                            "keyUsage=critical,keyCertSign,cRLSign"});
}

bool TestAuthority::Issue(const std::string& name, const std::string& san, int days)
{
    WriteFile(m_folder + "/" + name + ".ext", "subjectAltName=" + san + "\n");
    const std::string peer = PeerPath(m_folder);
    const std::string base = peer + "/" + name;
    return Openssl(m_folder, {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                              base + ".key", "-out", base + ".csr", "-subj", "/CN=" + name}) &&
           Openssl(m_folder, {"x509", "-req", "-in", base + ".csr", "-CA", peer + "/ca.pem", "-CAkey", peer + "/ca.key",
                              "-CAcreateserial", "-days", std::to_string(days), "-out", base + ".pem", "-extfile",
                              base + ".ext"});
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
    CloseSocket(m_listen);
}

std::vector<std::string> ForwardingProxy::RequestLines() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_lines;
}

void ForwardingProxy::Serve()
{
    while (!m_stop) {
        if (!WaitReadable(m_listen, 50))
            continue;
        const TestSocket client = AcceptConnection(m_listen);
        if (client != kNoSocket) {
            Handle(client);
            CloseSocket(client);
        }
    }
}

void ForwardingProxy::Handle(TestSocket client)
{
    std::string head;
    char buf[65536];
    while (head.find("\r\n\r\n") == std::string::npos) {
        const long n = ReceiveSome(client, buf, sizeof buf);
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
        const long n = ReceiveSome(client, buf, sizeof buf);
        if (n <= 0)
            return;
        body.append(buf, static_cast<size_t>(n));
    }
    out += body;

    const TestSocket upstream = ConnectToLoopback(port);
    if (upstream != kNoSocket && SendAll(upstream, out.data(), out.size())) {
        long n;
        while ((n = ReceiveSome(upstream, buf, sizeof buf)) > 0)
            if (!SendAll(client, buf, static_cast<size_t>(n)))
                break;
    }
    CloseSocket(upstream);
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
    CloseSocket(m_listen);
}

std::string Bystander::Received() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_received;
}

void Bystander::Serve()
{
    while (!m_stop) {
        if (!WaitReadable(m_listen, 50))
            continue;
        const TestSocket client = AcceptConnection(m_listen);
        if (client == kNoSocket)
            continue;
        ++m_connections;
        // Keeps what arrives until the peer closes or stays silent for a moment.
        char buf[4096];
        for (;;) {
            if (!WaitReadable(client, 300))
                break;
            const long n = ReceiveSome(client, buf, sizeof buf);
            if (n <= 0)
                break;
            std::lock_guard<std::mutex> guard(m_lock);
            m_received.append(buf, static_cast<size_t>(n));
        }
        CloseSocket(client);
    }
}

std::string RawExchange(int port, const std::string& request)
{
    std::string response;
    const TestSocket s = ConnectToLoopback(port);
    if (s != kNoSocket && SendAll(s, request.data(), request.size())) {
        char buf[65536];
        long n;
        while ((n = ReceiveSome(s, buf, sizeof buf)) > 0)
            response.append(buf, static_cast<size_t>(n));
    }
    CloseSocket(s);
    return response;
}

int HttpStatusOf(const std::string& response)
{
    return response.rfind("HTTP/1.", 0) == 0 && response.size() > 12 ? std::atoi(response.c_str() + 9) : 0;
}

int UnusedPort()
{
    int port = 0;
    CloseSocket(ListenOnLoopback(port));
    return port;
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

bool RunPeerTool(const std::vector<std::string>& argv, const std::string& log)
{
    ChildProcess tool;
    return tool.Spawn(argv, log) && tool.Wait(60000) == 0;
}

std::string EscapePeerField(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

std::string UnescapePeerField(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[++i];
        out += next == 't' ? '\t' : next == 'n' ? '\n' : next;
    }
    return out;
}
