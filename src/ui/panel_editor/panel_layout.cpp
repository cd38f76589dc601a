/*
 * Drives the editing surface of a panel: it maps pointer, key and menu input onto the keys and
 * page items of one panel, and paints the result. Coordinates are window pixels that already
 * include the margin around the panel, and m_Page selects the page, with -1 for the layout tab. A
 * press picks one activity (guide drag, panel resize, handle tracking, item band), the moves
 * update it, and release commits it or CancelTracking undoes it. Selection, tracker and property
 * display change together through Select and UpdateTracker. Changes reach the screen by
 * invalidating rectangles through the host, and document notices arrive in OnUpdate, which drops
 * pointers to removed objects.
 */
#include "ui/panel_editor/panel_layout.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <iterator>

#include "app/application.h"
#include "document/matrix_document.h"
#include "model/signal_collection.h"
#include "panels/model/key_function.h"
#include "panels/model/page_item.h"
#include "panels/model/page_items.h"
#include "panels/model/panel.h"
#include "panels/model/panel_button.h"
#include "panels/model/panel_page.h"
#include "panels/runtime/panel_context.h"
#include "model/node.h"
#include "model/signal.h"
#include "platform/paths.h"
#include "timing/count_timer.h"
#include "timing/gpi.h"

namespace panel_layout {

// Distance from the window edge to the panel area. Item rectangles carry it already, so a key at
// the panel's top-left corner has left equal to this value, not 0. The frame and resize code also
// uses literal pixel positions around this origin, so those have to move with it.
constexpr int kMargin = CPanelLayout::kOrigin;

// A plain field copy without an offset, because stored rectangles and window rectangles share one
// origin.
SScreenRect ToScreen(const SPanelRect& r)
{
    return {r.left, r.top, r.right, r.bottom};
}

SPanelRect ToPanel(const SScreenRect& r)
{
    return {r.left, r.top, r.right, r.bottom};
}

SScreenRect Normalised(SScreenRect r)
{
    if (r.right < r.left)
        std::swap(r.left, r.right);
    if (r.bottom < r.top)
        std::swap(r.top, r.bottom);
    return r;
}

/// Down to a multiple of 4 (also for negative values).
int32_t Grid4(int32_t v)
{
    // The +3 makes negative values round away from zero, since integer division alone would round
    // them toward it: 7 gives 4, -1 gives -4, -4 stays -4 and -5 gives -8.
    return v >= 0 ? v / 4 * 4 : -((-v + 3) / 4 * 4);
}

std::string Format(const char* format, int a)
{
    // The format must consume exactly one int, and the result is cut at 63 characters. Callers
    // append names of free length to the returned string instead of passing them through this
    // buffer.
    char text[64];
    std::snprintf(text, sizeof text, format, a);
    return text;
}

/// Functions whose keys never show a goto page or group strip.
bool HidesGoto(int32_t function)
{
    return function == eeKey_Escape || function == eeKey_Next || function == eeKey_Previous;
}

/// Functions that draw a label strip above the key.
bool HasLabelStrip(int32_t function)
{
    static constexpr int32_t kStrip[] = {32801, 32802, 32805, 32807, 32808, 32819,
                                         32820, 32821, 32822, 32833, 32834, 32845};
    return std::find(std::begin(kStrip), std::end(kStrip), function) != std::end(kStrip);
}

/// Page names for tabs and the goto popup: "Page %d" without a name, else "%02d: %s".
std::string PageText(CPanel& panel, int32_t index)
{
    // Indexes count from 0 and the text from 1, so index 4 gives "Page 5", or "05: Name" when the
    // page has a name.
    const CPanel_Page* page = panel.PeekPage(index);
    if (!page || page->GetName().empty())
        return Format("Page %d", index + 1);
    return Format("%02d: ", index + 1) + page->GetName();
}

}  // namespace panel_layout


CPanelLayout::CPanelLayout(IPanelLayoutHost& host) : m_Host(host)
{
    m_Tracker.m_nStyle = CRectTrackerEx::eeHatchedBorder | CRectTrackerEx::eeResizeOutside;
    // The same minimum that SetObjectRect and NudgeSelection enforce, so the tracker's limit while
    // dragging agrees with the size stored afterwards.
    m_Tracker.m_sizeMinX = kMinKeySize;
    m_Tracker.m_sizeMinY = kMinKeySize;
    m_Tracker.m_nHandleSize = 5;
}

CPanelLayout::~CPanelLayout() = default;

// --- binding and modes --------------------------------------------------------------------------

void CPanelLayout::SetPanel(CPanel* panel, CPanel_Context* context)
{
    // A drag in progress refers to the old panel, so it ends before the pointers change.
    m_Tracker.Cancel();
    m_Panel = panel;
    m_Context = context;
    // A panel with pages opens on its first one; without a panel or pages the view falls back to
    // -1.
    m_Page = (panel && panel->GetPageCount() > 0) ? 0 : -1;
    m_DrawMode = false;
    m_FramesMode = false;
    m_Tool = kToolSelect;
    // Selected objects belong to the panel shown before, so both the list and the current pointer
    // go, as do the guides, which are kept only in this view.
    m_Selection.clear();
    m_Current = nullptr;
    m_TrackerShown = false;
    m_GuidesX.clear();
    m_GuidesY.clear();
    m_Guide = {};
    m_Resize = {};
    m_Host.ScrollSizeChanged();
    m_Host.InvalidateAll();
}

void CPanelLayout::SetPage(int32_t page)
{
    // -1 is a legal argument here, meaning the layout tab; anything lower, or at or past the page
    // count, leaves the state untouched.
    if (!m_Panel || page >= m_Panel->GetPageCount() || page < -1)
        return;
    MouseLeave();  // the hovered item belongs to the page shown before
    m_Page = page;
    // Draw mode exists only on a page, the same rule that SetDrawMode applies from its side.
    if (page < 0)
        m_DrawMode = false;
    ApplyGroupBoxLayouts();
    ClearSelection();
    m_Host.ScrollSizeChanged();
    m_Host.InvalidateAll();
}

void CPanelLayout::SetDrawMode(bool on)
{
    // Switching on is silently refused in layout mode, while switching off works in either mode.
    if (on && IsLayoutMode())
        return;
    m_DrawMode = on;
    m_Host.InvalidateAll();
}

void CPanelLayout::SetFramesMode(bool on)
{
    // KeyDown calls this on key events with Alt held, so without the early return a repeating key
    // would repaint the whole view again and again.
    if (m_FramesMode == on)
        return;
    m_FramesMode = on;
    m_Host.InvalidateAll();
}

std::string CPanelLayout::GetTitle() const
{
    if (!m_Panel)
        return "Panel Edit - (0) NULL";
    return panel_layout::Format("Panel Edit - (%d) ", m_Panel->GetPanelNumber()) + m_Panel->GetDisplayName();
}

std::vector<std::string> CPanelLayout::GetPageTabs() const
{
    // "Layout" takes tab 0, so page i sits at tab i + 1, and tab index minus one is the value
    // SetPage expects.
    std::vector<std::string> tabs{"Layout"};
    if (m_Panel)
        for (int32_t i = 0; i < m_Panel->GetPageCount(); ++i)
        {
            const CPanel_Page* page = m_Panel->PeekPage(i);
            tabs.push_back(!page || page->GetName().empty() ? panel_layout::Format("Page %d", i + 1)
                                                            : panel_layout::Format("%d - ", i + 1) + page->GetName());
        }
    return tabs;
}

// --- geometry -----------------------------------------------------------------------------------

bool CPanelLayout::IsInsidePanel(const SScreenRect& key, int32_t width, int32_t height)
{
    // The top edge may lie one pixel above the margin, while the other three sides are strict. For
    // a panel 200 wide, a key's right edge may reach 200 + kMargin but not one pixel more.
    return key.left >= panel_layout::kMargin && key.top >= panel_layout::kMargin - 1 && key.right <= width + panel_layout::kMargin &&
           key.bottom <= height + panel_layout::kMargin;
}

SScreenRect CPanelLayout::KeyRect(const CPanel_Item& key)
{
    return panel_layout::ToScreen(key.GetRect());
}

std::pair<int, int> CPanelLayout::GetScrollSize() const
{
    if (!m_Panel)
        return {2 * panel_layout::kMargin, 2 * panel_layout::kMargin};
    int extentX = 0;
    int extentY = 0;
    // In layout mode keys may lie outside the panel area and must still be reachable by scrolling,
    // so the furthest right and bottom edges can enlarge the area. On a page such keys are neither
    // painted nor hit, so the panel size is enough.
    if (IsLayoutMode())
        for (int32_t i = 0; i < m_Panel->GetItemCount(); ++i)
            if (const CPanel_Item* key = m_Panel->PeekItem(i))
            {
                extentX = std::max(extentX, key->GetRect().right);
                extentY = std::max(extentY, key->GetRect().bottom);
            }
    return {std::max(m_Panel->GetWidth(), extentX) + 2 * panel_layout::kMargin, std::max(m_Panel->GetHeight(), extentY) + 2 * panel_layout::kMargin};
}

CPanel_Page* CPanelLayout::PageInUse() const
{
    return m_Panel ? m_Panel->GetPage(m_Page) : nullptr;
}

CPanel_Button* CPanelLayout::ButtonOf(CPanel_Item& key) const
{
    // Buttons exist per page, so in layout mode a key has none. Callers must handle null on a page
    // as well.
    return m_Page < 0 ? nullptr : key.GetKey(m_Page, true);
}

bool CPanelLayout::IsKeyVisible(const CPanel_Item& key) const
{
    if (IsLayoutMode())
        return key.IsInGroupLayout();
    return key.IsInGroupLayoutOnPage(m_Panel->PeekPage(m_Page));
}

