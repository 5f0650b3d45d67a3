// Page bridge: start-up, titles, clicks, timers, the end of a run and the answer decisions, with real configuration files.
#include "WorkflowFixture.h"

namespace {

// ---- start-up ----

struct StartCase {
    const char* name;
    // True starts the controller in mini mode, which navigates to the loading page at once; false
    // is background mode, which navigates nowhere at start.
    bool mini;
    // Value written into the configuration beside the check address; the table shows that only the
    // exact text "1" shortens the background delay, while "0" and "yes" keep the long one.
    const char* mot;
    // Expected period of the single check timer armed at start: 2000 in mini mode whatever the
    // value, 2000 in background mode with "1", and 120000 otherwise.
    unsigned period;
};
// Lets gtest print a case by its name in failure messages instead of dumping the struct's bytes.
void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }


class StartUp : public WorkflowFixture, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartUp, FirstPageAndCheckDelay)
{
    WriteConfig("http://127.0.0.1:9/check", GetParam().mot);
    Start(GetParam().mini);
    // Start must arm exactly one timer; host.timers maps a timer identifier to its kind and
    // period, so its first entry is the only one.
    ASSERT_EQ(host.timers.size(), 1u);
    EXPECT_EQ(host.timers.begin()->second, std::make_pair(unsigned(TIMER_CHECK), GetParam().period));
    if (GetParam().mini) {
        EXPECT_EQ(host.navigations, std::vector<std::string>{"home.html#/loading"});
    } else {
        EXPECT_TRUE(host.navigations.empty());
    }
    // No start mode shows the window by itself; showing is left to the page titles tested below.
    EXPECT_EQ(host.shown, 0);
    // local.xml is rewritten at every start and keeps its values.
    EXPECT_EQ(Local("macadd"), "001122334455");
}

// The name lambda turns each case's name into the test's suffix, so names must be unique and
// usable as identifiers.
INSTANTIATE_TEST_SUITE_P(Modes, StartUp,
                         ::testing::Values(StartCase{"Mini", true, "0", 2000}, StartCase{"MiniWithMot", true, "1", 2000},
                                           StartCase{"Background", false, "0", 120000},
                                           StartCase{"BackgroundOtherMot", false, "yes", 120000},
                                           StartCase{"BackgroundWithMot", false, "1", 2000}),
                         [](const auto& info) { return info.param.name; });

// Without the config folder the start behaves like a background run without the value: one timer
// with the long period, read from timerLog, which records each timer start in order.
TEST_F(WorkflowFixture, MissingConfigurationStillStartsWithTheLongDelay)
{
    RemoveAll(m_module + "config");
    Start(false);
    ASSERT_EQ(host.timerLog.size(), 1u);
    EXPECT_EQ(host.timerLog[0].second, 120000u);
    // local.xml is created from the empty template with the defaults filled in.
    EXPECT_EQ(Local("differSetter"), "/install/install.exe");
}

// ---- titles ----

struct TitleCase {
    const char* name;
    const char* title;
    // Text written inside an autoset element of local.xml; the table shows only "0" and "1" send
    // the offer page on to the download page, while "2", "01" or no element show the window.
    const char* autoset;  // nullptr: no autoset element
    // Stored as the controller's last reason before the title arrives; the info page's script
    // carries it, and an empty reason sends no script.
    const char* lastText;
    const char* navigation;  // expected single navigation, "" for none
    // How many times this one title is expected to show the window.
    int shown;
    const char* script;  // expected single script, "" for none
    bool mini = false;   // mini mode, without the loading page's title before this one
};
void PrintTo(const TitleCase& c, std::ostream* os) { *os << c.name; }


class Titles : public WorkflowFixture, public ::testing::WithParamInterface<TitleCase> {};

TEST_P(Titles, Act)
{
    const TitleCase& c = GetParam();
    // An empty string writes local.xml with no autoset element at all, which is the unset case.
    WriteLocal(c.autoset ? std::string("<autoset>") + c.autoset + "</autoset>" : "");
    Start(c.mini);
    // Drops the loading-page navigation of a mini start, so only what the title causes is
    // compared.
    host.navigations.clear();
    ctl->m_strLastText = c.lastText;
    ctl->OnTitleChange(c.title);
    if (*c.navigation)
        EXPECT_EQ(host.navigations, std::vector<std::string>{c.navigation});
    else
        EXPECT_TRUE(host.navigations.empty());
    EXPECT_EQ(host.shown, c.shown);
    if (*c.script)
        EXPECT_EQ(host.scripts, std::vector<std::string>{c.script});
    else
        EXPECT_TRUE(host.scripts.empty());
    // No title ends the run; ending is left to clicks and to the hidden runs tested further down.
    EXPECT_FALSE(host.ended);
}

