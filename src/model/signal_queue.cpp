/*
 * Keeps the sources waiting for a target signal in order, with their acknowledgements and alert,
 * and draws the key pictures that show them. Methods change the queue under the signal's write
 * lock and stamp m_QueueTime; most then call OnRequestQueueChanged once the lock is released,
 * which touches the signal and fires a trigger event when the queue becomes empty or stops being
 * so. The list owns its entries through raw pointers, so whoever unlinks an entry deletes it,
 * after the lock is gone. SerializeRequestQueue exchanges the whole queue, and the later
 * m_QueueTime wins.
 */
#include "model/signal_queue.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "core/commissioner.h"
#include "core/cx_archive.h"
#include "core/cx_time.h"
#include "core/matrix_component.h"
#include "core/trace.h"
#include "model/request_seam.h"
#include "model/key_picture.h"
#include "model/signal.h"
#include "model/signal_state.h"

MV_IMPLEMENT_SERIAL(CmSignal_State_QueueEntry, CMatrix_Component, 1)

namespace {

using QueueEntry = CmSignal_State_QueueEntry;

/// Trigger events of the queue (type 5).
constexpr int32_t kEventQueueEmpty = 401;
constexpr int32_t kEventQueueNotEmpty = 402;
/// Queue states: last seen empty, last seen with entries.
constexpr int32_t kQueueStateEmpty = 1;
constexpr int32_t kQueueStateNotEmpty = 2;
/// Notification kind of a queue change.
constexpr int32_t kQueueTouchKind = 5;

/// Set while an entry passes a notification of its source on: entries reached again on this
/// thread by that notification do not pass it on once more.
thread_local int t_ForwardingDepth = 0;

// Lowers the depth again on every way out, exceptions included. Copying is forbidden because a
// copy would lower it twice for one increment.
struct ForwardingScope
{
    ForwardingScope() { ++t_ForwardingDepth; }
    ~ForwardingScope() { --t_ForwardingDepth; }
    ForwardingScope(const ForwardingScope&) = delete;
    ForwardingScope& operator=(const ForwardingScope&) = delete;
};

// Indexed by queue index plus one: -1 gives "Current", 0 gives "Next" and 5 gives "6th".
const char* const kPositionTexts[] = {"Current", "Next", "2nd", "3rd", "4th", "5th", "6th"};

// Callers hold the signal's write lock. Needed whenever positions shift or the texts change, since
// a cached entry picture is handed out without a check.
void DropAllPictures(const std::list<QueueEntry*>& entries)
{
    for (QueueEntry* entry : entries)
        entry->DropKeyBitmaps();
}

// The list is walked from the front. The result belongs to the queue and may be deleted by another
// thread once the caller's lock is released.
QueueEntry* EntryAt(const std::list<QueueEntry*>& entries, int32_t index)
{
    if (index < 0 || static_cast<size_t>(index) >= entries.size())
        return nullptr;
    return *std::next(entries.begin(), index);
}

// A null source finds nothing, even if an entry has lost its source. AcknowledgeRequest relies on
// this when no source is acknowledged yet.
QueueEntry* FindEntry(const std::list<QueueEntry*>& entries, const CmSignal* source)
{
    if (!source)
        return nullptr;
    const auto it = std::find_if(entries.begin(), entries.end(),
                                 [source](const QueueEntry* entry) { return entry->GetSource() == source; });
    return it == entries.end() ? nullptr : *it;
}

CmSignal* LookupSignal(CCommissioner* commissioner, RSN rsn)
{
    return commissioner && !rsn.IsNull() ? commissioner->LookupRsnAs<CmSignal>(rsn) : nullptr;
}

}  // namespace

