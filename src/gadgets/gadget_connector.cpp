/*
 * Connects one serial or TCP link to a gadget tree, speaking two formats: plain EmBER frames of
 * the own tree and Ember+ messages in S101 frames. Received bytes enter at ReceiveBlock, which
 * feeds both decoders until a complete message settles the mode; decoded trees are then walked
 * from the attached root, creating gadgets and parameters and passing values on. Requests and
 * value changes from the gadgets take the opposite way: the number path up to the root is
 * collected, the payload is wrapped in one node per level, and each enabled format is written. The
 * message handlers take a hold on the configuration before they fetch the root through
 * GetGadgetRoot. Locks guard the kept probe requests, the layer list and the record of path nodes.
 */
#include "gadgets/gadget_connector.h"

#include <algorithm>
#include <cstdio>

#include "comm/configured_connections.h"
#include "comm/link_group.h"
#include "comm/protocol_table.h"
#include "core/precise_clock.h"
#include "core/trace.h"
#include "core/utility.h"
#include "ember/ember_container.h"
#include "ember/ember_exception.h"
#include "ember/ember_io.h"
#include "engine/engine_hooks.h"
#include "gadgets/gadget_parameter.h"
#include "model/matrix.h"
#include "model/request_seam.h"

MV_IMPLEMENT_DYNCREATE(CSerial_XSwitch_GadgetConnector, CSerial_XSwitch)
MV_REGISTER_DRIVER(CSerial_XSwitch_GadgetConnector)

namespace gadget_connector_detail {

/// Own-format fields of requests and answers beyond the schema's (ember_container.h).
constexpr uint32_t kOwnRelease = 33;
// Read by WalkOwnElement as a boolean of a child gadget and passed to SetLocal.
constexpr uint32_t kOwnProviderRoot = 1000;
// Used in both directions: requests carry it inside a parameter, while received trees carry it as
// an integer or as a container of stream values.
constexpr uint32_t kOwnSubscription = 34;
constexpr uint32_t kOwnSubscribe = 1001;
constexpr uint32_t kOwnUnsubscribe = 1002;
// Arrives as the integer value of field kOwnSubscription and makes an online gadget subscribe
// again to everything.
constexpr int32_t kOwnRefresh = 1011;
constexpr uint32_t kTcpRetryTimerMs = 1000;
constexpr uint64_t kTicksPerMs = kTicksPerMillisecond;

// Shortens a pointer to its low 32 bits to fit the %08x of the trace lines. Two objects can share
// the result, so it serves as a label in a trace, not as a key.
uint32_t Address(const void* p)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

// Builds PRIVATE parameter { CONTEXT 34 { PRIVATE request = 0 } }. The request is told by the tag
// number of the inner integer, its value is always 0. The raw command pointer passes to the
// parameter node with AddChild.
std::unique_ptr<CEmber_Node> OwnSubscription(uint32_t parameter, uint32_t request)
{
    auto p = std::make_unique<CGlow_Parameter>(parameter);
    auto* command = new CEmber_DynamicContainer(kEmberClassContext, kOwnSubscription);
    command->AddInteger(kEmberClassPrivate, request, 0);
    p->AddChild(command);
    return p;
}

// The separator goes between entries only: {"A", "B"} with " / " gives "A / B", and an empty path
// gives an empty text.
std::string JoinPath(const std::vector<std::string>& path, const char* separator)
{
    std::string text;
    for (size_t i = 0; i < path.size(); ++i) {
        if (i)
            text += separator;
        text += path[i];
    }
    return text;
}

/// Keeps the item's configuration open while its gadget tree is used. A configuration that has
/// begun to close is not held: its tree may be freed at any moment (the items hear of the close
/// only on their next tick). Without the engine's hook (a driver tested on its own) the
/// attachment is trusted.
class CTreeHold
{
public:
    explicit CTreeHold(const CMatrix_Document* configuration)
        : m_Hold(configuration), m_bUsable(m_Hold.IsHeld() || !GetEngineHooks().acquireConfiguration)
    {
    }
    bool IsUsable() const { return m_bUsable; }

private:
    // Must stay declared before m_bUsable: members are initialised in declaration order and
    // m_bUsable is computed from m_Hold.
    CConfigurationHold m_Hold;
    bool m_bUsable;
};

// Gives null for a node that is not an integer leaf; WalkOwnElement uses that to tell the two
// shapes of the subscription field apart.
const CEmber_Leaf_IntegerBase* AsInteger(const CEmber_Node& node)
{
    return dynamic_cast<const CEmber_Leaf_IntegerBase*>(&node);
}

}  // namespace gadget_connector_detail

// ---------------------------------------------------------------------------------------------
// Readers

CSerial_XSwitch_GadgetConnector::EmberPlusReader::EmberPlusReader(CSerial_XSwitch_GadgetConnector& owner)
    : m_Reader([&owner](const CBerView& message) { owner.OnEmberPlusRoot(GlowDecodeRoot(message)); })
{
}

CSerial_XSwitch_GadgetConnector::EmberReader::EmberReader(CSerial_XSwitch_GadgetConnector& owner)
    : CEmber_AsyncReader_Framing("Gadget Connector"), m_Owner(owner)
{
}

CSerial_XSwitch_GadgetConnector::EmberReader::~EmberReader() = default;

// Does nothing until the outermost container is complete, so inner nodes pass without effect and
// OnOwnFrame gets whole frames.
void CSerial_XSwitch_GadgetConnector::EmberReader::OnNodeComplete(CEmber_Node*)
{
    // Taking the root keeps the reader in the stream: the next frame is read straight on.
    if (!HasCompleteRoot())
        return;
    const std::unique_ptr<CEmber_Container> root = TakeRoot();
    // The tree is freed when this method returns, so whatever OnOwnFrame wants to keep has to be
    // copied out of it.
    m_Owner.OnOwnFrame(*root);
}

// ---------------------------------------------------------------------------------------------
// Life cycle

CSerial_XSwitch_GadgetConnector::CSerial_XSwitch_GadgetConnector()
    : m_pEmberReader(std::make_unique<EmberReader>(*this))
{
    SetLayerCount(kLayerCount);
    // Only the kind of retry and its interval are set here; the limit and the receive timeout are
    // handed back with the values they already have.
    SetRetryParameters(kTcpReconnect, gadget_connector_detail::kTcpRetryTimerMs, GetRetryLimit(), GetReceiveTimeout());
}

