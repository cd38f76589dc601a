// The rules of the module pages built around a list (no Qt): the multi-source apology's entries,
// the rows each entry shows, what its cells show and take, and the response time edit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ui/controls/component_drop_rules.h"
#include "ui/dialogs/modules/module_page_rules.h"

class CModule_AdvancedOCP;
class CModule_AdvancedOCP_Entry;
class CModule_ApologyMultiSource;
class CModule_ConditionalSourceReplacement;
class CModule_EmberPlusFunction;
class CGadget_Parameter;
class CModule_ApologyMultiSourceEntry;

namespace module_pages {

/// A source of an entry: the signal, its silence GPI, its secondary GPI and its response time
/// (-1: the module's default).
struct SApologyChannel
{
    CmSignal* signal = nullptr;
    CGpi* silence = nullptr;
    CGpi* secondary = nullptr;
    int32_t responseTime = -1;
    friend bool operator==(const SApologyChannel&, const SApologyChannel&) = default;
};
struct SApologyEntry
{
    SApologyChannel primary;
    SApologyChannel backup;
    /// The module's entry the row was read from (kept on apply); null for a new one.
    CModule_ApologyMultiSourceEntry* entry = nullptr;
    friend bool operator==(const SApologyEntry&, const SApologyEntry&) = default;
    /// All six references empty (the times do not count).
    bool Empty() const;
};

/// The row kinds of an entry: primary, primary secondary (while the primary silence GPI is set),
/// backup (while a source or the backup is set), backup secondary (with the backup row, while
/// the backup silence GPI is set).
enum EApologyRow : int
{
    eeApologyPrimary = 0,
    eeApologyPrimarySecondary = 1,
    eeApologyBackup = 2,
    eeApologyBackupSecondary = 3,
};
struct SApologyRow
{
    int entry;
    EApologyRow kind;
    friend bool operator==(const SApologyRow&, const SApologyRow&) = default;
};
/// The columns "Sources", "Silence Detection", the connector column and "Response Time".
constexpr int kApologySourceColumn = 0;
constexpr int kApologySilenceColumn = 1;
constexpr int kApologyTimeColumn = 3;

struct SApologyMultiSourcePage
{
    std::string name;
    CmSignal* target = nullptr;
    CGpi* allSilenceGpo = nullptr;
    CGpi* disableGpi = nullptr;
    /// The page's own defaults for a module made here (a module made elsewhere keeps its own).
    int64_t recoverMs = 30000;
    bool recoverEnabled = true;
    bool reserved = false;  ///< carried from the module unchanged
    int64_t suspendMs = 0;
    int32_t defaultResponseTime = 10000;  ///< carried from the module, not shown
    bool recoverOnPrimaryChange = false;
    /// The entries; after NormalizeEntries the last one is the blank entry that takes new drops.
    std::vector<SApologyEntry> entries{SApologyEntry{}};

    friend bool operator==(const SApologyMultiSourcePage&, const SApologyMultiSourcePage&) = default;
    void Load(const CModule_ApologyMultiSource& module);
    /// Writes the entries that are not empty, in order; entries of the module the page no longer
    /// holds are parked for deletion then (a cancelled page keeps them all).
    CModule* Apply(CMatrix_Document* document, CModule* module, const BindModule& bind) const;

    /// Removes the first empty entry, then appends a blank one unless an entry without a primary
    /// source and primary silence GPI is there already.
    void NormalizeEntries();
    /// The list rows in order.
    std::vector<SApologyRow> Rows() const;
    bool IsLastEntry(const SApologyRow& row) const { return row.entry == static_cast<int>(entries.size()) - 1; }
    /// What a cell shows.
    std::string CellText(const SApologyRow& row, int column) const;
    /// The component a cell holds (null: none, or a cell without a reference).
    CMatrix_Component* CellReference(const SApologyRow& row, int column) const;
    /// Whether a dragged component may land in the column: signals in "Sources", GPIs in
    /// "Silence Detection" (the row kind is not looked at).
    static bool Accepts(int column, const CMatrix_Component* component);
    /// The cells painted as drop cells: "Sources" of the primary and backup rows, and
    /// "Silence Detection" of every row.
    static bool IsDropCell(const SApologyRow& row, int column);
    /// A drop cell's tint while `dragged` (the first dragged component; null: no drag) passes.
    static EDropTint CellTint(const SApologyRow& row, int column, const CMatrix_Component* dragged);
    /// A drop on a cell: stored where the row has a reference in that column; the entries are
    /// normalised. False when nothing changed.
    bool Drop(const SApologyRow& row, int column, CMatrix_Component* component);
    /// The red cross: clears the cell's reference; false when it had none.
    bool Clear(const SApologyRow& row, int column);
    /// The text the in-place edit of a response time starts with ("" for none).
    std::string ResponseEditText(const SApologyRow& row) const;
    /// The edited response time: below 1 the default (-1), 1..99 become 100.
    bool EditResponseTime(const SApologyRow& row, const std::string& text);

private:
    SApologyChannel* Channel(const SApologyRow& row);
    const SApologyChannel* Channel(const SApologyRow& row) const;
};
/// The stored response time of a typed text.
int32_t ResponseTimeOf(const std::string& text);

// --- advanced OCP ------------------------------------------------------------------------------

/// A workstation (monitor and default signal) or an OCP slot (its assignment in `first`).
struct SOcpRow
{
    std::string description;
    CmSignal* first = nullptr;
    CmSignal* second = nullptr;
    /// The module's workstation or slot the row stands for (kept on apply); null for a new row.
    CModule_AdvancedOCP_Entry* entry = nullptr;
    friend bool operator==(const SOcpRow&, const SOcpRow&) = default;
};
constexpr int kOcpWorkstations = 0;
constexpr int kOcpSlots = 1;

struct SAdvancedOCPPage
{
    std::string name;
    std::vector<SOcpRow> lists[2];  ///< workstations, slots; each numbered by its position

