// Order of version texts, shared by the updater (no rollback) and the bundled service (what is newer).
#pragma once

#include <string>

// Runs of digits compare by their value (of any length), everything else byte by byte;
// a text that goes on where the other ends is the newer. Negative, zero or positive as a
// is older than, equal to or newer than b.
int CompareVersions(const std::string& a, const std::string& b);
