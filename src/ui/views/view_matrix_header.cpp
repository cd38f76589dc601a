/*
 * Draws and operates the strips beside the crosspoint grid, one class serving the target header,
 * the source header and the corner, told apart at run time by GetPane. Slot size, scroll position,
 * display mode and the switching lock are read from the grid, while the selection, label level,
 * hot slot and search position live in each pane. Presses, drags, drops and menu commands work on
 * slot indices that SlotAt derives from a point. Layout edits mostly take a snapshot with
 * BuildArrangement, change it, and write the differences back through ApplyArrangement, after
 * which AfterArrangement marks the document modified and updates the views. Switching commands are
 * queued or requested from the signals instead of being drawn here directly.
 */
#include "ui/views/view_matrix_header.h"

#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QPolygon>
#include <QTime>

#include "app/application.h"
#include "app/user_interface.h"
#include "app/editor/editor_commands.h"
#include "app/editor/frame_family.h"
#include "app/editor/main_frame.h"
#include "core/color.h"
#include "core/trace.h"
#include "document/matrix_document.h"
#include "engine/daily_log.h"
#include "engine/request_queue.h"
#include "model/family.h"
#include "model/header.h"
#include "model/matrix_basics.h"
#include "model/request_seam.h"
#include "model/signal_lock.h"
#include "model/signal_state.h"
#include "model/matrix.h"
#include "model/signal.h"
#include "model/view_information.h"
#include "document/drag_components.h"
#include "timing/gpi.h"
#include "ui/controls/component_drag.h"
#include "ui/controls/dialog_bar.h"
#include "ui/dialogs/objects/find_group_rack_dialogs.h"
#include "ui/views/matrix_sprites.h"

namespace view_matrix_header {

using matrix_header::ESlotFill;
using matrix_header::ESlotTextColour;

// The factors are percentages per channel, rounded down and capped at 255. A face of (240, 240,
// 240) with 105, 90, 90 gives (252, 216, 216); at 112 percent a channel of 240 would be 268 and
// stays at 255.
QColor Scaled(const QColor& c, int r, int g, int b)
{
    return QColor(std::min(255, c.red() * r / 100), std::min(255, c.green() * g / 100), std::min(255, c.blue() * b / 100));
}

// The tints are relative to the palette's button colour, so they follow the desktop's colours;
// only a selected slot takes a palette colour of its own.
QColor FillColour(ESlotFill fill, const QPalette& palette)
{
    const QColor face = palette.color(QPalette::Button);
    switch (fill)
    {
    case ESlotFill::Selected:
        return palette.color(QPalette::Highlight);
    case ESlotFill::Locked:
        return Scaled(face, 105, 90, 90);
    case ESlotFill::Related:
        return Scaled(face, 100, 112, 100);
    case ESlotFill::Named:
        return Scaled(face, 90, 90, 90);
    case ESlotFill::NamedRelated:
        // Two scalings in a row, each rounded down: a face of (200, 200, 200) becomes (200, 224,
        // 200) and then (180, 201, 180), so the green cast survives the darkening.
        return Scaled(Scaled(face, 100, 112, 100), 90, 90, 90);
    case ESlotFill::Face:
        break;
    }
    return face;
}

QColor TextColour(ESlotTextColour colour, const QPalette& palette)
{
    switch (colour)
    {
    case ESlotTextColour::Highlight:
        return palette.color(QPalette::HighlightedText);
    case ESlotTextColour::Grey:
        return QColor(160, 160, 160);
    case ESlotTextColour::Red:
        return QColor(255, 0, 0);
    case ESlotTextColour::Purple:
        return QColor(128, 0, 128);
    case ESlotTextColour::Normal:
        break;
    }
    return palette.color(QPalette::ButtonText);
}

/// A family with a colour of its own: its background colour's top byte is not 0 (no colour),
/// and it is not the family's default (black tagged 0xFF, which the stored form and families
/// made before the dialog took colours from its button keep as "no background").
const CmSignal_Family* ColouredFamily(const CmSignal* signal)
{
    // A null signal, a signal without a family and a family of another type all end as null here,
    // so callers can pass the signal of an empty slot without a test.
    const auto* family = signal ? dynamic_cast<const CmSignal_Family*>(signal->GetFamily()) : nullptr;
    if (!family)
        return nullptr;
    const ColorValue background = family->GetBackgroundColor();
    return ColorTag(background) != 0 && background != CmSignal_Family::kDefaultBackgroundColor ? family : nullptr;
}

/// What a target slot's state pictures are made of.
matrix_header::SSlotIconFacts IconFacts(CmSignal& signal, bool layoutMode)
{
    matrix_header::SSlotIconFacts facts;
    facts.layoutMode = layoutMode;
    facts.staticTally = signal.GetStaticTally();
    facts.gpiTally = signal.GetGpiTally(false);
    facts.signalsTally = signal.GetSignalsTally(false);
    facts.effectTally = signal.GetEffectTally(false);
    facts.targetEffect = signal.GetEffectTally(true);
    facts.tallyMask = signal.GetTallyEnable();
    // Packs the source tally items into a bit mask, item n into bit n: items 0 and 2 set give 1 +
    // 4 = 5. The shift works on a 32-bit value, so kTallyItems must not exceed 32.
    for (int n = 0; n < CmSignal::kTallyItems; ++n)
        if (signal.GetSourceTallyItem(n))
            facts.gpiItems |= 1u << n;
    facts.reconnectToBlind = signal.IsReconnectReturnsToBlind();
    facts.onlyViaBlind = signal.IsSwitchOnlyViaBlind();
    facts.reserved = signal.GetReservation() != nullptr;
    facts.locked = signal.IsLocked();
    return facts;
}

/// One state picture in the 10 x 10 box at `box`.
void DrawSlotIcon(QPainter& painter, const matrix_header::SSlotIcon& icon, const QRect& box, bool tieLine,
                  const QPalette& palette)
{
    using matrix_header::ESlotIcon;
    // Pen, brush, font and antialiasing all change below; the save and the restore at the end keep
    // them from leaking into the slot painting that follows. Every case must therefore leave by
    // break, not by return.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QColor yellow(255, 210, 0), orange(255, 120, 0), grey(128, 128, 128);
    // Centres a short bold text in the box. The font size is in pixels, so the letter fits the
    // 10-pixel box whatever the screen's resolution.
    const auto letter = [&](const char* text, const QColor& colour) {
        QFont font("Arial");
        font.setPixelSize(10);
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(colour);
        painter.drawText(box, Qt::AlignCenter, text);
    };
    switch (icon.kind)
    {
    case ESlotIcon::Sun:
        painter.setPen(orange);
        painter.setBrush(yellow);
        painter.drawEllipse(box.adjusted(1, 1, -1, -1));
        break;
    case ESlotIcon::Lamp:
        painter.setPen(Qt::black);
        painter.setBrush(orange);
        painter.drawEllipse(box.adjusted(1, 1, -1, -1));
        break;
    case ESlotIcon::Dot:
    case ESlotIcon::Dots:
        painter.setPen(Qt::NoPen);
        // Both kinds are drawn as the same small disc of radius 2; only the colour tells them
        // apart.
        painter.setBrush(icon.kind == ESlotIcon::Dot ? orange : QColor(0, 140, 0));
        painter.drawEllipse(box.center(), 2, 2);
        break;
    case ESlotIcon::OutlinedSun:
        painter.setPen(orange);
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(box.adjusted(1, 1, -1, -1));
        break;
    case ESlotIcon::Bars:
        // Three bars 2 pixels wide with a 1-pixel gap, starting 1, 4 and 7 pixels from the box's
        // left edge.
        for (int k = 0; k < 3; ++k)
            painter.fillRect(QRect(box.left() + 1 + 3 * k, box.top() + 2, 2, 3), QColor(0, 120, 200));
        break;
    case ESlotIcon::Level:
        painter.setPen(grey);
        painter.setBrush(palette.color(QPalette::Light));
        // An outlined drawRect covers one pixel more to the right and below than its rectangle, so
        // these two sides are pulled in by 2 instead of 1.
        painter.drawRect(box.adjusted(1, 1, -2, -2));
        break;
    case ESlotIcon::ReconnectToBlind:
        letter("B", grey);
        break;
    case ESlotIcon::OnlyViaBlind:
        letter("b", grey);
        break;
    case ESlotIcon::BothBlind:
        letter("Bb", grey);
        break;
    case ESlotIcon::Reserved:
        letter("U", QColor(0, 0, 200));
        break;
    case ESlotIcon::PoolInserts:
        letter("P", QColor(0, 160, 0));
        break;
    case ESlotIcon::Padlock:
        painter.fillRect(QRect(box.left() + 2, box.top() + 5, 7, 5), QColor(200, 0, 0));
        painter.setPen(QPen(QColor(200, 0, 0), 1.2));
        // Qt counts arc angles in sixteenths of a degree: from 0 over 180 * 16 is the upper half
        // of the ellipse, which forms the shackle above the filled body.
        painter.drawArc(QRect(box.left() + 3, box.top() + 1, 5, 8), 0, 180 * 16);
        break;
    case ESlotIcon::Marker:
    {
        // A small downward pointer: red for a tie-line, dark otherwise.
        painter.setPen(Qt::NoPen);
        painter.setBrush(tieLine ? QColor(255, 0, 0) : palette.color(QPalette::Dark));
        const int cx = box.center().x();
        painter.drawPolygon(QPolygon({QPoint(cx - 4, box.top()), QPoint(cx + 4, box.top()), QPoint(cx, box.top() + 5)}));
        break;
    }
    }
    painter.restore();
}

}  // namespace view_matrix_header

