// Event trace of the window for tests: one line per host event, written only when ORVANE_TRACE names a file.
#pragma once

#include <string>

// Line format: "<milliseconds since start> <event>[ <argument>]", e.g. "812 title loading".
// Line breaks inside the argument become spaces. Each line is flushed as it is written.
void TraceOpen();
bool TraceEnabled();
void Trace(const char* event, const std::string& argument = std::string());
void TraceClose();
