// The user's proxy settings as the host keeps them (read only, never written).
#pragma once

#include <string>

// The user's three proxy settings; each "found" flag tells whether the value exists.
struct ProxyValues {
    bool enableFound = false;
    bool enabled = false;
    bool serverFound = false;
    std::string server;
    bool overrideFound = false;
    std::string overrideList;  // entries separated by ";"
};

// Reads the user's proxy settings for url.
// POSIX: enabled when http_proxy (or HTTP_PROXY) is non-empty, for an https address
// https_proxy (or HTTPS_PROXY); the server is its value. The override list holds the
// comma-separated entries of no_proxy (or NO_PROXY), each ended by ";"; without no_proxy
// it is empty (nothing bypasses).
// Windows: the values ProxyEnable (its first byte), ProxyServer and ProxyOverride of the
// user's Internet Settings key, for every address alike; server and override list are read
// only when the proxy is enabled, and kept as stored (a per-protocol server text too).
ProxyValues ReadProxyValues(const std::string& url = "");
