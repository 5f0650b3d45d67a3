// Library search on POSIX: the dynamic linker never looks in the program's folder or the current one unless told to.
#include "LibrarySearch.h"

void RestrictLibrarySearch(LibraryFolders)
{
    // Libraries come from the system's folders, RUNPATH ($ORIGIN for the updater's own
    // libcurl) and LD_LIBRARY_PATH; nothing to narrow here.
}
