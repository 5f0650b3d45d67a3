// End-to-end harness: a program folder staged from the build, the bundled service, the real updater under Xvfb and a user's clicks.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace e2e {

namespace fs = std::filesystem;

inline std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteText(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Output of a shell command; false when it failed.
inline bool Shell(const std::string& command, std::string* output = nullptr)
{
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return false;
    char buffer[4096];
    size_t got;
    std::string text;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        text.append(buffer, got);
    if (output)
        *output = text;
    return pclose(pipe) == 0;
}

// A child process with its own environment, working folder and output file.
class Child {
public:
    Child() = default;
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& cwd,
          const fs::path& output)
    {
        m_pid = fork();
        if (m_pid == 0) {
            const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
                close(fd);
            }
            if (chdir(cwd.c_str()) != 0)
                _exit(126);
            for (const auto& e : env)
                putenv(const_cast<char*>(e.c_str()));
            std::vector<char*> args;
            for (const auto& a : argv)
                args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { Stop(); }

    pid_t Pid() const { return m_pid; }
    // True once the process has ended; its exit status goes to status.
    bool Ended(int* status = nullptr)
    {
        if (m_pid <= 0)
            return true;
        int s = 0;
        if (waitpid(m_pid, &s, WNOHANG) == m_pid) {
            m_pid = -1;
            m_status = s;
        }
        if (status)
            *status = m_status;
        return m_pid <= 0;
    }
    bool WaitEnd(std::chrono::milliseconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!Ended()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    void Stop()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            if (!WaitEnd(std::chrono::seconds(5))) {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, nullptr, 0);
            }
            m_pid = -1;
        }
    }

private:
    pid_t m_pid = -1;
    int m_status = 0;
};

// Centres of the page elements the tests click, measured once in the same engine.
inline const std::map<std::string, std::pair<int, int>>& Positions()
{
    static std::map<std::string, std::pair<int, int>> positions = [] {
        std::map<std::string, std::pair<int, int>> found;
        std::string out;
        Shell(std::string("'") + ORVANE_PAGE_PROBE + "' '" + ORVANE_STAGE_DIR + "/installer'" +
                  " go loading run \"setdftype('rar','mini')\" go newver rect newver_btn_update"
                  " go download run \"changeDownProcress('install','100')\" rect progress_btn_finish rect work_processText"
                  " go info rect btn_info_close 2>/dev/null",
              &out);
        // "ID X Y", or "ID -" for an element that is not drawn (left out).
        std::stringstream lines(out);
        std::string line;
        while (std::getline(lines, line)) {
            std::stringstream fields(line);
            std::string id, x, y;
            if (fields >> id >> x >> y)
                found[id] = {std::atoi(x.c_str()), std::atoi(y.c_str())};
        }
        return found;
    }();
    return positions;
}

struct Offer {
    std::string version = "Orvane_Zuvo_1.0.0.001";
    std::string kind = "rar";
    std::string kitty;
    int installerExit = 0;
};

class Run : public ::testing::Test {
protected:
    fs::path m_root;     // everything of one test
    fs::path m_tmp;      // the temporary folder the updater sees
    fs::path m_program;  // the program folder (by default the work folder under m_tmp)
    fs::path m_trace;
    fs::path m_packages;
    Offer m_offer;
    std::string m_serviceSwitches;  // fault switches of the service, as shell words
    std::string m_serverSettings;   // more elements inside server of config.xml (publickey, cafile)
    std::unique_ptr<Child> m_service;
    std::unique_ptr<Child> m_updater;
    int m_port = 0;

    void SetUp() override
    {
        fs::create_directories(ORVANE_E2E_TMP);
        std::string pattern = std::string(ORVANE_E2E_TMP) + "/run-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_root = pattern;
        m_tmp = m_root / "tmp";
        m_packages = m_root / "packages";
        m_trace = m_root / "trace.log";
        fs::create_directories(m_tmp);
        fs::create_directories(m_packages);
        fs::create_directories(m_root / "home");
        chmod(m_tmp.c_str(), 0700);
        UseProgramFolder(m_tmp / "OrvaneUpdate");
    }

