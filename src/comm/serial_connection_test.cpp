/*
 * Exercises the write queue, read loop, escaping, bulk staging, request pool and factory of the
 * connection classes without a real device. A test calls Open or Write on a hand-driven transport,
 * polls the io_context so that posted work runs, then looks at what reached the line or completes
 * the pending request itself. The owner bound to the transport records what is delivered,
 * confirmed or reported. The request pool is reached through static calls and shared by all tests,
 * so those tests compare with an earlier snapshot or purge it first.
 */
#include "comm/serial_connection.h"

#include <gtest/gtest.h>

#include <cstring>

#include "comm/dummy_transport.h"
#include "comm/network_transport.h"
#include "comm/serial_port_transport.h"
#include "comm/transport_test_support.h"
#include "core/precise_clock.h"
#include "core/test_support.h"

namespace serial_connection_test {

using Bytes = std::vector<uint8_t>;
using transport_test::RecordingOwner;

// A transport whose platform object is the test: it records the writes it is asked to start
// and holds the read it is asked for until the test feeds bytes. Everything runs on the test
// thread: posted work runs when the test polls the io_context.
class FakeTransport : public CSerial_Connection
{
public:
    FakeTransport() : CSerial_Connection("Fake") {}

    void Open(const std::string&) override
    {
        // The value only has to differ from -1, which the tests read as closed; no descriptor
        // stands behind it.
        ExchangeHandle(42);
        SetOpen(true);
        // Passing no finished request starts the read loop: after the next poll StartAsyncRead has
        // been called and pendingRead is set.
        OnReadComplete(nullptr);
    }

    void StartAsyncWrite(CSerial_Overlapped* request) override
    {
        // The bytes are copied before completion, because finishing the request can give it back
        // to the pool together with its buffer.
        lineWrites.emplace_back(request->GetBuffer(), request->GetBuffer() + request->GetBufferLength());
        ++started;
        // With completeWrites set, the write finishes inside this call with its full length.
        // Otherwise it is parked in held, a single slot, which relies on the base class starting
        // the next write only after the last one is done.
        if (completeWrites)
            OnAsyncWriteDone(request, 0, request->GetBufferLength());
        else
            held = request;
    }
    // Answers the parked write as a platform would: full length on success, 0 bytes with an error.
    // A write must be held when this is called, since the request is used unchecked.
    void FinishHeldWrite(uint32_t error = 0)
    {
        CSerial_Overlapped* request = held;
        // Cleared before the completion, because that may start the next queued write and fill
        // held again; clearing afterwards would lose it.
        held = nullptr;
        OnAsyncWriteDone(request, error, error ? 0 : request->GetBufferLength());
    }

    // Starts nothing: the request stays outstanding until Feed or ClosePlatformObject completes
    // it.
    void StartAsyncRead(CSerial_Overlapped* request, uint8_t* buffer, size_t size) override
    {
        pendingRead = request;
        readBuffer = buffer;
        readSize = size;
    }
    // Completes the pending read with the bytes (at most the read size).
    void Feed(const Bytes& data, uint32_t error = 0)
    {
        // A fatal assertion returns from Feed, so without a pending read the test fails here and
        // the null request is not touched.
        ASSERT_NE(pendingRead, nullptr);
        // Bytes past readSize are dropped, not kept for the next read, so a test has to feed
        // blocks that fit.
        const size_t n = std::min(data.size(), readSize);
        if (n > 0)
            std::memcpy(readBuffer, data.data(), n);
        CSerial_Overlapped* request = pendingRead;
        // As with held, the slot is emptied first, so a new read requested during completion is
        // not wiped out.
        pendingRead = nullptr;
        // The result goes into the request before CompleteRequest passes it on, because the read
        // handler takes the error and length from there.
        request->Complete(error, error ? 0 : n);
        CompleteRequest(request, error);
    }
    void ClosePlatformObject() override
    {
        // A pending read is answered with an abort, as a cancelled one would be; otherwise its
        // request would stay counted as outstanding after the close.
        if (pendingRead)
            Feed({}, serial_error::kOperationAborted);
    }

