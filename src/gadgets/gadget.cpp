/*
 * Keeps the tree of gadgets mirrored from Ember+ devices, with their parameters, names, connectors
 * and stored form. Incoming elements find or create their nodes here; requests climb from a gadget
 * to the nearest level that has connectors, while a lost link is passed down to the children.
 * Lists and names are guarded by a lock per gadget, walks over children and parameters use copies
 * of the lists, and views are told after the lock is released. Prune decides whether a gadget is
 * on the configuration's list, and Serialize also reads the older layouts. A tree fetch advances
 * by repeated calls of Step.
 */
#include "gadgets/gadget.h"

#include <algorithm>
#include <mutex>

#include "core/component_array.h"
#include "core/cx_archive.h"
#include "core/trace.h"
#include "ember/ember_plus_glow.h"
#include "gadgets/gadget_parameter.h"
#include "model/matrix.h"
#include "model/unstored_serial.h"

MV_IMPLEMENT_SERIAL(CGadget, CMatrix_Component, 1)
MV_IMPLEMENT_SERIAL(ZxObsolete_Gadget_Container, CGadget, 1)

namespace gadget_detail {

constexpr uint32_t kGadgetsFlag = 0x20;
/// Stream maps are made afresh with this many buckets when the first entry arrives.
constexpr size_t kStreamBuckets = 101;

/// The Prune command's indentation (one counter of the user-interface thread).
int g_PruneDepth = 0;

/// Serialises the creation of configuration roots' root nodes.
std::mutex g_RootGadgetLock;

// The clamp keeps deep trees readable and stops a negative depth from becoming a huge string size.
std::string Indent(int depth)
{
    return std::string(static_cast<size_t>(std::clamp(depth, 0, CGadget::kMaxPruneIndent)), ' ');
}

}  // namespace gadget_detail

// Gives the text PruneTree prints in brackets for a result of Prune; an unknown state gives an
// empty text.
const char* GetGadgetPruneText(int32_t state)
{
    switch (state)
    {
    case eeGadgetPrune_Done: return "~CBDone";
    case eeGadgetPrune_NotPersistent: return "~CBIs Not Persistent";
    case eeGadgetPrune_Named: return "~CAIs Named";
    case eeGadgetPrune_ModifiedParameters: return "~CAHas Modified Parameters";
    default: return "";
    }
}

// --- construction ------------------------------------------------------------------------------------

CGadget::CGadget()
{
    m_bToActivate = true;  // loaded: its parameters are to be defined and subscribed afresh
}

CGadget::CGadget(CCommissioner* commissioner) : CMatrix_Component(commissioner) {}

CGadget::CGadget(CCommissioner* commissioner, CGadget* parent, const std::string& identifier)
    : CMatrix_Component(commissioner)
{
    // The parent is noted here, but its lists are not touched: the creator has to insert the new
    // gadget, as FindOrCreateChild does.
    m_pParent = parent;
    m_Identifier = identifier;
}

CGadget::~CGadget()
{
    // The gadget leaves its parent and the configuration's list first, so that neither still leads
    // to it while its own subtree is being deleted. The loops below run over copies, since each
    // deleted child calls RemoveChild on this gadget and changes the real list.
    if (CGadget* parent = GetParent())
        parent->RemoveChild(this);
    if (CMatrix* root = GetMatrix(); root && IsListed())
        root->GetGadgets().Remove(this);
    // Each child and parameter takes itself out of the lists as it goes.
    for (CGadget* child : GetChildren())
        delete child;
    for (CGadget_Parameter* parameter : GetParameters())
        delete parameter;
}

// --- component ---------------------------------------------------------------------------------------

std::string CGadget::GetTypeName() const { return "Gadget"; }

// Builds the path from the leaf upwards, putting each piece in front, and stops at the first
// gadget without an identifier. A gadget "C1" labelled "Mic" under "Desk" gives "Desk / Mic (C1)";
// a label equal to the identifier is not repeated.
std::string CGadget::GetDisplayName() const
{
    std::string text;
    for (const CGadget* node = this; node; node = node->GetParent())
    {
        const std::string id = node->GetIdentifier();
        if (id.empty())
            break;
        const std::string label = node->GetLabel();
        const std::string piece = label.empty() || label == id ? id : label + " (" + id + ")";
        text = text.empty() ? piece : piece + " / " + text;
    }
    return text;
}

void CGadget::SetAlias(const std::string& text)
{
    bool named = false;
    {
        CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockWrite);
        // A name equal to the identifier is stored as no alias, so entering the identifier takes
        // the name away again.
        m_Alias = text == m_Identifier ? std::string() : text;
        named = !m_Alias.empty();
    }
    // Naming a gadget puts it on the stored list, and removing the name lets it leave if nothing
    // else holds it there. This runs after the lock scope because Prune takes the same lock
    // through its getters.
    Prune(named);
}

std::string CGadget::GetAlias() const
{
    CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockRead);
    return m_Alias;
}

// --- tree ------------------------------------------------------------------------------------------

