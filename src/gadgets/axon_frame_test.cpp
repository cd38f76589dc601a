// The Axon frame device against a captured transport (UDP framing) on a fake clock: the request
// cycle with its repetitions and discards, reply matching, the learning of slots and labels, what
// is published (descriptions, values, slot states), the held control writes and client requests.

#include "gadgets/axon_frame.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/precise_clock.h"
#include "document/document_test_support.h"
#include "document/matrix_document.h"
#include "gadgets/gadget_driver_test_support.h"

namespace axon_frame_test {

using gadget_driver_test::Bytes;
// One frame device is run step by step, without sockets: a test queues a request or hands in a
// message, ticks the device and compares the octets the capture transport took. One request is
// outstanding at a time, so it must be answered by its transaction number or time out before the
// next one goes out. Two kinds of time are in play: the milliseconds given to a tick drive the
// repetitions and the offline timeout, while m_Clock.Advance drives the write hold-off and the
// 66-second limit. Frames() yields what was published since the last look, so tests also call it
// to discard earlier output.
constexpr uint32_t kAddress = 0x0A000005;  // 10.0.0.5

std::string Hex(const Bytes& bytes) { return test_support::Hex(std::string(bytes.begin(), bytes.end())); }

// The number is stored lowest octet first, unlike the length of the TCP framing: 05 01 00 00 is
// 261. A message under four octets gives 0, the number that unsolicited messages carry. Widening
// to uint32_t before the shift keeps a high top octet out of the sign bit of an int.
uint32_t TransactionOf(const Bytes& message)
{
    return message.size() < 4 ? 0 : uint32_t{message[0]} | uint32_t{message[1]} << 8 | uint32_t{message[2]} << 16 |
                                         uint32_t{message[3]} << 24;
}

/// A message without its transaction number, as "01 01 00 05 06 00 ...".
std::string Body(const Bytes& message) { return Hex(Bytes(message.begin() + 4, message.end())); }

// Made for one device per test: Device() replaces m_Transport, so after a second call Sent() would
// no longer see what the first device writes.
class AxonFrameTest : public gadget_driver_test::CGadgetDriverFixture
{
protected:
    void SetUp() override
    {
        CGadgetDriverFixture::SetUp();
        // The document gets its files in the test's temporary folder. It has to exist before
        // Device() is called, which takes pointers into it.
        m_Document.emplace(document_test::OptionsFor(m_Folder.Path()));
        m_Document->OnNewDocument();
        CSerial_Admin::OnConfigurationLoaded(&*m_Document, &m_Document->GetMatrix());
    }
    void TearDown() override
    {
        // The devices go first because they point to the document and its matrix. The document is
        // then reported closed while it still exists, and is destroyed after that.
        m_Devices.clear();
        CSerial_Admin::OnConfigurationClosed(&*m_Document);
        m_Document.reset();
        CGadgetDriverFixture::TearDown();
    }

