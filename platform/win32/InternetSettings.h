// The proxy values of an Internet Settings key below HKEY_CURRENT_USER (private to the Windows half and its tests).
#pragma once

#include <string>

#include "ProxySettings.h"

// The user's own key, which ReadProxyValues reads.
extern const char kUserInternetSettingsKey[];

// ProxyEnable (its first byte), and while that is non-zero ProxyServer and ProxyOverride,
// read from keyPath below HKEY_CURRENT_USER with read access only; texts up to their first
// zero character, as UTF-8. Tests point this at a private key of their own.
ProxyValues ReadInternetSettings(const std::string& keyPath);
