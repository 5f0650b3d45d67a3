// Event-driven HTTP front of the update service: one Asio event loop per thread, connections
// handed to the loops in turn, each connection served by its loop alone (no locks on the way of
// a request). Requests are parsed by Beast; answers are written as prepared bytes.
#include "HttpFront.h"

// (Boost 1.74 uses std::exchange in a header that does not include <utility>.)
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <list>
#include <optional>
#include <thread>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kBodyLimit = 64 * 1024;     // a check document is well below 1 KiB
constexpr size_t kHeaderLimit = 16 * 1024;
constexpr int kWriteStallSeconds = 60;      // a reader that takes nothing for this long is let go
constexpr size_t kMaxRanges = 16;           // more ranges than this: the whole file instead
constexpr size_t kPiece = 1 << 16;
constexpr size_t kReadSize = 16384;

const char* kCheckPaths[] = {"/check", "/check2", "/services/update/get_new_version"};
constexpr std::string_view kNotFoundPage = "<html><body>404 Not Found</body></html>\n";
constexpr std::string_view kOctets = "application/octet-stream";

std::string PercentDecoded(std::string_view text)
{
    auto hex = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

const char* Reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    case 416: return "Range Not Satisfiable";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    default: return "Unknown";
    }
}

// Byte ranges of a Range header against a file of size bytes, as [first, last] pairs.
enum class RangeResult { Whole, Ranges, Unsatisfiable };

RangeResult ParseRanges(std::string_view header, long long size, std::vector<std::pair<long long, long long>>& out)
{
    out.clear();
    if (header.substr(0, 6) != "bytes=")
        return RangeResult::Whole;  // another unit, or none: ignored
    std::string_view rest = header.substr(6);
    bool any = false;
    while (!rest.empty()) {
        size_t comma = rest.find(',');
        std::string_view part = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        while (!part.empty() && (part.front() == ' ' || part.front() == '\t'))
            part.remove_prefix(1);
        while (!part.empty() && (part.back() == ' ' || part.back() == '\t'))
            part.remove_suffix(1);
        size_t dash = part.find('-');
        if (dash == std::string_view::npos)
            return RangeResult::Whole;  // malformed: the header is ignored
        auto number = [](std::string_view digits, long long& v) {
            if (digits.empty() || digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string_view::npos)
                return false;
            v = std::stoll(std::string(digits));
            return true;
        };
        long long first = 0, last = 0;
        if (dash == 0) {
            long long suffix = 0;
            if (!number(part.substr(1), suffix))
                return RangeResult::Whole;
            any = true;
            if (suffix == 0 || size == 0)
                continue;
            first = std::max(0LL, size - suffix);
            last = size - 1;
        } else {
            if (!number(part.substr(0, dash), first))
                return RangeResult::Whole;
            if (dash + 1 == part.size())
                last = size - 1;
            else if (!number(part.substr(dash + 1), last) || last < first)
                return RangeResult::Whole;
            any = true;
            if (first >= size)
                continue;
            last = std::min(last, size - 1);
        }
        out.emplace_back(first, last);
        if (out.size() > kMaxRanges)
            return RangeResult::Whole;
    }
    if (!any)
        return RangeResult::Whole;
    return out.empty() ? RangeResult::Unsatisfiable : RangeResult::Ranges;
}

struct Loop;

// A package response's body: literal texts (multipart headers) and ranges of the open file.
struct Piece {
    std::string literal;
    long long offset = 0, length = 0;  // file range when literal is empty
    long long Size() const { return literal.empty() ? length : static_cast<long long>(literal.size()); }
};

class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, Loop& loop);
    ~Session();
    void Start();
    // Ends the connection if it has waited too long (called by the loop's sweep).
    void Sweep(long long now);

