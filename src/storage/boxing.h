// The boxing model: several like units (studios, cubicles, edit suites) whose signals play the
// same roles. A space (CBoxing_Space) holds numbered roles (map entries, target or source) and
// boxes; each role is bound per box to a signal (a map link). A preset saved from one box refers
// to roles and loads into any other box of the space.
//
//     CBoxing_Core ──spaces──> CBoxing_Space ──boxes──> CBoxing_Box
//                                            └─map entries──> CBoxing_MapEntry ──links──> CBoxing_MapLink
//                                                                                          (box, signal)
//
// Rules: a map entry has at most one link per box; a signal is bound to at most one (target
// entry, box) pair of a space (source entries may share signals). Names compare without regard
// to case.
//
// File records (none writes the component part; references through the object writer, a boxing
// object in full at its first occurrence):
//
//     core       byte 1; space array (from schema 1)
//     space      byte 1; name; box array; map entry array (from schema 1)
//     box        byte 0; space; name
//     map entry  byte 1; name; space; int32 kind (from schema 1, else 1); link array
//     map link   byte 0; box; signal
//
// Arrays: the archive's count, then each element as an object. A space may be read first from
// inside one of its map entries (a bin's boxed entry names the role before the configuration's
// core is written), so a space adopts a map entry that is still being read; a map entry is
// adopted by one space only.
//
// Threads: the model is edited on the user-interface thread; captures and recalls only read it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/component_pointer.h"
#include "core/matrix_component.h"

class CBoxing_Box;
class CBoxing_MapEntry;
class CBoxing_MapLink;
class CBoxing_Space;
class CmSignal;
class CMatrix;

/// View hints of the boxing model.
enum EBoxingHint : int32_t
{
    eeBoxingHint_SpaceAdded = 68,
    eeBoxingHint_SpaceChanged = 69,
    eeBoxingHint_SpaceRemoved = 70,
    eeBoxingHint_MapEntries = 73,
};

/// Kinds of map entries.
enum EBoxingEntryKind : int32_t
{
    eeBoxingEntry_None = 0,
    eeBoxingEntry_Target = 1,
    eeBoxingEntry_Source = 2,
};

/// An owning array of boxing objects: removed elements are deleted.
template <class T>
class CBoxingArray : public CComponentPointerArray<T>
{
public:
    explicit CBoxingArray(CComponent* owner) : CComponentPointerArray<T>(owner, eeComponentPointer_Refer) {}
    ~CBoxingArray() override { this->DeleteAll(); }
    /// Takes the element out and deletes it; false when it is not held.
    bool Delete(T* element)
    {
        if (!this->RemoveComponent(element))
            return false;
        delete element;
        return true;
    }
};

class CBoxing_Core : public CMatrix_Component
{
    MV_DECLARE_SERIAL(CBoxing_Core)

public:
    static constexpr uint8_t kSchema = 1;

    CBoxing_Core();
    explicit CBoxing_Core(CCommissioner* commissioner);

    /// A new space named "New Space" (or "New Space %d"); hint 68.
    CBoxing_Space* AddSpace();
    /// Hint 70, then the space is deleted; false when the core does not hold it.
    bool RemoveSpace(CBoxing_Space* space);
    const CBoxingArray<CBoxing_Space>& GetSpaces() const { return m_Spaces; }
    /// The first space named `name` once both are trimmed and double blanks collapsed (no
    /// regard to case); null otherwise.
    CBoxing_Space* FindSpaceByName(const std::string& name) const;

    void Serialize(CArchive& ar) override;
    /// "Boxing_Core".
    std::string GetTypeName() const override;

private:
    CBoxingArray<CBoxing_Space> m_Spaces{this};
};

class CBoxing_Space : public CMatrix_Component
{
    MV_DECLARE_SERIAL(CBoxing_Space)

public:
    static constexpr uint8_t kSchema = 1;

    CBoxing_Space();
    explicit CBoxing_Space(CCommissioner* commissioner);

    const std::string& GetName() const { return m_Name; }
    /// True (and hint 69) when the name changed.
    bool SetName(const std::string& name);

    /// A new box named "New Box" (or "New Box %d"); hint 69.
    CBoxing_Box* AddBox();
    /// Removes and deletes the box; hint 69. Links to it lose their box as it goes.
    bool RemoveBox(CBoxing_Box* box);
    /// The first box of that name (no regard to case, no trimming); null otherwise.
    CBoxing_Box* FindBoxByName(const std::string& name) const;
    const CBoxingArray<CBoxing_Box>& GetBoxes() const { return m_Boxes; }

    /// A new map entry of the kind, named "Target Entry %d" (kind 1) or "Source Entry %d"; hint 73.
    CBoxing_MapEntry* AddMapEntry(int32_t kind);
    /// Removes and deletes it; hint 73.
    bool RemoveMapEntry(CBoxing_MapEntry* entry);
    CBoxing_MapEntry* FindMapEntryByName(const std::string& name) const;
    const CBoxingArray<CBoxing_MapEntry>& GetMapEntries() const { return m_MapEntries; }
    /// RemoveLinksToSignal on every target entry.
    void RemoveTargetLinksTo(const CmSignal* signal, const CBoxing_MapLink* keep);

