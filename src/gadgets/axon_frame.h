// CSerial_Gadget_AxonFrame: one Axon card frame at one IPv4 address, over one transport (UDP, or
// TCP with a length before each message). It learns the frame's slots, cards and parameters and
// publishes them in the own Ember+ tree under "Axon"; gadget clients read and set the cards'
// controls through it.
//
// Request cycle (the tick): one request outstanding at a time, sent with a new transaction
// number, repeated twice 1000 ms apart, then given up. After ten requests to one slot were given
// up in a row, further requests to that slot are discarded until a request to another slot is
// given up or the queue runs empty. A reply is accepted when its number is that of the latest
// transmission (or 0: unsolicited).
//
//     Startup --Root reply--> RequestingFrameLabels --a slot's Label--> Active
//     any state --40 s without an accepted message (12 s after creation)--> Startup, frame offline
//
// Control values that clients set pass a 100 ms hold-off per parameter: sooner values are held
// (only the latest), written once the hold-off passed and only when they differ from the last.
//
// Published: "Axon\nFrame: 010.000.000.005" (or "Axon\n<frame name>") { CONTEXT slot + 1 {
// "n: label", online, PRIVATE index + 1 controls, CONTEXT 1 "Status" { PRIVATE index + 1 } } }.
//
// The devices are made by the Axon listener (CreateAxonFrames), which knows them through
// IAxonFrameListener; its messages reach a device on the device's strand under its lock.
// Threads: receive (I/O threads), tick ("Timer") and client requests (its strand) under the
// item's lock; g_AxonFramesLock guards the device list.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "comm/admin_item.h"
#include "gadgets/axon_protocol.h"
#include "gadgets/reflect_hub.h"

class CSerial_Gadget_AxonFrame;
struct SAxonFrameAlive;

/// What a frame device needs of the Axon listener that knows it.
class IAxonFrameListener
{
public:
    virtual ~IAxonFrameListener() = default;
    /// An accepted message of the device, for the listener's own use; the listener does not
    /// dispatch it back to devices.
    virtual void OnFrameMessage(CSerial_Gadget_AxonFrame& device, const uint8_t* message, size_t length) = 0;
    /// The frame answers: the listener's communication is valid.
    virtual void KeepAlive() = 0;
    /// The frame answered on TCP: the listener stores "frames/<a.b.c.d>" = "TCP".
    virtual void MarkFrameTcp(uint32_t address) = 0;
    /// The device goes.
    virtual void ForgetFrame(CSerial_Gadget_AxonFrame& device) = 0;
};

class CSerial_Gadget_AxonFrame : public CSerial_AdminItem, public CReflectTarget
{
public:
    enum EAxonFrameState : int32_t
    {
        eeStartup = 0,
        eeRequestingFrameLabels = 1,
        eeActive = 2,
    };

    static constexpr uint32_t kReplyTimeoutMs = 1000;
    static constexpr uint32_t kRetries = 2;
    static constexpr uint32_t kFirstOfflineMs = 12000;
    static constexpr uint32_t kOfflineMs = 40000;
    static constexpr uint32_t kSilencePollMs = 30000;
    static constexpr uint32_t kDescriptionRetryMs = 66000;
    static constexpr uint32_t kHoldOffMs = 100;
    /// Given-up requests to one slot (counted from 0) after which its queued requests are discarded.
    static constexpr uint32_t kDiscardAfter = 9;
    static constexpr uint8_t kNoSlot = 255;

    class CAxon_Slot
    {
    public:
        struct Parameter
        {
            uint32_t valueType = 0;
            /// When its description was last asked for (0: no request outstanding).
            uint64_t requestTime = 0;
            /// The next description reply is published in full.
            bool descriptionPending = true;
            /// False while a request is less than 66 s old; otherwise stamps now and true.
            bool MayRequest();
        };

