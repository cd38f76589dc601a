/*
 * Builds and lists locks on routing signals, answers who may switch or release them, and keeps
 * prepared connects that send a first source to a set of targets. A request on a signal makes a
 * lock, which collects covered signals, then enters itself in each covered target's state and in
 * the matrix's list. Queries read those per-signal lists; releasing takes the lock out of them
 * before it is deleted. The lists hold plain pointers, so a lock must leave them before it is
 * destroyed. List changes happen under a component's lock slot, and follow-up notifications run
 * after that slot is released.
 */
#include "model/signal_lock.h"

#include <algorithm>
#include <functional>

#include "core/cx_archive.h"
#include "core/cx_time.h"
#include "core/notification_queue.h"
#include "core/trace.h"
#include "model/matrix.h"
#include "model/node.h"
#include "model/request_seam.h"
#include "model/key_picture.h"
#include "model/signal.h"
#include "model/signal_state.h"

MV_IMPLEMENT_SERIAL(CmSignal_Connect, CMatrix_Component, 1)
MV_IMPLEMENT_SERIAL(CmSignal_Lock, CMatrix_Component, 1)

namespace {

/// View hint of a signal whose lock state changed.
constexpr int32_t kLockViewHint = 48;

// Indexed by the lock type number, so the order is fixed: 0 gives "Unlock" and 3 gives "Pseudo
// Device Lock".
const char* const kLockTypeNames[] = {"Unlock", "Target Lock", "Signal Path Lock", "Pseudo Device Lock"};

std::string JoinDescriptions(const CComponentPointerArray<CmSignal>& signals)
{
    // An empty array gets its own marker, so a connect without sources still shows something on
    // that side of the " << ".
    if (signals.IsEmpty())
        return "<Invalid>";
    std::string text;
    for (const auto& slot : signals)
    {
        if (!text.empty())
            text += ", ";
        text += CMatrix_Component::Describe(slot.Get());
    }
    return text;
}

/// A control panel (CPanel) once that class is part of the program.
bool IsControlPanel(const CMatrix_Component* component)
{
    // The class is looked up once, on the first call, and the result is kept. If the lookup gives
    // null, the function answers false for every component.
    static const CRuntimeClass* const panelClass = CRuntimeClass::FromName("CPanel");
    return component && panelClass && component->IsKindOf(panelClass);
}

/// Whether `lock` was placed by the panel of a context (or by the context itself).
bool IsHeldByPanel(const CmSignal_Lock* lock, const CMatrix_Component* context, const CMatrix_Component* panel)
{
    const CMatrix_Component* holder = lock->GetHolder();
    // The null test matters because panel and context can be null too: without it, a lock placed
    // by name, which has no holder component, would match a missing panel.
    return holder && (holder == panel || holder == context);
}

/// What follows a change of a state's lock list, with the state lock released.
void AfterLockListChanged(CmSignal* owner)
{
    // The services are optional callbacks, so each one is tested before it is called, and a state
    // without an owner posts no target change.
    const CmSignalRequestServices services = GetSignalRequestServices();
    if (services.refreshAllPanelContexts)
        services.refreshAllPanelContexts();
    const CmSignalServices signalServices = GetSignalServices();
    if (owner && signalServices.postTargetChanged)
        signalServices.postTargetChanged(owner);
}

}  // namespace

// =============================================================================================
// CmSignal_Connect
// =============================================================================================

CmSignal_Connect::CmSignal_Connect() = default;

CmSignal_Connect::CmSignal_Connect(CCommissioner* commissioner, int32_t kind)
    : CMatrix_Component(commissioner), m_Kind(kind)
{
}

CmSignal_Connect::~CmSignal_Connect() = default;

void CmSignal_Connect::Serialize(CArchive& ar) { CMatrix_Component::Serialize(ar); }

std::string CmSignal_Connect::GetTypeName() const { return "SignalConnect"; }

std::string CmSignal_Connect::GetDisplayName() const
{
    return JoinDescriptions(m_Targets) + " << " + JoinDescriptions(m_Sources);
}

