// Start-up filling of local.xml: every missing key of the client description gets its value.
#pragma once

#include <functional>
#include <string>

class CConfigFile;

// Where InitClientState gets the host's answers. The defaults ask the real host.
struct ClientStateSources {
    std::function<std::wstring()> moduleFolder;
    std::function<std::string()> now;
    std::function<void(const std::string&, std::string&, std::string&)> installedVersions;
    std::function<void(std::string&)> osVersion;
    std::function<void(std::string&)> adapterAddress;
    std::function<void(std::string&)> languageName;

    static ClientStateSources Host();
};

// Loads localPath into local (or starts from an empty document when it cannot be
// opened), gives every missing key its value and saves. settings may be null. Returns
// the installed version that the suite's version file names ("" when it names none or
// cannot be trusted).
std::string InitClientState(CConfigFile& local, const std::string& localPath, CConfigFile* settings);
std::string InitClientState(CConfigFile& local, const std::string& localPath, CConfigFile* settings,
                            const ClientStateSources& sources);

// Current local time as "%Y-%m-%d %H:%M:%S".
std::string FormatNow();
