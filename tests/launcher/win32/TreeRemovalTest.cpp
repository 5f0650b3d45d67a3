// Folder trees removed through handles: decisions on a stand-in tree whose entries an attacker swaps between listing and opening (Wine makes no junctions), and the real removal of read-only trees.
#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "FileAttributes.h"
#include "Folder.h"
#include "ScratchFolder.h"
#include "TestOs.h"
#include "TreeRemoval.h"
#include "WideText.h"

namespace {

// A file system in memory: folders, files and links (to an absolute path), each maybe
// read-only. Paths are "C:\name\name"; names on the way follow links like the system
// does, the last one is opened as itself.
class CStandInTree final : public IRemovalCalls {
public:
    struct Node {
        bool folder = false;
        bool readOnly = false;
        std::wstring link;  // target of a link; empty for folders and files
        std::map<std::wstring, std::shared_ptr<Node>> children;
    };

    CStandInTree() : m_root(std::make_shared<Node>()) { m_root->folder = true; }

    void AddFolder(const std::wstring& path, bool readOnly = false) { Add(path, true, readOnly, L""); }
    void AddFile(const std::wstring& path, bool readOnly = false) { Add(path, false, readOnly, L""); }
    void AddLink(const std::wstring& path, const std::wstring& target) { Add(path, false, false, target); }
    // Takes the entry away from its place (an attacker's rename), keeping it as it is.
    std::shared_ptr<Node> Take(const std::wstring& path)
    {
        auto [parent, name] = Parent(path);
        auto node = parent->children.at(name);
        parent->children.erase(name);
        return node;
    }
    void Put(const std::wstring& path, std::shared_ptr<Node> node)
    {
        auto [parent, name] = Parent(path);
        parent->children[name] = std::move(node);
    }
    // Runs before an entry is opened: the moment between the listing and the open.
    std::function<void(const std::wstring& path)> beforeOpen;

    // Every path in the tree, links as "path -> target".
    std::set<std::wstring> Listing() const
    {
        std::set<std::wstring> out;
        List(*m_root, L"C:", out);
        return out;
    }

    HANDLE Open(const std::wstring& path) override
    {
        if (beforeOpen)
            beforeOpen(path);
        auto [parent, name] = Parent(path);
        auto found = parent ? parent->children.find(name) : decltype(parent->children.end()){};
        if (!parent || found == parent->children.end())
            return nullptr;
        m_open.push_back(std::make_unique<Opened>(Opened{found->second, parent, name, false}));
        return reinterpret_cast<HANDLE>(m_open.back().get());
    }
    bool Describe(HANDLE entry, OpenedEntry& facts) override
    {
        const Node& node = *At(entry).node;
        facts.isFolder = node.folder;
        facts.isLink = !node.link.empty();
        facts.readOnly = node.readOnly;
        return true;
    }
    bool List(HANDLE folder, std::vector<ListedEntry>& entries) override
    {
        for (const auto& [name, child] : At(folder).node->children)
            entries.push_back({name, !child->link.empty()});
        return true;
    }
    bool ClearReadOnly(HANDLE entry) override
    {
        At(entry).node->readOnly = false;
        return true;
    }
    bool MarkDeleted(HANDLE entry) override
    {
        Opened& opened = At(entry);
        if (opened.node->readOnly || !opened.node->children.empty())
            return false;
        opened.deleted = true;
        return true;
    }
    void Close(HANDLE entry) override
    {
        Opened& opened = At(entry);
        if (opened.deleted)
            opened.parent->children.erase(opened.name);
    }

private:
    struct Opened {
        std::shared_ptr<Node> node;
        std::shared_ptr<Node> parent;
        std::wstring name;
        bool deleted;
    };

    Opened& At(HANDLE entry) { return *reinterpret_cast<Opened*>(entry); }

