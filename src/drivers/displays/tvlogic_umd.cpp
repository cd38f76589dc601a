/*
 * Drives the text, tallies and three settings of up to 16 monitors over one serial line and
 * mirrors the settings into a Glow tree for clients. SendDisplay, AnswerMonitor and WriteParameter
 * put commands into a monitor's queue; ServiceQueues, run from OnTick, does the sending. Received
 * bytes pass through the receiver to HandleReply, which updates the monitor's record, publishes
 * the setting and restarts the pacing through replyTime. The record's pending command ties the two
 * directions together, since a label character and a source ID come back under the same command
 * code.
 */
#include "drivers/displays/tvlogic_umd.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>

#include "comm/protocol_table.h"
#include "core/precise_clock.h"
#include "core/trace.h"
#include "core/utility.h"
#include "drivers/displays/display_support.h"
#include "ember/ember_container.h"

MV_IMPLEMENT_DYNCREATE(CSerial_UMD_TVLogic, CSerial_UMD)
MV_REGISTER_DRIVER(CSerial_UMD_TVLogic)

namespace tvlogic_umd_detail {

constexpr uint8_t kDle = 0x10;
constexpr uint8_t kStx = 0x02;
constexpr uint8_t kEtx = 0x03;
// GetPreciseTime counts in 100 ns units, so 1 ms is 10000 ticks and the 500 ms timeout is
// 5,000,000.
constexpr uint64_t kTicksPerMs = 10000;

// Delays (ms) of the commands and queries.
constexpr int32_t kTallyDelay = 10;
// Each delay is counted from the previous reply and has to be exceeded, not just reached, before
// the command goes.
constexpr int32_t kCharacterDelay = 150;
constexpr int32_t kPowerDelay = 10;
constexpr int32_t kInputDelay = 100;
constexpr int32_t kSourceIdDelay = 50;
constexpr int32_t kDirectoryDelay = 25;
constexpr int32_t kNextCharacterDelay = 10;

/// data 0 of command 0x16 / 0x96: a label character, or the source ID.
constexpr uint8_t kLabelCharacter = 1;
constexpr uint8_t kSourceId = 0;

/// Tally code per tally word 0..7.
constexpr uint8_t kTallyCodes[8] = {0, 1, 2, 3, 3, 0, 0, 0};

/// "Input" entries' codes, by entry.
constexpr uint16_t kInputCodes[] = {0x0000, 0x0001, 0x0100, 0x0200, 0x0201, 0x0202,
                                    0x0203, 0x0204, 0x0205, 0x0206, 0x0207, 0x0208};

// One row per setting that clients can see; directory answers, published values and the range
// check on writes all read it.
struct SParameter
{
    uint32_t number;
    const char* identifier;
    const char* enumeration;
    // Number of lines in the enumeration text, and the first value WriteParameter refuses. A new
    // "Input" entry needs the text, this count and kInputCodes changed together, because an
    // entry's position is also its index into the codes.
    int32_t entries;
};

const SParameter kParameters[] = {
    {CSerial_UMD_TVLogic::kParameterPower, "Power", "Off\nOn", 2},
    {CSerial_UMD_TVLogic::kParameterInput, "Input",
     "SDI A\nSDI B\n1:1 QUAD\nComposite 1\nComposite 2\nComposite 3\nS_Video\nComponent\nRGB\nVGA\nDIGITAL\nHDMI", 12},
    {CSerial_UMD_TVLogic::kParameterSourceId, "Source ID", "Off\nManual\nAnc", 3},
};

// Returns null for a number that is not in the table. WriteParameter relies on that to ignore
// unknown parameters; the other callers pass numbers that are in it and use the result unchecked.
const SParameter* FindParameter(uint32_t number)
{
    for (const SParameter& parameter : kParameters)
        if (parameter.number == number)
            return &parameter;
    return nullptr;
}

std::string MonitorName(uint32_t number)
{
    // Monitor 3 becomes "Monitor 03". The 16 bytes hold the eight characters of the prefix, up to
    // seven digits and the terminator; snprintf would cut anything longer.
    char name[16];
    std::snprintf(name, sizeof name, "Monitor %.2u", number);
    return name;
}

// The caller has to take charge of the new node: PublishParameter holds it in a unique_ptr, the
// request handlers add it to the response.
CGlow_Node* MonitorNode(uint32_t number)
{
    auto* node = new CGlow_Node(number);
    node->AddIdentifier(MonitorName(number));
    return node;
}

int32_t ValueOf(const CSerial_UMD_TVLogic::SMonitor& monitor, uint32_t parameter)
{
    switch (parameter)
    {
    case CSerial_UMD_TVLogic::kParameterPower:
        return monitor.power;
    case CSerial_UMD_TVLogic::kParameterInput:
        // Clients see the position in the enumeration, not the monitor's code: 0x0205 is shown as
        // 8, "RGB".
        return CSerial_UMD_TVLogic::InputIndexOfCode(monitor.inputCode);
    default:
        return monitor.sourceId;
    }
}

/// PRIVATE n { identifier, [enumeration, writable,] value }.
CGlow_Parameter* Parameter(const CSerial_UMD_TVLogic::SMonitor& monitor, const SParameter& parameter, bool described)
{
    auto* made = new CGlow_Parameter(parameter.number);
    made->AddIdentifier(parameter.identifier);
    // Directory answers describe the setting in full; a published change carries just the
    // identifier and the value.
    if (described)
    {
        made->AddEnumeration(parameter.enumeration);
        made->AddWritable(true);
    }
    made->AddIntegerValue(ValueOf(monitor, parameter.number));
    return made;
}

// A negative time counts as 0, since the cast to unsigned would otherwise turn it into a huge
// wait.
uint64_t MsToTicks(int64_t ms) { return static_cast<uint64_t>(ms < 0 ? 0 : ms) * kTicksPerMs; }

}  // namespace tvlogic_umd_detail

