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

// The four lines of a ".minisig" file, decoded.
struct PackageSignature {
    bool prehashed = false;                      // "ED": over the BLAKE2b-512 of the file; "Ed": over the file itself
    std::array<std::uint8_t, 8> keyId{};
    std::array<std::uint8_t, 64> signature{};
    std::string trustedComment;                  // the text after "trusted comment: "
    std::array<std::uint8_t, 64> commentSignature{};  // over signature + trusted comment
};

// Largest signature file read: the two comment lines with their longest texts and the two
// base64 lines fit with room to spare.
constexpr std::size_t kSignatureFileLimit = 16 * 1024;
// A legacy ("Ed") signature covers the file itself, which then has to be held in memory
// whole; larger files need the prehashed form.
constexpr std::uint64_t kLegacySignedFileLimit = 256ull * 1024 * 1024;

// Reads one public key line (blanks around it are ignored). False for anything else.
bool ParsePublisherKey(const std::string& line, PublisherKey& key);

// Reads a whole signature file: "untrusted comment: ..." line, signature line,
// "trusted comment: ..." line, comment signature line; LF or CR LF line ends, one final
// line end optional. False for anything else (also for a file over kSignatureFileLimit).
bool ParsePackageSignature(const std::string& text, PackageSignature& signature);

// The "file:" and "version:" fields of a trusted comment made of TAB-separated
// "name:value" fields. False when either is missing or given twice.
bool ReadSignedFields(const std::string& trustedComment, std::string& file, std::string& version);

// Outcome of checking a file against a signature.
enum class SignatureVerdict {
    Good,
    UnknownKey,         // no configured key has the signature's key id
    BadSignature,       // the file does not match the signature
    BadComment,         // the trusted comment was not signed with this key
    TooLarge,           // a legacy signature over a file larger than kLegacySignedFileLimit
};
const char* VerdictName(SignatureVerdict verdict);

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
    Hash* m_pHash;              // BLAKE2b state (prehashed form)
    std::string m_strMessage;   // the whole file (legacy form)
    std::uint64_t m_nBytes = 0;
};
