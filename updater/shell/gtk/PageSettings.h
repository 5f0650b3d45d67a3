// Settings of the web view that shows the page set, shared by the window and the page-position probe.
#pragma once

#include <webkit2/webkit2.h>

// A new settings object (owned by the caller) for a view of the page set.
WebKitSettings* NewPageSettings();
