/*
 * Runs the panel link against simulated S101 panels on a fake clock and checks start-up, binding,
 * keys, RFID tags, picture slots and malformed messages. A test first makes the model's panels,
 * then a SimulatedPanel, and then lets Start create the master, attach the configuration and tick
 * until the link is up; two tests take these steps by hand to act in between. Input reaches the
 * link either through the simulated device's queue, which needs ticks, or through Deliver, whose
 * effects are checked at once. Results are read from the link's getters, the recorded key events,
 * the trace and the messages the simulated panel kept.
 */
#include "panels/link/panel_link.h"

#include <gtest/gtest.h>

#include <random>

#include "core/test_support.h"
#include "model/security_tag.h"
#include "panels/button_bitmap.h"
#include "panels/link/panel_link_test_support.h"
#include "panels/model/key_function.h"
#include "panels/model/panel.h"
#include "panels/model/panel_button.h"
#include "panels/model/panel_runtime_seam.h"
#include "panels/runtime/panel_runtime_services.h"
#include "panels/runtime/panel_runtime_test_support.h"
#include "platform/guid.h"

namespace panel_link_unit_test {

using panel_link_test::SimulatedPanel;
using s101_test::Bytes;

/// The shared fixture, with simulated panels of each test's own make.
class PanelLinkTest : public panel_link_test::PanelLinkFixture
{
protected:
    // Puts a recorder among the key's commands, so it sees the events the key passes to them. No
    // test deletes it; the returned pointer serves to read and clear its events.
    static panel_runtime_test::CEventRecorder* RecordEvents(CPanel_Button* key)
    {
        auto* recorder = new panel_runtime_test::CEventRecorder(key);
        key->GetCommandArray()->Add(recorder);
        return recorder;
    }

