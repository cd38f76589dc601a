// CPanelLayout's drops: configuration components dragged from the editor's other views onto the
// keys, the page items and the page of the panel layout view.
//
// Entering, the first component of an accepted class decides the remembered effect (link, copy
// with Ctrl); a monitor wall shows where it would be placed. Over a key the key answers (no
// effect for views, link for key pictures, copy with Ctrl, link when its button takes
// attachments), else the page item under the pointer answers for itself, else only a monitor
// wall is taken. A drag resting on a key for 500 ms selects it. Holding Alt during the drag drops
// the first component at once, once per press (the drag list's latch), and takes it off the
// list, so that the next press drops the next one.
//
// A drop: a monitor wall becomes a monitor-wall item on the page; off the keys the page item
// under the point takes the drop; a copy drop gives the key's button a secondary command for
// every component (key pictures also become its picture); a link drop attaches each component to
// a key, the next component to the next key of the group, until a key already has an
// attachment.
#include <initializer_list>

#include "document/drag_components.h"
#include "gadgets/gadget_parameter.h"
#include "model/monitor_wall.h"
#include "model/node.h"
#include "model/signal.h"
#include "model/view_information.h"
#include "modules/alarm.h"
#include "modules/priority_stack.h"
#include "panels/button_bitmap.h"
#include "panels/model/configuration_page_items.h"
#include "panels/model/page_item.h"
#include "panels/model/panel.h"
#include "panels/model/panel_button.h"
#include "panels/model/panel_page.h"
#include "storage/storage_bin.h"
#include "storage/storage_folder.h"
#include "timing/count_timer.h"
#include "timing/gpi.h"
#include "ui/panel_editor/panel_layout.h"

// The drag list's Alt drop is the one-component drop.
static_assert(CPanelLayout::kEffectOneComponent == kDragEffectAltDrop);

namespace panel_layout_drops {

bool IsKindOfAny(const CMatrix_Component* component, std::initializer_list<const CRuntimeClass*> classes)
{
    if (!component)
        return false;
    for (const CRuntimeClass* cls : classes)
        if (component->IsKindOf(cls))
            return true;
    return false;
}

bool IsKeyPicture(const CMatrix_Component* component)
{
    return IsKindOfAny(component, {CAsset_ButtonBitmap::GetThisClass()});
}

std::vector<CMatrix_Component*> Components(const std::vector<CPanelLayout::SDropped>& dragged)
{
    std::vector<CMatrix_Component*> components;
    components.reserve(dragged.size());
    for (const CPanelLayout::SDropped& entry : dragged)
        components.push_back(entry.component);
    return components;
}

CMonitorWall* FirstWall(const std::vector<CPanelLayout::SDropped>& dragged)
{
    for (const CPanelLayout::SDropped& entry : dragged)
        if (auto* wall = DynamicDowncast<CMonitorWall>(entry.component))
            return wall;
    return nullptr;
}

/// The wall's size (the union of its items) with its top-left corner at the pointer, grown by 4.
SScreenRect WallRectAt(const CMonitorWall& wall, int x, int y)
{
    const CMonitorWall_Item::Rect bounds = wall.GetBounds();
    const int width = bounds[2] - bounds[0];
    const int height = bounds[3] - bounds[1];
    return {x - 4, y - 4, x + width + 4, y + height + 4};
}

}  // namespace panel_layout_drops

std::vector<CPanelLayout::SDropped> CPanelLayout::DragList()
{
    std::vector<SDropped> dragged;
    DragPosition position = GetFirstDragPosition();
    while (CDragComponent* entry = GetNextDragComponent(position))
        dragged.push_back({entry->GetComponent(), entry->GetFlags(), entry});
    return dragged;
}

bool CPanelLayout::IsAttachable(const CMatrix_Component* component)
{
    return panel_layout_drops::IsKindOfAny(
        component, {CmSignal::GetThisClass(), CmNode::GetThisClass(), CMatrix_Storage::GetThisClass(),
                    CGadget_Parameter::GetThisClass(), CTimer::GetThisClass(), CModule_Alarm::GetThisClass(),
                    CModule_AlarmStack::GetThisClass(), CModule_PriorityStack::GetThisClass(),
                    CGpi::GetThisClass()});
}

bool CPanelLayout::IsAcceptedOnEnter(const CMatrix_Component* component)
{
    return panel_layout_drops::IsKindOfAny(
        component, {CmSignal::GetThisClass(), CmNode::GetThisClass(), CMatrix_Storage::GetThisClass(),
                    CGadget_Parameter::GetThisClass(), CAsset_ButtonBitmap::GetThisClass(), CGpi::GetThisClass(),
                    CMonitorWall::GetThisClass()});
}

