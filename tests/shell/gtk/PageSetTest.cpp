// The page language follows the user's locale, and the shipped page set runs in the real window end to end.
#include <gtest/gtest.h>

#include <thread>

#include "ShellHarness.h"

namespace {

using namespace std::chrono_literals;

struct LanguageCase {
    const char* name;
    std::map<std::string, std::string> env;
    const char* reported;  // navigator.language in the page
};
void PrintTo(const LanguageCase& c, std::ostream* os) { *os << c.name; }

class PageLanguage : public testing::TestWithParam<LanguageCase> {};

TEST_P(PageLanguage, FollowsTheUsersLocale)
{
    UpdaterOptions options;
    options.env = GetParam().env;
    UpdaterProcess run(options);
    const auto line = run.WaitFor("title", std::string("lang:") + GetParam().reported, 20s);
    EXPECT_TRUE(line) << "titles seen: " << [&] {
        std::string titles;
        for (const auto& l : run.Trace())
            if (l.event == "title")
                titles += l.argument + " ";
        return titles;
    }();
}

INSTANTIATE_TEST_SUITE_P(
    Locales, PageLanguage,
    testing::Values(LanguageCase{"lang_chinese", {{"LANG", "zh_CN.UTF-8"}}, "zh-CN"},
                    LanguageCase{"lc_all_wins", {{"LANG", "zh_CN.UTF-8"}, {"LC_ALL", "en_US.UTF-8"}}, "en-US"},
                    LanguageCase{"lc_messages", {{"LANG", "en_GB.UTF-8"}, {"LC_MESSAGES", "zh_CN.GBK"}}, "zh-CN"}),
    [](const auto& info) { return std::string(info.param.name); });

// The shipped pages: the loading page shows the window, the failed check leads to the
// error page, which gets its failure word, and its close button ends the program.
TEST(PageSet, LoadingThenErrorPageThenCloseButton)
{
    UpdaterOptions options;
    options.fixturePages = false;
    options.background = false;  // the page set brings its own strip picture
    UpdaterProcess run(options);
    ASSERT_TRUE(run.WaitFor("title", "loading", 20s));
    ASSERT_TRUE(run.WaitFor("show", "", 5s));
    ASSERT_TRUE(run.WaitFor("timer", "1", 10s));
    const auto info = run.WaitFor("title", "info", 30s);
    ASSERT_TRUE(info);
    EXPECT_TRUE(run.WaitFor("script", "showInfo('error','post')", 5s));

    // The error page's only button, reached from the keyboard: its click reports the button itself.
    std::string id;
    for (int i = 0; i < 100 && (id = run.WindowId()).empty(); ++i)
        std::this_thread::sleep_for(50ms);
    run.MoveTo(300, 200);
    RunCommand("xdotool windowfocus --sync " + id);
    std::this_thread::sleep_for(500ms);
    RunCommand("xdotool key Tab");
    std::this_thread::sleep_for(200ms);
    RunCommand("xdotool key space");
    EXPECT_TRUE(run.WaitFor("click", "btn_info_close", 5s));
    EXPECT_EQ(run.WaitExit(), 0);
}

} // namespace
