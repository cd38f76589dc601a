/*
 * Implements the root object of a configuration: it issues serial numbers, maps them to
 * components, keeps crosspoint colours and panel numbers, schedules the saving of state files and
 * deletes what it owns. Work that belongs to other modules goes through atomic hooks, and a hook
 * that is not set is skipped. For saves, ArmStateSave starts a countdown, TickStateSaves runs it
 * down, collects expired kinds as pending bits and passes one kind per tick to the document. The
 * serial map and the counters have global locks of their own, while colours and timers use the
 * object's lock. The destructor runs a table of steps from top to bottom.
 */
#include "model/matrix.h"

#include <malloc.h>

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <unordered_set>

#include "core/delayed_save.h"
#include "core/notification_queue.h"
#include "core/seam_registry.h"
#include "core/trace.h"
#include "core/utility.h"
#include "model/configuration_edits.h"
#include "model/monitor_display.h"
#include "model/monitor_wall.h"
#include "model/unstored_serial.h"
#include "model/vbit_information.h"
#include "model/view_information.h"
#include "panels/model/panel_button.h"

MV_IMPLEMENT_SERIAL(CMatrix, CComponent, 1)

CxReadWriteLockObject g_RsnMapLock;

namespace {

// Users load a hook once into a local variable, then test and call that copy, so an exchange by
// another thread cannot turn it null between the test and the call.
std::atomic<int (*)(const CMatrix_Component*)> g_PanelNumberOf{nullptr};
std::atomic<void (*)()> g_DeleteAllPanelContexts{nullptr};
std::atomic<void (*)()> g_StartEventTimer{nullptr};
std::atomic<void (*)(CMatrix_Component*, int)> g_SetPanelNumber{nullptr};

// Ties a countdown to the state kind it saves. Two rows carry eeStateSave_VirtualStates, so a
// search by kind must allow for more than one hit: ArmStateSave treats that kind apart, and
// DisarmStateSave goes on through the whole table.
struct SaveTimerInfo
{
    // Milliseconds, the same unit as the elapsed time passed to TickStateSaves.
    int32_t delay;
    EStateSaveKind kind;
};

// One row per save timer, in the order of CMatrix::ESaveTimer.
constexpr SaveTimerInfo kSaveTimerTable[CMatrix::eeSaveTimer_Count] = {
    {2000, eeStateSave_StorageGroups},  {2000, eeStateSave_PanelAttachments},
    {2000, eeStateSave_Tombstones},     {2000, eeStateSave_Labels},
    {5000, eeStateSave_ScheduledEvents}, {2000, eeStateSave_VirtualStates},
    {20000, eeStateSave_VirtualStates}, {5000, eeStateSave_SignalLocks},
    {5000, eeStateSave_PersistentGPOs}, {5000, eeStateSave_Reporting},
};

// Plain colours without a tag; KindColorsLocked adds the tag when it copies a row into the table.
struct KindColorDefault
{
    ColorValue background;
    ColorValue text;
};

// Crosspoint display kinds 0 to 7 (red in the lowest byte).
constexpr KindColorDefault kKindColorDefaults[8] = {
    {0x20A020, 0xFFFFFF}, {0x20E020, 0xFFFFFF}, {0xE0A020, 0xFFFFFF}, {0x2060E0, 0xFFFFFF},
    {0xE0E0A0, 0x000000}, {0xE06060, 0xFFFFFF}, {0x20A020, 0xFFFFFF}, {0x20E020, 0xFFFFFF},
};

// Tag put on the colours that KindColorsLocked and SetKindColors store. SetKindColorTable keeps
// its entries as they are handed in.
constexpr uint8_t kStoredColorTag = 0xFF;

// The format attribute makes the compiler check the arguments against the format string, as it
// does for printf.
__attribute__((format(printf, 1, 2))) std::string FormatText(const char* format, ...)
{
    char buffer[512];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (length < 0)
        return {};
    // vsnprintf returns the length the whole text would have had, not what was written: for a text
    // of 600 characters only the 511 that fit before the terminator are copied.
    return std::string(buffer, std::min<size_t>(static_cast<size_t>(length), sizeof buffer - 1));
}

struct MinutesSeconds
{
    int minutes;
    int seconds;
    int milliseconds;
};

// Minutes are not folded into hours: 3,725,042 ms gives 62 minutes, 5 seconds and 42 milliseconds.
// The minutes are capped at INT_MAX before they are narrowed to int.
MinutesSeconds Split(uint64_t ms)
{
    return {static_cast<int>(std::min<uint64_t>(ms / 60000, INT_MAX)), static_cast<int>(ms / 1000 % 60),
            static_cast<int>(ms % 1000)};
}

// Deletes the run-time copies held by a map, then those of its list (each object once), and
// empties both.
template <class T>
void DeleteCopies(CMapRsnToObject& map, std::list<T*>& list)
{
    // Pointers are gathered under the lock and deleted after its release, so no destructor runs
    // while this function holds g_RsnMapLock.
    std::vector<T*> objects;
    // An object may be in both the map and the list. insert().second is true only at the first
    // sighting, which keeps it from being deleted twice.
    std::unordered_set<const CObject*> seen;
    {
        CxLockGuard guard(&g_RsnMapLock, CxLockGuard::eLockWrite);
        CMapRsnToObject::Position position = map.GetStartPosition();
        while (position) {
            RSN key;
            CObject* object = nullptr;
            map.GetNextAssoc(position, key, object);
            // The maps hold only the list's element class.
            if (object && seen.insert(object).second)
                objects.push_back(static_cast<T*>(object));
        }
        for (T* object : list)
            if (object && seen.insert(object).second)
                objects.push_back(object);
        // Both containers are emptied before the first delete, so a lookup made meanwhile cannot
        // return an object that is being destroyed.
        map.RemoveAll();
        list.clear();
    }
    for (T* object : objects)
        delete object;
}

}  // namespace

