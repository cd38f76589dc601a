/*
 * Keeps the members, targets and named entries of a collection, all as referring pointers, so the
 * components are not owned here. SetNamed links two of the lists by making a named component a
 * member as well, while removing a member leaves its name in place. When a component goes away,
 * its named entries are erased.
 */
#include "panels/runtime/panel_collection.h"

MV_IMPLEMENT_DYNAMIC(CPanel_Collection, CMatrix_Component)

CPanel_Collection::CPanel_Collection(std::string name) : m_strName(std::move(name)) {}

int32_t CPanel_Collection::IndexOf(const CMatrix_Component* component) const
{
    return component ? m_arrMembers.IndexOf(component) : -1;
}

void CPanel_Collection::AddMember(CMatrix_Component* component) { m_arrMembers.Add(component); }

void CPanel_Collection::RemoveMemberAt(int32_t index)
{
    if (index >= 0 && index < m_arrMembers.GetSize())
        m_arrMembers.RemoveAt(index);
}

void CPanel_Collection::AddTarget(CMatrix_Component* component) { m_arrTargets.Add(component); }

void CPanel_Collection::RemoveTargetAt(int32_t index)
{
    if (index >= 0 && index < m_arrTargets.GetSize())
        m_arrTargets.RemoveAt(index);
}

bool CPanel_Collection::Lookup(const std::string& name, CMatrix_Component*& component) const
{
    const auto found = m_mapNamed.find(name);
    if (found == m_mapNamed.end())
        return false;
    // Found means that the name exists; the component handed back can still be null.
    component = found->second->Get();
    return true;
}

void CPanel_Collection::SetNamed(const std::string& name, CMatrix_Component* component)
{
    // A null component adds no member but still gets its entry below. Giving a name to another
    // component leaves the earlier one among the members.
    if (component && m_arrMembers.IndexOf(component) < 0)
        m_arrMembers.Add(component);
    auto& entry = m_mapNamed[name];
    // Built once for each name and reused afterwards, with this collection as the owner of the
    // pointer.
    if (!entry)
        entry = std::make_unique<CComponentPointer<CMatrix_Component>>(this, eeComponentPointer_Refer);
    *entry = component;
}

std::vector<std::pair<std::string, CMatrix_Component*>> CPanel_Collection::GetNamedEntries() const
{
    std::vector<std::pair<std::string, CMatrix_Component*>> entries;
    for (const auto& [name, pointer] : m_mapNamed)
        entries.emplace_back(name, pointer->Get());
    return entries;
}

void CPanel_Collection::Clear()
{
    m_arrTargets.RemoveAll();
    m_mapNamed.clear();
    m_arrMembers.RemoveAll();
}

std::string CPanel_Collection::GetTypeName() const { return "PanelCollection"; }

void CPanel_Collection::OnComponentRemoved(CComponent* component)
{
    // The pointer being reset may be one of the entries: they are erased, not reset here.
    std::erase_if(m_mapNamed, [component](const auto& entry) { return entry.second->GetTarget() == component; });
}
