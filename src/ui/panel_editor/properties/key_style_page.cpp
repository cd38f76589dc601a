/*
 * Shows a panel key's colours, blink marks, style, label, flags and opacities in one grid of
 * controls and writes a changed control straight back to the key. The constructor builds the
 * widgets and wires their signals to small handlers, which read the control and pass a store from
 * the key_style rules to Stored. Stored runs it on the selected key and then calls UpdatePage,
 * which takes a fresh snapshot with Load and sets the widgets from it, so the key stays the one
 * source of truth. m_Loading is set while the widgets are filled, so that signals raised by the
 * filling don't store again.
 */
#include "ui/panel_editor/properties/key_style_page.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "document/matrix_document.h"
#include "model/matrix.h"
#include "panels/model/panel_button.h"

using namespace key_style;

namespace {

// A two-part button edits a text and background pair. A single one gets a colour table and carries
// its colour in the background half, which is why the handlers read it with GetBkColor.
CControl_ColorButton* MakeColorButton(QWidget* parent, bool twoPart, const std::vector<ColorValue>& table)
{
    auto* button = new CControl_ColorButton(parent);
    button->Init("Text", twoPart, twoPart);
    if (!twoPart)
    {
        button->SetSingleModeEditsText(false);
        button->SetColorTable(table);
    }
    button->setMinimumSize(72, 22);
    return button;
}

}  // namespace

CDialog_ObjectProperty_Style::CDialog_ObjectProperty_Style(QWidget* parent)
    : CDialog_ObjectProperty_Base(parent, kClassName, SBuilt{})
{
    setObjectName(kClassName);
    const std::vector<ColorValue> palette(GetPalette64().begin(), GetPalette64().end());
    const std::vector<ColorValue> lcd(LcdColors().begin(), LcdColors().end());
    auto* page = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    page->addLayout(grid);
    const char* columns[4] = {"Normal Color", "Blink", "Active Color", "Blink"};
    for (int i = 0; i < 4; ++i)
    {
        m_ColumnLabels[i] = new QLabel(columns[i], this);
        grid->addWidget(m_ColumnLabels[i], 0, i + 1);
    }
    const char* rows[3] = {"On-Screen Color:", "KRPxx Color:", "QWxx Color:"};
    for (int i = 0; i < 3; ++i)
    {
        m_RowLabels[i] = new QLabel(rows[i], this);
        grid->addWidget(m_RowLabels[i], i + 1, 0);
    }
    for (int state = 0; state < 2; ++state)
    {
        // Grid column 0 holds the row labels, so normal (state 0) takes column 1 and active (state
        // 1) column 3. The blink boxes sit one to the right, in columns 2 and 4, under their
        // "Blink" headings.
        const int column = 1 + 2 * state;
        m_Screen[state] = MakeColorButton(this, true, {});
        m_Panel[state] = MakeColorButton(this, false, palette);
        m_Lcd[state] = MakeColorButton(this, false, lcd);
        m_PanelBlink[state] = new QCheckBox(this);
        m_LcdBlink[state] = new QCheckBox(this);
        grid->addWidget(m_Screen[state], 1, column);
        grid->addWidget(m_Panel[state], 2, column);
        grid->addWidget(m_PanelBlink[state], 2, column + 1);
        grid->addWidget(m_Lcd[state], 3, column);
        grid->addWidget(m_LcdBlink[state], 3, column + 1);
        connect(m_Screen[state], &CControl_ColorButton::ColorChosen, this, [this, state] { OnScreen(state); });
        // The flag tells OnPanel which control fired, because a palette choice drops the blink.
        // The LCD pair below needs no flag: either control stores colour and blink together.
        connect(m_Panel[state], &CControl_ColorButton::ColorChosen, this, [this, state] { OnPanel(state, false); });
        connect(m_PanelBlink[state], &QCheckBox::clicked, this, [this, state] { OnPanel(state, true); });
        connect(m_Lcd[state], &CControl_ColorButton::ColorChosen, this, [this, state] { OnLcd(state); });
        connect(m_LcdBlink[state], &QCheckBox::clicked, this, [this, state] { OnLcd(state); });
    }

    auto* options = new QGridLayout;
    page->addLayout(options);
    options->addWidget(new QLabel("Style:", this), 0, 0);
    m_Style = new QComboBox(this);
    for (size_t i = 0; i < ButtonStyles().size(); ++i)
        m_Style->addItem(ButtonStyles()[i], static_cast<int>(i));
    options->addWidget(m_Style, 0, 1);
    options->addWidget(new QLabel("Preferred Label**:", this), 1, 0);
    m_Label = new QComboBox(this);
    options->addWidget(m_Label, 1, 1);
    auto* opacity = new QHBoxLayout;
    for (int state = 0; state < 2; ++state)
    {
        m_Opacity[state] = new QSpinBox(this);
        m_Opacity[state]->setRange(0, 100);
        m_Opacity[state]->setSuffix(" %");
        opacity->addWidget(m_Opacity[state]);
        // Unlike clicked and activated, valueChanged also fires when the program calls setValue.
        // UpdatePage does just that, so this connection depends on the m_Loading check in Stored.
        connect(m_Opacity[state], &QSpinBox::valueChanged, this, [this, state] { OnOpacity(state); });
    }
    opacity->addStretch(1);
    options->addWidget(new QLabel("Opacity**:", this), 2, 0);
    options->addLayout(opacity, 2, 1);
    m_Inline = new QCheckBox("Use Inline Editing", this);
    m_ValueOnly = new QCheckBox("Value Only Display", this);
    m_Overlay = new QCheckBox("Overlay Assigned Picture", this);
    m_Stretch = new QCheckBox("Stretch Overlay Picture", this);
    options->addWidget(m_Inline, 0, 2);
    options->addWidget(m_ValueOnly, 1, 2);
    options->addWidget(m_Overlay, 2, 2);
    options->addWidget(m_Stretch, 3, 2);
    const std::pair<QCheckBox*, uint64_t> flags[] = {
        {m_Inline, kInlineEditing}, {m_ValueOnly, kValueOnlyDisplay}, {m_Overlay, kOverlayPicture}, {m_Stretch, kStretchOverlay}};
    // The init captures copy the pointer and the bit into the lambda, which outlives both the loop
    // variables and the local flags array.
    for (const auto& [box, bit] : flags)
        connect(box, &QCheckBox::clicked, this, [this, box = box, bit = bit] { OnFlag(box, bit); });
    // activated fires for a user's choice and not for setCurrentIndex, so filling the page doesn't
    // store a style. The number comes from the item data, not from the list position.
    connect(m_Style, &QComboBox::activated, this, [this](int index) {
        const int32_t style = m_Style->itemData(index).toInt();
        Stored([style](CPanel_Button& key) { return StoreStyle(key, style); });
    });
    connect(m_Label, &QComboBox::activated, this, [this](int index) {
        const int32_t label = m_Label->itemData(index).toInt();
        Stored([label](CPanel_Button& key) { return StorePreferredLabel(key, label); });
    });
    page->addWidget(new QLabel("* Some options may only apply to specific elements or equipment.\n"
                               "** Only tqzPanel and specific functions and button styles.",
                               this));
    page->addStretch(1);
    FillLabels();
}

