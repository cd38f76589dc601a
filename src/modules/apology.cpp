/*
 * Feeds a left and a right target from one of three stereo sources and switches to another
 * combination when the current one falls silent. Modes 1 to 9 are the L/R, L/L and R/R
 * combinations of the sources. Notifications mostly set pending flags and start short timers;
 * Check() then compares what is connected with what is usable and starts a silence or recovery
 * timer, which picks the next mode from a preference table. Apply() requests the connections, and
 * their arrival returns as a target notification. Flags, modes and current sources are shared
 * under StateLock().
 */
#include "modules/apology.h"

#include <cinttypes>
#include <cstdio>
#include <initializer_list>
#include <utility>

#include "core/cx_archive.h"
#include "core/trace.h"
#include "core/utility.h"
#include "ember/ember_container.h"
#include "model/request_seam.h"
#include "model/signal.h"
#include "model/signal_state.h"
#include "timing/gpi.h"
#include "timing/timeline_timer.h"

MV_IMPLEMENT_SERIAL(CModule_Apology, CModule, 1)

namespace apology_detail {

constexpr const char* kActionLabels[] = {"Detect", "Silence", "Recover", "Silence Detect Suspend",
                                         "Update Connection State"};
constexpr uint32_t kDetectMs = 10;
constexpr uint32_t kUpdateMs = 20;
constexpr uint32_t kStateChanged = 2;

// An entry's position is its mode number, with Unknown at 0. kShortNames and kModeChannels use the
// same numbering, so the three must change together.
constexpr const char* kModeEnumeration =
    "~Unknown\nSource 1 (L/R)\nSource 1 (L/L)\nSource 1 (R/R)\nSource 2 (L/R)\nSource 2 (L/L)\nSource 2 (R/R)\n"
    "Source 3 (L/R)\nSource 3 (L/L)\nSource 3 (R/R)";
constexpr const char* kShortNames[] = {"INV", "1LR", "1LL", "1RR", "2LR", "2LL", "2RR", "3LR", "3LL", "3RR"};

/// The channels (1L, 1R, 2L, 2R, 3L, 3R) feeding the left and the right target in each mode.
constexpr int kModeChannels[10][2] = {{-1, -1}, {0, 1}, {0, 0}, {1, 1}, {2, 3}, {2, 2}, {3, 3}, {4, 5}, {4, 4}, {5, 5}};

using Row = int8_t[11];
// One row per current mode, listing candidates in order of preference and ended by a zero. A row
// starts with its own mode, so a search from slot 0 includes the current mode and one from slot 1
// skips it. In this table the third source (7 to 9) comes last for modes of the other two.
constexpr Row kSilenceApology[10] = {
    {0},
    {1, 4, 2, 3, 5, 6, 7, 8, 9}, {2, 1, 4, 3, 5, 6, 7, 8, 9}, {3, 1, 4, 2, 5, 6, 7, 8, 9},
    {4, 1, 5, 6, 2, 3, 7, 8, 9}, {5, 4, 1, 6, 2, 3, 7, 8, 9}, {6, 4, 1, 5, 2, 3, 7, 8, 9},
    {7, 8, 9, 1, 4, 2, 3, 5, 6}, {8, 7, 9, 1, 4, 2, 3, 5, 6}, {9, 7, 8, 1, 4, 2, 3, 5, 6},
};
// Treats the third source as an equal backup: from mode 1 the next choices are the L/R modes 4 and
// 7, ahead of the mono modes, where kSilenceApology reaches 7 only after them.
constexpr Row kBackup[10] = {
    {0},
    {1, 4, 7, 2, 3, 5, 6, 8, 9}, {2, 1, 4, 7, 5, 3, 6, 8, 9}, {3, 1, 4, 7, 6, 2, 5, 8, 9},
    {4, 1, 7, 5, 6, 2, 3, 8, 9}, {5, 4, 1, 7, 6, 2, 3, 8, 9}, {6, 4, 1, 7, 5, 2, 3, 8, 9},
    {7, 1, 4, 8, 9, 2, 3, 5, 6}, {8, 7, 1, 4, 9, 2, 3, 5, 6}, {9, 7, 1, 4, 8, 2, 3, 5, 6},
};
// Used for moving back, so modes 1 and 4 list nothing but themselves. From mode 2, a search at
// slot 1 offers 1 and then 4.
constexpr Row kRecoverApology[10] = {
    {0}, {1}, {2, 1, 4}, {3, 1, 4}, {4}, {5, 4, 1}, {6, 4, 1}, {7, 1, 4, 2, 3, 5, 6}, {8, 1, 4, 2, 3, 5, 6, 7, 9},
    {9, 1, 4, 2, 3, 5, 6, 7, 8},
};

/// The first usable mode of a row from slot `first` on; 0 when none.
int32_t FirstUsable(const Row& row, int first, uint32_t usable)
{
    // With row {1, 4, 2, ...}, slot 0 and usable 0x3F8, mode 1 is skipped because bit 1 is clear,
    // and 4 is returned because bit 4 is set.
    for (int i = first; i < 11 && row[i] != 0; ++i)
        if (usable & (1u << row[i]))
            return row[i];
    return 0;
}

bool AnyUsable(uint32_t usable, std::initializer_list<int> modes)
{
    for (int mode : modes)
        if (usable & (1u << mode))
            return true;
    return false;
}

/// Mask bits of a channel's source as the left, resp. the right target's feed.
constexpr uint32_t kLeftBits[6] = {0x10001, 0x40001, 0x100010, 0x400010, 0x1000100, 0x4000100};
// Both halves of a mask hold one hex digit per source. In the low half, 1 says that the left
// target is on that source and 2 that the right one is. In the high half, 1 is L to left, 2 is R
// to right, 4 is R to left and 8 is L to right. Left and right values share no bits, so adding one
// of each combines them without a carry.
constexpr uint32_t kRightBits[6] = {0x80002, 0x20002, 0x800020, 0x200020, 0x8000200, 0x2000200};
/// Modes using a channel (its L/R mode and its mono mode), and the mono mode alone.
constexpr uint32_t kChannelModes[6] = {0x6, 0xA, 0x30, 0x50, 0x180, 0x280};
// Bit n stands for mode n. Channel 0 (1L) takes part in modes 1 and 2, hence 0x6 above, and its
// mono mode alone is 0x4.
constexpr uint32_t kMonoMode[6] = {0x4, 0x8, 0x20, 0x40, 0x100, 0x200};

}  // namespace apology_detail

