/*
 * Keeps a conversation with one frame device over UDP or TCP, publishes its slots and parameters
 * as an Ember tree and turns tree writes into requests to the frame. All requests enter one
 * transmit queue; OnTick sends one at a time, and OnReceiveBlock matches the answer by its
 * transaction before HandleMessage routes it under the item's write lock. Discovery runs as a
 * chain: the frame reply leads to slot 0's root, a root to the labels, and a label to the
 * descriptions clients are still waiting for. A description records the parameter's type, by which
 * later announcements are decoded and tree writes encoded. Writes to one parameter are spaced by a
 * hold-off, with the newest one kept until the queue runs empty.
 */
#include "gadgets/axon_frame.h"

#include "comm/network_transport.h"  // first: it orders the standard headers before asio's

#include <arpa/inet.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include <asio/ip/tcp.hpp>

#include "comm/communication_service.h"
#include "comm/item_lifecycle.h"
#include "core/precise_clock.h"
#include "core/read_write_lock.h"
#include "core/trace.h"
#include "core/utility.h"
#include "ember/ember_container.h"
#include "engine/count_down_timeout.h"

// These pointers own nothing: a device's destructor takes its own entry out under
// g_AxonFramesLock.
std::vector<CSerial_Gadget_AxonFrame*> g_AxonFrames;
std::mutex g_AxonFramesLock;

/// The device while it lives: an address resolution that finishes later finds it through this.
struct SAxonFrameAlive
{
    // The resolver's callback holds this for as long as it uses the device, so the destructor
    // waits here for a callback that is already running.
    std::mutex lock;
    // Null once destruction has begun; a callback that finds it null gives up.
    CSerial_Gadget_AxonFrame* device = nullptr;
};

namespace axon_frame_detail {

constexpr uint32_t kAxonTraceFlag = 1u << 26;
constexpr char kTraceReceived = 'F';
constexpr char kTraceSent = 'N';
constexpr char kTraceUnmatched = 'E';
// Status parameters sit in this child node of a slot's node, while control parameters hang
// directly below the slot. HandleRequest tells the two apart by this number and the tag class.
constexpr uint32_t kStatusNode = 1;

bool IsAxonTraceOn() { return IsDebugFlagSet(kAxonTraceFlag); }

// High byte first: 0x01020304 gives {1, 2, 3, 4}.
std::array<uint8_t, 4> AddressBytes(uint32_t address)
{
    return {static_cast<uint8_t>(address >> 24), static_cast<uint8_t>(address >> 16),
            static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)};
}

/// Floating-point product x 100 truncated, held within the tree's integer.
int32_t Hundredths(double value)
{
    // Truncation goes toward zero, so -1.239 gives -123. A product just below a whole number loses
    // a step: 0.29 * 100 is 28.999... in binary and gives 28.
    const double scaled = std::trunc(value * 100.0);
    // NaN has to be caught first: both comparisons below are false for it, and the cast that would
    // follow is undefined.
    if (std::isnan(scaled))
        return 0;
    // The bounds are tested before the cast because casting an out-of-range double is undefined;
    // infinities end at the matching limit.
    return scaled >= 2147483647.0 ? INT32_MAX : scaled <= -2147483648.0 ? INT32_MIN : static_cast<int32_t>(scaled);
}

void AddOnline(CEmber_Container& node, bool online)
{
    node.AddBoolean(kEmberClassApplication, eeEmberField_Online, online);
}

/// The parameter container of a description (index + 1); `full` adds the leaves only the first
/// description after a reset carries.
CGlow_Parameter* BuildParameterDescription(const axon::SAxonDescription& d, uint8_t index, bool full)
{
    // The frame counts parameters from 0, the tree from 1: index 0 becomes 1 and index 255 becomes
    // 256. The caller gets a raw pointer and has to hang it below a node.
    auto* parameter = new CGlow_Parameter(uint32_t{index} + 1);
    parameter->AddDescription(d.name);
    if (d.IsWritable())
        parameter->AddWritable(true);
    // A description that is not known gives the name and, where it applies, the writable flag, but
    // no value.
    if (!d.known)
        return parameter;
    const auto addInteger = [parameter](uint32_t field, int32_t value) {
        parameter->AddInteger(kEmberClassApplication, field, value);
    };
    // The integers and reals arrays share one layout: 0 is the value, 1 the default, 2 the step, 3
    // the minimum and 4 the maximum.
    switch (d.type)
    {
    case axon::eeTypeEnum:
    {
        parameter->AddIntegerValue(d.integers[0]);
        if (!full)
            break;
        std::string entries = d.extra;
        // The entries arrive separated by commas and are published separated by line feeds:
        // "Off,On" becomes "Off\nOn".
        std::replace(entries.begin(), entries.end(), ',', '\n');
        parameter->AddEnumeration(entries);
        if (d.HasDefault())
            addInteger(eeEmberField_Default, d.integers[1]);
        break;
    }
    case axon::eeTypeInt:
    case axon::eeTypeLong:
    case axon::eeTypeByte:
        parameter->AddIntegerValue(d.integers[0]);
        if (!full)
            break;
        if (d.HasDefault())
            addInteger(eeEmberField_Default, d.integers[1]);
        // A step of 1 or less is left out, as is a bound of 0 below: a range of 0 to 10 publishes
        // just its maximum.
        if (d.integers[2] > 1)
            addInteger(eeEmberField_Step, d.integers[2]);
        if (d.integers[3] != 0)
            addInteger(eeEmberField_Minimum, d.integers[3]);
        if (d.integers[4] != 0)
            addInteger(eeEmberField_Maximum, d.integers[4]);
        // For the numeric types `extra` is the text behind the number in the format, not a list of
        // entries as for an enum.
        if (!d.extra.empty())
            parameter->AddFormat("%d \u00b0\n" + d.extra);
        break;
    case axon::eeTypeFloat:
        // Floats travel through the tree as whole hundredths: 1.5 is published as 150.
        // SetControlFromTree divides by the same 100 on the way back, so the two must change
        // together with the factor below.
        parameter->AddIntegerValue(Hundredths(d.reals[0]));
        if (!full)
            break;
        if (d.HasDefault())
            addInteger(eeEmberField_Default, Hundredths(d.reals[1]));
        if (d.reals[2] * 100.0 > 0)
            addInteger(eeEmberField_Step, Hundredths(d.reals[2]));
        if (d.reals[3] * 100.0 != 0)
            addInteger(eeEmberField_Minimum, Hundredths(d.reals[3]));
        if (d.reals[4] * 100.0 != 0)
            addInteger(eeEmberField_Maximum, Hundredths(d.reals[4]));
        // Tells the client to divide by 100. It goes out with the full description alone; later
        // ones carry just the new value.
        parameter->SetFactor(100);
        if (!d.extra.empty())
            parameter->AddFormat("%.2f \u00b0\n" + d.extra);
        break;
    case axon::eeTypeString:
        parameter->AddStringValue(d.text);
        // The length limit does not depend on `full` and goes out with each known string
        // description.
        addInteger(eeEmberField_Maximum, d.maxLength);
        break;
    case axon::eeTypeIPaddr:
        parameter->AddStringValue(FormatIpAddressPlain(d.address));
        // Shown read-only: one writable leaf per container (a second one would be refused).
        if (!d.IsWritable())
            parameter->AddWritable(false);
        break;
    default:
        break;
    }
    return parameter;
}

