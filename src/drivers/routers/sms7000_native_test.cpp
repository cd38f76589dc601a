// Series 7000 native protocol: the controller, the router emulation and the Riedel Artist link.
#include "drivers/routers/sms7000_native.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "comm/communication_service.h"
#include "comm/protocol_table.h"
#include "comm/soh_frame.h"
#include "core/read_write_lock.h"
#include "drivers/routers/layer_binding_codec.h"
#include "drivers/routers/router_driver_test_support.h"
#include "drivers/routers/sms7000_riedel.h"
#include "engine/connect_test_fixture.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/signal.h"

namespace sms7000_native_test {

using SReport = router_driver_test::SReport;
using S7Native = router_driver_test::Recording<CSerial_XSwitch_SMS7000_Native>;
using S7Riedel = router_driver_test::Recording<CSerial_XSwitch_SMS7000_RiedelArtist>;
using Settings = router_driver_test::Settings;
using S7Texts = std::vector<std::string>;

/// The message texts of the written frames, "+" before those marked more-follows; a lone ACK
/// as "ACK".
S7Texts S7TextsOf(const std::vector<std::string>& writes)
{
    // Turns raw writes back into message texts, so the tests can compare what was said rather than
    // frame bytes and checksums.
    S7Texts texts;
    for (const std::string& write : writes)
    {
        if (write == "\x06")
        {
            texts.push_back("ACK");
            continue;
        }
        // A new decoder for each write: a frame counts only when it lies complete within one
        // write, and nothing carries over from the one before.
        soh_frame::Decoder decoder;
        for (const char c : write)
            if (decoder.Push(static_cast<uint8_t>(c)) == soh_frame::Decoder::Event::Frame)
                texts.push_back((decoder.MoreFollows() ? "+" : "") + std::string(decoder.Text()));
    }
    return texts;
}

TEST(Sms7000Registration, BothProtocolKeysMakeTheirDrivers)
{
    const SSerialProtocolInfo* native = FindProtocol("X-Switch-SMS7000");
    const SSerialProtocolInfo* riedel = FindProtocol("X-Switch-Riedel-Artist-SMS7000");
    ASSERT_TRUE(native && riedel);
    EXPECT_EQ(native->GetDevices(),
              (std::vector<std::pair<std::string, std::string>>{{"Grass Valley Group", "Series 7000 Controller"}}));
    EXPECT_EQ(riedel->GetDevices(),
              (std::vector<std::pair<std::string, std::string>>{{"Riedel", "Artist (Series 7000 Native Protocol)"}}));
    // The unique_ptr takes over the created driver; the casts below check which class the
    // registration made.
    std::unique_ptr<CSerial_AdminItem> a(CreateDriver(*native));
    std::unique_ptr<CSerial_AdminItem> b(CreateDriver(*riedel));
    ASSERT_NE(dynamic_cast<CSerial_XSwitch_SMS7000_Native*>(a.get()), nullptr);
    ASSERT_NE(dynamic_cast<CSerial_XSwitch_SMS7000_RiedelArtist*>(b.get()), nullptr);
    // The count comes from the driver's constructor, before any settings are loaded.
    EXPECT_EQ(static_cast<CSerial_XSwitch*>(a.get())->GetLayerCount(), 8);
}

// Common base for the controller, emulation and Riedel tests. A test adds layers, binds them with
// Make, feeds frames with Receive and compares what Sent returns. The signals created for each
// layer are kept in two maps, so a test can reach them by layer and index.
template <class Driver>
class Sms7000Fixture : public router_driver_test::DriverFixture<Driver>
{
protected:
    using Base = router_driver_test::DriverFixture<Driver>;
    using Base::driver;
    using Base::transport;

