// Publisher keys and package signature files in the minisign format (Ed25519), checked with libsodium.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A publisher's public key: the base64 line that starts with "RW" (algorithm "Ed", key id, key).
struct PublisherKey {
    std::array<std::uint8_t, 8> id{};
    std::array<std::uint8_t, 32> key{};
};

// The four lines of a ".minisig" file, decoded. Only the prehashed form ("ED": the
// signature covers the BLAKE2b-512 digest of the file) is read.
struct PackageSignature {
    std::array<std::uint8_t, 8> keyId{};
    std::array<std::uint8_t, 64> signature{};
    std::string trustedComment;                  // the text after "trusted comment: "
    std::array<std::uint8_t, 64> commentSignature{};  // over signature + trusted comment
};

// Largest signature file read: the two comment lines with their longest texts and the two
// base64 lines fit with room to spare.
constexpr std::size_t kSignatureFileLimit = 16 * 1024;

// Reads one public key line (blanks around it are ignored). False for anything else.
bool ParsePublisherKey(const std::string& line, PublisherKey& key);
// The keys of those lines that are readable, in their order.
std::vector<PublisherKey> ParsePublisherKeys(const std::vector<std::string>& lines);

// Reads a whole signature file: "untrusted comment: ..." line, signature line,
// "trusted comment: ..." line, comment signature line; LF or CR LF line ends, one final
// line end optional. False for anything else: also for a file over kSignatureFileLimit
// and for a legacy ("Ed") signature, which covers the file itself and so could be a
// prehashed signature relabelled to stand for its 64-byte digest.
bool ParsePackageSignature(const std::string& text, PackageSignature& signature);

// What the publisher signs about a package, besides its bytes.
struct SignedFields {
    std::string file;         // the package's file name
    std::string version;      // the version it installs
    std::string kind;         // "exe" (full installer) or "rar" (differential)
    std::string branch;       // the product branch it is meant for
    std::uint64_t size = 0;   // its exact length in bytes
};

// Reads a package's trusted comment: exactly the TAB-separated fields
// "file:NAME", "version:VERSION", "kind:exe|rar", "branch:BRANCH", "size:BYTES", in this
// order; name, version and branch non-empty, the size a plain decimal number. False for
// anything else (a field missing, repeated, added or out of order).
bool ReadSignedFields(const std::string& trustedComment, SignedFields& fields);

// Outcome of checking a file against a signature.
enum class SignatureVerdict {
    Good,
    UnknownKey,         // no configured key has the signature's key id
    BadSignature,       // the file does not match the signature
    BadComment,         // the trusted comment was not signed with this key
};
const char* VerdictName(SignatureVerdict verdict);

// Checks only the signature over the trusted comment, which needs no file: Good when a key
// with the signature's id signed it. What the comment says may then be acted on before
// the file itself is there; the file's own signature is checked once it is.
SignatureVerdict CheckTrustedComment(const PackageSignature& signature, const std::vector<PublisherKey>& keys);

// Checks a file fed in pieces against one signature and a set of keys.
class CSignatureCheck {
public:
    explicit CSignatureCheck(const PackageSignature& signature);
    ~CSignatureCheck();
    CSignatureCheck(const CSignatureCheck&) = delete;
    CSignatureCheck& operator=(const CSignatureCheck&) = delete;

    void Update(const void* data, std::size_t size);
    // After the last piece: the verdict with the first key whose id matches.
    SignatureVerdict Finish(const std::vector<PublisherKey>& keys);

private:
    PackageSignature m_signature;
    struct Hash;
    Hash* m_pHash;              // BLAKE2b state of the file read so far
};
