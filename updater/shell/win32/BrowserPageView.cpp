// The page view on the system's classic web browser control, hosted by hand (no class library): site, events, clicks, scripts.
#include "BrowserPageView.h"

#include <exdispid.h>
#include <idispids.h>
#include <mshtmdid.h>
#include <ocidl.h>

#include "WideText.h"

namespace {

std::wstring WithoutFragment(const std::wstring& address)
{
    return address.substr(0, address.find(L'#'));
}

// An event argument as it is, or the VARIANT it refers to (VARIANT* inside a VARIANT).
const VARIANT* Unwrapped(const VARIANT& argument)
{
    return argument.vt == (VT_BYREF | VT_VARIANT) && argument.pvarVal ? argument.pvarVal : &argument;
}

// The text of an event argument that may come by reference.
std::wstring ArgumentText(const VARIANT& argument)
{
    const VARIANT* v = Unwrapped(argument);
    if (v->vt == VT_BSTR && v->bstrVal)
        return std::wstring(v->bstrVal, SysStringLen(v->bstrVal));
    if (v->vt == (VT_BYREF | VT_BSTR) && v->pbstrVal && *v->pbstrVal)
        return std::wstring(*v->pbstrVal, SysStringLen(*v->pbstrVal));
    return std::wstring();
}

IDispatch* ArgumentDispatch(const VARIANT& argument)
{
    const VARIANT* v = Unwrapped(argument);
    return v->vt == VT_DISPATCH ? v->pdispVal : nullptr;
}

// Sets an event's by-reference cancel flag (VARIANT_BOOL*, possibly inside a VARIANT*).
void SetCancel(const VARIANT& argument)
{
    const VARIANT* v = Unwrapped(argument);
    if (v->vt == (VT_BYREF | VT_BOOL) && v->pboolVal)
        *v->pboolVal = VARIANT_TRUE;
}

// The browser's own keys: reload (F5, Ctrl+R), back and forward (Backspace outside a text
// field, Alt+Left/Right, the keyboard's browser keys), home (Alt+Home), a window or dialog of
// its own (Ctrl+N/O/P/F/L, F3 find, F7 caret browsing) and zoom (Ctrl with plus, minus or 0).
// The pages are one document whose route and script state the run depends on, and the
// window is no browser. Everything else reaches the page: Tab, Shift+Tab, Enter, Space and
// the arrows move and press as usual, Alt+F4 and Esc end the dialog. editing() tells whether
// a text field has the focus; it is asked only for Backspace.
template <typename Editing>
bool IsBrowserKey(const MSG& message, Editing editing)
{
    if (message.message != WM_KEYDOWN && message.message != WM_SYSKEYDOWN)
        return false;
    const bool control = GetKeyState(VK_CONTROL) < 0;
    const bool alt = (message.lParam & (1 << 29)) != 0 || GetKeyState(VK_MENU) < 0;
    switch (message.wParam) {
    case VK_F3:
    case VK_F5:
    case VK_F7:
    case VK_BROWSER_BACK:
    case VK_BROWSER_FORWARD:
    case VK_BROWSER_REFRESH:
    case VK_BROWSER_STOP:
    case VK_BROWSER_SEARCH:
    case VK_BROWSER_FAVORITES:
    case VK_BROWSER_HOME:
        return true;
    case VK_BACK:
        return !editing();
    case VK_LEFT:
    case VK_RIGHT:
    case VK_HOME:
        return alt;
    case 'R':
    case 'N':
    case 'O':
    case 'P':
    case 'F':
    case 'L':
    case '0':
    case VK_NUMPAD0:
    case VK_OEM_PLUS:
    case VK_OEM_MINUS:
    case VK_ADD:
    case VK_SUBTRACT:
        return control && !alt;  // Ctrl+Alt is AltGr, which types characters
    default:
        return false;
    }
}

// A line on the debug channel, in the system code page (what every debugger shows).
void DebugMessage(const std::wstring& text)
{
    const int n = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(n > 0 ? n : 1), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, bytes.data(), n, nullptr, nullptr);
    OutputDebugStringA(bytes.c_str());
}

template <typename T>
void ReleaseAndClear(T*& pointer)
{
    if (pointer) {
        pointer->Release();
        pointer = nullptr;
    }
}

