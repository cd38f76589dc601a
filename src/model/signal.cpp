/*
 * Holds a signal's settings, references and layer placement, and reaches neighbouring subsystems
 * through one table of function pointers that is swapped as a whole. Placement is kept on two
 * sides: the layer's slots point at the signal, while the signal keeps a home layer with a target
 * index and one layer info per source layer, so each placement method updates both sides in a
 * fixed order. Rarely used data lives in parts made on the first real write; reading or clearing
 * it makes none. When another component goes away, OnComponentRemoved drops the references to it
 * and tells the views.
 */
#include "model/signal.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <unordered_set>

#include "core/block_allocator.h"
#include "core/notification_queue.h"
#include "core/seam_registry.h"
#include "core/trace.h"
#include "core/utility.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/meta_object.h"
#include "model/node.h"
#include "model/request_seam.h"
#include "model/signal_layer_info.h"
#include "model/signal_pool.h"

MV_IMPLEMENT_SERIAL(CmSignal, CMatrix_Component, 1)
MV_IMPLEMENT_SERIAL_ALIAS(CMatrix_Signal, CmSignal, 1)

// ---------------------------------------------------------------------------------------------
// Services

namespace {

// The table is built on first use, so code that runs during static initialisation can already read
// it. Holding it by shared pointer lets a reader finish copying the old table while another thread
// installs a new one.
std::atomic<std::shared_ptr<const CmSignalServices>>& ServicesSlot()
{
    static std::atomic<std::shared_ptr<const CmSignalServices>> slot{std::make_shared<const CmSignalServices>()};
    return slot;
}

bool IsGpiActive(CMatrix_Component* gpi)
{
    // A missing GPI and a missing service both count as inactive, so an unconfigured signal is
    // never locked or failed by this test.
    if (!gpi)
        return false;
    // The test and the call below use one copy of the table; fetching it twice could test one
    // installed table and call through another.
    const CmSignalServices services = GetSignalServices();
    return services.isGpiActive && services.isGpiActive(gpi);
}

// ---------------------------------------------------------------------------------------------
/// Removes every slot of a compacting array that points at `component`; true when one did.
template <class T>
bool RemoveAll(CComponentPointerArray<T>& array, const CComponent* component)
{
    // Loops until the array reports nothing left, so a component entered more than once leaves no
    // pointer behind.
    bool removed = false;
    while (array.RemoveComponent(component))
        removed = true;
    return removed;
}

/// Clears every slot of an array that points at `component`; true when one did.
template <class T>
bool ClearAll(CComponentPointerArray<T>& array, const CComponent* component)
{
    // For arrays whose index carries a meaning, such as tally items and vBit assignments, where
    // entry i belongs to bit i: the slots are emptied in place and the later entries keep their
    // numbers.
    bool cleared = false;
    while (array.Remove(component))
        cleared = true;
    return cleared;
}

}  // namespace

// The leading colons select the free function; without them the member would call itself without
// end.
std::string CmSignal::CollapseBlanks(std::string_view text) { return ::CollapseBlanks(text); }

CmSignalServices SetSignalServices(const CmSignalServices& services)
{
    // The exchange is one step, so no reader sees a mixture of old and new entries. The returned
    // table can be passed back in later to restore the former services.
    auto previous = ServicesSlot().exchange(std::make_shared<const CmSignalServices>(services));
    return previous ? *previous : CmSignalServices{};
}

CmSignalServices GetSignalServices()
{
    auto services = ServicesSlot().load();
    return services ? *services : CmSignalServices{};
}

// ---------------------------------------------------------------------------------------------
// Construction and identity

// Signals come from fixed-size slots carved from blocks of 5000; freed slots are reused and
// blocks live as long as the process (signals may be freed by the deferred deletion at exit).
void* CmSignal::operator new(size_t size) { return AllocateFromBlocks<CmSignal, CmSignal::kAllocatorBlock>(size); }

// The type and block size must stay the same as in operator new, because the slot goes back to the
// pool those two arguments select.
void CmSignal::operator delete(void* pointer, size_t size) { FreeToBlocks<CmSignal, CmSignal::kAllocatorBlock>(pointer, size); }

CmSignal::CmSignal() { InitDefaults(); }

CmSignal::CmSignal(CCommissioner* commissioner) : CMatrix_Component(commissioner) { InitDefaults(); }

void CmSignal::InitDefaults()
{
    // The defaults are the member initialisers; the state's owner is set with it. The tally
    // item arrays stay empty until an item is set: most signals never have one.
}

