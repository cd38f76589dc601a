/*
 * Speaks SW-P-08 over a serial link for up to kMatrixCount matrices. Received bytes go through the
 * frame decoder in ReceiveByte, are acknowledged, checked for length and handed by ProcessMessage
 * to the handler of their command. Outgoing frames leave through SendFrame, which queues them
 * while an acknowledge is awaited; OnTick later sends one queued frame per tick and also runs the
 * supervision, refreshes and labels. The acknowledge wait, router layers and known sources share
 * m_StateLock, which must not be held while settings are read or SendFrame is called. OnConnected
 * resets the decoder and layers before the options are read.
 */
#include "drivers/routers/probel_p08.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "comm/bulk_gate.h"
#include "comm/communication_service.h"
#include "comm/link_group.h"
#include "comm/protocol_table.h"
#include "core/text_compare.h"
#include "core/trace.h"
#include "core/utility.h"
#include "drivers/routers/layer_binding_codec.h"
#include "engine/count_down_timeout.h"
#include "model/request_seam.h"

MV_IMPLEMENT_DYNCREATE(CSerial_XSwitch_probel_P08, CSerial_XSwitch)
MV_REGISTER_DRIVER(CSerial_XSwitch_probel_P08)

namespace probel_p08_detail {

// Trace categories for received, sent and raw bytes, passed along with each trace text.
constexpr char kTraceReceived = 'F';
constexpr char kTraceSent = 'N';
constexpr char kTraceRaw = 'O';

// Each driver object takes the next number on construction. The atomic increment keeps the numbers
// distinct even when drivers are made on several threads, and 0 is not handed out at the start.
std::atomic<uint64_t> g_NextTicketOrigin{1};

/// Fewest bytes (command included) each handled command needs; a shorter message is dropped.
struct SMessageLayout
{
    uint8_t command;
    uint8_t minimum;
};
// ProcessMessage indexes bytes after this check alone, so a minimum must cover the fixed bytes
// that the handler of its command reads. Command 0x01 needs 4, which means a message of 3 bytes is
// dropped. A new command needs a row here: without one it is acknowledged and then ignored.
constexpr SMessageLayout kLayouts[] = {
    {0x01, 4}, {0x81, 5}, {0x02, 5}, {0x82, 7}, {0x03, 5}, {0x83, 7}, {0x04, 5}, {0x84, 7},
    {0x09, 2}, {0x15, 2}, {0x95, 3}, {0x16, 4}, {0x17, 5}, {0x60, 3}, {0x64, 3}, {0x65, 5},
    {0x66, 3}, {0x67, 5}, {0x6A, 6}, {0x6B, 6}, {0x6F, 9}, {0x70, 4}, {0x72, 3}, {0x73, 5},
    {0x78, 6}, {0xF8, 8}, {0x79, 3}, {0x7C, 3}, {0xFC, 4},
};

/// 0 for a command the driver does not handle.
uint8_t MinimumLength(uint8_t command)
{
    for (const SMessageLayout& layout : kLayouts)
        if (layout.command == command)
            return layout.minimum;
    return 0;
}

/// The leading flag letters and the column number of a label setting ("S3", "T12", "Tally").
struct SLabelSetting
{
    std::string flags;
    int32_t column = 0;
};

// Everything before the first digit goes into flags, then digits are read until another character,
// and the rest is ignored. "S3" gives "S" and 3, "Tally" gives column 0, and "T-4" gives "T-" and
// 4, since a minus sign counts as a flag character.
SLabelSetting ParseLabelSetting(std::string_view text)
{
    SLabelSetting parsed;
    size_t i = 0;
    while (i < text.size() && !std::isdigit(static_cast<unsigned char>(text[i])))
        parsed.flags += text[i++];
    // The column is held in 64 bits and capped after each digit, so even a very long number ends
    // at INT32_MAX instead of overflowing.
    int64_t column = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
        column = std::min<int64_t>(column * 10 + (text[i] - '0'), INT32_MAX);
    parsed.column = static_cast<int32_t>(column);
    return parsed;
}

// Matrix 3, kind "Source" and level 1 give "Layer-03/Source Label 1". MakeRouterLayer reads the
// settings under these names, so changing the format loses stored labels.
std::string LabelSettingName(int matrix, const char* kind, int level)
{
    char name[64];
    std::snprintf(name, sizeof name, "Layer-%02d/%s Label %d", matrix, kind, level);
    return name;
}

}  // namespace probel_p08_detail