// Returns the former hooks, so a caller can pass them back in to restore them. Each pointer is
// exchanged atomically, but the four are not exchanged as one unit: a thread running at the same
// time can see a mix of old and new hooks.
CMatrix_RootServices SetMatrixRootServices(const CMatrix_RootServices& services)
{
    CMatrix_RootServices previous;
    previous.panelNumberOf = g_PanelNumberOf.exchange(services.panelNumberOf);
    previous.deleteAllPanelContexts = g_DeleteAllPanelContexts.exchange(services.deleteAllPanelContexts);
    previous.startEventTimer = g_StartEventTimer.exchange(services.startEventTimer);
    previous.setPanelNumber = g_SetPanelNumber.exchange(services.setPanelNumber);
    return previous;
}

CMatrix_RootServices GetMatrixRootServices()
{
    CMatrix_RootServices services;
    services.panelNumberOf = g_PanelNumberOf.load();
    services.deleteAllPanelContexts = g_DeleteAllPanelContexts.load();
    services.startEventTimer = g_StartEventTimer.load();
    return services;
}

// ---------------------------------------------------------------------------------------------
// Construction

CMatrix::CMatrix() : m_Document(nullptr) { Initialize(); }

// The document may be null. The methods that use it test the pointer first, so a root without an
// owner works but passes on no modified flag, view update or save.
CMatrix::CMatrix(IMatrixOwner* document) : m_Document(document) { Initialize(); }

void CMatrix::Initialize()
{
    m_LayerCount = 0;
    m_Reserved256 = kReserved256;
    {
        CxLockGuard guard(&g_RsnCounterLock, CxLockGuard::eLockWrite);
        m_RsnCounter = 0;
        m_StoredRsnCounter = 0;
    }
    m_ChangeCounter = 0;
    m_PendingSaves = 0;
    // A remaining time of 0 means the timer is idle, so nothing falls due before ArmStateSave is
    // called.
    for (int i = 0; i < eeSaveTimer_Count; ++i)
        m_SaveTimers[i] = SaveTimer{0, kSaveTimerTable[i].delay};
    m_SystemTallyFlags = -1;
    m_FlagBits.fill(0);
    m_ConfigurationId = platform::NewGuid();
    m_FileTime = 0;
    m_LoadTime = 0;
    m_ActivationTime = 0;
    // Only a hint where NextPanelNumber starts to search. Numbers begin at 1 because 0 marks a
    // panel without a number.
    m_NextPanelNumber = 1;
    m_SignalEventCounter = 0;
    m_NamedPictures.rehash(kNamedPictureBuckets);
    // Comes last, when the fields above have their starting values.
    if (auto start = g_StartEventTimer.load(std::memory_order_acquire))
        start();
}

// ---------------------------------------------------------------------------------------------
// Virtual operations

void CMatrix::OnComponentRemoved(CComponent* component)
{
    if (!component)
        return;
    // Matching slots are set to null instead of being removed, so the indexes of the other
    // references do not shift. The loop does not stop at the first match, as a component can be
    // referred to more than once.
    CxLockGuard guard(GetLockSlot(), CxLockGuard::eLockWrite);
    for (auto* refs : {&m_SourceRefs, &m_TargetRefs})
        for (auto& slot : *refs)
            if (slot && static_cast<CComponent*>(slot) == component)
                slot = nullptr;
}

void CMatrix::SetModifiedFlag()
{
    // The edit is counted even when there is no document to mark as modified.
    CountConfigurationEdit();
    if (m_Document)
        m_Document->SetModifiedFlag(true);
}

std::string CMatrix::GetTypeName() const { return "Matrix"; }

CMatrix_Document* CMatrix::GetDocument() { return m_Document ? m_Document->GetMatrixDocument() : nullptr; }

void CMatrix::UpdateAllViews(void* sender, int32_t hint, CObject* object)
{
    if (m_Document)
        m_Document->UpdateAllViews(sender, hint, object);
}

// ---------------------------------------------------------------------------------------------
// Serial numbers, change stamps, the serial-number map

uint64_t CMatrix::NextRsn()
{
    uint64_t rsn = NextRsnFromCounter(m_RsnCounter);
    // 0 (after a wrap of the counter) means none: take the next one.
    if (rsn == 0)
        rsn = NextRsnFromCounter(m_RsnCounter);
    // Numbers drawn inside an unstored scope leave the stored counter alone. If such draws return
    // 11 to 13 and the next ordinary one returns 14, the stored counter moves from 10 straight to
    // 14.
    if (!InUnstoredSerialScope())
        CoverStoredRsn(rsn);
    return rsn;
}

