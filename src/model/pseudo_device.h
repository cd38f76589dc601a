// CMatrix_PseudoDevice: the signals of one piece of equipment in up to 64 numbered slots
// (video, key, audio channels, time code ...). Its main signal (kept apart from the slot
// arrays) makes it a target device or a source device. The connect engine pairs the slots of a
// target device with those of the matching source device; a type-3 signal lock locks every
// target slot of the signal's target-side device.
//
// CMatrix_PseudoDevice_Group: a named view of the pseudo-device list in the editor, showing a
// chosen set of slot columns.
//
// Slot names and their display order are configuration-wide, kept by the root and managed by
// the static operations here (each does nothing, or gives null / -1, without an open root).
//
// Stored form of a device, version 4 (after the component base and the legacy mapping):
//
//     byte    version (4)
//     string  name
//     object  main signal (CmSignal)
//     int32   main slot
//     object  trigger (CMatrix_Component)                   (version > 2)
//     object  group (CMatrix_PseudoDevice_Group)            (version > 3)
//     bool    main is target, main is source                (version > 1)
//     array   target slots, source slots (count, objects)
//
// Stored form of a group, version 3: byte version; name; comment; byte hide from global;
// uint64 column mask (version 3; version 2: uint32 low half; below: the default).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/component_pointer.h"
#include "core/matrix_component.h"
#include "model/signal.h"

class CMatrix;
class CmSignal;
class CMatrix_PseudoDevice_Group;

class CMatrix_PseudoDevice : public CMatrix_Component
{
    MV_DECLARE_SERIAL(CMatrix_PseudoDevice)

public:
    static constexpr uint8_t kVersion = 4;
    /// Slots of a device, and names of the root's slot-name table.
    static constexpr int kSlotCount = 64;
    /// Positions of the display order (slot 63 is not part of it).
    static constexpr int kOrderCount = 63;
    /// Largest slot array a stored device may carry.
    static constexpr uint64_t kMaxStoredSlots = 4096;

    CMatrix_PseudoDevice();
    explicit CMatrix_PseudoDevice(CCommissioner* commissioner);
    /// Empties both slot arrays and clears its position in the main signal's device list.
    ~CMatrix_PseudoDevice() override;

    /// Pseudo devices come from a block allocator of 1000 objects per block.
    static void* operator new(size_t size);
    static void operator delete(void* pointer, size_t size);

    const std::string& GetName() const { return m_Name; }
    void SetName(std::string name) { m_Name = std::move(name); }
    CmSignal* GetMainSignal() const { return m_MainSignal.Get(); }
    int32_t GetMainSlot() const { return m_MainSlot; }
    /// The device's number: 1, 2, 3 ... in the root's list order, given after loading (0 for a
    /// device made since).
    int32_t GetNumber() const { return m_Number; }
    void SetNumber(int32_t number) { m_Number = number; }
    CMatrix_Component* GetTrigger() const { return m_Trigger.Get(); }
    CMatrix_PseudoDevice_Group* GetGroup() const { return m_Group.Get(); }
    void SetGroup(CMatrix_PseudoDevice_Group* group) { m_Group = group; }
    bool IsTargetDevice() const { return m_bMainIsTarget; }
    bool IsSourceDevice() const { return m_bMainIsSource; }

    /// Target slot n, or null (n < 0, beyond the array, or empty).
    CmSignal* GetTargetAt(int n) const;
    CmSignal* GetSourceAt(int n) const;
    /// The source in slot n when set, else the target, else null.
    CmSignal* GetSignalAt(int n) const;
    /// Sizes both arrays to 64; a device without a main signal takes the signal as its main
    /// signal in slot n (a target device) and stores nothing; otherwise clears source slot n and
    /// sets target slot n. Then joins the main signal's list and is marked modified.
    void SetTargetSlot(CmSignal* signal, int n);
    /// The same with the two sides exchanged.
    void SetSourceSlot(CmSignal* signal, int n);
    /// Sets main signal and slot; when the signal's side of this kind has no device yet,
    /// ToggleSignalDevice. Marked modified.
    void SetMainSignal(CmSignal* signal, int32_t slot);
    /// The main signal's device of this kind becomes this device when empty, else is cleared.
    void ToggleSignalDevice();
    void SetTrigger(CMatrix_Component* trigger) { m_Trigger = trigger; }
    /// True without a trigger; the GPI's raw state for a GPI trigger; false for anything else.
    bool IsTriggerActive() const;

