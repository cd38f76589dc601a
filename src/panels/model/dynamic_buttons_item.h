// The dynamic buttons (kind 32904): one button for every source that may be connected to the
// target a panel has selected, the target's current source first, with paging arrows in the
// last column when they do not fit. Panels get kind, rectangle and colours only (node 0x100A) and
// build the list themselves; the editor's preview is the list computed here per window.
//
// Grid: cells of 48 x 40 pixels; columns = (width - 4) / 48, rows = (height + 8) / 40. A cell's
// button is 40 x 28 at (left + 8 + 48 j, top + 8 + 40 i). The last column holds the arrows.
#pragma once

#include <memory>
#include <unordered_map>
#include <vector>

#include "panels/model/page_item.h"

class CMatrix;
class CmSignal;

/// One button of the preview.
struct SDynamicButtonNode
{
    /// Where the preview drew it (empty until laid out).
    SPanelRect rect;
    CmSignal* source = nullptr;
};

/// A cell the preview shows: an entry's button or an arrow.
struct SDynamicButtonCell
{
    enum EKind
    {
        eeEntry,
        eePrevious,  // drawn raised only while not on the first page
        eeNext,
    };
    EKind kind = eeEntry;
    SPanelRect rect;
    /// The entry shown (eeEntry only).
    size_t entry = 0;
};

/// The list of one editor window.
struct SDynamicButtonData
{
    uint32_t first = 0;
    SPanelRect previous;
    SPanelRect next;
    CmSignal* shownTarget = nullptr;
    bool previousPressed = false;
    bool nextPressed = false;
    std::vector<SDynamicButtonNode> entries;

    /// Lists anew when the selected target changed: every signal of the table the target may
    /// take, the current source first.
    void Rebuild(CmSignal* target, CMatrix* root);
    /// A pending arrow press moves by one row of sources; past the end it starts again.
    void Page(int32_t columns);
    /// The cells of the item's grid for this page, remembering the entries' and arrows' places.
    std::vector<SDynamicButtonCell> LayOut(const SPanelRect& item);
};

class CPanelPageItem_DynamicButtons : public CPanelPage_Item
{
    MV_DECLARE_SERIAL(CPanelPageItem_DynamicButtons)

public:
    static constexpr uint8_t kFormat = 0;
    static constexpr int32_t kCellWidth = 48;
    static constexpr int32_t kCellHeight = 40;

    CPanelPageItem_DynamicButtons() = default;
    CPanelPageItem_DynamicButtons(CPanel_Page* page, const SPanelRect& rect, int32_t kind);

    void Serialize(CArchive& archive) override;
    bool GetPropertyPageClasses(std::vector<std::string>& classes) const override;
    /// Node 0x100A: kind, rectangle and colours.
    void ExportExpress(CExpressNode* parent) override;
    /// Whole cells: 48 n + 8 wide, 40 m + 4 high.
    void SetItemRect(const SPanelRect& rect) override;
    void DetachViewer(void* viewer) override { m_Windows.erase(viewer); }

    static int32_t Columns(const SPanelRect& rect);
    static int32_t Rows(const SPanelRect& rect);
    /// The window's list, made on first use.
    SDynamicButtonData& WindowData(void* viewer);
    /// One preview pass: rebuild, page, lay out.
    std::vector<SDynamicButtonCell> Preview(void* viewer, CmSignal* selectedTarget);
    /// The editor's click: with `select`, an arrow (when not `pick`) records its press and
    /// answers null; otherwise the source of the button hit.
    CmSignal* HitTest(void* viewer, int32_t x, int32_t y, bool pick, bool select);
    void Draw(const SPageItemDrawContext& context, int32_t pass) override;
    bool OnItemCommand(uint32_t id, IPageItemCommandHost& host) override;
    void OnUpdateItemCommand(uint32_t id, bool& enabled) const override;

private:
    std::unordered_map<void*, std::unique_ptr<SDynamicButtonData>> m_Windows;
};
