/*
 * Edits a connection's label settings on a working copy, m_Ids: loading fills it from the store
 * and builds the combos and rows from it, user choices change it at once, and saving writes it
 * back. m_Direction and m_SelectedId name the binding an edit applies to, so the handlers check
 * the selection before they touch m_Ids. The delay differs from the other settings: its text
 * enters m_Ids in Validate, which therefore has to succeed before SaveAttributes. A click on an
 * alternate label travels as a posted event through event() to the drop-down, whose end signal
 * brings the choice back and refreshes the one row.
 */
#include "ui/dialogs/comm/label_exchange_dialog.h"

#include <QComboBox>
#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QVBoxLayout>

#include "comm/protocol_table.h"
#include "drivers/displays/display_setting_names.h"
#include "model/matrix.h"
#include "model/signal.h"
#include "ui/controls/auto_hide_edit.h"
#include "ui/controls/list_ctrl.h"
#include "ui/dialogs/comm/binding_signal_choice.h"
#include "ui/dialogs/comm/xswitch_layer_bindings.h"

namespace label_exchange_dialog {

/// Selects the entry whose item data is `data` (the first entry when none has it).
void SelectComboData(QComboBox& combo, int32_t data)
{
    // findData gives -1 when no entry matches. On an empty combo, index 0 selects nothing either,
    // so callers need not check for entries.
    const int index = combo.findData(data);
    combo.setCurrentIndex(index >= 0 ? index : 0);
}

}  // namespace label_exchange_dialog

CDialog_CommPorts_LabelExchange::CDialog_CommPorts_LabelExchange(QWidget* parent)
    : CDialog_CommPorts(parent),
      m_pTabs(new QTabBar(this)),
      m_pList(new CListCtrlEx(this)),
      m_pModify(new QPushButton("Modify", this)),
      m_pDefaultLabel(new QComboBox(this)),
      m_pSide(new QComboBox(this)),
      m_pDelay(new QLineEdit(this)),
      m_pAlternate(nullptr)
{
    // The bindings belong to the open configuration.
    SetPerConfiguration(true);
    m_pTabs->setObjectName("tab1639");
    m_pList->setObjectName("list1445");
    m_pModify->setObjectName("button1097");
    m_pDefaultLabel->setObjectName("combo1226");
    m_pSide->setObjectName("combo1562");
    m_pDelay->setObjectName("edit1433");
    m_pTabs->addTab("Outbound");
    // The tab data holds the ELabelDirection value. ShowDirection also compares the tab index with
    // that value, so the tab order has to stay equal to the enum's numbers.
    m_pTabs->setTabData(0, 0);
    m_pTabs->addTab("Inbound");
    m_pTabs->setTabData(1, 1);
    m_pModify->setEnabled(false);
    // The validator restrains typing but lets the field be empty, and setText bypasses it, so
    // Validate checks the text again.
    m_pDelay->setValidator(new QIntValidator(0, static_cast<int>(CLabelExchangeIds::kMaxDelayMs), m_pDelay));
    // Four characters match the four digits of kMaxDelayMs; a longer text set by code is cut,
    // "12000" to "1200".
    m_pDelay->setMaxLength(4);

    m_pList->setSelectionMode(QAbstractItemView::SingleSelection);
    m_pList->verticalHeader()->setDefaultSectionSize(QFontMetrics(m_pList->font()).height() + 6);
    m_pList->InsertColumnAutoWidth("ID", 0);
    m_pList->InsertColumnAutoWidth("Description", kNameColumn);
    m_pList->InsertColumnAutoWidth("Alternate Label", kAlternateColumn);
    // Sized for RowText's "%04d / %04X" form, with some room for the cell margins.
    m_pList->setColumnWidth(0, QFontMetrics(m_pList->font()).horizontalAdvance("0000 / 0000") + 16);
    m_pList->setColumnWidth(kNameColumn, 150);
    m_pList->horizontalHeader()->setStretchLastSection(true);
    m_pAlternate = new CControl_AutoHideListBox(m_pList->viewport());

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_pTabs);
    layout->addWidget(m_pList, 1);
    auto* below = new QGridLayout;
    below->addWidget(new QLabel("Default Label:", this), 0, 0);
    below->addWidget(m_pDefaultLabel, 0, 1);
    below->addWidget(m_pSide, 0, 2);
    below->addWidget(m_pModify, 0, 3);
    below->addWidget(new QLabel("Delay:", this), 1, 0);
    auto* delay = new QHBoxLayout;
    delay->addWidget(m_pDelay);
    delay->addWidget(new QLabel("ms", this));
    delay->addStretch();
    below->addLayout(delay, 1, 1);
    below->setColumnStretch(1, 1);
    layout->addLayout(below);

    // Connected after the tabs were added: adding the first tab already changes the current index,
    // which would otherwise run ShowDirection on a half-built dialog.
    QObject::connect(m_pTabs, &QTabBar::currentChanged, this, [this](int index) {
        ShowDirection(m_pTabs->tabData(index).toInt() == 1 ? ELabelDirection::Inbound : ELabelDirection::Outbound);
    });
    // An emptied selection is ignored here, so m_SelectedId keeps the last chosen ID until
    // ShowDirection resets it.
    QObject::connect(m_pList, &QTableWidget::itemSelectionChanged, this, [this] {
        const int row = m_pList->GetFirstSelectedItem();
        if (row < 0)
            return;
        m_SelectedId = static_cast<int32_t>(m_pList->GetItemData(row));
        m_pModify->setEnabled(true);
    });
    QObject::connect(m_pList, &QTableWidget::cellDoubleClicked, this, [this] { OnModify(); });
    QObject::connect(m_pList, &QTableWidget::cellClicked, this, [this](int row, int column) { OnCellClicked(row, column); });
    QObject::connect(m_pModify, &QPushButton::clicked, this, [this] { OnModify(); });
    // activated is emitted for a user's choice and not for changes made by code, so filling and
    // preselecting the combos leaves m_Ids as loaded. The same holds for the side combo below.
    QObject::connect(m_pDefaultLabel, QOverload<int>::of(&QComboBox::activated), this, [this](int index) {
        m_Ids.defaultType = m_pDefaultLabel->itemData(index).toInt();
    });
    QObject::connect(m_pSide, QOverload<int>::of(&QComboBox::activated), this,
                     [this](int index) { m_Ids.defaultSide = m_pSide->itemData(index).toInt(); });
    // On the way back, iImage is passed on as the chosen entry's value (a label type or one of the
    // kLabelChoice constants), whereas OnBeginEditAlternate puts an entry index into it.
    QObject::connect(m_pAlternate, &CControl_AutoHideListBox::EndEditSubItem, this,
                     [this](const SEditRecord& record, EEditEnd) { OnEndEditAlternate(record.iImage); });
}

