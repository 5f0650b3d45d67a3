// The test stopping point: the process stops itself (SIGSTOP) and goes on at SIGCONT.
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
