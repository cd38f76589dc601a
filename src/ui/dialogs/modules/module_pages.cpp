/*
 * Builds the editing pages for alarms, alarm stacks, both priority stacks, toggle logic and
 * apologies, and creates a page from its class name. Build loads the module into the page's record
 * and makes the controls from it; Apply hands the record to ApplyRecord. Plain controls are read
 * back in Validate or Apply, while the stack pages change their record at once and refill their
 * tables from it. Two stack pages also refill on a timer to show blinking colours. Controls carry
 * numbers as object names, which the toggle and apology pages use to find their fields again.
 */
#include "ui/dialogs/modules/module_pages.h"

#include "ui/dialogs/modules/module_form_pages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QVBoxLayout>

#include <cstring>

#include "app/application.h"
#include "app/user_interface.h"
#include "document/matrix_document.h"
#include "model/signal.h"
#include "modules/alarm.h"
#include "modules/apology.h"
#include "modules/priority_stack.h"
#include "modules/toggle_logic.h"
#include "panels/button_bitmap.h"
#include "timing/gpi.h"
#include "ui/controls/component_drop.h"
#include "ui/controls/picture_buttons.h"
#include "ui/dialogs/pictures/edit_bitmap_dialog.h"

using namespace module_pages;

namespace module_kind_pages {

// The timer ticks ten times in each half period, so a colour change is shown about 50 ms late at
// worst. A full blink cycle takes one second.
constexpr int kBlinkTimerMs = 50;
constexpr int kBlinkHalfPeriodMs = 500;

// Keeps the order of the drag, which matters because the callers judge a drag by its first
// component or take the first one that fits.
std::vector<CMatrix_Component*> DraggedList()
{
    std::vector<CMatrix_Component*> list;
    for (const SDraggedComponent& dragged : DraggedComponents())
        list.push_back(dragged.component);
    return list;
}

QColor ToQColor(ColorValue value) { return QColor(ColorRed(value), ColorGreen(value), ColorBlue(value)); }

/// A state colour cell keeps its colours on a selected row (the row shows its selection in its
/// other cells).
class CStateColourCellDelegate final : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The option is passed as const, so a copy is changed. Without the selected state the base
        // class paints the item's own brushes in place of the highlight colour.
        QStyleOptionViewItem plain(option);
        plain.state &= ~QStyle::State_Selected;
        QStyledItemDelegate::paint(painter, plain, index);
    }
};

template <class T>
T* As(const CControl_ComponentDrop* field)
{
    // Gives null for a missing field, an empty field and a component of another class alike, so a
    // result can go straight into a record where null means unset.
    return field ? dynamic_cast<T*>(field->GetComponent()) : nullptr;
}

QTableWidgetItem* TextCell(const std::string& text)
{
    auto* item = new QTableWidgetItem(QString::fromStdString(text));
    // Leaving out the editable flag keeps the text fixed while the row can still be selected. The
    // item belongs to the table once setItem has taken it.
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    return item;
}

/// Paints an LCD key picture lit in black on the light cell background.
QImage PictureImage(CAsset_ButtonBitmap* picture)
{
    const LcdPixelBuffer* pixels = picture ? picture->GetPixels(false) : nullptr;
    // A row without a picture, or a picture without pixels, yields a null image; the caller tests
    // for that before making an icon.
    if (!pixels)
        return {};
    const LcdPixelBuffer& plane = *pixels;
    QImage image(plane.Width(), plane.Height(), QImage::Format_RGB32);
    // A new QImage starts with undefined content, so the loops write each pixel. The plane is
    // indexed by line first, then by column.
    for (int y = 0; y < plane.Height(); ++y)
        for (int x = 0; x < plane.Width(); ++x)
            image.setPixel(x, y, plane.pixels[y][x] ? qRgb(0, 0, 0) : qRgb(0xF0, 0xF0, 0xF0));
    return image;
}

}  // namespace module_kind_pages

// --- shared parts -----------------------------------------------------------------------------

QLineEdit* CModuleKindPage::MakeNameEdit(const std::string& name)
{
    // The edit is remembered because Name and Sample read its live text. Until it has been made,
    // both work with an empty name.
    m_pName = new QLineEdit(QString::fromStdString(name), this);
    m_pName->setObjectName("1007");
    return m_pName;
}

std::string CModuleKindPage::Name() const { return m_pName ? m_pName->text().toStdString() : std::string(); }

// Depends on the text typed so far, which is why the pages that show it in their colour cells
// refill on every change of the name.
std::string CModuleKindPage::Sample() const { return SampleText(Name()); }

CControl_ComponentDrop* CModuleKindPage::MakeDrop(int id, const CRuntimeClass* cls, CMatrix_Component* shown, int mode)
{
    auto* field = new CControl_ComponentDrop(this);
    field->setObjectName(QString::number(id));
    field->setMinimumSize(160, 22);
    // Mode 0 accepts the class as such. Any other value is passed to the drop rules, which is how
    // a field tells a GPI used as input (1) from one used as output (2).
    if (mode)
        field->Rules().AcceptClassWithMode(cls, mode);
    else
        field->Rules().AcceptClass(cls);
    // The first component is set before a page connects to Changed, so filling the field while
    // building does not run the page's change handler.
    field->SetComponent(shown, 0);
    return field;
}

// --- alarm ------------------------------------------------------------------------------------

CPropertyPage_Module_Alarm::CPropertyPage_Module_Alarm() : CModuleKindPage("Alarm") {}

