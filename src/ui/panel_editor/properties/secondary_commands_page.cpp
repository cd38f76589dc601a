/*
 * Shows an object's secondary commands as a table and lets the user edit, reorder, delete and drop
 * them. The controller owns the rows and decides every change; the table's items are only copies
 * of its texts, thrown away and rebuilt by FillList. An edit runs from the delegate through
 * EndEdit to the controller, and the refill is queued until the editor has closed, whereas moves,
 * deletions and drops refill at once. m_Current remembers the selected command by address rather
 * than by row, so the selection follows it through a refill. Table rows and controller rows must
 * stay in the same order, as row numbers pass freely between them.
 */
#include "ui/panel_editor/properties/secondary_commands_page.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QStyle>
#include <QVBoxLayout>

#include "document/drag_components.h"
#include "model/component_command.h"
#include "ui/controls/drop_target.h"

using namespace secondary_commands;

/// The cells' in-place editors: a list of the cell's choices or a text, as the rules give; the
/// end of an edit goes to the page, never into the list's items.
class CSecondaryCommandsDelegate final : public QStyledItemDelegate
{
public:
    explicit CSecondaryCommandsDelegate(CDialog_ObjectProperty_SecondaryCommands& page)
        : QStyledItemDelegate(&page), m_Page(page)
    {
    }

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const override
    {
        // BeginEdit may ask for a column other than the cell's own, because the alias is edited
        // inside the Name cell. The request is used up here, so the next edit the user starts goes
        // by its own cell.
        const int column = m_Page.m_EditColumn >= 0 ? m_Page.m_EditColumn : index.column();
        m_Page.m_EditColumn = -1;
        const SEditor editor = m_Page.m_Controller.EditorFor(index.row(), column);
        // createEditor is const but the signals emitted below are not, hence the cast.
        auto* self = const_cast<CSecondaryCommandsDelegate*>(this);
        if (editor.kind == SEditor::eeList)
        {
            auto* list = new QComboBox(parent);
            for (const SChoice& entry : editor.entries)
                list->addItem(QString::fromStdString(entry.text), entry.data);
            list->setCurrentIndex(editor.selected);
            // setModelData only gets the cell's index, which for an alias says Name; the property
            // carries the column really being edited.
            list->setProperty("column", column);
            // activated comes only from a choice by the user, so the setCurrentIndex calls do not
            // trigger it. The commit has to precede the close, because setModelData still reads
            // the list.
            connect(list, &QComboBox::activated, self, [self, list](int chosen) {
                list->setCurrentIndex(chosen);
                Q_EMIT self->commitData(list);
                Q_EMIT self->closeEditor(list, QAbstractItemDelegate::NoHint);
            });
            return list;
        }
        if (editor.kind == SEditor::eeEdit)
        {
            auto* edit = new QLineEdit(QString::fromStdString(editor.text), parent);
            edit->setProperty("column", column);
            return edit;
        }
        // With no editor returned the view does not open the cell for editing.
        return nullptr;
    }
    // Left empty because createEditor has already filled the editor; the default would put the
    // cell's displayed text over it.
    void setEditorData(QWidget*, const QModelIndex&) const override {}
    void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const override
    {
        const int column = editor->property("column").toInt();
        if (auto* list = qobject_cast<QComboBox*>(editor))
        {
            // A list with nothing chosen ends without a change.
            if (list->currentIndex() >= 0)
                m_Page.EndEdit(index.row(), column, list->currentData().toInt(), list->currentText().toStdString());
        }
        else if (auto* edit = qobject_cast<QLineEdit*>(editor))
            m_Page.EndEdit(index.row(), column, 0, edit->text().toStdString());
    }

private:
    CDialog_ObjectProperty_SecondaryCommands& m_Page;
};

