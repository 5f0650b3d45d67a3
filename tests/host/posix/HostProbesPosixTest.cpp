// Host probes on POSIX: the language from the locale variables, the proxy from the environment.
#include <gtest/gtest.h>

#include "HostProbes.h"
#include "TestFolder.h"

struct LanguageCase {
    friend void PrintTo(const LanguageCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    std::optional<std::string> lcAll, lcMessages, lang;
    const char* expected;
};

class LanguageTest : public ::testing::TestWithParam<LanguageCase> {};

TEST_P(LanguageTest, ChineseOnlyForThePrc)
{
    const LanguageCase& c = GetParam();
    ScopedEnv all("LC_ALL", c.lcAll), messages("LC_MESSAGES", c.lcMessages), lang("LANG", c.lang);
    std::string text = "x";
    GetLanguageName(text);
    EXPECT_EQ(text, std::string("x") + c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LanguageTest,
    ::testing::Values(
        LanguageCase{"ZhCnUtf8", std::nullopt, std::nullopt, "zh_CN.UTF-8", "CHINESE"},
        LanguageCase{"ZhCnGb18030", std::nullopt, std::nullopt, "zh_CN.GB18030", "CHINESE"},
        LanguageCase{"ZhCnPlain", std::nullopt, std::nullopt, "zh_CN", "CHINESE"},
        LanguageCase{"ZhTw", std::nullopt, std::nullopt, "zh_TW.UTF-8", "ENGLISH"},
        LanguageCase{"ZhSg", std::nullopt, std::nullopt, "zh_SG.UTF-8", "ENGLISH"},
        LanguageCase{"EnUs", std::nullopt, std::nullopt, "en_US.UTF-8", "ENGLISH"},
        LanguageCase{"C", std::nullopt, std::nullopt, "C", "ENGLISH"},
        LanguageCase{"Unset", std::nullopt, std::nullopt, std::nullopt, "ENGLISH"},
        LanguageCase{"LcAllWins", "en_US.UTF-8", "zh_CN.UTF-8", "zh_CN.UTF-8", "ENGLISH"},
        LanguageCase{"LcMessagesBeforeLang", std::nullopt, "zh_CN.UTF-8", "en_US.UTF-8", "CHINESE"},
        LanguageCase{"EmptyLcAllIsSkipped", "", std::nullopt, "zh_CN.UTF-8", "CHINESE"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ProxyEnvCase {
    friend void PrintTo(const ProxyEnvCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    std::optional<std::string> httpProxy, upperHttpProxy, noProxy;
    const char* url;
    bool result;
    std::string proxy;
    bool useProxy;
    std::optional<std::string> httpsProxy = std::nullopt;
};

class ProxySettingsTest : public ::testing::TestWithParam<ProxyEnvCase> {};

TEST_P(ProxySettingsTest, FromTheEnvironment)
{
    const ProxyEnvCase& c = GetParam();
    ScopedEnv a("http_proxy", c.httpProxy), b("HTTP_PROXY", c.upperHttpProxy), d("no_proxy", c.noProxy),
        e("NO_PROXY", std::nullopt), f("https_proxy", c.httpsProxy), g("HTTPS_PROXY", std::nullopt);
    std::string proxy = "stale";
    bool useProxy = !c.useProxy;
    EXPECT_EQ(ReadProxySettings(proxy, useProxy, c.url), c.result);
    if (c.result) {
        EXPECT_EQ(proxy, c.proxy);
        EXPECT_EQ(useProxy, c.useProxy);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProxySettingsTest,
    ::testing::Values(
        ProxyEnvCase{"NoProxySet", std::nullopt, std::nullopt, std::nullopt, "http://127.0.0.1:1/check", true, "", false},
        ProxyEnvCase{"EmptyProxyIsOff", "", std::nullopt, "x", "http://127.0.0.1:1/check", true, "", false},
        // Behind a mandatory proxy no_proxy is often unset: the proxy still applies.
        ProxyEnvCase{"EnabledWithoutOverrideValue", "http://proxy:3128", std::nullopt, std::nullopt, "http://a/b", true, "http://proxy:3128", true},
        ProxyEnvCase{"EnabledEmptyOverride", "http://proxy:3128", std::nullopt, "", "http://a/b", true, "http://proxy:3128", true},
        ProxyEnvCase{"OverrideMatches", "http://proxy:3128", std::nullopt, "localhost, 127.0.0.1", "http://127.0.0.1:18480/check", true, "http://proxy:3128", false},
        ProxyEnvCase{"LastEntryOfListCompared", "http://proxy:3128", std::nullopt, "a.example,b.example", "http://b.example/x", true, "http://proxy:3128", false},
        ProxyEnvCase{"EmptyEntriesDoNotMatchEverything", "http://proxy:3128", std::nullopt, "a.example,,", "http://b.example/x", true, "http://proxy:3128", true},
        ProxyEnvCase{"StarMatchesEverything", "http://proxy:3128", std::nullopt, "*", "http://b.example/x", true, "http://proxy:3128", false},
        ProxyEnvCase{"UpperCaseName", std::nullopt, "http://proxy:8080", "", "http://a/b", true, "http://proxy:8080", true},
        ProxyEnvCase{"HttpsAddressTakesHttpsProxy", "http://plain:3128", std::nullopt, std::nullopt, "https://a/b", true,
                     "http://secure:3129", true, "http://secure:3129"},
        ProxyEnvCase{"HttpsAddressWithoutHttpsProxyGoesDirect", "http://plain:3128", std::nullopt, std::nullopt, "HTTPS://a/b", true,
                     "", false},
        ProxyEnvCase{"HttpAddressKeepsHttpProxy", "http://plain:3128", std::nullopt, std::nullopt, "http://a/b", true,
                     "http://plain:3128", true, "http://secure:3129"}),
    [](const auto& info) { return std::string(info.param.name); });
