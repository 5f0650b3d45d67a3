// Signature files and keys made by the real minisign tool: reading, checks of files against them, signed fields.
#include <gtest/gtest.h>

#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "PackageSignature.h"
#include "Peers.h"

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteAll(const fs::path& path, const std::string& data)
{
    std::ofstream(path, std::ios::binary) << data;
}

// minisign of the build machine; its messages go to minisign.log in folder.
bool Minisign(const fs::path& folder, std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), "/usr/bin/minisign");
    return RunPeerTool(arguments, (folder / "minisign.log").string());
}

// A path as minisign sees it.
std::string Peer(const fs::path& p)
{
    return PeerPath(p.string());
}

// The line of a public key file that holds the key.
std::string KeyLine(const fs::path& pub)
{
    std::istringstream in(ReadAll(pub));
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("RW", 0) == 0)
            return line;
    return "";
}

std::string Base64(const std::string& raw)
{
    std::string out(sodium_base64_ENCODED_LEN(raw.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(raw.data()), raw.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}

std::string Unbase64(const std::string& text)
{
    std::string out(text.size(), '\0');
    size_t length = 0;
    sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                      &length, nullptr, sodium_base64_VARIANT_ORIGINAL);
    out.resize(length);
    return out;
}

std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

std::string JoinLines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& l : lines)
        text += l + "\n";
    return text;
}

// Two key pairs, two files and signatures of them, all made by minisign once for the suite.
class Signed : public ::testing::Test {
public:
    static fs::path s_dir;
    static PublisherKey s_keyA, s_keyB;
    static std::string s_prehashed, s_legacy, s_otherFile;  // signature texts (key A)

protected:
    static void SetUpTestSuite()
    {
        ASSERT_GE(sodium_init(), 0);
        std::string missing;
        if (!PeersAvailable(&missing))
            GTEST_SKIP() << missing;
        s_dir = NewTempFolder("orv-signature-");
        ASSERT_FALSE(s_dir.empty());
        for (const char* k : {"a", "b"})
            ASSERT_TRUE(Minisign(s_dir, {"-G", "-W", "-f", "-p", Peer(s_dir / (std::string(k) + ".pub")), "-s",
                                         Peer(s_dir / (std::string(k) + ".key"))}));
        ASSERT_TRUE(ParsePublisherKey(KeyLine(s_dir / "a.pub"), s_keyA));
        ASSERT_TRUE(ParsePublisherKey(KeyLine(s_dir / "b.pub"), s_keyB));
        WriteAll(s_dir / "package.zip", std::string(100000, 'p') + "end");
        WriteAll(s_dir / "other.zip", "another file");
        const std::string comment = "file:package.zip\tversion:1.2\tkind:rar\tbranch:Orvane Zuvo\tsize:100003";
        ASSERT_TRUE(Minisign(s_dir, {"-S", "-s", Peer(s_dir / "a.key"), "-m", Peer(s_dir / "package.zip"), "-x",
                                     Peer(s_dir / "ed.minisig"), "-t", comment}));
        ASSERT_TRUE(Minisign(s_dir, {"-S", "-l", "-s", Peer(s_dir / "a.key"), "-m", Peer(s_dir / "package.zip"), "-x",
                                     Peer(s_dir / "legacy.minisig"), "-t", comment}));
        ASSERT_TRUE(Minisign(s_dir, {"-S", "-s", Peer(s_dir / "a.key"), "-m", Peer(s_dir / "other.zip"), "-x",
                                     Peer(s_dir / "other.minisig")}));
        s_prehashed = ReadAll(s_dir / "ed.minisig");
        s_legacy = ReadAll(s_dir / "legacy.minisig");
        s_otherFile = ReadAll(s_dir / "other.minisig");
    }

    static void TearDownTestSuite()
    {
        if (!s_dir.empty())
            fs::remove_all(s_dir);
    }

    static SignatureVerdict Check(const std::string& signatureText, const std::string& file,
                                  const std::vector<PublisherKey>& keys, size_t piece = 4096)
    {
        PackageSignature signature;
        EXPECT_TRUE(ParsePackageSignature(signatureText, signature));
        const std::string data = ReadAll(s_dir / file);
        CSignatureCheck check(signature);
        for (size_t at = 0; at < data.size(); at += piece)
            check.Update(data.data() + at, std::min(piece, data.size() - at));
        return check.Finish(keys);
    }
};

