// The rule an offered package passes: its signed facts before the download, its bytes after it, before anything of it is unpacked.
#pragma once

#include <string>
#include <vector>

#include "HttpClient.h"
#include "PackageSignature.h"

class InputFile;

// What the offer claims about the package, copied on the UI thread.
struct PackageClaim {
    std::vector<std::string> publicKeys;  // publickey lines of config.xml; none: digest-only mode
    std::string signatureAddress;         // package address + ".minisig"
    std::string fileName;                 // FileName of the answer
    std::string version;                  // Version of the answer
    std::string kind;                     // "exe" or "rar", as the answer's Size makes it
    std::string branch;                   // branch of local.xml
    std::string installedVersion;         // the installed version: the floor an offer must pass
    std::string md5;                      // MD5 of the answer; empty: none announced
};

// The publisher's word on the offered package, read and checked before the download.
struct SignedPackage {
    PackageSignature signature;
    std::vector<PublisherKey> keys;       // the configured keys that could be read
    SignedFields fields;
};

enum class PackageVerdict {
    Verified,        // may be downloaded (before) or unpacked (after)
    DigestMismatch,  // digest-only mode: the file does not match the announced MD5
    Refused,         // signed mode: the package did not pass the rule
};

// Signed mode, before anything is downloaded: fetches the signature file (at most
// kSignatureFileLimit bytes) and requires that its trusted comment was signed by one of
// the configured keys and names exactly the offered file, version and kind, the client's
// branch, and a version newer than the installed one. Verified fills package; why receives
// a short reason for a refusal.
PackageVerdict CheckSignedOffer(const PackageClaim& claim, const HttpClient::Fetcher& fetch, SignedPackage& package,
                                std::string& why);

// After the download, on the package file as it is open: in signed mode (package not null)
// its length must be the signed size and its bytes must match the signature; in both modes
// the announced MD5 (when there is one) must match. The file is read once.
PackageVerdict VerifyPackageFile(const InputFile& file, const SignedPackage* package, const std::string& md5,
                                 std::string& why);
