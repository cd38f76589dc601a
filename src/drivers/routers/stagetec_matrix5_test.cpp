// StageTec Nexus Matrix5: messages and blocks byte for byte, packet mode (numbering,
// acknowledgements, repeats, retries, the batch gate, bounds of received datagrams) and line
// mode (CRC frames, one outstanding, start-up delay, supervision) on a recording transport and a
// fake clock.
#include "drivers/routers/stagetec_matrix5.h"

#include <gtest/gtest.h>

#include <cstring>

#include "comm/protocol_table.h"
#include "core/precise_clock.h"
#include "drivers/routers/router_driver_test_support.h"
#include "model/layer.h"

namespace stagetec_matrix5_test {

using Matrix5 = router_driver_test::Recording<CSerial_XSwitch_StageTec_Matrix5>;
using Driver = CSerial_XSwitch_StageTec_Matrix5;
using Bytes = std::vector<uint8_t>;
using router_driver_test::SReport;
using fe_escaped_frame::ECheck;

const Bytes kAnnounce7{0x00, 0x04, 0x00, 0x07};
const Bytes kAsk7{0x00, 0x32, 0x07, 0x00};

/// A datagram of the router: header and one block per payload.
Bytes Datagram(uint8_t flags, uint16_t ack, uint16_t first, const std::vector<Bytes>& payloads)
{
    Bytes datagram = Driver::EncodeHeader(flags | (payloads.empty() ? 0 : Driver::eeFlag_Blocks), ack, first,
                                          static_cast<uint8_t>(payloads.size()));
    for (const Bytes& payload : payloads)
    {
        const Bytes block = Driver::EncodeBlock(payload);
        datagram.insert(datagram.end(), block.begin(), block.end());
    }
    return datagram;
}

/// What a datagram of ours says.
struct SSeen
{
    uint8_t flags = 0;
    uint16_t ack = 0;
    uint16_t first = 0;
    std::vector<Bytes> payloads;
};

SSeen Read(const Bytes& datagram)
{
    SSeen seen;
    EXPECT_GE(datagram.size(), Driver::kHeaderLength);
    if (datagram.size() < Driver::kHeaderLength)
        return seen;
    seen.flags = datagram[12];
    seen.ack = static_cast<uint16_t>(datagram[14] << 8 | datagram[15]);
    seen.first = static_cast<uint16_t>(datagram[16] << 8 | datagram[17]);
    std::vector<Driver::RxMessage> blocks;
    EXPECT_TRUE(Driver::DecodeBlocks(datagram, blocks));
    for (const Driver::RxMessage& block : blocks)
        seen.payloads.emplace_back(block.payload.begin(), block.payload.end());
    return seen;
}

TEST(Matrix5Registration, RowMakesTheDriver)
{
    const SSerialProtocolInfo* row = FindProtocol("X-Switch-StageTec-Matrix5");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->GetDevices(), (std::vector<std::pair<std::string, std::string>>{{"StageTec", "Nexus Matrix5"}}));
    std::unique_ptr<CSerial_AdminItem> item(CreateDriver(*row));
    ASSERT_NE(dynamic_cast<CSerial_XSwitch_StageTec_Matrix5*>(item.get()), nullptr);
}

