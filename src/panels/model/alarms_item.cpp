/*
 * Keeps the assignment of modules to an alarm grid's cells, lets the editor change it by drag and
 * mouse, and stores, copies and exports it. Drops, drags, presses and moves find their cell
 * through CellAt, which asks GetCellRect for one cell after another, so hit testing and preview
 * share one geometry. A cell's number is its slot in m_arrCells; an emptied slot stays, so later
 * modules keep their cells. Dragging over and moving only note a range or a cell and ask for a
 * repaint; PreviewCells combines that state with the slots. It is neither stored nor exported nor
 * copied.
 */
#include "panels/model/alarms_item.h"

#include <algorithm>

#include "comm/express.h"
#include "core/cx_archive.h"
#include "model/view_information.h"
#include "modules/alarm.h"
#include "panels/model/page_items.h"
#include "panels/model/panel.h"
#include "timing/gpi.h"

// Serialize tells the record layouts apart by its own kFormat byte, not by the number given here.
MV_IMPLEMENT_SERIAL(CPanelPageItem_Alarms, CPanelPage_Item, 1)

namespace alarms_item_detail
{

using page_item_record::Byte;
using page_item_record::ReadBool;

// Right and bottom are exclusive, so a cell with left 77 and right 147 holds x from 77 to 146.
bool AlarmRectHolds(const SPanelRect& rect, int32_t x, int32_t y)
{
    return x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom;
}

}  // namespace alarms_item_detail

CPanelPageItem_Alarms::CPanelPageItem_Alarms(CPanel_Page* page, const SPanelRect& rect, int32_t kind)
    : CPanelPage_Item(page, rect, kind)
{
}

int32_t CPanelPageItem_Alarms::Columns(const SPanelRect& rect)
{
    // The 8 are the two 4 pixel side margins: a width of 152 gives 144 / 72 = 2 columns, a width
    // of 79 gives none.
    const int64_t columns = (rect.Width() - 8) / kCellWidth;
    return columns > 0 ? static_cast<int32_t>(std::min<int64_t>(columns, INT32_MAX)) : 0;
}

int32_t CPanelPageItem_Alarms::Rows(const SPanelRect& rect)
{
    // The title is not taken off here, so this is only an upper bound: a height of 80 gives 2 rows
    // although the second would end at 95. GetCellRect's last check drops such a row.
    const int64_t rows = rect.Height() / kCellHeight;
    return rows > 0 ? static_cast<int32_t>(std::min<int64_t>(rows, INT32_MAX)) : 0;
}

bool CPanelPageItem_Alarms::GetCellRect(int32_t index, SPanelRect& rect) const
{
    const SPanelRect& item = GetRect();
    const int32_t columns = Columns(item);
    // The column test has to stand before the division, which would otherwise divide by zero in an
    // item too narrow for a cell.
    if (index < 0 || columns <= 0 || index / columns >= Rows(item))
        return false;
    // Computed in 64 bits and clamped afterwards, so an item near the edge of the coordinate range
    // cannot overflow. In an item at 0, 0 with two columns, cell 3 is column 1, row 1: left 4 + 72
    // = 76 and top 24 + 36 = 60, which gives the rectangle 77, 61, 147, 95.
    const int64_t left = int64_t{item.left} + 4 + int64_t{index % columns} * kCellWidth;
    const int64_t top = int64_t{item.top} + kTitleHeight + int64_t{index / columns} * kCellHeight;
    rect = {SPanelRect::Clamp(left + 1), SPanelRect::Clamp(top + 1), SPanelRect::Clamp(left + kCellWidth - 1),
            SPanelRect::Clamp(top + kCellHeight - 1)};
    // By now the caller's rect is overwritten, so its content counts only when the answer is true.
    return item.Contains(rect);
}

int32_t CPanelPageItem_Alarms::CellAt(int32_t x, int32_t y) const
{
    // The product of two int32 values needs 64 bits; the second loop condition keeps the int32
    // index from running over.
    const int64_t count = int64_t{Columns(GetRect())} * Rows(GetRect());
    SPanelRect cell;
    for (int32_t i = 0; i < count && i < INT32_MAX; ++i)
    {
        if (!GetCellRect(i, cell))
            return -1;  // cells come in rows: the ones after a missing cell are missing too
        if (alarms_item_detail::AlarmRectHolds(cell, x, y))
            return i;
    }
    return -1;
}

