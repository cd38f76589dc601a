#include "drivers/routers/quartz_emulation.h"

#include <algorithm>
#include <utility>

#include "comm/protocol_table.h"
#include "core/precise_clock.h"
#include "core/trace.h"
#include "engine/count_down_timeout.h"
#include "engine/ticket_connect.h"
#include "model/layer.h"
#include "model/signal.h"

MV_IMPLEMENT_DYNCREATE(CSerial_XSwitch_Quartz_Native_Local, CSerial_XSwitch)
MV_REGISTER_DRIVER(CSerial_XSwitch_Quartz_Native_Local)

namespace {

/// The system's millisecond clock as the trace lines show it.
int32_t TraceClock() { return static_cast<int32_t>(static_cast<uint32_t>(GetTimeMs64())); }

/// The source the automation sees on `layer` for `target`: on a virtual layer the real source
/// the chain starts from, else the target's current source.
CmSignal* SourceSeenOn(const CmLayer& layer, CmSignal& target)
{
    return layer.IsVirtual() ? target.GetOriginSource(false) : target.GetSource();
}

}  // namespace

CSerial_XSwitch_Quartz_Native_Local::CSerial_XSwitch_Quartz_Native_Local() { SetLayerCount(kLayerCount); }

CSerial_XSwitch_Quartz_Native_Local::~CSerial_XSwitch_Quartz_Native_Local() = default;

// ---- model host ---------------------------------------------------------------------------------

CmLayer* CSerial_XSwitch_Quartz_Native_Local::ModelHost::Level(int level) const
{
    return level >= 0 && static_cast<size_t>(level) < levels.size() ? levels[static_cast<size_t>(level)] : nullptr;
}

bool CSerial_XSwitch_Quartz_Native_Local::ModelHost::IsLevelBound(int level) { return Level(level) != nullptr; }

int CSerial_XSwitch_Quartz_Native_Local::ModelHost::TargetCount(int level)
{
    CmLayer* layer = Level(level);
    return layer ? std::max(layer->GetTargetCount(), 0) : 0;
}

// The target's source as the announcements name it, and its index on the layer. A signal has
// layer infos only for physical layers, so a virtual layer's index comes from its own source map
// (GetSourceIndex: the layer info index on a physical layer, the map on a virtual one).
int CSerial_XSwitch_Quartz_Native_Local::ModelHost::LookUpSource(int level, int targetIndex)
{
    CmLayer* layer = Level(level);
    CmSignal* target = layer ? layer->GetTarget(targetIndex) : nullptr;
    CmSignal* source = target ? SourceSeenOn(*layer, *target) : nullptr;
    if (!source)
        return quartz::EmulationModel::kUnknown;
    const int index = layer->GetSourceIndex(source);
    return index >= 0 ? index : quartz::EmulationModel::kUnknown;
}

void CSerial_XSwitch_Quartz_Native_Local::ModelHost::ReportCrosspoint(int level, int targetIndex, int sourceIndex)
{
    reports.push_back({level, targetIndex, sourceIndex});
}

void CSerial_XSwitch_Quartz_Native_Local::ModelHost::Send(std::string_view line) { lines.emplace_back(line); }

// ---- receiving ----------------------------------------------------------------------------------

// A take flood stops at the line that fills the connection's waiting requests: the rest of the
// block is kept by the item until they have drained.
size_t CSerial_XSwitch_Quartz_Native_Local::ReceiveBlock(const uint8_t* data, size_t length)
{
    for (size_t i = 0; i < length; ++i)
    {
        if (IsInputHeld())
            return i;
        ReceiveByte(data[i]);
    }
    return length;
}

void CSerial_XSwitch_Quartz_Native_Local::ReceiveByte(uint8_t byte)
{
    if (m_Assembler.Push(byte) == quartz::LineAssembler::Result::Line)
        HandleLine(m_Assembler.Line());
}

void CSerial_XSwitch_Quartz_Native_Local::HandleLine(std::string_view line)
{
    if (IsTraceOn())
        TraceText("\v" + GetDisplayName() + " < Quartz (RE) (" + std::to_string(TraceClock()) + "): " +
                      std::string(line) + "\v",
                  'F');
    m_ConnectionTimer = kConnectionTimeoutMs;
    ReportCommState(true);

    std::vector<CmLayer*> levels = SnapshotLevels();
    std::vector<PendingReport> reports;
    std::vector<std::string> lines;
    {
        std::lock_guard hold(m_ModelLock);
        m_Host.levels = std::move(levels);
        m_Model.HandleLine(line);
        reports.swap(m_Host.reports);
        lines.swap(m_Host.lines);
    }
    for (const std::string& answer : lines)
        SendLine(answer);
    IssueReports(reports);
}

std::vector<CmLayer*> CSerial_XSwitch_Quartz_Native_Local::SnapshotLevels()
{
    std::vector<CmLayer*> levels(kLayerCount, nullptr);
    for (int level = 0; level < kLayerCount; ++level)
        levels[static_cast<size_t>(level)] = GetLayer(level);
    return levels;
}

// A set command on every level it names; the model has already cleared the announced source, so
// the change the report brings about is announced again.
void CSerial_XSwitch_Quartz_Native_Local::IssueReports(const std::vector<PendingReport>& reports)
{
    for (const PendingReport& report : reports)
    {
        TraceReport("\v~CB%s: X-Switch: T:%04d, S:%04d, L:%2d - Quartz (RE)\v",
                    GetDisplayName().c_str(), report.targetIndex, report.sourceIndex, report.level);
        ReportCrosspoint(report.targetIndex, report.sourceIndex, report.level, 0, nullptr, false);
    }
}