    // The folder holding path's last name (links on the way followed), and that name.
    std::pair<std::shared_ptr<Node>, std::wstring> Parent(const std::wstring& path, int depth = 0) const
    {
        std::vector<std::wstring> names;
        for (std::size_t start = 3; start <= path.size();) {  // after "C:\"
            const std::size_t cut = std::min(path.find(L'\\', start), path.size());
            names.push_back(path.substr(start, cut - start));
            start = cut + 1;
        }
        std::shared_ptr<Node> folder = m_root;
        for (std::size_t i = 0; i + 1 < names.size() && folder; ++i) {
            auto found = folder->children.find(names[i]);
            if (found == folder->children.end())
                return {nullptr, L""};
            folder = found->second;
            if (!folder->link.empty() && depth < 8) {
                auto [linkParent, linkName] = Parent(folder->link, depth + 1);
                auto target = linkParent ? linkParent->children.find(linkName) : decltype(linkParent->children.end()){};
                folder = linkParent && target != linkParent->children.end() ? target->second : nullptr;
            }
        }
        return {folder, names.empty() ? L"" : names.back()};
    }
    void Add(const std::wstring& path, bool folder, bool readOnly, const std::wstring& link)
    {
        auto node = std::make_shared<Node>();
        node->folder = folder;
        node->readOnly = readOnly;
        node->link = link;
        Put(path, node);
    }
    static void List(const Node& node, const std::wstring& path, std::set<std::wstring>& out)
    {
        for (const auto& [name, child] : node.children) {
            const std::wstring childPath = path + L"\\" + name;
            out.insert(child->link.empty() ? childPath : childPath + L" -> " + child->link);
            List(*child, childPath, out);
        }
    }

