// A signal attribute of the attribute grid: the rules of its chooser, and the grid's button
// opening the signal selection on the example studio, what it stores and keeps.

#include "ui/dialogs/comm/signal_attribute_chooser.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>

#include <memory>
#include <string>
#include <vector>

#include "app/user_interface.h"
#include "comm/comm_test_support.h"
#include "comm/configured_connections.h"
#include "comm/connection_attributes.h"
#include "comm/protocol_table.h"
#include "model/signal.h"
#include "ui/controls/snapshot_test_support.h"
#include "ui/dialogs/comm/comm_modal.h"
#include "ui/dialogs/comm/property_grid_page.h"
#include "ui/dialogs/objects/select_signals.h"
#include "ui/views/view_test_support.h"

namespace signal_attribute_chooser_test {

// Makes distinct non-null pointers for comparison: Handle(1) is 0x2010, Handle(2) is 0x2020. No
// object stands behind them, so they may go only to code that does not dereference them.
CmSignal* Handle(int n) { return reinterpret_cast<CmSignal*>(static_cast<uintptr_t>(0x2000 + 16 * n)); }

SAttributeProperty SignalProperty()
{
    // Static, so the definition outlives every property made from it. The property itself is
    // returned by value, and a test may alter its copy freely.
    static const ProtocolAttributeDef definition = [] {
        ProtocolAttributeDef d;
        d.name = "*Layer-00";
        d.type = eProtocolAttribute_Signal;
        return d;
    }();
    return MakeAttributeProperty(definition, 0);
}

// "Cam 1" drops out because it is no target, and "Unshown" because it has no target header; "Both"
// stays although it is a source as well. The numbers in the names count in the order: "Mon 2"
// comes before "Mon 10", where a plain text comparison would put "Mon 10" first.
TEST(SignalAttributeChooserRules, SingleTargetsAreOfferedAfterTheNoSignalRow)
{
    // name, source, target, source header, target header
    const std::vector<SSelectableSignal> signals = {
        {Handle(1), "Cam 1", true, false, true, false},   {Handle(2), "Mon 10", false, true, false, true},
        {Handle(3), "Mon 2", false, true, false, true},   {Handle(4), "Both", true, true, true, true},
        {Handle(5), "Unshown", false, true, false, false},
    };
    const SSelectSignalsOptions options = SignalAttributeChooserOptions();
    EXPECT_FALSE(options.several);
    std::vector<std::string> texts;
    for (const SSelectSignalRow& row : SelectSignalRows(signals, options, {}))
        texts.push_back(row.text);
    EXPECT_EQ(texts, (std::vector<std::string>{kNoSignalPathRow, "Both", "Mon 2", "Mon 10"}));
}

TEST(SignalAttributeChooserRules, OnlyASignalAttributeWithAConfigurationOpensTheChooser)
{
    // The rule under test only compares this pointer with null, so a made-up address is enough.
    CMatrix* configuration = reinterpret_cast<CMatrix*>(static_cast<uintptr_t>(0x4000));
    SAttributeProperty signal = SignalProperty();
    SAttributeProperty unknown = SignalProperty();
    unknown.editable = false;
    SAttributeProperty text = SignalProperty();
    text.type = eProtocolAttribute_Text;
    struct SCase
    {
        const char* name;
        const SAttributeProperty& property;
        const CMatrix* configuration;
        bool opens;
    };
    // Each case after the first breaks just one of the three conditions, so a failing name tells
    // which condition was lost.
    const SCase cases[] = {{"a signal with a configuration", signal, configuration, true},
                           {"no configuration", signal, nullptr, false},
                           {"not editable", unknown, configuration, false},
                           {"not a signal", text, configuration, false}};
    for (const SCase& c : cases)
        EXPECT_EQ(CanChooseAttributeSignal(c.property, c.configuration), c.opens) << c.name;
}

/// The example studio's document and a settings store of its own.
class SignalAttributeChooserTest : public comm_test::SettingsFixture
{
protected:
    // The runner set by a test refers to that test's local variables, which are gone by now; it
    // has to be cleared before another test could open a dialog.
    ~SignalAttributeChooserTest() override { SetCommModalRunner({}); }

    /// A target signal shown in the master view (one the chooser offers), `skip` of them passed.
    CmSignal* OfferedTarget(int skip = 0)
    {
        // skip is counted down only for signals that pass the first two conditions, so
        // OfferedTarget(1) gives the second offered target, not the second signal. Null when there
        // are too few.
        for (const SSelectableSignal& s : SelectableSignals(m_Root))
            if (s.isTarget && s.hasTargetHeader && skip-- == 0)
                return s.signal;
        return nullptr;
    }

