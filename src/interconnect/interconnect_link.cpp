/*
 * Runs the client side of a text-and-block connection to a partner server: it connects, does the
 * handshake, passes received messages on and reconnects after a loss. Received bytes go through
 * ReceiveBlock into CInterconnectLinkReader, which cuts them into numbered lines with optional
 * binary blocks, and DispatchMessage acts on each. The banner and enabled messages make up the
 * handshake; m_bHandshakePassed then opens the way for configuration offers, files and engine
 * records, in both directions. OnTimer drives the reconnect countdown and the periodic work. A
 * list of links under one lock lets VerifyInterconnection find the link to a partner or create it.
 */
#include "interconnect/interconnect_link.h"

#include <algorithm>
#include <map>

#include "app/application.h"
#include "comm/item_lifecycle.h"
#include "comm/network_transport.h"
#include "core/text_compare.h"
#include "core/trace.h"
#include "document/matrix_document.h"
#include "engine/queued_connect.h"
#include "engine/queued_gpis.h"
#include "engine/queued_lock_label_timer.h"
#include "engine/queued_storage.h"
#include "interconnect/configuration_bid.h"
#include "interconnect/interconnect_wire.h"
#include "interconnect/zone_services.h"
#include "model/matrix.h"
#include "model/request_seam.h"
#include "model/gpi_seam.h"
#include "model/signal.h"
#include "model/storage_seam.h"

MV_IMPLEMENT_DYNCREATE(CSerial_Interconnect, CSerial_AdminItem)

