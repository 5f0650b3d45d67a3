// The user's temporary directory.
#pragma once

#include <string>

// $TMPDIR when it holds an absolute path, else "/tmp"; always ends with "/".
std::string GetTempFolder();
