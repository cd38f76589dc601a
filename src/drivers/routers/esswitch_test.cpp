/*
 * Drives the ESswitch driver through a recording wrapper and compares the bytes it writes and the
 * crosspoints it reports with expected ones. The fixture supplies a small model with two bound
 * levels. Tests feed whole or broken frames, then drain the transport and the reports, so each
 * check sees only what its own step caused. Covered are takes and their filtering, status and
 * label answers, the splitting of long answers, and the time-outs.
 */
#include "drivers/routers/esswitch.h"

#include <gtest/gtest.h>

#include "comm/length_sum_frame.h"
#include "comm/protocol_table.h"
#include "drivers/routers/router_driver_test_support.h"
#include "model/layer.h"
#include "model/signal.h"

namespace esswitch_test {

using EsSwitch = router_driver_test::Recording<CSerial_XSwitch_EsSwitch>;
using SReport = router_driver_test::SReport;
using Bytes = std::vector<uint8_t>;
using router_driver_test::SetModelSource;

// Uses the same encoder as the driver, so these helpers alone would not notice a change of the
// frame format; the push spelled out byte by byte in the first test does.
Bytes Frame(const Bytes& data) { return length_sum_frame::Encode(data, length_sum_frame::ESum::LengthAndData); }
/// A message as the driver sends it: 23 01, the elements, 02.
Bytes Message(const Bytes& elements)
{
    Bytes data = {0x23, 0x01};
    data.insert(data.end(), elements.begin(), elements.end());
    data.push_back(0x02);
    return Frame(data);
}

// Levels 0 and 1 are bound, each with targets and sources 0 to 3; levels from 2 up have no layer.
// Answers therefore stop after level 1, while takes are still reported up to level 7.
class EsSwitchTest : public router_driver_test::DriverFixture<EsSwitch>
{
protected:
    EsSwitchTest()
    {
        for (const char* name : {"L0", "L1"})
        {
            CmLayer* layer = MakeLayer(name, 8);
            layers.push_back(layer);
            for (int i = 0; i < 4; ++i)
            {
                targets[layer].push_back(MakeTarget(std::string(name) + "T" + std::to_string(i), layer));
                sources[layer].push_back(MakeSource(std::string(name) + "S" + std::to_string(i), layer));
            }
        }
        AttachDriver("ES", layers, {});
        driver->LoadSettings();
    }
    // Empties the record as it reads it, and is also called just to discard earlier output.
    std::vector<Bytes> Sent() { return transport->Take(); }

