/*
 * Edits a timeline event on working copies: m_Values for the fields and m_Actions for the command
 * rows. SetNewEvent() or SetEvent() fills both, OnInitDialog() shows them, and done() reads the
 * controls back into m_Values on OK. A null m_Event marks a new event, which decides what is
 * editable and whether the times are checked. Changes of time, repetition or selection end in
 * UpdateButtons(), which sets the problem label and the buttons. A press on the drop-down button
 * travels from eventFilter() as a posted event to event() and BeginEdit(), and the choice comes
 * back through EndEdit().
 */
#include "ui/dialogs/objects/timeline_event_dialog.h"

#include <QButtonGroup>
#include <QDateEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QStyledItemDelegate>
#include <qdrawutil.h>
#include <QTimeEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "ui/controls/auto_hide_edit.h"
#include "ui/controls/header_ctrl.h"
#include "ui/dialogs/objects/group_list_page.h"

using namespace timeline_event_dialog;

namespace timeline_event_dialog_widgets {

QDate DateOf(const SLocalTime& t) { return QDate(t.year, t.month, t.day); }
QTime TimeOf(const SLocalTime& t) { return QTime(t.hour, t.minute, t.second); }

SLocalTime Join(const QDate& date, const QTime& time)
{
    return {date.year(), date.month(), date.day(), time.hour(), time.minute(), time.second()};
}

QDateEdit* LongDate(QWidget* parent, int id)
{
    auto* edit = new QDateEdit(parent);
    edit->setObjectName(QString::number(id));
    edit->setDisplayFormat("dddd, d MMMM yyyy");
    edit->setCalendarPopup(true);
    return edit;
}

QTimeEdit* TimeField(QWidget* parent, int id)
{
    auto* edit = new QTimeEdit(parent);
    edit->setObjectName(QString::number(id));
    edit->setDisplayFormat("HH:mm:ss");
    return edit;
}

/// The action cells: the selected row's drop-down button drawn over the text.
class CActionCellDelegate final : public QStyledItemDelegate
{
public:
    // The dialog is both the parent and the source of the selected row, so the delegate cannot
    // outlive what it refers to.
    explicit CActionCellDelegate(CDialog_TimelineEvent& dialog) : QStyledItemDelegate(&dialog), m_Dialog(dialog) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The text is painted first, so that the button covers its right end.
        QStyledItemDelegate::paint(painter, option, index);
        if (index.row() == m_Dialog.SelectedRow())
            m_Dialog.PaintDropButton(*painter, option.rect);
    }

private:
    CDialog_TimelineEvent& m_Dialog;
};

}  // namespace timeline_event_dialog_widgets

using namespace timeline_event_dialog_widgets;

CDialog_TimelineEvent::CDialog_TimelineEvent(QWidget* parent) : QDialog(parent)
{
    setObjectName("CDialog_TimelineEvent");
    setWindowTitle("Timeline Event");
    Build();
}

CDialog_TimelineEvent::~CDialog_TimelineEvent() = default;

