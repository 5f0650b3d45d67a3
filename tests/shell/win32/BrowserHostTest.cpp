// The page view's answers to the browser control, by calls into its site as the control makes them (Wine's control shows no documents): browser keys, new windows, ambient properties, clicks following the shown document, tear-down.
#include <gtest/gtest.h>

#include <windows.h>

#include <exdispid.h>
#include <idispids.h>
#include <mshtmdid.h>
#include <mshtmhst.h>
#include <ocidl.h>

#include <ostream>
#include <string>
#include <vector>

#include "BrowserPageView.h"

namespace {

constexpr GUID kHtmlDocumentEvents2 = {0x3050f613, 0x98b5, 0x11cf, {0xbb, 0x82, 0x00, 0xaa, 0x00, 0xbd, 0xce, 0x0b}};

// A document standing in for the control's: its one connection point (the document events)
// counts who connects and disconnects.
class CStandInDocument final : public IDispatch, public IConnectionPointContainer, public IConnectionPoint {
public:
    int advised = 0;
    int unadvised = 0;
    bool Connected() const { return advised > unadvised; }

    STDMETHODIMP QueryInterface(REFIID riid, void** out) override
    {
        *out = nullptr;
        if (riid == IID_IUnknown || riid == IID_IDispatch)
            *out = static_cast<IDispatch*>(this);
        else if (riid == IID_IConnectionPointContainer)
            *out = static_cast<IConnectionPointContainer*>(this);
        else if (riid == IID_IConnectionPoint)
            *out = static_cast<IConnectionPoint*>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_nRefs; }
    STDMETHODIMP_(ULONG) Release() override { return --m_nRefs; }  // lives on the test's stack

    STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return DISP_E_MEMBERNOTFOUND;
    }

    STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
    STDMETHODIMP FindConnectionPoint(REFIID riid, IConnectionPoint** point) override
    {
        *point = nullptr;
        if (riid != kHtmlDocumentEvents2)
            return CONNECT_E_NOCONNECTION;
        *point = static_cast<IConnectionPoint*>(this);
        AddRef();
        return S_OK;
    }

    STDMETHODIMP GetConnectionInterface(IID*) override { return E_NOTIMPL; }
    STDMETHODIMP GetConnectionPointContainer(IConnectionPointContainer**) override { return E_NOTIMPL; }
    STDMETHODIMP Advise(IUnknown*, DWORD* cookie) override
    {
        *cookie = static_cast<DWORD>(++advised);
        return S_OK;
    }
    STDMETHODIMP Unadvise(DWORD) override
    {
        ++unadvised;
        return S_OK;
    }
    STDMETHODIMP EnumConnections(IEnumConnections**) override { return E_NOTIMPL; }

private:
    ULONG m_nRefs = 1;
};

// The real view on Wine's control, showing the document the test puts there.
class CProbedView : public CBrowserPageView {
public:
    IDispatch* shown = nullptr;
    using CBrowserPageView::Site;

protected:
    IDispatch* DocumentObject() const override
    {
        if (shown)
            shown->AddRef();
        return shown;
    }
};

class CRecordedEvents : public IPageViewEvents {
public:
    std::vector<std::string> titles;
    void OnBeforeNavigate(const std::string&, bool) override {}
    void OnDocumentComplete(const std::string&) override {}
    void OnTitleChange(const std::string& title) override { titles.push_back(title); }
    void OnPageClick(const std::string&) override {}
    void OnNoDocument(const std::string&) override {}
};

VARIANT Text(const wchar_t* text)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(text);
    return v;
}

VARIANT Empty()
{
    VARIANT v;
    VariantInit(&v);
    return v;
}

