// Key function codes of panel keys and what a key stores for each of them.
//
// The codes 32800..32848 are the numbers of the panel editor's commands that insert a key of
// that function; the string-table text of each number is the editor prompt and the function's
// short name, separated by a line feed. Keys read from very old files may carry other codes
// (32900..32908 from key formats below 9): they load and save unchanged, and every table here
// answers "none" for them.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

enum EPanelKeyFunction : int32_t
{
    eeKey_Blank = 32800,
    eeKey_DisplaySource = 32801,
    eeKey_DisplayTarget = 32802,
    eeKey_Enter = 32803,
    eeKey_Escape = 32804,
    eeKey_Layer = 32805,
    eeKey_Shift = 32806,
    eeKey_Source = 32807,
    eeKey_Target = 32808,
    eeKey_Take = 32809,
    eeKey_Family = 32810,
    eeKey_NextFamily = 32811,
    eeKey_Next = 32812,
    eeKey_FamilyInput = 32813,
    eeKey_Main = 32814,
    eeKey_Group = 32815,
    eeKey_Previous = 32816,
    eeKey_PreviousSources = 32817,
    eeKey_PreviousTargets = 32818,
    eeKey_DisplayLayer = 32819,
    eeKey_Control = 32820,
    eeKey_SourceOfTarget = 32821,
    eeKey_ChangePanel = 32822,
    eeKey_LockTarget = 32823,
    eeKey_BlindSource = 32824,
    eeKey_TargetOfSource = 32825,
    eeKey_SourceReference = 32826,
    eeKey_TargetReference = 32827,
    eeKey_Generic = 32828,
    eeKey_Enable = 32829,
    eeKey_OneShotLayer = 32830,
    eeKey_Preview = 32831,
    eeKey_ConnectTargets = 32832,
    eeKey_AssignGpiToNode = 32833,
    eeKey_AssignTallyToGpo = 32834,
    eeKey_Mimic = 32835,
    eeKey_Insert = 32836,
    eeKey_InduceLabelText = 32837,
    eeKey_QueueControl = 32838,
    eeKey_StorageGroups = 32839,
    eeKey_Miscellaneous = 32840,
    eeKey_ChannelSwap = 32841,
    eeKey_Timer = 32842,
    eeKey_MultiTarget = 32843,
    eeKey_MultiTargetFromSource = 32844,
    eeKey_AssignGpisToGpo = 32845,
    eeKey_PushToTalk = 32846,
    eeKey_RotateTargets = 32847,
    eeKey_RotateSource = 32848,
};

inline constexpr int32_t kFirstKeyFunction = eeKey_Blank;
inline constexpr int32_t kLastKeyFunction = eeKey_RotateSource;
inline constexpr int32_t kKeyFunctionCount = kLastKeyFunction - kFirstKeyFunction + 1;

/// Bits of a key's 64-bit flag word. The general bits apply to every function; the others only
/// to the functions named.
namespace key_flag {
inline constexpr uint64_t Bit(int n) { return uint64_t{1} << n; }
}  // namespace key_flag