CBrowserPageView* s_pTimerView = nullptr;

// Identifiers the toolchain's uuid library leaves out.
constexpr GUID kHtmlDocumentEvents2 = {0x3050f613, 0x98b5, 0x11cf, {0xbb, 0x82, 0x00, 0xaa, 0x00, 0xbd, 0xce, 0x0b}};
constexpr GUID kDocHostCommandHandler = {0xf38bc242, 0xb950, 0x11d1, {0x89, 0x18, 0x00, 0xc0, 0x4f, 0xc2, 0xc8, 0x36}};  // the view whose no-document timer runs

} // namespace

// The one COM object the control talks to: client site, in-place site and frame, UI
// handler (no 3-D border, no context menu, no browser keys), command target (no script
// error dialogs), ambient properties and the sink of the browser's and the document's events.
class CBrowserSite final : public IOleClientSite,
                     public IOleInPlaceSite,
                     public IOleInPlaceFrame,
                     public IDocHostUIHandler,
                     public IOleCommandTarget,
                     public IDispatch {
public:
    // What the control may download and run: images and scripts, never ActiveX controls.
    static constexpr LONG kDownloadControl = DLCTL_DLIMAGES | DLCTL_NO_DLACTIVEXCTLS;

    CBrowserSite(CBrowserPageView& view, HWND window) : m_view(&view), m_hWindow(window), m_place(view.m_place) {}
    // Events and keys reach the view no more. The site still answers for its window and
    // place while the control closes (it asks for them as it deactivates).
    void Detach() { m_view = nullptr; }

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (riid == IID_IUnknown || riid == IID_IOleClientSite)
            *out = static_cast<IOleClientSite*>(this);
        else if (riid == IID_IOleWindow || riid == IID_IOleInPlaceSite)
            *out = static_cast<IOleInPlaceSite*>(this);
        else if (riid == IID_IOleInPlaceFrame || riid == IID_IOleInPlaceUIWindow)
            *out = static_cast<IOleInPlaceFrame*>(this);
        else if (riid == IID_IDocHostUIHandler)
            *out = static_cast<IDocHostUIHandler*>(this);
        else if (riid == IID_IOleCommandTarget)
            *out = static_cast<IOleCommandTarget*>(this);
        else if (riid == IID_IDispatch || riid == DIID_DWebBrowserEvents2 || riid == kHtmlDocumentEvents2)
            *out = static_cast<IDispatch*>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_nRefs)); }
    STDMETHODIMP_(ULONG) Release() override
    {
        const LONG left = InterlockedDecrement(&m_nRefs);
        if (left == 0)
            delete this;
        return static_cast<ULONG>(left);
    }

    // IOleClientSite
    STDMETHODIMP SaveObject() override { return E_NOTIMPL; }
    STDMETHODIMP GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
    STDMETHODIMP GetContainer(IOleContainer** container) override
    {
        *container = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP ShowObject() override { return S_OK; }
    STDMETHODIMP OnShowWindow(BOOL) override { return S_OK; }
    STDMETHODIMP RequestNewObjectLayout() override { return E_NOTIMPL; }

    // IOleWindow (shared by the in-place site and the frame)
    STDMETHODIMP GetWindow(HWND* window) override
    {
        if (!window)
            return E_POINTER;
        *window = m_hWindow;
        return m_hWindow ? S_OK : E_FAIL;
    }
    STDMETHODIMP ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

    // IOleInPlaceSite
    STDMETHODIMP CanInPlaceActivate() override { return S_OK; }
    STDMETHODIMP OnInPlaceActivate() override { return S_OK; }
    STDMETHODIMP OnUIActivate() override { return S_OK; }
    STDMETHODIMP GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document, LPRECT position,
                                  LPRECT clip, LPOLEINPLACEFRAMEINFO info) override
    {
        *frame = static_cast<IOleInPlaceFrame*>(this);
        AddRef();
        *document = nullptr;
        if (m_view)
            m_place = m_view->m_place;
        *position = m_place;
        *clip = m_place;
        info->fMDIApp = FALSE;
        info->hwndFrame = m_hWindow;
        info->haccel = nullptr;
        info->cAccelEntries = 0;
        return S_OK;
    }
    STDMETHODIMP Scroll(SIZE) override { return E_NOTIMPL; }
    STDMETHODIMP OnUIDeactivate(BOOL) override { return S_OK; }
    STDMETHODIMP OnInPlaceDeactivate() override { return S_OK; }
    STDMETHODIMP DiscardUndoState() override { return E_NOTIMPL; }
    STDMETHODIMP DeactivateAndUndo() override { return E_NOTIMPL; }
    STDMETHODIMP OnPosRectChange(LPCRECT) override { return S_OK; }

    // IOleInPlaceUIWindow / IOleInPlaceFrame
    STDMETHODIMP GetBorder(LPRECT) override { return INPLACE_E_NOTOOLSPACE; }
    STDMETHODIMP RequestBorderSpace(LPCBORDERWIDTHS) override { return INPLACE_E_NOTOOLSPACE; }
    STDMETHODIMP SetBorderSpace(LPCBORDERWIDTHS) override { return S_OK; }
    STDMETHODIMP SetActiveObject(IOleInPlaceActiveObject*, LPCOLESTR) override { return S_OK; }
    STDMETHODIMP InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) override { return E_NOTIMPL; }
    STDMETHODIMP SetMenu(HMENU, HOLEMENU, HWND) override { return S_OK; }
    STDMETHODIMP RemoveMenus(HMENU) override { return E_NOTIMPL; }
    STDMETHODIMP SetStatusText(LPCOLESTR) override { return S_OK; }
    STDMETHODIMP EnableModeless(BOOL) override { return S_OK; }  // also the UI handler's
    STDMETHODIMP TranslateAccelerator(LPMSG, WORD) override { return S_FALSE; }

    // IDocHostUIHandler
    STDMETHODIMP ShowContextMenu(DWORD, POINT*, IUnknown*, IDispatch*) override
    {
        return S_OK;  // handled: the pages have no context menu
    }
    STDMETHODIMP GetHostInfo(DOCHOSTUIINFO* info) override
    {
        if (!info || info->cbSize < sizeof(DOCHOSTUIINFO))
            return E_INVALIDARG;
        // DPI_AWARE: the pages are zoomed by the DPI, like the window around them.
        info->dwFlags = DOCHOSTUIFLAG_NO3DBORDER | DOCHOSTUIFLAG_NO3DOUTERBORDER | DOCHOSTUIFLAG_DISABLE_HELP_MENU |
                        DOCHOSTUIFLAG_DPI_AWARE;
        info->dwDoubleClick = DOCHOSTUIDBLCLK_DEFAULT;
        info->pchHostCss = nullptr;
        info->pchHostNS = nullptr;
        return S_OK;
    }
    STDMETHODIMP ShowUI(DWORD, IOleInPlaceActiveObject*, IOleCommandTarget*, IOleInPlaceFrame*,
                        IOleInPlaceUIWindow*) override
    {
        return S_OK;
    }
    STDMETHODIMP HideUI() override { return S_OK; }
    STDMETHODIMP UpdateUI() override { return S_OK; }
    STDMETHODIMP OnDocWindowActivate(BOOL) override { return S_OK; }
    STDMETHODIMP OnFrameWindowActivate(BOOL) override { return S_OK; }
    STDMETHODIMP ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL) override { return S_OK; }
    STDMETHODIMP TranslateAccelerator(LPMSG message, const GUID*, DWORD) override
    {
        return message && IsBrowserKey(*message, [this] { return m_view && m_view->IsEditing(); }) ? S_OK : S_FALSE;
    }
    STDMETHODIMP GetOptionKeyPath(LPOLESTR* key, DWORD) override
    {
        *key = nullptr;
        return S_FALSE;
    }
    STDMETHODIMP GetDropTarget(IDropTarget*, IDropTarget** target) override
    {
        *target = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP GetExternal(IDispatch** external) override
    {
        *external = nullptr;
        return S_FALSE;
    }
    STDMETHODIMP TranslateUrl(DWORD, LPWSTR, LPWSTR* out) override
    {
        *out = nullptr;
        return S_FALSE;
    }
    STDMETHODIMP FilterDataObject(IDataObject*, IDataObject** out) override
    {
        *out = nullptr;
        return S_FALSE;
    }

    // IOleCommandTarget: script errors are swallowed, the scripts keep running.
    STDMETHODIMP QueryStatus(const GUID*, ULONG, OLECMD*, OLECMDTEXT*) override { return OLECMDERR_E_UNKNOWNGROUP; }
    STDMETHODIMP Exec(const GUID* group, DWORD command, DWORD, VARIANT*, VARIANT* out) override
    {
        if (group && *group == kDocHostCommandHandler && command == OLECMDID_SHOWSCRIPTERROR) {
            if (out) {
                VariantClear(out);
                out->vt = VT_BOOL;
                out->boolVal = VARIANT_TRUE;
            }
            return S_OK;
        }
        return OLECMDERR_E_NOTSUPPORTED;
    }

    // IDispatch: the ambient properties the control reads, the browser's events and the
    // document's click, told apart by their ids.
    STDMETHODIMP GetTypeInfoCount(UINT* count) override
    {
        *count = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                        UINT*) override
    {
        const UINT count = params ? params->cArgs : 0;
        // Arguments come last first.
        auto arg = [&](UINT position) -> const VARIANT& { return params->rgvarg[count - 1 - position]; };
        switch (id) {
        case DISPID_AMBIENT_DLCONTROL:
        case DISPID_AMBIENT_SILENT:
            if (!result)
                return E_POINTER;
            VariantInit(result);
            if (id == DISPID_AMBIENT_SILENT) {
                result->vt = VT_BOOL;
                result->boolVal = VARIANT_TRUE;  // no dialogs of the control's own
            } else {
                result->vt = VT_I4;
                result->lVal = kDownloadControl;
            }
            return S_OK;
        case DISPID_NEWWINDOW2:
        case DISPID_NEWWINDOW3:
            // Ctrl+N, a shift- or control-click on a link, window.open: the pages never open
            // in a browser window of their own.
            if (count >= 2)
                SetCancel(arg(1));
            return S_OK;
        case DISPID_BEFORENAVIGATE2:
            if (m_view && count >= 2)
                m_view->OnBeforeNavigate2(ArgumentDispatch(arg(0)), ArgumentText(arg(1)));
            return S_OK;
        case DISPID_DOCUMENTCOMPLETE:
            if (m_view && count >= 2)
                m_view->OnDocumentComplete(ArgumentDispatch(arg(0)), ArgumentText(arg(1)));
            return S_OK;
        case DISPID_TITLECHANGE:
            if (m_view && count >= 1)
                m_view->OnTitleChange(ArgumentText(arg(0)));
            return S_OK;
        case DISPID_HTMLDOCUMENTEVENTS2_ONCLICK:
            if (m_view)
                m_view->OnDocumentClick(count >= 1 ? ArgumentDispatch(arg(0)) : nullptr);
            return S_OK;
        default:
            // Other events and ambient properties: the control's own defaults.
            return DISP_E_MEMBERNOTFOUND;
        }
    }

private:
    ~CBrowserSite() = default;

    LONG m_nRefs = 1;
    CBrowserPageView* m_view;
    const HWND m_hWindow;
    RECT m_place;
};