/// The value container of an announcement or SetValue reply; null when none can be built.
CGlow_Parameter* BuildValueParameter(uint32_t type, uint8_t index, const uint8_t* message, size_t length)
{
    axon::SAxonValue value;
    // The message is decoded with the type passed in, which comes from an earlier description. The
    // parameter is allocated after this test, so a failed decode leaves nothing to free.
    if (!axon::DecodeValue(static_cast<uint8_t>(type), message, length, value))
        return nullptr;
    auto* parameter = new CGlow_Parameter(uint32_t{index} + 1);
    if (value.isText)
        parameter->AddStringValue(value.text);
    else
        parameter->AddIntegerValue(value.integer);
    return parameter;
}

/// A 32-bit value high byte first.
void PutLong(std::vector<uint8_t>& data, uint32_t value)
{
    // 0x01020304 is appended as 01 02 03 04; what `data` already holds stays in front.
    for (int shift = 24; shift >= 0; shift -= 8)
        data.push_back(static_cast<uint8_t>(value >> shift));
}

// QueueSet picks one of these overloads by the C++ type of the value, and with it the width on the
// wire: one byte here, two for int16_t, four for the 32-bit types and float.
std::vector<uint8_t> ValueBytes(uint8_t value) { return {value}; }
std::vector<uint8_t> ValueBytes(int16_t value)
{
    // The value is made unsigned before the shift so that the bits are taken as they stand: -2
    // gives FF FE.
    return {static_cast<uint8_t>(static_cast<uint16_t>(value) >> 8), static_cast<uint8_t>(value)};
}
std::vector<uint8_t> ValueBytes(int32_t value)
{
    std::vector<uint8_t> data;
    PutLong(data, static_cast<uint32_t>(value));
    return data;
}
std::vector<uint8_t> ValueBytes(uint32_t value)
{
    std::vector<uint8_t> data;
    PutLong(data, value);
    return data;
}
std::vector<uint8_t> ValueBytes(float value)
{
    uint32_t bits = 0;
    // Copies the float's bit pattern, not its number: 1.0f becomes 3F 80 00 00 on the wire.
    std::memcpy(&bits, &value, sizeof bits);
    std::vector<uint8_t> data;
    PutLong(data, bits);
    return data;
}
std::vector<uint8_t> ValueBytes(const std::string& value)
{
    // The text goes out in the ANSI code page with a closing zero byte, so an empty string still
    // sends one byte.
    const std::string ansi = WideToMultiByte(value, kCodePageAnsi);
    std::vector<uint8_t> data(ansi.begin(), ansi.end());
    data.push_back(0);
    return data;
}

}  // namespace axon_frame_detail

namespace afd = axon_frame_detail;

// --- slots and storages ----------------------------------------------------------------------------

bool CSerial_Gadget_AxonFrame::CAxon_Slot::Parameter::MayRequest()
{
    // A true result also records the attempt, so ask only when the request will really be queued.
    // A requestTime of 0 means no request is waiting; PublishDescription sets it back when the
    // description arrives. An unanswered request can be repeated after kDescriptionRetryMs.
    const uint64_t now = GetPreciseTime();
    if (requestTime != 0 && now - requestTime < uint64_t{kDescriptionRetryMs} * kTicksPerMillisecond)
        return false;
    requestTime = now;
    return true;
}

bool CSerial_Gadget_AxonFrame::CAxon_Slot::ValueStorage::IsWithinHoldOff() const
{
    // An m_LastWrite of 0 means never written, so the first write is not held back.
    return m_LastWrite != 0 && GetPreciseTime() - m_LastWrite < uint64_t{kHoldOffMs} * kTicksPerMillisecond;
}

// Sends the write at once or holds it, and returns true when the caller has to put the storage on
// its pending list. With 1, 2 and 3 offered in quick succession, 1 is sent, 2 is held (true) and 3
// replaces 2 (false), so 3 is what the flush finds.
bool CSerial_Gadget_AxonFrame::CAxon_Slot::ValueStorage::Offer(Write write)
{
    if (IsWithinHoldOff())
    {
        // Must be read before the assignment, which fills the slot in either case.
        const bool wasEmpty = !m_PendingWrite;
        m_PendingWrite = std::move(write);
        return wasEmpty;
    }
    // A write still held is older than this one and is dropped. Its entry in the pending list
    // stays behind, and FlushPendingSet then finds nothing to run.
    m_PendingWrite = nullptr;
    // False means send even when the value equals the last one: a direct write is not filtered.
    write(false);
    return false;
}

CSerial_Gadget_AxonFrame::CAxon_Slot::ValueStorage::Write CSerial_Gadget_AxonFrame::CAxon_Slot::ValueStorage::TakePendingWrite()
{
    // The exchange leaves the member definitely empty, which the next Offer relies on; a plain
    // move would leave its state unspecified.
    return std::exchange(m_PendingWrite, nullptr);
}

template <class T>
bool CSerial_Gadget_AxonFrame::CAxon_Slot::ValueStorageData<T>::Store(const T& value)
{
    // The time is stamped even when the value is the same, so each store starts the hold-off anew.
    m_LastWrite = GetPreciseTime();
    // The first store counts as a change even if the value equals the default of T.
    const bool changed = !m_bWritten || !(m_Value == value);
    m_bWritten = true;
    m_Value = value;
    return changed;
}