// Table texts serve the first positions, and later ones are built from the number: index 6 gives
// "7th", index 20 gives "21st". An index below -1 gives an empty text.
std::string QueuePositionText(int32_t index)
{
    if (index < -1)
        return {};
    if (index < static_cast<int32_t>(std::size(kPositionTexts)) - 1)  // no overflow at INT32_MAX
        return kPositionTexts[index + 1];
    // Widened before adding one, so INT32_MAX does not overflow.
    const int64_t position = int64_t{index} + 1;
    const char* suffix = "th";
    // Numbers ending in 11, 12 or 13 keep "th" in spite of their last digit: index 111 is position
    // 112 and gives "112th", while index 101 gives "102nd".
    if (position % 100 < 11 || position % 100 > 13)
    {
        switch (position % 10)
        {
        case 1: suffix = "st"; break;
        case 2: suffix = "nd"; break;
        case 3: suffix = "rd"; break;
        default: break;
        }
    }
    return std::to_string(position) + suffix;
}

// =============================================================================================
// CmSignal_State_QueueEntry
// =============================================================================================

CmSignal_State_QueueEntry::CmSignal_State_QueueEntry() = default;

// Does not link the entry into the target's queue; the code that creates it does that under the
// lock.
CmSignal_State_QueueEntry::CmSignal_State_QueueEntry(CmSignal* target, CmSignal* source)
    : CMatrix_Component(static_cast<CMatrix_Component*>(target))
{
    m_Target = target;
    m_Source = source;
}

CmSignal_State_QueueEntry::~CmSignal_State_QueueEntry() = default;

void CmSignal_State_QueueEntry::Serialize(CArchive& ar)
{
    CMatrix_Component::Serialize(ar);
    if (auto* cx = dynamic_cast<CxArchive*>(&ar))
        cx->MapObjectIfLegacy(this);
    // The stored form holds one reserved byte after the base class and neither signal. It must be
    // read as well as written, or whatever follows in the archive shifts by a byte.
    uint8_t reserved = 0;
    if (ar.IsStoring())
        ar << reserved;
    else
        ar >> reserved;
}

std::string CmSignal_State_QueueEntry::GetTypeName() const { return "SignalQueue"; }

// Passes a change of the queued source on to that source and to the target, so displays of either
// follow it; changes of the target alone are ignored. With A queued at B and B queued at A, the
// two entries could otherwise pass one change back and forth without end. The depth counter makes
// entries reached on the same thread return at once.
bool CmSignal_State_QueueEntry::OnReferenceNotify(CComponent* source, uint32_t kind)
{
    if (!source || t_ForwardingDepth > 0)
        return true;
    CmSignal* queued = m_Source.Get();
    if (source != queued)
        return true;
    DropKeyBitmaps();
    ForwardingScope scope;
    queued->NotifyChanged(kind);
    if (CmSignal* target = m_Target.Get())
        target->NotifyChanged(kind);
    return true;
}

// Signals travel as RSNs and are looked up again on reading. One that cannot be found leaves a
// null reference, and SerializeRequestQueue drops such an entry.
void CmSignal_State_QueueEntry::SerializeForSync(CxArchive& ar)
{
    if (ar.IsStoring())
    {
        ar << uint8_t{1};
        ar.WriteRsn(ComponentRsn(m_Target.Get()));
        ar.WriteRsn(ComponentRsn(m_Source.Get()));
        return;
    }
    uint8_t marker = 0;
    RSN target;
    RSN source;
    ar >> marker;
    ar.ReadRsn(target);
    ar.ReadRsn(source);
    // The archive's commissioner goes first; the entry's own serves when the archive has none.
    CCommissioner* commissioner = ar.GetCommissioner() ? ar.GetCommissioner() : GetCommissioner();
    m_Target = LookupSignal(commissioner, target);
    m_Source = LookupSignal(commissioner, source);
}

// Makes RenderQueueKeyBitmap draw the entry anew at its next call; until then it returns the
// cached picture as it is.
void CmSignal_State_QueueEntry::DropKeyBitmaps()
{
    m_LargePicture.Reset();
    m_SmallPicture.Reset();
}

// =============================================================================================
// The queue of the signal
// =============================================================================================

bool CmSignal::HasQueuedRequests() const
{
    CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockRead);
    return !m_QueueEntries.empty();
}