// Ties the connect's lifetime to its references: when the last one goes, deletion is scheduled
// instead of done here, and a connect already being deleted is not scheduled again.
int32_t CmSignal_Connect::Release()
{
    const int32_t count = CMatrix_Component::Release();
    if (count == 0 && !IsDeletePending())
        ScheduleDeletion();
    return count;
}

// Keeps the array sorted by address and free of duplicates, which lets IsEqual compare entry by
// entry whatever order the signals were added in. Null is ignored. Since the array is sorted, the
// search can stop at the first larger entry.
void CmSignal_Connect::InsertOrdered(CComponentPointerArray<CmSignal>& array, CmSignal* signal)
{
    if (!signal)
        return;
    const int size = array.GetSize();
    int position = size;
    for (int i = 0; i < size; ++i)
    {
        CmSignal* entry = array.GetAt(i);
        if (entry == signal)
            return;
        // std::less gives a total order even for pointers to unrelated objects, which the built-in
        // comparison does not promise.
        if (std::less<const CmSignal*>()(signal, entry))
        {
            position = i;
            break;
        }
    }
    // Grows by one and shifts from the back so that no entry is overwritten before it is copied.
    // With addresses 10 and 30, adding 20 gives position 1: 30 moves to index 2, then 20 goes to
    // index 1.
    array.SetSize(size + 1);
    for (int i = size; i > position; --i)
        array.SetAt(i, array.GetAt(i - 1));
    array.SetAt(position, signal);
}

void CmSignal_Connect::AddSource(CmSignal* signal) { InsertOrdered(m_Sources, signal); }

void CmSignal_Connect::AddTarget(CmSignal* signal) { InsertOrdered(m_Targets, signal); }

// Requests the first source for each target. Targets whose resolved upstream source is already
// that signal are left alone, so repeating the call asks only for what is still missing.
void CmSignal_Connect::IssueConnects(CMatrix_Component* requester)
{
    if (m_Kind != kKindConnect || m_Sources.IsEmpty() || m_Targets.IsEmpty())
        return;
    CmSignal* source = m_Sources.GetAt(0);
    if (!source)
        return;
    for (const auto& slot : m_Targets)
        if (CmSignal* target = slot.Get(); target && target->GetUpstreamSourceResolved() != source)
            target->RequestConnect(requester, source);
}

// Looks for another connect with the same sources and targets, and returns this one if there is
// none. An equal connect must refer to the same first source, so searching that signal's referrers
// is enough.
CmSignal_Connect* CmSignal_Connect::FindEquivalent(bool deleteThis)
{
    CmSignal* source = m_Kind == kKindConnect ? m_Sources.GetAt(0) : nullptr;
    if (!source)
        return this;
    CmSignal_Connect* found = nullptr;
    {
        CxLockGuard hold(source->GetLockSlot(), CxLockGuard::eLockWrite);
        for (CComponent* user : source->GetReferrerSnapshot())
        {
            auto* other = DynamicDowncast<CmSignal_Connect>(user);
            if (other && other != this && IsEqual(other))
            {
                found = other;
                break;
            }
        }
    }
    if (!found)
        return this;
    // Runs after the guard's scope has ended, so the source is not held during deletion. With
    // deleteThis set, the caller must go on with the returned connect and drop this one.
    if (deleteThis)
        Delete();
    return found;
}

// Compares position by position, relying on the order kept by InsertOrdered. Connects of another
// kind are never equal, not even to themselves.
bool CmSignal_Connect::IsEqual(const CmSignal_Connect* other) const
{
    if (!other || m_Kind != kKindConnect || other->m_Kind != kKindConnect)
        return false;
    if (m_Sources.GetSize() != other->m_Sources.GetSize() || m_Targets.GetSize() != other->m_Targets.GetSize())
        return false;
    for (int i = 0; i < m_Targets.GetSize(); ++i)
        if (m_Targets.GetAt(i) != other->m_Targets.GetAt(i))
            return false;
    for (int i = 0; i < m_Sources.GetSize(); ++i)
        if (m_Sources.GetAt(i) != other->m_Sources.GetAt(i))
            return false;
    return true;
}

