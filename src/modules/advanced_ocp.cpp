/*
 * Lets an operator's joystick bring that operator's camera onto a workstation monitor. A change of
 * a slot's signal makes the slot search the upstream chain for its joystick, and a change of the
 * joystick makes it read the level again and announce a difference. The module receives that
 * announcement and hands the slot to its workstations, where OnSlotChanged keeps the list of
 * active slots and requests a new source for the monitor. Tree requests arrive separately and
 * change just the assignment flags. StateLock guards the module's two entry lists; slots and
 * workstations notify and connect with their own locks released.
 */
#include "modules/advanced_ocp.h"

#include <algorithm>
#include <unordered_set>

#include "core/cx_archive.h"
#include "core/utility.h"
#include "ember/ember_container.h"
#include "model/meta_object.h"

MV_IMPLEMENT_SERIAL(CModule_AdvancedOCP, CModule, 1)
MV_IMPLEMENT_DYNAMIC(CModule_AdvancedOCP_Entry, CMatrix_Component)
MV_IMPLEMENT_SERIAL(CModule_AdvancedOCP_Workstation, CModule_AdvancedOCP_Entry, 1)
MV_IMPLEMENT_SERIAL(CModule_AdvancedOCP_Slot, CModule_AdvancedOCP_Entry, 1)

namespace {

constexpr uint8_t kEntrySchema = 0;
// BuildTree publishes this number and HandleWorkstationRequest looks for it, so both must use the
// same one.
constexpr uint32_t kSlotAssignmentNode = 1;

/// Calls `visit` for the signal and its resolved upstream sources until it returns true, a signal
/// repeats or the chain ends.
template <class Visit>
void WalkUpstream(CmSignal* signal, Visit visit)
{
    // Guards against routing loops: with A fed by B and B fed by A, the walk visits A and B, then
    // the second insert of A fails and ends it. A null start visits nothing.
    std::unordered_set<const CmSignal*> seen;
    for (CmSignal* at = signal; at && seen.insert(at).second; at = at->GetUpstreamSourceResolved())
        if (visit(at))
            return;
}

// The byte has to be consumed on loading even though its value is not used, or the fields after it
// would be read one byte off.
void SerializeVersion(CxArchive& ar)
{
    uint8_t schema = kEntrySchema;
    if (ar.IsStoring())
        ar << schema;
    else
        ar >> schema;  // every schema reads alike
}

}  // namespace

// === entries ==========================================================================================

void CModule_AdvancedOCP_Entry::SetModule(CModule_AdvancedOCP* module) { m_Module = module; }

// Works in both directions, since SerializeVersion and SerializePointer go by the archive's mode.
// The derived records continue on the returned archive, so they must call this before touching
// their own fields.
CxArchive& CModule_AdvancedOCP_Entry::SerializeHead(CArchive& archive, const char* what)
{
    CMatrix_Component::Serialize(archive);
    CxArchive& ar = RequireConfigurationArchive(archive, what);
    SerializeVersion(ar);
    ar.SerializePointer(m_Module);
    return ar;
}

// === slot =============================================================================================

CModule_AdvancedOCP_Slot::CModule_AdvancedOCP_Slot() = default;

CModule_AdvancedOCP_Slot::CModule_AdvancedOCP_Slot(CCommissioner* commissioner) : CModule_AdvancedOCP_Entry(commissioner)
{
}

// The number comes before the name here, the reverse of the workstation record. Making the two
// alike would break stored files. The joystick is not stored; it is searched again on activation.
void CModule_AdvancedOCP_Slot::Serialize(CArchive& archive)
{
    CxArchive& ar = SerializeHead(archive, "Advanced OCP slot");
    if (ar.IsStoring())
        ar << m_Number << m_Name;
    else
        ar >> m_Number >> m_Name;
    ar.SerializePointer(m_Signal);
}

// A changed signal may mean a different upstream chain, so the search runs again, and that ends
// with a read of the level. A change of the joystick itself needs just the read.
bool CModule_AdvancedOCP_Slot::OnReferenceNotify(CComponent* source, uint32_t)
{
    if (!source)
        return true;
    if (source == m_Signal.Get())
        FindJoystick();
    else if (source == m_Joystick.Get())
        UpdateJoystickState();
    return true;
}

