// The panel's lists (timeline channels, scheduled events, reporting events, alarm modules,
// storage folders and bins, streamed parameters) kept up to date through the link's own
// notification queue: made and primed on the first render pass of an active link, drained on
// the tick, at most about 1 ms and one render message per tick, and not at all while the bus
// has a backlog of writes.
//
// The queue pointer is shared with the bound context's tick (DeliverNotification) and the
// parameter pushes come from the gadgets' threads: both only queue work under their own small
// locks; everything sent goes out from the link's tick under the bus master's item lock.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

#include "comm/express.h"
#include "comm/s101/s101_bus_master.h"
#include "core/notification_queue.h"
#include "core/precise_clock.h"
#include "core/trace.h"
#include "core/utility.h"
#include "document/matrix_document.h"
#include "engine/queued.h"
#include "gadgets/gadget_parameter.h"
#include "model/matrix.h"
#include "model/reporting_event.h"
#include "model/request_seam.h"
#include "modules/alarm.h"
#include "panels/link/panel_link.h"
#include "panels/link/panel_link_tags.h"
#include "storage/storage_bin.h"
#include "storage/storage_folder.h"
#include "storage/stored_entry.h"
#include "timing/timeline_channel.h"
#include "timing/timeline_event.h"
#include "timing/timeline_occurrence.h"

namespace panel_link_notifications_detail {

/// Tags of the notification trees.
enum ENotificationTag : uint16_t
{
    eeTag_Deleted = 0x1E00,           // value node 0: the deleted components of a drain
    eeTag_DeletedRsn = 0x102E,        // RSN of one deleted component
    eeTag_Timeline = 0x102D,          // value node 0: timeline channels and scheduled events
    eeTag_BinEntries = 0x2017,        // component node: a bin's stored entries for the scheduler
    eeTag_BinEntry = 0x2018,          // component node: one stored entry
    eeTag_EntryText = 0x211D,         // text: the entry as the scheduler shows it
    eeTag_EntryPhases = 0x2152,       // text: the entry's phase letters
    eeTag_ParameterPush = 0x201D,     // value node 0: a parameter push
    eeTag_PushKind = 0x2101,          // int: 1 value, 4 data block
};

constexpr int32_t kPushValue = 1;
constexpr int32_t kPushData = 4;
/// A parameter notification of the context is passed on only with this bit in its kind.
constexpr int32_t kParameterNotificationBit = 0x10000000;

/// "P", "B", "E", "R" for the entry's phase bits 0x100, 0x200, 0x400, 0x800.
std::string PhaseLetters(uint32_t flags)
{
    static constexpr struct
    {
        uint32_t bit;
        char letter;
    } kPhases[] = {{0x100, 'P'}, {0x200, 'B'}, {0x400, 'E'}, {0x800, 'R'}};
    std::string letters;
    for (const auto& phase : kPhases)
        if (flags & phase.bit)
            letters += phase.letter;
    return letters;
}

/// The value node under the root, made on first use.
CExpressNode* NodeOnce(CExpress& tree, CExpressNode*& node, uint16_t tag)
{
    if (!node)
        node = new CExpressNode(&tree, tag, uint32_t{0});
    return node;
}

}  // namespace panel_link_notifications_detail

namespace plnd = panel_link_notifications_detail;

// ---- the queue --------------------------------------------------------------------------------------------

std::shared_ptr<CNotificationQueue> CSerial_S101_Slave_tqzPanel::GetNotificationQueue() const
{
    std::lock_guard hold(m_lockNotifications);
    return m_spNotifications;
}

void CSerial_S101_Slave_tqzPanel::DropNotificationQueue()
{
    std::shared_ptr<CNotificationQueue> gone;
    std::lock_guard hold(m_lockNotifications);
    gone.swap(m_spNotifications);
}

bool CSerial_S101_Slave_tqzPanel::EnsureNotificationQueue()
{
    if (GetNotificationQueue())
        return false;
    std::shared_ptr<CNotificationQueue> queue = CNotificationQueue::Create(GetBusName() + " - tqzPanel");
    {
        std::lock_guard hold(m_lockNotifications);
        m_spNotifications = queue;
    }
    PrimeNotifications(*queue);
    return true;
}