// True when each non-null target is connected to the first source; a single target fed from
// elsewhere makes the whole connect inactive.
bool CmSignal_Connect::IsActive() const
{
    if (m_Kind != kKindConnect || m_Sources.IsEmpty() || m_Targets.IsEmpty())
        return false;
    CmSignal* source = m_Sources.GetAt(0);
    for (const auto& slot : m_Targets)
        if (CmSignal* target = slot.Get(); target && !target->IsConnectedTo(source))
            return false;
    return true;
}

// Draws the key picture for size 0 or 1 on first use and keeps it in the slot for that size. Later
// calls return the kept picture, so a label that changes afterwards does not show up here.
CMatrix_Component* CmSignal_Connect::RenderKeyBitmap(int32_t size)
{
    if (m_Kind != kKindConnect || size < 0 || size > 1 || m_Sources.IsEmpty() || m_Targets.IsEmpty())
        return nullptr;
    if (CMatrix_Component* cached = m_Pictures[size].Get())
        return cached;

    const CmKeyPicture key(GetCommissioner(), size);
    CMatrix_Component* picture = key.Get();
    if (!picture)
        return nullptr;
    const CmSignalServices& services = key.Services();
    const auto render = [&](int32_t row, int32_t height, const std::string& text) { key.Render(row, height, text); };
    const auto clear = [&](int32_t first, int32_t end) { key.Clear(first, end); };
    const std::string symbol(1, '\x01');
    const std::string sourceLabel = SignalLabelText(m_Sources.GetAt(0), 1, 1);
    const std::string targetLabel = SignalLabelText(m_Targets.GetAt(0), 1, 1);
    // Source label, clear, symbol, target label: the order counts. At size 0 the cleared range and
    // the symbol both start at 8, so the clear has to come before the symbol is drawn.
    if (size == 1)
    {
        render(11, 11, sourceLabel);
        clear(13, 19);
        render(12, 1, symbol);
        render(31, 11, targetLabel);
    }
    else
    {
        render(1, 1, sourceLabel);
        clear(8, 16);
        render(8, 1, symbol);
        render(18, 1, targetLabel);
    }
    // The service is given the slot itself along with the new picture, so the result is read back
    // from the slot below and not taken from the local pointer.
    if (services.internButtonBitmap)
        services.internButtonBitmap(GetMatrix(), m_Pictures[size], picture, false, false);
    else
        m_Pictures[size] = picture;
    return m_Pictures[size].Get();
}

// Passes the command to the node where each target meets the first source, creating nodes that do
// not exist yet. Without a matrix or a source nothing is sent.
void CmSignal_Connect::ExecuteCommand(CMatrix_Component* requester, const std::string& command, int32_t extra)
{
    if (m_Kind != kKindConnect || m_Sources.IsEmpty() || m_Targets.IsEmpty())
        return;
    CMatrix* root = GetMatrix();
    CmSignal* source = m_Sources.GetAt(0);
    if (!root || !source)
        return;
    for (const auto& slot : m_Targets)
        if (CmSignal* target = slot.Get())
            if (CmNode* node = FindOrCreateNode(*root, target, source))
                node->ExecuteCommand(requester, command, extra);
}

// =============================================================================================
// CmSignal_Lock
// =============================================================================================

CmSignal_Lock::CmSignal_Lock() = default;

CmSignal_Lock::CmSignal_Lock(CCommissioner* commissioner, int32_t type, bool othersOnly, bool exclusive,
                             CMatrix_Component* holder, std::string holderName)
    : CMatrix_Component(commissioner),
      m_Type(type),
      m_bOthersOnly(othersOnly),
      m_bExclusive(exclusive),
      m_HolderName(std::move(holderName))
{
    m_Holder = holder;
    SetStateTime(CxTime::GetCurrentTime());
}

// The signal states list this lock by plain pointer, so it must be taken out before the memory
// goes. After Delete this is a second pass, and RemoveLock ignores a lock it no longer finds.
CmSignal_Lock::~CmSignal_Lock() { Unapply(); }

