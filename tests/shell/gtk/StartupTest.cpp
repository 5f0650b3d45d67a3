// The real window under the test display: start-up modes, timer 1, titles and page clicks, through the event trace.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "ShellHarness.h"

namespace {

using namespace std::chrono_literals;

// Centres of the test page's elements, in window coordinates (the page starts at y = 33).
struct Spot {
    int x, y;
};
Spot PageSpot(int left, int top, int width = 24, int height = 24)
{
    return {left + width / 2, 33 + top + height / 2};
}
const Spot kRadioAuto = PageSpot(10, 10);
const Spot kRadioAutodownload = PageSpot(10, 60);
const Spot kRadioNotifyme = PageSpot(10, 110);
const Spot kNotifymeLabel = PageSpot(50, 104, 120, 36);
const Spot kRadioManual = PageSpot(10, 160);
const Spot kRadioAutoOtherCase = PageSpot(10, 210);
const Spot kSettingNext = PageSpot(200, 10, 120, 36);
const Spot kInfoClose = PageSpot(200, 60, 120, 36);
const Spot kProgressFinish = PageSpot(200, 110, 120, 36);
const Spot kIgnore = PageSpot(200, 160, 120, 36);
const Spot kToNewver = PageSpot(400, 10, 120, 36);
const Spot kToOther = PageSpot(400, 60, 120, 36);

// Started and shown with the loading page, ready for clicks.
void WaitShown(UpdaterProcess& run)
{
    ASSERT_TRUE(run.WaitFor("title", "loading"));
    ASSERT_TRUE(run.WaitFor("show"));
    ASSERT_TRUE(run.WaitFor("document-complete"));
    int x, y, w, h;
    run.WaitPlaced(x, y, w, h);
}

struct ArgsCase {
    const char* name;
    std::vector<std::string> args;
};
void PrintTo(const ArgsCase& c, std::ostream* os) { *os << c.name; }

class MiniMode : public testing::TestWithParam<ArgsCase> {};

TEST_P(MiniMode, LoadsTheLoadingPageShowsOnItsTitleAndChecksAfterTwoSeconds)
{
    UpdaterProcess run({.args = GetParam().args});
    ASSERT_TRUE(run.WaitFor("start", "mini"));
    const auto navigate = run.WaitFor("navigate");
    ASSERT_TRUE(navigate);
    EXPECT_EQ(navigate->argument, "file://" + run.Folder() + "installer/home.html#/loading");
    const auto timerStart = run.WaitFor("timer-start", "1 2000");
    ASSERT_TRUE(timerStart);
    const auto title = run.WaitFor("title", "loading");
    ASSERT_TRUE(title);
    const auto show = run.WaitFor("show");
    ASSERT_TRUE(show);
    EXPECT_GE(show->ms, title->ms);
    bool visible = false;
    for (int i = 0; i < 50 && !(visible = run.WindowVisible()); ++i)
        std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(visible);
    const auto tick = run.WaitFor("timer", "1", 10s);
    ASSERT_TRUE(tick);
    EXPECT_GE(tick->ms - timerStart->ms, 1990);
    // The check fails against the refusing port: the error page shows the failure word.
    ASSERT_TRUE(run.WaitFor("title", "info", 30s));
    EXPECT_TRUE(run.WaitFor("script", "showInfo('error','post')", 5s));
    EXPECT_TRUE(run.WaitFor("title", "shown:error:post", 5s));
}

INSTANTIATE_TEST_SUITE_P(Arguments, MiniMode,
                         testing::Values(ArgsCase{"dash_mini", {"-mini"}}, ArgsCase{"any_word", {"x"}},
                                         ArgsCase{"several", {"a", "-b", "c"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MiniMode, StartedFromAnotherFolderKeepsItsFoldersBesideTheProgram)
{
    // "./log" (and "./download", which relocation deletes) must never name folders of
    // whatever folder the program was started from.
    UpdaterProcess run({.log = "1", .cwd = "home"});
    ASSERT_TRUE(run.WaitFor("timer-start", "1 2000"));
    EXPECT_TRUE(std::filesystem::is_directory(run.Folder() + "log"));
    EXPECT_FALSE(std::filesystem::exists(run.Folder() + "home/log"));
}

struct BackgroundCase {
    const char* name;
    const char* mot;
    const char* timer;
};
void PrintTo(const BackgroundCase& c, std::ostream* os) { *os << c.name; }

class BackgroundMode : public testing::TestWithParam<BackgroundCase> {};

TEST_P(BackgroundMode, StaysHiddenWithoutPageAndWaitsForTheCheck)
{
    UpdaterProcess run({.args = {}, .mot = GetParam().mot});
    ASSERT_TRUE(run.WaitFor("start", "background"));
    ASSERT_TRUE(run.WaitFor("timer-start", GetParam().timer));
    std::this_thread::sleep_for(1500ms);
    EXPECT_FALSE(run.HasLine("navigate"));
    EXPECT_FALSE(run.HasLine("show"));
    EXPECT_FALSE(run.HasLine("title"));
    EXPECT_TRUE(run.Running());
    EXPECT_FALSE(run.WindowId().empty());
    EXPECT_FALSE(run.WindowVisible());
}

INSTANTIATE_TEST_SUITE_P(Mot, BackgroundMode,
                         testing::Values(BackgroundCase{"mot_1", "1", "1 2000"},
                                         BackgroundCase{"mot_0", "0", "1 120000"},
                                         BackgroundCase{"mot_other", "yes", "1 120000"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct RadioCase {
    const char* name;
    Spot spot;
    const char* id;
    const char* autoset;  // expected in local.xml; "" when the click must change nothing
};
void PrintTo(const RadioCase& c, std::ostream* os) { *os << c.name; }

class RadioClicks : public testing::TestWithParam<RadioCase> {};

TEST_P(RadioClicks, WriteTheUpdatePreference)
{
    const RadioCase& c = GetParam();
    UpdaterProcess run;
    WaitShown(run);
    const size_t before = run.Trace().size();
    run.Click(c.spot.x, c.spot.y);
    ASSERT_TRUE(run.WaitFor("click", c.id, 5s, before));
    std::this_thread::sleep_for(300ms);
    const std::string local = run.ReadLocal();
    if (*c.autoset)
        EXPECT_NE(local.find(std::string("<autoset>") + c.autoset + "</autoset>"), std::string::npos) << local;
    else
        EXPECT_EQ(local.find("<autoset>"), std::string::npos) << local;
    EXPECT_TRUE(run.Running());
}

INSTANTIATE_TEST_SUITE_P(
    Ids, RadioClicks,
    testing::Values(RadioCase{"auto", kRadioAuto, "radio_auto", "0"},
                    RadioCase{"autodownload", kRadioAutodownload, "radio_autodownload", "1"},
                    RadioCase{"notifyme", kRadioNotifyme, "radio_notifyme", "2"},
                    RadioCase{"manual", kRadioManual, "radio_manual", "3"},
                    // Ids match with their letter case only.
                    RadioCase{"other_case", kRadioAutoOtherCase, "Radio_Auto", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PageClicks, LabelClickIsFollowedByItsInputsClick)
{
    UpdaterProcess run;
    WaitShown(run);
    const size_t before = run.Trace().size();
    run.Click(kNotifymeLabel.x, kNotifymeLabel.y);
    ASSERT_TRUE(run.WaitFor("click", "radio_notifyme", 5s, before));
    const auto lines = run.Trace();
    std::vector<std::string> clicks;
    for (size_t i = before; i < lines.size(); ++i) {
        if (lines[i].event == "click")
            clicks.push_back(lines[i].argument);
    }
    ASSERT_EQ(clicks.size(), 2u);
    EXPECT_EQ(clicks[0], "");  // the label has no id
    EXPECT_EQ(clicks[1], "radio_notifyme");
    std::this_thread::sleep_for(300ms);
    EXPECT_NE(run.ReadLocal().find("<autoset>2</autoset>"), std::string::npos);
}

struct EndCase {
    const char* name;
    Spot spot;
    const char* id;
};
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class EndingClicks : public testing::TestWithParam<EndCase> {};

TEST_P(EndingClicks, EndTheProgram)
{
    UpdaterProcess run;
    WaitShown(run);
    run.Click(GetParam().spot.x, GetParam().spot.y);
    ASSERT_TRUE(run.WaitFor("click", GetParam().id, 5s));
    EXPECT_EQ(run.WaitExit(), 0);
    EXPECT_TRUE(run.HasLine("end"));
    EXPECT_TRUE(run.HasLine("exit"));
}

INSTANTIATE_TEST_SUITE_P(Ids, EndingClicks,
                         testing::Values(EndCase{"setting_next", kSettingNext, "btn_setting_next"},
                                         EndCase{"info_close", kInfoClose, "btn_info_close"},
                                         EndCase{"progress_finish", kProgressFinish, "progress_btn_finish"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PageClicks, IgnoreLinkClearsTheCheckSettingSavesAndEnds)
{
    UpdaterProcess run;
    WaitShown(run);
    ASSERT_NE(run.ReadLocal().find("<ckset>1</ckset>"), std::string::npos);
    run.Click(kIgnore.x, kIgnore.y);
    ASSERT_TRUE(run.WaitFor("click", "newver_link_ignore", 5s));
    EXPECT_EQ(run.WaitExit(), 0);
    EXPECT_NE(run.ReadLocal().find("<ckset>0</ckset>"), std::string::npos) << run.ReadLocal();
}

TEST(Titles, NewverWithAutomaticDownloadGoesOnWithoutShowing)
{
    UpdaterProcess run({.args = {"-mini"}, .autoset = "1"});
    WaitShown(run);
    const size_t before = run.Trace().size();
    // The page changes its own route: the click subscription survives the route change.
    run.Click(kToNewver.x, kToNewver.y);
    ASSERT_TRUE(run.WaitFor("click", "goto_newver", 5s, before));
    ASSERT_TRUE(run.WaitFor("title", "newver", 5s, before));
    const auto navigate = run.WaitFor("navigate", "", 5s, before);
    ASSERT_TRUE(navigate);
    EXPECT_EQ(navigate->argument, "file://" + run.Folder() + "installer/home.html#/download");
    const auto lines = run.Trace();
    for (size_t i = before; i < lines.size(); ++i)
        EXPECT_NE(lines[i].event, "show");
}

TEST(Titles, NewverWaitsForTheUserOtherwiseAndUnknownTitlesDoNothing)
{
    UpdaterProcess run;
    WaitShown(run);
    size_t before = run.Trace().size();
    run.Click(kToOther.x, kToOther.y);
    ASSERT_TRUE(run.WaitFor("title", "other", 5s, before));
    std::this_thread::sleep_for(300ms);
    auto lines = run.Trace();
    for (size_t i = before; i < lines.size(); ++i)
        EXPECT_TRUE(lines[i].event == "click" || lines[i].event == "title" || lines[i].event == "route")
            << lines[i].event;

    before = lines.size();
    run.Click(kToNewver.x, kToNewver.y);
    // Clicks still arrive after a route change inside the document.
    EXPECT_TRUE(run.WaitFor("click", "goto_newver", 5s, before));
    ASSERT_TRUE(run.WaitFor("title", "newver", 5s, before));
    EXPECT_TRUE(run.WaitFor("show", "", 5s, before));
    EXPECT_FALSE(run.HasLine("navigate", "file://" + run.Folder() + "installer/home.html#/download"));
}

// The pages are one document whose route and script state the run depends on: the view offers
// no menu (its own has Back and Reload) and the browser's navigation keys change nothing.
TEST(BrowserInput, NoContextMenuAndNavigationKeysLeaveTheRoute)
{
    UpdaterProcess run({.args = {"-mini"}, .autoset = "2"});
    WaitShown(run);
    // The refused check leads to the error page; then the page goes on to the offer, so that
    // there is a route to go back to.
    ASSERT_TRUE(run.WaitFor("script", "showInfo('error','post')", 20s));
    size_t before = run.Trace().size();
    run.Click(kToNewver.x, kToNewver.y);
    ASSERT_TRUE(run.WaitFor("title", "newver", 5s, before));
    ASSERT_TRUE(run.WaitFor("show", "", 5s, before));

    EXPECT_EQ(run.VisibleWindows(), 1);
    run.Click(300, 300, 1, 3);
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(run.VisibleWindows(), 1) << "a menu opened";
    RunCommand("xdotool key Escape");

    RunCommand("xdotool windowfocus --sync " + run.WindowId());
    before = run.Trace().size();
    for (const char* key : {"alt+Left", "F5", "ctrl+r", "ctrl+F5", "alt+Left"}) {
        RunCommand(std::string("xdotool key ") + key);
        std::this_thread::sleep_for(300ms);
    }
    // The keys reached the page: the keyboard still works in it.
    RunCommand("xdotool key Tab");
    std::this_thread::sleep_for(200ms);
    RunCommand("xdotool key space");
    EXPECT_TRUE(run.WaitFor("click", "radio_auto", 5s, before));
    std::this_thread::sleep_for(1s);
    const auto lines = run.Trace();
    for (size_t i = before; i < lines.size(); ++i)
        EXPECT_TRUE(lines[i].event == "click" || lines[i].event == "timer") << lines[i].event << " " << lines[i].argument;
    EXPECT_TRUE(run.Running());
}

} // namespace
