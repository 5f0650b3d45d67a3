// The launcher: unpacks the embedded updater into the work folder under the temporary directory and starts it.
#include <clocale>
#include <string>

#include "FileAttributes.h"
#include "FileIO.h"
#include "Process.h"
#include "Resources.h"
#include "RunProgram.h"
#include "TempDir.h"
#include "WideText.h"
#include "WorkFolder.h"
#include "ZipArchive.h"

namespace {

constexpr int kPayloadId = 102;
const wchar_t kWorkFolderName[] = L"OrvaneUpdate";
const wchar_t kArchiveName[] = L"OrvaneUpdate.zip";
const char kUpdaterName[] = "OrvaneUpdater";
const wchar_t kUpdaterParameters[] = L"-mini";

// True when something (folder or file) is at path, or a folder could be made there.
bool EnsureFolder(const std::wstring& path)
{
    std::string p = WideToLocale(path);
    return GetPathKind(p) != PathKind::Missing || CreateFolder(p, 0755);
}

// Clears and re-creates the work folder; gives the work prefix ("<temp>/OrvaneUpdate/").
// A work folder that is not ours alone (a file, a symbolic link, a folder of another
// user or one that others may write to) is left as it is and the run goes no further.
bool PrepareWorkFolder(std::wstring& prefix)
{
    std::wstring temp = LocaleToWide(GetTempFolder());
    if (temp.empty())
        return false;
    std::wstring work = temp + kWorkFolderName;
    switch (CheckWorkFolder(work)) {
    case WorkFolderState::Unsafe:
        return false;
    case WorkFolderState::Safe:
        RemoveWorkFolder(work);
        break;
    case WorkFolderState::Missing:
        break;
    }
    CreateWorkFolder(work);
    // Whatever happened above, only a folder that is ours alone gets written to.
    if (!IsSafeWorkFolder(work))
        return false;
    prefix = work + L"/";
    return true;
}

// Writes resource "ZIP" id to file; nothing when the program carries no such resource.
void WritePayload(int id, const std::wstring& file)
{
    auto data = FindResourceData("ZIP", id);
    if (data.empty())
        return;
    OutputFile out;
    if (!out.Create(WideToLocale(file), 0600))
        return;
    out.Write(data.data(), data.size());
    out.Close();
}

// Unpacks every entry of archive below prefix. Folders are made one level at a time,
// so a folder's parent has to come before it in the archive, as it does in the payload.
void ExtractAll(const std::wstring& archivePath, const std::wstring& prefix)
{
    ZipArchive* archive = nullptr;
    OpenArchive(archivePath, &archive);
    ZipEntry entry{};
    GetEntry(archive, -1, &entry);
    int count = entry.index;
    for (int i = 0; i < count; ++i) {
        // An entry without a usable record (damaged, unsafe or over-long name) is skipped.
        if (GetEntry(archive, i, &entry) != ZipOk)
            continue;
        std::wstring target = prefix + entry.name;
        if (target.size() >= static_cast<size_t>(ZipMaxPath))
            continue;
        if (entry.attributes & ZipAttrFolder)
            EnsureFolder(target);
        else
            ExtractEntry(archive, i, target);
    }
    CloseArchive(archive);
}

}  // namespace

int main()
{
    std::setlocale(LC_ALL, "");
    std::wstring prefix;
    if (!PrepareWorkFolder(prefix))
        return 0;
    std::wstring archive = prefix + kArchiveName;
    WritePayload(kPayloadId, archive);
    ExtractAll(archive, prefix);
    RunProgram(prefix + L"/" + LocaleToWide(ProgramFileName(kUpdaterName)), kUpdaterParameters, false, 0);
    return 0;
}