void CmSignal_Lock::Serialize(CArchive& ar)
{
    CMatrix_Component::Serialize(ar);
    // Pointers to the holder need the configuration archive's own pointer format, so a plain
    // archive is refused before anything of the lock itself is read or written.
    auto* cx = dynamic_cast<CxArchive*>(&ar);
    if (!cx)
    {
        TraceAlert("\v*** SignalLock: stored form needs a configuration archive\v");
        ar.ThrowArchive(CArchiveException::genericException);
    }
    if (ar.IsStoring())
    {
        ar << kVersion << m_Type;
        cx->SerializePointer(m_Holder, CMatrix_Component::GetThisClass());
        ar << m_HolderName << m_Text << m_bOthersOnly << m_bExclusive;
        m_Covered.Serialize(ar);
        return;
    }
    // Reading must follow the order of the storing branch. Each later field is read only from the
    // version that introduced it: a version 1 form holds the holder name but neither flag, so both
    // flags keep the values they had.
    uint8_t version = 0;
    ar >> version >> m_Type;
    cx->SerializePointer(m_Holder, CMatrix_Component::GetThisClass());
    if (version >= 1)
        ar >> m_HolderName;
    ar >> m_Text;
    if (version >= 2)
        ar >> m_bOthersOnly;
    if (version >= 3)
        ar >> m_bExclusive;
    m_Covered.Serialize(ar);
}

std::string CmSignal_Lock::GetTypeName() const { return "SignalLock"; }

const char* CmSignal_Lock::TypeName(int32_t type)
{
    // Types outside 0 to 3, such as a negative or a stored unknown number, give "Invalid" and
    // never index the table.
    return type >= 0 && type < static_cast<int32_t>(std::size(kLockTypeNames)) ? kLockTypeNames[type] : "Invalid";
}

std::string CmSignal_Lock::GetTypeText() const
{
    const std::string name = TypeName(m_Type);
    return m_bExclusive ? "Exclusive " + name : name;
}

std::string CmSignal_Lock::GetHolderName() const
{
    // A stored name wins over the holder component, so locks placed by name, which have no
    // component, still show who placed them.
    return !m_HolderName.empty() ? m_HolderName : DescriptionOf(m_Holder.Get());
}

std::string CmSignal_Lock::GetDisplayName() const
{
    const CmSignal* first = GetFirstCovered();
    return std::string(TypeName(m_Type)) + " " + (first ? first->GetDescription() : std::string("<Error>")) +
           " by " + GetHolderName();
}

void CmSignal_Lock::Delete()
{
    // The signals must forget the lock before the base class starts deleting it.
    Unapply();
    CMatrix_Component::Delete();
}

void CmSignal_Lock::OnComponentRemoved(CComponent* component)
{
    // A covered signal that is still whole (deleted, not yet destroyed) must not keep listing
    // a lock that can no longer reach it.
    if (component && m_Covered.IndexOf(component) >= 0)
        if (auto* signal = DynamicDowncast<CmSignal>(component))
            signal->GetState()->RemoveLock(this);
    CMatrix_Component::OnComponentRemoved(component);
}

// Copies the list under the read lock so that Apply and Unapply can call into signals and views
// without holding it. Entries can be null and callers have to test them.
std::vector<CmSignal*> CmSignal_Lock::GetCoveredSignals() const
{
    CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockRead);
    std::vector<CmSignal*> signals;
    signals.reserve(static_cast<size_t>(m_Covered.GetSize()));
    for (const auto& slot : m_Covered)
        signals.push_back(slot.Get());
    return signals;
}

CmSignal* CmSignal_Lock::GetFirstCovered() const
{
    CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockRead);
    return m_Covered.GetAt(0);
}

// Adds a signal once and tells whether it was new; null and repeats give false. The test and the
// insertion share one write lock, and MakeLock uses the result to end its walk up the signal path.
bool CmSignal_Lock::Cover(CmSignal* signal)
{
    CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockWrite);
    if (!signal || m_Covered.IndexOf(signal) >= 0)
        return false;
    m_Covered.Add(signal);
    return true;
}

