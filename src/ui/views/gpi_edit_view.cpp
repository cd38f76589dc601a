/*
 * Paints a GPI's logic and driven objects and lets the user edit them in place. Painting and
 * clicking both build a fresh gpi_edit::CLayout from the current GPI and header, so what is drawn
 * and what is hit follow the same positions. An edit changes the items under the engine's write
 * lock, releases it, and then calls Changed, which marks the document and queues a new evaluation;
 * painting holds the read lock. Selections and the context item are plain pointers into the GPI,
 * so they are dropped when another GPI is edited or objects are deleted.
 */
#include "ui/views/gpi_edit_view.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QStandardItemModel>

#include <algorithm>

#include "app/editor/floating_wnd.h"
#include "core/read_write_lock.h"
#include "document/drag_components.h"
#include "document/matrix_document.h"
#include "engine/queued_gpis.h"
#include "engine/request_queue.h"
#include "model/header.h"
#include "model/matrix.h"
#include "model/node.h"
#include "model/signal.h"
#include "core/precise_clock.h"
#include "timing/gpi.h"
#include "timing/gpi_item.h"
#include "ui/views/gpi_pictures.h"

namespace gpi_edit_view {

// The update hints OnUpdate reacts to; other numbers are ignored there.
constexpr int32_t kHintSignalsEdited = 4;
constexpr int32_t kHintGpiChanged = 14;
constexpr int32_t kHintEditGpi = 16;
constexpr int32_t kHintGpiDeleting = 17;
constexpr int32_t kHintNodeSelected = 18;
constexpr int32_t kHintObjectsDeleted = 24;
constexpr int kHeaderHeight = 20;
const QColor kPanelKeyText(70, 70, 255);
const QColor kGrey(192, 192, 192);

const char* const kHeadings[] = {"", "Name", "Condition", "Logic", "Description"};
// The running sums 30 + 150, + 250 and + 254 give the edges 180, 430 and 684, the same as the
// defaults of SColumns. The Logic width of 254 is the least width for 15 terms.
const int kWidths[] = {30, 150, 250, 254, 150};

/// "%03d" of a header's index plus 1, "?" without one.
std::string HeaderNumber(CMatrix_Component* header)
{
    // A null component also ends up here: dynamic_cast of null gives null, so a crosspoint with a
    // missing end shows "?" instead of failing.
    auto* h = dynamic_cast<CMatrix_Header*>(header);
    if (!h)
        return "?";
    char text[16];
    std::snprintf(text, sizeof text, "%03u", h->GetIndex() + 1);
    return text;
}

std::string Quoted(CMatrix_Component* component)
{
    return component ? "\"" + component->GetDisplayName() + "\"" : "\"<Unknown>\"";
}

/// The name column's and description column's texts of an item.
std::pair<std::string, std::string> ItemTexts(CGpi_Item& item, bool driven)
{
    CMatrix_Component* target = item.GetTarget();
    // A crosspoint shows target before source in both columns, for example "003 / 012" with the
    // two quoted names joined by a left guillemet. A missing end becomes "?" and "<Unknown>".
    if (CmNode* node = item.GetTargetNode())
        return {HeaderNumber(node->GetTarget() ? node->GetTarget()->GetTargetHeader() : nullptr) + " / " +
                    HeaderNumber(node->GetSource() ? node->GetSource()->GetSourceHeader() : nullptr),
                Quoted(node->GetTarget()) + " \xC2\xAB " + Quoted(node->GetSource())};
    if (CGpi* gpi = item.GetTargetGpi())
        return {gpi->GetLabel(false), driven ? "\"" + gpi->GetDisplayName() + "\"" : gpi->GetDisplayName()};
    if (CmSignal* signal = item.GetTargetSignal())
    {
        if (!driven)
            return {signal->GetLabelOrName(1, true), signal->GetDisplayName()};
        // Starts empty so that a driven signal with neither a source nor a target header shows an
        // empty name. A source header takes precedence and adds the item's VBit index.
        char text[48] = "";
        if (signal->GetSourceHeader())
            std::snprintf(text, sizeof text, "%s (VBit %d)", HeaderNumber(signal->GetSourceHeader()).c_str(),
                          item.FindVBitIndex());
        else if (signal->GetTargetHeader())
            std::snprintf(text, sizeof text, "%s", HeaderNumber(signal->GetTargetHeader()).c_str());
        return {text, "\"" + signal->GetDisplayName() + "\""};
    }
    if (target)
        return {target->GetDisplayName(), target->GetDisplayName()};
    return {"", ""};
}

/// A term holds when one input at least has a cell in it and every such input matches.
bool TermHolds(const std::vector<CGpi_Item*>& inputs, int term, bool delayed)
{
    // Cell 1 wants the input true, 2 wants it false, and 0 leaves the input out. Cells 1, 0, 2
    // therefore hold when the first input is true and the third false, whatever the second is. The
    // flag keeps a term with no cells set from counting as true.
    bool any = false;
    for (CGpi_Item* item : inputs)
    {
        const uint8_t cell = item->GetCell(term);
        if (cell == 0)
            continue;
        any = true;
        const bool state = delayed ? item->GetDebouncedValue() : item->GetLatchedValue();
        if ((cell == 1) != state)
            return false;
    }
    return any;
}

}  // namespace gpi_edit_view

