// The window with the system's real web browser control: created, first navigation to the right file address, a missing HTML engine reported.
#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <mutex>
#include <string>

#include "BrowserPageView.h"
#include "PageAddress.h"
#include "UpdaterDlg.h"
#include "WinHarness.h"

namespace {

using namespace std::chrono_literals;

std::mutex s_debugLock;
std::string s_debugText;

// Collects what the process writes to the debug channel.
LONG CALLBACK CollectDebugOutput(EXCEPTION_POINTERS* info)
{
    const EXCEPTION_RECORD* record = info->ExceptionRecord;
    if (record->ExceptionCode == DBG_PRINTEXCEPTION_C && record->NumberParameters >= 2) {
        std::lock_guard<std::mutex> guard(s_debugLock);
        s_debugText += reinterpret_cast<const char*>(record->ExceptionInformation[1]);
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

std::string DebugText()
{
    std::lock_guard<std::mutex> guard(s_debugLock);
    return s_debugText;
}

// The real view, with what it was asked and what it reported noted on the way.
class CRecordingView : public IPageView, private IPageViewEvents {
public:
    bool Create(HWND parent, const RECT& place, IPageViewEvents& events) override
    {
        m_pEvents = &events;
        created = m_view.Create(parent, place, *this);
        return created;
    }
    bool Navigate(const std::string& address) override
    {
        if (navigated.empty())
            navigated = address;
        lastNavigated = address;
        return m_view.Navigate(address);
    }
    bool RunScript(const std::string& statement) override { return m_view.RunScript(statement); }
    bool TranslateAccelerator(MSG& message) override { return m_view.TranslateAccelerator(message); }
    void Activate() override { m_view.Activate(); }
    void Destroy() override { m_view.Destroy(); }

    bool created = false;
    std::string navigated;
    std::string lastNavigated;
    int beforeNavigate = 0;
    std::string noDocument;

private:
    void OnBeforeNavigate(const std::string& address, bool sameDocument) override
    {
        ++beforeNavigate;
        m_pEvents->OnBeforeNavigate(address, sameDocument);
    }
    void OnDocumentComplete(const std::string& address) override { m_pEvents->OnDocumentComplete(address); }
    void OnTitleChange(const std::string& title) override { m_pEvents->OnTitleChange(title); }
    void OnPageClick(const std::string& id) override { m_pEvents->OnPageClick(id); }
    void OnNoDocument(const std::string& address) override
    {
        noDocument = address;
        m_pEvents->OnNoDocument(address);
    }

    CBrowserPageView m_view;
    IPageViewEvents* m_pEvents = nullptr;
};

TEST(BrowserControl, CreatedNavigatesToTheLoadingPageAndReportsAMissingEngine)
{
    PVOID handler = AddVectoredExceptionHandler(1, CollectDebugOutput);
    ProgramFolder folder;
    auto recording = std::make_unique<CRecordingView>();
    CRecordingView* view = recording.get();
    CUpdaterDlg dialog(folder.Path(), true, std::move(recording));
    std::string noDocument;
    ASSERT_TRUE(RunDialog(dialog, [&] {
        // Without an engine no document ever comes; the view says so after its wait.
        WaitFor(
            [&] {
                OnUi(dialog, [&] { noDocument = view->noDocument; });
                return !noDocument.empty();
            },
            CBrowserPageView::kNoDocumentMs * 1ms + 10s);
        OnUi(dialog, [&] { dialog.EndDialog(); });
    }));
    RemoveVectoredExceptionHandler(handler);
    const std::string expected = PageAddress(folder.Utf8(), "home.html#/loading", AddressText::Literal);
    EXPECT_TRUE(view->created);
    EXPECT_EQ(view->navigated, expected);
    // The control took the navigation and reported it through its event sink.
    EXPECT_GE(view->beforeNavigate, 1);
    // The check meanwhile fails and asks for the error page: the report names the page
    // asked for last, and the program keeps running until it is ended.
    EXPECT_EQ(noDocument, view->lastNavigated);
    const std::string debug = DebugText();
    EXPECT_NE(debug.find("the system's HTML engine is missing"), std::string::npos) << debug;
    EXPECT_NE(debug.find(view->lastNavigated), std::string::npos) << debug;
}

} // namespace
