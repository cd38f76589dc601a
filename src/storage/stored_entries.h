// The five plain kinds of stored entry: a connect, a signal label, a GPI action, a device
// parameter value and a secondary command.
//
// Stored forms, after the entry base (stored_entry.h); references are archive object references
// in Serialize and RSNs (the archive's compact form) in SerializeByRsn:
//
//     kind        Serialize (version)                    SerializeByRsn (version)
//     connect     1: target, source, mask64, flags32     1: the same (flags only from version 1)
//     label       0: signal, index32, text, flags32      1: the same
//     GPI         1: GPI, action32, flags32              1: the same (flags only from version 1)
//     parameter   0: parameter, flags32, value text      0: the same
//     secondary   0: component, command (in full)        0 without a command, 1 with one:
//                                                        component, the command's stored form
//
// Versions are not refused when newer; a connect or GPI record of version 0 keeps flags 0x600.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/component_pointer.h"
#include "model/component_command.h"
#include "model/signal.h"
#include "storage/pointer_table.h"
#include "storage/stored_entry.h"
#include "timing/gpi.h"

/// A connect of a target to a source over the pseudo-device slots of the slot mask.
class CMatrix_StoreSignal : public CMatrix_Store
{
    MV_DECLARE_SERIAL(CMatrix_StoreSignal)

public:
    static constexpr uint8_t kVersion = 1;
    static constexpr size_t kPoolBlock = 5000;
    /// Request flags of the connect a recall sends (the target's switch rules are skipped).
    static constexpr uint32_t kRecallRequestFlags = 4;

    CMatrix_StoreSignal() = default;
    CMatrix_StoreSignal(CCommissioner* commissioner, CmSignal* target, CmSignal* source);

    static void* operator new(size_t size);
    static void operator delete(void* pointer, size_t size);

    CmSignal* GetTarget() const { return m_Target.Get(); }
    CmSignal* GetSource() const { return m_Source.Get(); }
    void SetTarget(CmSignal* target) { m_Target = target; }
    void SetSource(CmSignal* source) { m_Source = source; }
    uint64_t GetSlotMask() const { return m_SlotMask; }
    void SetSlotMask(uint64_t mask) { m_SlotMask = mask; }

    /// The recall with a slot mask of the caller's (the bin's slot pass works on a copy).
    void RecallOverSlots(CMatrix_Component* requester, int32_t mode, uint64_t slotMask);

    std::string GetTypeName() const override;
    std::string GetShortName() const override;
    void FormatForScheduler(std::string& text, CxFormatter_Scheduler* formatter) const override;
    bool OnReferenceNotify(CComponent* source, uint32_t kind) override;
    void OnTimelinePhase(CMatrix_Component* requester, int32_t eventKind, int32_t code, int32_t reserved) override;
    uint32_t GetFlags() const override { return m_Flags; }
    void SetFlags(uint32_t flags) override { m_Flags = flags; }
    void Serialize(CArchive& ar) override;
    void SerializeByRsn(CArchive& ar) override;
    void Recall(CMatrix_Component* requester, CBoxing_Box* box, int32_t mode) override;
    CMatrix_Store* Clone() const override;
    Transitory_StorageBinEntry* CreateTransitory() const override;
    bool DescribeTransitory(STransitoryStoreData& data) const override;

private:
    void SerializeFields(CxArchive& ar, bool byRsn);
    void Apply(CMatrix_Component* requester, uint64_t slotMask);
    void Undo(CMatrix_Component* requester);

    uint32_t m_Flags = kDefaultStoreTriggerFlags;
    uint64_t m_SlotMask = ~uint64_t{0};
    CComponentPointer<CmSignal> m_Target{this, eeComponentPointer_Watch};
    CComponentPointer<CmSignal> m_Source{this, eeComponentPointer_Refer};
};

/// The connect entries of a bin's last save, offered to the capture of its next save on this
/// thread for the scope's life: a capture that would make a connect of a target with an entry
/// there takes that entry instead (its source set), so a save over thousands of connects makes
/// and deletes none of them. An entry is offered only while it is as a capture makes it (the
/// plain class, trigger flags 0x600, every slot); only a capture appended straight to the
/// scope's list takes one, so a caller that converts and deletes what it collects (a box's map
/// entry) always gets a new entry.
class CStoreConnectReuse
{
public:
    /// Offers `previous` (none for a save into a box) to captures appended to `list`.
    CStoreConnectReuse(const std::vector<CMatrix_Store*>& previous, const std::vector<CMatrix_Store*>& list);
    ~CStoreConnectReuse();
    CStoreConnectReuse(const CStoreConnectReuse&) = delete;
    CStoreConnectReuse& operator=(const CStoreConnectReuse&) = delete;

