// Application object of OrvaneUpdater: prepares the toolkit and runs the one main window until it ends.
#pragma once

class CUpdaterApp {
public:
    // Runs the program; the result is the process exit status.
    int Run(int argc, char** argv);

private:
    bool InitInstance(int argc, char** argv);
    int ExitInstance();
};
