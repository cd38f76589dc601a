// The key function pages' rules without a window: the flag and parameter bits their check boxes
// edit, the multi-target scope's shared settings and single status indicator, the Lock key's mode
// nibble, the Induce Label key's label columns, which Extra boxes a function enables, and the
// attachment drops. Loading reads; every store takes the locks and marks the key modified only
// when a value changed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ui/panel_editor/properties/key_style_rules.h"

class CMatrix;
class CMatrix_Component;
class CPanel_Button;
class CPanelPageItem_Text;

namespace key_function {

/// A check box's bit: in the key's flag word or in its parameter; an inverted box is checked
/// while its bit is clear.
struct SBit
{
    const char* text;
    bool parameter;
    uint64_t mask;
    bool inverted = false;
};

// Take.
inline constexpr SBit kSelectPreviousSource{"Automatically Select Previous Source", true, 0x80000000u};
// Multi Target from Source.
inline constexpr SBit kAddDeselected{"Add the Targets in \"Deselected\" State **", true, 0x80000000u};
// Multi Target.
inline constexpr SBit kViewOnly{"View Only", true, 0x10000000u};
inline constexpr SBit kStatusIndicator{"This button is the Multi-Target status indicator", true, 0x80000000u};
inline constexpr SBit kAllowDeselecting{"Allow deselecting Targets", true, 0x40000000u};
inline constexpr SBit kDisplayDeselected{"Display deselected Targets", true, 0x20000000u};
// Lock Target.
inline constexpr SBit kExclusive{"Exclusive", true, 0x200u};
inline constexpr SBit kOtherPanelsOnly{"Only lock \"other\" panels and users.", true, 0x400u};
inline constexpr SBit kMasterLock{"Master Lock / Unlock", true, 0x800u};
// Induce Label Text.
inline constexpr SBit kNoLabelOverlays{"Do not display \"Label Overlays\"", true, 0x80000000u};
inline constexpr SBit kNoLabelHeader{"Do not display the \"Label\" header.", true, 0x40000000u};
// Extra.
inline constexpr SBit kDeselectActive{"Deselect active Target or Component", false, uint64_t{1} << 13};
inline constexpr SBit kSuppressTakeTarget{"Suppress TAKE for this target", false, uint64_t{1} << 59};
inline constexpr SBit kSuppressTakeButton{"Suppress TAKE for this button", false, uint64_t{1} << 56};
inline constexpr SBit kTogglePrevious{"Toggle with Previous Source", false, uint64_t{1} << 58};
inline constexpr SBit kExecuteWhenPressed{"Execute when Pressed", false, uint64_t{1} << 57};
// Attachment.
inline constexpr SBit kAttachmentState{"Override button's active state with attachment's state (where possible).", false,
                                       uint64_t{1} << 53};

/// Whether the box of the bit shows checked.
bool IsSet(const CPanel_Button& key, const SBit& bit);
/// Stores the box's state (checked sets the bit, or clears an inverted one); true when the key
/// changed.
bool StoreBit(CPanel_Button& key, const SBit& bit, bool on);

/// Multi Target: the bit on this key and the same value on every other key of its scope; the
/// status indicator is set on this key alone and cleared on the others (one per scope), while
/// clearing it touches only this key. True when any key changed.
bool StoreMultiTarget(CPanel_Button& key, const SBit& bit, bool on);

/// Lock modes by radio button: "Unlock", "Toggle Target Lock", "Toggle Signal Path Lock",
/// "Toggle Pseudo Device Lock".
inline constexpr uint64_t kLockModeMask = 0xF000;
inline constexpr uint64_t kLockModes[4] = {0x1000, 0x2000, 0x0000, 0x3000};
/// The radio button of the key's mode nibble, -1 for a nibble that is none of them.
int LockRadio(const CPanel_Button& key);
/// Writes the mode of the radio button (Unlock for -1) into bits 12..15, keeping the rest.
bool StoreLockMode(CPanel_Button& key, int radio);

/// Named label columns 1.. as "%02d - name", with at least `first` as number; empty without a
/// root.
std::vector<key_style::SLabelChoice> LabelColumns(const CMatrix* root, int32_t first);
/// The entry of "Display" (flag bits 0..5, 0 shown as 1) and of "Induce Label into" (parameter
/// bits 0..5, 0 shown as 8); -1 when the column has no entry.
int DisplayEntry(const CPanel_Button& key, const std::vector<key_style::SLabelChoice>& columns);
int InduceEntry(const CPanel_Button& key, const std::vector<key_style::SLabelChoice>& columns);
bool StoreDisplay(CPanel_Button& key, int32_t column);
bool StoreInduce(CPanel_Button& key, int32_t column);

/// The Extra page's boxes in page order and whether the key's effective function enables each.
struct SExtraBox
{
    const SBit* bit;
    bool enabled;
};
std::vector<SExtraBox> ExtraBoxes(const CPanel_Button& key);

/// Rotate Signal and Multi Target from Source: the dropped view becomes the key's attachment.
bool StoreView(CPanel_Button& key, CMatrix_Component* view);
/// Attachment: the key attaches the dropped component by its rules (`tag`: the dragged item's
/// flags, bit 0 dropped as a target, bit 1 as a source); true when the key holds it afterwards.
bool StoreAttachment(CPanel_Button& key, CMatrix_Component* component, uint32_t tag);

/// A text item's attachment: any component; true when the item holds it afterwards.
bool StoreTextAttachment(CPanelPageItem_Text& item, CMatrix_Component* component);

}  // namespace key_function
