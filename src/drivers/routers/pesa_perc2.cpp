/*
 * Turns the byte stream of a PERC2 router into crosspoint reports, and takes into Connect
 * messages. Received bytes collect in the reader until a message is complete; its records are
 * split into levels and compared with the per-level tables, so only changes go on to the base
 * driver. A change notification names just the target, so the driver asks for that target's
 * sources and learns the new state from the answer. A take leaves the tables alone and shows up
 * once the router reports it. Each new connection must reset the reader and the tables before the
 * requests go out.
 */
#include "drivers/routers/pesa_perc2.h"

#include <cstdio>
#include <string>

#include "comm/communication_service.h"
#include "comm/protocol_table.h"
#include "core/trace.h"
#include "core/utility.h"
#include "drivers/routers/router_helpers.h"
#include "engine/ticket_connect.h"

MV_IMPLEMENT_DYNCREATE(CSerial_XSwitch_Pesa_Perc2, CSerial_XSwitch)
MV_REGISTER_DRIVER(CSerial_XSwitch_Pesa_Perc2)

CSerial_XSwitch_Pesa_Perc2::CSerial_XSwitch_Pesa_Perc2() { SetLayerCount(kLevelCount); }

CSerial_XSwitch_Pesa_Perc2::~CSerial_XSwitch_Pesa_Perc2() { CSerial_Admin::UnregisterInterfaces(this); }

// Connect payload (40 bytes): FF FF FF FF; target + 1 (16 bits); 17 source slots of 16 bits,
// source + 1 in the slot of the level, 0 in the others.
std::vector<uint8_t> CSerial_XSwitch_Pesa_Perc2::EncodeConnect(int target, int source, int level)
{
    // Target 4, source 9, level 2 gives FF FF FF FF, 00 05, then 00 00, 00 00, 00 0A and 14 zero
    // slots: 4 + 2 + 34 = 40 bytes. A negative source leaves all 17 slots 0.
    std::vector<uint8_t> payload;
    perc2::AppendU32(payload, 0xFFFFFFFFu);
    perc2::AppendU16(payload, static_cast<uint16_t>(target + 1));
    for (int slot = 0; slot < kLevelCount; ++slot)
        perc2::AppendU16(payload, slot == level && source >= 0 ? static_cast<uint16_t>(source + 1) : 0);
    return perc2::Encode(static_cast<uint32_t>(ECommand::Connect), payload);
}

void CSerial_XSwitch_Pesa_Perc2::Send(ECommand command, std::span<const uint8_t> payload, const char* name)
{
    const std::vector<uint8_t> message = perc2::Encode(static_cast<uint32_t>(command), payload);
    Write(message.data(), message.size());
    // The message is already written here; the time and text below are built only when tracing is
    // on.
    if (!IsTraceOn())
        return;
    const std::string time = FormatCurrentTimeOfDay();
    if (name)
        TracePlain("\v%s >>> %s - PESA PERC2 - %s\v", time.c_str(), GetDisplayName().c_str(), name);
    TraceText("\v" + time + " >>> " + GetDisplayName() + " - " + perc2::DescribeSent(static_cast<uint32_t>(command), payload),
              'N');
}

void CSerial_XSwitch_Pesa_Perc2::RegisterForNotifications()
{
    std::vector<uint8_t> payload;
    perc2::AppendU32(payload, kRegisterWord);
    Send(ECommand::Register, payload, "Register for notifications");
}

void CSerial_XSwitch_Pesa_Perc2::RequestAllCrosspoints() { Send(ECommand::RequestAll, {}, "Request all crosspoints"); }

bool CSerial_XSwitch_Pesa_Perc2::SetCrosspoint(int target, int source, int layer)
{
    // The wire number is value + 1 in 16 bits, so 0xFFFE is the highest usable value; 0xFFFF would
    // wrap to 0, which means none. A negative source passes on purpose of the encoding: it becomes
    // 0 in every slot.
    if (layer < 0 || layer >= kLevelCount || target < 0 || target >= 0xFFFF || source >= 0xFFFF)
        return false;
    const std::vector<uint8_t> message = EncodeConnect(target, source, layer);
    // EncodeConnect returns a whole message and Send adds a header of its own, so the first one is
    // cut off here.
    Send(ECommand::Connect, std::span<const uint8_t>(message).subspan(perc2::kHeaderLength), "Connect");
    return true;
}

std::vector<int32_t>* CSerial_XSwitch_Pesa_Perc2::Table(int level)
{
    if (level < 0 || level >= kLevelCount)
        return nullptr;
    // A level's table is allocated on first use, filled with -1, so levels that never get a valid
    // target cost no memory.
    auto& table = m_Tables[static_cast<size_t>(level)];
    if (!table)
        table = std::make_unique<std::vector<int32_t>>(kTableSize, -1);
    return table.get();
}

void CSerial_XSwitch_Pesa_Perc2::ForgetTables()
{
    // Keeps the allocations. Afterwards every known source differs from -1 again, so the next
    // answer reports it even if the router has not changed.
    for (auto& table : m_Tables)
        if (table)
            table->assign(kTableSize, -1);
}

int32_t CSerial_XSwitch_Pesa_Perc2::GetKnownSource(int level, int32_t target) const
{
    // Being const, this does not go through Table(): asking about a level without a table must not
    // create one.
    if (level < 0 || level >= kLevelCount || target < 0 || target >= kTableSize || !m_Tables[static_cast<size_t>(level)])
        return -1;
    return (*m_Tables[static_cast<size_t>(level)])[static_cast<size_t>(target)];
}

