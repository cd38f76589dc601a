// What the GPI state tables, the GPI and timer requests and the state files use of GPI
// components and count timers. The GPI subsystem implements IGpi on its GPI component (CGpi)
// and ICountTimer on its count timer (CTimer); the configuration's GPI and timer lists hold
// them as components, and AsGpi / AsCountTimer find the interface. Until those classes exist
// no component answers, so the lists hold nothing a GPI request could reach.
//
// Levels: the raw level is the one in the state table; the logical level (what panels,
// modules and reports show) is the raw level inverted when the GPI's invert flag is set.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/matrix_component.h"

/// The two state tables: a GPI's direction code names its table.
enum EGpiTable : int32_t
{
    eeGpiTable_Inputs = 0,
    eeGpiTable_Outputs = 1,
};

/// Values of a change request (GpiRequestValue).
enum EGpiRequestValue : int32_t
{
    eeGpiValue_Clear = 0,
    eeGpiValue_Set = 1,
    eeGpiValue_PulseHigh = 2,  // 1 now, 0 after 500 ms
    eeGpiValue_PulseLow = 3,   // 0 now, 1 after 500 ms
};

class IGpi
{
public:
    /// The GPI as a configuration component.
    virtual CMatrix_Component* GetGpiComponent() = 0;
    /// 0 input, 1 output; any other value has no table.
    virtual int32_t GetGpiDirection() const = 0;
    /// 0..65535 while bound; -1 while the number is being released.
    virtual int32_t GetGpiNumber() const = 0;
    /// The GPI's name.
    virtual std::string GetGpiName() const = 0;
    /// Its comment; one beginning "NORV=" names audio-router control points.
    virtual std::string GetGpiComment() const = 0;
    /// Texts logged when the logical level becomes 1 ("Log on Signalled") and 0.
    virtual std::string GetSignalledText() const = 0;
    virtual std::string GetNonSignalledText() const = 0;
    /// "suppress default logging": its request lines stay out of the daily log.
    virtual bool IsLoggingSuppressed() const = 0;
    /// The options "Set to \"True\" on Startup" and "Persistent".
    virtual bool IsSetOnStartup() const = 0;
    virtual bool IsPersistent() const = 0;

    /// The raw level and the logical level.
    virtual bool GetRawState() const = 0;
    virtual bool GetState() const = 0;
    /// The level and applied time of its state entry; false without an entry.
    virtual bool GetStateEntry(int32_t& level, uint64_t& appliedTime) const = 0;

    // Called by the document while it executes GPI requests on the "GPIs" thread.

    /// Mirrors the raw level into signal tally bits and vBits; true when a signal bit changed.
    virtual bool Induce(uint64_t time) = 0;
    /// The level a logic output should have now (an input: its raw level).
    virtual bool EvaluateOutput() = 0;
    /// Applies a computed level to the output entry; true when the level changed.
    virtual bool ApplyLogicResult(uint64_t time, CMatrix_Component* requester, bool level) = 0;
    /// Propagates a confirmed change along the GPI's items; true when anything changed.
    virtual bool PropagateState(uint64_t time) = 0;
    /// Starts a 500 ms pulse of value 2 or 3.
    virtual void StartPulse(int32_t value) = 0;

protected:
    ~IGpi() = default;
};

/// A count timer's commands (the five actions ignore a command older than the timer's last
/// change).
class ICountTimer
{
public:
    virtual CMatrix_Component* GetTimerComponent() = 0;
    /// The timer's current time (100-ns units).
    virtual uint64_t GetClock() const = 0;
    virtual void Start(uint64_t time) = 0;
    virtual void Pause(uint64_t time) = 0;
    virtual void Stop(uint64_t time) = 0;
    virtual void Reset(uint64_t time) = 0;
    virtual void Restart(uint64_t time) = 0;

protected:
    ~ICountTimer() = default;
};

/// What control panels ask of a GPI beyond IGpi: its commands, its label and the items that the
/// assignment keys make and remove (the GPI subsystem implements it on CGpi; AsGpiControl finds
/// it). Items are the GPI's own components; an item's assignment number tells which key made it
/// (the key's parameter: its tally bits or its input number).
class IGpiControl
{
public:
    /// Outputs only (an input ignores them): a request of level 1, of level 0, of the inverse of
    /// the pending level; `requester` is named in the request.
    virtual bool SetOutput(CMatrix_Component* requester) = 0;
    virtual bool Clear(CMatrix_Component* requester) = 0;
    virtual bool Toggle(CMatrix_Component* requester) = 0;
    /// "I-%03d", "O-%03d" or "?-%03d", followed by " - " and the name when asked.
    virtual std::string GetLabel(bool withName) const = 0;
    /// The key picture of a size class (0 36 x 24, 1 64 x 32): the GPI's own, else one drawn
    /// for it; null when there is none.
    virtual CMatrix_Component* GetKeyPicture(int32_t size) = 0;
    /// The GPI's own key picture of a size class (the one a key's picture edit changes).
    virtual CMatrix_Component* GetUserKeyPicture(int kind) const = 0;
    virtual void SetUserKeyPicture(int kind, CMatrix_Component* picture) = 0;

