// The editor frames: the frame classes of one family table (bars, tab strips, status panes,
// palettes, splitters, width limits, find and close rules), the matrix frames with their 2 x 2
// splitter and crosspoint position text, and the boxing editor's box frame, which sits in the
// boxing frame's right pane and swaps the view of its detail pane.
#pragma once

class QTabBar;

#include <QLabel>
#include <QSplitter>
#include <QStatusBar>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/editor/floating_wnd.h"
#include "ui/controls/dialog_bar.h"

struct SFrameTab
{
    /// The label, or the number of its string.
    const char* text;
    uint32_t textId;
    std::optional<int32_t> parameter;
    int image;
};

struct SStatusPane
{
    int id;
    bool stretch;
    int width;
    const char* text;  // initial text; null: the string of `id` (empty for 0)
    bool noBorders;
};

struct SPalette
{
    const char* caption;
    int toolBarId;  // its commands: PaletteCommands
    int columns;
    bool visible;
    int rightOffset;  // floats at (screen width - rightOffset, screen height / 3)
};

/// What a tab choice does.
enum class ETabAction
{
    None,           ///< only remembered
    ReplaceView,    ///< parameter n shows tabViews[n]
    TreeSetTab,     ///< parameter 0: the left pane is the tree, which gets the parameter
    SwitchListView  ///< the signal list's strip 1508: SwitchListView(parameter)
};

/// One row of the frame family.
struct SFrameFamily
{
    const char* frameClass;
    int widthLimit = 0;  // 0: none
    // Splitter frames: left and right pane views and widths (empty right: a single view).
    const char* leftView = nullptr;
    int leftWidth = 0;
    const char* rightView = nullptr;
    int rightWidth = 0;
    /// The right pane is a frame of this class (a pane frame of the family) instead of a view.
    const char* rightFrame = nullptr;
    /// A narrower frame is widened to this on client creation, its height kept (0: none).
    int minWidth = 0;
    /// The frame opens another window of its template on 57648 (after its active view).
    bool newWindow = false;
    // The top dialog bar (0: none), its control id and its tab strip.
    int dialogBar = 0;
    int dialogBarControl = 188;
    int tabControl = 1124;
    CDialogBar::ETabHeight tabHeight = CDialogBar::ETabHeight::PlusFour;
    std::vector<SFrameTab> tabs;
    ETabAction tabAction = ETabAction::None;
    std::vector<std::string> tabViews;
    // Controls of the top bar before its tab: button (id, text), combo boxes, check box, radios.
    std::vector<std::pair<int, const char*>> buttons;
    std::vector<int> comboBoxes;
    std::vector<std::pair<int, const char*>> checkBoxes;
    std::vector<const char*> radioButtons;
    bool barBeforeStatus = false;
    // The bottom dialog bar (signal list) and its strip 1509.
    int bottomBar = 0;
    int imageBitmap = 0;
    int imageSize = 16;
    std::vector<SStatusPane> panes;
    std::vector<SPalette> palettes;
    /// The tab is set up after the palettes (panel editor, monitor-wall editor).
    bool tabAfterPalettes = false;
    /// View classes that receive find requests (empty: the frame has no find command).
    std::vector<std::string> findViews;
    /// The picture-library frame asks its library tree before it closes.
    bool askTreeOnClose = false;
};

/// The family table (the boxing editor's frame included).
const std::vector<SFrameFamily>& GetFrameFamily();
const SFrameFamily* FindFrameFamily(const std::string& frameClass);
/// Registers every family frame and the matrix frames with the frame registry (idempotent).
void RegisterEditorFrames();

/// A view's own tabs in its frame's tab strip: the strip's tabs replaced by `texts`, `current`
/// chosen, without telling the strip's listeners. The strip, or null when the frame has none.
QTabBar* ReplaceFrameTabs(CFloatingWnd* frame, const std::vector<std::string>& texts, int current);
/// Chooses tab `tab` of the frame's strip without telling its listeners.
void SelectFrameTab(CFloatingWnd* frame, int tab);

/// A frame of the family table.
class CFrame_Family : public CFloatingWnd
{
public:
    explicit CFrame_Family(const SFrameFamily& family);

