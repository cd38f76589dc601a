// The scheduler item's "Channels" and "Options" pages without a window.
//
// Channels: one row per timeline channel of the configuration, sorted by name, ticked when the
// item shows it. The page keeps the ticked channels in the order the user ticked them; once one
// is ticked the last one cannot be unticked. Storing keeps only channels still configured.
//
// Options: the display type (four radio buttons; "AutomationBar" has none), wall mode, header,
// rows, read only and the event colours (fill and text: the item's fill and frame colours).
// "Wall Mode" applies to the schedule bar only, the header and rows only to a bar in wall mode.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CPanelPageItem_Scheduler;
class CTimeline_Channel;

namespace scheduler_page {

struct SChannelRow
{
    std::string name;
    CTimeline_Channel* channel = nullptr;
    bool ticked = false;
};

/// The channels page's state while it is loaded.
class CChannelTicks
{
public:
    /// The configuration's channels as rows (sorted by name); the item's channels become the
    /// ticked list.
    std::vector<SChannelRow> Load(const CPanelPageItem_Scheduler& item);
    /// A click on a row's check mark: its new state (a row stays ticked while fewer than two
    /// are). The channel moves to the end of the ticked list when ticked.
    bool Click(CTimeline_Channel* channel, bool ticked);
    /// The ticked channels still configured, in ticking order, become the item's; true when
    /// that changed the item (it is then marked modified).
    bool Store(CPanelPageItem_Scheduler& item) const;
    const std::vector<CTimeline_Channel*>& Ticked() const { return m_Ticked; }

private:
    std::vector<CTimeline_Channel*> m_Ticked;
};

/// The four type radio buttons: "Schedule Bar", "Schedule List", "Automation List", "Calendar".
inline constexpr int kTypeButtons = 4;
inline constexpr const char* kTypeButtonTexts[kTypeButtons] = {"Schedule Bar", "Schedule List", "Automation List",
                                                               "Calendar"};
/// The button of a type (-1: none, as for "AutomationBar").
int ButtonOfType(int32_t type);
int32_t TypeOfButton(int button);

struct SOptions
{
    int32_t type = 0;
    bool wallMode = false;
    bool showHeader = true;
    bool readOnly = false;
    int32_t startRow = 0;
    int32_t visibleRows = 22;
    int32_t rowHeight = 87;
    uint32_t background = 0;
    uint32_t text = 0;
    friend bool operator==(const SOptions&, const SOptions&) = default;
};
SOptions LoadOptions(const CPanelPageItem_Scheduler& item);
/// Writes what differs; true when the item changed (it is then marked modified).
bool StoreOptions(CPanelPageItem_Scheduler& item, const SOptions& options);

struct SEnabled
{
    bool wallMode = false;
    /// "Show Header", "Start Row", "Visible Rows", "Row Height".
    bool rows = false;
};
SEnabled EnabledFor(const SOptions& options);

}  // namespace scheduler_page