bool CPanelPageItem_Alarms::IsAlarmModule(const CMatrix_Component* component)
{
    return component && (component->IsKindOf(CModule_Alarm::GetThisClass()) ||
                         component->IsKindOf(CModule_AlarmStack::GetThisClass()));
}

SPanelRect CPanelPageItem_Alarms::RemoveGlyph(const SPanelRect& cell)
{
    // The hit area, one pixel larger on each side than the 16 pixel square PreviewCells hands out
    // for drawing. OnMouseDown first needs a cell under the point, so what reaches beyond the
    // cell's top and right edges has no effect.
    return SPanelRect{cell.right - 16, cell.top, cell.right, cell.top + 16}.Inflated(1);
}

// PreviewCells asks for every cell of the grid, also those past the end of the stored slots, and
// takes null as an empty cell.
CModule* CPanelPageItem_Alarms::GetCellModule(int32_t index) const { return m_arrCells.GetAt(index); }

CPanel* CPanelPageItem_Alarms::GetProcessingPanel() const { return m_pProcessingPanel.Get(); }

CPanel* CPanelPageItem_Alarms::GetViewingPanel() const { return m_pViewingPanel.Get(); }

// The index is checked against zero only, not against the grid, whose size follows from the item's
// rectangle and not from the slots.
void CPanelPageItem_Alarms::SetCellModule(int32_t index, CModule* module)
{
    if (index < 0)
        return;
    // A module grows the array up to its slot; null only clears a slot that exists, so emptying a
    // cell past the end adds no slots.
    if (module || index < m_arrCells.GetSize())
        m_arrCells.SetAtGrow(index, module);
    SetModified(this);
}

int32_t CPanelPageItem_Alarms::OnDrop(const std::vector<CMatrix_Component*>& dragged, int32_t x, int32_t y)
{
    int32_t cell = CellAt(x, y);
    if (cell < 0)
        return 0;
    // The cell number advances for alarm modules only, so a skipped component leaves no gap.
    // Modules already in the cells are replaced.
    for (CMatrix_Component* component : dragged)
        if (IsAlarmModule(component))
            SetCellModule(cell++, static_cast<CModule*>(component));
    m_nDragStart = -1;
    m_nDragCount = 0;
    RepaintViewer(nullptr);
    return 0;
}

int32_t CPanelPageItem_Alarms::OnDragOver(const std::vector<CMatrix_Component*>& dragged, int32_t x, int32_t y)
{
    int32_t count = 0;
    // The count rises for alarm modules alone, and the point is looked up just for the first of
    // them, as the whole drag shares one start cell.
    for (CMatrix_Component* component : dragged)
        if (IsAlarmModule(component) && count++ == 0)
        {
            const int32_t start = CellAt(x, y);
            if (start != m_nDragStart)
            {
                m_nDragStart = start;
                RepaintViewer(nullptr);
            }
        }
    m_nDragCount = count;
    // The effect depends on the dragged components, not on the point: over the title it is still
    // the link effect, with a start of -1.
    return count ? kDropLink : 0;
}

void CPanelPageItem_Alarms::OnDragLeave()
{
    // A start of -1 is enough to end the highlight; PreviewCells looks at the count only with a
    // valid start, and the next drag sets it anew.
    m_nDragStart = -1;
    RepaintViewer(nullptr);
}

bool CPanelPageItem_Alarms::OnMouseDown(int32_t x, int32_t y)
{
    const int32_t cell = CellAt(x, y);
    SPanelRect rect;
    // The grid can have more cells than there are slots; the last condition keeps SetAt to slots
    // that exist.
    if (cell >= 0 && GetCellRect(cell, rect) && alarms_item_detail::AlarmRectHolds(RemoveGlyph(rect), x, y) &&
        cell < m_arrCells.GetSize())
    {
        // The slot is set to null and not removed, otherwise the modules after it would move up by
        // one cell.
        m_arrCells.SetAt(cell, nullptr);
        SetModified(this);
        RepaintViewer(nullptr);
    }
    return false;
}

