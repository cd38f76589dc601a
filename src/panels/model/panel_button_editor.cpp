// The key's services for the panel editor: property pages, trigger lists of its secondary
// commands, the context menu of per-function display choices, option toggles and Copy Style.
#include <algorithm>
#include <cstdio>

#include "core/utility.h"
#include "model/matrix.h"
#include "model/signal.h"
#include "panels/model/panel.h"
#include "panels/model/panel_button.h"

namespace panel_button_editor_detail {

/// A string-table text in both languages.
struct SText
{
    const char* german;
    const char* english;
    const char* Get(bool inGerman) const { return inGerman ? german : english; }
};

constexpr SText kDisplayUmdText{"UMD Text Anzeigen", "Display UMD Text"};                                  // 407
constexpr SText kDisplayPathPicture{"Signalpfad Bild Anzeigen", "Display Signal Path Picture"};            // 406
constexpr SText kDisplayVirtual{"Virtuelle Verbindung Anzeigen", "Display Current (and Virtual) Connections"};  // 415
constexpr SText kDisplayPhysical{"Physikalische Verbindungen Anzeigen", "Display Physical Connections"};    // 416
constexpr SText kDisplaySource{"Quelle Anzeigen", "Display Source"};                                       // 423
constexpr SText kDisplaySourceOnly{"Display Source Only", "Display Source Only"};                          // 551
constexpr SText kAutomatic{"Automatisch", "Automatic"};                                                    // 324
constexpr SText kDisplayPrevious{"Vorherige Quelle Anzeigen", "Display Previous"};                         // 508
constexpr SText kNoAssignment{"Keine Zuordung", "No Assignment"};                                          // 147
constexpr SText kReference{"Referenz #%d", "Reference #%d"};                                               // 315
constexpr SText kNewReference{"Referenz #%d <Neu>", "Reference #%d <New>"};                                // 317
// The two escapes are the UTF-8 bytes of "ö". The second one ends by itself because the "s" after
// it is not a hex digit; a letter from a to f there would be read as part of the escape.
constexpr SText kClearSignalPath{"Signalpfadzuordnung L\xC3\xB6schen", "Clear Signal Path"};               // 316

// Most commands are this base plus the new selector plus 1, so the base itself stands for selector
// -1. ApplyMenuCommand does the reverse subtraction, and both sides have to change together.
constexpr int32_t kBase = CPanel_Button::kMenuCommandBase;
/// Panel entries per column, reference entries per column, panels per sub-menu.
constexpr int32_t kPanelColumn = 25;
constexpr int32_t kReferenceColumn = 32;
// Width of the panel number range behind one sub-menu, not a cap on its entries: panels sharing a
// number all land in the same sub-menu.
constexpr int32_t kPanelsPerSubmenu = 100;
// 99 panels still give one flat list; the 100th switches the whole menu to sub-menus.
constexpr int32_t kMaxPanelsWithoutSubmenus = 99;

SKeyMenuEntry Entry(int32_t command, const char* text, bool checked)
{
    SKeyMenuEntry entry;
    entry.command = command;
    entry.text = text;
    entry.checked = checked;
    return entry;
}

SKeyMenuEntry Separator()
{
    SKeyMenuEntry entry;
    entry.separator = true;
    return entry;
}

// The format must consume exactly one int. A result longer than 95 characters is cut off by
// snprintf rather than overrunning the buffer.
std::string Format(const char* format, int value)
{
    char text[96];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Sorts the panels for display only. Each command keeps the panel's position in the GetPanels
// list, so the order on screen can change without changing what a command means.
void PanelMenu(const CPanel_Button& key, CMatrix& root, bool german, std::vector<SKeyMenuEntry>& menu)
{
    // Starts out checked and loses the mark in the loop below once a listed panel turns out to be
    // the key's attachment.
    menu.push_back(Entry(kBase, kNoAssignment.Get(german), true));
    menu.push_back(Separator());
    const std::vector<CPanel*> panels = GetPanels(root);
    std::vector<std::pair<CPanel*, int32_t>> sorted;
    for (size_t i = 0; i < panels.size(); ++i)
        sorted.emplace_back(panels[i], static_cast<int32_t>(i));
    // Sorting by number first also keeps panels of the same hundred together, which the sub-menu
    // loop relies on to open each range once. Panels equal in number and name stay in GetPanels
    // order.
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        if (a.first->GetPanelNumber() != b.first->GetPanelNumber())
            return a.first->GetPanelNumber() < b.first->GetPanelNumber();
        return CompareNatural(a.first->GetName(), b.first->GetName(), false) < 0;
    });
    const bool submenus = sorted.size() > static_cast<size_t>(kMaxPanelsWithoutSubmenus);
    // Points at the list that receives the next entry. With sub-menus it points inside the last
    // element of menu, and a push to menu may move that element, so the pointer is set again right
    // after each such push.
    std::vector<SKeyMenuEntry>* target = &menu;
    // Differs from the hundred of any panel numbered 0 or higher, so the first such panel opens a
    // sub-menu.
    int32_t hundred = -1;
    int32_t inMenu = 0;
    for (const auto& [panel, index] : sorted)
    {
        if (submenus && panel->GetPanelNumber() / kPanelsPerSubmenu != hundred)
        {
            // Panel 250 gives 250 / 100 = 2 and the title "200 - 299". Hundreds without panels get
            // no sub-menu.
            hundred = panel->GetPanelNumber() / kPanelsPerSubmenu;
            char title[32];
            std::snprintf(title, sizeof title, "%03d - %03d", hundred * kPanelsPerSubmenu,
                          hundred * kPanelsPerSubmenu + kPanelsPerSubmenu - 1);
            SKeyMenuEntry sub;
            sub.text = title;
            menu.push_back(std::move(sub));
            target = &menu.back().submenu;
            inMenu = 0;
        }
        char text[64];
        std::snprintf(text, sizeof text, "%04d - ", panel->GetPanelNumber());
        // The index is the one from before sorting: the panel at position 4 of GetPanels gets base
        // + 5 wherever it is shown, and ApplyMenuCommand turns that back into selector 4.
        SKeyMenuEntry entry = Entry(kBase + 1 + index, (std::string(text) + panel->GetName()).c_str(),
                                    key.GetAttachment() == panel);
        // Breaks before the 26th, 51st and so on panel of the current list. The count restarts for
        // each sub-menu and leaves out the "No Assignment" entry and its separator.
        entry.newColumn = inMenu > 0 && inMenu % kPanelColumn == 0;
        ++inMenu;
        if (entry.checked)
            menu.front().checked = false;
        target->push_back(std::move(entry));
    }
}