// ---- sending ------------------------------------------------------------------------------------

void CSerial_XSwitch_Quartz_Native_Local::SendLine(std::string_view line)
{
    if (line.empty())
        return;
    std::lock_guard hold(m_WriteLock);
    Write(line.data(), line.size());
    if (IsTraceOn())
        TraceText("\v" + GetDisplayName() + " > Quartz (RE) (" + std::to_string(TraceClock()) + "): " +
                      std::string(line) + "\v",
                  'N');
}

// ---- tick, connection, document -----------------------------------------------------------------

void CSerial_XSwitch_Quartz_Native_Local::OnTick(uint32_t elapsedMs)
{
    if (CountDownTimeout(m_ConnectionTimer, elapsedMs))
        ReportCommState(false);
}

void CSerial_XSwitch_Quartz_Native_Local::OnConnected()
{
    TraceOpenRouterRole();
    SendLine(quartz::kReady);
}

void CSerial_XSwitch_Quartz_Native_Local::OnDocumentAttached()
{
    CSerial_XSwitch::OnDocumentAttached();
    if (IsConnectionOpen())
        SendLine(quartz::kReady);
}

// ---- model changes ------------------------------------------------------------------------------

// From the communication work queue ("Timer" thread, no item lock). The sources are looked up
// before the model lock is taken; the lines go out after it is released, in the order made.
void CSerial_XSwitch_Quartz_Native_Local::OnTargetChanged(CmSignal* signal)
{
    if (!signal)
        return;
    struct Change
    {
        int level;
        int targetIndex;
        int sourceIndex;
    };
    std::vector<Change> changes;
    {
        std::lock_guard hold(m_SlotsLock);
        for (int level = 0; level < kLayerCount; ++level)
        {
            CmLayer* layer = GetLayer(level);
            if (!layer)
                continue;
            CmSignal* source = SourceSeenOn(*layer, *signal);
            if (!source)
                continue;
            // The source's position first: finding it may walk the slots again.
            const int sourceIndex = SourcePosition(level, *layer, source);
            const LevelSlots& slots = SlotsOf(level, *layer);
            const auto at = slots.targets.find(signal);
            if (at == slots.targets.end())
                continue;
            // A slot emptied since the walk (the stamp stays) is no longer this signal's.
            for (int j : at->second)
                if (layer->GetTarget(j) == signal)
                    changes.push_back({level, j, sourceIndex});
        }
    }
    if (changes.empty())
        return;
    std::vector<std::string> lines;
    {
        std::lock_guard hold(m_ModelLock);
        for (const Change& change : changes)
            m_Model.OnTargetSource(change.level, change.targetIndex, change.sourceIndex);
        lines.swap(m_Host.lines);
    }
    for (const std::string& line : lines)
        SendLine(line);
}

// The caller holds m_SlotsLock.
CSerial_XSwitch_Quartz_Native_Local::LevelSlots& CSerial_XSwitch_Quartz_Native_Local::SlotsOf(int level,
                                                                                               const CmLayer& layer)
{
    LevelSlots& slots = m_Slots[static_cast<size_t>(level)];
    const uint64_t stamp = layer.GetSlotStamp();  // before the walk: a change during it walks again next time
    if (slots.layer == &layer && slots.stamp == stamp && slots.targetCount == layer.GetTargetCount() &&
        slots.sourceCount == layer.GetSourceCount())
        return slots;
    slots.layer = &layer;
    slots.stamp = stamp;
    slots.targetCount = layer.GetTargetCount();
    slots.sourceCount = layer.GetSourceCount();
    slots.targets.clear();
    slots.firstSource.clear();
    const int targets = std::min(slots.targetCount, quartz::kEmulationLimit);
    for (int j = 0; j < targets; ++j)
        if (const CmSignal* target = layer.GetTarget(j))
            slots.targets[target].push_back(j);
    for (int i = 0; i < slots.sourceCount; ++i)
        if (const CmSignal* source = layer.GetSource(i))
            slots.firstSource.emplace(source, i);  // keeps the first position
    return slots;
}

// The caller holds m_SlotsLock. A first slot emptied since the walk leaves the source's position
// unknown: the slots are walked again.
int CSerial_XSwitch_Quartz_Native_Local::SourcePosition(int level, const CmLayer& layer, const CmSignal* source)
{
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        LevelSlots& slots = SlotsOf(level, layer);
        const auto at = slots.firstSource.find(source);
        if (at == slots.firstSource.end())
            return -1;
        if (layer.GetSource(at->second) == source)
            return at->second;
        slots.layer = nullptr;
    }
    return -1;
}

// ---- state --------------------------------------------------------------------------------------

int CSerial_XSwitch_Quartz_Native_Local::GetCurrentSource(int level, int targetIndex)
{
    std::lock_guard hold(m_ModelLock);
    return m_Model.CurrentSource(level, targetIndex);
}

int CSerial_XSwitch_Quartz_Native_Local::GetAnnouncedSource(int level, int targetIndex)
{
    std::lock_guard hold(m_ModelLock);
    return m_Model.AnnouncedSource(level, targetIndex);
}
