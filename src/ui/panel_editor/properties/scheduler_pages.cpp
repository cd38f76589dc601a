/*
 * Puts the scheduler item's channels and options on two Qt property pages. UpdatePage fills the
 * widgets from the current object, and each user edit is written to the item at once through the
 * functions of scheduler_page, which skip the write when nothing differs. Both pages look the item
 * up again through Item() each time and do nothing to an object of another type. The channels page
 * handles clicks on check marks itself in an event filter, while the options page gathers all its
 * controls in Store.
 */
#include "ui/panel_editor/properties/scheduler_pages.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QStyle>
#include <QVBoxLayout>

#include <cstdlib>

#include "panels/model/configuration_page_items.h"

namespace {

/// The platform's integer conversion: leading blanks and digits, 0 for none.
int32_t ToInteger(const QString& text) { return static_cast<int32_t>(std::strtol(text.toStdString().c_str(), nullptr, 10)); }

}  // namespace

// --- Channels -----------------------------------------------------------------------------------

CDialog_ObjectProperty_PI_SchedulerChannels::CDialog_ObjectProperty_PI_SchedulerChannels(QWidget* parent)
    : CDialog_ObjectProperty_Base(parent, kClassName, SBuilt{})
{
    setObjectName(kClassName);
    auto* layout = new QVBoxLayout(this);
    m_List = new QTreeWidget(this);
    m_List->setColumnCount(1);
    m_List->setHeaderLabels({"Channels"});
    m_List->header()->setStretchLastSection(true);
    m_List->setRootIsDecorated(false);
    m_List->setSelectionMode(QAbstractItemView::SingleSelection);
    m_List->setMinimumSize(240, 200);
    // Mouse presses in an item view arrive at its viewport, not at the tree widget, so the filter
    // has to sit there.
    m_List->viewport()->installEventFilter(this);
    layout->addWidget(m_List);
}

// Null when there is no object or it is not a scheduler item; callers check before use.
CPanelPageItem_Scheduler* CDialog_ObjectProperty_PI_SchedulerChannels::Item() const
{
    return dynamic_cast<CPanelPageItem_Scheduler*>(GetObject());
}

void CDialog_ObjectProperty_PI_SchedulerChannels::UpdatePage()
{
    // Cleared before the item is checked, so an object of another type leaves an empty list, not
    // the previous item's rows.
    m_List->clear();
    const CPanelPageItem_Scheduler* item = Item();
    if (!item)
        return;
    for (const scheduler_page::SChannelRow& row : m_Ticks.Load(*item))
    {
        auto* entry = new QTreeWidgetItem(m_List, {QString::fromStdString(row.name)});
        // The row carries its channel as a void pointer; eventFilter must read it back as the same
        // type.
        entry->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<void*>(row.channel)));
        entry->setCheckState(0, row.ticked ? Qt::Checked : Qt::Unchecked);
        entry->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);  // only a click on the mark ticks
    }
}

// Returns a point in viewport coordinates that eventFilter accepts as a click on the mark. With an
// indicator 13 wide it lies 3 + 6 = 9 right of the row's left edge, inside the filter's limit of
// 13 + 6 = 19. A row that does not exist gives (0, 0).
QPoint CDialog_ObjectProperty_PI_SchedulerChannels::CheckMarkOf(int row) const
{
    const QTreeWidgetItem* entry = m_List->topLevelItem(row);
    if (!entry)
        return {};
    const QRect r = m_List->visualItemRect(entry);
    const int mark = m_List->style()->pixelMetric(QStyle::PM_IndicatorWidth);
    return {r.left() + 3 + mark / 2, r.center().y()};
}

bool CDialog_ObjectProperty_PI_SchedulerChannels::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_List->viewport() || event->type() != QEvent::MouseButtonPress)
        return CDialog_ObjectProperty_Base::eventFilter(watched, event);
    auto* mouse = static_cast<QMouseEvent*>(event);
    CPanelPageItem_Scheduler* item = Item();
    QTreeWidgetItem* entry = m_List->itemAt(mouse->position().toPoint());
    // Returning false passes the press on to the tree, so ordinary row selection goes on working.
    if (!item || !entry || mouse->button() != Qt::LeftButton)
        return false;
    // Only a click left of the label (on the check mark) counts.
    const QRect r = m_List->visualItemRect(entry);
    // The limit is exclusive: with an indicator 16 wide, offsets 0 to 21 from the row's left edge
    // hit the mark and 22 already belongs to the label.
    const int mark = m_List->style()->pixelMetric(QStyle::PM_IndicatorWidth) + 6;
    if (mouse->position().x() >= r.left() + mark)
        return false;
    auto* channel = static_cast<CTimeline_Channel*>(entry->data(0, Qt::UserRole).value<void*>());
    // The mark is set from Click's answer and not simply flipped, because the last ticked channel
    // stays ticked.
    const bool ticked = m_Ticks.Click(channel, entry->checkState(0) == Qt::Checked);
    entry->setCheckState(0, ticked ? Qt::Checked : Qt::Unchecked);
    m_Ticks.Store(*item);
    return false;
}

// --- Options ------------------------------------------------------------------------------------

