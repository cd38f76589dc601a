/*
 * A common pop-up base places a grid of cells beside its owner button and handles painting,
 * hovering, paging and clicks, while the colour and icon pickers supply what a cell shows, which
 * entry is current and what a choice does. Painting and hit-testing derive from the same grid
 * record, so they agree on every position. The scroll offset lives in the owner button and is
 * shared by reference. A choice takes effect on mouse release: the pop-up hides, the button is
 * changed, and closing then deletes the pop-up.
 */
#include "ui/controls/grid_pickers.h"

#include <QColorDialog>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWheelEvent>

#include <algorithm>
#include <optional>

#include "app/editor/shared_fonts.h"
#include "ui/controls/modal_runner.h"
#include "ui/controls/picture_buttons.h"

namespace grid_pickers {

// One runner serves all colour pickers: SetColorDialogRunner writes through this reference and
// RunColorDialog reads it. It is built on first use, so static initialisation order does not
// matter.
CWnd_ColorPicker::ColorDialogRunner& DialogRunner()
{
    static CWnd_ColorPicker::ColorDialogRunner runner;
    return runner;
}

/// Qt's colour dialog on `initial`; the colour chosen, none when cancelled.
std::optional<ColorValue> RunColorDialog(QWidget* parent, ColorValue initial)
{
    QColorDialog dialog(ToQColor(initial), parent);
    dialog.setOption(QColorDialog::DontUseNativeDialog);
    if (!RunModalDialog<QColorDialog>(dialog, DialogRunner()))
        return std::nullopt;
    const QColor chosen = dialog.currentColor();
    if (!chosen.isValid())
        return std::nullopt;
    return FromQColor(chosen);
}

/// The virtual screen: the union of all screens.
QRect VirtualScreen()
{
    // A null rectangle united with another gives the other, so the first screen needs no special
    // case. The result may start at negative coordinates when a screen lies left of or above the
    // primary one.
    QRect all;
    for (const QScreen* screen : QGuiApplication::screens())
        all = all.united(screen->geometry());
    return all.isEmpty() ? QRect(0, 0, 1920, 1080) : all;
}

// Five lines of 9, 7, 5, 3 and 1 pixels form the arrow. Pointing up, the widest lies at cy + 2 and
// the tip at cy - 2; pointing down, the two are swapped.
void Triangle(QPainter& painter, const QRect& strip, bool up)
{
    const int cx = strip.center().x() + 1;
    const int cy = strip.top() + strip.height() / 2;
    for (int i = 0; i < 5; ++i)
    {
        const int half = 4 - i;
        const int y = up ? cy + 2 - i : cy - 2 + i;
        painter.drawLine(cx - half, y, cx + half, y);
    }
}

}  // namespace grid_pickers

// --- CWnd_GridPicker -------------------------------------------------------------------------------

CWnd_GridPicker::CWnd_GridPicker(QWidget* owner, int entries, bool other, bool colour, int& scroll)
    : QWidget(owner, Qt::Popup | Qt::FramelessWindowHint), m_Owner(owner), m_Scroll(scroll), m_Colour(colour)
{
    // close() deletes the pop-up, so it must be created with new and not used after closing.
    setAttribute(Qt::WA_DeleteOnClose);
    // Without tracking, Qt sends moves only while a button is held, and the ring would not follow
    // the pointer.
    setMouseTracking(true);
    // This resets the owner's own offset through the reference, so each opening starts at the
    // first entry.
    m_Scroll = 0;
    const QRect v = grid_pickers::VirtualScreen();
    // PlacePickerGrid gets only a width and height, so it works from a screen origin of (0, 0). If
    // the virtual screen starts at x -1920, an owner at -1820 is passed as 100, and the window
    // found is shifted back by the same -1920 afterwards.
    const QPoint topLeft = owner->mapToGlobal(QPoint(0, 0)) - v.topLeft();
    const SScreenRect ownerRect{topLeft.x(), topLeft.y(), topLeft.x() + owner->width(), topLeft.y() + owner->height()};
    m_Grid = PlacePickerGrid(entries, other, ownerRect, v.width(), v.height());
    m_Grid.window = {m_Grid.window.left + v.left(), m_Grid.window.top + v.top(), m_Grid.window.right + v.left(),
                     m_Grid.window.bottom + v.top()};
}

void CWnd_GridPicker::Open()
{
    setGeometry(ToQRect(m_Grid.window));
    show();
}

