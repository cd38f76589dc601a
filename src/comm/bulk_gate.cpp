/*
 * Keeps a per-thread chain of open gates: the constructor links and opens, the destructor restores
 * the previous gate and closes, so gates must end innermost first.
 */
#include "comm/bulk_gate.h"

#include "comm/admin_item.h"

namespace {

thread_local CSerial_BulkGate* t_pCurrentGate = nullptr;

}  // namespace

CSerial_BulkGate::CSerial_BulkGate(CSerial_AdminItem* item) : m_pPrevious(t_pCurrentGate), m_pItem(item)
{
    t_pCurrentGate = this;
    if (m_pItem)
        m_pItem->OpenBulkGate();
}

CSerial_BulkGate::~CSerial_BulkGate()
{
    t_pCurrentGate = m_pPrevious;
    if (m_pItem)
        m_pItem->CloseBulkGate();
}

CSerial_BulkGate* CSerial_BulkGate::GetCurrent()
{
    return t_pCurrentGate;
}
