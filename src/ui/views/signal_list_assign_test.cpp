/*
 * Tests the assignment rules twice: directly on a bare matrix, and through the context menu of a
 * real signal list view. The direct tests turn menus into text lists, run commands by id and read
 * the result from the signals. The menu test triggers the actions themselves, so it also covers
 * the way from an entry to its command.
 */
#include "ui/views/signal_list_assign.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QTableView>

#include <memory>

#include <string>
#include <vector>

#include "app/example_studio.h"
#include "model/family.h"
#include "model/matrix.h"
#include "model/signal.h"
#include "model/signal_pool.h"
#include "modules/tag_modifier.h"
#include "ui/controls/snapshot_test_support.h"
#include "ui/panel_editor/properties/object_properties.h"
#include "ui/views/signal_list_view.h"
#include "ui/views/view_test_support.h"

namespace signal_list_assign_test {

using namespace signal_list_assign;

// Each test starts with two signals and no family, pool or tag modifier of its own making; the
// helpers add these in the order the test calls them.
class SignalListAssignTest : public ::testing::Test
{
protected:
    SignalListAssignTest()
    {
        m_Cam = example_studio::AddSignal(m_Root, "Cam");
        m_Vtr = example_studio::AddSignal(m_Root, "VTR");
    }
    CmSignal_Family* AddFamily(const std::string& name)
    {
        auto* family = new CmSignal_Family(&m_Root.GetCommissioner(), name);
        m_Root.GetFamilies().Add(family);
        return family;
    }
    CMatrix_SignalPool* AddPool(const std::string& name)
    {
        auto* pool = new CMatrix_SignalPool(&m_Root.GetCommissioner(), name);
        m_Root.GetSignalPools().AddTail(pool);
        return pool;
    }
    static std::vector<std::string> Texts(const std::vector<SMenuItem>& items)
    {
        std::vector<std::string> texts;
        // Separators become "-" and disabled entries get " (off)", so one comparison checks order,
        // text, separators and enabled state together.
        for (const SMenuItem& item : items)
            texts.push_back(item.id == 0 ? "-" : item.text + (item.enabled ? "" : " (off)"));
        return texts;
    }

