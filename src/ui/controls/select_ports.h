// CWnd_SelectPorts: the pop-up grid of numbered cells from which the port of a signal on one
// layer is picked (its index within the layer, shown 1-based), or none, "D/C" or "V". Ports other
// signals use are embossed and cannot be taken, the edited signal's ports are blue, the current
// choice is framed in blue. A choice writes the caller's value, tells the owner
// ("ZEZ:LayerModified") and closes the picker; a press outside closes it and reaches the window
// below. The rules are in select_ports_rules.h.
#pragma once

#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <vector>

#include "ui/controls/select_ports_rules.h"

class CMatrix;
class CmLayer;
class CmSignal;

class CWnd_SelectPorts final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kTimerRepeat = 100;
    static constexpr int kRepeatMs = 250;

    /// What the owner hears after a choice was written ("ZEZ:LayerModified", 0, 0).
    using LayerModified = std::function<void()>;

    CWnd_SelectPorts();

    /// Opens under `cell` (owner client coordinates) for `signal`'s port on `layer`: its sources
    /// or its targets, "V" offered when `virtualAllowed` (sources), a choice taking `span`
    /// consecutive ports. `value` is read now and written on a choice.
    bool Create(QWidget* owner, CMatrix& root, CmSignal* signal, CmLayer* layer, bool sources, bool virtualAllowed,
                const QRect& cell, int32_t* value, int span, LayerModified modified);

    const select_ports::SGrid& GetGrid() const { return m_Grid; }
    const select_ports::SPickerKind& GetKind() const { return m_Kind; }
    const std::vector<select_ports::EPortState>& GetPortStates() const { return m_Ports; }
    int GetHotIndex() const { return m_Hot; }
    int GetCurrent() const { return m_Current; }
    /// The timer of the pressed scroll strip fired (tests call it on their own clock).
    void OnTimer(int id);
    bool IsRepeatPending() const { return m_Repeat.isActive(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void FillPortStates(CMatrix& root, CmSignal* signal, CmLayer* layer);
    void Choose(int cell);
    void SetHot(int index);
    void PageBy(int direction);
    bool IsUsed(int index) const;
    void PaintCell(QPainter& painter, const QRect& r, int index);

    select_ports::SPickerKind m_Kind;
    select_ports::SGrid m_Grid;
    std::vector<select_ports::EPortState> m_Ports;
    select_ports::CTypedNumber m_Typed;
    select_ports::CWheelSum m_Wheel;
    int32_t* m_Value = nullptr;
    LayerModified m_Modified;
    int m_Span = 1;
    int m_Current = select_ports::kNoCell;
    int m_Hot = select_ports::kNoCell;
    bool m_UpPressed = false;
    bool m_DownPressed = false;
    QTimer m_Repeat;
};
