// Host probes on Windows: the proxy from Internet Settings values in a private registry key, the language from a language id.
#include <gtest/gtest.h>

#include <windows.h>

#include <random>
#include <vector>

#include "Environment.h"
#include "HostProbes.h"
#include "InternetSettings.h"
#include "LanguageId.h"
#include "Locale.h"
#include "WideText.h"

namespace {

// One registry value as a test writes it.
struct RegistryValue {
    const char* name;
    DWORD type;
    std::string bytes;
};

RegistryValue Dword(const char* name, DWORD value)
{
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<char>(value >> (8 * i));
    return {name, REG_DWORD, bytes};
}

// A text value as UTF-16 with its terminating zero; the text may hold zeros of its own.
RegistryValue Text(const char* name, const std::string& utf8)
{
    std::wstring wide = LocaleToWide(utf8);
    wide.push_back(L'\0');
    return {name, REG_SZ, std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * sizeof(wchar_t))};
}

RegistryValue Binary(const char* name, const std::string& bytes)
{
    return {name, REG_BINARY, bytes};
}

// A volatile key of this run below HKEY_CURRENT_USER\Software, with a name no other run
// uses; it is deleted with everything in it at the end. The user's own Internet Settings
// are never opened for writing.
class PrivateSettingsKey {
public:
    PrivateSettingsKey()
    {
        std::random_device random;
        m_path = "Software\\OrvaneHostTest-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(random());
        DWORD disposition = 0;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, LocaleToWide(m_path).c_str(), 0, nullptr, REG_OPTION_VOLATILE,
                            KEY_SET_VALUE, nullptr, &m_key, &disposition) != ERROR_SUCCESS)
            m_key = nullptr;
        else if (disposition != REG_CREATED_NEW_KEY)
            Close();  // somebody else's key: neither written nor deleted
        m_owned = m_key != nullptr;
    }
    ~PrivateSettingsKey()
    {
        Close();
        if (m_owned)
            RegDeleteTreeW(HKEY_CURRENT_USER, LocaleToWide(m_path).c_str());
    }
    PrivateSettingsKey(const PrivateSettingsKey&) = delete;
    PrivateSettingsKey& operator=(const PrivateSettingsKey&) = delete;

    bool IsOpen() const { return m_key != nullptr; }
    const std::string& Path() const { return m_path; }
    bool Write(const RegistryValue& value)
    {
        return RegSetValueExW(m_key, LocaleToWide(value.name).c_str(), 0, value.type,
                              reinterpret_cast<const BYTE*>(value.bytes.data()),
                              static_cast<DWORD>(value.bytes.size())) == ERROR_SUCCESS;
    }

private:
    void Close()
    {
        if (m_key)
            RegCloseKey(m_key);
        m_key = nullptr;
    }

    std::string m_path;
    HKEY m_key = nullptr;
    bool m_owned = false;
};

const char kUrl[] = "http://update.orvane.example/services/update/get_new_version";

struct RegistryCase {
    const char* name;
    std::vector<RegistryValue> values;
    std::string url;
    bool result;  // false: the transport uses no proxy
    std::string proxy;
    bool useProxy;
};

void PrintTo(const RegistryCase& c, std::ostream* os) { *os << c.name; }

class InternetSettingsTest : public ::testing::TestWithParam<RegistryCase> {};

TEST_P(InternetSettingsTest, DecidesFromTheRegistryValues)
{
    const RegistryCase& c = GetParam();
    PrivateSettingsKey key;
    ASSERT_TRUE(key.IsOpen());
    for (const RegistryValue& value : c.values)
        ASSERT_TRUE(key.Write(value)) << value.name;

    std::string proxy = "stale";
    bool useProxy = !c.useProxy;
    EXPECT_EQ(DecideProxy(ReadInternetSettings(key.Path()), proxy, useProxy, c.url), c.result);
    if (c.result) {
        EXPECT_EQ(proxy, c.proxy);
        EXPECT_EQ(useProxy, c.useProxy);
    }
}

const std::string kServer = "proxy.example:8080";

