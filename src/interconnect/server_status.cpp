/*
 * Turns server records and engine counters into the texts and icons of a status strip and an
 * overlay; nothing is drawn here. BuildServerStatusStrip looks for the local record first, because
 * the partners' icons are chosen by comparison with it, and StatusStripWidth adds up the result
 * with a measuring function from the caller. For the overlay, CollectStatusOverlayFigures copies
 * the live counters into one struct, which the Format functions turn into pairs of texts.
 * CStatusRates keeps the previous byte totals and derives the rates from the difference.
 */
#include "interconnect/server_status.h"

#include <cstdio>
#include <cstdlib>

#include "comm/communication_service.h"
#include "comm/serial_connection.h"
#include "core/notification_queue.h"
#include "core/read_write_lock.h"
#include "core/precise_clock.h"
#include "engine/request_queue.h"
#include "gadgets/reflect_hub.h"
#include "interconnect/self_monitoring.h"

namespace server_status_detail {

constexpr const char* kHairSpace = "\xE2\x80\x8A";  // U+200A between a figure and "ms"
constexpr int32_t kTimeOffsetWarning = 1001;         // 0.1 ms units: 100.1 ms

// Being master wins over the configuration: a master shows blue even with none open.
EStatusIcon LocalIcon(const SZoneServerView& local, bool configurationOpen)
{
    if (local.isMaster)
        return EStatusIcon::Blue;
    return configurationOpen ? EStatusIcon::Green : EStatusIcon::Grey;
}

// The order of the tests is the priority: offline hides everything else, and a time warning covers
// the master and configuration icons.
EStatusIcon PartnerIcon(const SZoneServerView& record, const SZoneServerView& local, uint64_t preciseTime)
{
    if (!record.online)
        return EStatusIcon::Red;
    // True only in odd seconds, so the warning alternates with the ordinary icon. An offset of
    // -1200, which is 120.0 ms, warns in second 7 and not in second 8. Widening comes before
    // std::abs, which is undefined for the lowest int.
    if (std::abs(static_cast<int64_t>(record.timeOffset)) >= kTimeOffsetWarning && (preciseTime / kTicksPerSecond) % 2 == 1)
        return EStatusIcon::TimeWarning;
    const platform::Guid nil{};
    // Without the nil test, a partner with a nil identifier would pass for the master while the
    // local server has none.
    if (local.master != nil && record.identifier == local.master)
        return EStatusIcon::Blue;
    if (record.configuration == nil)
        return EStatusIcon::Grey;
    // Two servers that both have no master compare equal here and give green.
    return record.master == local.master ? EStatusIcon::Green : EStatusIcon::Orange;
}

// A value of 12 under the label "GPI" gives "GPI: 12", the hair space and "ms". Texts longer than
// 63 bytes are cut by snprintf.
std::string Ms(const char* label, uint32_t value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%s: %u%sms", label, value, kHairSpace);
    return text;
}

std::string Count(const char* label, int32_t value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%s: %d", label, value);
    return text;
}

}  // namespace server_status_detail

std::string StatusConfigurationText(const std::optional<std::string>& title)
{
    // Only a missing title counts as no configuration; an empty one comes back empty.
    if (!title)
        return "< No Config Loaded >";
    const std::string& text = *title;
    // Only the all-lower and all-upper spellings are removed: "Show.zez" gives "Show", while
    // "Show.Zez" stays whole. The size test keeps the offset from wrapping on short titles.
    if (text.size() >= 4 && (text.compare(text.size() - 4, 4, ".zez") == 0 || text.compare(text.size() - 4, 4, ".ZEZ") == 0))
        return text.substr(0, text.size() - 4);
    return text;
}

SStatusStrip BuildServerStatusStrip(const std::vector<SZoneServerView>& records,
                                    const std::optional<std::string>& configurationTitle, bool liveServer,
                                    uint64_t preciseTime)
{
    SStatusStrip strip;
    const SZoneServerView* local = nullptr;
    // The loop does not stop at a match, so the last record marked local is the one used.
    for (const SZoneServerView& record : records)
        if (record.local)
            local = &record;
    // Without a local record there is nothing to compare partners with, so the strip goes back
    // without entries.
    if (!local)
        return strip;
    strip.configurationText = StatusConfigurationText(configurationTitle);
    strip.live = liveServer;
    // The local server comes first wherever its record stands; its third field also carries the
    // configuration text.
    if (!local->name.empty())
        strip.entries.push_back({server_status_detail::LocalIcon(*local, configurationTitle.has_value()), local->name,
                                 local->name + ": " + strip.configurationText});
    // Compared by address, so only the chosen local record is left out. Partners keep the order of
    // the records, and those without a name are skipped.
    for (const SZoneServerView& record : records)
        if (&record != local && !record.name.empty())
            strip.entries.push_back(
                {server_status_detail::PartnerIcon(record, *local, preciseTime), record.name, record.name});
    return strip;
}

// With a configuration text 100 wide, one entry 50 wide and a live server this gives 124 + 74 + 54
// = 252.
int StatusStripWidth(const SStatusStrip& strip, const std::function<int(const std::string&)>& textWidth)
{
    int width = textWidth(strip.configurationText) + 24;
    for (const SStatusStripEntry& entry : strip.entries)
        width += textWidth(entry.name) + 24;
    return strip.live ? width + 54 : width;
}