fs::path Signed::s_dir;
PublisherKey Signed::s_keyA, Signed::s_keyB;
std::string Signed::s_prehashed, Signed::s_legacy, Signed::s_otherFile;

TEST_F(Signed, OnlyPrehashedSignaturesAreRead)
{
    PackageSignature ed, legacy;
    ASSERT_TRUE(ParsePackageSignature(s_prehashed, ed));
    EXPECT_EQ(ed.keyId, s_keyA.id);
    EXPECT_EQ(ed.trustedComment, "file:package.zip\tversion:1.2\tkind:rar\tbranch:Orvane Zuvo\tsize:100003");
    EXPECT_NE(s_keyA.id, s_keyB.id);
    // A legacy signature covers the file itself: not taken, whoever made it.
    EXPECT_FALSE(ParsePackageSignature(s_legacy, legacy));
    // Nor a prehashed one relabelled as legacy, which would stand for a file made of the
    // 64-byte digest alone.
    std::vector<std::string> lines = SplitLines(s_prehashed);
    std::string raw = Unbase64(lines[1]);
    raw[1] = 'd';
    lines[1] = Base64(raw);
    EXPECT_FALSE(ParsePackageSignature(JoinLines(lines), legacy));
}

// ---- checks of a file against a signature ----

enum class Made { Prehashed, OfAnotherFile };
enum class Edit { None, FlipSignatureBit, ClaimKeyB, ChangeTrustedComment };

struct CheckCase {
    const char* name;
    Made made;           // the tool-made signature (key A) the case starts from
    Edit edit;
    const char* file;    // the file checked
    const char* keys;    // configured keys, in this order
    SignatureVerdict expected;
    SignatureVerdict commentOnly;  // the check of the trusted comment alone, before any file
};
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class Checks : public Signed, public ::testing::WithParamInterface<CheckCase> {
protected:
    static std::string Edited(const std::string& text, Edit edit)
    {
        std::vector<std::string> lines = SplitLines(text);
        std::string raw = Unbase64(lines[1]);
        switch (edit) {
        case Edit::None:
            return text;
        case Edit::FlipSignatureBit:
            raw[20] = static_cast<char>(raw[20] ^ 1);
            break;
        case Edit::ClaimKeyB:
            raw.replace(2, 8, reinterpret_cast<const char*>(s_keyB.id.data()), 8);
            break;
        case Edit::ChangeTrustedComment:
            lines[2] = "trusted comment: file:package.zip\tversion:9.9\tkind:rar\tbranch:Orvane Zuvo\tsize:100003";
            break;
        }
        lines[1] = Base64(raw);
        return JoinLines(lines);
    }
};

TEST_P(Checks, GiveTheVerdict)
{
    const CheckCase& c = GetParam();
    const std::string signature = Edited(c.made == Made::Prehashed ? s_prehashed : s_otherFile, c.edit);
    std::vector<PublisherKey> keys;
    for (const char* k = c.keys; *k; ++k)
        keys.push_back(*k == 'A' ? s_keyA : s_keyB);
    const SignatureVerdict verdict = Check(signature, c.file, keys);
    EXPECT_EQ(verdict, c.expected) << VerdictName(verdict);
    // Feeding the file byte by byte changes nothing.
    EXPECT_EQ(Check(signature, c.file, keys, 1), c.expected);
    PackageSignature parsed;
    ASSERT_TRUE(ParsePackageSignature(signature, parsed));
    EXPECT_EQ(CheckTrustedComment(parsed, keys), c.commentOnly) << VerdictName(CheckTrustedComment(parsed, keys));
}

