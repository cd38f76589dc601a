// What the scheduled-event files and the reporting operations use of timelines. The timeline
// subsystem implements ITimelineEvent on its scheduled event (CTimeline_Event) and
// ITimelineChannel on its channel (CTimeline_Channel), and installs CTimelineServices with their
// classes and the factory of the internal "Reporting" channel. Until then the services are
// the "not built" ones: no class (no event can be read from a file) and no channel is made;
// each traces once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/matrix_component.h"

class CMatrix;
class CxArchive;

class ITimelineChannel
{
public:
    virtual CMatrix_Component* GetChannelComponent() = 0;
    /// Counts a change of one of the channel's events (atomically).
    virtual void NoteChanged() = 0;
    /// The changed counter, exchanged with 0 in one step.
    virtual uint32_t TakeChanged() = 0;

protected:
    ~ITimelineChannel() = default;
};

class ITimelineEvent
{
public:
    virtual CMatrix_Component* GetEventComponent() = 0;
    /// The event's channels in order (empty slots left out).
    virtual std::vector<CMatrix_Component*> GetChannels() const = 0;
    /// Adds a channel unless the event has it; true when added.
    virtual bool AddChannel(CMatrix_Component* channel) = 0;
    /// Removes a channel; true when the event had it.
    virtual bool RemoveChannel(CMatrix_Component* channel) = 0;
    /// Whether the event has its short identifier; GenerateShortId gives it a new unique one.
    virtual bool HasShortId() const = 0;
    virtual void GenerateShortId() = 0;
    /// Rebuilds the event's secondary actions.
    virtual void CollectSecondaries() = 0;

protected:
    ~ITimelineEvent() = default;
};

inline ITimelineEvent* AsTimelineEvent(CMatrix_Component* component)
{
    return dynamic_cast<ITimelineEvent*>(component);
}
inline ITimelineChannel* AsTimelineChannel(CMatrix_Component* component)
{
    return dynamic_cast<ITimelineChannel*>(component);
}

struct CTimelineServices
{
    /// The class of scheduled events and of channels; null while not built.
    const CRuntimeClass* eventClass = nullptr;
    const CRuntimeClass* channelClass = nullptr;
    /// Declares the classes an event owns in its files (occurrences, stored presets, commands)
    /// to the archive, besides the event class.
    void (*addOwnedClasses)(CxArchive& ar) = nullptr;
    /// A new channel of the configuration with its flag set, the kind value 2 and the texts
    /// "Reporting", "Reports", "Internal Channel"; null when none can be made.
    CMatrix_Component* (*createReportingChannel)(CMatrix& root) = nullptr;
};

/// Installs the services (all at once) and returns the ones installed before; entries left null
/// get the "not built" ones.
CTimelineServices SetTimelineServices(const CTimelineServices& services);
/// The services installed now (a copy); never a null function.
CTimelineServices GetTimelineServices();
