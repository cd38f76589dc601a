/*
 * Lays out the controls of the text page and carries values between them and the current text
 * item. UpdatePage fills the controls from the item; user edits travel back through the control
 * signals to the store functions in text_page, which decide whether anything changed. The flag
 * m_Loading separates the two directions: while it is set, signals raised by filling the controls
 * store nothing. The item is looked up anew for each use, and without a text item the edits do
 * nothing.
 */
#include "ui/panel_editor/properties/text_page.h"

#include <QApplication>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>

#include "panels/model/page_items.h"

namespace {

// Indexed like m_Align and the captions "L", "C", "R"; the click handler and ShowAlignment both
// rely on the three orders matching.
constexpr int32_t kAlignments[3] = {text_page::kLeft, text_page::kCentre, text_page::kRight};

// A family that is not installed has no styles, so the result is empty and the style box ends up
// empty and disabled.
std::vector<text_page::SFaceStyle> StylesOf(const QString& family)
{
    std::vector<text_page::SFaceStyle> styles;
    for (const QString& style : QFontDatabase::styles(family))
        styles.push_back({QFontDatabase::weight(family, style), QFontDatabase::italic(family, style)});
    return styles;
}

}  // namespace

// The child widgets get this page as parent, so Qt deletes them with it. Text, font and style use
// signals that only user actions raise; the spin box and slider also signal when set by code, and
// so depend on m_Loading.
CDialog_ObjectProperty_PI_Text::CDialog_ObjectProperty_PI_Text(QWidget* parent)
    : CDialog_ObjectProperty_Base(parent, kClassName, SBuilt{})
{
    setObjectName(kClassName);
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel("Text:", this), 0, 0);
    m_Text = new QLineEdit(this);
    grid->addWidget(m_Text, 0, 1, 1, 2);
    grid->addWidget(new QLabel("Font:", this), 1, 0);
    m_Fonts = new QComboBox(this);
    m_Fonts->setMaxVisibleItems(16);
    grid->addWidget(m_Fonts, 1, 1, 1, 2);
    m_Styles = new QComboBox(this);
    grid->addWidget(m_Styles, 2, 1);
    auto* align = new QHBoxLayout;
    const char* captions[3] = {"L", "C", "R"};
    for (int i = 0; i < 3; ++i)
    {
        m_Align[i] = new QToolButton(this);
        m_Align[i]->setText(captions[i]);
        m_Align[i]->setCheckable(true);
        m_Align[i]->setFixedSize(22, 22);
        align->addWidget(m_Align[i]);
        // A click toggles a checkable button, so clicking the active one would leave none pressed.
        // Showing the item's alignment again afterwards sets all three buttons from the stored
        // value.
        connect(m_Align[i], &QToolButton::clicked, this, [this, i] {
            if (CPanelPageItem_Text* item = Item(); item && !m_Loading)
                text_page::StoreAlignment(*item, kAlignments[i]);
            if (CPanelPageItem_Text* item = Item())
                ShowAlignment(item->GetAlignment());
        });
    }
    align->addStretch(1);
    grid->addLayout(align, 2, 2);
    grid->addWidget(new QLabel("Color:", this), 3, 0);
    m_Color = new CControl_ColorButton(this);
    // One area, showing and editing the text colour opaque; the opacity has its own controls.
    m_Color->Init({}, false, true);
    m_Color->SetSingleModeEditsText(false);
    m_Color->SetShowText(false);
    m_Color->setMinimumSize(60, 24);
    grid->addWidget(m_Color, 3, 1);
    auto* opacity = new QHBoxLayout;
    m_Opacity = new QSpinBox(this);
    m_Opacity->setRange(0, 100);
    m_Opacity->setSuffix(" %");
    m_Slider = new QSlider(Qt::Horizontal, this);
    m_Slider->setRange(0, 100);
    opacity->addWidget(m_Opacity);
    opacity->addWidget(m_Slider, 1);
    grid->addWidget(new QLabel("Opaque:", this), 4, 0);
    grid->addLayout(opacity, 4, 1, 1, 2);
    grid->setRowStretch(5, 1);
    grid->setColumnStretch(2, 1);

    connect(m_Text, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (CPanelPageItem_Text* item = Item(); item && !m_Loading)
            text_page::StoreText(*item, text.toStdString());
    });
    connect(m_Fonts, &QComboBox::activated, this, [this] {
        // The style code is read before the list is rebuilt for the new face, so "Bold" survives
        // if that face has it, else the first style is taken. StoreFont comes after, to store the
        // new face with a style from its own list.
        FillStyleList(m_Styles->currentData().isValid() ? m_Styles->currentData().toInt() : 0);
        StoreFont();
    });
    connect(m_Styles, &QComboBox::activated, this, [this] { StoreFont(); });
    // The colour button holds no opacity, so the spin box supplies it.
    connect(m_Color, &CControl_ColorButton::ColorChosen, this, [this] { StoreColor(m_Opacity->value()); });
    connect(m_Opacity, &QSpinBox::valueChanged, this, [this](int percent) {
        StoreColor(percent);
        // The flag keeps the slider from answering back. Its former value is restored because this
        // also runs inside UpdatePage; plain false would end the loading there before the
        // remaining controls are set.
        const bool loading = m_Loading;
        m_Loading = true;
        m_Slider->setValue(percent);
        m_Loading = loading;
    });
    // The slider only passes its value to the spin box, so one drag step stores once.
    connect(m_Slider, &QSlider::valueChanged, this, [this](int percent) {
        if (!m_Loading)
            m_Opacity->setValue(percent);  // which stores
    });
}