    // One entry for each StartAsyncWrite call, so a test can check how the bytes were split as
    // well as their order.
    std::vector<Bytes> lineWrites;
    int started = 0;
    bool completeWrites = true;
    CSerial_Overlapped* held = nullptr;
    CSerial_Overlapped* pendingRead = nullptr;
    uint8_t* readBuffer = nullptr;
    size_t readSize = 0;
};

// Fixture that gives each test a closed FakeTransport with its own io_context and a recording
// owner. SetUp does not open it, so a test can choose escaped mode or held writes before
// OpenAndPoll.
class TransportBase : public ::testing::Test
{
protected:
    void SetUp() override
    {
        transport = std::make_shared<FakeTransport>();
        // Gives the transport somewhere to post its work; TransportWithoutPort shows what Open
        // does when this step is left out.
        transport->UseIoContext(context);
        owner.Bind(transport);
    }
    void TearDown() override
    {
        // In tests that destroyed the transport themselves this is a second call, so
        // ReleaseAndDestroy has to tolerate repetition. The poll after it runs the remaining
        // posted work while the context still exists.
        transport->ReleaseAndDestroy();
        Poll();
    }
    void Poll()
    {
        // poll() leaves the context stopped when it runs out of work, and a stopped context runs
        // no handlers. Without restart() a later Poll would do nothing.
        context.restart();
        context.poll();
    }
    void OpenAndPoll()
    {
        transport->Open("");
        Poll();
    }
    // Joins the writes in the order they left, for checks where the split between them does not
    // matter.
    Bytes Line()
    {
        Bytes all;
        for (const Bytes& w : transport->lineWrites)
            all.insert(all.end(), w.begin(), w.end());
        return all;
    }