CBrowserPageView::CBrowserPageView() = default;

CBrowserPageView::~CBrowserPageView()
{
    Destroy();
}

bool CBrowserPageView::Create(HWND parent, const RECT& place, IPageViewEvents& events)
{
    m_hParent = parent;
    m_place = place;
    m_pEvents = &events;
    m_pSite = new CBrowserSite(*this, parent);
    HRESULT hr = CoCreateInstance(CLSID_WebBrowser, nullptr, CLSCTX_INPROC_SERVER, IID_IOleObject,
                                  reinterpret_cast<void**>(&m_pObject));
    if (FAILED(hr) || !m_pObject) {
        DebugMessage(L"OrvaneUpdater: the web browser control could not be created\n");
        return false;
    }
    m_pObject->SetClientSite(static_cast<IOleClientSite*>(m_pSite));
    OleSetContainedObject(m_pObject, TRUE);
    hr = m_pObject->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, static_cast<IOleClientSite*>(m_pSite), 0, parent, &place);
    if (FAILED(hr))
        DebugMessage(L"OrvaneUpdater: the web browser control could not be placed in the window\n");
    if (FAILED(m_pObject->QueryInterface(IID_IWebBrowser2, reinterpret_cast<void**>(&m_pBrowser))) || !m_pBrowser)
        return false;
    // No message boxes of the control's own (script errors, security notices).
    m_pBrowser->put_Silent(VARIANT_TRUE);
    m_pBrowser->put_RegisterAsDropTarget(VARIANT_FALSE);

    IConnectionPointContainer* container = nullptr;
    if (SUCCEEDED(m_pBrowser->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)))) {
        if (SUCCEEDED(container->FindConnectionPoint(DIID_DWebBrowserEvents2, &m_pBrowserEvents)) &&
            FAILED(m_pBrowserEvents->Advise(static_cast<IDispatch*>(m_pSite), &m_dwBrowserCookie)))
            ReleaseAndClear(m_pBrowserEvents);
        container->Release();
    }
    return true;
}