void CGadget::AddChild(CGadget* child)
{
    if (!child || child == this)
        return;
    // The old parent is left before this gadget's lock is taken, so the locks of both parents are
    // not held together.
    CGadget* previous = child->GetParent();
    if (previous && previous != this)
        previous->RemoveChild(child);
    const std::string identifier = child->GetIdentifier();
    bool local = false;
    {
        CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockWrite);
        child->m_pParent.store(this, std::memory_order_release);
        // With the mark taken back, the next MarkDirectoryReceived counts as a change again and
        // can update the views.
        m_bDirectoryReceived = false;
        // A second child with the same identifier takes over the map entry, while both remain in
        // m_Children. Adding a child again does not duplicate it in the list.
        m_ChildrenById[identifier] = child;
        if (std::find(m_Children.begin(), m_Children.end(), child) == m_Children.end())
            m_Children.push_back(child);
        local = m_Identifier == kLocalIdentifier;
    }
    if (local)
        child->SetLocal(true);
}

void CGadget::RemoveChild(CGadget* child)
{
    if (!child)
        return;
    const std::string identifier = child->GetIdentifier();
    CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockWrite);
    // The map entry may belong to another child that was added later under the same identifier, so
    // it is erased just when it points to this one. The child's own parent pointer is left as it
    // is; when a child moves, AddChild sets the new one.
    const auto entry = m_ChildrenById.find(identifier);
    if (entry != m_ChildrenById.end() && entry->second == child)
        m_ChildrenById.erase(entry);
    std::erase(m_Children, child);
}

CGadget* CGadget::FindChildByNumber(int32_t number) const
{
    // -1 stands for "no number", so it must not match children that have none.
    if (number == -1)
        return nullptr;
    CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockRead);
    for (CGadget* child : m_Children)
        if (child->GetNumber() == number)
            return child;
    return nullptr;
}

CGadget* CGadget::FindChildByIdentifier(const std::string& identifier) const
{
    CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockRead);
    const auto it = m_ChildrenById.find(identifier);
    return it == m_ChildrenById.end() ? nullptr : it->second;
}

CGadget* CGadget::FindOrCreateChild(int32_t number, const std::string& identifier)
{
    CGadget* child = nullptr;
    bool local = false;
    {
        // Held over the search and the insertion, so that two threads never make one child twice.
        CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockWrite);
        if (const auto it = m_ChildrenById.find(identifier); it != m_ChildrenById.end())
        {
            // The identifier decides which child is meant; its number follows whatever the caller
            // gives last. No view is updated for a child that was found.
            it->second->SetNumber(number);
            return it->second;
        }
        // Mirrored from a device at run time: not stored until it is listed (Prune), so its
        // number leaves the counter the file keeps.
        {
            CUnstoredSerialScope unstored;
            child = new CGadget(GetCommissioner(), this, identifier);
        }
        child->SetNumber(number);
        m_bDirectoryReceived = false;
        // Inserted directly and not by AddChild, which would ask for the lock already held here.
        m_ChildrenById[identifier] = child;
        m_Children.push_back(child);
        local = m_Identifier == kLocalIdentifier;
    }
    if (local)
        child->SetLocal(true);
    // The views are told after the lock is released, since they may read this gadget through
    // getters that lock it.
    UpdateAllViews(nullptr, kViewHint, child);
    return child;
}

// Hands out a copy, so callers can loop while children come and go. The copy does not keep the
// gadgets alive.
std::vector<CGadget*> CGadget::GetChildren() const
{
    CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockRead);
    return m_Children;
}

std::vector<CGadget_Parameter*> CGadget::GetParameters() const
{
    CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockRead);
    return m_Parameters;
}

size_t CGadget::GetChildCount() const
{
    CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockRead);
    return m_Children.size();
}

size_t CGadget::GetParameterCount() const
{
    CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockRead);
    return m_Parameters.size();
}

// --- parameters --------------------------------------------------------------------------------------

void CGadget::AddParameter(CGadget_Parameter* parameter)
{
    if (!parameter)
        return;
    CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockWrite);
    if (std::find(m_Parameters.begin(), m_Parameters.end(), parameter) != m_Parameters.end())
        return;
    m_Parameters.push_back(parameter);
    // While the indexes are stale nothing is entered; the next rebuild takes the new parameter
    // from the list.
    if (m_bIndexesValid)
    {
        // Appended: an earlier parameter of the same number or name stays the first.
        m_ParametersByNumber.emplace(static_cast<int32_t>(parameter->GetNumber()), parameter);
        m_ParametersByName.emplace(parameter->GetName(), parameter);
    }
}

void CGadget::RemoveParameter(CGadget_Parameter* parameter)
{
    CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockWrite);
    // The removed parameter may have hidden a later one with the same number or name. Dropping the
    // indexes and rebuilding them from the list brings that one to light.
    if (std::erase(m_Parameters, parameter) != 0)
        m_bIndexesValid = false;
}

void CGadget::NoteParameterRenamed()
{
    CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockWrite);
    m_bIndexesValid = false;
}

