// The editor drawing of the page items (the Draw operation of every item class), on IPainter.
#include "panels/model/page_item_draw.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <string>

#include "model/signal.h"
#include "model/signal_state.h"
#include "model/view_information.h"
#include "panels/button_bitmap.h"
#include "panels/model/alarms_item.h"
#include "panels/model/configuration_page_items.h"
#include "panels/model/content_items.h"
#include "panels/model/dynamic_buttons_item.h"
#include "panels/model/dynamic_dialog_item.h"
#include "panels/model/group_box_item.h"
#include "panels/model/page_items.h"
#include "panels/model/panel_page.h"
#include "panels/model/visual_link_item.h"

namespace page_item_draw {

// Paints the page items in the editor through IPainter, one pass at a time. DrawPageItems calls
// Draw on the items in list order, and each class decides by the pass number what it paints. The
// base paints its frame and fill on pass 0; most placeholders go through BaseThenContents, which
// repeats them on pass 1 and then lets the caption follow. The dynamic items share
// DynamicEditorFrame, which can end the pass before their contents. Painting is opaque, so the
// order of calls within a method decides what stays visible.
SScreenRect ToPaint(const SPanelRect& r)
{
    return {r.left, r.top, r.right, r.bottom};
}

/// The item's two-pixel frame in the frame colour and, when the background is set, the fill of
/// what lies inside it.
void FrameAndFill(IPainter& painter, const CPanelPage_Item& item)
{
    const SScreenRect r = ToPaint(item.GetRect());
    const PaintColor frame = page_item_color::Rgb(item.GetFrameColor());
    painter.FrameRect(r, frame);
    // Two nested one-pixel frames make the border. For a rectangle from 10 to 50 they lie at 10
    // and 11 on the near side, and the fill takes 12 to 48, so it leaves the border uncovered.
    painter.FrameRect(InflateRect(r, -1, -1), frame);
    if (page_item_color::IsSet(item.GetBackgroundColor()))
        painter.FillRect(InflateRect(r, -2, -2), page_item_color::Rgb(item.GetBackgroundColor()));
}

/// The base drawing and, on pass 1, the frame and fill once more (under the contents): the
/// painter for the contents then, else null.
IPainter* BaseThenContents(const SPageItemDrawContext& context, CPanelPage_Item& item, int32_t pass)
{
    // The base version is named outright because the callers are themselves Draw overrides; a
    // virtual call would enter them again without end. It paints on pass 0 only, so nothing is
    // doubled within pass 1.
    item.CPanelPage_Item::Draw(context, pass);
    if (pass != 1 || !context.painter)
        return nullptr;
    // On pass 1 this goes over whatever pass 0 left in the rectangle, so the contents stand on the
    // item's own frame and background rather than on those of an overlapping item.
    FrameAndFill(*context.painter, item);
    return context.painter;
}

/// White on opaque black, the editor's placeholder captions.
void Caption(IPainter& painter, int x, int y, const std::string& text, EPaintFont font = EPaintFont::Arial16)
{
    DrawTextOpaque(painter, x, y, text, paint_color::kWhite, paint_color::kBlack, font);
}

/// The red frame and, on pass 2 without a target, the red name of the dynamic items; true when
/// the pass ends there.
bool DynamicEditorFrame(const SPageItemDrawContext& context, const CPanelPage_Item& item, int32_t pass,
                        bool hasTarget, const char* name)
{
    // Outside the editor the answer is false for every pass, so the caller goes on to its
    // contents. The painter is used below without a check; callers must have tested it.
    if (!context.IsEditor())
        return false;
    IPainter& painter = *context.painter;
    const SScreenRect r = ToPaint(item.GetRect());
    painter.FrameRect(r, paint_color::kRed);
    if (pass != 2)
        return false;
    if (!hasTarget)
        painter.DrawText(r.left + 4, r.top + 1, name, paint_color::kRed, EPaintFont::Arial11);
    // The target decides only about the name. In the editor pass 2 ends here with or without one,
    // and contents are left to the other passes.
    return true;
}

/// An LCD key picture placed into the rectangle in two colours; false when there is none.
bool DrawLcdPicture(IPainter& painter, const SScreenRect& rect, CMatrix_Component* picture, PaintColor lit, PaintColor dark)
{
    // The cast gives null for a null picture as well as for one of another class, so both end in
    // the same false as a picture without a bitmap.
    const auto* lcd = dynamic_cast<const CAsset_LcdButtonBitmap*>(picture);
    const platform::MonoBitmap* bits = lcd ? lcd->GetBitmap() : nullptr;
    if (!bits)
        return false;
    // The placement is asked for before anything is painted. A false result therefore leaves the
    // rectangle untouched, and the caller can try another picture in it.
    const auto place = lcd->GetDrawPlacement({rect.left, rect.top, rect.right, rect.bottom}, true);
    if (!place)
        return false;
    painter.FillRect(rect, dark);
    painter.DrawMonoBitmap({place->x, place->y, place->x + place->width, place->y + place->height}, *bits, lit, dark,
                           lcd->Pixels().Width());
    return true;
}

// Knows only %d and %s: each %d gives the number, the first %s gives a and later ones b. The
// format "%d: %s - %s" with 3, "Main" and "<default>" becomes "3: Main - <default>". The strings
// are appended and not parsed, so a percent sign in a name stays as it is.
std::string Printf(const char* format, int32_t number, const std::string& a, const std::string& b = {})
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%d", static_cast<int>(number));
    std::string out;
    int used = 0;  // string arguments taken
    for (const char* p = format; *p; ++p)
    {
        // The extra step skips the letter after the percent sign, and the loop's own step moves
        // on. Looking one character ahead is within bounds because a percent sign at the end is
        // followed by the terminator.
        if (p[0] == '%' && p[1] == 'd')
            out += buffer, ++p;
        else if (p[0] == '%' && p[1] == 's')
            out += used++ == 0 ? a : b, ++p;
        else
            out += *p;
    }
    return out;
}

}  // namespace page_item_draw