    CMatrix m_Root;
    CmSignal* m_Cam = nullptr;
    CmSignal* m_Vtr = nullptr;
};

TEST_F(SignalListAssignTest, TheFamilyMenuIsInNameOrderAndItsIdsAssignThatOrder)
{
    // The placeholder is expected below only if a new matrix has no families, so that is checked
    // first.
    ASSERT_EQ(m_Root.GetFamilies().GetSize(), 0);
    EXPECT_EQ(Texts(FamilyMenu(m_Root)), std::vector<std::string>{"( Keine Familien ) (off)"});

    // Added out of order on purpose of the check: natural order puts "Alpha 2" before "Alpha 10",
    // while a plain character comparison would do the reverse.
    CmSignal_Family* zulu = AddFamily("Zulu 10");
    CmSignal_Family* alpha = AddFamily("Alpha 2");
    CmSignal_Family* alpha10 = AddFamily("Alpha 10");
    const std::vector<SMenuItem> menu = FamilyMenu(m_Root);
    EXPECT_EQ(Texts(menu), (std::vector<std::string>{"Alpha 2", "Alpha 10", "Zulu 10", "-", "Familie Entfernen"}));
    EXPECT_EQ(menu[0].id, kRemoveFamily + 1);
    // The removal entry stands at index 4, after three families and the separator at index 3, but
    // carries the lowest id of the range.
    EXPECT_EQ(menu[4].id, kRemoveFamily);

    // 33002 means position 1 of the sorted list. In the order of adding, position 1 would be
    // "Alpha 2", so this also proves that the command sorts.
    ASSERT_TRUE(ApplyFamily(m_Root, kRemoveFamily + 2, {m_Cam, m_Vtr}));  // "Alpha 10"
    EXPECT_EQ(m_Cam->GetFamily(), alpha10);
    EXPECT_EQ(m_Vtr->GetFamily(), alpha10);
    // 33009 means position 8 in a list of three: handled, yet without effect.
    ASSERT_TRUE(ApplyFamily(m_Root, kRemoveFamily + 9, {m_Cam}));  // no such family: nothing
    EXPECT_EQ(m_Cam->GetFamily(), alpha10);
    ASSERT_TRUE(ApplyFamily(m_Root, kRemoveFamily, {m_Cam}));
    EXPECT_EQ(m_Cam->GetFamily(), nullptr);
    EXPECT_EQ(m_Vtr->GetFamily(), alpha10);
    // 34000 is the first id past the family range, so the command must be refused and left to the
    // pool side.
    EXPECT_FALSE(ApplyFamily(m_Root, kRemovePool, {m_Cam}));
    (void)zulu;
    (void)alpha;
}

TEST_F(SignalListAssignTest, ThePoolMenuOffersRemovalOnlyForPooledSignals)
{
    EXPECT_EQ(Texts(PoolMenu(m_Root, {m_Cam})), std::vector<std::string>{"(No Signal Pools) (off)"});
    CMatrix_SignalPool* outputs = AddPool("Outputs");
    CMatrix_SignalPool* inputs = AddPool("Inputs");
    // "Outputs" was added first and stays first, which shows that pools, unlike families, are not
    // sorted by name.
    EXPECT_EQ(Texts(PoolMenu(m_Root, {m_Cam})), (std::vector<std::string>{"Outputs", "Inputs"}));  // list order

    // 34002 means position 1, "Inputs"; the member count checks that the pool's own list follows
    // as well.
    ASSERT_TRUE(ApplyPool(m_Root, kRemovePool + 2, {m_Cam, m_Vtr}));
    EXPECT_EQ(m_Cam->GetPool(), inputs);
    EXPECT_EQ(inputs->GetMembers().GetSize(), 2);
    EXPECT_EQ(Texts(PoolMenu(m_Root, {m_Cam})),
              (std::vector<std::string>{"Outputs", "Inputs", "-", "Remove from Signal Pool(s)"}));
    // No removal is needed before a move: the old pool's count drops from 2 to 1 by itself.
    ASSERT_TRUE(ApplyPool(m_Root, kRemovePool + 1, {m_Cam}));  // moves to the other pool
    EXPECT_EQ(m_Cam->GetPool(), outputs);
    EXPECT_EQ(inputs->GetMembers().GetSize(), 1);
    ASSERT_TRUE(ApplyPool(m_Root, kRemovePool + 7, {m_Vtr}));  // no such pool: nothing
    EXPECT_EQ(m_Vtr->GetPool(), inputs);
    ASSERT_TRUE(ApplyPool(m_Root, kRemovePool, {m_Cam, m_Vtr}));
    EXPECT_FALSE(m_Cam->IsPooled());
    EXPECT_FALSE(m_Vtr->IsPooled());
    EXPECT_EQ(inputs->GetMembers().GetSize(), 0);
}

TEST_F(SignalListAssignTest, TagModifiersAreMadeOncePerSignal)
{
    EXPECT_EQ(CreateTagModifiers(m_Root, {m_Cam}), 1);
    // Cam is covered by the module from the call before, and the second VTR by the one made within
    // this call, so one new module remains.
    EXPECT_EQ(CreateTagModifiers(m_Root, {m_Cam, m_Vtr, m_Vtr}), 1);  // Cam has one; VTR once
    std::vector<std::pair<std::string, CmSignal*>> made;
    for (CMatrix_Component* element : m_Root.GetModules())
        if (auto* modifier = dynamic_cast<CModule_TagModifier*>(element))
            made.emplace_back(modifier->GetShortName(), modifier->GetSignal());
    // The order of the result shows that new modules go to the end of the list.
    EXPECT_EQ(made, (std::vector<std::pair<std::string, CmSignal*>>{{"Tag: Cam", m_Cam}, {"Tag: VTR", m_Vtr}}));
}

/// The signal list on the example, opened by its window command with the real view.
class SignalListAssignMenuTest : public ::testing::Test
{
protected:
    SignalListAssignMenuTest() { RegisterSignalListView(); }
    // A destructor body runs before the members are destroyed, so the frames are gone before
    // m_Example is.
    ~SignalListAssignMenuTest() override { GetEditorDocument().DestroyAllFrames(); }
    // Looks at the direct entries of the menu and returns null if none with that title opens a
    // submenu.
    static QMenu* Submenu(QMenu& menu, const char* title)
    {
        for (QAction* action : menu.actions())
            if (action->menu() && action->text() == title)
                return action->menu();
        return nullptr;
    }

