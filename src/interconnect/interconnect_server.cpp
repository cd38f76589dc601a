/*
 * Serves one TCP connection that speaks numbered text lines, some followed by a binary block,
 * either as an operator console or as a link to a partner server. Received bytes pass through the
 * reader, which stops at each complete result; Deliver acts on it and ProcessLine routes lines by
 * the current mode. An interconnect request switches to partner mode, and the partner must then be
 * authorised before its requests are served. Writes share one output lock, and OnTick drives
 * timeouts, configuration announcements and the delayed close that Disconnect starts. Commands,
 * message handlers and the console access rule are tables shared by all connections.
 */
#include "interconnect/interconnect_server.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <map>

#include "app/application.h"
#include "comm/item_lifecycle.h"
#include "comm/network_transport.h"
#include "comm/protocol_table.h"
#include "comm/refusal_log.h"
#include "core/precise_clock.h"
#include "core/text_compare.h"
#include "core/trace.h"
#include "core/utility.h"
#include "core/version.h"
#include "document/matrix_document.h"
#include "interconnect/configuration_bid.h"
#include "interconnect/interconnect_wire.h"
#include "interconnect/zone_server.h"
#include "interconnect/zone_services.h"
#include "model/matrix.h"
#include "model/request_seam.h"
#include "platform/text_encoding.h"

MV_IMPLEMENT_DYNCREATE(CSerial_InterconnectServer, CSerial_XSwitch)
MV_REGISTER_DRIVER(CSerial_InterconnectServer)