    /// The target items (what the GPI drives) or the input items (what feeds an output).
    virtual std::vector<CMatrix_Component*> GetBindingItems(bool input) const = 0;
    /// The component an item binds the GPI to (a crosspoint, a signal, another GPI), or null.
    virtual CMatrix_Component* GetBindingTarget(const CMatrix_Component* item) const = 0;
    virtual int32_t GetBindingAssignment(const CMatrix_Component* item) const = 0;
    virtual void SetBindingAssignment(CMatrix_Component* item, int32_t assignment) = 0;
    /// The target item for the component, made when missing (null when none can be made);
    /// `side` 1 the source side, 2 the target side of a signal.
    virtual CMatrix_Component* GetOrCreateBinding(CMatrix_Component* target, int32_t side) = 0;
    /// A new item for the component (outputs only; a signal target takes the first free tally
    /// bit of its side); null when none can be made.
    virtual CMatrix_Component* AddBinding(CMatrix_Component* target, int32_t side, bool input) = 0;
    /// Removes and deletes one of the GPI's items; false when it is not the GPI's.
    virtual bool RemoveBinding(CMatrix_Component* item) = 0;
    /// Moves a signal item to tally bit 0..31; false when the bit is taken.
    virtual bool AssignBindingBit(CMatrix_Component* item, int32_t bit) = 0;

    /// The step table of an output: its length, the steps any item uses (highest used + 1), the
    /// first step from `first` on that no item uses, and one cell.
    virtual int32_t GetStepCount() const = 0;
    virtual void SetStepCount(int32_t steps) = 0;
    virtual int32_t GetUsedStepCount() const = 0;
    virtual int32_t FindFreeStep(int32_t first) const = 0;
    virtual void SetStepValue(int32_t step, CMatrix_Component* item, uint8_t value) = 0;

protected:
    ~IGpiControl() = default;
};

/// The run state of a count timer (the timer subsystem implements it on CTimer).
class ICountTimerState
{
public:
    enum ETimerState : int32_t
    {
        eeTimer_Stopped = 0,
        eeTimer_Running = 1,
        eeTimer_Paused = 2,
        eeTimer_Final = 3,
    };
    virtual int32_t GetTimerState() const = 0;

protected:
    ~ICountTimerState() = default;
};

/// The GPI behind a component, or null.
inline IGpi* AsGpi(CMatrix_Component* component) { return dynamic_cast<IGpi*>(component); }
inline const IGpi* AsGpi(const CMatrix_Component* component) { return dynamic_cast<const IGpi*>(component); }
/// The count timer behind a component, or null.
inline ICountTimer* AsCountTimer(CMatrix_Component* component) { return dynamic_cast<ICountTimer*>(component); }
/// The GPI's panel operations, or null.
inline IGpiControl* AsGpiControl(CMatrix_Component* component) { return dynamic_cast<IGpiControl*>(component); }
/// The timer's run state, or null.
inline const ICountTimerState* AsCountTimerState(const CMatrix_Component* component)
{
    return dynamic_cast<const ICountTimerState*>(component);
}

class CMatrix;

/// The repairs of a configuration's GPIs after loading that need the GPI classes (the GPI
/// subsystem installs them): the "NULL" GPI (input 0) made when missing and given its options;
/// every GPI link given its back link (traced "****** Found dangling GPI link %s in %s...").
/// Not built: each traces once and does nothing.
struct CGpiRepairServices
{
    void (*ensureSystemGpi)(CMatrix& root) = nullptr;
    void (*repairGpiLinks)(CMatrix& root) = nullptr;
};

/// Installs the services (entries left null get the "not built" ones); returns the previous.
CGpiRepairServices SetGpiRepairServices(const CGpiRepairServices& services);
CGpiRepairServices GetGpiRepairServices();

/// The GPI repairs of a loaded configuration, in their order: GPIs of the obsolete direction 2
/// are deleted (the configuration marked modified), then the system GPI and the links
/// (CGpiRepairServices).
void RepairGpisAfterLoad(CMatrix& root);
