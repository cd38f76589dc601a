/*
 * Tests the parameter list on two levels: first the functions that turn parameters into rows,
 * choose an editor and build the tool tip, then the view itself in an opened gadgets window.
 * Parameters are built from Ember+ definitions and put on a device below a desk, whose recording
 * connector notes the commands that reach the device. In the view tests, selecting the device in
 * the tree fills the list, so parameters are defined before the window opens unless a rebuild is
 * being tested. The subscription, refresh and rebuild handlers are called directly and the clock
 * is fake, so no test waits for real time.
 */
#include "ui/views/gadget_parameter_list_view.h"

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QMenu>
#include <QSlider>
#include <QTableWidget>

#include <string>
#include <vector>

#include "app/editor/editor_test_support.h"
#include "app/editor/floating_wnd.h"
#include "core/precise_clock.h"
#include "document/drag_components.h"
#include "ember/ember_plus_glow.h"
#include "gadgets/gadget.h"
#include "gadgets/gadget_parameter.h"
#include "gadgets/gadget_test_support.h"
#include "ui/controls/auto_hide_edit.h"
#include "ui/controls/component_drag.h"
#include "ui/controls/fader.h"
#include "ui/views/gadget_tree_view.h"
#include "ui/views/view_test_support.h"

namespace gadget_parameter_list_view_test {

namespace command = gadget_parameter_command;

// Sets the access alone and leaves value, range, enumeration and type at their defaults. Each
// caller fills in the fields that decide which editor its parameter gets.
SEmberPlus_Parameter Definition(bool writable)
{
    SEmberPlus_Parameter glow;
    glow.access = writable ? eeEmberPlusAccess_ReadWrite : eeEmberPlusAccess_Read;
    return glow;
}

/// A device node "dev1" below "Desk" (a recording connector, online) with parameters of every
/// kind of editor, on a fake clock.
class GadgetParameterRowsTest : public gadget_test::CGadgetTreeFixture
{
protected:
    // Applies the definition as it stands, so a description left out stays empty. The fallback to
    // the parameter's name can therefore be tested here, unlike with the view fixture's function
    // of the same name.
    CGadget_Parameter* Define(uint32_t number, const std::string& name, SEmberPlus_Parameter glow)
    {
        CGadget_Parameter* parameter = MakeParameter(number, name);
        parameter->ApplyEmberParameter(glow);
        return parameter;
    }
};

TEST_F(GadgetParameterRowsTest, CellsOfAParameterRow)
{
    // A writable integer with a two-line description, a short name and a divider, so that the
    // alias, description and modifier cells each show a text of a different origin.
    SEmberPlus_Parameter gain = Definition(true);
    gain.description = "Gain\nInput Gain";
    gain.value = SEmberPlus_Value::Integer(-35);
    gain.minimum = SEmberPlus_Value::Integer(-60);
    gain.maximum = SEmberPlus_Value::Integer(12);
    CGadget_Parameter* level = Define(1, "level", gain);
    level->SetShortName("Lvl");
    level->SetIntegerFactor(4);
    SParameterRow row = CParameterRows::RowOf(level);
    EXPECT_EQ(row.image, 13) << "writable";
    EXPECT_EQ(row.cells[CParameterRows::kAliasColumn], "Lvl");
    EXPECT_EQ(row.cells[CParameterRows::kDescriptionColumn], "Input Gain") << "the second line when it has one";
    // Compares with the parameter's own formatting instead of a fixed text: the test pins down
    // which flags the row passes, not how a number is written.
    EXPECT_EQ(row.cells[CParameterRows::kValueColumn], level->FormatValue(true, false));
    EXPECT_EQ(row.cells[CParameterRows::kModifierColumn], "/ 4");

    // The description ends in a line break, so its second line exists but is empty. The current
    // value 0 belongs to an entry marked with "~", which must still be shown as the value although
    // the drop-down list leaves such entries out.
    SEmberPlus_Parameter modes = Definition(false);
    modes.description = "Mode\n";
    modes.enumMap = std::vector<SEmberPlus_EnumEntry>{{"~Hidden", 0}, {"Low", 1}, {"High", 5}};
    modes.value = SEmberPlus_Value::Integer(0);
    CGadget_Parameter* mode = Define(2, "mode", modes);
    row = CParameterRows::RowOf(mode);
    EXPECT_EQ(row.image, 12) << "read-only";
    EXPECT_EQ(row.cells[CParameterRows::kDescriptionColumn], "Mode") << "an empty second line: the first";
    EXPECT_EQ(row.cells[CParameterRows::kValueColumn], "Hidden") << "the leading ~ removed";
    EXPECT_EQ(row.cells[CParameterRows::kModifierColumn], "Enums");
    EXPECT_EQ(CParameterRows::RowOf(Define(3, "undescribed", Definition(true))).cells[CParameterRows::kDescriptionColumn],
              "undescribed")
        << "no description: the name";
}

// Covers the order of the rows, then the editor a click opens, then the buttons of the value cell.
// The last two parts share the same parameters, so their order matters.
TEST_F(GadgetParameterRowsTest, SortingByColumnsAndTheEditorOfAClick)
{
    SEmberPlus_Parameter plain = Definition(true);
    // The names tell natural order from a plain byte comparison. By bytes, "Fader 10" comes before
    // "Fader 9" and the lower-case "fader 1" comes last; natural order ignores case and compares
    // 1, 9 and 10 as numbers.
    for (const char* name : {"Fader 10", "Fader 9", "fader 1"})
    {
        plain.description = name;
        Define(static_cast<uint32_t>(m_Device->GetParameterCount() + 1), name, plain);
    }
    CParameterRows rows;
    rows.Fill(m_Device);
    auto column = [&](int c) {
        std::vector<std::string> texts;
        for (const SParameterRow& row : rows.Rows())
            texts.push_back(row.cells[static_cast<size_t>(c)]);
        return texts;
    };
    EXPECT_EQ(column(2), (std::vector<std::string>{"fader 1", "Fader 9", "Fader 10"})) << "description, natural order";
    // Filling has already sorted by column 2, so asking for that column again reverses the
    // direction instead of sorting ascending once more.
    EXPECT_TRUE(rows.SortBy(2));
    EXPECT_EQ(column(2), (std::vector<std::string>{"Fader 10", "Fader 9", "fader 1"})) << "again: descending";
    // A refused column returns false and must leave the present sorting alone, which the next line
    // checks through the sort column.
    EXPECT_FALSE(rows.SortBy(4)) << "the modifier column does not sort";
    EXPECT_EQ(rows.SortColumn(), 2);
    // The direction was descending before this call, so an ascending result shows that a change of
    // column resets it.
    EXPECT_TRUE(rows.SortBy(1));
    EXPECT_TRUE(rows.Ascending()) << "another column sorts ascending";

    SEmberPlus_Parameter trigger = Definition(true);
    trigger.type = eeEmberPlusType_Trigger;
    trigger.value = SEmberPlus_Value::Integer(1);
    SEmberPlus_Parameter ranged = Definition(true);
    ranged.minimum = SEmberPlus_Value::Integer(0);
    ranged.maximum = SEmberPlus_Value::Integer(100);
    ranged.value = SEmberPlus_Value::Integer(50);
    SEmberPlus_Parameter text = Definition(true);
    text.value = SEmberPlus_Value::String("Studio");
    SEmberPlus_Parameter choice = Definition(true);
    choice.enumMap = std::vector<SEmberPlus_EnumEntry>{{"Low", 1}, {"High", 5}};
    choice.value = SEmberPlus_Value::Integer(5);
    SEmberPlus_Parameter readOnly = Definition(false);
    readOnly.value = SEmberPlus_Value::Integer(3);
    struct SCase
    {
        // Serves as the message of a failed check and also as the parameter's name, by which the
        // button cases below find it again.
        const char* what;
        SEmberPlus_Parameter glow;
        bool onButton;
        EValueEdit edit;
    };
    // Where the click lands decides between two editors for the ranged parameter: the slider on
    // the button, text beside it. The string opens text even on its button, and the read-only one
    // opens nothing there.
    const SCase cases[] = {
        {"trigger", trigger, false, EValueEdit::Trigger},      {"range on the button", ranged, true, EValueEdit::Slider},
        {"range on the text", ranged, false, EValueEdit::Text}, {"string", text, true, EValueEdit::Text},
        {"enumeration", choice, false, EValueEdit::List},      {"read-only", readOnly, true, EValueEdit::None},
    };
    // Starts well above the numbers of the three faders defined earlier, so no case reuses one of
    // their parameters.
    uint32_t number = 100;
    for (const SCase& c : cases)
        EXPECT_EQ(ValueEditFor(*Define(number++, c.what, c.glow), c.onButton), c.edit) << c.what;

    // The buttons of the selected row's value cell.
    struct SButtons
    {
        // Must repeat a name from the table above, since the loop dereferences the lookup's result
        // directly.
        const char* name;
        bool listOpen, sliderShown;
        SValueButtons buttons;
    };
    // Compared as a whole, member by member. While the slider is shown, the ranged parameter has
    // the same buttons as the plain string; a read-only one has the default value, meaning no
    // buttons.
    const SButtons buttons[] = {
        {"trigger", false, false, {true, true, -1, false, -1}},
        {"range on the button", false, false, {true, false, 25, false, 22}},
        {"range on the button", false, true, {true, false, 22, false, -1}},
        {"enumeration", false, false, {true, false, 20, false, -1}},
        {"enumeration", true, false, {true, false, 21, true, -1}},
        {"string", false, false, {true, false, 22, false, -1}},
        {"read-only", false, false, {}},
    };
    for (const SButtons& c : buttons)
        EXPECT_EQ(ValueButtonsFor(*m_Device->FindParameterByName(c.name), c.listOpen, c.sliderShown), c.buttons)
            << c.name << (c.listOpen ? ", list open" : "") << (c.sliderShown ? ", slider shown" : "");

    // The string was editable and had a button a moment ago, so only the lost connection can
    // explain the two results that follow.
    m_Device->SetConnectorOnline(&m_Connector, false);
    EXPECT_EQ(ValueEditFor(*m_Device->FindParameterByName("string"), false), EValueEdit::None) << "offline";
    EXPECT_FALSE(ValueButtonsFor(*m_Device->FindParameterByName("string"), false, false).shown);
}

// Gadget and parameter names come from the device and end up in a rich-text tool tip, where an
// unescaped angle bracket or ampersand would be read as markup.
TEST_F(GadgetParameterRowsTest, TheToolTipEscapesDeviceNames)
{
    CGadget* odd = m_Top->FindOrCreateChild(7, "Mixer <A&B>");
    auto* parameter = odd->FindOrCreateParameter(1, "<script>");
    const std::string tip = ParameterToolTip(*parameter);
    // Searching backwards from position 0 can match only at the very start, so this is a "starts
    // with" test.
    EXPECT_EQ(tip.rfind("This field contains a <b>Gadget Parameter</b>.<br><hr color=#000080><br>", 0), 0u) << tip;
    EXPECT_NE(tip.find("Mixer &lt;A&amp;B&gt;"), std::string::npos) << tip;
    EXPECT_EQ(tip.find("<script>"), std::string::npos) << tip;
    EXPECT_EQ(tip.find("<t>"), std::string::npos) << "tab marks become spaces";
    EXPECT_EQ(tip.find("</b> "), std::string::npos) << "the blank moves inside the bold";
}

/// The gadgets window of the example studio on a device with parameters; the tree selects it.
class GadgetParameterListViewTest : public ::testing::Test
{
protected:
    // The view classes are registered before any test opens the window. Desk and device are set
    // online separately, because it is the device's own state that the offline checks later switch
    // off.
    GadgetParameterListViewTest()
    {
        RegisterGadgetTreeView();
        RegisterGadgetParameterListView();
        m_Desk = FindOrCreateGadget(m_Document.GetMatrix(), nullptr, "Desk");
        m_Desk->AddConnector(&m_Connector);
        m_Desk->SetConnectorOnline(&m_Connector, true);
        m_Device = m_Desk->FindOrCreateChild(1, "dev1");
        m_Device->SetConnectorOnline(&m_Connector, true);
    }
    // The frames go first and pending events are run, because the list holds plain pointers to
    // gadgets and parameters. The gadget tree is detached last, while the connector its gadgets
    // refer to still exists, as members are destroyed only after this body.
    ~GadgetParameterListViewTest() override
    {
        ClearDragComponents();
        GetEditorDocument().DestroyAllFrames();
        editor_test::Drain();
        m_Document.GetMatrix().SetGadgetTree(nullptr);
    }
    // Overwrites the description with the name, so the description column shows the name and rows
    // sort by it. The definition is taken by value, so a caller can reuse one template for many
    // parameters.
    CGadget_Parameter* Define(CGadget* gadget, uint32_t number, const std::string& name, SEmberPlus_Parameter glow)
    {
        CGadget_Parameter* parameter = gadget->FindOrCreateParameter(static_cast<int32_t>(number), name);
        glow.description = name;
        parameter->ApplyEmberParameter(glow);
        return parameter;
    }
    /// Opens the gadgets window and selects `gadget` in its tree; the list beside it.
    CView_GadgetParameterList* Open(CGadget* gadget)
    {
        GetEditorDocument().OpenEditorFrame(m_Document, *GetDocumentTemplates().Get(14));
        editor_test::Drain();
        auto* tree = m_Example.NewestView<CView_GadgetTree>();
        auto* list = m_Example.NewestView<CView_GadgetParameterList>();
        if (!tree || !list)
            return nullptr;
        // The list is not told directly: the selection in the tree of the same frame makes it show
        // the gadget, so this also exercises the link between the two views.
        tree->Tree()->setCurrentItem(tree->ItemOf(gadget));
        list->SubscriptionTimer().stop();  // the steps below sweep themselves
        // Discards what opening the window sent to the device, so that a test's next look at the
        // calls finds its own commands.
        m_Connector.Take();
        return list;
    }
    // Looked up anew each time, because sorting and rebuilding can move a parameter to another
    // row.
    int RowOf(CView_GadgetParameterList& list, const CGadget_Parameter* parameter)
    {
        return list.Rows().Find(parameter);
    }
    void Select(CView_GadgetParameterList& list, const CGadget_Parameter* parameter)
    {
        list.Table()->selectRow(RowOf(list, parameter));
    }

