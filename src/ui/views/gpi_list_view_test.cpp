/*
 * Checks the GPI list on two levels against one example document. Some tests drive a CGpiListRows
 * directly on the matrix for tabs, sorting, searching, creating, copying and polling. The others
 * open the view by its command and work it through command ids, the table selection and the
 * frame's tabs and find dialog. The fixture puts the same six GPIs into a new document for each
 * test, and the expected names and numbers follow from them. Opening the view adds an input with
 * number 0, so the view tests count one input more than the row tests.
 */
#include "ui/views/gpi_list_view.h"

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QTabBar>

#include <algorithm>
#include <memory>
#include <string>

#include "app/editor/editor_document.h"
#include "app/editor/editor_test_support.h"
#include "app/editor/floating_wnd.h"
#include "app/editor/frame_family.h"
#include "app/example_studio.h"
#include "document/document_test_support.h"
#include "document/gpio_state.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/model_services.h"
#include "model/node.h"
#include "modules/alarm.h"
#include "timing/gpi.h"
#include "timing/gpi_group.h"
#include "timing/gpi_item.h"
#include "ui/controls/find_dialog.h"
#include "ui/controls/snapshot_test_support.h"
#include "ui/views/gpi_list_rows.h"
#include "ui/views/signal_list_view.h"
#include "ui/views/gpi_view_test_support.h"
#include "ui/views/view_test_support.h"

namespace gpi_list_view_test {

constexpr uint32_t kGpiListWindow = 22954;
constexpr uint32_t kFindNext = 57640;

/// The example studio with three inputs, two outputs and a group "Tally" (hidden from the
/// direction tabs) holding one more output.
class GpiListTest : public ::testing::Test
{
protected:
    // The view class is registered here because the tests that open the list need it known to the
    // editor first. Numbers are added out of order (12, 3, 7 and 5, 2), so a list that merely kept
    // insertion order would fail the order checks. The lower-case "cam 10" serves the tests of
    // case handling and natural sorting.
    GpiListTest()
    {
        RegisterGpiListView();
        m_Group = new CGpi_Group(&Root().GetCommissioner());
        m_Group->SetName("Tally lights of studio A");
        m_Group->SetShownInGpiGroups(false);
        Root().GetGpiGroups().Add(m_Group);
        m_Cam2 = Add(CGpi::kInput, 12, "Cam 2");
        m_Cam1 = Add(CGpi::kInput, 3, "Cam 1");
        m_Cam10 = Add(CGpi::kInput, 7, "cam 10");
        m_Red = Add(CGpi::kOutput, 5, "Red light");
        m_Green = Add(CGpi::kOutput, 2, "Green light");
        m_Tally = Add(CGpi::kOutput, 9, "Tally 9");
        m_Tally->SetGroup(m_Group);
    }
    CMatrix& Root() { return m_Document.GetMatrix(); }
    CGpi* Add(int32_t direction, int32_t number, const std::string& name)
    {
        return gpi_view_test::AddGpi(m_Document.GetMatrix(), direction, number, name);
    }
    // Names come back in row order, so one comparison checks both which GPIs are listed and how
    // they are sorted.
    static std::vector<std::string> Names(const CGpiListRows& rows)
    {
        std::vector<std::string> names;
        for (const CGpiListRows::SRow& row : rows.Rows())
            names.push_back(row.gpi->GetName());
        return names;
    }
    // Sends the open command, then searches the document's views for the first GPI list.
    // ADD_FAILURE does not end the test, so the null result has to be checked by the caller before
    // use.
    CView_GpiList* OpenList()
    {
        EXPECT_TRUE(GetEditorDocument().OnCommand(kGpiListWindow));
        for (CView* view : GetDocumentViews(&m_Document))
            if (auto* list = dynamic_cast<CView_GpiList*>(view))
                return list;
        ADD_FAILURE() << "no GPI list";
        return nullptr;
    }

