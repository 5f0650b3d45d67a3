// The controller test fixture for whole update runs: a package with a stand-in installer, zipped and served by the bundled service.
#pragma once

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "ConfigFile.h"
#include "HttpClient.h"
#include "Peers.h"
#include "Process.h"
#include "TestOs.h"
#include "WorkflowFixture.h"

inline const char kVersion[] = "Orvane_Zuvo_1.0.0.001";

class Flow : public WorkflowFixture {
protected:
    std::string m_packages;  // the service's package root
    std::string m_marker;    // the installer writes its arguments and folder here
    std::unique_ptr<ServiceProcess> m_service;
    std::string m_downloadSetting = "./download";  // downloadPath of config.xml

    void SetUp() override
    {
        WorkflowFixture::SetUp();
        if (IsSkipped())
            return;
        m_packages = m_root + "/packages";
        m_marker = m_root + "/installer-ran";
        std::filesystem::create_directory(m_packages);
        SetEnvironment("ORVANE_TEST_INSTALLER_MARK", m_marker);
    }

    void TearDown() override
    {
        ctl.reset();
        m_service.reset();
        for (const char* name : {"ORVANE_TEST_INSTALLER_MARK", "ORVANE_TEST_INSTALLER_EXIT", "ORVANE_TEST_INSTALLER_SLEEP_MS"})
            SetEnvironment(name, std::nullopt);
        WorkflowFixture::TearDown();
    }

    // source/install/install.exe: the stand-in installer built for this system (beside this
    // test program), which records how it was started into m_marker.
    void PutStandInInstaller(const std::string& source)
    {
        namespace fs = std::filesystem;
        fs::create_directories(source + "/install");
        const fs::path standIn =
            fs::path(RunningProgramPath()).parent_path() / ProgramFileName("workflow_stand_in_installer");
        fs::copy_file(standIn, source + "/install/install.exe", fs::copy_options::overwrite_existing);
        fs::permissions(source + "/install/install.exe", fs::perms::owner_all | fs::perms::group_read |
                                                             fs::perms::group_exec | fs::perms::others_read |
                                                             fs::perms::others_exec);
    }

    // folder/install zipped into package by the zip tool of the build machine.
    void Zip(const std::string& folder, const std::string& package)
    {
        ASSERT_TRUE(RunPeerTool({"/bin/sh", "-c", "cd \"$1\" && exec /usr/bin/zip -qr \"$2\" install", "sh",
                                 PeerPath(folder), PeerPath(package)},
                                m_root + "/zip.log"));
    }

    // A package made with the zip tool: install/readme.txt and install/install.exe, which
    // records how it was started and exits with exitCode.
    void MakePackage(int exitCode, bool withInstaller = true)
    {
        const std::string source = m_root + "/pkgsrc";
        std::filesystem::create_directories(source + "/install");
        WriteFileText(source + "/install/readme.txt", "sample suite\n");
        if (withInstaller)
            PutStandInInstaller(source);
        SetEnvironment("ORVANE_TEST_INSTALLER_EXIT", std::to_string(exitCode));
        Zip(source, m_packages + "/pkg.zip");
    }

    // The marker's lines as the installer in folder (below the module folder) writes them
    // when started with args.
    std::vector<std::string> StartedIn(const std::string& args, size_t count, const std::string& folder) const
    {
        return {std::to_string(count), args, CanonicalFolder(m_module + folder)};
    }

    void StartService(const char* kind, const char* mot = "0", const std::string& switches = "")
    {
        WriteFileText(m_root + "/catalogue.txt", std::string("version = ") + kVersion +
                                                     "\nfile = pkg.zip\nkind = " + kind + "\n");
        m_service = std::make_unique<ServiceProcess>(m_root + "/catalogue.txt", m_packages, switches);
        ASSERT_GT(m_service->Port(), 0);
        WriteConfig(m_service->Url(), mot, "", "", m_downloadSetting);
    }

    bool WaitFor(const std::function<bool()>& done) { return host.PumpUntil(done); }

    // Timer 1 fires and the answer is handled.
    void CheckNow()
    {
        ctl->OnTimer(TIMER_CHECK);
        ASSERT_TRUE(WaitFor([&] { return host.Navigated("home.html#/newver") || host.Navigated("home.html#/info"); }));
    }

    std::vector<std::string> MarkerLines() const
    {
        std::vector<std::string> lines;
        std::stringstream text(ReadFileText(m_marker));
        std::string line;
        while (std::getline(text, line))
            lines.push_back(line);
        return lines;
    }

    int Count(const std::string& route) const
    {
        int n = 0;
        for (const auto& r : host.navigations)
            n += r == route;
        return n;
    }
};
