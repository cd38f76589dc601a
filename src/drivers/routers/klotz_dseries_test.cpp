/*
 * Tests the Klotz driver by feeding it raw messages and comparing the exact bytes it sends, the
 * crosspoints it reports and the input levels it changes. Expected messages are mostly built with
 * the driver's own Seal and Reply, so the first test pins the CRC to a known value and the reply
 * layout to literal bytes. KlotzTest runs the driver against a model with three layers, while
 * KlotzGpiTest has a GPI engine and a clock it can advance. Each check takes the captured output,
 * so the order of feeding and checking within a test matters.
 */
#include "drivers/routers/klotz_dseries.h"

#include <gtest/gtest.h>

#include "comm/protocol_table.h"
#include "core/precise_clock.h"
#include "drivers/routers/router_driver_test_support.h"
#include "engine/ticket_connect.h"
#include "model/gpi_seam.h"
#include "model/layer.h"
#include "model/signal.h"
#include "model/signal_state.h"
#include "timing/gpi_test_support.h"

namespace klotz_dseries_test {

using Klotz = router_driver_test::Recording<CSerial_XSwitch_Klotz_DSeries>;
using SReport = router_driver_test::SReport;
using Bytes = std::vector<uint8_t>;
using klotz::ECode;

/// A long request: F0 type seq N code payload CRC.
Bytes Request(uint8_t sequence, ECode code, const Bytes& payload)
{
    const auto value = static_cast<uint16_t>(code);
    // The driver looks only at bit 7 of the type byte, which 0x82 has set, to tell a long message.
    // The length byte counts the code and the payload, without the CRC.
    Bytes message = {0xF0, 0x82, sequence, static_cast<uint8_t>(payload.size() + 2), static_cast<uint8_t>(value & 0xFF),
                     static_cast<uint8_t>(value >> 8)};
    message.insert(message.end(), payload.begin(), payload.end());
    return klotz::Seal(message);
}

using router_driver_test::SetModelSource;

TEST(KlotzCrc, TheCheckValueAndSealedMessagesSumToZero)
{
    const std::string check = "123456789";
    // 0x6F91 is the well-known check value of CRC-16/MCRF4XX for the digits 1 to 9.
    EXPECT_EQ(klotz::Crc16(std::span(reinterpret_cast<const uint8_t*>(check.data()), check.size())), 0x6F91);
    const Bytes sealed = klotz::Seal({0xF0, 0x15, 0x01});
    EXPECT_EQ(sealed.size(), 5u);
    EXPECT_EQ(klotz::Crc16(sealed), 0);
    EXPECT_EQ(klotz::Reply(7, ECode::SystemStatus, Bytes{1, 0}),
              klotz::Seal({0xF0, 0xD2, 0x07, 0x04, 0x01, 0x00, 0x01, 0x00}));
}

// Provides three layers with 80 targets and 80 sources each. The layers are attached in the order
// A, B, C, which the tests address as levels 0, 1 and 2; levels 3 to 15 have none. The split-reply
// test needs 60 of the targets.
class KlotzTest : public router_driver_test::DriverFixture<Klotz>
{
protected:
    KlotzTest()
    {
        for (const char* name : {"A", "B", "C"})
        {
            CmLayer* layer = MakeLayer(name, 80);
            layers.push_back(layer);
            for (int i = 0; i < 80; ++i)
            {
                targets[layer].push_back(MakeTarget(name + std::to_string(i), layer));
                sources[layer].push_back(MakeSource(name + std::string("S") + std::to_string(i), layer));
            }
        }
        AttachDriver("Klotz", layers, {});
        driver->LoadSettings();
    }
    // The tests count on each call giving only what was sent since the one before.
    std::vector<Bytes> Sent() { return transport->Take(); }

