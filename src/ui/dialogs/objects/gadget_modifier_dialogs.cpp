/*
 * Runs two dialogs that edit a gadget parameter's modifiers on a private copy. The enumeration
 * dialog expects LoadFrom, then DoModal, then StoreInto after OK; in between, m_Rows holds the
 * truth and the list only mirrors it, list row i showing m_Rows[i]. A tick changes the entry
 * through itemChanged, while a click in the third column posts an event that opens the in-place
 * edit, whose text returns through EndEdit. After such a change UpdateButtons decides whether OK
 * is available. The divider dialog simply moves one integer into a spin box and back on OK.
 */
#include "ui/dialogs/objects/gadget_modifier_dialogs.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <limits>

#include "gadgets/gadget_parameter.h"
#include "ui/controls/auto_hide_edit.h"
#include "ui/dialogs/objects/group_list_page.h"

using namespace gadget_modifier_dialog;

namespace gadget_modifier_dialogs {

// The column numbers follow the order of the header labels set in the constructor.
constexpr int kValueColumn = 0;
constexpr int kNameColumn = 1;
constexpr int kModifiedColumn = 2;

}  // namespace gadget_modifier_dialogs

using namespace gadget_modifier_dialogs;

// --- CDialog_GadgetParameterEnums ---------------------------------------------------------------

CDialog_GadgetParameterEnums::CDialog_GadgetParameterEnums(QWidget* parent) : QDialog(parent)
{
    setObjectName("CDialog_GadgetParameterEnums");
    setWindowTitle("Parameter Modifier");
    auto* layout = new QVBoxLayout(this);
    m_List = new QTreeWidget(this);
    m_List->setObjectName("1697");
    m_List->setRootIsDecorated(false);
    m_List->setAllColumnsShowFocus(true);
    m_List->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_List->setSelectionMode(QAbstractItemView::SingleSelection);
    // Qt's own item editors stay off, so m_Edit is the one way to change a name in the list.
    m_List->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_List->setHeaderLabels({"Value", "Name", "Modified Name"});
    m_List->header()->setStretchLastSection(false);
    m_List->header()->setSectionResizeMode(kNameColumn, QHeaderView::Stretch);
    m_List->header()->setSectionResizeMode(kModifiedColumn, QHeaderView::Stretch);
    m_List->setColumnWidth(kValueColumn, QFontMetrics(m_List->font()).horizontalAdvance("000000") + 32);
    // Mouse presses on the items are delivered to the viewport, not to the tree widget itself, so
    // the filter has to sit there.
    m_List->viewport()->installEventFilter(this);
    layout->addWidget(m_List, 1);
    // As a child of the viewport, the edit shares its coordinates with visualRect, which BeginEdit
    // uses to place it.
    m_Edit = new CControl_AutoHideEdit(m_List->viewport());
    m_Edit->hide();
    // The reason for ending is ignored; EndEdit goes by whether the record carries a text.
    connect(m_Edit, &CControl_AutoHideEdit::EndEditSubItem, this, [this](const SEditRecord& record, EEditEnd) { EndEdit(record); });
    connect(m_List, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int column) {
        const int row = m_List->indexOfTopLevelItem(item);
        if (column != kValueColumn || row < 0 || row >= static_cast<int>(m_Rows.size()))
            return;
        SEnumEntry& entry = *m_Rows[static_cast<size_t>(row)];
        // itemChanged also reports changes other than a tick, so the entry is toggled only when
        // box and entry disagree. A ticked box on a visible entry does nothing.
        if ((item->checkState(kValueColumn) == Qt::Checked) != entry.visible)
            ToggleVisible(entry);
        UpdateButtons();
    });
    m_Problem = new QLabel(this);
    m_Problem->setObjectName("problem");
    m_Problem->setWordWrap(true);
    layout->addWidget(m_Problem);
    m_Ok = AddOkCancelButtons(this, layout);
    resize(420, 320);
}

CDialog_GadgetParameterEnums::~CDialog_GadgetParameterEnums() = default;

void CDialog_GadgetParameterEnums::LoadFrom(const CGadget_Parameter& parameter)
{
    // LoadEnumRows creates fresh row objects, so edits reach no parameter until StoreInto is
    // called.
    m_Rows = LoadEnumRows(parameter.CopyEnumEntries(), parameter.GetEnumModifiers());
}

bool CDialog_GadgetParameterEnums::StoreInto(CGadget_Parameter& parameter) const
{
    return parameter.SetEnumModifiers(StoreEnumRows(m_Rows));
}

int CDialog_GadgetParameterEnums::DoModal()
{
    OnInitDialog();
    return RunObjectDialog(*this);
}

void CDialog_GadgetParameterEnums::OnInitDialog()
{
    // Filling the list would otherwise emit itemChanged for half-built rows and run the tick
    // handler on them.
    const QSignalBlocker quiet(m_List);
    m_List->clear();
    for (size_t i = 0; i < m_Rows.size(); ++i)
    {
        // The constructor appends the item to the list, and ShowRow then looks it up by its index,
        // so it must exist first.
        new QTreeWidgetItem(m_List);
        ShowRow(static_cast<int>(i));
    }
    UpdateButtons();
}

