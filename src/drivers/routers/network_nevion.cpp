/*
 * Drives a router over short binary messages whose first byte carries the kind and a level
 * identifier. ReceiveByte assembles the bytes, the loaded identifiers turn a level into a driver
 * layer, and m_Cache filters out crosspoints that are already known. OnTick polls the bound levels
 * and judges the connection by whether an accepted crosspoint message followed the last write.
 * SetCrosspoint writes a take directly, and its confirmation comes back through the receive path.
 * LoadSettings has to run first, since without identifiers no message finds a layer.
 */
#include "drivers/routers/network_nevion.h"

#include <algorithm>
#include <cstdio>

#include "comm/communication_service.h"
#include "comm/protocol_table.h"
#include "core/trace.h"
#include "drivers/routers/layer_binding_codec.h"
#include "drivers/routers/router_helpers.h"
#include "engine/count_down_timeout.h"
#include "engine/ticket_connect.h"

MV_IMPLEMENT_DYNCREATE(CSerial_XSwitch_Network, CSerial_XSwitch)
MV_REGISTER_DRIVER(CSerial_XSwitch_Network)

namespace {

constexpr uint8_t kStartBit = 0x80;
constexpr uint8_t kKindMask = 0xF0;
constexpr uint8_t kIdentifierMask = 0x0F;
constexpr uint8_t kDataMask = 0x7F;

/// The length of a message starting with `first`; 0 for a kind the protocol does not know.
size_t MessageLength(uint8_t first)
{
    // Masking drops the identifier: 0x95 & 0xF0 is 0x90, an audio message of 3 bytes whichever
    // level it names.
    switch (static_cast<CSerial_XSwitch_Network::EKind>(first & kKindMask))
    {
    case CSerial_XSwitch_Network::EKind::Audio:
    case CSerial_XSwitch_Network::EKind::Video: return 3;
    case CSerial_XSwitch_Network::EKind::Status: return 2;
    default: return 0;
    }
}

}  // namespace

CSerial_XSwitch_Network::CSerial_XSwitch_Network()
{
    SetLayerCount(kLayerCount);
    // 0xFF cannot arrive as a 7-bit source, so the first message for a target differs from the
    // cache and is reported.
    for (auto& layer : m_Cache)
        layer.fill(kUnknown);
}

CSerial_XSwitch_Network::~CSerial_XSwitch_Network() { CSerial_Admin::UnregisterInterfaces(this); }

void CSerial_XSwitch_Network::LoadSettings()
{
    CSerial_XSwitch::LoadSettings();
    // Type -1 is neither video nor audio, so a layer without the setting refuses takes. Both lists
    // are built outside the lock and moved in together, so other threads see them with equal
    // lengths.
    std::vector<int32_t> types(static_cast<size_t>(GetLayerCount()), -1);
    std::vector<int32_t> identifiers(types.size(), 0);
    for (size_t i = 0; i < types.size(); ++i)
    {
        GetSettingInt(layer_binding::OptionName(static_cast<int>(i), layer_binding::kOptionIdentifier), identifiers[i]);
        GetSettingInt(layer_binding::OptionName(static_cast<int>(i), layer_binding::kOptionType), types[i]);
    }
    std::lock_guard hold(m_StateLock);
    m_Types = std::move(types);
    m_Identifiers = std::move(identifiers);
}

// Zero until LoadSettings has filled the lists. The cap keeps layer indexes inside m_Cache.
int CSerial_XSwitch_Network::UsableLayerCountLocked() const
{
    return std::min<int>(static_cast<int>(m_Identifiers.size()), kLayerCount);
}

// Searches upward, so the lowest layer wins when several share an identifier; -1 when none has it.
// Settings are masked to four bits, so a configured 18 would match identifier 2.
int CSerial_XSwitch_Network::LayerOfLocked(uint8_t identifier) const
{
    for (int i = 0; i < UsableLayerCountLocked(); ++i)
        if ((m_Identifiers[static_cast<size_t>(i)] & kIdentifierMask) == identifier)
            return i;
    return -1;
}

void CSerial_XSwitch_Network::TraceBytes(const uint8_t* bytes, size_t length, char colour)
{
    if (IsTraceOn())
        TraceText("\v" + GetDisplayName() + " - Network: " + router_helpers::FormatHexBytes({bytes, length}) + "\v", colour);
}

void CSerial_XSwitch_Network::WriteMessageLocked(const uint8_t* bytes, size_t length)
{
    // Stays set until an accepted crosspoint message clears it; if it is still set at the next
    // supervision expiry, OnTick reports the loss.
    m_bSendPending = true;
    Write(bytes, length);
    TraceBytes(bytes, length, 'N');
}

