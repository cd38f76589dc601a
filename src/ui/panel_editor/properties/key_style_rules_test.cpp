/*
 * Checks the rules that turn key colours, opacities, labels, styles and flags into what an editor
 * page shows, and back. The first test covers the plain colour conversions; the others share one
 * panel button, change it through the Store functions and read it back through Load or the
 * button's own getters. A Store call's result is checked along with the model: true for a change,
 * false when nothing was stored. Later steps in a test build on values left by earlier ones, so
 * their order matters.
 */
#include "ui/panel_editor/properties/key_style_rules.h"

#include <gtest/gtest.h>

#include "model/matrix.h"
#include "panels/model/key_function.h"
#include "panels/model/panel_button.h"
#include "panels/model/panel_test_support.h"

namespace key_style_rules_test {

using namespace key_style;

TEST(KeyStyleColors, LcdBytesAndTheirColoursMapBothWays)
{
    const std::array<ColorValue, 7>& lcd = LcdColors();
    // The second number is an index into LcdColors(). The two low bits minus 1 give the index and
    // 0x10 adds 3, so 0x12 gives 2 - 1 + 3 = 4. A zero byte is the exception with its own entry,
    // 6.
    const struct
    {
        uint8_t bits;
        int colour;
    } cases[] = {
        {0x00, 6}, {0x01, 0}, {0x02, 1}, {0x03, 2}, {0x11, 3}, {0x12, 4}, {0x13, 5},
        {0x21, 0},            // blink does not change the colour
        {0x20, 5},  // only blink: bright amber
        {0x10, 2},  // bright without a colour bit: index -1 + 3
        {0xFF, 5},            // unset
    };
    for (const auto& c : cases)
        EXPECT_EQ(LcdBitsToColor(c.bits), lcd[static_cast<size_t>(c.colour)]) << int(c.bits);
    // The bytes stand in the order of LcdColors(), so entry 6 goes back to 0x00. None of them has
    // 0x20 set: blink cannot be recovered from a colour and has to be passed separately.
    const uint8_t bytes[7] = {0x01, 0x02, 0x03, 0x11, 0x12, 0x13, 0x00};
    for (size_t i = 0; i < lcd.size(); ++i)
    {
        EXPECT_EQ(ColorToLcdBits(lcd[i]), bytes[i]) << i;
        EXPECT_EQ(LcdBitsToColor(ColorToLcdBits(lcd[i])), lcd[i]) << i;
    }
    // Palette codes: the top two bits of red, green and blue.
    EXPECT_EQ(PaletteCode(MakeColor(255, 0, 0)), 0x30);
    // The top two bits of 0, 128 and 64 are 0, 2 and 1, which gives 0 * 16 + 2 * 4 + 1 = 0x09.
    EXPECT_EQ(PaletteCode(MakeColor(0, 128, 64)), 0x09);
    // Each palette entry must encode to its own position. Otherwise a stored code would come back
    // as a different colour than the one picked.
    for (size_t i = 0; i < 64; ++i)
        EXPECT_EQ(PaletteCode(GetPalette64()[i]), i);
}

// Gives each test one button on a one-key panel, set to the generic function, for which the first
// fixture test expects all four colour rows.
class KeyStyleTest : public panel_test::PanelFixture
{
protected:
    KeyStyleTest() : m_Key(Key(MakePanel(1, "Desk", 1, 1), 0)) { m_Key->SetFunction(eeKey_Generic); }
    CPanel_Button* KeyOf(int32_t function)
    {
        // Going through eeKey_Blank starts every case from the same function, whatever the case
        // before it left on the shared button.
        m_Key->SetFunction(eeKey_Blank);
        m_Key->SetFunction(function);
        return m_Key;
    }
    CPanel_Button* m_Key;
};

TEST_F(KeyStyleTest, TheFunctionDecidesWhichColourRowsAreShown)
{
    // The cases cover four patterns: no rows, normal screen only, both screen rows, and all rows.
    // The two LCD rows come together and never without the screen rows.
    const struct
    {
        int32_t function;
        bool screenNormal, screenActive, lcdNormal, lcdActive;
    } cases[] = {
        {eeKey_Take, false, false, false, false},
        {eeKey_Source, false, false, false, false},
        {eeKey_Generic, true, true, true, true},
        {eeKey_Timer, true, true, true, true},
        {eeKey_InduceLabelText, true, false, false, false},
        {eeKey_ChannelSwap, true, false, false, false},
        {eeKey_Layer, true, true, false, false},
        {eeKey_ChangePanel, true, true, false, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.function);
        // The label list is empty because only the colour rows matter here.
        const SState state = Load(*KeyOf(c.function), {});
        EXPECT_EQ(state.screen[0], c.screenNormal);
        EXPECT_EQ(state.screen[1], c.screenActive);
        EXPECT_EQ(state.lcd[0], c.lcdNormal);
        EXPECT_EQ(state.lcd[1], c.lcdActive);
        // One active row is enough to need the active column. eeKey_ChannelSwap shows just the
        // normal screen row, so its column stays off.
        EXPECT_EQ(state.activeColumn, c.screenActive || c.lcdActive);
    }
}

TEST_F(KeyStyleTest, AnUnsetPanelColourShowsTheBackgroundsPaletteEntryAndBlinkIsStoredWithIt)
{
    m_Key->SetColours(MakeColor(255, 255, 255), MakeColor(200, 40, 90));
    // With no code of its own, the panel colour comes from the background: 200, 40 and 90 have the
    // top bits 3, 0 and 1, so the code is 3 * 16 + 0 * 4 + 1 = 0x31. The white text colour must
    // play no part.
    m_Key->SetKrpColours(CPanel_Button::kNoColourCode, CPanel_Button::kNoColourCode);
    // The normal state is unset and the active state has just the blink bit. Both show bright
    // amber, so only the blink flag tells them apart.
    m_Key->SetQwColours(CPanel_Button::kNoColourCode, 0x20);
    // The count guards the fallback: a colour that is merely derived for display must not be
    // written into the key by loading it.
    const uint32_t unchanged = m_Key->GetChangeCount();
    SState state = Load(*m_Key, {});
    EXPECT_EQ(m_Key->GetChangeCount(), unchanged) << "loading stores nothing";
    const uint8_t code = PaletteCode(MakeColor(200, 40, 90));
    EXPECT_EQ(state.colors[0].panel, GetPalette64()[code]);
    EXPECT_FALSE(state.colors[0].panelBlink);
    EXPECT_EQ(state.colors[0].lcd, LcdColors()[5]) << "unset LCD: bright amber";
    EXPECT_FALSE(state.colors[0].lcdBlink);
    EXPECT_TRUE(state.colors[1].lcdBlink);

    // Ticking blink stores the shown palette entry with bit 7.
    EXPECT_TRUE(StorePanel(*m_Key, false, state.colors[0].panel, true));
    // 0x31 with bit 7 set is 0xB1.
    EXPECT_EQ(m_Key->GetNormalKrpColour(), code | 0x80);
    EXPECT_EQ(m_Key->GetActiveKrpColour(), CPanel_Button::kNoColourCode) << "the other state untouched";
    EXPECT_NE(m_Key->GetChangeCount(), unchanged);
    // A new colour from the palette comes without blink.
    EXPECT_TRUE(StorePanel(*m_Key, false, GetPalette64()[3], false));
    // The code is replaced as a whole, so the 0x80 of the earlier store is gone as well.
    EXPECT_EQ(m_Key->GetNormalKrpColour(), 3);
    EXPECT_FALSE(Load(*m_Key, {}).colors[0].panelBlink);
    // A new LCD colour keeps the blink the page shows.
    EXPECT_TRUE(StoreLcd(*m_Key, true, LcdColors()[1], true));
    // LcdColors()[1] is byte 0x02, and blink adds 0x20.
    EXPECT_EQ(m_Key->GetActiveQwColour(), 0x22);
    const uint32_t stored = m_Key->GetChangeCount();
    EXPECT_FALSE(StoreLcd(*m_Key, true, LcdColors()[1], true)) << "the same again";
    EXPECT_EQ(m_Key->GetChangeCount(), stored);
}

TEST_F(KeyStyleTest, ScreenColoursAndOpacitiesStoreOneStateAndOnlyAChange)
{
    m_Key->SetColours(MakeColor(0, 0, 0), MakeColor(255, 255, 255));
    // The active colours differ from the normal ones, so a store that reaches the wrong state
    // shows up in the checks below.
    m_Key->SetActiveColours(MakeColor(1, 2, 3), MakeColor(4, 5, 6));
    // The getters' values carry a tag in the top byte, so this test compares just the low 24 bits.
    // StoreScreen has to ignore the tag too, or storing what was loaded would count as a change.
    EXPECT_FALSE(StoreScreen(*m_Key, false, {m_Key->GetNormalText() & 0xFFFFFF, m_Key->GetNormalBackground() & 0xFFFFFF}))
        << "the same colours without their tag byte are no change";
    EXPECT_TRUE(StoreScreen(*m_Key, false, {MakeColor(10, 20, 30), MakeColor(40, 50, 60)}));
    EXPECT_EQ(m_Key->GetNormalText() & 0xFFFFFF, MakeColor(10, 20, 30));
    EXPECT_EQ(m_Key->GetNormalBackground() & 0xFFFFFF, MakeColor(40, 50, 60));
    EXPECT_EQ(m_Key->GetActiveText() & 0xFFFFFF, MakeColor(1, 2, 3));
    EXPECT_EQ(m_Key->GetActiveBackground() & 0xFFFFFF, MakeColor(4, 5, 6));
    EXPECT_TRUE(StoreScreen(*m_Key, true, {MakeColor(7, 7, 7), MakeColor(8, 8, 8)}));
    EXPECT_EQ(m_Key->GetNormalText() & 0xFFFFFF, MakeColor(10, 20, 30));
    EXPECT_EQ(m_Key->GetActiveBackground() & 0xFFFFFF, MakeColor(8, 8, 8));

    m_Key->SetOpacities(100, 100);
    EXPECT_TRUE(StoreOpacity(*m_Key, true, 40));
    EXPECT_EQ(m_Key->GetNormalOpacity(), 100);
    EXPECT_EQ(m_Key->GetActiveOpacity(), 40);
    // Values outside 0 to 100 are refused, not clamped: -1 does not become 0, and the normal
    // opacity is still 100 in the Load below.
    EXPECT_FALSE(StoreOpacity(*m_Key, false, 101));
    EXPECT_FALSE(StoreOpacity(*m_Key, false, -1));
    EXPECT_FALSE(StoreOpacity(*m_Key, true, 40));
    const SState state = Load(*m_Key, {});
    EXPECT_EQ(state.opacity[0], 100);
    EXPECT_EQ(state.opacity[1], 40);
}

TEST_F(KeyStyleTest, StylesLabelsAndFlagsSelectTheirEntries)
{
    m_Root.SetLabelTypeName(4, "");
    m_Root.SetLabelTypeName(6, "Studio");
    const std::vector<SLabelChoice> labels = PreferredLabels(&m_Root);
    ASSERT_FALSE(labels.empty());
    // A choice pairs the text to show with the label number to store. Position and number can
    // differ, because unnamed types are left out of the list.
    EXPECT_EQ(labels.front(), (SLabelChoice{"00 - Default (Picture)", 0}));
    EXPECT_NE(std::find(labels.begin(), labels.end(), SLabelChoice{"06 - Studio", 6}), labels.end());
    for (const SLabelChoice& label : labels)
        EXPECT_NE(label.number, 4) << "a label type without a name is not offered";
    EXPECT_TRUE(PreferredLabels(nullptr).empty());

    EXPECT_TRUE(StorePreferredLabel(*m_Key, 6));
    // labelEntry is a position in the list passed to Load, so the number has to be looked up
    // through it.
    EXPECT_EQ(labels[static_cast<size_t>(Load(*m_Key, labels).labelEntry)].number, 6);
    // A number missing from the list can still be stored; Load then reports no entry.
    EXPECT_TRUE(StorePreferredLabel(*m_Key, 4));
    EXPECT_EQ(Load(*m_Key, labels).labelEntry, -1);

    EXPECT_TRUE(StoreStyle(*m_Key, 12));
    EXPECT_EQ(Load(*m_Key, labels).styleEntry, 12);
    EXPECT_EQ(std::string(ButtonStyles()[12]), "Style: Button Glass");
    EXPECT_FALSE(StoreStyle(*m_Key, 12));
    EXPECT_TRUE(StoreStyle(*m_Key, 20));
    EXPECT_EQ(Load(*m_Key, labels).styleEntry, -1) << "a style past the list selects nothing";

    const struct
    {
        uint64_t bit;
        bool SState::*shown;
    } flags[] = {{kInlineEditing, &SState::inlineEditing},
                 {kValueOnlyDisplay, &SState::valueOnly},
                 {kOverlayPicture, &SState::overlay},
                 {kStretchOverlay, &SState::stretch}};
    for (const auto& f : flags)
    {
        // Remembers all bits except the one under test, so the last check proves that setting and
        // clearing touched nothing else. The first StoreFlag must report a change, so each flag
        // has to start cleared.
        const uint64_t others = m_Key->GetFlags() & ~f.bit;
        EXPECT_TRUE(StoreFlag(*m_Key, f.bit, true));
        EXPECT_TRUE(Load(*m_Key, labels).*f.shown);
        EXPECT_FALSE(StoreFlag(*m_Key, f.bit, true));
        EXPECT_TRUE(StoreFlag(*m_Key, f.bit, false));
        EXPECT_FALSE(Load(*m_Key, labels).*f.shown);
        EXPECT_EQ(m_Key->GetFlags(), others);
    }
}

}  // namespace key_style_rules_test
