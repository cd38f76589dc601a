// The owner-drawn buttons of the editor's dialogs: CControl_ColorButton (a text and a background
// colour, chosen from a grid pop-up by its drop arrows), CControl_IconButton (one image of the
// editor's icon set, chosen from a grid pop-up) and CControl_TransparentBitmapButton (a picture
// button whose pictures show the button face where they are 0x808000, toggling on a click).
#pragma once

#include <QAbstractButton>
#include <QImage>
#include <QPointer>
#include <QPushButton>

#include <vector>

#include "core/color.h"
#include "ui/controls/grid_pickers.h"
#include "ui/controls/program_icons.h"
#include "ui/controls/picker_rules.h"

class CControl_ColorButton final : public QPushButton
{
    Q_OBJECT

public:
    explicit CControl_ColorButton(QWidget* parent);

    void Init(const QString& text, bool twoPart, bool offerOther);
    void SetTextColor(ColorValue color);
    void SetBkColor(ColorValue color);
    /// Text colour first, then the background colour.
    void SetColors(const ColorPair& colors);
    ColorValue GetTextColor() const { return m_TextColor; }
    ColorValue GetBkColor() const { return m_BkColor; }
    ColorPair GetColors() const { return {m_TextColor, m_BkColor}; }
    /// The pop-up offers exactly `table` from now on, without its "Other..." row.
    void SetColorTable(const std::vector<ColorValue>& table);
    /// Colours appended to the default table (the caller's, kept alive by it); null: none.
    void SetAdditionalColors(std::vector<ColorValue>* colors) { m_Additional = colors; }
    void SetShowText(bool show) { m_ShowText = show; }
    void SetSingleModeEditsText(bool edits) { m_SingleEditsText = edits; }
    /// Posts ColorChosen (the pop-up calls it after a choice).
    void NotifyParent();
    /// Builds the table the pop-up offers (while the default table is in use).
    void BuildColorTable();

    // Read and written by the pop-up.
    const std::vector<ColorValue>& GetColorTable() const { return m_Table; }
    std::vector<ColorValue>* GetAdditionalColors() const { return m_Additional; }
    int& ScrollPosition() { return m_Scroll; }
    bool IsTextChosen() const { return m_TextChosen; }
    bool IsBackgroundChosen() const { return m_BackgroundChosen; }
    bool IsTwoPart() const { return m_TwoPart; }
    bool IsShowText() const { return m_ShowText; }
    bool OffersOther() const { return m_OfferOther; }
    ColorValue& TextColorWord() { return m_TextColor; }
    ColorValue& BkColorWord() { return m_BkColor; }
    CWnd_ColorPicker* GetPicker() const { return m_Picker; }
    /// Times the button was repainted by a colour change (a colour it already had does not).
    int GetColorRepaints() const { return m_ColorRepaints; }

Q_SIGNALS:
    /// A colour was chosen in the pop-up (posted).
    void ColorChosen();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString m_Text;
    std::vector<ColorValue> m_Table;
    std::vector<ColorValue>* m_Additional = nullptr;
    ColorValue m_BkColor;
    ColorValue m_TextColor;
    int m_Scroll = 0;
    bool m_TextPressed = false;
    bool m_BackgroundPressed = false;
    bool m_TextChosen = false;
    bool m_BackgroundChosen = false;
    bool m_OfferOther = true;
    bool m_TwoPart = false;
    bool m_ShowText = true;
    bool m_UseDefaultTable = true;
    bool m_SingleEditsText = true;
    int m_ColorRepaints = 0;
    QPointer<CWnd_ColorPicker> m_Picker;
};

/// The editor's icon set: the 16-pixel images of bitmap 227 (image 0 is "none"), then the icons
/// 228 to 263; our own pictures, 16 x 15 pixels.
const std::vector<QImage>& EditorIconSet();

class CControl_IconButton final : public QPushButton
{
public:
    explicit CControl_IconButton(QWidget* parent);

    int GetImage() const { return m_Image; }
    void SetImage(int index);
    void SetOfferOther(bool offer) { m_OfferOther = offer; }
    bool OffersOther() const { return m_OfferOther; }
    int& ScrollPosition() { return m_Scroll; }
    const std::vector<QImage>& GetImages() const { return EditorIconSet(); }
    CWnd_IconPicker* GetPicker() const { return m_Picker; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    int m_Scroll = 0;
    int m_Image = -1;
    bool m_OfferOther = false;
    bool m_ArrowPressed = false;
    QPointer<CWnd_IconPicker> m_Picker;
};

class CControl_TransparentBitmapButton final : public QAbstractButton
{
public:
    /// The colour that shows the button face.
    static constexpr QRgb kTransparent = kBitmapMaskColour;

    explicit CControl_TransparentBitmapButton(QWidget* parent);
    /// Normal, selected (toggled), focus (hot) and disabled pictures; any but the first may be null.
    void SetBitmaps(QImage normal, QImage selected, QImage focus, QImage disabled);
    bool IsToggled() const { return m_Toggled; }
    /// Sets the toggled look from the owner's state (no click is reported).
    void SetToggled(bool toggled);
    bool IsHot() const { return m_Hot; }
    /// The picture drawn now.
    const QImage& CurrentBitmap() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void SetHot(bool hot);

    QImage m_Bitmaps[4];
    bool m_Toggled = false;
    bool m_Hot = false;
};

/// Draws the buttons' drop arrow (four lines 7, 5, 3 and 1 pixels wide) centred at (x, y).
void DrawDropArrow(class QPainter& painter, int x, int y, const QColor& colour);
/// A raised (or sunken) one-pixel 3D frame just inside `r`.
void DrawFrame3d(class QPainter& painter, const QRect& r, bool sunken);
/// The same with its two colours: top and left, bottom and right.
void DrawFrame3d(class QPainter& painter, const QRect& r, const QColor& topLeft, const QColor& bottomRight);
/// The colour of a colour word (its opacity byte ignored).
QColor ToQColor(ColorValue c);
/// An opaque colour word of a colour.
ColorValue FromQColor(const QColor& c);
/// A QRect from a rectangle with exclusive edges.
QRect ToQRect(const SScreenRect& r);