private:
    enum class State { Reading, Writing, Waiting };
    // What follows once the bytes being sent are out.
    enum class Then { NextRequest, Linger, Stream, Drip, Parse };

    void NextRequest();
    void Parse();
    void ReadMore();
    void ReadNow();
    void Refuse(beast::error_code ec);
    void Dispatch();
    void Check(bool keepAlive);
    void Package(const std::string& name, bool head, bool keepAlive);
    void Drip();
    // Writes a whole answer; the connection stays open for the next request when keepAlive.
    void Answer(int status, std::string_view contentType, std::string_view body, bool keepAlive,
                std::string_view headers = {});
    // Puts the status line and the headers of an answer into m_out, up to the blank line;
    // length -1: a chunked body.
    void Head(int status, std::string_view contentType, std::string_view headers, long long length, bool keepAlive);
    // Sends the parts, at once where the socket takes them, else when it can; then goes on.
    void Send(std::array<asio::const_buffer, 3> parts, Then then);
    void Continue(Then then);
    void StreamNext();
    void FinishStream();
    void Linger();
    void LingerRead();
    void Close();
    void Touch(State state);
    void Log(const std::string& path);

    tcp::socket m_socket;
    Loop& m_loop;
    std::list<Session*>::iterator m_place;
    beast::flat_buffer m_buffer;
    std::optional<http::request_parser<http::string_body>> m_parser;
    bool m_continueSent = false;
    bool m_drained = false;  // this turn of the event loop has read the socket empty
    bool m_keepAlive = false;
    std::string m_out;
    State m_state = State::Reading;
    long long m_lastActivity = 0;
    asio::steady_timer m_timer;
    // The package response being sent.
    int m_fd = -1;
    std::vector<Piece> m_pieces;
    size_t m_pieceIndex = 0;
    long long m_pieceDone = 0;
    long long m_sentFile = 0;
    long long m_stallAt = -1;
    bool m_chunked = false;
    unsigned m_piecesSent = 0;
    Clock::time_point m_streamStarted;
    std::string m_chunk;
};

struct Loop {
    Loop(const FrontSettings& settings, CheckService& service, size_t index)
        : settings(settings), check(service, index), service(service), sweep(io)
    {
    }
    asio::io_context io{1};
    const FrontSettings& settings;
    CheckService::Loop check;
    CheckService& service;
    asio::steady_timer sweep;
    std::list<Session*> sessions;
    long long now = 0;  // seconds on the steady clock, renewed by the sweep

    void StartSweep()
    {
        now = std::chrono::duration_cast<std::chrono::seconds>(Clock::now().time_since_epoch()).count();
        sweep.expires_after(std::chrono::seconds(1));
        sweep.async_wait([this](beast::error_code ec) {
            if (ec)
                return;
            now = std::chrono::duration_cast<std::chrono::seconds>(Clock::now().time_since_epoch()).count();
            // Sweep may end a session, which then leaves the list: step ahead first.
            for (auto it = sessions.begin(); it != sessions.end();) {
                Session* s = *it++;
                s->Sweep(now);
            }
            StartSweep();
        });
    }
};

std::atomic<bool> g_stallUsed{false};

Session::Session(tcp::socket socket, Loop& loop) : m_socket(std::move(socket)), m_loop(loop), m_timer(loop.io)
{
    m_place = m_loop.sessions.insert(m_loop.sessions.end(), this);
}

Session::~Session()
{
    m_loop.sessions.erase(m_place);
    if (m_fd >= 0)
        ::close(m_fd);
}

void Session::Start()
{
    beast::error_code ec;
    m_socket.set_option(tcp::no_delay(true), ec);
    // Writes (and reads) are tried at once and only wait for the event loop when they must.
    m_socket.non_blocking(true, ec);
    NextRequest();
}

void Session::Touch(State state)
{
    m_state = state;
    m_lastActivity = m_loop.now;
    // Leaving for the event loop with no read waiting: what was read empty may not be any more.
    if (state != State::Reading)
        m_drained = false;
}

void Session::Sweep(long long now)
{
    const long long limit = m_state == State::Reading   ? m_loop.settings.idleSeconds
                            : m_state == State::Writing ? kWriteStallSeconds
                                                        : -1;
    if (limit >= 0 && now - m_lastActivity > limit)
        Close();
}