TEST(Matrix5Messages, SalvosBlocksAndHeaders)
{
    std::vector<Driver::Salvo> salvo;
    for (uint16_t i = 0; i < 16; ++i)
        salvo.push_back({static_cast<uint16_t>(0x100 + i), static_cast<uint16_t>(0x0203 + i)});
    const auto messages = Driver::SalvoMessages(9, salvo);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].size(), 64u);
    EXPECT_EQ(messages[1], (Bytes{0x00, 0x28, 0x09, 0x00, 0x02, 0x12, 0x01, 0x0F}));
    EXPECT_EQ(Bytes(messages[0].begin(), messages[0].begin() + 8), (Bytes{0x00, 0x28, 0x09, 0x00, 0x02, 0x03, 0x01, 0x00}));

    struct
    {
        size_t payload;
        size_t block;
    } const lengths[] = {{4, 16}, {6, 24}, {12, 24}, {13, 32}, {64, 80}};
    for (const auto& row : lengths)
    {
        const Bytes block = Driver::EncodeBlock(Bytes(row.payload, 0xAB));
        EXPECT_EQ(block.size(), row.block) << row.payload;
        EXPECT_EQ(block[4], row.block / 8);
        EXPECT_EQ(block[8], row.payload - 4);
        EXPECT_EQ(std::memcmp(block.data(), "MSG_", 4), 0);
    }
    EXPECT_EQ(Driver::EncodeHeader(Driver::eeFlag_Ack, 0x1234, 0x0102, 3),
              (Bytes{'M', 'T', 'X', '5', 4, 0, 0, 0, 0, 1, 0, 1, 0x03, 0, 0x12, 0x34, 0x01, 0x02, 3,
                     0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(Matrix5Messages, ReceivedBlocksAreBoundedByTheDatagram)
{
    const Bytes good = Datagram(0, 0, 5, {kAnnounce7, Bytes(6, 1)});
    struct
    {
        const char* what;
        Bytes datagram;
        bool whole;
        size_t blocks;
    } cases[] = {
        {"two blocks", good, true, 2},
        {"count above the blocks present", [&] { Bytes d = good; d[18] = 9; return d; }(), false, 2},
        {"block length past the end", [&] { Bytes d = good; d[32 + 16 + 4] = 200; return d; }(), false, 1},
        {"block length zero", [&] { Bytes d = good; d[32 + 4] = 0; return d; }(), false, 0},
        {"payload longer than its block", [&] { Bytes d = good; d[32 + 8] = 40; return d; }(), false, 0},
        {"cut inside a block header", Bytes(good.begin(), good.begin() + 36), false, 0},
    };
    for (const auto& c : cases)
    {
        std::vector<Driver::RxMessage> blocks;
        EXPECT_EQ(Driver::DecodeBlocks(c.datagram, blocks), c.whole) << c.what;
        EXPECT_EQ(blocks.size(), c.blocks) << c.what;
    }
}

class Matrix5Test : public router_driver_test::DriverFixture<Matrix5>
{
protected:
    Matrix5& Make(bool packet)
    {
        layer = MakeLayer("A", 8);
        for (int i = 0; i < 8; ++i)
        {
            MakeTarget("T" + std::to_string(i), layer);
            MakeSource("S" + std::to_string(i), layer);
        }
        AttachDriver("Nexus", {layer}, {}, packet ? "127.0.0.1:4000 (UDP)" : "").LoadSettings();
        return *driver;
    }
    void Receive(const Bytes& datagram) { driver->ReceiveBlock(datagram.data(), datagram.size()); }
    std::vector<SSeen> Sent()
    {
        std::vector<SSeen> seen;
        for (const Bytes& datagram : transport->Take())
            seen.push_back(Read(datagram));
        return seen;
    }
    /// The batch window passes.
    void NextWindow()
    {
        clock.Advance(Driver::kBatchWindowMs + 1);
        driver->OnTick(Driver::kBatchWindowMs + 1);
    }
    void Take(std::initializer_list<std::pair<int, int>> pairs)
    {
        driver->BeginSalvo();
        for (const auto& [target, source] : pairs)
            EXPECT_TRUE(driver->SetCrosspoint(target, source, 0));
        driver->ExecuteSalvo();
    }

    ScopedFakeClock clock;
    CmLayer* layer = nullptr;
};

TEST_F(Matrix5Test, PacketModeAnnouncementAcknowledgementsAndRepeats)
{
    Make(true);
    EXPECT_TRUE(driver->IsPacketMode());
    EXPECT_FALSE(driver->SetCrosspoint(1, 1, 0));  // not ready yet
    // The router's first datagram numbers its blocks from 40: acknowledged at once, the
    // announcement asks for the crosspoints (in the next window).
    Receive(Datagram(0, 0, 40, {kAnnounce7}));
    std::vector<SSeen> sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].flags, Driver::eeFlag_Always | Driver::eeFlag_Ack);
    EXPECT_EQ(sent[0].ack, 40);
    EXPECT_TRUE(sent[0].payloads.empty());
    EXPECT_TRUE(driver->IsItemOnline());
    EXPECT_EQ(driver->GetMatrixNumber(), 7);
    NextWindow();
    sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].first, 1);
    EXPECT_EQ(sent[0].payloads, (std::vector<Bytes>{kAsk7}));

    // A repeat of block 40 with new blocks 41 and 42: only the new ones count, each reported.
    Receive(Datagram(Driver::eeFlag_Ack, 1, 40,
                     {kAnnounce7, {0x00, 0x28, 0x07, 0x00, 0x00, 0x05, 0x00, 0x03},
                      {0x00, 0x28, 0x07, 0x00, 0x00, 0x06, 0x00, 0x04, 0x00, 0x01, 0x00, 0x02}}));
    EXPECT_EQ(driver->TakeReports(), (std::vector<SReport>{{3, 5, 0, 0}, {4, 6, 0, 0}, {2, 1, 0, 0}}));
    sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].ack, 42);
    EXPECT_TRUE(driver->GetSentSequences().empty());  // block 1 was acknowledged
}

