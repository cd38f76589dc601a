/*
 * Drives the router over a byte stream: ReceiveByte collects the characters between STX and ETX,
 * EndFrame checks the sum and answers ACK or NAK, and HandleMessage turns the text into crosspoint
 * reports or replies. Outgoing messages pass through Send, which writes at once while
 * m_bFreeToSend is set and queues otherwise; an ACK releases the next queued frame. OnTick adds
 * the polls, the start-up requests and the table requests after a settings change, and sends what
 * still waits. m_Cache holds 1-based sources by level and 1-based target, so that an unchanged
 * target message is not reported again.
 */
#include "drivers/routers/sandar.h"

#include <algorithm>
#include <cstdio>

#include "comm/communication_service.h"
#include "comm/protocol_table.h"
#include "core/hex_digit.h"
#include "core/trace.h"
#include "core/utility.h"
#include "engine/count_down_timeout.h"
#include "engine/ticket_connect.h"

MV_IMPLEMENT_DYNCREATE(CSerial_XSwitch_Sandar, CSerial_XSwitch)
MV_REGISTER_DRIVER(CSerial_XSwitch_Sandar)

namespace {

constexpr int kStatusFlags = 2;

// Adds modulo 256: a total of 0x123 is kept as 0x23.
uint8_t Sum(std::string_view text)
{
    uint8_t sum = 0;
    for (const char c : text)
        sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
    return sum;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

CSerial_XSwitch_Sandar::CSerial_XSwitch_Sandar()
{
    SetLayerCount(kLevels);
    // -1 stands for unknown: valid sources are cached from 1 up, so the first one differs and is
    // reported.
    for (auto& level : m_Cache)
        level.fill(-1);
}

CSerial_XSwitch_Sandar::~CSerial_XSwitch_Sandar() { CSerial_Admin::UnregisterInterfaces(this); }

bool CSerial_XSwitch_Sandar::IsConnected() const
{
    std::lock_guard hold(m_Lock);
    return m_bConnected;
}

bool CSerial_XSwitch_Sandar::IsThreeDigits() const
{
    std::lock_guard hold(m_Lock);
    return m_bThreeDigits;
}

// STX, the message, the sum of its characters as two upper-case hex digits, ETX.
std::string CSerial_XSwitch_Sandar::Encode(std::string_view message)
{
    char check[3];
    std::snprintf(check, sizeof check, "%02X", Sum(message));
    std::string frame(1, static_cast<char>(kSTX));
    frame.append(message).append(check, 2).push_back(static_cast<char>(kETX));
    return frame;
}

std::string CSerial_XSwitch_Sandar::TakeMessage(int target, int source, int layer, bool threeDigits)
{
    // Numbers go out 1-based: index 998 becomes 999 and fits, index 999 would need a fourth digit.
    const int limit = threeDigits ? 999 : 99;
    if (target < 0 || source < 0 || layer < 0 || layer >= kLevels || target + 1 > limit || source + 1 > limit)
        return {};
    char number[8];
    std::snprintf(number, sizeof number, threeDigits ? "M%03d:" : "M%02d:", target + 1);
    std::string message = number;
    for (int level = 0; level < layer; ++level)
        message += threeDigits ? "---," : "--,";
    std::snprintf(number, sizeof number, threeDigits ? "%03d" : "%02d", source + 1);
    return message + number;
}

void CSerial_XSwitch_Sandar::TraceFrame(const char* direction, std::string_view message, std::string_view check,
                                        char colour)
{
    if (!IsTraceOn())
        return;
    char head[160];
    std::snprintf(head, sizeof head, "%s %s Sandar (%d): [STX]", GetDisplayName().c_str(), direction,
                  static_cast<int>(GetMonotonicMilliseconds()));
    std::string text = head;
    text.append(message);
    for (const char c : check)
    {
        char part[8];
        std::snprintf(part, sizeof part, "[%02x]", static_cast<uint8_t>(c));
        text += part;
    }
    TraceText(text + "[ETX]", colour);
}

// ---- sending ---------------------------------------------------------------------------------

void CSerial_XSwitch_Sandar::WriteFrame(const std::string& frame)
{
    // Callers clear m_bFreeToSend first; it is not touched here. The 4 taken off the size are STX,
    // two check digits and ETX.
    Write(frame.data(), frame.size());
    TraceFrame(">", std::string_view(frame).substr(1, frame.size() - 4), std::string_view(frame).substr(frame.size() - 3, 2),
               'N');
}

void CSerial_XSwitch_Sandar::WriteSingle(uint8_t byte)
{
    Write(&byte, 1);
    if (IsTraceOn())
        TraceText(GetDisplayName() + " > Sandar (" + std::to_string(static_cast<int>(GetMonotonicMilliseconds())) +
                      "): " + (byte == kACK ? "[ACK]" : "[NAK]"),
                  'N');
}

void CSerial_XSwitch_Sandar::Send(const std::string& message)
{
    std::string frame = Encode(message);
    // Reads and clears the flag in one step, so later messages queue until ACK, NAK or the poll
    // timeout raises it.
    if (std::exchange(m_bFreeToSend, false))
    {
        WriteFrame(frame);
        return;
    }
    auto queued = std::make_shared<CQueued_Message>();
    queued->bytes.assign(frame.begin(), frame.end());
    QueueTransmit(std::move(queued));
}

bool CSerial_XSwitch_Sandar::SetCrosspoint(int target, int source, int layer)
{
    std::lock_guard hold(m_Lock);
    // The cache is indexed by target + 1, so 1022 is the last usable target. TakeMessage catches
    // negative numbers and bad layers before the cache is touched.
    if (!m_bConnected || target >= kCacheTargets - 1)
        return false;
    const std::string message = TakeMessage(target, source, layer, m_bThreeDigits);
    if (message.empty())
        return false;
    if (!m_bFreeToSend && GetTransmitCount() >= kQueueLimit)
    {
        TracePlain("~CA%s: Sandar: %d frames wait, take refused", GetDisplayName().c_str(), static_cast<int>(kQueueLimit));
        return false;
    }
    // Forgets the old source, so the router's next target message is reported even if the take
    // changed nothing.
    m_Cache[static_cast<size_t>(layer)][static_cast<size_t>(target + 1)] = -1;
    Send(message);
    return true;
}

// ---- receiving -------------------------------------------------------------------------------

void CSerial_XSwitch_Sandar::ReceiveByte(uint8_t byte)
{
    std::lock_guard hold(m_Lock);
    switch (byte)
    {
    case kSTX:
        m_bInFrame = true;
        m_Received.clear();
        return;
    case kACK:
    {
        // Raised again just when nothing waits; a frame taken from the queue here is itself
        // unanswered.
        m_bFreeToSend = false;
        CQueued_MessagePtr next;
        if (DequeueTransmit(next) && next)
            WriteFrame(std::string(next->bytes.begin(), next->bytes.end()));
        else
            m_bFreeToSend = true;
        return;
    }
    case kNAK:
        m_bFreeToSend = true;  // the refused frame is not repeated
        return;
    case kETX:
        if (m_bInFrame)
            EndFrame();
        return;
    default:
        if (m_bInFrame && byte >= 0x20 && byte <= 0x7F && m_Received.size() < kMaxMessage)
            m_Received.push_back(static_cast<char>(byte));
        return;
    }
}

void CSerial_XSwitch_Sandar::EndFrame()
{
    m_bInFrame = false;
    const std::string received = std::exchange(m_Received, {});
    // One character and two check digits at least, which also makes message[0] valid in
    // HandleMessage.
    if (received.size() < 3)
    {
        WriteSingle(kNAK);
        return;
    }
    const std::string_view message = std::string_view(received).substr(0, received.size() - 2);
    const int high = HexDigitValue(received[received.size() - 2]);
    const int low = HexDigitValue(received[received.size() - 1]);
    if (high < 0 || low < 0 || Sum(message) != high * 16 + low)
    {
        WriteSingle(kNAK);
        return;
    }
    TraceFrame("<", message, std::string_view(received).substr(received.size() - 2), 'D');
    // Sent before the handling, so that a reply such as "Q00" follows the ACK. Refused frames
    // return earlier and leave the poll timer running.
    WriteSingle(kACK);
    m_PollTimer = kQuietPollMs;
    HandleMessage(std::string(message));
}

void CSerial_XSwitch_Sandar::HandleMessage(std::string message)
{
    // The sum was checked over the original text; from here on the parsers see one separator.
    std::replace(message.begin(), message.end(), ',', ';');
    switch (message[0])
    {
    case 'Q':
        ReportCommState(true);
        Send("Q00");
        break;
    case 'R':
        ReportCommState(true);
        m_bConnected = false;
        break;
    case 'M':
        HandleTarget(message);
        break;
    case 'S':
        if (message.size() > 1 && message[1] >= 'A' && message[1] <= 'H')
            HandleLevel(message);
        break;
    default:
        break;
    }
}

// "M" target ":" then per level 0, 1, ... a source number or "-" placeholders, ";" between.
void CSerial_XSwitch_Sandar::HandleTarget(const std::string& message)
{
    ReportCommState(true);
    size_t colon = 0;
    // The colon is at 4 in "M003:" and at 3 in "M03:". The mode is kept and sets the format of
    // later takes.
    if (message.size() > 4 && message[4] == ':')
        colon = 4;
    else if (message.size() > 3 && message[3] == ':')
        colon = 3;
    else
        return;
    m_bThreeDigits = colon == 4;
    int target = 0;
    for (size_t i = 1; i < colon; ++i)
        if (IsDigit(message[i]))
            target = target * 10 + (message[i] - '0');
    int level = 0;
    int source = 0;
    bool empty = false;
    // Runs one step past the end, where a made-up ";" closes the last field. "M003:002;---;004"
    // reports target 2 with source 1 on level 0 and source 3 on level 2.
    for (size_t i = colon + 1; i <= message.size(); ++i)
    {
        const char c = i < message.size() ? message[i] : ';';
        if (IsDigit(c))
        {
            source = std::min(source * 10 + (c - '0'), 100000);
            continue;
        }
        if (c == '-')
        {
            empty = true;
            continue;
        }
        if (c != ';')
            continue;
        if (!empty)
        {
            char text[160];
            std::snprintf(text, sizeof text, "%s: X-Switch: T:%04d, S:%04d, L:%2d - Sandar", GetDisplayName().c_str(),
                          target - 1, source - 1, level);
            TraceReportText(text, 'B');
            // The range tests come first because they guard the indexes. A source equal to the
            // cached one is traced but not reported.
            if (level < kLevels && source >= 1 && source <= 1023 && target >= 1 && target < kCacheTargets &&
                std::exchange(m_Cache[static_cast<size_t>(level)][static_cast<size_t>(target)], source) != source)
                ReportCrosspoint(target - 1, source - 1, level, 0, nullptr, false);
        }
        ++level;
        source = 0;
        empty = false;
    }
}

// "S" level ":" then the sources of targets 0, 1, ... of the level, each ended by ";".
void CSerial_XSwitch_Sandar::HandleLevel(const std::string& message)
{
    ReportCommState(true);
    const int level = message[1] - 'A';
    // The first separator is at 6 in "SB:001," and at 5 in "SB:01,"; elsewhere the mode stays.
    const size_t first = message.find(';');
    if (first == 6)
        m_bThreeDigits = true;
    else if (first == 5)
        m_bThreeDigits = false;
    int target = 0;
    int source = 0;
    for (size_t i = 3; i < message.size() && target < kCacheTargets; ++i)
    {
        const char c = message[i];
        if (IsDigit(c))
            source = std::min(source * 10 + (c - '0'), 100000);
        else if (c == '-')
            source = 0;
        if (c != ';')
            continue;
        char text[160];
        std::snprintf(text, sizeof text, "%s: X-Switch: T:%04d, S:%04d, L:%02d - Sandar", GetDisplayName().c_str(), target,
                      source - 1, level);
        TraceReportText(text, 'B');
        // Neither reads nor writes m_Cache, so a repeated table is reported in full. A placeholder
        // gives source -1.
        ReportCrosspoint(target, source - 1, level, kStatusFlags, nullptr, false);
        ++target;
        source = 0;
    }
}

// ---- tick ------------------------------------------------------------------------------------

void CSerial_XSwitch_Sandar::OnTick(uint32_t elapsedMs)
{
    std::lock_guard hold(m_Lock);
    if (CountDownTimeout(m_PollTimer, elapsedMs))
    {
        // An unanswered frame at this point means the connection is lost. The flag starts false,
        // so the first poll comes through here too.
        if (!m_bFreeToSend)
        {
            m_bConnected = false;
            ReportCommState(false);
        }
        m_PollTimer = kPollMs;
        // Raised by force, since Send would otherwise queue the poll and a silent line would stay
        // blocked.
        m_bFreeToSend = true;
        Send("Q");
        return;
    }
    if (!m_bFreeToSend)
        return;
    if (!m_bConnected)
    {
        // Set before any answer arrives. "XR" is written, "SA" waits in the queue for its ACK.
        m_bConnected = true;
        Send("XR");
        Send("SA");
        return;
    }
    if (IsConfigurationChanged())
    {
        LoadSettings();
        for (char level = 'A'; level <= 'H'; ++level)
            Send(std::string("S") + level);
        return;
    }
    // Sends what a NAK left waiting; after an ACK ReceiveByte has already written the next frame.
    CQueued_MessagePtr next;
    if (DequeueTransmit(next) && next)
    {
        m_bFreeToSend = false;
        WriteFrame(std::string(next->bytes.begin(), next->bytes.end()));
    }
}
