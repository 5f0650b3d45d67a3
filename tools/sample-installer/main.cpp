// Sample installer of the demo package: installs the sample suite beside the updater's folder and records its version.
//
// Started by the updater from <updater folder>/download/install/ (with "-diffupdate" for a
// differential package). Reads package.ini beside itself, copies the files of suite/ into
// <parent of the updater folder>/OrvaneSuite/, writes the new version into
// <parent of the updater folder>/Configuration.ver (section WinVersion) and appends a line
// to OrvaneSuite/install.log. Exit code 0 is success; anything else is a failed installation.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "FileSystem.h"

namespace fs = std::filesystem;

namespace {

// key=value lines of one ini file; section headers are skipped.
std::map<std::string, std::string> ReadIni(const fs::path& path)
{
    std::map<std::string, std::string> values;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const size_t eq = line.find('=');
        if (line.empty() || line[0] == '[' || line[0] == ';' || eq == std::string::npos)
            continue;
        values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

std::string Now()
{
    const std::time_t t = std::time(nullptr);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", std::localtime(&t));
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    const bool differential = argc > 1 && std::string(argv[1]) == "-diffupdate";
    const std::string self = ExecutablePath();
    if (self.empty()) {
        std::fprintf(stderr, "sample installer: cannot find its own folder\n");
        return 2;
    }
    const fs::path ownFolder = fs::path(self).parent_path();
    const auto package = ReadIni(ownFolder / "package.ini");
    const std::string version = package.count("Version") ? package.at("Version") : "";
    if (version.empty()) {
        std::fprintf(stderr, "sample installer: package.ini names no version\n");
        return 3;
    }
    if (package.count("ExitCode") && package.at("ExitCode") != "0") {
        // A package built to fail, for trying the updater's error path.
        std::fprintf(stderr, "sample installer: failing on purpose\n");
        return std::atoi(package.at("ExitCode").c_str());
    }

    // <updater folder>/download/install -> <updater folder> -> its parent.
    const fs::path updaterFolder = fs::weakly_canonical(ownFolder / ".." / "..");
    const fs::path base = updaterFolder.parent_path();
    const fs::path suite = base / "OrvaneSuite";
    std::error_code error;
    fs::create_directories(suite, error);
    if (error) {
        std::fprintf(stderr, "sample installer: cannot create %s: %s\n", suite.c_str(), error.message().c_str());
        return 4;
    }
    if (fs::is_directory(ownFolder / "suite")) {
        fs::copy(ownFolder / "suite", suite, fs::copy_options::recursive | fs::copy_options::overwrite_existing, error);
        if (error) {
            std::fprintf(stderr, "sample installer: copying the suite failed: %s\n", error.message().c_str());
            return 5;
        }
    }

    std::ofstream versionFile(base / "Configuration.ver", std::ios::trunc);
    versionFile << "[WinVersion]\r\nPCVersNum=" << version << "\r\nPCInterVersNum=" << version << "\r\n";
    versionFile.close();
    if (!versionFile) {
        std::fprintf(stderr, "sample installer: cannot write Configuration.ver\n");
        return 6;
    }
    std::ofstream(suite / "install.log", std::ios::app)
        << Now() << " installed " << version << (differential ? " (differential)" : " (full)") << "\n";
    std::printf("installed %s into %s\n", version.c_str(), suite.c_str());
    return 0;
}
