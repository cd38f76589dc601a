// The drop side of the editor's component drags. COleDropTargetEx: one event filter that a
// drop-accepting window registers for itself; it routes the drag by the window's kind: a
// control with its own drop operations (IDropOperations) gets them, a frame (IDragHoverFrame)
// only starts its 750 ms hover timer (a resting drag brings it forward) and refuses the drop,
// any other window keeps Qt's own handling. CView_DropHelper: what every dropping view shares:
// the drag picture of the dragged components' names hanging 8 pixels right of and below the
// pointer, the highlight rectangle that moves with the pointer, and the hover activation of the
// view's frame.
#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <vector>

#include "ui/controls/drag_picture_rules.h"

class QMimeData;
class CMatrix_Component;

inline constexpr uint32_t kDropEffectNone = 0;
inline constexpr uint32_t kDropEffectCopy = 1;
inline constexpr uint32_t kDropEffectMove = 2;
inline constexpr uint32_t kDropEffectLink = 4;

/// The drop operations of a drop-accepting control that is no view.
class IDropOperations
{
public:
    virtual ~IDropOperations() = default;
    virtual uint32_t OnDragEnter(const QMimeData* data, Qt::KeyboardModifiers keys, const QPoint& point) = 0;
    virtual uint32_t OnDragOver(const QMimeData* data, Qt::KeyboardModifiers keys, const QPoint& point) = 0;
    virtual bool OnDrop(const QMimeData* data, uint32_t effect, const QPoint& point) = 0;
    virtual void OnDragLeave() = 0;
};

/// The key state a frame's tab strip hands its active view: both top bits set on the drag's
/// keys. A view asked so answers only for what may be dropped onto a tab.
inline constexpr uint32_t kTabStripKeyState = 0xC0000000u;
inline Qt::KeyboardModifiers TabStripKeys(Qt::KeyboardModifiers keys)
{
    return keys | Qt::KeyboardModifiers::fromInt(static_cast<Qt::KeyboardModifiers::Int>(kTabStripKeyState));
}
inline bool IsTabStripDrag(Qt::KeyboardModifiers keys)
{
    return (static_cast<uint32_t>(keys.toInt()) & kTabStripKeyState) == kTabStripKeyState;
}

/// A frame that a drag resting over it brings forward.
class IDragHoverFrame
{
public:
    virtual ~IDragHoverFrame() = default;
    virtual void StartDragHover() = 0;
    virtual void StopDragHover() = 0;
    /// The drop operations of the frame's active view (its tab strip hands drags on), or null.
    virtual IDropOperations* GetActiveDropTarget() const = 0;
};

class COleDropTargetEx final : public QObject
{
public:
    /// Routes the drags of `window` (which then accepts drops) through this filter.
    void Register(QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

/// The drag picture: one line per entry on its grey, white text, a black (transparent) 16-pixel
/// strip on the left; null for no lines.
QImage MakeDragPicture(const std::vector<SDragPictureLine>& lines, const QFont& font);

class CView_DropHelper
{
public:
    static constexpr int kHoverMs = 750;  // timer 0x11001100
    static constexpr QPoint kHotSpot{-8, -8};

    CView_DropHelper();
    ~CView_DropHelper();

    void SetView(QWidget* view);
    /// Restarts the hover timer, builds the picture of `dragged`; true when a picture exists.
    bool OnDragEnter(const QPoint& point, const std::vector<const CMatrix_Component*>& dragged);
    /// Shows or moves the picture, moves the highlight.
    void OnDragOver(const QPoint& point);
    /// Stops the hover timer and ends the drag.
    void OnDragLeave();
    /// The hover timer: hides the picture and brings the view's frame forward.
    void OnTimer();
    void SetHighlightRect(const QRect& rect);
    /// The highlight, or the shown one when there is none (after a drag: the last highlight).
    QRect GetHighlightRect() const;
    void HideDragImage();
    /// Builds the picture once per drag; whether one exists.
    bool BuildDragImage();
    void EndDrag();

    const QImage& GetDragImage() const { return m_Image; }
    bool IsImageShown() const { return m_ImageShown; }
    /// Where the picture's top-left corner is (the pointer less the hot spot).
    QPoint ImagePosition() const { return m_Last - kHotSpot; }
    QRect GetShownRect() const { return m_Shown; }
    bool IsHoverTimerActive() const { return m_Hover.isActive(); }
    int HoverInterval() const { return m_Hover.interval(); }
    /// The rectangles inverted so far on the view (for tests: what reached the screen).
    const std::vector<QRect>& Inverted() const { return m_Inverted; }

private:
    class COverlay;
    void UpdateHighlight(const QPoint& point, bool show);
    void Invert(const std::vector<SScreenRect>& rects);

    QRect m_Shown;
    QPoint m_Last;
    QRect m_Highlight;
    bool m_ImageBuilt = false;
    bool m_ImageShown = false;
    QImage m_Image;
    QPointer<QWidget> m_View;
    QPointer<COverlay> m_Overlay;
    std::vector<const CMatrix_Component*> m_Dragged;
    std::vector<QRect> m_Inverted;
    QTimer m_Hover;
};
