// zip_extract ARCHIVE FOLDER: unpacks an archive with the ZIP layer the way the programs do (used by bench/extract.sh).
#include <clocale>
#include <cstdio>
#include <string>

#include "FileAttributes.h"
#include "WideText.h"
#include "ZipArchive.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: zip_extract ARCHIVE FOLDER\n");
        return 2;
    }
    // Sets the user's locale so that LocaleToWide and WideToLocale convert names by it rather than
    // by the default "C" locale.
    std::setlocale(LC_ALL, "");
    std::wstring prefix = LocaleToWide(argv[2]) + L"/";
    ZipArchive* archive = nullptr;
    if (OpenArchive(LocaleToWide(argv[1]), &archive) != ZipOk)
        return 1;
    ZipEntry entry{};
    // Index -1 asks only for the entry count, which comes back in entry.index; the status is not
    // checked, and on failure count keeps the zeroed record's 0.
    GetEntry(archive, -1, &entry);
    int count = entry.index, failed = 0;
    for (int i = 0; i < count; ++i) {
        if (GetEntry(archive, i, &entry) != ZipOk) {
            ++failed;
            continue;
        }
        std::wstring target = prefix + entry.name;
        // Folder entries are made with mode 0755, and a failure there is not counted.
        if (entry.attributes & ZipAttrFolder)
            CreateFolder(WideToLocale(target), 0755);
        else if (ExtractEntry(archive, i, target) != ZipOk)
            ++failed;
    }
    CloseArchive(archive);
    if (failed)
        std::fprintf(stderr, "%d of %d entries failed\n", failed, count);
    // Exits 1 when any entry failed and 2 on wrong usage, so scripts can tell the two apart.
    return failed ? 1 : 0;
}
