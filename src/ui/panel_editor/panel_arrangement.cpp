/*
 * Computes key rectangles for panels and writes them into the panel's items. ArrangeKeys reads a
 * table of presets, built once, and lines up the keys a preset leaves over beneath its grid.
 * PlaceNewKey searches for a free spot for one key, and the 51-key conversion and the big-key
 * layout use it for their surplus keys. The functions that rearrange a whole panel finish with
 * UpdateLayout; PlaceNewKey does not, so its caller has to. The layout dialog's checks at the end
 * work on plain numbers and touch no panel.
 */
#include "ui/panel_editor/panel_arrangement.h"

#include <algorithm>

#include "panels/model/panel.h"
#include "panels/model/panel_page.h"

namespace panel_arrangement {

namespace {

constexpr int kArrangeOrigin = 48;
// A cell is 4 larger than a key in both directions, which leaves a gap of 4 between neighbours.
constexpr int kCellWidth = 84;
constexpr int kCellHeight = 60;
constexpr int kKeyWidth = 80;
constexpr int kKeyHeight = 56;

// Integer division truncates towards zero, so negative values need their own branch to round down:
// -5 gives -((5 + 3) / 4 * 4) = -8, where the plain formula would give -4.
int32_t GridDown(int32_t v)
{
    return v >= 0 ? v / 4 * 4 : -((-v + 3) / 4 * 4);
}

// Rounding up is rounding down mirrored at zero: 209 becomes -GridDown(-209) = 212, and a multiple
// of 4 stays as it is.
int32_t GridUp(int32_t v)
{
    return -GridDown(-v);
}

/// Rows r0..r1-1 by columns c0..c1-1, row by row.
void AddBlock(std::vector<int32_t>& cells, int r0, int r1, int c0, int c1)
{
    // Columns have to stay below 100, because ArrangeKeys takes the cell number apart again with /
    // 100 and % 100.
    for (int r = r0; r < r1; ++r)
        for (int c = c0; c < c1; ++c)
            cells.push_back(r * 100 + c);
}

SPreset Grid(uint32_t command, int rows, int columns)
{
    SPreset p{command, rows * columns, {}};
    AddBlock(p.cells, 0, rows, 0, columns);
    return p;
}

// The order of the cells is the order of the keys: key i takes cells[i]. A -1 uses up a key
// without placing it, so count is the number of real cells and can be smaller than the length of
// the list.
std::vector<SPreset> MakePresets()
{
    std::vector<SPreset> t;
    t.push_back(Grid(23766, 1, 17));
    {
        SPreset p{23767, 21, {}};
        // Each row of seven is followed by a -1, so keys 7, 15 and 23 stay out of the grid.
        for (int r = 0; r < 3; ++r)
        {
            AddBlock(p.cells, r, r + 1, 0, 7);
            p.cells.push_back(-1);
        }
        t.push_back(p);
    }
    {
        SPreset p{23768, 45, {}};
        AddBlock(p.cells, 0, 3, 0, 8);
        // Keys 0 to 23 fill the left block; after that each row's group of eight begins with an
        // unplaced key, followed by seven from column 10 on. Columns 8 and 9 stay empty.
        for (int r = 0; r < 3; ++r)
        {
            p.cells.push_back(-1);
            AddBlock(p.cells, r, r + 1, 10, 17);
        }
        t.push_back(p);
    }
    {
        SPreset p{23770, 51, {}};
        // The keys are numbered block by block, not across the full width: key 8 lies under key 0,
        // and key 24 starts the second block. ConvertedIndex translates from this numbering to one
        // that runs along whole rows of 17.
        AddBlock(p.cells, 0, 3, 0, 8);
        AddBlock(p.cells, 0, 3, 8, 16);
        AddBlock(p.cells, 0, 3, 16, 17);
        t.push_back(p);
    }
    {
        // Keys run down the columns, from column 2 back to column 0, eight at a time. The second
        // half starts at row 9, which leaves row 8 empty.
        SPreset p{23769, 48, {}};
        for (int half : {0, 9})
            for (int column : {2, 1, 0})
                for (int r = half; r < half + 8; ++r)
                    p.cells.push_back(r * 100 + column);
        t.push_back(p);
    }
    t.push_back(Grid(23780, 10, 6));
    {
        SPreset p{23786, 38, {}};
        // Column 16 is skipped, so each row holds 16 + 3 keys.
        for (int r = 0; r < 2; ++r)
        {
            AddBlock(p.cells, r, r + 1, 0, 16);
            AddBlock(p.cells, r, r + 1, 17, 20);
        }
        t.push_back(p);
    }
    t.push_back(Grid(23783, 2, 20));
    t.push_back(Grid(23782, 4, 20));
    t.push_back(Grid(23785, 2, 17));
    t.push_back(Grid(23789, 3, 17));
    t.push_back(Grid(23790, 17, 2));
    t.push_back(Grid(23791, 17, 3));
    t.push_back(Grid(23796, 1, 8));
    t.push_back(Grid(23797, 2, 8));
    t.push_back(Grid(23795, 3, 8));
    t.push_back(Grid(23819, 4, 8));
    t.push_back(Grid(23991, 4, 21));
    return t;
}

SScreenRect RectOf(const CPanel_Item& key)
{
    const SPanelRect& r = key.GetRect();
    return {r.left, r.top, r.right, r.bottom};
}

bool Intersect(const SScreenRect& a, const SScreenRect& b)
{
    // The comparisons are strict, so rectangles that merely share an edge do not intersect and
    // keys may lie directly side by side.
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// A key that already has the rectangle is left alone, so arranging twice does not mark unmoved
// keys as modified.
void SetKeyRect(CPanel_Item& key, const SScreenRect& r)
{
    const SPanelRect next{r.left, r.top, r.right, r.bottom};
    const SPanelRect& now = key.GetRect();
    if (now.left == next.left && now.top == next.top && now.right == next.right && now.bottom == next.bottom)
        return;
    key.SetRect(next);
    key.SetModified(&key);
}

void SizeFromExtent(CPanel& panel, int32_t right, int32_t bottom)
{
    // An extent of 104 gives 91 and then 88.
    panel.SetSize(GridDown(right - 13), GridDown(bottom - 13));
}

}  // namespace

// The table is never changed after it is built, so the pointers FindPreset hands out stay valid.
const std::vector<SPreset>& Presets()
{
    static const std::vector<SPreset> presets = MakePresets();
    return presets;
}

const SPreset* FindPreset(uint32_t command)
{
    for (const SPreset& p : Presets())
        if (p.command == command)
            return &p;
    return nullptr;
}

SScreenRect PanelRect(const CPanel& panel)
{
    return {32, 32, panel.GetWidth() + 32, panel.GetHeight() + 33};
}

SScreenRect NewKeyRectAt(int x, int y)
{
    const int left = GridDown(x);
    const int top = GridDown(y);
    return {left, top, left + kKeyWidth, top + kKeyHeight};
}

// Starts at a corner chosen by the panel's shape and steps on by 48 until the key overlaps no
// other key. Narrow panels are searched down the columns, the others along the rows.
void PlaceNewKey(CPanel& panel, CPanel_Item& key, bool continueLast, bool firstKeys, SScreenRect& lastPlaced)
{
    const SScreenRect panelRect = PanelRect(panel);
    const SScreenRect own = RectOf(key);
    const int w = own.Width();
    const int h = own.Height();
    const bool narrow = panel.GetWidth() < panel.GetHeight();
    SScreenRect r{0, 0, w, h};
    auto moveTo = [&r, w, h](int x, int y) { r = {x, y, x + w, y + h}; };
    if (firstKeys)
        moveTo(32, 32);
    else if (narrow)
        moveTo(GridUp(panelRect.right) + 16, panelRect.top);
    else
        moveTo(panelRect.left + 96, GridUp(panelRect.bottom) + 16);
    // While the previous key still lies there, the loop moves at least one step on, and moveTo
    // then restores this key's own size.
    if (continueLast)
        r = lastPlaced;
    const int left = firstKeys ? panelRect.left : panelRect.left + 96;
    const int top = firstKeys ? panelRect.top : panelRect.top + 16;
    // Each step moves past one key; a layout cannot hold more keys than slots.
    for (int32_t guard = 0; guard < 4 * CPanel::kMaxSlots * CPanel::kMaxSlots / 48; ++guard)
    {
        // The key itself is skipped, or its present position could block the spot it is to get.
        const CPanel_Item* hit = nullptr;
        for (int32_t i = 0; i < panel.GetItemCount() && !hit; ++i)
            if (const CPanel_Item* other = panel.PeekItem(i); other && other != &key && Intersect(RectOf(*other), r))
                hit = other;
        if (!hit)
            break;
        if (narrow)
        {
            moveTo(r.left, r.top + 48);
            if (r.bottom > panelRect.bottom - 8)
                moveTo(r.left + 48, top);
        }
        else
        {
            moveTo(r.left + 48, r.top);
            // On a panel 528 wide the limit is 560 - 8 = 552: an 80 wide key at 464 ends at 544
            // and fits, while at 512 it would end at 592 and goes to the next row. Only the width
            // is limited; rows may continue downwards.
            if (r.right > panelRect.right - 8)
                moveTo(left, r.top + 48);
        }
    }
    // If the guard ran out, this is the last spot tried, which can still overlap a key.
    lastPlaced = r;
    SetKeyRect(key, r);
}

bool ArrangeKeys(CPanel& panel, uint32_t command)
{
    const SPreset* preset = FindPreset(command);
    if (!preset)
        return false;
    std::vector<CPanel_Item*> rest;
    int32_t placed = 0;
    size_t next = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    for (int32_t i = 0; i < panel.GetItemCount(); ++i)
    {
        CPanel_Item* key = panel.GetItem(i);
        if (placed >= preset->count || next >= preset->cells.size())
        {
            rest.push_back(key);
            continue;
        }
        // The position advances for a -1 as well, which keeps cells and keys in step.
        const int32_t cell = preset->cells[next++];
        if (cell < 0)
        {
            rest.push_back(key);
            continue;
        }
        // Cell 902 is row 9, column 2: x = 48 + 84 * 2 = 216 and y = 48 + 60 * 9 = 588.
        const int x = kArrangeOrigin + kCellWidth * (cell % 100);
        const int y = kArrangeOrigin + kCellHeight * (cell / 100);
        SetKeyRect(*key, {x, y, x + kKeyWidth, y + kKeyHeight});
        right = std::max(right, x + kKeyWidth);
        bottom = std::max(bottom, y + kKeyHeight);
        ++placed;
    }
    // A panel without keys places nothing and keeps its size.
    if (placed > 0)
        SizeFromExtent(panel, right, bottom);
    int x = kArrangeOrigin;
    int y = bottom + 32;
    int tallest = 0;
    for (CPanel_Item* key : rest)
    {
        const SScreenRect r = RectOf(*key);
        // A key may start anywhere left of the grid's edge and stick out beyond it: with an edge
        // at 716, 80 wide keys start at 48, 128 and so on up to 688, and the tenth wraps. The
        // second condition keeps an empty row from being skipped.
        if (x >= right && x > kArrangeOrigin)
        {
            x = kArrangeOrigin;
            y += GridUp(tallest);
        }
        tallest = std::max(tallest, r.Height());
        SetKeyRect(*key, {x, y, x + r.Width(), y + r.Height()});
        x += r.Width();
    }
    panel.UpdateLayout(false);
    return true;
}

uint32_t AutoArrangeCommand(int32_t count)
{
    struct SStep
    {
        int32_t upTo;
        uint32_t command;
    };
    static constexpr SStep kSteps[] = {{8, 23796},  {16, 23797}, {17, 23766}, {24, 23795},
                                       {32, 23819}, {34, 23785}, {51, 23789}, {80, 23782}};
    // The first step that reaches the count wins, so the steps have to stay in ascending order. 17
    // keys get the single row of 17, while 18 already need three rows of eight.
    for (const SStep& s : kSteps)
        if (count <= s.upTo)
            return s.command;
    return 0;
}

bool CanConvertTo51Keys(CPanel& panel)
{
    if (panel.GetItemCount() < 51)
        return false;
    const CPanel_Item* first = panel.PeekItem(0);
    const CPanel_Item* ninth = panel.PeekItem(8);
    // The edges have to meet exactly: the presets' gap of 4 between rows is enough to make this
    // false. Left edges are not compared.
    return first && ninth && ninth->GetRect().top == first->GetRect().bottom;
}

// Maps block numbering to row * 17 + column. Old key 8 (row 1, column 0) becomes 17, old key 24
// (row 0, column 8) becomes 8, and the last three become the ends of the rows. No two keys share a
// target, which ConvertTo51Keys relies on.
int32_t ConvertedIndex(int32_t i)
{
    if (i < 0 || i > 50)
        return i;
    if (i < 8)
        return i;
    if (i < 16)
        return i + 9;
    if (i < 24)
        return i + 18;
    if (i < 32)
        return i - 16;
    if (i < 40)
        return i - 7;
    if (i < 48)
        return i + 2;
    static constexpr int32_t kLast[] = {16, 33, 50};
    return kLast[i - 48];
}

void ConvertTo51Keys(CPanel& panel)
{
    if (panel.GetItemCount() < 51)
        panel.SetItemCount(51);
    std::vector<CPanel_Item*> order;
    for (int32_t i = 0; i < panel.GetItemCount(); ++i)
        order.push_back(panel.GetItem(i));
    // Starting from a copy keeps the keys from 51 on in their places; the first 51 entries are all
    // overwritten.
    std::vector<CPanel_Item*> converted(order);
    for (int32_t i = 0; i < 51; ++i)
        converted[static_cast<size_t>(ConvertedIndex(i))] = order[static_cast<size_t>(i)];
    panel.ReorderItems(converted);
    SScreenRect last;
    for (int32_t i = 51; i < panel.GetItemCount(); ++i)
        PlaceNewKey(panel, *panel.GetItem(i), false, false, last);
    panel.UpdateLayout(false);
}

void RescaleKeys(CPanel& panel)
{
    if (panel.GetItemCount() == 0)
        return;
    int32_t minLeft = INT32_MAX;
    int32_t minTop = INT32_MAX;
    for (int32_t i = 0; i < panel.GetItemCount(); ++i)
    {
        const SPanelRect& r = panel.GetItem(i)->GetRect();
        minLeft = std::min(minLeft, r.left);
        minTop = std::min(minTop, r.top);
    }
    int32_t right = 0;
    int32_t bottom = 0;
    for (int32_t i = 0; i < panel.GetItemCount(); ++i)
    {
        CPanel_Item* key = panel.GetItem(i);
        const SPanelRect& r = key->GetRect();
        // Multiplying before dividing keeps positions between the old steps: an offset of 24
        // becomes 42, where dividing first would give 0. The 64-bit type keeps the difference and
        // the product from overflowing.
        const int x = static_cast<int>((int64_t{r.left} - minLeft) * kCellWidth / 48 + kArrangeOrigin);
        const int y = static_cast<int>((int64_t{r.top} - minTop) * kCellHeight / 48 + kArrangeOrigin);
        SetKeyRect(*key, {x, y, x + kKeyWidth, y + kKeyHeight});
        right = std::max(right, x + kKeyWidth);
        bottom = std::max(bottom, y + kKeyHeight);
    }
    SizeFromExtent(panel, right, bottom);
    panel.UpdateLayout(false);
}

void ArrangeBigKeys(CPanel& panel)
{
    constexpr int32_t kBigWidth = 100;
    constexpr int32_t kBigHeight = 68;
    std::vector<CPanel_Item*> order;
    for (int32_t i = 0; i < panel.GetItemCount(); ++i)
    {
        CPanel_Item* key = panel.GetItem(i);
        // The mask covers bits 16 to 20, and of these the value has just bit 16 set.
        for (int32_t page = 0; page < panel.GetPageCount(); ++page)
            key->SetFlagsMasked(page, uint64_t{1} << 16, uint64_t{0x1F} << 16);
        // Taken by value, because the comparison below needs the old position after SetRect has
        // changed the key.
        const SPanelRect r = key->GetRect();
        key->SetRect({r.left, r.top, r.left + kBigWidth, r.top + kBigHeight});
        // The key goes before the first one that lies both lower and further right, otherwise to
        // the end. Being just lower or just further right does not count, so index order decides
        // between such keys.
        const auto at = std::find_if(order.begin(), order.end(), [&r](const CPanel_Item* other) {
            return other->GetRect().top > r.top && other->GetRect().left > r.left;
        });
        order.insert(at, key);
    }
    int32_t x = kArrangeOrigin;
    int32_t y = kArrangeOrigin;
    SScreenRect last;
    for (CPanel_Item* key : order)
    {
        if (x + kBigWidth > panel.GetWidth())
        {
            x = kArrangeOrigin;
            y += kBigHeight;
        }
        // y never decreases, so once a row does not fit, all the remaining keys are placed as new
        // keys too.
        if (y + kBigHeight > panel.GetHeight())
            PlaceNewKey(panel, *key, false, false, last);
        else
        {
            key->SetRect({x, y, x + kBigWidth, y + kBigHeight});
            x += kBigWidth;
        }
        // SetRect is called directly in this function, without SetKeyRect, so the key has to be
        // marked here.
        key->SetModified(key);
    }
    panel.UpdateLayout(false);
}

SKeyArrayMaxima KeyArrayMaxima(int32_t width, int32_t height)
{
    // Sizes below 32 would give negative counts without the clamp.
    return {std::max(0, (width - 32) / kCellWidth), std::max(0, (height - 32) / kCellHeight)};
}

// The checks run in the order width, height, columns, rows, and the first failure ends them.
std::optional<std::string> CheckLayoutChoice(int32_t kind, int32_t width, int32_t height, bool newPanel,
                                             int32_t columns, int32_t rows)
{
    auto range = [](int32_t lo, int32_t hi) {
        return "Please enter an integer between " + std::to_string(lo) + " and " + std::to_string(hi) + ".";
    };
    // Sizes of other kinds are not checked, so even 0 x 0 passes here.
    if (kind == 2)
    {
        if (width < 200 || width > 3840)
            return range(200, 3840);
        if (height < 200 || height > 2560)
            return range(200, 2560);
    }
    if (newPanel)
    {
        const SKeyArrayMaxima maxima = KeyArrayMaxima(width, height);
        if (columns < 0 || columns > maxima.columns)
            return range(0, maxima.columns);
        if (rows < 0 || rows > maxima.rows)
            return range(0, maxima.rows);
    }
    return std::nullopt;
}

}  // namespace panel_arrangement