    const SFrameFamily& GetFamily() const { return m_Family; }
    CDialogBar* GetDialogBar() const { return m_Bar; }
    CDialogBar* GetBottomBar() const { return m_BottomBar; }
    CControl_DropEnabledTabCtrl* GetTopTabCtrl() const { return m_Bar ? m_Bar->GetTab() : nullptr; }
    CControl_DropEnabledTabCtrl* GetBottomTabCtrl() const { return m_BottomBar ? m_BottomBar->GetTab() : nullptr; }
    QSplitter* GetSplitter() const { return m_Splitter; }
    const std::vector<CPaletteBar*>& GetPalettes() const { return m_Palettes; }
    /// The status pane of that index, or null.
    QLabel* GetStatusPane(size_t index) const { return index < m_Panes.size() ? m_Panes[index] : nullptr; }
    size_t GetStatusPaneCount() const { return m_Panes.size(); }
    /// The parameter of the tab chosen last, at first of the tab shown first (none when that
    /// tab carries none).
    std::optional<int32_t> GetSelectedTab() const { return m_SelectedTab; }

    /// A tab of strip `strip` (1124/1508 top, 1509 bottom) was chosen.
    void OnTabSelChange(int strip, int index);
    /// Single-view frames: shows a view of `viewClass` instead of the active one.
    void ReplaceView(const std::string& viewClass);
    /// Splitter frames: the same for pane (0, 0), keeping its width.
    void ReplacePaneView(const std::string& viewClass);
    /// The frame in the right pane (rightFrame), or null.
    CFloatingWnd* GetPaneFrame() const;

    bool OnCommand(uint32_t id) override;
    bool OnUpdateCommand(uint32_t id, SCommandState& state) override;
    /// The signal list's swap: 0 the signal list, 1 the target/source list.
    void SwitchListView(int32_t parameter);

protected:
    bool OnCreate() override;
    bool OnCreateClient(const CCreateContext& context) override;
    bool IsFindView(const CView& view) const override;
    bool OnCloseFrame() override;
    void ApplyWidthLimit();
    void CreateStatusBar();
    bool CreateTopBar();
    void FillTabs();
    void CreatePalettes();

    const SFrameFamily& m_Family;
    CDialogBar* m_Bar = nullptr;
    CDialogBar* m_BottomBar = nullptr;
    QSplitter* m_Splitter = nullptr;
    std::vector<QLabel*> m_Panes;
    std::vector<CPaletteBar*> m_Palettes;
    std::optional<int32_t> m_SelectedTab;
};

/// The boxing editor's box frame, the right pane of CFrame_Boxing: the aspect tree beside the
/// detail pane, whose view the details views swap.
class CFrame_Boxing_Box : public CFrame_Family
{
public:
    explicit CFrame_Boxing_Box(const SFrameFamily& family);

    /// Shows a view of `viewClass` in the detail pane (0, 1) at the old view's size and makes it
    /// the active view: the view there when it is of that class already, else a new one (the old
    /// one goes, the document stays open) after its initial update. Null before the panes exist.
    CView* ReplaceDetailView(const std::string& viewClass);
    bool IsSplitterMade() const { return m_SplitterMade; }

protected:
    bool OnCreateClient(const CCreateContext& context) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    bool m_SplitterMade = false;
};

/// The crosspoint matrix frames (CFrame_MatrixView and CFrame_ViewView): hide on close, 2 x 2
/// splitter of three header views and the crosspoint view, position text beside the bottom strip.
class CFrame_MatrixView : public CFrame_Family
{
public:
    static constexpr int kPositionWidth = 88;

    explicit CFrame_MatrixView(const SFrameFamily& family);

    /// Shows the crosspoint under the cursor (0-based, -1 = none); a repeat changes nothing.
    void ShowCrosspointPosition(int target, int source);
    QString GetPositionText() const { return m_Position ? m_Position->text() : QString(); }
    QLabel* GetPositionLabel() const { return m_Position; }
    CWnd_MatrixSplitter* GetMatrixSplitter() const { return m_MatrixSplitter; }
    CView* GetCrosspointView() const { return m_Crosspoint; }
    CView* GetRowHeader() const { return m_RowHeader; }
    CView* GetColumnHeader() const { return m_ColumnHeader; }
    CView* GetCorner() const { return m_Corner; }

protected:
    bool OnCreate() override;
    bool OnCreateClient(const CCreateContext& context) override;
    bool OnCloseFrame() override;

private:
    QLabel* m_Position = nullptr;
    CWnd_MatrixSplitter* m_MatrixSplitter = nullptr;
    CView* m_Crosspoint = nullptr;
    CView* m_RowHeader = nullptr;
    CView* m_ColumnHeader = nullptr;
    CView* m_Corner = nullptr;
    int m_LastTarget = 0;
    int m_LastSource = 0;
};