void DrawPageItems(CPanel_Page* page, const SPageItemDrawContext& context, int32_t pass)
{
    if (!page || !context.painter)
        return;
    const auto& items = page->GetItems();
    // List order is stacking order within a pass: a later item paints over an earlier one. Empty
    // slots are skipped.
    for (int32_t i = 0; i < items.GetSize(); ++i)
        if (CPanelPage_Item* item = items.GetAt(i))
            item->Draw(context, pass);
}

// --- the simple frame (the base) -----------------------------------------------------------------

void CPanelPage_Item::Draw(const SPageItemDrawContext& context, int32_t pass)
{
    // Nothing is painted for -1, so an item with only this drawing does not show in that pass.
    if (pass == 0 && context.painter)
        page_item_draw::FrameAndFill(*context.painter, *this);
}

// --- group boxes ---------------------------------------------------------------------------------

void CPanelPageItem_GroupBox::Draw(const SPageItemDrawContext& context, int32_t pass)
{
    if (!context.painter)
        return;
    IPainter& painter = *context.painter;
    const int32_t kind = GetItemKind();
    const PaintColor colour = kind == eePageItem_GroupElements ? paint_color::kGreen
                              : kind == eePageItem_SubSection  ? paint_color::kBlue
                                                               : paint_color::kRed;
    const SScreenRect r = page_item_draw::ToPaint(GetRect());
    // Element groups get their dotted border on pass 0 only, the other kinds again on pass 1, over
    // the frames and fills painted before. On pass -1 there is no border, only the label.
    if (pass == 0 || (pass == 1 && kind != eePageItem_GroupElements))
        painter.FrameRect(InflateRect(r, -1, -1), colour, EPenStyle::Dot);
    std::string label = m_strName;
    if (kind == eePageItem_VirtualPages || kind == eePageItem_SubSection)
    {
        // Pass -1 takes the box's own layout, the numbered passes the one for the page being
        // shown. Either may be null, which the label then shows as "<default>".
        const CPanelPageItem_GroupBox_Layout* layout = pass == -1 ? GetLayout() : GetLayoutForPage(context.shownPage);
        const std::string layoutName = layout ? layout->GetName() : std::string("<default>");
        // With section 2 and layout "A", an unnamed virtual page box reads "Group 2 - A" and one
        // named "Main" reads "2: Main - A". Element groups keep the bare name, and without one
        // they get no label.
        label = m_strName.empty()
                    ? page_item_draw::Printf(kind == eePageItem_VirtualPages ? "Group %d - %s" : "SubPanel %d - %s",
                                             GetSectionNumber(), layoutName)
                    : page_item_draw::Printf("%d: %s - %s", GetSectionNumber(), m_strName, layoutName);
    }
    if (label.empty())
        return;
    // The label band in the lower right corner, filled in the box's colour.
    SScreenRect band = InflateRect(r, -3, -3);
    // In a 200 by 100 box at the origin the band starts as 3,3 to 197,97. A label 60 wide and 14
    // high moves its top to 83 and its left to 129. The maximum keeps the band inside a box that
    // is smaller than its label.
    band.top = std::max(band.top, band.bottom - painter.TextHeight(EPaintFont::Arial11));
    band.left = std::max(band.left, band.right - (painter.TextWidth(label, EPaintFont::Arial11) + 8));
    painter.FillRect(band, colour);
    // Done after the fill, so the coloured band keeps its width and only the rectangle handed to
    // the text gets narrower.
    band.right -= 2;
    SPaintFont font;
    font.shared = EPaintFont::Arial11;
    painter.DrawTextAt(band.left + 4, band.top, label, paint_color::kWhite, font, eePaintAlign_Left, band);
}

