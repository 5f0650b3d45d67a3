// Verification of a downloaded package against the publisher keys, the offer and the installed version.
#include "PackageVerification.h"

#include <vector>

#include "FileIO.h"
#include "Md5.h"
#include "PackageSignature.h"
#include "VersionOrder.h"

namespace {

// Reads the whole file once into every consumer; false when it cannot be read.
template <typename Consume>
bool ReadFile(const std::string& path, Consume consume)
{
    InputFile file;
    if (!file.Open(path))
        return false;
    std::vector<char> buffer(1 << 16);
    std::uint64_t offset = 0;
    for (;;) {
        const long got = file.ReadAt(offset, buffer.data(), buffer.size());
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        consume(buffer.data(), static_cast<std::size_t>(got));
        offset += static_cast<std::uint64_t>(got);
    }
}

PackageVerdict DigestOnly(const PackageClaim& claim, std::string& why)
{
    if (claim.md5.empty())
        return PackageVerdict::Verified;
    CMd5 md5;
    if (!ReadFile(claim.packageFile, [&](const char* data, std::size_t size) { md5.Update(data, size); })) {
        why = "the package cannot be read";
        return PackageVerdict::DigestMismatch;
    }
    if (!SameDigest(md5.HexDigest(), claim.md5)) {
        why = "the package does not match the announced MD5";
        return PackageVerdict::DigestMismatch;
    }
    return PackageVerdict::Verified;
}

PackageVerdict Refuse(std::string& why, const std::string& reason)
{
    why = reason;
    return PackageVerdict::Refused;
}

} // namespace

PackageVerdict VerifyPackage(const PackageClaim& claim, const HttpClient::Fetcher& fetch, std::string& why)
{
    if (claim.publicKeys.empty())
        return DigestOnly(claim, why);

    std::vector<PublisherKey> keys;
    for (const std::string& line : claim.publicKeys) {
        PublisherKey key;
        if (ParsePublisherKey(line, key))
            keys.push_back(key);
    }
    if (keys.empty())
        return Refuse(why, "no configured publisher key can be read");

    std::string text;
    if (!fetch || !fetch(claim.signatureAddress, kSignatureFileLimit, text))
        return Refuse(why, "the signature file could not be fetched from " + claim.signatureAddress);
    PackageSignature signature;
    if (!ParsePackageSignature(text, signature))
        return Refuse(why, "the signature file is not readable");

    CSignatureCheck check(signature);
    CMd5 md5;
    if (!ReadFile(claim.packageFile, [&](const char* data, std::size_t size) {
            check.Update(data, size);
            md5.Update(data, size);
        }))
        return Refuse(why, "the package cannot be read");
    const SignatureVerdict verdict = check.Finish(keys);
    if (verdict != SignatureVerdict::Good)
        return Refuse(why, std::string("signature: ") + VerdictName(verdict));

    // From here the trusted comment is the publisher's own word.
    std::string file, version;
    if (!ReadSignedFields(signature.trustedComment, file, version))
        return Refuse(why, "the trusted comment does not name one file and one version");
    if (file != claim.fileName)
        return Refuse(why, "signed for file " + file + ", offered as " + claim.fileName);
    if (version != claim.version)
        return Refuse(why, "signed as version " + version + ", offered as " + claim.version);
    if (CompareVersions(version, claim.installedVersion) <= 0)
        return Refuse(why, "version " + version + " is not newer than the installed " + claim.installedVersion);
    if (!claim.md5.empty() && !SameDigest(md5.HexDigest(), claim.md5))
        return Refuse(why, "the package does not match the announced MD5");
    return PackageVerdict::Verified;
}