// The view in a window of its own, as the dialog makes it.
class BrowserHostTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_hParent = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 600, 400, nullptr, nullptr,
                                    GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(m_hParent, nullptr);
        ASSERT_TRUE(m_view.Create(m_hParent, RECT{0, 33, 600, 401}, m_events));
        ASSERT_NE(m_view.Site(), nullptr);
    }
    void TearDown() override
    {
        m_view.Destroy();
        DestroyWindow(m_hParent);
    }

    // Calls the site as the control calls its event sink and ambient properties: arguments
    // in their declared order.
    HRESULT Invoke(DISPID id, std::vector<VARIANT> args = {}, VARIANT* result = nullptr, IUnknown* site = nullptr)
    {
        IDispatch* dispatch = nullptr;
        (site ? site : m_view.Site())->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch));
        std::vector<VARIANT> reversed(args.rbegin(), args.rend());
        DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
        const HRESULT hr = dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT,
                                            result ? DISPATCH_PROPERTYGET : DISPATCH_METHOD, &params, result,
                                            nullptr, nullptr);
        dispatch->Release();
        for (VARIANT& v : args)
            VariantClear(&v);
        return hr;
    }

    HWND m_hParent = nullptr;
    CRecordedEvents m_events;
    CProbedView m_view;
};

// Keys as the control meets them, with the modifiers held (the site reads them from the
// thread's key state).
enum Modifier { kNone = 0, kShift = 1, kCtrl = 2, kAlt = 4 };

struct KeyCase {
    const char* name;
    UINT message;
    WPARAM key;
    int modifiers;
    bool swallowed;
};
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class BrowserHostKeys : public BrowserHostTest, public testing::WithParamInterface<KeyCase> {};

void HoldModifiers(int modifiers)
{
    BYTE state[256] = {};
    if (modifiers & kShift)
        state[VK_SHIFT] = state[VK_LSHIFT] = 0x80;
    if (modifiers & kCtrl)
        state[VK_CONTROL] = state[VK_LCONTROL] = 0x80;
    if (modifiers & kAlt)
        state[VK_MENU] = state[VK_LMENU] = 0x80;
    SetKeyboardState(state);
}

