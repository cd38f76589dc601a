// CPanel_Collection: a named run-time group of components for panel scripts and alarm pages.
// A panel context keeps its collections by name ("iAlarm", "iAlarm.Targets", "iAlarm.Secondary"
// ...); a script run keeps one named "Targets" for the selected targets. Never stored.
//
//   members   components addressed by index (AddMember, SetNamed)
//   targets   a second list (a script run's selected targets)
//   named     name -> component, the name matched exactly
//
// Threads: used under the owning context's lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/component_pointer.h"
#include "core/matrix_component.h"

class CPanel_Collection : public CMatrix_Component
{
    MV_DECLARE_DYNAMIC(CPanel_Collection)

public:
    explicit CPanel_Collection(std::string name);

    const std::string& GetName() const { return m_strName; }

    /// The member at `index`; null for an index outside the members.
    CMatrix_Component* GetAt(int32_t index) const { return GetMemberAt(index); }
    CMatrix_Component* GetMemberAt(int32_t index) const { return m_arrMembers.GetAt(index); }
    CMatrix_Component* GetTargetAt(int32_t index) const { return m_arrTargets.GetAt(index); }
    int32_t GetMemberCount() const { return m_arrMembers.GetSize(); }
    int32_t GetTargetCount() const { return m_arrTargets.GetSize(); }
    /// The first index of the component among the members; -1 when absent.
    int32_t IndexOf(const CMatrix_Component* component) const;
    /// Appends a member (also a repeated one).
    void AddMember(CMatrix_Component* component);
    /// Removes member `index`; other indexes do nothing.
    void RemoveMemberAt(int32_t index);
    /// Appends to the targets (also a repeated one or none).
    void AddTarget(CMatrix_Component* component);
    void RemoveTargetAt(int32_t index);
    /// The component of the named entry; false when there is none.
    bool Lookup(const std::string& name, CMatrix_Component*& component) const;
    /// The component becomes a member (unless it is one) and the entry of that name.
    void SetNamed(const std::string& name, CMatrix_Component* component);
    /// The named entries (the name matched exactly), in name order.
    std::vector<std::pair<std::string, CMatrix_Component*>> GetNamedEntries() const;
    /// Empties the targets, the named entries and the members.
    void Clear();

    /// "PanelCollection".
    std::string GetTypeName() const override;
    /// The name.
    std::string GetDisplayName() const override { return m_strName; }
    /// A component going away leaves the named entries that name it.
    void OnComponentRemoved(CComponent* component) override;

private:
    std::string m_strName;
    CComponentPointerArray<CMatrix_Component> m_arrMembers{this, eeComponentPointer_Refer};
    CComponentPointerArray<CMatrix_Component> m_arrTargets{this, eeComponentPointer_Refer};
    std::map<std::string, std::unique_ptr<CComponentPointer<CMatrix_Component>>> m_mapNamed;
};