void CBrowserPageView::Resize(const RECT& place, unsigned dpi)
{
    m_place = place;
    if (!m_pObject)
        return;
    IOleInPlaceObject* inPlace = nullptr;
    if (SUCCEEDED(m_pObject->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void**>(&inPlace)))) {
        inPlace->SetObjectRects(&place, &place);
        inPlace->Release();
    }
    // With DPI_AWARE the zoom is the page's scale in percent: the one for the new DPI.
    if (m_pBrowser && dpi) {
        VARIANT zoom;
        VariantInit(&zoom);
        zoom.vt = VT_I4;
        zoom.lVal = MulDiv(static_cast<int>(dpi), 100, 96);
        m_pBrowser->ExecWB(OLECMDID_OPTICAL_ZOOM, OLECMDEXECOPT_DONTPROMPTUSER, &zoom, nullptr);
    }
}

bool CBrowserPageView::Navigate(const std::string& address)
{
    if (!m_pBrowser)
        return false;
    const std::wstring wide = LocaleToWide(address);
    BSTR url = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    VARIANT empty;
    VariantInit(&empty);
    const HRESULT hr = m_pBrowser->Navigate(url, &empty, &empty, &empty, &empty);
    SysFreeString(url);
    // Watch for a new document: without an HTML engine the control accepts the address
    // and then stays silent. A route change inside the loaded document brings none.
    if (!m_strDocument.empty() && WithoutFragment(wide) == m_strDocument)
        return SUCCEEDED(hr);
    m_strPending = wide;
    if (m_nNoDocumentTimer)
        KillTimer(nullptr, m_nNoDocumentTimer);
    s_pTimerView = this;
    m_nNoDocumentTimer = SetTimer(nullptr, 0, kNoDocumentMs, NoDocumentTimerProc);
    return SUCCEEDED(hr);
}