void CPropertyPage_Module_Alarm::Build()
{
    // With a module of another class, or none, the record keeps its initial values and the page is
    // built from those.
    if (auto* alarm = dynamic_cast<CModule_Alarm*>(GetModule()))
        m_Record.Load(*alarm);
    auto* grid = new QGridLayout(this);
    int row = 0;
    // Shares the row counter with the checkboxes placed directly below, so the order of the calls
    // is the order on the page.
    auto label = [&](const char* text, QWidget* field) {
        grid->addWidget(new QLabel(text, this), row, 0);
        grid->addWidget(field, row, 1, 1, 4);
        ++row;
    };
    label("Module Name:", MakeNameEdit(m_Record.name));
    m_pTrigger = MakeDrop(1626, CGpi::GetThisClass(), m_Record.trigger);
    label("Trigger:", m_pTrigger);
    m_pInherit = new QCheckBox("Inherit Colors", this);
    m_pInherit->setObjectName("1251");
    m_pInherit->setChecked(m_Record.inheritColors);
    grid->addWidget(m_pInherit, row++, 1, 1, 4);
    m_pDependent = MakeDrop(1635, CmSignal::GetThisClass(), m_Record.dependentSignal);
    label("Dependent Signal:", m_pDependent);
    m_pSecondary = MakeDrop(1640, CmSignal::GetThisClass(), m_Record.secondarySignal);
    label("Secondary Signal:", m_pSecondary);
    m_pNuisance = new QCheckBox("Allow \"nuisance\"", this);
    m_pNuisance->setObjectName("1253");
    m_pNuisance->setChecked(m_Record.allowNuisance);
    grid->addWidget(m_pNuisance, row++, 1, 1, 4);

    auto* colours = new QGroupBox("State Colors", this);
    auto* colourGrid = new QGridLayout(colours);
    colourGrid->addWidget(new QLabel("tqzPanel", colours), 0, 1);
    colourGrid->addWidget(new QLabel("Blink", colours), 0, 2);
    colourGrid->addWidget(new QLabel("KRPxx", colours), 0, 4);
    // One line of control numbers per state, in the same order as kStates and sets. Rows 0 and 1
    // are the ones that inheriting switches off, so the order must not change.
    static constexpr int kIds[3][4] = {{1630, 1252, 1631, 1632}, {1623, 1257, 1624, 1369}, {1367, 1258, 1368, 1370}};
    static constexpr const char* kStates[3] = {"Non-Signalled:", "Signalled:", "Processing:"};
    ColorSet* sets[3] = {&m_Record.nonSignalled, &m_Record.signalled, &m_Record.processing};
    for (int state = 0; state < 3; ++state)
    {
        colourGrid->addWidget(new QLabel(kStates[state], colours), 1 + state, 0);
        // Each row is given the record's own colour set. Validate does not copy colours back from
        // the rows, so a copy passed here would lose the edits.
        m_Rows[static_cast<size_t>(state)] =
            std::make_unique<CStateColorControls>(colours, colourGrid, 1 + state, "Text", *sets[state], kIds[state]);
    }
    m_pCopy = new QPushButton("CPY", colours);
    m_pCopy->setObjectName("1614");
    colourGrid->addWidget(m_pCopy, 4, 4);
    grid->addWidget(colours, row++, 0, 1, 5);

    m_pEnable = MakeDrop(1687, CGpi::GetThisClass(), m_Record.enable, 1);
    label("Enable GPI:", m_pEnable);
    m_pGpo = MakeDrop(1616, CGpi::GetThisClass(), m_Record.signalledGpo, 2);
    label("Signalled GPO:", m_pGpo);
    m_pPriority = new QComboBox(this);
    m_pPriority->setObjectName("1669");
    // The record stores the position in this box, so the entries must stay in the order of
    // AlarmPriorities: index 0 is the value 20, index 4 is -20.
    for (const auto& [text, value] : AlarmPriorities())
        m_pPriority->addItem(text, value);
    m_pPriority->setCurrentIndex(m_Record.priorityIndex);
    label("Priority:", m_pPriority);
    m_pAcknowledge = new QCheckBox("Acknowledge Required", this);
    m_pAcknowledge->setObjectName("1638");
    m_pAcknowledge->setChecked(m_Record.acknowledgeRequired);
    grid->addWidget(m_pAcknowledge, row++, 1, 1, 4);
    m_pShowAfter = new QCheckBox("Show in Stack after Acknowledge", this);
    m_pShowAfter->setObjectName("1639");
    m_pShowAfter->setChecked(m_Record.showInStackAfterAcknowledge);
    grid->addWidget(m_pShowAfter, row++, 1, 1, 4);
    m_pVoice = new QLineEdit(QString::fromStdString(m_Record.voiceMessage), this);
    m_pVoice->setObjectName("1125");
    label("Voice Message:", m_pVoice);
    grid->setRowStretch(row, 1);

    // The clicked signal comes from the user and not from setChecked, so code that sets the box
    // itself has to call UpdateColorControls afterwards.
    connect(m_pInherit, &QCheckBox::clicked, this, [this] { UpdateColorControls(); });
    // Connected after the fields and the box have been filled; run earlier, the handler would
    // replace the stored inherit setting.
    connect(m_pTrigger, &CControl_ComponentDrop::Changed, this, [this] { OnTriggerChanged(); });
    connect(m_pCopy, &QPushButton::clicked, this, [this] { OnCopy(); });
    UpdateColorControls();
}

void CPropertyPage_Module_Alarm::OnTriggerChanged()
{
    // Each change to a GPI ticks the box again, even if it had been cleared by hand. Without a GPI
    // there is nothing to inherit from, so the box is cleared and disabled.
    const bool gpi = module_kind_pages::As<CGpi>(m_pTrigger) != nullptr;
    m_pInherit->setEnabled(gpi);
    m_pInherit->setChecked(gpi);
    UpdateColorControls();
}

void CPropertyPage_Module_Alarm::UpdateColorControls()
{
    // A disabled box does not count as inheriting. The third row, processing, is left alone
    // because only the first two states are taken from the trigger.
    const bool inherited = m_pInherit->isChecked() && m_pInherit->isEnabled();
    m_Rows[0]->SetEnabled(!inherited);
    m_Rows[1]->SetEnabled(!inherited);
}

void CPropertyPage_Module_Alarm::OnCopy()
{
    // The single button serves all three states, whether or not inheriting has disabled the first
    // two rows.
    for (auto& row : m_Rows)
        row->CopyKeyColor();
}

bool CPropertyPage_Module_Alarm::Validate()
{
    using module_kind_pages::As;
    // Copies the controls into the record and never refuses. Apply only passes the record on, so
    // this has to run first or the edits made in these controls are not stored.
    m_Record.name = Name();
    m_Record.trigger = As<CGpi>(m_pTrigger);
    m_Record.dependentSignal = As<CmSignal>(m_pDependent);
    m_Record.secondarySignal = As<CmSignal>(m_pSecondary);
    m_Record.enable = As<CGpi>(m_pEnable);
    m_Record.signalledGpo = As<CGpi>(m_pGpo);
    m_Record.inheritColors = m_pInherit->isChecked();
    m_Record.allowNuisance = m_pNuisance->isChecked();
    m_Record.acknowledgeRequired = m_pAcknowledge->isChecked();
    m_Record.showInStackAfterAcknowledge = m_pShowAfter->isChecked();
    m_Record.voiceMessage = m_pVoice->text().toStdString();
    m_Record.priorityIndex = m_pPriority->currentIndex();
    return true;
}

void CPropertyPage_Module_Alarm::Apply()
{
    // Reads no control itself; it relies on the record that Validate has just filled.
    ApplyRecord(m_Record);
}

// --- the stack lists --------------------------------------------------------------------------

