// CGpi: one numbered general-purpose input (direction 0) or output (direction 1). The level
// itself lives in the document's state tables (document/gpio_state.h); a GPI binds a name,
// options, commands and items to one number of one table.
//
// A change of a bound number, confirmed on the "GPIs" thread, propagates along the target items:
//
//     PropagateState ──> reporting event (kind 5), commands (trigger 3), change kind 2,
//                        "NORV=" control points, then per target item:
//                          GPI:        EvaluateOutput + ApplyLogicResult, recursively after
//                          signal:     the side's "GPIs" tally bit = raw level (tally walks on)
//                          crosspoint: taken when the item level is 1
//                          any:        its vBit follows the raw level
//
// A visited set ends loops between GPIs. An output with input items is a logic output: its
// level is the first row of its table (sum of products) that holds; with pulse mode every
// change it makes returns after 500 ms.
//
// Threads: requests, propagation, evaluation and pulse starts run on the "GPIs" thread; pulse
// ends fire on the "EventTimer" thread and only post requests; the editor changes settings and
// items. The item arrays are changed under the GPI's lock (write) and read as snapshots under
// it (read); removed items are parked, never freed under a running walk.
//
// Stored form, schema 25 (after the component base and MapObjectIfLegacy):
//
//     byte 25; int32 number; int32 row count; text name; text comment; byte direction;
//     byte reserved; uint16 options; input items and target items (count, objects);
//     commands; refs: key picture 36x24, 64x32, group, range; bool startup; bools persistent,
//     colour preset, suppress logging, reporting, signalled when false; texts log signalled,
//     log not signalled, instructions; colour sets not signalled, signalled
//
// Older forms (10 to 24 with their gates, the flags-byte form 10 to 14 and the plain form
// below 10) are read; see gpi_serialize.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/color.h"
#include "core/component_pointer.h"
#include "core/matrix_component.h"
#include "model/component_command.h"
#include "model/gpi_seam.h"
#include "model/node.h"

class CGpi_Item;
class CGpi_Range;
class CMatrix;
class SGpioState;
class CTimeline_Timer;

class CGpi : public CMatrix_Component, public IGpi, public IBooleanState, public IGpiControl
{
    MV_DECLARE_SERIAL(CGpi)

public:
    static constexpr uint8_t kSchema = 25;
    static constexpr uint8_t kCompactVersion = 1;
    static constexpr int32_t kInput = 0;
    static constexpr int32_t kOutput = 1;
    /// The highest GPI number.
    static constexpr int32_t kMaxNumber = 65535;
    /// Rows a logic table may have.
    static constexpr int32_t kMaxRows = 255;
    /// Options bit 10: every change a logic output makes is a 500 ms pulse.
    static constexpr uint16_t kPulseMode = 0x0400;
    static constexpr uint32_t kPulseMs = 500;
    /// Order key of pulse ends.
    static constexpr int32_t kPulseOrder = -999;

    using VisitedSet = std::unordered_set<const CGpi*>;

    /// As the archive makes it (number -1 until loaded).
    CGpi();
    /// A new GPI of the editor: an output with the next free number, default colours.
    explicit CGpi(CCommissioner* commissioner);
    /// Unbinds its number, releases the pulse timer, deletes its items and commands.
    ~CGpi() override;

    // --- numbering ---------------------------------------------------------------------------

    int32_t GetDirection() const { return m_Direction; }
    int32_t GetNumber() const { return m_Number; }
    /// No-op for the same number. Refuses numbers above 65535 and below -1 (false). Releases
    /// the old number (traced when another GPI holds it); -1 stops there; else binds the new
    /// number's entry and looks the range up again.
    bool SetNumber(int32_t number);
    /// Both at once; directions other than 0 and 1 bind no table.
    bool SetNumberAndDirection(int32_t number, int32_t direction);
    /// Counts the number up until no other GPI of the direction has it (0: one above the
    /// highest of the others) and binds it.
    void AssignFreeNumber();
    /// The first range of the configuration of this direction's kind holding the number.
    void FindRange();

    // --- settings ----------------------------------------------------------------------------