// Leaves the tree only if its configuration can still be held. Otherwise the root is forgotten
// without being touched, as it may already be freed.
CSerial_XSwitch_GadgetConnector::~CSerial_XSwitch_GadgetConnector()
{
    const gadget_connector_detail::CTreeHold hold(GetConfiguration());
    // The exchange clears the shared pointer first, so other methods that load it no longer find
    // the root while the connector is being removed.
    CGadget* root = m_pAttachedRoot.exchange(nullptr);
    if (root && hold.IsUsable()) {
        root->SetConnectorOnline(this, false);
        root->RemoveConnector(this);
    }
}

// Settles the root's name and the starting mode before the base class initialises. The name comes
// from the connection, or from the item if there is none; a non-empty "Reflect Identifier" setting
// overrides it, and an empty or absent one is filled with the name. With no name at all,
// m_RootName keeps its value and the settings are not loaded here.
void CSerial_XSwitch_GadgetConnector::Initialize()
{
    const std::string name = GetConnection() ? GetConnection()->GetName() : GetDisplayName();
    if (!name.empty()) {
        CSerial_XSwitch::LoadSettings();
        m_RootName = name;
        std::string identifier;
        if (GetSettingText("Reflect Identifier", identifier) && !identifier.empty())
            m_RootName = identifier;
        else
            SetSettingText("Reflect Identifier", name);
    }
    // The mode the connection's earlier item chose (a TCP reconnect restarts the item).
    if (const std::shared_ptr<CConnection>& connection = GetConnection()) {
        // Only the tag plus one of the two settled modes is accepted. Any other number in the
        // driver memory leaves the mode as it is, so both formats can still be probed. ChooseMode
        // writes this value.
        const int32_t memory = connection->GetDriverMemory();
        if (memory == kModeMemoryTag + eeGadgetMode_OwnTree || memory == kModeMemoryTag + eeGadgetMode_EmberPlus)
            m_Mode.store(memory - kModeMemoryTag);
    }
    CSerial_XSwitch::Initialize();
}

void CSerial_XSwitch_GadgetConnector::OnSerial_Detach()
{
    CSerial_XSwitch::OnSerial_Detach();
    if (CSerial_Connection* transport = GetTransport())
        transport->Close();
}

// Starts a link from a clean state. The S101 decoder and the Ember+ reader drop what the last link
// left half received, so its bytes are not joined to the first ones of this link.
void CSerial_XSwitch_GadgetConnector::OnConnected()
{
    TraceIf(kEmberDebugFlag, "\v~CEEmber:    Gadget Client Connected\v");
    m_EmberPlusReader.Reset();
    m_S101.Reset();
    // 0 means no package seen on this link, 1 a message has begun, 2 its last package has arrived.
    m_PackageState = 0;
    m_KeepAliveRequestTime = 0;
    {
        std::lock_guard hold(m_ProbeLock);
        m_ProbeFrames.clear();
        m_ProbeBytes = 0;
        m_bProbeFull = false;
        m_ProbeRepeats = 0;
    }
    {
        std::lock_guard hold(m_PathLock);
        m_PathNodes.clear();  // a new link: the nodes are asked for again
    }
    // Comes last because it asks for the root's directory. While the mode is still open,
    // WriteEmberPlus keeps such requests in m_ProbeFrames, and clearing that list afterwards would
    // lose them.
    SetGadgetOnline(true);
}

void CSerial_XSwitch_GadgetConnector::OnClose()
{
    TraceIf(kEmberDebugFlag, "\v~CEEmber:    Gadget Client Closed %s\v",
            GetTransport() ? GetTransport()->GetName().c_str() : "");
    ReportLoss("closed");
}

void CSerial_XSwitch_GadgetConnector::OnDocumentAttached()
{
    CSerial_XSwitch::OnDocumentAttached();
    // The document may arrive before or after the link opens, so the root takes over the present
    // state of the connection.
    SetGadgetOnline(IsConnectionOpen());
    RebuildLayerList();
}

void CSerial_XSwitch_GadgetConnector::OnDocumentDetached()
{
    CSerial_XSwitch::OnDocumentDetached();
    // The gadget tree may already be gone with its document (a reload frees it first): the root
    // is only forgotten, never touched.
    m_pAttachedRoot.store(nullptr);
    // The layers' matrix pointers lead into the same document, so they are dropped along with the
    // root.
    for (const std::shared_ptr<GadgetMatrixLayer>& entry : GetLayerList())
        entry->matrix.store(nullptr);
    std::lock_guard hold(m_PathLock);
    // The keys are gadget addresses. A new tree may reuse one, and a left-over entry would then
    // make a new gadget look as if it had been asked already.
    m_PathNodes.clear();
}

// Finds the root by name in the document's matrix, creating it if needed, registers this connector
// with it and remembers it for GadgetNumbers and the stream values. Gives null without a matrix.
// Callers need a usable CTreeHold first, since the matrix belongs to the configuration.
CGadget* CSerial_XSwitch_GadgetConnector::GetGadgetRoot()
{
    CMatrix* matrix = GetDocumentMatrix();
    if (!matrix)
        return nullptr;
    CGadget* root = FindOrCreateGadget(*matrix, nullptr, m_RootName);
    if (!root)
        return nullptr;
    root->AddConnector(this);  // kept once
    m_pAttachedRoot.store(root);
    return root;
}

void CSerial_XSwitch_GadgetConnector::SetGadgetOnline(bool online)
{
    const gadget_connector_detail::CTreeHold hold(GetConfiguration());
    CGadget* root = hold.IsUsable() ? GetGadgetRoot() : nullptr;
    // Cleared even if there is no root, for both directions of the change.
    m_bMatrixConnectionsSeen.store(false);
    if (!root)
        return;
    root->SetConnectorOnline(this, online);
    if (online)
        root->RequestDirectory();
}

// ---------------------------------------------------------------------------------------------
// Receiving

void CSerial_XSwitch_GadgetConnector::TraceBytes(const char* direction, const uint8_t* data, size_t count,
                                                 char colour)
{
    std::string text = "\v" + FormatCurrentTimeOfDay() + " " + direction + " " + GetDisplayName() + " - Ember/Ember+: ";
    // Room for the longest piece, a comma and two digits such as ",ff", plus the terminating zero.
    char hex[4];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(hex, sizeof hex, i ? ",%02x" : "%02x", data[i]);
        text += hex;
    }
    TraceText(text, colour);
}

