/*
 * Drives the script and layer pages inside a real property box and checks what reaches the key.
 * The fixture makes a one-key panel, opens the box on that key and hands out pages by class name.
 * The tests then type, click or call the click handler, and read the result from the key and not
 * from the widgets.
 */
#include "ui/panel_editor/properties/script_layer_pages.h"

#include <gtest/gtest.h>

#include <QTest>

#include "app/editor/editor_test_support.h"
#include "model/pseudo_device.h"
#include "panels/model/key_function.h"
#include "panels/model/panel_button.h"
#include "panels/model/panel_test_support.h"

namespace script_layer_pages_test {

class ScriptAndLayerPagesTest : public panel_test::PanelFixture
{
protected:
    // The active matrix is global state, so the old one is saved before the constructor body
    // replaces it and put back in the destructor.
    ScriptAndLayerPagesTest() : m_Previous(CMatrix_PseudoDevice::GetActiveMatrix())
    {
        CMatrix_PseudoDevice::SetActiveMatrix(&m_Root);
        editor_test::App();
        RegisterObjectPropertyPages();
        m_Key = Key(MakePanel(1, "Desk", 1, 1), 0);
        m_Key->SetFunction(eeKey_Generic);
        m_Box = CDialog_ObjectProperties::Get(true);
        m_Box->SetObject(nullptr, m_Key);
        m_Box->show();
    }
    ~ScriptAndLayerPagesTest() override
    {
        // The box is destroyed first, while m_Root is still the active matrix and the base fixture
        // still exists.
        CDialog_ObjectProperties::Destroy();
        editor_test::Drain();
        CMatrix_PseudoDevice::SetActiveMatrix(m_Previous);
    }
    template <class Page>
    Page* PageOf()
    {
        // Gives null when the box has no such page or it is of another type; the tests assert on
        // that before using it.
        return dynamic_cast<Page*>(m_Box->GetPage(Page::kClassName));
    }

    CMatrix* m_Previous;
    CPanel_Button* m_Key = nullptr;
    CDialog_ObjectProperties* m_Box = nullptr;
};

TEST_F(ScriptAndLayerPagesTest, TypingStoresTheTrimmedScriptAndTraceIsTheKeysBit)
{
    auto* page = PageOf<CDialog_ObjectProperty_Dynamic>();
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->Script()->isEnabled());
    EXPECT_TRUE(page->Trace()->isEnabled());
    // Set from outside UpdatePage, the text arrives with m_Loading false and is stored just like
    // typed input.
    page->Script()->setPlainText("  a = b");
    EXPECT_EQ(m_Key->GetScriptText(), "a = b");
    const uint32_t changes = m_Key->GetChangeCount();
    QTest::keyClick(page->Script(), Qt::Key_Space);  // a blank at the end changes nothing
    EXPECT_EQ(m_Key->GetChangeCount(), changes);
    // click() emits clicked as a user's press does; setChecked would not reach the handler that
    // stores the bit.
    page->Trace()->click();
    EXPECT_TRUE(m_Key->TestFlags(script_page::kTrace));
}

TEST_F(ScriptAndLayerPagesTest, AClickOnAnEntrysBoxCyclesItAndOneOnItsNameDoesNot)
{
    auto* page = PageOf<CDialog_ObjectProperty_Layers>();
    ASSERT_NE(page, nullptr);
    // Neither mask nor value bits: the entries start as not set, so the first click must lead to
    // off.
    m_Key->SetLayers(0, 0);
    page->UpdatePage();
    // The Layers tab shown, so that the list has laid out its entries.
    const std::vector<std::string> classes = m_Box->GetShownPageClasses();
    const auto tab = std::find(classes.begin(), classes.end(), CDialog_ObjectProperty_Layers::kClassName);
    ASSERT_NE(tab, classes.end());
    m_Box->GetTabBar()->setCurrentIndex(static_cast<int>(tab - classes.begin()));
    editor_test::Drain();
    ASSERT_TRUE(page->List()->isVisible());
    ASSERT_GT(page->List()->count(), 1);
    QListWidgetItem* video = page->List()->item(1);
    ASSERT_EQ(video->text(), "Video");
    const QRect rect = page->List()->visualItemRect(video);
    // Near the right edge of the entry, well past the 20 pixels that count as its box.
    page->OnListClick(QPoint(rect.right() - 2, rect.center().y()));  // on the name
    EXPECT_EQ(m_Key->GetLayerMask(), 0u);
    const struct
    {
        // Video is layer 1, so its bit is 0x2. Off means in the mask without a value, on means in
        // both, not set means in neither.
        uint64_t mask;
        uint64_t set;
    } states[] = {{0x2, 0x0}, {0x2, 0x2}, {0x0, 0x0}};  // off, on, not set
    for (const auto& s : states)
    {
        page->OnListClick(QPoint(rect.left() + 4, rect.center().y()));
        EXPECT_EQ(m_Key->GetLayerMask(), s.mask);
        EXPECT_EQ(m_Key->GetLayerSet(), s.set);
    }
}

}  // namespace script_layer_pages_test
