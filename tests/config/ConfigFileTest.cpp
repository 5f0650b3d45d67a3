// CConfigFile: readers of the shipped config.xml, every local.xml reader/writer pair, OpenOrCreate.
#include <gtest/gtest.h>

#include <filesystem>

#include "ConfigFile.h"
#include "TestFolder.h"

namespace fs = std::filesystem;

struct SettingCase {
    friend void PrintTo(const SettingCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    std::string (CConfigFile::*read)() const;
    std::string shipped;
};

class ShippedSettingsTest : public ::testing::TestWithParam<SettingCase> {};

TEST_P(ShippedSettingsTest, ReadsTheShippedValueAndEmptyWhenTheFileIsMissing)
{
    CConfigFile settings;
    ASSERT_TRUE(settings.Load(ORVANE_STAGED_CONFIG));
    EXPECT_EQ((settings.*GetParam().read)(), GetParam().shipped);
    CConfigFile missing;
    EXPECT_FALSE(missing.Load("/nonexistent/config.xml"));
    EXPECT_EQ((missing.*GetParam().read)(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShippedSettingsTest,
    ::testing::Values(
        SettingCase{"Url", &CConfigFile::GetUrl, ORVANE_SERVICE_URL},
        SettingCase{"Defurl", &CConfigFile::GetDefurl, ORVANE_SERVICE_DEFURL},
        SettingCase{"Statement", &CConfigFile::GetStatement, ORVANE_SERVICE_STATEMENT},
        SettingCase{"DownloadPath", &CConfigFile::GetDownloadPath, "./download"},
        SettingCase{"UrlDetail", &CConfigFile::GetUrlDetail, "https://www.orvane.example/pc"},
        SettingCase{"ConnectTimeout", &CConfigFile::GetConnectTimeout, "15"},
        SettingCase{"Log", &CConfigFile::GetLog, "0"},
        SettingCase{"RetryConnectTimes", &CConfigFile::GetRetryConnectTimes, "60"},
        SettingCase{"Mot", &CConfigFile::GetMot, "0"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ShippedFiles, AreAlreadyInTheSavedLayout)
{
    for (const char* path : {ORVANE_STAGED_CONFIG, ORVANE_STAGED_LOCAL}) {
        CXmlStore store;
        ASSERT_TRUE(store.Load(path)) << path;
        EXPECT_EQ(store.Print(), ReadFileBytes(path)) << path;
    }
    EXPECT_EQ(ReadFileBytes(ORVANE_STAGED_LOCAL), ReadFileBytes(ORVANE_SHIPPED_LOCAL));
}

TEST(ShippedFiles, SettingsHoldTheDefaultsForTheClientRecord)
{
    CConfigFile settings;
    ASSERT_TRUE(settings.Load(ORVANE_STAGED_CONFIG));
    std::string branch, device;
    EXPECT_TRUE(settings.GetBranch(branch));
    EXPECT_TRUE(settings.GetDevice(device));
    EXPECT_EQ(branch, "Orvane Zuvo");
    EXPECT_EQ(device, "K27Q");
}

struct LocalKeyCase {
    friend void PrintTo(const LocalKeyCase& c, std::ostream* os) { *os << c.key; }
    const char* key;
    bool (CConfigFile::*read)(std::string&) const;
    bool (CConfigFile::*write)(const std::string&);
};

class LocalKeyTest : public ::testing::TestWithParam<LocalKeyCase> {};

TEST_P(LocalKeyTest, WriterAppendsTheNamedElementAndReaderFindsIt)
{
    const LocalKeyCase& c = GetParam();
    CConfigFile local;
    ASSERT_TRUE(local.Store().Parse("<rootconfig><other>o</other></rootconfig>"));
    std::string value;
    EXPECT_FALSE((local.*c.read)(value));
    EXPECT_TRUE((local.*c.write)("v1"));
    EXPECT_TRUE((local.*c.write)("v2"));
    EXPECT_TRUE((local.*c.read)(value));
    EXPECT_EQ(value, "v2");
    // One element of exactly that name, after the existing one.
    EXPECT_EQ(local.Store().Print(), "<rootconfig>\r\n    <other>o</other>\r\n    <" + std::string(c.key) + ">v2</" +
                                         c.key + ">\r\n</rootconfig>\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LocalKeyTest,
    ::testing::Values(
        LocalKeyCase{"updatetime", &CConfigFile::GetUpdatetime, &CConfigFile::SetUpdatetime},
        LocalKeyCase{"softversion", &CConfigFile::GetSoftversion, &CConfigFile::SetSoftversion},
        LocalKeyCase{"osversion", &CConfigFile::GetOsversion, &CConfigFile::SetOsversion},
        LocalKeyCase{"macadd", &CConfigFile::GetMacadd, &CConfigFile::SetMacadd},
        LocalKeyCase{"syslan", &CConfigFile::GetSyslan, &CConfigFile::SetSyslan},
        LocalKeyCase{"ckset", &CConfigFile::GetCkset, &CConfigFile::SetCkset},
        LocalKeyCase{"newver", &CConfigFile::GetNewver, &CConfigFile::SetNewver},
        LocalKeyCase{"branch", &CConfigFile::GetBranch, &CConfigFile::SetBranch},
        LocalKeyCase{"device", &CConfigFile::GetDevice, &CConfigFile::SetDevice},
        LocalKeyCase{"differSetter", &CConfigFile::GetDifferSetter, &CConfigFile::SetDifferSetter},
        LocalKeyCase{"differSetterexe", &CConfigFile::GetDifferSetterexe, &CConfigFile::SetDifferSetterexe},
        LocalKeyCase{"autoset", &CConfigFile::GetAutoset, &CConfigFile::SetAutoset}),
    [](const auto& info) { return std::string(info.param.key); });

TEST(ShippedFiles, SettingsCarryTheBuildsPublisherKeyAndNoCaFile)
{
    CConfigFile settings;
    ASSERT_TRUE(settings.Load(ORVANE_STAGED_CONFIG));
    EXPECT_EQ(settings.GetPublicKeys(), std::vector<std::string>{ORVANE_STAGED_PUBLIC_KEY});
    EXPECT_EQ(settings.GetCafile(), "");
}

TEST(PublisherKeys, EveryElementCountsInDocumentOrder)
{
    CConfigFile settings;
    ASSERT_TRUE(settings.Store().Parse("<rootconfig><server><http/><publickey>RWnew</publickey>"
                                       "<publickey>RWold</publickey><publickey/></server>"
                                       "<local><publickey>RWlocal</publickey></local><cafile>ca.pem</cafile></rootconfig>"));
    EXPECT_EQ(settings.GetPublicKeys(), (std::vector<std::string>{"RWnew", "RWold", "", "RWlocal"}));
    EXPECT_EQ(settings.GetCafile(), "ca.pem");
    CConfigFile none;
    ASSERT_TRUE(none.Store().Parse("<rootconfig><server/></rootconfig>"));
    EXPECT_TRUE(none.GetPublicKeys().empty());
}

TEST(LocalKeys, Md5IsReadOnly)
{
    CConfigFile local;
    ASSERT_TRUE(local.Store().Parse("<rootconfig><md5>abc</md5></rootconfig>"));
    std::string value = ">";
    EXPECT_TRUE(local.GetMd5(value));
    EXPECT_EQ(value, ">abc");
}

// OpenOrCreate works relative to the current folder; each case runs inside a fresh one.
class OpenOrCreateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_previous = fs::current_path();
        fs::current_path(m_tmp.Path());
    }
    void TearDown() override { fs::current_path(m_previous); }

    TestFolder m_tmp;
    fs::path m_previous;
};

TEST_F(OpenOrCreateTest, MissingFileStartsFromTheEmptyTemplateAndWritesNothing)
{
    CConfigFile local;
    EXPECT_TRUE(local.OpenOrCreate("./config/local.xml"));
    EXPECT_TRUE(fs::is_directory("config"));
    EXPECT_FALSE(fs::exists("config/local.xml"));
    std::string value;
    EXPECT_FALSE(local.GetCkset(value));
    EXPECT_TRUE(local.SetCkset("1"));
    EXPECT_TRUE(local.Save("./config/local.xml"));
    EXPECT_EQ(ReadFileBytes("config/local.xml"),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<rootconfig>\r\n    <ckset>1</ckset>\r\n</rootconfig>\r\n");
}

TEST_F(OpenOrCreateTest, ExistingFileIsNotLoaded)
{
    WriteBytes("config/local.xml", "<rootconfig><ckset>0</ckset></rootconfig>");
    CConfigFile local;
    EXPECT_TRUE(local.OpenOrCreate("config/local.xml"));
    EXPECT_FALSE(local.Store().HasDocument());
    EXPECT_TRUE(local.Save("config/local.xml"));
    EXPECT_EQ(ReadFileBytes("config/local.xml"), "<rootconfig><ckset>0</ckset></rootconfig>");
}
