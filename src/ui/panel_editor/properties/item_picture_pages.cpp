/*
 * Builds two property tabs, one for a picture item and one for an image-map item on a panel page,
 * and carries values between their controls and the item. Neither page keeps the item: it is
 * looked up from the box's current object on each use, and a null or an item of another class
 * makes the page do nothing. On the picture tab a change by the user goes through Stored, which
 * writes it by a function of item_picture and then reloads the whole page from the item. The map
 * tab has a single file field and follows the same store-then-reload path without that helper.
 */
#include "ui/panel_editor/properties/item_picture_pages.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>

#include <optional>

#include "app/editor/file_dialog.h"
#include "gadgets/gadget_parameter.h"
#include "panels/model/content_items.h"
#include "panels/model/page_items.h"
#include "ui/panel_editor/properties/item_picture_rules.h"

namespace {

/// The file an open dialog confirmed; none when cancelled.
std::optional<std::filesystem::path> ChooseOpenFile(QWidget* parent, const char* extension, const char* filter)
{
    // An accepted dialog with an empty path counts as cancelled, so callers get either a usable
    // path or nothing.
    CFileDialog_ExtentionAware dialog(true, extension, "", filter, parent);
    if (dialog.DoModal() != CFileDialog_ExtentionAware::kOk || dialog.GetPathName().empty())
        return std::nullopt;
    return std::filesystem::path(dialog.GetPathName());
}

/// A read-only file field with its "..." button in one row.
QLineEdit* AddFileRow(QWidget* page, QGridLayout* grid, int row, const char* caption, QPushButton*& browse)
{
    // The field is the return value and the button comes back through `browse`. Both are children
    // of the page, so Qt deletes them with it. Being read-only, the field can be changed by the
    // user only through the button.
    grid->addWidget(new QLabel(caption, page), row, 0);
    auto* file = new QLineEdit(page);
    file->setReadOnly(true);
    file->setMinimumWidth(280);
    browse = new QPushButton("...", page);
    browse->setFixedWidth(32);
    auto* line = new QHBoxLayout;
    line->addWidget(file, 1);
    line->addWidget(browse);
    grid->addLayout(line, row, 1, 1, 2);
    return file;
}

}  // namespace

// Creates and fills all controls first and connects them last, so that setting ranges and adding
// entries cannot reach a store function.
CDialog_ObjectProperty_PI_Image::CDialog_ObjectProperty_PI_Image(QWidget* parent)
    : CDialog_ObjectProperty_Base(parent, kClassName, SBuilt{})
{
    setObjectName(kClassName);
    auto* grid = new QGridLayout(this);
    // The label helper leaves `row` alone; the last control placed in a row advances it. In the
    // opacity row that is the slider, not the spin box.
    int row = 0;
    const auto label = [this, grid](const char* text, int r) { grid->addWidget(new QLabel(text, this), r, 0); };
    m_File = AddFileRow(this, grid, row++, "Image file:", m_Browse);
    label("Parameter:", row);
    m_Parameter = new CControl_ComponentDrop(this);
    m_Parameter->setMinimumSize(240, 24);
    m_Parameter->Rules().AcceptClass(CGadget_Parameter::GetThisClass());
    grid->addWidget(m_Parameter, row++, 1, 1, 2);
    label("Color:", row);
    m_Colors = new CControl_ColorButton(this);
    m_Colors->Init("Border", true, true);
    m_Colors->setMinimumSize(120, 24);
    grid->addWidget(m_Colors, row++, 1, 1, 2);
    label("Opaque:", row);
    m_Opacity = new QSpinBox(this);
    m_Opacity->setRange(0, 100);
    m_Opacity->setSuffix(" %");
    m_Slider = new QSlider(Qt::Horizontal, this);
    m_Slider->setRange(0, 100);
    grid->addWidget(m_Opacity, row, 1);
    grid->addWidget(m_Slider, row++, 2);
    label("Border Thickness:", row);
    m_Border = new QComboBox(this);
    // Starts at 0 and includes the maximum, so an entry's index is the thickness itself and the
    // handler can store it directly.
    for (int32_t i = 0; i <= item_picture::kMaxBorderThickness; ++i)
        m_Border->addItem(QString::number(i));
    grid->addWidget(m_Border, row++, 1);
    label("Z-Order:", row);
    m_ZOrder = new QComboBox(this);
    // Here the index is not the value: the handler converts the entry's text back to a number, and
    // UpdatePage finds the entry by that text.
    for (const int32_t order : item_picture::kZOrders)
        m_ZOrder->addItem(QString::number(order));
    grid->addWidget(m_ZOrder, row++, 1);
    label("Stretchmode:", row);
    m_Stretch = new QComboBox(this);
    // The index is stored as the mode, so the order of kStretchModes must match the item's mode
    // numbers.
    for (const char* mode : item_picture::kStretchModes)
        m_Stretch->addItem(mode);
    grid->addWidget(m_Stretch, row++, 1);
    m_Dpi = new QCheckBox("dpi adjustment", this);
    grid->addWidget(m_Dpi, row++, 1, 1, 2);
    // By now `row` is one past the last control; that empty row takes the spare height and keeps
    // the controls at the top.
    grid->setRowStretch(row, 1);
    grid->setColumnStretch(2, 1);

    connect(m_Browse, &QPushButton::clicked, this, [this] { ChooseFile(); });
    connect(m_Parameter, &CControl_ComponentDrop::Changed, this, [this] {
        CMatrix_Component* parameter = m_Parameter->GetComponent();
        Stored([parameter](CPanelPageItem_Image& item) { item_picture::StoreParameter(item, parameter); });
    });
    // Frame, fill and opacity are stored together, so the percentage on show is passed along with
    // the newly chosen colours.
    connect(m_Colors, &CControl_ColorButton::ColorChosen, this, [this] {
        const uint32_t frame = m_Colors->GetTextColor();
        const uint32_t fill = m_Colors->GetBkColor();
        const int percent = m_Opacity->value();
        Stored([=](CPanelPageItem_Image& item) { item_picture::StoreColors(item, frame, fill, percent); });
    });
    const auto opacityChanged = [this](int percent) {
        Stored([percent](CPanelPageItem_Image& item) { item_picture::StoreOpacity(item, percent); });
    };
    // Spin box and slider stay in step through the item: moving the slider to 40 stores 40, and
    // the reload sets the spin box to 40. Its own valueChanged then finds m_Loading set and stores
    // nothing.
    connect(m_Opacity, &QSpinBox::valueChanged, this, opacityChanged);
    connect(m_Slider, &QSlider::valueChanged, this, opacityChanged);
    // activated, like clicked on the check box below, fires only for the user, so the setters in
    // UpdatePage do not trigger these handlers.
    connect(m_Border, &QComboBox::activated, this, [this](int index) {
        Stored([index](CPanelPageItem_Image& item) { item_picture::StoreBorderThickness(item, index); });
    });
    connect(m_ZOrder, &QComboBox::activated, this, [this](int index) {
        const int32_t order = m_ZOrder->itemText(index).toInt();
        Stored([order](CPanelPageItem_Image& item) { item_picture::StoreZOrder(item, order); });
    });
    connect(m_Stretch, &QComboBox::activated, this, [this](int index) {
        Stored([index](CPanelPageItem_Image& item) { item_picture::StoreStretchMode(item, index); });
    });
    connect(m_Dpi, &QCheckBox::clicked, this, [this](bool on) {
        Stored([on](CPanelPageItem_Image& item) { item_picture::StoreDpiAdjustment(item, on); });
    });
}