void Session::Close()
{
    beast::error_code ec;
    m_timer.cancel();
    m_socket.shutdown(tcp::socket::shutdown_both, ec);
    m_socket.close(ec);
}

void Session::NextRequest()
{
    if (m_buffer.size() == 0 && m_buffer.capacity() > 2 * kPiece)
        m_buffer.shrink_to_fit();
    m_parser.emplace();
    m_parser->body_limit(kBodyLimit);
    m_parser->header_limit(kHeaderLimit);
    m_continueSent = false;
    Touch(State::Reading);
    Parse();
}

// Feeds what has arrived to the request parser; reads more while the request is not whole.
// A request that arrived whole is answered without another turn of the event loop.
void Session::Parse()
{
    while (m_buffer.size() > 0 && !m_parser->is_done()) {
        beast::error_code ec;
        const size_t used = m_parser->put(m_buffer.data(), ec);
        m_buffer.consume(used);
        if (ec == http::error::need_more)
            break;
        if (ec)
            return Refuse(ec);
    }
    if (m_parser->is_done())
        return Dispatch();
    if (m_parser->is_header_done() && !m_continueSent) {
        m_continueSent = true;
        auto expect = m_parser->get().find(http::field::expect);
        if (expect != m_parser->get().end() && beast::iequals(expect->value(), "100-continue")) {
            m_out = "HTTP/1.1 100 Continue\r\n\r\n";
            return Send({asio::buffer(m_out)}, Then::Parse);
        }
    }
    ReadMore();
}

// Reading waits for the socket only when this turn of the event loop has read it empty: then
// every byte that arrives since wakes the loop (edge-triggered), and a read that would find
// nothing is saved. Otherwise a turn of the loop may have passed in between (its wake-up for
// new bytes taken with no read waiting), so Asio reads at once before it waits.
void Session::ReadMore()
{
    // The idle limit counts from the start of the request (or the end of the last write),
    // not from the last byte: a client sending a byte now and then is still let go.
    m_state = State::Reading;
    if (m_drained) {
        m_socket.async_wait(tcp::socket::wait_read, [self = shared_from_this()](beast::error_code ec) {
            if (ec)
                return self->Close();  // the sweep ended an idle connection
            self->ReadNow();
        });
        return;
    }
    m_socket.async_read_some(m_buffer.prepare(kReadSize), [self = shared_from_this()](beast::error_code ec, size_t n) {
        if (ec)
            return self->Close();  // the client went (or the sweep ended an idle connection)
        self->m_buffer.commit(n);
        self->Parse();
    });
}

void Session::ReadNow()
{
    beast::error_code ec;
    const size_t n = m_socket.read_some(m_buffer.prepare(kReadSize), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
        m_drained = true;
        return ReadMore();
    }
    if (ec)
        return Close();
    m_buffer.commit(n);
    m_drained = n < kReadSize;
    Parse();
}

void Session::Refuse(beast::error_code ec)
{
    if (ec == http::error::body_limit) {
        const auto target = m_parser->get().target();
        const std::string path = PercentDecoded(target.substr(0, target.find('?')));
        Log(path);
        if (std::find(std::begin(kCheckPaths), std::end(kCheckPaths), path) != std::end(kCheckPaths))
            m_loop.service.NoteRefused(m_loop.check);
        return Answer(413, "text/plain", "the body is too long\n", false);
    }
    if (ec == http::error::header_limit)
        return Answer(431, "text/plain", "the header is too long\n", false);
    Answer(400, "text/plain", "not an HTTP request\n", false);
}

