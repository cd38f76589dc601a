#pragma once

// Test-only components of the scenario configurations (included only by tests): a door contact
// with its alarm and lamp, and a scheduled event of the first timeline channel.

#include <cstdint>
#include <string>

#include "app/example_studio.h"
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

/// The alarm whose trigger is input GPI `door`, or null (a configuration may hold other alarms).
inline CModule_Alarm* AlarmOnDoor(CMatrix& root, int32_t door)
{
    for (CMatrix_Component* component : root.GetModules())
        if (auto* alarm = DynamicDowncast<CModule_Alarm>(component);
            alarm && alarm->GetTrigger() && alarm->GetTrigger()->GetNumber() == door)
            return alarm;
    return nullptr;
}

/// The GPI of that direction and number, or null.
inline CGpi* GpiNumbered(CMatrix& root, int32_t direction, int32_t number)
{
    for (CMatrix_Component* component : root.GetGpis())
        if (auto* gpi = DynamicDowncast<CGpi>(component); gpi && gpi->GetDirection() == direction && gpi->GetNumber() == number)
            return gpi;
    return nullptr;
}

/// An event of the configuration's first timeline channel, named, with one occurrence of a
/// minute tomorrow and its system name; listed in the configuration (under the engine lock).
inline CTimeline_Event* AddEventTomorrow(CMatrix& root, const std::string& name)
{
    CTimeline_Event* event = example_studio::AddEventTomorrow(root, root.GetTimelineChannels().GetHead(), name);
    event->MakeUniqueSysN();
    return event;
}

}  // namespace studio_test
