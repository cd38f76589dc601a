/*
 * Checks the node tree, its rules and the content rows against real storages, spaces and bins,
 * without any window. The fixture owns one tree with a recording observer attached; a test builds
 * or changes the model, calls Rebuild and compares labels, node addresses and the log of changes.
 * Since the tree does not follow the model by itself, a check of labels or nodes after a model
 * change needs a Rebuild first. Tests of the log clear it just before the step they examine, so
 * that earlier inserts do not count.
 */
#include "ui/views/storage_tree_nodes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/matrix.h"
#include "storage/boxing.h"
#include "storage/storage_bin.h"
#include "storage/storage_test_support.h"
#include "storage/stored_entries.h"
#include "ui/views/storage_content_rows.h"

namespace storage_tree_nodes_test {

using namespace storage_tree_rules;

/// Records the structural changes as text ("+Root/Studio 1", "-Studio", "Studio>Root").
class RecordingObserver final : public IStorageTreeObserver
{
public:
    // Only the parent and the row are known here, as the new node does not exist yet. The fifth
    // child of "Show" gives "+Show@4".
    void BeginInsert(CStorageTreeNode& parent, int row) override { m_Pending = "+" + Name(parent) + "@" + std::to_string(row); }
    void EndInsert() override { log.push_back(m_Pending); }
    void BeginRemove(CStorageTreeNode& parent, int row) override
    {
        // The label has to be read at the beginning, while the child is still in the list; by
        // EndRemove it has left it.
        log.push_back("-" + parent.GetChildren()[static_cast<size_t>(row)]->GetLabel());
    }
    void EndRemove() override {}
    void BeginMove(CStorageTreeNode& from, int row, CStorageTreeNode& to) override
    {
        // Taken before the move for the same reason: `row` is the position in the old parent.
        log.push_back(from.GetChildren()[static_cast<size_t>(row)]->GetLabel() + ">" + Name(to));
    }
    void EndMove() override {}
    void BeginReorder(CStorageTreeNode&) override {}
    void EndReorder(CStorageTreeNode& parent) override { log.push_back("sorted " + Name(parent)); }
    // Left out of the log, because Refresh reports this for each node it visits below the top,
    // even when nothing moved.
    void Changed(CStorageTreeNode&) override {}

    static std::string Name(const CStorageTreeNode& node)
    {
        // The top node's label is empty, so it gets a word of its own.
        return node.GetKind() == EStorageNodeKind::Top ? std::string("top") : node.GetLabel();
    }
    std::vector<std::string> log;

private:
    std::string m_Pending;
};

// Gives each test an empty matrix with its boxing core. Storages made by a test must be gone
// before the base class is torn down, which the destructor sees to.
class StorageTreeNodesTest : public storage_test::StorageFixture
{
protected:
    StorageTreeNodesTest()
    {
        m_Core = GetBoxingCore(m_Root);
        m_Nodes.SetObserver(&m_Observer);
    }
    ~StorageTreeNodesTest() override
    {
        // m_Observer is declared after m_Nodes and is therefore destroyed first, so the tree must
        // let go of it.
        m_Nodes.SetObserver(nullptr);
        m_Root.GetStorages().DeleteAll();
        CComponent::PurgeDeletedComponents(true);
        DeleteAll();
    }

    CMatrix_StorageBin* MakeBin(CMatrix_Storage* folder, const std::string& name)
    {
        CMatrix_StorageBin* bin = folder->CreateBin();
        bin->Rename(name);
        return bin;
    }
    void Rebuild() { m_Nodes.Rebuild(m_Root, m_Core.get()); }
    /// The labels of a node's children.
    static std::vector<std::string> Labels(const CStorageTreeNode* node)
    {
        std::vector<std::string> labels;
        // A null node gives an empty list, so a test can pass the result of Find directly.
        if (node)
            for (const auto& child : node->GetChildren())
                labels.push_back(child->GetLabel());
        return labels;
    }