    /// The offered connect of `target` for a capture into `list`, its source set to `source`;
    /// null when the thread has no scope for `list` or the scope no entry of `target`.
    static CMatrix_StoreSignal* Take(const std::vector<CMatrix_Store*>& list, CmSignal* target, CmSignal* source);
    /// The entries of `previous` no capture took (the caller deletes them).
    std::vector<CMatrix_Store*> TakeUnused();

private:
    const std::vector<CMatrix_Store*>& m_List;
    std::vector<CMatrix_StoreSignal*> m_Offered;  // in the last save's order; null once taken
    CPointerKindTable<size_t> m_ByTarget;          // a target's offered entry: its index + 1
    std::vector<CMatrix_Store*> m_Unused;
    CStoreConnectReuse* m_pOuter = nullptr;
};

/// One label text of a signal.
class CMatrix_StoreSignalLabel : public CMatrix_Store
{
    MV_DECLARE_SERIAL(CMatrix_StoreSignalLabel)

public:
    static constexpr uint8_t kVersion = 0;
    static constexpr uint8_t kRsnVersion = 1;
    static constexpr size_t kPoolBlock = 5000;
    static constexpr int32_t kDefaultLabelIndex = 16;

    CMatrix_StoreSignalLabel() = default;
    CMatrix_StoreSignalLabel(CCommissioner* commissioner, CmSignal* signal, int32_t labelIndex, std::string text);

    static void* operator new(size_t size);
    static void operator delete(void* pointer, size_t size);

    CmSignal* GetSignal() const { return m_Signal.Get(); }
    int32_t GetLabelIndex() const { return m_LabelIndex; }
    const std::string& GetText() const { return m_Text; }

    /// "StoredSignal", as the connect kind.
    std::string GetTypeName() const override;
    std::string GetShortName() const override;
    void FormatForScheduler(std::string& text, CxFormatter_Scheduler* formatter) const override;
    bool OnReferenceNotify(CComponent* source, uint32_t kind) override;
    uint32_t GetFlags() const override { return m_Flags; }
    void SetFlags(uint32_t flags) override { m_Flags = flags; }
    void Serialize(CArchive& ar) override;
    void SerializeByRsn(CArchive& ar) override;
    /// Any mode applies.
    void Recall(CMatrix_Component* requester, CBoxing_Box* box, int32_t mode) override;
    CMatrix_Store* Clone() const override;
    Transitory_StorageBinEntry* CreateTransitory() const override;
    bool DescribeTransitory(STransitoryStoreData& data) const override;

private:
    void SerializeFields(CxArchive& ar, bool byRsn);

    uint32_t m_Flags = kDefaultStoreTriggerFlags;
    CComponentPointer<CmSignal> m_Signal{this, eeComponentPointer_Watch};
    int32_t m_LabelIndex = kDefaultLabelIndex;
    std::string m_Text;
};

/// Set, Clear, Toggle, Pulse or "Set / Clear" on a GPI.
class CMatrix_StoreGPI : public CMatrix_Store
{
    MV_DECLARE_SERIAL(CMatrix_StoreGPI)

public:
    static constexpr uint8_t kVersion = 1;

    enum EAction : int32_t
    {
        eeAction_Clear = 1,
        eeAction_Set = 2,
        eeAction_Toggle = 3,
        eeAction_Pulse = 4,
        eeAction_SetClear = 5,  // Set when applied, Clear when undone
    };

    CMatrix_StoreGPI() = default;
    CMatrix_StoreGPI(CCommissioner* commissioner, CGpi* gpi, int32_t action);

    CGpi* GetGpi() const { return m_Gpi.Get(); }
    int32_t GetAction() const { return m_Action; }
    void SetAction(int32_t action) { m_Action = action; }
    bool IsClear() const { return m_Action == eeAction_Clear; }
    bool IsSet() const { return m_Action == eeAction_Set; }
    /// Steps the action: Set, Clear, Toggle, Pulse, Set / Clear, Set; 0 becomes Set, above 5 Set /
    /// Clear. True unless the new action is Set / Clear.
    bool CycleAction();
    /// The command an action sends when applied; null for an invalid action.
    static const char* CommandOf(int32_t action);

    std::string GetTypeName() const override;
    std::string GetShortName() const override;
    void FormatForScheduler(std::string& text, CxFormatter_Scheduler* formatter) const override;
    bool OnReferenceNotify(CComponent* source, uint32_t kind) override;
    void OnTimelinePhase(CMatrix_Component* requester, int32_t eventKind, int32_t code, int32_t reserved) override;
    uint32_t GetFlags() const override { return m_Flags; }
    void SetFlags(uint32_t flags) override { m_Flags = flags; }
    void Serialize(CArchive& ar) override;
    void SerializeByRsn(CArchive& ar) override;
    void Recall(CMatrix_Component* requester, CBoxing_Box* box, int32_t mode) override;
    CMatrix_Store* Clone() const override;
    Transitory_StorageBinEntry* CreateTransitory() const override;
    bool DescribeTransitory(STransitoryStoreData& data) const override;

private:
    void SerializeFields(CxArchive& ar, bool byRsn);
    void Apply(CMatrix_Component* requester, int32_t origin);
    void Undo(CMatrix_Component* requester, int32_t origin);

