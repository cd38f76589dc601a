/*
 * Turns each kind page into a plain record and back again, and answers the small questions the
 * pages ask about colours, stack rows and control numbers. Load fills a record from a module, the
 * page edits it, and Apply hands a field-writing lambda to the shared apply steps. Those steps
 * call Load again on a fresh record and compare the two, so Load, operator== and the lambda of one
 * record have to cover the same fields. Stack records also carry raw pointers to the module's own
 * entries, which Apply uses to tell kept entries from removed ones. Apart from two constant tables
 * built on first use, nothing here keeps state between calls.
 */
#include "ui/dialogs/modules/module_page_rules.h"

#include "ui/dialogs/modules/module_page_apply.h"

#include <algorithm>
#include <cstring>

#include "core/cx_time.h"
#include "core/read_write_lock.h"
#include "core/utility.h"
#include "document/matrix_document.h"
#include "engine/request_queue.h"
#include "model/matrix.h"
#include "model/node.h"
#include "modules/advanced_ocp.h"
#include "modules/alarm.h"
#include "modules/apology.h"
#include "modules/audio_monitor.h"
#include "modules/auto_default.h"
#include "modules/ember_function.h"
#include "modules/multi_source_apology.h"
#include "modules/auto_fader.h"
#include "modules/camera_gain.h"
#include "modules/parameter_link.h"
#include "modules/resource_patching.h"
#include "modules/simple_ocp.h"
#include "modules/source_replacement.h"
#include "modules/summing_matrix_control.h"
#include "modules/switch_via_blind.h"
#include "modules/tag_modifier.h"
#include "modules/timer_base.h"
#include "modules/usage_indicator.h"
#include "modules/priority_stack.h"
#include "modules/toggle_logic.h"
#include "panels/button_bitmap.h"
#include "timing/gpi.h"