    // Layer "V" gets targets "VT0", "VT1" and so on, and sources "VS0", "VS1"; the emulation tests
    // expect these names in replies.
    CmLayer* AddLayer(const std::string& name, int count)
    {
        CmLayer* layer = this->MakeLayer(name, count);
        for (int i = 0; i < count; ++i)
        {
            targets[layer].push_back(this->MakeTarget(name + "T" + std::to_string(i), layer));
            sources[layer].push_back(this->MakeSource(name + "S" + std::to_string(i), layer));
        }
        return layer;
    }
    /// Levels 0.. of `layers` bound in order.
    Driver& Make(const std::vector<CmLayer*>& layers, const Settings& extra = {})
    {
        // Settings are loaded after the layers are attached and the extra settings passed in, so
        // "Local" is in force before the first frame.
        this->AttachDriver("S7", layers, extra).LoadSettings();
        return *driver;
    }
    // Wraps the text in a valid frame and feeds it through the driver's byte input, so decoder,
    // ACK and dispatch all take part.
    void Receive(std::string_view text, bool more = false) { driver->Feed(soh_frame::Encode(text, more)); }
    // Takes the writes since the last call; calling it without using the result discards them.
    S7Texts Sent() { return S7TextsOf(transport->TakeText()); }

    std::map<CmLayer*, std::vector<CmSignal*>> targets;
    std::map<CmLayer*, std::vector<CmSignal*>> sources;
};

// ---- controller ---------------------------------------------------------------------------------

using Sms7000ControllerTest = Sms7000Fixture<S7Native>;

// Walks through the link start tick by tick and pins the order of the messages, from silence to
// the first idle poll and a take.
TEST_F(Sms7000ControllerTest, StartInitialisationTakesAndPolls)
{
    CmLayer* layer = AddLayer("V", 40);
    Make({layer});
    EXPECT_FALSE(driver->SetCrosspoint(31, 3, 0)) << "a take before initialisation";
    struct SStep
    {
        const char* what;
        uint32_t tickMs;     // 0: receive `frame`
        const char* frame;
        S7Texts sent;
    };
    // 1999 ms and 1 ms make up the 2000 ms of the sanity timeout. That tick writes one message
    // directly, the next one only initialises, and from then on a single message leaves per tick.
    // After the last "QJ" two ticks of 50 ms use up the 100 ms poll interval; the poll is queued
    // on the second and sent one tick later.
    const SStep steps[] = {
        {"silent before the start", 1999, nullptr, {}},
        {"sanity: the link is started", 1, nullptr, {"BK\tE\tON\t"}},
        {"first tick after start: initialisation", 1, nullptr, {}},
        {"queued messages leave one per tick", 1, nullptr, {"BK\tN\t"}},
        {"", 1, nullptr, {"BK\tD\t"}},
        {"", 1, nullptr, {"QJ\t"}},
        {"names, asked again since the start emptied the queue", 1, nullptr, {"QN\tID\t"}},
        {"", 1, nullptr, {"QN\tIS\t"}},
        {"the new configuration polls again", 1, nullptr, {"BK\tD\t"}},
        {"", 1, nullptr, {"QJ\t"}},
        {"idle: nothing before 100 ms", 50, nullptr, {}},
        {"idle 100 ms: a poll is queued", 50, nullptr, {}},
        {"and sent", 1, nullptr, {"QJ\t"}},
    };
    for (const SStep& step : steps)
    {
        if (step.tickMs)
            driver->OnTick(step.tickMs);
        else
            Receive(step.frame);
        EXPECT_EQ(Sent(), step.sent) << step.what;
    }
    // No ACK or frame has been received, and only these report the link as good.
    EXPECT_FALSE(driver->IsItemOnline());  // only the sanity spoke so far
    ASSERT_TRUE(driver->SetCrosspoint(31, 3, 0));
    // The take and the query behind it need a tick each. Target 31 appears as "1F".
    driver->OnTick(1);
    driver->OnTick(1);
    EXPECT_EQ(Sent(), (S7Texts{"TI\t1F\t3\t0\t", "QJ\t"}));
}

// Checks the cache behind the status replies: new sources are reported once per level, repeats and
// numbers out of range not at all.
TEST_F(Sms7000ControllerTest, StatusRepliesAreReportedWhenTheyChange)
{
    CmLayer* a = AddLayer("A", 40);
    // The same layer on five levels, so that level 4 is bound for mask 00000010 further down.
    Make({a, a, a, a, a});
    driver->SetTrace(true);
    Receive("JQ\t0005\t1\tN\tN\t0003\t0000000F\t\t");
    // The frame is answered with an ACK only; no tick has run, so nothing else can leave.
    EXPECT_EQ(Sent(), S7Texts{"ACK"});
    EXPECT_TRUE(driver->IsItemOnline());
    EXPECT_EQ(driver->TakeReports(), (std::vector<SReport>{{5, 3, 0}, {5, 3, 1}, {5, 3, 2}, {5, 3, 3}}));
    Receive("JQ\t0005\t1\tN\tN\t0003\t0000000F\t\t");  // repeated: nothing, nothing traced
    EXPECT_TRUE(driver->TakeReports().empty());
    // The emulation's form: an empty field after the count, two groups.
    Receive("JQ\t0005\t2\t\tN\tN\t0004\t00000001\t\t\tN\tN\t0006\t00000010\t\t");
    EXPECT_EQ(driver->TakeReports(), (std::vector<SReport>{{5, 4, 0}, {5, 6, 4}}));
    // 0400 is hexadecimal for 1024, the first number beyond the limit. Mask 00000100 sets bit 8,
    // one above the highest level.
    Receive("JQ\t0400\t1\tN\tN\t0001\t00000001\t\t");  // destination 1024: ignored
    Receive("JQ\t0006\t1\tN\tN\t0400\t00000001\t\t");  // source 1024: ignored
    Receive("JQ\t0006\t1\tN\tN\t0001\t00000100\t\t");  // level 8: ignored
    EXPECT_TRUE(driver->TakeReports().empty());
    // Lower-case checksum digits are read as well.
    std::string frame = soh_frame::Encode("JQ\t0007\t1\tN\tN\t0002\t00000001\t\t");
    // The two checksum digits stand just before the closing byte, which the loop condition leaves
    // out.
    for (size_t i = frame.size() - 3; i + 1 < frame.size(); ++i)
        frame[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(frame[i])));
    driver->Feed(frame);
    EXPECT_EQ(driver->TakeReports(), (std::vector<SReport>{{7, 2, 0}}));
}

