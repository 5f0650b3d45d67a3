// Test fixture: a module folder with real configuration files, a recording page host, and the bundled update service.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "FakePageHost.h"
#include "FileUtils.h"
#include "Peers.h"
#include "TestOs.h"
#include "UpdateController.h"

inline std::string ReadFileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteFileText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

inline bool Exists(const std::string& path)
{
    return StatusOf(path).exists;
}

// Removes the folder and everything below it, read-only files and folders too.
inline void RemoveAll(const std::string& path)
{
    namespace fs = std::filesystem;
    if (path.empty() || path == "/")
        return;
    std::error_code ec;
    if (!StatusOf(path).isLink)
        for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            if (!it->is_symlink())
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add | fs::perm_options::nofollow, ec);
    fs::remove_all(path, ec);
}

// The text of one element of an XML file ("" when missing).
inline std::string ElementOf(const std::string& path, const std::string& name)
{
    const std::string text = ReadFileText(path);
    const size_t start = text.find("<" + name + ">");
    if (start == std::string::npos)
        return "";
    const size_t from = start + name.size() + 2;
    return text.substr(from, text.find("</" + name + ">", from) - from);
}

// The bundled update service on a port the system chooses, stopped with the object; extra
// holds more switches, separated by spaces ('...' keeps spaces in one). Its messages go to
// service.log beside the catalogue.
class ServiceProcess {
public:
    ServiceProcess(const std::string& catalogue, const std::string& root, const std::string& extra = "")
    {
        std::vector<std::string> args = {"--quiet", "--catalogue", PeerPath(catalogue), "--root", PeerPath(root)};
        std::string word;
        bool quoted = false, inWord = false;
        for (char c : extra + " ") {
            if (c == '\'') {
                quoted = !quoted;
                inWord = true;
            } else if (c == ' ' && !quoted) {
                if (inWord)
                    args.push_back(word);
                word.clear();
                inWord = false;
            } else {
                word += c;
                inWord = true;
            }
        }
        const std::string folder = std::filesystem::path(catalogue).parent_path().string();
        m_port = StartService(m_process, args, folder + "/service.log");
    }
    int Port() const { return m_port; }
    std::string Url(const char* path = "/check") const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }

private:
    ChildProcess m_process;
    int m_port = 0;
};

// A module folder with config/config.xml and config/local.xml; the current directory
// is the module folder while a test runs, as when the launcher starts the program.
class WorkflowFixture : public ::testing::Test {
protected:
    std::string m_root;    // everything of the test lives below it
    std::string m_module;  // module folder, ending in "/"
    std::string m_savedCwd;
    std::string m_savedTmp, m_savedState;
    bool m_hadTmp = false, m_hadState = false;
    FakePageHost host;
    std::unique_ptr<CUpdateController> ctl;

    void SetUp() override
    {
        namespace fs = std::filesystem;
        std::string missing;
        if (!PeersAvailable(&missing))
            GTEST_SKIP() << missing;
        m_root = NewTempFolder("workflow");
        ASSERT_FALSE(m_root.empty());
        m_module = m_root + "/tmp/OrvaneUpdate/";
        for (const std::string& folder : {m_root + "/tmp", m_module, m_module + "config"}) {
            ASSERT_TRUE(fs::create_directory(folder)) << folder;
            fs::permissions(folder, fs::perms::owner_all);
        }
        m_savedCwd = fs::current_path().string();
        fs::current_path(m_module);
        const char* tmp = std::getenv(TempFolderVariable());
        m_hadTmp = tmp != nullptr;
        m_savedTmp = tmp ? tmp : "";
        // By default the module folder lies inside the temporary folder.
        SetEnvironment(TempFolderVariable(), m_root + "/tmp");
        // The durable record goes below the test's own folder.
        const char* state = std::getenv(StateFolderVariable());
        m_hadState = state != nullptr;
        m_savedState = state ? state : "";
        fs::create_directory(StateFolder());
        SetEnvironment(StateFolderVariable(), StateFolder());
        WriteConfig("http://127.0.0.1:9/check", "0");
        WriteLocal("");
    }

    void TearDown() override
    {
        ctl.reset();
        if (m_root.empty())
            return;
        std::error_code ec;
        std::filesystem::current_path(m_savedCwd, ec);
        if (ec)
            ADD_FAILURE() << "cannot return to " << m_savedCwd;
        SetEnvironment(TempFolderVariable(), m_hadTmp ? std::optional<std::string>(m_savedTmp) : std::nullopt);
        SetEnvironment(StateFolderVariable(), m_hadState ? std::optional<std::string>(m_savedState) : std::nullopt);
        RemoveAll(m_root);
    }

    std::string LocalPath() const { return m_module + "config/local.xml"; }
    // The user's state folder of the test, and the updater's durable record in it.
    std::string StateFolder() const { return m_root + "/state"; }
    std::string RecordPath() const { return StateFolder() + "/Orvane/record"; }

    // server: more elements inside server (publickey, cafile).
    void WriteConfig(const std::string& url, const std::string& mot, const std::string& defurl = "",
                     const std::string& server = "", const std::string& downloadPath = "./download")
    {
        WriteFileText(m_module + "config/config.xml",
                      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rootconfig><server>"
                      "<http RETRY_CONNECT_TIMES=\"1\" CONNECT_TIMEOUT=\"10\" RETRY_SLEEP=\"1\" LOG=\"0\">"
                      "<defurl>" + defurl + "</defurl><url>" + url + "</url><downloadPath>" + downloadPath + "</downloadPath></http>"
                      "<url_detail>http://127.0.0.1:9/pc</url_detail>" + server + "</server>"
                      "<local><device>K27Q</device><branch>Orvane Zuvo</branch>"
                      "<setting ENABLE_SOFTWARE=\"1\" ENABLE_DEVICE=\"0\" RATE=\"24\" MOT=\"" + mot + "\"/></local></rootconfig>\n");
    }

    // A filled local.xml (no host probe runs) plus the given extra elements.
    void WriteLocal(const std::string& extra, const std::string& ckset = "1")
    {
        WriteFileText(LocalPath(),
                      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rootconfig>"
                      "<updatetime>2013-09-30 22:42:24</updatetime><softversion>Orvane_Zuvo_0.0.0.000</softversion>"
                      "<osversion>Linux</osversion><macadd>001122334455</macadd><syslan>ENGLISH</syslan>"
                      "<ckset>" + ckset + "</ckset><branch>Orvane Zuvo</branch><device>K27Q</device>"
                      "<differSetter>/install/install.exe</differSetter><differSetterexe>/Orvane.exe</differSetterexe>" +
                          extra + "</rootconfig>\n");
    }

    void Start(bool mini)
    {
        ctl = std::make_unique<CUpdateController>(host);
        ctl->Initialise(ToWide(m_module), mini);
    }

    std::string Local(const std::string& name) const { return ElementOf(LocalPath(), name); }
};