namespace module_pages {

namespace {

// Cut from the front of a class name to give the wizard's text; a name that does not start with it
// is shown whole.
constexpr char kModulePrefix[] = "CModule_";
}  // namespace

const std::vector<SKindPage>& KindPages()
{
    // A function-local static is built on the first call, so the class objects are asked for at
    // run time and not during static initialisation. The returned reference stays valid
    // afterwards, and callers may keep pointers to its rows.
    static const std::vector<SKindPage> table = {
        {CModule_Alarm::GetThisClass(), "CPropertyPage_Module_Alarm"},
        {CModule_AlarmStack::GetThisClass(), "CPropertyPage_Module_AlarmStack"},
        {CModule_AdvancedOCP::GetThisClass(), "CPropertyPage_Module_AdvancedOCP"},
        {CModule_PriorityStack::GetThisClass(), "CPropertyPage_Module_PriorityStack"},
        {CModule_PriorityStackLogic::GetThisClass(), "CPropertyPage_Module_PriorityStackLogic"},
        {CModule_ConditionalSourceReplacement::GetThisClass(), "CPropertyPage_Module_ConditionalSourceReplacement"},
        {CModule_Apology::GetThisClass(), "CPropertyPage_Module_Apology"},
        {CModule_ApologyMultiSource::GetThisClass(), "CPropertyPage_Module_ApologyMultiSource"},
        {CModule_AudioMonitor::GetThisClass(), "CPropertyPage_Module_AudioMonitor"},
        {CModule_AutoDefault::GetThisClass(), "CPropertyPage_Module_AutoDefault"},
        {CModule_Mx33::GetThisClass(), "CPropertyPage_Module_Mx33"},
        {CModule_Mx34::GetThisClass(), "CPropertyPage_Module_Mx34"},
        {CModule_ParameterLink::GetThisClass(), "CPropertyPage_Module_ParameterLink"},
        {CModule_ParameterSplit::GetThisClass(), "CPropertyPage_Module_ParameterSplit"},
        {CModule_SimpleOCP::GetThisClass(), "CPropertyPage_Module_SimpleOCP"},
        {CModule_ToggleLogic::GetThisClass(), "CPropertyPage_Module_ToggleLogic"},
        {CModule_SumMatrixControl::GetThisClass(), "CPropertyPage_Module_SumMatrixControl"},
        {CModule_SonyCameraGain::GetThisClass(), "CPropertyPage_Module_SonyCameraGain"},
        {CModule_AutoFader::GetThisClass(), "CPropertyPage_Module_AutoFader"},
        {CModule_TimerBase::GetThisClass(), "CPropertyPage_Module_TimerBase"},
        {CModule_UsageIndicator::GetThisClass(), "CPropertyPage_Module_UsageIndicator"},
        {CModule_TagModifier::GetThisClass(), "CPropertyPage_Module_TagModifier"},
        {CModule_SwitchViaBlind::GetThisClass(), "CPropertyPage_Module_SwitchViaBlind"},
        {CModule_EmberPlusFunction::GetThisClass(), "CPropertyPage_Module_EmberPlusFunction"},
    };
    return table;
}

// Compares class pointers and does not walk base classes, so a class derived from a listed one
// gets null until it has a row of its own.
const char* PageForClass(const CRuntimeClass* moduleClass)
{
    for (const SKindPage& row : KindPages())
        if (row.module == moduleClass)
            return row.page;
    return nullptr;
}

// Walks the runtime class registry instead of the page table, so a kind without a page is still
// offered, with hasPage false.
std::vector<SModuleKindChoice> ModuleKindChoices()
{
    std::vector<SModuleKindChoice> kinds;
    const CRuntimeClass* base = CModule::GetThisClass();
    CRuntimeClass::ForEachRegistered([&](const CRuntimeClass* cls) {
        // The base is ruled out by pointer, aliases by their flag, and the rest must derive from
        // CModule.
        if (cls == base || cls->m_bAlias || !cls->IsDerivedFrom(base))
            return;
        std::string text = cls->m_lpszClassName;
        // rfind with start position 0 can match only at the front, which makes it a prefix test:
        // "CModule_Alarm" becomes "Alarm", while a name holding the prefix further in is left
        // alone.
        if (text.rfind(kModulePrefix, 0) == 0)
            text.erase(0, std::strlen(kModulePrefix));
        kinds.push_back({text, cls, PageForClass(cls) != nullptr});
    });
    // The registry's order says nothing to a user, so the list is ordered by the shown text. The
    // comparison is by byte value, so capitals come before small letters.
    std::sort(kinds.begin(), kinds.end(), [](const auto& a, const auto& b) { return a.text < b.text; });
    return kinds;
}

std::string RowText(const CMatrix_Component* component) { return component ? component->GetShortName() : kIdleText; }

std::string SampleText(const std::string& name) { return name.empty() ? kSampleText : name; }

// --- colour rules ------------------------------------------------------------------------------

ColorSet PlainColors(ColorValue text, ColorValue background)
{
    // The key colour is derived last because it is taken from the first pair, which has to be set
    // by then.
    ColorSet colors;
    colors.Init();
    colors.Pair1() = {text, background};
    colors.Pair2() = colors.Pair1();
    colors.DeriveFromFirstPair();
    return colors;
}

bool Blinks(const ColorSet& colors) { return colors.PairsDiffer(); }

void SetBlink(ColorSet& colors, bool on)
{
    // Copied by value, because the set is changed next. With blinking on, black on green gets
    // green on black as its second pair; a pair of two equal colours swaps to itself, and the set
    // then still counts as not blinking.
    const ColorPair first = colors.Pair1();
    colors.SetSecondPair(on ? ColorPair{first.second, first.first} : first);
}

// With `blink` on, the second pair is left as it was, so a blink pair chosen earlier survives a
// new panel pair.
void SetPanelPair(ColorSet& colors, const ColorPair& pair, bool blink)
{
    colors.SetFirstPair(pair);
    // Without blinking the pairs must stay equal, since Blinks() knows the state only from their
    // difference; a second pair left behind would make the set blink.
    if (!blink)
        colors.SetSecondPair(colors.Pair1());
}

void SetBlinkPair(ColorSet& colors, const ColorPair& pair) { colors.SetSecondPair(pair); }

// The setter takes a whole pair, so the text half is fixed to black and only the background is
// chosen.
void SetKeyColor(ColorSet& colors, ColorValue background) { colors.SetDerivedColor({kColorBlack, background}); }

void CopyKeyColor(ColorSet& colors) { colors.DeriveFromFirstPair(); }

// --- stack rules -------------------------------------------------------------------------------

SStackButtons StackButtons(int selected, int count)
{
    // Also covers an empty list, where no index is below `count`, and a selection of -1.
    if (selected < 0 || selected >= count)
        return {};
    // The order is remove, up, down. With 4 rows: row 0 may go or move down, row 1 may do all
    // three, row 2 may go or move up but not change places with the bottom row, and row 3 may do
    // nothing.
    return {selected < count - 1, selected > 0 && selected < count - 1, selected < count - 2};
}

uint32_t StackDropEffect(int row, int count, bool control)
{
    if (row < 0 || row >= count)
        return kDropNone;
    // The condition groups as (bottom row or control) before the choice. With 3 rows, row 2 gives
    // copy, row 0 gives link, and row 0 with control gives copy. The bottom row is never replaced
    // through this effect, only pushed down by an insert.
    return row == count - 1 || control ? kDropCopy : kDropLink;
}

bool IsBooleanInput(const CMatrix_Component* component)
{
    // A dynamic_cast of null gives null, so a missing component counts as no input and needs no
    // test by the caller.
    return dynamic_cast<const IBooleanState*>(component) != nullptr;
}

// --- alarm -------------------------------------------------------------------------------------

const std::vector<std::pair<const char*, int32_t>>& AlarmPriorities()
{
    // The position in this list is what SAlarmPage stores as priorityIndex. Load and Apply both
    // translate through it, so rows can be reordered without touching either, as long as the
    // drop-down is filled from the same list.
    static const std::vector<std::pair<const char*, int32_t>> list = {
        {"Critical", CModule_Alarm::kPriorityCritical}, {"High", CModule_Alarm::kPriorityHigh},
        {"Normal", CModule_Alarm::kPriorityNormal},     {"Low", CModule_Alarm::kPriorityLow},
        {"Very Low", CModule_Alarm::kPriorityVeryLow},
    };
    return list;
}

int PriorityIndex(int32_t priority)
{
    const auto& list = AlarmPriorities();
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].second == priority)
            return static_cast<int>(i);
    return -1;
}

