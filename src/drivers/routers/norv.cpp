/*
 * Connects a router layer to a mixing console by translating between list positions and the
 * console's 32-bit identifiers. Two mapping files fill the target and source lists when the item
 * starts running; takes, events and query answers are then framed and sent one at a time, with
 * later frames queued until an ACK, a NAK or a timeout frees the line. Received bytes pass through
 * a decoder, are acknowledged and then handled as commands, with crosspoints reported as
 * positions. The tick keeps the link alive, detects silence and queries the targets until a full
 * poll is complete. An announcement from the console has to arrive before anything but the
 * keep-alive is sent.
 */
#include "drivers/routers/norv.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>

#include "comm/communication_service.h"
#include "comm/protocol_table.h"
#include "core/trace.h"
#include "core/utility.h"
#include "drivers/routers/router_helpers.h"
#include "engine/count_down_timeout.h"
#include "engine/ticket_connect.h"
#include "model/layer.h"
#include "model/signal.h"
#include "drivers/routers/mapping_file_reading.h"
#include "platform/ini_file.h"
#include "platform/paths.h"
#include "platform/text_encoding.h"

MV_IMPLEMENT_DYNCREATE(CSerial_XSwitch_Norv, CSerial_XSwitch)
MV_REGISTER_DRIVER(CSerial_XSwitch_Norv)

namespace {

enum ENorvCommand : uint8_t
{
    eNorvAnnounce = 0x01,
    eNorvAnnounce2 = 0x02,
    eNorvEvent = 0x50,
    eNorvConsoleEvent = 0x52,
    eNorvCrosspoint = 0x7C,
    eNorvCrosspointAnswer = 0x7D,
    eNorvQuery = 0x7E,
};
constexpr char kNorvIni[] = "Norv-01.ini";
constexpr char kNorvListing[] = "Norv-01.txt";
constexpr std::size_t kNorvListingLine = 255;

// Appends the high byte first: 0x72000005 becomes 72 00 00 05.
void NorvPutLong(std::vector<uint8_t>& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>((value >> shift) & 0xFF));
}

// Reads four bytes without a length check, so the caller must have made sure that data reaches at
// + 3. The casts come before the shifts because a byte of 0x80 or more shifted by 24 would not fit
// a signed int.
uint32_t NorvLong(std::span<const uint8_t> data, std::size_t at)
{
    return (static_cast<uint32_t>(data[at]) << 24) | (static_cast<uint32_t>(data[at + 1]) << 16) |
           (static_cast<uint32_t>(data[at + 2]) << 8) | data[at + 3];
}

/// A hexadecimal number after blanks, as "%x" reads it; nullopt without digits.
std::optional<uint32_t> NorvReadHex(std::string_view text)
{
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return std::nullopt;
    text.remove_prefix(first);
    uint32_t value = 0;
    // Parsing stops at the first character that is no hexadecimal digit, so "0000abcd, ..." gives
    // 0xabcd. A number beyond 32 bits sets ec and counts as unreadable.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (ec != std::errc() || end == text.data())
        return std::nullopt;
    return value;
}

}  // namespace

// ---- lists --------------------------------------------------------------------------------------

void CSerial_XSwitch_Norv::SList::Clear()
{
    identifiers.clear();
    names.clear();
    positions.clear();
}

// Position must not be negative. Setting a position past the end fills the gap with identifier 0
// and empty names: position 2 in an empty list makes three entries, the first two of them
// placeholders that PollNext skips.
void CSerial_XSwitch_Norv::SList::Set(int32_t position, uint32_t identifier, const std::string& name)
{
    if (static_cast<std::size_t>(position) >= identifiers.size())
    {
        identifiers.resize(static_cast<std::size_t>(position) + 1, 0);
        names.resize(static_cast<std::size_t>(position) + 1);
    }
    identifiers[static_cast<std::size_t>(position)] = identifier;
    names[static_cast<std::size_t>(position)] = name;
    // If an identifier is set at two positions, Find returns the one set last.
    positions[identifier] = position;
}