// m_Ids has to be loaded first because the combos and rows are filled from it. FillCombos comes
// before FillRows: it enables the default label for any configuration, and FillRows then narrows
// that to the outbound tab.
void CDialog_CommPorts_LabelExchange::LoadAttributes(const CPersistConnectionAttributes& store)
{
    const SSerialProtocolInfo* protocol = GetProtocol();
    // Without a protocol the count is 0, which leaves the list without rows while the default
    // label and delay are still read.
    m_Ids.Load(store, protocol ? protocol->maxCount : 0, GetConfiguration());
    m_pDelay->setText(QString::number(m_Ids.delayMs));
    FillCombos();
    FillRows();
}

// A text that is no integer from 0 to 9999 yields no value and a message for the user;
// m_Ids.delayMs then keeps its previous value. The field gets the focus with its text selected,
// ready to be typed over.
bool CDialog_CommPorts_LabelExchange::Validate(std::string* message)
{
    const std::optional<int64_t> delay =
        TakeIntegerText(m_pDelay->text().toStdString(), 0, CLabelExchangeIds::kMaxDelayMs, message);
    if (!delay)
    {
        m_pDelay->setFocus();
        m_pDelay->selectAll();
        return false;
    }
    // The cast cannot lose anything, since the accepted range ends at 9999.
    m_Ids.delayMs = static_cast<int32_t>(*delay);
    return true;
}

// The delay comes from m_Ids, not from the edit field, so a text that has not passed Validate is
// not saved.
void CDialog_CommPorts_LabelExchange::SaveAttributes(CPersistConnectionAttributes& store)
{
    m_Ids.Save(store);
}

