// Hooks of test builds: a stopping point where a test may change the world under a running program, and a library loaded by name.
#pragma once

// Stops the calling process until it is told to go on, when the environment variable
// ORVANE_TEST_PAUSE names point; otherwise does nothing. Called only from programs
// built for tests.
void PauseForTest(const char* point);

// Loads the library that the environment variable ORVANE_TEST_LOAD_LIBRARY names by that
// bare name and lets it go again, as system code loads a library on demand; does nothing
// without the variable, and on systems whose programs find no library by a bare name in
// their own folder. Called only from programs built for tests.
void LoadLibraryForTest();
