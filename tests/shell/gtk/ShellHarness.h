// Runs the staged OrvaneUpdater in a temp program folder under the test display and reads its event trace.
#pragma once

#include <cairo.h>
#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

// A TCP port on 127.0.0.1 that refuses connections: bound, never listening.
class RefusedPort {
public:
    RefusedPort();
    ~RefusedPort();
    int Port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

struct TraceLine {
    long ms = 0;
    std::string event;
    std::string argument;
};

struct UpdaterOptions {
    std::vector<std::string> args{"-mini"};
    std::string mot = "0";            // MOT attribute of config.xml's setting element
    std::string autoset;              // autoset in local.xml; empty: none
    std::string serviceUrl;           // empty: a refusing port on loopback
    bool fixturePages = true;         // the small test page; false: the staged page set
    bool background = true;           // write installer/img/start_background.png (left blue, right yellow)
    std::map<std::string, std::string> env;  // extra environment; an empty value unsets
    std::string log = "0";            // LOG attribute of config.xml's http element
    std::string cwd;                  // current folder at start, below the program folder; empty: the program folder
};

class UpdaterProcess {
public:
    explicit UpdaterProcess(UpdaterOptions options = {});
    ~UpdaterProcess();

    const std::string& Folder() const { return m_folder; }
    std::vector<TraceLine> Trace() const;
    // Waits for a trace line with this event (and argument, when given) after index `from`.
    std::optional<TraceLine> WaitFor(const std::string& event, const std::string& argument = {},
                                     std::chrono::milliseconds timeout = std::chrono::seconds(20),
                                     size_t from = 0) const;
    bool HasLine(const std::string& event, const std::string& argument = {}) const;
    // Waits for the process to end; its exit status, or -1 on timeout.
    int WaitExit(std::chrono::milliseconds timeout = std::chrono::seconds(15));
    bool Running();
    std::string ReadLocal() const;

    // X window of the dialog and its place on the screen.
    std::string WindowId() const;
    // True when the dialog's window is mapped on the screen.
    bool WindowVisible() const;
    // How many windows of the process are mapped (the dialog, and any menu it has open).
    int VisibleWindows() const;
    bool Geometry(int& x, int& y, int& width, int& height) const;
    // Waits until the window is mapped and placed on the screen (the trace's "show" comes
    // before the X server has done so, much earlier in a sanitizer build); its geometry.
    bool WaitPlaced(int& x, int& y, int& width, int& height) const;
    // Pointer actions at window coordinates.
    void MoveTo(int x, int y) const;
    void Click(int x, int y, int repeat = 1, int button = 1) const;

private:
    UpdaterOptions m_options;
    RefusedPort m_refused;
    std::string m_folder;
    std::string m_trace;
    pid_t m_pid = -1;         // -1 once the process has been waited for
    pid_t m_startedPid = -1;
};

// Runs a shell command; true when it exits 0. Output goes to `output` when given.
bool RunCommand(const std::string& command, std::string* output = nullptr);
// A screenshot of the whole screen as an ARGB32 surface (null on failure).
cairo_surface_t* Screenshot();
struct Pixel {
    int r, g, b;
};
Pixel PixelAt(cairo_surface_t* surface, int x, int y);
std::string FileText(const std::string& path);
