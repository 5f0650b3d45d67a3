// The timed version check, the handling of every update report and the move of the program into the work folder.
#include <cstdint>

#include "ConfigFile.h"
#include "FileSystem.h"
#include "Folder.h"
#include "FileUtils.h"
#include "HttpClient.h"
#include "TempDir.h"
#include "UpdateController.h"
#include "CheckDocuments.h"
#include "Environment.h"
#include "VersionOrder.h"
#include "WorkFolder.h"

void CUpdateController::RunTimedCheck()
{
    const std::string autoset = Autoset();
    if (autoset == "3") {
        StopTimer();
        // Nothing to do and nothing shown: a hidden run has no reason to stay.
        if (RunIsHidden())
            EndRun();
        return;
    }
    std::string url;
    if (m_pConfig)
        url = m_pConfig->GetUrl();
    if (m_pTransport) {
        std::string request;
        if (BuildCheckRequestFrom(m_strLocalPath, request))
            m_pTransport->StartCheck(url.c_str(), request.c_str());
    }
    if (!m_bMini && DownloadsByItself(autoset))
        m_host.HideWindow();
    StopTimer();
}

void CUpdateController::OnUpdateEvent(unsigned kind)
{
    if (m_bEnded)
        return;
    switch (kind) {
    case UPDATE_PROGRESS:
        ShowProgress("download", m_nProgress);
        break;
    case UPDATE_ANSWER:
        HandleAnswer();
        break;
    case UPDATE_DOWNLOADED:
        ShowProgress("download", m_nProgress);
        OnDownloadFinished();
        break;
    case UPDATE_UNPACKED:
        ShowProgress("unpress", m_nProgress);
        StopTimer();
        StartInstall();
        break;
    case UPDATE_SIGNED:
        StartTransfer();
        break;
    case UPDATE_STATEMENT:
        DecideOnAnswer();
        break;
    case UPDATE_INSTALLED:
        ShowProgress("install", m_nProgress);
        StopTimer();
        // The differential installer has put the signed release in place: no older
        // release passes for newer from now on, whatever happens to the work folder.
        if (m_pSignedPackage)
            RaiseInstalledRecord(Answer("Version"));
        if (DownloadsByItself(Autoset()))
            EndRun();
        break;
    case UPDATE_FAILED:
        // A failed check of the package or a failed installation arrives while the
        // estimated progress still runs: stop it before the error page comes.
        StopTimer();
        ShowInfoOrEnd();
        break;
    default:
        break;
    }
}

std::string CUpdateController::Answer(const char* key) const
{
    const auto found = m_answer.find(key);
    return found == m_answer.end() ? std::string() : found->second;
}

void CUpdateController::RaiseInstalledRecord(const std::string& version)
{
    if (version.empty() || CompareVersions(version, m_record.installed) <= 0)
        return;
    m_record.installed = version;
    if (!SaveDurableRecord(m_record))
        DebugOutput("the durable record could not be written");
}

void CUpdateController::ShowInfoOrEnd()
{
    if (RunIsHidden())
        EndRun();
    else
        m_host.NavigateTo("home.html#/info");
}

bool CUpdateController::ApplyPackageType()
{
    return m_host.CallScript(ScriptCall("setdftype", m_bExePackage ? "exe" : "rar", m_bMini ? "mini" : ""));
}

void CUpdateController::HandleAnswer()
{
    // Read once here; everything later in the run works from the map.
    m_answer.clear();
    const AnswerKind kind = ParseAnswer(m_strLastText, m_answer);
    // The package kind comes from Size, a plain decimal number; anything else (a sign,
    // blanks, a fraction, nothing) makes the offer unusable.
    std::uint64_t size = 0;
    m_bOffer = kind == AnswerKind::Offer && ParsePlainDecimal(Answer("Size"), size);
    if (!m_bOffer && kind != AnswerKind::NoOffer) {
        // No readable answer: the check failed.
        m_strLastText = "post";
        ShowInfoOrEnd();
        return;
    }
    if (m_bOffer) {
        m_bExePackage = size >= 20;

        const bool stayHere = m_pConfig && m_pConfig->GetMot() == "1";
        if (!stayHere && !IsRunningFromTemp()) {
            RelocateToTemp();
            return;
        }

        std::string ckset;
        if (m_pLocal)
            m_pLocal->GetCkset(ckset);
        const std::string version = Answer("Version");
        const std::string kitty = Answer("kitty");

        // A skipped version stays skipped unless the service insists (kitty) or offers a
        // later one (plain text comparison).
        if (kitty.empty() && ckset == "0") {
            std::string newver;
            if (m_pLocal)
                m_pLocal->GetNewver(newver);
            if (!(version.empty() || version > newver)) {
                if (RunIsHidden())
                    EndRun();
                return;
            }
        }
    }
    // With the publisher's release statement configured, the answer is judged against it
    // first (UPDATE_STATEMENT); without one it stands as it is.
    if (StartStatementCheck())
        return;
    DecideOnAnswer();
}