namespace ad = apology_detail;

CModule_Apology::CModule_Apology() = default;

CModule_Apology::CModule_Apology(CCommissioner* commissioner) : CPublishedModule(commissioner)
{
    RegisterReflectTarget();
}

CModule_Apology::~CModule_Apology()
{
    UnregisterReflectTarget();
    for (auto& timer : m_Timers)
        ReleaseAction(timer);
}

const char* CModule_Apology::ShortName(int32_t mode) { return mode >= 1 && mode <= 9 ? ad::kShortNames[mode] : "INV"; }

// --- settings ----------------------------------------------------------------------------------------

void CModule_Apology::SetTargets(CmSignal* left, CmSignal* right)
{
    m_LeftTarget = left;
    m_RightTarget = right;
}

void CModule_Apology::SetChannel(int channel, CmSignal* source, CGpi* silence)
{
    if (channel < 0 || channel >= kChannels)
        return;
    m_Sources[channel] = source;
    m_Silence[channel] = silence;
}

CmSignal* CModule_Apology::GetSource(int channel) const
{
    return channel >= 0 && channel < kChannels ? m_Sources[channel].Get() : nullptr;
}

CGpi* CModule_Apology::GetSilenceGpi(int channel) const
{
    return channel >= 0 && channel < kChannels ? m_Silence[channel].Get() : nullptr;
}

void CModule_Apology::SetControlGpis(CGpi* allSilence, CGpi* disable, CGpi* manual)
{
    m_AllSilence = allSilence;
    m_Disable = disable;
    m_Manual = manual;
}

CModule_Apology::SSettings CModule_Apology::GetSettings() const
{
    std::lock_guard lock(StateLock());
    return m_Settings;
}

void CModule_Apology::SetSettings(const SSettings& settings)
{
    std::lock_guard lock(StateLock());
    m_Settings = settings;
}

int32_t CModule_Apology::GetCurrentMode() const
{
    std::lock_guard lock(StateLock());
    return m_CurrentMode;
}

int32_t CModule_Apology::GetPublishedMode() const
{
    std::lock_guard lock(StateLock());
    return m_PublishedMode;
}

