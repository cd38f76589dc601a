// Norv MNOPL audio router: wire format, text helpers, mapping file and the driver's link,
// item list, crosspoints and label push against captured writes.
#include "drivers/routers/norv_mnopl.h"
#include "drivers/routers/norv_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <tuple>

#include "engine/daily_log.h"
#include "engine/request_queue.h"

#include "app/app_test_support.h"
#include "comm/communication_service.h"
#include "comm/protocol_table.h"
#include "core/test_support.h"
#include "drivers/routers/router_driver_test_support.h"
#include "model/layer.h"
#include "model/signal.h"
#include "platform/ini_file.h"

namespace norv_mnopl_test {

using router_driver_test::SReport;
using norv_test::Bytes;
using norv_test::CodeOf;
using norv_test::Frame;
using norv_test::LogOnAnswer;
using norv_test::Longs;
using norv_test::NorvDriverTest;
using norv_test::ReadFile;

// The count is clamped to the frame's size, so a short frame gives a shorter copy. A comparison
// with expected bytes then fails as an ordinary mismatch instead of reading past the end.
Bytes Head(const Bytes& frame, size_t count) { return Bytes(frame.begin(), frame.begin() + std::min(count, frame.size())); }

// ---- registration and wire format ------------------------------------------------------------

TEST(NorvMnoplRegistration, ProtocolKeyMakesTheDriverWithItsModelLines)
{
    const SSerialProtocolInfo* info = FindProtocol("X-Switch-Norv-Mnopl");
    ASSERT_NE(info, nullptr);
    // The list is compared as a whole, so the order of the model lines and their exact UTF-8 text
    // both count, not just their presence.
    EXPECT_EQ(info->GetDevices(),
              (std::vector<std::pair<std::string, std::string>>{{"Norv", "mc² HD Core"}, {"Norv", "Nova 73"}}));
    // The unique_ptr owns the new driver. The pointer from the dynamic_cast is borrowed from it
    // and shows that the key leads to this concrete class.
    std::unique_ptr<CSerial_AdminItem> item(CreateDriver(*info));
    auto* driver = dynamic_cast<CSerial_XSwitch_Norv_Mnopl*>(item.get());
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(driver->GetLayerCount(), 1);
}

TEST(NorvMnoplWire, FrameBytesAreTracedInGroupsAndCutAfter42)
{
    Bytes frame(50);
    // Each byte holds its own position, so the expected text can be read as offsets: two bytes for
    // the code, six for the rest of the header, four for the first long of the body, then what
    // follows.
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<uint8_t>(i);
    const std::string cut = norv::FormatFrameBytes(frame.data(), 50);
    EXPECT_EQ(cut.substr(0, 65), "00,01 - 02,03,04,05,06,07 - 08,09,0a,0b - 0c,0d,0e,0f,10,11,12,13");
    // The last byte shown is 29 hex, position 41, so 42 bytes are printed before the dots.
    EXPECT_TRUE(cut.ends_with(",27,28,29,...")) << cut;
    // A frame of exactly 42 bytes gives the same text as one of 50, dots included. The longest
    // frame printed without dots therefore has 41 bytes.
    EXPECT_EQ(norv::FormatFrameBytes(frame.data(), 42), cut);
    const std::string whole = norv::FormatFrameBytes(frame.data(), 41);
    EXPECT_TRUE(whole.ends_with(",26,27,28")) << whole;
    // A frame with a bare header ends after its second group, with no separator left hanging.
    EXPECT_EQ(norv::FormatFrameBytes(frame.data(), 8), "00,01 - 02,03,04,05,06,07");
}

// ---- text helpers ------------------------------------------------------------------------------

TEST(NorvMnoplText, AddressesDeviceTypesAndRouterLists)
{
    // The top byte picks the prefix, 80 hex for INP and 01 for OUT, and the other three bytes
    // follow as three-digit decimals, so 0A becomes 010. A top byte without a name is shown as x
    // and two hex digits.
    EXPECT_EQ(norv::FormatHlsd(0x80000001), "INP:000:000:001");
    EXPECT_EQ(norv::FormatHlsd(0x0102030A), "OUT:002:003:010");
    EXPECT_EQ(norv::FormatHlsd(0x03000000), "x03:000:000:000");
    EXPECT_EQ(norv::DeviceTypeName(10), "MXDSP_SUM_IN");
    EXPECT_EQ(norv::DeviceTypeName(51), "CORE_SIGGEN_NOISE");
    EXPECT_EQ(norv::DeviceTypeName(0xFFFF), "Invalid");
    EXPECT_EQ(norv::DeviceTypeName(0xFFFC), "Unknown Source");
    // A type without a name falls back to its number, padded to three digits.
    EXPECT_EQ(norv::DeviceTypeName(9), "009");

    struct Case
    {
        const char* text;
        uint32_t mask;
        uint32_t address;
        bool ok;
    };
    // The mask has one bit per router, at the router number modulo 32. Routers 1 and 3 give 2 + 8
    // = A hex, 33 lands on bit 1 and 255 on bit 31. A star or a missing list means all routers.
    // Address FFFFFFFF belongs to all routers even when the text names one. An unclosed list fails
    // with an empty mask and the address FFFFFFFF.
    const Case cases[] = {
        {"<1;3> 80000010", 0xA, 0x80000010, true},
        {"<*> 1", 0xFFFFFFFF, 1, true},
        {"<33> 2", 0x2, 2, true},
        {"<255> 2", 0x80000000, 2, true},
        {"80000001", 0xFFFFFFFF, 0x80000001, true},
        {"<1> FFFFFFFF", 0xFFFFFFFF, 0xFFFFFFFF, true},
        {"<1;3 80000010", 0, 0xFFFFFFFF, false},
    };
    for (const Case& c : cases)
    {
        const norv::SRouterAddress parsed = norv::ParseRouterAddress(c.text);
        EXPECT_EQ(parsed.mask, c.mask) << c.text;
        EXPECT_EQ(parsed.address, c.address) << c.text;
        EXPECT_EQ(parsed.ok, c.ok) << c.text;
    }
    // The commas inside the router list become semicolons, so that they can't be taken for the
    // commas between fields. The comma in the quoted "A,B" must survive, because it belongs to the
    // label.
    std::string line = "5=[1,3] 80000010, \"A,B\", \"C\"";
    norv::NormalizeRouterList(line);
    EXPECT_EQ(line, "5=<1;3> 80000010, \"A,B\", \"C\"");
    // Writing goes the other way: bits 1 and 3 come out in ascending order and joined by a comma,
    // and a full mask becomes a star.
    EXPECT_EQ(norv::FormatRouterAddress(0xA, 0x80000010), "<1,3> 80000010");
    EXPECT_EQ(norv::FormatRouterAddress(0xFFFFFFFF, 1), "<*> 00000001");
}

TEST(NorvMnoplText, MappingLabelsKeepQuoteAndCommaAtAnyLength)
{
    // Quotes, comma and padding together fill 12 columns: "OUT 1" takes 8 characters and gets 4
    // spaces. Nine characters fill the column exactly. Longer labels run over it and are not cut,
    // since losing the closing quote or the comma would make the line unreadable. An empty label
    // is written as a question mark.
    EXPECT_EQ(norv::FormatMappingLabel(""), "\"?\",        ");
    EXPECT_EQ(norv::FormatMappingLabel("OUT 1"), "\"OUT 1\",    ");
    EXPECT_EQ(norv::FormatMappingLabel("123456789"), "\"123456789\",");
    EXPECT_EQ(norv::FormatMappingLabel("1234567890AB"), "\"1234567890AB\",");
    // A quote or a tab inside a label is replaced by a question mark, which keeps the quoting of
    // the line intact.
    EXPECT_EQ(norv::FormatMappingLabel("a\"b\tc"), "\"a?b?c\",    ");
}

TEST(NorvMnoplText, LabelsGoOutAsEightWindows1252Characters)
{
    // Length is counted in characters after conversion, not in UTF-8 bytes. The text has 6
    // characters in 9 UTF-8 bytes. It becomes 6 bytes, with FC and 80 for the two non-ASCII ones,
    // and two spaces fill it up to 8.
    EXPECT_EQ(norv::LabelToRouter("Büro €"), std::string("\x42\xFC\x72\x6F\x20\x80\x20\x20", 8));
    EXPECT_EQ(norv::LabelToRouter("ABCDEFGHIJ"), "ABCDEFGH");
    EXPECT_EQ(norv::LabelToRouter("ABC"), "ABC     ");
    // In the other direction a control character is made visible as its hex code in angle
    // brackets, and bytes above 7F become UTF-8.
    EXPECT_EQ(norv::RouterTextToUtf8(std::string("A\r\xFC", 3)), "A<0D>ü");
}

// ---- mapping file ------------------------------------------------------------------------------

class NorvMappingTest : public ::testing::Test
{
protected:
    std::filesystem::path Write(const std::string& text)
    {
        const std::filesystem::path path = m_Folder.Path() / "Norv-Nova73.ini";
        // The stream is a temporary, so it is flushed and closed at the end of this statement. The
        // text is on disk before the path is handed to a mapping. A second call in the same test
        // replaces the first text.
        std::ofstream(path) << text;
        return path;
    }
    test_support::TempFolder m_Folder{"norv-mapping"};
};

TEST_F(NorvMappingTest, MissingFileHasOnlyTheDefaultSource)
{
    CNorvMapping mapping(m_Folder.Path() / "none.ini");
    EXPECT_TRUE(mapping.GetTargetHandles().empty());
    const auto sources = mapping.GetSourceHandles();
    ASSERT_EQ(sources.size(), 1u);
    // A mapping without sources gets one for address FFFFFFFF, labelled with a question mark and
    // valid for all routers. That is why the lookup below succeeds for an arbitrary router number
    // such as 7.
    EXPECT_EQ(sources[0]->address, 0xFFFFFFFFu);
    EXPECT_EQ(sources[0]->mask, norv::kAllRouters);
    EXPECT_EQ(sources[0]->GetFirstLabel(), "?");
    EXPECT_EQ(mapping.Find(0xFFFFFFFF, 7), sources[0]);
}

TEST_F(NorvMappingTest, LinesAreReadByRouterAndBadLinesSkipped)
{
    // Two target lines are good. The others each break one rule: number 0, a number too large
    // (70000), a router list that is never closed, and a label of 40 characters. Each bad line is
    // dropped by itself and the lines after it are still read.
    CNorvMapping mapping(Write("[Targets]\n"
                               "0005 = [1,3] 80000010, \"A\",  \"B\",  ffffffff, \"INP:000:000:016\"\n"
                               "0001 = <2> 80000001, \"L,1\", \"?\"\n"
                               "0000 = <*> 80000002, \"zero\", \"?\"\n"
                               "70000 = <*> 80000003, \"big\", \"?\"\n"
                               "0002 = <1 80000004, \"open\", \"?\"\n"
                               "0003 = <*> 80000005, \"" + std::string(40, 'x') + "\", \"?\"\n"
                               "[Sources]\n"
                               "0001 = <*> 00000001, \"S1\", \"?\"\n"));
    const auto targets = mapping.GetTargetHandles();
    ASSERT_EQ(targets.size(), 2u);
    // The order follows the line numbers, not the position in the text: 0001 comes first although
    // 0005 stands above it. Its label also shows that a comma inside quotes does not split the
    // field.
    EXPECT_EQ(targets[0]->address, 0x80000001u);
    EXPECT_EQ(targets[0]->GetFirstLabel(), "L,1");
    EXPECT_EQ(targets[1]->index, 4);
    EXPECT_EQ(targets[1]->mask, 0xAu);
    EXPECT_EQ(targets[1]->GetFirstLabel(), "A");
    EXPECT_EQ(targets[1]->GetSecondLabel(), "B");
    // The device type field ffffffff is read as -1, the value for a type that is not known yet.
    EXPECT_EQ(targets[1]->deviceType, -1);
    EXPECT_EQ(mapping.Find(0x80000010, 1), targets[1]);
    EXPECT_EQ(mapping.Find(0x80000010, 33), targets[1]);  // 33 mod 32
    EXPECT_EQ(mapping.Find(0x80000010, 3), targets[1]);
    // A lookup needs both the address and the router's bit in the mask. Router 2 is not in A hex,
    // so the same address is not found for it.
    EXPECT_EQ(mapping.Find(0x80000010, 2), nullptr);
    EXPECT_EQ(mapping.Find(0x80000001, 2), targets[0]);
    EXPECT_EQ(mapping.Find(0x80000001, 1), nullptr);
    ASSERT_EQ(mapping.GetSourceHandles().size(), 1u);  // no default source when sources exist
}

TEST_F(NorvMappingTest, AddedItemsAreWrittenInTheLineFormatAndReadBack)
{
    const std::filesystem::path path = m_Folder.Path() / "sub" / "Norv-Nova73.ini";
    {
        CNorvMapping mapping(path);
        // Address 80000001 is passed twice and must give one target, while 00000001 goes to the
        // sources. Router 255 is stored as bit 31, which is why the line below says 31 and why
        // looking up 255 or 31 finds the same item.
        mapping.AddAll({0x80000001, 0x00000001, 0x80000001}, 255);
        mapping.Find(0x80000001, 255)->SetFirstLabel("OUT 1");
        // The folder "sub" does not exist beforehand, so saving also has to work for a path whose
        // parent folder is missing.
        ASSERT_TRUE(mapping.Save(nullptr));
        const std::vector<std::string> lines = mapping.FormatLines(true, nullptr);
        ASSERT_EQ(lines.size(), 1u);
        // The fields are the four-digit number, router list, address, two padded labels, device
        // type and address text. The unknown type -1 is written as ffffffff. With nullptr as the
        // second argument the line ends here, whereas the lines in the driver's own file have one
        // more field.
        EXPECT_EQ(lines[0], "0001 = <31> 80000001, \"OUT 1\",    \"?\",        ffffffff, \"INP:000:000:001\"");
    }
    const std::string text = ReadFile(path);
    EXPECT_NE(text.find("Version=4"), std::string::npos) << text;
    // The first mapping is gone by now, so whatever this one holds was read from disk.
    CNorvMapping again(path);
    ASSERT_EQ(again.GetTargetHandles().size(), 1u);
    EXPECT_EQ(again.Find(0x80000001, 31)->GetFirstLabel(), "OUT 1");
    EXPECT_EQ(again.GetSourceHandles().size(), 2u);  // default source and the added one
}

TEST_F(NorvMappingTest, AllRoutersLineIsWrittenWithStar)
{
    CNorvMapping mapping(Write("[Targets]\n0001 = <*> 80000001, \"OUT 1\", \"?\"\n"));
    const std::vector<std::string> lines = mapping.FormatLines(true, nullptr);
    ASSERT_EQ(lines.size(), 1u);
    // A mask with all bits set is written as a star and not as 32 router numbers. The labels are
    // padded again, whatever spacing the line had when it was read.
    EXPECT_EQ(lines[0], "0001 = <*> 80000001, \"OUT 1\",    \"?\",        ffffffff, \"INP:000:000:001\"");
}

TEST_F(NorvMappingTest, HandWrittenSectionsSelectTheirRouter)
{
    CNorvMapping mapping(Write("[Labels]\n7=3A000101\n8=<0,2> 3A000102\n9=<1 3A000103\n70000=1\n"));
    using Entries = std::vector<std::pair<int32_t, uint32_t>>;
    EXPECT_EQ(mapping.ReadNumbered("Labels", 1), (Entries{{7, 0x3A000101}}));
    EXPECT_EQ(mapping.ReadNumbered("Labels", 34), (Entries{{7, 0x3A000101}, {8, 0x3A000102}}));
}

TEST_F(NorvMappingTest, RegistrySharesOneMappingPerPath)
{
    const std::filesystem::path path = m_Folder.Path() / "shared.ini";
    // Every acquire needs its own release. Both pointers name one object, so an item added through
    // the first is visible through the second.
    CNorvMapping* a = AcquireNorvMapping(path);
    CNorvMapping* b = AcquireNorvMapping(path);
    EXPECT_EQ(a, b);
    a->Add(0x80000009, 1);
    EXPECT_NE(b->Find(0x80000009, 1), nullptr);
    ReleaseNorvMapping(a);
    ReleaseNorvMapping(b);
    CNorvMapping* c = AcquireNorvMapping(path);
    // Releasing the last user drops the object without saving it. The check looks for the added
    // item and does not compare pointers, because a new object may well get the old address.
    EXPECT_EQ(c->Find(0x80000009, 1), nullptr);  // a new object, read from the (unsaved) file
    ReleaseNorvMapping(c);
}

// ---- the driver --------------------------------------------------------------------------------

TEST_F(NorvDriverTest, HellosLeaveAtOneThreeAndFiveSeconds)
{
    Attach({{"Native Mapping", "#16"}});
    // The header is laid out as code word, index word, router byte, kind byte and length word,
    // high byte first. The length counts the header too: 38 hex is 56, the size checked below.
    const Bytes hello = {0xF2, 0xA2, 0x00, 0x00, 0x00, 0x02, 0x00, 0x38, 0x4D, 0x6F,
                         0x72, 0x76, 0x61, 0x6E, 0x74, 0x69, 0x73, 0x00};
    std::vector<int> at;
    for (int ms = 100; ms <= 6000; ms += 100)
    {
        // Time moves on before the writes are collected, so a frame is noted under the time its
        // tick reached. The times are exact to the 100 ms step.
        Tick(100);
        for (const Bytes& write : transport->Take())
        {
            ASSERT_EQ(write.size(), 56u);
            EXPECT_EQ(Head(write, 18), hello);
            EXPECT_EQ(write[40], 0x00);
            EXPECT_EQ(write[41], 0x04);
            EXPECT_EQ(write[44], 0x00);  // "Native Mapping" 16 is taken as 0
            at.push_back(ms);
        }
    }
    EXPECT_EQ(at, (std::vector<int>{1000, 3000, 5000}));
}

TEST_F(NorvDriverTest, NativeMappingGoesIntoTheHello)
{
    Attach({{"Native Mapping", "#5"}});
    Tick(1000);
    const auto writes = transport->Take();
    ASSERT_EQ(writes.size(), 1u);
    // This is the same byte that holds 0 for the setting 16 above. The value 5 is passed on
    // unchanged.
    EXPECT_EQ(writes[0][44], 5);
}

TEST_F(NorvDriverTest, HeartbeatsOfAnyKindAreAnsweredBeforeLogOn)
{
    Attach();
    for (const uint8_t kind : {norv::eeNorvKind_Notify, norv::eeNorvKind_Reply})
    {
        // No log-on answer has been fed yet, so the router byte is still 0. The answer is a set
        // frame without a body, eight bytes long, and it is the same for both kinds.
        driver->Feed(Frame(norv::kCodeHeartbeat, kind, 0, {}));
        EXPECT_EQ(transport->Take(), (std::vector<Bytes>{{0xFE, 0x62, 0x00, 0x00, 0x00, 0x02, 0x00, 0x08}}));
    }
}

TEST_F(NorvDriverTest, SilentRouterIsBadAt21SecondsAndRestartedAt25)
{
    Attach();
    // The limits are checked from both sides: no problem after 20 s, a problem at 21 s, still no
    // restart at 24 s, and one at 25 s.
    for (int s = 1; s <= 20; ++s)
        Tick(1000);
    EXPECT_FALSE(driver->HasCommProblem());
    Tick(1000);
    EXPECT_TRUE(driver->HasCommProblem());
    for (int s = 22; s < 25; ++s)
        Tick(1000);
    EXPECT_TRUE(driver->restarts.empty());
    Tick(1000);
    EXPECT_EQ(driver->restarts, (std::vector<std::string>{"protocol"}));
}

TEST_F(NorvDriverTest, LoggedOnLinkRestarts25SecondsAfterTheLastFrame)
{
    Attach();
    driver->Feed(LogOnAnswer(0, false, false));
    Tick(10000);
    // Even a heartbeat counts as a sign of life. It arrives at 10 s, so the restart is due at 35 s
    // and not 25 s after the log-on. The two ticks check this to the millisecond.
    driver->Feed(Frame(norv::kCodeHeartbeat, norv::eeNorvKind_Notify, 0, {}));
    Tick(24999);
    EXPECT_TRUE(driver->restarts.empty());
    Tick(1);
    EXPECT_EQ(driver->restarts.size(), 1u);
}

TEST_F(NorvDriverTest, ActiveLogOnEnablesNotificationsSubscribesAndAsksForTheItemList)
{
    Attach();
    // The first argument, 11 hex, comes back as the router byte (the fifth) of every frame sent
    // afterwards.
    driver->Feed(LogOnAnswer(0x11, true, true));
    const auto writes = transport->Take();
    ASSERT_EQ(writes.size(), 3u);
    // The order matters: notifications are switched on first, with the body byte 1, and the item
    // list is asked for last.
    EXPECT_EQ(writes[0], (Bytes{0xFE, 0x30, 0x00, 0x00, 0x11, 0x02, 0x00, 0x09, 0x01}));
    EXPECT_EQ(writes[1], (Bytes{0xF2, 0xA3, 0x00, 0x00, 0x11, 0x02, 0x00, 0x08}));
    EXPECT_EQ(writes[2], (Bytes{0xF2, 0xA5, 0x00, 0x00, 0x11, 0x05, 0x00, 0x08}));
    EXPECT_TRUE(driver->IsServerActive() && driver->IsRouterActive());

    // The subscriptions don't leave with the log-on frames. They wait for this notify from the
    // router.
    driver->Feed(Frame(norv::kCodeSubscriptionStart, norv::eeNorvKind_Notify, 0, {}));
    std::vector<Bytes> subscriptions = transport->Take();
    size_t fe21 = 0;
    for (const Bytes& write : subscriptions)
    {
        ASSERT_EQ(CodeOf(write), norv::kCodeSubscribe);
        // A subscription carries the wanted code as its body. FE21 is the crosspoint code and must
        // occur exactly once, so a code listed twice in the standing list is sent once.
        fe21 += Head(write, 10) == Bytes{0xF2, 0xA0, 0x00, 0x00, 0x11, 0x02, 0x00, 0x0A, 0xFE, 0x21};
    }
    EXPECT_EQ(fe21, 1u);
    // This number has to be changed together with the standing list of codes.
    EXPECT_EQ(subscriptions.size(), 100u);  // the standing list without its repeats
}

TEST_F(NorvDriverTest, PassiveServerStaysPassiveUntilTheStatusReplySaysActive)
{
    Attach();
    // One of the two flags is false, and that is enough to hold back all the log-on frames. The
    // status reply with both bytes at 1 then starts the usual sequence with the notifications
    // frame.
    driver->Feed(LogOnAnswer(0, true, false));
    EXPECT_TRUE(transport->Take().empty());
    driver->Feed(Frame(norv::kCodeActiveStatus, norv::eeNorvKind_Reply, 0, {1, 1}));
    const auto writes = transport->Take();
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(CodeOf(writes[0]), norv::kCodeNotifications);
}

TEST_F(NorvDriverTest, ShortLengthDropsTheHeaderAndTheNextByteStartsAFrame)
{
    Attach();
    // A length of 4 is less than the header's own 8 bytes. The reader drops just those 8 bytes and
    // starts a new frame at the next one, so the heartbeat that follows is recognised and
    // answered.
    driver->Feed(Bytes{0x12, 0x34, 0, 0, 0, 1, 0x00, 0x04});
    driver->Feed(Frame(norv::kCodeHeartbeat, norv::eeNorvKind_Notify, 0, {}));
    EXPECT_EQ(transport->Take().size(), 1u);
}

TEST_F(NorvDriverTest, LongFramesGrowTheBuffer)
{
    Attach();
    driver->Feed(LogOnAnswer(0, true, true));
    std::vector<uint32_t> items;
    for (uint32_t i = 1; i <= 1500; ++i)
        items.push_back(0x80000000u | i);
    transport->Take();
    // The frame has 8 + 1500 * 4 bytes. All the items have to arrive, since a buffer that stopped
    // growing would lose the end of the list.
    driver->Feed(Frame(norv::kCodeItemList, norv::eeNorvKind_Reply, 0, Longs(items), 1));  // 6008 bytes
    EXPECT_EQ(driver->GetItemCount(), 1501u);  // and the default source
}

TEST_F(NorvDriverTest, ItemListInThreeFramesMakesItemsQueriesAndTheFileOnce)
{
    Attach();
    driver->Feed(LogOnAnswer(0, true, true));
    transport->Take();
    std::vector<uint32_t> targets;
    for (uint32_t i = 1; i <= 2500; ++i)
        targets.push_back(0x80000000u | i);
    const std::vector<uint32_t> first(targets.begin(), targets.begin() + 1000);
    const std::vector<uint32_t> second(targets.begin() + 1000, targets.begin() + 2000);
    std::vector<uint32_t> third(targets.begin() + 2000, targets.end());
    third.push_back(0x00000001);
    // The index word counts the frames still to come: 2, 1, 0. The parts are collected, and
    // nothing is asked or routed until the frame with 0 completes the list.
    driver->Feed(Frame(norv::kCodeItemList, norv::eeNorvKind_Reply, 2, Longs(first), 1));
    driver->Feed(Frame(norv::kCodeItemList, norv::eeNorvKind_Reply, 1, Longs(second), 1));
    EXPECT_TRUE(transport->Take().empty());
    EXPECT_FALSE(driver->AcceptsRouting());
    driver->Feed(Frame(norv::kCodeItemList, norv::eeNorvKind_Reply, 0, Longs(third), 1));
    EXPECT_TRUE(driver->AcceptsRouting());
    EXPECT_EQ(driver->GetRouterOid(), 1);

    std::vector<size_t> crosspointQueries;
    std::vector<std::pair<uint16_t, size_t>> labelQueries;
    for (const Bytes& write : transport->Take())
    {
        ASSERT_EQ(write[5], norv::eeNorvKind_Get);
        // Each address takes 4 bytes after the header, so the division gives the addresses per
        // query. The 2500 targets split into 1024 + 1024 + 452. The one source is not asked for,
        // or the last query would hold 453.
        if (CodeOf(write) == norv::kCodeCrosspoints)
            crosspointQueries.push_back((write.size() - 8) / 4);
        else if (CodeOf(write) == norv::kCodeLabels)
            labelQueries.emplace_back(norv::ReadWord(write.data() + 2), (write.size() - 8) / 4);
    }
    EXPECT_EQ(crosspointQueries, (std::vector<size_t>{1024, 1024, 452}));
    EXPECT_TRUE(labelQueries.empty());  // items first seen now have no label pending
    // No tick has run since the last frame, so the file is written as soon as the list is
    // complete. New items are stored for the answering router alone, here router 1.
    const std::string text = ReadFile(MappingFile());
    EXPECT_NE(text.find("0001 = <1> 80000001, \"?\",        \"?\",        ffffffff, \"INP:000:000:001\", \"T1\""),
              std::string::npos)
        << text.substr(0, 400);
    EXPECT_NE(text.find("2500 = <1> 800009C4"), std::string::npos);
}

TEST_F(NorvDriverTest, TakesLeaveAsOneSetAndNotifiesComeBackAsReports)
{
    WriteMapping("[Internal]\nVersion=4\n[Targets]\n0001 = <*> 80000001, \"OUT 1\", \"?\"\n"
                 "0002 = <*> 80000002, \"OUT 2\", \"?\"\n[Sources]\n0001 = <*> 00000000, \"?\", \"?\"\n"
                 "0002 = <*> 00000011, \"IN 1\", \"?\"\n");
    Attach();
    GoActive({0x80000001, 0x80000002, 0x00000011});
    transport->Take();

    driver->BeginSalvo();
    // The arguments are target index, source index and layer. Indexes that are not in the mapping
    // are refused and leave the salvo as it was.
    EXPECT_TRUE(driver->SetCrosspoint(0, 0, 0));
    EXPECT_TRUE(driver->SetCrosspoint(0, 1, 0));  // the same target again: its source replaced
    EXPECT_TRUE(driver->SetCrosspoint(1, 1, 0));
    EXPECT_FALSE(driver->SetCrosspoint(5, 1, 0));
    EXPECT_FALSE(driver->SetCrosspoint(0, 7, 0));
    driver->ExecuteSalvo();
    // Executing does not empty the salvo, so a second call sends the same frame again. A new salvo
    // begins with BeginSalvo.
    driver->ExecuteSalvo();
    // Each pair is the source address followed by the target address. Two pairs make 8 + 16 = 24
    // bytes, 18 hex. The first target keeps its place and carries source 11 hex, the later choice,
    // instead of 0.
    const Bytes take = {0xFE, 0x21, 0x00, 0x00, 0x11, 0x02, 0x00, 0x18, 0x00, 0x00, 0x00, 0x11,
                        0x80, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x11, 0x80, 0x00, 0x00, 0x02};
    EXPECT_EQ(transport->Take(), (std::vector<Bytes>{take, take}));

    driver->Feed(Frame(norv::kCodeCrosspoints, norv::eeNorvKind_Reply, 0,
                       Longs({0x00000011, 0x80000001, 0x80000011, 0x80000002, 0x00000000, 0x80000002})));
    driver->Feed(Frame(norv::kCodeCrosspoints, norv::eeNorvKind_Notify, 0, Longs({0x00000000, 0x80000001})));
    // The reply's three pairs give two reports, with a single one for target index 1. The last
    // field tells the kinds apart: 2 for entries from the reply, 0 for the notify.
    EXPECT_EQ(driver->TakeReports(),
              (std::vector<SReport>{{0, 1, 0, 2}, {1, 0, 0, 2}, {0, 0, 0, 0}}));
}

TEST_F(NorvDriverTest, ItemsOfAnotherRouterAreNotRouted)
{
    WriteMapping("[Internal]\nVersion=4\n[Targets]\n0001 = <2> 80000001, \"OUT 1\", \"?\"\n"
                 "[Sources]\n0001 = <*> FFFFFFFF, \"?\", \"?\"\n0002 = <2> 00000011, \"IN 1\", \"?\"\n");
    Attach();
    GoActive({0x80000001, 0x00000011}, 1);
    // Both indexes exist in the file, but their lines belong to router 2 and the list came from
    // router 1. Membership of the current router is therefore checked on top of the index range.
    EXPECT_FALSE(driver->SetCrosspoint(0, 1, 0));
    driver->BeginSalvo();
    driver->ExecuteSalvo();
    transport->Take();
    driver->Feed(Frame(norv::kCodeCrosspoints, norv::eeNorvKind_Notify, 0, Longs({0x00000011, 0x80000001})));
    EXPECT_TRUE(driver->TakeReports().empty());
}

TEST_F(NorvDriverTest, LargeSalvoSplitsAtTheLengthWord)
{
    std::string targets = "[Internal]\nVersion=4\n[Targets]\n";
    for (int i = 1; i <= 9000; ++i)
    {
        char line[64];
        std::snprintf(line, sizeof line, "%04d = <*> %08X, \"?\", \"?\"\n", i, 0x80000000u | i);
        targets += line;
    }
    WriteMapping(targets + "[Sources]\n0001 = <*> 00000011, \"IN\", \"?\"\n");
    Attach();
    // The router's own list is empty here, so the 9000 targets come from the file alone.
    GoActive({});
    transport->Take();
    driver->BeginSalvo();
    for (int t = 0; t < 9000; ++t)
        ASSERT_TRUE(driver->SetCrosspoint(t, 0, 0));
    driver->ExecuteSalvo();
    std::vector<size_t> pairs;
    for (const Bytes& write : transport->Take())
    {
        // The length word has 16 bits. Its value must equal the real size, which would fail if a
        // frame were allowed to wrap around.
        ASSERT_EQ(norv::ReadWord(write.data() + 6), write.size());
        pairs.push_back((write.size() - 8) / 8);
    }
    // With 8 bytes per pair, 8190 pairs make 65528 bytes. One more would make 65536, which no
    // longer fits into the length word. The remaining 810 go into a second frame.
    EXPECT_EQ(pairs, (std::vector<size_t>{8190, 810}));
}

TEST_F(NorvDriverTest, LabelRepliesSetLabelsAndTheFileIsWrittenASecondLater)
{
    Attach();
    GoActive({0x80000001});
    Bytes entry = Longs({0x80000001});
    // The length is given explicitly because the label is filled up with zero bytes, where a plain
    // string literal would end. An entry is the 4-byte address followed by these 8 characters, and
    // the zeros must not show up in the label.
    for (const char c : std::string("B\xFCro\0\0\0\0", 8))
        entry.push_back(static_cast<uint8_t>(c));
    driver->Feed(Frame(norv::kCodeLabels, norv::eeNorvKind_Reply, 0, entry));
    ASSERT_NE(driver->FindItem(0x80000001), nullptr);
    EXPECT_EQ(driver->FindItem(0x80000001)->GetFirstLabel(), "Büro");
    // The label is in memory at once, but the write is put off by 1000 ms. At 999 ms the file must
    // still be without it.
    Tick(999);
    EXPECT_EQ(ReadFile(MappingFile()).find("\"Büro\""), std::string::npos);
    Tick(1);
    EXPECT_NE(ReadFile(MappingFile()).find("\"Büro\","), std::string::npos);
}

TEST_F(NorvDriverTest, LabelItemsPushTheirSignalLabelOncePerChange)
{
    WriteMapping("[Internal]\nVersion=4\n[Targets]\n0001 = <*> 80000001, \"?\", \"?\"\n"
                 "[Sources]\n0001 = <*> FFFFFFFF, \"?\", \"?\"\n0002 = <*> 00000011, \"?\", \"?\"\n"
                 "[Labels]\n1=00000011\n");
    Attach();
    GoActive({0x80000001, 0x00000011});
    ASSERT_TRUE(layer->GetSource(1)->SetLabel(1, "Büro €"));
    Tick(10);  // devices (the label list) loaded, labels pushed
    // The second tick brings no new change, so the push must not be repeated.
    Tick(10);
    std::vector<Bytes> labels;
    // Label queries use the same code, so the kind byte is what separates a push from a query.
    for (const Bytes& write : transport->Take())
        if (CodeOf(write) == norv::kCodeLabels && write[5] == norv::eeNorvKind_Set)
            labels.push_back(write);
    ASSERT_EQ(labels.size(), 1u);
    // The length is 8 + 4 + 8 = 20, 14 hex. The label is converted and padded as in the text
    // helper test above.
    EXPECT_EQ(labels[0], (Bytes{0xF2, 0xA6, 0x00, 0x02, 0x11, 0x02, 0x00, 0x14, 0x00, 0x00, 0x00, 0x11, 0x42, 0xFC,
                                0x72, 0x6F, 0x20, 0x80, 0x20, 0x20}));
}

TEST_F(NorvDriverTest, UnsafeMappingIdentifierIsRefusedAndNothingRoutes)
{
    // The identifier becomes part of a file name. Path separators and control characters are
    // refused, because they could lead out of the folder or give an invalid name. The path then
    // stays empty, and even a complete item list does not open routing. A space is allowed.
    for (const char* id : {"../x", "a/b", "a\\b", "a\tb"})
    {
        Attach({{"Mapping Identifier", id}});
        EXPECT_TRUE(driver->GetMappingPath().empty()) << id;
        GoActive({0x80000001});
        EXPECT_FALSE(driver->AcceptsRouting()) << id;
    }
    Attach({{"Mapping Identifier", "Studio A"}});
    EXPECT_EQ(driver->GetMappingPath(), MappingFile("Norv-Nova73-Studio A.ini"));
}

TEST_F(NorvDriverTest, OldVersionIsBackedUpAndRewritten)
{
    WriteMapping("[Internal]\nVersion=2\n[Targets]\n0001 = <*> 80000001, \"OUT 1\", \"?\"\n");
    Attach();
    GoActive({0x80000001});
    // The backup carries the old version in its name, so backups made from different versions
    // don't overwrite each other.
    EXPECT_TRUE(std::filesystem::exists(MappingFile("Norv-Nova73-V2.ini.bak")));
    EXPECT_NE(ReadFile(MappingFile()).find("Version=4"), std::string::npos);
}

TEST_F(NorvDriverTest, ReconnectsEmptyTheItemListAnswer)
{
    Attach();
    driver->Feed(LogOnAnswer(0, true, true));
    // Index word 1 announces one more frame, so this list is still incomplete when the link comes
    // up again. The parts collected so far must be thrown away, or the first two targets would
    // show up in the next list.
    driver->Feed(Frame(norv::kCodeItemList, norv::eeNorvKind_Reply, 1, Longs({0x80000001, 0x80000002}), 1));
    driver->OnConnected();
    driver->Feed(LogOnAnswer(0, true, true));
    driver->Feed(Frame(norv::kCodeItemList, norv::eeNorvKind_Reply, 0, Longs({0x80000003}), 1));
    EXPECT_EQ(driver->FindItem(0x80000001), nullptr);
    EXPECT_NE(driver->FindItem(0x80000003), nullptr);
}

TEST_F(NorvDriverTest, ActiveRequestWhileActiveLogsPassiveThenActiveAndRestart)
{
    router_driver_test::RequestRunner runner;
    Attach();
    driver->Feed(LogOnAnswer(0, true, true));
    driver->Feed(Frame(norv::kCodeActiveRequest, norv::eeNorvKind_Notify, 0, {}));
    runner.Run();
    std::ifstream in(GetDailyLog().GetFilePath(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string log = text.str();
    // Each search starts at the previous hit, so the order of the lines is checked as well as
    // their presence. If one is missing, the later searches start at npos and fail too, so the
    // first failure is the one to look at.
    const size_t first = log.find("Nova - Is now active...");
    const size_t request = log.find("Nova - Has requested Active Router Status...", first);
    const size_t passive = log.find("Nova - Is now passive [Server active, Router passive]...", request);
    const size_t again = log.find("Nova - Is now active...", passive);
    const size_t restart = log.find("Nova - Restarting Subscriptions...", again);
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_NE(request, std::string::npos) << log;
    EXPECT_NE(passive, std::string::npos) << log;
    EXPECT_NE(again, std::string::npos) << log;
    EXPECT_NE(restart, std::string::npos) << log;
}

TEST_F(NorvDriverTest, ConcurrentSalvosRunAgainstItemListReloads)
{
    Attach();
    GoActive({0x80000001, 0x80000002, 0x00000011});
    std::atomic<bool> stop{false};
    // Salvos are built and sent here while the test thread replaces the item list 38 times, each
    // time with another router number. The results are not looked at in this loop, because the
    // checks wait until both sides have finished.
    std::thread engine([&] {
        while (!stop.load())
        {
            driver->BeginSalvo();
            driver->SetCrosspoint(0, 0, 0);
            driver->SetCrosspoint(1, 1, 0);
            driver->ExecuteSalvo();
        }
    });
    for (uint8_t oid = 2; oid < 40; ++oid)
        driver->Feed(Frame(norv::kCodeItemList, norv::eeNorvKind_Reply, 0, Longs({0x80000001, 0x00000011}), oid));
    stop = true;
    // The join must come before the checks and before the flag and the thread go out of scope. A
    // thread that is destroyed while still joinable ends the process.
    engine.join();
    EXPECT_EQ(driver->GetRouterOid(), 39);
    EXPECT_NE(driver->FindItem(0x80000001), nullptr);
}

TEST_F(NorvDriverTest, EventsAreAskedForAfterTheItemListAndSetFromControlEvents)
{
    Attach();
    GoActive({0x80000001});
    std::vector<uint16_t> asked;
    for (const Bytes& write : transport->Take())
        if (CodeOf(write) == norv::kCodeEvents)
        {
            // The event number travels in the index word, so the query is a bare header. Numbers 1
            // to 127 are asked for, and 0 is left out.
            ASSERT_EQ(write.size(), 8u);
            ASSERT_EQ(write[5], norv::eeNorvKind_Get);
            asked.push_back(norv::ReadWord(write.data() + 2));
        }
    ASSERT_EQ(asked.size(), 127u);
    EXPECT_EQ(asked.front(), 1);
    EXPECT_EQ(asked.back(), 127);

    driver->OnControlEvent(1, 12, 5);
    driver->OnControlEvent(2, 12, 0);
    // The two calls lead to a single set frame. It names event 12 (0C hex) in the index word, and
    // its one body byte is 1.
    EXPECT_EQ(transport->Take(), (std::vector<Bytes>{{0xF2, 0x91, 0x00, 0x0C, 0x11, 0x02, 0x00, 0x09, 0x01}}));
    driver->Feed(Frame(norv::kCodeEvents, norv::eeNorvKind_Notify, 12, {0}));
    driver->Feed(Frame(norv::kCodeEvents, norv::eeNorvKind_Reply, 13, {1}));
    driver->Feed(Frame(norv::kCodeEvents, norv::eeNorvKind_Notify, 14, {}));  // no value: nothing
    // State 0 means that nothing has been heard yet. A received 1 is kept as 1 and a received 0 as
    // 2, so an event reported as 0 can be told from one never reported.
    EXPECT_EQ(driver->GetEventState(12), 2);
    EXPECT_EQ(driver->GetEventState(13), 1);
    EXPECT_EQ(driver->GetEventState(14), 0);
}

TEST_F(NorvDriverTest, TraceLeavesOutHeartbeatsAndRepliesUnlessRaw)
{
    Attach();
    driver->SetTrace(true);
    size_t heartbeats = 0;
    std::string text;
    {
        // The capture lives in its own block, so it has ended before the checks run. The text is
        // copied out first.
        test_support::TraceCapture trace;
        driver->Feed(Frame(norv::kCodeHeartbeat, norv::eeNorvKind_Notify, 0, {}));
        driver->Feed(Frame(norv::kCodeCrosspoints, norv::eeNorvKind_Notify, 0, Longs({1, 0x80000001})));
        driver->Feed(Frame(norv::kCodeCrosspoints, norv::eeNorvKind_Reply, 0, Longs({2, 0x80000002})));
        text = trace.Text();
    }
    for (size_t at = text.find("<<< Nova - Norv: fe,62"); at != std::string::npos; at = text.find("<<< Nova - Norv: fe,62", at + 1))
        ++heartbeats;
    EXPECT_EQ(heartbeats, 0u) << text;
    // The incoming heartbeat is left out, but the answer to it is traced. Searches have to keep
    // the direction marks apart for that reason.
    EXPECT_NE(text.find(">>> Nova - Norv: fe,62 - 00,00,00,02,00,08"), std::string::npos) << text;
    EXPECT_NE(text.find("<<< Nova - Norv: fe,21 - 00,00,00,01,00,10 - 00,00,00,01 - 80,00,00,01"), std::string::npos)
        << text;
    // The sixth header byte is the kind, 06 for a reply and 01 for a notify. The two crosspoint
    // frames differ in it, and just the notify may appear.
    EXPECT_EQ(text.find("fe,21 - 00,00,00,06"), std::string::npos) << text;
}

// ---- parameter groups, hand-written sections, devices, the tree target ----------------------------

/// The get frames among the writes, as (code, index word, item address).
std::vector<std::tuple<uint16_t, uint16_t, uint32_t>> Gets(const std::vector<Bytes>& writes)
{
    // A size of 12 means a header and exactly one address. Event queries without a body and
    // queries for several addresses are left out.
    std::vector<std::tuple<uint16_t, uint16_t, uint32_t>> gets;
    for (const Bytes& write : writes)
        if (write[5] == norv::eeNorvKind_Get && write.size() == 12)
            gets.emplace_back(CodeOf(write), norv::ReadWord(write.data() + 2), norv::ReadLong(write.data() + 8));
    return gets;
}

// This compares the frame's own code. A subscription to some code is a frame with the subscribe
// code, so it is not counted under the code it asks for.
size_t CountCode(const std::vector<Bytes>& writes, uint16_t code)
{
    return static_cast<size_t>(std::count_if(writes.begin(), writes.end(), [&](const Bytes& w) { return CodeOf(w) == code; }));
}

TEST_F(NorvDriverTest, GroupRequestsSubscribeOnceAndAskForEveryCodeOfTheGroup)
{
    Attach();
    GoActive({0x15000001});
    transport->Take();
    CNorvItem* item = driver->FindItem(0x15000001);
    ASSERT_NE(item, nullptr);
    using Get = std::tuple<uint16_t, uint16_t, uint32_t>;
    // The expected queries, in sending order, all with channel 0 in the index word.
    std::vector<Get> sdi;
    for (const uint16_t code : {0x4002, 0x4005, 0x400E, 0x4011, 0x4041, 0x4042})
        sdi.emplace_back(code, 0, 0x15000001);

    EXPECT_TRUE(driver->RequestGroupParameters(*item, 22));  // SDI out: the group of SDI in
    auto writes = transport->Take();
    EXPECT_EQ(Gets(writes), sdi);
    EXPECT_EQ(CountCode(writes, norv::kCodeSubscribe), 6u);
    // Numbers 21 and 22 share a group. The second request asks for the values again but sends no
    // subscriptions, because those are remembered per code.
    EXPECT_TRUE(driver->RequestGroupParameters(*item, 21));
    writes = transport->Take();
    EXPECT_EQ(Gets(writes), sdi);
    EXPECT_EQ(CountCode(writes, norv::kCodeSubscribe), 0u) << "subscribed once";

    EXPECT_FALSE(driver->RequestDeviceParameters(*item));  // type still unknown (-1)
    item->SetDeviceType(0xFFFF);
    EXPECT_FALSE(driver->RequestDeviceParameters(*item));
    // The result says whether the module is known, not whether anything was sent: the expander
    // gives true with no frames, an unknown number gives false.
    EXPECT_TRUE(driver->RequestModuleParameters(*item, 5));  // the expander: known, nothing to ask
    EXPECT_FALSE(driver->RequestModuleParameters(*item, 19));
    EXPECT_TRUE(transport->Take().empty());

    item->SetDeviceType(49);  // 3G SDI out
    EXPECT_TRUE(driver->RequestDeviceParameters(*item));
    // Queries are grouped by code, and the index word holds the channel. One code can so be asked
    // for once, for two channels or for channels 0 to 15.
    std::map<uint16_t, std::vector<uint16_t>> channels;
    for (const auto& [code, index, address] : Gets(transport->Take()))
        channels[code].push_back(index);
    EXPECT_EQ(channels.size(), 18u);
    EXPECT_EQ(channels[0x5025], (std::vector<uint16_t>{0, 1}));
    EXPECT_EQ(channels[0x5028].size(), 16u);
    EXPECT_EQ(channels[0x5028].back(), 15);
    EXPECT_EQ(channels[0x5030], (std::vector<uint16_t>{0}));

    // The value kinds' sets.
    norv::ValueKinds()[norv::eeNorvKindValue_Gain].set(*driver, *item, 0xED23, -128);
    norv::ValueKinds()[norv::eeNorvKindValue_Phase].set(*driver, *item, 0xED03, 1);
    // Gain is sent as a signed 16-bit value, so -128 becomes FF 80 and the length 8 + 4 + 2 = 14.
    // Phase takes a single byte, which makes 13.
    EXPECT_EQ(transport->Take(),
              (std::vector<Bytes>{{0xED, 0x23, 0x00, 0x00, 0x11, 0x02, 0x00, 0x0E, 0x15, 0x00, 0x00, 0x01, 0xFF, 0x80},
                                  {0xED, 0x03, 0x00, 0x00, 0x11, 0x02, 0x00, 0x0D, 0x15, 0x00, 0x00, 0x01, 0x01}}));
}

TEST_F(NorvDriverTest, ParameterFramesNameTheirItemOrAreTraced)
{
    Attach();
    GoActive({0x70000001});
    test_support::TraceCapture trace;
    // Three cases: a full address that is not in the list, a body too short to hold the 4 address
    // bytes (8 + 2 = 10 in total), and a set frame, which is ignored without a trace line.
    driver->Feed(Frame(0x30A0, norv::eeNorvKind_Notify, 0, {0x70, 0x00, 0x00, 0x09, 0x01}));
    driver->Feed(Frame(0x30A0, norv::eeNorvKind_Notify, 0, {0x70, 0x00}));
    driver->Feed(Frame(0x30A0, norv::eeNorvKind_Set, 0, {0x70, 0x00, 0x00, 0x08, 0x01}));  // not a kind it takes
    const std::string text = trace.Text();
    EXPECT_NE(text.find("Nova - Norv: HLSD 70000009 Unknown"), std::string::npos) << text;
    EXPECT_NE(text.find("parameter frame 30a0 of 10 bytes has no item address"), std::string::npos) << text;
    EXPECT_EQ(text.find("70000008"), std::string::npos) << text;
}

TEST_F(NorvDriverTest, SettingsAreWrittenBackAndReadAgainAfterAReset)
{
    Attach({{"Base-Inputs", "#100"}, {"Delay-Silence-Query", "#5000"}});
    int32_t value = 0;
    // This setting was not supplied, yet reading it succeeds. The driver stores its defaults, with
    // -1 for a base number that is not set.
    EXPECT_TRUE(driver->GetSettingInt("Base-Outputs", value));
    EXPECT_EQ(value, -1);
    EXPECT_TRUE(driver->GetSettingInt("Base-Silence", value));
    EXPECT_EQ(value, -1);
    EXPECT_EQ(driver->GetBaseInputs(), 100);
    EXPECT_EQ(driver->GetDelaySilenceQuery(), 5000);
    std::string reflect;
    EXPECT_TRUE(driver->GetSettingText("Reflect Identifier", reflect));
    EXPECT_EQ(reflect, "Norv Nova");

    // Connecting resets the values held in the driver but not the stored settings, so code that
    // runs between here and the next tick sees -1.
    driver->OnConnected();
    EXPECT_EQ(driver->GetBaseInputs(), -1);  // until the next tick reads the settings
    Tick(1);
    EXPECT_EQ(driver->GetBaseInputs(), 100);

    Attach();
    EXPECT_TRUE(driver->GetSettingInt("Delay-Silence-Query", value));
    EXPECT_EQ(value, 11000);
}

TEST_F(NorvDriverTest, HandWrittenSectionsAreAppliedAtTheDeviceLoad)
{
    // The router here is number 1. GPI 4 and SDI B belong to other routers, the device line with
    // address 0 and the one without a closing quote are bad, and the rest must be applied. In the
    // device section the address is the key and the name is the value.
    WriteMapping("[Internal]\nVersion=4\n"
                 "[GPI]\n3=70000003\n4=<2> 70000004\n"
                 "[GPO]\n2=<0,1> F0000002\n"
                 "[Silence Detect]\n7=00000011\n"
                 "[Devices: SDI]\n15000001=\"SDI A\"\n<5> 15000002=\"SDI B\"\n0=\"none\"\n15000003=\"no quote\n");
    Attach();
    GoActive({0x80000001, 0x00000011, 0x70000003, 0x70000004, 0xF0000002, 0x15000001, 0x15000002});
    transport->Take();
    // The sections are read in a tick and not while the item list is handled, so the items they
    // refer to are already there.
    Tick(10);  // the device load
    transport->Take();
    ASSERT_NE(driver->GetGpiItem(3), nullptr);
    EXPECT_EQ(driver->GetGpiItem(3)->GetAddress(), 0x70000003u);
    EXPECT_EQ(driver->GetGpiItem(3)->m_GpiNumber, 3);
    EXPECT_EQ(driver->GetGpiItem(4), nullptr) << "a line of router 2";
    ASSERT_NE(driver->GetGpoItem(2), nullptr);
    EXPECT_EQ(driver->GetGpoItem(2)->m_GpoNumber, 2);
    const CNorvItem* silence = driver->FindItem(0x00000011);
    ASSERT_NE(silence, nullptr);
    EXPECT_TRUE(silence->m_bSilenceInput);
    EXPECT_EQ(silence->m_SilenceNumber, 7u);
    EXPECT_EQ(driver->GetDeviceCount(), 1u);
    ASSERT_NE(driver->FindDevice(0x15000001), nullptr);
    EXPECT_EQ(driver->FindDevice(0x15000001)->GetName(), "SDI A");
    // A second load adds nothing twice (and the settings read again restart the silence delay).
    driver->OnDocumentAttached();
    Tick(10);
    transport->Take();
    // One query each for GPI 3 and GPO 2. A repeated load must not queue them again.
    EXPECT_EQ(driver->GetTypeQueryCount(), 2u);
    EXPECT_EQ(driver->GetSilenceQueryCount(), 1u);
    EXPECT_EQ(driver->GetDeviceCount(), 1u);

    // GPI and GPO types one per 100 ms, then every device at once, the silence states after the
    // delay, one item per tick.
    using Get = std::tuple<uint16_t, uint16_t, uint32_t>;
    Tick(100);
    EXPECT_EQ(Gets(transport->Take()), (std::vector<Get>{{0x30B0, 0, 0x70000003}}));
    Tick(100);
    EXPECT_EQ(Gets(transport->Take()), (std::vector<Get>{{0x30B0, 0, 0xF0000002}}));
    Tick(100);
    EXPECT_EQ(Gets(transport->Take()), (std::vector<Get>{{0x30B0, 0, 0x15000001}}));
    // Since the second load the ticks add up to 10 + 300 + 10590 = 10900 ms. The next 100 ms reach
    // 11000, the default of "Delay-Silence-Query", and the silence query leaves.
    Tick(10590);
    EXPECT_TRUE(Gets(transport->Take()).empty());
    Tick(100);
    EXPECT_EQ(transport->Take(),
              (std::vector<Bytes>{{0xEC, 0x01, 0x00, 0x00, 0x11, 0x05, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x11}}));
    // The state is asked for once per load, so the queue is empty afterwards.
    Tick(1);
    EXPECT_TRUE(transport->Take().empty());
}

TEST_F(NorvDriverTest, ProxyRouterChangeAsksForTheSilenceStatesWithin100Ms)
{
    router_driver_test::RequestRunner runner;
    WriteMapping("[Internal]\nVersion=4\n[Silence Detect]\n1=00000011\n");
    Attach();
    GoActive({0x00000011});
    Tick(10);
    transport->Take();
    // The frame's body is plain text and appears at the end of the log line. The change cuts the
    // long silence delay down to 100 ms, checked at 99 and 100.
    driver->Feed(Frame(norv::kCodeProxyRouterChange, norv::eeNorvKind_Notify, 0, {'c', 'o', 'r', 'e', ' ', 'B'}));
    Tick(99);
    EXPECT_EQ(CountCode(transport->Take(), 0xEC01), 0u);
    Tick(1);
    EXPECT_EQ(CountCode(transport->Take(), 0xEC01), 1u);
    runner.Run();
    const std::string log = ReadFile(GetDailyLog().GetFilePath());
    EXPECT_NE(log.find("Nova - remote MNOPL proxy reports router change: core B"), std::string::npos) << log;
    EXPECT_NE(log.find("Nova - requesting silience status from router"), std::string::npos) << log;
}

TEST_F(NorvDriverTest, TheDriverIsATreeTargetRegisteredAtTheDeviceLoad)
{
    Attach();
    CReflectTarget* target = dynamic_cast<CReflectTarget*>(driver.get());
    ASSERT_NE(target, nullptr);
    // The hub's count is shared by the whole process, so the test compares with the count found
    // here and not with a fixed number.
    const size_t before = CReflectHub::GetTargetCount();
    EXPECT_FALSE(target->IsReflectAttached());
    GoActive({0x80000001});
    Tick(10);
    EXPECT_TRUE(target->IsReflectAttached());
    EXPECT_EQ(target->GetReflectPath(), "Norv Nova");
    EXPECT_EQ(CReflectHub::GetTargetCount(), before + 1);
    driver->OnDocumentAttached();
    Tick(10);  // registered again, not twice
    EXPECT_EQ(CReflectHub::GetTargetCount(), before + 1);
    // Destroying the driver also takes it off the hub. The pointer "target" dangles from here on,
    // so the last check uses the static count alone.
    driver.reset();
    EXPECT_EQ(CReflectHub::GetTargetCount(), before);
}

}  // namespace norv_mnopl_test
