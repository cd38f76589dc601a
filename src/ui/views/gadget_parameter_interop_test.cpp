// The gadgets window in the running program against an outside Ember+ provider (the npm package
// node-emberplus run by tests/interop/ember_provider.js): the example studio with a
// "Gadget-Connector" connection to the provider, the window opened by its command, a node of the
// provider expanded in the tree, its parameters listed, the rows on screen subscribed, and values
// set in place (as text and through the fader) reaching the provider; on a node of 40 parameters,
// the rows scrolled out of the list unsubscribed at the provider about 5 s later.
#include "ui/views/gadget_parameter_list_view.h"

#include <gtest/gtest.h>

#include <QSlider>
#include <QSplitter>
#include <QTableWidget>
#include <QTreeWidgetItem>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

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
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

/// The provider's reports of subscriptions ("subscribe PATH", "unsubscribe PATH"): when each
/// path's first report of either kind was read.
struct SSubscriptionReports
{
    std::map<std::string, Clock::time_point> subscribed;
    std::map<std::string, Clock::time_point> unsubscribed;
};

/// Reads the provider's lines into `reports` while the editor's events (its timers too) run,
/// until `done` or the limit; whether `done` came true.
bool ReadReportsUntil(test_support::ChildProcess& provider, SSubscriptionReports& reports,
                      const std::function<bool()>& done, std::chrono::seconds limit)
{
    const auto end = Clock::now() + limit;
    while (!done())
    {
        if (Clock::now() > end)
            return false;
        editor_test::Drain();
        const std::optional<std::string> line = provider.ReadLine(std::chrono::milliseconds(50));
        if (!line)
            continue;
        if (line->rfind("subscribe ", 0) == 0)
            reports.subscribed.emplace(line->substr(10), Clock::now());
        else if (line->rfind("unsubscribe ", 0) == 0)
            reports.unsubscribed.emplace(line->substr(12), Clock::now());
    }
    return true;
}

bool AllIn(const std::set<std::string>& paths, const std::map<std::string, Clock::time_point>& reported)
{
    return std::all_of(paths.begin(), paths.end(), [&](const std::string& path) { return reported.count(path) != 0; });
}

class GadgetParameterInteropTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        editor_test::StopProgram(m_Shell);
        m_Provider.WriteLine("stop");
    }
    CEditorShell& Editor() { return static_cast<CEditorShell&>(*m_Shell->Editor()); }
    CMatrix_Document& Document() { return *m_Shell->Document(); }
    /// The example studio with the provider's connection and the program on it; there, the
    /// gadgets window opened by its command at 1000 x 300, the provider's root expanded and
    /// its child node `identifier` selected in the tree, the list beside it showing that node's
    /// parameters (callers: ASSERT_NO_FATAL_FAILURE). The size is set first: the list's tick
    /// subscribes the rows on screen from the start.
    void StartAndShowNode(const std::string& identifier, CGadget*& node, CView_GadgetParameterList*& list)
    {
        ASSERT_TRUE(m_Provider.IsRunning());
        const std::string port = ember_provider_program::ProviderPort(m_Provider);
        ASSERT_FALSE(port.empty()) << "npm ci or node failed";
        ASSERT_NO_FATAL_FAILURE(
            ember_provider_program::StartOnTheExampleWithProvider(m_Home, m_Shell, kConnectionName, port));
        CGadget* provider = nullptr;
        ASSERT_TRUE(editor_test::PumpUntil([&] {
            provider = GetRootGadget(Document().GetMatrix())->FindChildByIdentifier(kConnectionName);
            return provider && provider->FindChildByIdentifier(identifier);
        })) << "the provider's tree did not arrive";
        ASSERT_TRUE(Editor().MainFrame()->OnCmdMsg(kGadgetsWindow));
        editor_test::Drain();
        auto* tree = editor_test::NewestView<CView_GadgetTree>(&Document());
        list = editor_test::NewestView<CView_GadgetParameterList>(&Document());
        ASSERT_NE(tree, nullptr);
        ASSERT_NE(list, nullptr) << "the gadgets window has its parameter list";
        list->GetParentFrame()->resize(1000, 300);
        if (auto* splitter = list->GetParentFrame()->findChild<QSplitter*>())
            splitter->setSizes({360, 640});
        editor_test::Drain();
        QTreeWidgetItem* top = tree->ItemOf(provider);
        ASSERT_NE(top, nullptr);
        top->setExpanded(true);
        node = provider->FindChildByIdentifier(identifier);
        ASSERT_TRUE(editor_test::PumpUntil([&] { return tree->ItemOf(node) != nullptr; }));
        tree->Tree()->setCurrentItem(tree->ItemOf(node));
        EXPECT_EQ(list->GetGadget(), node);
    }

    test_support::ChildProcess m_Provider = ember_provider_program::StartProvider();
    editor_test::ScopedProgramHome m_Home;
    std::unique_ptr<CApplicationShell> m_Shell;
};