void CDialog_TimelineEvent::Build()
{
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    layout->addLayout(grid);
    m_Name = new QLineEdit(this);
    m_Name->setObjectName("1007");
    m_Comment = new QLineEdit(this);
    m_Comment->setObjectName("1010");
    m_FirstTime = TimeField(this, 1407);
    m_FirstDate = LongDate(this, 1406);
    m_TillTime = TimeField(this, 1408);
    m_TillDate = LongDate(this, 1409);
    grid->addWidget(new QLabel("Name:", this), 0, 0);
    grid->addWidget(m_Name, 0, 1, 1, 2);
    grid->addWidget(new QLabel("Comment:", this), 1, 0);
    grid->addWidget(m_Comment, 1, 1, 1, 2);
    grid->addWidget(new QLabel("First occurrence:", this), 2, 0);
    grid->addWidget(m_FirstTime, 2, 1);
    grid->addWidget(m_FirstDate, 2, 2);
    grid->addWidget(new QLabel("Till:", this), 3, 0);
    grid->addWidget(m_TillTime, 3, 1);
    grid->addWidget(m_TillDate, 3, 2);

    grid->addWidget(new QLabel("Repeat:", this), 4, 0);
    auto* repeat = new QHBoxLayout;
    auto* group = new QButtonGroup(this);
    // Both arrays and m_Repeat share one index, which is also the button group's id and the value
    // of SEventValues::repeat. A new order here would change the meaning of the stored choice.
    const char* texts[] = {"Never", "Daily", "Weekly", ""};
    const int ids[] = {1413, 1414, 1415, 1412};
    for (int choice = 0; choice < 4; ++choice)
    {
        m_Repeat[choice] = new QRadioButton(texts[choice], this);
        m_Repeat[choice]->setObjectName(QString::number(ids[choice]));
        group->addButton(m_Repeat[choice], choice);
        repeat->addWidget(m_Repeat[choice]);
    }
    m_Offset = TimeField(this, 1410);
    repeat->addWidget(m_Offset);
    repeat->addWidget(new QLabel("(Time Offset)", this));
    repeat->addStretch(1);
    grid->addLayout(repeat, 4, 1, 1, 2);
    // idClicked comes only from user clicks, not from setChecked(). That is why OnRepeat() can
    // check a button without calling itself again, and why OnInitDialog() has to call OnRepeat()
    // directly.
    connect(group, &QButtonGroup::idClicked, this, [this](int choice) { OnRepeat(choice); });

    layout->addWidget(new QLabel("Actions:", this));
    m_List = new QTreeWidget(this);
    m_List->setObjectName("1411");
    m_List->setRootIsDecorated(false);
    m_List->setAllColumnsShowFocus(true);
    m_List->setSelectionMode(QAbstractItemView::SingleSelection);
    m_List->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_List->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_List->setHeaderLabels({"Name", "Action"});
    m_List->header()->setSectionsMovable(true);
    m_List->header()->setStretchLastSection(false);
    // Action first, then the target's name, which takes the rest of the width.
    m_List->header()->moveSection(1, 0);
    // The header takes logical indexes here: 0 is still "Name", although it now stands second on
    // screen.
    m_List->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_List->setColumnWidth(1, QFontMetrics(m_List->font()).horizontalAdvance("AAAAAAAAAA") + 16);
    // Mouse presses on the rows arrive at the viewport, not at the tree widget, so the filter has
    // to sit there.
    m_List->viewport()->installEventFilter(this);
    m_List->setItemDelegateForColumn(1, new CActionCellDelegate(*this));
    layout->addWidget(m_List, 1);
    // A child of the viewport, because BeginEdit() places it with visualRect(), which gives
    // viewport coordinates.
    m_Commands = new CControl_AutoHideListBox(m_List->viewport());
    connect(m_Commands, &CControl_AutoHideListBox::EndEditSubItem, this,
            [this](const SEditRecord& record, EEditEnd) { EndEdit(record); });
    m_Commands->installEventFilter(this);
    connect(m_List, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });

    m_ProblemLabel = new QLabel(this);
    m_ProblemLabel->setObjectName("problem");
    layout->addWidget(m_ProblemLabel);
    auto* bottom = new QHBoxLayout;
    m_Remove = new QPushButton("Remove", this);
    m_Remove->setObjectName("1094");
    m_Remove->setEnabled(false);
    connect(m_Remove, &QPushButton::clicked, this, [this] { OnRemove(); });
    bottom->addWidget(m_Remove);
    bottom->addStretch(1);
    layout->addLayout(bottom);
    m_Ok = AddOkCancelButtons(this, layout);

    // Connected last: UpdateButtons() uses the problem label, Remove and OK without null checks,
    // so all three must exist before a time can change.
    for (QDateTimeEdit* edit : std::initializer_list<QDateTimeEdit*>{m_FirstDate, m_FirstTime, m_TillDate, m_TillTime, m_Offset})
        connect(edit, &QDateTimeEdit::dateTimeChanged, this, [this] { UpdateButtons(); });
    resize(560, 420);
}

void CDialog_TimelineEvent::SetNewEvent(uint64_t now)
{
    m_Event = nullptr;
    m_Values = NewEventValues(now);
    m_Actions.Load(nullptr);
}

// The event is dereferenced at once, so it must not be null; a new event goes through
// SetNewEvent().
void CDialog_TimelineEvent::SetEvent(CTimeline_Event* event, uint64_t now)
{
    m_Event = event;
    m_Values = LoadEventValues(*event, now);
    m_Actions.Load(event);
}

int CDialog_TimelineEvent::DoModal()
{
    OnInitDialog();
    return RunObjectDialog(*this);
}

void CDialog_TimelineEvent::OnInitDialog()
{
    ShowValues();
    // An existing event keeps its times and repetition: only name and comment go back.
    const bool editable = m_Event == nullptr;
    for (QWidget* field : std::initializer_list<QWidget*>{m_FirstDate, m_FirstTime, m_TillDate, m_TillTime})
        field->setEnabled(editable);
    for (QRadioButton* button : m_Repeat)
        button->setEnabled(editable);
    Fill();
    // Runs after ShowValues(), which checks the button but leaves the offset field's enabled state
    // alone. Its UpdateButtons() call also judges the form once all values are in.
    OnRepeat(m_Values.repeat);
}