// Lists the existing references, then one entry for a new reference and one to clear the
// assignment. Any function other than the source reference gets the target list, so callers should
// pass only the two reference functions.
void ReferenceMenu(const CPanel_Button& key, CMatrix& root, bool german, std::vector<SKeyMenuEntry>& menu)
{
    const auto& list = key.GetFunction() == eeKey_SourceReference ? root.GetSourceRefs() : root.GetTargetRefs();
    const int32_t length = list.GetSize();
    for (int32_t j = 0; j < length; ++j)
    {
        // Texts count from 1 while selectors count from 0: j = 0 reads "Reference #1", carries
        // base + 1 and is checked for selector 0.
        std::string text = Format(kReference.Get(german), j + 1);
        // A slot that does not yield a CmSignal is still listed, with its number alone, so later
        // entries keep their positions.
        if (const auto* signal = DynamicDowncast<CmSignal>(list.GetAt(j)))
            text += " - \"" + signal->GetName() + "\"";
        SKeyMenuEntry entry = Entry(kBase + 1 + j, text.c_str(), key.GetSelector() == j);
        entry.newColumn = j > 0 && j % kReferenceColumn == 0;
        menu.push_back(std::move(entry));
    }
    if (length > 0)
        menu.push_back(Separator());
    // Uses the index just past the end of the list. With 3 references it reads "#4 <New>", carries
    // base + 4 and so selects 3; it shows as checked if the key already holds that selector.
    menu.push_back(Entry(kBase + 1 + length, Format(kNewReference.Get(german), length + 1).c_str(),
                         key.GetSelector() == length));
    menu.push_back(Entry(kBase, kClearSignalPath.Get(german), false));
}

}  // namespace panel_button_editor_detail