INSTANTIATE_TEST_SUITE_P(
    Cases, InternetSettingsTest,
    ::testing::Values(
        RegistryCase{"NoValues", {}, kUrl, false, "", false},
        RegistryCase{"Off", {Dword("ProxyEnable", 0), Text("ProxyServer", kServer), Text("ProxyOverride", "")}, kUrl,
                     true, "", false},
        // Only the first byte of the value counts: 256 is 00 01 00 00.
        RegistryCase{"Enable256IsOff", {Dword("ProxyEnable", 256), Text("ProxyServer", kServer), Text("ProxyOverride", "")},
                     kUrl, true, "", false},
        RegistryCase{"EnableOne", {Dword("ProxyEnable", 1), Text("ProxyServer", kServer), Text("ProxyOverride", "")}, kUrl,
                     true, kServer, true},
        RegistryCase{"EnableAsBinaryFirstByte",
                     {Binary("ProxyEnable", std::string("\x01\x00", 2)), Text("ProxyServer", kServer), Text("ProxyOverride", "")},
                     kUrl, true, kServer, true},
        RegistryCase{"EmptyEnableValueIsOff", {Binary("ProxyEnable", ""), Text("ProxyServer", kServer)}, kUrl, true, "", false},
        RegistryCase{"OffNeedsNoOtherValue", {Dword("ProxyEnable", 0)}, kUrl, true, "", false},
        RegistryCase{"OnWithoutServer", {Dword("ProxyEnable", 1), Text("ProxyOverride", "x;")}, kUrl, false, "", false},
        RegistryCase{"OnWithoutOverrideValue", {Dword("ProxyEnable", 1), Text("ProxyServer", kServer)}, kUrl, false, "", false},
        RegistryCase{"Ipv4RangeBypassed",
                     {Dword("ProxyEnable", 1), Text("ProxyServer", kServer), Text("ProxyOverride", "192.168.1.*;")},
                     "http://192.168.1.20:8080/services/update/get_new_version", true, kServer, false},
        RegistryCase{"OtherIpv4RangeUsesProxy",
                     {Dword("ProxyEnable", 1), Text("ProxyServer", kServer), Text("ProxyOverride", "192.168.1.*;")},
                     "http://10.0.0.1/services/update/get_new_version", true, kServer, true},
        RegistryCase{"DomainSuffixBypassed",
                     {Dword("ProxyEnable", 1), Text("ProxyServer", kServer), Text("ProxyOverride", "*.orvane.example;<local>")},
                     kUrl, true, kServer, false},
        RegistryCase{"SemicolonAloneBypassesEverything",
                     {Dword("ProxyEnable", 1), Text("ProxyServer", kServer), Text("ProxyOverride", ";")}, kUrl, true, kServer,
                     false},
        // As the system's settings write the list: no ";" after its last entry.
        RegistryCase{"LastHostOfTheListBypassed",
                     {Dword("ProxyEnable", 1), Text("ProxyServer", kServer),
                      Text("ProxyOverride", "a.example;update.orvane.example")},
                     kUrl, true, kServer, false},
        RegistryCase{"PerProtocolServerKeptAsStored",
                     {Dword("ProxyEnable", 1), Text("ProxyServer", "http=p1:80;https=p2:443"), Text("ProxyOverride", "")},
                     kUrl, true, "http=p1:80;https=p2:443", true},
        RegistryCase{"ServerUpToItsFirstZero",
                     {Dword("ProxyEnable", 1), Text("ProxyServer", std::string("p1:80\0p2:81", 11)), Text("ProxyOverride", "")},
                     kUrl, true, "p1:80", true},
        RegistryCase{"NonAsciiServerAsUtf8",
                     {Dword("ProxyEnable", 1), Text("ProxyServer", "prøxy.例え.example:8080"), Text("ProxyOverride", "")},
                     kUrl, true, "prøxy.例え.example:8080", true},
        // Nothing is bypassed without a proxy address (the transport then sets none).
        RegistryCase{"EmptyServerBypassesNothing",
                     {Dword("ProxyEnable", 1), Text("ProxyServer", ""), Text("ProxyOverride", ";")}, kUrl, true, "", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(InternetSettings, MissingKeyMeansNoProxy)
{
    PrivateSettingsKey key;
    ASSERT_TRUE(key.IsOpen());
    std::string proxy = "stale";
    bool useProxy = true;
    EXPECT_FALSE(DecideProxy(ReadInternetSettings(key.Path() + "\\missing"), proxy, useProxy, kUrl));
}

// The program reads the user's own key: what it reports is what the key holds (read here
// on our own, read only).
TEST(InternetSettings, ProgramReadsTheUsersOwnKey)
{
    const ProxyValues values = ReadProxyValues(kUrl);
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings", 0,
                      KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
        EXPECT_FALSE(values.enableFound);
        return;
    }
    BYTE enable[16] = {};
    DWORD size = sizeof enable;
    const bool enableFound = RegQueryValueExW(key, L"ProxyEnable", nullptr, nullptr, enable, &size) == ERROR_SUCCESS;
    wchar_t server[1024] = {};
    size = sizeof server - sizeof(wchar_t);
    const bool serverFound =
        RegQueryValueExW(key, L"ProxyServer", nullptr, nullptr, reinterpret_cast<BYTE*>(server), &size) == ERROR_SUCCESS;
    RegCloseKey(key);
    EXPECT_EQ(values.enableFound, enableFound);
    EXPECT_EQ(values.enabled, enableFound && enable[0] != 0);
    if (values.enabled) {
        EXPECT_EQ(values.serverFound, serverFound);
        EXPECT_EQ(values.server, WideToLocale(server));
    }
}

struct LanguageIdCase {
    const char* name;
    unsigned short id;
    const char* locale;
    const char* word;  // also the page bundle: zh-cn for "CHINESE", en for "ENGLISH"
};

void PrintTo(const LanguageIdCase& c, std::ostream* os) { *os << c.name; }

class LanguageIdTest : public ::testing::TestWithParam<LanguageIdCase> {};

TEST_P(LanguageIdTest, ChineseOnlyForThePrc)
{
    const LanguageIdCase& c = GetParam();
    const std::string locale = LocaleNameOfLanguage(c.id);
    EXPECT_EQ(locale, c.locale);
    EXPECT_STREQ(LanguageNameForLocale(locale), c.word);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LanguageIdTest,
    ::testing::Values(
        LanguageIdCase{"ChinesePrc2052", 0x0804, "zh_CN", "CHINESE"},
        LanguageIdCase{"ChineseTaiwan1028", 0x0404, "zh_TW", "ENGLISH"},
        LanguageIdCase{"ChineseHongKong", 0x0C04, "zh_HK", "ENGLISH"},
        LanguageIdCase{"ChineseSingapore", 0x1004, "zh_SG", "ENGLISH"},
        LanguageIdCase{"ChineseWithoutCountry", 0x0004, "zh", "ENGLISH"},
        LanguageIdCase{"ChineseSimplifiedScript", 0x7804, "zh", "ENGLISH"},
        LanguageIdCase{"EnglishUs", 0x0409, "en_US", "ENGLISH"},
        LanguageIdCase{"GermanGermany", 0x0407, "de_DE", "ENGLISH"},
        LanguageIdCase{"UnknownId", 0x00FE, "", "ENGLISH"}),
    [](const auto& info) { return std::string(info.param.name); });

// The real call: the user's interface language as the system reports it to this process.
// A run made for one language (tests/host/CMakeLists.txt) names the word it must give.
TEST(UiLanguage, RealCallFollowsTheUserInterfaceLanguage)
{
    std::string text = "x";
    GetLanguageName(text);
    EXPECT_EQ(text, GetUserDefaultUILanguage() == 0x0804 ? "xCHINESE" : "xENGLISH");
    EXPECT_FALSE(MessagesLocaleName().empty());
    std::string expected;
    if (GetEnvironmentValue("ORVANE_TEST_LANGUAGE_NAME", expected)) {
        EXPECT_EQ(text, "x" + expected);
    }
}

}  // namespace
