// Norv MNOPL driver: peak and correlation meters. A consumer subscribes on the item's "Metering"
// block; values arrive per item many times a second and are published once per meter cycle (a
// cycle ends when an item already waiting reports again), only the changed ones. Of two drivers
// of one link group only one publishes at a time.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "comm/link_group.h"
#include "core/precise_clock.h"
#include "core/trace.h"
#include "core/utility.h"
#include "drivers/routers/norv_mnopl.h"
#include "drivers/routers/norv_publish.h"

using namespace norv;

namespace {

constexpr uint32_t kNodeMetering = 15;
constexpr uint32_t kParameterPeak = 5;
constexpr uint32_t kParameterCorrelation = 6;
constexpr uint32_t kStreamElement = 34;
constexpr uint32_t kSubscribe = 1001;
constexpr uint32_t kUnsubscribe = 1002;
constexpr uint16_t kSubscribePeak = 0xDF02;
constexpr uint16_t kUnsubscribePeak = 0xDF03;
constexpr uint16_t kSubscribeCorrelation = 0xDF05;
constexpr uint16_t kUnsubscribeCorrelation = 0xDF06;
/// A partner that handled no batch for this long leaves the metering to us (100 ns ticks).
constexpr uint64_t kPartnerQuietTicks = 500 * 10000;

// Guards g_NextIndex, which the drivers of the whole process share, so two of them can't hand out
// the same stream index. Counting starts at 1 because 0 on an item means that it has no index yet.
std::mutex g_IndexLock;
uint32_t g_NextIndex = 1;
std::atomic<int32_t> g_PpmAverage{0};
std::atomic<uint32_t> g_PeakColours{0};
std::atomic<uint32_t> g_CorrelationColours{0};

/// The peak bar of a value: "" below the scale, ">>" appended above it.
std::string PeakBar(int16_t value, bool& over, bool& under)
{
    // Capping at 480 keeps the logarithm below defined: its argument is 1 at 480 and would reach 0
    // at 512.
    const double v = std::min<int>(value, 480);
    // The scale is logarithmic: 480 gives 64, 0 gives 27 (the argument is 16) and -3808 gives 0
    // (the argument is 135). The cast cuts towards zero, so it takes a result of -1 or less to
    // count as under.
    const int level = static_cast<int>(64.0 - 64.0 * std::log(1.0 - (v - 480.0) / 32.0) / std::log(135.0));
    over = level > 63;
    under = level < 0;
    if (under)
        return {};
    return std::string(over ? 75 : static_cast<size_t>(11 + level), '-');
}

}  // namespace

int32_t norv::GetPpmAverage() { return g_PpmAverage.load(); }

// Stores the value and tells whether it is worth publishing: it differs from the last one, or a
// full second (10,000,000 ticks of 100 ns) has passed since this last returned true. A steady
// value is thus refreshed about once a second.
bool CNorvItem::UpdateMeter(int16_t& last, uint64_t& time, int16_t value)
{
    const uint64_t now = GetPreciseTime();
    const bool changed = value != last || now - time >= 1000 * 10000ull;
    last = value;
    if (changed)
        time = now;
    return changed;
}

// Gives the item its stream index on first use and returns the same one afterwards: the first item
// gets 1, the next 9, then 17. Peak and correlation of an item share it.
uint32_t CSerial_XSwitch_Norv_Mnopl::AssignMeterIndex(CNorvItem& item)
{
    std::lock_guard hold(g_IndexLock);
    if (item.GetMeterIndex() == 0)
    {
        item.SetMeterIndex(g_NextIndex);
        g_NextIndex += 8;
    }
    return item.GetMeterIndex();
}

// Decides between the drivers of a link group by their time stamps. The active one renews its
// stamp on each cycle and the passive one leaves its own alone, so a partner stamp 300 ms old
// makes this driver passive and one 500 ms old makes it active. A partner with stamp 0 has not
// metered yet and is ignored.
bool CSerial_XSwitch_Norv_Mnopl::EvaluateMeteringActive()
{
    bool active = true;
    const uint64_t now = GetPreciseTime();
    if (CSerial_AdminItemLink* group = GetLinkGroup())
        for (CSerial_AdminItem* member : group->GetMembers())
            if (auto* partner = dynamic_cast<CSerial_XSwitch_Norv_Mnopl*>(member); partner && partner != this)
                if (const uint64_t time = partner->GetMeterTime(); time != 0)
                    active = now >= time + kPartnerQuietTicks;
    if (active != m_bMeteringActive)
    {
        m_bMeteringActive = active;
        TracePlain("~CC%s --- %s - Norv: Metering is now %s", FormatCurrentTimeOfDay().c_str(),
                   GetDisplayName().c_str(), active ? "active" : "passive");
    }
    if (active)
        m_MeterTime.store(now, std::memory_order_release);
    return active;
}