namespace tvd = tvlogic_umd_detail;

// ---- receiver -----------------------------------------------------------------------------------

bool CSerial_UMD_TVLogic::CReceiver::PrefixFits() const
{
    // Each fixed byte is tested as soon as it is in the buffer, so a false start is rejected
    // before nine bytes have been collected.
    if (m_Count >= 1 && m_Bytes[0] != tvd::kDle)
        return false;
    if (m_Count >= 2 && m_Bytes[1] != tvd::kStx)
        return false;
    if (m_Count >= 8 && m_Bytes[7] != tvd::kEtx)
        return false;
    if (m_Count == kMessageSize)
    {
        // The sum covers monitor to data 2, without the framing bytes. For 10 02 01 81 00 01 00 03
        // it is 0x83, which the ninth byte must equal.
        uint32_t sum = 0;
        for (size_t i = 2; i < 7; ++i)
            sum += m_Bytes[i];
        return m_Bytes[8] == (sum & 0xFF);
    }
    return true;
}

bool CSerial_UMD_TVLogic::CReceiver::Feed(uint8_t byte)
{
    // There is always room here: a full buffer either completed a reply, which reset the count, or
    // failed the check and lost at least one byte.
    m_Bytes[m_Count++] = byte;
    // Bytes that cannot start a reply are dropped one at a time until the rest fits again.
    while (m_Count > 0 && !PrefixFits())
    {
        // Dropping one byte instead of the whole buffer keeps a reply that began inside the
        // rejected bytes. With 10 10 02 the first 10 goes and the second becomes the start.
        for (size_t i = 1; i < m_Count; ++i)
            m_Bytes[i - 1] = m_Bytes[i];
        --m_Count;
        ++m_Skipped;
    }
    if (m_Count < kMessageSize)
        return false;
    // Only the count is reset, so Message() still gives the finished reply until the next byte is
    // fed.
    m_Count = 0;
    return true;
}

// ---- driver -------------------------------------------------------------------------------------

CSerial_UMD_TVLogic::CSerial_UMD_TVLogic() : CSerial_UMD(kMonitors)
{
    // Starting from the current time makes the first command wait for its own delay, as if a reply
    // had just arrived. A replyTime of 0 would mean that a command is in flight.
    const uint64_t now = GetPreciseTime();
    for (size_t i = 0; i < m_Monitors.size(); ++i)
    {
        m_Monitors[i].number = static_cast<uint8_t>(i);
        m_Monitors[i].replyTime = now;
        m_Monitors[i].sendTime = now;
    }
}

CSerial_UMD_TVLogic::~CSerial_UMD_TVLogic() { CReflectHub::UnregisterTarget(this); }

void CSerial_UMD_TVLogic::LoadSettings()
{
    display_support::LoadReflectIdentifier(*this, *this, m_ReflectIdentifier, "TVLogic ", "TVLogic");
}

void CSerial_UMD_TVLogic::OnDocumentAttached()
{
    // Settings come first, so the reflect identifier is loaded before the base class does its
    // part.
    LoadSettings();
    CSerial_UMD::OnDocumentAttached();
}