// ---- records ------------------------------------------------------------------------------------

uint8_t CSerial_XSwitch_probel_P08::NameRequestMap::Requested(int level, int32_t number) const
{
    // Combines the bits asked for the whole level with those asked for this one number: level bits
    // 1 and number bits 2 give 3. A level out of range counts as nothing requested.
    if (level < 0 || level >= kNameLevels)
        return 0;
    uint8_t bits = levels[static_cast<size_t>(level)];
    const auto& map = numbers[static_cast<size_t>(level)];
    if (const auto found = map.find(number); found != map.end())
        bits |= found->second;
    return bits;
}

bool CSerial_XSwitch_probel_P08::NameRequestMap::Any() const
{
    // An entry for a single number counts as a request even if its bits are 0, so finished entries
    // have to be erased and not merely cleared.
    for (size_t level = 0; level < levels.size(); ++level)
        if (levels[level] != 0 || !numbers[level].empty())
            return true;
    return false;
}

int32_t CSerial_XSwitch_probel_P08::CRouterLayer::SourceColumn(int level) const
{
    // Without any source label setting the level serves as the column. As soon as one level is
    // configured, all levels use their stored column, where 0 means column 1 and the sign is
    // dropped. The level is not checked here, so callers must keep it within kNameLevels.
    if (!sourceLabelsConfigured)
        return level;
    const int32_t column = sourceColumns[static_cast<size_t>(level)];
    return column == 0 ? 1 : std::abs(column);
}

int32_t CSerial_XSwitch_probel_P08::CRouterLayer::TargetColumn(int level) const
{
    // Same rule as SourceColumn. A level set to "Tally" stores column 0 and therefore reads column
    // 1 here.
    if (!targetLabelsConfigured)
        return level;
    const int32_t column = targetColumns[static_cast<size_t>(level)];
    return column == 0 ? 1 : std::abs(column);
}

void CSerial_XSwitch_probel_P08::CRouterLayer::ClearNames()
{
    // Takes no lock itself: the callers hold m_StateLock while they clear the caches.
    for (auto& cache : sourceNames)
        cache.clear();
    for (auto& cache : targetNames)
        cache.clear();
}

// ---- construction -------------------------------------------------------------------------------

CSerial_XSwitch_probel_P08::CSerial_XSwitch_probel_P08()
    : m_TicketOrigin(probel_p08_detail::g_NextTicketOrigin.fetch_add(1))
{
    // Each matrix of the router is one layer of the driver.
    SetLayerCount(kMatrixCount);
    // The reply state starts lost: nothing but the supervision runs until the first reply.
    SetReplyTimeouts(kRetryIntervalMs, kLossLimitMs, kLossAllowanceMs, eReply_Lost);
}

CSerial_XSwitch_probel_P08::~CSerial_XSwitch_probel_P08()
{
    // Leave the router list before the router layers and salvo queues go: the "Requests" thread
    // could still reach them through the base otherwise.
    CSerial_Admin::UnregisterInterfaces(this);
    std::lock_guard hold(m_StateLock);
    for (auto& layer : m_RouterLayers)
        layer.reset();
    m_SalvoQueues.clear();
}

// ---- link layer ---------------------------------------------------------------------------------

void CSerial_XSwitch_probel_P08::WriteAndTraceLocked(std::span<const uint8_t> bytes)
{
    // The caller holds m_StateLock. Writing and tracing under one hold keeps frames from different
    // threads whole and the trace in the order of the wire.
    Write(bytes.data(), bytes.size());
    if (IsTraceOn())
        TraceText("\v" + FormatCurrentTimeOfDay() + " >>> " + GetDisplayName() + " - probel SW-P-08: " +
                      router_helpers::FormatHexBytes(bytes) + "\v",
                  probel_p08_detail::kTraceSent);
}

// Writes the frame at once if no acknowledge is awaited or "Honor Acknowledge" is off, and queues
// it otherwise. The test, the new wait and the write share one lock hold; apart, two threads could
// both find the wait at 0 and both send. Queued bytes are already framed, so OnTick writes them as
// they are.
void CSerial_XSwitch_probel_P08::SendFrame(std::span<const uint8_t> data, bool countInChecksum)
{
    std::vector<uint8_t> frame = dle_frame::Encode(data, countInChecksum);
    std::lock_guard hold(m_StateLock);
    if (m_AckWait == 0 || !m_bHonorAcknowledge.load())
    {
        m_AckWait = kAckWaitMs;
        WriteAndTraceLocked(frame);
        return;
    }
    auto message = std::make_shared<CQueued_Message>();
    message->bytes = std::move(frame);
    QueueTransmit(std::move(message));
}