namespace interconnect_server_detail {

constexpr uint32_t kTraceServerInterconnect = 0x80;
constexpr uint8_t kEscape = 27;
constexpr uint8_t kBackspace = 8;

// Guards ExtraCommands, ConsoleAccess and Handlers. Users copy an entry out under the lock and
// call it after release, so a callback may itself register something without deadlocking.
std::mutex g_TablesLock;
std::vector<CSerial_InterconnectServer::SConsoleCommand>& ExtraCommands()
{
    // A function-local static is built on first use, so registration works even from static
    // initialisers that run before this file's own.
    static std::vector<CSerial_InterconnectServer::SConsoleCommand> commands;
    return commands;
}
std::function<bool(uint32_t)>& ConsoleAccess()
{
    static std::function<bool(uint32_t)> allowed;
    return allowed;
}
/// The console refusals of every connection: a stranger opening connection after connection
/// counts as one peer.
CRefusalLog& ConsoleRefusals()
{
    static CRefusalLog refusals;
    return refusals;
}
std::map<uint32_t, CSerial_InterconnectServer::MessageHandler>& Handlers()
{
    static std::map<uint32_t, CSerial_InterconnectServer::MessageHandler> handlers;
    return handlers;
}

// Compares the first `count` characters without regard to case, with `count` cut to the length of
// `text`. It is a pure prefix test: with "quit" and 4, "QUIT now" and "quitter" match and "qui"
// does not. A count of 0 matches every line.
bool StartsWithCommand(std::string_view line, std::string_view text, size_t count)
{
    count = std::min(count, text.size());
    return line.size() >= count && EqualsNoCase(line.substr(0, count), text.substr(0, count));
}

std::string Trim(std::string_view text)
{
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    const size_t last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

// Exactly 32 lower-case hexadecimal digits; upper case is not accepted.
bool IsNonce(std::string_view text)
{
    return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}


}  // namespace interconnect_server_detail

// =============================================================================================
// The reader

void CInterconnectServerReader::Reset()
{
    m_Line.clear();
    m_Collector.Reset();
    // Assigning a fresh vector gives the block's memory back, which clear() would not do.
    m_Block = std::vector<uint8_t>();
    m_bEscape = false;
    m_Escape.clear();
}

// Decides what a finished line means. A line whose leading numbers are 7 and 12 announces message
// 7 with a block of 12 bytes: the line waits in the collector and is reported together with the
// block. A line with fewer numbers is reported at once. Outside the console a line must begin with
// a number other than 0; an empty line is skipped in both modes.
CInterconnectServerReader::EResult CInterconnectServerReader::EndLine(bool console)
{
    std::string line = std::move(m_Line);
    // A moved-from string has an unspecified value, so it is cleared before the next line is
    // gathered.
    m_Line.clear();
    if (line.empty())
        return EResult::eeNeedMore;
    const SLeadingNumbers numbers = ParseLeadingNumbers(line, 3);
    if (!console && (numbers.count == 0 || numbers.values[0] == 0))
    {
        m_Message = std::move(line);
        return EResult::eeBadLine;
    }
    if (numbers.count >= 2)
    {
        if (numbers.values[1] == 0)
            return EResult::eeNeedMore;  // a header of no block: dropped
        // The reason comes back as text, and empty means accepted. Checking before the collector
        // starts keeps a refused length from reaching the unsigned cast below.
        m_Refusal = RefuseBlockLength(numbers.values[0], numbers.values[1]);
        if (!m_Refusal.empty())
            return EResult::eeRefused;
        m_Collector.Start(std::move(line), static_cast<uint64_t>(numbers.values[1]));
        return EResult::eeNeedMore;
    }
    m_Message = std::move(line);
    return EResult::eeLine;
}

CInterconnectServerReader::EResult CInterconnectServerReader::Feed(uint8_t byte, bool console)
{
    EResult result = EResult::eeNeedMore;
    Feed(&byte, 1, console, result);
    return result;
}

// Consumes bytes up to the first result and returns how many it took. The caller must act on that
// result before feeding the rest, because acting can change the mode in which the following bytes
// are read, and the next result overwrites the stored line.
size_t CInterconnectServerReader::Feed(const uint8_t* data, size_t length, bool console, EResult& result)
{
    result = EResult::eeNeedMore;
    size_t taken = 0;
    while (taken < length)
    {
        if (m_Collector.IsCollecting())
        {
            // Collect advances `taken` itself. While the block is incomplete the loop simply runs
            // out of input, and the next call carries on here. Block bytes bypass everything
            // below, so a newline or escape inside a block is plain data.
            if (!m_Collector.Collect(data, length, taken, m_Message, m_Block))
                continue;
            result = EResult::eeBlock;
            return taken;
        }
        const uint8_t byte = data[taken++];
        // An escape byte inside an unfinished sequence discards that one and starts anew.
        if (console && byte == interconnect_server_detail::kEscape)
        {
            m_bEscape = true;
            m_Escape.clear();
            continue;
        }
        if (console && m_bEscape)
        {
            // A sequence that finds no closing letter within the limit is abandoned. The byte that
            // meets the limit is lost with it, and later bytes count as typed text again.
            if (m_Escape.size() >= kEscapeLimit)
            {
                m_bEscape = false;
                continue;
            }
            m_Escape.push_back(static_cast<char>(byte));
            // A letter ends the sequence. After the escape byte, "[A" reports 'A', and so does
            // "[1;5A"; a sequence that does not begin with '[' is swallowed up to its letter.
            const bool letter = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
            if (!letter)
                continue;
            m_bEscape = false;
            if (m_Escape.front() == '[')
            {
                m_EscapeLetter = static_cast<char>(byte);
                result = EResult::eeEscape;
                return taken;
            }
            continue;
        }
        if (byte == '\n')
        {
            result = EndLine(console);
            // Empty lines and block headers give no result, so reading goes on within the same
            // call.
            if (result != EResult::eeNeedMore)
                return taken;
            continue;
        }
        if (byte == interconnect_server_detail::kBackspace)
        {
            if (!m_Line.empty())
                m_Line.pop_back();
            // Reported even when the line was already empty, so the terminal still gets its
            // answer.
            result = EResult::eeBackspace;
            return taken;
        }
        if (byte < 32)
            continue;  // CR and the other control bytes
        // Characters beyond the limit are dropped, not treated as an error: the line is cut and
        // still ends at its newline.
        if (m_Line.size() < kLineLimit)
            m_Line.push_back(static_cast<char>(byte));
    }
    return taken;
}

// =============================================================================================
// The item

CSerial_InterconnectServer::CSerial_InterconnectServer() { m_pReplyTarget->item = this; }

// The order matters. Clearing the reply target first turns functions handed out by LaterReply into
// no-ops before anything else is taken down; then the interfaces are withdrawn, and last the
// output lock is awaited.
CSerial_InterconnectServer::~CSerial_InterconnectServer()
{
    {
        std::lock_guard hold(m_pReplyTarget->lock);  // a later reply being sent ends first
        m_pReplyTarget->item = nullptr;
    }
    CSerial_Admin::UnregisterInterfaces(this);
    m_Reader.Reset();
    std::lock_guard hold(m_OutputLock);  // a write in progress completes first
}

void CSerial_InterconnectServer::AddConsoleCommand(SConsoleCommand command)
{
    std::lock_guard hold(interconnect_server_detail::g_TablesLock);
    interconnect_server_detail::ExtraCommands().push_back(std::move(command));
}

void CSerial_InterconnectServer::SetConsoleAccess(std::function<bool(uint32_t)> allowed)
{
    std::lock_guard hold(interconnect_server_detail::g_TablesLock);
    interconnect_server_detail::ConsoleAccess() = std::move(allowed);
}

// Replaces the deadline instead of adding to it. ProcessLine sets the ordinary deadline before it
// runs a command, so a value set from within a command's action stands until the next line
// arrives.
void CSerial_InterconnectServer::HoldConsoleFor(uint64_t ms) { m_ActivityDeadline = GetTimeMs64() + ms; }

std::function<void(const std::string&)> CSerial_InterconnectServer::LaterReply()
{
    // The function shares ownership of the target, not of the item, so it may outlive the
    // connection; text sent afterwards is dropped. The lock is held during the send so that the
    // destructor cannot finish in the middle of it.
    return [target = m_pReplyTarget](const std::string& text) {
        std::lock_guard hold(target->lock);
        if (target->item)
            target->item->SendText(text);
    };
}

// One handler per number: a later one replaces the earlier, and an empty one removes the entry.
// Numbers with a case of their own in ProcessInterconnectMessage do not reach this table once the
// partner is authorised.
void CSerial_InterconnectServer::SetMessageHandler(uint32_t number, MessageHandler handler)
{
    std::lock_guard hold(interconnect_server_detail::g_TablesLock);
    if (handler)
        interconnect_server_detail::Handlers()[number] = std::move(handler);
    else
        interconnect_server_detail::Handlers().erase(number);
}

void CSerial_InterconnectServer::Initialize()
{
    m_Reader.Reset();
    CSerial_XSwitch::Initialize();
}

CInterface_Dispatch* CSerial_InterconnectServer::QueryDispatchInterface()
{
    m_xDispatch.AddRef();
    return &m_xDispatch;
}

void CSerial_InterconnectServer::DispatchToPartner(uint32_t kind, const uint8_t* data, size_t length)
{
    // Engine records go to authorised partners only.
    if (m_Mode.load() == eeMode_Partner && m_bAuthorised.load())
        SendBlock(kind, "Dispatch", data, length);
}

// Returns 0 when the transport is missing or is not TCP; the console access rule then sees 0 as
// the peer.
uint32_t CSerial_InterconnectServer::GetPeerAddress() const
{
    const auto* tcp = dynamic_cast<const CSerial_Connection_TCP*>(GetTransport());
    return tcp ? tcp->GetRemoteAddress().address : 0;
}

void CSerial_InterconnectServer::InitCommunication()
{
    m_Reader.Reset();
    // Cleared so that a newly initialised connection gets a banner of its own.
    m_bBannerSent = false;
    m_ActivityDeadline = GetTimeMs64() + kBannerDeadlineMs;
    TraceIf(interconnect_server_detail::kTraceServerInterconnect,
            "\v%30s -- ************************** Init Communication\v", GetDisplayName().c_str());
    // An accepted socket takes writes once it is open: the banner goes out in OnConnected then.
    if (IsConnectionOpen())
        OnConnected();
}

void CSerial_InterconnectServer::OnConnected()
{
    SendBannerOnce();
}

void CSerial_InterconnectServer::SendBannerOnce()
{
    // The configuration events may come before the transport's connection report.
    if (!IsConnectionOpen() || m_bBannerSent.exchange(true))
        return;
    SendText("\r\n");
    SendNumbered(MessageNumber(EInterconnectMessage::Banner),
                 "Morvantis Server, " + GetVersionInfo().m_FileVersionText + "\r");
}

// --- output ----------------------------------------------------------------------------------

std::string CSerial_InterconnectServer::Encode(std::string_view text) const
{
    // Console terminals receive code page 1250, while partners receive the bytes unchanged.
    return m_Mode.load() == eeMode_Console ? platform::Utf8ToCp1250(text) : std::string(text);
}

void CSerial_InterconnectServer::SendText(std::string_view text)
{
    const std::string bytes = Encode(text);
    // Encoding is done before the lock is taken, which then covers just the write and keeps lines
    // from different threads apart.
    std::lock_guard hold(m_OutputLock);
    Write(bytes.data(), bytes.size());
}

void CSerial_InterconnectServer::SendNumbered(uint32_t number, std::string_view text)
{
    if (GetTransport())
        TraceIf(interconnect_server_detail::kTraceServerInterconnect, "\v%30s << ~BB%.*s~B@\v",
                GetDisplayName().c_str(), static_cast<int>(text.size()), text.data());
    SendText(FormatNumberedLine(number, text));
}

void CSerial_InterconnectServer::SendBlock(uint32_t number, std::optional<std::string_view> text, const uint8_t* data,
                                           size_t length)
{
    // Null data and an empty block differ: null sends a plain numbered line with the text, while a
    // length of 0 with non-null data sends nothing at all. The receiving reader would drop a
    // header announcing 0 bytes anyway.
    if (!data)
    {
        SendNumbered(number, text.value_or(""));
        return;
    }
    if (length == 0)
        return;
    const std::vector<uint8_t> message = FormatBlockMessage(number, text, data, length);
    auto buffer = std::make_unique<uint8_t[]>(message.size());
    std::copy(message.begin(), message.end(), buffer.get());
    TraceIf(interconnect_server_detail::kTraceServerInterconnect, "\v%30s << ~BB%u,%zu~B@\v",
            GetDisplayName().c_str(), number, length);
    std::lock_guard hold(m_OutputLock);
    // Header and block leave as one buffer under one lock, so no other line can slip in between
    // and be taken for block data. The buffer's ownership passes to the write.
    WriteOwned(std::move(buffer), message.size());
}

// Starts the close without finishing it. The first call sends the farewell line and sets a
// deadline, and further calls do nothing. From then on ReceiveBlock stops reading, and OnTick
// closes the transport.
void CSerial_InterconnectServer::Disconnect()
{
    if (m_bClosing.exchange(true))
        return;
    SendText(FormatPrintf("%03d; Disconnecting\r\n",
                                                static_cast<int>(MessageNumber(EInterconnectMessage::Disconnecting))));
    // Closed at once, the socket would cancel the line still being written.
    m_CloseDeadline = GetTimeMs64() + kCloseWaitMs;
}

// --- input -----------------------------------------------------------------------------------

size_t CSerial_InterconnectServer::ReceiveBlock(const uint8_t* data, size_t length)
{
    size_t offset = 0;
    while (offset < length && !m_bClosing.load())
    {
        CInterconnectServerReader::EResult result;
        // The mode is read again for each pass. If one received block holds an interconnect
        // request and the partner's next line, the first is parsed as console input and the second
        // already by partner rules.
        offset += m_Reader.Feed(data + offset, length - offset, m_Mode.load() == eeMode_Console, result);
        if (result == CInterconnectServerReader::EResult::eeBadLine ||
            result == CInterconnectServerReader::EResult::eeRefused)
        {
            Deliver(result);
            return length;  // the connection closes; the rest is not read
        }
        Deliver(result);
    }
    // The whole length counts as consumed, even if closing began halfway and the rest was skipped.
    return length;
}

void CSerial_InterconnectServer::ReceiveByte(uint8_t byte)
{
    ReceiveBlock(&byte, 1);
}

void CSerial_InterconnectServer::Deliver(CInterconnectServerReader::EResult result)
{
    using EResult = CInterconnectServerReader::EResult;
    switch (result)
    {
        case EResult::eeLine:
            ProcessLine(m_Reader.GetLine(), {});
            break;
        case EResult::eeBlock:
            ProcessLine(m_Reader.GetLine(), m_Reader.TakeBlock());
            break;
        case EResult::eeBadLine:
            // At most 64 characters of the peer's line go into the trace.
            TracePlain("\v*** %s: bad partner line \"%.64s\"; disconnecting\v", GetDisplayName().c_str(),
                       m_Reader.GetLine().c_str());
            Disconnect();
            break;
        case EResult::eeRefused:
            LogMessage("%s - Interconnect closed: %s", GetDisplayName().c_str(), m_Reader.GetRefusal().c_str());
            TraceAlert("\v*** %s: %s; disconnecting\v", GetDisplayName().c_str(), m_Reader.GetRefusal().c_str());
            Disconnect();
            break;
        case EResult::eeBackspace:
            // The space overwrites the character under the cursor and the backspace steps back
            // onto it, which wipes the deleted character from the screen.
            SendText(" \b");
            break;
        case EResult::eeEscape:
            if (m_Mode.load() == eeMode_Console)
                BrowseHistory(m_Reader.GetEscapeLetter());
            break;
        case EResult::eeNeedMore:
            break;
    }
}

void CSerial_InterconnectServer::ProcessLine(const std::string& line, std::vector<uint8_t> block)
{
    const bool partner = m_Mode.load() == eeMode_Partner;
    TraceIf(interconnect_server_detail::kTraceServerInterconnect, "\v~BA%30s >> %08x - %c:~BA%s~B@\v",
            GetDisplayName().c_str(), static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this)), partner ? 'I' : 'D',
            line.c_str());
    // Any complete line renews the time allowed. It is set before the line is processed, so a
    // command can still choose another deadline.
    m_ActivityDeadline = GetTimeMs64() + kLineDeadlineMs;
    if (partner)
    {
        ProcessInterconnectMessage(line, block);
        return;
    }
    // Lines that came with a block stay out of the history. On the console the block itself goes
    // no further, since only the line is passed on.
    if (block.empty())
        AddHistory(line);
    ProcessConsoleLine(line);
}