SScreenRect CPanelLayout::ObjectRect(const CMatrix_Component& object) const
{
    // Objects that are neither keys nor page items, such as a button, yield an empty rectangle.
    // OnUpdate therefore goes from a button to its key before asking for a redraw.
    if (const auto* key = dynamic_cast<const CPanel_Item*>(&object))
        return KeyRect(*key);
    if (const auto* item = dynamic_cast<const CPanelPage_Item*>(&object))
        return panel_layout::ToScreen(item->GetRect());
    return {};
}

void CPanelLayout::SetObjectRect(CMatrix_Component& object, const SScreenRect& rect)
{
    // Edges are put in order first, because a handle may be dragged past the opposite side. The
    // minimum size is applied afterwards and grows the right and bottom edges, leaving the
    // top-left corner in place.
    SScreenRect r = panel_layout::Normalised(rect);
    r.right = std::max(r.right, r.left + kMinKeySize);
    r.bottom = std::max(r.bottom, r.top + kMinKeySize);
    if (auto* key = dynamic_cast<CPanel_Item*>(&object))
    {
        // Redraw reads the object's current rectangle, so it is called once before the change to
        // clear the old place and once after it to paint the new one.
        Redraw(*key);
        key->SetRect(panel_layout::ToPanel(r));
        key->SetModified(key);
        Redraw(*key);
    }
    else if (auto* item = dynamic_cast<CPanelPage_Item*>(&object))
    {
        Redraw(*item);
        item->SetItemRect(panel_layout::ToPanel(r));
        item->SetModified(item);
        Redraw(*item);
    }
}

// --- hit tests and selection --------------------------------------------------------------------

CPanel_Item* CPanelLayout::KeyAt(int x, int y) const
{
    if (!m_Panel)
        return nullptr;
    // Paint draws keys in ascending order, so the search runs backwards and returns the key drawn
    // on top where several overlap.
    for (int32_t i = m_Panel->GetItemCount() - 1; i >= 0; --i)
    {
        CPanel_Item* key = m_Panel->PeekItem(i);
        if (!key || !IsKeyVisible(*key))
            continue;
        const SScreenRect r = KeyRect(*key);
        if (m_FramesMode)
        {
            // In frames mode only a band around the edge counts, from 1 pixel outside to 4 inside.
            // A key from 100 to 164 ignores a click at x = 130 in its middle, which lets the click
            // reach what lies beneath.
            if (!RectContains(InflateRect(r, 1, 1), x, y) || RectContains(InflateRect(r, -4, -4), x, y))
                continue;
        }
        else if (!RectContains(r, x, y))
            continue;
        // Paint leaves out keys outside the panel area while a page is shown, so they must not
        // catch clicks there either.
        if (!IsLayoutMode() && !IsInsidePanel(r, m_Panel->GetWidth(), m_Panel->GetHeight()))
            continue;
        return key;
    }
    return nullptr;
}

CPanelPage_Item* CPanelLayout::PageItemAt(int x, int y, bool mouseOnly) const
{
    CPanel_Page* page = PageInUse();
    if (!page)
        return nullptr;
    // The first item hit stays the answer unless a later one lies wholly inside it, so nested
    // items resolve to the innermost. With a box from 0 to 100, a later one from 20 to 50 wins,
    // but one from 50 to 150 that only overlaps does not. Of two equal rectangles the later wins.
    CPanelPage_Item* hit = nullptr;
    SScreenRect hitRect;
    for (int32_t i = 0; i < page->GetItems().GetSize(); ++i)
    {
        CPanelPage_Item* item = page->GetItems().GetAt(i);
        if (!item || (mouseOnly && !item->WantsMouse()))
            continue;
        const SScreenRect r = panel_layout::ToScreen(item->GetRect());
        // Two pixels of tolerance on the outside make thin items easier to hit.
        if (!RectContains(InflateRect(r, 2, 2), x, y))
            continue;
        if (m_FramesMode && RectContains(InflateRect(r, -4, -4), x, y))
            continue;
        const bool inside = hit && r.left >= hitRect.left && r.top >= hitRect.top && r.right <= hitRect.right &&
                            r.bottom <= hitRect.bottom;
        if (!hit || inside)
        {
            hit = item;
            hitRect = r;
        }
    }
    return hit;
}

bool CPanelLayout::IsSelected(const CMatrix_Component* object) const
{
    return object && std::find(m_Selection.begin(), m_Selection.end(), object) != m_Selection.end();
}

void CPanelLayout::Select(CMatrix_Component* object, bool add, bool showTracker)
{
    // Only keys and page items can be selected; other components leave the selection unchanged.
    if (object && !dynamic_cast<CPanel_Item*>(object) && !dynamic_cast<CPanelPage_Item*>(object))
        return;
    // A null object clears the selection whatever the add argument says. The old objects are
    // redrawn before the list is emptied, since it is the only record of them.
    if (!object)
    {
        for (CMatrix_Component* selected : m_Selection)
            Redraw(*selected);
        m_Selection.clear();
        m_Current = nullptr;
        UpdateTracker(showTracker);
        return;
    }
    // Adding an object that is already selected removes it. This, with the clearing when add is
    // false, keeps the list free of duplicates. The oldest remaining selection then becomes the
    // current object.
    if (add && IsSelected(object))
    {
        m_Selection.erase(std::find(m_Selection.begin(), m_Selection.end(), object));
        Redraw(*object);
        m_Current = m_Selection.empty() ? nullptr : m_Selection.front();
        if (m_Current)
            Redraw(*m_Current);
        UpdateTracker(showTracker);
        return;
    }
    // The previously selected objects are redrawn even when they stay selected, because the former
    // current object loses its second focus rectangle.
    for (CMatrix_Component* selected : m_Selection)
        Redraw(*selected);
    if (!add)
        m_Selection.clear();
    m_Selection.push_back(object);
    // The newest selection becomes the current object, the one that carries the tracker and that
    // the key commands act on, whereas the front of the list is the one selected first.
    m_Current = object;
    UpdateTracker(showTracker);
    Redraw(*object);
}

void CPanelLayout::ClearSelection()
{
    // With the flag cleared first, Select does not invalidate the tracker as well; the objects'
    // redraw rectangles reach 8 pixels beyond their edges.
    m_TrackerShown = false;
    Select(nullptr, false, false);
}

CMatrix_Component* CPanelLayout::GetPropertyObject() const
{
    // Properties are shown for a single object only. For a key on a page that is the key's button
    // on this page, or the key itself when there is no button or no page.
    if (m_Selection.size() != 1)
        return nullptr;
    if (auto* key = dynamic_cast<CPanel_Item*>(m_Selection.front()))
    {
        CPanel_Button* button = ButtonOf(*key);
        return button ? static_cast<CMatrix_Component*>(button) : key;
    }
    return m_Selection.front();
}

void CPanelLayout::UpdateTracker(bool showTracker)
{
    // The old tracker area has to be invalidated before m_rect is overwritten, otherwise its
    // handles would stay on screen.
    if (m_TrackerShown)
        m_Host.InvalidateRect(m_Tracker.GetTrueRect());
    m_TrackerShown = false;
    if (m_Current)
    {
        m_Tracker.m_rect = ObjectRect(*m_Current);
        m_TrackerShown = showTracker;
        if (m_TrackerShown)
            m_Host.InvalidateRect(m_Tracker.GetTrueRect());
    }
    // Runs even with nothing selected, so that the property display is told to empty itself.
    m_Host.ShowProperties(GetPropertyObject());
}

SScreenRect CPanelLayout::ObjectRedrawRect(const CMatrix_Component& object) const
{
    // The 8 pixels cover the parts drawn outside the object, such as the group strip on a key's
    // lower edge. Keys with a label strip add 22 more above, where PaintLabelStrip draws.
    SScreenRect r = InflateRect(ObjectRect(object), 8, 8);
    if (const auto* key = dynamic_cast<const CPanel_Item*>(&object))
    {
        const CPanel_Button* button = m_Page < 0 ? nullptr : key->GetKey(m_Page, true);
        if (button && panel_layout::HasLabelStrip(button->GetEffectiveFunction()))
            r.top -= 22;
    }
    return r;
}

void CPanelLayout::Redraw(const CMatrix_Component& object)
{
    m_Host.InvalidateRect(ObjectRedrawRect(object));
    if (&object == m_Current && m_TrackerShown)
        m_Host.InvalidateRect(m_Tracker.GetTrueRect());
}

void CPanelLayout::AfterGeometryChange()
{
    if (m_Panel)
    {
        // The layout update runs before the current object's rectangle is read again, because it
        // may move that object, and the tracker would otherwise sit at the old place.
        m_Panel->UpdateLayout(false);
        m_Panel->SetModified(m_Panel);
    }
    if (m_Current)
        m_Tracker.m_rect = ObjectRect(*m_Current);
    m_Host.ScrollSizeChanged();
    m_Host.InvalidateAll();
}

// --- mouse --------------------------------------------------------------------------------------

bool CPanelLayout::BeginGuideDrag(int x, int y)
{
    const int32_t w = m_Panel->GetWidth();
    const int32_t h = m_Panel->GetHeight();
    // Guides are grabbed in narrow strips, 4 to 12 pixels from the window's edge. The top strip
    // gives vertical guides, kept in m_GuidesX, and the left strip horizontal ones, kept in
    // m_GuidesY.
    const bool top = RectContains({panel_layout::kMargin, 4, w + 2 * panel_layout::kMargin, 12}, x, y);
    const bool left = RectContains({4, panel_layout::kMargin, 12, h + 2 * panel_layout::kMargin}, x, y);
    if (!top && !left)
        return false;
    std::vector<int32_t>& guides = top ? m_GuidesX : m_GuidesY;
    // Guide positions are relative to the panel area and lie on the 4-pixel grid. Subtracting
    // kMargin - 1 shifts the rounding by one pixel: 3 pixels into the panel gives 4, and 10 pixels
    // gives 8.
    const int32_t position = panel_layout::Grid4((top ? x : y) - (panel_layout::kMargin - 1));
    // Pressing on an existing guide picks it up by its index; index -1 marks a guide that is new
    // and joins the list only when the drag finishes.
    const auto found = std::find(guides.begin(), guides.end(), position);
    m_Guide = {true, top, found == guides.end() ? -1 : static_cast<int>(found - guides.begin()), position};
    m_Host.InvalidateAll();
    return true;
}

