// The boxed kinds of stored entry: a connect, a label text and a device-parameter value whose
// signals are named through roles of a boxing space, so that a preset saved from one box acts on
// the signals of whichever box it is loaded into; and the assignment of a Mimic key.
//
// Where a role is set, the texts name it as "■ %s" instead of the signal.
//
// Stored forms, after the entry base (stored_entry.h):
//
//     boxed connect  byte 0; target, target entry, source, source entry; mask64; flags32
//     boxed label    byte 0; signal; map entry; index32; text; flags32
//     boxed meta     byte 1; signal; map entry; flags32; parameter name; value
//     mimic          byte 1; mimic key; assignment; flags32
//
// The RSN forms write the same fields with RSNs. The boxed connect and label keep the entry-base
// byte 0. The boxed meta and mimic write the entry-base byte 1 and their fields after it; an
// entry-base byte 0 reads the older form that held the base part only.
#pragma once

#include <cstdint>
#include <string>

#include "core/component_pointer.h"
#include "model/signal.h"
#include "panels/model/panel_button.h"
#include "storage/boxing.h"
#include "storage/stored_entry.h"

/// A box-relative connect: the target is always the box's signal of the target role; the source
/// is the box's signal of the source role, or the stored source when no role names it.
class CMatrix_StoreBoxedSignal : public CMatrix_Store
{
    MV_DECLARE_SERIAL(CMatrix_StoreBoxedSignal)

public:
    static constexpr uint8_t kSchema = 0;
    static constexpr size_t kPoolBlock = 5000;

    CMatrix_StoreBoxedSignal() = default;
    CMatrix_StoreBoxedSignal(CCommissioner* commissioner, CmSignal* target, CBoxing_MapEntry* targetEntry,
                             CmSignal* source, CBoxing_MapEntry* sourceEntry);

    static void* operator new(size_t size);
    static void operator delete(void* pointer, size_t size);

    CmSignal* GetTarget() const { return m_Target.Get(); }
    CBoxing_MapEntry* GetTargetEntry() const { return m_TargetEntry.Get(); }
    CmSignal* GetSource() const { return m_Source.Get(); }
    CBoxing_MapEntry* GetSourceEntry() const { return m_SourceEntry.Get(); }
    uint64_t GetSlotMask() const { return m_SlotMask; }
    void SetSlotMask(uint64_t mask) { m_SlotMask = mask; }

    std::string GetTypeName() const override;
    std::string GetShortName() const override;
    void FormatForScheduler(std::string& text, CxFormatter_Scheduler* formatter) const override;
    uint32_t GetFlags() const override { return m_Flags; }
    void SetFlags(uint32_t flags) override { m_Flags = flags; }
    void Serialize(CArchive& ar) override;
    void SerializeByRsn(CArchive& ar) override;
    /// Nothing without a box.
    void Recall(CMatrix_Component* requester, CBoxing_Box* box, int32_t mode) override;
    CMatrix_Store* Clone() const override;
    Transitory_StorageBinEntry* CreateTransitory() const override;
    bool DescribeTransitory(STransitoryStoreData& data) const override;

private:
    void SerializeFields(CxArchive& ar, bool byRsn);

    uint32_t m_Flags = kDefaultStoreTriggerFlags;
    uint64_t m_SlotMask = ~uint64_t{0};
    CComponentPointer<CmSignal> m_Target{this, eeComponentPointer_Refer};
    CComponentPointer<CBoxing_MapEntry> m_TargetEntry{this, eeComponentPointer_Refer};
    CComponentPointer<CmSignal> m_Source{this, eeComponentPointer_Refer};
    CComponentPointer<CBoxing_MapEntry> m_SourceEntry{this, eeComponentPointer_Refer};
};

/// A box-relative label text: the box's signal of the role, else the stored signal.
class CMatrix_StoreBoxedSignalLabel : public CMatrix_Store
{
    MV_DECLARE_SERIAL(CMatrix_StoreBoxedSignalLabel)

public:
    static constexpr uint8_t kSchema = 0;
    static constexpr size_t kPoolBlock = 5000;
    static constexpr int32_t kDefaultLabelIndex = 16;

    CMatrix_StoreBoxedSignalLabel() = default;
    CMatrix_StoreBoxedSignalLabel(CCommissioner* commissioner, CmSignal* signal, CBoxing_MapEntry* entry,
                                  int32_t labelIndex, std::string text);

    static void* operator new(size_t size);
    static void operator delete(void* pointer, size_t size);

    CmSignal* GetSignal() const { return m_Signal.Get(); }
    CBoxing_MapEntry* GetMapEntry() const { return m_MapEntry.Get(); }
    int32_t GetLabelIndex() const { return m_LabelIndex; }
    const std::string& GetText() const { return m_Text; }