void CSerial_XSwitch_Norv::SList::Append(uint32_t identifier, const std::string& name)
{
    Set(static_cast<int32_t>(identifiers.size()), identifier, name);
}

int32_t CSerial_XSwitch_Norv::SList::Find(uint32_t identifier) const
{
    const auto found = positions.find(identifier);
    return found == positions.end() ? -1 : found->second;
}

// The console has a single level, so layer 0 is used throughout.
CSerial_XSwitch_Norv::CSerial_XSwitch_Norv() { SetLayerCount(1); }

CSerial_XSwitch_Norv::~CSerial_XSwitch_Norv() { CSerial_Admin::UnregisterInterfaces(this); }

CSerial_XSwitch_Norv::SList CSerial_XSwitch_Norv::GetTargets()
{
    // The list is copied while the lock is held, so the caller can go through it without the lock.
    std::lock_guard hold(m_StateLock);
    return m_Targets;
}

CSerial_XSwitch_Norv::SList CSerial_XSwitch_Norv::GetSources()
{
    std::lock_guard hold(m_StateLock);
    return m_Sources;
}

// ---- mapping files ------------------------------------------------------------------------------

bool CSerial_XSwitch_Norv::ReadIni(const std::filesystem::path& path)
{
    // Expects m_StateLock to be held by the caller, as LoadMappingFiles does; the lists are
    // changed here without locking.
    mapping_file_reading::SRead read = mapping_file_reading::ReadIniEntries(path, {"Targets", "Sources"});
    for (const bool sources : {false, true})
    {
        SList& list = sources ? m_Sources : m_Targets;
        list.Clear();
        for (const mapping_file_reading::SEntry& line : read.Section(sources ? "Sources" : "Targets"))
        {
            // n "=" identifier ", " "\"" name "\""
            const std::string& entry = line.entry;
            int64_t number = 0;
            const auto [end, ec] = std::from_chars(entry.data(), entry.data() + entry.size(), number);
            // The end is compared before *end is read, since an entry may consist of digits alone.
            const bool numbered = ec == std::errc() && end != entry.data() + entry.size() && *end == '=';
            const std::string_view rest =
                numbered ? std::string_view(end + 1, static_cast<std::size_t>(entry.data() + entry.size() - end - 1))
                         : std::string_view();
            const std::optional<uint32_t> identifier = NorvReadHex(rest);
            const std::size_t open = rest.find(", \"");
            // The name ends at the next quote after the opening one. WriteIni may add a second
            // quoted name from the configuration, which is thereby ignored: from 0000abcd, "CAM
            // 1", "Studio" the list takes CAM 1.
            const std::size_t close = open == std::string_view::npos ? open : rest.find('"', open + 3);
            if (!numbered || !identifier || close == std::string_view::npos)
            {
                read.Damage(line.line, "is cut or garbled", entry);
                continue;
            }
            // Numbers outside the range are skipped without counting as damage. The upper limit
            // also bounds how far Set can grow the list.
            if (number < 1 || number > kMaxListNumber)
                continue;
            // The file counts from 1 and the lists from 0, so entry 0001 lands at position 0.
            list.Set(static_cast<int32_t>(number - 1), *identifier, platform::Cp1252ToUtf8(rest.substr(open + 3, close - open - 3)));
        }
    }
    // Gives "Not Connected" a source position of its own, so that a crosspoint frame with this
    // identifier is reported instead of being traced as an unknown source. WriteIni then stores
    // the entry, which keeps its number at the next start.
    if (m_Sources.Find(kNotConnected) < 0)
        m_Sources.Append(kNotConnected, "Not Connected");
    // A damaged file is kept aside before the rewrite makes a new one of what parsed; one that
    // cannot be kept aside is not rewritten.
    return read.damage.empty() || !mapping_file_reading::SayAndKeepAside(path, read.damage).empty();
}