enum : uint64_t
{
    eeKeyFlag_PreferredLabelMask = 0x3F,                    // bits 0..5: label to prefer
    eeKeyFlag_HideWhenNotActive = key_flag::Bit(12),
    eeKeyFlag_DeselectActive = key_flag::Bit(13),           // any function
    eeKeyFlag_ValueOnlyDisplay = key_flag::Bit(14),
    eeKeyFlag_InlineEditing = key_flag::Bit(15),
    eeKeyFlag_StyleMask = uint64_t{0x1F} << 16,             // bits 16..20: style 0..31
    eeKeyFlag_NoDimWhenDisabled = key_flag::Bit(21),
    eeKeyFlag_DisabledInRecord = key_flag::Bit(22),
    eeKeyFlag_DisabledInNormal = key_flag::Bit(23),
    eeKeyFlag_HiddenInRecord = key_flag::Bit(24),
    eeKeyFlag_HiddenInNormal = key_flag::Bit(25),
    eeKeyFlag_InvertEnableCondition = key_flag::Bit(26),
    eeKeyFlag_InvertVisibilityCondition = key_flag::Bit(27),
    eeKeyFlag_ActOnPageEntry = key_flag::Bit(28),           // control keys
    eeKeyFlag_OneShot = key_flag::Bit(29),                  // layer keys: only the next operation
    eeKeyFlag_DisplayOnly = key_flag::Bit(30),              // control, queue and timer keys
    eeKeyFlag_JumpToMatchingPage = key_flag::Bit(31),
    eeKeyFlag_SourceOnly = key_flag::Bit(51),               // control keys
    eeKeyFlag_StretchOverlay = key_flag::Bit(52),
    eeKeyFlag_AttachmentStateIsActive = key_flag::Bit(53),
    eeKeyFlag_OverlayAssignedPicture = key_flag::Bit(54),
    eeKeyFlag_ScriptTrace = key_flag::Bit(55),
    eeKeyFlag_SuppressTakeForKey = key_flag::Bit(56),
    eeKeyFlag_ExecuteWhenPressed = key_flag::Bit(57),
    eeKeyFlag_ToggleWithPreviousSource = key_flag::Bit(58),
    eeKeyFlag_SuppressTakeForTarget = key_flag::Bit(59),
};

/// Parameter bits that choosing a function or converting an old key sets.
enum : uint64_t
{
    eeKeyParam_ControlJumpWhenTrue = 0x8000,     // 32820: jump to "this" page when attached becomes true
    eeKeyParam_LockToggleTarget = 0x2000,        // 32823: "Toggle Target Lock"
    eeKeyParam_LockActionMask = 0xF000,          // 32823: the lock action, bits 12..15
    eeKeyParam_QueueDefault = 0x0F00,            // 32838 when chosen
    eeKeyParam_StorageDefault = 0x5000,          // 32839 when chosen: storage group, load
    eeKeyParam_TimerModeMask = 0xF0000000,       // 32842: bits 28..31
};

/// One row of the function table.
struct SKeyFunctionInfo
{
    int32_t code;
    /// The fixed English word of displays and generated pictures ("SignalSource" ...).
    const char* internalName;
    /// String-table texts: editor prompt and short name, separated by a line feed.
    const char* germanText;
    const char* englishText;
};

/// True for the codes 32800..32848.
constexpr bool IsKeyFunction(int32_t code) { return code >= kFirstKeyFunction && code <= kLastKeyFunction; }

/// The table row of a code; null outside 32800..32848.
const SKeyFunctionInfo* FindKeyFunction(int32_t code);
/// The internal name; "<Empty>" for a code outside the table.
std::string_view KeyFunctionInternalName(int32_t code);
/// The short name (the text after the line feed) in German or English; empty outside the table.
std::string_view KeyFunctionShortName(int32_t code, bool german);

/// Whether a key of this function takes an attachment (the Mimic key is attached through its
/// own rule and is not among them).
bool KeyFunctionTakesAttachment(int32_t code);
/// Names of the component classes the editor may drop onto a key of this function, in their
/// order; empty for the functions that take none.
std::span<const char* const> KeyFunctionAcceptedClassNames(int32_t code);
/// The editable appearance groups (bit 31: not blank; 0/1 normal colours, code and opacity;
/// 2/3 the same active; 6/7 the QW colour codes).
uint32_t KeyFunctionStyleGroups(int32_t code);
/// Whether choosing the function keeps the key's attachment.
bool KeyFunctionKeepsAttachment(int32_t code);
/// The code a reference key acts as (32826 as 32807, 32827 as 32808); every other code itself.
constexpr int32_t KeyFunctionActsAs(int32_t code)
{
    return code == eeKey_SourceReference ? eeKey_Source : code == eeKey_TargetReference ? eeKey_Target : code;
}