// The caller must hold the write lock. emplace keeps an entry that is already there, so of several
// parameters with one number or name the first in the list is found, as it is after AddParameter.
void CGadget::RebuildParameterIndexes()
{
    m_ParametersByNumber.clear();
    m_ParametersByName.clear();
    for (CGadget_Parameter* parameter : m_Parameters)
    {
        m_ParametersByNumber.emplace(static_cast<int32_t>(parameter->GetNumber()), parameter);
        m_ParametersByName.emplace(parameter->GetName(), parameter);
    }
    m_bIndexesValid = true;
}

// Looks for the number first and for the name second, and creates a parameter when both fail.
// Without a number and an identifier there is nothing to look for, and the result is null.
CGadget_Parameter* CGadget::FindOrCreateParameter(int32_t number, const std::string& identifier)
{
    if (identifier.empty() && number == -1)
        return nullptr;
    CGadget_Parameter* parameter = nullptr;
    {
        CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockWrite);
        if (!m_bIndexesValid)
            RebuildParameterIndexes();
        if (const auto it = m_ParametersByNumber.find(number); it != m_ParametersByNumber.end())
            parameter = it->second;
        else if (const auto named = m_ParametersByName.find(identifier);
                 !identifier.empty() && named != m_ParametersByName.end())
            parameter = named->second;
        if (parameter)
        {
            // A parameter found by its name takes the given number, and one found by its number
            // takes the given name. An empty identifier leaves both alone, so a known name is not
            // wiped out.
            if (!identifier.empty())
                parameter->SetNumberAndName(static_cast<uint32_t>(number), identifier);
            return parameter;
        }
        // Like a mirrored child: stored only once it needs storing (Prune).
        CUnstoredSerialScope unstored;
        parameter = new CGadget_Parameter(this, static_cast<uint32_t>(number), identifier);
    }
    UpdateAllViews(nullptr, kViewHint, this);
    return parameter;
}

CGadget_Parameter* CGadget::FindParameterByName(const std::string& name) const
{
    CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockRead);
    // Under a read lock in a const method the indexes cannot be rebuilt, so stale ones are passed
    // over for a search of the list. Both ways give the first parameter of that name.
    if (m_bIndexesValid)
    {
        const auto it = m_ParametersByName.find(name);
        return it == m_ParametersByName.end() ? nullptr : it->second;
    }
    for (CGadget_Parameter* parameter : m_Parameters)
        if (parameter->GetName() == name)
            return parameter;
    return nullptr;
}

// --- naming and flags --------------------------------------------------------------------------------

std::string CGadget::GetIdentifier() const
{
    CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockRead);
    return m_Identifier;
}

void CGadget::SetIdentifier(const std::string& identifier)
{
    std::string previous;
    {
        CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockWrite);
        // The gadget's own lock is released before the parent's is taken; the parent's map is then
        // moved to the new key. Until that is done the gadget is still found under its previous
        // identifier.
        previous = std::exchange(m_Identifier, identifier);
    }
    CGadget* parent = GetParent();
    if (!parent || previous == identifier)
        return;
    CxLockGuard lock(parent->GetLockSlot(), CxLockGuard::eLockWrite);
    // The old key may by now belong to a sibling, which keeps it. Under the new key this gadget
    // replaces any sibling entered there.
    if (const auto it = parent->m_ChildrenById.find(previous); it != parent->m_ChildrenById.end() && it->second == this)
        parent->m_ChildrenById.erase(it);
    parent->m_ChildrenById[identifier] = this;
}

std::string CGadget::GetDeviceDescription() const
{
    CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockRead);
    return m_Description;
}

void CGadget::SetDescription(const std::string& text)
{
    {
        CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockWrite);
        // A description that repeats the identifier is kept as empty, since GetLabel falls back to
        // the identifier anyway. Text that leads to the same stored value returns without updating
        // the views.
        const std::string value = text == m_Identifier ? std::string() : text;
        if (value == m_Description)
            return;
        m_Description = value;
    }
    UpdateAllViews(nullptr, kViewHint, this);
}

// The user's alias goes before the device's description, and the identifier is the last resort.
std::string CGadget::GetLabel() const
{
    CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockRead);
    if (!m_Alias.empty())
        return m_Alias;
    return m_Description.empty() ? m_Identifier : m_Description;
}

// Not a plain query: an alias that equals the description is cleared on the way, which is why the
// write lock is taken. The gadget is not pruned here.
bool CGadget::HasAlias()
{
    CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockWrite);
    if (m_Alias.empty())
        return false;
    if (m_Alias == m_Description)
    {
        m_Alias.clear();
        return false;
    }
    return true;
}

// Exchanges and compares in one step, so of several threads setting the same new kind just one is
// told of the change.
bool CGadget::SetSourceKind(int32_t kind)
{
    return m_SourceKind.exchange(kind) != kind;
}