// Appends to pages without clearing it: first the page specific to the function, if there is one,
// then the shared ones. A blank key returns false and leaves pages untouched.
bool CPanel_Button::GetPropertyPageNames(std::vector<std::string>& pages) const
{
    const int32_t f = m_nFunction;
    if (f == eeKey_Blank)
        return false;
    switch (f)
    {
    case eeKey_Take: pages.emplace_back("CDialog_ObjectProperty_Take"); break;
    case eeKey_RotateTargets:
    case eeKey_RotateSource: pages.emplace_back("CDialog_ObjectProperty_RotateSignal"); break;
    case eeKey_MultiTarget: pages.emplace_back("CDialog_ObjectProperty_MultiTarget"); break;
    case eeKey_MultiTargetFromSource: pages.emplace_back("CDialog_ObjectProperty_MultiTargetFromSource"); break;
    case eeKey_Control: pages.emplace_back("CDialog_ObjectProperty_Control"); break;
    case eeKey_InduceLabelText: pages.emplace_back("CDialog_ObjectProperty_InduceLabel"); break;
    case eeKey_QueueControl: pages.emplace_back("CDialog_ObjectProperty_Queue"); break;
    case eeKey_StorageGroups: pages.emplace_back("CDialog_ObjectProperty_Storage"); break;
    case eeKey_Timer: pages.emplace_back("CDialog_ObjectProperty_Timer"); break;
    case eeKey_ChangePanel: pages.emplace_back("CDialog_ObjectProperty_PanelLink"); break;
    case eeKey_LockTarget: pages.emplace_back("CDialog_ObjectProperty_Lock"); break;
    default: break;
    }
    pages.emplace_back("CDialog_ObjectProperty_Style");
    pages.emplace_back("CDialog_ObjectProperty_SecondaryCommands");
    if (f != eeKey_Escape && f != eeKey_ChangePanel)
        pages.emplace_back("CDialog_ObjectProperty_Layers");
    pages.emplace_back("CDialog_ObjectProperty_Attachment");
    pages.emplace_back("CDialog_ObjectProperty_Dynamic");
    pages.emplace_back("CDialog_ObjectProperty_Visibility");
    if (f != eeKey_TargetOfSource && f != eeKey_TargetReference && f != eeKey_MultiTarget &&
        f != eeKey_MultiTargetFromSource && f != eeKey_RotateTargets && f != eeKey_RotateSource)
        pages.emplace_back("CDialog_ObjectProperty_Extra");
    return true;
}

bool CPanel_Button::GetTriggerTypes(std::vector<STriggerType>& types) const
{
    types.push_back({eeTrigger_Button, "Button"});
    types.push_back({eeTrigger_Record, "Record"});
    return true;
}

// Appends the events in table order. Each label is looked up with the same type and event pair, so
// a new row also needs a text in TriggerEventText.
bool CPanel_Button::GetTriggerEvents(std::vector<STriggerEvent>& events) const
{
    constexpr struct
    {
        int32_t type;
        int32_t event;
    } kEvents[] = {{1, 0}, {1, 1}, {1, 2}, {1, 3}, {1, 4}, {1, 5}, {1, 6}, {1, 7}, {1, 500},
                   {2, 201}, {2, 202}, {2, 203}, {2, 204}};
    for (const auto& entry : kEvents)
        events.push_back({entry.type, entry.event, TriggerEventText(entry.type, entry.event)});
    return true;
}

