// Verification of an offered package against the publisher keys, the offer, the client and the installed version.
#include "PackageVerification.h"

#include <vector>

#include "FileIO.h"
#include "Md5.h"
#include "VersionOrder.h"

namespace {

// Reads the whole open file once into consume; false when it cannot be read.
template <typename Consume>
bool ReadWhole(const InputFile& file, Consume consume)
{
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

PackageVerdict Refuse(std::string& why, const std::string& reason)
{
    why = reason;
    return PackageVerdict::Refused;
}

} // namespace

PackageVerdict CheckSignedOffer(const PackageClaim& claim, const HttpClient::Fetcher& fetch, SignedPackage& package,
                                std::string& why)
{
    SignedPackage p;
    p.keys = ParsePublisherKeys(claim.publicKeys);
    if (p.keys.empty())
        return Refuse(why, "no configured publisher key can be read");

    std::string text;
    if (!fetch || !fetch(claim.signatureAddress, kSignatureFileLimit, text))
        return Refuse(why, "the signature file could not be fetched from " + claim.signatureAddress);
    if (!ParsePackageSignature(text, p.signature))
        return Refuse(why, "the signature file is not readable (or not a prehashed signature)");
    const SignatureVerdict verdict = CheckTrustedComment(p.signature, p.keys);
    if (verdict != SignatureVerdict::Good)
        return Refuse(why, std::string("trusted comment: ") + VerdictName(verdict));

    // From here the trusted comment is the publisher's own word.
    const SignedFields& f = p.fields;
    if (!ReadSignedFields(p.signature.trustedComment, p.fields))
        return Refuse(why, "the trusted comment does not hold exactly file, version, kind, branch and size");
    if (f.file != claim.fileName)
        return Refuse(why, "signed for file " + f.file + ", offered as " + claim.fileName);
    if (f.version != claim.version)
        return Refuse(why, "signed as version " + f.version + ", offered as " + claim.version);
    if (f.kind != claim.kind)
        return Refuse(why, "signed as kind " + f.kind + ", offered as " + claim.kind);
    if (f.branch != claim.branch)
        return Refuse(why, "signed for branch " + f.branch + ", this client is on " + claim.branch);
    if (CompareVersions(f.version, claim.installedVersion) <= 0)
        return Refuse(why, "version " + f.version + " is not newer than the installed " + claim.installedVersion);
    package = std::move(p);
    return PackageVerdict::Verified;
}

PackageVerdict VerifyPackageFile(const InputFile& file, const SignedPackage* package, const std::string& md5,
                                 std::string& why)
{
    const PackageVerdict failed = package ? PackageVerdict::Refused : PackageVerdict::DigestMismatch;
    if (!package && md5.empty())
        return PackageVerdict::Verified;
    if (package && file.Size() != static_cast<std::int64_t>(package->fields.size)) {
        why = "the package holds " + std::to_string(file.Size()) + " bytes, signed are " +
              std::to_string(package->fields.size);
        return failed;
    }
    CMd5 digest;
    std::unique_ptr<CSignatureCheck> check;
    if (package)
        check = std::make_unique<CSignatureCheck>(package->signature);
    if (!ReadWhole(file, [&](const char* data, std::size_t size) {
            if (check)
                check->Update(data, size);
            if (!md5.empty())
                digest.Update(data, size);
        })) {
        why = "the package cannot be read";
        return failed;
    }
    if (check) {
        const SignatureVerdict verdict = check->Finish(package->keys);
        if (verdict != SignatureVerdict::Good) {
            why = std::string("signature: ") + VerdictName(verdict);
            return failed;
        }
    }
    if (!md5.empty() && !SameDigest(digest.HexDigest(), md5)) {
        why = "the package does not match the announced MD5";
        return failed;
    }
    return PackageVerdict::Verified;
}