// Null without an object and also for an object of another type.
CPanelPageItem_Text* CDialog_ObjectProperty_PI_Text::Item() const
{
    return dynamic_cast<CPanelPageItem_Text*>(GetObject());
}

// Reads the face from m_Fonts, so the font box must be set before this is called.
void CDialog_ObjectProperty_PI_Text::FillStyleList(int style)
{
    const std::vector<text_page::SStyleChoice> choices =
        text_page::StyleChoices(text_page::StyleMask(StylesOf(m_Fonts->currentText())));
    m_Styles->clear();
    // The code travels as item data because positions shift: with only Normal and Bold offered,
    // Bold is at index 1 but has code 2.
    for (const text_page::SStyleChoice& choice : choices)
        m_Styles->addItem(choice.name, choice.code);
    m_Styles->setCurrentIndex(choices.empty() ? -1 : text_page::StyleIndex(choices, style));
    // A single style leaves nothing to choose.
    m_Styles->setEnabled(choices.size() > 1);
}

void CDialog_ObjectProperty_PI_Text::ShowAlignment(int32_t alignment)
{
    for (int i = 0; i < 3; ++i)
        m_Align[i]->setChecked(alignment == kAlignments[i]);
}

void CDialog_ObjectProperty_PI_Text::StoreFont()
{
    CPanelPageItem_Text* item = Item();
    if (!item || m_Loading || m_Fonts->currentIndex() < 0)
        return;
    // With an empty style list the data is invalid and code 0, neither bold nor italic, is stored.
    const int style = m_Styles->currentData().isValid() ? m_Styles->currentData().toInt() : 0;
    text_page::StoreFont(*item, m_Fonts->currentText().toStdString(), style);
}

void CDialog_ObjectProperty_PI_Text::StoreColor(int percent)
{
    if (CPanelPageItem_Text* item = Item(); item && !m_Loading)
        text_page::StoreColor(*item, m_Color->GetBkColor(), percent);
}

// Without a text item the controls show the defaults of SState.
void CDialog_ObjectProperty_PI_Text::UpdatePage()
{
    m_Loading = true;
    text_page::SState state;
    if (const CPanelPageItem_Text* item = Item())
        state = text_page::Load(*item);
    // The fonts installed now; loading shows the stored face without writing it.
    std::vector<std::string> installed;
    for (const QString& family : QFontDatabase::families())
        if (!QFontDatabase::isPrivateFamily(family))
            installed.push_back(family.toStdString());
    // A stored face that is not installed is still listed and selected, so opening the page does
    // not change it.
    const text_page::SFontList fonts =
        text_page::BuildFontList(std::move(installed), state.face, QApplication::font().family().toStdString());
    m_Fonts->clear();
    for (const std::string& face : fonts.entries)
        m_Fonts->addItem(QString::fromStdString(face));
    m_Fonts->setCurrentIndex(fonts.selected);
    FillStyleList(state.style);
    ShowAlignment(state.alignment);
    // The alpha byte is forced to FF: 0x80112233 is shown as 0xFF112233, and the opacity appears
    // in the percent controls.
    m_Color->SetBkColor(0xFF000000u | (state.color & 0xFFFFFF));
    m_Opacity->setValue(state.percent);
    // Set directly too, since the spin box raises no signal when its value stays the same.
    m_Slider->setValue(state.percent);
    // Setting the text moves the cursor to the end, so an equal text is left alone while the user
    // types.
    if (m_Text->text().toStdString() != state.text)
        m_Text->setText(QString::fromStdString(state.text));
    const bool enabled = Item() != nullptr;
    for (QWidget* control : std::initializer_list<QWidget*>{m_Text, m_Fonts, m_Color, m_Opacity, m_Slider})
        control->setEnabled(enabled);
    for (QToolButton* button : m_Align)
        button->setEnabled(enabled);
    m_Loading = false;
}