    std::string GetName() const;
    void SetName(const std::string& name);
    std::string GetComment() const;
    void SetComment(const std::string& comment);
    std::string GetLogSignalled() const;
    std::string GetLogNotSignalled() const;
    void SetLogTexts(const std::string& signalled, const std::string& notSignalled);
    std::string GetInstructions() const;
    void SetInstructions(const std::string& text);
    uint16_t GetOptions() const { return m_Options; }
    void SetOptions(uint16_t options) { m_Options = options; }
    bool IsPulseMode() const { return (m_Options & kPulseMode) != 0; }
    bool GetStartupFlag() const { return m_bStartup; }
    void SetStartupFlag(bool on) { m_bStartup = on; }
    bool GetPersistentFlag() const { return m_bPersistent; }
    void SetPersistentFlag(bool on) { m_bPersistent = on; }
    bool IsColorPresetEnabled() const { return m_bColorPreset; }
    void SetColorPresetEnabled(bool on) { m_bColorPreset = on; }
    bool IsDefaultLoggingSuppressed() const { return m_bSuppressLogging; }
    void SetDefaultLoggingSuppressed(bool on) { m_bSuppressLogging = on; }
    bool IsReportingEnabled() const { return m_bReporting; }
    void SetReportingEnabled(bool on) { m_bReporting = on; }
    bool IsSignalledWhenFalse() const { return m_bInvert; }
    void SetSignalledWhenFalse(bool on) { m_bInvert = on; }
    const ColorSet& GetColorsNotSignalled() const { return m_ColorsOff; }
    const ColorSet& GetColorsSignalled() const { return m_ColorsOn; }
    /// Both state colour sets at once (the property dialog's OK).
    void SetColorSets(const ColorSet& notSignalled, const ColorSet& signalled)
    {
        m_ColorsOff = notSignalled;
        m_ColorsOn = signalled;
    }
    uint8_t GetReservedByte() const { return m_Reserved; }
    CMatrix_Component* GetGroup() const { return m_Group.Get(); }
    void SetGroup(CMatrix_Component* group) { m_Group = group; }
    CMatrix_Component* GetRange() const { return m_Range.Get(); }
    void SetRange(CMatrix_Component* range) { m_Range = range; }
    CMatrix_Component* GetUserKeyPicture(int kind) const override;
    void SetUserKeyPicture(int kind, CMatrix_Component* picture) override;
    /// "I-%03d", "O-%03d" or "?-%03d", with " - " and the name when asked.
    std::string GetLabel(bool withName) const override;

    // --- state -------------------------------------------------------------------------------

    /// The entry's level, without lock; false for other directions and numbers without entry.
    bool GetRawState() const override;
    /// The raw level, inverted when signalled when false is set.
    bool GetState() const override;
    bool GetStateEntry(int32_t& level, uint64_t& appliedTime) const override;
    /// The entry changed after `generation`.
    bool IsChangedSince(uint64_t generation) const;
    uint64_t GetLastChangeTime() const;

    // --- commands ----------------------------------------------------------------------------

    /// Outputs: a toggle of the pending value (two quick toggles both act).
    bool Toggle(CMatrix_Component* requester) override;
    bool SetOutput(CMatrix_Component* requester) override;
    bool Clear(CMatrix_Component* requester) override;
    /// Values 2 (high, then low) and 3 only.
    bool Pulse(CMatrix_Component* requester, int32_t value);
    /// A change of the output's entry with the text "Set"; false for inputs.
    bool RequestLevel(CMatrix_Component* requester, int32_t value);

    // --- items (gpi_items.cpp) ---------------------------------------------------------------

    int32_t GetRowCount() const { return m_RowCount; }
    /// Inputs keep 0; other directions store n (bounded to 0..255) and resize every cell array.
    void SetRowCount(int32_t rows);
    /// Stores a cell when row and item index are in range.
    void SetCell(int32_t row, int32_t itemIndex, uint8_t value);
    /// The highest row with a non-zero cell in any input item, plus 1.
    int32_t GetUsedRowCount() const;
    /// The first row from `start` on without a non-zero cell; the row count when none.
    int32_t FindFreeRow(int32_t start) const;
    /// Copies of the arrays (items stay alive while parked).
    std::vector<CGpi_Item*> GetInputItems() const;
    std::vector<CGpi_Item*> GetTargetItems() const;
    CGpi_Item* GetClockItem() const;
    CGpi_Item* AddInputItem(CMatrix_Component* target, int32_t sideFlags);
    /// As AddInputItem without the choice of bit and operator; `position` -1 appends; with
    /// `copy` its settings are taken over.
    CGpi_Item* InsertInputItem(CMatrix_Component* target, int32_t sideFlags, const CGpi_Item* copy,
                               int32_t position);
    /// The target item for that target (made when missing); null when a signal side is full.
    CGpi_Item* GetOrCreateItem(CMatrix_Component* target, int32_t sideFlags);
    CGpi_Item* FindTargetItem(const CComponent* component) const;
    CGpi_Item* FindInputItem(const CComponent* component) const;
    /// Takes the item out of its array and retires it; a GPI target drops its items pointing
    /// back. False when the item is not this GPI's.
    bool RemoveItem(CGpi_Item* item);
    /// The first target item and the first input item on the component are removed.
    void RemoveItemsFor(CComponent* component);
    /// Null clears the clock (its flag and cells too); an item becomes the clock when there is
    /// none (moved to the front of the input items). False otherwise.
    bool SetClockItem(CGpi_Item* item);
    /// The engine side of a drop of `components` (each with its side flags) onto the GPI.
    struct SDropped
    {
        CMatrix_Component* component = nullptr;
        int32_t sideFlags = 0;
    };
    void DropComponents(const std::vector<SDropped>& components, bool shift, bool ctrl);
    /// "Copy GPI": each input item on a crosspoint moves to the crosspoint offset by the source
    /// and target offsets; the name takes the new source's and target's names.
    void RetargetCrosspoints(int32_t targetOffset, int32_t sourceOffset);
    /// A new GPI with this one's settings and input items, numbered from this number on.
    CGpi* CreateCopy() const;