// Title matching is exact and case-sensitive, so "Loading" and the shell's own title do nothing; a
// "setting" title does nothing even with a reason stored.
INSTANTIATE_TEST_SUITE_P(
    Table, Titles,
    ::testing::Values(TitleCase{"LoadingShows", "loading", nullptr, "", "", 1, ""},
                      TitleCase{"NewverAuto", "newver", "0", "", "home.html#/download", 0, ""},
                      TitleCase{"NewverAutoDownload", "newver", "1", "", "home.html#/download", 0, ""},
                      TitleCase{"NewverNotify", "newver", "2", "", "", 1, ""},
                      TitleCase{"NewverUnset", "newver", nullptr, "", "", 1, ""},
                      TitleCase{"NewverOther", "newver", "01", "", "", 1, ""},
                      TitleCase{"InfoWithReason", "info", nullptr, "nodisk", "", 0, "showInfo('error','nodisk')"},
                      TitleCase{"InfoWithoutReason", "info", nullptr, "", "", 0, ""},
                      TitleCase{"SettingIgnored", "setting", nullptr, "post", "", 0, ""},
                      TitleCase{"CaseDiffers", "Loading", nullptr, "", "", 0, ""},
                      TitleCase{"ShellTitle", "home.html", nullptr, "", "", 0, ""},
                      // Mini mode: an answer quicker than the loading page's fade-in replaces it
                      // before its title comes; the next page shows the window instead.
                      TitleCase{"MiniInfoFirst", "info", nullptr, "uptodate", "", 1, "showInfo('error','uptodate')", true},
                      TitleCase{"MiniAutomaticNewverFirst", "newver", "0", "", "home.html#/download", 1, "", true},
                      TitleCase{"MiniNotifyNewverFirst", "newver", "2", "", "", 1, "", true}),
    [](const auto& info) { return info.param.name; });

TEST_F(WorkflowFixture, ScriptsWithoutADocumentAreDropped)
{
    Start(false);
    host.hasDocument = false;
    // ShowProgress reports whether the script reached a page; without a document it returns false
    // and the script is dropped rather than kept, since after the second call only one script is
    // recorded.
    EXPECT_FALSE(ctl->ShowProgress("download", 5));
    host.hasDocument = true;
    EXPECT_TRUE(ctl->ShowProgress("download", 5));
    EXPECT_EQ(host.scripts, std::vector<std::string>{"changeDownProcress('download','5')"});
}

// ---- clicks ----

struct ClickCase {
    const char* name;
    const char* id;
    const char* autoset;  // expected autoset in local.xml afterwards ("" = unchanged/absent)
    // Expected ckset afterwards: every click leaves "1" except the ignore link, which stores "0"
    // and so marks the offered version as skipped.
    const char* ckset;
    // True for the clicks that end the run: the setting, info and finish buttons and the ignore
    // link.
    bool ended;
    const char* navigation;
    // True when the click should hand the detail address from config.xml to the browser.
    bool opensBrowser;
};
void PrintTo(const ClickCase& c, std::ostream* os) { *os << c.name; }


class Clicks : public WorkflowFixture, public ::testing::WithParamInterface<ClickCase> {};

TEST_P(Clicks, Act)
{
    const ClickCase& c = GetParam();
    // A mini start navigates to the loading page; that navigation is cleared so only the click's
    // own is compared.
    Start(true);
    host.navigations.clear();
    ctl->OnPageClick(c.id);
    EXPECT_EQ(Local("autoset"), c.autoset);
    EXPECT_EQ(Local("ckset"), c.ckset);
    EXPECT_EQ(host.ended, c.ended);
    if (*c.navigation)
        EXPECT_EQ(host.navigations, std::vector<std::string>{c.navigation});
    else
        EXPECT_TRUE(host.navigations.empty());
    if (c.opensBrowser)
        EXPECT_EQ(host.opened, std::vector<std::string>{"http://127.0.0.1:9/pc"});
    else
        EXPECT_TRUE(host.opened.empty());
}

