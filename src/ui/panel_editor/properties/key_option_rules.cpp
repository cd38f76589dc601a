/*
 * Translates between a key's flag and parameter words and the choices the pages offer. Load
 * functions decode the bits into check states, radio numbers and enables, and leave the key as it
 * is. Store functions change only their own fields and return whether the key changed. The page
 * lock is taken with false for reading and true for storing, and is held across the whole read,
 * change and compare.
 */
#include "ui/panel_editor/properties/key_option_rules.h"

#include "panels/model/panel_button.h"
#include "ui/panel_editor/properties/page_store_lock.h"

namespace key_option {

namespace {

// The timer's action code is in parameter bits 28..31. The mask is built in 64 bits because 0xF
// shifted by 28 does not fit a 32-bit int.
constexpr uint64_t kCodeShift = 28;
constexpr uint64_t kCodeMask = uint64_t{0xF} << kCodeShift;
constexpr uint64_t kFormatShift = 8;
constexpr uint64_t kFormatMask = uint64_t{0xF} << kFormatShift;

}  // namespace

// The automatic options win: 0x2040 (bits 13 and 6) becomes 0x2000, while 0x40 alone stays.
uint64_t InterlockedParameter(uint64_t parameter)
{
    return (parameter & kAutomaticMask) ? parameter & ~kSyncGpo.mask : parameter;
}

SControlEnables ControlEnables(const CPanel_Button& key)
{
    const CPageStoreLock lock(key, false);
    // By what the page shows (the interlock applied), so that a key stored with both kinds set
    // can still be changed.
    const uint64_t shown = InterlockedParameter(key.GetParameter());
    SControlEnables enables;
    // At most one of the two can come out false, since the interlocked value never holds both
    // kinds.
    enables.automatic = !(shown & kSyncGpo.mask);
    enables.sync = !(shown & kAutomaticMask);
    enables.toggleBlind = key.GetAttachedNode() != nullptr;
    return enables;
}

bool ControlChecked(const CPanel_Button& key, const SBit& bit)
{
    if (!bit.parameter)
        return key_function::IsSet(key, bit);
    const CPageStoreLock lock(key, false);
    return (InterlockedParameter(key.GetParameter()) & bit.mask) != 0;
}

bool StoreControl(CPanel_Button& key, const SBit& bit, bool on)
{
    if (!bit.parameter)
        return key_function::StoreBit(key, bit, on);
    const CPageStoreLock lock(key, true);
    const uint64_t before = key.GetParameter();
    // The interlock runs before and after the change. With 0x2040 stored, clearing bit 13 gives 0;
    // without the first pass the hidden sync bit 0x40 would come back. The second pass drops sync
    // when an automatic option is being set.
    uint64_t parameter = InterlockedParameter(before);
    parameter = on ? parameter | bit.mask : parameter & ~bit.mask;
    return key.SetParameter(InterlockedParameter(parameter)) != before;
}

bool IsRecording(const CPanel_Button& key) { return key.TestParameter(kRecording); }

bool StoreRecording(CPanel_Button& key, bool recording)
{
    const CPageStoreLock lock(key, true);
    return recording ? key.SetParameterBits(kRecording) : key.ClearParameterBits(kRecording);
}

int TimerMode(const CPanel_Button& key)
{
    // The flag wins over the code, which may still hold the last mode.
    if (key.TestFlags(kDisplayOnly.mask))
        return 0;
    const auto code = static_cast<uint32_t>((key.GetParameter() & kCodeMask) >> kCodeShift);
    // Starts at 1 because entry 0 is only a placeholder for "Display Only". Code 7 gives mode 3,
    // while codes 0 and 5 give -1.
    for (int mode = 1; mode < kTimerModeCount; ++mode)
        if (kTimerCodes[mode] == code)
            return mode;
    return -1;
}

int TimerFormat(const CPanel_Button& key)
{
    const auto format = static_cast<int>((key.GetParameter() & kFormatMask) >> kFormatShift);
    return format <= 2 ? format : -1;
}

bool StoreTimerMode(CPanel_Button& key, int mode)
{
    if (mode < 0 || mode >= kTimerModeCount)
        return false;
    const CPageStoreLock lock(key, true);
    // Both words are remembered because leaving "Display Only" may change the flag alone, when the
    // code is already the wanted one.
    const uint64_t flags = key.GetFlags();
    const uint64_t parameter = key.GetParameter();
    if (mode == 0)
        return key.SetFlagBits(kDisplayOnly.mask);
    key.ClearFlagBits(kDisplayOnly.mask);
    key.SetParameterMasked(uint64_t{kTimerCodes[mode]} << kCodeShift, kCodeMask);
    return key.GetFlags() != flags || key.GetParameter() != parameter;
}

bool StoreTimerFormat(CPanel_Button& key, int format)
{
    if (format < 0 || format > 2)
        return false;
    const CPageStoreLock lock(key, true);
    const uint64_t before = key.GetParameter();
    return key.SetParameterMasked(static_cast<uint64_t>(format) << kFormatShift, kFormatMask) != before;
}

bool StoreController(CPanel_Button& key, bool visibility, CMatrix_Component* controller)
{
    const CPageStoreLock lock(key, true);
    CMatrix_Component* before = visibility ? key.GetVisibilityCondition() : key.GetEnableCondition();
    // Dropping the same controller again must not mark the key modified.
    if (before == controller)
        return false;
    if (visibility)
        key.SetVisibilityCondition(controller);  // marks the key modified
    else
        key.SetEnableCondition(controller);
    return true;
}

bool ToggleInversion(CPanel_Button& key, bool visibility)
{
    const uint64_t bit = visibility ? kInvertVisibility : kInvertEnable;
    const CPageStoreLock lock(key, true);
    return key.TestFlags(bit) ? key.ClearFlagBits(bit) : key.SetFlagBits(bit);
}

SQueueState LoadQueue(const CPanel_Button& key)
{
    const CPageStoreLock lock(key, false);
    const uint64_t parameter = key.GetParameter();
    SQueueState state;
    state.display = static_cast<int>(parameter & 0xF);
    state.displayOnly = key.TestFlags(kDisplayOnly.mask);
    // Either of bits 14 and 15 counts as "Releases".
    state.releasesToNext = (parameter & kReleasesMask) != 0;
    // The warning applies to "Attached", "Current" and "Next" (0..2). Below, inserting needs
    // "Attached", and removing is offered for every display but "Current".
    state.warnEnabled = state.display <= 2;
    state.modeEnabled = !state.displayOnly;
    state.insertEnabled = !state.displayOnly && state.display == 0;
    state.removeEnabled = !state.displayOnly && state.display != 1;
    state.takeoverEnabled = !state.displayOnly && !state.releasesToNext;
    return state;
}

bool StoreQueueDisplay(CPanel_Button& key, int display)
{
    // Accepts the whole four-bit range, not just the eight listed displays.
    if (display < 0 || display > 15)
        return false;
    const CPageStoreLock lock(key, true);
    const uint64_t before = key.GetParameter();
    return key.SetParameterMasked(static_cast<uint64_t>(display), 0xF) != before;
}

bool StoreQueueMode(CPanel_Button& key, bool releasesToNext)
{
    const CPageStoreLock lock(key, true);
    const uint64_t before = key.GetParameter();
    // Clears both bits before setting 14, so a key that had only bit 15 is rewritten to bit 14 and
    // reported as changed.
    return key.SetParameterMasked(releasesToNext ? kReleasesToNext : 0, kReleasesMask) != before;
}

bool StoreQueueBit(CPanel_Button& key, const SBit& bit, bool on)
{
    const CPageStoreLock lock(key, true);
    const uint64_t before = key.GetParameter();
    uint64_t parameter = on ? before | bit.mask : before & ~bit.mask;
    // Only switching on excludes the other box, and only when the display is not "Attached" (0).
    // With 0x401, "Current" with Remove, checking Takeover gives 0x101.
    if (on && (before & 0xF) != 0)
    {
        if (bit.mask == kTakeover.mask)
            parameter &= ~kRemoveFromQueue.mask;
        else if (bit.mask == kRemoveFromQueue.mask)
            parameter &= ~kTakeover.mask;
    }
    return key.SetParameter(parameter) != before;
}

}  // namespace key_option
