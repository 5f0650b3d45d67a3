// Reading of minisign public keys and signature files, and Ed25519 checks of files against them.
#include "PackageSignature.h"

#include <sodium.h>

#include <cstring>

#include "FileUtils.h"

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

std::vector<PublisherKey> ParsePublisherKeys(const std::vector<std::string>& lines)
{
    std::vector<PublisherKey> keys;
    for (const std::string& line : lines) {
        PublisherKey key;
        if (ParsePublisherKey(line, key))
            keys.push_back(key);
    }
    return keys;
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
    if (!DecodeExact(lines[1], raw, sizeof raw) || raw[0] != 'E' || raw[1] != 'D')
        return false;
    PackageSignature s;
    std::memcpy(s.keyId.data(), raw + 2, 8);
    std::memcpy(s.signature.data(), raw + 10, 64);
    s.trustedComment = lines[2].substr(std::strlen(kTrustedPrefix));
    if (!DecodeExact(lines[3], s.commentSignature.data(), s.commentSignature.size()))
        return false;
    signature = std::move(s);
    return true;
}

bool ReadSignedFields(const std::string& trustedComment, SignedFields& fields)
{
    static const char* const kNames[] = {"file:", "version:", "kind:", "branch:", "size:"};
    std::string values[5];
    std::size_t start = 0;
    for (int i = 0; i < 5; ++i) {
        const std::size_t end = trustedComment.find('\t', start);
        // The last field ends the comment; every other one ends at a tab.
        if ((i < 4) == (end == std::string::npos))
            return false;
        const std::string field = trustedComment.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!StartsWith(field, kNames[i]))
            return false;
        values[i] = field.substr(std::strlen(kNames[i]));
        start = end + 1;
    }
    // At most 19 digits: every such number fits, none is cut to the largest value.
    std::uint64_t size = 0;
    if (values[0].empty() || values[1].empty() || values[3].empty() || (values[2] != "exe" && values[2] != "rar") ||
        values[4].size() > 19 || !ParsePlainDecimal(values[4], size))
        return false;
    fields.file = values[0];
    fields.version = values[1];
    fields.kind = values[2];
    fields.branch = values[3];
    fields.size = size;
    return true;
}

const char* VerdictName(SignatureVerdict verdict)
{
    switch (verdict) {
    case SignatureVerdict::Good: return "good";
    case SignatureVerdict::UnknownKey: return "unknown key";
    case SignatureVerdict::BadSignature: return "bad signature";
    case SignatureVerdict::BadComment: return "bad trusted comment";
    }
    return "?";
}

namespace {

// The comment signature covers the file signature followed by the comment text.
bool CommentSignedBy(const PackageSignature& signature, const PublisherKey& key)
{
    std::string signedComment(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
    signedComment += signature.trustedComment;
    return crypto_sign_verify_detached(signature.commentSignature.data(),
                                       reinterpret_cast<const unsigned char*>(signedComment.data()),
                                       signedComment.size(), key.key.data()) == 0;
}

} // namespace

SignatureVerdict CheckTrustedComment(const PackageSignature& signature, const std::vector<PublisherKey>& keys)
{
    if (!SodiumReady())
        return SignatureVerdict::BadComment;
    SignatureVerdict verdict = SignatureVerdict::UnknownKey;
    for (const PublisherKey& key : keys) {
        if (key.id != signature.keyId)
            continue;
        if (CommentSignedBy(signature, key))
            return SignatureVerdict::Good;
        verdict = SignatureVerdict::BadComment;
    }
    return verdict;
}

struct CSignatureCheck::Hash {
    crypto_generichash_state state;
};

CSignatureCheck::CSignatureCheck(const PackageSignature& signature)
    : m_signature(signature), m_pHash(nullptr)
{
    if (SodiumReady()) {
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
    if (m_pHash)
        crypto_generichash_update(&m_pHash->state, static_cast<const unsigned char*>(data), size);
}

SignatureVerdict CSignatureCheck::Finish(const std::vector<PublisherKey>& keys)
{
    if (!m_pHash)
        return SignatureVerdict::BadSignature;
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash_final(&m_pHash->state, digest, sizeof digest);

    SignatureVerdict verdict = SignatureVerdict::UnknownKey;
    for (const PublisherKey& key : keys) {
        if (key.id != m_signature.keyId)
            continue;
        if (crypto_sign_verify_detached(m_signature.signature.data(), digest, sizeof digest, key.key.data()) != 0) {
            verdict = SignatureVerdict::BadSignature;
            continue;
        }
        if (!CommentSignedBy(m_signature, key)) {
            verdict = SignatureVerdict::BadComment;
            continue;
        }
        return SignatureVerdict::Good;
    }
    return verdict;
}
