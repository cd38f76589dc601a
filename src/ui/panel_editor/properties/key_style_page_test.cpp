/*
 * Drives the style page through the real property box against a key on a one-key panel. The
 * fixture selects the key, the tests change either the model or a control, and then compare the
 * two sides. Changes made directly on the model need Reselect before the page is checked, while
 * control changes are expected in the key at once.
 */
#include "ui/panel_editor/properties/key_style_page.h"

#include <gtest/gtest.h>

#include <QTest>

#include "app/editor/editor_test_support.h"
#include "panels/model/key_function.h"
#include "panels/model/panel_button.h"
#include "panels/model/panel_test_support.h"

namespace key_style_page_test {

class KeyStylePageTest : public panel_test::PanelFixture
{
protected:
    KeyStylePageTest()
    {
        // The application object must exist before any widget is created, and the pages are
        // registered before the box that is asked for them.
        editor_test::App();
        RegisterObjectPropertyPages();
        m_Key = Key(MakePanel(1, "Desk", 1, 1), 0);
        m_Key->SetFunction(eeKey_Generic);
        m_Box = CDialog_ObjectProperties::Get(true);
        m_Box->SetObject(nullptr, m_Key);
        m_Page = dynamic_cast<CDialog_ObjectProperty_Style*>(m_Box->GetPage(CDialog_ObjectProperty_Style::kClassName));
    }
    ~KeyStylePageTest() override
    {
        // Runs before the base fixture is torn down, so the box goes while the panel's key still
        // exists.
        CDialog_ObjectProperties::Destroy();
        editor_test::Drain();
    }
    void Reselect()
    {
        m_Box->SetObject(nullptr, nullptr);
        m_Box->SetObject(nullptr, m_Key);
    }

    CPanel_Button* m_Key = nullptr;
    CDialog_ObjectProperties* m_Box = nullptr;
    CDialog_ObjectProperty_Style* m_Page = nullptr;
};

TEST_F(KeyStylePageTest, TheRowsFollowTheKeyFunctionAndLoadingChangesNothing)
{
    ASSERT_NE(m_Page, nullptr);
    const uint32_t changes = m_Key->GetChangeCount();
    for (int state = 0; state < 2; ++state)
    {
        // isVisibleTo asks whether the widget would show along with the page, so the result
        // doesn't depend on the box being open.
        EXPECT_TRUE(m_Page->ScreenButton(state)->isVisibleTo(m_Page));
        EXPECT_TRUE(m_Page->LcdButton(state)->isVisibleTo(m_Page));
    }
    m_Key->SetFunction(eeKey_Blank);
    m_Key->SetFunction(eeKey_InduceLabelText);
    Reselect();
    EXPECT_TRUE(m_Page->ScreenButton(0)->isVisibleTo(m_Page));
    EXPECT_TRUE(m_Page->PanelButton(0)->isVisibleTo(m_Page));
    EXPECT_FALSE(m_Page->ScreenButton(1)->isVisibleTo(m_Page));
    EXPECT_FALSE(m_Page->LcdButton(0)->isVisibleTo(m_Page));
    EXPECT_FALSE(m_Page->RowLabel(2)->isVisibleTo(m_Page)) << "no LCD row label";
    EXPECT_FALSE(m_Page->Opacity(1)->isVisibleTo(m_Page)) << "no active column";
    m_Key->SetFunction(eeKey_Blank);
    m_Key->SetFunction(eeKey_Take);
    Reselect();
    for (int row = 0; row < 3; ++row)
        EXPECT_FALSE(m_Page->RowLabel(row)->isVisibleTo(m_Page)) << row;
    EXPECT_GT(m_Key->GetChangeCount(), changes) << "the function changes count";
    // Counted again after the function changes, so that the next Reselect is measured alone.
    const uint32_t shown = m_Key->GetChangeCount();
    Reselect();
    EXPECT_EQ(m_Key->GetChangeCount(), shown) << "showing the page stores nothing";
}

TEST_F(KeyStylePageTest, ControlsStoreIntoTheKeyAtOnce)
{
    ASSERT_NE(m_Page, nullptr);
    // With no code stored, the blink box must start clear even if that special value has the blink
    // bit set.
    m_Key->SetKrpColours(CPanel_Button::kNoColourCode, CPanel_Button::kNoColourCode);
    Reselect();
    ASSERT_FALSE(m_Page->PanelBlink(0)->isChecked());
    m_Page->PanelBlink(0)->click();
    EXPECT_EQ(m_Key->GetNormalKrpColour(), key_style::PaletteCode(m_Key->GetNormalBackground()) | 0x80);
    EXPECT_TRUE(m_Page->PanelBlink(0)->isChecked()) << "reloaded from the key";

    // Entry 4 is (0, 240, 0): 16 for a component of at least 240 plus 2 for green gives 18, or
    // 0x12. Emitting the signal by hand stands for a choice in the colour popup.
    m_Page->LcdButton(1)->SetColors({kColorBlack, key_style::LcdColors()[4]});
    Q_EMIT m_Page->LcdButton(1)->ColorChosen();
    EXPECT_EQ(m_Key->GetActiveQwColour(), 0x12);
    // A new palette colour for the normal state: stored without its blink.
    m_Page->PanelButton(0)->SetColors({kColorBlack, GetPalette64()[9]});
    // The earlier click left blink ticked, so a store that kept it would give 0x89 instead of 9.
    Q_EMIT m_Page->PanelButton(0)->ColorChosen();
    EXPECT_EQ(m_Key->GetNormalKrpColour(), 9);
    EXPECT_FALSE(m_Page->PanelBlink(0)->isChecked());

    m_Page->Opacity(0)->setValue(35);
    EXPECT_EQ(m_Key->GetNormalOpacity(), 35);
    m_Page->Stretch()->click();
    EXPECT_TRUE(m_Key->TestFlags(key_style::kStretchOverlay));
    // setCurrentIndex doesn't emit activated, hence the explicit signal; the opacity above needs
    // none.
    m_Page->StyleList()->setCurrentIndex(6);
    Q_EMIT m_Page->StyleList()->activated(6);
    EXPECT_EQ(m_Key->GetStyle(), 6);
    EXPECT_TRUE(m_Page->LabelList()->isEnabled());
    const int primary = m_Page->LabelList()->findText("01 - ", Qt::MatchStartsWith);
    ASSERT_GE(primary, 0);
    // The handler reads the item data of the index it is given, so the entry needn't be made
    // current first.
    Q_EMIT m_Page->LabelList()->activated(primary);
    EXPECT_EQ(m_Key->GetPreferredLabel(), 1);
}

}  // namespace key_style_page_test
