// CModule: the base of the logic modules. A module watches other components (GPIs, signals,
// crosspoints, device parameters, other modules) through component pointers, decides after
// optional delays and acts only through other subsystems' operations: connect requests on target
// signals, GPO requests, device-parameter sets and publications into the own Ember+ tree.
//
//     watched component --NotifyChanged--> OnReferenceNotify ---+
//     connect engine ----ApplyDeferral---> OnConnectRequest ----+--> module state (private lock)
//     "EventTimer" ------entry due-------> OnTimelineEvent -----+        |
//     published tree ----request---------> HandleRequest -------+        v
//                                                          connects, GPOs, sets, publications
//
// Threads: notifications arrive on the thread that changed the watched component ("Requests"
// for signals, under the notifying signal's lock; "GPIs" for GPI changes), deferred actions on
// "EventTimer", tree requests on the gadget server's thread. Each kind keeps its run-time members
// under its own innermost lock (StateLock): other components are read before it is taken, and
// connects, GPO changes, sets and publications leave after it is released.
//
// Identifier (GetShortName, GetDisplayName): the name when set, else the reflect identifier,
// else "M%08x" of the low 32 bits of the RSN. The type name of every kind is "Module".
//
// Stored base part (after the component base and MapObjectIfLegacy):
//
//     byte schema (0, read and ignored); text name
//
// Deferred actions: a kind holds one shared pointer per action; ScheduleAction creates the entry
// at the first call (order key -999, the kind's label) and moves it afterwards, so an action
// armed twice within its delay fires once, at the later time.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/component_pointer.h"

#include "core/matrix_component.h"
#include "gadgets/reflect_hub.h"

class CGpi;
class CQueued_Connect;
class CTimeline_Timer;
class CmSignal;

class CModule : public CMatrix_Component
{
    MV_DECLARE_DYNAMIC(CModule)

public:
    static constexpr uint8_t kSchema = 0;
    /// Order key of every module action.
    static constexpr int32_t kActionOrder = -999;
    /// Debug flag 28 "Modules": the decisions of the modules.
    static constexpr uint32_t kTraceModules = 0x10000000u;
    /// Debug flag 29 "Parameter Link".
    static constexpr uint32_t kTraceParameterLink = 0x20000000u;
    /// Request flag of the modules' own connects: no module takes them over.
    static constexpr uint32_t kModuleRequestFlag = 0x40;
    /// Bit 63 of a layer mask: clear on cuts, automation and the modules' own connects.
    static constexpr uint64_t kInterceptableBit = uint64_t{1} << 63;

    CModule();
    explicit CModule(CCommissioner* commissioner);
    ~CModule() override;

    // --- component ---------------------------------------------------------------------------

    void Serialize(CArchive& ar) override;
    /// "Module".
    std::string GetTypeName() const override;
    /// The module identifier (see the file comment).
    std::string GetDisplayName() const override;
    std::string GetShortName() const override;
    /// Modules watch what they point at: true, also for the probe.
    bool OnReferenceNotify(CComponent* source, uint32_t kind) override;
    /// The connect engine's offer of a connect request: OnConnectRequest for connects, false for
    /// any other request.
    bool ApplyDeferral(CQueued* request) final;
    /// True takes the connect over (the engine ends it with eeConnect_Deferral). False here.
    virtual bool OnConnectRequest(CQueued_Connect* request);

    // --- settings ----------------------------------------------------------------------------

    std::string GetName() const;
    void SetName(const std::string& name);
    /// "M%08x" of the low 32 bits of the RSN.
    std::string GetRsnIdentifier() const;
    /// The reflect identifier (set when a publishing kind registers); empty otherwise.
    std::string GetReflectIdentifier() const;

    // --- helpers of the kinds ----------------------------------------------------------------

