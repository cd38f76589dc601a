/*
 * Provides the base behaviour of components: registration with a commissioner, a place in the
 * linked list of recent changes, storing of identity and stamps, and default answers for the
 * virtual operations. The way to the configuration leads from m_pCommissioner to its IMatrixRoot;
 * either can be absent, and the methods then do less or return null. One lock, g_ChangedListLock,
 * guards the list links of all components. Notifications leave through two process-wide function
 * pointers that can be exchanged at run time.
 */
#include "core/matrix_component.h"

#include "core/commissioner.h"
#include "core/cx_archive.h"
#include "core/seam_registry.h"
#include "core/trace.h"

MV_IMPLEMENT_SERIAL(CMatrix_Component, CComponent, 1)

CxReadWriteLockObject g_ChangedListLock;

namespace {

// Null means that nobody listens. The pointers are atomic because they can be exchanged while
// other threads call through them.
std::atomic<void (*)(CMatrix_Component*)> g_ComponentModified{nullptr};
std::atomic<void (*)(CMatrix_Document*, void*, int32_t, CObject*)> g_UpdateAllViews{nullptr};

constexpr const char* kNoToolTip = "<b>Sorry, no further information available.</b><br>";

IMatrixRoot* RootOf(const CCommissioner* commissioner)
{
    return commissioner ? commissioner->GetRoot() : nullptr;
}

}  // namespace

// Returns the former pointers so that a caller can put them back later. Each pointer is exchanged
// atomically by itself, not both in one step.
CMatrix_ComponentServices SetMatrixComponentServices(const CMatrix_ComponentServices& services)
{
    CMatrix_ComponentServices previous;
    previous.componentModified = g_ComponentModified.exchange(services.componentModified);
    previous.updateAllViews = g_UpdateAllViews.exchange(services.updateAllViews);
    return previous;
}

void UpdateDocumentViews(CMatrix_Document* document, void* sender, int32_t hint, CObject* object)
{
    // The pointer is loaded once, so the one tested is the one called even if it is exchanged in
    // between.
    if (auto update = g_UpdateAllViews.load(std::memory_order_acquire))
        update(document, sender, hint, object);
}

uint64_t AtomicIncrement64(uint64_t& counter)
{
    // fetch_add returns the value before the addition, so a counter at 41 gives 42. While threads
    // share the counter, other accesses to it have to be atomic too.
    return std::atomic_ref<uint64_t>(counter).fetch_add(1, std::memory_order_acq_rel) + 1;
}

// ---------------------------------------------------------------------------------------------
// Construction

CMatrix_Component::CMatrix_Component() = default;

// Takes over only the commissioner of `other`, none of its data. A null `other` leaves the
// component unregistered.
CMatrix_Component::CMatrix_Component(CMatrix_Component* other)
{
    RegisterWith(other ? other->m_pCommissioner : nullptr);
}

CMatrix_Component::CMatrix_Component(CCommissioner* commissioner) { RegisterWith(commissioner); }

CMatrix_Component::~CMatrix_Component()
{
    if (m_pCommissioner)
        m_pCommissioner->Unregister(this);
    // Needed without a commissioner as well: neighbours in the list may still point to this
    // object.
    LeaveChangedList();
}

void CMatrix_Component::RegisterWith(CCommissioner* commissioner)
{
    // Set before Register, so the commissioner receives a component that already refers to it.
    m_pCommissioner = commissioner;
    if (commissioner)
        commissioner->Register(this);
}

void CMatrix_Component::SetCommissioner(CCommissioner* commissioner) { RegisterWith(commissioner); }

// Sets the pointer without calling Register, unlike SetCommissioner.
void CMatrix_Component::AttachCommissioner(CCommissioner* commissioner) { m_pCommissioner = commissioner; }

// ---------------------------------------------------------------------------------------------
// List of recently changed components