uint64_t CMatrix::GetRsnCounter() const
{
    CxLockGuard guard(&g_RsnCounterLock, CxLockGuard::eLockWrite);
    return m_RsnCounter;
}

uint64_t CMatrix::GetStoredRsnCounter() const
{
    CxLockGuard guard(&g_RsnCounterLock, CxLockGuard::eLockWrite);
    return m_StoredRsnCounter;
}

// Sets both counters in one locked step. Unlike CoverStoredRsn it can also lower them, so the
// caller must make sure that no higher number is still in use.
void CMatrix::SetRsnCounter(uint64_t counter)
{
    CxLockGuard guard(&g_RsnCounterLock, CxLockGuard::eLockWrite);
    m_RsnCounter = counter;
    m_StoredRsnCounter = counter;
}

// Only raises the mark: a thread that arrives late with 12 after another has covered 15 leaves it
// at 15.
void CMatrix::CoverStoredRsn(uint64_t rsn)
{
    CxLockGuard guard(&g_RsnCounterLock, CxLockGuard::eLockWrite);
    if (m_StoredRsnCounter < rsn)
        m_StoredRsnCounter = rsn;
}

// fetch_add returns the value before the addition, hence the + 1: the first stamp after
// construction is 1, and callers on different threads get different stamps until the counter
// wraps.
uint32_t CMatrix::NextChangeStamp() { return m_ChangeCounter.fetch_add(1, std::memory_order_acq_rel) + 1; }

uint64_t CMatrix::NextStateSerial() { return m_StateSerial.fetch_add(1, std::memory_order_acq_rel) + 1; }

CMatrix_Component* CMatrix::LookupRsn(RSN rsn) { return LookupRsn(rsn, nullptr); }

// Gives null for a null serial, an unknown one, or a component that is not of the requested class;
// a null class accepts any. The lock is released on return and does not keep the component alive,
// so the caller must rule out its deletion while using the pointer.
CMatrix_Component* CMatrix::LookupRsn(RSN rsn, const CRuntimeClass* requested)
{
    if (rsn.IsNull())
        return nullptr;
    CxLockGuard guard(&g_RsnMapLock, CxLockGuard::eLockRead);
    // Only AddToRsnMap enters objects, and only configuration components.
    auto* component = static_cast<CMatrix_Component*>(m_RsnMap.Lookup(rsn));
    if (component && requested && !component->IsKindOf(requested))
        return nullptr;
    return component;
}

// Returns a copy of the pointers, so the caller can walk them without the map lock and may
// register or remove components on the way. The copy does not keep the components alive.
std::vector<CMatrix_Component*> CMatrix::CollectRegisteredComponents() const
{
    std::vector<CMatrix_Component*> components;
    CxLockGuard guard(&g_RsnMapLock, CxLockGuard::eLockRead);
    components.reserve(m_RsnMap.GetCount());
    CMapRsnToObject::Position position = m_RsnMap.GetStartPosition();
    while (position)
    {
        RSN key;
        CObject* object = nullptr;
        m_RsnMap.GetNextAssoc(position, key, object);
        if (object)
            components.push_back(static_cast<CMatrix_Component*>(object));
    }
    return components;
}

size_t CMatrix::GetRsnMapCount() const
{
    CxLockGuard guard(&g_RsnMapLock, CxLockGuard::eLockRead);
    return m_RsnMap.GetCount();
}

// The key is the serial the component has at this moment. Remove a component before changing its
// serial, since RemoveFromRsnMap searches under the current one and would miss the old entry.
void CMatrix::AddToRsnMap(CMatrix_Component* component)
{
    if (!component)
        return;
    CxLockGuard guard(&g_RsnMapLock, CxLockGuard::eLockWrite);
    // The table gets its bucket count while it is still empty, before the first entry goes in.
    if (m_RsnMap.IsEmpty())
        m_RsnMap.InitHashTable(kRsnMapBuckets);
    m_RsnMap.SetAt(component->GetRsn(), component);
}

void CMatrix::RemoveFromRsnMap(CMatrix_Component* component)
{
    if (!component)
        return;
    CxLockGuard guard(&g_RsnMapLock, CxLockGuard::eLockWrite);
    const RSN rsn = component->GetRsn();
    // The entry goes only if it still points to this component. When another component has since
    // been entered under the same serial, that entry stays.
    if (m_RsnMap.Lookup(rsn) == static_cast<CObject*>(component))
        m_RsnMap.RemoveKey(rsn);
}

CPanel_Button* CMatrix::LookupPanelButton(RSN rsn) { return LookupRsnAs<CPanel_Button>(rsn); }

