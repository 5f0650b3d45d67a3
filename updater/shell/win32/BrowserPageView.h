// The page view on the system's classic web browser control, hosted by hand (no class library): site, events, clicks, scripts.
#pragma once

#include <windows.h>

#include <exdisp.h>
#include <mshtml.h>
#include <mshtmhst.h>
#include <oleidl.h>

#include <string>

#include "PageView.h"

class CBrowserSite;

class CBrowserPageView : public IPageView {
public:
    // How long a navigation may go without a document before the view reports that the
    // HTML engine is missing.
    static constexpr UINT kNoDocumentMs = 8000;

    CBrowserPageView();
    ~CBrowserPageView() override;
    CBrowserPageView(const CBrowserPageView&) = delete;
    CBrowserPageView& operator=(const CBrowserPageView&) = delete;

    bool Create(HWND parent, const RECT& place, IPageViewEvents& events) override;
    void Resize(const RECT& place, unsigned dpi) override;
    bool Navigate(const std::string& address) override;
    bool RunScript(const std::string& statement) override;
    bool TranslateAccelerator(MSG& message) override;
    void Activate() override;
    void Destroy() override;

protected:
    // The document the control shows (referenced), null when there is none.
    virtual IDispatch* DocumentObject() const;
    // The object the control talks to: its client site, UI handler and event sink.
    IUnknown* Site() const;

private:
    friend class CBrowserSite;

    // From the site, on the UI thread.
    void OnBeforeNavigate2(IDispatch* frame, const std::wstring& address);
    void OnDocumentComplete(IDispatch* frame, const std::wstring& address);
    void OnTitleChange(const std::wstring& title);
    void OnDocumentClick(IDispatch* eventObject);
    void OnNoDocumentTimer();

    bool IsTopFrame(IDispatch* frame) const;
    IHTMLDocument2* CurrentDocument() const;  // referenced; null when there is none
    // The keyboard focus is in a text field of the page, where Backspace deletes.
    bool IsEditing() const;
    // Makes the click subscription the shown document's (unless it is already).
    void Subscribe();
    void Unsubscribe();

    static void CALLBACK NoDocumentTimerProc(HWND, UINT, UINT_PTR, DWORD);

    CBrowserSite* m_pSite = nullptr;
    IOleObject* m_pObject = nullptr;
    IWebBrowser2* m_pBrowser = nullptr;
    IConnectionPoint* m_pBrowserEvents = nullptr;
    DWORD m_dwBrowserCookie = 0;
    IConnectionPoint* m_pDocumentEvents = nullptr;  // of the document the clicks come from
    IUnknown* m_pSubscribed = nullptr;               // that document (its identity)
    DWORD m_dwCookie = 0;
    IPageViewEvents* m_pEvents = nullptr;
    HWND m_hParent = nullptr;
    RECT m_place{};
    std::wstring m_strDocument;  // address of the loaded document, without fragment
    std::wstring m_strPending;   // address of the navigation waiting for a document
    UINT_PTR m_nNoDocumentTimer = 0;
};