    std::vector<CmLayer*> layers;
    std::map<CmLayer*, std::vector<CmSignal*>> targets;
    std::map<CmLayer*, std::vector<CmSignal*>> sources;
};

TEST_F(EsSwitchTest, TakesAreAcknowledgedThenReported)
{
    struct SCase
    {
        const char* what;
        Bytes received;
        std::vector<Bytes> sent;
        std::vector<SReport> reports;
    };
    // Reports read target, source, level. The cases run in order on one driver and build on each
    // other: the repeat is silent because of the first case, and level 255 leaves out level 1
    // because that take is already known. The out-of-range frame holds level 8 and then source
    // 0x1000, which is 4096.
    const SCase cases[] = {
        {"a take", Frame({0x42, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03}), {{0x04}}, {{3, 2, 1}}},
        {"the same take again", Frame({0x42, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03}), {{0x04}}, {}},
        {"level 255: every level whose take changed", Frame({0x42, 0x00, 0xFF, 0x00, 0x02, 0x00, 0x03}), {{0x04}},
         {{3, 2, 0}, {3, 2, 2}, {3, 2, 3}, {3, 2, 4}, {3, 2, 5}, {3, 2, 6}, {3, 2, 7}}},
        {"a list take", Frame({0x47, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x05, 0x00, 0x06}), {{0x04}},
         {{1, 5, 0}, {1, 6, 0}}},
        {"a timed take, reported at once", Frame({0x27, 0x00, 0x24, 10, 20, 30, 5, 0x42, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00}),
         {{0x04}}, {{0, 7, 0}}},
        {"out of range", Frame({0x42, 0x00, 0x08, 0x00, 0x01, 0x00, 0x01, 0x42, 0x00, 0x00, 0x10, 0x00, 0x00, 0x01}), {{0x04}}, {}},
        {"an unknown opcode ends the frame", Frame({0x99, 0x42, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02}), {{0x04}}, {}},
        {"a bad checksum", Bytes{0x02, 0x01, 0x00, 0x00}, {{0x05}}, {}},
    };
    for (const SCase& c : cases)
    {
        driver->Feed(c.received);
        EXPECT_EQ(Sent(), c.sent) << c.what;
        EXPECT_EQ(driver->TakeReports(), c.reports) << c.what;
    }
    // A push of its own makes the controller's next take there count again.
    EXPECT_TRUE(driver->SetCrosspoint(3, 2, 1));
    // LEN 0x0C counts the twelve bytes from 23 to the closing 02. LEN and data add up to 0x80, so
    // the checksum is 0x100 - 0x80 = 0x80.
    EXPECT_EQ(Sent(), (std::vector<Bytes>{{0x02, 0x0C, 0x23, 0x01, 0x47, 0x00, 0x01, 0x00, 0x03, 0x00, 0x01, 0x00, 0x02, 0x02,
                                           static_cast<uint8_t>(0x100 - ((0x0C + 0x23 + 0x01 + 0x47 + 0x01 + 0x03 + 0x01 + 0x02 + 0x02) & 0xFF))}}));
    // The very take that was dropped as a repeat above is reported now, because SetCrosspoint made
    // the driver forget target 3 on level 1.
    driver->Feed(Frame({0x42, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03}));
    EXPECT_EQ(driver->TakeReports(), (std::vector<SReport>{{3, 2, 1}}));
    // The first values past the limits: 4095 and level 7 are the last ones accepted.
    EXPECT_FALSE(driver->SetCrosspoint(4096, 0, 0));
    EXPECT_FALSE(driver->SetCrosspoint(0, 0, 8));
}

TEST_F(EsSwitchTest, StatusAndLabelRequests)
{
    SetModelSource(targets[layers[0]][1], sources[layers[0]][3]);
    sources[layers[1]][0]->SetLabel(1, "Cam 1");
    // Discards whatever the setup may have written, so the first case sees only its own answer.
    Sent();
    struct SCase
    {
        const char* what;
        Bytes received;
        std::vector<Bytes> sent;
    };
    // Requests carry no level of their own. Where a case needs another level or matrix, it opens
    // with a take whose numbers are 0x1000: the take is refused, but its matrix and level stay for
    // the request.
    const SCase cases[] = {
        {"G, one destination", Frame({0x60, 0x44, 0x00, 0x01, 0x22, 'G'}),
         {{0x04}, Message({0x47, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x03})}},
        {"G, a destination without source", Frame({0x60, 0x44, 0x00, 0x02, 0x22, 'G'}),
         {{0x04}, Message({0x47, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00})}},
        {"G, a destination that does not exist", Frame({0x60, 0x44, 0x00, 0x06, 0x22, 'G'}), {{0x04}, Message({})}},
        {"G, level 255 answers the bound levels 0 and 1 only", Frame({0x42, 0x05, 0xFF, 0x10, 0x00, 0x10, 0x00, 0x60, 0x44, 0x00, 0x00, 0x22, 'G'}),
         {{0x04}, Message({0x47, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00}), Message({0x47, 0x05, 0x01, 0x00, 0x00, 0x00, 0x00})}},
        {"N, one source", Frame({0x42, 0x00, 0x01, 0x10, 0x00, 0x10, 0x00, 0x60, 0x43, 0x00, 0x00, 0x22, 'N'}),
         {{0x04}, Message({0x4E, 0x00, 0x01, 0x00, 0x00, 0x00, 0x05, 'C', 'a', 'm', ' ', '1'})}},
    };
    for (const SCase& c : cases)
    {
        driver->Feed(c.received);
        EXPECT_EQ(Sent(), c.sent) << c.what;
    }
}

// Every answer stays within 255 data bytes and its frame starts below 240 bytes; whole entries.
TEST_F(EsSwitchTest, LongLabelAnswersAreSplitIntoWholeElements)
{
    for (int i = 0; i < 4; ++i)
        targets[layers[0]][i]->SetLabel(1, std::string(100, static_cast<char>('a' + i)));
    // Destination 0xFFFF asks for all labels of level 0. Each element has 7 + 100 = 107 bytes; two
    // make 2 + 214 + 1 = 217 data bytes, a third would make 324, so the four labels go out in two
    // messages.
    driver->Feed(Frame({0x60, 0x44, 0xFF, 0xFF, 0x22, 'O'}));
    std::vector<Bytes> sent = Sent();
    ASSERT_EQ(sent.size(), 3u) << "the acknowledge and two messages";
    int elements = 0;
    for (size_t i = 1; i < sent.size(); ++i)
    {
        EXPECT_LE(sent[i][1], 255);
        // The three bytes beyond LEN are STX, LEN itself and the checksum.
        EXPECT_EQ(sent[i][1] + 3u, sent[i].size());
        // Without 23 01 and 02, the data must be made of whole 107-byte elements: (217 - 3) / 107
        // = 2.
        elements += (sent[i][1] - 3) / (7 + 100);
    }
    EXPECT_EQ(elements, 4);
}

TEST_F(EsSwitchTest, StartSupervisionAndTorn)
{
    // One millisecond short of the first time-out, so the next tick of 1 ms hits the limit
    // exactly.
    driver->OnTick(999);
    EXPECT_FALSE(driver->HasCommProblem());
    driver->OnTick(1);
    EXPECT_TRUE(driver->HasCommProblem()) << "nothing valid within 1 s of the start";
    // Announces seven data bytes but delivers one. Were it not dropped, the good frame below would
    // be swallowed as its remaining data.
    driver->Feed(Bytes{0x02, 0x07, 0x42});
    driver->OnTick(1000);  // the torn frame is dropped
    driver->Feed(Frame({0x42, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02}));
    EXPECT_EQ(driver->TakeReports(), (std::vector<SReport>{{2, 1, 0}}));
    EXPECT_TRUE(driver->IsItemOnline());
    // Long enough for the 10 s countdown to run out again, which must not report a second failure.
    driver->OnTick(20000);
    EXPECT_TRUE(driver->IsItemOnline()) << "the failure is reported at the start only";
}

}  // namespace esswitch_test