    /// The master with the configuration, the panel identified and ticked for `ms`.
    Link* Start(SimulatedPanel& panel, uint32_t ms = 3000)
    {
        // The order matters: the configuration is attached to an existing master, and only the
        // ticks of Run let the device be identified, so Driver has nothing to find before them.
        MakeMaster();
        AttachConfiguration();
        Run(ms, &panel.Device());
        return Driver(panel);
    }
    // Null while the master has no slave at the panel's address, or when that slave is of another
    // type; hence the null checks before the link is used.
    Link* Driver(SimulatedPanel& panel) { return dynamic_cast<Link*>(m_Master->GetSlave(panel.Address())); }
    // Hides the fixture's Advance(ms), which ticks the fixture's own m_Device; here the test's
    // panel has to be the one behind the bus. Time goes in whole steps of 10 ms, so 25 would
    // become 30.
    void Advance(uint32_t ms, SimulatedPanel& panel)
    {
        for (uint32_t t = 0; t < ms; t += 10)
        {
            // The clock moves before the tick, so the code under the tick already sees the new
            // time.
            m_Clock.Advance(10);
            Tick(10, &panel.Device());
        }
    }
};

TEST_F(PanelLinkTest, APanelIsInitialisedGetsTheBlankTreeAndBindsToItsPanelNumber)
{
    // Number 1 equals the simulated panel's default panelId, which is what binds the two.
    CPanel* desk = MakePanel(1, "Desk");
    SimulatedPanel panel;
    Link* link = Start(panel);
    ASSERT_NE(link, nullptr) << "the bus master makes the panel link for device type 1416";
    EXPECT_TRUE(link->IsInitialized());
    EXPECT_EQ(link->GetPictureSlotCount(), 128);
    EXPECT_EQ(link->GetPanelKeyCount(), 17);
    EXPECT_EQ(link->GetLinkState(), Link::eeLinkRunning);
    ASSERT_NE(link->GetContext(), nullptr);
    EXPECT_EQ(link->GetContext()->GetPanel(), desk);

    const std::vector<Bytes> setups = panel.Received(0x11);
    ASSERT_EQ(setups.size(), 1u);
    // Address 7, command 0x11 and one data byte. The size check above also proves that the setup
    // is sent just once during start-up.
    EXPECT_EQ(setups[0], (Bytes{7, 0x11, 0x01}));
    const std::vector<Bytes> pictures = panel.Received(0x40);
    ASSERT_FALSE(pictures.empty());
    // The expected message is 112 bytes: the address, the command 0x40 and 110 zero bytes.
    EXPECT_EQ(pictures[0], [] {
        Bytes blank(112, 0);
        blank[0] = 7;
        blank[1] = 0x40;
        return blank;
    }()) << "the blank picture of slot 0";

    const std::vector<panel_link_test::SRender> renders = panel.Renders();
    // Two renders are needed because the checks below index the first (blank) and the second
    // (bound) one; the order itself is part of what is tested.
    ASSERT_GE(renders.size(), 2u);
    // The blank tree: the panel node without panel, sixteen zero bytes of identity.
    ASSERT_EQ(renders[0].elements.size(), 2u);
    EXPECT_EQ(renders[0].elements[0].tag, 0x1000);
    EXPECT_EQ(renders[0].elements[0].NodeValue(), 0u);
    EXPECT_EQ(renders[0].elements[1].tag, 0x2001);
    EXPECT_EQ(renders[0].elements[1].payload, Bytes(16, 0));
    // Then the bound panel.
    const panel_link_test::SElement* node = renders[1].Find(0x1000);
    ASSERT_NE(node, nullptr);
    // A component node carries the RSN of its object as value, so this ties the render to the
    // model's panel and not just to some panel.
    EXPECT_EQ(node->NodeValue(), desk->GetRsn().GetValue());
    ASSERT_NE(renders[1].Find(0x2100), nullptr);
    EXPECT_EQ(renders[1].Find(0x2100)->Number(), 1);

    bool online = false;
    for (const Bytes& m : panel.Device().Messages())
        online = online || m == Bytes{0xFF, 0x0F, 0x05, 0x01};
    EXPECT_TRUE(online) << "FF 0F 05 01 when the device goes online";
}

TEST_F(PanelLinkTest, StatusRequestsRepeatEverySecondUntilTheInitReportComesAndTheSettleTimeRuns)
{
    MakePanel(1, "Desk");
    SimulatedPanel::SConfig config;
    // The panel still counts status requests but leaves them unanswered, so the test decides when
    // the init report comes.
    config.answerStatus = false;
    SimulatedPanel panel(config);
    MakeMaster();
    AttachConfiguration();
    // Stops as soon as the slave exists, so that the requests counted next are not yet mixed with
    // the repeated ones.
    ASSERT_TRUE(Run(5000, &panel.Device(), [&] { return Driver(panel) != nullptr; }));
    Link* link = Driver(panel);
    const int initial = panel.StatusRequests();  // those of Reinitialize
    Advance(5000, panel);
    // Five seconds at one request a second give 5; one more or less is allowed because the count
    // may start anywhere within a second.
    const int repeated = panel.StatusRequests() - initial;
    EXPECT_GE(repeated, 4) << "one status request a second";
    EXPECT_LE(repeated, 6);
    EXPECT_EQ(link->GetLinkState(), Link::eeLinkSettle);
    EXPECT_EQ(panel.RenderCount(), 0u) << "nothing is rendered before the init report";

    // The init report; a reinitialisation then lets the panel settle for 500 ms.
    panel.Send(panel.InitReport());
    ASSERT_TRUE(Run(2000, &panel.Device(), [&] { return link->IsInitialized(); }));
    Advance(100, panel);
    EXPECT_EQ(link->GetLinkState(), Link::eeLinkRunning);
    // The panel still does not answer status requests, so this second settling has to end by time
    // alone, without a new init report.
    link->Reinitialize();
    Advance(30, panel);
    EXPECT_EQ(link->GetLinkState(), Link::eeLinkSettle);
    // 30 of the 500 ms have passed, leaving about 470. The next 400 ms make 430, still settling;
    // another 400 make 830, past the end.
    EXPECT_GT(link->GetSettleMs(), 400u);
    Advance(400, panel);
    EXPECT_EQ(link->GetLinkState(), Link::eeLinkSettle);
    Advance(400, panel);
    EXPECT_EQ(link->GetLinkState(), Link::eeLinkRunning);
}

TEST_F(PanelLinkTest, ASecondInitReportUpdatesTheValuesWithoutASecondTrace)
{
    MakePanel(1, "Desk");
    SimulatedPanel panel;
    // Has to exist before Start, because the one line looked for below is traced while the link
    // starts.
    test_support::TraceCapture trace;
    Link* link = Start(panel);
    ASSERT_NE(link, nullptr);
    // The numbers are little-endian: 00 01 is 256 picture slots and 20 00 is 32 keys.
    Deliver({7, 0x90, 0x00, 0x01, 0x20, 0x00, 0x01, 0x00, 0x02});
    EXPECT_EQ(link->GetPictureSlotCount(), 256);
    EXPECT_EQ(link->GetPanelKeyCount(), 32);
    const std::string text = trace.Text();
    // These are the values of the first report, 128 slots and 17 keys, then 0x1234 as 4660 and
    // 0x56 as 86. The second report's values must not show up in a line of their own.
    const std::string line = "Bus-007 - Initialized: Panel 001 [128, 17, 4660, 86]";
    ASSERT_NE(text.find(line), std::string::npos) << text;
    // Searching on from the end of the first line finds any further "Initialized" in the trace.
    EXPECT_EQ(text.find("Initialized", text.find(line) + line.size()), std::string::npos);
}

// ---- binding ---------------------------------------------------------------------------------------

TEST_F(PanelLinkTest, TheFirstPanelWithTheHighestScoreWins)
{
    // The scores add up from the cases: the number alone gives 1, "User: *" gives 2, the IP text
    // together with the number gives 3, and the IP text alone gives nothing. Names are compared
    // without regard to case.
    struct SCase
    {
        const char* what;
        std::vector<std::pair<int32_t, std::string>> panels;  // number and name of panels 0..2
        int expected;                                          // the panel bound; -1 none
    };
    // The device has panel id 1; its port is "Bus", so its IP text is "IP: Bus".
    const SCase cases[] = {
        {"the panel number (1)", {{2, "A"}, {1, "B"}, {9, "C"}}, 1},
        {"\"User: *\" (2) over the number, the first of two", {{1, "B"}, {5, "user: *"}, {6, "User: *"}}, 1},
        {"IP text and number (3) over the number alone", {{1, "B"}, {1, "IP: Bus"}, {9, "C"}}, 1},
        {"IP text and number (3) over \"User: *\"", {{4, "User: *"}, {1, "ip: bus"}, {9, "C"}}, 1},
        {"the IP text needs the number", {{3, "IP: Bus"}, {8, "A"}, {9, "C"}}, -1},
        {"an equal score keeps the first", {{1, "A"}, {1, "B"}, {9, "C"}}, 0},
        {"nothing matches", {{2, "A"}, {3, "B"}, {9, "C"}}, -1},
    };
    // Numbers 91 to 93 and these names match nothing, so the link starts unbound; each case then
    // renumbers and renames the same three panels.
    CPanel* panels[3] = {MakePanel(91, "X"), MakePanel(92, "Y"), MakePanel(93, "Z")};
    SimulatedPanel panel;
    Link* link = Start(panel);
    ASSERT_NE(link, nullptr);
    for (const SCase& c : cases)
    {
        for (size_t i = 0; i < 3; ++i)
        {
            panels[i]->SetPanelNumber(c.panels[i].first);
            panels[i]->SetName(c.panels[i].second);
        }
        // Drops whatever was bound before, so that one case cannot influence the next.
        link->SetContext(nullptr);
        CPanel_Context* found = link->FindPanelContext();
        if (c.expected < 0)
            EXPECT_EQ(found, nullptr) << c.what;
        else
            EXPECT_TRUE(found && found->GetPanel() == panels[c.expected]) << c.what;
    }
    // With no panel to show the link waits in state 2 on the blank tree.
    Advance(100, panel);
    // Rests on the last case leaving three panels that do not match; a case added after it must
    // also expect -1.
    EXPECT_EQ(link->GetLinkState(), Link::eeLinkWaitingForPanel);
}

TEST_F(PanelLinkTest, ADeviceWithAGuidBindsOnlyToTheSoftwarePanelOfThatKey)
{
    MakePanel(1, "Number One");
    CPanel* soft = MakePanel(9, "Software");
    const std::string key = soft->GetSoftwarePanelKey();
    SimulatedPanel::SConfig config;
    config.panelId = 1;
    // Without a hardware address the device counts as a software panel that asks for a GUID. Its
    // panel id 1 would otherwise match "Number One".
    config.hardwareAddress.clear();
    SimulatedPanel panel(config);
    Link* link = Start(panel);
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->GetContext(), nullptr) << "an assigned GUID names no panel: not bound by its number";