// Reads fixed columns: the name in the first 15 characters, one identifier from column 15 and an
// optional second one from column 29, both counted from 0. A file that cannot be opened adds
// nothing. Needs m_StateLock like ReadIni.
void CSerial_XSwitch_Norv::ReadListing(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line))
    {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        line.resize(std::min(line.size(), kNorvListingLine));
        if (line.size() < 16 || line[0] == '[')
            continue;
        std::string name = line.substr(0, 15);
        // For a name of blanks alone the search gives npos, and npos + 1 wraps to 0, so the whole
        // name is erased.
        name.erase(name.find_last_not_of(' ') + 1);
        const std::optional<uint32_t> first = NorvReadHex(std::string_view(line).substr(15));
        if (!first)
            continue;
        const std::optional<uint32_t> second = line.size() > 29 ? NorvReadHex(std::string_view(line).substr(29)) : std::nullopt;
        // The top bit of the first identifier decides for the whole line: 0x80000001 makes it a
        // target, 0x0000abcd a source. The second identifier goes to the same list under the same
        // name.
        SList& list = (*first & 0x80000000u) ? m_Targets : m_Sources;
        for (const std::optional<uint32_t>& identifier : {first, second})
            if (identifier && list.Find(*identifier) < 0)
                list.Append(*identifier, platform::Cp1252ToUtf8(name));
    }
}

void CSerial_XSwitch_Norv::WriteIni(const std::filesystem::path& path)
{
    CmLayer* layer = GetLayer(0);
    for (const bool sources : {false, true})
    {
        const SList& list = sources ? m_Sources : m_Targets;
        std::vector<std::string> lines;
        // Placeholders are written too, with identifier 0 and an empty name; leaving them out is
        // harmless to the reader but this keeps the numbering visible without holes.
        for (std::size_t i = 0; i < list.identifiers.size(); ++i)
        {
            char head[32];
            std::snprintf(head, sizeof head, "%04zu = %08x, ", i + 1, list.identifiers[i]);
            std::string text = head + ("\"" + platform::Utf8ToCp1252(list.names[i]) + "\"");
            // List position and signal index are the same number, so the third entry is shown
            // beside the signal with index 2 of layer 0.
            CmSignal* signal = layer ? (sources ? layer->GetSource(static_cast<int>(i)) : layer->GetTarget(static_cast<int>(i))) : nullptr;
            if (signal && !signal->GetName().empty())
                text += ", \"" + platform::Utf8ToCp1252(signal->GetName()) + "\"";
            lines.push_back(std::move(text));
        }
        // A result that tests true means the section could not be written.
        if (platform::IniFile(path).WriteSection(sources ? "Sources" : "Targets", lines))
            TraceHighlighted("\v%s - Norv: %s cannot be written\v", GetDisplayName().c_str(), path.c_str());
    }
}

void CSerial_XSwitch_Norv::LoadMappingFiles(const std::filesystem::path& folder)
{
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // Held over all three steps, so a take from another thread finds either the old lists or the
    // complete new ones.
    std::lock_guard hold(m_StateLock);
    // The mapping file comes first because it fixes the numbers; the listing then appends what is
    // missing, and the rewrite saves both.
    const bool writable = ReadIni(folder / kNorvIni);
    ReadListing(folder / kNorvListing);
    if (writable)
        WriteIni(folder / kNorvIni);
}

bool CSerial_XSwitch_Norv::CheckRunning()
{
    const bool running = CSerial_Admin::IsItemRunning(this);
    if (running != m_bRunning)
    {
        m_bRunning = running;
        // Set on stopping as well as on starting, so the next run begins its poll at the first
        // target.
        m_bFullPoll = true;
        m_PollPosition = 0;
        if (running)
        {
            // The settings come first, since rewriting the mapping file looks up the signal names
            // of layer 0.
            LoadSettings();
            LoadMappingFiles(platform::DataRoot() / "Mapping");
        }
    }
    return m_bRunning;
}

