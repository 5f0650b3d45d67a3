// Entry point of OrvaneUpdater.
#include <clocale>

#include "UpdaterApp.h"

int main(int argc, char** argv)
{
    std::setlocale(LC_ALL, "");
    CUpdaterApp app;
    return app.Run(argc, argv);
}