// Also runs inside the apply steps to find out whether anything changed. A field left out here
// would keep its default in that comparison, and an unchanged page could then look edited.
void SAlarmPage::Load(const CModule_Alarm& alarm)
{
    name = alarm.GetName();
    trigger = alarm.GetTrigger();
    dependentSignal = alarm.GetDependentSignal();
    secondarySignal = alarm.GetSecondarySignal();
    enable = alarm.GetEnable();
    signalledGpo = alarm.GetSignalledGpo();
    inheritColors = alarm.GetInheritColors();
    acknowledgeRequired = alarm.GetAcknowledgeRequired();
    showInStackAfterAcknowledge = alarm.GetShowInStackAfterAcknowledge();
    allowNuisance = alarm.GetAllowNuisance();
    voiceMessage = alarm.GetVoiceMessage();
    nonSignalled.Assign(alarm.GetNonSignalledColors());
    signalled.Assign(alarm.GetSignalledColors());
    processing.Assign(alarm.GetProcessingColors());
    // A priority that is not in the list becomes -1, which Apply takes as "leave it".
    priorityIndex = PriorityIndex(alarm.GetPriority());
}

// The lambda writes from this record, while the name comes from the collapsed copy the apply steps
// make. Names that differ only in extra blanks therefore compare equal, and such an edit alone
// writes nothing. The lambda runs before the call returns, so capturing `this` holds.
CModule* SAlarmPage::Apply(CMatrix_Document* document, CModule* module, const BindModule& bind) const
{
    // A priority outside the list shows no selection and stays as it is.
    return ApplyModuleRecord<CModule_Alarm>(document, module, bind, *this, [this](CModule_Alarm& alarm, CMatrix_Document&) {
        alarm.SetTrigger(trigger);
        alarm.SetDependentSignal(dependentSignal);
        alarm.SetSecondarySignal(secondarySignal);
        alarm.SetSignalledGpo(signalledGpo);
        alarm.SetEnable(enable);
        alarm.SetInheritColors(inheritColors);
        alarm.SetAcknowledgeRequired(acknowledgeRequired);
        alarm.SetShowInStackAfterAcknowledge(showInStackAfterAcknowledge);
        alarm.SetAllowNuisance(allowNuisance);
        alarm.SetVoiceMessage(voiceMessage);
        ColorSet colors;
        colors.Assign(signalled);
        alarm.SetSignalledColors(colors);
        colors.Assign(processing);
        alarm.SetProcessingColors(colors);
        colors.Assign(nonSignalled);
        alarm.SetNonSignalledColors(colors);
        // The range test keeps -1 and any index past the end from reaching the list. Index 2, for
        // example, writes kPriorityNormal.
        if (priorityIndex >= 0 && priorityIndex < static_cast<int>(AlarmPriorities().size()))
            alarm.SetPriority(AlarmPriorities()[static_cast<size_t>(priorityIndex)].second);
    });
}