    std::shared_ptr<Node> m_root;
    std::vector<std::unique_ptr<Opened>> m_open;
};

struct RemovalCase {
    const char* name;
    std::function<void(CStandInTree&)> build;   // C:\work and whatever lies around it
    std::function<void(CStandInTree&, const std::wstring& path)> attack;  // before each open
    bool allRemoved;                            // what emptying C:\work reports
    std::set<std::wstring> left;                // the whole tree afterwards
};

void PrintTo(const RemovalCase& c, std::ostream* os) { *os << c.name; }

void Outside(CStandInTree& tree)
{
    tree.AddFolder(L"C:\\outside");
    tree.AddFile(L"C:\\outside\\keep.txt");
}

// Swaps the folder at path for a link to C:\outside the first time path is about to be opened.
std::function<void(CStandInTree&, const std::wstring&)> SwapForLinkAt(const std::wstring& at, const std::wstring& movedTo)
{
    auto done = std::make_shared<bool>(false);
    return [=](CStandInTree& tree, const std::wstring& path) {
        if (*done || path != at)
            return;
        *done = true;
        tree.Put(movedTo, tree.Take(at));
        tree.AddLink(at, L"C:\\outside");
    };
}

const RemovalCase kRemovals[] = {
    {"subfolder_swapped_for_a_junction_after_the_listing",
     [](CStandInTree& t) {
         Outside(t);
         t.AddFolder(L"C:\\work");
         t.AddFile(L"C:\\work\\a.txt");
         t.AddFolder(L"C:\\work\\sub");
         t.AddFile(L"C:\\work\\sub\\b.txt");
     },
     SwapForLinkAt(L"C:\\work\\sub", L"C:\\moved"), true,
     {L"C:\\outside", L"C:\\outside\\keep.txt", L"C:\\work", L"C:\\moved", L"C:\\moved\\b.txt"}},
    {"deeper_folder_swapped_while_its_parents_are_open",
     [](CStandInTree& t) {
         Outside(t);
         t.AddFolder(L"C:\\work");
         t.AddFolder(L"C:\\work\\sub");
         t.AddFolder(L"C:\\work\\sub\\deep");
         t.AddFile(L"C:\\work\\sub\\deep\\c.txt");
     },
     SwapForLinkAt(L"C:\\work\\sub\\deep", L"C:\\moved"), true,
     {L"C:\\outside", L"C:\\outside\\keep.txt", L"C:\\work", L"C:\\moved", L"C:\\moved\\c.txt"}},
    {"junction_is_removed_itself",
     [](CStandInTree& t) {
         Outside(t);
         t.AddFolder(L"C:\\work");
         t.AddLink(L"C:\\work\\link", L"C:\\outside");
     },
     nullptr, true, {L"C:\\outside", L"C:\\outside\\keep.txt", L"C:\\work"}},
    // What was listed as a link opens as a folder: changed since, or (Wine) the handle leads
    // through the link. It is left alone.
    {"listed_as_a_link_but_opened_as_a_folder_is_left_alone",
     [](CStandInTree& t) {
         t.AddFolder(L"C:\\work");
         t.AddLink(L"C:\\work\\link", L"C:\\outside");
     },
     [](CStandInTree& t, const std::wstring& path) {
         if (path != L"C:\\work\\link")
             return;
         t.Take(path);
         t.AddFolder(path);
         t.AddFile(path + L"\\inside.txt");
     },
     false, {L"C:\\work", L"C:\\work\\link", L"C:\\work\\link\\inside.txt"}},
    {"read_only_files_and_folders_go_too",
     [](CStandInTree& t) {
         t.AddFolder(L"C:\\work");
         t.AddFile(L"C:\\work\\ro.txt", true);
         t.AddFolder(L"C:\\work\\dir", true);
         t.AddFile(L"C:\\work\\dir\\ro2.txt", true);
     },
     nullptr, true, {L"C:\\work"}},
    {"the_kept_entry_stays",
     [](CStandInTree& t) {
         t.AddFolder(L"C:\\work");
         t.AddFile(L"C:\\work\\OrvaneUpdate.lock");
         t.AddFile(L"C:\\work\\x.txt");
     },
     nullptr, true, {L"C:\\work", L"C:\\work\\OrvaneUpdate.lock"}},
};

class TreeRemoval : public testing::TestWithParam<RemovalCase> {};

TEST_P(TreeRemoval, NothingOutsideTheFolderIsTouched)
{
    const RemovalCase& c = GetParam();
    CStandInTree tree;
    c.build(tree);
    HANDLE work = tree.Open(L"C:\\work");
    ASSERT_NE(work, nullptr);
    if (c.attack)
        tree.beforeOpen = [&](const std::wstring& path) { c.attack(tree, path); };
    EXPECT_EQ(EmptyOpenFolder(tree, work, L"C:\\work", L"OrvaneUpdate.lock"), c.allRemoved);
    tree.Close(work);
    EXPECT_EQ(tree.Listing(), c.left);
}

INSTANTIATE_TEST_SUITE_P(Cases, TreeRemoval, testing::ValuesIn(kRemovals),
                         [](const auto& info) { return std::string(info.param.name); });

// The system's calls: a tree of read-only files and read-only folders goes, through handles.
TEST(TreeRemovalOnWindows, ReadOnlyFilesAndFoldersAreRemovedThroughTheirHandles)
{
    ScratchFolder scratch;
    const std::string root = scratch / "tree";
    ASSERT_TRUE(CreateFolder(root, 0700));
    ASSERT_TRUE(CreateFolder(root + "/dir", 0700));
    ASSERT_TRUE(CreateFolder(root + "/dir/deeper", 0700));
    WriteFileBytes(root + "/dir/deeper/file.txt", "x");
    WriteFileBytes(root + "/top.txt", "x");
    WriteFileBytes(root + "/keep.lock", "x");
    for (const std::string& file : {root + "/dir/deeper/file.txt", root + "/top.txt"})
        SetMode(file, 0444);
    for (const std::string& folder : {root + "/dir", root + "/dir/deeper"})
        SetFileAttributesW(LocaleToWide(folder).c_str(), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY);

    FolderHandle folder;
    ASSERT_TRUE(folder.Open(root));
    EXPECT_TRUE(folder.EmptyExcept("keep.lock"));
    EXPECT_FALSE(StatusOf(root + "/dir").exists);
    EXPECT_FALSE(StatusOf(root + "/top.txt").exists);
    EXPECT_TRUE(StatusOf(root + "/keep.lock").exists);
    folder.Close();
    EXPECT_TRUE(RemoveFolderTree(root));
    EXPECT_FALSE(StatusOf(root).exists);
}

} // namespace
