/*
 * Translates between crosspoints and PERC2 messages for the video control and for classes that
 * pass in another SVariant. ReceiveByte feeds the reader; a complete message goes to
 * ProcessMessage, which compares it with m_Cache under m_StateLock, reports the changes after
 * unlocking and then calls OnPerc2Message. Numbers in messages count from 1, while positions in
 * the cache count from 0 and leave out the target offset, which is added in reports and subtracted
 * in takes. A take does not touch the cache, so its report comes from what the router sends back.
 */
#include "drivers/routers/pesa_perc2_video.h"

#include <cstdio>
#include <string>

#include "comm/communication_service.h"
#include "comm/protocol_table.h"
#include "core/trace.h"
#include "core/utility.h"
#include "drivers/routers/router_helpers.h"
#include "engine/ticket_connect.h"

MV_IMPLEMENT_DYNCREATE(CSerial_XSwitch_Pesa_Perc2PhysicalVideo, CSerial_XSwitch)
MV_REGISTER_DRIVER(CSerial_XSwitch_Pesa_Perc2PhysicalVideo)

namespace {

// Marks a target whose source has not been heard. A source list carries 16-bit numbers that cannot
// equal it, so the first list after ForgetCache always counts as a change.
constexpr uint32_t kUnknown = 0xFFFFFFFFu;
// Synchronous Connect by default, a source request after each take, and 2400 targets for codes
// other than 0, 1 and 2.
constexpr CSerial_XSwitch_Pesa_Perc2PhysicalVideo::SVariant kVideo = {"Video", {0x04, 0x08, 0x40, 0x00}, true, 2400, true};

/// The frame size a "Target Count" code stands for.
int32_t FrameSize(int32_t code, int32_t otherCodeTargets)
{
    // The setting is a code, not a count: entering 512 ends in the default branch and does not
    // give 512 targets.
    switch (code)
    {
    case 0: return 512;
    case 1: return 1536;
    case 2: return 2400;
    default: return otherCodeTargets;
    }
}

}  // namespace

CSerial_XSwitch_Pesa_Perc2PhysicalVideo::CSerial_XSwitch_Pesa_Perc2PhysicalVideo()
    : CSerial_XSwitch_Pesa_Perc2PhysicalVideo(kVideo)
{
}

// The cache is sized by kTableSize, not by the target count, so a changed "Target Count" needs no
// new cache.
CSerial_XSwitch_Pesa_Perc2PhysicalVideo::CSerial_XSwitch_Pesa_Perc2PhysicalVideo(const SVariant& variant)
    : m_Cache(kTableSize, kUnknown), m_bUseSync(variant.useSyncDefault), m_Variant(variant)
{
    SetLayerCount(1);
}

CSerial_XSwitch_Pesa_Perc2PhysicalVideo::~CSerial_XSwitch_Pesa_Perc2PhysicalVideo()
{
    CSerial_Admin::UnregisterInterfaces(this);
}

void CSerial_XSwitch_Pesa_Perc2PhysicalVideo::LoadSettings()
{
    CSerial_XSwitch::LoadSettings();
    int32_t code = 2;
    if (!GetSettingInt("Target Count", code))
        SetSettingInt("Target Count", code);
    int32_t offset = 0;
    // Unlike the other settings here, a missing offset is not written back; it just counts as 0.
    GetSettingInt("Target Offset", offset);
    int32_t strobe = 0;
    if (!GetSettingInt("Strobe", strobe))
        SetSettingInt("Strobe", strobe);
    int32_t sync = 1;
    if (!GetSettingInt("Sync", sync))
        SetSettingInt("Sync", sync);
    bool useSync = m_Variant.useSyncDefault;
    if (!GetSettingBool("Use Sync Command", useSync))
        SetSettingBool("Use Sync Command", useSync);
    // The values are gathered in locals first, so the lock is held only for the copying and other
    // threads see the old set or the new one, never a mixture.
    std::lock_guard hold(m_StateLock);
    m_TargetCount = FrameSize(code, m_Variant.otherCodeTargets);
    m_TargetOffset = offset;
    // Only the low 8 bits are kept: a setting of 256 is sent as 0.
    m_Strobe = static_cast<uint8_t>(strobe);
    m_Sync = static_cast<uint8_t>(sync);
    m_bUseSync = useSync;
}