CPanelPageItem_Image* CDialog_ObjectProperty_PI_Image::Item() const
{
    return dynamic_cast<CPanelPageItem_Image*>(GetObject());
}

template <class Store>
void CDialog_ObjectProperty_PI_Image::Stored(Store store)
{
    // Ignores signals raised while UpdatePage fills the controls, which would otherwise write
    // half-loaded values back and start another reload. The reload after the store shows what the
    // item really holds.
    CPanelPageItem_Image* item = Item();
    if (m_Loading || !item)
        return;
    store(*item);
    UpdatePage();
}

void CDialog_ObjectProperty_PI_Image::ChooseFile()
{
    // Without an item no dialog opens. Stored looks the item up again once the dialog has closed.
    if (!Item())
        return;
    const std::optional<std::filesystem::path> chosen =
        ChooseOpenFile(this, "Image", "Picture (*.bmp *.png);;All Files (*)");
    if (chosen)
        Stored([&](CPanelPageItem_Image& item) { item_picture::StorePictureFile(item, *chosen); });
}

void CDialog_ObjectProperty_PI_Image::UpdatePage()
{
    const CPanelPageItem_Image* item = Item();
    if (!item)
        return;
    // Stays set until every control is filled, because the opacity controls emit valueChanged for
    // changes made in code too.
    m_Loading = true;
    const item_picture::SImageState state = item_picture::Load(*item);
    // An order missing from the list gives -1, which leaves the combo box blank instead of showing
    // a wrong value.
    m_ZOrder->setCurrentIndex(m_ZOrder->findText(QString::number(state.zOrder)));
    m_Stretch->setCurrentIndex(state.stretchMode < m_Stretch->count() ? state.stretchMode : -1);
    // Valid entries run from 0 to count - 1, so a thickness one above the maximum equals the count
    // and shows as blank. The stretch mode is handled alike.
    m_Border->setCurrentIndex(state.borderThickness < m_Border->count() ? state.borderThickness : -1);
    m_Colors->SetColors({state.foreground, state.background});
    m_Opacity->setValue(state.percent);
    m_Slider->setValue(state.percent);
    m_Dpi->setChecked(state.dpiAdjustment);
    m_Dpi->setVisible(state.dpiShown);
    m_Parameter->SetComponent(state.parameter, 0);
    m_File->setText(QString::fromStdString(state.file));
    m_Loading = false;
}

CDialog_ObjectProperty_PI_Map::CDialog_ObjectProperty_PI_Map(QWidget* parent)
    : CDialog_ObjectProperty_Base(parent, kClassName, SBuilt{})
{
    setObjectName(kClassName);
    auto* grid = new QGridLayout(this);
    m_File = AddFileRow(this, grid, 0, "Name of map file:", m_Browse);
    grid->setRowStretch(1, 1);
    grid->setColumnStretch(1, 1);
    connect(m_Browse, &QPushButton::clicked, this, [this] { ChooseFile(); });
}

CPanelPageItem_Map* CDialog_ObjectProperty_PI_Map::Item() const { return dynamic_cast<CPanelPageItem_Map*>(GetObject()); }

void CDialog_ObjectProperty_PI_Map::ChooseFile()
{
    CPanelPageItem_Map* item = Item();
    if (!item)
        return;
    const std::optional<std::filesystem::path> chosen =
        ChooseOpenFile(this, "ImageMap", "ImageMap (*.ImageMap);;All Files (*)");
    if (!chosen)
        return;
    item_picture::StoreMapFile(*item, *chosen);
    UpdatePage();
}

void CDialog_ObjectProperty_PI_Map::UpdatePage()
{
    // Needs no loading guard, since nothing is connected to the field's signals. Without a map
    // item the old text stays.
    if (const CPanelPageItem_Map* item = Item())
        m_File->setText(QString::fromStdString(item_picture::LoadMapFile(*item)));
}