bool CGadget::IsLeaf() const
{
    CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockRead);
    // Having no children is not enough: before the directory has arrived they may simply be
    // unknown. Parameters count as a sign that the gadget has been described.
    return m_Children.empty() && (IsDirectoryReceived() || !m_Parameters.empty());
}

// --- connectors --------------------------------------------------------------------------------------

void CGadget::AddConnector(IGadgetConnector* connector)
{
    if (!connector)
        return;
    CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockWrite);
    // A connector added twice keeps its one record and the online state noted there.
    for (const auto& record : m_Connectors)
        if (record->connector == connector)
            return;
    m_Connectors.push_back(std::make_shared<Connector>(connector));
}

void CGadget::RemoveConnector(IGadgetConnector* connector)
{
    CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockWrite);
    std::erase_if(m_Connectors, [connector](const auto& record) { return record->connector == connector; });
}

bool CGadget::HasConnector(IGadgetConnector* connector) const
{
    CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockRead);
    return std::any_of(m_Connectors.begin(), m_Connectors.end(),
                       [connector](const auto& record) { return record->connector == connector; });
}

size_t CGadget::GetConnectorCount() const
{
    CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockRead);
    return m_Connectors.size();
}

// Notes the state of one connector and derives the state of the gadget from all of them. With A
// online and B going offline the gadget stays online. A connector without a record still counts
// when it reports online.
int32_t CGadget::ComputeOnlineState(IGadgetConnector* connector, bool online)
{
    CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockRead);
    bool anyOnline = false;
    for (const auto& record : m_Connectors)
    {
        if (record->connector == connector)
            record->state = online ? eeGadgetOnline_Online : eeGadgetOnline_Offline;
        anyOnline = anyOnline || record->state == eeGadgetOnline_Online;
    }
    return anyOnline || online ? eeGadgetOnline_Online : eeGadgetOnline_Offline;
}

void CGadget::SetConnectorOnline(IGadgetConnector* connector, bool online)
{
    const int32_t state = ComputeOnlineState(connector, online);
    // Returns when the combined state is unchanged, so losing one of two online connectors
    // disturbs neither parameters nor children.
    if (m_OnlineState.exchange(state) == state)
        return;
    if (state == eeGadgetOnline_Offline)
    {
        bool activate = false;
        for (CGadget* child : GetChildren())
        {
            // The loss is passed down the tree first, so that IsToActivate then tells whether
            // something below has to be subscribed again.
            child->SetConnectorOnline(connector, false);
            activate = activate || child->IsToActivate();
        }
        // Parameters that nobody refers to are passed over; the others learn of the loss, report a
        // changed value and ask for reactivation.
        for (CGadget_Parameter* parameter : GetParameters())
            if (parameter->GetRefCount() != 0)
            {
                parameter->OnGadgetStateChanged(false);
                parameter->NotifyValueChanged(true);
                activate = true;
            }
        // The marks run up to the root, which leaves an unbroken chain of marked gadgets leading
        // down to the parameters that need work.
        if (activate)
            for (CGadget* node = this; node; node = node->GetParent())
                node->MarkToActivate();
    }
    else
    {
        // Coming online is not passed down to the children, unlike the loss.
        for (CGadget_Parameter* parameter : GetParameters())
            if (parameter->GetRefCount() != 0)
                parameter->OnGadgetStateChanged(true);
    }
    UpdateAllViews(nullptr, kViewHint, this);
}

// Climbs from this gadget to the first level that has connectors, calls the function for each of
// them and stops there; levels further up are not asked. Without connectors anywhere on the way
// nothing happens. The read lock of that level is held during the calls, which keeps its list
// unchanged for the loop.
void CGadget::ForEachConnector(const std::function<void(IGadgetConnector*)>& function)
{
    for (CGadget* node = this; node; node = node->GetParent())
    {
        CxLockGuard lock(node->GetLockSlot(), CxLockGuard::eLockRead);
        if (node->m_Connectors.empty())
            continue;
        for (const auto& record : node->m_Connectors)
            function(record->connector);
        return;
    }
}

// --- requests to the devices -------------------------------------------------------------------------

void CGadget::SubscribeParameter(CGadget_Parameter* parameter)
{
    TraceIf(gadget_detail::kGadgetsFlag, "\v~CEEmber:    Subscribe:   %s\v", DisplayNameOf(parameter).c_str());
    // The connector may sit on an ancestor, so it is given this gadget as well, to know which one
    // the parameter belongs to. The other requests do the same.
    ForEachConnector([&](IGadgetConnector* connector) { connector->SubscribeParameter(this, parameter); });
}

void CGadget::UnsubscribeParameter(CGadget_Parameter* parameter)
{
    TraceIf(gadget_detail::kGadgetsFlag, "\v~CEEmber:    Unsubscribe: %s\v", DisplayNameOf(parameter).c_str());
    ForEachConnector([&](IGadgetConnector* connector) { connector->UnsubscribeParameter(this, parameter); });
}

void CGadget::SendBoolean(CGadget_Parameter* parameter, bool value)
{
    ForEachConnector([&](IGadgetConnector* connector) { connector->SetBoolean(this, parameter, value); });
}

