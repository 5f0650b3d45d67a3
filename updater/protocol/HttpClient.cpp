// HTTP transport on libcurl: check POST with fallback, download with resume, retries and disk guard.
#include "HttpClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "ConfigFile.h"
#include "Environment.h"
#include "FileSystem.h"
#include "FileUtils.h"
#include "HostProbes.h"

namespace {

const char* const kLogPath = "./log/svr.log";
const long kRangeError = 33;      // CURLE_RANGE_ERROR
const long kRangeErrorAlt = 90;   // treated like 33
const long kAborted = 42;         // CURLE_ABORTED_BY_CALLBACK
const long kReceiveBuffer = 256 * 1024;  // larger reads per write; 16 KB (the default) costs ~1.6x
const long kMaxRedirects = 5;
const size_t kMaxAnswer = 1 << 20;  // far more than any check answer; a larger one is refused

// Limits every transfer shares: HTTP and HTTPS only, for the address and for every
// redirect (an address from the network must not reach other protocols), a few redirects
// at most, and no signals (transfers run on worker threads).
void RestrictTransfer(CURL* handle)
{
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
}

// Errors that another attempt cannot cure: the address itself is refused.
bool IsPermanentError(long code)
{
    return code == CURLE_UNSUPPORTED_PROTOCOL || code == CURLE_URL_MALFORMAT || code == CURLE_TOO_MANY_REDIRECTS;
}

void InitCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

std::unique_ptr<CConfigFile> LoadSettings(const std::string& path)
{
    auto config = std::make_unique<CConfigFile>();
    config->Load(path);
    return config;
}

// The proxy of one transfer. When the user's settings name none for this address, the
// transfer is told to use none, so libcurl does not take one from the environment.
void SetProxy(CURL* handle, const std::string& address)
{
    std::string proxy;
    bool useProxy = false;
    if (ReadProxySettings(proxy, useProxy, address) && useProxy && !proxy.empty())
        curl_easy_setopt(handle, CURLOPT_PROXY, proxy.c_str());
    else
        curl_easy_setopt(handle, CURLOPT_PROXY, "");
}

// Keeps the answer within kMaxAnswer: a longer one ends the transfer as a failure.
size_t AppendAnswer(char* data, size_t size, size_t count, void* answer)
{
    auto* text = static_cast<std::string*>(answer);
    const size_t n = size * count;
    if (text->size() > kMaxAnswer || n > kMaxAnswer - text->size())
        return 0;
    text->append(data, n);
    return n;
}

// True when address begins with scheme (lower case, with "://"), in any letter case.
bool HasScheme(const std::string& address, const std::string& scheme)
{
    if (address.size() < scheme.size())
        return false;
    for (size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(address[i])) != scheme[i])
            return false;
    return true;
}

bool IsHttps(const std::string& address)
{
    return HasScheme(address, "https://");
}

} // namespace

bool HttpClient::IsSecureAddress(const std::string& address)
{
    return IsHttps(address);
}

bool HttpClient::IsWebAddress(const std::string& address)
{
    return HasScheme(address, "http://") || HasScheme(address, "https://");
}

// State shared by the client and its workers: the callback and the cancel mark.
struct HttpClient::Shared {
    std::mutex lock;
    std::atomic<bool> cancelled{false};
    EventCallback callback;

    bool HasCallback()
    {
        std::lock_guard<std::mutex> guard(lock);
        return !cancelled && callback != nullptr;
    }
    // Delivers under the lock, so the destructor (which takes the lock to cancel) cannot
    // finish while a report is being delivered.
    void Report(unsigned kind, const char* text)
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!cancelled && callback)
            callback(kind, text);
    }
};

// What a transfer needs from the client, copied when it starts.
struct HttpClient::Settings {
    std::shared_ptr<Shared> shared;
    std::string settingsPath;
    std::wstring moduleFolder;   // the disk guard measures its drive
    std::wstring programFolder;  // the folder given to Init: a relative cafile lies there
    bool logging = false;
    FreeSpaceProbe freeSpace;
};

