// CXmlStore: search order, reads of empty elements, writes, saved bytes, atomic and refused saves.
#include <gtest/gtest.h>

#include <tinyxml2.h>

#include <filesystem>

#include "TestFolder.h"
#include "XmlStore.h"

namespace fs = std::filesystem;

namespace {

const std::string kDecl = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

const char kSettings[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
    "<rootconfig><server>"
    "<http RETRY_CONNECT_TIMES=\"60\" CONNECT_TIMEOUT=\"15\" LOG=\"0\">"
    "<defurl>http://h/def</defurl><url>http://h/main</url><downloadPath>./download</downloadPath></http>"
    "<url_detail>http://h/pc</url_detail></server>"
    "<local><device>K27Q</device><branch></branch><ckset/><setting ENABLE_SOFTWARE=\"1\"/></local>"
    "<outer><inner><x>first</x></inner></outer><x>second</x>"
    "</rootconfig>";

std::string Sample(const std::string& name)
{
    return ReadFileBytes(std::string(ORVANE_TEST_DATA_DIR) + "/" + name);
}

std::vector<std::string> ChildNames(const CXmlStore& store, const char* parent)
{
    std::vector<std::string> names;
    for (auto* e = store.FindElement(parent)->FirstChildElement(); e; e = e->NextSiblingElement())
        names.emplace_back(e->Name());
    return names;
}

} // namespace

struct ReadCase {
    friend void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    const char* element;
    const char* attribute;  // null: read the element's text
    bool found;
    std::string value;
};

class XmlStoreReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(XmlStoreReadTest, FindsByWholeNameInDocumentOrder)
{
    CXmlStore store;
    ASSERT_TRUE(store.Parse(kSettings));
    const ReadCase& c = GetParam();
    std::string value = "<";
    bool found = c.attribute ? store.GetAttribute(c.element, c.attribute, value) : store.GetText(c.element, value);
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(value, "<" + c.value);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, XmlStoreReadTest,
    ::testing::Values(
        ReadCase{"UrlNotUrlDetailOrDefurl", "url", nullptr, true, "http://h/main"},
        ReadCase{"Defurl", "defurl", nullptr, true, "http://h/def"},
        ReadCase{"UrlDetail", "url_detail", nullptr, true, "http://h/pc"},
        ReadCase{"CaseSensitive", "URL", nullptr, false, ""},
        ReadCase{"PartialNameMisses", "ur", nullptr, false, ""},
        ReadCase{"DeeperEarlierBeatsLaterSibling", "x", nullptr, true, "first"},
        ReadCase{"EmptyElementIsPresent", "branch", nullptr, true, ""},
        ReadCase{"SelfClosingElementIsPresent", "ckset", nullptr, true, ""},
        ReadCase{"ElementWithChildrenHasNoText", "http", nullptr, true, ""},
        ReadCase{"Missing", "newver", nullptr, false, ""},
        ReadCase{"Attribute", "http", "CONNECT_TIMEOUT", true, "15"},
        ReadCase{"MissingAttributeOfExistingElement", "setting", "MOT", true, ""},
        ReadCase{"AttributeOfMissingElement", "nothere", "MOT", false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(XmlStore, SetTextAppendsToTheParentThenReplacesInPlace)
{
    CXmlStore store;
    ASSERT_TRUE(store.Parse(kDecl + "<rootconfig><ckset>1</ckset><md5/></rootconfig>"));
    EXPECT_TRUE(store.SetText("rootconfig", "autoset", "2"));
    EXPECT_EQ(ChildNames(store, "rootconfig"), (std::vector<std::string>{"ckset", "md5", "autoset"}));
    EXPECT_TRUE(store.SetText("rootconfig", "ckset", "0"));
    EXPECT_TRUE(store.SetText("rootconfig", "autoset", "3"));
    EXPECT_TRUE(store.SetText("rootconfig", "md5", ""));
    EXPECT_TRUE(store.SetText("rootconfig", "newver", "a<b&c"));
    EXPECT_FALSE(store.SetText("nothere", "other", "x"));
    EXPECT_EQ(store.Print(),
              kDecl + "\r\n<rootconfig>\r\n    <ckset>0</ckset>\r\n    <md5></md5>\r\n    <autoset>3</autoset>\r\n"
                      "    <newver>a&lt;b&amp;c</newver>\r\n</rootconfig>\r\n");
    std::string value;
    EXPECT_TRUE(store.GetText("newver", value));
    EXPECT_EQ(value, "a<b&c");
}

TEST(XmlStore, TabIndentedFileIsSavedWithFourSpacesAndCrLf)
{
    TestFolder tmp;
    WriteBytes(tmp / "local.xml", Sample("XmlStoreTest.tabs.xml"));
    CXmlStore store;
    ASSERT_TRUE(store.Load(tmp / "local.xml"));
    ASSERT_TRUE(store.Save(tmp / "local.xml"));
    EXPECT_EQ(ReadFileBytes(tmp / "local.xml"), Sample("XmlStoreTest.tabs.saved.xml"));
    // Saving what was saved changes nothing.
    ASSERT_TRUE(store.Load(tmp / "local.xml"));
    ASSERT_TRUE(store.Save(tmp / "again.xml"));
    EXPECT_EQ(ReadFileBytes(tmp / "again.xml"), Sample("XmlStoreTest.tabs.saved.xml"));
}

TEST(XmlStore, ByteOrderMarkIsKept)
{
    TestFolder tmp;
    WriteBytes(tmp / "bom.xml", "\xEF\xBB\xBF" + Sample("XmlStoreTest.tabs.xml"));
    CXmlStore store;
    ASSERT_TRUE(store.Load(tmp / "bom.xml"));
    ASSERT_TRUE(store.Save(tmp / "bom.xml"));
    EXPECT_EQ(ReadFileBytes(tmp / "bom.xml"), "\xEF\xBB\xBF" + Sample("XmlStoreTest.tabs.saved.xml"));
}

struct RootlessCase {
    friend void PrintTo(const RootlessCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    std::string content;
    std::string saved;  // what Save writes back
};

class RootlessDocumentTest : public ::testing::TestWithParam<RootlessCase> {};

TEST_P(RootlessDocumentTest, ReadsMissWritesFailSaveWritesWhatIsHeld)
{
    TestFolder tmp;
    WriteBytes(tmp / "local.xml", GetParam().content);
    CXmlStore store;
    store.Load(tmp / "local.xml");
    std::string value;
    EXPECT_FALSE(store.GetText("ckset", value));
    EXPECT_FALSE(store.GetText("rootconfig", value));
    EXPECT_FALSE(store.SetText("rootconfig", "ckset", "1"));
    EXPECT_EQ(store.FindElement("rootconfig"), nullptr);
    EXPECT_TRUE(store.Save(tmp / "local.xml"));
    EXPECT_EQ(ReadFileBytes(tmp / "local.xml"), GetParam().saved);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RootlessDocumentTest,
    ::testing::Values(
        RootlessCase{"EmptyFile", "", ""},
        RootlessCase{"BlanksOnly", " \r\n\t", ""},
        RootlessCase{"DeclarationOnly", kDecl, kDecl},
        RootlessCase{"CommentOnly", "<!--x-->\n", "<!--x-->"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(XmlStore, NoDocumentReadsMissWritesFailSaveWritesNothing)
{
    TestFolder tmp;
    CXmlStore store;
    std::string value;
    EXPECT_FALSE(store.GetText("ckset", value));
    EXPECT_FALSE(store.SetText("rootconfig", "ckset", "1"));
    EXPECT_TRUE(store.Save(tmp / "local.xml"));
    EXPECT_FALSE(fs::exists(tmp / "local.xml"));
}

TEST(XmlStore, EmptyPathOrTextKeepsTheHeldDocument)
{
    CXmlStore store;
    ASSERT_TRUE(store.Parse(kSettings));
    EXPECT_FALSE(store.Load(""));
    EXPECT_FALSE(store.Parse(""));
    EXPECT_NE(store.FindElement("url"), nullptr);
    // A failing load replaces it.
    EXPECT_FALSE(store.Load("/nonexistent/local.xml"));
    EXPECT_EQ(store.FindElement("url"), nullptr);
}

TEST(XmlStore, SaveReplacesTheFileAndKeepsItsMode)
{
    TestFolder tmp;
    WriteBytes(tmp / "local.xml", "old");
    SetMode(tmp / "local.xml", 0640);
    CXmlStore store;
    ASSERT_TRUE(store.Parse(kDecl + "<rootconfig><ckset>1</ckset></rootconfig>"));
    ASSERT_TRUE(store.Save(tmp / "local.xml"));
    EXPECT_EQ(ReadFileBytes(tmp / "local.xml"), store.Print());
    EXPECT_EQ(ModeOf(tmp / "local.xml"), VisibleMode(0640));
    // Through a link the file it names is replaced; the link stays a link (where this
    // user may make one: Wine does not).
    int files = 2;
    if (MakeFileLink(tmp / "local.xml", tmp / "link.xml")) {
        ++files;
        ASSERT_TRUE(store.SetText("rootconfig", "ckset", "0"));
        ASSERT_TRUE(store.Save(tmp / "link.xml"));
        EXPECT_TRUE(StatusOf(tmp / "link.xml").isLink);
        EXPECT_EQ(ReadFileBytes(tmp / "local.xml"), store.Print());
    }
    // A new file gets the ordinary permission bits of a new file.
    mode_t mask = ::umask(022);
    ASSERT_TRUE(store.Save(tmp / "new.xml"));
    ::umask(mask);
    EXPECT_EQ(ModeOf(tmp / "new.xml"), VisibleMode(0644));
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.Path()), fs::directory_iterator()), files);
}

TEST(XmlStore, RefusedSavesReturnFalseAndLeaveTheFile)
{
    TestFolder tmp;
    CXmlStore store;
    ASSERT_TRUE(store.Parse(kDecl + "<rootconfig><ckset>1</ckset></rootconfig>"));

    WriteBytes(tmp / "readonly.xml", "keep");
    SetMode(tmp / "readonly.xml", 0444);
    EXPECT_FALSE(store.Save(tmp / "readonly.xml"));
    EXPECT_EQ(ReadFileBytes(tmp / "readonly.xml"), "keep");

    EXPECT_FALSE(store.Save(tmp / "missing/local.xml"));
    fs::create_directory(tmp / "folder.xml");
    EXPECT_FALSE(store.Save(tmp / "folder.xml"));
    EXPECT_FALSE(store.Save(""));
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.Path()), fs::directory_iterator()), 2);
}

TEST(XmlStore, FailedWriteKeepsTheOldFile)
{
    TestFolder tmp;
    const std::string old = kDecl + "\r\n<rootconfig>\r\n    <autoset>2</autoset>\r\n</rootconfig>\r\n";
    WriteBytes(tmp / "local.xml", old);
    CXmlStore store;
    ASSERT_TRUE(store.Parse(kDecl + "<rootconfig><newver>" + std::string(4096, 'v') + "</newver></rootconfig>"));
    // A child process whose files may not grow beyond 64 bytes stands for a full disk.
    std::optional<bool> saved = RunWithFileSizeLimit(64, [&] { return store.Save(tmp / "local.xml"); });
    if (!saved)
        GTEST_SKIP() << "this system cannot limit the size of a process's files";
    EXPECT_FALSE(*saved) << "Save reported success";
    EXPECT_EQ(ReadFileBytes(tmp / "local.xml"), old);
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.Path()), fs::directory_iterator()), 1);
}