bool CmSignal_Lock::Covers(const CmSignal* signal) const
{
    CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockRead);
    return signal && m_Covered.IndexOf(signal) >= 0;
}

// Enters the lock in the state of each covered signal that is a target, then in the matrix's list.
// It can be repeated: both lists refuse a lock they already hold.
void CmSignal_Lock::Apply()
{
    const std::vector<CmSignal*> covered = GetCoveredSignals();
    for (size_t i = 0; i < covered.size(); ++i)
    {
        CmSignal* signal = covered[i];
        if (!signal || !signal->IsTarget())
            continue;
        signal->GetState()->AddLock(this);
        TracePlain(i == 0 ? "\v--- Lock %s\v" : "  + Lock %s\v", signal->GetDescription().c_str());
        signal->UpdateAllViews(nullptr, kLockViewHint, signal);
    }
    if (CMatrix* root = GetMatrix())
    {
        bool appended = false;
        {
            CxLockGuard hold(root->GetLockSlot(), CxLockGuard::eLockWrite);
            if (!root->GetSignalLocks().Contains(this))
            {
                root->GetSignalLocks().AddTail(this);
                appended = true;
            }
        }
        // Only a lock that was really appended causes a save, and it is scheduled after the
        // matrix's lock slot has been released.
        if (appended)
            root->ScheduleSignalLocksSave();
    }
    Touch(0, 0);
}

// Takes the lock out of the covered signals' states but leaves the matrix's list alone;
// ReleaseLock handles that. Unlike Apply it does not ask for targets, so a signal that has stopped
// being one is cleaned up as well.
void CmSignal_Lock::Unapply()
{
    const std::vector<CmSignal*> covered = GetCoveredSignals();
    for (size_t i = 0; i < covered.size(); ++i)
    {
        CmSignal* signal = covered[i];
        if (!signal)
            continue;
        signal->GetState()->RemoveLock(this);
        TracePlain(i == 0 ? "\v--- Unlock %s\v" : "  + Unlock %s\v", signal->GetDescription().c_str());
        signal->UpdateAllViews(nullptr, kLockViewHint, signal);
    }
}

// Ends the lock: signals first, then removal through the matrix, or plain deletion when there is
// none. Callers must not use the lock afterwards.
void CmSignal_Lock::ReleaseLock()
{
    Unapply();
    if (CMatrix* root = GetMatrix())
        RemoveSignalLock(root, this);
    else
        Delete();
}

int CmSignal_Lock::SerializeList(CxArchive& ar, CMatrix* root)
{
    if (!ar.IsComponentMode())
    {
        // Covered signals and holders must travel as references, never as whole objects.
        TraceAlert("\v*** SignalLocks: the lock list needs an archive in component mode\v");
        ar.ThrowArchive(CArchiveException::genericException);
    }
    if (ar.IsStoring())
    {
        // The locks are gathered first, so the count written matches the objects that follow even
        // if the matrix's list holds other components, and the matrix is not held while writing.
        std::vector<CmSignal_Lock*> locks;
        if (root)
        {
            CxLockGuard hold(root->GetLockSlot(), CxLockGuard::eLockRead);
            for (CMatrix_Component* component : root->GetSignalLocks())
                if (auto* lock = DynamicDowncast<CmSignal_Lock>(component))
                    locks.push_back(lock);
        }
        ar.AddOwnedClass(CmSignal_Lock::GetThisClass());
        ar.WriteCount(locks.size());
        for (CmSignal_Lock* lock : locks)
            ar.WriteObject(lock);
        return static_cast<int>(locks.size());
    }
    // Every lock object takes at least a 16-bit tag.
    const uint64_t count = ar.ReadCount(2);
    int loaded = 0;
    for (uint64_t i = 0; i < count; ++i)
    {
        auto* lock = static_cast<CmSignal_Lock*>(ar.ReadOwnedObject(CmSignal_Lock::GetThisClass()));
        // An object that could not be read as a lock is skipped, so the result can be smaller than
        // the stored count: three entries with one null give 2.
        if (!lock)
            continue;
        lock->Apply();
        ++loaded;
    }
    return loaded;
}

