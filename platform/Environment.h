// Reading the process environment.
#pragma once

#include <string>

// True when the variable is set (possibly to an empty text); value receives it.
bool GetEnvironmentValue(const std::string& name, std::string& value);