// Goes out directly, past the queue, and leaves m_AckWait alone, because an ACK is not
// acknowledged in turn. SendNak works the same way.
void CSerial_XSwitch_probel_P08::SendAck()
{
    std::lock_guard hold(m_StateLock);
    WriteAndTraceLocked(dle_frame::kAck);
}

void CSerial_XSwitch_probel_P08::SendNak()
{
    std::lock_guard hold(m_StateLock);
    WriteAndTraceLocked(dle_frame::kNak);
}

void CSerial_XSwitch_probel_P08::SendCardStatusRequest()
{
    const uint8_t data[] = {static_cast<uint8_t>(ECommand::CardStatusRequest)};
    SendFrame(data, true);
}

// Sends the same command as SendCardStatusRequest, but with the byte count left out of the
// checksum. ReceiveByte knows this form as a checksum error on a card status request. Even a NAK
// in reply proves the link is alive, since it resets the reply timer. m_ProbeCounter falls to 0
// and stays there; from then on the retries use only this form.
void CSerial_XSwitch_probel_P08::SendCardStatusProbe()
{
    if (m_ProbeCounter > 0)
        --m_ProbeCounter;
    const uint8_t data[] = {static_cast<uint8_t>(ECommand::CardStatusRequest)};
    SendFrame(data, false);
}

uint32_t CSerial_XSwitch_probel_P08::GetAckWait()
{
    std::lock_guard hold(m_StateLock);
    return m_AckWait;
}

// Returns how many bytes were consumed. The hold is checked before each byte because a message
// completed by the previous byte may have caused it: if it is found at i = 5, bytes 0 to 4 are
// done and 5 is returned.
size_t CSerial_XSwitch_probel_P08::ReceiveBlock(const uint8_t* data, size_t length)
{
    CSerial_BulkGate gate(this);
    for (size_t i = 0; i < length; ++i)
    {
        if (IsInputHeld())
            return i;  // the item keeps the rest until the waiting requests have drained
        ReceiveByte(data[i]);
    }
    return length;
}

void CSerial_XSwitch_probel_P08::TraceFramingError(const char* what)
{
    if (IsTraceOn())
        TraceText("\v~CF" + FormatCurrentTimeOfDay() + " <<< " + GetDisplayName() + " - probel SW-P-08:~CA " + what +
                      "\v",
                  probel_p08_detail::kTraceReceived);
}

void CSerial_XSwitch_probel_P08::ReceiveByte(uint8_t byte)
{
    if (IsRawTraceOn())
    {
        char text[8];
        std::snprintf(text, sizeof text, "%02x,", byte);
        TraceText(text, probel_p08_detail::kTraceRaw);
    }
    using Event = dle_frame::Decoder::Event;
    // Each byte yields one event, and a complete message arrives with its last byte.
    switch (m_Decoder.Push(byte))
    {
    case Event::None:
    case Event::CountMismatch:  // dropped without a reply
        break;
    // These three errors are only traced. Neither ACK nor NAK is sent, so the sender learns of
    // them only by waiting.
    case Event::Restarted:
        TraceFramingError("Framing Error (STX before ETX)");
        break;
    case Event::EtxBeforeStx:
        TraceFramingError("Framing Error (ETX before STX)");
        break;
    case Event::ShortFrame:
        TraceFramingError("Framing Error (Message Length)");
        break;
    case Event::Frame:
    {
        // Copied: the handlers may send, and the decoder's buffer must not change under them.
        // A crosspoint message fits in place; only long ones (names, dumps) take the heap.
        const std::span<const uint8_t> data = m_Decoder.Data();
        std::array<uint8_t, 32> shortCopy;
        std::vector<uint8_t> longCopy;
        std::span<const uint8_t> message;
        if (data.size() <= shortCopy.size())
        {
            std::copy(data.begin(), data.end(), shortCopy.begin());
            message = std::span<const uint8_t>(shortCopy.data(), data.size());
        }
        else
        {
            longCopy.assign(data.begin(), data.end());
            message = longCopy;
        }
        // Exactly where the ACK falls matters to the peer: with "Acknowledge First" it precedes
        // whatever the handlers send, otherwise it follows them. Messages that ProcessMessage
        // drops or ignores are acknowledged as well.
        if (m_bAcknowledgeFirst.load())
            SendAck();
        ProcessMessage(message);
        if (!m_bAcknowledgeFirst.load())
            SendAck();
        break;
    }
    case Event::ChecksumError:
    {
        // A card status request with a wrong checksum is taken as the peer's probe. It gets its
        // NAK like any other bad frame, but no error is traced, because otherwise each probe would
        // fill the trace.
        const bool probe = !m_Decoder.Data().empty() &&
                           m_Decoder.Data()[0] == static_cast<uint8_t>(ECommand::CardStatusRequest);
        SendNak();
        if (!probe)
            TraceFramingError("Checksum Error");
        break;
    }
    case Event::Ack:
    case Event::Nak:
    {
        // ACK and NAK have the same effect: both show that the peer is alive and end the wait.
        // Nothing is sent from here; a queued frame leaves on a later OnTick. The byte just pushed
        // tells the two apart for the trace.
        const bool ack = byte == dle_frame::kACK;
        ResetReplyTimer();
        {
            std::lock_guard hold(m_StateLock);
            m_AckWait = 0;
        }
        if (IsTraceOn())
            TraceText("\v~CF" + FormatCurrentTimeOfDay() + " <<< " + GetDisplayName() + " - probel SW-P-08: " +
                          (ack ? "10,06 (ACK)" : "10,15 (NAK)") + "\v",
                      probel_p08_detail::kTraceReceived);
        break;
    }
    case Event::BadEscape:
        SendNak();
        break;
    }
}