void CPanelPageItem_Alarms::OnMouseMove(int32_t x, int32_t y)
{
    const int32_t cell = CellAt(x, y);
    // Moves within one cell change nothing, so they cause no repaint.
    if (cell != m_nHovered)
    {
        m_nHovered = cell;
        RepaintViewer(nullptr);
    }
}

void CPanelPageItem_Alarms::OnMouseLeave()
{
    if (m_nHovered != -1)
    {
        m_nHovered = -1;
        RepaintViewer(nullptr);
    }
}

std::vector<SAlarmCellPaint> CPanelPageItem_Alarms::PreviewCells() const
{
    std::vector<SAlarmCellPaint> cells;
    const auto paint = [&](int32_t i, const SPanelRect& rect) {
        SAlarmCellPaint cell;
        cell.index = i;
        cell.rect = rect;
        CModule* module = GetCellModule(i);
        // The drag range wins over the cell's content: start 1 and count 3 mark cells 1, 2 and 3
        // even where modules are bound. The sum is made in 64 bits so that it cannot overflow.
        if (m_nDragStart >= 0 && i >= m_nDragStart && int64_t{i} < int64_t{m_nDragStart} + m_nDragCount)
            cell.style = SAlarmCellPaint::eeDragged;
        else
            cell.style = module ? SAlarmCellPaint::eeModule : SAlarmCellPaint::eeEmpty;
        if (module)
        {
            // SetCellModule takes any module, so one of another class shows its type name.
            cell.kind = module->IsKindOf(CModule_Alarm::GetThisClass())        ? "Alarm"
                        : module->IsKindOf(CModule_AlarmStack::GetThisClass()) ? "Alarm Stack"
                                                                               : module->GetTypeName();
            cell.name = module->GetShortName();
        }
        return cell;
    };
    SPanelRect rect;
    // The first cell without a rectangle ends the grid, as in CellAt.
    for (int32_t i = 0; GetCellRect(i, rect); ++i)
        cells.push_back(paint(i, rect));
    // The hovered cell was noted at the last mouse event, so it is checked against the current
    // rectangle again.
    if (m_nHovered >= 0 && GetCellRect(m_nHovered, rect))
    {
        SAlarmCellPaint hovered = paint(m_nHovered, rect);
        hovered.hovered = true;
        hovered.glyph = SPanelRect{rect.right - 16, rect.top, rect.right, rect.top + 16};
        cells.push_back(hovered);
    }
    return cells;
}

void CPanelPageItem_Alarms::SetOptions(bool enlargeWhenActive, bool processOnLeftClick, bool showUserInformation)
{
    m_bEnlargeWhenActive = enlargeWhenActive;
    m_bProcessOnLeftClick = processOnLeftClick;
    m_bShowUserInformation = showUserInformation;
    SetModified(this);
}

void CPanelPageItem_Alarms::SetProcessing(CPanel* panel, CGpi* activation, CGpi* inProcess)
{
    m_pProcessingPanel = panel;
    m_pProcessingActivation = activation;
    m_pInProcess = inProcess;
    SetModified(this);
}

void CPanelPageItem_Alarms::SetViewing(CPanel* panel, CGpi* activation, CMatrix_ViewInformation* filter)
{
    m_pViewingPanel = panel;
    m_pViewingActivation = activation;
    m_pViewingFilter = filter;
    SetModified(this);
}