INSTANTIATE_TEST_SUITE_P(
    Table, Checks,
    ::testing::Values(
        CheckCase{"PrehashedGood", Made::Prehashed, Edit::None, "package.zip", "A", SignatureVerdict::Good,
                  SignatureVerdict::Good},
        CheckCase{"AnyConfiguredKeyWillDo", Made::Prehashed, Edit::None, "package.zip", "BA", SignatureVerdict::Good,
                  SignatureVerdict::Good},
        CheckCase{"OtherKeyOnly", Made::Prehashed, Edit::None, "package.zip", "B", SignatureVerdict::UnknownKey,
                  SignatureVerdict::UnknownKey},
        CheckCase{"NoKeys", Made::Prehashed, Edit::None, "package.zip", "", SignatureVerdict::UnknownKey,
                  SignatureVerdict::UnknownKey},
        // The comment was signed for that other file: it is good, the file is not.
        CheckCase{"SignatureOfAnotherFile", Made::OfAnotherFile, Edit::None, "package.zip", "A",
                  SignatureVerdict::BadSignature, SignatureVerdict::Good},
        // The comment's signature covers the file's: an edited one breaks both.
        CheckCase{"FlippedSignatureBit", Made::Prehashed, Edit::FlipSignatureBit, "package.zip", "A",
                  SignatureVerdict::BadSignature, SignatureVerdict::BadComment},
        CheckCase{"KeyIdOfAnotherKey", Made::Prehashed, Edit::ClaimKeyB, "package.zip", "BA",
                  SignatureVerdict::BadSignature, SignatureVerdict::BadComment},
        CheckCase{"EditedTrustedComment", Made::Prehashed, Edit::ChangeTrustedComment, "package.zip", "A",
                  SignatureVerdict::BadComment, SignatureVerdict::BadComment}),
    [](const auto& info) { return info.param.name; });

// ---- the format reader ----

struct FormatCase {
    const char* name;
    std::function<std::string(const std::string&)> edit;  // applied to a tool-made signature file
    bool readable;
};
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class Format : public Signed, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(Format, ReadsOnlyTheFourLineForm)
{
    PackageSignature signature;
    EXPECT_EQ(ParsePackageSignature(GetParam().edit(s_prehashed), signature), GetParam().readable);
}

std::string EditLine(const std::string& text, size_t index, const std::function<std::string(std::string)>& edit)
{
    std::vector<std::string> lines = SplitLines(text);
    lines[index] = edit(lines[index]);
    return JoinLines(lines);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Format,
    ::testing::Values(
        FormatCase{"AsMade", [](const std::string& t) { return t; }, true},
        FormatCase{"WithoutFinalLineEnd", [](const std::string& t) { return t.substr(0, t.size() - 1); }, true},
        FormatCase{"CrLfLineEnds",
                   [](const std::string& t) {
                       std::string out;
                       for (char c : t)
                           out += c == '\n' ? std::string("\r\n") : std::string(1, c);
                       return out;
                   },
                   true},
        FormatCase{"Empty", [](const std::string&) { return std::string(); }, false},
        FormatCase{"TruncatedToThreeLines",
                   [](const std::string& t) {
                       auto l = SplitLines(t);
                       l.pop_back();
                       return JoinLines(l);
                   },
                   false},
        FormatCase{"CutInsideTheLastLine", [](const std::string& t) { return t.substr(0, t.size() - 20); }, false},
        FormatCase{"ExtraLine", [](const std::string& t) { return t + "more\n"; }, false},
        FormatCase{"NoUntrustedCommentPrefix",
                   [](const std::string& t) { return EditLine(t, 0, [](std::string l) { return l.substr(1); }); },
                   false},
        FormatCase{"NoTrustedCommentPrefix",
                   [](const std::string& t) { return EditLine(t, 2, [](std::string l) { return "x" + l; }); }, false},
        FormatCase{"CarriageReturnInsideAComment",
                   [](const std::string& t) { return EditLine(t, 2, [](std::string l) { return l + "\rfake"; }); },
                   false},
        FormatCase{"SignatureLineNotBase64",
                   [](const std::string& t) { return EditLine(t, 1, [](std::string l) { l[5] = '*'; return l; }); },
                   false},
        FormatCase{"SignatureLineShort",
                   [](const std::string& t) {
                       return EditLine(t, 1, [](std::string l) { return Base64(Unbase64(l).substr(0, 73)); });
                   },
                   false},
        FormatCase{"SignatureLineLong",
                   [](const std::string& t) {
                       return EditLine(t, 1, [](std::string l) { return Base64(Unbase64(l) + "x"); });
                   },
                   false},
        FormatCase{"UnknownAlgorithm",
                   [](const std::string& t) {
                       return EditLine(t, 1, [](std::string l) {
                           std::string raw = Unbase64(l);
                           raw[1] = 'X';
                           return Base64(raw);
                       });
                   },
                   false},
        FormatCase{"BlankInsideBase64",
                   [](const std::string& t) { return EditLine(t, 3, [](std::string l) { return l.insert(10, " "); }); },
                   false},
        FormatCase{"NulByte", [](const std::string& t) { return EditLine(t, 0, [](std::string l) { return l + '\0'; }); },
                   false},
        FormatCase{"Huge", [](const std::string& t) { return std::string(kSignatureFileLimit + 1, 'x') + t; }, false}),
    [](const auto& info) { return info.param.name; });

