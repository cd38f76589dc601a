// CPanelLayout: the rules of the panel layout view without any toolkit: coordinates, modes,
// hit tests, the selection and its tracker, guides, panel resizing, moving and sizing keys and
// page items with mouse and keyboard, reordering, the goto-page popup's model, the status
// texts, the reactions to view update hints, and the painting of the panel through IPainter.
//
// Coordinates: one pixel per panel unit; the panel area is (32, 32) to (32 + W, 32 + H), with a
// 32-pixel margin around it for the frame and the rulers. Key and page-item rectangles are kept
// in these coordinates. Layout mode shows every key with its number (page index -1); page mode
// shows one page.
//
// The view (CView_Panel) owns one and gives it a host for what needs a window: redraws, the
// status panes, the property box and closing the frame.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/user_interface.h"
#include "core/painter.h"
#include "panels/model/page_item_commands.h"
#include "panels/model/page_item_draw.h"
#include "panels/model/panel_types.h"
#include "ui/controls/rect_tracker.h"
#include "ui/dialogs/pictures/console_picture_rules.h"

class CDragComponent;
class CMatrix_Component;
class CMonitorWall;
class CObject;
class CPanel;
class CPanel_Button;
class CPanel_Context;
class CPanel_Item;
class CPanelPage_Item;
class CPanelPageItem_GroupBox_Layout;
class CPanel_Page;

/// One entry of a popup menu of the view (goto page, key options, context menus).
struct SGotoMenuEntry
{
    std::string text;
    uint32_t command = 0;  // 0: a separator (or a submenu title)
    bool checked = false;
    bool columnBreak = false;  // a new menu column begins here
    /// A submenu (100 pages, a menu group): its entries.
    std::vector<SGotoMenuEntry> submenu;
    bool enabled = true;
};
using SPanelViewMenuEntry = SGotoMenuEntry;

/// Whether a command of the view can run now and carries a check mark.
struct SPanelCommandState
{
    bool enabled = false;
    bool checked = false;
};

/// The view's command numbers: dialog-bar buttons, tools, the context menus' commands.
namespace panel_command {
constexpr uint32_t kNewPage = 1126;
constexpr uint32_t kDeletePage = 1127;
constexpr uint32_t kMovePageForward = 1128;  // "Move <"
constexpr uint32_t kMovePageBack = 1129;     // "Move >"
constexpr uint32_t kRenamePage = 1130;
constexpr uint32_t kCopyPage = 1131;
constexpr uint32_t kBarButtonUnused = 1132;
constexpr uint32_t kBarCheckUnused = 1219;
constexpr uint32_t kDrawMode = 1220;
constexpr uint32_t kEditBitmap36 = 23679;
constexpr uint32_t kEditBitmap64 = 23787;
constexpr uint32_t kAssignPicture = 23732;
constexpr uint32_t kRemovePicture = 23733;
constexpr uint32_t kSpecialCommands = 23734;
constexpr uint32_t kRecopyPicture = 23919;
constexpr uint32_t kShowOnAllPages = 23544;
constexpr uint32_t kNewGroup = 23558;
constexpr uint32_t kOnlyThisPageDifferent = 23586;
constexpr uint32_t kItemProperties = 23585;
constexpr uint32_t kCopyStyle = 24046;
constexpr uint32_t kAlignLeft = 23902;
constexpr uint32_t kAlignRight = 23903;
constexpr uint32_t kAlignTop = 23904;
constexpr uint32_t kAlignBottom = 23905;
constexpr uint32_t kSameWidth = 23907;
constexpr uint32_t kSameHeight = 23908;
constexpr uint32_t kSameSize = 23909;
constexpr uint32_t kSpaceAcross = 23910;
constexpr uint32_t kSpaceDown = 23911;
constexpr uint32_t kCentreVertically = 23912;
constexpr uint32_t kCentreHorizontally = 23913;
constexpr uint32_t kDelete = 57635;
constexpr uint32_t kErase = 57632;
constexpr uint32_t kCreateKeyHere = 23985;
constexpr uint32_t kChangePanelLayout = 24022;
constexpr uint32_t kLayoutSubmenu = 23989;
constexpr uint32_t kToolFirst = 32797;
constexpr uint32_t kToolNewKeys = 32797;
constexpr uint32_t kToolLast = 32921;
constexpr uint32_t kDrawToolFirst = 33000;
constexpr uint32_t kDrawToolLast = 33014;
constexpr uint32_t kOptionFirst = 28000;
constexpr uint32_t kOptionLast = 28999;
/// The group-box layout submenu: "no layout", then layout i. Its own range: the goto pages
/// take 34000 to 35023, so 35000 + i would choose a page instead.
constexpr uint32_t kLayoutNone = 36000;
constexpr uint32_t kLayoutFirst = 36001;
constexpr uint32_t kLayoutLast = 36999;
}  // namespace panel_command