int32_t CSerial_XSwitch_Pesa_Perc2PhysicalVideo::GetTargetCount() const
{
    std::lock_guard hold(m_StateLock);
    return m_TargetCount;
}

int32_t CSerial_XSwitch_Pesa_Perc2PhysicalVideo::GetTargetOffset() const
{
    std::lock_guard hold(m_StateLock);
    return m_TargetOffset;
}

void CSerial_XSwitch_Pesa_Perc2PhysicalVideo::SendPerc2Message(uint32_t command, std::span<const uint8_t> payload,
                                                               const char* what)
{
    SendMessage(static_cast<EOpcode>(command), payload, what);
}

// Takes no lock itself. The callers in this class copy what they need under m_StateLock and
// release it before they come here, so a write does not hold up the threads that need the state.
void CSerial_XSwitch_Pesa_Perc2PhysicalVideo::SendMessage(EOpcode opcode, std::span<const uint8_t> payload, const char* what)
{
    const std::vector<uint8_t> message = perc2::Encode(static_cast<uint32_t>(opcode), payload);
    if (IsTraceOn())
        TracePlain("\v%s >>> %s - PESA PERC2 Physical%s\v", FormatCurrentTimeOfDay().c_str(), GetDisplayName().c_str(), what);
    Write(message.data(), message.size());
    if (!IsTraceOn())
        return;
    TraceText("\v" + FormatCurrentTimeOfDay() + " >>> " + GetDisplayName() + " - " +
                  perc2::DescribeSent(static_cast<uint32_t>(opcode), payload) + "\v",
              'N');
}

void CSerial_XSwitch_Pesa_Perc2PhysicalVideo::RegisterNotifications()
{
    SendMessage(EOpcode::Register, m_Variant.registerPayload, " - Register for notifications");
}

// Request payload (5 bytes): strobe; count (16 bits); first target number (16 bits).
void CSerial_XSwitch_Pesa_Perc2PhysicalVideo::RequestAllCrosspoints()
{
    std::vector<uint8_t> payload;
    {
        std::lock_guard hold(m_StateLock);
        payload.push_back(m_Strobe);
        perc2::AppendU16(payload, static_cast<uint16_t>(m_TargetCount));
    }
    // The list starts at target number 1. For 2400 targets the payload is the strobe, then 09 60
    // 00 01.
    perc2::AppendU16(payload, 1);
    SendMessage(EOpcode::RequestSources, payload, " - Request all crosspoints");
}

void CSerial_XSwitch_Pesa_Perc2PhysicalVideo::RequestTargetSources(uint16_t target)
{
    std::vector<uint8_t> payload;
    {
        std::lock_guard hold(m_StateLock);
        payload.push_back(m_Strobe);
    }
    // The same request as for the whole frame, with a count of 1. The target is already a number
    // counted from 1, without the offset.
    perc2::AppendU16(payload, 1);
    perc2::AppendU16(payload, target);
    const std::string what = " - Request sources of target " + std::to_string(target);
    SendMessage(EOpcode::RequestSources, payload, what.c_str());
}

void CSerial_XSwitch_Pesa_Perc2PhysicalVideo::ForgetCache()
{
    std::lock_guard hold(m_StateLock);
    m_Cache.assign(kTableSize, kUnknown);
}

void CSerial_XSwitch_Pesa_Perc2PhysicalVideo::ReceiveByte(uint8_t byte)
{
    switch (m_Reader.Push(byte))
    {
    case perc2::Reader::EEvent::Message:
        ProcessMessage();
        break;
    case perc2::Reader::EEvent::Overflow:
        // Nothing in the stream shows where the next message starts: a new connection does.
        TracePlain("\v~CF%s <<< %s - Pesa Perc2 - %s:~CA message of %u bytes does not fit the buffer, connection closed\v",
                   FormatCurrentTimeOfDay().c_str(), GetDisplayName().c_str(), m_Variant.medium,
                   m_Reader.GetDeclaredLength() + static_cast<unsigned>(perc2::kHeaderLength));
        // The reader stays out of step until OnConnected resets it.
        PostRestart("protocol");
        break;
    case perc2::Reader::EEvent::None:
        break;
    }
}

