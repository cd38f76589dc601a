/*
 * Fills two property pages from the object being edited and writes each user change straight back
 * to it. UpdatePage reads the object through the Load rules and sets the widgets, while the
 * widgets' handlers call the Store rules with whatever GetObject() returns at that moment, so no
 * handler holds a pointer of its own. m_Loading is raised while a page fills itself, because
 * setting a text or a check must not be stored as if the user had done it. In the layer list each
 * entry carries its layer number and state in its item data, which a click reads and advances.
 */
#include "ui/panel_editor/properties/script_layer_pages.h"

#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "panels/model/panel_button.h"

namespace {

/// The state pictures: an empty box, a checked box, a greyed checked box.
QIcon StateIcon(layers_page::EState state)
{
    QPixmap picture(16, 16);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    const QColor ink = state == layers_page::eeNotSet ? QColor(150, 150, 150) : QColor(0, 0, 0);
    painter.fillRect(QRect(2, 2, 12, 12), state == layers_page::eeNotSet ? QColor(220, 220, 220) : Qt::white);
    painter.setPen(ink);
    // A one-pixel pen draws a rectangle of width 11 over 12 pixels, 2 to 13, so the outline lies
    // on the rim of the square filled above.
    painter.drawRect(QRect(2, 2, 11, 11));
    if (state != layers_page::eeOff)
    {
        QPen tick(ink, 2);
        painter.setPen(tick);
        painter.drawLine(QPoint(4, 8), QPoint(7, 11));
        painter.drawLine(QPoint(7, 11), QPoint(12, 4));
    }
    return QIcon(picture);
}

}  // namespace

CDialog_ObjectProperty_Dynamic::CDialog_ObjectProperty_Dynamic(QWidget* parent)
    : CDialog_ObjectProperty_Base(parent, kClassName, SBuilt{})
{
    setObjectName(kClassName);
    auto* layout = new QVBoxLayout(this);
    m_Script = new QPlainTextEdit(this);
    m_Script->setObjectName("1492");
    m_Trace = new QCheckBox("Trace", this);
    layout->addWidget(m_Script, 1);
    layout->addWidget(m_Trace);
    connect(m_Script, &QPlainTextEdit::textChanged, this, [this] {
        // textChanged also fires for the setPlainText in UpdatePage; without the m_Loading test a
        // mere reload would go through the store.
        if (!m_Loading && GetObject())
            script_page::StoreScript(*GetObject(), m_Script->toPlainText().toStdString());
    });
    connect(m_Trace, &QCheckBox::clicked, this, [this](bool on) {
        // The cast gives null both for no object and for an object that is not a key, so the click
        // then stores nothing.
        if (auto* key = dynamic_cast<CPanel_Button*>(GetObject()); key && !m_Loading)
            script_page::StoreTrace(*key, on);
    });
    setMinimumSize(420, 200);
}

void CDialog_ObjectProperty_Dynamic::UpdatePage()
{
    const script_page::SState state = script_page::Load(GetObject());
    m_Loading = true;
    // Only a different text is put into the edit, so that a reload while typing keeps the cursor.
    if (m_Script->toPlainText().toStdString() != state.text)
        m_Script->setPlainText(QString::fromStdString(state.text));
    m_Script->setEnabled(state.enabled);
    m_Trace->setChecked(state.trace);
    m_Trace->setEnabled(state.traceEnabled);
    m_Loading = false;
}