bool CStatusRates::Update(uint64_t now, uint64_t written, uint64_t read)
{
    // Returns with rates and sample unchanged until more than a second has passed, so callers may
    // ask as often as they like. The first test also keeps the subtraction from wrapping.
    if (now <= m_Time || now - m_Time <= kTicksPerSecond)
        return false;
    const uint64_t elapsedMs = (now - m_Time) / kTicksPerMillisecond;
    if (elapsedMs == 0)
        return false;
    // 3000 bytes in 1500 ms give 3000 * 1000 / 1500 = 2000 bytes per second. A total below the
    // last one gives 0 instead of a huge wrapped number.
    m_WriteRate = written >= m_Written ? (written - m_Written) * 1000 / elapsedMs : 0;
    m_ReadRate = read >= m_Read ? (read - m_Read) * 1000 / elapsedMs : 0;
    // The sample moves only together with the rates, so calls that came too early do not shorten
    // the interval.
    m_Time = now;
    m_Written = written;
    m_Read = read;
    return true;
}

// The figures are read one after another without a common lock, so they may belong to slightly
// different moments.
SStatusOverlayFigures CollectStatusOverlayFigures()
{
    const CSelfMonitoring& monitor = GetSelfMonitoring();
    SStatusOverlayFigures figures;
    figures.events = monitor.GetLaneFigure(EMonitorLane::EventTimer);
    figures.requests = monitor.GetLaneFigure(EMonitorLane::Requests);
    figures.reports = monitor.GetLaneFigure(EMonitorLane::Reports);
    // The lane of the SysTimer thread goes into ioTasks, while timerTotal comes from
    // CSerial_Admin; the overlay shows the two side by side.
    figures.ioTasks = monitor.GetLaneFigure(EMonitorLane::Timer);
    figures.gpi = monitor.GetLaneFigure(EMonitorLane::GPIs);
    figures.io = monitor.GetIoAverage();
    figures.timerTotal = CSerial_Admin::GetTimerAverage();
    figures.panelTasks = CSerial_Admin::GetPanelTickAverage();
    const CRequestQueueService& queues = GetRequestQueueService();
    figures.requestsWaiting = queues.GetRequestsLength();
    figures.reportsWaiting = queues.GetReportsLength();
    figures.peakRequests = queues.GetPeakRequestsLength();
    figures.peakReports = queues.GetPeakReportsLength();
    figures.bytesWritten = CSerial_Overlapped::GetBytesSent();
    figures.bytesRead = CSerial_Overlapped::GetBytesReceived();
    // Fetched once, so the overlapped figures below come from the same call.
    const SOverlappedStatistics overlapped = CSerial_Overlapped::GetStatistics();
    figures.overlappedFree = overlapped.free;
    figures.overlappedPending = overlapped.inUse;
    figures.overlappedWrites = overlapped.outstandingWrite;
    figures.overlappedReads = overlapped.outstandingRead;
    figures.overlappedAccepts = overlapped.outstandingAccept;
    figures.overlappedConnects = overlapped.outstandingConnect;
    figures.overlappedOther = overlapped.outstandingOther;
    figures.overlappedAllocated = overlapped.existing;
    figures.notifications = CNotificationEntry::GetLiveCount();
    figures.reflects = CReflectHub::GetLiveRequestCount();
    figures.idleLocks = static_cast<int32_t>(CxLockSlot::PoolFreeCount());
    return figures;
}

std::vector<std::pair<std::string, std::string>> FormatStatusOverlayLanes(const SStatusOverlayFigures& f)
{
    using server_status_detail::Count;
    using server_status_detail::Ms;
    // Each pair is one row, left and right text; an empty second text leaves the right side blank.
    // "Requests" and the report rows appear twice, first as a time and then as a queue length.
    return {
        {Ms("Events", f.events), ""},
        {Ms("Requests", f.requests), ""},
        {Ms("Report", f.reports), ""},
        {Ms("Timer Total", f.timerTotal), Ms("I/O Tasks", f.ioTasks)},
        {Ms("GPI", f.gpi), Ms("Panel Tasks", f.panelTasks)},
        {Ms("I/O", f.io), ""},
        {Count("Requests", f.requestsWaiting), ""},
        {Count("Reports", f.reportsWaiting), ""},
        {Count("Notify", f.notifications), ""},
        {Count("Reflects", f.reflects), ""},
    };
}

std::pair<std::string, std::string> FormatStatusOverlayPeaks(const SStatusOverlayFigures& f)
{
    return {server_status_detail::Count("maxReq", f.peakRequests), server_status_detail::Count("maxRep", f.peakReports)};
}

std::vector<std::pair<std::string, std::string>> FormatStatusOverlayCounters(const SStatusOverlayFigures& f,
                                                                             const CStatusRates& rates)
{
    using server_status_detail::Count;
    // The value is passed as unsigned long long, so each format given here needs exactly one %llu.
    const auto bytes = [](const char* format, uint64_t value) {
        char text[64];
        std::snprintf(text, sizeof text, format, static_cast<unsigned long long>(value));
        return std::string(text);
    };
    // The label "oA" stands on two rows: beside "oO" it counts accepts, on its own row the
    // allocated entries.
    return {
        {bytes("Write: %llu Bytes", f.bytesWritten), bytes(" %llu Bytes/sec", rates.GetWriteRate())},
        {bytes("Read: %llu Bytes", f.bytesRead), bytes(" %llu Bytes/sec", rates.GetReadRate())},
        FormatStatusOverlayPeaks(f),
        {Count("oF", f.overlappedFree), Count("oW", f.overlappedWrites)},
        {Count("oP", f.overlappedPending), Count("oR", f.overlappedReads)},
        {Count("oA", f.overlappedAccepts), Count("oO", f.overlappedOther)},
        {Count("oC", f.overlappedConnects), ""},
        {Count("oA", f.overlappedAllocated), ""},
        {Count("OL", f.idleLocks), ""},
        {"", bytes("QPF: 1/%llu", kTicksPerSecond)},
    };
}