namespace {

// Certificate checks of one transfer. They are always on: the peer's certificate must
// chain to a trusted authority (the cafile of config.xml, relative to the program folder,
// or else the system's store) and name the host. Applied after RestrictTransfer, it narrows
// the redirects of an https request to https, so a redirect cannot take it back to plain http.
void SecureTransfer(CURL* handle, const std::string& address, const HttpClient::Settings& s)
{
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    // Older protocol versions are refused whatever the system's TLS library would allow.
    curl_easy_setopt(handle, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    const std::string cafile = LoadSettings(s.settingsPath)->GetCafile();
    if (!cafile.empty()) {
        const std::string path = ToNarrow(s.programFolder) + cafile;
        curl_easy_setopt(handle, CURLOPT_CAINFO, path.c_str());
    }
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, IsHttps(address) ? "https" : "http,https");
}

// State of one download, owned by that download.
struct Download {
    HttpClient::Settings settings;
    CURL* handle = nullptr;
    std::string targetPath;
    FILE* file = nullptr;
    bool resume = true;
    bool firstCallback = true;
    double resumeBase = 0;
    double threshold = 2.0;
    bool outOfSpace = false;  // a write failed for lack of room, or the rest would not fit
    std::uint64_t limit = 0;  // the most bytes the file may hold
    std::uint64_t fileBytes = 0;  // what it holds now
    bool overLimit = false;   // the answer went on past the limit
};

size_t WriteTarget(char* data, size_t size, size_t count, void* transfer)
{
    auto* d = static_cast<Download*>(transfer);
    // The body of an error answer (an error page) is not part of the package: appended to
    // a partial file it would end up in the middle of the package after the next resume.
    long status = 0;
    curl_easy_getinfo(d->handle, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299)
        return size * count;
    const size_t bytes = size * count;
    if (bytes > d->limit - d->fileBytes) {
        d->overLimit = true;
        return 0;  // ends the transfer with a write error; the file never grows past the limit
    }
    if (std::fwrite(data, 1, bytes, d->file) != bytes || std::fflush(d->file) != 0) {
        if (IsOutOfSpaceError(errno))
            d->outOfSpace = true;
        return 0;  // ends the transfer with a write error
    }
    d->fileBytes += bytes;
    return bytes;
}

int CancelOnly(void* shared, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<HttpClient::Shared*>(shared)->cancelled ? 1 : 0;
}

int DownloadProgress(void* transfer, curl_off_t total, curl_off_t now, curl_off_t ut, curl_off_t un)
{
    return HttpClient::OnTransferProgress(transfer, total, now, ut, un);
}

bool Post(const HttpClient::Settings& s, const std::string& address, const std::string& body, std::string& answer)
{
    InitCurlOnce();
    CURL* handle = curl_easy_init();
    FILE* log = nullptr;
    if (s.logging)
        OpenStream(log, kLogPath, "ab+");
    DebugOutput(body);
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: text/plain; charset=utf-8");
    bool ok = false;
    if (handle) {
        auto config = LoadSettings(s.settingsPath);
        const HttpClient::TransferLimits limits =
            HttpClient::ReadLimits(config->GetRetryConnectTimes(), config->GetConnectTimeout());
        SetProxy(handle, address);
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
        // The trace is for the transfer log; without it there is nobody to read it.
        curl_easy_setopt(handle, CURLOPT_VERBOSE, log ? 1L : 0L);
        curl_easy_setopt(handle, CURLOPT_HEADER, 0L);
        curl_easy_setopt(handle, CURLOPT_URL, address.c_str());
        RestrictTransfer(handle);
        SecureTransfer(handle, address, s);
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &AppendAnswer);
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, &answer);
        // An answer that announces more than we keep is refused before its body comes.
        curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxAnswer));
        curl_easy_setopt(handle, CURLOPT_TIMEOUT, limits.checkTimeout);
        curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 5L);
        // Lets a check whose client has gone end at once instead of running to its time-out.
        curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &CancelOnly);
        curl_easy_setopt(handle, CURLOPT_XFERINFODATA, s.shared.get());
        if (log)
            curl_easy_setopt(handle, CURLOPT_STDERR, log);
        ok = HttpClient::PerformTransfer(handle, nullptr);
    }
    CloseStream(log);
    if (handle)
        curl_easy_cleanup(handle);
    curl_slist_free_all(headers);
    return ok;
}