int CPanelLayout::ResizeCursorAt(int x, int y) const
{
    if (!IsLayoutMode())
        return 0;
    const int32_t w = m_Panel->GetWidth();
    const int32_t h = m_Panel->GetHeight();
    // Only the band right of and below the panel resizes it. For a 400 x 300 panel the band lies
    // between the rectangles 22..442 by 22..342 and 30..434 by 30..334. A point (436, 100) gives 1
    // for width, (200, 336) gives 2 for height, (436, 336) gives 3 for both, and the left and top
    // sides give 0.
    if (!RectContains({22, 22, w + 42, h + 42}, x, y) || RectContains({30, 30, w + 34, h + 34}, x, y))
        return 0;
    if (x > w + 33)
        return y > h + 33 ? 3 : 1;
    return y > h + 33 ? 2 : 0;
}

bool CPanelLayout::BeginPanelResize(int x, int y)
{
    const int cursor = ResizeCursorAt(x, y);
    if (!cursor)
        return false;
    // The starting point and size are kept so that each move is computed from the start, which
    // keeps grid rounding from adding up, and so that CancelTracking can restore the size.
    m_Resize = {true, cursor, x, y, m_Panel->GetWidth(), m_Panel->GetHeight()};
    return true;
}

bool CPanelLayout::TrackSelectionHandles(int x, int y)
{
    // Keys can be moved and resized only in layout mode, and page items only while a page is
    // shown. The next test covers the other half of this rule.
    if (!m_Current || (!IsLayoutMode() && !dynamic_cast<CPanelPage_Item*>(m_Current)))
        return false;
    if (IsLayoutMode() && !dynamic_cast<CPanel_Item*>(m_Current))
        return false;
    m_Tracker.m_rect = ObjectRect(*m_Current);
    const int hit = m_Tracker.HitTest(x, y);
    if (hit < 0)
        return false;
    // A press inside the object is left to SelectAtPoint, so that clicking a selected object can
    // still toggle it or reach something nested in it. Only the border and the handles start a
    // drag.
    if (hit == CRectTrackerEx::eeHitMiddle && RectContains(panel_layout::Normalised(m_Tracker.m_rect), x, y))
        return false;
    return m_Tracker.Begin(x, y, false);
}

bool CPanelLayout::SelectAtPoint(int x, int y, uint32_t modifiers)
{
    // Returning true means the click is used up; false lets MouseDown carry on with its tool and
    // key handling.
    if (m_Tool != kToolSelect)
        return false;
    const bool shift = modifiers & eePanelMod_Shift;
    // On a page outside draw mode, keys are selected by MouseDown itself, which also opens the
    // fields inside a key. Page items beneath a key give way to it here.
    if (!IsLayoutMode() && !m_DrawMode && KeyAt(x, y))
        return false;
    // In layout mode keys go before page items, so an item is found only where no key is hit.
    CMatrix_Component* hit = IsLayoutMode() ? static_cast<CMatrix_Component*>(KeyAt(x, y)) : nullptr;
    if (!hit)
        hit = PageItemAt(x, y);
    if (hit)
    {
        Select(hit, shift, true);
        return true;
    }
    // Shift on empty space is taken as a near miss while collecting objects, so the selection
    // stays and the click ends here.
    if (shift)
        return true;
    ClearSelection();
    return false;
}

void CPanelLayout::MoveOrCopyButton(CPanel_Item& from, CPanel_Item& to, bool copy)
{
    if (m_Page < 0 || &from == &to)
        return;
    // Both buttons are created if missing, before anything changes. Moving from a key without a
    // button therefore still works, and a failure leaves both keys as they were.
    CPanel_Button* source = from.GetOrCreateKey(m_Page);
    CPanel_Button* target = to.GetOrCreateKey(m_Page);
    if (!source || !target)
        return;
    // Copying overwrites the target button's contents. Moving is an exchange: the two keys swap
    // buttons, so whatever was on the target ends up on the source key. The back links to the
    // items must be swapped with them, as OnUpdate finds the key to redraw through the button's
    // item.
    if (copy)
        target->CopyFrom(*source);
    else
    {
        from.SetKey(m_Page, target);
        to.SetKey(m_Page, source);
        target->SetItem(&from);
        source->SetItem(&to);
    }
    from.SetModified(&from);
    to.SetModified(&to);
    Redraw(from);
    Redraw(to);
    AfterGeometryChange();
}

void CPanelLayout::MouseDown(int x, int y, uint32_t modifiers)
{
    if (!m_Panel)
        return;
    // A page item that wants the mouse hears the press first, but it does not consume it, so
    // editing goes on with the same click.
    if (CPanelPage_Item* item = TrackHoveredPageItem(x, y))
    {
        item->OnMouseDown(m_Viewer, x, y);
        RedrawHovered();
    }
    // The order decides who wins where areas overlap: guide strips, panel border, handles of the
    // current object, then selection. The first to return true stops the rest.
    if (BeginGuideDrag(x, y) || BeginPanelResize(x, y) || TrackSelectionHandles(x, y) ||
        SelectAtPoint(x, y, modifiers))
        return;
    if (m_DrawMode)
    {
        // Draw mode takes every click: a frame tool draws its frame.
        BeginItemBand(x, y, true);
        return;
    }
    CPanel_Item* key = KeyAt(x, y);
    const bool shift = modifiers & eePanelMod_Shift;
    // Read before Select below replaces it, since it is the source key for the move or copy.
    auto* currentKey = dynamic_cast<CPanel_Item*>(m_Current);
    if (m_Tool == kToolMoveCopy && currentKey && key)
    {
        MoveOrCopyButton(*currentKey, *key, shift);
        // With Ctrl held the click falls through to Select, which makes the clicked key current,
        // so the next click moves or copies on from there. Without Ctrl the selection is cleared
        // and a new source has to be picked.
        if (!(modifiers & eePanelMod_Ctrl))
        {
            ClearSelection();
            return;
        }
    }
    Select(key, shift, false);
    // From here the tool decides: page-item tools open a rubber band, and function tools act on a
    // key of a page. A function tool clicked elsewhere, or used in layout mode, falls back to the
    // select tool. Only the select and move tools reach the fields inside the key.
    const bool functionTool = IsKeyFunction(m_Tool);
    if (!functionTool && m_Tool != kToolSelect && m_Tool != kToolMoveCopy)
        BeginItemBand(x, y, false);
    else if (functionTool && key && !IsLayoutMode())
    {
        // A key-function tool assigns its function to every key it is clicked on.
        key->SetFunction(m_Page, m_Tool);
        key->SetModified(key);
        Redraw(*key);
        m_Host.ShowProperties(GetPropertyObject());
    }
    else if (functionTool)
        m_Tool = kToolSelect;
    else if (!IsLayoutMode() && key && key == m_Current)
        ClickInKeyField(x, y);
}

void CPanelLayout::BeginItemBand(int x, int y, bool draw)
{
    // The starting point is kept apart from the tracker so that FinishItemBand can tell a plain
    // click from a drag.
    m_Band = {true, draw, x, y};
    m_Tracker.BeginRubberBand(x, y, true);
}

void CPanelLayout::FinishItemBand(int x, int y)
{
    // Copied before m_Band is reset below, as it still decides which tool and selection remain.
    const bool draw = m_Band.draw;
    // A click that never moved the pointer gives no rectangle (the tracker would make it 32 x 32).
    const bool moved = x != m_Band.startX || y != m_Band.startY;
    m_Band = {};
    m_Tracker.End(x, y);
    const SScreenRect r = panel_layout::Normalised(m_Tracker.m_rect);
    const bool rectangle = moved && r.Width() > 0 && r.Height() > 0;
    CPanel_Page* page = PageInUse();
    // Stays null when no real rectangle was drawn, when there is no page, or when the tool creates
    // nothing.
    CPanelPage_Item* made = rectangle && page ? CreatePageItemForTool(page, panel_layout::ToPanel(r), m_Tool) : nullptr;
    if (made)
    {
        Redraw(*made);
        m_Panel->SetModified(m_Panel);
        m_Panel->UpdateLayout(false);
    }
    // A page-item tool places one item; a frame tool stays for the next frame.
    if (!draw || !rectangle)
        m_Tool = kToolSelect;
    if (draw && made)
        ClearSelection();
    else
        UpdateTracker(m_TrackerShown);
    m_Host.InvalidateAll();
}


bool CPanelLayout::ClickInKeyField(int x, int y)
{
    CPanel_Item* key = CurrentKey();
    if (!key || m_Page < 0)
        return false;
    const SScreenRect k = KeyRect(*key);
    const auto inside = [x, y](int left, int top, int size) {
        return x >= left && x < left + size && y >= top && y < top + size;
    };
    // Fields are placed from the key's bottom-left corner. For a key with left 100 and bottom 164
    // the option box covers x 102 to 115 and y 148 to 161, and the goto field x 130 to 141 and y
    // 149 to 160. A click in either counts as handled even if no menu opens.
    if (inside(k.left + 2, k.bottom - 16, 14))
    {
        const std::vector<SPanelViewMenuEntry> menu = BuildOptionMenu();
        if (!menu.empty())
            m_Host.ShowMenu(menu, x, y);
        return true;
    }
    if (inside(k.left + 30, k.bottom - 15, 12))
    {
        // Keys that never go to a page have no goto popup.
        static constexpr int32_t kNoGoto[] = {eeKey_Blank, eeKey_Escape, eeKey_Next, eeKey_Main, eeKey_Previous,
                                              eeKey_PushToTalk};
        const CPanel_Button* button = key->GetKey(m_Page, true);
        const int32_t function = button ? button->GetEffectiveFunction() : 0;
        // A key without a button reports function 0 here and gets no goto popup either.
        if (function != 0 && std::find(std::begin(kNoGoto), std::end(kNoGoto), function) == std::end(kNoGoto))
            m_Host.ShowMenu(BuildGotoMenu(*key), x, y);
        return true;
    }
    return false;
}