void CSerial_XSwitch_Pesa_Perc2PhysicalVideo::ProcessMessage()
{
    if (IsTraceOn())
        TraceText("\v" + FormatCurrentTimeOfDay() + " <<< " + GetDisplayName() +
                      " - Pesa Perc2 - " + m_Variant.medium + ": " + router_helpers::FormatHexBytes(m_Reader.Message()) + "\v",
                  'F');
    // A complete message of any kind, even a NAK, shows that the router is answering.
    ReportCommState(true);
    const std::span<const uint8_t> payload = m_Reader.Payload();
    // Filled under the lock and delivered after it, because ReportCrosspoint should not run with
    // m_StateLock held: SetCrosspoint and the getters take that lock themselves.
    std::vector<SReport> reports;
    int32_t offset = 0;
    {
        std::lock_guard hold(m_StateLock);
        offset = m_TargetOffset;
        switch (static_cast<EOpcode>(m_Reader.Command()))
        {
        case EOpcode::Nak:
            TracePlain("~CF%s <<< %s - Pesa Perc2:~CA NAK", FormatCurrentTimeOfDay().c_str(), GetDisplayName().c_str());
            break;
        case EOpcode::Notification:
            // The payload holds source number, target number and kind, 32 bits each. A target
            // number of 0 wraps to 0xFFFFFFFF after the subtraction and is turned away by the
            // range check in UpdateCrosspointLocked.
            if (payload.size() >= 12 && perc2::ReadU32(payload, 8) == kCrosspointKind)
                UpdateCrosspointLocked(perc2::ReadU32(payload, 4) - 1, perc2::ReadU32(payload, 0), reports);
            break;
        case EOpcode::Sources:
        {
            // Only the sources the payload holds.
            const uint32_t count = perc2::ReadU16(payload, 1);
            const uint32_t first = perc2::ReadU16(payload, 3);
            // Source i takes bytes 5 + 2i and 6 + 2i. If 10 sources are announced in a payload of
            // 11 bytes, the loop ends after 3.
            for (uint32_t i = 0; i < count && 5 + 2 * (i + 1) <= payload.size(); ++i)
                UpdateCrosspointLocked(first + i - 1, perc2::ReadU16(payload, 5 + 2 * i), reports);
            break;
        }
        default:
            break;
        }
    }
    for (const SReport& r : reports)
    {
        TraceReportPlain("~CB%s <<< %s - X-Switch: T:%04d (+ %d Offset), S:%04d- PESA Perc2", FormatCurrentTimeOfDay().c_str(),
                         GetDisplayName().c_str(), r.position, offset, r.source);
        ReportCrosspoint(r.position + offset, r.source, 0, 0, nullptr, false);
    }
    // Called for every message, including those handled above, and after the lock is released, so
    // an override may take its own locks.
    OnPerc2Message(m_Reader.Command(), payload);
}

void CSerial_XSwitch_Pesa_Perc2PhysicalVideo::UpdateCrosspointLocked(uint32_t position, uint32_t sourceNumber,
                                                                     std::vector<SReport>& reports)
{
    // The caller holds m_StateLock. A take can be followed by both a notification and an answer to
    // the source request; whichever comes second matches the cache and is not reported again.
    if (position >= static_cast<uint32_t>(kTableSize) || m_Cache[position] == sourceNumber)
        return;
    // Stored before the source is judged, so that "no source" is remembered too. For the sequence
    // 5, 0, 5 the second 5 is a change and is reported; otherwise it would look like a repeat.
    m_Cache[position] = sourceNumber;
    // Number 0 is no source; numbers past the table name none this system knows. Traced with the
    // item's trace only: a frame read on a sparse router names many.
    if (sourceNumber == 0 || sourceNumber > static_cast<uint32_t>(kTableSize))
    {
        if (IsTraceOn())
            TraceReportPlain("~CB%s <<< %s - X-Switch: T:%04u, source number %u reports nothing - PESA Perc2",
                             FormatCurrentTimeOfDay().c_str(), GetDisplayName().c_str(), position, sourceNumber);
        return;
    }
    reports.push_back({static_cast<int32_t>(position), static_cast<int32_t>(sourceNumber - 1)});
}