void Check(const HttpClient::Settings& s, const std::string& address, const std::string& body)
{
    std::string answer;
    bool ok = Post(s, address, body, answer);
    if (!ok && !s.shared->cancelled) {
        std::string defurl = LoadSettings(s.settingsPath)->GetDefurl();
        // A failed https request never falls back to plain http: the request and its
        // answer would then travel in the clear, which is what an attacker on the path
        // who broke the first one wants.
        if (!defurl.empty() && IsHttps(address) && !IsHttps(defurl)) {
            DebugOutput("check: defurl " + defurl + " is not https like url " + address + ": not used");
            defurl.clear();
        }
        if (!defurl.empty()) {
            // Whatever the failed request delivered must not stand in front of the second answer.
            answer.clear();
            ok = Post(s, defurl, body, answer);
        }
    }
    if (ok)
        s.shared->Report(1, Utf8ToAnsi(answer).c_str());
    else
        s.shared->Report(5, "post");
}

// The full size a 416 answer names ("Content-Range: bytes */SIZE") for a resumed request;
// -1 for any other answer.
long long RefusedRangeSize(CURL* handle, curl_off_t offset)
{
    long status = 0;
    if (offset <= 0 || curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 416)
        return -1;
    curl_header* h = nullptr;
    if (curl_easy_header(handle, "Content-Range", 0, CURLH_HEADER, -1, &h) != CURLHE_OK || !h)
        return -1;
    std::string value = h->value;
    if (value.rfind("bytes */", 0) != 0)
        return -1;
    char* end = nullptr;
    long long full = std::strtoll(value.c_str() + 8, &end, 10);
    return end && *end == '\0' && full >= 0 ? full : -1;
}

// The validator of an answer that If-Range can name: a strong ETag, else Last-Modified;
// empty when it has neither.
std::string ValidatorOf(CURL* handle)
{
    curl_header* h = nullptr;
    if (curl_easy_header(handle, "ETag", 0, CURLH_HEADER, -1, &h) == CURLHE_OK && h && h->value &&
        std::strncmp(h->value, "W/", 2) != 0 && h->value[0] != '\0')
        return h->value;
    if (curl_easy_header(handle, "Last-Modified", 0, CURLH_HEADER, -1, &h) == CURLHE_OK && h && h->value)
        return h->value;
    return std::string();
}