void CSerial_XSwitch_probel_P08::TraceReceived(std::span<const uint8_t> message)
{
    if (!IsTraceOn())
        return;
    // The decoder delivers the data without its frame, so STX is put back in front for the reader
    // of the trace only. The copy is made after the trace check and costs nothing when tracing is
    // off.
    std::vector<uint8_t> shown{dle_frame::kSTX};
    shown.insert(shown.end(), message.begin(), message.end());
    TraceText("\v" + FormatCurrentTimeOfDay() + " <<< " + GetDisplayName() + " - probel SW-P-08: " +
                  router_helpers::FormatHexBytes(shown) + "\v",
              probel_p08_detail::kTraceReceived);
}

void CSerial_XSwitch_probel_P08::ProcessMessage(std::span<const uint8_t> message)
{
    // Done before any check, so that unknown and short messages also keep the link from being
    // declared lost.
    ResetReplyTimer();  // every valid message counts as a reply
    TraceReceived(message);
    if (message.empty())
        return;
    const uint8_t command = message[0];
    // Both filters come before the switch, whose cases read message[1] and message[2] without
    // looking at the size.
    const uint8_t minimum = probel_p08_detail::MinimumLength(command);
    if (minimum == 0 || !HandlesCommand(command))
        return;  // acknowledged and otherwise ignored
    if (message.size() < minimum)
    {
        TracePlain("\v%s <<< %s - probel SW-P-08: message %02x of %zu bytes is too short, dropped\v",
                   FormatCurrentTimeOfDay().c_str(), GetDisplayName().c_str(), command, message.size());
        return;
    }
    switch (static_cast<ECommand>(command))
    {
    case ECommand::Interrogate:
    case ECommand::InterrogateExtended:
    case ECommand::Connect:
    case ECommand::ConnectExtended:
    case ECommand::Tally:
    case ECommand::TallyExtended:
    case ECommand::Connected:
    case ECommand::ConnectedExtended:
        HandleCrosspointMessage(message);
        break;
    case ECommand::CardStatus:
        OnCardStatus(message);
        break;
    case ECommand::TallyDumpRequest:
        // One byte carries two numbers of 0..15: 0x31 gives 3 and 1. The extended request below
        // has a full byte for each.
        SendTallyDump(message[1] >> 4, message[1] & 0x0F);
        break;
    case ECommand::TallyDumpRequestExtended:
        SendExtendedTallyDump(message[1], message[2]);
        break;
    case ECommand::TallyDumpByte:
    case ECommand::TallyDumpWord:
        HandleTallyDump(message);
        break;
    case ECommand::Extension:
        ProcessExtension(message);
        break;
    case ECommand::AllSourceNamesRequest:
    case ECommand::SourceNameRequest:
    case ECommand::AllDestNamesRequest:
    case ECommand::DestNameRequest:
    case ECommand::AllSourceAssocNamesRequest:
    case ECommand::SourceAssocNameRequest:
    case ECommand::SourceNames:
    case ECommand::DestNames:
        HandleNameMessage(message);
        break;
    case ECommand::TieLineConnect:
        HandleTieLineConnect(message);
        break;
    case ECommand::TieLineInterrogate:
        HandleTieLineInterrogate(message);
        break;
    case ECommand::ConnectOnGo:
    case ECommand::ConnectOnGoExtended:
        HandleConnectOnGo(message);
        break;
    case ECommand::GoSalvo:
        HandleGoSalvo(message);
        break;
    case ECommand::SalvoInterrogate:
    case ECommand::SalvoInterrogateExtended:
        HandleSalvoInterrogate(message);
        break;
    default:
        break;
    }
}

