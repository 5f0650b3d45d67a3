// The bundled update service: catalogue, version order, path rules and its check answers.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <sstream>
#include <set>
#include <thread>
#include <tuple>

#include "Catalogue.h"
#include "CheckService.h"
#include "Rollout.h"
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
    std::string size;  // Size attribute of the first release when ok
    size_t releases = 1;
};

void PrintTo(const CatalogueCase& c, std::ostream* os)
{
    *os << c.name;
}

class CatalogueFile : public testing::TestWithParam<CatalogueCase> {};

TEST_P(CatalogueFile, ReadsAndCompletesTheReleases)
{
    TempWorkDir dir;
    WriteFile("cat.txt", GetParam().text);
    WriteFile("p.zip", std::string(GetParam().packageBytes, 'x'));
    WriteFile("q.zip", "abc");
    Catalogue catalogue;
    std::string error;
    bool ok = ReadCatalogue("cat.txt", catalogue, error);
    for (Release& r : catalogue.releases)
        ok = ok && CompleteRelease(dir.Path(), r, error);
    EXPECT_EQ(ok, GetParam().ok) << error;
    if (ok) {
        ASSERT_EQ(catalogue.releases.size(), GetParam().releases);
        if (GetParam().releases > 0) {
            EXPECT_EQ(catalogue.releases[0].size, GetParam().size);
            EXPECT_EQ(catalogue.releases[0].bytes, GetParam().packageBytes);
        }
    } else {
        EXPECT_FALSE(error.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    , CatalogueFile,
    testing::Values(
        CatalogueCase{"SmallFullInstallerCountsAsFull", "version = 2\nfile = p.zip\nkind = exe\n", 100, true, "20"},
        CatalogueCase{"LargeDifferentialStaysBelowTwenty", "version=2\nfile=p.zip\nkind=rar\n", 25 << 20, true, "19"},
        CatalogueCase{"SizeInWholeMegabytesRoundedUp", "# c\n\nversion = 2\nfile = p.zip\nkind = rar\n",
                      (2 << 20) + 1, true, "3"},
        CatalogueCase{"ExplicitSizeKept", "version = 2\nfile = p.zip\nsize = 7\n", 10, true, "7"},
        CatalogueCase{"MissingVersion", "file = p.zip\n", 10, false, ""},
        CatalogueCase{"UnknownKind", "version = 2\nfile = p.zip\nkind = msi\n", 10, false, ""},
        CatalogueCase{"FileOutsideTheRoot", "version = 2\nfile = ../p.zip\n", 10, false, ""},
        CatalogueCase{"MissingPackage", "version = 2\nfile = none.zip\n", 10, false, ""},
        CatalogueCase{"LineWithoutEquals", "version 2\nfile = p.zip\n", 10, false, ""},
        // Ten bytes of "x": the digest the publishing tool records.
        CatalogueCase{"AsPublished", "version = 2\nfile = p.zip\nkind = rar\nbytes = 10\nmd5 = 336311A016184326DDBDD61EDD4EEB52\n",
                      10, true, "1"},
        CatalogueCase{"PublishedDigestDiffers", "version = 2\nfile = p.zip\nmd5 = 00000000000000000000000000000000\n", 10,
                      false, ""},
        CatalogueCase{"PublishedSizeDiffers", "version = 2\nfile = p.zip\nbytes = 9\n", 10, false, ""},
        // Releases.
        CatalogueCase{"NothingOffered", "# every release pulled\n", 10, true, "", 0},
        CatalogueCase{"ReleasesPerBranch",
                      "[release]\nversion = 2\nfile = p.zip\nkind = rar\n[release]\nversion = 2\nbranch = Beta\n"
                      "file = q.zip\nrollout = 10\nramp-days = 7\npublished = 2026-05-01T10:00:00Z\n"
                      "[release]\nversion = 1\nfile = q.zip\nhalted = 2026-05-02T00:00:00Z\n",
                      10, true, "1", 3},
        CatalogueCase{"OneReleaseBeforeTheSections", "version = 2\nfile = p.zip\nkind = rar\n[release]\nversion = 3\nfile = q.zip\n",
                      10, true, "1", 2},
        CatalogueCase{"SameVersionTwiceInABranch", "[release]\nversion = 2\nfile = p.zip\n[release]\nversion = 02\nfile = q.zip\n",
                      10, false, ""},
        CatalogueCase{"MisspeltKeyIsNoSilentFullRollout", "version = 2\nfile = p.zip\nrolout = 10\n", 10, false, ""},
        CatalogueCase{"KeyTwiceInARelease", "version = 2\nfile = p.zip\nrollout = 10\nrollout = 50\n", 10, false, ""},
        CatalogueCase{"ShareAboveAHundred", "version = 2\nfile = p.zip\nrollout = 101\n", 10, false, ""},
        CatalogueCase{"ShareWithAFraction", "version = 2\nfile = p.zip\nrollout = 10.5\n", 10, false, ""},
        CatalogueCase{"RampWithoutAStart", "version = 2\nfile = p.zip\nrollout = 10\nramp-days = 3\n", 10, false, ""},
        CatalogueCase{"TimeThatIsNoTime", "version = 2\nfile = p.zip\nhalted = 2026-02-30T00:00:00Z\n", 10, false, ""},
        CatalogueCase{"OtherSection", "[releases]\nversion = 2\nfile = p.zip\n", 10, false, ""}),
    [](const testing::TestParamInfo<CatalogueCase>& info) { return std::string(info.param.name); });

TEST(CatalogueDigest, IsTheFilesMd5AndIsReadAgainOnlyForAChangedFile)
{
    TempWorkDir dir;
    WriteFile("cat.txt", "version = 2\nfile = p.zip\n");
    WriteFile("p.zip", "abc");
    Catalogue catalogue;
    DigestCache cache;
    std::string error;
    ASSERT_TRUE(ReadCatalogue("cat.txt", catalogue, error)) << error;
    Release first = catalogue.releases[0], second = first, third = first;
    ASSERT_TRUE(CompleteRelease(dir.Path(), first, error, &cache)) << error;
    EXPECT_EQ(first.md5, "900150983cd24fb0d6963f7d28e17f72");
    ASSERT_TRUE(CompleteRelease(dir.Path(), second, error, &cache)) << error;
    EXPECT_EQ(second.md5, first.md5);
    // Replaced under the same name (another inode, as a copy into place makes it).
    WriteFile("p.new", "abd");
    fs::rename("p.new", "p.zip");
    ASSERT_TRUE(CompleteRelease(dir.Path(), third, error, &cache)) << error;
    EXPECT_EQ(third.md5, "4911e516e5aa21d327512e0c8b197616");
}

// ---- Which release a client is offered.

Release MakeRelease(const std::string& version, const std::string& branch = "", int rollout = 100)
{
    Release r;
    r.version = version;
    r.file = version + ".zip";
    r.branch = branch;
    r.rollout = rollout;
    return r;
}

const std::time_t kMay1 = 1777629600;  // 2026-05-01T10:00:00Z

TEST(Rollout, TimesAreUtc)
{
    std::time_t t = 0;
    ASSERT_TRUE(ParseUtcTime("2026-05-01T10:00:00Z", t));
    EXPECT_EQ(t, kMay1);
    EXPECT_EQ(FormatUtcTime(t), "2026-05-01T10:00:00Z");
    for (const char* bad : {"2026-05-01 10:00:00Z", "2026-05-01T10:00:00", "2026-13-01T10:00:00Z", "2026-05-01T24:00:00Z", ""})
        EXPECT_FALSE(ParseUtcTime(bad, t)) << bad;
}

// The place of a client in a release's sample is part of what the service promises (the same
// client gets the same answer from every instance and after every restart): pinned here.
TEST(Rollout, PlaceOfAClientIsStable)
{
    EXPECT_EQ(RolloutBucket("00e04c6a8b2f", "Orvane_Zuvo_1.0.0.002"), 14);
    EXPECT_EQ(RolloutBucket("00e04c6a8b2f", "Orvane_Zuvo_1.0.0.003"), 49);
    EXPECT_EQ(RolloutBucket("", "Orvane_Zuvo_1.0.0.002"), 83);
    ClientInfo client;
    ASSERT_TRUE(ReadClientInfo("<clientinfo><unsignedid> 00E04C6A8B2F </unsignedid></clientinfo>", client));
    EXPECT_EQ(client.id, "00e04c6a8b2f");
}

struct ShareCase {
    const char* name;
    int rollout, rampDays;
    std::time_t halted;
    std::time_t now;
    double share;
};

void PrintTo(const ShareCase& c, std::ostream* os)
{
    *os << c.name;
}

class RolloutShare : public testing::TestWithParam<ShareCase> {};

TEST_P(RolloutShare, AtTheServicesTime)
{
    Release r = MakeRelease("2", "", GetParam().rollout);
    r.rampDays = GetParam().rampDays;
    r.published = kMay1;
    r.halted = GetParam().halted;
    EXPECT_DOUBLE_EQ(ShareAt(r, GetParam().now), GetParam().share);
}

INSTANTIATE_TEST_SUITE_P(
    , RolloutShare,
    testing::Values(ShareCase{"Fixed", 10, 0, 0, kMay1 + 86400 * 30, 10},
                    ShareCase{"RampStartsAtTheShare", 10, 10, 0, kMay1, 10},
                    ShareCase{"RampHalfWay", 10, 10, 0, kMay1 + 86400 * 5, 55},
                    ShareCase{"RampEndsAtAll", 10, 10, 0, kMay1 + 86400 * 11, 100},
                    ShareCase{"ClockBeforePublication", 10, 10, 0, kMay1 - 86400, 10},
                    ShareCase{"HaltedIsNobody", 50, 0, kMay1, kMay1, 0},
                    ShareCase{"HaltedRampIsNobody", 10, 10, kMay1, kMay1 + 86400 * 5, 0}),
    [](const testing::TestParamInfo<ShareCase>& info) { return std::string(info.param.name); });

struct ChoiceCase {
    const char* name;
    std::vector<Release> releases;
    ClientInfo client;  // version, id, branch
    const char* offered;  // version; "" for nothing new
};

void PrintTo(const ChoiceCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReleaseChoice : public testing::TestWithParam<ChoiceCase> {};

TEST_P(ReleaseChoice, NewestEligibleOfTheClientsBranch)
{
    ReleaseIndex index(GetParam().releases);
    const Release* r = index.Choose(GetParam().client, kMay1);
    EXPECT_EQ(r ? r->version : "", GetParam().offered);
}

// Client 00e04c6a8b2f has place 14 for version Orvane_Zuvo_1.0.0.002.
const ClientInfo kClient{"Orvane_Zuvo_1.0.0.001", "00e04c6a8b2f", "Orvane Zuvo"};
const char* kV2 = "Orvane_Zuvo_1.0.0.002";

INSTANTIATE_TEST_SUITE_P(
    , ReleaseChoice,
    testing::Values(
        ChoiceCase{"NewestOfTheBranch", {MakeRelease("Orvane_Zuvo_1.0.0.003", "Orvane Zuvo"), MakeRelease(kV2, "Orvane Zuvo")},
                   kClient, "Orvane_Zuvo_1.0.0.003"},
        ChoiceCase{"ClientUpToDate", {MakeRelease(kV2)}, {kV2, "x", ""}, ""},
        ChoiceCase{"ClientNewerThanAll", {MakeRelease(kV2)}, {"Orvane_Zuvo_9", "x", ""}, ""},
        ChoiceCase{"EmptyVersionIsOffered", {MakeRelease(kV2)}, {"", "", ""}, kV2},
        ChoiceCase{"InsideTheShare", {MakeRelease(kV2, "", 15)}, kClient, kV2},
        ChoiceCase{"OutsideTheShareGetsTheEarlierRelease",
                   {MakeRelease(kV2, "", 14), MakeRelease("Orvane_Zuvo_1.0.0.001b")}, kClient, "Orvane_Zuvo_1.0.0.001b"},
        ChoiceCase{"EarlierReleaseNotNewerThanTheClient", {MakeRelease(kV2, "", 14), MakeRelease("Orvane_Zuvo_1.0.0.001")},
                   kClient, ""},
        ChoiceCase{"OtherBranchIsNotOffered", {MakeRelease(kV2, "Beta")}, kClient, ""},
        ChoiceCase{"ReleaseWithoutBranchServesABranchWithoutReleases", {MakeRelease(kV2, "Beta"), MakeRelease("Orvane_Zuvo_1.0.0.001c")},
                   kClient, "Orvane_Zuvo_1.0.0.001c"},
        ChoiceCase{"ABranchWithReleasesIsServedOnlyByThem",
                   {MakeRelease(kV2, "Orvane Zuvo", 0), MakeRelease("Orvane_Zuvo_1.0.0.009")}, kClient, ""}),
    [](const testing::TestParamInfo<ChoiceCase>& info) { return std::string(info.param.name); });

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

// ---- The HTTP front.

// The service over a package folder in the work folder holding p.zip with the given bytes.
bool StartOverOnePackage(ServicePeer& peer, const TempWorkDir& dir, const std::string& bytes)
{
    fs::create_directory("packages");
    WriteFile("packages/p.zip", bytes);
    return peer.Start(dir.Path() + "/packages", dir.Path());
}

struct RangeCase {
    const char* name;
    std::string request;  // method, path and header lines after the first
    int status;
    std::vector<std::string> headers;  // lines the response must hold
    std::string body;                  // the body, or (multipart) texts it must hold in order
    bool multipart = false;
};

void PrintTo(const RangeCase& c, std::ostream* os)
{
    *os << c.name;
}

class PackageRanges : public testing::TestWithParam<RangeCase> {};

// The package is "0123456789".
TEST_P(PackageRanges, AnswerWhatWasAsked)
{
    TempWorkDir dir;
    ServicePeer peer({"--quiet"});
    ASSERT_TRUE(StartOverOnePackage(peer, dir, "0123456789"));
    const int port = peer.Port();
    const std::string response = RawExchange(port, GetParam().request + "Host: x\r\nConnection: close\r\n\r\n");
    ASSERT_EQ(HttpStatusOf(response), GetParam().status) << response;
    const size_t end = response.find("\r\n\r\n");
    const std::string head = response.substr(0, end + 2), body = response.substr(end + 4);
    for (const std::string& h : GetParam().headers)
        EXPECT_NE(head.find("\r\n" + h), std::string::npos) << h << "\n" << head;
    if (GetParam().request.rfind("HEAD", 0) != 0) {
        EXPECT_NE(head.find("Content-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos) << head;
    }
    if (!GetParam().multipart) {
        EXPECT_EQ(body, GetParam().body);
        return;
    }
    // Each part: its range's header, a blank line and its bytes, between boundary lines.
    const std::string boundary = head.substr(head.find("boundary=") + 9, head.find("\r\n", head.find("boundary=")) - head.find("boundary=") - 9);
    EXPECT_EQ(body, "--" + boundary + "\r\nContent-Type: application/octet-stream\r\nContent-Range: bytes 0-1/10\r\n\r\n01\r\n"
                    "--" + boundary + "\r\nContent-Type: application/octet-stream\r\nContent-Range: bytes 7-9/10\r\n\r\n789\r\n"
                    "--" + boundary + "--\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    , PackageRanges,
    testing::Values(
        RangeCase{"Whole", "GET /packages/p.zip HTTP/1.1\r\n", 200, {"Accept-Ranges: bytes"}, "0123456789"},
        RangeCase{"OneRange", "GET /packages/p.zip HTTP/1.1\r\nRange: bytes=2-4\r\n", 206, {"Content-Range: bytes 2-4/10"}, "234"},
        RangeCase{"OpenEnded", "GET /packages/p.zip HTTP/1.1\r\nRange: bytes=7-\r\n", 206, {"Content-Range: bytes 7-9/10"}, "789"},
        RangeCase{"LastBytes", "GET /packages/p.zip HTTP/1.1\r\nRange: bytes=-3\r\n", 206, {"Content-Range: bytes 7-9/10"}, "789"},
        RangeCase{"EndBeyondTheFile", "GET /packages/p.zip HTTP/1.1\r\nRange: bytes=8-100\r\n", 206, {"Content-Range: bytes 8-9/10"}, "89"},
        RangeCase{"TwoRanges", "GET /packages/p.zip HTTP/1.1\r\nRange: bytes=0-1, -3\r\n", 206,
                  {"Content-Type: multipart/byteranges; boundary="}, "", true},
        RangeCase{"StartsAtTheEnd", "GET /packages/p.zip HTTP/1.1\r\nRange: bytes=10-\r\n", 416, {"Content-Range: bytes */10"}, ""},
        RangeCase{"MalformedRangeIsIgnored", "GET /packages/p.zip HTTP/1.1\r\nRange: bytes=4-2\r\n", 200, {}, "0123456789"},
        RangeCase{"OtherUnitIsIgnored", "GET /packages/p.zip HTTP/1.1\r\nRange: lines=1-2\r\n", 200, {}, "0123456789"},
        RangeCase{"HeadHasNoBody", "HEAD /packages/p.zip HTTP/1.1\r\n", 200, {"Content-Length: 10\r\n"}, ""},
        RangeCase{"NoSuchPackage", "GET /packages/q.zip HTTP/1.1\r\n", 404, {}, "<html><body>404 Not Found</body></html>\n"}),
    [](const testing::TestParamInfo<RangeCase>& info) { return std::string(info.param.name); });

// Requests sent together on one connection are answered in order; a connection that stays
// silent, or sends half a request, is ended after a few seconds, and one in use is not.
TEST(ServiceFront, AnswersInOrderAndEndsIdleConnections)
{
    TempWorkDir dir;
    ServicePeer peer({"--quiet"});
    ASSERT_TRUE(StartOverOnePackage(peer, dir, "0123456789"));
    const int port = peer.Port();

    const std::string body = "<clientinfo><softwareversion>Orvane_Zuvo_9</softwareversion></clientinfo>";
    const std::string check = "POST /check HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    const std::string both = RawExchange(port, check + "GET /packages/p.zip HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    const size_t first = both.find("<ErrMsg>"), second = both.find("0123456789");
    EXPECT_TRUE(first != std::string::npos && second != std::string::npos && first < second) << both;

    const TestSocket silent = ConnectToLoopback(port), half = ConnectToLoopback(port), busy = ConnectToLoopback(port);
    ASSERT_TRUE(silent != kNoSocket && half != kNoSocket && busy != kNoSocket);
    ASSERT_TRUE(SendAll(half, "GET /packages/p.zip HTTP/1.1\r\nHo", 32));
    char buf[4096];
    for (int second = 0; second < 8; ++second) {
        const std::string get = "GET /packages/p.zip HTTP/1.1\r\nHost: x\r\n\r\n";
        ASSERT_TRUE(SendAll(busy, get.data(), get.size())) << "at " << second << " s";
        ASSERT_TRUE(WaitReadable(busy, 5000));
        ASSERT_GT(ReceiveSome(busy, buf, sizeof buf), 0) << "the connection in use was ended at " << second << " s";
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    // Both ended: readable, with nothing (the end) to read.
    for (TestSocket s : {silent, half}) {
        ASSERT_TRUE(WaitReadable(s, 1000));
        EXPECT_EQ(ReceiveSome(s, buf, sizeof buf), 0);
    }
    for (TestSocket s : {silent, half, busy})
        CloseSocket(s);
}

struct LogCase {
    const char* name;
    std::string target;  // as sent
    std::string line;    // as logged
};

void PrintTo(const LogCase& c, std::ostream* os)
{
    *os << c.name;
}

class RequestLog : public testing::TestWithParam<LogCase> {};

// Each request is one line of the log, whatever its path holds once decoded: control
// characters (and the backslash, so an escape cannot be forged) are written as \xHH.
TEST_P(RequestLog, IsOneLineOfPlainText)
{
    TempWorkDir dir;
    ServicePeer peer;
    ASSERT_TRUE(StartOverOnePackage(peer, dir, "abc"));
    const int port = peer.Port();
    RawExchange(port, "GET " + GetParam().target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    ASSERT_TRUE(WaitForText(peer.LogPath(), "\n", 1, 5000));
    EXPECT_EQ(peer.RequestsSeen(), std::vector<std::string>{GetParam().line});
}

INSTANTIATE_TEST_SUITE_P(
    , RequestLog,
    testing::Values(LogCase{"PlainPath", "/packages/p.zip", "GET /packages/p.zip"},
                    LogCase{"QueryIsNotLogged", "/packages/p.zip?x=1", "GET /packages/p.zip"},
                    LogCase{"EncodedLineBreakStaysOnItsLine", "/packages/a%0d%0aGET%20/packages/p.zip",
                            "GET /packages/a\\x0d\\x0aGET /packages/p.zip"},
                    LogCase{"TerminalControlSequence", "/packages/%1b%5b2J%07", "GET /packages/\\x1b[2J\\x07"},
                    LogCase{"BackslashCannotForgeAnEscape", "/packages/a%5cx0a", "GET /packages/a\\x5cx0a"}),
    [](const testing::TestParamInfo<LogCase>& info) { return std::string(info.param.name); });

// ---- Metrics.

// The exposition as a Prometheus text parser reads it: "name{label=value,...} value" lines
// (labels in name order), or the parser's complaint.
std::set<std::string> ParsedMetrics(const std::string& text, const std::string& folder)
{
    WriteFile(folder + "/metrics.txt", text);
    const std::string script = folder + "/parse.py";
    WriteFile(script,
              "import sys\n"
              "from prometheus_client.parser import text_string_to_metric_families\n"
              "for family in text_string_to_metric_families(open(sys.argv[1]).read()):\n"
              "    for s in family.samples:\n"
              "        labels = ','.join('%s=%s' % kv for kv in sorted(s.labels.items()))\n"
              "        print('%s{%s} %g' % (s.name, labels, s.value))\n");
    // Debian's python3, which has the parser (python3-prometheus-client).
    const std::string out = folder + "/parsed.txt";
    std::set<std::string> lines;
    if (std::system(("/usr/bin/python3 '" + script + "' '" + folder + "/metrics.txt' >'" + out + "' 2>&1").c_str()) != 0) {
        lines.insert("parser failed: " + ReadFile(out));
        return lines;
    }
    std::istringstream in(ReadFile(out));
    for (std::string line; std::getline(in, line);)
        lines.insert(line);
    return lines;
}

std::string CheckBodyOf(const std::string& version, const std::string& branch, const std::string& id = "00e04c6a8b2f")
{
    return "<?xml version=\"1.0\"?>\n<clientinfo>\n    <softwareversion>" + version + "</softwareversion>\n    <unsignedid>" + id +
           "</unsignedid>\n    <extendParam>" + branch + "</extendParam>\n</clientinfo>\n";
}

std::string Post(const std::string& path, const std::string& body)
{
    return "POST " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

// A scripted series of checks, refusals and reloads, and what /metrics then says of it.
TEST(ServiceMetrics, CountWhatWasAnsweredAndParse)
{
    TempWorkDir dir;
    fs::create_directory("packages");
    WriteFile("packages/v2.zip", "two");
    WriteFile("packages/v3.zip", "three");
    const std::string catalogue = "[release]\nversion = V2\nfile = v2.zip\n"
                                  "[release]\nversion = V3\nbranch = Beta \"x\"\nfile = v3.zip\nrollout = 100\n"
                                  "[release]\nversion = V4\nbranch = Beta \"x\"\nfile = v3.zip\nrollout = 30\n"
                                  "halted = 2026-05-01T10:00:00Z\n";
    ServicePeer peer({"--quiet"});
    ASSERT_TRUE(peer.StartWith(dir.Path() + "/packages", dir.Path(), catalogue));
    const int port = peer.Port();
    auto status = [port](const std::string& path, const std::string& body) { return HttpStatusOf(RawExchange(port, Post(path, body))); };

    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(status("/check", CheckBodyOf("V1", "")), 200);            // offered V2
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(status("/check2", CheckBodyOf("V2", "")), 200);           // nothing new
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(status("/services/update/get_new_version", CheckBodyOf("V1", "Beta \"x\"")), 200);  // offered V3
    for (int i = 1; i <= 22; ++i)
        EXPECT_EQ(status("/check", CheckBodyOf("W" + std::to_string(i), "")), 200);  // newer than all: nothing new
    EXPECT_EQ(status("/check", CheckBodyOf(std::string(65, 'v'), "")), 200);         // too long to be a label
    EXPECT_EQ(status("/check", "hello"), 400);
    EXPECT_EQ(status("/check", std::string(70000, 'x')), 413);
    ASSERT_TRUE(peer.Signal(SIGHUP));
    ASSERT_TRUE(WaitForText(peer.LogPath(), "catalogue reloaded", 1, 10000));
    fs::remove(peer.CataloguePath());
    ASSERT_TRUE(peer.Signal(SIGHUP));
    ASSERT_TRUE(WaitForText(peer.LogPath(), "catalogue not reloaded", 1, 10000));

    const std::string response = RawExchange(port, "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    ASSERT_EQ(HttpStatusOf(response), 200) << response;
    EXPECT_NE(response.find("Content-Type: text/plain; version=0.0.4"), std::string::npos) << response;
    EXPECT_NE(response.find("Cache-Control: no-store"), std::string::npos);
    const std::set<std::string> metrics = ParsedMetrics(response.substr(response.find("\r\n\r\n") + 4), dir.Path());
    std::set<std::string> expected = {
        "orvane_checks_total{outcome=offered} 5",
        "orvane_checks_total{outcome=nothing_new} 25",
        "orvane_checks_total{outcome=refused} 2",
        "orvane_offers_total{branch=,version=V2} 3",
        "orvane_offers_total{branch=Beta \"x\",version=V3} 2",
        "orvane_client_versions{branch=,version=V1} 3",
        "orvane_client_versions{branch=,version=V2} 2",
        "orvane_client_versions{branch=Beta \"x\",version=V1} 2",
        // 20 shown: the three above, then the first 17 of the W's in name order; the rest is "other".
        "orvane_client_versions_other{} 6",
        "orvane_check_duration_seconds_count{} 32",
        "orvane_check_duration_seconds_bucket{le=+Inf} 32",
        "orvane_catalogue_reloads_total{} 1",
        "orvane_catalogue_reload_failures_total{} 1",
        "orvane_release_share_percent{branch=,version=V2} 100",
        "orvane_release_share_percent{branch=Beta \"x\",version=V3} 100",
        "orvane_release_share_percent{branch=Beta \"x\",version=V4} 0",
        "orvane_release_halted{branch=Beta \"x\",version=V4} 1",
    };
    std::vector<std::string> ws;
    for (int i = 1; i <= 22; ++i)
        ws.push_back("W" + std::to_string(i));
    std::sort(ws.begin(), ws.end());
    for (size_t i = 0; i < 17; ++i)
        expected.insert("orvane_client_versions{branch=,version=" + ws[i] + "} 1");
    std::vector<std::string> missing;
    std::set_difference(expected.begin(), expected.end(), metrics.begin(), metrics.end(), std::back_inserter(missing));
    EXPECT_TRUE(missing.empty()) << testing::PrintToString(missing) << "\nparsed:\n" << testing::PrintToString(metrics);
    EXPECT_EQ(std::count_if(metrics.begin(), metrics.end(),
                            [](const std::string& m) { return m.rfind("orvane_client_versions{", 0) == 0; }),
              20);
}

} // namespace
