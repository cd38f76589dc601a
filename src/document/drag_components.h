// The process-wide list of components being dragged between the editor's views and pages.
//
// The dragged set is not serialised into the drag data: it stays in this list, and the drag
// itself only carries the clipboard format "ZEZ-Direct" as the marker that an in-process
// component drag is under way. A view fills the list when a drag starts (AddDragComponent),
// DoDragComponents runs the drag, drop targets read the list, and the list is empty after every
// drag, whatever its result. While the drag goes on, holding Alt drops at once, once per press.
//
// User-interface thread only; no locks.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <unordered_map>
#include <vector>

class CMatrix_Component;
struct CRuntimeClass;

/// The clipboard format that marks an in-process component drag.
inline constexpr char kDragFormatName[] = "ZEZ-Direct";

/// Side marks of a dragged component (its flags; a component added from both sides has both):
/// taken from a target side (target rows, the matrix target header) or from a source side.
inline constexpr uint32_t kDragSideTarget = 1;
inline constexpr uint32_t kDragSideSource = 2;

/// One dragged component.
class CDragComponent
{
public:
    CDragComponent(CMatrix_Component* component, uint32_t flags, void* data, uint32_t value)
        : m_Flags(flags), m_pComponent(component), m_pData(data), m_Value(value)
    {
    }
    /// What the drag offers for the component (repeated additions combined).
    uint32_t GetFlags() const { return m_Flags; }
    /// Taken from a target side (bit 0 of the side mark).
    bool IsTargetSide() const { return (m_Flags & kDragSideTarget) != 0; }
    /// Taken from a source side (bit 1 of the side mark).
    bool IsSourceSide() const { return (m_Flags & kDragSideSource) != 0; }
    CMatrix_Component* GetComponent() const { return m_pComponent; }
    void* GetData() const { return m_pData; }
    uint32_t GetValue() const { return m_Value; }
    /// The component is of `runtimeClass` or derives from it.
    bool IsComponentKindOf(const CRuntimeClass* runtimeClass) const;

private:
    friend void AddDragComponent(CMatrix_Component*, uint32_t, void*, uint32_t);
    uint32_t m_Flags;
    CMatrix_Component* m_pComponent;  // not counted: the drag ends before a component can go
    void* m_pData;
    uint32_t m_Value;
};

/// A drop target as the drag list sees it (a view or a property page); either part may be empty.
struct SDragDropTarget
{
    /// The list changed under the drag: the target shows its feedback again.
    std::function<void()> refreshFeedback;
    /// Drops the dragged components with the effect at (x, y).
    std::function<void(uint32_t effect, int x, int y)> drop;
};

/// Key-state bit of the Alt key.
inline constexpr uint32_t kDragKeyAlt = 0x20;
/// Effect bit of a drop made with Alt while the drag goes on.
inline constexpr uint32_t kDragEffectAltDrop = 1u << 25;

using DragPosition = std::list<std::unique_ptr<CDragComponent>>::const_iterator;

/// Removes every entry.
void ClearDragComponents();
/// Nothing for null; an entry already listed gets `flags` added, else a new entry is appended.
void AddDragComponent(CMatrix_Component* component, uint32_t flags, void* data = nullptr, uint32_t value = 0);
/// Removes and deletes the entry (the next drag-over refreshes the feedback); nothing for null
/// and nothing when the single dragged component was already dropped with Alt.
void RemoveDragComponent(CDragComponent* entry);
int GetDragComponentCount();
DragPosition GetFirstDragPosition();
/// The entry at `position`, which moves on; null at the end.
CDragComponent* GetNextDragComponent(DragPosition& position);
CDragComponent* GetFirstDragComponent();
/// The dragged components in drag order.
std::vector<CMatrix_Component*> GetDraggedComponents();
bool IsFirstDragComponentKindOf(const CRuntimeClass* runtimeClass);
/// Runs the drag (`runDrag` offers the "ZEZ-Direct" format with the allowed effects and returns
/// the effect); 0 for an empty list. The list is empty afterwards.
uint32_t DoDragComponents(uint32_t allowedEffects, const std::function<uint32_t(uint32_t allowedEffects)>& runDrag);
/// A drag-over of a view or a property page: true when it dropped with Alt (see the file
/// comment).
bool DragOverComponents(const SDragDropTarget& target, uint32_t effect, uint32_t keyState, int x, int y);