CDialog_ObjectProperty_PI_SchedulerOptions::CDialog_ObjectProperty_PI_SchedulerOptions(QWidget* parent)
    : CDialog_ObjectProperty_Base(parent, kClassName, SBuilt{})
{
    setObjectName(kClassName);
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel("Type:", this), 0, 0);
    m_TypeGroup = new QButtonGroup(this);
    for (int i = 0; i < scheduler_page::kTypeButtons; ++i)
    {
        m_Types[i] = new QRadioButton(scheduler_page::kTypeButtonTexts[i], this);
        // The button's id is its index, the number that TypeOfButton and ButtonOfType work with.
        m_TypeGroup->addButton(m_Types[i], i);
        grid->addWidget(m_Types[i], i, 1);
    }
    m_ReadOnly = new QCheckBox("Read Only", this);
    grid->addWidget(m_ReadOnly, 0, 2);
    auto* options = new QGroupBox("Options", this);
    auto* inner = new QGridLayout(options);
    inner->addWidget(new QLabel("Color:", options), 0, 0);
    m_Colors = new CControl_ColorButton(options);
    m_Colors->Init("Event", true, true);
    m_Colors->setMinimumSize(96, 24);
    inner->addWidget(m_Colors, 0, 1);
    m_WallMode = new QCheckBox("Wall Mode", options);
    m_ShowHeader = new QCheckBox("Show Header", options);
    inner->addWidget(m_WallMode, 1, 0, 1, 2);
    inner->addWidget(m_ShowHeader, 2, 0, 1, 2);
    const char* labels[3] = {"Start Row:", "Visible Rows:", "Row Height:"};
    // Addresses of the members, so the loop can create each field and assign it; the order must
    // match the labels.
    QLineEdit** edits[3] = {&m_StartRow, &m_VisibleRows, &m_RowHeight};
    for (int i = 0; i < 3; ++i)
    {
        inner->addWidget(new QLabel(labels[i], options), 3 + i, 0);
        *edits[i] = new QLineEdit(options);
        inner->addWidget(*edits[i], 3 + i, 1);
        // textEdited fires for typing but not for setText, so filling the page does not store.
        // Each keystroke does: an emptied field is stored as 0, and "12a" as 12.
        connect(*edits[i], &QLineEdit::textEdited, this, [this] { Store(); });
    }
    // Row 4 lies below the four radio buttons in rows 0 to 3.
    grid->addWidget(options, 4, 0, 1, 3);
    grid->setRowStretch(5, 1);
    connect(m_TypeGroup, &QButtonGroup::idClicked, this, [this](int button) {
        m_Type = scheduler_page::TypeOfButton(button);
        Store();
    });
    // clicked, unlike toggled, is not emitted by setChecked, so UpdatePage does not set it off.
    for (QCheckBox* box : {m_ReadOnly, m_WallMode, m_ShowHeader})
        connect(box, &QCheckBox::clicked, this, [this] { Store(); });
    connect(m_Colors, &CControl_ColorButton::ColorChosen, this, [this] { Store(); });
}

CPanelPageItem_Scheduler* CDialog_ObjectProperty_PI_SchedulerOptions::Item() const
{
    return dynamic_cast<CPanelPageItem_Scheduler*>(GetObject());
}

void CDialog_ObjectProperty_PI_SchedulerOptions::Enable(const scheduler_page::SOptions& options)
{
    const scheduler_page::SEnabled enabled = scheduler_page::EnabledFor(options);
    // Disabling only blocks input. The controls keep their values and Store still reads them, so a
    // bar's row settings survive a switch to a list and back.
    m_WallMode->setEnabled(enabled.wallMode);
    for (QWidget* control : {static_cast<QWidget*>(m_ShowHeader), static_cast<QWidget*>(m_StartRow),
                             static_cast<QWidget*>(m_VisibleRows), static_cast<QWidget*>(m_RowHeight)})
        control->setEnabled(enabled.rows);
}

void CDialog_ObjectProperty_PI_SchedulerOptions::Store()
{
    CPanelPageItem_Scheduler* item = Item();
    // While UpdatePage is filling the page, the controls hold a mix of old and new values that
    // must not reach the item.
    if (m_Loading || !item)
        return;
    scheduler_page::SOptions options;
    // Taken from m_Type and not from the ticked button. A type without a button has none ticked,
    // and going through TypeOfButton(-1) would turn such an item into a bar on any other edit.
    options.type = m_Type;
    options.wallMode = m_WallMode->isChecked();
    options.showHeader = m_ShowHeader->isChecked();
    options.readOnly = m_ReadOnly->isChecked();
    options.startRow = ToInteger(m_StartRow->text());
    options.visibleRows = ToInteger(m_VisibleRows->text());
    options.rowHeight = ToInteger(m_RowHeight->text());
    options.background = m_Colors->GetBkColor();
    options.text = m_Colors->GetTextColor();
    scheduler_page::StoreOptions(*item, options);
    // The edit may have changed the type or wall mode, on which the enabled state depends.
    Enable(options);
}

void CDialog_ObjectProperty_PI_SchedulerOptions::UpdatePage()
{
    const CPanelPageItem_Scheduler* item = Item();
    if (!item)
        return;
    m_Loading = true;
    const scheduler_page::SOptions options = scheduler_page::LoadOptions(*item);
    m_Type = options.type;
    const int button = scheduler_page::ButtonOfType(options.type);
    m_TypeGroup->setExclusive(false);  // a type without a button shows none ticked
    // An exclusive group refuses to untick its current button, so going from a bar to a type
    // without a button would leave the bar ticked. With button at -1 this loop unticks all four.
    for (int i = 0; i < scheduler_page::kTypeButtons; ++i)
        m_Types[i]->setChecked(i == button);
    m_TypeGroup->setExclusive(true);
    m_ReadOnly->setChecked(options.readOnly);
    m_WallMode->setChecked(options.wallMode);
    m_ShowHeader->setChecked(options.showHeader);
    m_StartRow->setText(QString::number(options.startRow));
    m_VisibleRows->setText(QString::number(options.visibleRows));
    m_RowHeight->setText(QString::number(options.rowHeight));
    // Text colour first, then background, the reverse of their order in SOptions.
    m_Colors->SetColors({options.text, options.background});
    Enable(options);
    m_Loading = false;
}