void CSerial_XSwitch_Norv_Mnopl::OnMeterValue(bool peak, const uint8_t* frame, CNorvItem& item)
{
    // The value lies behind the 8-byte header and the 4-byte item address, so the caller must pass
    // at least 14 bytes.
    const auto value = static_cast<int16_t>(ReadWord(frame + 12));
    const bool changed = peak ? item.UpdatePeak(value) : item.UpdateCorrelation(value);
    uint32_t CNorvItem::*flagsOf = peak ? &CNorvItem::m_PeakFlags : &CNorvItem::m_CorrelationFlags;
    std::vector<CNorvItem*>& list = peak ? m_PpmItems : m_CorrelationItems;
    // With reports A, B, A the second A publishes the batch of A and B, and then A opens the next
    // list. kMeterListed on an item must match its presence in the list, so both are cleared
    // together.
    if (item.*flagsOf & kMeterListed)
    {
        // The item reports again: one meter cycle is complete.
        const bool active = EvaluateMeteringActive();
        // Running mean of the batch size, halves rounded up: 21 items after a mean of 10 give (21
        // + 10 + 1) / 2 = 16. It is one figure for the whole process.
        if (peak)
            g_PpmAverage = (static_cast<int32_t>(list.size()) + g_PpmAverage.load() + 1) / 2;
        std::unique_ptr<CGlow_Node> sources, targets;
        std::unique_ptr<CGlow_Special> values;
        for (CNorvItem* waiting : list)
        {
            uint32_t& flags = waiting->*flagsOf;
            // Cleared for a passive driver too. The announce and changed flags stay set there, so
            // they are served once this driver turns active.
            flags &= ~kMeterListed;
            if (!active)
                continue;
            if (flags & kMeterAnnounce)
            {
                // The changed flag is forced so that a first value follows the announcement even
                // when the meter stands still.
                flags = (flags & ~kMeterAnnounce) | kMeterChanged;
                // item { 15 { PRIVATE 5/6 { 34 { PRIVATE 1 = stream index } } } }
                auto* stream = new CGlow_Node(kStreamElement);
                stream->AddInteger(kEmberClassPrivate, 1, static_cast<int32_t>(AssignMeterIndex(*waiting)));
                auto* parameter = new CGlow_Parameter(peak ? kParameterPeak : kParameterCorrelation);
                parameter->AddChild(stream);
                CGlow_Node* metering = NewNode(kNodeMetering);
                metering->AddChild(parameter);
                CGlow_Node* itemNode = NewNode(waiting->GetAddress());
                itemNode->AddChild(metering);
                const bool target = IsTargetAddress(waiting->GetAddress());
                std::unique_ptr<CGlow_Node>& side = target ? targets : sources;
                if (!side)
                    side = std::make_unique<CGlow_Node>(target ? 2u : 1u);
                side->AddChild(itemNode);
            }
            // Index 0 means that no meter of this item has been announced, so its values are not
            // published.
            if (waiting->GetMeterIndex() != 0 && (flags & kMeterChanged))
            {
                flags &= ~kMeterChanged;
                if (!values)
                    values = std::make_unique<CGlow_Special>(kStreamElement);
                auto* parameter = new CGlow_Parameter(waiting->GetMeterIndex());
                parameter->AddIntegerValue(peak ? waiting->GetLastPeak() : waiting->GetLastCorrelation());
                values->AddChild(parameter);
            }
        }
        list.clear();
        // Announcements go out before the values, because a consumer can place a value only by the
        // stream index announced to it.
        for (auto* side : {&sources, &targets})
            if (*side && (*side)->HasChildren())
                Publish(std::move(*side));
        if (values && values->HasChildren())
            Publish(std::move(values));
    }
    if (!(item.*flagsOf & kMeterListed))
    {
        item.*flagsOf |= kMeterListed;
        list.push_back(&item);
    }
    if (changed)
        item.*flagsOf |= kMeterChanged;
    if (IsTraceIfOn(kNorvTraceFlag))
        TraceMeterValue(peak, item, value, changed);
}

void CSerial_XSwitch_Norv_Mnopl::TraceMeterValue(bool peak, const CNorvItem& item, int16_t value, bool changed)
{
    // The item keeps the colour letter it gets on its first trace, 'A' to 'O' in turn, which is
    // why the const item is written to.
    auto& colourItem = const_cast<CNorvItem&>(item);
    if (colourItem.m_MeterColour == 0)
        colourItem.m_MeterColour = 'A' + static_cast<int32_t>((peak ? g_PeakColours : g_CorrelationColours)++ % 15);
    const char colour = static_cast<char>(item.m_MeterColour);
    const char* mark = m_bMeteringActive ? (changed ? "<<<" : " <<") : (changed ? "---" : " --");
    const std::string time = FormatCurrentTimeOfDay();
    const std::string head = time + " " + mark + " " + GetDisplayName() + " - " + ItemText(item) + " ~C" + colour;
    if (!peak)
    {
        // One step per ten units, cut towards zero: 109 gives 10 and lands on index 21, the last
        // blank before '>', while 110 gives 11 and prints '?'. Value 0 lands on index 11, the
        // middle.
        const int position = value / 10;
        if (position < -10 || position > 10)
        {
            TraceIf(kNorvTraceFlag, "%sCoM: ?", head.c_str());
            return;
        }
        std::string scale = "<          |          >";
        scale[static_cast<size_t>(11 + position)] = '*';
        TraceIf(kNorvTraceFlag, "%sCoM: %s", head.c_str(), scale.c_str());
        return;
    }
    bool over = false, under = false;
    const std::string bar = PeakBar(value, over, under);
    if (under)
        TraceIf(kNorvTraceFlag, "%sPPM: ", head.c_str());
    else if (m_bMeteringActive)
        TraceIf(kNorvTraceFlag, "%sPPM: %s%s", head.c_str(), bar.c_str(), over ? ">>" : "");
    else
        TraceIf(kNorvTraceFlag, "%sPPM: %u %s%s", head.c_str(), item.GetMeterIndex(), bar.c_str(), over ? ">>" : "");
}