// A frame marked more-follows keeps the queue closed until the final one arrives, and numbering of
// entries without an index runs on across the frames.
TEST_F(Sms7000ControllerTest, AReplyAnnouncingMoreHoldsBackSendingAndNamesBecomeLabels)
{
    CmLayer* layer = AddLayer("V", 8);
    Make({layer});
    router_driver_test::RequestRunner requests;
    // The timeout sends its first message and queues "BK\tN\t", the message expected once the
    // reply is complete.
    driver->OnTick(2000);  // sanity: started
    driver->OnTick(1);     // initialised
    Sent();
    // Two entries with indexes 0 and 1; the double blank in the first name has to come out as one.
    Receive("NQ\tD\t02\tCam  1\t0\tN\t00000001\tOut 2\t1\tN\t00000001", true);
    driver->OnTick(1);
    driver->OnTick(1);
    EXPECT_EQ(Sent(), S7Texts{"ACK"}) << "nothing sent while more frames are announced";
    Receive("NQ\tD\t01\tLast\tN\t00000001");  // the emulation's form: no index, position 2
    driver->OnTick(1);
    EXPECT_EQ(Sent(), (S7Texts{"ACK", "BK\tN\t"}));
    // The driver only queues the label changes; they show after the requests have run.
    requests.Run();
    EXPECT_EQ(targets[layer][0]->GetLabel(8, false), "Cam 1");
    EXPECT_EQ(targets[layer][1]->GetLabel(8, false), "Out 2");
    EXPECT_EQ(targets[layer][2]->GetLabel(8, false), "Last");
}

