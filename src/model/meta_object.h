// Meta objects: a table of aliases hanging off one signal. Each entry (CmAssociatedEntry) names
// one object of the configuration, a gadget parameter or any other component, under an "Alias"
// and an optional "Box Alias"; code working for the signal finds its objects by these names.
//
// Neither class stores the component base part.
//
//   CmAssociated body:       byte version (0, ignored); ref owner; object list of entries
//   CmAssociatedEntry body:  byte version (2); string alias; string box alias (>= 2);
//                            byte duplicate (>= 1); object parameter (CGadget_Parameter,
//                            null allowed); ref component
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/component_array.h"
#include "core/component_pointer.h"
#include "core/matrix_component.h"

class CmAssociatedEntry;

class CmAssociated : public CMatrix_Component
{
    MV_DECLARE_SERIAL(CmAssociated)

public:
    using EntryList = CComponentList<CmAssociatedEntry>;
    using Position = EntryList::iterator;

    /// Empty, registered nowhere (loading).
    CmAssociated();
    /// Registers, sets the owner and joins the root's list of meta objects (once).
    CmAssociated(CCommissioner* commissioner, CMatrix_Component* owner);
    /// The owner forgets it, the root's list loses it, every entry is deleted.
    ~CmAssociated() override;

    CMatrix_Component* GetOwner() const { return m_Owner.Get(); }
    /// A new entry for `object` at the end (duplicate when the object already has one).
    CmAssociatedEntry* AddEntry(CMatrix_Component* object);
    /// Removes and deletes that exact entry; one not in the list is ignored.
    void RemoveEntry(CmAssociatedEntry* entry);
    /// The first entry whose object is `object`, or null.
    CmAssociatedEntry* FindEntryByObject(const CMatrix_Component* object) const;
    /// The object of the first entry matching the text (null included); null for no match.
    CMatrix_Component* FindObjectByAlias(std::string_view text) const;
    CMatrix_Component* FindObjectByBoxAlias(std::string_view text) const;
    bool HasEntries() const { return !m_Entries.IsEmpty(); }
    Position GetFirstEntryPosition() { return m_Entries.begin(); }
    /// The entry at `position` (null at the end), advancing it.
    CmAssociatedEntry* GetNextEntry(Position& position);
    EntryList& GetEntries() { return m_Entries; }
    /// The owner's SetMeta with this meta object.
    void AttachToOwner();

    void Serialize(CArchive& ar) override;
    /// "Meta".
    std::string GetTypeName() const override;
    /// Describe of the owner.
    std::string GetDescription() const override;

private:
    CComponentPointer<CMatrix_Component> m_Owner{this, eeComponentPointer_Watch};
    EntryList m_Entries;
};

class CmAssociatedEntry : public CMatrix_Component
{
    MV_DECLARE_SERIAL(CmAssociatedEntry)

public:
    static constexpr uint8_t kVersion = 2;

    CmAssociatedEntry();
    explicit CmAssociatedEntry(CCommissioner* commissioner);
    ~CmAssociatedEntry() override;

    CmAssociated* GetMetaObject() const { return m_Meta.Get(); }
    void SetMeta(CmAssociated* meta) override;
    /// Null clears both; a gadget parameter goes to the parameter, anything else to component.
    void SetObject(CMatrix_Component* object, bool duplicate);
    /// The parameter when set, else the component (possibly null).
    CMatrix_Component* GetObject() const;
    const std::string& GetAlias() const { return m_Alias; }
    void SetAlias(std::string text) { m_Alias = std::move(text); }
    const std::string& GetBoxAlias() const { return m_BoxAlias; }
    void SetBoxAlias(std::string text) { m_BoxAlias = std::move(text); }
    bool IsDuplicate() const { return m_bDuplicate; }
    /// The parameter's caption, else "".
    std::string GetDefaultAlias() const;
    /// The parameter's caption; else Describe of the component; else "<unknown>".
    std::string GetObjectName() const;
    bool MatchesAlias(std::string_view text) const;
    bool MatchesBoxAlias(std::string_view text) const;

    void Serialize(CArchive& ar) override;
    /// "AssociatedEntry".
    std::string GetTypeName() const override;
    /// "%s - %s - %s": Describe of the meta object, alias, Describe of the object.
    std::string GetDescription() const override;

private:
    std::string m_Alias;
    std::string m_BoxAlias;
    bool m_bDuplicate = false;
    // The gadget parameter (not owned). A plain counted pointer rather than a raw one, so
    // that a deleted parameter leaves no dangling address behind.
    CComponentPointer<CMatrix_Component> m_Parameter{this, eeComponentPointer_Plain};
    CComponentPointer<CmAssociated> m_Meta{this, eeComponentPointer_Watch};
    CComponentPointer<CMatrix_Component> m_Component{this, eeComponentPointer_Watch};
};

/// What meta entries use of the gadget model (installed at start-up; missing: as noted).
struct CmAssociatedServices
{
    /// The caption of a gadget parameter. Missing: its display name.
    std::string (*parameterCaption)(const CMatrix_Component* parameter) = nullptr;
};
CmAssociatedServices SetAssociatedServices(const CmAssociatedServices& services);
