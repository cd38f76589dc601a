// Storage templates: what a save captures. Each storage folder holds an ordered list of template
// entries; each names a component (signal, GPI, device parameter, panel, boxing map entry) and a
// capture kind that the component honours in its CollectRelated (kinds of a signal: 1
// "Connection", 100..139 a label, 3 its meta parameters; a panel: 1 its Mimic keys).
//
// Stored form of a template entry (after the component part and MapObjectIfLegacy):
//
//     byte    version (0; read and not used)
//     object  component (archive object reference)
//     int32   capture kind
//
// The template itself: count, then every entry as an object written in full.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/component_pointer.h"
#include "core/matrix_component.h"

class CBoxing_Box;

class CMatrix_StorageTemplateEntry : public CMatrix_Component
{
    MV_DECLARE_SERIAL(CMatrix_StorageTemplateEntry)

public:
    static constexpr uint8_t kVersion = 0;
    /// The capture kind of a component's first entry in a template ("Connection" for signals).
    static constexpr int32_t kFirstCaptureKind = 1;

    CMatrix_StorageTemplateEntry() = default;
    CMatrix_StorageTemplateEntry(CCommissioner* commissioner, CMatrix_Component* component, int32_t captureKind);

    CMatrix_Component* GetComponent() const { return m_Component.Get(); }
    int32_t GetCaptureKind() const { return m_CaptureKind; }
    void SetCaptureKind(int32_t kind) { m_CaptureKind = kind; }

    /// The component's CollectRelated for this entry and `box`, appended to `list` in order;
    /// nothing without a component.
    void CaptureInto(std::vector<CMatrix_Store*>& list, CBoxing_Box* box);
    /// Asks the cache for the two fields a save merges by, ahead of reading them (a save walks
    /// thousands of entries, each in an allocation of its own).
    void PrefetchMergeKey() const
    {
        __builtin_prefetch(&m_Component);
        __builtin_prefetch(&m_CaptureKind);
    }

    void Serialize(CArchive& ar) override;
    /// "Storage Template Entry".
    std::string GetTypeName() const override;
    /// The component's display name; "<NULL>" without one.
    std::string GetDisplayName() const override;
    /// The component's tool tip; the base text without one.
    bool GetToolTip(std::string& title, std::string& body) const override;
    /// The component's capture kinds; false without a component.
    bool GetValueStrings(std::vector<SValueString>& values) const override;

private:
    CComponentPointer<CMatrix_Component> m_Component{this, eeComponentPointer_Plain};
    int32_t m_CaptureKind = 0;
};

/// The template entries of a folder (owning, ordered).
class CMatrix_StorageTemplate : public CComponentPointerArray<CMatrix_StorageTemplateEntry>
{
public:
    explicit CMatrix_StorageTemplate(CComponent* owner)
        : CComponentPointerArray<CMatrix_StorageTemplateEntry>(owner, eeComponentPointer_Refer)
    {
    }
    /// Deletes every entry.
    ~CMatrix_StorageTemplate() override { DeleteAll(); }

    /// False for null or a component that is not storable. Otherwise appends an entry of
    /// capture kind 1, or 0 when the template already has a kind-1 entry for the component.
    bool AddTemplateEntry(CMatrix_Component* component);
    /// True while any slot holds an entry (its component may be gone).
    bool HasEntries() const;

    /// Count, then each entry written in full; reading takes each entry as its own.
    void Serialize(CArchive& ar) override;
};