    // Declared first and therefore destroyed last: owner and transport go while the context still
    // exists.
    asio::io_context context;
    std::shared_ptr<FakeTransport> transport;
    RecordingOwner owner;
};

TEST_F(TransportBase, WriteOnAClosedTransportSendsNothing)
{
    const uint8_t data[] = {1, 2, 3};
    EXPECT_FALSE(transport->Write(data, sizeof data));
    EXPECT_FALSE(transport->WriteOwned(std::make_unique<uint8_t[]>(3), 3));
    Poll();
    EXPECT_TRUE(transport->lineWrites.empty());
    EXPECT_EQ(transport->GetOutstandingWrites(), 0);
}

TEST_F(TransportBase, NullDataIsRefused)
{
    OpenAndPoll();
    // Null with a length is refused on both write paths, but null with length 0 succeeds, as there
    // is nothing to read from the pointer.
    EXPECT_FALSE(transport->Write(nullptr, 5));
    EXPECT_FALSE(transport->WriteOwned(nullptr, 5));
    EXPECT_TRUE(transport->Write(nullptr, 0));
}

TEST_F(TransportBase, EscapedModeEscapesBothWritePaths)
{
    transport->SetEscapedMode(true);
    OpenAndPoll();
    const uint8_t data[] = {0xFD, 0xFE, 0xFF};
    ASSERT_TRUE(transport->Write(data, sizeof data));
    auto block = std::make_unique<uint8_t[]>(3);
    std::memcpy(block.get(), data, 3);
    ASSERT_TRUE(transport->WriteOwned(std::move(block), 3));
    Poll();
    ASSERT_EQ(transport->lineWrites.size(), 2u);
    // FD leaves as FD DD and FE as FD DE, while FF passes unchanged, so three bytes become five.
    // Copied and owned blocks must give the same result.
    EXPECT_EQ(transport->lineWrites[0], (Bytes{0xFD, 0xDD, 0xFD, 0xDE, 0xFF}));
    EXPECT_EQ(transport->lineWrites[1], (Bytes{0xFD, 0xDD, 0xFD, 0xDE, 0xFF}));
}

TEST_F(TransportBase, EscapedModeDecodesAcrossReads)
{
    transport->SetEscapedMode(true);
    OpenAndPoll();
    // This read ends in the middle of an escape pair. 41 can be delivered, but FD has to wait
    // until DD arrives in the next read and completes it to a single FD, so the decoder state must
    // outlive a read.
    transport->Feed({0x41, 0xFD});
    Poll();
    transport->Feed({0xDD, 0xFD, 0xDE});
    Poll();
    EXPECT_EQ(owner.Received(), (Bytes{0x41, 0xFD, 0xFE}));
}

TEST_F(TransportBase, BulkModeStagesUpToTheCapacity)
{
    OpenAndPoll();
    transport->SetBulkMode(true);
    // The sizes lie on both sides of the staging capacity: 4096 bytes just fit, 4097 do not.
    Bytes full(4096, 0x11), small(10, 0x22), big(4097, 0x33);

    ASSERT_TRUE(transport->Write(small.data(), small.size()));
    Poll();
    // Polling alone does not push staged bytes out; they wait for an overflow, a plain write or
    // FlushBulk.
    EXPECT_TRUE(transport->lineWrites.empty());
    EXPECT_EQ(transport->GetStagedLength(), 10u);

    // 10 + 4096 overflows: the staged bytes leave first, the full block is staged.
    ASSERT_TRUE(transport->Write(full.data(), full.size()));
    Poll();
    ASSERT_EQ(transport->lineWrites.size(), 1u);
    EXPECT_EQ(transport->lineWrites[0], small);
    EXPECT_EQ(transport->GetStagedLength(), 4096u);

    // Too big to stage: flush, then written at once.
    ASSERT_TRUE(transport->Write(big.data(), big.size()));
    Poll();
    ASSERT_EQ(transport->lineWrites.size(), 3u);
    EXPECT_EQ(transport->lineWrites[1], full);
    EXPECT_EQ(transport->lineWrites[2], big);
    EXPECT_EQ(transport->GetStagedLength(), 0u);
}

TEST_F(TransportBase, PlainWriteFlushesStagedBytesFirst)
{
    OpenAndPoll();
    transport->SetBulkMode(true);
    const uint8_t a[] = {1, 2}, b[] = {3};
    transport->Write(a, 2);
    transport->Write(b, 1);
    transport->SetBulkMode(false);
    const uint8_t c[] = {4};
    transport->Write(c, 1);
    Poll();
    ASSERT_EQ(transport->lineWrites.size(), 2u);
    // The staged 1, 2 and 3 leave as one write of their own ahead of the 4, so the byte order
    // survives the change of mode.
    EXPECT_EQ(transport->lineWrites[0], (Bytes{1, 2, 3}));
    EXPECT_EQ(transport->lineWrites[1], (Bytes{4}));

    transport->SetBulkMode(true);
    transport->Write(a, 2);
    transport->FlushBulk();
    transport->FlushBulk();  // nothing left: no empty write
    Poll();
    EXPECT_EQ(transport->lineWrites.size(), 3u);
}

TEST_F(TransportBase, WritesLeaveOneAtATimeAndTrackTheirAge)
{
    // Makes the recorded write times exact. Advance counts in milliseconds while Now counts in
    // ticks, hence the factor kTicksPerMillisecond in the check below.
    ScopedFakeClock clock;
    transport->completeWrites = false;
    OpenAndPoll();
    const uint8_t a[] = {'a'}, b[] = {'b'}, c[] = {'c'};
    const uint64_t start = clock.Now();
    transport->Write(a, 1);
    clock.Advance(100);
    transport->Write(b, 1);
    transport->Write(c, 1);
    Poll();
    // Only "a" has reached the platform; "b" and "c" are queued but already count as outstanding.
    // The pending time is that of "a", the oldest.
    EXPECT_EQ(transport->started, 1);
    EXPECT_EQ(transport->GetOutstandingWrites(), 3);
    EXPECT_EQ(transport->GetPendingWriteTime(), start);

    clock.Advance(50);
    transport->FinishHeldWrite();
    Poll();
    EXPECT_EQ(transport->started, 2);
    // The age is that of the oldest write still waiting ("b"), not the time of the last
    // completion: a peer taking a trickle while more is queued keeps ageing.
    EXPECT_EQ(transport->GetPendingWriteTime(), start + 100 * kTicksPerMillisecond);
    transport->FinishHeldWrite();
    Poll();
    transport->FinishHeldWrite();
    Poll();
    EXPECT_EQ(Line(), (Bytes{'a', 'b', 'c'}));
    EXPECT_EQ(transport->GetOutstandingWrites(), 0);
    // Zero stands for no write waiting, so the age must be cleared when the last write completes.
    EXPECT_EQ(transport->GetPendingWriteTime(), 0u);
    EXPECT_EQ(owner.sendsCompleted, 3);
    EXPECT_EQ(transport->GetCompletedWrites(), 3u);
}

// Pending output is bounded: the write that would pass the bound is refused, the connection is
// traced once and closed, and everything queued is given back. One block larger than the bound
// still leaves on its own; 0 means no bound.
TEST_F(TransportBase, OutputPastTheQueueLimitClosesTheConnectionOnce)
{
    // The limit is static and applies to every connection, so the old value is saved here and put
    // back at the end for the tests that follow.
    const uint64_t before = CSerial_Connection::GetOutputQueueLimit();
    CSerial_Connection::SetOutputQueueLimit(100);
    transport->completeWrites = false;
    OpenAndPoll();
    test_support::TraceCapture trace;
    const Bytes big(150, 'x'), part(40, 'y');

    EXPECT_TRUE(transport->Write(big.data(), big.size())) << "a single block over the bound is refused";
    Poll();
    transport->FinishHeldWrite();
    Poll();
    EXPECT_EQ(transport->GetQueuedOutputBytes(), 0u);

    EXPECT_TRUE(transport->Write(part.data(), part.size()));
    EXPECT_TRUE(transport->Write(part.data(), part.size()));
    EXPECT_EQ(transport->GetQueuedOutputBytes(), 80u);
    // 80 bytes wait and 40 more would make 120, over the limit of 100. The second refusal repeats
    // the situation so that the search for a second trace line below means something.
    EXPECT_FALSE(transport->Write(part.data(), part.size())) << "120 bytes would wait";
    EXPECT_FALSE(transport->Write(part.data(), part.size()));
    Poll();
    EXPECT_FALSE(transport->IsOpen());
    // The write already started is still in the platform's hands after the close. Its abort has to
    // arrive before the queue is expected to be empty.
    transport->FinishHeldWrite(serial_error::kOperationAborted);
    Poll();
    EXPECT_EQ(transport->GetQueuedOutputBytes(), 0u);
    // The peak comes from the single block of 150 bytes, above the later 80, and is not reset by
    // the close.
    EXPECT_EQ(transport->GetQueuedOutputPeak(), 150u);
    EXPECT_EQ(transport->GetPendingWriteTime(), 0u);
    const std::string text = trace.Text();
    const std::string line = "Fake: 80 bytes wait to be sent (limit 100); the peer takes no data; connection closed";
    const size_t at = text.find(line);
    EXPECT_NE(at, std::string::npos) << text;
    EXPECT_EQ(text.find(line, at + 1), std::string::npos) << "traced more than once";

    // Open again, the connection sends as before; without a bound nothing is refused.
    CSerial_Connection::SetOutputQueueLimit(0);
    OpenAndPoll();
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(transport->Write(part.data(), part.size()));
    // There is no poll after the loop, so all ten blocks of 40 bytes are still queued.
    EXPECT_EQ(transport->GetQueuedOutputBytes(), 400u);
    CSerial_Connection::SetOutputQueueLimit(before);
}

TEST_F(TransportBase, FailedWriteIsReportedAndStillConfirmed)
{
    transport->completeWrites = false;
    OpenAndPoll();
    const uint8_t a[] = {'a'};
    transport->Write(a, 1);
    Poll();
    transport->FinishHeldWrite(serial_error::kGenFailure);
    Poll();
    ASSERT_EQ(owner.errors.size(), 1u);
    // A recorded error is a pair: the stage that reported it and the platform's error value.
    EXPECT_EQ(owner.errors[0], std::make_pair(uint32_t{eeErrWriteCompleted}, serial_error::kGenFailure));
    // The confirmation comes in spite of the error, so an owner that counts its sends in flight
    // gets back to zero.
    EXPECT_EQ(owner.sendsCompleted, 1);
}

TEST_F(TransportBase, ReadLoopDeliversAndAsksForTheNextRead)
{
    OpenAndPoll();
    ASSERT_NE(transport->pendingRead, nullptr);
    EXPECT_EQ(transport->GetOutstandingReads(), 1);
    transport->Feed({'h', 'i'});
    Poll();
    EXPECT_EQ(owner.Received(), (Bytes{'h', 'i'}));
    // The loop has asked again by the time the poll ends, so exactly one read is outstanding both
    // before and after a delivery.
    EXPECT_NE(transport->pendingRead, nullptr);
    EXPECT_EQ(transport->GetOutstandingReads(), 1);
    EXPECT_EQ(transport->GetCompletedReads(), 1u);
}

TEST_F(TransportBase, AbortedReadClosesAndEndsTheLoop)
{
    OpenAndPoll();
    transport->Feed({}, serial_error::kOperationAborted);
    Poll();
    EXPECT_EQ(transport->GetHandle(), -1);
    // An aborted read must not lead to another request, or the loop would go on against a closed
    // handle.
    EXPECT_EQ(transport->pendingRead, nullptr);
    ASSERT_EQ(owner.errors.size(), 1u);
    EXPECT_EQ(owner.errors[0], std::make_pair(uint32_t{eeErrReadCompleted}, serial_error::kOperationAborted));
}

// A parser that takes part of each block, or claims more than it was given.
class BlockOwner : public RecordingOwner
{
public:
    // Records at most take bytes but answers with claim, so a test can make the consumed count
    // differ from what was offered.
    size_t OnReceiveBlock(const uint8_t* data, size_t length, CSerial_Overlapped*) override
    {
        blocks.emplace_back(data, data + std::min(length, take));
        return claim;
    }
    void OnReceiveByte(uint8_t byte, CSerial_Overlapped*) override { bytes.push_back(byte); }