template <class T>
std::shared_ptr<CSerial_Gadget_AxonFrame::CAxon_Slot::ValueStorageData<T>> CSerial_Gadget_AxonFrame::CAxon_Slot::Storage(
    uint8_t index)
{
    // The cast gives null both for an empty place and for a storage of another type, so one path
    // covers first use and a change of type. In the second case the old storage's last value and
    // hold-off are lost to the slot.
    auto typed = std::dynamic_pointer_cast<ValueStorageData<T>>(storages[index]);
    if (!typed)
    {
        typed = std::make_shared<ValueStorageData<T>>();
        storages[index] = typed;
    }
    return typed;
}

namespace axon_frame_detail {

template <class T>
std::optional<T> LastValue(const std::shared_ptr<CSerial_Gadget_AxonFrame::CAxon_Slot::ValueStorageData<T>>& storage)
{
    // Nothing written gives nullopt, which keeps it apart from a written 0 or empty text.
    return storage->IsWritten() ? std::optional<T>(storage->GetValue()) : std::nullopt;
}

}  // namespace axon_frame_detail

std::optional<std::string> CSerial_Gadget_AxonFrame::CAxon_Slot::LastText(uint8_t index)
{
    // Ask with the type the parameter is written with: even this read goes through Storage, which
    // replaces a storage of another type. LastByte works the same way.
    return afd::LastValue(Storage<std::string>(index));
}

std::optional<uint8_t> CSerial_Gadget_AxonFrame::CAxon_Slot::LastByte(uint8_t index)
{
    return afd::LastValue(Storage<uint8_t>(index));
}

// --- the device ------------------------------------------------------------------------------------

CSerial_Gadget_AxonFrame::CSerial_Gadget_AxonFrame(uint32_t address, bool useFrameNames)
    : m_Address(address), m_bUseFrameNames(useFrameNames), m_Alive(std::make_shared<SAxonFrameAlive>())
{
    m_Alive->device = this;
}

CSerial_Gadget_AxonFrame::~CSerial_Gadget_AxonFrame()
{
    {
        // Comes first, so that no finished address resolution can reach the device while the rest
        // of it is taken down.
        std::lock_guard<std::mutex> hold(m_Alive->lock);
        m_Alive->device = nullptr;
    }
    {
        std::lock_guard<std::mutex> hold(g_AxonFramesLock);
        std::erase(g_AxonFrames, this);
    }
    // Runs over a copy, which keeps the loop valid if a listener removes itself from m_Listeners
    // during the call.
    for (IAxonFrameListener* listener : std::vector<IAxonFrameListener*>(m_Listeners))
        listener->ForgetFrame(*this);
    CReflectHub::UnregisterTarget(this);
}

const char* CSerial_Gadget_AxonFrame::StateName(EAxonFrameState state)
{
    switch (state)
    {
    case eeStartup: return "Startup";
    case eeRequestingFrameLabels: return "RequestingFrameLabels";
    case eeActive: return "Active";
    }
    return "?";
}

void CSerial_Gadget_AxonFrame::Initialize()
{
    CSerial_Admin::RegisterInterfaces(this);
}

void CSerial_Gadget_AxonFrame::OnSerial_Detach()
{
    CSerial_AdminItem::OnSerial_Detach();
    if (CSerial_Connection* transport = GetTransport())
        transport->Close();
}

void CSerial_Gadget_AxonFrame::OnDocumentAttached()
{
    for (const auto& slot : m_Slots)
    {
        if (!slot)
            continue;
        for (auto* records : {&slot->status, &slot->control})
            for (CAxon_Slot::Parameter& record : *records)
            {
                // The new document holds none of the leaves sent only once, so the next
                // description of each parameter has to be a full one. Clearing the time lets it be
                // requested without waiting for the retry interval.
                record.descriptionPending = true;
                record.requestTime = 0;
            }
    }
    // From eeStartup, a root reply of slot 0 asks for that slot's labels again; in the other
    // states it does not.
    SetState(eeStartup);
    PollFrame();
}

// Creates the slot on first use, so null means just that n is out of range. Callers that have
// already bounded n use the result without a test.
std::shared_ptr<CSerial_Gadget_AxonFrame::CAxon_Slot> CSerial_Gadget_AxonFrame::GetSlot(size_t n)
{
    if (n >= axon::kMaxSlots)
        return nullptr;
    if (!m_Slots[n])
        m_Slots[n] = std::make_shared<CAxon_Slot>(static_cast<uint8_t>(n));
    return m_Slots[n];
}

void CSerial_Gadget_AxonFrame::SetState(EAxonFrameState state)
{
    if (state == m_State)
        return;
    TracePlain("\v%s - State Change %s -> %s\v", GetDisplayName().c_str(), StateName(m_State), StateName(state));
    m_State = state;
}

void CSerial_Gadget_AxonFrame::TraceMessage(const char* direction, const uint8_t* message, size_t length,
                                            bool matched) const
{
    // Tested first, so that no message is formatted while the trace is off.
    if (!afd::IsAxonTraceOn())
        return;
    // An unmatched message gets its own trace kind whatever its direction; otherwise the first
    // character of `direction` decides.
    TraceText("\v" + FormatCurrentTimeOfDay() + " " + direction + " " + GetDisplayName() +
                  (IsOnTcp() ? " - Axon.tcp: " : " - Axon.udp: ") + axon::FormatAxonMessage(message, length) + "\v",
              !matched ? afd::kTraceUnmatched : direction[0] == '<' ? afd::kTraceReceived : afd::kTraceSent);
}

// Only queues the request. Its transaction number is written by SendRequest, because each attempt
// needs a new one.
void CSerial_Gadget_AxonFrame::QueueRequest(uint8_t slot, uint8_t command, uint8_t object, uint8_t attribute,
                                            const std::vector<uint8_t>& data)
{
    auto message = std::make_shared<CQueued_Message>();
    message->bytes = axon::BuildRequest(slot, command, object, attribute, data);
    QueueTransmit(std::move(message));
}

bool CSerial_Gadget_AxonFrame::IsOnTcp() const
{
    // With no transport the cast of the null pointer gives null, so the device then counts as not
    // on TCP.
    return dynamic_cast<const CSerial_Connection_TCP*>(GetTransport()) != nullptr;
}