// Index 0 is the next request. Null means there is no such position or its entry has no source.
CmSignal* CmSignal::GetQueuedSource(int32_t n) const
{
    CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockRead);
    const QueueEntry* entry = EntryAt(m_QueueEntries, n);
    return entry ? entry->GetSource() : nullptr;
}

bool CmSignal::IsRequestQueued(CmSignal* source)
{
    CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockRead);
    return FindEntry(m_QueueEntries, source) != nullptr;
}

// True means the source is queued now, not that it was added: a repeated request keeps its place.
// It does withdraw the source's own acknowledgement and the empty alert, so it can still count as
// a change.
bool CmSignal::EnqueueRequest(CmSignal* source)
{
    if (!source)
        return false;
    bool changed = false;
    {
        CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockWrite);
        if (GetAcknowledgedSource() == source)
        {
            ResetRare(&SRareMembers::m_AcknowledgedSource);
            changed = true;
        }
        if (m_bEmptyAlert)
        {
            m_bEmptyAlert = false;
            changed = true;
        }
        if (!FindEntry(m_QueueEntries, source))
        {
            m_QueueEntries.push_back(new QueueEntry(this, source));
            changed = true;
        }
        // The time moves only for a real change, because SerializeRequestQueue compares it to
        // decide which side's queue is newer.
        if (changed)
            m_QueueTime = CxTime::GetCurrentTime();
    }
    if (changed)
        OnRequestQueueChanged();
    return true;
}

// The caller gets the source and the entry is destroyed here. An empty queue returns null, yet
// still moves the time and notifies.
CmSignal* CmSignal::TakeNextRequest()
{
    std::unique_ptr<QueueEntry> taken;
    CmSignal* source = nullptr;
    {
        CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockWrite);
        if (!m_QueueEntries.empty())
        {
            taken.reset(m_QueueEntries.front());
            m_QueueEntries.pop_front();
            source = taken->GetSource();
            // The remaining entries each move up by one, so a picture reading "2nd" has to become
            // "Next".
            DropAllPictures(m_QueueEntries);
            if (source && GetAcknowledgedSource() == source)
                ResetRare(&SRareMembers::m_AcknowledgedSource);
        }
        m_QueueTime = CxTime::GetCurrentTime();
    }
    // Destroyed after the lock is released and before anyone is notified; the source was read from
    // it beforehand.
    taken.reset();
    OnRequestQueueChanged();
    return source;
}

// Moves the acknowledgement to `source`. A source that is not queued gives false, but a previous
// acknowledgement in the queue is withdrawn all the same, and that alone is notified. Both entries
// lose their pictures because an acknowledged one reads "Next" wherever it stands.
bool CmSignal::AcknowledgeRequest(CmSignal* source)
{
    bool cleared = false;
    bool found = false;
    {
        CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockWrite);
        if (QueueEntry* previous = FindEntry(m_QueueEntries, GetAcknowledgedSource()))
        {
            ResetRare(&SRareMembers::m_AcknowledgedSource);
            previous->DropKeyBitmaps();
            cleared = true;
        }
        if (QueueEntry* entry = FindEntry(m_QueueEntries, source))
        {
            SetRareTarget(&SRareMembers::m_AcknowledgedSource, source);
            entry->DropKeyBitmaps();
            found = true;
        }
        if (cleared || found)
            m_QueueTime = CxTime::GetCurrentTime();
    }
    if (cleared || found)
        OnRequestQueueChanged();
    return found;
}