void CSerial_InterconnectServer::AddHistory(const std::string& line)
{
    if (m_History.size() > kHistoryLimit)
        m_History.erase(m_History.begin());
    // Entering the newest line again does not store it twice, but it still returns the cursor to
    // the typed line.
    if (m_History.empty() || m_History.back() != line)
        m_History.push_back(line);
    m_HistoryCursor = 0;
}

// The cursor counts back from the newest entry, and 0 stands for the typed line. With three
// entries, the first 'A' gives cursor 1 and index 2, the third gives cursor 3 and index 0, and a
// fourth changes nothing. The bound in the first test keeps the index from going below 0.
void CSerial_InterconnectServer::BrowseHistory(char letter)
{
    if (letter == 'A' && m_HistoryCursor < m_History.size())
        ++m_HistoryCursor;
    else if (letter == 'B' && m_HistoryCursor > 0)
        --m_HistoryCursor;
    else
        return;
    if (m_HistoryCursor == 0)
        return;  // back below the newest entry: nothing to show
    // Rub the typed line out, erase the terminal's line, then show the entry as the new line.
    const std::string& entry = m_History[m_History.size() - m_HistoryCursor];
    std::string& current = m_Reader.CurrentLine();
    // One backspace for each typed character brings the cursor back to where the input began; the
    // erase sequence after it clears the line but does not move the cursor.
    std::string text(current.size(), static_cast<char>(interconnect_server_detail::kBackspace));
    text += "\x1b[2K";
    text += entry;
    {
        std::lock_guard hold(m_OutputLock);
        // Written without Encode: history holds bytes in the terminal's own encoding, and
        // converting them as UTF-8 would garble accented letters.
        Write(text.data(), text.size());  // the typed bytes as they came
    }
    // The entry becomes the reader's unfinished line, so it can be edited further and is run by
    // the next newline.
    current = entry.substr(0, 4095);
}