bool CModule_Apology::IsDetectionSuspended() const
{
    std::lock_guard lock(StateLock());
    return m_bDetectionSuspended;
}

void CModule_Apology::Serialize(CArchive& archive)
{
    CModule::Serialize(archive);
    CxArchive& ar = RequireConfigurationArchive(archive, "apology module");
    uint8_t version = kVersion;
    SSettings s = GetSettings();
    const bool storing = ar.IsStoring();
    if (storing)
        ar << version;
    else
        ar >> version;
    ar.SerializePointer(m_LeftTarget);
    ar.SerializePointer(m_RightTarget);
    for (auto& source : m_Sources)
        ar.SerializePointer(source);
    for (auto& gpi : m_Silence)
        ar.SerializePointer(gpi);
    // Storing writes the field in any case; loading reads it only if the record's version has it,
    // and otherwise keeps the current setting. The calls must stay in stream order, which is not
    // version order: a version 6 record skips m_Manual, then reads both suspension fields and
    // leaves recoverOnSourceChange alone.
    const auto field = [&](auto& value, bool present) {
        if (storing)
            ar << value;
        else if (present)
            ar >> value;
    };
    for (uint32_t& time : s.responseTime)
        field(time, version > 0);
    for (bool& allow : s.allowMono)
        field(allow, version > 0);
    field(s.recoverFromMonoDelay, version > 1);
    field(s.recoverFromApologyDelay, version > 1);
    field(s.apologyMode, version > 2);
    field(s.crossSourceRecovery, version > 3);
    field(s.recoverFromApology, version > 3);
    field(s.recoverFromMono, version > 3);
    if (storing || version > 3)
        ar.SerializePointer(m_AllSilence);
    if (storing || version > 4)
        ar.SerializePointer(m_Disable);
    if (storing || version > 7)
        ar.SerializePointer(m_Manual);
    field(s.detectSuspension, version > 5);
    field(s.detectSuspensionTime, version > 5);
    field(s.recoverOnSourceChange, version > 6);
    if (!storing)
        SetSettings(s);
}

// --- inputs ------------------------------------------------------------------------------------------

bool CModule_Apology::IsManualApology() const
{
    const CGpi* manual = m_Manual.Get();
    return manual && manual->GetRawState();
}

// A channel without a silence GPI counts as not silent, unless withManual is set and a manual
// apology is active, which overrides the GPI.
bool CModule_Apology::IsSilent(int channel, bool withManual) const
{
    if (withManual && IsManualApology())
        return true;
    const CGpi* gpi = m_Silence[channel].Get();
    return gpi && gpi->GetRawState();
}

CmSignal* CModule_Apology::CurrentSource(bool left) const
{
    std::lock_guard lock(StateLock());
    return (left ? m_CurrentLeft : m_CurrentRight).Get();
}

// Besides the disable GPI, a configured target fed by none of the six sources disables the module,
// so no detect check is scheduled while a target carries something else. A target that isn't
// configured doesn't matter here.
bool CModule_Apology::IsDisabled() const
{
    if (m_LeftTarget.Get() && !CurrentSource(true))
        return true;
    if (m_RightTarget.Get() && !CurrentSource(false))
        return true;
    const CGpi* disable = m_Disable.Get();
    return disable && disable->GetRawState();
}

// The format must take exactly two strings, the time and the module name. Callers print the result
// through "%s", so a percent sign in the name isn't read as a format.
std::string CModule_Apology::Line(const char* format) const
{
    return FormatPrintf(format, FormatCurrentTimeOfDay().c_str(), GetName().c_str());
}

