// CMatrix_PoolInformation: a named pool order that layers refer to by name.
//
// It tells the connect engine which signal pools to try when it routes over pools on a layer:
//
//     source --[source-side pools, nearest to the signal first]--> layer's signals
//     layer's signals --[target-side pools, nearest first]--> target
//
// Each entry names one pool and whether routes over it use lettered pool handles (the editor
// sets it for the target-side entries after the separator line). Both lists own their entries
// and hold at most kMaxEntries each.
//
// Stored forms:
//
//     CMatrix_PoolInformationEntry (no base part)
//         int32   version (1), read and ignored
//         byte    lettered (any non-zero byte is true)
//         object  pool reference
//     CMatrix_PoolInformation (base part, then entered into the object map when legacy)
//         int32   version (3)
//         CString name
//         list    target-side entries: count, then each entry in full   \ versions below 3 hold
//         list    source-side entries: the same                         / the source side first
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/component.h"
#include "core/component_array.h"
#include "core/component_pointer.h"
#include "core/matrix_component.h"
#include "model/signal_pool.h"

class CCommissioner;
class CxArchive;

/// One pool of a pool order. Lives only inside its pool information (no RSN).
class CMatrix_PoolInformationEntry : public CComponent
{
    MV_DECLARE_SERIAL(CMatrix_PoolInformationEntry)

public:
    static constexpr int32_t kVersion = 1;

    CMatrix_PoolInformationEntry();
    CMatrix_PoolInformationEntry(CMatrix_SignalPool* pool, bool lettered);
    ~CMatrix_PoolInformationEntry() override;

    CMatrix_SignalPool* GetPool() const { return m_Pool.Get(); }
    /// Routes over this entry use lettered pool handles.
    bool IsLettered() const { return m_bLettered; }
    void SetLettered(bool lettered) { m_bLettered = lettered; }

    void Serialize(CArchive& ar) override;

private:
    bool m_bLettered = false;
    CComponentPointer<CMatrix_SignalPool> m_Pool{this, eeComponentPointer_Watch};
};

class CMatrix_PoolInformation : public CMatrix_Component
{
    MV_DECLARE_SERIAL(CMatrix_PoolInformation)

public:
    static constexpr int32_t kVersion = 3;
    /// Entries per list at most.
    static constexpr int kMaxEntries = 256;

    using EntryList = CComponentList<CMatrix_PoolInformationEntry>;

    /// As the archive creates it.
    CMatrix_PoolInformation();
    /// Registers with `commissioner`.
    CMatrix_PoolInformation(CCommissioner* commissioner, std::string_view name);
    /// Deletes the entries of both lists.
    ~CMatrix_PoolInformation() override;

    const std::string& GetName() const { return m_Name; }
    void SetName(std::string name) { m_Name = std::move(name); }
    /// Pools from the layer's signals towards a target, nearest first.
    EntryList& GetTargetSideEntries() { return m_TargetSide; }
    const EntryList& GetTargetSideEntries() const { return m_TargetSide; }
    /// Pools from a source towards the layer's signals, nearest to the signal first.
    EntryList& GetSourceSideEntries() { return m_SourceSide; }
    const EntryList& GetSourceSideEntries() const { return m_SourceSide; }

    /// Inserts a new entry before `position` (appends when there is no entry there); false,
    /// and nothing added, when the list is full.
    bool InsertTargetSideEntry(int position, CMatrix_SignalPool* pool, bool lettered);
    bool InsertSourceSideEntry(int position, CMatrix_SignalPool* pool, bool lettered);
    /// Removes and deletes the entry at `position`; false when there is none.
    bool RemoveTargetSideEntry(int position);
    bool RemoveSourceSideEntry(int position);

    void Serialize(CArchive& ar) override;
    /// "PoolInformation".
    std::string GetTypeName() const override;
    /// The name.
    std::string GetDisplayName() const override;

private:
    static bool InsertEntry(EntryList& list, int position, CMatrix_SignalPool* pool, bool lettered);
    static bool RemoveEntry(EntryList& list, int position);
    static void StoreEntries(CxArchive& ar, const EntryList& list);
    /// Reads a stored list into `list` (emptied first); refuses more than kMaxEntries.
    void LoadEntries(CxArchive& ar, EntryList& list, const char* side);

    std::string m_Name;
    EntryList m_TargetSide;
    EntryList m_SourceSide;
};