void RemoveSignalLock(CMatrix* root, CmSignal_Lock* lock)
{
    if (!lock)
        return;
    if (root)
        root->DeleteSignalLock(lock);
    else
        lock->Delete();
}

// =============================================================================================
// Lock lists of the signal state
// =============================================================================================

void CmSignal_State::AddLock(CmSignal_Lock* lock)
{
    if (!lock)
        return;
    {
        CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockWrite);
        // A signal lists a lock once; a repeat leaves without dropping pictures or notifying
        // anyone.
        if (std::find(m_Locks.begin(), m_Locks.end(), lock) != m_Locks.end())
            return;
        m_Locks.push_back(lock);
        // The count is stored while the write lock is still held, so it follows each list change
        // in order. HasLocks reads it without taking the lock, which is why both writers must
        // update it.
        m_nLockCount.store(static_cast<uint32_t>(m_Locks.size()), std::memory_order_release);
        DropFedAndLockKeyBitmaps();
    }
    AfterLockListChanged(m_pOwner);
}

void CmSignal_State::RemoveLock(CmSignal_Lock* lock)
{
    {
        CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockWrite);
        const auto it = std::find(m_Locks.begin(), m_Locks.end(), lock);
        // An unknown or null lock changes nothing and sends no notification, so removing twice
        // does no harm.
        if (!lock || it == m_Locks.end())
            return;
        m_Locks.erase(it);
        m_nLockCount.store(static_cast<uint32_t>(m_Locks.size()), std::memory_order_release);
        DropFedAndLockKeyBitmaps();
    }
    AfterLockListChanged(m_pOwner);
}

bool CmSignal_State::HasLocks() const
{
    // Asked for every shown key of every panel pass: the count the list's writers keep.
    return m_nLockCount.load(std::memory_order_acquire) != 0;
}

int CmSignal_State::GetLockCount() const
{
    CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockRead);
    return static_cast<int>(m_Locks.size());
}

// Returns a copy, so callers can walk it while ReleaseLock shortens the real list. It holds plain
// pointers and does not keep the locks alive.
std::vector<CmSignal_Lock*> CmSignal_State::GetLocks() const
{
    CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockRead);
    return m_Locks;
}

bool CmSignal_State::IsLockedBy(const CMatrix_Component* holder) const
{
    // Locks placed by name have a null holder, so a null argument would match them by accident.
    if (!holder)
        return false;
    CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockRead);
    return std::any_of(m_Locks.begin(), m_Locks.end(),
                       [holder](const CmSignal_Lock* lock) { return lock->GetHolder() == holder; });
}

bool CmSignal_State::IsLockedByName(const std::string& name) const
{
    // Locks placed by a component through Lock have an empty name field, so an empty name would
    // match those.
    if (name.empty())
        return false;
    CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockRead);
    return std::any_of(m_Locks.begin(), m_Locks.end(),
                       [&name](const CmSignal_Lock* lock) { return lock->GetHolderNameField() == name; });
}

bool CmSignal_State::HasExclusiveLock() const
{
    CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockRead);
    return std::any_of(m_Locks.begin(), m_Locks.end(), [](const CmSignal_Lock* lock) { return lock->IsExclusive(); });
}

// Tells whether the locks bar the panel behind a context. Any lock bars it, except where the panel
// or context itself holds an others-only lock and nobody else holds an exclusive one. A plain lock
// therefore bars its own holder too.
bool CmSignal_State::IsLockedAgainst(CMatrix_Component* context) const
{
    // Asked for every step of every connect: most signals carry no lock.
    if (!HasLocks())
        return false;
    const std::vector<CmSignal_Lock*> locks = GetLocks();
    // The list can become empty between the unlocked count test and the copy.
    if (locks.empty())
        return false;
    const CmSignalRequestServices services = GetSignalRequestServices();
    const CMatrix_Component* panel = services.panelOfContext ? services.panelOfContext(context) : nullptr;
    // Another holder's exclusive lock bars the panel whatever its own locks say.
    for (const CmSignal_Lock* lock : locks)
        if (lock->IsExclusive() && !IsHeldByPanel(lock, context, panel))
            return true;
    for (const CmSignal_Lock* lock : locks)
        if (lock->IsOthersOnly() && IsHeldByPanel(lock, context, panel))
            return false;
    return true;
}

