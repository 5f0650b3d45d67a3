// Questions to the host: system text, adapter address, language, installed version, proxy.
#pragma once

#include <string>
#include <vector>

#include "Network.h"
#include "ProxySettings.h"

// Replaces text with the fixed operating-system text the service expects.
void GetOsVersionText(std::string& text);

// Appends the hardware address of the first adapter that has one, as lowercase hex
// digits without separators; nothing when there is none.
void GetAdapterAddress(std::string& text);
// The same walk over a given adapter list.
void AppendFirstAdapterAddress(const std::vector<AdapterRecord>& adapters, std::string& text);

// Appends "CHINESE" for Chinese (PRC) and "ENGLISH" for every other language.
void GetLanguageName(std::string& text);
// The same decision for a locale name such as "zh_CN.UTF-8".
const char* LanguageNameForLocale(const std::string& localeName);

// Appends the PCInterVersNum and PCVersNum values of section "WinVersion" of the
// version file to the two outputs.
void ReadInstalledVersions(const std::string& path, std::string& interVersion, std::string& version);

// Reads key from section of an INI file the way the system's profile reader does:
// section and key names ignore letter case, blanks around names and values are
// trimmed, one pair of surrounding quotes is removed, the first matching section
// counts, and the value is cut at 259 characters. Empty when missing, and when the
// file is not a regular file of the current user that nobody else may write to, or
// is larger than 64 KiB.
std::string ReadProfileString(const std::string& path, const std::string& section, const std::string& key);


// The user's proxy for url. False when the settings cannot be read completely (then
// no proxy is to be used); otherwise proxy holds the proxy address (empty when the
// proxy is off) and useProxy whether url goes through it.
bool ReadProxySettings(std::string& proxy, bool& useProxy, const std::string& url);
// The same decision over given values.
bool DecideProxy(const ProxyValues& values, std::string& proxy, bool& useProxy, const std::string& url);
// True when an entry of the override list matches url. Entries are separated by ";"; a
// non-empty rest after the last ";" is an entry too, an empty one is not. An entry starting
// with "*" is the text after its last "*", any other the text before its first "*"; it
// matches when the url up to its last "/" contains it (case-sensitive).
bool MatchesProxyOverride(const std::string& overrideList, const std::string& url);
