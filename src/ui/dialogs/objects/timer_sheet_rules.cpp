/*
 * Converts between seconds and times of day, and copies a timer's settings to and from the plain
 * record that the page edits. LoadSettings takes no lock, so its caller holds the engine lock;
 * StoreSettings takes the write lock itself.
 */
#include "ui/dialogs/objects/timer_sheet_rules.h"

#include <algorithm>

#include "core/read_write_lock.h"
#include "core/utility.h"
#include "document/matrix_document.h"
#include "engine/request_queue.h"
#include "timing/count_timer.h"
#include "timing/gpi.h"

namespace timer_sheet {

int32_t SecondsOfDay(const STimeOfDay& time) { return time.hours * 3600 + time.minutes * 60 + time.seconds; }

// 5415 seconds give 5415 / 3600 = 1 hour, 90 % 60 = 30 minutes and 5415 % 60 = 15 seconds. Hours
// are not wrapped at 24.
STimeOfDay TimeOfDay(int32_t seconds)
{
    seconds = std::max(seconds, 0);
    return {seconds / 3600, seconds / 60 % 60, seconds % 60};
}

STimerSettings LoadSettings(const CTimer& timer)
{
    STimerSettings settings;
    settings.name = timer.GetName();
    settings.clockSynchronous = timer.IsClockSynchronous();
    settings.stopsAtTimeout = timer.StopsAtTimeout();
    settings.countdownStart = timer.GetCountdown();
    settings.timeout = timer.GetTimeout();
    settings.running = timer.GetRunningGpi();
    settings.zero = timer.GetZeroGpi();
    settings.timeoutGpi = timer.GetTimeoutGpi();
    return settings;
}

// The cast gives null for a null component too, so an empty drop button needs no check of its own.
CGpi* LinkedGpi(CMatrix_Component* component) { return dynamic_cast<CGpi*>(component); }

std::string SheetTitle(const CTimer* timer) { return "Timer Edit - " + (timer ? timer->GetName() : std::string("new Timer")); }

CTimer* StoreSettings(CMatrix_Document& document, CTimer* timer, const STimerSettings& settings)
{
    {
        // One write lock spans creation, all setters and the joining of the list, so no reader
        // that takes the lock sees a half-filled timer.
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        if (!timer)
            timer = new CTimer(&document.GetCommissioner());
        timer->SetName(CollapseBlanks(settings.name));
        timer->SetClockSynchronous(settings.clockSynchronous);
        timer->SetGpis(LinkedGpi(settings.running), LinkedGpi(settings.zero), LinkedGpi(settings.timeoutGpi));
        timer->SetStopsAtTimeout(settings.stopsAtTimeout);
        timer->SetCountdown(settings.countdownStart);
        timer->SetTimeout(settings.timeout);
        timer->AddToTimerList();
    }
    // Runs after the inner block has released the engine lock.
    document.SetModifiedFlag(true);
    return timer;
}

}  // namespace timer_sheet