QTableWidget* CStackListPage::MakeList(const char* id, const QStringList& columns)
{
    // Starts with no rows, since Refill inserts them from the record. Built-in editing is off,
    // which leaves the double click to the page's own dialogs.
    auto* list = new QTableWidget(0, static_cast<int>(columns.size()), this);
    list->setObjectName(id);
    list->setHorizontalHeaderLabels(columns);
    list->verticalHeader()->hide();
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setShowGrid(true);
    list->horizontalHeader()->setStretchLastSection(true);
    // Runs on every change of the selection, including those made by code. Refill therefore blocks
    // the table's signals while it rebuilds the rows.
    connect(list, &QTableWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
    return list;
}

void CStackListPage::MakeButtons()
{
    // Creates the buttons without placing them; each page puts them into its own layout. They must
    // exist before the first Refill, which ends by setting their state.
    m_pUp = new QPushButton("UP", this);
    m_pUp->setObjectName("1120");
    m_pDelete = new QPushButton("DEL", this);
    m_pDelete->setObjectName("1330");
    m_pDown = new QPushButton("DOWN", this);
    m_pDown->setObjectName("1121");
    for (QPushButton* button : {m_pUp, m_pDelete, m_pDown})
    {
        // In a dialog a push button is an auto default button, and Enter in the name edit could
        // then press UP.
        button->setAutoDefault(false);
        button->setEnabled(false);
    }
    // The argument is the change in row number: -1 goes towards the top, 1 towards the bottom.
    connect(m_pUp, &QPushButton::clicked, this, [this] { Move(-1); });
    connect(m_pDown, &QPushButton::clicked, this, [this] { Move(1); });
    connect(m_pDelete, &QPushButton::clicked, this, [this] { Remove(); });
}

void CStackListPage::SetButtons(const SStackButtons& buttons)
{
    m_pDelete->setEnabled(buttons.remove);
    m_pUp->setEnabled(buttons.up);
    m_pDown->setEnabled(buttons.down);
}

void CStackListPage::StartBlinkTimer()
{
    m_BlinkTimer.setInterval(module_kind_pages::kBlinkTimerMs);
    // The phase comes from the clock and not from counted ticks, so a late tick does not shift it
    // and separate tables blink together. At 1250 ms the division gives 2 and phase 0, at 1750 ms
    // it gives 3 and phase 1. Call this once per page, because a second call would connect the
    // timer again.
    connect(&m_BlinkTimer, &QTimer::timeout, this, [this] {
        SetBlinkPhase(static_cast<int>((QDateTime::currentMSecsSinceEpoch() / module_kind_pages::kBlinkHalfPeriodMs) % 2));
    });
    m_BlinkTimer.start();
}

void CStackListPage::SetBlinkPhase(int phase)
{
    // Most ticks fall inside the same half period. Leaving here keeps the table from being rebuilt
    // twenty times a second.
    if (phase == m_BlinkPhase)
        return;
    m_BlinkPhase = phase;
    Refill();
}

std::pair<int, int> CStackListPage::HitCell(QWidget* page, QTableWidget* list, const QPoint& point)
{
    // indexAt expects viewport coordinates, so the point is mapped from the page, which has to be
    // an ancestor of the list.
    const QPoint local = list->viewport()->mapFrom(page, point);
    if (!list->viewport()->rect().contains(local))
        return {-1, -1};
    // Empty space below the last row gives -1 for both values, the same as a point on the header
    // or outside the list.
    const QModelIndex index = list->indexAt(local);
    return {index.isValid() ? index.row() : -1, index.isValid() ? index.column() : -1};
}

namespace module_kind_pages {

/// Paints a colour cell with the first pair (phase 0) or the blink pair (phase 1).
void PaintColourCell(QTableWidgetItem* item, const ColorSet& colors, int phase)
{
    const ColorPair& pair = phase == 0 ? colors.Pair1() : colors.Pair2();
    // The first colour of a pair is the text, the second the background.
    item->setForeground(ToQColor(pair.first));
    item->setBackground(ToQColor(pair.second));
}

int SelectedRowOf(const QTableWidget* list)
{
    // Selection is by single whole rows, so the cells found here share one row and the first is
    // enough.
    const QList<QTableWidgetItem*> selected = list->selectedItems();
    return selected.isEmpty() ? -1 : selected.front()->row();
}

}  // namespace module_kind_pages

// --- alarm stack ------------------------------------------------------------------------------

CPropertyPage_Module_AlarmStack::CPropertyPage_Module_AlarmStack() : COneListStackPage("Alarm Stack") {}

void CPropertyPage_Module_AlarmStack::Build()
{
    if (auto* stack = dynamic_cast<CModule_AlarmStack*>(GetModule()))
        m_Record.Load(*stack);
    auto* layout = new QVBoxLayout(this);
    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(new QLabel("Module Name:", this));
    nameRow->addWidget(MakeNameEdit(m_Record.name));
    layout->addLayout(nameRow);
    m_pNuisance = new QCheckBox("Allow \"nuisance\"", this);
    m_pNuisance->setObjectName("1253");
    m_pNuisance->setChecked(m_Record.allowNuisance);
    m_pNames = new QCheckBox("Display Alarm Names", this);
    m_pNames->setObjectName("1251");
    m_pNames->setChecked(m_Record.displayAlarmNames);
    layout->addWidget(m_pNuisance);
    layout->addWidget(m_pNames);
    layout->addWidget(new QLabel("Priority Stack:", this));
    m_pList = MakeList("1620", {"Description", "Signal", "Pend."});
    // A view does not own its delegates, so the list is made their parent and deletes them with
    // itself.
    for (int column : {1, 2})
        m_pList->setItemDelegateForColumn(column, new module_kind_pages::CStateColourCellDelegate(m_pList));
    layout->addWidget(m_pList, 1);
    MakeButtons();
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(UpButton());
    buttons->addWidget(DeleteButton());
    buttons->addWidget(DownButton());
    layout->addLayout(buttons);
    connect(m_pList, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { OnDoubleClick(row); });
    // The colour cells show a sample made from the name, so typing has to redraw them.
    connect(NameEdit(), &QLineEdit::textChanged, this, [this] { Refill(); });
    Refill();
    StartBlinkTimer();
}

void CPropertyPage_Module_AlarmStack::Refill()
{
    using namespace module_kind_pages;
    // Emptying the table drops the selection, so its row number is kept and selected again at the
    // end. It is the position that is kept: after an insertion above, the same number may mark
    // another alarm.
    const int keep = SelectedRow();
    // Without the blocker the selection handler could run on a half-filled table. The buttons are
    // set once by the explicit call at the end instead.
    const QSignalBlocker blocker(m_pList);
    m_pList->setRowCount(0);
    const std::string sample = Sample();
    for (const SAlarmStackRow& row : m_Record.rows)
    {
        const int r = m_pList->rowCount();
        m_pList->insertRow(r);
        m_pList->setItem(r, 0, TextCell(RowText(row.alarm)));
        // "Signal": the alarm's signalled colours (its trigger's when it inherits them);
        // "Pend.": its processing colours; the Idle row shows its own.
        ColorSet signal = row.colors;
        ColorSet pending = row.colors;
        if (row.alarm)
        {
            signal = row.alarm->GetSignalledColors();
            // An alarm that inherits but has no trigger keeps showing its own signalled colours.
            if (row.alarm->GetInheritColors() && row.alarm->GetTrigger())
                signal = row.alarm->GetTrigger()->GetColorsSignalled();
            pending = row.alarm->GetProcessingColors();
        }
        // Both cells use the same text and the same phase, so the signalled and pending colours of
        // a row change in step.
        for (int column = 1; column <= 2; ++column)
        {
            QTableWidgetItem* item = TextCell(sample);
            PaintColourCell(item, column == 1 ? signal : pending, BlinkPhase());
            m_pList->setItem(r, column, item);
        }
    }
    // If the list has become shorter than the kept number, nothing is selected and the buttons
    // follow that.
    if (keep >= 0 && keep < m_pList->rowCount())
        m_pList->selectRow(keep);
    UpdateButtons();
}

bool CPropertyPage_Module_AlarmStack::DropAlarms(int row, const std::vector<CMatrix_Component*>& dragged)
{
    // The first dragged alarm goes in; other components are ignored.
    for (CMatrix_Component* component : dragged)
        if (auto* alarm = dynamic_cast<CModule_Alarm*>(component))
        {
            // The table is refilled whether or not the record took the alarm, and the caller
            // learns the record's answer.
            const bool inserted = m_Record.InsertAlarm(row, alarm);
            Refill();
            return inserted;
        }
    return false;
}

void CPropertyPage_Module_AlarmStack::OnDoubleClick(int row)
{
    // With four rows only row 3 passes. The first test also covers an empty record, where the last
    // index would be -1 and back() must not be reached.
    if (row < 0 || row != static_cast<int>(m_Record.rows.size()) - 1)
        return;  // only the Idle row has colours of its own
    CDialog_Module_AlarmStackEntry dialog(this, "CDialog_Module_AlarmStackEntry");
    dialog.SetPreviewText(Sample());
    // The dialog receives the colours through LoadColors, and the record is written only after it
    // has been confirmed, so cancelling leaves the row as it was.
    dialog.LoadColors(m_Record.rows.back().colors);
    if (!dialog.Run())
        return;
    m_Record.rows.back().colors = dialog.StoreColors();
    Refill();
    SelectRow(row);
}

uint32_t CPropertyPage_Module_AlarmStack::OnDragOver(const QMimeData*, Qt::KeyboardModifiers, const QPoint& point)
{
    // Offers a drop on any row without looking at what is dragged; the choice of the alarm is left
    // to DropAlarms.
    return HitCell(this, m_pList, point).first >= 0 ? kDropLink : kDropNone;
}

bool CPropertyPage_Module_AlarmStack::OnDrop(const QMimeData*, uint32_t, const QPoint& point)
{
    const int row = HitCell(this, m_pList, point).first;
    if (row >= 0)
        DropAlarms(row, module_kind_pages::DraggedList());
    // The result says that the drop landed on a row, not that an alarm was inserted.
    return row >= 0;
}

void CPropertyPage_Module_AlarmStack::Apply()
{
    // Only the name and the two boxes are read here, because the rows were changed in the record
    // as each edit was made.
    m_Record.name = Name();
    m_Record.allowNuisance = m_pNuisance->isChecked();
    m_Record.displayAlarmNames = m_pNames->isChecked();
    ApplyRecord(m_Record);
}

// --- priority stack ---------------------------------------------------------------------------

CPropertyPage_Module_PriorityStack::CPropertyPage_Module_PriorityStack() : CStackListPage("Priority Stack - Visual") {}

void CPropertyPage_Module_PriorityStack::Build()
{
    if (auto* stack = dynamic_cast<CModule_PriorityStack*>(GetModule()))
        m_Record.Load(*stack);
    auto* layout = new QGridLayout(this);
    layout->addWidget(new QLabel("Module Name:", this), 0, 0);
    layout->addWidget(MakeNameEdit(m_Record.name), 0, 1, 1, 2);
    layout->addWidget(new QLabel("Colour Stack:", this), 1, 0);
    layout->addWidget(new QLabel("Picture Stack:", this), 1, 1);
    m_pColours = MakeList("1806", {"Input", "Colour"});
    m_pPictures = MakeList("1621", {"Input", "Picture"});
    m_pColours->setItemDelegateForColumn(1, new module_kind_pages::CStateColourCellDelegate(m_pColours));
    // The rows and the column are a little larger than the 64 by 32 icons, so a key picture is
    // shown at full size.
    m_pPictures->verticalHeader()->setDefaultSectionSize(34);
    m_pPictures->setColumnWidth(1, 72);
    m_pPictures->setIconSize(QSize(64, 32));
    layout->addWidget(m_pColours, 2, 0);
    layout->addWidget(m_pPictures, 2, 1);
    MakeButtons();
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(UpButton());
    buttons->addWidget(DeleteButton());
    buttons->addWidget(DownButton());
    buttons->addStretch(1);
    layout->addLayout(buttons, 2, 2);
    for (int list = 0; list < 2; ++list)
    {
        QTableWidget* table = list == 0 ? m_pColours : m_pPictures;
        // The two tables share one selection, held in m_SelectedList and m_SelectedRow. Choosing a
        // row here records it and clears the other table, whose signals are blocked so that its
        // handlers do not run in the middle. An empty selection resets the pair only if this table
        // owned it.
        connect(table, &QTableWidget::itemSelectionChanged, this, [this, list, table] {
            const int row = module_kind_pages::SelectedRowOf(table);
            if (row >= 0)
            {
                m_SelectedList = list;
                m_SelectedRow = row;
                const QSignalBlocker blocker(list == 0 ? m_pPictures : m_pColours);
                (list == 0 ? m_pPictures : m_pColours)->clearSelection();
            }
            else if (m_SelectedList == list)
                m_SelectedList = m_SelectedRow = -1;
            // The handler from MakeList was connected first and so ran with the former selection.
            // The buttons have to be set again now that the new one is recorded.
            UpdateButtons();
        });
    }
    connect(m_pColours, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { OnColourDoubleClick(row); });
    connect(m_pPictures, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { OnPictureDoubleClick(row); });
    connect(NameEdit(), &QLineEdit::textChanged, this, [this] { Refill(); });
    Refill();
    StartBlinkTimer();
}

void CPropertyPage_Module_PriorityStack::Refill()
{
    using namespace module_kind_pages;
    // Emptying a table that holds the selection could report an empty one and reset m_SelectedList
    // and m_SelectedRow. The blockers keep both values alive through the refill, so a blink does
    // not lose the selected row.
    const QSignalBlocker colourBlocker(m_pColours);
    const QSignalBlocker pictureBlocker(m_pPictures);
    m_pColours->setRowCount(0);
    m_pPictures->setRowCount(0);
    const std::string sample = Sample();
    for (const SPriorityStackRow& row : m_Record.colours)
    {
        const int r = m_pColours->rowCount();
        m_pColours->insertRow(r);
        m_pColours->setItem(r, 0, TextCell(RowText(row.input)));
        QTableWidgetItem* item = TextCell(sample);
        PaintColourCell(item, row.colors, BlinkPhase());
        m_pColours->setItem(r, 1, item);
    }
    for (const SPriorityStackRow& row : m_Record.pictures)
    {
        const int r = m_pPictures->rowCount();
        m_pPictures->insertRow(r);
        m_pPictures->setItem(r, 0, TextCell(RowText(row.input)));
        // The picture is shown as an icon without text. If there is no image, the cell is left
        // plain.
        QTableWidgetItem* item = TextCell(std::string());
        const QImage image = PictureImage(row.picture);
        if (!image.isNull())
            item->setIcon(QIcon(QPixmap::fromImage(image)));
        // The same grey as the unlit pixels of PictureImage, so the icon merges with its cell.
        item->setBackground(QColor(0xF0, 0xF0, 0xF0));
        m_pPictures->setItem(r, 1, item);
    }
    // Selects by the remembered position. After row 1 of four has been removed, the former row 2
    // is selected as the new row 1. A position past the end clears both values together.
    if (m_SelectedList >= 0 && m_SelectedRow >= 0 && m_SelectedRow < (m_SelectedList == 0 ? m_pColours : m_pPictures)->rowCount())
        (m_SelectedList == 0 ? m_pColours : m_pPictures)->selectRow(m_SelectedRow);
    else
        m_SelectedList = m_SelectedRow = -1;
    UpdateButtons();
}

void CPropertyPage_Module_PriorityStack::SelectRow(int list, int row)
{
    // The tables are created in Build, so a call made before the page has been shown must build it
    // first.
    EnsureBuilt();
    QTableWidget* table = list == 0 ? m_pColours : m_pPictures;
    // Signals are not blocked here: the handlers from Build update the shared selection and the
    // buttons. A row out of range simply leaves nothing selected.
    m_pColours->clearSelection();
    m_pPictures->clearSelection();
    if (row >= 0 && row < table->rowCount())
        table->selectRow(row);
}

void CPropertyPage_Module_PriorityStack::UpdateButtons()
{
    // Rows is not asked for list -1. The empty value turns all three buttons off.
    if (m_SelectedList < 0)
        SetButtons({});
    else
        SetButtons(StackButtons(m_SelectedRow, static_cast<int>(Rows(m_SelectedList).size())));
}

void CPropertyPage_Module_PriorityStack::Remove()
{
    // StackRemove refuses the bottom row and positions out of range; the table is then still
    // correct and needs no refill.
    if (m_SelectedList < 0 || !StackRemove(Rows(m_SelectedList), m_SelectedRow))
        return;
    Refill();
}

void CPropertyPage_Module_PriorityStack::Move(int delta)
{
    if (m_SelectedList < 0 || !StackMove(Rows(m_SelectedList), m_SelectedRow, delta))
        return;
    // Must come before Refill, which selects by this number. A row moved from 2 to 1 then stays
    // selected and can be moved again with the next click.
    m_SelectedRow += delta;
    Refill();
}

bool CPropertyPage_Module_PriorityStack::DropInputs(int list, int row, uint32_t effect,
                                                    const std::vector<CMatrix_Component*>& dragged)
{
    // The qualification is needed, since the plain name would find this member function. The first
    // callback makes a row to insert, the second changes the input of an existing row.
    const bool changed = module_pages::DropInputs(
        Rows(list), row, effect, dragged,
        [](CMatrix_Component* input) {
            // A new row starts with initialised colours and takes only the input from the drag.
            SPriorityStackRow made;
            made.input = input;
            made.colors.Init();
            return made;
        },
        [](SPriorityStackRow& target, CMatrix_Component* input) {
            // Replacing touches nothing but the input, so the row keeps its colours and picture.
            // An input that is not boolean is refused and leaves the row unchanged.
            if (!IsBooleanInput(input))
                return false;
            target.input = input;
            return true;
        });
    Refill();
    return changed;
}

bool CPropertyPage_Module_PriorityStack::DropBitmap(int row, const QImage& image)
{
    // The picture is created inside the document, so without one there is nowhere to put it. A row
    // of -1, from a drop beside the rows, ends here too.
    if (!GetDocument() || row < 0 || row >= static_cast<int>(m_Record.pictures.size()))
        return false;
    const QImage plain = image.convertToFormat(QImage::Format_RGB32);
    // RGB32 pixels are read with an alpha byte of 0xFF. The mask removes it, so white arrives as
    // 0xFFFFFF and not as 0xFFFFFFFF.
    CAsset_ButtonBitmap* picture = PictureFromBitmap(*GetDocument(), plain.width(), plain.height(),
                                                     [&plain](int x, int y) { return plain.pixel(x, y) & 0xFFFFFFu; });
    if (!picture)
        return false;
    // Reached only with a picture in hand, so a failed conversion keeps the row's former one.
    m_Record.pictures[static_cast<size_t>(row)].picture = HoldPicture(picture);
    Refill();
    return true;
}

void CPropertyPage_Module_PriorityStack::OnColourDoubleClick(int row)
{
    if (row < 0 || row >= static_cast<int>(m_Record.colours.size()))
        return;
    CDialog_Module_PriorityStackEntry dialog(this);
    dialog.SetPreviewText(Sample());
    dialog.LoadColors(m_Record.colours[static_cast<size_t>(row)].colors);
    if (!dialog.Run())
        return;
    m_Record.colours[static_cast<size_t>(row)].colors = dialog.StoreColors();
    // The selection is set before Refill, which then marks the edited row and clears any selection
    // in the picture table.
    m_SelectedList = 0;
    m_SelectedRow = row;
    Refill();
}

// Adds a holder to the page's list for the new picture and passes it to InternButtonBitmap.
// Callers must store the returned pointer and not the one they passed in, as the two may differ.
// The document is used without a test, so it has to be checked beforehand.
CAsset_ButtonBitmap* CPropertyPage_Module_PriorityStack::HoldPicture(CAsset_ButtonBitmap* made)
{
    CComponentPointer<CAsset_ButtonBitmap>& holder = m_PictureHolders.emplace_back(nullptr, eeComponentPointer_Refer);
    return GetDocument()->GetMatrix().InternButtonBitmap(holder, made, false, false);
}

void CPropertyPage_Module_PriorityStack::OnPictureDoubleClick(int row)
{
    CMatrix_Document* document = GetDocument();
    if (!document || row < 0 || row >= static_cast<int>(m_Record.pictures.size()))
        return;
    // This is a reference into the record, so nothing may add or remove pictures while the dialog
    // is open. The blink timer's Refill only reads the rows.
    SPriorityStackRow& entry = m_Record.pictures[static_cast<size_t>(row)];
    const std::optional<LcdPixelBuffer> pixels = EditKeyBitmap(entry.picture, eeLcdPicture_64x32, this);
    // No value means that the edit gave no picture; leaving here adds no holder and keeps the old
    // picture.
    if (!pixels)
        return;
    CComponentPointer<CAsset_ButtonBitmap>& holder = m_PictureHolders.emplace_back(nullptr, eeComponentPointer_Refer);
    entry.picture = StoreEditedBitmap(document->GetMatrix(), &document->GetCommissioner(), holder, eeLcdPicture_64x32, *pixels);
    m_SelectedList = 1;
    m_SelectedRow = row;
    Refill();
}

QTableWidget* CPropertyPage_Module_PriorityStack::ListAt(const QPoint& point, int& list, int& row, int& column)
{
    // The reference parameter itself counts the tables, so it names the one that was hit. When
    // null is returned it has run on to 2 and must not be used as a list.
    for (list = 0; list < 2; ++list)
    {
        QTableWidget* table = list == 0 ? m_pColours : m_pPictures;
        // Tests the whole table including its header, whereas HitCell looks only at the rows area.
        // A table can therefore be returned with row and column at -1.
        if (table->rect().contains(table->mapFrom(this, point)))
        {
            std::tie(row, column) = HitCell(this, table, point);
            return table;
        }
    }
    return nullptr;
}

uint32_t CPropertyPage_Module_PriorityStack::OnDragOver(const QMimeData* data, Qt::KeyboardModifiers keys, const QPoint& point)
{
    int list = 0, row = -1, column = -1;
    if (!ListAt(point, list, row, column))
        return CStackListPage::OnDragOver(data, keys, point);
    // Tested before the components, because an image dragged in from elsewhere brings none and
    // would be refused below. The row is checked later, in DropBitmap.
    if (list == 1 && data && data->hasImage())
        return kDropLink;
    const std::vector<CMatrix_Component*> dragged = module_kind_pages::DraggedList();
    // The first component decides for the whole drag. Below the rows the column is -1, so that
    // space is refused together with the second column.
    if (dragged.empty() || !IsBooleanInput(dragged.front()) || column != 0)
        return kDropNone;
    // Over row 1 of four this offers a replacement, or an insertion while Control is held; the
    // bottom row always inserts.
    return StackDropEffect(row, static_cast<int>(Rows(list).size()), keys & Qt::ControlModifier);
}

bool CPropertyPage_Module_PriorityStack::OnDrop(const QMimeData* data, uint32_t effect, const QPoint& point)
{
    int list = 0, row = -1, column = -1;
    if (!ListAt(point, list, row, column))
        return CStackListPage::OnDrop(data, effect, point);
    if (list == 1 && data && data->hasImage())
        return DropBitmap(row, qvariant_cast<QImage>(data->imageData()));
    // The link effect replaces the input of a row and so counts only in the Input column.
    if (effect == kDropLink && column != 0)
        return false;
    return DropInputs(list, row, effect, module_kind_pages::DraggedList());
}

void CPropertyPage_Module_PriorityStack::Apply()
{
    // Both lists are already up to date in the record; the name is the one value still held by a
    // control.
    m_Record.name = Name();
    ApplyRecord(m_Record);
}

// --- priority stack logic ---------------------------------------------------------------------

CPropertyPage_Module_PriorityStackLogic::CPropertyPage_Module_PriorityStackLogic()
    : COneListStackPage("Priority Stack - Logic")
{
}

void CPropertyPage_Module_PriorityStackLogic::Build()
{
    if (auto* stack = dynamic_cast<CModule_PriorityStackLogic*>(GetModule()))
        m_Record.Load(*stack);
    auto* layout = new QVBoxLayout(this);
    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(new QLabel("Module Name:", this));
    nameRow->addWidget(MakeNameEdit(m_Record.name));
    layout->addLayout(nameRow);
    layout->addWidget(new QLabel("Priority Stack:", this));
    m_pList = MakeList("1620", {"Input", "Output (GPO)"});
    // Both columns share the width equally, overriding the stretched last section set by MakeList.
    m_pList->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    layout->addWidget(m_pList, 1);
    MakeButtons();
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(UpButton());
    buttons->addWidget(DeleteButton());
    buttons->addWidget(DownButton());
    layout->addLayout(buttons);
    // No timer is started and the name is not watched, because this table shows neither colours
    // nor the sample text.
    Refill();
}

void CPropertyPage_Module_PriorityStackLogic::Refill()
{
    using module_kind_pages::TextCell;
    // The selected position is carried over the rebuild by hand, as clearing the rows loses it.
    const int keep = SelectedRow();
    const QSignalBlocker blocker(m_pList);
    m_pList->setRowCount(0);
    for (const SPriorityStackLogicRow& row : m_Record.rows)
    {
        const int r = m_pList->rowCount();
        m_pList->insertRow(r);
        m_pList->setItem(r, 0, TextCell(RowText(row.input)));
        // A row may have no output yet; its cell is then empty.
        m_pList->setItem(r, 1, TextCell(row.output ? row.output->GetShortName() : std::string()));
    }
    if (keep >= 0 && keep < m_pList->rowCount())
        m_pList->selectRow(keep);
    UpdateButtons();
}

bool CPropertyPage_Module_PriorityStackLogic::DropComponents(int row, int column, uint32_t effect,
                                                             const std::vector<CMatrix_Component*>& dragged)
{
    // The record decides from the column whether the input or the output is meant, and the table
    // is redrawn whatever the answer.
    const bool changed = m_Record.Drop(row, column, effect, dragged);
    Refill();
    return changed;
}

uint32_t CPropertyPage_Module_PriorityStackLogic::OnDragOver(const QMimeData* data, Qt::KeyboardModifiers keys,
                                                             const QPoint& point)
{
    if (!m_pList->rect().contains(m_pList->mapFrom(this, point)))
        return CStackListPage::OnDragOver(data, keys, point);
    const std::vector<CMatrix_Component*> dragged = module_kind_pages::DraggedList();
    if (dragged.empty() || !IsBooleanInput(dragged.front()))
        return kDropNone;
    const auto [row, column] = HitCell(this, m_pList, point);
    // An output belongs to an existing row, so this column offers only a link and ignores the
    // Control key.
    if (column == 1)
        return row >= 0 ? kDropLink : kDropNone;
    // Also reached beside the rows, where row is -1 and the rule answers with no drop.
    return StackDropEffect(row, static_cast<int>(m_Record.rows.size()), keys & Qt::ControlModifier);
}

bool CPropertyPage_Module_PriorityStackLogic::OnDrop(const QMimeData* data, uint32_t effect, const QPoint& point)
{
    if (!m_pList->rect().contains(m_pList->mapFrom(this, point)))
        return CStackListPage::OnDrop(data, effect, point);
    const auto [row, column] = HitCell(this, m_pList, point);
    // The position is worked out again from the drop point and passed on unchecked, so a row or
    // column of -1 has to be handled by the record.
    return DropComponents(row, column, effect, module_kind_pages::DraggedList());
}

void CPropertyPage_Module_PriorityStackLogic::Apply()
{
    m_Record.name = Name();
    ApplyRecord(m_Record);
}

// --- toggle logic -----------------------------------------------------------------------------

CPropertyPage_Module_ToggleLogic::CPropertyPage_Module_ToggleLogic() : CModuleKindPage("Toggle Logic") {}

void CPropertyPage_Module_ToggleLogic::Build()
{
    if (auto* toggle = dynamic_cast<CModule_ToggleLogic*>(GetModule()))
        m_Record.Load(*toggle);
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel("Module Name:", this), 0, 0);
    grid->addWidget(MakeNameEdit(m_Record.name), 0, 1, 1, 3);
    grid->addWidget(new QLabel("Primary Target:", this), 1, 0);
    CControl_ComponentDrop* target = MakeDrop(1640, CmSignal::GetThisClass(), m_Record.primaryTarget);
    // Each drop field is also listed in m_Fields, because Field searches that list and would not
    // find one left out.
    m_Fields.push_back(target);
    grid->addWidget(target, 1, 1, 1, 3);
    const char* headings[4] = {"Trigger", "Source A", "Source B", "Source C"};
    for (int c = 0; c < 4; ++c)
        grid->addWidget(new QLabel(headings[c], this), 2, c + 1);
    for (int r = 0; r < SToggleLogicPage::kRows; ++r)
    {
        const int top = 3 + 2 * r;
        CControl_ComponentDrop* trigger = MakeDrop(ToggleTriggerId(r), CGpi::GetThisClass(), m_Record.triggers[r]);
        m_Fields.push_back(trigger);
        grid->addWidget(trigger, top, 1);
        grid->addWidget(new QLabel("Direct group transition:", this), top + 1, 0, 1, 2, Qt::AlignRight);
        for (int c = 0; c < SToggleLogicPage::kColumns; ++c)
        {
            CControl_ComponentDrop* source = MakeDrop(ToggleSourceId(r, c), CmSignal::GetThisClass(), m_Record.sources[r][c]);
            CControl_ComponentDrop* transition =
                MakeDrop(ToggleTransitionId(r, c), CGpi::GetThisClass(), m_Record.transitions[r][c]);
            m_Fields.push_back(source);
            m_Fields.push_back(transition);
            grid->addWidget(source, top, 2 + c);
            grid->addWidget(transition, top + 1, 2 + c);
        }
    }
    // The line after the last pair takes the spare height, which keeps the rows together at the
    // top.
    grid->setRowStretch(3 + 2 * SToggleLogicPage::kRows, 1);
}