void CWnd_GridPicker::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QColor face = palette().color(QPalette::Button);
    painter.fillRect(rect(), face);
    DrawFrame3d(painter, rect(), false);
    const QRect top = ToQRect(PickerTopStrip(m_Grid));
    const QRect bottom = ToQRect(PickerBottomStrip(m_Grid));
    // m_PressedStrip is 0 for nothing, 1 for the top strip, 2 for the bottom strip and 3 for the
    // "Other..." row; the pressed one is drawn with the frame's other state.
    DrawFrame3d(painter, top, m_PressedStrip == 1);
    DrawFrame3d(painter, bottom, m_PressedStrip == 2);
    if (m_Grid.other)
        DrawFrame3d(painter, ToQRect(PickerOtherRow(m_Grid)), m_PressedStrip == 3);
    painter.setPen(Qt::black);
    // The arrows appear only when the entries do not fit on one page, and each only while there is
    // more to show in its direction.
    const bool paged = m_Grid.shown < m_Grid.entries;
    if (paged && m_Scroll > 0)
        grid_pickers::Triangle(painter, top, true);
    if (paged && !PickerLastShown(m_Grid, m_Scroll))
        grid_pickers::Triangle(painter, bottom, false);
    const int w = width();
    painter.drawLine(w - 3, 7, w - 9, 1);
    painter.drawLine(w - 3, 2, w - 9, 8);
    // The current entry is ringed only until the pointer first enters the pop-up. From then on
    // this is -1, which matches no entry, and only the hovered cell is ringed.
    const int current = m_MouseEntered ? -1 : CurrentEntry();
    // The second condition ends the loop early when the last page is only partly filled.
    for (int i = 0; i < m_Grid.shown && m_Scroll + i < m_Grid.entries; ++i)
    {
        const QRect cell = ToQRect(PickerCell(m_Grid, i, m_Colour));
        const int index = m_Scroll + i;
        DrawFrame3d(painter, cell.adjusted(-1, -1, 1, 1), true);
        PaintCell(painter, cell, index);
        const bool ring = i == m_Hot || index == current;
        painter.setPen(ring ? Qt::black : face);
        painter.setBrush(Qt::NoBrush);
        // drawRect extends one pixel past the size, so the unequal -3 and +2 give a ring 3 pixels
        // outside the cell on every side: a cell covering 10 to 29 is ringed at 7 and 32.
        painter.drawRect(cell.adjusted(-3, -3, 2, 2));
    }
    if (m_Grid.other)
        PaintOther(painter, ToQRect(PickerOtherRow(m_Grid)));
    const QRect cells(0, 10, w, bottom.top() - 10);
    DrawFrame3d(painter, cells, false);
}

void CWnd_GridPicker::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    // The hit is a position on the visible page, not an entry index, and is compared with the loop
    // counter in paintEvent.
    const int hot = PickerCellAt(m_Grid, p.x(), p.y(), m_Colour, m_Scroll);
    if (!m_MouseEntered && rect().contains(p))
        m_MouseEntered = true;  // the current mark goes
    if (hot != m_Hot)
        m_Hot = hot;
    update();
}

void CWnd_GridPicker::mousePressEvent(QMouseEvent* event)
{
    // A Qt pop-up also receives presses made outside it, so the position has to be tested first.
    const QPoint p = event->position().toPoint();
    if (!rect().contains(p))
    {
        QWidget::mousePressEvent(event);  // outside: the pop-up closes
        return;
    }
    const bool paged = m_Grid.shown < m_Grid.entries;
    // The close box is excluded from the top strip, so a press on it does not show the strip as
    // pressed.
    if (paged && Contains(PickerTopStrip(m_Grid), p.x(), p.y()) && !Contains(PickerCloseBox(m_Grid), p.x(), p.y()) &&
        m_Scroll > 0)
        m_PressedStrip = 1;
    else if (paged && Contains(PickerBottomStrip(m_Grid), p.x(), p.y()) && !PickerLastShown(m_Grid, m_Scroll))
        m_PressedStrip = 2;
    else if (m_Grid.other && Contains(PickerOtherRow(m_Grid), p.x(), p.y()))
    {
        m_PressedStrip = 3;
        // The dialog opens only if the "Other..." row was also pressed; a release there without
        // that press just closes the pop-up.
        m_OtherArmed = true;
    }
    update();
}