CView_MatrixHeader::CView_MatrixHeader()
{
    // Qt no longer clears the background before a paint, so paintEvent has to fill the whole
    // exposed rectangle itself; any area it left out would show old pixels.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Without tracking, move events would come only while a button is held, and the hot slot could
    // not follow a free cursor.
    setMouseTracking(true);
    // Single shot, and restarted by each hint in OnUpdate: a burst of hints less than 10 ms apart
    // ends in one repaint after the last of them.
    m_RepaintTimer.setSingleShot(true);
    connect(&m_RepaintTimer, &QTimer::timeout, this, [this] { OnTimer(kTimerRepaint); });
    // This timer repeats; OnTimer stops it once the blink sequence reports its end.
    m_BlinkTimer.setInterval(matrix_header::CPadlockBlink::kIntervalMs);
    connect(&m_BlinkTimer, &QTimer::timeout, this, [this] { OnTimer(kTimerBlink); });
    m_DropTarget.Register(this);
    m_DropHelper.SetView(this);
}

// The pane is found by comparing this view with the frame's header views, so it is not stored and
// depends on the parent frame. Outside a matrix frame the answer is Corner, for which SlotCount is
// 0 and no slot can be hit.
CView_MatrixHeader::EPane CView_MatrixHeader::GetPane() const
{
    if (auto* frame = dynamic_cast<CFrame_MatrixView*>(GetParentFrame()))
    {
        if (frame->GetColumnHeader() == this)
            return EPane::Targets;
        if (frame->GetRowHeader() == this)
            return EPane::Sources;
    }
    return EPane::Corner;
}

// Null when the parent is not a matrix frame or its crosspoint view is of another type; every use
// has to test for it.
CView_Matrix* CView_MatrixHeader::Grid() const
{
    auto* frame = dynamic_cast<CFrame_MatrixView*>(GetParentFrame());
    return frame ? dynamic_cast<CView_Matrix*>(frame->GetCrosspointView()) : nullptr;
}

// Starts on the document's master view; another view arrives later through SetShownView.
void CView_MatrixHeader::OnInitialUpdate()
{
    if (CMatrix_Document* document = GetDocument())
        m_View = document->GetMasterView();
    ApplyStoredSizes();
}

// Brings the header sizes kept in the document into the splitter: the row height belongs to the
// target header above the grid, the column width to the source header beside it. resizeEvent is
// the way back, from the screen into the document. Both values are clamped first, so an odd stored
// number cannot reach the splitter.
void CView_MatrixHeader::ApplyStoredSizes()
{
    auto* frame = dynamic_cast<CFrame_MatrixView*>(GetParentFrame());
    CMatrix_Document* document = GetDocument();
    if (!frame || !frame->GetMatrixSplitter() || !document)
        return;
    const SDocumentHeader& header = document->GetHeader();
    frame->GetMatrixSplitter()->SetHeaderSizes(matrix_header::ClampHeaderSize(header.headerRowHeight),
                                               matrix_header::ClampHeaderSize(header.headerColumnWidth));
}

void CView_MatrixHeader::OnUpdate(CView* sender, int32_t hint, CObject* object)
{
    switch (hint)
    {
    case 0:
    case 2:
    case 4:
    case 14:
    case 23:
    case 25:
    case static_cast<int32_t>(EViewUpdateHint::SignalConnectOrLockChanged):
        // Only schedules the repaint; see the single-shot timer set up in the constructor.
        m_RepaintTimer.start(10);
        break;
    case static_cast<int32_t>(EViewUpdateHint::DocumentOpened):
        ApplyStoredSizes();
        break;
    // OnLeftButtonDown sends this hint for a press without Shift or Ctrl. Only a header of the
    // other kind makes this one drop its selection, so targets and sources are not both left
    // selected by plain clicks, while a header of the same kind keeps what it has.
    case 27:
        if (auto* other = dynamic_cast<CView_MatrixHeader*>(sender); other && other->GetPane() != GetPane())
            ClearSlotSelection();
        m_RepaintTimer.start(10);
        break;
    case 62:
        // The object is compared by address only and not used otherwise; a hint without an object
        // is ignored.
        if (object && object == static_cast<CObject*>(m_View))
            m_RepaintTimer.start(10);
        break;
    default:
        break;
    }
}

void CView_MatrixHeader::OnTimer(int id)
{
    if (id == kTimerRepaint)
    {
        m_RepaintTimer.stop();
        update();
    }
    else if (id == kTimerBlink)
    {
        // Tick advances the blink and returns false when it is over. The padlock is repainted
        // after that last tick too, otherwise it could stay in the phase shown before.
        if (!m_Blink.Tick())
            m_BlinkTimer.stop();
        update(PadlockRect());
    }
}

// Nothing selected means nothing to repaint, so repeated calls cost nothing.
void CView_MatrixHeader::ClearSlotSelection()
{
    if (m_Selection.IsEmpty())
        return;
    m_Selection.Clear();
    SelectionChanged();
}

void CView_MatrixHeader::SelectionChanged()
{
    update();
}

void CView_MatrixHeader::SetShownView(CMatrix_ViewInformation* view)
{
    if (view == m_View)
        return;
    m_View = view;
    // Selected indices are positions in the old view and would mark unrelated signals in the new
    // one.
    m_Selection.Clear();
    update();
}

void CView_MatrixHeader::SetLabelLevel(int level)
{
    if (level == m_LabelLevel)
        return;
    m_LabelLevel = level;
    update();
}

// The caller passes the cell's column and row, and each pane picks the one that concerns it: for
// cell (7, 3) the target header takes 7 and the source header 3, while the corner ends with -1, no
// slot.
void CView_MatrixHeader::SetHotSlot(int column, int row)
{
    const EPane pane = GetPane();
    const int slot = pane == EPane::Targets ? column : pane == EPane::Sources ? row : -1;
    if (slot == m_HotSlot)
        return;
    // The old slot has to be invalidated before the index is overwritten, otherwise its inverted
    // picture would stay on the screen.
    if (m_HotSlot >= 0)
        update(SlotRect(m_HotSlot));
    m_HotSlot = slot;
    if (m_HotSlot >= 0)
        update(SlotRect(m_HotSlot));
}

// Takes over the lock state and starts the blink sequence from its beginning, also when one is
// still running.
void CView_MatrixHeader::BlinkPadlock(bool locked)
{
    m_bPadlock = locked;
    m_Blink.Start();
    m_BlinkTimer.start();
    update(PadlockRect());
}

QRect CView_MatrixHeader::PadlockRect() const
{
    // Sits in the upper right corner: in a pane 120 pixels wide the box covers x = 102 to 117. Hit
    // test, partial repaint and painting share it, so the padlock can be moved by changing it
    // here.
    return QRect(width() - 18, 2, 16, 16);
}

QRect CView_MatrixHeader::LabelBoxRect() const
{
    return QRect(4, height() - 16, 8, 12);
}

