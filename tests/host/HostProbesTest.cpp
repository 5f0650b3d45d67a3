// Host probes on both systems: adapter walk, fixed system text, version-file reader, proxy override matching.
#include <gtest/gtest.h>

#include <regex>

#include "HostProbes.h"
#include "TestFolder.h"

// One walk row: adapters in order with their hardware address bytes, and the hex text expected
// from them.
struct AdapterCase {
    friend void PrintTo(const AdapterCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    std::vector<AdapterRecord> adapters;
    std::string expected;
};

class AdapterWalkTest : public ::testing::TestWithParam<AdapterCase> {};

TEST_P(AdapterWalkTest, TakesTheFirstAdapterWithAnAddress)
{
    std::string text;
    // The function appends to the text, and text starts empty, so the expected value is the whole
    // output.
    AppendFirstAdapterAddress(GetParam().adapters, text);
    EXPECT_EQ(text, GetParam().expected);
}

// An adapter with no address bytes is skipped, and the first one with any bytes wins. Each byte
// becomes two lowercase hex digits with a leading zero, so 0 gives "00". An eight-byte address
// keeps all eight bytes, and a list with no address leaves the text empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, AdapterWalkTest,
    ::testing::Values(
        AdapterCase{"SecondWhenFirstHasNone",
                    {{"tun0", {}}, {"eth0", {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}}, {"eth1", {1, 2, 3, 4, 5, 6}}},
                    "0a1b2c3d4e5f"},
        AdapterCase{"FirstWins", {{"eth0", {0xFF, 0, 0x10, 0xAB, 0xCD, 0xEF}}, {"eth1", {1, 2, 3, 4, 5, 6}}}, "ff0010abcdef"},
        AdapterCase{"LongerAddressKeepsAllBytes", {{"ib0", {1, 2, 3, 4, 5, 6, 7, 8}}}, "0102030405060708"},
        AdapterCase{"NoneHasAnAddress", {{"tun0", {}}, {"wg0", {}}}, ""},
        AdapterCase{"EmptyList", {}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ListAdapters must succeed and must never list "lo". GetAdapterAddress must equal the walk over
// that same list, so it is lowercase hex of even length, or empty.
TEST(AdapterAddress, RealHostGivesLowercaseHexOfANonLoopbackAdapter)
{
    std::vector<AdapterRecord> adapters;
    ASSERT_TRUE(ListAdapters(adapters));
    for (const AdapterRecord& adapter : adapters)
        EXPECT_NE(adapter.name, "lo");
    std::string text;
    GetAdapterAddress(text);
    EXPECT_TRUE(std::regex_match(text, std::regex("([0-9a-f]{2})*"))) << text;
    std::string expected;
    AppendFirstAdapterAddress(adapters, expected);
    EXPECT_EQ(text, expected);
}

// Starting from "old" shows that the text is replaced and not appended to; the result is a fixed
// string, whatever the host.
TEST(OsVersionText, ReplacesTheOutput)
{
    std::string text = "old";
    GetOsVersionText(text);
    EXPECT_EQ(text, "Windows-5.1-Service Pack 3");
}

// One reader row: the file content, the section and key to look up, and the expected value, which
// is empty when nothing is found.
struct ProfileCase {
    friend void PrintTo(const ProfileCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    std::string content;
    const char* section;
    const char* key;
    std::string expected;
};

class ProfileReaderTest : public ::testing::TestWithParam<ProfileCase> {};

// Each row writes its own content into a fresh folder, so no row can read another row's file.
TEST_P(ProfileReaderTest, ReadsLikeTheSystemProfileReader)
{
    TestFolder tmp;
    WriteBytes(tmp / "Configuration.ver", GetParam().content);
    EXPECT_EQ(ReadProfileString(tmp / "Configuration.ver", GetParam().section, GetParam().key), GetParam().expected);
}

// Section and key names ignore case. Blanks, tabs and CR around brackets, names and values are
// trimmed, and one matching pair of quotes is removed while the blanks inside are kept. Only the
// first section with the name and its first matching key count, a leading byte order mark is
// skipped, only the first '=' splits, and 300 characters are cut to 259.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileReaderTest,
    ::testing::Values(
        ProfileCase{"Plain", "[WinVersion]\nPCVersNum=Orvane_Zuvo_2.1.0.015\n", "WinVersion", "PCVersNum", "Orvane_Zuvo_2.1.0.015"},
        ProfileCase{"NamesIgnoreCase", "[winversion]\npcversnum=1.0\n", "WinVersion", "PCVersNum", "1.0"},
        ProfileCase{"BlanksTrimmed", "  [ WinVersion ]  \r\n\t PCVersNum \t=  1.0 \t\r\n", "WinVersion", "PCVersNum", "1.0"},
        ProfileCase{"DoubleQuotesRemoved", "[WinVersion]\nPCVersNum=\" 1.0 \"\n", "WinVersion", "PCVersNum", " 1.0 "},
        ProfileCase{"SingleQuotesRemoved", "[WinVersion]\nPCVersNum='1.0'\n", "WinVersion", "PCVersNum", "1.0"},
        ProfileCase{"UnpairedQuoteKept", "[WinVersion]\nPCVersNum=\"1.0'\n", "WinVersion", "PCVersNum", "\"1.0'"},
        ProfileCase{"FirstSectionOnly", "[WinVersion]\nOther=1\n[Mac]\nPCVersNum=m\n[WinVersion]\nPCVersNum=2\n", "WinVersion", "PCVersNum", ""},
        ProfileCase{"FirstKeyInSection", "[WinVersion]\nPCVersNum=1\nPCVersNum=2\n", "WinVersion", "PCVersNum", "1"},
        ProfileCase{"KeyOfOtherSection", "[Other]\nPCVersNum=1\n[WinVersion]\nPCInterVersNum=2\n", "WinVersion", "PCVersNum", ""},
        ProfileCase{"ByteOrderMark", "\xEF\xBB\xBF[WinVersion]\r\nPCVersNum=3\r\n", "WinVersion", "PCVersNum", "3"},
        ProfileCase{"EqualsInValue", "[WinVersion]\nPCVersNum=a=b\n", "WinVersion", "PCVersNum", "a=b"},
        ProfileCase{"NoEqualsSign", "[WinVersion]\nPCVersNum\n", "WinVersion", "PCVersNum", ""},
        ProfileCase{"NoFinalLineBreak", "[WinVersion]\nPCVersNum=4", "WinVersion", "PCVersNum", "4"},
        ProfileCase{"CutAt259", "[WinVersion]\nPCVersNum=" + std::string(300, 'v') + "\n", "WinVersion", "PCVersNum", std::string(259, 'v')}),
    [](const auto& info) { return std::string(info.param.name); });

// Values are appended to the caller's strings. A blank value or a missing file leaves them as they
// were, so "<" stays "<" when PCVersNum= is empty.
TEST(InstalledVersions, AppendsBothValuesAndLeavesMissingOnesEmpty)
{
    TestFolder tmp;
    WriteBytes(tmp / "v.ver", "[WinVersion]\r\nPCInterVersNum=3.0.1\r\nPCVersNum=\r\n");
    std::string inter = "<", version = "<";
    ReadInstalledVersions(tmp / "v.ver", inter, version);
    EXPECT_EQ(inter, "<3.0.1");
    EXPECT_EQ(version, "<");

    std::string a, b;
    ReadInstalledVersions(tmp / "missing.ver", a, b);
    EXPECT_EQ(a, "");
    EXPECT_EQ(b, "");
}

TEST(InstalledVersions, VersionFileBelowAFolderNamedOutsideAscii)
{
    TestFolder tmp;
    // The file lies below a non-ASCII folder name, which checks that the reader opens it by its
    // UTF-8 path.
    const std::string path = tmp / "Jörg-Ωμέγα/Orvane/Configuration.ver";
    WriteBytes(path, "[WinVersion]\r\nPCInterVersNum=3.0.1\r\nPCVersNum=Orvane_Zuvo_2.1.0.015\r\n");
    std::string inter, version;
    ReadInstalledVersions(path, inter, version);
    EXPECT_EQ(inter, "3.0.1");
    EXPECT_EQ(version, "Orvane_Zuvo_2.1.0.015");
}

// One row: a list of entries split by semicolons, the request URL, and whether that URL bypasses
// the proxy.
struct OverrideCase {
    friend void PrintTo(const OverrideCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    const char* overrideList;
    const char* url;
    bool bypass;
};

class ProxyOverrideTest : public ::testing::TestWithParam<OverrideCase> {};

TEST_P(ProxyOverrideTest, ComparesEveryEntry)
{
    EXPECT_EQ(MatchesProxyOverride(GetParam().overrideList, GetParam().url), GetParam().bypass);
}

// "*" stands for any text, and comparing is case sensitive. The last piece counts even without a
// ';', but a trailing ';' adds no empty entry, while ";" alone matches everything. "<local>"
// matches none of these URLs, blanks are not trimmed, and an entry naming the part after the URL's
// last slash does not match.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProxyOverrideTest,
    ::testing::Values(
        OverrideCase{"Ipv4Prefix", "192.168.1.*;", "http://192.168.1.20:8080/services/update/get_new_version", true},
        OverrideCase{"Ipv4PrefixOtherRange", "192.168.1.*;", "http://10.0.0.1/services/update/get_new_version", false},
        OverrideCase{"StarSuffix", "*.orvane.example;", "http://update.orvane.example/pkg/a.zip", true},
        OverrideCase{"StarSuffixCaseSensitive", "*.ORVANE.example;", "http://update.orvane.example/pkg/a.zip", false},
        OverrideCase{"SemicolonAloneMatchesEverything", ";", "http://anything/x", true},
        OverrideCase{"LastPieceWithoutSemicolonCompared", "a.example;b.example", "http://b.example/x", true},
        OverrideCase{"FinalSemicolonAddsNoEmptyEntry", "a.example;", "http://b.example/x", false},
        OverrideCase{"LocalMarkerMatchesNoAddress", "*.corp.example;<local>", "http://b.example/x", false},
        OverrideCase{"SecondEntryCompared", "a.example;b.example;", "http://b.example/x", true},
        OverrideCase{"OnlyTheTextBeforeTheLastSlash", "a.zip;", "http://host/pkg/a.zip", false},
        OverrideCase{"BlanksAreKept", " host;", "http://host/x", false},
        OverrideCase{"Empty", "", "http://host/x", false}),
    [](const auto& info) { return std::string(info.param.name); });