    // The software panel reports its key (19 bytes: the GUID and one serial byte).
    const std::optional<platform::Guid> guid = platform::ParseGuid(key);
    ASSERT_TRUE(guid);
    // Address and command, then 16 GUID bytes and the serial byte added below: 19 bytes in all.
    Bytes information = {7, 0x80};
    for (uint8_t b : platform::ToBytes(*guid))
        information.push_back(b);
    information.push_back(1);
    Deliver(information);
    EXPECT_EQ(link->GetGuidText(), key);
    // The report only stores the GUID text; the panel is looked up again during later ticks.
    Advance(1000, panel);
    ASSERT_NE(link->GetContext(), nullptr);
    EXPECT_EQ(link->GetContext()->GetPanel(), soft);
}

TEST_F(PanelLinkTest, TheBusConnectionsAllowedPanelsLimitTheBinding)
{
    MakePanel(1, "Number One");
    CPanel* user = MakePanel(4, "User: *");
    CPanel* other = MakePanel(7, "Other");
    MakeMaster();
    // Set between making the master and attaching the configuration, which is why Start is not
    // used here. Of the two entries, "3-5" is a range and "x" is not a number and is only traced.
    m_Master->SetSettingText("Allowed Panels", "3-5, x");
    test_support::TraceCapture trace;
    AttachConfiguration();
    SimulatedPanel panel;  // panel id 1: the number would win, "User: *" too, but only 3..5 may bind
    Run(3000, &panel.Device());
    Link* link = Driver(panel);
    ASSERT_NE(link, nullptr);
    ASSERT_NE(link->GetContext(), nullptr);
    EXPECT_EQ(link->GetContext()->GetPanel(), user);
    EXPECT_NE(trace.Text().find("entries \"x\" are no panel numbers"), std::string::npos);

    // Panel 7 is outside 3 to 5. The refused call leaves the earlier binding in place instead of
    // clearing it.
    link->SetContext(other->GetContext());
    EXPECT_EQ(link->GetContext()->GetPanel(), user) << "a panel outside the list is refused";
}

