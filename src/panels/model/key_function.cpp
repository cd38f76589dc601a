/*
 * Answers what the editor needs to know about a key function from its code: its names, the
 * component classes it accepts, its style groups and whether it takes or keeps an attachment. The
 * names come from one table reached through FindKeyFunction, while the other answers come from
 * separate lists of codes that do not consult the table. All data is constant, so calls need no
 * order. A new function needs a row in the table and a decision in each list, because a code that
 * is not listed silently gets the fallback answer.
 */
#include "panels/model/key_function.h"

#include <algorithm>
#include <array>

namespace key_function_detail {

// Rows must stay in ascending order without gaps, because the index is computed from the code.
// Each text is a command description, a line feed and then the short name; the description may be
// empty, but the line feed stays. The internal name is no substitute for the displayed one: 32801
// is "Target" internally and "Display Source" on screen.
constexpr SKeyFunctionInfo kFunctions[kKeyFunctionCount] = {
    {32800, "Blank", "Leertaste Einfügen\nLeerfeld", "Insert Blank\nBlank"},
    {32801, "Target", "Quelle Anzeigen Taste Einfügen\nQuelle Anzeige", "Insert Display Source Button\nDisplay Source"},
    {32802, "Source", "Senken Anzeigen Taste Einfügen\nSenke Anzeigen", "Insert Display Target Button\nDisplay Target"},
    {32803, "Enter", "Entertaste Einfügen\nEnter", "Insert Enter button\nEnter"},
    {32804, "Escape", "Escapetaste Einfügen\nEscape", "Insert Escape button\nEscape"},
    {32805, "Layer", "Ebenentaste Einfügen\nEbene", "Insert Layer button\nLayer"},
    {32806, "Shift", "Shifttaste Einfügen\nShift", "Insert Shift button\nShift"},
    {32807, "SignalSource", "Quellentaste Einfügen\nQuelle", "Insert Source button\nSource"},
    {32808, "SignalTarget", "Senkentaste Einfügen\nSenke", "Insert Target button\nTarget"},
    {32809, "Take", "Quellen / Senke Verbinden (TAKE)\nTAKE", "Connect Source/Target (TAKE)\nTAKE"},
    {32810, "Family", "Familientaste Einfügen\nFamilie", "Insert Family button\nFamily"},
    {32811, "MoreFamily", "Nächstetaste (Familie) Einfügen\nNächste Familie", "Insert ''Next Family'' button\nNext Family"},
    {32812, "Next", "Nächstetaste Einfügen\nNächste", "Insert ''Next'' button\nNext"},
    {32813, "FamilySignalSource", "Familien Quellentaste Einfügen\nFamilien Quelle", "Insert Family Input button\nFamily Input"},
    {32814, "Main", "\nMain", "\nMain"},
    {32815, "Group", "\nGroup", "\nGroup"},
    {32816, "Back", "\nZurück", "\nPrevious"},
    {32817, "BackToSource", "\nPrevious Sources", "\nPrevious Sources"},
    {32818, "BackToTarget", "\nPrevious Targets", "\nPrevious Targets"},
    {32819, "LayerDisplay", "Ebene Anzeigen Taste Einfügen\nEbene Anzeige", "Insert Display Layer Button\nDisplay Layer"},
    {32820, "Control", "\nSteuern (GPI, Gadgets etc...)", "\nControl e.g. GPIs, Gadgets..."},
    {32821, "SignalSourceOfTarget", "\nQuelle der Senke", "\nSource of Target"},
    {32822, "Link", "\nBedienteil Wechsel", "\nChange Panel"},
    {32823, "Lock", "\nSenke Sperren", "\nLock Target"},
    {32824, "Blind", "\nBlind-Quelle", "\nBlind-Source"},
    {32825, "TargetOfSource", "\nSenke der Quelle", "\nTarget of Source"},
    {32826, "SignalSourceReference", "Quellen Referenz Taste Einfügen\nQuellen Referenz", "Insert Source Reference button\nReference Source"},
    {32827, "SignalTargetReference", "Senken Referenz Taste Einfügen\nSenken Referenz", "Insert Target Reference Button\nTarget Reference"},
    {32828, "Generic", "\nAllgemeine Taste", "\nGeneric Button\n"},
    {32829, "Enable", "Verbindungs Freigabe (ENABLE)\nENABLE", "Enable Connection\nENABLE"},
    {32830, "LayerOnce", "\"One Shot\" Ebenentaste Einfügen\n\"One Shot\" Ebene", "Insert \"One Shot\" Layer Button\nOne Shot Layer"},
    {32831, "SignalPreview", "Vorschautaste Einfügen\nVorschau", "Insert Preview Button\nPreview"},
    {32832, "Monitoring", "\nSenken Verbinden", "\nConnect Targets"},
    {32833, "AssignNode", "\nZuweisen GPI -> Koppelpunkte", "\nAssign GPI to Switchable Node"},
    {32834, "AssignTally", "\nZuweisen Tally -> GPO", "\nAssign Tally to GPO"},
    {32835, "Mimic", "\nMimic", "\nMimic"},
    {32836, "Insert", "Signal Einfügen\nEinfügen", "Insert button\nInsert"},
    {32837, "Induce", "\nInduce Label Text", "\nInduce Label Text"},
    {32838, "Queue", "\nQueue Control", "\nQueue Control"},
    {32839, "Storage", "\nSpeichergruppen", "\nStorage Groups"},
    {32840, "Misc", "\nVerschiedenes", "\nMiscellaneous"},
    {32841, "Swap", "\nKanaltausch", "\nChannel Swap"},
    {32842, "Timer", "\nTimer", "\nTimer"},
    {32843, "Multi-Target", "Mehrfach Senken\nMehrfach Senken", "Multi Target\nMulti Target"},
    {32844, "Targets", "Mehrfach Senken der Quelle\nMehrfach Senken der Quelle", "Multi Target from Source\nMulti Target from Source"},
    {32845, "Assign GPI", "\nZuweisen mehrer GPIs -> GPO", "\nAssign Multiple GPIs to GPO"},
    {32846, "Push To Talk", "\nPush To Talk", "\nPush To Talk"},
    {32847, "Rotate Targets", "Senkentaste Einfügen\nSenke aus View", "Insert Target button\nRotate Targets"},
    {32848, "Rotate Sources", "Quellentaste Einfügen\nQuellen Rotation", "Insert Source button\nRotate Source"},
};

bool IsOneOf(int32_t code, std::initializer_list<int32_t> codes)
{
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// These arrays have static storage because KeyFunctionAcceptedClassNames returns spans over them;
// a local array would be gone when the caller reads it.
constexpr const char* kAnyComponent[] = {"CmSignal", "CTimer", "CPanel", "CModule", "CMatrix_Storage",
                                         "CGpi", "CGadget_Parameter", "CmNode"};
constexpr const char* kControlled[] = {"CGpi", "CGadget_Parameter", "CmNode"};
constexpr const char* kSignal[] = {"CmSignal"};
constexpr const char* kPanel[] = {"CPanel"};
constexpr const char* kGpi[] = {"CGpi"};
// CMatrix_StorageBin appears only here, so a blank key accepts CMatrix_Storage but not the bin.
constexpr const char* kStorage[] = {"CMatrix_Storage", "CMatrix_StorageBin"};
constexpr const char* kTimer[] = {"CTimer"};
constexpr const char* kTalk[] = {"CmSignal", "CmNode"};

}  // namespace key_function_detail

const SKeyFunctionInfo* FindKeyFunction(int32_t code)
{
    // This check has to precede the subtraction, since a code outside the range would index past
    // the table. Code 32805 gives index 5, the "Layer" row.
    if (!IsKeyFunction(code))
        return nullptr;
    const SKeyFunctionInfo* info = &key_function_detail::kFunctions[code - kFirstKeyFunction];
    // Guards against a row out of place: the caller then gets null, as for an unknown code, and
    // not the texts of another function.
    return info->code == code ? info : nullptr;
}

// An unknown code yields the visible text "<Empty>", whereas KeyFunctionShortName returns an empty
// view for it.
std::string_view KeyFunctionInternalName(int32_t code)
{
    const SKeyFunctionInfo* info = FindKeyFunction(code);
    return info ? std::string_view(info->internalName) : std::string_view("<Empty>");
}

std::string_view KeyFunctionShortName(int32_t code, bool german)
{
    const SKeyFunctionInfo* info = FindKeyFunction(code);
    if (!info)
        return {};
    const std::string_view text = german ? info->germanText : info->englishText;
    // In "Insert Blank\nBlank" the line feed is at 12, so the name starts at 13 and is "Blank". In
    // "\nMain" it is at 0 and the name is "Main". A text without a line feed would be taken whole.
    const size_t lineFeed = text.find('\n');
    std::string_view name = lineFeed == std::string_view::npos ? text : text.substr(lineFeed + 1);
    // The English text of 32828 ends in a second line feed; without this step its name would be
    // "Generic Button" plus a line break. One line feed at most is removed.
    if (!name.empty() && name.back() == '\n')
        name.remove_suffix(1);
    return name;
}

// Codes outside the list, unknown ones included, give false. Don't derive this answer from the
// accepted class names: eeKey_AssignTallyToGpo, eeKey_QueueControl and eeKey_AssignGpisToGpo take
// an attachment, yet their class list is empty.
bool KeyFunctionTakesAttachment(int32_t code)
{
    return key_function_detail::IsOneOf(
        code, {eeKey_Blank, eeKey_DisplaySource, eeKey_DisplayTarget, eeKey_Source, eeKey_Target, eeKey_Control,
               eeKey_SourceOfTarget, eeKey_TargetOfSource, eeKey_SourceReference, eeKey_TargetReference,
               eeKey_Preview, eeKey_ConnectTargets, eeKey_AssignGpiToNode, eeKey_AssignTallyToGpo, eeKey_Insert,
               eeKey_InduceLabelText, eeKey_QueueControl, eeKey_StorageGroups, eeKey_Timer,
               eeKey_AssignGpisToGpo, eeKey_PushToTalk});
}

// The names are plain strings, so renaming a component class means changing the arrays above as
// well. An empty span means that no class is named for the code, which also holds for unknown
// codes.
std::span<const char* const> KeyFunctionAcceptedClassNames(int32_t code)
{
    using namespace key_function_detail;
    switch (code)
    {
    case eeKey_Blank: return kAnyComponent;
    case eeKey_Control:
    case eeKey_Generic: return kControlled;
    case eeKey_DisplaySource:
    case eeKey_DisplayTarget:
    case eeKey_Source:
    case eeKey_Target:
    case eeKey_SourceOfTarget:
    case eeKey_TargetOfSource:
    case eeKey_SourceReference:
    case eeKey_TargetReference:
    case eeKey_Preview:
    case eeKey_Insert:
    case eeKey_InduceLabelText: return kSignal;
    case eeKey_ChangePanel: return kPanel;
    case eeKey_AssignGpiToNode: return kGpi;
    case eeKey_StorageGroups: return kStorage;
    case eeKey_Timer: return kTimer;
    case eeKey_PushToTalk: return kTalk;
    default: return {};
    }
}

// The result is a bit mask. Apart from 0 for a blank key, every result has the top bit set, and
// the low bits are nested: 0x03 is contained in 0x0F, and 0x0F in 0xCF. A function moved to a
// wider group therefore keeps the bits it had.
uint32_t KeyFunctionStyleGroups(int32_t code)
{
    using key_function_detail::IsOneOf;
    // Blank needs its own test, because it is in none of the lists below and would otherwise end
    // with the top bit set.
    if (code == eeKey_Blank)
        return 0;
    if (IsOneOf(code, {eeKey_Control, eeKey_Generic, eeKey_AssignGpiToNode, eeKey_AssignTallyToGpo,
                       eeKey_QueueControl, eeKey_StorageGroups, eeKey_Timer, eeKey_MultiTarget,
                       eeKey_MultiTargetFromSource, eeKey_AssignGpisToGpo, eeKey_RotateTargets, eeKey_RotateSource}))
        return 0x800000CF;
    if (IsOneOf(code, {eeKey_Layer, eeKey_ChangePanel, eeKey_Enable}))
        return 0x8000000F;
    if (IsOneOf(code, {eeKey_InduceLabelText, eeKey_ChannelSwap}))
        return 0x80000003;
    // Reached by every code not listed above, such as eeKey_Source, and also by codes that are no
    // key function, since the range is not checked here.
    return 0x80000000;
}

// This is a different question from KeyFunctionTakesAttachment, and the lists differ: eeKey_Blank
// and eeKey_ConnectTargets take an attachment but do not keep one, while eeKey_RotateSource and
// eeKey_RotateTargets keep one without being listed there.
bool KeyFunctionKeepsAttachment(int32_t code)
{
    // This must come before the list, which would answer false for such a code.
    if (!IsKeyFunction(code))
        return true;  // codes of old files: choosing them changes nothing more
    return key_function_detail::IsOneOf(
        code, {eeKey_DisplaySource, eeKey_DisplayTarget, eeKey_Source, eeKey_SourceOfTarget, eeKey_SourceReference,
               eeKey_Preview, eeKey_Insert, eeKey_RotateSource, eeKey_Target, eeKey_TargetOfSource,
               eeKey_TargetReference, eeKey_RotateTargets, eeKey_Control, eeKey_PushToTalk, eeKey_ChangePanel,
               eeKey_AssignGpiToNode, eeKey_AssignTallyToGpo, eeKey_InduceLabelText, eeKey_AssignGpisToGpo,
               eeKey_QueueControl, eeKey_StorageGroups, eeKey_Timer});
}