/// What the layout needs of its window.
class IPanelLayoutHost
{
public:
    virtual ~IPanelLayoutHost() = default;
    /// Repaint a rectangle (view coordinates) or everything.
    virtual void InvalidateRect(const SScreenRect& rect) = 0;
    virtual void InvalidateAll() = 0;
    /// The scroll size changed.
    virtual void ScrollSizeChanged() = 0;
    /// Status pane `pane` (0..6) shows `text`.
    virtual void SetStatusText(int pane, const std::string& text) = 0;
    /// The property box shows this object (null: nothing).
    virtual void ShowProperties(CMatrix_Component* object) = 0;
    /// The property box comes forward with the object's pages, on the first.
    virtual void OpenPropertyBox(CMatrix_Component* object) = 0;
    /// The panel is gone: close the frame.
    virtual void CloseFrame() = 0;
    /// The page count or a page name changed: the tabs are rebuilt.
    virtual void PageTabsChanged() = 0;
    /// Tells every other view of the document (hint of EViewUpdateHint).
    virtual void UpdateOtherViews(int32_t hint, CObject* object) = 0;
    /// Asks a question; where nobody can answer, its default.
    virtual EMessageAnswer Ask(const SUserMessage& message) = 0;
    /// Reports a failure with an OK button.
    virtual void Report(const std::string& text) = 0;
    /// The page-name dialog ("Change Text") with `name`; none when cancelled.
    virtual std::optional<std::string> EditPageName(const std::string& name) = 0;
    /// The picture import's open-file dialog; the chosen file's full path, none when cancelled.
    virtual std::optional<std::string> ChoosePictureFile() = 0;
    /// The panel layout dialog set up with the panel's size and other-maker layout; the choice,
    /// none when cancelled.
    virtual std::optional<SPanelTypeChoice> ChoosePanelLayout(int32_t width, int32_t height,
                                                              const std::string& layoutName) = 0;
    /// Shows a popup menu at a view point; the chosen command comes back through OnCommand.
    virtual void ShowMenu(const std::vector<SGotoMenuEntry>& menu, int x, int y) = 0;
    /// Starts (or restarts) a one-shot timer; when it fires the window calls OnTimer(id).
    virtual void StartTimer(int32_t id, int milliseconds) = 0;
    virtual void StopTimer(int32_t id) = 0;
    /// The key picture dialog opened on `start`; the edit after OK, none after Cancel.
    virtual std::optional<SKeyPictureEdit> EditKeyPicture(const SConsolePictureStart& start) = 0;
    /// The "New Buttons" dialog: up to `maximum` keys to add, "Delete Last" offered when
    /// `canDelete`; none after Cancel.
    struct SNewKeysChoice
    {
        bool deleteLast = false;
        int32_t count = 0;
    };
    virtual std::optional<SNewKeysChoice> ChooseNewKeys(int32_t maximum, bool canDelete)
    {
        (void)maximum;
        (void)canDelete;
        return std::nullopt;
    }
    /// The "Copy Style" dialog; the appearance groups to copy after OK, none after Cancel.
    virtual std::optional<std::vector<int32_t>> ChooseCopyStyle() { return std::nullopt; }
    /// The "Special Commands" dialog on a key's stored text; the text to store after OK, none
    /// after Cancel.
    virtual std::optional<std::string> EditSpecialCommands(const std::string& stored)
    {
        (void)stored;
        return std::nullopt;
    }
    /// A page item's properties dialog; false on Cancel.
    virtual bool EditPageItemProperties(SPageItemProperties& properties)
    {
        (void)properties;
        return false;
    }
};