// Marks a component as changed: it moves to the front of the changed list and gets a fresh state
// serial. A time of 0 keeps its present state time.
void CMatrix::TouchComponent(CMatrix_Component* component, uint64_t time, int32_t kind)
{
    if (!component)
        return;
    {
        CxLockGuard guard(component->GetLockSlot(), CxLockGuard::eLockWrite);
        component->MoveToFrontOfChangedList();
        component->SetStateSerial(NextStateSerial());
        if (time != 0)
            component->SetStateTime(time);
    }
    // Posted after the component's lock is released, so this thread does not hold that lock while
    // the notification goes out.
    CNotificationQueue::PostToAll(component, kind);
}

// ---------------------------------------------------------------------------------------------
// Root values

void CMatrix::SetLayerCount(int count)
{
    // Clamped first, so that m_LayerCount and the array are given the same size, 0 for a negative
    // count.
    count = std::max(count, 0);
    m_LayerCount = count;
    m_Layers.SetSize(count);
}

// Takes ownership of the tree and deletes the former one. Without the test for the same pointer,
// setting the present tree again would delete it and keep a dangling pointer. Null just deletes,
// which is what DeleteGadgetTree relies on.
void CMatrix::SetGadgetTree(matrix_element::Gadget* tree)
{
    if (tree == m_GadgetTree)
        return;
    delete m_GadgetTree;
    m_GadgetTree = tree;
}

// Returns 0, the value for no number, when the hook is not set or the panel is null.
int CMatrix::PanelNumberOf(const CMatrix_Component* panel)
{
    auto numberOf = g_PanelNumberOf.load(std::memory_order_acquire);
    return numberOf && panel ? numberOf(panel) : 0;
}

// Finds the first free number from the hint onwards and moves the hint to the next free one. With
// 1, 2 and 4 in use and a hint of 2, it returns 3 and stores 5. The number is not assigned here;
// that is left to the caller.
int CMatrix::NextPanelNumber()
{
    std::unordered_set<int64_t> used;
    if (auto numberOf = g_PanelNumberOf.load(std::memory_order_acquire))
        for (const matrix_element::Panel* panel : m_Panels)
            if (panel)
                used.insert(numberOf(panel));
    // Counts in 64 bits, so stepping past INT_MAX is an ordinary value that the test below can
    // catch, not an overflow.
    const auto firstFreeFrom = [&](int64_t number) {
        while (used.contains(number))
            ++number;
        // Past the largest number the search starts again at 1 (at most one number per panel
        // is taken, so a free one is always found).
        if (number > INT_MAX)
            for (number = 1; used.contains(number); ++number) {
            }
        return number;
    };
    const int64_t number = firstFreeFrom(std::max(m_NextPanelNumber, 1));
    // If the number is 2147483647, this search begins one above it and so falls back to the lowest
    // free number from 1. The hint therefore fits into 32 bits again.
    const int64_t hint = firstFreeFrom(number + 1);
    m_NextPanelNumber = static_cast<int32_t>(hint);
    return static_cast<int>(number);
}

// ---------------------------------------------------------------------------------------------
// Crosspoint colours

CMatrix::DefaultColors& CMatrix::KindColorsLocked(int kind)
{
    // The caller must hold the write lock and have checked that kind lies between 0 and
    // kMaxColorKind. The table grows on demand: kind 5 on an empty table makes six entries, of
    // which only the last is filled. A later resize can move the entries, so the returned
    // reference must not outlive the lock.
    if (m_DefaultColors.size() <= static_cast<size_t>(kind))
        m_DefaultColors.resize(static_cast<size_t>(kind) + 1);
    DefaultColors& entry = m_DefaultColors[static_cast<size_t>(kind)];
    // Defaults are filled in at first use, and the set flag protects colours stored earlier. Kinds
    // from 8 upwards have no default and stay unset until SetKindColors is called.
    if (!entry.set && kind < static_cast<int>(std::size(kKindColorDefaults))) {
        const KindColorDefault& defaults = kKindColorDefaults[kind];
        entry.background = SetColorTag(defaults.background, kStoredColorTag);
        entry.text = SetColorTag(defaults.text, kStoredColorTag);
        // The palette is looked up with the plain background colour; the tag is added to the
        // result.
        entry.palette = SetColorTag(LookupPaletteColor(defaults.background), kStoredColorTag);
        entry.set = 1;
    }
    return entry;
}

// Takes the write lock although it reads, because KindColorsLocked may grow the table and fill in
// defaults. GetKindColorCount can thus rise after a mere query. The result is a copy, valid after
// the lock is gone.
CMatrix::DefaultColors CMatrix::GetKindColors(int kind)
{
    if (kind < 0 || kind > kMaxColorKind) {
        TraceAlert("*** Matrix: colour kind %d refused\v", kind);
        return {};
    }
    CxLockGuard guard(GetLockSlot(), CxLockGuard::eLockWrite);
    return KindColorsLocked(kind);
}

// The text colour comes before the background here, whereas KindColorDefault lists the background
// first; both are of the same type, so the compiler will not notice a swap.
bool CMatrix::SetKindColors(int kind, ColorValue text, ColorValue background, ColorValue palette)
{
    if (kind < 0 || kind > kMaxColorKind) {
        TraceAlert("*** Matrix: colour kind %d refused\v", kind);
        return false;
    }
    CxLockGuard guard(GetLockSlot(), CxLockGuard::eLockWrite);
    DefaultColors& entry = KindColorsLocked(kind);
    entry.text = SetColorTag(text, kStoredColorTag);
    entry.background = SetColorTag(background, kStoredColorTag);
    entry.palette = SetColorTag(palette, kStoredColorTag);
    entry.set = 1;
    return true;
}

