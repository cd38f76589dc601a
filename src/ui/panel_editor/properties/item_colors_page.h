// CDialog_ObjectProperty_PI_Color: the "Colors" tab of page items: the frame and fill colours
// (a box text's text and frame colours with its fill below), the opacity as percent and slider
// where the item kind has one, and a box text's text. Rules in item_colors_rules.h.
#pragma once

#include <QLineEdit>
#include <QSlider>
#include <QSpinBox>

#include "ui/controls/picture_buttons.h"
#include "ui/panel_editor/properties/item_colors_rules.h"
#include "ui/panel_editor/properties/object_properties.h"

class CPanelPage_Item;

class CDialog_ObjectProperty_PI_Color final : public CDialog_ObjectProperty_Base
{
    Q_OBJECT

public:
    static constexpr char kClassName[] = "CDialog_ObjectProperty_PI_Color";
    explicit CDialog_ObjectProperty_PI_Color(QWidget* parent);
    void UpdatePage() override;

    CControl_ColorButton* Colors() const { return m_Colors; }
    CControl_ColorButton* Background() const { return m_Background; }
    QSpinBox* Opacity() const { return m_Opacity; }
    QSlider* Slider() const { return m_Slider; }
    QLineEdit* Text() const { return m_Text; }

private:
    CPanelPage_Item* Item() const;

    CControl_ColorButton* m_Colors = nullptr;
    CControl_ColorButton* m_Background = nullptr;
    QSpinBox* m_Opacity = nullptr;
    QSlider* m_Slider = nullptr;
    QLineEdit* m_Text = nullptr;
    QWidget* m_OpacityGroup = nullptr;
    QWidget* m_BoxTextGroup = nullptr;
    bool m_Loading = false;
};