// Returns whether an entry was removed. Acknowledgements can change without one, so notification
// follows `changed` and not the result.
bool CmSignal::RemoveQueuedRequest(CmSignal* source)
{
    std::unique_ptr<QueueEntry> removed;
    bool changed = false;
    {
        CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockWrite);
        if (source && GetAcknowledgedSource() == source)
        {
            ResetRare(&SRareMembers::m_AcknowledgedSource);
            changed = true;
        }
        // An automatic acknowledgement of this same source survives the removal; one of another
        // source is withdrawn.
        if (GetAutoAcknowledgeSource() && GetAutoAcknowledgeSource() != source)
        {
            ResetRare(&SRareMembers::m_AutoAcknowledgeSource);
            changed = true;
        }
        if (QueueEntry* entry = FindEntry(m_QueueEntries, source))
        {
            // Only unlinks the pointer; `removed` takes over the ownership and deletes the entry
            // once the lock is gone.
            m_QueueEntries.remove(entry);
            removed.reset(entry);
            DropAllPictures(m_QueueEntries);
            changed = true;
        }
        if (changed)
            m_QueueTime = CxTime::GetCurrentTime();
    }
    // Read before the reset, which would make the pointer null.
    const bool found = removed != nullptr;
    removed.reset();
    if (changed)
        OnRequestQueueChanged();
    return found;
}

// Setting the source already in place returns false and notifies nobody.
bool CmSignal::SetAutoAcknowledgeSource(CmSignal* source)
{
    {
        CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockWrite);
        if (GetAutoAcknowledgeSource() == source)
            return false;
        SetRareTarget(&SRareMembers::m_AutoAcknowledgeSource, source);
        DropAllPictures(m_QueueEntries);
        m_QueueTime = CxTime::GetCurrentTime();
    }
    OnRequestQueueChanged();
    return true;
}

// Refuses any setting while the queue is empty. True means the flag changed.
bool CmSignal::SetEmptyAlert(bool on)
{
    {
        CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockWrite);
        if (m_QueueEntries.empty())
            return false;
        if (m_bEmptyAlert == on)
        {
            // An unchanged flag still drops the pictures, so keys are drawn anew, but neither time
            // nor notification follows.
            DropAllPictures(m_QueueEntries);
            return false;
        }
        m_bEmptyAlert = on;
        m_QueueTime = CxTime::GetCurrentTime();
    }
    OnRequestQueueChanged();
    return true;
}

// Returns true when the queue has entries, whichever way the flag went; it does not return the new
// flag.
bool CmSignal::ToggleEmptyAlert()
{
    bool result = false;
    bool changed = false;
    {
        CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockWrite);
        if (!m_QueueEntries.empty())
        {
            m_bEmptyAlert = !m_bEmptyAlert;
            result = changed = true;
        }
        else if (m_bEmptyAlert)
        {
            // Taking the last request leaves the flag as it was, so it can still be set on an
            // empty queue. Toggling then only clears it and returns false.
            m_bEmptyAlert = false;
            changed = true;
        }
        if (changed)
            m_QueueTime = CxTime::GetCurrentTime();
    }
    if (changed)
        OnRequestQueueChanged();
    return result;
}

bool CmSignal::IsEmptyAlertSet() const
{
    CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockRead);
    return m_bEmptyAlert;
}

// Unlinks all entries in one step under the lock and deletes them afterwards. It neither touches
// the signal nor fires an event, and m_QueueState keeps its value until the next
// OnRequestQueueChanged.
void CmSignal::FlushRequestQueue()
{
    std::list<QueueEntry*> flushed;
    {
        CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockWrite);
        flushed.swap(m_QueueEntries);
        if (!flushed.empty())
            m_QueueTime = CxTime::GetCurrentTime();
    }
    for (QueueEntry* entry : flushed)
        delete entry;
}

void CmSignal::DropQueueKeyBitmaps()
{
    CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockWrite);
    DropAllPictures(m_QueueEntries);
}

// Every call touches the signal, but an event fires only when the queue crosses between empty and
// not empty: growing from one entry to two fires none. Comparing and storing the state under one
// write lock lets a single caller report each crossing, and the event itself fires after the lock
// is released.
void CmSignal::OnRequestQueueChanged()
{
    Touch(0, kQueueTouchKind);
    int32_t event = 0;
    {
        CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockWrite);
        const int32_t state = m_QueueEntries.empty() ? kQueueStateEmpty : kQueueStateNotEmpty;
        if (state != m_QueueState)
        {
            m_QueueState = state;
            event = state == kQueueStateNotEmpty ? kEventQueueNotEmpty : kEventQueueEmpty;
        }
    }
    if (event)
        FireTriggerEvent(event);
}