    /// A device of 10.0.0.5, running (attached to the configuration), its writes captured.
    CSerial_Gadget_AxonFrame& Device(bool useFrameNames = false)
    {
        auto device = std::make_unique<CSerial_Gadget_AxonFrame>(kAddress, useFrameNames);
        device->SetDisplayName("Axon Frame 010.000.000.005:50123");
        // Both are plain pointers into m_Document, set directly through the access class, so the
        // document must outlive the device.
        CSerial_AdminAccess::Configuration(*device) = &*m_Document;
        CSerial_AdminAccess::ConfigurationRoot(*device) = &m_Document->GetMatrix();
        m_Transport = std::make_shared<transport_test::CaptureTransport>();
        device->AttachConnection(m_Transport);
        m_Transport->Open("");
        CSerial_Gadget_AxonFrame& made = *device;
        m_Devices.push_back(std::move(device));
        return made;
    }
    /// The messages written since the last look.
    std::vector<Bytes> Sent() { return m_Transport->Take(); }
    /// A tick of `ms`, then the one message it sent (none: empty).
    Bytes TickAndSend(CSerial_Gadget_AxonFrame& device, uint32_t ms)
    {
        // Also checks on every use that a tick sends no more than one message; a second one fails
        // the test here.
        Tick(device, ms);
        const std::vector<Bytes> sent = Sent();
        EXPECT_LE(sent.size(), 1u);
        return sent.empty() ? Bytes{} : sent[0];
    }
    /// A message from the frame, as the transport delivers it.
    static void Receive(CSerial_Gadget_AxonFrame& device, const Bytes& message)
    {
        // The device expects its item lock to be held for writing during a delivery, so the lock
        // is taken here rather than in each test.
        CxLockGuard hold(&device.GetItemLock(), CxLockGuard::eLockWrite);
        device.OnReceiveBlock(message.data(), message.size(), nullptr);
    }
    /// A message of `kind` with its transaction number and `data` (hex) after the header.
    static Bytes Message(uint32_t transaction, uint8_t kind, uint8_t slot, uint8_t command, uint8_t object,
                         uint8_t attribute, const std::string& data = "")
    {
        // Builds the ten header octets, with the transaction number lowest octet first. Empty
        // `data` leaves a bare header.
        Bytes message{static_cast<uint8_t>(transaction), static_cast<uint8_t>(transaction >> 8),
                      static_cast<uint8_t>(transaction >> 16), static_cast<uint8_t>(transaction >> 24),
                      1, kind, slot, command, object, attribute};
        const Bytes tail = Octets(data);
        message.insert(message.end(), tail.begin(), tail.end());
        return message;
    }
    static Bytes Reply(uint32_t transaction, uint8_t slot, uint8_t object, uint8_t attribute, const std::string& data)
    {
        // A transaction of 0 makes the reply unsolicited, so tests can teach the device something
        // without a matching request.
        return Message(transaction, axon::eeKindReply, slot, axon::eeCommandGetObject, object, attribute, data);
    }
    /// Sends what is queued, one tick each, each answered by an Error reply (which ends it).
    void Drain(CSerial_Gadget_AxonFrame& device, std::vector<std::string>* bodies = nullptr)
    {
        // Ends at the first tick that sends nothing. The bound of 100 ends the loop for a device
        // that keeps queueing requests.
        for (int i = 0; i < 100; ++i)
        {
            const Bytes sent = TickAndSend(device, 1);
            if (sent.empty())
                return;
            if (bodies)
                bodies->push_back(Body(sent));
            // The answer repeats slot, object and attribute of the request. Without it the request
            // would stay outstanding, the next tick would send nothing and the loop would stop
            // with requests still queued.
            Receive(device, Message(TransactionOf(sent), axon::eeKindError, sent[6], 0, sent[8], sent[9]));
        }
    }