TEST(XmlStore, DeepOrWideInputDoesNotExhaustTheStack)
{
    const int depth = 200000;
    std::string deep = "<rootconfig>";
    for (int i = 0; i < depth; ++i)
        deep += "<a>";
    deep += "<url>x</url>";
    for (int i = 0; i < depth; ++i)
        deep += "</a>";
    deep += "</rootconfig>";
    CXmlStore store;
    EXPECT_FALSE(store.Parse(deep));
    std::string value;
    EXPECT_FALSE(store.GetText("url", value));

    // A tree built in memory (no parser limit) is searched without recursion.
    ASSERT_TRUE(store.Parse("<rootconfig/>"));
    tinyxml2::XMLElement* node = store.FindElement("rootconfig");
    for (int i = 0; i < 20000; ++i)
        node = node->InsertNewChildElement("a");
    node->InsertNewChildElement("url")->SetText("deep");
    EXPECT_TRUE(store.GetText("url", value));
    EXPECT_EQ(value, "deep");
    EXPECT_EQ(store.FindElement("missing"), nullptr);

    std::string wide = "<rootconfig>";
    for (int i = 0; i < 100000; ++i)
        wide += "<a/>";
    wide += "<url>last</url></rootconfig>";
    ASSERT_TRUE(store.Parse(wide));
    value.clear();
    EXPECT_TRUE(store.GetText("url", value));
    EXPECT_EQ(value, "last");
}