CView_GpiEdit::CView_GpiEdit()
{
    using namespace gpi_edit_view;
    // Qt does not erase the background for an opaque widget, so paintEvent has to fill the whole
    // exposed area itself, even when no GPI is edited.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Strong focus lets the view receive the Shift+Up and Shift+Down keys that move an input.
    setFocusPolicy(Qt::StrongFocus);
    m_Header = new QHeaderView(Qt::Horizontal, this);
    m_HeaderModel = new QStandardItemModel(0, 5, this);
    for (int column = 0; column < 5; ++column)
        m_HeaderModel->setHorizontalHeaderItem(column, new QStandardItem(kHeadings[column]));
    m_Header->setModel(m_HeaderModel);
    for (int column = 0; column < 5; ++column)
        m_Header->resizeSection(column, kWidths[column]);
    m_Header->setSectionResizeMode(0, QHeaderView::Fixed);
    m_Header->setMinimumSectionSize(30);
    m_Header->setFixedHeight(kHeaderHeight);
    // Connected after the first widths are set, so the setup above does not run this handler.
    connect(m_Header, &QHeaderView::sectionResized, this, [this](int column, int, int size) {
        // Dragged dividers keep the least widths; Logic shows every term it can.
        const int least = column == 3 && GetGpi() ? gpi_edit::CLayout::LogicColumnWidth(GetGpi()->GetRowCount()) : 150;
        // resizeSection emits the signal again, this time with the size equal to the least width,
        // so the nested call stops here. Column 0 is left out because its fixed width of 30 is
        // below the limit.
        if (column > 0 && size < least)
            m_Header->resizeSection(column, least);
        update();
    });
    m_ValueEdit = new QLineEdit(this);
    m_ValueEdit->hide();
    // Qt emits editingFinished on Return and also when the field loses focus, so clicking
    // elsewhere commits the value too. EndValueEditor has to cope with being called more than
    // once.
    connect(m_ValueEdit, &QLineEdit::editingFinished, this, [this] { EndValueEditor(); });
    m_DropTarget.Register(this);
    m_DropHelper.SetView(this);
    m_Repaint.setInterval(kRepaintMs);
    // Lamps and delay bars are read live in paintEvent, so a periodic repaint shows their changes
    // without an update hint. The header strip is left out because it is a child widget of its
    // own.
    connect(&m_Repaint, &QTimer::timeout, this, [this] { update(0, kHeaderHeight, width(), height()); });
}

CView_GpiEdit::~CView_GpiEdit() { m_Repaint.stop(); }

// The view does not own the GPI. OnUpdate lets go of it when its deletion is announced, so callers
// have to expect null.
CGpi* CView_GpiEdit::GetGpi() const { return m_pGpi; }

void CView_GpiEdit::OnInitialUpdate()
{
    SetTitle();
    m_Repaint.start();
}

void CView_GpiEdit::SetTitle()
{
    CFloatingWnd* frame = GetParentFrame();
    if (!frame)
        return;
    CGpi* gpi = GetGpi();
    frame->setWindowTitle(QString::fromStdString("GP-I/O Edit - " + (gpi ? gpi->GetLabel(true) : std::string("NULL"))));
}

// A column's right edge is its position plus its size, for example 30 + 150 = 180 for Name.
// Reading the header afresh makes a dragged divider take effect at the next paint or click.
gpi_edit::SColumns CView_GpiEdit::Columns() const
{
    gpi_edit::SColumns columns;
    columns.x1 = m_Header->sectionPosition(1) + m_Header->sectionSize(1);
    columns.x2 = m_Header->sectionPosition(2) + m_Header->sectionSize(2);
    columns.x3 = m_Header->sectionPosition(3) + m_Header->sectionSize(3);
    return columns;
}

// Without a GPI the layout is built from default facts, so callers need no special case. The
// reference count is passed as 0.
gpi_edit::CLayout CView_GpiEdit::MakeLayout() const
{
    CGpi* gpi = GetGpi();
    return gpi_edit::CLayout(gpi ? gpi_edit::FactsOf(*gpi, 0) : gpi_edit::SGpiFacts{}, Columns());
}

void CView_GpiEdit::Edit(CGpi* gpi)
{
    m_pGpi = gpi;
    // The selected items belong to the GPI edited before, so they are dropped before anything can
    // use them with the new one. Passing null is valid and leaves an empty view.
    ClearSelections();
    if (gpi)
    {
        const int least = gpi_edit::CLayout::LogicColumnWidth(gpi->GetRowCount());
        if (m_Header->sectionSize(3) < least)
            m_Header->resizeSection(3, least);
    }
    SetTitle();
    update();
    setFocus();
}

void CView_GpiEdit::ClearSelections()
{
    // The pointers are cleared before the editor is hidden. If hiding it raises editingFinished,
    // EndValueEditor finds no context item and returns before taking the engine lock, which
    // ClickAt may already hold when it calls this.
    m_SelectedInput = m_SelectedOutput = m_ContextItem = nullptr;
    m_SelectedNode = nullptr;
    m_ValueEdit->hide();
}

void CView_GpiEdit::OnUpdate(CView*, int32_t hint, CObject* object)
{
    using namespace gpi_edit_view;
    auto* gpi = dynamic_cast<CGpi*>(object);
    switch (hint)
    {
    case kHintSignalsEdited:
    // Items or their targets may have gone with the edit, so the kept pointers are dropped rather
    // than checked one by one.
    case kHintObjectsDeleted:
        ClearSelections();
        update();
        return;
    case kHintGpiChanged:
        // The null test matters: without it, an update that carries no GPI would match a view that
        // edits none.
        if (gpi && gpi == GetGpi())
            update();
        return;
    case kHintEditGpi:
        Edit(gpi);
        return;
    case kHintGpiDeleting:
        if (gpi && gpi == GetGpi())
            Edit(nullptr);
        return;
    case kHintNodeSelected:
        ClearSelections();
        // Keeps the component itself, not an item, so that painting can highlight each row bound
        // to it, among inputs and driven objects alike.
        m_SelectedNode = dynamic_cast<CMatrix_Component*>(object);
        update();
        return;
    default:
        return;
    }
}

