// What both windows share: page addresses for POSIX and Windows folders, page language, the UI queue's batching.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "PageAddress.h"
#include "UiQueue.h"

namespace {

// Each case's name labels the test: the instantiation's lambda turns it into the test name, and
// PrintTo prints it. The folder ends in a separator, and the expected address shows "installer/"
// placed between the folder and the route.
struct AddressCase {
    const char* name;
    const char* folder;
    const char* route;
    const char* expected;
};

// Without this overload, gtest prints a failing parameter as its raw bytes. With it, only the case
// name appears.
void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.name; }

class PageAddresses : public testing::TestWithParam<AddressCase> {};

// The route's "#/..." part has to come through as the address fragment, while the folder is only
// ever path.
TEST_P(PageAddresses, FileAddressWithRouteAsFragment)
{
    EXPECT_EQ(PageAddress(GetParam().folder, GetParam().route), GetParam().expected);
}

// For example, "/tmp/my dir#2/" gives "my%20dir%232", so its '#' cannot open a fragment early.
// "100%" gives "100%25", so its '%' cannot read as an escape.
INSTANTIATE_TEST_SUITE_P(
    Routes, PageAddresses,
    testing::Values(
        AddressCase{"loading", "/tmp/OrvaneUpdate/", "home.html#/loading",
                    "file:///tmp/OrvaneUpdate/installer/home.html#/loading"},
        AddressCase{"no_fragment", "/opt/u/", "home.html", "file:///opt/u/installer/home.html"},
        // Characters that mean something in an address stay part of the path.
        AddressCase{"space_and_hash_in_folder", "/tmp/my dir#2/", "home.html#/info",
                    "file:///tmp/my%20dir%232/installer/home.html#/info"},
        AddressCase{"percent_in_folder", "/tmp/100%/", "home.html#/newver",
                    "file:///tmp/100%25/installer/home.html#/newver"}),
    [](const auto& info) { return std::string(info.param.name); });

// The locale takes the form language_TERRITORY.encoding@modifier. The tag keeps only language and
// territory, joined by '-'.
struct LanguageCase {
    const char* name;
    const char* locale;
    const char* tag;
};

void PrintTo(const LanguageCase& c, std::ostream* os) { *os << c.name; }

class PageLanguage : public testing::TestWithParam<LanguageCase> {};

TEST_P(PageLanguage, TagFromLocaleName)
{
    EXPECT_EQ(LanguageTagFromLocale(GetParam().locale), GetParam().tag);
}