// Null when nothing is selected or the object is not a panel button, so callers have to check the
// result.
CPanel_Button* CDialog_ObjectProperty_Style::Key() const { return dynamic_cast<CPanel_Button*>(GetObject()); }

void CDialog_ObjectProperty_Style::FillLabels()
{
    CMatrix_Document* document = GetMatrixDocument();
    CPanel_Button* key = Key();
    // The selected key's own panel matrix names the labels. Without a key the open document's
    // matrix does, and with neither the root is null and the list comes out empty.
    const CMatrix* root = key ? key->GetPanelMatrix() : (document ? &document->GetMatrix() : nullptr);
    std::vector<SLabelChoice> labels = PreferredLabels(root);
    // An unchanged list is left alone, which spares a rebuild on each refresh. A rebuild loses the
    // current entry; UpdatePage selects it again afterwards.
    if (labels == m_Labels && m_Label->count() == static_cast<int>(labels.size()))
        return;
    m_Labels = std::move(labels);
    m_Label->clear();
    for (const SLabelChoice& label : m_Labels)
        m_Label->addItem(QString::fromStdString(label.text), label.number);
    m_Label->setEnabled(!m_Labels.empty());
}

void CDialog_ObjectProperty_Style::UpdatePage()
{
    const CPanel_Button* key = Key();
    // Without a key the controls keep what they showed last; Stored refuses to store from them in
    // that state.
    if (!key)
        return;
    m_Loading = true;
    // Has to run before Load: labelEntry is a position in m_Labels, and the combo box must hold
    // the same entries in the same order for it to select the right one.
    FillLabels();
    const SState state = Load(*key, m_Labels);
    for (int s = 0; s < 2; ++s)
    {
        const SStateColors& colors = state.colors[s];
        m_Screen[s]->SetColors(colors.screen);
        // Black merely fills the text half, which a single-colour button doesn't use.
        m_Panel[s]->SetColors({kColorBlack, colors.panel});
        m_PanelBlink[s]->setChecked(colors.panelBlink);
        m_Lcd[s]->SetColors({kColorBlack, colors.lcd});
        m_LcdBlink[s]->setChecked(colors.lcdBlink);
        m_Screen[s]->setVisible(state.screen[s]);
        // The hardware panel row has no style group of its own and follows the screen flags.
        m_Panel[s]->setVisible(state.screen[s]);
        m_PanelBlink[s]->setVisible(state.screen[s]);
        m_Lcd[s]->setVisible(state.lcd[s]);
        m_LcdBlink[s]->setVisible(state.lcd[s]);
        m_Opacity[s]->setValue(state.opacity[s]);
    }
    // The normal opacity stays visible for any key; the active one goes with its column.
    m_Opacity[1]->setVisible(state.activeColumn);
    m_ColumnLabels[2]->setVisible(state.activeColumn);
    m_ColumnLabels[3]->setVisible(state.activeColumn);
    // A row label stays while at least one state uses the row. With screen {true, false} and no
    // LCD group, rows 0 and 1 keep their labels and row 2 loses its own.
    const bool anyScreen = state.screen[0] || state.screen[1];
    const bool anyLcd = state.lcd[0] || state.lcd[1];
    m_RowLabels[0]->setVisible(anyScreen);
    m_RowLabels[1]->setVisible(anyScreen);
    m_RowLabels[2]->setVisible(anyLcd);
    m_ColumnLabels[0]->setVisible(state.screen[0] || state.lcd[0]);
    m_ColumnLabels[1]->setVisible(state.screen[0] || state.lcd[0]);
    m_Inline->setChecked(state.inlineEditing);
    m_ValueOnly->setChecked(state.valueOnly);
    m_Overlay->setChecked(state.overlay);
    m_Stretch->setChecked(state.stretch);
    // An entry of -1 leaves the combo box without a selection, as for a style number outside the
    // list.
    m_Style->setCurrentIndex(state.styleEntry);
    m_Label->setCurrentIndex(state.labelEntry);
    m_Loading = false;
}

