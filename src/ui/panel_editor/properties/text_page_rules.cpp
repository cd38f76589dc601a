/*
 * Holds the text page's logic apart from its widgets: reading an item into one state, preparing
 * the font and style choices, and storing single edits. The store functions follow one pattern:
 * compare and set under the lock, release it, then mark the item modified only if something
 * differed, and return whether it did. Styles use one code throughout, 2 for bold plus 1 for
 * italic.
 */
#include "ui/panel_editor/properties/text_page_rules.h"

#include <algorithm>
#include <cctype>

#include "panels/model/page_items.h"
#include "ui/panel_editor/properties/item_colors_rules.h"
#include "ui/panel_editor/properties/page_store_lock.h"

namespace text_page {

namespace {

// The cast matters: std::tolower is undefined for negative values, which bytes above 127 give
// where char is signed.
char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Sorting and the later insertion must use this same order, or the search for the place would
// fail.
bool LessNoCase(const std::string& a, const std::string& b)
{
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return Lower(x) < Lower(y); });
}

bool BeginsWithNoCase(const std::string& text, const std::string& prefix)
{
    // The length is tested first because std::equal does not watch the end of text.
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

int FirstBeginningWith(const std::vector<std::string>& entries, const std::string& prefix)
{
    for (size_t i = 0; i < entries.size(); ++i)
        if (BeginsWithNoCase(entries[i], prefix))
            return static_cast<int>(i);
    return -1;
}

// Called once the store's lock block has closed; hands the flag through as the result.
bool Modified(CPanelPageItem_Text& item, bool changed)
{
    if (changed)
        item.SetModified(&item);
    return changed;
}

}  // namespace

SState Load(const CPanelPageItem_Text& item)
{
    // One lock spans all reads, so the values belong to the same moment.
    const CPageStoreLock lock(item, false);
    SState state;
    state.text = item.GetText();
    state.face = item.GetFace();
    state.style = (item.IsBold() ? 2 : 0) + (item.IsItalic() ? 1 : 0);
    state.color = item.GetTextColor();
    state.percent = item_colors::PercentOfAlpha(state.color);
    state.alignment = item.GetAlignment();
    return state;
}

SFontList BuildFontList(std::vector<std::string> installed, const std::string& stored, const std::string& fallback)
{
    SFontList list;
    // Emptiness is tested before front(), which is undefined on an empty string.
    installed.erase(std::remove_if(installed.begin(), installed.end(),
                                   [](const std::string& face) { return face.empty() || face.front() == '@'; }),
                    installed.end());
    std::sort(installed.begin(), installed.end(), LessNoCase);
    installed.erase(std::unique(installed.begin(), installed.end()), installed.end());
    list.entries = std::move(installed);
    // Without a stored face the order is Arial, then the fallback, then the first entry; an empty
    // list leaves -1.
    if (stored.empty())
    {
        list.selected = FirstBeginningWith(list.entries, "Arial");
        if (list.selected < 0 && !fallback.empty())
            list.selected = FirstBeginningWith(list.entries, fallback);
        if (list.selected < 0 && !list.entries.empty())
            list.selected = 0;
        return list;
    }
    // A shorter name sorts before its extensions, so "Arial" is met before "Arial Black".
    list.selected = FirstBeginningWith(list.entries, stored);
    if (list.selected < 0)
    {
        const auto at = std::upper_bound(list.entries.begin(), list.entries.end(), stored, LessNoCase);
        // The index is taken before the insert, which invalidates the iterator. With "Arial" and
        // "Courier" listed, "Bodoni" goes in at 1 and keeps the order.
        list.selected = static_cast<int>(at - list.entries.begin());
        list.entries.insert(at, stored);
    }
    return list;
}

// Bit n stands for style code n. Weights 400 upright and 700 italic set bits 0 and 3, giving 9; a
// weight of 500 already counts as bold.
int StyleMask(const std::vector<SFaceStyle>& styles)
{
    int mask = 0;
    for (const SFaceStyle& style : styles)
        mask |= 1 << ((style.weight > 400 ? 2 : 0) + (style.italic ? 1 : 0));
    return mask;
}

// Mask 9 gives "Normal" and "Bold Italic", and mask 0 an empty list.
std::vector<SStyleChoice> StyleChoices(int mask)
{
    static constexpr SStyleChoice kAll[] = {{0, "Normal"}, {1, "Italic"}, {2, "Bold"}, {3, "Bold Italic"}};
    std::vector<SStyleChoice> choices;
    for (const SStyleChoice& choice : kAll)
        if (mask & (1 << choice.code))
            choices.push_back(choice);
    return choices;
}

int StyleIndex(const std::vector<SStyleChoice>& choices, int style)
{
    for (size_t i = 0; i < choices.size(); ++i)
        if (choices[i].code == style)
            return static_cast<int>(i);
    // Also returned for an empty list, so callers test for that first.
    return 0;
}

bool StoreText(CPanelPageItem_Text& item, const std::string& text)
{
    bool changed = false;
    {
        const CPageStoreLock lock(item, true);
        if ((changed = item.GetText() != text))
            item.SetText(text);
    }
    // Runs after the lock block has ended, and before the item is marked modified.
    if (changed)
        item.UpdateText();  // panels show the new text (unless a signal label stands for it)
    return Modified(item, changed);
}

bool StoreFont(CPanelPageItem_Text& item, const std::string& face, int style)
{
    const bool bold = (style & 2) != 0;
    const bool italic = (style & 1) != 0;
    bool changed = false;
    {
        const CPageStoreLock lock(item, true);
        // Face, bold and italic are set together, so a difference in one of them writes all three.
        if ((changed = item.GetFace() != face || item.IsBold() != bold || item.IsItalic() != italic))
            item.SetFont(face, bold, italic);
    }
    return Modified(item, changed);
}

bool StoreAlignment(CPanelPageItem_Text& item, int32_t alignment)
{
    bool changed = false;
    {
        const CPageStoreLock lock(item, true);
        // Choosing the current alignment again writes nothing and leaves the item unmodified.
        if ((changed = item.GetAlignment() != alignment))
            item.SetAlignment(alignment);
    }
    return Modified(item, changed);
}

bool StoreColor(CPanelPageItem_Text& item, uint32_t color, int percent)
{
    // Refused before the lock is taken; 0 and 100 themselves are allowed.
    if (percent < 0 || percent > 100)
        return false;
    // Colour and opacity form one word, so a change of either alone counts as a change.
    const uint32_t word = item_colors::WithPercent(color, percent);
    bool changed = false;
    {
        const CPageStoreLock lock(item, true);
        if ((changed = item.GetTextColor() != word))
            item.SetTextColor(word);
    }
    return Modified(item, changed);
}

}  // namespace text_page