    view_test::CExampleDocument m_Example{6};
    // Bound to the document inside m_Example, so m_Example has to stay declared before it.
    CMatrix_Document& m_Document = m_Example.Document();
    CGpi_Group* m_Group = nullptr;
    CGpi* m_Cam1 = nullptr;
    CGpi* m_Cam2 = nullptr;
    CGpi* m_Cam10 = nullptr;
    CGpi* m_Red = nullptr;
    CGpi* m_Green = nullptr;
    CGpi* m_Tally = nullptr;
};

TEST_F(GpiListTest, TabsFilterByDirectionAndGroup)
{
    // The group's tab carries only the beginning of its long name. Group tabs follow the two
    // direction tabs, so this group is tab 2.
    EXPECT_EQ(CGpiListRows::TabTexts(Root()), (std::vector<std::string>{"GPIs", "GPOs", "Tally lights"}));
    struct SCase
    {
        int tab;
        bool showGroupAlso;
        std::vector<std::string> names;
    };
    const SCase cases[] = {
        {0, false, {"Cam 1", "cam 10", "Cam 2"}},
        {1, false, {"Green light", "Red light"}},
        {1, true, {"Green light", "Red light", "Tally 9"}},
        {2, false, {"Tally 9"}},
        {5, false, {}},  // a tab beyond the groups lists nothing
    };
    for (const SCase& c : cases)
    {
        // All cases share the one group, so each sets the flag itself. The flag affects only the
        // direction tabs: "Tally 9" joins tab 1 when it is set, while tab 2 lists it even when it
        // is not. Fresh rows keep the tab of one case out of the next.
        m_Group->SetShownInGpiGroups(c.showGroupAlso);
        CGpiListRows rows;
        rows.SelectTab(Root(), c.tab);
        rows.Fill(Root());
        EXPECT_EQ(Names(rows), c.names) << "tab " << c.tab;
    }
}

TEST_F(GpiListTest, SortsByNumberFirstAndByHeadingClicks)
{
    CGpiListRows rows;
    rows.Fill(Root());
    EXPECT_EQ(Names(rows), (std::vector<std::string>{"Cam 1", "cam 10", "Cam 2"})) << "by number after a refill";
    struct SClick
    {
        int column;
        std::vector<std::string> names;
    };
    // The clicks build on each other, as one rows object takes them all. The fill has already
    // sorted by number, so the first click on that column reverses 3, 7, 12 to 12, 7, 3. By name
    // "cam 10" comes after "Cam 2" because 10 is compared as a number. The state click finds only
    // equal rows and must leave the order of the click before it, which needs a stable sort.
    const SClick clicks[] = {
        {CGpiListRows::kNumberColumn, {"Cam 2", "cam 10", "Cam 1"}},   // the same column again: descending
        {CGpiListRows::kNameColumn, {"Cam 1", "Cam 2", "cam 10"}},     // natural, without case
        {CGpiListRows::kNameColumn, {"cam 10", "Cam 2", "Cam 1"}},
        {CGpiListRows::kStateColumn, {"cam 10", "Cam 2", "Cam 1"}},    // all equal: order kept
    };
    for (const SClick& click : clicks)
    {
        rows.ClickColumn(click.column);
        EXPECT_EQ(Names(rows), click.names) << "column " << click.column;
    }
}

TEST_F(GpiListTest, FindsNamesWithoutWrapAround)
{
    CGpiListRows rows;
    rows.Fill(Root());  // Cam 1 (row 0), cam 10 (row 1), Cam 2 (row 2)
    struct SCase
    {
        std::string text;
        int start;
        bool down, matchCase, wholeWord;
        std::optional<int> row;
    };
    // The start row itself is not searched: -1 begins at row 0 going down, and 3, one past the
    // last row, begins at row 2 going up. A whole-word search compares the entire name, so "CAM 2"
    // hits row 2 but "Cam" hits nothing. Without it a part is enough: "cam 1" going up passes "Cam
    // 2" and stops at "cam 10".
    const SCase cases[] = {
        {"cam", -1, true, false, false, 0},
        {"cam", 0, true, false, false, 1},
        {"cam", 2, true, false, false, std::nullopt},  // from the last row down: nothing
        {"Cam", 0, true, true, false, 2},
        {"CAM 2", -1, true, false, true, 2},
        {"Cam", 3, false, false, true, std::nullopt},
        {"cam 1", 3, false, false, false, 1},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(rows.FindNext(c.text, c.start, c.down, c.matchCase, c.wholeWord), c.row)
            << c.text << " from " << c.start;
}

TEST_F(GpiListTest, NewExpandsAPatternIntoUniqueNumbers)
{
    CGpiListRows rows;
    rows.Fill(Root());
    // The first proposal is 1 although inputs 3, 7 and 12 exist, so it does not follow the highest
    // number in use.
    EXPECT_EQ(rows.ProposeNumber(Root()), 1);
    std::string error;
    // Input 3 exists already: the second name skips it.
    const std::vector<CGpi*> made = rows.CreateGpis(Root(), 2, "Mic  {1-3}", error);
    EXPECT_TRUE(error.empty()) << error;
    ASSERT_EQ(made.size(), 3u);
    const int32_t numbers[] = {2, 4, 5};
    for (size_t k = 0; k < made.size(); ++k)
    {
        EXPECT_EQ(made[k]->GetName(), "Mic " + std::to_string(k + 1)) << "blanks collapsed";
        EXPECT_EQ(made[k]->GetNumber(), numbers[k]);
        EXPECT_EQ(made[k]->GetDirection(), CGpi::kInput);
        EXPECT_GE(rows.FindRow(made[k]), 0);
    }
    // The last GPI made got number 5, so 6 is proposed.
    EXPECT_EQ(rows.ProposeNumber(Root()), 6) << "the next proposal follows the last new one";
    EXPECT_EQ(Names(rows).front(), "Mic 1") << "re-sorted by number";

    CGpiListRows outputs;
    outputs.SelectTab(Root(), CGpiListRows::kOutputsTab);
    // The brace is never closed, so the text is not expanded and exactly one GPI results.
    const std::vector<CGpi*> out = outputs.CreateGpis(Root(), 1, "Not {a pattern", error);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]->GetName(), "Not {a pattern") << "no valid pattern: the text is the name";
    EXPECT_EQ(out[0]->GetRowCount(), 8) << "outputs get 8 terms";