void CPanelLayout::MouseMove(int x, int y, uint32_t)
{
    if (!m_Panel)
        return;
    // The activities are tested in a fixed order and each returns, so during a guide drag, a
    // resize or tracking the status texts stay still. The guide test comes before the hover
    // tracking, so page items hear no moves while a guide is dragged.
    if (m_Guide.active)
    {
        const int32_t w = m_Panel->GetWidth();
        const int32_t h = m_Panel->GetHeight();
        const bool v = m_Guide.vertical;
        const int along = v ? x : y;
        const int across = v ? y : x;
        const int32_t limit = v ? w : h;
        int32_t position;
        // Within 16 pixels of the edge the guide follows the pointer. Too near the corner or the
        // outer edge gives -1, meaning remove; just before the panel gives 0, and past its end the
        // grid-rounded size. Leaving the strip returns an existing guide to its stored position
        // and gives -1 for a new one, so the drag has no effect if released there.
        if (RectContains(v ? SScreenRect{0, 0, w + 64, 16} : SScreenRect{0, 0, 16, h + 64}, x, y))
        {
            if (along < 24 || across < 8)
                position = -1;
            else if (along < panel_layout::kMargin)
                position = 0;
            else
                position = along < limit + panel_layout::kMargin ? panel_layout::Grid4(along - (panel_layout::kMargin - 1)) : panel_layout::Grid4(limit);
        }
        else
            position = m_Guide.index < 0 ? -1 : (v ? m_GuidesX : m_GuidesY)[static_cast<size_t>(m_Guide.index)];
        if (position != m_Guide.position)
        {
            m_Guide.position = position;
            m_Host.InvalidateAll();
        }
        return;
    }
    if (CPanelPage_Item* item = TrackHoveredPageItem(x, y))
    {
        item->OnMouseMove(m_Viewer, x, y);
        RedrawHovered();
    }
    if (m_Resize.active)
    {
        int32_t width = m_Panel->GetWidth();
        int32_t height = m_Panel->GetHeight();
        // Cursor 1 changes the width only, 2 the height only and 3 both. A panel 400 wide dragged
        // 10 pixels to the right becomes 408, as 410 is rounded down to the grid.
        if (m_Resize.cursor != 1)
            height = panel_layout::Grid4(m_Resize.startHeight + (y - m_Resize.startY));
        if (m_Resize.cursor != 2)
            width = panel_layout::Grid4(m_Resize.startWidth + (x - m_Resize.startX));
        // Dragging far past the origin would give a negative size, so it stops at 0.
        width = std::max(width, 0);
        height = std::max(height, 0);
        if (width != m_Panel->GetWidth() || height != m_Panel->GetHeight())
        {
            // The panel itself is resized during the drag for a live view, but it is marked as
            // modified only on release, so a cancelled drag does not mark it here.
            m_Panel->SetSize(width, height);
            m_Host.ScrollSizeChanged();
            m_Host.InvalidateAll();
        }
        return;
    }
    if (m_Tracker.IsTracking())
    {
        // Taken before the move, because both the old and the new outline need repainting.
        const SScreenRect before = m_Tracker.GetTrueRect();
        m_Tracker.Move(x, y);
        m_Host.InvalidateRect(before);
        m_Host.InvalidateRect(m_Tracker.GetTrueRect());
        return;
    }
    CPanel_Item* key = KeyAt(x, y);
    if (key)
    {
        // The seven texts map one to one onto the status fields. Over neither a key nor a page
        // item, the last texts simply remain.
        const auto texts = KeyStatus(*key);
        for (int i = 0; i < 7; ++i)
            m_Host.SetStatusText(i, texts[static_cast<size_t>(i)]);
    }
    else if (CPanelPage_Item* item = PageItemAt(x, y))
    {
        const SPanelRect& r = item->GetRect();
        // A page item has only a geometry text, so the six fields a key would fill are emptied
        // first.
        for (int i = 0; i < 6; ++i)
            m_Host.SetStatusText(i, {});
        char text[64];
        std::snprintf(text, sizeof text, "%d, %d - %lld x %lld", r.left, r.top, static_cast<long long>(r.Width()),
                      static_cast<long long>(r.Height()));
        m_Host.SetStatusText(6, text);
    }
}

void CPanelLayout::FinishGuideDrag()
{
    std::vector<int32_t>& guides = m_Guide.vertical ? m_GuidesX : m_GuidesY;
    int32_t position = m_Guide.position;
    // An index of -1 is a new guide, appended unless the position -1 says it was dropped outside.
    if (m_Guide.index < 0)
    {
        if (position != -1)
            guides.push_back(position);
    }
    else
    {
        const auto index = static_cast<size_t>(m_Guide.index);
        // Dropping a guide onto another merges them by removing the dragged one. With guides at 40
        // and 80, moving the second to 40 turns its position into -1 and leaves only 40.
        for (size_t i = 0; i < guides.size(); ++i)
            if (i != index && guides[i] == position)
                position = -1;
        if (position == -1)
            guides.erase(guides.begin() + static_cast<std::ptrdiff_t>(index));
        else
            guides[index] = position;
    }
    m_Guide = {};
    m_Host.InvalidateAll();
}

void CPanelLayout::MouseUp(int x, int y, uint32_t)
{
    if (!m_Panel)
        return;
    if (m_Hovered)
    {
        m_Hovered->OnMouseUp(m_Viewer);
        RedrawHovered();
    }
    // Must come before the general tracker case, since a band also runs on the tracker and would
    // otherwise be taken for a move of the current object.
    if (m_Band.active)
    {
        FinishItemBand(x, y);
        return;
    }
    if (m_Guide.active)
    {
        FinishGuideDrag();
        return;
    }
    if (m_Resize.active)
    {
        m_Resize = {};
        m_Panel->SetModified(m_Panel);
        m_Host.ScrollSizeChanged();
        m_Host.InvalidateAll();
        return;
    }
    if (m_Tracker.IsTracking())
    {
        // Only a drag that changed the rectangle is written to the object. Otherwise the tracker
        // is set back from the object, so its outline matches the stored geometry.
        const bool changed = m_Tracker.End(x, y);
        if (changed && m_Current)
        {
            SetObjectRect(*m_Current, m_Tracker.m_rect);
            AfterGeometryChange();
        }
        else if (m_Current)
            m_Tracker.m_rect = ObjectRect(*m_Current);
        m_Host.InvalidateAll();
    }
}

void CPanelLayout::CancelTracking()
{
    // A band also gives up its tool, so the next click selects instead of starting another item.
    if (m_Band.active)
    {
        m_Band = {};
        m_Tool = kToolSelect;
        m_Tracker.Cancel();
        UpdateTracker(m_TrackerShown);
        m_Host.InvalidateAll();
        return;
    }
    if (m_Tracker.IsTracking())
    {
        m_Tracker.Cancel();
        m_Host.InvalidateAll();
    }
    if (m_Guide.active)
    {
        m_Guide = {};
        m_Host.InvalidateAll();
    }
    if (m_Resize.active)
    {
        // The moves already resized the panel, so cancelling has to put the starting size back.
        m_Panel->SetSize(m_Resize.startWidth, m_Resize.startHeight);
        m_Resize = {};
        m_Host.ScrollSizeChanged();
        m_Host.InvalidateAll();
    }
}

// --- keyboard -----------------------------------------------------------------------------------

void CPanelLayout::NudgeSelection(int dx, int dy, int dw, int dh)
{
    // All selected objects shift or grow by the same amount, with the layout updated once at the
    // end. Position and size changes are separate: dx moves both edges, while dw moves only the
    // right one, held back by the minimum size.
    for (CMatrix_Component* object : m_Selection)
    {
        SScreenRect r = ObjectRect(*object);
        r.left += dx;
        r.right += dx + dw;
        r.top += dy;
        r.bottom += dy + dh;
        r.right = std::max(r.right, r.left + kMinKeySize);
        r.bottom = std::max(r.bottom, r.top + kMinKeySize);
        SetObjectRect(*object, r);
    }
    AfterGeometryChange();
}

bool CPanelLayout::KeyDown(EPanelKey key, uint32_t modifiers)
{
    const bool alt = modifiers & eePanelMod_Alt;
    // Alt alone shows the frames until KeyUp reports it released. The result of this method tells
    // the caller whether the key was used.
    if (key == EPanelKey::Alt)
    {
        SetFramesMode(true);
        return true;
    }
    // Also covers Alt having gone down before this view began receiving keys.
    if (alt)
        SetFramesMode(true);
    if (key == EPanelKey::Escape)
    {
        // With the select tool active there is nothing to cancel, so the key is reported as
        // unused.
        if (m_Tool == kToolSelect)
            return false;
        m_Tool = kToolSelect;
        return true;
    }
    if (!m_Current)
        return false;
    // Arrows move by the 4-pixel grid, or by single pixels with Alt. Alt also switches the Ctrl
    // commands off, so Ctrl+Alt+arrow is a fine nudge and not an alignment.
    const int step = alt ? 1 : 4;
    const bool shift = modifiers & eePanelMod_Shift;
    const bool ctrl = (modifiers & eePanelMod_Ctrl) && !alt;
    if (key == EPanelKey::PageUp || key == EPanelKey::PageDown)
    {
        if (!ctrl)
            return false;
        const bool up = key == EPanelKey::PageUp;
        // The two int32 limits stand for the very front and the very end of the key order; other
        // values are relative steps.
        ReorderSelectedKeys(shift ? (up ? INT32_MIN : INT32_MAX) : (up ? -1 : 1));
        return true;
    }
    if (ctrl)
    {
        // The alignment commands of the menus, to the first-selected object; Ctrl+Shift: nothing.
        static constexpr uint32_t kAlign[] = {panel_command::kAlignLeft, panel_command::kAlignRight,
                                              panel_command::kAlignTop, panel_command::kAlignBottom};
        // The arrow's distance from Left indexes kAlign, so the enumerators must follow the
        // table's order: left, right, up, down. Keys before Left wrap round to a huge unsigned
        // value, which the range test rejects as it does keys after the arrows.
        const auto arrow = static_cast<size_t>(key) - static_cast<size_t>(EPanelKey::Left);
        if (arrow >= std::size(kAlign))
            return false;
        if (!shift)
            OnCommand(kAlign[arrow]);
        return true;
    }
    int dx = 0;
    int dy = 0;
    switch (key)
    {
    case EPanelKey::Left: dx = -step; break;
    case EPanelKey::Right: dx = step; break;
    case EPanelKey::Up: dy = -step; break;
    case EPanelKey::Down: dy = step; break;
    default: return false;
    }
    // Shift turns the same deltas into a size change: Shift+Right widens by one step and Shift+Up
    // lowers the height by one.
    if (shift)
        NudgeSelection(0, 0, dx, dy);
    else
        NudgeSelection(dx, dy, 0, 0);
    return true;
}