// Ids are compared exactly: a different case, an extra suffix or an empty id change nothing, and
// each radio stores its own autoset, from "0" for auto to "3" for manual.
INSTANTIATE_TEST_SUITE_P(
    Table, Clicks,
    ::testing::Values(ClickCase{"SettingNext", "btn_setting_next", "", "1", true, "", false},
                      ClickCase{"InfoClose", "btn_info_close", "", "1", true, "", false},
                      ClickCase{"Finish", "progress_btn_finish", "", "1", true, "", false},
                      ClickCase{"Update", "newver_btn_update", "", "1", false, "home.html#/download", false},
                      ClickCase{"Detail", "newver_link_detail", "", "1", false, "", true},
                      ClickCase{"Ignore", "newver_link_ignore", "", "0", true, "", false},
                      ClickCase{"RadioAuto", "radio_auto", "0", "1", false, "", false},
                      ClickCase{"RadioAutoDownload", "radio_autodownload", "1", "1", false, "", false},
                      ClickCase{"RadioNotify", "radio_notifyme", "2", "1", false, "", false},
                      ClickCase{"RadioManual", "radio_manual", "3", "1", false, "", false},
                      ClickCase{"CaseDiffers", "Radio_auto", "", "1", false, "", false},
                      ClickCase{"Prefix", "radio_auto_", "", "1", false, "", false},
                      ClickCase{"NoId", "", "", "1", false, "", false}),
    [](const auto& info) { return info.param.name; });

// The detail link hands the settings' address to the browser only when it is a web address.
struct DetailCase {
    const char* name;
    const char* address;
    // Expected outcome: only http and https addresses open, with the scheme matched in any letter
    // case.
    bool opens;
};
void PrintTo(const DetailCase& c, std::ostream* os) { *os << c.name; }

class DetailLink : public WorkflowFixture, public ::testing::WithParamInterface<DetailCase> {};

TEST_P(DetailLink, OpensOnlyWebAddresses)
{
    const DetailCase& c = GetParam();
    const std::string path = m_module + "config/config.xml";
    std::string text = ReadFileText(path);
    const std::string shipped = "http://127.0.0.1:9/pc";
    // Swaps the shipped detail address in the real config.xml for the case's address before the
    // start reads it.
    text.replace(text.find(shipped), shipped.size(), c.address);
    WriteFileText(path, text);
    Start(true);
    ctl->OnPageClick("newver_link_detail");
    if (c.opens)
        EXPECT_EQ(host.opened, std::vector<std::string>{c.address});
    else
        EXPECT_TRUE(host.opened.empty());
}

// Local files, bare program names, script addresses and the empty address are all refused.
INSTANTIATE_TEST_SUITE_P(Table, DetailLink,
                         ::testing::Values(DetailCase{"Http", "http://example.test/pc", true},
                                           DetailCase{"HttpsAnyCase", "HTTPS://example.test/pc", true},
                                           DetailCase{"LocalFile", "file:///bin/sh", false},
                                           DetailCase{"ProgramName", "xterm", false},
                                           DetailCase{"Script", "javascript:alert(1)", false},
                                           DetailCase{"Empty", "", false}),
                         [](const auto& info) { return info.param.name; });

TEST_F(WorkflowFixture, SecondRadioClickReplacesTheFirst)
{
    Start(true);
    ctl->OnPageClick("radio_autodownload");
    ctl->OnPageClick("radio_notifyme");
    const std::string text = ReadFileText(LocalPath());
    // find equal to rfind means the tag occurs once: the second click rewrote the element instead
    // of adding another.
    EXPECT_EQ(text.find("<autoset>"), text.rfind("<autoset>"));
    EXPECT_EQ(Local("autoset"), "2");
}

// ---- timers ----

