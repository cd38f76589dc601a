// The countdowns of the close, instance and shut-down dialogs, without widgets: the dialogs
// feed them their timer ticks and the clock and show what they return.
//
// The live close counts timer ticks of 100 ms: OK is enabled on the hundredth (ten seconds), the
// progress bar shows the ticks before that. The seconds countdowns count from their construction
// on a millisecond clock: each update works out the seconds left, shows a changed value once and
// closes on the first update that finds the value at 0 or below (so 0 is shown for up to a
// second). The instance countdown also tries the instance lock for up to 10 ms on each update
// and closes with OK once it is obtained.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace life_cycle {

enum class EDialogEnd
{
    Ok,
    Cancel
};

/// The live configuration close: OK waits for the hundredth timer tick.
class CLiveCloseTicks
{
public:
    static constexpr uint32_t kTickMs = 100;
    static constexpr uint32_t kTicksUntilOk = 100;

    /// One tick of the 100 ms timer; true on the tick that enables OK.
    bool OnTick();
    bool IsOkEnabled() const { return m_Ticks >= kTicksUntilOk; }
    /// The progress bar's position (0..100).
    int32_t Progress() const { return static_cast<int32_t>(m_Ticks); }

private:
    uint32_t m_Ticks = 0;
};

enum class ECountdown
{
    InstanceRunning,       ///< 30 s, tries the instance lock; ends with Cancel
    InstanceMonitoring,    ///< 10 s, ends with OK (start now)
    ShutdownWhileRunning   ///< 10 s, ends with Cancel (closes itself)
};

/// A countdown of whole seconds from its construction.
class CSecondsCountdown
{
public:
    static constexpr uint32_t kTickMs = 100;

    struct SStep
    {
        std::optional<EDialogEnd> end;   ///< set: the dialog closes with this result
        std::optional<std::string> text; ///< set: the countdown text changed to this
    };

    CSecondsCountdown(ECountdown kind, uint64_t startMs);

    /// One update at `nowMs`. `tryLock` (instance countdown only) waits up to 10 ms for the
    /// instance lock; true when it was obtained.
    SStep Update(uint64_t nowMs, const std::function<bool()>& tryLock = {});

    int32_t SecondsLeft() const { return m_SecondsLeft; }
    static uint32_t Seconds(ECountdown kind) { return kind == ECountdown::InstanceRunning ? 30 : 10; }
    /// "Application will close in 30 seconds..." and its kin.
    static std::string Text(ECountdown kind, int32_t seconds);

private:
    ECountdown m_Kind;
    uint64_t m_StartMs;
    int32_t m_SecondsLeft = 999;  // so that the first update always writes the text
};

}  // namespace life_cycle
