// What the editor's server status strip and engine status overlay show, as plain functions:
// the strip's lights and labels from a snapshot of the zone register, and the overlay's rates
// and engine figures. The windows themselves belong to the editor.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "interconnect/zone_server.h"

/// Icons of the strip's image list.
enum class EStatusIcon : int
{
    Grey = 0,
    Blue = 1,
    Green = 2,
    Orange = 3,
    Red = 4,
    TimeWarning = 5,  // red clock-like disc
    Empty = 6,
    LiveL = 7,
    LiveIV = 8,
    LiveE = 9,
};

struct SStatusStripEntry
{
    EStatusIcon icon = EStatusIcon::Grey;
    std::string name;
    std::string label;
};

/// The strip's content: the local record first, then the other named records in register order.
struct SStatusStrip
{
    std::vector<SStatusStripEntry> entries;
    std::string configurationText;
    bool live = false;
};

/// The open configuration's title without ".zez", or "< No Config Loaded >" without one.
std::string StatusConfigurationText(const std::optional<std::string>& title);
/// The lights and labels. Empty without a local record. `preciseTime` (100 ns units) makes a
/// partner's time-offset warning blink on odd seconds.
SStatusStrip BuildServerStatusStrip(const std::vector<SZoneServerView>& records,
                                    const std::optional<std::string>& configurationTitle, bool liveServer,
                                    uint64_t preciseTime);
/// The width the strip needs: per entry its name's width + 24, the configuration text's width
/// + 24, and 54 for the "LIVE" badge.
int StatusStripWidth(const SStatusStrip& strip, const std::function<int(const std::string&)>& textWidth);

/// The overlay's transfer rates: recomputed when more than a second has passed.
class CStatusRates
{
public:
    /// Totals at `now` (100 ns units); true when the rates were recomputed.
    bool Update(uint64_t now, uint64_t written, uint64_t read);
    uint64_t GetWriteRate() const { return m_WriteRate; }
    uint64_t GetReadRate() const { return m_ReadRate; }

private:
    uint64_t m_Time = 0;
    uint64_t m_Written = 0;
    uint64_t m_Read = 0;
    uint64_t m_WriteRate = 0;
    uint64_t m_ReadRate = 0;
};

/// The overlay's engine figures: ms figures of the self-monitoring lanes, queue lengths and
/// peaks, the transports' byte totals, the overlapped records' counts, live notification
/// entries and reflection holders, idle pooled locks.
struct SStatusOverlayFigures
{
    uint32_t events = 0, requests = 0, reports = 0, timerTotal = 0, ioTasks = 0, gpi = 0, panelTasks = 0, io = 0;
    int32_t requestsWaiting = 0, reportsWaiting = 0, peakRequests = 0, peakReports = 0;
    uint64_t bytesWritten = 0, bytesRead = 0;
    int32_t overlappedFree = 0, overlappedPending = 0, overlappedWrites = 0, overlappedReads = 0;
    int32_t overlappedAccepts = 0, overlappedConnects = 0, overlappedOther = 0, overlappedAllocated = 0;
    int32_t notifications = 0, reflects = 0, idleLocks = 0;
};
/// Read from their owners as atomic values, without their locks.
SStatusOverlayFigures CollectStatusOverlayFigures();
/// The overlay's right block, line by line: third column, and the fourth column or empty.
std::vector<std::pair<std::string, std::string>> FormatStatusOverlayLanes(const SStatusOverlayFigures& figures);
/// The left block's queue peaks: "maxReq: %d" and "maxRep: %d".
std::pair<std::string, std::string> FormatStatusOverlayPeaks(const SStatusOverlayFigures& figures);
/// The left block, line by line (first column, second column or empty): bytes written and read
/// with their rates, the queue peaks, the overlapped records, the idle pooled locks, and the
/// precise clock's frequency ("QPF: 1/%d"; the audio router's "PPMs" is not kept by this build).
std::vector<std::pair<std::string, std::string>> FormatStatusOverlayCounters(const SStatusOverlayFigures& figures,
                                                                             const CStatusRates& rates);