size_t CMatrix::GetKindColorCount() const
{
    CxLockGuard guard(GetLockSlot(), CxLockGuard::eLockRead);
    return m_DefaultColors.size();
}

std::vector<CMatrix::DefaultColors> CMatrix::GetKindColorTable() const
{
    CxLockGuard guard(GetLockSlot(), CxLockGuard::eLockRead);
    return m_DefaultColors;
}

// Entries beyond kMaxColorKind are cut off, to keep the limit the single-kind methods enforce. An
// entry below kind 8 whose set flag is 0 receives its default colours at the next access.
void CMatrix::SetKindColorTable(std::vector<DefaultColors> table)
{
    if (table.size() > static_cast<size_t>(kMaxColorKind) + 1)
        table.resize(static_cast<size_t>(kMaxColorKind) + 1);
    CxLockGuard guard(GetLockSlot(), CxLockGuard::eLockWrite);
    m_DefaultColors = std::move(table);
}

// Gives a number to panels that report 0 and leaves the others alone. NextPanelNumber reads the
// numbers in use afresh for each panel, so a number set through the hook must be visible through
// numberOf at once.
void CMatrix::EnsurePanelNumbers()
{
    const auto numberOf = g_PanelNumberOf.load(std::memory_order_acquire);
    const auto setNumber = g_SetPanelNumber.load(std::memory_order_acquire);
    if (!numberOf || !setNumber)
        return;
    for (matrix_element::Panel* panel : m_Panels)
        if (panel && numberOf(panel) == 0)
            setNumber(panel, NextPanelNumber());
}

// ---------------------------------------------------------------------------------------------
// Save timers of the state files

void CMatrix::ArmStateSave(EStateSaveKind kind)
{
    CxLockGuard guard(GetLockSlot(), CxLockGuard::eLockWrite);
    if (kind == eeStateSave_VirtualStates) {
        // Saved 2 s after the last change (each change starts the 2 s again), and at the
        // latest 20 s after a stream of changes began.
        SaveTimer& timer = m_SaveTimers[eeSaveTimer_VirtualStates];
        timer.remaining = timer.delay;
        SaveTimer& longest = m_SaveTimers[eeSaveTimer_VirtualStatesLongestWait];
        // Started only when idle, so later changes do not push it back. With a change every
        // second, the 2 s timer keeps starting again while this one runs out after 20 s.
        if (longest.remaining == 0)
            longest.remaining = longest.delay;
        return;
    }
    for (int i = 0; i < eeSaveTimer_Count; ++i)
        if (kSaveTimerTable[i].kind == kind) {
            SaveTimer& timer = m_SaveTimers[i];
            // An idle timer also gets a deadline that later changes cannot extend. With a delay of
            // 5000 and a maximum of 12000, changes at 0, 4 and 8 s set the countdown to 5000, 5000
            // and 4000, as 4000 is all the deadline has left: the save falls due at 12 s.
            if (timer.remaining == 0)
                timer.deadline = static_cast<int32_t>(std::min<uint32_t>(GetMaximumSaveDelay(), INT32_MAX));
            // At least 1, since 0 would mean idle and the save would never fall due.
            timer.remaining = std::max(1, std::min(timer.delay, timer.deadline));
            return;
        }
    TraceAlert("*** Matrix: unknown state kind 0x%x not scheduled\v", static_cast<unsigned>(kind));
}

// Stops each row of the kind, so virtual states lose both their timers. A save already noted in
// m_PendingSaves is not withdrawn. The old deadline can stay, because ArmStateSave sets a new one
// for an idle timer.
void CMatrix::DisarmStateSave(EStateSaveKind kind)
{
    CxLockGuard guard(GetLockSlot(), CxLockGuard::eLockWrite);
    for (int i = 0; i < eeSaveTimer_Count; ++i)
        if (kSaveTimerTable[i].kind == kind)
            m_SaveTimers[i].remaining = 0;
}

// Scheduled events, signal locks, persistent GPOs and reporting are not in the list, so their
// countdowns go on.
void CMatrix::CancelStateSaves()
{
    for (EStateSaveKind kind : {eeStateSave_VirtualStates, eeStateSave_StorageGroups, eeStateSave_PanelAttachments,
                                eeStateSave_Labels, eeStateSave_Tombstones})
        DisarmStateSave(kind);
}

// Lengthens a countdown that is about to end, but never starts an idle one. The longest-wait timer
// is not touched and still limits the total delay.
void CMatrix::RaiseVirtualStatesCountdown()
{
    CxLockGuard guard(GetLockSlot(), CxLockGuard::eLockWrite);
    SaveTimer& timer = m_SaveTimers[eeSaveTimer_VirtualStates];
    if (timer.remaining > 0 && timer.remaining < kVirtualStatesMinimumWait)
        timer.remaining = kVirtualStatesMinimumWait;
}

