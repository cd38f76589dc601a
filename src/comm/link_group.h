// CSerial_AdminItemLink: a redundancy link group, the port items of connections that share one
// "Link" name (typically the two control ports of one router), with a primary and a standby.
//
// The drivers decide the roles from what their devices report and tell the group; the group
// tells the members of their new roles, and when a member goes away it asks the remaining
// standby to take over:
//
//     SetPrimary(B):  primary A -> A standby, B primary; A.OnBecomeStandby()
//     SetStandby(A):  standby B -> B primary, A standby; B.OnBecomePrimary()
//     Leave(A):       A dropped from its roles; a remaining standby gets RequestActiveState()
//
// Groups live in one process-wide list and exist exactly as long as they have members. Joining
// and leaving change the member lists and the list of groups under that list's own mutex (not
// the item-list lock: leaving runs from item destructors, whose callers may hold that lock
// shared); role changes take the group's own lock. The member callbacks run on the
// thread that changed the roles, with the group lock held and without the member's item lock.
#pragma once

#include <cstddef>
#include <list>
#include <string>
#include <string_view>

#include "core/archive.h"
#include "core/read_write_lock.h"

class CSerial_AdminItem;

class CSerial_AdminItemLink : public CObject
{
public:
    explicit CSerial_AdminItemLink(std::string name);
    ~CSerial_AdminItemLink() override;
    CSerial_AdminItemLink(const CSerial_AdminItemLink&) = delete;
    CSerial_AdminItemLink& operator=(const CSerial_AdminItemLink&) = delete;

    /// Makes `item` the primary; a former primary becomes the standby and hears
    /// OnBecomeStandby. Nothing happens when it is the primary already.
    void SetPrimary(CSerial_AdminItem* item);
    /// Makes `item` the standby; a former standby becomes the primary and hears
    /// OnBecomePrimary. Nothing happens when it is the standby already.
    void SetStandby(CSerial_AdminItem* item);
    CSerial_AdminItem* GetPrimary() const;
    CSerial_AdminItem* GetStandby() const;

    const std::string& GetName() const { return m_Name; }
    /// The members in joining order (a copy).
    std::list<CSerial_AdminItem*> GetMembers() const;

    /// Joins the item to the group of that name, creating the group when missing; the item
    /// points to the group afterwards. Null (nothing done) for an empty name or a null item.
    /// An item already in a group leaves it first.
    static CSerial_AdminItemLink* Join(CSerial_AdminItem* item, std::string_view name);
    /// Joins the group named by the "Link" of the item's configured connection; null when the
    /// item has no configured connection or its link is empty.
    static CSerial_AdminItemLink* JoinByConnection(CSerial_AdminItem* item);
    /// Takes the item out of its group (called by the item's destructor): it loses its roles,
    /// a remaining standby is asked to become active ("Initiated change into active state..."),
    /// and an empty group is deleted.
    static void Leave(CSerial_AdminItem* item);
    /// The group of that name (exact), or null.
    static CSerial_AdminItemLink* Find(std::string_view name);
    /// Number of groups.
    static size_t GetGroupCount();

private:
    mutable CxReadWriteLockObject m_Lock;  // the roles
    std::list<CSerial_AdminItem*> m_Members;
    CSerial_AdminItem* m_pStandby = nullptr;
    CSerial_AdminItem* m_pPrimary = nullptr;
    std::string m_Name;
};
