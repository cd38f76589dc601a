#pragma once

// CxArchive: the archive of configuration files, state files, panel exports, picture libraries
// and server transfers. On top of CArchive it adds:
//
//   - the compact RSN encoding: 32-bit numbers until the first one that needs more, then the
//     marker FFFFFFFF and, for the rest of the stream, the wide form
//
//         b0 b1 b2 T  [more]      T = 00: nothing more       (b3..b7 are 0)
//                                 T = 0F: b3                 (b4..b7 are 0)
//                                 T = 1F: b3 b4              (b5..b7 are 0)
//                                 T = 7F: b3 b4 b5 b6        (b7 is 0)
//                                 T = FF: b3 b4 b5 b6 b7
//                                 other T: the four bytes are the number (b3 = T)
//
//     The number FFFFFFFF itself is always written wide, since a narrow FFFFFFFF is the marker.
//
//   - component mode: components of classes not declared owned are written as references, a
//     reference-class tag and the component's RSN; the receiving side looks the number up in its
//     commissioner's configuration. Tags in component mode:
//
//         0xFFFE + class record + RSN        reference of a new class
//         0xC000 | n + RSN                   reference of known class n (n < 0x3FFF)
//         0x7FFF + (0xC0000000 | n) + RSN    the same for larger n
//         0x8000 | n                         object of known class n (n < 0x3FFF, else 0x7FFF +
//                                            0x80000000 | n)
//
//   - component pointers in plain mode as the target's RSN, resolved through a reference table
//     written at the end of the configuration (ResolveReferences);
//   - collect mode: loaded components are recorded under the component being read and
//     registered only when the caller walks the tree (RegisterTree) or dropped (DropTree);
//   - MapObjectIfLegacy for files of component format below 275 (and map-every-object mode);
//   - the old class names of the configuration classes, which create the current classes.

#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/archive.h"
#include "core/component_pointer.h"
#include "core/map_rsn_to_object.h"
#include "core/rsn.h"

class CCommissioner;
class CMatrix_Component;

/// Component format number of the files this version writes.
inline constexpr uint32_t kCurrentComponentFormat = 275;
/// Files below this component format need embedded objects entered into the object table.
inline constexpr uint32_t kMapObjectsBelowFormat = 275;

/// What the archive needs of the configuration document it is attached to. The document
/// (a higher layer) implements it.
class IArchiveDocument
{
public:
    /// The component format number of the file being read or written (275 for this version).
    virtual uint32_t GetComponentFormat() const = 0;
    /// The commissioner of the document's configuration root.
    virtual CCommissioner* GetCommissioner() = 0;
    /// Whether the component is a crosspoint node; then its signals' numbers into the
    /// arguments.
    virtual bool GetNodeSignals(const CMatrix_Component* component, RSN& source, RSN& target) = 0;
    /// The node of the target and source signals with these numbers, created when missing;
    /// null when either signal is not in the configuration.
    virtual CMatrix_Component* FindOrCreateNode(RSN target, RSN source) = 0;

protected:
    ~IArchiveDocument() = default;
};

/// The old class names and the current classes they create (each registered with schema 1).
struct SLegacyClassName
{
    const char* oldName;
    const char* currentName;
};
extern const SLegacyClassName g_LegacyClassNames[22];

/// Registers the old class names (idempotent; every CxArchive does it on construction).
void RegisterLegacyClassNames();

class CxArchive : public CArchive
{
public:
    static constexpr uint16_t wNewReferenceClassTag = 0xFFFE;
    static constexpr uint16_t wReferenceClassTag = 0xC000;
    static constexpr uint32_t dwBigReferenceClassTag = 0xC0000000u;
    /// Class numbers from this one on take the 32-bit tag in component mode.
    static constexpr uint32_t nComponentShortClassLimit = 0x3FFF;
    /// The narrow RSN value that switches the stream to the wide form.
    static constexpr uint32_t dwWideRsnMarker = 0xFFFFFFFFu;
    /// Kind bytes of SerializeNodePointer.
    enum NodePointerKind : uint8_t
    {
        eeNodePointer_Pointer = 1,  // SerializePointer data follow
        eeNodePointer_Node = 2,     // source and target signal RSNs follow
        eeNodePointer_Null = 3,
    };
    /// Hash sizes of the tables (configurations hold tens of thousands of components).
    static constexpr uint32_t nReferenceHashSize = 49999;
    static constexpr uint32_t nChildHashSize = 14983;