/// Keyboard modifiers of an event.
enum EPanelModifier : uint32_t
{
    eePanelMod_Shift = 1,
    eePanelMod_Ctrl = 2,
    eePanelMod_Alt = 4,
};

/// Keys the layout handles.
enum class EPanelKey
{
    Left,
    Right,
    Up,
    Down,
    PageUp,
    PageDown,
    Escape,
    Alt,
};


class CPanelLayout
{
public:
    static constexpr int kOrigin = 32;
    static constexpr int32_t kToolSelect = 32799;
    static constexpr int32_t kToolMoveCopy = 32798;
    /// Keys a panel holds at most (the new-keys tool stops there).
    static constexpr int32_t kMaximumKeys = 4048;
    static constexpr int kMinKeySize = 8;
    /// The function's tool picture at a key's bottom-left corner.
    static constexpr int32_t kToolIconSize = 14;
    /// Goto popup commands.
    static constexpr uint32_t kGotoNone = 33999;
    static constexpr uint32_t kGotoAutoMatch = 33998;
    static constexpr uint32_t kGotoAllGroups = 23258;
    static constexpr uint32_t kGotoGroupFirst = 23260;  // + group number; 23260 itself: outside
    static constexpr uint32_t kGotoPageFirst = 34000;   // + page index (0..1023)
    static constexpr int kGotoColumnLength = 25;

    explicit CPanelLayout(IPanelLayoutHost& host);
    ~CPanelLayout();
    CPanelLayout(const CPanelLayout&) = delete;
    CPanelLayout& operator=(const CPanelLayout&) = delete;

    // --- binding and modes ------------------------------------------------------------------

    /// Binds to a panel (null: none): page 0, or layout mode for a panel without pages; select
    /// tool; no selection, guides or tracker.
    void SetPanel(CPanel* panel, CPanel_Context* context);
    CPanel* GetPanel() const { return m_Panel; }
    CPanel_Context* GetContext() const { return m_Context; }
    /// -1: layout mode; 0..n-1 a page (numbers beyond the last page are ignored).
    void SetPage(int32_t page);
    int32_t GetPage() const { return m_Page; }
    bool IsLayoutMode() const { return m_Page < 0; }
    void SetDrawMode(bool on);
    bool IsDrawMode() const { return m_DrawMode; }
    void SetFramesMode(bool on);
    bool IsFramesMode() const { return m_FramesMode; }
    int32_t GetTool() const { return m_Tool; }
    void SetTool(int32_t tool) { m_Tool = tool; }
    /// "Panel Edit - (%d) %s" with the panel's number and name; "(0) NULL" without a panel.
    std::string GetTitle() const;
    /// The page tabs: "Layout", then one per page ("Page %d" or "%d - %s").
    std::vector<std::string> GetPageTabs() const;

    // --- geometry -----------------------------------------------------------------------------

    /// A key rectangle lies inside the panel: left >= 32, top >= 31, right <= W + 32,
    /// bottom <= H + 32.
    static bool IsInsidePanel(const SScreenRect& key, int32_t width, int32_t height);
    /// (max(W, extent x) + 64, max(H, extent y) + 64); the extent counts in layout mode only.
    std::pair<int, int> GetScrollSize() const;
    static SScreenRect KeyRect(const CPanel_Item& key);

    // --- hit tests and selection ----------------------------------------------------------------

