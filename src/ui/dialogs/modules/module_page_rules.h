// The rules of the module sheet's pages, free of Qt: the kind table, the kinds the wizard offers,
// the state colour rules of the alarm and stack pages, the stack buttons and drops, and one record
// per kind page with its load from the module and its apply.
//
// Apply (every kind): under the engine lock taken exclusively (request threads read modules), the
// module is made with the configuration's commissioner when there is none yet, gets the collapsed
// name and the page's fields, joins the module list once and is marked changed. A record equal to
// what the module holds writes nothing, so OK on an unchanged page leaves the stored
// configuration as it was. Stack entries a page removed are parked for deferred deletion.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/color.h"

class CAsset_ButtonBitmap;
class CGpi;
class CMatrix_Component;
class CMatrix_Document;
class CModule;
class CModule_Alarm;
class CModule_AlarmStack;
class CModule_Apology;
class CModule_PriorityStack;
class CModule_PriorityStackEntry;
class CModule_PriorityStackLogic;
class CModule_PriorityStackLogicEntry;
class CModule_ToggleLogic;
class CmSignal;
struct CRuntimeClass;

namespace module_pages {

/// View update hints of the sheet.
constexpr int32_t kHintModuleChanged = 54;
constexpr int32_t kHintModulesAdded = 57;
constexpr int32_t kHintModuleSheetClosed = 1000;
/// Results of a modal run.
constexpr int kResultOk = 1;
constexpr int kResultCancel = 2;
constexpr int kResultWizardFinish = 12325;
/// Notification kind with which the module hears of its own change after OK or Finish.
constexpr uint32_t kSelfChangeKind = 2;
/// The sample text while the module name is empty.
constexpr char kSampleText[] = "<Text>";
constexpr char kIdleText[] = "Idle";

/// One row of the kind table: the module class and the page's name (matched by exact class).
struct SKindPage
{
    const CRuntimeClass* module;
    const char* page;
};
/// The kinds that have a page here, in the table's order.
const std::vector<SKindPage>& KindPages();
/// The page of exactly that module class; null when it has none.
const char* PageForClass(const CRuntimeClass* moduleClass);

/// One kind the wizard offers: the class name without "CModule_", sorted by that text.
struct SModuleKindChoice
{
    std::string text;
    const CRuntimeClass* module;
    bool hasPage;
};
/// Every registered class derived from CModule (CModule itself and old names left out).
std::vector<SModuleKindChoice> ModuleKindChoices();

/// The display text of a component in a list: its short name, or "Idle" for none.
std::string RowText(const CMatrix_Component* component);
/// The module name as sample text, or "<Text>" while it is empty.
std::string SampleText(const std::string& name);

// --- colour rules ------------------------------------------------------------------------------

/// Both shown pairs the same (text, background) and the key colour the palette colour of the
/// background.
ColorSet PlainColors(ColorValue text, ColorValue background);
/// The set blinks: its second pair differs from its first.
bool Blinks(const ColorSet& colors);
/// Blink on: the second pair is the first with its colours exchanged; off: equal to the first.
void SetBlink(ColorSet& colors, bool on);
/// The panel pair: the first pair (a key colour that followed the background follows the new
/// one); without blinking the second pair follows.
void SetPanelPair(ColorSet& colors, const ColorPair& pair, bool blink);
/// The blink pair.
void SetBlinkPair(ColorSet& colors, const ColorPair& pair);
/// The key colour: the palette colour of `background`.
void SetKeyColor(ColorSet& colors, ColorValue background);
/// CPY: the key colour becomes the palette colour of the panel background.
void CopyKeyColor(ColorSet& colors);
/// The key colour (the palette colour shown on hardware keys).
inline ColorValue KeyColor(const ColorSet& colors) { return colors.DerivedColor(); }

// --- stack rules -------------------------------------------------------------------------------

struct SStackButtons
{
    bool remove = false;
    bool up = false;
    bool down = false;
    friend bool operator==(const SStackButtons&, const SStackButtons&) = default;
};
/// DEL, UP and DOWN for the selected row (-1 or any other index outside: none) of `count` rows;
/// the last row is the bottom row, which neither moves nor goes, and nothing moves below it.
SStackButtons StackButtons(int selected, int count);
/// Moves or removes rows by those rules; false (nothing changed) where a button would be off.
template <class T>
bool StackRemove(std::vector<T>& rows, int selected)
{
    if (!StackButtons(selected, static_cast<int>(rows.size())).remove)
        return false;
    rows.erase(rows.begin() + selected);
    return true;
}
template <class T>
bool StackMove(std::vector<T>& rows, int selected, int delta)
{
    const SStackButtons buttons = StackButtons(selected, static_cast<int>(rows.size()));
    if (!(delta < 0 ? buttons.up : buttons.down))
        return false;
    std::swap(rows[selected], rows[selected + delta]);
    return true;
}

/// Drop effects of the stack lists.
constexpr uint32_t kDropNone = 0;
constexpr uint32_t kDropCopy = 1;
constexpr uint32_t kDropLink = 4;
/// A boolean-state input over row `row` of `count`: copy (insert) on the bottom row or with the
/// control key, else link (replace); none off the rows.
uint32_t StackDropEffect(int row, int count, bool control);
/// Whether a component can be a stack input (it has a boolean state).
bool IsBooleanInput(const CMatrix_Component* component);

// --- the records -------------------------------------------------------------------------------

/// What the sheet is told when a page has made or bound its module.
using BindModule = std::function<void(CModule*)>;

struct SAlarmPage
{
    std::string name;
    CGpi* trigger = nullptr;
    CmSignal* dependentSignal = nullptr;
    CmSignal* secondarySignal = nullptr;
    CGpi* enable = nullptr;
    CGpi* signalledGpo = nullptr;
    bool inheritColors = true;
    bool acknowledgeRequired = true;
    bool showInStackAfterAcknowledge = false;
    bool allowNuisance = false;
    int priorityIndex = -1;  ///< -1 none: the module keeps its priority
    std::string voiceMessage;
    ColorSet nonSignalled = PlainColors(kColorBlack, 0x00FF00);
    ColorSet signalled = PlainColors(kColorBlack, 0x0000FF);
    ColorSet processing = PlainColors(kColorBlack, 0xC0C0C0);