void CMatrix::TickStateSaves(uint32_t elapsedMs)
{
    // Taken before the object's own lock and held until SaveState has returned. Code that needs
    // both locks must take them in this order, or two threads can block each other.
    CxLockGuard stateLock(m_Document ? m_Document->GetStateSaveLock() : nullptr, CxLockGuard::eLockRead);
    uint32_t due = 0;
    {
        CxLockGuard guard(GetLockSlot(), CxLockGuard::eLockWrite);
        for (int i = 0; i < eeSaveTimer_Count; ++i) {
            SaveTimer& timer = m_SaveTimers[i];
            if (timer.remaining <= 0)
                continue;
            // Worked out in 64 bits, because the unsigned elapsed time can exceed what the 32-bit
            // countdown holds.
            const int64_t remaining = int64_t{timer.remaining} - elapsedMs;
            if (remaining > 0) {
                timer.remaining = static_cast<int32_t>(remaining);
                timer.deadline = static_cast<int32_t>(std::max<int64_t>(int64_t{timer.deadline} - elapsedMs, 0));
                continue;
            }
            timer.remaining = 0;
            timer.deadline = 0;
            m_PendingSaves |= kSaveTimerTable[i].kind;
            // The save covers both virtual-state timers, so the longest wait is stopped too; its
            // row comes later in the table and is then skipped in this same pass. When the longest
            // wait runs out first, the short timer goes on and brings another save after the last
            // change.
            if (kSaveTimerTable[i].kind == eeStateSave_VirtualStates)
                m_SaveTimers[eeSaveTimer_VirtualStatesLongestWait].remaining = 0;
        }
        // Adding 1 to the complement isolates the lowest set bit: pending 0110 gives 0010, and
        // 0100 remains for the next tick. Kinds that expire together are thus saved one per tick.
        due = m_PendingSaves & (~m_PendingSaves + 1);  // the lowest pending bit
        m_PendingSaves &= ~due;
    }
    // The object's lock is released by now, so it is not held during the save. Queued tombstones
    // are applied only on a tick with no save due.
    if (due && m_Document)
        m_Document->SaveState(static_cast<EStateSaveKind>(due));
    else if (!due)
        ApplyQueuedTombstones();
}

CMatrix::SaveTimer CMatrix::GetSaveTimer(ESaveTimer timer) const
{
    if (timer < 0 || timer >= eeSaveTimer_Count)
        return {};
    CxLockGuard guard(GetLockSlot(), CxLockGuard::eLockRead);
    return m_SaveTimers[timer];
}

uint32_t CMatrix::GetPendingSaves() const
{
    CxLockGuard guard(GetLockSlot(), CxLockGuard::eLockRead);
    return m_PendingSaves;
}

// ---------------------------------------------------------------------------------------------
// Teardown

struct CMatrix::TeardownStep
{
    // Only printed in the trace; the position in the table decides the order.
    int number;
    const char* label;
    void (CMatrix::*run)();
};

// The order matters. References are emptied before the signals are deleted, and layers are deleted
// before DeleteSignals drops their array. The object pool comes last, so the serial map is still
// filled while the other steps delete their objects.
const CMatrix::TeardownStep CMatrix::kTeardownSteps[] = {
    {284, "VBits", &CMatrix::DeleteVBits},
    {286, "Source Refs", &CMatrix::EmptySourceRefs},
    {288, "Target Refs", &CMatrix::EmptyTargetRefs},
    {306, "Layers", &CMatrix::DeleteLayers},
    {310, "Button Bitmaps", &CMatrix::EmptyButtonBitmaps},
    {312, "System Pictures", &CMatrix::EmptySystemPictures},
    {322, "Signals", &CMatrix::DeleteSignals},
    {324, "Nodes", &CMatrix::DeleteNodes},
    {331, "Families", &CMatrix::DeleteFamilies},
    {333, "GPI Groups", &CMatrix::DeleteGpiGroups},
    {335, "GPI Ranges", &CMatrix::DeleteGpiRanges},
    {337, "Pseudo Device Groups", &CMatrix::DeletePseudoDeviceGroups},
    {342, "Panels", &CMatrix::DeletePanels},
    {344, "GPIs", &CMatrix::DeleteGpis},
    {346, "Storage Groups", &CMatrix::DeleteStorages},
    {348, "Panel Pools", &CMatrix::DeletePanelPools},
    {350, "Monitor Walls", &CMatrix::DeleteMonitorWalls},
    {352, "Monitor Displays", &CMatrix::DeleteMonitorDisplays},
    {354, "Views", &CMatrix::DeleteViews},
    {356, "Pseudo Devices", &CMatrix::DeletePseudoDevices},
    {358, "Signal Ports", &CMatrix::DeleteSignalPorts},
    {360, "Timelines", &CMatrix::DeleteTimelineEvents},
    {362, "Timeline Channels", &CMatrix::DeleteTimelineChannels},
    {364, "Sheets", &CMatrix::DeleteSheets},
    {366, "Security Tags", &CMatrix::DeleteSecurityTags},
    {368, "Signal Pools", &CMatrix::DeleteSignalPools},
    {370, "Pools Informations", &CMatrix::DeletePoolInformations},
    {372, "Tags", &CMatrix::DeletePoolTagGroups},
    {374, "Modules", &CMatrix::DeleteModules},
    {376, "Timers", &CMatrix::DeleteTimers},
    {378, "Associated", &CMatrix::DeleteAssociated},
    {383, "Gadget Tree", &CMatrix::DeleteGadgetTree},
    {386, "Tombstones", &CMatrix::DeleteTombstones},
    {388, "Virtual Storage", &CMatrix::DeleteVirtualStorage},
    {390, "Panel Contexts", &CMatrix::DeletePanelContexts},
    {395, "Object Pool", &CMatrix::ClearObjectPool},
};