    // Declared first, so the fake time is in place before the document is built and remains until
    // after it is gone.
    ScopedFakeClock m_Clock;
    view_test::CExampleDocument m_Example{2};
    CMatrix_Document& m_Document = m_Example.Document();
    gadget_test::CRecordingConnector m_Connector;
    CGadget* m_Desk = nullptr;
    CGadget* m_Device = nullptr;
};

TEST_F(GadgetParameterListViewTest, VisibleRowsStaySubscribedUntil5sAfterTheyScrollOut)
{
    SEmberPlus_Parameter plain = Definition(false);
    plain.value = SEmberPlus_Value::Integer(1);
    std::vector<CGadget_Parameter*> parameters;
    // Forty rows are more than the window, made 300 pixels high below, can show, so some rows are
    // certain to be off screen.
    for (uint32_t i = 1; i <= 40; ++i)
        parameters.push_back(Define(m_Device, i, "Param " + std::to_string(i), plain));
    CView_GadgetParameterList* list = Open(m_Device);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->GetGadget(), m_Device);
    ASSERT_EQ(list->Table()->rowCount(), 40);
    EXPECT_EQ(list->Table()->item(0, 2)->text(), "Param 1");
    list->GetParentFrame()->resize(700, 300);
    editor_test::Drain();
    // A stopped timer keeps its interval, so this can still be read although opening the list
    // stopped the sweeps.
    EXPECT_EQ(list->SubscriptionTimer().interval(), 200);

