// InitClientState: which keys are filled, in which order, from which source, and when probes run.
#include <gtest/gtest.h>

#include <tinyxml2.h>

#include <filesystem>
#include <map>
#include <regex>

#include "ClientState.h"
#include "ConfigFile.h"
#include "FileUtils.h"
#include "HostProbes.h"
#include "TestFolder.h"

namespace fs = std::filesystem;

namespace {

const std::string kDecl = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
const std::vector<std::string> kTableOrder = {"updatetime", "softversion", "osversion", "macadd",       "syslan",
                                              "ckset",      "branch",      "device",    "differSetter", "differSetterexe"};

// A program folder "prog/" inside a temporary folder; the version file lives beside it.
class ClientStateTest : public ::testing::Test {
protected:
    ClientStateTest()
    {
        fs::create_directories(m_tmp / "prog/config");
        m_sources.moduleFolder = [this] { return ToWide(m_tmp / "prog/"); };
        m_sources.now = [this] { ++m_calls["now"]; return std::string("2026-01-02 03:04:05"); };
        m_sources.installedVersions = [this](const std::string& path, std::string& inter, std::string& version) {
            ++m_calls["versions"];
            m_versionPath = path;
            ReadInstalledVersions(path, inter, version);
        };
        m_sources.osVersion = [this](std::string& text) { ++m_calls["os"]; text = "OS"; };
        m_sources.adapterAddress = [this](std::string& text) { ++m_calls["adapter"]; text += "0a1b2c3d4e5f"; };
        m_sources.languageName = [this](std::string& text) { ++m_calls["language"]; text += "ENGLISH"; };
    }

    std::string LocalPath() const { return m_tmp / "prog/config/local.xml"; }

    void Run(CConfigFile* settings)
    {
        CConfigFile local;
        InitClientState(local, LocalPath(), settings, m_sources);
    }

    // (name, text) of the root's children of the saved file, in order.
    std::vector<std::pair<std::string, std::string>> SavedKeys() const
    {
        std::vector<std::pair<std::string, std::string>> keys;
        tinyxml2::XMLDocument doc;
        if (doc.LoadFile(LocalPath().c_str()) != tinyxml2::XML_SUCCESS || !doc.RootElement())
            return keys;
        for (auto* e = doc.RootElement()->FirstChildElement(); e; e = e->NextSiblingElement())
            keys.emplace_back(e->Name(), e->GetText() ? e->GetText() : "");
        return keys;
    }

    static std::vector<std::string> Names(const std::vector<std::pair<std::string, std::string>>& keys)
    {
        std::vector<std::string> names;
        for (const auto& key : keys)
            names.push_back(key.first);
        return names;
    }

    TestFolder m_tmp;
    ClientStateSources m_sources;
    std::map<std::string, int> m_calls;
    std::string m_versionPath;
};

std::unique_ptr<CConfigFile> Settings(const std::string& text)
{
    auto settings = std::make_unique<CConfigFile>();
    if (!text.empty())
        settings->Store().Parse(text);
    return settings;
}

} // namespace

TEST_F(ClientStateTest, ShippedFileIsKeptByteForByteAndOnlyTheVersionFileIsRead)
{
    WriteBytes(LocalPath(), ReadFileBytes(ORVANE_SHIPPED_LOCAL));
    CConfigFile settings;
    settings.Load(ORVANE_STAGED_CONFIG);
    Run(&settings);
    EXPECT_EQ(m_calls, (std::map<std::string, int>{{"versions", 1}}));
    EXPECT_EQ(ReadFileBytes(LocalPath()), ReadFileBytes(ORVANE_SHIPPED_LOCAL));
}

TEST_F(ClientStateTest, InstalledVersionFromTheVersionFileReplacesTheStoredOne)
{
    // After an update the suite's installer has rewritten the version file; reporting the
    // stored placeholder would get the same update offered at every start.
    WriteBytes(m_tmp / "Configuration.ver", "[WinVersion]\r\nPCVersNum=Orvane_Zuvo_1.0.0.001\r\n");
    WriteBytes(LocalPath(), ReadFileBytes(ORVANE_SHIPPED_LOCAL));
    CConfigFile settings;
    settings.Load(ORVANE_STAGED_CONFIG);
    Run(&settings);
    std::string expected = ReadFileBytes(ORVANE_SHIPPED_LOCAL);
    const std::string shippedVersion = "Orvane_Zuvo_0.0.0.000";
    expected.replace(expected.find(shippedVersion), shippedVersion.size(), "Orvane_Zuvo_1.0.0.001");
    EXPECT_EQ(ReadFileBytes(LocalPath()), expected);
}

