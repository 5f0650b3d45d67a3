// The user's temporary directory.
#pragma once

#include <string>

// The user's own temporary folder, always ending with "/": $TMPDIR when it holds an
// absolute path; otherwise the user's cache folder ($XDG_CACHE_HOME when absolute,
// else ~/.cache, made with access for the user only when it is missing), never a
// folder that all users share. Empty when there is none.
std::string GetTempFolder();
