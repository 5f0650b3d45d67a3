// Unpacking the downloaded package and starting its installer, each on a worker thread with estimated progress.
#include <cstdio>
#include <thread>
#include <vector>

#include "ConfigFile.h"
#include "Environment.h"
#include "FileSystem.h"
#include "FileUtils.h"
#include "HttpClient.h"
#include "PackageVerification.h"
#include "RunProgram.h"
#include "UpdateController.h"
#include "CheckDocuments.h"
#include "ZipArchive.h"

namespace {

// Everything the unpack worker needs, copied on the UI thread before it starts.
struct UnpackJob {
    std::shared_ptr<CEventPort> port;
    std::string archiveFolder;  // ends with "/"
    PackageClaim claim;         // the downloaded file and what the offer says of it
    HttpClient::Fetcher fetch;  // fetches the signature file
};

void UnpackThread(UnpackJob job)
{
    std::string why;
    const PackageVerdict verdict = VerifyPackage(job.claim, job.fetch, why);
    if (verdict != PackageVerdict::Verified) {
        // A damaged, foreign or unsigned package is never unpacked, and the next run
        // fetches it anew. Its signature was only ever held in memory.
        DebugOutput("package refused: " + why);
        RemoveFile(job.claim.packageFile);
        job.port->Post(UPDATE_FAILED, 0, verdict == PackageVerdict::Refused ? "verify" : "download");
        return;
    }

    std::string archive;
    std::vector<std::wstring> names;
    if (ListMatchingFiles(ToWide(job.archiveFolder + "*.zip"), names) == 0 && !names.empty())
        archive = job.archiveFolder + ToNarrow(names.front());

    ZipArchive* zip = nullptr;
    OpenArchive(ToWide(archive), &zip);
    ZipEntry entry{};
    entry.index = 0;
    if (zip)
        GetEntry(zip, -1, &entry);
    const int count = zip ? entry.index : 0;
    for (int i = 0; i < count; ++i) {
        // The archive layer gives no record for a name that would climb out of the
        // folder (absolute, or with a ".." part), so such an entry is skipped here.
        ZipEntry item{};
        if (GetEntry(zip, i, &item) != ZipOk)
            continue;
        const std::wstring target = ToWide(job.archiveFolder) + item.name;
        if (item.attributes & ZipAttrFolder)
            EnsureDirectory(ToNarrow(target));
        else
            ExtractEntry(zip, i, target);
    }
    if (zip)
        CloseArchive(zip);
    job.port->Post(UPDATE_UNPACKED, 100, std::string());
}

// Runs the installer; true when it was started and (when waited for) ended with exit code 0.
bool RunInstaller(const std::string& path, bool fullInstaller)
{
    if (!PathExists(ToWide(path)))
        return false;
    if (fullInstaller)
        return RunProgram(ToWide(path), L"", false, 0) == 0;
    return RunProgram(ToWide(path), L"-diffupdate", true, 0) == 0;
}

} // namespace

void CUpdateController::StartUnpack()
{
    m_nProgress = 0;
    UnpackJob job;
    job.port = m_pPort;
    job.archiveFolder = ToNarrow(m_strModuleDir) + "download/";
    job.claim.packageFile = DownloadFolder() + "/" + m_answer["FileName"];
    job.claim.signatureAddress = m_answer["FilePath"] + "/" + m_answer["FileName"] + ".minisig";
    job.claim.fileName = m_answer["FileName"];
    job.claim.version = m_answer["Version"];
    job.claim.md5 = m_answer["MD5"];
    if (m_pConfig)
        job.claim.publicKeys = m_pConfig->GetPublicKeys();
    if (m_pLocal)
        m_pLocal->GetSoftversion(job.claim.installedVersion);
    if (m_pTransport)
        job.fetch = m_pTransport->MakeFetcher();
    std::thread(UnpackThread, std::move(job)).detach();
    StartTimer(TIMER_UNPACK);
}

void CUpdateController::StartInstall()
{
    m_nProgress = 0;
    std::string setter;
    if (m_pLocal)
        m_pLocal->GetDifferSetter(setter);
    const std::string installer = ToNarrow(m_strModuleDir) + "download" + setter;

    if (m_bExePackage) {
        // The full installer replaces everything: start it and leave.
        if (RunInstaller(installer, true)) {
            EndRun();
        } else {
            m_strLastText = "install";
            OnUpdateEvent(UPDATE_FAILED);
        }
        return;
    }
    std::shared_ptr<CEventPort> port = m_pPort;
    std::thread([port, installer] {
        if (RunInstaller(installer, false))
            port->Post(UPDATE_INSTALLED, 100, std::string());
        else
            port->Post(UPDATE_FAILED, 0, "install");
    }).detach();
    StartTimer(TIMER_INSTALL);
}