// The order matters. The timer and the request queue are stopped first, then the layers' slots are
// left while the home layer and layer infos still name them, and only then are the owned parts
// deleted.
CmSignal::~CmSignal()
{
    // No call of the timer thread may still be running into this signal.
    if (SRareMembers* rare = Rare())
    {
        if (const auto release = GetSignalRequestServices().releaseTimer)
            release(rare->m_PersistentTimer);
        rare->m_PersistentTimer.reset();
    }
    FlushRequestQueue();

    // Leave the home layer's target slot (only when it still holds this signal).
    if (CmLayer* home = m_HomeLayer.Get(); home && m_TargetIndex >= 0 && home->GetTarget(m_TargetIndex) == this)
        home->SetTargetSlot(m_TargetIndex, nullptr);
    m_HomeLayer.Reset();
    m_TargetIndex = -1;
    m_bIsTarget = false;

    for (const auto& slot : m_LayerInfos)
        if (CmSignal_LayerInfo* info = slot.Get(); info && info->GetLayerIndex() >= 0)
            LeaveSourceSlot(info->GetLayer(), info->GetLayerIndex());
    m_bIsSource = false;
    // The infos may go only now, because the loop above reads the layer and index of each slot
    // from them.
    m_LayerInfos.DeleteAll();
    m_Labels.DeleteAll();
    // The cache holds plain pointers to the labels just deleted and does not own them, so it is
    // emptied rather than deleted.
    if (SRareLists* lists = m_Lists.Find())
        lists->m_OverlayCache.clear();
    if (CMatrix_Component* meta = GetMetaObject())
    {
        // The reference is dropped before the delete, so nothing that runs during the meta
        // object's destruction finds it through this signal. The rare part must exist here, since
        // the pointer was read from it.
        Rare()->m_Meta.Reset();
        delete meta;
    }
    // The signal owns its commands.
    std::vector<CMatrix_Component*> commands;
    // The commands are copied out and the list emptied under the list's write lock, and the
    // deletes follow after it is released. Deleting inside the loop would run command destructors
    // with the lock held and the list being walked.
    if (CComponentPointerArray<CMatrix_Component>* list = FindRareList(&SRareLists::m_Commands))
    {
        CxLockGuard hold(list->GetLockSlot(), CxLockGuard::eLockWrite);
        for (const auto& slot : *list)
            if (CMatrix_Component* command = slot.Get())
                commands.push_back(command);
        list->RemoveAll();
    }
    for (CMatrix_Component* command : commands)
        delete command;
}

// Zero means that no number has been taken yet, and it is also the answer without a root, in which
// case a later call tries again. The number is derived from the root's counter: count 1 gives 1,
// count 16383 gives 16383 and count 16384 starts again at 1. Numbers can therefore repeat among
// signals once the counter has passed 16383.
uint16_t CmSignal::GetRuntimeId()
{
    int32_t id = m_RuntimeId.load(std::memory_order_acquire);
    if (id != 0)
        return static_cast<uint16_t>(id);
    CMatrix* root = GetMatrix();
    if (!root)
        return 0;
    id = RuntimeIdOfCount(static_cast<uint32_t>(root->NextSignalEventCount()));
    int32_t expected = 0;
    // Two threads may both get here with different numbers. The first exchange wins; the loser's
    // exchange fails and loads the winner's number into expected, so both return the same one and
    // the loser's count is simply spent.
    if (!m_RuntimeId.compare_exchange_strong(expected, id, std::memory_order_acq_rel))
        id = expected;
    return static_cast<uint16_t>(id);
}