    // --- slot names and display order (root-wide) --------------------------------------------

    /// The open root the static operations act on (null: none). Set by the document.
    static void SetActiveMatrix(CMatrix* root);
    static CMatrix* GetActiveMatrix();
    /// Grows the name table to 64 (defaults into empty names); name n, or none outside 0..63.
    static std::optional<std::string> GetSlotName(int n);
    /// Grows the display order to 63 (then SortSlotOrder); the slot at position p, or -1.
    static int GetSlotAtPosition(int p);
    static void MoveSlotUp(int slot);
    static void MoveSlotDown(int slot);
    /// Empties name n (inside the table), then SortSlotOrder.
    static void ClearSlotName(int n);
    /// Moves each unnamed slot below the named slots that follow it.
    static void SortSlotOrder();
    /// Sets name n (growing the table first); nothing outside 0..63.
    static void SetSlotName(int n, std::string name);
    /// The built-in default name of slot n ("" for none).
    static const char* DefaultSlotName(int n);

    // --- overridden operations ---------------------------------------------------------------

    void Serialize(CArchive& ar) override;
    /// "PseudoDevice".
    std::string GetTypeName() const override;
    /// The name.
    std::string GetDisplayName() const override;
    void OnComponentRemoved(CComponent* component) override;

private:
    void SizeSlots();
    void SetSlot(bool targetSide, CmSignal* signal, int n);
    /// Adds the device to the main signal's list (first empty position or the end; not twice).
    void JoinMainSignal();
    void LeaveMainSignal();

    std::string m_Name;
    CComponentPointerArray<CmSignal> m_TargetSlots{this, eeComponentPointer_Watch};
    CComponentPointerArray<CmSignal> m_SourceSlots{this, eeComponentPointer_Watch};
    bool m_bMainIsTarget = false;
    bool m_bMainIsSource = false;
    CComponentPointer<CmSignal> m_MainSignal{this, eeComponentPointer_Watch};
    CComponentPointer<CMatrix_Component> m_Trigger{this, eeComponentPointer_Watch};  // CGpi
    CComponentPointer<CMatrix_PseudoDevice_Group> m_Group{this, eeComponentPointer_Watch};
    int32_t m_MainSlot = 0;
    int32_t m_Number = 0;
    CmSignal* m_pJoinedSignal = nullptr;  // the signal whose device list holds this device
};

class CMatrix_PseudoDevice_Group : public CMatrix_Component
{
    MV_DECLARE_SERIAL(CMatrix_PseudoDevice_Group)

public:
    static constexpr uint8_t kVersion = 3;

    CMatrix_PseudoDevice_Group();
    explicit CMatrix_PseudoDevice_Group(CCommissioner* commissioner);

    const std::string& GetName() const { return m_Name; }
    void SetName(std::string name) { m_Name = std::move(name); }
    const std::string& GetComment() const { return m_Comment; }
    void SetComment(std::string text) { m_Comment = std::move(text); }
    bool IsHiddenFromGlobal() const { return m_HideFromGlobal != 0; }
    void SetHiddenFromGlobal(bool on) { m_HideFromGlobal = on ? 1 : 0; }
    uint64_t GetColumnMask() const { return m_ColumnMask; }
    void SetColumnMask(uint64_t mask) { m_ColumnMask = mask; }
    /// Bit n of the column mask (false outside 0..63).
    bool ShowsColumn(int slot) const;
    /// The editor's sort key of the group's tab (bits 0..30 column, bit 31 descending).
    int32_t GetSortKey() const { return m_FurtherWord; }
    void SetSortKey(int32_t key) { m_FurtherWord = key; }

    void Serialize(CArchive& ar) override;
    /// "PseudoDeviceGroup".
    std::string GetTypeName() const override;
    std::string GetDisplayName() const override;

private:
    std::string m_Name;
    std::string m_Comment;
    uint8_t m_HideFromGlobal = 1;
    uint64_t m_ColumnMask = ~uint64_t{0};
    int32_t m_FurtherWord = 1;  // the sort key, not stored
};

/// Target slot `slot` of a pseudo device, for CmSignalRequestServices::pseudoDeviceTargetAt:
/// null for no device, an object of another class, or an empty or invalid slot.
CmSignal* PseudoDeviceTargetAt(CMatrix_Component* device, int32_t slot);
