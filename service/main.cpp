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
    FrontSettings front;        // port, package folder, event loops, log and fault switches
    std::string catalogue;
    std::string packageBase;    // where answers point packages; empty: this service's /packages
    std::string redirect;       // every request is redirected here ("{BASE}": this service)
    std::string checkAnswer;    // file whose bytes answer the check ("{BASE}": this service)
    std::time_t clock = 0;      // the service's time for rollout ramps (tests); 0: the system clock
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
    o.front.loops = std::max(1u, std::thread::hardware_concurrency());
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
            o.front.port = std::atoi(v);
        else if (a == "--catalogue" && (v = value("--catalogue")))
            o.catalogue = v;
        else if (a == "--root" && (v = value("--root")))
            o.front.root = v;
        else if (a == "--package-base" && (v = value("--package-base"))) {
            if (!NormalisePackageBase(v, o.packageBase)) {
                std::cerr << "--package-base must be an http:// or https:// address without query or blanks\n";
                return false;
            }
        }
        else if (a == "--drop-after" && (v = value("--drop-after")))
            o.front.dropAfter = std::atoll(v);
        else if (a == "--rate" && (v = value("--rate")))
            o.front.rate = std::atoll(v);
        else if (a == "--stall-seconds" && (v = value("--stall-seconds")))
            o.front.stallSeconds = std::atoi(v);
        else if (a == "--redirect" && (v = value("--redirect")))
            o.redirect = v;
        else if (a == "--check-answer" && (v = value("--check-answer")))
            o.checkAnswer = v;
        else if (a == "--threads" && (v = value("--threads"))) {
            o.front.loops = static_cast<size_t>(std::atoi(v));
            if (o.front.loops < 1 || o.front.loops > 256) {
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
            o.front.checkDrip = true;
        else if (a == "--no-length")
            o.front.noLength = true;
        else if (a == "--no-range")
            o.front.noRange = true;
        else if (a == "--stall")
            o.front.stall = true;
        else if (a == "--check-500")
            o.front.check500 = true;
        else if (a == "--check-broken-xml")
            o.front.checkBrokenXml = true;
        else if (a == "--quiet")
            o.front.quiet = true;
        else
            return false;
    }
    return !o.catalogue.empty() && !o.front.root.empty() && o.front.port >= 0 && o.front.port < 65536;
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

    HttpFront server(opt.front);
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
    settings.root = opt.front.root;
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