// --- text, image, edit control, box text ----------------------------------------------------------

void CPanelPageItem_Text::Draw(const SPageItemDrawContext& context, int32_t pass)
{
    // Text has neither frame nor fill and does not call the base, so it paints nothing on the
    // other passes.
    if (pass != 1 || !context.painter)
        return;
    const SPanelRect& r = GetRect();
    SPaintFont font;
    font.face = m_strFace;
    // The font is as high as the item, held between 1 and 4096: a height of 0 or less gives 1, a
    // height of 10000 gives 4096. The comparison is made in 64 bits, and only the limited value is
    // narrowed.
    font.pixelHeight = std::max<int32_t>(1, static_cast<int32_t>(std::min<int64_t>(r.Height(), 4096)));
    font.bold = m_bBold;
    font.italic = m_bItalic;
    const bool placeholder = m_strText.empty();
    const PaintColor colour = placeholder ? paint_color::kGrey : page_item_color::Rgb(m_clrText);
    // Alignment 6 centres on the rectangle, 2 ends at its right edge, anything else starts at its left.
    uint32_t align = eePaintAlign_Baseline;
    int x = r.left;
    if (m_nAlignment == 6)
        align |= eePaintAlign_Center, x = static_cast<int>((int64_t{r.left} + r.right) / 2);
    else if (m_nAlignment == 2)
        align |= eePaintAlign_Right, x = r.right;
    // The baseline sits on the item's bottom edge, so descenders reach below it. The rectangle
    // handed over therefore follows the item only at the sides and uses 0 and 9999 for top and
    // bottom.
    context.painter->DrawTextAt(x, r.bottom, placeholder ? std::string("< Text >") : m_strText, colour, font, align,
                                {r.left, 0, r.right, 9999});
}

void CPanelPageItem_Image::Draw(const SPageItemDrawContext& context, int32_t pass)
{
    IPainter* painter = page_item_draw::BaseThenContents(context, *this, pass);
    if (!painter)
        return;
    // An item without a picture caption still says so, as "<unknown>" inside the quotes.
    const std::string caption = GetPictureCaption();
    page_item_draw::Caption(*painter, GetRect().left + 6, GetRect().top + 6,
                            " Image: \"" + (caption.empty() ? std::string("<unknown>") : caption) + "\" ");
}