void CMatrix_Component::UnlinkChanged(IMatrixRoot* root)
{
    // The caller holds g_ChangedListLock for writing. In a list A, B, C with A the newest,
    // removing B joins A and C, and removing A makes B the newest at the root. With a null root
    // only the neighbours are joined.
    if (m_pNewer)
        m_pNewer->m_pOlder = m_pOlder;
    if (m_pOlder)
        m_pOlder->m_pNewer = m_pNewer;
    if (root && root->GetNewestChanged() == this)
        root->SetNewestChanged(m_pOlder);
    // With both links cleared, unlinking a second time finds no neighbours and changes nothing.
    m_pOlder = nullptr;
    m_pNewer = nullptr;
}

void CMatrix_Component::LeaveChangedList()
{
    IMatrixRoot* root = RootOf(m_pCommissioner);
    CxLockGuard guard(&g_ChangedListLock, CxLockGuard::eLockWrite);
    UnlinkChanged(root);
}

void CMatrix_Component::MoveToFrontOfChangedList()
{
    IMatrixRoot* root = RootOf(m_pCommissioner);
    if (!root)
        return;
    CxLockGuard guard(&g_ChangedListLock, CxLockGuard::eLockWrite);
    CMatrix_Component* newest = root->GetNewestChanged();
    // Going on would link the component to itself, because `newest` was read before the unlinking.
    // In all other cases the list A, B, C becomes C, A, B when C moves.
    if (newest == this)
        return;
    UnlinkChanged(root);
    m_pOlder = newest;
    if (newest)
        newest->m_pNewer = this;
    root->SetNewestChanged(this);
}

// ---------------------------------------------------------------------------------------------
// Storing

void CMatrix_Component::Serialize(CArchive& ar)
{
    auto* xar = dynamic_cast<CxArchive*>(&ar);
    // Identity and stamp belong to a configuration: without a document they are written as 0.
    const bool withDocument = xar && xar->GetDocument();
    if (ar.IsStoring()) {
        ar << kBaseSchema;
        const RSN rsn = withDocument ? GetRsn() : RSN();
        if (xar)
            xar->WriteRsn(rsn);
        else
            ar << uint32_t{0};  // the narrow form of 0
        ar << (withDocument ? GetChangeStamp() : uint32_t{0});
        // Written with or without a document, unlike the serial number and the stamp.
        ar << GetStateTime().GetValue();
    } else {
        uint8_t schema = 0;
        ar >> schema;
        // The schema byte tells how much follows: below 2 nothing, from 2 the serial number and
        // the stamp, from 3 the state time as well. Fields that an older stream lacks keep their
        // present values.
        if (schema >= 2) {
            RSN rsn;
            if (xar) {
                xar->ReadRsn(rsn);
            } else {
                // Four bytes, matching the narrow 0 that the storing branch writes to an archive
                // other than CxArchive.
                uint32_t narrow = 0;
                ar >> narrow;
                rsn = RSN(narrow);
            }
            uint32_t stamp = 0;
            ar >> stamp;
            SetRsn(rsn);
            SetChangeStamp(stamp);
        }
        if (schema >= 3) {
            uint64_t time = 0;
            ar >> time;
            SetStateTime(time);
        }
    }
    // AfterComponentBase runs for storing and loading alike, once the base fields are through.
    // With another archive the loaded number and stamp are dropped again; they had to be read so
    // that the stream stands at the next field.
    if (xar) {
        xar->AfterComponentBase(this);
    } else if (ar.IsLoading()) {
        SetRsn(RSN());  // no commissioner to take the component
        SetChangeStamp(0);
    }
}

// Skips the base part without a trace in the stream, so the condition must come out the same when
// storing and when loading. The qualified call avoids virtual dispatch, which would lead back here
// through the derived Serialize without end.
void CMatrix_Component::SerializeIfFormat(CArchive& ar, uint32_t minimumFormat)
{
    auto* xar = dynamic_cast<CxArchive*>(&ar);
    if (xar && xar->GetDocument() && xar->GetComponentFormat() >= minimumFormat)
        CMatrix_Component::Serialize(ar);  // the base part only: derived Serialize calls this
}

// Dispatches virtually, so the most derived Serialize runs.
void CMatrix_Component::SerializeVia(CxArchive& ar) { Serialize(ar); }

// ---------------------------------------------------------------------------------------------
// Virtual operations

