// PESA PERC2: the start-up requests, notifications, the sources of targets and takes.
#include "drivers/routers/pesa_perc2.h"

#include <gtest/gtest.h>

#include <thread>

#include "comm/protocol_table.h"
#include "drivers/routers/router_driver_test_support.h"
#include "model/layer.h"

namespace pesa_perc2_test {

using Perc2 = router_driver_test::Recording<CSerial_XSwitch_Pesa_Perc2>;
using Bytes = std::vector<uint8_t>;
using router_driver_test::SReport;

/// The payload of 229 for one target (1-based numbers; sources by level, 0 = none).
Bytes Record(uint16_t target, const std::map<int, uint16_t>& sources)
{
    Bytes record;
    perc2::AppendU16(record, target);
    // A level missing from the map is written as 0, so a record has the same length whatever it
    // names; the messages with several records rely on that.
    for (int level = 0; level < CSerial_XSwitch_Pesa_Perc2::kLevelCount; ++level)
        perc2::AppendU16(record, sources.count(level) ? sources.at(level) : 0);
    return record;
}
Bytes Message(uint32_t command, const Bytes& payload) { return perc2::Encode(command, payload); }

TEST(Perc2Registration, RowMakesTheDriver)
{
    const SSerialProtocolInfo* row = FindProtocol("X-Switch-Pesa-Perc2");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->GetDevices(), (std::vector<std::pair<std::string, std::string>>{{"PESA", "Perc2 - X-Switch"}}));
    // The factory returns the base type, so the cast proves that the row creates this very driver.
    std::unique_ptr<CSerial_AdminItem> item(CreateDriver(*row));
    auto* driver = dynamic_cast<CSerial_XSwitch_Pesa_Perc2*>(item.get());
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(driver->GetLayerCount(), 17);
}

TEST(Perc2Frames, ConnectCarriesTheTargetAndTheLevelsSlot)
{
    // Target 9 is sent as number 10. One 16-bit slot per level follows, and only slot 16 is
    // filled, with source 0 as number 1: 4 + 2 + 17 * 2 = 40 bytes.
    Bytes payload{0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x0A};
    for (int slot = 0; slot < 17; ++slot)
        perc2::AppendU16(payload, slot == 16 ? 1 : 0);
    ASSERT_EQ(payload.size(), 40u);
    EXPECT_EQ(CSerial_XSwitch_Pesa_Perc2::EncodeConnect(9, 0, 16), perc2::Encode(124, payload));
    const Bytes disconnect = CSerial_XSwitch_Pesa_Perc2::EncodeConnect(9, -1, 3);
    // The first 8 bytes are the message header. In the payload the slots begin at byte 6, so level
    // 3 is at byte 12.
    EXPECT_EQ(perc2::ReadU16(std::span(disconnect).subspan(8), 6 + 2 * 3), 0) << "source -1 leaves the slot at 0";
}

class Perc2Test : public router_driver_test::DriverFixture<Perc2>
{
protected:
    Perc2& Make()
    {
        CmLayer* layer = MakeLayer("P", 8);
        AttachDriver("Perc2", {layer, layer, layer}, {}).LoadSettings();
        return *driver;
    }
    std::vector<uint32_t> SentCommands()
    {
        std::vector<uint32_t> commands;
        for (const Bytes& write : transport->Take())
            commands.push_back(perc2::ReadU32(write, 0));
        return commands;
    }
};

TEST_F(Perc2Test, ConnectionRegistersAndReadsAllActivationRegisters)
{
    Make();
    // Registration (140) goes out twice: once for the connection and once when the first tick
    // finds the item running. The second tick sees no change and sends nothing, and attaching the
    // document repeats only the read (236).
    driver->OnConnected();
    EXPECT_EQ(SentCommands(), (std::vector<uint32_t>{140, 236}));
    driver->OnTick(10);
    EXPECT_EQ(SentCommands(), (std::vector<uint32_t>{140})) << "the item became running";
    driver->OnTick(10);
    EXPECT_TRUE(SentCommands().empty());
    driver->OnDocumentAttached();
    EXPECT_EQ(SentCommands(), (std::vector<uint32_t>{236}));
}