CControl_ComponentDrop* CPropertyPage_Module_ToggleLogic::Field(int id) const
{
    // Compares the number as text with the object names given by MakeDrop. An unknown number gives
    // null, which As passes on as an empty value.
    const QString name = QString::number(id);
    for (CControl_ComponentDrop* field : m_Fields)
        if (field->objectName() == name)
            return field;
    return nullptr;
}

void CPropertyPage_Module_ToggleLogic::Apply()
{
    using module_kind_pages::As;
    m_Record.name = Name();
    // This page reads its fields here and not in a Validate step. The numbers must be the ones
    // used in Build: a number that is not found would store null and silently clear the entry.
    m_Record.primaryTarget = As<CmSignal>(Field(1640));
    for (int r = 0; r < SToggleLogicPage::kRows; ++r)
    {
        m_Record.triggers[r] = As<CGpi>(Field(ToggleTriggerId(r)));
        for (int c = 0; c < SToggleLogicPage::kColumns; ++c)
        {
            m_Record.sources[r][c] = As<CmSignal>(Field(ToggleSourceId(r, c)));
            m_Record.transitions[r][c] = As<CGpi>(Field(ToggleTransitionId(r, c)));
        }
    }
    ApplyRecord(m_Record);
}

// --- apology ----------------------------------------------------------------------------------