bool CmSignal::SetName(std::string_view name)
{
    // The comparison uses the collapsed text, so a signal named "CAM 1" that is given "  CAM   1 "
    // reports no change and notifies nobody.
    std::string collapsed = CollapseBlanks(name);
    if (collapsed == m_Name)
        return false;
    m_Name = std::move(collapsed);
    CountSignalPresentationChange(this);
    // Must follow the assignment of the name: a key picture drawn again after this call then takes
    // the new text.
    DropGeneratedPictures();
    CNotificationQueue::PostToAll(this, 3);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Accessors

CmLayer* CmSignal::GetLayer() const { return m_HomeLayer.Get(); }
namespace {

/// A node chain head of the signal's rare lists: null without them; a null head makes none.
template <class Lists>
CmNode* NodeHeadOf(const CLazyPart<Lists>& lists, CComponentPointer<CmNode> Lists::*head)
{
    const Lists* part = lists.Find();
    return part ? (part->*head).Get() : nullptr;
}

template <class Lists>
void SetNodeHeadOf(CLazyPart<Lists>& lists, CmSignal* owner, CComponentPointer<CmNode> Lists::*head, CmNode* node)
{
    // A null node only resets a head that already exists, so clearing the chain of a signal
    // without rare lists costs no allocation.
    if (node)
        lists.Get(owner).*head = node;
    else if (Lists* part = lists.Find())
        (part->*head).Reset();
}

}  // namespace

CmNode* CmSignal::GetFirstNodeAsSource() const { return NodeHeadOf(m_Lists, &SRareLists::m_FirstNodeAsSource); }
void CmSignal::SetFirstNodeAsSource(CmNode* node) { SetNodeHeadOf(m_Lists, this, &SRareLists::m_FirstNodeAsSource, node); }
CmNode* CmSignal::GetFirstNodeAsTarget() const { return NodeHeadOf(m_Lists, &SRareLists::m_FirstNodeAsTarget); }
void CmSignal::SetFirstNodeAsTarget(CmNode* node) { SetNodeHeadOf(m_Lists, this, &SRareLists::m_FirstNodeAsTarget, node); }

void CmSignal::SetPoolHandleLink(CMatrix_Component* handle, int32_t kind)
{
    SetRareTarget(&SRareMembers::m_PoolHandle, handle);
    m_PoolHandleKind = kind;
    CountSignalPresentationChange(this);
}

void CmSignal::SetPoolHandle(CMatrix_Component* handle, int32_t kind)
{
    // The kind is stored before the handle is called, so the handle sees it already set. For a
    // pool handle the link itself is not written here: that is left to the handle, whose
    // bookkeeping uses SetPoolHandleLink.
    m_PoolHandleKind = kind;
    if (auto* poolHandle = DynamicDowncast<CmSignal_LayerInfoPoolHandle>(handle))
        poolHandle->SetHandleSignal(kind, this);
    else
        SetRareTarget(&SRareMembers::m_PoolHandle, handle);
    CountSignalPresentationChange(this);
}

void CmSignal::RemoveDisplayUse()
{
    if (m_DisplayUseCount > 0)
        --m_DisplayUseCount;
}

void CmSignal::ReleasePoolHold()
{
    if (m_PoolHoldCount > 0)
        --m_PoolHoldCount;
}

// Only the size is checked, and any size other than 0 or 1 gives null. The kind must be one of the
// four picture kinds, since it indexes the array directly.
CComponentPointer<CMatrix_Component>* CmSignal::FindPicture(int32_t size, int kind) const
{
    SRareMembers* rare = m_Rare.Find();
    return rare && (size == 0 || size == 1) ? &rare->m_Pictures[size][kind] : nullptr;
}

CMatrix_Component* CmSignal::GetUserSourcePicture(int32_t size) const
{
    const CComponentPointer<CMatrix_Component>* slot = FindPicture(size, kUserSource);
    return slot ? slot->Get() : nullptr;
}

CMatrix_Component* CmSignal::GetUserTargetPicture(int32_t size) const
{
    const CComponentPointer<CMatrix_Component>* slot = FindPicture(size, kUserTarget);
    return slot ? slot->Get() : nullptr;
}

void CmSignal::SetUserSourcePicture(int32_t size, CMatrix_Component* picture)
{
    // A null picture for a signal without the rare part is what the signal already reports, so no
    // part is made to hold it.
    if ((size == 0 || size == 1) && (picture || Rare()))
        RareForWrite().m_Pictures[size][kUserSource] = picture;
}

void CmSignal::SetUserTargetPicture(int32_t size, CMatrix_Component* picture)
{
    if ((size == 0 || size == 1) && (picture || Rare()))
        RareForWrite().m_Pictures[size][kUserTarget] = picture;
}

void CmSignal::DropGeneratedPictures()
{
    SRareMembers* rare = Rare();
    if (!rare)
        return;
    // The component lock guards the pictures against threads that fetch or draw them. The two user
    // kinds of each size are left alone, because they are configuration and cannot be drawn again
    // from the label.
    CxLockGuard guard(GetLockSlot(), CxLockGuard::eLockWrite);
    for (auto& size : rare->m_Pictures)
    {
        size[kGeneratedSource].Reset();
        size[kGeneratedTarget].Reset();
    }
}

// Passes the pointer slot itself to the service, which can then redirect it to an equal picture
// shared by the root. No notification is requested, and the picture's checksum is declared valid
// already. Without the service the pictures stay as they are.
void CmSignal::InternUserPictures()
{
    const CmSignalServices services = GetSignalServices();
    SRareMembers* rare = Rare();
    if (!services.internButtonBitmap || !rare)
        return;
    CMatrix* root = GetMatrix();
    for (auto& size : rare->m_Pictures)
        for (int kind : {kUserSource, kUserTarget})
            if (CMatrix_Component* picture = size[kind].Get())
                services.internButtonBitmap(root, size[kind], picture, false, true);
}

// The mark is cleared only by the request that set it, so a request that ends late cannot free a
// signal that another one has reserved since.
bool CmSignal::ClearReservation(CComponent* request)
{
    SRareMembers* rare = Rare();
    if (!request || !rare || rare->m_Reservation.GetTarget() != request)
        return false;
    rare->m_Reservation.Reset();
    return true;
}

// ---------------------------------------------------------------------------------------------
// Setters with change handling

bool CmSignal::SetFamily(CMatrix_Component* family)
{
    if (GetFamily() == family)
        return false;
    SetRareTarget(&SRareMembers::m_Family, family);
    SetModified(this);
    UpdateAllViews(nullptr, 2, this);
    return true;
}

void CmSignal::SetSourceDevice(CMatrix_Component* device)
{
    if (GetSourceDevice() == device)
        return;
    SetRareTarget(&SRareMembers::m_SourceDevice, device);
    SetModified(this);
    UpdateAllViews(nullptr, 2, this);
}

void CmSignal::SetTargetDevice(CMatrix_Component* device)
{
    if (GetTargetDevice() == device)
        return;
    SetRareTarget(&SRareMembers::m_TargetDevice, device);
    SetModified(this);
    UpdateAllViews(nullptr, 2, this);
}

void CmSignal::SetDisconnectSource(CmSignal* source)
{
    if (GetConfiguredDisconnectSource() == source)
        return;
    SetRareTarget(&SRareMembers::m_DisconnectSource, source);
    SetModified(this);
}

void CmSignal::SetPool(CMatrix_Component* pool)
{
    if (GetPool() == pool)
        return;
    // The old pool has to be left first, while the pool pointer still names it. A component that
    // is not a signal pool has no member list to update; the pointer alone is then kept.
    if (auto* previous = DynamicDowncast<CMatrix_SignalPool>(GetPool()))
        previous->GetMembers().RemoveComponent(this);
    SetRareTarget(&SRareMembers::m_Pool, pool);
    if (SRareMembers* rare = Rare())
    {
        rare->m_PoolListA.RemoveAll();
        rare->m_PoolListB.RemoveAll();
    }
    if (auto* joined = DynamicDowncast<CMatrix_SignalPool>(pool))
        joined->GetMembers().AddUnique(this);
}

// ---------------------------------------------------------------------------------------------
// Derived tests

bool CmSignal::IsConcealed() const
{
    if (m_bConcealed || m_bTieLine || IsPoolHandleSignal())
        return true;
    if (!IsPooled())
        return false;
    // A pooled signal is concealed only while a real source feeds it: with no source, or with a
    // blind one, it stays visible.
    const CmSignal* source = m_State.GetSource();
    return source && !source->IsBlindSource();
}

bool CmSignal::IsLocked() const { return IsHardLocked() || m_State.HasLocks(); }
bool CmSignal::IsPoolOutOfService() const { return IsGpiActive(GetPoolDisableGpi()) || IsSignalFailed(); }
bool CmSignal::IsSignalFailed() const { return IsGpiActive(GetPoolFailGpi()); }
bool CmSignal::IsTieLineDisabled() const { return IsGpiActive(GetTieLineDisableGpi()); }
bool CmSignal::IsHardLocked() const { return IsGpiActive(GetHardLockGpi()); }

int32_t CmSignal::GetRoutingCost() const
{
    // The level counts only for tie-lines and pooled signals. At the default level 1 a tie-line
    // costs 100 and an ordinary signal 10; at level 5 the tie-line costs 500 and the ordinary
    // signal still 10.
    return m_bTieLine || IsPooled() ? m_RoutingCost * 100 : 10;
}

bool CmSignal::IsHeldPoolMember() const
{
    return !IsPooled() && !m_bTieLine && !IsPoolHandleSignal() && m_PoolHoldCount > 0;
}

// ---------------------------------------------------------------------------------------------
// Relations and connect tests

void CmSignal::AddFollows(CmSignal* other)
{
    if (!other)
        return;
    // The relation is kept as a mirrored pair, one entry on each signal. Code that changes one
    // list must change the other, or a walk from the other side gives a different answer.
    GetFollows().AddUnique(other);
    other->GetFollowedBy().AddUnique(this);
}

void CmSignal::AddSynchronous(CmSignal* other)
{
    if (!other)
        return;
    // Follow entries can exist in either direction, so both lists of both signals are searched
    // before the pair is entered as synchronous.
    for (auto* list : {&GetFollows(), &GetFollowedBy()})
        RemoveAll(*list, other);
    for (auto* list : {&other->GetFollows(), &other->GetFollowedBy()})
        RemoveAll(*list, this);
    GetSynchronous().AddUnique(other);
    other->GetSynchronous().AddUnique(this);
}

void CmSignal::RemoveRelations(CmSignal* other)
{
    if (!other)
        return;
    // Looks only at a rare part that exists, so removing relations from a signal that has none
    // makes no part. It runs once from each side because every relation is stored on both.
    const auto leave = [](CmSignal* from, const CmSignal* whom) {
        if (SRareMembers* rare = from->Rare())
            for (auto* list : {&rare->m_Follows, &rare->m_FollowedBy, &rare->m_Synchronous})
                RemoveAll(*list, whom);
    };
    leave(this, other);
    leave(other, this);
}

bool CmSignal::CanFeedDirectly(CmSignal* target)
{
    const CmSignalServices services = GetSignalServices();
    // The service takes the target before the source. Here this signal is the source and goes
    // last; in CanBeFedDirectlyBy it is the target and goes second.
    return services.canConnect && services.canConnect(GetMatrix(), target, this);
}

bool CmSignal::CanBeFedDirectlyBy(CmSignal* source)
{
    const CmSignalServices services = GetSignalServices();
    return services.canConnect && services.canConnect(GetMatrix(), this, source);
}

bool CmSignal::CanBeFedBy(CmSignal* source)
{
    const CmSignalServices services = GetSignalServices();
    return services.canReach && services.canReach(GetMatrix(), this, source, false);
}

// The walk starts at the upstream source of the given signal, not at the signal itself. With A
// feeding B and B feeding C, asking A about C visits B, then A, and answers true; asking C about
// itself visits B and A and answers false.
bool CmSignal::IsUpstreamOf(CmSignal* signal) const
{
    std::unordered_set<const CmSignal*> visited;
    for (const CmSignal* walk = signal ? signal->m_State.GetUpstreamSource() : nullptr; walk;
         walk = walk->m_State.GetUpstreamSource())
    {
        if (walk == this)
            return true;
        // Sources can form a loop that does not contain this signal. Meeting a signal for the
        // second time ends the walk, which would otherwise never finish.
        if (!visited.insert(walk).second)
            return false;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Tally GPI items

void CmSignal::GrowTallyItems(CComponentPointerArray<CMatrix_Component>& items)
{
    if (items.GetSize() < kTallyItems)
        items.SetSize(kTallyItems);
}

namespace {

// Fills gaps from the low end: with slots 0 and 2 taken the item goes into slot 1. The search
// stops at slot 31 even if the array is longer.
int32_t AddToFirstEmpty(CComponentPointerArray<CMatrix_Component>& items, CMatrix_Component* item)
{
    for (int i = 0; i < CmSignal::kTallyItems && i < items.GetSize(); ++i)
        if (!items.GetAt(i))
        {
            items.SetAt(i, item);
            return i;
        }
    return -1;
}

}  // namespace

void CmSignal::SetTallyItem(RareListMember items, int32_t n, CMatrix_Component* item)
{
    if (n < 0 || n >= kTallyItems)
        return;
    // An empty slot beyond the array (or without one) is what the array already says.
    if (item)
    {
        GrowTallyItems(RareList(items));
        RareList(items).SetAt(n, item);
    }
    else if (CComponentPointerArray<CMatrix_Component>* list = FindRareList(items))
        list->SetAt(n, nullptr);
}

int32_t CmSignal::AddTallyItem(RareListMember items, CMatrix_Component* item)
{
    if (!item)
        return -1;
    // Growing comes first because the search below looks only at existing slots; a new, empty
    // array would otherwise report that all are taken.
    GrowTallyItems(RareList(items));
    return AddToFirstEmpty(RareList(items), item);
}

CMatrix_Component* CmSignal::GetTargetTallyItem(int32_t n)
{
    return n >= 0 && n < kTallyItems ? RareListAt(&SRareLists::m_TargetTallyItems, n) : nullptr;
}
void CmSignal::SetTargetTallyItem(int32_t n, CMatrix_Component* item) { SetTallyItem(&SRareLists::m_TargetTallyItems, n, item); }
CMatrix_Component* CmSignal::GetSourceTallyItem(int32_t n)
{
    return n >= 0 && n < kTallyItems ? RareListAt(&SRareLists::m_SourceTallyItems, n) : nullptr;
}
void CmSignal::SetSourceTallyItem(int32_t n, CMatrix_Component* item) { SetTallyItem(&SRareLists::m_SourceTallyItems, n, item); }
int32_t CmSignal::AddTargetTallyItem(CMatrix_Component* item) { return AddTallyItem(&SRareLists::m_TargetTallyItems, item); }
int32_t CmSignal::AddSourceTallyItem(CMatrix_Component* item) { return AddTallyItem(&SRareLists::m_SourceTallyItems, item); }

// ---------------------------------------------------------------------------------------------
// Layer placement

bool CmSignal::SetTargetLayer(CmLayer* layer, int32_t index)
{
    // With a null layer the index is only compared, so a signal that has no placement reports no
    // change just for index -1.
    if (layer == m_HomeLayer.Get() && index == m_TargetIndex)
        return false;
    if (layer)
        return layer->SetTargetSlotSignal(index, this);
    if (CmLayer* home = m_HomeLayer.Get())
    {
        // The layer is handled while the home pointer and target index still say which slot to
        // empty. The raw placement is cleared afterwards; the other way round, the slot could no
        // longer be found.
        home->SetModified(this);
        home->SetTargetSlotSignal(m_TargetIndex, nullptr);
    }
    SetPlacementRaw(nullptr, -1, false);
    SetModified(this);
    return true;
}

// Writes the three fields without touching a layer slot, marking a change or telling a view. The
// caller keeps the layer's side in step; no placement is written as null, -1, false.
void CmSignal::SetPlacementRaw(CmLayer* layer, int32_t index, bool isTarget)
{
    m_HomeLayer = layer;
    m_TargetIndex = index;
    m_bIsTarget = isTarget;
}

void CmSignal::RebindSlots()
{
    // RemoveFromSourceLayer takes the info out of m_LayerInfos and deletes it, so layers that have
    // become too small are collected here and left after the loop has ended.
    std::vector<CmLayer*> beyond;
    for (const auto& slot : m_LayerInfos)
    {
        CmSignal_LayerInfo* info = slot.Get();
        CmLayer* layer = info ? info->GetLayer() : nullptr;
        // Negative indexes name no numbered slot, so a change of the layer's size cannot
        // invalidate them.
        if (!layer || info->GetLayerIndex() < 0)
            continue;
        // With 8 sources in the layer, index 7 is entered again, while index 8 takes the signal
        // off the layer.
        if (info->GetLayerIndex() < layer->GetSourceCount())
            layer->SetSourceSlot(info->GetLayerIndex(), this);
        else
            beyond.push_back(layer);
    }
    for (CmLayer* layer : beyond)
        RemoveFromSourceLayer(layer);
    UpdateIsSource();

    CmLayer* home = m_HomeLayer.Get();
    if (home && m_TargetIndex >= 0 && m_TargetIndex < home->GetTargetCount())
    {
        home->SetTargetSlot(m_TargetIndex, this);
        m_bIsTarget = true;
    }
    else if (home && m_TargetIndex == kPlacedWithoutSlot)
        m_bIsTarget = true;
    else
        SetPlacementRaw(nullptr, -1, false);
}

// Differs from RebindSlots in that nothing is dropped for being beyond a layer's size: a target
// index past the layer's count fills no slot, but the signal keeps its placement and still counts
// as a target.
void CmSignal::ReenterSlotsAfterLoad()
{
    for (const auto& slot : m_LayerInfos)
        if (CmSignal_LayerInfo* info = slot.Get(); info && info->GetLayer())
            info->GetLayer()->SetSourceSlot(info->GetLayerIndex(), this);
    UpdateIsSource();
    CmLayer* home = m_HomeLayer.Get();
    if (home && m_TargetIndex >= 0)
    {
        if (m_TargetIndex < home->GetTargetCount())
            home->SetTargetSlot(m_TargetIndex, this);
        m_bIsTarget = true;
        return;
    }
    if (home && m_TargetIndex == kPlacedWithoutSlot)
    {
        m_bIsTarget = true;
        return;
    }
    SetPlacementRaw(nullptr, -1, false);
}

// ---------------------------------------------------------------------------------------------
// Configuration component operations

std::string CmSignal::GetTypeName() const { return "Signal"; }

std::string CmSignal::GetDisplayName() const { return m_Name; }

bool CmSignal::ShowProperties()
{
    const CmSignalServices services = GetSignalServices();
    return services.showProperties && services.showProperties(this);
}

// The lock-key pictures go first, so whatever reacts to the later calls does not pick up an
// outdated one. The base call comes last and gets the changed component as it was passed in.
void CmSignal::SetModified(CMatrix_Component* changed)
{
    m_State.DropLockKeyBitmaps();
    if (const CmSignalServices services = GetSignalServices(); services.postTargetChanged)
        services.postTargetChanged(this);
    CMatrix_Component::SetModified(changed);
}

void CmSignal::OnComponentRemoved(CComponent* component)
{
    if (!component)
        return;
    // Two flags are kept because the views get different hints: any dropped reference sends hint
    // 2, and a lost layer, layer info or tally item sends hint 25 after it.
    bool changed = false;
    bool placementChanged = false;

    if (RemoveAll(m_LayerInfos, component))
        placementChanged = true;
    if (m_HomeLayer.ResetIfTarget(component))
    {
        // A target without its layer has no slot either.
        m_TargetIndex = -1;
        m_bIsTarget = false;
        placementChanged = true;
    }
    if (SRareLists* lists = m_Lists.Find())
    {
        // The single bar is deliberate: both calls must run. With a short-circuit operator, a hit
        // among the target items would leave the source items pointing at the removed component.
        if (ClearAll(lists->m_TargetTallyItems, component) | ClearAll(lists->m_SourceTallyItems, component))
            placementChanged = true;
        changed |= ClearAll(lists->m_VBits, component);
    }
    changed |= m_SourceHeader.ResetIfTarget(component);
    changed |= m_TargetHeader.ResetIfTarget(component);
    if (SRareMembers* rare = Rare())
    {
        changed |= RemoveAll(rare->m_Follows, component);
        changed |= RemoveAll(rare->m_FollowedBy, component);
        changed |= RemoveAll(rare->m_Synchronous, component);
        changed |= rare->m_Pool.ResetIfTarget(component);
        changed |= RemoveAll(rare->m_PoolListA, component);
        changed |= RemoveAll(rare->m_PoolListB, component);
        for (auto& size : rare->m_Pictures)
            for (auto& picture : size)
                changed |= picture.ResetIfTarget(component);
        changed |= rare->m_Family.ResetIfTarget(component);
        changed |= rare->m_SourceDevice.ResetIfTarget(component);
        changed |= rare->m_TargetDevice.ResetIfTarget(component);
        changed |= rare->m_AcknowledgedSource.ResetIfTarget(component);
        changed |= rare->m_AutoAcknowledgeSource.ResetIfTarget(component);
    }

    // Queue entries are keyed by source signal, so the queue is searched only when the removed
    // component is a signal.
    if (CmSignal* signal = DynamicDowncast<CmSignal>(component))
        RemoveQueuedRequest(signal);

    if (changed || placementChanged)
        UpdateAllViews(nullptr, 2, this);
    if (placementChanged)
        UpdateAllViews(nullptr, 25, this);
}

// ---------------------------------------------------------------------------------------------
// Layer infos

CmSignal_LayerInfo* CmSignal::GetLayerInfo(CmLayer* layer) const
{
    // Without this test a null argument would match a layer info whose own layer reference is
    // empty.
    if (!layer)
        return nullptr;
    for (const auto& slot : m_LayerInfos)
        if (CmSignal_LayerInfo* info = slot.Get(); info && info->GetLayer() == layer)
            return info;
    return nullptr;
}

int32_t CmSignal::GetLayerInfoIndex(CmLayer* layer) const
{
    const CmSignal_LayerInfo* info = GetLayerInfo(layer);
    return info ? info->GetLayerIndex() : -1;
}

CmSignal_LayerInfo* CmSignal::GetFirstLayerInfo() const
{
    for (const auto& slot : m_LayerInfos)
        if (CmSignal_LayerInfo* info = slot.Get(); info && info->GetLayer())
            return info;
    return nullptr;
}

void CmSignal::LeaveSourceSlot(CmLayer* layer, int32_t index)
{
    // Index -3, on the layer without a slot, passes neither index test, as there is nothing to
    // clear. The comparison with this signal keeps a slot that another signal has taken over.
    if (layer && (index >= 0 || index == CmLayer::kParkSourceIndex) && layer->GetSource(index) == this)
        layer->SetSourceSlot(index, nullptr);
}

bool CmSignal::SetSourceIndex(CmLayer* layer, int32_t index)
{
    if (!layer)
        return false;
    if (CmSignal_LayerInfo* info = GetLayerInfo(layer))
    {
        if (info->GetLayerIndex() == index)
        {
            UpdateIsSource();
            return false;
        }
        // Only the slot this signal holds is cleared: another signal's claim on it stays.
        LeaveSourceSlot(layer, info->GetLayerIndex());
        // The old slot is left before this line and the new index stored before the layer is told.
        // If the layer calls back with the same index, the equality test above ends the call
        // instead of repeating the move.
        info->SetLayerIndex(index);
        UpdateIsSource();
        layer->SetSlotSignal(index, this);
        return true;
    }
    auto* info = new CmSignal_LayerInfo(this);
    info->SetLayer(layer);
    info->SetLayerIndex(index);
    // The new info must be in the list before the source flag is worked out, because
    // UpdateIsSource reads nothing but that list.
    m_LayerInfos.Add(info);
    UpdateIsSource();
    layer->SetSlotSignal(index, this);
    SetModified(this);
    return true;
}

bool CmSignal::RemoveFromSourceLayer(CmLayer* layer)
{
    CmSignal_LayerInfo* info = GetLayerInfo(layer);
    if (!info)
        return false;
    // The info leaves the list first, so a lookup made while the slot is being cleared no longer
    // finds it. It is deleted only after its index has been read for the slot.
    m_LayerInfos.RemoveComponent(info);
    // "source -2" is left as well: the signal is no source of this layer any more.
    LeaveSourceSlot(layer, info->GetLayerIndex());
    delete info;
    UpdateIsSource();
    SetModified(this);
    return true;
}

bool CmSignal::IsOnLayerOf(CmSignal* source) const
{
    CmLayer* home = GetLayer();
    if (!home || !source)
        return false;
    if (source->GetLayerInfo(home))
        return true;
    // Second chance for a switched-virtual target: the source need not be on the home layer
    // itself, only on some layer with the same pool information. A home layer without pool
    // information never matches this way.
    CMatrix_Component* type = home->GetPoolInformation();
    if (!IsSwitchedVirtual() || !type)
        return false;
    for (const auto& slot : source->m_LayerInfos)
        if (const CmSignal_LayerInfo* info = slot.Get(); info && info->GetLayer() && info->GetLayer()->GetPoolInformation() == type)
            return true;
    return false;
}

bool CmSignal::IsOnLinkedLayer(CmSignal* source) const
{
    CmLayer* home = GetLayer();
    if (!home || !source)
        return false;
    CMatrix_Component* type = home->GetPoolInformation();
    // Here the source has to be switched-virtual for the pool information to count, whereas
    // IsOnLayerOf asks that of the target.
    const bool samePoolType = type && source->IsSwitchedVirtual();
    for (const auto& slot : source->m_LayerInfos)
    {
        const CmSignal_LayerInfo* info = slot.Get();
        const CmLayer* layer = info ? info->GetLayer() : nullptr;
        if (!layer)
            continue;
        if (home->IsInLayerMask(layer) || (samePoolType && layer->GetPoolInformation() == type))
            return true;
    }
    return false;
}

std::string CmSignal::GetSourceLayerNames() const
{
    std::string names;
    for (const auto& slot : m_LayerInfos)
    {
        const CmSignal_LayerInfo* info = slot.Get();
        if (!info || !info->GetLayer())
            continue;
        if (!names.empty())
            names += ", ";
        names += info->GetLayer()->GetName();
    }
    return names;
}

bool CmSignal::HasPoolGroupsOn(CmSignal* other) const
{
    CmSignal_LayerInfo* info = other ? GetLayerInfo(other->GetLayer()) : nullptr;
    return info && info->GetEffectiveFlags().groups != 0;
}

// The flag is derived, so this has to run after any change to the layer infos or their indexes.
// One info with an active link is enough to make the signal a source.
void CmSignal::UpdateIsSource()
{
    m_bIsSource = false;
    for (const auto& slot : m_LayerInfos)
        if (const CmSignal_LayerInfo* info = slot.Get(); info && info->HasActiveLink())
            m_bIsSource = true;
}

// Each line pairs a service's name with the expression that looks it up through GetSignalServices,
// so the string and the member must be renamed together.
MV_SEAM("CmSignalServices.isGpiActive", GetSignalServices().isGpiActive);
MV_SEAM("CmSignalServices.inputItemGpi", GetSignalServices().inputItemGpi);
MV_SEAM("CmSignalServices.canConnect", GetSignalServices().canConnect);
MV_SEAM("CmSignalServices.canReach", GetSignalServices().canReach);
MV_SEAM("CmSignalServices.internButtonBitmap", GetSignalServices().internButtonBitmap);
MV_SEAM("CmSignalServices.internButtonBitmapRef", GetSignalServices().internButtonBitmapRef);
MV_SEAM("CmSignalServices.postTargetChanged", GetSignalServices().postTargetChanged);
MV_SEAM("CmSignalServices.createLcdPicture", GetSignalServices().createLcdPicture);
MV_SEAM("CmSignalServices.clearRows", GetSignalServices().clearRows);
MV_SEAM("CmSignalServices.renderText", GetSignalServices().renderText);
MV_SEAM("CmSignalServices.drawSmallText", GetSignalServices().drawSmallText);

// ---------------------------------------------------------------------------------------------
// Meta object

CmAssociated* CmSignal::GetMeta(bool create)
{
    auto* meta = DynamicDowncast<CmAssociated>(GetMetaObject());
    if (!meta && create)
    {
        // The new object is handed to SetMeta at once, which makes the signal its keeper; the
        // destructor deletes it.
        meta = new CmAssociated(GetCommissioner(), this);
        SetMeta(meta);
    }
    return meta;
}

// Only the pointer changes. The meta object held before is not deleted here, so a caller that
// replaces one must deal with the old one itself.
void CmSignal::SetMeta(CmAssociated* meta) { SetRareTarget(&SRareMembers::m_Meta, meta); }
