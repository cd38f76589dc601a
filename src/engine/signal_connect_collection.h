// CMatrix_SignalConnectCollection: the ordered steps of one connect request (and the private
// lists a single resolution rule builds). Each record names a target and the source it is to
// take; a target appears at most once, which is also what ends the resolution's recursion
// cycles. The collection owns its records: removing a record deletes it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "model/signal_state.h"

class CmSignal;

class CMatrix_SignalConnectCollection
{
public:
    using Records = std::vector<std::unique_ptr<CMatrix_SignalConnect>>;

    CMatrix_SignalConnectCollection();
    ~CMatrix_SignalConnectCollection();

    CMatrix_SignalConnectCollection(const CMatrix_SignalConnectCollection&) = delete;
    CMatrix_SignalConnectCollection& operator=(const CMatrix_SignalConnectCollection&) = delete;

    /// Appends a record (operation, target, source; via null, flag 0, stamped now). False and
    /// nothing added when target or source is null or a record of that target exists.
    bool Add(int32_t operation, CmSignal* target, CmSignal* source);
    /// As Add, with the via signal and the flag byte stored.
    bool AddWithVia(int32_t operation, CmSignal* target, CmSignal* source, CmSignal* via, uint8_t flag);
    /// Planned connects of the logic modules. AddTargetSource appends unless the same target and
    /// source pair is planned already (a target may then appear more than once); SetTargetSource
    /// replaces the source of the first record of the target, or appends. Both refuse a null
    /// target or source and answer whether they appended.
    bool AddTargetSource(int32_t operation, CmSignal* target, CmSignal* source);
    bool SetTargetSource(int32_t operation, CmSignal* target, CmSignal* source);
    /// Appends a finished record without the one-per-target rule (records a ticket leaves).
    /// False for a null record or one without target or source.
    bool Append(std::unique_ptr<CMatrix_SignalConnect> record);
    /// Removes and deletes the first record of `target`; false when there is none.
    bool RemoveTarget(const CmSignal* target);
    /// Removes and deletes the first record whose source is `source` and every record after
    /// it; false when no record has that source.
    bool TruncateAtSource(const CmSignal* source);
    /// Deletes every record.
    void RemoveAll();

    int Count() const { return static_cast<int>(m_Records.size()); }
    bool IsEmpty() const { return m_Records.empty(); }
    /// Record `index` (0 based), null outside the list.
    CMatrix_SignalConnect* GetAt(int index) const;
    /// The record of `target`, or null.
    CMatrix_SignalConnect* FindTarget(const CmSignal* target) const;
    /// Whether a record joins exactly this target and source.
    bool ContainsPair(const CmSignal* target, const CmSignal* source) const;

    Records::const_iterator begin() const { return m_Records.begin(); }
    Records::const_iterator end() const { return m_Records.end(); }

private:
    void Push(std::unique_ptr<CMatrix_SignalConnect> record);

    Records m_Records;
};
