/*
 * Drives a live CView_GadgetTree against an example studio and a recording connector, checking
 * both the items shown and the requests that reach the device. The fixture puts the gadgets Desk
 * and dev1 into the configuration before a test opens the view, so the tree starts with them.
 * Tests then change gadgets or items directly and call OnSortTimer by hand instead of waiting for
 * the interval. Take hands out the requests recorded so far, so a test calls it once to discard
 * earlier traffic and again to see what its own step sent.
 */
#include "ui/views/gadget_tree_view.h"

#include <gtest/gtest.h>

#include <QMenu>
#include <QTreeWidgetItem>

#include <string>
#include <vector>

#include "app/editor/editor_test_support.h"
#include "app/editor/floating_wnd.h"
#include "gadgets/gadget.h"
#include "gadgets/gadget_test_support.h"
#include "ui/views/view_test_support.h"

namespace gadget_tree_view_test {

// Child labels in display order, one level deep. Comparing the whole list catches a missing,
// doubled or misplaced item in one check.
std::vector<std::string> Texts(const QTreeWidgetItem* parent)
{
    std::vector<std::string> texts;
    for (int i = 0; i < parent->childCount(); ++i)
        texts.push_back(parent->child(i)->text(0).toStdString());
    return texts;
}

/// The example studio with a gadget connector node "Desk" (a recording connector, online) and
/// its device "dev1", the gadgets window open on it.
class GadgetTreeViewTest : public ::testing::Test
{
protected:
    // The view class is registered before Open needs it, and the connector is attached and set
    // online before dev1 is made, so requests triggered by a test reach the recorder.
    GadgetTreeViewTest()
    {
        RegisterGadgetTreeView();
        CMatrix& root = m_Document.GetMatrix();
        m_Desk = FindOrCreateGadget(root, nullptr, "Desk");
        m_Desk->AddConnector(&m_Connector);
        m_Desk->SetConnectorOnline(&m_Connector, true);
        m_Device = m_Desk->FindOrCreateChild(1, "dev1");
    }
    // The frames close before the gadget tree is dropped, because the views hold gadget pointers.
    // Both happen in this body, while m_Connector is still alive; the members are destroyed only
    // afterwards.
    ~GadgetTreeViewTest() override
    {
        GetEditorDocument().DestroyAllFrames();
        editor_test::Drain();
        m_Document.GetMatrix().SetGadgetTree(nullptr);
    }
    // Opens another frame at each call and returns the newest view, so a test can reopen the tree
    // after closing it.
    CView_GadgetTree* Open()
    {
        GetEditorDocument().OpenEditorFrame(m_Document, *GetDocumentTemplates().Get(14));
        editor_test::Drain();
        return m_Example.NewestView<CView_GadgetTree>();
    }

    // Declaration order matters here: m_Document is a reference taken from m_Example, and
    // m_Connector, declared later, is destroyed before the studio.
    view_test::CExampleDocument m_Example{2};
    CMatrix_Document& m_Document = m_Example.Document();
    gadget_test::CRecordingConnector m_Connector;
    CGadget* m_Desk = nullptr;
    CGadget* m_Device = nullptr;
};

TEST_F(GadgetTreeViewTest, ShowsTheTreeOnceAndSortsABurstOnce100msAfterIt)
{
    CView_GadgetTree* view = Open();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->GetParentFrame()->windowTitle(), "Gadgets");
    EXPECT_EQ(view->GetParentFrame()->GetFrameClass(), "CFrame_Gadgets");
    CTreeCtrlEx& tree = *view->Tree();
    ASSERT_EQ(tree.topLevelItemCount(), 1) << "the root's children at the top; the root itself is not shown";
    QTreeWidgetItem* desk = view->ItemOf(m_Desk);
    ASSERT_NE(desk, nullptr);
    EXPECT_EQ(desk->text(0), "Desk");
    EXPECT_EQ(Texts(desk), (std::vector<std::string>{"dev1"}));

    // Reported twice: one item.
    m_Desk->UpdateAllViews(nullptr, CGadget::kViewHint, m_Device);
    m_Desk->UpdateAllViews(nullptr, CGadget::kViewHint, m_Device);
    EXPECT_EQ(desk->childCount(), 1);