void CPanelPageItem_EditControl::Draw(const SPageItemDrawContext& context, int32_t pass)
{
    IPainter* contents = page_item_draw::BaseThenContents(context, *this, pass);
    if (!contents)
        return;
    IPainter& painter = *contents;
    const int x = GetRect().left + 6;
    const int y = GetRect().top + 6;
    CMatrix_Component* attached = m_pAttachment.Get();
    if (!attached)
    {
        page_item_draw::Caption(painter, x, y, "Edit Control");
        return;
    }
    const std::string name = attached->GetShortName();
    const std::string whole = "Edit Control: " + name;
    // The caption splits over two lines when it is wider than the item less 4 pixels. At a width
    // of 120 a caption of 116 stays on one line and one of 117 is split, with the name 16 pixels
    // lower.
    if (painter.TextWidth(whole, EPaintFont::Arial16) > GetRect().Width() - 4)
    {
        page_item_draw::Caption(painter, x, y, "Edit Control:");
        page_item_draw::Caption(painter, x, y + 16, name);
    }
    else
        page_item_draw::Caption(painter, x, y, whole);
}

void CPanelPageItem_BoxText::Draw(const SPageItemDrawContext& context, int32_t pass)
{
    // Everything, the caption included, belongs to pass 0, so contents that other items paint on
    // pass 1 come out on top of the box. The base is not called; frame and fill are painted here
    // because the band changes their extent.
    if (pass != 0 || !context.painter)
        return;
    IPainter& painter = *context.painter;
    const SPanelRect& item = GetRect();
    SScreenRect frame = page_item_draw::ToPaint(item);
    SScreenRect band{};
    const bool vertical = (m_nFlags & 0x20u) != 0;
    const EPaintFont font = vertical ? EPaintFont::Arial11Vertical : EPaintFont::Arial11;
    const int32_t textWidth = painter.TextWidth(m_strCaption, font);
    const int32_t textHeight = painter.TextHeight(font);
    // Without a caption there is no band, and the frame merely moves in by 2 pixels on the side
    // where the band would be.
    if (m_strCaption.empty())
    {
        if (vertical)
            frame.left += 2;
        else
            frame.top += 2;
    }
    else
    {
        // The band lies along the top edge (turned: the left edge), as thick as the text is high.
        using Edge = int SScreenRect::*;
        // The member pointers let one body serve both directions: along is the edge the band
        // follows, across its thickness. Take a 100 by 50 frame at the origin, text 40 by 14 and
        // flag 0x4 alone: the band becomes 0,0 to 44,12 and the frame then starts at 12. Flag 0x8
        // would put the band at 56 to 100.
        const auto layOut = [&](Edge alongStart, Edge alongEnd, Edge acrossStart, Edge acrossEnd, int32_t extra) {
            band = frame;
            band.*acrossEnd = frame.*acrossStart + textHeight - ((m_nFlags & 0x10u) ? 0 : 2);
            // The band is not allowed to be longer than its edge. With neither 0x4 nor 0x8 the
            // length goes unused and the band covers the whole edge; 0x4 wins when both are set.
            const int32_t length = std::min<int32_t>(textWidth + extra, frame.*alongEnd - frame.*alongStart);
            if (m_nFlags & 0x4u)
                band.*alongEnd = band.*alongStart + length;
            else if (m_nFlags & 0x8u)
                band.*alongStart = band.*alongEnd - length;
            // Without flag 0x10 the frame begins where the band ends. With it the band has the
            // full text height and lies over a frame that keeps its place.
            if (!(m_nFlags & 0x10u))
                frame.*acrossStart = band.*acrossEnd;
        };
        if (vertical)
            layOut(&SScreenRect::top, &SScreenRect::bottom, &SScreenRect::left, &SScreenRect::right, 6);
        else
            layOut(&SScreenRect::left, &SScreenRect::right, &SScreenRect::top, &SScreenRect::bottom, 4);
    }
    if (GetItemKind() == eePageItem_ButtonFaceFrame)
    {
        // This kind takes its border from the context's system colours. The item's frame colour
        // still fills the caption band below.
        Draw3dRect(painter, frame, context.highlight, context.shadow);
        Draw3dRect(painter, InflateRect(frame, -1, -1), context.highlight, context.shadow);
    }
    else
    {
        painter.FrameRect(frame, page_item_color::Rgb(GetFrameColor()));
        painter.FrameRect(InflateRect(frame, -1, -1), page_item_color::Rgb(GetFrameColor()));
    }
    if (page_item_color::IsSet(GetBackgroundColor()))
        painter.FillRect(InflateRect(frame, -2, -2), page_item_color::Rgb(GetBackgroundColor()));
    if (m_strCaption.empty())
        return;
    // The band must follow the frame and the fill, because with flag 0x10 it overlaps both and
    // would otherwise be covered.
    painter.FillRect(band, page_item_color::Rgb(GetFrameColor()));
    const PaintColor colour = page_item_color::Rgb(m_clrText);
    SPaintFont paintFont;
    paintFont.shared = font;
    // Flags 1 and 2: right or centred, else left.
    const bool right = (m_nFlags & 0x1u) != 0;
    // Flag 1 wins when both are set.
    const bool centred = !right && (m_nFlags & 0x2u) != 0;
    if (!vertical)
    {
        band.right -= 2;
        // For a band from 0 to 44 the right edge is now 42, so right-aligned text ends at 40,
        // centred text has its middle at 21 and left-aligned text starts at 2.
        const int x = right ? band.right - 2 : centred ? (band.left + band.right) / 2 : band.left + 2;
        painter.DrawTextAt(x, band.top - 1, m_strCaption, colour, paintFont,
                           right ? eePaintAlign_Right : centred ? eePaintAlign_Center : eePaintAlign_Left, band);
        return;
    }
    // Turned: the text runs upwards from its start; its start lies at the band's bottom (left),
    // its end at the band's top (right) or its middle at the band's centre.
    band.bottom -= 2;
    // The alignment is worked into y, as the call below passes left in each case. For a band from
    // 0 to 66 and a text 40 long the bottom is now 64: right starts at 42 and ends at 2, centred
    // starts at 53 and left at 63.
    const int y = right ? band.top + 2 + textWidth : centred ? (band.top + band.bottom) / 2 + 1 + textWidth / 2 : band.bottom - 1;
    painter.DrawTextAt(band.left - 1, y, m_strCaption, colour, paintFont, eePaintAlign_Left, band);
}