void CModule_AdvancedOCP_Slot::FindJoystick()
{
    CGpi* found = nullptr;
    // Each visit overwrites the result, so it holds the hit that stopped the walk, or null when
    // the chain ended without one. Null then clears a joystick found earlier.
    WalkUpstream(m_Signal.Get(), [&](CmSignal* signal) {
        auto* meta = dynamic_cast<CmAssociated*>(signal->GetMetaObject());
        // An entry under this alias that is not a GPI counts as no hit, and the walk goes on
        // upstream.
        found = meta ? DynamicDowncast<CGpi>(meta->FindObjectByAlias("joystick")) : nullptr;
        return found != nullptr;
    });
    if (found != m_Joystick.Get())
    {
        m_Joystick = found;
        NotifyChanged(4);
    }
    // Runs even if the joystick stayed the same, so a repeated search also picks up a changed
    // level and a new slot gets its first evaluation.
    UpdateJoystickState();
}

void CModule_AdvancedOCP_Slot::UpdateJoystickState()
{
    const bool state = CModule::ReadBooleanInput(m_Joystick.Get());
    {
        // The scope ends before the notification because its receiver calls IsActive, which takes
        // this same non-recursive mutex.
        std::lock_guard lock(m_Lock);
        // The first evaluation passes even when nothing seems to differ: an initial false equals
        // the default m_bState, but m_bEvaluated is still false, so it is recorded and announced
        // once. A second false returns here.
        if (m_bState == state && m_bEvaluated)
            return;
        m_bState = state;
        m_bEvaluated = true;
    }
    NotifyChanged(2);
}

bool CModule_AdvancedOCP_Slot::IsActive() const
{
    std::lock_guard lock(m_Lock);
    return m_bEvaluated && m_bState;
}

// The slot's own signal is tried first, then its sources one by one. A monitor that cannot take a
// router output directly may thus still get the camera or line feeding it.
CmSignal* CModule_AdvancedOCP_Slot::FindSourceFor(CmSignal* target) const
{
    if (!target)
        return nullptr;
    CmSignal* found = nullptr;
    WalkUpstream(m_Signal.Get(), [&](CmSignal* signal) {
        if (target->CanBeFedDirectlyBy(signal))
            found = signal;
        return found != nullptr;
    });
    return found;
}

// === workstation ======================================================================================

CModule_AdvancedOCP_Workstation::CModule_AdvancedOCP_Workstation() = default;

CModule_AdvancedOCP_Workstation::CModule_AdvancedOCP_Workstation(CCommissioner* commissioner)
    : CModule_AdvancedOCP_Entry(commissioner)
{
}

// Name before number, then monitor before default source: the order is the file format.
// Assignments and the active list are left out, so a loaded workstation starts with no slot
// assigned.
void CModule_AdvancedOCP_Workstation::Serialize(CArchive& archive)
{
    CxArchive& ar = SerializeHead(archive, "Advanced OCP workstation");
    if (ar.IsStoring())
        ar << m_Name << m_Number;
    else
        ar >> m_Name >> m_Number;
    ar.SerializePointer(m_Monitor);
    ar.SerializePointer(m_Default);
}

// Changes of the monitor or default source need no reaction; switching is driven by the module
// through OnSlotChanged.
bool CModule_AdvancedOCP_Workstation::OnReferenceNotify(CComponent*, uint32_t) { return true; }

// The flags grow on demand, so a number past the end simply has not been set yet.
bool CModule_AdvancedOCP_Workstation::IsSlotAssigned(int32_t number) const
{
    std::lock_guard lock(m_Lock);
    return number >= 0 && static_cast<size_t>(number) < m_Assigned.size() && m_Assigned[static_cast<size_t>(number)];
}

// Stores the flag and nothing more: the monitor is reconsidered at the slot's next notification.
// Setting number 5 on an empty list creates six flags, 0 to 4 off.
void CModule_AdvancedOCP_Workstation::SetSlotAssigned(int32_t number, bool on)
{
    if (number < 0)
        return;
    std::lock_guard lock(m_Lock);
    if (static_cast<size_t>(number) >= m_Assigned.size())
        m_Assigned.resize(static_cast<size_t>(number) + 1, false);
    m_Assigned[static_cast<size_t>(number)] = on;
}

CModule_AdvancedOCP_Slot* CModule_AdvancedOCP_Workstation::GetCurrentSlot() const
{
    std::lock_guard lock(m_Lock);
    return m_pCurrent;
}

