// CSerial_XSwitch_GadgetConnector ("Gadget-Connector"): a consumer of a remote parameter tree,
// shown as gadgets under one gadget root. Its peer is an Ember+ provider (Glow in S101 frames)
// or a peer of the own tree (the system's "Listener: Gadgets"); it starts with both formats and
// keeps the one of the first complete message. Ember+ matrices become its router layers.
//
//     bytes --own format active--> own-tree reader --frame--> OnOwnFrame --> WalkOwnElement
//           --Ember+ active--> S101 decoder --message--> HandleS101Message
//                 EmBER packet: payload --> Glow reader --root--> OnEmberPlusRoot --> ApplyGlowElement
//                 keep-alive request --> answered; provider state --> link group primary
//     gadgets --RequestDirectory/Subscribe/Set...--> SendOwnContainer (own) + SendEmberPlusElement
//     engine --SetCrosspoint--> qualified matrix connection (Ember+)
//
// S101 EmBER packet (inside FE .. CRC FF):
//     00 slot, 0E EmBER, 00 packet, 01 version, flags (80 first, 40 last, 20 empty), 01 DTD Glow,
//     02 application bytes, 14 02 (Glow 2.20), payload (at most 1024 bytes per package)
//
// Threads: received bytes on the I/O threads and OnTick on the "Timer" thread under the item
// lock; gadget requests on the caller's thread (gadget lock held for reading) build their
// messages locally and only write; SetCrosspoint on the "Requests" thread reads the layer list,
// which is replaced whole under its own lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <vector>

#include "drivers/routers/xswitch.h"
#include "ember/ember_reader.h"
#include "ember/glow_codec.h"
#include "ember/s101_codec.h"
#include "gadgets/gadget.h"

class CEmber_Container;
class CEmber_Node;
class CGadget_Parameter;

enum EGadgetConnectorMode : int32_t
{
    eeGadgetMode_Auto = 0,
    eeGadgetMode_OwnTree = 1,
    eeGadgetMode_EmberPlus = 2,
};

class CSerial_XSwitch_GadgetConnector : public CSerial_XSwitch, public IGadgetConnector
{
    MV_DECLARE_DYNCREATE(CSerial_XSwitch_GadgetConnector)

public:
    static constexpr int kLayerCount = 64;
    static constexpr const char* kDefaultRootName = "%Local";
    /// An own frame or keep-alive request goes out after this long without one.
    static constexpr uint64_t kKeepAliveIdleMs = 9500;
    /// No message this long after an Ember+ keep-alive request: the link counts as lost.
    static constexpr uint64_t kKeepAliveAnswerMs = 20000;
    /// The connection's driver memory holding a mode: this tag plus the mode.
    static constexpr int32_t kModeMemoryTag = 0x47430000;
    /// Payload bytes per EmBER package.
    static constexpr size_t kPackageBytes = 1024;
    /// S101 bytes of the requests sent beside the own-format probe that are kept (whole
    /// messages, in order) to be sent again once the link speaks S101; the first message that
    /// does not fit and all after it are not repeated.
    static constexpr size_t kProbeRepeatBytes = 64 * 1024;
    /// The S101 messages of the provider at most that send the probe's requests again while
    /// no EmBER packet of it has arrived.
    static constexpr int kProbeRepeats = 3;
    /// Trace topics.
    static constexpr uint32_t kTraceGadgets = 0x20;

    // S101 message fields.
    static constexpr uint8_t kS101Slot = 0x00;
    static constexpr uint8_t kS101TypeEmber = 0x0E;
    static constexpr uint8_t kS101Version = 0x01;
    enum ES101Command : uint8_t
    {
        eeS101_EmberPacket = 0x00,
        eeS101_KeepAliveRequest = 0x01,
        eeS101_KeepAliveResponse = 0x02,
        eeS101_ProviderState = 0x03,
    };
    static constexpr uint8_t kFlagFirst = 0x80;
    static constexpr uint8_t kFlagLast = 0x40;
    static constexpr uint8_t kFlagEmpty = 0x20;
    /// Slot, type, command, version, flags, DTD, application-byte count, minor, major.
    static constexpr size_t kPacketHeaderBytes = 9;

    /// One driver layer bound to a matrix of the provider.
    struct GadgetMatrixLayer
    {
        int32_t layer = 0;
        std::vector<std::string> path;
        /// The matrix gadget, once a matrix message with connections matched the path.
        std::atomic<CGadget*> matrix{nullptr};
    };
    using LayerList = std::vector<std::shared_ptr<GadgetMatrixLayer>>;

