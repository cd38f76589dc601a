/*
 * Keeps named groups of port items and passes the primary and standby roles between their members.
 * Join and JoinByConnection find or create a group and store its pointer in the item; Leave starts
 * from that stored pointer to undo it. SetPrimary and SetStandby mirror each other: each shifts a
 * displaced holder into the other role, then calls back the holder of that other role. Where both
 * locks are needed, g_GroupsMutex is taken first and the group's m_Lock second.
 */
#include "comm/link_group.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "comm/admin_item.h"
#include "comm/configured_connections.h"
#include "core/trace.h"
#include "engine/daily_log.h"

namespace {

// The list of groups. Its own mutex rather than the item-list lock: Leave runs from item
// destructors, whose callers may hold the item-list lock shared, and a shared holder cannot
// take it exclusively.
std::mutex g_GroupsMutex;
std::list<std::unique_ptr<CSerial_AdminItemLink>>& Groups()
{
    static std::list<std::unique_ptr<CSerial_AdminItemLink>> groups;
    return groups;
}

}  // namespace

CSerial_AdminItemLink::CSerial_AdminItemLink(std::string name) : m_Name(std::move(name)) {}

CSerial_AdminItemLink::~CSerial_AdminItemLink() = default;

// With A primary and B standby, SetPrimary(B) first copies A over B in the standby slot, then puts
// B in the primary slot. When there is no primary, a promoted standby has its old slot cleared, so
// one item never holds both roles.
void CSerial_AdminItemLink::SetPrimary(CSerial_AdminItem* item)
{
    CxLockGuard guard(&m_Lock, CxLockGuard::eLockWrite);
    if (!item || m_pPrimary == item)
        return;
    if (m_pPrimary)
        m_pStandby = m_pPrimary;
    else if (m_pStandby == item)
        m_pStandby = nullptr;
    m_pPrimary = item;
    if (m_pStandby)
        m_pStandby->OnBecomeStandby();
}

void CSerial_AdminItemLink::SetStandby(CSerial_AdminItem* item)
{
    CxLockGuard guard(&m_Lock, CxLockGuard::eLockWrite);
    if (!item || m_pStandby == item)
        return;
    if (m_pStandby)
        m_pPrimary = m_pStandby;
    else if (m_pPrimary == item)
        m_pPrimary = nullptr;
    m_pStandby = item;
    // The primary hears this even if it held the role before: with A primary and no standby,
    // SetStandby(B) calls A.OnBecomePrimary().
    if (m_pPrimary)
        m_pPrimary->OnBecomePrimary();
}

CSerial_AdminItem* CSerial_AdminItemLink::GetPrimary() const
{
    CxLockGuard guard(&m_Lock, CxLockGuard::eLockRead);
    return m_pPrimary;
}

CSerial_AdminItem* CSerial_AdminItemLink::GetStandby() const
{
    CxLockGuard guard(&m_Lock, CxLockGuard::eLockRead);
    return m_pStandby;
}

std::list<CSerial_AdminItem*> CSerial_AdminItemLink::GetMembers() const
{
    // The member list is guarded by the list mutex, not by m_Lock.
    std::lock_guard lock(g_GroupsMutex);
    return m_Members;
}

CSerial_AdminItemLink* CSerial_AdminItemLink::Join(CSerial_AdminItem* item, std::string_view name)
{
    if (!item || name.empty())
        return nullptr;
    // Leave locks g_GroupsMutex itself and that mutex is not recursive, so this has to come before
    // the lock below.
    if (item->GetLinkGroup())
        Leave(item);
    std::lock_guard lock(g_GroupsMutex);
    auto& groups = Groups();
    auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g->m_Name == name; });
    if (it == groups.end())
        it = groups.insert(groups.end(), std::make_unique<CSerial_AdminItemLink>(std::string(name)));
    CSerial_AdminItemLink* group = it->get();
    group->m_Members.push_back(item);
    item->SetLinkGroup(group);
    return group;
}

CSerial_AdminItemLink* CSerial_AdminItemLink::JoinByConnection(CSerial_AdminItem* item)
{
    if (!item)
        return nullptr;
    // The cast gives null both for a missing connection and for one of another class.
    auto* connection = dynamic_cast<CConnection*>(item->GetConnection().get());
    if (!connection || connection->GetLink().empty())
        return nullptr;
    return Join(item, connection->GetLink());
}

void CSerial_AdminItemLink::Leave(CSerial_AdminItem* item)
{
    if (!item)
        return;
    // Declared outside the locked scope so that an emptied group is destroyed only after
    // g_GroupsMutex is released.
    std::unique_ptr<CSerial_AdminItemLink> emptied;
    {
        std::lock_guard lock(g_GroupsMutex);
        CSerial_AdminItemLink* group = item->GetLinkGroup();
        if (!group)
            return;
        item->SetLinkGroup(nullptr);
        group->m_Members.remove(item);
        {
            CxLockGuard guard(&group->m_Lock, CxLockGuard::eLockWrite);
            if (group->m_pPrimary == item)
                group->m_pPrimary = nullptr;
            if (group->m_pStandby == item)
                group->m_pStandby = nullptr;
            // RequestActiveState runs under both locks, so it must not call back into Join, Leave,
            // Find or GetMembers on this thread. The item keeps the standby slot here; a later
            // SetPrimary moves it.
            if (CSerial_AdminItem* standby = group->m_pStandby)
            {
                standby->RequestActiveState();
                TracePlain("\v*** %s: Initiated change into active state...\v", standby->GetPortText().c_str());
                QueueInformationLine(standby->GetPortText() + " - Initiated change into active state...");
            }
        }
        if (group->m_Members.empty()) {
            auto& groups = Groups();
            auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.get() == group; });
            if (it != groups.end()) {
                emptied = std::move(*it);
                groups.erase(it);
            }
        }
    }
}

CSerial_AdminItemLink* CSerial_AdminItemLink::Find(std::string_view name)
{
    std::lock_guard lock(g_GroupsMutex);
    for (const auto& group : Groups())
        if (group->m_Name == name)
            return group.get();
    return nullptr;
}

size_t CSerial_AdminItemLink::GetGroupCount()
{
    std::lock_guard lock(g_GroupsMutex);
    return Groups().size();
}
