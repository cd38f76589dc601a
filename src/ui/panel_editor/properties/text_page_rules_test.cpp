/*
 * Pins down the font page's rules with tables of inputs and expected results, without making a
 * window. The first two tests use free functions on plain values: faces become a sorted list with
 * a selection, and styles become a mask, then choices, then an index. The last test needs a real
 * text item, so its fixture puts one on a page and reads its change count around Load and the
 * stores. A store that finds nothing new has to return false and leave that count alone.
 */
#include "ui/panel_editor/properties/text_page_rules.h"

#include <gtest/gtest.h>

#include "panels/model/page_item.h"
#include "panels/model/page_items.h"
#include "panels/model/panel_page.h"
#include "panels/model/panel_test_support.h"

namespace text_page_rules_test {

TEST(TextPageRules, TheFontListSortsDropsAtFacesAndKeepsAFaceThisMachineLacks)
{
    // The input is unsorted on purpose and holds one '@' face, one lower-case name and "Arial"
    // twice. The expected lists show "Arial" once, and "arial Black" directly after it because
    // case does not count.
    const std::vector<std::string> installed = {"Liberation Sans", "@MS Gothic", "arial Black", "Arial", "DejaVu Sans",
                                                "Arial"};
    // A stored face matches as a prefix: "dejavu" finds "DejaVu Sans" at 2, while "Arial B" passes
    // over "Arial" and takes "arial Black" at 1. "Frutiger" and "Zapf" match nothing and are
    // sorted in as a fifth entry, at 3 and 4. A stored "@MS Gothic" was filtered out with the '@'
    // faces, so it too returns as an extra entry and sorts to the front.
    const struct
    {
        const char* stored;
        std::vector<std::string> entries;
        int selected;
    } cases[] = {
        {"", {"Arial", "arial Black", "DejaVu Sans", "Liberation Sans"}, 0},
        {"dejavu", {"Arial", "arial Black", "DejaVu Sans", "Liberation Sans"}, 2},
        {"Arial B", {"Arial", "arial Black", "DejaVu Sans", "Liberation Sans"}, 1},
        {"Frutiger", {"Arial", "arial Black", "DejaVu Sans", "Frutiger", "Liberation Sans"}, 3},
        {"Zapf", {"Arial", "arial Black", "DejaVu Sans", "Liberation Sans", "Zapf"}, 4},
        {"@MS Gothic", {"@MS Gothic", "Arial", "arial Black", "DejaVu Sans", "Liberation Sans"}, 0},
    };
    for (const auto& c : cases)
    {
        const text_page::SFontList list = text_page::BuildFontList(installed, c.stored);
        EXPECT_EQ(list.entries, c.entries) << c.stored;
        EXPECT_EQ(list.selected, c.selected) << c.stored;
    }
    const text_page::SFontList noArial = text_page::BuildFontList({"Noto", "Cantarell"}, "");
    EXPECT_EQ(noArial.selected, 0) << "the first entry";
    // Sorting puts "Cantarell" at 0 and "Noto" at 1, so 1 can only come from the fallback,
    // compared without regard to case.
    EXPECT_EQ(text_page::BuildFontList({"Noto", "Cantarell"}, "", "noto").selected, 1) << "the toolkit's face";
    // Both "Arial" and the fallback are present here; index 0 is "Arial", which shows that it is
    // tried before the fallback.
    EXPECT_EQ(text_page::BuildFontList({"Noto", "Arial"}, "", "Noto").selected, 0) << "Arial first";
    EXPECT_EQ(text_page::BuildFontList({"Noto", "Cantarell"}, "", "Gone").selected, 0);
    EXPECT_EQ(text_page::BuildFontList({}, "").selected, -1);
}

TEST(TextPageRules, AFacesStylesMakeItsMaskAndTheChoicesFallBackToTheFirst)
{
    // Weight 401 is already bold and 300 is not: {401, italic} sets bit 3 and {300, upright} sets
    // bit 0, which gives 8 + 1 = 9 and the codes 0 and 3. Two equal styles set the same bit once.
    // In the second row the stored style 1 is not on offer, so the index falls back to 0; the
    // empty row gives 0 as well, although there is no entry to select.
    const struct
    {
        std::vector<text_page::SFaceStyle> styles;
        int mask;
        std::vector<int> codes;
        int stored;
        int index;
    } cases[] = {
        {{{400, false}, {400, true}, {700, false}, {700, true}}, 0xF, {0, 1, 2, 3}, 3, 3},
        {{{700, false}}, 0x4, {2}, 1, 0},
        {{{401, true}, {300, false}}, 0x9, {0, 3}, 3, 1},
        {{{400, false}, {400, false}}, 0x1, {0}, 0, 0},
        {{}, 0, {}, 2, 0},
    };
    for (const auto& c : cases)
    {
        const int mask = text_page::StyleMask(c.styles);
        EXPECT_EQ(mask, c.mask);
        const std::vector<text_page::SStyleChoice> choices = text_page::StyleChoices(mask);
        std::vector<int> codes;
        for (const auto& choice : choices)
            codes.push_back(choice.code);
        EXPECT_EQ(codes, c.codes) << mask;
        EXPECT_EQ(text_page::StyleIndex(choices, c.stored), c.index) << mask;
    }
    // Index 3 exists only because the full mask yields four choices; with fewer bits the position
    // of a style is no longer its code.
    EXPECT_STREQ(text_page::StyleChoices(0xF)[3].name, "Bold Italic");
}

class TextPageRulesTest : public panel_test::PanelFixture
{
protected:
    TextPageRulesTest()
        : m_Item(new CPanelPageItem_Text(MakePanel(1, "Desk", 1, 0)->GetPage(0), {10, 10, 200, 40}, eePageItem_Text))
    {
    }
    CPanelPageItem_Text* m_Item;  // the page owns it
};

TEST_F(TextPageRulesTest, LoadingReadsAndEachStoreWritesOnlyAChange)
{
    m_Item->SetText("ON AIR");
    m_Item->SetFont("Frutiger", true, false);
    m_Item->SetTextColor(0xFF102030);
    m_Item->SetAlignment(text_page::kCentre);
    // Taken after the setters, which may count as changes themselves, so that what follows
    // measures only Load and the stores.
    const uint32_t changes = m_Item->GetChangeCount();
    const text_page::SState state = text_page::Load(*m_Item);
    EXPECT_EQ(state.text, "ON AIR");
    EXPECT_EQ(state.face, "Frutiger");
    EXPECT_EQ(state.style, 2);
    EXPECT_EQ(state.color, 0xFF102030u);
    EXPECT_EQ(state.percent, 100);
    EXPECT_EQ(state.alignment, text_page::kCentre);
    EXPECT_EQ(m_Item->GetChangeCount(), changes) << "loading writes nothing";

    EXPECT_FALSE(text_page::StoreText(*m_Item, "ON AIR"));
    EXPECT_FALSE(text_page::StoreFont(*m_Item, "Frutiger", 2));
    EXPECT_FALSE(text_page::StoreAlignment(*m_Item, text_page::kCentre));
    // The top byte passed in is 0, but 100 percent makes it 0xFF, so the result equals the stored
    // 0xFF102030 and nothing is written.
    EXPECT_FALSE(text_page::StoreColor(*m_Item, 0x00102030, 100)) << "the opacity gives the alpha";
    EXPECT_EQ(m_Item->GetChangeCount(), changes);

    EXPECT_TRUE(text_page::StoreText(*m_Item, "OFF"));
    EXPECT_EQ(m_Item->GetText(), "OFF");
    EXPECT_EQ(m_Item->GetCurrentText(), "OFF") << "what panels show follows";
    EXPECT_TRUE(text_page::StoreFont(*m_Item, "Arial", 1));
    EXPECT_EQ(m_Item->GetFace(), "Arial");
    EXPECT_FALSE(m_Item->IsBold());
    EXPECT_TRUE(m_Item->IsItalic());
    EXPECT_TRUE(text_page::StoreAlignment(*m_Item, text_page::kRight));
    EXPECT_EQ(m_Item->GetAlignment(), 2);
    EXPECT_TRUE(text_page::StoreColor(*m_Item, 0xFFABCDEF, 100));
    EXPECT_EQ(m_Item->GetTextColor(), 0xFFABCDEFu);
    EXPECT_TRUE(text_page::StoreColor(*m_Item, 0xFFABCDEF, 0));
    EXPECT_EQ(m_Item->GetTextColor(), 0x00ABCDEFu) << "the opacity replaces the alpha";
    const uint32_t stored = m_Item->GetChangeCount();
    EXPECT_GT(stored, changes);
    // 101 and -1 lie just outside the range; the whole store is refused, so the new colour is not
    // taken over either.
    EXPECT_FALSE(text_page::StoreColor(*m_Item, 0x123456, 101));
    EXPECT_FALSE(text_page::StoreColor(*m_Item, 0x123456, -1));
    EXPECT_EQ(m_Item->GetTextColor(), 0x00ABCDEFu);
    EXPECT_EQ(m_Item->GetChangeCount(), stored);
}

}  // namespace text_page_rules_test