    CPanel_Item* KeyAt(int x, int y) const;
    /// The innermost page item of the page in use under the point (rectangle grown by 2); with
    /// `mouseOnly` only the items that want the mouse count.
    CPanelPage_Item* PageItemAt(int x, int y, bool mouseOnly = false) const;
    bool IsSelected(const CMatrix_Component* object) const;
    const std::vector<CMatrix_Component*>& GetSelection() const { return m_Selection; }
    CMatrix_Component* GetCurrent() const { return m_Current; }
    /// Keys and page items only; null clears.
    void Select(CMatrix_Component* object, bool add, bool showTracker);
    void ClearSelection();
    bool IsTrackerShown() const { return m_TrackerShown; }
    const CRectTracker_Console& GetTracker() const { return m_Tracker; }
    /// The object the property box shows for the selection (null unless exactly one).
    CMatrix_Component* GetPropertyObject() const;

    // --- mouse and keyboard ------------------------------------------------------------------

    /// Before anything else a press is handed to the page item under the pointer that wants the
    /// mouse (it does not stop the press), a move and a release to the hovered item.
    void MouseDown(int x, int y, uint32_t modifiers);
    void MouseMove(int x, int y, uint32_t modifiers);
    void MouseUp(int x, int y, uint32_t modifiers);
    /// The pointer left the view: the hovered page item hears it and is forgotten.
    void MouseLeave();
    /// The page item that gets the pointer's moves (one that wants the mouse), else null.
    CPanelPage_Item* GetHoveredPageItem() const { return m_Hovered; }
    /// A double click: in the selected current key's main area it shows the key's goto page on
    /// the current page (Next: the page after it); true when it was there.
    bool DoubleClick(int x, int y);
    /// The mouse was lost (Esc, capture gone): an open tracking is undone.
    void CancelTracking();
    bool IsTracking() const { return m_Tracker.IsTracking() || m_Resize.active || m_Guide.active || m_Band.active; }
    /// True when the key was handled.
    bool KeyDown(EPanelKey key, uint32_t modifiers);
    void KeyUp(uint32_t modifiers);
    /// Moves the selected keys as a block in the key order: -1 one earlier, +1 one later,
    /// INT32_MIN to the start, INT32_MAX to the end.
    void ReorderSelectedKeys(int32_t where);

    // --- guides ---------------------------------------------------------------------------------

    const std::vector<int32_t>& GetVerticalGuides() const { return m_GuidesX; }
    const std::vector<int32_t>& GetHorizontalGuides() const { return m_GuidesY; }

    // --- drops (panel_layout_drops.cpp) ---------------------------------------------------------
    //
    // The dragged components are the document's drag list (document/drag_components.h); the
    // view only converts its toolkit's drag events into these calls.

    /// One dragged component with the drag's flags for it (its list entry, for the one-component
    /// drop; null when it is not from the drag list).
    struct SDropped
    {
        CMatrix_Component* component = nullptr;
        uint32_t flags = 0;
        CDragComponent* entry = nullptr;
    };
    static constexpr uint32_t kEffectNone = 0;
    static constexpr uint32_t kEffectCopy = 1;
    static constexpr uint32_t kEffectLink = 4;
    /// A drop made while Alt is held during the drag: only the first component is taken.
    static constexpr uint32_t kEffectOneComponent = 0x2000000;
    /// The one-shot timer that selects the key a drag rests on.
    static constexpr int32_t kTimerDragHover = 13224;
    static constexpr int kDragHoverMs = 500;
    /// The document's drag list, in drag order.
    static std::vector<SDropped> DragList();
    /// Whether a link drop attaches the component to a key: signals, crosspoints, storages,
    /// device parameters, timers, alarm modules and stacks, priority stacks, GPIs.
    static bool IsAttachable(const CMatrix_Component* component);
    /// Whether a drag beginning with the component gets an effect on entering the view.
    static bool IsAcceptedOnEnter(const CMatrix_Component* component);
    /// The drag enters: the first accepted component decides the remembered effect (link, copy
    /// with Ctrl; a monitor wall link and the wall's highlight at the pointer). The effect.
    uint32_t DragEnter(int x, int y, uint32_t modifiers);
    /// The drag moves: the Alt one-component drop, the hover timer of the key under the
    /// pointer, then the effect over a key, a page item (which answers itself) or the page.
    uint32_t DragOver(int x, int y, uint32_t modifiers);
    /// The drag leaves: the remembered effect cleared, the drop-target item told and forgotten.
    void DragLeave();
    /// The drop with the effect of the last drag-over (see the file of the drops); true when
    /// the drop took something.
    bool Drop(int x, int y, uint32_t effect);
    /// The effect the last drag-over answered.
    uint32_t GetDragOverEffect() const { return m_Drag.overEffect; }
    /// Where a dragged monitor wall would be placed (view coordinates); none unless one is dragged.
    std::optional<SScreenRect> GetWallHighlight() const;
    /// A timer of the layout has fired (kTimerDragHover).
    void OnTimer(int32_t id);