void CSerial_S101_Slave_tqzPanel::PrimeNotifications(CNotificationQueue& queue)
{
    CDocRef document;
    if (!document.IsValid() || !HoldsConfiguration())
        return;
    CMatrix& root = GetMatrix()->GetMatrix();
    for (CMatrix_Component* channel : root.GetTimelineChannels())
        queue.Post(CNotificationEntry::MakeFor(channel, 0));
    for (CMatrix_Component* event : root.GetTimelineEvents())
        queue.Post(CNotificationEntry::MakeFor(event, 0));
    PrimeReportingEvents(root, queue, GetPreciseTime());
}

void CSerial_S101_Slave_tqzPanel::PrimeReportingEvents(CMatrix& root, CNotificationQueue& queue, uint64_t now)
{
    CxLockGuard hold(&root.GetReportingLock(), CxLockGuard::eLockRead);
    std::vector<CMatrix_Component*> events(root.GetReportingEvents().begin(), root.GetReportingEvents().end());
    bool older = false;
    uint64_t previousDay = 0;
    for (auto it = events.rbegin(); it != events.rend(); ++it)
    {
        auto* event = DynamicDowncast<CmReportingEvent>(*it);
        if (!event)
            continue;
        const uint64_t time = event->GetRaisedTime();
        // An event dated after now (a clock set back, a partner's clock ahead) counts as recent.
        if (!older && (time == 0 || time >= now || now - time <= kRecentReportSpan))
        {
            queue.Post(CNotificationEntry::MakeFor(event, 0));
            continue;
        }
        older = true;
        const uint64_t day = time / kDaySpan;
        if (day != previousDay)
        {
            previousDay = day;
            queue.Post(CNotificationEntry::MakeFor(event, kFirstOfDayKind));
            continue;
        }
        const auto* module = DynamicDowncast<CModule_Alarm>(event->GetOrigin());
        if (event->GetClearedTime() == 0 || (module && module->GetAcknowledgeRequired()))
            queue.Post(CNotificationEntry::MakeFor(event, 0));
    }
}

void CSerial_S101_Slave_tqzPanel::DeliverNotification(const std::shared_ptr<CNotificationEntry>& entry)
{
    if (std::shared_ptr<CNotificationQueue> queue = GetNotificationQueue())
        queue->Post(entry);
}

// ---- the drain --------------------------------------------------------------------------------------------

size_t CSerial_S101_Slave_tqzPanel::DrainNotifications()
{
    std::shared_ptr<CNotificationQueue> queue = GetNotificationQueue();
    CSerial_S101_BusMaster* master = GetMaster();
    if (!queue || !queue->HasPending() || (master && master->GetPendingWriteCount() > kMaxPendingWrites))
        return 0;
    CDocRef document;
    if (!document.IsValid() || !HoldsConfiguration())
        return 0;
    const uint64_t start = GetPreciseTime();
    const size_t pending = queue->GetCount();
    CExpress tree;
    CExpressNode* deleted = nullptr;
    CExpressNode* timeline = nullptr;
    bool added = false;
    size_t fetched = 0;
    while (fetched < pending)
    {
        std::shared_ptr<CNotificationEntry> entry = queue->Fetch();
        if (!entry)
            break;
        ++fetched;
        if (entry->GetKind() == CNotificationEntry::eKindDeleted)
        {
            plnd::NodeOnce(tree, deleted, plnd::eeTag_Deleted)->AddRsn(plnd::eeTag_DeletedRsn, entry->GetRsn());
            added = true;
        }
        if (auto* component = DynamicDowncast<CMatrix_Component>(entry->GetComponent()))
            added |= DescribeNotified(tree, timeline, *component, entry->GetKind());
        if (HasElapsedSince(start, kDrainBudgetMs))
            break;
    }
    if (added)
    {
        ExportReferencedComponents(tree);
        SendRenderMessage(tree);
    }
    return fetched;
}