bool CPanelLayout::DoubleClick(int x, int y)
{
    CPanel_Item* key = KeyAt(x, y);
    CPanel_Item* current = CurrentKey();
    // The key under the pointer must be part of the selection, but the button and the area test
    // below use the current key, so with several selected only a double click on the current one
    // has an effect.
    if (!key || !current || !IsSelected(key) || m_Page < 0)
        return false;
    const CPanel_Button* button = current->GetKey(m_Page, true);
    if (!button)
        return false;
    // The key's main area: inside its frame, above the option box and goto field.
    const SScreenRect k = KeyRect(*current);
    const SScreenRect main{k.left + 2, k.top + 2, k.right - 2, k.bottom - 16};
    if (!RectContains(main, x, y))
        return false;
    Redraw(*current);
    // A next-page key leads to the page after this one whatever its target says; other functions
    // follow their target page. A page out of range is ignored, yet the double click still counts
    // as used.
    const int32_t target = button->GetFunction() == eeKey_Next ? m_Page + 1 : button->GetTargetPage();
    if (target >= 0 && target < m_Panel->GetPageCount())
        ShowPage(target);
    return true;
}

void CPanelLayout::KeyUp(uint32_t modifiers)
{
    if (!(modifiers & eePanelMod_Alt))
        SetFramesMode(false);
}

void CPanelLayout::ReorderSelectedKeys(int32_t where)
{
    if (!m_Panel)
        return;
    std::vector<CPanel_Item*> keys;
    for (int32_t i = 0; i < m_Panel->GetItemCount(); ++i)
        keys.push_back(m_Panel->GetItem(i));
    std::vector<CPanel_Item*> selected;
    std::vector<CPanel_Item*> others;
    int32_t first = -1;
    for (size_t i = 0; i < keys.size(); ++i)
    {
        if (IsSelected(keys[i]))
        {
            // The insertion point is counted among the unselected keys, the list into which the
            // selected ones go back.
            if (first < 0)
                first = static_cast<int32_t>(others.size());
            selected.push_back(keys[i]);
        }
        else
            others.push_back(keys[i]);
    }
    if (selected.empty())
        return;
    // Selected keys end up side by side in their old relative order. With A B C D and B and D
    // selected, first is 1 and the others are A C. A step of 1 gives A C B D, a step of -1 gives B
    // D A C. The clamp keeps repeated steps from leaving the list.
    int32_t at = first;
    if (where == INT32_MIN)
        at = 0;
    else if (where == INT32_MAX)
        at = static_cast<int32_t>(others.size());
    else
        at = std::clamp(first + where, 0, static_cast<int32_t>(others.size()));
    others.insert(others.begin() + at, selected.begin(), selected.end());
    // If the panel turns the new order down, nothing is marked as modified or repainted.
    if (!m_Panel->ReorderItems(others))
        return;
    m_Panel->UpdateLayout(false);
    m_Panel->SetModified(m_Panel);
    m_Host.InvalidateAll();
}

// --- goto popup ---------------------------------------------------------------------------------

std::vector<SGotoMenuEntry> CPanelLayout::BuildGotoMenu(CPanel_Item& key) const
{
    std::vector<SGotoMenuEntry> menu;
    if (!m_Panel || m_Page < 0)
        return menu;
    const CPanel_Button* button = key.GetKey(m_Page, true);
    menu.push_back({"No Assignment", kGotoNone, false, false, {}});
    menu.push_back({});
    // A button without a scope of its own is shown with its key's section ticked. Section 0 and
    // sections beyond 31 are left out, the latter because they have no bit in a 32-bit mask.
    uint32_t mask = button ? button->GetScopeMask() : 0;
    if (mask == 0 && key.GetSection() > 0 && key.GetSection() < 32)
        mask = 1u << key.GetSection();
    const int groups = std::min<int>(32, static_cast<int>(m_Panel->GetSections().GetSize()));
    // Bit 0 is "Outside" and bits 1 and up are the groups, so 3 groups give binary 1111. The
    // 64-bit arithmetic keeps the shift defined for 32 groups, where it reaches 33.
    const uint64_t all = (uint64_t{1} << (groups + 1)) - 1;
    int running = 0;
    // The counter is captured by reference, so it runs on across groups and pages. Entries pushed
    // directly, such as separators, do not count toward a column's length.
    auto add = [&running](std::vector<SGotoMenuEntry>& into, SGotoMenuEntry entry) {
        entry.columnBreak = running > 0 && running % kGotoColumnLength == 0;
        ++running;
        into.push_back(std::move(entry));
    };
    add(menu, {"All", kGotoAllGroups, mask == all, false, {}});
    add(menu, {"Outside", kGotoGroupFirst, (mask & 1u) != 0, false, {}});
    for (int g = 1; g <= groups; ++g)
    {
        const CPanelPage_Item* box = m_Panel->GetSections().GetAt(g - 1);
        const std::string name = box ? box->GetSectionName() : std::string();
        add(menu, {name.empty() ? panel_layout::Format("Group %d", g) : panel_layout::Format("%02d: ", g) + name,
                   kGotoGroupFirst + static_cast<uint32_t>(g), g < 32 && (mask & (1u << g)) != 0, false, {}});
    }
    menu.push_back({});
    if (button && button->GetFunction() == eeKey_Target)
    {
        menu.push_back({"Auto Match Source", kGotoAutoMatch, (button->GetFlags() & 0x80000000u) != 0, false, {}});
        menu.push_back({});
    }
    const int32_t pages = std::min(m_Panel->GetPageCount(), CPanel::kMaxPages);
    const int32_t gotoPage = button ? button->GetTargetPage() : -1;
    auto pageEntry = [&](int32_t k) {
        return SGotoMenuEntry{panel_layout::PageText(*m_Panel, k), kGotoPageFirst + static_cast<uint32_t>(k), k == gotoPage, false, {}};
    };
    // Up to 99 pages are listed directly; more are split into submenus of a hundred. With 250
    // pages the titles are "001 - 100", "101 - 200" and "201 - 250".
    if (pages <= 99)
    {
        for (int32_t k = 0; k < pages; ++k)
            add(menu, pageEntry(k));
        return menu;
    }
    for (int32_t hundred = 0; hundred < pages; hundred += 100)
    {
        const int32_t last = std::min(pages, hundred + 100);
        char title[32];
        std::snprintf(title, sizeof title, "%03d - %03d", hundred + 1, last);
        SGotoMenuEntry sub{title, 0, false, false, {}};
        // Columns are counted afresh in each submenu, otherwise a break could fall on its first
        // entry.
        running = 0;
        for (int32_t k = hundred; k < last; ++k)
            add(sub.submenu, pageEntry(k));
        menu.push_back(std::move(sub));
    }
    return menu;
}

bool CPanelLayout::ApplyGotoCommand(uint32_t command)
{
    // The commands are the ids that BuildGotoMenu hands out and act on the current key, on this
    // page only. Unknown ids return false before the key is marked as modified.
    auto* key = dynamic_cast<CPanel_Item*>(m_Current);
    if (!key || m_Page < 0 || !m_Panel)
        return false;
    // A target page of -1 means no assignment; the menu texts and PaintKey read it the same way.
    if (command == kGotoNone)
        key->SetTargetPage(m_Page, -1);
    else if (command >= kGotoPageFirst && command < kGotoPageFirst + static_cast<uint32_t>(m_Panel->GetPageCount()))
        key->SetTargetPage(m_Page, static_cast<int32_t>(command - kGotoPageFirst));
    else if (command == kGotoAutoMatch)
        key->SetFlagsMasked(m_Page, ~key->GetFlags(m_Page) & 0x80000000u, 0x80000000u);
    else if (command == kGotoAllGroups)
    {
        // "All" again on a key whose groups are all set leaves only the key's own group.
        const int groups = std::min<int>(31, static_cast<int>(m_Panel->GetSections().GetSize()));
        // Capping the groups at 31 makes the mask fit 32 bits exactly, with the 64-bit shift
        // avoiding an undefined shift by 32.
        const auto all = static_cast<uint32_t>((uint64_t{1} << (groups + 1)) - 1);
        const int32_t own = key->GetSection();
        const uint32_t ownBit = own >= 0 && own < 32 ? 1u << own : 0u;
        // With 3 groups and a key in section 2, a mask holding all of binary 1111 becomes 0100,
        // and a partial mask becomes 1111. A section without a bit in the mask leaves 0.
        key->SetScopeMask(m_Page, (key->GetScopeMask(m_Page) & all) == all ? ownBit : all);
    }
    else if (command >= kGotoGroupFirst && command < kGotoGroupFirst + 32)
        key->ToggleScopeBit(m_Page, static_cast<int32_t>(command - kGotoGroupFirst));
    else
        return false;
    key->SetModified(key);
    Redraw(*key);
    return true;
}

// --- document updates ---------------------------------------------------------------------------

