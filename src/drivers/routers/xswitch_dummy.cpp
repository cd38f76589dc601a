#include "drivers/routers/xswitch_dummy.h"

#include <fstream>
#include <system_error>

#include "comm/protocol_table.h"
#include "core/precise_clock.h"
#include "core/trace.h"
#include "core/utility.h"
#include "drivers/routers/layer_binding_codec.h"
#include "engine/count_down_timeout.h"
#include "engine/ticket_connect.h"
#include "model/layer.h"
#include "platform/paths.h"

MV_IMPLEMENT_DYNCREATE(CSerial_XSwitch_Dummy, CSerial_XSwitch)
MV_REGISTER_DRIVER(CSerial_XSwitch_Dummy)

namespace {

constexpr uint64_t kTicksPerMs = 10000;  // CxTime counts 100 ns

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

}  // namespace

CSerial_XSwitch_Dummy::CSerial_XSwitch_Dummy() : m_StateFolder(platform::DataRoot() / "Storage")
{
    SetLayerCount(kLayerCount);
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
    TraceIf(kTraceOutboundConnects, "\v~CB%s >>> %s - X-Switch: T:%04d, S:%04d, M:%02d - Dummy\v",
            FormatCurrentTimeOfDay().c_str(), GetDisplayName().c_str(), target, source, layer);
    if (!GetLayer(layer))
        return false;
    uint32_t delay = 0;
    {
        std::lock_guard hold(m_EventLock);
        if (static_cast<size_t>(layer) < m_Delays.size())
            delay = m_Delays[layer];
    }
    QueueEvent({target, source, layer, 0, 0}, delay);
    return true;
}

void CSerial_XSwitch_Dummy::QueueEvent(const Event& event, uint32_t delayMs)
{
    Event queued = event;
    queued.due = GetPreciseTime() + static_cast<uint64_t>(delayMs) * kTicksPerMs;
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
            CmLayer* layer = GetLayer(event.layer);
            if (layer && layer->GetTarget(event.target))
            {
                ReportCrosspoint(event.target, event.source, event.layer, event.flags, nullptr, false);
                TraceIf(kTraceInboundConnects, "\v~CB%s: X-Switch: T:%04d, S:%04d, L:%02d - Dummy\v",
                        GetDisplayName().c_str(), event.target, event.source, event.layer);
            }
            m_SaveTimer = kSaveDelayMs;
        }
    }
    if (m_SaveTimer != 0 && CountDownTimeout(m_SaveTimer, elapsedMs))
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

void CSerial_XSwitch_Dummy::OnDocumentDetached()
{
    if (m_SaveTimer != 0)
    {
        m_SaveTimer = 0;
        WriteStateFile();
    }
    CSerial_XSwitch::OnDocumentDetached();
}

// ---- state file ---------------------------------------------------------------------------------

std::filesystem::path CSerial_XSwitch_Dummy::StateFilePath(const char* extension)
{
    std::string guid;
    if (!GetSettingText("GUID", guid) || guid.empty() || guid.find_first_of("/\\") != std::string::npos ||
        guid.find("..") != std::string::npos)
        return {};
    return m_StateFolder / ("Device.State." + guid + "." + extension);
}

std::vector<uint8_t> CSerial_XSwitch_Dummy::EncodeState()
{
    std::vector<uint8_t> out;
    PutWord(out, kStateVersion);
    // Counts are 16-bit words: tables and entries are bounded well below (64 layers here,
    // kMaxTargetIndex entries).
    std::vector<uint8_t> body;
    uint16_t count = 0;
    VisitTargetTables([&](int, CSerial_XSwitchLayer* table) {
        ++count;
        if (!table)
        {
            PutWord(body, 0);
            return;
        }
        PutWord(body, static_cast<uint16_t>(table->GetSize()));
        for (size_t j = 0; j < table->GetSize(); ++j)
        {
            const CSerial_XSwitchTargetEntry* entry = table->Peek(j);
            const int32_t source = entry ? entry->GetRequestedSource() : -1;
            PutWord(body, source < 0 && source != kParkSource ? kNoSource : static_cast<uint16_t>(source));
        }
    });
    PutWord(out, count);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

void CSerial_XSwitch_Dummy::ApplyState(const std::vector<uint8_t>& bytes)
{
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
            if (CSerial_XSwitchTargetEntry* entry = GetTargetEntry(i, j))
                entry->SetRequestedSource(static_cast<int16_t>(word));
            if (word != kNoSource)
                QueueEvent({j, static_cast<int16_t>(word), i, 2, 0}, 0);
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
    std::filesystem::rename(fresh, target, error);  // the old file stays on failure
    return !error;
}

void CSerial_XSwitch_Dummy::ReadStateFile()
{
    const std::filesystem::path path = StateFilePath("dat");
    if (path.empty())
        return;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return;
    // 2 + 2 + 64 * (2 + 2 * 65536) bytes at most for a file this driver writes.
    constexpr size_t kMaxBytes = 4 + 64 * (2 + 2 * 65536);
    std::vector<uint8_t> bytes;
    char buffer[4096];
    while (in && bytes.size() < kMaxBytes)
    {
        in.read(buffer, sizeof buffer);
        bytes.insert(bytes.end(), buffer, buffer + in.gcount());
    }
    ApplyState(bytes);
}