// Decides from all locks together. With no lock the answer is yes; with only plain locks it is yes
// unless strict; once any lock is others-only or exclusive, the requester must hold one of the
// locks. For example, one plain lock held by A lets B switch when strict is false and stops even A
// when it is true.
bool CmSignal_State::CanBeSwitchedBy(const CMatrix_Component* holder, bool strict) const
{
    if (!holder)
        return false;
    bool any = false;
    bool held = false;
    bool flagged = false;
    for (const CmSignal_Lock* lock : GetLocks())
    {
        const bool own = lock->GetHolder() == holder;
        // Another holder's exclusive lock is passed by nobody, whatever locks the requester
        // holds itself.
        if (lock->IsExclusive() && !own)
            return false;
        any = true;
        held = held || own;
        flagged = flagged || lock->IsOthersOnly() || lock->IsExclusive();
    }
    if (flagged)
        return held;
    return !(any && strict);
}

bool CmSignal_State::MayRelease(const CmSignal_Lock* lock, const CMatrix_Component* requester)
{
    if (!lock || !requester)
        return false;
    // A lock may also be passed as the requester to release itself.
    if (lock == requester || lock->GetHolder() == requester)
        return true;
    const CmSignalRequestServices services = GetSignalRequestServices();
    const CMatrix_Component* panel =
        services.panelOfContext ? services.panelOfContext(const_cast<CMatrix_Component*>(requester)) : nullptr;
    if (IsHeldByPanel(lock, requester, panel))
        return true;
    // An exclusive or others-only lock guards its holder's routing against everyone else; only
    // plain locks are anyone's to release.
    return !lock->IsExclusive() && !lock->IsOthersOnly();
}

// With all set, releases each lock the holder may release and returns true even if none was;
// otherwise releases the first lock that is the holder or is held by it and tells whether one was
// found. If P holds a plain lock and an unrelated Q an exclusive one, P with all set removes the
// first and leaves the second.
bool CmSignal_State::Unlock(const CMatrix_Component* holder, bool all)
{
    if (!holder)
        return false;
    for (CmSignal_Lock* lock : GetLocks())
    {
        if (all)
        {
            if (MayRelease(lock, holder))
                lock->ReleaseLock();
            continue;
        }
        if (lock == holder || lock->GetHolder() == holder)
        {
            lock->ReleaseLock();
            return true;
        }
    }
    return all;
}

// Same two modes as Unlock, matched on the stored name field. There is no component here from
// which a panel could be derived, so panel ownership plays no part.
bool CmSignal_State::UnlockByName(const std::string& name, bool all)
{
    if (name.empty())
        return false;
    for (CmSignal_Lock* lock : GetLocks())
    {
        if (all)
        {
            // A named requester holds no component: it releases its own and the plain locks.
            if (lock->GetHolderNameField() == name || (!lock->IsExclusive() && !lock->IsOthersOnly()))
                lock->ReleaseLock();
            continue;
        }
        if (lock->GetHolderNameField() == name)
        {
            lock->ReleaseLock();
            return true;
        }
    }
    return all;
}

// =============================================================================================
// Locks of the signal
// =============================================================================================

