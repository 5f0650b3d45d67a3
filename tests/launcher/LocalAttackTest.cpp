// Local attacks on the work folder and the files beside it: another user's swaps and plants, shared and linked temporary folders, two runs at once, a broken record.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "ClientState.h"
#include "ConfigFile.h"
#include "FakePageHost.h"
#include "FileUtils.h"
#include "UpdateController.h"
#include "ZipTestSupport.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr uid_t kOtherUser = 65534;  // nobody
const char kPlanted[] = "planted\n";
const char kPausePoint[] = "work-folder-checked";

// Everything one row works in, below a scratch folder.
struct Scene {
    ScratchFolder scratch;
    // A temporary folder every user may write to, without the sticky bit.
    std::string shared = scratch / "shared";
    // The other user's folder, with a program that gives itself away when it runs.
    std::string evil = scratch / "evil";
    std::string record = scratch / "record";
    std::string home = scratch / "home";
    // The launcher's environment (HOME and the cache folder always inside the scratch folder).
    std::map<std::string, std::string> env;
    // Launcher rows: a folder bound over /tmp for the launcher only.
    std::string systemTemp;
    // Updater rows: the program's folder, and where its temporary folder is said to be.
    std::string module;
    std::string tempForUpdater;
    std::string downloadPath = "./download";
    // A pipe the row keeps open for the stand-in updater, which runs until it is closed.
    std::string holdPipe;
    // A version file that is a pipe: it gets the planted text if the start waits on it.
    std::string versionPipe;
    // Where the other user's files are after the run (their folder may have been moved).
    std::string evilAfter;
    // The bytes of a broken record.
    std::string broken;

    std::string Work() const { return shared + "/OrvaneUpdate"; }

    Scene()
    {
        mkdir(shared.c_str(), 0777);
        chmod(shared.c_str(), 0777);
        mkdir(home.c_str(), 0700);
        chmod(scratch.Path().c_str(), 0755);
        env["TMPDIR"] = shared;
        env["HOME"] = home;
    }
    ~Scene() { ReleaseStandIn(); }

    void ReleaseStandIn()
    {
        if (holdPipe.empty())
            return;
        for (int i = 0; i < 500; ++i) {
            int fd = open(holdPipe.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                close(fd);
                break;
            }
            usleep(10000);
        }
        holdPipe.clear();
    }
};

// Runs fn in a child process as the other user, from inside folder; false when it could not.
bool AsOtherUser(const std::string& folder, const std::function<bool()>& fn)
{
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(folder.c_str()) != 0 || setgroups(0, nullptr) != 0 || setgid(kOtherUser) != 0 ||
            setuid(kOtherUser) != 0)
            _exit(2);
        _exit(fn() ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The other user's folder named name inside folder, open to all, holding a program
// OrvaneUpdater that writes "planted" into the record and that nobody may replace.
bool PlantForeignFolder(const std::string& folder, const std::string& name, const std::string& record)
{
    return AsOtherUser(folder, [&] {
        if (mkdir(name.c_str(), 0777) != 0 || chmod(name.c_str(), 0777) != 0)
            return false;
        const std::string program = name + "/OrvaneUpdater";
        WriteFileBytes(program, "#!/bin/sh\nprintf 'planted\\n' > '" + record + "'\n");
        return chmod(program.c_str(), 0555) == 0;
    });
}

// Relative path -> owner, mode, and size and digest of the content, of everything below root.
std::map<std::string, std::string> Snapshot(const std::string& root)
{
    std::map<std::string, std::string> out;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(root, ec)))
        return out;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it) {
        struct stat st;
        lstat(it->path().c_str(), &st);
        std::string state = std::to_string(st.st_uid) + ":" + std::to_string(st.st_mode);
        if (S_ISREG(st.st_mode)) {
            const std::string bytes = ReadFileBytes(it->path());
            state += ":" + std::to_string(bytes.size()) + ":" + std::to_string(std::hash<std::string>{}(bytes));
        }
        out[fs::relative(it->path(), root, ec).string()] = state;
    }
    return out;
}