    CGpiListRows group;
    group.SelectTab(Root(), 2);
    EXPECT_TRUE(group.CreateGpis(Root(), 1, "X", error).empty()) << "no New on a group tab";
}

TEST_F(GpiListTest, NewAndCopyRefuseNumbersOver65535)
{
    Add(CGpi::kInput, CGpi::kMaxNumber, "Last");
    CGpiListRows rows;
    rows.Fill(Root());
    std::string error;
    // Four names are asked for from 65533 up. The first two get 65533 and 65534, 65535 is taken by
    // "Last", and the next number would exceed the limit. The GPIs made so far are returned
    // together with an error text, so a caller has to look at both.
    const std::vector<CGpi*> made = rows.CreateGpis(Root(), CGpi::kMaxNumber - 2, "In {1-4}", error);
    ASSERT_EQ(made.size(), 2u) << "65533 and 65534 only";
    EXPECT_EQ(made.back()->GetNumber(), CGpi::kMaxNumber - 1);
    EXPECT_FALSE(error.empty());

    // The call above left its text here; without clearing it the check after the copy would pass
    // whatever CopyGpis did.
    error.clear();
    // The source has number 65533, and both numbers above it are in use by now.
    EXPECT_TRUE(CGpiListRows::CopyGpis(*made.front(), 1, 0, error).empty()) << "no number left above it";
    EXPECT_FALSE(error.empty());
    size_t last = 0;
    for (CMatrix_Component* element : Root().GetGpis())
        if (CGpi* gpi = AsGpiComponent(element); gpi && gpi->GetNumber() == CGpi::kMaxNumber)
            ++last;
    EXPECT_EQ(last, 1u) << "nothing doubled the highest number";
}

