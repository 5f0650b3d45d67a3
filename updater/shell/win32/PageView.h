// The view that shows the page set inside the Win32 window, as the window sees it: navigate, run a statement, report events.
#pragma once

#include <windows.h>

#include <string>

// What the view reports to the window, always on the UI thread.
class IPageViewEvents {
public:
    virtual ~IPageViewEvents() = default;
    // A navigation is about to start. sameDocument: only the fragment (the route) changes
    // in the loaded document, which keeps its script state and its click subscription.
    virtual void OnBeforeNavigate(const std::string& address, bool sameDocument) = 0;
    // The document has loaded; clicks in it are reported from now on.
    virtual void OnDocumentComplete(const std::string& address) = 0;
    virtual void OnTitleChange(const std::string& title) = 0;
    // A click in the document, with the clicked element's id ("" when it has none).
    virtual void OnPageClick(const std::string& id) = 0;
    // No document appeared in the given time after a navigation: the system's HTML
    // engine is missing or broken. The view has written why to the debug channel.
    virtual void OnNoDocument(const std::string& address) = 0;
};

// Texts cross this interface as UTF-8.
class IPageView {
public:
    virtual ~IPageView() = default;
    // Makes the view a child of parent at place (client pixels of parent).
    virtual bool Create(HWND parent, const RECT& place, IPageViewEvents& events) = 0;
    // Moves the view to place, its content shown for dpi (the window moved to a monitor
    // of another DPI).
    virtual void Resize(const RECT& place, unsigned dpi) = 0;
    // Starts loading address; the view reports what follows through the events.
    virtual bool Navigate(const std::string& address) = 0;
    // Runs one JavaScript statement in the shown document; false when there is none.
    virtual bool RunScript(const std::string& statement) = 0;
    // Lets the view handle keys meant for it (the browser's own shortcuts); true when it did,
    // and the message goes no further.
    virtual bool TranslateAccelerator(MSG& message) = 0;
    // Gives the shown page the keyboard focus (the window has just been shown).
    virtual void Activate() = 0;
    // Stops every event and releases the view; the parent window still exists.
    virtual void Destroy() = 0;
};