// Covers RefusalBook through the driver: a refused message keeps its place ahead of the next one
// until it is given up.
TEST_F(Sms7000ControllerTest, ARefusedMessageGoesOutElevenTimesThenTheNextFollows)
{
    CmLayer* layer = AddLayer("V", 8);
    Make({layer});
    // An "ER" starts the link without the sanity timeout, so the queue holds no "BK\tN\t" ahead of
    // the messages expected here.
    Receive("ER\t00");  // started
    driver->OnTick(1);  // initialised: "BK\tD\t", "QJ\t" queued
    Sent();
    int sends = 0;
    // The bound of 20 ends the test even if the message were repeated without end.
    for (int i = 0; i < 20; ++i)
    {
        driver->OnTick(1);
        const S7Texts sent = Sent();
        if (sent == S7Texts{"BK\tD\t"})
        {
            ++sends;
            // The literal is split because a hexadecimal escape takes in all the hexadecimal
            // digits after it; "\x1503" would be read as one character.
            driver->Feed(std::string("\x15" "03\x04"));
            continue;
        }
        EXPECT_EQ(sent, S7Texts{"QJ\t"}) << "after " << sends;
        break;
    }
    // One first send and ten repeats; the eleventh NAK drops the message.
    EXPECT_EQ(sends, 11);
}

// ---- router emulation --------------------------------------------------------------------------

using Sms7000EmulationTest = Sms7000Fixture<S7Native>;

// Each request is answered with an ACK first and then, where the table names one, a reply. A null
// reply means that the ACK is all that is sent.
TEST_F(Sms7000EmulationTest, StatusRequestsAreAnsweredFromTheTable)
{
    CmLayer* layer = AddLayer("V", 4);
    Make({layer}, {{"Local", "true"}});
    EXPECT_TRUE(driver->IsLocal());
    const std::pair<const char*, const char*> cases[] = {
        {"BK\tD", "ER\t00\tBK"},       {"BK\tf", "ER\t00\tBK"},         {"BK\tE\tOFF", "KB\tE\tOFF"},
        {"BK\tE", "KB\tE\tON"},        {"BK\tE\tONX", "KB\tE\tON"},     {"BK\tF", "KB\tF\t0000"},
        {"BK\tN", "KB\tN\tTQZ"},       {"BK\tR", "KB\tR\tRx"},          {"BK\tT", "KB\tT\tMorvantis"},
        {"BK\tt", "KB\tt\tGVG - SMS7000"}, {"BK\tX", nullptr},          {"QN\tL", nullptr},
        {"TI\t1", nullptr},
    };
    for (const auto& [request, reply] : cases)
    {
        Receive(request);
        S7Texts expected{"ACK"};
        if (reply)
            expected.push_back(reply);
        EXPECT_EQ(Sent(), expected) << request;
    }
    // The incomplete "TI" at the end of the table must not become a crosspoint report.
    EXPECT_TRUE(driver->TakeReports().empty());
    // In emulation mode takes come from the outside controller, so the driver refuses the engine's
    // own.
    EXPECT_FALSE(driver->SetCrosspoint(1, 1, 0));
}

// Levels 0 and 2 share source 5 and level 1 has source 7, which gives the masks 00000005 and
// 00000002, lowest level first.
TEST_F(Sms7000EmulationTest, CrosspointRepliesGroupLevelsBySource)
{
    CmLayer* a = AddLayer("A", 8);
    CmLayer* b = AddLayer("B", 8);
    CmLayer* c = AddLayer("C", 8);
    Report(targets[a][3], sources[a][5]);
    Report(targets[b][3], sources[b][7]);
    Report(targets[c][3], sources[c][5]);
    Make({a, b, c}, {{"Local", "true"}});
    Receive("QJ\t3");
    EXPECT_EQ(Sent(), (S7Texts{"ACK", "JQ\t0003\t2\t\tN\tN\t0005\t00000005\t\t\tN\tN\t0007\t00000002\t\t"}));
    // Without a number the reply covers the connected destinations, here only 3, and closes with
    // an "ER" message.
    Receive("QJ\t");
    EXPECT_EQ(Sent(), (S7Texts{"ACK", "JQ\t0003\t2\t\tN\tN\t0005\t00000005\t\t\tN\tN\t0007\t00000002\t\t", "ER\t00"}));
}