void Session::Log(const std::string& path)
{
    if (m_loop.settings.quiet)
        return;
    // Logged when the request arrives, before any answer: "GET /packages/x bytes=10-".
    const auto& req = m_parser->get();
    std::string line = EscapeForLog(std::string(req.method_string())) + " " + EscapeForLog(path);
    auto range = req.find(http::field::range);
    if (range != req.end())
        line += " " + EscapeForLog(std::string(range->value()));
    line += "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

void Session::Dispatch()
{
    auto& req = m_parser->get();
    const auto target = req.target();
    const std::string path = PercentDecoded(target.substr(0, target.find('?')));
    Log(path);
    const bool keepAlive = req.keep_alive();
    const FrontSettings& settings = m_loop.settings;
    if (!settings.redirect.empty()) {
        // 307 keeps the method: a POST stays a POST.
        Answer(307, "text/plain", "", keepAlive, "Location: " + settings.redirect + "\r\n");
        return;
    }
    const bool isCheck = std::find(std::begin(kCheckPaths), std::end(kCheckPaths), path) != std::end(kCheckPaths);
    const auto method = req.method();
    if (isCheck) {
        if (method != http::verb::post)
            return Answer(405, "text/plain", "the check takes POST\n", keepAlive, "Allow: POST\r\n");
        return Check(keepAlive);
    }
    if (path == "/metrics") {
        if (method != http::verb::get && method != http::verb::head)
            return Answer(405, "text/plain", "GET only\n", keepAlive, "Allow: GET, HEAD\r\n");
        const std::string text = m_loop.service.MetricsText();
        return Answer(200, "text/plain; version=0.0.4; charset=utf-8", text, keepAlive, "Cache-Control: no-store\r\n");
    }
    if (path.rfind("/packages/", 0) == 0 && (method == http::verb::get || method == http::verb::head))
        return Package(path.substr(10), method == http::verb::head, keepAlive);
    Answer(404, "text/html", kNotFoundPage, keepAlive);
}

void Session::Check(bool keepAlive)
{
    const FrontSettings& settings = m_loop.settings;
    const char* xml = "text/xml; charset=utf-8";
    if (settings.check500) {
        m_loop.service.NoteRefused(m_loop.check);
        return Answer(500, "text/plain", "internal error\n", keepAlive);
    }
    if (settings.checkDrip) {
        Head(200, "text/xml", {}, -1, keepAlive);
        return Send({asio::buffer(m_out)}, Then::Drip);
    }
    if (settings.fixedAnswer)
        return Answer(200, xml, settings.checkAnswer, keepAlive);
    if (settings.checkBrokenXml)
        return Answer(200, xml, "<?xml version=\"1.0\"?><UpdateInfo><UpdateFile Filename=\"", keepAlive);
    const CheckService::Answer answer = m_loop.service.Check(m_loop.check, m_parser->get().body());
    Answer(answer.status, answer.status == 200 ? xml : "text/plain", *answer.body, keepAlive);
}

// The never-ending check answer: one blank every half second, until the client goes.
void Session::Drip()
{
    Touch(State::Waiting);
    m_timer.expires_after(std::chrono::milliseconds(500));
    m_timer.async_wait([self = shared_from_this()](beast::error_code ec) {
        if (ec)
            return self->Close();
        self->m_out = "1\r\n \r\n";
        self->Send({asio::buffer(self->m_out)}, Then::Drip);
    });
}

void Session::Head(int status, std::string_view contentType, std::string_view headers, long long length,
                   bool keepAlive)
{
    m_out.clear();
    m_out.append("HTTP/1.1 ").append(std::to_string(status)).append(" ").append(Reason(status)).append("\r\n");
    if (!contentType.empty())
        m_out.append("Content-Type: ").append(contentType).append("\r\n");
    if (length < 0)
        m_out.append("Transfer-Encoding: chunked\r\n");
    else
        m_out.append("Content-Length: ").append(std::to_string(length)).append("\r\n");
    m_out.append(headers);
    if (!keepAlive)
        m_out.append("Connection: close\r\n");
    else if (m_parser->get().version() == 10)
        m_out.append("Connection: keep-alive\r\n");
    m_out.append("\r\n");
}

void Session::Answer(int status, std::string_view contentType, std::string_view body, bool keepAlive,
                     std::string_view headers)
{
    Head(status, contentType, headers, static_cast<long long>(body.size()), keepAlive);
    if (m_parser->get().method() != http::verb::head)
        m_out.append(body);
    m_keepAlive = keepAlive;
    Send({asio::buffer(m_out)}, keepAlive ? Then::NextRequest : Then::Linger);
}

void Session::Send(std::array<asio::const_buffer, 3> parts, Then then)
{
    beast::error_code ec;
    const size_t total = asio::buffer_size(parts);
    const size_t sent = m_socket.write_some(parts, ec);
    if (!ec && sent == total)
        return Continue(then);
    if (ec && ec != asio::error::would_block && ec != asio::error::try_again)
        return Close();
    // The rest when the socket takes it; the parts' bytes stay where they are meanwhile.
    beast::buffers_suffix<std::array<asio::const_buffer, 3>> rest(parts);
    rest.consume(sent);
    Touch(State::Writing);
    asio::async_write(m_socket, rest, [self = shared_from_this(), then](beast::error_code ec, size_t) {
        if (ec)
            return self->Close();
        self->Continue(then);
    });
}

void Session::Continue(Then then)
{
    switch (then) {
    case Then::NextRequest: return NextRequest();
    case Then::Linger: return Linger();
    case Then::Stream: return StreamNext();
    case Then::Drip: return Drip();
    case Then::Parse: return Parse();
    }
}

// After the last answer of a connection: no more sending, and what the client still sends is
// read and dropped until it closes (or the idle limit ends it), so that unread request bytes
// do not make the system reset the connection before the client has read the answer.
void Session::Linger()
{
    beast::error_code ec;
    m_socket.shutdown(tcp::socket::shutdown_send, ec);
    Touch(State::Reading);
    LingerRead();
}

// The idle limit counts from the start of the linger: a client that keeps sending is let go.
void Session::LingerRead()
{
    m_buffer.consume(m_buffer.size());
    m_socket.async_read_some(m_buffer.prepare(4096), [self = shared_from_this()](beast::error_code ec, size_t) {
        if (ec)
            return self->Close();
        self->LingerRead();
    });
}

void Session::Package(const std::string& name, bool head, bool keepAlive)
{
    const FrontSettings& settings = m_loop.settings;
    if (!IsSafeRelativePath(name))
        return Answer(404, "text/html", kNotFoundPage, keepAlive);
    const std::string path = settings.root + "/" + name;
    // One open handle for the checks and the reading.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    const bool forbidden = fd < 0 && errno == EACCES;
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0)
            ::close(fd);
        return forbidden ? Answer(403, "text/plain", "", keepAlive) : Answer(404, "text/html", kNotFoundPage, keepAlive);
    }
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
    const long long size = st.st_size;
    m_pieces.clear();
    m_pieceIndex = 0;
    m_pieceDone = 0;
    m_sentFile = 0;
    m_stallAt = -1;
    m_piecesSent = 0;
    m_chunked = settings.noLength;

    int status = 200;
    std::string contentType(kOctets);
    std::string headers;
    long long length = 0;
    std::vector<std::pair<long long, long long>> ranges;
    auto range = m_parser->get().find(http::field::range);
    RangeResult kind = RangeResult::Whole;
    if (range != m_parser->get().end() && !settings.noRange && !settings.noLength)
        kind = ParseRanges(range->value(), size, ranges);
    if (kind == RangeResult::Unsatisfiable)
        return Answer(416, "text/plain", "", keepAlive, "Content-Range: bytes */" + std::to_string(size) + "\r\n");
    if (kind == RangeResult::Ranges && ranges.size() == 1) {
        status = 206;
        headers = "Content-Range: bytes " + std::to_string(ranges[0].first) + "-" + std::to_string(ranges[0].second) +
                  "/" + std::to_string(size) + "\r\n";
        m_pieces.push_back(Piece{"", ranges[0].first, ranges[0].second - ranges[0].first + 1});
    } else if (kind == RangeResult::Ranges) {
        status = 206;
        const std::string boundary = "orvane-byteranges-" + std::to_string(st.st_ino) + "-" + std::to_string(size);
        contentType = "multipart/byteranges; boundary=" + boundary;
        for (const auto& [first, last] : ranges) {
            m_pieces.push_back(Piece{"--" + boundary + "\r\nContent-Type: " + std::string(kOctets) + "\r\nContent-Range: bytes " +
                                         std::to_string(first) + "-" + std::to_string(last) + "/" +
                                         std::to_string(size) + "\r\n\r\n",
                                     0, 0});
            m_pieces.push_back(Piece{"", first, last - first + 1});
            m_pieces.push_back(Piece{"\r\n", 0, 0});
        }
        m_pieces.push_back(Piece{"--" + boundary + "--\r\n", 0, 0});
    } else {
        m_pieces.push_back(Piece{"", 0, size});
    }
    long long fileBytes = 0;
    for (const Piece& p : m_pieces) {
        length += p.Size();
        fileBytes += p.literal.empty() ? p.length : 0;
    }
    if (!settings.noLength && !settings.noRange)
        headers += "Accept-Ranges: bytes\r\n";
    if (settings.stall && !g_stallUsed.exchange(true))
        m_stallAt = fileBytes / 2;

    Head(status, contentType, headers, m_chunked ? -1 : length, keepAlive);
    m_keepAlive = keepAlive;
    if (head) {
        ::close(m_fd);
        m_fd = -1;
        return Send({asio::buffer(m_out)}, keepAlive ? Then::NextRequest : Then::Linger);
    }
    m_streamStarted = Clock::now();
    Send({asio::buffer(m_out)}, Then::Stream);
}