    friend bool operator==(const SAlarmPage&, const SAlarmPage&) = default;
    void Load(const CModule_Alarm& alarm);
    /// The alarm (made when `module` is null); null without a document.
    CModule* Apply(CMatrix_Document* document, CModule* module, const BindModule& bind) const;
};
/// The list of the priority drop-down and its values ("Critical" 20 .. "Very Low" -20).
const std::vector<std::pair<const char*, int32_t>>& AlarmPriorities();
/// The list index of a priority; -1 for a value not in the list.
int PriorityIndex(int32_t priority);

struct SAlarmStackRow
{
    CModule_Alarm* alarm = nullptr;  ///< null: the Idle row
    ColorSet colors;
    friend bool operator==(const SAlarmStackRow&, const SAlarmStackRow&) = default;
};
struct SAlarmStackPage
{
    std::string name;
    bool allowNuisance = false;
    bool displayAlarmNames = false;
    /// The alarms in stack order, then the Idle row with the idle colours.
    std::vector<SAlarmStackRow> rows{SAlarmStackRow{nullptr, PlainColors(kColorBlack, 0x00FF00)}};

    friend bool operator==(const SAlarmStackPage&, const SAlarmStackPage&) = default;
    void Load(const CModule_AlarmStack& stack);
    /// An alarm dropped on row `row`: inserted above it (never below Idle); false off the rows.
    bool InsertAlarm(int row, CModule_Alarm* alarm);
    CModule* Apply(CMatrix_Document* document, CModule* module, const BindModule& bind) const;
};

struct SPriorityStackRow
{
    CMatrix_Component* input = nullptr;  ///< null: "Idle"
    ColorSet colors;
    CAsset_ButtonBitmap* picture = nullptr;
    /// The module's entry the row was read from (kept on apply); null for a new row.
    CModule_PriorityStackEntry* entry = nullptr;
    friend bool operator==(const SPriorityStackRow&, const SPriorityStackRow&) = default;
};
struct SPriorityStackPage
{
    std::string name;
    std::vector<SPriorityStackRow> colours{SPriorityStackRow{nullptr, PlainColors(kColorBlack, 0x00FF00)}};
    std::vector<SPriorityStackRow> pictures{SPriorityStackRow{}};