// ---- keys ------------------------------------------------------------------------------------------

TEST_F(PanelLinkTest, KeyBytesPressAndReleaseTheirSlotsInOrder)
{
    CPanel* desk = MakePanel(1, "Desk");
    CPanel_Button* key = SetKey(desk, 5, eeKey_Generic);
    auto* recorder = RecordEvents(key);
    SimulatedPanel panel;
    test_support::TraceCapture trace;
    Link* link = Start(panel);
    ASSERT_NE(link, nullptr);
    ASSERT_NE(link->GetContext(), nullptr);

    // Presses (1) and releases (0) as the key's commands see them.
    const auto pressesAndReleases = [&] {
        // Other event values may be recorded as well, so only 1 and 0 are kept, in their order.
        std::vector<int32_t> events;
        for (int32_t e : recorder->events)
            if (e == 0 || e == 1)
                events.push_back(e);
        return events;
    };
    // The low seven bits are the key slot and the top bit means release: 0x05 presses slot 5 and
    // 0x85 releases it. The last byte leaves the key held for the next message.
    Deliver({7, 0xC0, 0x05, 0x85, 0x05});
    EXPECT_EQ(pressesAndReleases(), (std::vector<int32_t>{1, 0, 1})) << "press, release, press";
    EXPECT_TRUE(link->PeekKeyState(5).IsHeld());
    const std::string text = trace.Text();
    EXPECT_NE(text.find("Bus 007/001 - Key: M05"), std::string::npos) << text;
    EXPECT_NE(text.find("Bus 007/001 - Key: R05"), std::string::npos);

    // Releases without a press passed on, and keys beyond the records, reach nothing.
    recorder->events.clear();
    // The key is still held, so the first 0x85 releases it and the second finds nothing to
    // release. 0xFF is a release of slot 127, far beyond the 17 keys.
    Deliver({7, 0xC0, 0x85, 0x85, 0xFF});
    EXPECT_EQ(pressesAndReleases(), (std::vector<int32_t>{0})) << "only the release of the press above";
    // Little-endian words with the release flag in the top bit: 0x0005 is a press and 0x8005 a
    // release. The events were not cleared, so the expected list starts with the 0 from the
    // message before.
    Deliver({7, 0xC1, 0x05, 0x00, 0x05, 0x80, 0xFF});
    EXPECT_EQ(pressesAndReleases(), (std::vector<int32_t>{0, 1, 0})) << "16-bit words; the odd byte is left";
    EXPECT_NE(trace.Text().find("Bus 007/001 - Key: M0005"), std::string::npos);
}