void CSerial_Gadget_AxonFrame::OnConnected()
{
    // On TCP the first poll has to wait for the connection, since PollFrame does nothing while it
    // is closed.
    if (IsOnTcp())
        PollFrame();
}

void CSerial_Gadget_AxonFrame::PollFrame()
{
    if (IsConnectionOpen())
        QueueRequest(0, axon::eeCommandGetObject, axon::eeObjectFrame, 0);
}

// Needs m_Outstanding to be set. Each attempt gets a new transaction number, so an answer to an
// earlier attempt no longer matches: sent as 7 and repeated as 8, the request is settled by 8 and
// a late 7 is dropped.
void CSerial_Gadget_AxonFrame::SendRequest()
{
    std::vector<uint8_t>& bytes = m_Outstanding->bytes;
    m_LatestTransaction = axon::NextAxonTransactionId();
    axon::WriteTransaction(bytes.data(), m_LatestTransaction);
    TraceMessage(">>>", bytes.data(), bytes.size(), true);
    m_ReplyTimeout = kReplyTimeoutMs;
    if (!IsOnTcp())
    {
        Write(bytes.data(), bytes.size());
        return;
    }
    // A TCP stream has no message boundaries, so a four-byte length goes in front, high byte first
    // and not counting itself: 11 bytes are preceded by 00 00 00 0B. Both parts go out in one
    // Write.
    std::vector<uint8_t> framed;
    afd::PutLong(framed, static_cast<uint32_t>(bytes.size()));
    framed.insert(framed.end(), bytes.begin(), bytes.end());
    Write(framed.data(), framed.size());
}

void CSerial_Gadget_AxonFrame::OnTick(uint32_t elapsedMs)
{
    // Nothing new is taken from the queue until the outstanding request is answered or has used up
    // its retries.
    if (!m_Outstanding)
    {
        CQueued_MessagePtr next;
        while (DequeueTransmit(next))
        {
            // Byte 6 of a request is its slot. Requests to the slot that keeps timing out are
            // dropped unsent; otherwise each would hold up the other slots for all of its retries.
            if (next->bytes.size() > 6 && next->bytes[6] == m_LastTimedOutSlot && m_TimedOutCount >= kDiscardAfter)
            {
                if (afd::IsAxonTraceOn())
                    TraceText("\v~CA" + FormatCurrentTimeOfDay() + " ### " +
                                  FormatIpAddress(afd::AddressBytes(m_Address)) + " - Axon: " +
                                  axon::FormatAxonMessage(next->bytes.data(), next->bytes.size()) + " - discarded\v",
                              afd::kTraceUnmatched);
                continue;
            }
            m_Outstanding = std::move(next);
            // Counts the repeats after the first send, so a silent slot sees a request kRetries +
            // 1 times.
            m_RetriesLeft = kRetries;
            SendRequest();
            break;
        }
        if (!m_Outstanding)
        {
            // An empty queue ends the discarding, so the next request to that slot is tried again.
            m_TimedOutCount = 0;
            // Held sets wait until nothing is queued or outstanding, and so come behind the
            // requests already made.
            FlushPendingSet();
        }
    }
    else if (CountDownTimeout(m_ReplyTimeout, elapsedMs))
    {
        if (m_RetriesLeft > 0)
        {
            --m_RetriesLeft;
            SendRequest();
        }
        else
        {
            const uint8_t slot = m_Outstanding->bytes.size() > 6 ? m_Outstanding->bytes[6] : kNoSlot;
            if (slot != m_LastTimedOutSlot)
            {
                // The first request that runs out only names the slot and leaves the count at 0;
                // further ones raise it. Discarding therefore starts after kDiscardAfter + 1
                // requests in a row have failed on the same slot, if the queue did not run empty
                // in between.
                m_LastTimedOutSlot = slot;
                m_TimedOutCount = 0;
            }
            else
            {
                ++m_TimedOutCount;
            }
            // The request is given up, and the next tick moves on to the one behind it.
            m_Outstanding.reset();
        }
    }
    if (CountDownTimeout(m_SilencePoll, elapsedMs))
        PollFrame();
    // HandleMessage restarts this time and the silence poll with each message, so both measure
    // silence of the frame. Going back to eeStartup makes slot 0's next root reply fetch the
    // labels again.
    if (CountDownTimeout(m_OfflineTimeout, elapsedMs))
    {
        SetState(eeStartup);
        PublishOnline(false);
    }
}

// Returns the full length on each path, so a dropped block counts as consumed too.
size_t CSerial_Gadget_AxonFrame::OnReceiveBlock(const uint8_t* data, size_t length, CSerial_Overlapped*)
{
    axon::SAxonMessageHeader header;
    if (!axon::ReadHeader(data, length, header))
    {
        TracePlain("\v%s - Axon: short message of %zu bytes dropped\v", GetDisplayName().c_str(), length);
        return length;
    }
    // Transaction 0 marks a message nobody asked for, which is taken at any time. Any other number
    // has to be that of the latest attempt, and a request must still be waiting.
    const bool accepted = header.transaction == 0 || (m_Outstanding && header.transaction == m_LatestTransaction);
    TraceMessage("<<<", data, length, accepted);
    if (!accepted)
        return length;
    // Frees the place for the next request; an unsolicited message must leave the waiting one
    // alone.
    if (header.transaction != 0)
        m_Outstanding.reset();
    HandleMessage(data, length);
    // Listeners are called after HandleMessage has let go of the lock it took, and over a copy of
    // the list in case one of them removes itself.
    for (IAxonFrameListener* listener : std::vector<IAxonFrameListener*>(m_Listeners))
        listener->OnFrameMessage(*this, data, length);
    return length;
}

void CSerial_Gadget_AxonFrame::PostListenerMessage(const uint8_t* message, size_t length)
{
    // The handler runs later, when the caller's buffer may be gone, so it gets its own copy. This
    // path skips the transaction check and does not go back to the listeners.
    auto copy = std::make_shared<std::vector<uint8_t>>(message, message + length);
    CSerial_Admin::PostCompletion(*this, false, [this, copy] { HandleMessage(copy->data(), copy->size()); });
}

