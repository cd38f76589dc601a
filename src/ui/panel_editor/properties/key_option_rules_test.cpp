/*
 * Checks the option rules on a real key, without any window. Each test gives the key a function,
 * sets its words to a known start, and then compares both the returned "changed" result and the
 * stored bits. Several steps build on the state left by the step before, so their order within a
 * test matters.
 */
#include "ui/panel_editor/properties/key_option_rules.h"

#include <gtest/gtest.h>

#include "panels/model/key_function.h"
#include "panels/model/panel_button.h"
#include "panels/model/panel_test_support.h"
#include "timing/gpi.h"

namespace key_option_rules_test {

using namespace key_option;

// Supplies one key on a small panel; the tests differ in the function they give it.
class KeyOptionTest : public panel_test::PanelFixture
{
protected:
    KeyOptionTest() : m_Key(Key(MakePanel(1, "Desk", 1, 1), 0)) {}
    // Going through eeKey_Blank first makes the second call a real change of function, even if the
    // key already had that one.
    CPanel_Button* KeyOf(int32_t function)
    {
        m_Key->SetFunction(eeKey_Blank);
        m_Key->SetFunction(function);
        return m_Key;
    }
    CPanel_Button* m_Key;
};

TEST_F(KeyOptionTest, TheControlInterlockShowsAtOnceAndIsStoredWithTheNextChange)
{
    CPanel_Button* key = KeyOf(eeKey_Control);
    // Written directly, because StoreControl would not leave sync and an automatic option set
    // together.
    key->SetParameter(kSyncGpo.mask | kGotoIfTrue.mask);
    // Compared again after the reads, to prove that loading does not count as a change.
    const uint32_t changes = key->GetChangeCount();
    EXPECT_FALSE(ControlChecked(*key, kSyncGpo)) << "shown without the sync option";
    EXPECT_TRUE(ControlChecked(*key, kGotoIfTrue));
    const SControlEnables enables = ControlEnables(*key);
    EXPECT_TRUE(enables.automatic);
    EXPECT_FALSE(enables.sync);
    EXPECT_FALSE(enables.toggleBlind) << "not on a crosspoint";
    EXPECT_EQ(key->GetParameter(), kSyncGpo.mask | kGotoIfTrue.mask) << "loading stores nothing";
    EXPECT_EQ(key->GetChangeCount(), changes);

    // 0x2040 becomes 0x6000: the sync bit goes and bit 14 joins bit 13.
    EXPECT_TRUE(StoreControl(*key, kJumpBecomesFalse, true));
    EXPECT_EQ(key->GetParameter(), kGotoIfTrue.mask | kJumpBecomesFalse.mask) << "the interlock stored with it";
    // With every automatic option cleared the sync option is offered again, and it then excludes them.
    EXPECT_TRUE(StoreControl(*key, kGotoIfTrue, false));
    EXPECT_TRUE(StoreControl(*key, kJumpBecomesFalse, false));
    EXPECT_TRUE(ControlEnables(*key).sync);
    EXPECT_TRUE(StoreControl(*key, kSyncGpo, true));
    EXPECT_FALSE(ControlEnables(*key).automatic);
    // A flag option takes the other path, through key_function, and is not touched by the
    // interlock.
    EXPECT_TRUE(StoreControl(*key, kDisplayOnly, true));
    EXPECT_TRUE(key->TestFlags(kDisplayOnly.mask));
}

TEST_F(KeyOptionTest, TimerModesKeepTheirCodeFieldAndFormatsTheirs)
{
    CPanel_Button* key = KeyOf(eeKey_Timer);
    key->SetFlags(0);
    // 0x5 lies below both timer fields, so any store that spills over its mask would show up
    // there.
    key->SetParameter(0x5u);  // other bits kept throughout
    EXPECT_EQ(TimerMode(*key), -1) << "code 0 checks no mode";
    EXPECT_EQ(TimerFormat(*key), 0);
    // The codes are written out here and not taken from kTimerCodes, so that an accidental change
    // of that table fails the test.
    const struct
    {
        int mode;
        uint32_t code;
    } modes[] = {{1, 1}, {2, 3}, {3, 7}, {4, 2}, {5, 4}, {6, 8}};
    for (const auto& m : modes)
    {
        // Each code differs from the one before, starting from 0, so every store must report a
        // change. The last one leaves code 8 for the "Display Only" check below.
        EXPECT_TRUE(StoreTimerMode(*key, m.mode));
        EXPECT_EQ(key->GetParameter() >> 28 & 0xF, m.code);
        EXPECT_EQ(TimerMode(*key), m.mode);
    }
    EXPECT_TRUE(StoreTimerMode(*key, 0)) << "Display Only";
    EXPECT_TRUE(key->TestFlags(kDisplayOnly.mask));
    EXPECT_EQ(key->GetParameter() >> 28 & 0xF, 8u) << "the code stays";
    EXPECT_EQ(TimerMode(*key), 0);
    // Leaving "Display Only" has to do two things: clear the flag and replace the kept code 8 by
    // 1.
    EXPECT_TRUE(StoreTimerMode(*key, 1));
    EXPECT_FALSE(key->TestFlags(kDisplayOnly.mask));
    EXPECT_EQ(key->GetParameter() >> 28 & 0xF, 1u);
    EXPECT_TRUE(StoreTimerFormat(*key, 2));
    EXPECT_EQ(TimerFormat(*key), 2);
    EXPECT_EQ(key->GetParameter() & 0xFF, 0x5u);
    // Format 5 is written directly because StoreTimerFormat refuses anything above 2.
    key->SetParameterMasked(uint64_t{5} << 8, uint64_t{0xF} << 8);
    EXPECT_EQ(TimerFormat(*key), -1);
    // 7 is the first index past the table and must be refused before it is used.
    EXPECT_FALSE(StoreTimerMode(*key, 7));
}

TEST_F(KeyOptionTest, VisibilityBoxesOfInvertedBitsAreCheckedOnANewKey)
{
    CPanel_Button* key = KeyOf(eeKey_Target);
    // With all flags clear the inverted boxes must read as checked, and the plain kHideInactive as
    // unchecked.
    key->SetFlags(0);
    for (const SBit* bit : {&kVisibleNormal, &kVisibleRecord, &kEnabledNormal, &kEnabledRecord})
    {
        EXPECT_TRUE(key_function::IsSet(*key, *bit)) << bit->text;
        EXPECT_TRUE(key_function::StoreBit(*key, *bit, false));
        EXPECT_TRUE(key->TestFlags(bit->mask)) << "unchecked sets the bit";
    }
    EXPECT_FALSE(key_function::IsSet(*key, kHideInactive));

    auto* gpi = new CGpi(Commissioner());
    m_Root.GetGpis().AddTail(gpi);
    EXPECT_TRUE(StoreController(*key, true, gpi));
    EXPECT_EQ(key->GetVisibilityCondition(), gpi);
    // Storing the same controller a second time must report no change.
    EXPECT_FALSE(StoreController(*key, true, gpi));
    EXPECT_TRUE(ToggleInversion(*key, true));
    EXPECT_TRUE(key->TestFlags(kInvertVisibility));
    EXPECT_TRUE(ToggleInversion(*key, true));
    EXPECT_FALSE(key->TestFlags(kInvertVisibility));
    EXPECT_TRUE(StoreController(*key, true, nullptr)) << "the zone cleared";
    EXPECT_EQ(key->GetVisibilityCondition(), nullptr);
    // The enable controller was not set in this test, so it shows that the visibility calls leave
    // the other one alone.
    EXPECT_EQ(key->GetEnableCondition(), nullptr);
}

TEST_F(KeyOptionTest, StorageKeysStoreOrRecord)
{
    CPanel_Button* key = KeyOf(eeKey_StorageGroups);
    key->SetParameter(0);
    EXPECT_FALSE(IsRecording(*key));
    EXPECT_TRUE(StoreRecording(*key, true));
    EXPECT_TRUE(IsRecording(*key));
    EXPECT_TRUE(key_function::StoreBit(*key, kRecord, true));
    // The mask covers bits 11..15, all the Storage options, so the result 0x2800 also proves that
    // no other of them was set.
    EXPECT_EQ(key->GetParameter() & 0xF800, kRecording | kRecord.mask);
    EXPECT_FALSE(StoreRecording(*key, true));
}

TEST_F(KeyOptionTest, QueueDisplaysDecideTheActionsAndTakeoverExcludesRemoveOnlyPastAttached)
{
    CPanel_Button* key = KeyOf(eeKey_QueueControl);
    key->SetFlags(0);
    // Each row gives display, display-only and mode, followed by the five enables expected from
    // them. The rows cover both sides of the limit at display 2, the Releases mode and a
    // display-only key.
    const struct
    {
        int display;
        bool displayOnly;
        bool releases;
        bool warn, mode, insert, remove, takeover;
    } cases[] = {
        {0, false, false, true, true, true, true, true},
        {1, false, false, true, true, false, false, true},
        {2, false, true, true, true, false, true, false},
        {5, false, false, false, true, false, true, true},
        {0, true, false, true, false, false, false, false},
    };
    for (const auto& c : cases)
    {
        key->SetParameter(0);
        key->SetFlags(c.displayOnly ? kDisplayOnly.mask : 0);
        // Display 0 on a cleared parameter changes nothing, so false is the right answer there.
        EXPECT_TRUE(StoreQueueDisplay(*key, c.display) || c.display == 0);
        // The result is not checked, because the rows with "Acknowledges" leave the parameter as
        // it was.
        StoreQueueMode(*key, c.releases);
        const SQueueState state = LoadQueue(*key);
        SCOPED_TRACE(c.display);
        EXPECT_EQ(state.display, c.display);
        EXPECT_EQ(state.releasesToNext, c.releases);
        EXPECT_EQ(state.warnEnabled, c.warn);
        EXPECT_EQ(state.modeEnabled, c.mode);
        EXPECT_EQ(state.insertEnabled, c.insert);
        EXPECT_EQ(state.removeEnabled, c.remove);
        EXPECT_EQ(state.takeoverEnabled, c.takeover);
    }
    // "Current": checking Takeover clears Remove, and the other way round.
    key->SetFlags(0);
    // Display 1 with Remove is 0x401; checking Takeover must give 0x101, and checking Remove again
    // must give 0x401.
    key->SetParameter(1 | kRemoveFromQueue.mask);
    EXPECT_TRUE(StoreQueueBit(*key, kTakeover, true));
    EXPECT_EQ(key->GetParameter(), 1 | kTakeover.mask);
    EXPECT_TRUE(StoreQueueBit(*key, kRemoveFromQueue, true));
    EXPECT_EQ(key->GetParameter(), 1 | kRemoveFromQueue.mask);
    // "Attached": both stay.
    key->SetParameter(kRemoveFromQueue.mask);
    EXPECT_TRUE(StoreQueueBit(*key, kTakeover, true));
    EXPECT_EQ(key->GetParameter(), kRemoveFromQueue.mask | kTakeover.mask);
    // Neither mode bit is set at this point, so the store reports a change and must set bit 14
    // alone, not 15.
    EXPECT_TRUE(StoreQueueMode(*key, true));
    EXPECT_EQ(key->GetParameter() & kReleasesMask, kReleasesToNext);
}

}  // namespace key_option_rules_test