TEST_F(PanelLinkTest, APanelChangeKeyBindsItsPanelAndItsReleaseNeverReachesTheContext)
{
    CPanel* desk = MakePanel(1, "Desk");
    CPanel* second = MakePanel(2, "Second");
    CPanel_Button* change = SetKey(desk, 3, eeKey_ChangePanel);
    change->SetAttachedComponent(second);
    auto* recorder = RecordEvents(change);
    SimulatedPanel panel;
    Link* link = Start(panel);
    ASSERT_NE(link, nullptr);
    ASSERT_NE(link->GetContext(), nullptr);
    // Kept for comparison, since the press below replaces the link's context.
    CPanel_Context* first = link->GetContext();

    Deliver({7, 0xC0, 0x03});
    ASSERT_NE(link->GetContext(), nullptr);
    EXPECT_EQ(link->GetContext()->GetPanel(), second);
    Deliver({7, 0xC0, 0x83});
    // Compares the complete event list, so a release delivered to the old key would show up as an
    // extra entry.
    EXPECT_EQ(recorder->events, (std::vector<int32_t>{1})) << "the press only";
    EXPECT_NE(link->GetContext(), first);
}

// ---- RFID ------------------------------------------------------------------------------------------

TEST_F(PanelLinkTest, AnRfidTagBindsItsPanelAndTheModeDecidesTheReturn)
{
    CPanel* desk = MakePanel(1, "Desk");
    CPanel* secure = MakePanel(2, "Secure");
    // Three seconds, seen below as a log-off time of 3000 ms.
    secure->SetIdleAfter(3);
    // The tag number is the five message bytes read little-endian: 01 02 03 04 05 becomes
    // 0x0504030201. This tag keeps its default mode, 0.
    auto* pending = new CSecurityTag(&Root().GetCommissioner(), 0x0504030201ull);
    pending->SetAccessPanel(secure);
    auto* timed = new CSecurityTag(&Root().GetCommissioner(), 0x0A09080706ull);
    timed->SetAccessPanel(secure);
    timed->SetMode(CSecurityTag::eeUseTimeoutOrManualReturn);
    Root().GetSecurityTags().AddTail(pending);
    Root().GetSecurityTags().AddTail(timed);
    SimulatedPanel panel;
    test_support::TraceCapture trace;
    Link* link = Start(panel);
    ASSERT_NE(link, nullptr);
    ASSERT_EQ(link->GetContext()->GetPanel(), desk);

    // Mode 0: given back as soon as the tag goes.
    Deliver({7, 0xC8, 0x01, 0x01, 0x02, 0x03, 0x04, 0x05});
    EXPECT_EQ(link->GetContext()->GetPanel(), secure);
    EXPECT_EQ(link->GetRfidReturnPanel(), desk);
    EXPECT_NE(trace.Text().find("Bus 007/001 - RFID: 01-02-03-04-05"), std::string::npos);
    Deliver({7, 0xC8, 0x01, 0x01, 0x02, 0x03, 0x04, 0x05});
    EXPECT_EQ(link->GetRfidTag(), 0x0504030201ull);
    const std::string seen = trace.Text();
    // The search starts one character after the first hit, so only a second trace line could
    // match.
    EXPECT_EQ(seen.find("RFID: 01-02-03-04-05", seen.find("RFID: 01-02-03-04-05") + 1), std::string::npos)
        << "the same tag again changes nothing";
    // The third byte tells the two reports apart: 1 is followed by a tag number, 2 says that the
    // tag is gone.
    Deliver({7, 0xC8, 0x02});
    EXPECT_EQ(link->GetContext()->GetPanel(), desk);
    EXPECT_NE(trace.Text().find("Bus 007/001 - RFID: Lost"), std::string::npos);

    // Mode 1: kept while the tag is there, given back after the idle time without it.
    Deliver({7, 0xC8, 0x01, 0x06, 0x07, 0x08, 0x09, 0x0A});
    EXPECT_EQ(link->GetContext()->GetPanel(), secure);
    EXPECT_EQ(link->GetLogoffMs(), 3000u);
    Deliver({7, 0xC8, 0x02});
    EXPECT_EQ(link->GetContext()->GetPanel(), secure) << "mode 1 waits for the time-out";
    // 2500 ms stay below the 3000 ms limit; the 700 ms after that bring the total to 3200 ms and
    // the return.
    Advance(2500, panel);
    EXPECT_EQ(link->GetContext()->GetPanel(), secure);
    Advance(700, panel);
    EXPECT_EQ(link->GetContext()->GetPanel(), desk) << "given back after 3 s without a tag";
}

