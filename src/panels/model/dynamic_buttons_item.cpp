/*
 * Works out which sources a selected target can take and where their buttons lie in the item's
 * grid. The state is one SDynamicButtonData per viewer, kept in m_Windows until DetachViewer
 * erases it. Preview must run Rebuild, Page and LayOut in that order: Page wraps by the number of
 * entries, and LayOut starts at the page Page chose and refills the arrow rectangles it cleared.
 * Clicks use the rectangles that LayOut stored; an arrow press only sets a flag, which the next
 * Preview consumes. None of this state is serialized or exported.
 */
#include "panels/model/dynamic_buttons_item.h"

#include "comm/express.h"
#include "core/cx_archive.h"
#include "model/matrix.h"
#include "model/signal.h"
#include "panels/model/page_items.h"
#include "panels/model/panel.h"

// The old name "CConsolePage_DynamicButtons" creates it (core/cx_archive.cpp).
MV_IMPLEMENT_SERIAL(CPanelPageItem_DynamicButtons, CPanelPage_Item, 1)

namespace dynamic_buttons_detail
{

// The right and bottom edges are outside, so an empty rectangle holds no point. Arrows that Page
// cleared and LayOut did not place again therefore cannot be hit.
bool Holds(const SPanelRect& rect, int32_t x, int32_t y)
{
    return x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom;
}

}  // namespace dynamic_buttons_detail

// ---------------------------------------------------------------------------------------------
// The list

void SDynamicButtonData::Rebuild(CmSignal* target, CMatrix* root)
{
    if (target == shownTarget)
        return;
    entries.clear();
    shownTarget = target;
    if (!target || !root)
        return;
    // The current source is read once, while the list is built. It is put in front and the others
    // keep the table's order: with sources 0 to 4 and 3 current the list is 3, 0, 1, 2, 4.
    CmSignal* current = target->GetSource();
    for (CMatrix_Component* component : root->GetSignals())
    {
        auto* signal = DynamicDowncast<CmSignal>(component);
        if (!signal || !root->CanConnect(target, signal))
            continue;
        SDynamicButtonNode node;
        node.source = signal;
        if (signal == current)
            entries.insert(entries.begin(), node);
        else
            entries.push_back(node);
    }
}

void SDynamicButtonData::Page(int32_t columns)
{
    // The last column belongs to the arrows, so a row holds columns - 1 sources. With one column
    // or none the step is 0 and a press moves nothing.
    const uint32_t step = columns > 1 ? static_cast<uint32_t>(columns - 1) : 0;
    // `first` is unsigned, so it is compared before subtracting; otherwise going back from the
    // first page would wrap to a huge index.
    if (previousPressed)
        first = first > step ? first - step : 0;
    if (nextPressed)
        first += step;
    // With five entries and a step of 2 the pages start at 0, 2 and 4; the next press gives 6,
    // which is past the end and becomes 0.
    if (first >= entries.size())
        first = 0;
    previousPressed = nextPressed = false;
    previous = next = {};
}

std::vector<SDynamicButtonCell> SDynamicButtonData::LayOut(const SPanelRect& item)
{
    using Item = CPanelPageItem_DynamicButtons;
    const int32_t columns = Item::Columns(item);
    const int32_t rows = Item::Rows(item);
    const size_t count = entries.size();
    std::vector<SDynamicButtonCell> cells;
    size_t shown = first;
    for (int32_t i = 0; i < rows; ++i)
        for (int32_t j = 0; j < columns; ++j)
        {
            const int32_t x = item.left + 8 + Item::kCellWidth * j;
            const int32_t y = item.top + 8 + Item::kCellHeight * i;
            const SPanelRect cell{x, y, x + 40, y + 28};
            if (j == columns - 1)
            {
                SDynamicButtonCell arrow;
                arrow.rect = cell;
                // A single row has room for one arrow only and gets Next, from which the wrap in
                // Page leads back to the start. The max keeps a one-column grid from turning -1
                // into a huge size_t.
                if (rows == 1 && count > static_cast<size_t>(std::max(columns - 2, 0)))
                    arrow.kind = SDynamicButtonCell::eeNext;
                else if (rows > 1 && count > static_cast<size_t>(columns - 1) * static_cast<size_t>(rows) && i < 2)
                    arrow.kind = i == 0 ? SDynamicButtonCell::eePrevious : SDynamicButtonCell::eeNext;
                else
                    continue;
                (arrow.kind == SDynamicButtonCell::eeNext ? next : previous) = cell;
                cells.push_back(arrow);
                continue;
            }
            if (shown >= count)
                continue;
            // Remembered for HitTest, which works on the entries and not on the returned cells.
            entries[shown].rect = cell;
            SDynamicButtonCell button;
            button.rect = cell;
            button.entry = shown++;
            cells.push_back(button);
        }
    return cells;
}

