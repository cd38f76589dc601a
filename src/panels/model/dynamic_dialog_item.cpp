/*
 * Keeps one fader model per editor window and turns it into paint data, mouse reactions and
 * parameter updates. Paint first brings the controls in line with the selection, then computes the
 * geometry from the node's value. Mouse handlers change that value, and OnTick sends a dragged
 * value to the parameter or, once no node is pressed and the hold-off has run out, reads the
 * parameter back. All of them share the window's SDynamicDialogData, found by the viewer pointer.
 * Node rectangles are relative to the item, while mouse and paint coordinates are on the page.
 */
#include "panels/model/dynamic_dialog_item.h"

#include <algorithm>

#include "core/cx_archive.h"
#include "gadgets/gadget_parameter.h"
#include "panels/model/page_items.h"

// The old name "CConsolePage_DynamicDialog" creates it (core/cx_archive.cpp).
MV_IMPLEMENT_SERIAL(CPanelPageItem_DynamicDialog, CPanelPage_Item, 1)

namespace dynamic_dialog_detail
{

// The left and top edges belong to the rectangle, the right and bottom ones do not, so an empty
// rectangle holds no point. The point is 64 bits wide because OnMouseDown passes differences that
// may not fit 32 bits.
bool DialogRectHolds(const SPanelRect& rect, int64_t x, int64_t y)
{
    return x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom;
}

SPanelRect MovedBy(const SPanelRect& rect, int32_t dx, int32_t dy)
{
    // Each sum is made in 64 bits and clamped afterwards, so an item far out on the page cannot
    // overflow.
    return {SPanelRect::Clamp(int64_t{rect.left} + dx), SPanelRect::Clamp(int64_t{rect.top} + dy),
            SPanelRect::Clamp(int64_t{rect.right} + dx), SPanelRect::Clamp(int64_t{rect.bottom} + dy)};
}

/// Position of `value` on a scale of `height` pixels over `range`.
int64_t ScaleHeight(int64_t height, int64_t value, int64_t minimum, uint32_t range)
{
    // Multiplying before dividing keeps the precision: height 210, value 50, minimum 0 and range
    // 100 give 105. The division truncates, and a range of 0 counts as 1.
    return height * (value - minimum) / static_cast<int64_t>(range ? range : 1);
}

}  // namespace dynamic_dialog_detail

CPanelPageItem_DynamicDialog::~CPanelPageItem_DynamicDialog() = default;

void CPanelPageItem_DynamicDialog::Serialize(CArchive& archive)
{
    CPanelPage_Item::Serialize(archive);
    CxArchive& ar = RequireConfigurationArchive(archive, "PanelPageItem_DynamicDialog");
    if (ar.IsStoring())
    {
        ar << kFormat;
        return;
    }
    uint8_t ignored = 0;
    // The byte is not checked, but it has to be consumed so that whatever follows in the archive
    // is read from the right place.
    ar >> ignored;
}

void CPanelPageItem_DynamicDialog::SetItemRect(const SPanelRect& rect)
{
    SPanelRect snapped = rect;
    // Left and top stay, only the far edges move. A width of 97 gives 103 / 8 = 12 steps, so 96; a
    // width of 98 gives 104 / 8 = 13 steps, so 104.
    snapped.right = SPanelRect::Clamp(int64_t{rect.left} + (rect.Width() + 6) / 8 * 8);
    snapped.bottom = SPanelRect::Clamp(int64_t{rect.top} + (rect.Height() + 6) / 8 * 8);
    CPanelPage_Item::SetItemRect(snapped);
}

SDynamicDialogData& CPanelPageItem_DynamicDialog::WindowData(void* viewer)
{
    // The lookup inserts an empty entry for an unknown viewer, so any handler may be the first to
    // ask. The returned reference holds until DetachViewer erases the entry.
    std::unique_ptr<SDynamicDialogData>& data = m_Windows[viewer];
    if (!data)
        data = std::make_unique<SDynamicDialogData>(this);
    return *data;
}

int32_t CPanelPageItem_DynamicDialog::ZeroPoint(const CGadget_Parameter& parameter)
{
    int32_t zero = 0;
    if (!parameter.UserToIntegerPosition(0.0, zero))
        zero = 0;
    const int32_t minimum = parameter.GetIntegerMinimum();
    const int32_t maximum = parameter.GetIntegerMaximum();
    // std::clamp needs its lower bound first, hence the min and max in case the parameter's limits
    // are reversed.
    if (minimum != maximum)
        zero = std::clamp(zero, std::min(minimum, maximum), std::max(minimum, maximum));
    return zero;
}

