// CMatrix_Store: the base of every stored entry, one remembered action of a preset (storage
// bin): connect a target, set a label, act on a GPI, set a device parameter, run a secondary
// command, and the box-relative forms of these. The bin recalls its entries in order; the
// timeline event that owns a bin passes its phases to them.
//
// Trigger flags (every kind but the secondary command keeps them, 0x600 after construction):
//
//     0x100 Preroll (phase 201)   0x200 Begin (202)   0x400 End (203)   0x800 Release (204)
//
// The pairs 0x900 and 0x600 are held spans: applied at the first phase of the pair, undone by
// 205/206 resp. 207/208 (which the event sends just before the second phase), never applied at
// the second phase (DecidePhaseAction).
//
// Stored form of the base (after the component part and MapObjectIfLegacy):
//
//     byte    entry-base version (0; read and not used)
//
// The RSN form (SerializeByRsn) writes the same bytes; the kinds follow with their own fields.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "core/component_pointer.h"
#include "core/cx_archive.h"
#include "core/matrix_component.h"
#include "model/transitory_storage.h"

class CBoxing_Box;
class CMatrix_StorageBin;

/// Trigger flag bits of stored entries.
enum EStoreTriggerFlag : uint32_t
{
    eeStoreTrigger_Preroll = 0x100,
    eeStoreTrigger_Begin = 0x200,
    eeStoreTrigger_End = 0x400,
    eeStoreTrigger_Release = 0x800,
};

/// Flags of a new entry: applied at Begin, undone at End.
inline constexpr uint32_t kDefaultStoreTriggerFlags = eeStoreTrigger_Begin | eeStoreTrigger_End;

/// Phase codes of a timeline event.
enum EStorePhase : int32_t
{
    eeStorePhase_Preroll = 201,
    eeStorePhase_Begin = 202,
    eeStorePhase_End = 203,
    eeStorePhase_Release = 204,
    eeStorePhase_UndoRelease1 = 205,  // before Release, Release action 1
    eeStorePhase_UndoRelease2 = 206,  // before Release, Release action 2
    eeStorePhase_UndoEnd1 = 207,      // before End, End action 1
    eeStorePhase_UndoEnd2 = 208,      // before End, End action 2
};

/// The only event kind the entries act on.
inline constexpr int32_t kStoreEventKind = 2;
/// Origin of the commands a recall sends (GPI and parameter commands).
inline constexpr int32_t kStoreRecallOrigin = 304;
/// Mode of a plain load (the bin's "Load" command, the panel link); 0 and 1 undo.
inline constexpr int32_t kStoreLoadMode = 6;
/// Whether a recall mode asks an entry to undo its action.
constexpr bool IsUndoMode(int32_t mode) { return mode == 0 || mode == 1; }

enum class EPhaseAction
{
    None,
    Apply,
    Undo,
};

/// The phase rule of the kinds that act on phases (connect, GPI): what an entry with `flags`
/// does for phase `code`.
EPhaseAction DecidePhaseAction(uint32_t flags, int32_t code);
/// The single-phase part of the rule (the parameter kind, which has no undo): whether `code` is
/// one of the phases `flags` names.
bool PhaseNamedByFlags(uint32_t flags, int32_t code);

class CMatrix_Store : public CMatrix_Component
{
    MV_DECLARE_SERIAL(CMatrix_Store)

public:
    /// Entry-base version written.
    static constexpr uint8_t kBaseVersion = 0;

    CMatrix_Store() = default;
    /// Registers with the commissioner.
    explicit CMatrix_Store(CCommissioner* commissioner) : CMatrix_Component(commissioner) {}

    // --- the operations of every entry ---------------------------------------------------------