// Entries mostly carry the complete selector that choosing them would produce, not just the option
// clicked. They are therefore valid only for the selector the menu was built from, and the menu
// has to be rebuilt after a change.
std::vector<SKeyMenuEntry> CPanel_Button::BuildContextMenu(bool german) const
{
    using namespace panel_button_editor_detail;
    std::vector<SKeyMenuEntry> menu;
    // Shifts the unassigned selector -1 to 0, so that it reads as all options off and the bit
    // tests below work.
    const int32_t v = m_nSelector + 1;
    const auto bit = [v](int n) { return (v & (1 << n)) != 0; };
    switch (m_nFunction)
    {
    case eeKey_DisplaySource:
    case eeKey_DisplayTarget:
        // Two independent either-or pairs, on bit 0 and bit 1; each entry sets its own bit and
        // keeps the other. With v = 2 the four entries carry 2, 3, 0 and 2, and the first and last
        // are checked.
        menu.push_back(Entry((v & ~1) + kBase, kDisplayUmdText.Get(german), !bit(0)));
        menu.push_back(Entry((v & ~1) + kBase + 1, kDisplayPathPicture.Get(german), bit(0)));
        menu.push_back(Entry((v & ~2) + kBase, kDisplayVirtual.Get(german), !bit(1)));
        menu.push_back(Entry((v & ~2) + kBase + 2, kDisplayPhysical.Get(german), bit(1)));
        break;
    case eeKey_Source:
        menu.push_back(Entry((v ^ 2) + kBase, kDisplaySource.Get(german), bit(1)));
        // Flips bit 2 and drops bit 1, so v = 2 becomes 4. The mask is applied after the base is
        // added, which relies on the low three bits of the base being zero.
        menu.push_back(Entry(((v ^ 4) + kBase) & ~2, kDisplaySourceOnly.Get(german), bit(2)));
        break;
    case eeKey_Target:
        menu.push_back(Entry((v ^ 1) + kBase, kAutomatic.Get(german), bit(0)));
        // This entry and the next exclude each other, while bit 0 survives both. With v = 3,
        // choosing source only gives 3 ^ 4 = 7, then 5 once bit 1 is cleared.
        menu.push_back(Entry(((v ^ 2) + kBase) & ~4, kDisplaySource.Get(german), bit(1)));
        menu.push_back(Entry(((v ^ 4) + kBase) & ~2, kDisplaySourceOnly.Get(german), bit(2)));
        break;
    case eeKey_RotateTargets:
        menu.push_back(Entry(((v ^ 2) + kBase) & ~4, kDisplaySource.Get(german), bit(1)));
        break;
    case eeKey_Control:
        // Here the 8 is an option number for ToggleControlOption, not a selector, and the check
        // mark comes from the key's flags.
        menu.push_back(Entry(kBase + 8, kDisplaySourceOnly.Get(german), TestFlags(eeKeyFlag_SourceOnly)));
        break;
    case eeKey_SourceOfTarget:
        // A plain choice of one value out of -1, 0 and 1, not a set of bits.
        menu.push_back(Entry(kBase, kDisplayVirtual.Get(german), m_nSelector == -1));
        menu.push_back(Entry(kBase + 1, kDisplayPhysical.Get(german), m_nSelector == 0));
        menu.push_back(Entry(kBase + 2, kDisplayPrevious.Get(german), m_nSelector == 1));
        break;
    case eeKey_ChangePanel:
        // A key without an item, or one whose item leads to no matrix, gets an empty menu.
        if (CMatrix* root = m_pItem ? GetPanelMatrix() : nullptr)
            PanelMenu(*this, *root, german, menu);
        break;
    case eeKey_SourceReference:
    case eeKey_TargetReference:
        if (CMatrix* root = m_pItem ? GetPanelMatrix() : nullptr)
            ReferenceMenu(*this, *root, german, menu);
        break;
    case eeKey_AssignTallyToGpo:
        // The selector adds up 1 for red, 2 for green and 4 for yellow, and the command is one
        // higher: red + green is 3, sent as base + 4. Selectors 5 and 6 have no entry, so nothing
        // is checked for them.
        menu.push_back(Entry(kBase + 2, "Red", m_nSelector == 1));
        menu.push_back(Entry(kBase + 3, "Green", m_nSelector == 2));
        menu.push_back(Entry(kBase + 5, "Yellow", m_nSelector == 4));
        menu.push_back(Entry(kBase + 4, "Red + Green", m_nSelector == 3));
        menu.push_back(Entry(kBase + 8, "Red + Green + Yellow", m_nSelector == 7));
        break;
    default: break;
    }
    return menu;
}