void CGadget::SendInteger(CGadget_Parameter* parameter, int64_t value)
{
    ForEachConnector([&](IGadgetConnector* connector) { connector->SetInteger(this, parameter, value); });
}

void CGadget::SendReal(CGadget_Parameter* parameter, double value)
{
    ForEachConnector([&](IGadgetConnector* connector) { connector->SetReal(this, parameter, value); });
}

void CGadget::SendString(CGadget_Parameter* parameter, const std::string& text)
{
    ForEachConnector([&](IGadgetConnector* connector) { connector->SetString(this, parameter, text); });
}

void CGadget::Invoke(std::shared_ptr<const SEmberPlus_Invocation> element)
{
    ForEachConnector([&](IGadgetConnector* connector) { connector->WriteElement(element); });
}

void CGadget::RequestDirectory()
{
    TraceIf(gadget_detail::kGadgetsFlag, "\v~CEEmber:    Request Directory of %s\v", GetIdentifier().c_str());
    // Stamped before sending and even when no connector is found. MarkDirectoryReceived and
    // CGadget_TreeFetch go by this time, and a fetch would otherwise ask a gadget without
    // connectors again and again.
    m_LastDirectoryRequest = CxTime::GetCurrentTime();
    ForEachConnector([&](IGadgetConnector* connector) { connector->RequestDirectory(this); });
}

void CGadget::RequestUnsubscribe()
{
    TraceIf(gadget_detail::kGadgetsFlag, "\v~CEEmber:    Request Unsubscribe of %s\v", GetIdentifier().c_str());
    ForEachConnector([&](IGadgetConnector* connector) { connector->RequestUnsubscribe(this); });
}

// --- subscriptions and persistence -------------------------------------------------------------------

std::string CGadget::ActivationText() const
{
    const CGadget* parent = GetParent();
    return parent ? parent->GetLabel() + "." + GetLabel() : GetLabel();
}

void CGadget::MarkToActivate()
{
    // The exchange makes the trace line appear just when the mark changes, not at each repeated
    // call.
    if (!m_bToActivate.exchange(true))
        TraceIf(gadget_detail::kGadgetsFlag, "\v~CE>>> Mark ToActivate: %s\v", ActivationText().c_str());
}

void CGadget::MarkActivated()
{
    if (m_bToActivate.exchange(false))
        TraceIf(gadget_detail::kGadgetsFlag, "\v~CE>>> Mark Activated:  %s\v", ActivationText().c_str());
}

void CGadget::MarkDirectoryReceived()
{
    // The views are updated at the first arrival after the mark was cleared, and not for a gadget
    // whose directory was never requested, where the time is still 0.
    if (!m_bDirectoryReceived.exchange(true) && GetLastDirectoryRequest() != 0)
        UpdateAllViews(nullptr, kViewHint, this);
}

// Resets the gadget's own parameters before going down to the children, so the subtree is handled
// from the top.
void CGadget::ResubscribeAll()
{
    for (CGadget_Parameter* parameter : GetParameters())
        parameter->ResetSubscription();
    for (CGadget* child : GetChildren())
        child->ResubscribeAll();
}

bool CGadget::HasSubscribedParameters() const
{
    const std::vector<CGadget_Parameter*> parameters = GetParameters();
    return std::any_of(parameters.begin(), parameters.end(),
                       [](const CGadget_Parameter* parameter) { return parameter->IsSubscriptionWanted(); });
}

// Returns whether this gadget or one below it has a subscribed parameter. Unsubscribe requests go
// out just where used and unused children meet: with A used and B unused, B gets one request and
// the children of B none. If nothing is used, no request is sent and the caller learns it from the
// false.
bool CGadget::CheckUnsubscribe(int depth)
{
    const std::string indent = gadget_detail::Indent(depth);
    // A subscribed parameter settles the answer at once, so the children of such a gadget are not
    // examined.
    if (HasSubscribedParameters())
    {
        TraceIf(gadget_detail::kGadgetsFlag, "\vEmber: %sHas subscribed parameters: %s\v", indent.c_str(),
                Describe(this).c_str());
        return true;
    }
    TraceIf(gadget_detail::kGadgetsFlag, "\vEmber: %sUnsubscribe? %s\v", indent.c_str(), Describe(this).c_str());
    std::vector<CGadget*> unused;
    bool used = false;
    for (CGadget* child : GetChildren())
    {
        if (child->CheckUnsubscribe(depth + 1))
            used = true;
        else
            unused.push_back(child);
    }
    if (used)
        for (CGadget* child : unused)
            child->RequestUnsubscribe();
    return used;
}

bool CGadget::IsListed() const
{
    CMatrix* root = GetMatrix();
    return root && root->GetGadgets().Contains(this);
}

