// Event trace of the window for tests: one line per host event, written only when ORVANE_TRACE names a file.
#include "ShellTrace.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

std::mutex s_lock;
std::FILE* s_file = nullptr;
const auto s_start = std::chrono::steady_clock::now();

} // namespace

void TraceOpen()
{
    std::lock_guard<std::mutex> guard(s_lock);
    const char* path = std::getenv("ORVANE_TRACE");
    if (s_file || !path || !*path)
        return;
    s_file = std::fopen(path, "a");
}

bool TraceEnabled()
{
    std::lock_guard<std::mutex> guard(s_lock);
    return s_file != nullptr;
}

void Trace(const char* event, const std::string& argument)
{
    std::lock_guard<std::mutex> guard(s_lock);
    if (!s_file)
        return;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - s_start);
    std::string line = std::to_string(ms.count()) + " " + event;
    if (!argument.empty()) {
        line += ' ';
        for (char c : argument)
            line += (c == '\n' || c == '\r') ? ' ' : c;
    }
    line += '\n';
    std::fputs(line.c_str(), s_file);
    std::fflush(s_file);
}

void TraceClose()
{
    std::lock_guard<std::mutex> guard(s_lock);
    if (s_file)
        std::fclose(s_file);
    s_file = nullptr;
}
