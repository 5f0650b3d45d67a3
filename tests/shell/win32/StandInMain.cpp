// OrvaneUpdater with the stand-in page view, for end-to-end runs under Wine, whose browser control shows no pages.
#include <windows.h>

#include <cstdlib>

#include "LibrarySearch.h"
#include "StandInPageView.h"
#include "UpdaterApp.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int)
{
    RestrictLibrarySearch(LibraryFolders::SystemAndProgramFolder);
    CUpdaterApp app;
    return app.Run([] { return std::make_unique<CStandInPageView>(); });
}