// --- alarm stack -------------------------------------------------------------------------------

void SAlarmStackPage::Load(const CModule_AlarmStack& stack)
{
    name = stack.GetName();
    displayAlarmNames = stack.GetDisplayAlarmNames();
    allowNuisance = stack.GetAllowNuisance();
    // A new record already holds an Idle row, which has to go before the alarms are read or it
    // would stand above them.
    rows.clear();
    // Empty slots are skipped. Apply stores the Idle row as one, so taking it as a row here would
    // show it beside the Idle row added below.
    for (int i = 0; i < stack.GetAlarmCount(); ++i)
        if (CModule_Alarm* alarm = stack.GetAlarm(i))
            rows.push_back({alarm, ColorSet{}});
    // Only the Idle row carries colours. Alarm rows keep an empty ColorSet, here and in
    // InsertAlarm, so that a row dropped again compares equal to the loaded one.
    SAlarmStackRow idle{nullptr, ColorSet{}};
    idle.colors.Assign(stack.GetColors());
    rows.push_back(idle);
}

// With rows A and Idle, row 1 gives A, new, Idle, while row 2 is refused, so Idle stays last. An
// alarm that is already in the list is not looked for.
bool SAlarmStackPage::InsertAlarm(int row, CModule_Alarm* alarm)
{
    if (!alarm || row < 0 || row >= static_cast<int>(rows.size()))
        return false;
    rows.insert(rows.begin() + row, SAlarmStackRow{alarm, ColorSet{}});
    return true;
}

CModule* SAlarmStackPage::Apply(CMatrix_Document* document, CModule* module, const BindModule& bind) const
{
    return ApplyModuleRecord<CModule_AlarmStack>(document, module, bind, *this, [this](CModule_AlarmStack& stack, CMatrix_Document&) {
        // Compared before it is set, because the latch is reset only when the setting really
        // changes; an edit of the name or the rows leaves the latch alone.
        if (stack.GetAllowNuisance() != allowNuisance)
        {
            stack.SetAllowNuisance(allowNuisance);
            stack.ResetNuisanceLatch();
        }
        stack.SetDisplayAlarmNames(displayAlarmNames);
        // Every row in order, Idle included: the array ends with one empty slot.
        stack.RemoveAllAlarms();
        for (const SAlarmStackRow& row : rows)
            stack.AddAlarm(row.alarm);
        ColorSet idle;
        // The idle colours sit on the last row. A record without rows falls back to the colours a
        // new page starts with, which also keeps back() from being called on an empty vector.
        idle.Assign(rows.empty() ? PlainColors(kColorBlack, 0x00FF00) : rows.back().colors);
        stack.SetColors(idle);
    });
}

