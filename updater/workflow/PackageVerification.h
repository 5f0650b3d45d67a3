// The rule a downloaded package passes before anything of it is unpacked: publisher signature, signed name and version, no rollback, digest.
#pragma once

#include <string>
#include <vector>

#include "HttpClient.h"

// What the offer claims about the downloaded package, copied on the UI thread.
struct PackageClaim {
    std::vector<std::string> publicKeys;  // publickey lines of config.xml; none: digest-only mode
    std::string packageFile;              // the downloaded file
    std::string signatureAddress;         // package address + ".minisig"
    std::string fileName;                 // FileName of the answer
    std::string version;                  // Version of the answer
    std::string installedVersion;         // softversion of local.xml
    std::string md5;                      // MD5 of the answer; empty: none announced
};

enum class PackageVerdict {
    Verified,        // may be unpacked
    DigestMismatch,  // digest-only mode: the file does not match the announced MD5
    Refused,         // signed mode: the package did not pass the rule
};

// Applies the rule. With publisher keys the package passes only when its signature file
// (fetched from signatureAddress) verifies with one of the keys, its trusted comment names
// exactly fileName and version, that version is newer than installedVersion, and the
// announced MD5 (if any) matches. Without keys only the announced MD5 is checked. why
// receives a short reason for a failure. The file is read once, on the calling thread.
PackageVerdict VerifyPackage(const PackageClaim& claim, const HttpClient::Fetcher& fetch, std::string& why);
