// What the reporting operations use of alarm modules. The logic-module subsystem implements
// IAlarmModule on its alarm module (CModule_Alarm); AsAlarmModule finds it behind a component.
#pragma once

#include "core/matrix_component.h"

class CmReportingEvent;

class IAlarmModule
{
public:
    /// Fills a new reporting entry from the module's own data (texts, processing owner).
    virtual void FillReportingEntry(CmReportingEvent& entry) = 0;

protected:
    ~IAlarmModule() = default;
};

/// The alarm module behind a component, or null.
inline IAlarmModule* AsAlarmModule(CMatrix_Component* component) { return dynamic_cast<IAlarmModule*>(component); }

/// The acknowledgement of an alarm event by its module (the logic-module subsystem implements it
/// on CModule): the document acknowledges the event and its linked events at `time`; then a
/// module bound to a secondary panel context lets go of it and has that context acknowledge its
/// alarm events and reset its scopes.
class IAlarmAcknowledgement
{
public:
    virtual void AcknowledgeEvent(uint64_t time, CmReportingEvent* event, CMatrix_Component* acknowledger) = 0;

protected:
    ~IAlarmAcknowledgement() = default;
};

inline IAlarmAcknowledgement* AsAlarmAcknowledgement(CMatrix_Component* component)
{
    return dynamic_cast<IAlarmAcknowledgement*>(component);
}
