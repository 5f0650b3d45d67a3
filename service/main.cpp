// orvane-service: the bundled update service. Answers the version check from a catalogue
// and serves the package files (with Range), with switches that simulate faulty servers.
#include <httplib.h>
#include <tinyxml2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include "Catalogue.h"

namespace {

struct Options {
    int port = 18480;
    std::string catalogue;
    std::string root;
    std::string packageBase;   // where answers point packages; empty: this service's /packages
    bool noRange = false;
    long long dropAfter = -1;  // close every package response after this many body bytes
    bool stall = false;        // the first package response goes silent half-way
    int stallSeconds = 60;     // how long a stalled response stays silent before it closes
    bool check500 = false;
    bool checkBrokenXml = false;
    bool quiet = false;
    long long rate = 0;        // package bytes per second, 0 for no limit
    std::string redirect;      // every request is redirected here ("{BASE}": this service)
    std::string checkAnswer;   // file whose bytes answer the check ("{BASE}": this service)
    bool checkDrip = false;    // the check answer never ends: one byte every half second
    bool noLength = false;     // package responses without Content-Length (chunked, no Range)
};

const char* kUsage =
    "usage: orvane-service --catalogue FILE --root DIR [--port N] [--package-base URL]\n"
    "         [--no-range] [--drop-after BYTES] [--stall] [--stall-seconds N] [--rate BYTES]\n"
    "         [--check-500] [--check-broken-xml] [--check-answer FILE] [--check-drip]\n"
    "         [--redirect URL] [--no-length] [--quiet]\n";

// An http(s) address with a host, without blanks, controls, query or fragment; trailing
// slashes are dropped (the client appends "/" and the file name).
bool NormalisePackageBase(std::string url, std::string& out)
{
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    size_t scheme = url.rfind("http://", 0) == 0 ? 7 : url.rfind("https://", 0) == 0 ? 8 : 0;
    if (scheme == 0 || url.size() == scheme || url[scheme] == '/')
        return false;
    for (unsigned char c : url)
        if (c <= ' ' || c == 0x7f || c == '?' || c == '#' || c == '"' || c == '<' || c == '>' || c == '\\')
            return false;
    out = url;
    return true;
}

bool ParseOptions(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) {
                std::cerr << name << " needs a value\n";
                return nullptr;
            }
            return argv[++i];
        };
        const char* v = nullptr;
        if (a == "--port" && (v = value("--port")))
            o.port = std::atoi(v);
        else if (a == "--catalogue" && (v = value("--catalogue")))
            o.catalogue = v;
        else if (a == "--root" && (v = value("--root")))
            o.root = v;
        else if (a == "--package-base" && (v = value("--package-base"))) {
            if (!NormalisePackageBase(v, o.packageBase)) {
                std::cerr << "--package-base must be an http:// or https:// address without query or blanks\n";
                return false;
            }
        }
        else if (a == "--drop-after" && (v = value("--drop-after")))
            o.dropAfter = std::atoll(v);
        else if (a == "--rate" && (v = value("--rate")))
            o.rate = std::atoll(v);
        else if (a == "--stall-seconds" && (v = value("--stall-seconds")))
            o.stallSeconds = std::atoi(v);
        else if (a == "--redirect" && (v = value("--redirect")))
            o.redirect = v;
        else if (a == "--check-answer" && (v = value("--check-answer")))
            o.checkAnswer = v;
        else if (a == "--check-drip")
            o.checkDrip = true;
        else if (a == "--no-length")
            o.noLength = true;
        else if (a == "--no-range")
            o.noRange = true;
        else if (a == "--stall")
            o.stall = true;
        else if (a == "--check-500")
            o.check500 = true;
        else if (a == "--check-broken-xml")
            o.checkBrokenXml = true;
        else if (a == "--quiet")
            o.quiet = true;
        else
            return false;
    }
    return !o.catalogue.empty() && !o.root.empty() && o.port >= 0 && o.port < 65536;
}

// Text of the posted clientinfo element softwareversion; empty when the body is no such document.
std::string ClientVersion(const std::string& body)
{
    tinyxml2::XMLDocument doc;
    if (doc.Parse(body.c_str(), body.size()) != tinyxml2::XML_SUCCESS)
        return "";
    const tinyxml2::XMLElement* root = doc.RootElement();
    const tinyxml2::XMLElement* e = root ? root->FirstChildElement("softwareversion") : nullptr;
    const char* t = e ? e->GetText() : nullptr;
    return t ? t : "";
}

