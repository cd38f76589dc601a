// The bars of the editor frames: a dialog bar (a strip of controls along the top or the bottom
// of a frame, holding a tab strip and a few controls), the tab strip that accepts drags, the
// floating palette and the matrix frames' 2 x 2 splitter.
#pragma once

#include <QLabel>
#include <QPixmap>
#include <QTabBar>
#include <QTimer>
#include <QWidget>

#include <functional>

#include <cstdint>
#include <optional>
#include <vector>

#include "ui/controls/drop_target.h"
#include "ui/controls/palette_tools.h"
#include "ui/controls/window_kit.h"

class QToolButton;

/// The tab strip of a frame; each tab may carry a 32-bit parameter. A drag resting 750 ms on
/// another tab switches to it (timer 722); a drop on a tab switches at once.
class CControl_DropEnabledTabCtrl final : public QTabBar, public IDropOperations
{
public:
    static constexpr int kHoverMs = 750;

    explicit CControl_DropEnabledTabCtrl(QWidget* parent);
    /// The pictures the tabs' image numbers choose from (all of one size).
    void SetImageList(std::vector<QPixmap> images);
    /// Appends a tab with picture `image` of the image list (none when it holds no such);
    /// `parameter` none: choosing it does nothing.
    int AddTab(const QString& text, std::optional<int32_t> parameter, int image = -1);
    std::optional<int32_t> GetParameter(int index) const;

    uint32_t OnDragEnter(const QMimeData* data, Qt::KeyboardModifiers keys, const QPoint& point) override;
    uint32_t OnDragOver(const QMimeData* data, Qt::KeyboardModifiers keys, const QPoint& point) override;
    bool OnDrop(const QMimeData* data, uint32_t effect, const QPoint& point) override;
    void OnDragLeave() override;
    /// Timer 722: the tab under the drag becomes the current one.
    void OnHoverTimer();
    bool IsHoverTimerActive() const { return m_Hover.isActive(); }
    int HoverInterval() const { return m_Hover.interval(); }

private:
    /// The active view of the frame the strip sits in, when it takes drops.
    IDropOperations* ActiveDropView() const;

    std::vector<QPixmap> m_Images;
    QTimer m_Hover;
    QPoint m_HoverPoint;
    uint32_t m_OverEffect = kDropEffectNone;  // the view's last answer: the effect a drop carries
    COleDropTargetEx m_DropTarget;
};

class CDialogBar final : public QWidget
{
public:
    static constexpr int kHeight = 30;

    /// How the tab strip's height follows the bar's client height.
    enum class ETabHeight
    {
        PlusFour,  ///< most frames: the strip's lower border hides below the bar
        MinusOne,  ///< the panel editor and the monitor editors
        Exact      ///< the bottom strips
    };

    CDialogBar(int templateId, int controlId, bool bottom, QWidget* parent);

    int GetTemplateId() const { return m_TemplateId; }
    bool IsBottom() const { return m_Bottom; }
    /// The tab strip (control `id`, 1124, 1508 or 1509), stretched from its left edge to the
    /// right edge (less the trailing control).
    CControl_DropEnabledTabCtrl* CreateTab(int id, ETabHeight height);
    CControl_DropEnabledTabCtrl* GetTab() const { return m_Tab; }
    /// A control at the left, before the tab strip (object name = its id).
    void AddControl(QWidget* control, int id);
    /// The control that takes the last `width` pixels at the bar's top (the position text).
    void SetTrailing(QWidget* control, int id, int width);
    /// The control of that id, or null.
    QWidget* FindControl(int id) const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void Relayout();

    int m_TemplateId;
    bool m_Bottom;
    ETabHeight m_TabHeight = ETabHeight::PlusFour;
    CControl_DropEnabledTabCtrl* m_Tab = nullptr;
    std::vector<QWidget*> m_Controls;
    QWidget* m_Trailing = nullptr;
    int m_TrailingWidth = 0;
};

/// A tool bar used as a floating palette: a caption and a grid of tool buttons (the tool bar's
/// commands, with their pictures and tool tips) that wraps a row after every n-th button,
/// 5 pixels of border on every side. A click hands the button's command to the frame.
class CPaletteBar final : public QWidget
{
public:
    using CommandHandler = std::function<void(uint32_t command)>;

    CPaletteBar(const QString& caption, int toolBarId, CommandHandler onCommand, QWidget* owner);
    /// Marks every n-th button as the end of a row and lays the palette out again.
    void SetColumns(int columns);
    int GetColumns() const { return m_Columns; }
    int GetToolBarId() const { return m_ToolBarId; }
    int GetButtonCount() const { return static_cast<int>(m_Buttons.size()); }
    QToolButton* GetButton(int index) const { return m_Buttons.at(static_cast<size_t>(index)); }
    /// The wrap state of each button (set: its row ends after it).
    const std::vector<bool>& GetWrapStates() const { return m_Wraps; }
    /// The buttons' tips (the tool's name, shown after a 700 ms rest).
    CxToolTip& ToolTip() { return *m_pTip; }

private:
    int m_ToolBarId;
    CxToolTip* m_pTip;
    int m_Columns = kPaletteDefaultColumns;
    std::vector<QToolButton*> m_Buttons;
    std::vector<bool> m_Wraps;
};

/// A strip at the place of one of the matrix splitter's first scroll bars: "Quellen" (string
/// 130) under the source header, "Senken" (131) written upwards right of the target header.
class CWnd_InOutHeader final : public QWidget
{
public:
    explicit CWnd_InOutHeader(QWidget* parent);
    /// The strip's text (taller than wide: the targets' strip).
    QString Text() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

/// The matrix frames' splitter: 2 x 2 panes; the first row and column hold the headers, which
/// keep their sizes (96 .. 4096) while pane (1, 1) takes the rest. The 5-pixel bars between the
/// panes are dragged to size the headers; the wheel over the splitter scrolls the left header
/// (with Shift the top one).
class CWnd_MatrixSplitter final : public QWidget
{
public:
    static constexpr int kHeaderSize = 96;

    explicit CWnd_MatrixSplitter(QWidget* parent);
    void SetPane(int row, int column, QWidget* pane);
    QWidget* GetPane(int row, int column) const { return m_Panes[row][column]; }
    int GetRowSize(int row) const { return row == 0 ? m_HeaderHeight : height() - m_HeaderHeight; }
    int GetColumnSize(int column) const { return column == 0 ? m_HeaderWidth : width() - m_HeaderWidth; }
    /// Sets the header row height and column width (at least 96 each).
    void SetHeaderSizes(int height, int width);
    void RecalcLayout();
    CWnd_InOutHeader* GetSourcesStrip() const { return m_SourcesStrip; }
    CWnd_InOutHeader* GetTargetsStrip() const { return m_TargetsStrip; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    enum class EDrag
    {
        None,
        Row,
        Column,
    };
    EDrag BarAt(const QPoint& point) const;

    QWidget* m_Panes[2][2] = {{nullptr, nullptr}, {nullptr, nullptr}};
    CWnd_InOutHeader* m_SourcesStrip = nullptr;
    CWnd_InOutHeader* m_TargetsStrip = nullptr;
    int m_HeaderHeight = kHeaderSize;
    int m_HeaderWidth = kHeaderSize;
    EDrag m_Drag = EDrag::None;
    int m_Grab = 0;
};
