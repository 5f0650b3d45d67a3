// Runs the staged OrvaneUpdater in a temp program folder under the test display and reads its event trace.
#include "ShellHarness.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Left half blue, right half yellow: shows where and how the strip picture is stretched.
void WriteBackground(const std::string& path)
{
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 60, 40);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 0, 0, 1);
    cairo_rectangle(cr, 0, 0, 30, 40);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 1, 1, 0);
    cairo_rectangle(cr, 30, 0, 30, 40);
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_surface_write_to_png(s, path.c_str());
    cairo_surface_destroy(s);
}

} // namespace

RefusedPort::RefusedPort()
{
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
}

RefusedPort::~RefusedPort()
{
    if (m_fd >= 0)
        close(m_fd);
}

bool RunCommand(const std::string& command, std::string* output)
{
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return false;
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        text.append(buffer, n);
    const int status = pclose(pipe);
    if (output)
        *output = text;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string FileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

UpdaterProcess::UpdaterProcess(UpdaterOptions options) : m_options(std::move(options))
{
    fs::create_directories(ORVANE_TEST_TMP);
    std::string pattern = std::string(ORVANE_TEST_TMP) + "/run-XXXXXX";
    m_folder = mkdtemp(pattern.data());
    m_folder += "/";
    const fs::path folder(m_folder);
    const fs::path stage(ORVANE_STAGE_DIR);
    fs::copy_file(stage / "OrvaneUpdater", folder / "OrvaneUpdater");
    if (fs::exists(stage / "libcurl.so.4"))
        fs::copy_file(stage / "libcurl.so.4", folder / "libcurl.so.4");
    if (m_options.fixturePages) {
        fs::create_directories(folder / "installer" / "img");
        fs::copy_file(fs::path(ORVANE_FIXTURE_PAGES) / "home.html", folder / "installer" / "home.html");
    } else {
        fs::copy(stage / "installer", folder / "installer", fs::copy_options::recursive);
    }
    if (m_options.background)
        WriteBackground((folder / "installer" / "img" / "start_background.png").string());
    fs::create_directories(folder / "config");
    fs::create_directories(folder / "home");
    fs::create_directories(folder / "tmp");

    const std::string url = m_options.serviceUrl.empty()
                                ? "http://127.0.0.1:" + std::to_string(m_refused.Port()) + "/check"
                                : m_options.serviceUrl;
    WriteFile((folder / "config" / "config.xml").string(),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rootconfig>\n<server>\n"
              "<http RETRY_CONNECT_TIMES=\"1\" CONNECT_TIMEOUT=\"2\" RETRY_SLEEP=\"0\" LOG=\"" + m_options.log + "\">\n"
              "<defurl>" + url + "</defurl>\n<url>" + url + "</url>\n<downloadPath>./download</downloadPath>\n"
              "</http>\n<url_detail>http://127.0.0.1:" + std::to_string(m_refused.Port()) + "/detail</url_detail>\n"
              "</server>\n<local>\n<device>K27Q</device>\n<branch>Orvane Zuvo</branch>\n"
              "<setting ENABLE_SOFTWARE=\"1\" ENABLE_DEVICE=\"0\" RATE=\"24\" MOT=\"" + m_options.mot + "\"/>\n"
              "</local>\n</rootconfig>\n");
    std::string local = FileText(ORVANE_SHIPPED_LOCAL);
    if (!m_options.autoset.empty()) {
        const auto end = local.find("</rootconfig>");
        local.insert(end, "    <autoset>" + m_options.autoset + "</autoset>\n");
    }
    WriteFile((folder / "config" / "local.xml").string(), local);
    m_trace = m_folder + "trace.log";

    std::vector<std::string> env = {"ORVANE_TRACE=" + m_trace, "HOME=" + m_folder + "home",
                                    "TMPDIR=" + m_folder + "tmp", "XDG_CONFIG_HOME=" + m_folder + "home",
                                    "XDG_CACHE_HOME=" + m_folder + "home", "XDG_STATE_HOME=" + m_folder + "home",
                                    "NO_AT_BRIDGE=1"};
    for (const char* keep : {"DISPLAY", "XAUTHORITY", "PATH", "LD_LIBRARY_PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (!m_options.env.count(keep))
            if (const char* value = std::getenv(keep))
                env.push_back(std::string(keep) + "=" + value);
    }
    for (const auto& [name, value] : m_options.env) {
        if (!value.empty())
            env.push_back(name + "=" + value);
    }
    std::vector<std::string> argv = {m_folder + "OrvaneUpdater"};
    argv.insert(argv.end(), m_options.args.begin(), m_options.args.end());

    m_pid = fork();
    m_startedPid = m_pid;
    if (m_pid == 0) {
        std::vector<char*> cargv, cenv;
        for (auto& a : argv)
            cargv.push_back(a.data());
        cargv.push_back(nullptr);
        for (auto& e : env)
            cenv.push_back(e.data());
        cenv.push_back(nullptr);
        // The program's own folder is its current directory, as when the launcher starts it.
        if (chdir((m_folder + m_options.cwd).c_str()) != 0)
            _exit(126);
        execve(cargv[0], cargv.data(), cenv.data());
        _exit(127);
    }
}

UpdaterProcess::~UpdaterProcess()
{
    if (m_pid > 0 && Running()) {
        kill(m_pid, SIGTERM);
        if (WaitExit(std::chrono::seconds(5)) == -1) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    std::error_code ignored;
    if (!std::getenv("ORVANE_KEEP_TEST_FOLDERS"))
        fs::remove_all(m_folder, ignored);
}

std::vector<TraceLine> UpdaterProcess::Trace() const
{
    std::vector<TraceLine> lines;
    std::istringstream in(FileText(m_trace));
    std::string text;
    while (std::getline(in, text)) {
        TraceLine line;
        const auto first = text.find(' ');
        if (first == std::string::npos)
            continue;
        line.ms = std::atol(text.substr(0, first).c_str());
        const auto second = text.find(' ', first + 1);
        line.event = text.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
        if (second != std::string::npos)
            line.argument = text.substr(second + 1);
        lines.push_back(line);
    }
    return lines;
}

std::optional<TraceLine> UpdaterProcess::WaitFor(const std::string& event, const std::string& argument,
                                                 std::chrono::milliseconds timeout, size_t from) const
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        const auto lines = Trace();
        for (size_t i = from; i < lines.size(); ++i) {
            if (lines[i].event == event && (argument.empty() || lines[i].argument == argument))
                return lines[i];
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

bool UpdaterProcess::HasLine(const std::string& event, const std::string& argument) const
{
    for (const auto& line : Trace()) {
        if (line.event == event && (argument.empty() || line.argument == argument))
            return true;
    }
    return false;
}

int UpdaterProcess::WaitExit(std::chrono::milliseconds timeout)
{
    if (m_pid <= 0)
        return -1;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        int status = 0;
        const pid_t done = waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            m_pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return -1;
}

bool UpdaterProcess::Running()
{
    if (m_pid <= 0)
        return false;
    return waitpid(m_pid, nullptr, WNOHANG) == 0;
}

std::string UpdaterProcess::ReadLocal() const
{
    return FileText(m_folder + "config/local.xml");
}

std::string UpdaterProcess::WindowId() const
{
    std::string out;
    // This run's window only: windows of other programs may carry the same title.
    RunCommand("xdotool search --all --pid " + std::to_string(m_startedPid) + " --name '^Orvane Upgrade$' 2>/dev/null", &out);
    std::istringstream in(out);
    std::string id;
    in >> id;
    return id;
}

bool UpdaterProcess::WindowVisible() const
{
    std::string out;
    RunCommand("xdotool search --all --onlyvisible --pid " + std::to_string(m_startedPid) +
                   " --name '^Orvane Upgrade$' 2>/dev/null",
               &out);
    return out.find_first_of("0123456789") != std::string::npos;
}

int UpdaterProcess::VisibleWindows() const
{
    std::string out;
    RunCommand("xdotool search --onlyvisible --pid " + std::to_string(m_startedPid) + " 2>/dev/null", &out);
    std::istringstream in(out);
    int count = 0;
    for (std::string id; in >> id;)
        ++count;
    return count;
}

bool UpdaterProcess::Geometry(int& x, int& y, int& width, int& height) const
{
    const std::string id = WindowId();
    if (id.empty())
        return false;
    std::string out;
    if (!RunCommand("xdotool getwindowgeometry --shell " + id, &out))
        return false;
    std::map<std::string, int> values;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq != std::string::npos)
            values[line.substr(0, eq)] = std::atoi(line.substr(eq + 1).c_str());
    }
    x = values["X"];
    y = values["Y"];
    width = values["WIDTH"];
    height = values["HEIGHT"];
    return true;
}

bool UpdaterProcess::WaitPlaced(int& x, int& y, int& width, int& height) const
{
    using namespace std::chrono_literals;
    for (int i = 0; i < 200; ++i) {
        if (WindowVisible() && Geometry(x, y, width, height) && x > 0 && y > 0)
            return true;
        std::this_thread::sleep_for(50ms);
    }
    return Geometry(x, y, width, height);
}

void UpdaterProcess::MoveTo(int x, int y) const
{
    int wx = 0, wy = 0, w = 0, h = 0;
    Geometry(wx, wy, w, h);
    RunCommand("xdotool mousemove " + std::to_string(wx + x) + " " + std::to_string(wy + y));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
}

void UpdaterProcess::Click(int x, int y, int repeat, int button) const
{
    MoveTo(x, y);
    RunCommand("xdotool click --repeat " + std::to_string(repeat) + " --delay 80 " + std::to_string(button));
}

cairo_surface_t* Screenshot()
{
    const std::string path = std::string(ORVANE_TEST_TMP) + "/screen-" + std::to_string(getpid()) + ".png";
    if (!RunCommand("/usr/bin/import -window root png24:" + path + " 2>/dev/null"))
        return nullptr;
    cairo_surface_t* image = cairo_image_surface_create_from_png(path.c_str());
    unlink(path.c_str());
    if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(image);
        return nullptr;
    }
    return image;
}

Pixel PixelAt(cairo_surface_t* surface, int x, int y)
{
    cairo_surface_flush(surface);
    const auto* row = cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
    const std::uint32_t p = reinterpret_cast<const std::uint32_t*>(row)[x];
    return {static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF), static_cast<int>(p & 0xFF)};
}