std::string PrintDocument(tinyxml2::XMLDocument& doc)
{
    tinyxml2::XMLPrinter printer;
    doc.Print(&printer);
    return printer.CStr();
}

// The answer offering the package; packages is the address the client appends "/" + file to,
// site the text of the informational URL element.
std::string OfferAnswer(const ServiceOffer& offer, const std::string& site, const std::string& packages)
{
    tinyxml2::XMLDocument doc;
    doc.InsertEndChild(doc.NewDeclaration("xml version=\"1.0\" encoding=\"UTF-8\""));
    tinyxml2::XMLElement* root = doc.NewElement("UpdateInfo");
    doc.InsertEndChild(root);
    root->InsertNewChildElement("Description")->SetText(offer.description.c_str());
    root->InsertNewChildElement("URL")->SetText((site + "/").c_str());
    tinyxml2::XMLElement* file = root->InsertNewChildElement("UpdateFile");
    file->SetAttribute("Filename", offer.file.c_str());
    file->SetAttribute("Description", offer.description.c_str());
    file->SetAttribute("Size", offer.size.c_str());
    file->SetAttribute("OperatingSystem", offer.os.c_str());
    file->SetAttribute("Version", offer.version.c_str());
    file->SetAttribute("MD5", offer.md5.c_str());
    file->SetAttribute("URL", packages.c_str());
    file->SetAttribute("kitty", offer.kitty.c_str());
    return PrintDocument(doc);
}

std::string NoOfferAnswer(const std::string& reason)
{
    tinyxml2::XMLDocument doc;
    doc.InsertEndChild(doc.NewDeclaration("xml version=\"1.0\" encoding=\"UTF-8\""));
    tinyxml2::XMLElement* root = doc.NewElement("UpdateInfo");
    doc.InsertEndChild(root);
    root->InsertNewChildElement("ErrMsg")->SetText(reason.c_str());
    return PrintDocument(doc);
}

// One package response: the open file and how much of it this response has sent.
struct Transfer {
    FILE* file = nullptr;
    long long sent = 0;
    long long stallAt = -1;
    ~Transfer()
    {
        if (file)
            std::fclose(file);
    }
};

std::atomic<bool> g_stallUsed{false};

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

bool ReadWholeFile(const std::string& path, std::string& text)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    std::fclose(f);
    return true;
}

// One loaded catalogue and the offer answer made from it. Requests hold a reference to the
// whole, so a reload that replaces it is seen by a request entirely or not at all.
struct Edition {
    ServiceOffer offer;
    std::string offerAnswer;
};

class CurrentEdition {
public:
    std::shared_ptr<const Edition> Get() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_edition;
    }
    void Set(std::shared_ptr<const Edition> edition)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_edition = std::move(edition);
    }

private:
    mutable std::mutex m_lock;
    std::shared_ptr<const Edition> m_edition;
};

std::shared_ptr<const Edition> LoadEdition(const Options& opt, const std::string& site, const std::string& packages,
                                           std::string& error)
{
    auto edition = std::make_shared<Edition>();
    if (!ReadCatalogue(opt.catalogue, edition->offer, error) || !CompleteOffer(opt.root, edition->offer, error))
        return nullptr;
    edition->offerAnswer = OfferAnswer(edition->offer, site, packages);
    return edition;
}