// A date or time that changes here already triggers UpdateButtons() while the other controls still
// hold old values, so its result in between means nothing.
void CDialog_TimelineEvent::ShowValues()
{
    m_Name->setText(QString::fromStdString(m_Values.name));
    m_Comment->setText(QString::fromStdString(m_Values.comment));
    m_FirstDate->setDate(DateOf(m_Values.first));
    m_FirstTime->setTime(TimeOf(m_Values.first));
    m_TillDate->setDate(DateOf(m_Values.till));
    m_TillTime->setTime(TimeOf(m_Values.till));
    m_Offset->setTime(TimeOf(m_Values.offset));
    // A repeat value outside 0 to 3 checks no button.
    if (m_Values.repeat >= 0 && m_Values.repeat < 4)
        m_Repeat[m_Values.repeat]->setChecked(true);
}

// Starts from a copy of m_Values, so whatever has no control is carried over, as is the repeat
// value when no button is checked.
SEventValues CDialog_TimelineEvent::ReadControls() const
{
    SEventValues values = m_Values;
    values.name = m_Name->text().toStdString();
    values.comment = m_Comment->text().toStdString();
    values.first = Join(m_FirstDate->date(), m_FirstTime->time());
    values.till = Join(m_TillDate->date(), m_TillTime->time());
    // The offset field has no date of its own, so it borrows that of the first occurrence;
    // ShowValues() uses only the time part.
    values.offset = Join(m_FirstDate->date(), m_Offset->time());
    for (int choice = 0; choice < 4; ++choice)
        if (m_Repeat[choice]->isChecked())
            values.repeat = choice;
    return values;
}

// Serves clicks, where the button is already checked, and direct calls, where it is not. The
// exclusive button group unchecks the former choice.
void CDialog_TimelineEvent::OnRepeat(int choice)
{
    if (choice >= 0 && choice < 4 && !m_Repeat[choice]->isChecked())
        m_Repeat[choice]->setChecked(true);
    // With an existing event the offset stays off whatever the choice, like the other time fields.
    m_Offset->setEnabled(m_Event == nullptr && IsOffsetEnabled(choice));
    UpdateButtons();
}

// An existing event has no problem by definition, since its times cannot be changed here and must
// not block an edit of name or comment. For a new one the text filled in by RuleOf() is the whole
// answer; its return value is not used.
std::string CDialog_TimelineEvent::Problem() const
{
    if (m_Event)
        return {};
    std::string problem;
    RuleOf(ReadControls(), problem);
    return problem;
}

// Derives the state of label and buttons afresh from the controls. With a first occurrence at
// 09:41 and "Till:" at 09:40 on the same day, Problem() returns a text, so the label appears and
// OK goes off until a later change clears it.
void CDialog_TimelineEvent::UpdateButtons()
{
    m_Remove->setEnabled(SelectedRow() >= 0);
    const std::string problem = Problem();
    m_ProblemLabel->setText(QString::fromStdString(problem));
    m_ProblemLabel->setVisible(!problem.empty());
    m_Ok->setEnabled(problem.empty());
}

// Adds the rows in the order of m_Actions.Rows(). The other methods use the list's row number as
// the index into m_Actions, so the list must not be sorted or filtered on its own.
void CDialog_TimelineEvent::Fill()
{
    m_List->clear();
    for (const CEventActions::SRow& row : m_Actions.Rows())
    {
        auto* item = new QTreeWidgetItem(m_List);
        item->setText(0, QString::fromStdString(row.target));
        item->setText(1, QString::fromStdString(row.text));
    }
    // The rebuilt list has no selected row, so Remove has to be switched off.
    UpdateButtons();
}

void CDialog_TimelineEvent::PaintDropButton(QPainter& painter, const QRect& cell) const
{
    // The square leaves one pixel free above and below: a cell 100 wide and 20 high at x 0 gives a
    // side of 18, starting at x 82.
    const int side = cell.height() - 2;
    const QRect square(cell.x() + cell.width() - side, cell.top() + 1, side, side);
    const QColor face(0xC4, 0xC4, 0xC4);
    painter.fillRect(square, face);
    const bool down = m_Commands->isVisible();
    if (down)
    {
        painter.setPen(QColor(0x80, 0x80, 0x80));
        // drawRect() paints one pixel beyond the width and height it is given, so the rectangle is
        // shrunk to keep the frame inside the square.
        painter.drawRect(square.adjusted(0, 0, -1, -1));
    }
    else
        qDrawWinButton(&painter, square, palette(), false, nullptr);
    ListPicture(down ? 21 : 20).paint(&painter, square.adjusted(1, 1, -1, -1));
}