// Tries "quit", then the interconnect request, then the registered commands in order of
// registration; the first match wins. A registered command that begins with "quit" is therefore
// never reached. A line that matches nothing gets no answer.
void CSerial_InterconnectServer::ProcessConsoleLine(const std::string& line)
{
    using interconnect_server_detail::StartsWithCommand;
    if (StartsWithCommand(line, "quit", 4))
    {
        Disconnect();
        return;
    }
    if (StartsWithCommand(line, kRequestInterconnect, kRequestInterconnect.size()))
    {
        EnterPartnerMode(line);
        return;
    }
    std::vector<SConsoleCommand> extras;
    {
        std::lock_guard hold(interconnect_server_detail::g_TablesLock);
        extras = interconnect_server_detail::ExtraCommands();
    }
    for (const SConsoleCommand& command : extras)
        if (command.action && StartsWithCommand(line, command.text, command.count))
        {
            // The access rule is fetched for each command, so a changed rule also applies to
            // connections already open. With no rule set, every peer may run the commands.
            std::function<bool(uint32_t)> allowed;
            {
                std::lock_guard hold(interconnect_server_detail::g_TablesLock);
                allowed = interconnect_server_detail::ConsoleAccess();
            }
            const uint32_t peer = GetPeerAddress();
            if (allowed && !allowed(peer))
            {
                const std::string address = FormatAddress(SIpv4Endpoint{peer, 0});
                const std::string refusal = GetDisplayName() + ": console command from " + address;
                // Note decides whether this refusal is traced now; the ones held back are counted
                // and reported by FlushConsoleRefusals. The peer gets its 403 line either way.
                if (interconnect_server_detail::ConsoleRefusals().Note(peer, refusal, "console commands from other addresses"))
                    TraceAlert("\v*** %s refused (not in \"Console Peers\")\v", refusal.c_str());
                SendText(FormatPrintf("403; Console not permitted for %s\r\n", address.c_str()));
                return;
            }
            command.action(*this, line);
            return;
        }
}