    // New gadgets take their place in natural order; one that was renamed waits for the sort.
    CGadget* cam10 = m_Desk->FindOrCreateChild(2, "Cam 10");
    // Made after Cam 10 yet shown before it: natural order compares 9 and 10 as numbers, where
    // plain text order would put "Cam 10" first.
    CGadget* cam9 = m_Desk->FindOrCreateChild(3, "Cam 9");
    EXPECT_EQ(Texts(desk), (std::vector<std::string>{"Cam 9", "Cam 10", "dev1"}));
    // Runs the sort left pending by the two insertions, so that it cannot reorder the item renamed
    // next.
    view->OnSortTimer();
    cam9->SetDescription("Zulu");
    EXPECT_EQ(Texts(desk), (std::vector<std::string>{"Zulu", "Cam 10", "dev1"})) << "a renamed gadget is not sorted alone";
    // The insertion places Cam 5 ahead of Zulu without moving the older items, and restarts the
    // wait. Zulu goes to the end only when the timer's slot runs.
    m_Desk->FindOrCreateChild(4, "Cam 5");
    ASSERT_TRUE(view->SortTimer().isActive());
    EXPECT_EQ(view->SortTimer().interval(), 100);
    EXPECT_EQ(Texts(desk), (std::vector<std::string>{"Cam 5", "Zulu", "Cam 10", "dev1"}));
    view->OnSortTimer();
    EXPECT_EQ(Texts(desk), (std::vector<std::string>{"Cam 5", "Cam 10", "dev1", "Zulu"}));
    EXPECT_FALSE(view->SortTimer().isActive());

    // Children of another parent: the pending parent is sorted at once.
    cam10->SetDescription("Yankee");
    // Leaves Desk waiting for its sort. The child made under cam10 in the next step has another
    // parent, so Desk is sorted at that moment without OnSortTimer, and Yankee moves from before
    // dev1 to just before Zulu.
    m_Desk->FindOrCreateChild(5, "Cam 1");
    cam10->FindOrCreateChild(1, "input");
    EXPECT_EQ(Texts(desk), (std::vector<std::string>{"Cam 1", "Cam 5", "dev1", "Yankee", "Zulu"}));
    ASSERT_NE(view->ItemOf(cam10), nullptr);
    EXPECT_EQ(Texts(view->ItemOf(cam10)), (std::vector<std::string>{"input"}));
}

TEST_F(GadgetTreeViewTest, ExpandingRequestsTheDirectoryAndTheAnswerAppears)
{
    CView_GadgetTree* view = Open();
    ASSERT_NE(view, nullptr);
    // Discards what opening the view sent, so that the next Take shows the expansion alone.
    m_Connector.Take();
    QTreeWidgetItem* device = view->ItemOf(m_Device);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator) << "no directory yet: it may have children";
    device->setExpanded(true);
    EXPECT_EQ(m_Connector.Take(), (std::vector<std::string>{"Directory dev1"}));
    EXPECT_EQ(device->childCount(), 0);

    // The device answers: its gadgets arrive as view updates and show under the expanded item.
    CGadget* input = m_Device->FindOrCreateChild(1, "Input 2");
    m_Device->FindOrCreateChild(2, "Input 10");
    view->OnSortTimer();
    EXPECT_EQ(Texts(device), (std::vector<std::string>{"Input 2", "Input 10"}));
    EXPECT_TRUE(device->isExpanded());
    EXPECT_TRUE(m_Connector.Take().empty()) << "showing the answer asks nothing again";
    // The directory is marked as received while input has no children. The update that follows
    // makes the view read this again and drop the expand indicator.
    input->MarkDirectoryReceived();
    m_Device->UpdateAllViews(nullptr, CGadget::kViewHint, input);
    EXPECT_NE(view->ItemOf(input)->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator) << "an empty answer: a leaf";

    // The device is collapsed and its parent made current, so the command has to open both levels
    // starting from Desk.
    device->setExpanded(false);
    view->Tree()->setCurrentItem(view->ItemOf(m_Desk));
    ASSERT_TRUE(view->OnCommand(gadget_tree_command::kExpandUsed));
    EXPECT_TRUE(device->isExpanded());
    EXPECT_TRUE(view->ItemOf(m_Desk)->isExpanded());
}

