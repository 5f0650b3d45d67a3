// A page view standing in for the browser control in window tests: a plain child window that answers like the page set.
#pragma once

#include <string>

#include "PageView.h"

// Each navigation reports, a moment later, what the page set would: the navigation, the
// completed document (unless only the route changed) and the title, which is the route
// name. A click anywhere in the view reports the element id it was told to.
class CStandInPageView : public IPageView {
public:
    static constexpr COLORREF kColour = RGB(0x20, 0xC0, 0x40);

    // clickId: the id every click reports ("" for an element without one). silent: no
    // navigation ever reports anything, like a control without an HTML engine.
    explicit CStandInPageView(std::string clickId = std::string(), bool silent = false)
        : m_strClickId(std::move(clickId)), m_bSilent(silent)
    {
    }
    ~CStandInPageView() override { Destroy(); }

    bool Create(HWND parent, const RECT& place, IPageViewEvents& events) override;
    void Resize(const RECT& place, unsigned dpi) override;
    bool Navigate(const std::string& address) override;
    bool RunScript(const std::string& statement) override;
    bool TranslateAccelerator(MSG&) override { return false; }
    // Takes the keyboard focus, as the control does when it is UI-activated.
    void Activate() override;
    void Destroy() override;

    HWND Window() const { return m_hWnd; }
    const std::string& LastStatement() const { return m_strLastStatement; }
    const std::string& FirstAddress() const { return m_strFirstAddress; }
    unsigned Dpi() const { return m_nDpi; }
    int Activations() const { return m_nActivations; }

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void Deliver();

    IPageViewEvents* m_pEvents = nullptr;
    HWND m_hWnd = nullptr;
    std::string m_strClickId;
    bool m_bSilent = false;
    unsigned m_nDpi = 0;  // of the last Resize
    std::string m_strDocument;  // loaded document, without fragment
    std::string m_strPending;   // navigation to report
    std::string m_strLastStatement;
    std::string m_strFirstAddress;
    int m_nActivations = 0;
};
