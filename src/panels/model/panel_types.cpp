/*
 * Turns a choice of panel type, grid or layout file into slot rectangles and a panel size. The
 * preset functions at the end map dialog controls to a selection, MakeTypeChoice makes a choice of
 * it, and CPanel::ApplyPanelType carries it out, either through the type table or through a named
 * layout. Type records with positions and layouts place the panel's slots in order, derive the
 * size from the placed keys and move left-over slots below them. A plain grid is centred in the
 * size already set.
 */
#include "panels/model/panel_types.h"

#include <algorithm>
#include <atomic>

#include "core/trace.h"
#include "panels/model/panel.h"
#include "panels/model/panel_page.h"
#include "panels/panel_layout_manager.h"

namespace panel_types_detail {

/// A record of `rows` rows of `columns` keys, numbered row by row.
SPanelTypeRecord Rows(int32_t type, int32_t rows, int32_t columns)
{
    SPanelTypeRecord record;
    record.type = type;
    record.keyCount = rows * columns;
    // A position is coded as row * 100 + column. In a record of 2 rows of 17, key 20 lies in row
    // 1, column 3 and gets 103.
    for (int32_t i = 0; i < record.keyCount; ++i)
        record.positions[static_cast<size_t>(i)] = static_cast<int16_t>((i / columns) * 100 + i % columns);
    return record;
}

/// Two panels of `rows` rows of 17 side by side: the first fills columns 0..16, the second
/// columns 17..33.
SPanelTypeRecord Joined(int32_t type, int32_t rows)
{
    constexpr int32_t kHalfColumns = 17;
    SPanelTypeRecord record;
    record.type = type;
    const int32_t half = rows * kHalfColumns;
    record.keyCount = 2 * half;
    for (int32_t i = 0; i < record.keyCount; ++i)
    {
        // The index within one half gives the row, and the half shifts the column by 17. With two
        // rows a half has 34 keys: key 40 is number 6 of the second half and gets code 23, key 51
        // starts that half's second row and gets 117.
        const int32_t j = i % half;
        const int32_t column = (i / half) * kHalfColumns + j % kHalfColumns;
        record.positions[static_cast<size_t>(i)] = static_cast<int16_t>((j / kHalfColumns) * 100 + column);
    }
    return record;
}

// A record without positions. Its columns and rows are the defaults that ApplyTypeRecord uses when
// the choice names no grid; with 0 x 0 a screen type then places nothing.
SPanelTypeRecord Grid(int32_t type, int32_t columns, int32_t rows)
{
    SPanelTypeRecord record;
    record.type = type;
    record.columns = columns;
    record.rows = rows;
    return record;
}

// The table is a local static, built at the first call. A lookup made while other files' globals
// are still being initialized thus finds it complete, even before g_PanelTypes is bound to it.
const std::array<SPanelTypeRecord, 20>& BuildTypes()
{
    // The pair of single rows can use Rows with 34 columns, because numbering one row straight on
    // gives the same codes as two halves of 17 side by side.
    static const std::array<SPanelTypeRecord, 20> types = {
        Rows(eePanelType_KRP17, 1, 17),     Rows(eePanelType_KRP34, 2, 17),    Rows(eePanelType_KRP51, 3, 17),
        Rows(eePanelType_KRP84, 4, 21),     Rows(eePanelType_KRP42, 2, 21),    Rows(eePanelType_YRB44, 2, 22),
        Rows(eePanelType_KRP34V, 17, 2),    Rows(eePanelType_KRP51V, 17, 3),   Rows(eePanelType_KRP39OCP, 13, 3),
        Rows(eePanelType_KRP8, 1, 8),       Rows(eePanelType_KRP16, 2, 8),     Rows(eePanelType_KRP24, 3, 8),
        Rows(eePanelType_KRP32, 4, 8),      Grid(eePanelType_GNT19, 15, 4),    Rows(eePanelType_2xKRP17, 1, 34),
        Joined(eePanelType_2xKRP34, 2),     Joined(eePanelType_2xKRP51, 3),    Grid(eePanelType_UserScreen, 0, 0),
        Grid(eePanelType_PresetScreen, 0, 0), Grid(eePanelType_None, 0, 0),
    };
    return types;
}

// Clears the two low bits, so it rounds towards the smaller value for negative numbers too: 987
// becomes 984, and -1 becomes -4.
constexpr int32_t RoundDown4(int32_t value) { return value & ~3; }
/// The largest key of a layout file, and the largest extent of a layout (pixels).
constexpr int32_t kLargestKeySize = 1024;
// 16,777,216 pixels, far enough below the 32-bit limit that ApplyLayout can compute its positions
// in int32_t. It is a size_t because it is compared with products of that type.
constexpr size_t kLargestExtent = size_t{1} << 24;
/// The largest width or height a spare slot keeps.
constexpr int64_t kMaxSpareSizeValue = 1 << 16;
// Multiples of 4 stay as they are: 78 becomes 80, and 80 stays 80.
constexpr int32_t RoundUp4(int32_t value) { return (value + 3) & ~3; }

// While this is null, GetPanelLayouts reads the layout manager's registrations instead.
std::atomic<PanelLayoutSource> g_LayoutSource{nullptr};

}  // namespace panel_types_detail