void CModule_AdvancedOCP_Workstation::OnSlotChanged(CModule_AdvancedOCP_Slot* slot)
{
    // Evaluated before m_Lock is taken, because IsSlotAssigned locks it too and the mutex is not
    // recursive. A slot whose assignment was removed counts as inactive here and so leaves the
    // list.
    const bool active = IsSlotAssigned(slot->GetNumber()) && slot->IsActive();
    CModule_AdvancedOCP_Slot* front = nullptr;
    {
        std::lock_guard lock(m_Lock);
        // Pressing slot A and then B gives [A], then [B, A]. Releasing B leaves [A] and returns
        // the monitor to A. A notification that changes neither membership nor order, such as a
        // replaced joystick with the same level, returns without connecting.
        const auto at = std::find(m_Active.begin(), m_Active.end(), slot);
        if (active && at == m_Active.end())
            m_Active.insert(m_Active.begin(), slot);
        else if (!active && at != m_Active.end())
            m_Active.erase(at);
        else
            return;
        front = m_Active.empty() ? nullptr : m_Active.front();
        // Releasing a slot further back, A in [B, A], leaves B in front and needs no new connect.
        // An empty list gets past this test and leads to the default source.
        if (front && front == m_pCurrent)
            return;
        m_pCurrent = front;
    }
    if (front)
        ConnectSource(front->FindSourceFor(m_Monitor.Get()));
    else
        ConnectDefault();
}

// A null source, which FindSourceFor returns when nothing on the chain fits, leaves the monitor as
// it is.
void CModule_AdvancedOCP_Workstation::ConnectSource(CmSignal* source)
{
    if (CmSignal* monitor = m_Monitor.Get(); monitor && source)
        monitor->RequestConnect(this, source);
}

void CModule_AdvancedOCP_Workstation::ConnectDefault()
{
    CmSignal* monitor = m_Monitor.Get();
    CmSignal* source = m_Default.Get();
    if (!monitor || !source || source->IsBlindSource())
        return;
    // An idle (blind) source stays on the monitor: the default does not replace it.
    const CmSignal* upstream = source->GetUpstreamSourceResolved();
    // Looks one resolved step upstream, in addition to the default source itself above.
    if (upstream && upstream->IsBlindSource())
        return;
    monitor->RequestConnect(this, source);
}

// === module ===========================================================================================

CModule_AdvancedOCP::CModule_AdvancedOCP() = default;

CModule_AdvancedOCP::CModule_AdvancedOCP(CCommissioner* commissioner) : CPublishedModule(commissioner)
{
    RegisterReflectTarget();
}

// Unregistering comes first, since a tree request walks the entries deleted below. It also has to
// happen here: once this destructor has finished, a virtual call no longer reaches this class.
CModule_AdvancedOCP::~CModule_AdvancedOCP()
{
    UnregisterReflectTarget();
    DeleteOwnedEntries(m_Workstations, false);
    DeleteOwnedEntries(m_Slots, false);
}

void CModule_AdvancedOCP::Delete()
{
    UnregisterReflectTarget();
    {
        // The scope closes before the base Delete, so that runs without StateLock and no guard is
        // left to unlock it afterwards.
        std::lock_guard lock(StateLock());
        DeleteOwnedEntries(m_Workstations, true);
        DeleteOwnedEntries(m_Slots, true);
    }
    CPublishedModule::Delete();
}

// Workstations precede slots in the file. The lock is held throughout, so other threads do not see
// half-loaded lists.
void CModule_AdvancedOCP::Serialize(CArchive& archive)
{
    CModule::Serialize(archive);
    CxArchive& ar = RequireConfigurationArchive(archive, "Advanced OCP module");
    SerializeVersion(ar);
    std::lock_guard lock(StateLock());
    SerializeOwnedEntries(ar, m_Workstations);
    SerializeOwnedEntries(ar, m_Slots);
}

// Joysticks are not part of the stored form, so a loaded slot has none until this search.
void CModule_AdvancedOCP::OnActivate()
{
    CPublishedModule::OnActivate();
    RefreshSlots();
}

// The entry is filled in before it joins the list. Its number is set under the same lock, so a
// thread that gets it through GetWorkstations finds it complete.
CModule_AdvancedOCP_Workstation* CModule_AdvancedOCP::AddWorkstation(const std::string& name, CmSignal* monitor,
                                                                     CmSignal* defaultSource)
{
    auto* workstation = new CModule_AdvancedOCP_Workstation(GetCommissioner());
    workstation->SetModule(this);
    workstation->SetName(name);
    workstation->SetMonitor(monitor);
    workstation->SetDefaultSource(defaultSource);
    std::lock_guard lock(StateLock());
    workstation->SetNumber(m_Workstations.Add(workstation));
    return workstation;
}