// With true, puts the gadget on the configuration's list; with false, takes it off unless
// something needs it there. The result says which case applied. A gadget without a configuration
// cannot be listed, yet the call with true still reports done.
int32_t CGadget::Prune(bool makePersistent)
{
    CMatrix* root = GetMatrix();
    if (makePersistent)
    {
        // Tested first so that the gadget is not listed twice.
        if (root && !IsListed())
            root->GetGadgets().AddTail(this);
        if (root)
        {
            // Stored from now on with its parents and its parameters: the counter the file
            // keeps covers their numbers, which may have been held off it (FindOrCreateChild).
            for (CGadget* level = this; level; level = level->GetParent())
                CoverStoredSerial(*root, level->GetRsn().GetValue());
            for (CGadget_Parameter* parameter : GetParameters())
                CoverStoredSerial(*root, parameter->GetRsn().GetValue());
        }
        return eeGadgetPrune_Done;
    }
    // The reasons to keep a gadget are tested before Remove is called, so a named gadget or one
    // with parameters to store stays listed. The name is reported first if both apply.
    if (!GetAlias().empty())
        return eeGadgetPrune_Named;
    const std::vector<CGadget_Parameter*> parameters = GetParameters();
    if (std::any_of(parameters.begin(), parameters.end(),
                    [](const CGadget_Parameter* parameter) { return parameter->NeedsStoring(); }))
        return eeGadgetPrune_ModifiedParameters;
    if (root && root->GetGadgets().Remove(this))
        return eeGadgetPrune_Done;
    return eeGadgetPrune_NotPersistent;
}

// Prunes this gadget, then its children, and traces the result for each. Parameters are printed
// after the children and with the indentation of their own gadget, as indent was made before the
// depth was raised.
void CGadget::PruneTree()
{
    using gadget_detail::g_PruneDepth;
    const std::string indent = gadget_detail::Indent(g_PruneDepth);
    const int32_t state = Prune(false);
    TraceHighlighted("\v%s*** Gadget Prune: %s (%s~CC)\v", indent.c_str(), Describe(this).c_str(),
                     GetGadgetPruneText(state));
    ++g_PruneDepth;
    for (CGadget* child : GetChildren())
        child->PruneTree();
    for (CGadget_Parameter* parameter : GetParameters())
    {
        TraceHighlighted(parameter->NeedsStoring() ? "\v%s -- Parameter: %s ~CAPersistent\v" : "\v%s -- Parameter: %s \v",
                         indent.c_str(), Describe(parameter).c_str());
        for (CComponent* user : parameter->GetReferrerSnapshot())
            if (const auto* component = dynamic_cast<const CMatrix_Component*>(user))
                TraceHighlighted("\v%s    - used by: %s \v", indent.c_str(), Describe(component).c_str());
    }
    // Every raise is matched here, so siblings line up and the next command starts at the depth it
    // found.
    --g_PruneDepth;
}

void CGadget::ClearChangeStamps()
{
    // The whole connected part of the tree whose stamps are set is cleared once.
    if (GetChangeStamp() == 0)
        return;
    // Cleared before the walk: children call back to their parent and parents to their children,
    // and the zero stamp is what ends that recursion.
    SetChangeStamp(0);
    for (CGadget_Parameter* parameter : GetParameters())
        parameter->ClearChangeStamp();
    for (CGadget* child : GetChildren())
        child->ClearChangeStamps();
    if (CGadget* parent = GetParent())
        parent->ClearChangeStamps();
}

// Single and shared stream identifiers live in two separate maps. The same value of multiple must
// be given again when the parameter is unregistered, or the other map is searched.
void CGadget::RegisterStreamParameter(CGadget_Parameter* parameter, uint32_t streamIdentifier, bool multiple)
{
    {
        CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockWrite);
        if (multiple)
        {
            // The map is replaced while it is empty, so no entry can be lost by it.
            if (m_StreamParameterLists.empty())
                m_StreamParameterLists = decltype(m_StreamParameterLists)(gadget_detail::kStreamBuckets);
            std::list<CGadget_Parameter*>& list = m_StreamParameterLists[streamIdentifier];
            // Registering the same parameter twice leaves one entry, so a stream value does not
            // reach it twice.
            if (std::find(list.begin(), list.end(), parameter) == list.end())
                list.push_back(parameter);
        }
        else
        {
            if (m_StreamParameters.empty())
                m_StreamParameters = decltype(m_StreamParameters)(gadget_detail::kStreamBuckets);
            // An identifier that is not shared has one parameter; a later registration takes the
            // place of the earlier one.
            m_StreamParameters[streamIdentifier] = parameter;
        }
    }
    parameter->SetStreamRegistered(true);
}

void CGadget::UnregisterStreamParameter(CGadget_Parameter* parameter, bool multiple)
{
    parameter->SetStreamRegistered(false);
    CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockWrite);
    if (!multiple)
    {
        // The stream identifier is not given here, so entries are found by the parameter they
        // point to, whatever their key.
        std::erase_if(m_StreamParameters, [parameter](const auto& entry) { return entry.second == parameter; });
        return;
    }
    for (auto it = m_StreamParameterLists.begin(); it != m_StreamParameterLists.end();)
    {
        it->second.remove(parameter);
        // Lists that became empty are removed, and erase supplies the next position because the
        // old iterator is no longer valid.
        it = it->second.empty() ? m_StreamParameterLists.erase(it) : std::next(it);
    }
}