// ---- subscriptions --------------------------------------------------------------------------------

void CSerial_XSwitch_Norv_Mnopl::OnMeterRequest(CNorvItem& item, uint32_t number, const CEmber_Node& request)
{
    const CEmber_Node* stream = nullptr;
    for (const auto& child : request.GetChildList())
        if (child->GetTagClass() == kEmberClassContext && child->GetTagNumber() == kStreamElement)
            stream = child.get();
    if (!stream || (number != kParameterPeak && number != kParameterCorrelation))
        return;
    const bool peak = number == kParameterPeak;
    for (const auto& child : stream->GetChildList())
    {
        if (child->GetTagClass() != kEmberClassPrivate)
            continue;
        const uint32_t what = child->GetTagNumber();
        if (what != kSubscribe && what != kUnsubscribe)
            continue;
        const bool subscribe = what == kSubscribe;
        TraceIf(1, "~CB%s --- %s - Norv: %s - %s %s Meter", FormatCurrentTimeOfDay().c_str(), GetDisplayName().c_str(),
                ItemText(item).c_str(), subscribe ? "Subscribe" : "Unsubscribe", peak ? "Peak" : "Correlation");
        // Only a subscription asks for an announcement. OnMeterValue sends it at the end of a
        // cycle, and a repeated subscription announces the same index again.
        if (subscribe)
            (peak ? item.m_PeakFlags : item.m_CorrelationFlags) |= kMeterAnnounce;
        QueueMeterSubscription(&item, peak ? (subscribe ? kSubscribePeak : kUnsubscribePeak)
                                           : (subscribe ? kSubscribeCorrelation : kUnsubscribeCorrelation));
    }
}

void CSerial_XSwitch_Norv_Mnopl::QueueMeterSubscription(CNorvItem* item, uint16_t code)
{
    std::lock_guard hold(m_MeterLock);
    if (std::any_of(m_MeterSubscriptions.begin(), m_MeterSubscriptions.end(),
                    [&](const SNorvSubscribe& s) { return s.item == item && s.code == code; }))
        return;
    if (m_MeterSubscriptions.size() >= kMeterQueueLimit)
    {
        TraceLine("meter subscription queue full (" + std::to_string(kMeterQueueLimit) + "), request dropped", 'E');
        return;
    }
    m_MeterSubscriptions.push_back({item, code});
}

size_t CSerial_XSwitch_Norv_Mnopl::GetMeterQueueCount()
{
    std::lock_guard hold(m_MeterLock);
    return m_MeterSubscriptions.size();
}

void CSerial_XSwitch_Norv_Mnopl::SendNextMeterSubscription()
{
    // This runs in the tick, so a busy lock is not waited for; the entry is tried again on a later
    // tick.
    std::unique_lock hold(m_MeterLock, std::try_to_lock);
    if (!hold.owns_lock() || m_MeterSubscriptions.empty())
        return;
    const SNorvSubscribe next = m_MeterSubscriptions.front();
    m_MeterSubscriptions.pop_front();
    // Released before the frame goes out, so that callers queueing a subscription don't wait for
    // the write.
    hold.unlock();
    std::vector<uint8_t> frame = NewFrame(next.code, eeNorvKind_Set, 0, m_SenderByte, 4);
    PutLong(frame.data() + kHeaderSize, next.item->GetAddress());
    SendFrame(frame);
}

void CSerial_XSwitch_Norv_Mnopl::RequestMeterStreams(CNorvItem& item, bool correlation)
{
    // Offers the meters under the same numbers that OnMeterRequest accepts, with correlation left
    // out unless the caller asks for it.
    CGlow_Node* metering = NewNode(kNodeMetering, "Metering");
    metering->AddChild(NewParameter(kParameterPeak, "PPM", EnumDescription("Stream"), 0));
    if (correlation)
        metering->AddChild(NewParameter(kParameterCorrelation, "Correlation", EnumDescription("Stream"), 0));
    PublishForItem(item, metering);
}
