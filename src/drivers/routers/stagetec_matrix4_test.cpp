// StageTec Nexus Matrix4: messages byte for byte, acknowledgements, announcement, crosspoint and
// disconnect lists, keep-alive and supervision on a recording transport and a fake clock.
#include "drivers/routers/stagetec_matrix4.h"

#include <gtest/gtest.h>

#include "comm/protocol_table.h"
#include "drivers/routers/router_driver_test_support.h"
#include "model/layer.h"

namespace stagetec_matrix4_test {

using Matrix4 = router_driver_test::Recording<CSerial_XSwitch_StageTec_Matrix4>;
using Bytes = std::vector<uint8_t>;
using router_driver_test::SReport;
using fe_escaped_frame::ECheck;

Bytes Frame(const Bytes& message) { return fe_escaped_frame::Encode(message, ECheck::Sum); }
const Bytes kAck{0xFE, 0xFE};
const Bytes kNak{0xFE, 0xFD};
const Bytes kKeepAlive{0x00, 0xFF};

TEST(Matrix4Registration, RowMakesTheDriver)
{
    const SSerialProtocolInfo* row = FindProtocol("X-Switch-StageTec");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->GetDevices(), (std::vector<std::pair<std::string, std::string>>{{"StageTec", "Nexus Matrix4"}}));
    std::unique_ptr<CSerial_AdminItem> item(CreateDriver(*row));
    ASSERT_NE(dynamic_cast<CSerial_XSwitch_StageTec_Matrix4*>(item.get()), nullptr);
}

TEST(Matrix4Messages, TakesByteForByte)
{
    EXPECT_EQ(Frame(CSerial_XSwitch_StageTec_Matrix4::TakeMessage(1, 0x123, 0x456)),
              (Bytes{0x00, 0x0A, 0x01, 0x00, 0x14, 0x56, 0x23, 0x6F, 0xFF}));
    EXPECT_EQ(CSerial_XSwitch_StageTec_Matrix4::TakeMessage(2, 0x1FF, 4091), (Bytes{0x00, 0x0B, 0x02, 0x00, 0x01, 0xFF}));
    // A message byte FF travels as FE 01.
    EXPECT_EQ(Frame(CSerial_XSwitch_StageTec_Matrix4::TakeMessage(0, 0x0FF, 1)),
              (Bytes{0x00, 0x0A, 0x00, 0x00, 0x00, 0x01, 0xFE, 0x01, 0xFD, 0xFF}));
}

class Matrix4Test : public router_driver_test::DriverFixture<Matrix4>
{
protected:
    Matrix4& Make()
    {
        layer = MakeLayer("A", 8);
        for (int i = 0; i < 8; ++i)
        {
            MakeTarget("T" + std::to_string(i), layer);
            MakeSource("S" + std::to_string(i), layer);
        }
        AttachDriver("Nexus", {layer}, {}).LoadSettings();
        return *driver;
    }
    CmLayer* layer = nullptr;
};

TEST_F(Matrix4Test, AnnouncementListsAndAcknowledgements)
{
    Make();
    driver->Feed(Frame({0x00, 0x02, 0x00, 0x07}));
    EXPECT_EQ(transport->Take(), (std::vector<Bytes>{kAck, Frame({0x00, 0x57, 0x07, 0x00})}));
    EXPECT_EQ(driver->GetMatrixNumber(), 7);
    EXPECT_TRUE(driver->IsItemOnline());
    // Crosspoints: target 3 from source 5, target 4 from source 0 (cached, not reported).
    driver->Feed(Frame({0x00, 0x0A, 0x07, 0x00, 0x00, 0x05, 0x03, 0x00, 0x00, 0x04}));
    driver->Feed(Frame({0x00, 0x0A, 0x07, 0x00, 0x00, 0x05, 0x03}));  // unchanged
    driver->Feed(Frame({0x00, 0x0B, 0x07, 0x00, 0x00, 0x06}));        // target 6 disconnected
    EXPECT_EQ(driver->TakeReports(), (std::vector<SReport>{{3, 5, 0, 0}, {6, 4096, 0, 0}}));
    transport->Take();
    // A bad sum is refused; an unknown kind acknowledged and ignored; a bad escape drops the frame.
    Bytes bad = Frame({0x00, 0x0A, 0x07, 0x00, 0x00, 0x01, 0x02});
    bad[bad.size() - 2] ^= 1;
    driver->Feed(bad);
    driver->Feed(Frame({0x00, 0x33, 0x07, 0x00}));
    driver->Feed(Bytes{0x00, 0x0A, 0xFE, 0x41});
    EXPECT_EQ(transport->Take(), (std::vector<Bytes>{kNak, kAck}));
    EXPECT_TRUE(driver->TakeReports().empty());
    // A take in the announced matrix; the confirmation is reported although the target was known.
    EXPECT_TRUE(driver->SetCrosspoint(3, 5, 0));
    EXPECT_EQ(transport->Take(), (std::vector<Bytes>{Frame({0x00, 0x0A, 0x07, 0x00, 0x00, 0x05, 0x03})}));
    driver->Feed(Frame({0x00, 0x0A, 0x07, 0x00, 0x00, 0x05, 0x03}));
    EXPECT_EQ(driver->TakeReports(), (std::vector<SReport>{{3, 5, 0, 0}}));
    EXPECT_FALSE(driver->SetCrosspoint(4096, 0, 0));
}

TEST_F(Matrix4Test, KeepAliveAndSupervision)
{
    Make();
    driver->OnTick(999);
    EXPECT_TRUE(transport->Take().empty());
    driver->OnTick(1);
    EXPECT_EQ(transport->Take(), (std::vector<Bytes>{kKeepAlive}));
    driver->Feed(kKeepAlive);  // the router's answer: the next one 1 s on
    EXPECT_EQ(transport->Take(), (std::vector<Bytes>{kAck}));
    driver->OnTick(1000);
    EXPECT_EQ(transport->Take(), (std::vector<Bytes>{kKeepAlive}));
    driver->OnTick(3999);
    EXPECT_TRUE(transport->Take().empty());
    driver->OnTick(1);
    EXPECT_EQ(transport->Take(), (std::vector<Bytes>{kKeepAlive}));
    EXPECT_TRUE(driver->IsItemOnline());
    driver->OnTick(3000);  // 8 s since the last frame received
    EXPECT_TRUE(driver->HasCommProblem());
    driver->Feed(kKeepAlive);
    EXPECT_TRUE(driver->IsItemOnline());
}

}  // namespace stagetec_matrix4_test
