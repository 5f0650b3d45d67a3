// Application object of OrvaneUpdater: prepares the toolkit and runs the one main window until it ends.
#include "UpdaterApp.h"

#include <gtk/gtk.h>

#include "FileSystem.h"
#include "FileUtils.h"
#include "ShellTrace.h"
#include "UpdaterDlg.h"

int CUpdaterApp::Run(int argc, char** argv)
{
    if (!InitInstance(argc, argv))
        return 1;
    return ExitInstance();
}

bool CUpdaterApp::InitInstance(int argc, char** argv)
{
    // Any argument after the program name selects mini mode; its text is not examined.
    // Counted before the toolkit takes its own options out of the list.
    const bool mini = argc > 1;
    TraceOpen();
    if (!gtk_init_check(&argc, &argv))
        return false;
    // Relative paths of the updater (the background picture, "./download", "./log") name
    // places beside the program. The launcher and the relocation start it there; a start
    // from anywhere else must not make them name (and delete) folders of that other place.
    const std::wstring moduleFolder = GetModuleFolder();
    SetCurrentFolder(ToNarrow(moduleFolder));
    {
        CUpdaterDlg dialog(moduleFolder, mini);
        if (!dialog.DoModal())
            return false;
    }
    return true;
}

int CUpdaterApp::ExitInstance()
{
    TraceClose();
    return 0;
}