    // The order of the fields matters if they are destroyed without TearDown: devices go first,
    // then the document, then its folder, and the clock last.
    ScopedFakeClock m_Clock;
    test_support::TempFolder m_Folder{"axon-frame"};
    std::optional<CMatrix_Document> m_Document;
    std::vector<std::unique_ptr<CSerial_Gadget_AxonFrame>> m_Devices;
};

// The transaction number is left to the device, which takes a new one for every transmission.
CQueued_MessagePtr Queued(uint8_t slot, uint8_t object, uint8_t attribute = 0)
{
    auto message = std::make_shared<CQueued_Message>();
    message->bytes = axon::BuildRequest(slot, axon::eeCommandGetObject, object, attribute);
    return message;
}

// Adds up tick times: sent at 0, nothing at 999, repeated at 1000 and 2000, given up at 3000.
// Giving up takes a tick of its own, so the next request leaves on the one after.
TEST_F(AxonFrameTest, ARequestIsSentThreeTimesASecondApartThenGivenUp)
{
    CSerial_Gadget_AxonFrame& device = Device();
    device.PollFrame();
    // Queued behind the poll to show that a waiting request does not overtake one that is being
    // repeated.
    device.QueueTransmit(Queued(3, axon::eeObjectRoot));
    std::vector<uint32_t> numbers;
    Bytes sent = TickAndSend(device, 0);
    EXPECT_EQ(Body(sent), "01 01 00 05 06 00") << "the frame poll at 0";
    numbers.push_back(TransactionOf(sent));
    EXPECT_TRUE(TickAndSend(device, 999).empty());
    sent = TickAndSend(device, 1);
    EXPECT_EQ(Body(sent), "01 01 00 05 06 00") << "again at 1000";
    numbers.push_back(TransactionOf(sent));
    sent = TickAndSend(device, 1000);
    EXPECT_EQ(Body(sent), "01 01 00 05 06 00") << "again at 2000";
    numbers.push_back(TransactionOf(sent));
    EXPECT_TRUE(TickAndSend(device, 1000).empty()) << "given up at 3000";
    EXPECT_FALSE(device.HasOutstandingRequest());
    EXPECT_EQ(Body(TickAndSend(device, 1)), "01 01 03 05 00 00") << "the next request on the following tick";
    // A late answer can be told from a current one only because each repetition has its own
    // number.
    EXPECT_EQ(numbers[1], numbers[0] + 1);
    EXPECT_EQ(numbers[2], numbers[1] + 1) << "each transmission takes a new number";
}

// The same request goes out twice, so two numbers exist. An answer to the older one must neither
// end the request nor change the state.
TEST_F(AxonFrameTest, RepliesMatchOnlyTheLatestTransmission)
{
    CSerial_Gadget_AxonFrame& device = Device();
    device.QueueTransmit(Queued(0, axon::eeObjectRoot));
    const uint32_t first = TransactionOf(TickAndSend(device, 0));
    const uint32_t second = TransactionOf(TickAndSend(device, 1000));
    // Root data with a control count of 4, the value the last check reads back.
    const std::string root = "00 00 00 00 00 04 02 00 00";
    Receive(device, Reply(first, 0, axon::eeObjectRoot, 0, root));
    EXPECT_TRUE(device.HasOutstandingRequest()) << "the reply to the first transmission is dropped";
    EXPECT_EQ(device.GetState(), CSerial_Gadget_AxonFrame::eeStartup);
    // An unsolicited message is taken and leaves the request outstanding.
    Receive(device, Message(0, axon::eeKindAnnounce, 0, axon::eeCommandGetValue, axon::eeObjectFrame, 0, "01 02"));
    EXPECT_TRUE(device.HasOutstandingRequest());
    Receive(device, Reply(second, 0, axon::eeObjectRoot, 0, root));
    EXPECT_FALSE(device.HasOutstandingRequest());
    // The accepted root moves the device on from Startup, and the two label requests it queues
    // show up in the drain below.
    EXPECT_EQ(device.GetState(), CSerial_Gadget_AxonFrame::eeRequestingFrameLabels);
    std::vector<std::string> asked;
    Drain(device, &asked);
    EXPECT_EQ(asked, (std::vector<std::string>{"01 01 00 05 00 00", "01 01 00 05 01 01", "01 01 00 05 01 00"}))
        << "the root of slot 0 (the announcement brought it up), then the user label and the label";
    // Short messages change nothing.
    Receive(device, Bytes{0, 0, 0, 0, 1, 2, 0, 5, 0});
    // The message before this one has nine octets, one less than a header; this one has a header
    // but only three octets of root data. The control count of 4 from the complete root must
    // survive both.
    Receive(device, Reply(0, 0, axon::eeObjectRoot, 0, "00 00 00"));
    EXPECT_EQ(device.GetSlot(0)->GetControlCount(), 4);
}

TEST_F(AxonFrameTest, TenGivenUpRequestsToASlotDiscardItsNextOnes)
{
    CSerial_Gadget_AxonFrame& device = Device();
    // One round sends a request and lets three seconds of ticks pass: two repetitions, then the
    // end of the request. Sent() throws the repetitions away so that the next look starts empty.
    const auto giveUp = [&](uint8_t slot) {
        device.QueueTransmit(Queued(slot, axon::eeObjectRoot));
        ASSERT_FALSE(TickAndSend(device, 1).empty());
        for (int i = 0; i < 3; ++i)
            Tick(device, 1000);
        Sent();
        ASSERT_FALSE(device.HasOutstandingRequest());
    };
    for (int i = 0; i < 10; ++i)
        giveUp(4);
    // Ten requests given up leave the count at 9, and with that count the next request to slot 4
    // is discarded.
    EXPECT_EQ(device.GetTimedOutCount(), 9u);
    device.QueueTransmit(Queued(4, axon::eeObjectRoot));
    device.QueueTransmit(Queued(5, axon::eeObjectRoot));
    // The discard does not use up the tick: slot 5's request goes out on the same one.
    EXPECT_EQ(Body(TickAndSend(device, 1)), "01 01 05 05 00 00") << "slot 4 discarded, slot 5 sent";
    for (int i = 0; i < 3; ++i)
        Tick(device, 1000);
    // Slot 5's request is given up as well, so that the queue is empty for the idle tick that
    // follows.
    Sent();
    Tick(device, 1);  // nothing queued: the count starts again
    EXPECT_EQ(device.GetTimedOutCount(), 0u);
    device.QueueTransmit(Queued(4, axon::eeObjectRoot));
    // With the count back at 0, slot 4 is asked again; the discarding is not permanent.
    EXPECT_EQ(Body(TickAndSend(device, 1)), "01 01 04 05 00 00");
}

TEST_F(AxonFrameTest, TheFrameIsLearntAndPublished)
{
    CSerial_Gadget_AxonFrame& device = Device();
    Frames();
    // Frame reply: 3 slots, states 2, 0, 2; published every time.
    for (int round = 0; round < 2; ++round)
    {
        // After three leading octets come the slot count 03 and one state per slot: 02 00 02.
        Receive(device, Reply(0, 0, axon::eeObjectFrame, 0, "06 00 00 03 02 00 02"));
        EXPECT_EQ(device.GetSlotCount(), 3u);
        EXPECT_TRUE(Frames().empty()) << "nothing is published before the frame's name registers it";
    }
    std::vector<std::string> asked;
    Drain(device, &asked);
    // Two identical frame replies leave a single request, and slot 2 is not asked for its root
    // although its state is 2 as well.
    EXPECT_EQ(asked, std::vector<std::string>{"01 01 00 05 00 00"}) << "the first frame reply asks for slot 0's root";

    // The frame's name registers the target; the slot label brings the slot online.
    Receive(device, Reply(0, 0, axon::eeObjectIdentity, 1, "05 00 00 52 61 63 6B 20 41 00"));
    // The text starts after three octets and ends at the zero: 52 61 63 6B 20 41 is "Rack A". The
    // published path still uses the address, since the device was made without frame names.
    EXPECT_EQ(device.GetFrameName(), "Rack A");
    EXPECT_EQ(device.GetReflectPath(), "Axon\nFrame: 010.000.000.005");
    EXPECT_EQ(Frames(), (std::vector<std::string>{"C1{A1='Axon'}", "C1{C2{A1='Frame: 010.000.000.005',A10=true}}"}))
        << "the new root announced, then the frame online";
    Receive(device, Reply(0, 2, axon::eeObjectIdentity, 0, "05 00 00 4D 69 63 00"));
    // Published numbers are one above the slot number: slot 2 is C3.
    EXPECT_EQ(Frames(), std::vector<std::string>{"C1{C2{C3{A1='2: Mic',A10=true}}}"});
    EXPECT_EQ(device.GetState(), CSerial_Gadget_AxonFrame::eeActive);
    Receive(device, Reply(0, 0, axon::eeObjectFrame, 0, "06 00 00 03 02 00 02"));
    // A frame reply publishes all three slots, changed or not, while the announcements below
    // publish just the differences.
    EXPECT_EQ(Frames(), (std::vector<std::string>{"C1{C2{C1{A10=true}}}", "C1{C2{C2{A10=false}}}",
                                                   "C1{C2{C3{A10=true}}}"}));
    // An announcement publishes only changed states; a slot coming up has its root asked for.
    Receive(device, Message(0, axon::eeKindAnnounce, 0, axon::eeCommandGetValue, axon::eeObjectFrame, 0, "03 02 00 02"));
    EXPECT_TRUE(Frames().empty());
    // Clears the label and root requests queued so far, so that the later drain shows nothing but
    // what the next announcement causes.
    Drain(device);
    // The states go from 2, 0, 2 to 2, 2, 0: slot 1 comes up, slot 2 goes down and slot 0 stays as
    // it was. Just slot 1 is then asked for its root.
    Receive(device, Message(0, axon::eeKindAnnounce, 0, axon::eeCommandGetValue, axon::eeObjectFrame, 0, "03 02 02 00"));
    EXPECT_EQ(Frames(), (std::vector<std::string>{"C1{C2{C2{A10=true}}}", "C1{C2{C3{A10=false}}}"}));
    asked.clear();
    Drain(device, &asked);
    EXPECT_EQ(asked, std::vector<std::string>{"01 01 01 05 00 00"});

    // 40 s without an accepted message: offline, and Startup again (an unchanged announcement is
    // accepted and publishes nothing).
    Receive(device, Message(0, axon::eeKindAnnounce, 0, axon::eeCommandGetValue, axon::eeObjectFrame, 0, "03 02 02 00"));
    // The message accepted just before restarts the 40 seconds, so 39999 ms is the last moment
    // online and one more millisecond crosses the limit.
    Tick(device, 39999);
    EXPECT_TRUE(Frames().empty());
    EXPECT_EQ(device.GetState(), CSerial_Gadget_AxonFrame::eeActive);
    Tick(device, 1);
    EXPECT_EQ(Frames(), std::vector<std::string>{"C1{C2{A1='Frame: 010.000.000.005',A10=false}}"});
    EXPECT_EQ(device.GetState(), CSerial_Gadget_AxonFrame::eeStartup);
}

// The same identity reply as in the test above, but the device was made with useFrameNames: the
// branch is "Rack A" in place of the address.
TEST_F(AxonFrameTest, FrameNamesNameTheBranchWhenAsked)
{
    CSerial_Gadget_AxonFrame& device = Device(true);
    Receive(device, Reply(0, 0, axon::eeObjectIdentity, 1, "05 00 00 52 61 63 6B 20 41 00"));
    EXPECT_EQ(device.GetReflectPath(), "Axon\nRack A");
}

TEST_F(AxonFrameTest, DescriptionsAreAskedForOncePer66Seconds)
{
    CSerial_Gadget_AxonFrame& device = Device();
    // The slot can be fetched before the frame has reported any slots.
    const std::shared_ptr<CSerial_Gadget_AxonFrame::CAxon_Slot> slot = device.GetSlot(2);
    // Without the root the number of controls is unknown, so the wish is kept as pending.
    device.RequestControlDescriptions(*slot);
    EXPECT_TRUE(slot->controlRefreshPending) << "the root has not arrived";
    Receive(device, Reply(0, 0, axon::eeObjectFrame, 0, "06 00 00 03 02 00 02"));
    // The root gives two controls, hence the two description requests for attributes 0 and 1
    // further down.
    Receive(device, Reply(0, 2, axon::eeObjectRoot, 0, "00 00 00 00 00 02 00 00 00"));
    Drain(device);
    // The slot's label is the last piece missing; it clears the pending mark and queues the
    // description requests.
    Receive(device, Reply(0, 2, axon::eeObjectIdentity, 0, "05 00 00 4D 69 63 00"));
    EXPECT_FALSE(slot->controlRefreshPending);
    std::vector<Bytes> sent;
    for (int i = 0; i < 2; ++i)
    {
        const Bytes message = TickAndSend(device, 1);
        sent.push_back(message);
        // The Error ends the request so that the next one can go out, but it brings no
        // description. The slot therefore still has something to ask for later.
        Receive(device, Message(TransactionOf(message), axon::eeKindError, 2, 0, 2, message[9]));
    }
    EXPECT_EQ(Body(sent[0]), "01 01 02 05 02 00");
    EXPECT_EQ(Body(sent[1]), "01 01 02 05 02 01");
    m_Clock.Advance(65000);
    device.RequestControlDescriptions(*slot);
    // The clock stands 65 s after the asking, one short of the limit. Another 1000 ms reaches 66 s
    // exactly, and that is enough.
    EXPECT_TRUE(TickAndSend(device, 1).empty()) << "asked less than 66 s ago, unanswered";
    m_Clock.Advance(1000);
    device.RequestControlDescriptions(*slot);
    EXPECT_EQ(Body(TickAndSend(device, 1)), "01 01 02 05 02 00");
}

class AxonPublishedTest : public AxonFrameTest
{
protected:
    /// A registered device with slot 2 up.
    CSerial_Gadget_AxonFrame& Registered()
    {
        CSerial_Gadget_AxonFrame& device = Device();
        // The name has to come first, because nothing is published before it registers the frame.
        Receive(device, Reply(0, 0, axon::eeObjectIdentity, 1, "05 00 00 52 00"));
        // Discards what the registration published, so the tests see just their own output.
        Frames();
        return device;
    }
};

TEST_F(AxonPublishedTest, DescriptionsAreFullOnlyTheFirstTime)
{
    CSerial_Gadget_AxonFrame& device = Registered();
    // "Float" 12.345, default 0, step 0.5, -10 .. 10, "F", unit dB, writable with a default.
    const std::string floatDescription =
        "03 0A 06 41 45 85 1F 00 00 00 00 3F 00 00 00 C1 20 00 00 41 20 00 00 46 00 64 42 00";
    // Floats are published times 100, with the factor in A9: 12.345 becomes 1234, the step 0.5
    // becomes 50 and the limits -10 and 10 become -1000 and 1000. Control 0 is P1.
    Receive(device, Reply(0, 2, axon::eeObjectControl, 0, floatDescription));
    EXPECT_EQ(Frames(), std::vector<std::string>{"C1{C2{C3{A10=true,P1{A2='F',A6=true,A3=1234,A13=0,A12=50,A4=-1000,"
                                                 "A5=1000,A9=100,A7='%.2f \u00b0\ndB'}}}}"});
    // The same octets again: the name, the writable mark and the value are repeated, while
    // default, step, limits, factor and format are left out.
    Receive(device, Reply(0, 2, axon::eeObjectControl, 0, floatDescription));
    EXPECT_EQ(Frames(), std::vector<std::string>{"C1{C2{C3{A10=true,P1{A2='F',A6=true,A3=1234}}}}"});
    // "Int" status: step 1 and minimum 0 are not published.
    Receive(device, Reply(0, 2, axon::eeObjectStatus, 3, "01 0A 00 00 07 00 00 00 01 00 00 00 64 54 00 00"));
    // Status parameters sit in a node of their own, C1 'Status', below the slot; attribute 3 is
    // P4. The value is 00 07 and the maximum 00 64, which is 100.
    EXPECT_EQ(Frames(), std::vector<std::string>{"C1{C2{C3{A10=true,C1{A1='Status',A10=true,P4{A2='T',A3=7,A5=100}}}}}"});
    // A damaged description publishes nothing.
    Receive(device, Reply(0, 2, axon::eeObjectControl, 1, "01 0A 06 FF 38 00"));
    // The description breaks off soon after its value FF 38, where a whole one of this type goes
    // on with default, step and limits. Not even the value that did arrive is published.
    EXPECT_TRUE(Frames().empty());
    // Values follow the described type; an undescribed parameter publishes none.
    Receive(device, Message(0, axon::eeKindAnnounce, 2, axon::eeCommandGetValue, axon::eeObjectControl, 0, "C1 45 85 1F"));
    // The message holds four bare octets and no type. They are read as a float because control 0
    // was described as one: C1 45 85 1F is -12.345, published as -1234.
    EXPECT_EQ(Frames(), std::vector<std::string>{"C1{C2{C3{P1{A3=-1234}}}}"});
    // Parameter 5 has no description, so there is no type to read its two octets by.
    Receive(device, Message(0, axon::eeKindAnnounce, 2, axon::eeCommandGetValue, axon::eeObjectControl, 5, "00 01"));
    EXPECT_TRUE(Frames().empty());
    Receive(device, Message(0, axon::eeKindAnnounce, 2, axon::eeCommandGetValue, axon::eeObjectStatus, 3, "00 09"));
    EXPECT_EQ(Frames(), std::vector<std::string>{"C1{C2{C3{C1{A1='Status',P4{A3=9}}}}}"});

    // After a configuration was bound, descriptions are full again.
    device.OnDocumentAttached();
    Receive(device, Reply(0, 2, axon::eeObjectControl, 0, floatDescription));
    // A9 belongs to the full form alone, so finding it proves that the device has forgotten what
    // it had already described. at(0) throws if nothing was published, which fails the test.
    EXPECT_NE(Frames().at(0).find("A9=100"), std::string::npos);
}

class AxonWriteTest : public AxonFrameTest
{
protected:
    /// The requests ten ticks send, each answered.
    std::vector<std::string> Writes(CSerial_Gadget_AxonFrame& device)
    {
        std::vector<std::string> bodies;
        // Goes on after an empty tick, unlike Drain, because an idle tick may merely move a held
        // write into the queue for the next one to send.
        for (int i = 0; i < 10; ++i)
        {
            const Bytes sent = TickAndSend(device, 1);
            if (sent.empty())
                continue;
            bodies.push_back(Body(sent));
            // Ends the outstanding write; otherwise the following one would have to wait behind
            // its repetitions.
            Receive(device, Message(TransactionOf(sent), axon::eeKindError, sent[6], 0, 0, 0));
        }
        return bodies;
    }
};

TEST_F(AxonWriteTest, ValuesAreEncodedByType)
{
    CSerial_Gadget_AxonFrame& device = Device();
    // Each call uses another parameter, so none is held back and the writes leave in the order of
    // the calls. Numbers go highest octet first: 25.0 is 41 C8 00 00, -200 is FF 38 and 70000 is
    // 00 01 11 70. The text gets a closing zero.
    device.SetControlFloat(1, 0, 25.0f);
    device.SetControlAddress(1, 1, 0xC0A80114);
    device.SetControlString(1, 2, "abc");
    device.SetControlShort(1, 3, -200);
    device.SetControlLong(1, 4, 70000);
    device.SetControlByte(1, 5, 200);
    EXPECT_EQ(Writes(device), (std::vector<std::string>{
                                  "01 01 01 01 02 00 41 C8 00 00", "01 01 01 01 02 01 C0 A8 01 14",
                                  "01 01 01 01 02 02 61 62 63 00", "01 01 01 01 02 03 FF 38",
                                  "01 01 01 01 02 04 00 01 11 70", "01 01 01 01 02 05 C8"}));
}

TEST_F(AxonWriteTest, WritesPassAHundredMillisecondHoldOff)
{
    CSerial_Gadget_AxonFrame& device = Device();
    // 0: A at once; 30: B held; 60: C replaces it; 100: C written; 250: D at once.
    device.SetControlShort(1, 0, 1);
    // The first write to a parameter has nothing to wait for. It starts the 100 ms that hold back
    // the next ones.
    EXPECT_EQ(Writes(device), std::vector<std::string>{"01 01 01 01 02 00 00 01"});
    m_Clock.Advance(30);
    device.SetControlShort(1, 0, 2);
    EXPECT_EQ(device.GetPendingSetCount(), 1u);
    m_Clock.Advance(30);
    device.SetControlShort(1, 0, 3);
    EXPECT_EQ(device.GetPendingSetCount(), 1u) << "one entry per parameter";
    // The times count what the clock is advanced by: 30 + 30 + 39 = 99 ms since the first write,
    // then 100 with the step below. The ticks inside Writes add nothing to them.
    m_Clock.Advance(39);
    EXPECT_TRUE(Writes(device).empty()) << "within the hold-off";
    m_Clock.Advance(1);
    // Just the value 3 is written; the held 2 was replaced and does not reach the frame.
    EXPECT_EQ(Writes(device), std::vector<std::string>{"01 01 01 01 02 00 00 03"});
    m_Clock.Advance(150);
    device.SetControlShort(1, 0, 4);
    EXPECT_EQ(Writes(device), std::vector<std::string>{"01 01 01 01 02 00 00 04"});

    // The same value 200 ms later is sent again; a held value equal to the last is not.
    m_Clock.Advance(200);
    // The last write was 200 ms ago, so this one goes out directly and is not compared with the
    // value sent before.
    device.SetControlShort(1, 0, 4);
    EXPECT_EQ(Writes(device), std::vector<std::string>{"01 01 01 01 02 00 00 04"});
    m_Clock.Advance(10);
    device.SetControlShort(1, 0, 7);
    // Replaces the held 7 by 4, which is what was written last. When the hold-off ends there is
    // nothing to change, so the entry is dropped without a message.
    device.SetControlShort(1, 0, 4);
    m_Clock.Advance(100);
    EXPECT_TRUE(Writes(device).empty());
    EXPECT_EQ(device.GetPendingSetCount(), 0u);

    // Two held parameters: one written per idle tick.
    m_Clock.Advance(200);
    // Two parameters are written once, so that both hold-offs run and the next values are held
    // side by side.
    device.SetControlByte(1, 1, 1);
    device.SetControlByte(1, 2, 1);
    Writes(device);
    m_Clock.Advance(10);
    device.SetControlByte(1, 1, 2);
    device.SetControlByte(1, 2, 2);
    m_Clock.Advance(100);
    EXPECT_TRUE(TickAndSend(device, 1).empty()) << "the first idle tick queues the first write";
    // One of the two has moved to the queue and the other is still held.
    EXPECT_EQ(device.GetPendingSetCount(), 1u);
    EXPECT_EQ(Writes(device), (std::vector<std::string>{"01 01 01 01 02 01 02", "01 01 01 01 02 02 02"}));

    // A parameter now described as another type gets a fresh storage: sent at once.
    m_Clock.Advance(200);
    device.SetControlShort(2, 4, 5);
    Writes(device);
    m_Clock.Advance(10);
    // The number is the same and just 10 ms have passed, but the type changes from two octets to
    // one. Neither the hold-off nor the comparison with the last value carries over, so 05 is sent
    // at once.
    device.SetControlByte(2, 4, 5);
    EXPECT_EQ(Writes(device), std::vector<std::string>{"01 01 02 01 02 04 05"});
}

TEST_F(AxonWriteTest, ClientRequestsSetControlsByTheirDescribedType)
{
    CSerial_Gadget_AxonFrame& device = Device();
    // Registers the frame first, then four descriptions give controls 0 to 3 their types: whole
    // number, float, text and address.
    Receive(device, Reply(0, 0, axon::eeObjectIdentity, 1, "05 00 00 52 00"));
    Receive(device, Reply(0, 1, axon::eeObjectControl, 0, "01 0A 02 00 00 00 00 00 01 00 00 00 00 47 00 00"));
    Receive(device, Reply(0, 1, axon::eeObjectControl, 1, "03 0A 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 46 00 00"));
    Receive(device, Reply(0, 1, axon::eeObjectControl, 2, "05 06 02 00 10 53 00 00"));
    Receive(device, Reply(0, 1, axon::eeObjectControl, 3, "02 0A 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 49 00 00"));
    Frames();
    auto* text = new CGlow_Parameter(3);
    text->AddStringValue("Cam 1");
    auto* address = new CGlow_Parameter(4);
    address->AddStringValue("192.168.1.20");
    // Requests use the published numbers: context 2 is slot 1 and parameter 1 is control 0. 70000
    // is cut to 16 bits, 70000 - 65536 = 4464 or 11 70, and 1234 is divided by 100 before it is
    // encoded as a float. Parameter 9 has no description.
    Request(device, {Context(2, {Value(1, 70000), Value(2, 1234), text, address, Value(9, 1)})}, {1});
    ASSERT_TRUE(Settled());
    EXPECT_EQ(Writes(device), (std::vector<std::string>{"01 01 01 01 02 00 11 70", "01 01 01 01 02 01 41 45 70 A4",
                                                        "01 01 01 01 02 02 43 61 6D 20 31 00",
                                                        "01 01 01 01 02 03 C0 A8 01 14"}))
        << "70000 as an Int is 4464; 1234 is 12.34; an undescribed parameter sets nothing";

    // A directory of a slot answers its status node and asks for its control descriptions.
    Request(device, {Context(2, {Directory()}), Context(40, {Directory()})}, {1});
    ASSERT_TRUE(Settled());
    // The answer holds slot 1's status node and nothing for context 40, which stands for a slot
    // the device does not know.
    EXPECT_EQ(Frames(), std::vector<std::string>{"C1{C2{C2{C1{A1='Status'}}}}"});
}

}  // namespace axon_frame_test