// --- priority stack ----------------------------------------------------------------------------

void SPriorityStackPage::Load(const CModule_PriorityStack& stack)
{
    name = stack.GetName();
    // Both lists start with a placeholder row in a new record, so they are emptied first. Each row
    // remembers its entry, which Apply later needs to keep that entry.
    colours.clear();
    pictures.clear();
    for (int i = 0; i < stack.GetColourEntryCount(); ++i)
        if (CModule_PriorityStackEntry* entry = stack.GetColourEntry(i))
            colours.push_back({entry->GetInput(), entry->GetColors(), nullptr, entry});
    for (int i = 0; i < stack.GetPictureEntryCount(); ++i)
        if (CModule_PriorityStackEntry* entry = stack.GetPictureEntry(i))
            pictures.push_back({entry->GetInput(), ColorSet{}, entry->GetPicture(), entry});
    // Only an empty list gets a placeholder; otherwise the last stored entry is the bottom row.
    // Apply writes the placeholder as an entry like any other row, so it comes back as a real one
    // on the next Load.
    if (colours.empty())
        colours.push_back({nullptr, PlainColors(kColorBlack, 0x00FF00)});
    if (pictures.empty())
        pictures.push_back({});
}

CModule* SPriorityStackPage::Apply(CMatrix_Document* document, CModule* module, const BindModule& bind) const
{
    CModule* result = ApplyModuleRecord<CModule_PriorityStack>(
        document, module, bind, *this, [this](CModule_PriorityStack& stack, CMatrix_Document& doc) {
            const std::vector<CModule_PriorityStackEntry*> old = stack.TakeAllEntries();
            // The entries of both lists were taken out together, so they are checked against both.
            // Checked against the colour rows alone, entries used only by pictures would be
            // deleted while still in use.
            std::vector<SPriorityStackRow> kept = colours;
            kept.insert(kept.end(), pictures.begin(), pictures.end());
            ParkRemovedEntries(old, kept);
            // Rows read from an entry keep it (its identity stays); a row listed twice gets a new one.
            std::vector<CModule_PriorityStackEntry*> used;
            // `used` is shared by the colour and picture loops, so an entry is handed out once
            // across both. Rows holding E1, E1 and null get E1 and two new entries; sharing E1
            // would let the second row overwrite the first row's input.
            auto entryFor = [&](const SPriorityStackRow& row) {
                CModule_PriorityStackEntry* entry = row.entry;
                if (!entry || std::find(used.begin(), used.end(), entry) != used.end())
                    entry = new CModule_PriorityStackEntry(&doc.GetCommissioner());
                used.push_back(entry);
                entry->SetInput(row.input);
                return entry;
            };
            for (const SPriorityStackRow& row : colours)
            {
                CModule_PriorityStackEntry* entry = entryFor(row);
                ColorSet colors;
                colors.Assign(row.colors);
                entry->SetColors(colors);
                stack.AddColourEntry(entry);
            }
            for (const SPriorityStackRow& row : pictures)
            {
                CModule_PriorityStackEntry* entry = entryFor(row);
                // The matrix is asked only when the picture differs from the one the entry holds,
                // so an unchanged row leaves its holder untouched.
                if (row.picture != entry->GetPicture())
                    doc.GetMatrix().InternButtonBitmap(entry->PictureHolder(), row.picture, false, false);
                stack.AddPictureEntry(entry);
            }
        });
    // Runs after the apply steps have returned, so their engine lock guard is gone by now. It also
    // runs when the record was equal and nothing was written; a null result, as without a
    // document, fails the cast and schedules nothing.
    if (auto* stack = dynamic_cast<CModule_PriorityStack*>(result))
        stack->ScheduleEvaluation(10);
    return result;
}

