// What the timer sheet stores, without Qt: times of day as seconds, the record of the page and
// the store into a count timer (a new one made in the configuration when there is none).
#pragma once

#include <cstdint>
#include <string>

class CGpi;
class CMatrix_Component;
class CMatrix_Document;
class CTimer;

namespace timer_sheet {

struct STimeOfDay
{
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
};

/// hours × 3600 + minutes × 60 + seconds.
int32_t SecondsOfDay(const STimeOfDay& time);
/// The time of day a number of seconds shows (negative counts as 0).
STimeOfDay TimeOfDay(int32_t seconds);

/// What "Timer" edits of one count timer.
struct STimerSettings
{
    std::string name;
    bool clockSynchronous = true;
    bool stopsAtTimeout = true;
    int32_t countdownStart = 0;
    int32_t timeout = 0;
    /// What the three drop buttons show (any component; only a GPI is stored).
    CMatrix_Component* running = nullptr;
    CMatrix_Component* zero = nullptr;
    CMatrix_Component* timeoutGpi = nullptr;
};

/// The settings of an existing timer.
STimerSettings LoadSettings(const CTimer& timer);
/// The component as a GPI when it is one (`GetLinkedGpi`), else null.
CGpi* LinkedGpi(CMatrix_Component* component);
/// "Timer Edit - %1" with the timer's name, or "new Timer" for none.
std::string SheetTitle(const CTimer* timer);
/// Writes the settings into `timer`, or into a new timer of the configuration when it is null,
/// under the engine lock; the name trimmed with single blanks. The timer joins the configuration's
/// timer list and the document is marked modified.
CTimer* StoreSettings(CMatrix_Document& document, CTimer* timer, const STimerSettings& settings);

}  // namespace timer_sheet