// --- scheduler, view, browser, map, media player --------------------------------------------------

void CPanelPageItem_Scheduler::Draw(const SPageItemDrawContext& context, int32_t pass)
{
    if (pass != 1 || !context.painter)
        return;
    // Frame and fill are painted here on pass 1 without the base, so the scheduler leaves pass 0
    // empty.
    page_item_draw::FrameAndFill(*context.painter, *this);
    page_item_draw::Caption(*context.painter, GetRect().left + 6, GetRect().top + 6, "Scheduler", EPaintFont::Label);
}

void CPanelPageItem_View::Draw(const SPageItemDrawContext& context, int32_t pass)
{
    IPainter* painter = page_item_draw::BaseThenContents(context, *this, pass);
    if (!painter)
        return;
    const CMatrix_ViewInformation* view = GetView();
    // An item without a view stands for the whole matrix and is captioned so.
    const std::string name = view ? view->GetDisplayName() : std::string("Master Matrix");
    page_item_draw::Caption(*painter, GetRect().left + 6, GetRect().top + 6,
                            " Active View: \"" + name + (IsViewOnly() ? "\" - Read Only" : "\" "));
}

namespace page_item_draw {

void Placeholder(const SPageItemDrawContext& context, CPanelPage_Item& item, int32_t pass,
                 const std::vector<SPageItemCaption>& lines)
{
    IPainter* painter = BaseThenContents(context, item, pass);
    if (!painter)
        return;
    // The lines bring their own positions, which are used as they are and not moved by the item's
    // corner. Empty ones are skipped.
    for (const SPageItemCaption& line : lines)
        if (!line.text.empty())
            Caption(*painter, line.x, line.y, line.text);
}

}  // namespace page_item_draw