CMatrix::~CMatrix()
{
    // Must come before the steps, while the map still shows what was registered.
    TraceRegisteredObjects();
    // The master view's headers are the signals' own: it goes before the signals do.
    m_pMasterView.reset();
    const uint64_t start = GetMonotonicMilliseconds();
    uint64_t mark = start;
    for (const TeardownStep& step : kTeardownSteps) {
        (this->*step.run)();
        // Each line shows the time since the start, the time of this step alone, and the step's
        // number and label. After steps of 2 s and 3 s the second line reads 5 s in total and 3 s
        // for the step.
        const uint64_t now = GetMonotonicMilliseconds();
        const MinutesSeconds total = Split(now - start);
        const MinutesSeconds lap = Split(now - mark);
        TraceTeardown(FormatText("\v~CC*** ~~Matrix: %02d:%02d.%03d - %02d:%02d.%03d - %4d - %s\v", total.minutes,
                                 total.seconds, total.milliseconds, lap.minutes, lap.seconds, lap.milliseconds,
                                 step.number, step.label));
        mark = now;
    }
    const MinutesSeconds total = Split(GetMonotonicMilliseconds() - start);
    TraceTeardown(
        FormatText("\v~CC*** ~~Matrix: %02d:%02d.%03d\v", total.minutes, total.seconds, total.milliseconds));

    // These lists are released outside the table, so their time is not part of the total traced
    // above.
    ReleaseRunTimeLists();
    CComponent::PurgeDeletedComponents(true);
    // A glibc call that gives free heap memory back to the system, which may otherwise keep
    // counting towards the process after so many deletes.
    malloc_trim(0);
}

void CMatrix::TraceTeardown(const std::string& line)
{
    TraceString(line);
    if (m_TeardownObserver)
        m_TeardownObserver(line);
}

// Counts per class under the read lock and writes the lines after releasing it. The std::map sorts
// them by class name. The total also includes entries with a null object, which the class lines
// leave out.
void CMatrix::TraceRegisteredObjects()
{
    size_t count = 0;
    std::map<std::string, int> perClass;
    {
        CxLockGuard guard(&g_RsnMapLock, CxLockGuard::eLockRead);
        count = m_RsnMap.GetCount();
        CMapRsnToObject::Position position = m_RsnMap.GetStartPosition();
        while (position) {
            RSN key;
            CObject* object = nullptr;
            m_RsnMap.GetNextAssoc(position, key, object);
            if (object)
                ++perClass[object->GetRuntimeClass()->m_lpszClassName];
        }
    }
    TraceTeardown(FormatText("Objects: %d\v", static_cast<int>(std::min<size_t>(count, INT_MAX))));
    for (const auto& [name, number] : perClass)
        TraceTeardown(FormatText("-- %8d - %s\v", number, name.c_str()));
}

void CMatrix::DeleteVBits() { m_VBits.DeleteAll(); }

// Clears each slot that holds the vBit, duplicates included, and keeps the array's size, so the
// other vBits retain their indexes.
void CMatrix::ReleaseVBit(CMatrix_VBitInformation* vbit)
{
    if (!vbit)
        return;
    CxLockGuard guard(&m_VBitLock, CxLockGuard::eLockWrite);
    // The array holds no reference: the slot is emptied first, so that Clear may park the vBit
    // and no later teardown deletes it a second time.
    for (int i = 0; i < m_VBits.GetSize(); ++i)
        if (m_VBits.GetAt(i) == vbit)
            m_VBits.SetAt(i, nullptr);
    vbit->Clear();
}

void CMatrix::EmptySourceRefs() { m_SourceRefs.RemoveAll(); }

void CMatrix::EmptyTargetRefs() { m_TargetRefs.RemoveAll(); }

void CMatrix::DeleteLayers()
{
    for (int i = 0; i < m_Layers.GetSize(); ++i) {
        matrix_element::Layer* layer = m_Layers.GetAt(i);
        // Emptied before the delete, so nothing that runs in the layer's destructor can find it in
        // the array. The null slots remain until DeleteSignals removes them.
        m_Layers.SetAt(i, nullptr);
        delete layer;
    }
}

void CMatrix::EmptyButtonBitmaps() { m_ButtonBitmaps.RemoveAll(); }

// The root owns its system pictures (the array only refers to them): deleted here, since the
// families' step after this one would find the array empty.
void CMatrix::EmptySystemPictures() { m_SystemPictures.DeleteAll(); }

