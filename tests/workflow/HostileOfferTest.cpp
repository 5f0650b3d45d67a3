// Hostile check answers through the whole controller: the service's reply and what the user must get.
#include "WorkflowFixture.h"

namespace {

// What the run must come to.
enum class Outcome {
    Post,      // the answer is unusable: error page with "post", no offer
    Download,  // the offer is shown, the download is refused: error page with "download", nothing touched
    Offer,     // the offer is shown (script checked)
};

struct HostileOfferCase {
    const char* name;
    std::string updateFile;  // attributes of UpdateFile; "{BASE}" is the service's address
    Outcome outcome;
    const char* script = "";  // Offer: the setdftype call
    size_t padding = 0;       // bytes of description that pad the answer
};
void PrintTo(const HostileOfferCase& c, std::ostream* os) { *os << c.name; }

// Package addresses three folders below the packages, so that a name climbing three
// folders up still reaches the service's package folder once the address is normalised.
const std::string kDeepUrl = "URL=\"{BASE}/packages/a/b/c\" Version=\"V9\" Size=\"3\"";

class HostileOffers : public WorkflowFixture, public ::testing::WithParamInterface<HostileOfferCase> {
protected:
    void TearDown() override
    {
        ctl.reset();
        m_service.reset();
        WorkflowFixture::TearDown();
    }
    std::unique_ptr<ServiceProcess> m_service;
};

TEST_P(HostileOffers, EndAsTheUserMustSee)
{
    const HostileOfferCase& c = GetParam();
    const std::string packages = m_root + "/packages";
    std::filesystem::create_directory(packages);
    WriteFileText(packages + "/pkg.zip", "package");
    // A file of the user beside the work folder, and the service's file of the same name.
    const std::string userFile = m_root + "/user-file.txt";
    WriteFileText(userFile, "user data");
    WriteFileText(packages + "/user-file.txt", "user data, then the service's own bytes");
    // An earlier download that a differing stored digest would discard.
    std::filesystem::create_directory(m_module + "download");
    WriteFileText(m_module + "download/keep.part", "partial");
    WriteLocal("<md5>0123</md5>");

    WriteFileText(m_root + "/answer.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><UpdateInfo><Description>" +
                                              std::string(c.padding, 'x') + "</Description><UpdateFile " +
                                              c.updateFile + " MD5=\"00000000000000000000000000000000\"/></UpdateInfo>");
    WriteFileText(m_root + "/catalogue.txt", "version = V9\nfile = pkg.zip\n");
    m_service = std::make_unique<ServiceProcess>(m_root + "/catalogue.txt", packages,
                                                 "--check-answer '" + PeerPath(m_root + "/answer.xml") + "'");
    ASSERT_GT(m_service->Port(), 0);
    WriteConfig(m_service->Url(), "0");

    Start(true);
    ctl->OnTimer(TIMER_CHECK);
    ASSERT_TRUE(host.PumpUntil([&] { return host.Navigated("home.html#/newver") || host.Navigated("home.html#/info"); }));
    if (c.outcome == Outcome::Post) {
        EXPECT_EQ(host.navigations.back(), "home.html#/info");
        EXPECT_EQ(ctl->m_strLastText, "post");
        EXPECT_TRUE(host.scripts.empty()) << host.scripts.front();
        EXPECT_EQ(Local("newver"), "");
        return;
    }
    ASSERT_EQ(host.navigations.back(), "home.html#/newver");
    if (c.outcome == Outcome::Offer) {
        EXPECT_EQ(host.scripts, std::vector<std::string>{c.script});
        return;
    }
    ctl->OnTitleChange("download");
    EXPECT_TRUE(host.PumpUntil([&] { return host.Navigated("home.html#/info"); }));
    EXPECT_EQ(ctl->m_strLastText, "download");
    EXPECT_EQ(ReadFileText(userFile), "user data");
    EXPECT_EQ(ReadFileText(m_module + "download/keep.part"), "partial");
    for (const std::string& outside : {m_root + "/escaped.bin", m_root + "/tmp/escaped.bin", m_module + "escaped.bin"})
        EXPECT_FALSE(Exists(outside)) << outside;
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostileOffers,
    ::testing::Values(
        // FileName becomes a file in the download folder: one plain name or nothing.
        HostileOfferCase{"NameClimbsOutOfTheDownloadFolder", "Filename=\"../../escaped.bin\" " + kDeepUrl, Outcome::Download},
        HostileOfferCase{"NameReachesAFileOfTheUser", "Filename=\"../../../user-file.txt\" " + kDeepUrl, Outcome::Download},
        HostileOfferCase{"NameWithBackslashes", "Filename=\"..\\..\\escaped.bin\" " + kDeepUrl, Outcome::Download},
        HostileOfferCase{"NameIsDotDot", "Filename=\"..\" " + kDeepUrl, Outcome::Download},
        HostileOfferCase{"NameIsDot", "Filename=\".\" " + kDeepUrl, Outcome::Download},
        HostileOfferCase{"NameIsEmpty", "Filename=\"\" " + kDeepUrl, Outcome::Download},
        HostileOfferCase{"NameIsMissing", kDeepUrl, Outcome::Download},
        HostileOfferCase{"NameHoldsALineBreak", "Filename=\"pkg&#10;.zip\" " + kDeepUrl, Outcome::Download},
        HostileOfferCase{"NameLongerThanAFileName", "Filename=\"" + std::string(256, 'a') + "\" " + kDeepUrl,
                         Outcome::Download},
        // Size is a plain decimal number; its value may exceed any integer type.
        HostileOfferCase{"SizeBeyondAnyIntegerIsAFullPackage",
                         "Filename=\"pkg.zip\" URL=\"{BASE}/packages\" Version=\"V9\" Size=\"2147483648\"", Outcome::Offer,
                         "setdftype('exe','mini')"},
        HostileOfferCase{"SizeWithASign", "Filename=\"pkg.zip\" URL=\"{BASE}/packages\" Version=\"V9\" Size=\"+25\"",
                         Outcome::Post},
        HostileOfferCase{"SizeWithBlanks", "Filename=\"pkg.zip\" URL=\"{BASE}/packages\" Version=\"V9\" Size=\" 25\"",
                         Outcome::Post},
        HostileOfferCase{"SizeWithAFraction", "Filename=\"pkg.zip\" URL=\"{BASE}/packages\" Version=\"V9\" Size=\"25.0\"",
                         Outcome::Post},
        HostileOfferCase{"SizeIsMissing", "Filename=\"pkg.zip\" URL=\"{BASE}/packages\" Version=\"V9\"", Outcome::Post},
        // The answer is held in memory whole: 1 MiB at most.
        HostileOfferCase{"AnswerAboveOneMebibyte", "Filename=\"pkg.zip\" URL=\"{BASE}/packages\" Version=\"V9\" Size=\"3\"",
                         Outcome::Post, "", 1 << 20}),
    [](const auto& info) { return info.param.name; });

} // namespace