void CSerial_XSwitch_Pesa_Perc2::ReceiveByte(uint8_t byte)
{
    switch (m_Reader.Push(byte))
    {
    case perc2::Reader::EEvent::Message:
        HandleMessage();
        break;
    case perc2::Reader::EEvent::Overflow:
        // Nothing in the stream shows where the next message starts: a new connection does.
        TracePlain("\v~CF%s <<< %s - Pesa Perc2:~CA message of %u bytes does not fit the buffer, connection closed\v",
                   FormatCurrentTimeOfDay().c_str(), GetDisplayName().c_str(),
                   m_Reader.GetDeclaredLength() + static_cast<unsigned>(perc2::kHeaderLength));
        PostRestart("protocol");
        break;
    case perc2::Reader::EEvent::None:
        break;
    }
}

void CSerial_XSwitch_Pesa_Perc2::HandleMessage()
{
    const std::span<const uint8_t> message = m_Reader.Message();
    if (IsTraceOn())
    {
        TraceText("\v" + FormatCurrentTimeOfDay() + " <<< " + GetDisplayName() + " - Pesa Perc2: " +
                      router_helpers::FormatHexBytes(message),
                  'F');
    }
    // Any complete message counts, including a NAK or a command the switch below ignores.
    ReportCommState(true);
    const std::span<const uint8_t> payload = m_Reader.Payload();
    switch (static_cast<ECommand>(m_Reader.Command()))
    {
    case ECommand::Nak:
        TracePlain("\v~CF%s <<< %s - Pesa Perc2:~CA NAK", FormatCurrentTimeOfDay().c_str(), GetDisplayName().c_str());
        break;
    case ECommand::Notification:
        if (perc2::ReadU32(payload, 8) == kChangedEvent)
        {
            // The target goes back in the router's own 1-based numbering, so nothing is added or
            // subtracted; only the low 16 bits of the word are used.
            std::vector<uint8_t> request;
            perc2::AppendU16(request, static_cast<uint16_t>(perc2::ReadU32(payload, 4)));
            if (IsTraceOn())
                TracePlain("\v%s >>> %s - PESA PERC2 - Request sources of target %u\v", FormatCurrentTimeOfDay().c_str(),
                           GetDisplayName().c_str(), unsigned{perc2::ReadU16(request, 0)});
            Send(ECommand::RequestTarget, request, nullptr);
        }
        break;
    case ECommand::TargetSources:
        if (payload.size() >= kRecordLength)
            HandleRecord(payload.first(kRecordLength));
        break;
    case ECommand::ManyTargetSources:
    {
        // Only the records the payload holds in full.
        const size_t count = perc2::ReadU16(payload, 0);
        // A record takes 36 bytes. With a count of 3 but a payload of 74 bytes, records 0 and 1
        // end at 38 and 74 and are handled; the third would end at 110 and stops the loop.
        for (size_t i = 0; i < count && 2 + (i + 1) * kRecordLength <= payload.size(); ++i)
            HandleRecord(payload.subspan(2 + i * kRecordLength, kRecordLength));
        break;
    }
    default:
        break;
    }
}

void CSerial_XSwitch_Pesa_Perc2::HandleRecord(std::span<const uint8_t> record)
{
    // Wire number 0 becomes -1 for targets and sources alike; UpdateCrosspoint drops such a target
    // but stores such a source as none.
    const int32_t target = perc2::ReadU16(record, 0) - 1;
    for (int level = 0; level < kLevelCount; ++level)
        UpdateCrosspoint(level, target, perc2::ReadU16(record, 2 + 2 * static_cast<size_t>(level)) - 1);
}

void CSerial_XSwitch_Pesa_Perc2::UpdateCrosspoint(int level, int32_t target, int32_t source)
{
    if (target < 0 || target >= kTableSize)
        return;
    std::vector<int32_t>* table = Table(level);
    // None and unknown are both -1, so a target first reported without a source causes no trace.
    if (!table || (*table)[static_cast<size_t>(target)] == source)
        return;
    (*table)[static_cast<size_t>(target)] = source;
    TraceReport("\v~CB%s <<< %s - X-Switch: T:%04d, S:%04d, M:%02d - PESA Perc2\v",
                FormatCurrentTimeOfDay().c_str(), GetDisplayName().c_str(), target, source, level);
    // A source of -1 or beyond the table size is stored and traced but not passed on.
    if (source >= 0 && source < kTableSize)
        ReportCrosspoint(target, source, level, 0, nullptr, false);
}

bool CSerial_XSwitch_Pesa_Perc2::CheckActivation()
{
    const bool running = CSerial_Admin::IsItemRunning(this);
    // True only on the step from stopped to running; the ticks that follow find m_bActive already
    // set and do not register again.
    const bool started = running && !m_bActive;
    m_bActive = running;
    if (started)
    {
        ForgetTables();
        LoadSettings();
        RegisterForNotifications();
    }
    return m_bActive;
}

void CSerial_XSwitch_Pesa_Perc2::OnTick(uint32_t /*elapsedMs*/) { CheckActivation(); }

void CSerial_XSwitch_Pesa_Perc2::OnConnected()
{
    // Bytes of a message cut off by the old connection would otherwise be joined to the first
    // bytes of the new one.
    m_Reader.Reset();
    ForgetTables();
    RegisterForNotifications();
    RequestAllCrosspoints();
}

void CSerial_XSwitch_Pesa_Perc2::OnDocumentAttached()
{
    CSerial_XSwitch::OnDocumentAttached();
    // Frees the tables instead of refilling them; the answers to the request below allocate them
    // again and are reported in full.
    for (auto& table : m_Tables)
        table.reset();
    RequestAllCrosspoints();
}

void CSerial_XSwitch_Pesa_Perc2::OnCommunicationLost() { ReportCommState(false); }