// Answers the request and switches the mode. With a zone key the request must carry the partner's
// nonce, and the answer reads "Interconnect Enabled", then this server's proof, then its own
// nonce, separated by blanks. Without a key just the words are sent. A missing or malformed nonce
// ends the connection with the mode unchanged.
void CSerial_InterconnectServer::EnterPartnerMode(const std::string& line)
{
    const std::string& name = GetDisplayName();
    LogMessage("%s > Interconnect Requested...", name.c_str());
    TraceHighlighted("\v~CQ*** Interconnection requested from %s\v", name.c_str());
    const SZoneLinkSettings zone = GetZoneLinkSettings();
    std::string text = "Interconnect Enabled";
    if (zone.key.IsSet())
    {
        // The link proves the key with 103; first this server proves it with its answer.
        m_PeerNonce = interconnect_server_detail::Trim(std::string_view(line).substr(kRequestInterconnect.size()));
        if (!interconnect_server_detail::IsNonce(m_PeerNonce))
        {
            LogMessage("%s > Interconnect refused: no zone key nonce", name.c_str());
            TraceAlert("\v*** %s: interconnection refused, the request carries no zone key nonce\v", name.c_str());
            Disconnect();
            return;
        }
        // A new nonce for each request ties the partner's later proof to this exchange; one made
        // for an earlier nonce does not match.
        m_Nonce = CZoneKey::NewNonce();
        text += " " + zone.key.MakeProof("102", {m_PeerNonce, m_Nonce}) + " " + m_Nonce;
    }
    SendNumbered(MessageNumber(EInterconnectMessage::Enabled), text + "\r");
    // Switched after the answer is sent. From here on the reader demands numbered lines, but
    // partner requests stay unserved until Authorise succeeds.
    m_Mode = eeMode_Partner;
}