// Returns how many bytes were used up, which is less than length when input gets held on the way.
// The byte at the returned index has not been given to any decoder, so the caller must offer it
// again; skipping it would break the frame in progress.
size_t CSerial_XSwitch_GadgetConnector::ReceiveBlock(const uint8_t* data, size_t length)
{
    if (length != 0 && IsTraceOn())
        TraceBytes("<<<", data, length, 'D');
    for (size_t i = 0; i < length; ++i) {
        if (IsInputHeld())
            return i;  // the item keeps the rest until the waiting requests have drained
        // The mode may change inside the block: a complete message decides it for what follows.
        if (IsOwnTreeEnabled())
            m_pEmberReader->ReadByte(data[i]);
        // While the mode is open, the same byte goes to both decoders. If it completed an
        // own-format frame just above, the mode has changed by now and this test sees the new one.
        if (IsEmberPlusEnabled() && m_S101.Feed(data[i]) == ES101Event::eeFrame) {
            const uint8_t* message = m_S101.GetMessage();
            const size_t size = m_S101.GetMessageLength();
            // Has to be read before HandleS101Message, which switches the mode to Ember+;
            // afterwards the first message of a probe could not be told from later ones.
            const bool probing = GetMode() == eeGadgetMode_Auto;
            const bool ember = size >= 4 && message[1] == kS101TypeEmber;
            const bool packet = ember && message[2] == eeS101_EmberPacket;
            // An Ember packet counts as an answer once its header is complete. message[6] is the
            // number of bytes between the fixed seven and the payload: with 2 there, 7 + 2 = 9
            // bytes are enough, even with no payload.
            const bool answered = packet && size >= 7 && size >= size_t{7} + message[6];
            HandleS101Message(message, size);
            // The first S101 message repeats the requests whatever its type, later ones only if
            // they are Ember messages other than packets. This comes before the forgetting below,
            // so a packet that ends the probe still causes one repeat.
            if (probing || (ember && !packet))
                RepeatProbeRequests();
            if (answered)
                ForgetProbeRequests();  // the provider reads what it is sent
        }
    }
    return length;
}

// Any complete message ends the wait for a keep-alive answer. The rest runs only after a reported
// loss, so ordinary traffic does not take the hold or look up the root here.
void CSerial_XSwitch_GadgetConnector::NoteMessageReceived()
{
    m_KeepAliveRequestTime = 0;
    if (!m_bLost)
        return;
    m_bLost = false;
    ReportCommState(true);
    const gadget_connector_detail::CTreeHold hold(GetConfiguration());
    if (CGadget* root = hold.IsUsable() ? GetGadgetRoot() : nullptr)
        root->SetConnectorOnline(this, true);
}

// Shared by a closed link and an unanswered keep-alive. m_bLost stays set until
// NoteMessageReceived sees the next message, and meanwhile keeps OnTick from starting another
// wait.
void CSerial_XSwitch_GadgetConnector::ReportLoss(const char* why)
{
    TraceIf(kEmberDebugFlag, "\v~CEEmber:    %s - communication lost (%s)\v", GetDisplayName().c_str(), why);
    m_bLost = true;
    m_KeepAliveRequestTime = 0;
    ReportCommState(false);
    const gadget_connector_detail::CTreeHold hold(GetConfiguration());
    if (CGadget* root = hold.IsUsable() ? GetGadgetRoot() : nullptr)
        root->SetConnectorOnline(this, false);
}

// Switches the format and notes it in the connection as kModeMemoryTag plus mode, where Initialize
// picks it up after a restart. The exchange returns the former mode, so repeated calls with the
// same one, made for each message, end at once.
void CSerial_XSwitch_GadgetConnector::ChooseMode(EGadgetConnectorMode mode)
{
    if (m_Mode.exchange(mode) == mode)
        return;
    if (const std::shared_ptr<CConnection>& connection = GetConnection())
        connection->SetDriverMemory(kModeMemoryTag + mode);
}

// Handles one unescaped S101 message. Its arrival alone settles the mode as Ember+ and counts as a
// sign of life, even if it is then dropped as too short or of another type. That is also why a
// keep-alive response needs no case of its own below.
void CSerial_XSwitch_GadgetConnector::HandleS101Message(const uint8_t* message, size_t length)
{
    ChooseMode(eeGadgetMode_EmberPlus);
    NoteMessageReceived();
    const std::string name = GetDisplayName();
    if (length < 4) {
        TraceIf(kEmberDebugFlag, "\v%s <<< %s - EmBER+: message of %zu bytes dropped.\v",
                FormatCurrentTimeOfDay().c_str(), name.c_str(), length);
        return;
    }
    if (message[1] != kS101TypeEmber)
        return;
    switch (message[2]) {
    case eeS101_EmberPacket: {
        if (length < 7 || length < size_t{7} + message[6]) {
            TraceIf(kEmberDebugFlag, "\v%s <<< %s - EmBER+: packet of %zu bytes dropped.\v",
                    FormatCurrentTimeOfDay().c_str(), name.c_str(), length);
            return;
        }
        const uint8_t flags = message[4];
        // The header is seven bytes plus the count in byte 6. The packages WriteEmberPlus builds
        // have 2 there, so their payload would start at index 9.
        const size_t payload = size_t{7} + message[6];
        if (flags & kFlagFirst) {
            // The message before never got its last package. Its remains are dropped by the reset
            // below, and the new message starts afresh.
            if (m_PackageState == 1) {
                LogMessage("%s - EmBER+: out of line package.", name.c_str());
                TraceIf(kEmberDebugFlag, "\v%s <<< %s - EmBER+: out of line first package.\v",
                        FormatCurrentTimeOfDay().c_str(), name.c_str());
            }
            m_PackageState = 1;
            m_EmberPlusReader.Reset();
        }
        try {
            // Feed calls OnEmberPlusRoot from inside as soon as the collected bytes make a
            // complete message, so the tree has already been applied when the last flag is looked
            // at.
            m_EmberPlusReader.Feed(message + payload, length - payload);
        } catch (const CEmber_Exception& failure) {
            TraceIf(kEmberDebugFlag, "\v%s <<< %s - EmBER+: %s\v", FormatCurrentTimeOfDay().c_str(), name.c_str(),
                    failure.GetText().c_str());
            // Contents that cannot be decoded cost what was collected so far, not the link: both
            // decoders start over and the exception goes no further.
            m_EmberPlusReader.Reset();
            m_S101.Reset();
        }
        // A message that fits in one package carries both flags and takes the state from 1 to 2
        // within this call.
        if (flags & kFlagLast) {
            if (m_PackageState != 1)
                TraceIf(kEmberDebugFlag, "\v%s <<< %s - EmBER+: out of line last package.\v",
                        FormatCurrentTimeOfDay().c_str(), name.c_str());
            m_PackageState = 2;
            m_EmberPlusReader.Reset();
        }
        return;
    }
    case eeS101_KeepAliveRequest:
        SendKeepAlive(eeS101_KeepAliveResponse);
        return;
    case eeS101_ProviderState:
        // A non-zero fifth byte makes this item the primary one of its link group; a zero or a
        // missing byte changes nothing.
        if (length > 4 && message[4] != 0)
            if (CSerial_AdminItemLink* group = GetLinkGroup())
                group->SetPrimary(this);
        return;
    default:
        return;
    }
}

