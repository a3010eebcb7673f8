#pragma once

#include <string>

namespace os
{
// The user's locale name from the environment (LC_ALL, LC_MESSAGES, LANG), such
// as "zh_TW", without encoding or modifier; "en_US" when none is set or it is "C"/"POSIX".
std::string GetUserDefaultLocaleName();

// The Windows locale id of that locale (1028 Chinese (Taiwan), 2052 Chinese
// (PRC), 1033 English (United States) ...); 1033 for locales it does not know.
unsigned GetUserDefaultLCID();
}