TEST_F(GadgetParameterInteropTest, TheGadgetsWindowListsAProvidersParametersAndSetsThemInPlace)
{
    // The connector's walk makes the provider's root node; the window shows it.
    CGadget* studio = nullptr;
    CView_GadgetParameterList* list = nullptr;
    ASSERT_NO_FATAL_FAILURE(StartAndShowNode("Studio", studio, list));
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

TEST_F(GadgetParameterInteropTest, RowsScrolledOutOfTheListAreUnsubscribedAtTheProvider5sLater)
{
    CGadget* channels = nullptr;
    CView_GadgetParameterList* list = nullptr;
    ASSERT_NO_FATAL_FAILURE(StartAndShowNode("Channels", channels, list));
    ASSERT_TRUE(editor_test::PumpUntil([&] { return list->Table()->rowCount() == 40; }))
        << "the node's 40 parameters are listed, not " << list->Table()->rowCount();

    // The provider's paths of the rows on screen now (a row partly shown counts).
    QTableWidget* table = list->Table();
    const std::string node = std::to_string(channels->GetNumber()) + ".";
    auto pathOf = [&](int row) {
        return node + std::to_string(list->Rows().Rows().at(static_cast<size_t>(row)).parameter->GetNumber());
    };
    auto shownPaths = [&] {
        std::set<std::string> paths;
        for (int row = 0; row < table->rowCount(); ++row)
            if (table->visualRect(table->model()->index(row, 0)).intersects(table->viewport()->rect()))
                paths.insert(pathOf(row));
        return paths;
    };
    const std::set<std::string> top = shownPaths();
    ASSERT_GT(top.size(), 3u);
    ASSERT_LT(top.size(), 40u) << "only a part of the list is on screen";
    const std::string lastPath = pathOf(39);

    // The rows on screen are subscribed at the provider by the list's own tick; the last is not.
    SSubscriptionReports reports;
    EXPECT_TRUE(ReadReportsUntil(m_Provider, reports, [&] { return AllIn(top, reports.subscribed); }, 20s))
        << reports.subscribed.size() << " subscriptions reported";
    EXPECT_EQ(reports.subscribed.count(lastPath), 0u) << "the 40th row is not on screen";
    EXPECT_TRUE(reports.unsubscribed.empty());

    // Scrolled to the end. The rows seen last now (the tick's own step, so that the time is
    // known) stay subscribed for 5 s after it, then the provider is told they are no longer wanted.
    const Clock::time_point lastSeen = Clock::now();
    list->OnSubscriptionTimer();
    table->scrollToBottom();
    editor_test::Drain();
    const std::set<std::string> bottom = shownPaths();
    ASSERT_EQ(bottom.count(lastPath), 1u);
    for (const std::string& path : top)
        ASSERT_EQ(bottom.count(path), 0u) << path << " is still on screen";
    EXPECT_TRUE(ReadReportsUntil(m_Provider, reports, [&] {
        return AllIn(bottom, reports.subscribed) && AllIn(top, reports.unsubscribed);
    }, 20s)) << reports.unsubscribed.size() << " of " << top.size() << " rows unsubscribed";
    const auto fresh = std::chrono::milliseconds(CParameterSubscription::kFreshMs);
    for (const auto& [path, at] : reports.unsubscribed)
    {
        EXPECT_EQ(top.count(path), 1u) << path << " unsubscribed, but it was not scrolled out";
        // 100 ms for the steady clock against the precise clock of the records.
        EXPECT_GE(at - lastSeen, fresh - 100ms) << path << " unsubscribed early";
    }
    for (const CGadget_Parameter* parameter : channels->GetParameters())
        if (top.count(node + std::to_string(parameter->GetNumber())))
            EXPECT_FALSE(parameter->IsSubscriptionWanted());

    editor_test::Drain();
    snapshot_test::Save(*list->GetParentFrame(), "gadget_parameter_list_scrolled");
}

}  // namespace gadget_parameter_interop_test
