// The narrow interface between the update workflow and the window that shows the pages.
#pragma once

#include <functional>
#include <string>

// What the workflow may ask of the window. Every call comes from the UI thread,
// except PostToUi, which any thread may call.
class IPageHost {
public:
    virtual ~IPageHost() = default;

    // Loads module folder + "installer/" + route, e.g. "home.html#/loading".
    virtual void NavigateTo(const std::string& route) = 0;
    // Runs one JavaScript statement in the shown page; false when no document is loaded.
    virtual bool CallScript(const std::string& statement) = 0;
    // Shows the window and brings it to the top.
    virtual void ShowWindow() = 0;
    virtual void HideWindow() = 0;
    // Ends the dialog (the cancel path); the program ends once the UI loop returns.
    virtual void EndDialog() = 0;
    // Starts a repeating timer that calls the controller's OnTimer(timerId) and returns
    // a non-zero identifier; KillTimer stops the timer with that identifier.
    virtual unsigned SetTimer(unsigned timerId, unsigned periodMs) = 0;
    virtual void KillTimer(unsigned identifier) = 0;
    // Opens an address in the user's web browser (the workflow passes http and https addresses only).
    virtual void OpenBrowser(const std::string& address) = 0;
    // Runs fn on the UI thread later, in posting order. Safe from any thread.
    virtual void PostToUi(std::function<void()> fn) = 0;
    // A remark of the workflow for the window's event trace (diagnosis and tests); nothing
    // the user sees.
    virtual void Note(const std::string& text) { (void)text; }
};
