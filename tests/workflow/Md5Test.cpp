// MD5 against the published vectors and against md5sum on a file that spans many blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "Md5.h"
#include "Peers.h"

namespace {

struct Vector {
    const char* name;
    std::string input;
    const char* digest;
};
void PrintTo(const Vector& c, std::ostream* os) { *os << c.name; }


class Md5Vectors : public ::testing::TestWithParam<Vector> {};

TEST_P(Md5Vectors, MatchesPublishedDigest)
{
    EXPECT_EQ(Md5Hex(GetParam().input), GetParam().digest);
}

// RFC 1321 appendix A.5, plus lengths around the 55/56/64-byte padding edges.
INSTANTIATE_TEST_SUITE_P(
    Rfc1321, Md5Vectors,
    ::testing::Values(
        Vector{"Empty", "", "d41d8cd98f00b204e9800998ecf8427e"},
        Vector{"A", "a", "0cc175b9c0f1b6a831c399e269772661"},
        Vector{"Abc", "abc", "900150983cd24fb0d6963f7d28e17f72"},
        Vector{"MessageDigest", "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        Vector{"Alphabet", "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        Vector{"AlphaNumeric", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
               "d174ab98d277d9f5a5611c2c9f419d9f"},
        Vector{"Digits80", "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
               "57edf4a22be3c955ac49da2e2107b67a"},
        Vector{"Length55", std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
        Vector{"Length56", std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
        Vector{"Length64", std::string(64, 'a'), "014842d480b571495a4a0363793f7367"}),
    [](const auto& info) { return info.param.name; });

TEST(Md5File, AgreesWithMd5sumAcrossChunkedReads)
{
    std::string missingPeers;
    if (!PeersAvailable(&missingPeers))
        GTEST_SKIP() << missingPeers;
    const std::string dir = NewTempFolder("md5test");
    ASSERT_FALSE(dir.empty());
    const std::string path = dir + "/data.bin";
    {
        std::ofstream out(path, std::ios::binary);
        unsigned x = 12345;
        for (int i = 0; i < 200000; ++i) {  // crosses the 64 KiB read size several times
            x = x * 1103515245u + 12345u;
            out.put(static_cast<char>(x >> 16));
        }
    }
    std::string ours;
    ASSERT_TRUE(Md5OfFile(path, ours));

    // md5sum of the build machine: "DIGEST  PATH".
    ChildProcess md5sum;
    ASSERT_TRUE(md5sum.Spawn({"/usr/bin/md5sum", PeerPath(path)}, dir + "/md5sum.log"));
    EXPECT_EQ(ours, md5sum.ReadLine(10000).substr(0, 32));
    md5sum.Wait(10000);

    std::string missing;
    EXPECT_FALSE(Md5OfFile(dir + "/none", missing));
    EXPECT_TRUE(missing.empty());
    md5sum.Stop();
    std::filesystem::remove_all(dir);
}

// Pieces that end inside a block, fill one exactly or span several: the digest is that of the
// whole text whatever the split (the partial block is carried over between calls).
TEST(Md5Pieces, SplitAnywhereGivesTheDigestOfTheWhole)
{
    std::string text;
    for (int i = 0; i < 5000; ++i)
        text += static_cast<char>((i * 7919) >> 3);
    const std::string whole = Md5Hex(text);
    for (size_t piece : {1u, 3u, 63u, 64u, 65u, 200u, 4097u}) {
        CMd5 md5;
        for (size_t at = 0; at < text.size(); at += piece)
            md5.Update(text.data() + at, std::min(piece, text.size() - at));
        EXPECT_EQ(md5.HexDigest(), whole) << "pieces of " << piece << " bytes";
    }
}

TEST(Md5Compare, IgnoresLetterCaseOnly)
{
    EXPECT_TRUE(SameDigest("900150983CD24FB0D6963F7D28E17F72", "900150983cd24fb0d6963f7d28e17f72"));
    EXPECT_FALSE(SameDigest("900150983cd24fb0d6963f7d28e17f73", "900150983cd24fb0d6963f7d28e17f72"));
    EXPECT_FALSE(SameDigest("900150983cd24fb0d6963f7d28e17f7", "900150983cd24fb0d6963f7d28e17f72"));
    EXPECT_FALSE(SameDigest("", "900150983cd24fb0d6963f7d28e17f72"));
}

} // namespace