void CPanelPageItem_DynamicDialog::UpdateControls(void* viewer, CMatrix_Component* selected)
{
    SDynamicDialogData& data = WindowData(viewer);
    // An unchanged selection keeps its nodes, and with them a drag in progress. When both are null
    // but nodes remain, the method goes on, so that the controls of a selection that is gone are
    // cleared.
    if (data.selected.Get() == selected && (selected || data.nodes.empty()))
        return;
    data.selected = selected;
    Redraw(viewer);
    // Both are plain pointers into the nodes vector and must be reset whenever the nodes are
    // destroyed.
    data.pressed = nullptr;
    data.fader = nullptr;
    data.nodes.clear();
    auto* parameter = DynamicDowncast<CGadget_Parameter>(selected);
    if (!parameter)
        return;
    const int64_t width = GetRect().Width();
    const int64_t height = GetRect().Height();
    auto node = std::make_unique<SDynamicDialogNode>(this);
    // The fader is 152 pixels wide with a margin of 4: an item of 400 x 300 gives left 244, top 4,
    // right 396 and bottom 296.
    node->rect = {SPanelRect::Clamp(width - 156), 4, SPanelRect::Clamp(width - 4), SPanelRect::Clamp(height - 4)};
    node->text = parameter->GetDisplayName();
    if (!parameter->GetIntegerValue(node->value))
        node->value = 0;
    const int64_t range = int64_t{parameter->GetIntegerMaximum()} - parameter->GetIntegerMinimum();
    // The difference is taken in 64 bits because the full 32-bit span, 4294967295, fits only the
    // unsigned type. Equal or reversed limits give 1, so the divisions by the range stay valid.
    node->range = range == 0 ? 1 : static_cast<uint32_t>(std::min<int64_t>(std::max<int64_t>(range, 1), UINT32_MAX));
    node->parameter = parameter;
    // Taken before the move; the node keeps its address when the vector takes over its ownership.
    data.fader = node.get();
    data.nodes.push_back(std::move(node));
}

SPanelRect CPanelPageItem_DynamicDialog::ScaleOf(const SDynamicDialogNode& node) const
{
    // Mouse handling measures on the full node, Paint on the area one pixel smaller: for an item
    // 300 pixels high at the origin this scale runs from 52 to 264, the painted one from 53 to
    // 263.
    SPanelRect scale = dynamic_dialog_detail::MovedBy(node.rect, GetRect().left, GetRect().top);
    scale.top = SPanelRect::Clamp(int64_t{scale.top} + 48);
    scale.bottom = SPanelRect::Clamp(int64_t{scale.bottom} - 32);
    return scale;
}

std::vector<SDynamicDialogFaderPaint> CPanelPageItem_DynamicDialog::Paint(void* viewer, CMatrix_Component* selected)
{
    using namespace dynamic_dialog_detail;
    // Must come before the nodes are read, otherwise they could still belong to the previous
    // selection.
    UpdateControls(viewer, selected);
    SDynamicDialogData& data = WindowData(viewer);
    std::vector<SDynamicDialogFaderPaint> faders;
    if (!data.selected.Get())
        return faders;
    for (const auto& node : data.nodes)
    {
        CGadget_Parameter* parameter = node->parameter.Get();
        if (!parameter)
            continue;
        SDynamicDialogFaderPaint paint;
        const SPanelRect whole = MovedBy(node->rect, GetRect().left, GetRect().top);
        paint.area = whole.Inflated(-1);
        paint.writable = parameter->IsWritable();
        paint.name = node->text;
        paint.valueText = parameter->GetValueText(node->value);
        const int32_t minimum = parameter->GetIntegerMinimum();
        // A read-only parameter gets its name, value text and frame only; scale, knob and zero
        // tick keep their defaults.
        if (paint.writable)
        {
            const SPanelRect& r = paint.area;
            paint.scale = {r.left, SPanelRect::Clamp(int64_t{r.top} + 48), r.right, SPanelRect::Clamp(int64_t{r.bottom} - 32)};
            const int64_t height = paint.scale.Height();
            paint.maximumText = parameter->GetValueText(parameter->GetIntegerMaximum());
            paint.minimumText = parameter->GetValueText(minimum);
            const int32_t zero = ZeroPoint(*parameter);
            if (zero != minimum)
            {
                // With limits of -100 and 100, a zero of 0 and a scale from 53 to 263, the tick
                // lies at 263 - 210 * 100 / 200 - 1 = 157.
                paint.zeroY = SPanelRect::Clamp(paint.scale.bottom - ScaleHeight(height, zero, minimum, node->range) - 1);
                paint.zeroText = parameter->GetValueText(0);
            }
            paint.knobX = SPanelRect::Clamp(int64_t{r.left} + 24);
            paint.knobY = SPanelRect::Clamp(paint.scale.bottom - ScaleHeight(height, node->value, minimum, node->range));
        }
        paint.frame = whole;
        if (!paint.writable || parameter->HasEnumeration())
            paint.frame.bottom = SPanelRect::Clamp(int64_t{whole.top} + 36);
        faders.push_back(std::move(paint));
    }
    return faders;
}