    /// As CArchive (users pass a buffer size of 4096 and no buffer).
    CxArchive(CFile* file, unsigned mode, int bufferSize = 4096, void* buffer = nullptr);
    ~CxArchive() override;

    // --- set-up ------------------------------------------------------------------------------

    /// Sets the document; when not null its commissioner becomes the archive's.
    void AttachDocument(IArchiveDocument* document);
    IArchiveDocument* GetDocument() const { return m_pDocument; }
    void SetCommissioner(CCommissioner* commissioner) { m_pCommissioner = commissioner; }
    CCommissioner* GetCommissioner() const { return m_pCommissioner; }
    void SetComponentMode() { m_bComponentMode = true; }
    void SetCollectMode() { m_bCollectMode = true; }
    void SetMapEveryObject() { m_bMapEveryObject = true; }
    bool IsComponentMode() const { return m_bComponentMode; }
    bool IsCollectMode() const { return m_bCollectMode; }
    bool IsMapEveryObject() const { return m_bMapEveryObject; }
    /// True once the stream switched to the wide RSN form.
    bool IsWideNumbers() const { return m_bWideNumbers; }
    /// The document's component format; 0 without a document.
    uint32_t GetComponentFormat() const;

    /// Adds the class and every registered class derived from it to the owned set.
    void AddOwnedClass(const CRuntimeClass* cls);
    /// In component mode, when the class is owned: removes it and every registered class
    /// derived from it, true. Else false.
    bool RemoveOwnedClass(const CRuntimeClass* cls);
    bool IsOwnedClass(const CRuntimeClass* cls) const { return m_OwnedClasses.contains(cls); }
    /// Loading from an outside source: only objects of owned classes and of classes added with
    /// AddReadableClass are created; a new object of any other class is refused (badClass,
    /// naming the class) before its data are read.
    void RestrictToOwnedClasses() { m_bRestrictToOwned = true; }
    /// A class (and every class derived from it) a restricted archive creates besides the owned.
    void AddReadableClass(const CRuntimeClass* cls);

    // --- serial numbers ----------------------------------------------------------------------

    void WriteRsn(RSN rsn);
    void ReadRsn(RSN& rsn);
    /// WriteRsn or ReadRsn by direction.
    void SerializeRsn(RSN& rsn);

    // --- component pointers ------------------------------------------------------------------

    /// Stores or loads a component pointer. Component mode: the target through the object
    /// writer / reader. Plain mode: the target's RSN (0 for none), entered into the reference
    /// table when storing and resolved by ResolveReferences when loading. A target that is not
    /// of class `requested` (or derived) is not set.
    void SerializePointer(CComponentPointerBase& pointer, const CRuntimeClass* requested);
    template <class T>
    void SerializePointer(CComponentPointer<T>& pointer)
    {
        SerializePointer(pointer, T::GetThisClass());
    }
    /// A pointer that may aim at a crosspoint node: kind byte 2 and the node's signal numbers
    /// for a node, 3 for no target, 1 and SerializePointer for any other target.
    void SerializeNodePointer(CComponentPointerBase& pointer, const CRuntimeClass* requested);
    template <class T>
    void SerializeNodePointer(CComponentPointer<T>& pointer)
    {
        SerializeNodePointer(pointer, T::GetThisClass());
    }
    /// Storing: writes the reference table. Loading: reads it, then sets every pending pointer
    /// to the table's object for its number (null when missing or of another class).
    void ResolveReferences();
    /// Pointers read in plain mode and not yet resolved.
    size_t GetPendingPointerCount() const { return m_PendingPointers.size(); }
    const CMapRsnToObject& GetReferenceTable() const { return m_ReferenceTable; }

    // --- objects -----------------------------------------------------------------------------

    /// Enters the object into the object table when map-every-object is on or the document's
    /// component format is below 275. Writers and readers call it at the same places.
    void MapObjectIfLegacy(const CObject* object);
    /// An object embedded in its parent's data: its class tag, MapObjectIfLegacy, its Serialize.
    /// Loading checks that the stream names the object's class.
    void SerializeWithClass(CObject* object);