TEST(PublisherKeys, ReadOnlyTheKeyLine)
{
    PublisherKey key;
    const std::string line = "RWSckDqCGxQ3itFS1Mot2uUZdoQ82xSaZajDlwAPWeI09yqZhs4VvWTe";
    ASSERT_TRUE(ParsePublisherKey(line, key));
    // The id as minisign prints it (8A37141B823A909C) is the stored bytes in reverse order.
    EXPECT_EQ(key.id[0], 0x9C);
    EXPECT_EQ(key.id[7], 0x8A);
    EXPECT_TRUE(ParsePublisherKey("  " + line + "\r\n", key)) << "blanks around the line are ignored";
    EXPECT_FALSE(ParsePublisherKey("", key));
    EXPECT_FALSE(ParsePublisherKey(line.substr(0, 52), key));
    EXPECT_FALSE(ParsePublisherKey("untrusted comment: minisign public key 8A37141B823A909C", key));
    EXPECT_FALSE(ParsePublisherKey(Base64("Xd" + std::string(40, 'k')), key)) << "other algorithm";
}

// ---- the signed fields ----

struct FieldCase {
    const char* name;
    const char* comment;
    bool readable;
    SignedFields expected = {};
};
void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.name; }

class Fields : public ::testing::TestWithParam<FieldCase> {};

TEST_P(Fields, AreReadFromTheTrustedComment)
{
    SignedFields fields;
    ASSERT_EQ(ReadSignedFields(GetParam().comment, fields), GetParam().readable);
    if (GetParam().readable) {
        const SignedFields& e = GetParam().expected;
        EXPECT_EQ(fields.file, e.file);
        EXPECT_EQ(fields.version, e.version);
        EXPECT_EQ(fields.kind, e.kind);
        EXPECT_EQ(fields.branch, e.branch);
        EXPECT_EQ(fields.size, e.size);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Fields,
    ::testing::Values(
        FieldCase{"AsPublished", "file:pkg.zip\tversion:Orvane_1.0\tkind:rar\tbranch:Orvane Zuvo\tsize:1234", true,
                  {"pkg.zip", "Orvane_1.0", "rar", "Orvane Zuvo", 1234}},
        FieldCase{"FullInstallerOfFourGigabytes", "file:a b.zip\tversion:2\tkind:exe\tbranch:x\tsize:4294967296", true,
                  {"a b.zip", "2", "exe", "x", 4294967296ull}},
        // Signatures made before the kind, branch and size were signed.
        FieldCase{"OldFormatWithoutKindBranchSize", "file:pkg.zip\tversion:Orvane_1.0", false},
        FieldCase{"ToolDefaultComment", "timestamp:1700000000\tfile:pkg.zip\thashed", false},
        FieldCase{"OtherOrder", "version:1\tfile:a.zip\tkind:rar\tbranch:b\tsize:1", false},
        FieldCase{"FieldAdded", "file:a.zip\tversion:1\tkind:rar\tbranch:b\tsize:1\ttimestamp:1", false},
        FieldCase{"FieldTwice", "file:a.zip\tversion:1\tversion:2\tkind:rar\tbranch:b\tsize:1", false},
        FieldCase{"UnknownKind", "file:a.zip\tversion:1\tkind:msi\tbranch:b\tsize:1", false},
        FieldCase{"EmptyBranch", "file:a.zip\tversion:1\tkind:rar\tbranch:\tsize:1", false},
        FieldCase{"SizeNotADecimalNumber", "file:a.zip\tversion:1\tkind:rar\tbranch:b\tsize:-1", false},
        FieldCase{"SizeTooLarge", "file:a.zip\tversion:1\tkind:rar\tbranch:b\tsize:99999999999999999999", false},
        FieldCase{"SpaceIsNotASeparator", "file:a.zip version:1 kind:rar branch:b size:1", false},
        FieldCase{"Empty", "", false}),
    [](const auto& info) { return info.param.name; });

} // namespace