void CPanelPageItem_Browser::Draw(const SPageItemDrawContext& context, int32_t pass)
{
    // The lines are built before the call and so on every pass, although they are painted on pass
    // 1 only. The map and the media player work alike.
    page_item_draw::Placeholder(context, *this, pass, PlaceholderLines());
}

void CPanelPageItem_Map::Draw(const SPageItemDrawContext& context, int32_t pass)
{
    page_item_draw::Placeholder(context, *this, pass, PlaceholderLines());
}

void CPanelPageItem_MediaPlayer::Draw(const SPageItemDrawContext& context, int32_t pass)
{
    page_item_draw::Placeholder(context, *this, pass, PlaceholderLines());
}

// --- alarms ---------------------------------------------------------------------------------------

void CPanelPageItem_Alarms::Draw(const SPageItemDrawContext& context, int32_t pass)
{
    IPainter* contents = page_item_draw::BaseThenContents(context, *this, pass);
    if (!contents)
        return;
    IPainter& painter = *contents;
    page_item_draw::Caption(painter, GetRect().left + 3, GetRect().top + 3, TitleText());
    SPaintFont font;
    font.shared = EPaintFont::Arial11;
    const int32_t line = painter.TextHeight(EPaintFont::Arial11);
    for (const SAlarmCellPaint& cell : PreviewCells())
    {
        const SScreenRect r = page_item_draw::ToPaint(cell.rect);
        // A hovered cell gets no border or face of its own here; its name box and remove glyph are
        // painted further down.
        if (!cell.hovered)
        {
            if (cell.style == SAlarmCellPaint::eeDragged)
            {
                painter.FrameRect(r, paint_color::kBlack);
                // The second frame grows outwards, so the border of a dragged cell reaches one
                // pixel beyond its rectangle.
                painter.FrameRect(InflateRect(r, 1, 1), paint_color::kBlack);
            }
            else if (cell.style == SAlarmCellPaint::eeModule)
            {
                Draw3dRect(painter, r, context.highlight, context.shadow);
                painter.FillRect(InflateRect(r, -1, -1), context.face);
            }
            else
                painter.FrameRect(r, context.shadow);
        }
        if (cell.kind.empty() && cell.name.empty())
            continue;
        painter.DrawTextAt(r.left + 5, r.top + 2, cell.kind, paint_color::kBlack, font, eePaintAlign_Left, r);
        if (cell.hovered)
        {
            // The box encloses the second text line. With the cell at 10,10, a line height of 14
            // and a name 50 wide it is 12,26 to 68,40; the name starts at 15, which leaves 3
            // pixels on either side. It has to be painted before the name.
            const SScreenRect box{r.left + 2, r.top + 2 + line, r.left + 2 + painter.TextWidth(cell.name, EPaintFont::Arial11) + 6,
                                  r.top + 2 + 2 * line};
            painter.FillRect(box, context.face);
            painter.FrameRect(box, paint_color::kBlack);
            // The remove glyph: a cross in a raised square.
            const SScreenRect g = page_item_draw::ToPaint(cell.glyph);
            Draw3dRect(painter, g, context.highlight, context.shadow);
            painter.DrawLine(g.left + 4, g.top + 4, g.right - 4, g.bottom - 4, paint_color::kBlack);
            // In a glyph from 0 to 16 the strokes run from 4,4 to 12,12 and from 11,4 to 3,12. The
            // shift by one suits a line whose end point is not painted.
            painter.DrawLine(g.right - 5, g.top + 4, g.left + 3, g.bottom - 4, paint_color::kBlack);
        }
        painter.DrawTextAt(r.left + 5, r.top + 2 + line, cell.name, paint_color::kBlack, font, eePaintAlign_Left, r);
    }
}