TEST_F(WorkflowFixture, EstimatedProgressStopsAtEighty)
{
    Start(true);
    for (unsigned timer : {unsigned(TIMER_UNPACK), unsigned(TIMER_INSTALL)}) {
        host.scripts.clear();
        // Each phase starts from zero, so both produce the same ramp of scripts.
        ctl->m_nProgress = 0;
        ctl->StartTimer(timer);
        // m_nTimerId holds the identifier StartTimer got from the host, used below to check that
        // the timer is gone.
        const unsigned identifier = ctl->m_nTimerId;
        ASSERT_NE(host.Running(timer), 0u);
        // Nine ticks give eight scripts running from 10 to 80; the ninth tick finds the estimate
        // at 80, sends nothing and stops the timer.
        for (int i = 0; i < 9; ++i)
            ctl->OnTimer(timer);
        const std::string phase = timer == TIMER_UNPACK ? "unpress" : "install";
        ASSERT_EQ(host.scripts.size(), 8u);
        EXPECT_EQ(host.scripts.front(), "changeDownProcress('" + phase + "','10')");
        EXPECT_EQ(host.scripts.back(), "changeDownProcress('" + phase + "','80')");
        EXPECT_EQ(host.timers.count(identifier), 0u) << "the ninth tick stops the timer";
    }
    // timerLog[0] is the check timer armed at start; the unpack timer ticks with period 200 and
    // the install timer with 1000.
    EXPECT_EQ(host.timerLog[1], std::make_pair(unsigned(TIMER_UNPACK), 200u));
    EXPECT_EQ(host.timerLog[2], std::make_pair(unsigned(TIMER_INSTALL), 1000u));
}

TEST_F(WorkflowFixture, ManualPreferenceSkipsTheCheck)
{
    // Autoset "3" is the manual preference, the value the radio_manual click stores; the "1" value
    // would otherwise make the check come early.
    WriteLocal("<autoset>3</autoset>");
    WriteConfig("http://127.0.0.1:9/check", "1");
    Start(true);
    // Under the manual preference the check tick stops every timer, queues no report for Pump to
    // run, hides nothing and ends nothing.
    ctl->OnTimer(TIMER_CHECK);
    EXPECT_TRUE(host.timers.empty());
    EXPECT_EQ(host.Pump(), 0);
    EXPECT_EQ(host.hidden, 0);
    EXPECT_FALSE(host.ended) << "in mini mode the loading page stays up";
}

// ---- end of the run ----

TEST_F(WorkflowFixture, ReportsAfterTheEndAreDropped)
{
    Start(true);
    // The test keeps its own reference to the port, as a transport worker would, so the port
    // outlives the controller.
    std::shared_ptr<CEventPort> port = ctl->Port();
    port->Post(UPDATE_FAILED, 0, "post");  // queued before the end
    // Closing the info page ends the run.
    ctl->OnPageClick("btn_info_close");
    ASSERT_TRUE(host.ended);
    port->Post(UPDATE_FAILED, 0, "download");  // posted after the end
    // ForwardTransportEvent posts a transport report onto the given port, the path a worker takes.
    CUpdateController::ForwardTransportEvent(*port, UPDATE_ANSWER, "<x/>");
    host.navigations.clear();
    // Neither the report queued before the end nor those posted after it changes the pages or the
    // stored reason.
    host.Pump();
    EXPECT_TRUE(host.navigations.empty());
    EXPECT_TRUE(ctl->m_strLastText.empty());

    // The controller goes first, the port (held by a worker) later.
    ctl.reset();
    // Once the controller is gone, a post on the still-held port is not run by Pump and the port
    // reports itself closed.
    port->Post(UPDATE_PROGRESS, 50, "");
    EXPECT_EQ(host.Pump(), 0);
    EXPECT_FALSE(port->IsOpen());
}

TEST_F(WorkflowFixture, TransportReportsCarryTheirDatumToTheUiThread)
{
    Start(true);
    const int percent = 42;
    // For progress the datum is the address of an int percentage, read as such; the other kinds
    // carry text.
    ctl->OnTransportEvent(UPDATE_PROGRESS, reinterpret_cast<const char*>(&percent));
    // Kind 3 is not a transport report and is not queued, which is why Pump runs two reports and
    // not three.
    ctl->OnTransportEvent(3, "ignored");  // not a transport kind
    ctl->OnTransportEvent(UPDATE_FAILED, "nodisk");
    // OnTransportEvent only queues; the controller's state changes when Pump runs the queue on the
    // UI thread.
    EXPECT_EQ(ctl->m_nProgress, 0) << "nothing changes before the UI thread runs the reports";
    host.scripts.clear();
    host.navigations.clear();
    EXPECT_EQ(host.Pump(), 2);
    EXPECT_EQ(host.scripts, std::vector<std::string>{"changeDownProcress('download','42')"});
    // The failure's word becomes the stored reason and sends the pages to the info page.
    EXPECT_EQ(host.navigations, std::vector<std::string>{"home.html#/info"});
    EXPECT_EQ(ctl->m_strLastText, "nodisk");
}

