/*
 * Builds, paints and runs the pop-up that edits one crosspoint. Create stores the document and the
 * node, computes the placement and from it the layout, builds the child controls, masks the window
 * to the balloon shape and raises m_bReady last. After that Qt signals drive the handlers, which
 * write to the node or its target signal and then pass the change on through Announce. The
 * building, the mask, the painting and the close box share m_Placement and m_Layout, so Create has
 * to fill both before any of them runs.
 */
#include "ui/views/select_node.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>
#include <QRegion>
#include <QStyle>
#include <QTreeWidget>

#include "core/read_write_lock.h"
#include "document/matrix_document.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/node.h"
#include "model/signal.h"
#include "timing/gpi.h"
#include "timing/gpi_item.h"
#include "ui/controls/monitor.h"
#include "ui/controls/picture_buttons.h"
#include "ui/views/matrix_cell_facts.h"
#include "ui/views/matrix_sprites.h"

namespace select_node_widget {

constexpr int32_t kHintComponent = 4;

/// The screen's work area around `point`, shrunk by 4 on each side.
SScreenRect WorkArea(const QPoint& point)
{
    const SScreenRect area = WorkAreaAt(point);
    // Place tests against this smaller area, which keeps the window at least 4 pixels away from a
    // right or bottom edge it would otherwise touch.
    return {area.left + 4, area.top + 4, area.right - 4, area.bottom - 4};
}

QFont Arial(int pixels)
{
    QFont font("Arial");
    font.setPixelSize(pixels);
    return font;
}

int GpiItemCount(CmNode& node)
{
    // Counts the entries of both binding lists, including those FillGpiRows skips because they
    // have no GPI behind them, so the list can hold fewer rows than the height reserves.
    return node.GetBindingCount() + node.GetOutputBindingCount();
}

}  // namespace select_node_widget

CWnd_SelectNode::CWnd_SelectNode() : QWidget(nullptr, Qt::Popup | Qt::FramelessWindowHint)
{
    // Closing also deletes the object, so a pointer to it must not be used afterwards. A Create
    // that returns false neither shows nor closes the window, and the object then stays with the
    // caller.
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName("CWnd_SelectNode");
}

bool CWnd_SelectNode::Create(QWidget* view, CMatrix_Document* document, int x, int y, int cellWidth, int cellHeight,
                             CmNode* node)
{
    using namespace select_node_widget;
    // Lowered until the end of Create, so that OnLayerChanged ignores whatever the rows emit while
    // the window is being set up.
    m_bReady = false;
    if (!view || !document || !node || !node->GetTarget() || !node->GetSource())
        return false;
    m_Document = document;
    m_Node = node;
    const int layers = document->GetMatrix().GetLayerCount();
    const int gpis = GpiItemCount(*node);
    // Place compares with screen edges, so the cell's centre has to leave the view's client
    // coordinates first.
    const QPoint centre = view->mapToGlobal(QPoint(x, y));
    m_Placement = select_node::Place(centre.x(), centre.y(), cellWidth, cellHeight, layers, gpis, WorkArea(centre));
    setGeometry(ToQRect(m_Placement.window));
    // Reads width() and height(), so the geometry must be set before it. The tab lies on the left
    // when the pop-up opens rightwards, and the parts move aside for it.
    m_Layout = select_node::Layout(width(), height(), layers, m_Placement.rightwards);
    BuildChildren(layers, gpis);
    QPolygon outline;
    for (const select_node::SPoint& p : select_node::Outline(width(), height(), m_Placement.downwards, m_Placement.rightwards))
        outline << QPoint(p.x, p.y);
    // The region uses the full width() and height(), while paintEvent draws the same outline to
    // one pixel less: a region leaves out its right and bottom edge, a drawn line covers them.
    setMask(QRegion(outline, Qt::WindingFill));
    show();
    m_Title->setFocus();
    m_Title->selectAll();
    m_bReady = true;
    return true;
}