// ---------------------------------------------------------------------------------------------
// Sending

void CSerial_XSwitch_GadgetConnector::SendBytes(const uint8_t* data, size_t count)
{
    if (count == 0)
        return;
    Write(data, count);
    if (IsTraceOn())
        TraceBytes(">>>", data, count, 'N');
}

void CSerial_XSwitch_GadgetConnector::SendS101Message(const uint8_t* message, size_t length)
{
    const std::vector<uint8_t> frame = S101EncodeFrame(message, length);
    SendBytes(frame.data(), frame.size());
}

// Sends the requests kept during the probe once more, provided the link has turned out to be
// Ember+. The frames are copied or taken out under the lock and written after it is released, so a
// slow write does not block a sender that wants to add a frame.
void CSerial_XSwitch_GadgetConnector::RepeatProbeRequests()
{
    std::vector<std::vector<uint8_t>> frames;
    {
        std::lock_guard hold(m_ProbeLock);
        if (m_ProbeFrames.empty() || GetMode() != eeGadgetMode_EmberPlus)
            return;
        // A decoder that drops a frame of bad CRC may drop the rest of that read with it, and
        // the first repeat can share the read with the own frame: the requests stay until an
        // EmBER packet shows the provider reads us, each later S101 message repeats them.
        if (++m_ProbeRepeats >= kProbeRepeats) {
            // The last permitted repeat empties the list, so later calls return at the test above.
            // With a limit of 3, for example, the first two calls would copy the frames and the
            // third would take them.
            frames.swap(m_ProbeFrames);
            m_ProbeBytes = 0;
            m_bProbeFull = false;
        } else {
            frames = m_ProbeFrames;
        }
    }
    TraceIf(kEmberDebugFlag, "\v~CEEmber:    %s - Ember+ link: %zu request(s) of the probe sent again\v",
            GetDisplayName().c_str(), frames.size());
    for (const std::vector<uint8_t>& frame : frames)
        SendBytes(frame.data(), frame.size());
}

// Also lifts the full mark, as the space it stood for is free again.
void CSerial_XSwitch_GadgetConnector::ForgetProbeRequests()
{
    std::lock_guard hold(m_ProbeLock);
    m_ProbeFrames.clear();
    m_ProbeBytes = 0;
    m_bProbeFull = false;
}

// Both keep-alive kinds are the bare four-byte header without payload, which is the shortest
// message HandleS101Message accepts.
void CSerial_XSwitch_GadgetConnector::SendKeepAlive(uint8_t command)
{
    const uint8_t message[4] = {kS101Slot, kS101TypeEmber, command, kS101Version};
    SendS101Message(message, sizeof message);
}

// Writes the encoded tree as it is, with no S101 frame around it. The stamp in m_LastSend is what
// OnTick measures the idle time from.
void CSerial_XSwitch_GadgetConnector::SendOwnFrame(const CEmber_Container& frame)
{
    CEmber_Output_Memory out;
    frame.Encode(out);
    m_LastSend.store(GetPreciseTime());
    Write(out.GetData(), out.GetCount());
    if (IsDebugFlagSet(kEmberDebugFlag)) {
        CEmber_StringBuilder dump;
        dump.Append("\v" + FormatCurrentTimeOfDay() + " >>> " + GetDisplayName() + " - EmBER/EmBER+:\v");
        frame.Dump(dump, 0);
        TraceText(dump.GetText(), 'G');
    }
}

// Each package: FE, then escaped 00 0E 00 01 flags 01 02 14 02 payload CRC-lo CRC-hi, then FF.
void CSerial_XSwitch_GadgetConnector::WriteEmberPlus(const SGlowRoot& root)
{
    const std::vector<uint8_t> encoded = GlowEncode(root);
    size_t offset = 0;
    bool first = true;
    std::vector<uint8_t> message;
    message.reserve(kPacketHeaderBytes + kPackageBytes);
    std::vector<std::vector<uint8_t>> frames;
    // Read once before the first write, so all packages of this message are treated alike even if
    // an answer settles the mode meanwhile.
    const bool probing = GetMode() == eeGadgetMode_Auto;  // sent beside an own-format frame
    // Runs at least once, so an empty encoding still sends one package, flagged first, last and
    // empty. An encoding of 2 * kPackageBytes + 10 bytes gives three: a full one flagged first, a
    // full one without flags, and one of 10 bytes flagged last.
    do {
        const size_t count = std::min(kPackageBytes, encoded.size() - offset);
        const bool last = offset + count == encoded.size();
        uint8_t flags = 0;
        if (first)
            flags |= kFlagFirst;
        if (last)
            flags |= kFlagLast;
        if (count == 0)
            flags |= kFlagEmpty;
        // Nine header bytes. The 2 counts the two bytes after it, the minor and major DTD numbers,
        // and tells the receiver where the payload starts.
        message.assign({kS101Slot, kS101TypeEmber, eeS101_EmberPacket, kS101Version, flags, kGlowDtd, 2,
                        kGlowDtdMinor, kGlowDtdMajor});
        message.insert(message.end(), encoded.begin() + static_cast<ptrdiff_t>(offset),
                       encoded.begin() + static_cast<ptrdiff_t>(offset + count));
        std::vector<uint8_t> frame = S101EncodeFrame(message.data(), message.size());
        SendBytes(frame.data(), frame.size());
        frames.push_back(std::move(frame));
        offset += count;
        first = false;
    } while (offset < encoded.size());
    if (!probing)
        return;
    // Beside the own-format probe: kept whole, in order, until the link shows its format.
    size_t bytes = 0;
    for (const std::vector<uint8_t>& frame : frames)
        bytes += frame.size();
    std::lock_guard hold(m_ProbeLock);
    // Once a message does not fit, later ones are refused too, even small ones. What is kept is
    // thus an unbroken beginning of the requests, and no message is ever stored in part.
    if (m_bProbeFull || m_ProbeBytes + bytes > kProbeRepeatBytes) {
        m_bProbeFull = true;
        return;
    }
    m_ProbeBytes += bytes;
    for (std::vector<uint8_t>& frame : frames)
        m_ProbeFrames.push_back(std::move(frame));
}

void CSerial_XSwitch_GadgetConnector::SendEmberPlusRoot(SGlowElement element)
{
    SGlowRoot root;
    root.elements.push_back(std::move(element));
    WriteEmberPlus(root);
}