void CWnd_GridPicker::mouseReleaseEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    m_PressedStrip = 0;
    // Paging happens on release. +1 moves towards the first entry and -1 towards the last, the
    // same signs the wheel uses.
    if (m_Grid.shown < m_Grid.entries)
    {
        if (Contains(PickerTopStrip(m_Grid), p.x(), p.y()) && !Contains(PickerCloseBox(m_Grid), p.x(), p.y()))
            m_Scroll = PickerScroll(m_Grid, m_Scroll, +1);
        else if (Contains(PickerBottomStrip(m_Grid), p.x(), p.y()))
            m_Scroll = PickerScroll(m_Grid, m_Scroll, -1);
    }
    update();
    if (Contains(PickerCloseBox(m_Grid), p.x(), p.y()))
    {
        m_OtherArmed = false;
        close();
        return;
    }
    if (m_Grid.other && Contains(PickerOtherRow(m_Grid), p.x(), p.y()))
    {
        m_Closing = true;
        hide();
        const QPointer<CWnd_GridPicker> self(this);
        if (m_OtherArmed)
            OnOther();  // a modal dialog: its owner may go meanwhile, and this pop-up with it
        // If the pop-up was deleted while the dialog ran, calling close() would touch freed
        // memory.
        if (self)
            close();
        return;
    }
    const int cell = PickerCellAt(m_Grid, p.x(), p.y(), m_Colour, m_Scroll);
    if (cell >= 0)
    {
        m_Closing = true;
        hide();
        // Adding the offset turns the page position into an entry index: cell 3 with an offset of
        // 12 is entry 15.
        Choose(m_Scroll + cell);
        close();
    }
}

void CWnd_GridPicker::wheelEvent(QWheelEvent* event)
{
    const int delta = event->angleDelta().y();
    // Only the direction of the wheel counts, so a large delta still makes one step.
    if (delta != 0)
        m_Scroll = PickerScroll(m_Grid, m_Scroll, delta > 0 ? +1 : -1);
    update();
}

// --- CWnd_ColorPicker -------------------------------------------------------------------------------

void CWnd_ColorPicker::SetColorDialogRunner(ColorDialogRunner runner)
{
    grid_pickers::DialogRunner() = std::move(runner);
}

// `edited` points to the colour that Choose overwrites, so it must stay valid while the pop-up is
// open; with null a choice changes nothing.
CWnd_ColorPicker::CWnd_ColorPicker(CControl_ColorButton* owner, ColorValue* edited)
    : CWnd_GridPicker(owner, static_cast<int>(owner->GetColorTable().size()), owner->OffersOther(), true,
                      owner->ScrollPosition()),
      m_Button(owner),
      m_Edited(edited)
{
    setObjectName("CWnd_ColorPicker");
}

bool CWnd_ColorPicker::Create()
{
    Open();
    return isVisible();
}

void CWnd_ColorPicker::PaintCell(QPainter& painter, const QRect& cell, int index)
{
    const ColorValue c = m_Button->GetColorTable()[static_cast<size_t>(index)];
    if (IsNoColor(c))
    {
        painter.fillRect(cell, Qt::white);
        painter.setPen(Qt::black);
        painter.drawLine(cell.topLeft(), cell.bottomRight());
        painter.drawLine(cell.topRight(), cell.bottomLeft());
    }
    else
        painter.fillRect(cell, ToQColor(c));
}

int CWnd_ColorPicker::CurrentEntry() const
{
    if (!m_Button)
        return -1;
    // The text colour is current when the text part is chosen. The background colour is current
    // when that part of a two-part button is chosen, or when a one-part button shows no text. In
    // any other case no entry is marked.
    const bool text = m_Button->IsTextChosen();
    const bool background =
        (m_Button->IsBackgroundChosen() && m_Button->IsTwoPart()) || (!m_Button->IsTwoPart() && !m_Button->IsShowText());
    if (!text && !background)
        return -1;
    const ColorValue edited = text ? m_Button->GetTextColor() : m_Button->GetBkColor();
    const std::vector<ColorValue>& table = m_Button->GetColorTable();
    // The first equal entry wins if the table has duplicates; a colour that is not in the table
    // gets no mark.
    for (size_t i = 0; i < table.size(); ++i)
        if (table[i] == edited)
            return static_cast<int>(i);
    return -1;
}

void CWnd_ColorPicker::PaintOther(QPainter& painter, const QRect& row)
{
    painter.setFont(GetSharedFont(3).font);
    painter.setPen(palette().color(QPalette::ButtonText));
    const QPoint c = row.center();
    painter.drawText(QRect(c.x() - 35, c.y() - 7, 60, 16), Qt::AlignLeft | Qt::AlignTop, "Other...");
    const QRect sample(c.x() + 14, c.y() - 10, 21, 21);
    DrawFrame3d(painter, sample, true);
    DrawFrame3d(painter, sample.adjusted(1, 1, -1, -1), true);
    // The sample shows the text colour if the text part is chosen or the button shows text, unless
    // the background part is chosen, which takes precedence.
    const bool text = m_Button && (m_Button->IsTextChosen() || m_Button->IsShowText()) && !m_Button->IsBackgroundChosen();
    const ColorValue shown = m_Button ? (text ? m_Button->GetTextColor() : m_Button->GetBkColor()) : 0;
    painter.fillRect(sample.adjusted(2, 2, -2, -2), ToQColor(shown));
}