// A slot is a jump point when its header carries a text, whether or not a signal sits in it. The
// list is in slot order; OnSlotCommand builds it again and takes the command number as an index
// into it, so that order must stay the same for the menu and the command.
std::vector<matrix_header::SJumpPoint> CView_MatrixHeader::JumpPoints() const
{
    std::vector<matrix_header::SJumpPoint> points;
    if (!m_View || GetPane() == EPane::Corner)
        return points;
    CMatrix_Basics& edge = GetPane() == EPane::Targets ? m_View->GetTargetEdge() : m_View->GetSourceEdge();
    for (int i = 0; i < SlotCount(); ++i)
        if (const CMatrix_Header* header = edge.PeekHeaderAt(i); header && !header->GetText().empty())
            points.push_back({i, header->GetText()});
    return points;
}

std::vector<matrix_header::SMenuItem> CView_MatrixHeader::LabelLevelItems() const
{
    CMatrix* root = GetDocument() ? &GetDocument()->GetMatrix() : nullptr;
    if (!root)
        return {};
    return matrix_header::LabelLevelItems(LabelLevelNames(*root));
}

// Each pass opens a new dialog, filled with the last text and the current label level. "Find next"
// searches and comes round again, so the user can step from hit to hit; "mark all" runs once and
// ends, and any other result leaves without storing the text.
void CView_MatrixHeader::RunFindDialog()
{
    CMatrix* root = GetDocument() ? &GetDocument()->GetMatrix() : nullptr;
    for (;;)
    {
        CDialog_FindSignal dialog(root, this);
        dialog.m_SearchText = m_SearchText;
        // Read again on each pass, because a hit may have switched the label level through
        // SetFrameLabelLevel.
        dialog.m_LabelType = m_LabelLevel;
        const int result = dialog.DoModal();
        if (result != CDialog_FindSignal::kFindNext && result != CDialog_FindSignal::kMarkAll)
            return;
        m_SearchText = dialog.m_SearchText;
        if (result == CDialog_FindSignal::kMarkAll)
        {
            MarkAll(m_SearchText, dialog.m_LabelType);
            return;
        }
        FindSlot(m_SearchText, dialog.m_LabelType);
    }
}

// Hands the search a way to read slot texts: level 0 means the signal's name, other levels its
// label of that level or the name. An empty slot reads as an empty text.
matrix_header::SSearchHit CView_MatrixHeader::SearchFrom(const std::string& text, int level, int position) const
{
    return matrix_header::SearchSlots(text, level, position, SlotCount(), [this](int slot, int at) {
        const CmSignal* signal = SignalAt(slot);
        if (!signal)
            return std::string();
        return at == 0 ? signal->GetName() : signal->GetLabelOrName(at, false);
    });
}

// Goes on from the last hit kept in m_SearchPosition and selects the next one alone. On a miss the
// negative result is kept as the position, the selection stays empty and a beep tells the user.
bool CView_MatrixHeader::FindSlot(const std::string& text, int level)
{
    m_Selection.Clear();
    m_Selection.SetAnchor(-1, -1);
    const matrix_header::SSearchHit hit = SearchFrom(text, level, m_SearchPosition);
    m_SearchPosition = hit.slot;
    if (hit.slot < 0)
    {
        QApplication::beep();
        SelectionChanged();
        return false;
    }
    // Pressed as with Ctrl on the cleared selection, so just this slot gets selected. The returned
    // pending slot is not kept, as no button release follows.
    m_Selection.Press(hit.slot, SlotCount(), false, true);
    // The match may be in another label level than the one shown; all panes switch to it so that
    // the found text can be seen.
    SetFrameLabelLevel(hit.level);
    if (CView_Matrix* grid = Grid())
    {
        // The hit is brought into view by scrolling the grid, whose position the headers follow.
        // Targets move along x and sources along y; -1 leaves the other axis as it is.
        const int position = matrix_header::ScrollPositionFor(hit.slot, SlotSize());
        if (GetPane() == EPane::Targets)
            grid->ScrollTo(position, -1);
        else
            grid->ScrollTo(-1, position);
    }
    SelectionChanged();
    return true;
}

// Selects all hits in one go. With hits in slots 2, 5 and 9 the loop takes them in that order; the
// next search wraps to 2, which is not above 9, and the loop ends. A single hit in slot 5 comes
// back as 5 and ends it as well, and a miss at the start never enters it. The last hit remains the
// search position, from which a later FindSlot continues.
bool CView_MatrixHeader::MarkAll(const std::string& text, int level)
{
    m_Selection.Clear();
    m_Selection.SetAnchor(-1, -1);
    m_SearchPosition = -1;
    // The search wraps: it goes on while the hits move forward.
    for (matrix_header::SSearchHit hit = SearchFrom(text, level, -1); hit.slot > m_SearchPosition;
         hit = SearchFrom(text, level, hit.slot))
    {
        m_SearchPosition = hit.slot;
        m_Selection.Select(hit.slot, true);
        // The anchor grows to span the hits so far: for 2, 5 and 9 it goes from (2, 2) over (2, 5)
        // to (2, 9). Lowest is negative before the first hit, which then counts alone.
        const int lowest = m_Selection.Lowest() < 0 ? hit.slot : std::min(m_Selection.Lowest(), hit.slot);
        m_Selection.SetAnchor(lowest, std::max(m_Selection.Highest(), hit.slot));
        // When hits lie in several label levels, the level of the last one stays on show.
        SetFrameLabelLevel(hit.level);
    }
    if (m_Selection.IsEmpty())
    {
        QApplication::beep();
        SelectionChanged();
        return false;
    }
    SelectionChanged();
    return true;
}

// The label level belongs to the frame as a whole: the corner names it and both headers print
// their texts in it, so the three are set together. Without a matrix frame only this view changes.
void CView_MatrixHeader::SetFrameLabelLevel(int level)
{
    auto* frame = dynamic_cast<CFrame_MatrixView*>(GetParentFrame());
    if (!frame)
        return SetLabelLevel(level);
    for (CView* view : {frame->GetCorner(), frame->GetColumnHeader(), frame->GetRowHeader()})
        if (auto* header = dynamic_cast<CView_MatrixHeader*>(view))
            header->SetLabelLevel(level);
}

// Returns 0 for the corner and while no view is shown, so range checks and loops over the slots
// need no case of their own for these.
int CView_MatrixHeader::SlotCount() const
{
    if (!m_View)
        return 0;
    switch (GetPane())
    {
    case EPane::Targets:
        return m_View->GetTargetCount();
    case EPane::Sources:
        return m_View->GetSourceCount();
    case EPane::Corner:
        break;
    }
    return 0;
}

// Column width for targets, row height for sources. SlotAt and OnRightButtonDown divide by this
// value, so it must never be 0.
int CView_MatrixHeader::SlotSize() const
{
    const CView_Matrix* grid = Grid();
    if (!grid)
        return SMatrixGridGeometry::kNormalCell;
    return GetPane() == EPane::Targets ? grid->GetGeometry().cellWidth : grid->GetGeometry().cellHeight;
}

int CView_MatrixHeader::Scroll() const
{
    const CView_Matrix* grid = Grid();
    if (!grid)
        return 0;
    return GetPane() == EPane::Targets ? grid->GetGeometry().scrollX : grid->GetGeometry().scrollY;
}

// Targets are the view's second edge, sources its first. Null stands for an empty slot, and
// callers test for it.
CmSignal* CView_MatrixHeader::SignalAt(int index) const
{
    if (!m_View)
        return nullptr;
    return GetPane() == EPane::Targets ? m_View->GetSecondEdgeSignal(index) : m_View->GetFirstEdgeSignal(index);
}

// Slot position minus the scrolled pixels: with 20-pixel slots and a scroll of 50, slot 3 starts
// at 3 * 20 - 50 = 10. Across the other direction the slot fills the whole header.
QRect CView_MatrixHeader::SlotRect(int index) const
{
    const int size = SlotSize();
    if (GetPane() == EPane::Targets)
        return QRect(index * size - Scroll(), 0, size, height());
    if (GetPane() == EPane::Sources)
        return QRect(0, index * size - Scroll(), width(), size);
    return {};
}