uint32_t CPanelLayout::DragEnter(int x, int y, uint32_t modifiers)
{
    if (m_Drag.hoverKey)
        m_Host.StopTimer(kTimerDragHover);
    m_Drag = {};
    m_Drag.lastX = x;
    m_Drag.lastY = y;
    for (const SDropped& entry : DragList())
    {
        if (!IsAcceptedOnEnter(entry.component))
            continue;
        if (auto* wall = DynamicDowncast<CMonitorWall>(entry.component))
        {
            m_Drag.enterEffect = kEffectLink;
            m_Drag.wall = true;
            m_Drag.wallRect = panel_layout_drops::WallRectAt(*wall, x, y);
        }
        else
            m_Drag.enterEffect = (modifiers & eePanelMod_Ctrl) ? kEffectCopy : kEffectLink;
        break;
    }
    return m_Drag.enterEffect;
}

std::optional<uint32_t> CPanelLayout::KeyDragEffect(CPanel_Item& key, uint32_t modifiers,
                                                    const std::vector<SDropped>& dragged) const
{
    for (const SDropped& entry : dragged)
        if (panel_layout_drops::IsKindOfAny(entry.component, {CMatrix_ViewInformation::GetThisClass()}))
            return kEffectNone;
    if (!dragged.empty() && panel_layout_drops::IsKeyPicture(dragged.front().component))
        return kEffectLink;
    if (modifiers & eePanelMod_Ctrl)
        return kEffectCopy;
    if (key.AcceptsAttachment(m_Page))
        return kEffectLink;
    return std::nullopt;  // as over the page
}

uint32_t CPanelLayout::DragOver(int x, int y, uint32_t modifiers)
{
    if (m_Drag.wall)
        m_Drag.wallRect = {x - 4, y - 4, x - 4 + m_Drag.wallRect.Width(), y - 4 + m_Drag.wallRect.Height()};
    m_Drag.lastX = x;
    m_Drag.lastY = y;
    // Alt drops the first component at once (the drop takes it off the list).
    SDragDropTarget target;
    target.refreshFeedback = [this] { m_Host.InvalidateAll(); };
    target.drop = [this](uint32_t effect, int px, int py) { Drop(px, py, effect); };
    DragOverComponents(target, m_Drag.enterEffect, (modifiers & eePanelMod_Alt) ? kDragKeyAlt : 0, x, y);

    const std::vector<SDropped> dragged = DragList();
    CPanel_Item* key = m_Panel ? KeyAt(x, y) : nullptr;
    TrackDragHoverKey(key);
    std::optional<uint32_t> effect;
    if (key && m_Page >= 0)
        effect = KeyDragEffect(*key, modifiers, dragged);
    if (effect)
        SetDropTargetItem(nullptr);
    else
    {
        CPanelPage_Item* item = m_Panel ? PageItemAt(x, y) : nullptr;
        SetDropTargetItem(item);
        if (item)
            effect = static_cast<uint32_t>(item->OnDragOver(panel_layout_drops::Components(dragged), x, y));
        else
            effect = m_Drag.wall && m_Page >= 0 ? m_Drag.enterEffect : kEffectNone;
    }
    m_Drag.overEffect = *effect;
    return m_Drag.overEffect;
}

void CPanelLayout::DragLeave()
{
    SetDropTargetItem(nullptr);
    TrackDragHoverKey(nullptr);
    m_Drag = {};
}

std::optional<SScreenRect> CPanelLayout::GetWallHighlight() const
{
    if (!m_Drag.wall)
        return std::nullopt;
    return m_Drag.wallRect;
}

void CPanelLayout::SetDropTargetItem(CPanelPage_Item* item)
{
    if (item == m_Drag.targetItem)
        return;
    if (m_Drag.targetItem)
    {
        m_Drag.targetItem->OnDragLeave();
        Redraw(*m_Drag.targetItem);
    }
    m_Drag.targetItem = item;
}

void CPanelLayout::TrackDragHoverKey(CPanel_Item* key)
{
    if (key == m_Drag.hoverKey)
        return;
    m_Drag.hoverKey = key;
    if (key)
        m_Host.StartTimer(kTimerDragHover, kDragHoverMs);
    else
        m_Host.StopTimer(kTimerDragHover);
}

void CPanelLayout::OnTimer(int32_t id)
{
    if (id != kTimerDragHover)
        return;
    m_Host.StopTimer(kTimerDragHover);
    if (m_Drag.hoverKey)
        Select(m_Drag.hoverKey, false, true);
}

