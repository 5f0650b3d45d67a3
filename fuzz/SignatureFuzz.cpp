// Fuzz entry for the package signature reader: arbitrary bytes as a signature file, a key line and trusted comment fields.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "PackageSignature.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    PublisherKey key;
    const bool isKey = ParsePublisherKey(text, key);

    PackageSignature signature;
    if (ParsePackageSignature(text, signature)) {
        SignedFields fields;
        (void)ReadSignedFields(signature.trustedComment, fields);
        (void)CheckTrustedComment(signature, std::vector<PublisherKey>{key});
        // A key with the signature's own id, so the checks themselves run on the input.
        PublisherKey same = isKey ? key : PublisherKey{};
        same.id = signature.keyId;
        CSignatureCheck check(signature);
        check.Update(data, size / 2);
        check.Update(data + size / 2, size - size / 2);
        (void)check.Finish(std::vector<PublisherKey>{same});
    }
    return 0;
}
