// CView_Panel: the panel layout editor of one control panel in its CFrame_ConsoleEdit frame. The
// rules live in CPanelLayout; this view is a scroll area that paints through CQtPainter,
// forwards mouse and keys, fills the frame's page tabs, title and status panes and hands the
// selection to the property box.
#pragma once

#include <QAbstractScrollArea>
#include <QMenu>
#include <QPointer>
#include <QTimer>

#include <map>
#include <memory>

#include "app/editor/editor_commands.h"
#include "ui/controls/drop_target.h"
#include "ui/panel_editor/panel_layout.h"
#include "ui/qt_painter.h"
#include "ui/views/view.h"

class CFrame_Family;
class CView_Panel;

/// The scrolled canvas of the panel view.
class CPanelCanvas final : public QAbstractScrollArea
{
    Q_OBJECT

public:
    explicit CPanelCanvas(CView_Panel& view);
    /// The view point (scroll position added) of a viewport point.
    QPoint ToView(const QPoint& point) const;
    QPoint ScrollOffset() const;
    void UpdateScrollBars(int width, int height);

protected:
    /// The viewport's leave (the scroll area passes it to no handler) ends the page item's hover.
    bool viewportEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    CView_Panel& m_View;
};

class CView_Panel final : public CView, public IPanelLayoutHost, public ICommandTarget
{
    Q_OBJECT

public:
    static constexpr char kClassName[] = "CView_Panel";
    static constexpr int kTimerTick = 556;
    static constexpr int kTimerLive = 557;

    CView_Panel();
    ~CView_Panel() override;

    void OnInitialUpdate() override;
    void OnUpdate(CView* sender, int32_t hint, CObject* object) override;
    /// Timer 556 (100 ms): page-item ticks; 557 (333 ms): redraw the keys that show live state.
    void OnTimer(int id);

    CPanelLayout& GetLayout() { return m_Layout; }
    CPanelCanvas* GetCanvas() const { return m_Canvas; }
    /// The viewport point of a view point.
    QPoint ToViewport(int x, int y) const;
    /// Chooses a page tab: 0 layout mode, n + 1 page n.
    void SelectTab(int index);
    /// A right click at a view point: the context menu the layout gives, at the cursor.
    void OnRightButtonUp(int x, int y, uint32_t modifiers);
    /// The popup shown last while it is open (tests choose from it), else null.
    QMenu* GetPopupMenu() const { return m_Popup; }
    /// The dialog-bar buttons' enabled and checked states from the layout.
    void UpdateBarButtons();

    // ICommandTarget: the dialog bar, the palettes, the menus.
    bool OnCommand(uint32_t id) override;
    bool OnUpdateCommand(uint32_t id, SCommandState& state) override;

    // IPanelLayoutHost
    void InvalidateRect(const SScreenRect& rect) override;
    void InvalidateAll() override;
    void ScrollSizeChanged() override;
    void SetStatusText(int pane, const std::string& text) override;
    void ShowProperties(CMatrix_Component* object) override;
    void CloseFrame() override;
    void PageTabsChanged() override;
    void UpdateOtherViews(int32_t hint, CObject* object) override;
    EMessageAnswer Ask(const SUserMessage& message) override;
    void Report(const std::string& text) override;
    std::optional<std::string> EditPageName(const std::string& name) override;
    std::optional<std::string> ChoosePictureFile() override;
    bool EditPageItemProperties(SPageItemProperties& properties) override;
    std::optional<SKeyPictureEdit> EditKeyPicture(const SConsolePictureStart& start) override;
    std::optional<std::vector<int32_t>> ChooseCopyStyle() override;
    std::optional<std::string> EditSpecialCommands(const std::string& stored) override;
    std::optional<SNewKeysChoice> ChooseNewKeys(int32_t maximum, bool canDelete) override;
    void OpenPropertyBox(CMatrix_Component* object) override;
    std::optional<SPanelTypeChoice> ChoosePanelLayout(int32_t width, int32_t height,
                                                      const std::string& layoutName) override;
    void ShowMenu(const std::vector<SGotoMenuEntry>& menu, int x, int y) override;
    void StartTimer(int32_t id, int milliseconds) override;
    void StopTimer(int32_t id) override;
    /// Whether the layout's one-shot timer runs.
    bool IsLayoutTimerActive(int32_t id) const;
    const CView_DropHelper& GetDropHelper() const { return m_DropHelper; }

private:
    friend class CPanelCanvas;
    CFrame_Family* Frame() const;
    void RebuildPageTabs();

    CPanelLayout m_Layout;
    CQtPictureLoader m_Loader;
    CPanelCanvas* m_Canvas = nullptr;
    QTimer m_Tick;
    QTimer m_Live;
    bool m_FillingTabs = false;
    QPointer<QMenu> m_Popup;
    CView_DropHelper m_DropHelper;
    std::map<int32_t, std::unique_ptr<QTimer>> m_LayoutTimers;
};

/// Registers the panel editor's views (start-up).
void RegisterPanelEditorViews();