void CSerial_XSwitch_Network::ReceiveByte(uint8_t byte)
{
    std::vector<SReport> reports;
    {
        std::lock_guard hold(m_StateLock);
        // A start byte abandons a half-received message. An unknown kind has length 0 and leaves
        // m_Position at 0, so its data bytes are skipped until the next start byte.
        if (byte & kStartBit)
        {
            m_Expected = MessageLength(byte);
            m_Position = m_Expected ? 1 : 0;
            m_Buffer[0] = byte;
            return;
        }
        if (m_Position == 0)
            return;
        // m_Expected is at most 3 while a message is open, so the index stays within m_Buffer.
        m_Buffer[m_Position++] = byte;
        if (m_Position < m_Expected)
            return;
        ProcessMessageLocked(reports);
        m_Position = 0;
    }
    ReportCommState(true);
    for (const SReport& r : reports)
    {
        TraceReportPlain("\v%s: X-Switch: T:%04d, S:%04d, L:%02d - Network (%s)\v", GetDisplayName().c_str(), r.target,
                         r.source, r.layer, r.kind == EKind::Audio ? "Audio" : "Video");
        ReportCrosspoint(r.target, r.source, r.layer, 0, nullptr, false);
    }
}

void CSerial_XSwitch_Network::ProcessMessageLocked(std::vector<SReport>& reports)
{
    TraceBytes(m_Buffer.data(), m_Expected, 'F');
    const auto kind = static_cast<EKind>(m_Buffer[0] & kKindMask);
    // Returning here leaves the pending flag and the timer alone, so a status answer does not
    // count as the reply OnTick waits for.
    if (kind == EKind::Status)
        return;
    const int layer = LayerOfLocked(m_Buffer[0] & kIdentifierMask);
    if (layer < 0)
        return;
    // Set before the comparison with the cache, so a repeated crosspoint also proves the
    // connection and postpones the next poll.
    m_bSendPending = false;
    m_bOnline = true;
    m_bRefresh = false;
    m_SupervisionTimer = kAfterReportMs;
    const uint8_t target = m_Buffer[1];
    const uint8_t source = m_Buffer[2];
    // Data bytes have bit 7 clear, so target is at most 127 and fits the row.
    uint8_t& known = m_Cache[static_cast<size_t>(layer)][target];
    if (known == source)
        return;
    known = source;
    reports.push_back({target, source, layer, kind});
}

bool CSerial_XSwitch_Network::CheckRunning()
{
    const bool running = CSerial_Admin::IsItemRunning(this);
    bool started = false;
    {
        std::lock_guard hold(m_StateLock);
        if (running != m_bRunning)
        {
            m_bRefresh = true;
            started = running;
            if (running)
                for (auto& layer : m_Cache)
                    layer.fill(kUnknown);
        }
        m_bRunning = running;
    }
    // LoadSettings takes m_StateLock itself and the mutex is not recursive, so it can run only
    // after the block above has released it.
    if (started)
        LoadSettings();
    return running;
}

void CSerial_XSwitch_Network::OnTick(uint32_t elapsedMs)
{
    if (!CheckRunning())
        return;
    const uint64_t bound = GetBoundLayerMask();
    bool lost = false;
    {
        std::lock_guard hold(m_StateLock);
        if (!CountDownTimeout(m_SupervisionTimer, elapsedMs))
            return;
        m_SupervisionTimer = kPollMs;
        if (m_bRefresh)
            for (auto& layer : m_Cache)
                layer.fill(kUnknown);
        // Sampled before the polls below set m_bSendPending again; read after them, it would
        // signal a loss whenever a layer is bound.
        lost = m_bSendPending;
        m_bRefresh = true;
        for (int i = 0; i < UsableLayerCountLocked(); ++i)
        {
            if (!(bound & (uint64_t{1} << i)))
                continue;
            const uint8_t request[] = {
                static_cast<uint8_t>(static_cast<uint8_t>(EKind::Status) | (m_Identifiers[static_cast<size_t>(i)] & kIdentifierMask)),
                0x00};
            WriteMessageLocked(request, sizeof request);
        }
    }
    if (lost)
        ReportCommState(false);
}

// Crosspoint message: 0xA0|identifier (video) or 0x90|identifier (audio); target; source.
bool CSerial_XSwitch_Network::SetCrosspoint(int target, int source, int layer)
{
    if (target < 0 || target >= kWireLimit || source < 0 || source >= kWireLimit || layer < 0)
        return false;
    std::lock_guard hold(m_StateLock);
    if (layer >= UsableLayerCountLocked())
        return false;
    const int32_t type = m_Types[static_cast<size_t>(layer)];
    if (type != 0 && type != 1)
        return false;
    const EKind kind = type == 0 ? EKind::Video : EKind::Audio;
    // Target 3, source 7 on a video layer with identifier 2 becomes A2 03 07.
    const uint8_t message[] = {
        static_cast<uint8_t>(static_cast<uint8_t>(kind) | (m_Identifiers[static_cast<size_t>(layer)] & kIdentifierMask)),
        static_cast<uint8_t>(target & kDataMask), static_cast<uint8_t>(source & kDataMask)};
    // With the entry forgotten, the router's confirmation counts as a change and is reported even
    // if it names the source already known.
    m_Cache[static_cast<size_t>(layer)][static_cast<size_t>(target)] = kUnknown;
    if (!m_bOnline)
        return false;
    WriteMessageLocked(message, sizeof message);
    return true;
}
