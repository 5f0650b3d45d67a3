// Entry point of OrvaneUpdater on Windows: the window with the pages in the system's web browser control.
#include <windows.h>

#include "BrowserPageView.h"
#include "LibrarySearch.h"
#include "UpdaterApp.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int)
{
    // Libraries loaded later come from the system and from the program's own folder (the
    // work folder, which only this user can write to), never from the current folder.
    RestrictLibrarySearch(LibraryFolders::SystemAndProgramFolder);
    CUpdaterApp app;
    return app.Run([] { return std::make_unique<CBrowserPageView>(); });
}
