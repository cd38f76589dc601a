#include "drivers/routers/xswitch_dummy.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <system_error>
#include <utility>

#include "comm/communication_service.h"
#include "comm/protocol_table.h"
#include "core/precise_clock.h"
#include "core/trace.h"
#include "core/utility.h"
#include "document/state_files.h"
#include "drivers/routers/layer_binding_codec.h"
#include "engine/count_down_timeout.h"
#include "engine/daily_log.h"
#include "engine/ticket_connect.h"
#include "model/layer.h"
#include "platform/file_util.h"
#include "platform/paths.h"

MV_IMPLEMENT_DYNCREATE(CSerial_XSwitch_Dummy, CSerial_XSwitch)
MV_REGISTER_DRIVER(CSerial_XSwitch_Dummy)

namespace xswitch_dummy_detail {

constexpr uint64_t kTicksPerMs = 10000;  // CxTime counts 100 ns
/// A table's entry count is a 16-bit word: at most this many entries are written.
constexpr size_t kMaxStoredEntries = 0xFFFF;
/// The largest source index a 16-bit word can hold apart from "none" (0xFFFF) and the park
/// source (-2, 0xFFFE).
constexpr int32_t kMaxStoredSource = 0xFFFD;
/// The park source (-2) as a word.
constexpr uint16_t kParkWord = 0xFFFE;

void PutWord(std::vector<uint8_t>& out, uint16_t word)
{
    out.push_back(static_cast<uint8_t>(word));
    out.push_back(static_cast<uint8_t>(word >> 8));
}

bool GetWord(const std::vector<uint8_t>& in, size_t& position, uint16_t& word)
{
    if (in.size() - position < 2)
        return false;
    word = static_cast<uint16_t>(in[position] | (in[position + 1] << 8));
    position += 2;
    return true;
}

/// Why a state file's bytes are not one this driver writes (empty when they are), and whether
/// the file is only cut short: then what was read before the cut is still applied.
struct SStateFileDamage
{
    std::string reason;
    bool cut = false;
};

SStateFileDamage StateFileDamage(const std::vector<uint8_t>& bytes, size_t maxLayers)
{
    size_t position = 0;
    uint16_t version = 0, layers = 0;
    if (!GetWord(bytes, position, version) || !GetWord(bytes, position, layers))
        return {"the file ends within its header (" + std::to_string(bytes.size()) + " bytes)", true};
    if (version != CSerial_XSwitch_Dummy::kStateVersion)
        return {"version " + std::to_string(version) + ", not " + std::to_string(CSerial_XSwitch_Dummy::kStateVersion)};
    if (layers > maxLayers)
        return {std::to_string(layers) + " layers, at most " + std::to_string(maxLayers)};
    for (uint16_t i = 0; i < layers; ++i)
    {
        uint16_t entries = 0;
        if (!GetWord(bytes, position, entries) || bytes.size() - position < size_t{entries} * 2)
            return {"the file ends within layer " + std::to_string(i), true};
        position += size_t{entries} * 2;
    }
    if (position != bytes.size())
        return {std::to_string(bytes.size() - position) + " bytes after the last layer"};
    return {};
}

}  // namespace xswitch_dummy_detail

CSerial_XSwitch_Dummy::CSerial_XSwitch_Dummy() : m_StateFolder(platform::DataRoot() / "Storage")
{
    SetLayerCount(kLayerCount);
}

CSerial_XSwitch_Dummy::~CSerial_XSwitch_Dummy()
{
    // Leave the router list before the event queue and the tables go: the base would do it only
    // after they were destroyed, while the "Requests" thread might still offer a crosspoint.
    CSerial_Admin::UnregisterInterfaces(this);
}

void CSerial_XSwitch_Dummy::LoadSettings()
{
    CSerial_XSwitch::LoadSettings();
    std::vector<uint32_t> delays(GetLayerCount(), 0);
    std::vector<bool> store(GetLayerCount(), true);
    for (int i = 0; i < GetLayerCount(); ++i)
    {
        int32_t delay = 0;
        if (GetSettingInt(layer_binding::DelayName(i), delay) && delay > 0)
            delays[i] = static_cast<uint32_t>(delay);
        bool keep = true;
        if (GetSettingBool(layer_binding::StoreName(i), keep))
            store[i] = keep;
    }
    {
        std::lock_guard hold(m_EventLock);
        m_Delays = std::move(delays);
        m_Store = std::move(store);
    }
    ReportCommState(true);
}

bool CSerial_XSwitch_Dummy::ReloadSettings()
{
    LoadSettings();
    return true;
}