// ---- answer decisions ----

std::string Offer(const std::string& version, const std::string& size, const std::string& kitty = "")
{
    // Builds a service answer offering one package; size fills the Size attribute that picks the
    // package kind, and a non-empty kitty attribute overrides a skipped version, as the table
    // below shows.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><UpdateInfo><Description>d</Description>"
           "<UpdateFile Filename=\"p.zip\" Description=\"d\" Size=\"" + size + "\" OperatingSystem=\"x\" Version=\"" +
           version + "\" MD5=\"\" URL=\"http://127.0.0.1:9/packages\" kitty=\"" + kitty + "\"/></UpdateInfo>";
}

struct AnswerCase {
    const char* name;
    bool mini;
    // ckset written to local.xml before start; "0" together with a newver element marks that
    // version as skipped.
    std::string cksetBefore;
    std::string local;   // extra local.xml elements
    std::string answer;
    // The single setdftype script expected: its first argument is the package kind chosen by size,
    // its second "mini" in mini mode and empty in background mode.
    const char* script;  // "" when no offer is made
    const char* navigation;
    const char* newver;  // newver in local.xml afterwards
    const char* ckset;  // ckset afterwards
};
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }


class Answers : public WorkflowFixture, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(Answers, Decide)
{
    const AnswerCase& c = GetParam();
    WriteLocal(c.local, c.cksetBefore);
    Start(c.mini);
    host.navigations.clear();
    // HandleReport is called directly, as Pump would after a posted answer, so the decision runs
    // at once.
    ctl->HandleReport(UPDATE_ANSWER, 0, c.answer);
    if (*c.script)
        EXPECT_EQ(host.scripts, std::vector<std::string>{c.script});
    else
        EXPECT_TRUE(host.scripts.empty());
    if (*c.navigation)
        EXPECT_EQ(host.navigations, std::vector<std::string>{c.navigation});
    else
        EXPECT_TRUE(host.navigations.empty());
    EXPECT_EQ(Local("newver"), c.newver);
    EXPECT_EQ(Local("ckset"), c.ckset);
    EXPECT_EQ(host.shown, 0) << "the offer page's title decides about showing";
    EXPECT_FALSE(host.ended);
}

// local.xml element for a version the user skipped; a case pairs it with ckset "0" for the skip to
// hold.
const std::string kSkipped = "<newver>V2</newver>";

// Sizes 5 and 19 give the rar package and 20 and 25 the exe one; a size that is not a number is no
// offer. A skipped V2 suppresses V2 and V1 without any navigation, while V3 is offered, replaces
// newver and resets ckset to "1".
INSTANTIATE_TEST_SUITE_P(
    Table, Answers,
    ::testing::Values(
        AnswerCase{"Empty", true, "1", "", "", "", "home.html#/info", "", "1"},
        AnswerCase{"UpToDate", true, "1", "", "<UpdateInfo><ErrMsg>up to date</ErrMsg><UpdateFile/></UpdateInfo>", "",
                   "home.html#/info", "", "1"},
        AnswerCase{"NotXml", true, "1", "", "garbage", "", "home.html#/info", "", "1"},
        AnswerCase{"Size19IsRar", true, "1", "", Offer("V2", "19"), "setdftype('rar','mini')", "home.html#/newver", "V2", "1"},
        AnswerCase{"Size20IsExe", true, "1", "", Offer("V2", "20"), "setdftype('exe','mini')", "home.html#/newver", "V2", "1"},
        AnswerCase{"SizeNotNumeric", true, "1", "", Offer("V2", "big"), "", "home.html#/info", "", "1"},
        AnswerCase{"Background", false, "1", "", Offer("V2", "25"), "setdftype('exe','')", "home.html#/newver", "V2", "1"},
        AnswerCase{"SkippedStaysSkipped", true, "0", kSkipped, Offer("V2", "5"), "", "", "V2", "0"},
        AnswerCase{"OlderStaysSkipped", true, "0", kSkipped, Offer("V1", "5"), "", "", "V2", "0"},
        AnswerCase{"KittyOffersAnyway", true, "0", kSkipped, Offer("V2", "5", "k"),
                   "setdftype('rar','mini')", "home.html#/newver", "V2", "1"},
        AnswerCase{"NewerIsOffered", true, "0", kSkipped, Offer("V3", "5"), "setdftype('rar','mini')",
                   "home.html#/newver", "V3", "1"},
        AnswerCase{"NotSkipped", true, "1", kSkipped, Offer("V2", "5"), "setdftype('rar','mini')", "home.html#/newver", "V2",
                   "1"}),
    [](const auto& info) { return info.param.name; });