CGadget_Parameter* CGadget::FindStreamParameter(uint32_t streamIdentifier) const
{
    CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockRead);
    const auto it = m_StreamParameters.find(streamIdentifier);
    return it == m_StreamParameters.end() ? nullptr : it->second;
}

// Returns a copy, so the caller can pass values on without holding the lock; an unknown identifier
// gives an empty vector.
std::vector<CGadget_Parameter*> CGadget::FindStreamParameters(uint32_t streamIdentifier) const
{
    CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockRead);
    const auto it = m_StreamParameterLists.find(streamIdentifier);
    return it == m_StreamParameterLists.end() ? std::vector<CGadget_Parameter*>()
                                              : std::vector<CGadget_Parameter*>(it->second.begin(), it->second.end());
}

// --- stored form -------------------------------------------------------------------------------------

void CGadget::CheckParent(CArchive& ar, CGadget* parent) const
{
    // A gadget that became its own ancestor would make every walk to the root endless, so the
    // stored parent is checked before this gadget is attached to it.
    for (const CGadget* node = parent; node; node = node->GetParent())
        if (node == this)
            ar.ThrowArchive(CArchiveException::badIndex, "gadget stored as its own ancestor");
}

void CGadget::Serialize(CArchive& archive)
{
    CMatrix_Component::Serialize(archive);
    CxArchive& ar = RequireConfigurationArchive(archive, "gadget");
    ar.MapObjectIfLegacy(this);
    if (ar.IsStoring())
    {
        // Gathered before the read lock is taken, as GetParameters locks for itself. The count
        // written later is that of this list, so count and objects agree even if parameters change
        // meanwhile.
        std::vector<CGadget_Parameter*> stored;
        for (CGadget_Parameter* parameter : GetParameters())
            if (parameter->NeedsStoring())
                stored.push_back(parameter);
        CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockRead);
        ar << kVersion;
        ar.WriteObject(GetParent());
        ar << m_Identifier << m_Description << m_Alias << IsLocal();
        // The lock covers the gadget's own fields and is given up before the parameters are
        // written.
        lock.Release();
        ar.WriteCount(stored.size());
        for (CGadget_Parameter* parameter : stored)
            ar.WriteObject(parameter);
        return;
    }
    // Each field is read under the versions that contain it, in stored order. A version 5 gadget
    // holds parent, identifier, a number, description, alias, a flag and the local mark, but no
    // parameters; version 7 has dropped the number and the flag and ends with the parameters.
    uint8_t version = 0;
    ar >> version;  // versions above 7 are read as 7
    auto* parent = static_cast<CGadget*>(ar.ReadObject(CGadget::GetThisClass()));
    CheckParent(ar, parent);
    std::string identifier = ar.ReadString();
    if (version >= 4 && version <= 6)
    {
        // Read just to move past it; without this the description would be read from the wrong
        // place.
        int32_t discarded = 0;
        ar >> discarded;
    }
    std::string description = version >= 3 ? ar.ReadString() : std::string();
    std::string alias = version >= 1 ? ar.ReadString() : std::string();
    if (version >= 2 && version <= 6)
    {
        bool discarded = false;
        ar >> discarded;
    }
    if (version >= 5)
    {
        bool local = false;
        ar >> local;
        SetLocal(local);
    }
    {
        CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockWrite);
        // The identifier has to be in place first, because the next line compares the description
        // with the member; the local string has been moved from.
        m_Identifier = std::move(identifier);
        m_Description = description == m_Identifier ? std::string() : std::move(description);
        m_Alias = std::move(alias);
    }
    // Done after the identifier is set, as the parent enters the child under it, and outside the
    // lock, as AddChild reads it through a getter.
    if (parent)
        parent->AddChild(this);
    const std::string label = GetDeviceDescription().empty() ? GetIdentifier() : GetDeviceDescription();
    // An alias that says the same as the label without it adds nothing, so it is cleared, and the
    // gadget may leave the list it was kept on for its name.
    if (!GetAlias().empty() && GetAlias() == label)
    {
        {
            CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockWrite);
            m_Alias.clear();
        }
        Prune(false);
    }
    if (version >= 6)
    {
        // The parameters add themselves to the gadget they name while they load.
        const uint64_t count = ar.ReadCount(2);
        for (uint64_t i = 0; i < count; ++i)
            (void)ar.ReadObject(CGadget_Parameter::GetThisClass());
    }
}

// --- the obsolete container --------------------------------------------------------------------------

std::string ZxObsolete_Gadget_Container::GetDisplayName() const
{
    return "Gadgets of \"" + GetAlias() + "\"";
}

// Keeps the text as it is: no comparison with the identifier and no Prune, so naming a container
// does not put it on the stored list.
void ZxObsolete_Gadget_Container::SetAlias(const std::string& text)
{
    CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockWrite);
    m_Alias = text;
}

