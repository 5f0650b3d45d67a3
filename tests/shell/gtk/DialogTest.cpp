// The dialog in the test process: every way of ending releases the run's state, and reports after the end are dropped.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "FileUtils.h"
#include "ShellHarness.h"
#include "UpdateController.h"
#include "UpdaterDlg.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct EndPath {
    const char* name;
    std::function<void(CUpdaterDlg&)> end;
    bool immediate;  // ends within the call; a close request is handled as a later event
};
void PrintTo(const EndPath& c, std::ostream* os) { *os << c.name; }

class DialogEnd : public testing::TestWithParam<EndPath> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
        fs::create_directories(ORVANE_TEST_TMP);
        std::string pattern = std::string(ORVANE_TEST_TMP) + "/dialog-XXXXXX";
        m_folder = std::string(mkdtemp(pattern.data())) + "/";
        fs::create_directories(m_folder + "config");
        std::ofstream(m_folder + "config/config.xml")
            << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rootconfig><server><http RETRY_CONNECT_TIMES=\"1\" "
               "CONNECT_TIMEOUT=\"2\" RETRY_SLEEP=\"0\" LOG=\"0\"><url>http://127.0.0.1:"
            << m_refused.Port() << "/check</url><defurl>http://127.0.0.1:" << m_refused.Port()
            << "/check</defurl></http></server><local><setting MOT=\"0\"/></local></rootconfig>\n";
        fs::copy_file(ORVANE_SHIPPED_LOCAL, m_folder + "config/local.xml");
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(m_folder, ignored);
    }

    RefusedPort m_refused;
    std::string m_folder;
};

void Drain()
{
    const auto end = std::chrono::steady_clock::now() + 300ms;
    while (std::chrono::steady_clock::now() < end) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(5ms);
    }
}

TEST_P(DialogEnd, ReleasesTheRunAndDropsLateReports)
{
    CUpdaterDlg dialog(ToWide(m_folder), false);
    std::shared_ptr<CEventPort> port;
    bool scriptRan = true;
    bool dialogSet = false;
    dialog.PostToUi([&] {
        port = dialog.Controller()->Port();
        dialogSet = g_pDialog == &dialog;
        // Background mode: no page has been loaded, so there is no document for scripts.
        scriptRan = dialog.CallScript("setdftype('exe','')");
        // Queued before the end, due after it.
        std::thread([port] { port->Post(UPDATE_FAILED, 0, "post"); }).join();
        GetParam().end(dialog);
    });
    ASSERT_TRUE(dialog.DoModal());
    EXPECT_TRUE(dialogSet);
    EXPECT_FALSE(scriptRan);
    CUpdateController* controller = dialog.Controller();
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(controller->m_pTransport, nullptr);
    EXPECT_EQ(controller->m_pLocal, nullptr);
    EXPECT_EQ(controller->m_pConfig, nullptr);
    EXPECT_EQ(g_pDialog, nullptr);
    // A report queued before an immediate end is never handled.
    const std::string lastAtEnd = controller->m_strLastText;
    if (GetParam().immediate) {
        EXPECT_EQ(lastAtEnd, "");
    }

    // Workers that report after the end reach nothing.
    ASSERT_TRUE(port);
    std::thread([port] {
        port->Post(UPDATE_FAILED, 0, "download");
        port->Post(UPDATE_ANSWER, 0, "<UpdateFile/>");
        port->Post(UPDATE_PROGRESS, 50, "");
    }).join();
    bool ran = false;
    dialog.PostToUi([&] { ran = true; });
    Drain();
    EXPECT_FALSE(ran);
    EXPECT_EQ(controller->m_strLastText, lastAtEnd);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, DialogEnd,
    testing::Values(EndPath{"end_dialog", [](CUpdaterDlg& d) { d.EndDialog(); }, true},
                    // Alt+F4 and the window manager's close come as a close request.
                    EndPath{"window_close", [](CUpdaterDlg& d) { gtk_window_close(GTK_WINDOW(d.Window())); }, false},
                    EndPath{"finish_click", [](CUpdaterDlg& d) { d.Controller()->OnPageClick("progress_btn_finish"); }, true},
                    EndPath{"ignore_click", [](CUpdaterDlg& d) { d.Controller()->OnPageClick("newver_link_ignore"); }, true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