// Tries the option toggle first, because the same number means different things: base + 8 flips
// option 8 on a control key but sets selector 7 on any other.
void CPanel_Button::ApplyMenuCommand(int32_t command)
{
    if (!ToggleControlOption(command - kMenuCommandBase))
        SetSelector(command - kMenuCommandBase - 1);
}

// Returns true for every control key, even when the option is unknown and no bit changes. That
// keeps ApplyMenuCommand from overwriting the selector of a control key.
bool CPanel_Button::ToggleControlOption(int32_t option)
{
    if (m_nFunction != eeKey_Control)
        return false;
    switch (option)
    {
    case 1: m_nFlags ^= eeKeyFlag_DisplayOnly; break;
    // The one option kept in m_nParameter; the other three are bits of m_nFlags.
    case 2: m_nParameter ^= eeKeyParam_ControlJumpWhenTrue; break;
    case 4: m_nFlags ^= eeKeyFlag_ActOnPageEntry; break;
    case 8: m_nFlags ^= eeKeyFlag_SourceOnly; break;
    default: break;
    }
    SetModified(this);
    return true;
}

// Copies the requested groups and returns whether anything really changed; only then is the key
// marked as modified. Unknown groups are ignored and repeated ones have no further effect.
bool CPanel_Button::CopyStyleFrom(const CPanel_Button& source, std::span<const int32_t> groups)
{
    // The permissions are those of the receiving key; the source's own style groups are not
    // consulted.
    const uint32_t allowed = GetStyleGroups();
    // copyFlag does not report changes itself, so the flags are compared with this value once at
    // the end.
    const uint64_t flagsBefore = m_nFlags;
    bool changed = false;
    const auto copy = [&changed](auto& field, const auto& value) {
        if (field != value)
        {
            field = value;
            changed = true;
        }
    };
    // Also works for masks of several bits: with mask 0110, own flags 1011 and source flags 0100
    // the result is 1101, leaving bits outside the mask alone.
    const auto copyFlag = [&](uint64_t bit) { m_nFlags = (m_nFlags & ~bit) | (source.m_nFlags & bit); };
    // Groups 0 and 2: the colours of one state (style bit 1 or 3) and its codes (bit 6 or 7).
    const auto copyState = [&](bool active) {
        // Colours and codes are checked separately, so a key that allows only one of them takes
        // over just that part of the group.
        if (allowed & (active ? 0x8 : 0x2))
        {
            copy(active ? m_clrActiveBackground : m_clrNormalBackground,
                 active ? source.m_clrActiveBackground : source.m_clrNormalBackground);
            copy(active ? m_clrActiveText : m_clrNormalText, active ? source.m_clrActiveText : source.m_clrNormalText);
        }
        if (allowed & (active ? 0x80 : 0x40))
        {
            copy(active ? m_nActiveKrpColour : m_nNormalKrpColour,
                 active ? source.m_nActiveKrpColour : source.m_nNormalKrpColour);
            copy(active ? m_nActiveQwColour : m_nNormalQwColour,
                 active ? source.m_nActiveQwColour : source.m_nNormalQwColour);
        }
    };
    for (const int32_t group : groups)
        switch (group)
        {
        case 0: copyState(false); break;
        case 1:
            // Opacity has no permission bit of its own here; it follows the bit for the colours of
            // the same state.
            if (allowed & 0x2)
                copy(m_nNormalOpacity, source.m_nNormalOpacity);
            break;
        case 2: copyState(true); break;
        case 3:
            if (allowed & 0x8)
                copy(m_nActiveOpacity, source.m_nActiveOpacity);
            break;
        // Groups 4 to 9 copy flag bits whatever the allowed style groups are.
        case 4: copyFlag(eeKeyFlag_StyleMask); break;
        case 5: copyFlag(eeKeyFlag_InlineEditing); break;
        case 6: copyFlag(eeKeyFlag_ValueOnlyDisplay); break;
        case 7: copyFlag(eeKeyFlag_OverlayAssignedPicture); break;
        case 8: copyFlag(eeKeyFlag_StretchOverlay); break;
        case 9: copyFlag(eeKeyFlag_PreferredLabelMask); break;
        default: break;
        }
    changed = changed || m_nFlags != flagsBefore;
    if (changed)
        SetModified(this);
    return changed;
}
