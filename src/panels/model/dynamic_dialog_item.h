// The dynamic dialog (kind 32907): an area of a panel page that shows controls for what the
// operator selected on the panel. Panels get it as the base item (node 0x1005) and render it
// themselves; the panel editor's simulated panel shows, per window, a fader for a selected
// device parameter, dragged or stepped with the mouse and following the parameter's value while
// the mouse leaves it alone. This is that fader's model and geometry; the editor draws it.
#pragma once

#include <climits>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/component_pointer.h"
#include "panels/model/page_item.h"

class CGadget_Parameter;

/// A control the dialog shows (the fader is the only kind).
struct SDynamicDialogNode
{
    static constexpr uint32_t kFader = 2;

    explicit SDynamicDialogNode(CComponent* owner) : parameter(owner, eeComponentPointer_Refer) {}

    std::string text;
    /// Relative to the item's top-left corner.
    SPanelRect rect;
    uint32_t kind = kFader;
    /// In the parameter's user units.
    int32_t value = 0;
    CComponentPointer<CGadget_Parameter> parameter;
    /// A drag set a value the next tick sends.
    bool valueChanged = false;
    /// Maximum - minimum, 1 when that is 0.
    uint32_t range = 100;
};

/// The dialog of one editor window.
struct SDynamicDialogData
{
    explicit SDynamicDialogData(CComponent* owner) : selected(owner, eeComponentPointer_Refer) {}

    CComponentPointer<CMatrix_Component> selected;
    SDynamicDialogNode* fader = nullptr;
    /// Stays set after the release, until the mouse leaves or the selection changes.
    SDynamicDialogNode* pressed = nullptr;
    int32_t pressX = 0;
    int32_t pressY = 0;
    /// Knob height above the scale's bottom at the press.
    int32_t knobOffset = 0;
    bool buttonDown = false;
    bool dragging = false;
    /// Ticks before the parameter is polled again.
    int32_t holdOff = 0;
    /// Ticks until a delayed redraw.
    int32_t refresh = 0;
    bool stepDownHeld = false;
    bool stepUpHeld = false;
    std::vector<std::unique_ptr<SDynamicDialogNode>> nodes;
};

/// What the editor draws for a fader (page coordinates).
struct SDynamicDialogFaderPaint
{
    /// The node's rectangle less one pixel; filled blue (all of it when writable, else its top
    /// 34 pixels).
    SPanelRect area;
    bool writable = false;
    /// The scale (writable only): ticks at its top and bottom with the maximum's and the
    /// minimum's text, the groove from area.left + 21 to + 27 over it.
    SPanelRect scale;
    std::string maximumText;
    std::string minimumText;
    /// The zero tick's height (INT_MIN when zero is the minimum) and its text.
    int32_t zeroY = INT_MIN;
    std::string zeroText;
    /// The knob's centre.
    int32_t knobX = 0;
    int32_t knobY = 0;
    std::string name;
    std::string valueText;
    /// The black frame: the whole node, or its top 36 pixels.
    SPanelRect frame;
};

class CPanelPageItem_DynamicDialog : public CPanelPage_Item
{
    MV_DECLARE_SERIAL(CPanelPageItem_DynamicDialog)

public:
    static constexpr uint8_t kFormat = 0;
    /// Ticks the poll waits after a release and after the mouse left.
    static constexpr int32_t kHoldOffAfterRelease = 10;
    static constexpr int32_t kHoldOffAfterLeave = 4;
    static constexpr int32_t kRefreshTicks = 5;

    CPanelPageItem_DynamicDialog() = default;
    CPanelPageItem_DynamicDialog(CPanel_Page* page, const SPanelRect& rect, int32_t kind)
        : CPanelPage_Item(page, rect, kind)
    {
    }
    ~CPanelPageItem_DynamicDialog() override;

    void Serialize(CArchive& archive) override;
    bool GetPropertyPageClasses(std::vector<std::string>& classes) const override;
    /// Width and height in whole steps of 8 (rounded from 2 above a step).
    void SetItemRect(const SPanelRect& rect) override;
    void DetachViewer(void* viewer) override { m_Windows.erase(viewer); }

    /// The window's dialog, made on first use.
    SDynamicDialogData& WindowData(void* viewer);
    /// At the start of each draw: a new selection replaces the controls (a fader for a device
    /// parameter, nothing otherwise).
    void UpdateControls(void* viewer, CMatrix_Component* selected);
    /// UpdateControls, then what the faders show.
    std::vector<SDynamicDialogFaderPaint> Paint(void* viewer, CMatrix_Component* selected);

    // Mouse (page coordinates) and the view's 100-ms tick.
    bool OnMouseDown(void* viewer, int32_t x, int32_t y) override;
    bool WantsMouse() const override { return true; }
    void OnMouseMove(void* viewer, int32_t x, int32_t y) override;
    bool OnMouseUp(void* viewer) override;
    void OnMouseLeave(void* viewer) override;
    void OnTick(void* viewer);

    /// The parameter's integer value for 0.0 in user units, within its limits.
    static int32_t ZeroPoint(const CGadget_Parameter& parameter);
    void Draw(const SPageItemDrawContext& context, int32_t pass) override;
    bool OnItemCommand(uint32_t id, IPageItemCommandHost& host) override;
    void OnUpdateItemCommand(uint32_t id, bool& enabled) const override;

private:
    /// The fader's scale on the page: the node less 48 pixels on top and 32 below.
    SPanelRect ScaleOf(const SDynamicDialogNode& node) const;
    void StepUp(void* viewer, SDynamicDialogNode& node);
    void StepDown(void* viewer, SDynamicDialogNode& node);
    void Redraw(void* viewer) { RepaintViewer(viewer); }

    std::unordered_map<void*, std::unique_ptr<SDynamicDialogData>> m_Windows;
};
