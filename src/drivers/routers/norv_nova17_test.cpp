// Norv Nova17 (kpf): frames byte for byte, log-in, probes on a fake clock, reports and park.
#include "drivers/routers/norv_nova17.h"

#include <gtest/gtest.h>

#include <thread>

#include "comm/protocol_table.h"
#include "drivers/routers/router_driver_test_support.h"
#include "model/layer.h"
#include "model/signal.h"

namespace norv_nova17_test {

using Nova17 = router_driver_test::Recording<CSerial_XSwitch_Norv_Nova17p1>;
using Bytes = std::vector<uint8_t>;
using router_driver_test::SReport;
using ECommand = CSerial_XSwitch_Norv_Nova17p1::ECommand;

// In these frames eight header bytes come first and byte 1 counts the payload after them: 2 here,
// 4 in ReportFrame, 0 in kAccepted and 8 in the crosspoint frame below.
const Bytes kLogIn{0x24, 0x02, 0x00, 0x00, 0xC0, 0x03, 0x00, 0x00, 0x00, 0x00};

// Builds the frame that reports a source on a target, both as words with the high byte first:
// target 1024 becomes 04 00, source 1023 becomes 03 FF. lowByte fills the last header byte, so a
// test can vary it without touching the payload.
Bytes ReportFrame(int target, int source, uint8_t lowByte = 0)
{
    return {0x24, 0x04, 0, 0, 0xC0, 0xC3, 0x00, lowByte, static_cast<uint8_t>(target >> 8), static_cast<uint8_t>(target),
            static_cast<uint8_t>(source >> 8), static_cast<uint8_t>(source)};
}
const Bytes kAccepted{0x24, 0x00, 0, 0, 0xC0, 0x0D, 0x00, 0x00};

TEST(Nova17Registration, RowMakesTheDriver)
{
    const SSerialProtocolInfo* row = FindProtocol("X-Switch-NorvNove17p1");
    // An assertion that stops the test, because the row is dereferenced right after it.
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->defaultSettings, "38400,E,8,1");
    EXPECT_EQ(row->GetDevices(), (std::vector<std::pair<std::string, std::string>>{{"Norv", "Nova17 (kpf)"}}));
    std::unique_ptr<CSerial_AdminItem> item(CreateDriver(*row));
    ASSERT_NE(dynamic_cast<CSerial_XSwitch_Norv_Nova17p1*>(item.get()), nullptr);
}

TEST(Nova17Frames, EncodedByteForByte)
{
    const uint8_t login[] = {0, 0};
    EXPECT_EQ(CSerial_XSwitch_Norv_Nova17p1::Encode(ECommand::LogIn, login), kLogIn);
    // Target 5 is 00 05 and source 300 is 01 2C; the four bytes after them stay zero. Encode has
    // to put the payload length, 8, into byte 1 by itself.
    const uint8_t take[] = {0x00, 0x05, 0x01, 0x2C, 0, 0, 0, 0};
    EXPECT_EQ(CSerial_XSwitch_Norv_Nova17p1::Encode(ECommand::SetCrosspoint, take),
              (Bytes{0x24, 0x08, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x05, 0x01, 0x2C, 0x00, 0x00, 0x00, 0x00}));
}

TEST(Nova17Frames, ReaderFindsFramesAndProbesAmongGarbage)
{
    using EEvent = Nova17FrameReader::EEvent;
    struct SCase
    {
        const char* what;
        Bytes bytes;
        std::vector<EEvent> events;  // the non-None events in order
    };
    // Two frames in one run of bytes show that the reader starts afresh after the last payload
    // byte of the first.
    Bytes twoFrames = ReportFrame(2, 3);
    const Bytes second = ReportFrame(4, 5);
    twoFrames.insert(twoFrames.end(), second.begin(), second.end());
    // The frame with '*' has a payload length of 1, so its ninth byte completes it and must not
    // count as a probe. The incomplete frame ends after 5 of its 12 bytes and gives no event.
    const SCase cases[] = {
        {"probe", {'*'}, {EEvent::Probe}},
        {"garbage, then a frame", {0x00, 0xFF, 'x', 0x24, 0x00, 0, 0, 0xC0, 0x0D, 0, 0}, {EEvent::Frame}},
        {"a '*' inside a frame is data", {0x24, 0x01, 0, 0, 0xC0, 0xC3, 0, 0, '*'}, {EEvent::Frame}},
        {"two frames back to back", twoFrames, {EEvent::Frame, EEvent::Frame}},
        {"an incomplete frame", {0x24, 0x04, 0, 0, 0xC0}, {}},
    };
    for (const SCase& c : cases)
    {
        // A new reader for each case, so that the unfinished frame of one case cannot swallow the
        // bytes of the next.
        Nova17FrameReader reader;
        std::vector<EEvent> events;
        for (const uint8_t b : c.bytes)
            if (const EEvent e = reader.Push(b); e != EEvent::None)
                events.push_back(e);
        EXPECT_EQ(events, c.events) << c.what;
    }
}