    friend bool operator==(const SPriorityStackPage&, const SPriorityStackPage&) = default;
    void Load(const CModule_PriorityStack& stack);
    CModule* Apply(CMatrix_Document* document, CModule* module, const BindModule& bind) const;
};
/// The drop of boolean-state components on row `row` of a stack with `effect`: copy inserts new
/// rows (made by `make`) at the row, appending without one; link sets the inputs from the row on.
/// Components without a boolean state are skipped. True when a row changed.
template <class Row, class MakeRow, class SetInput>
bool DropInputs(std::vector<Row>& rows, int row, uint32_t effect, const std::vector<CMatrix_Component*>& dragged,
                MakeRow make, SetInput set)
{
    bool changed = false;
    int at = row < 0 ? static_cast<int>(rows.size()) : row;
    for (CMatrix_Component* component : dragged)
    {
        if (effect == kDropCopy)
        {
            if (!IsBooleanInput(component))
                continue;
            rows.insert(rows.begin() + std::min<int>(at, static_cast<int>(rows.size())), make(component));
        }
        else
        {
            if (at < 0 || at >= static_cast<int>(rows.size()))
                break;
            if (!set(rows[at], component))
            {
                ++at;
                continue;
            }
        }
        ++at;
        changed = true;
    }
    return changed;
}
/// A picture of 36 x 24 (kind 0) or 64 x 32 (kind 1) pixels from a bitmap: a pixel of colour 0
/// is lit. Null for any other size.
CAsset_ButtonBitmap* PictureFromBitmap(CMatrix_Document& document, int width, int height,
                                       const std::function<uint32_t(int x, int y)>& pixel);

struct SPriorityStackLogicRow
{
    CMatrix_Component* input = nullptr;
    CGpi* output = nullptr;
    CModule_PriorityStackLogicEntry* entry = nullptr;
    friend bool operator==(const SPriorityStackLogicRow&, const SPriorityStackLogicRow&) = default;
};
struct SPriorityStackLogicPage
{
    std::string name;
    /// A new module starts with one "Idle" row; an existing one shows its entries.
    std::vector<SPriorityStackLogicRow> rows{SPriorityStackLogicRow{}};

    friend bool operator==(const SPriorityStackLogicPage&, const SPriorityStackLogicPage&) = default;
    void Load(const CModule_PriorityStackLogic& stack);
    /// A drop on column `column` of `row`: column 1 takes GPIs as outputs only.
    bool Drop(int row, int column, uint32_t effect, const std::vector<CMatrix_Component*>& dragged);
    CModule* Apply(CMatrix_Document* document, CModule* module, const BindModule& bind) const;
};

struct SToggleLogicPage
{
    static constexpr int kRows = 8;
    static constexpr int kColumns = 3;
    std::string name;
    CmSignal* primaryTarget = nullptr;
    CGpi* triggers[kRows] = {};
    CmSignal* sources[kRows][kColumns] = {};
    CGpi* transitions[kRows][kColumns] = {};

    bool operator==(const SToggleLogicPage& other) const;
    void Load(const CModule_ToggleLogic& module);
    CModule* Apply(CMatrix_Document* document, CModule* module, const BindModule& bind) const;
};
/// Control numbers of the toggle page: the trigger of row r, the source and the transition of
/// row r and column c.
int ToggleTriggerId(int row);
int ToggleSourceId(int row, int column);
int ToggleTransitionId(int row, int column);

struct SApologyPage
{
    std::string name;
    CmSignal* targetLeft = nullptr;
    CmSignal* targetRight = nullptr;
    /// Sources 1L, 1R, 2L, 2R, 3L, 3R and their silence GPIs.
    CmSignal* sources[6] = {};
    CGpi* silence[6] = {};
    CGpi* allSilenceGpo = nullptr;
    CGpi* disableGpi = nullptr;
    CGpi* manualApologyGpi = nullptr;
    bool allowMono[3] = {false, false, false};
    uint32_t responseTime[3] = {10000, 10000, 10000};  ///< sources 1, 2, 3
    uint32_t recoverFromApologyMs = 30000;
    uint32_t recoverFromMonoMs = 20000;
    int thirdSourceMode = 0;  ///< 0 "Apology", 1 "Backup"
    bool crossSourceRecovery = true;
    bool recoverFromApology = true;
    bool recoverFromMono = true;
    bool detectSuspension = false;
    uint32_t suspensionMs = 0;
    bool recoverOnSourceChange = false;

    bool operator==(const SApologyPage& other) const;
    void Load(const CModule_Apology& module);
    CModule* Apply(CMatrix_Document* document, CModule* module, const BindModule& bind) const;
};
/// The apology page's enable chain: the right target while the left is set; the right-channel
/// source fields while both are.
struct SApologyEnables
{
    bool rightTarget;
    bool rightSources;
};
SApologyEnables ApologyEnables(const CmSignal* left, const CmSignal* right);

}  // namespace module_pages