void CSerial_Gadget_AxonFrame::HandleMessage(const uint8_t* message, size_t length)
{
    CxLockGuard hold(&GetItemLock(), CxLockGuard::eLockWrite);
    axon::SAxonMessageHeader header;
    // Read again because messages from PostListenerMessage arrive here without an earlier check.
    if (!axon::ReadHeader(message, length, header))
        return;
    // Any message with a readable header shows that the frame is alive, even one of a kind that
    // neither branch below handles.
    m_OfflineTimeout = kOfflineMs;
    m_SilencePoll = kSilencePollMs;
    if (header.kind == axon::eeKindReply)
        HandleReply(header, message, length);
    else if (header.kind == axon::eeKindAnnounce)
        HandleAnnouncement(header, message, length);
}

void CSerial_Gadget_AxonFrame::HandleReply(const axon::SAxonMessageHeader& header, const uint8_t* message,
                                           size_t length)
{
    // The reply to a set carries the value, and publishing it brings the tree in line with the
    // frame.
    if (header.command == axon::eeCommandSetValue)
    {
        if (header.object == axon::eeObjectControl || header.object == axon::eeObjectStatus)
            PublishValue(header.object, header.command, header.slot, header.attribute, message, length);
        return;
    }
    if (header.command != axon::eeCommandGetObject)
        return;
    switch (header.object)
    {
    case axon::eeObjectRoot:
    {
        const std::shared_ptr<CAxon_Slot> slot = GetSlot(header.slot);
        if (!slot)
            return;
        // The eight root bytes lie at 11 to 18, so 19 bytes are the least that can be copied.
        if (length < 19)
        {
            TracePlain("\v%s - Axon: short root reply of %zu bytes dropped\v", GetDisplayName().c_str(), length);
            return;
        }
        std::copy(message + 11, message + 19, slot->root.begin());
        // Slots other than 0 have their labels fetched with each root reply, slot 0 just during
        // startup.
        if (header.slot != 0 || m_State == eeStartup)
        {
            if (m_State == eeStartup)
                SetState(eeRequestingFrameLabels);
            // The user label is asked for before the label: slot 0's names the path the device is
            // registered under, and the label's reply then publishes the slot there.
            QueueRequest(header.slot, axon::eeCommandGetObject, axon::eeObjectIdentity, axon::eeIdentityUserLabel);
            QueueRequest(header.slot, axon::eeCommandGetObject, axon::eeObjectIdentity, axon::eeIdentityLabel);
        }
        return;
    }
    case axon::eeObjectIdentity:
    {
        const std::shared_ptr<CAxon_Slot> slot = GetSlot(header.slot);
        std::string text;
        size_t end = 0;
        if (!slot)
            return;
        // The length test comes first in the condition and also covers the type byte at 10, read
        // below; the text is read from byte 13.
        if (length < 11 || !axon::ReadText(message, length, 13, text, end))
        {
            TracePlain("\v%s - Axon: short identity reply of %zu bytes dropped\v", GetDisplayName().c_str(), length);
            return;
        }
        const bool isString = message[10] == axon::eeTypeString;
        if (header.attribute == axon::eeIdentityUserLabel)
        {
            // Slot 0's user label is the name of the whole frame, so it can move the device to
            // another path in the tree.
            if (header.slot == 0 && isString)
                SetFrameLabel(text);
            slot->userLabel = text;
        }
        else if (header.attribute == axon::eeIdentityLabel && isString)
        {
            slot->label = text;
            // Slot 3 with the label "Mic" is published as "3: Mic".
            const std::string identifier = std::to_string(header.slot) + ": " + text;
            PublishSlot(header.slot, true, &identifier);
            SetState(eeActive);
            // Descriptions a client asked for before the slot's counts were there can be requested
            // now.
            RefreshPendingParameters();
        }
        return;
    }
    case axon::eeObjectControl:
    case axon::eeObjectStatus:
        PublishDescription(header.object, header.slot, header.attribute, message, length);
        return;
    case axon::eeObjectFrame:
    {
        // Asked once in the life of this object; the frame replies to later silence polls do not
        // repeat it.
        if (!m_bFrameRootRequested)
        {
            m_bFrameRootRequested = true;
            QueueRequest(0, axon::eeCommandGetObject, axon::eeObjectRoot, 0);
        }
        const std::vector<uint8_t> states = axon::ReadFrameStates(message, length, false);
        // Bounds the loops in RefreshPendingParameters and RequestSlotRoots, which do nothing
        // before the first frame reply.
        m_SlotCount = states.size();
        for (size_t n = 0; n < states.size(); ++n)
        {
            // Used without a null test, so ReadFrameStates must not return more than kMaxSlots
            // states.
            GetSlot(n)->state = states[n];
            if (states[n] == axon::kSlotUp)
                PublishSlot(n, true);
            else if (n != 0)
                PublishSlot(n, false);
        }
        return;
    }
    default:
        return;
    }
}

void CSerial_Gadget_AxonFrame::HandleAnnouncement(const axon::SAxonMessageHeader& header, const uint8_t* message,
                                                  size_t length)
{
    if (header.command != axon::eeCommandGetValue)
        return;
    if (header.object == axon::eeObjectControl || header.object == axon::eeObjectStatus)
    {
        PublishValue(header.object, header.command, header.slot, header.attribute, message, length);
        return;
    }
    if (header.object != axon::eeObjectFrame)
        return;
    const std::vector<uint8_t> states = axon::ReadFrameStates(message, length, true);
    for (size_t n = 0; n < states.size(); ++n)
    {
        const std::shared_ptr<CAxon_Slot> slot = GetSlot(n);
        // Announcements repeat the states of all slots they cover, so only a changed one is
        // published.
        if (slot->state == states[n])
            continue;
        slot->state = states[n];
        if (states[n] == axon::kSlotUp)
        {
            PublishSlot(n, true);
            // The root reply fetches the labels in turn, so a slot that came up gets its
            // identifier without further steps here.
            QueueRequest(static_cast<uint8_t>(n), axon::eeCommandGetObject, axon::eeObjectRoot, 0);
        }
        else if (n != 0)
        {
            PublishSlot(n, false);
        }
    }
}