bool RunDownload(const HttpClient::Settings& s, const std::string& address, const std::string& target,
                 std::optional<std::uint64_t> exactSize)
{
    InitCurlOnce();
    Download d;
    d.settings = s;
    d.targetPath = target;
    d.resume = true;
    // A signed size bounds the file exactly; without one, the build's largest package does.
    d.limit = exactSize.value_or(HttpClient::kMaxPackageBytes);

    long attempts = 60;
    std::string folder = "./download";
    long perAttempt = HttpClient::kMaxDownloadTimeout;
    {
        auto config = LoadSettings(s.settingsPath);
        const HttpClient::TransferLimits limits =
            HttpClient::ReadLimits(config->GetRetryConnectTimes(), config->GetConnectTimeout());
        attempts = limits.attempts;
        perAttempt = limits.downloadTimeout;
        std::string v = config->GetDownloadPath();
        if (!v.empty())
            folder = v;
    }
    // However the attempts end, the whole download ends by this time: every attempt at its
    // own limit, plus the pauses between them.
    const auto pause = std::chrono::milliseconds(500);
    const auto deadline = std::chrono::steady_clock::now() + attempts * (std::chrono::seconds(perAttempt) + pause);
    FILE* log = nullptr;
    if (s.logging)
        OpenStream(log, kLogPath, "ab+");

    CURL* handle = curl_easy_init();
    d.handle = handle;
    int rangeErrors = 0;
    // The validator of the first answer: a resume asks for the rest of that same file only.
    std::string validator;
    curl_slist* ifRange = nullptr;
    // Only a performed transfer that succeeded makes the outcome true: a run without
    // any transfer (no attempts, a target that never opened) is a failure.
    bool outcome = false;
    long lastError = 0;
    for (long attempt = 1; attempt <= attempts; ++attempt) {
        d.firstCallback = true;
        lastError = 0;
        outcome = false;
        if (!handle)
            break;
        const auto left = std::chrono::duration_cast<std::chrono::seconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            lastError = CURLE_OPERATION_TIMEDOUT;
            break;
        }
        const long timeout = std::min<long>(perAttempt, static_cast<long>(left.count()));
        std::uint64_t held = d.resume ? FileSizeOnDisk(d.targetPath) : 0;
        if (held > d.limit) {
            // More than the package can be: not a piece of it.
            RemoveFile(d.targetPath);
            held = 0;
        }
        const curl_off_t offset = static_cast<curl_off_t>(held);
        d.fileBytes = held;
        curl_slist_free_all(ifRange);
        ifRange = nullptr;
        if (offset > 0 && !validator.empty())
            ifRange = curl_slist_append(nullptr, ("If-Range: " + validator).c_str());
        SetProxy(handle, address);
        curl_easy_setopt(handle, CURLOPT_VERBOSE, log ? 1L : 0L);
        curl_easy_setopt(handle, CURLOPT_URL, address.c_str());
        curl_easy_setopt(handle, CURLOPT_HEADER, 0L);
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, ifRange);
        curl_easy_setopt(handle, CURLOPT_RESUME_FROM_LARGE, offset);
        curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
        RestrictTransfer(handle);
        SecureTransfer(handle, address, s);
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &WriteTarget);
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, &d);
        curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &DownloadProgress);
        curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &d);
        curl_easy_setopt(handle, CURLOPT_TIMEOUT, timeout);
        curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, timeout);
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, 10L);
        curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, kReceiveBuffer);
        if (log)
            curl_easy_setopt(handle, CURLOPT_STDERR, log);

        EnsureDirectory(folder);
        if (OpenStream(d.file, d.targetPath, "ab+")) {
            outcome = HttpClient::PerformTransfer(handle, &lastError);
            if (!outcome && lastError == 0) {
                // A resume at the end of the file is refused with the full size: when that
                // is the size we hold, the file is complete; when it is smaller, the file is
                // not a piece of this package and counts as a range error.
                long long full = RefusedRangeSize(handle, offset);
                if (full == offset)
                    outcome = true;
                else if (full >= 0)
                    lastError = kRangeError;
            }
            long status = 0;
            curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
            if (validator.empty() && status >= 200 && status <= 299)
                validator = ValidatorOf(handle);
            CloseStream(d.file);
            d.file = nullptr;
            if (s.shared->cancelled)
                break;
            if (d.outOfSpace) {
                // The disk is full, or the guard saw that the rest would not fit: the
                // partial file goes with its folder before the failure is told, so that
                // nothing of it is left when the error page shows (and a retry started
                // from there finds nothing being removed under it).
                DeleteTree(ToWide(folder));
                s.shared->Report(5, "nodisk");
                lastError = kAborted;
                break;
            }
            if (d.overLimit) {
                // Longer than the package is (signed size) or can be: nothing of it is kept.
                RemoveFile(d.targetPath);
                s.shared->Report(5, exactSize ? "verify" : "download");
                lastError = kAborted;
                break;
            }
            if (outcome || lastError == kAborted || IsPermanentError(lastError))
                break;
            if ((lastError == kRangeError || lastError == kRangeErrorAlt) && ifRange && status == 200) {
                // The file changed since the first answer (the server sent the new one whole
                // instead of the rest): start it again from byte 0.
                RemoveFile(d.targetPath);
                validator.clear();
            } else if (lastError == kRangeError || lastError == kRangeErrorAlt) {
                if (rangeErrors > 0) {
                    // The server cannot continue the file: start again from byte 0.
                    DeleteTree(ToWide(folder));
                }
                ++rangeErrors;
            }
            if (rangeErrors > 2)
                break;
        }
        std::this_thread::sleep_for(pause);
        if (s.shared->cancelled)
            break;
    }

    bool reported = false;
    // When the owner has gone nothing is reported and the partial file stays for the next
    // run to resume.
    if (!s.shared->cancelled) {
        if (s.shared->HasCallback() && lastError != kAborted && lastError != kRangeErrorAlt) {
            s.shared->Report(outcome ? 2 : 5, outcome ? "hello" : "download");
            reported = outcome;
        } else if (lastError != kAborted) {
            DeleteTree(ToWide(folder));
        }
    }
    CloseStream(log);
    curl_slist_free_all(ifRange);
    if (handle)
        curl_easy_cleanup(handle);
    return reported;
}


