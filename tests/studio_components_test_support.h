#pragma once

// Test-only components of the scenario configurations (included only by tests): a door contact
// with its alarm and lamp, and a scheduled event of the first timeline channel.

#include <cstdint>
#include <string>

#include "core/precise_clock.h"
#include "model/matrix.h"
#include "modules/alarm.h"
#include "timing/gpi.h"
#include "timing/timeline_event.h"

namespace studio_test {

/// A door contact (input `door`, logged "Open" and "Closed"), a lamp (output `lamp`) and an alarm
/// the door triggers and the lamp shows.
inline CModule_Alarm* AddDoorAlarm(CMatrix& root, int32_t door, int32_t lamp)
{
    CCommissioner* commissioner = &root.GetCommissioner();
    auto* contact = new CGpi(commissioner);
    contact->SetNumberAndDirection(door, CGpi::kInput);
    contact->SetName("Door");
    contact->SetLogTexts("Open", "Closed");
    root.GetGpis().AddTail(contact);
    auto* light = new CGpi(commissioner);
    light->SetNumberAndDirection(lamp, CGpi::kOutput);
    light->SetName("Lamp");
    root.GetGpis().AddTail(light);
    auto* alarm = new CModule_Alarm(commissioner);
    alarm->SetTrigger(contact);
    alarm->SetSignalledGpo(light);
    root.GetModules().AddTail(alarm);
    return alarm;
}

/// An event of the configuration's first timeline channel, named, with one occurrence of a
/// minute tomorrow and its system name; listed in the configuration (under the engine lock).
inline CTimeline_Event* AddEventTomorrow(CMatrix& root, const std::string& name)
{
    auto* event = new CTimeline_Event(&root.GetTimelineCommissioner());
    event->SetName(name);
    event->AddChannel(root.GetTimelineChannels().GetHead());
    auto* rule = new CTimeline_Occurrence(event->GetCommissioner());
    const uint64_t tomorrow = GetPreciseTime() + kOccurrenceDay;
    rule->SetBegin(tomorrow);
    rule->SetEnd(tomorrow + 60 * kTicksPerSecond);
    event->AddOccurrence(rule);
    root.GetTimelineEvents().AddTail(event);
    event->MakeUniqueSysN();
    return event;
}

}  // namespace studio_test