// ---- a run without an offer: what the user reads, and the end of a run nobody sees ----

// One thing that happens to the controller, in order.
struct Step {
    // Answer and Failure go through HandleReport, Title through OnTitleChange, and CheckTick fires
    // the check timer and ignores text.
    enum Kind { Answer, Failure, Title, CheckTick } kind;
    std::string text;
};
Step AnswerStep(const std::string& answer) { return {Step::Answer, answer}; }
Step FailureStep(const std::string& word) { return {Step::Failure, word}; }
Step TitleStep(const std::string& title) { return {Step::Title, title}; }

// An answer with an error message and no package.
const std::string kUpToDate = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><UpdateInfo><ErrMsg>The client is up to date</ErrMsg></UpdateInfo>";

struct NoOfferCase {
    const char* name;
    bool mini;
    std::string local;  // extra local.xml elements
    std::vector<Step> steps;
    const char* reason;   // what the error page shows; nullptr: the run ends without a page
};
void PrintTo(const NoOfferCase& c, std::ostream* os) { *os << c.name; }

class NoOffer : public WorkflowFixture, public ::testing::WithParamInterface<NoOfferCase> {};

TEST_P(NoOffer, ShowsTheReasonOrEnds)
{
    const NoOfferCase& c = GetParam();
    // A version the user skipped earlier: ckset "0" with newver V2.
    const bool skipped = c.local.find("<newver>") != std::string::npos;
    WriteLocal(c.local, skipped ? "0" : "1");
    Start(c.mini);
    // In mini mode the loading title comes first, so the window is already shown when the steps
    // run.
    if (c.mini)
        ctl->OnTitleChange("loading");
    for (const Step& step : c.steps) {
        switch (step.kind) {
        case Step::Answer: ctl->HandleReport(UPDATE_ANSWER, 0, step.text); break;
        case Step::Failure: ctl->HandleReport(UPDATE_FAILED, 0, step.text); break;
        case Step::Title: ctl->OnTitleChange(step.text); break;
        case Step::CheckTick: ctl->OnTimer(TIMER_CHECK); break;
        }
    }
    // With no reason, the run must end without the info page and without ever showing the window.
    if (!c.reason) {
        EXPECT_TRUE(host.ended) << "a hidden run that has nothing more to do ends";
        EXPECT_FALSE(host.Navigated("home.html#/info"));
        EXPECT_EQ(host.shown, 0);
        return;
    }
    EXPECT_FALSE(host.ended);
    ASSERT_FALSE(host.navigations.empty());
    EXPECT_EQ(host.navigations.back(), "home.html#/info");
    // Only the info page's own script is checked: the stored reason reaches it once the info title
    // arrives.
    host.scripts.clear();
    ctl->OnTitleChange("info");
    EXPECT_EQ(host.scripts, std::vector<std::string>{std::string("showInfo('error','") + c.reason + "')"});
}

const std::string kOffer = Offer("V2", "5");
// Wraps a value in an autoset element for a case's extra local.xml text.
std::string Autoset(const char* value) { return std::string("<autoset>") + value + "</autoset>"; }