    /// The archive's step after a component's base part was stored or loaded (its Serialize
    /// calls it): storing with a commissioner, a component without RSN is traced; loading in
    /// collect mode records the component under the current parent; otherwise the commissioner
    /// commissions it; without a commissioner its RSN and change stamp become 0.
    void AfterComponentBase(CMatrix_Component* component);

    /// Registers the component and, depth first, every component collected under it; false
    /// when nothing was collected under it.
    bool RegisterTree(CMatrix_Component* component);
    /// Forgets what was collected under the component (recursively) without registering;
    /// false when nothing was.
    bool DropTree(CMatrix_Component* component);
    /// The components collected under `parent` (diagnostics and tests).
    const std::vector<CMatrix_Component*>* GetCollectedChildren(const CMatrix_Component* parent) const;
    /// The component whose data are being read; null at the top.
    CMatrix_Component* GetCurrentParent() const { return m_pCurrentParent; }

    /// Typed reader: an object reference of class T (or derived).
    template <class T>
    T* ReadObjectAs()
    {
        return static_cast<T*>(ReadObject(T::GetThisClass()));
    }

    // --- overridden hooks of the object stream -----------------------------------------------

    void WriteObject(const CObject* object) override;
    CObject* ReadObject(const CRuntimeClass* requested) override;
    void WriteClass(const CRuntimeClass* cls) override;
    /// Reference tags are refused here (badClass): they stand for objects, not classes.
    const CRuntimeClass* ReadClass(const CRuntimeClass* requested = nullptr, uint32_t* schema = nullptr,
                                   uint32_t* objectTag = nullptr) override;
    /// The reference-class tag of a component written as a reference.
    virtual void WriteReferenceClass(const CRuntimeClass* cls);

protected:
    void ReadObjectData(CObject* object) override;
    void DiscardObject(CObject* object) override;

private:
    struct PendingPointer
    {
        RSN rsn;
        const CRuntimeClass* requested = nullptr;
    };
    struct ChildList
    {
        std::vector<CMatrix_Component*> items;
        std::unordered_set<const CMatrix_Component*> members;
    };

    /// Reads a tag in either mode; `reference` tells a reference-class tag.
    const CRuntimeClass* ReadTag(const CRuntimeClass* requested, uint32_t* schema, uint32_t* objectTag,
                                 bool* reference);
    /// Reads the RSN of a reference and resolves it through the commissioner.
    CMatrix_Component* ReadReference(const CRuntimeClass* cls);
    void RecordChild(CMatrix_Component* parent, CMatrix_Component* child);
    void ForgetCollected(CMatrix_Component* component);
    /// Gives a component the archive creates its commissioner without registering it.
    void AttachCommissioner(CMatrix_Component* component);
    void WriteWideRsn(uint64_t value);
    uint64_t ReadWideRsn(uint32_t first);

    bool m_bComponentMode = false;
    bool m_bWideNumbers = false;
    bool m_bCollectMode = false;
    bool m_bMapEveryObject = false;
    bool m_bRestrictToOwned = false;
    std::unordered_set<const CRuntimeClass*> m_ReadableClasses;
    CCommissioner* m_pCommissioner = nullptr;
    IArchiveDocument* m_pDocument = nullptr;
    std::unordered_set<const CRuntimeClass*> m_OwnedClasses;
    std::unordered_map<CComponentPointerBase*, PendingPointer> m_PendingPointers;
    CMapRsnToObject m_ReferenceTable;
    std::unordered_map<const CMatrix_Component*, ChildList> m_Children;
    CMatrix_Component* m_pCurrentParent = nullptr;
    int32_t m_Depth = 0;
};

/// The configuration archive behind `ar`; a stored form of `what` read or written through any
/// other archive is traced and refused (CArchiveException::badClass).
CxArchive& RequireConfigurationArchive(CArchive& ar, const char* what);

/// Traces that the stored format of `what` is newer than this build reads and raises the
/// archive's bad-schema exception.
[[noreturn]] void RefuseNewerFormat(CArchive& ar, const char* what, unsigned stored, unsigned current);