void CBrowserPageView::Activate()
{
    // In-place active, the control shows the page but has no keyboard focus: Tab, Enter and
    // Space would do nothing until the first click.
    if (m_pObject && m_pSite)
        m_pObject->DoVerb(OLEIVERB_UIACTIVATE, nullptr, static_cast<IOleClientSite*>(m_pSite), 0, m_hParent,
                          &m_place);
}

IDispatch* CBrowserPageView::DocumentObject() const
{
    IDispatch* dispatch = nullptr;
    if (!m_pBrowser || FAILED(m_pBrowser->get_Document(&dispatch)))
        return nullptr;
    return dispatch;
}

IHTMLDocument2* CBrowserPageView::CurrentDocument() const
{
    IDispatch* dispatch = DocumentObject();
    if (!dispatch)
        return nullptr;
    IHTMLDocument2* document = nullptr;
    dispatch->QueryInterface(IID_IHTMLDocument2, reinterpret_cast<void**>(&document));
    dispatch->Release();
    return document;
}

IUnknown* CBrowserPageView::Site() const
{
    return static_cast<IOleClientSite*>(m_pSite);
}

bool CBrowserPageView::IsEditing() const
{
    IHTMLDocument2* document = CurrentDocument();
    if (!document)
        return false;
    bool editing = false;
    IHTMLElement* element = nullptr;
    if (SUCCEEDED(document->get_activeElement(&element)) && element) {
        BSTR tag = nullptr;
        if (SUCCEEDED(element->get_tagName(&tag)) && tag) {
            if (lstrcmpiW(tag, L"TEXTAREA") == 0) {
                editing = true;
            } else if (lstrcmpiW(tag, L"INPUT") == 0) {
                IHTMLInputElement* input = nullptr;
                if (SUCCEEDED(element->QueryInterface(IID_IHTMLInputElement, reinterpret_cast<void**>(&input))) &&
                    input) {
                    BSTR type = nullptr;
                    if (SUCCEEDED(input->get_type(&type)) && type)
                        editing = lstrcmpiW(type, L"text") == 0 || lstrcmpiW(type, L"password") == 0;
                    SysFreeString(type);
                    input->Release();
                }
            }
        }
        SysFreeString(tag);
        element->Release();
    }
    document->Release();
    return editing;
}