// Sends the next piece of the package response (paced, cut or stalled as the switches say).
void Session::StreamNext()
{
    const FrontSettings& settings = m_loop.settings;
    while (m_pieceIndex < m_pieces.size() && m_pieceDone >= m_pieces[m_pieceIndex].Size()) {
        ++m_pieceIndex;
        m_pieceDone = 0;
    }
    if (m_pieceIndex == m_pieces.size())
        return FinishStream();
    const Piece& piece = m_pieces[m_pieceIndex];
    // Sends data, framed as a chunk when chunked. Every few pieces the event loop gets a turn,
    // so that a fast reader of a large file does not keep the other connections waiting.
    auto send = [this](const char* data, size_t n) {
        m_chunk.clear();
        if (m_chunked) {
            char size[32];
            std::snprintf(size, sizeof size, "%zx\r\n", n);
            m_chunk = size;
        }
        std::array<asio::const_buffer, 3> parts = {asio::buffer(m_chunk), asio::buffer(data, n),
                                                   asio::buffer(m_chunked ? "\r\n" : "", m_chunked ? 2 : 0)};
        if (++m_piecesSent % 16 != 0)
            return Send(parts, Then::Stream);
        Touch(State::Writing);
        asio::async_write(m_socket, parts, [self = shared_from_this()](beast::error_code ec, size_t) {
            if (ec)
                return self->Close();
            self->StreamNext();
        });
    };
    if (!piece.literal.empty()) {
        m_pieceDone = static_cast<long long>(piece.literal.size());
        return send(piece.literal.data(), piece.literal.size());
    }
    // Limited rate: pieces of a fiftieth of a second, each sent on its own schedule.
    const long long rate = settings.rate;
    if (rate > 0) {
        const auto due = m_streamStarted + std::chrono::microseconds(m_sentFile * 1000000 / rate);
        if (Clock::now() < due) {
            Touch(State::Waiting);
            m_timer.expires_at(due);
            m_timer.async_wait([self = shared_from_this()](beast::error_code ec) {
                if (ec)
                    return self->Close();
                self->StreamNext();
            });
            return;
        }
    }
    const long long most = rate > 0 ? std::clamp(rate / 50, 1LL, static_cast<long long>(kPiece))
                                    : static_cast<long long>(kPiece);
    long long want = std::min(most, piece.length - m_pieceDone);
    if (settings.dropAfter >= 0)
        want = std::min(want, settings.dropAfter - m_sentFile);
    if (m_stallAt >= 0)
        want = std::min(want, m_stallAt - m_sentFile);
    if (want <= 0) {
        if (m_stallAt >= 0 && m_sentFile >= m_stallAt) {
            // Silent: the connection stays open and nothing more arrives, then it closes.
            Touch(State::Waiting);
            m_timer.expires_after(std::chrono::seconds(settings.stallSeconds));
            m_timer.async_wait([self = shared_from_this()](beast::error_code) { self->Close(); });
            return;
        }
        return Close();
    }
    m_out.resize(static_cast<size_t>(want));
    const ssize_t n = ::pread(m_fd, m_out.data(), m_out.size(), piece.offset + m_pieceDone);
    if (n <= 0)
        return Close();
    m_pieceDone += n;
    m_sentFile += n;
    send(m_out.data(), static_cast<size_t>(n));
}