void CView_GpiEdit::resizeEvent(QResizeEvent*)
{
    m_Header->setGeometry(0, 0, width(), gpi_edit_view::kHeaderHeight);
    // Description takes the rest of the width but at least 150: with its left edge at 684, a 1000
    // pixel wide view gives it 316, and an 800 pixel wide one 150.
    const int right = m_Header->sectionPosition(4);
    m_Header->resizeSection(4, std::max(150, width() - right));
}

// --- painting ----------------------------------------------------------------------------------

void CView_GpiEdit::paintEvent(QPaintEvent* event)
{
    using namespace gpi_edit_view;
    using namespace gpi_picture;
    QPainter painter(this);
    // Comes before the early return, so that a view without a GPI is still cleared.
    painter.fillRect(event->rect(), palette().base());
    CGpi* gpi = GetGpi();
    if (!gpi)
        return;
    // The GPIs thread changes states and items meanwhile: one snapshot under the read lock.
    CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockRead);
    // Built under the lock because it reads the items. The lock is held to the end of the
    // function, since the item pointers fetched below are used until the last row is drawn.
    const gpi_edit::CLayout layout = MakeLayout();
    const gpi_edit::SColumns columns = Columns();
    QFont font("Arial");
    font.setPixelSize(12);
    painter.setFont(font);
    // Each channel at 96 percent of the base colour, so 255 becomes 244; used for the stripes on
    // odd input rows.
    const QColor shade = QColor(palette().base().color().red() * 96 / 100, palette().base().color().green() * 96 / 100,
                                palette().base().color().blue() * 96 / 100);
    // Callers pass the top of the line; drawText wants the baseline, which is put 11 pixels lower
    // for the 12 pixel font.
    auto text = [&](int x, int y, const std::string& s, const QColor& colour) {
        painter.setPen(colour);
        painter.drawText(QPoint(x, y + 11), QString::fromStdString(s));
    };
    // Head.
    const int dir = gpi->GetDirection();
    painter.drawPixmap(4, 24, GpiPicture(dir == CGpi::kInput ? 0 : dir == CGpi::kOutput ? 1 : 2));
    const std::string label = gpi->GetLabel(false);
    text(54, 24, label, Qt::black);
    // The display name starts 16 pixels after the label's end: the label begins at 54, the name at
    // w + 70.
    const int w = painter.fontMetrics().horizontalAdvance(QString::fromStdString(label));
    text(w + 70, 24, gpi->GetDisplayName(), Qt::black);
    if (!gpi->GetComment().empty())
        text(w + 70, 38, gpi->GetComment(), Qt::black);
    painter.setPen(Qt::black);
    painter.drawLine(2, layout.RootY(), width(), layout.RootY());

    const std::vector<CGpi_Item*> inputs = gpi->GetInputItems();
    const std::vector<CGpi_Item*> outputs = gpi->GetTargetItems();
    // A row counts as selected when it was clicked here or when its target is the component
    // selected elsewhere, so several rows can be highlighted at once.
    auto selected = [&](CGpi_Item* item, CGpi_Item* chosen) {
        return item == chosen || (m_SelectedNode && item->GetTarget() == m_SelectedNode);
    };
    if (layout.HasLogic())
    {
        const int G = layout.GridLeft(), B = layout.BoxTop(), T = layout.TermTop(), W = layout.GridWidth();
        painter.setPen(Qt::black);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRect(QPoint(G, B), QPoint(G + W, B + 14)));
        painter.drawLine(G + W / 2, B - 8, G + W / 2, B + 4);
        painter.drawPixmap(G + 1, B, GpiSymbol(gpi->IsPulseMode() ? kPulseBox : kStaticBox));
        painter.drawPixmap(G + W - 17, B, GpiSymbol(kOr));
        // White gaps in the top edge of the output box show that the column is too narrow for all
        // terms. With G 508 and W 46 they start at 534, 538, 542 and 546.
        if (layout.VisibleTerms() < gpi->GetRowCount())
            for (int x = G + W - 20; x < G + W - 4; x += 4)
            {
                painter.setPen(Qt::white);
                painter.drawLine(x, B, x + 1, B);
            }
        painter.drawPixmap(layout.AddTermButton().left, layout.AddTermButton().top, GpiLamp(kAddTerm));
        const int n = static_cast<int>(inputs.size());
        bool anyTerm = false;
        for (int i = 0; i < n; ++i)
        {
            CGpi_Item& item = *inputs[static_cast<size_t>(i)];
            const int Y = layout.InputTop(i);
            const bool isSelected = selected(&item, m_SelectedInput);
            QColor textColour = item.IsHighlighted() ? kPanelKeyText : palette().text().color();
            if (isSelected)
            {
                // The highlight starts at 52, so an odd row still needs its stripe painted to the
                // left of that.
                if (i % 2)
                    painter.fillRect(QRect(QPoint(18, Y - 1), QPoint(52, Y + 20)), shade);
                painter.fillRect(QRect(QPoint(52, Y - 1), QPoint(width(), Y + 20)), palette().highlight());
                textColour = palette().highlightedText().color();
            }
            else if (i % 2)
                painter.fillRect(QRect(QPoint(18, Y - 1), QPoint(width(), Y + 20)), shade);
            const auto [name, description] = ItemTexts(item, false);
            switch (gpi_edit::BoundOf(item))
            {
            case gpi_edit::EBound::Crosspoint: painter.drawPixmap(30, Y, GpiSymbol(kDot)); break;
            // Picture 3 marks an input that refers to the GPI being edited; other GPIs show the
            // picture of their direction.
            case gpi_edit::EBound::Gpi: painter.drawPixmap(30, Y, GpiPicture(item.GetTargetGpi() == gpi ? 3 : item.GetTargetGpi()->GetDirection())); break;
            case gpi_edit::EBound::Parameter: painter.drawPixmap(30, Y, GpiPicture(14)); break;
            default: painter.drawPixmap(30, Y, GpiSymbol(kDropDown)); break;
            }
            // The clip keeps a long name inside its column. Restoring the painter removes it
            // again, otherwise the condition, lamps and description would be cut off.
            painter.save();
            painter.setClipRect(QRect(QPoint(54, Y), QPoint(columns.x1 - 2, Y + 22)));
            text(54, Y + 2, name, textColour);
            painter.restore();
            if (gpi_edit::BoundOf(item) == gpi_edit::EBound::Parameter)
            {
                text(columns.x1 + 8, Y + 2, CGpi_Item::OperatorText(item.GetCompareOperator()), textColour);
                text(columns.x1 + 35, Y + 2, item.GetCompareText(), textColour);
                painter.setPen(kGrey);
                painter.drawPolyline(QPolygon({QPoint(columns.x1, Y + 13), QPoint(columns.x1, Y + 17),
                                               QPoint(columns.x1 + 30, Y + 17), QPoint(columns.x1 + 30, Y + 12)}));
            }
            text(columns.x3 + 8, Y + 2, description, textColour);
            painter.setPen(Qt::black);
            // A clock row gets a frame and one lamp, then skips the connector, delay and raw lamp.
            // HitLogic agrees: it offers neither cells nor the delay dialog on such a row.
            if (item.IsClock())
            {
                painter.drawRect(QRect(QPoint(G - 14, Y + 1), QPoint(G + W, Y + 17)));
                painter.drawPixmap(G - 18, Y + 2, GpiSymbol(kClock));
                painter.drawPixmap(columns.x2 + 51, Y + 5, GpiLamp(item.GetDebouncedValue() ? kLampOn : kLampOff));
                continue;
            }
            painter.drawPixmap(G - 16, Y + 2, GpiSymbol(kConnector));
            painter.drawLine(G, Y + 5, G + W, Y + 5);
            painter.drawLine(G, Y + 13, G + W, Y + 13);
            // The right lamp is the value after the delay, the left one the raw value, so the two
            // differ while a delay is running.
            painter.drawPixmap(columns.x2 + 51, Y + 5, GpiLamp(item.GetDebouncedValue() ? kLampOn : kLampOff));
            painter.drawPixmap(columns.x2 + 4, Y + 5, GpiLamp(item.GetRawValue() ? kLampOn : kLampOff));
            const bool high = item.GetOnDelay() > 0, low = item.GetOffDelay() > 0;
            // The arrow tells which edges are delayed: up for the on delay, down for the off
            // delay, a double arrow for both.
            if (high || low)
                text(columns.x2 + 17, Y + 2, high && low ? "\xE2\x86\x95" : high ? "\xE2\x86\x91" : "\xE2\x86\x93", Qt::black);
            // Delay progress: the bar grows while the delay runs out.
            const uint64_t changed = item.GetChangeTime();
            if (changed && item.GetRawValue() != item.GetDebouncedValue())
            {
                // The raw value has already changed, so it tells the direction: true means the on
                // delay is running, false the off delay.
                const uint32_t delay = item.GetRawValue() ? item.GetOnDelay() : item.GetOffDelay();
                const uint64_t now = GetPreciseTime();
                // Dividing by 10,000 brings the clock difference to the delay's milliseconds. The
                // comparison avoids an unsigned wrap when the change time is not in the past.
                const uint64_t elapsed = now > changed ? (now - changed) / 10'000 : 0;
                // p is the percentage still to wait. A delay of 1000 with 250 elapsed gives 75,
                // and the bar runs from x2 + 20 to x2 + 45 - 18 = x2 + 27. The tests before the
                // division exclude a zero delay and an unsigned wrap once the delay is over.
                const int p = delay == 0 || elapsed > delay ? 0 : static_cast<int>((delay - elapsed) * 100 / delay);
                if (p != 0)
                {
                    painter.drawLine(columns.x2 + 20, Y + 2, columns.x2 + 45 - p * 24 / 100, Y + 2);
                    painter.drawLine(columns.x2 + 20, Y + 3, columns.x2 + 45 - p * 24 / 100, Y + 3);
                }
            }
        }
        // Terms are drawn in a second pass, after the rows, because a row's background fill would
        // otherwise cover the vertical lines.
        for (int c = 0; c < layout.VisibleTerms(); ++c)
        {
            const int X = layout.TermX(c);
            // The term lamp uses the latched values, while the cell lamps further down compare
            // against the debounced ones.
            const bool holds = TermHolds(inputs, c, false);
            anyTerm = anyTerm || holds;
            painter.setPen(Qt::black);
            painter.drawLine(X, T, X, T + 4);
            painter.drawPixmap(X - 4, T + 4, GpiLamp(holds ? kLampOn : kLampOff));
            painter.drawLine(X, T + 13, X, T + 16 + 22 * n);
            for (int i = 0; i < n; ++i)
            {
                CGpi_Item& item = *inputs[static_cast<size_t>(i)];
                const uint8_t cell = item.GetCell(c);
                // An item bound to nothing keeps its cells, but they are not drawn.
                if (cell == 0 || gpi_edit::BoundOf(item) == gpi_edit::EBound::None)
                    continue;
                const int Y = layout.InputTop(i);
                const bool matches = (cell == 1) == item.GetDebouncedValue();
                // Upper position for a cell that wants true, lower for one that wants false,
                // matching the halves HitLogic tests. The lamp has three states: input does not
                // match, input matches and the term holds, or input matches while another one
                // fails the term.
                painter.drawPixmap(X - 4, cell == 1 ? Y + 1 : Y + 9,
                                   GpiLamp(!matches ? kLampNotMet : holds ? kLampOn : kLampMetFalse));
            }
        }
        // The lamp at the output box is the OR of the term lamps just drawn.
        painter.drawPixmap(G + W / 2 - 4, T - 11, GpiLamp(anyTerm ? kLampOn : kLampOff));
    }
    // Driven objects.
    for (size_t j = 0; j < outputs.size(); ++j)
    {
        CGpi_Item& item = *outputs[j];
        const int Y = layout.OutputTop(static_cast<int>(j));
        if (j == 0)
        {
            painter.setPen(Qt::black);
            painter.drawLine(20, Y - 6, width() - 20, Y - 6);
        }
        QColor textColour = palette().text().color();
        if (selected(&item, m_SelectedOutput))
        {
            painter.fillRect(QRect(QPoint(52, Y - 1), QPoint(width(), Y + 20)), palette().highlight());
            textColour = palette().highlightedText().color();
        }
        painter.setPen(Qt::black);
        painter.drawPolyline(QPolygon({QPoint(4, layout.RootY()), QPoint(4, Y + 7), QPoint(8, Y + 7)}));
        // Adding 2 picks the edge-triggered variant, so the picture constants must keep each
        // variant two places after its plain symbol. A GPI target shows an arrow regardless of
        // these settings.
        const int symbol = item.GetTargetGpi() ? kArrowToGpi
                                               : (item.IsInverted() ? kInverter : kBuffer) + (item.IsEdgeControlled() ? 2 : 0);
        painter.drawPixmap(8, Y, GpiSymbol(symbol));
        const auto [name, description] = ItemTexts(item, true);
        text(54, Y, name, textColour);
        text(140, Y, description, textColour);
    }
}