// The launcher with the scene's environment; with midway it is stopped once the work
// folder has been checked, midway runs, and it goes on. Gives its exit code; 77 when
// the private /tmp cannot be set up.
int RunLauncher(Scene& scene, const std::function<void(Scene&)>& midway)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string v = *e;
        if (v.rfind("TMPDIR=", 0) != 0 && v.rfind("HOME=", 0) != 0 && v.rfind("XDG_CACHE_HOME=", 0) != 0 &&
            v.rfind("ORVANE_", 0) != 0)
            env.push_back(v);
    }
    for (auto& [name, value] : scene.env)
        env.push_back(name + "=" + value);
    env.push_back("ORVANE_STANDIN_RECORD=" + scene.record);
    if (midway)
        env.push_back(std::string("ORVANE_TEST_PAUSE=") + kPausePoint);
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    // Opened before /tmp may be replaced below, wherever the build tree lies.
    const int program = open(LAUNCHER_PATH, O_RDONLY | O_CLOEXEC);
    pid_t pid = fork();
    if (pid == 0) {
        if (!scene.systemTemp.empty()) {
            // /tmp of this process only: the machine's own stays untouched. A scratch
            // folder that lies in /tmp itself is bound into the new one at its old place.
            if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                _exit(77);
            const std::string scratch = scene.scratch.Path();
            if (scratch.rfind("/tmp/", 0) == 0) {
                const std::string inner = scene.systemTemp + scratch.substr(4);
                std::error_code ec;
                fs::create_directories(inner, ec);
                if (mount(scratch.c_str(), inner.c_str(), nullptr, MS_BIND, nullptr) != 0)
                    _exit(77);
            }
            if (mount(scene.systemTemp.c_str(), "/tmp", nullptr, MS_BIND | MS_REC, nullptr) != 0)
                _exit(77);
        }
        char* argv[] = {const_cast<char*>(LAUNCHER_PATH), nullptr};
        fexecve(program, argv, envp.data());
        _exit(127);
    }
    close(program);
    int status = 0;
    waitpid(pid, &status, WUNTRACED);
    if (WIFSTOPPED(status)) {
        midway(scene);
        kill(pid, SIGCONT);
        waitpid(pid, &status, 0);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const std::string kOffer =
    "<UpdateInfo><UpdateFile FileName=\"p.zip\" Size=\"3\" Version=\"V9\" URL=\"http://127.0.0.1:9\"/></UpdateInfo>";

void WriteModuleConfig(const Scene& scene)
{
    fs::create_directories(scene.module + "config");
    WriteFileBytes(scene.module + "config/config.xml",
                   "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rootconfig><server>"
                   "<http RETRY_CONNECT_TIMES=\"1\" CONNECT_TIMEOUT=\"10\" RETRY_SLEEP=\"1\" LOG=\"0\">"
                   "<defurl></defurl><url>http://127.0.0.1:9/check</url><downloadPath>" +
                       scene.downloadPath +
                       "</downloadPath></http></server>"
                       "<local><device>K27Q</device><branch>Orvane Zuvo</branch><setting MOT=\"0\"/></local>"
                       "</rootconfig>\n");
}

// A filled record, so that no host probe runs.
const std::string kFilledLocal =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rootconfig>"
    "<updatetime>2013-09-30 22:42:24</updatetime><softversion>Orvane_Zuvo_0.0.0.000</softversion>"
    "<osversion>Linux</osversion><macadd>001122334455</macadd><syslan>ENGLISH</syslan><ckset>1</ckset>"
    "<branch>Orvane Zuvo</branch><device>K27Q</device><differSetter>/install/install.exe</differSetter>"
    "<differSetterexe>/Orvane.exe</differSetterexe></rootconfig>\n";

// The updater's controller, run from the scene's program folder, meets an offer.
void RunRelocation(Scene& scene, FakePageHost& host)
{
    WriteModuleConfig(scene);
    WriteFileBytes(scene.module + "config/local.xml", kFilledLocal);
    const char* oldTmp = std::getenv("TMPDIR");
    const std::string savedTmp = oldTmp ? oldTmp : "";
    const std::string savedCwd = fs::current_path().string();
    setenv("TMPDIR", scene.tempForUpdater.c_str(), 1);
    ASSERT_EQ(chdir(scene.module.c_str()), 0);
    {
        CUpdateController ctl(host);
        ctl.Initialise(ToWide(scene.module), false);
        ctl.HandleReport(UPDATE_ANSWER, 0, kOffer);
    }
    ASSERT_EQ(chdir(savedCwd.c_str()), 0);
    if (oldTmp)
        setenv("TMPDIR", savedTmp.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

// The start-up filling of the record, from the scene's program folder. A version file
// that is a pipe gets the planted text written into it if the start opens it and waits.
void RunClientStart(Scene& scene)
{
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    std::thread unblocker;
    if (!scene.versionPipe.empty()) {
        unblocker = std::thread([&] {
            // Every open of the pipe that waits gets a writer, so a start that waits
            // comes through, but with the planted text.
            std::unique_lock<std::mutex> guard(lock);
            auto wait = std::chrono::seconds(5);
            while (!done.wait_for(guard, wait, [&] { return finished; })) {
                int fd = open(scene.versionPipe.c_str(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) {
                    const std::string text = "[WinVersion]\nPCVersNum=planted\n";
                    (void)!write(fd, text.data(), text.size());
                    close(fd);
                }
                wait = std::chrono::seconds(1);
            }
        });
    }
    CConfigFile local, settings;
    ClientStateSources sources = ClientStateSources::Host();
    sources.moduleFolder = [&] { return ToWide(scene.module); };
    sources.adapterAddress = [](std::string& text) { text += "001122334455"; };
    InitClientState(local, scene.module + "config/local.xml", &settings, sources);
    {
        std::lock_guard<std::mutex> guard(lock);
        finished = true;
    }
    done.notify_all();
    if (unblocker.joinable())
        unblocker.join();
}

std::string ElementText(const std::string& path, const std::string& name)
{
    const std::string text = ReadFileBytes(path);
    const size_t start = text.find("<" + name + ">");
    if (start == std::string::npos)
        return "<missing>";
    const size_t from = start + name.size() + 2;
    return text.substr(from, text.find("</" + name + ">", from) - from);
}

enum class Runs { Launcher, Relocation, ClientStart };

struct LocalAttack {
    const char* name;
    Runs runs;
    // Prepares the scene: files, the other user's plants, the environment.
    std::function<void(Scene&)> plant;
    // Launcher rows: what the other user does once the work folder has been checked.
    std::function<void(Scene&)> midway;
    std::function<void(Scene&, FakePageHost&)> expect;
};

void PrintTo(const LocalAttack& attack, std::ostream* out)
{
    *out << attack.name;
}

// The stand-in updater ran from the folder at work, as the launcher starts it.
void ExpectStandInRanIn(const Scene& scene, const std::string& work)
{
    ASSERT_TRUE(WaitForPath(scene.record, 10000)) << "no updater was started";
    const std::string record = ReadFileBytes(scene.record);
    const std::string tail = "/OrvaneUpdater\narg=-mini\ncwd=" + fs::canonical(work).string() + "\n";
    EXPECT_TRUE(record.rfind("arg=", 0) == 0 && record.size() > tail.size() &&
                record.compare(record.size() - tail.size(), tail.size(), tail) == 0)
        << record;
}

// The offer is shown from where the program runs; its folder is whole.
void ExpectOfferInPlace(const Scene& scene, const FakePageHost& host)
{
    EXPECT_FALSE(host.ended) << "the program moved away from its own folder";
    EXPECT_TRUE(host.Navigated("home.html#/newver"));
    EXPECT_TRUE(Exists(scene.module + "config/config.xml")) << "the program's own folder was removed";
}

// Swaps the checked work folder's name for a link to the other user's folder, or for
// that folder itself, as the other user.
std::function<void(Scene&)> SwapWorkFolder(bool forLink)
{
    return [forLink](Scene& scene) {
        // The other user's folder lies beside the work folder (names relative to it, so
        // the folders above need not be open to that user).
        const std::string evil = fs::path(scene.evil).filename().string();
        ASSERT_TRUE(AsOtherUser(scene.shared, [forLink, evil] {
            if (rename("OrvaneUpdate", "OrvaneUpdate.moved") != 0)
                return false;
            return forLink ? symlink(evil.c_str(), "OrvaneUpdate") == 0 : rename(evil.c_str(), "OrvaneUpdate") == 0;
        }));
    };
}

std::function<void(Scene&)> PlantVersionFile(const std::function<void(const std::string&)>& make, bool pipe = false)
{
    return [make, pipe](Scene& scene) {
        scene.module = scene.Work() + "/";
        mkdir(scene.Work().c_str(), 0700);
        WriteModuleConfig(scene);
        WriteFileBytes(scene.module + "config/local.xml", kFilledLocal);
        make(scene.shared + "/Configuration.ver");
        if (pipe)
            scene.versionPipe = scene.shared + "/Configuration.ver";
    };
}

void ExpectVersionNotTaken(Scene& scene, FakePageHost&)
{
    EXPECT_EQ(ElementText(scene.module + "config/local.xml", "softversion"), "Orvane_Zuvo_0.0.0.000");
}

std::function<void(Scene&)> BrokenRecord(const std::string& bytes)
{
    return [bytes](Scene& scene) {
        scene.module = scene.Work() + "/";
        mkdir(scene.Work().c_str(), 0700);
        WriteModuleConfig(scene);
        WriteFileBytes(scene.module + "config/local.xml", bytes);
        scene.broken = bytes;
    };
}

void ExpectRecordRebuilt(Scene& scene, FakePageHost&)
{
    const std::string local = scene.module + "config/local.xml";
    EXPECT_EQ(ReadFileBytes(local + ".broken"), scene.broken) << "the broken record is kept aside";
    EXPECT_EQ(ElementText(local, "differSetter"), "/install/install.exe");
    EXPECT_EQ(ElementText(local, "ckset"), "1");
    EXPECT_EQ(ElementText(local, "branch"), "Orvane Zuvo");
}

const std::string kVersionText = "[WinVersion]\nPCVersNum=planted\n";

const LocalAttack kAttacks[] = {
    {"WorkFolderSwappedForLinkAfterCheck", Runs::Launcher,
     [](Scene& s) {
         ASSERT_TRUE(PlantForeignFolder(s.shared, "evil", s.record));
         s.evil = s.shared + "/evil";
     },
     SwapWorkFolder(true),
     [](Scene& s, FakePageHost&) { ExpectStandInRanIn(s, s.Work() + ".moved"); }},
    {"WorkFolderSwappedForForeignFolderAfterCheck", Runs::Launcher,
     [](Scene& s) {
         ASSERT_TRUE(PlantForeignFolder(s.shared, "evil", s.record));
         s.evil = s.shared + "/evil";
         s.evilAfter = s.Work();
     },
     SwapWorkFolder(false), [](Scene& s, FakePageHost&) { ExpectStandInRanIn(s, s.Work() + ".moved"); }},
    {"TempUnsetWithFolderPlantedInSystemTemp", Runs::Launcher,
     [](Scene& s) {
         s.systemTemp = s.scratch / "systemtmp";
         mkdir(s.systemTemp.c_str(), 01777);
         chmod(s.systemTemp.c_str(), 01777);
         ASSERT_TRUE(PlantForeignFolder(s.systemTemp, "OrvaneUpdate", s.record));
         s.evil = s.systemTemp + "/OrvaneUpdate";
         s.env.erase("TMPDIR");
     },
     nullptr,
     [](Scene& s, FakePageHost&) {
         ExpectStandInRanIn(s, s.home + "/.cache/OrvaneUpdate");
         struct stat st;
         ASSERT_EQ(stat((s.home + "/.cache").c_str(), &st), 0);
         EXPECT_EQ(st.st_mode & 077, 0u) << "the cache folder is the user's alone";
     }},
    {"SecondLauncherWhileUpdaterRuns", Runs::Launcher,
     [](Scene& s) {
         s.holdPipe = s.scratch / "hold";
         ASSERT_EQ(mkfifo(s.holdPipe.c_str(), 0600), 0);
         const std::string first = s.record;
         s.record = s.scratch / "first-record";
         s.env["ORVANE_STANDIN_WAIT"] = s.holdPipe;
         ASSERT_EQ(RunLauncher(s, nullptr), 0);
         ASSERT_TRUE(WaitForPath(s.record, 10000));
         // What the running updater has made meanwhile.
         mkdir((s.Work() + "/download").c_str(), 0700);
         WriteFileBytes(s.Work() + "/download/package.zip", "part");
         s.record = first;
         s.env.erase("ORVANE_STANDIN_WAIT");
     },
     nullptr,
     [](Scene& s, FakePageHost&) {
         usleep(300000);
         EXPECT_FALSE(Exists(s.record)) << "a second updater was started";
         EXPECT_EQ(ReadFileBytes(s.Work() + "/download/package.zip"), "part") << "the running updater lost its files";
         s.ReleaseStandIn();
     }},
    {"TempFolderWithDoubledSlash", Runs::Relocation,
     [](Scene& s) {
         s.module = s.scratch / "tmp/OrvaneUpdate/";
         s.tempForUpdater = s.scratch / "tmp//";
     },
     nullptr, [](Scene& s, FakePageHost& host) { ExpectOfferInPlace(s, host); }},
    {"TempFolderThroughLink", Runs::Relocation,
     [](Scene& s) {
         s.module = s.scratch / "tmp/OrvaneUpdate/";
         symlink((s.scratch / "tmp").c_str(), (s.scratch / "linked-tmp").c_str());
         s.tempForUpdater = s.scratch / "linked-tmp/";
     },
     nullptr, [](Scene& s, FakePageHost& host) { ExpectOfferInPlace(s, host); }},
    {"DownloadFolderHoldingTheProgram", Runs::Relocation,
     [](Scene& s) {
         s.module = s.scratch / "apps/OrvaneUpdate/";
         s.tempForUpdater = s.shared + "/";
         s.downloadPath = "..";
     },
     nullptr,
     [](Scene& s, FakePageHost& host) {
         EXPECT_TRUE(host.ended) << "moved into the work folder";
         EXPECT_TRUE(Exists(s.module + "config/config.xml")) << "the program's own folder was removed";
     }},
    {"VersionFileOfAnotherUser", Runs::ClientStart,
     PlantVersionFile([](const std::string& path) {
         WriteFileBytes(path, kVersionText);
         ASSERT_EQ(chown(path.c_str(), kOtherUser, kOtherUser), 0);
     }),
     nullptr, ExpectVersionNotTaken},
    {"VersionFileWritableByOthers", Runs::ClientStart,
     PlantVersionFile([](const std::string& path) {
         WriteFileBytes(path, kVersionText);
         chmod(path.c_str(), 0666);
     }),
     nullptr, ExpectVersionNotTaken},
    {"VersionFileWritableByItsGroup", Runs::ClientStart,
     PlantVersionFile([](const std::string& path) {
         WriteFileBytes(path, kVersionText);
         chmod(path.c_str(), 0664);
     }),
     nullptr, ExpectVersionNotTaken},
    {"VersionFileIsAPipe", Runs::ClientStart,
     PlantVersionFile([](const std::string& path) { mkfifo(path.c_str(), 0600); }, true), nullptr, ExpectVersionNotTaken},
    {"RecordCutShort", Runs::ClientStart,
     BrokenRecord("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rootconfig><ckset>0</ckset><differSe"), nullptr,
     ExpectRecordRebuilt},
    {"RecordBinary", Runs::ClientStart, BrokenRecord(std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\xfe", 18)),
     nullptr, ExpectRecordRebuilt},
    {"RecordEmpty", Runs::ClientStart, BrokenRecord(""), nullptr, ExpectRecordRebuilt},
};

class LocalAttackTest : public ::testing::TestWithParam<LocalAttack> {};

TEST_P(LocalAttackTest, NeitherRedirectsNorDestroysTheRun)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    const LocalAttack& attack = GetParam();
    Scene scene;
    FakePageHost host;
    attack.plant(scene);
    if (HasFatalFailure())
        return;
    const auto planted = Snapshot(scene.evil);

    switch (attack.runs) {
    case Runs::Launcher: {
        const int code = RunLauncher(scene, attack.midway);
        if (code == 77)
            GTEST_SKIP() << "cannot give the launcher a /tmp of its own here";
        EXPECT_EQ(code, 0);
        break;
    }
    case Runs::Relocation:
        RunRelocation(scene, host);
        break;
    case Runs::ClientStart:
        RunClientStart(scene);
        break;
    }

    attack.expect(scene, host);
    EXPECT_NE(ReadFileBytes(scene.record), kPlanted) << "the other user's program ran";
    EXPECT_EQ(Snapshot(scene.evilAfter.empty() ? scene.evil : scene.evilAfter), planted)
        << "the other user's files were changed";
}

INSTANTIATE_TEST_SUITE_P(Rows, LocalAttackTest, ::testing::ValuesIn(kAttacks),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