void CMatrix::DeleteSignals()
{
    // DeleteLayers has already deleted the layers, so only empty slots are dropped here.
    m_Layers.RemoveAll();
    m_Signals.DeleteAll();
    m_OtherSignals.DeleteAll();
}

void CMatrix::DeleteNodes() { m_Nodes.DeleteAll(); }

void CMatrix::DeleteFamilies()
{
    m_SystemPictures.DeleteAll();
    // The map holds plain pointers; clearing it without this loop would leak the pictures.
    for (auto& [key, named] : m_NamedPictures)
        delete named;
    m_NamedPictures.clear();
    m_ButtonBitmaps.RemoveAll();
    m_PictureGroups.DeleteAll();
    m_Families.DeleteAll();
}

void CMatrix::DeleteGpiGroups() { m_GpiGroups.DeleteAll(); }

void CMatrix::DeleteGpiRanges() { m_GpiRanges.DeleteAll(); }

void CMatrix::DeletePseudoDeviceGroups() { m_PseudoDeviceGroups.DeleteAll(); }

void CMatrix::DeletePanels() { m_Panels.DeleteAll(); }

void CMatrix::DeleteGpis() { m_Gpis.DeleteAll(); }

void CMatrix::DeleteStorages() { m_Storages.DeleteAll(); }

void CMatrix::DeletePanelPools() { m_PanelPools.DeleteAll(); }

void CMatrix::DeleteMonitorWalls() { m_MonitorWalls.DeleteAll(); }

void CMatrix::DeleteMonitorDisplays() { m_MonitorDisplays.DeleteAll(); }

void CMatrix::DeleteViews() { m_Views.DeleteAll(); }

void CMatrix::DeletePseudoDevices() { m_PseudoDevices.DeleteAll(); }

void CMatrix::DeleteSignalPorts() { m_SignalPorts.DeleteAll(); }

void CMatrix::DeleteTimelineEvents() { m_TimelineEvents.DeleteAll(); }

void CMatrix::DeleteTimelineChannels() { m_TimelineChannels.DeleteAll(); }

void CMatrix::DeleteSheets() { m_Sheets.DeleteAll(); }

void CMatrix::DeleteSecurityTags() { m_SecurityTags.DeleteAll(); }

void CMatrix::DeleteSignalPools() { m_SignalPools.DeleteAll(); }

void CMatrix::DeletePoolInformations() { m_PoolInformations.DeleteAll(); }

void CMatrix::DeletePoolTagGroups() { m_PoolTagGroups.DeleteAll(); }

void CMatrix::DeleteModules() { m_Modules.DeleteAll(); }

void CMatrix::DeleteTimers() { m_Timers.DeleteAll(); }

void CMatrix::DeleteAssociated() { m_Associated.DeleteAll(); }

void CMatrix::DeleteGadgetTree() { SetGadgetTree(nullptr); }

void CMatrix::DeleteTombstones() { DeleteCopies(m_TombstoneMap, m_IncomingTombstones); }

// Each map goes together with its list, since both can refer to the same copy.
void CMatrix::DeleteVirtualStorage()
{
    DeleteCopies(m_VirtualStateMap, m_VirtualStates);
    DeleteCopies(m_StorageSnapshotMap, m_StorageSnapshots);
    DeleteCopies(m_GpoStateMap, m_GpoStates);
}

void CMatrix::DeletePanelContexts()
{
    if (auto deleteAll = g_DeleteAllPanelContexts.load(std::memory_order_acquire))
        deleteAll();
}

void CMatrix::ClearObjectPool()
{
    // Done before the lock is taken, so the vBits are not destroyed under g_RsnMapLock. The map
    // itself does not own its objects: RemoveAll only drops the pointers.
    m_VBits.DeleteAll();  // vBits made during the teardown
    CxLockGuard guard(&g_RsnMapLock, CxLockGuard::eLockWrite);
    m_RsnMap.RemoveAll();
}

void CMatrix::ReleaseRunTimeLists()
{
    // The signal locks and reporting entries live in state files; the root owns them. The
    // gadget list is only let go: its gadgets may belong to the gadget tree.
    m_SignalLocks.DeleteAll();
    {
        // The map by component is cleared before the entries are deleted, so it cannot lead to a
        // deleted one. Its lock is released before the next is taken, so the two are never held
        // together here.
        CxLockGuard guard(&m_ReportingMapLock, CxLockGuard::eLockWrite);
        m_ReportingByComponent.clear();
    }
    {
        CxLockGuard guard(&m_ReportingLock, CxLockGuard::eLockWrite);
        m_ReportingEvents.DeleteAll();
    }
    m_Gadgets.RemoveAll();
    m_TieLineSignals.RemoveAll();
}

// Each text names the CMatrix_RootServices field that SetMatrixRootServices writes to the hook
// beside it; the two must stay paired.
MV_SEAM("CMatrix_RootServices.panelNumberOf", g_PanelNumberOf);
MV_SEAM("CMatrix_RootServices.deleteAllPanelContexts", g_DeleteAllPanelContexts);
MV_SEAM("CMatrix_RootServices.startEventTimer", g_StartEventTimer);
MV_SEAM("CMatrix_RootServices.setPanelNumber", g_SetPanelNumber);