// Does not search for the joystick itself; that takes a call of FindJoystick or RefreshSlots, or a
// notification from the signal.
CModule_AdvancedOCP_Slot* CModule_AdvancedOCP::AddSlot(const std::string& name, CmSignal* signal)
{
    auto* slot = new CModule_AdvancedOCP_Slot(GetCommissioner());
    slot->SetModule(this);
    slot->SetName(name);
    slot->SetSignal(signal);
    std::lock_guard lock(StateLock());
    slot->SetNumber(m_Slots.Add(slot));
    return slot;
}

void CModule_AdvancedOCP::AppendWorkstation(CModule_AdvancedOCP_Workstation* workstation)
{
    workstation->SetModule(this);
    std::lock_guard lock(StateLock());
    workstation->SetNumber(m_Workstations.Add(workstation));
}

// The old number is replaced: of slots 0, 1 and 2 taken out, appending the first and last gives
// them 0 and 1. Workstations keep assignments by number, so a renumbered slot is looked up under
// its new position.
void CModule_AdvancedOCP::AppendSlot(CModule_AdvancedOCP_Slot* slot)
{
    slot->SetModule(this);
    std::lock_guard lock(StateLock());
    slot->SetNumber(m_Slots.Add(slot));
}

namespace {

// The caller holds StateLock. Pointers are copied before the array is emptied, and null places are
// dropped, so positions in the result may differ from those in the array.
template <class Entry>
std::vector<Entry*> TakeAll(CComponentPointerArray<Entry>& entries)
{
    std::vector<Entry*> taken;
    for (int i = 0; i < entries.GetSize(); ++i)
        if (Entry* entry = entries.GetAt(i))
            taken.push_back(entry);
    entries.RemoveAll();
    return taken;
}

}  // namespace

std::vector<CModule_AdvancedOCP_Workstation*> CModule_AdvancedOCP::TakeAllWorkstations()
{
    std::lock_guard lock(StateLock());
    return TakeAll(m_Workstations);
}

std::vector<CModule_AdvancedOCP_Slot*> CModule_AdvancedOCP::TakeAllSlots()
{
    std::lock_guard lock(StateLock());
    return TakeAll(m_Slots);
}

// Returns a copy so that callers can loop without StateLock. Null places are kept, because
// BuildTree and the request handler turn an index into a node number. The entries still belong to
// the module.
std::vector<CModule_AdvancedOCP_Workstation*> CModule_AdvancedOCP::GetWorkstations() const
{
    std::lock_guard lock(StateLock());
    std::vector<CModule_AdvancedOCP_Workstation*> list;
    for (int i = 0; i < m_Workstations.GetSize(); ++i)
        list.push_back(m_Workstations.GetAt(i));
    return list;
}

std::vector<CModule_AdvancedOCP_Slot*> CModule_AdvancedOCP::GetSlots() const
{
    std::lock_guard lock(StateLock());
    std::vector<CModule_AdvancedOCP_Slot*> list;
    for (int i = 0; i < m_Slots.GetSize(); ++i)
        list.push_back(m_Slots.GetAt(i));
    return list;
}

// Works on a copy, since FindJoystick may notify and the module's handler then takes StateLock in
// GetWorkstations.
void CModule_AdvancedOCP::RefreshSlots()
{
    for (CModule_AdvancedOCP_Slot* slot : GetSlots())
        if (slot)
            slot->FindJoystick();
}

// The kind is ignored; OnSlotChanged sorts out notifications that change nothing. Workstations get
// the slot whether or not it is assigned to them, as each one checks that itself.
bool CModule_AdvancedOCP::OnReferenceNotify(CComponent* source, uint32_t)
{
    if (!source)
        return true;
    if (source == this)
        RefreshSlots();
    else if (auto* slot = DynamicDowncast<CModule_AdvancedOCP_Slot>(source))
        for (CModule_AdvancedOCP_Workstation* workstation : GetWorkstations())
            if (workstation)
                workstation->OnSlotChanged(slot);
    return true;
}

// --- the published tree ------------------------------------------------------------------------------

