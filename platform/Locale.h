// The user's language setting as the host describes it.
#pragma once

#include <string>

// Name of the locale chosen for messages, e.g. "zh_CN.UTF-8"; empty when none is set.
std::string MessagesLocaleName();