void CSerial_Gadget_AxonFrame::RefreshPendingParameters()
{
    for (size_t n = 0; n < m_SlotCount; ++n)
    {
        // Reads the array directly, because GetSlot would create slots that have not been seen
        // yet.
        const std::shared_ptr<CAxon_Slot>& slot = m_Slots[n];
        if (!slot || slot->state != axon::kSlotUp)
            continue;
        if (slot->statusRefreshPending)
            RequestStatusDescriptions(*slot);
        if (slot->controlRefreshPending)
            RequestControlDescriptions(*slot);
    }
}

void CSerial_Gadget_AxonFrame::RequestControlDescriptions(CAxon_Slot& slot)
{
    // With a count of 0 there is nothing to ask for yet. The flag keeps the client's wish until
    // RefreshPendingParameters calls again after a label reply.
    if (slot.GetControlCount() == 0)
    {
        slot.controlRefreshPending = true;
        return;
    }
    slot.controlRefreshPending = false;
    for (size_t i = 0; i < slot.GetControlCount(); ++i)
        if (slot.control[i].MayRequest())
            QueueRequest(slot.number, axon::eeCommandGetObject, axon::eeObjectControl, static_cast<uint8_t>(i));
}

void CSerial_Gadget_AxonFrame::RequestStatusDescriptions(CAxon_Slot& slot)
{
    if (slot.GetStatusCount() == 0)
    {
        slot.statusRefreshPending = true;
        return;
    }
    slot.statusRefreshPending = false;
    for (size_t i = 0; i < slot.GetStatusCount(); ++i)
        if (slot.status[i].MayRequest())
            QueueRequest(slot.number, axon::eeCommandGetObject, axon::eeObjectStatus, static_cast<uint8_t>(i));
}

void CSerial_Gadget_AxonFrame::RequestRoot(uint8_t slot)
{
    QueueRequest(slot, axon::eeCommandGetObject, axon::eeObjectRoot, 0);
}

// Asks for each control again at once: unlike RequestControlDescriptions it neither consults nor
// updates the retry time, and it does not remember the wish when the count is 0.
void CSerial_Gadget_AxonFrame::RequestControlObjects(uint8_t slotNumber)
{
    const std::shared_ptr<CAxon_Slot> slot = GetSlot(slotNumber);
    if (!slot)
        return;
    for (size_t i = 0; i < slot->GetControlCount(); ++i)
        QueueRequest(slotNumber, axon::eeCommandGetObject, axon::eeObjectControl, static_cast<uint8_t>(i));
}

void CSerial_Gadget_AxonFrame::RequestSlotRoots()
{
    for (size_t n = 0; n < m_SlotCount; ++n)
        if (m_Slots[n] && m_Slots[n]->state == axon::kSlotUp)
            QueueRequest(static_cast<uint8_t>(n), axon::eeCommandGetObject, axon::eeObjectRoot, 0);
}

// --- listeners --------------------------------------------------------------------------------------

void CSerial_Gadget_AxonFrame::AddListener(IAxonFrameListener* listener)
{
    // A listener is kept once however often it is added, so a single RemoveListener takes it out
    // completely.
    if (listener && std::find(m_Listeners.begin(), m_Listeners.end(), listener) == m_Listeners.end())
        m_Listeners.push_back(listener);
}

void CSerial_Gadget_AxonFrame::RemoveListener(IAxonFrameListener* listener)
{
    const auto at = std::find(m_Listeners.begin(), m_Listeners.end(), listener);
    // An unknown listener must leave here, or its removal from an already empty list would
    // terminate the device.
    if (at == m_Listeners.end())
        return;
    m_Listeners.erase(at);
    // The device lives for its listeners: removing the last one ends it.
    if (m_Listeners.empty())
        CSerial_Admin::ItemTerminate(this);
}

void CSerial_Gadget_AxonFrame::KeepListenersAlive()
{
    for (IAxonFrameListener* listener : m_Listeners)
        listener->KeepAlive();
}

void CSerial_Gadget_AxonFrame::MarkTcpInListeners()
{
    for (IAxonFrameListener* listener : m_Listeners)
        listener->MarkFrameTcp(m_Address);
}

std::vector<CSerial_Gadget_AxonFrame*> FindAxonFrames(uint32_t address)
{
    std::vector<CSerial_Gadget_AxonFrame*> found;
    // Neither the zero address nor the broadcast address names a single device, so they match
    // none.
    if (address == 0 || address == 0xFFFFFFFFu)
        return found;
    std::lock_guard<std::mutex> hold(g_AxonFramesLock);
    for (CSerial_Gadget_AxonFrame* device : g_AxonFrames)
        if (device->GetAddress() == address)
            found.push_back(device);
    return found;
}

// --- publication ------------------------------------------------------------------------------------

void CSerial_Gadget_AxonFrame::SetFrameLabel(const std::string& name)
{
    m_FrameName = name;
    // Set for an empty name too: the frame has then answered, and the path falls back to the
    // address.
    m_bFrameNameKnown = true;
    UpdateReflectRegistration();
}

void CSerial_Gadget_AxonFrame::UpdateReflectRegistration()
{
    // Registration needs both a running item and an answered user label; before that the path
    // could not be decided.
    if (!CSerial_Admin::IsItemRunning(this) || !m_bFrameNameKnown)
        return;
    const std::string path = m_bUseFrameNames && !m_FrameName.empty()
                                 ? "Axon\n" + m_FrameName
                                 : "Axon\nFrame: " + FormatIpAddress(afd::AddressBytes(m_Address));
    if (path != m_RegisteredPath)
    {
        // The old path has to be marked offline while the device is still registered under it.
        if (IsReflectAttached())
            PublishOnline(false);
        m_RegisteredPath = path;
        CReflectHub::RegisterTarget(this, path);
    }
    // Reached even when the path is unchanged, so a repeated user label brings a device that went
    // offline back online.
    PublishOnline(true);
}

void CSerial_Gadget_AxonFrame::PublishSlot(size_t slot, bool online, const std::string* identifier)
{
    // Slot 0 is node 1 in the tree. Without an identifier only the online flag is sent.
    auto node = std::make_unique<CGlow_Node>(static_cast<uint32_t>(slot) + 1);
    if (identifier)
        node->AddIdentifier(*identifier);
    afd::AddOnline(*node, online);
    Publish(std::move(node));
}