bool CSerial_XSwitch_Pesa_Perc2PhysicalVideo::CheckRunning()
{
    const bool running = CSerial_Admin::IsItemRunning(this);
    bool started = false;
    {
        std::lock_guard hold(m_StateLock);
        // True only on the step from not running to running, so repeated ticks do not register
        // again.
        started = running && !m_bRunning;
        m_bRunning = running;
    }
    if (started)
    {
        // Outside the lock, since ForgetCache and LoadSettings take it themselves. LoadSettings is
        // virtual, so a derived driver reloads its own settings here as well.
        ForgetCache();
        LoadSettings();
        RegisterNotifications();
    }
    return running;
}

void CSerial_XSwitch_Pesa_Perc2PhysicalVideo::OnTick(uint32_t /*elapsedMs*/) { CheckRunning(); }

void CSerial_XSwitch_Pesa_Perc2PhysicalVideo::OnConnected()
{
    // Drops a message left half received by the previous connection; its missing bytes would
    // otherwise be taken from the new stream. With the cache cleared as well, the full read
    // reports the sources again even if they did not change.
    m_Reader.Reset();
    ForgetCache();
    RegisterNotifications();
    RequestAllCrosspoints();
}

void CSerial_XSwitch_Pesa_Perc2PhysicalVideo::OnDisconnected() { ReportCommState(false); }

void CSerial_XSwitch_Pesa_Perc2PhysicalVideo::OnDocumentAttached()
{
    CSerial_XSwitch::OnDocumentAttached();  // the settings with the bindings
    RequestAllCrosspoints();
}

void CSerial_XSwitch_Pesa_Perc2PhysicalVideo::OnCommunicationLost() { ReportCommState(false); }

// Connect payload: FF FF FF FF; 1 (16 bits); strobe; [sync, synchronous form only]; target number
// (16 bits); source number (16 bits). 20 bytes in all synchronous, 19 plain.
bool CSerial_XSwitch_Pesa_Perc2PhysicalVideo::SetCrosspoint(int target, int source, int layer)
{
    std::vector<uint8_t> payload;
    perc2::AppendU32(payload, 0xFFFFFFFFu);
    perc2::AppendU16(payload, 1);
    bool sync = true;
    int64_t number = 0;
    {
        std::lock_guard hold(m_StateLock);
        // Computed in 64 bits so that a large target or a negative offset cannot overflow. Target
        // 102 with offset 100 gives number 3.
        number = int64_t{target} + 1 - m_TargetOffset;
        // Checked before anything is sent. The source must stay below 0xFFFF because source + 1
        // has to fit in 16 bits, and 0 on the wire means no source.
        if (layer != 0 || number < 1 || number > m_TargetCount || source < 0 || source >= 0xFFFF)
            return false;
        sync = m_bUseSync;
        payload.push_back(m_Strobe);
        if (sync)
            payload.push_back(m_Sync);
    }
    perc2::AppendU16(payload, static_cast<uint16_t>(number));
    perc2::AppendU16(payload, static_cast<uint16_t>(source + 1));
    const std::string what = std::string(" ") + m_Variant.medium + (sync ? " - Connect Sync" : " - Connect ");
    SendMessage(sync ? EOpcode::SyncConnect : EOpcode::PlainConnect, payload, what.c_str());
    // Asks the router for the result instead of assuming it; the answer passes through the cache
    // and is reported if the source changed.
    if (m_Variant.requestSourcesAfterTake)
        RequestTargetSources(static_cast<uint16_t>(number));
    return true;
}