// Both combos are cleared first, so a second load does not add the entries twice. Without a
// configuration they stay empty and disabled, because the label type names come from it.
void CDialog_CommPorts_LabelExchange::FillCombos()
{
    m_pDefaultLabel->clear();
    m_pSide->clear();
    CMatrix* configuration = GetConfiguration();
    if (configuration)
    {
        // The type goes into the item data because unnamed types are skipped and the index then
        // differs from it: with types 1 and 3 offered, type 3 sits at index 1.
        for (const auto& [text, type] : CLabelExchangeIds::LabelTypeChoices(*configuration))
            m_pDefaultLabel->addItem(QString::fromStdString(text), type);
        m_pSide->addItem("Source", 0);
        m_pSide->addItem("Target", 1);
    }
    m_pDefaultLabel->setEnabled(configuration != nullptr);
    m_pSide->setEnabled(configuration != nullptr);
    label_exchange_dialog::SelectComboData(*m_pDefaultLabel, m_Ids.defaultType);
    label_exchange_dialog::SelectComboData(*m_pSide, m_Ids.defaultSide == 1 ? 1 : 0);
}

// Rebuilds the list for the shown direction. Row number, item data and ID are equal for every row,
// which UpdateRow relies on to reach a row without a search.
void CDialog_CommPorts_LabelExchange::FillRows()
{
    // With the signals blocked, removing and reselecting rows does not run the selection handler.
    // That is why the Modify button is set by hand below.
    const QSignalBlocker block(m_pList);
    m_pList->setUpdatesEnabled(false);
    m_pList->setRowCount(0);
    for (int32_t id = 0; id < m_Ids.Count(); ++id)
    {
        m_pList->InsertItemWithData(id, QString::fromStdString(CLabelExchangeIds::RowText(id)), id);
        UpdateRow(id);
    }
    m_pList->setUpdatesEnabled(true);
    // After a reload the earlier ID is selected again if it still has a row; after a tab change
    // m_SelectedId is -1, so Modify ends up disabled.
    const int row = m_SelectedId >= 0 ? m_pList->FindItemByData(m_SelectedId) : -1;
    m_pList->SelectSingleItem(row);
    m_pModify->setEnabled(row >= 0);
    m_pDefaultLabel->setEnabled(GetConfiguration() && m_Direction == ELabelDirection::Outbound);
}

void CDialog_CommPorts_LabelExchange::UpdateRow(int32_t id)
{
    // The rows are in ID order, one per ID.
    const int row = id;
    // Leaves the list alone when the row is absent or holds another ID, so a mismatch cannot put
    // one ID's texts into another's row.
    if (row < 0 || row >= m_pList->rowCount() || m_pList->GetItemData(row) != id)
        return;
    const CmSignal* signal = m_Ids.Signal(m_Direction, id);
    m_pList->SetSubItemText(row, kNameColumn, signal ? QString::fromStdString(signal->GetName()) : QString());
    // Mirrors what Save writes: a modifier counts only together with an outbound signal. An
    // unbound ID may still hold one in m_Ids; it stays hidden here and shows once a signal is
    // bound.
    const bool alternate = signal && m_Direction == ELabelDirection::Outbound;
    m_pList->SetSubItemText(row, kAlternateColumn,
                            alternate ? QString::fromStdString(CLabelExchangeIds::AlternateLabelText(
                                            m_Ids.Modifier(id), GetConfiguration()))
                                      : QString());
}

// Runs in two passes when the tab has to change. Called with Inbound on the outbound tab, it sets
// index 1; currentChanged calls it again, the indexes now match and the inner call does the work,
// after which the outer one returns. Asking for the direction already shown keeps the selection.
void CDialog_CommPorts_LabelExchange::ShowDirection(ELabelDirection direction)
{
    if (m_pTabs->currentIndex() != static_cast<int>(direction))
    {
        m_pTabs->setCurrentIndex(static_cast<int>(direction));  // comes back here
        return;
    }
    if (direction == m_Direction)
        return;
    m_Direction = direction;
    // Reset before the drop-down is hidden, so an end of edit reported during hide() finds no
    // selected ID and is dropped by OnEndEditAlternate.
    m_SelectedId = -1;  // none selected until a row is chosen again
    m_pAlternate->hide();
    FillRows();
}

