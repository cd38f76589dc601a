// GVG Native inbound: frames, the status answers, the grouping of levels, takes and filters.
#include "drivers/routers/gvg_native_inbound.h"

#include <gtest/gtest.h>

#include "comm/protocol_table.h"
#include "comm/soh_frame.h"
#include "drivers/routers/router_driver_test_support.h"
#include "model/layer.h"
#include "model/signal.h"

namespace gvg_native_inbound_test {

using Inbound = router_driver_test::Recording<CSerial_XSwitch_GVG_BasicNative_Inbound>;
using router_driver_test::SReport;
using Texts = std::vector<std::string>;

/// The written frames as texts ("+" before those marked more-follows), a lone ACK as "ACK".
Texts TextsOf(const std::vector<std::string>& writes)
{
    Texts texts;
    for (const std::string& write : writes)
    {
        // Each write gets a new decoder, so a frame must lie whole within one write to appear in
        // the result.
        soh_frame::Decoder decoder;
        for (const char c : write)
            switch (decoder.Push(static_cast<uint8_t>(c)))
            {
            case soh_frame::Decoder::Event::Ack: texts.push_back("ACK"); break;
            case soh_frame::Decoder::Event::Frame:
            {
                // Every frame ends its message with the TAB separator.
                std::string_view text = decoder.Text();
                EXPECT_EQ(text.substr(text.size() - 1), "\t");
                text.remove_suffix(1);
                texts.push_back((decoder.MoreFollows() ? "+" : "") + std::string(text));
                break;
            }
            default: break;
            }
    }
    return texts;
}

TEST(GvgNativeInboundRegistration, RowMakesTheDriver)
{
    const SSerialProtocolInfo* row = FindProtocol("X-Switch-SMS7000NPi");
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->defaultSettings, "9600,N,8,1");
    EXPECT_EQ(row->GetDevices(),
              (std::vector<std::pair<std::string, std::string>>{{"Grass Valley Group", "Basic Native Protocol (Inbound)"}}));
    std::unique_ptr<CSerial_AdminItem> item(CreateDriver(*row));
    auto* driver = dynamic_cast<CSerial_XSwitch_GVG_BasicNative_Inbound*>(item.get());
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(driver->GetLayerCount(), 8);
}

TEST(GvgNativeInboundFrames, AnswerFrameEndsWithTabChecksumAndEot)
{
    const std::string frame = CSerial_XSwitch_GVG_BasicNative_Inbound::Frame("KB\tN\tTQZ", false);
    EXPECT_EQ(frame.substr(0, 3), "\x01N0");
    ASSERT_GE(frame.size(), 4u);
    EXPECT_EQ(frame.back(), '\x04');
    const std::string body = frame.substr(1, frame.size() - 4);  // "N" .. the TAB before the checksum
    EXPECT_EQ(body.back(), '\t');
    unsigned sum = 0;
    for (const char c : body)
        sum += static_cast<uint8_t>(c);
    sum += static_cast<unsigned>(std::stoul(frame.substr(frame.size() - 3, 2), nullptr, 16));
    // The checksum brings the byte sum, counted from the N to the last TAB, to a multiple of 256:
    // a body summing to 0x2F5 needs 0B, as 0x2F5 + 0x0B = 0x300.
    EXPECT_EQ(sum % 256, 0u);
}

// Keeps the signals of each layer by index, so that a test can name a connection by target and
// source number, and turns one request into the list of its decoded answers.
class GvgNativeInboundTest : public router_driver_test::DriverFixture<Inbound>
{
protected:
    // AddLayer("V", 4) makes targets VT0 to VT3 and sources VS0 to VS3, kept in the maps at
    // indexes 0 to 3.
    CmLayer* AddLayer(const std::string& name, int count)
    {
        CmLayer* layer = MakeLayer(name, count);
        for (int i = 0; i < count; ++i)
        {
            targets[layer].push_back(MakeTarget(name + "T" + std::to_string(i), layer));
            sources[layer].push_back(MakeSource(name + "S" + std::to_string(i), layer));
        }
        return layer;
    }
    // The position in layers is the level number, and a null entry leaves that level unbound. The
    // extra settings are handed over before LoadSettings runs.
    Inbound& Make(const std::vector<CmLayer*>& layers, const router_driver_test::Settings& extra = {})
    {
        AttachDriver("GVG", layers, extra).LoadSettings();
        driver->OnDocumentAttached();
        return *driver;
    }
    Texts Ask(std::string_view text)
    {
        driver->Feed(soh_frame::Encode(text));
        return TextsOf(transport->TakeText());
    }
    void Connect(CmLayer* layer, int target, int source) { Report(targets[layer][target], sources[layer][source]); }

    std::map<CmLayer*, std::vector<CmSignal*>> targets, sources;
};

TEST_F(GvgNativeInboundTest, StatusRequestsAndUnknownCommandsAreAcknowledged)
{
    Make({AddLayer("V", 4)});
    // T and t are different status requests. An unknown status letter or command still gets its
    // ACK, but no answer frame.
    const std::pair<const char*, Texts> cases[] = {
        {"BK\tN", {"ACK", "KB\tN\tTQZ"}},
        {"BK\tT", {"ACK", "KB\tT\tMorvantis"}},
        {"BK\tt", {"ACK", "KB\tt\tGVG - Basic Native"}},
        {"BK\tR", {"ACK", "KB\tR\tRx"}},
        {"BK\tX", {"ACK"}},
        {"ZZ\t1", {"ACK"}},
        {"bk\tN", {"ACK"}},  // command letters are case-sensitive
    };
    for (const auto& [request, answer] : cases)
        EXPECT_EQ(Ask(request), answer) << request;
}