CAsset_ButtonBitmap* PictureFromBitmap(CMatrix_Document& document, int width, int height,
                                       const std::function<uint32_t(int x, int y)>& pixel)
{
    // -1 marks a size no key picture has. Both sides must match exactly, as nothing is scaled or
    // cropped.
    int32_t kind = -1;
    if (width == 36 && height == 24)
        kind = eeLcdPicture_36x24;
    else if (width == 64 && height == 32)
        kind = eeLcdPicture_64x32;
    if (kind < 0)
        return nullptr;
    LcdPixelBuffer plane;
    plane.Initialise(kind);
    // Rows come first in the buffer, so the index is [y][x] while the callback takes x, y. Only a
    // value of exactly 0 lights a pixel: opaque black with its alpha byte, 0xFF000000, would stay
    // unlit, so the callback has to return the colour without alpha.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            plane.pixels[y][x] = pixel(x, y) == 0 ? 1 : 0;
    CAsset_LcdButtonBitmap* picture = CAsset_LcdButtonBitmap::Create(&document.GetCommissioner(), kind);
    if (picture)
        picture->SetPixels(plane);
    return picture;
}

// --- priority stack logic ----------------------------------------------------------------------

void SPriorityStackLogicPage::Load(const CModule_PriorityStackLogic& stack)
{
    name = stack.GetName();
    // Unlike the priority stack, no row is added when the module has no entries: the default Idle
    // row is cleared and the list stays empty.
    rows.clear();
    for (int i = 0; i < stack.GetEntryCount(); ++i)
        if (CModule_PriorityStackLogicEntry* entry = stack.GetEntry(i))
            rows.push_back({entry->GetInput(), entry->GetOutput(), entry});
}

bool SPriorityStackLogicPage::Drop(int row, int column, uint32_t effect, const std::vector<CMatrix_Component*>& dragged)
{
    // Copy ignores the column: each boolean component becomes a new row with that input and no
    // output. The setter passed here is never called, because DropInputs uses it only for effects
    // other than copy.
    if (effect == kDropCopy)
        return DropInputs(rows, row, effect, dragged, [](CMatrix_Component* c) { return SPriorityStackLogicRow{c}; },
                          [](SPriorityStackLogicRow&, CMatrix_Component*) { return false; });
    return DropInputs(rows, row, effect, dragged, [](CMatrix_Component* c) { return SPriorityStackLogicRow{c}; },
                      [column](SPriorityStackLogicRow& target, CMatrix_Component* c) {
                          // A false return makes DropInputs step to the next row without counting
                          // a change. A refused component thus uses up its row: dropping a refused
                          // one and then a good one on row 0 sets row 1.
                          if (column == 1)
                          {
                              auto* gpi = dynamic_cast<CGpi*>(c);
                              if (gpi)
                                  target.output = gpi;
                              return gpi != nullptr;
                          }
                          if (!IsBooleanInput(c))
                              return false;
                          target.input = c;
                          return true;
                      });
}

CModule* SPriorityStackLogicPage::Apply(CMatrix_Document* document, CModule* module, const BindModule& bind) const
{
    return ApplyModuleRecord<CModule_PriorityStackLogic>(
        document, module, bind, *this, [this](CModule_PriorityStackLogic& stack, CMatrix_Document& doc) {
            const std::vector<CModule_PriorityStackLogicEntry*> old = stack.TakeAllEntries();
            // Runs before the rebuild and compares entry pointers only, so an entry is parked just
            // when no row names it any more.
            ParkRemovedEntries(old, rows);
            std::vector<CModule_PriorityStackLogicEntry*> used;
            for (const SPriorityStackLogicRow& row : rows)
            {
                CModule_PriorityStackLogicEntry* entry = row.entry;
                // As in the priority stack, the first row naming an entry keeps it and a repeat
                // gets a new one, so two rows never write into the same object.
                if (!entry || std::find(used.begin(), used.end(), entry) != used.end())
                    entry = new CModule_PriorityStackLogicEntry(&doc.GetCommissioner());
                used.push_back(entry);
                entry->SetInput(row.input);
                entry->SetOutput(row.output);
                stack.AddEntry(entry);
            }
        });
}