    size_t take = 2;
    size_t claim = 2;
    std::vector<Bytes> blocks;
    Bytes bytes;
};

TEST_F(TransportBase, BlockParserTakesWhatItCanAndBytesGetTheRest)
{
    BlockOwner parser;
    // Replaces the owner bound in SetUp, so deliveries reach this parser instead.
    parser.Bind(transport);
    OpenAndPoll();
    transport->Feed({1, 2, 3, 4, 5});
    Poll();
    // Blocks of 2 until fewer than 2 remain; the parser then takes 0 is not reached: claim 2 of 1.
    ASSERT_EQ(parser.blocks.size(), 3u);
    // The parser is offered 5, then 3, then 1 byte. Each answer of 2 moves on by 2, and the last
    // one is cut to the single byte left.
    EXPECT_EQ(parser.blocks[0], (Bytes{1, 2}));
    EXPECT_EQ(parser.blocks[1], (Bytes{3, 4}));
    EXPECT_EQ(parser.blocks[2], (Bytes{5}));
    EXPECT_TRUE(parser.bytes.empty());

    parser.blocks.clear();
    // A parser that takes nothing is asked once; the whole block then goes byte by byte to
    // OnReceiveByte.
    parser.claim = 0;
    transport->Feed({7, 8, 9});
    Poll();
    EXPECT_EQ(parser.blocks.size(), 1u);
    EXPECT_EQ(parser.bytes, (Bytes{7, 8, 9}));

    parser.blocks.clear();
    parser.bytes.clear();
    parser.claim = 1000;  // claims more than there is: everything is taken, nothing overruns
    transport->Feed({1, 2, 3});
    Poll();
    EXPECT_EQ(parser.blocks.size(), 1u);
    EXPECT_TRUE(parser.bytes.empty());
    // The parser is a local and is gone before TearDown runs, so the transport has to let go of it
    // here.
    transport->ReleaseAndDestroy();
    Poll();
}

TEST_F(TransportBase, DestroyWithOperationsPendingReleasesTheRequests)
{
    const SOverlappedStatistics before = CSerial_Overlapped::GetStatistics();
    transport->completeWrites = false;
    OpenAndPoll();
    const uint8_t a[] = {'a'};
    transport->Write(a, 1);
    transport->Write(a, 1);
    Poll();
    EXPECT_EQ(transport->GetOutstandingCount(), 3);  // one read, two writes
    EXPECT_NE(CSerial_Overlapped::DumpAll().find("Fake"), std::string::npos);

    transport->ReleaseAndDestroy();
    Poll();
    // Only the first write was started and needs this answer. The second was still queued, and the
    // pending read was aborted by ClosePlatformObject.
    transport->FinishHeldWrite(serial_error::kOperationAborted);  // the platform's late answer
    Poll();
    const SOverlappedStatistics after = CSerial_Overlapped::GetStatistics();
    EXPECT_EQ(after.inUse, before.inUse);
    EXPECT_EQ(transport->GetOutstandingCount(), 0);
    EXPECT_EQ(owner.sendsCompleted, 0);  // the detached owner hears nothing
}

// ---------------------------------------------------------------------------------------------
// Request pool

TEST(OverlappedPool, ReleaseReusesAndCountsDoubleReleases)
{
    const SOverlappedStatistics before = CSerial_Overlapped::GetStatistics();
    CSerial_Overlapped* r = CSerial_Overlapped::Acquire(nullptr, eeStatus);
    EXPECT_EQ(CSerial_Overlapped::GetStatistics().inUse, before.inUse + 1);
    // A request acquired without a connection, of kind eeStatus, is counted under
    // outstandingOther.
    EXPECT_EQ(CSerial_Overlapped::GetStatistics().outstandingOther, before.outstandingOther + 1);
    CSerial_Overlapped::Release(r);
    // The pointer can still be read after Release because the pool keeps the object for reuse; the
    // previous kind stays available for diagnosis.
    EXPECT_EQ(r->GetKind(), eeFree);
    EXPECT_EQ(r->GetPreviousKind(), eeStatus);
    CSerial_Overlapped::Release(r);  // already free: counted, lists untouched
    const SOverlappedStatistics after = CSerial_Overlapped::GetStatistics();
    EXPECT_EQ(after.badReleases, before.badReleases + 1);
    EXPECT_EQ(after.inUse, before.inUse);
    EXPECT_EQ(after.outstandingOther, before.outstandingOther);

    CSerial_Overlapped* again = CSerial_Overlapped::Acquire(nullptr, eeRead);
    EXPECT_EQ(CSerial_Overlapped::GetStatistics().existing, after.existing);  // reused
    CSerial_Overlapped::Release(again);
}

TEST(OverlappedPool, PurgeIdleDeletesOneAgedRequestPerCall)
{
    ScopedFakeClock clock;
    // Emptying the pool first allows absolute counts below instead of differences from a snapshot.
    CSerial_Overlapped::PurgeAll();
    CSerial_Overlapped* a = CSerial_Overlapped::Acquire(nullptr, eeJob);
    CSerial_Overlapped* b = CSerial_Overlapped::Acquire(nullptr, eeJob);
    CSerial_Overlapped::Release(a);
    CSerial_Overlapped::Release(b);
    EXPECT_EQ(CSerial_Overlapped::GetStatistics().free, 2);
    // At 999 ms both requests are still too young; one more millisecond makes both old enough.
    // Even so each call deletes just one, giving 2, 1, 0.
    clock.Advance(999);
    CSerial_Overlapped::PurgeIdle();
    EXPECT_EQ(CSerial_Overlapped::GetStatistics().free, 2);
    clock.Advance(1);
    CSerial_Overlapped::PurgeIdle();
    EXPECT_EQ(CSerial_Overlapped::GetStatistics().free, 1);
    CSerial_Overlapped::PurgeIdle();
    EXPECT_EQ(CSerial_Overlapped::GetStatistics().free, 0);
    EXPECT_EQ(CSerial_Overlapped::GetStatistics().existing, 0);
}

TEST(OverlappedPool, KindNamesAndLetters)
{
    // The printed name is not always the constant's own: eeSocketConnect prints as eeConnect.
    // Numbers outside the range give eeInvalid rather than failing.
    EXPECT_STREQ(CSerial_Overlapped::GetKindName(eeSocketConnect), "eeConnect");
    EXPECT_STREQ(CSerial_Overlapped::GetKindName(99), "eeInvalid");
    EXPECT_STREQ(CSerial_Overlapped::GetKindName(-1), "eeInvalid");
    // The position in the string is the kind number, 0 to 10. Kind 11 lies past the end and gives
    // '?', the same letter as kind 0.
    const std::string letters = "?fwracdTstj";
    for (int k = 0; k < 11; ++k)
        EXPECT_EQ(CSerial_Overlapped::GetKindLetter(k), letters[k]);
    EXPECT_EQ(CSerial_Overlapped::GetKindLetter(11), '?');
}

// ---------------------------------------------------------------------------------------------
// Factory and dummy

TEST(CreateConnection, MakesTheKindThePortTextNames)
{
    // An address without a suffix makes a TCP connection. A suffix chooses TCP or UDP, the word
    // tunnel in either case turns on escaped mode, and the suffix is cut from the name.
    struct SCase
    {
        const char* text;
        const CRuntimeClass* cls;
        const char* name;
        bool escaped;
    } cases[] = {
        {"COM3", CSerial_ConnectionComm::GetThisClass(), "COM3", false},
        {"virtual box", CSerial_ConnectionDummy::GetThisClass(), "virtual box", false},
        {"10.1.1.1:5000", CSerial_Connection_TCP::GetThisClass(), "10.1.1.1:5000", false},
        {"10.1.1.1:5000 (TCP) Tunnel", CSerial_Connection_TCP::GetThisClass(), "10.1.1.1:5000", true},
        {"10.1.1.1:5000 (UDP) tunnel", CSerial_Connection_UDP::GetThisClass(), "10.1.1.1:5000", true},
    };
    for (const SCase& c : cases) {
        std::shared_ptr<CSerial_Connection> t = CreateConnection(c.text);
        ASSERT_TRUE(t) << c.text;
        EXPECT_EQ(t->GetRuntimeClass(), c.cls) << c.text;
        EXPECT_EQ(t->GetName(), c.name);
        EXPECT_EQ(t->IsEscapedMode(), c.escaped) << c.text;
        EXPECT_FALSE(t->IsOpen());
        EXPECT_EQ(t->GetOwner(), nullptr);
    }
    std::string error;
    // A port without a host is refused: the result is null and the reason goes into the optional
    // error text.
    EXPECT_FALSE(CreateConnection(":8000", &error));
    EXPECT_FALSE(error.empty());
}

TEST(DummyTransport, OpensWithoutAnObjectAndAcceptsEveryWrite)
{
    std::shared_ptr<CSerial_Connection> t = CreateConnection("Virtual");
    RecordingOwner owner;
    owner.Bind(t);
    const uint8_t data[] = {1};
    // Unlike the fake transport, the dummy accepts data before Open. No write leaves a request
    // outstanding, so the test needs no io_context.
    EXPECT_TRUE(t->Write(data, 1));
    t->Open("");
    EXPECT_TRUE(t->IsOpen());
    EXPECT_TRUE(t->Write(data, 1));
    EXPECT_TRUE(t->WriteOwned(std::make_unique<uint8_t[]>(4), 4));
    t->Read();
    EXPECT_EQ(t->GetOutstandingCount(), 0);
    t->Close();
    EXPECT_FALSE(t->IsOpen());
    t->ReleaseAndDestroy();
}

TEST(TransportWithoutPort, ReadWithoutCompletionPortShutsDown)
{
    auto transport = std::make_shared<FakeTransport>();
    RecordingOwner owner;
    owner.Bind(transport);
    transport->Open("");  // no io_context given and none installed
    // The handle set in Open is already withdrawn when Open returns: the first read cannot be
    // posted, and that failure closes the connection without any poll.
    EXPECT_EQ(transport->GetHandle(), -1);
    ASSERT_FALSE(owner.errors.empty());
    EXPECT_EQ(owner.errors[0].first, uint32_t{eeErrReadIssue});
    transport->ReleaseAndDestroy();
}

}  // namespace