void CWnd_SelectNode::BuildChildren(int layers, int gpis)
{
    using namespace select_node_widget;
    const QFont small = Arial(12);
    m_Title = new QLineEdit(this);
    m_Title->setFont(Arial(14));
    m_Title->setFrame(false);
    m_Title->setGeometry(ToQRect(m_Layout.edit));
    m_Title->setText(QString::fromStdString(m_Node->GetText()));
    // A key press goes to the focused child first, so without the filter Enter in the title would
    // not arrive at the window's own keyPressEvent in the first place.
    m_Title->installEventFilter(this);
    // textEdited reports typing only, not setText, so filling in the stored title does not write
    // it back.
    connect(m_Title, &QLineEdit::textEdited, this, &CWnd_SelectNode::OnTitleEdited);

    m_Layers = new QTreeWidget(this);
    m_Layers->setColumnCount(3);
    m_Layers->setHeaderHidden(true);
    m_Layers->setRootIsDecorated(false);
    m_Layers->setFrameShape(QFrame::NoFrame);
    m_Layers->setFont(small);
    m_Layers->setGeometry(ToQRect(m_Layout.layers));
    m_Layers->setUniformRowHeights(true);
    m_Layers->installEventFilter(this);
    // Both port columns are as wide as a five-digit port text plus 16 pixels of padding.
    const int w = QFontMetrics(small).horizontalAdvance("S: 00000") + 16;
    const int bar = layers > select_node::kMaxLayerRows ? m_Layers->style()->pixelMetric(QStyle::PM_ScrollBarExtent) : 0;
    // The name column takes what the two port columns leave, less a scroll bar once there are more
    // than 16 layers. With a list 269 wide and w = 70 that is 129 pixels without the bar; it does
    // not fall below 20.
    m_Layers->setColumnWidth(0, std::max(20, m_Layout.layers.Width() - 2 * w - bar));
    m_Layers->setColumnWidth(1, w);
    m_Layers->setColumnWidth(2, w);
    QPalette face = m_Layers->palette();
    face.setColor(QPalette::Base, palette().color(QPalette::Button));
    m_Layers->setPalette(face);
    FillLayerRows();
    connect(m_Layers, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item) { OnLayerChanged(item); });

    // Without bindings m_Gpis stays null, and paintEvent tests for that before it draws the frame
    // around the list.
    if (gpis > 0)
    {
        m_Gpis = new QListWidget(this);
        m_Gpis->setFont(small);
        m_Gpis->setFrameShape(QFrame::NoFrame);
        m_Gpis->setGeometry(ToQRect(m_Layout.gpis));
        m_Gpis->setPalette(face);
        FillGpiRows();
    }

    // The blind and persistent boxes can be changed only while the source is on the target's
    // layer; the handlers test the same condition again before they write.
    const bool available = SourceOnTargetLayer();
    CmSignal* target = m_Node->GetTarget();
    CmSignal* source = m_Node->GetSource();
    m_Blind = new QCheckBox("Blind", this);
    m_Persistent = new QCheckBox("Persistent", this);
    m_Blind->setGeometry(ToQRect(m_Layout.blind));
    m_Persistent->setGeometry(ToQRect(m_Layout.persistent));
    for (QCheckBox* box : {m_Blind, m_Persistent})
    {
        box->setFont(small);
        box->setEnabled(available);
        box->installEventFilter(this);
    }
    // Set before the connections below are made, so showing the present state does not call
    // OnBlind or OnPersistent and write to the target.
    m_Blind->setChecked(target->GetConfiguredDisconnectSource() == source);
    m_Persistent->setChecked(target->GetPersistentSource() == source);
    connect(m_Blind, &QCheckBox::toggled, this, &CWnd_SelectNode::OnBlind);
    connect(m_Persistent, &QCheckBox::toggled, this, &CWnd_SelectNode::OnPersistent);
}