std::string CMatrix_Component::GetTypeName() const { return GetRuntimeClass()->m_lpszClassName; }

void CMatrix_Component::ScheduleRefresh() {}

// Without a root the change count still rises, but the stamp stays as it is. The hook is called
// only when the component reports itself; a call with another component as `changed` marks this
// one modified without a notification.
void CMatrix_Component::SetModified(CMatrix_Component* changed)
{
    IMatrixRoot* root = RootOf(m_pCommissioner);
    if (root)
        root->SetModifiedFlag();
    m_ChangeCount.fetch_add(1, std::memory_order_acq_rel);
    if (root)
        SetChangeStamp(root->NextChangeStamp());
    if (changed == this)
        if (auto notify = g_ComponentModified.load(std::memory_order_acquire))
            notify(this);
}

CMatrix* CMatrix_Component::GetMatrix() const
{
    IMatrixRoot* root = RootOf(m_pCommissioner);
    return root ? root->GetMatrix() : nullptr;
}

CMatrix_Document* CMatrix_Component::GetDocument() const
{
    IMatrixRoot* root = RootOf(m_pCommissioner);
    return root ? root->GetDocument() : nullptr;
}

bool CMatrix_Component::ShowProperties() { return false; }

// GetDescription, GetShortName and GetSortName fall back on this, so a class that overrides only
// this method changes all four texts.
std::string CMatrix_Component::GetDisplayName() const { return "<Unknown>"; }

std::string CMatrix_Component::GetDescription() const { return GetDisplayName(); }

bool CMatrix_Component::GetToolTip(std::string& title, std::string& body) const
{
    title = GetTypeName();
    body = kNoToolTip;
    // False although both texts are filled: they are only the general fallback.
    return false;
}

void CMatrix_Component::FormatForScheduler(std::string& text, CxFormatter_Scheduler*) const
{
    text = "<ERROR: " + GetTypeName() + " is missing CxFormatter_Scheduler Interface>";
}

void CMatrix_Component::Format(std::string& text, CxFormatter*) const
{
    text = "<ERROR: " + GetTypeName() + " is missing CxFormatter Interface>";
}

bool CMatrix_Component::GetCommandNames(CMatrix_Component*, std::string& names) const
{
    // Cleared so that the caller does not go on with names from an earlier call.
    names.clear();
    return false;
}

void CMatrix_Component::ExecuteCommand(CMatrix_Component*, const std::string&, int32_t) {}

CMatrix_ComponentCommandArray* CMatrix_Component::GetCommandArray() { return nullptr; }

CMatrix_ComponentCommand* CMatrix_Component::CreateCommand(CMatrix_Component*, const std::string&)
{
    return nullptr;
}

// The target is asked for its command names, but this component creates the command. From
// "Open\nClose" it takes "Open"; a target without names gives null.
CMatrix_ComponentCommand* CMatrix_Component::CreateDefaultCommand(CMatrix_Component* target)
{
    if (!target)
        return nullptr;
    std::string names;
    if (!target->GetCommandNames(nullptr, names) || names.empty())
        return nullptr;
    return CreateCommand(target, FirstCommandName(names));
}

// Deletes `command` once DetachCommand has returned true, so an override must have dropped its own
// references by then, and the caller must not use the pointer after success. The base
// DetachCommand refuses, which leaves the command untouched.
bool CMatrix_Component::RemoveCommand(CMatrix_Component* command)
{
    if (!command || !DetachCommand(command))
        return false;
    delete command;
    SetModified(this);
    return true;
}

bool CMatrix_Component::DetachCommand(CMatrix_Component*) { return false; }

void CMatrix_Component::OnConnectDone(CMatrix_Component*, CMatrix_Component*, int32_t) {}

bool CMatrix_Component::GetTriggerTypes(std::vector<STriggerType>&) const { return false; }

bool CMatrix_Component::GetTriggerEvents(std::vector<STriggerEvent>&) const { return false; }

CmAssociated* CMatrix_Component::GetMeta(bool) { return nullptr; }

