// CDialog_ObjectProperty_Style: the "Style" tab of panel keys: the on-screen, hardware panel and
// LCD colours of the normal and the active state with their blink boxes (rows by key function),
// the button style, the display options, the preferred label and the opacities. Each control
// stores at once through key_style_rules.h; colour and opacity changes redraw the key.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QSpinBox>

#include <vector>

#include "ui/controls/picture_buttons.h"
#include "ui/panel_editor/properties/key_style_rules.h"
#include "ui/panel_editor/properties/object_properties.h"

class CPanel_Button;

class CDialog_ObjectProperty_Style final : public CDialog_ObjectProperty_Base
{
    Q_OBJECT

public:
    static constexpr char kClassName[] = "CDialog_ObjectProperty_Style";

    explicit CDialog_ObjectProperty_Style(QWidget* parent);

    void UpdatePage() override;

    /// Controls by state (0 normal, 1 active).
    CControl_ColorButton* ScreenButton(int state) const { return m_Screen[state]; }
    CControl_ColorButton* PanelButton(int state) const { return m_Panel[state]; }
    CControl_ColorButton* LcdButton(int state) const { return m_Lcd[state]; }
    QCheckBox* PanelBlink(int state) const { return m_PanelBlink[state]; }
    QCheckBox* LcdBlink(int state) const { return m_LcdBlink[state]; }
    QSpinBox* Opacity(int state) const { return m_Opacity[state]; }
    QComboBox* StyleList() const { return m_Style; }
    QComboBox* LabelList() const { return m_Label; }
    QCheckBox* InlineEditing() const { return m_Inline; }
    QCheckBox* ValueOnly() const { return m_ValueOnly; }
    QCheckBox* Overlay() const { return m_Overlay; }
    QCheckBox* Stretch() const { return m_Stretch; }
    QLabel* RowLabel(int row) const { return m_RowLabels[row]; }

private:
    CPanel_Button* Key() const;
    void FillLabels();
    void OnScreen(int state);
    void OnPanel(int state, bool fromBlinkBox);
    void OnLcd(int state);
    void OnFlag(QCheckBox* box, uint64_t bit);
    void OnOpacity(int state);
    /// Runs a store with a key and reloads the page when it changed something.
    template <class Store>
    void Stored(Store store);

    CControl_ColorButton* m_Screen[2] = {};
    CControl_ColorButton* m_Panel[2] = {};
    CControl_ColorButton* m_Lcd[2] = {};
    QCheckBox* m_PanelBlink[2] = {};
    QCheckBox* m_LcdBlink[2] = {};
    QSpinBox* m_Opacity[2] = {};
    QLabel* m_RowLabels[3] = {};
    QLabel* m_ColumnLabels[4] = {};  // normal, blink, active, blink
    QComboBox* m_Style = nullptr;
    QComboBox* m_Label = nullptr;
    QCheckBox* m_Inline = nullptr;
    QCheckBox* m_ValueOnly = nullptr;
    QCheckBox* m_Overlay = nullptr;
    QCheckBox* m_Stretch = nullptr;
    std::vector<key_style::SLabelChoice> m_Labels;
    bool m_Loading = false;
};