const std::array<SPanelTypeRecord, 20>& g_PanelTypes = panel_types_detail::BuildTypes();

// Tells which of the two ways ApplyTypeRecord takes. A record with a full grid has no positions,
// and the two screen types are named because their grid is 0 x 0.
bool SPanelTypeRecord::HasPositions() const
{
    if (columns != 0 && rows != 0)
        return false;
    return type != eePanelType_PresetScreen && type != eePanelType_UserScreen;
}

// Null for a type without a record. The layout-file type is one of these, which is why
// ApplyPanelType handles it before looking here.
const SPanelTypeRecord* FindPanelType(int32_t type)
{
    for (const SPanelTypeRecord& record : panel_types_detail::BuildTypes())
        if (record.type == type)
            return &record;
    return nullptr;
}

// The keys of one half of a double panel, which is half the key count of its record: 34 of 68 for
// two panels of two rows of 17. 0 means that the type joins nothing.
int32_t JoinKeysOfPanelType(int32_t type)
{
    switch (type)
    {
    case eePanelType_2xKRP17: return 17;
    case eePanelType_2xKRP34: return 34;
    case eePanelType_2xKRP51: return 51;
    default: return 0;
    }
}

// Returns the previous source, so that a caller can put it back later.
PanelLayoutSource SetPanelLayoutSource(PanelLayoutSource source)
{
    return panel_types_detail::g_LayoutSource.exchange(source);
}

std::vector<SPanelLayoutGeometry> GetPanelLayouts()
{
    // Loaded once into a local, so the pointer that was tested is the one called, even if another
    // thread changes the source in between.
    if (const PanelLayoutSource source = panel_types_detail::g_LayoutSource.load())
        return source();
    // The layout manager's registrations in creation order, named by their keys.
    std::vector<SPanelLayoutGeometry> layouts;
    for (const CPanel_LayoutManager::RegistrationRef& registration : CPanel_LayoutManager::GetRegistrations())
    {
        SPanelLayoutGeometry layout;
        layout.name = registration->GetKey();
        // A registration without a definition is still listed by name. ApplyLayoutByName passes
        // over entries that do not have hasGeometry set.
        if (const auto definition = registration->GetDefinition())
        {
            layout.hasGeometry = true;
            layout.columns = definition->grid.first;
            layout.rows = definition->grid.second;
            // Just the first value of the pair is used, because ApplyLayout makes such keys
            // square.
            layout.keySize = definition->keySize.first;
            layout.mapRows = definition->map;
        }
        layouts.push_back(std::move(layout));
    }
    return layouts;
}

// ---------------------------------------------------------------------------------------------
// Placement

void CPanel::ApplyPanelType(const SPanelTypeChoice& choice)
{
    // The size comes first because the grid way of ApplyTypeRecord centres its keys in it.
    // Positions and layout files replace it afterwards when they have placed a key.
    SetSize(choice.width, choice.height);
    if (choice.type == eePanelType_LayoutFile)
    {
        ApplyLayoutByName(choice.layoutName);
        return;
    }
    if (const SPanelTypeRecord* record = FindPanelType(choice.type))
        ApplyTypeRecord(*record, choice.columns, choice.rows);
}

// Takes the right and bottom edge of the placed keys. An edge at 1000 gives 987, rounded down to a
// size of 984.
void CPanel::SetSizeFromExtent(int32_t right, int32_t bottom)
{
    SetSize(panel_types_detail::RoundDown4(right - 13), panel_types_detail::RoundDown4(bottom - 13));
}