void CView_MatrixHeader::OnLeftButtonDown(const QPoint& point, Qt::KeyboardModifiers keys)
{
    const EPane pane = GetPane();
    if (pane == EPane::Corner)
    {
        // The padlock toggles the grid's switching lock; the small box chooses the label level.
        if (CView_Matrix* grid = Grid(); grid && PadlockRect().contains(point))
        {
            grid->SetSwitchingLock(!grid->GetSwitchingLock());
            // Read back from the grid, which owns the lock; the corner only shows a copy.
            m_bPadlock = grid->GetSwitchingLock();
            update(PadlockRect());
        }
        else if (LabelBoxRect().contains(point))
            ShowMenu(LabelLevelItems(), mapToGlobal(point));
        return;
    }
    const int count = SlotCount();
    const int index = SlotAt(point);
    // SlotAt does not know the number of slots, so a press behind the last one is turned away
    // here.
    if (index < 0 || index >= count)
        return;
    const bool shift = keys & Qt::ShiftModifier;
    const bool ctrl = keys & Qt::ControlModifier;
    // A plain press starts a new selection, so the other header is told to drop its own. With
    // Shift or Ctrl the selection is being extended and the other header's stays.
    if (!shift && !ctrl)
        if (CMatrix_Document* document = GetDocument())
            document->UpdateAllViews(this, 27, nullptr);
    // The frame's find command opens the dialog of the header pressed last; 0 stands for targets,
    // 1 for sources.
    if (CView_Matrix* grid = Grid())
        grid->SetFindPane(pane == EPane::Targets ? 0 : 1);
    // Press may hold back a narrowing: the slot it returns becomes the only selected one at the
    // release, unless a drag has begun by then. Narrowing at once would make it impossible to drag
    // several selected slots.
    m_PendingSingle = m_Selection.Press(index, count, shift, ctrl);
    SelectionChanged();
    // The selection may be dragged once the pointer moves; a plain release narrows it.
    m_bDragArmed = !m_Selection.IsEmpty();
    m_PressPoint = point;
    // With nothing selected no drag is armed, and mouseReleaseEvent then ignores the release; a
    // pending slot left over would be stale at the next press.
    if (!m_bDragArmed)
        m_PendingSingle = -1;
}

// Turns a client point into a slot index, -1 left of or above the first slot. At x = 35 with a
// scroll of 50 and 20-pixel slots it gives 85 / 20 = 4. The result may lie past the last slot,
// which callers compare with SlotCount.
int CView_MatrixHeader::SlotAt(const QPoint& point) const
{
    const EPane pane = GetPane();
    if (pane == EPane::Corner)
        return -1;
    const int at = (pane == EPane::Targets ? point.x() : point.y()) + Scroll();
    // Tested before dividing, since integer division rounds towards zero and would turn -5 / 20
    // into slot 0.
    return at < 0 ? -1 : at / SlotSize();
}

void CView_MatrixHeader::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    // The drag starts only after the pointer has moved the system's drag distance, so a slightly
    // shaky click still counts as a click.
    if (m_bDragArmed && (event->buttons() & Qt::LeftButton) &&
        (p - m_PressPoint).manhattanLength() >= QApplication::startDragDistance())
    {
        // Both are reset before the drag runs: a release that arrives afterwards must neither
        // narrow the selection nor count as the end of a click.
        m_bDragArmed = false;
        m_PendingSingle = -1;
        DragSelectedSlots();
        return;
    }
    const int slot = SlotAt(p);
    const int valid = slot < SlotCount() ? slot : -1;
    if (GetPane() == EPane::Targets)
        SetHotSlot(valid, -1);
    else if (GetPane() == EPane::Sources)
        SetHotSlot(-1, valid);
}

void CView_MatrixHeader::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_bDragArmed)
        return;
    m_bDragArmed = false;
    // The exchange empties the pending slot while using it, so one press narrows the selection at
    // most once.
    m_Selection.ApplyPending(std::exchange(m_PendingSingle, -1));
    SelectionChanged();
}

// --- drags and drops ------------------------------------------------------------------------

uint32_t CView_MatrixHeader::DragSelectedSlots()
{
    if (!m_View || m_Selection.IsEmpty())
        return kDropEffectNone;
    const bool targets = GetPane() == EPane::Targets;
    const CView_Matrix* grid = Grid();
    const bool layout = grid && grid->GetDisplayMode() == EMatrixMode::Layout;
    CMatrix_Basics& edge = targets ? m_View->GetTargetEdge() : m_View->GetSourceEdge();
    std::vector<std::unique_ptr<CView_MatrixHeader_DragHelper>> placeholders;
    const uint32_t side = targets ? kDragSideTarget : kDragSideSource;
    ClearDragComponents();
    // Items are added in the selection's own order and each carries its slot index and this
    // header. DropAt uses both to recognise slots that come from the same header.
    for (int i : m_Selection.Order())
    {
        if (CmSignal* signal = SignalAt(i))
            AddDragComponent(signal, side, this, static_cast<uint32_t>(i));
        else if (layout && !edge.PeekHeaderAt(i))
        {
            // Only in Layout mode, and only for a slot with neither signal nor header, does a
            // placeholder join the list, so a gap between selected signals travels along. A slot
            // that has a header but no signal is left out.
            placeholders.push_back(std::make_unique<CView_MatrixHeader_DragHelper>());
            AddDragComponent(placeholders.back().get(), side, this, static_cast<uint32_t>(i));
        }
    }
    const uint32_t effect = RunComponentDrag(this, kDropEffectLink | kDropEffectMove | kDropEffectCopy);
    update();
    return effect;
}

// Filters the global drag list by what this pane can take in the present mode: GPIs in GPI mode,
// in Layout mode placeholders and signals usable on this side, and nothing in Current mode. The
// entries stay owned by the drag list and are fetched anew for each event, because a step with Alt
// removes some of them.
std::vector<CDragComponent*> CView_MatrixHeader::AcceptableItems() const
{
    std::vector<CDragComponent*> items;
    const CView_Matrix* grid = Grid();
    if (!grid || !m_View || GetPane() == EPane::Corner)
        return items;
    const EMatrixMode mode = grid->GetDisplayMode();
    const bool targets = GetPane() == EPane::Targets;
    DragPosition position = GetFirstDragPosition();
    while (CDragComponent* entry = GetNextDragComponent(position))
    {
        CMatrix_Component* component = entry->GetComponent();
        if (mode == EMatrixMode::Gpi && dynamic_cast<CGpi*>(component))
            items.push_back(entry);
        else if (mode == EMatrixMode::Layout)
        {
            // A signal that can be both target and source fits into either header; one that lacks
            // this pane's role is passed over.
            if (auto* signal = dynamic_cast<CmSignal*>(component); signal && (targets ? signal->IsTarget() : signal->IsSource()))
                items.push_back(entry);
            else if (dynamic_cast<CView_MatrixHeader_DragHelper*>(component))
                items.push_back(entry);
        }
    }
    return items;
}

uint32_t CView_MatrixHeader::OnDragEnter(const QMimeData*, Qt::KeyboardModifiers keys, const QPoint& point)
{
    if (IsTabStripDrag(keys))
        return kDropEffectNone;  // nothing of the header's drops onto a tab
    std::vector<const CMatrix_Component*> dragged;
    for (CDragComponent* entry : AcceptableItems())
        dragged.push_back(entry->GetComponent());
    m_DropHelper.OnDragEnter(point, dragged);
    // A first answer only; OnDragOver works out the real effect for the slot under the cursor.
    m_DropEffect = dragged.empty() ? kDropEffectNone : kDropEffectLink;
    return m_DropEffect;
}

uint32_t CView_MatrixHeader::OnDragOver(const QMimeData*, Qt::KeyboardModifiers keys, const QPoint& point)
{
    if (IsTabStripDrag(keys))
        return kDropEffectNone;
    m_DropHelper.OnDragOver(point);
    const int slot = SlotAt(point);
    if (GetPane() == EPane::Targets)
        SetHotSlot(slot, -1);
    else
        SetHotSlot(-1, slot);
    const std::vector<CDragComponent*> items = AcceptableItems();
    const CView_Matrix* grid = Grid();
    // Set to none before the checks, so each early return below also makes a following OnDrop
    // refuse.
    m_DropEffect = kDropEffectNone;
    if (items.empty() || !grid || slot < 0)
        return m_DropEffect;
    const bool shift = keys & Qt::ShiftModifier;
    if (grid->GetDisplayMode() == EMatrixMode::Layout)
    {
        // The list's data pointer names the header the drag began in. The first item decides for
        // all of them whether the slots are being moved within this header.
        const bool fromThis = items.front()->GetData() == this;
        // The decision is left to CanDropSlots, which asks through the two callbacks whether a
        // slot is empty and whether it belongs to the selection.
        if (!matrix_header::CanDropSlots(
                slot, static_cast<int>(items.size()), SlotCount(), shift, fromThis,
                [this](int k) { return SignalAt(k) == nullptr; }, [this](int k) { return m_Selection.IsSelected(k); }))
            return m_DropEffect;
        // In Layout mode Shift turns the link into a move, and DropAt hands that difference to
        // DropIntoArrangement.
        m_DropEffect = shift ? kDropEffectMove : kDropEffectLink;
    }
    else
        m_DropEffect = kDropEffectLink;
    // Alt drops at once, one item per press.
    SDragDropTarget target;
    target.refreshFeedback = [this] { update(); };
    target.drop = [this](uint32_t effect, int x, int y) { DropAt(effect, QPoint(x, y), true); };
    DragOverComponents(target, m_DropEffect, (keys & Qt::AltModifier) ? kDragKeyAlt : 0, point.x(), point.y());
    return m_DropEffect;
}