bool CBrowserPageView::RunScript(const std::string& statement)
{
    IHTMLDocument2* document = CurrentDocument();
    if (!document)
        return false;
    IHTMLWindow2* window = nullptr;
    if (SUCCEEDED(document->get_parentWindow(&window)) && window) {
        const std::wstring wide = LocaleToWide(statement);
        BSTR code = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
        BSTR language = SysAllocString(L"javascript");
        VARIANT result;
        VariantInit(&result);
        // The statement's value and any script error are of no interest.
        window->execScript(code, language, &result);
        VariantClear(&result);
        SysFreeString(language);
        SysFreeString(code);
        window->Release();
    }
    document->Release();
    return true;
}

bool CBrowserPageView::TranslateAccelerator(MSG& message)
{
    const bool ours = message.hwnd && (message.hwnd == m_hParent || IsChild(m_hParent, message.hwnd));
    // Ctrl with the wheel zooms the page: the window has one size.
    if (ours && message.message == WM_MOUSEWHEEL && (GET_KEYSTATE_WPARAM(message.wParam) & MK_CONTROL))
        return true;
    if (!m_pBrowser || message.message < WM_KEYFIRST || message.message > WM_KEYLAST)
        return false;
    // The browser's own keys go nowhere, whether or not the control asks the site about them.
    if (ours && IsBrowserKey(message, [this] { return IsEditing(); }))
        return true;
    IOleInPlaceActiveObject* active = nullptr;
    if (FAILED(m_pBrowser->QueryInterface(IID_IOleInPlaceActiveObject, reinterpret_cast<void**>(&active))))
        return false;
    const bool handled = active->TranslateAccelerator(&message) == S_OK;
    active->Release();
    return handled;
}

void CBrowserPageView::Destroy()
{
    if (m_nNoDocumentTimer) {
        KillTimer(nullptr, m_nNoDocumentTimer);
        m_nNoDocumentTimer = 0;
    }
    if (s_pTimerView == this)
        s_pTimerView = nullptr;
    Unsubscribe();
    if (m_pBrowserEvents) {
        m_pBrowserEvents->Unadvise(m_dwBrowserCookie);
        ReleaseAndClear(m_pBrowserEvents);
    }
    // Nothing reaches this view any more; the site still names the window while the control
    // deactivates and closes.
    if (m_pSite)
        m_pSite->Detach();
    if (m_pBrowser) {
        m_pBrowser->Stop();
        ReleaseAndClear(m_pBrowser);
    }
    if (m_pObject) {
        m_pObject->Close(OLECLOSE_NOSAVE);
        m_pObject->SetClientSite(nullptr);
        ReleaseAndClear(m_pObject);
    }
    ReleaseAndClear(m_pSite);
    m_pEvents = nullptr;
}

bool CBrowserPageView::IsTopFrame(IDispatch* frame) const
{
    if (!frame || !m_pBrowser)
        return true;
    IUnknown* a = nullptr;
    IUnknown* b = nullptr;
    frame->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a));
    m_pBrowser->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b));
    const bool same = a == b;
    if (a)
        a->Release();
    if (b)
        b->Release();
    return same;
}

void CBrowserPageView::OnBeforeNavigate2(IDispatch* frame, const std::wstring& address)
{
    if (!IsTopFrame(frame) || !m_pEvents)
        return;
    // A route change keeps the loaded document and its subscription; any other
    // navigation ends the subscription until its own document is complete. The old
    // document's connection is ended on the connection it was made on.
    const bool sameDocument = !m_strDocument.empty() && address.find(L'#') != std::wstring::npos &&
                              WithoutFragment(address) == m_strDocument;
    if (!sameDocument) {
        Unsubscribe();
        m_strDocument.clear();
    }
    m_pEvents->OnBeforeNavigate(WideToLocale(address), sameDocument);
}