    /// The Glow reader of the EmBER payload: complete top-level elements go to the connector.
    class EmberPlusReader
    {
    public:
        explicit EmberPlusReader(CSerial_XSwitch_GadgetConnector& owner);
        void Feed(const uint8_t* data, size_t length) { m_Reader.Feed(data, length); }
        void Reset() { m_Reader.Reset(); }

    private:
        CBerStreamReader m_Reader;
    };

    /// The own-format reader: every completed frame root goes to the connector.
    class EmberReader final : public CEmber_AsyncReader_Framing
    {
    public:
        explicit EmberReader(CSerial_XSwitch_GadgetConnector& owner);
        ~EmberReader() override;

    protected:
        void OnNodeComplete(CEmber_Node* node) override;

    private:
        CSerial_XSwitch_GadgetConnector& m_Owner;
    };

    CSerial_XSwitch_GadgetConnector();
    ~CSerial_XSwitch_GadgetConnector() override;

    // ---- the item ----------------------------------------------------------------------------
    size_t ReceiveBlock(const uint8_t* data, size_t length) override;
    /// Keep-alive after kKeepAliveIdleMs without a sent own frame; loss supervision.
    void OnTick(uint32_t elapsedMs) override;
    void Initialize() override;
    void OnSerial_Detach() override;
    void OnConnected() override;
    void OnDocumentAttached() override;
    /// Leaves the gadget root and forgets the matrix gadgets: the tree goes with the document.
    void OnDocumentDetached() override;
    /// Traces, reports the communication lost and sets the gadget root offline for this
    /// connector.
    void OnClose() override;
    bool AcceptsRouting() override { return true; }
    bool SetCrosspoint(int target, int source, int layer) override;
    bool IsGadgetProvider() override { return true; }

    // ---- requests of the gadgets -------------------------------------------------------------
    void RequestDirectory(CGadget* gadget) override;
    /// ReleaseNode.
    void RequestUnsubscribe(CGadget* gadget) override;
    void SubscribeParameter(CGadget* gadget, CGadget_Parameter* parameter) override;
    void UnsubscribeParameter(CGadget* gadget, CGadget_Parameter* parameter) override;
    void SetBoolean(CGadget* gadget, CGadget_Parameter* parameter, bool value) override;
    void SetInteger(CGadget* gadget, CGadget_Parameter* parameter, int64_t value) override;
    void SetReal(CGadget* gadget, CGadget_Parameter* parameter, double value) override;
    void SetString(CGadget* gadget, CGadget_Parameter* parameter, const std::string& text) override;
    /// A function invocation: a qualified function at its path holding an Invoke command.
    void WriteElement(std::shared_ptr<const SEmberPlus_Invocation> element) override;

    // ---- link operations ---------------------------------------------------------------------
    bool IsOwnTreeEnabled() const { return m_Mode.load() != eeGadgetMode_EmberPlus; }
    bool IsEmberPlusEnabled() const { return m_Mode.load() != eeGadgetMode_OwnTree; }
    int32_t GetMode() const { return m_Mode.load(); }
    const std::string& GetGadgetRootName() const { return m_RootName; }
    /// The gadget root under the configuration's gadget tree (made and attached on demand), or
    /// null without an open configuration.
    CGadget* GetGadgetRoot();
    void SetGadgetOnline(bool online);
    void SendBytes(const uint8_t* data, size_t count);
    void SendOwnFrame(const CEmber_Container& frame);
    /// Encodes the message and sends it as EmBER packages of at most kPackageBytes.
    void WriteEmberPlus(const SGlowRoot& root);
    /// The element alone in a root element collection, whatever the format mode.
    void SendEmberPlusRoot(SGlowElement element);
    /// The layer list (a copy of the pointers).
    LayerList GetLayerList() const;
    uint64_t GetLastSendTime() const { return m_LastSend.load(); }

