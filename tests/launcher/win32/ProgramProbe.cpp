// Stand-in program of the Windows start tests: records how it was started and which handles it holds, loads a library by name when told, exits as told.
//
// ORVANE_PROBE_RECORD  the file it writes, one line each: "arg=<argument>" (argument 0 first),
//                      "cwd=<working folder>", then "handle=<value> <volume>:<file index>" for
//                      each value of ORVANE_PROBE_HANDLES (decimal, comma-separated), with
//                      "none" for a value that is no open file in this process
// ORVANE_PROBE_LOAD    a library to load by its bare name (with the system's usual search)
// ORVANE_PROBE_EXIT    its exit code (0 when unset)
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "CommandLine.h"
#include "Environment.h"
#include "FileIO.h"
#include "FileSystem.h"
#include "WideText.h"

namespace {

std::string Variable(const char* name)
{
    std::string value;
    GetEnvironmentValue(name, value);
    return value;
}

std::string HandleFacts(const std::string& value)
{
    const auto handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::strtoull(value.c_str(), nullptr, 10)));
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info))
        return "none";
    return std::to_string(info.dwVolumeSerialNumber) + ":" + std::to_string(info.nFileIndexHigh) + "." +
           std::to_string(info.nFileIndexLow);
}

} // namespace

int main(int argc, char** argv)
{
    const std::string library = Variable("ORVANE_PROBE_LOAD");
    if (!library.empty()) {
        if (HMODULE loaded = LoadLibraryW(LocaleToWide(library).c_str()))
            FreeLibrary(loaded);
    }
    const std::string record = Variable("ORVANE_PROBE_RECORD");
    if (!record.empty()) {
        std::string text;
        for (const std::string& arg : ProgramArguments(argc, argv))
            text += "arg=" + arg + "\n";
        text += "cwd=" + CurrentFolder() + "\n";
        std::string handles = Variable("ORVANE_PROBE_HANDLES");
        for (std::size_t start = 0; start < handles.size();) {
            const std::size_t comma = std::min(handles.find(',', start), handles.size());
            const std::string value = handles.substr(start, comma - start);
            text += "handle=" + value + " " + HandleFacts(value) + "\n";
            start = comma + 1;
        }
        // Renamed into place, so a reader never sees half a record.
        if (FILE* out = OpenFileStream(record + ".part", "wb")) {
            std::fputs(text.c_str(), out);
            std::fclose(out);
            RenameReplacing(record + ".part", record);
        }
    }
    return std::atoi(Variable("ORVANE_PROBE_EXIT").c_str());
}
