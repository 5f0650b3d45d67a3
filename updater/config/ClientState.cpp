// InitClientState: loads or creates local.xml, fills every missing key once, saves.
#include "ClientState.h"

#include <cstdio>
#include <ctime>

#include "ConfigFile.h"
#include "FileSystem.h"
#include "FileUtils.h"
#include "HostProbes.h"

namespace {

const char kDefaultSoftversion[] = "Orvane_Zuvo_0.0.0.000";
const char kDefaultBranch[] = "Orvane Zuvo";
const char kDefaultDevice[] = "K27Q";

using Reader = bool (CConfigFile::*)(std::string&) const;
using Writer = bool (CConfigFile::*)(const std::string&);

// Writes the key when it is missing; compute is called only then.
template <typename Compute>
void FillMissing(CConfigFile& local, Reader read, Writer write, Compute compute)
{
    std::string value;
    if ((local.*read)(value))
        return;
    compute(value);
    (local.*write)(value);
}

// branch and device come from the settings document, else from the built-in default;
// without a settings document the key stays missing.
void FillFromSettings(CConfigFile& local, CConfigFile* settings, Reader read, Writer write, const char* fallback)
{
    if (!settings)
        return;
    FillMissing(local, read, write, [&](std::string& value) {
        (settings->*read)(value);
        if (value.empty())
            value = fallback;
    });
}

} // namespace

ClientStateSources ClientStateSources::Host()
{
    ClientStateSources sources;
    sources.moduleFolder = GetModuleFolder;
    sources.now = FormatNow;
    sources.installedVersions = ReadInstalledVersions;
    sources.osVersion = GetOsVersionText;
    sources.adapterAddress = GetAdapterAddress;
    sources.languageName = GetLanguageName;
    return sources;
}

std::string FormatNow()
{
    std::time_t now = std::time(nullptr);
    char buffer[64] = {};
    // Called on the UI thread only, so the shared result of localtime is safe here.
    if (const std::tm* local = std::localtime(&now))
        std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", local);
    return buffer;
}

std::string InitClientState(CConfigFile& local, const std::string& localPath, CConfigFile* settings)
{
    return InitClientState(local, localPath, settings, ClientStateSources::Host());
}

std::string InitClientState(CConfigFile& local, const std::string& localPath, CConfigFile* settings,
                            const ClientStateSources& sources)
{
    std::string moduleFolder = ToNarrow(sources.moduleFolder());

    FILE* file = nullptr;
    if (OpenStream(file, localPath, "r")) {
        CloseStream(file);
        // A record that does not parse (cut short, binary, empty) or has no root would
        // be written back without any key at every start. It is kept aside for whoever
        // wants to look at it, and the record starts again from the empty template.
        if (!local.Load(localPath) || !local.HasRoot()) {
            RenameReplacing(localPath, localPath + ".broken");
            local.StartEmpty();
        }
    } else {
        local.OpenOrCreate(localPath);
    }

    FillMissing(local, &CConfigFile::GetUpdatetime, &CConfigFile::SetUpdatetime,
                [&](std::string& value) { value = sources.now(); });
    // The installed suite version is the one value that goes stale: the suite's own
    // installer rewrites the version file, and the shipped record carries a placeholder.
    // A version the file names therefore replaces the stored one; without it the stored
    // value (or, for a missing key, the default) stands.
    std::string installed, interVersion;
    sources.installedVersions(moduleFolder + "/../Configuration.ver", interVersion, installed);
    std::string stored;
    if (!local.GetSoftversion(stored))
        local.SetSoftversion(installed.empty() ? kDefaultSoftversion : installed);
    else if (!installed.empty() && installed != stored)
        local.SetSoftversion(installed);
    FillMissing(local, &CConfigFile::GetOsversion, &CConfigFile::SetOsversion, sources.osVersion);
    FillMissing(local, &CConfigFile::GetMacadd, &CConfigFile::SetMacadd, sources.adapterAddress);
    FillMissing(local, &CConfigFile::GetSyslan, &CConfigFile::SetSyslan, sources.languageName);
    FillMissing(local, &CConfigFile::GetCkset, &CConfigFile::SetCkset, [](std::string& value) { value = "1"; });
    FillFromSettings(local, settings, &CConfigFile::GetBranch, &CConfigFile::SetBranch, kDefaultBranch);
    FillFromSettings(local, settings, &CConfigFile::GetDevice, &CConfigFile::SetDevice, kDefaultDevice);
    FillMissing(local, &CConfigFile::GetDifferSetter, &CConfigFile::SetDifferSetter,
                [](std::string& value) { value = "/install/install.exe"; });
    FillMissing(local, &CConfigFile::GetDifferSetterexe, &CConfigFile::SetDifferSetterexe,
                [](std::string& value) { value = "/Orvane.exe"; });

    local.Save(localPath);
    return installed;
}