CDialog_ObjectProperty_Layers::CDialog_ObjectProperty_Layers(QWidget* parent)
    : CDialog_ObjectProperty_Base(parent, kClassName, SBuilt{})
{
    setObjectName(kClassName);
    // The states run from 1 to 3 and index m_States directly, so the array has four places and
    // place 0 keeps an empty icon.
    for (const layers_page::EState state : {layers_page::eeOff, layers_page::eeOn, layers_page::eeNotSet})
        m_States[state] = StateIcon(state);
    auto* layout = new QVBoxLayout(this);
    m_List = new QListWidget(this);
    m_List->setObjectName("1003");
    m_List->setViewMode(QListView::ListMode);
    // Top to bottom flow with wrapping fills one column and then starts the next to its right;
    // Adjust lays the columns out again when the list is resized.
    m_List->setFlow(QListView::TopToBottom);
    m_List->setWrapping(true);
    m_List->setResizeMode(QListView::Adjust);
    m_List->setUniformItemSizes(true);
    m_List->setIconSize(QSize(16, 16));
    // Mouse events of an item view arrive at its viewport, so the filter has to sit there and not
    // on the list itself.
    m_List->viewport()->installEventFilter(this);
    m_NextOnly = new QCheckBox("Only for next operation", this);
    layout->addWidget(m_List, 1);
    layout->addWidget(m_NextOnly);
    connect(m_NextOnly, &QCheckBox::clicked, this, [this](bool on) {
        if (auto* key = dynamic_cast<CPanel_Button*>(GetObject()); key && !m_Loading)
            layers_page::StoreNextOperationOnly(*key, on);
    });
    setMinimumSize(420, 200);
}

void CDialog_ObjectProperty_Layers::UpdatePage()
{
    m_Loading = true;
    // Cleared before the cast, so an object that is not a key leaves the list empty.
    m_List->clear();
    if (const auto* key = dynamic_cast<const CPanel_Button*>(GetObject()))
    {
        // Columns of names side by side: a quarter of the list each, or the widest name.
        const std::vector<layers_page::SEntry> entries = layers_page::Load(*key);
        // With a viewport 400 wide the start value is 100; a name 90 wide needs 90 + 32 = 122, and
        // then every cell becomes 122 wide. The 32 leaves room for the 16 pixel icon and the gaps.
        int widest = m_List->viewport()->width() / 4;
        for (const layers_page::SEntry& entry : entries)
            widest = std::max(widest, m_List->fontMetrics().horizontalAdvance(QString::fromStdString(entry.name)) + 32);
        m_List->setGridSize(QSize(widest, 20));
        for (const layers_page::SEntry& entry : entries)
        {
            auto* item = new QListWidgetItem(m_States[entry.state], QString::fromStdString(entry.name), m_List);
            // Unnamed layers have no entry, so the row does not tell the layer; its number has to
            // travel with the item.
            item->setData(Qt::UserRole, entry.layer);
            item->setData(Qt::UserRole + 1, static_cast<int>(entry.state));
        }
        m_NextOnly->setChecked(key->TestFlags(layers_page::kNextOperationOnly));
    }
    m_Loading = false;
}

void CDialog_ObjectProperty_Layers::OnListClick(const QPoint& point)
{
    QListWidgetItem* item = m_List->itemAt(point);
    if (!item)
        return;
    // The box is left of the name: the icon's width from the entry's left edge.
    const QRect rect = m_List->visualItemRect(item);
    // The limit is 16 + 4 = 20 pixels: for an entry starting at x = 100, a click at 119 cycles the
    // state and one at 120 does nothing.
    if (point.x() >= rect.left() + m_List->iconSize().width() + 4)
        return;
    const layers_page::EState state = layers_page::NextState(item->data(Qt::UserRole + 1).toInt());
    item->setData(Qt::UserRole + 1, static_cast<int>(state));
    item->setIcon(m_States[state]);
    // The layer number is read from the item before StoreState runs and the item is not touched
    // afterwards, since an UpdatePage would delete it.
    if (auto* key = dynamic_cast<CPanel_Button*>(GetObject()))
        layers_page::StoreState(*key, item->data(Qt::UserRole).toInt(), state);
}

bool CDialog_ObjectProperty_Layers::eventFilter(QObject* watched, QEvent* event)
{
    // The position is relative to the viewport, as itemAt expects. The event is not consumed, so
    // the list still handles the release itself.
    if (watched == m_List->viewport() && event->type() == QEvent::MouseButtonRelease)
        if (auto* mouse = static_cast<QMouseEvent*>(event); mouse->button() == Qt::LeftButton)
            OnListClick(mouse->position().toPoint());
    return CDialog_ObjectProperty_Base::eventFilter(watched, event);
}