// Finds the node under the mouse and marks it pressed, which alone stops the polling in OnTick.
// Only the fader of a parameter with an enumeration goes on to a drag or a step. The result is
// false on every path.
bool CPanelPageItem_DynamicDialog::OnMouseDown(void* viewer, int32_t x, int32_t y)
{
    using namespace dynamic_dialog_detail;
    SDynamicDialogData& data = WindowData(viewer);
    data.buttonDown = true;
    const int64_t rx = int64_t{x} - GetRect().left;
    const int64_t ry = int64_t{y} - GetRect().top;
    SDynamicDialogNode* hit = nullptr;
    for (const auto& node : data.nodes)
        if (DialogRectHolds(node->rect, rx, ry))
        {
            hit = node.get();
            break;
        }
    if (!hit)
        return false;
    data.pressed = hit;
    data.pressX = x;
    data.pressY = y;
    Redraw(viewer);
    CGadget_Parameter* parameter = hit->parameter.Get();
    if (hit != data.fader || !parameter || !parameter->HasEnumeration())
        return false;
    const SPanelRect scale = ScaleOf(*hit);
    const int32_t minimum = parameter->GetIntegerMinimum();
    // Remembering the knob's height at the press lets OnMouseMove work with the distance moved, so
    // the knob does not jump when it is grabbed off its centre.
    data.knobOffset = SPanelRect::Clamp(ScaleHeight(scale.Height(), hit->value, minimum, hit->range));
    data.stepUpHeld = data.stepDownHeld = false;
    const SPanelRect node = MovedBy(hit->rect, GetRect().left, GetRect().top);
    const int64_t knobCentre = int64_t{scale.bottom} - data.knobOffset;
    const SPanelRect grab{node.left, SPanelRect::Clamp(knobCentre - 48), node.right,
                          SPanelRect::Clamp(knobCentre - 48 + node.Height())};
    // The knob's area is tested before the step zones, so where they overlap the press starts a
    // drag. With the knob's centre at 208 the area begins at 160, and a press at 10 falls through
    // to the step up.
    if (DialogRectHolds(grab, x, y))
        data.dragging = true;
    else if (DialogRectHolds({node.left, node.top, node.right, SPanelRect::Clamp(int64_t{node.top} + 32)}, x, y))
    {
        StepUp(viewer, *hit);
        data.stepUpHeld = true;
    }
    else if (DialogRectHolds({node.left, SPanelRect::Clamp(int64_t{node.bottom} - 24), node.right, node.bottom}, x, y))
    {
        StepDown(viewer, *hit);
        data.stepDownHeld = true;
    }
    return false;
}

// Steps reach the parameter at once, unlike drags, which wait for the tick. The limit is tested
// before the increment, so the value cannot run past it or overflow.
void CPanelPageItem_DynamicDialog::StepUp(void* viewer, SDynamicDialogNode& node)
{
    CGadget_Parameter* parameter = node.parameter.Get();
    if (!parameter || node.value >= parameter->GetIntegerMaximum())
        return;
    ++node.value;
    parameter->SetIntegerValue(this, node.value);
    Redraw(viewer);
}

void CPanelPageItem_DynamicDialog::StepDown(void* viewer, SDynamicDialogNode& node)
{
    CGadget_Parameter* parameter = node.parameter.Get();
    if (!parameter || node.value <= parameter->GetIntegerMinimum())
        return;
    --node.value;
    parameter->SetIntegerValue(this, node.value);
    Redraw(viewer);
}