// Index -1 draws the current source, 0 and up the queue entries, for key size 0 or 1. It works in
// three steps: read the queue under the lock, draw without it, then lock again to store the
// picture.
CMatrix_Component* CmSignal::RenderQueueKeyBitmap(int32_t index, int32_t keySize)
{
    if (keySize < 0 || keySize > 1 || index < -1)
        return nullptr;

    // What the picture shows, read first: the labels of other signals are read without this
    // signal's lock (their locks are never nested inside it).
    const QueueEntry* entry = nullptr;
    CmSignal* shown = nullptr;
    bool acknowledged = false;
    {
        CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockRead);
        // Only entry pictures are answered from the cache. The current source and the "No Next"
        // picture are drawn at each call.
        if (index >= 0)
        {
            QueueEntry* found = EntryAt(m_QueueEntries, index);
            if (found && found->KeyPicture(keySize))
                return found->KeyPicture(keySize).Get();
            entry = found;
            shown = found ? found->GetSource() : nullptr;
            acknowledged = found && shown && GetAcknowledgedSource() == shown;
        }
        // Index 0 of an empty queue goes on to draw "No Next"; higher positions without an entry
        // have no picture.
        if (!entry && index > 0)
            return nullptr;
    }
    // An acknowledged entry at index 3 reads "Next" instead of "4th".
    std::string positionText = acknowledged ? "Next" : QueuePositionText(index);
    if (index == -1)
    {
        // The current source comes from the signal's chain of sources, not from the queue.
        shown = GetOriginSource(true);
        if (shown && shown == GetAutoAcknowledgeSource())
            positionText = "OnAir/Auto";
    }

    const CmKeyPicture key(GetCommissioner(), keySize);
    CMatrix_Component* picture = key.Get();
    if (!picture)
        return nullptr;
    const CmSignalServices& services = key.Services();
    const auto render = [&](int32_t row, int32_t height, const std::string& text) { key.Render(row, height, text); };
    const auto clear = [&](int32_t first, int32_t end) { key.Clear(first, end); };
    clear(0, 8);
    render(6, 6, SignalLabelText(this, 1, 1));
    if (entry || index == -1)
    {
        clear(22, 34);
        render(31, 8, positionText);
        render(21, 14, SignalLabelText(shown, 1, 1));
    }
    else
    {
        render(18, 10, "No");
        render(30, 10, "Next");
    }

    // The queue may have changed during drawing, and `entry` may be deleted by now, so it is only
    // compared as an address and never read. The picture is cached only if the same entry still
    // stands at this index with the same source. The signal's own slots are 0 and 1 for the
    // current source and 2 and 3 for "No Next", by key size.
    CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockWrite);
    CComponentPointer<CMatrix_Component>* slot = nullptr;
    if (index == -1)
        slot = &RareForWrite().m_QueuePictures[keySize];
    else if (!entry)
        slot = &RareForWrite().m_QueuePictures[2 + keySize];
    else if (QueueEntry* current = EntryAt(m_QueueEntries, index); current == entry && current->GetSource() == shown)
        slot = &current->KeyPicture(keySize);
    if (!slot)
        return picture;  // the queue moved meanwhile: shown once, not cached
    if (services.internButtonBitmap)
        services.internButtonBitmap(GetMatrix(), *slot, picture, false, false);
    else
        *slot = picture;
    // The interning service fills the slot itself, so the result is taken from there and not from
    // `picture`.
    return slot->Get();
}

