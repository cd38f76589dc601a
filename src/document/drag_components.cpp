/*
 * Keeps the one list of components being dragged, in the order they were added, with a hash index
 * beside it to find duplicates. Callers fill the list first; DoDragComponents then runs the drag
 * and empties the list however the drag ends. During the drag, DragOverComponents can drop while
 * Alt is held, and the flags it shares with RemoveDragComponent decide whether entries may leave.
 * The state is static and has no lock, so calls must not overlap between threads.
 */
#include "document/drag_components.h"

#include "core/matrix_component.h"

namespace {

struct SDragList
{
    std::list<std::unique_ptr<CDragComponent>> entries;
    // Points into `entries`, which owns the objects, so both must be changed together.
    std::unordered_map<const CMatrix_Component*, CDragComponent*> byComponent;
    bool listChanged = false;
    bool severalComponents = false;
    bool droppedWithAlt = false;
};

SDragList& List()
{
    static SDragList list;
    return list;
}

}  // namespace

bool CDragComponent::IsComponentKindOf(const CRuntimeClass* runtimeClass) const
{
    return m_pComponent && runtimeClass && m_pComponent->IsKindOf(runtimeClass);
}

void ClearDragComponents()
{
    SDragList& list = List();
    // The index goes first, so it never holds pointers to entries already destroyed.
    list.byComponent.clear();
    list.entries.clear();
}

void AddDragComponent(CMatrix_Component* component, uint32_t flags, void* data, uint32_t value)
{
    if (!component)
        return;
    SDragList& list = List();
    if (list.byComponent.empty())
        list.byComponent.reserve(997);
    if (const auto it = list.byComponent.find(component); it != list.byComponent.end())
    {
        // A component added again keeps its first data and value and only gains flags: 1 and then
        // 4 gives 5.
        it->second->m_Flags |= flags;
        return;
    }
    list.entries.push_back(std::make_unique<CDragComponent>(component, flags, data, value));
    list.byComponent.emplace(component, list.entries.back().get());
}

void RemoveDragComponent(CDragComponent* entry)
{
    SDragList& list = List();
    // A drag that began with one component keeps it after an Alt drop, so the list does not run
    // empty while the drag goes on. The count is taken at the start, so a drag of several may
    // shrink to nothing.
    if (!entry || (!list.severalComponents && list.droppedWithAlt))
        return;
    for (auto it = list.entries.begin(); it != list.entries.end(); ++it)
        if (it->get() == entry)
        {
            // The key is read from the entry, so this must come before the erase that destroys it.
            list.byComponent.erase(entry->GetComponent());
            list.entries.erase(it);
            list.listChanged = true;
            return;
        }
}

int GetDragComponentCount() { return static_cast<int>(List().entries.size()); }

DragPosition GetFirstDragPosition() { return List().entries.cbegin(); }

CDragComponent* GetNextDragComponent(DragPosition& position)
{
    if (position == List().entries.cend())
        return nullptr;
    CDragComponent* entry = position->get();
    // Moving on before returning lets the caller remove the returned entry and continue, since
    // erasing a list node leaves other iterators valid.
    ++position;
    return entry;
}

std::vector<CMatrix_Component*> GetDraggedComponents()
{
    std::vector<CMatrix_Component*> dragged;
    for (const auto& entry : List().entries)
        dragged.push_back(entry->GetComponent());
    return dragged;
}

CDragComponent* GetFirstDragComponent()
{
    const SDragList& list = List();
    return list.entries.empty() ? nullptr : list.entries.front().get();
}

bool IsFirstDragComponentKindOf(const CRuntimeClass* runtimeClass)
{
    const CDragComponent* first = GetFirstDragComponent();
    return first && first->IsComponentKindOf(runtimeClass);
}

uint32_t DoDragComponents(uint32_t allowedEffects, const std::function<uint32_t(uint32_t)>& runDrag)
{
    SDragList& list = List();
    if (list.entries.empty())
        return 0;
    list.droppedWithAlt = false;
    list.severalComponents = list.entries.size() > 1;
    uint32_t effect = 0;
    try
    {
        effect = runDrag ? runDrag(allowedEffects) : 0;
    }
    catch (...)
    {
        // An exception must not leave entries behind for the next drag.
        ClearDragComponents();
        throw;
    }
    ClearDragComponents();
    return effect;
}

bool DragOverComponents(const SDragDropTarget& target, uint32_t effect, uint32_t keyState, int x, int y)
{
    SDragList& list = List();
    if (list.listChanged)
    {
        // Reset before the callback, so one refresh covers all removals since the last call.
        list.listChanged = false;
        if (target.refreshFeedback)
            target.refreshFeedback();
    }
    if (!(keyState & kDragKeyAlt))
    {
        // Releasing Alt arms the next drop; while it stays held, repeated calls drop only once.
        list.droppedWithAlt = false;
        return false;
    }
    if (list.droppedWithAlt)
        return false;
    // Set before the callback, because RemoveDragComponent may be called from inside the drop and
    // reads this flag.
    list.droppedWithAlt = true;
    if (target.drop)
        target.drop(effect | kDragEffectAltDrop, x, y);
    return true;
}