bool CSerial_XSwitch_probel_P08::HandlesCommand(uint8_t) const
{
    // Accepts every command, which leaves the table of minimum lengths as the only filter in
    // ProcessMessage.
    return true;
}

// ---- supervision ----------------------------------------------------------------------------------

void CSerial_XSwitch_probel_P08::OnTick(uint32_t elapsedMs)
{
    // While the reply supervision says no, nothing below runs. Clearing m_bRunning makes the first
    // good tick look like a fresh start, so settings, layers and options are loaded again after an
    // outage.
    if (!CheckReplyTimeouts(elapsedMs))
    {
        m_bRunning = false;
        return;
    }
    const bool running = CSerial_Admin::IsItemRunning(this);
    if (running != m_bRunning)
    {
        m_bRunning = running;
        if (running)
        {
            LoadSettings();
            ResetRouterLayers();
            ReadOptions();
        }
    }
    {
        std::lock_guard hold(m_StateLock);
        // The wait also ends by running out, so a lost ACK delays the queue by kAckWaitMs at most
        // and does not block it for good. Until then the tick stops here, which means the refresh
        // and label countdowns below do not advance either.
        CountDownTimeout(m_AckWait, elapsedMs);
        if (m_AckWait > 0 && m_bHonorAcknowledge.load())
            return;
        CQueued_MessagePtr message;
        // One queued frame leaves per tick, and its own wait starts with it. It is written
        // directly because SendFrame would take m_StateLock a second time and frame the bytes
        // again.
        if (DequeueTransmit(message) && message)
        {
            m_AckWait = kAckWaitMs;
            WriteAndTraceLocked(message->bytes);
            return;
        }
    }
    // The refresh countdown stands still while the link is closed, replies are missing or the card
    // is passive, unless "Ignore Card Status" is set. When it runs out, the tick ends after the
    // dump requests, leaving labels and notifications for a later tick.
    if (m_RefreshCountdown != 0 && IsConnectionOpen() && (m_bActiveCard || m_bIgnoreCardStatus.load()) &&
        GetReplyState() == eReply_OK)
    {
        if (CountDownTimeout(m_RefreshCountdown, elapsedMs))
        {
            RequestTallyDumps();
            return;
        }
    }
    // ReadOptions restarts this hold-off, so a new start or connection postpones the automatic
    // labels again. Sources and destinations go out on the same tick.
    if (CountDownTimeout(m_LabelHoldoff, elapsedMs))
    {
        AutoTransmitLabels(ENameKind::Source);
        AutoTransmitLabels(ENameKind::Destination);
    }
    SendTallyLevels();
    ProcessNotifications();
}

bool CSerial_XSwitch_probel_P08::CheckRunning()
{
    // Shares m_bRunning with OnTick: whichever of the two first sees the item running handles the
    // start, and the other then finds nothing changed.
    const bool running = CSerial_Admin::IsItemRunning(this);
    const bool started = running && !m_bRunning;
    m_bRunning = running;
    if (started)
    {
        ResetRouterLayers();
        LoadSettings();
    }
    return m_bRunning;
}

bool CSerial_XSwitch_probel_P08::OnRetry(uint32_t attempt)
{
    // Frames from before the silence are dropped, so the status question does not have to wait
    // behind them. Only the first attempt uses the regular request, and only while m_ProbeCounter
    // is above 0; the others send the probe form.
    ClearTransmitQueue();
    if (attempt == 1 && m_ProbeCounter > 0)
        SendCardStatusRequest();
    else
        SendCardStatusProbe();
    return true;
}