bool CSerial_XSwitch_Dummy::SetCrosspoint(int target, int source, int layer)
{
    if (IsTraceIfOn(kTraceOutboundConnects))
        TraceIf(kTraceOutboundConnects, "\v~CB%s >>> %s - X-Switch: T:%04d, S:%04d, M:%02d - Dummy\v",
                FormatCurrentTimeOfDay().c_str(), GetDisplayName().c_str(), target, source, layer);
    if (!GetLayer(layer))
        return false;
    uint32_t delay = 0;
    {
        std::lock_guard hold(m_EventLock);
        if (static_cast<size_t>(layer) < m_Delays.size())
            delay = m_Delays[layer];
        // A layer without delay switches at once, unless earlier crosspoints still wait (a
        // restored state, say): they come first.
        if (delay == 0 && m_Events.empty())
        {
            Deliver({target, source, layer, 0, 0});
            return true;
        }
    }
    QueueEvent({target, source, layer, 0, 0}, delay);
    return true;
}

void CSerial_XSwitch_Dummy::Deliver(const Event& event)
{
    CmLayer* layer = GetLayer(event.layer);
    if (layer && layer->GetTarget(event.target))
    {
        ReportCrosspoint(event.target, event.source, event.layer, event.flags, nullptr, false);
        TraceReport("\v~CB%s: X-Switch: T:%04d, S:%04d, L:%02d - Dummy\v", GetDisplayName().c_str(),
                    event.target, event.source, event.layer);
    }
    m_DeliveredUnsaved = true;
}

void CSerial_XSwitch_Dummy::QueueEvent(const Event& event, uint32_t delayMs)
{
    Event queued = event;
    queued.due = GetPreciseTime() + static_cast<uint64_t>(delayMs) * xswitch_dummy_detail::kTicksPerMs;
    std::lock_guard hold(m_EventLock);
    // After every event due at the same time or earlier: equal times keep their request order.
    auto it = m_Events.end();
    while (it != m_Events.begin() && std::prev(it)->due > queued.due)
        --it;
    m_Events.insert(it, queued);
}

size_t CSerial_XSwitch_Dummy::GetPendingCount()
{
    std::lock_guard hold(m_EventLock);
    return m_Events.size();
}

void CSerial_XSwitch_Dummy::OnTick(uint32_t elapsedMs)
{
    {
        std::lock_guard hold(m_EventLock);
        const uint64_t now = GetPreciseTime();
        while (!m_Events.empty() && m_Events.front().due < now)
        {
            const Event event = m_Events.front();
            m_Events.pop_front();
            Deliver(event);
        }
        if (m_DeliveredUnsaved)
        {
            m_DeliveredUnsaved = false;
            m_SaveTimer.Arm(kSaveDelayMs);
        }
    }
    if (m_SaveTimer.Tick(elapsedMs))
        WriteStateFile();
}

void CSerial_XSwitch_Dummy::OnConnected()
{
    if (GetDocumentMatrix())
        ReadStateFile();
}

void CSerial_XSwitch_Dummy::OnDocumentAttached()
{
    CSerial_XSwitch::OnDocumentAttached();
    ReadStateFile();
}

void CSerial_XSwitch_Dummy::WritePendingState()
{
    // A crosspoint delivered after the last tick has no save armed yet: it is written too.
    bool delivered = false;
    {
        std::lock_guard hold(m_EventLock);
        delivered = std::exchange(m_DeliveredUnsaved, false);
    }
    if (delivered || m_SaveTimer.IsArmed())
    {
        m_SaveTimer.Cancel();
        WriteStateFile();
    }
}

void CSerial_XSwitch_Dummy::OnDocumentDetached()
{
    WritePendingState();
    CSerial_XSwitch::OnDocumentDetached();
}

void CSerial_XSwitch_Dummy::OnTerminate()
{
    WritePendingState();
    CSerial_XSwitch::OnTerminate();
}

// ---- state file ---------------------------------------------------------------------------------

std::filesystem::path CSerial_XSwitch_Dummy::StateFilePath(const char* extension)
{
    std::string guid;
    if (!GetSettingText("GUID", guid) || guid.empty())
        return {};
    if (guid.find_first_of("/\\") != std::string::npos || guid.find("..") != std::string::npos)
    {
        // Said once per GUID: a save is tried after every change.
        if (std::exchange(m_RefusedGuid, guid) != guid)
        {
            const std::string line = GetDisplayName() + ": \"GUID\" " + guid +
                                     " holds \"..\" or a separator; its crosspoints are neither loaded nor saved";
            TraceAlert("*** %s\v", line.c_str());
            WriteLogBlockHeader(line);
        }
        return {};
    }
    return m_StateFolder / ("Device.State." + guid + "." + extension);
}