CDialog_ObjectProperty_SecondaryCommands::CDialog_ObjectProperty_SecondaryCommands(QWidget* parent)
    : CDialog_ObjectProperty_Base(parent, kClassName, SBuilt{})
{
    setObjectName(kClassName);
    auto* layout = new QHBoxLayout(this);
    m_List = new CListCtrlEx(this);
    m_List->setObjectName(QString::number(kListId));
    m_List->setColumnCount(kColumnCount);
    m_List->setHorizontalHeaderLabels({"", "Application", "Name", "Action", "Condition", "Value"});
    m_List->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_List->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // The first click on a row only selects it; a click on an already selected cell or the edit
    // key opens the editor.
    m_List->setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
    m_List->verticalHeader()->hide();
    // The view does not take ownership of a delegate; this one is deleted as a child of the page.
    m_List->setItemDelegate(new CSecondaryCommandsDelegate(*this));
    QHeaderView* header = m_List->horizontalHeader();
    header->setSectionsMovable(true);
    // Only draws the arrow over Action. The rows themselves have to stay in the controller's
    // order, or their numbers would point at the wrong commands.
    header->setSortIndicator(eeColumn_Action, Qt::AscendingOrder);
    header->setSortIndicatorShown(true);
    const QFontMetrics metrics(font());
    header->resizeSection(eeColumn_Blank, 8);
    header->resizeSection(eeColumn_Application, metrics.horizontalAdvance("AAAAAAAAA") + 16);
    header->resizeSection(eeColumn_Action, metrics.horizontalAdvance("AAAAAAAAAAA") + 16);
    header->resizeSection(eeColumn_Condition, metrics.horizontalAdvance("AAAAAAAAA") + 16);
    header->resizeSection(eeColumn_Value, metrics.horizontalAdvance("AAAAAAA") + 16);
    header->setStretchLastSection(false);
    header->setSectionResizeMode(eeColumn_Name, QHeaderView::Stretch);
    // Places are settled from left to right. Each section is looked up anew, since earlier moves
    // have shifted it, and it comes from a place further right, so the settled ones stay put.
    // Logical column numbers do not change, only where they are shown.
    for (int visual = 0; visual < kColumnCount; ++visual)
        header->moveSection(header->visualIndex(kDisplayOrder[visual]), visual);
    layout->addWidget(m_List, 1);

    auto* buttons = new QVBoxLayout;
    const auto button = [this, buttons](QStyle::StandardPixmap icon, const char* tip, int id) {
        auto* b = new QPushButton(style()->standardIcon(icon), {}, this);
        b->setToolTip(tip);
        b->setObjectName(QString::number(id));
        buttons->addWidget(b);
        return b;
    };
    m_Up = button(QStyle::SP_ArrowUp, "Move Up", 1120);
    m_Down = button(QStyle::SP_ArrowDown, "Move Down", 1121);
    m_Delete = button(QStyle::SP_TrashIcon, "Delete", 1094);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    connect(m_Up, &QPushButton::clicked, this, &CDialog_ObjectProperty_SecondaryCommands::OnUp);
    connect(m_Down, &QPushButton::clicked, this, &CDialog_ObjectProperty_SecondaryCommands::OnDown);
    connect(m_Delete, &QPushButton::clicked, this, &CDialog_ObjectProperty_SecondaryCommands::OnDelete);
    connect(m_List, &QTableWidget::itemSelectionChanged, this, [this] {
        // While FillList empties and rebuilds the table the selection changes too; following it
        // would lose the remembered command.
        if (m_Filling)
            return;
        const int row = CurrentRow();
        m_Current = row >= 0 ? m_Controller.Rows()[static_cast<size_t>(row)].command : nullptr;
        UpdateButtons();
    });
    setMinimumSize(540, 210);
    UpdateButtons();
}

void CDialog_ObjectProperty_SecondaryCommands::OnSetObject()
{
    // The pointer belongs to the previous object's commands and must not be matched against the
    // new ones. The table itself is filled later, by UpdatePage.
    m_Current = nullptr;
    m_Controller.SetObject(GetObject());
}

void CDialog_ObjectProperty_SecondaryCommands::UpdatePage() { FillList(); }

int CDialog_ObjectProperty_SecondaryCommands::CurrentRow() const
{
    const QList<QTableWidgetItem*> selected = m_List->selectedItems();
    const int row = selected.empty() ? -1 : m_List->currentRow();
    // The current row counts only while it is selected. If rows 1 and 3 are selected and
    // Ctrl+click takes 3 out again, 3 may still be current, so the answer falls back to the first
    // selected item's row. With nothing selected it is -1.
    return row >= 0 && row < static_cast<int>(m_Controller.Rows().size()) && m_List->item(row, 0) &&
                   m_List->item(row, 0)->isSelected()
               ? row
               : (selected.empty() ? -1 : selected.front()->row());
}