// Encodes which channel feeds which target and derives the mode from it. Left on 1L and right on
// 1R add up to 0x30003, whose upper half 0x30000 is mode 1. Both targets on 1L give 0x90003, mode
// 2.
uint32_t CModule_Apology::BuildChannelMask(int32_t& mode) const
{
    uint32_t mask = 0;
    CmSignal* left = CurrentSource(true);
    CmSignal* right = CurrentSource(false);
    if (left)
    {
        TraceIf(kTraceModules, "\vCModule_Apology::BuildChannelMask() Source L = %s\v", Text(left).c_str());
        for (int c = 0; c < kChannels; ++c)
            if (left == m_Sources[c].Get())
            {
                mask += ad::kLeftBits[c];
                break;
            }
    }
    if (right)
    {
        TraceIf(kTraceModules, "\vCModule_Apology::BuildChannelMask() Source R = %s\v", Text(right).c_str());
        for (int c = 0; c < kChannels; ++c)
            if (right == m_Sources[c].Get())
            {
                mask += ad::kRightBits[c];
                break;
            }
    }
    // A missing target is filled in as if it carried the matching channel of the same source.
    // Right alone on 2R is 0x200020; shifted down it adds 0x100010, and the upper half 0x300000
    // gives mode 4.
    if (!m_LeftTarget.Get())
        mask |= (mask & 0x3330333u) >> 1;
    if (!m_RightTarget.Get())
        mask |= (mask & 0x3330333u) << 1;
    // Source 1 on both sides in a pattern the switch doesn't list, such as crossed channels
    // (0xC0003), still counts as mode 1. Left and right on different sources give 0.
    mode = (mask & 3) == 3 ? 1 : 0;
    switch (mask & 0xFFF0000u)
    {
    case 0x30000: mode = 1; break;
    case 0x90000: mode = 2; break;
    case 0x60000: mode = 3; break;
    case 0x300000: mode = 4; break;
    case 0x900000: mode = 5; break;
    case 0x600000: mode = 6; break;
    case 0x3000000: mode = 7; break;
    case 0x9000000: mode = 8; break;
    case 0x6000000: mode = 9; break;
    default: break;
    }
    TraceIf(kTraceModules, "\vCModule_Apology::BuildChannelMask() = %08x, ~CB%d - %s\v", mask, mode, ShortName(mode));
    return mask;
}

// Collects the modes that can't be used and inverts bits 1 to 9 at the end, so a set bit means
// usable. With 1L silent and nothing else wrong, 0x3FE ^ 0x6 = 0x3F8 leaves modes 3 to 9.
uint32_t CModule_Apology::BuildSilenceMask() const
{
    const SSettings settings = GetSettings();
    uint32_t mask = 0;
    for (int c = 0; c < kChannels; ++c)
    {
        // Manual apology silences channels 0 to 3 only, so the third source remains to switch to.
        // A channel without a source is as unusable as a silent one.
        if (!IsSilent(c, c < 4) && m_Sources[c].Get())
            continue;
        // Even channels belong to the left target, odd ones to the right. Without that target,
        // losing the channel rules out its mono mode but not the L/R mode.
        const bool targetPresent = (c % 2 == 0 ? m_LeftTarget : m_RightTarget).Get() != nullptr;
        mask |= targetPresent ? ad::kChannelModes[c] : ad::kMonoMode[c];
    }
    if (!settings.allowMono[0])
        mask |= 0xC;
    if (!settings.allowMono[1])
        mask |= 0x60;
    if (!settings.allowMono[2])
        mask |= 0x300;
    mask ^= 0x3FE;
    TraceIf(kTraceModules, "\vCModule_Apology::BuildSilenceMask() = %08x\v", mask);
    return mask;
}

// --- notifications -----------------------------------------------------------------------------------

bool CModule_Apology::OnReferenceNotify(CComponent* source, uint32_t kind)
{
    // The first match decides. The last branch takes more than the manual GPI: silence GPIs and
    // the sources of channels 2 to 5 also end there, and UpdateManual() marks the silence check
    // they need.
    if (!source)
        return true;
    if (source == m_LeftTarget.Get())
        OnTargetChanged(true);
    else if (source == m_RightTarget.Get())
        OnTargetChanged(false);
    else if (source == m_Sources[0].Get())
        OnPrimaryChanged(true, kind);
    else if (source == m_Sources[1].Get())
        OnPrimaryChanged(false, kind);
    else if (source == this || source == m_Disable.Get())
        UpdateEnabled();
    else
        UpdateManual();
    return true;
}

void CModule_Apology::Schedule(EAction action, uint32_t delayMs)
{
    ScheduleAction(m_Timers[action], delayMs, ActionLabel("Apology", ad::kActionLabels[action]));
}

// Leaves the update and suspension timers running. Cancelling the latter would keep detection
// suspended, since its expiry clears the flag.
void CModule_Apology::CancelChecks()
{
    CancelAction(m_Timers[eeDetect]);
    CancelAction(m_Timers[eeSilence]);
    CancelAction(m_Timers[eeRecover]);
}