// Watches for a missing keep-alive answer and sends something in each enabled format when the link
// has been idle. While the mode is open, that is both an empty own frame and an S101 keep-alive
// request.
void CSerial_XSwitch_GadgetConnector::OnTick(uint32_t)
{
    const uint64_t now = GetPreciseTime();
    if (m_KeepAliveRequestTime != 0 && now - m_KeepAliveRequestTime > kKeepAliveAnswerMs * gadget_connector_detail::kTicksPerMs) {
        // Also clears the request time, so the loss is reported once and not on each tick.
        ReportLoss("no answer to the keep-alive");
        return;
    }
    const uint64_t last = m_LastSend.load();
    if (last == 0 || now - last <= kKeepAliveIdleMs * gadget_connector_detail::kTicksPerMs)
        return;
    if (IsOwnTreeEnabled()) {
        CEmber_Frame empty;
        SendOwnFrame(empty);
    }
    if (IsEmberPlusEnabled()) {
        SendKeepAlive(eeS101_KeepAliveRequest);
        // Only a peer known to speak Ember+ answers; an own-tree peer never would.
        if (GetMode() == eeGadgetMode_EmberPlus && m_KeepAliveRequestTime == 0 && !m_bLost)
            m_KeepAliveRequestTime = now;
    }
    // SendKeepAlive does not touch m_LastSend, so the stamp set here is what spaces out the next
    // one.
    m_LastSend.store(now);
}

// ---------------------------------------------------------------------------------------------
// Requests of the gadgets

bool CSerial_XSwitch_GadgetConnector::GadgetNumbers(CGadget* gadget, std::vector<int32_t>& numbers) const
{
    numbers.clear();
    CGadget* root = m_pAttachedRoot.load();
    for (CGadget* g = gadget; g; g = g->GetParent()) {
        // Tested before the number, so the root's own number plays no part and is not sent.
        if (g == root) {
            std::reverse(numbers.begin(), numbers.end());
            return true;
        }
        if (g->GetNumber() < 0)
            return false;
        numbers.push_back(g->GetNumber());
    }
    return false;
}

// Wraps the payload in one node per level and sends it as an own-format frame. It takes ownership
// in any case: if the format is off or the gadget has no path, the payload is simply freed.
void CSerial_XSwitch_GadgetConnector::SendOwnContainer(CGadget* gadget, std::unique_ptr<CEmber_Node> payload)
{
    if (!IsOwnTreeEnabled())
        return;
    std::vector<int32_t> numbers;
    if (!GadgetNumbers(gadget, numbers))
        return;
    std::unique_ptr<CEmber_Node> inner = std::move(payload);
    // Goes from the innermost level outwards. For the path 1, 4, 2 the payload first gets into
    // node 2, that into 4 and that into 1, which becomes the frame's child. For the root, the
    // payload itself is the child.
    for (auto it = numbers.rbegin(); it != numbers.rend(); ++it) {
        auto node = std::make_unique<CGlow_Node>(static_cast<uint32_t>(*it));
        node->AddChild(inner.release());
        inner = std::move(node);
    }
    CEmber_Frame frame;
    frame.AddChild(inner.release());
    SendOwnFrame(frame);
}

// The Ember+ counterpart of SendOwnContainer: the same wrapping from the inside out, with elements
// moved by value instead of owned pointers.
void CSerial_XSwitch_GadgetConnector::SendEmberPlusElement(CGadget* gadget, SGlowElement element)
{
    if (!IsEmberPlusEnabled())
        return;
    std::vector<int32_t> numbers;
    if (!GadgetNumbers(gadget, numbers))
        return;
    for (auto it = numbers.rbegin(); it != numbers.rend(); ++it) {
        SGlowElement node = SGlowElement::Node(*it);
        node.AddChild(std::move(element));
        element = std::move(node);
    }
    SendEmberPlusRoot(std::move(element));
}

// Asks in both formats; each send method drops the request if its own format is off, so the mode
// need not be known here.
void CSerial_XSwitch_GadgetConnector::RequestDirectory(CGadget* gadget)
{
    if (!gadget)
        return;
    TraceIf(kEmberDebugFlag, "Ember: request directory: %08x: {%s: %s}\v", gadget_connector_detail::Address(gadget),
            gadget->GetTypeName().c_str(), gadget->GetDisplayName().c_str());
    SendOwnContainer(gadget, std::make_unique<CGlow_Special>(eeEmberField_GetDirectory));
    // Tested here as well only to keep the trace line from announcing a request that would not be
    // sent.
    if (IsEmberPlusEnabled()) {
        TraceIf(kEmberDebugFlag, ">>> Ember+ GetDirectory: %s\v", gadget->GetDisplayName().c_str());
        SGlowElement command = SGlowElement::Command(eeGlowCommand_GetDirectory);
        command.fieldMask = kGlowFieldMaskAll;
        SendEmberPlusElement(gadget, std::move(command));
    }
}

// The own format sends a release field, Ember+ an Unsubscribe command, both placed directly in the
// gadget rather than in one of its parameters.
void CSerial_XSwitch_GadgetConnector::RequestUnsubscribe(CGadget* gadget)
{
    if (!gadget)
        return;
    SendOwnContainer(gadget, std::make_unique<CGlow_Special>(gadget_connector_detail::kOwnRelease));
    SendEmberPlusElement(gadget, SGlowElement::Command(eeGlowCommand_Unsubscribe));
}

// The command sits inside the parameter, which is addressed by its number below the gadget's path.
// The gadget must be the one that holds the parameter, or the number would point at something
// else.
void CSerial_XSwitch_GadgetConnector::SubscribeParameter(CGadget* gadget, CGadget_Parameter* parameter)
{
    if (!gadget || !parameter)
        return;
    const uint32_t number = parameter->GetNumber();
    SendOwnContainer(gadget, gadget_connector_detail::OwnSubscription(number, gadget_connector_detail::kOwnSubscribe));
    SGlowElement p = SGlowElement::Parameter(static_cast<int32_t>(number));
    p.AddChild(SGlowElement::Command(eeGlowCommand_Subscribe));
    SendEmberPlusElement(gadget, std::move(p));
}

void CSerial_XSwitch_GadgetConnector::UnsubscribeParameter(CGadget* gadget, CGadget_Parameter* parameter)
{
    if (!gadget || !parameter)
        return;
    const uint32_t number = parameter->GetNumber();
    SendOwnContainer(gadget, gadget_connector_detail::OwnSubscription(number, gadget_connector_detail::kOwnUnsubscribe));
    SGlowElement p = SGlowElement::Parameter(static_cast<int32_t>(number));
    p.AddChild(SGlowElement::Command(eeGlowCommand_Unsubscribe));
    SendEmberPlusElement(gadget, std::move(p));
}