// --- toggle logic ------------------------------------------------------------------------------

bool SToggleLogicPage::operator==(const SToggleLogicPage& other) const
{
    // Pointers are compared by identity. The two-dimensional arrays go through memcmp, which
    // covers all 24 pointers of each; std::equal over them would compare the addresses of the
    // rows, not their contents. A field added to the record must be added here too, or a change to
    // it alone would not be written.
    return name == other.name && primaryTarget == other.primaryTarget &&
           std::equal(std::begin(triggers), std::end(triggers), std::begin(other.triggers)) &&
           std::memcmp(sources, other.sources, sizeof(sources)) == 0 &&
           std::memcmp(transitions, other.transitions, sizeof(transitions)) == 0;
}

void SToggleLogicPage::Load(const CModule_ToggleLogic& module)
{
    name = module.GetName();
    primaryTarget = module.GetPrimaryTarget();
    for (int r = 0; r < kRows; ++r)
    {
        triggers[r] = module.GetTrigger(r);
        for (int c = 0; c < kColumns; ++c)
        {
            sources[r][c] = module.GetSource(r, c);
            transitions[r][c] = module.GetDirectInput(r, c);
        }
    }
}

CModule* SToggleLogicPage::Apply(CMatrix_Document* document, CModule* module, const BindModule& bind) const
{
    return ApplyModuleRecord<CModule_ToggleLogic>(document, module, bind, *this, [this](CModule_ToggleLogic& toggle, CMatrix_Document&) {
        // Null cells are written like the others, so a field cleared on the page is cleared in the
        // module as well.
        toggle.SetPrimaryTarget(primaryTarget);
        for (int c = 0; c < kColumns; ++c)
            for (int r = 0; r < kRows; ++r)
                toggle.SetSource(r, c, sources[r][c]);
        for (int c = 0; c < kColumns; ++c)
            for (int r = 0; r < kRows; ++r)
                toggle.SetDirectInput(r, c, transitions[r][c]);
        for (int r = 0; r < kRows; ++r)
            toggle.SetTrigger(r, triggers[r]);
    });
}

// Row 0 has a number of its own and the others go up in steps of two: row 1 is 1644, row 2 is
// 1646, row 7 is 1656.
int ToggleTriggerId(int row) { return row == 0 ? 1643 : 1644 + 2 * (row - 1); }
// Each column spans 16 numbers, eight sources and then eight transitions. Sources of column 0 are
// 1874 to 1881 and of column 1 1890 to 1897; a row above 7 would run into the transitions.
int ToggleSourceId(int row, int column) { return 1874 + 16 * column + row; }
// Fills the upper half of each column's span: 1882 to 1889 for column 0, 1914 to 1921 for column
// 2.
int ToggleTransitionId(int row, int column) { return 1882 + 16 * column + row; }

// --- apology -----------------------------------------------------------------------------------

