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
