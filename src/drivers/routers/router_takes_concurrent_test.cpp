// Takes from the "Requests" thread while replies arrive on an I/O thread, as the program calls
// the drivers of SW-P-08x, nVision, PESA PERC2 physical and the Sony S-Bus router: the takes
// leave well formed, every report is one the replies carried, nothing is left pending. Run under
// ThreadSanitizer too.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "comm/dle_frame.h"
#include "comm/perc2_message.h"
#include "drivers/routers/nvision.h"
#include "drivers/routers/nvision_wire.h"
#include "drivers/routers/pesa_perc2_physical.h"
#include "drivers/routers/probel_p08_test_fixture.h"
#include "drivers/routers/probel_p08x.h"
#include "drivers/routers/router_driver_test_support.h"
#include "drivers/routers/sony_sbus_router.h"

namespace router_takes_concurrent_test {

using Bytes = std::vector<uint8_t>;
using Words = std::vector<uint32_t>;
using router_driver_test::SReport;
// Rounds for each side. With eight targets, 200 rounds visit every target 25 times on both
// threads.
constexpr int kRounds = 200;
// Targets and sources per layer. The factors 3, 5 and 7 used below share no divisor with 8, so
// each formula passes through all eight values. Another size has to keep that, and must also stay
// small enough for the single-byte comparisons in the tests.
constexpr int kSize = 8;

/// `takes` on a thread of its own (the "Requests" thread) while `replies` runs on this one (the
/// I/O and "Timer" thread), each for every round.
void Concurrently(const std::function<void(int)>& takes, const std::function<void(int)>& replies)
{
    // Capturing by reference is fine because the thread is joined before this function returns.
    std::thread requests([&] {
        for (int i = 0; i < kRounds; ++i)
            takes(i);
    });
    // Nothing keeps the two loops in step, so the interleaving differs from run to run. The checks
    // may therefore rely only on what holds for any order.
    for (int i = 0; i < kRounds; ++i)
        replies(i);
    // After the join the caller is alone with the driver and sees everything the other thread did,
    // so the tests can drain and check without locks.
    requests.join();
}

/// The source a take asks for target t, and the one a reply reports for it.
int TakeSource(int target) { return (target * 3) % kSize; }
// Differs from TakeSource except for targets 0 and 4: target 1 is taken to source 3 but reported
// with source 5. A report built from a take instead of a reply therefore shows up.
int ReplySource(int target) { return (target * 5) % kSize; }

/// Every report is of layer 0 and the pair a reply carried.
void ExpectReportsOfReplies(const std::vector<SReport>& reports, int (*source)(int))
{
    // Without this, a driver that reported nothing would pass, as the loop below would have
    // nothing to check.
    EXPECT_FALSE(reports.empty());
    for (const SReport& report : reports)
    {
        EXPECT_EQ(report.layer, 0) << report;
        // The function passed in says which pairs the replies stood for: ReplySource where the
        // test feeds pairs of its own, TakeSource where the replies confirm takes.
        EXPECT_EQ(report.source, source(report.target)) << report;
    }
}

// ---- SW-P-08x ------------------------------------------------------------------------------

class P08xConcurrentTest : public p08_test::P08FixtureOf<router_driver_test::Recording<CSerial_XSwitch_probel_P08x>>
{
};

// The requests thread only calls SetCrosspoint. Feeding, ticking and collecting stay on the test's
// own thread, so the vector of sent messages needs no lock and the driver alone is exposed to both
// threads.
TEST_F(P08xConcurrentTest, ConcurrentTakesAndTallies)
{
    Make(AddLayer("M0", kSize, kSize));
    Establish();
    std::vector<Bytes> sent;
    auto collect = [&] {
        for (Bytes& message : Sent())
            sent.push_back(std::move(message));
    };
    Concurrently([&](int i) { driver->SetCrosspoint(i % kSize, TakeSource(i % kSize), 0); },
                 [&](int i) {
                     // Runs through the targets downwards (0, 7, 6, ...) while the takes run
                     // upwards (0, 1, 2, ...), so both sides meet on equal and on different
                     // targets.
                     const int target = (i * 7) % kSize;
                     Receive({0x03, 0x00, 0x00, static_cast<uint8_t>(target), static_cast<uint8_t>(ReplySource(target))});
                     driver->Feed(p08_test::Ack());
                     driver->OnTick(10);
                     collect();
                 });
    // Frames still held for an acknowledgement go now.
    for (int i = 0; i < kRounds; ++i)
    {
        // One acknowledgement and tick for each take made, since a frame may wait for the
        // acknowledgement of the one before it.
        driver->Feed(p08_test::Ack());
        driver->OnTick(10);
    }
    collect();
    size_t connects = 0;
    for (const Bytes& message : sent)
        if (message[0] == 0x02)
        {
            ++connects;
            ASSERT_EQ(message.size(), 5u);
            // Byte 3 is the target and byte 4 the source. A message for target 3 has to carry
            // source 1 (9 % 8); any other value would mix two takes.
            EXPECT_EQ(message[4], TakeSource(message[3])) << "a take's pair torn apart";
        }
    EXPECT_GT(connects, 0u);
    ExpectReportsOfReplies(driver->TakeReports(), ReplySource);
}

// ---- nVision ---------------------------------------------------------------------------------

class NvisionConcurrentTest : public router_driver_test::DriverFixture<router_driver_test::Recording<CSerial_XSwitch_nVision>>
{
protected:
    // A message is four header words and the payload. The third word is the length in bytes,
    // header included: five payload words give 16 + 20 = 36.
    static Bytes Message(uint32_t opcode, const Words& payload)
    {
        Bytes out;
        for (const uint32_t word : Words{12, 7, static_cast<uint32_t>(16 + 4 * payload.size()), opcode})
            nvision_wire::PutWord(out, word);
        for (const uint32_t word : payload)
            nvision_wire::PutWord(out, word);
        return out;
    }
    /// Answers every take (all entries taken) and change request written since the last call.
    void Answer()
    {
        for (const Bytes& write : transport->Take())
        {
            Words words;
            // Splits the write into 32-bit words; fewer than four bytes left at the end are
            // ignored.
            for (size_t at = 0; at + 4 <= write.size(); at += 4)
                words.push_back(nvision_wire::Word(write, at));
            // The branches below read up to words[4], so shorter writes are passed over.
            if (words.size() < 5)
                continue;
            if (words[3] == 0x50)
            {
                // words[4] is the number of entries, which lie four words apart: the first has its
                // source in word 7 and its target in word 8, the second in words 11 and 12.
                for (uint32_t k = 0; k < words[4]; ++k)
                    EXPECT_EQ(words[7 + 4 * k], static_cast<uint32_t>(TakeSource(static_cast<int>(words[8 + 4 * k]))))
                        << "a take's pair torn apart";
                // The reply repeats the request's second word and its entry count, followed by one
                // zero for each entry. For two entries that makes four words.
                Words reply{words[1], words[4]};
                reply.resize(2 + words[4], 0);
                driver->Feed(Message(0x80000050, reply));
            }
            else if (words[3] == 0x53)
                driver->Feed(Message(0x80000053, {words[1], 1, 0, 0, 0}));
        }
    }
};

TEST_F(NvisionConcurrentTest, ConcurrentTakesAndTakeReplies)
{
    AttachDriver("NV", {MakeLayer("V", kSize)}, {});
    driver->LoadSettings();
    // Fed before the second thread starts, so the driver has handled it before the first take.
    driver->Feed(Message(0x80000059, {0, 1, 0, 0, 0, kSize - 1, 0, 0, kSize - 1, 0}));
    Concurrently(
        [&](int i) {
            const int target = i % kSize;
            driver->SetCrosspoint(target, TakeSource(target), 0);
            driver->ExecuteSalvo();
        },
        [&](int) {
            Answer();
            driver->OnTick(10);
        });
    // Bounded, so a take that never gets its answer fails the expectation below instead of hanging
    // the test.
    for (int pass = 0; pass < 20 && driver->GetPendingCount() != 0; ++pass)
    {
        Answer();
        driver->OnTick(10);
    }
    Answer();
    EXPECT_EQ(driver->GetPendingCount(), 0u) << "a take left unanswered";
    // These replies carry no source, so the driver has to report the pair it asked for: target 5
    // with source 7 (15 % 8).
    ExpectReportsOfReplies(driver->TakeReports(), TakeSource);
}

// ---- PESA PERC2 physical -----------------------------------------------------------------------

class Perc2PhysicalConcurrentTest
    : public router_driver_test::DriverFixture<router_driver_test::Recording<CSerial_XSwitch_Pesa_Perc2Physical>>
{
};

TEST_F(Perc2PhysicalConcurrentTest, ConcurrentTakesAndCrosspointLists)
{
    AttachDriver("PA", {MakeLayer("Audio", kSize)}, {});
    driver->LoadSettings();
    // Discards what attaching and loading wrote, so that only writes from the concurrent part are
    // checked.
    transport->Take();
    std::vector<Bytes> sent;
    Concurrently([&](int i) { driver->SetCrosspoint(i % kSize, TakeSource(i % kSize), 0); },
                 [&](int i) {
                     // 227: 0, count, first target (1-based), then each target's source (1-based)
                     const int target = (i * 7) % kSize;
                     Bytes list = {0};
                     perc2::AppendU16(list, 1);
                     perc2::AppendU16(list, static_cast<uint16_t>(target + 1));
                     // In round 3 the target is 5 (21 % 8) and its source 1 (25 % 8), so the list
                     // carries 6 and 2 after the count.
                     perc2::AppendU16(list, static_cast<uint16_t>(ReplySource(target) + 1));
                     driver->Feed(perc2::Encode(227, list));
                     driver->OnTick(10);
                     for (Bytes& write : transport->Take())
                         sent.push_back(std::move(write));
                 });
    // The requests thread may still have written after the last Take of the loop above.
    for (Bytes& write : transport->Take())
        sent.push_back(std::move(write));
    size_t connects = 0;
    for (const Bytes& message : sent)
        if (perc2::ReadU32(message, 0) == 125)
        {
            ++connects;
            ASSERT_EQ(message.size(), perc2::kHeaderLength + 11);
            const Bytes payload(message.begin() + perc2::kHeaderLength, message.end());
            // Bytes 8 and 10 hold the target and source, both counted from 1: target 2 arrives as
            // 3 and its source 6 as 7. One byte each is enough for eight targets.
            EXPECT_EQ(payload[10] - 1, TakeSource(payload[8] - 1)) << "a take's pair torn apart";
        }
    EXPECT_GT(connects, 0u);
    ExpectReportsOfReplies(driver->TakeReports(), ReplySource);
}

// ---- Sony S-Bus router -----------------------------------------------------------------------

class SbusRouterConcurrentTest
    : public router_driver_test::DriverFixture<router_driver_test::Recording<CSerial_XSwitch_Sony_sBus_Router>>
{
};

TEST_F(SbusRouterConcurrentTest, ConcurrentAnnouncementsAndCrosspointRequests)
{
    // Level 0 ours: the model's targets are announced ("Timer" thread) while another master's
    // crosspoint requests and "Queue Empty" frames arrive (I/O thread).
    CmLayer* layer = MakeLayer("Studio", kSize);
    std::vector<CmSignal*> targets;
    std::vector<CmSignal*> sources;
    for (int i = 0; i < kSize; ++i)
    {
        targets.push_back(MakeTarget("T" + std::to_string(i), layer));
        sources.push_back(MakeSource("S" + std::to_string(i), layer));
    }
    // The model gets the TakeSource pairs before the driver is attached. The check at the end
    // relies on the model keeping them, since an announcement names a target and the source the
    // model has for it.
    for (int i = 0; i < kSize; ++i)
        router_driver_test::SetModelSource(targets[static_cast<size_t>(i)], sources[static_cast<size_t>(TakeSource(i))]);
    AttachDriver("Router", {layer}, {{"Layer-00/Local", "true"}}).LoadDriverSettings();
    auto frame = [](const Bytes& message) {
        return CSerial_XSwitch_Sony_sBus::EncodeFrame(CSerial_XSwitch_Sony_sBus::EType::Message, message);
    };
    std::vector<Bytes> written;
    Concurrently([&](int i) { driver->OnTargetChanged(targets[static_cast<size_t>(i % kSize)]); },
                 [&](int i) {
                     const int target = (i * 7) % kSize;
                     // Target and source are counted from 1 in bytes 4 and 6. Round 1 gives target
                     // 7 and source 3 (35 % 8), sent as 8 and 4.
                     driver->Feed(frame({0x01, 0x81, 0x05, 0x01, static_cast<uint8_t>(target + 1), 0x00,
                                         static_cast<uint8_t>(ReplySource(target) + 1)}));
                     driver->Feed(CSerial_XSwitch_Sony_sBus::EncodeFrame(CSerial_XSwitch_Sony_sBus::EType::QueueEmpty, {}));
                     driver->OnTick(10);
                     for (Bytes& write : transport->Take())
                         written.push_back(std::move(write));
                 });
    // Announcements still queued leave, one per "Queue Empty".
    for (int i = 0; i < kRounds; ++i)
        driver->Feed(CSerial_XSwitch_Sony_sBus::EncodeFrame(CSerial_XSwitch_Sony_sBus::EType::QueueEmpty, {}));
    for (Bytes& write : transport->Take())
        written.push_back(std::move(write));
    size_t results = 0;
    // The message starts at offset 8 of the written frame. Only frames with a seven-byte message
    // whose second byte is 0x09 are announcements to check; target and source sit in bytes 4 and
    // 6, as in the requests fed above.
    for (const Bytes& write : written)
        if (write.size() == 8 + 7 && write[8 + 1] == 0x09)
        {
            ++results;
            EXPECT_EQ(write[8 + 6] - 1, TakeSource(write[8 + 4] - 1)) << "an announcement's pair torn apart";
        }
    // Shows that the filter above matched something; otherwise the pair check would never have
    // run.
    EXPECT_GT(results, 0u);
    ExpectReportsOfReplies(driver->TakeReports(), ReplySource);
}

}  // namespace router_takes_concurrent_test