void CWnd_SelectNode::FillLayerRows()
{
    CMatrix& root = m_Document->GetMatrix();
    CmSignal* target = m_Node->GetTarget();
    CmSignal* source = m_Node->GetSource();
    const CMatrixSignalFacts signalFacts;
    // OnLayerChanged also queues this refill, when m_bReady is already true. Without the blocker
    // each text and check state set here would come back as an edit by the user.
    const QSignalBlocker blocker(m_Layers);
    m_Layers->clear();
    for (int i = 0; i < root.GetLayerCount(); ++i)
    {
        auto* layer = dynamic_cast<CmLayer*>(root.GetLayerAt(i));
        if (!layer)
            continue;
        select_node::SLayerFacts facts;
        facts.name = layer->GetName();
        facts.sourceOnLayer = source->GetLayerInfo(layer) != nullptr;
        facts.targetOnLayer = target->GetLayer() == layer;
        facts.sourceRestricted = signalFacts.IsSwitchRestricted(SignalRef(source));
        facts.targetRestricted = signalFacts.IsSwitchRestricted(SignalRef(target));
        // LayerRow reads this index only when sourceOnLayer is true, so its value does not matter
        // for a layer without the source.
        facts.sourceIndex = source->GetLayerInfoIndex(layer);
        facts.targetIndex = target->GetLayerIndex();
        facts.sameSignal = source == target;
        facts.noLoopback = source->IsNoLoopback();
        facts.enabled = m_Node->IsAllowed();
        // The highlight follows what feeds the target at this moment, which is separate from the
        // enabled flag above.
        facts.feeds = target->GetSource() == source;
        const select_node::SLayerRow row = select_node::LayerRow(facts);
        auto* item = new QTreeWidgetItem(m_Layers);
        item->setText(0, QString::fromStdString(row.title));
        item->setText(1, QString::fromStdString(row.source));
        item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        item->setText(2, QString::fromStdString(row.target));
        // The kind of check box travels with the row, since a row without a box also reports an
        // unchecked state and OnLayerChanged could not tell the two apart.
        item->setData(0, Qt::UserRole, static_cast<int>(row.check));
        if (row.check == select_node::ECheck::None)
            item->setFlags(item->flags() & ~Qt::ItemIsUserCheckable);
        else
        {
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            item->setCheckState(0, row.check == select_node::ECheck::Checked ? Qt::Checked : Qt::Unchecked);
        }
        if (row.highlighted)
            for (int c = 0; c < 3; ++c)
                item->setBackground(c, palette().color(QPalette::Highlight).lighter(160));
    }
}

void CWnd_SelectNode::FillGpiRows()
{
    m_Gpis->clear();
    // Entries that are not a CGpi_Item, or whose item has no owner, get no row.
    const auto add = [this](CComponentPointerArray<CMatrix_Component>& list, bool second) {
        for (int i = 0; i < list.GetSize(); ++i)
        {
            auto* item = dynamic_cast<CGpi_Item*>(list.GetAt(i));
            CGpi* gpi = item ? item->GetOwner() : nullptr;
            if (!gpi)
                continue;
            auto* row = new QListWidgetItem(QString::fromStdString(gpi->GetLabel(true)), m_Gpis);
            row->setData(Qt::UserRole, select_node::GpiImage(gpi->GetDirection(), second));
        }
    };
    // The output bindings come first and have 8 added to their image number: direction 1 gives 9
    // here and 1 in the list that follows.
    add(m_Node->GetOutputBindings(), true);
    add(m_Node->GetBindings(), false);
}

bool CWnd_SelectNode::SourceOnTargetLayer() const
{
    return m_Node->GetTarget()->IsOnLayerOf(m_Node->GetSource());
}

void CWnd_SelectNode::Announce()
{
    // The handlers that take a write lock themselves let go of it before they call this, so the
    // document's views are not notified while it is held.
    m_Document->UpdateAllViews(nullptr, select_node_widget::kHintComponent, nullptr);
}

void CWnd_SelectNode::OnTitleEdited(const QString& text)
{
    const std::string title = text.toStdString();
    {
        CxLockGuard hold(m_Node->GetLockSlot(), CxLockGuard::eLockWrite);
        // The comparison and the write happen under one lock. Leaving here releases it through the
        // guard, and no change is announced.
        if (m_Node->GetText() == title)
            return;
        m_Node->SetText(title);
    }
    Announce();
    m_Node->SetModified(m_Node);
}