// ---- sending ------------------------------------------------------------------------------------

void CSerial_XSwitch_Norv::TraceBytes(const char* direction, std::span<const uint8_t> bytes, const char* tail)
{
    TraceText("\v" + FormatCurrentTimeOfDay() + " " + direction + " " + GetDisplayName() + " - Norv: " +
                  router_helpers::FormatHexBytes(bytes) + tail,
              direction[0] == '>' ? 'N' : 'F');
}

// The caller must hold m_StateLock, which is not recursive. The flag set here stays up until an
// ACK, a NAK or the supervision timeout clears it.
void CSerial_XSwitch_Norv::TransmitLocked(const std::vector<uint8_t>& frame)
{
    m_bSendPending = true;
    Write(frame.data(), frame.size());
    if (IsTraceOn())
        TraceBytes(">>>", frame, "");
}

// Call it without m_StateLock, because it takes the lock itself. Testing the flag and writing
// happen under one hold, so two threads cannot both find the line free.
void CSerial_XSwitch_Norv::SendFrame(const std::vector<uint8_t>& data)
{
    const std::vector<uint8_t> frame = length_sum_frame::Encode(data, length_sum_frame::ESum::DataOnly);
    std::lock_guard hold(m_StateLock);
    if (!m_bSendPending)
    {
        TransmitLocked(frame);
        return;
    }
    auto message = std::make_shared<CQueued_Message>();
    // The queue holds complete frames with length and checksum, so SendNextQueued can write them
    // as they are.
    message->bytes = frame;
    QueueTransmit(std::move(message));
}

void CSerial_XSwitch_Norv::SendNextQueued()
{
    std::lock_guard hold(m_StateLock);
    CQueued_MessagePtr message;
    // The flag is tested before the dequeue: taken the other way round, a message would leave the
    // queue while the line is busy and be lost.
    if (!m_bSendPending && DequeueTransmit(message) && message)
        TransmitLocked(message->bytes);
}

bool CSerial_XSwitch_Norv::SetCrosspoint(int target, int source, int /*layer*/)
{
    // The source goes before the target: source 0x0000abcd and target 0x80000001 give 7C 00 00 AB
    // CD 80 00 00 01. True means the frame was written or queued, not that the console has
    // switched.
    std::vector<uint8_t> data = {eNorvCrosspoint};
    {
        // This block ends before SendFrame, which locks the same mutex and would otherwise
        // deadlock.
        std::lock_guard hold(m_StateLock);
        if (!m_bOnline.load() || target < 0 || source < 0 || static_cast<std::size_t>(target) >= m_Targets.identifiers.size() ||
            static_cast<std::size_t>(source) >= m_Sources.identifiers.size())
            return false;
        NorvPutLong(data, m_Sources.identifiers[static_cast<std::size_t>(source)]);
        NorvPutLong(data, m_Targets.identifiers[static_cast<std::size_t>(target)]);
    }
    SendFrame(data);
    return true;
}

void CSerial_XSwitch_Norv::OnControlEvent(uint32_t kind, uint32_t identifier, uint32_t value)
{
    // Limiting the number to 16 bits keeps it clear of the base bits: 5 gives 0x72000005.
    if (kind != kControlEventRouterGpio || identifier > 0xFFFF)
        return;
    const uint32_t event = kEventBase | identifier;
    if (m_bOnline.load())
    {
        std::vector<uint8_t> data = {eNorvEvent};
        NorvPutLong(data, event);
        // One byte is sent, so a value of 256 goes out as 0, while the trace shows it in full.
        data.push_back(static_cast<uint8_t>(value & 0xFF));
        SendFrame(data);
    }
    TracePlain("\v%s <<< %s - Norv: Event %08x - %d\v", FormatCurrentTimeOfDay().c_str(), GetDisplayName().c_str(), event,
               static_cast<int>(value));
}

