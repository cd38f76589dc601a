// Transitory storage copies: detached, serialisable snapshots of a storage bin and its stored
// entries that hold serial numbers instead of pointers, so that a snapshot can be written to a
// file or a peer and later turned back into stored entries of a bin in the same or another
// configuration ("StorageGroups" state file, storage files, queued storage requests, server
// sync). Transitory_GPIO_state is the last applied state of one GPI (PersistentGPOs).
//
// Stored form of Transitory_StorageBin (no version):
//
//     RSN     rsn                 string  text1, text2, text3
//     uint64  stamp1              uint64  stamp2
//     RSN     reference RSN       byte    flag
//     count   entries, then each through the object writer (Transitory_StorageBinEntry)
//
// Every entry kind: uint16 version (0) of the base, uint16 version (0) of the kind, both read
// and ignored, then flags (uint32) and the kind's members (see the kinds below).
//
// Storage bins and stored entries belong to the storage model; this file reaches them through
// ITransitoryStorageBin and the installable CTransitoryStorageServices.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/archive.h"
#include "core/component.h"
#include "core/read_write_lock.h"
#include "core/rsn.h"

class CMatrix;
class CMatrix_Component;
class Transitory_StorageBinEntry;

/// The stored-entry kinds a transitory entry mirrors.
enum class ETransitoryStoreKind : int32_t
{
    Signal,              // CMatrix_StoreSignal
    SignalLabel,         // CMatrix_StoreSignalLabel
    Gpo,                 // CMatrix_StoreGPI
    Parameter,           // CMatrix_StoreGadgetParameter
    Mimic,               // CMatrix_StoreMimic
    BoxedSignal,         // CMatrix_StoreBoxedSignal
    BoxedSignalLabel,    // CMatrix_StoreBoxedSignalLabel
    BoxedMetaParameter,  // CMatrix_StoreBoxedMetaParameter
};

/// The values of one stored entry, as the storage model hands them over and takes them back.
/// Component slots by kind (unused ones null):
///   Signal           [0] target signal, [1] source signal
///   SignalLabel      [0] signal
///   Gpo              [0] GPI
///   Parameter        [0] gadget parameter
///   Mimic            [0] button, [1] button2
///   BoxedSignal      [0] target signal, [1] target box entry, [2] source signal, [3] source box entry
///   BoxedSignalLabel [0] signal, [1] box entry
///   BoxedMetaParameter [0] signal, [1] box entry
struct STransitoryStoreData
{
    ETransitoryStoreKind kind = ETransitoryStoreKind::Signal;
    uint32_t flags = 1536;
    uint64_t indices = 0;
    int32_t number = 0;  // label number, GPI action
    std::string text;    // label text, parameter value, meta value
    std::string alias;   // meta alias
    CMatrix_Component* components[4] = {};
};

/// A storage bin as the copies see it (the storage model implements it).
class ITransitoryStorageBin
{
public:
    virtual RSN GetRsn() const = 0;
    virtual uint64_t GetStamp1() const = 0;
    virtual uint64_t GetStamp2() const = 0;
    /// The component the bin's primary reference points to, or null.
    virtual CMatrix_Component* GetPrimaryReference() const = 0;
    virtual std::string GetText(int index) const = 0;  // 0..2
    virtual bool GetFlag() const = 0;
    virtual void SetStamps(uint64_t stamp1, uint64_t stamp2) = 0;
    virtual void SetText(int index, const std::string& text) = 0;
    virtual void SetFlag(bool flag) = 0;
    virtual int GetEntryCount() const = 0;
    virtual CMatrix_Component* GetEntry(int index) const = 0;
    /// Removes (and deletes) every stored entry.
    virtual void RemoveEntries() = 0;
    /// Sets the entry's owner and appends it.
    virtual void AddEntry(CMatrix_Component* store) = 0;
    virtual CMatrix* GetMatrix() const = 0;

protected:
    ~ITransitoryStorageBin() = default;
};