TEST_F(GpiListTest, CopyWithIncrementSourceMovesTheCrosspointInputs)
{
    auto* layer = dynamic_cast<CmLayer*>(Root().GetLayers().GetAt(0));
    ASSERT_NE(layer, nullptr);
    // Source 0 goes to the original and sources 1 to 3 to the three copies, so four are needed.
    ASSERT_GE(layer->GetSourceCount(), 4);
    m_Red->SetRowCount(1);
    m_Red->AddInputItem(Root().FindOrCreateNode(layer->GetTarget(0), layer->GetSource(0)), 0);
    m_Red->SetCell(0, 0, 1);
    std::string error;
    // With a step of 1 each copy's crosspoint moves one source further than the previous one, on
    // the same target: copy 1 watches source 1, copy 3 watches source 3.
    const std::vector<CGpi*> copies = CGpiListRows::CopyGpis(*m_Red, 3, 1, error);
    ASSERT_EQ(copies.size(), 3u) << error;
    for (size_t k = 0; k < copies.size(); ++k)
    {
        ASSERT_EQ(copies[k]->GetInputItems().size(), 1u);
        CmNode* node = copies[k]->GetInputItems()[0]->GetTargetNode();
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->GetSource(), layer->GetSource(static_cast<int>(k) + 1)) << "copy " << k + 1;
        EXPECT_EQ(node->GetTarget(), layer->GetTarget(0));
        EXPECT_NE(copies[k]->GetNumber(), m_Red->GetNumber());
    }
    // A request for 1000 copies is refused as a whole; no shortened set comes back.
    EXPECT_TRUE(CGpiListRows::CopyGpis(*m_Red, 1000, 0, error).empty());
}

TEST_F(GpiListTest, PollRepaintsOnlyRowsThatChanged)
{
    CGpiListRows rows;
    rows.Fill(Root());
    // The first poll stores each row's change time, so later polls report only what has changed
    // since. The range may reach past the last of the three rows.
    rows.PollChanges(0, 10);  // takes the times as they are
    EXPECT_TRUE(rows.PollChanges(0, 10).empty());
    SGpioState* entry = m_Document.LookupGpiState(0, 7);  // "cam 10", row 1
    ASSERT_NE(entry, nullptr);
    // The stamp is later than the GPI's last change time, so the next poll of that row has a
    // difference to find.
    ASSERT_TRUE(entry->Apply(1, m_Cam10->GetLastChangeTime() + 10'000));
    // Row 1 is not in this range, and its change must not be used up either: the following poll,
    // which includes row 1, still has to report it.
    EXPECT_TRUE(rows.PollChanges(2, 2).empty()) << "a row outside the visible ones stays";
    EXPECT_EQ(rows.PollChanges(0, 2), std::vector<int>{1});
    EXPECT_TRUE(rows.PollChanges(0, 2).empty()) << "drawn once";
}

TEST_F(GpiListTest, OpensThroughItsCommandAndF3FindsAGpi)
{
    CView_GpiList* list = OpenList();
    ASSERT_NE(list, nullptr);
    auto* frame = dynamic_cast<CFrame_Family*>(list->GetParentFrame());
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->windowTitle(), "GP-I/O List");
    ASSERT_NE(frame->GetTopTabCtrl(), nullptr);
    EXPECT_EQ(frame->GetTopTabCtrl()->count(), 3);
    // The system input 0 is made when missing.
    EXPECT_EQ(list->Rows().Rows().size(), 4u);
    EXPECT_EQ(list->Rows().Rows().front().gpi->GetNumber(), 0);

    ASSERT_TRUE(frame->OnCommand(kFindNext));  // F3: the frame's find dialog
    CFindReplaceDialog* dialog = frame->GetFindDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->SetFindString("cam 2");
    // The search goes from the dialog through the frame to the view, which selects the row it
    // finds. Case is ignored, so "cam 2" selects "Cam 2".
    dialog->RequestFindNext();
    std::vector<CGpi*> selected = list->SelectedGpis();
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_EQ(selected.front(), m_Cam2);
    dialog->reject();
    editor_test::Drain();

    // Changing the frame's tab is enough to make the view refill its rows; SelectTab is not called
    // here.
    frame->GetTopTabCtrl()->setCurrentIndex(1);
    EXPECT_EQ(Names(list->Rows()), (std::vector<std::string>{"Green light", "Red light"}));
    frame->resize(560, 240);
    snapshot_test::Save(*frame, "gpi_list_outputs");
}

TEST_F(GpiListTest, DeletingThreeAsksOnceAndNoKeepsAll)
{
    CView_GpiList* list = OpenList();
    ASSERT_NE(list, nullptr);
    // Selects all four rows, including input 0. That one is never deleted, so three GPIs are at
    // stake and a single question covers them.
    list->Table()->selectAll();
    document_test::CAnsweringUi no(EMessageAnswer::No);
    list->SetUserInterface(&no);
    SCommandState state;
    ASSERT_TRUE(list->OnUpdateCommand(gpi_list_command::kDelete, state));
    EXPECT_TRUE(state.enabled);
    EXPECT_TRUE(list->OnCommand(gpi_list_command::kDelete));
    EXPECT_EQ(no.asked.size(), 1u);
    EXPECT_EQ(list->Rows().Rows().size(), 4u);

    // Each of these objects gives one fixed answer and records what it was asked, so the second
    // pass gets its own and its count starts at zero.
    document_test::CAnsweringUi yes(EMessageAnswer::Yes);
    list->SetUserInterface(&yes);
    list->Table()->selectAll();
    EXPECT_TRUE(list->OnCommand(gpi_list_command::kDelete));
    EXPECT_EQ(yes.asked.size(), 1u);
    ASSERT_EQ(list->Rows().Rows().size(), 1u) << "the system input stays";
    EXPECT_EQ(list->Rows().Rows().front().gpi->GetNumber(), 0);
    list->Table()->clearSelection();
    // The command is still handled with nothing selected, only disabled. State holds true from the
    // earlier query, so false here shows that the handler writes it.
    ASSERT_TRUE(list->OnUpdateCommand(gpi_list_command::kDelete, state));
    EXPECT_FALSE(state.enabled);
}

TEST_F(GpiListTest, TogglePulseModeFollowsTheFirstSelected)
{
    CView_GpiList* list = OpenList();
    ASSERT_NE(list, nullptr);
    list->SelectTab(CGpiListRows::kOutputsTab);
    // "Green light" has number 2 and is the first row, so its mode decides for the whole
    // selection. It is on, so the first toggle turns both off; "Red light" was off and stays off,
    // where flipping each row separately would have turned it on. The second toggle turns both on.
    m_Green->SetOptions(CGpi::kPulseMode);
    list->Table()->selectAll();
    EXPECT_TRUE(list->OnCommand(gpi_list_command::kTogglePulseMode));
    EXPECT_FALSE(m_Green->IsPulseMode());
    EXPECT_FALSE(m_Red->IsPulseMode());
    EXPECT_TRUE(list->OnCommand(gpi_list_command::kTogglePulseMode));
    EXPECT_TRUE(m_Green->IsPulseMode());
    EXPECT_TRUE(m_Red->IsPulseMode());
    EXPECT_TRUE(m_Document.IsModified());
}

}  // namespace gpi_list_view_test