    // ---- received messages (the readers call them) --------------------------------------------
    void HandleS101Message(const uint8_t* message, size_t length);
    void OnEmberPlusRoot(const SGlowRoot& root);
    void OnOwnFrame(const CEmber_Container& frame);

private:
    // mapping of received trees
    void ApplyGlowElement(const SGlowElement& element, CGadget* top, CGadget* parent, const LayerList& layers);
    CGadget* ResolveChildGadget(CGadget* parent, int32_t number, const SGlowElement& element);
    CGadget* ResolveQualifiedGadget(CGadget* parent, const std::vector<int32_t>& path, const SGlowElement& element);
    void ApplyGlowNode(const SGlowElement& node, CGadget* top, CGadget* gadget, const LayerList& layers);
    void ApplyGlowParameterElement(const SGlowElement& element, CGadget* gadget, int32_t number);
    void ApplyStreamEntry(const SGlowStreamEntry& entry);
    void WalkOwnElement(const CEmber_Node& element, CGadget* gadget);
    void ApplyOwnStreamValue(const CEmber_Node& element, CGadget* gadget);
    void MarkReceived(CGadget* gadget);
    /// The mode a received message chose, kept with the connection: a reconnect restarts the
    /// item, and the mode holds for the connection's life.
    void ChooseMode(EGadgetConnectorMode mode);
    /// A node that is to be activated is activated (when online) and asked for its directory.
    void ActivateIfMarked(CGadget* gadget);
    /// A node on a layer's path is asked for its directory once per link, and again when the
    /// provider reports it with contents that differ from those it reported before.
    bool IsPathDirectoryDue(CGadget* gadget, const SGlowElement& node);
    /// Names from the child of `top` down to the gadget; false when `top` is not above it.
    bool GadgetNames(CGadget* gadget, CGadget* top, std::vector<std::string>& names) const;
    /// Numbers from the child of the connector's root down to the gadget; false when a number
    /// is unknown or the gadget is not below the root.
    bool GadgetNumbers(CGadget* gadget, std::vector<int32_t>& numbers) const;

    // matrices
    void ApplyGlowMatrix(const SGlowElement& matrix, CGadget* top, CGadget* gadget, const LayerList& layers);
    void ReportConnections(const SGlowElement& matrix, int32_t layer);
    void RequestMatrixConnections(CGadget* gadget);
    void RecordMatrixPath(CGadget* gadget);
    void RebuildLayerList();

    // sending
    void SendOwnContainer(CGadget* gadget, std::unique_ptr<CEmber_Node> payload);
    void SendEmberPlusElement(CGadget* gadget, SGlowElement element);
    /// A value in both formats: the own parameter container and the Glow parameter.
    void SendValue(CGadget* gadget, CGadget_Parameter* parameter, SEmberPlus_Value value);
    void SendS101Message(const uint8_t* message, size_t length);
    /// The link speaks S101: the EmBER packets sent beside own-format frames on it go out again
    /// (a standard S101 decoder loses them in the own frame, which holds a frame start).
    void RepeatProbeRequests();
    /// An EmBER packet arrived: the provider reads the link, the probe's requests are not repeated.
    void ForgetProbeRequests();
    void SendKeepAlive(uint8_t command);
    void TraceBytes(const char* direction, const uint8_t* data, size_t count, char colour);
    /// A message arrived: the link is valid again after a loss.
    void NoteMessageReceived();
    void ReportLoss(const char* why);

    mutable std::mutex m_LayerLock;  // guards the list pointer; the list is never changed once made
    std::shared_ptr<const LayerList> m_Layers = std::make_shared<LayerList>();
    int32_t m_PackageState = 0;
    std::atomic<int32_t> m_Mode{eeGadgetMode_Auto};
    std::string m_RootName = kDefaultRootName;
    std::atomic<uint64_t> m_LastSend{0};
    std::atomic<bool> m_bMatrixConnectionsSeen{false};
    std::atomic<CGadget*> m_pAttachedRoot{nullptr};
    CS101_Decoder m_S101;
    EmberPlusReader m_EmberPlusReader{*this};
    std::unique_ptr<EmberReader> m_pEmberReader;
    // EmBER packets sent in mode 0 on this link, in order (kProbeRepeatBytes at most)
    std::mutex m_ProbeLock;
    std::vector<std::vector<uint8_t>> m_ProbeFrames;
    size_t m_ProbeBytes = 0;
    bool m_bProbeFull = false;  // a message did not fit: none after it is kept
    int m_ProbeRepeats = 0;     // times they went out again on this link
    // the contents last reported of the nodes on a layer's path asked for on this link
    struct SPathNodeContents
    {
        std::optional<std::string> identifier;
        std::optional<std::string> description;
        std::optional<bool> isRoot;
        std::optional<bool> isOnline;
    };
    std::mutex m_PathLock;
    std::map<const CGadget*, SPathNodeContents> m_PathNodes;
    // loss supervision (item lock)
    uint64_t m_KeepAliveRequestTime = 0;  // an Ember+ keep-alive request not yet followed by a message
    bool m_bLost = false;
};