/// What the copies use of the storage, gadget, boxing, GPI and panel models. Missing entries:
/// a store is not described (no transitory kind), no store is created, lookups find nothing.
struct CTransitoryStorageServices
{
    /// The values of a stored entry; false for a store without a transitory kind.
    bool (*describeStore)(const CMatrix_Component* store, STransitoryStoreData& data) = nullptr;
    /// A new stored entry of the kind, registered with the root's commissioner.
    CMatrix_Component* (*createStore)(CMatrix& root, const STransitoryStoreData& data) = nullptr;
    /// The typed lookups of the configuration by serial number (null for none).
    CMatrix_Component* (*findGadgetParameter)(CMatrix& root, RSN rsn) = nullptr;
    CMatrix_Component* (*findBoxMapEntry)(CMatrix& root, RSN rsn) = nullptr;
    CMatrix_Component* (*findGpi)(CMatrix& root, RSN rsn) = nullptr;
    CMatrix_Component* (*findPanelKey)(CMatrix& root, RSN rsn) = nullptr;
    /// The GPI's current state word and the time of its last change; false without an entry.
    bool (*gpiStateEntry)(const CMatrix_Component* gpi, int32_t& state, uint64_t& time) = nullptr;
    /// Ask the cache for a stored entry's fields, and (once those are there) for the parts of
    /// the components it names that describing it reads: a copy of thousands of entries calls
    /// them some entries ahead. Speed only; either may be missing.
    void (*prefetchStore)(const CMatrix_Component* store) = nullptr;
    void (*prefetchStoreReferences)(const CMatrix_Component* store) = nullptr;
};
CTransitoryStorageServices SetTransitoryStorageServices(const CTransitoryStorageServices& services);

class Transitory_StorageBin : public CObject, public IxLockable
{
    MV_DECLARE_SERIAL(Transitory_StorageBin)

public:
    /// Largest entry count a stored copy may carry.
    static constexpr uint64_t kMaxEntries = 1u << 20;

    Transitory_StorageBin();
    /// For a bin: nothing is copied until UpdateFrom.
    explicit Transitory_StorageBin(const ITransitoryStorageBin& bin);
    /// For old state files (which then add signal entries).
    Transitory_StorageBin(RSN rsn, uint64_t stamp1);
    ~Transitory_StorageBin() override;

    Transitory_StorageBin(const Transitory_StorageBin&) = delete;
    Transitory_StorageBin& operator=(const Transitory_StorageBin&) = delete;

    RSN GetRsn() const { return m_Rsn; }
    uint64_t GetStamp1() const { return m_Stamp1; }
    uint64_t GetStamp2() const { return m_Stamp2; }
    RSN GetReferenceRsn() const { return m_ReferenceRsn; }
    const std::string& GetText(int index) const { return m_Texts[index < 0 || index > 2 ? 0 : index]; }
    bool GetFlag() const { return m_bFlag; }
    const std::vector<Transitory_StorageBinEntry*>& GetEntries() const { return m_Entries; }

    /// Takes the bin's values (unless the copy is newer by both stamps) and, on a change, new
    /// entries; true when a bin-level value changed.
    bool UpdateFrom(const ITransitoryStorageBin& bin);
    /// The bin takes stamps, texts and flag, loses its entries and gets one stored entry per
    /// entry whose components exist.
    void RestoreInto(ITransitoryStorageBin& bin);
    /// Deletes every entry (write lock).
    void DeleteEntries();
    /// Appends an entry (owned from now on); nothing for null.
    void AddEntry(Transitory_StorageBinEntry* entry);

    void Serialize(CArchive& ar) override;

private:
    RSN m_Rsn;
    uint64_t m_Stamp1 = 0;
    RSN m_ReferenceRsn;
    std::string m_Texts[3];
    uint64_t m_Stamp2 = 0;
    bool m_bFlag = false;
    std::vector<Transitory_StorageBinEntry*> m_Entries;
};

class Transitory_StorageBinEntry : public CObject
{
    MV_DECLARE_SERIAL(Transitory_StorageBinEntry)

public:
    Transitory_StorageBinEntry() = default;

    /// Sets the members from a store of the kind's own stored-entry class; true on a change.
    /// The base throws std::logic_error("The method or operation is not implemented.").
    virtual bool UpdateFrom(const STransitoryStoreData& store);
    /// A new stored entry from the members, or null when the required components are missing.
    virtual CMatrix_Component* CreateStore(CMatrix& root) const;
    /// Writes the kind's trace line.
    virtual void Trace() const;

    /// The two 16-bit versions; the kinds add their members after calling it.
    void Serialize(CArchive& ar) override;

