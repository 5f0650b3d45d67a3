// Download of the offered package into the download folder, discarding a stale earlier download.
#include "ConfigFile.h"
#include "FileUtils.h"
#include "HttpClient.h"
#include "UpdateController.h"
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

void CUpdateController::StartPackageDownload()
{
    if (m_bPackageReady) {
        // Downloaded earlier in this run and the user now asks to install: go on
        // with the file that is already here.
        ShowProgress("download", 100);
        StartUnpack();
        return;
    }
    const std::string fileName = m_answer["FileName"];
    const std::string address = m_answer["FilePath"] + "/" + fileName;
    // The name becomes a file in the download folder: one plain name, or nothing is
    // touched and the download counts as failed.
    if (!IsPlainFileName(fileName)) {
        m_strLastText = "download";
        OnUpdateEvent(UPDATE_FAILED);
        return;
    }

    std::string storedMd5;
    if (m_pLocal)
        m_pLocal->GetMd5(storedMd5);
    const std::string folder = DownloadFolder();
    if (!storedMd5.empty() && storedMd5 != m_answer["MD5"])
        DeleteTree(ToWide(folder));
    EnsureDirectory(folder);

    const std::string target = folder + "/" + fileName;
    if (m_pTransport)
        m_pTransport->StartDownload(address.c_str(), target.c_str());
}