void CSerial_UMD_TVLogic::InitializeTallies()
{
    SetTallyMapEntry(0, 0x1, 0);
    SetTallyMapEntry(1, 0x2, 0);
    SetTallyMapEntry(2, 0x4, 0);
}

// Higher bits are masked off, which also keeps the index inside the table: tally word 9 is looked
// up as 1, and 0x0C as 4, giving code 3.
uint8_t CSerial_UMD_TVLogic::TallyCode(uint32_t tally) { return tvd::kTallyCodes[tally & 7]; }

int32_t CSerial_UMD_TVLogic::InputIndexOfCode(uint16_t code)
{
    for (size_t i = 0; i < std::size(tvd::kInputCodes); ++i)
        if (tvd::kInputCodes[i] == code)
            return static_cast<int32_t>(i);
    // An unlisted code such as 0x0300 reads as entry 0, the same value as "SDI A".
    return 0;
}

uint16_t CSerial_UMD_TVLogic::InputCodeOfIndex(int32_t index)
{
    return index >= 0 && static_cast<size_t>(index) < std::size(tvd::kInputCodes) ? tvd::kInputCodes[index] : 0;
}

// 10 02, monitor, command, data 0..2, 03, the low byte of the sum of monitor .. data 2.
std::array<uint8_t, CSerial_UMD_TVLogic::kMessageSize> CSerial_UMD_TVLogic::BuildMessage(const SMessage& message)
{
    // The delay is for the queue and is not sent. Monitor 1, command 0x1C and data 0, 0, 1 add up
    // to 0x1E.
    const uint32_t sum = message.monitor + message.command + message.data0 + message.data1 + message.data2;
    return {tvd::kDle,     tvd::kStx,     message.monitor, message.command,
            message.data0, message.data1, message.data2,   tvd::kEtx,
            static_cast<uint8_t>(sum & 0xFF)};
}

void CSerial_UMD_TVLogic::Queue(uint8_t monitor, int32_t delay, uint8_t command, uint8_t data0, uint8_t data1,
                                uint8_t data2)
{
    // The monitor number is not checked here; callers pass a number below 16 that they have
    // checked or taken from the record itself.
    std::deque<SMessage>& queue = m_Monitors[monitor].queue;
    // When 64 commands are waiting the new one is dropped, and those already queued keep their
    // order.
    if (queue.size() >= kMaxQueued)
    {
        TraceText("\v" + display_support::ItemName(*this) + " - TVLogic: " + tvd::MonitorName(monitor) +
                      ": command queue full, command dropped\v",
                  'A');
        return;
    }
    queue.push_back({delay, monitor, command, data0, data1, data2});
}

void CSerial_UMD_TVLogic::SendDisplay(int32_t index, const std::string& text, uint32_t tally)
{
    if (index < 0 || index >= kMonitors)
        return;
    const auto monitor = static_cast<uint8_t>(index);
    // The tally is queued on each call, changed or not, and ahead of the characters.
    Queue(monitor, tvd::kTallyDelay, kTally, 0, 0, TallyCode(tally));
    // The text is converted before it is cut, so the limit of five counts ANSI bytes. Padding with
    // spaces overwrites the end of a longer old text: "AB" is sent as "AB" and three blanks.
    std::string bytes = display_support::ToAnsi(text).substr(0, kTextBytes);
    bytes.resize(kTextBytes, ' ');
    SMonitor& record = m_Monitors[monitor];
    for (size_t position = 0; position < kTextBytes; ++position)
    {
        const auto character = static_cast<uint8_t>(bytes[position]);
        // One command carries one character and five can be needed, so unchanged positions are
        // skipped to save line time. The record starts as zero bytes, not blanks, so a first blank
        // text still sends its five spaces.
        if (record.labelWritten[position] != character)
            Queue(monitor, tvd::kCharacterDelay, kCharacter, tvd::kLabelCharacter, static_cast<uint8_t>(position),
                  character);
        record.labelWritten[position] = character;
    }
    for (size_t position = kTextBytes; position < record.labelWritten.size(); ++position)
        record.labelWritten[position] = ' ';
}

void CSerial_UMD_TVLogic::OnTick(uint32_t elapsedMs)
{
    CSerial_UMD::OnTick(elapsedMs);
    ServiceQueues();
}

