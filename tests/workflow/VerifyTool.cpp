// Driver of the package verification for bench/verify.sh (not a test): checks one package as the updater does, its signed facts and then its bytes.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "FileIO.h"
#include "PackageVerification.h"

// verify_tool PACKAGE SIGNATURE_FILE PUBLIC_KEY_LINE FILE_NAME VERSION KIND BRANCH INSTALLED_VERSION [MD5]
int main(int argc, char** argv)
{
    if (argc < 9) {
        std::fprintf(stderr, "usage: %s PACKAGE SIGNATURE PUBLIC_KEY_LINE FILE_NAME VERSION KIND BRANCH INSTALLED [MD5]\n",
                     argv[0]);
        return 2;
    }
    PackageClaim claim;
    claim.signatureAddress = argv[2];
    claim.publicKeys = {argv[3]};
    claim.fileName = argv[4];
    claim.version = argv[5];
    claim.kind = argv[6];
    claim.branch = argv[7];
    claim.installedVersion = argv[8];
    claim.md5 = argc > 9 ? argv[9] : "";
    // The signature comes from a local file instead of the network.
    HttpClient::Fetcher fetch = [](const std::string& path, std::size_t limit, std::string& body) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        body = text.str();
        return in.good() && body.size() <= limit;
    };
    std::string why;
    SignedPackage package;
    InputFile file;
    if (CheckSignedOffer(claim, fetch, package, why) != PackageVerdict::Verified ||
        !file.Open(argv[1]) || VerifyPackageFile(file, &package, claim.md5, why) != PackageVerdict::Verified) {
        std::fprintf(stderr, "refused: %s\n", why.c_str());
        return 1;
    }
    return 0;
}