class Nova17Test : public router_driver_test::DriverFixture<Nova17>
{
protected:
    // Each test calls this first: layer is null and sources is empty until then. It does not
    // attach the document, so a test that wants the log-in written calls OnDocumentAttached
    // itself.
    Nova17& Make()
    {
        layer = MakeLayer("A", 8);
        for (int i = 0; i < 8; ++i)
        {
            MakeTarget("T" + std::to_string(i), layer);
            sources.push_back(MakeSource("S" + std::to_string(i), layer));
        }
        AttachDriver("Nova", {layer}, {}).LoadSettings();
        return *driver;
    }
    CmLayer* layer = nullptr;
    std::vector<CmSignal*> sources;
};

TEST_F(Nova17Test, LogInProbesAndReportsFollowTheirFlags)
{
    Make();
    driver->OnDocumentAttached();
    EXPECT_EQ(transport->Take(), (std::vector<Bytes>{kLogIn}));
    // Before the log-in is accepted reports carry flags 2, and a "*" asks again.
    driver->Feed(ReportFrame(1, 4));
    driver->Feed(Bytes{'*'});
    EXPECT_EQ(transport->Take(), (std::vector<Bytes>{kLogIn}));
    // From here on the driver counts as logged in, which turns the flags of later reports from 2
    // to 0.
    driver->Feed(kAccepted);
    EXPECT_TRUE(driver->IsLoggedIn());
    driver->Feed(Bytes{'*'});
    EXPECT_TRUE(transport->Take().empty()) << "logged in: no log-in for a probe answer";
    driver->Feed(ReportFrame(2, 6, 0xFF));  // the lowest code byte is not compared
    driver->Feed(ReportFrame(2, 6));        // unchanged
    driver->Feed(ReportFrame(1024, 1));     // target out of range
    driver->Feed(ReportFrame(3, 1024));     // source out of range
    // Five report frames leave two reports. Target 1 came before the acceptance and has flags 2,
    // target 2 came after it and has flags 0; the repeat and both frames with the number 1024 are
    // dropped.
    EXPECT_EQ(driver->TakeReports(), (std::vector<SReport>{{1, 4, 0, 2}, {2, 6, 0, 0}}));
}

TEST_F(Nova17Test, ParkSourceReportsTheParkSignalWithTheClearFlag)
{
    Make();
    driver->Feed(ReportFrame(2, 1023));
    EXPECT_EQ(driver->TakeReports(), (std::vector<SReport>{{2, 1023, 0, 2, true}})) << "no park signal";
    // With a park signal set and the document attached, source 1023 is reported as source 5. The
    // second of the two equal frames adds no report, and the flags are still 2 because no log-in
    // was accepted.
    layer->SetParkSignalIfUnset(sources[5]);
    driver->OnDocumentAttached();
    driver->Feed(ReportFrame(2, 1023));
    driver->Feed(ReportFrame(2, 1023));
    EXPECT_EQ(driver->TakeReports(), (std::vector<SReport>{{2, 5, 0, 2, true}}));
}

TEST_F(Nova17Test, TakesAnswerFalseWhenNothingIsSent)
{
    Make();
    transport->Take();
    // Numbers 0 to 1023 are accepted for target and source alike; 1024 and -1 lie just outside. No
    // log-in was accepted here, so a take is written without one.
    const std::tuple<int, int, bool> cases[] = {{5, 300, true}, {1023, 1023, true}, {1024, 0, false},
                                                {0, 1024, false}, {-1, 0, false}};
    for (const auto& [target, source, accepted] : cases)
    {
        EXPECT_EQ(driver->SetCrosspoint(target, source, 0), accepted) << target << "/" << source;
        EXPECT_EQ(transport->Take().size(), accepted ? 1u : 0u) << target << "/" << source;
    }
}

TEST_F(Nova17Test, ProbeTimeline)
{
    Make();
    transport->Take();
    // Each entry is the time passed since the previous tick and the probes expected from it. The
    // first probe is due after 999 + 1 = 1000 ms, the following ones 10000 ms apart, whether that
    // time comes in two ticks or in one.
    const std::pair<uint32_t, size_t> timeline[] = {{999, 0}, {1, 1}, {9999, 0}, {1, 1}, {10000, 1}};
    for (const auto& [ms, probes] : timeline)
    {
        driver->OnTick(ms);
        const std::vector<Bytes> writes = transport->Take();
        EXPECT_EQ(writes.size(), probes) << ms;
        for (const Bytes& w : writes)
            EXPECT_EQ(w, (Bytes{'*'}));
    }
}

TEST_F(Nova17Test, ConcurrentTakesAndReportsThenDestroyedWithWritesPending)
{
    Make();
    driver->Feed(kAccepted);
    // Takes run on their own thread while this one feeds reports and ticks, so the driver's state
    // is used from both sides at once. The ticks add up to 200 * 100 = 20000 ms, enough for probes
    // to fall due in between.
    std::thread takes([&] {
        for (int i = 0; i < 200; ++i)
            driver->SetCrosspoint(i % 8, i % 8, 0);
    });
    for (int i = 0; i < 200; ++i)
    {
        driver->Feed(ReportFrame(i % 8, (i * 3) % 8));
        driver->OnTick(100);
    }
    takes.join();
    EXPECT_FALSE(transport->Take().empty());
    // One more take right before the reset, so the driver is destroyed while a write may still be
    // waiting.
    driver->SetCrosspoint(1, 1, 0);
    driver.reset();
}

}  // namespace norv_nova17_test