TEST_P(BrowserHostKeys, TheBrowsersOwnKeysGoNowhereThePagesKeysPass)
{
    const KeyCase& c = GetParam();
    MSG message{};
    message.hwnd = m_hParent;
    message.message = c.message;
    message.wParam = c.key;
    message.lParam = (c.message == WM_SYSKEYDOWN && (c.modifiers & kAlt)) ? (1 << 29) | 1 : 1;
    if (c.message == WM_MOUSEWHEEL) {
        message.wParam = MAKEWPARAM((c.modifiers & kCtrl) ? MK_CONTROL : 0, WHEEL_DELTA);
        message.lParam = MAKELPARAM(300, 200);
    }
    HoldModifiers(c.modifiers);
    if (c.message == WM_KEYDOWN || c.message == WM_SYSKEYDOWN) {
        // What the control asks the page host about every key.
        IDocHostUIHandler* handler = nullptr;
        ASSERT_EQ(m_view.Site()->QueryInterface(IID_IDocHostUIHandler, reinterpret_cast<void**>(&handler)), S_OK);
        EXPECT_EQ(handler->TranslateAccelerator(&message, nullptr, 0), c.swallowed ? S_OK : S_FALSE);
        handler->Release();
    }
    // The window's message loop: a swallowed key goes no further, whatever the control does
    // with it; what passes here goes on to the control (its answer is Wine's).
    if (c.swallowed || c.message == WM_MOUSEWHEEL) {
        EXPECT_EQ(m_view.TranslateAccelerator(message), c.swallowed);
    }
    HoldModifiers(kNone);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, BrowserHostKeys,
    testing::Values(KeyCase{"f5", WM_KEYDOWN, VK_F5, kNone, true},
                    KeyCase{"ctrl_f5", WM_KEYDOWN, VK_F5, kCtrl, true},
                    KeyCase{"ctrl_r", WM_KEYDOWN, 'R', kCtrl, true},
                    KeyCase{"backspace", WM_KEYDOWN, VK_BACK, kNone, true},
                    KeyCase{"shift_backspace", WM_KEYDOWN, VK_BACK, kShift, true},
                    KeyCase{"alt_left", WM_SYSKEYDOWN, VK_LEFT, kAlt, true},
                    KeyCase{"alt_right", WM_SYSKEYDOWN, VK_RIGHT, kAlt, true},
                    KeyCase{"alt_home", WM_SYSKEYDOWN, VK_HOME, kAlt, true},
                    KeyCase{"browser_back_key", WM_KEYDOWN, VK_BROWSER_BACK, kNone, true},
                    KeyCase{"ctrl_n", WM_KEYDOWN, 'N', kCtrl, true},
                    KeyCase{"ctrl_o", WM_KEYDOWN, 'O', kCtrl, true},
                    KeyCase{"ctrl_p", WM_KEYDOWN, 'P', kCtrl, true},
                    KeyCase{"ctrl_f", WM_KEYDOWN, 'F', kCtrl, true},
                    KeyCase{"ctrl_l", WM_KEYDOWN, 'L', kCtrl, true},
                    KeyCase{"ctrl_plus", WM_KEYDOWN, VK_OEM_PLUS, kCtrl, true},
                    KeyCase{"ctrl_minus", WM_KEYDOWN, VK_OEM_MINUS, kCtrl, true},
                    KeyCase{"ctrl_0", WM_KEYDOWN, '0', kCtrl, true},
                    KeyCase{"ctrl_numpad_plus", WM_KEYDOWN, VK_ADD, kCtrl, true},
                    KeyCase{"ctrl_wheel", WM_MOUSEWHEEL, 0, kCtrl, true},
                    KeyCase{"wheel", WM_MOUSEWHEEL, 0, kNone, false},
                    KeyCase{"tab", WM_KEYDOWN, VK_TAB, kNone, false},
                    KeyCase{"shift_tab", WM_KEYDOWN, VK_TAB, kShift, false},
                    KeyCase{"enter", WM_KEYDOWN, VK_RETURN, kNone, false},
                    KeyCase{"space", WM_KEYDOWN, VK_SPACE, kNone, false},
                    KeyCase{"left", WM_KEYDOWN, VK_LEFT, kNone, false},
                    KeyCase{"down", WM_KEYDOWN, VK_DOWN, kNone, false},
                    KeyCase{"escape", WM_KEYDOWN, VK_ESCAPE, kNone, false},
                    KeyCase{"alt_f4", WM_SYSKEYDOWN, VK_F4, kAlt, false},
                    KeyCase{"r", WM_KEYDOWN, 'R', kNone, false},
                    // Ctrl+Alt is AltGr, which types characters.
                    KeyCase{"altgr_0", WM_KEYDOWN, '0', kCtrl | kAlt, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct NewWindowCase {
    const char* name;
    DISPID id;
    int extraArguments;  // after ppDisp and Cancel
};
void PrintTo(const NewWindowCase& c, std::ostream* os) { *os << c.name; }

class BrowserHostNewWindow : public BrowserHostTest, public testing::WithParamInterface<NewWindowCase> {};

TEST_P(BrowserHostNewWindow, IsCancelled)
{
    IDispatch* window = nullptr;
    VARIANT_BOOL cancel = VARIANT_FALSE;
    std::vector<VARIANT> args(2);
    VariantInit(&args[0]);
    args[0].vt = VT_BYREF | VT_DISPATCH;
    args[0].ppdispVal = &window;
    VariantInit(&args[1]);
    args[1].vt = VT_BYREF | VT_BOOL;
    args[1].pboolVal = &cancel;
    if (GetParam().extraArguments) {
        VARIANT flags = Empty();
        flags.vt = VT_I4;
        flags.lVal = 0x2;  // opened by a user's click
        args.push_back(flags);
        args.push_back(Text(L"file:///C:/OrvaneUpdate/installer/home.html#/newver"));
        args.push_back(Text(L"file:///C:/OrvaneUpdate/installer/home.html#"));
    }
    EXPECT_EQ(Invoke(GetParam().id, args), S_OK);
    EXPECT_EQ(cancel, VARIANT_TRUE);
    EXPECT_EQ(window, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Events, BrowserHostNewWindow,
                         testing::Values(NewWindowCase{"new_window_2", DISPID_NEWWINDOW2, 0},
                                         NewWindowCase{"new_window_3", DISPID_NEWWINDOW3, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BrowserHostTest, AmbientPropertiesAndUnknownIds)
{
    VARIANT result = Empty();
    ASSERT_EQ(Invoke(DISPID_AMBIENT_DLCONTROL, {}, &result), S_OK);
    ASSERT_EQ(result.vt, VT_I4);
    EXPECT_EQ(result.lVal & (DLCTL_DLIMAGES | DLCTL_NO_DLACTIVEXCTLS), DLCTL_DLIMAGES | DLCTL_NO_DLACTIVEXCTLS);
    EXPECT_EQ(result.lVal & DLCTL_NO_SCRIPTS, 0);

    result = Empty();
    ASSERT_EQ(Invoke(DISPID_AMBIENT_SILENT, {}, &result), S_OK);
    ASSERT_EQ(result.vt, VT_BOOL);
    EXPECT_EQ(result.boolVal, VARIANT_TRUE);

    // The control's own defaults hold for everything else it asks or tells.
    const DISPID others[] = {DISPID_AMBIENT_USERAGENT, DISPID_AMBIENT_OFFLINEIFNOTCONNECTED, DISPID_AMBIENT_USERMODE,
                             DISPID_STATUSTEXTCHANGE, DISPID_PROGRESSCHANGE, 12345};
    for (DISPID id : others) {
        result = Empty();
        EXPECT_EQ(Invoke(id, {}, &result), DISP_E_MEMBERNOTFOUND) << id;
        EXPECT_EQ(result.vt, VT_EMPTY) << id;
    }
}

TEST_F(BrowserHostTest, ClicksFollowTheShownDocumentAtEachTitle)
{
    CStandInDocument first, reloaded, next;
    m_view.shown = &first;
    Invoke(DISPID_DOCUMENTCOMPLETE, {Empty(), Text(L"file:///C:/x/installer/home.html#/loading")});
    EXPECT_TRUE(first.Connected());
    Invoke(DISPID_TITLECHANGE, {Text(L"loading")});
    EXPECT_EQ(first.advised, 1) << "one subscription per document";

    // A reload puts a new document in place without BeforeNavigate2 or DocumentComplete:
    // its first title moves the clicks over.
    m_view.shown = &reloaded;
    Invoke(DISPID_TITLECHANGE, {Text(L"Orvane")});
    EXPECT_FALSE(first.Connected());
    EXPECT_TRUE(reloaded.Connected());
    Invoke(DISPID_TITLECHANGE, {Text(L"loading")});
    EXPECT_EQ(reloaded.advised, 1);

    // A navigation to another document: no clicks until that one is complete, also when it
    // sets its title before.
    Invoke(DISPID_BEFORENAVIGATE2, {Empty(), Text(L"file:///C:/x/installer/other.html"), Empty(), Empty(), Empty(),
                                    Empty(), Empty()});
    EXPECT_FALSE(reloaded.Connected());
    m_view.shown = &next;
    Invoke(DISPID_TITLECHANGE, {Text(L"other")});
    EXPECT_EQ(next.advised, 0);
    Invoke(DISPID_DOCUMENTCOMPLETE, {Empty(), Text(L"file:///C:/x/installer/other.html")});
    EXPECT_TRUE(next.Connected());

    const std::vector<std::string> titles{"loading", "Orvane", "loading", "other"};
    EXPECT_EQ(m_events.titles, titles);
    m_view.Destroy();
    EXPECT_FALSE(next.Connected());
}

TEST_F(BrowserHostTest, AfterTearDownTheSiteStillNamesItsWindowAndReportsNothing)
{
    IUnknown* site = m_view.Site();
    site->AddRef();
    m_view.Destroy();
    IOleWindow* window = nullptr;
    ASSERT_EQ(site->QueryInterface(IID_IOleInPlaceSite, reinterpret_cast<void**>(&window)), S_OK);
    HWND answer = nullptr;
    EXPECT_EQ(window->GetWindow(&answer), S_OK);
    EXPECT_EQ(answer, m_hParent);
    window->Release();
    Invoke(DISPID_TITLECHANGE, {Text(L"download")}, nullptr, site);
    EXPECT_TRUE(m_events.titles.empty());
    site->Release();
}

} // namespace