// Records the configured source a target now carries, or null if its feed is none of them, which
// makes IsDisabled() true. A source that differs from the one Apply() announced as expected is
// treated as a switch from outside and suspends detection if the settings allow it.
void CModule_Apology::OnTargetChanged(bool left)
{
    CmSignal* target = (left ? m_LeftTarget : m_RightTarget).Get();
    if (!target)
        return;
    CmSignal* upstream = target->GetUpstreamSource();
    CmSignal* configured = nullptr;
    for (int c : {0, 2, 4, 1, 3, 5})
        if (upstream && upstream == m_Sources[c].Get())
        {
            configured = upstream;
            break;
        }
    bool suspend = false;
    bool wasNone = false;
    {
        std::lock_guard lock(StateLock());
        CComponentPointer<CmSignal>& current = left ? m_CurrentLeft : m_CurrentRight;
        const CmSignal*& expected = left ? m_pExpectedLeft : m_pExpectedRight;
        wasNone = current.Get() == nullptr;
        if (upstream != current.Get())
        {
            CancelChecks();
            Schedule(eeUpdate, ad::kUpdateMs);
            // Coming from no configured source, the expectation is dropped, so the new feed
            // suspends detection even if Apply() asked for it.
            if (wasNone)
                expected = nullptr;
        }
        current = configured;
        if (configured)
        {
            suspend = configured != expected;
            m_bChannelCheckPending = true;
        }
    }
    if (!configured)
    {
        if (!wasNone)
            TraceHighlighted("\v%s - Apology(%s): %s%s <= Out of Scope!\v", FormatCurrentTimeOfDay().c_str(),
                             GetName().c_str(), left ? "Left:  " : "Right: ", Text(target).c_str());
        return;
    }
    if (suspend)
        SuspendDetection();
    if (!IsDisabled() && !IsDetectionSuspended())
        Schedule(eeDetect, ad::kDetectMs);
}

// Watches what feeds the two channels of source 1. Feed and request time together identify a
// change, and the first sighting is recorded without counting. Both are stored before kind is
// looked at, so a later notification with the same pair is ignored.
void CModule_Apology::OnPrimaryChanged(bool left, uint32_t kind)
{
    CmSignal* primary = m_Sources[left ? 0 : 1].Get();
    if (!primary)
        return;
    CmSignal* feed = primary->GetUpstreamSource();
    const uint64_t stamp = primary->GetState()->GetRequestTime();
    bool counts = false;
    {
        std::lock_guard lock(StateLock());
        const int side = left ? 0 : 1;
        if (feed == m_PrimaryFeed[side].Get() && stamp == m_PrimaryStamp[side])
            return;
        const bool seenBefore = m_PrimaryFeed[side].Get() != nullptr;
        m_PrimaryFeed[side] = feed;
        m_PrimaryStamp[side] = stamp;
        counts = seenBefore && m_Settings.recoverOnSourceChange;
    }
    if (!counts || kind != ad::kStateChanged)
        return;
    TraceHighlighted("\v%s - Apology(%s): Auto Recovery triggered by change on %s. (%s)\v",
                     FormatCurrentTimeOfDay().c_str(), GetName().c_str(), Text(primary).c_str(),
                     FormatTimeOfDay(stamp).c_str());
    SuspendDetection();
    Apply(1, "(Auto Recover)");
}

void CModule_Apology::UpdateEnabled()
{
    const std::string name = GetName();
    if (IsDisabled())
    {
        // Check() doesn't ask again whether the module is disabled when one of these timers fires,
        // so they have to be cancelled here.
        CancelChecks();
        LogMessage("Apology/Backup Module \"%s\" has been disabled", name.c_str());
        TraceHighlighted("%s", Line("\v%s - Apology(%s): Module Disabled\v").c_str());
        return;
    }
    Schedule(eeDetect, ad::kDetectMs);
    {
        std::lock_guard lock(StateLock());
        m_bChannelCheckPending = true;
        m_bSilenceCheckPending = true;
    }
    LogMessage("Apology/Backup Module \"%s\" has been enabled", name.c_str());
    TraceHighlighted("%s", Line("\v%s - Apology(%s): Module Enabled\v").c_str());
}

