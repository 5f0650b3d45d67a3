// The HTTP front of the update service: event loops on Boost.Asio (one per core) with Beast's
// request parser, serving the check, the metrics and the package files, with the switches
// that make it behave like a faulty server for the tests.
#pragma once

#include <memory>
#include <string>

#include "CheckService.h"

struct FrontSettings {
    int port = 18480;          // 0: the system chooses
    size_t loops = 1;          // event loops (threads)
    std::string root;          // package folder served below /packages/
    bool quiet = false;        // no request log on standard error
    int idleSeconds = 5;       // a connection whose next request is not whole after this long is ended
    // Fault switches.
    bool noRange = false;      // package requests ignore Range
    long long dropAfter = -1;  // close every package response after this many body bytes
    bool stall = false;        // the first package response goes silent half-way
    int stallSeconds = 60;     // how long a stalled response stays silent before it closes
    long long rate = 0;        // package bytes per second, 0 for no limit
    bool noLength = false;     // package responses without Content-Length (chunked, no Range)
    bool check500 = false;
    bool checkBrokenXml = false;
    bool checkDrip = false;    // the check answer never ends: one byte every half second
    bool fixedAnswer = false;  // the check answers with checkAnswer
    std::string checkAnswer;
    std::string redirect;      // non-empty: every request is answered 307 to this address
};

class HttpFront {
public:
    explicit HttpFront(FrontSettings settings);
    ~HttpFront();
    // Binds 127.0.0.1:port; the port bound, or 0 with the reason in error.
    int Bind(std::string& error);
    // Serves until the process ends.
    void Run(CheckService& service);
    // The settings that need the bound address (answers and redirects naming it).
    FrontSettings& Settings();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
