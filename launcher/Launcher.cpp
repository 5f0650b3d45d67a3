// The launcher: unpacks the embedded updater into the work folder under the temporary directory and starts it.
#include <clocale>
#include <string>

#include "FileIO.h"
#include "Folder.h"
#include "LibrarySearch.h"
#include "Process.h"
#include "Resources.h"
#include "TempDir.h"
#include "WideText.h"
#include "WorkFolder.h"
#include "ZipArchive.h"
#ifdef ORVANE_TEST_HOOKS
#include "TestPause.h"
#endif

namespace {

constexpr int kPayloadId = 102;
const char kArchiveName[] = "OrvaneUpdate.zip";
const char kUpdaterProgram[] = "OrvaneUpdater";
const char kUpdaterParameters[] = "-mini";

// Opens, checks, locks and empties the work folder. The folder is checked on the open
// handle and every later step works through that handle, so swapping the folder's
// name for a link or for someone else's folder after the check redirects nothing.
// A work folder that is not ours alone (a file, a symbolic link, a folder of another
// user or one that others may write to) is left as it is, and so is one whose lock an
// updater still holds: the run goes no further.
bool PrepareWorkFolder(FolderHandle& work, FolderLock& lock)
{
    FolderHandle temp;
    if (!temp.Open(GetTempFolder()))
        return false;
    if (OpenWorkFolder(temp, work, lock) != WorkFolderState::Ready)
        return false;
#ifdef ORVANE_TEST_HOOKS
    PauseForTest("work-folder-checked");
#endif
    ClearWorkFolder(work);
    return true;
}

// Writes resource "ZIP" id to the file name in work; nothing when the program carries no such resource.
void WritePayload(int id, const FolderHandle& work, const std::string& name)
{
    auto data = FindResourceData("ZIP", id);
    if (data.empty())
        return;
    OutputFile out;
    if (!out.CreateAt(work, name, 0600))
        return;
    out.Write(data.data(), data.size());
    out.Close();
}

// Unpacks every entry of the archive name in work below work.
void ExtractAll(const FolderHandle& work, const std::string& name)
{
    ZipArchive* archive = nullptr;
    if (OpenArchiveAt(work, LocaleToWide(name), &archive) != ZipOk)
        return;
    ZipEntry entry{};
    GetEntry(archive, -1, &entry);
    int count = entry.index;
    for (int i = 0; i < count; ++i) {
        // An entry without a usable record (damaged, unsafe or over-long name) is skipped.
        if (GetEntry(archive, i, &entry) != ZipOk)
            continue;
        ExtractEntryAt(archive, i, work, entry.name);
    }
    CloseArchive(archive);
}

}  // namespace

int main()
{
    // Before anything can load a library: the launcher usually runs from the user's
    // downloads, where anybody's web page may have left a file named like a system library.
    RestrictLibrarySearch(LibraryFolders::SystemOnly);
#ifdef ORVANE_TEST_HOOKS
    LoadLibraryForTest();
#endif
    std::setlocale(LC_ALL, "");
    FolderHandle work;
    FolderLock lock;
    if (!PrepareWorkFolder(work, lock))
        return 0;
    WritePayload(kPayloadId, work, kArchiveName);
    ExtractAll(work, kArchiveName);
    // The updater takes the lock over and holds it for as long as it runs.
    work.StartProgram(ProgramFileName(kUpdaterProgram), {kUpdaterParameters}, false, &lock);
    return 0;
}
