// Services of the panel context: script results and variables, the watch of shown components
// with the subscription of device parameters, the GPO a control key drives for its slot, the
// named collections, and the fan-out to the receivers of the panel link.

#include <algorithm>
#include <cctype>

#include "core/notification_queue.h"
#include "core/trace.h"
#include "document/matrix_document.h"
#include "model/gadget_parameter.h"
#include "model/gpi_seam.h"
#include "model/node.h"
#include "model/signal.h"
#include "model/signal_lock.h"
#include "modules/priority_stack.h"
#include "panels/model/page_item.h"
#include "panels/model/panel.h"
#include "panels/model/panel_button.h"
#include "panels/model/panel_page.h"
#include "panels/runtime/panel_collection.h"
#include "panels/runtime/panel_context.h"
#include "panels/runtime/panel_context_entry.h"
#include "panels/runtime/panel_script_seam.h"

namespace panel_context_services_detail {

/// The kind added to a parameter's notifications (0x10000000 alone: the value after a
/// subscription).
constexpr int32_t kParameterNotification = 0x10000000;
/// A parameter's change of this kind is not passed on.
constexpr uint32_t kIgnoredKind = 5;
/// The kind of a module's notification of a new state.
constexpr int32_t kModuleStateChanged = 2;
/// Control keys (32820) with this parameter bit keep their attached GPO on while shown.
constexpr uint64_t kSyncGpoWithKey = 0x40;

// Variable names pass through here on both store and lookup, so a script that sets "Source" and
// asks for "SOURCE" reaches the same entry.
std::string Upper(std::string text)
{
    // The lambda takes unsigned char because std::toupper is undefined for negative values, which
    // a plain char can hold for bytes above 127.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// A component that is no GPI control is silently left alone. The requester given when switching
// off must be the one given when switching on; the slot code below passes the slot both times.
void RequestGpoLevel(CMatrix_Component* gpi, CMatrix_Component* requester, bool on)
{
    if (IGpiControl* control = AsGpiControl(gpi))
    {
        if (on)
            control->SetOutput(requester);
        else
            control->Clear(requester);
    }
}

}  // namespace panel_context_services_detail

// --- CPanel_DynamicAttachments ------------------------------------------------------------------------

bool CPanel_DynamicAttachments::SetResult(CMatrix_Component* component)
{
    // The flag is raised before the comparison, so a null result counts as a result too:
    // afterwards GetResult returns true and hands out null.
    m_bHasResult = true;
    if (m_pResult.Get() == component)
        return false;
    m_pResult = component;
    ++m_nChangeCount;
    return true;
}

// Returns false and leaves `out` untouched while no result was ever set. True with a null `out`
// means that the script ran and chose nothing.
bool CPanel_DynamicAttachments::GetResult(CMatrix_Component*& out) const
{
    if (!m_bHasResult)
        return false;
    out = m_pResult.Get();
    return true;
}

bool CPanel_DynamicAttachments::SetVariable(const std::string& name, CMatrix_Component* component)
{
    auto& entry = m_mapVariables[panel_context_services_detail::Upper(name)];
    // The map access above has already inserted an empty slot for a new name, so the pointer
    // object is made here before anything reads it.
    if (!entry)
        entry = std::make_unique<CComponentPointer<CMatrix_Component>>(nullptr, eeComponentPointer_Refer);
    // An equal value leaves the change count alone and returns false, which spares the callers a
    // new render. The name stays known to GetVariable all the same.
    if (entry->Get() == component)
        return false;
    *entry = component;
    ++m_nChangeCount;
    return true;
}

bool CPanel_DynamicAttachments::GetVariable(const std::string& name, CMatrix_Component*& out) const
{
    const auto found = m_mapVariables.find(panel_context_services_detail::Upper(name));
    if (found == m_mapVariables.end())
        return false;
    out = found->second->Get();
    return true;
}

// --- script results ----------------------------------------------------------------------------------------

CPanel_DynamicAttachments& CPanel_Context::RecordOf(RecordMap& map, const CMatrix_Component* owner)
{
    // Creates the record on first use. The record lives behind a pointer, so the returned
    // reference survives later insertions into the map and ends only when its entry is erased.
    auto& record = map[owner];
    if (!record)
        record = std::make_unique<CPanel_DynamicAttachments>();
    return *record;
}

void CPanel_Context::DropAllRecords()
{
    for (auto& [owner, record] : m_mapKeyScripts)
        m_mapItemScripts.erase(owner);
    m_mapKeyScripts.clear();
    // Puts GetScriptResult and GetScriptVariable back on their early return without a lock until a
    // script stores something again.
    m_bKeyScriptsUsed.store(false, std::memory_order_release);
    m_mapItemScripts.clear();
    m_mapShownItems.clear();
}

bool CPanel_Context::GetScriptResult(const CMatrix_Component* owner, CMatrix_Component*& out)
{
    if (!m_bKeyScriptsUsed.load(std::memory_order_acquire))
        return false;  // asked for every key of every render pass: no lock while no script set any
    // The flag only tells that some script has stored something; whether this owner has a record
    // is decided here, under the lock.
    Entry entry(*this, CxLockGuard::eLockRead);
    const auto found = m_mapKeyScripts.find(owner);
    return found != m_mapKeyScripts.end() && found->second->GetResult(out);
}

bool CPanel_Context::GetScriptVariable(const CMatrix_Component* owner, const std::string& name,
                                       CMatrix_Component*& out)
{
    if (!m_bKeyScriptsUsed.load(std::memory_order_acquire))
        return false;
    Entry entry(*this, CxLockGuard::eLockRead);
    const auto found = m_mapKeyScripts.find(owner);
    return found != m_mapKeyScripts.end() && found->second->GetVariable(name, out);
}

void CPanel_Context::SetScriptResult(CMatrix_Component* owner, CMatrix_Component* component)
{
    if (!owner)
        return;
    Entry entry(*this);
    // Raised inside the write entry and before the record is filled: a reader that already sees
    // the flag waits for the lock and then finds the finished record.
    m_bKeyScriptsUsed.store(true, std::memory_order_release);
    if (RecordOf(m_mapKeyScripts, owner).SetResult(component))
    {
        // Both counts move only when the stored component differs, so a script that keeps giving
        // the same result causes no new render through this path.
        owner->IncrementChangeCount();
        BumpChangeCount();
    }
}

void CPanel_Context::SetScriptVariable(CMatrix_Component* owner, const std::string& name, CMatrix_Component* component)
{
    if (!owner)
        return;
    Entry entry(*this);
    m_bKeyScriptsUsed.store(true, std::memory_order_release);
    if (RecordOf(m_mapKeyScripts, owner).SetVariable(name, component))
    {
        owner->IncrementChangeCount();
        BumpChangeCount();
    }
}

// Runs the owner's script, stores its result, and for a key also carries out the connect and the
// activation the script asked for. Null stands for a failed run as well as for a script that chose
// nothing; GetScriptResult tells the two apart for an owner without an earlier result.
CMatrix_Component* CPanel_Context::RunScript(CMatrix_Component* owner)
{
    CDocRef document;
    if (!document.IsValid() || !owner)
        return nullptr;
    const SPanelScriptServices services = GetPanelScriptServices();
    if (!services.run)
        return nullptr;  // no script language: the owner acts on its configured attachment
    Entry entry(*this);
    // The first result in this context (after a load, or for a new context) only tells what the
    // key stands for: an exclusive connect acts only when an earlier result changes.
    CMatrix_Component* previous = nullptr;
    // Must be read before SetScriptResult below overwrites it. Example: the first run gives A,
    // hadResult is false and nothing connects; a later run gives B, previous is A, and B may
    // connect; a further run giving B again finds previous equal to the result and does nothing.
    const bool hadResult = GetScriptResult(owner, previous);
    SPanelScriptRun run;
    if (!services.run(this, owner, run))
        return nullptr;
    SetScriptResult(owner, run.result);
    auto* key = DynamicDowncast<CPanel_Button>(owner);
    // Owners that are not keys stop here: their result is stored, but they neither connect nor
    // activate anything.
    if (!key)
    {
        if (run.ownerStateChanged)
            BumpChangeCount();
        return run.result;
    }
    if (key->SetScriptResult(run.result))
    {
        if (CPanel* panel = key->GetPanel())
            panel->BumpDisplayRevision();
        // All three conditions are needed: the script used a connect, an earlier result exists,
        // and the result differs from it. Otherwise a mere render could switch a connection.
        if (run.usedConnect && hadResult && previous != run.result)
        {
            // The connect is requested in the name of the panel; a context without a panel stands
            // in as the requester itself.
            CMatrix_Component* requester = m_pPanel ? static_cast<CMatrix_Component*>(m_pPanel) : this;
            if (auto* node = DynamicDowncast<CmNode>(run.result); node && node->GetSource())
            {
                // The talkback test looks at the origin behind the node's source, so a source that
                // passes a talkback signal on is recognised too. Without an origin the direct
                // source is tested.
                CmSignal* origin = node->GetSource()->GetOriginSource(true);
                CmSignal* source = origin ? origin : node->GetSource();
                const std::string target = CmSignal::DecoratedNameOf(node->GetTarget());
                const std::string from = CmSignal::DecoratedNameOf(node->GetSource());
                // A node fed by a talkback source is not connected from a script result; with
                // tracing on it is only logged as ignored.
                if (!source->IsTalkbackSource())
                {
                    if (run.traceOn)
                        TracePlain("\vDAS: xConnect %s <= %s\v", target.c_str(), from.c_str());
                    node->Connect(requester);
                }
                else if (run.traceOn)
                    TracePlain("\vDAS: xConnect %s <= %s (Ignored)\v", target.c_str(), from.c_str());
            }
            else if (auto* connect = DynamicDowncast<CmSignal_Connect>(run.result))
                connect->IssueConnects(requester);
        }
        BumpChangeCount();
    }
    else if (run.ownerStateChanged)
        BumpChangeCount();
    // Does not depend on whether the result changed, and comes last, so the new result is already
    // stored when the component is activated.
    if (run.activate)
    {
        if (run.traceOn)
            TracePlain("\vDAS: Activate %s\v", Describe(run.activate).c_str());
        SetControlComponent(key, run.activate, false);
    }
    return run.result;
}

// Gives the component a scripted key stands for. Null for a key without a script, and also when
// the script chose nothing.
CMatrix_Component* CPanel_Context::GetRuntimeAttachment(const CPanel_Button* key)
{
    if (!key || key->GetScriptText().empty())
        return nullptr;
    CMatrix_Component* result = nullptr;
    // A stored null result ends the search too, so a script that chose nothing is not run again on
    // each call.
    if (GetScriptResult(key, result))
        return result;
    // No result yet: the script runs now, which also moves the slot's watch and GPO to the new
    // attachment. A key outside a slot gets null without a run.
    return ResolveKeyAttachment(const_cast<CPanel_Button*>(key));
}

// Takes no entry of its own; UpdateSlotWatch and ReleaseSlotWatch call it with theirs already
// open.
bool CPanel_Context::GetSlotAttachment(const CPanel_Item* slot, CMatrix_Component*& out)
{
    const auto found = m_mapItemScripts.find(slot);
    return found != m_mapItemScripts.end() && found->second->GetResult(out);
}

void CPanel_Context::SetSlotAttachment(const CPanel_Item* slot, CMatrix_Component* component)
{
    RecordOf(m_mapItemScripts, slot).SetResult(component);
}

CMatrix_Component* CPanel_Context::ResolveKeyAttachment(CPanel_Button* key)
{
    if (!key)
        return nullptr;
    Entry entry(*this);
    CPanel_Item* slot = key->GetItem();
    // A key without a slot, or whose slot has a negative number, is not on display, so neither its
    // script runs nor is anything watched for it.
    if (!slot || slot->PeekSlot() < 0)
        return nullptr;
    CMatrix_Component* result = key->GetScriptText().empty() ? nullptr : RunScript(key);
    // Watch and GPO follow the configured attachment when the script gives none, while the return
    // value stays the script's own result.
    CMatrix_Component* attachment = result ? result : key->GetAttachedComponent();
    // The watch goes first: on a change it also releases the GPO of the old attachment, and the
    // next call then raises the one of the new attachment.
    UpdateSlotWatch(key, attachment);
    UpdateSlotGpo(key, attachment);
    return result;
}

// --- watches and subscriptions -------------------------------------------------------------------------------

void CPanel_Context::UpdateSlotWatch(CPanel_Button* key, CMatrix_Component* attachment)
{
    Entry entry(*this);
    CPanel_Item* slot = key ? key->GetItem() : nullptr;
    if (!slot)
        return;
    CMatrix_Component* old = nullptr;
    if (GetSlotAttachment(slot, old))
    {
        // An unchanged attachment must not be watched again, or its count would grow with each
        // render. Example: A, A, B takes the count of A to 1, leaves it there, then drops it while
        // B gets 1.
        if (old == attachment)
            return;
        if (old)
        {
            ReleaseSlotGpo(slot);
            ReleaseSlotWatch(slot, old);
        }
    }
    SetSlotAttachment(slot, attachment);
    Watch(attachment);
}

void CPanel_Context::ReleaseSlotWatch(CPanel_Item* slot, CMatrix_Component* component)
{
    Entry entry(*this);
    // A caller may pass null to release whatever the slot holds at the moment.
    if (!component)
        GetSlotAttachment(slot, component);
    if (component)
        Unwatch(component);
    SetSlotAttachment(slot, nullptr);
}

void CPanel_Context::Watch(CMatrix_Component* component)
{
    if (!component)
        return;
    Entry entry(*this);
    // Counts how many places show the component. Only the step from 0 to 1 queues a subscription;
    // the device itself is addressed later, in FlushSubscriptions.
    const int32_t count = ++m_mapWatch[component];
    if (count != 1)
    {
        TracePlain("\v  *** Subscription Active: ~CB%s - %d\v", Describe(component).c_str(), count);
        return;
    }
    m_arrWatchedComponents.AddUnique(component);
    // Cancels a pending unsubscription, so a component that was released and shown again before
    // the next flush is not unsubscribed in between.
    m_arrUnsubscribedParameters.RemoveComponent(component);
    m_arrSubscribedParameters.AddUnique(component);
}

void CPanel_Context::Unwatch(CMatrix_Component* component)
{
    if (!component)
        return;
    Entry entry(*this);
    const auto found = m_mapWatch.find(component);
    // Releasing a component that is not watched is harmless, so the count never falls below 1
    // while its entry exists.
    if (found == m_mapWatch.end())
        return;
    if (found->second > 1)
    {
        --found->second;
        return;
    }
    m_mapWatch.erase(found);
    // The entry is blanked rather than removed, which keeps the positions of the other watched
    // components.
    for (int i = 0; i < m_arrWatchedComponents.GetSize(); ++i)
        if (m_arrWatchedComponents.GetAt(i) == component)
            m_arrWatchedComponents.SetAt(i, nullptr);
    m_arrSubscribedParameters.RemoveComponent(component);
    m_arrUnsubscribedParameters.AddUnique(component);
}

int32_t CPanel_Context::GetWatchCount(const CMatrix_Component* component)
{
    Entry entry(*this, CxLockGuard::eLockRead);
    const auto found = m_mapWatch.find(component);
    return found == m_mapWatch.end() ? 0 : found->second;
}

void CPanel_Context::WatchAll(const CPanel_DynamicAttachments& record)
{
    if (record.m_bHasResult)
        Watch(record.m_pResult.Get());
    for (const auto& [name, pointer] : record.m_mapVariables)
        Watch(pointer->Get());
}

void CPanel_Context::UnwatchAll(const CPanel_DynamicAttachments& record)
{
    if (record.m_bHasResult)
        Unwatch(record.m_pResult.Get());
    for (const auto& [name, pointer] : record.m_mapVariables)
        Unwatch(pointer->Get());
}

void CPanel_Context::UpdateItemWatch(CPanelPage_Item* item)
{
    if (!item)
        return;
    // Making the record is also what marks the item as shown for IsItemShown.
    CPanel_DynamicAttachments& record = RecordOf(m_mapShownItems, item);
    // The old components must be released before ResolveAttachments refills the record, since the
    // record is the only note of what was watched. A component present before and after goes from
    // 1 to 0 and back to 1, and Watch takes it off the unsubscribe list again.
    UnwatchAll(record);
    item->ResolveAttachments(this, record);
    WatchAll(record);
}

void CPanel_Context::ReleaseItemWatch(CPanelPage_Item* item)
{
    const auto found = m_mapShownItems.find(item);
    if (found == m_mapShownItems.end())
        return;
    // The record is moved out so that it outlives the erased entry and can still name the
    // components to release.
    std::unique_ptr<CPanel_DynamicAttachments> record = std::move(found->second);
    m_mapShownItems.erase(found);
    UnwatchAll(*record);
}

bool CPanel_Context::IsItemShown(const CPanelPage_Item* item)
{
    Entry entry(*this, CxLockGuard::eLockRead);
    return m_mapShownItems.contains(item);
}

// Carries out what Watch and Unwatch queued, departures before arrivals. The subscribed list is
// not emptied, so each flush subscribes its parameters again and posts their values anew.
void CPanel_Context::FlushSubscriptions()
{
    Entry entry(*this);
    bool met = false;
    std::vector<CMatrix_Component*> leaving;
    for (int i = 0; i < m_arrUnsubscribedParameters.GetSize(); ++i)
        if (CMatrix_Component* component = m_arrUnsubscribedParameters.GetAt(i))
            leaving.push_back(component);
    // The list is emptied before the calls below, which work on the local copy, so entries queued
    // during Unsubscribe stay for the next flush.
    m_arrUnsubscribedParameters.RemoveAll();
    for (CMatrix_Component* component : leaving)
    {
        met = true;
        if (IGadgetParameterControl* parameter = AsGadgetParameter(component))
            parameter->Unsubscribe(this);
    }
    for (int i = 0; i < m_arrSubscribedParameters.GetSize(); ++i)
    {
        CMatrix_Component* component = m_arrSubscribedParameters.GetAt(i);
        if (!component)
            continue;
        met = true;
        IGadgetParameterControl* parameter = AsGadgetParameter(component);
        if (!parameter)
            continue;
        parameter->Subscribe(this);
        // Posted with the bare 0x10000000 and no change kind, which marks the value that follows a
        // subscription.
        if (m_pNotifications)
            m_pNotifications->Post(CNotificationEntry::MakeFor(
                component, panel_context_services_detail::kParameterNotification));
    }
    // Moves on as soon as either list held a component, even one that is no device parameter; an
    // empty flush leaves the revision alone.
    if (met)
        m_nParameterRevision.fetch_add(1, std::memory_order_acq_rel);
}

void CPanel_Context::ReleaseAllWatches()
{
    Entry entry(*this);
    // Counts are ignored here: a component shown in three places leaves at once. Blanked entries
    // may come along as null, and the flush skips them.
    for (int i = 0; i < m_arrWatchedComponents.GetSize(); ++i)
        m_arrUnsubscribedParameters.AddUnique(m_arrWatchedComponents.GetAt(i));
    // Must be empty before the flush, which would otherwise subscribe the same parameters again
    // right after leaving them.
    m_arrSubscribedParameters.RemoveAll();
    m_mapWatch.clear();
    m_arrWatchedComponents.RemoveAll();
    FlushSubscriptions();
}

// --- receivers of the panel link -----------------------------------------------------------------------------

void CPanel_Context::AddReflectTarget(IPanelNotificationReceiver* receiver)
{
    Entry entry(*this);
    // Null and repeated receivers are ignored, so a receiver gets each value once however often it
    // registers.
    if (receiver && std::find(m_listReflectTargets.begin(), m_listReflectTargets.end(), receiver) ==
                        m_listReflectTargets.end())
        m_listReflectTargets.push_back(receiver);
}

void CPanel_Context::RemoveReflectTarget(IPanelNotificationReceiver* receiver)
{
    Entry entry(*this);
    std::erase(m_listReflectTargets, receiver);
}

void CPanel_Context::ReleaseReflectTargets()
{
    std::vector<IPanelNotificationReceiver*> targets;
    {
        Entry entry(*this, CxLockGuard::eLockRead);
        // The receivers are called from a copy after this entry has closed, so that a receiver can
        // remove itself from the list during ReleasePanelContext without disturbing the loop.
        targets = m_listReflectTargets;
    }
    for (IPanelNotificationReceiver* receiver : targets)
        receiver->ReleasePanelContext(this);
}

void CPanel_Context::NotifyParameterValue(CMatrix_Component* parameter, int32_t value)
{
    // The entry stays open during the calls and the loop runs over the live list, so a receiver
    // must not add or remove targets from within PushParameterValue.
    Entry entry(*this, CxLockGuard::eLockRead);
    for (IPanelNotificationReceiver* receiver : m_listReflectTargets)
        receiver->PushParameterValue(parameter, value);
}

void CPanel_Context::NotifyParameterData(CMatrix_Component* parameter, const uint8_t* data, uint32_t length)
{
    Entry entry(*this, CxLockGuard::eLockRead);
    for (IPanelNotificationReceiver* receiver : m_listReflectTargets)
        receiver->PushParameterData(parameter, data, length);
}

bool CPanel_Context::OnReferenceNotify(CComponent* source, uint32_t kind)
{
    if (source && kind != panel_context_services_detail::kIgnoredKind)
        OnComponentEvent(DynamicDowncast<CMatrix_Component>(source), static_cast<int32_t>(kind));
    return true;  // the context watches what it shows
}

void CPanel_Context::OnComponentEvent(CMatrix_Component* component, int32_t kind)
{
    // A visual priority stack a key shows chose another entry: the keys render again.
    if (kind == panel_context_services_detail::kModuleStateChanged && dynamic_cast<CModule_PriorityStack*>(component))
    {
        BumpChangeCount();
        return;
    }
    // Only device parameters pass, and only while a notification queue exists; other components
    // end here without effect.
    if (!(IsGadgetParameter(component) || AsGadgetParameter(component)) ||
        kind == static_cast<int32_t>(panel_context_services_detail::kIgnoredKind) ||
        !m_pNotifications)
        return;
    // The change kind is kept in the low bits: kind 3 is posted as 0x10000003, which stays
    // distinct from the bare value after a subscription.
    m_pNotifications->Post(
        CNotificationEntry::MakeFor(component, kind | panel_context_services_detail::kParameterNotification));
}

void CPanel_Context::OnComponentRemoved(CComponent* component)
{
    Entry entry(*this);
    // The whole count goes, whatever its height, so a later Unwatch of this component finds no
    // entry and returns.
    m_mapWatch.erase(component);
}

// --- slot GPOs ------------------------------------------------------------------------------------------------

void CPanel_Context::UpdateSlotGpo(CPanel_Button* key, CMatrix_Component* attachment)
{
    CPanel_Item* slot = key ? key->GetItem() : nullptr;
    if (!slot)
        return;
    Entry entry(*this);
    // Any other key wants nothing, so a slot that changes from such a control key to a different
    // one switches its held GPO off below.
    CMatrix_Component* wanted =
        key->GetFunction() == eeKey_Control && key->TestParameter(panel_context_services_detail::kSyncGpoWithKey)
            ? attachment
            : nullptr;
    auto& held = m_mapItemStates[slot];
    if (!held)
        held = std::make_unique<CComponentPointer<CMatrix_Component>>(this, eeComponentPointer_Refer);
    else if (held->Get() == wanted)
        return;
    // The old GPO is switched off before the new one goes on, each in the name of the slot, so one
    // slot does not hold two at a time.
    if (CMatrix_Component* old = held->Get(); old && AsGpi(old))
        panel_context_services_detail::RequestGpoLevel(old, slot, false);
    if (wanted && AsGpi(wanted))
        panel_context_services_detail::RequestGpoLevel(wanted, slot, true);
    *held = wanted;
}

void CPanel_Context::ReleaseSlotGpo(CPanel_Item* slot)
{
    Entry entry(*this);
    const auto found = m_mapItemStates.find(slot);
    if (found == m_mapItemStates.end())
        return;
    // Read before the reference is cleared, as it is still needed to switch the GPO off. The
    // emptied record stays, and UpdateSlotGpo compares the next wish with null.
    CMatrix_Component* old = found->second->Get();
    *found->second = nullptr;
    if (old && AsGpi(old))
        panel_context_services_detail::RequestGpoLevel(old, slot, false);
}

// --- collections -----------------------------------------------------------------------------------------------

CPanel_Collection* CPanel_Context::GetCollection(const std::string& name)
{
    // A write entry even for a plain lookup, because an unknown name creates its collection here
    // and ties it to the context's commissioner.
    Entry entry(*this);
    auto& collection = m_mapCollections[name];
    if (!collection)
    {
        collection = new CPanel_Collection(name);
        collection->AttachCommissioner(GetCommissioner());
    }
    return collection;
}

CPanel_Collection* CPanel_Context::FindCollection(const std::string& name)
{
    // Unlike GetCollection this creates nothing, so a read entry is enough and an unknown name
    // gives null.
    Entry entry(*this, CxLockGuard::eLockRead);
    const auto found = m_mapCollections.find(name);
    return found == m_mapCollections.end() ? nullptr : found->second;
}
