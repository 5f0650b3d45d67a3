// The bundled update service: catalogue, version order, path rules and its check answers.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <thread>
#include <tuple>

#include "Catalogue.h"
#include "CheckDocuments.h"
#include "FileUtils.h"
#include "HttpClient.h"
#include "Peers.h"

namespace fs = std::filesystem;

namespace {

struct VersionCase {
    const char* name;
    const char* a;
    const char* b;
    int order;
};

void PrintTo(const VersionCase& c, std::ostream* os)
{
    *os << c.name;
}

class VersionOrder : public testing::TestWithParam<VersionCase> {};

TEST_P(VersionOrder, ComparesDigitRunsByValue)
{
    EXPECT_EQ(CompareVersions(GetParam().a, GetParam().b), GetParam().order);
    EXPECT_EQ(CompareVersions(GetParam().b, GetParam().a), -GetParam().order);
}

INSTANTIATE_TEST_SUITE_P(
    , VersionOrder,
    testing::Values(VersionCase{"Equal", "Orvane_Zuvo_1.0.0.001", "Orvane_Zuvo_1.0.0.001", 0},
                    VersionCase{"ShippedIsOlder", "Orvane_Zuvo_0.0.0.000", "Orvane_Zuvo_1.0.0.001", -1},
                    VersionCase{"TenAfterNine", "1.9", "1.10", -1},
                    VersionCase{"LeadingZerosIgnored", "1.002", "1.2", 0},
                    VersionCase{"LongerIsNewer", "1.0", "1.0.1", -1},
                    VersionCase{"TextByBytes", "Orvane_A_1", "Orvane_B_1", -1},
                    VersionCase{"LongDigitRuns", "99999999999999999999999", "100000000000000000000000", -1},
                    VersionCase{"DigitBeforeLetter", "1.0.0", "1.0.a", -1},
                    VersionCase{"ZeroRunsEqual", "1.00", "1.0", 0}),
    [](const testing::TestParamInfo<VersionCase>& info) { return std::string(info.param.name); });

TEST(ServicePaths, OnlyPathsInsideTheRoot)
{
    for (const char* good : {"a.zip", "sub/a.zip", "a..zip"})
        EXPECT_TRUE(IsSafeRelativePath(good)) << good;
    for (const char* bad : {"", "/etc/passwd", "../x", "a/../../x", "a//b", "./a", "a/", "a\\..\\b"})
        EXPECT_FALSE(IsSafeRelativePath(bad)) << bad;
}

struct CatalogueCase {
    const char* name;
    std::string text;
    size_t packageBytes;
    bool ok;
    std::string size;  // Size attribute when ok
};

void PrintTo(const CatalogueCase& c, std::ostream* os)
{
    *os << c.name;
}

class Catalogue : public testing::TestWithParam<CatalogueCase> {};

TEST_P(Catalogue, ReadsAndCompletesTheOffer)
{
    TempWorkDir dir;
    WriteFile("cat.txt", GetParam().text);
    WriteFile("p.zip", std::string(GetParam().packageBytes, 'x'));
    ServiceOffer offer;
    std::string error;
    bool ok = ReadCatalogue("cat.txt", offer, error) && CompleteOffer(dir.Path(), offer, error);
    EXPECT_EQ(ok, GetParam().ok) << error;
    if (ok) {
        EXPECT_EQ(offer.size, GetParam().size);
        EXPECT_EQ(offer.bytes, GetParam().packageBytes);
    } else {
        EXPECT_FALSE(error.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    , Catalogue,
    testing::Values(
        CatalogueCase{"SmallFullInstallerCountsAsFull", "version = 2\nfile = p.zip\nkind = exe\n", 100, true, "20"},
        CatalogueCase{"LargeDifferentialStaysBelowTwenty", "version=2\nfile=p.zip\nkind=rar\n", 25 << 20, true, "19"},
        CatalogueCase{"SizeInWholeMegabytesRoundedUp", "# c\n\nversion = 2\nfile = p.zip\nkind = rar\n",
                      (2 << 20) + 1, true, "3"},
        CatalogueCase{"ExplicitSizeKept", "version = 2\nfile = p.zip\nsize = 7\n", 10, true, "7"},
        CatalogueCase{"MissingVersion", "file = p.zip\n", 10, false, ""},
        CatalogueCase{"UnknownKind", "version = 2\nfile = p.zip\nkind = msi\n", 10, false, ""},
        CatalogueCase{"FileOutsideTheRoot", "version = 2\nfile = ../p.zip\n", 10, false, ""},
        CatalogueCase{"MissingPackage", "version = 2\nfile = q.zip\n", 10, false, ""},
        CatalogueCase{"LineWithoutEquals", "version 2\nfile = p.zip\n", 10, false, ""},
        // Ten bytes of "x": the digest the publishing tool records.
        CatalogueCase{"AsPublished", "version = 2\nfile = p.zip\nkind = rar\nbytes = 10\nmd5 = 336311A016184326DDBDD61EDD4EEB52\n",
                      10, true, "1"},
        CatalogueCase{"PublishedDigestDiffers", "version = 2\nfile = p.zip\nmd5 = 00000000000000000000000000000000\n", 10,
                      false, ""},
        CatalogueCase{"PublishedSizeDiffers", "version = 2\nfile = p.zip\nbytes = 9\n", 10, false, ""}),
    [](const testing::TestParamInfo<CatalogueCase>& info) { return std::string(info.param.name); });

TEST(CatalogueDigest, IsTheFilesMd5)
{
    TempWorkDir dir;
    WriteFile("cat.txt", "version = 2\nfile = p.zip\n");
    WriteFile("p.zip", "abc");
    ServiceOffer offer;
    std::string error;
    ASSERT_TRUE(ReadCatalogue("cat.txt", offer, error) && CompleteOffer(dir.Path(), offer, error)) << error;
    EXPECT_EQ(offer.md5, "900150983cd24fb0d6963f7d28e17f72");
}

struct AnswerCase {
    const char* name;
    std::vector<std::string> switches;
    std::string clientVersion;
    bool offer;
    const char* mustContain;
};

void PrintTo(const AnswerCase& c, std::ostream* os)
{
    *os << c.name;
}

class ServiceAnswers : public testing::TestWithParam<AnswerCase> {};

TEST_P(ServiceAnswers, OfferOnlyToOlderClients)
{
    TempWorkDir dir;
    fs::create_directory("packages");
    WriteFile("packages/OrvaneZuvo.zip", "abc");
    ServicePeer peer(GetParam().switches);
    ASSERT_TRUE(peer.StartWith(dir.Path() + "/packages", dir.Path(),
                               "version = Orvane_Zuvo_1.0.0.010\nfile = OrvaneZuvo.zip\nkind = rar\nkitty = 1\n"
                               "description = A & B\nos = Windows-5.1-Service Pack 3\n"));
    HttpClient client;
    client.SetSettingsPath(dir.Path() + "/none.xml");
    std::string body = "<?xml version=\"1.0\"?>\n<clientinfo>\n    <softwareversion>" + GetParam().clientVersion +
                       "</softwareversion>\n</clientinfo>\n";
    std::string answer;
    EXPECT_TRUE(client.PostText(peer.CheckUrl("/services/update/get_new_version"), body, answer));
    EXPECT_EQ(HasOffer(answer), GetParam().offer) << answer;
    EXPECT_NE(answer.find(GetParam().mustContain), std::string::npos) << answer;
    if (GetParam().offer) {
        AnswerMap map;
        ReadAnswer(answer, map);
        EXPECT_EQ(map, (AnswerMap{{"Description", "A & B"}, {"URL", peer.Base() + "/"}, {"FileName", "OrvaneZuvo.zip"},
                                  {"Size", "1"}, {"OperatingSystem", "Windows-5.1-Service Pack 3"},
                                  {"Version", "Orvane_Zuvo_1.0.0.010"}, {"MD5", "900150983cd24fb0d6963f7d28e17f72"},
                                  {"FilePath", peer.Base() + "/packages"}}));
        EXPECT_NE(answer.find("kitty=\"1\""), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    , ServiceAnswers,
    testing::Values(AnswerCase{"OlderClientGetsTheOffer", {}, "Orvane_Zuvo_1.0.0.009", true, "<UpdateFile"},
                    AnswerCase{"SameVersionGetsErrMsg", {}, "Orvane_Zuvo_1.0.0.010", false, "<ErrMsg>"},
                    AnswerCase{"NewerClientGetsErrMsg", {}, "Orvane_Zuvo_1.0.0.100", false, "<ErrMsg>"},
                    AnswerCase{"BrokenXmlSwitch", {"--check-broken-xml"}, "Orvane_Zuvo_0.0.0.000", false,
                               "<UpdateFile Filename=\""}),
    [](const testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

TEST(ServiceFaults, Check500FailsThePost)
{
    TempWorkDir dir;
    fs::create_directory("packages");
    WriteFile("packages/p.zip", "abc");
    ServicePeer peer({"--check-500"});
    ASSERT_TRUE(peer.Start(dir.Path() + "/packages", dir.Path()));
    HttpClient client;
    client.SetSettingsPath(dir.Path() + "/none.xml");
    std::string answer;
    EXPECT_FALSE(client.PostText(peer.CheckUrl(), "<clientinfo/>", answer));
}

struct PackageBaseCase {
    const char* name;
    std::string base;
    const char* filePath;  // FilePath of the answer; null: the service refuses to start
};

void PrintTo(const PackageBaseCase& c, std::ostream* os)
{
    *os << c.name;
}

class PackageBase : public testing::TestWithParam<PackageBaseCase> {};

// Answers point packages at another server (nginx, a CDN); the client fetches FilePath + "/" +
// FileName and the same + ".minisig" there. An address the client could not use is refused.
TEST_P(PackageBase, AnswersPointPackagesThere)
{
    TempWorkDir dir;
    fs::create_directory("packages");
    WriteFile("packages/p.zip", "abc");
    ServicePeer peer({"--package-base", GetParam().base});
    bool started = peer.Start(dir.Path() + "/packages", dir.Path());
    ASSERT_EQ(started, GetParam().filePath != nullptr) << ReadFile(peer.LogPath());
    if (!started) {
        EXPECT_NE(ReadFile(peer.LogPath()).find("--package-base must be"), std::string::npos);
        return;
    }
    WriteFile("config.xml", "<rootconfig><server><http RETRY_CONNECT_TIMES=\"1\"><downloadPath>./download</downloadPath>"
                            "</http></server></rootconfig>\n");
    HttpClient client;
    client.SetSettingsPath(dir.Path() + "/config.xml");
    std::wstring module = ToWide(dir.Path() + "/");
    client.Init(module.c_str());
    client.SetEventCallback([](unsigned, const char*) {});
    std::string answer;
    ASSERT_TRUE(client.PostText(peer.CheckUrl(), "<clientinfo/>", answer));
    AnswerMap map;
    ReadAnswer(answer, map);
    EXPECT_EQ(map["FilePath"], GetParam().filePath);
    EXPECT_EQ(map["URL"], std::string(GetParam().filePath) + "/");
    EXPECT_EQ(map["FileName"], "p.zip");
    // The service still serves its own packages (demo and tests).
    EXPECT_TRUE(client.DownloadFile(peer.PackageUrl("p.zip"), "./download/p.zip"));
    EXPECT_EQ(ReadFile("./download/p.zip"), "abc");
}

INSTANTIATE_TEST_SUITE_P(
    , PackageBase,
    testing::Values(PackageBaseCase{"Http", "http://updates.example/orvane", "http://updates.example/orvane"},
                    PackageBaseCase{"HttpsWithPortAndTrailingSlashes", "https://cdn.example:8443/o/p//",
                                    "https://cdn.example:8443/o/p"},
                    PackageBaseCase{"OtherScheme", "ftp://updates.example/orvane", nullptr},
                    PackageBaseCase{"NoHost", "http:///orvane", nullptr},
                    PackageBaseCase{"Query", "http://updates.example/orvane?x=1", nullptr},
                    PackageBaseCase{"Blank", "http://updates.example/or vane", nullptr},
                    PackageBaseCase{"Quote", "http://updates.example/\"x", nullptr}),
    [](const testing::TestParamInfo<PackageBaseCase>& info) { return std::string(info.param.name); });

// Catalogues that swap while checks run: every answer is wholly one catalogue's offer.
TEST(CatalogueReload, AnAnswerIsNeverHalfOfTwoCatalogues)
{
    TempWorkDir dir;
    fs::create_directory("packages");
    WriteFile("packages/a.zip", "first package");
    WriteFile("packages/b.zip", "second package, longer");
    const std::string first = "version = 1.0.1\nfile = a.zip\ndescription = first\nkind = rar\n";
    const std::string second = "version = 2.0.2\nfile = b.zip\ndescription = second\nkind = exe\nkitty = 1\n";
    ServicePeer peer({"--quiet"});
    ASSERT_TRUE(peer.StartWith(dir.Path() + "/packages", dir.Path(), first));

    using Offer = std::tuple<std::string, std::string, std::string, std::string, std::string>;
    std::atomic<bool> stop{false};
    std::set<Offer> seen;
    int failures = 0;
    std::thread checker([&] {
        HttpClient client;
        client.SetSettingsPath(dir.Path() + "/none.xml");
        while (!stop) {
            std::string answer;
            if (!client.PostText(peer.CheckUrl(), "<clientinfo/>", answer)) {
                ++failures;
                continue;
            }
            AnswerMap map;
            ReadAnswer(answer, map);
            seen.insert({map["Version"], map["FileName"], map["MD5"], map["Size"], map["Description"]});
        }
    });
    for (int i = 1; i <= 20; ++i) {
        WriteFile(peer.CataloguePath(), i % 2 ? second : first);
        ASSERT_TRUE(peer.Signal(SIGHUP));
        ASSERT_TRUE(WaitForText(peer.LogPath(), "catalogue reloaded", static_cast<size_t>(i), 10000)) << i;
        usleep(10000);
    }
    stop = true;
    checker.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(seen, (std::set<Offer>{{"1.0.1", "a.zip", "aab4902558b6f05d89be0d11645433f2", "1", "first"},
                                     {"2.0.2", "b.zip", "e1e0cb7110da46abb4e48a977592e6b1", "20", "second"}}));
}

} // namespace