void CBrowserPageView::OnDocumentComplete(IDispatch* frame, const std::wstring& address)
{
    if (!IsTopFrame(frame) || !m_pEvents)
        return;
    if (m_nNoDocumentTimer) {
        KillTimer(nullptr, m_nNoDocumentTimer);
        m_nNoDocumentTimer = 0;
    }
    m_strDocument = WithoutFragment(address);
    Subscribe();
    m_pEvents->OnDocumentComplete(WideToLocale(address));
}

void CBrowserPageView::OnTitleChange(const std::wstring& title)
{
    if (!m_pEvents)
        return;
    // The control may put a new document in place without BeforeNavigate2 (a reload, at
    // times without DocumentComplete too); its title tells, and the clicks follow it. Before
    // the first DocumentComplete of a navigation the old document is gone already.
    if (!m_strDocument.empty())
        Subscribe();
    m_pEvents->OnTitleChange(WideToLocale(title));
}

void CBrowserPageView::Subscribe()
{
    IDispatch* dispatch = DocumentObject();
    IUnknown* document = nullptr;
    if (dispatch) {
        dispatch->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&document));
        dispatch->Release();
    }
    // Only one subscription is held: on the shown document. Without one (it is being
    // replaced) the subscription stays as it is.
    if (!document)
        return;
    if (document == m_pSubscribed) {
        document->Release();
        return;
    }
    Unsubscribe();
    IConnectionPointContainer* container = nullptr;
    if (SUCCEEDED(document->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)))) {
        if (SUCCEEDED(container->FindConnectionPoint(kHtmlDocumentEvents2, &m_pDocumentEvents)) &&
            FAILED(m_pDocumentEvents->Advise(static_cast<IDispatch*>(m_pSite), &m_dwCookie)))
            ReleaseAndClear(m_pDocumentEvents);
        container->Release();
    }
    if (m_pDocumentEvents)
        m_pSubscribed = document;  // the reference is kept, so the identity stays this document's
    else
        document->Release();
}

void CBrowserPageView::Unsubscribe()
{
    if (m_pDocumentEvents) {
        m_pDocumentEvents->Unadvise(m_dwCookie);
        m_dwCookie = 0;
        ReleaseAndClear(m_pDocumentEvents);
    }
    ReleaseAndClear(m_pSubscribed);
}

void CBrowserPageView::OnDocumentClick(IDispatch* eventObject)
{
    if (!m_pEvents || !m_pDocumentEvents)
        return;
    IHTMLEventObj* event = nullptr;
    if (eventObject)
        eventObject->QueryInterface(IID_IHTMLEventObj, reinterpret_cast<void**>(&event));
    if (!event) {
        // Older engines give the event through the window instead of the argument.
        if (IHTMLDocument2* document = CurrentDocument()) {
            IHTMLWindow2* window = nullptr;
            if (SUCCEEDED(document->get_parentWindow(&window)) && window) {
                window->get_event(&event);
                window->Release();
            }
            document->Release();
        }
    }
    if (!event)
        return;
    std::string id;
    IHTMLElement* element = nullptr;
    if (SUCCEEDED(event->get_srcElement(&element)) && element) {
        BSTR text = nullptr;
        if (SUCCEEDED(element->get_id(&text)) && text)
            id = WideToLocale(std::wstring(text, SysStringLen(text)));
        SysFreeString(text);
        element->Release();
    }
    event->Release();
    m_pEvents->OnPageClick(id);
}

void CALLBACK CBrowserPageView::NoDocumentTimerProc(HWND, UINT, UINT_PTR, DWORD)
{
    if (s_pTimerView)
        s_pTimerView->OnNoDocumentTimer();
}

void CBrowserPageView::OnNoDocumentTimer()
{
    if (m_nNoDocumentTimer) {
        KillTimer(nullptr, m_nNoDocumentTimer);
        m_nNoDocumentTimer = 0;
    }
    const std::wstring message = L"OrvaneUpdater: no document " + std::to_wstring(kNoDocumentMs / 1000) +
                                 L" s after navigating to " + m_strPending +
                                 L": the system's HTML engine is missing or failing, the pages cannot be shown\n";
    DebugMessage(message);
    if (m_pEvents)
        m_pEvents->OnNoDocument(WideToLocale(m_strPending));
}