TEST_F(GadgetTreeViewTest, ALabelEditSetsTheAliasAndTheDeviceNameClearsIt)
{
    CView_GadgetTree* view = Open();
    ASSERT_NE(view, nullptr);
    QTreeWidgetItem* device = view->ItemOf(m_Device);
    ASSERT_NE(device, nullptr);
    const QBrush plain = device->foreground(0);
    // Setting the item's text stands in for the user's label edit; the view reacts to the item's
    // change.
    device->setText(0, "Main desk");
    EXPECT_EQ(m_Device->GetAlias(), "Main desk");
    EXPECT_EQ(device->text(0), "Main desk");
    EXPECT_EQ(device->foreground(0).color(), QColor(0, 128, 255)) << "a label of its own is blue";
    EXPECT_TRUE(m_Document.IsModified());
    device->setText(0, "dev1");
    EXPECT_EQ(m_Device->GetAlias(), "") << "the device's name is no label";
    EXPECT_EQ(device->text(0), "dev1");
    EXPECT_EQ(device->foreground(0), plain);
    device->setText(0, "");
    EXPECT_EQ(device->text(0), "dev1") << "an empty edit changes nothing";
}

TEST_F(GadgetTreeViewTest, SelectionAndTheContextMenu)
{
    CView_GadgetTree* view = Open();
    ASSERT_NE(view, nullptr);
    SCommandState state;
    ASSERT_TRUE(view->OnUpdateCommand(gadget_tree_command::kPrune, state));
    EXPECT_FALSE(state.enabled);
    auto shown = [](QMenu* menu) {
        std::vector<std::string> texts;
        for (QAction* action : menu->actions())
            if (!action->isSeparator())
                texts.push_back(action->text().toStdString() + (action->isEnabled() ? "" : " (off)"));
        // The helper consumes the menu, so a title has to be checked before the menu is passed in.
        delete menu;
        return texts;
    };
    QMenu* none = view->BuildContextMenu(false);
    EXPECT_EQ(none->title(), "None Selected");
    EXPECT_EQ(shown(none),
              (std::vector<std::string>{"Expand all used folders", "Show Hidden (off)", "&New Meta Gadget (off)"}));

    view->Tree()->setCurrentItem(view->ItemOf(m_Device));
    EXPECT_EQ(view->GetSelectedGadget(), m_Device);
    QMenu* slot = view->BuildContextMenu(true);
    EXPECT_EQ(slot->title(), "Slot Selected");
    EXPECT_EQ(shown(slot), (std::vector<std::string>{"Rebind (off)", "Prune", "Export (off)", "Expand all used folders",
                                                     "Show Hidden (off)", "&New Meta Gadget (off)"}));
    ASSERT_TRUE(view->OnCommand(gadget_tree_command::kPrune));

    // Hint 30 rebuilds; the selection is gone with the old items.
    m_Desk->UpdateAllViews(nullptr, 30, nullptr);
    EXPECT_EQ(view->GetSelectedGadget(), nullptr);
    EXPECT_NE(view->ItemOf(m_Device), nullptr);
}

TEST_F(GadgetTreeViewTest, ClosingTheTreeUnsubscribesTheBranchesNothingUses)
{
    // dev1 has a parameter on screen somewhere; dev2 was only expanded.
    CGadget_Parameter* gain = m_Device->FindOrCreateParameter(1, "Gain");
    CGadget* unused = m_Desk->FindOrCreateChild(2, "dev2");
    CView_GadgetTree* view = Open();
    ASSERT_NE(view, nullptr);
    // Expanding asks for dev2's directory, which makes it a branch the closing tree has to
    // release. The subscriber added to Gain next marks dev1 as used.
    view->ItemOf(unused)->setExpanded(true);
    gain->AddSubscriber();
    m_Connector.Take();

    GetEditorDocument().DestroyAllFrames();
    editor_test::Drain();
    EXPECT_EQ(m_Connector.Take(), (std::vector<std::string>{"Unsubscribe dev2"}))
        << "the used branch keeps its subscription, the unused one is released";

    // Nothing in use below the root: nothing is sent.
    gain->RemoveSubscriber();
    // With Gain's subscriber removed, no gadget below the root is in use. This second round checks
    // that closing the tree then sends no unsubscribe request, unlike the mixed case above.
    ASSERT_NE(Open(), nullptr);
    m_Connector.Take();
    GetEditorDocument().DestroyAllFrames();
    editor_test::Drain();
    EXPECT_TRUE(m_Connector.Take().empty());
}

}  // namespace gadget_tree_view_test
