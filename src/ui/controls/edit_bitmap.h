// CControl_EditBitmap: the magnified pixel editor of LCD key pictures (64 x 32 or 36 x 24 cells
// on a dark grey grid). Mode 0 draws pixels (a left stroke paints one value, a right stroke
// inverts each pixel once, Shift holds a stroke on its row or column); modes 1 to 3 drag the
// first text line, the second line or the number. The rules are CLcdPictureEditorModel's.
// CDrawContext: the record panel drawing code passes to page items.
#pragma once

#include <QWidget>

#include <array>
#include <memory>

#include "ui/controls/bitmap_dc.h"
#include "ui/controls/lcd_picture_editor_model.h"
#include "panels/model/page_item_draw.h"

class CControl_EditBitmap final : public QWidget
{
public:
    CControl_EditBitmap();

    /// Sets the form and makes the window at (x, y) in `parent`, 1 + cells x pixels in size.
    virtual bool Create(QWidget* parent, int x, int y, bool large);
    void SetMode(int mode);
    CLcdPictureEditorModel& Model() { return m_Model; }
    const CLcdPictureEditorModel& Model() const { return m_Model; }
    /// Recomputes the picture and repaints every cell.
    void Redraw();
    void Clear();
    /// The memory picture (what the window shows).
    const QImage* Picture() const { return m_Memory ? m_Memory->GetBitmapHandle() : nullptr; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void BuildMemory();
    void PaintCellColour(int x, int y, ELcdCell cell);
    QPoint CellAt(const QPoint& p) const;
    void PaintStroke(const QPoint& p, bool first, bool right);

    CLcdPictureEditorModel m_Model;
    std::unique_ptr<CBitmapDC> m_Memory;
    CStrokeAxisLock m_Lock;
    QPoint m_Last;
    bool m_Dragging = false;
};

/// What the panel editor's window hands page items to draw with (and for their mouse, event and
/// hit-test calls): the window that asks, its painter (null for mouse and event calls) and the
/// parameter words of the Qt-free record the items read — the editor mark, the run-time
/// context's selected control, a changed signal, a selected target, a source, the changed
/// signal's current source and the page shown. Copies share the painter.
class CDrawContext : public SPageItemDrawContext
{
public:
    CDrawContext(QWidget* window, QPainter* painter);
    CDrawContext(const CDrawContext&) = default;
    CDrawContext& operator=(const CDrawContext&) = default;
    virtual ~CDrawContext() = default;

    QWidget* m_Window;
    QPainter* m_Painter;  ///< may be null
    /// Where the drawn surface's (0, 0) lies in view coordinates (the scroll position).
    QPoint m_Origin{0, 0};

private:
    std::shared_ptr<IPainter> m_Surface;
};