// Handles the manual GPI and, through the flag at the end, silence changes. The start of a manual
// apology requests mode 7 at once, unless the targets are already on the third source; its end
// requests nothing directly and leaves the way back to the next check.
void CModule_Apology::UpdateManual()
{
    if (!IsDisabled())
    {
        const bool manual = IsManualApology();
        bool changed = false;
        {
            std::lock_guard lock(StateLock());
            changed = manual != m_bManualActive;
            m_bManualActive = manual;
        }
        if (changed)
        {
            const std::string name = GetName();
            LogMessage(manual ? "Apology Module \"%s\" Manual Apology is active"
                              : "Apology Module \"%s\" Manual Apology is inactive",
                       name.c_str());
            TraceHighlighted("%s", Line(manual ? "\v%s - Apology(%s): Manual Apology Active\v"
                                               : "\v%s - Apology(%s): Manual Apology Inactive\v")
                                       .c_str());
        }
        CmSignal* left = CurrentSource(true);
        CmSignal* right = CurrentSource(false);
        const bool leftOff = m_LeftTarget.Get() && m_Sources[4].Get() && left != m_Sources[4].Get();
        const bool rightOff = m_RightTarget.Get() && m_Sources[5].Get() && right != m_Sources[5].Get();
        if (changed && manual && (leftOff || rightOff))
            Apply(7, "Manual Apology");
        if (!IsDetectionSuspended())
            Schedule(eeDetect, ad::kDetectMs);
    }
    // Set even while the module is disabled or suspended: the flag waits for the next detect run,
    // so the change isn't lost.
    std::lock_guard lock(StateLock());
    m_bSilenceCheckPending = true;
}

// Does nothing when the setting is off, and callers carry on with detection. Otherwise checks are
// blocked until the timer fires, while the pending flags remember what arrives meanwhile.
void CModule_Apology::SuspendDetection()
{
    uint32_t time = 0;
    {
        std::lock_guard lock(StateLock());
        if (!m_Settings.detectSuspension)
            return;
        time = m_Settings.detectSuspensionTime;
        m_bDetectionSuspended = true;
    }
    Schedule(eeSuspend, time);
    CancelChecks();
    TraceHighlighted("\v%s - Apology(%s): Silence Detect suspended for %dms...\v", FormatCurrentTimeOfDay().c_str(),
                     GetName().c_str(), static_cast<int>(time));
}

// --- checks ------------------------------------------------------------------------------------------

void CModule_Apology::PublishModeIfChanged(int32_t mode)
{
    {
        std::lock_guard lock(StateLock());
        if (m_PublishedMode == mode)
            return;
        m_PublishedMode = mode;
    }
    PublishInteger(kParameterMode, mode);
}

void CModule_Apology::OnTimelineEvent(std::shared_ptr<CTimeline_Timer> timer)
{
    for (int action = 0; action < eeActionCount; ++action)
        if (IsAction(m_Timers[action], timer))
        {
            Check(static_cast<EAction>(action));
            return;
        }
}