// Two ways to be accepted: with a zone key the partner must prove that it knows the key, and
// without one its address must be registered with the zone register. A failed proof closes the
// connection.
void CSerial_InterconnectServer::Authorise(std::string_view payload)
{
    const std::string& name = GetDisplayName();
    const SZoneLinkSettings zone = GetZoneLinkSettings();
    if (zone.key.IsSet())
    {
        // "<computer name> <proof>": the proof is the last word.
        const std::string text = interconnect_server_detail::Trim(payload);
        // Splitting at the last blank allows blanks in the computer name: "HALL 2 abc" gives
        // partner "HALL 2" and proof "abc". With no blank the whole text is the proof and the name
        // is empty.
        const size_t blank = text.rfind(' ');
        const std::string partner = blank == std::string::npos ? std::string() : text.substr(0, blank);
        const std::string proof = blank == std::string::npos ? text : text.substr(blank + 1);
        // An empty m_Nonce means EnterPartnerMode issued none, for instance because the key was
        // set only after the switch; no proof is accepted then. The nonces stand in the reverse
        // order of the 102 proof and the tag differs, so the two proofs are made from different
        // input.
        const bool proved = !m_Nonce.empty() && zone.key.CheckProof(proof, "103", {m_Nonce, m_PeerNonce, partner});
        if (!proved)
        {
            LogMessage("%s > Interconnect refused: the partner did not prove the zone key", name.c_str());
            TraceAlert("\v*** %s: interconnection refused, zone key proof failed\v", GetDisplayName().c_str());
            Disconnect();
            return;
        }
    }
    else
    {
        CZoneRegister* register_ = GetZoneRegister();
        const uint32_t peer = GetPeerAddress();
        if (!register_ || !register_->IsRegisteredAddress(peer))
        {
            TracePlain("\v*** %s: 103 of %s ignored, not a registered zone server\v", name.c_str(),
                       FormatAddress(SIpv4Endpoint{peer, 0}).c_str());
            // The connection stays open here, so the partner can send 103 again once its address
            // is registered.
            return;
        }
    }
    LogMessage("%s > Interconnect Authorized...", name.c_str());
    m_bAuthorised = true;
}