void CSerial_XSwitch_GadgetConnector::SetBoolean(CGadget* gadget, CGadget_Parameter* parameter, bool value)
{
    SendValue(gadget, parameter, SEmberPlus_Value::Boolean(value));
}

void CSerial_XSwitch_GadgetConnector::SetInteger(CGadget* gadget, CGadget_Parameter* parameter, int64_t value)
{
    // Limited to 32 bits, as SendValue narrows the integer for the own format: 3000000000 is sent
    // as 2147483647 instead of wrapping to a negative number. Ember+ gets the same limited value.
    SendValue(gadget, parameter, SEmberPlus_Value::Integer(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX)));
}

void CSerial_XSwitch_GadgetConnector::SetReal(CGadget* gadget, CGadget_Parameter* parameter, double value)
{
    SendValue(gadget, parameter, SEmberPlus_Value::Real(value));
}

void CSerial_XSwitch_GadgetConnector::SetString(CGadget* gadget, CGadget_Parameter* parameter, const std::string& text)
{
    SendValue(gadget, parameter, SEmberPlus_Value::String(text));
}

// Own format: PRIVATE p { APPLICATION 3 value }; Ember+: Parameter p { contents: value }.
void CSerial_XSwitch_GadgetConnector::SendValue(CGadget* gadget, CGadget_Parameter* parameter, SEmberPlus_Value value)
{
    if (!gadget || !parameter)
        return;
    auto own = std::make_unique<CGlow_Parameter>(parameter->GetNumber());
    switch (value.kind) {
    case SEmberPlus_Value::eeBoolean: own->AddBoolean(kEmberClassApplication, eeEmberField_Value, value.boolean); break;
    case SEmberPlus_Value::eeInteger:
        own->AddInteger(kEmberClassApplication, eeEmberField_Value, static_cast<int32_t>(value.integer));
        break;
    case SEmberPlus_Value::eeReal: own->AddReal(kEmberClassApplication, eeEmberField_Value, value.real); break;
    // Every kind not named above is sent as its text.
    default: own->AddString(kEmberClassApplication, eeEmberField_Value, value.text); break;
    }
    SendOwnContainer(gadget, std::move(own));
    SGlowElement p = SGlowElement::Parameter(static_cast<int32_t>(parameter->GetNumber()));
    p.parameter.emplace();
    p.parameter->number = p.number;
    // The value is moved only now, after the own-format copy has been built from it.
    p.parameter->value = std::move(value);
    SendEmberPlusElement(gadget, std::move(p));
}

// Sends a function call. The function is named by its full path from the root, so unlike the other
// requests it needs no wrapping nodes. A null invocation or one with an empty path is ignored.
void CSerial_XSwitch_GadgetConnector::WriteElement(std::shared_ptr<const SEmberPlus_Invocation> element)
{
    if (!element || element->path.empty())
        return;
    SGlowElement function;
    function.type = eeGlow_QualifiedFunction;
    function.path = element->path;
    SGlowElement command = SGlowElement::Command(eeGlowCommand_Invoke);
    command.invocation = *element;
    function.AddChild(std::move(command));
    SendEmberPlusRoot(std::move(function));
}

// ---------------------------------------------------------------------------------------------
// Received trees

void CSerial_XSwitch_GadgetConnector::MarkReceived(CGadget* gadget)
{
    gadget->MarkDirectoryReceived();
    gadget->SetConnectorOnline(this, true);
}

// Asks for the directory of a gadget that is waiting to be activated. MarkActivated is called only
// if the gadget is online, but the request goes out either way.
void CSerial_XSwitch_GadgetConnector::ActivateIfMarked(CGadget* gadget)
{
    if (!gadget->IsToActivate())
        return;
    if (gadget->IsOnline())
        gadget->MarkActivated();
    gadget->RequestDirectory();
}

// Applies one complete Ember+ message to the tree, either a list of elements or a list of stream
// values. Without a usable configuration or a root, the message is dropped after the state has
// been reported.
void CSerial_XSwitch_GadgetConnector::OnEmberPlusRoot(const SGlowRoot& message)
{
    ReportCommState(true);
    const gadget_connector_detail::CTreeHold hold(GetConfiguration());
    CGadget* root = hold.IsUsable() ? GetGadgetRoot() : nullptr;
    if (!root)
        return;
    // A root with a name other than the default one is treated as local; WalkOwnElement's stream
    // values depend on that mark.
    if (m_RootName != kDefaultRootName)
        root->SetLocal(true);
    root->SetConnectorOnline(this, true);
    if (message.kind == SGlowRoot::eeElements) {
        // Takes a shared copy of the list pointer under the lock. The list stays alive for the
        // whole walk even if it is replaced meanwhile, and the lock is not held while gadgets are
        // called.
        const std::shared_ptr<const LayerList> layers = [this] {
            std::lock_guard hold(m_LayerLock);
            return m_Layers;
        }();
        for (const SGlowElement& element : message.elements)
            ApplyGlowElement(element, root, root, *layers);
    } else if (message.kind == SGlowRoot::eeStreams) {
        for (const SGlowStreamEntry& entry : message.streams)
            ApplyStreamEntry(entry);
    }
}

// Sends each kind of element to its handler. A plain element is addressed by its number below
// parent, a qualified one by a path starting at parent. top stays the attached root through the
// whole recursion, because layer paths are measured from it.
void CSerial_XSwitch_GadgetConnector::ApplyGlowElement(const SGlowElement& element, CGadget* top, CGadget* parent,
                                                       const LayerList& layers)
{
    switch (element.type) {
    case eeGlow_QualifiedNode:
        ApplyGlowNode(element, top, ResolveQualifiedGadget(parent, element.path, element), layers);
        return;
    case eeGlow_Node:
        ApplyGlowNode(element, top, ResolveChildGadget(parent, element.number, element), layers);
        return;
    case eeGlow_QualifiedMatrix:
        ApplyGlowMatrix(element, top, ResolveQualifiedGadget(parent, element.path, element), layers);
        return;
    case eeGlow_Matrix:
        ApplyGlowMatrix(element, top, ResolveChildGadget(parent, element.number, element), layers);
        return;
    case eeGlow_QualifiedParameter:
    case eeGlow_QualifiedFunction: {
        if (element.path.empty())
            return;
        CGadget* gadget = parent;
        // The last path entry is the parameter's number, the ones before it are gadgets. For 1, 4,
        // 7 it is parameter 7 of gadget 4 under gadget 1; with a single entry it belongs to parent
        // itself. If a gadget on the way is unknown, the element is dropped, as nothing here tells
        // its name.
        for (size_t i = 0; gadget && i + 1 < element.path.size(); ++i)
            gadget = gadget->FindChildByNumber(element.path[i]);
        if (gadget)
            ApplyGlowParameterElement(element, gadget, element.path.back());
        return;
    }
    case eeGlow_Parameter:
    case eeGlow_Function:
        ApplyGlowParameterElement(element, parent, element.number);
        return;
    default:
        return;
    }
}