// The value follows from the total distance since the press, not from the previous move, so
// rounding does not add up. The x position is ignored: a drag goes on when the mouse strays
// sideways.
void CPanelPageItem_DynamicDialog::OnMouseMove(void* viewer, int32_t x, int32_t y)
{
    (void)x;
    SDynamicDialogData& data = WindowData(viewer);
    SDynamicDialogNode* node = data.pressed;
    if (!data.dragging || !node || node != data.fader || !node->parameter.Get())
        return;
    const int64_t height = ScaleOf(*node).Height();
    // An item up to 88 pixels high has no scale to drag along: the value stays.
    if (height <= 0)
        return;
    // Upwards is a smaller y. Pressed at 208 with a knob offset of 156 and moved to 182, the
    // offset is 182; on a scale of 312 pixels with range 100 that gives 182 * 100 / 312 = 58.
    const int64_t offset = std::clamp<int64_t>(int64_t{data.knobOffset} + data.pressY - y, 0, height);
    const int64_t v = std::min<int64_t>(offset * node->range / height, node->range);
    const int32_t value = SPanelRect::Clamp(int64_t{node->parameter.Get()->GetIntegerMinimum()} + v);
    if (value == node->value)
        return;
    node->value = value;
    // Only marked here, so several moves between two ticks reach the parameter as one value.
    node->valueChanged = true;
    Redraw(viewer);
}

bool CPanelPageItem_DynamicDialog::OnMouseUp(void* viewer)
{
    SDynamicDialogData& data = WindowData(viewer);
    data.buttonDown = data.dragging = false;
    if (data.pressed)
    {
        // The node stays pressed, so the next tick can still send a dragged value. The count
        // starts to run only when the pressed node is dropped; if the mouse leaves first,
        // OnMouseLeave replaces it with its own.
        data.holdOff = kHoldOffAfterRelease;
        Redraw(viewer);
    }
    return false;
}

void CPanelPageItem_DynamicDialog::OnMouseLeave(void* viewer)
{
    SDynamicDialogData& data = WindowData(viewer);
    data.buttonDown = data.dragging = false;
    if (data.pressed)
    {
        data.pressed = nullptr;
        data.holdOff = kHoldOffAfterLeave;
        Redraw(viewer);
    }
}

// Does one thing per tick: send a dragged value, else repeat a held step, else count the hold-off
// down, else poll. The poll therefore cannot overwrite a value while its node is pressed.
void CPanelPageItem_DynamicDialog::OnTick(void* viewer)
{
    SDynamicDialogData& data = WindowData(viewer);
    if (SDynamicDialogNode* node = data.pressed)
    {
        if (node->valueChanged)
        {
            node->valueChanged = false;
            if (CGadget_Parameter* parameter = node->parameter.Get())
                parameter->SetIntegerValue(this, node->value);
            data.refresh = kRefreshTicks;
        }
        else if (data.stepUpHeld)
        {
            StepUp(viewer, *node);
            // The flag follows the button only after the step, so a release is noticed one step
            // late: 53 at the release becomes 54 on the next tick, and then the steps end.
            data.stepUpHeld = data.buttonDown;
            data.refresh = kRefreshTicks;
        }
        else if (data.stepDownHeld)
        {
            StepDown(viewer, *node);
            data.stepDownHeld = data.buttonDown;
            data.refresh = kRefreshTicks;
        }
    }
    else if (data.holdOff > 0)
        --data.holdOff;
    else
    {
        bool changed = false;
        for (const auto& node : data.nodes)
        {
            int32_t value = 0;
            CGadget_Parameter* parameter = node->parameter.Get();
            // A parameter that is gone or cannot be read leaves the last value on display.
            if (parameter && parameter->GetEffectiveIntegerValue(value) && value != node->value)
            {
                node->value = value;
                changed = true;
            }
        }
        if (changed)
        {
            Redraw(viewer);
            data.refresh = kRefreshTicks;
        }
    }
    // A count of 5 set above drops to 4 in the same tick, so the redraw comes on the fourth tick
    // after it. Each further change restarts the count.
    if (data.refresh > 0 && --data.refresh == 0)
        Redraw(viewer);
}

bool CPanelPageItem_DynamicDialog::GetPropertyPageClasses(std::vector<std::string>& classes) const
{
    return ListPropertyPages(classes, {"CDialog_ObjectProperty_PI_Color"});
}
