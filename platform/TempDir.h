// The user's temporary directory, and the user's own folder for state that outlives it.
#pragma once

#include <string>

// The user's own temporary folder, always ending with "/": $TMPDIR when it holds an
// absolute path; otherwise the user's cache folder ($XDG_CACHE_HOME when absolute,
// else ~/.cache, made with its missing parents, with access for the user only), never a
// folder that all users share. Empty when there is none.
std::string GetTempFolder();

// The folder where the user's programs keep state that must survive a cleanup of the
// temporary folder, always ending with the system's separator: $XDG_STATE_HOME when it
// holds an absolute path, else ~/.local/state (made with its missing parents, with access
// for the user only); on Windows the user's local application data folder (%LOCALAPPDATA%).
// Empty when there is none. Whether it is private is for the caller to check.
std::string GetStateBaseFolder();
