// Entry point of OrvaneUpdater on Windows: the window with the pages in the system's web browser control.
#include <windows.h>

#include "BrowserPageView.h"
#include "UpdaterApp.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int)
{
    CUpdaterApp app;
    return app.Run([] { return std::make_unique<CBrowserPageView>(); });
}
