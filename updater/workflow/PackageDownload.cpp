// Download of the offered package: its signed facts checked first, into a download folder that only the user can change, discarding a stale earlier download.
#include "ConfigFile.h"
#include "Environment.h"
#include "FileAttributes.h"
#include "FileUtils.h"
#include "Folder.h"
#include "HttpClient.h"
#include "PackageVerification.h"
#include "UpdateController.h"
#include "VersionOrder.h"
#include "CheckDocuments.h"

std::string CUpdateController::DownloadFolder() const
{
    std::string folder;
    if (m_pConfig)
        folder = m_pConfig->GetDownloadPath();
    if (folder.empty())
        folder = "./download";
    const bool absolute = folder[0] == '/' || folder[0] == '\\' || (folder.size() > 1 && folder[1] == ':');
    if (!absolute) {
        while (folder.rfind("./", 0) == 0 || folder.rfind(".\\", 0) == 0)
            folder.erase(0, 2);
        folder = ToNarrow(m_strModuleDir) + folder;
    }
    while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\'))
        folder.pop_back();
    return folder;
}

bool CUpdateController::HttpsOnly() const
{
    return m_pConfig && HttpClient::IsSecureAddress(m_pConfig->GetUrl());
}

std::string CUpdateController::InstalledFloor() const
{
    std::string installed;
    if (m_pLocal)
        m_pLocal->GetSoftversion(installed);
    if (!m_record.installed.empty() && CompareVersions(m_record.installed, installed) > 0)
        installed = m_record.installed;
    return installed;
}

bool CUpdateController::DownloadFolderIsSafe(const std::string& folder) const
{
    // Missing: made for the user alone.
    if (GetPathKind(folder) == PathKind::Missing)
        CreateFolder(folder, 0700);
    FolderHandle download;
    if (!download.Open(folder))
        return false;
    if (download.IsPrivate())
        return true;
    // Inside the program's own folder when that one is private (the work folder): nobody
    // else can reach it, whatever its own permission bits say.
    FolderHandle module;
    FileIdentity moduleIdentity;
    return module.Open(ToNarrow(m_strModuleDir)) && module.IsPrivate() && module.Identity(moduleIdentity) &&
           download.IsWithin(moduleIdentity);
}

namespace {

// Everything the signature check needs, copied on the UI thread before it starts.
struct SignatureJob {
    std::shared_ptr<CEventPort> port;
    PackageClaim claim;
    HttpClient::Fetcher fetch;
    std::shared_ptr<SignedPackage> result;  // filled before UPDATE_SIGNED is posted
};

void SignatureThread(SignatureJob job)
{
    std::string why;
    SignedPackage package;
    if (CheckSignedOffer(job.claim, job.fetch, package, why) != PackageVerdict::Verified) {
        // Nothing has been downloaded: a refused offer costs no package transfer.
        DebugOutput("offer refused before the download: " + why);
        job.port->Post(UPDATE_FAILED, 0, "verify");
        return;
    }
    *job.result = std::move(package);
    job.port->Post(UPDATE_SIGNED, 0, std::string());
}

} // namespace

PackageClaim CUpdateController::ClaimOfOffer() const
{
    PackageClaim claim;
    const std::string fileName = Answer("FileName");
    claim.signatureAddress = Answer("FilePath") + "/" + fileName + ".minisig";
    claim.fileName = fileName;
    claim.version = Answer("Version");
    claim.kind = m_bExePackage ? "exe" : "rar";
    claim.md5 = Answer("MD5");
    claim.installedVersion = InstalledFloor();
    if (m_pConfig)
        claim.publicKeys = m_pConfig->GetPublicKeys();
    if (m_pLocal)
        m_pLocal->GetBranch(claim.branch);
    return claim;
}

void CUpdateController::StartPackageDownload()
{
    if (m_bPackageReady) {
        // Downloaded earlier in this run and the user now asks to install: go on
        // with the file that is already here (once, however often the page asks).
        if (!m_bUnpackStarted) {
            ShowProgress("download", 100);
            StartUnpack();
        }
        return;
    }
    // One download per run: a page that reports its route again (a reload, a second
    // title) starts nothing more.
    if (m_bDownloadStarted) {
        DebugOutput("download: already started in this run");
        return;
    }
    m_bDownloadStarted = true;
    const std::string fileName = Answer("FileName");
    const std::string address = Answer("FilePath") + "/" + fileName;
    // The name becomes a file in the download folder: one plain name, or nothing is
    // touched and the download counts as failed.
    auto fail = [this](const std::string& why) {
        DebugOutput("download refused: " + why);
        m_strLastText = "download";
        OnUpdateEvent(UPDATE_FAILED);
    };
    if (!IsPlainFileName(fileName))
        return fail("the file name " + fileName + " is not one plain name");
    // Once the check went to an https address, nothing of the run goes over plain http.
    if (HttpsOnly() && !HttpClient::IsSecureAddress(address))
        return fail("the package address " + address + " is not https like the service's");
    const std::string folder = DownloadFolder();
    if (!DownloadFolderIsSafe(folder))
        return fail("the download folder " + folder + " is not private to the user");

    std::string storedMd5;
    if (m_pLocal)
        m_pLocal->GetMd5(storedMd5);
    if (!storedMd5.empty() && storedMd5 != Answer("MD5")) {
        DeleteTree(ToWide(folder));
        CreateFolder(folder, 0700);
    }

    PackageClaim claim = ClaimOfOffer();
    if (claim.publicKeys.empty()) {
        m_pSignedPackage.reset();
        StartTransfer();
        return;
    }
    // Signed mode: the publisher's word on the package is checked before any of it is
    // fetched; the transfer starts once it has passed (UPDATE_SIGNED).
    SignatureJob job;
    job.port = m_pPort;
    job.claim = std::move(claim);
    if (m_pTransport)
        job.fetch = m_pTransport->MakeFetcher();
    job.result = m_pSignedPackage = std::make_shared<SignedPackage>();
    if (!StartDetached([job = std::move(job)] { SignatureThread(job); }))
        fail("no thread for the signature check");
}

void CUpdateController::StartTransfer()
{
    const std::string fileName = Answer("FileName");
    const std::string address = Answer("FilePath") + "/" + fileName;
    const std::string target = DownloadFolder() + "/" + fileName;
    std::optional<std::uint64_t> size;
    if (m_pSignedPackage)
        size = m_pSignedPackage->fields.size;
    if (m_pTransport)
        m_pTransport->StartDownload(address.c_str(), target.c_str(), size);
}