    friend bool operator==(const SAdvancedOCPPage&, const SAdvancedOCPPage&) = default;
    void Load(const CModule_AdvancedOCP& module);
    /// Rows keep their module objects (renumbered by position), new rows get new ones; objects
    /// the page no longer lists are parked for deletion then (a cancelled page keeps them all).
    CModule* Apply(CMatrix_Document* document, CModule* module, const BindModule& bind) const;

    /// The columns: "Number", "Description", then "Monitor" and "Default" or "Assignment".
    static int Columns(int list) { return list == kOcpWorkstations ? 4 : 3; }
    std::string CellText(int list, int row, int column) const;
    /// The description cell shows the grey "Workstation %d" or "Slot %d" while it is empty.
    bool IsPlaceholder(int list, int row, int column) const;
    CmSignal* CellSignal(int list, int row, int column) const;
    /// Signals in the signal columns only.
    static bool Accepts(int list, int column, const CMatrix_Component* component);
    /// "Monitor" and "Default" of the workstations, "Assignment" of the slots.
    static bool IsSignalColumn(int list, int column);
    /// A signal cell's tint while `dragged` (the first dragged component; null: no drag) passes.
    static EDropTint CellTint(int list, int column, const CMatrix_Component* dragged);
    bool Drop(int list, int row, int column, CMatrix_Component* component);
    bool Clear(int list, int row, int column);
    /// ADD: an empty row at the end; its index.
    int Add(int list);
    bool Remove(int list, int row);
    /// UP (-1) or DOWN (+1).
    bool Move(int list, int row, int delta);
    /// The in-place description, trimmed with single blanks.
    bool SetDescription(int list, int row, const std::string& text);

private:
    CmSignal** Slot(int list, int row, int column);
};
/// DEL with a selected row, UP above the first, DOWN above the last.
SStackButtons OcpButtons(int selected, int count);

// --- conditional source replacement ------------------------------------------------------------

struct SReplacementRow
{
    CmSignal* source = nullptr;
    CGpi* condition = nullptr;  ///< shown as "Disable"
    CGpi* reserve = nullptr;
    friend bool operator==(const SReplacementRow&, const SReplacementRow&) = default;
};
struct SConditionalSourceReplacementPage
{
    std::string name;
    CmSignal* sourceToReplace = nullptr;
    std::vector<SReplacementRow> rows;

    friend bool operator==(const SConditionalSourceReplacementPage&, const SConditionalSourceReplacementPage&) = default;
    /// A row for each replacement that has a source.
    void Load(const CModule_ConditionalSourceReplacement& module);
    /// The three lists stay parallel: element i of each is row i (empty references stay empty).
    /// Here and below, a component deleted since it was dropped counts as empty (the page holds
    /// every component its rows name, so none is freed under it).
    CModule* Apply(CMatrix_Document* document, CModule* module, const BindModule& bind) const;

    std::string CellText(int row, int column) const;
    /// "Disable" is marked red on a row with a source and no condition.
    bool MarkedRed(int row) const;
    /// The drop on (row, column) (row -1 below the rows): signals on the first column copy
    /// (insert) below the rows or with the control key, else link (replace); GPIs on "Disable"
    /// or "Reserve" of a row link.
    uint32_t DropEffect(int row, int column, const CMatrix_Component* first, bool control) const;
    /// Copy inserts a row per dragged signal in drag order at `row` (appends below the rows);
    /// link walks the rows from `row` with the dragged items, one row each, setting the source
    /// from a signal and the condition (column 1) or the reserve (column 2) from a GPI.
    bool Drop(int row, int column, uint32_t effect, const std::vector<CMatrix_Component*>& dragged);
    /// DEL: the row goes; the new selection is the row now at its place, else the one before
    /// it, else none (-1).
    int Remove(int row);
    bool Move(int row, int delta);
};

// --- Ember+ function --------------------------------------------------------------------------

constexpr char kNotAFunctionMessage[] = "The parameter assigned to the field \"function\" must contain a function.";
constexpr char kMismatchQuestion[] =
    "Selected Function has mismatching argument types or count.\nUse it anyway and loose current parameter data?";

/// The function parameter, its argument types, names and the values typed for them.
struct SEmberPlusFunctionPage
{
    std::string name;
    CGadget_Parameter* function = nullptr;
    std::vector<int32_t> signature;
    std::vector<std::string> names;
    std::vector<std::string> values;

    friend bool operator==(const SEmberPlusFunctionPage&, const SEmberPlusFunctionPage&) = default;
    void Load(const CModule_EmberPlusFunction& module);
    /// The name is stored as typed.
    CModule* Apply(CMatrix_Document* document, CModule* module, const BindModule& bind) const;

    enum class EDrop
    {
        Cleared,     ///< the field was emptied: the name empties, the rows stay
        NoFunction,  ///< refused with kNotAFunctionMessage
        Ask,         ///< another signature than the current function's: kMismatchQuestion first
        Take,
    };
    /// What dropping `dropped` (null: the field emptied) leads to.
    EDrop Check(const CGadget_Parameter* dropped) const;
    /// The function taken: its name, the parameter, its signature, one empty value per argument.
    void Take(CGadget_Parameter* dropped);
    /// The value typed for argument `row`; false outside the rows.
    bool SetValue(int row, const std::string& text);
};

}  // namespace module_pages