// ---- receiving ----------------------------------------------------------------------------------

void CSerial_XSwitch_Norv::ReceiveByte(uint8_t byte)
{
    if (IsRawTraceOn())
        TracePlain("%02x,", byte);
    if (!m_Decoder.InFrame())
    {
        // ACK and NAK count as answers just between frames; inside a frame the same byte values
        // are data. Either one frees the line, and a frame answered with NAK is not sent again.
        if (byte == kAck || byte == kNak)
        {
            {
                std::lock_guard hold(m_StateLock);
                m_bSendPending = false;
            }
            if (byte == kAck)
            {
                m_SupervisionTimer = kSupervisionMs;
                if (IsTraceOn())
                    TracePlain("\v%s < Norv: ACK\v", GetDisplayName().c_str());
            }
            else
                TracePlain("\v~CA%s < Norv: NAK\v", GetDisplayName().c_str());
        }
        m_Decoder.Push(byte);
        // If this byte has opened a frame, the queue waits until the line is between frames again
        // or a tick sends the next one.
        if (!m_Decoder.InFrame())
            SendNextQueued();
        return;
    }
    switch (m_Decoder.Push(byte))
    {
    case length_sum_frame::Decoder::Event::NeedMore: return;
    case length_sum_frame::Decoder::Event::BadChecksum:
    case length_sum_frame::Decoder::Event::Overlong: {
        TracePlain("\v%s <<< %s - Norv: ~CA - CS Invalid\v", FormatCurrentTimeOfDay().c_str(), GetDisplayName().c_str());
        std::lock_guard hold(m_StateLock);
        Write(&kNak, 1);
        return;
    }
    case length_sum_frame::Decoder::Event::Frame: break;
    }
    {
        // The ACK is written before the frame is processed, so it precedes any answer to a query.
        // The lock is released first because ProcessFrame takes it again.
        std::lock_guard hold(m_StateLock);
        Write(&kAck, 1);
    }
    const std::vector<uint8_t> data(m_Decoder.Data().begin(), m_Decoder.Data().end());
    if (IsTraceOn())
        TraceBytes("<<<", data, "");
    ProcessFrame(data);
}

void CSerial_XSwitch_Norv::ProcessFrame(std::span<const uint8_t> data)
{
    // A valid frame, even one without data, proves the link and restarts the supervision time;
    // going online still takes an announcement.
    ReportCommState(true);
    m_SupervisionTimer = kSupervisionMs;
    if (data.empty())
        return;
    switch (data[0])
    {
    case eNorvAnnounce:
    case eNorvAnnounce2: m_bOnline = true; break;
    case eNorvConsoleEvent:
        if (data.size() >= 6)
            TracePlain("\v%s < NORV: Event %08x - %d\v", GetDisplayName().c_str(), NorvLong(data, 1), data[5]);
        break;
    case eNorvCrosspoint:
    case eNorvCrosspointAnswer: {
        if (data.size() < 9)
            return;
        const uint32_t sourceId = NorvLong(data, 1);
        const uint32_t targetId = NorvLong(data, 5);
        int32_t target, source;
        std::size_t targetCount;
        {
            // Both lookups share one hold of the lock, and the report below runs after its
            // release.
            std::lock_guard hold(m_StateLock);
            target = m_Targets.Find(targetId);
            source = m_Sources.Find(sourceId);
            targetCount = m_Targets.identifiers.size();
        }
        if (target < 0)
            TracePlain("\v%s < NORV: %08x - Unknown Target\v", GetDisplayName().c_str(), targetId);
        if (source < 0)
            TracePlain("\v%s < NORV: %08x - Unknown Source\v", GetDisplayName().c_str(), sourceId);
        if (target >= 0 && source >= 0)
        {
            TraceReport("\v%s < X-Switch: T:%04d, S:%04d, L:-- - Norv (T:%08x, S:%08x)\v",
                        GetDisplayName().c_str(), target, source, targetId, sourceId);
            ReportCrosspoint(target, source, 0, 0, nullptr, false);
        }
        // PollNext leaves the position one past the target it queried. With three nonzero targets
        // the third query leaves it at 3, so a frame for that target ends the poll, while one for
        // the second, at position 2, does not. An unknown source still counts as an answer.
        if (target >= 0 && m_bFullPoll && targetId == m_PolledTarget && m_PollPosition >= targetCount)
            m_bFullPoll = false;
        break;
    }
    case eNorvQuery: {
        if (data.size() < 5 || !m_bOnline.load())
            return;
        const uint32_t targetId = NorvLong(data, 1);
        // The answer is the target's connected source, or "Not Connected".
        uint32_t sourceId = kNotConnected;
        int32_t target;
        {
            std::lock_guard hold(m_StateLock);
            target = m_Targets.Find(targetId);
        }
        if (target < 0)
            return;
        if (CmLayer* layer = GetLayer(0))
        {
            // The model is asked before m_StateLock is taken, as that lock is the innermost one.
            const int source = layer->GetConnectedSourceIndex(target);
            std::lock_guard hold(m_StateLock);
            if (source >= 0 && static_cast<std::size_t>(source) < m_Sources.identifiers.size() &&
                m_Sources.identifiers[static_cast<std::size_t>(source)] != 0)
                sourceId = m_Sources.identifiers[static_cast<std::size_t>(source)];
        }
        std::vector<uint8_t> answer = {eNorvCrosspointAnswer};
        NorvPutLong(answer, sourceId);
        NorvPutLong(answer, targetId);
        SendFrame(answer);
        break;
    }
    default: break;
    }
}