    uint32_t m_Flags = kDefaultStoreTriggerFlags;
    CComponentPointer<CGpi> m_Gpi{this, eeComponentPointer_Watch};
    int32_t m_Action = eeAction_SetClear;
};

/// A device parameter (CGadget_Parameter, known by class name) set to a stored text value.
class CMatrix_StoreGadgetParameter : public CMatrix_Store
{
    MV_DECLARE_SERIAL(CMatrix_StoreGadgetParameter)

public:
    static constexpr uint8_t kVersion = 0;

    CMatrix_StoreGadgetParameter() = default;
    /// A parameter entry holding `value` (the capture of a storable device parameter: the
    /// parameter's CollectRelated makes it).
    CMatrix_StoreGadgetParameter(CCommissioner* commissioner, CMatrix_Component* parameter, std::string value);

    CMatrix_Component* GetParameter() const { return m_Parameter.Get(); }
    const std::string& GetValue() const { return m_Value; }

    std::string GetTypeName() const override;
    std::string GetShortName() const override;
    /// "Set %s to %s" with the parameter's full path name.
    std::string GetActionText() const override;
    /// The bin path ("\\bin\\folder..."), " - " and the short name, when the entry lies in a bin.
    std::string GetDescription() const override;
    /// The action text.
    void FormatForScheduler(std::string& text, CxFormatter_Scheduler* formatter) const override;
    /// Single phases only (no undo).
    void OnTimelinePhase(CMatrix_Component* requester, int32_t eventKind, int32_t code, int32_t reserved) override;
    uint32_t GetFlags() const override { return m_Flags; }
    void SetFlags(uint32_t flags) override { m_Flags = flags; }
    void Serialize(CArchive& ar) override;
    void SerializeByRsn(CArchive& ar) override;
    /// Modes 0 and 1 send nothing.
    void Recall(CMatrix_Component* requester, CBoxing_Box* box, int32_t mode) override;
    CMatrix_Store* Clone() const override;
    Transitory_StorageBinEntry* CreateTransitory() const override;
    bool DescribeTransitory(STransitoryStoreData& data) const override;

private:
    void Apply(CMatrix_Component* requester, int32_t origin);
    void SerializeFields(CxArchive& ar, bool byRsn);

    uint32_t m_Flags = kDefaultStoreTriggerFlags;
    CComponentPointer<CMatrix_Component> m_Parameter{this, eeComponentPointer_Refer};
    std::string m_Value;
};

/// A command of a component run at a timeline phase; its command is owned.
class CMatrix_StoreSecondaryCommand : public CMatrix_Store
{
    MV_DECLARE_SERIAL(CMatrix_StoreSecondaryCommand)

public:
    static constexpr uint8_t kVersion = 0;
    static constexpr size_t kPoolBlock = 1000;

    CMatrix_StoreSecondaryCommand() = default;
    CMatrix_StoreSecondaryCommand(CCommissioner* commissioner, CMatrix_Component* component);
    /// Deletes its command.
    ~CMatrix_StoreSecondaryCommand() override;

    static void* operator new(size_t size);
    static void operator delete(void* pointer, size_t size);

    CMatrix_Component* GetComponent() const { return m_Component.Get(); }
    CMatrix_ComponentCommand* GetCommand() const { return m_pCommand; }
    /// Deletes the present command and keeps a copy of `command` (null: none).
    void SetCommand(const CMatrix_ComponentCommand* command);

    std::string GetTypeName() const override;
    std::string GetShortName() const override;
    void FormatForScheduler(std::string& text, CxFormatter_Scheduler* formatter) const override;
    /// Hands the call to its command.
    void OnTimelinePhase(CMatrix_Component* requester, int32_t eventKind, int32_t code, int32_t reserved) override;
    /// Derived from the command's phase code (201..204); 0 otherwise.
    uint32_t GetFlags() const override;
    void Serialize(CArchive& ar) override;
    void SerializeByRsn(CArchive& ar) override;
    /// The command with event kind 2, no target and code -1 (any mode).
    void Recall(CMatrix_Component* requester, CBoxing_Box* box, int32_t mode) override;
    CMatrix_Store* Clone() const override;
    /// The command goes with the entry (deferred, as the entry).
    void Delete() override;

private:
    /// Takes `command` as the owned command; the one before is handed to the deferred deletion.
    void AdoptCommand(CMatrix_ComponentCommand* command);

    CComponentPointer<CMatrix_Component> m_Component{this, eeComponentPointer_Refer};
    // Owned; no other object refers to it.
    CMatrix_ComponentCommand* m_pCommand = nullptr;
};

/// The label text of a signal for the formatter's label mode and index; "{null}" for none.
std::string StoreLabelText(const CmSignal* signal, const CxFormatter_Scheduler* formatter);
/// printf-style text of the entries (never pass outside text as the format).
std::string FormatStoreText(const char* format, ...) __attribute__((format(printf, 1, 2)));
