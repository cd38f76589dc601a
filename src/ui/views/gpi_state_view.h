// CView_GPIs: the live state of all 65536 GPI and 65536 GPO numbers as a field of lamps, ten to
// a group (inputs squares, outputs circles); a click flips a number. The frame's tabs choose
// outputs, inputs or both. The document's "GPIs changed" hint repaints at once (changed lamps
// red) and again one second after the last of them (steady colours). Layout, hit test and
// colours: gpi_state_rules.h.
#pragma once

#include <QColor>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <vector>

#include "ui/views/gpi_state_rules.h"
#include "ui/views/view.h"

class QScrollArea;

class CView_GPIs;

/// The lamp field inside the view's scroll area (document coordinates are its own).
class CGpiStateCanvas final : public QWidget
{
public:
    explicit CGpiStateCanvas(CView_GPIs& view) : m_View(view) {}

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    CView_GPIs& m_View;
};

class CView_GPIs final : public CView
{
public:
    static constexpr int kSettleMs = 1000;

    CView_GPIs();

    void OnInitialUpdate() override;
    void OnUpdate(CView* sender, int32_t hint, CObject* object) override;

    /// Chooses the mode (the tab) and lays out again.
    void SetMode(gpi_state::EMode mode);
    /// Lays the lamps out for `mode` in a client `width` pixels wide.
    void LayoutFor(gpi_state::EMode mode, int width);
    /// Paints the lamps that meet `clip` (document coordinates).
    void PaintLamps(QPainter& painter, const QRect& clip);
    /// A click at a document point: the hit number's level is flipped (QueueGpiChange); false
    /// when nothing is hit.
    bool ClickAt(QPoint document);
    /// The second repaint after the last change (the 1 s timer).
    void OnSettleTimer();
    const gpi_state::CLayout& Layout() const { return m_Layout; }
    QTimer& SettleTimer() { return m_Settle; }
    CGpiStateCanvas* Canvas() const { return m_Canvas; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void Rebuild();
    void Relayout();
    /// The lamp and digit pictures the paint copies (made again when the face colour changes).
    void BuildSprites();
    bool State(bool output, int number) const;

    gpi_state::CLayout m_Layout;
    gpi_state::CLampTable m_Lamps;
    QScrollArea* m_Scroll = nullptr;
    CGpiStateCanvas* m_Canvas = nullptr;
    QTimer m_Settle;
    std::vector<QPixmap> m_Sprites;
    std::vector<QPixmap> m_Digits;
    QColor m_SpriteFace;
    int m_DigitWidth = 6;
};

/// Registers "CView_GPIs" (the editor's start-up).
void RegisterGpiStateView();