// Serves parameters and functions alike, since both are kept as parameters of the gadget. The
// entry is found or created even if the element carries no contents.
void CSerial_XSwitch_GadgetConnector::ApplyGlowParameterElement(const SGlowElement& element, CGadget* gadget,
                                                                int32_t number)
{
    MarkReceived(gadget);
    const std::string* identifier = element.GetIdentifier();
    CGadget_Parameter* parameter = gadget->FindOrCreateParameter(number, identifier ? *identifier : std::string());
    if (!parameter)
        return;
    TraceIf(kTraceGadgets, "~CEEmber: %08x > %d, %s\v", gadget_connector_detail::Address(parameter), number,
            parameter->GetDisplayName().c_str());
    const bool isFunction = element.type == eeGlow_Function || element.type == eeGlow_QualifiedFunction;
    if (isFunction && element.function) {
        SEmberPlus_Function function = *element.function;
        // The contents are copied so that the number from the element's address can replace
        // whatever number they hold.
        function.number = number;
        parameter->ApplyFunctionSignature(function);
    } else if (!isFunction && element.parameter) {
        SEmberPlus_Parameter contents = *element.parameter;
        contents.number = number;
        parameter->ApplyEmberParameter(contents);
    }
    parameter->MarkSubscribable();
}

// Only an element with an identifier can create a child. One that gives just a number finds an
// existing child or yields null, so no nameless gadgets appear.
CGadget* CSerial_XSwitch_GadgetConnector::ResolveChildGadget(CGadget* parent, int32_t number,
                                                             const SGlowElement& element)
{
    if (!parent)
        return nullptr;
    if (const std::string* identifier = element.GetIdentifier()) {
        CGadget* child = parent->FindOrCreateChild(number, *identifier);
        TraceIf(kEmberDebugFlag, "~CEEmber: %08x + %d - %s\v", gadget_connector_detail::Address(child), number,
                identifier->c_str());
        return child;
    }
    CGadget* child = parent->FindChildByNumber(number);
    TraceIf(kEmberDebugFlag, "~CEEmber: %08x + %d\v", gadget_connector_detail::Address(child), number);
    return child;
}

// Follows the path through existing gadgets; only the last step may create one. For 1, 4, 2, the
// gadgets 1 and 4 must be known, while 2 is created if the element names it. A gap earlier in the
// path gives null, and so does an empty path, rather than parent.
CGadget* CSerial_XSwitch_GadgetConnector::ResolveQualifiedGadget(CGadget* parent, const std::vector<int32_t>& path,
                                                                 const SGlowElement& element)
{
    CGadget* gadget = parent;
    for (size_t i = 0; gadget && i < path.size(); ++i) {
        CGadget* next = gadget->FindChildByNumber(path[i]);
        if (!next && i + 1 == path.size())
            return ResolveChildGadget(gadget, path[i], element);
        gadget = next;
    }
    return path.empty() ? nullptr : gadget;
}

// Like GadgetNumbers, but gathers identifiers and stops at the given top. The top's own name is
// left out, and a gadget outside of it gives false.
bool CSerial_XSwitch_GadgetConnector::GadgetNames(CGadget* gadget, CGadget* top, std::vector<std::string>& names) const
{
    names.clear();
    for (CGadget* g = gadget; g; g = g->GetParent()) {
        if (g == top) {
            std::reverse(names.begin(), names.end());
            return true;
        }
        names.push_back(g->GetIdentifier());
    }
    return false;
}

// Applies a node to its gadget and then goes down into the children. On the way it finds the
// matrix layers whose path leads through this node, as those have to be opened without anyone
// asking.
void CSerial_XSwitch_GadgetConnector::ApplyGlowNode(const SGlowElement& node, CGadget* top, CGadget* gadget,
                                                    const LayerList& layers)
{
    if (!gadget)
        return;
    const bool marked = gadget->IsToActivate();
    bool onPath = false;
    // Only layers that match so far are handed to the children. For a layer path A / B / C, node A
    // keeps the layer, but node D beside it passes on an empty list, and nothing below D compares
    // names any more.
    LayerList kept;
    if (!layers.empty()) {
        std::vector<std::string> names;
        if (GadgetNames(gadget, top, names))
            for (const std::shared_ptr<GadgetMatrixLayer>& entry : layers) {
                // The length test must come before std::equal, which reads as many path entries as
                // there are names and would run past the end of a shorter path.
                if (!GetLayer(entry->layer) || entry->path.size() < names.size() ||
                    !std::equal(names.begin(), names.end(), entry->path.begin()))
                    continue;
                onPath = true;
                kept.push_back(entry);
                TraceIf(kEmberDebugFlag, ">>> matrix: %s\v", gadget_connector_detail::JoinPath(entry->path, " / ").c_str());
            }
    }
    // A node on a layer's path is activated as every answer about it arrives: its directory is
    // asked once per link (and after a reported change), never once per answer.
    if (marked || (onPath && IsPathDirectoryDue(gadget, node))) {
        if (gadget->IsOnline())
            gadget->MarkActivated();
        gadget->RequestDirectory();
    }
    if (node.isRoot)
        gadget->SetLocal(*node.isRoot);
    if (node.description)
        gadget->SetDescription(*node.description);
    if (node.children)
        for (const SGlowElement& child : *node.children)
            ApplyGlowElement(child, top, gadget, kept);
    // Set after the children have been applied. A node that does not report its state counts as
    // online, since it has just been heard of.
    gadget->SetConnectorOnline(this, node.isOnline.value_or(true));
}

// Tells whether a node on a layer's path needs its directory asked for: at its first answer on
// this link, or when a field reported before now has another value. The latest known fields are
// kept per gadget in m_PathNodes.
bool CSerial_XSwitch_GadgetConnector::IsPathDirectoryDue(CGadget* gadget, const SGlowElement& node)
{
    std::lock_guard hold(m_PathLock);
    const auto [entry, first] = m_PathNodes.try_emplace(gadget);
    SPathNodeContents& known = entry->second;
    bool changed = false;
    const auto merge = [&changed](auto& field, const auto& reported) {
        if (!reported)
            return;
        // A field told for the first time is no change. A description missing in the first answer
        // and "X" in the second does not ask again, but "Y" in the third does. The comparison has
        // to precede the assignment below.
        changed = changed || (field && *field != *reported);
        field = reported;
    };
    merge(known.identifier, node.identifier);
    merge(known.description, node.description);
    merge(known.isRoot, node.isRoot);
    merge(known.isOnline, node.isOnline);
    return first || changed;
}