    /// The window the page items know this view by (their viewer records), null for none.
    void SetViewer(void* viewer) { m_Viewer = viewer; }
    /// The view's 100 ms tick: the page items hear message 1.
    void Tick();
    /// The messages page items get through CPanel::UpdateViewer: the tick, a switched target
    /// (object the target, extra its source) and a layout change or key press.
    static constexpr int32_t kViewerTick = 1;
    static constexpr int32_t kViewerTargetSwitched = 3;
    static constexpr int32_t kViewerLayoutOrKey = 4;
    /// The next key after `key` in index order with its group number (inside the panel unless in
    /// layout mode); null for none.
    CPanel_Item* NextKeyInGroup(const CPanel_Item& key) const;

    // --- goto popup -----------------------------------------------------------------------------

    /// The goto popup of a key's button on the current page.
    std::vector<SGotoMenuEntry> BuildGotoMenu(CPanel_Item& key) const;
    /// A goto popup command for the current key.
    bool ApplyGotoCommand(uint32_t command);

    // --- commands (panel_layout_commands.cpp) ---------------------------------------------------

    /// Runs a command of the view; false when it is none of the view's or cannot run now.
    bool OnCommand(uint32_t id);
    /// The state of one of the view's commands; none for other commands.
    std::optional<SPanelCommandState> CommandState(uint32_t id) const;
    /// A right click: selects as the Part says and gives the menu to show (602 on a key, 601
    /// on a page item, else 399), its entries' states filled in; empty without a panel.
    std::vector<SPanelViewMenuEntry> ContextMenuAt(int x, int y, uint32_t modifiers);
    /// The key option menu of the current key's button on the current page.
    std::vector<SPanelViewMenuEntry> BuildOptionMenu();
    /// The first group box of the common page whose rectangle grown by 1 holds the point.
    CPanelPage_Item* GroupBoxAt(int x, int y) const;

    // --- document updates and timers --------------------------------------------------------------

    void OnUpdate(int32_t hint, CObject* object);

    // --- status ---------------------------------------------------------------------------------

    /// The seven pane texts for a hovered key (its button on the current page).
    std::array<std::string, 7> KeyStatus(CPanel_Item& key) const;

    // --- painting -------------------------------------------------------------------------------

    /// Paints the visible part `visible` (view coordinates) of the view.
    void Paint(IPainter& painter, const SScreenRect& visible);
    /// The same with the window's drawing context (its painter is the one drawn on): the page
    /// items get it with the words of a paint filled in (PageItemDrawContext).
    void Paint(const SPageItemDrawContext& context, const SScreenRect& visible);
    /// `base` as a paint gives it to page items: marked as the editor's, this view's viewer as
    /// the window, the run-time context's selected control, the page shown (none in layout
    /// mode) and the view's frame colours.
    SPageItemDrawContext PageItemDrawContext(const SPageItemDrawContext& base) const;
    /// Reads the page background ("Background.<number>.bmp", else "Background.Default.bmp"
    /// in the picture folder); none when neither reads.
    void LoadBackground(IPictureLoader& loader);
    /// Picture keys build their faces with it (none: they show their outline only).
    void SetPictureLoader(IPictureLoader* loader) { m_PictureLoader = loader; }
    /// The system colours (button face, highlight, shadow).
    void SetSystemColours(PaintColor face, PaintColor highlight, PaintColor shadow);
    /// The face colour in use: the panel's colour when it has flag bits above 0xFFFFFF.
    PaintColor GetFaceColour() const;
    /// The area the view redraws for one object.
    SScreenRect ObjectRedrawRect(const CMatrix_Component& object) const;

private:
    struct SGuideDrag
    {
        bool active = false;
        bool vertical = false;
        int index = -1;
        int32_t position = -1;
    };
    struct SResize
    {
        bool active = false;
        int cursor = 0;  // 1 left-right, 2 up-down, 3 diagonal
        int startX = 0;
        int startY = 0;
        int32_t startWidth = 0;
        int32_t startHeight = 0;
    };

