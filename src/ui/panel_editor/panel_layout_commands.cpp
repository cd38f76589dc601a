// CPanelLayout's commands: the page buttons of the dialog bar, the tools, the three context
// menus (602 keys, 601 page items, 399 the panel) with the key, picture, alignment and
// arrangement commands, and the group-box layout submenu.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "app/application.h"
#include "core/read_write_lock.h"
#include "engine/request_queue.h"
#include "panels/model/group_box_item.h"
#include "ui/dialogs/panels/copy_style_rules.h"
#include "panels/model/key_function.h"
#include "panels/model/page_item.h"
#include "panels/model/panel.h"
#include "panels/model/panel_button.h"
#include "panels/model/panel_page.h"
#include "platform/paths.h"
#include "ui/panel_editor/panel_arrangement.h"
#include "ui/panel_editor/panel_layout.h"
#include "ui/panel_editor/properties/item_picture_rules.h"

namespace panel_layout_commands {

namespace pc = panel_command;

// The enabled and checked flags stay at their defaults here; FillStates sets them from the command
// id once the whole menu is built.
SPanelViewMenuEntry Item(const char* text, uint32_t command)
{
    SPanelViewMenuEntry entry;
    entry.text = text;
    entry.command = command;
    return entry;
}

// An entry left at its defaults stands for a separator. BuildOptionMenu marks its separators the
// same way, and FillStates passes over them.
SPanelViewMenuEntry Separator()
{
    return {};
}

// The entry that opens a submenu gets no command of its own. FillStates descends into it because
// `submenu` is not empty, so the list passed in should hold at least one entry.
SPanelViewMenuEntry Submenu(const char* text, std::vector<SPanelViewMenuEntry> entries)
{
    SPanelViewMenuEntry entry;
    entry.text = text;
    entry.submenu = std::move(entries);
    return entry;
}

// Builds the three submenus shared by KeyMenu and PageItemMenu. The two centre commands are
// offered for keys, which pass true, and left out for page items, which pass false.
std::vector<SPanelViewMenuEntry> AlignmentMenus(bool withCentres)
{
    std::vector<SPanelViewMenuEntry> align{Item("Left", pc::kAlignLeft), Item("Right", pc::kAlignRight),
                                       Item("Top", pc::kAlignTop), Item("Bottom", pc::kAlignBottom)};
    if (withCentres)
    {
        align.push_back(Item("Vert. Center", pc::kCentreVertically));
        align.push_back(Item("Horz. Center", pc::kCentreHorizontally));
    }
    return {Submenu("Align", std::move(align)),
            Submenu("Make Same Size", {Item("Width", pc::kSameWidth), Item("Height", pc::kSameHeight),
                                       Item("Both", pc::kSameSize)}),
            Submenu("Space Evenly", {Item("Across", pc::kSpaceAcross), Item("Down", pc::kSpaceDown)})};
}

// Relies on the numeric order of the ids: two closed ranges cover the edge, size and centre
// commands. The spacing commands have cases of their own in CommandState and OnCommand, reached
// before this test, because they need three objects and not two.
bool IsAlignment(uint32_t id)
{
    return (id >= pc::kAlignLeft && id <= pc::kAlignBottom) || (id >= pc::kSameWidth && id <= pc::kCentreHorizontally);
}

/// Case-insensitive: does `path` begin with `prefix`?
bool StartsWithNoCase(const std::string& path, const std::string& prefix)
{
    // A shorter path cannot hold the prefix, and the loop below would read past its end.
    if (path.size() < prefix.size())
        return false;
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which a plain char gives for bytes above 127 where char is signed.
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(path[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// With equal lengths, a prefix match covers the whole text, so this is full equality without
// regard to case.
bool EqualNoCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && StartsWithNoCase(a, b);
}

/// The picture text's source: a path inside the picture folder is kept relative to it.
std::string PictureSourceText(const std::string& path) { return item_picture::SourceText(path); }

/// The full path of a picture text's source (relative ones inside the picture folder).
std::filesystem::path PictureSourcePath(const std::string& source) { return item_picture::SourcePath(source); }

/// Another key of the panel (any page) whose picture copy has this name.
bool OtherKeyUsesCopy(CPanel& panel, const CPanel_Button& self, const std::string& name)
{
    // The button itself is skipped by address, not by key: another page of the same key that uses
    // the copy still counts as a user. An empty slot or a page without a button is passed over.
    for (int32_t i = 0; i < panel.GetItemCount(); ++i)
        if (CPanel_Item* key = panel.PeekItem(i))
            for (int32_t page = 0; page < key->GetKeyCount(); ++page)
                if (const CPanel_Button* button = key->GetKey(page, false);
                    button && button != &self && EqualNoCase(button->GetPictureCopy(), name))
                    return true;
    return false;
}

/// The object's rectangle moved so that edge values follow the reference (see the commands).
SScreenRect Aligned(uint32_t command, const SScreenRect& r, const SScreenRect& reference)
{
    // Starts from the object's own rectangle, so an unknown command gives it back unchanged. The
    // shifts move both opposite edges and keep the size: with r from 10 to 40 and a reference
    // whose right edge is 100, align right shifts by 60 and gives 70 to 100.
    SScreenRect out = r;
    const auto shiftX = [&out](int dx) { out.left += dx, out.right += dx; };
    const auto shiftY = [&out](int dy) { out.top += dy, out.bottom += dy; };
    switch (command)
    {
    case pc::kAlignLeft: shiftX(reference.left - r.left); break;
    case pc::kAlignRight: shiftX(reference.right - r.right); break;
    case pc::kAlignTop: shiftY(reference.top - r.top); break;
    case pc::kAlignBottom: shiftY(reference.bottom - r.bottom); break;
    // Each centre is halved in integers before the difference is taken. A reference from 0 to 100
    // has its centre at 50, an object from 10 to 31 has it at 20, so the shift is 30 and the
    // object ends at 40 to 61.
    case pc::kCentreHorizontally: shiftX((reference.left + reference.right) / 2 - (r.left + r.right) / 2); break;
    case pc::kCentreVertically: shiftY((reference.top + reference.bottom) / 2 - (r.top + r.bottom) / 2); break;
    // The size commands hold the left and top edges and move the right and bottom ones, so an
    // object grows or shrinks from its upper left corner.
    case pc::kSameWidth: out.right = r.left + reference.Width(); break;
    case pc::kSameHeight: out.bottom = r.top + reference.Height(); break;
    case pc::kSameSize:
        out.right = r.left + reference.Width();
        out.bottom = r.top + reference.Height();
        break;
    default: break;
    }
    return out;
}

}  // namespace panel_layout_commands

namespace plc = panel_layout_commands;
namespace pc = panel_command;

// --- helpers ------------------------------------------------------------------------------------

CPanel_Item* CPanelLayout::CurrentKey() const
{
    // Null when nothing is current and also when the current object is a page item, so callers
    // need this one test for both cases.
    return dynamic_cast<CPanel_Item*>(m_Current);
}

// Null without a current key and on the common page (-1), which has no button to edit. A non-null
// result therefore implies that CurrentKey() is non-null too; the picture commands dereference it
// on that ground.
CPanel_Button* CPanelLayout::CurrentButton() const
{
    CPanel_Item* key = CurrentKey();
    return key && m_Page >= 0 ? key->GetKey(m_Page, true) : nullptr;
}

// Accepts an index out of range and brings it to the nearest valid one: 5 with three pages becomes
// 2, and with no pages the result is -1, the common page. The page count must already be updated
// when this is called.
void CPanelLayout::ShowPage(int32_t page)
{
    // The page at an index may be another one now: shown even when the index stays.
    SetPage(std::clamp(page, -1, m_Panel->GetPageCount() - 1));
    m_Host.PageTabsChanged();
}

// The group boxes live on the common page but show a layout chosen per page. This switches every
// box to the layout stored for the page in view, or to none on the common page, and has to run
// again whenever such a choice changes.
void CPanelLayout::ApplyGroupBoxLayouts()
{
    CPanel_Page* common = m_Panel ? m_Panel->GetPage(-1) : nullptr;
    if (!common)
        return;
    const CPanel_Page* page = m_Page >= 0 ? m_Panel->PeekPage(m_Page) : nullptr;
    for (CPanelPage_Item* item : common->GetItems())
        if (auto* box = dynamic_cast<CPanelPageItem_GroupBox*>(item))
            box->SetLayout(page ? box->GetLayoutForPage(page) : nullptr);
}

// Finds the group box under a point so that the panel menu can offer its layouts. Where boxes
// overlap, the first one in the item order of the common page wins.
CPanelPage_Item* CPanelLayout::GroupBoxAt(int x, int y) const
{
    CPanel_Page* common = m_Panel ? m_Panel->GetPage(-1) : nullptr;
    if (!common)
        return nullptr;
    for (CPanelPage_Item* item : common->GetItems())
        if (item && item->IsGroupBox())
        {
            // The hit area is one pixel wider than the box on each side. For left 10 and right 20,
            // x from 9 to 20 hits.
            SScreenRect r = ObjectRect(*item);
            if (x >= r.left - 1 && x < r.right + 1 && y >= r.top - 1 && y < r.bottom + 1)
                return item;
        }
    return nullptr;
}

// --- command states -----------------------------------------------------------------------------

std::optional<SPanelCommandState> CPanelLayout::KeyCommandState(uint32_t id) const
{
    // Answers for the key commands and returns nullopt for other ids, which tells CommandState to
    // go on with its own tests.
    CPanel_Item* key = CurrentKey();
    CPanel_Button* button = CurrentButton();
    // Two lookups of the same page: `button` is asked for with true and `own` with false. Whether
    // commands are available follows from the first, while the check marks of the two
    // page-specific options are read from the second.
    CPanel_Button* own = key && m_Page >= 0 ? key->GetKey(m_Page, false) : nullptr;
    const bool hasPicture = button && !button->GetPictureFiles().empty();
    switch (id)
    {
    case pc::kEditBitmap64:
    case pc::kEditBitmap36: return SPanelCommandState{button && button->HasEditablePicture(nullptr), false};
    case pc::kAssignPicture: return SPanelCommandState{button != nullptr, false};
    case pc::kRecopyPicture:
    case pc::kRemovePicture: return SPanelCommandState{hasPicture, false};
    case pc::kShowOnAllPages: return SPanelCommandState{key != nullptr, key && key->IsInherit()};
    // A new group or a difference on one page has meaning for a key that is shown on all pages, so
    // both options need the inherit flag and a numbered page.
    case pc::kNewGroup: return SPanelCommandState{key && m_Page >= 0 && key->IsInherit(), own && own->IsNewGroup()};
    case pc::kOnlyThisPageDifferent:
        return SPanelCommandState{key && m_Page >= 0 && key->IsInherit(), own && own->IsPageDifferent()};
    case pc::kSpecialCommands: return SPanelCommandState{button != nullptr, false};
    default: return std::nullopt;
    }
}

// Tells whether a command can run now and whether it shows a check mark. The id groups are tried
// in order and the first that knows the id decides. For nullopt, OnCommand refuses the command and
// FillStates leaves the entry's flags as they are.
std::optional<SPanelCommandState> CPanelLayout::CommandState(uint32_t id) const
{
    const int32_t n = m_Panel ? m_Panel->GetPageCount() : 0;
    const bool keys = m_Panel && m_Panel->GetItemCount() > 0;
    const bool pageMode = m_Panel && m_Page >= 0;
    const auto state = [](bool enabled, bool checked = false) { return SPanelCommandState{enabled, checked}; };
    if (id >= pc::kToolFirst && id <= pc::kToolLast)
    {
        bool enabled = false;
        // New keys opens a dialog and does not stay selected as a tool, so it returns early
        // without a check mark and is off once the panel holds kMaximumKeys.
        if (id == pc::kToolNewKeys)
            return state(m_Panel && IsLayoutMode() && m_Panel->GetItemCount() < kMaximumKeys);
        else if (id == kToolMoveCopy || id == 32902)
            enabled = pageMode;
        else if (id == static_cast<uint32_t>(kToolSelect))
            enabled = true;
        else if (id == 32901 || id == 32909)
            enabled = m_Panel && IsLayoutMode() && m_Panel->GetSections().GetSize() < 31;
        else
            enabled = pageMode;
        // The id doubles as the value of m_Tool, which is how the active tool gets its mark. A
        // tool that has become unavailable loses the mark even while m_Tool still holds it.
        return state(m_Panel && enabled, enabled && static_cast<uint32_t>(m_Tool) == id);
    }
    if (id >= pc::kDrawToolFirst && id <= pc::kDrawToolLast)
        return state(true, static_cast<uint32_t>(m_Tool) == id);
    // Comes before the item and page commands, so an id known to KeyCommandState is settled there
    // even if it is disabled.
    if (auto key = KeyCommandState(id))
        return key;
    const size_t selected = m_Selection.size();
    auto* item = dynamic_cast<CPanelPage_Item*>(m_Current);
    if (page_item_command::IsItemCommand(id))
    {
        // The current item decides; without one the item commands are off.
        bool enabled = item != nullptr;
        // The item gets `enabled` already true and may change it in place, so an item that has no
        // opinion leaves the command on.
        if (item)
            item->OnUpdateItemCommand(id, enabled);
        return state(enabled);
    }
    switch (id)
    {
    // Both ways to add a page need at least one key on the panel and room below kMaxPages.
    case pc::kNewPage: return state(n < CPanel::kMaxPages && keys);
    case pc::kCopyPage: return state(pageMode && n < CPanel::kMaxPages && keys);
    // Forward means towards the first page and back towards the last. With three pages, page 0
    // cannot move forward and page 2 cannot move back.
    case pc::kMovePageForward: return state(pageMode && m_Page >= 1);
    case pc::kMovePageBack: return state(pageMode && m_Page < n - 1);
    case pc::kRenamePage: return state(pageMode);
    case pc::kDeletePage: return state(pageMode && n >= 2);
    case pc::kDrawMode: return state(pageMode, m_DrawMode);
    case pc::kBarCheckUnused:
    case pc::kBarButtonUnused: return state(false);
    case pc::kDelete:
    case pc::kErase: return state(item != nullptr);
    // The first selected object is the source of the style, so it has to be a key; the rest of the
    // selection is sorted out in CopyStyle.
    case pc::kCopyStyle:
        return state(pageMode && selected > 1 && dynamic_cast<CPanel_Item*>(m_Selection.front()) != nullptr);
    // Spacing needs an object between two others, hence at least three.
    case pc::kSpaceAcross:
    case pc::kSpaceDown: return state(selected > 2);
    case pc::kCreateKeyHere:
        // Tests the same rectangle that CreateKeyHere will use, taken from the last right click.
        // It has to lie wholly inside the panel; touching the border is allowed.
        return state(m_Panel && [&] {
            const SScreenRect r = panel_arrangement::NewKeyRectAt(m_RightX, m_RightY);
            const SScreenRect p = panel_arrangement::PanelRect(*m_Panel);
            return r.left >= p.left && r.top >= p.top && r.right <= p.right && r.bottom <= p.bottom;
        }());
    case pc::kChangePanelLayout: return state(m_Panel != nullptr);
    case 23780:
    case 23767:
    case 23768:
    case 23769:
    case 23863: return state(m_Panel != nullptr);
    case 23779: return state(false);  // "QW1596" has no arrangement
    case 23794: return state(m_Panel && panel_arrangement::CanConvertTo51Keys(*m_Panel));
    // Rescaling the keys is offered if Ctrl was down when the context menu was opened; the key
    // state at the time of the click on the entry does not matter.
    case 23833: return state(m_Panel && m_CtrlHeld);
    // This entry stands in for the layout submenu when no group box is under the pointer, so it is
    // shown but disabled.
    case pc::kLayoutSubmenu: return state(false);
    default: break;
    }
    if (plc::IsAlignment(id))
        return state(selected > 1);
    // Layout ids are positions in the list that PanelMenu stored, so they have meaning just for
    // the last menu built. An id past the end of that list, or one without a stored group box, is
    // disabled.
    if (id >= pc::kLayoutNone && id <= pc::kLayoutLast)
    {
        // For kLayoutNone this index means nothing, so both uses below test for that id first.
        const size_t i = id - pc::kLayoutFirst;
        CPanel_Page* page = m_Panel && m_Page >= 0 ? m_Panel->PeekPage(m_Page) : nullptr;
        auto* box = dynamic_cast<CPanelPageItem_GroupBox*>(m_MenuGroupBox);
        const bool known = box && (id == pc::kLayoutNone || i < m_MenuLayouts.size());
        CPanelPageItem_GroupBox_Layout* layout = known && id != pc::kLayoutNone ? m_MenuLayouts[i] : nullptr;
        // Compares pointers. A page without a chosen layout gives null, which equals the null of
        // kLayoutNone, so the entry for no layout is the one checked.
        return state(known && page, known && page && box->GetLayoutForPage(page) == layout);
    }
    return std::nullopt;
}

// --- menus --------------------------------------------------------------------------------------

void CPanelLayout::FillStates(std::vector<SPanelViewMenuEntry>& menu) const
{
    // Works in place and recursively: an entry with a submenu passes the work on to its children
    // and gets no state of its own. Command 0 marks separators and is skipped.
    for (SPanelViewMenuEntry& entry : menu)
    {
        if (!entry.submenu.empty())
            FillStates(entry.submenu);
        else if (entry.command != 0)
            if (const auto s = CommandState(entry.command))
            {
                entry.enabled = s->enabled;
                entry.checked = s->checked;
            }
    }
}

// The menu for one key or for several. With several, the recopy and special commands entries are
// dropped, and the alignment submenus and Copy Style, which need more than one object, are added.
std::vector<SPanelViewMenuEntry> CPanelLayout::KeyMenu(bool multiple) const
{
    using namespace panel_layout_commands;
    std::vector<SPanelViewMenuEntry> menu{Item("&Edit Bitmap 64x32", pc::kEditBitmap64),
                                      Item("&Edit Bitmap 36x24", pc::kEditBitmap36), Separator(),
                                      Item("Assign Picture (BMP)", pc::kAssignPicture)};
    if (!multiple)
        menu.push_back(Item("Recopy Picture", pc::kRecopyPicture));
    menu.push_back(Item(multiple ? "Remove Picture (BMP)" : "Remove Picture", pc::kRemovePicture));
    menu.push_back(Separator());
    menu.push_back(Item("Show on &all Pages", pc::kShowOnAllPages));
    menu.push_back(Item("New &Group", pc::kNewGroup));
    menu.push_back(Item("Only this Page &Different", pc::kOnlyThisPageDifferent));
    if (!multiple)
    {
        menu.push_back(Separator());
        menu.push_back(Item("Special Commands", pc::kSpecialCommands));
    }
    if (multiple)
    {
        menu.push_back(Separator());
        // The temporary vector lives until the loop ends, so its entries can be moved out and not
        // copied.
        for (SPanelViewMenuEntry& entry : AlignmentMenus(true))
            menu.push_back(std::move(entry));
        menu.push_back(Item("Copy Style", pc::kCopyStyle));
    }
    return menu;
}

// A single item gets just Delete; with several, the properties entry and the alignment submenus
// join it. The centre commands are left out for page items.
std::vector<SPanelViewMenuEntry> CPanelLayout::PageItemMenu(bool multiple) const
{
    using namespace panel_layout_commands;
    if (!multiple)
        return {Item("Delete", pc::kDelete)};
    std::vector<SPanelViewMenuEntry> menu{Item("&Properties", pc::kItemProperties), Item("Delete", pc::kDelete), Separator()};
    for (SPanelViewMenuEntry& entry : AlignmentMenus(false))
        menu.push_back(std::move(entry));
    return menu;
}

// Not const, because it also stores the group box and its layouts. The layout entries carry only a
// number, and CommandState and ChooseGroupBoxLayout turn that number back into a layout through
// these two members.
std::vector<SPanelViewMenuEntry> CPanelLayout::PanelMenu(CPanelPage_Item* groupBox)
{
    using namespace panel_layout_commands;
    std::vector<SPanelViewMenuEntry> menu{
        Item("Create new button here", pc::kCreateKeyHere),
        Separator(),
        Item("Change Panel Size or Layout", pc::kChangePanelLayout),
        Submenu("Arrange Buttons (Special Types)",
                {Item("PDA Vertical", 23780),
                 Submenu("Convert", {Item("QW1551 -> KRP 51", 23794), Item("32x24 -> 64x32", 23833)}),
                 Submenu("QW15xx", {Item("QW1521", 23767), Item("QW1545", 23768), Item("QW1548", 23769),
                                    Item("QW1596", 23779)}),
                 Separator(), Item("Layout: Big Buttons", 23863)}),
        Separator()};
    // Both members are reset before the group box is tested, so a menu opened elsewhere leaves no
    // layouts of an earlier box behind.
    m_MenuGroupBox = groupBox;
    m_MenuLayouts.clear();
    auto* box = dynamic_cast<CPanelPageItem_GroupBox*>(groupBox);
    if (!box)
    {
        menu.push_back(Item("Layout", pc::kLayoutSubmenu));
        return menu;
    }
    m_MenuLayouts = box->GetSortedLayouts();
    // The first entry bears the name of the box and stands for showing no layout; the named
    // layouts follow it.
    std::vector<SPanelViewMenuEntry> layouts{Item("", pc::kLayoutNone)};
    layouts.front().text = box->GetName();
    // The id range limits how many layouts can be offered. The stored list is cut to the same
    // count, so entry i and m_MenuLayouts[i] stay in step and each stored layout has an id in the
    // range.
    const size_t count = std::min<size_t>(m_MenuLayouts.size(), pc::kLayoutLast - pc::kLayoutFirst + 1);
    m_MenuLayouts.resize(count);
    for (size_t i = 0; i < count; ++i)
    {
        SPanelViewMenuEntry entry = Item("", pc::kLayoutFirst + static_cast<uint32_t>(i));
        entry.text = m_MenuLayouts[i]->GetName();
        layouts.push_back(std::move(entry));
    }
    menu.push_back(Submenu("Layout", std::move(layouts)));
    return menu;
}

// Prepares the selection, picks one of the three menus and fills in its states. The result is
// empty without a panel, or when the current object and the object under the pointer do not fit
// together.
std::vector<SPanelViewMenuEntry> CPanelLayout::ContextMenuAt(int x, int y, uint32_t modifiers)
{
    if (!m_Panel)
        return {};
    // The point and the Ctrl state are kept because the commands run later, when the pointer has
    // moved: CreateKeyHere places its key from them and CommandState reads them. They have to be
    // set before FillStates.
    m_RightX = x;
    m_RightY = y;
    m_CtrlHeld = (modifiers & eePanelMod_Ctrl) != 0;
    CPanel_Item* key = KeyAt(x, y);
    CPanelPage_Item* item = PageItemAt(x, y);
    // A right click on an object that is already selected keeps the whole selection, so the menu
    // can act on several objects. Otherwise the selection is first changed to suit the point, and
    // the count below is taken after that.
    if (!IsSelected(key) && !IsSelected(item) && !SelectAtPoint(x, y, 0))
        Select(key, false, false);
    const bool multiple = m_Selection.size() >= 2;
    std::vector<SPanelViewMenuEntry> menu;
    // The current object decides the kind of menu, but the pointer must also be over an object of
    // that kind. The panel menu appears when nothing is current.
    if (CurrentKey() && key)
        menu = KeyMenu(multiple);
    else if (dynamic_cast<CPanelPage_Item*>(m_Current) && item)
        menu = PageItemMenu(multiple);
    else if (!m_Current)
        menu = PanelMenu(GroupBoxAt(x, y));
    FillStates(menu);
    return menu;
}

// Translates the key's own option menu into the entries of the view. The chosen ids come back to
// OnCommand in the option range and go to the button's ApplyMenuCommand.
std::vector<SPanelViewMenuEntry> CPanelLayout::BuildOptionMenu()
{
    CPanel_Item* key = CurrentKey();
    // An existing button is looked up first, and one is created for the page just when that finds
    // none. On the common page no button is sought, and the menu is empty.
    CPanel_Button* button = key && m_Page >= 0 ? key->GetKey(m_Page, true) : nullptr;
    if (key && m_Page >= 0 && !button)
        button = key->GetOrCreateKey(m_Page);
    if (!button)
        return {};
    // A lambda cannot name itself, so it receives itself as `self` in order to descend into
    // submenus.
    const auto convert = [](const auto& self, const std::vector<SKeyMenuEntry>& from) -> std::vector<SPanelViewMenuEntry> {
        std::vector<SPanelViewMenuEntry> to;
        for (const SKeyMenuEntry& e : from)
        {
            SPanelViewMenuEntry entry;
            // A separator keeps its default fields, which is what marks it as one; the column
            // break is carried over for both kinds of entry.
            if (!e.separator)
            {
                entry.text = e.text;
                // An entry that opens a submenu gets command 0, so choosing the entry itself runs
                // nothing.
                entry.command = e.submenu.empty() ? static_cast<uint32_t>(e.command) : 0;
                entry.checked = e.checked;
                entry.submenu = self(self, e.submenu);
            }
            entry.columnBreak = e.newColumn;
            to.push_back(std::move(entry));
        }
        return to;
    };
    return convert(convert, button->BuildContextMenu(false));
}

// --- commands -----------------------------------------------------------------------------------

bool CPanelLayout::OnCommand(uint32_t id)
{
    // Runs a command and returns whether it was carried out. The goto and option ids are
    // dispatched before the general state test, as CommandState has no branch for them; the other
    // ids have to be known and enabled there first.
    if (!m_Panel)
        return false;
    if (id == pc::kToolNewKeys)
        return CommandState(id)->enabled && NewKeys();
    if ((id >= pc::kToolFirst && id <= pc::kToolLast) || (id >= pc::kDrawToolFirst && id <= pc::kDrawToolLast))
        return RunTool(id);
    if (id == kGotoNone || id == kGotoAutoMatch || id == kGotoAllGroups ||
        (id >= kGotoGroupFirst && id < kGotoGroupFirst + 32) ||
        (id >= kGotoPageFirst && id < kGotoPageFirst + static_cast<uint32_t>(CPanel::kMaxPages)))
        return ApplyGotoCommand(id);
    if (id >= pc::kOptionFirst && id <= pc::kOptionLast)
    {
        CPanel_Item* key = CurrentKey();
        // The options are written to a button of the page in view, which is created if the key has
        // none there yet.
        CPanel_Button* button = key && m_Page >= 0 ? key->GetOrCreateKey(m_Page) : nullptr;
        if (!button)
            return false;
        button->ApplyMenuCommand(static_cast<int32_t>(id));
        key->SetModified(key);
        Redraw(*key);
        // The option may have altered values that the property window shows, so it is given the
        // object again.
        m_Host.ShowProperties(GetPropertyObject());
        return true;
    }
    // This test is a precondition of the handlers below, and several do not repeat it.
    // ChooseGroupBoxLayout, for instance, indexes m_MenuLayouts without a check of its own, and
    // NewPage does not look at kMaxPages.
    const std::optional<SPanelCommandState> state = CommandState(id);
    if (!state || !state->enabled)
        return false;
    if (page_item_command::IsItemCommand(id))
        return RunItemCommand(id);
    switch (id)
    {
    case pc::kNewPage: return NewPage();
    case pc::kCopyPage: return CopyPage();
    // Forward lowers the page index and back raises it, in line with the limits in CommandState.
    case pc::kMovePageForward: return MovePage(-1);
    case pc::kMovePageBack: return MovePage(+1);
    case pc::kRenamePage: return RenamePage();
    case pc::kDeletePage: return DeletePage();
    case pc::kDrawMode:
        // Switching draw mode starts afresh: the selection goes and the select tool returns, so no
        // tool of the former mode stays active.
        SetDrawMode(!m_DrawMode);
        ClearSelection();
        m_Tool = kToolSelect;
        m_Host.ScrollSizeChanged();
        return true;
    case pc::kDelete:
    case pc::kErase: return DeletePageItem();
    case pc::kRemovePicture: return RemovePicture();
    // The number picks the picture size: 1 for the 64x32 picture, 0 for the 36x24 one.
    case pc::kEditBitmap64: return EditPicture(1);
    case pc::kEditBitmap36: return EditPicture(0);
    case pc::kAssignPicture: return AssignPicture();
    case pc::kRecopyPicture: return RecopyPicture();
    case pc::kShowOnAllPages:
    case pc::kNewGroup:
    case pc::kOnlyThisPageDifferent: return ToggleKeyCommand(id);
    case pc::kCopyStyle: return CopyStyle();
    case pc::kSpecialCommands: return EditSpecialCommands();
    case pc::kSpaceAcross: return SpaceEvenly(true);
    case pc::kSpaceDown: return SpaceEvenly(false);
    case pc::kCreateKeyHere: return CreateKeyHere();
    case pc::kChangePanelLayout: return ChangePanelLayout();
    // The arrangement cases leave the switch with break and not return, because they share the
    // steps after it: mark the panel modified, place the tracker anew and react to the changed
    // geometry.
    case 23794: panel_arrangement::ConvertTo51Keys(*m_Panel); break;
    case 23833: panel_arrangement::RescaleKeys(*m_Panel); break;
    case 23863: panel_arrangement::ArrangeBigKeys(*m_Panel); break;
    case 23780:
    case 23767:
    case 23768:
    case 23769: panel_arrangement::ArrangeKeys(*m_Panel, id); break;
    default:
        if (plc::IsAlignment(id))
            return AlignSelection(id);
        if (id >= pc::kLayoutNone && id <= pc::kLayoutLast)
            return ChooseGroupBoxLayout(id);
        return false;
    }
    // The arrangement commands.
    m_Panel->SetModified(m_Panel);
    UpdateTracker(m_TrackerShown);
    AfterGeometryChange();
    return true;
}

// Makes an enabled tool the active one. The actual work happens later with the mouse; the stored
// id is what CommandState compares to show the check mark.
bool CPanelLayout::RunTool(uint32_t id)
{
    const std::optional<SPanelCommandState> state = CommandState(id);
    if (!state || !state->enabled)
        return false;
    m_Tool = static_cast<int32_t>(id);
    // Move and copy begins without a selection, so nothing picked with the former tool is carried
    // into it.
    if (id == static_cast<uint32_t>(kToolMoveCopy))
        ClearSelection();
    return true;
}

// --- pages --------------------------------------------------------------------------------------

bool CPanelLayout::NewPage()
{
    // The old count is the index of the page to be added: with three pages the new one is page 3.
    // The count is raised first, or ShowPage would clamp the index back to the last old page.
    const int32_t n = m_Panel->GetPageCount();
    m_Panel->SetPageCount(n + 1);
    m_Panel->EnsurePages();
    m_Panel->SetModified(m_Panel);
    ShowPage(n);
    return true;
}

// Inserts a copy right after the page in view: append a page, bring it into place, copy the
// buttons and the page, then the group box layouts. The page in view must be a numbered one, which
// CommandState ensures.
bool CPanelLayout::CopyPage()
{
    const int32_t p = m_Page;
    const int32_t n = m_Panel->GetPageCount();
    m_Panel->SetPageCount(n + 1);
    m_Panel->EnsurePages();
    // Brings the appended page down to p + 1 by swaps with its neighbour, which keeps the others
    // in order. With n = 4 and p = 1, 4 swaps with 3, then 3 with 2; the new page is at 2 and the
    // former pages 2 and 3 are at 3 and 4.
    for (int32_t i = n; i > p + 1; --i)
        m_Panel->SwapPages(i, i - 1);
    for (int32_t i = 0; i < m_Panel->GetItemCount(); ++i)
    {
        CPanel_Item* key = m_Panel->PeekItem(i);
        // Keys for which this lookup finds no button on the page are skipped, so no button is
        // created for them on the copy.
        CPanel_Button* source = key ? key->GetKey(p, false) : nullptr;
        if (!source)
            continue;
        if (CPanel_Button* copy = key->GetOrCreateKey(p + 1))
        {
            copy->CopyFrom(*source);
            // Set after CopyFrom, so the copy refers to this key whatever CopyFrom has written.
            copy->SetItem(key);
            copy->SetModified(copy);
            key->SetModified(key);
        }
    }
    CPanel_Page* from = m_Panel->GetPage(p);
    CPanel_Page* to = m_Panel->GetPage(p + 1);
    if (from && to)
    {
        to->CopyFrom(*from);
        // Set after CopyFrom, so the page carries its own position whatever index the original
        // had.
        to->SetIndex(p + 1);
        to->SetModified(to);
    }
    m_Panel->SetModified(m_Panel);
    ShowPage(p + 1);
    // Group boxes show on the copy the layout they show on the original.
    if (CPanel_Page* common = m_Panel->GetPage(-1); common && from && to)
        for (CPanelPage_Item* item : common->GetItems())
            if (auto* box = dynamic_cast<CPanelPageItem_GroupBox*>(item))
                box->SetLayoutForPage(to, box->GetLayoutForPage(from));
    // The copy was put in view before its layouts were assigned, so the boxes have to be switched
    // to them now.
    ApplyGroupBoxLayouts();
    return true;
}

// Swaps the page with its neighbour and keeps it in view at its new index, so repeated commands
// move the same page on. At either end nothing happens and the result is false.
bool CPanelLayout::MovePage(int32_t delta)
{
    const int32_t p = m_Page;
    const int32_t q = p + delta;
    if (q < 0 || q >= m_Panel->GetPageCount())
        return false;
    m_Panel->SwapPages(p, q);
    m_Panel->SetModified(m_Panel);
    ShowPage(q);
    return true;
}

bool CPanelLayout::RenamePage()
{
    CPanel_Page* page = m_Panel->GetPage(m_Page);
    if (!page)
        return false;
    const std::optional<std::string> name = m_Host.EditPageName(page->GetName());
    if (!name)
        return false;
    page->SetName(*name);
    page->SetModified(page);
    m_Host.PageTabsChanged();
    return true;
}

// Asks first, then releases the page's items, moves the page to the end and cuts it off. At least
// one page has to remain.
bool CPanelLayout::DeletePage()
{
    const int32_t p = m_Page;
    const int32_t n = m_Panel->GetPageCount();
    if (n < 2)
        return false;
    SUserMessage question{"Morvantis", "Delete the selected page?", EMessageButtons::YesNo, EMessageIcon::Question,
                          EMessageAnswer::Yes, EMessageAnswer::No};
    if (m_Host.Ask(question) != EMessageAnswer::Yes)
        return false;
    // Has to happen before the page goes: the selection, the hover state and other views may still
    // point at its items.
    if (CPanel_Page* going = m_Panel->PeekPage(p))
        ReleasePageItems(*going);
    // Neighbour swaps carry the page to the last position, where the smaller count drops it, while
    // the others keep their order. With n = 4 and p = 1 the swaps are 1 with 2 and 2 with 3,
    // leaving it at 3.
    for (int32_t i = p; i < n - 1; ++i)
        m_Panel->SwapPages(i, i + 1);
    m_Panel->SetPageCount(n - 1);
    m_Panel->SetModified(m_Panel);
    // Shows the page that moved into the gap, or the last one if the deleted page was last: of
    // four pages, deleting 1 shows 1 and deleting 3 shows 2.
    ShowPage(std::min(p, n - 2));
    return true;
}

// Detaches and deletes the items of a page that is about to go. It works in two passes, first
// clearing every reference while all items are alive, then removing and deleting them.
void CPanelLayout::ReleasePageItems(CPanel_Page& page)
{
    // A list of its own, because RemoveItem changes the page's list, which must not happen while
    // that list is being walked.
    std::vector<CPanelPage_Item*> going;
    for (CPanelPage_Item* item : page.GetItems())
        if (item)
            going.push_back(item);
    if (going.empty())
        return;
    // Nothing of the view points at them any more, and every view hears of each, while they live.
    for (CPanelPage_Item* item : going)
    {
        Redraw(*item);
        m_Selection.erase(std::remove(m_Selection.begin(), m_Selection.end(), item), m_Selection.end());
        // The item has just left the selection, so the new current object cannot be the same one
        // again.
        if (m_Current == item)
            m_Current = m_Selection.empty() ? nullptr : m_Selection.front();
        if (m_Drag.targetItem == item)
            SetDropTargetItem(nullptr);
        if (m_Hovered == item)
            m_Hovered = nullptr;
        // The stored layouts came from this group box, so they are forgotten together with it;
        // later layout ids then find no box and are disabled.
        if (m_MenuGroupBox == item)
        {
            m_MenuGroupBox = nullptr;
            m_MenuLayouts.clear();
        }
        m_Host.UpdateOtherViews(static_cast<int32_t>(EViewUpdateHint::PanelObjectRemoved), item);
    }
    // Called after the loop, when m_Current no longer refers to a departing item, and before any
    // item is deleted.
    m_Host.ShowProperties(GetPropertyObject());
    // Off the page, so its removal frees none; they go by deferred deletion.
    for (CPanelPage_Item* item : going)
    {
        page.RemoveItem(item);
        item->Delete();
    }
}

// --- keys ---------------------------------------------------------------------------------------

bool CPanelLayout::ToggleKeyCommand(uint32_t id)
{
    // Each of the three commands flips one flag of the current key. The two page flags need a
    // numbered page, which KeyCommandState has already required.
    CPanel_Item* key = CurrentKey();
    if (!key)
        return false;
    if (id == pc::kShowOnAllPages)
    {
        // This is the one flag whose change can be refused; then the key is neither marked
        // modified nor redrawn.
        if (!key->SetInherit(!key->IsInherit()))
            return false;
    }
    else if (id == pc::kNewGroup)
        key->SetNewGroup(m_Page, !key->IsNewGroup(m_Page));
    else
        key->SetPageDifferent(m_Page, !key->IsPageDifferent(m_Page));
    key->SetModified(key);
    Redraw(*key);
    m_Host.ShowProperties(GetPropertyObject());
    return true;
}

// Adds a batch of keys or deletes the last one, as chosen in the dialog. The dialog is told how
// many keys still fit and whether there is one to delete.
bool CPanelLayout::NewKeys()
{
    const int32_t before = m_Panel->GetItemCount();
    const std::optional<IPanelLayoutHost::SNewKeysChoice> choice =
        m_Host.ChooseNewKeys(kMaximumKeys - before, before > 0);
    if (!choice)
        return false;
    // Done before the key count changes, so the selection holds no pointer to a key that is about
    // to be removed.
    ClearSelection();
    if (choice->deleteLast)
    {
        if (before == 0)
            return false;
        {
            // The running panel contexts may be reading the key.
            CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
            m_Panel->SetItemCount(before - 1);
        }
        m_Panel->SetModified(m_Panel);
    }
    else
    {
        // Limits the choice to the free places: with two left, a request for five makes two. A
        // negative number becomes 0, which counts as nothing done.
        const int32_t count = std::clamp(choice->count, 0, kMaximumKeys - before);
        if (count == 0)
            return false;
        m_Panel->SetItemCount(before + count);
        // One rectangle serves all calls of the batch, and `i > before` is false just for its
        // first key, which has no predecessor in the batch.
        SScreenRect last{};
        for (int32_t i = before; i < before + count; ++i)
            if (CPanel_Item* key = m_Panel->GetItem(i))
            {
                panel_arrangement::PlaceNewKey(*m_Panel, *key, i > before, before == 0, last);
                key->SetModified(key);
            }
        // The first keys of an empty panel are special: they are arranged as a whole if
        // AutoArrangeCommand names an arrangement for their number, and a first page is created
        // for them.
        if (before == 0)
        {
            if (const uint32_t arrangement = panel_arrangement::AutoArrangeCommand(count))
                panel_arrangement::ArrangeKeys(*m_Panel, arrangement);
            NewPage();
        }
        // Comes after all keys are placed and arranged, so the layout is worked out once from
        // their final positions.
        m_Panel->UpdateLayout(false);
        m_Panel->SetModified(m_Panel);
    }
    m_Host.ScrollSizeChanged();
    m_Host.InvalidateAll();
    return true;
}

bool CPanelLayout::EditSpecialCommands()
{
    CPanel_Item* key = CurrentKey();
    CPanel_Button* button = CurrentButton();
    if (!key || !button)
        return false;
    const std::optional<std::string> text = m_Host.EditSpecialCommands(button->GetSpecialCommands());
    // Cancelling and confirming the same text both count as no change, so the key is not marked
    // modified for them.
    if (!text || *text == button->GetSpecialCommands())
        return false;
    button->SetSpecialCommands(*text);
    key->SetModified(key);
    return true;
}

// Copies the chosen groups of settings from the first selected key to the other selected keys, for
// the page in view. The order of selection matters, since it decides which key is the source.
bool CPanelLayout::CopyStyle()
{
    auto* first = dynamic_cast<CPanel_Item*>(m_Selection.empty() ? nullptr : m_Selection.front());
    CPanel_Button* source = first && m_Page >= 0 ? first->GetKey(m_Page, true) : nullptr;
    if (!source)
        return false;
    const std::optional<std::vector<int32_t>> groups = m_Host.ChooseCopyStyle();
    if (!groups)
        return false;
    // The two lists run in parallel: keys[i] owns targets[i]. That is how a changed button leads
    // back to the key to be marked and redrawn.
    std::vector<CPanel_Button*> targets;
    std::vector<CPanel_Item*> keys;
    // Starts at 1 because entry 0 is the source. Page items in a mixed selection, and keys without
    // a button here, are left out.
    for (size_t i = 1; i < m_Selection.size(); ++i)
        if (auto* key = dynamic_cast<CPanel_Item*>(m_Selection[i]))
            if (CPanel_Button* button = key->GetKey(m_Page, true))
            {
                targets.push_back(button);
                keys.push_back(key);
            }
    const std::vector<CPanel_Button*> changed = copy_style::CopyToKeys(*source, targets, *groups);
    for (size_t i = 0; i < targets.size(); ++i)
    {
        // Targets that CopyToKeys does not report as changed are passed over, so they are neither
        // marked modified nor announced to the other views.
        if (std::find(changed.begin(), changed.end(), targets[i]) == changed.end())
            continue;
        m_Host.UpdateOtherViews(static_cast<int32_t>(EViewUpdateHint::PanelPageLayout), targets[i]);
        keys[i]->SetModified(keys[i]);
        Redraw(*keys[i]);
    }
    m_Host.InvalidateAll();
    return true;
}

bool CPanelLayout::RemovePicture()
{
    CPanel_Button* button = CurrentButton();
    if (!button)
        return false;
    button->SetPictureFiles({});
    // Both the cached face and the generated pictures were made from the old picture, so they are
    // dropped before the redraw; otherwise it could still appear.
    button->DropCachedFace();
    button->DropGeneratedPictures();
    button->SetModified(button);
    Redraw(*CurrentKey());
    return true;
}

bool CPanelLayout::EditPicture(int32_t size)
{
    CPanel_Button* button = CurrentButton();
    if (!button)
        return false;
    // The dialog runs before the engine lock is taken, so the panel links are not held up while
    // the user draws. Cancelling leaves the button untouched.
    const std::optional<SKeyPictureEdit> edit = m_Host.EditKeyPicture(ConsolePictureStartOf(*button, size));
    if (!edit)
        return false;
    {
        // The panel links read the key's pictures on their own threads.
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        button->ApplyPictureEdit(edit->Record());
    }
    // The lock has been released at the end of its block; the face is rebuilt from the new picture
    // when the key is painted next.
    button->DropCachedFace();
    Redraw(*CurrentKey());
    return true;
}

// Copies a picture into the panel picture folder under `name`. Refused means the user kept the
// existing file, Failed that the copy went wrong and was reported, and Copied that the target
// holds the picture, also when source and target are one file.
CPanelLayout::ECopyResult CPanelLayout::CopyPictureFile(const std::string& source, const std::string& name, CPanel_Button& button)
{
    namespace fs = std::filesystem;
    const fs::path folder = platform::DataRoot() / "Resources" / "tqzPanel";
    const fs::path target = folder / name;
    // The error_code forms of the file functions are used, so a missing or locked file gives a
    // result to handle here and not an exception.
    std::error_code error;
    const fs::path from = plc::PictureSourcePath(source);
    // The question is asked when three things hold: the target exists, it is not the source file
    // itself, and another button uses that name. Replacing a copy that just this button uses needs
    // no question.
    if (fs::exists(target, error) && !fs::equivalent(from, target, error) && plc::OtherKeyUsesCopy(*m_Panel, button, name))
    {
        SUserMessage question{"Morvantis",
                              "The picture \"" + name + "\" is used by other keys. Replace it for all of them?",
                              EMessageButtons::YesNo, EMessageIcon::Question, EMessageAnswer::No, std::nullopt};
        if (m_Host.Ask(question) != EMessageAnswer::Yes)
            return ECopyResult::Refused;
    }
    // Copied beside the target first, so the keys that show the old picture never read half a file.
    const fs::path temporary = folder / (name + ".part");
    // A failure here is not handled at once: if the folder is missing, the copy below fails and
    // reports it.
    fs::create_directories(folder, error);
    error.clear();
    // If the source is already the target, there is nothing to copy. When the target does not
    // exist yet the comparison gives false, so the copy goes ahead.
    if (!fs::equivalent(from, target, error))
    {
        error.clear();
        fs::copy_file(from, temporary, fs::copy_options::overwrite_existing, error);
        if (!error)
            fs::rename(temporary, target, error);
        if (error)
        {
            std::error_code ignored;
            // A second error code, so that the clean-up does not overwrite the reason shown in the
            // message.
            fs::remove(temporary, ignored);
            m_Host.Report("The picture \"" + from.generic_string() + "\" could not be copied to \"" +
                          target.generic_string() + "\": " + error.message());
            return ECopyResult::Failed;
        }
    }
    return ECopyResult::Copied;
}

bool CPanelLayout::AssignPicture()
{
    CPanel_Button* button = CurrentButton();
    if (!button)
        return false;
    const std::optional<std::string> chosen = m_Host.ChoosePictureFile();
    if (!chosen || chosen->empty())
        return false;
    // The copy takes the bare file name of the picture, so two pictures of the same name from
    // different folders meet in one target file. CopyPictureFile asks in that case if another
    // button uses it.
    const std::string name = std::filesystem::path(*chosen).filename().string();
    if (name.empty())
        return false;
    const std::string source = plc::PictureSourceText(std::filesystem::path(*chosen).generic_string());
    // A failed copy (reported) still names the chosen picture, whose source may read.
    if (CopyPictureFile(source, name, *button) == ECopyResult::Refused)
        return false;
    // The text holds two parts divided by a line break: the source, relative if it lies in the
    // picture folder, and the name of the copy.
    button->SetPictureFiles(source + "\n" + name);
    button->DropCachedFace();
    button->DropGeneratedPictures();
    button->SetModified(button);
    Redraw(*CurrentKey());
    return true;
}

bool CPanelLayout::RecopyPicture()
{
    CPanel_Button* button = CurrentButton();
    if (!button)
        return false;
    // The source is put through the same conversion as in AssignPicture, so a stored full path
    // inside the picture folder is treated as a relative one.
    const std::string source = plc::PictureSourceText(button->GetPictureSource());
    const std::string name = button->GetPictureCopy();
    // The name is joined to the picture folder, so it has to be a bare file name. For "a/b.bmp"
    // the file name part is "b.bmp", which differs, and the command does nothing.
    if (source.empty() || name.empty() || std::filesystem::path(name).filename().string() != name)
        return false;
    // Stricter than AssignPicture: the key already names this picture, so after a failed copy
    // there is nothing new to show.
    if (CopyPictureFile(source, name, *button) != ECopyResult::Copied)
        return false;
    // The face is built again from the new copy at the next paint.
    button->DropCachedFace();
    button->DropGeneratedPictures();
    Redraw(*CurrentKey());
    return true;
}

bool CPanelLayout::CreateKeyHere()
{
    // The old count is the index of the new key once the count has been raised by one.
    const int32_t n = m_Panel->GetItemCount();
    m_Panel->SetItemCount(n + 1);
    CPanel_Item* key = m_Panel->GetItem(n);
    if (!key)
        return false;
    // The same function and the same point as in CommandState, so the key lands exactly where the
    // test found room for it.
    const SScreenRect r = panel_arrangement::NewKeyRectAt(m_RightX, m_RightY);
    key->SetRect({r.left, r.top, r.right, r.bottom});
    key->SetModified(key);
    m_Panel->UpdateLayout(false);
    m_Host.ScrollSizeChanged();
    m_Host.InvalidateAll();
    // The key is selected last, when its rectangle is set and the layout has been updated.
    Select(key, false, true);
    return true;
}

bool CPanelLayout::ChangePanelLayout()
{
    const int32_t width = m_Panel->GetWidth();
    const int32_t height = m_Panel->GetHeight();
    const std::optional<SPanelTypeChoice> choice = m_Host.ChoosePanelLayout(width, height, m_Panel->GetLayoutName());
    if (!choice)
        return false;
    // The old size was read before this call, because the comparison below needs it to see whether
    // the panel has changed size.
    m_Panel->ApplyPanelType(*choice);
    if (m_Panel->GetWidth() != width || m_Panel->GetHeight() != height)
        m_Panel->SetModified(m_Panel);
    UpdateTracker(m_TrackerShown);
    m_Host.ScrollSizeChanged();
    m_Host.InvalidateAll();
    return true;
}

// Stores the layout picked in the last panel menu for the page in view. The choice belongs to the
// pair of box and page, so other pages keep theirs.
bool CPanelLayout::ChooseGroupBoxLayout(uint32_t id)
{
    auto* box = dynamic_cast<CPanelPageItem_GroupBox*>(m_MenuGroupBox);
    CPanel_Page* page = m_Page >= 0 ? m_Panel->GetPage(m_Page) : nullptr;
    if (!box || !page)
        return false;
    // The index is not checked here: OnCommand has already had CommandState confirm that it lies
    // within m_MenuLayouts. Null stands for no layout.
    CPanelPageItem_GroupBox_Layout* layout = id == pc::kLayoutNone ? nullptr : m_MenuLayouts[id - pc::kLayoutFirst];
    box->SetLayoutForPage(page, layout);
    box->SetModified(box);
    // Storing the choice does not switch the box, so the layouts are applied first and the panel
    // layout is worked out after that.
    ApplyGroupBoxLayouts();
    m_Panel->UpdateLayout(false);
    m_Host.InvalidateAll();
    return true;
}

// --- alignment ----------------------------------------------------------------------------------

bool CPanelLayout::AlignSelection(uint32_t command)
{
    if (m_Selection.size() < 2)
        return false;
    // The first selected object is the reference and does not move. Its rectangle is taken once,
    // and each of the others is fitted to it independently.
    const SScreenRect reference = ObjectRect(*m_Selection.front());
    for (size_t i = 1; i < m_Selection.size(); ++i)
        SetObjectRect(*m_Selection[i], plc::Aligned(command, ObjectRect(*m_Selection[i]), reference));
    UpdateTracker(m_TrackerShown);
    AfterGeometryChange();
    return true;
}

bool CPanelLayout::SpaceEvenly(bool across)
{
    // Gives the objects equal gaps along one axis. They are ordered by leading edge, the first in
    // that order stays, and each next one is set behind its predecessor. The size and the other
    // axis do not change.
    if (m_Selection.size() < 3)
        return false;
    const auto start = [across](const SScreenRect& r) { return across ? r.left : r.top; };
    const auto length = [across](const SScreenRect& r) { return across ? r.Width() : r.Height(); };
    // Stable insertion by the leading edge: an object goes before the first one whose edge is
    // greater.
    std::vector<CMatrix_Component*> sorted;
    // The strict comparison keeps the selection order among equal edges: for edges 10, 5, 10 the
    // result is 5, then the first 10, then the second.
    for (CMatrix_Component* object : m_Selection)
    {
        const int edge = start(ObjectRect(*object));
        auto at = std::find_if(sorted.begin(), sorted.end(),
                               [&](CMatrix_Component* o) { return start(ObjectRect(*o)) > edge; });
        sorted.insert(at, object);
    }
    const SScreenRect first = ObjectRect(*m_Selection.front());
    const SScreenRect last = ObjectRect(*m_Selection.back());
    // The span is measured between the first and the last selected object, whichever way round
    // they lie, and not between the ends of `sorted`.
    const SScreenRect& low = start(first) <= start(last) ? first : last;
    // Comparing addresses tells which of the two became `low`, so `high` is the other one even
    // when both edges are equal.
    const SScreenRect& high = &low == &first ? last : first;
    const int span = start(high) + length(high) - start(low);
    int sum = 0;
    for (CMatrix_Component* object : sorted)
        sum += length(ObjectRect(*object));
    // Three objects of width 20 at 0, 30 and 100, with the outer two selected first and last, have
    // span 120 and sum 60, so the gap is 60 / 2 = 30 and they end at 0, 50 and 100. The division
    // drops any remainder. If the objects fill the span or more, the gap is 0 and they are set
    // edge to edge.
    const int gap = sum < span ? (span - sum) / static_cast<int>(sorted.size() - 1) : 0;
    SScreenRect previous = ObjectRect(*sorted.front());
    for (size_t i = 1; i < sorted.size(); ++i)
    {
        SScreenRect r = ObjectRect(*sorted[i]);
        const int to = start(previous) + length(previous) + gap;
        const int delta = to - start(r);
        if (across)
            r.left += delta, r.right += delta;
        else
            r.top += delta, r.bottom += delta;
        SetObjectRect(*sorted[i], r);
        // The next object is measured from the moved rectangle, so the shifts build up along the
        // row.
        previous = r;
    }
    UpdateTracker(m_TrackerShown);
    AfterGeometryChange();
    return true;
}

// --- page items ---------------------------------------------------------------------------------

bool CPanelLayout::RunItemCommand(uint32_t id)
{
    // Lets the current page item carry out the command itself and does the follow-up work here:
    // the item knows its commands, the view knows the dialogs and the redrawing.
    auto* item = dynamic_cast<CPanelPage_Item*>(m_Current);
    if (!item)
        return false;
    // A small adapter that gives the item just the two dialogs it may open. It holds a reference
    // to the view's host and lives for this one call.
    struct SHost final : IPageItemCommandHost
    {
        explicit SHost(IPanelLayoutHost& host) : m_Host(host) {}
        bool EditItemProperties(SPageItemProperties& properties) override { return m_Host.EditPageItemProperties(properties); }
        void ShowPropertyPages(CPanelPage_Item& item) override { m_Host.OpenPropertyBox(&item); }
        IPanelLayoutHost& m_Host;
    } host(m_Host);
    if (item->OnItemCommand(id, host))
    {
        // The item changed: redrawn, and item and panel modified.
        Redraw(*item);
        item->SetModified(item);
        m_Panel->SetModified(m_Panel);
    }
    // The command counts as carried out even if the item reports no change, for instance when
    // nothing had to be redrawn.
    return true;
}

// Deletes the current page item and selects another in its place. The item is first taken out of
// the view's state and off its page; the object itself goes last, after every use of the pointer.
bool CPanelLayout::DeletePageItem()
{
    auto* item = dynamic_cast<CPanelPage_Item*>(m_Current);
    if (!item)
        return false;
    // The area is redrawn and the other views are told while the item is still alive and in its
    // place.
    Redraw(*item);
    m_Host.UpdateOtherViews(static_cast<int32_t>(EViewUpdateHint::PanelObjectRemoved), item);
    if (m_Hovered == item)
        m_Hovered = nullptr;
    m_Selection.erase(std::remove(m_Selection.begin(), m_Selection.end(), item), m_Selection.end());
    m_Current = m_Selection.empty() ? nullptr : m_Selection.front();
    CPanel_Page* page = PageInUse();
    if (page)
    {
        page->RemoveItem(item);
        page->SetModified(page);
    }
    m_Panel->SetModified(m_Panel);
    m_Panel->UpdateLayout(false);
    // The next current object is a page item still in the selection, otherwise the last item of
    // the page, so repeated deletes work through the page. A key that is current now does not
    // qualify.
    CMatrix_Component* next = dynamic_cast<CPanelPage_Item*>(m_Current);
    if (!next && page && page->GetItems().GetSize() > 0)
        next = page->GetItems().GetAt(page->GetItems().GetSize() - 1);
    // The rest of the old selection is dropped, so the item chosen above ends up selected alone.
    m_Selection.clear();
    m_Current = nullptr;
    Select(next, false, true);
    // Without a successor there is nothing to frame, so the tracker is hidden.
    if (!next)
        UpdateTracker(false);
    m_Host.InvalidateAll();
    item->Delete();
    return true;
}