bool CDialog_CommPorts_LabelExchange::SelectId(int32_t id)
{
    const int row = m_pList->FindItemByData(id);
    if (row < 0)
        return false;
    // selectRow runs the selection handler synchronously, and that handler sets m_SelectedId. The
    // return value below therefore tells whether the selection really arrived.
    m_pList->selectRow(row);
    m_pList->scrollToItem(m_pList->item(row, 0));
    return m_SelectedId == id;
}

void CDialog_CommPorts_LabelExchange::OnModify()
{
    CMatrix* configuration = GetConfiguration();
    if (!configuration || m_SelectedId < 0)
        return;
    const std::optional<CmSignal*> choice =
        ChooseBindingSignal(*configuration, window(), m_Ids.Signal(m_Direction, m_SelectedId), m_pLastChosen, true);
    // An empty optional means that nothing was chosen and the binding stays. A null pointer inside
    // the optional is a choice too: SetSignal takes it as "no signal".
    if (!choice)
        return;
    CmSignal* chosen = *choice;
    m_pLastChosen = chosen;
    m_Ids.SetSignal(m_Direction, m_SelectedId, chosen);
    UpdateRow(m_SelectedId);
}

void CDialog_CommPorts_LabelExchange::OnCellClicked(int row, int column)
{
    // Only a click on the selected row's alternate label asks for the list.
    if (column != kAlternateColumn || row < 0 || m_pList->GetItemData(row) != m_SelectedId)
        return;
    // The request comes back through event(), which leads to OnBeginEditAlternate. That method
    // works on m_SelectedId, not on the row posted here.
    PostBeginEditSubItem(this, row, column);
}

bool CDialog_CommPorts_LabelExchange::event(QEvent* event)
{
    // Begin-edit events end here whatever their column; the rest must reach the base class, or the
    // dialog would lose its ordinary event handling.
    if (const auto cell = BeginEditSubItemOf(event))
    {
        if (cell->second == kAlternateColumn)
            OnBeginEditAlternate();
        return true;
    }
    return CDialog_CommPorts::event(event);
}

void CDialog_CommPorts_LabelExchange::OnBeginEditAlternate()
{
    if (m_Direction != ELabelDirection::Outbound || m_SelectedId < 0)
        return;
    // Makes the request a toggle: asking again while the list is open closes it without touching
    // the modifier.
    if (m_pAlternate->isVisible())
    {
        m_pAlternate->hide();
        return;
    }
    const int row = m_pList->FindItemByData(m_SelectedId);
    if (row < 0)
        return;
    m_pAlternate->clear();
    m_pAlternate->AddEntry("default", kLabelChoiceDefault);
    // The entry names the side opposite to the current one, but its value is the same either way,
    // since ChooseAlternate just inverts the bit.
    const bool target = (m_Ids.Modifier(m_SelectedId) & display_names::kModifierUseTarget) != 0;
    m_pAlternate->AddEntry(target ? "Use Source Label" : "Use Target Label", kLabelChoiceToggleSide);
    int preselect = 0;
    if (CMatrix* configuration = GetConfiguration())
        for (const auto& [text, type] : CLabelExchangeIds::LabelTypeChoices(*configuration))
        {
            // count() before AddEntry is the index the new entry will get. With types 1 and 3
            // offered and default type 3, "default" is 0, the side entry 1, type 1 is 2 and type 3
            // is 3, so 3 is preselected. When the connection's default type is not offered, entry
            // 0 stays preselected.
            if (type == m_Ids.defaultType)
                preselect = m_pAlternate->count();
            m_pAlternate->AddEntry(QString::fromStdString(text), type);
        }
    SEditRecord record;
    record.iItem = row;
    record.iSubItem = kAlternateColumn;
    record.iImage = preselect;
    QRect cell;
    m_pList->GetSubItemRect(row, kAlternateColumn, cell);
    m_pAlternate->BeginEdit(cell, record);
}

void CDialog_CommPorts_LabelExchange::OnEndEditAlternate(int32_t choice)
{
    // Checked again because the tab may have changed since the list was opened.
    if (m_Direction != ELabelDirection::Outbound || m_SelectedId < 0)
        return;
    m_Ids.ChooseAlternate(m_SelectedId, choice);
    UpdateRow(m_SelectedId);
}