    view_test::CExampleDocument m_Example{3};
    // Refers into m_Example and must stay declared after it, since members are initialised in
    // order of declaration.
    CMatrix_Document& m_Document = m_Example.Document();
};

TEST_F(SignalListAssignMenuTest, TheContextMenuAssignsFamiliesAndMakesTagModifiers)
{
    CMatrix& root = m_Document.GetMatrix();
    auto* family = new CmSignal_Family(&root.GetCommissioner(), "Cameras");
    root.GetFamilies().Add(family);
    ASSERT_TRUE(GetEditorDocument().OnCommand(22771));
    auto* list = m_Example.NewestView<CView_SignalList>();
    ASSERT_NE(list, nullptr);
    ASSERT_GT(list->Rows().Rows().size(), 0u);
    // The menu commands act on the selected signals, so without this row they would change
    // nothing.
    list->Table()->selectRow(0);
    CmSignal* signal = list->Rows().Rows()[0].signal;
    ASSERT_NE(signal, nullptr);

    std::unique_ptr<QMenu> menu(list->BuildContextMenu(0));
    ASSERT_NE(menu, nullptr);
    QMenu* families = Submenu(*menu, "Signal Familie zuordnen");
    ASSERT_NE(families, nullptr);
    ASSERT_NE(Submenu(*menu, "Signal Pool zuweisen"), nullptr);
    QAction* cameras = nullptr;
    for (QAction* action : families->actions())
        if (action->text() == "Cameras")
            cameras = action;
    ASSERT_NE(cameras, nullptr);
    cameras->trigger();
    EXPECT_EQ(signal->GetFamily(), family);

    // Cleared so that the check below can be met only by making the tag modifier, not by the
    // family assignment before it.
    m_Document.SetModifiedFlag(false);
    QAction* modifiers = nullptr;
    for (QAction* action : menu->actions())
        if (action->text() == "TagModifier Module erstellen")
            modifiers = action;
    ASSERT_NE(modifiers, nullptr);
    modifiers->trigger();
    EXPECT_TRUE(m_Document.IsModified());

    // "Eigenschaften Anzeigen" hands the first selected signal to the object-properties box.
    QAction* properties = nullptr;
    for (QAction* action : menu->actions())
        if (action->text() == "Eigenschaften Anzeigen")
            properties = action;
    ASSERT_NE(properties, nullptr);
    properties->trigger();
    CDialog_ObjectProperties* box = CDialog_ObjectProperties::Get(false);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->GetObject(), signal);
    EXPECT_TRUE(box->isVisible()) << "the signal's one page opens the box";
    EXPECT_EQ(box->GetShownPageClasses(), std::vector<std::string>{"CDialog_ObjectProperty_SecondaryCommands"});
    EXPECT_EQ(box->GetTabTitles(), std::vector<std::string>{"Secondary"});
    snapshot_test::Save(*box, "CDialog_ObjectProperties-signal");
    // The box is reached through static functions rather than owned by the test, so it is taken
    // down here while the signal it shows still exists.
    CDialog_ObjectProperties::Destroy();
    bool made = false;
    // The whole list is searched because the example may hold other modules; `|=` keeps a match
    // once it is found.
    for (CMatrix_Component* element : root.GetModules())
        if (auto* modifier = dynamic_cast<CModule_TagModifier*>(element))
            made |= modifier->GetSignal() == signal;
    EXPECT_TRUE(made);
}

}  // namespace signal_list_assign_test