bool CView_MatrixHeader::OnDrop(const QMimeData*, uint32_t, const QPoint& point)
{
    // The feedback is removed before the drop changes the slots. The effect passed in by the
    // caller is not used.
    m_DropHelper.OnDragLeave();
    SetHotSlot(-1, -1);
    // The effect is the one the last drag-over offered (a move with Shift).
    return m_DropEffect != kDropEffectNone && DropAt(m_DropEffect, point, false);
}

void CView_MatrixHeader::OnDragLeave()
{
    m_DropHelper.OnDragLeave();
    SetHotSlot(-1, -1);
}

bool CView_MatrixHeader::DropAt(uint32_t effect, const QPoint& point, bool singleStep)
{
    const CView_Matrix* grid = Grid();
    const std::vector<CDragComponent*> items = AcceptableItems();
    const int slot = SlotAt(point);
    if (!grid || !m_View || items.empty() || slot < 0)
        return false;
    const bool targets = GetPane() == EPane::Targets;
    // Dropping can shift slots, so old selected indices would point to other signals;
    // ApplyArrangement selects the slots marked for it afterwards.
    m_Selection.Clear();
    bool changed = false;
    if (grid->GetDisplayMode() == EMatrixMode::Layout)
    {
        std::vector<matrix_header::SDroppedItem> dropped;
        for (CDragComponent* entry : items)
        {
            const bool placeholder = dynamic_cast<CView_MatrixHeader_DragHelper*>(entry->GetComponent()) != nullptr;
            // Its own slots: what this header dragged, from its side.
            const bool own = entry->GetData() == this && (targets ? entry->IsTargetSide() : entry->IsSourceSide());
            // An item is described by its address as a plain number, 0 for an empty slot, and by
            // where it came from. A signal dragged from slot 4 of this header arrives as (address,
            // true, 4), one from elsewhere as (address, false, -1).
            dropped.push_back({placeholder ? 0 : reinterpret_cast<uintptr_t>(entry->GetComponent()), own,
                               own ? static_cast<int>(entry->GetValue()) : -1});
        }
        matrix_header::Arrangement arrangement = BuildArrangement();
        matrix_header::DropIntoArrangement(arrangement, dropped, slot, effect == kDropEffectMove, m_View->IsMasterView(),
                                           singleStep);
        changed = ApplyArrangement(std::move(arrangement));
    }
    else if (grid->GetDisplayMode() == EMatrixMode::Gpi)
    {
        // In GPI mode the items are spread over the slots this call returns, item i going to
        // slots[i]. It must not return more slots than there are items, since items is indexed
        // with the same counter.
        const std::vector<int> slots =
            matrix_header::GpiDropSlots(slot, static_cast<int>(items.size()), SlotCount(), singleStep);
        for (size_t i = 0; i < slots.size(); ++i)
            if (CmSignal* signal = SignalAt(slots[i]))
            {
                // The cast needs no check, because in GPI mode AcceptableItems lets only CGpi
                // objects through. The second argument tells the side: 1 for the target header, 2
                // for the source header.
                static_cast<CGpi*>(items[i]->GetComponent())->GetOrCreateItem(signal, targets ? 1 : 2);
                changed = true;
            }
    }
    else
        return false;
    // A step with Alt uses up one item: it leaves the drag list, so the next press places the one
    // after it.
    if (singleStep)
        RemoveDragComponent(items.front());
    if (changed)
        AfterArrangement();
    SelectionChanged();
    return true;
}

void CView_MatrixHeader::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        OnLeftButtonDown(event->position().toPoint(), event->modifiers());
    else if (event->button() == Qt::RightButton)
        OnRightButtonDown(event->position().toPoint(), event->globalPosition().toPoint());
}

// Qt sends the second press of a double click as this event and not as a press. What has no
// meaning of its own here is therefore passed on, otherwise fast clicking would lose every second
// press.
void CView_MatrixHeader::mouseDoubleClickEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    if (GetPane() == EPane::Corner && event->button() == Qt::LeftButton && !PadlockRect().contains(p) &&
        !LabelBoxRect().contains(p))
    {
        // The engine's status information window.
        if (CMainFrame* main = GetMainFrame())
            main->OnCmdMsg(editor_command::kStatusInformation);
        return;
    }
    if (event->button() == Qt::LeftButton && GetPane() != EPane::Corner)
        if (CmSignal* signal = SignalAt(SlotAt(p)))
        {
            OpenSignalProperties(*signal);
            return;
        }
    // Elsewhere a double click is a second press for the selection.
    mousePressEvent(event);
}

void CView_MatrixHeader::OpenSignalProperties(CmSignal& signal)
{
    const bool changed = signal.ShowProperties();
    CMatrix_Document* document = GetDocument();
    if (changed && document)
    {
        // The engine lock covers just the rebuilding of the cross references. It is released at
        // the end of this block, before the views are updated, so their handlers do not run under
        // it.
        CxLockGuard hold(&g_EngineLock, CxLockGuard::eLockWrite);
        document->RebuildLayerCrossReferences();
    }
    // Sent even when the dialog reports no change, so all views are refreshed after each visit to
    // the properties.
    if (document)
        document->UpdateAllViews(nullptr, 0, nullptr);
    update();
}

void CView_MatrixHeader::wheelEvent(QWheelEvent* event)
{
    // Over the target header the wheel moves the grid sideways, over the source header up and
    // down. The corner scrolls nothing but still accepts the event, which keeps it from going on
    // to the parent widget.
    if (CView_Matrix* grid = Grid(); grid && GetPane() != EPane::Corner)
        grid->WheelScroll(event->angleDelta().y(), GetPane() == EPane::Targets);
    event->accept();
}

// Stores a header size the user has dragged. The corner has no stored size, and one below the
// minimum is not kept. An unchanged size is skipped too, so a resize that merely restores the
// stored value does not mark the document as modified.
void CView_MatrixHeader::resizeEvent(QResizeEvent*)
{
    CMatrix_Document* document = GetDocument();
    if (!document)
        return;
    SDocumentHeader& header = document->GetHeader();
    int32_t* stored = GetPane() == EPane::Targets   ? &header.headerRowHeight
                      : GetPane() == EPane::Sources ? &header.headerColumnWidth
                                                    : nullptr;
    const int size = GetPane() == EPane::Targets ? height() : width();
    if (stored && size >= matrix_header::kMinHeaderSize && *stored != size)
    {
        *stored = size;
        document->SetModifiedFlag(true);
    }
}

void CView_MatrixHeader::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.fillRect(event->rect(), palette().color(QPalette::Button));
    if (GetPane() == EPane::Corner)
        PaintCorner(painter);
    else
        PaintSlots(painter, event->rect());
}