    list->OnSubscriptionTimer();
    CGadget_Parameter* first = parameters.front();
    CGadget_Parameter* last = parameters.back();
    EXPECT_TRUE(first->IsSubscriptionWanted()) << "the top row is on screen";
    EXPECT_FALSE(last->IsSubscriptionWanted()) << "the 40th row is not";
    // Only bounds are checked, because the number of rows that fit depends on the platform's row
    // height.
    const size_t shown = list->Subscriptions().size();
    EXPECT_GT(shown, 3u);
    EXPECT_LT(shown, 40u);

    // Scrolled to the end: the first row stays subscribed for 5 s, then goes.
    list->Table()->scrollToBottom();
    editor_test::Drain();
    // Moving the clock drops nothing by itself; a sweep compares the times. Each step therefore
    // advances the clock and then sweeps: 0.2 s, then 4.9 s, then 5.3 s after the first row was
    // last seen.
    m_Clock.Advance(200);
    list->OnSubscriptionTimer();
    EXPECT_TRUE(last->IsSubscriptionWanted());
    EXPECT_TRUE(first->IsSubscriptionWanted()) << "just scrolled out";
    m_Clock.Advance(4700);
    list->OnSubscriptionTimer();
    EXPECT_TRUE(first->IsSubscriptionWanted()) << "4.9 s after it was last seen";
    m_Clock.Advance(400);
    list->OnSubscriptionTimer();
    EXPECT_FALSE(first->IsSubscriptionWanted()) << "5.3 s: unsubscribed";
    EXPECT_TRUE(last->IsSubscriptionWanted());
}

