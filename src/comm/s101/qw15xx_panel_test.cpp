/*
 * Drives the panel driver through a simulated device on an S101 bus and checks both the messages
 * the device receives and the driver's own state. A test usually builds the configuration first,
 * then starts the master and ticks past the start-up delay, because the panel can be bound only
 * after that. Input goes in as raw reports, ticks carry it to the driver, and the results are read
 * from the recorded messages or through the driver's getters. Recorded messages pile up, so a test
 * that counts them clears the recording before the step it measures. Tests that loop over models
 * or badge modes drop the master and close the configuration at the end of each round.
 */
#include "comm/s101/qw15xx_panel.h"

#include <gtest/gtest.h>

#include <set>

#include "comm/s101/qw15xx_test_support.h"
#include "core/test_support.h"
#include "ember/ember_container.h"
#include "ember/ember_tag.h"
#include "model/security_tag.h"
#include "panels/button_bitmap.h"
#include "panels/link/panel_link_test_support.h"
#include "panels/model/key_function.h"
#include "panels/model/panel.h"
#include "panels/model/panel_button.h"
#include "panels/model/panel_commands.h"
#include "panels/runtime/panel_context.h"

namespace qw15xx_panel_test {

using qw15xx_test::SimulatedQwPanel;
using s101_test::Bytes;
using Driver = CSerial_S101_Slave_QW15xx;

// Adds the QW15xx side to the panel-link fixture: starting a driver, moving time, decoding lamp
// messages and building a small panel. Panels that a test needs bound must exist before Start
// runs, since the driver looks for its panel during those ticks.
class Qw15xxPanelTest : public panel_link_test::PanelLinkFixture
{
protected:
    /// The master with the configuration; the device identified, initialised and, after the
    /// start-up delay, bound (6 s of ticks).
    Driver* Start(SimulatedQwPanel& panel, uint32_t ms = 6000)
    {
        MakeMaster();
        AttachConfiguration();
        // The default 6000 ms has to exceed the 5000 ms of kStartupDelayMs, during which no panel
        // is found. A shorter run leaves the device initialised but on its info screen.
        Run(ms, &panel.Device());
        return Of(panel);
    }
    Driver* Of(SimulatedQwPanel& panel) { return dynamic_cast<Driver*>(m_Master->GetSlave(panel.Address())); }
    void AdvanceQw(uint32_t ms, SimulatedQwPanel& panel)
    {
        // Clock and tick move together in 10 ms steps, so the driver's countdowns and anything
        // reading the clock agree. A time that is no multiple of 10 is rounded up to the next
        // step.
        for (uint32_t t = 0; t < ms; t += 10)
        {
            m_Clock.Advance(10);
            Tick(10, &panel.Device());
        }
    }
    /// Ticks until the panel has no unasked message left (its keys were served).
    void Serve(SimulatedQwPanel& panel)
    {
        // A failed ASSERT here leaves just this helper, and the calling test goes on. The 100 ms
        // afterwards are longer than the 50 ms lamp throttle, which gives a refresh caused by the
        // keys time to be sent.
        ASSERT_TRUE(Run(2000, &panel.Device(), [&] { return panel.Device().UnaskedPending() == 0; }));
        Run(100, &panel.Device());
    }
    /// The lamp entries (picture, colour) of the last 0x41 message.
    static std::vector<std::pair<uint16_t, uint8_t>> LastLamps(const SimulatedQwPanel& panel)
    {
        const std::vector<Bytes> lamps = panel.Received(0x41);
        std::vector<std::pair<uint16_t, uint8_t>> keys;
        if (lamps.empty())
            return keys;
        const Bytes& m = lamps.back();
        // Entries of three bytes start at byte 2: picture low, picture high, colour. A message of
        // 17 bytes gives five entries, at 2, 5, 8, 11 and 14; the bound drops an incomplete entry
        // at the end.
        for (size_t at = 2; at + 2 < m.size(); at += 3)
            keys.emplace_back(static_cast<uint16_t>(m[at] | m[at + 1] << 8), m[at + 2]);
        return keys;
    }
    /// A panel with target keys on slots 0 and 1, source keys on 2 and 3, TAKE on 4.
    CPanel* MakeDesk(int32_t number = 1)
    {
        MakeLayer(4);
        CPanel* desk = MakePanel(number, "Desk", 8);
        SetKey(desk, 0, eeKey_Target, m_Targets[0]);
        SetKey(desk, 1, eeKey_Target, m_Targets[1]);
        SetKey(desk, 2, eeKey_Source, m_Sources[0]);
        SetKey(desk, 3, eeKey_Source, m_Sources[1]);
        // Keys 5, 6 and 7 stay without a function. The lock test holds exactly these, so its
        // gesture selects no target or source by accident.
        SetKey(desk, 4, eeKey_Take);
        // The bound of 5 matches the keys set above. A key left without a picture would show no
        // lamp and break the lamp checks.
        for (int32_t slot = 0; slot < 5; ++slot)
            GivePicture(desk->GetItem(slot)->GetOrCreateKey(0), "K" + std::to_string(slot));
        return desk;
    }
    /// An own 36 x 24 picture with the text (keys without a picture show no lamp).
    void GivePicture(CPanel_Button* key, const std::string& text)
    {
        CAsset_LcdButtonBitmap* picture = CAsset_LcdButtonBitmap::Create(&Root().GetCommissioner(), 0);
        CAsset_LcdButtonBitmap::RenderText(*picture->GetPixels(true), -1, -1, 0, text);
        key->SetOwnPicture(0, picture);
    }
};

TEST_F(Qw15xxPanelTest, TheDeviceIsInitialisedShowsTheInfoScreenAndBindsThePanelOfItsNumber)
{
    CPanel* desk = MakeDesk();
    SimulatedQwPanel panel;
    Driver* qw = Start(panel);
    ASSERT_NE(qw, nullptr) << "the bus master makes the QW15xx driver for type 1433";
    EXPECT_TRUE(qw->IsInitialized());
    EXPECT_EQ(qw->GetModel(), 1433);
    EXPECT_EQ(qw->GetState(), Driver::eeStateOperating);
    ASSERT_NE(qw->GetContext(), nullptr);
    EXPECT_EQ(qw->GetContext()->GetPanel(), desk);

    // The info screen: slot 0 blank, then slots 1 to 12 of 36 x 24 in 112-byte messages.
    const std::vector<Bytes> pictures = panel.Received(0x40);
    std::vector<uint16_t> slots;
    for (const Bytes& m : pictures)
    {
        // A picture of 36 x 24 pixels at one bit each takes 864 / 8 = 108 bytes; with the four
        // bytes of address, command and slot number that makes 112.
        EXPECT_EQ(m.size(), 112u);
        slots.push_back(static_cast<uint16_t>(m[2] | m[3] << 8));
    }
    // Looks for membership rather than an exact list, because the recording also holds the key
    // pictures sent after binding, whose slots start at 64.
    for (uint16_t slot = 0; slot <= 12; ++slot)
        EXPECT_NE(std::find(slots.begin(), slots.end(), slot), slots.end()) << "slot " << slot;
    bool lit = false;
    // Slot 0 is left out as it is meant to be blank. The search starts at byte 4, since the
    // address and command bytes are not zero and would make any picture count as lit.
    for (const Bytes& m : pictures)
        if (m[2] >= 1 && m[2] <= 12)
            lit |= std::any_of(m.begin() + 4, m.end(), [](uint8_t b) { return b != 0; });
    EXPECT_TRUE(lit) << "the info screen draws texts";
    EXPECT_FALSE(panel.Received(0x45).empty()) << "key geometry follows the lamps";
}

// Deleting the bound panel releases the device at once, before the panel leaves the list (no
// tick in between), and its next ticks show the info screen; the other panel stays.
TEST_F(Qw15xxPanelTest, DeletingTheBoundPanelReleasesTheDeviceAndItShowsTheInfoScreen)
{
    test_support::TraceCapture trace;
    CPanel* desk = MakeDesk();
    CPanel* kept = MakePanel(2, "Kept");
    SimulatedQwPanel panel;
    Driver* qw = Start(panel);
    ASSERT_NE(qw, nullptr);
    ASSERT_NE(qw->GetContext(), nullptr);
    ASSERT_EQ(qw->GetContext()->GetPanel(), desk);
    ASSERT_EQ(qw->GetState(), Driver::eeStateOperating);
    // Forgets the pictures of the start, so that the count of at least twelve further down can
    // come only from the info screen sent after the deletion.
    panel.Clear();

    ASSERT_TRUE(DeletePanel(Document(), desk));
    // Checked before any tick: the release must come from the deletion itself, through the
    // receiver the driver keeps on the context, and not from a later state change.
    EXPECT_EQ(qw->GetContext(), nullptr) << "still bound to the deleted panel";
    EXPECT_NE(trace.Text().find("The bound panel is deleted: released"), std::string::npos);
    EXPECT_EQ(GetPanels(Root()), std::vector<CPanel*>{kept});

    Run(500, &panel.Device());
    EXPECT_EQ(qw->GetState(), Driver::eeStateNoPanel);
    EXPECT_GE(panel.Count(0x40), 12u) << "the device was not told: no info screen";
    EXPECT_EQ(qw->GetContext(), nullptr);
    // Purging makes the deletion final. The ticks that follow would use any pointer to the panel
    // or its context that the driver had kept.
    CComponent::PurgeDeletedComponents(true);
    Run(100, &panel.Device());  // the purged panel is not touched
    EXPECT_EQ(qw->GetContext(), nullptr);
}

TEST_F(Qw15xxPanelTest, InfoScreensTakeThePictureFormOfTheModel)
{
    MakeDesk();
    struct SCase
    {
        uint16_t model;
        size_t bytes;
    };
    uint8_t address = 20;
    // The byte counts include the four-byte head, so the picture data is 108, 120 or 256 bytes
    // long depending on the model.
    for (const SCase& c : std::vector<SCase>{{1433, 112}, {1422, 124}, {1412, 260}, {1429, 260}, {1500, 112}})
    {
        SimulatedQwPanel::SConfig config;
        config.address = address++;
        config.deviceNumber = 0;  // no panel: the device stays on its info screen
        config.model = c.model;
        // Models below 1500 announce themselves as 1433 here and differ only in the model code of
        // their initialisation report, which shows that the picture form follows that report and
        // not the announced type.
        config.deviceType = c.model >= 1500 ? c.model : 1433;
        SimulatedQwPanel panel(config);
        MakeMaster();
        AttachConfiguration();
        // 2000 ms is enough although the start-up delay is 5000 ms: the delay holds back the
        // binding, not the initialisation or the info screen.
        Run(2000, &panel.Device());
        Driver* qw = Of(panel);
        ASSERT_NE(qw, nullptr);
        EXPECT_EQ(qw->GetState(), Driver::eeStateNoPanel) << c.model;
        // A set, so a slot sent more than once counts once. Slots 0 to 12 make the expected 13.
        std::set<uint16_t> slots;
        for (const Bytes& m : panel.Received(0x40))
        {
            EXPECT_EQ(m.size(), c.bytes) << c.model;
            slots.insert(static_cast<uint16_t>(m[2] | m[3] << 8));
        }
        EXPECT_EQ(slots.size(), 13u) << c.model << ": slot 0 and the twelve info pictures";
        // The master goes first and the configuration is closed after it, so the next round can
        // make both anew for its own device.
        m_Master.reset();
        CSerial_Admin::OnConfigurationClosed(&Document());
    }
}

TEST_F(Qw15xxPanelTest, KeyPressesSelectTheTargetAndTheNextLampMessageShowsIt)
{
    MakeDesk();
    SimulatedQwPanel panel;
    Driver* qw = Start(panel);
    ASSERT_NE(qw, nullptr);
    ASSERT_EQ(qw->GetState(), Driver::eeStateOperating);
    const std::vector<std::pair<uint16_t, uint8_t>> before = LastLamps(panel);
    ASSERT_GE(before.size(), 5u);
    panel.Clear();
    panel.Press(1);
    panel.Release(1);
    Serve(panel);
    ASSERT_EQ(qw->GetContext()->GetScope(0)->GetTarget(), m_Targets[1]);
    const std::vector<std::pair<uint16_t, uint8_t>> after = LastLamps(panel);
    ASSERT_EQ(after.size(), before.size());
    // The message carries the table's colour code for lamp state 20, while the key record checked
    // next keeps the state code itself.
    EXPECT_EQ(after[1].second, qw15xx::LampTableB(20)) << "the scope's target";
    EXPECT_EQ(qw->PeekKey(1).lamp, 20);
    EXPECT_EQ(qw->PeekKey(0).lamp, 17) << "the other target dimmed";
}

TEST_F(Qw15xxPanelTest, TheFunctionRulesGiveTheirLampStates)
{
    MakeDesk();
    SimulatedQwPanel panel;
    Driver* qw = Start(panel);
    ASSERT_NE(qw, nullptr);
    CPanel_Context* context = qw->GetContext();
    ASSERT_NE(context, nullptr);
    CPanel_Scope* scope = context->GetScope(0);
    // Every source reaches every target (the engine's route search is not part of this test).
    CmSignalServices services = GetSignalServices();
    // The replacement accepts any pair that is not null, so the source lamps below depend on the
    // scope's state and not on a route through a matrix.
    services.canReach = [](CMatrix*, CmSignal* target, CmSignal* source, bool) { return target && source; };
    // The services are shared by the whole process; the call returns the old ones, which are put
    // back at the end so that later tests do not see the replacement.
    const CmSignalServices previous = SetSignalServices(services);
    struct SCase
    {
        const char* what;
        std::function<void()> arrange;
        int32_t key;
        uint16_t lamp;
    };
    // The cases build on each other and must stay in this order. The third selects target 0, which
    // the source cases need, and TAKE shows 0 in the first case but 1 once it is armed. An ASSERT
    // that fails inside an arrange function leaves only that function, so the loop still runs on
    // to the restoring call.
    const std::vector<SCase> cases = {
        {"TAKE without target", [] {}, 4, 0},
        {"a target not selected", [] {}, 0, 17},
        {"the selected target", [&] { context->SelectTarget(scope, nullptr, m_Targets[0], false); }, 0, 20},
        {"a source the target takes", [] {}, 3, 10},
        {"the source on air",
         [&] {
             Connect(m_Targets[0], m_Sources[1]);
             scope->SetCurrentSource(m_Sources[1]);
         },
         3, 11},
        {"the scope's pending source", [&] { scope->SetSource(m_Sources[0]); }, 2, 13},
        {"TAKE armed", [&] { scope->ArmTake(); }, 4, 1},
        {"a locked target", [&] { ASSERT_TRUE(m_Targets[1]->Lock(1, context->GetPanel(), false, false, false)); }, 1, 19},
    };
    for (const SCase& c : cases)
    {
        c.arrange();
        // The refresh does its per-key work when the context's change count has moved. Without
        // this call, a state changed directly on the scope or signal might not reach the key
        // records.
        context->BumpChangeCount();
        Run(100, &panel.Device());
        EXPECT_EQ(qw->PeekKey(c.key).lamp, c.lamp) << c.what;
    }
    SetSignalServices(previous);
}

TEST_F(Qw15xxPanelTest, KeyColoursFollowTheModelsColourForms)
{
    MakeDesk();
    CPanel* desk = MakePanel(2, "Colours", 2);
    CPanel_Button* control = SetKey(desk, 0, eeKey_Control);
    control->SetQwColours(0x11, 0x23);  // normal 0x11, active 0x23
    // Both colour kinds are set on one key, so the table shows which one a model uses: the 1433
    // case takes its word from this background, the others from the pair above.
    control->SetColours(CPanel_Button::kDefaultText, 0xFFC04000);
    struct SCase
    {
        uint16_t model;
        bool active;
        uint16_t word;
    };
    for (const SCase& c : std::vector<SCase>{
             {1500, false, 0x80CC},  // 0x0C | 0xC0
             {1500, true, 0x80F0},   // 0x0F doubled to 0xFF, then & 0xF0
             {1435, false, 0x80CC},
             {1438, false, 0x80CC},  // 0x44 | 0x88
             {1438, true, 0x8050},   // 0x44 | 0x11, & 0xF0
             {1433, false, 0x8000 + 1 * 4 + 3},  // the key's own background colour (B 0xC0, G 0x40)
         })
    {
        SimulatedQwPanel::SConfig config;
        config.deviceNumber = 2;
        config.model = c.model;
        config.deviceType = c.model >= 1500 ? c.model : 1433;
        SimulatedQwPanel panel(config);
        Driver* qw = Start(panel);
        ASSERT_NE(qw, nullptr);
        // The default 5 occurs in no expected word, so a result of 5 would mean that the key's
        // colours were ignored. Without a key the default comes back unchanged, as the next check
        // shows.
        EXPECT_EQ(qw->KeyColour(5, c.active, control), c.word) << c.model << (c.active ? " active" : " inactive");
        EXPECT_EQ(qw->KeyColour(5, c.active, nullptr), 5);
        m_Master.reset();
        CSerial_Admin::OnConfigurationClosed(&Document());
    }
}

TEST_F(Qw15xxPanelTest, ThreeKeysHeldForOneAndAHalfSecondsToggleTheLock)
{
    MakeDesk();
    SimulatedQwPanel panel;
    Driver* qw = Start(panel);
    ASSERT_NE(qw, nullptr);
    ASSERT_FALSE(qw->IsLocked());
    // One 0xC0 report can carry several keys. A plain number is a press and the same number plus
    // 0x80 a release, so 0x87 releases key 7.
    panel.Send({panel.Address(), 0xC0, 5, 6, 7});
    Serve(panel);
    EXPECT_EQ(qw->GetKeysHeld(), 3);
    // The gesture needs 500 ms of arming and then 1000 ms of holding. This step, with the short
    // time Serve adds, stays below 1500 ms; the 600 ms after it pass that mark.
    AdvanceQw(1000, panel);
    EXPECT_FALSE(qw->IsLocked()) << "not before 1.5 s";
    AdvanceQw(600, panel);
    EXPECT_TRUE(qw->IsLocked());
    // The lock keys: the last three keys show the lock frame's pictures 9, 8, 7 in state 25.
    const int32_t last = qw->GetKeyCount() - 1;
    EXPECT_EQ(qw->PeekKey(last).picture, 9);
    EXPECT_EQ(qw->PeekKey(last - 2).picture, 7);
    EXPECT_EQ(qw->PeekKey(last).lamp, Driver::eeLampLockKeys);
    // Locked: a key press reaches no context.
    panel.Send({panel.Address(), 0xC0, 0x85, 0x86, 0x87});
    Serve(panel);
    panel.Press(1);
    panel.Release(1);
    Serve(panel);
    // On an unlocked device the same press selects the second target, so a null target shows that
    // the lock held it back.
    EXPECT_EQ(qw->GetContext()->GetScope(0)->GetTarget(), nullptr);
    AdvanceQw(600, panel);  // the arming that press started runs out

    // A key event between arming and the hold restarts the count.
    panel.Send({panel.Address(), 0xC0, 5, 6, 7});
    Serve(panel);
    // Long enough to be past the arming and inside the hold. The release and new press of key 7
    // then leave three keys held but start the count again; otherwise the next 1000 ms would
    // already complete the gesture.
    AdvanceQw(1200, panel);
    panel.Send({panel.Address(), 0xC0, 0x87, 7});
    Serve(panel);
    AdvanceQw(1000, panel);
    EXPECT_TRUE(qw->IsLocked()) << "restarted: not yet toggled";
    AdvanceQw(600, panel);
    EXPECT_FALSE(qw->IsLocked());
}

TEST_F(Qw15xxPanelTest, SeventyPictureSlotsEvictTheLeastRecentlyUsedPicture)
{
    MakeDesk();
    SimulatedQwPanel::SConfig config;
    // Key pictures start at slot 64, so 70 slots leave six for them, 64 to 69, and the seventh
    // picture has to evict one.
    config.pictureSlots = 70;
    SimulatedQwPanel panel(config);
    Driver* qw = Start(panel);
    ASSERT_NE(qw, nullptr);
    // The desk's own key pictures took slots during the start. Dropping them makes the slot
    // numbers below predictable, and no tick may run from here on, as a refresh would take slots
    // again.
    qw->ClearPictureCache();
    std::vector<CAsset_LcdButtonBitmap*> pictures;
    for (int i = 0; i < 8; ++i)
    {
        pictures.push_back(CAsset_LcdButtonBitmap::Create(&Root().GetCommissioner(), 0));
        CAsset_LcdButtonBitmap::RenderText(*pictures.back()->GetPixels(true), -1, -1, 0, "P" + std::to_string(i));
    }
    // Slots 64 to 69 for the first six, each new (bit 15).
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(qw->AllocPictureSlot(pictures[i]), Driver::kPictureNew | (64 + i)) << i;
    // One picture on a second key takes its slot again, not new.
    EXPECT_EQ(qw->AllocPictureSlot(pictures[2]), 66);
    // The seventh evicts the first slot of the lowest age; every slot passed ages, so the eighth
    // takes the next one, not the slot just given.
    EXPECT_EQ(qw->AllocPictureSlot(pictures[6]), Driver::kPictureNew | 64);
    // A slot gets age 9999 when it is given out. The search for the seventh picture took one from
    // slot 65, while slot 64 was set back to 9999, so 65 is now the first slot with the lowest
    // age.
    EXPECT_EQ(qw->PeekSlot(65).age, Driver::kSlotAgeUsed - 1);
    EXPECT_EQ(qw->AllocPictureSlot(pictures[7]), Driver::kPictureNew | 65);
    // Picture 0 lost slot 64 to the seventh picture. It does not return there but takes the next
    // slot in line, 66, from picture 2.
    EXPECT_EQ(qw->AllocPictureSlot(pictures[0]), Driver::kPictureNew | 66) << "the evicted picture comes back new";
    // A picture whose stamp moved is sent again into its slot.
    LcdPixelBuffer pixels = pictures[7]->Pixels();
    // The change is made in a copy and written back through SetPixels, which moves the picture's
    // stamp. The slot stays 65 and only the new bit appears, once: the call after it gets plain
    // 65.
    pixels.pixels[0][0] = 1;
    pictures[7]->SetPixels(pixels);
    EXPECT_EQ(qw->AllocPictureSlot(pictures[7]), Driver::kPictureNew | 65);
    EXPECT_EQ(qw->AllocPictureSlot(pictures[7]), 65);
    // No picture gives slot 0, the blank one, without taking a slot from the cache.
    EXPECT_EQ(qw->AllocPictureSlot(nullptr), 0);
    // These pictures belong to no key, so the test deletes them itself.
    for (CAsset_LcdButtonBitmap* picture : pictures)
        delete picture;
}

TEST_F(Qw15xxPanelTest, ParameterSetsSendDisplaySettingsAndPanelNumberSwitchesThePanel)
{
    MakeDesk();
    CPanel* other = MakePanel(5, "Other", 4);
    SimulatedQwPanel panel;
    Driver* qw = Start(panel);
    ASSERT_NE(qw, nullptr);
    struct SCase
    {
        uint32_t parameter;
        int32_t value;
        Bytes sent;  // empty: nothing
    };
    // The cases run in order on one device. Contrast goes out with 7 added, so -7 is sent as 0 and
    // 7 as 14; 8 is out of range and sends nothing, as does red 5. Red and green share selector 2,
    // while brightness is sent unchanged.
    for (const SCase& c : std::vector<SCase>{
             {10, 8, {}},
             {10, -7, {panel.Address(), 0x49, 1, 0}},
             {10, 7, {panel.Address(), 0x49, 1, 14}},
             {11, 3, {panel.Address(), 0x49, 2, 0x78}},
             {12, 1, {panel.Address(), 0x49, 2, 0x81}},
             {11, 5, {}},
             {13, 60, {panel.Address(), 0x49, 3, 60}},
         })
    {
        // Each case must see its own message only, as exactly one is expected.
        panel.Clear();
        CEmber_Container request(kEmberClassContext, 0, nullptr, eeEmberType_Sequence, false);
        auto* set = new CGlow_Parameter(c.parameter);
        set->AddIntegerValue(c.value);
        request.AddChild(set);
        CEmber_Sequence answer(kEmberClassContext, 0);
        qw->HandleReflectRequest(request, answer);
        Run(50, &panel.Device());
        const std::vector<Bytes> sent = panel.Received(0x49);
        if (c.sent.empty())
            EXPECT_TRUE(sent.empty()) << c.parameter << " = " << c.value;
        else
        {
            ASSERT_EQ(sent.size(), 1u) << c.parameter << " = " << c.value;
            EXPECT_EQ(sent[0], c.sent);
        }
    }
    // A report of selector 2 = 0x31 gives red 2 and green 1.
    panel.Send({panel.Address(), 0xC9, 2, 0x31});
    Serve(panel);
    EXPECT_EQ(qw->GetDisplaySettings().red, 2);
    EXPECT_EQ(qw->GetDisplaySettings().green, 1);

    // "Panel #": a number no panel has is cleared without a binding; panel 5 binds "Other".
    for (const auto& [number, bound] : std::vector<std::pair<int32_t, CPanel*>>{{77, qw->GetContext()->GetPanel()},
                                                                                 {5, other}})
    {
        // The panel expected for 77 was read before the loop began, so that round checks that the
        // binding has not changed.
        CEmber_Container request(kEmberClassContext, 0, nullptr, eeEmberType_Sequence, false);
        auto* set = new CGlow_Parameter(14);
        set->AddIntegerValue(number);
        request.AddChild(set);
        CEmber_Sequence answer(kEmberClassContext, 0);
        qw->HandleReflectRequest(request, answer);
        Run(50, &panel.Device());
        // The pending number is cleared whether or not a panel was found; otherwise the driver
        // would go on looking for panel 77.
        EXPECT_EQ(qw->GetPendingPanelNumber(), 0);
        ASSERT_NE(qw->GetContext(), nullptr);
        EXPECT_EQ(qw->GetContext()->GetPanel(), bound) << "Panel # " << number;
    }
}

TEST_F(Qw15xxPanelTest, EncoderTurnsKeepTheirRemainders)
{
    MakeDesk();
    SimulatedQwPanel panel;
    Driver* qw = Start(panel);
    ASSERT_NE(qw, nullptr);
    m_Store->SetDword(DeviceKey("02-15-22-33-44-55 [12345]"), "Encoder Divisor", 4);
    // The divisor is read on entry to the operating state. Writing it to the store alone would
    // leave the running driver with its old value.
    qw->Reinitialize();  // back through state 3's entry, which reads the setting
    Run(7000, &panel.Device());
    ASSERT_EQ(qw->GetState(), Driver::eeStateOperating);
    struct SCase
    {
        int16_t delta;
        int32_t remainder;
    };
    // With divisor 4 the sums are 3, then 6 (one step, 2 left), 1, -2, -3 and -4 (one step back, 0
    // left). The remainder keeps its sign, so turning back first uses up what was left from
    // turning forward.
    for (const SCase& c : std::vector<SCase>{{3, 3}, {3, 2}, {-1, 1}, {-3, -2}, {-1, -3}, {-1, 0}})
    {
        // The turn is a signed 16-bit number, low byte first: -1 goes out as FF FF and -3 as FD
        // FF.
        panel.Send({panel.Address(), 0xC2, static_cast<uint8_t>(c.delta), static_cast<uint8_t>(c.delta >> 8)});
        Serve(panel);
        EXPECT_EQ(qw->GetEncoderRemainder(), c.remainder) << "after " << c.delta;
    }
}

TEST_F(Qw15xxPanelTest, BadgesSwitchPanelsByTheirTagsMode)
{
    MakeDesk();
    CPanel* guest = MakePanel(6, "Guest", 4);
    // The guest panel gives the device back after this idle time; the 2500 ms run below is chosen
    // to outlast it.
    guest->SetIdleAfter(2);
    struct SCase
    {
        int32_t mode;
        bool backWhenRemoved;
        bool backAfterTimeout;
    };
    // Mode 0 returns as soon as the badge is removed, mode 1 only after the idle time, and mode 2
    // stays on the guest panel. For mode 0 the second flag is true because the device is already
    // back.
    for (const SCase& c : std::vector<SCase>{{0, true, true}, {1, false, true}, {2, false, false}})
    {
        // The number differs by mode because the tags of earlier rounds stay in the list; with
        // equal numbers a badge could find a tag of the wrong mode.
        auto* tag = new CSecurityTag(&Root().GetCommissioner(), 0x0102030405ull + static_cast<uint64_t>(c.mode));
        tag->SetMode(c.mode);
        tag->SetAccessPanel(guest);
        Root().GetSecurityTags().AddTail(tag);
        SimulatedQwPanel panel;
        Driver* qw = Start(panel);
        ASSERT_NE(qw, nullptr);
        CPanel* home = qw->GetContext()->GetPanel();
        const uint64_t id = tag->GetTagId();
        // Selector 1 announces a badge, followed by its five number bytes, low byte first:
        // 0x0102030405 is sent as 05 04 03 02 01.
        Bytes present = {panel.Address(), 0xC8, 1};
        for (int n = 0; n < 5; ++n)
            present.push_back(static_cast<uint8_t>(id >> (8 * n)));
        panel.Send(present);
        Serve(panel);
        ASSERT_EQ(qw->GetContext()->GetPanel(), guest) << "mode " << c.mode;
        EXPECT_FALSE(panel.Received(0x48).empty()) << "badge feedback";
        // Selector 2 reports the badge as removed and carries no number.
        panel.Send({panel.Address(), 0xC8, 2});
        Serve(panel);
        EXPECT_EQ(qw->GetContext()->GetPanel() == home, c.backWhenRemoved) << "mode " << c.mode << " removed";
        AdvanceQw(2500, panel);
        EXPECT_EQ(qw->GetContext()->GetPanel() == home, c.backAfterTimeout) << "mode " << c.mode << " timed out";
        m_Master.reset();
        CSerial_Admin::OnConfigurationClosed(&Document());
    }
}

TEST_F(Qw15xxPanelTest, ShortReportsAreDroppedAndUnknownModelsNeverBindForModel1501)
{
    MakeDesk();
    SimulatedQwPanel::SConfig config;
    config.model = 1501;
    config.deviceType = 1501;
    SimulatedQwPanel panel(config);
    // 8000 ms is well past the start-up delay, so the missing context is due to the model and not
    // to a binding still held back.
    Driver* qw = Start(panel, 8000);
    ASSERT_NE(qw, nullptr);
    EXPECT_EQ(qw->GetContext(), nullptr) << "model 1501 never stays bound";
    EXPECT_EQ(qw->GetState(), Driver::eeStateNoPanel);
    // A short initialisation report and a short badge report change nothing.
    const int32_t keys = qw->GetKeyCount();
    panel.Send({panel.Address(), 0x90, 1, 0, 99, 0, 0x9D, 0x05});
    // Only two of the five number bytes are present. The badge must stay 0 rather than be built
    // from a partial number.
    panel.Send({panel.Address(), 0xC8, 1, 1, 2});
    Serve(panel);
    EXPECT_EQ(qw->GetKeyCount(), keys);
    EXPECT_EQ(qw->GetBadge(), 0u);
}

}  // namespace qw15xx_panel_test
