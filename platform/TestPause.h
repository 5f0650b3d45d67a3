// A stopping point for test builds, where a test may change the world under a running program.
#pragma once

// Stops the calling process until it is told to go on, when the environment variable
// ORVANE_TEST_PAUSE names point; otherwise does nothing. Called only from programs
// built for tests.
void PauseForTest(const char* point);