// Lines up the slots that got no position in rows under the placed keys. A row ends once its
// widths reach extentRight, so its last slot may stick out: with an extent of 200, three slots of
// 80 share a row. With an extent of 0, when nothing was placed, each slot gets a row of its own.
void CPanel::PlaceSpareSlots(const std::vector<CPanel_Item*>& spare, int32_t extentRight, int32_t extentBottom)
{
    int32_t y = extentBottom + kKeyOrigin;
    int32_t x = 0;
    int32_t rowHeight = 0;
    for (CPanel_Item* slot : spare)
    {
        // A slot keeps its size (limited to what a panel can show).
        const SPanelRect rect = slot->GetRect();
        // Clamped in 64 bits before the narrowing: a rectangle turned inside out counts as width
        // 0, and a huge one as 65536.
        const int32_t width = static_cast<int32_t>(std::clamp<int64_t>(rect.Width(), 0, panel_types_detail::kMaxSpareSizeValue));
        const int32_t height = static_cast<int32_t>(std::clamp<int64_t>(rect.Height(), 0, panel_types_detail::kMaxSpareSizeValue));
        const int32_t left = x + kKeyOrigin;
        const int32_t top = y + kKeyOrigin;
        slot->SetRect({left, top, left + width, top + height});
        x += width;
        rowHeight = std::max(rowHeight, height);
        if (x >= extentRight)
        {
            // The tallest slot decides the row's height, so the next row starts 8 pixels below it
            // and does not overlap.
            y += rowHeight + 8;
            x = 0;
            rowHeight = 0;
        }
    }
}

void CPanel::ApplyTypeRecord(const SPanelTypeRecord& record, int32_t columns, int32_t rows)
{
    // The panel no longer follows a layout file. PreselectLayoutPreset takes a non-empty name as a
    // sign of one, so an old name must not remain.
    m_strLayoutName.clear();
    if (record.HasPositions())
    {
        // Runs past the type's keys when the panel has more slots, so that the surplus ones are
        // collected as spare.
        const int32_t n = std::max(GetItemCount(), record.keyCount);
        int32_t position = 0;
        int32_t placed = 0;
        int32_t right = 0;
        int32_t bottom = 0;
        std::vector<CPanel_Item*> spare;
        for (int32_t k = 0; k < n; ++k)
        {
            // GetItem supplies the slots that the type needs, while PeekItem just looks, so no
            // surplus slots come into being.
            CPanel_Item* slot = k < record.keyCount ? GetItem(k) : PeekItem(k);
            if (!slot)
                continue;
            // The position advances only when a slot is placed. A negative code is therefore never
            // passed: this slot and the ones after it become spare.
            const int16_t at = position < SPanelTypeRecord::kPositions
                                   ? record.positions[static_cast<size_t>(position)]
                                   : int16_t{-1};
            if (placed < record.keyCount && at >= 0)
            {
                ++placed;
                ++position;
                // Undoes the row * 100 + column code: 103 is column 3, row 1.
                const int32_t left = (at % 100) * kKeyColumnPitch + kKeyOrigin;
                const int32_t top = (at / 100) * kKeyRowPitch + kKeyOrigin;
                slot->SetRect({left, top, left + CPanel_Item::kKeyWidth, top + CPanel_Item::kKeyHeight});
                slot->SetModified(slot);
                right = std::max(right, left + CPanel_Item::kKeyWidth);
                bottom = std::max(bottom, top + CPanel_Item::kKeyHeight);
            }
            else
                spare.push_back(slot);
        }
        // If nothing was placed, the extent is still 0 and would give a negative size, so the size
        // set before stays.
        if (placed > 0)
            SetSizeFromExtent(right, bottom);
        PlaceSpareSlots(spare, right, bottom);
        return;
    }

    // One given dimension makes the other 1, and this has to happen before the record's defaults
    // are used: a choice of 8 x 0 for a 15 x 4 type becomes 8 x 1, not 8 x 4. With 0 x 0 the
    // type's own 15 x 4 applies.
    int32_t gridColumns = columns;
    int32_t gridRows = rows;
    if (gridColumns == 0 && gridRows != 0)
        gridColumns = 1;
    if (gridRows == 0 && gridColumns != 0)
        gridRows = 1;
    if (gridColumns == 0)
        gridColumns = record.columns;
    if (gridRows == 0)
        gridRows = record.rows;
    // Multiplied in 64 bits, since 65536 x 65536 would wrap to 0 in 32. A count of 0 leaves the
    // slots where they are.
    const int64_t count = int64_t{gridColumns} * gridRows;
    if (count <= 0)
        return;
    // Checked before the loop, because GetItem would otherwise start creating slots for a grid
    // that is then refused.
    if (count > kMaxSlots)
    {
        TraceAlert("*** Panel %s: a grid of %d x %d keys is more than a panel may hold (%d)\v",
                   Describe(this).c_str(), gridColumns, gridRows, kMaxSlots);
        return;
    }
    // 64-bit: the panel size may come from a file.
    const int64_t x0 = ((int64_t{m_nWidth} - int64_t{gridColumns} * kKeyColumnPitch) / 2 + 35) & ~int64_t{3};
    const int64_t y0 = ((int64_t{m_nHeight} - int64_t{gridRows} * kKeyRowPitch) / 2 + 35) & ~int64_t{3};
    for (int32_t m = 0; m < count; ++m)
    {
        // Fills the grid row by row. Slots beyond it keep their rectangles, and the panel keeps
        // its size, unlike with positions or layouts.
        CPanel_Item* slot = GetItem(m);
        const int64_t left = (m % gridColumns) * kKeyColumnPitch + x0;
        const int64_t top = (m / gridColumns) * kKeyRowPitch + y0;
        slot->SetRect({SPanelRect::Clamp(left), SPanelRect::Clamp(top), SPanelRect::Clamp(left + CPanel_Item::kKeyWidth),
                       SPanelRect::Clamp(top + CPanel_Item::kKeyHeight)});
        slot->SetModified(slot);
    }
}