void CDialog_ObjectProperty_SecondaryCommands::FillList()
{
    m_Filling = true;
    const CMatrix_ComponentCommand* remembered = m_Current;
    m_List->setUpdatesEnabled(false);
    m_List->clearSelection();
    m_List->setRowCount(0);
    m_Controller.Load();
    const std::vector<SRow>& rows = m_Controller.Rows();
    m_List->setRowCount(static_cast<int>(rows.size()));
    int select = -1;
    for (size_t i = 0; i < rows.size(); ++i)
    {
        const SRow& row = rows[i];
        const int r = static_cast<int>(i);
        // In logical column order, the same as the header labels; the first column stays blank.
        const std::string texts[kColumnCount] = {{}, row.application, row.name, row.action, row.condition, row.value};
        for (int column = 0; column < kColumnCount; ++column)
        {
            auto* item = new QTableWidgetItem(QString::fromStdString(texts[column]));
            m_List->setItem(r, column, item);
        }
        const std::string tip = m_Controller.ToolTip(r, eeColumn_Name);
        if (!tip.empty())
            m_List->item(r, eeColumn_Name)->setToolTip(QString::fromStdString(tip));
        // The remembered pointer is only compared, not followed, so it does no harm if its command
        // is no longer among the rows.
        if (row.command == remembered)
            select = r;
    }
    // Set by hand because the selection handler is muted during the fill. A command that has
    // disappeared leaves no current one.
    m_Current = select >= 0 ? remembered : nullptr;
    if (select >= 0)
    {
        m_List->setCurrentCell(select, eeColumn_Application, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    m_List->setUpdatesEnabled(true);
    m_Filling = false;
    UpdateButtons();
}

void CDialog_ObjectProperty_SecondaryCommands::UpdateButtons()
{
    // Goes by the remembered command and not by the table's selection, so with several rows
    // selected the move buttons refer to that one.
    const int row = m_Controller.RowOf(m_Current);
    m_Delete->setEnabled(row >= 0);
    m_Up->setEnabled(m_Controller.CanMove(row, -1));
    m_Down->setEnabled(m_Controller.CanMove(row, +1));
}

void CDialog_ObjectProperty_SecondaryCommands::BeginEdit(int row, int column)
{
    if (row < 0 || row >= m_List->rowCount())
        return;
    // Selecting the row runs the selection handler, which makes its command the current one.
    if (m_Controller.RowOf(m_Current) != row)
        m_List->setCurrentCell(row, eeColumn_Application, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // Must be set before edit(), which calls createEditor straight away. It is reset afterwards in
    // case no editor was created, or a later edit would open for the wrong column.
    m_EditColumn = column;
    m_List->edit(m_List->model()->index(row, column == eeColumn_Alias ? eeColumn_Name : column));
    m_EditColumn = -1;
}

void CDialog_ObjectProperty_SecondaryCommands::EndEdit(int row, int column, int32_t data, const std::string& text)
{
    const EApplied applied = m_Controller.Apply(row, column, data, text);
    // The editor is still closing: the list changes once it is gone.
    if (applied == EApplied::eeOpenAlias)
        QMetaObject::invokeMethod(this, [this, row] { BeginEdit(row, eeColumn_Alias); }, Qt::QueuedConnection);
    else if (applied == EApplied::eeStored)
        QMetaObject::invokeMethod(this, [this] { FillList(); }, Qt::QueuedConnection);
}

void CDialog_ObjectProperty_SecondaryCommands::MoveBy(int delta)
{
    if (m_Controller.Move(m_Controller.RowOf(m_Current), delta))
    {
        // m_Current still names the moved command, so the refill selects it at its new row and
        // further clicks keep moving it. The focus goes back to the list from the button.
        FillList();
        m_List->setFocus();
    }
}

void CDialog_ObjectProperty_SecondaryCommands::OnDelete()
{
    if (!GetObject())
        return;
    // The row numbers are collected first, as deleting and refilling make the selection's indexes
    // useless.
    std::vector<int> rows;
    for (const QModelIndex& index : m_List->selectionModel()->selectedRows())
        rows.push_back(index.row());
    // Forgotten before the deletion, so that the refill does not compare against the address of a
    // deleted command.
    m_Current = nullptr;
    m_Controller.Delete(rows);
    m_Delete->setEnabled(false);
    FillList();
}

uint32_t CDialog_ObjectProperty_SecondaryCommands::OnDragEnter(const QMimeData*, Qt::KeyboardModifiers, const QPoint&)
{
    // The decision is made once on entering and OnDragOver repeats it for every move. It rests on
    // the dragged components and not on the mime data.
    m_DropEffect = m_Controller.AcceptsDrop(GetDraggedComponents()) ? kDropEffectLink : 0;
    return m_DropEffect;
}

uint32_t CDialog_ObjectProperty_SecondaryCommands::OnDragOver(const QMimeData*, Qt::KeyboardModifiers, const QPoint&)
{
    return m_DropEffect;
}

bool CDialog_ObjectProperty_SecondaryCommands::OnDrop(const QMimeData*, uint32_t, const QPoint&)
{
    const std::vector<CMatrix_Component*> dragged = GetDraggedComponents();
    // Without an object or dragged components the drop is reported as not taken and the table
    // stays untouched.
    if (!GetObject() || dragged.empty())
        return false;
    m_Controller.Drop(dragged);
    FillList();
    return true;
}