namespace gpi_list_view_test {

TEST_F(GpiListTest, CreateAlarmFromGpiWatchesEachSelectedGpiButNumber0)
{
    CView_GpiList* list = OpenList();
    ASSERT_NE(list, nullptr);
    list->SelectTab(CGpiListRows::kInputsTab);
    list->Table()->selectAll();
    SCommandState state;
    ASSERT_TRUE(list->OnUpdateCommand(gpi_list_command::kCreateAlarm, state));
    EXPECT_TRUE(state.enabled);
    std::vector<int32_t> hinted;
    // Collects the hint of each view update while the command runs; the value 57 is counted below,
    // one for each new module.
    SetViewUpdateObserver([&hinted](int32_t hint, CObject*) { hinted.push_back(hint); });
    ASSERT_TRUE(list->OnCommand(gpi_list_command::kCreateAlarm));
    SetViewUpdateObserver(nullptr);
    std::vector<std::string> alarms;
    for (CMatrix_Component* element : Root().GetModules())
        if (auto* alarm = dynamic_cast<CModule_Alarm*>(element))
        {
            ASSERT_NE(alarm->GetTrigger(), nullptr);
            EXPECT_EQ(alarm->GetShortName().find(alarm->GetTrigger()->GetName()), 0u) << "named after its GPI";
            alarms.push_back(alarm->GetTrigger()->GetName());
        }
    // This sort compares plain characters, capitals first, so "cam 10" ends up last here, unlike
    // in the list's own name order.
    std::sort(alarms.begin(), alarms.end());
    EXPECT_EQ(alarms, (std::vector<std::string>{"Cam 1", "Cam 2", "cam 10"})) << "not for input 0";
    EXPECT_EQ(std::count(hinted.begin(), hinted.end(), 57), 3) << "each announced as a new module";
    EXPECT_TRUE(m_Document.IsModified());
}

}  // namespace gpi_list_view_test