void CSerial_XSwitch_probel_P08::OnCommunicationLost()
{
    ClearTransmitQueue();
    {
        std::lock_guard hold(m_StateLock);
        // The awaited ACK is not coming any more. Without this reset the status request below
        // would be queued behind it instead of being written.
        m_AckWait = 0;
    }
    ReportCommState(false);
    // With "Honor Acknowledge" on, the request starts a new wait and the probe is queued after it.
    // Once m_ProbeCounter is 0 the probe goes out alone.
    if (m_ProbeCounter > 0)
        SendCardStatusRequest();
    SendCardStatusProbe();
}

void CSerial_XSwitch_probel_P08::OnCommunicationRestored(bool wasNotOk)
{
    if (!wasNotOk)
        ReportCommState(true);
}

// ---- options --------------------------------------------------------------------------------------

void CSerial_XSwitch_probel_P08::ReadOptions()
{
    // Sent before the document check, so the card is asked for its state even when there is no
    // document and the options keep their present values.
    SendCardStatusRequest();
    if (!GetDocumentMatrix())
        return;
    ResetSharedRef();
    ArmRefresh();

    bool flag = false;
    if (GetSettingBool("Honor Acknowledge", flag))
        m_bHonorAcknowledge = flag;
    // Each flag starts from its current value, so a setting that is not present changes nothing.
    flag = m_bAcknowledgeFirst.load();
    if (GetSettingBool("Acknowledge First", flag))
        m_bAcknowledgeFirst = flag;
    flag = m_bIgnoreCardStatus.load();
    if (GetSettingBool("Ignore Card Status", flag))
        m_bIgnoreCardStatus = flag;

    bool pad = false;
    GetSettingBool("Pad with Spaces", pad);
    // The first character of "Pad character" wins over "Pad with Spaces": "_" fills with 0x5F
    // whether or not spaces are on. An empty text leaves the choice between space and 0.
    uint8_t fill = pad ? ' ' : 0;
    std::string padCharacter;
    if (GetSettingText("Pad character", padCharacter) && !padCharacter.empty())
        fill = static_cast<uint8_t>(padCharacter[0]);
    m_FillCharacter = fill;

    // Both flags are cleared first, so that a label mode taken out of the settings does not stay
    // active from an earlier read.
    m_bOnAir3000 = false;
    m_bMediaControl = false;
    bool secondary = false;
    // Converts the older yes/no key: it is deleted, and if it was true "Special Labels" is set to
    // "OnAir3000", which the lookup below then finds. If it was false, an existing "Special
    // Labels" text is left alone.
    if (GetSettingBool("Enable Secondary Labels", secondary))
    {
        DeleteSetting("Enable Secondary Labels");
        if (secondary)
            SetSettingText("Special Labels", "OnAir3000");
    }
    m_bOnAir3000 = secondary;
    std::string special;
    if (GetSettingText("Special Labels", special))
    {
        if (EqualsNoCase(special, "OnAir3000"))
            m_bOnAir3000 = true;
        else if (EqualsNoCase(special, "MediaControl"))
            m_bMediaControl = true;
    }
    SetSpecialLabelColumnNames();

    uint32_t holdoff = kDefaultLabelHoldoffMs;
    GetSettingDword("Auto Transmit Labels Holdoff", holdoff);
    // A stored 0 is replaced by the default, so the hold-off cannot be switched off this way. The
    // value in use is written back and appears in the settings.
    if (holdoff == 0)
        holdoff = kDefaultLabelHoldoffMs;
    SetSettingDword("Auto Transmit Labels Holdoff", holdoff);
    m_LabelHoldoff = holdoff;
}

void CSerial_XSwitch_probel_P08::OnCardStatus(std::span<const uint8_t> message)
{
    // Bit 1 alone decides: 0x03 is active, 0x01 is passive. Repeated states are ignored, but the
    // first status is always acted on, even if it equals the initial value of m_bActiveCard, so
    // that the link group learns its primary or standby.
    const bool active = (message[1] & 0x02) != 0;
    const bool first = !m_bCardStatusSeen;
    m_bCardStatusSeen = true;
    if (active == m_bActiveCard && !first)
        return;
    m_bActiveCard = active;
    CSerial_AdminItemLink* group = GetLinkGroup();
    if (active)
    {
        LogMessage("%s - Is now active...", GetDisplayName().c_str());
        TraceText("\v~CF" + FormatCurrentTimeOfDay() + " <<< " + GetDisplayName() +
                      " - probel SW-P-08: Connected to active card...\v",
                  probel_p08_detail::kTraceReceived);
        ResetSharedRef();
        ArmRefresh();
        // The driver may belong to no link group, hence the null check here and in the passive
        // branch.
        if (group)
            group->SetPrimary(this);
    }
    else
    {
        LogMessage("%s - Is now passive...", GetDisplayName().c_str());
        TraceText("\v~CF" + FormatCurrentTimeOfDay() + " <<< " + GetDisplayName() +
                      " - probel SW-P-08: Connected to idle card...\v",
                  probel_p08_detail::kTraceReceived);
        if (group)
            group->SetStandby(this);
    }
}

