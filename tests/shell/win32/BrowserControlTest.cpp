// The window with the system's real web browser control: created, first navigation to the right file address, a missing HTML engine told to the user.
#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <string>

#include "BrowserPageView.h"
#include "PageAddress.h"
#include "UpdaterDlg.h"
#include "WinHarness.h"

namespace {

using namespace std::chrono_literals;

// The real view, with what it was asked and what it reported noted on the way.
class CRecordingView : public IPageView, private IPageViewEvents {
public:
    bool Create(HWND parent, const RECT& place, IPageViewEvents& events) override
    {
        m_pEvents = &events;
        created = m_view.Create(parent, place, *this);
        return created;
    }
    void Resize(const RECT& place, unsigned dpi) override { m_view.Resize(place, dpi); }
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
    ProgramFolder folder;
    auto recording = std::make_unique<CRecordingView>();
    CRecordingView* view = recording.get();
    CUpdaterDlg dialog(folder.Path(), true, std::move(recording));
    std::wstring message;
    UINT dpiAfterChange = 0;
    ASSERT_TRUE(RunDialog(dialog, [&] {
        // Moved to a monitor at 150 %: the control is placed and zoomed anew, document or not.
        OnUi(dialog, [&] {
            RECT suggested{0, 0, 900, 600};
            SendMessageW(dialog.Window(), 0x02E0 /* WM_DPICHANGED */, MAKEWPARAM(144, 144),
                         reinterpret_cast<LPARAM>(&suggested));
            dpiAfterChange = dialog.Dpi();
        });
        // Without an engine no document ever comes: the user is told, and the answer ends the run.
        HWND box = nullptr;
        WaitFor([&] { return (box = FindMessageBox(L"Orvane Upgrade", dialog.Window())) != nullptr; },
                CUpdaterDlg::kFirstDocumentMs * 1ms + 10s);
        if (box) {
            message = DialogTexts(box);
            PostMessageW(box, WM_COMMAND, IDOK, 0);
        }
        WaitFor([] { return DialogEnded(); }, 10s);
    }));
    const std::string expected = PageAddress(folder.Utf8(), "home.html#/loading", AddressText::Literal);
    EXPECT_TRUE(view->created);
    EXPECT_EQ(view->navigated, expected);
    // The control took the navigation and reported it through its event sink.
    EXPECT_GE(view->beforeNavigate, 1);
    EXPECT_NE(message.find(L"cannot be shown on this system"), std::wstring::npos);
    EXPECT_EQ(dpiAfterChange, 144u);
}

} // namespace