TEST_F(Matrix5Test, PacketModeRetransmitsUntilAcknowledgedOrOutOfRetries)
{
    Make(true);
    Receive(Datagram(0, 0, 1, {kAnnounce7}));
    Sent();
    NextWindow();
    Sent();  // the crosspoint request went with the first window
    EXPECT_EQ(driver->GetSentSequences(), (std::vector<uint16_t>{1}));
    NextWindow();
    Take({{1, 2}});
    std::vector<SSeen> sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].first, 1);  // the request again, then the salvo as block 2
    EXPECT_EQ(sent[0].payloads.size(), 2u);
    EXPECT_EQ(driver->GetSentSequences(), (std::vector<uint16_t>{1, 2}));

    // An acknowledgement of an unknown number removes nothing; of 1 removes block 1.
    Receive(Datagram(Driver::eeFlag_Ack, 77, 0, {}));
    EXPECT_EQ(driver->GetSentSequences(), (std::vector<uint16_t>{1, 2}));
    Receive(Datagram(Driver::eeFlag_Ack, 1, 0, {}));
    EXPECT_EQ(driver->GetSentSequences(), (std::vector<uint16_t>{2}));

    // Without acknowledgements the salvo goes along with each data datagram, 16 times, then it
    // leaves the sent list and the header names the first block it carries.
    for (int i = 0; i < 16; ++i)
    {
        NextWindow();
        Take({{3, 4}});
    }
    Sent();
    EXPECT_EQ(driver->GetSentSequences().front(), 2);
    NextWindow();
    Take({{5, 6}});
    sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].first, 3);
    EXPECT_EQ(driver->GetSentSequences().front(), 3);
    EXPECT_EQ(sent[0].payloads.size(), driver->GetSentSequences().size());
}

TEST_F(Matrix5Test, PacketModeGateAndKeepAlive)
{
    Make(true);
    Receive(Datagram(0, 0, 1, {kAnnounce7}));
    Sent();
    // Messages queued while the gate is closed leave together when it opens.
    Take({{1, 1}});
    Take({{2, 2}});
    EXPECT_TRUE(Sent().empty());
    NextWindow();
    std::vector<SSeen> sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].payloads.size(), 3u);  // request, two salvos
    // The keep-alive carries the current transmit number.
    driver->OnTick(Driver::kKeepAliveMs);
    sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].flags, Driver::eeFlag_Always);
    EXPECT_EQ(sent[0].first, 4);
    // A datagram announcing a non-zero byte 13 is not read; one without the tag is traced only.
    Bytes odd = Datagram(0, 0, 9, {{0x00, 0x28, 0x07, 0x00, 0x00, 0x01, 0x00, 0x01}});
    odd[13] = 1;
    Receive(odd);
    Bytes untagged = odd;
    untagged[0] = 'X';
    untagged[13] = 0;
    Receive(untagged);
    EXPECT_TRUE(driver->TakeReports().empty());
    EXPECT_FALSE(driver->SetCrosspoint(65536, 1, 0));
    EXPECT_FALSE(driver->SetCrosspoint(1, 65536, 0));
    EXPECT_TRUE(driver->SetCrosspoint(65535, 65535, 0));
}