// A small file into memory, with the download's attempts.
struct Fetch {
    CURL* handle = nullptr;
    std::string* body = nullptr;
    size_t limit = 0;
    bool overLimit = false;
};

size_t AppendLimited(char* data, size_t size, size_t count, void* transfer)
{
    auto* f = static_cast<Fetch*>(transfer);
    long status = 0;
    curl_easy_getinfo(f->handle, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299)
        return size * count;
    if (size * count > f->limit - f->body->size()) {
        f->overLimit = true;
        return 0;  // ends the transfer with a write error
    }
    f->body->append(data, size * count);
    return size * count;
}

bool RunFetch(const HttpClient::Settings& s, const std::string& address, size_t limit, std::string& body)
{
    InitCurlOnce();
    HttpClient::TransferLimits limits;
    {
        auto config = LoadSettings(s.settingsPath);
        limits = HttpClient::ReadLimits(config->GetRetryConnectTimes(), config->GetConnectTimeout());
    }
    const long attempts = limits.attempts;
    // A file this small never needs an open-ended transfer: the check's time-out serves.
    const long timeout = limits.checkTimeout;
    FILE* log = nullptr;
    if (s.logging)
        OpenStream(log, kLogPath, "ab+");
    CURL* handle = curl_easy_init();
    bool ok = false;
    for (long attempt = 1; handle && attempt <= attempts && !s.shared->cancelled; ++attempt) {
        if (attempt > 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        body.clear();
        Fetch f{handle, &body, limit, false};
        SetProxy(handle, address);
        curl_easy_setopt(handle, CURLOPT_VERBOSE, log ? 1L : 0L);
        curl_easy_setopt(handle, CURLOPT_URL, address.c_str());
        RestrictTransfer(handle);
        SecureTransfer(handle, address, s);
        curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limit));
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &AppendLimited);
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, &f);
        curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &CancelOnly);
        curl_easy_setopt(handle, CURLOPT_XFERINFODATA, s.shared.get());
        curl_easy_setopt(handle, CURLOPT_TIMEOUT, timeout);
        curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, timeout);
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, 10L);
        if (log)
            curl_easy_setopt(handle, CURLOPT_STDERR, log);
        long error = 0;
        ok = HttpClient::PerformTransfer(handle, &error);
        if (ok)
            break;
        long status = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        // Asking again does not make a missing file appear or an oversized one shrink.
        if (f.overLimit || error == CURLE_FILESIZE_EXCEEDED || IsPermanentError(error) || (status >= 400 && status <= 499))
            break;
    }
    if (!ok)
        body.clear();
    CloseStream(log);
    if (handle)
        curl_easy_cleanup(handle);
    return ok;
}

} // namespace

HttpClient::HttpClient()
    : m_pShared(std::make_shared<Shared>()),
      m_strSettingsPath(ToNarrow(GetModuleFolder()) + "config/config.xml"),
      m_strModuleFolder(GetModuleFolder()),
      m_freeSpace(&GetFreeBytes)
{
}

HttpClient::~HttpClient()
{
    std::lock_guard<std::mutex> guard(m_pShared->lock);
    m_pShared->cancelled = true;
    m_pShared->callback = nullptr;
}

bool HttpClient::Init(const wchar_t* moduleFolder)
{
    if (moduleFolder)
        m_programFolder = moduleFolder;
    else
        m_programFolder.reset();
    if (LoadSettings(m_strSettingsPath)->GetLog() == "1") {
        m_bLogging = true;
        EnsureDirectory("./log");
    }
    return true;
}

void HttpClient::SetEventCallback(EventCallback callback)
{
    std::lock_guard<std::mutex> guard(m_pShared->lock);
    m_pShared->callback = std::move(callback);
}

void HttpClient::SetSettingsPath(const std::string& path)
{
    m_strSettingsPath = path;
}