int CDialog_TimelineEvent::SelectedRow() const
{
    const QList<QTreeWidgetItem*> selected = m_List->selectedItems();
    return selected.isEmpty() ? -1 : m_List->indexOfTopLevelItem(selected.front());
}

void CDialog_TimelineEvent::OnRemove()
{
    const int row = SelectedRow();
    if (row < 0)
        return;
    // An open command list belongs to a row number that is about to go or to mean the next action.
    m_Commands->hide();
    // Takes the action out of the working copy only; the event keeps its command until the opener
    // applies Actions().
    m_Actions.Remove(static_cast<size_t>(row));
    m_List->clearSelection();
    Fill();
}

bool CDialog_TimelineEvent::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_List->viewport() && event->type() == QEvent::MouseButtonPress)
    {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // A press on a row that is not yet selected falls through to the tree, which selects it.
        // Only a further press on the button drops the list.
        const QModelIndex index = m_List->indexAt(mouse->position().toPoint());
        // A click on the drop-down button of the selected row's action drops its command list.
        if (mouse->button() == Qt::LeftButton && index.isValid() && index.column() == 1 &&
            index.row() == SelectedRow())
        {
            const QRect cell = m_List->visualRect(index);
            const bool onButton = IsOnDropButton(mouse->position().toPoint().x(), cell.x() + cell.width(), cell.height());
            // Posted instead of called, so the press is finished before the list opens. A press
            // beside the button sends flag 1, which BeginEdit() ignores.
            PostBeginEditSubItem(this, index.row(), onButton ? 0 : 1);
            // Consumed, so the tree does not handle the press as well.
            return true;
        }
    }
    if (watched == m_Commands && (event->type() == QEvent::Show || event->type() == QEvent::Hide))
        m_List->viewport()->update();  // the button's pressed look follows the list
    return QDialog::eventFilter(watched, event);
}

bool CDialog_TimelineEvent::event(QEvent* event)
{
    if (const auto cell = BeginEditSubItemOf(event))
    {
        BeginEdit(cell->first, cell->second);
        return true;
    }
    return QDialog::event(event);
}

void CDialog_TimelineEvent::BeginEdit(int row, int flag)
{
    // The request was posted, so the row may have been removed before it arrives; the bounds are
    // checked here for that reason.
    if (flag != 0 || row < 0 || row >= static_cast<int>(m_Actions.Rows().size()))
        return;
    if (m_Commands->isVisible())
    {
        m_Commands->hide();
        return;
    }
    std::string names;
    if (!m_Actions.CommandNamesOf(static_cast<size_t>(row), names))
        return;
    // Kept for EndEdit(), which looks up the chosen line in these same names.
    m_CommandNames = names;
    m_Commands->clear();
    SEditRecord record;
    record.iItem = row;
    record.iSubItem = 1;
    record.iImage = -1;
    const std::string& current = m_Actions.Rows()[static_cast<size_t>(row)].text;
    for (const SCommandChoice& choice : CommandChoices(names))
    {
        // Taken before AddEntry(), so count() is the position the matching entry is about to get.
        // Without a match iImage stays -1 and nothing is preselected.
        if (choice.text == current)
            record.iImage = m_Commands->count();
        m_Commands->AddEntry(QString::fromStdString(choice.text), choice.line);
    }
    m_Commands->BeginEdit(m_List->visualRect(m_List->model()->index(row, 1)), record);
}

void CDialog_TimelineEvent::EndEdit(const SEditRecord& record)
{
    // The choice goes to the row selected now, not to record.iItem. A negative iImage means that
    // nothing was chosen.
    const int row = SelectedRow();
    if (row < 0 || record.iImage < 0)
        return;
    const std::optional<std::string> text = CommandLine(m_CommandNames, record.iImage);
    if (!text)
        return;
    m_Actions.SetText(static_cast<size_t>(row), *text);
    if (QTreeWidgetItem* item = m_List->topLevelItem(row))
        item->setText(1, QString::fromStdString(*text));
}

// Both OK and Cancel end here. A refused OK returns before the base call, which leaves the dialog
// open; Cancel skips the check and leaves m_Values as loaded.
void CDialog_TimelineEvent::done(int result)
{
    if (result == QDialog::Accepted)
    {
        if (!Problem().empty())
            return;  // OK stays until the times fit
        m_Values = ReadControls();
    }
    m_Commands->hide();
    QDialog::done(result);
}