void CWnd_ColorPicker::Choose(int index)
{
    // The colour is stored before the button repaints and notifies its parent, so a handler
    // reading it sees the new one.
    if (!m_Button || !m_Edited)
        return;
    *m_Edited = m_Button->GetColorTable()[static_cast<size_t>(index)];
    m_Button->update();
    m_Button->NotifyParent();
}

void CWnd_ColorPicker::OnOther()
{
    const QPointer<CControl_ColorButton> button = m_Button;  // this pop-up may go during the dialog
    if (!button)
        return;
    // The dialog opens on the colour it will set: the background colour when that part was
    // chosen, else the text colour.
    const bool background = button->IsBackgroundChosen();
    const ColorValue initial = background ? button->GetBkColor() : button->GetTextColor();
    const std::optional<ColorValue> chosen = grid_pickers::RunColorDialog(button->window(), initial);
    // The button is tested again because the modal dialog runs an event loop in which it may have
    // been destroyed.
    if (!chosen || !button)
        return;
    // The tag is set before the colour is stored and looked up, so the button, the table search
    // and the additional colours all use the same value.
    const ColorValue opaque = SetColorTag(*chosen, 0xFF);
    if (background)
        button->SetBkColor(opaque);
    else
        button->SetTextColor(opaque);
    const std::vector<ColorValue>& table = button->GetColorTable();
    // A colour already in the table is not added again, and a button without a list of additional
    // colours simply takes the colour.
    if (std::find(table.begin(), table.end(), opaque) == table.end())
        if (std::vector<ColorValue>* additional = button->GetAdditionalColors())
            additional->push_back(opaque);
    button->update();
    button->NotifyParent();
}

// --- CWnd_IconPicker ----------------------------------------------------------------------------------

CWnd_IconPicker::CWnd_IconPicker(CControl_IconButton* owner)
    : CWnd_GridPicker(owner, static_cast<int>(owner->GetImages().size()), owner->OffersOther(), false,
                      owner->ScrollPosition()),
      m_Button(owner)
{
    setObjectName("CWnd_IconPicker");
}

bool CWnd_IconPicker::Create()
{
    Open();
    return isVisible();
}

void CWnd_IconPicker::PaintCell(QPainter& painter, const QRect& cell, int index)
{
    painter.fillRect(cell, palette().color(QPalette::Base));
    painter.drawImage(cell.topLeft(), m_Button->GetImages()[static_cast<size_t>(index)]);
    // Entry 0 stands for having no image, so the cross goes over whatever was drawn for it.
    if (index == 0)
    {
        // "No image": a thick cross from 4 pixels below the ring's top to 3 above its bottom.
        painter.setPen(Qt::black);
        const QRect ring = cell.adjusted(-3, -3, 3, 3);
        // Each diagonal is drawn three times, shifted by -1, 0 and 1 pixel, which makes it three
        // pixels wide horizontally.
        for (int d = -1; d <= 1; ++d)
        {
            painter.drawLine(ring.left() + 4 + d, ring.top() + 4, ring.right() - 4 + d, ring.bottom() - 3);
            painter.drawLine(ring.right() - 4 + d, ring.top() + 4, ring.left() + 4 + d, ring.bottom() - 3);
        }
    }
}

int CWnd_IconPicker::CurrentEntry() const
{
    // Entries and images share their numbering, so no search is needed as it is for colours.
    return m_Button ? m_Button->GetImage() : -1;
}

void CWnd_IconPicker::PaintOther(QPainter& painter, const QRect& row)
{
    painter.setFont(GetSharedFont(3).font);
    painter.setPen(palette().color(QPalette::ButtonText));
    const QPoint c = row.center();
    painter.drawText(QRect(c.x() - 20, c.y() - 7, 60, 16), Qt::AlignLeft | Qt::AlignTop, "Other...");
}

void CWnd_IconPicker::Choose(int index)
{
    // The entry index is passed on as the image number. Unlike the colour picker, this makes no
    // update or NotifyParent call of its own.
    if (m_Button)
        m_Button->SetImage(index);
}