TEST_F(Matrix5Test, LineModeFramesOneAtATime)
{
    Make(false);
    EXPECT_FALSE(driver->IsPacketMode());
    const auto frame = [](const Bytes& message) { return fe_escaped_frame::Encode(message, ECheck::Crc16); };
    // Attaching a configuration asks for the crosspoints at once: the line is free.
    driver->OnDocumentAttached();
    EXPECT_EQ(transport->Take(), (std::vector<Bytes>{frame({0x00, 0x32, 0x00, 0x00})}));
    // Bytes are ignored during the first 5 s.
    driver->Feed(frame(kAnnounce7));
    EXPECT_TRUE(transport->Take().empty());
    driver->OnTick(Driver::kStartupDelayMs);
    driver->Feed(frame(kAnnounce7));
    EXPECT_EQ(transport->Take(), (std::vector<Bytes>{{0xFE, 0xFE}}));
    EXPECT_TRUE(driver->IsReady());
    // The line is still taken by the unanswered request; an ACK frees it for the next one.
    driver->Feed(Bytes{0xFE, 0xFE});
    EXPECT_EQ(transport->Take(), (std::vector<Bytes>{}));
    driver->OnTick(1);
    EXPECT_EQ(transport->Take(), (std::vector<Bytes>{frame(kAsk7)}));
    // A salvo of two entries: one frame; a NAK frees the line without repeating it.
    Take({{0xFF, 1}});
    Take({{2, 3}});
    driver->Feed(Bytes{0xFE, 0xFE});
    driver->OnTick(1);
    // Target 0xFF travels as FE 01.
    const Bytes first = frame({0x00, 0x28, 0x07, 0x00, 0x00, 0x01, 0x00, 0xFF});
    EXPECT_EQ(Bytes(first.begin(), first.begin() + 9), (Bytes{0x00, 0x28, 0x07, 0x00, 0x00, 0x01, 0x00, 0xFE, 0x01}));
    EXPECT_EQ(transport->Take(), (std::vector<Bytes>{first}));
    driver->Feed(Bytes{0xFE, 0xFD});
    EXPECT_EQ(transport->Take(), (std::vector<Bytes>{frame({0x00, 0x28, 0x07, 0x00, 0x00, 0x03, 0x00, 0x02})}));
    // A frame with a bad CRC is refused; a crosspoint list is reported entry by entry.
    Bytes bad = frame({0x00, 0x28, 0x07, 0x00, 0x00, 0x01, 0x00, 0x01});
    bad[2] ^= 1;
    driver->Feed(bad);
    EXPECT_EQ(transport->Take(), (std::vector<Bytes>{{0xFE, 0xFD}}));
    driver->Feed(frame({0x00, 0x28, 0x07, 0x00, 0x00, 0x01, 0x00, 0x01}));
    driver->Feed(frame({0x00, 0x28, 0x07, 0x00, 0x00, 0x01, 0x00, 0x01}));
    EXPECT_EQ(driver->TakeReports(), (std::vector<SReport>{{1, 1, 0, 0}, {1, 1, 0, 0}}));
}

TEST_F(Matrix5Test, LineModeSupervisionAndKeepAlive)
{
    Make(false);
    driver->OnTick(Driver::kStartupDelayMs);
    transport->Take();
    driver->Feed(fe_escaped_frame::Encode({}, ECheck::Crc16));
    EXPECT_TRUE(driver->IsItemOnline());
    transport->Take();
    // 2 s after the message the grace period starts, and the empty keep-alive goes out.
    driver->OnTick(Driver::kAnswerWindowMs);
    EXPECT_EQ(transport->Take(), (std::vector<Bytes>{{0xFE, 0x01, 0xFE, 0x01, 0xFF}}));
    EXPECT_TRUE(driver->IsItemOnline());
    driver->OnTick(Driver::kSupervisionMs - 1);
    EXPECT_TRUE(driver->IsItemOnline());
    driver->OnTick(1);
    EXPECT_TRUE(driver->HasCommProblem());
    driver->Feed(fe_escaped_frame::Encode({}, ECheck::Crc16));
    EXPECT_TRUE(driver->IsItemOnline());
}

}  // namespace stagetec_matrix5_test