void CModule_Apology::Check(EAction action)
{
    // Runs even while detection is suspended. It publishes what the targets carry now, so the
    // published mode can drop to 0 while m_CurrentMode keeps the last recognised one.
    if (action == eeUpdate)
    {
        int32_t mode = 0;
        BuildChannelMask(mode);
        PublishModeIfChanged(mode);
        return;
    }
    // After a suspension, control goes on into the detect part and picks up the checks marked
    // meanwhile. A disabled module stops here, because CancelChecks() doesn't reach this timer.
    if (action == eeSuspend)
    {
        {
            std::lock_guard lock(StateLock());
            m_bDetectionSuspended = false;
        }
        TraceHighlighted("%s", Line("\v%s - Apology(%s): ~CASilence Detect suspended delay complete...\v").c_str());
        if (IsDisabled())
            return;
    }
    if (IsDetectionSuspended())
        return;
    const SSettings settings = GetSettings();
    int32_t current = 0;
    {
        std::lock_guard lock(StateLock());
        current = m_CurrentMode;
    }
    if (action == eeRecover || action == eeSilence)
    {
        const uint32_t usable = BuildSilenceMask();
        const ad::Row* table = action == eeRecover ? (settings.apologyMode ? ad::kRecoverApology : ad::kBackup)
                                               : (settings.apologyMode ? ad::kSilenceApology : ad::kBackup);
        // Recovery starts at slot 1 because it is meant to leave the current mode. Silence starts
        // at slot 0: a current mode that has become usable again is chosen, and Apply() skips
        // sides already connected to it.
        const int32_t mode = current >= 1 && current <= 9 ? ad::FirstUsable(table[current], action == eeRecover ? 1 : 0, usable) : 0;
        if (mode)
        {
            Apply(mode, action == eeRecover ? "(Recover)" : "(Silence)");
            return;
        }
        // An unresolved silence raises the output, and the detect part clears it once the current
        // mode is usable. A recovery without a candidate just stays where it is.
        if (action == eeSilence)
        {
            const std::string name = GetName();
            LogMessage("Apology/Backup Module \"%s\" could not resolve silence", name.c_str());
            TraceText(FormatPrintf("\v*** Apology/Backup Module \"%s\" could not resolve silence\v", name.c_str()), 'G');
            SetGpo(m_AllSilence.Get(), true);
        }
        return;
    }
    // Detect, and what follows the end of a suspension.
    bool channelCheck = false, silenceCheck = false;
    {
        std::lock_guard lock(StateLock());
        channelCheck = std::exchange(m_bChannelCheckPending, false);
    }
    if (channelCheck)
    {
        int32_t mode = 0;
        const uint32_t mask = BuildChannelMask(mode);
        int32_t old = 0;
        bool changed = false;
        {
            std::lock_guard lock(StateLock());
            old = m_CurrentMode;
            // Mode 0 doesn't replace the last recognised mode. A new mask forces a silence check,
            // since other channels are now in use.
            changed = mode != 0 && mask != m_LastChannelMask;
            if (changed)
            {
                m_bSilenceCheckPending = true;
                m_LastChannelMask = mask;
                m_CurrentMode = mode;
            }
            current = m_CurrentMode;
        }
        if (changed)
        {
            CancelChecks();
            TraceHighlighted("\v%s - Apology(%s): Channel connections have changed... %s < %s \v",
                             FormatCurrentTimeOfDay().c_str(), GetName().c_str(), ShortName(mode), ShortName(old));
        }
        PublishModeIfChanged(current);
    }
    {
        std::lock_guard lock(StateLock());
        silenceCheck = std::exchange(m_bSilenceCheckPending, false);
    }
    if (!silenceCheck)
        return;
    // Drops a silence or recovery timer that is already running, so its delay counts from the
    // latest change.
    CancelChecks();
    const uint32_t usable = BuildSilenceMask();
    if (current >= 1 && current <= 9 && (usable & (1u << current)))
    {
        SetGpo(m_AllSilence.Get(), false);
        const bool cross = settings.crossSourceRecovery;
        // Decides whether a recovery starts, not where it goes: the table is consulted when the
        // timer fires. With cross-source recovery a usable mode 1, 4 or 7 is enough, otherwise it
        // takes the L/R mode of the same source.
        const auto recoverFromMono = [&](int sameSource) {
            const bool any = cross ? ad::AnyUsable(usable, {1, 4, 7}) : ad::AnyUsable(usable, {sameSource});
            if (settings.recoverFromMono && any)
                Schedule(eeRecover, settings.recoverFromMonoDelay);
        };
        const bool fromApology = settings.recoverFromApology && settings.apologyMode && (usable & 0xFE) != 0;
        // Modes 1 and 4 aren't listed, so no recovery starts from them; a move from source 2 back
        // to source 1 needs another cause.
        switch (current)
        {
        case 2:
        case 3: recoverFromMono(1); break;
        case 5:
        case 6: recoverFromMono(4); break;
        case 7:
            if (fromApology)
                Schedule(eeRecover, settings.recoverFromApologyDelay);
            break;
        case 8:
        case 9:
            if (fromApology)
                Schedule(eeRecover, settings.recoverFromApologyDelay);
            else
                recoverFromMono(7);
            break;
        default: break;
        }
        return;
    }
    TraceSilenceState(usable, current);
    // Three modes share a source, so mode 5 gives (5 - 1) / 3 = 1, the response time of source 2.
    // Without a recognised mode no timer starts.
    if (current >= 1 && current <= 9)
        Schedule(eeSilence, settings.responseTime[(current - 1) / 3]);
}