void CView_MatrixHeader::PaintCorner(QPainter& painter)
{
    const QRect r = rect();
    DrawRaisedRect(painter, QRect(r.left() + 4, r.bottom() - 16, 8, 12), palette());
    painter.setPen(palette().color(QPalette::Dark));
    painter.drawLine(r.right() - 20, r.bottom() - 20, r.right(), r.bottom() - 20);
    painter.drawLine(r.right() - 20, r.bottom() - 20, r.right() - 20, r.bottom());
    CMatrix* root = GetDocument() ? &GetDocument()->GetMatrix() : nullptr;
    QFont font("Arial");
    font.setPixelSize(11);
    painter.setFont(font);
    painter.setPen(palette().color(QPalette::ButtonText));
    if (root)
        painter.drawText(QRect(r.left() + 18, r.top(), r.width() - 22, r.height() - 3), Qt::AlignLeft | Qt::AlignBottom,
                         QString::fromStdString(root->GetLabelTypeName(m_LabelLevel, true)));
    const QRect box = PadlockRect();
    DrawRaisedRect(painter, box, palette());
    // The blink hides only a closed padlock, and only its drawing: the raised box is already
    // painted. An open padlock is drawn in either phase.
    if (m_bPadlock && m_Blink.IsHidden())
        return;
    // The padlock: body and shackle, the shackle lifted when open.
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRect body(box.left() + 4, box.top() + 7, 8, 6);
    painter.fillRect(body, m_bPadlock ? QColor(200, 150, 0) : QColor(120, 120, 120));
    painter.setPen(QPen(palette().color(QPalette::ButtonText), 1.5));
    // Open, the shackle is raised by 2 pixels and, as the last condition below leaves out the
    // right leg, stands on its left leg alone.
    const int lift = m_bPadlock ? 0 : 2;
    painter.drawArc(QRect(box.left() + 5, box.top() + 2 - lift, 6, 8), 0, 180 * 16);
    painter.drawLine(box.left() + 5, box.top() + 6 - lift, box.left() + 5, box.top() + 7);
    if (m_bPadlock)
        painter.drawLine(box.left() + 11, box.top() + 6, box.left() + 11, box.top() + 7);
}

// Paints each slot from the bottom up: fill, family band, raised body, state pictures, text and
// last the hot inversion. Later steps rely on `body`, which is the slot without the band.
void CView_MatrixHeader::PaintSlots(QPainter& painter, const QRect& clip)
{
    const bool targets = GetPane() == EPane::Targets;
    const int count = SlotCount();
    const int size = SlotSize();
    const int scroll = Scroll();
    const bool small = size == SMatrixGridGeometry::kSmallCell;
    QFont font("Arial");
    font.setPixelSize(small ? 11 : 14);
    QFont bandFont("Arial");
    bandFont.setPixelSize(11);
    const QFontMetrics bandMetrics(bandFont);
    // The clip is in window pixels, so the scroll is added before it is turned into slots. The
    // range is half open: `last` itself is not painted.
    const auto [first, last] = targets ? matrix_header::PaintedSlots(clip.left() + scroll, clip.right() + scroll, size, count)
                                       : matrix_header::PaintedSlots(clip.top() + scroll, clip.bottom() + scroll, size, count);
    // The slots end where the grid's cells end (not under its scroll bar).
    if (const CView_Matrix* grid = Grid())
        painter.setClipRect(targets ? QRect(0, 0, grid->GridRect().width(), height())
                                    : QRect(0, 0, width(), grid->GridRect().height()));
    // Uses the address of the coloured family as the key by which FamilyRun compares neighbours;
    // slots without such a family have the key 0.
    const auto familyOf = [this](int i) { return reinterpret_cast<uintptr_t>(view_matrix_header::ColouredFamily(SignalAt(i))); };
    for (int i = first; i < last; ++i)
    {
        const QRect slot = SlotRect(i);
        CmSignal* signal = SignalAt(i);
        const bool selected = m_Selection.IsSelected(i);
        matrix_header::SSlotState state;
        state.targetHeader = targets;
        state.hasHeader = signal != nullptr;
        state.selected = selected;
        state.locked = signal && signal->IsLocked();
        painter.fillRect(slot, view_matrix_header::FillColour(matrix_header::SlotFill(state), palette()));
        QRect body = slot;
        if (const CmSignal_Family* family = view_matrix_header::ColouredFamily(signal))
        {
            const QRect band = targets ? QRect(slot.left(), 0, slot.width(), matrix_header::kFamilyBand)
                                       : QRect(0, slot.top(), matrix_header::kFamilyBand, slot.height());
            painter.fillRect(band, ToQColor(family->GetBackgroundColor()));
            const auto [runFirst, runLast] = matrix_header::FamilyRun(i, count, familyOf);
            painter.setPen(palette().color(QPalette::Dark));
            if (targets)
                painter.drawLine(band.bottomLeft(), band.bottomRight());
            else
                painter.drawLine(band.topRight(), band.bottomRight());
            if (i == runFirst)
            {
                // The run includes both ends: slots 4 to 6 at 20 pixels give 3 * 20 = 60. This
                // length decides which form of the caption fits.
                const int runPixels = (runLast - runFirst + 1) * size;
                const std::string caption = matrix_header::FamilyCaption(
                    family->GetName(), family->GetShort(), runPixels,
                    [&](const std::string& t) { return bandMetrics.horizontalAdvance(QString::fromStdString(t)); });
                painter.save();
                painter.setFont(bandFont);
                painter.setPen(ToQColor(family->GetTextColor()));
                if (targets)
                    painter.drawText(QRect(band.left(), 0, runPixels, band.height()), Qt::AlignCenter,
                                     QString::fromStdString(caption));
                else
                {
                    // Turned by -90 degrees the text runs upwards, so its origin is put at the
                    // lower end of the run; width and height of the text box change places with
                    // it.
                    painter.translate(band.left(), band.top() + runPixels);
                    painter.rotate(-90);
                    painter.drawText(QRect(0, 0, runPixels, band.width()), Qt::AlignCenter, QString::fromStdString(caption));
                }
                painter.restore();
            }
            body = targets ? slot.adjusted(0, matrix_header::kFamilyBand, 0, 0)
                           : slot.adjusted(matrix_header::kFamilyBand, 0, 0, 0);
        }
        DrawRaisedRect(painter, body.adjusted(0, 0, -1, -1), palette());
        matrix_header::SSlotSignal facts;
        if (signal)
        {
            facts.present = true;
            facts.label = signal->GetLabelOrName(m_LabelLevel, false);
            facts.name = signal->GetName();
            facts.tieLine = signal->IsTieLine();
            // A tie-line counts as linked only when the signal has a header on both sides, as
            // target and as source.
            facts.tieLineLinked = signal->GetTargetHeader() && signal->GetSourceHeader();
        }
        const matrix_header::SSlotText text = matrix_header::SlotText(facts, targets, selected, i);
        // The target's state pictures stack upwards from 8 pixels above the slot's bottom; the
        // text starts above them.
        int textBottom = body.bottom() - 4;
        if (targets && signal)
        {
            const CView_Matrix* grid = Grid();
            const bool layout = grid && grid->GetDisplayMode() == EMatrixMode::Layout;
            const int base = body.bottom() - 8;
            const matrix_header::SSlotIcons icons = matrix_header::TargetSlotIcons(view_matrix_header::IconFacts(*signal, layout));
            painter.save();
            painter.setClipRect(body);
            for (const matrix_header::SSlotIcon& icon : icons.icons)
                view_matrix_header::DrawSlotIcon(painter, icon, QRect(body.center().x() - 5, base + icon.y, 10, 10),
                                                 signal->IsTieLine(), palette());
            painter.restore();
            // With body.bottom() at 99 the base is 91; pictures with an offset of 20 let the text
            // begin at 74, no offset at 94. Slots without a signal keep the 95 set above.
            textBottom = base - icons.offset + 3;
        }
        QRect textClip = body;
        if (!targets && signal && SourcePoolInsertsShown(*signal))
        {
            // The first picture from the right end; the text stops 5 pixels before it.
            const QRect box(body.right() - 18, body.center().y() - 5, 10, 10);
            view_matrix_header::DrawSlotIcon(painter, {matrix_header::ESlotIcon::PoolInserts}, box, false, palette());
            // With body.right() at 199 the picture starts at 181 and the text is cut at 176, so
            // long labels do not run into it.
            textClip.setRight(box.left() - 5);
        }
        painter.save();
        painter.setFont(font);
        painter.setClipRect(textClip);
        const QString shown = QString::fromStdString(text.text);
        // Draws the text once, shifted by `offset`, so the same code serves the text and its
        // embossed copy. The fixed 5 or 6 pixels move the baseline off the centre, by which the
        // letters look centred for the small and the normal font.
        const auto draw = [&](const QPoint& offset, const QColor& colour) {
            painter.setPen(colour);
            if (targets)
            {
                // Written upwards from above the slot's pictures.
                painter.save();
                painter.translate(body.center().x() + (small ? 5 : 6) + offset.x(), textBottom + offset.y());
                painter.rotate(-90);
                painter.drawText(QPoint(0, 0), shown);
                painter.restore();
            }
            else
                painter.drawText(QPoint(body.left() + 4 + offset.x(), body.center().y() + (small ? 5 : 6) + offset.y()),
                                 shown);
        };
        // The light copy comes first, one pixel right and down, and the text is painted over it;
        // the other way round it would cover the letters.
        if (text.embossed)
            draw(QPoint(1, 1), palette().color(QPalette::Light));
        draw(QPoint(0, 0), view_matrix_header::TextColour(text.colour, palette()));
        painter.restore();
        if (i == m_HotSlot)
        {
            // XOR with white inverts every pixel of the body, so this must come after all other
            // painting of the slot. The mode is set back by hand, as no save and restore surrounds
            // it, and the next slot would otherwise be drawn inverted.
            painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
            painter.fillRect(body, Qt::white);
            painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        }
    }
}