void CPanelLayout::OnUpdate(int32_t hint, CObject* object)
{
    if (!m_Panel)
        return;
    auto* component = dynamic_cast<CMatrix_Component*>(object);
    // Runs for all hints ahead of the switch, so that it comes before the cases that clear the
    // selection.
    ForgetDragObject(hint, component);
    switch (static_cast<EViewUpdateHint>(hint))
    {
    case EViewUpdateHint::ObjectChanged:
    case EViewUpdateHint::ObjectsDeleted:
    case EViewUpdateHint::ConfigurationRedraw:
    case EViewUpdateHint::PanelRedraw:
        m_Host.InvalidateAll();
        break;
    case EViewUpdateHint::PanelChanged:
        if (component == m_Panel)
        {
            // The page count may have shrunk below the page shown, so the view returns to the
            // first page, or to -1 when none is left.
            if (m_Page >= m_Panel->GetPageCount())
                m_Page = m_Panel->GetPageCount() > 0 ? 0 : -1;
            m_Host.ScrollSizeChanged();
            m_Host.InvalidateAll();
        }
        break;
    case EViewUpdateHint::PanelDeleted:
        if (component == m_Panel)
        {
            // All pointers into the panel are dropped before the frame is asked to close, so that
            // nothing called while closing can reach the deleted panel.
            m_Hovered = nullptr;
            m_Selection.clear();
            m_Current = nullptr;
            m_Panel = nullptr;
            m_Context = nullptr;
            m_Host.CloseFrame();
        }
        break;
    case EViewUpdateHint::PanelObjectRemoved:
        // The hover is forgotten without a leave event, because the item has been taken off its
        // page.
        if (component && component == m_Hovered)
            m_Hovered = nullptr;
        // Reads the removed object's rectangle, so the notice has to arrive while the object still
        // exists.
        if (component)
            m_Host.InvalidateRect(ObjectRedrawRect(*component));
        // The whole selection goes, not just the removed object, so no pointer to something
        // removed along with it can stay behind.
        m_Selection.clear();
        m_Current = nullptr;
        m_TrackerShown = false;
        m_Host.ShowProperties(nullptr);
        m_Host.InvalidateAll();
        break;
    case EViewUpdateHint::PanelKeyChanged:
    case EViewUpdateHint::PanelPageLayout:
        // A button has no rectangle of its own here, so the key that holds it is redrawn instead.
        if (auto* button = dynamic_cast<CPanel_Button*>(component); button && button->GetItem())
            Redraw(*button->GetItem());
        else if (component)
            Redraw(*component);
        if (static_cast<EViewUpdateHint>(hint) == EViewUpdateHint::PanelPageLayout)
            NotifyPageItems(kViewerLayoutOrKey, object, 0);
        break;
    case EViewUpdateHint::TargetSwitched:
        if (const auto* take = dynamic_cast<const CSwitchedTarget*>(object))
        {
            // Keys showing either end of the switch are redrawn. The page items get the target as
            // the object and the source packed into the integer argument.
            RedrawKeysShowing(take->GetTarget());
            RedrawKeysShowing(take->GetSource());
            NotifyPageItems(kViewerTargetSwitched, take->GetTarget(), reinterpret_cast<intptr_t>(take->GetSource()));
        }
        break;
    case EViewUpdateHint::SignalsSwitched:
        if (const auto* switched = dynamic_cast<const CMatrix_SignalCollection*>(object))
            for (int i = 0; i < switched->GetSize(); ++i)
                if (CmSignal* target = switched->GetAt(i))
                {
                    RedrawKeysShowing(target);
                    RedrawKeysShowing(target->GetSource());
                    NotifyPageItems(kViewerTargetSwitched, target, reinterpret_cast<intptr_t>(target->GetSource()));
                }
        break;
    case EViewUpdateHint::PanelKeyPressed: NotifyPageItems(kViewerLayoutOrKey, object, 0); break;
    case EViewUpdateHint::PanelSignalChanged: RedrawKeysShowing(component); break;
    case EViewUpdateHint::GpisChanged: RedrawKeysShowing(nullptr, true); break;
    case EViewUpdateHint::PanelContextReset:
        // Notices from another panel context do not concern this view and are ignored.
        if (m_Context && object == static_cast<CObject*>(m_Context))
        {
            m_Host.PageTabsChanged();
            m_Host.InvalidateAll();
        }
        break;
    default:
        break;
    }
}

CPanelPage_Item* CPanelLayout::TrackHoveredPageItem(int x, int y)
{
    CPanelPage_Item* item = PageItemAt(x, y, true);
    // The old item hears that the pointer left before the new one is recorded, so at most one item
    // counts as hovered.
    if (m_Hovered && m_Hovered != item)
        MouseLeave();
    m_Hovered = item;
    return m_Hovered;
}

void CPanelLayout::RedrawHovered()
{
    // The item may have gone from its page while it heard the event.
    if (m_Hovered && m_Hovered->GetPage() == PageInUse())
        Redraw(*m_Hovered);
}

void CPanelLayout::MouseLeave()
{
    // The pointer is copied because the item's reaction may come back through OnUpdate and clear
    // m_Hovered. RedrawHovered copes with that by testing the member again.
    CPanelPage_Item* left = m_Hovered;
    if (!left)
        return;
    left->OnMouseLeave(m_Viewer);
    RedrawHovered();
    m_Hovered = nullptr;
}

void CPanelLayout::NotifyPageItems(int32_t message, CObject* object, intptr_t extra)
{
    // Page items are told on behalf of a viewer, so without one there is nobody to address.
    if (m_Panel && m_Viewer)
        m_Panel->UpdateViewer(m_Viewer, message, object, extra);
}

void CPanelLayout::Tick()
{
    NotifyPageItems(kViewerTick, nullptr, 0);
}

void CPanelLayout::RedrawKeysShowing(const CMatrix_Component* component, bool anyGpi)
{
    // A null component is accepted only with anyGpi, which matches all keys showing a GPI. In
    // layout mode keys have no attachments to compare.
    if (!m_Panel || m_Page < 0 || (!component && !anyGpi))
        return;
    for (int32_t i = 0; i < m_Panel->GetItemCount(); ++i)
        if (CPanel_Item* key = m_Panel->PeekItem(i))
        {
            const CMatrix_Component* shown = key->GetAttachedComponent(m_Page);
            // The null test on the shown component comes first, so keys without an attachment do
            // not match a null argument.
            if (shown && (shown == component || (anyGpi && dynamic_cast<const CGpi*>(shown))))
                Redraw(*key);
        }
}

// --- status -------------------------------------------------------------------------------------

std::array<std::string, 7> CPanelLayout::KeyStatus(CPanel_Item& key) const
{
    std::array<std::string, 7> texts;
    CPanel_Button* button = ButtonOf(key);
    const SPanelRect& r = key.GetRect();
    char geometry[64];
    std::snprintf(geometry, sizeof geometry, "%d, %d - %lld x %lld", r.left, r.top, static_cast<long long>(r.Width()),
                  static_cast<long long>(r.Height()));
    // Without a button there is just the geometry, and that only in layout mode.
    if (!button)
    {
        if (IsLayoutMode())
            texts[6] = geometry;
        return texts;
    }
    const int32_t function = button->GetFunction();
    texts[0] = std::string(KeyFunctionShortName(function, false));
    if (CMatrix_Component* attached = button->GetAttachment())
        texts[1] = attached->GetDisplayName();
    // Only an even selector other than 0 counts, so 2 shows the text while 0 and 3 do not.
    if (function == eeKey_Target && button->GetSelector() != 0 && !(button->GetSelector() & 1))
        texts[2] = "Automatic";
    const int32_t target = button->GetTargetPage();
    if (target >= 0 && m_Panel && target < m_Panel->GetPageCount())
    {
        const CPanel_Page* page = m_Panel->PeekPage(target);
        texts[3] = (page && !page->GetName().empty()) ? panel_layout::Format("Goto: %02d: ", target + 1) + page->GetName()
                                                      : panel_layout::Format("Goto: Page %d", target + 1);
    }
    if (key.GetSection() != 0 || button->IsNewGroup())
    {
        char scope[48];
        std::snprintf(scope, sizeof scope, "Scope: %d / %d", key.GetSection(), button->IsNewGroup() ? 1 : 0);
        texts[4] = scope;
    }
    texts[5] = button->GetPictureFiles();
    texts[6] = geometry;
    return texts;
}

// --- painting -----------------------------------------------------------------------------------

void CPanelLayout::SetSystemColours(PaintColor face, PaintColor highlight, PaintColor shadow)
{
    m_SysFace = face;
    m_SysHighlight = highlight;
    m_SysShadow = shadow;
}

PaintColor CPanelLayout::GetFaceColour() const
{
    // A panel colour counts only when something is set above the 24 colour bits, which are then
    // masked off. So 0x01C0C0C0 gives 0xC0C0C0, while 0x00C0C0C0 falls back to the system face,
    // which lets black be chosen as well.
    if (m_Panel && m_Panel->GetFaceColor() > 0xFFFFFFu)
        return m_Panel->GetFaceColor() & 0xFFFFFFu;
    return m_SysFace;
}

void CPanelLayout::LoadBackground(IPictureLoader& loader)
{
    // The old picture goes first, so a view without a panel keeps no background. The panel's own
    // picture is tried before the default one, and if neither loads the plain face colour remains.
    m_Background.reset();
    if (!m_Panel)
        return;
    const std::filesystem::path folder = platform::DataRoot() / "Resources" / "Pictures";
    m_Background = loader.LoadPicture(folder / panel_layout::Format("Background.%d.bmp", m_Panel->GetPanelNumber()));
    if (!m_Background)
        m_Background = loader.LoadPicture(folder / "Background.Default.bmp");
}