// ---------------------------------------------------------------------------------------------
// The item

CPanelPageItem_DynamicButtons::CPanelPageItem_DynamicButtons(CPanel_Page* page, const SPanelRect& rect, int32_t kind)
    : CPanelPage_Item(page, rect, kind)
{
    // The base constructor has received the rectangle as given; this call snaps it to whole cells.
    // During construction it resolves to this class's own override.
    SetItemRect(rect);
}

int32_t CPanelPageItem_DynamicButtons::Columns(const SPanelRect& rect)
{
    // A snapped width of 48 n + 8 gives exactly n: 104 - 4 = 100, and 100 / 48 = 2.
    return static_cast<int32_t>((rect.Width() - 4) / kCellWidth);
}

int32_t CPanelPageItem_DynamicButtons::Rows(const SPanelRect& rect)
{
    return static_cast<int32_t>((rect.Height() + 8) / kCellHeight);
}

void CPanelPageItem_DynamicButtons::SetItemRect(const SPanelRect& rect)
{
    SPanelRect snapped = rect;
    // A part of a cell counts as a whole one from 30 pixels on: width 100 gives 118 / 48 = 2 cells
    // and so 104, while width 20 gives none and leaves 8. Snapping a snapped rectangle changes
    // nothing. The sum is made in 64 bits so that it cannot overflow before Clamp.
    snapped.right = SPanelRect::Clamp(int64_t{rect.left} + (rect.Width() + 18) / kCellWidth * kCellWidth + 8);
    snapped.bottom = SPanelRect::Clamp(int64_t{rect.top} + (rect.Height() + 20) / kCellHeight * kCellHeight + 4);
    CPanelPage_Item::SetItemRect(snapped);
}

SDynamicButtonData& CPanelPageItem_DynamicButtons::WindowData(void* viewer)
{
    // operator[] inserts a null pointer for a new viewer, which is filled below. The data lives on
    // the heap, so the returned reference survives a rehash of the map, but not DetachViewer.
    std::unique_ptr<SDynamicButtonData>& data = m_Windows[viewer];
    if (!data)
        data = std::make_unique<SDynamicButtonData>();
    return *data;
}

std::vector<SDynamicButtonCell> CPanelPageItem_DynamicButtons::Preview(void* viewer, CmSignal* selectedTarget)
{
    SDynamicButtonData& data = WindowData(viewer);
    CPanel* panel = GetPanel();
    data.Rebuild(selectedTarget, panel ? panel->GetMatrix() : GetMatrix());
    data.Page(Columns(GetRect()));
    return data.LayOut(GetRect());
}

CmSignal* CPanelPageItem_DynamicButtons::HitTest(void* viewer, int32_t x, int32_t y, bool pick, bool select)
{
    using dynamic_buttons_detail::Holds;
    if (!select)
        return nullptr;
    SDynamicButtonData& data = WindowData(viewer);
    if (!pick)
    {
        if (Holds(data.next, x, y))
            data.nextPressed = true;
        else if (Holds(data.previous, x, y))
            data.previousPressed = true;
        // The page turns only when Preview runs again, hence the request to repaint.
        if (data.nextPressed || data.previousPressed)
            RepaintViewer(viewer);
        return nullptr;
    }
    for (const SDynamicButtonNode& entry : data.entries)
        if (Holds(entry.rect, x, y))
            return entry.source;
    return nullptr;
}

void CPanelPageItem_DynamicButtons::ExportExpress(CExpressNode* parent)
{
    if (!parent)
        return;
    // The node is attached to the parent on construction and is held among its children, so it is
    // not deleted here.
    auto* node = new CExpressNode(parent, 0x100A, this);
    node->AddInteger(0x2101, GetItemKind());
    node->AddRect(0x2012, page_item_record::ExpressRect(GetRect()));
    node->AddColor(0x2111, GetFrameColor());
    node->AddColor(0x2112, GetBackgroundColor());
}

void CPanelPageItem_DynamicButtons::Serialize(CArchive& archive)
{
    CPanelPage_Item::Serialize(archive);
    CxArchive& ar = RequireConfigurationArchive(archive, "PanelPageItem_DynamicButtons");
    if (ar.IsStoring())
    {
        ar << kFormat;
        return;
    }
    uint8_t ignored = 0;
    ar >> ignored;
}

bool CPanelPageItem_DynamicButtons::GetPropertyPageClasses(std::vector<std::string>& classes) const
{
    return ListPropertyPages(classes, {"CDialog_ObjectProperty_PI_Color"});
}