// ---- router layers ----------------------------------------------------------------------------------

std::unique_ptr<CSerial_XSwitch_probel_P08::CRouterLayer> CSerial_XSwitch_probel_P08::MakeRouterLayer(int matrix)
{
    // Builds the layer purely from settings and touches no shared state, which lets
    // EnsureRouterLayer call it without m_StateLock.
    auto layer = std::make_unique<CRouterLayer>();
    GetSettingBool(layer_binding::LocalName(matrix), layer->bLocal);
    for (int level = 0; level < kNameLevels; ++level)
    {
        const size_t index = static_cast<size_t>(level);
        std::string text;
        if (GetSettingText(probel_p08_detail::LabelSettingName(matrix, "Source", level), text) && !text.empty())
        {
            const probel_p08_detail::SLabelSetting parsed = probel_p08_detail::ParseLabelSetting(text);
            uint32_t flags = 0;
            // Letters can be combined: "SB2" sets both flags and column 2. Case does not matter
            // and other letters are skipped.
            for (const char c : parsed.flags)
            {
                if (c == 'S' || c == 's')
                    flags |= kSourceShowOrigin;
                else if (c == 'B' || c == 'b')
                    flags |= kSourceAcceptVirtualOrigin;
            }
            layer->sourceColumns[index] = parsed.column;
            layer->sourceFlags[index] = flags;
            layer->sourceLabelsConfigured = true;
        }
        if (GetSettingText(probel_p08_detail::LabelSettingName(matrix, "Target", level), text) && !text.empty())
        {
            // "Tally" has to be compared before the general form, because it also starts with a T
            // and would otherwise parse as column 0 with no flags. It marks the layer as having
            // tally levels.
            if (EqualsNoCase(text, "Tally"))
            {
                layer->targetColumns[index] = 0;
                layer->targetFlags[index] = kTargetOwnLabel | kTargetTally;
                layer->tallyLevelsPresent = true;
            }
            else
            {
                const probel_p08_detail::SLabelSetting parsed = probel_p08_detail::ParseLabelSetting(text);
                layer->targetColumns[index] = parsed.column;
                // "T12" gives column 12 with kTargetOwnLabel, "12" gives the same column without
                // the flag, and "T" or "T0" sets no flag because the column is 0.
                layer->targetFlags[index] =
                    parsed.column != 0 && (text[0] == 'T' || text[0] == 't') ? kTargetOwnLabel : 0;
            }
            layer->targetLabelsConfigured = true;
        }
    }
    return layer;
}

// Creates the layer on first use and returns false only for a matrix out of range. An existing
// layer is kept as it is, with the label columns read when it was made.
bool CSerial_XSwitch_probel_P08::EnsureRouterLayer(int matrix)
{
    if (matrix < 0 || matrix >= kMatrixCount)
        return false;
    {
        std::lock_guard hold(m_StateLock);
        if (m_RouterLayers[static_cast<size_t>(matrix)])
            return true;
    }
    // Settings are read without the private lock (they take the settings lock).
    std::unique_ptr<CRouterLayer> made = MakeRouterLayer(matrix);
    std::lock_guard hold(m_StateLock);
    auto& slot = m_RouterLayers[static_cast<size_t>(matrix)];
    // Checked again because another thread may have filled the slot while the settings were read;
    // its layer then stays and this one is discarded. Sources known from before the layer existed
    // are forgotten.
    if (!slot)
    {
        slot = std::move(made);
        m_KnownSources.ForgetLevel(matrix);
    }
    return true;
}

