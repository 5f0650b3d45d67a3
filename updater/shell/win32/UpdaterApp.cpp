// Application object of OrvaneUpdater on Windows: prepares COM, common controls and GDI+, runs the one main window until it ends.
#include "UpdaterApp.h"

#include <windows.h>

#include <commctrl.h>
#include <objidl.h>
#include <gdiplus.h>
#include <ole2.h>
#include <shellapi.h>

#include "FileSystem.h"
#include "FileUtils.h"
#include "ShellTrace.h"
#include "UpdaterDlg.h"

int CUpdaterApp::Run(const PageViewFactory& makeView)
{
    const bool ran = InitInstance(makeView);
    const int status = ExitInstance();
    return ran ? status : 1;
}

bool CUpdaterApp::InitInstance(const PageViewFactory& makeView)
{
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof controls;
    controls.dwICC = 0xFF;
    InitCommonControlsEx(&controls);
    // The browser control is an in-place object: it needs OLE on this (the UI) thread.
    m_bOle = SUCCEEDED(OleInitialize(nullptr));
    // Without GDI+ the strip and the buttons stay undrawn; the program runs all the same.
    Gdiplus::GdiplusStartupInput gdiplus;
    Gdiplus::GdiplusStartup(&m_gdiplusToken, &gdiplus, nullptr);

    // Any argument after the program name selects mini mode; its text is not examined.
    int argc = 0;
    if (LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc))
        LocalFree(argv);
    const bool mini = argc > 1;
    TraceOpen();
    // Relative paths of the updater (the background picture, "./download", "./log") name
    // places beside the program, wherever it was started from.
    const std::wstring moduleFolder = GetModuleFolder();
    SetCurrentFolder(ToNarrow(moduleFolder));
    CUpdaterDlg dialog(moduleFolder, mini, makeView());
    return dialog.DoModal();
}

int CUpdaterApp::ExitInstance()
{
    TraceClose();
    if (m_gdiplusToken)
        Gdiplus::GdiplusShutdown(m_gdiplusToken);
    m_gdiplusToken = 0;
    if (m_bOle)
        OleUninitialize();
    m_bOle = false;
    return 0;
}
