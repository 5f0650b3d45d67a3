// Checking and unpacking the downloaded package and starting its installer, each on a worker thread with estimated progress.
#include <cstdio>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "ConfigFile.h"
#include "Environment.h"
#include "FileAttributes.h"
#include "FileIO.h"
#include "FileSystem.h"
#include "FileUtils.h"
#include "Folder.h"
#include "HttpClient.h"
#include "PackageVerification.h"
#include "Process.h"
#include "RunProgram.h"
#include "UpdateController.h"
#include "CheckDocuments.h"
#include "ZipArchive.h"

// What one unpack has written into the download folder. The unpack worker fills it
// before it reports; afterwards the UI thread and the install worker read it.
struct UnpackedFiles {
    std::mutex lock;
    std::vector<std::string> paths;  // folders made and files written, in that order

    void Add(const std::string& path)
    {
        std::lock_guard<std::mutex> guard(lock);
        paths.push_back(path);
    }
    bool Contains(const std::string& path)
    {
        std::lock_guard<std::mutex> guard(lock);
        for (const std::string& p : paths)
            if (p == path)
                return true;
        return false;
    }
    // Removes everything the unpack wrote, newest first (a folder it made goes with
    // whatever is below it).
    void Remove()
    {
        std::lock_guard<std::mutex> guard(lock);
        for (auto it = paths.rbegin(); it != paths.rend(); ++it)
            RemoveFolderTree(*it);
        paths.clear();
    }
};

bool StartDetached(std::function<void()> work)
{
    try {
        std::thread(std::move(work)).detach();
        return true;
    } catch (const std::system_error& e) {
        std::printf("CreateThread failed (%d)\n", e.code().value());
        return false;
    }
}

namespace {

// Everything the unpack worker needs, copied on the UI thread before it starts.
struct UnpackJob {
    std::shared_ptr<CEventPort> port;
    std::string folder;         // the download folder, ending with "/"
    std::string fileName;       // the downloaded package in it
    std::string md5;            // announced by the offer; empty: none
    std::shared_ptr<const SignedPackage> signedPackage;  // signed mode: the publisher's word; else null
    std::function<void()> afterVerify;  // tests only: runs between verification and unpacking
    std::shared_ptr<UnpackedFiles> unpacked;
};

// "/" separated, without "." parts and repeated separators, so that two spellings of
// one path inside the download folder compare equal.
std::string CleanPath(const std::string& path)
{
    std::string clean;
    std::string part;
    const bool absolute = !path.empty() && (path[0] == '/' || path[0] == '\\');
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/' || path[i] == '\\') {
            if (!part.empty() && part != ".") {
                if (!clean.empty() || absolute)
                    clean.push_back('/');
                clean += part;
            }
            part.clear();
        } else {
            part.push_back(path[i]);
        }
    }
    return clean.empty() && absolute ? "/" : clean;
}

// Opens the downloaded package once, without following a link, and checks it through that
// open file before anything in it is unpacked. On success file holds it open; on failure
// the package file is gone and reason holds the failure word.
bool CheckPackage(const UnpackJob& job, InputFile& file, std::string& reason)
{
    const std::string path = job.folder + job.fileName;
    std::string why;
    PackageVerdict verdict = job.signedPackage ? PackageVerdict::Refused : PackageVerdict::DigestMismatch;
    FolderHandle folder;
    if (!folder.Open(job.folder) || !file.OpenAt(folder, job.fileName))
        why = "the package cannot be opened as a plain file";
    else
        verdict = VerifyPackageFile(file, job.signedPackage.get(), job.md5, why);
    if (verdict == PackageVerdict::Verified)
        return true;
    // A damaged, foreign or unsigned package is never unpacked, and the next run
    // fetches it anew. Its signature was only ever held in memory.
    DebugOutput("package refused: " + why);
    file.Close();
    RemoveFile(path);
    reason = verdict == PackageVerdict::Refused ? "verify" : "download";
    return false;
}