// "zh_CN.GBK" and "zh_CN.UTF-8" give the same tag because the encoding is dropped. "de_DE@euro"
// loses its modifier. The C, POSIX and empty locales give an empty tag, not "c" or "posix".
INSTANTIATE_TEST_SUITE_P(Locales, PageLanguage,
                         testing::Values(LanguageCase{"chinese", "zh_CN.UTF-8", "zh-CN"},
                                         LanguageCase{"chinese_gbk", "zh_CN.GBK", "zh-CN"},
                                         LanguageCase{"taiwan", "zh_TW.UTF-8", "zh-TW"},
                                         LanguageCase{"english", "en_US.UTF-8", "en-US"},
                                         LanguageCase{"modifier", "de_DE@euro", "de-DE"},
                                         LanguageCase{"bare_language", "fr", "fr"},
                                         LanguageCase{"c", "C", ""},
                                         LanguageCase{"c_utf8", "C.UTF-8", ""},
                                         LanguageCase{"posix", "POSIX", ""},
                                         LanguageCase{"unset", "", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// The text member selects how PageAddress writes non-ASCII bytes: Literal passes them through as
// they are, and Escaped percent-encodes each byte.
struct LiteralAddressCase {
    const char* name;
    const char* folder;
    const char* route;
    AddressText text;
    const char* expected;
};

void PrintTo(const LiteralAddressCase& c, std::ostream* os) { *os << c.name; }

class WindowsPageAddresses : public testing::TestWithParam<LiteralAddressCase> {};

TEST_P(WindowsPageAddresses, DriveAndShareFoldersGiveFileAddresses)
{
    EXPECT_EQ(PageAddress(GetParam().folder, GetParam().route, GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Folders, WindowsPageAddresses,
    testing::Values(
        LiteralAddressCase{"temp_work_folder", "C:\\users\\root\\Temp\\OrvaneUpdate\\", "home.html#/loading",
                           AddressText::Literal, "file:///C:/users/root/Temp/OrvaneUpdate/installer/home.html#/loading"},
        LiteralAddressCase{"space_and_hash", "D:\\My Apps #1\\", "home.html#/info", AddressText::Literal,
                           "file:///D:/My%20Apps%20%231/installer/home.html#/info"},
        LiteralAddressCase{"share", "\\\\server\\share\\u\\", "home.html#/newver", AddressText::Literal,
                           "file://server/share/u/installer/home.html#/newver"},
        // The browser control gets a non-ASCII folder as wide text, the GTK view escaped.
        LiteralAddressCase{"chinese_user_literal", "C:\\users\\\xE5\xBC\xA0\\Temp\\", "home.html#/loading",
                           AddressText::Literal,
                           "file:///C:/users/\xE5\xBC\xA0/Temp/installer/home.html#/loading"},
        LiteralAddressCase{"chinese_user_escaped", "/home/\xE5\xBC\xA0/", "home.html#/loading", AddressText::Escaped,
                           "file:///home/%E5%BC%A0/installer/home.html#/loading"},
        // A backslash in a POSIX folder name is a character of the name.
        LiteralAddressCase{"posix_backslash", "/tmp/a\\b/", "home.html", AddressText::Escaped,
                           "file:///tmp/a%5Cb/installer/home.html"}),
    [](const auto& info) { return std::string(info.param.name); });

// A queue whose wake-up is recorded; the test runs RunPending as the UI loop would.
class ManualQueue : public CUiQueue {
public:
    // wakes counts every call to Wake, whether or not it succeeds. wakeWorks decides what the next
    // call reports.
    int wakes = 0;
    bool wakeWorks = true;

protected:
    // Wake stands in for the window message that would wake the UI thread, so the test can make it
    // fail on demand.
    bool Wake() override
    {
        ++wakes;
        return wakeWorks;
    }
};

TEST(UiQueueBatches, OneWakeUpPerBatchAndAFailedWakeUpIsRetried)
{
    auto queue = std::make_shared<ManualQueue>();
    std::vector<int> seen;
    std::thread worker([&] {
        for (int i = 0; i < 20; ++i)
            queue->Post([&seen, i] { seen.push_back(i); });
    });
    worker.join();
    // All twenty posts come from one thread and no RunPending runs between them. Only the first
    // post of the batch wakes the UI thread; the other nineteen join the pending batch.
    EXPECT_EQ(queue->wakes, 1);
    // The batch runs in the order it was posted, so seen holds 0 first and 19 last.
    queue->RunPending();
    ASSERT_EQ(seen.size(), 20u);
    EXPECT_EQ(seen.front(), 0);
    EXPECT_EQ(seen.back(), 19);

    // The window's message could not be posted: the function waits for the next post,
    // which tries to wake the UI thread again.
    queue->wakeWorks = false;
    queue->Post([&seen] { seen.push_back(100); });
    // The failed wake still counts, so wakes goes from 1 to 2.
    EXPECT_EQ(queue->wakes, 2);
    queue->wakeWorks = true;
    queue->Post([&seen] { seen.push_back(101); });
    EXPECT_EQ(queue->wakes, 3);
    // Posts 100 and 101 both run in this one call, which brings the total to 22.
    queue->RunPending();
    EXPECT_EQ(seen.back(), 101);
    EXPECT_EQ(seen.size(), 22u);

    // Posted before the window existed: nothing runs until the window resumes the queue.
    queue->wakeWorks = false;
    queue->Post([&seen] { seen.push_back(200); });
    queue->wakeWorks = true;
    // The post at the line above tried a wake that failed, taking wakes to 4. Resume wakes once
    // more, to 5, and the repeated Resume adds nothing while that wake is still pending.
    queue->Resume();
    EXPECT_EQ(queue->wakes, 5);
    queue->Resume();  // already arranged
    EXPECT_EQ(queue->wakes, 5);
    queue->RunPending();
    EXPECT_EQ(seen.back(), 200);
}

// Only the post made before Close woke anything. After Close, RunPending drops both callbacks
// instead of running them.
TEST(UiQueueBatches, ClosedQueueRunsNothingAndWakesNobody)
{
    auto queue = std::make_shared<ManualQueue>();
    int runs = 0;
    queue->Post([&] { ++runs; });
    queue->Close();
    queue->Post([&] { ++runs; });
    queue->RunPending();
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(queue->wakes, 1);
    EXPECT_FALSE(queue->IsOpen());
}

} // namespace