void CPanelLayout::PaintFrame(IPainter& painter, const SScreenRect& visible, PaintColor dark) const
{
    const int32_t w = m_Panel->GetWidth();
    const int32_t h = m_Panel->GetHeight();
    const PaintColor face = GetFaceColour();
    // The dark band outside (26, 26, W + 38, H + 38), the black outline, the face band and the
    // outline around the panel area.
    painter.FillRect({0, 0, w + 64, 26}, dark);
    painter.FillRect({0, h + 38, w + 64, h + 64}, dark);
    painter.FillRect({0, 26, 26, h + 38}, dark);
    painter.FillRect({w + 38, 26, w + 64, h + 38}, dark);
    painter.FrameRect({26, 26, w + 38, h + 38}, paint_color::kBlack, EPenStyle::Solid);
    painter.FillRect({27, 27, w + 37, 32}, face);
    painter.FillRect({27, h + 32, w + 37, h + 37}, face);
    painter.FillRect({27, 32, 32, h + 32}, face);
    painter.FillRect({w + 32, 32, w + 37, h + 32}, face);
    painter.FrameRect({31, 31, w + 33, h + 33}, paint_color::kBlack, EPenStyle::Solid);
    // The panel area with the background picture tiled from its top-left corner.
    painter.FillRect({panel_layout::kMargin, panel_layout::kMargin, w + panel_layout::kMargin, h + panel_layout::kMargin}, face);
    // The picture's size is the loop step, so an empty picture must be kept out: a step of 0 would
    // never reach the end.
    if (m_Background && !m_Background->IsEmpty())
        for (int y = panel_layout::kMargin; y < h + panel_layout::kMargin; y += m_Background->height)
            for (int x = panel_layout::kMargin; x < w + panel_layout::kMargin; x += m_Background->width)
                painter.DrawPicture(x, y, *m_Background);
    // Beyond the frame: dark up to the visible area's edges.
    const int right = visible.right + panel_layout::kMargin;
    const int bottom = visible.bottom + panel_layout::kMargin;
    if (right > w + 64)
        painter.FillRect({w + 64, 0, right, bottom}, dark);
    // Stops at w + 64, because the strip painted just before already covers everything to the
    // right of that.
    if (bottom > h + 64)
        painter.FillRect({0, h + 64, std::min(right, w + 64), bottom}, dark);
}

void CPanelLayout::PaintEmptySlot(IPainter& painter, const CPanel_Item& key, int32_t index) const
{
    const SScreenRect k = KeyRect(key);
    // Shadow comes before highlight, the reverse of PaintKey, so an empty slot looks sunken and a
    // key with a button raised.
    Draw3dRect(painter, {k.left + 1, k.top + 1, k.right - 1, k.bottom - 1}, m_SysShadow, m_SysHighlight);
    const SScreenRect f{k.left + 2, k.top + 2, k.right - 2, k.bottom - 2};
    painter.FillRect(f, GetFaceColour());
    const PaintColor dark = paint_color::Scale(GetFaceColour(), 75);
    const std::string number = panel_layout::Format("%02d", index);
    painter.DrawText(f.left + 4, f.top + 4, number, dark, EPaintFont::Number);
    if (IsLayoutMode() && key.GetSection() > 0)
    {
        const int w = painter.TextWidth(number, EPaintFont::Number);
        painter.FrameRect({f.right - 16, f.top + 1, f.right - 2, f.top + 13}, paint_color::kBlue, EPenStyle::Solid);
        painter.DrawText(f.left + w + 8, f.top + 6 - 2, std::to_string(key.GetSection()), paint_color::kBlue,
                         EPaintFont::Number);
    }
}

void CPanelLayout::PaintSelectionMarks(IPainter& painter, const CMatrix_Component& object, const SScreenRect& drawn) const
{
    if (!IsSelected(&object) || m_DrawMode)
        return;
    painter.DrawFocusRect(drawn);
    // The current object gets a second rectangle one pixel further in, which tells it apart from
    // the rest of a multiple selection.
    if (&object == m_Current)
        painter.DrawFocusRect(InflateRect(drawn, -1, -1));
}

void CPanelLayout::PaintLabelStrip(IPainter& painter, const SScreenRect& k, CPanel_Button& button) const
{
    const int32_t function = button.GetFunction();
    const int width = k.Width() + 1;
    std::string text;
    CmSignal* signal = nullptr;
    bool tieLineSource = false;
    switch (function)
    {
    case eeKey_ChangePanel:
        // The attachment may be of another type, so the cast is tested first; otherwise the text
        // stays empty and no strip is drawn.
        if (CMatrix_Component* panel = button.GetAttachment(); panel && dynamic_cast<CPanel*>(panel))
            text = static_cast<CPanel*>(panel)->GetName();
        break;
    case eeKey_DisplayTarget:
    case eeKey_SourceOfTarget: signal = button.GetContextSignal(m_Context); break;
    case eeKey_Source:
    case eeKey_Target:
        // A tie-line shows the source it carries.
        if (CmSignal* line = button.GetContextSignal(m_Context); line && line->IsTieLine())
        {
            signal = line->GetSource();
            tieLineSource = signal != nullptr;
        }
        break;
    case eeKey_Control:
    case eeKey_AssignGpiToNode:
    case eeKey_AssignTallyToGpo:
    case eeKey_AssignGpisToGpo:
        if (auto* gpi = dynamic_cast<CGpi*>(button.GetContextGpi(m_Context)))
        {
            text = gpi->GetName();
            // A missing name, or one too wide for the key, is replaced by the label.
            if (text.empty() || painter.TextWidth(text, EPaintFont::Label) > k.Width() - 6)
                text = gpi->GetLabel(false);
        }
        break;
    default: break;
    }
    if (signal)
    {
        // The first of the signal's texts that fits: its name, then its labels.
        text = signal->GetName();
        // Labels 1 to 31 are tried until one fits, skipping empty ones. If none fits, the last
        // non-empty text tried is used even though it is too wide.
        for (int32_t i = 1; i < 32 && painter.TextWidth(text, EPaintFont::Label) > width; ++i)
            if (std::string label = signal->GetLabel(i, true); !label.empty())
                text = std::move(label);
    }
    if (text.empty())
        return;
    const int height = painter.TextHeight(EPaintFont::Label);
    // Lies wholly above the key, outside its rectangle, which is why ObjectRedrawRect and the
    // visibility test in Paint both allow extra room upward.
    const SScreenRect strip{k.left - 1, k.top - height - 2, k.right, k.top - 4};
    painter.FillRect(strip, button.GetNormalBackground() & 0xFFFFFFu);
    painter.DrawTextInRect(strip, text, button.GetNormalText() & 0xFFFFFFu, EPaintFont::Label, eePaintAlign_Center);
    if (!signal)
        return;
    // A small triangle under the strip's left end: down for a tie-line's source, up otherwise.
    const int x = strip.left + 6;
    const PaintColor colour = button.GetNormalText() & 0xFFFFFFu;
    // The four lines shrink by one pixel at both ends, from x..x + 8 to x + 3..x + 5. Starting at
    // the top makes the point face down, starting at the bottom makes it face up.
    for (int row = 0; row < 4; ++row)
    {
        const int y = tieLineSource ? strip.bottom + row : strip.bottom + 3 - row;
        painter.DrawLine(x + row, y, x + 8 - row, y, colour);
    }
}

void CPanelLayout::PaintKey(IPainter& painter, CPanel_Item& key, CPanel_Button& button, int32_t index)
{
    const SScreenRect k = KeyRect(key);
    const int32_t function = button.GetEffectiveFunction();
    // Tests the button's own function, while the drawing below uses the effective one, so a button
    // that is blank itself is drawn as an empty slot.
    if (button.GetFunction() == eeKey_Blank)
    {
        PaintEmptySlot(painter, key, index);
        PaintSelectionMarks(painter, key, {k.left + 2, k.top + 2, k.right - 1, k.bottom - 1});
        return;
    }
    // Keys under 48 pixels in either direction keep only the frame, any picture and the function
    // mark, as the other fields would not fit.
    const bool small = k.Width() < 48 || k.Height() < 48;
    const bool picture = !button.GetPictureFiles().empty();
    const SScreenRect label{k.left + 3, k.top + 3, k.right - 3, k.bottom - 19};
    SScreenRect face{k.left, k.top + 1, k.right, k.bottom + 1};
    const PaintColor faceColour = GetFaceColour();
    if (key.IsInherit())
    {
        // An inheriting key gets an extra black frame, and its face moves one pixel down to leave
        // the frame's top line visible.
        painter.FrameRect(face, paint_color::kBlack, EPenStyle::Solid);
        face.top += 1;
        face.bottom += 1;
    }
    SScreenRect f = face;
    if (picture)
        painter.FrameRect(face, paint_color::kGrey, EPenStyle::Solid);
    else
    {
        Draw3dRect(painter, {face.left + 1, face.top, face.right - 1, face.bottom - 1}, m_SysHighlight, m_SysShadow);
        f = {face.left + 2, face.top + 1, face.right - 2, face.bottom - 2};
        painter.FillRect(f, faceColour);
    }
    // Drawn before the face, so a picture covering the key paints over these marks.
    PaintSelectionMarks(painter, key, f);
    if (!small && !picture)
        button.DrawFace(m_Context, painter, label, 0, false);
    if (picture)
    {
        const SPaintPicture* cached = button.GetCachedFace();
        // The scaled picture is kept with the button and rebuilt only when missing or when the
        // key's size has changed. Without a loader an outdated one is still used.
        if ((!cached || cached->width != face.Width() || cached->height != face.Height()) && m_PictureLoader)
        {
            button.BuildCachedFace(*m_PictureLoader, face.Width(), face.Height());
            cached = button.GetCachedFace();
        }
        if (cached)
            painter.DrawPicture(face.left, face.top, *cached);
    }
    // Function mark at the bottom-left corner.
    painter.FillRect({f.left + 3, f.bottom - 13, f.left + 13, f.bottom - 3}, faceColour);
    painter.FrameRect({f.left + 3, f.bottom - 13, f.left + 13, f.bottom - 3}, paint_color::kBlue, EPenStyle::Solid);
    if (m_PictureLoader)
        if (const auto icon = m_PictureLoader->LoadToolIcon(static_cast<uint32_t>(function), kToolIconSize))
            painter.DrawPicture(f.left + 2, f.bottom - 16, *icon);
    if (small)
        return;
    const int32_t gotoPage = panel_layout::HidesGoto(function) ? -1 : button.GetTargetPage();
    std::string gotoText = gotoPage < 0 ? "--" : panel_layout::Format("%02d", gotoPage + 1);
    // The ">" shows the same flag bit that the "Auto Match Source" entry of the goto popup
    // toggles.
    if (gotoPage >= 0 && (button.GetFlags() & 0x80000000u))
        gotoText += ">";
    painter.DrawText(f.left + 30, f.bottom - 16, gotoText, paint_color::kBlue, EPaintFont::Number);
    const uint32_t mask = panel_layout::HidesGoto(function) ? 0 : button.GetScopeMask();
    if (mask != 0)
    {
        // The group strip: the group numbers, centred on the bottom edge, as many as fit.
        std::string groups;
        int width = 0;
        for (int g = 0; g < 32; ++g)
        {
            if (!(mask & (1u << g)))
                continue;
            const int add = g > 9 ? 12 : 7;
            // Estimated widths are 7 pixels for one digit and 12 for two, with room held back for
            // the "+" that marks omitted groups. With a face 60 wide and groups 0 to 9 set, 0 to 6
            // fill the allowed 49 pixels, then group 7 becomes "+".
            if (width + add > f.Width() - (g > 9 ? 16 : 11))
            {
                groups += "+";
                width += 7;
                break;
            }
            groups += (groups.empty() ? "" : " ") + std::to_string(g);
            width += add;
        }
        const int left = (f.left + f.right - width) / 2;
        const SScreenRect strip{left - 1, f.bottom - 5, left + width + 1, f.bottom + 4};
        painter.FillRect(strip, faceColour);
        Draw3dRect(painter, strip, m_SysShadow, m_SysHighlight);
        painter.DrawTextInRect(strip, groups, paint_color::kBlack, EPaintFont::Number, eePaintAlign_Center);
    }
    // Selectors count from 0 and are shown from 1; a negative one means no number is drawn.
    if ((function == eeKey_SourceReference || function == eeKey_TargetReference) && button.GetSelector() >= 0)
        painter.DrawText(f.left + 16, f.bottom - 12, panel_layout::Format("%02d", button.GetSelector() + 1), paint_color::kGreen,
                         EPaintFont::Reference);
    PaintLabelStrip(painter, k, button);
    // White goes under the black dots, so the outline stays visible on light and on dark faces. It
    // comes last to lie on top of everything else in the key.
    if (m_FramesMode)
    {
        painter.FrameRect({f.left, f.top, f.right - 2, f.bottom - 2}, paint_color::kWhite, EPenStyle::Solid);
        painter.FrameRect({f.left, f.top, f.right - 2, f.bottom - 2}, paint_color::kBlack, EPenStyle::Dot);
    }
    (void)index;
}

