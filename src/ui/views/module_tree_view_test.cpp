/*
 * Runs the modules window inside a real editor frame over an example document. The fixture
 * registers the views and adds three modules, and each test opens the window by command and then
 * looks at both the tree and the description. Hints and selection signals take effect within the
 * call that causes them, so results are checked at once without running an event loop.
 */
#include "ui/views/module_tree_view.h"

#include <gtest/gtest.h>

#include <QSplitter>

#include <string>

#include "app/editor/editor_document.h"
#include "app/editor/editor_test_support.h"
#include "app/editor/floating_wnd.h"
#include "app/editor/frame_family.h"
#include "app/example_studio.h"
#include "document/document_test_support.h"
#include "model/matrix.h"
#include "model/model_services.h"
#include "modules/alarm.h"
#include "modules/tag_modifier.h"
#include "ui/controls/snapshot_test_support.h"
#include "ui/views/view_test_support.h"

namespace module_tree_view_test {

constexpr uint32_t kModulesWindow = 23851;

/// The example studio with two tag modifiers and an alarm module.
class ModuleTreeViewTest : public ::testing::Test
{
protected:
    ModuleTreeViewTest()
    {
        // The views have to be registered before Open, which expects the frame to create them.
        RegisterModuleViews();
        CMatrix& root = m_Document.GetMatrix();
        // Zulu is added before Alpha on purpose: it makes TagModifier the first kind, while
        // sorting by name must still put Alpha on top within it.
        m_Second = Add<CModule_TagModifier>(root, "Tag: Zulu");
        Add<CModule_Alarm>(root, "Studio Alarm");
        m_First = Add<CModule_TagModifier>(root, "Tag: Alpha");
    }
    ~ModuleTreeViewTest() override
    {
        // This body runs before the members are destroyed, so the frames and their views are gone
        // while the document they refer to still exists.
        GetEditorDocument().DestroyAllFrames();
    }
    template <class T>
    static CModule* Add(CMatrix& root, const std::string& name)
    {
        auto* module = new T(&root.GetCommissioner());
        module->SetName(name);
        root.GetModules().AddTail(module);
        return module;
    }
    /// The modules window opened by its command: its tree and description.
    std::pair<CView_ModuleTree*, CView_ModuleDescription*> Open()
    {
        EXPECT_TRUE(GetEditorDocument().OnCommand(kModulesWindow));
        CView_ModuleTree* tree = nullptr;
        CView_ModuleDescription* description = nullptr;
        for (CView* view : GetDocumentViews(&m_Document))
        {
            // Keeps the first view of each type; a type that is not found stays null, which the
            // tests check before using it.
            tree = tree ? tree : dynamic_cast<CView_ModuleTree*>(view);
            description = description ? description : dynamic_cast<CView_ModuleDescription*>(view);
        }
        return {tree, description};
    }

    // Must stay declared before m_Document, which is a reference bound to this object's document
    // during construction.
    view_test::CExampleDocument m_Example{2};
    CMatrix_Document& m_Document = m_Example.Document();
    CModule* m_First = nullptr;
    CModule* m_Second = nullptr;
};

TEST_F(ModuleTreeViewTest, KindsInOrderOfTheirFirstModuleAndModulesByName)
{
    auto [tree, description] = Open();
    ASSERT_NE(tree, nullptr);
    ASSERT_NE(description, nullptr);
    EXPECT_EQ(tree->GetParentFrame()->windowTitle(), "Module");
    ASSERT_EQ(tree->Tree()->topLevelItemCount(), 2);
    EXPECT_EQ(tree->Tree()->topLevelItem(0)->text(0), "TagModifier");
    EXPECT_FALSE(tree->Tree()->topLevelItem(0)->icon(0).isNull());  // the module picture
    EXPECT_FALSE(tree->Tree()->topLevelItem(0)->child(0)->icon(0).isNull());
    EXPECT_EQ(tree->Tree()->topLevelItem(1)->text(0), "Alarm");
    ASSERT_EQ(tree->Tree()->topLevelItem(0)->childCount(), 2);
    EXPECT_EQ(tree->Tree()->topLevelItem(0)->child(0)->text(0), QString::fromStdString(m_First->GetShortName()));

    // A kind item selects nothing; a module item is shown beside the tree of its own window.
    SCommandState state;
    tree->Tree()->setCurrentItem(tree->Tree()->topLevelItem(1));
    // The return value says only that the command is known; whether it may run is in
    // state.enabled.
    EXPECT_TRUE(tree->OnUpdateCommand(module_tree_command::kDelete, state));
    EXPECT_FALSE(state.enabled);
    EXPECT_EQ(description->GetShownModule(), nullptr);
    ASSERT_TRUE(tree->SelectModule(m_Second));
    EXPECT_EQ(description->GetShownModule(), m_Second);
    tree->GetParentFrame()->resize(700, 300);
    snapshot_test::Save(*tree->GetParentFrame(), "module_tree_example");
}

TEST_F(ModuleTreeViewTest, DeleteRemovesTheModuleUnderTheLockAndParksIt)
{
    auto [tree, description] = Open();
    ASSERT_NE(tree, nullptr);
    ASSERT_TRUE(tree->SelectModule(m_Second));
    // Sent to the frame instead of the tree, so the routing of the command to the view is covered
    // as well.
    ASSERT_TRUE(tree->GetParentFrame()->OnCommand(module_tree_command::kDelete));
    EXPECT_EQ(m_Document.GetMatrix().GetModules().Find(m_Second), m_Document.GetMatrix().GetModules().end());
    // The module can still be read after its removal, because deletion is only pending at this
    // point.
    EXPECT_TRUE(m_Second->IsDeletePending());
    EXPECT_TRUE(m_Document.IsModified());
    // TagModifier keeps its group, since Alpha is still in it.
    ASSERT_EQ(tree->Tree()->topLevelItem(0)->childCount(), 1);
    EXPECT_EQ(tree->GetSelectedModule(), nullptr);
    EXPECT_EQ(description->GetShownModule(), nullptr);

    // Hint 57 with a module of a new kind adds the kind and selects the module.
    CModule* added = Add<CModule_Alarm>(m_Document.GetMatrix(), "Second Alarm");
    // With no sender the hint comes from outside the window. The tree has to list the matrix again
    // before it can select the added module.
    UpdateDocumentViewsNow(&m_Document, nullptr, 57, added);
    EXPECT_EQ(tree->GetSelectedModule(), added);
}

}  // namespace module_tree_view_test