TEST_F(Perc2Test, SourcesOfTargetsReportOnceAndManyRecordsOnlyAsFarAsThePayloadHolds)
{
    Make();
    // Target number 5 and source number 3 on level 2 become target 4 and source 2. The same record
    // again changes nothing and adds no report.
    driver->Feed(Message(229, Record(5, {{2, 3}})));
    driver->Feed(Message(229, Record(5, {{2, 3}})));
    EXPECT_EQ(driver->TakeReports(), (std::vector<SReport>{{4, 2, 2, 0}}));
    EXPECT_TRUE(driver->IsItemOnline());
    // 237: three records announced, two and a half present.
    Bytes many;
    perc2::AppendU16(many, 3);
    for (const Bytes& r : {Record(1, {{0, 7}}), Record(4800, {{1, 4800}}), Record(3, {{0, 1}})})
        many.insert(many.end(), r.begin(), r.end());
    // Cuts into the third record behind its level 0 source, which is still complete. It must go
    // unreported all the same: a record counts only when it is there in full.
    many.resize(many.size() - 10);
    driver->Feed(Message(237, many));
    EXPECT_EQ(driver->TakeReports(), (std::vector<SReport>{{0, 6, 0, 0}, {4799, 4799, 1, 0}}));
    // Target 0 or 4801 and source 4801 are not reported.
    driver->Feed(Message(229, Record(0, {{0, 2}})));
    driver->Feed(Message(229, Record(4801, {{0, 2}})));
    driver->Feed(Message(229, Record(7, {{0, 4801}})));
    EXPECT_TRUE(driver->TakeReports().empty());
}

TEST_F(Perc2Test, ChangeNotificationAsksForThatTarget)
{
    Make();
    Bytes notification;
    perc2::AppendU32(notification, 0);
    perc2::AppendU32(notification, 12);
    perc2::AppendU32(notification, 0x4000);
    driver->Feed(Message(205, notification));
    // 0xE4 is command 228, followed by the payload length 2 and target number 12 as it was
    // notified, still counted from 1.
    EXPECT_EQ(transport->Take(), (std::vector<Bytes>{{0, 0, 0, 0xE4, 0, 0, 0, 2, 0x00, 0x0C}}));
    // Turns the last word from 0x4000 into 0x4001, another kind of event, which must not cause a
    // request.
    notification[11] = 0x01;
    driver->Feed(Message(205, notification));
    driver->Feed(Message(2, {}));
    EXPECT_TRUE(transport->Take().empty()) << "other events and NAKs";
}

TEST_F(Perc2Test, TakesForLevelsAboveSixteenAreRefused)
{
    Make();
    // Level 16 is the last of the 17 levels, so 17 is the first one refused, and nothing may be
    // sent for it.
    EXPECT_TRUE(driver->SetCrosspoint(9, 0, 16));
    EXPECT_EQ(transport->Take(), (std::vector<Bytes>{CSerial_XSwitch_Pesa_Perc2::EncodeConnect(9, 0, 16)}));
    EXPECT_FALSE(driver->SetCrosspoint(9, 0, 17));
    EXPECT_TRUE(transport->Take().empty());
}

TEST_F(Perc2Test, LengthPastTheBufferClosesTheConnectionAndTheNextOneIsInStep)
{
    Make();
    // A header alone, announcing 0x1000 = 4096 payload bytes; the length is enough to give up,
    // before a payload byte arrives.
    driver->Feed(Bytes{0, 0, 0, 229, 0, 0, 0x10, 0x00});
    EXPECT_NE(m_Trace.Text().find("does not fit the buffer, connection closed"), std::string::npos);
    driver->Feed(Message(229, Record(5, {{2, 3}})));
    EXPECT_TRUE(driver->TakeReports().empty()) << "out of step until the new connection";
    // Resets the reading, so the record that was swallowed above is now understood and reported.
    driver->OnConnected();
    driver->Feed(Message(229, Record(5, {{2, 3}})));
    EXPECT_EQ(driver->TakeReports(), (std::vector<SReport>{{4, 2, 2, 0}}));
}

TEST_F(Perc2Test, ConcurrentTakesAndMessagesThenDestroyedWithWritesPending)
{
    Make();
    // Takes run on a second thread while this one feeds messages, so both work on the driver's
    // state at once. The targets, levels and sources used are all in range, which keeps either
    // side from returning early.
    std::thread takes([&] {
        for (int i = 0; i < 200; ++i)
            driver->SetCrosspoint(i % 8, i % 5, i % 17);
    });
    for (int i = 0; i < 200; ++i)
        driver->Feed(Message(229, Record(static_cast<uint16_t>(i % 8 + 1), {{i % 3, static_cast<uint16_t>(i % 5 + 1)}})));
    takes.join();
    EXPECT_FALSE(transport->Take().empty());
    // Leaves a write in the transport that nobody has taken when the driver is destroyed.
    driver->SetCrosspoint(1, 1, 0);
    driver.reset();
}

}  // namespace pesa_perc2_test