// ---- picture slots ---------------------------------------------------------------------------------

using TestPicture = CAsset_LcdButtonBitmap;
// The caller owns the picture. Both tests hold theirs in unique_ptrs, which are released before
// TearDown drops the master and its link.
TestPicture* NewPicture(CCommissioner* commissioner)
{
    return CAsset_LcdButtonBitmap::Create(commissioner, 1);
}

TEST_F(PanelLinkTest, PictureSlotsAreHandedOutFrom64AndTheOldestIsReused)
{
    MakePanel(1, "Desk");
    SimulatedPanel::SConfig config;
    config.pictureSlots = 67;  // slots 64, 65, 66
    SimulatedPanel panel(config);
    Link* link = Start(panel);
    ASSERT_NE(link, nullptr);
    std::vector<std::unique_ptr<TestPicture>> pictures;
    for (int i = 0; i < 5; ++i)
        pictures.emplace_back(NewPicture(&Root().GetCommissioner()));
    // Slot 0 stands for no picture, so asking for none takes nothing from the three free slots.
    EXPECT_EQ(link->AcquirePictureSlot(nullptr), 0);
    EXPECT_EQ(link->AcquirePictureSlot(pictures[0].get()), 64);
    EXPECT_EQ(link->AcquirePictureSlot(pictures[1].get()), 65);
    EXPECT_EQ(link->AcquirePictureSlot(pictures[2].get()), 66);
    EXPECT_EQ(link->GetPictureSlot(64).flags, Link::kSlotInUse | Link::kSlotPending);
    EXPECT_EQ(link->AcquirePictureSlot(pictures[0].get()), 64) << "a picture keeps its slot";

    // Full: the scan ages every slot it passes; the first of the lowest age is taken.
    EXPECT_EQ(link->AcquirePictureSlot(pictures[3].get()), 64);
    // Slots 65 and 66 were aged in passing while 64 was handed out anew. The next new picture
    // therefore takes 65, and the one after it 66.
    EXPECT_EQ(link->GetPictureSlot(65).age, Link::kSlotAgeUsed - 1);
    EXPECT_EQ(link->AcquirePictureSlot(pictures[4].get()), 65);
    EXPECT_EQ(link->AcquirePictureSlot(pictures[0].get()), 66) << "its slot went to another picture";

    // A changed picture is uploaded again.
    link->FlushPictureUploads();
    // Must be checked before the revision changes: slot 64 was pending since its hand-out, and the
    // last check would hold even without the change.
    EXPECT_FALSE(link->GetPictureSlot(64).flags & Link::kSlotPending);
    pictures[3]->SetRevision(pictures[3]->GetRevision() + 1);
    EXPECT_EQ(link->AcquirePictureSlot(pictures[3].get()), 64);
    EXPECT_TRUE(link->GetPictureSlot(64).flags & Link::kSlotPending);
}