void HttpClient::SetFreeSpaceProbe(FreeSpaceProbe probe)
{
    m_freeSpace = std::move(probe);
}

HttpClient::Settings HttpClient::Snapshot() const
{
    return Settings{m_pShared, m_strSettingsPath, m_strModuleFolder,
                    m_programFolder.value_or(m_strModuleFolder), m_bLogging, m_freeSpace};
}

namespace {

// Runs work(settings, first, second) on a detached thread. True also when the thread could
// not be created; that is only printed.
template <typename Work, typename... More>
bool StartWorker(Work work, HttpClient::Settings settings, const char* first, const char* second, More... more)
{
    try {
        std::thread(work, std::move(settings), std::string(first), std::string(second), more...).detach();
    } catch (const std::system_error& e) {
        std::printf("CreateThread failed (%d)\n", e.code().value());
    }
    return true;
}

} // namespace

bool HttpClient::StartCheck(const char* address, const char* body)
{
    if (!address || !body || !m_programFolder)
        return false;
    return StartWorker(&Check, Snapshot(), address, body);
}

bool HttpClient::StartDownload(const char* address, const char* target, std::optional<std::uint64_t> exactSize)
{
    if (!address || !target || !m_programFolder)
        return false;
    return StartWorker(&RunDownload, Snapshot(), address, target, exactSize);
}

bool HttpClient::PostText(const std::string& address, const std::string& body, std::string& answer)
{
    return Post(Snapshot(), address, body, answer);
}

bool HttpClient::DownloadFile(const std::string& address, const std::string& target,
                              std::optional<std::uint64_t> exactSize)
{
    return RunDownload(Snapshot(), address, target, exactSize);
}

HttpClient::TransferLimits HttpClient::ReadLimits(const std::string& retryConnectTimes, const std::string& connectTimeout)
{
    TransferLimits limits;
    std::uint64_t v = 0;
    if (ParsePlainDecimal(retryConnectTimes, v))
        limits.attempts = static_cast<long>(std::min<std::uint64_t>(v, kMaxAttempts));
    if (ParsePlainDecimal(connectTimeout, v) && v > 0) {
        limits.checkTimeout = static_cast<long>(std::min<std::uint64_t>(v, kMaxCheckTimeout));
        limits.downloadTimeout = static_cast<long>(std::min<std::uint64_t>(v, kMaxDownloadTimeout));
    }
    return limits;
}

HttpClient::Fetcher HttpClient::MakeFetcher() const
{
    Settings settings = Snapshot();
    return [settings](const std::string& address, size_t limit, std::string& body) {
        return RunFetch(settings, address, limit, body);
    };
}

bool HttpClient::PerformTransfer(CURL* handle, long* error)
{
    CURLcode code = curl_easy_perform(handle);
    if (code != CURLE_OK) {
        if (error)
            *error = code;
        return false;
    }
    long status = 0;
    code = curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    if (code != CURLE_OK) {
        if (error)
            *error = code;
        return false;
    }
    return status >= 200 && status <= 299;
}

int HttpClient::OnTransferProgress(void* transfer, std::int64_t total, std::int64_t now, std::int64_t, std::int64_t)
{
    auto* d = static_cast<Download*>(transfer);
    Shared& shared = *d->settings.shared;
    if (shared.cancelled)
        return 1;
    if (d->firstCallback) {
        d->resumeBase = FileSizeOnDisk(d->targetPath);
        d->firstCallback = false;
    }
    double dtotal = static_cast<double>(total), dnow = static_cast<double>(now);
    double percent = 0;
    if (dtotal > 0 && d->resumeBase + dtotal > 0)
        percent = (d->resumeBase + dnow) * 100.0 / (d->resumeBase + dtotal);
    if (d->threshold >= percent)
        return 0;
    std::uint64_t free = d->settings.freeSpace ? d->settings.freeSpace(d->settings.moduleFolder) : 0;
    if (static_cast<double>(free) < dtotal - dnow) {
        // Told once the transfer has ended and its partial file is gone.
        d->outOfSpace = true;
        return 1;
    }
    d->threshold += 2.0;
    int value = static_cast<int>(percent);
    shared.Report(0, reinterpret_cast<const char*>(&value));
    return 0;
}
