// Hardware panel types, key placement and the panel layout dialog's presets.
//
// A placed key slot is 80 x 56 pixels; columns are 84 and rows 60 pixels apart, starting 48
// pixels from the panel's left and top edge. After a placement the panel's size is the extent
// of the placed keys minus 13, rounded down to a multiple of 4 (the layout pass adds 32 in each
// direction for the panel area).
//
// The layout dialog (editor) turns its selected radio button into a choice with the preset
// table; the functions below are the dialog's rules without the dialog.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

class CPanel;

/// What the layout dialog hands to CPanel::ApplyPanelType.
struct SPanelTypeChoice
{
    int32_t type = 0;
    int32_t width = 0;
    int32_t height = 0;
    /// A key grid (0 = not given).
    int32_t columns = 0;
    int32_t rows = 0;
    /// Type 3: the layout file's layout.
    std::string layoutName;
};

/// Panel type codes.
enum EPanelType : int32_t
{
    eePanelType_None = 0,
    eePanelType_PresetScreen = 1,
    eePanelType_UserScreen = 2,
    eePanelType_LayoutFile = 3,
    eePanelType_KRP8 = 4,
    eePanelType_KRP16 = 5,
    eePanelType_KRP24 = 6,
    eePanelType_KRP32 = 7,
    eePanelType_KRP17 = 8,
    eePanelType_KRP34 = 9,
    eePanelType_KRP51 = 10,
    eePanelType_KRP34V = 11,
    eePanelType_KRP51V = 12,
    eePanelType_KRP84 = 13,
    eePanelType_KRP42 = 14,
    eePanelType_GNT19 = 15,
    eePanelType_KRP39OCP = 16,
    eePanelType_YRB44 = 17,
    eePanelType_2xKRP17 = 18,
    eePanelType_2xKRP34 = 19,
    eePanelType_2xKRP51 = 20,
};

/// One hardware panel type: key count, a grid (both set only for grid types) and the position
/// of each key slot (row * 100 + column; entries past the key count are 0).
struct SPanelTypeRecord
{
    static constexpr int kPositions = 200;

    int32_t type = 0;
    int32_t keyCount = 0;
    int32_t columns = 0;
    int32_t rows = 0;
    std::array<int16_t, kPositions> positions{};

    /// False when the record is a grid (columns and rows set) or the type is 1 or 2.
    bool HasPositions() const;
};

/// The 20 panel types in their search order, built once.
extern const std::array<SPanelTypeRecord, 20>& g_PanelTypes;
/// The first record of the type, or null.
const SPanelTypeRecord* FindPanelType(int32_t type);

/// Key geometry.
inline constexpr int32_t kKeyColumnPitch = 84;
inline constexpr int32_t kKeyRowPitch = 60;
inline constexpr int32_t kKeyOrigin = 48;

/// The joins a new panel of a joined type gets: the key count of one half (17, 34 or 51), 0
/// for other types.
int32_t JoinKeysOfPanelType(int32_t type);

// --- layout files --------------------------------------------------------------------------

/// A layout of another maker's panel as the layout manager read it from its file.
struct SPanelLayoutGeometry
{
    std::string name;
    /// False when the file gave no geometry (such layouts are never applied).
    bool hasGeometry = false;
    int32_t columns = 0;
    int32_t rows = 0;
    int32_t keySize = 0;
    /// Text lines in which the letter o marks a key.
    std::vector<std::string> mapRows;
};

/// A list of layouts in place of the layout manager's (tests); null: the manager's.
using PanelLayoutSource = std::vector<SPanelLayoutGeometry> (*)();
/// Installs a list source and returns the one before.
PanelLayoutSource SetPanelLayoutSource(PanelLayoutSource source);
/// The layouts of the layout manager (CPanel_LayoutManager) in its order, each named by its
/// registration key; those without a definition have no geometry.
std::vector<SPanelLayoutGeometry> GetPanelLayouts();

// --- layout presets ------------------------------------------------------------------------

/// One radio button of the layout dialog: control number, type, size (0 x 0: no size).
struct SPanelLayoutPreset
{
    int32_t control = 0;
    int32_t type = 0;
    int32_t width = 0;
    int32_t height = 0;
    const char* text = nullptr;
};

/// 29 presets and the terminating entry (control and type 0).
extern const std::array<SPanelLayoutPreset, 30> g_PanelLayoutPresets;

/// The dialog's current choice: the preset's index (-1 none), its type and, when the preset
/// has a size, that size.
struct SPanelLayoutSelection
{
    int32_t index = -1;
    int32_t type = 0;
    int32_t width = 0;
    int32_t height = 0;
};

/// The first preset whose radio button is selected (type 0 when none is); `width` and `height`
/// are the dialog's values, replaced by the preset's size when it has one.
SPanelLayoutSelection SelectLayoutPreset(const std::function<bool(int32_t control)>& isSelected, int32_t width,
                                         int32_t height);
/// The preset the dialog selects when it opens for a panel: "Other Layout:" for a panel with a
/// layout name; else none for a panel without a size, the first preset before "User Defined:"
/// of the panel's size, or "User Defined:".
SPanelLayoutSelection PreselectLayoutPreset(const std::string& layoutName, int32_t width, int32_t height);

/// Which of the dialog's controls are enabled and shown for a selection.
struct SPanelLayoutControls
{
    bool sizeEnabled = false;    // width and height boxes: type 2
    bool gridEnabled = false;    // columns and rows: types 1 and 2
    bool gridShown = false;      // only for a new panel
    bool layoutEnabled = false;  // the layout combo box: type 3
    bool okEnabled = false;      // not type 0, and type 3 only with a layout chosen
};
SPanelLayoutControls LayoutDialogControls(int32_t type, bool newPanel, bool layoutChosen);

/// The choice the dialog hands to the panel.
SPanelTypeChoice MakeTypeChoice(const SPanelLayoutSelection& selection, int32_t columns, int32_t rows,
                                std::string layoutName);
