// Reading of minisign public keys and signature files, and Ed25519 checks of files against them.
#include "PackageSignature.h"

#include <sodium.h>

#include <cstring>

namespace {

const char kUntrustedPrefix[] = "untrusted comment: ";
const char kTrustedPrefix[] = "trusted comment: ";

bool SodiumReady()
{
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Strict standard base64 (with padding) of exactly size bytes.
bool DecodeExact(const std::string& text, std::uint8_t* out, std::size_t size)
{
    if (!SodiumReady() || text.empty())
        return false;
    std::vector<std::uint8_t> buffer(size + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(buffer.data(), buffer.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return false;
    if (end != text.data() + text.size() || length != size)
        return false;
    std::memcpy(out, buffer.data(), size);
    return true;
}

std::string TrimBlanks(const std::string& s)
{
    const std::size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return "";
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// Splits into lines at LF, dropping one CR before each LF; a final LF ends the last line.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        const bool last = end == std::string::npos;
        if (last)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!last && !line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

bool StartsWith(const std::string& s, const char* prefix)
{
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}

} // namespace

bool ParsePublisherKey(const std::string& line, PublisherKey& key)
{
    std::uint8_t raw[2 + 8 + 32];
    if (!DecodeExact(TrimBlanks(line), raw, sizeof raw) || raw[0] != 'E' || raw[1] != 'd')
        return false;
    std::memcpy(key.id.data(), raw + 2, 8);
    std::memcpy(key.key.data(), raw + 10, 32);
    return true;
}

bool ParsePackageSignature(const std::string& text, PackageSignature& signature)
{
    if (text.size() > kSignatureFileLimit || text.find('\0') != std::string::npos)
        return false;
    const std::vector<std::string> lines = Lines(text);
    if (lines.size() != 4)
        return false;
    if (!StartsWith(lines[0], kUntrustedPrefix) || !StartsWith(lines[2], kTrustedPrefix))
        return false;
    // Comments are single lines: a stray CR would let a viewer show something else.
    for (const std::string& line : lines)
        if (line.find('\r') != std::string::npos)
            return false;

    std::uint8_t raw[2 + 8 + 64];
    if (!DecodeExact(lines[1], raw, sizeof raw) || raw[0] != 'E' || (raw[1] != 'D' && raw[1] != 'd'))
        return false;
    PackageSignature s;
    s.prehashed = raw[1] == 'D';
    std::memcpy(s.keyId.data(), raw + 2, 8);
    std::memcpy(s.signature.data(), raw + 10, 64);
    s.trustedComment = lines[2].substr(std::strlen(kTrustedPrefix));
    if (!DecodeExact(lines[3], s.commentSignature.data(), s.commentSignature.size()))
        return false;
    signature = std::move(s);
    return true;
}

bool ReadSignedFields(const std::string& trustedComment, std::string& file, std::string& version)
{
    int files = 0, versions = 0;
    std::size_t start = 0;
    while (start <= trustedComment.size()) {
        std::size_t end = trustedComment.find('\t', start);
        if (end == std::string::npos)
            end = trustedComment.size();
        const std::string field = trustedComment.substr(start, end - start);
        if (StartsWith(field, "file:")) {
            file = field.substr(5);
            ++files;
        } else if (StartsWith(field, "version:")) {
            version = field.substr(8);
            ++versions;
        }
        start = end + 1;
    }
    return files == 1 && versions == 1;
}

const char* VerdictName(SignatureVerdict verdict)
{
    switch (verdict) {
    case SignatureVerdict::Good: return "good";
    case SignatureVerdict::UnknownKey: return "unknown key";
    case SignatureVerdict::BadSignature: return "bad signature";
    case SignatureVerdict::BadComment: return "bad trusted comment";
    case SignatureVerdict::TooLarge: return "too large for a legacy signature";
    }
    return "?";
}

struct CSignatureCheck::Hash {
    crypto_generichash_state state;
};

CSignatureCheck::CSignatureCheck(const PackageSignature& signature)
    : m_signature(signature), m_pHash(nullptr)
{
    if (SodiumReady() && m_signature.prehashed) {
        m_pHash = new Hash;
        crypto_generichash_init(&m_pHash->state, nullptr, 0, crypto_generichash_BYTES_MAX);
    }
}

CSignatureCheck::~CSignatureCheck()
{
    delete m_pHash;
}

void CSignatureCheck::Update(const void* data, std::size_t size)
{
    m_nBytes += size;
    if (m_pHash)
        crypto_generichash_update(&m_pHash->state, static_cast<const unsigned char*>(data), size);
    else if (m_nBytes <= kLegacySignedFileLimit)
        m_strMessage.append(static_cast<const char*>(data), size);
}

SignatureVerdict CSignatureCheck::Finish(const std::vector<PublisherKey>& keys)
{
    if (!SodiumReady())
        return SignatureVerdict::BadSignature;
    if (!m_signature.prehashed && m_nBytes > kLegacySignedFileLimit)
        return SignatureVerdict::TooLarge;
    unsigned char digest[crypto_generichash_BYTES_MAX];
    const unsigned char* message = reinterpret_cast<const unsigned char*>(m_strMessage.data());
    unsigned long long messageSize = m_strMessage.size();
    if (m_pHash) {
        crypto_generichash_final(&m_pHash->state, digest, sizeof digest);
        message = digest;
        messageSize = sizeof digest;
    }
    // The comment signature covers the file signature followed by the comment text.
    std::string signedComment(reinterpret_cast<const char*>(m_signature.signature.data()), m_signature.signature.size());
    signedComment += m_signature.trustedComment;

    SignatureVerdict verdict = SignatureVerdict::UnknownKey;
    for (const PublisherKey& key : keys) {
        if (key.id != m_signature.keyId)
            continue;
        if (crypto_sign_verify_detached(m_signature.signature.data(), message, messageSize, key.key.data()) != 0) {
            verdict = SignatureVerdict::BadSignature;
            continue;
        }
        if (crypto_sign_verify_detached(m_signature.commentSignature.data(),
                                        reinterpret_cast<const unsigned char*>(signedComment.data()),
                                        signedComment.size(), key.key.data()) != 0) {
            verdict = SignatureVerdict::BadComment;
            continue;
        }
        return SignatureVerdict::Good;
    }
    return verdict;
}
