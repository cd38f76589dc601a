/*
 * Runs a modal dialog on its own copy of a page item's properties and hands the copy back when the
 * dialog is accepted. The constructor spreads the values over the widgets, TakeValues gathers them
 * again, and Run ties both to the caller's object. The second colour is split on the way in, its
 * RGB part going to a colour button and its top byte to a spin box, and joined on the way out. A
 * replaceable runner, shared by all runs, can answer the dialog in place of a person.
 */
#include "ui/panel_editor/page_item_properties_dialog.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>

#include "ui/controls/modal_runner.h"
#include "ui/controls/picture_buttons.h"

namespace page_item_properties_dialog {
constexpr uint32_t kRgb = 0xFFFFFFu;
constexpr uint32_t kTop = 0xFF000000u;

// Returned by reference so that SetRunner can replace the one function object that Run reads; it
// is constructed on first use.
std::function<bool(CDialog_ModifyLayerProperties&)>& Runner()
{
    static std::function<bool(CDialog_ModifyLayerProperties&)> runner;
    return runner;
}
}  // namespace page_item_properties_dialog

bool CDialog_ModifyLayerProperties::Run(SPageItemProperties& properties, QWidget* parent)
{
    CDialog_ModifyLayerProperties dialog(properties, parent);
    // Leaving here keeps the caller's properties exactly as they were, because the dialog edits
    // just its copy.
    if (!RunModalDialog(dialog, page_item_properties_dialog::Runner()))
        return false;
    properties = dialog.GetProperties();
    return true;
}

// The runner stays in place for every later Run, so a test that sets one has to pass null
// afterwards.
void CDialog_ModifyLayerProperties::SetRunner(std::function<bool(CDialog_ModifyLayerProperties&)> runner)
{
    page_item_properties_dialog::Runner() = std::move(runner);
}

CDialog_ModifyLayerProperties::CDialog_ModifyLayerProperties(const SPageItemProperties& properties, QWidget* parent)
    : CCheckedOkDialog(parent), m_Properties(properties)
{
    using namespace page_item_properties_dialog;
    setWindowTitle("Properties");
    auto* grid = new QGridLayout(this);
    m_Text = new QLineEdit(QString::fromStdString(properties.text), this);
    m_Text->setObjectName("text");
    // The limit counts QString characters, not bytes, so the UTF-8 text stored by TakeValues can
    // be longer than 255 bytes.
    m_Text->setMaxLength(255);
    // The field is hidden rather than left out, so m_Text is valid for items without a text too.
    m_Text->setVisible(properties.showText);
    grid->addWidget(m_Text, 0, 0, 1, 2);
    m_First = new CControl_ColorButton(this);
    m_First->setObjectName("firstColor");
    m_First->Init(properties.showText ? QString::fromStdString(properties.text) : QStringLiteral("Test"), properties.showText, true);
    // The buttons keep a colour with its top byte (0: no colour).
    m_First->SetTextColor(properties.textColor);
    m_First->SetBkColor(properties.firstColor);
    grid->addWidget(m_First, 1, 0, 1, 2);
    m_SecondLabel = new QLabel(QString::fromStdString(properties.secondLabel), this);
    grid->addWidget(m_SecondLabel, 2, 0);
    m_Second = new CControl_ColorButton(this);
    m_Second->setObjectName("secondColor");
    m_Second->Init(QStringLiteral("Test"), false, true);
    // The button would read a top byte of 0 as no colour, so a fully transparent 0x00112233 is
    // given to it as 0xFF112233; the real top byte goes to the opacity box.
    m_Second->SetBkColor((properties.secondColor & kRgb) | kTop);
    grid->addWidget(m_Second, 2, 1);
    grid->addWidget(new QLabel("Opaque:", this), 3, 0);
    m_Opacity = new QSpinBox(this);
    m_Opacity->setObjectName("opacity");
    m_Opacity->setRange(0, 255);
    m_Opacity->setValue(static_cast<int>(properties.secondColor >> 24));
    grid->addWidget(m_Opacity, 3, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    grid->addWidget(buttons, 4, 0, 1, 2);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { OnOK(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The text is the first button's preview as it is typed.
    connect(m_Text, &QLineEdit::textChanged, this, [this](const QString& text) {
        // TakeValues never writes showText, so this choice is fixed for the life of the dialog.
        if (m_Properties.showText)
            m_First->Init(text, true, true);
        m_First->update();
    });
}

// Without showText the text and its colour keep the values the dialog was opened with. Nothing can
// be refused here, as the widgets already limit the input.
bool CDialog_ModifyLayerProperties::TakeValues()
{
    using namespace page_item_properties_dialog;
    if (m_Properties.showText)
    {
        m_Properties.text = m_Text->text().toStdString();
        m_Properties.textColor = m_First->GetTextColor();
    }
    m_Properties.firstColor = m_First->GetBkColor();
    // The button's own top byte is dropped and the opacity takes its place: 128 with 0xFF112233
    // gives 0x80112233. The cast comes before the shift because 255 << 24 does not fit a signed
    // int.
    m_Properties.secondColor = (static_cast<uint32_t>(m_Opacity->value()) << 24) | (m_Second->GetBkColor() & kRgb);
    return true;
}