TEST_F(ClientStateTest, RootOnlyFileGetsTheTenKeysInTableOrder)
{
    WriteBytes(m_tmp / "Configuration.ver", "[WinVersion]\r\nPCInterVersNum=9.9\r\nPCVersNum=Orvane_Zuvo_2.1.0.015\r\n");
    WriteBytes(LocalPath(), "<rootconfig/>");
    auto settings = Settings(kDecl + "<rootconfig><local><device>K30</device><branch>Beta</branch></local></rootconfig>");
    Run(settings.get());
    EXPECT_EQ(SavedKeys(), (std::vector<std::pair<std::string, std::string>>{
                               {"updatetime", "2026-01-02 03:04:05"},
                               {"softversion", "Orvane_Zuvo_2.1.0.015"},
                               {"osversion", "OS"},
                               {"macadd", "0a1b2c3d4e5f"},
                               {"syslan", "ENGLISH"},
                               {"ckset", "1"},
                               {"branch", "Beta"},
                               {"device", "K30"},
                               {"differSetter", "/install/install.exe"},
                               {"differSetterexe", "/Orvane.exe"}}));
    EXPECT_EQ(fs::weakly_canonical(m_versionPath), fs::path(m_tmp / "Configuration.ver"));
    for (const char* probe : {"now", "versions", "os", "adapter", "language"})
        EXPECT_EQ(m_calls[probe], 1) << probe;
}

TEST_F(ClientStateTest, MissingFileIsCreatedWithEveryKey)
{
    Run(Settings("").get());
    EXPECT_EQ(Names(SavedKeys()), kTableOrder);
    EXPECT_EQ(ReadFileBytes(LocalPath()).rfind(kDecl + "\r\n<rootconfig>\r\n    <updatetime>", 0), 0u);
}

TEST_F(ClientStateTest, DeletedKeyComesBackAtTheEndAndOnlyItsProbeRuns)
{
    WriteBytes(LocalPath(), ReadFileBytes(ORVANE_SHIPPED_LOCAL));
    CXmlStore store;
    ASSERT_TRUE(store.Load(LocalPath()));
    store.FindElement("rootconfig")->DeleteChild(store.FindElement("syslan"));
    ASSERT_TRUE(store.Save(LocalPath()));

    Run(Settings("").get());
    std::vector<std::string> expected = kTableOrder;
    expected.erase(std::find(expected.begin(), expected.end(), "syslan"));
    expected.push_back("syslan");
    EXPECT_EQ(Names(SavedKeys()), expected);
    EXPECT_EQ(SavedKeys().back().second, "ENGLISH");
    EXPECT_EQ(m_calls, (std::map<std::string, int>{{"language", 1}, {"versions", 1}}));
}

TEST_F(ClientStateTest, EmptyMacaddStaysEmpty)
{
    WriteBytes(LocalPath(), "<rootconfig><macadd></macadd></rootconfig>");
    Run(Settings("").get());
    Run(Settings("").get());
    EXPECT_EQ(m_calls["adapter"], 0);
    auto keys = SavedKeys();
    ASSERT_FALSE(keys.empty());
    EXPECT_EQ(keys.front(), (std::pair<std::string, std::string>{"macadd", ""}));
    EXPECT_EQ(keys.size(), kTableOrder.size());
}

struct SettingsCase {
    friend void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    std::optional<std::string> settings;  // nullopt: no settings document at all
    std::optional<std::string> branch;    // nullopt: key stays missing
    std::optional<std::string> device;
};