    // Has to stay declared before m_Root, which is bound to this document's matrix while the
    // fixture is constructed.
    view_test::CExampleDocument m_Example{4};
    CMatrix& m_Root = m_Example.Document().GetMatrix();
};

TEST_F(SignalAttributeChooserTest, ThePropertyTakesTheChosenSignalOrNone)
{
    CmSignal* target = OfferedTarget();
    ASSERT_NE(target, nullptr);
    SAttributeProperty property = SignalProperty();
    EXPECT_EQ(AttributeSignal(property, m_Root), nullptr) << "none chosen yet";
    TakeAttributeSignal(property, target);
    EXPECT_EQ(property.signal, target->GetRsn());
    EXPECT_EQ(property.text, target->GetName());
    EXPECT_EQ(AttributeSignal(property, m_Root), target);
    // A number that names something else than a signal preselects nothing.
    ASSERT_FALSE(m_Root.GetLayers().IsEmpty());
    // Only the number is overwritten, with that of a layer. It is not 0, so the early return does
    // not apply and the null comes from the typed lookup.
    property.signal = m_Root.GetLayers().GetAt(0)->GetRsn();
    EXPECT_EQ(AttributeSignal(property, m_Root), nullptr);
    // A null answer has to empty both the number and the name; a name left behind would still be
    // shown for a signal no longer chosen.
    TakeAttributeSignal(property, nullptr);
    EXPECT_EQ(property.signal.GetValue(), 0u);
    EXPECT_EQ(property.text, "");
}

TEST_F(SignalAttributeChooserTest, TheGridsButtonOpensTheSelectionOfTargetsAndStoresTheChoice)
{
    // The protocol table gives no protocol a signal attribute instance today (its only one,
    // "Layer-00" of the Thomson MPK, comes with a unit count of 0); a record with one unit does.
    SSerialProtocolInfo record = *FindProtocol("X-Switch-Thomson-MPK");
    // record is a copy, so raising the count leaves the protocol table as it is for other tests.
    record.maxCount = 1;
    auto connection = std::make_shared<CConnection>(&record);
    CmSignal* first = OfferedTarget();
    CmSignal* second = OfferedTarget(1);
    // Two different targets are needed, so that the second run can show a replacement.
    ASSERT_TRUE(first && second);

    CPropertyPage_CommunicationPropertyGrid page(connection, &m_Root, nullptr);
    page.resize(480, 420);
    page.show();
    QAbstractItemModel* model = page.Grid()->model();
    const int row = page.RowOf("Layer-00");
    ASSERT_GE(row, 0);
    const QModelIndex value = model->index(row, 1);
    EXPECT_TRUE(model->flags(value) & Qt::ItemIsEditable);

    // Each run of the selection is answered by choosing the row of `wanted` (null: the
    // no-signal row); the preselected row is recorded.
    std::vector<std::string> preselected;
    std::vector<std::string> offered;
    auto choose = [&](const CmSignal* wanted, const char* shot = nullptr) {
        // Stands in for the modal run of the dialog. wanted and shot are copied because the runner
        // stays set after choose returns; the other variables belong to the test body and are held
        // by reference.
        SetCommModalRunner([&, wanted, shot](QDialog& dialog) {
            auto* chooser = dynamic_cast<CDialog_SelectSignals*>(&dialog);
            if (!chooser)
            {
                // ADD_FAILURE is used because a fatal assertion cannot return from a lambda that
                // yields a value. Rejecting the unexpected dialog then lets the test go on.
                ADD_FAILURE() << "not the signal selection: " << dialog.windowTitle().toStdString();
                return int(QDialog::Rejected);
            }
            dialog.show();
            QTreeWidget* list = chooser->List();
            const auto selected = list->selectedItems();
            // Recorded before the selection is changed below, so it shows what the grid passed in.
            // An empty text stands for no selected row.
            preselected.push_back(selected.isEmpty() ? "" : selected[0]->text(0).toStdString());
            // offered holds the latest run only, while preselected grows by one entry with each
            // run and is therefore read with back().
            offered.clear();
            for (int i = 0; i < list->topLevelItemCount(); ++i)
                offered.push_back(list->topLevelItem(i)->text(0).toStdString());
            if (shot)
                snapshot_test::Save(*chooser, shot);
            const QString text = wanted ? QString::fromStdString(wanted->GetName()) : QString(kNoSignalPathRow);
            // Sets the state of every row, so the preselected one is deselected as the wanted one
            // is selected.
            for (int i = 0; i < list->topLevelItemCount(); ++i)
                list->topLevelItem(i)->setSelected(list->topLevelItem(i)->text(0) == text);
            chooser->SelectButton()->click();
            return chooser->result();
        });
        if (!page.Grid()->findChild<QToolButton*>())
            page.Grid()->edit(value);
        auto* button = page.Grid()->findChild<QToolButton*>();
        // A failed assertion here leaves only the lambda, not the whole test.
        ASSERT_NE(button, nullptr);
        button->click();  // the editor stays open for the next run
    };

    choose(first, "comm_property_grid_signal_chooser");
    // With no signal stored, not even the no-signal row is preselected.
    EXPECT_EQ(preselected.back(), "");
    ASSERT_FALSE(offered.empty());
    EXPECT_EQ(offered.front(), kNoSignalPathRow);
    std::vector<std::string> targets = {kNoSignalPathRow};
    // Builds the expected texts from the same rules the dialog should follow. Rows without a
    // signal are passed over, since the no-signal row already heads the list.
    for (const SSelectSignalRow& r : SelectSignalRows(SelectableSignals(m_Root), SignalAttributeChooserOptions(), {}))
        if (r.signal)
            targets.push_back(r.text);
    EXPECT_EQ(offered, targets) << "the configuration's shown targets";
    EXPECT_EQ(model->data(value, Qt::DisplayRole).toString().toStdString(), first->GetName());
    snapshot_test::Save(page, "comm_property_grid_signal");

    // The choice is stored as the signal's number and read back as its name.
    CNamedConnectionAttributes store("X-Switch-Thomson-MPK on ttyS9", &Store());
    page.Write(store);
    // False is the good result of saving here.
    ASSERT_FALSE(store.SaveToRegistry());
    // A second object under the same name sees what was saved, not what store still holds in
    // memory.
    CNamedConnectionAttributes loaded("X-Switch-Thomson-MPK on ttyS9", &Store());
    loaded.LoadFromKey();
    RSN stored;
    ASSERT_TRUE(loaded.GetAttributeRSN("*Layer-00", stored));
    EXPECT_EQ(stored, first->GetRsn());

    // The next run preselects it; another signal replaces it, the no-signal row clears it.
    choose(second);
    // The preselection is noted before the new choice is made, so the second run reports the first
    // signal and the third run the second.
    EXPECT_EQ(preselected.back(), first->GetName());
    EXPECT_EQ(page.List().Find("Layer-00")->signal, second->GetRsn());
    choose(nullptr);
    EXPECT_EQ(preselected.back(), second->GetName());
    EXPECT_EQ(model->data(value, Qt::DisplayRole).toString(), "");
    // store still carries the number from the first save, so Write has to remove the attribute;
    // merely skipping an empty signal would leave the old number to be saved again.
    page.Write(store);
    ASSERT_FALSE(store.SaveToRegistry());
    CNamedConnectionAttributes cleared("X-Switch-Thomson-MPK on ttyS9", &Store());
    cleared.LoadFromKey();
    EXPECT_FALSE(cleared.GetAttributeRSN("*Layer-00", stored));
}

TEST_F(SignalAttributeChooserTest, WithoutAConfigurationTheSignalIsNotChosenAndItsStoredNumberStays)
{
    SSerialProtocolInfo record = *FindProtocol("X-Switch-Thomson-MPK");
    record.maxCount = 1;
    CmSignal* target = OfferedTarget();
    ASSERT_NE(target, nullptr);
    CPropertyPage_CommunicationPropertyGrid page(std::make_shared<CConnection>(&record), nullptr, nullptr);
    CNamedConnectionAttributes stored("X-Switch-Thomson-MPK on ttyS9", &Store());
    stored.SetAttributeRSN("*Layer-00", target->GetRsn(), false);
    // Read takes the number straight from the object in memory, so nothing has to be saved first.
    page.List().Read(stored);
    const int row = page.RowOf("Layer-00");
    ASSERT_GE(row, 0);
    const QModelIndex value = page.Model().index(row, 1);
    // A value that is not editable gets no editor and therefore no button, which leaves no way to
    // change the number from the grid.
    EXPECT_FALSE(page.Model().flags(value) & Qt::ItemIsEditable);
    EXPECT_EQ(page.Model().data(value, Qt::DisplayRole).toString(), "") << "no name without a configuration";
    // The page is never shown in this test, so isVisible() would be false in any case;
    // isVisibleTo() asks whether the note would appear along with the page.
    EXPECT_TRUE(page.Note()->isVisibleTo(&page));
    // A fresh object to which nothing was written, so the number found in it below can only have
    // come from the page.
    CNamedConnectionAttributes written("X-Switch-Thomson-MPK on ttyS9", &Store());
    page.Write(written);
    RSN kept;
    ASSERT_TRUE(written.GetAttributeRSN("*Layer-00", kept));
    EXPECT_EQ(kept, target->GetRsn());
}

}  // namespace signal_attribute_chooser_test
