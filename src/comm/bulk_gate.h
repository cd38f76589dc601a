// CSerial_BulkGate: a scope that coalesces a burst of writes of one port item into one write.
//
// While any gate is open on an item, the item's writes are staged by its transport; closing the
// outermost gate (bulk depth back to 0) sends the staged bytes as one write. Gates nest and form
// a per-thread chain, innermost first.
#pragma once

class CSerial_AdminItem;

class CSerial_BulkGate
{
public:
    /// Opens the gate on the item (null: a gate that guards nothing).
    explicit CSerial_BulkGate(CSerial_AdminItem* item);
    /// Closes it; the outermost close on the item flushes the transport's staged bytes.
    virtual ~CSerial_BulkGate();
    CSerial_BulkGate(const CSerial_BulkGate&) = delete;
    CSerial_BulkGate& operator=(const CSerial_BulkGate&) = delete;

    /// The innermost gate open on the calling thread, or null.
    static CSerial_BulkGate* GetCurrent();
    CSerial_BulkGate* GetPrevious() const { return m_pPrevious; }
    CSerial_AdminItem* GetItem() const { return m_pItem; }

private:
    CSerial_BulkGate* m_pPrevious;
    CSerial_AdminItem* m_pItem;
};
