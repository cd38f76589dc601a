// The gadgets window in the running program against an outside Ember+ provider (the npm package
// node-emberplus run by tests/interop/ember_provider.js): the example studio with a
// "Gadget-Connector" connection to the provider, the window opened by its command, a node of the
// provider expanded in the tree, its parameters listed, the rows on screen subscribed, and values
// set in place (as text and through the fader) reaching the provider.
#include "ui/views/gadget_parameter_list_view.h"

#include <gtest/gtest.h>

#include <QSlider>
#include <QSplitter>
#include <QTableWidget>
#include <QTreeWidgetItem>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "app/application.h"
#include "app/editor/editor_program_test_support.h"
#include "app/editor/editor_shell.h"
#include "app/editor/editor_test_support.h"
#include "app/editor/floating_wnd.h"
#include "app/editor/main_frame.h"
#include "core/test_support.h"
#include "document/matrix_document.h"
#include "gadgets/gadget.h"
#include "gadgets/gadget_parameter.h"
#include "model/matrix.h"
#include "ui/controls/auto_hide_edit.h"
#include "ui/controls/fader.h"
#include "ui/controls/snapshot_test_support.h"
#include "ui/views/ember_provider_program_test_support.h"
#include "ui/views/gadget_tree_view.h"

namespace gadget_parameter_interop_test {

constexpr uint32_t kGadgetsWindow = 23683;
constexpr char kConnectionName[] = "Provider";

using ember_provider_program::WaitForLine;

class GadgetParameterInteropTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        editor_test::StopProgram(m_Shell);
        m_Provider.WriteLine("stop");
    }
    /// The example studio with the provider's connection, and the program on it.
    void Start(const std::string& port)
    {
        ember_provider_program::StartOnTheExampleWithProvider(m_Home, m_Shell, kConnectionName, port);
    }
    CEditorShell& Editor() { return static_cast<CEditorShell&>(*m_Shell->Editor()); }
    CMatrix_Document& Document() { return *m_Shell->Document(); }

    test_support::ChildProcess m_Provider = ember_provider_program::StartProvider();
    editor_test::ScopedProgramHome m_Home;
    std::unique_ptr<CApplicationShell> m_Shell;
};

TEST_F(GadgetParameterInteropTest, TheGadgetsWindowListsAProvidersParametersAndSetsThemInPlace)
{
    ASSERT_TRUE(m_Provider.IsRunning());
    const std::string port = ember_provider_program::ProviderPort(m_Provider);
    ASSERT_FALSE(port.empty()) << "npm ci or node failed";
    ASSERT_NO_FATAL_FAILURE(Start(port));

    // The connector's walk makes the provider's root node; the window shows it.
    CGadget* provider = nullptr;
    ASSERT_TRUE(editor_test::PumpUntil([&] {
        provider = GetRootGadget(Document().GetMatrix())->FindChildByIdentifier(kConnectionName);
        return provider && provider->FindChildByIdentifier("Studio");
    })) << "the provider's tree did not arrive";
    ASSERT_TRUE(Editor().MainFrame()->OnCmdMsg(kGadgetsWindow));
    editor_test::Drain();
    auto* tree = editor_test::NewestView<CView_GadgetTree>(&Document());
    auto* list = editor_test::NewestView<CView_GadgetParameterList>(&Document());
    ASSERT_NE(tree, nullptr);
    ASSERT_NE(list, nullptr) << "the gadgets window has its parameter list";
    QTreeWidgetItem* top = tree->ItemOf(provider);
    ASSERT_NE(top, nullptr);
    top->setExpanded(true);
    CGadget* studio = provider->FindChildByIdentifier("Studio");
    ASSERT_TRUE(editor_test::PumpUntil([&] { return tree->ItemOf(studio) != nullptr; }));
    tree->Tree()->setCurrentItem(tree->ItemOf(studio));
    EXPECT_EQ(list->GetGadget(), studio);
    ASSERT_TRUE(editor_test::PumpUntil([&] {
        list->OnRebuildTimer();
        return list->Rows().Find(studio->FindParameterByName("Label")) >= 0 &&
               list->Rows().Find(studio->FindParameterByName("Gain")) >= 0;
    })) << "the node's parameters are listed";
    CGadget_Parameter* gain = studio->FindParameterByName("Gain");
    CGadget_Parameter* label = studio->FindParameterByName("Label");

    // The rows on screen are subscribed at the provider.
    list->OnSubscriptionTimer();
    EXPECT_TRUE(gain->IsSubscriptionWanted());
    EXPECT_TRUE(editor_test::PumpUntil([&] { return gain->IsSubscribed(); })) << "the subscription reached the device";

    // The label set as text in place.
    const int labelRow = list->Rows().Find(label);
    list->Table()->selectRow(labelRow);
    list->BeginEdit(labelRow, gadget_parameter_command::kEditValue);
    ASSERT_TRUE(list->Editor()->isVisible());
    EXPECT_EQ(list->Editor()->text(), "Cam 1");
    SEditRecord record = list->Editor()->GetRecord();
    record.pszText = "Cam 2";
    list->Editor()->hide();
    list->EndEdit(record);
    EXPECT_EQ(WaitForLine(m_Provider, "value 0.3"), "value 0.3 Cam 2");

    // The gain through the fader of its value button.
    const int gainRow = list->Rows().Find(gain);
    list->Table()->selectRow(gainRow);
    list->BeginEdit(gainRow, gadget_parameter_command::kEditValueButton);
    ASSERT_TRUE(list->Slider()->isVisible());
    list->Slider()->GetSlider()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    list->Slider()->OnTimer();
    const std::string line = WaitForLine(m_Provider, "value 0.0");
    EXPECT_EQ(line.rfind("value 0.0 ", 0), 0u) << line;
    EXPECT_NE(line, "value 0.0 -12") << "the fader moved the gain";
    list->Slider()->hide();

    ASSERT_TRUE(editor_test::PumpUntil([&] {
        list->OnRefreshTimer();
        return list->Table()->item(labelRow, 3)->text() == "Cam 2";
    })) << "the provider's answer is shown";
    list->GetParentFrame()->resize(1000, 360);
    if (auto* splitter = list->GetParentFrame()->findChild<QSplitter*>())
        splitter->setSizes({360, 640});  // the whole list in the picture
    editor_test::Drain();
    snapshot_test::Save(*list->GetParentFrame(), "gadget_parameter_list");
}

}  // namespace gadget_parameter_interop_test