    void Serialize(CArchive& ar) override;
    /// "Box.Space".
    std::string GetTypeName() const override;
    std::string GetDisplayName() const override { return m_Name; }

private:
    void ReadMapEntries(CArchive& ar);

    CBoxingArray<CBoxing_Box> m_Boxes{this};
    CBoxingArray<CBoxing_MapEntry> m_MapEntries{this};
    std::string m_Name;
};

class CBoxing_Box : public CMatrix_Component
{
    MV_DECLARE_SERIAL(CBoxing_Box)

public:
    static constexpr uint8_t kSchema = 0;

    CBoxing_Box();
    CBoxing_Box(CCommissioner* commissioner, CBoxing_Space* space);

    const std::string& GetName() const { return m_Name; }
    /// True when the name changed (no view hint).
    bool SetName(const std::string& name);
    CBoxing_Space* GetSpace() const { return m_Space.Get(); }

    /// The first source entry of the space whose link for this box names `signal`; null otherwise.
    CBoxing_MapEntry* FindSourceEntryForSignal(const CmSignal* signal) const;
    /// The same for entries of any kind.
    CBoxing_MapEntry* FindEntryForSignal(const CmSignal* signal) const;

    void Serialize(CArchive& ar) override;
    /// "Box".
    std::string GetTypeName() const override;
    std::string GetDisplayName() const override { return m_Name; }

private:
    CBoxing_MapEntry* FindEntry(const CmSignal* signal, bool sourcesOnly) const;

    std::string m_Name;
    CComponentPointer<CBoxing_Space> m_Space{this, eeComponentPointer_Plain};
};

class CBoxing_MapEntry : public CMatrix_Component
{
    MV_DECLARE_SERIAL(CBoxing_MapEntry)

public:
    static constexpr uint8_t kSchema = 1;

    CBoxing_MapEntry();
    CBoxing_MapEntry(CCommissioner* commissioner, CBoxing_Space* space, int32_t kind);

    const std::string& GetName() const { return m_Name; }
    bool SetName(const std::string& name);
    CBoxing_Space* GetSpace() const { return m_Space.Get(); }
    int32_t GetKind() const { return m_Kind; }
    bool IsTargetEntry() const { return m_Kind == eeBoxingEntry_Target; }

    /// The first link of the box; null otherwise.
    CBoxing_MapLink* FindLink(const CBoxing_Box* box) const;
    /// The signal the entry is bound to in the box; null without a link or signal.
    CmSignal* SignalIn(const CBoxing_Box* box) const;
    /// Binds the entry in the box to the signal (a target entry frees the signal from every other
    /// target link of the space); the link that binds it now.
    CBoxing_MapLink* SetLink(CBoxing_Box* box, CmSignal* signal);
    /// True when a link for the box existed (removed, deleted, the entry marked modified).
    bool RemoveLink(const CBoxing_Box* box);
    /// Removes every link but `keep` that names the signal; hint 73 when any went.
    void RemoveLinksToSignal(const CmSignal* signal, const CBoxing_MapLink* keep);
    const CBoxingArray<CBoxing_MapLink>& GetLinks() const { return m_Links; }

    void Serialize(CArchive& ar) override;
    /// "Box.MapEntry".
    std::string GetTypeName() const override;
    /// The name.
    std::string GetDisplayName() const override;
    bool IsStorable() const override { return true; }
    /// (1, "Connection"), (3, "Meta") and, in a configuration, (108, "Label - 08 <column 8>").
    bool GetValueStrings(std::vector<SValueString>& values) const override;
    /// The linked signal's plain captures, converted to the box-relative kinds.
    void CollectRelated(std::vector<CMatrix_Store*>& list, CMatrix_StorageTemplateEntry* entry,
                        CBoxing_Box* box) override;

    /// Adoption by a space while reading (a map entry belongs to one space).
    bool IsAdopted() const { return m_bAdopted; }
    void SetAdopted() { m_bAdopted = true; }

private:
    std::string m_Name;
    CComponentPointer<CBoxing_Space> m_Space{this, eeComponentPointer_Plain};
    CBoxingArray<CBoxing_MapLink> m_Links{this};
    int32_t m_Kind = eeBoxingEntry_None;
    bool m_bAdopted = false;  // not stored
};

class CBoxing_MapLink : public CMatrix_Component
{
    MV_DECLARE_SERIAL(CBoxing_MapLink)

public:
    static constexpr uint8_t kSchema = 0;

    CBoxing_MapLink();
    CBoxing_MapLink(CCommissioner* commissioner, CBoxing_Box* box, CmSignal* signal);

    CBoxing_Box* GetBox() const { return m_Box.Get(); }
    CmSignal* GetSignal() const { return m_Signal.Get(); }
    /// True when the signal changed.
    bool SetSignal(CmSignal* signal);

    void Serialize(CArchive& ar) override;
    /// "Box.MapLink".
    std::string GetTypeName() const override;

private:
    CComponentPointer<CBoxing_Box> m_Box{this, eeComponentPointer_Refer};
    CComponentPointer<CmSignal> m_Signal{this, eeComponentPointer_Refer};
};

/// The configuration's boxing core, made (under the root's write lock) on first use.
std::shared_ptr<CBoxing_Core> GetBoxingCore(CMatrix& root);
/// Takes a loaded core (null drops the present one).
void SetBoxingCore(CMatrix& root, CBoxing_Core* core);