// Follows the change marks from the scan to the answers of "QD", then turns two takes into
// reports.
TEST_F(Sms7000EmulationTest, ChangesAreReportedPerMarkedLevelAndTakesBecomeReports)
{
    CmLayer* a = AddLayer("A", 8);
    CmLayer* b = AddLayer("B", 8);
    Make({a, b}, {{"Local", "true"}});
    driver->OnDocumentAttached();
    Receive("QD");
    EXPECT_EQ(Sent(), (S7Texts{"ACK", "ER\t00\tQD"}));  // nothing scanned yet
    // The scan runs every 500 ms, so each of these ticks triggers exactly one. The crosspoints
    // reported in between are found by the second.
    driver->OnTick(500);  // first scan: nothing connected
    Report(targets[a][2], sources[a][4]);
    Report(targets[b][2], sources[b][6]);
    driver->OnTick(500);
    // Two levels changed, so two marks are set. Each answer lists both levels but uses up one
    // mark, which is why the same reply comes twice before "QD" finds nothing.
    Receive("QD");
    EXPECT_EQ(Sent(), (S7Texts{"ACK", "DQ\tAT2\t02\tN\tN\tAS4\t00000001\t\t\t\tN\tN\tAS6\t00000002\t\t\t", "ER\t00\tQD"}));
    Receive("QD");  // the second mark still stands
    EXPECT_EQ(Sent(), (S7Texts{"ACK", "DQ\tAT2\t02\tN\tN\tAS4\t00000001\t\t\t\tN\tN\tAS6\t00000002\t\t\t", "ER\t00\tQD"}));
    Receive("QD");
    EXPECT_EQ(Sent(), (S7Texts{"ACK", "ER\t00\tQD"}));

    Receive("TI\t3\t1\t1");
    // A take without a level applies to both bound levels, hence two reports for target 4.
    Receive("TI\t4\t2");
    EXPECT_EQ(driver->TakeReports(), (std::vector<SReport>{{3, 1, 1}, {4, 2, 0}, {4, 2, 1}}));
}

// One frame goes out per number, each but the last marked more-follows, and both spellings of the
// request give the same answer.
TEST_F(Sms7000EmulationTest, NamesAreSentOnePerNumberForBothRequestForms)
{
    CmLayer* layer = MakeLayer("V", 4);  // target slot 3 holds no signal
    for (int i = 0; i < 3; ++i)
        targets[layer].push_back(MakeTarget("VT" + std::to_string(i), layer));
    targets[layer][1]->SetLabel(1, "Big  Screen");
    Make({layer}, {{"Local", "true"}});
    for (const char* request : {"QN\tD", "QN\tID\t"})
    {
        Receive(request);
        EXPECT_EQ(Sent(), (S7Texts{"ACK", "+NQ\tD\t01\tVT0\tN\t0000000F", "+NQ\tD\t01\tBig Screen\tN\t0000000F",
                                 "+NQ\tD\t01\tVT2\tN\t0000000F", "NQ\tD\t01\t??0003\tN\t0000000F"}))
            << request;
    }
    // With no layer bound there are no names, and a single final frame with count 0 answers the
    // request.
    Make({}, {{"Local", "true"}});
    Receive("QN\tIS");
    EXPECT_EQ(Sent(), (S7Texts{"ACK", "NQ\tS\t0"}));
}