void CSerial_Gadget_AxonFrame::PublishDescription(uint8_t object, uint8_t slotNumber, uint8_t index,
                                                  const uint8_t* message, size_t length)
{
    const std::shared_ptr<CAxon_Slot> slot = GetSlot(slotNumber);
    axon::SAxonDescription description;
    if (!slot)
        return;
    if (!axon::DecodeDescription(message, length, description))
    {
        TracePlain("\v%s - Axon: incomplete description of slot %u, parameter %u dropped\v",
                   GetDisplayName().c_str(), slotNumber, index);
        return;
    }
    CAxon_Slot::Parameter& record = object == axon::eeObjectControl ? slot->control[index] : slot->status[index];
    // PublishValue and SetControlFromTree decode and encode by this type, so values depend on a
    // description having come first.
    record.valueType = description.type;
    record.requestTime = 0;
    // Reads and clears the flag in one step: the first description after a reset goes out in full,
    // later ones without the leaves the tree already has.
    const bool full = std::exchange(record.descriptionPending, false);
    auto node = std::make_unique<CGlow_Node>(uint32_t{slotNumber} + 1);
    afd::AddOnline(*node, true);
    CGlow_Parameter* parameter = afd::BuildParameterDescription(description, index, full);
    if (object == axon::eeObjectControl)
    {
        node->AddChild(parameter);
    }
    else
    {
        // A status parameter lies one level deeper than a control: index 4 of slot 3 is parameter
        // 5 in node 1 of node 4, while control 4 is parameter 5 directly in node 4.
        auto* status = new CGlow_Node(afd::kStatusNode);
        status->AddIdentifier("Status");
        afd::AddOnline(*status, true);
        status->AddChild(parameter);
        node->AddChild(status);
    }
    Publish(std::move(node));
}

void CSerial_Gadget_AxonFrame::PublishValue(uint8_t object, uint8_t command, uint8_t slotNumber, uint8_t index,
                                            const uint8_t* message, size_t length)
{
    const std::shared_ptr<CAxon_Slot> slot = GetSlot(slotNumber);
    if (!slot)
        return;
    if (object == axon::eeObjectControl)
    {
        // The message is read with the type recorded by the description; if it cannot be decoded,
        // nothing is published.
        if (CGlow_Parameter* value = afd::BuildValueParameter(slot->control[index].valueType, index, message, length))
        {
            auto node = std::make_unique<CGlow_Node>(uint32_t{slotNumber} + 1);
            node->AddChild(value);
            Publish(std::move(node));
        }
        return;
    }
    CGlow_Parameter* parameter = nullptr;
    if (command == axon::eeCommandSetValue)
    {
        // A set reply for a status has the layout of a description and brings its own type, so the
        // recorded one is not needed. The flag for the first full description stays as it is.
        axon::SAxonDescription description;
        if (axon::DecodeDescription(message, length, description))
            parameter = afd::BuildParameterDescription(description, index, true);
    }
    else
    {
        parameter = afd::BuildValueParameter(slot->status[index].valueType, index, message, length);
    }
    auto node = std::make_unique<CGlow_Node>(uint32_t{slotNumber} + 1);
    auto* status = new CGlow_Node(afd::kStatusNode);
    status->AddIdentifier("Status");
    if (parameter)
        status->AddChild(parameter);
    node->AddChild(status);
    Publish(std::move(node));
}

// --- control values ---------------------------------------------------------------------------------

template <class T>
void CSerial_Gadget_AxonFrame::QueueSet(uint8_t slotNumber, uint8_t index, T value)
{
    const std::shared_ptr<CAxon_Slot> slot = GetSlot(slotNumber);
    if (!slot)
        return;
    std::shared_ptr<CAxon_Slot::ValueStorageData<T>> storage = slot->Storage<T>(index);
    // The held write refers to its storage weakly: the storage holds the write, not the reverse.
    std::weak_ptr<CAxon_Slot::ValueStorageData<T>> weak = storage;
    // `onlyIfChanged` is false for a direct write and true for a held one. The value is captured
    // by copy because a held write runs in a later tick.
    auto write = [this, weak, slotNumber, index, value](bool onlyIfChanged) {
        const auto held = weak.lock();
        if (!held)
            return;
        // Store has to run first in both cases, as it also starts the hold-off. If 5 was sent and
        // then 6 and 5 were held, the flush finds 5 unchanged and sends nothing.
        if (!held->Store(value) && onlyIfChanged)
            return;
        QueueRequest(slotNumber, axon::eeCommandSetValue, axon::eeObjectControl, index, afd::ValueBytes(value));
    };
    if (storage->Offer(std::move(write)))
        m_PendingSets.push_back(storage);
}

// The type of `value` selects the storage and the width on the wire, so each setter has to match
// the parameter's type on the frame.
void CSerial_Gadget_AxonFrame::SetControlByte(uint8_t slot, uint8_t index, uint8_t value) { QueueSet(slot, index, value); }
void CSerial_Gadget_AxonFrame::SetControlShort(uint8_t slot, uint8_t index, int16_t value) { QueueSet(slot, index, value); }
void CSerial_Gadget_AxonFrame::SetControlLong(uint8_t slot, uint8_t index, int32_t value) { QueueSet(slot, index, value); }
void CSerial_Gadget_AxonFrame::SetControlAddress(uint8_t slot, uint8_t index, uint32_t address)
{
    // The address is a host-order number; ValueBytes puts its high byte first.
    QueueSet(slot, index, address);
}
void CSerial_Gadget_AxonFrame::SetControlFloat(uint8_t slot, uint8_t index, float value) { QueueSet(slot, index, value); }
void CSerial_Gadget_AxonFrame::SetControlString(uint8_t slot, uint8_t index, const std::string& value)
{
    QueueSet(slot, index, value);
}

void CSerial_Gadget_AxonFrame::FlushPendingSet()
{
    // Looks at the front entry alone and handles one entry a call; the rest wait for later ticks.
    if (m_PendingSets.empty() || m_PendingSets.front()->IsWithinHoldOff())
        return;
    // This copy keeps the storage alive after the erase. The write refers to it weakly and would
    // do nothing if the slot had replaced it in the meantime.
    const std::shared_ptr<CAxon_Slot::ValueStorage> storage = m_PendingSets.front();
    m_PendingSets.erase(m_PendingSets.begin());
    // Empty when a newer value was sent directly after the hold-off had ended.
    if (CAxon_Slot::ValueStorage::Write write = storage->TakePendingWrite())
        write(true);
}

