// Application object of OrvaneUpdater on Windows: prepares COM, common controls and GDI+, runs the one main window until it ends.
#pragma once

#include <functional>
#include <memory>

#include "PageView.h"

class CUpdaterApp {
public:
    using PageViewFactory = std::function<std::unique_ptr<IPageView>()>;

    // Runs the program with page views from makeView; the result is the process exit status.
    int Run(const PageViewFactory& makeView);

private:
    bool InitInstance(const PageViewFactory& makeView);
    int ExitInstance();

    ULONG_PTR m_gdiplusToken = 0;
    bool m_bOle = false;
};