void CPanelLayout::PaintGuides(IPainter& painter) const
{
    const int32_t w = m_Panel->GetWidth();
    const int32_t h = m_Panel->GetHeight();
    // Gives the guides as they would be after the drag: the dragged one is taken out of its old
    // place and shown at its current position, or left out when that is -1. The stored lists
    // change only in FinishGuideDrag.
    auto positions = [this](bool vertical) {
        std::vector<int32_t> shown = vertical ? m_GuidesX : m_GuidesY;
        if (m_Guide.active && m_Guide.vertical == vertical)
        {
            if (m_Guide.index >= 0)
                shown.erase(shown.begin() + m_Guide.index);
            if (m_Guide.position != -1)
                shown.push_back(m_Guide.position);
        }
        return shown;
    };
    for (const int32_t y : positions(false))
    {
        painter.DrawLine(12, panel_layout::kMargin + y, panel_layout::kMargin, panel_layout::kMargin + y, paint_color::kBlue);
        painter.DrawLine(w + 42, panel_layout::kMargin + y, w + panel_layout::kMargin, panel_layout::kMargin + y, paint_color::kBlue);
        painter.DrawLine(12, panel_layout::kMargin + y, w + 52, panel_layout::kMargin + y, paint_color::kBlue, EPenStyle::Dash);
    }
    for (const int32_t x : positions(true))
    {
        painter.DrawLine(panel_layout::kMargin + x, 12, panel_layout::kMargin + x, panel_layout::kMargin, paint_color::kBlue);
        painter.DrawLine(panel_layout::kMargin + x, h + 42, panel_layout::kMargin + x, h + panel_layout::kMargin, paint_color::kBlue);
        painter.DrawLine(panel_layout::kMargin + x, 12, panel_layout::kMargin + x, h + 52, paint_color::kBlue, EPenStyle::Dash);
    }
}

void CPanelLayout::Paint(IPainter& painter, const SScreenRect& visible)
{
    SPageItemDrawContext context;
    context.painter = &painter;
    Paint(context, visible);
}

void CPanelLayout::Paint(const SPageItemDrawContext& context, const SScreenRect& visible)
{
    if (!context.painter)
        return;
    IPainter& painter = *context.painter;
    // Without a panel just the system face colour is painted, and the helpers below may rely on
    // m_Panel being set.
    if (!m_Panel)
    {
        painter.FillRect(visible, m_SysFace);
        return;
    }
    const PaintColor dark = paint_color::Scale(GetFaceColour(), 75);
    PaintFrame(painter, visible, dark);
    const int32_t w = m_Panel->GetWidth();
    const int32_t h = m_Panel->GetHeight();
    if (IsLayoutMode())
        painter.DrawText(3, 2, panel_layout::Format("%d x ", w) + std::to_string(h), paint_color::kRed, EPaintFont::Number);
    const SPageItemDrawContext items = PageItemDrawContext(context);
    // The shown page's first pass goes under the keys; PaintPageItemPasses draws the later ones
    // over them at the end.
    if (CPanel_Page* page = PageInUse())
    {
        DrawPageItems(page, items, 0);
        for (int32_t i = 0; i < page->GetItems().GetSize(); ++i)
            if (const CPanelPage_Item* item = page->GetItems().GetAt(i); item && IsSelected(item))
                painter.DrawFocusRect(InflateRect(panel_layout::ToScreen(item->GetRect()), -3, -3));
    }
    // First pass: the inside flags and the keys without a button on the page.
    std::vector<std::pair<CPanel_Item*, CPanel_Button*>> drawn;
    // Empty slots are painted at once and keys with buttons only collected. The guides go in
    // between, so they lie over the empty slots but under the real keys.
    for (int32_t i = 0; i < m_Panel->GetItemCount(); ++i)
    {
        CPanel_Item* key = m_Panel->PeekItem(i);
        if (!key)
            continue;
        const SScreenRect r = KeyRect(*key);
        const bool inside = IsInsidePanel(r, w, h);
        // Set before the visibility test, so the flag is right for keys scrolled out of sight too.
        key->SetFlag216(inside);
        // The 30 pixels up and down take in the label strip above a key, which may be visible when
        // the key itself is not.
        if (!RectsIntersect(InflateRect(r, 8, 30), visible))
            continue;
        CPanel_Button* button = ButtonOf(*key);
        const bool visibleKey = IsLayoutMode() ? key->IsInGroupLayout() : (inside && IsKeyVisible(*key));
        if (button && (IsLayoutMode() || visibleKey))
        {
            drawn.emplace_back(key, button);
            continue;
        }
        if (visibleKey)
            PaintEmptySlot(painter, *key, i);
        // Also reached by keys hidden on this page, so a selected key still shows where it is.
        PaintSelectionMarks(painter, *key, {r.left + 2, r.top + 2, r.right - 1, r.bottom - 1});
    }
    PaintGuides(painter);
    for (const auto& [key, button] : drawn)
        if (IsLayoutMode() || IsInsidePanel(KeyRect(*key), w, h))
            PaintKey(painter, *key, *button, key->PeekSlot());
    PaintPageItemPasses(items);
}

SPageItemDrawContext CPanelLayout::PageItemDrawContext(const SPageItemDrawContext& base) const
{
    SPageItemDrawContext context = base;
    // The window the items keep their per-window state for: the viewer their mouse events and
    // messages name (the view that attaches itself to the panel), else the host.
    context.window = m_Viewer ? m_Viewer : dynamic_cast<void*>(&m_Host);
    context.mode |= 1u;
    context.selectedControl = m_Context ? m_Context->GetControlComponent() : nullptr;
    // Null in layout mode, where no single page is being shown.
    context.shownPage = m_Panel && m_Page >= 0 ? m_Panel->PeekPage(m_Page) : nullptr;
    context.face = GetFaceColour();
    context.highlight = m_SysHighlight;
    context.shadow = m_SysShadow;
    return context;
}

void CPanelLayout::PaintPageItemPasses(const SPageItemDrawContext& context)
{
    // The common page's contents (-1 in layout mode), then the shown page's contents and overlays.
    CPanel_Page* common = m_Panel->PeekPage(-1);
    DrawPageItems(common, context, IsLayoutMode() ? -1 : 1);
    // The shown page is skipped when it is the common page itself, which would otherwise be drawn
    // twice.
    if (!IsLayoutMode())
        if (CPanel_Page* page = m_Panel->PeekPage(m_Page); page && page != common)
        {
            DrawPageItems(page, context, 1);
            DrawPageItems(page, context, 2);
        }
    // Frames mode outlines the page items last, so the outlines stay visible above all the other
    // drawing and show where KeyAt and PageItemAt accept clicks.
    if (!m_FramesMode)
        return;
    if (CPanel_Page* page = PageInUse())
        for (int32_t i = 0; i < page->GetItems().GetSize(); ++i)
            if (const CPanelPage_Item* item = page->GetItems().GetAt(i))
            {
                const SScreenRect r = panel_layout::ToScreen(item->GetRect());
                const SScreenRect outline{r.left, r.top, r.right - 2, r.bottom - 2};
                context.painter->FrameRect(outline, paint_color::kWhite);
                context.painter->FrameRect(outline, paint_color::kBlack, EPenStyle::Dot);
            }
}
