// State and logic behind the updater window: start-up, page bridge and update workflow, without any GUI code.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "CheckDocuments.h"
#include "DurableRecord.h"
#include "PageHost.h"

class CConfigFile;
class FolderLock;
class HttpClient;
struct PackageClaim;
struct SignedPackage;
struct StatementResult;
struct UnpackedFiles;

// Timers of the dialog.
enum : unsigned { TIMER_CHECK = 1, TIMER_UNPACK = 2, TIMER_INSTALL = 3 };

// Kinds of the update event that workers and the transport report to the UI thread.
enum : unsigned {
    UPDATE_PROGRESS = 0,    // download progress
    UPDATE_ANSWER = 1,      // the version-check answer has arrived
    UPDATE_DOWNLOADED = 2,  // the download has finished
    UPDATE_UNPACKED = 3,    // unpacking has finished
    UPDATE_INSTALLED = 4,   // the installer has ended
    UPDATE_FAILED = 5,      // a request or download has failed (text: failure word)
    UPDATE_SIGNED = 6,      // the offered package's signed facts have passed: its download may start
    UPDATE_STATEMENT = 7,   // the publisher's release statement has been fetched and checked
};

// Starts work on a detached thread; false (after a line on standard output) when the
// system gives no thread.
bool StartDetached(std::function<void()> work);

// Carries reports from worker threads to the UI thread. Workers hold it through a
// shared_ptr; after Close() every report, queued or new, is dropped, so nothing
// reaches a dialog that has ended.
class CEventPort : public std::enable_shared_from_this<CEventPort> {
public:
    using Handler = std::function<void(unsigned kind, int progress, const std::string& text)>;

    CEventPort(IPageHost& host, Handler handler);
    // Any thread: queues the report for the UI thread unless the port is closed.
    void Post(unsigned kind, int progress, std::string text);
    // UI thread: drops all later and still queued reports. The host may go after this.
    void Close();
    bool IsOpen() const;

private:
    void Deliver(unsigned kind, int progress, const std::string& text);

    mutable std::mutex m_lock;
    IPageHost* m_pHost;
    Handler m_handler;
    bool m_bOpen = true;
};

// One per window. Every method runs on the UI thread unless it says otherwise.
class CUpdateController {
public:
    explicit CUpdateController(IPageHost& host);
    ~CUpdateController();
    CUpdateController(const CUpdateController&) = delete;
    CUpdateController& operator=(const CUpdateController&) = delete;

    // Start-up once the window and its page view exist: module folder, transport,
    // config.xml, client state, first page in mini mode, timer 1.
    void Initialise(const std::wstring& moduleDir, bool mini);
    // Ends the run: closes the event port, then releases transport, local and settings documents.
    void Shutdown();

    // Page bridge (PageBridge.cpp).
    void OnTitleChange(const std::string& title);
    void OnPageClick(const std::string& id);
    void OnTimer(unsigned timerId);
    // Transport callback, safe on any thread: the report reaches the UI thread through the port.
    void OnTransportEvent(unsigned kind, const char* text);
    // changeDownProcress(phase, value) in the shown page.
    bool ShowProgress(const char* phase, int value);
    void StartTimer(unsigned timerId);
    void StopTimer();

    // Update workflow (UpdateCheck.cpp, PackageDownload.cpp, UnpackInstall.cpp).
    void OnUpdateEvent(unsigned kind);
    // The detail page's address of config.xml when it is a web address; else empty.
    std::string DetailAddress() const;
    void RunTimedCheck();
    // The "download" route: at most once per run, whatever the page does. In signed mode
    // the package's signature is fetched and checked first (UPDATE_SIGNED), then the
    // transfer starts bounded by the signed size.
    void StartPackageDownload();
    void StartTransfer();
    void StartUnpack();
    void StartInstall();
    bool IsRunningFromTemp() const;
    void RelocateToTemp();

    // Receives a report on the UI thread: stores its datum, then OnUpdateEvent.
    void HandleReport(unsigned kind, int progress, const std::string& text);
    std::shared_ptr<CEventPort> Port() const { return m_pPort; }

