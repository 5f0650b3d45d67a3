// Reading the process environment.
#pragma once

#include <string>

// True when the variable is set (possibly to an empty text); value receives it.
bool GetEnvironmentValue(const std::string& name, std::string& value);

// The debugger's output channel: the text goes to standard error only while
// ORVANE_DEBUG is set, so a normal run prints nothing.
void DebugOutput(const std::string& text);