void CPanelLayout::ForgetDragObject(int32_t hint, const CMatrix_Component* object)
{
    if (!object)
        return;
    if (object == m_Drag.targetItem)
        m_Drag.targetItem = nullptr;
    if (object == m_Drag.hoverKey ||
        (object == m_Panel && static_cast<EViewUpdateHint>(hint) == EViewUpdateHint::PanelDeleted))
        TrackDragHoverKey(nullptr);
}

CPanel_Item* CPanelLayout::NextKeyInGroup(const CPanel_Item& key) const
{
    if (!m_Panel)
        return nullptr;
    bool after = false;
    for (int32_t i = 0; i < m_Panel->GetItemCount(); ++i)
    {
        CPanel_Item* other = m_Panel->PeekItem(i);
        if (!other)
            continue;
        if (other == &key)
        {
            after = true;
            continue;
        }
        if (after && other->GetSection() == key.GetSection() &&
            (IsLayoutMode() || IsInsidePanel(KeyRect(*other), m_Panel->GetWidth(), m_Panel->GetHeight())))
            return other;
    }
    return nullptr;
}

bool CPanelLayout::Drop(int x, int y, uint32_t effect)
{
    const bool oneComponent = (effect & kEffectOneComponent) != 0;
    SetDropTargetItem(nullptr);
    const std::vector<SDropped> dragged = DragList();
    bool result = false;
    if (!m_Panel || dragged.empty())
        result = false;
    else if (CMonitorWall* wall = panel_layout_drops::FirstWall(dragged); wall && m_Page >= 0)
        result = DropMonitorWall(*wall, panel_layout_drops::WallRectAt(*wall, x, y));
    else if (CPanel_Item* key = m_Page >= 0 ? KeyAt(x, y) : nullptr)
        result = DropOnKey(*key, effect, dragged);
    else if (CPanelPage_Item* item = PageItemAt(x, y))
    {
        result = item->OnDrop(panel_layout_drops::Components(dragged), x, y) != 0;
        Redraw(*item);
    }
    // An Alt drop leaves the drag going on; any other drop ends it.
    if (!oneComponent)
        DragLeave();
    return result;
}

bool CPanelLayout::DropMonitorWall(CMonitorWall& wall, const SScreenRect& rect)
{
    CPanel_Page* page = PageInUse();
    if (!page)
        return false;
    auto* item = new CPanelPageItem_MonitorWall(page, {rect.left, rect.top, rect.right, rect.bottom}, &wall);
    Redraw(*item);
    m_Panel->SetModified(m_Panel);
    m_Panel->UpdateLayout(false);
    return true;
}

bool CPanelLayout::DropOnKey(CPanel_Item& key, uint32_t effect, const std::vector<SDropped>& dragged)
{
    const bool oneComponent = (effect & kEffectOneComponent) != 0;
    // The one-component drop: the first component taken leaves the drag list, the drop ends.
    const auto takeOne = [&](const SDropped& entry) {
        if (entry.entry)
            RemoveDragComponent(entry.entry);
        Redraw(key);
        return true;
    };
    if (effect & kEffectCopy)
    {
        for (const SDropped& entry : dragged)
        {
            CPanel_Button* button = entry.component ? key.GetOrCreateKey(m_Page) : nullptr;
            if (!button)
                continue;
            if (panel_layout_drops::IsKeyPicture(entry.component))
                button->DropPicture(entry.component);
            button->CreateDefaultCommand(entry.component);
            if (oneComponent)
                return takeOne(entry);
        }
        Redraw(key);
        m_Host.ShowProperties(GetPropertyObject());
        return false;
    }
    bool taken = false;
    CPanel_Item* target = &key;
    for (const SDropped& entry : dragged)
    {
        if (!target)
            break;
        if (panel_layout_drops::IsKeyPicture(entry.component))
        {
            CPanel_Button* button = target->GetOrCreateKey(m_Page);
            if (button && button->DropPicture(entry.component))
            {
                taken = true;
                Redraw(*target);
                if (oneComponent)
                    return takeOne(entry);
            }
            continue;
        }
        if (!target->AcceptsAttachment(m_Page) || !IsAttachable(entry.component))
            continue;
        if (target->AttachComponent(m_Page, entry.component, entry.flags))
        {
            taken = true;
            Redraw(*target);
            m_Host.ShowProperties(GetPropertyObject());
        }
        if (oneComponent)
            return takeOne(entry);
        CPanel_Item* next = NextKeyInGroup(*target);
        target = next && !next->GetAttachedComponent(m_Page) ? next : nullptr;
    }
    Redraw(key);
    return taken;
}
