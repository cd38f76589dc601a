// CDialog_ObjectProperty_PI_Text: the "Font" tab of text items: the text, the face from the
// installed fonts, the styles that face offers, left/centre/right alignment, the colour and its
// opacity as percent and slider. Rules in text_page_rules.h.
#pragma once

#include <QComboBox>
#include <QLineEdit>
#include <QSlider>
#include <QSpinBox>
#include <QToolButton>

#include "ui/controls/picture_buttons.h"
#include "ui/panel_editor/properties/object_properties.h"
#include "ui/panel_editor/properties/text_page_rules.h"

class CPanelPageItem_Text;

class CDialog_ObjectProperty_PI_Text final : public CDialog_ObjectProperty_Base
{
    Q_OBJECT

public:
    static constexpr char kClassName[] = "CDialog_ObjectProperty_PI_Text";
    explicit CDialog_ObjectProperty_PI_Text(QWidget* parent);
    void UpdatePage() override;

    QLineEdit* Text() const { return m_Text; }
    QComboBox* Fonts() const { return m_Fonts; }
    QComboBox* Styles() const { return m_Styles; }
    /// 0 "L", 1 "C", 2 "R".
    QToolButton* AlignButton(int index) const { return m_Align[index]; }
    CControl_ColorButton* Color() const { return m_Color; }
    QSpinBox* Opacity() const { return m_Opacity; }
    QSlider* Slider() const { return m_Slider; }

private:
    CPanelPageItem_Text* Item() const;
    /// The styles of the shown face; `style` selected when it has it, else the first.
    void FillStyleList(int style);
    void ShowAlignment(int32_t alignment);
    void StoreFont();
    void StoreColor(int percent);

    QLineEdit* m_Text = nullptr;
    QComboBox* m_Fonts = nullptr;
    QComboBox* m_Styles = nullptr;
    QToolButton* m_Align[3] = {};
    CControl_ColorButton* m_Color = nullptr;
    QSpinBox* m_Opacity = nullptr;
    QSlider* m_Slider = nullptr;
    bool m_Loading = false;
};