TEST_F(GvgNativeInboundTest, BadChecksumIsNotAcknowledgedAndAnAckInsideAFrameIsNoData)
{
    Make({AddLayer("V", 4)});
    std::string frame = soh_frame::Encode("BK\tN");
    std::string bad = frame;
    // The byte before the EOT is the low checksum digit. It is swapped for another valid digit, so
    // the frame stays well formed and only its sum is wrong.
    bad[bad.size() - 2] = bad[bad.size() - 2] == '0' ? '1' : '0';
    driver->Feed(bad);
    EXPECT_TRUE(transport->TakeText().empty());
    // The ACK byte goes in after the checksum was computed, so the request is accepted only if the
    // decoder leaves that byte out of both the text and the sum.
    frame.insert(4, "\x06");
    driver->Feed(frame);
    EXPECT_EQ(TextsOf(transport->TakeText()), (Texts{"ACK", "KB\tN\tTQZ"}));
    EXPECT_TRUE(driver->IsItemOnline()) << "the ACK reported valid communication";
}

TEST_F(GvgNativeInboundTest, StatusGroupsLevelsBySourceLowestFirst)
{
    CmLayer* a = AddLayer("A", 6);
    CmLayer* b = AddLayer("B", 6);
    CmLayer* c = AddLayer("C", 6);
    Make({a, nullptr, b, c});  // levels 0, 2, 3
    Connect(a, 3, 5);
    Connect(b, 3, 2);
    Connect(c, 3, 5);
    // Source 5 is on levels 0 and 3, giving the mask 1 + 8 = 9, and source 2 is on level 2, giving
    // 4. The group holding the lowest level comes first, so source 5 precedes source 2.
    EXPECT_EQ(Ask("QJ\t3"), (Texts{"ACK", "JQ\t0003\t2\tN\tN\t0005\t00000009\t\t\tN\tN\t0002\t00000004\t\t"}));
    // The lower-case form carries the same groups with a mask of two hex digits instead of eight.
    EXPECT_EQ(Ask("Qj\t3"), (Texts{"ACK", "jQ\t0003\t2\tN\tN\t0005\t09\t\t\tN\tN\t0002\t04\t\t"}));
    EXPECT_EQ(Ask("QJ\t4"), (Texts{"ACK"})) << "no source on any level";
    // The full queries: every destination with a source, then the end marker.
    Connect(a, 0, 1);
    EXPECT_EQ(Ask("QJ"), (Texts{"ACK", "JQ\t0000\t1\tN\tN\t0001\t00000001\t\t",
                               "JQ\t0003\t2\tN\tN\t0005\t00000009\t\t\tN\tN\t0002\t00000004\t\t", "ER\t00"}));
    // In the lower-case full query each status frame is marked more-follows, and only the end
    // marker is not.
    EXPECT_EQ(Ask("Qj"), (Texts{"ACK", "+jQ\t0000\t1\tN\tN\t0001\t01\t\t",
                               "+jQ\t0003\t2\tN\tN\t0005\t09\t\t\tN\tN\t0002\t04\t\t", "ER\t00"}));
}

TEST_F(GvgNativeInboundTest, TakesReportOnEveryServedLevelOrTheNamedOne)
{
    Make({AddLayer("A", 64), nullptr, AddLayer("B", 64)});
    struct SCase
    {
        const char* take;
        std::vector<SReport> reports;
    };
    // The numbers in a take are hexadecimal: 10 is target 16 and 2A is source 42. Without a level
    // each bound level reports, here 0 and 2. Level 22 is 34, and 34 modulo 32 is 2.
    const SCase cases[] = {
        {"TI\t10\t2A", {{16, 42, 0, 0}, {16, 42, 2, 0}}},
        {"TI\t10\t2A\t2", {{16, 42, 2, 0}}},
        {"TI\t10\t2A\t22", {{16, 42, 2, 0}}},  // level modulo 32
        {"TI\t10\t2A\t1", {}},                  // unbound
        {"TI\t10", {}},                         // no source
        {"TI\t10000\t1", {}},                   // out of range
    };
    for (const SCase& c : cases)
    {
        // Refused takes are acknowledged like valid ones, so only the reports tell them apart.
        EXPECT_EQ(Ask(c.take), (Texts{"ACK"})) << c.take;
        EXPECT_EQ(driver->TakeReports(), c.reports) << c.take;
    }
    EXPECT_FALSE(driver->SetCrosspoint(1, 1, 0)) << "the engine's takes are refused";
}

TEST_F(GvgNativeInboundTest, NetworkClientsAreServedOnlyTheLevelsTheirFilterNames)
{
    CmLayer* a = AddLayer("A", 4);
    CmLayer* b = AddLayer("B", 4);
    Make({a, b}, {{"Layer-01/Local IP Filter", "10.0.0.7"}, {"Layer-00/Local IP Filter", "not an address"}});
    EXPECT_EQ(driver->GetLevelFilter(0), 0u);
    EXPECT_EQ(driver->GetLevelFilter(1), 0x0A000007u);
    Connect(a, 1, 2);
    Connect(b, 1, 3);
    EXPECT_EQ(driver->StatusText(1, 0, false), "JQ\t0001\t2\tN\tN\t0002\t00000001\t\t\tN\tN\t0003\t00000002\t\t")
        << "serial: every bound level";
    // Only level 1 names this address, so the group count is 1 and the mask is 2. Level 0, whose
    // filter is 0, is not served to network clients.
    EXPECT_EQ(driver->StatusText(1, 0x0A000007u, false), "JQ\t0001\t1\tN\tN\t0003\t00000002\t\t");
    EXPECT_EQ(driver->StatusText(1, 0x0A000008u, false), "") << "an address no filter names";
}

}  // namespace gvg_native_inbound_test