void Session::FinishStream()
{
    ::close(m_fd);
    m_fd = -1;
    const Then then = m_keepAlive ? Then::NextRequest : Then::Linger;
    if (!m_chunked)
        return Continue(then);
    m_out = "0\r\n\r\n";
    Send({asio::buffer(m_out)}, then);
}

} // namespace

struct HttpFront::Impl {
    FrontSettings settings;
    asio::io_context acceptIo{1};
    std::optional<tcp::acceptor> acceptor;
    std::vector<std::unique_ptr<Loop>> loops;
    size_t next = 0;
    asio::steady_timer retry{acceptIo};

    void Accept()
    {
        Loop& loop = *loops[next];
        next = (next + 1) % loops.size();
        acceptor->async_accept(loop.io, [this, &loop](beast::error_code ec, tcp::socket socket) {
            if (ec) {
                // Out of descriptors or memory: try again in a moment rather than spin.
                std::fprintf(stderr, "orvane-service: accept: %s\n", ec.message().c_str());
                retry.expires_after(std::chrono::milliseconds(100));
                retry.async_wait([this](beast::error_code) { Accept(); });
                return;
            }
            asio::post(loop.io, [&loop, s = std::move(socket)]() mutable {
                std::make_shared<Session>(std::move(s), loop)->Start();
            });
            Accept();
        });
    }
};