void CSerial_InterconnectServer::ProcessInterconnectMessage(const std::string& line, std::vector<uint8_t>& block)
{
    // A negative number becomes 0 before the cast; otherwise it would wrap to a large message
    // number.
    const uint32_t number = static_cast<uint32_t>(std::max<int64_t>(0, ParseLeadingNumbers(line, 1).values[0]));
    const std::string_view payload = MessagePayload(line);
    if (m_bAuthorised.load())
    {
        switch (static_cast<EInterconnectMessage>(number))
        {
            case EInterconnectMessage::ConfigurationRequest:
                Send_ConfigIdentifier();
                break;
            case EInterconnectMessage::SyncStart:
                Received_StartSync(payload);
                break;
            case EInterconnectMessage::StateRequest:
                Received_StateRequest(payload, block);
                break;
            case EInterconnectMessage::GpiStates:
                Send_GpioStates();
                break;
            case EInterconnectMessage::SyncStop:
                m_bSyncOn = false;
                break;
            case EInterconnectMessage::ConfigurationFileRequest:
                Send_MultiServerConfig();
                break;
            default:
            {
                // The handler is copied so that it runs without the table lock. A number with no
                // handler is ignored.
                MessageHandler handler;
                {
                    std::lock_guard hold(interconnect_server_detail::g_TablesLock);
                    auto it = interconnect_server_detail::Handlers().find(number);
                    if (it != interconnect_server_detail::Handlers().end())
                        handler = it->second;
                }
                if (handler)
                    handler(*this, line, block);
                break;
            }
        }
    }
    // Placed after the switch so that the message which grants authorisation is not dispatched as
    // a request as well. Once authorised, a repeated 103 goes to the handler table instead.
    if (number == MessageNumber(EInterconnectMessage::Authorise) && !m_bAuthorised.load())
        Authorise(payload);
    if (IsTraceOn())
    {
        TraceText("\vHeader: " + line + "\v", 'G');
        if (!block.empty())
            TraceText("\vData[" + std::to_string(block.size()) + "]: " +
                          std::string(block.begin(), block.begin() + std::min<size_t>(block.size(), 256)) + "\v",
                      'G');
    }
}

// --- the configuration -----------------------------------------------------------------------

void CSerial_InterconnectServer::Send_ConfigIdentifier()
{
    CDocRef document;
    // The current document must also be the one this item is configured with; while the two
    // differ, the partner is told that nothing is loaded.
    if (!document.IsValid() || document.Get() != GetConfiguration())
    {
        SendNumbered(MessageNumber(EInterconnectMessage::ConfigurationIdentifier), "No Configuration Loaded");
        return;
    }
    CMatrix& root = document->GetMatrix();
    const uint64_t activation = root.GetActivationTime().GetValue();
    // A configuration with activation time 0 is not announced.
    if (activation == 0)
        return;
    CApplication* app = GetApp();
    const std::string isolation = app ? app->GetProfileString(CApplication::kSettings, "isolation", "false") : "false";
    // Recorded before the isolation test. OnTick compares against this value, so in isolation mode
    // it does not come back here on every tick for the same activation.
    m_LastIdentityTime = activation;
    if (EqualsNoCase(isolation, "true"))
    {
        TracePlain("**** Send_ConfigIdentifier: <running in isolation mode>\v");
        return;
    }
    TracePlain("**** Send_ConfigIdentifier: %s\v", FormatTimeOfDay(activation).c_str());
    SConfigurationOffer offer;
    offer.activationTime = activation;
    offer.storedTime = root.GetFileTime().GetValue();
    offer.identity = root.GetConfigurationId();
    offer.revision = document->GetRevision();
    offer.origin = root.GetActivationText();
    const std::vector<uint8_t> record = BuildConfigurationIdentifier(offer);
    SendBlock(MessageNumber(EInterconnectMessage::ConfigurationIdentifier), std::nullopt, record.data(),
              record.size());
}