namespace module_kind_pages {

/// The apology page's fields: id, the record slot kind (0 signal, 1 GPI as GPI, 2 GPI as GPO).
constexpr int kApologySignalIds[8] = {1571, 1572, 1575, 1577, 1584, 1586, 1593, 1595};
// Left and right alternate, one pair per source, matching the order of the silence array in the
// record.
constexpr int kApologySilenceIds[6] = {1578, 1579, 1588, 1590, 1597, 1599};
// The right-hand fields of the three sources: entries 3, 5 and 7 of the signal numbers, followed
// by entries 1, 3 and 5 of the silence numbers.
constexpr int kApologyRightSourceIds[6] = {1577, 1586, 1595, 1579, 1590, 1599};

}  // namespace module_kind_pages

CPropertyPage_Module_Apology::CPropertyPage_Module_Apology() : CModuleKindPage("Apology") {}

void CPropertyPage_Module_Apology::Build()
{
    using namespace module_kind_pages;
    if (auto* apology = dynamic_cast<CModule_Apology*>(GetModule()))
        m_Record.Load(*apology);
    SApologyPage& r = m_Record;
    // In the order of kApologySignalIds: the two targets, then left and right of each source. One
    // index therefore serves both arrays.
    CmSignal* signals[8] = {r.targetLeft, r.targetRight, r.sources[0], r.sources[1],
                            r.sources[2], r.sources[3],  r.sources[4], r.sources[5]};
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel("Module Name:", this), 0, 0);
    grid->addWidget(MakeNameEdit(r.name), 0, 1, 1, 3);
    grid->addWidget(new QLabel("Left:", this), 1, 1);
    grid->addWidget(new QLabel("* Right:", this), 1, 2);
    // Registers the field as well as placing it; UpdateRightChannel and Read can reach only fields
    // listed in m_Fields.
    auto addDrop = [&](int id, const CRuntimeClass* cls, CMatrix_Component* shown, int mode, int row, int column) {
        CControl_ComponentDrop* field = MakeDrop(id, cls, shown, mode);
        m_Fields.push_back(field);
        grid->addWidget(field, row, column);
        return field;
    };
    grid->addWidget(new QLabel("Target:", this), 2, 0);
    addDrop(kApologySignalIds[0], CmSignal::GetThisClass(), signals[0], 0, 2, 1);
    addDrop(kApologySignalIds[1], CmSignal::GetThisClass(), signals[1], 0, 2, 2);
    const char* sourceNames[3] = {"Source 1 (Primary)", "Source 2 (Secondary)", "Source 3"};
    const int monoIds[3] = {1251, 1252, 1253};
    const int timeIds[3] = {1580, 1592, 1601};
    int row = 3;
    for (int s = 0; s < 3; ++s)
    {
        grid->addWidget(new QLabel(sourceNames[s], this), row++, 0, 1, 3);
        // Only the third source has a choice of role. The two radio buttons share a parent and so
        // exclude each other; any mode other than 0 is shown as Backup.
        if (s == 2)
        {
            m_pApology = new QRadioButton("Apology", this);
            m_pApology->setObjectName("1604");
            m_pBackup = new QRadioButton("Backup", this);
            m_pBackup->setObjectName("1449");
            (r.thirdSourceMode == 0 ? m_pApology : m_pBackup)->setChecked(true);
            grid->addWidget(m_pApology, row, 1);
            grid->addWidget(m_pBackup, row++, 2);
        }
        grid->addWidget(new QLabel("Signal:", this), row, 0);
        // The offset skips the two targets. For the second source, s = 1, the signals are entries
        // 4 and 5, which are sources 2 and 3 of the record.
        addDrop(kApologySignalIds[2 + 2 * s], CmSignal::GetThisClass(), signals[2 + 2 * s], 0, row, 1);
        addDrop(kApologySignalIds[3 + 2 * s], CmSignal::GetThisClass(), signals[3 + 2 * s], 0, row++, 2);
        grid->addWidget(new QLabel("Silence GPI:", this), row, 0);
        addDrop(kApologySilenceIds[2 * s], CGpi::GetThisClass(), r.silence[2 * s], 1, row, 1);
        addDrop(kApologySilenceIds[2 * s + 1], CGpi::GetThisClass(), r.silence[2 * s + 1], 1, row++, 2);
        grid->addWidget(new QLabel("Response Time:", this), row, 0);
        m_Times[static_cast<size_t>(s)] = new QSpinBox(this);
        m_Times[static_cast<size_t>(s)]->setObjectName(QString::number(timeIds[s]));
        grid->addWidget(m_Times[static_cast<size_t>(s)], row, 1);
        m_AllowMono[static_cast<size_t>(s)] = new QCheckBox("Allow Mono", this);
        m_AllowMono[static_cast<size_t>(s)]->setObjectName(QString::number(monoIds[s]));
        m_AllowMono[static_cast<size_t>(s)]->setChecked(r.allowMono[s]);
        grid->addWidget(m_AllowMono[static_cast<size_t>(s)], row++, 2);
    }
    const char* flagTexts[5] = {"Allow Cross Source Recovery from Mono", "Recover from Apology after",
                                "Recover from Mono after", "Detect Suspension for", "Recover on Source Change"};
    const int flagIds[5] = {1607, 1606, 1605, 1611, 1671};
    const bool flags[5] = {r.crossSourceRecovery, r.recoverFromApology, r.recoverFromMono, r.detectSuspension,
                           r.recoverOnSourceChange};
    const int flagTimeIds[5] = {0, 1603, 1602, 1609, 0};
    // Slots in m_Times, with -1 for a flag that has no time. The apology time is slot 4 and the
    // mono time slot 3, so the flags and the slots do not run in the same order.
    const int flagTimeSlots[5] = {-1, 4, 3, 5, -1};
    for (int f = 0; f < 5; ++f)
    {
        m_Flags[static_cast<size_t>(f)] = new QCheckBox(flagTexts[f], this);
        m_Flags[static_cast<size_t>(f)]->setObjectName(QString::number(flagIds[f]));
        m_Flags[static_cast<size_t>(f)]->setChecked(flags[f]);
        grid->addWidget(m_Flags[static_cast<size_t>(f)], row, 0, 1, 2);
        if (flagTimeSlots[f] >= 0)
        {
            auto* time = new QSpinBox(this);
            time->setObjectName(QString::number(flagTimeIds[f]));
            m_Times[static_cast<size_t>(flagTimeSlots[f])] = time;
            grid->addWidget(time, row, 2);
            grid->addWidget(new QLabel("ms", this), row, 3);
        }
        ++row;
    }
    // Listed by slot and not by flag: three response times, then mono, apology and suspension. It
    // has to match flagTimeSlots above and the slots used in Read.
    const uint32_t times[6] = {r.responseTime[0], r.responseTime[1], r.responseTime[2],
                               r.recoverFromMonoMs, r.recoverFromApologyMs, r.suspensionMs};
    for (size_t t = 0; t < m_Times.size(); ++t)
    {
        // The range is set before the value, because a spin box starts with 0 to 99 and would cut
        // a larger time down.
        m_Times[t]->setRange(0, 86400000);  // a day at most: the edits hold unsigned milliseconds
        // The limit is applied while the value is still unsigned. A stored 4294967295 becomes
        // 86400000 and not a negative number.
        m_Times[t]->setValue(static_cast<int>(std::min<uint32_t>(times[t], 86400000u)));
    }
    grid->addWidget(new QLabel("All Silence GPO:", this), row, 0);
    addDrop(1608, CGpi::GetThisClass(), r.allSilenceGpo, 2, row++, 1);
    grid->addWidget(new QLabel("Disable GPI:", this), row, 0);
    addDrop(1610, CGpi::GetThisClass(), r.disableGpi, 1, row++, 1);
    grid->addWidget(new QLabel("Manual Apology GPI:", this), row, 0);
    addDrop(1612, CGpi::GetThisClass(), r.manualApologyGpi, 1, row++, 1);
    grid->addWidget(new QLabel("*) To enable the right channel the left channel must be populated first.", this), row++, 0, 1, 4);
    // Only the two targets decide about the right channel, so no other field needs watching. The
    // direct call below sets the state for the loaded values.
    for (int id : {1571, 1572})
        connect(Field(id), &CControl_ComponentDrop::Changed, this, [this] { UpdateRightChannel(); });
    UpdateRightChannel();
}

