// The alarms item (kind 32913): a grid of alarm indicators on a panel page, each cell bound to an
// alarm module or an alarm stack. Panels get the cell assignment and the display options (node
// 0x100D) and the bound modules as referenced components, whose own exports carry their states.
// The item also keeps the panels, GPIs and view filter set for processing and viewing alarms.
//
// Grid: columns = (width - 8) / 72, rows = height / 36; cell i at (left + 4 + 72 (i mod
// columns), top + 24 + 36 (i div columns)), 72 x 36 less one pixel on each side, and only where
// that lies wholly inside the item (the top 24 pixels hold the title).
#pragma once

#include <string>
#include <vector>

#include "core/component_pointer.h"
#include "model/view_information.h"
#include "modules/module.h"
#include "panels/model/page_item.h"
#include "timing/gpi.h"

/// What the editor draws for one cell.
struct SAlarmCellPaint
{
    enum EStyle
    {
        eeEmpty,    // a flat frame in the shadow colour
        eeModule,   // raised, button face
        eeDragged,  // in the range the dragged modules would fill: a doubled black frame
    };
    int32_t index = 0;
    SPanelRect rect;
    EStyle style = eeEmpty;
    /// "Alarm", "Alarm Stack" or the module's type name; its short name (both empty without).
    std::string kind;
    std::string name;
    /// The hovered cell comes once more at the end, with the remove glyph.
    bool hovered = false;
    SPanelRect glyph;
};

class CPanelPageItem_Alarms : public CPanelPage_Item
{
    MV_DECLARE_SERIAL(CPanelPageItem_Alarms)

public:
    static constexpr uint8_t kFormat = 7;
    static constexpr int32_t kCellWidth = 72;
    static constexpr int32_t kCellHeight = 36;
    static constexpr int32_t kTitleHeight = 24;
    /// The drop effect answered while alarm modules are dragged over the item.
    static constexpr int32_t kDropLink = 4;

    CPanelPageItem_Alarms() = default;
    CPanelPageItem_Alarms(CPanel_Page* page, const SPanelRect& rect, int32_t kind);

    void Serialize(CArchive& archive) override;
    bool GetPropertyPageClasses(std::vector<std::string>& classes) const override;
    /// Node 0x100D: kind, rectangle, colours, columns, the three options and the cells below
    /// 0x2164 (value node per bound cell holding the module's reference).
    void ExportExpress(CExpressNode* parent) override;
    using CPanelPage_Item::CopyFrom;
    void CopyFrom(const CPanelPage_Item& other) override;

    static int32_t Columns(const SPanelRect& rect);
    static int32_t Rows(const SPanelRect& rect);
    /// The cell's rectangle; false when the cell does not exist.
    bool GetCellRect(int32_t index, SPanelRect& rect) const;
    /// The first cell holding the point; -1 none.
    int32_t CellAt(int32_t x, int32_t y) const;
    /// An alarm module or an alarm stack.
    static bool IsAlarmModule(const CMatrix_Component* component);

    // --- the editor ----------------------------------------------------------------------------

    /// Puts the dragged alarm modules (others skipped, in drag order) into the cells from the one
    /// under the point on; nothing outside a cell. Answers 0.
    int32_t OnDrop(const std::vector<CMatrix_Component*>& dragged, int32_t x, int32_t y) override;
    /// Highlights the cells the alarm modules would fill; the link effect when there are any,
    /// else 0.
    int32_t OnDragOver(const std::vector<CMatrix_Component*>& dragged, int32_t x, int32_t y) override;
    void OnDragLeave() override;
    /// A press on a cell's remove glyph empties the cell. Answers false.
    bool OnMouseDown(int32_t x, int32_t y);
    void OnMouseMove(int32_t x, int32_t y);
    void OnMouseLeave();
    /// The editor's pointer: the hovered cell follows it.
    bool WantsMouse() const override { return true; }
    void OnMouseMove(void* viewer, int32_t x, int32_t y) override
    {
        (void)viewer;
        OnMouseMove(x, y);
    }
    void OnMouseLeave(void* viewer) override
    {
        (void)viewer;
        OnMouseLeave();
    }
    bool OnMouseDown(void* viewer, int32_t x, int32_t y) override
    {
        (void)viewer;
        return OnMouseDown(x, y);
    }
    /// " Alarms: "<unknown>" ".
    static const char* TitleText() { return " Alarms: \"<unknown>\" "; }
    /// The cells as the preview draws them, the hovered one again at the end.
    std::vector<SAlarmCellPaint> PreviewCells() const;
    int32_t GetHoveredCell() const { return m_nHovered; }
    int32_t GetDragStart() const { return m_nDragStart; }

    // --- stored settings -----------------------------------------------------------------------

    const CComponentPointerArray<CModule>& GetCells() const { return m_arrCells; }
    CModule* GetCellModule(int32_t index) const;
    void SetCellModule(int32_t index, CModule* module);
    bool IsEnlargeWhenActive() const { return m_bEnlargeWhenActive; }
    bool IsProcessOnLeftClick() const { return m_bProcessOnLeftClick; }
    bool IsShowUserInformation() const { return m_bShowUserInformation; }
    void SetOptions(bool enlargeWhenActive, bool processOnLeftClick, bool showUserInformation);
    CPanel* GetProcessingPanel() const;
    CGpi* GetProcessingActivation() const { return m_pProcessingActivation.Get(); }
    CGpi* GetInProcess() const { return m_pInProcess.Get(); }
    CPanel* GetViewingPanel() const;
    CGpi* GetViewingActivation() const { return m_pViewingActivation.Get(); }
    CMatrix_ViewInformation* GetViewingFilter() const { return m_pViewingFilter.Get(); }
    void SetProcessing(CPanel* panel, CGpi* activation, CGpi* inProcess);
    void SetViewing(CPanel* panel, CGpi* activation, CMatrix_ViewInformation* filter);
    void Draw(const SPageItemDrawContext& context, int32_t pass) override;

private:
    static SPanelRect RemoveGlyph(const SPanelRect& cell);

    int32_t m_nDragStart = -1;
    int32_t m_nDragCount = 0;
    int32_t m_nHovered = -1;
    bool m_bEnlargeWhenActive = true;
    bool m_bProcessOnLeftClick = true;
    bool m_bShowUserInformation = true;
    CComponentPointerArray<CModule> m_arrCells{this, eeComponentPointer_Refer, false};
    CComponentPointer<CPanel> m_pProcessingPanel{this, eeComponentPointer_Refer};
    CComponentPointer<CGpi> m_pProcessingActivation{this, eeComponentPointer_Refer};
    CComponentPointer<CGpi> m_pInProcess{this, eeComponentPointer_Refer};
    CComponentPointer<CPanel> m_pViewingPanel{this, eeComponentPointer_Refer};
    CComponentPointer<CGpi> m_pViewingActivation{this, eeComponentPointer_Refer};
    CComponentPointer<CMatrix_ViewInformation> m_pViewingFilter{this, eeComponentPointer_Refer};
};