void CSerial_InterconnectServer::Send_MultiServerConfig()
{
    const uint32_t number = MessageNumber(EInterconnectMessage::ConfigurationFile);
    CDocRef document;
    if (!document.IsValid() || document.Get() != GetConfiguration())
    {
        SendNumbered(number, "Configuration file could not be opened");
        return;
    }
    std::string bytes;
    bool tooLarge = false;
    if (!document->ReadRemoteCopy(bytes, kMaxConfigurationBlock, &tooLarge))
    {
        std::error_code ec;
        // The three failures are told apart for the partner: over the size limit, no file at the
        // path, or a file that exists but could not be read.
        if (tooLarge)
            SendNumbered(number, "Configuration file too large");
        else if (!std::filesystem::exists(document->GetRemoteCopyPath(), ec))
            SendNumbered(number, "Configuration file could not be opened");
        else
            SendNumbered(number, "Reading of Configuration file failed");
        return;
    }
    CMatrix& root = document->GetMatrix();
    const uint64_t activation = root.GetActivationTime().GetValue();
    TracePlain("**** Sending MultiServerConfig: %s\v", FormatTimeOfDay(activation).c_str());
    // Stored time first, then activation time, each as 16 hexadecimal digits with leading zeros:
    // 255 becomes 00000000000000ff.
    const std::string text = FormatPrintf(
        "%016" PRIx64 ",%016" PRIx64, root.GetFileTime().GetValue(), activation);
    SendBlock(number, text, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

void CSerial_InterconnectServer::OnDocumentAttached()
{
    CSerial_XSwitch::OnDocumentAttached();
    if (!IsConnectionOpen())
        return;
    // This event can come before OnConnected, and the banner must still be the first thing the
    // peer reads.
    SendBannerOnce();
    if (m_Mode.load() == eeMode_Partner)
    {
        // Partners get the binary identifier; the readable lines below are for consoles.
        Send_ConfigIdentifier();
        return;
    }
    SendNumbered(MessageNumber(EInterconnectMessage::ConfigurationLoaded), "Configuration Loaded\r");
    CDocRef document;
    if (!document.IsValid())
        return;
    CMatrix& root = document->GetMatrix();
    const std::string origin = root.GetActivationText().empty() ? "---" : root.GetActivationText();
    SendNumbered(MessageNumber(EInterconnectMessage::ConfigurationInfo),
                 "Loaded " + FormatDateTime(root.GetLoadTime().GetValue()) + " [Activated: " +
                     FormatDateTime(root.GetActivationTime().GetValue()) + " by " + origin + "] \"" +
                     document->GetPathName().string() + "\"\r");
}

void CSerial_InterconnectServer::OnDocumentModified()
{
    SendBannerOnce();
    if (m_Mode.load() == eeMode_Partner)
        Send_ConfigIdentifier();
    else
        SendNumbered(MessageNumber(EInterconnectMessage::ConfigurationStored), "Configuration Stored");
}

void CSerial_InterconnectServer::OnDocumentDetached()
{
    SendBannerOnce();
    SendNumbered(MessageNumber(EInterconnectMessage::ConfigurationUnloaded),
                 GetConfiguration() ? "Configuration Unloaded\r" : "No Configuration Loaded\r");
}

// Reports refusals that were counted but not traced one by one. With `all` set the remaining
// counts are taken too, as is done at shutdown; otherwise just those now due.
void CSerial_InterconnectServer::FlushConsoleRefusals(bool all)
{
    CRefusalLog& refusals = interconnect_server_detail::ConsoleRefusals();
    if (refusals.IsEmpty())
        return;
    for (const CRefusalLog::SCount& count : refusals.TakeDue(all))
        TraceAlert("\v*** %s refused (not in \"Console Peers\"), %u more since the last line\v", count.name.c_str(),
                   count.counted);
}

void CSerial_InterconnectServer::OnTick(uint32_t)
{
    FlushConsoleRefusals();
    if (m_bClosing.load())
    {
        // Closes once the farewell line has left, or when the deadline passes because the peer no
        // longer takes data.
        if (GetPendingWriteCount() == 0 || GetTimeMs64() > m_CloseDeadline.load())
            if (CSerial_Connection* transport = GetTransport())
                transport->Close();
        return;
    }
    if (m_Mode.load() == eeMode_Console)
    {
        // A deadline of 0 means none is running. Partner links do not get this far, so silence
        // alone does not end them.
        if (m_ActivityDeadline != 0 && GetTimeMs64() > m_ActivityDeadline)
        {
            m_ActivityDeadline = 0;
            Disconnect();
        }
        return;
    }
    CDocRef document;
    if (!document.IsValid() || document.Get() != GetConfiguration())
        return;
    const uint64_t activation = document->GetMatrix().GetActivationTime().GetValue();
    // A new activation time is announced first, and changed objects wait for a later tick. This
    // comparison also catches a change for which no document event reached this item.
    if (activation != 0 && activation != m_LastIdentityTime)
        Send_ConfigIdentifier();
    else if (m_bSyncOn.load())
        Send_ChangedObjects();
}

void CSerial_InterconnectServer::OnClose()
{
    // The item serves this one connection and ends with it.
    CSerial_Admin::ItemTerminate(this);
}

// Reports a switched crosspoint to a console and returns whether it did; partner links get false
// and no line. Target 12, source 3, layer 1 is sent as "0012,0003,01".
bool CSerial_InterconnectServer::SetCrosspoint(int target, int source, int layer)
{
    if (m_Mode.load() == eeMode_Partner)
        return false;
    SendBannerOnce();
    SendNumbered(MessageNumber(EInterconnectMessage::Crosspoint),
                 FormatPrintf("%04d,%04d,%02d\r\n", target, source, layer));
    return true;
}