// Makes a change reply too long for one frame and checks that no group is lost or repeated when it
// is split.
TEST_F(Sms7000EmulationTest, ALongReplyIsSplitIntoFramesMarkedMoreFollows)
{
    // Destination 1 on eight levels from eight sources whose names take 78 characters each.
    std::vector<CmLayer*> layers;
    for (int i = 0; i < 8; ++i)
        layers.push_back(AddLayer(std::string(1, static_cast<char>('A' + i)), 10));
    for (int i = 0; i < 8; ++i)
    {
        // Only the first layer's sources get the long names, and the reply is expected to show
        // these for all levels. At 90 characters they exceed the limit of 78.
        sources[layers[0]][i]->SetName(std::string(90, static_cast<char>('a' + i)));
        Report(targets[layers[i]][1], sources[layers[i]][i]);
    }
    Make(layers, {{"Local", "true"}});
    driver->OnDocumentAttached();
    driver->OnTick(500);
    Receive("QD");
    const S7Texts sent = Sent();
    // At least the ACK, two parts of the reply and the closing "ER".
    ASSERT_GE(sent.size(), 4u);
    EXPECT_EQ(sent[1][0], '+');
    EXPECT_EQ(sent[sent.size() - 2][0], 'D') << "the last part of the reply is final";
    size_t groups = 0;
    for (size_t i = 1; i + 1 < sent.size(); ++i)
    {
        // One more than the frame's text limit, for the "+" that S7TextsOf puts in front.
        EXPECT_LE(sent[i].size(), soh_frame::kMaxText + 1);
        // The search starts at position 4 to pass the TAB after the command, with or without the
        // leading "+". The next TAB ends the destination name, and the two digits behind it are
        // the group count of that frame.
        groups += static_cast<size_t>(std::stoi(sent[i].substr(sent[i].find("\t", 4) + 1, 2)));
    }
    EXPECT_EQ(groups, 8u);
    EXPECT_NE(sent[1].find("\t" + std::string(78, 'a') + "\t"), std::string::npos) << "names cut to 78";
    EXPECT_EQ(sent.back(), "ER\t00\tQD");
}

// ---- Riedel Artist -----------------------------------------------------------------------------

using RiedelTest = Sms7000Fixture<S7Riedel>;

// The Riedel driver answers polls instead of sending takes: a take waits for the next "QJ", goes
// out on the tick after it and is repeated until an ACK arrives.
TEST_F(RiedelTest, TakesAreReportedAtTheNextPollOnce)
{
    CmLayer* layer = AddLayer("V", 4);
    Make({layer});
    EXPECT_FALSE(driver->SetCrosspoint(0, 4, 0)) << "before the intercom spoke";
    // A lone ACK is enough as a sign of life; the tick after it initialises the driver.
    driver->Feed(std::string("\x06"));
    driver->OnTick(1);
    EXPECT_TRUE(driver->IsInitialised());
    EXPECT_TRUE(driver->IsItemOnline());
    EXPECT_TRUE(driver->SetCrosspoint(0, 4, 0));
    // Targets end at 1023.
    EXPECT_FALSE(driver->SetCrosspoint(1024, 4, 0));
    Receive("QJ");
    EXPECT_EQ(Sent(), S7Texts{"ACK"});
    driver->OnTick(1);
    // Numbers on this link count from one, so target 0 and source 4 appear as 0001 and 0005.
    EXPECT_EQ(Sent(), S7Texts{"JQ\t0001\t0001\tN\tN\t0005\t1\t\t"});
    // 499 ms pass in silence and one more completes the 500 ms after which the reply is repeated.
    driver->OnTick(499);
    EXPECT_TRUE(Sent().empty());
    driver->OnTick(1);  // no answer in 500 ms: repeated
    EXPECT_EQ(Sent(), S7Texts{"JQ\t0001\t0001\tN\tN\t0005\t1\t\t"});
    // The ACK settles the report, so the next poll finds nothing left to tell.
    driver->Feed(std::string("\x06"));
    Receive("QJ");
    driver->OnTick(1);
    EXPECT_EQ(Sent(), S7Texts{"ACK"});  // nothing new
}

// Twelve names are spread over several replies, each sent after the one before was acknowledged.
TEST_F(RiedelTest, NamesAreCollectedIntoRepliesOfAboutOneHundredCharacters)
{
    CmLayer* layer = AddLayer("V", 12);
    // Each label is 20 characters long, so five of them make 100. Twelve names therefore split
    // into replies of 5, 5 and 2.
    for (int i = 0; i < 12; ++i)
        sources[layer][i]->SetLabel(1, "Source name " + std::string(1, static_cast<char>('a' + i)) + "1234567");
    Make({layer});
    Receive("QN\tS");
    Sent();
    S7Texts replies;
    // One round more than the replies expected, to show that nothing follows the third.
    for (int i = 0; i < 4; ++i)
    {
        driver->OnTick(1);
        for (const std::string& t : Sent())
            replies.push_back(t);
        // Acknowledges the reply, so that the next tick can go on to the following one instead of
        // waiting.
        driver->Feed(std::string("\x06"));
    }
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ(replies[0].substr(0, 11), "+NQ\tS\t0005\t");
    EXPECT_EQ(replies[1].substr(0, 11), "+NQ\tS\t0005\t");
    EXPECT_EQ(replies[2].substr(0, 10), "NQ\tS\t0002\t");
    EXPECT_NE(replies[0].find("Source name a1234567\tN\t1\t"), std::string::npos);
}