void CMatrix_Component::SetMeta(CmAssociated*)
{
    TraceAlert("*** SetMeta refused: %s keeps no meta object\v", Describe(this).c_str());
}

void CMatrix_Component::OnActivate() {}

// The component leaves the commissioner first, then gives up its own pointers and those that refer
// to it. ScheduleDeletion comes last, and nothing here touches the object after it.
void CMatrix_Component::Delete()
{
    if (m_pCommissioner)
        m_pCommissioner->Unregister(this);
    ReleaseOwnPointers();
    DetachReferrers();
    ScheduleDeletion();
}

void CMatrix_Component::Touch(uint64_t time, int32_t kind)
{
    if (IMatrixRoot* root = RootOf(m_pCommissioner))
        root->TouchComponent(this, time, kind);
}

std::string CMatrix_Component::GetShortName() const { return GetDisplayName(); }

bool CMatrix_Component::IsStorable() const { return false; }

void CMatrix_Component::CollectRelated(std::vector<CMatrix_Store*>&, CMatrix_StorageTemplateEntry*, CBoxing_Box*) {}

bool CMatrix_Component::GetValueStrings(std::vector<SValueString>&) const { return false; }

void CMatrix_Component::ExportExpress(CExpressNode*) {}

bool CMatrix_Component::GetPropertyPageClasses(std::vector<const CRuntimeClass*>&) const { return false; }

std::string CMatrix_Component::GetSortName() const { return GetDisplayName(); }

void CMatrix_Component::OnStorageNotify(uint32_t, uint32_t, uint32_t) {}

bool CMatrix_Component::ApplyDeferral(CQueued*) { return false; }

// ---------------------------------------------------------------------------------------------
// Texts

std::string CMatrix_Component::Describe(const CMatrix_Component* component)
{
    // Null is allowed in these text helpers: descriptions show it as "{null}", names as "<NULL>".
    if (!component)
        return "{null}";
    return "{" + component->GetTypeName() + ": " + component->GetDescription() + "}";
}

std::string CMatrix_Component::DisplayNameOf(const CMatrix_Component* component)
{
    return component ? component->GetDisplayName() : "<NULL>";
}

std::string CMatrix_Component::DescriptionOf(const CMatrix_Component* component)
{
    return component ? component->GetDescription() : "{null}";
}

std::string CMatrix_Component::ShortNameOf(const CMatrix_Component* component)
{
    return component ? component->GetShortName() : "<NULL>";
}

void CMatrix_Component::FormatComponent(CxFormatter* formatter, const CMatrix_Component* component,
                                        std::string& text)
{
    if (component)
        component->Format(text, formatter);
    else
        text = "<NULL>";
}

std::string CMatrix_Component::FirstCommandName(std::string_view names)
{
    // Without a line break find returns npos, and substr then takes the whole text.
    return std::string(names.substr(0, names.find('\n')));
}

// Splits at the first marker; further ones stay in the argument. True means that a marker was
// found, even if nothing follows it. `text` must not view the string passed as `name`, which is
// overwritten before the argument is read.
bool CMatrix_Component::SplitCommandText(std::string_view text, std::string& name, std::string& argument)
{
    const size_t marker = text.find(kArgumentMarker);
    if (marker == std::string_view::npos) {
        name.assign(text);
        argument.clear();
        return false;
    }
    name.assign(text.substr(0, marker));
    argument.assign(text.substr(marker + kArgumentMarker.size()));
    return true;
}

void CMatrix_Component::UpdateAllViews(void* sender, int32_t hint, CObject* object)
{
    // Without a root the document is null and is passed to the hook as such.
    UpdateDocumentViews(GetDocument(), sender, hint, object);
}

const CRuntimeClass* RegisteredClassOrComponent(const char* name)
{
    const CRuntimeClass* cls = CRuntimeClass::FromName(name);
    // An unknown name gives the class of CMatrix_Component instead of null.
    return cls ? cls : CMatrix_Component::GetThisClass();
}

MV_SEAM("CMatrix_ComponentServices.componentModified", g_ComponentModified);
MV_SEAM("CMatrix_ComponentServices.updateAllViews", g_UpdateAllViews);