// An ErrMsg counts as up to date even beside an UpdateFile, while a cut-off ErrMsg or a proxy's
// HTML is the "post" failure. In background mode autoset "2" makes the offer title show the
// window, so a later failure has a page; autoset "0" goes straight on to download unseen, so the
// failure ends the run.
INSTANTIATE_TEST_SUITE_P(
    Table, NoOffer,
    ::testing::Values(
        // The service answered and offered nothing: no failure.
        NoOfferCase{"ErrMsgIsUpToDate", true, "", {AnswerStep(kUpToDate)}, "uptodate"},
        NoOfferCase{"ErrMsgBesideUpdateFileIsUpToDate", true, "",
                    {AnswerStep("<r><ErrMsg>x</ErrMsg><UpdateFile Filename=\"a.zip\"/></r>")}, "uptodate"},
        // No answer or none that can be read: a failure.
        NoOfferCase{"EmptyAnswerFails", true, "", {AnswerStep("")}, "post"},
        NoOfferCase{"UnreadableAnswerFails", true, "", {AnswerStep("garbage")}, "post"},
        NoOfferCase{"CutOffErrMsgFails", true, "", {AnswerStep("<UpdateInfo><ErrMsg>The client is up to da")}, "post"},
        NoOfferCase{"ProxyErrorPageFails", true, "", {AnswerStep("<html><body>502 Bad Gateway</body></html>")}, "post"},
        NoOfferCase{"CheckFails", true, "", {FailureStep("post")}, "post"},
        // Background mode: a window that was shown tells the user...
        NoOfferCase{"ShownBackgroundRunShowsItsFailure", false, Autoset("2"),
                    {AnswerStep(kOffer), TitleStep("newver"), FailureStep("download")}, "download"},
        // ...a hidden one has nobody to tell and ends.
        NoOfferCase{"HiddenUpToDateEnds", false, "", {AnswerStep(kUpToDate)}, nullptr},
        NoOfferCase{"HiddenUnreadableAnswerEnds", false, "", {AnswerStep("garbage")}, nullptr},
        NoOfferCase{"HiddenCheckFailureEnds", false, Autoset("2"), {FailureStep("post")}, nullptr},
        NoOfferCase{"HiddenManualEnds", false, Autoset("3"), {Step{Step::CheckTick, ""}}, nullptr},
        NoOfferCase{"HiddenAutomaticDownloadFailureEnds", false, Autoset("0"),
                    {AnswerStep(kOffer), TitleStep("newver"), FailureStep("download")}, nullptr},
        NoOfferCase{"HiddenSkippedVersionEnds", false, "<newver>V2</newver>", {AnswerStep(kOffer)}, nullptr}),
    [](const auto& info) { return info.param.name; });

// ---- the package kind reaches the pages also when no page existed at the answer ----

struct PackageTypeCase {
    const char* name;
    bool mini;
    std::string local;
    std::string size;
    bool documentAtAnswer;  // background mode has loaded no page when the answer comes
    const char* script;     // the one setdftype the pages receive
    const char* afterTitle; // navigation made by the offer page's title, "" for none
};
void PrintTo(const PackageTypeCase& c, std::ostream* os) { *os << c.name; }

class PackageType : public WorkflowFixture, public ::testing::WithParamInterface<PackageTypeCase> {};

TEST_P(PackageType, ReachesTheOfferPage)
{
    const PackageTypeCase& c = GetParam();
    WriteLocal(c.local);
    Start(c.mini);
    // Background cases answer with no document, so the setdftype script cannot run then and must
    // wait for the offer page's title.
    host.hasDocument = c.documentAtAnswer;
    ctl->HandleReport(UPDATE_ANSWER, 0, Offer("V2", c.size));
    // Whatever the document, the answer itself sends the pages to the offer page.
    ASSERT_EQ(host.navigations.back(), "home.html#/newver");
    host.hasDocument = true;
    host.navigations.clear();
    ctl->OnTitleChange("newver");
    // scripts was not cleared after the answer, so one entry means exactly one delivery: at the
    // title when no document existed, at the answer in mini mode.
    EXPECT_EQ(host.scripts, std::vector<std::string>{c.script});
    if (*c.afterTitle)
        EXPECT_EQ(host.navigations, std::vector<std::string>{c.afterTitle});
    else
        EXPECT_TRUE(host.navigations.empty());
    // A later return to the offer page (download only) does not repeat it.
    ctl->OnTitleChange("newver");
    EXPECT_EQ(host.scripts.size(), 1u);
}

// Size 25 gives the exe package and 5 the rar one; the automatic autoset "0" also sends the offer
// page on to the download page.
INSTANTIATE_TEST_SUITE_P(
    Table, PackageType,
    ::testing::Values(
        PackageTypeCase{"BackgroundFullPackage", false, "", "25", false, "setdftype('exe','')", ""},
        PackageTypeCase{"BackgroundAutomaticFullPackage", false, Autoset("0"), "25", false, "setdftype('exe','')",
                        "home.html#/download"},
        PackageTypeCase{"BackgroundDifferentialPackage", false, "", "5", false, "setdftype('rar','')", ""},
        PackageTypeCase{"MiniMadeOnceAtTheAnswer", true, "", "25", true, "setdftype('exe','mini')", ""}),
    [](const auto& info) { return info.param.name; });

} // namespace