void CSerial_UMD_TVLogic::ServiceQueues()
{
    const uint64_t now = GetPreciseTime();
    // Monitors are paced independently, so one that does not answer holds up just its own queue.
    // At most one command per monitor goes out in a tick.
    for (SMonitor& monitor : m_Monitors)
    {
        if (monitor.queue.empty())
            continue;
        const SMessage& next = monitor.queue.front();
        // A replyTime of 0 means that the reply is still awaited, and then only the timeout can
        // release the next command.
        const bool replied = monitor.replyTime != 0 && now - monitor.replyTime > tvd::MsToTicks(next.delay);
        const bool timedOut = now - monitor.sendTime > tvd::MsToTicks(kReplyTimeoutMs);
        if (!replied && !timedOut)
            continue;
        // Copied before pop_front, which destroys the element that next refers to.
        monitor.pending = next;
        monitor.inFlight = true;
        monitor.queue.pop_front();
        // Blocks the delay rule until HandleReply sets a new time.
        monitor.replyTime = 0;
        const auto bytes = BuildMessage(monitor.pending);
        SendMessage(bytes.data(), bytes.size());
        monitor.sendTime = now;
    }
}

void CSerial_UMD_TVLogic::ReceiveByte(uint8_t byte)
{
    if (m_Receiver.Feed(byte))
        HandleReply(m_Receiver.Message());
}

void CSerial_UMD_TVLogic::HandleReply(const uint8_t* bytes)
{
    const uint8_t number = bytes[2];
    const uint8_t command = bytes[3];
    const uint8_t data0 = bytes[4];
    const uint8_t data1 = bytes[5];
    TraceHighlighted("%s <<< %s - TVLogic: Command: 0x%.2x, Data0: %u, Data1: %u", FormatCurrentTimeOfDay().c_str(),
                     display_support::ItemName(*this).c_str(), command, data0, data1);
    // Reported before the monitor number is checked, so a well-formed reply from a number above 15
    // still shows that the line works.
    ReportCommState(true);
    if (number >= kMonitors)
        return;
    SMonitor& monitor = m_Monitors[number];
    // A query is answered with its own code, for example 0x01 + 0x80 = 0x81. Label and source ID
    // replies are both 0x96 and data 0 does not tell them apart, so the pending command decides.
    // Other replies, such as those to set commands, just restart the pacing.
    if (command == (kPower | kQuery))
    {
        monitor.power = data1;
        PublishParameter(monitor, kParameterPower);
    }
    else if (command == (kInput | kQuery))
    {
        // High byte first: 02 05 gives 0x0205.
        monitor.inputCode = static_cast<uint16_t>(data0 << 8 | data1);
        PublishParameter(monitor, kParameterInput);
    }
    else if (command == (kCharacter | kQuery) && monitor.pending.data0 == tvd::kLabelCharacter)
        ReadLabelCharacter(monitor, data0, data1);
    else if (command == (kCharacter | kQuery) && monitor.pending.data0 == tvd::kSourceId)
    {
        monitor.sourceId = data1;
        PublishParameter(monitor, kParameterSourceId);
    }
    // Set after the branches, which may queue a follow-up; its delay then runs from this reply.
    // The pending command is cleared last because the branches still need it.
    monitor.replyTime = GetPreciseTime();
    monitor.pending = SMessage{};
    monitor.inFlight = false;
}

// Reads the label as a chain: AnswerMonitor asks for position 0, and each reply queues the query
// for the next one until position 5 completes the text. A position above 5 ends the chain without
// storing anything.
void CSerial_UMD_TVLogic::ReadLabelCharacter(SMonitor& monitor, uint8_t position, uint8_t character)
{
    if (position > kLastReadPosition)
        return;  // not a position of the label
    monitor.labelRead[position] = character;
    if (position < kLastReadPosition)
    {
        Queue(monitor.number, tvd::kNextCharacterDelay, kCharacter | kQuery, tvd::kLabelCharacter,
              static_cast<uint8_t>(position + 1));
        return;
    }
    const auto* read = reinterpret_cast<const char*>(monitor.labelRead.data());
    // The bytes have no guaranteed terminator, so the length stops at the first zero byte or after
    // six characters.
    const std::string label = display_support::FromAnsi(std::string(read, ::strnlen(read, kLastReadPosition + 1)));
    TraceHighlighted("%s <<< %s - TVLogic: Induce Label %s", FormatCurrentTimeOfDay().c_str(),
                     display_support::ItemName(*this).c_str(), label.c_str());
    // The monitor's own display, not display 0 whatever monitor answered.
    OnDisplayReceived(monitor.number, 0, label);
}