void ZxObsolete_Gadget_Container::Serialize(CArchive& archive)
{
    CMatrix_Component::Serialize(archive);
    CxArchive& ar = RequireConfigurationArchive(archive, "gadget container");
    ar.MapObjectIfLegacy(this);
    CComponentList<CGadget> children;
    CComponentList<CGadget_Parameter> parameters;
    if (ar.IsStoring())
    {
        // The children and parameters are copied into component lists, because those lists bring
        // the stored form this layout uses.
        for (CGadget* child : GetChildren())
            children.AddTail(child);
        for (CGadget_Parameter* parameter : GetParameters())
            parameters.AddTail(parameter);
        ar << kVersion;
        ar.WriteObject(GetParent());
        ar << GetIdentifier() << GetAlias();
        children.Serialize(ar);
        parameters.Serialize(ar);
        ar.SerializeNodePointer(m_Crosspoint);
        return;
    }
    uint8_t version = 0;
    ar >> version;
    // As in CGadget::Serialize, the parent is checked first and the gadget attached to it once its
    // identifier is known.
    auto* parent = static_cast<CGadget*>(ar.ReadObject(CGadget::GetThisClass()));
    CheckParent(ar, parent);
    SetIdentifier(ar.ReadString());
    SetAlias(ar.ReadString());
    if (parent)
        parent->AddChild(this);
    // The children and parameters joined this node while they loaded (they name it as parent
    // or gadget); the lists add those that name another.
    children.Serialize(ar);
    // A listed child that belongs elsewhere is moved here. Before that, the way from this
    // container to the root is searched for it, since adopting an ancestor would close a ring.
    // Null entries are skipped.
    for (CGadget* child : children)
        if (child && child->GetParent() != this)
        {
            for (const CGadget* node = this; node; node = node->GetParent())
                if (node == child)
                    ar.ThrowArchive(CArchiveException::badIndex, "gadget stored as its own ancestor");
            AddChild(child);
        }
    parameters.Serialize(ar);
    // A parameter that already has a gadget keeps it; those without one are given to this
    // container.
    for (CGadget_Parameter* parameter : parameters)
        if (parameter && !parameter->GetGadget())
            parameter->SetGadget(this);
    // Version 0 ends before the crosspoint, so reading it there would run into the next object.
    if (version >= 1)
        ar.SerializeNodePointer(m_Crosspoint);
}

// --- the root node ------------------------------------------------------------------------------------

CGadget* GetRootGadget(CMatrix& root)
{
    // Held over the test and the creation, so two threads asking at the same time get the same
    // root gadget.
    std::lock_guard<std::mutex> hold(gadget_detail::g_RootGadgetLock);
    if (auto* gadget = dynamic_cast<CGadget*>(root.GetGadgetTree()))
        return gadget;
    auto* gadget = new CGadget(&root.GetCommissioner());
    gadget->SetIdentifier(CGadget::kRootIdentifier);
    root.SetGadgetTree(gadget);
    return gadget;
}

// Without a parent the search starts at the root gadget, which is created if needed. The number
// passed on is 0, and a child that already exists takes it as well.
CGadget* FindOrCreateGadget(CMatrix& root, CGadget* parent, const std::string& identifier)
{
    return (parent ? parent : GetRootGadget(root))->FindOrCreateChild(0, identifier);
}

// --- Export -----------------------------------------------------------------------------------------

CGadget_TreeFetch::CGadget_TreeFetch(CGadget* start) : m_Start(CxTime::GetCurrentTime())
{
    if (start)
        m_Pending.push_back(start);
}

CGadget_TreeFetch CGadget::FetchTree() { return CGadget_TreeFetch(this); }

// Makes one pass over the gadgets waiting at its start and returns whether any are left; the
// caller repeats it until false. Each gadget is asked for its directory, waits for
// kFetchChildrenAfterMs and is then replaced by its children. The queue holds plain pointers, so
// the gadgets must exist until the fetch has ended.
bool CGadget_TreeFetch::Step()
{
    // The count is taken once, so gadgets put back and children added in this pass wait for the
    // next call; otherwise a waiting gadget would keep the loop running.
    for (size_t count = m_Pending.size(); count > 0 && !m_Pending.empty(); --count)
    {
        CGadget* gadget = m_Pending.front();
        m_Pending.pop_front();
        const uint64_t requested = gadget->GetLastDirectoryRequest();
        // A request made by someone else since the start counts too and is not repeated.
        if (requested < m_Start)
        {
            gadget->RequestDirectory();
            m_Pending.push_back(gadget);
        }
        else if (CxTime::GetCurrentTime() - requested >= CGadget::kFetchChildrenAfterMs * kTicksPerMillisecond)
        {
            // The children known by now are taken, whether or not the directory was marked as
            // received, so a silent device cannot hold up the fetch. A gadget without children
            // simply drops out.
            for (CGadget* child : gadget->GetChildren())
                m_Pending.push_back(child);
        }
        else
            m_Pending.push_back(gadget);
    }
    return !m_Pending.empty();
}
