// The test hooks on POSIX: the stopping point stops the process (SIGSTOP) until SIGCONT; libraries by name are the dynamic linker's business.
#include "TestPause.h"

#include <csignal>
#include <cstdlib>
#include <cstring>

void PauseForTest(const char* point)
{
    const char* wanted = std::getenv("ORVANE_TEST_PAUSE");
    if (wanted && point && std::strcmp(wanted, point) == 0)
        std::raise(SIGSTOP);
}

void LoadLibraryForTest()
{
}
