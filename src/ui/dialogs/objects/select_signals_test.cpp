/*
 * Tests the selection rules on hand-made signals, then the dialog on an example document. The rule
 * tests run tables of cases, each with a name that is printed on failure. The dialog test calls
 * OnInitDialog and show instead of DoModal, whose event loop would block until someone closed the
 * dialog.
 */
#include "ui/dialogs/objects/select_signals.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTreeWidget>

#include "model/signal.h"
#include "ui/controls/snapshot_test_support.h"
#include "ui/views/view_test_support.h"

namespace select_signals_test {

/// Stand-in handles: the rules compare signal pointers only.
CmSignal* Handle(int n) { return reinterpret_cast<CmSignal*>(static_cast<uintptr_t>(0x1000 + 16 * n)); }

// Reduces rows to their texts, so that a whole expected list can be compared at once.
std::vector<std::string> Texts(const std::vector<SSelectSignalRow>& rows)
{
    std::vector<std::string> texts;
    for (const SSelectSignalRow& row : rows)
        texts.push_back(row.text);
    return texts;
}

TEST(SelectSignalRules, OfferedSignalsByOptionsInNaturalOrder)
{
    // name, source, target, source header, target header
    const std::vector<SSelectableSignal> signals = {
        {Handle(1), "Audio 10", true, false, true, false},  {Handle(2), "Audio 2", true, false, true, false},
        {Handle(3), "mon 1", false, true, false, true},     {Handle(4), "Hidden src", true, false, false, false},
        {Handle(5), "Both", true, true, true, true},        {Handle(6), "hidden dst", false, true, false, false},
        {nullptr, "gap", true, true, true, true},
    };
    struct Case
    {
        const char* name;
        SSelectSignalsOptions options;
        std::vector<const CmSignal*> excluded;
        std::vector<std::string> rows;
    };
    // "Both" passes this filter because it is a target with a target header, although its source
    // side is switched off. `several` has no effect on the rows; it sets the list's selection mode
    // in the dialog.
    SSelectSignalsOptions targetsOnly;
    targetsOnly.sources = false;
    targetsOnly.several = true;
    targetsOnly.offerNoSignal = false;
    SSelectSignalsOptions everything;
    everything.attachedOnly = false;
    // The two "hidden" signals have no header, so they appear only in the case that turns
    // attachedOnly off. "gap" has a null signal and appears in no case.
    const Case cases[] = {
        {"defaults: attached signals, no-signal row first", {}, {},
         {kNoSignalPathRow, "Audio 2", "Audio 10", "Both", "mon 1"}},
        {"targets only, several, no no-signal row", targetsOnly, {}, {"Both", "mon 1"}},
        {"not only attached", everything, {}, {kNoSignalPathRow, "Audio 2", "Audio 10", "Both", "hidden dst", "Hidden src", "mon 1"}},
        {"excluded signals are left out", {}, {Handle(2), Handle(5)}, {kNoSignalPathRow, "Audio 10", "mon 1"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Texts(SelectSignalRows(signals, c.options, c.excluded)), c.rows) << c.name;
}

TEST(SelectSignalRules, WhatOkReturns)
{
    const std::vector<SSelectSignalRow> rows = {{kNoSignalPathRow, nullptr}, {"A", Handle(1)}, {"B", Handle(2)}};
    struct Case
    {
        const char* name;
        std::vector<int> selected;
        std::vector<CmSignal*> chosen;
    };
    // The second case also shows that the result follows the order of the indexes passed in, not
    // the order of the rows.
    const Case cases[] = {
        {"the no-signal row alone returns nothing", {0}, {}},
        {"null rows and repeats skipped", {0, 2, 1, 2}, {Handle(2), Handle(1)}},
        {"rows out of range ignored", {-1, 7, 1}, {Handle(1)}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChosenSignals(rows, c.selected), c.chosen) << c.name;
}

class SelectSignalsDialogTest : public ::testing::Test
{
protected:
    // Must stay declared before m_Root, which is initialized from it.
    view_test::CExampleDocument m_Example{4};
    CMatrix& m_Root = m_Example.Document().GetMatrix();
};

TEST_F(SelectSignalsDialogTest, TheExampleSignalsAreListedAndTheChoiceReturned)
{
    CDialog_SelectSignals dialog(&m_Root);
    dialog.Options().several = true;
    CmSignal* wanted = nullptr;
    // Picks a source with a source header, as the default attachedOnly option would filter out one
    // without. The last match is used.
    for (const SSelectableSignal& s : SelectableSignals(m_Root))
        if (s.isSource && s.hasSourceHeader)
            wanted = s.signal;
    ASSERT_NE(wanted, nullptr) << "the example shows sources in its master view";
    dialog.SetPreselected(wanted);
    dialog.OnInitDialog();
    // isVisible() is true only once the dialog itself is shown.
    dialog.show();
    QTreeWidget* list = dialog.List();
    ASSERT_GT(list->topLevelItemCount(), 1);
    EXPECT_EQ(list->topLevelItem(0)->text(0).toStdString(), kNoSignalPathRow);
    EXPECT_TRUE(dialog.NoSignalButton()->isVisible());
    ASSERT_EQ(list->selectedItems().size(), 1);
    EXPECT_EQ(list->selectedItems()[0]->text(0).toStdString(), wanted->GetName());
    EXPECT_TRUE(dialog.SelectButton()->isEnabled());
    snapshot_test::Save(dialog, "CDialog_SelectSignals");
    // With several rows allowed, this adds the no-signal row to the preselected one. Both are then
    // selected, and OK must skip the null row and return the one signal.
    list->topLevelItem(0)->setSelected(true);
    dialog.SelectButton()->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    ASSERT_EQ(dialog.Chosen().GetCount(), 1);
    EXPECT_EQ(dialog.GetFirstChosen(), wanted);

    // The second dialog keeps the default options and gets no preselection, so Select starts
    // disabled until a row is selected.
    CDialog_SelectSignals none(&m_Root);
    none.OnInitDialog();
    EXPECT_FALSE(none.SelectButton()->isEnabled()) << "nothing selected yet";
    none.List()->topLevelItem(0)->setSelected(true);
    none.SelectButton()->click();
    EXPECT_EQ(none.result(), QDialog::Accepted);
    // Accepted with a null first signal is how a caller sees that the user chose no signal.
    EXPECT_EQ(none.GetFirstChosen(), nullptr) << "< No Signal Path > alone returns nothing";
}

}  // namespace select_signals_test