    std::vector<CmLayer*> layers;
    std::map<CmLayer*, std::vector<CmSignal*>> targets;
    std::map<CmLayer*, std::vector<CmSignal*>> sources;
};

TEST_F(KlotzTest, ShortMessagesAcknowledgedAndBadOnesRejected)
{
    const Bytes good = klotz::Seal({0xF0, 0x11, 0x2A});
    Bytes bad = good;
    // Changes the sequence byte but leaves the old CRC, so the length is still right and only the
    // sum fails.
    bad[2] ^= 1;
    struct SCase
    {
        const char* what;
        Bytes received;
        std::vector<Bytes> sent;
    };
    const SCase cases[] = {
        {"noise before the start is ignored", Bytes{0x00, 0x42, good[0], good[1], good[2], good[3], good[4]},
         {klotz::Seal({0xF0, 0x06, 0x2A})}},
        {"a wrong CRC is rejected", bad, {klotz::Seal({0xF0, 0x15, 0x01})}},
        {"an unknown long code is acknowledged", Request(9, static_cast<ECode>(0x1234), {1, 2}), {klotz::Seal({0xF0, 0x06, 0x09})}},
        {"queries with data", Request(3, ECode::SystemStatusQuery, {}), {klotz::Reply(3, ECode::SystemStatus, Bytes{1, 0})}},
        {"version", Request(4, ECode::SystemVersionQuery, {}),
         {klotz::Reply(4, ECode::SystemVersion, Bytes{'M', 'o', 'r', 'v', 'a', 'n', 't', 'i', 's', 0})}},
    };
    // All cases share one driver, so each also shows that the one before it left the parser
    // waiting for a new start byte.
    for (const SCase& c : cases)
    {
        driver->Feed(c.received);
        EXPECT_EQ(Sent(), c.sent) << c.what;
    }
    // A long message ends at its length byte's count: the longest is 261 bytes; bytes after a
    // broken one are noise until the next start.
    Bytes longest = {0xF0, 0x82, 0x01, 0xFF};
    // A length byte of 0xFF makes the message 261 bytes long. The 40 extra bytes are 0x55, never a
    // start byte, so exactly one reject is expected for the whole block.
    longest.resize(261 + 40, 0x55);
    driver->Feed(longest);
    EXPECT_EQ(Sent(), (std::vector<Bytes>{klotz::Seal({0xF0, 0x15, 0x01})}));
    driver->Feed(good);
    EXPECT_EQ(Sent(), (std::vector<Bytes>{klotz::Seal({0xF0, 0x06, 0x2A})}));
}

TEST_F(KlotzTest, CrosspointSetsReportEveryLevelOfTheMask)
{
    // Destination 3, source 7, mask 5, so levels 0 and 2 are reported and level 1 is not. The
    // seventh payload byte starts an entry that cannot be completed and is passed over, yet the
    // command is still answered.
    driver->Feed(Request(5, ECode::RouterCrosspointSet, {0x03, 0x00, 0x07, 0x00, 0x05, 0x00, /* a torn entry */ 0x01}));
    EXPECT_EQ(driver->TakeReports(), (std::vector<SReport>{{3, 7, 0}, {3, 7, 2}}));
    EXPECT_EQ(Sent(), (std::vector<Bytes>{klotz::Reply(5, ECode::RouterCommandStatus, Bytes{0, 0})}));
}

TEST_F(KlotzTest, StatusAnswersHoldWholeEntriesWithinTheReply)
{
    SetModelSource(targets[layers[0]][2], sources[layers[0]][9]);
    SetModelSource(targets[layers[2]][2], sources[layers[2]][4]);
    // Asks for levels 0 to 2 of destination 2 and level 0 of destination 3. The answered mask
    // shrinks from 7 to 5, and destination 3 is left out altogether.
    driver->Feed(Request(6, ECode::RouterCrosspointStatusQuery, {0x02, 0x00, 0x07, 0x00, 0x03, 0x00, 0x01, 0x00}));
    EXPECT_EQ(Sent(), (std::vector<Bytes>{klotz::Reply(6, ECode::RouterCrosspointStatus,
                                                        Bytes{0x02, 0x00, 0x05, 0x00, 0x09, 0x00, 0x04, 0x00})}))
        << "level 1 and destination 3 have no source";
    // With no source to tell, the answer changes to a command status instead of an empty
    // crosspoint status.
    driver->Feed(Request(7, ECode::RouterCrosspointStatusQuery, {0x03, 0x00, 0x07, 0x00}));
    EXPECT_EQ(Sent(), (std::vector<Bytes>{klotz::Reply(7, ECode::RouterCommandStatus, Bytes{0, 0})}));

    // 60 destinations with a source on level 0: entries of 6 bytes, 42 in the first reply.
    Bytes query;
    for (int t = 0; t < 60; ++t)
    {
        SetModelSource(targets[layers[0]][t], sources[layers[0]][t]);
        // Only level 0 is asked for, which keeps every answer entry at 6 bytes even where level 2
        // has a source too. The 60 questions take 240 bytes and so fit one request.
        query.insert(query.end(), {static_cast<uint8_t>(t), 0x00, 0x01, 0x00});
    }
    driver->Feed(Request(8, ECode::RouterCrosspointStatusQuery, query));
    const std::vector<Bytes> replies = Sent();
    ASSERT_EQ(replies.size(), 2u);
    // 42 entries are 252 payload bytes; one more would pass the limit of 253. The other parts are
    // the 6 bytes in front and the 2 CRC bytes.
    EXPECT_EQ(replies[0].size(), 6u + 42 * 6 + 2);
    EXPECT_EQ(replies[1].size(), 6u + 18 * 6 + 2);
    // Byte 6 is the first payload byte, the low byte of the first destination.
    EXPECT_EQ(replies[1][6], 42) << "the second reply goes on with the next whole entry";
}

// Output commands as GPI changes of the input table.
class KlotzGpiTest : public gpi_test::CGpiFixture
{
protected:
    void SetUp() override
    {
        CGpiFixture::SetUp();
        // Input 132 lies just past the window of 32 that starts at 100. It exists so that the test
        // of the size limit looks at a real input.
        for (int n : {100, 101, 103, 132})
            NewInput(n, "In " + std::to_string(n));
        m_Transport = std::make_shared<router_driver_test::CaptureTransport>();
        m_Driver.SetDisplayName("Klotz");
        m_Driver.AttachConnection(m_Transport);
        m_Transport->Open("");
    }
    // Feeds the command byte by byte and checks the answer before Run, so the answer may not
    // depend on the queued change having been carried out.
    void Command(CSerial_XSwitch_Klotz_DSeries& driver, ECode code, const Bytes& payload)
    {
        m_Clock.Advance(1);
        for (const uint8_t b : Request(1, code, payload))
            driver.ReceiveByte(b);
        EXPECT_EQ(m_Transport->Take(), (std::vector<Bytes>{klotz::Reply(1, ECode::OutputCommandStatus, Bytes{0, 0})}));
        Run();
    }

