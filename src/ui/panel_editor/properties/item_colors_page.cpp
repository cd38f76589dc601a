/*
 * Builds the colour page for panel page items and links its controls to the item through the
 * item_colors functions. Each edit is stored into the current item; colour and opacity edits then
 * run UpdatePage, which reads the item back so that the controls show what it actually holds.
 * m_Loading is set while UpdatePage fills the controls, so that the change signals this causes are
 * not taken for edits by the user.
 */
#include "ui/panel_editor/properties/item_colors_page.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>

#include "panels/model/page_item.h"

CDialog_ObjectProperty_PI_Color::CDialog_ObjectProperty_PI_Color(QWidget* parent)
    : CDialog_ObjectProperty_Base(parent, kClassName, SBuilt{})
{
    setObjectName(kClassName);
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel("Color:", this), 0, 0);
    m_Colors = new CControl_ColorButton(this);
    m_Colors->Init("Text", true, true);
    m_Colors->setMinimumSize(120, 24);
    grid->addWidget(m_Colors, 0, 1);
    // The label, spin box and slider share one parent widget so that UpdatePage can show or hide
    // them together; the box text group works the same way.
    m_OpacityGroup = new QWidget(this);
    auto* opacity = new QHBoxLayout(m_OpacityGroup);
    opacity->setContentsMargins(0, 0, 0, 0);
    opacity->addWidget(new QLabel("Opaque:", m_OpacityGroup));
    m_Opacity = new QSpinBox(m_OpacityGroup);
    m_Opacity->setRange(0, 100);
    m_Opacity->setSuffix(" %");
    m_Slider = new QSlider(Qt::Horizontal, m_OpacityGroup);
    m_Slider->setRange(0, 100);
    opacity->addWidget(m_Opacity);
    opacity->addWidget(m_Slider, 1);
    grid->addWidget(m_OpacityGroup, 1, 0, 1, 2);
    m_BoxTextGroup = new QWidget(this);
    auto* box = new QGridLayout(m_BoxTextGroup);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(new QLabel("Background:", m_BoxTextGroup), 0, 0);
    m_Background = new CControl_ColorButton(m_BoxTextGroup);
    m_Background->Init({}, false, true);
    m_Background->SetSingleModeEditsText(false);
    m_Background->SetShowText(false);
    m_Background->setMinimumSize(60, 24);
    box->addWidget(m_Background, 0, 1);
    box->addWidget(new QLabel("Text:", m_BoxTextGroup), 1, 0);
    m_Text = new QLineEdit(m_BoxTextGroup);
    box->addWidget(m_Text, 1, 1);
    grid->addWidget(m_BoxTextGroup, 2, 0, 1, 2);
    grid->setRowStretch(3, 1);
    grid->setColumnStretch(1, 1);

    // The opacity shown is stored along with both colours. Without an item nothing is stored and
    // UpdatePage only disables the colour button.
    connect(m_Colors, &CControl_ColorButton::ColorChosen, this, [this] {
        if (CPanelPage_Item* item = Item(); item && !m_Loading)
            item_colors::StoreColors(*item, m_Colors->GetTextColor(), m_Colors->GetBkColor(), m_Opacity->value());
        UpdatePage();
    });
    connect(m_Background, &CControl_ColorButton::ColorChosen, this, [this] {
        if (CPanelPage_Item* item = Item(); item && !m_Loading)
            item_colors::StoreFill(*item, m_Background->GetBkColor(), m_Opacity->value());
        UpdatePage();
    });
    // Serves both the spin box and the slider. Moving the slider to 40 stores 40, then UpdatePage
    // sets the spin box to 40; its valueChanged comes back here and ends at the m_Loading test.
    const auto opacityChanged = [this](int percent) {
        CPanelPage_Item* item = Item();
        if (!item || m_Loading)
            return;
        item_colors::StoreOpacity(*item, percent);
        UpdatePage();
    };
    connect(m_Opacity, &QSpinBox::valueChanged, this, opacityChanged);
    connect(m_Slider, &QSlider::valueChanged, this, opacityChanged);
    // textEdited is not emitted by setText, so filling the field in UpdatePage does not come back
    // as an edit.
    connect(m_Text, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (CPanelPage_Item* item = Item(); item && !m_Loading)
            item_colors::StoreText(*item, text.toStdString());
    });
}

// Null when no object is selected or when it is not a page item, so each caller tests the result.
CPanelPage_Item* CDialog_ObjectProperty_PI_Color::Item() const { return dynamic_cast<CPanelPage_Item*>(GetObject()); }

void CDialog_ObjectProperty_PI_Color::UpdatePage()
{
    const CPanelPage_Item* item = Item();
    m_Colors->setEnabled(item != nullptr);
    if (!item)
        return;
    // Set only after the early return above, so that path cannot leave it on. setValue emits
    // valueChanged at once, and without the flag the handler would store in the middle of loading
    // and call UpdatePage again.
    m_Loading = true;
    const item_colors::SState state = item_colors::Load(*item);
    m_OpacityGroup->setVisible(state.opacityShown);
    m_BoxTextGroup->setVisible(state.boxText);
    m_Colors->SetColors({state.foreground, state.background});
    m_Background->SetBkColor(state.fill);
    m_Opacity->setValue(state.percent);
    m_Slider->setValue(state.percent);
    // setText moves the cursor to the end, so the field is left alone when it already holds the
    // text; otherwise a refresh would disturb someone editing in the middle.
    if (m_Text->text().toStdString() != state.text)
        m_Text->setText(QString::fromStdString(state.text));
    m_Loading = false;
}