// Unpacks the package, open in file, into the download folder. Empty on success, else the
// failure word; then nothing the unpack wrote is left.
std::string UnpackPackage(const UnpackJob& job, InputFile file)
{
    const std::string path = job.folder + job.fileName;
    ZipArchive* zip = nullptr;
    if (OpenArchiveFile(std::move(file), &zip) != ZipOk) {
        RemoveFile(path);
        return "install";
    }
    ZipEntry entry{};
    GetEntry(zip, -1, &entry);
    const int count = entry.index;

    // Every entry must have a record (a name that stays inside the folder, a sound
    // header), and the files together must fit on the disk.
    std::uint64_t total = 0;
    for (int i = 0; i < count; ++i) {
        if (GetEntry(zip, i, &entry) != ZipOk) {
            CloseArchive(zip);
            RemoveFile(path);
            return "install";
        }
        if (!(entry.attributes & ZipAttrFolder))
            total += entry.uncompressedSize;
    }
    std::uint64_t freeBytes = 0;
    if (QueryFreeBytes(job.folder, freeBytes) && total > freeBytes) {
        CloseArchive(zip);
        return "nodisk";
    }

    const std::wstring folder = ToWide(job.folder);
    for (int i = 0; i < count; ++i) {
        std::vector<std::wstring> made;
        const ZipStatus status = ExtractEntryBelow(zip, i, folder, &made);
        for (const std::wstring& path : made)
            job.unpacked->Add(CleanPath(ToNarrow(path)));
        if (status != ZipOk) {
            // A damaged package is fetched anew by the next run.
            CloseArchive(zip);
            job.unpacked->Remove();
            if (status == ZipExtractError || status == ZipCorruptEntry || status == ZipReadError)
                RemoveFile(path);
            return "install";
        }
    }
    CloseArchive(zip);
    return std::string();
}

void UnpackThread(UnpackJob job)
{
    std::string reason;
    InputFile file;
    if (CheckPackage(job, file, reason)) {
        if (job.afterVerify)
            job.afterVerify();
        reason = UnpackPackage(job, std::move(file));
    }
    if (!reason.empty()) {
        job.port->Post(UPDATE_FAILED, 0, reason);
        return;
    }
    job.port->Post(UPDATE_UNPACKED, 100, std::string());
}

// Runs the installer; true when it was started and (when waited for) ended with exit
// code 0. Only an installer that the package just unpacked brought is started, never a
// file an earlier package left behind.
bool RunInstaller(const std::string& path, bool fullInstaller, UnpackedFiles& unpacked)
{
    if (!unpacked.Contains(path))
        return false;
    // Packages made on systems without execute permissions carry none: the installer we
    // have just written ourselves may run all the same.
    if (!AllowOwnerToRun(path))
        return false;
    if (fullInstaller)
        return RunProgram(ToWide(path), L"", false, 0) == 0;
    return RunProgram(ToWide(path), L"-diffupdate", true, 0) == 0;
}

} // namespace

void CUpdateController::StartUnpack()
{
    m_bUnpackStarted = true;
    m_nProgress = 0;
    UnpackJob job;
    job.port = m_pPort;
    job.folder = DownloadFolder() + "/";
    job.fileName = Answer("FileName");
    job.md5 = Answer("MD5");
    job.signedPackage = m_pSignedPackage;
    job.afterVerify = m_testAfterVerify;
    job.unpacked = m_pUnpacked = std::make_shared<UnpackedFiles>();
    if (!StartDetached([job = std::move(job)] { UnpackThread(job); })) {
        m_strLastText = "install";
        OnUpdateEvent(UPDATE_FAILED);
        return;
    }
    StartTimer(TIMER_UNPACK);
}

void CUpdateController::StartInstall()
{
    m_nProgress = 0;
    std::string setter;
    if (m_pLocal)
        m_pLocal->GetDifferSetter(setter);
    // Without a setter the path would be the download folder itself: nothing to start.
    const std::string installer = CleanPath(setter).empty() ? std::string() : CleanPath(DownloadFolder() + "/" + setter);
    std::shared_ptr<UnpackedFiles> unpacked = m_pUnpacked ? m_pUnpacked : std::make_shared<UnpackedFiles>();

    if (m_bExePackage) {
        // The full installer replaces everything: start it and leave.
        if (RunInstaller(installer, true, *unpacked)) {
            EndRun();
        } else {
            unpacked->Remove();
            m_strLastText = "install";
            OnUpdateEvent(UPDATE_FAILED);
        }
        return;
    }
    std::shared_ptr<CEventPort> port = m_pPort;
    const bool started = StartDetached([port, installer, unpacked] {
        if (RunInstaller(installer, false, *unpacked)) {
            port->Post(UPDATE_INSTALLED, 100, std::string());
        } else {
            unpacked->Remove();
            port->Post(UPDATE_FAILED, 0, "install");
        }
    });
    if (!started) {
        unpacked->Remove();
        m_strLastText = "install";
        OnUpdateEvent(UPDATE_FAILED);
        return;
    }
    StartTimer(TIMER_INSTALL);
}