TEST_F(PanelLinkTest, WithMoreThan8192SlotsOnlySlots64To8191AreUsed)
{
    MakePanel(1, "Desk");
    SimulatedPanel::SConfig config;
    config.pictureSlots = 9000;
    SimulatedPanel panel(config);
    Link* link = Start(panel);
    ASSERT_NE(link, nullptr);
    std::vector<std::unique_ptr<TestPicture>> pictures;
    uint16_t highest = 0;
    // Slots 64 to 8191 are 8128 slots, so 8200 pictures fill them all and make the last 72 reuse
    // slots.
    for (int i = 0; i < 8200; ++i)
    {
        pictures.emplace_back(NewPicture(&Root().GetCommissioner()));
        const uint16_t slot = link->AcquirePictureSlot(pictures.back().get());
        EXPECT_GE(slot, 64) << i;
        highest = std::max(highest, slot);
    }
    // Proves both ends: the last usable slot is reached, and none of the slots from 8192 on is
    // handed out although the panel reports 9000.
    EXPECT_EQ(highest, 8191);
}

// ---- bad input -------------------------------------------------------------------------------------

TEST_F(PanelLinkTest, ShortMessagesAreTracedAndDroppedAndRandomOnesAreHarmless)
{
    MakePanel(1, "Desk");
    SimulatedPanel panel;
    test_support::TraceCapture trace;
    Link* link = Start(panel);
    ASSERT_NE(link, nullptr);
    // The lengths count the address and command bytes. C8 needs 3 bytes to hold its kind, and 8
    // once the kind is 1, because five tag bytes follow.
    const struct
    {
        Bytes message;
        const char* line;
    } cases[] = {
        {{7, 0x90, 1, 0, 2, 0, 3, 0}, "Message 90 of 8 bytes dropped (needs 9)"},
        {{7, 0xC2, 1}, "Message c2 of 3 bytes dropped (needs 4)"},
        {{7, 0xC3}, "Message c3 of 2 bytes dropped (needs 3)"},
        {{7, 0xC8, 0x01, 1, 2, 3, 4}, "Message c8 of 7 bytes dropped (needs 8)"},
        {{7, 0xC8}, "Message c8 of 2 bytes dropped (needs 3)"},
    };
    for (const auto& c : cases)
        Deliver(c.message);
    const std::string text = trace.Text();
    for (const auto& c : cases)
        EXPECT_NE(text.find(c.line), std::string::npos) << c.line;
    EXPECT_EQ(link->GetPictureSlotCount(), 128) << "the short init report changed nothing";
    EXPECT_EQ(link->GetRfidTag(), 0u);

    // A fixed seed and plain remainders, without a library distribution, give the same messages on
    // every run, so a failure can be repeated.
    std::mt19937 random(31);
    const uint8_t commands[] = {0x01, 0x90, 0xC0, 0xC1, 0xC2, 0xC3, 0xC8, 0xC9, 0xD1, 0xD3, 0x87, 0x55};
    for (int i = 0; i < 2000; ++i)
    {
        Bytes m = {7, commands[random() % sizeof commands]};
        // 0 to 23 extra bytes make messages of 2 to 25 bytes, on both sides of the minimum
        // lengths.
        const size_t extra = random() % 24;
        for (size_t j = 0; j < extra; ++j)
            m.push_back(static_cast<uint8_t>(random()));
        Deliver(m);
        // A tick after every 50 messages lets the link act on the state that the random input has
        // left behind.
        if (i % 50 == 0)
            Advance(10, panel);
    }
    // The link must still be registered at the panel's address after all 2000 messages.
    EXPECT_NE(Driver(panel), nullptr);
}

}  // namespace panel_link_unit_test
