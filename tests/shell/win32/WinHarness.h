// Harness of the Win32 window tests under Wine + Xvfb: program folders, the X tools (screenshots, pointer, keys), a driver thread beside the UI loop.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

class CUpdaterDlg;

struct Pixel {
    int r, g, b;
};

inline std::ostream& operator<<(std::ostream& os, Pixel p)
{
    return os << "(" << p.r << "," << p.g << "," << p.b << ")";
}

// Runs a command of the host system (xdotool, import) through its shell and waits for its
// end; false when it failed or did not end in time.
bool RunHost(const std::string& command, std::chrono::milliseconds timeout = std::chrono::seconds(20));

// The screen's pixels in the area (screen coordinates), row by row, read by `import`.
std::vector<Pixel> Screenshot(const RECT& area);

// Waits until done() holds, checking every 50 ms; false at the timeout.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// A loopback port nothing listens on: requests to it are refused at once.
class RefusedPort {
public:
    RefusedPort();
    ~RefusedPort();
    int Port() const { return m_port; }

private:
    unsigned long long m_socket;
    int m_port = 0;
};

// A program folder of its own under the test's temporary folder: config.xml pointing at a
// refused port, the shipped local.xml, and a strip picture whose left half is blue and
// right half yellow. The current folder is the program folder while it lives.
class ProgramFolder {
public:
    struct Options {
        std::string mot = "0";
        bool background = true;
    };
    ProgramFolder() : ProgramFolder(Options{}) {}
    explicit ProgramFolder(const Options& options);
    ~ProgramFolder();
    // With a trailing separator, as the window gets it.
    const std::wstring& Path() const { return m_path; }
    std::string Utf8() const;

private:
    RefusedPort m_refused;
    std::wstring m_path;
    std::wstring m_previous;
};

// Runs the dialog's UI loop on this thread and drive() on a thread of its own, started once
// the window exists. The drive ends the dialog (or lets a user action end it); one that has
// not ended 10 s after the drive returned is ended for it. DoModal's result is returned after
// both are done.
bool RunDialog(CUpdaterDlg& dialog, const std::function<void()>& drive);

// True once the UI loop of the dialog RunDialog runs has returned.
bool DialogEnded();

// Runs fn on the dialog's UI thread and waits for it.
void OnUi(CUpdaterDlg& dialog, const std::function<void()>& fn);

// The dialog window's place on the screen.
RECT WindowPlace(HWND window);

// A visible message box (a dialog other than except) titled title, of any process; null
// when there is none.
HWND FindMessageBox(const wchar_t* title, HWND except = nullptr);
// The texts of the static controls in a dialog (a message box's message), one a line.
std::wstring DialogTexts(HWND dialog);

// The screen's DPI as this process sees it (96 at 100 %).
int ScreenDpi();
// pixels at 96 DPI at the screen's DPI.
int ScaledPixels(int pixels);