namespace {

// The unlock type is valid as a request but never makes a lock, so it is not accepted here.
bool IsMadeLockType(int32_t type)
{
    return type == CmSignal_Lock::eeTargetLock || type == CmSignal_Lock::eeSignalPathLock ||
           type == CmSignal_Lock::eePseudoDeviceLock;
}

/// Makes a lock of a made type on `signal`, covers what the type covers and applies it.
void MakeLock(CmSignal* signal, int32_t type, CMatrix_Component* holder, std::string holderName, bool othersOnly,
              bool exclusive)
{
    CMatrix* root = signal->GetMatrix();
    auto* lock = new CmSignal_Lock(root ? &root->GetTimelineCommissioner() : nullptr, type, othersOnly, exclusive,
                                   holder, std::move(holderName));
    // The requested signal goes in first, which makes it the one GetDisplayName shows. It also
    // closes loops: if A is fed by B and B by A, the walk covers B, then fails to cover A again
    // and stops.
    lock->Cover(signal);
    if (type == CmSignal_Lock::eeSignalPathLock)
    {
        // Up the chain while the sources are targets; a signal met again ends the walk.
        for (CmSignal* up = signal->GetUpstreamSource(); up && up->IsTarget() && lock->Cover(up);
             up = up->GetUpstreamSource())
        {
        }
    }
    else if (type == CmSignal_Lock::eePseudoDeviceLock)
    {
        const CmSignalRequestServices services = GetSignalRequestServices();
        // Cover drops null slots and the signal already covered, so neither needs a test in the
        // loop.
        if (CMatrix_Component* device = signal->GetTargetDevice(); device && services.pseudoDeviceTargetAt)
            for (int32_t slot = 0; slot < CmSignal_Lock::kPseudoDeviceSlots; ++slot)
                lock->Cover(services.pseudoDeviceTargetAt(device, slot));
    }
    // Apply works on the signals covered at this moment, so it must come after the last Cover; one
    // added later would not list the lock.
    lock->Apply();
    lock->Touch(CxTime::GetCurrentTime(), 0);
}

/// Such a lock would cover nothing and be owned by nobody.
void TraceRefusedType(const CmSignal* signal, int32_t type)
{
    TracePlain("\v*** Lock %s: lock type %d refused\v", CmSignal_State::DecoratedName(signal).c_str(), type);
}

}  // namespace

// Makes or releases a lock for a component. A holder that already has a lock on this signal gets
// true and no second lock, and the existing one keeps its type and flags. A null holder never
// counts as having one.
bool CmSignal::Lock(int32_t type, CMatrix_Component* holder, bool unlockAll, bool othersOnly, bool exclusive)
{
    if (type == CmSignal_Lock::eeUnlock)
        return m_State.Unlock(holder, unlockAll);
    if (!IsMadeLockType(type))
    {
        TraceRefusedType(this, type);
        return false;
    }
    if (!m_State.IsLockedBy(holder))
        MakeLock(this, type, holder, {}, othersOnly, exclusive);
    return true;
}

// The counterpart for requesters known only by name. Here a name that already holds a lock gets
// false, where Lock gives true, and the locks made are never exclusive.
bool CmSignal::LockByName(int32_t type, const std::string& holderName, bool unlockAll, bool othersOnly)
{
    if (type == CmSignal_Lock::eeUnlock)
        return m_State.UnlockByName(holderName, unlockAll);
    if (!IsMadeLockType(type))
    {
        TraceRefusedType(this, type);
        return false;
    }
    if (m_State.IsLockedByName(holderName))
        return false;
    MakeLock(this, type, nullptr, holderName, othersOnly, false);
    return true;
}

bool CmSignal::IsLockedBy(const CMatrix_Component* holder) const { return m_State.IsLockedBy(holder); }

bool CmSignal::IsLockedByName(const std::string& holderName) const { return m_State.IsLockedByName(holderName); }

bool CmSignal::HasExclusiveLock() const { return m_State.HasExclusiveLock(); }

bool CmSignal::CanBeSwitchedBy(const CMatrix_Component* requester, bool strict) const
{
    return m_State.CanBeSwitchedBy(requester, strict);
}

// Gives the text of one holder: the first lock's, unless an exclusive lock follows, which replaces
// it. With a plain lock by A, an exclusive one by B and a plain one by C, the result is B. Without
// locks the text is empty.
void CmSignal::GetLockHolderText(std::string& text) const
{
    text.clear();
    for (const CmSignal_Lock* lock : m_State.GetLocks())
    {
        if (!text.empty() && !lock->IsExclusive())
            continue;
        const CMatrix_Component* holder = lock->GetHolder();
        text = IsControlPanel(holder) ? holder->GetDisplayName() : lock->GetHolderName();
    }
}