TEST_F(GadgetParameterListViewTest, ValueChangesAreShownTogether200msAfterTheLast)
{
    SEmberPlus_Parameter plain = Definition(false);
    plain.value = SEmberPlus_Value::Integer(1);
    CGadget_Parameter* a = Define(m_Device, 1, "A", plain);
    CGadget_Parameter* b = Define(m_Device, 2, "B", plain);
    CView_GadgetParameterList* list = Open(m_Device);
    ASSERT_NE(list, nullptr);
    a->ReportIntegerValue(7);
    b->ReportIntegerValue(8);
    // Lets the reported values reach the view. That only notes the two parameters and starts the
    // timer, so the cells still show the old value 1.
    editor_test::Drain();
    EXPECT_TRUE(list->RefreshTimer().isActive());
    EXPECT_EQ(list->RefreshTimer().interval(), 200);
    EXPECT_EQ(list->Table()->item(RowOf(*list, a), 3)->text(), "1") << "not yet";
    // One run rewrites both rows, which shows that the changes were collected and not handled one
    // timer each.
    list->OnRefreshTimer();
    EXPECT_EQ(list->Table()->item(RowOf(*list, a), 3)->text(), "7");
    EXPECT_EQ(list->Table()->item(RowOf(*list, b), 3)->text(), "8");

    // A new parameter of the gadget: the list is rebuilt 200 ms after the change.
    Define(m_Device, 3, "C", plain);
    // The hint starts the rebuild timer but leaves the table untouched, so the row count stays 2
    // until the handler runs.
    m_Device->UpdateAllViews(nullptr, CGadget::kViewHint, m_Device);
    editor_test::Drain();
    EXPECT_TRUE(list->RebuildTimer().isActive());
    EXPECT_EQ(list->Table()->rowCount(), 2);
    list->OnRebuildTimer();
    EXPECT_EQ(list->Table()->rowCount(), 3);
}