void CDialog_GadgetParameterEnums::ShowRow(int row)
{
    QTreeWidgetItem* item = m_List->topLevelItem(row);
    const SEnumEntry& entry = *m_Rows[static_cast<size_t>(row)];
    // On leaving, the blocker restores the earlier state, so a call from within OnInitDialog
    // leaves the signals blocked there.
    const QSignalBlocker quiet(m_List);
    item->setText(kValueColumn, QString::number(entry.value));
    item->setText(kNameColumn, QString::fromStdString(entry.name));
    item->setText(kModifiedColumn, QString::fromStdString(entry.modifiedName));
    // State pictures: none for a value without a name, a ticked box for a visible one.
    if (const int image = StateImage(entry); image != 0)
    {
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(kValueColumn, image == 2 ? Qt::Checked : Qt::Unchecked);
    }
    else
        item->setFlags(item->flags() & ~Qt::ItemIsUserCheckable);
}

void CDialog_GadgetParameterEnums::UpdateButtons()
{
    const std::string problem = StoreProblem(m_Rows);
    m_Problem->setText(QString::fromStdString(problem));
    m_Problem->setVisible(!problem.empty());
    m_Ok->setEnabled(problem.empty());
}

bool CDialog_GadgetParameterEnums::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_List->viewport() && event->type() == QEvent::MouseButtonPress)
    {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const QModelIndex index = m_List->indexAt(mouse->position().toPoint());
        if (mouse->button() == Qt::LeftButton && index.isValid() && index.column() == kModifiedColumn)
        {
            // The press is swallowed below, so the tree never selects the row itself and it is
            // done here.
            m_List->setCurrentIndex(index);
            // The edit is opened by a posted event, after this mouse press has been dealt with,
            // rather than from inside the filter.
            PostBeginEditSubItem(this, index.row(), kModifiedColumn);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

bool CDialog_GadgetParameterEnums::event(QEvent* event)
{
    if (const auto cell = BeginEditSubItemOf(event))
    {
        BeginEdit(cell->first, cell->second);
        return true;
    }
    return QDialog::event(event);
}

void CDialog_GadgetParameterEnums::BeginEdit(int row, int column)
{
    // This test comes before the range check, so while the edit is open even a request for another
    // cell just closes it.
    if (m_Edit->isVisible())
    {
        m_Edit->hide();
        return;
    }
    if (column != kModifiedColumn || row < 0 || row >= static_cast<int>(m_Rows.size()))
        return;
    SEditRecord record;
    record.iItem = row;
    record.iSubItem = column;
    record.pszText = m_Rows[static_cast<size_t>(row)]->modifiedName;
    m_Edit->setMaxLength(32767);
    m_Edit->BeginEdit(m_List->visualRect(m_List->model()->index(row, column)), record);
}

void CDialog_GadgetParameterEnums::EndEdit(const SEditRecord& record)
{
    // A record without a text changes nothing, whereas one with an empty text clears the modified
    // name.
    if (record.iSubItem != kModifiedColumn || record.iItem < 0 || record.iItem >= static_cast<int>(m_Rows.size()) ||
        !record.pszText)
        return;
    m_Rows[static_cast<size_t>(record.iItem)]->modifiedName = *record.pszText;
    ShowRow(record.iItem);
    // ShowRow blocks the list's signals, so the tick handler does not run and the check of the new
    // name must be requested here.
    UpdateButtons();
}

void CDialog_GadgetParameterEnums::done(int result)
{
    // accept() ends up here too, so an acceptance that does not come from the OK button is still
    // refused while a name cannot be stored.
    if (result == QDialog::Accepted && !StoreProblem(m_Rows).empty())
        return;
    m_Edit->hide();
    QDialog::done(result);
}

// --- CDialog_GadgetParameterModifier ------------------------------------------------------------

CDialog_GadgetParameterModifier::CDialog_GadgetParameterModifier(QWidget* parent) : QDialog(parent)
{
    setObjectName("CDialog_GadgetParameterModifier");
    setWindowTitle("Parameter Modifier");
    auto* layout = new QVBoxLayout(this);
    m_Mode = new QRadioButton("Simple Divider", this);
    m_Mode->setObjectName("1122");
    // Alone in its parent, an auto-exclusive radio button stays checked when clicked.
    m_Mode->setChecked(true);
    auto* row = new QHBoxLayout;
    row->addWidget(m_Mode);
    m_Edit = new QSpinBox(this);
    m_Edit->setObjectName("1125");
    // The divider divides the device's integer values: a negative one would turn them over.
    m_Edit->setRange(0, std::numeric_limits<int32_t>::max());
    row->addWidget(m_Edit, 1);
    layout->addLayout(row);
    layout->addStretch(1);
    AddOkCancelButtons(this, layout);
    resize(300, 110);
}

int CDialog_GadgetParameterModifier::DoModal()
{
    OnInitDialog();
    return RunObjectDialog(*this);
}

// A stored divider of -5 is shown as 0; Cancel leaves -5 in place, while OK replaces it with the
// number shown.
void CDialog_GadgetParameterModifier::OnInitDialog() { m_Edit->setValue(m_Divider < 0 ? 0 : m_Divider); }

void CDialog_GadgetParameterModifier::done(int result)
{
    // The value is taken before the base class ends the dialog, so GetDivider is current once
    // DoModal returns.
    if (result == QDialog::Accepted)
        m_Divider = m_Edit->value();
    QDialog::done(result);
}