void CPanel::ApplyLayoutByName(std::string_view name)
{
    // The search does not stop at a match, so among entries of the same name the last one that can
    // be applied decides. Without a match the slots and the stored name stay as they were.
    for (const SPanelLayoutGeometry& layout : GetPanelLayouts())
        if (layout.name == name && layout.hasGeometry && ApplyLayout(layout))
            m_strLayoutName = std::string(name);
}

// Returns false without having moved a slot, as both limits are checked before the first one is
// placed. True means applied, even for a map without keys, where all existing slots are treated as
// spare.
bool CPanel::ApplyLayout(const SPanelLayoutGeometry& geometry)
{
    // The slots the geometry takes, counted before anything moves.
    int64_t needed = 0;
    // A grid with both dimensions above 0 takes precedence over the map. In map rows an 'o' is a
    // key and other characters leave a gap: "oo-o" needs three keys, in columns 0, 1 and 3.
    const bool grid = geometry.columns > 0 && geometry.rows > 0;
    if (grid)
        needed = int64_t{geometry.columns} * geometry.rows;
    else
        for (const std::string& row : geometry.mapRows)
            needed += std::count(row.begin(), row.end(), 'o');
    if (needed > kMaxSlots)
    {
        TraceAlert("*** Panel %s: layout \"%s\" needs %lld keys, more than a panel may hold (%d); not applied\v",
                   Describe(this).c_str(), geometry.name.c_str(), static_cast<long long>(needed), kMaxSlots);
        return false;
    }

    int32_t cellWidth = CPanel_Item::kKeyWidth;
    int32_t cellHeight = CPanel_Item::kKeyHeight;
    // Sizes under 48 leave the normal key size in force, and larger ones make square keys of at
    // most 1024.
    if (geometry.keySize >= 48)
        cellWidth = cellHeight = std::min(geometry.keySize, panel_types_detail::kLargestKeySize);
    // Rounded up to a multiple of 4 plus a gap of 4, so keys 78 and 80 wide both get a pitch of
    // 84.
    const int32_t pitchX = panel_types_detail::RoundUp4(cellWidth) + 4;
    const int32_t pitchY = panel_types_detail::RoundUp4(cellHeight) + 4;
    // The far edge of the layout, so that no position leaves the panel's coordinates.
    size_t columns = grid ? static_cast<size_t>(geometry.columns) : 0;
    const size_t rows = grid ? static_cast<size_t>(geometry.rows) : geometry.mapRows.size();
    if (!grid)
        for (const std::string& row : geometry.mapRows)
            columns = std::max(columns, row.size());
    // The key limit alone is not enough here: a map row with a long run of gaps and a single key
    // at its end needs one slot but reaches far to the right.
    if (columns * pitchX > panel_types_detail::kLargestExtent || rows * pitchY > panel_types_detail::kLargestExtent)
    {
        TraceAlert("*** Panel %s: layout \"%s\" is larger than a panel may be; not applied\v", Describe(this).c_str(),
                   geometry.name.c_str());
        return false;
    }
    int32_t next = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    bool placedAny = false;
    const auto place = [&](int32_t x, int32_t y) {
        // An existing but empty slot entry is not filled: it uses up its number, and its place in
        // the layout stays free. Slots past the present count are created.
        CPanel_Item* slot = next < GetItemCount() ? PeekItem(next) : GetItem(next);
        ++next;
        if (!slot)
            return;
        slot->SetRect({x, y, x + cellWidth, y + cellHeight});
        slot->SetModified(slot);
        right = std::max(right, x + cellWidth);
        bottom = std::max(bottom, y + cellHeight);
        placedAny = true;
    };
    if (grid)
    {
        for (int32_t r = 0; r < geometry.rows; ++r)
            for (int32_t c = 0; c < geometry.columns; ++c)
                place(kKeyOrigin + c * pitchX, kKeyOrigin + r * pitchY);
    }
    else
    {
        for (size_t r = 0; r < geometry.mapRows.size(); ++r)
        {
            const std::string& row = geometry.mapRows[r];
            for (size_t c = 0; c < row.size(); ++c)
                if (row[c] == 'o')
                    place(kKeyOrigin + static_cast<int32_t>(c) * pitchX, kKeyOrigin + static_cast<int32_t>(r) * pitchY);
        }
    }
    if (placedAny)
        SetSizeFromExtent(right, bottom);
    // Slots from next on got no place in the layout. They are collected after the placing, when
    // right and bottom are final.
    std::vector<CPanel_Item*> spare;
    for (int32_t i = next; i < GetItemCount(); ++i)
        if (CPanel_Item* slot = PeekItem(i))
            spare.push_back(slot);
    PlaceSpareSlots(spare, right, bottom);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Layout presets

const std::array<SPanelLayoutPreset, 30> g_PanelLayoutPresets = {{
    {1735, eePanelType_KRP8, 0, 0, "KRP8"},
    {1921, eePanelType_KRP16, 0, 0, "KRP16"},
    {1922, eePanelType_KRP24, 0, 0, "KRP24"},
    {1923, eePanelType_KRP32, 0, 0, "KRP32"},
    {1924, eePanelType_KRP17, 0, 0, "KRP17"},
    {1925, eePanelType_KRP34, 0, 0, "KRP34"},
    {1926, eePanelType_KRP42, 0, 0, "KRP42"},
    {1927, eePanelType_KRP51, 0, 0, "KRP51"},
    {1928, eePanelType_KRP84, 0, 0, "KRP84"},
    {1929, eePanelType_GNT19, 1280, 242, "GNT19"},
    {1930, eePanelType_YRB44, 0, 0, "YRB44"},
    {1931, eePanelType_KRP34V, 0, 0, "KRP34V"},
    {1932, eePanelType_KRP39OCP, 0, 0, "KRP39 OCP"},
    {1933, eePanelType_KRP51V, 0, 0, "KRP51V"},
    {1946, eePanelType_2xKRP17, 0, 0, "2 x KRP17"},
    {1947, eePanelType_2xKRP34, 0, 0, "2 x KRP34"},
    {1948, eePanelType_2xKRP51, 0, 0, "2 x KRP51"},
    {1934, eePanelType_PresetScreen, 800, 600, "800 x 600"},
    {1935, eePanelType_PresetScreen, 1024, 768, "1024 x 768"},
    {1936, eePanelType_PresetScreen, 1280, 720, "1280 x 720"},
    {1937, eePanelType_PresetScreen, 1280, 1024, "1280 x 1024"},
    {1938, eePanelType_PresetScreen, 1360, 768, "1360 x 768"},
    {1939, eePanelType_PresetScreen, 1440, 900, "1440 x 900"},
    {1940, eePanelType_PresetScreen, 1600, 1200, "1600 x 1200"},
    {1941, eePanelType_PresetScreen, 1920, 1080, "1920 x 1080"},
    {1942, eePanelType_PresetScreen, 1920, 1200, "1920 x 1200"},
    {1943, eePanelType_PresetScreen, 1920, 1600, "1920 x 1600"},
    {1944, eePanelType_UserScreen, 0, 0, "User Defined:"},
    {1945, eePanelType_LayoutFile, 0, 0, "Other Layout:"},
    {0, 0, 0, 0, nullptr},
}};

namespace panel_types_detail {

// A preset with a size of its own replaces the given one, so index 9 yields 1280 x 242; the others
// pass the caller's size through. The index must be an entry of the table, as it is not checked.
SPanelLayoutSelection SelectionOf(int32_t index, int32_t width, int32_t height)
{
    const SPanelLayoutPreset& preset = g_PanelLayoutPresets[static_cast<size_t>(index)];
    SPanelLayoutSelection selection{index, preset.type, width, height};
    if (preset.width != 0)
    {
        selection.width = preset.width;
        selection.height = preset.height;
    }
    return selection;
}

// The entry with control 0 ends the table for this and the other loops, so it has to stay last. -1
// means that no preset has the type.
int32_t FirstOfType(int32_t type)
{
    for (size_t i = 0; g_PanelLayoutPresets[i].control != 0; ++i)
        if (g_PanelLayoutPresets[i].type == type)
            return static_cast<int32_t>(i);
    return -1;
}

}  // namespace panel_types_detail

// Asks for the controls in table order and takes the first selected one. If none is selected, the
// index is -1, the type None, and the size is returned unchanged.
SPanelLayoutSelection SelectLayoutPreset(const std::function<bool(int32_t control)>& isSelected, int32_t width,
                                         int32_t height)
{
    for (size_t i = 0; g_PanelLayoutPresets[i].control != 0; ++i)
        if (isSelected(g_PanelLayoutPresets[i].control))
            return panel_types_detail::SelectionOf(static_cast<int32_t>(i), width, height);
    return SPanelLayoutSelection{-1, eePanelType_None, width, height};
}

// Finds the preset that fits an existing panel: a layout name wins over the size, then an exact
// size is looked up, and whatever remains is user defined. 1280 x 242 finds GNT19, while 1000 x
// 500 becomes user defined with that size.
SPanelLayoutSelection PreselectLayoutPreset(const std::string& layoutName, int32_t width, int32_t height)
{
    using panel_types_detail::FirstOfType;
    using panel_types_detail::SelectionOf;
    if (!layoutName.empty())
        return SelectionOf(FirstOfType(eePanelType_LayoutFile), width, height);
    // Must come before the loop, because the presets without a size of their own hold 0 x 0 and
    // the first of them would match.
    if (width == 0 && height == 0)
        return SPanelLayoutSelection{-1, eePanelType_None, width, height};
    for (size_t i = 0; g_PanelLayoutPresets[i].control != 0; ++i)
    {
        const SPanelLayoutPreset& preset = g_PanelLayoutPresets[i];
        if (preset.type == eePanelType_UserScreen)
            break;
        if (preset.width == width && preset.height == height)
            return SelectionOf(static_cast<int32_t>(i), width, height);
    }
    return SelectionOf(FirstOfType(eePanelType_UserScreen), width, height);
}

SPanelLayoutControls LayoutDialogControls(int32_t type, bool newPanel, bool layoutChosen)
{
    SPanelLayoutControls controls;
    controls.sizeEnabled = type == eePanelType_UserScreen;
    controls.gridEnabled = type == eePanelType_PresetScreen || type == eePanelType_UserScreen;
    controls.gridShown = newPanel;
    controls.layoutEnabled = type == eePanelType_LayoutFile;
    // A layout file can be confirmed once a layout has been picked; the other types, None
    // excepted, need nothing more.
    controls.okEnabled = type != eePanelType_None && !(type == eePanelType_LayoutFile && !layoutChosen);
    return controls;
}

// Columns and rows are passed on unchecked, and 0 for both lets ApplyTypeRecord use the type's own
// grid.
SPanelTypeChoice MakeTypeChoice(const SPanelLayoutSelection& selection, int32_t columns, int32_t rows,
                                std::string layoutName)
{
    SPanelTypeChoice choice;
    choice.type = selection.type;
    choice.width = selection.width;
    choice.height = selection.height;
    choice.columns = columns;
    choice.rows = rows;
    // A name left over from an earlier pick in the dialog is dropped when another type is
    // selected.
    if (selection.type == eePanelType_LayoutFile)
        choice.layoutName = std::move(layoutName);
    return choice;
}