    // --- the GPI engine ----------------------------------------------------------------------

    bool PropagateState(uint64_t time) override;
    bool PropagateState(uint64_t time, VisitedSet& visited);
    bool EvaluateOutput() override;
    bool ApplyLogicResult(uint64_t time, CMatrix_Component* requester, bool level) override;
    bool Induce(uint64_t time) override;
    void StartPulse(int32_t value) override;
    void OnTimelineEvent(std::shared_ptr<CTimeline_Timer> timer) override;

    // --- IGpiControl: what panel keys do with the GPI (gpi_panel_control.cpp) ----------------
    //
    // An item's assignment number is its extra word (nothing else reads it); the step table is
    // the logic rows, a step's cell the item's cell of that row.

    /// The own picture of the size; else the one drawn for the GPI ("GPI", its name, its short
    /// label), drawn when first asked after a change and shared through the picture pool.
    CMatrix_Component* GetKeyPicture(int32_t size) override;
    std::vector<CMatrix_Component*> GetBindingItems(bool input) const override;
    CMatrix_Component* GetBindingTarget(const CMatrix_Component* item) const override;
    int32_t GetBindingAssignment(const CMatrix_Component* item) const override;
    void SetBindingAssignment(CMatrix_Component* item, int32_t assignment) override;
    CMatrix_Component* GetOrCreateBinding(CMatrix_Component* target, int32_t side) override;
    CMatrix_Component* AddBinding(CMatrix_Component* target, int32_t side, bool input) override;
    bool RemoveBinding(CMatrix_Component* item) override;
    bool AssignBindingBit(CMatrix_Component* item, int32_t bit) override;
    int32_t GetStepCount() const override { return GetRowCount(); }
    void SetStepCount(int32_t steps) override { SetRowCount(steps); }
    int32_t GetUsedStepCount() const override { return GetUsedRowCount(); }
    int32_t FindFreeStep(int32_t first) const override { return FindFreeRow(first); }
    void SetStepValue(int32_t step, CMatrix_Component* item, uint8_t value) override;

    // --- IGpi --------------------------------------------------------------------------------

    CMatrix_Component* GetGpiComponent() override { return this; }
    int32_t GetGpiDirection() const override { return m_Direction; }
    int32_t GetGpiNumber() const override { return m_Number; }
    std::string GetGpiName() const override { return GetName(); }
    std::string GetGpiComment() const override { return GetComment(); }
    std::string GetSignalledText() const override { return GetLogSignalled(); }
    std::string GetNonSignalledText() const override { return GetLogNotSignalled(); }
    bool IsLoggingSuppressed() const override { return m_bSuppressLogging; }
    bool IsSetOnStartup() const override { return m_bStartup; }
    bool IsPersistent() const override { return m_bPersistent; }

    // --- configuration component -------------------------------------------------------------