    IPageHost& m_host;
    std::wstring m_strModuleDir;          // program folder, trailing "/"
    std::string m_strLocalPath;           // module folder + "config/local.xml"
    std::string m_strConfigPath;          // module folder + "config/config.xml"
    std::unique_ptr<CConfigFile> m_pLocal;
    std::unique_ptr<CConfigFile> m_pConfig;
    std::unique_ptr<HttpClient> m_pTransport;
    std::string m_strLastText;            // last answer text or failure word
    AnswerMap m_answer;                   // the answer of this run's check, read once when it arrives
    bool m_bMini = false;
    bool m_bExePackage = false;
    unsigned m_nTimerId = 0;
    std::atomic<int> m_nProgress{0};      // percentage shown by the progress page (set on the UI thread)
    bool m_bEnded = false;
    // The offered package has been downloaded in full during this run (preference "1"):
    // the offer page stays up and the next "download" route goes straight to unpacking.
    bool m_bPackageReady = false;
    // The window has been shown during this run. A background run that has not shown it
    // is seen by nobody: it ends instead of loading a page that no one would read.
    bool m_bShown = false;
    // setdftype found no document (background mode loads no page before the offer): it is
    // made again once the offer page's document is there.
    bool m_bTypePending = false;
    // What the last unpack wrote into the download folder: the installer must be among it,
    // and all of it goes again when the installation fails.
    std::shared_ptr<UnpackedFiles> m_pUnpacked;
    // The download and the unpack of this run's offer have been started (each happens once).
    bool m_bDownloadStarted = false;
    bool m_bUnpackStarted = false;
    // Signed mode: the publisher's word on the offered package, checked before its
    // download; null in digest-only mode.
    std::shared_ptr<SignedPackage> m_pSignedPackage;
    // The user's durable record (highest installed version), read at start-up.
    DurableRecord m_record;
    // Tests only: runs on the unpack worker between the package's verification and its unpacking.
    std::function<void()> m_testAfterVerify;
    // The answer of this run's check offers a usable package.
    bool m_bOffer = false;
    // The release statement's check for this run's answer; null when none is configured.
    std::shared_ptr<StatementResult> m_pStatement;

    // Builds name('first','second') with both arguments quoted as script string literals,
    // so any text keeps the statement intact.
    static std::string ScriptCall(const std::string& name, const std::string& first, const std::string& second);
    // Turns one transport report into a port report; any thread. Keeps no pointer to a controller.
    static void ForwardTransportEvent(CEventPort& port, unsigned kind, const char* text);

private:
    // Ends the run the way the cancel button does: no report is handled after this.
    void EndRun();
    std::string Autoset() const;
    // The preferences that download without asking: "0" (update) and "1" (download only).
    static bool DownloadsByItself(const std::string& autoset);
    void SaveLocal();
    void Show();
    // Mini mode: shows the window with the first page that reports itself, once.
    void ShowMiniWindow();
    bool RunIsHidden() const { return !m_bMini && !m_bShown; }
    // The error page with the reason in m_strLastText, or the end of a run nobody sees.
    void ShowInfoOrEnd();
    // setdftype(kind, mode) for the current offer; false when no document took it.
    bool ApplyPackageType();
    void HandleAnswer();
    // Starts the check of the publisher's release statement when one is configured (with
    // publisher keys); false when there is none, and the answer stands as it is.
    bool StartStatementCheck();
    // The run's outcome for the answer, judged against the statement when there is one.
    void DecideOnAnswer();
    void OfferPackage();
    // The statement confirmed that this client is current: the time goes into the record.
    void ConfirmCurrent();
    // The run cannot confirm that the client is current: the "stale" page, or in a run
    // nobody sees, the end (or the window, when nothing has confirmed it for long).
    void ShowStale();
    void OnDownloadFinished();
    // The one download folder (downloadPath, "./download" when empty) as a full path
    // without a trailing "/"; a relative setting lies in the module folder.
    std::string DownloadFolder() const;
    // A field of this run's answer; empty when it has none.
    std::string Answer(const char* key) const;
    // What the offer claims about its package, for the signed rule.
    PackageClaim ClaimOfOffer() const;
    // The version an offer must be newer than: the higher of local.xml's softversion and
    // the durable record's.
    std::string InstalledFloor() const;
    // Raises the durable record to version when that is higher, and saves it.
    void RaiseInstalledRecord(const std::string& version);
    // The check goes to an https address: every later request of the run must too.
    bool HttpsOnly() const;
    // The download folder (made for the user alone when missing) is private to the user, or
    // lies inside the program's own private folder.
    bool DownloadFolderIsSafe(const std::string& folder) const;
    // True when the folder at path is the program's folder or holds it.
    bool HoldsProgramFolder(const std::string& path) const;

    std::shared_ptr<CEventPort> m_pPort;
    // The lock of the work folder the program runs from, held for the whole run so no
    // launcher clears the folder under it.
    std::unique_ptr<FolderLock> m_pWorkLock;
};