bool SApologyPage::operator==(const SApologyPage& other) const
{
    // Written out by hand, so a new field has to be added here too; otherwise editing only that
    // field would look like no change and OK would drop it.
    return name == other.name && targetLeft == other.targetLeft && targetRight == other.targetRight &&
           std::equal(std::begin(sources), std::end(sources), std::begin(other.sources)) &&
           std::equal(std::begin(silence), std::end(silence), std::begin(other.silence)) &&
           allSilenceGpo == other.allSilenceGpo && disableGpi == other.disableGpi &&
           manualApologyGpi == other.manualApologyGpi &&
           std::equal(std::begin(allowMono), std::end(allowMono), std::begin(other.allowMono)) &&
           std::equal(std::begin(responseTime), std::end(responseTime), std::begin(other.responseTime)) &&
           recoverFromApologyMs == other.recoverFromApologyMs && recoverFromMonoMs == other.recoverFromMonoMs &&
           thirdSourceMode == other.thirdSourceMode && crossSourceRecovery == other.crossSourceRecovery &&
           recoverFromApology == other.recoverFromApology && recoverFromMono == other.recoverFromMono &&
           detectSuspension == other.detectSuspension && suspensionMs == other.suspensionMs &&
           recoverOnSourceChange == other.recoverOnSourceChange;
}

void SApologyPage::Load(const CModule_Apology& module)
{
    name = module.GetName();
    targetLeft = module.GetLeftTarget();
    targetRight = module.GetRightTarget();
    for (int channel = 0; channel < 6; ++channel)
    {
        sources[channel] = module.GetSource(channel);
        silence[channel] = module.GetSilenceGpi(channel);
    }
    allSilenceGpo = module.GetAllSilenceGpo();
    disableGpi = module.GetDisableGpi();
    manualApologyGpi = module.GetManualGpi();
    const CModule_Apology::SSettings settings = module.GetSettings();
    for (int i = 0; i < 3; ++i)
    {
        allowMono[i] = settings.allowMono[i];
        responseTime[i] = settings.responseTime[i];
    }
    recoverFromApologyMs = settings.recoverFromApologyDelay;
    recoverFromMonoMs = settings.recoverFromMonoDelay;
    suspensionMs = settings.detectSuspensionTime;
    // The module keeps a flag and the page a choice index, turned round: true is 0 and false is 1.
    // Apply reverses this, and there any index but 0 gives false.
    thirdSourceMode = settings.apologyMode ? 0 : 1;
    crossSourceRecovery = settings.crossSourceRecovery;
    recoverFromApology = settings.recoverFromApology;
    recoverFromMono = settings.recoverFromMono;
    detectSuspension = settings.detectSuspension;
    recoverOnSourceChange = settings.recoverOnSourceChange;
}

CModule* SApologyPage::Apply(CMatrix_Document* document, CModule* module, const BindModule& bind) const
{
    return ApplyModuleRecord<CModule_Apology>(document, module, bind, *this, [this](CModule_Apology& apology, CMatrix_Document&) {
        apology.SetTargets(targetLeft, targetRight);
        for (int channel = 0; channel < 6; ++channel)
            apology.SetChannel(channel, sources[channel], silence[channel]);
        apology.SetControlGpis(allSilenceGpo, disableGpi, manualApologyGpi);
        // Collected in one block and handed over by a single call after the targets, channels and
        // GPIs, so the module gets delays, flags and mode together.
        CModule_Apology::SSettings settings;
        for (int i = 0; i < 3; ++i)
        {
            settings.allowMono[i] = allowMono[i];
            settings.responseTime[i] = responseTime[i];
        }
        settings.recoverFromApologyDelay = recoverFromApologyMs;
        settings.recoverFromMonoDelay = recoverFromMonoMs;
        settings.detectSuspensionTime = suspensionMs;
        settings.apologyMode = thirdSourceMode == 0;
        settings.crossSourceRecovery = crossSourceRecovery;
        settings.recoverFromApology = recoverFromApology;
        settings.recoverFromMono = recoverFromMono;
        settings.detectSuspension = detectSuspension;
        settings.recoverOnSourceChange = recoverOnSourceChange;
        apology.SetSettings(settings);
    });
}

SApologyEnables ApologyEnables(const CmSignal* left, const CmSignal* right)
{
    // The right target counts only while the left is set: a right target without a left one gives
    // false for both.
    return {left != nullptr, left != nullptr && right != nullptr};
}

}  // namespace module_pages