template <class Store>
void CDialog_ObjectProperty_Style::Stored(Store store)
{
    // The key is looked up at the time of the signal, so no handler holds a pointer from an
    // earlier selection.
    CPanel_Button* key = Key();
    if (m_Loading || !key)
        return;
    store(*key);
    // Stored or not, the controls show the key again (a refused opacity goes back).
    UpdatePage();
}

void CDialog_ObjectProperty_Style::OnScreen(int state)
{
    const ColorPair colors = m_Screen[state]->GetColors();
    Stored([state, colors](CPanel_Button& key) { return StoreScreen(key, state != 0, colors); });
}

void CDialog_ObjectProperty_Style::OnPanel(int state, bool fromBox)
{
    // The colour is the one on display, which may be derived when the key has no code of its own.
    // Ticking the box therefore turns such a key into one with an explicit code plus blink.
    const ColorValue color = m_Panel[state]->GetBkColor();
    const bool blink = m_PanelBlink[state]->isChecked();
    // A colour chosen from the palette comes without blink; the box adds it.
    Stored([state, color, blink, fromBox](CPanel_Button& key) {
        return StorePanel(key, state != 0, color, fromBox && blink);
    });
}

void CDialog_ObjectProperty_Style::OnLcd(int state)
{
    const ColorValue color = m_Lcd[state]->GetBkColor();
    const bool blink = m_LcdBlink[state]->isChecked();
    Stored([state, color, blink](CPanel_Button& key) { return StoreLcd(key, state != 0, color, blink); });
}

void CDialog_ObjectProperty_Style::OnFlag(QCheckBox* box, uint64_t bit)
{
    // clicked arrives after the box has toggled, so this is already the new state.
    const bool on = box->isChecked();
    Stored([bit, on](CPanel_Button& key) { return StoreFlag(key, bit, on); });
}

void CDialog_ObjectProperty_Style::OnOpacity(int state)
{
    const int32_t percent = m_Opacity[state]->value();
    Stored([state, percent](CPanel_Button& key) { return StoreOpacity(key, state != 0, percent); });
}