void CUpdateController::OfferPackage()
{
    const std::string version = Answer("Version");
    // Without a page (background mode) the call is made again at the offer page's title.
    m_bTypePending = !ApplyPackageType();
    m_host.NavigateTo("home.html#/newver");
    if (m_pLocal) {
        m_pLocal->SetNewver(version);
        m_pLocal->SetCkset("1");
    }
    SaveLocal();
}

void CUpdateController::OnDownloadFinished()
{
    if (Autoset() != "1") {
        StartUnpack();
        return;
    }
    // Download only: the offer page comes back and the user decides when to install.
    m_bPackageReady = true;
    const std::string version = Answer("Version");
    m_host.NavigateTo("home.html#/newver");
    if (m_pLocal) {
        m_pLocal->SetNewver(version);
        m_pLocal->SetCkset("1");
    }
    SaveLocal();
    Show();
}

namespace {

// True when the folder at path is the folder outer or lies below it; false when
// either cannot be opened. Names are compared as the objects they are, not as text,
// so a linked or doubled-slash temporary folder is still recognised.
bool FolderIsWithin(const std::string& path, const FolderHandle& outer)
{
    FileIdentity identity;
    FolderHandle folder;
    return outer.Identity(identity) && folder.Open(path) && folder.IsWithin(identity);
}

} // namespace

bool CUpdateController::IsRunningFromTemp() const
{
    const std::string temp = GetTempFolder();
    FolderHandle tempFolder;
    if (temp.empty() || !tempFolder.Open(temp))
        return false;
    return FolderIsWithin(ToNarrow(m_strModuleDir), tempFolder);
}

bool CUpdateController::HoldsProgramFolder(const std::string& path) const
{
    FolderHandle folder;
    if (!folder.Open(path))
        return false;
    return FolderIsWithin(ToNarrow(m_strModuleDir), folder);
}

void CUpdateController::RelocateToTemp()
{
    if (!m_pConfig)
        return;
    // Neither of these may take the running program's own folder with it.
    for (const std::string& folder : {DownloadFolder(), std::string("./log")}) {
        if (!HoldsProgramFolder(folder))
            DeleteTree(ToWide(folder));
    }

    const std::string temp = GetTempFolder();
    FolderHandle tempFolder;
    if (!temp.empty() && tempFolder.Open(temp)) {
        // A temporary folder inside the program's own folder would receive copies of itself.
        FolderHandle module;
        FileIdentity moduleIdentity;
        const bool insideSelf = module.Open(ToNarrow(m_strModuleDir)) && module.Identity(moduleIdentity) &&
                                tempFolder.IsWithin(moduleIdentity);
        // The work folder is checked, locked, emptied and filled through one open
        // handle, like the launcher does it: never through a link, never in a folder
        // that others own or may write to, never while an updater runs from it.
        FolderHandle work;
        FolderLock lock;
        if (!insideSelf && OpenWorkFolder(tempFolder, work, lock) == WorkFolderState::Ready) {
            ClearWorkFolder(work);
            CopyTreeInto(ToNarrow(m_strModuleDir), work);
            std::string self = ExecutablePath();
            const size_t slash = self.find_last_of("/\\");
            if (slash != std::string::npos)
                self = self.substr(slash + 1);
            // The copy takes the lock over and holds it while it runs.
            work.StartProgram(self, {}, false, &lock);
        }
    }
    EndRun();
}