TEST_F(GadgetParameterListViewTest, EditorsByKind)
{
    SEmberPlus_Parameter ranged = Definition(true);
    ranged.minimum = SEmberPlus_Value::Integer(0);
    ranged.maximum = SEmberPlus_Value::Integer(100);
    ranged.value = SEmberPlus_Value::Integer(50);
    CGadget_Parameter* fader = Define(m_Device, 1, "Fader", ranged);
    SEmberPlus_Parameter choice = Definition(true);
    // The hidden entry sits between the visible ones, so list rows and enumeration positions
    // differ: "High" is row 1 in the list but third in the map.
    choice.enumMap = std::vector<SEmberPlus_EnumEntry>{{"Low", 1}, {"~Secret", 3}, {"High", 5}};
    choice.value = SEmberPlus_Value::Integer(5);
    CGadget_Parameter* mode = Define(m_Device, 2, "Mode", choice);
    SEmberPlus_Parameter trigger = Definition(true);
    trigger.type = eeEmberPlusType_Trigger;
    trigger.value = SEmberPlus_Value::Integer(1);
    CGadget_Parameter* take = Define(m_Device, 3, "Take", trigger);
    SEmberPlus_Parameter readOnly = Definition(false);
    readOnly.value = SEmberPlus_Value::Integer(3);
    CGadget_Parameter* meter = Define(m_Device, 4, "Meter", readOnly);
    CView_GadgetParameterList* list = Open(m_Device);
    ASSERT_NE(list, nullptr);

    // The alias in place.
    Select(*list, fader);
    list->BeginEdit(RowOf(*list, fader), command::kEditAlias);
    ASSERT_TRUE(list->Editor()->isVisible());
    // Empty because no alias has been set yet; the name is not offered in its place.
    EXPECT_EQ(list->Editor()->text(), "");
    list->Editor()->setText("Main");
    // Takes the record the editor was opened with, so the result still belongs to the right cell,
    // and replaces its text as if the user had confirmed it.
    list->EndEdit([&] {
        SEditRecord record = list->Editor()->GetRecord();
        record.pszText = "Main";
        return record;
    }());
    // Ending the edit by a direct call bypasses the editor's own closing. It is hidden here so
    // that the checks at the end of the test do not find it still open.
    list->Editor()->hide();
    EXPECT_EQ(fader->GetAlias(), "Main");
    EXPECT_EQ(list->Table()->item(RowOf(*list, fader), 1)->text(), "Main");

    // The fader through the slider's button; its moves reach the device.
    list->BeginEdit(RowOf(*list, fader), command::kEditValueButton);
    ASSERT_TRUE(list->Slider()->isVisible());
    EXPECT_EQ(list->Slider()->GetParameter(), fader);
    // Moves the slider one step down as a user's action, and the slider's timer handler is then
    // run by hand to pass the move on to the device.
    list->Slider()->GetSlider()->triggerAction(QAbstractSlider::SliderSingleStepSub);
    list->Slider()->OnTimer();
    const std::vector<std::string> calls = m_Connector.Take();
    ASSERT_FALSE(calls.empty());
    // Compares just the start of the command, leaving open which number one slider step yields.
    EXPECT_EQ(calls.back().rfind("Integer dev1/Fader ", 0), 0u) << calls.back();
    list->Slider()->hide();

    // The enumeration's list leaves out "~" entries and preselects the current one.
    Select(*list, mode);
    list->BeginEdit(RowOf(*list, mode), command::kEditValue);
    ASSERT_TRUE(list->ChoiceList()->isVisible());
    ASSERT_EQ(list->ChoiceList()->count(), 2);
    EXPECT_EQ(list->ChoiceList()->item(1)->text(), "High");
    EXPECT_EQ(list->ChoiceList()->currentRow(), 1);
    // Changing the row is not enough; ending the selection commits it and the events must be run.
    // The device receives 1, the number of the entry "Low", and not the row index 0.
    list->ChoiceList()->setCurrentRow(0);
    list->ChoiceList()->EndSelection();
    editor_test::Drain();
    EXPECT_EQ(m_Connector.Take(), (std::vector<std::string>{"Integer dev1/Mode 1"}));

    // A trigger fires only when released on its cell.
    Select(*list, take);
    // The press only remembers the row. The empty call list after the release outside proves that
    // neither of the two steps sent anything.
    list->BeginEdit(RowOf(*list, take), command::kEditValue);
    EXPECT_EQ(list->GetPressedRow(), RowOf(*list, take));
    list->BeginEdit(RowOf(*list, take), command::kReleaseTrigger);
    EXPECT_TRUE(m_Connector.Take().empty()) << "released outside";
    list->BeginEdit(RowOf(*list, take), command::kFireTrigger);
    EXPECT_EQ(m_Connector.Take(), (std::vector<std::string>{"Integer dev1/Take 1"}));

    // Read-only and offline parameters open nothing.
    Select(*list, meter);
    list->BeginEdit(RowOf(*list, meter), command::kEditValue);
    EXPECT_FALSE(list->Editor()->isVisible());
    // The fader is still writable and has a range, so being offline is the sole reason that
    // neither the text editor nor the slider opens.
    m_Device->SetConnectorOnline(&m_Connector, false);
    Select(*list, fader);
    list->BeginEdit(RowOf(*list, fader), command::kEditValue);
    EXPECT_FALSE(list->Editor()->isVisible());
    EXPECT_FALSE(list->Slider()->isVisible());
}