std::vector<uint8_t> CSerial_XSwitch_Dummy::EncodeState()
{
    using namespace xswitch_dummy_detail;
    std::vector<uint8_t> out;
    PutWord(out, kStateVersion);
    // Counts and sources are 16-bit words: a table longer than a word can count is cut there,
    // and a source index a word cannot hold apart from "none" and the park source is stored
    // as none (both traced), so that no count or source wraps into another.
    std::vector<uint8_t> body;
    uint16_t count = 0;
    bool cut = false;
    VisitTargetTables([&](int, CSerial_XSwitchLayer* table) {
        ++count;
        if (!table)
        {
            PutWord(body, 0);
            return;
        }
        const size_t entries = std::min(table->GetSize(), kMaxStoredEntries);
        cut = cut || entries < table->GetSize();
        PutWord(body, static_cast<uint16_t>(entries));
        for (size_t j = 0; j < entries; ++j)
        {
            const CSerial_XSwitchTargetEntry* entry = table->Peek(j);
            const int32_t source = entry ? entry->GetRequestedSource() : -1;
            const bool storable = source == kParkSource || (source >= 0 && source <= kMaxStoredSource);
            cut = cut || (source >= 0 && !storable);
            PutWord(body, storable ? static_cast<uint16_t>(source) : kNoSource);
        }
    });
    if (cut)
        TracePlain("\v*** %s: state file holds targets and sources up to 65535 and 65533 only\v",
                   GetDisplayName().c_str());
    PutWord(out, count);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

void CSerial_XSwitch_Dummy::ApplyState(const std::vector<uint8_t>& bytes)
{
    using namespace xswitch_dummy_detail;
    size_t position = 0;
    uint16_t version = 0, layers = 0;
    if (!GetWord(bytes, position, version) || !GetWord(bytes, position, layers))
        return;
    for (int i = 0; i < layers; ++i)
    {
        uint16_t entries = 0;
        if (!GetWord(bytes, position, entries))
            return;
        bool restore = false;
        {
            std::lock_guard hold(m_EventLock);
            restore = i < GetLayerCount() && static_cast<size_t>(i) < m_Store.size() && m_Store[i];
        }
        for (int j = 0; j < entries; ++j)
        {
            uint16_t word = 0;
            if (!GetWord(bytes, position, word))
                return;
            if (!restore)
                continue;
            // Unsigned but for the two marks: sources up to 65533 read back as written.
            const int32_t source = word == kNoSource ? -1 : word == kParkWord ? kParkSource : word;
            if (CSerial_XSwitchTargetEntry* entry = GetTargetEntry(i, j))
                entry->SetRequestedSource(source);
            if (word != kNoSource)
                QueueEvent({j, source, i, 2, 0}, 0);
        }
    }
}

bool CSerial_XSwitch_Dummy::WriteStateFile()
{
    const std::filesystem::path target = StateFilePath("dat");
    const std::filesystem::path fresh = StateFilePath("new");
    if (target.empty())
        return false;
    const std::vector<uint8_t> bytes = EncodeState();
    std::error_code error;
    std::filesystem::create_directories(m_StateFolder, error);
    {
        std::ofstream out(fresh, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        out.flush();
        if (!out)
        {
            std::filesystem::remove(fresh, error);
            return false;
        }
    }
    // Synced before and after the rename: a crash leaves the old file or the new one, whole.
    error = platform::ReplaceFileWith(fresh, target);
    if (error)
        TracePlain("\v*** %s: state file not written: %s\v", GetDisplayName().c_str(), error.message().c_str());
    return !error;
}

void CSerial_XSwitch_Dummy::ReadStateFile()
{
    {
        // Before the settings are loaded no layer's Store flag is known: a read now would restore
        // nothing, and set a damaged file aside with nothing of it applied. The read after the
        // settings (OnConnected) comes.
        std::lock_guard hold(m_EventLock);
        if (m_Store.empty())
            return;
    }
    const std::filesystem::path path = StateFilePath("dat");
    if (path.empty())
        return;
    std::error_code exists;
    if (!std::filesystem::exists(path, exists))
        return;
    // 2 + 2 + 64 * (2 + 2 * 65535) bytes at most for a file this driver writes.
    constexpr size_t kMaxBytes = 4 + kLayerCount * (2 + 2 * 65535);
    std::string read;
    xswitch_dummy_detail::SStateFileDamage damage;
    if (const std::error_code error = platform::ReadFileBytes(path, read, kMaxBytes))
        damage.reason = error == std::errc::file_too_large ? "longer than " + std::to_string(kMaxBytes) + " bytes"
                                                           : "cannot be read: " + error.message();
    const std::vector<uint8_t> bytes(read.begin(), read.end());
    if (damage.reason.empty())
        damage = xswitch_dummy_detail::StateFileDamage(bytes, kLayerCount);
    // A file cut short keeps what was read before the cut applied; any other damage applies
    // nothing of it.
    if (damage.reason.empty() || damage.cut)
        ApplyState(bytes);
    if (damage.reason.empty())
        return;
    // The damaged file stays as it is, aside: the next save writes a new one.
    std::error_code kept;
    const std::filesystem::path copy = platform::KeepDamagedFile(path, std::chrono::system_clock::now(), kept);
    ReportStateLoadFailure(path, damage.reason + (copy.empty() ? "; not kept aside: " + kept.message()
                                                               : "; kept as \"" + copy.filename().string() + "\""));
}