CControl_ComponentDrop* CPropertyPage_Module_Apology::Field(int id) const
{
    const QString name = QString::number(id);
    for (CControl_ComponentDrop* field : m_Fields)
        if (field->objectName() == name)
            return field;
    return nullptr;
}

void CPropertyPage_Module_Apology::UpdateRightChannel()
{
    using module_kind_pages::As;
    const SApologyEnables enables = ApologyEnables(As<CmSignal>(Field(1571)), As<CmSignal>(Field(1572)));
    // The fields are used without a null test, so each number here and in kApologyRightSourceIds
    // must have been added in Build. Disabling a field does not remove its component.
    Field(1572)->setEnabled(enables.rightTarget);
    for (int id : module_kind_pages::kApologyRightSourceIds)
        Field(id)->setEnabled(enables.rightSources);
}

void CPropertyPage_Module_Apology::Read()
{
    using namespace module_kind_pages;
    SApologyPage& r = m_Record;
    r.name = Name();
    r.targetLeft = As<CmSignal>(Field(kApologySignalIds[0]));
    r.targetRight = As<CmSignal>(Field(kApologySignalIds[1]));
    // Even channels are left and odd ones right, so channels 2 and 3 are the second source.
    for (int channel = 0; channel < 6; ++channel)
    {
        r.sources[channel] = As<CmSignal>(Field(kApologySignalIds[2 + channel]));
        r.silence[channel] = As<CGpi>(Field(kApologySilenceIds[channel]));
    }
    r.allSilenceGpo = As<CGpi>(Field(1608));
    r.disableGpi = As<CGpi>(Field(1610));
    r.manualApologyGpi = As<CGpi>(Field(1612));
    for (int s = 0; s < 3; ++s)
    {
        r.allowMono[s] = m_AllowMono[static_cast<size_t>(s)]->isChecked();
        r.responseTime[s] = static_cast<uint32_t>(m_Times[static_cast<size_t>(s)]->value());
    }
    // Slots 3 to 5 follow the order of the times array in Build, where mono comes before apology.
    r.recoverFromMonoMs = static_cast<uint32_t>(m_Times[3]->value());
    r.recoverFromApologyMs = static_cast<uint32_t>(m_Times[4]->value());
    r.suspensionMs = static_cast<uint32_t>(m_Times[5]->value());
    // The two buttons exclude each other, so testing one of them settles the mode.
    r.thirdSourceMode = m_pApology->isChecked() ? 0 : 1;
    r.crossSourceRecovery = m_Flags[0]->isChecked();
    r.recoverFromApology = m_Flags[1]->isChecked();
    r.recoverFromMono = m_Flags[2]->isChecked();
    r.detectSuspension = m_Flags[3]->isChecked();
    r.recoverOnSourceChange = m_Flags[4]->isChecked();
}