void CSerial_XSwitch_GadgetConnector::ApplyStreamEntry(const SGlowStreamEntry& entry)
{
    CGadget* root = m_pAttachedRoot.load();
    // A negative identifier is refused here because the cast below would turn it into a large
    // valid-looking number.
    if (!root || entry.streamIdentifier < 0)
        return;
    // Several parameters may share one stream, and each of them gets the value.
    for (CGadget_Parameter* parameter : root->FindStreamParameters(static_cast<uint32_t>(entry.streamIdentifier)))
        parameter->ForwardStreamValue(entry.value);
}

// Takes one complete own-format frame. Even an empty frame, such as the one OnTick sends when
// idle, settles the mode and shows that the peer is alive.
void CSerial_XSwitch_GadgetConnector::OnOwnFrame(const CEmber_Container& frame)
{
    ChooseMode(eeGadgetMode_OwnTree);
    NoteMessageReceived();
    ReportCommState(true);
    if (IsDebugFlagSet(kEmberDebugFlag)) {
        CEmber_StringBuilder dump;
        dump.Append("\v" + FormatCurrentTimeOfDay() + " <<< " + GetDisplayName() + " - EmBER/EmBER+:\v");
        frame.Dump(dump, 0);
        TraceText(dump.GetText(), 'G');
    }
    const gadget_connector_detail::CTreeHold hold(GetConfiguration());
    CGadget* root = hold.IsUsable() ? GetGadgetRoot() : nullptr;
    if (!root)
        return;
    if (m_RootName != kDefaultRootName)
        root->SetLocal(true);
    root->SetConnectorOnline(this, true);
    for (const std::unique_ptr<CEmber_Node>& child : frame.GetChildList())
        WalkOwnElement(*child, root);
}

// Walks the own format, where the tag class tells what an element is: PRIVATE a parameter of the
// gadget, CONTEXT a child gadget, APPLICATION a field of the gadget itself. Other classes are
// skipped.
void CSerial_XSwitch_GadgetConnector::WalkOwnElement(const CEmber_Node& element, CGadget* gadget)
{
    using namespace gadget_connector_detail;
    const auto* container = element.IsContainer() ? static_cast<const CEmber_Container*>(&element) : nullptr;
    std::string identifier;
    const bool named = container && CEmber_Container::GetChildString(container, eeEmberField_Identifier,
                                                                      kEmberClassApplication, identifier);
    const uint32_t n = element.GetTagNumber();
    switch (element.GetTagClass() & kEmberClassMask) {
    case kEmberClassPrivate: {
        // Number 0 is accepted only together with an identifier; a leaf can describe no parameter.
        if (!container || (n == 0 && identifier.empty()))
            return;
        MarkReceived(gadget);
        CGadget_Parameter* parameter = gadget->FindOrCreateParameter(static_cast<int32_t>(n), identifier);
        if (!parameter)
            return;
        TraceIf(kTraceGadgets, "~CEEmber: %08x > %u, %s\v", Address(parameter), n, parameter->GetDisplayName().c_str());
        parameter->ApplyOwnTreeParameter(*container);
        parameter->MarkSubscribable();
        return;
    }
    case kEmberClassContext: {
        if (!container)
            return;
        // The same rule as in ResolveChildGadget: a name may create the child, a bare number can
        // only find it.
        CGadget* child = named ? gadget->FindOrCreateChild(static_cast<int32_t>(n), identifier)
                               : gadget->FindChildByNumber(static_cast<int32_t>(n));
        if (named)
            TraceIf(kEmberDebugFlag, "~CEEmber: %08x + %u - %s\v", Address(child), n, identifier.c_str());
        else
            TraceIf(kEmberDebugFlag, "~CEEmber: %08x + %u\v", Address(child), n);
        if (!child)
            return;
        ActivateIfMarked(child);
        bool flag = false;
        if (CEmber_Container::GetChildBoolean(container, kOwnProviderRoot, kEmberClassApplication, flag))
            child->SetLocal(flag);
        std::string description;
        if (CEmber_Container::GetChildString(container, eeEmberField_Description, kEmberClassApplication, description))
            child->SetDescription(description);
        // Stands for a missing field, so a child that does not tell its state counts as online.
        bool online = true;
        CEmber_Container::GetChildBoolean(container, eeEmberField_Online, kEmberClassApplication, online);
        child->SetConnectorOnline(this, online);
        // This passes over the identifier and description again, but as APPLICATION fields with
        // other numbers they fall through the last case without effect.
        for (const std::unique_ptr<CEmber_Node>& inner : container->GetChildList())
            WalkOwnElement(*inner, child);
        return;
    }
    case kEmberClassApplication:
        if (n == eeEmberField_EndOfRoots) {
            MarkReceived(gadget);
            // A value of 0 sets the source kind to 1; other values, or an element that is no
            // integer, still mark the directory as received.
            if (const CEmber_Leaf_IntegerBase* value = AsInteger(element); value && value->GetValue64() == 0)
                gadget->SetSourceKind(1);
        } else if (n == kOwnSubscription) {
            // The field comes in two shapes: an integer is a command to the gadget, a container
            // holds stream values, one per PRIVATE child.
            if (const CEmber_Leaf_IntegerBase* value = AsInteger(element)) {
                if (value->GetValue64() == kOwnRefresh && gadget->IsOnline())
                    gadget->ResubscribeAll();
            } else if (container) {
                for (const std::unique_ptr<CEmber_Node>& inner : container->GetChildList())
                    if ((inner->GetTagClass() & kEmberClassMask) == kEmberClassPrivate)
                        ApplyOwnStreamValue(*inner, gadget);
            }
        }
        return;
    default:
        return;
    }
}

// Passes one stream value of the own format to the parameter with that stream number, which is the
// element's tag. Only gadgets marked local take part, and an unknown number or a missing integer
// value is ignored.
void CSerial_XSwitch_GadgetConnector::ApplyOwnStreamValue(const CEmber_Node& element, CGadget* gadget)
{
    if (!gadget->IsLocal() || !element.IsContainer())
        return;
    CGadget_Parameter* parameter = gadget->FindStreamParameter(element.GetTagNumber());
    int32_t value = 0;
    if (parameter && CEmber_Container::GetChildInteger(static_cast<const CEmber_Container*>(&element),
                                                       eeEmberField_Value, kEmberClassApplication, value))
        parameter->ForwardStreamInteger(value);
}