bool CSerial_S101_Slave_tqzPanel::DescribeNotified(CExpress& tree, CExpressNode*& timeline, CMatrix_Component& component,
                                                   int32_t kind)
{
    if (DynamicDowncast<CModule_Alarm>(&component) || DynamicDowncast<CModule_AlarmStack>(&component) ||
        DynamicDowncast<CmReportingEvent>(&component))
    {
        component.ExportExpress(&tree);
        return true;
    }
    if (DynamicDowncast<CTimeline_Channel>(&component) || DynamicDowncast<CTimeline_Event>(&component))
    {
        component.ExportExpress(plnd::NodeOnce(tree, timeline, plnd::eeTag_Timeline));
        return true;
    }
    if (DynamicDowncast<CGadget_Parameter>(&component))
    {
        if ((kind & plnd::kParameterNotificationBit) == 0)
            return false;
        component.ExportExpress(&tree);
        return true;
    }
    if (auto* bin = DynamicDowncast<CMatrix_StorageBin>(&component))
    {
        bin->ExportExpress(&tree);
        auto* entries = new CExpressNode(&tree, plnd::eeTag_BinEntries, bin);
        CxFormatter_Scheduler formatter;
        for (int i = 0; i < bin->GetStoreEntryCount(); ++i)
        {
            CMatrix_Store* stored = bin->GetStoreEntry(i);
            if (!stored)
                continue;
            auto* node = new CExpressNode(entries, plnd::eeTag_BinEntry, stored);
            std::string text;
            formatter.Format(text, stored);
            node->AddText(plnd::eeTag_EntryText, text);
            node->AddText(plnd::eeTag_EntryPhases, plnd::PhaseLetters(stored->GetFlags()));
        }
        return true;
    }
    if (DynamicDowncast<CMatrix_Storage>(&component))
    {
        component.ExportExpress(&tree);
        return true;
    }
    return false;
}

// ---- parameter pushes -------------------------------------------------------------------------------------

void CSerial_S101_Slave_tqzPanel::QueueParameterPush(CMatrix_Component* parameter, int32_t value, const uint8_t* data,
                                                     uint32_t length)
{
    if (!parameter)
        return;
    SParameterPush push;
    push.parameter = CNotificationEntry::MakeFor(parameter, 0);
    push.value = value;
    push.isData = data != nullptr;
    if (data)
        push.data.assign(data, data + length);
    std::lock_guard hold(m_lockPushes);
    if (m_Pushes.size() >= kMaxPendingPushes)
    {
        m_Pushes.pop_front();
        ++m_nDroppedPushes;
    }
    m_Pushes.push_back(std::move(push));
}

void CSerial_S101_Slave_tqzPanel::PushParameterValue(CMatrix_Component* parameter, int32_t value)
{
    QueueParameterPush(parameter, value, nullptr, 0);
}

void CSerial_S101_Slave_tqzPanel::PushParameterData(CMatrix_Component* parameter, const uint8_t* data, uint32_t length)
{
    static const uint8_t kEmpty = 0;
    QueueParameterPush(parameter, 0, data ? data : &kEmpty, data ? length : 0);
}

int32_t CSerial_S101_Slave_tqzPanel::PanelPushValue(int32_t scaling, double userValue, int32_t pushed)
{
    if (scaling != kUserUnitsScaling)
        return pushed;
    const double scaled = std::trunc(userValue * 32.0);
    if (std::isnan(scaled))
        return 0;
    return static_cast<int32_t>(std::clamp(scaled, double{INT32_MIN}, double{INT32_MAX}));
}

/// One message per push:
///
///     0x201D (value 0)
///       0x1003 the parameter: 0x2101 kind (1 value, 4 data), 0x2108 the value (flag) or the data
size_t CSerial_S101_Slave_tqzPanel::SendParameterPushes()
{
    std::deque<SParameterPush> pushes;
    uint32_t dropped = 0;
    {
        std::lock_guard hold(m_lockPushes);
        pushes.swap(m_Pushes);
        dropped = std::exchange(m_nDroppedPushes, 0);
    }
    if (dropped != 0)
        TracePlain("%s - %u parameter pushes dropped (more than %zu waiting)", DeviceText().c_str(), dropped,
                   kMaxPendingPushes);
    size_t sent = 0;
    for (const SParameterPush& push : pushes)
    {
        auto* parameter = DynamicDowncast<CMatrix_Component>(push.parameter->GetComponent());
        if (!parameter)
            continue;  // the parameter went meanwhile
        CExpress tree;
        auto* root = new CExpressNode(&tree, plnd::eeTag_ParameterPush, uint32_t{0});
        auto* node = new CExpressNode(root, panel_link_tags::eeTag_Parameter, parameter);
        if (push.isData)
        {
            node->AddInteger(plnd::eeTag_PushKind, plnd::kPushData);
            node->AddBlob(panel_link_tags::eeTag_ParameterValue, push.data.data(),
                          static_cast<uint32_t>(push.data.size()));
        }
        else
        {
            node->AddInteger(plnd::eeTag_PushKind, plnd::kPushValue);
            int32_t value = push.value;
            if (const auto* gadget = DynamicDowncast<CGadget_Parameter>(parameter))
                value = PanelPushValue(gadget->GetScalingAttribute(), gadget->DeviceToUserValue(push.value), push.value);
            node->AddFlag(panel_link_tags::eeTag_ParameterValue, static_cast<uint32_t>(value));
        }
        if (SendRenderMessage(tree) != 0)
            ++sent;
    }
    return sent;
}