// Re-reads the catalogue at every SIGHUP (blocked in every thread, taken here with sigwait).
// A catalogue that does not load leaves the current one in place.
void ReloadOnHangup(const Options& opt, const std::string& site, const std::string& packages,
                    CurrentEdition& current)
{
    sigset_t hangup;
    sigemptyset(&hangup);
    sigaddset(&hangup, SIGHUP);
    for (;;) {
        int sig = 0;
        if (sigwait(&hangup, &sig) != 0)
            continue;
        std::string error;
        auto edition = LoadEdition(opt, site, packages, error);
        if (edition) {
            current.Set(edition);
            std::fprintf(stderr, "orvane-service: catalogue reloaded, offering %s (%s)\n",
                         edition->offer.version.c_str(), edition->offer.file.c_str());
        } else {
            std::fprintf(stderr, "orvane-service: catalogue not reloaded, still offering %s: %s\n",
                         current.Get()->offer.version.c_str(), error.c_str());
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    Options opt;
    if (!ParseOptions(argc, argv, opt)) {
        std::cerr << kUsage;
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    // SIGHUP is taken by the reload thread only: blocked here, before any thread starts.
    sigset_t hangup;
    sigemptyset(&hangup);
    sigaddset(&hangup, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &hangup, nullptr);

    httplib::Server svr;
    // A proxy keeps its connections open for many requests; the check body is a small document.
    svr.set_keep_alive_max_count(1000);
    // Headers and body leave in separate writes: without this the body waits for a delayed ACK.
    svr.set_tcp_nodelay(true);
    // A worker stays with its connection while the connection is open, also while it is idle:
    // enough workers that the idle connections a proxy keeps open cannot hold up the busy ones.
    svr.new_task_queue = [] { return new httplib::ThreadPool(64); };
    svr.set_payload_max_length(1 << 16);
    // The listening socket, to widen its backlog once it listens.
    int listening = -1;
    svr.set_socket_options([&listening](int sock) {
        int on = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        listening = sock;
    });
    int port = opt.port;
    if (port == 0) {
        port = svr.bind_to_any_port("127.0.0.1");
        if (port < 0) {
            std::cerr << "orvane-service: cannot bind 127.0.0.1\n";
            return 1;
        }
    } else if (!svr.bind_to_port("127.0.0.1", port)) {
        std::cerr << "orvane-service: cannot bind 127.0.0.1:" << port << "\n";
        return 1;
    }
    // A proxy in front of several instances opens many connections at once; the library's
    // backlog of 5 would drop them, to be tried again only a second later.
    if (listening >= 0)
        ::listen(listening, 256);
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    std::string fixedAnswer;
    if (!opt.checkAnswer.empty()) {
        if (!ReadWholeFile(opt.checkAnswer, fixedAnswer)) {
            std::cerr << "orvane-service: cannot read " << opt.checkAnswer << "\n";
            return 1;
        }
        fixedAnswer = ReplaceAll(fixedAnswer, "{BASE}", base);
    }
    const std::string redirect = ReplaceAll(opt.redirect, "{BASE}", base);
    const std::string site = opt.packageBase.empty() ? base : opt.packageBase;
    const std::string packages = opt.packageBase.empty() ? base + "/packages" : opt.packageBase;

    CurrentEdition current;
    {
        std::string error;
        auto edition = LoadEdition(opt, site, packages, error);
        if (!edition) {
            std::cerr << "orvane-service: " << error << "\n";
            return 1;
        }
        current.Set(edition);
    }
    std::thread(ReloadOnHangup, std::cref(opt), site, packages, std::ref(current)).detach();
    const std::string upToDate = NoOfferAnswer("The client is up to date");

    auto check = [&](const httplib::Request& req, httplib::Response& res) {
        if (opt.check500) {
            res.status = 500;
            res.set_content("internal error\n", "text/plain");
            return;
        }
        if (opt.checkDrip) {
            res.set_chunked_content_provider("text/xml", [](size_t, httplib::DataSink& sink) {
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                return sink.write(" ", 1);
            });
            return;
        }
        if (!opt.checkAnswer.empty()) {
            res.set_content(fixedAnswer, "text/xml; charset=utf-8");
            return;
        }
        if (opt.checkBrokenXml) {
            res.set_content("<?xml version=\"1.0\"?><UpdateInfo><UpdateFile Filename=\"", "text/xml; charset=utf-8");
            return;
        }
        auto edition = current.Get();  // one catalogue for the whole answer
        std::string client = ClientVersion(req.body);
        if (!client.empty() && CompareVersions(client, edition->offer.version) >= 0)
            res.set_content(upToDate, "text/xml; charset=utf-8");
        else
            res.set_content(edition->offerAnswer, "text/xml; charset=utf-8");
    };
    for (const char* path : {"/check", "/check2", "/services/update/get_new_version"})
        svr.Post(path, check);

    svr.Get(R"(/packages/(.+))", [&](const httplib::Request& req, httplib::Response& res) {
        std::string name = req.matches[1];
        std::string path = opt.root + "/" + name;
        struct stat st {};
        if (!IsSafeRelativePath(name) || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            res.status = 404;
            res.set_content("<html><body>404 Not Found</body></html>\n", "text/html");
            return;
        }
        auto t = std::make_shared<Transfer>();
        t->file = std::fopen(path.c_str(), "rb");
        if (!t->file) {
            res.status = 403;
            return;
        }
        if (opt.noRange || opt.noLength) {
            // The request object is the server's own; forgetting its ranges makes the
            // server answer 200 with the whole file, as a server without Range support does.
            const_cast<httplib::Request&>(req).ranges.clear();
            res.status = 200;
        }
        long long size = st.st_size;
        if (req.ranges.size() == 1 && req.ranges[0].first >= size) {
            // A range that starts at or after the end: 416 with the full size, as HTTP asks.
            const_cast<httplib::Request&>(req).ranges.clear();
            res.status = 416;
            res.set_header("Content-Range", "bytes */" + std::to_string(size));
            return;
        }
        if (opt.stall && !g_stallUsed.exchange(true)) {
            long long first = 0, last = size - 1;
            if (req.ranges.size() == 1) {
                if (req.ranges[0].first >= 0)
                    first = req.ranges[0].first;
                if (req.ranges[0].second >= 0)
                    last = req.ranges[0].second;
            }
            t->stallAt = std::max(0LL, (last - first + 1) / 2);
        }
        const long long dropAfter = opt.dropAfter;
        const int stallSeconds = opt.stallSeconds;
        const long long rate = opt.rate;
        if (opt.noLength) {
            // Sent in pieces with no announced size: the client learns the end only when it comes.
            res.set_chunked_content_provider("application/octet-stream", [t](size_t, httplib::DataSink& sink) {
                char buf[1 << 16];
                size_t n = std::fread(buf, 1, sizeof buf, t->file);
                if (n == 0) {
                    sink.done();
                    return true;
                }
                return sink.write(buf, n);
            });
            return;
        }
        // Limited rate: pieces of a fiftieth of a second, each sent on its own schedule.
        const size_t piece = rate > 0 ? static_cast<size_t>(std::clamp(rate / 50, 1LL, 1LL << 16)) : 1 << 16;
        auto started = std::chrono::steady_clock::now();
        res.set_content_provider(
            static_cast<size_t>(size), "application/octet-stream",
            [t, dropAfter, stallSeconds, rate, piece, started](size_t offset, size_t length, httplib::DataSink& sink) {
                if (rate > 0)
                    std::this_thread::sleep_until(started + std::chrono::microseconds(t->sent * 1000000 / rate));
                long long want = static_cast<long long>(std::min(length, piece));
                if (dropAfter >= 0)
                    want = std::min(want, dropAfter - t->sent);
                if (t->stallAt >= 0)
                    want = std::min(want, t->stallAt - t->sent);
                if (want <= 0) {
                    if (t->stallAt >= 0 && t->sent >= t->stallAt) {
                        // Silent: the connection stays open and nothing more arrives.
                        for (int i = 0; i < stallSeconds * 10; ++i)
                            std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    }
                    return false;  // closes the connection
                }
                std::string buf(static_cast<size_t>(want), '\0');
                if (std::fseek(t->file, static_cast<long>(offset), SEEK_SET) != 0)
                    return false;
                size_t n = std::fread(buf.data(), 1, buf.size(), t->file);
                if (n == 0)
                    return false;
                t->sent += static_cast<long long>(n);
                return sink.write(buf.data(), n);
            });
    });

    svr.set_pre_routing_handler([&opt, &redirect](const httplib::Request& req, httplib::Response& res) {
        if (!opt.quiet) {
            // Logged when the request arrives, before any answer: "GET /packages/x bytes=10-".
            std::string range;
            if (req.has_header("Range"))
                range.append(" ").append(req.get_header_value("Range"));
            std::fprintf(stderr, "%s %s%s\n", req.method.c_str(), req.path.c_str(), range.c_str());
        }
        if (redirect.empty())
            return httplib::Server::HandlerResponse::Unhandled;
        res.set_redirect(redirect, 307);  // 307 keeps the method: a POST stays a POST
        return httplib::Server::HandlerResponse::Handled;
    });

    std::printf("%d\n", port);
    std::fflush(stdout);
    return svr.listen_after_bind() ? 0 : 1;
}