class BranchDeviceTest : public ClientStateTest, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(BranchDeviceTest, ComeFromTheSettingsOrTheBuiltInDefault)
{
    WriteBytes(LocalPath(), "<rootconfig/>");
    std::unique_ptr<CConfigFile> settings;
    if (GetParam().settings)
        settings = Settings(*GetParam().settings);
    Run(settings.get());
    std::map<std::string, std::string> saved;
    for (const auto& [name, text] : SavedKeys())
        saved[name] = text;
    for (auto [key, expected] : {std::pair{"branch", GetParam().branch}, std::pair{"device", GetParam().device}}) {
        if (expected)
            EXPECT_EQ(saved.count(key) ? saved[key] : "<missing>", *expected) << key;
        else
            EXPECT_EQ(saved.count(key), 0u) << key;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BranchDeviceTest,
    ::testing::Values(
        SettingsCase{"EmptyBranchDeviceX1", "<rootconfig><local><branch></branch><device>X1</device></local></rootconfig>",
                     "Orvane Zuvo", "X1"},
        SettingsCase{"EmptySettingsDocument", "", "Orvane Zuvo", "K27Q"},
        SettingsCase{"NoSettingsDocument", std::nullopt, std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct VersionFileCase {
    friend void PrintTo(const VersionFileCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    std::optional<std::string> content;
    std::string softversion;
};

class VersionFileTest : public ClientStateTest, public ::testing::WithParamInterface<VersionFileCase> {};

TEST_P(VersionFileTest, SoftversionFallsBackToTheDefault)
{
    if (GetParam().content)
        WriteBytes(m_tmp / "Configuration.ver", *GetParam().content);
    WriteBytes(LocalPath(), "<rootconfig/>");
    Run(nullptr);
    auto keys = SavedKeys();
    ASSERT_GE(keys.size(), 2u);
    EXPECT_EQ(keys[1], (std::pair<std::string, std::string>{"softversion", GetParam().softversion}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VersionFileTest,
    ::testing::Values(
        VersionFileCase{"OnlyInterVersion", "[WinVersion]\nPCInterVersNum=3.0\nPCVersNum=\n", "Orvane_Zuvo_0.0.0.000"},
        VersionFileCase{"MissingFile", std::nullopt, "Orvane_Zuvo_0.0.0.000"},
        VersionFileCase{"Present", "[WinVersion]\nPCVersNum=Orvane_Zuvo_1.2.3.004\n", "Orvane_Zuvo_1.2.3.004"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ClientStateTest, UnparsableFileIsKeptAsideAndTheRecordStartsAgain)
{
    WriteBytes(LocalPath(), "<rootconfig><ckset>1</rootconfig>");
    Run(Settings("").get());
    EXPECT_EQ(ReadFileBytes(LocalPath() + ".broken"), "<rootconfig><ckset>1</rootconfig>");
    const std::string saved = ReadFileBytes(LocalPath());
    EXPECT_NE(saved.find("<differSetter>/install/install.exe</differSetter>"), std::string::npos) << saved;
}

TEST_F(ClientStateTest, ReadOnlyFileIsLeftAlone)
{
    WriteBytes(LocalPath(), "<rootconfig/>");
    SetMode(LocalPath(), 0444);
    Run(Settings("").get());
    EXPECT_EQ(ReadFileBytes(LocalPath()), "<rootconfig/>");
}

TEST(FormatNow, IsLocalTimeInTheRecordFormat)
{
    EXPECT_TRUE(std::regex_match(FormatNow(), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << FormatNow();
}

TEST(ClientStateOnThisHost, RealProbesFillTheRecord)
{
    TestFolder tmp;
    std::string path = tmp / "local.xml";
    WriteBytes(path, "<rootconfig/>");
    CConfigFile local;
    InitClientState(local, path, nullptr);
    CConfigFile saved;
    ASSERT_TRUE(saved.Load(path));
    std::string os, language, mac, when;
    EXPECT_TRUE(saved.GetOsversion(os));
    EXPECT_EQ(os, "Windows-5.1-Service Pack 3");
    EXPECT_TRUE(saved.GetSyslan(language));
    EXPECT_TRUE(language == "CHINESE" || language == "ENGLISH") << language;
    EXPECT_TRUE(saved.GetMacadd(mac));
    EXPECT_TRUE(std::regex_match(mac, std::regex("([0-9a-f]{2})*"))) << mac;
    EXPECT_TRUE(saved.GetUpdatetime(when));
    EXPECT_EQ(when.size(), 19u);
}
