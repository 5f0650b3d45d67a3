// Test fixture: a module folder with real configuration files, a recording page host, and the bundled update service.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "FakePageHost.h"
#include "FileUtils.h"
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
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

inline void RemoveAll(const std::string& path)
{
    if (!path.empty() && path != "/")
        std::system(("chmod -R u+w '" + path + "' 2>/dev/null; rm -rf '" + path + "'").c_str());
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

// The bundled update service on a port the system chooses, stopped with the object.
class ServiceProcess {
public:
    ServiceProcess(const std::string& catalogue, const std::string& root, const std::string& extra = "")
    {
        int out[2];
        if (pipe(out) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            const std::string command = std::string("exec '") + ORVANE_SERVICE_BIN + "' --port 0 --quiet --catalogue '" +
                                        catalogue + "' --root '" + root + "' " + extra;
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        std::string line;
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n')
            line += c;
        close(out[0]);
        m_port = std::atoi(line.c_str());
    }
    ~ServiceProcess()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    int Port() const { return m_port; }
    std::string Url(const char* path = "/check") const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }

private:
    pid_t m_pid = -1;
    int m_port = 0;
};

// A module folder with config/config.xml and config/local.xml; the current directory
// is the module folder while a test runs, as when the launcher starts the program.
class WorkflowFixture : public ::testing::Test {
protected:
    std::string m_root;    // everything of the test lives below it
    std::string m_module;  // module folder, ending in "/"
    std::string m_savedCwd;
    std::string m_savedTmp;
    bool m_hadTmp = false;
    FakePageHost host;
    std::unique_ptr<CUpdateController> ctl;

    void SetUp() override
    {
        char dir[] = "/tmp/workflowXXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_root = dir;
        m_module = m_root + "/tmp/OrvaneUpdate/";
        mkdir((m_root + "/tmp").c_str(), 0700);
        mkdir(m_module.c_str(), 0700);
        mkdir((m_module + "config").c_str(), 0700);
        char cwd[4096];
        m_savedCwd = getcwd(cwd, sizeof cwd) ? cwd : "/";
        ASSERT_EQ(chdir(m_module.c_str()), 0);
        const char* tmp = std::getenv("TMPDIR");
        m_hadTmp = tmp != nullptr;
        m_savedTmp = tmp ? tmp : "";
        // By default the module folder lies inside the temporary folder.
        setenv("TMPDIR", (m_root + "/tmp").c_str(), 1);
        WriteConfig("http://127.0.0.1:9/check", "0");
        WriteLocal("");
    }

    void TearDown() override
    {
        ctl.reset();
        if (chdir(m_savedCwd.c_str()) != 0)
            ADD_FAILURE() << "cannot return to " << m_savedCwd;
        if (m_hadTmp)
            setenv("TMPDIR", m_savedTmp.c_str(), 1);
        else
            unsetenv("TMPDIR");
        RemoveAll(m_root);
    }

    std::string LocalPath() const { return m_module + "config/local.xml"; }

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