// --- clicks --------------------------------------------------------------------------------------

void CView_GpiEdit::mousePressEvent(QMouseEvent* event)
{
    const QPoint point = event->position().toPoint();
    if (event->button() == Qt::RightButton)
    {
        // The row under the pointer is selected before the menu is built, so Delete and Use as
        // Clock act on that row.
        RightClickAt(point);
        auto* menu = new QMenu(this);
        AddCommandAction(menu, this, *this, "Delete", gpi_edit_command::kDelete);
        AddCommandAction(menu, this, *this, "Use as Clock", gpi_edit_command::kUseAsClock);
        // popup returns at once, so the menu cannot be deleted here; the attribute makes it delete
        // itself on closing.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(event->globalPosition().toPoint());
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    QMenu* menu = nullptr;
    ClickAt(point, &menu);
    if (menu)
    {
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(event->globalPosition().toPoint());
    }
}

gpi_edit::SHit CView_GpiEdit::ClickAt(QPoint document, QMenu** menuOut)
{
    using gpi_edit::EAction;
    CGpi* gpi = GetGpi();
    if (!gpi)
        return {};
    // Handles a left click in fixed steps: find the hit, resolve it to an item, change the model
    // under the write lock, then do what must run without the lock, such as opening the editor and
    // notifying views. The hit is returned, and a menu is handed over instead of being shown, so
    // the function can run without a real mouse event.
    const gpi_edit::CLayout layout = MakeLayout();
    const gpi_edit::SHit hit = layout.HitTest(document.x(), document.y());
    const std::vector<CGpi_Item*> inputs = gpi->GetInputItems();
    const std::vector<CGpi_Item*> outputs = gpi->GetTargetItems();
    // The row number counts within inputs or driven items, and inputRow tells which. A hit without
    // a row leaves both pointers null.
    CGpi_Item* input = hit.inputRow && hit.row < static_cast<int>(inputs.size()) ? inputs[static_cast<size_t>(hit.row)] : nullptr;
    CGpi_Item* output = !hit.inputRow && hit.row >= 0 && hit.row < static_cast<int>(outputs.size())
                            ? outputs[static_cast<size_t>(hit.row)]
                            : nullptr;
    QMenu* menu = nullptr;
    {
        // The engine uses these items from another thread, so changes need the write lock. The
        // block ends before the editor is opened, the views are notified or Changed is called.
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        switch (hit.action)
        {
        case EAction::ClearSelection:
            ClearSelections();
            break;
        case EAction::ToggleEdgeTriggered:
            // Driven items toggled here also become the context item, so a later Inverted or Edge
            // Triggered command applies to the same row.
            output->SetEdgeControlled(!output->IsEdgeControlled());
            m_ContextItem = output;
            break;
        case EAction::ToggleInverted:
            output->SetInverted(!output->IsInverted());
            m_ContextItem = output;
            break;
        case EAction::OutputTallyMenu:
            m_ContextItem = output;
            menu = TallyMenu(false);
            break;
        case EAction::InvertEdgeMenu:
            m_ContextItem = output;
            menu = InvertEdgeMenu();
            break;
        case EAction::SelectOutput:
            ClearSelections();
            m_SelectedOutput = output;
            break;
        case EAction::TogglePulse:
            // XOR flips the pulse bit and leaves the other options as they are.
            gpi->SetOptions(gpi->GetOptions() ^ CGpi::kPulseMode);
            break;
        case EAction::AddTerm:
            gpi->SetRowCount(gpi->GetRowCount() + 1);
            break;
        case EAction::SetCellTrue:
        case EAction::SetCellFalse:
            // The new value depends on the current one: a cell at 2 clicked on its lower half
            // returns to 0, and clicked on its upper half becomes 1.
            input->SetCell(hit.term, gpi_edit::CLayout::NextCell(input->GetCell(hit.term), hit.action == EAction::SetCellFalse));
            break;
        case EAction::ComparatorMenu:
            m_ContextItem = input;
            menu = ComparatorMenu();
            break;
        case EAction::InputTallyMenu:
            m_ContextItem = input;
            menu = TallyMenu(true);
            break;
        case EAction::ValueEditor:
            // Records the item only. The editor is opened after the lock is released, because
            // showing or hiding it can move the focus and reach EndValueEditor, which takes the
            // write lock itself.
            m_ContextItem = input;
            break;
        case EAction::DelayDialog:  // the delay dialog is not part of this editor yet
        case EAction::SelectInput:
        case EAction::None:
            break;
        }
        // Runs for any hit on an input row, on top of its own action, and takes the highlight away
        // from driven rows and the component selected elsewhere.
        if (hit.inputRow)
        {
            m_SelectedInput = input;
            m_SelectedOutput = nullptr;
            m_SelectedNode = nullptr;
        }
    }
    if (hit.action == EAction::ValueEditor)
        OpenValueEditor(hit.row);
    if (hit.action == EAction::AddTerm)
    {
        // The new term may need more room: going from 15 to 16 terms raises the least width from
        // 254 to 264. A wider column is left alone.
        const int least = gpi_edit::CLayout::LogicColumnWidth(gpi->GetRowCount());
        if (m_Header->sectionSize(3) < least)
            m_Header->resizeSection(3, least);
    }
    if (hit.action == EAction::TogglePulse)
        if (CMatrix_Document* document = GetDocument())
            document->UpdateAllViews(nullptr, gpi_edit_view::kHintGpiChanged, gpi);
    // The two menus on driven rows are missing here because opening one changes nothing; OnCommand
    // calls Changed once an entry is chosen.
    const bool edits = hit.inputRow || hit.action == EAction::ToggleEdgeTriggered ||
                       hit.action == EAction::ToggleInverted || hit.action == EAction::AddTerm ||
                       hit.action == EAction::TogglePulse;
    if (edits)
        Changed();
    update();
    // Ownership passes to the caller when it supplies a pointer; otherwise the menu is deleted
    // here, which is harmless when there is none.
    if (menuOut)
        *menuOut = menu;
    else
        delete menu;
    return hit;
}

void CView_GpiEdit::RightClickAt(QPoint document)
{
    CGpi* gpi = GetGpi();
    if (!gpi)
        return;
    const gpi_edit::SHit hit = MakeLayout().RightHitTest(document.x(), document.y());
    // The context item is cleared as well and not set again, so the tally, comparator and edge
    // commands stay disabled after a right click until a left click picks an item.
    ClearSelections();
    const std::vector<CGpi_Item*> inputs = gpi->GetInputItems();
    const std::vector<CGpi_Item*> outputs = gpi->GetTargetItems();
    if (hit.action == gpi_edit::EAction::SelectOutput && hit.row < static_cast<int>(outputs.size()))
        m_SelectedOutput = outputs[static_cast<size_t>(hit.row)];
    else if (hit.action == gpi_edit::EAction::SelectInput && hit.row < static_cast<int>(inputs.size()))
        m_SelectedInput = inputs[static_cast<size_t>(hit.row)];
    update();
}

void CView_GpiEdit::Changed()
{
    CGpi* gpi = GetGpi();
    if (!gpi)
        return;
    // The common end of an edit. Callers release the engine's write lock before they come here;
    // the evaluation is queued with the current time rather than run in place.
    gpi->SetModified(gpi);
    if (CMatrix_Document* document = GetDocument())
        document->SetModifiedFlag(true);
    QueueGpiEvaluate(GetPreciseTime(), nullptr, gpi);
    update();
}

QMenu* CView_GpiEdit::TallyMenu(bool withEffective)
{
    CMatrix_Document* document = GetDocument();
    auto* menu = new QMenu(this);
    for (int bit = 0; bit < 32; ++bit)
    {
        // Bits without a name are left out, so the position in the menu says nothing. The command
        // id carries the bit number, and OnCommand subtracts kFirstTallyBit to get it back.
        const std::string name = document ? document->GetMatrix().GetTallyTypeName(bit, true) : std::string();
        if (!name.empty())
            AddCommandAction(menu, this, *this, name.c_str(), gpi_edit_command::kFirstTallyBit + static_cast<uint32_t>(bit));
    }
    if (withEffective)
    {
        menu->addSeparator();
        AddCommandAction(menu, this, *this, "Use Effective Tally", gpi_edit_command::kEffectiveTally);
    }
    return menu;
}

QMenu* CView_GpiEdit::ComparatorMenu()
{
    auto* menu = new QMenu(this);
    // The operator number is the id minus 32100, the same offset OnCommand uses when the entry is
    // chosen; the two must change together.
    for (uint32_t id = gpi_edit_command::kFirstComparator; id <= gpi_edit_command::kLastComparator; ++id)
        AddCommandAction(menu, this, *this, CGpi_Item::OperatorText(static_cast<int32_t>(id - 32100)), id);
    return menu;
}

QMenu* CView_GpiEdit::InvertEdgeMenu()
{
    auto* menu = new QMenu(this);
    AddCommandAction(menu, this, *this, "&Inverted", gpi_edit_command::kInverted);
    AddCommandAction(menu, this, *this, "&Edge Triggered", gpi_edit_command::kEdgeTriggered);
    return menu;
}

void CView_GpiEdit::OpenValueEditor(int row)
{
    if (!m_ContextItem)
        return;
    // A second click on the value while the editor is open closes it instead of reopening it.
    if (m_ValueEdit->isVisible())
    {
        m_ValueEdit->hide();
        return;
    }
    const gpi_edit::SColumns columns = Columns();
    const int Y = MakeLayout().InputTop(row);
    // Spans the same stretch of the Condition column, from x1 + 32 to x2 - 2, that HitLogic treats
    // as the value, leaving the comparator visible.
    m_ValueEdit->setGeometry(QRect(QPoint(columns.x1 + 32, Y - 1), QPoint(columns.x2 - 2, Y + 20)));
    m_ValueEdit->setText(QString::fromStdString(m_ContextItem->GetCompareText()));
    m_ValueEdit->show();
    m_ValueEdit->setFocus();
}

void CView_GpiEdit::EndValueEditor()
{
    // Stops a repeated editingFinished, such as one raised by the hide below, from writing the
    // text twice.
    if (!m_ValueEdit->isVisible())
        return;
    m_ValueEdit->hide();
    if (!GetGpi() || !m_ContextItem)
        return;
    {
        // Held for the assignment alone, so that Changed runs without the lock.
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        m_ContextItem->SetCompareText(m_ValueEdit->text().toStdString());
    }
    Changed();
}

// --- commands ------------------------------------------------------------------------------------

bool CView_GpiEdit::OnCommand(uint32_t id)
{
    using namespace gpi_edit_command;
    CGpi* gpi = GetGpi();
    // Without a GPI the editor's own commands are still reported as handled, though nothing is
    // done.
    if (!gpi)
        return id == kDelete || id == kUseAsClock || (id >= 32100 && id <= 32299) || id == kInverted || id == kEdgeTriggered;
    {
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        if (id == kDelete)
        {
            if (m_SelectedInput)
                gpi->RemoveItem(m_SelectedInput);
            if (m_SelectedOutput)
                gpi->RemoveItem(m_SelectedOutput);
            // Cleared together, because the context item may be one of the items just removed.
            m_SelectedInput = m_SelectedOutput = m_ContextItem = nullptr;
        }
        else if (id == kUseAsClock)
        {
            // Works as a toggle on the whole GPI: an existing clock is released first, whichever
            // input is selected. The selected input becomes the clock only when there was none.
            if (gpi->GetClockItem())
                gpi->SetClockItem(nullptr);
            else if (m_SelectedInput)
                gpi->SetClockItem(m_SelectedInput);
        }
        else if (!m_ContextItem)
            return id >= 32100 && id <= 32299;
        else if (id == kInverted)
            m_ContextItem->SetInverted(!m_ContextItem->IsInverted());
        else if (id == kEdgeTriggered)
            m_ContextItem->SetEdgeControlled(!m_ContextItem->IsEdgeControlled());
        else if (id == kEffectiveTally)
            m_ContextItem->SetWordMode(m_ContextItem->GetWordMode() ? 0 : 1);
        else if (id >= kFirstTallyBit && id <= 32299)
            m_ContextItem->AssignBit(static_cast<int32_t>(id - kFirstTallyBit));
        else if (id >= kFirstComparator && id <= 32132)
            m_ContextItem->SetCompareOperator(static_cast<int32_t>(id - 32100));
        else
            return false;
    }
    // Reached by the branches that handled the id. The early returns above, for a missing context
    // item or a foreign id, leave the document unmodified.
    Changed();
    return true;
}

bool CView_GpiEdit::OnUpdateCommand(uint32_t id, SCommandState& state)
{
    using namespace gpi_edit_command;
    CGpi* gpi = GetGpi();
    if (id == kDelete)
    {
        state.enabled = gpi && (m_SelectedInput || m_SelectedOutput);
        return true;
    }
    if (id == kUseAsClock)
    {
        CGpi_Item* clock = gpi ? gpi->GetClockItem() : nullptr;
        // Offered when there is no clock yet or when the selected input is the clock. With another
        // input as clock it is disabled, as the command would release that one instead of
        // switching.
        state.enabled = gpi && m_SelectedInput && (!clock || clock == m_SelectedInput);
        state.checked = gpi && m_SelectedInput && clock == m_SelectedInput;
        return true;
    }
    if (id == kInverted || id == kEdgeTriggered || id == kEffectiveTally || (id >= kFirstTallyBit && id <= kLastTallyBit) ||
        (id >= kFirstComparator && id <= kLastComparator))
    {
        // These commands work on the context item, not on the selection, so an item has to have
        // been clicked first. Tally bits and comparators get an enabled state but no check mark.
        state.enabled = gpi && m_ContextItem;
        if (m_ContextItem && id == kInverted)
            state.checked = m_ContextItem->IsInverted();
        if (m_ContextItem && id == kEdgeTriggered)
            state.checked = m_ContextItem->IsEdgeControlled();
        if (m_ContextItem && id == kEffectiveTally)
            state.checked = m_ContextItem->GetWordMode() != 0;
        return true;
    }
    return false;
}

bool CView_GpiEdit::MoveSelectedInput(int step)
{
    CGpi* gpi = GetGpi();
    if (!gpi || !m_SelectedInput)
        return false;
    const std::vector<CGpi_Item*> inputs = gpi->GetInputItems();
    // The position is looked up again because only the pointer is kept; an item no longer in the
    // list ends the move.
    const auto at = std::find(inputs.begin(), inputs.end(), m_SelectedInput);
    if (at == inputs.end())
        return false;
    const auto index = static_cast<int32_t>(at - inputs.begin());
    // At either end of the list the neighbour is out of range and the order stays as it is.
    const int32_t other = index + step;
    if (other < 0 || other >= static_cast<int32_t>(inputs.size()))
        return false;
    {
        // The moved item is made again at its new place (same settings) and the old one retired.
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        // The index counts with the old item still in the list. Moving up from 2 inserts at 1.
        // Moving down from 1 inserts at 3, and removing the old item at 1 brings the new one to 2.
        CGpi_Item* moved = gpi->InsertInputItem(m_SelectedInput->GetTarget(), m_SelectedInput->GetSideFlags(),
                                                m_SelectedInput, step < 0 ? other : other + 1);
        // Returns before the removal, so a failed insertion leaves the old item in place.
        if (!moved)
            return false;
        gpi->RemoveItem(m_SelectedInput);
        // The selection follows the new item, so pressing the key again moves the same input
        // further.
        m_SelectedInput = moved;
    }
    Changed();
    return true;
}

void CView_GpiEdit::keyPressEvent(QKeyEvent* event)
{
    // A move that is not possible returns false, and the key then goes on to the base class like
    // other keys.
    if (event->modifiers() & Qt::ShiftModifier)
    {
        if (event->key() == Qt::Key_Up && MoveSelectedInput(-1))
            return;
        if (event->key() == Qt::Key_Down && MoveSelectedInput(+1))
            return;
    }
    CView::keyPressEvent(event);
}

// --- drops ---------------------------------------------------------------------------------------

uint32_t CView_GpiEdit::OnDragEnter(const QMimeData* data, Qt::KeyboardModifiers keys, const QPoint& point)
{
    std::vector<const CMatrix_Component*> components;
    DragPosition position = GetFirstDragPosition();
    while (CDragComponent* entry = GetNextDragComponent(position))
        components.push_back(entry->GetComponent());
    m_DropHelper.OnDragEnter(point, components);
    CGpi* gpi = GetGpi();
    // The effect is decided once per drag: OnDragOver repeats it and OnDrop uses it up. One
    // component of an accepted kind is enough, but an input GPI, or one with its startup or
    // persistent flag set, refuses the drop.
    m_DropEffect = 0;
    if (gpi && gpi->GetDirection() != CGpi::kInput && !gpi->GetStartupFlag() && !gpi->GetPersistentFlag())
        for (const CMatrix_Component* component : components)
            if (AsGpiComponent(const_cast<CMatrix_Component*>(component)) || dynamic_cast<const CmNode*>(component) ||
                dynamic_cast<const CmSignal*>(component) || dynamic_cast<const IGpiCompareTarget*>(component))
                m_DropEffect = kDropEffectLink;
    // Answers with the effect just decided, through the same path as later moves.
    return OnDragOver(data, keys, point);
}

uint32_t CView_GpiEdit::OnDragOver(const QMimeData*, Qt::KeyboardModifiers, const QPoint& point)
{
    m_DropHelper.OnDragOver(point);
    return m_DropEffect;
}

bool CView_GpiEdit::OnDrop(const QMimeData*, uint32_t, const QPoint&)
{
    m_DropHelper.OnDragLeave();
    CGpi* gpi = GetGpi();
    // Copied and reset before the checks, so a refused drop leaves no effect behind for the next
    // drag.
    const uint32_t effect = m_DropEffect;
    m_DropEffect = 0;
    if (!gpi || effect == 0)
        return false;
    std::vector<CGpi::SDropped> dropped;
    DragPosition position = GetFirstDragPosition();
    // The whole drag list is passed on, not just the components that allowed the drop; the flags
    // of each entry go with it.
    while (CDragComponent* entry = GetNextDragComponent(position))
        dropped.push_back({entry->GetComponent(), static_cast<int32_t>(entry->GetFlags())});
    {
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        gpi->DropComponents(dropped, false, false);
    }
    Changed();
    return true;
}

void CView_GpiEdit::OnDragLeave()
{
    m_DropHelper.OnDragLeave();
    m_DropEffect = 0;
}

void RegisterGpiEditView()
{
    // Makes the view creatable by its class name; the factory returns a new object that the caller
    // takes over.
    RegisterViewClass("CView_GpiEdit", [] { return new CView_GpiEdit; });
}
