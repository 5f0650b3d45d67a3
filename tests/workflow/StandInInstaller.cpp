// A package's installer for the controller tests: records how it was started, optionally waits, exits as told.
//
// Writes into the file that ORVANE_TEST_INSTALLER_MARK names, one per line: the number of
// its arguments, the arguments joined by spaces, its working folder. Then waits
// ORVANE_TEST_INSTALLER_SLEEP_MS milliseconds and exits with ORVANE_TEST_INSTALLER_EXIT
// (both 0 when not set). Built a second time as the installer of a stale package, which
// writes into the file that ORVANE_TEST_STALE_MARK names instead, so that a run of it
// can be told from a run of the package's own installer.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#ifndef STAND_IN_MARK_VARIABLE
#define STAND_IN_MARK_VARIABLE "ORVANE_TEST_INSTALLER_MARK"
#endif

namespace {

int Number(const char* name)
{
    const char* text = std::getenv(name);
    return text ? std::atoi(text) : 0;
}

} // namespace

int main(int argc, char** argv)
{
    const char* mark = std::getenv(STAND_IN_MARK_VARIABLE);
    if (!mark || !*mark)
        return 2;
    std::string args;
    for (int i = 1; i < argc; ++i)
        args += (i > 1 ? " " : "") + std::string(argv[i]);
    {
        std::ofstream out(mark, std::ios::binary);
        out << argc - 1 << "\n" << args << "\n" << std::filesystem::current_path().string() << "\n";
        if (!out)
            return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(Number("ORVANE_TEST_INSTALLER_SLEEP_MS")));
    return Number("ORVANE_TEST_INSTALLER_EXIT");
}