    void TearDown() override
    {
        m_updater.reset();
        m_service.reset();
        StopStrays();
        if (!HasFailure() && !std::getenv("ORVANE_KEEP_TEST_FOLDERS"))
            fs::remove_all(m_root);
        else
            std::fprintf(stderr, "test folder kept: %s\n", m_root.c_str());
    }

    // Stages the program folder the launcher would unpack: program, library, pages, configuration.
    // A folder staged earlier by the same test is removed.
    void UseProgramFolder(const fs::path& folder)
    {
        if (!m_program.empty())
            fs::remove_all(m_program);
        m_program = folder;
        fs::remove_all(folder);
        fs::create_directories(folder.parent_path());
        fs::copy(ORVANE_STAGE_DIR, folder, fs::copy_options::recursive);
        chmod(folder.c_str(), 0700);
    }

    // config.xml of the program folder pointing at the service.
    void Configure(const std::string& mot = "0", const std::string& url = "")
    {
        const std::string address = url.empty() ? "http://127.0.0.1:" + std::to_string(m_port) + "/check" : url;
        WriteText(m_program / "config/config.xml",
                  "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rootconfig><server>"
                  "<http RETRY_CONNECT_TIMES=\"2\" CONNECT_TIMEOUT=\"15\" RETRY_SLEEP=\"1\" LOG=\"0\">"
                  "<defurl></defurl><url>" + address + "</url><downloadPath>./download</downloadPath></http>"
                  "<url_detail>http://127.0.0.1:9/pc</url_detail>" + m_serverSettings + "</server>"
                  "<local><device>K27Q</device><branch>Orvane Zuvo</branch>"
                  "<setting ENABLE_SOFTWARE=\"1\" ENABLE_DEVICE=\"0\" RATE=\"24\" MOT=\"" + mot + "\"/></local></rootconfig>\n");
    }

    // The build's demo publisher key goes into config.xml: the signed path.
    void TrustDemoKey()
    {
        std::stringstream lines(ReadText(std::string(ORVANE_DEMO_KEY_DIR) + "/minisign.pub"));
        std::string line;
        while (std::getline(lines, line))
            if (line.rfind("RW", 0) == 0)
                m_serverSettings += "<publickey>" + line + "</publickey>";
    }

    // Publishes the service's package signed with the build's demo key, as a release engineer does.
    bool SignPackage()
    {
        return Shell(std::string("'") + ORVANE_PUBLISH_SCRIPT + "' --kind " + m_offer.kind + " '" +
                     (m_packages / "package.zip").string() + "' '" +
                     m_offer.version + "' '" + ORVANE_DEMO_KEY_DIR + "/minisign.key' </dev/null >/dev/null 2>&1");
    }

    // The service offers m_offer signed with the demo key, the updater trusts that key and the
    // user accepts the offer: the run stands at the end of the installation, the finish
    // button not yet clicked. Call through ASSERT_NO_FATAL_FAILURE.
    void InstallSignedOfferThroughTheWindow()
    {
        StartService();
        ASSERT_TRUE(SignPackage());
        TrustDemoKey();
        Configure();
        StartUpdater();
        ASSERT_TRUE(WaitTraced("title newver"));
        Click("newver_btn_update");
        ASSERT_TRUE(WaitTraced("script changeDownProcress('install','100')", 60)) << ReadText(m_trace);
    }

    // Adds elements to the shipped local.xml (before its end tag).
    void AddLocal(const std::string& elements)
    {
        std::string text = ReadText(m_program / "config/local.xml");
        text.insert(text.rfind("</rootconfig>"), elements);
        WriteText(m_program / "config/local.xml", text);
    }

    std::string Local(const std::string& name) const
    {
        const std::string text = ReadText(m_program / "config/local.xml");
        const size_t start = text.find("<" + name + ">");
        if (start == std::string::npos)
            return "";
        const size_t from = start + name.size() + 2;
        return text.substr(from, text.find("</" + name + ">", from) - from);
    }