// ---- modified occurrences of a panel's edit ----------------------------------------------------------------

void CSerial_S101_Slave_tqzPanel::MergeModifiedOccurrences(std::vector<CTimeline_ModifiedOccurrence*> added,
                                                           CTimeline_Event& event)
{
    MergeModifiedOccurrences(std::move(added), event, RequesterText());
}

void CSerial_S101_Slave_tqzPanel::MergeModifiedOccurrences(std::vector<CTimeline_ModifiedOccurrence*> added,
                                                           CTimeline_Event& event, const std::string& editor)
{
    const std::string eventText = CMatrix_Component::Describe(&event);
    const auto logChange = [&](const char* verb, const CTimeline_ModifiedOccurrence& record) {
        LogMessage("Scheduled Event \"%s\" - Modified Occurrence %s %s by %s (%s-%s - %s)", eventText.c_str(),
                   FormatDateTime(record.GetPlannedBegin()).c_str(), verb, editor.c_str(),
                   FormatDateTime(record.GetNewBegin()).c_str(), FormatDateTime(record.GetNewEnd()).c_str(),
                   record.IsDisabled() ? "Disabled" : "Enabled");
    };
    std::vector<CTimeline_ModifiedOccurrence*> removed;
    std::vector<CTimeline_ModifiedOccurrence*> modified;
    std::vector<CTimeline_ModifiedOccurrence*> kept;
    std::vector<CTimeline_ModifiedOccurrence*> discarded;
    std::erase(added, nullptr);
    for (CTimeline_ModifiedOccurrence* old : event.TakeModifiedOccurrences())
    {
        const auto match = std::find_if(added.begin(), added.end(), [&](const CTimeline_ModifiedOccurrence* x) {
            return x->GetPlannedBegin() == old->GetPlannedBegin();
        });
        if (match == added.end())
        {
            removed.push_back(old);
            continue;
        }
        CTimeline_ModifiedOccurrence* record = *match;
        added.erase(match);
        if (record->GetNewBegin() == old->GetNewBegin() && record->GetNewEnd() == old->GetNewEnd() &&
            record->IsDisabled() == old->IsDisabled())
        {
            kept.push_back(old);
            discarded.push_back(record);
            continue;
        }
        logChange("modified", *record);
        modified.push_back(record);
        discarded.push_back(old);
    }
    for (CTimeline_ModifiedOccurrence* old : removed)
    {
        LogMessage("Scheduled Event \"%s\" - Modified Occurrence %s removed by %s", eventText.c_str(),
                   FormatDateTime(old->GetPlannedBegin()).c_str(), editor.c_str());
        old->Delete();
    }
    for (CTimeline_ModifiedOccurrence* record : discarded)
        record->Delete();
    // A panel may list its new records in any order; the event's array stays ascending.
    std::stable_sort(added.begin(), added.end(), [](const auto* x, const auto* y) {
        return x->GetPlannedBegin() < y->GetPlannedBegin();
    });
    // The three lists are each ascending: merge them, the added ones first on a tie.
    size_t a = 0, m = 0, k = 0;
    while (a < added.size() || m < modified.size() || k < kept.size())
    {
        const auto begin = [](const std::vector<CTimeline_ModifiedOccurrence*>& list, size_t at) {
            return at < list.size() ? list[at]->GetPlannedBegin() : UINT64_MAX;
        };
        const uint64_t lowest = std::min({begin(added, a), begin(modified, m), begin(kept, k)});
        if (a < added.size() && begin(added, a) == lowest)
        {
            logChange("added", *added[a]);
            event.AppendModifiedOccurrence(added[a++]);
        }
        else if (m < modified.size() && begin(modified, m) == lowest)
            event.AppendModifiedOccurrence(modified[m++]);
        else
            event.AppendModifiedOccurrence(kept[k++]);
    }
}