    /// The component's boolean state: a GPI's raw level, else IBooleanState; false for none or
    /// for a component without one.
    static bool ReadBooleanInput(const CMatrix_Component* component);
    /// "{type: name}" of a component or "{null}".
    static std::string Text(const CMatrix_Component* component) { return Describe(component); }
    /// The layer mask of a request with bit 63 cleared, as two halves (low, high).
    static void InterceptedMask(uint64_t mask, int32_t& low, int32_t& high);
    /// A module connect: the target asked for the source with the given mask and flag 0x40.
    void ConnectAsModule(CmSignal* target, CmSignal* source, uint64_t mask);
    /// The modules' GPO request (outputs only): level 1 or 0 on behalf of this module.
    bool SetGpo(CGpi* gpi, bool on);
    /// Whether the server acts as zone master (a single server does not).
    static bool IsZoneMaster();

protected:
    /// "Kind(name): action".
    std::string ActionLabel(const char* kind, const char* action) const;
    /// Arms `timer` `delayMs` from now: moves an existing entry, else creates it with `label`,
    /// order key (-999 unless given) and the quiet flag. Safe from any thread.
    void ScheduleAction(std::shared_ptr<CTimeline_Timer>& timer, uint32_t delayMs, const std::string& label,
                        bool quiet = false, int32_t order = kActionOrder);
    /// Whether the fired `timer` is the entry held in `member`.
    bool IsAction(const std::shared_ptr<CTimeline_Timer>& member, const std::shared_ptr<CTimeline_Timer>& timer) const;
    /// Drops a pending action (nothing for an empty member).
    void CancelAction(std::shared_ptr<CTimeline_Timer>& member);
    /// True while the member's entry waits in the list.
    bool IsActionPending(const std::shared_ptr<CTimeline_Timer>& member) const;
    /// Releases an action entry for good (destructors).
    void ReleaseAction(std::shared_ptr<CTimeline_Timer>& member);

    /// The kind's run-time state lock (innermost: nothing is requested while it is held).
    std::mutex& StateLock() const { return m_StateLock; }

    /// Sets the reflect identifier (publishing kinds, when they register).
    void SetReflectIdentifier(const std::string& identifier);

private:
    std::string m_Name;               // guarded by the component lock
    std::string m_ReflectIdentifier;  // guarded by the component lock
    mutable std::mutex m_ActionLock;  // the action members of all kinds
    mutable std::mutex m_StateLock;
};

/// A module that publishes itself into the own Ember+ tree under "Modules\nM%08x".
class CPublishedModule : public CModule, public CReflectTarget
{
public:
    CPublishedModule() = default;
    explicit CPublishedModule(CCommissioner* commissioner) : CModule(commissioner) {}
    ~CPublishedModule() override;

    /// Registers with the hub (OnActivate of loaded modules, the constructor of new ones).
    void RegisterReflectTarget();
    void UnregisterReflectTarget();
    /// Registers; kinds that do more call this first.
    void OnActivate() override;
    /// Leaves the tree at once (a deleted module is not reachable while it waits to be freed).
    void Delete() override;
    /// The directory answer: APPLICATION 2 the name, then DescribeParameters; writes of a
    /// PRIVATE n with an APPLICATION 3 integer go to WriteParameter.
    void HandleReflectRequest(const CEmber_Container& request, CEmber_Container& answer) override;

protected:
    /// Appends one parameter container per published parameter.
    virtual void DescribeParameters(CEmber_Container& answer);
    /// A client wrote `value` to parameter `number`; nothing here.
    virtual void WriteParameter(uint32_t number, int64_t value);
};

/// A list of entries the module owns, stored in full: the count, then each slot as an object of
/// the entry class (the null object for an empty slot). Loading claims each object, so a stream
/// cannot hand one entry to two owners.
template <class T>
void SerializeOwnedEntries(CArchive& ar, CComponentPointerArray<T>& entries)
{
    if (ar.IsStoring())
    {
        ar.WriteCount(static_cast<uint64_t>(entries.GetSize()));
        for (int i = 0; i < entries.GetSize(); ++i)
            ar.WriteObject(entries.GetAt(i));
        return;
    }
    const uint64_t count = ar.ReadCount(2);
    entries.RemoveAll();
    entries.SetSize(static_cast<int>(count));
    for (int i = 0; i < entries.GetSize(); ++i)
        entries.SetAt(i, static_cast<T*>(ar.ReadOwnedObject(T::GetThisClass())));
}

/// Deletes the entries of a list the module owns and empties it.
template <class T>
void DeleteOwnedEntries(CComponentPointerArray<T>& entries, bool deferred)
{
    std::vector<T*> owned;
    for (int i = 0; i < entries.GetSize(); ++i)
        if (T* entry = entries.GetAt(i))
            owned.push_back(entry);
    entries.RemoveAll();
    for (T* entry : owned)
    {
        if (deferred)
            entry->Delete();
        else
            delete entry;
    }
}