        /// The value last written to a control, and the write held by the hold-off.
        class ValueStorage
        {
        public:
            using Write = std::function<void(bool onlyIfChanged)>;
            virtual ~ValueStorage() = default;
            /// Less than 100 ms since the last write ran.
            bool IsWithinHoldOff() const;
            /// Within the hold-off: held (true when nothing was held before: the storage joins the
            /// pending list). Otherwise run at once (only-if-changed off) and false.
            bool Offer(Write write);
            Write TakePendingWrite();
            bool HasPendingWrite() const { return static_cast<bool>(m_PendingWrite); }
            /// A value was written through the storage.
            bool IsWritten() const { return m_bWritten; }

        protected:
            uint64_t m_LastWrite = 0;
            bool m_bWritten = false;

        private:
            Write m_PendingWrite;
        };

        template <class T>
        class ValueStorageData final : public ValueStorage
        {
        public:
            /// Stamps the write; true when the value differs from the stored one.
            bool Store(const T& value);
            const T& GetValue() const { return m_Value; }

        private:
            T m_Value{};
        };

        explicit CAxon_Slot(uint8_t number) : number(number) {}
        /// The text last written to control `index`; none before the first write (its storage
        /// made empty when missing).
        std::optional<std::string> LastText(uint8_t index);
        /// The byte last written to control `index`; none before the first write.
        std::optional<uint8_t> LastByte(uint8_t index);
        uint8_t GetControlCount() const { return root[4]; }
        uint8_t GetStatusCount() const { return root[5]; }
        /// The storage of a control, replaced by a fresh one when missing or of another type.
        template <class T>
        std::shared_ptr<ValueStorageData<T>> Storage(uint8_t index);

        const uint8_t number;
        std::string label;
        std::string userLabel;
        uint32_t state = 0;
        std::array<uint8_t, 8> root{};
        bool statusRefreshPending = false;
        bool controlRefreshPending = false;
        std::array<Parameter, axon::kMaxParameters> status{};
        std::array<Parameter, axon::kMaxParameters> control{};
        std::array<std::shared_ptr<ValueStorage>, axon::kMaxParameters> storages{};
    };

    /// `address` in host order (10.0.0.5 is 0x0A000005).
    CSerial_Gadget_AxonFrame(uint32_t address, bool useFrameNames);
    ~CSerial_Gadget_AxonFrame() override;

    void Initialize() override;
    void OnSerial_Detach() override;
    void OnDocumentAttached() override;
    size_t OnReceiveBlock(const uint8_t* data, size_t length, CSerial_Overlapped* request) override;
    void OnTick(uint32_t elapsedMs) override;
    /// A TCP connection made: the frame is polled (nothing else would start a TCP-only frame).
    void OnConnected() override;
    bool HandleRequest(CReflectHub* holder, const CEmber_Node& element, CEmber_Container& response) override;

    /// One accepted message (under the item's lock).
    void HandleMessage(const uint8_t* message, size_t length);
    /// A message the listener received on port 2071 for this frame: handled on the device's
    /// strand under its lock (the listener's thread holds neither).
    void PostListenerMessage(const uint8_t* message, size_t length);
    /// Queues a frame poll when the transport is open.
    void PollFrame();

    void AddListener(IAxonFrameListener* listener);
    /// The last listener gone terminates the device.
    void RemoveListener(IAxonFrameListener* listener);
    void KeepListenersAlive();
    void MarkTcpInListeners();

    /// Slot n (made on first use); null for 32 and above.
    std::shared_ptr<CAxon_Slot> GetSlot(size_t n);

    // Control values (the callers pass slots that exist).
    void SetControlByte(uint8_t slot, uint8_t index, uint8_t value);
    void SetControlShort(uint8_t slot, uint8_t index, int16_t value);
    void SetControlLong(uint8_t slot, uint8_t index, int32_t value);
    /// `address` in host order.
    void SetControlAddress(uint8_t slot, uint8_t index, uint32_t address);
    void SetControlFloat(uint8_t slot, uint8_t index, float value);
    void SetControlString(uint8_t slot, uint8_t index, const std::string& value);
    /// The first held write whose hold-off has passed is written (only if changed).
    void FlushPendingSet();

