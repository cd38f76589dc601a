// The gadgets window in the running program: the start-up with the Qt editor on the example
// studio, command 23683 opens CFrame_Gadgets with CView_GadgetTree on its left, which shows the
// configuration's gadgets and asks a device for a node's directory when it is expanded.
#include "ui/views/gadget_tree_view.h"

#include <gtest/gtest.h>

#include <QTreeWidgetItem>

#include <memory>

#include "app/editor/editor_document.h"
#include "app/editor/editor_program_test_support.h"
#include "app/editor/editor_shell.h"
#include "app/editor/editor_test_support.h"
#include "app/editor/floating_wnd.h"
#include "app/editor/main_frame.h"
#include "document/matrix_document.h"
#include "gadgets/gadget.h"
#include "gadgets/gadget_test_support.h"
#include "model/matrix.h"
#include "ui/controls/snapshot_test_support.h"

namespace gadget_tree_program_test {

constexpr uint32_t kGadgetsWindow = 23683;

class GadgetTreeProgramTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(editor_test::StartOnTheExample(m_Home, m_Shell)); }
    // The program's shut-down deletes the gadgets (the connector below outlives it).
    void TearDown() override { editor_test::StopProgram(m_Shell); }
    CEditorShell& Editor() { return static_cast<CEditorShell&>(*m_Shell->Editor()); }
    CMatrix_Document& Document() { return *m_Shell->Document(); }

    editor_test::ScopedProgramHome m_Home;
    std::unique_ptr<CApplicationShell> m_Shell;
    gadget_test::CRecordingConnector m_Connector;
};

TEST_F(GadgetTreeProgramTest, TheGadgetsCommandOpensTheTreeOnTheConfigurationsGadgets)
{
    CGadget* desk = FindOrCreateGadget(Document().GetMatrix(), nullptr, "Audio Desk");
    desk->AddConnector(&m_Connector);
    desk->SetConnectorOnline(&m_Connector, true);
    CGadget* device = desk->FindOrCreateChild(1, "Mixer <A&B>");
    ASSERT_TRUE(Editor().MainFrame()->OnCmdMsg(kGadgetsWindow));
    editor_test::Drain();
    auto* tree = editor_test::NewestView<CView_GadgetTree>(&Document());
    ASSERT_NE(tree, nullptr) << "the command opens the gadgets window with its tree";
    EXPECT_EQ(tree->GetParentFrame()->GetFrameClass(), "CFrame_Gadgets");
    QTreeWidgetItem* item = tree->ItemOf(device);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->text(0), "Mixer <A&B>");
    m_Connector.Take();
    item->setExpanded(true);
    EXPECT_EQ(m_Connector.Take(), (std::vector<std::string>{"Directory Mixer <A&B>"}));
    device->FindOrCreateChild(1, "Channel 1");
    device->FindOrCreateChild(2, "Channel 2");
    editor_test::Drain();
    tree->Tree()->setCurrentItem(item);
    tree->GetParentFrame()->resize(640, 320);
    editor_test::Drain();
    snapshot_test::Save(*tree->GetParentFrame(), "gadget_tree");
}

}  // namespace gadget_tree_program_test