bool CPropertyPage_Module_Apology::Validate()
{
    // An edit that has been emptied, for example, is not acceptable input. The first such field
    // gets the focus, so the user lands where the number is missing.
    for (QSpinBox* time : m_Times)
        if (!time->hasAcceptableInput())
        {
            time->setFocus();
            // The message needs a running user interface, but the page is refused without one as
            // well.
            if (CApplication* app = GetApp(); app && app->GetUserInterface())
                app->GetUserInterface()->ShowMessage({"Morvantis", "Please enter an unsigned integer.", EMessageButtons::Ok,
                                                      EMessageIcon::Exclamation, EMessageAnswer::Ok});
            return false;
        }
    // Read runs only after all the times have passed, so a refused page leaves the record as it
    // was.
    Read();
    return true;
}

void CPropertyPage_Module_Apology::Apply()
{
    // Uses the record as Validate left it and does not read the controls again.
    ApplyRecord(m_Record);
}

// --- the page factory -------------------------------------------------------------------------

CPropertyPage_Module* CreateModulePage(const char* pageClass)
{
    struct SMaker
    {
        const char* name;
        // A lambda without captures converts to this plain function pointer. The casts give all
        // the lambdas the same return type, which the member requires.
        CPropertyPage_Module* (*make)();
    };
    // The names must be spelled exactly as the page table spells them, since the text is the only
    // link between a module class and its page here.
    static const SMaker kMakers[] = {
        {"CPropertyPage_Module_Alarm", [] { return static_cast<CPropertyPage_Module*>(new CPropertyPage_Module_Alarm); }},
        {"CPropertyPage_Module_AlarmStack", [] { return static_cast<CPropertyPage_Module*>(new CPropertyPage_Module_AlarmStack); }},
        {"CPropertyPage_Module_PriorityStack",
         [] { return static_cast<CPropertyPage_Module*>(new CPropertyPage_Module_PriorityStack); }},
        {"CPropertyPage_Module_PriorityStackLogic",
         [] { return static_cast<CPropertyPage_Module*>(new CPropertyPage_Module_PriorityStackLogic); }},
        {"CPropertyPage_Module_ToggleLogic", [] { return static_cast<CPropertyPage_Module*>(new CPropertyPage_Module_ToggleLogic); }},
        {"CPropertyPage_Module_Apology", [] { return static_cast<CPropertyPage_Module*>(new CPropertyPage_Module_Apology); }},
    };
    // Compares the characters and not the pointers, so the name may come from any buffer, but it
    // must not be null.
    for (const SMaker& maker : kMakers)
        if (std::strcmp(maker.name, pageClass) == 0)
            return maker.make();
    // A name that is not in the table goes on to the form pages, so their factory also decides
    // what an unknown name gives.
    return CreateFormModulePage(pageClass);
}