// ---- tick ---------------------------------------------------------------------------------------

void CSerial_XSwitch_Norv::PollNext()
{
    uint32_t identifier = 0;
    {
        std::lock_guard hold(m_StateLock);
        const std::vector<uint32_t>& ids = m_Targets.identifiers;
        // While a frame is unacknowledged no query is made, so the poll never piles up queries in
        // the queue.
        if (ids.empty() || m_bSendPending)
            return;
        // Reached with the poll still open, the end of the list means the closing answer has not
        // come, and another pass begins.
        if (m_PollPosition >= ids.size())
            m_PollPosition = 0;
        while (m_PollPosition < ids.size() && ids[m_PollPosition] == 0)
            ++m_PollPosition;
        if (m_PollPosition >= ids.size())
            return;  // only zeros left: start again next tick
        identifier = ids[m_PollPosition++];
    }
    // Remembered so that ProcessFrame can tell the answer to the last query from other crosspoint
    // frames.
    m_PolledTarget = identifier;
    std::vector<uint8_t> data = {eNorvQuery};
    NorvPutLong(data, identifier);
    SendFrame(data);
}

void CSerial_XSwitch_Norv::OnTick(uint32_t elapsedMs)
{
    if (!CheckRunning())
        return;
    if (CountDownTimeout(m_SupervisionTimer, elapsedMs))
    {
        m_SupervisionTimer = kSupervisionMs;
        bool unanswered;
        {
            std::lock_guard hold(m_StateLock);
            // Clearing the flag lets the announcement below go out at once instead of joining the
            // queue behind a frame that was never answered.
            unanswered = std::exchange(m_bSendPending, false);
        }
        // Silence alone is no failure: with nothing outstanding, the timeout just sends the
        // keep-alive. An unanswered frame takes the driver offline until the console announces
        // itself again, and the full poll is then repeated.
        if (unanswered)
        {
            ReportCommState(false);
            m_bOnline = false;
            m_bFullPoll = true;
        }
        SendFrame({eNorvAnnounce});
        return;
    }
    if (!m_bOnline.load())
        return;
    // Queued frames go before the poll. If one is written here, PollNext finds the line busy and
    // waits for a later tick.
    SendNextQueued();
    if (m_bFullPoll)
        PollNext();
}