    /// Queues the get-object request of the slot's root object.
    void RequestRoot(uint8_t slot);
    /// Queues a get-object request for every control object of the slot (as many as its root
    /// gives).
    void RequestControlObjects(uint8_t slot);
    /// A string or enumerated control value, written like a client's (with the hold-off).
    void SetStringValue(uint8_t slot, uint8_t object, const std::string& text) { SetControlString(slot, object, text); }
    void SetByteValue(uint8_t slot, uint8_t object, uint8_t value) { SetControlByte(slot, object, value); }

    void RequestControlDescriptions(CAxon_Slot& slot);
    void RequestStatusDescriptions(CAxon_Slot& slot);
    void RequestSlotRoots();
    void RefreshPendingParameters();

    uint32_t GetAddress() const { return m_Address; }
    EAxonFrameState GetState() const { return m_State; }
    const std::string& GetFrameName() const { return m_FrameName; }
    const std::string& GetRegisteredPath() const { return m_RegisteredPath; }
    size_t GetSlotCount() const { return m_SlotCount; }
    uint32_t GetTimedOutCount() const { return m_TimedOutCount; }
    bool HasOutstandingRequest() const { return static_cast<bool>(m_Outstanding); }
    size_t GetPendingSetCount() const { return m_PendingSets.size(); }
    static const char* StateName(EAxonFrameState state);
    /// The transport is a TCP connection (its messages carry a length).
    bool IsOnTcp() const;

private:
    void SetState(EAxonFrameState state);
    void SendRequest();
    void QueueRequest(uint8_t slot, uint8_t command, uint8_t object, uint8_t attribute,
                      const std::vector<uint8_t>& data = {});
    void HandleReply(const axon::SAxonMessageHeader& header, const uint8_t* message, size_t length);
    void HandleAnnouncement(const axon::SAxonMessageHeader& header, const uint8_t* message, size_t length);
    void SetFrameLabel(const std::string& name);
    void UpdateReflectRegistration();
    void PublishSlot(size_t slot, bool online, const std::string* identifier = nullptr);
    void PublishDescription(uint8_t object, uint8_t slot, uint8_t index, const uint8_t* message, size_t length);
    void PublishValue(uint8_t object, uint8_t command, uint8_t slot, uint8_t index, const uint8_t* message,
                      size_t length);
    void SetControlFromTree(uint8_t slot, uint8_t index, const CEmber_Node& parameter);
    template <class T>
    void QueueSet(uint8_t slot, uint8_t index, T value);
    void TraceMessage(const char* direction, const uint8_t* message, size_t length, bool matched) const;

    const uint32_t m_Address;
    const bool m_bUseFrameNames;
    EAxonFrameState m_State = eeStartup;
    std::vector<std::shared_ptr<CAxon_Slot::ValueStorage>> m_PendingSets;
    std::array<std::shared_ptr<CAxon_Slot>, axon::kMaxSlots> m_Slots{};
    std::string m_FrameName;
    std::string m_RegisteredPath;
    bool m_bFrameNameKnown = false;
    uint32_t m_RetriesLeft = 0;
    uint32_t m_ReplyTimeout = 0;
    uint32_t m_OfflineTimeout = kFirstOfflineMs;
    uint32_t m_SilencePoll = 0;
    uint32_t m_TimedOutCount = 0;
    uint8_t m_LastTimedOutSlot = kNoSlot;
    CQueued_MessagePtr m_Outstanding;
    uint32_t m_LatestTransaction = 0;
    std::vector<IAxonFrameListener*> m_Listeners;
    bool m_bFrameRootRequested = false;
    size_t m_SlotCount = 0;
    /// Lets an address resolution finish after the device went.
    std::shared_ptr<SAxonFrameAlive> m_Alive;
};

/// Every frame device; guarded by g_AxonFramesLock.
extern std::vector<CSerial_Gadget_AxonFrame*> g_AxonFrames;
extern std::mutex g_AxonFramesLock;

/// The devices of an address (none for 0 and 255.255.255.255).
std::vector<CSerial_Gadget_AxonFrame*> FindAxonFrames(uint32_t address);
