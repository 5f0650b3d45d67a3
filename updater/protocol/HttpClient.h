// HTTP transport of the updater: the version-check POST and the resumable package download.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

typedef void CURL;

// Reports of the transport, from its worker threads:
//   0 progress (text points to an int percentage), 1 check answer (converted from UTF-8),
//   2 download finished ("hello"), 5 failure ("post", "download", "nodisk", or "verify" for
//   a download that went past its signed size).
using EventCallback = std::function<void(unsigned kind, const char* text)>;

// One per run. Each start operation runs on a detached worker thread of its own. The
// workers share nothing with the client object but a small state block: destroying the
// client cancels the running transfers (they stop at their next progress callback) and
// waits for a report that is being delivered, so no report arrives after the destructor.
class HttpClient {
public:
    using FreeSpaceProbe = std::function<std::uint64_t(const std::wstring& folder)>;

    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Keeps a copy of the module folder (the start operations refuse to run without it; the cafile
    // of config.xml is relative to it) and turns the transfer log "./log/svr.log" on when
    // LOG of config.xml is "1". True.
    bool Init(const wchar_t* moduleFolder);
    void SetEventCallback(EventCallback callback);

    // Start the check (POST of body to address, then defurl; an https address falls back
    // only to an https defurl) or the download of address into the file target on a worker
    // thread. With exactSize (the publisher's signed length) the file never holds more
    // than that many bytes: an answer that goes on ends the download with "verify" and the
    // partial file removed. Without it the bound is kMaxPackageBytes and the word
    // "download". False for a null text or before Init.
    bool StartCheck(const char* address, const char* body);
    bool StartDownload(const char* address, const char* target, std::optional<std::uint64_t> exactSize = std::nullopt);

    // One POST on the calling thread; true for a 2xx answer, whose body is appended. An
    // answer body above 1 MiB is refused (false).
    bool PostText(const std::string& address, const std::string& body, std::string& answer);
    // The whole download with its attempts on the calling thread; reports as the worker
    // does. True when it ended with "hello".
    bool DownloadFile(const std::string& address, const std::string& target,
                      std::optional<std::uint64_t> exactSize = std::nullopt);

    // Fetches a small file of at most limit bytes into body on the calling thread, with the
    // download's attempts, time-out, proxy and certificate checks; an answer with a 4xx
    // status or a body over the limit ends the attempts. True for a 2xx answer. The
    // fetcher keeps what it needs: it may outlive the client, whose end cancels it.
    using Fetcher = std::function<bool(const std::string& address, std::size_t limit, std::string& body)>;
    Fetcher MakeFetcher() const;

    // Runs a prepared transfer: true for a 2xx status. A libcurl error code or the code
    // of the failed status query goes to error (when given).
    static bool PerformTransfer(CURL* handle, long* error);
    // Progress callback of downloads; transfer is the download's own state.
    static int OnTransferProgress(void* transfer, std::int64_t total, std::int64_t now,
                                  std::int64_t uploadTotal, std::int64_t uploadNow);

    // Transfer settings of config.xml, bounded. RETRY_CONNECT_TIMES: download attempts,
    // at most kMaxAttempts, 60 when it is not a plain decimal number. CONNECT_TIMEOUT
    // (seconds, a plain decimal number above 0): the check's total time-out, at most
    // kMaxCheckTimeout, else 30; each download attempt's, at most kMaxDownloadTimeout,
    // which is also the limit when it is not given. A download ends at the latest after
    // its attempts each ran to their limit, plus the pauses between them.
    static constexpr long kMaxAttempts = 100;
    static constexpr long kMaxCheckTimeout = 300;
    static constexpr long kMaxDownloadTimeout = 3600;
    // The largest package taken when no signed size says how large it is.
    static constexpr std::uint64_t kMaxPackageBytes = 4ull << 30;
    struct TransferLimits {
        long attempts = 60;
        long checkTimeout = 30;
        long downloadTimeout = kMaxDownloadTimeout;
    };
    // True for an http or https address (scheme in any letter case).
    static bool IsWebAddress(const std::string& address);
    // True for an https address (scheme in any letter case).
    static bool IsSecureAddress(const std::string& address);
    static TransferLimits ReadLimits(const std::string& retryConnectTimes, const std::string& connectTimeout);

    // Settings file (default: module folder + "config/config.xml").
    void SetSettingsPath(const std::string& path);
    // Free-space query of the disk guard (default: GetFreeBytes).
    void SetFreeSpaceProbe(FreeSpaceProbe probe);

    struct Shared;
    struct Settings;

private:
    Settings Snapshot() const;

    std::shared_ptr<Shared> m_pShared;
    // The folder given to Init, kept as a copy; empty before Init.
    std::optional<std::wstring> m_programFolder;
    std::string m_strSettingsPath;
    std::wstring m_strModuleFolder;
    bool m_bLogging = false;
    FreeSpaceProbe m_freeSpace;
};