TEST_F(GadgetParameterListViewTest, AContainerTakesDroppedParametersAndDeletingRemovesOnlyTheLink)
{
    SEmberPlus_Parameter plain = Definition(true);
    plain.value = SEmberPlus_Value::Integer(1);
    CGadget_Parameter* gain = Define(m_Device, 1, "Gain", plain);
    auto* container = new ZxObsolete_Gadget_Container;
    container->SetIdentifier("Favourites");
    m_Desk->AddChild(container);
    m_Desk->UpdateAllViews(nullptr, CGadget::kViewHint, container);
    CView_GadgetParameterList* list = Open(m_Device);
    ASSERT_NE(list, nullptr);
    SCommandState state;
    Select(*list, gain);
    // The return value says that the view answers for this command; whether it can be used now is
    // in the state. Here the first is true and the second false.
    ASSERT_TRUE(list->OnUpdateCommand(command::kDelete, state));
    EXPECT_FALSE(state.enabled) << "a device's own parameter is not deleted here";
    // A drag of the row carries its parameter.
    std::vector<CMatrix_Component*> dragged;
    uint32_t allowed = 0;
    const ComponentDragLoop previous = SetComponentDragLoop([&](QWidget*, uint32_t effects) {
        dragged = GetDraggedComponents();
        allowed = effects;
        return 0u;
    });
    list->BeginDrag();
    SetComponentDragLoop(previous);
    EXPECT_EQ(dragged, (std::vector<CMatrix_Component*>{gain}));
    EXPECT_EQ(allowed, kDropEffectCopy | kDropEffectMove | kDropEffectLink);

    list->ShowGadget(container);
    // The drop takes its content from this shared list of dragged components, which is why the
    // calls below pass no mime data. The list must be cleared afterwards.
    AddDragComponent(gain, 0);
    EXPECT_EQ(list->OnDragEnter(nullptr, {}, QPoint(5, 5)), kDropEffectLink);
    EXPECT_TRUE(list->OnDrop(nullptr, kDropEffectLink, QPoint(5, 5)));
    ClearDragComponents();
    // The drop changes the container, and the rows follow with the rebuild, which is run by hand
    // here.
    list->OnRebuildTimer();
    ASSERT_EQ(list->Table()->rowCount(), 1);
    // The same pointer, not an equal parameter: the container links to the device's own object.
    EXPECT_EQ(container->GetParameters(), (std::vector<CGadget_Parameter*>{gain}));

    list->Table()->selectRow(0);
    ASSERT_TRUE(list->OnUpdateCommand(command::kDelete, state));
    EXPECT_TRUE(state.enabled);
    QMenu* menu = list->BuildContextMenu();
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions()[0]->text(), "Edit Modifier");
    EXPECT_TRUE(menu->actions()[0]->isEnabled()) << "the selected parameter's modifiers";
    // Qt shows the text after the tab as the shortcut at the right edge of the menu entry.
    EXPECT_EQ(menu->actions()[1]->text(), "&Delete\tStrg+X");
    EXPECT_TRUE(menu->actions()[1]->isEnabled());
    // The caller owns the menu that was built, so the test deletes it.
    delete menu;
    ASSERT_TRUE(list->OnCommand(command::kDelete));
    EXPECT_TRUE(container->GetParameters().empty());
    // The row is gone at once, without a call of the rebuild handler as after the drop.
    EXPECT_EQ(list->Table()->rowCount(), 0);
    EXPECT_EQ(gain->GetGadget(), m_Device) << "the parameter stays with its device";
    EXPECT_EQ(m_Device->GetParameters(), (std::vector<CGadget_Parameter*>{gain}));
}

}  // namespace gadget_parameter_list_view_test
