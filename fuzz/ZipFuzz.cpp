// Fuzz entry for the ZIP reader: open arbitrary bytes as an archive, read every record, extract every entry.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "FileAttributes.h"
#include "FileIO.h"
#include "FileSystem.h"
#include "TempDir.h"
#include "WideText.h"
#include "ZipArchive.h"

namespace {

std::string g_dir;    // scratch folder of this process
std::string g_work;   // current directory while an archive is opened: folder entries land here
std::string g_home;   // the process's own current directory
unsigned g_runs = 0;

void FreshWorkFolder()
{
    RemoveFolderTree(g_work);
    CreateFolder(g_work, 0700);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // A fresh private folder with a name nobody else has taken.
    std::random_device random;
    for (int attempt = 0; g_dir.empty(); ++attempt) {
        if (attempt == 100)
            std::abort();
        std::string candidate = GetTempFolder() + "orvfuzz." + std::to_string(random());
        if (CreateFolder(candidate, 0700))
            g_dir = candidate;
    }
    g_work = g_dir + "/work";
    g_home = CurrentFolder();
    if (g_home.empty())
        std::abort();
    FreshWorkFolder();
    std::atexit([] {
        RemoveFolderTree(g_dir);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (++g_runs % 512 == 0)
        FreshWorkFolder();
    const std::string archivePath = g_dir + "/in.zip";
    const std::string target = g_dir + "/out";
    {
        OutputFile f;
        if (!f.Create(archivePath, 0600) || !f.Write(data, size) || !f.Close())
            std::abort();
    }
    ZipArchive* archive = nullptr;
    if (!SetCurrentFolder(g_work))
        std::abort();
    ZipStatus opened = OpenArchive(LocaleToWide(archivePath), &archive);
    if (!SetCurrentFolder(g_home))
        std::abort();
    if (opened != ZipOk)
        return 0;
    ZipEntry entry{};
    GetEntry(archive, -1, &entry);
    const int count = entry.index;
    for (int i = 0; i < count; ++i) {
        if (GetEntry(archive, i, &entry) == ZipOk && entry.name[ZipMaxPath - 1] != 0)
            std::abort();  // the name must always be terminated
        ExtractEntry(archive, i, LocaleToWide(target));
        RemoveFolderTree(target);
    }
    // Out of order as well: back to the start and a repeat of the last one.
    if (count > 0) {
        GetEntry(archive, 0, &entry);
        ExtractEntry(archive, count - 1, LocaleToWide(target));
        RemoveFolderTree(target);
    }
    CloseArchive(archive);
    return 0;
}