// Follows one status word through its changes: reset by the intercom's requests, then altered by a
// renamed source and by a new configuration.
TEST_F(RiedelTest, TheStatusWordFollowsConfigurationAndSourceNames)
{
    CmLayer* layer = AddLayer("V", 3);
    Make({layer});
    driver->Feed(std::string("\x06"));
    driver->OnTick(1);  // initialised
    // Asks for the word, acknowledges what may be outstanding and ticks once, then returns the
    // last text sent. The check for an empty list is needed because back() has no defined result
    // on one.
    auto status = [&] {
        Receive("BK\tF");
        driver->Feed(std::string("\x06"));
        driver->OnTick(1);
        S7Texts sent = Sent();
        return sent.empty() ? std::string() : sent.back();
    };
    EXPECT_EQ(status(), "KB\tF\t0034\t");
    // It takes both the "BK\tf" message and the name query to bring the word from 0034 down to
    // 0000 in this sequence.
    Receive("BK\tf\t34");
    Receive("QN\tS");
    driver->OnTick(1);
    Sent();
    EXPECT_EQ(status(), "KB\tF\t0000\t");
    sources[layer][1]->SetLabel(1, "Renamed");
    EXPECT_EQ(status(), "KB\tF\t0010\t");
    Receive("BK\tf\t10");
    // Moves the document's change stamp on, which the driver sees as a new configuration.
    m_Root->NextChangeStamp();  // the configuration changed
    EXPECT_EQ(status(), "KB\tF\t0014\t");
}

}  // namespace sms7000_native_test

namespace sms7000_native_test {

// The engine's takes ("Requests" thread) against the intercom's polls and the tick (item lock).
TEST_F(RiedelTest, ConcurrentTakesAndPollsReportEveryTargetsLastSource)
{
    // One thread makes takes without the item lock while this one polls, ticks and acknowledges
    // under it. What counts is the final state: no target may be left with an outdated source.
    CmLayer* layer = AddLayer("V", 16);
    Make({layer});
    driver->Feed(std::string("\x06"));
    driver->OnTick(1);
    std::atomic<bool> stop{false};
    std::thread requests([&] {
        // 2000 rounds over 16 targets give each target 125 takes. Since 16 and 13 share no
        // divisor, the source differs from one take of a target to the next.
        for (int round = 0; round < 2000; ++round)
            driver->SetCrosspoint(round % 16, round % 13, 0);
        stop = true;
    });
    // Polls until the other thread is done, and at least 20 times in case it finishes early.
    for (int round = 0; !stop || round < 20; ++round)
    {
        // Holds the item lock for the whole round, as the I/O and timer threads do when they call
        // into the driver.
        CxLockGuard hold(&driver->GetItemLock(), CxLockGuard::eLockWrite);
        Receive("QJ");
        driver->OnTick(1);
        driver->Feed(std::string("\x06"));
    }
    requests.join();
    // A take may have come after the loop's last poll, so one more poll is needed once the thread
    // has ended.
    Receive("QJ");
    for (int t = 0; t < 16; ++t)
    {
        EXPECT_EQ(driver->GetReportedSource(t), driver->GetRequestedSource(t)) << t;
        // 1984 is 124 * 16, so rounds 1984 to 1999 are the last for targets 0 to 15. Target 3 ends
        // with round 1987 and source 1987 % 13 = 11.
        EXPECT_EQ(driver->GetRequestedSource(t), (1984 + t) % 13) << t;
    }
}

}  // namespace sms7000_native_test