// --- dynamic buttons, dynamic dialog, visual link -------------------------------------------------

void CPanelPageItem_DynamicButtons::Draw(const SPageItemDrawContext& context, int32_t pass)
{
    if (!context.painter)
        return;
    WindowData(context.window);
    if (page_item_draw::DynamicEditorFrame(context, *this, pass, context.selectedTarget != nullptr, "Dynamic Buttons"))
        return;
    IPainter& painter = *context.painter;
    const std::vector<SDynamicButtonCell> cells = Preview(context.window, context.selectedTarget);
    const SDynamicButtonData& data = WindowData(context.window);
    CmSignal* current = context.selectedTarget ? context.selectedTarget->GetSource() : nullptr;
    for (const SDynamicButtonCell& cell : cells)
    {
        const SScreenRect r = page_item_draw::ToPaint(cell.rect);
        const SScreenRect button{r.left, r.top, r.left + 40, r.top + 28};
        if (cell.kind != SDynamicButtonCell::eeEntry)
        {
            // The next button is raised in any case, the previous one only when the list does not
            // start at its first entry. The arrow is painted either way.
            if (cell.kind == SDynamicButtonCell::eeNext || data.first != 0)
                Draw3dRect(painter, button, context.highlight, context.shadow);
            // The arrow: a small triangle pointing up (previous) or down (next).
            const int cx = button.left + 20;
            const int top = button.top + 10;
            // With the button at the origin the rows run from 20 to 21 at i = 0 up to 16 to 25 at
            // i = 4. Previous puts the narrow row on top at y 10, next puts it at the bottom at y
            // 14.
            for (int i = 0; i < 5; ++i)
            {
                const int y = cell.kind == SDynamicButtonCell::eePrevious ? top + i : top + 4 - i;
                painter.DrawLine(cx - i, y, cx + i + 1, y, paint_color::kBlack);
            }
            continue;
        }
        // The cell carries an index into the window's entries, so it is checked before use; an
        // entry without a source leaves its place blank.
        if (cell.entry >= data.entries.size() || !data.entries[cell.entry].source)
            continue;
        CmSignal* signal = data.entries[cell.entry].source;
        CmSignal* shown = signal;
        PaintColor sourceBackground = paint_color::Rgb(128, 0, 128);
        if (signal->IsTieLine())
        {
            sourceBackground = paint_color::Rgb(196, 64, 255);
            // A tie line shows the picture of the signal that feeds it, on a lighter ground.
            // Without a feeding signal it shows its own.
            if (CmSignal* feeding = signal->GetSource())
                shown = feeding;
        }
        // The comparison uses the entry's own signal and not the one shown, so a tie line is
        // sunken when the target takes the tie line itself. Exchanging highlight and shadow makes
        // the sunken look.
        if (signal == current)
            Draw3dRect(painter, button, context.shadow, context.highlight);
        else
            Draw3dRect(painter, button, context.highlight, context.shadow);
        const SScreenRect inside = InflateRect(button, -2, -2);
        CmSignal_State* state = shown->GetState();
        if (!state)
            continue;
        // The target picture is tried first. The source picture follows only when that one painted
        // nothing, so the two do not mix.
        if (!page_item_draw::DrawLcdPicture(painter, inside, state->RenderTargetKeyBitmap(0), paint_color::kWhite,
                                            paint_color::Rgb(0, 128, 0)))
            page_item_draw::DrawLcdPicture(painter, inside, state->RenderSourceKeyBitmap(0), paint_color::kWhite,
                                           sourceBackground);
    }
}

