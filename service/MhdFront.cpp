// Trial of GNU libmicrohttpd as the check front (check and metrics only), measured against the
// Asio front with bench/service-load.sh: its thread pool of epoll loops, one per core.
#include "HttpFront.h"

#include <microhttpd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace {

const char* kCheckPaths[] = {"/check", "/check2", "/services/update/get_new_version"};

struct Shared {
    CheckService* service = nullptr;
    std::vector<std::unique_ptr<CheckService::Loop>> loops;
    std::atomic<size_t> next{0};
};

thread_local CheckService::Loop* t_loop = nullptr;

struct Request {
    std::string body;
    bool tooLong = false;
};

MHD_Result Reply(MHD_Connection* c, unsigned status, const std::string& body, const char* type)
{
    MHD_Response* r = MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
    MHD_add_response_header(r, "Content-Type", type);
    MHD_Result result = MHD_queue_response(c, status, r);
    MHD_destroy_response(r);
    return result;
}

MHD_Result Handle(void* cls, MHD_Connection* c, const char* url, const char* method, const char*, const char* upload,
                  size_t* uploadSize, void** state)
{
    Shared& shared = *static_cast<Shared*>(cls);
    if (!t_loop)
        t_loop = shared.loops[shared.next.fetch_add(1) % shared.loops.size()].get();
    if (!*state) {
        *state = new Request;
        return MHD_YES;
    }
    Request& req = *static_cast<Request*>(*state);
    if (*uploadSize) {
        if (req.body.size() + *uploadSize > 64 * 1024)
            req.tooLong = true;
        else
            req.body.append(upload, *uploadSize);
        *uploadSize = 0;
        return MHD_YES;
    }
    const std::string path = url;
    if (std::find(std::begin(kCheckPaths), std::end(kCheckPaths), path) != std::end(kCheckPaths) &&
        std::strcmp(method, "POST") == 0) {
        if (req.tooLong)
            return Reply(c, 413, "the body is too long\n", "text/plain");
        const CheckService::Answer a = shared.service->Check(*t_loop, req.body);
        return Reply(c, static_cast<unsigned>(a.status), *a.body, a.status == 200 ? "text/xml; charset=utf-8" : "text/plain");
    }
    if (path == "/metrics")
        return Reply(c, 200, shared.service->MetricsText(), "text/plain; version=0.0.4; charset=utf-8");
    return Reply(c, 404, "not found\n", "text/plain");
}

void Completed(void*, MHD_Connection*, void** state, MHD_RequestTerminationCode)
{
    delete static_cast<Request*>(*state);
    *state = nullptr;
}

} // namespace

struct HttpFront::Impl {
    FrontSettings settings;
    int listen = -1;
    Shared shared;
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
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(m_impl->settings.port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 4096) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        error = "cannot bind 127.0.0.1:" + std::to_string(m_impl->settings.port);
        ::close(s);
        return 0;
    }
    m_impl->listen = s;
    return ntohs(a.sin_port);
}

void HttpFront::Run(CheckService& service)
{
    Impl& impl = *m_impl;
    impl.shared.service = &service;
    for (size_t i = 0; i < impl.settings.loops; ++i)
        impl.shared.loops.push_back(std::make_unique<CheckService::Loop>(service, i));
    MHD_Daemon* d = MHD_start_daemon(
        MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_USE_TURBO, 0, nullptr, nullptr, &Handle, &impl.shared,
        MHD_OPTION_LISTEN_SOCKET, impl.listen, MHD_OPTION_THREAD_POOL_SIZE, static_cast<unsigned>(impl.settings.loops),
        MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(impl.settings.idleSeconds), MHD_OPTION_NOTIFY_COMPLETED,
        &Completed, nullptr, MHD_OPTION_END);
    if (!d) {
        std::fprintf(stderr, "orvane-service: the libmicrohttpd daemon did not start\n");
        return;
    }
    for (;;)
        pause();
}