// Despite its name, silenceMask holds usable modes: a set mono bit prints a plus. A source whose
// mono modes aren't allowed therefore prints a minus even when it isn't silent. During a manual
// apology channels 0 to 3 are left out, as they are forced silent.
void CModule_Apology::TraceSilenceState(uint32_t silenceMask, int32_t mode) const
{
    if (!IsFormattedTraceOn())
        return;
    bool manual = false;
    {
        std::lock_guard lock(StateLock());
        manual = m_bManualActive;
    }
    std::string parts;
    for (int c = 0; c < kChannels; ++c)
    {
        if (manual && c < 4)
            continue;
        const CGpi* gpi = m_Silence[c].Get();
        if (!gpi)
            parts += "~CC, {N/A}";
        else
            parts += std::string((silenceMask & ad::kMonoMode[c]) ? "~CC, ~CB+" : "~CC, ~CA-") + Text(gpi);
    }
    TraceHighlighted(manual ? "\v%s - Apology(%s): Manual Apology... (%04x:%04x%s~CC)\v"
                            : "\v%s - Apology(%s): Silence or Mono issue found... (%04x:%04x%s~CC)\v",
                     FormatCurrentTimeOfDay().c_str(), GetName().c_str(), silenceMask, 1u << (mode & 31),
                     parts.c_str());
}

// --- switching ---------------------------------------------------------------------------------------

void CModule_Apology::Apply(int32_t mode, const char* reason)
{
    // A mode outside 1 to 9 finds no sources, so nothing is requested, but the expectations below
    // are still cleared.
    CmSignal* left = nullptr;
    CmSignal* right = nullptr;
    if (mode >= 1 && mode <= 9)
    {
        left = m_Sources[ad::kModeChannels[mode][0]].Get();
        right = m_Sources[ad::kModeChannels[mode][1]].Get();
    }
    CmSignal* leftTarget = m_LeftTarget.Get();
    CmSignal* rightTarget = m_RightTarget.Get();
    const std::string time = FormatCurrentTimeOfDay();
    const std::string name = GetName();
    if (leftTarget)
        TraceHighlighted("\v%s - Apology(%s): %s - Connecting left:   %s <- %s - %s\v", time.c_str(), name.c_str(),
                         ShortName(mode), Text(leftTarget).c_str(), Text(left).c_str(), reason);
    if (rightTarget)
        TraceHighlighted("\v%s - Apology(%s): %s - Connecting right:  %s <- %s - %s\v", time.c_str(), name.c_str(),
                         ShortName(mode), Text(rightTarget).c_str(), Text(right).c_str(), reason);
    CmSignal* currentLeft = nullptr;
    CmSignal* currentRight = nullptr;
    {
        std::lock_guard lock(StateLock());
        // Recorded before the requests go out, because OnTargetChanged() compares the resulting
        // feed with them. The lock is released again before RequestConnect() is called.
        m_pExpectedLeft = left;
        m_pExpectedRight = right;
        currentLeft = m_CurrentLeft.Get();
        currentRight = m_CurrentRight.Get();
    }
    if (leftTarget && left && left != currentLeft)
        leftTarget->RequestConnect(this, left);
    if (rightTarget && right && right != currentRight)
        rightTarget->RequestConnect(this, right);
}

// --- published tree ----------------------------------------------------------------------------------

void CModule_Apology::DescribeParameters(CEmber_Container& answer)
{
    auto* mode = new CGlow_Parameter(kParameterMode, "Mode");
    mode->AddIntegerValue(GetPublishedMode());
    mode->AddWritable(true);
    mode->AddEnumeration(ad::kModeEnumeration);
    answer.AddChild(mode);
    auto* reset = new CGlow_Parameter(kParameterReset, "Reset");
    reset->AddIntegerValue(0);
    reset->AddWritable(true);
    reset->AddEnumeration("Reset");
    reset->AddBoolean(kEmberClassApplication, eeEmberField_Trigger, true);
    answer.AddChild(reset);
}

// Outside commands suspend detection first, so with suspension enabled the chosen mode isn't
// checked for silence at once. Reset ignores the written value and requests mode 1; other
// parameter numbers do nothing.
void CModule_Apology::WriteParameter(uint32_t number, int64_t value)
{
    if (number == kParameterMode)
    {
        SuspendDetection();
        Apply(static_cast<int32_t>(value), "(Extern: Mode)");
    }
    else if (number == kParameterReset)
    {
        SuspendDetection();
        Apply(1, "(Extern: Reset)");
    }
}