    CPanel_Button* ButtonOf(CPanel_Item& key) const;
    bool IsKeyVisible(const CPanel_Item& key) const;
    CPanel_Page* PageInUse() const;
    SScreenRect ObjectRect(const CMatrix_Component& object) const;
    void SetObjectRect(CMatrix_Component& object, const SScreenRect& rect);
    void UpdateTracker(bool showTracker);
    void Redraw(const CMatrix_Component& object);
    void AfterGeometryChange();
    bool BeginGuideDrag(int x, int y);
    bool BeginPanelResize(int x, int y);
    bool TrackSelectionHandles(int x, int y);
    bool SelectAtPoint(int x, int y, uint32_t modifiers);
    void MoveOrCopyButton(CPanel_Item& from, CPanel_Item& to, bool copy);
    void NudgeSelection(int dx, int dy, int dw, int dh);
    int ResizeCursorAt(int x, int y) const;
    void FinishGuideDrag();
    bool ClickInKeyField(int x, int y);
    /// A page-item or frame tool's rubber band; at its end the tool's item is made on the page.
    void BeginItemBand(int x, int y, bool draw);
    void FinishItemBand(int x, int y);

    // commands
    CPanel_Item* CurrentKey() const;
    CPanel_Button* CurrentButton() const;
    bool NewPage();
    bool CopyPage();
    bool MovePage(int32_t delta);
    bool RenamePage();
    bool DeletePage();
    void ShowPage(int32_t page);
    void ApplyGroupBoxLayouts();
    bool AlignSelection(uint32_t command);
    bool SpaceEvenly(bool across);
    /// Copy Style: the first selected key's button on this page lends the chosen groups to the
    /// buttons of the other selected keys on this page.
    bool CopyStyle();
    bool EditSpecialCommands();
    /// New keys (tool 32797): blank keys placed one after the other; on an empty panel they are
    /// arranged by their count and get a first page. Or "Delete Last".
    bool NewKeys();
    bool DeletePageItem();
    /// Hands an item command (23582 to 23585) to the current page item.
    bool RunItemCommand(uint32_t id);
    bool RemovePicture();
    /// "Edit Bitmap 64x32" (size 1) and "Edit Bitmap 36x24" (size 0) on the current key.
    bool EditPicture(int32_t size);
    bool AssignPicture();
    bool RecopyPicture();
    enum class ECopyResult
    {
        Copied,
        Refused,  ///< the file other keys use was not to be replaced
        Failed    ///< reported
    };
    ECopyResult CopyPictureFile(const std::string& source, const std::string& name, CPanel_Button& button);
    bool ToggleKeyCommand(uint32_t id);
    bool CreateKeyHere();
    bool ChangePanelLayout();
    bool ChooseGroupBoxLayout(uint32_t command);
    bool RunTool(uint32_t id);
    std::optional<SPanelCommandState> KeyCommandState(uint32_t id) const;
    std::vector<SPanelViewMenuEntry> KeyMenu(bool multiple) const;
    std::vector<SPanelViewMenuEntry> PageItemMenu(bool multiple) const;
    std::vector<SPanelViewMenuEntry> PanelMenu(CPanelPage_Item* groupBox);
    void FillStates(std::vector<SPanelViewMenuEntry>& menu) const;