void CmSignal::SerializeRequestQueue(CArchive& ar)
{
    CxArchive& cx = RequireConfigurationArchive(ar, "SignalQueue");
    if (ar.IsStoring())
    {
        // Held over the whole write, so the time, the acknowledgements and the entries belong to
        // the same state.
        CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockWrite);
        ar << QueueEntry::kSyncVersion << m_QueueTime;
        cx.WriteRsn(ComponentRsn(GetAcknowledgedSource()));
        cx.WriteRsn(ComponentRsn(GetAutoAcknowledgeSource()));
        ar << m_bEmptyAlert << static_cast<uint32_t>(m_QueueEntries.size());
        for (QueueEntry* entry : m_QueueEntries)
            entry->SerializeForSync(cx);
        return;
    }

    uint8_t version = 0;
    uint64_t queueTime = 0;
    RSN acknowledged;
    RSN autoAcknowledge;
    bool emptyAlert = false;
    uint32_t count = 0;
    ar >> version >> queueTime;
    cx.ReadRsn(acknowledged);
    // Version 1 has no automatic acknowledgement; its RSN then stays null and so does the
    // looked-up signal.
    if (version > 1)
        cx.ReadRsn(autoAcknowledge);
    ar >> emptyAlert >> count;
    // Checked before memory is reserved: the count must stay under the limit and its entries must
    // fit in the bytes left. The product is taken in 64 bits so that it cannot wrap to a small
    // number.
    if (count > QueueEntry::kMaxSyncEntries || uint64_t{count} * QueueEntry::kMinSyncEntryBytes > ar.GetBytesLeft())
    {
        TraceAlert("\v*** Request queue of %s: %u entries refused\v", CmSignal_State::DecoratedName(this).c_str(),
                   count);
        ar.ThrowArchive(CArchiveException::badIndex);
    }

    std::vector<std::unique_ptr<QueueEntry>> received;
    received.reserve(count);
    uint32_t unresolved = 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        auto entry = std::make_unique<QueueEntry>(this, nullptr);
        // Read in full even if the entry is dropped next, since the following one starts right
        // behind it.
        entry->SerializeForSync(cx);
        // An entry naming a signal this configuration does not have would queue nothing.
        if (!entry->GetTarget() || !entry->GetSource())
        {
            ++unresolved;
            continue;
        }
        received.push_back(std::move(entry));
    }
    if (unresolved)
        TracePlain("\v*** Request queue of %s: %u entries name unknown signals, dropped\v",
                   CmSignal_State::DecoratedName(this).c_str(), unresolved);
    // All signals are looked up before the write lock is taken.
    CCommissioner* commissioner = cx.GetCommissioner() ? cx.GetCommissioner() : GetCommissioner();
    CmSignal* acknowledgedSource = LookupSignal(commissioner, acknowledged);
    CmSignal* autoSource = LookupSignal(commissioner, autoAcknowledge);

    std::list<QueueEntry*> replaced;
    {
        CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockWrite);
        // An equal time is refused too: with 500 here, a received 500 is ignored and 501 replaces
        // the queue. A state that comes back to its sender therefore ends there.
        if (queueTime <= m_QueueTime)
            return;  // not newer: the received entries go with `received`
        replaced.swap(m_QueueEntries);
        // Takes the sender's time and not the current one, so both sides then compare as equal.
        m_QueueTime = queueTime;
        SetRareTarget(&SRareMembers::m_AcknowledgedSource, acknowledgedSource);
        SetRareTarget(&SRareMembers::m_AutoAcknowledgeSource, autoSource);
        m_bEmptyAlert = emptyAlert;
        for (auto& entry : received)
        {
            // The entries belong to this queue whatever target the sender named.
            if (entry->GetTarget() != this)
                entry = std::make_unique<QueueEntry>(this, entry->GetSource());
            // The list takes over ownership, which leaves `received` holding null pointers.
            m_QueueEntries.push_back(entry.release());
        }
    }
    // The replaced entries are deleted outside the lock and before the change is announced.
    for (QueueEntry* entry : replaced)
        delete entry;
    PublishChangedSignal(this);
    OnRequestQueueChanged();
}