    std::string GetTypeName() const override;
    std::string GetShortName() const override;
    void FormatForScheduler(std::string& text, CxFormatter_Scheduler* formatter) const override;
    uint32_t GetFlags() const override { return m_Flags; }
    void SetFlags(uint32_t flags) override { m_Flags = flags; }
    void Serialize(CArchive& ar) override;
    void SerializeByRsn(CArchive& ar) override;
    /// Nothing without a box; any mode applies.
    void Recall(CMatrix_Component* requester, CBoxing_Box* box, int32_t mode) override;
    CMatrix_Store* Clone() const override;
    Transitory_StorageBinEntry* CreateTransitory() const override;
    bool DescribeTransitory(STransitoryStoreData& data) const override;

private:
    void SerializeFields(CxArchive& ar, bool byRsn);

    uint32_t m_Flags = kDefaultStoreTriggerFlags;
    CComponentPointer<CmSignal> m_Signal{this, eeComponentPointer_Refer};
    CComponentPointer<CBoxing_MapEntry> m_MapEntry{this, eeComponentPointer_Refer};
    int32_t m_LabelIndex = kDefaultLabelIndex;
    std::string m_Text;
};

/// A device parameter named by its alias in the meta object of the box's signal of the role.
class CMatrix_StoreBoxedMetaParameter : public CMatrix_Store
{
    MV_DECLARE_SERIAL(CMatrix_StoreBoxedMetaParameter)

public:
    static constexpr uint8_t kSchema = 1;
    static constexpr size_t kPoolBlock = 5000;

    CMatrix_StoreBoxedMetaParameter() = default;
    CMatrix_StoreBoxedMetaParameter(CCommissioner* commissioner, CmSignal* signal, std::string parameterName,
                                    std::string value);

    static void* operator new(size_t size);
    static void operator delete(void* pointer, size_t size);

    CmSignal* GetSignal() const { return m_Signal.Get(); }
    CBoxing_MapEntry* GetMapEntry() const { return m_MapEntry.Get(); }
    void SetMapEntry(CBoxing_MapEntry* entry);
    const std::string& GetParameterName() const { return m_ParameterName; }
    const std::string& GetValue() const { return m_Value; }

    std::string GetTypeName() const override;
    std::string GetShortName() const override;
    void FormatForScheduler(std::string& text, CxFormatter_Scheduler* formatter) const override;
    bool OnReferenceNotify(CComponent* source, uint32_t kind) override;
    uint32_t GetFlags() const override { return m_Flags; }
    void SetFlags(uint32_t flags) override { m_Flags = flags; }
    void Serialize(CArchive& ar) override;
    void SerializeByRsn(CArchive& ar) override;
    /// Only into a box, through the box's signal of the role (the stored signal is not used).
    void Recall(CMatrix_Component* requester, CBoxing_Box* box, int32_t mode) override;
    CMatrix_Store* Clone() const override;
    Transitory_StorageBinEntry* CreateTransitory() const override;
    bool DescribeTransitory(STransitoryStoreData& data) const override;

private:
    void SerializeFields(CxArchive& ar, bool byRsn);

    uint32_t m_Flags = kDefaultStoreTriggerFlags;
    CComponentPointer<CmSignal> m_Signal{this, eeComponentPointer_Watch};
    CComponentPointer<CBoxing_MapEntry> m_MapEntry{this, eeComponentPointer_Refer};
    std::string m_ParameterName;
    std::string m_Value;
};

/// The assignment of a Mimic key (the key it mimics; none clears it).
class CMatrix_StoreMimic : public CMatrix_Store
{
    MV_DECLARE_SERIAL(CMatrix_StoreMimic)

public:
    static constexpr uint8_t kSchema = 1;
    static constexpr size_t kPoolBlock = 5000;

    CMatrix_StoreMimic() = default;
    CMatrix_StoreMimic(CCommissioner* commissioner, CPanel_Button* key, CPanel_Button* assignment);

    static void* operator new(size_t size);
    static void operator delete(void* pointer, size_t size);

    CPanel_Button* GetKey() const { return m_Key.Get(); }
    CPanel_Button* GetAssignment() const { return m_Assignment.Get(); }

    std::string GetTypeName() const override;
    std::string GetShortName() const override;
    void FormatForScheduler(std::string& text, CxFormatter_Scheduler* formatter) const override;
    bool OnReferenceNotify(CComponent* source, uint32_t kind) override;
    uint32_t GetFlags() const override { return m_Flags; }
    void SetFlags(uint32_t flags) override { m_Flags = flags; }
    void Serialize(CArchive& ar) override;
    void SerializeByRsn(CArchive& ar) override;
    /// Box and mode ignored; only a key whose function is Mimic takes the assignment.
    void Recall(CMatrix_Component* requester, CBoxing_Box* box, int32_t mode) override;
    CMatrix_Store* Clone() const override;
    Transitory_StorageBinEntry* CreateTransitory() const override;
    bool DescribeTransitory(STransitoryStoreData& data) const override;

private:
    void SerializeFields(CxArchive& ar, bool byRsn);

    uint32_t m_Flags = kDefaultStoreTriggerFlags;
    CComponentPointer<CPanel_Button> m_Key{this, eeComponentPointer_Watch};
    CComponentPointer<CPanel_Button> m_Assignment{this, eeComponentPointer_Refer};
};
