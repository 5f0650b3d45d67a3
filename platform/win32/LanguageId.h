// Locale names of Windows language ids (private to the Windows half and its tests).
#pragma once

#include <string>

// The locale name of a language id, language and country as "zh_CN"; the language alone
// ("zh") for an id that is not its country's own (a language or script without a
// country); empty when the system knows no such language.
std::string LocaleNameOfLanguage(unsigned short languageId);
