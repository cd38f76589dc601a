/*
 * Checks the script and layer rules directly on model objects, with no window. Each test puts an
 * object into a known state, stores through the rules and then compares the returned flag, the
 * stored data and the object's change count. The active matrix is swapped for the fixture's own
 * during a test, since it is shared by the whole process.
 */
#include "ui/panel_editor/properties/script_layer_rules.h"

#include <gtest/gtest.h>

#include "model/pseudo_device.h"
#include "panels/model/key_function.h"
#include "panels/model/page_items.h"
#include "panels/model/panel_button.h"
#include "panels/model/panel_page.h"
#include "panels/model/panel_test_support.h"

namespace script_layer_rules_test {

class ScriptAndLayersTest : public panel_test::PanelFixture
{
protected:
    // Saved in the initializer, before the body makes m_Root the active matrix.
    ScriptAndLayersTest() : m_Previous(CMatrix_PseudoDevice::GetActiveMatrix())
    {
        CMatrix_PseudoDevice::SetActiveMatrix(&m_Root);
        m_Panel = MakePanel(1, "Desk", 1, 1);
        m_Key = Key(m_Panel, 0);
        m_Key->SetFunction(eeKey_Generic);
    }
    ~ScriptAndLayersTest() override { CMatrix_PseudoDevice::SetActiveMatrix(m_Previous); }

    CMatrix* m_Previous;
    CPanel* m_Panel = nullptr;
    CPanel_Button* m_Key = nullptr;
};

TEST_F(ScriptAndLayersTest, ScriptsAreStoredTrimmedAndOnlyAChangeMarksTheObject)
{
    auto* item = new CPanelPageItem_Text(m_Panel->GetPage(0), {40, 40, 200, 80}, eePageItem_Text);  // the page owns it
    // The rows build on each other: each starts from the text the row before left. The second
    // expects no change only because the first already stored "x = 1", and the last stores an
    // empty text over "x = 2".
    const struct
    {
        const char* typed;
        const char* stored;
        bool changed;
    } cases[] = {
        {"  x = 1\n", "x = 1", true},
        {"x = 1   ", "x = 1", false},  // blanks typed at the end
        {"\tx = 1\r\n", "x = 1", false},
        {"x = 2", "x = 2", true},
        {"   ", "", true},
    };
    // The casts give both pointers one type, which the braced list needs. Key and page item run
    // through the same cases because the rule depends only on the script interface.
    for (CMatrix_Component* object : {static_cast<CMatrix_Component*>(m_Key), static_cast<CMatrix_Component*>(item)})
        for (const auto& c : cases)
        {
            SCOPED_TRACE(c.typed);
            const uint32_t changes = object->GetChangeCount();
            EXPECT_EQ(script_page::StoreScript(*object, c.typed), c.changed);
            EXPECT_EQ(script_page::Load(object).text, c.stored);
            // The count is compared with its value before the store, so the test does not depend
            // on how far one change advances it.
            EXPECT_EQ(object->GetChangeCount() != changes, c.changed);
        }
    const script_page::SState shownItem = script_page::Load(item);
    EXPECT_TRUE(shownItem.enabled);
    EXPECT_FALSE(shownItem.traceEnabled) << "Trace belongs to keys";
    EXPECT_TRUE(script_page::StoreTrace(*m_Key, true));
    EXPECT_TRUE(m_Key->TestFlags(script_page::kTrace));
    const script_page::SState shownKey = script_page::Load(m_Key);
    EXPECT_TRUE(shownKey.traceEnabled);
    EXPECT_TRUE(shownKey.trace);
    EXPECT_FALSE(script_page::Load(nullptr).enabled);
    // Unlike null this is a real component, but it fails the same cast to the script interface.
    EXPECT_FALSE(script_page::Load(m_Panel).enabled) << "a panel has no script";
}

TEST_F(ScriptAndLayersTest, LayerEntriesCycleThroughTheirThreeStates)
{
    using namespace layers_page;
    EXPECT_EQ(NextState(eeOff), eeOn);
    EXPECT_EQ(NextState(eeOn), eeNotSet);
    EXPECT_EQ(NextState(eeNotSet), eeOff);
    // The rule takes a plain int, and a value that is no state at all starts the cycle at off.
    EXPECT_EQ(NextState(0), eeOff);

    // An empty name counts as no name, so Load has to skip layer 2 even though the key sets it.
    CMatrix_PseudoDevice::SetSlotName(2, "");  // "Key" unnamed
    // Values come first, then the mask: 0x6 and 0xE.
    m_Key->SetLayers(0x2 | 0x4, 0x2 | 0x4 | 0x8);  // layer 1 on, 2 on (unnamed), 3 off
    const std::vector<SEntry> entries = Load(*m_Key);
    ASSERT_GE(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, "Fictive");
    EXPECT_EQ(entries[0].state, eeNotSet);
    EXPECT_EQ(entries[1].layer, 1);
    EXPECT_EQ(entries[1].state, eeOn);
    EXPECT_EQ(entries[2].layer, 3) << "the unnamed layer has no entry";
    EXPECT_EQ(entries[2].state, eeOff);
    EXPECT_EQ(entries.back().name, "Deferral");

    // Three clicks on layer 3 pass through every state and come back; the unnamed layer keeps its bits.
    const uint32_t changes = m_Key->GetChangeCount();
    // Matches how layer 3 was set up above, so the first step goes to on.
    EState state = eeOff;
    const struct
    {
        EState state;
        bool mask;
        bool value;
    } steps[] = {{eeOn, true, true}, {eeNotSet, false, false}, {eeOff, true, false}};
    // Every step really changes the key, so each store must return true. Layer 2, bit 0x4, is
    // checked each time to show that writing one layer leaves its neighbour alone.
    for (const auto& step : steps)
    {
        state = NextState(state);
        ASSERT_EQ(state, step.state);
        EXPECT_TRUE(StoreState(*m_Key, 3, state));
        EXPECT_EQ((m_Key->GetLayerMask() & 0x8) != 0, step.mask);
        EXPECT_EQ((m_Key->GetLayerSet() & 0x8) != 0, step.value);
        EXPECT_EQ(m_Key->GetLayerMask() & 0x4, 0x4u);
        EXPECT_EQ(m_Key->GetLayerSet() & 0x4, 0x4u);
    }
    EXPECT_NE(m_Key->GetChangeCount(), changes);
    // The loop ended with layer 3 off, so storing off again finds nothing to change.
    EXPECT_FALSE(StoreState(*m_Key, 3, eeOff)) << "no change";
    // 64 is the first number past the last layer bit.
    EXPECT_FALSE(StoreState(*m_Key, 64, eeOn));
    EXPECT_TRUE(StoreNextOperationOnly(*m_Key, true));
    EXPECT_TRUE(m_Key->TestFlags(kNextOperationOnly));
}

}  // namespace script_layer_rules_test