    /// A new entry of the kind.
    static Transitory_StorageBinEntry* CreateFor(ETransitoryStoreKind kind);
    /// The class of the kind's entries.
    static const CRuntimeClass* ClassFor(ETransitoryStoreKind kind);

    uint32_t GetFlags() const { return m_Flags; }
    void SetFlags(uint32_t flags) { m_Flags = flags; }

protected:
    uint32_t m_Flags = 0;
};

// The eight kinds. Members after flags as stored; RSNs name the components.
#define MV_TRANSITORY_KIND_COMMON(name)                                       \
    MV_DECLARE_SERIAL(name)                                                   \
public:                                                                       \
    bool UpdateFrom(const STransitoryStoreData& store) override;              \
    CMatrix_Component* CreateStore(CMatrix& root) const override;             \
    void Trace() const override;                                              \
    void Serialize(CArchive& ar) override;

class Transitory_StorageBinEntry_Signal : public Transitory_StorageBinEntry
{
    MV_TRANSITORY_KIND_COMMON(Transitory_StorageBinEntry_Signal)
    uint64_t indices = 0;
    RSN target;
    RSN source;
};

class Transitory_StorageBinEntry_SignalLabel : public Transitory_StorageBinEntry
{
    MV_TRANSITORY_KIND_COMMON(Transitory_StorageBinEntry_SignalLabel)
    int32_t number = 0;
    std::string text;
    RSN signal;
};

class Transitory_StorageBinEntry_GPO : public Transitory_StorageBinEntry
{
    MV_TRANSITORY_KIND_COMMON(Transitory_StorageBinEntry_GPO)
    RSN gpi;
    int32_t action = 0;
};

class Transitory_StorageBinEntry_Parameter : public Transitory_StorageBinEntry
{
    MV_TRANSITORY_KIND_COMMON(Transitory_StorageBinEntry_Parameter)
    RSN parameter;
    std::string value;
};

class Transitory_StorageBinEntry_Mimic : public Transitory_StorageBinEntry
{
    MV_TRANSITORY_KIND_COMMON(Transitory_StorageBinEntry_Mimic)
    RSN button;
    RSN button2;
};

class Transitory_StorageBinEntry_BoxedSignal : public Transitory_StorageBinEntry
{
    MV_TRANSITORY_KIND_COMMON(Transitory_StorageBinEntry_BoxedSignal)
    uint64_t indices = 0;
    RSN targetSignal;
    RSN targetEntry;
    RSN sourceSignal;
    RSN sourceEntry;
};

class Transitory_StorageBinEntry_BoxedSignalLabel : public Transitory_StorageBinEntry
{
    MV_TRANSITORY_KIND_COMMON(Transitory_StorageBinEntry_BoxedSignalLabel)
    int32_t number = 0;
    std::string text;
    RSN signal;
    RSN entry;
};

class Transitory_StorageBinEntry_BoxedMetaParameter : public Transitory_StorageBinEntry
{
    MV_TRANSITORY_KIND_COMMON(Transitory_StorageBinEntry_BoxedMetaParameter)
    std::string value;
    std::string alias;
    RSN signal;
    RSN entry;
};

#undef MV_TRANSITORY_KIND_COMMON

/// The last applied state of one GPI component (the PersistentGPOs state file).
///
/// Stored form: int32 version word (0, not interpreted), RSN, int64 time, int32 state.
class Transitory_GPIO_state : public CObject, public IxLockable
{
    MV_DECLARE_SERIAL(Transitory_GPIO_state)

public:
    Transitory_GPIO_state() = default;
    explicit Transitory_GPIO_state(CMatrix_Component* /*gpi*/) {}

    RSN GetRsn() const { return m_Rsn; }
    uint64_t GetTime() const { return m_Time; }
    uint64_t GetFurther() const { return m_Further; }
    void SetFurther(uint64_t value) { m_Further = value; }
    int32_t GetState() const { return m_State; }

    /// Takes the GPI's RSN; with the GPI's state entry not older than the record: stores the
    /// time, and the state when it differs (true then).
    bool Update(CMatrix_Component* gpi);

    void Serialize(CArchive& ar) override;

private:
    RSN m_Rsn;
    uint64_t m_Time = 0;
    uint64_t m_Further = 0;  // not stored
    int32_t m_State = 0;
};