void CWnd_SelectNode::OnLayerChanged(QTreeWidgetItem* item)
{
    if (!m_bReady || !item)
        return;
    if (item->data(0, Qt::UserRole).toInt() == static_cast<int>(select_node::ECheck::None))
        return;
    const bool enabled = item->checkState(0) == Qt::Checked;
    bool previous = false;
    {
        CxLockGuard hold(m_Node->GetLockSlot(), CxLockGuard::eLockWrite);
        // The result is compared with the new state, and when they are equal the handler ends
        // without marking the node modified. This happens outside the lock.
        previous = m_Node->SetAllowed(enabled);
    }
    if (previous == enabled)
        return;
    Announce();
    m_Node->SetModified(m_Node);
    // Every row shows the one flag. Refilled once the change is through: the rows are made anew,
    // and `item` is still inside its own change here.
    QMetaObject::invokeMethod(this, [this] { FillLayerRows(); }, Qt::QueuedConnection);
}

void CWnd_SelectNode::OnBlind(bool checked)
{
    CmSignal* target = m_Node->GetTarget();
    // Unchecking yields null and thereby clears the target's blind source; so does checking while
    // the source is not on the target's layer.
    CmSignal* chosen = checked && SourceOnTargetLayer() ? m_Node->GetSource() : nullptr;
    {
        CxLockGuard hold(target->GetLockSlot(), CxLockGuard::eLockWrite);
        target->SetDisconnectSource(chosen);
    }
    Announce();
}

void CWnd_SelectNode::OnPersistent(bool checked)
{
    CmSignal* target = m_Node->GetTarget();
    // The signal takes its own lock for the persistent source and its retry schedule.
    target->SetPersistentSource(checked && SourceOnTargetLayer() ? m_Node->GetSource() : nullptr);
    Announce();
}

QRect CWnd_SelectNode::CloseBox() const
{
    return ToQRect(m_Layout.closeBox);
}

void CWnd_SelectNode::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QPalette& colours = palette();
    painter.fillRect(rect(), colours.color(QPalette::Button));
    const QRect body = ToQRect(m_Layout.body).adjusted(-2, -2, 2, 2);
    // The balloon's outline, then a raised edge inside it.
    QPolygon outline;
    for (const select_node::SPoint& p : select_node::Outline(width() - 1, height() - 1, m_Placement.downwards,
                                                             m_Placement.rightwards))
        outline << QPoint(p.x, p.y);
    painter.setPen(Qt::black);
    painter.drawPolygon(outline);
    DrawRaisedRect(painter, body.adjusted(1, 1, -2, -2), colours);
    // Double sunken frames around the edit and the lists.
    const auto sunken = [&](const QRect& r) {
        for (int k = 1; k <= 2; ++k)
        {
            const QRect ring = r.adjusted(-k, -k, k - 1, k - 1);
            painter.setPen(colours.color(QPalette::Dark));
            painter.drawLine(ring.topLeft(), ring.topRight());
            painter.drawLine(ring.topLeft(), ring.bottomLeft());
            painter.setPen(colours.color(QPalette::Light));
            painter.drawLine(ring.bottomLeft(), ring.bottomRight());
            painter.drawLine(ring.topRight(), ring.bottomRight());
        }
    };
    // The frames follow the children's own geometry, so they need no rectangles of their own from
    // the layout.
    sunken(m_Title->geometry());
    sunken(m_Layers->geometry());
    if (m_Gpis)
        sunken(m_Gpis->geometry());
    // The close glyph.
    const QRect close = CloseBox();
    painter.setPen(QPen(colours.color(QPalette::ButtonText), 1.5));
    painter.drawLine(close.topLeft() + QPoint(2, 2), close.bottomRight() - QPoint(2, 2));
    painter.drawLine(close.topRight() + QPoint(-2, 2), close.bottomLeft() + QPoint(2, -2));
}

void CWnd_SelectNode::mouseReleaseEvent(QMouseEvent* event)
{
    // Only the left button counts, so releasing the right button that opened the pop-up does not
    // close it.
    if (event->button() == Qt::LeftButton && CloseBox().contains(event->position().toPoint()))
        close();
}

void CWnd_SelectNode::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        close();
    else
        QWidget::keyPressEvent(event);
}

bool CWnd_SelectNode::eventFilter(QObject* watched, QEvent* event)
{
    // Enter anywhere in the pop-up closes it.
    if (event->type() == QEvent::KeyPress)
    {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter)
        {
            // The deletion that follows a close is deferred by Qt, so the watched child still
            // exists here. Returning true keeps the key from being handled again by the child.
            close();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