bool CView_MatrixHeader::SourcePoolInsertsShown(const CmSignal& signal) const
{
    const CView_Matrix* grid = Grid();
    return GetPane() == EPane::Sources && grid && grid->GetDisplayMode() == EMatrixMode::Current &&
           signal.IsPlainSignalWithOption();
}

// --- arrangements -----------------------------------------------------------------------------

matrix_header::Arrangement CView_MatrixHeader::BuildArrangement() const
{
    // A snapshot of the pane, one entry per slot; a slot without a header stays an empty entry,
    // which is not the same as a header without text. Signals are held as plain addresses without
    // ownership, so the snapshot is meant to be changed and applied at once.
    matrix_header::Arrangement arrangement;
    if (!m_View || GetPane() == EPane::Corner)
        return arrangement;
    CMatrix_Basics& edge = GetPane() == EPane::Targets ? m_View->GetTargetEdge() : m_View->GetSourceEdge();
    const int count = SlotCount();
    arrangement.resize(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        if (const CMatrix_Header* header = edge.PeekHeaderAt(i))
            arrangement[i] = matrix_header::SArrangeEntry{false, false, header->GetText(),
                                                          reinterpret_cast<uintptr_t>(SignalAt(i))};
    return arrangement;
}

// Needs a shown view. Anything but the target pane writes to the sources, so the corner must be
// excluded before the call, as ApplyArrangement does.
void CView_MatrixHeader::SetSlotSignal(int index, CmSignal* signal)
{
    if (GetPane() == EPane::Targets)
        m_View->SetTarget(index, signal);
    else
        m_View->SetSource(index, signal);
}

// Writes an arrangement back by touching only slots that differ, and tells whether anything did.
// It neither marks the document nor updates other views; the caller does that with
// AfterArrangement when true comes back.
bool CView_MatrixHeader::ApplyArrangement(matrix_header::Arrangement arrangement)
{
    if (!m_View || GetPane() == EPane::Corner)
        return false;
    const int count = SlotCount();
    // Refused before the first write: an arrangement that cannot be fitted to the slot count
    // leaves the view and the selection as they were.
    if (!matrix_header::FitArrangement(arrangement, count))
        return false;
    m_Selection.Clear();
    CMatrix_Basics& edge = GetPane() == EPane::Targets ? m_View->GetTargetEdge() : m_View->GetSourceEdge();
    bool changed = false;
    for (int i = 0; i < count; ++i)
    {
        const auto& entry = arrangement[i];
        auto* signal = entry ? reinterpret_cast<CmSignal*>(entry->signal) : nullptr;
        const std::string name = entry ? entry->name : std::string();
        // Compares with what the slot holds now, not with the snapshot, so effects of earlier
        // rounds count. When it differs, the slot is emptied first and then takes its new signal,
        // if there is one.
        if (SignalAt(i) != signal)
        {
            SetSlotSignal(i, nullptr);
            if (signal)
                SetSlotSignal(i, signal);
            changed = true;
        }
        // Looked up after the signal step, so the header is the one the slot has now. One is asked
        // for with GetHeaderAt only when there is a name to store, which leaves unnamed empty
        // slots without a header.
        CMatrix_Header* header = edge.PeekHeaderAt(i);
        if (!header && !name.empty())
            header = edge.GetHeaderAt(i);
        if (header && header->GetText() != name)
        {
            header->SetText(name);
            changed = true;
        }
        // The selection was cleared above, so after the call exactly the slots marked with
        // selectAfter are selected.
        if (entry && entry->selectAfter)
            m_Selection.Select(i, true);
    }
    SelectionChanged();
    return changed;
}

// Asks the question worded for this pane. Where there is no user interface to ask, the answer
// counts as yes, so the command goes ahead.
bool CView_MatrixHeader::Confirm(const char* targets, const char* sources) const
{
    IUserInterface* ui = GetApp() ? GetApp()->GetUserInterface() : nullptr;
    if (!ui)
        return true;
    SUserMessage question;
    question.title = "Morvantis";
    question.text = GetPane() == EPane::Targets ? targets : sources;
    question.buttons = EMessageButtons::YesNo;
    question.icon = EMessageIcon::Question;
    question.defaultAnswer = EMessageAnswer::Yes;
    return ui->Ask(question).answer == EMessageAnswer::Yes;
}

void CView_MatrixHeader::AfterArrangement()
{
    if (CMatrix_Document* document = GetDocument())
    {
        document->SetModifiedFlag(true);
        // A null sender leaves no view out, and hint 0 makes the headers schedule a repaint.
        document->UpdateAllViews(nullptr, 0, nullptr);
    }
    update();
}

bool CView_MatrixHeader::OnInsertSlot()
{
    if (m_Selection.IsEmpty())
        return false;
    matrix_header::Arrangement arrangement = BuildArrangement();
    // Order lists the slots as they were selected, not sorted, hence the search for the smallest:
    // with 5, 2 and 7 selected the empty slot goes in at 2. The minimum exists because an empty
    // selection has returned above.
    matrix_header::InsertEmptySlot(arrangement, *std::min_element(m_Selection.Order().begin(), m_Selection.Order().end()));
    const bool changed = ApplyArrangement(std::move(arrangement));
    if (changed)
        AfterArrangement();
    return changed;
}

bool CView_MatrixHeader::OnRemoveSlots()
{
    if (m_Selection.IsEmpty() || !Confirm("Are you sure that you want to remove these columns?",
                                          "Are you sure that you want to remove these rows?"))
        return false;
    matrix_header::Arrangement arrangement = BuildArrangement();
    for (int i : m_Selection.Order())
    {
        // A selected index beyond the snapshot is passed over, since it has no entry to mark.
        if (i >= static_cast<int>(arrangement.size()))
            continue;
        // An empty slot has no entry that could carry the mark, so it gets a blank one; this way
        // selected gaps are removed together with the signals.
        if (!arrangement[i])
            arrangement[i] = matrix_header::SArrangeEntry{};
        arrangement[i]->marked = true;
    }
    matrix_header::RemoveMarkedSlots(arrangement);
    const bool changed = ApplyArrangement(std::move(arrangement));
    if (changed)
        AfterArrangement();
    return changed;
}

// Unlike removing, this takes the signals out and lets the slots stay where they are, so no
// arrangement is needed and the selection remains. Slots that are empty already do not count as a
// change.
bool CView_MatrixHeader::OnClearSlots()
{
    if (m_Selection.IsEmpty() || !Confirm("Are you sure that you want to clear these columns?",
                                          "Are you sure that you want to clear these rows?"))
        return false;
    bool changed = false;
    for (int i : m_Selection.Order())
        if (SignalAt(i))
        {
            SetSlotSignal(i, nullptr);
            changed = true;
        }
    if (changed)
        AfterArrangement();
    return changed;
}

// --- the slot menu --------------------------------------------------------------------------

matrix_header::SSlotMenuFacts CView_MatrixHeader::SlotMenuFacts(int index) const
{
    // Collects all that BuildSlotMenu needs, so the menu's rules work on plain values. Without a
    // grid the switching lock counts as set.
    matrix_header::SSlotMenuFacts facts;
    const CView_Matrix* grid = Grid();
    facts.targetHeader = GetPane() == EPane::Targets;
    facts.mode = grid ? static_cast<int>(grid->GetDisplayMode()) : 0;
    facts.switchingLock = !grid || grid->GetSwitchingLock();
    facts.hasSelection = !m_Selection.IsEmpty();
    facts.hasView = m_View != nullptr;
    CmSignal* signal = SignalAt(index);
    facts.jumpPoints = matrix_header::JumpPointItems(JumpPoints(), m_bSortJumpPoints, signal != nullptr);
    // The jump point dialog is not there yet.
    for (matrix_header::SMenuItem& item : facts.jumpPoints)
        if (item.id == matrix_header::kCommandEditJumpPoint)
            item.enabled = false;
    facts.labelLevels = LabelLevelItems();
    // For an empty slot the signal's facts keep their defaults; jump points and label levels are
    // filled by then and remain available.
    if (!signal)
        return facts;
    facts.hasSignal = true;
    facts.tieLine = signal->IsTieLine();
    facts.locked = signal->IsLocked();
    if (CmSignal* upstream = signal->GetUpstreamSourceResolved())
    {
        const std::string label = upstream->GetLabelOrName(m_LabelLevel, false);
        // An upstream source without a label in this level is shown by its name, so the entry does
        // not come out blank.
        facts.upstream = label.empty() ? upstream->GetName() : label;
    }
    // The texts follow the order of GetLocks. OnRightButtonDown collects the holders in the same
    // order, and the unlock command's number is an index into both, so the two loops must keep
    // matching.
    if (const CmSignal_State* state = signal->GetState())
        for (const CmSignal_Lock* lock : state->GetLocks())
            facts.locks.push_back(lock->GetTypeText() + " by " + lock->GetHolderName());
    return facts;
}

void CView_MatrixHeader::OnRightButtonDown(const QPoint& point, const QPoint& global)
{
    const EPane pane = GetPane();
    if (pane == EPane::Corner)
    {
        // A marker in the trace and the daily log, to find a moment again.
        const QTime now = QTime::currentTime();
        TraceHighlighted("%s", matrix_header::MarkerTraceText(now.hour(), now.minute(), now.second(), now.msec()).c_str());
        WriteLogBlockHeader("Marker");
        return;
    }
    const int index = ((pane == EPane::Targets ? point.x() : point.y()) + Scroll()) / SlotSize();
    if (index < 0 || index >= SlotCount())
        return;
    // A right press outside the selection selects just that slot; inside it the selection is kept,
    // so that the menu's command applies to all selected slots.
    if (!m_Selection.IsSelected(index))
    {
        m_Selection.Clear();
        m_Selection.Press(index, SlotCount(), false, true);
        SelectionChanged();
    }
    // The menu opens without waiting and its command arrives later, so the slot and the lock
    // holders are remembered here. Holders are kept instead of locks, as a lock may be gone by
    // then.
    m_ClickedSlot = index;
    m_ClickedLockHolders.clear();
    if (CmSignal* signal = SignalAt(index); signal && signal->GetState())
        for (const CmSignal_Lock* lock : signal->GetState()->GetLocks())
            m_ClickedLockHolders.push_back(lock->GetHolder());
    SetHotSlot(-1, -1);
    ShowMenu(matrix_header::BuildSlotMenu(SlotMenuFacts(index)), global);
}

void CView_MatrixHeader::ShowMenu(const std::vector<matrix_header::SMenuItem>& items, const QPoint& global)
{
    if (items.empty())
        return;
    auto* menu = new QMenu(this);
    // popup returns at once, so nobody here could delete the menu; it deletes itself when it
    // closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // A named std::function lets the lambda call itself for submenus. Capturing by reference is
    // enough, because the filling is finished before this method returns.
    const std::function<void(QMenu*, const std::vector<matrix_header::SMenuItem>&)> fill =
        [&](QMenu* into, const std::vector<matrix_header::SMenuItem>& list) {
            for (const matrix_header::SMenuItem& item : list)
            {
                // The order of the tests matters: a submenu is recognised by its items before its
                // id is looked at, and only an item without either becomes a separator.
                if (!item.submenu.empty())
                    fill(into->addMenu(QString::fromStdString(item.text)), item.submenu);
                else if (item.id == 0)
                    into->addSeparator();
                else
                {
                    QAction* action = into->addAction(QString::fromStdString(item.text));
                    action->setEnabled(item.enabled);
                    // Only a checked item is made checkable, so the others show no empty check
                    // box.
                    action->setCheckable(item.checked);
                    action->setChecked(item.checked);
                    // Copied, because the item list no longer exists when the action is triggered.
                    const int id = item.id;
                    connect(action, &QAction::triggered, this, [this, id] { OnSlotCommand(id); });
                }
            }
        };
    fill(menu, items);
    menu->popup(global);
}

void CView_MatrixHeader::OnSlotCommand(int id)
{
    using namespace matrix_header;
    CView_Matrix* grid = Grid();
    switch (id)
    {
    case kCommandInsert:
        OnInsertSlot();
        return;
    case kCommandRemove:
        OnRemoveSlots();
        return;
    case kCommandClear:
        OnClearSlots();
        return;
    case kCommandSortJumpPoints:
        // Has no visible effect at once; the next menu is built in the new order.
        m_bSortJumpPoints = !m_bSortJumpPoints;
        return;
    case kCommandScrollToSource:
        // Scrolls the grid to the row of the source feeding the clicked target. Nothing happens
        // when the slot is empty, no source is found or the shown view does not contain it, for
        // which the row is negative.
        if (CmSignal* target = SignalAt(m_ClickedSlot); target && grid && m_View)
            if (CmSignal* upstream = target->GetUpstreamSourceResolved())
                if (const int row = m_View->GetSourceIndex(upstream); row >= 0)
                    grid->ScrollTo(-1, ScrollPositionFor(row, grid->GetGeometry().cellHeight));
        return;
    default:
        break;
    }
    if (id >= kCommandLabelFirst && id <= kCommandLabelLast)
    {
        // The id range may be wider than the levels in use; numbers from the label type count on
        // are ignored, with at least 16 levels accepted.
        if (id - kCommandLabelFirst < std::max(16, static_cast<int>(CMatrix::GetLabelTypeCount())))
            SetFrameLabelLevel(id - kCommandLabelFirst);
        return;
    }
    if (id >= kCommandJumpFirst && id <= kCommandJumpLast)
    {
        // The (k + 1)-th jump point in slot order, with four slots before it.
        const std::vector<SJumpPoint> points = JumpPoints();
        // Ids count from kCommandJumpFirst, so the first jump point has k = 0. The bound is
        // checked because the points are read anew and may have become fewer since the menu
        // opened.
        const size_t k = static_cast<size_t>(id - kCommandJumpFirst);
        if (grid && k < points.size())
        {
            const int position = ScrollPositionFor(points[k].slot, SlotSize());
            if (GetPane() == EPane::Targets)
                grid->ScrollTo(position, -1);
            else
                grid->ScrollTo(-1, position);
        }
        return;
    }
    // What remains are the switching commands, which exist only for targets in Current mode.
    if (GetPane() != EPane::Targets || !grid || grid->GetDisplayMode() != EMatrixMode::Current || !m_View)
        return;
    CmSignal* clicked = SignalAt(m_ClickedSlot);
    if (!clicked)
        return;
    // The clicked signal's state decides for the whole selection: if it is unlocked, a master lock
    // is requested for every selected target, including those that are locked already.
    const bool locked = clicked->IsLocked();
    // Runs over a copy of the selection, so a change of it while requests are made cannot disturb
    // the loop.
    for (int i : std::vector<int>(m_Selection.Order()))
    {
        CmSignal* signal = SignalAt(i);
        if (!signal)
            continue;
        if (id == kCommandConnectBlind)
        {
            // Only this command respects the grid's switching lock; lock and unlock requests go
            // out regardless of it.
            if (!grid->GetSwitchingLock())
                signal->RequestDisconnect(m_View, -1, -1);
        }
        else if (id == kCommandMasterLock && !locked)
            QueueLockRequest(m_View, signal, 1, true, false, false);
        else if (id == kCommandMasterUnlock && locked)
            QueueLockRequest(m_View, signal, 0, true, false, false);
        else if (id >= kCommandUnlockFirst && id <= kCommandUnlockLast && locked)
        {
            // The lock of that holder in this signal's own list, never the copied one.
            const size_t n = static_cast<size_t>(id - kCommandUnlockFirst);
            // The number picks a holder from the clicked signal's list: the second unlock entry
            // gives n = 1. Each selected signal is then searched for that holder, since its locks
            // may stand in another order; signals without a state, or without a lock of this
            // holder, are skipped.
            if (n >= m_ClickedLockHolders.size() || !signal->GetState())
                continue;
            for (CmSignal_Lock* lock : signal->GetState()->GetLocks())
                if (lock->GetHolder() == m_ClickedLockHolders[n])
                {
                    QueueLockRequest(lock, signal, 0, false, false, false);
                    // One request per signal is enough, even if the holder appears more than once
                    // in its list.
                    break;
                }
        }
    }
}
