// The grid pop-ups of the colour and icon buttons: a page of squares with scroll strips above
// and below, a close box and an optional "Other..." row. They open under their button (above it
// near the screen's bottom), work on the button's own table, scroll position and choice, and end
// themselves on a choice, the close box or a click elsewhere.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

#include "core/color.h"
#include "ui/controls/picker_rules.h"

class CControl_ColorButton;
class CControl_IconButton;
class QColorDialog;

/// What the two grids share: shape, hot cell, strips, scrolling and closing.
class CWnd_GridPicker : public QWidget
{
public:
    const SPickerGrid& GetGrid() const { return m_Grid; }
    int GetHotCell() const { return m_Hot; }

protected:
    CWnd_GridPicker(QWidget* owner, int entries, bool other, bool colour, int& scroll);
    /// Places and shows the pop-up.
    void Open();

    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

    /// Paints shown cell i (table index `index`) inside its sunken frame.
    virtual void PaintCell(QPainter& painter, const QRect& cell, int index) = 0;
    /// The entry marked current until the mouse enters (-1 none).
    virtual int CurrentEntry() const = 0;
    virtual void PaintOther(QPainter& painter, const QRect& row) = 0;
    /// Released on shown cell `index`.
    virtual void Choose(int index) = 0;
    /// Released on the "Other..." row.
    virtual void OnOther() {}

    QWidget* m_Owner;
    SPickerGrid m_Grid;
    int& m_Scroll;
    bool m_Colour;
    int m_Hot = -1;
    bool m_MouseEntered = false;
    bool m_OtherArmed = false;
    bool m_Closing = false;
    int m_PressedStrip = 0;  // 1 top, 2 bottom, 3 "Other..."
};

class CWnd_ColorPicker final : public CWnd_GridPicker
{
public:
    /// The pop-up of `owner` for the colour word `edited` (the owner's text or background).
    CWnd_ColorPicker(CControl_ColorButton* owner, ColorValue* edited);
    bool Create();
    /// Runs Qt's colour dialog that "Other..." opens, set to the edited colour, in place of a
    /// person (a test); true for OK. Without one the dialog runs modally, and on the offscreen
    /// platform it is Cancel.
    using ColorDialogRunner = std::function<bool(QColorDialog& dialog)>;
    static void SetColorDialogRunner(ColorDialogRunner runner);

protected:
    void PaintCell(QPainter& painter, const QRect& cell, int index) override;
    int CurrentEntry() const override;
    void PaintOther(QPainter& painter, const QRect& row) override;
    void Choose(int index) override;
    void OnOther() override;

private:
    QPointer<CControl_ColorButton> m_Button;
    ColorValue* m_Edited;
};

class CWnd_IconPicker final : public CWnd_GridPicker
{
public:
    explicit CWnd_IconPicker(CControl_IconButton* owner);
    bool Create();

protected:
    void PaintCell(QPainter& painter, const QRect& cell, int index) override;
    int CurrentEntry() const override;
    void PaintOther(QPainter& painter, const QRect& row) override;
    void Choose(int index) override;

private:
    QPointer<CControl_IconButton> m_Button;
};