HttpFront::HttpFront(FrontSettings settings) : m_impl(std::make_unique<Impl>())
{
    m_impl->settings = std::move(settings);
}

HttpFront::~HttpFront() = default;

FrontSettings& HttpFront::Settings()
{
    return m_impl->settings;
}

int HttpFront::Bind(std::string& error)
{
    beast::error_code ec;
    tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(m_impl->settings.port));
    auto& acceptor = m_impl->acceptor.emplace(m_impl->acceptIo);
    acceptor.open(endpoint.protocol(), ec);
    if (!ec)
        acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec)
        acceptor.bind(endpoint, ec);
    // A proxy in front of several instances opens many connections at once.
    if (!ec)
        acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        error = "cannot bind 127.0.0.1:" + std::to_string(m_impl->settings.port) + ": " + ec.message();
        return 0;
    }
    return acceptor.local_endpoint().port();
}

void HttpFront::Run(CheckService& service)
{
    Impl& impl = *m_impl;
    for (size_t i = 0; i < std::max<size_t>(impl.settings.loops, 1); ++i)
        impl.loops.push_back(std::make_unique<Loop>(impl.settings, service, i));
    std::vector<std::thread> threads;
    for (auto& loop : impl.loops) {
        Loop* l = loop.get();
        threads.emplace_back([l] {
            auto work = asio::make_work_guard(l->io);
            l->StartSweep();
            l->io.run();
        });
    }
    impl.Accept();
    auto work = asio::make_work_guard(impl.acceptIo);
    impl.acceptIo.run();
    for (auto& t : threads)
        t.join();
}
