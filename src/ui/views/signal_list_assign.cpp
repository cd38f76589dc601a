/*
 * Builds the family and pool submenus for the selected signals and carries out the commands their
 * entries send. Menu and command share one numbering: the entry at position n carries the remove
 * id plus n + 1, and the command builds the same list again and picks by position. An id therefore
 * means a place in the list, not a fixed family or pool, and holds while the list and its order
 * stay as they were when the menu was built. Tag modifiers are made by a separate pass that first
 * collects the signals already served.
 */
#include "ui/views/signal_list_assign.h"

#include <algorithm>
#include <optional>

#include "core/read_write_lock.h"
#include "core/utility.h"
#include "engine/request_queue.h"
#include "model/family.h"
#include "model/matrix.h"
#include "model/signal.h"
#include "model/signal_pool.h"
#include "modules/tag_modifier.h"

namespace signal_list_assign {

namespace {

constexpr int32_t kHintSignalChanged = 2;

// Elements of another type are left out without a gap. PoolMenu and ApplyPool both number this
// filtered list, so they agree on every position.
std::vector<CMatrix_SignalPool*> PoolsOf(CMatrix& root)
{
    std::vector<CMatrix_SignalPool*> pools;
    for (CMatrix_Component* element : root.GetSignalPools())
        if (auto* pool = dynamic_cast<CMatrix_SignalPool*>(element))
            pools.push_back(pool);
    return pools;
}

/// What command `id` chooses: null for the remove command `removeId`, entry id - removeId - 1 of
/// `list`, or nothing for an id past the list.
template <class T>
std::optional<T*> ChosenOf(uint32_t id, uint32_t removeId, const std::vector<T*>& list)
{
    // This is an optional that holds a null pointer, which differs from the empty optional below:
    // the first means remove, the second means change nothing. Callers must test the optional
    // itself, not the pointer in it.
    if (id == removeId)
        return nullptr;
    // With removeId 33000, id 33002 gives 1, the second entry. The arithmetic is unsigned, so an
    // id below removeId wraps to a huge number and fails the size test.
    const size_t n = id - removeId - 1;
    if (n >= list.size())
        return std::nullopt;
    return list[n];
}

}  // namespace

std::vector<CmSignal_Family*> FamiliesByName(CMatrix& root)
{
    std::vector<CmSignal_Family*> families;
    for (CMatrix_Component* element : root.GetFamilies())
        if (auto* family = dynamic_cast<CmSignal_Family*>(element))
            families.push_back(family);
    // The sort is stable, so families with equal names keep their configuration order and get the
    // same position in the menu and in the command.
    std::stable_sort(families.begin(), families.end(), [](const CmSignal_Family* a, const CmSignal_Family* b) {
        return CompareNatural(a->GetName(), b->GetName(), true) < 0;
    });
    return families;
}

std::vector<SMenuItem> FamilyMenu(CMatrix& root)
{
    const std::vector<CmSignal_Family*> families = FamiliesByName(root);
    // The placeholder carries the remove id because an id of 0 would turn it into a separator.
    if (families.empty())
        return {{"( Keine Familien )", kRemoveFamily, false}};
    std::vector<SMenuItem> items;
    // At most 999 families are listed, ids 33001 to 33999; one more would take 34000, the id that
    // removes signals from their pools.
    for (size_t n = 0; n < families.size() && n < kLastFamily - kRemoveFamily; ++n)
        items.push_back({families[n]->GetName(), kRemoveFamily + 1 + static_cast<uint32_t>(n), true});
    items.push_back({{}, 0, true});
    items.push_back({"Familie Entfernen", kRemoveFamily, true});
    return items;
}

std::vector<SMenuItem> PoolMenu(CMatrix& root, const std::vector<CmSignal*>& selected)
{
    const std::vector<CMatrix_SignalPool*> pools = PoolsOf(root);
    std::vector<SMenuItem> items;
    for (size_t n = 0; n < pools.size() && n < kLastPool - kRemovePool; ++n)
        items.push_back({pools[n]->GetName(), kRemovePool + 1 + static_cast<uint32_t>(n), true});
    const bool anyPooled =
        std::any_of(selected.begin(), selected.end(), [](const CmSignal* signal) { return signal && signal->IsPooled(); });
    if (anyPooled)
    {
        // Without pools there is nothing above to separate, yet removal is still offered to a
        // signal that is pooled.
        if (!pools.empty())
            items.push_back({{}, 0, true});
        items.push_back({"Remove from Signal Pool(s)", kRemovePool, true});
    }
    else if (pools.empty())
        items.push_back({"(No Signal Pools)", kRemovePool, false});
    return items;
}

bool ApplyFamily(CMatrix& root, uint32_t id, const std::vector<CmSignal*>& signals)
{
    if (id < kRemoveFamily || id > kLastFamily)
        return false;
    const std::optional<CmSignal_Family*> family = ChosenOf(id, kRemoveFamily, FamiliesByName(root));
    // The id lies in the family range, so the command counts as handled although the list has no
    // such entry.
    if (!family)
        return true;
    CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
    for (CmSignal* signal : signals)
        if (signal)
            signal->SetFamily(*family);  // marks it modified and tells the views on a change
    return true;
}

bool ApplyPool(CMatrix& root, uint32_t id, const std::vector<CmSignal*>& signals)
{
    if (id < kRemovePool || id > kLastPool)
        return false;
    const std::optional<CMatrix_SignalPool*> pool = ChosenOf(id, kRemovePool, PoolsOf(root));
    if (!pool)
        return true;
    CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
    for (CmSignal* signal : signals)
    {
        if (!signal)
            continue;
        // A null pool takes the signal out of its pool. The modified mark and the view update
        // follow for each non-null signal, even if it was in that pool before.
        signal->SetPool(*pool);
        signal->SetModified(signal);
        root.UpdateAllViews(nullptr, kHintSignalChanged, signal);
    }
    return true;
}

int CreateTagModifiers(CMatrix& root, const std::vector<CmSignal*>& signals)
{
    // The lock spans both the scan and the appending, so the set of covered signals stays in step
    // with the module list.
    CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
    std::vector<const CmSignal*> covered;
    for (CMatrix_Component* element : root.GetModules())
        if (auto* modifier = dynamic_cast<CModule_TagModifier*>(element); modifier && modifier->GetSignal())
            covered.push_back(modifier->GetSignal());
    int made = 0;
    for (CmSignal* signal : signals)
    {
        if (!signal || std::find(covered.begin(), covered.end(), signal) != covered.end())
            continue;
        auto* modifier = new CModule_TagModifier(&root.GetCommissioner());
        modifier->SetSignal(signal);
        modifier->SetName("Tag: " + signal->GetName());
        root.GetModules().AddTail(modifier);
        // Recording the signal at once keeps a duplicate in the input from getting a second
        // module.
        covered.push_back(signal);
        ++made;
    }
    return made;
}

}  // namespace signal_list_assign
