// File-system utilities and text conversions on real folders under a temporary directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <filesystem>
#include <optional>
#include <set>

#include "FileSystem.h"
#include "FileUtils.h"
#include "TestFolder.h"

namespace fs = std::filesystem;

namespace {

// Shorthand that turns the narrow test paths into wide strings for the functions that take them.
// It uses the same ToWide whose behaviour ConversionTest checks below.
std::wstring W(const std::string& text) { return ToWide(text); }

// Copies the bytes into a u8string, so std::filesystem reads the path as UTF-8 and not through the
// current locale. Without this, non-ASCII names could not be found.
fs::path Utf8Path(const std::string& path) { return fs::path(std::u8string(path.begin(), path.end())); }

// Joins the text the given number of times; a count of zero or less gives an empty string. For
// example, 5000 copies of a four-byte character make a 20000-byte string.
std::string Repeat(const std::string& text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

} // namespace

// The read-only files and the 0555 folder cannot normally lose their entries. The link points back
// at "outside", so an unchanged keep.txt at the end shows that the walk did not follow the link.
TEST(DeleteTree, RemovesReadOnlyFilesAndNestedFoldersButNotWhatLinksPointTo)
{
    TestFolder tmp;
    std::string outside = tmp / "outside/keep.txt";
    WriteBytes(outside, "keep");
    WriteBytes(tmp / "tree/a.txt", "a");
    WriteBytes(tmp / "tree/sub/deeper/b.txt", "b");
    SetMode(tmp / "tree/a.txt", 0444);
    SetMode(tmp / "tree/sub/deeper/b.txt", 0444);
    SetMode(tmp / "tree/sub/deeper", 0555);
    // On Windows a junction; where the system makes no link the rest still counts.
    MakeFolderLink(tmp / "outside", tmp / "tree/sub/link");

    // No result is checked here; success is judged only by "tree" being gone and keep.txt still
    // holding "keep".
    DeleteTree(W(tmp / "tree"));

    EXPECT_FALSE(StatusOf(tmp / "tree").exists);
    EXPECT_EQ(ReadFileBytes(outside), "keep");
}

// The current folder is moved into tmp first. If an empty path were taken to mean the current
// folder, the deletion would show up as lost files in the checks below.
TEST(DeleteTree, EmptyPathOrAFileNameTouchesNothing)
{
    TestFolder tmp;
    WriteBytes(tmp / "a.txt", "a");
    WriteBytes(tmp / "sub/b.txt", "b");
    const std::string previous = CurrentFolder();
    ASSERT_TRUE(SetCurrentFolder(tmp.Path()));

    DeleteTree(L"");
    DeleteTree(W(tmp / "a.txt"));
    DeleteTree(W(tmp / "missing"));

    // The old folder is restored before the checks, so that a failed expectation does not leave
    // later tests running inside tmp.
    SetCurrentFolder(previous);
    EXPECT_EQ(ReadFileBytes(tmp / "a.txt"), "a");
    EXPECT_EQ(ReadFileBytes(tmp / "sub/b.txt"), "b");
}

// The same target is copied twice: first with fail-if-exists true, whose result is ignored, and
// then with false. The second call must return true, replace dst/tool and carry over its 0750
// mode.
TEST(CopyTree, CopiesNestedFoldersKeepsModesAndOverwritesUnlessTold)
{
    TestFolder tmp;
    WriteBytes(tmp / "src/tool", "new tool");
    SetMode(tmp / "src/tool", 0750);
    WriteBytes(tmp / "src/config/local.xml", "new xml");
    WriteBytes(tmp / "dst/tool", "old tool");

    // With fail-if-exists the existing file stays; the new ones are still copied.
    CopyTree(W(tmp / "src"), W(tmp / "dst/"), true);
    EXPECT_EQ(ReadFileBytes(tmp / "dst/tool"), "old tool");
    EXPECT_EQ(ReadFileBytes(tmp / "dst/config/local.xml"), "new xml");

    // The trailing slash sits on the target in the first call and on the source here, which checks
    // that both spellings name the same folder.
    EXPECT_TRUE(CopyTree(W(tmp / "src/"), W(tmp / "dst"), false));
    EXPECT_EQ(ReadFileBytes(tmp / "dst/tool"), "new tool");
    EXPECT_EQ(ModeOf(tmp / "dst/tool"), VisibleMode(0750));
    EXPECT_EQ(ReadFileBytes(tmp / "dst/config/local.xml"), "new xml");
    // Nothing but the copied names is left in the target (no temporary files).
    std::vector<std::string> listed;
    ASSERT_TRUE(ReadDirectoryNames(tmp / "dst", listed));
    std::set<std::string> names(listed.begin(), listed.end());
    // The expected set includes "." and "..", because ReadDirectoryNames reports them. Any other
    // extra name, such as a leftover temporary copy, fails the comparison.
    EXPECT_EQ(names, (std::set<std::string>{".", "..", "tool", "config"}));
}

// Copying a link to its own parent folder by following it would never end, so the test passes only
// if links are recreated as links. The relative target text of the file link must come back from
// read_symlink unchanged.
TEST(CopyTree, LinksAreCopiedAsLinksSoALoopEnds)
{
    TestFolder tmp;
    WriteBytes(tmp / "src/libcurl.so.4.8.0", "lib");
    if (!MakeFileLink("libcurl.so.4.8.0", tmp / "src/libcurl.so.4") || !MakeFolderLink(tmp / "src", tmp / "src/loop"))
        GTEST_SKIP() << "this system does not let this user make a file link and a folder link here";
    EXPECT_TRUE(CopyTree(W(tmp / "src"), W(tmp / "dst"), false));
    EXPECT_EQ(fs::read_symlink(Utf8Path(tmp / "dst/libcurl.so.4")), fs::path("libcurl.so.4.8.0"));
    // The copied link holds a relative target, which resolves inside dst, so reading through it
    // reaches the copied library file.
    EXPECT_EQ(ReadFileBytes(tmp / "dst/libcurl.so.4"), "lib");
    EXPECT_TRUE(StatusOf(tmp / "dst/loop").isLink);
}

// Overwriting is allowed here, yet a read-only target file makes the copy return false and keeps
// its old content.
TEST(CopyTree, ReadOnlyTargetFileIsNotReplaced)
{
    TestFolder tmp;
    WriteBytes(tmp / "src/a", "new");
    WriteBytes(tmp / "dst/a", "old");
    SetMode(tmp / "dst/a", 0444);
    EXPECT_FALSE(CopyTree(W(tmp / "src"), W(tmp / "dst"), false));
    EXPECT_EQ(ReadFileBytes(tmp / "dst/a"), "old");
}

// An empty source path, an empty source folder and a missing source all give false. In the
// empty-folder case the target folder is still created, as the t2 check shows.
TEST(CopyTree, EmptyOrMissingSourceGivesFalse)
{
    TestFolder tmp;
    ASSERT_TRUE(CreateFolder(tmp / "empty", 0755));
    EXPECT_FALSE(CopyTree(L"", W(tmp / "t1"), false));
    EXPECT_FALSE(CopyTree(W(tmp / "empty"), W(tmp / "t2"), false));
    EXPECT_TRUE(StatusOf(tmp / "t2").isFolder);
    EXPECT_FALSE(CopyTree(W(tmp / "missing"), W(tmp / "t3"), false));
}

// One row of the listing test. The name is what PrintTo shows and also the suffix of the generated
// test name.
struct ListCase {
    friend void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    const char* pattern;  // relative to the sample folder
    // The expected return value: 0 when at least one entry matched, and -1 when nothing matched or
    // the folder is missing.
    int result;
    // A set, so that only which names come back is checked here; their order is covered by
    // GivesNameOrderAndAppends.
    std::set<std::string> names;
};

class ListMatchingFilesTest : public ::testing::TestWithParam<ListCase> {};

TEST_P(ListMatchingFilesTest, MatchesLikeTheFileSearch)
{
    TestFolder tmp;
    // The sample holds two zip names that differ in case, two .txt names of which only a.txt has a
    // one-character stem, a name with no dot, and an empty subfolder.
    for (const char* name : {"pkg.zip", "OLD.ZIP", "notes.txt", "a.txt", "README"})
        WriteBytes(tmp / (std::string("dl/") + name), "x");
    ASSERT_TRUE(CreateFolder(tmp / "dl/install", 0755));

    std::vector<std::wstring> names;
    EXPECT_EQ(ListMatchingFiles(W(tmp / GetParam().pattern), names), GetParam().result);
    std::set<std::string> got;
    for (const auto& name : names)
        got.insert(ToNarrow(name));
    EXPECT_EQ(got, GetParam().names);
}

// Because "*.zip" finds "OLD.ZIP", matching ignores case. Because "*.*" finds "README", ".", ".."
// and the subfolder, the pattern does not need a real dot and folders are listed too. A pattern
// with no match gives -1 and adds nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, ListMatchingFilesTest,
    ::testing::Values(
        ListCase{"ZipIgnoringCase", "dl/*.zip", 0, {"pkg.zip", "OLD.ZIP"}},
        ListCase{"QuestionMarkIsOneCharacter", "dl/?.txt", 0, {"a.txt"}},
        ListCase{"StarDotStarIsEverything", "dl/*.*", 0,
                 {".", "..", "pkg.zip", "OLD.ZIP", "notes.txt", "a.txt", "README", "install"}},
        ListCase{"ExactName", "dl/install", 0, {"install"}},
        ListCase{"NoMatch", "dl/*.rar", -1, {}},
        ListCase{"MissingFolder", "nothere/*.zip", -1, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The expected order is a plain string sort, so "f10.zip" comes before "f2.zip". The order is by
// character, not by number.
TEST(ListMatchingFiles, GivesNameOrderAndAppends)
{
    TestFolder tmp;
    // Made newest-name-first, so the folder's own order is unlikely to be name order.
    for (int i = 19; i >= 0; --i)
        WriteBytes(tmp / ("f" + std::to_string(i) + ".zip"), "x");
    std::vector<std::wstring> expected{L"already"};
    std::vector<std::string> sorted;
    for (int i = 0; i < 20; ++i)
        sorted.push_back("f" + std::to_string(i) + ".zip");
    std::sort(sorted.begin(), sorted.end());
    for (const auto& name : sorted)
        expected.push_back(W(name));
    // The vector starts with "already" to show that found names are appended after it and the
    // vector is not cleared.
    std::vector<std::wstring> names{L"already"};
    EXPECT_EQ(ListMatchingFiles(W(tmp / "*.zip"), names), 0);
    EXPECT_EQ(names, expected);
}

// An existing path gives true even when it is a plain file, and that file is left alone. Only one
// level is created, so a missing parent gives false. PathExists is true for files and folders
// alike.
TEST(EnsureDirectory, CreatesOneLevelAndAcceptsAnythingExisting)
{
    TestFolder tmp;
    WriteBytes(tmp / "file", "x");
    EXPECT_TRUE(EnsureDirectory(tmp / "file"));
    EXPECT_FALSE(StatusOf(tmp / "file").isFolder);
    EXPECT_TRUE(EnsureDirectory(tmp / "new"));
    EXPECT_TRUE(StatusOf(tmp / "new").isFolder);
    EXPECT_FALSE(EnsureDirectory(tmp / "no/parent"));
    EXPECT_TRUE(PathExists(W(tmp / "new")));
    EXPECT_TRUE(PathExists(W(tmp / "file")));
    EXPECT_FALSE(PathExists(W(tmp / "missing")));
}

// A user folder named outside ASCII: every operation reaches the file by its real name
// (narrow paths are UTF-8, wide ones UTF-16 on Windows).
TEST(NonAsciiFolder, EveryOperationFindsTheRealName)
{
    TestFolder tmp;
    const std::string user = tmp / "Jörg-Ωμέγα";
    EXPECT_TRUE(EnsureDirectory(user));
    EXPECT_TRUE(StatusOf(user).isFolder);
    WriteBytes(user + "/src/中文.zip", "12345");
    EXPECT_TRUE(PathExists(W(user + "/src/中文.zip")));
    // FileSizeOnDisk returns a double, so the five-byte file compares equal to 5.0.
    EXPECT_EQ(FileSizeOnDisk(user + "/src/中文.zip"), 5.0);
    // Any amount above zero passes; the point is that the non-ASCII folder is found at all.
    EXPECT_GT(GetFreeBytes(W(user)), 0u);

    std::vector<std::wstring> names;
    EXPECT_EQ(ListMatchingFiles(W(user + "/src/*.zip"), names), 0);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(ToNarrow(names[0]), "中文.zip");

    EXPECT_TRUE(CopyTree(W(user + "/src"), W(user + "/Ωcopy"), false));
    EXPECT_EQ(ReadFileBytes(user + "/Ωcopy/中文.zip"), "12345");
    // OpenStream fills the FILE pointer it receives by reference. Mode "ab" creates the file,
    // whose name holds a space and a non-ASCII letter.
    FILE* file = nullptr;
    ASSERT_TRUE(OpenStream(file, user + "/Ωcopy/log ä.txt", "ab"));
    std::fputs("line", file);
    EXPECT_TRUE(CloseStream(file));
    EXPECT_EQ(ReadFileBytes(user + "/Ωcopy/log ä.txt"), "line");

    // Deleting the user folder also removes the copy made inside it above.
    DeleteTree(W(user));
    EXPECT_FALSE(StatusOf(user).exists);
}

// A missing file gives size 0.0, and a missing or empty folder path gives 0 free bytes. These
// values alone therefore cannot tell a missing path from an empty one.
TEST(FileSizes, SizeAndFreeSpaceWithFallbacks)
{
    TestFolder tmp;
    WriteBytes(tmp / "five", "12345");
    EXPECT_EQ(FileSizeOnDisk(tmp / "five"), 5.0);
    EXPECT_EQ(FileSizeOnDisk(tmp / "missing"), 0.0);
    EXPECT_GT(GetFreeBytes(W(tmp.Path())), 0u);
    EXPECT_EQ(GetFreeBytes(W(tmp / "missing/folder")), 0u);
    EXPECT_EQ(GetFreeBytes(L""), 0u);
}

// A failed open leaves the pointer null, and closing null counts as success. Cleanup code can
// therefore call CloseStream without checking first.
TEST(Streams, OpenAndCloseIncludingNull)
{
    TestFolder tmp;
    FILE* file = nullptr;
    EXPECT_FALSE(OpenStream(file, tmp / "missing", "r"));
    EXPECT_EQ(file, nullptr);
    EXPECT_TRUE(CloseStream(nullptr));
    ASSERT_TRUE(OpenStream(file, tmp / "log", "ab+"));
    std::fputs("line", file);
    EXPECT_TRUE(CloseStream(file));
    EXPECT_EQ(ReadFileBytes(tmp / "log"), "line");
}

// Split at the system's own separator: "/" on POSIX, "\\" on Windows.
TEST(GetModuleFolder, IsTheProgramFolderWithItsSeparator)
{
    const std::string program = RunningProgramPath();
    ASSERT_FALSE(program.empty());
    // The expected folder is the program path up to and including its last slash or backslash. For
    // example, "/opt/app/run" gives "/opt/app/".
    EXPECT_EQ(ToNarrow(GetModuleFolder()), program.substr(0, program.find_last_of("/\\") + 1));
}

// Text conversions under a given locale; the locale is restored afterwards.
class LocaleScope {
public:
    // Saves the name of the current locale before switching. setlocale returns null when the named
    // locale is not available, and ok() reports that.
    explicit LocaleScope(const char* name) : m_old(std::setlocale(LC_ALL, nullptr)) { m_ok = std::setlocale(LC_ALL, name) != nullptr; }
    // Restores the locale from the saved copy. The copy is needed because a later setlocale call
    // may overwrite the string that setlocale returned.
    ~LocaleScope() { std::setlocale(LC_ALL, m_old.c_str()); }
    bool ok() const { return m_ok; }

private:
    std::string m_old;
    bool m_ok = false;
};

// Utf8ToAnsi of utf8 must give ansi. When wide is not empty, ToWide and ToNarrow must also map
// ansi and wide onto each other; an empty wide skips that pair.
struct ConversionCase {
    friend void PrintTo(const ConversionCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    const char* locale;        // where narrow text is UTF-8 whatever the locale, only UTF-8 rows run
    std::string utf8;          // input of Utf8ToAnsi
    std::string ansi;          // its expected result
    std::wstring wide;         // ToWide of the expected result (when it converts cleanly)
};

class ConversionTest : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(ConversionTest, ConvertsByTheLocaleCharacterSet)
{
    const ConversionCase& c = GetParam();
    // The locale is switched only where narrow text follows the locale. Elsewhere only rows whose
    // locale name contains "UTF-8" run, without any switch.
    std::optional<LocaleScope> scope;
    if (NarrowTextFollowsLocale()) {
        scope.emplace(c.locale);
        ASSERT_TRUE(scope->ok()) << c.locale;
    } else if (std::string(c.locale).find("UTF-8") == std::string::npos) {
        GTEST_SKIP() << "narrow text is UTF-8 here whatever the locale";
    }
    EXPECT_EQ(Utf8ToAnsi(c.utf8), c.ansi);
    if (!c.wide.empty()) {
        EXPECT_EQ(ToWide(c.ansi), c.wide);
        EXPECT_EQ(ToNarrow(c.wide), c.ansi);
    }
    // Whatever the bytes, a round trip gives them back.
    EXPECT_EQ(ToNarrow(ToWide(c.utf8)), c.utf8);
}

// In the UTF-8 locale, text passes through unchanged even with invalid or cut sequences, and in
// "C" a three-byte character becomes a single '?'. The 5000-copy row gives a long input of
// characters above sixteen bits. The zero-byte row checks that the conversion ends at the string's
// length and not at a zero byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConversionTest,
    ::testing::Values(
        ConversionCase{"Utf8LocaleKeepsText", "C.UTF-8", "a\xE4\xB8\xAD\xE6\x96\x87z", "a\xE4\xB8\xAD\xE6\x96\x87z", L"a\u4E2D\u6587z"},
        ConversionCase{"Utf8LocaleKeepsInvalidBytesAndTheRest", "C.UTF-8", "ab\xFF\xC3(cd\xE4\xB8", "ab\xFF\xC3(cd\xE4\xB8", L""},
        ConversionCase{"AsciiLocaleReplacesWhatItCannotShow", "C", "a\xE4\xB8\xADz", "a?z", L"a?z"},
        // Four UTF-8 bytes: one wide character on POSIX, a surrogate pair on Windows.
        ConversionCase{"CharacterBeyondSixteenBits", "C.UTF-8", "a\xF0\x9F\x98\x80z", "a\xF0\x9F\x98\x80z", L"a\U0001F600z"},
        ConversionCase{"ManyCharactersBeyondSixteenBits", "C.UTF-8", "z" + Repeat("\xF0\x9F\x98\x80", 5000),
                       "z" + Repeat("\xF0\x9F\x98\x80", 5000), L""},
        ConversionCase{"EmbeddedZeroByte", "C.UTF-8", std::string("a\0b", 3), std::string("a\0b", 3), std::wstring(L"a\0b", 3)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Conversion, WideCharactersOutsideTheLocaleBecomeQuestionMarks)
{
    if (!NarrowTextFollowsLocale())
        GTEST_SKIP() << "narrow text is UTF-8 here: every character has a form";
    LocaleScope scope("C");
    // The "C" locale has no narrow form for this character, so it becomes a single '?' between the
    // x and the y.
    EXPECT_EQ(ToNarrow(L"x\u4E2Dy"), "x?y");
}

// A multi-byte character set other than UTF-8: the conversions must produce its bytes.
TEST(Conversion, Gb18030LocaleGivesGb18030Bytes)
{
    if (!NarrowTextFollowsLocale())
        GTEST_SKIP() << "narrow text is UTF-8 here whatever the locale";
    TestFolder tmp;
    // Builds a GB18030 locale inside tmp with its output discarded. The result is judged by
    // whether the locale appears, because system() returns -1 only when no shell could run.
    std::string command = "localedef -c -i POSIX -f GB18030 '" + (tmp / "xx.GB18030") + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) == -1 || !fs::exists(tmp / "xx.GB18030"))
        GTEST_SKIP() << "localedef with the GB18030 character map is not available";
    // setlocale looks up locale names under LOCPATH, so the newly built locale can be chosen
    // without installing it.
    ScopedEnv locpath("LOCPATH", tmp.Path());
    LocaleScope scope("xx.GB18030");
    ASSERT_TRUE(scope.ok());
    // One character checked three ways: from UTF-8 to these bytes, from the bytes to wide text,
    // and from wide text back to the bytes.
    EXPECT_EQ(Utf8ToAnsi("\xE4\xB8\xAD-ok"), "\xD6\xD0-ok");
    EXPECT_EQ(ToWide("\xD6\xD0-ok"), L"\u4E2D-ok");
    EXPECT_EQ(ToNarrow(L"\u4E2D-ok"), "\xD6\xD0-ok");
}