void CModule_AdvancedOCP::BuildTree(CEmber_Container& answer) const
{
    const std::vector<CModule_AdvancedOCP_Workstation*> workstations = GetWorkstations();
    const std::vector<CModule_AdvancedOCP_Slot*> slots = GetSlots();
    for (size_t i = 0; i < workstations.size(); ++i)
    {
        const CModule_AdvancedOCP_Workstation* workstation = workstations[i];
        if (!workstation)
            continue;
        // Tag numbers count from 0 and labels from 1: index 1 becomes node 1001 named "WS02". A
        // null place is skipped without moving up the others, so a number keeps pointing at the
        // same position.
        auto* node = new CGlow_Node(kFirstWorkstationNode + static_cast<uint32_t>(i));
        node->AddIdentifier(FormatPrintf("WS%02zu", i + 1));
        if (!workstation->GetName().empty())
            node->AddDescription(workstation->GetName());
        auto* assignment = new CGlow_Node(kSlotAssignmentNode);
        assignment->AddIdentifier("Slot Assignment");
        for (size_t j = 0; j < slots.size(); ++j)
        {
            if (!slots[j])
                continue;
            auto* parameter = new CGlow_Parameter(kFirstSlotParameter + static_cast<uint32_t>(j));
            parameter->AddIdentifier(FormatPrintf("S%02zu", j + 1));
            const std::string name = slots[j]->GetName();
            parameter->AddDescription(name.empty() ? FormatPrintf("Slot %02zu", j + 1) : name);
            parameter->AddWritable(true);
            // The order of the lines matches the integer value below: 0 is Off, 1 is On.
            parameter->AddEnumeration("Off\nOn");
            parameter->AddIntegerValue(workstation->IsSlotAssigned(static_cast<int32_t>(j)) ? 1 : 0);
            assignment->AddChild(parameter);
        }
        node->AddChild(assignment);
        answer.AddChild(node);
    }
}

// Children are handled independently, so one request may mix a directory query with writes to
// several workstations. Whatever is not recognised is passed over without a reply.
void CModule_AdvancedOCP::HandleReflectRequest(const CEmber_Container& request, CEmber_Container& answer)
{
    for (const auto& child : request.GetChildList())
    {
        const uint8_t tagClass = child->GetTagClass();
        const uint32_t number = child->GetTagNumber();
        if (tagClass == kEmberClassApplication && number == eeEmberField_GetDirectory)
        {
            answer.AddString(kEmberClassApplication, eeEmberField_Description, GetName());
            BuildTree(answer);
            continue;
        }
        // Accepts 1000 to 1099. The container test must come before the cast further down, and the
        // lower bound before the subtraction, which is unsigned.
        if ((tagClass != kEmberClassApplication && tagClass != kEmberClassContext) || !child->IsContainer() ||
            number < kFirstWorkstationNode || number >= kFirstWorkstationNode + kPositions)
            continue;
        const std::vector<CModule_AdvancedOCP_Workstation*> workstations = GetWorkstations();
        const size_t position = number - kFirstWorkstationNode;
        if (position >= workstations.size() || !workstations[position])
            continue;
        // Held by a unique_ptr so that it disappears when nothing below was accepted; a refused
        // write therefore adds no empty node to the answer.
        auto reply = std::make_unique<CGlow_Node>(number);
        HandleWorkstationRequest(*workstations[position], static_cast<const CEmber_Container&>(*child), *reply,
                                 GetSlots().size());
        if (reply->HasChildren())
            answer.AddChild(reply.release());
    }
}

// Calls itself once for the Slot Assignment node and handles the parameters inside with the same
// loop. Parameters placed directly under the workstation are accepted as well.
void CModule_AdvancedOCP::HandleWorkstationRequest(CModule_AdvancedOCP_Workstation& workstation,
                                                   const CEmber_Container& request, CEmber_Container& reply,
                                                   size_t slotCount)
{
    for (const auto& child : request.GetChildList())
    {
        if (child->GetTagClass() == kEmberClassContext && child->GetTagNumber() == kSlotAssignmentNode &&
            child->IsContainer())
        {
            auto node = std::make_unique<CGlow_Node>(kSlotAssignmentNode);
            HandleWorkstationRequest(workstation, static_cast<const CEmber_Container&>(*child), *node, slotCount);
            if (node->HasChildren())
                reply.AddChild(node.release());
            continue;
        }
        uint32_t number = 0;
        int32_t value = 0;
        // With two slots, 2000 and 2001 pass and 2002 does not. Testing the lower bound first
        // keeps the unsigned subtraction from wrapping.
        if (!reflect_request::GetPrivateValue(*child, number, value) || number < kFirstSlotParameter ||
            number - kFirstSlotParameter >= std::min<size_t>(slotCount, kPositions))
            continue;
        const auto position = static_cast<int32_t>(number - kFirstSlotParameter);
        // Any value other than 0 means on. The reply reads the flag back, so a written 5 is
        // answered with 1.
        workstation.SetSlotAssigned(position, value != 0);
        auto* parameter = new CGlow_Parameter(number);
        parameter->AddIntegerValue(workstation.IsSlotAssigned(position) ? 1 : 0);
        reply.AddChild(parameter);
    }
}