void CPanelPageItem_Alarms::Serialize(CArchive& archive)
{
    using namespace alarms_item_detail;
    CPanelPage_Item::Serialize(archive);
    CxArchive& ar = RequireConfigurationArchive(archive, "PanelPageItem_Alarms");
    if (ar.IsStoring())
    {
        ar << kFormat;
        m_arrCells.Serialize(ar);
        // A panel file would carry another whole panel: panels are stored empty there.
        const CPanel* own = GetPanel();
        // An empty pointer is written in the panel's place, so the record keeps its order and
        // loading needs no separate case.
        CComponentPointer<CPanel> none{this, eeComponentPointer_Refer};
        const bool panelFile = own && own->IsDetached();
        ar.SerializePointer(panelFile ? none : m_pProcessingPanel);
        ar.SerializePointer(m_pProcessingActivation);
        ar.SerializePointer(panelFile ? none : m_pViewingPanel);
        ar.SerializePointer(m_pViewingActivation);
        ar.SerializePointer(m_pViewingFilter);
        ar.SerializePointer(m_pInProcess);
        ar << Byte(m_bEnlargeWhenActive) << Byte(m_bProcessOnLeftClick) << Byte(m_bShowUserInformation);
        return;
    }
    // The fields are read in the order they are written, not in the order of their format numbers.
    // A record of format 5 holds the cells, the processing panel and activation, the in-process
    // GPI and all three options. What a format lacks keeps the member's present value, in a new
    // item its default.
    const uint8_t format = page_item_record::ReadFormat(ar, "PanelPageItem_Alarms", kFormat);
    if (format >= 1)
        m_arrCells.Serialize(ar);
    if (format >= 2)
    {
        ar.SerializePointer(m_pProcessingPanel);
        ar.SerializePointer(m_pProcessingActivation);
    }
    if (format >= 6)
    {
        ar.SerializePointer(m_pViewingPanel);
        ar.SerializePointer(m_pViewingActivation);
    }
    if (format >= 7)
        ar.SerializePointer(m_pViewingFilter);
    if (format >= 5)
        ar.SerializePointer(m_pInProcess);
    if (format >= 3)
        m_bEnlargeWhenActive = ReadBool(ar);
    if (format >= 4)
    {
        m_bProcessOnLeftClick = ReadBool(ar);
        m_bShowUserInformation = ReadBool(ar);
    }
}

void CPanelPageItem_Alarms::ExportExpress(CExpressNode* parent)
{
    using namespace alarms_item_detail;
    if (!parent)
        return;
    CExpressNode* node = page_item_record::BeginItemNode(parent, 0x100D, *this);
    // The column count goes along because a cell number names a position only together with it.
    node->AddFlag(0x2161, static_cast<uint32_t>(Columns(GetRect())));
    node->AddByte(0x4013, Byte(m_bEnlargeWhenActive));
    node->AddByte(0x4016, Byte(m_bProcessOnLeftClick));
    node->AddByte(0x4017, Byte(m_bShowUserInformation));
    // Created even when no cell is bound; the list is then empty.
    auto* cells = new CExpressNode(node, 0x2164, uint32_t{0});
    for (int32_t i = 0; i < m_arrCells.GetSize(); ++i)
        if (CModule* module = m_arrCells.GetAt(i))
        {
            auto* cell = new CExpressNode(cells, 0x1025, static_cast<uint32_t>(i));
            cell->AddComponentReference(0x2163, module);
            // Besides the reference inside the cell, the module is registered with the item's
            // node, so that it is found as a referenced component.
            node->AddReferencedComponent(module);
        }
}

void CPanelPageItem_Alarms::CopyFrom(const CPanelPage_Item& other)
{
    CPanelPage_Item::CopyFrom(other);
    // An item of another class hands over its base part only.
    const auto* alarms = dynamic_cast<const CPanelPageItem_Alarms*>(&other);
    if (!alarms)
        return;
    // Get() passes on the plain target, so both items refer to the same objects and nothing is
    // cloned.
    m_pProcessingPanel = alarms->m_pProcessingPanel.Get();
    m_pProcessingActivation = alarms->m_pProcessingActivation.Get();
    m_pInProcess = alarms->m_pInProcess.Get();
    m_pViewingPanel = alarms->m_pViewingPanel.Get();
    m_pViewingActivation = alarms->m_pViewingActivation.Get();
    m_pViewingFilter = alarms->m_pViewingFilter.Get();
    m_bEnlargeWhenActive = alarms->m_bEnlargeWhenActive;
    m_bProcessOnLeftClick = alarms->m_bProcessOnLeftClick;
    m_bShowUserInformation = alarms->m_bShowUserInformation;
    // Cleared first, since the loop only writes as many slots as the source has and would leave
    // longer old content behind.
    m_arrCells.RemoveAll();
    for (int32_t i = 0; i < alarms->m_arrCells.GetSize(); ++i)
        m_arrCells.SetAtGrow(i, alarms->m_arrCells.GetAt(i));
}

bool CPanelPageItem_Alarms::GetPropertyPageClasses(std::vector<std::string>& classes) const
{
    return ListPropertyPages(classes, {"CDialog_ObjectProperty_PI_Alarms", "CDialog_ObjectProperty_Dynamic"});
}