    // Makes the sample package and starts the service, which announces the package's digest
    // as it is then. alter (when given) changes the package before that.
    void StartService(const std::function<void(const fs::path& package)>& alter = nullptr)
    {
        const fs::path package = m_packages / "package.zip";
        ASSERT_TRUE(Shell(std::string("'") + ORVANE_PACKAGE_SCRIPT + "' '" + ORVANE_SAMPLE_INSTALLER + "' '" +
                          package.string() + "' '" + m_offer.version + "' " + std::to_string(m_offer.installerExit) +
                          " >/dev/null"));
        if (alter) {
            ASSERT_NO_FATAL_FAILURE(alter(package));
        }
        WriteText(m_root / "catalogue.txt", "version = " + m_offer.version + "\nfile = package.zip\nkind = " +
                                                m_offer.kind + "\nkitty = " + m_offer.kitty + "\n");
        const fs::path portFile = m_root / "service-port";
        // A service started earlier in the test wrote its port there: the new one's counts.
        fs::remove(portFile);
        m_service = std::make_unique<Child>(
            std::vector<std::string>{"/bin/sh", "-c",
                                     std::string("exec '") + ORVANE_SERVICE_BIN + "' --port 0 --catalogue '" +
                                         (m_root / "catalogue.txt").string() + "' --root '" + m_packages.string() + "' " +
                                         m_serviceSwitches + " > '" + portFile.string() + "' 2> '" + (m_root / "requests.log").string() + "'"},
            std::vector<std::string>{}, m_root, m_root / "service.out");
        for (int i = 0; i < 200 && ReadText(portFile).find('\n') == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        m_port = std::atoi(ReadText(portFile).c_str());
        ASSERT_GT(m_port, 0);
    }

    // Requests the service has answered whose line holds text.
    int Requests(const std::string& text) const
    {
        std::stringstream lines(ReadText(m_root / "requests.log"));
        std::string line;
        int n = 0;
        while (std::getline(lines, line))
            n += line.find(text) != std::string::npos;
        return n;
    }

    void StartUpdater(bool mini = true)
    {
        std::vector<std::string> argv{(m_program / "OrvaneUpdater").string()};
        if (mini)
            argv.push_back("-mini");
        m_updater = std::make_unique<Child>(argv,
                                            std::vector<std::string>{"TMPDIR=" + m_tmp.string(),
                                                                     "HOME=" + (m_root / "home").string(),
                                                                     "XDG_STATE_HOME=" + StateFolder().string(),
                                                                     "ORVANE_TRACE=" + m_trace.string()},
                                            m_program, m_root / "updater.out");
    }

    std::vector<std::string> TraceEvents() const
    {
        std::vector<std::string> events;
        std::stringstream lines(ReadText(m_trace));
        std::string line;
        while (std::getline(lines, line)) {
            const size_t space = line.find(' ');
            if (space != std::string::npos)
                events.push_back(line.substr(space + 1));
        }
        return events;
    }

    bool Traced(const std::string& event) const
    {
        for (const auto& e : TraceEvents())
            if (e == event)
                return true;
        return false;
    }

    int CountTraced(const std::string& event) const
    {
        int n = 0;
        for (const auto& e : TraceEvents())
            n += e == event;
        return n;
    }

    // Waits until the trace holds event (count times).
    bool WaitTraced(const std::string& event, int seconds = 30, int count = 1)
    {
        for (int i = 0; i < seconds * 20; ++i) {
            if (CountTraced(event) >= count)
                return true;
            if (m_updater && m_updater->Ended() && CountTraced(event) < count)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // Where the window stands on the screen. The window is mapped and placed a little after
    // the trace's "show" (much later in a sanitizer build on a busy machine): waits up to a minute.
    static bool WindowPlace(int& wx, int& wy)
    {
        std::string geometry;
        wx = wy = 0;
        for (int i = 0; i < 1200 && (wx <= 0 || wy <= 0); ++i) {
            if (i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            geometry.clear();
            Shell("xdotool search --onlyvisible --name '^Orvane Upgrade$' | head -1 | xargs -r xdotool getwindowgeometry --shell",
                  &geometry);
            const size_t x = geometry.find("X="), y = geometry.find("Y=");
            if (x != std::string::npos && y != std::string::npos) {
                wx = std::atoi(geometry.c_str() + x + 2);
                wy = std::atoi(geometry.c_str() + y + 2);
            }
        }
        return wx > 0 && wy > 0;
    }

    // A picture of the page area (600 x 368, below the 33-pixel strip) as the screen shows it now.
    bool GrabPage(const fs::path& file) const
    {
        int wx = 0, wy = 0;
        if (!WindowPlace(wx, wy))
            return false;
        return Shell("/usr/bin/import -window root -crop 600x368+" + std::to_string(wx) + "+" + std::to_string(wy + 33) +
                     " +repage '" + file.string() + "' 2>/dev/null");
    }

    // Pixels of a page picture's box (centre cx, cy) that differ between two pictures.
    static long DifferentPixels(const fs::path& a, const fs::path& b, int cx, int cy, int w, int h)
    {
        const std::string box = std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(cx - w / 2) + "+" +
                                std::to_string(cy - h / 2);
        std::string out;
        Shell("/usr/bin/compare -metric AE '" + a.string() + "[" + box + "]' '" + b.string() + "[" + box +
                  "]' null: 2>&1",
              &out);
        return out.empty() ? -1 : std::atol(out.c_str());
    }

    // Dark (text) pixels in a page picture's box around (cx, cy).
    static long DarkPixels(const fs::path& picture, int cx, int cy, int w, int h)
    {
        std::string out;
        Shell("/usr/bin/convert '" + picture.string() + "' -crop " + std::to_string(w) + "x" + std::to_string(h) + "+" +
                  std::to_string(cx - w / 2) + "+" + std::to_string(cy - h / 2) +
                  " +repage -colorspace gray -threshold 40% -negate -format '%[fx:round(mean*w*h)]' info: 2>/dev/null",
              &out);
        return out.empty() ? -1 : std::atol(out.c_str());
    }

    // A user's click on the element, at the position the page draws it.
    void Click(const std::string& id)
    {
        const auto& positions = Positions();
        ASSERT_TRUE(positions.count(id)) << "no position measured for " << id;
        int wx = 0, wy = 0;
        ASSERT_TRUE(WindowPlace(wx, wy)) << "the window is not on the screen";
        const auto [px, py] = positions.at(id);
        // Pages start 33 pixels below the window's top edge.
        Shell("xdotool mousemove --sync " + std::to_string(wx + px) + " " + std::to_string(wy + 33 + py) + " click 1");
        ASSERT_TRUE(WaitTraced("click " + id, 5)) << "the click on " << id << " did not arrive";
    }

    // The finished progress page on the screen: the completion text can be read where the
    // bar was, and the loading animation stands still.
    void ExpectFinishedPage()
    {
        const auto& positions = Positions();
        ASSERT_TRUE(positions.count("work_processText")) << "the finished page draws no text";
        const auto [tx, ty] = positions.at("work_processText");
        std::this_thread::sleep_for(std::chrono::milliseconds(400));  // the last call has been drawn
        const fs::path first = m_root / "finished-1.png", second = m_root / "finished-2.png";
        ASSERT_TRUE(GrabPage(first));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // several frames of the animation
        ASSERT_TRUE(GrabPage(second));
        EXPECT_GT(DarkPixels(second, tx, ty, 300, 24), 50) << "no completion text on the screen: " << second;
        // The animation's block fills the top 300 pixels of the page.
        EXPECT_EQ(DifferentPixels(first, second, 300, 150, 600, 300), 0) << "the loading animation still runs: " << first;
    }

    std::string SuiteLog() const { return ReadText(m_tmp / "OrvaneSuite/install.log"); }
    // The user's state folder of the test (the updater's durable record lies below it): each
    // test its own, whatever the test run's environment names.
    fs::path StateFolder() const { return m_root / "state"; }

    // Programs started from the test's folders by the updater itself (a relocated copy).
    void StopStrays()
    {
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string name = entry.path().filename();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            std::error_code error;
            const fs::path exe = fs::read_symlink(entry.path() / "exe", error);
            if (!error && exe.string().rfind(m_root.string() + "/", 0) == 0)
                kill(std::atoi(name.c_str()), SIGTERM);
        }
    }
};

} // namespace e2e