    CSerial_XSwitch_Klotz_DSeries m_Driver;
    std::shared_ptr<router_driver_test::CaptureTransport> m_Transport;
};

TEST_F(KlotzGpiTest, OutputCommandsChangeTheInputsFromTheBase)
{
    m_Driver.GetSettings().SetAttribute("GPI-Base", "#100");
    m_Driver.LoadSettings();
    // Stops the test here if the base was not taken over, since all later input numbers are
    // counted from it.
    ASSERT_EQ(m_Driver.GetGpiBase(), 100);
    Command(m_Driver, ECode::OutputPulseHigh, {0x00, 0x00, 0x08, 0x00, 0x00, 0x00});  // group 0, bit 3
    EXPECT_TRUE(Level(eeGpiTable_Inputs, 103)) << "GPI 103 pulses high";
    Advance(600);
    EXPECT_FALSE(Level(eeGpiTable_Inputs, 103)) << "and falls back";
    Command(m_Driver, ECode::OutputSet, {0x01, 0x00, 0x01, 0x00, 0x00, 0x00});  // group 1, bit 0: index 32
    EXPECT_FALSE(Level(eeGpiTable_Inputs, 132)) << "past GPI-Size";
    Command(m_Driver, ECode::OutputSet, {0x00, 0x00, 0x03, 0x00, 0x00, 0x00});
    EXPECT_TRUE(Level(eeGpiTable_Inputs, 100)) << "OutputSet sets";
    EXPECT_TRUE(Level(eeGpiTable_Inputs, 101));
    // Only the bits in the mask are touched: 100 is cleared while 101 keeps the level set just
    // before.
    Command(m_Driver, ECode::OutputClear, {0x00, 0x00, 0x01, 0x00, 0x00, 0x00});
    EXPECT_FALSE(Level(eeGpiTable_Inputs, 100));
    EXPECT_TRUE(Level(eeGpiTable_Inputs, 101));
}

// Command still expects the zero status, so the device gets its normal answer even though the
// output command has no effect.
TEST_F(KlotzGpiTest, WithoutABaseOutputCommandsChangeNothing)
{
    m_Driver.LoadSettings();
    EXPECT_EQ(m_Driver.GetGpiBase(), -1);
    Command(m_Driver, ECode::OutputSet, {0x00, 0x00, 0x01, 0x00, 0x00, 0x00});
    EXPECT_FALSE(Level(eeGpiTable_Inputs, 100));
}

}  // namespace klotz_dseries_test