    /// The action as one line (logs, exports, the editor's lists); the short name here.
    virtual std::string GetActionText() const;
    /// The owning event passed a phase; only event kind 2 is acted on. Nothing here.
    virtual void OnTimelinePhase(CMatrix_Component* requester, int32_t eventKind, int32_t code, int32_t reserved);
    /// The trigger flags; 0 here.
    virtual uint32_t GetFlags() const;
    /// Ignored here.
    virtual void SetFlags(uint32_t flags);
    /// The entry with every reference as the component's RSN, resolved against the archive's
    /// configuration when read (unknown or mistyped RSNs leave the reference empty). Here the
    /// bytes of Serialize.
    virtual void SerializeByRsn(CArchive& ar);
    /// Nothing (no kind gives it a body).
    virtual void Reserved(void* argument);
    /// Runs the action in `requester`'s name into `box` (null: a plain load); modes 0 and 1
    /// undo. Nothing here.
    virtual void Recall(CMatrix_Component* requester, CBoxing_Box* box, int32_t mode);
    /// A new entry of the kind with the same references, values and flags, registered with the
    /// same commissioner, in no bin; null here.
    virtual CMatrix_Store* Clone() const;
    /// A new, empty transitory record of the kind; null here (no transitory form).
    virtual Transitory_StorageBinEntry* CreateTransitory() const;
    /// The values a transitory record takes from the entry; false without a transitory form.
    virtual bool DescribeTransitory(STransitoryStoreData& data) const;

    // --- the owning bin ------------------------------------------------------------------------

    /// The bin whose entry array holds the entry; null while it lies in none. Written only by
    /// the bin (under the storage section, or while the configuration loads).
    CMatrix_StorageBin* GetOwnerBin() const { return m_pOwnerBin.load(std::memory_order_acquire); }
    void SetOwnerBin(CMatrix_StorageBin* bin) { m_pOwnerBin.store(bin, std::memory_order_release); }

    // --- component operations ------------------------------------------------------------------

    void Serialize(CArchive& ar) override;
    /// "Stored".
    std::string GetTypeName() const override;
    /// The short name.
    std::string GetDisplayName() const override;
    /// "<unknown>".
    std::string GetShortName() const override;

protected:
    /// The base part of both stored forms: component part, MapObjectIfLegacy, the entry-base
    /// version byte; returns the configuration archive and the version byte (written: `written`).
    CxArchive& SerializeBase(CArchive& ar, uint8_t& version, uint8_t written = kBaseVersion);
    /// Stores the main reference's change of kind 2 as this entry's own change of kind 4, so
    /// that the bin holding it re-checks whether it is active. Always true (the entry watches).
    bool ForwardMainChange(CComponent* source, uint32_t kind, const CComponent* main);

private:
    std::atomic<CMatrix_StorageBin*> m_pOwnerBin{nullptr};
};

/// The entry behind a component, or null.
inline CMatrix_Store* AsStore(CObject* object)
{
    return object && object->IsKindOf(CMatrix_Store::GetThisClass()) ? static_cast<CMatrix_Store*>(object) : nullptr;
}

// --- helpers of the kinds' stored forms ------------------------------------------------------------

/// A reference of an RSN form: the component's RSN (the null RSN for none).
void WriteRsnOf(CxArchive& ar, const CMatrix_Component* component);
/// Reads an RSN and looks it up as `cls` in the archive's configuration; null for the null RSN,
/// an unknown RSN or another class.
CMatrix_Component* ReadRsnAs(CxArchive& ar, const CRuntimeClass* cls);
template <class T>
T* ReadRsnAs(CxArchive& ar)
{
    return static_cast<T*>(ReadRsnAs(ar, T::GetThisClass()));
}
/// An object reference of class T (or derived), as Serialize reads references.
template <class T>
T* ReadReference(CArchive& ar)
{
    return static_cast<T*>(ar.ReadObject(T::GetThisClass()));
}
/// A value both ways.
template <class Value>
void SerializeStoreValue(CArchive& ar, Value& value)
{
    if (ar.IsStoring())
        ar << value;
    else
        ar >> value;
}
/// A version (schema) byte: `written` when storing; the stored one when loading.
uint8_t SerializeStoreVersion(CArchive& ar, uint8_t written);
/// A reference as the form asks: an archive object (read as `cls`) or an RSN looked up as
/// `cls`.
template <class T>
void SerializeStoreReference(CxArchive& ar, bool byRsn, CComponentPointer<T>& pointer,
                             const CRuntimeClass* cls = T::GetThisClass())
{
    if (ar.IsStoring())
    {
        if (byRsn)
            WriteRsnOf(ar, pointer.Get());
        else
            ar.WriteObject(pointer.Get());
        return;
    }
    CMatrix_Component* component =
        byRsn ? ReadRsnAs(ar, cls) : static_cast<CMatrix_Component*>(ar.ReadObject(cls));
    pointer = static_cast<T*>(component);
}
/// The values of a transitory record of `kind` with the entry's flags (the rest empty).
STransitoryStoreData DescribedStore(ETransitoryStoreKind kind, uint32_t flags);