void CSerial_UMD_TVLogic::PublishParameter(const SMonitor& monitor, uint32_t parameter)
{
    std::unique_ptr<CGlow_Node> node(tvd::MonitorNode(monitor.number));
    node->AddChild(tvd::Parameter(monitor, *tvd::FindParameter(parameter), false));
    Publish(std::move(node));
}

bool CSerial_UMD_TVLogic::HandleRequest(CReflectHub* holder, const CEmber_Node& element, CEmber_Container& response)
{
    // If DeferRequest takes the request, nothing is added to the response here and the result is
    // false.
    if (DeferRequest(*this, holder, element))
        return false;
    // Children that are neither a directory request nor a container with a context tag below 16
    // are ignored.
    for (const auto& child : element.GetChildList())
    {
        if (reflect_request::IsDirectoryRequest(*child))
        {
            // A directory request at the top lists the 16 monitors by name, without their
            // settings.
            for (uint32_t n = 0; n < kMonitors; ++n)
                response.AddChild(tvd::MonitorNode(n));
        }
        else if (child->GetTagClass() == kEmberClassContext && child->IsContainer() &&
                 child->GetTagNumber() < static_cast<uint32_t>(kMonitors))
            AnswerMonitor(m_Monitors[child->GetTagNumber()], *child, response);
    }
    return true;
}

void CSerial_UMD_TVLogic::AnswerMonitor(SMonitor& monitor, const CEmber_Node& request, CEmber_Container& response)
{
    CGlow_Node* node = tvd::MonitorNode(monitor.number);
    // Added before the children are read, so a request that only writes is still answered with the
    // monitor's bare node.
    response.AddChild(node);
    for (const auto& child : request.GetChildList())
    {
        uint32_t parameter = 0;
        int32_t value = 0;
        if (reflect_request::IsDirectoryRequest(*child))
        {
            // The answer below carries the values known now. These queries refresh them, and the
            // replies reach clients later through PublishParameter.
            Queue(monitor.number, tvd::kDirectoryDelay, kPower | kQuery);
            Queue(monitor.number, tvd::kDirectoryDelay, kCharacter | kQuery, tvd::kLabelCharacter, 0);
            Queue(monitor.number, tvd::kDirectoryDelay, kCharacter | kQuery, tvd::kSourceId);
            Queue(monitor.number, tvd::kDirectoryDelay, kInput | kQuery);
            for (const uint32_t number : {kParameterPower, kParameterSourceId, kParameterInput})
                node->AddChild(tvd::Parameter(monitor, *tvd::FindParameter(number), true));
        }
        else if (reflect_request::GetPrivateValue(*child, parameter, value))
            WriteParameter(monitor, parameter, value);
    }
}

void CSerial_UMD_TVLogic::WriteParameter(SMonitor& monitor, uint32_t parameter, int32_t value)
{
    const tvd::SParameter* described = tvd::FindParameter(parameter);
    if (!described)
        return;
    // Power has two entries, so 0 and 1 pass while 2 and -1 are refused with a trace line and
    // nothing is queued.
    if (value < 0 || value >= described->entries)
    {
        TracePlain("\v%s > TVLogic: %s: value %d of \"%s\" is outside its enumeration; not sent\v",
                   display_support::ItemName(*this).c_str(), tvd::MonitorName(monitor.number).c_str(), value,
                   described->identifier);
        return;
    }
    const auto low = static_cast<uint8_t>(value);
    switch (parameter)
    {
    case kParameterPower:
        // The record is left alone here; the query that follows reads the setting back, and
        // clients see what the monitor reports.
        Queue(monitor.number, tvd::kPowerDelay, kPower, 0, 0, low);
        Queue(monitor.number, tvd::kPowerDelay, kPower | kQuery);
        break;
    case kParameterInput:
    {
        // Entry 11 has code 0x0208, sent as data 1 = 02 and data 2 = 08. The query's reply carries
        // the two bytes in data 0 and data 1 instead.
        const uint16_t code = InputCodeOfIndex(value);
        Queue(monitor.number, tvd::kInputDelay, kInput, 0, static_cast<uint8_t>(code >> 8),
              static_cast<uint8_t>(code & 0xFF));
        Queue(monitor.number, tvd::kInputDelay, kInput | kQuery);
        break;
    }
    // Source ID is the one parameter left here, since unknown numbers have already returned above.
    default:
        Queue(monitor.number, tvd::kSourceIdDelay, kCharacter, tvd::kSourceId, 0, low);
        Queue(monitor.number, tvd::kSourceIdDelay, kCharacter | kQuery, tvd::kSourceId);
        break;
    }
}
