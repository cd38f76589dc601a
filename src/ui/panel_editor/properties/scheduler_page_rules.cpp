/*
 * Carries a scheduler item's channel list and display options between the item and plain page
 * state, holding a CPageStoreLock around reads and writes of the item. CChannelTicks::Load fills
 * the ticked list that Click edits and Store writes back, so Load has to come first. Both store
 * functions compare with the item's current values under the write lock and leave an equal item
 * alone, so storing unchanged values does not mark it modified.
 */
#include "ui/panel_editor/properties/scheduler_page_rules.h"

#include <algorithm>

#include "model/matrix.h"
#include "panels/model/configuration_page_items.h"
#include "ui/panel_editor/properties/page_store_lock.h"

namespace scheduler_page {

namespace {

/// The configuration's timeline channels, in list order.
std::vector<CTimeline_Channel*> ConfiguredChannels(const CPanelPageItem_Scheduler& item)
{
    // Stays empty when the item has no matrix, so Load then returns no rows and Store keeps no
    // channel.
    std::vector<CTimeline_Channel*> channels;
    if (CMatrix* root = item.GetMatrix())
        for (CMatrix_Component* element : root->GetTimelineChannels())
            if (auto* channel = dynamic_cast<CTimeline_Channel*>(element))
                channels.push_back(channel);
    return channels;
}

}  // namespace

std::vector<SChannelRow> CChannelTicks::Load(const CPanelPageItem_Scheduler& item)
{
    m_Ticked.clear();
    {
        const CPageStoreLock lock(item, false);
        for (int i = 0; i < item.GetChannels().GetSize(); ++i)
            if (CTimeline_Channel* channel = item.GetChannels().GetAt(i))
                m_Ticked.push_back(channel);
    }
    // A ticked channel that is no longer configured gets no row but stays in m_Ticked until Store
    // filters it out.
    std::vector<SChannelRow> rows;
    for (CTimeline_Channel* channel : ConfiguredChannels(item))
        rows.push_back({channel->GetShortName(), channel,
                        std::find(m_Ticked.begin(), m_Ticked.end(), channel) != m_Ticked.end()});
    // Stable, so channels with equal names keep their list order.
    std::stable_sort(rows.begin(), rows.end(), [](const SChannelRow& a, const SChannelRow& b) { return a.name < b.name; });
    return rows;
}

bool CChannelTicks::Click(CTimeline_Channel* channel, bool ticked)
{
    // Decided before the erase, while the size still counts the clicked channel. With {b}, a click
    // on ticked b gives true and b stays; with {b, c} it gives false and leaves {c}.
    const bool now = m_Ticked.size() < 2 || !ticked;
    // Erasing first means a channel never appears twice after the push.
    std::erase(m_Ticked, channel);
    if (now)
        m_Ticked.push_back(channel);
    return now;
}

bool CChannelTicks::Store(CPanelPageItem_Scheduler& item) const
{
    // Ticked pointers are only compared here, never dereferenced, since a channel may have left
    // the configuration after Load.
    const std::vector<CTimeline_Channel*> configured = ConfiguredChannels(item);
    std::vector<CTimeline_Channel*> kept;
    for (CTimeline_Channel* channel : m_Ticked)
        if (std::find(configured.begin(), configured.end(), channel) != configured.end())
            kept.push_back(channel);
    const CPageStoreLock lock(item, true);
    const auto& current = item.GetChannels();
    // Order counts: {a, c} against {c, a} is a change. Unequal sizes skip the loop, which keeps
    // the index into kept in range.
    bool same = current.GetSize() == static_cast<int>(kept.size());
    for (int i = 0; same && i < current.GetSize(); ++i)
        same = current.GetAt(i) == kept[static_cast<size_t>(i)];
    if (same)
        return false;
    item.SetChannels(kept);  // marks the item modified
    return true;
}

int ButtonOfType(int32_t type)
{
    switch (type)
    {
    case CPanelPageItem_Scheduler::eeType_Bar: return 0;
    case CPanelPageItem_Scheduler::eeType_List: return 1;
    case CPanelPageItem_Scheduler::eeType_AutomationList: return 2;
    case CPanelPageItem_Scheduler::eeType_Calendar: return 3;
    default: return -1;
    }
}

int32_t TypeOfButton(int button)
{
    static constexpr int32_t kTypes[kTypeButtons] = {
        CPanelPageItem_Scheduler::eeType_Bar, CPanelPageItem_Scheduler::eeType_List,
        CPanelPageItem_Scheduler::eeType_AutomationList, CPanelPageItem_Scheduler::eeType_Calendar};
    // -1 falls back to the bar, so a type without a button does not survive the trip through
    // ButtonOfType and back.
    return button >= 0 && button < kTypeButtons ? kTypes[button] : CPanelPageItem_Scheduler::eeType_Bar;
}

namespace {

// Takes no lock itself; both callers already hold one. The values fill SOptions by position, so
// their order must follow its fields.
SOptions Read(const CPanelPageItem_Scheduler& item)
{
    return {item.GetType(),     item.IsViewOnly(),     item.IsShowHeader(), item.IsReadOnly(),
            item.GetStartRow(), item.GetVisibleRows(), item.GetRowHeight(), item.GetBackgroundColor(),
            item.GetFrameColor()};
}

}  // namespace

SOptions LoadOptions(const CPanelPageItem_Scheduler& item)
{
    const CPageStoreLock lock(item, false);
    return Read(item);
}

bool StoreOptions(CPanelPageItem_Scheduler& item, const SOptions& options)
{
    {
        const CPageStoreLock lock(item, true);
        if (Read(item) == options)
            return false;
        // One differing field is enough to run all the setters.
        item.SetType(options.type);
        item.SetViewOnly(options.wallMode);
        item.SetShowHeader(options.showHeader);
        item.SetReadOnly(options.readOnly);
        item.SetBackgroundColor(options.background);
        item.SetFrameColor(options.text);
        item.SetRows(options.visibleRows, options.startRow, options.rowHeight);  // marks the item modified
    }
    return true;
}

SEnabled EnabledFor(const SOptions& options)
{
    // A list with wall mode on yields {false, false}; the stored flag itself is not touched.
    const bool bar = options.type == CPanelPageItem_Scheduler::eeType_Bar;
    return {bar, bar && options.wallMode};
}

}  // namespace scheduler_page