// --- client requests --------------------------------------------------------------------------------

bool CSerial_Gadget_AxonFrame::HandleRequest(CReflectHub* holder, const CEmber_Node& element, CEmber_Container& response)
{
    // With a holder the request is handed to DeferRequest and nothing is answered here; the walk
    // below runs when there is none.
    if (holder)
    {
        DeferRequest(*this, holder, element);
        return false;
    }
    for (const auto& child : element.GetChildList())
    {
        if (child->GetTagClass() == kEmberClassApplication && child->GetTagNumber() == eeEmberField_GetDirectory)
        {
            RequestSlotRoots();
            continue;
        }
        // Tags 1 to kMaxSlots stand for slots 0 to kMaxSlots - 1. This bound is what lets the slot
        // be used below without a null test.
        if (child->GetTagClass() != kEmberClassContext || !child->IsContainer() || child->GetTagNumber() < 1 ||
            child->GetTagNumber() > axon::kMaxSlots)
            continue;
        const auto slotNumber = static_cast<uint8_t>(child->GetTagNumber() - 1);
        const std::shared_ptr<CAxon_Slot> slot = GetSlot(slotNumber);
        auto answer = std::make_unique<CGlow_Node>(child->GetTagNumber());
        for (const auto& entry : child->GetChildList())
        {
            if (entry->GetTagClass() == kEmberClassApplication && entry->GetTagNumber() == eeEmberField_GetDirectory)
            {
                // The Status node is answered at once so that the client can open it; the controls
                // follow as published descriptions when the frame replies.
                auto* status = new CGlow_Node(afd::kStatusNode);
                status->AddIdentifier("Status");
                answer->AddChild(status);
                RequestControlDescriptions(*slot);
            }
            else if (entry->GetTagClass() == kEmberClassContext && entry->GetTagNumber() == afd::kStatusNode &&
                     entry->IsContainer())
            {
                for (const auto& inner : entry->GetChildList())
                    if (inner->GetTagClass() == kEmberClassApplication &&
                        inner->GetTagNumber() == eeEmberField_GetDirectory)
                        RequestStatusDescriptions(*slot);
            }
            else if (entry->GetTagClass() == kEmberClassPrivate && entry->GetTagNumber() >= 1 &&
                     entry->GetTagNumber() <= axon::kMaxParameters)
            {
                // A parameter inside the request is a write, and its number less 1 is the index on
                // the frame.
                SetControlFromTree(slotNumber, static_cast<uint8_t>(entry->GetTagNumber() - 1), *entry);
            }
        }
        // An answer without children is freed here; otherwise the response takes it over.
        if (answer->HasChildren())
            response.AddChild(answer.release());
    }
    return true;
}

void CSerial_Gadget_AxonFrame::SetControlFromTree(uint8_t slotNumber, uint8_t index, const CEmber_Node& parameter)
{
    const std::shared_ptr<CAxon_Slot> slot = GetSlot(slotNumber);
    const auto* container = dynamic_cast<const CEmber_Container*>(&parameter);
    if (!slot || !container)
        return;
    int32_t number = 0;
    std::string text;
    const auto integer = [&] {
        return CEmber_Container::GetChildInteger(container, eeEmberField_Value, kEmberClassApplication, number);
    };
    const auto string = [&] {
        return CEmber_Container::GetChildString(container, eeEmberField_Value, kEmberClassApplication, text);
    };
    // The type comes from the control's last description, and a write to a type not listed here is
    // ignored. A missing or wrongly typed value leaf sends nothing either.
    switch (slot->control[index].valueType)
    {
    case axon::eeTypeInt:
        if (integer())
            SetControlShort(slotNumber, index, static_cast<int16_t>(number));
        return;
    case axon::eeTypeLong:
        if (integer())
            SetControlLong(slotNumber, index, number);
        return;
    case axon::eeTypeEnum:
    case axon::eeTypeByte:
        if (integer())
            SetControlByte(slotNumber, index, static_cast<uint8_t>(number));
        return;
    case axon::eeTypeFloat:
        // Undoes the hundredths of the tree: 150 is sent as 1.5.
        if (integer())
            SetControlFloat(slotNumber, index, static_cast<float>(number / 100.0));
        return;
    case axon::eeTypeString:
        if (string())
            SetControlString(slotNumber, index, text);
        return;
    case axon::eeTypeIPaddr:
    {
        if (!string())
            return;
        in_addr dotted{};
        // Accepts dotted decimal notation alone. The result is in network order, and
        // SetControlAddress expects host order.
        if (inet_pton(AF_INET, text.c_str(), &dotted) == 1)
        {
            SetControlAddress(slotNumber, index, ntohl(dotted.s_addr));
            return;
        }
        // A host name: resolved by asio's asynchronous resolver, never blocking this strand; the
        // result is set under the device's lock when the device still exists.
        auto resolver = std::make_shared<asio::ip::tcp::resolver>(CSerial_Admin::GetCompletionPort(1));
        // Held weakly, so a resolution still under way does not keep the handle of a destroyed
        // device.
        std::weak_ptr<SAxonFrameAlive> alive = m_Alive;
        // The callback captures the resolver to keep it alive until the resolution has finished.
        resolver->async_resolve(
            asio::ip::tcp::v4(), text, "", [resolver, alive, slotNumber, index](const asio::error_code& error,
                                                                                  asio::ip::tcp::resolver::results_type results) {
                const std::shared_ptr<SAxonFrameAlive> held = alive.lock();
                if (error || !held || results.empty())
                    return;
                // Held until the value is set, so the device cannot be destroyed in between. The
                // order is this lock first and the item's lock second; code taking both has to
                // keep to it.
                std::lock_guard<std::mutex> hold(held->lock);
                if (!held->device)
                    return;
                // The first result is used. The query asks for IPv4 alone, so the conversion fits,
                // and to_uint gives the host order that SetControlAddress expects.
                const uint32_t address = results.begin()->endpoint().address().to_v4().to_uint();
                CxLockGuard itemLock(&held->device->GetItemLock(), CxLockGuard::eLockWrite);
                held->device->SetControlAddress(slotNumber, index, address);
            });
        return;
    }
    default:
        return;
    }
}
