#include "drivers/routers/probel_p08x.h"

#include <gtest/gtest.h>

#include "comm/protocol_table.h"
#include "drivers/routers/probel_p08_test_fixture.h"

namespace probel_p08x_test {

using namespace p08_test;
using P08x = CSerial_XSwitch_probel_P08x;
using DriverX = router_driver_test::Recording<P08x>;

TEST(ProbelP08xRegistration, TheRoute6000RowMakesTheDriverWithSixteenMatrices)
{
    const SSerialProtocolInfo* protocol = FindProtocol("X-Switch-probel-P08x");
    ASSERT_NE(protocol, nullptr);
    EXPECT_STREQ(protocol->title, "XSwitch - Studer Route6000");
    EXPECT_STREQ(protocol->defaultSettings, "38400,E,8,1");
    EXPECT_EQ(protocol->flags, 0x84000000u);
    EXPECT_EQ(protocol->maxCount, 16u);
    EXPECT_EQ(protocol->GetDevices(), (std::vector<std::pair<std::string, std::string>>{{"Studer", "Route6000"}}));
    std::unique_ptr<CSerial_AdminItem> item(CreateDriver(*protocol));
    auto* driver = dynamic_cast<P08x*>(item.get());
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(driver->GetLayerCount(), 16);
}

class P08xTest : public P08FixtureOf<DriverX>
{
protected:
    /// Matrices 0, 1 and 2 bound to three remote layers.
    void MakeThree()
    {
        m0 = AddLayer("M0", 8, 8);
        m1 = AddLayer("M1", 400, 1100, "B");
        m2 = AddLayer("M2", 1100, 8, "C");
        Make(m0, {{layer_binding::AssociatedName(1, 0), m1->GetRsn().Format()},
                  {layer_binding::AssociatedName(2, 0), m2->GetRsn().Format()}});
        Establish();
    }
    CmLayer* m0 = nullptr;
    CmLayer* m1 = nullptr;
    CmLayer* m2 = nullptr;
};

struct STakeCase
{
    int target, source, matrix;
    Bytes wire;
};

TEST_F(P08xTest, TakesGoOutAsTheRouterExpectsThem)
{
    MakeThree();
    const STakeCase cases[] = {
        {5, 3, 0, {0x10, 0x02, 0x02, 0x00, 0x00, 0x05, 0x03, 0x05, 0xF1, 0x10, 0x03}},
        {300, 1000, 1, {0x10, 0x02, 0x02, 0x10, 0x10, 0x27, 0x2C, 0x68, 0x05, 0x2E, 0x10, 0x03}},
        {1024, 7, 2, {0x10, 0x02, 0x82, 0x02, 0x00, 0x04, 0x00, 0x00, 0x07, 0x07, 0x6A, 0x10, 0x03}},
    };
    for (const STakeCase& c : cases)
    {
        EXPECT_TRUE(driver->SetCrosspoint(c.target, c.source, c.matrix));
        EXPECT_EQ(transport->Take(), (std::vector<Bytes>{c.wire})) << c.target;
    }
    // A driver layer that is no matrix has no table: refused, nothing sent.
    EXPECT_FALSE(driver->SetCrosspoint(3, 4, 16));
    EXPECT_TRUE(transport->Take().empty());
}

TEST_F(P08xTest, PollsAndAnswersToBadFrames)
{
    Make(AddLayer("M0", 8, 8));
    driver->SendCardStatusRequest();
    driver->SendCardStatusProbe();
    EXPECT_EQ(transport->Take(), (std::vector<Bytes>{{0x10, 0x02, 0x08, 0x01, 0xF7, 0x10, 0x03},
                                                     {0x10, 0x02, 0x08, 0x01, 0xF8, 0x10, 0x03}}));
    driver->Feed(Bytes{0x10, 0x02, 0x02, 0x00, 0x00, 0x05, 0x03, 0x05, 0xF2, 0x10, 0x03});  // checksum off by one
    EXPECT_EQ(transport->Take(), (std::vector<Bytes>{Nak()}));
    EXPECT_TRUE(driver->TakeReports().empty());
}

// Commands a Route6000 does not use are acknowledged and change nothing: a card status naming
// the idle card leaves the link active, tie-line and salvo messages get no answer.
TEST_F(P08xTest, CommandsOutsideTheRouteSixThousandSetAreOnlyAcknowledged)
{
    CmLayer* layer = AddLayer("M0", 8, 8);
    Report(Target(layer, 2), Source(layer, 5));
    Make(layer);
    Establish();
    const Bytes ignored[] = {
        {0x09, 0x00},                               // card status: idle card
        {0x70, 0x00, 0x00, 2},                      // tie-line interrogate
        {0x78, 0x00, 0x00, 2, 3, 1},                // connect on go
        {0x7C, 0x01},                               // salvo interrogate
        {0x72, 0x00, 0x00},                         // associated names request
    };
    for (const Bytes& message : ignored)
    {
        Receive(message);
        EXPECT_EQ(FramesOf(transport->Take()), (std::vector<Bytes>{Ack()})) << int(message[0]);
    }
    EXPECT_TRUE(driver->IsActiveCard());
    // The commands it uses still work: an interrogation is answered with the model's source.
    Receive({0x01, 0x00, 0x00, 2});
    EXPECT_EQ(Sent(), (std::vector<Bytes>{{0x03, 0x00, 0x00, 0x02, 0x05}}));
}

TEST_F(P08xTest, ParkAndTallyDumpsOfTheSharedLink)
{
    CmLayer* layer = AddLayer("M0", 191, 191);
    CmSignal* park = MakeSignal("Park");
    ASSERT_TRUE(park->SetSourceIndex(layer, -2));
    layer->SetParkSignalIfUnset(park);
    Report(Target(layer, 130), Source(layer, 9));
    Make(layer);
    Establish();
    Receive({0x02, 0x00, 0x07, 6, 0x7F});  // connect to 1023: the park source, cleared
    EXPECT_EQ(driver->TakeReports(), (std::vector<SReport>{{6, CSerial_XSwitch::kParkSource, 0, 0, true, false}}));

    Receive({0x15, 0x00});
    const std::vector<Bytes> sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ((Bytes{sent[0][0], sent[0][2], sent[0][3]}), (Bytes{0x16, 127, 0}));
    EXPECT_EQ((Bytes{sent[1][0], sent[1][2], sent[1][3]}), (Bytes{0x16, 64, 127}));
    EXPECT_EQ(sent[1][4 + 3], 9);     // destination 130
    EXPECT_EQ(sent[1][4], 0xFF);      // destination 127: no source
}


// Link user Studio A (priority 5) against a holder 7:Studio B: the peer's connect is refused
// with E001 and not reported; once the user is gone the router's tally of that same crosspoint
// is reported.
TEST_F(P08xTest, ARefusedConnectLeavesTheLaterTallyToBeReported)
{
    CmLayer* layer = AddLayer("M0", 16, 16);
    Target(layer, 7)->SetLabel(17, "7:Studio B");
    Make(layer);
    Establish();
    const std::string name = "Studio A";
    Bytes user{0x60, 0xFB, 0x15, 0x00, 0x05};
    user.insert(user.end(), name.begin(), name.end());
    Receive(user);
    Receive({0x02, 0x00, 0x00, 7, 3});
    const std::vector<Bytes> sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0][0], 0x4E);
    EXPECT_EQ(std::string(sent[0].begin() + 3, sent[0].begin() + 7), "E001");
    EXPECT_TRUE(driver->TakeReports().empty());
    Receive({0x60, 0xFB, 0x15, 0x00, 0x00});  // no link user any more
    Receive({0x03, 0x00, 0x00, 7, 3});
    EXPECT_EQ(driver->TakeReports(), (std::vector<SReport>{{7, 3, 0, 2, false, false}}));
}

// The tally-label scan looks at 4,096 targets a pass and resumes after them.
TEST_F(P08xTest, TheTallyLabelScanResumesWhereItStopped)
{
    CmLayer* layer = AddLayer("M0", 5000, 2);
    Make(layer, {{"Layer-00/Target Label 2", "Tally"}});
    Establish();
    Receive({0x67, 0x02, 1, 0x00, 0});  // the peer asks for a name: the matrix is in use
    Sent();
    for (const int t : {10, 4500})
    {
        Target(layer, t)->SetSourceItemTally(0x1);
        Target(layer, t)->UpdateTally(nullptr);
        ASSERT_EQ(Target(layer, t)->GetTally() & 0x7, 0x1u);
    }
    auto destinations = [&] {
        std::vector<int> numbers;
        for (const Bytes& m : Sent())
            if (m[0] == 0x6B)
                numbers.push_back(m[3] << 8 | m[4]);
        return numbers;
    };
    driver->SendTallyLevels();
    EXPECT_EQ(destinations(), std::vector<int>{10});
    driver->SendTallyLevels();
    EXPECT_EQ(destinations(), std::vector<int>{4500});
    driver->SendTallyLevels();
    EXPECT_TRUE(destinations().empty());
}

}  // namespace probel_p08x_test
