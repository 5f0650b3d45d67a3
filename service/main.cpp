// orvane-service: the bundled update service. Answers the version check from a catalogue of
// releases (per branch, rolled out in stages), serves the package files (with Range) and its
// metrics, with switches that simulate faulty servers.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include <pthread.h>

#include "CheckService.h"
#include "HttpFront.h"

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
    size_t threads = std::max(1u, std::thread::hardware_concurrency());  // event loops
    std::time_t clock = 0;     // the service's time for rollout ramps (tests); 0: the system clock
};

const char* kUsage =
    "usage: orvane-service --catalogue FILE --root DIR [--port N] [--package-base URL] [--threads N]\n"
    "         [--no-range] [--drop-after BYTES] [--stall] [--stall-seconds N] [--rate BYTES]\n"
    "         [--check-500] [--check-broken-xml] [--check-answer FILE] [--check-drip]\n"
    "         [--redirect URL] [--no-length] [--clock YYYY-MM-DDTHH:MM:SSZ] [--quiet]\n";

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
        else if (a == "--threads" && (v = value("--threads"))) {
            o.threads = static_cast<size_t>(std::atoi(v));
            if (o.threads < 1 || o.threads > 256) {
                std::cerr << "--threads must be 1 to 256\n";
                return false;
            }
        }
        else if (a == "--clock" && (v = value("--clock"))) {
            if (!ParseUtcTime(v, o.clock)) {
                std::cerr << "--clock must be a UTC time as YYYY-MM-DDTHH:MM:SSZ\n";
                return false;
            }
        }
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

// Re-reads the catalogue at every SIGHUP (blocked in every thread, taken here with sigwait).
void ReloadOnHangup(CheckService& service)
{
    sigset_t hangup;
    sigemptyset(&hangup);
    sigaddset(&hangup, SIGHUP);
    for (;;) {
        int sig = 0;
        if (sigwait(&hangup, &sig) == 0)
            service.Reload();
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

    FrontSettings front;
    front.port = opt.port;
    front.loops = opt.threads;
    front.root = opt.root;
    front.quiet = opt.quiet;
    front.noRange = opt.noRange;
    front.dropAfter = opt.dropAfter;
    front.stall = opt.stall;
    front.stallSeconds = opt.stallSeconds;
    front.rate = opt.rate;
    front.noLength = opt.noLength;
    front.check500 = opt.check500;
    front.checkBrokenXml = opt.checkBrokenXml;
    front.checkDrip = opt.checkDrip;
    HttpFront server(front);
    std::string error;
    const int port = server.Bind(error);
    if (port == 0) {
        std::cerr << "orvane-service: " << error << "\n";
        return 1;
    }
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    if (!opt.checkAnswer.empty()) {
        if (!ReadWholeFile(opt.checkAnswer, server.Settings().checkAnswer)) {
            std::cerr << "orvane-service: cannot read " << opt.checkAnswer << "\n";
            return 1;
        }
        server.Settings().checkAnswer = ReplaceAll(server.Settings().checkAnswer, "{BASE}", base);
        server.Settings().fixedAnswer = true;
    }
    server.Settings().redirect = ReplaceAll(opt.redirect, "{BASE}", base);

    ServiceSettings settings;
    settings.catalogue = opt.catalogue;
    settings.root = opt.root;
    settings.site = opt.packageBase.empty() ? base : opt.packageBase;
    settings.packages = opt.packageBase.empty() ? base + "/packages" : opt.packageBase;
    settings.fixedClock = opt.clock;
    CheckService service(settings, server.Settings().loops);
    if (!service.Load(error)) {
        std::cerr << "orvane-service: " << error << "\n";
        return 1;
    }
    std::thread(ReloadOnHangup, std::ref(service)).detach();

    std::printf("%d\n", port);
    std::fflush(stdout);
    server.Run(service);
    return 1;
}