    std::shared_ptr<CBoxing_Core> m_Core;
    CStorageTreeNodes m_Nodes;
    RecordingObserver m_Observer;
};

TEST_F(StorageTreeNodesTest, RootAndSpacesHoldTheirStoragesAndBoundBinsShowTheBoxes)
{
    CMatrix_Storage* studio = MakeFolder(nullptr, "Studio");
    MakeBin(studio, "Mon");
    CBoxing_Space* space = m_Core->AddSpace();
    space->SetName("Studios");
    space->AddBox()->SetName("Studio 1");
    space->AddBox()->SetName("Studio 2");
    auto* bound = new CMatrix_Storage(space);
    bound->Rename("Shows");
    // Wanted walks the matrix's list of storages, so the folder has to be registered there to show
    // up.
    bound->RegisterInMatrix();
    // The bin is given no space of its own; the check further down expects it to report that of
    // its folder.
    CMatrix_StorageBin* boundBin = MakeBin(bound, "Evening");
    Rebuild();

    // "Root" comes first and the spaces follow. "Shows" has no parent but is bound to the space,
    // so it appears there and not under "Root".
    EXPECT_EQ(Labels(&m_Nodes.Top()), (std::vector<std::string>{"Root", "Studios"}));
    EXPECT_EQ(Labels(m_Nodes.Root()), (std::vector<std::string>{"Studio"}));
    EXPECT_EQ(Labels(m_Nodes.Find(studio)), (std::vector<std::string>{"Mon"}));
    EXPECT_EQ(Labels(m_Nodes.Find(space)), (std::vector<std::string>{"Shows"}));
    CStorageTreeNode* binNode = m_Nodes.Find(boundBin);
    ASSERT_NE(binNode, nullptr);
    EXPECT_EQ(boundBin->GetBoundSpace(), space);
    EXPECT_EQ(Labels(binNode), (std::vector<std::string>{"Studio 1", "Studio 2"}));
    // Box nodes are not in the map, so the box is reached through its bin's node. Index 1 is
    // "Studio 2".
    const CStorageTreeNode& box = *binNode->GetChildren()[1];
    EXPECT_EQ(box.GetStorage(), boundBin);
    EXPECT_EQ(box.GetSpace(), space);
    EXPECT_EQ(box.GetImage(), 7);
    EXPECT_EQ(ContextPopup(&box), -1) << "no menu on a box";
    // Both nodes are folders; the binding to a space makes the difference between popup 2 and
    // popup 1.
    EXPECT_EQ(ContextPopup(m_Nodes.Find(bound)), 2);
    EXPECT_EQ(ContextPopup(m_Nodes.Find(studio)), 1);
    EXPECT_EQ(ContextPopup(m_Nodes.Root()), 0);
}

TEST_F(StorageTreeNodesTest, ARebuildKeepsNodesAndTheSortedOrderAndAppendsNewOnes)
{
    CMatrix_Storage* show = MakeFolder(nullptr, "Show");
    MakeFolder(show, "Archive");
    CMatrix_StorageBin* eleven = MakeBin(show, "11");
    CMatrix_StorageBin* nine = MakeBin(show, "9");
    CMatrix_StorageBin* ten = MakeBin(show, "<unnamed>");
    Rebuild();
    CStorageTreeNode* showNode = m_Nodes.Find(show);
    ASSERT_NE(showNode, nullptr);
    // The first Rebuild appends in the order of creation and does not sort.
    EXPECT_EQ(Labels(showNode), (std::vector<std::string>{"Archive", "11", "9", "<unnamed>"})) << "list order";

    // The label edit: "10", then the parent sorts, bins first, in natural order.
    ten->Rename("10");
    m_Nodes.SortChildren(*showNode);
    // Natural order puts 9 before 10, where plain text order would start with "10". "Archive" is a
    // folder and so comes after the bins.
    EXPECT_EQ(Labels(showNode), (std::vector<std::string>{"9", "10", "11", "Archive"}));

    // A rebuild keeps that order and the very nodes; a new bin goes last.
    const CStorageTreeNode* nineNode = m_Nodes.Find(nine);
    m_Observer.log.clear();
    // In sorted order "1" would come first, so its place at the end shows that Rebuild does not
    // sort.
    MakeBin(show, "1");
    Rebuild();
    EXPECT_EQ(Labels(showNode), (std::vector<std::string>{"9", "10", "11", "Archive", "1"}));
    // The same address means that the node was kept and not made anew.
    EXPECT_EQ(m_Nodes.Find(nine), nineNode);
    // A single entry also proves that no other node was removed or inserted on the way.
    EXPECT_EQ(m_Observer.log, (std::vector<std::string>{"+Show@4"}));

    // A bin moved in the model moves with its node to the end of its new parent; a deleted one
    // leaves, and the map forgets it.
    CMatrix_Storage* other = MakeFolder(nullptr, "Other");
    Rebuild();
    // Cleared after the Rebuild, so that the insertion of "Other" itself is not in the log.
    m_Observer.log.clear();
    eleven->SetParent(other);
    // The observer still reads the label "9" during the next Rebuild, so the bin must stay
    // readable after Delete until it is purged.
    nine->Delete();
    Rebuild();
    EXPECT_EQ(Labels(showNode), (std::vector<std::string>{"10", "Archive", "1"}));
    EXPECT_EQ(Labels(m_Nodes.Find(other)), (std::vector<std::string>{"11"}));
    EXPECT_EQ(m_Nodes.Find(nine), nullptr);
    // The rows of "Show" are walked from the end: "11" at row 2 goes first, then "9" at row 0. By
    // the time "Other" is refreshed the map entry of "11" has expired, which leads to an insert
    // instead of a move.
    EXPECT_EQ(m_Observer.log, (std::vector<std::string>{"-11", "-9", "+Other@0"}))
        << "Show refreshes before Other: the bin that left it is made again there";
}

// The counterpart of the move in the test above: here the new parent "A" is refreshed before the
// old parent "B", so the node is still alive when it is wanted elsewhere.
TEST_F(StorageTreeNodesTest, AFolderMovedUnderAnEarlierNodeKeepsItsNode)
{
    CMatrix_Storage* first = MakeFolder(nullptr, "A");
    CMatrix_Storage* second = MakeFolder(nullptr, "B");
    CMatrix_Storage* inner = MakeFolder(second, "Inner");
    Rebuild();
    CStorageTreeNode* innerNode = m_Nodes.Find(inner);
    m_Observer.log.clear();
    inner->SetParent(first);
    Rebuild();
    // A refreshes first and takes the node over from B, subtree and all.
    EXPECT_EQ(m_Observer.log, (std::vector<std::string>{"Inner>A"}));
    // The address and the parent together show that the node itself was moved, which keeps
    // whatever refers to it valid.
    EXPECT_EQ(m_Nodes.Find(inner), innerNode);
    EXPECT_EQ(innerNode->GetParent(), m_Nodes.Find(first));
    EXPECT_TRUE(Labels(m_Nodes.Find(second)).empty());
}

TEST_F(StorageTreeNodesTest, PicturesFollowTemplatesEntriesAndTheRecordedFlag)
{
    CMatrix_Storage* outer = MakeFolder(nullptr, "Outer");
    CMatrix_Storage* inner = MakeFolder(outer, "Inner");
    CMatrix_StorageBin* bin = MakeBin(inner, "Bin");
    EXPECT_EQ(StorageImage(nullptr), 1);
    // Neither folder has entries yet, so the outer one looks the same as no storage at all.
    EXPECT_EQ(StorageImage(outer), 1);
    EXPECT_EQ(StorageImage(bin), 4);
    ASSERT_TRUE(inner->AddTemplateEntry(MakeSignal("Cam 1")));
    EXPECT_EQ(StorageImage(inner), 3);
    // The outer folder has no entry of its own; the one in "Inner" is enough to lift it from 1 to
    // 2.
    EXPECT_EQ(StorageImage(outer), 2);
    bin->AddStoreEntry(new CMatrix_StoreSignal(Commissioner(), MakeTarget("Out"), MakeSignal("In")));
    EXPECT_EQ(StorageImage(bin), 5);
    // The flag counts only for a bin with entries, as StorageImage asks for emptiness first. That
    // is why the entry is added before the flag is set.
    bin->SetRecorded(true);
    EXPECT_EQ(StorageImage(bin), 6);
}

// One table gives the expected answer for no selection, "Root", a folder and a bin. It is run on
// an empty template and an empty bin, so save and load are off everywhere; the checks after the
// loop fill both.
TEST_F(StorageTreeNodesTest, CommandsAreEnabledByTheSelectedNode)
{
    CMatrix_Storage* folder = MakeFolder(nullptr, "Folder");
    CMatrix_StorageBin* bin = MakeBin(folder, "Bin");
    Rebuild();
    const CStorageTreeNode* root = m_Nodes.Root();
    const CStorageTreeNode* folderNode = m_Nodes.Find(folder);
    const CStorageTreeNode* binNode = m_Nodes.Find(bin);
    struct Case
    {
        uint32_t id;
        bool none, onRoot, onFolder, onBin;
    };
    // kLoadToBoxFirst + 3 is 33003, inside the range of 100 ids from 33000, and is enabled without
    // a selection. kProperties has no case in the rule and falls to the default.
    const Case cases[] = {
        {kNewFolder, true, true, true, false},   {kDelete, false, false, true, true},
        {kSave, false, false, false, false},     {kLoad, false, false, false, false},
        {kNewBin, false, false, true, false},    {kExportText, false, false, true, true},
        {kExportFile, false, false, false, true}, {kImportFile, true, true, true, true},
        {kRebuild, true, true, true, true},      {kLoadToBoxFirst + 3, true, true, true, true},
        {kProperties, false, false, false, false},
    };
    for (const Case& c : cases)
    {
        // The id is added to the message because the failing line is the same for all rows of the
        // table.
        EXPECT_EQ(IsCommandEnabled(c.id, nullptr), c.none) << c.id;
        EXPECT_EQ(IsCommandEnabled(c.id, root), c.onRoot) << c.id;
        EXPECT_EQ(IsCommandEnabled(c.id, folderNode), c.onFolder) << c.id;
        EXPECT_EQ(IsCommandEnabled(c.id, binNode), c.onBin) << c.id;
    }
    // A template makes save possible; entries in the bin make load possible.
    folder->AddTemplateEntry(MakeSignal("Cam"));
    // The entry goes into "Bin" and not into the folder's current bin, which is what the last load
    // check depends on.
    bin->AddStoreEntry(new CMatrix_StoreSignal(Commissioner(), MakeTarget("Out"), MakeSignal("In")));
    EXPECT_TRUE(IsCommandEnabled(kSave, folderNode));
    EXPECT_TRUE(IsCommandEnabled(kSave, binNode));
    EXPECT_TRUE(IsCommandEnabled(kLoad, binNode));
    EXPECT_FALSE(IsCommandEnabled(kLoad, folderNode)) << "the folder's current bin is not the filled one";

    EXPECT_EQ(FormatStorageQuestion(true, bin), "Are you sure you want to load storage disc \"Bin\"?");
    // Without a storage the quotes stay empty.
    EXPECT_EQ(FormatStorageQuestion(false, nullptr), "Are you sure you want to save storage disc \"\"?");
    EXPECT_EQ(FormatDeleteQuestion(*folder), "Are you sure you want to delete storage group \"Folder\"?");
    EXPECT_EQ(FormatDeleteQuestion(*bin), "Are you sure you want to delete storage disc \"Bin\"?");
}

TEST_F(StorageTreeNodesTest, DropsMoveStoragesButNeverIntoABinOrTheirOwnSubtree)
{
    CMatrix_Storage* outer = MakeFolder(nullptr, "Outer");
    CMatrix_Storage* inner = MakeFolder(outer, "Inner");
    CMatrix_StorageBin* bin = MakeBin(inner, "Bin");
    CMatrix_Storage* other = MakeFolder(nullptr, "Other");
    CBoxing_Space* space = m_Core->AddSpace();
    space->SetName("Studios");
    Rebuild();

    EXPECT_FALSE(AcceptsDropOver(m_Nodes.Find(bin)));
    EXPECT_FALSE(AcceptsDropOver(nullptr));
    EXPECT_TRUE(AcceptsDropOver(m_Nodes.Root()));
    EXPECT_TRUE(AcceptsDropOver(m_Nodes.Find(inner)));

    // The target's parents are walked up from "Inner" and lead to "Outer", the dragged storage, so
    // it is skipped.
    EXPECT_EQ(ApplyDrop(*m_Nodes.Find(inner), {outer}).moved, nullptr) << "own subtree";
    EXPECT_EQ(ApplyDrop(*m_Nodes.Find(bin), {other}).moved, nullptr) << "into a bin";
    // The refused drops must leave the model as it was, not just report nothing.
    EXPECT_EQ(outer->GetParent(), nullptr);
    // Only the first movable storage moves.
    const SStorageDrop moved = ApplyDrop(*m_Nodes.Find(other), {outer, inner});
    // The drop ends with "Outer", so "Inner" is not looked at and stays where it was, below
    // "Outer".
    EXPECT_EQ(moved.moved, outer);
    EXPECT_EQ(outer->GetParent(), other);
    EXPECT_EQ(inner->GetParent(), outer);
    // Onto the root: top level again; onto a space: bound to it, with everything below.
    EXPECT_EQ(ApplyDrop(*m_Nodes.Root(), {outer}).moved, outer);
    // The tree is not rebuilt between these drops. That works because ApplyDrop takes just the
    // storage or space from the target node and reads the parents from the model.
    EXPECT_EQ(outer->GetParent(), nullptr);
    EXPECT_EQ(ApplyDrop(*m_Nodes.Find(space), {outer}).moved, outer);
    EXPECT_EQ(outer->GetBoundSpace(), space);
    // The bin lies two levels below the dropped folder, so this checks that the binding goes down
    // through "Inner".
    EXPECT_EQ(bin->GetBoundSpace(), space);
    Rebuild();
    // "Outer" has no parent but has a space now, so it moves from "Root" to the box root.
    EXPECT_EQ(Labels(m_Nodes.Find(space)), (std::vector<std::string>{"Outer"}));
    EXPECT_EQ(Labels(m_Nodes.Root()), (std::vector<std::string>{"Other"}));
}

// A drop does not filter duplicates: the same signal makes two entries, and the entries differ in
// the capture kind they start with.
TEST_F(StorageTreeNodesTest, TheSameSignalDroppedTwiceGivesKindOneThenZero)
{
    CMatrix_Storage* folder = MakeFolder(nullptr, "Folder");
    CMatrix_StorageBin* bin = MakeBin(folder, "Bin");
    Rebuild();
    CmSignal* camera = MakeSignal("Cam 1");
    EXPECT_TRUE(IsLinkDrag({camera}));
    EXPECT_TRUE(IsLinkDrag({folder}));
    // An empty drag holds nothing to link.
    EXPECT_FALSE(IsLinkDrag({}));
    EXPECT_EQ(ApplyDrop(*m_Nodes.Find(bin), {camera}).added, 0) << "a bin has no template";
    EXPECT_EQ(ApplyDrop(*m_Nodes.Find(folder), {camera}).added, 1);
    EXPECT_EQ(ApplyDrop(*m_Nodes.Find(folder), {camera}).added, 1);
    const CMatrix_StorageTemplate& entries = folder->GetTemplate();
    // Asserted, because the two lines below index the template.
    ASSERT_EQ(entries.GetSize(), 2);
    EXPECT_EQ(entries[0]->GetCaptureKind(), 1);
    EXPECT_EQ(entries[1]->GetCaptureKind(), 0);
    EXPECT_TRUE(folder->HasTemplateEntries());
}

// --- the content list's rows ---------------------------------------------------------------------------

TEST_F(StorageTreeNodesTest, ContentRowsNumberSortChooseAndDelete)
{
    // The camera is added twice and "Audio" last, so sorting by name and sorting by number give
    // different orders.
    CMatrix_Storage* folder = MakeFolder(nullptr, "Folder");
    CmSignal* camera = MakeSignal("Cam 1");
    folder->AddTemplateEntry(camera);
    folder->AddTemplateEntry(camera);
    folder->AddTemplateEntry(MakeSignal("Audio"));
    CStorageContentRows rows;
    rows.Show(folder);
    EXPECT_FALSE(rows.IsBin());
    EXPECT_EQ(rows.Headings(), (std::vector<std::string>{"", "Name of object to store", "What to Store"}));
    ASSERT_EQ(rows.Rows().size(), 3u);
    EXPECT_EQ(rows.Rows()[0].number, "0001");
    EXPECT_EQ(rows.Rows()[2].number, "0003");
    // The later steps choose the last value in the list, which differs from the first one only if
    // there are several.
    ASSERT_GT(rows.Rows()[0].choices.size(), 1u);
    EXPECT_EQ(rows.Rows()[0].choice, rows.Rows()[0].choices.front().text) << "kind 1 is a listed choice";

    // Sorting by name, then back by number; column 2 does not sort.
    rows.ClickHeader(CStorageContentRows::kNameColumn);
    EXPECT_EQ(rows.Rows()[0].description, "Audio");
    // Besides leaving the order alone, this click must not change the sort column; otherwise the
    // next click on the name would start ascending again instead of turning the direction.
    rows.ClickHeader(CStorageContentRows::kChoiceColumn);
    EXPECT_EQ(rows.Rows()[0].description, "Audio");
    rows.ClickHeader(CStorageContentRows::kNameColumn);
    EXPECT_FALSE(rows.IsAscending());
    EXPECT_EQ(rows.Rows()[2].description, "Audio");
    // Brings back the template order, so that rows 0 and 1 below are the two camera entries.
    rows.ClickHeader(CStorageContentRows::kNumberColumn);
    EXPECT_TRUE(rows.IsAscending());

    // One value for several rows at once.
    const int32_t value = rows.Rows()[0].choices.back().value;
    // Both rows take the value in one call. The check of the row's text afterwards shows that the
    // rows were filled again.
    ASSERT_TRUE(rows.Choose({0, 1}, value));
    EXPECT_EQ(folder->GetTemplate()[0]->GetCaptureKind(), value);
    EXPECT_EQ(folder->GetTemplate()[1]->GetCaptureKind(), value);
    EXPECT_EQ(rows.Rows()[1].choice, rows.Rows()[1].choices.back().text);

    // The row numbers refer to the list as it was before the call. Rows 0 and 2 are the first
    // camera and "Audio", so the second camera is left.
    ASSERT_TRUE(rows.Delete({0, 2}));
    ASSERT_EQ(rows.Rows().size(), 1u);
    EXPECT_EQ(rows.Rows()[0].description, "Cam 1");
    EXPECT_EQ(rows.Rows()[0].number, "0001") << "the template closes the gap";
    ASSERT_TRUE(rows.Delete({0}));
    EXPECT_TRUE(rows.Rows().empty());
    EXPECT_FALSE(folder->HasTemplateEntries());
    // Row 0 no longer exists, and the call answers false because nothing was removed.
    EXPECT_FALSE(rows.Delete({0}));
}

TEST_F(StorageTreeNodesTest, DeletingABinsLastEntryStampsTheBinNow)
{
    CMatrix_Storage* folder = MakeFolder(nullptr, "Folder");
    CMatrix_StorageBin* bin = MakeBin(folder, "Bin");
    bin->AddStoreEntry(new CMatrix_StoreSignal(Commissioner(), MakeTarget("Out"), MakeSignal("In")));
    const uint64_t before = bin->GetSavedTime();
    // The clock is moved by hand, so the new stamp is strictly later than `before` without any
    // waiting.
    m_Clock.Advance(1000);
    CStorageContentRows rows;
    rows.Show(bin);
    // A bin has no "What to Store" column, hence two headings instead of three.
    EXPECT_EQ(rows.Headings(), (std::vector<std::string>{"", "Storage Object"}));
    ASSERT_EQ(rows.Rows().size(), 1u);
    ASSERT_TRUE(rows.Delete({0}));
    EXPECT_TRUE(rows.Rows().empty());
    EXPECT_TRUE(bin->IsEmpty());
    EXPECT_GT(bin->GetSavedTime(), before);
}

// Uses static functions only, so it needs neither the fixture nor a matrix.
TEST(StorageContentRowsRules, ChoiceTextAndToolTip)
{
    const std::vector<SValueString> one = {{1, "Connection"}};
    const std::vector<SValueString> two = {{1, "Connection"}, {3, "Meta"}};
    struct Case
    {
        const std::vector<SValueString>* choices;
        int32_t value;
        const char* text;
    };
    const std::vector<SValueString> none;
    // The value 0 is in none of the lists. With one choice or no choice the text is "< none >",
    // with two it is "< select >".
    const Case cases[] = {{&one, 1, "Connection"}, {&one, 0, "< none >"}, {&two, 3, "Meta"},
                          {&two, 0, "< select >"}, {&none, 0, "< none >"}};
    for (const Case& c : cases)
        EXPECT_EQ(CStorageContentRows::ChoiceText(*c.choices, c.value), c.text) << c.value;
    // The space after the label moves inside the bold part: "<b>Name:</b> Cam" becomes "<b>Name:
    // </b>Cam".
    EXPECT_EQ(CStorageContentRows::ToolTipHtml("Signal", "<b>Name:</b> Cam"),
              "This field contains a <b>Signal</b>.<br><hr color=#000080><br><b>Name: </b>Cam");
}

}  // namespace storage_tree_nodes_test