void CSerial_XSwitch_probel_P08::ResetRouterLayers()
{
    // Forgets what was learned from the router, namely known sources, tally values and names, but
    // keeps the layers and the settings stored in them.
    std::lock_guard hold(m_StateLock);
    for (int matrix = 0; matrix < kMatrixCount; ++matrix)
    {
        CRouterLayer* layer = m_RouterLayers[static_cast<size_t>(matrix)].get();
        if (!layer)
            continue;
        m_KnownSources.ForgetLevel(matrix);
        layer->tallyValues.clear();
        layer->ClearNames();
    }
}

void CSerial_XSwitch_probel_P08::ClearRouterLayerNames()
{
    std::lock_guard hold(m_StateLock);
    for (auto& layer : m_RouterLayers)
        if (layer)
            layer->ClearNames();
}

bool CSerial_XSwitch_probel_P08::HasRouterLayer(int matrix)
{
    if (matrix < 0 || matrix >= kMatrixCount)
        return false;
    std::lock_guard hold(m_StateLock);
    return m_RouterLayers[static_cast<size_t>(matrix)] != nullptr;
}

bool CSerial_XSwitch_probel_P08::IsMatrixLocal(int matrix)
{
    if (matrix < 0 || matrix >= kMatrixCount)
        return false;
    std::lock_guard hold(m_StateLock);
    const auto& layer = m_RouterLayers[static_cast<size_t>(matrix)];
    // A matrix whose layer has not been made yet counts as not local, whatever its setting says.
    return layer && layer->bLocal;
}

int32_t CSerial_XSwitch_probel_P08::GetKnownSource(int matrix, int32_t destination)
{
    std::lock_guard hold(m_StateLock);
    return m_KnownSources.Get(matrix, destination);
}

void CSerial_XSwitch_probel_P08::RequestTallyDumps()
{
    for (int matrix = 0; matrix < kMatrixCount; ++matrix)
    {
        RSN rsn;
        // Only matrices with an association stored for their level 0 are asked. The layer is made
        // here if it does not exist yet.
        if (!GetSettingRsn(layer_binding::AssociatedName(matrix, 0), rsn) || !EnsureRouterLayer(matrix))
            continue;
        bool local = false;
        // Read before the lock is taken, as settings have a lock of their own. This also carries a
        // changed role into a layer that already exists.
        GetSettingBool(layer_binding::LocalName(matrix), local);
        {
            std::lock_guard hold(m_StateLock);
            CRouterLayer* layer = m_RouterLayers[static_cast<size_t>(matrix)].get();
            // The layer can have gone since EnsureRouterLayer, because OnDocumentDetached removes
            // layers under this same lock.
            if (!layer)
                continue;
            layer->bLocal = local;
            // A local matrix plays the router itself, so it is not asked and keeps its state. For
            // the others everything known is dropped first, and the answers then count as new.
            if (local)
                continue;
            m_KnownSources.ForgetLevel(matrix);
            layer->tallyValues.clear();
            layer->ClearNames();
        }
        // Outside the block above, since sending a frame takes m_StateLock too.
        SendTallyDumpRequest(matrix, 0);
    }
}

// ---- life cycle -----------------------------------------------------------------------------------

void CSerial_XSwitch_probel_P08::OnConnected()
{
    m_Decoder.Reset();  // a partial frame of the previous connection is no frame
    ResetRouterLayers();
    ReadOptions();
    // The settings are read directly because a layer may not exist yet. One local matrix is enough
    // for the trace, so the loop stops at the first.
    for (int matrix = 0; matrix < kMatrixCount; ++matrix)
    {
        bool local = false;
        if (GetSettingBool(layer_binding::LocalName(matrix), local) && local)
        {
            TraceOpenRouterRole();
            break;
        }
    }
}

void CSerial_XSwitch_probel_P08::OnDocumentAttached()
{
    CSerial_XSwitch::OnDocumentAttached();
    // Cached names may stem from the previous document, so they go before the refresh is armed.
    ClearRouterLayerNames();
    ArmRefresh();
}

void CSerial_XSwitch_probel_P08::OnDocumentDetached()
{
    CSerial_XSwitch::OnDocumentDetached();
    std::lock_guard hold(m_StateLock);
    for (int matrix = 0; matrix < kMatrixCount; ++matrix)
    {
        // Layers are removed here and not just cleared, so the next EnsureRouterLayer reads roles
        // and label columns from the settings again.
        m_RouterLayers[static_cast<size_t>(matrix)].reset();
        m_KnownSources.ForgetLevel(matrix);
    }
}