void CPanelPageItem_DynamicDialog::Draw(const SPageItemDrawContext& context, int32_t pass)
{
    if (!context.painter)
        return;
    if (page_item_draw::DynamicEditorFrame(context, *this, pass, context.changedSignal != nullptr, "Dynamic Dialog"))
        return;
    IPainter& painter = *context.painter;
    const PaintColor blue = paint_color::Rgb(0, 0, 255);
    SPaintFont small;
    small.shared = EPaintFont::Arial11;
    SPaintFont large;
    large.shared = EPaintFont::Arial16;
    for (const SDynamicDialogFaderPaint& fader : Paint(context.window, context.selectedControl))
    {
        const SScreenRect r = page_item_draw::ToPaint(fader.area);
        // A writable fader fills its whole area and gets scale, groove and knob. Otherwise only
        // the 34 pixel header is filled, and the rest of the area is left alone.
        if (fader.writable)
        {
            painter.FillRect(r, blue);
            const SScreenRect s = page_item_draw::ToPaint(fader.scale);
            painter.DrawLine(r.right - 40, s.top, r.right - 8, s.top, paint_color::kWhite);
            painter.DrawLine(r.right - 40, s.bottom, r.right - 8, s.bottom, paint_color::kWhite);
            painter.DrawTextAt(r.right - 44, s.top - 8 - painter.TextHeight(EPaintFont::Arial11), fader.maximumText,
                               paint_color::kWhite, small, eePaintAlign_Right, r);
            painter.DrawTextAt(r.right - 44, s.bottom - 8 - painter.TextHeight(EPaintFont::Arial11), fader.minimumText,
                               paint_color::kWhite, small, eePaintAlign_Right, r);
            // INT_MIN marks a scale without a zero line; neither the line nor its text is painted
            // then.
            if (fader.zeroY != INT_MIN)
            {
                painter.DrawLine(r.right - 40, fader.zeroY, r.right - 8, fader.zeroY, paint_color::kWhite);
                painter.DrawTextAt(r.right - 48, fader.zeroY - painter.TextHeight(EPaintFont::Arial11) / 2, fader.zeroText,
                                   paint_color::kWhite, small, eePaintAlign_Right, r);
            }
            // The groove, sunken, and the knob on it.
            Draw3dRect(painter, {r.left + 21, s.top, r.left + 27, s.bottom}, context.shadow, context.highlight);
            // The knob is 34 by 18 around its centre and is painted after the groove and the
            // scale, which it covers. A centre at 24,100 gives 7,91 to 41,109.
            const SScreenRect knob{fader.knobX - 17, fader.knobY - 9, fader.knobX + 17, fader.knobY + 9};
            painter.FillRect(knob, context.face);
            Draw3dRect(painter, knob, context.highlight, context.shadow);
            painter.DrawLine(knob.left + 2, fader.knobY, knob.right - 2, fader.knobY, paint_color::kBlack);
            painter.DrawLine(r.left, r.top + 34, r.right, r.top + 34, paint_color::kWhite);
        }
        else
            painter.FillRect({r.left, r.top, r.right, r.top + 34}, blue);
        // The header comes after the fill in both cases, which would cover it: the name at 1, a
        // rule at 14 and the value in the larger font at 16. The frame goes last, over everything
        // else.
        const int centre = (r.left + r.right) / 2;
        painter.DrawTextAt(centre, r.top + 1, fader.name, paint_color::kWhite, small, eePaintAlign_Center, r);
        painter.DrawTextAt(centre, r.top + 16, fader.valueText, paint_color::kWhite, large, eePaintAlign_Center, r);
        painter.DrawLine(r.left, r.top + 14, r.right, r.top + 14, paint_color::kWhite);
        painter.FrameRect(page_item_draw::ToPaint(fader.frame), paint_color::kBlack);
    }
}

// The helper's answer is dropped because no contents follow. Outside the editor nothing is painted
// at all.
void CPanelPageItem_VisualLink::Draw(const SPageItemDrawContext& context, int32_t pass)
{
    if (!context.painter)
        return;
    // The signal-path preview needs a selected target, which the layout view's paint does not
    // carry: the editor shows the frame and, on pass 2, the item's name.
    page_item_draw::DynamicEditorFrame(context, *this, pass, context.selectedTarget != nullptr, "Visual Link");
}