    void PaintFrame(IPainter& painter, const SScreenRect& visible, PaintColor dark) const;
    void PaintEmptySlot(IPainter& painter, const CPanel_Item& key, int32_t index) const;
    void PaintKey(IPainter& painter, CPanel_Item& key, CPanel_Button& button, int32_t index);
    /// The strip above a key naming its panel, signal (or a tie-line's source) or GPI.
    void PaintLabelStrip(IPainter& painter, const SScreenRect& key, CPanel_Button& button) const;
    void PaintSelectionMarks(IPainter& painter, const CMatrix_Component& object, const SScreenRect& drawn) const;
    void PaintGuides(IPainter& painter) const;
    void PaintPageItemPasses(const SPageItemDrawContext& context);

    IPanelLayoutHost& m_Host;
    CPanel* m_Panel = nullptr;
    CPanel_Context* m_Context = nullptr;
    int32_t m_Page = 0;
    bool m_DrawMode = false;
    bool m_FramesMode = false;
    int32_t m_Tool = kToolSelect;
    std::vector<CMatrix_Component*> m_Selection;
    CMatrix_Component* m_Current = nullptr;
    bool m_TrackerShown = false;
    CRectTracker_Console m_Tracker;
    std::vector<int32_t> m_GuidesX;
    std::vector<int32_t> m_GuidesY;
    SGuideDrag m_Guide;
    SResize m_Resize;
    struct SItemBand
    {
        bool active = false;
        bool draw = false;
        int startX = 0;
        int startY = 0;
    };
    SItemBand m_Band;
    PaintColor m_SysFace = 0xF0F0F0;
    PaintColor m_SysHighlight = 0xFFFFFF;
    PaintColor m_SysShadow = 0xA0A0A0;
    std::shared_ptr<const SPaintPicture> m_Background;
    IPictureLoader* m_PictureLoader = nullptr;
    // The right click's point and group box with its layouts (for 23985 and the layout menu).
    int m_RightX = 0;
    int m_RightY = 0;
    bool m_CtrlHeld = false;
    CPanelPage_Item* m_MenuGroupBox = nullptr;
    std::vector<CPanelPageItem_GroupBox_Layout*> m_MenuLayouts;
    // A component drag over the view: the effect remembered on entering, the last drag-over's,
    // the key the hover timer runs for, the page item under the drag, a dragged wall's place.
    struct SDragState
    {
        uint32_t enterEffect = 0;
        uint32_t overEffect = 0;
        CPanel_Item* hoverKey = nullptr;
        CPanelPage_Item* targetItem = nullptr;
        bool wall = false;
        SScreenRect wallRect;
        int lastX = 0;
        int lastY = 0;
    };
    SDragState m_Drag;
    /// The effect over a key; none when the key leaves it to what lies under it.
    std::optional<uint32_t> KeyDragEffect(CPanel_Item& key, uint32_t modifiers,
                                          const std::vector<SDropped>& dragged) const;
    void SetDropTargetItem(CPanelPage_Item* item);
    /// Live state: the keys of the current page showing `component` (or, with `anyGpi`, a
    /// GPI) are redrawn; nothing in layout mode.
    void RedrawKeysShowing(const CMatrix_Component* component, bool anyGpi = false);
    void NotifyPageItems(int32_t message, CObject* object, intptr_t extra);
    /// The hovered page item for the point: the one hovered before gets a leave when another
    /// (or none) takes its place; then the innermost item under the point that wants the mouse.
    CPanelPage_Item* TrackHoveredPageItem(int x, int y);
    /// The hovered item's rectangle is repainted after it heard an event (its state may show).
    void RedrawHovered();
    void* m_Viewer = nullptr;
    CPanelPage_Item* m_Hovered = nullptr;
    /// Before a page goes: its items leave the selection, the drag and the menu state, the
    /// other views are told (hint 38 each), and they leave the page by deferred deletion.
    void ReleasePageItems(CPanel_Page& page);
    /// A removed key or page item (or the panel) is no longer under the drag.
    void ForgetDragObject(int32_t hint, const CMatrix_Component* object);
    void TrackDragHoverKey(CPanel_Item* key);
    bool DropMonitorWall(CMonitorWall& wall, const SScreenRect& rect);
    bool DropOnKey(CPanel_Item& key, uint32_t effect, const std::vector<SDropped>& dragged);
};