    /// "GPI".
    std::string GetTypeName() const override;
    std::string GetDisplayName() const override;
    /// "I-%05d \"%s\"" / "O-%05d \"%s\"".
    std::string GetDescription() const override;
    bool GetToolTip(std::string& title, std::string& body) const override;
    /// "Toggle\nSet\nClear\nPulse Hi/Lo\nPulse Lo/Hi" for outputs; none for inputs.
    bool GetCommandNames(CMatrix_Component* asking, std::string& names) const override;
    void ExecuteCommand(CMatrix_Component* requester, const std::string& command, int32_t extra) override;
    CMatrix_ComponentCommandArray* GetCommandArray() override { return &m_Commands; }
    /// Refuses GPIs and targets without commands.
    CMatrix_ComponentCommand* CreateCommand(CMatrix_Component* target, const std::string& name) override;
    bool GetTriggerTypes(std::vector<STriggerType>& types) const override;
    bool GetTriggerEvents(std::vector<STriggerEvent>& events) const override;
    /// A logic output is neither set at start-up nor persistent; generated pictures dropped;
    /// alarm modules referring to the GPI are marked modified.
    void SetModified(CMatrix_Component* changed) override;
    /// Outputs only.
    bool IsStorable() const override;
    /// One GPI entry: Set for a high level, Clear for a low one (storage_captures.cpp).
    void CollectRelated(std::vector<CMatrix_Store*>& list, CMatrix_StorageTemplateEntry* entry,
                        CBoxing_Box* box) override;
    void OnComponentRemoved(CComponent* component) override;
    void Delete() override;
    void Serialize(CArchive& ar) override;
    /// The compact form of the two item arrays (partner servers). Reading with `skip` reads the
    /// whole form and drops it: the GPI keeps its items.
    void SerializeItemsCompact(CxArchive& ar, bool skip = false);

private:
    SGpioState* Entry(bool create) const;
    /// Binds the entry of the current number and direction (when the root is the document's).
    void BindEntry();
    void UnbindEntry();
    std::string ReadText(const std::string& field) const;
    void WriteText(std::string& field, const std::string& value);
    /// Sets vBit `index` (1 .. 8191) of the root to `value`; true when it changed (traced).
    bool SetVBit(int32_t index, bool value);
    void FireCommands(bool level);
    bool PropagateIntoItem(CGpi_Item& item, uint64_t time, bool raw, std::vector<CGpi*>& collected,
                           bool& vbitChanged);
    /// Deletes every item (destruction and loading anew).
    void DeleteItems();
    void AdoptLoadedItem(CGpi_Item* item, bool input);
    void LoadCurrent(CxArchive& ar, uint8_t version);
    void LoadFlagsForm(CxArchive& ar, uint8_t version);
    void LoadPlainForm(CxArchive& ar, uint8_t version);
    void FinishLoad(uint8_t version);
    void ReadColorSetsOld(CArchive& ar, uint8_t version);
    void ReadItemArray(CxArchive& ar, bool input);

    int32_t m_Direction = kOutput;
    int32_t m_Number = -1;
    CMatrix_ComponentCommandArray m_Commands{this};
    std::atomic<int32_t> m_PendingPulse{0};
    std::shared_ptr<CTimeline_Timer> m_PulseTimer;
    uint16_t m_Options = 0;
    bool m_bStartup = false;
    bool m_bPersistent = false;
    std::string m_Name;
    std::string m_Comment;
    std::string m_LogSignalled;
    std::string m_LogNotSignalled;
    std::string m_Instructions;
    bool m_bColorPreset = false;
    bool m_bSuppressLogging = false;
    bool m_bReporting = false;
    bool m_bInvert = false;
    ColorSet m_ColorsOff;
    ColorSet m_ColorsOn;
    CGpi_Item* m_pClockItem = nullptr;    // the GPI's lock
    std::vector<CGpi_Item*> m_InputItems;   // the GPI's lock
    std::vector<CGpi_Item*> m_TargetItems;  // the GPI's lock
    int32_t m_RowCount = 0;
    CComponentPointer<CMatrix_Component> m_KeyPicture36{this, eeComponentPointer_Watch};
    CComponentPointer<CMatrix_Component> m_KeyPicture64{this, eeComponentPointer_Watch};
    CComponentPointer<CMatrix_Component> m_GeneratedPicture36{this, eeComponentPointer_Watch};
    CComponentPointer<CMatrix_Component> m_GeneratedPicture64{this, eeComponentPointer_Watch};
    std::mutex m_GeneratedPictureLock;  // the two generated pictures; no other lock taken inside
    CComponentPointer<CMatrix_Component> m_Group{this, eeComponentPointer_Watch};
    CComponentPointer<CMatrix_Component> m_Range{this, eeComponentPointer_Watch};
    uint8_t m_Reserved = 0;
};

/// The GPI behind a component, or null.
inline CGpi* AsGpiComponent(CComponent* component) { return dynamic_cast<CGpi*>(component); }

// --- repairs after loading and copies --------------------------------------------------------------

/// The "NULL" GPI: an input with number 0 (made when missing), default logging suppressed and
/// reporting off.
void EnsureSystemGpi(CMatrix& root);
/// Every input item on a GPI gets a target item in that GPI pointing back (side flags 0).
void RepairGpiLinks(CMatrix& root);
/// The editor's "Copy GPI" (1 to 999 copies); `mode` 0 no changes, 1 the source and 2 the target
/// counted up by the copy's number. The copies join the configuration's GPI list.
std::vector<CGpi*> CopyGpi(CGpi& gpi, int32_t copies, int32_t mode);