namespace interconnect_link_detail {

constexpr uint32_t kTraceServerInterconnect = 0x80;

// Every link from its construction to its destruction, for VerifyInterconnection.
std::recursive_mutex g_LinksLock;
// The caller must hold g_LinksLock while it uses the list. That lock is recursive because
// VerifyInterconnection holds it while it constructs or deletes a link, and both the constructor
// and the destructor take it again. The function-local static is built on first use, whatever the
// order of static initialisation.
std::vector<CSerial_Interconnect*>& Links()
{
    static std::vector<CSerial_Interconnect*> links;
    return links;
}

std::mutex g_HandlersLock;
// Handlers added by message number, for messages that DispatchMessage does not treat itself. The
// caller must hold g_HandlersLock.
std::map<uint32_t, CSerial_Interconnect::MessageHandler>& Handlers()
{
    static std::map<uint32_t, CSerial_Interconnect::MessageHandler> handlers;
    return handlers;
}

// Splits at runs of blanks, tabs and carriage returns, so no empty words come out. The words are
// views into the text and must not outlive it.
std::vector<std::string_view> Words(std::string_view text)
{
    std::vector<std::string_view> words;
    size_t pos = 0;
    while (pos < text.size())
    {
        const size_t start = text.find_first_not_of(" \t\r", pos);
        if (start == std::string_view::npos)
            break;
        // At the last word find_first_of returns npos, which min turns into the end of the text.
        const size_t end = std::min(text.find_first_of(" \t\r", start), text.size());
        words.push_back(text.substr(start, end - start));
        pos = end;
    }
    return words;
}

// Exactly 32 lowercase hex digits; uppercase is refused.
bool IsNonce(std::string_view text)
{
    return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

}  // namespace interconnect_link_detail

// =============================================================================================
// The reader

void CInterconnectLinkReader::Reset()
{
    m_Line.clear();
    m_Collector.Reset();
    // Assigning a new vector also gives back the memory of a large block, which clear would keep.
    // m_Message and m_Refusal are left as they were.
    m_Block = std::vector<uint8_t>();
}

// Decides what a finished line is from its leading numbers. One number, as in "103 studio", is a
// complete message; two, as in "412 96", announce a block of 96 bytes, and the message is complete
// when these have been collected. Empty lines and lines without a number, or with number 0, are
// passed over without a fault.
CInterconnectLinkReader::EResult CInterconnectLinkReader::EndLine()
{
    std::string line = std::move(m_Line);
    // A moved-from string has no guaranteed content, so it is cleared before the next line is
    // gathered.
    m_Line.clear();
    if (line.empty())
        return EResult::eeNeedMore;
    const SLeadingNumbers numbers = ParseLeadingNumbers(line, 2);
    if (numbers.count == 0 || numbers.values[0] == 0)
        return EResult::eeNeedMore;  // dropped
    if (numbers.count == 1)
    {
        m_Message = std::move(line);
        return EResult::eeMessage;
    }
    // The length is checked before the collector starts, so a refused one is not cast to unsigned
    // and no bytes are gathered for it.
    m_Refusal = RefuseBlockLength(numbers.values[0], numbers.values[1]);
    if (!m_Refusal.empty())
        return EResult::eeRefused;
    m_Collector.Start(std::move(line), static_cast<uint64_t>(numbers.values[1]));
    return EResult::eeNeedMore;
}

CInterconnectLinkReader::EResult CInterconnectLinkReader::FeedByte(uint8_t byte)
{
    EResult result = EResult::eeNeedMore;
    Feed(&byte, 1, result);
    return result;
}

// Takes bytes until one message is complete or refused, and returns how many were used; the caller
// must come back with the rest. An unfinished line or block stays in the members, so a message may
// arrive split at whatever place.
size_t CInterconnectLinkReader::Feed(const uint8_t* data, size_t length, EResult& result)
{
    result = EResult::eeNeedMore;
    size_t taken = 0;
    while (taken < length)
    {
        if (m_Collector.IsCollecting())
        {
            // Collect moves taken forward itself. While the block is incomplete the loop goes on
            // and ends when the input is used up.
            if (!m_Collector.Collect(data, length, taken, m_Message, m_Block))
                continue;
            result = EResult::eeMessage;
            return taken;
        }
        const uint8_t byte = data[taken++];
        // Only the line feed ends a line. A carriage return before it stays in the text, so a bare
        // CR LF is not empty to EndLine but is dropped for having no number.
        if (byte == '\n')
        {
            result = EndLine();
            if (result != EResult::eeNeedMore)
                return taken;
            continue;
        }
        // Bytes past the limit are thrown away, which bounds the memory of a line without an end.
        // The shortened line is still handled at its line feed.
        if (m_Line.size() < kLineLimit)
            m_Line.push_back(static_cast<char>(byte));
    }
    return taken;
}

// =============================================================================================
// The link

CSerial_Interconnect::CSerial_Interconnect()
{
    std::lock_guard hold(interconnect_link_detail::g_LinksLock);
    interconnect_link_detail::Links().push_back(this);
}

// The delegated constructor puts the link into the list before the partner is stored.
// VerifyInterconnection holds the links lock over the whole construction, so others who walk the
// list under that lock do not see the link without its partner.
CSerial_Interconnect::CSerial_Interconnect(const SIpv4Endpoint& partner) : CSerial_Interconnect()
{
    m_Partner = partner;
}

CSerial_Interconnect::~CSerial_Interconnect()
{
    {
        // The link leaves the list first, so that VerifyInterconnection cannot find it while the
        // rest is taken down. The scope releases the lock before the calls below.
        std::lock_guard hold(interconnect_link_detail::g_LinksLock);
        std::erase(interconnect_link_detail::Links(), this);
    }
    CSerial_Admin::UnregisterInterfaces(this);
    ResetParser();
    Bid().OnLinkDestroyed(this);
}

// An empty handler removes the entry, and a second one for the same number replaces the first.
// Numbers that have a case in DispatchMessage return before the table is asked, so an entry for
// them has no effect.
void CSerial_Interconnect::SetMessageHandler(uint32_t number, MessageHandler handler)
{
    std::lock_guard hold(interconnect_link_detail::g_HandlersLock);
    if (handler)
        interconnect_link_detail::Handlers()[number] = std::move(handler);
    else
        interconnect_link_detail::Handlers().erase(number);
}

// A link uses its own bid when one is set and otherwise the one from GetConfigurationBid.
CConfigurationBid& CSerial_Interconnect::Bid()
{
    return m_pBid ? *m_pBid : GetConfigurationBid();
}

void CSerial_Interconnect::ResetParser()
{
    m_Reader.Reset();
}

void CSerial_Interconnect::Initialize()
{
    ResetParser();
    CSerial_Admin::RegisterInterfaces(this);
}

CInterface_Dispatch* CSerial_Interconnect::QueryDispatchInterface()
{
    // The count is raised for the caller, who receives a reference of its own.
    m_xDispatch.AddRef();
    return &m_xDispatch;
}

// Before the handshake has passed the block is dropped silently; it is not kept for later.
void CSerial_Interconnect::DispatchToPartner(uint32_t kind, const uint8_t* data, size_t length)
{
    if (m_bHandshakePassed.load())
        SendBlock(kind, std::nullopt, data, length);
}

// --- receiving -------------------------------------------------------------------------------

size_t CSerial_Interconnect::ReceiveBlock(const uint8_t* data, size_t length)
{
    // One read may hold several messages or a part of one. Feed stops after each message, so that
    // it is dispatched before the next one is read and its line and block are not overwritten.
    size_t offset = 0;
    while (offset < length)
    {
        if (IsInputHeld())
            return offset;  // the item keeps the rest until the waiting requests have drained
        CInterconnectLinkReader::EResult result;
        offset += m_Reader.Feed(data + offset, length - offset, result);
        if (result == CInterconnectLinkReader::EResult::eeRefused)
        {
            CloseForFault(m_Reader.GetRefusal());
            // The whole length counts as used, so the item does not offer the bytes after a
            // refused header again. Without a valid length there is no telling where the next
            // message starts.
            return length;
        }
        if (result == CInterconnectLinkReader::EResult::eeMessage)
            DispatchMessage(m_Reader.GetLine(), m_Reader.TakeBlock());
    }
    return length;
}

void CSerial_Interconnect::ReceiveByte(uint8_t byte)
{
    ReceiveBlock(&byte, 1);
}

void CSerial_Interconnect::DispatchMessage(const std::string& line, std::vector<uint8_t> block)
{
    TraceIf(interconnect_link_detail::kTraceServerInterconnect, "\v%s %s\v", GetDisplayName().c_str(), line.c_str());
    const SLeadingNumbers numbers = ParseLeadingNumbers(line, 1);
    const uint32_t number = static_cast<uint32_t>(numbers.values[0]);
    const std::string_view payload = MessagePayload(line);
    // Read once for the whole message. Banner and Enabled do not ask for it, since they are the
    // steps that lead to it; offers, files and engine records are ignored until it is set.
    const bool passed = m_bHandshakePassed.load();
    switch (static_cast<EInterconnectMessage>(number))
    {
        case EInterconnectMessage::Banner:
            OnBanner();
            return;
        case EInterconnectMessage::Enabled:
            OnEnabled(payload);
            return;
        case EInterconnectMessage::ConfigurationIdentifier:
            if (passed && Bid().OnOffer(this, GetDisplayName(), block.data(), block.size()) ==
                              CConfigurationBid::EOffer::eeStartSync)
                SendLine(MessageNumber(EInterconnectMessage::SyncStart), "0,1");
            return;
        case EInterconnectMessage::ConfigurationFile:
            if (passed)
                Bid().OnFile(this, payload, block.data(), block.size());
            return;
        case EInterconnectMessage::Dispatch:
            if (passed)
                ReplayEngineRecords(block);
            return;
        default:
            break;
    }
    // The handler is copied under the lock and called after its release. It may therefore call
    // SetMessageHandler itself, and removing its entry meanwhile does not destroy the copy that is
    // running.
    MessageHandler handler;
    {
        std::lock_guard hold(interconnect_link_detail::g_HandlersLock);
        auto it = interconnect_link_detail::Handlers().find(number);
        if (it != interconnect_link_detail::Handlers().end())
            handler = it->second;
    }
    if (handler)
        handler(*this, line, block);
}

void CSerial_Interconnect::OnBanner()
{
    const std::string& name = GetDisplayName();
    LogMessage("%s < Interconnect Request...", name.c_str());
    TracePlain("\v*** Requesting interconnection from %s\v", name.c_str());
    const SZoneLinkSettings zone = GetZoneLinkSettings();
    // With a zone key a new nonce is made for each banner and kept, because OnEnabled checks the
    // partner's proof against it. Without a key it is empty and the request goes out without one.
    m_Nonce = zone.key.IsSet() ? CZoneKey::NewNonce() : std::string();
    // The leading line feed puts the request on a line of its own.
    std::string request = "\n" + std::string(kRequestInterconnect);
    if (!m_Nonce.empty())
        request += " " + m_Nonce;
    SendRaw(request + "\n");
}

// Second half of the handshake: checks the partner's proof when the zone has a key, then sends
// this server's name (with its own proof) and asks for the configuration.
void CSerial_Interconnect::OnEnabled(std::string_view payload)
{
    const SZoneLinkSettings zone = GetZoneLinkSettings();
    std::string proof;
    if (zone.key.IsSet())
    {
        // "Interconnect Enabled <proof> <nonce>": the server shows it holds the key.
        const std::vector<std::string_view> words = interconnect_link_detail::Words(payload);
        // Words 0 and 1 are "Interconnect Enabled", 2 the proof and 3 the partner's nonce; the
        // count is tested before they are read. The length test on m_Nonce refuses a partner whose
        // message comes before a banner on this connection, as OnConnected empties it.
        const bool proved = m_Nonce.size() == 32 && words.size() >= 4 &&
                            interconnect_link_detail::IsNonce(words[3]) &&
                            zone.key.CheckProof(words[2], "102", {m_Nonce, words[3]});
        if (!proved)
        {
            CloseForFault("the partner did not prove the zone key");
            return;
        }
        // This proof differs from the one just checked in its label, the order of the nonces and
        // the added computer name, so the two are made over different values.
        proof = zone.key.MakeProof("103", {words[3], m_Nonce, zone.computerName});
    }
    const std::string& name = GetDisplayName();
    LogMessage("%s > Interconnect Enabled...", name.c_str());
    TracePlain("\v*** Interconnection to %s - Enabled\v", name.c_str());
    SendLine(MessageNumber(EInterconnectMessage::Authorise),
             proof.empty() ? zone.computerName : zone.computerName + " " + proof);
    SendLine(MessageNumber(EInterconnectMessage::ConfigurationRequest), "");
    m_bEnabled = true;
    // Set after both lines are sent. DispatchToPartner and OnTick wait for this flag, so their
    // messages cannot get ahead of the authorisation.
    m_bHandshakePassed = true;
}

void CSerial_Interconnect::CloseForFault(const std::string& reason)
{
    const std::string& name = GetDisplayName();
    LogMessage("%s - Interconnect closed: %s", name.c_str(), reason.c_str());
    TraceAlert("\v*** Interconnection to %s closed: %s\v", name.c_str(), reason.c_str());
    ResetParser();
    m_bHandshakePassed = false;
    // Makes OnTimer wait this long before it connects again, rather than at once to a partner that
    // has just failed.
    m_Countdown = kConnectAttemptMs;
    if (CSerial_Connection* transport = GetTransport())
        transport->Close();
}

// Queues requests that the partner forwarded as if they were made here. They are taken in the
// order of the block, and a record whose objects are not found is skipped without stopping the
// rest.
void CSerial_Interconnect::ReplayEngineRecords(const std::vector<uint8_t>& block)
{
    CMatrix* root = GetDocumentMatrix();
    if (!root)
        return;
    const SEngineBlock parsed = ReadEngineBlock(block.data(), block.size());
    // The references in the records are resolved against this document, so they make sense only
    // when both servers run the same configuration.
    if (!parsed.headerRead || parsed.identity != root->GetConfigurationId())
        return;  // another configuration's requests
    const std::string computerName = GetZoneLinkSettings().computerName;
    const std::string& via = GetDisplayName();
    for (const SEngineRecord& entry : parsed.records)
    {
        if (const auto* connect = std::get_if<SConnectRecord>(&entry))
        {
            SConnectRecord record = *connect;
            CMatrix_Component* requester = ResolveComponentRef(*root, record.requester);
            CmSignal* target = ResolveSignal(*root, record.target);
            CmSignal* source = ResolveSignal(*root, record.source);
            // A requester that cannot be resolved does not stop the connect, but target and source
            // must exist. The origin test breaks the circle: a request made on server A, forwarded
            // to B and sent back, still has origin A and is not queued a second time there.
            if (!target || !source || EqualsNoCase(record.origin, computerName))
                continue;  // unknown here, or this server's own request coming back
            if (record.operation != eeConnect)
            {
                TracePlain("\v*** %s: forwarded %s of %s not replayed\v", via.c_str(),
                           GetConnectOperationName(record.operation), target->GetName().c_str());
                continue;
            }
            QueueDelegatedConnect(requester, target, source, nullptr, record.layers, record.flags, via, record.origin);
        }
        else if (const auto* gpi = std::get_if<SGpiChangeRecord>(&entry))
        {
            QueueForwardedGpiChange(gpi->time, LookupComponent(*root, gpi->requester), static_cast<int32_t>(gpi->table),
                                    gpi->index, via, static_cast<int32_t>(gpi->state), gpi->origin);
        }
        else if (const auto* timer = std::get_if<STimerRecord>(&entry))
        {
            CMatrix_Component* component = LookupComponent(*root, timer->timer);
            // The reference may resolve to a component of another type, so it is queued only when
            // it really is a count timer.
            if (component && AsCountTimer(component))
                QueueForwardedTimerCommand(LookupComponent(*root, timer->requester),
                                           static_cast<int32_t>(timer->command), component, timer->time, timer->origin);
        }
        else if (const auto* storage = std::get_if<SStorageRecord>(&entry))
        {
            SStorageRecord record = *storage;
            CMatrix_Component* bin = ResolveComponentRef(*root, record.storage);
            // The same origin test as for connects, together with a check that the component is a
            // storage bin. The record's own time is handed on instead of the time of arrival.
            if (bin && AsStorageBin(bin) && !EqualsNoCase(record.origin, computerName))
                QueueStorageRequestAt(record.time, record.operation, ResolveComponentRef(*root, record.requester), bin,
                                      ResolveComponentRef(*root, record.box), record.argument);
        }
    }
    // Records read before the fault have already been queued above; only what followed it is lost.
    if (!parsed.fault.empty())
        TracePlain("\v*** %s: rest of a 412 block dropped: %s\v", via.c_str(), parsed.fault.c_str());
}

// --- supervision -----------------------------------------------------------------------------

void CSerial_Interconnect::OnTimer(uint32_t elapsedMs)
{
    // While the connection is open the countdown is set back to kOpenMs on each call, so after a
    // loss the wait for the first attempt starts from there.
    if (IsConnectionOpen())
    {
        OnTick(elapsedMs);
        m_Countdown = kOpenMs;
        return;
    }
    // RestartConnection and CloseForFault may set the countdown at the same time, so it is lowered
    // by compare-and-exchange: if it changed, current gets the new value and the step is computed
    // again. With 300 left, 100 elapsed gives 200, and 300 or more gives 0; comparing first keeps
    // the unsigned difference from wrapping.
    uint32_t current = m_Countdown.load();
    uint32_t next = current;
    do
    {
        next = current;
        if (next == 0)
            break;
        next = elapsedMs >= next ? 0 : next - elapsedMs;
    } while (!m_Countdown.compare_exchange_weak(current, next));
    // Goes on only in the call that brings the countdown from above 0 to 0. A countdown already at
    // 0 stays there and opens nothing.
    if (current == 0 || next != 0)
        return;
    ResetParser();
    // Set again before opening, so that a failed attempt is followed by another after this time.
    m_Countdown = kConnectAttemptMs;
    TracePlain("\v*** Interconnection to %s - Connecting\v", GetDisplayName().c_str());
    if (CSerial_Connection* transport = GetTransport())
        transport->Open(std::string());
}

void CSerial_Interconnect::OnTick(uint32_t elapsedMs)
{
    // The bid decides when it is time to ask for the configuration file; this link only sends the
    // request, with its computer name.
    if (Bid().TickRequest(this, elapsedMs))
        SendLine(MessageNumber(EInterconnectMessage::ConfigurationFileRequest), GetZoneLinkSettings().computerName);
    // A document may be attached before the partner is ready. The mark stays set through later
    // ticks until the handshake has passed, the item runs and the connection is open.
    if (m_bAttachPending.load() && m_bHandshakePassed.load() && CSerial_Admin::IsItemRunning(this) &&
        IsConnectionOpen())
    {
        // Cleared before the sends, so that a document attached during them sets it again and is
        // announced on a later tick.
        m_bAttachPending = false;
        SendNumber(MessageNumber(EInterconnectMessage::GpiStates));
        SendLine(MessageNumber(EInterconnectMessage::SyncStart), "0,1");
    }
}

void CSerial_Interconnect::OnConnected()
{
    // Nothing of an earlier connection may count for this one: no half-read message, no passed
    // handshake and no nonce. The partner has to send its banner again.
    ResetParser();
    m_bHandshakePassed = false;
    m_Nonce.clear();
}

void CSerial_Interconnect::OnClose()
{
    ResetParser();
    m_bHandshakePassed = false;
    TracePlain("\v*** Closed %s\v", GetDisplayName().c_str());
}

void CSerial_Interconnect::OnDocumentAttached()
{
    // Only sets the mark; the messages go out from OnTick when the link is ready.
    m_bAttachPending = true;
}

void CSerial_Interconnect::OnDocumentDetached()
{
    // Drops an attach that has not been announced yet. On a closed connection the stop line is not
    // sent, and that result is ignored.
    m_bAttachPending = false;
    SendLine(MessageNumber(EInterconnectMessage::SyncStop), "");
}

void CSerial_Interconnect::RestartConnection()
{
    // Closes without reopening here: OnTimer connects again when this countdown has run out.
    m_Countdown = kRestartMs;
    if (CSerial_Connection* transport = GetTransport())
        transport->Close();
}

// --- sending ---------------------------------------------------------------------------------

bool CSerial_Interconnect::SendRaw(std::string_view text)
{
    // The lock keeps messages from different threads from mixing on the wire. The open test is
    // made under it, directly before the write.
    std::lock_guard hold(m_WriteLock);
    if (!IsConnectionOpen())
        return false;
    return Write(text.data(), text.size());
}

bool CSerial_Interconnect::SendNumber(uint32_t number)
{
    return SendRaw(FormatNumberOnly(number));
}

bool CSerial_Interconnect::SendLine(uint32_t number, std::string_view text)
{
    return SendRaw(FormatNumberedLine(number, text));
}

// Returns false and sends nothing for an empty block or a closed connection.
bool CSerial_Interconnect::SendBlock(uint32_t number, std::optional<std::string_view> text, const uint8_t* data,
                                     size_t length)
{
    if (length == 0)
        return false;
    const std::vector<uint8_t> message = FormatBlockMessage(number, text, data, length);
    // WriteOwned takes over a heap array, so the message is copied into one. Both formatting and
    // copying are done before the lock is taken, so a large block does not hold up other senders
    // meanwhile.
    auto buffer = std::make_unique<uint8_t[]>(message.size());
    std::copy(message.begin(), message.end(), buffer.get());
    std::lock_guard hold(m_WriteLock);
    if (!IsConnectionOpen())
        return false;
    return WriteOwned(std::move(buffer), message.size());
}

// =============================================================================================
// Verification of links

namespace CSerial_Admin {

// Makes sure that there is a link to the partner. The first matching link that is not terminating
// is restarted, when asked for or when its countdown is at 0, or else left to its running
// countdown; if there is none, a new link is created.
void VerifyInterconnection(const SIpv4Endpoint& partner, bool restart)
{
    const std::string text = FormatEndpoint(partner);
    TracePlain("\v*** Interconnection to %s - Verify\v", text.c_str());
    // Held from the search to the end of the creation. Two callers for the same partner therefore
    // cannot both find nothing and create two links.
    std::lock_guard hold(interconnect_link_detail::g_LinksLock);
    for (CSerial_Interconnect* link : interconnect_link_detail::Links())
    {
        if (link->GetPartner() != partner || link->IsTerminating())
            continue;
        if (restart || link->GetCountdown() == 0)
        {
            TracePlain("\v*** Interconnection to %s - Restart\v", text.c_str());
            link->RestartConnection();
        }
        else
        {
            TracePlain("\v*** Interconnection to %s - Restart Pending\v", text.c_str());
        }
        return;
    }
    const SZoneLinkSettings zone = GetZoneLinkSettings();
    auto* link = new CSerial_Interconnect(partner);  // joins the link list under the same lock
    std::shared_ptr<CSerial_Connection_TCP> transport = CreateTcpConnection(partner);
    transport->SetLocalBindAddress(zone.bindAddress);
    {
        // Trace setting, connection and interfaces are set up under the item's write lock, before
        // the connection is opened and the item is activated.
        CxLockGuard guard(&link->GetItemLock(), CxLockGuard::eLockWrite);
        if (CApplication* app = GetApp())
            link->SetTrace(EqualsNoCase(app->GetProfileString(CApplication::kSettings, "Trace Interconnect", "False"),
                                        "true"));
        link->AttachConnection(transport);
        link->Initialize();
    }
    transport->Open(std::string());
    // If activation fails the link is deleted here, and its destructor takes it off the list
    // again.
    if (!ItemActivate(link, "Interconnect-Agent for " + text))
        delete link;
}

// Returns a copy taken under the lock, so the caller can use it after links have come or gone.
// Links that are terminating are left out, as in VerifyInterconnection.
std::vector<SIpv4Endpoint> GetInterconnectPartners()
{
    std::lock_guard hold(interconnect_link_detail::g_LinksLock);
    std::vector<SIpv4Endpoint> partners;
    for (CSerial_Interconnect* link : interconnect_link_detail::Links())
        if (!link->IsTerminating())
            partners.push_back(link->GetPartner());
    return partners;
}

}  // namespace CSerial_Admin
