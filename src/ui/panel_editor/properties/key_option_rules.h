// The key option pages' rules without a window: Control (the automatic goto options and the GPO
// visibility sync exclude each other), Panel Link, Storage (store or record), Timer (mode and
// format fields), Visibility (inverted normal/record bits, the two controllers and their
// inversion). Loading reads only: the Control interlock is shown at once but stored with the
// user's next change.
#pragma once

#include <cstdint>

#include "ui/panel_editor/properties/key_function_rules.h"

class CMatrix_Component;
class CPanel_Button;

namespace key_option {

using key_function::SBit;

// Control.
inline constexpr SBit kDisplayOnly{"Display Only", false, uint64_t{1} << 30};
inline constexpr SBit kActOnPageEntry{"Automatically perform action when page is entered", false, uint64_t{1} << 28};
inline constexpr SBit kToggleBlind{"Toggle with \"Blind\" signal source", true, uint64_t{1} << 11};
inline constexpr SBit kGotoIfTrue{"Automatically perform \"goto\" if attached is \"True\"", true, uint64_t{1} << 13};
inline constexpr SBit kGotoIfFalse{"Automatically perform \"goto\" if attached is \"False\"", true, uint64_t{1} << 12};
inline constexpr SBit kGotoBecomesTrue{"Automatically perform \"goto\" if attached becomes \"True\"", true, uint64_t{1} << 8};
inline constexpr SBit kGotoBecomesFalse{"Automatically perform \"goto\" if attached becomes \"False\"", true, uint64_t{1} << 7};
inline constexpr SBit kJumpBecomesTrue{"Automatically jump to \"this\" page when attached becomes \"True\"", true, uint64_t{1} << 15};
inline constexpr SBit kJumpBecomesFalse{"Automatically jump to \"this\" page when attached becomes \"False\"", true, uint64_t{1} << 14};
inline constexpr SBit kSyncGpo{"Sync the attached GPO with the buttons \"visibility\"", true, uint64_t{1} << 6};
/// The six automatic goto and jump options.
inline constexpr uint64_t kAutomaticMask = (1u << 7) | (1u << 8) | (1u << 12) | (1u << 13) | (1u << 14) | (1u << 15);

/// The parameter as the Control page shows it: the sync option cleared while an automatic
/// option is set.
uint64_t InterlockedParameter(uint64_t parameter);
struct SControlEnables
{
    bool automatic = true;  // the six goto and jump boxes
    bool sync = true;
    bool toggleBlind = false;  // a key on a crosspoint
};
SControlEnables ControlEnables(const CPanel_Button& key);
/// Whether a Control page box shows checked (parameter bits after the interlock).
bool ControlChecked(const CPanel_Button& key, const SBit& bit);
/// A box's change with the interlock applied to the stored parameter; true when the key changed.
bool StoreControl(CPanel_Button& key, const SBit& bit, bool on);

// Panel Link.
inline constexpr SBit kEscOnEntering{"Perform \"ESC\" when entering other panel", true, uint64_t{1} << 15};
inline constexpr SBit kTransferTarget{"Transfer selected Target to other panel", true, uint64_t{1} << 14};

// Storage.
inline constexpr uint64_t kRecording = uint64_t{1} << 11;
inline constexpr SBit kStoreLoad{"Load", true, uint64_t{1} << 14};
inline constexpr SBit kStoreSave{"Save", true, uint64_t{1} << 15};
inline constexpr SBit kRecordLoad{"Load", true, uint64_t{1} << 12};
inline constexpr SBit kRecord{"Record", true, uint64_t{1} << 13};
bool IsRecording(const CPanel_Button& key);
bool StoreRecording(CPanel_Button& key, bool recording);

// Timer.
inline constexpr SBit kBlinkAtTen{"Start Blink at t-10", true, uint64_t{1} << 4};
/// The mode radios in page order: "Display Only", "Run", "Run / Stop", "Run / Stop / Reset",
/// "Stop", "Reset", "Restart"; the action codes of all but the first.
inline constexpr int kTimerModeCount = 7;
inline constexpr uint32_t kTimerCodes[kTimerModeCount] = {0, 1, 3, 7, 2, 4, 8};
/// The checked mode radio (-1: none) and format radio (0 "HH:MM:SS", 1 "MM:SS *", 2 "SSS **";
/// -1 none).
int TimerMode(const CPanel_Button& key);
int TimerFormat(const CPanel_Button& key);
/// "Display Only" sets flag 30 and keeps the code; another mode clears it and stores its code.
bool StoreTimerMode(CPanel_Button& key, int mode);
bool StoreTimerFormat(CPanel_Button& key, int format);

// Visibility.
inline constexpr SBit kVisibleNormal{"Visible during \"Normal\" Operation", false, uint64_t{1} << 25, true};
inline constexpr SBit kVisibleRecord{"Visible during \"Record\" Operation", false, uint64_t{1} << 24, true};
inline constexpr SBit kHideInactive{"Hide when not active", false, uint64_t{1} << 12};
inline constexpr SBit kEnabledNormal{"Enabled during \"Normal\" Operation", false, uint64_t{1} << 23, true};
inline constexpr SBit kEnabledRecord{"Enabled during \"Record\" Operation", false, uint64_t{1} << 22, true};
inline constexpr SBit kDontDim{"Don't \"dim\" the Button when disabled", false, uint64_t{1} << 21};
inline constexpr uint64_t kInvertVisibility = uint64_t{1} << 27;
inline constexpr uint64_t kInvertEnable = uint64_t{1} << 26;
/// Stores the visibility (or enable) controller; true when it changed.
bool StoreController(CPanel_Button& key, bool visibility, CMatrix_Component* controller);
/// Toggles the inversion of a controller.
bool ToggleInversion(CPanel_Button& key, bool visibility);

// Queue.
inline constexpr const char* kQueueDisplays[8] = {"Attached", "Current", "Next", "2nd", "3rd", "4th", "5th", "6th"};
inline constexpr SBit kWarnNoNext{"Warn if no \"next\"", true, uint64_t{1} << 7};
inline constexpr SBit kInsertIntoQueue{"Insert into queue", true, uint64_t{1} << 11};
inline constexpr SBit kRemoveFromQueue{"Remove from queue", true, uint64_t{1} << 10};
inline constexpr SBit kAcknowledge{"Acknowledge or release", true, uint64_t{1} << 9};
inline constexpr SBit kTakeover{"Takeover", true, uint64_t{1} << 8};
/// ""Current" Releases to "Next"" (bit 14; bit 15 reads the same); else ""Current"
/// Acknowledges, "Next" Takes".
inline constexpr uint64_t kReleasesToNext = uint64_t{1} << 14;
inline constexpr uint64_t kReleasesMask = kReleasesToNext | (uint64_t{1} << 15);
struct SQueueState
{
    int display = 0;  // parameter bits 0..3 (an entry past the list selects none)
    bool displayOnly = false;
    bool releasesToNext = false;
    bool warnEnabled = false;
    bool modeEnabled = false;  // the mode radios, "Performed Action:" and "Acknowledge or release"
    bool insertEnabled = false;
    bool removeEnabled = false;
    bool takeoverEnabled = false;
};
SQueueState LoadQueue(const CPanel_Button& key);
bool StoreQueueDisplay(CPanel_Button& key, int display);
bool StoreQueueMode(CPanel_Button& key, bool releasesToNext);
/// A Queue page box; for a display other than "Attached", "Takeover" and "Remove from queue"
/// exclude each other.
bool StoreQueueBit(CPanel_Button& key, const SBit& bit, bool on);

}  // namespace key_option
