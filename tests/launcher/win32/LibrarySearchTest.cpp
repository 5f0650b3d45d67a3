// Library planting: a library named like a system one, left beside launcher.exe in the downloads folder, is not loaded; a program without the restriction (the control) does load it.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>

#include "FileAttributes.h"
#include "FileSystem.h"
#include "Process.h"
#include "ScratchFolder.h"
#include "TestOs.h"

namespace {

using namespace std::chrono_literals;

struct PlantCase {
    const char* name;
    const char* program;  // copied into the downloads folder beside the planted library
    bool loaded;
};

void PrintTo(const PlantCase& c, std::ostream* os) { *os << c.name; }

class LibraryPlanting : public testing::TestWithParam<PlantCase> {};

TEST_P(LibraryPlanting, ALibraryBesideTheLauncherIsNotLoadedInPlaceOfTheSystemOne)
{
    ScratchFolder scratch;
    const std::string downloads = scratch / "Downloads";
    const std::string temp = scratch / "Temp";
    ASSERT_TRUE(CreateFolder(downloads, 0700));
    ASSERT_TRUE(CreateFolder(temp, 0700));
    // Windows' own access-list helper, which system code loads on demand when a program
    // asks about access lists (the launcher's work-folder check does).
    ASSERT_TRUE(CopyFileEntry(ORVANE_PLANTED_LIBRARY, downloads + "/ntmarta.dll", true));
    const std::string program = downloads + "/" + ProgramFileName("program");
    ASSERT_TRUE(CopyFileEntry(GetParam().program, program, true));
    const std::string planted = scratch / "planted";
    const std::string started = scratch / "updater-started";

    // The test build of the launcher loads the library by its bare name at the point where
    // the real one's system calls would, after it has narrowed the search.
    EXPECT_EQ(RunAndWait({program}, {"ORVANE_PLANTED_RECORD=" + planted, "ORVANE_TEST_LOAD_LIBRARY=ntmarta.dll",
                                     "ORVANE_PROBE_LOAD=ntmarta.dll", std::string(TempFolderVariable()) + "=" + temp,
                                     "ORVANE_STANDIN_RECORD=" + started}),
              0);
    EXPECT_EQ(StatusOf(planted).exists, GetParam().loaded);
    if (std::string(GetParam().program) == ORVANE_LAUNCHER_TESTSTUB) {
        // ... and still does its work: the updater in the work folder is started.
        for (int i = 0; i < 100 && !StatusOf(started).exists; ++i)
            std::this_thread::sleep_for(100ms);
        EXPECT_TRUE(StatusOf(started).exists) << "the launcher did not start the updater";
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, LibraryPlanting,
                         testing::Values(PlantCase{"launcher", ORVANE_LAUNCHER_TESTSTUB, false},
                                         PlantCase{"program_without_the_restriction", ORVANE_PROBE, true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
