/*
 * Builds the widgets of the "Edit Image" dialogs and forwards clicks and typed text to a
 * controller that works on the pixel editor's model. The base constructor makes the widgets, the
 * derived constructor then makes its controller on that model, and Attach comes last, since it
 * shows the controller's state at once. EditKeyBitmap runs the dialog and copies the pixels out.
 * StoreEditedBitmap is a separate step for the caller, who decides which holder takes the result.
 */
#include "ui/dialogs/pictures/edit_bitmap_dialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "model/matrix.h"
#include "ui/controls/edit_bitmap.h"
#include "ui/controls/modal_runner.h"
#include "ui/dialogs/pictures/key_picture_rules.h"

namespace edit_bitmap_dialog {

std::function<bool(CDialog_EditBitmap&)>& Runner()
{
    // One runner for the whole process, made at the first call and empty until SetRunner fills it;
    // it keeps its value between dialogs.
    static std::function<bool(CDialog_EditBitmap&)> runner;
    return runner;
}

/// The pixels of a picture that has them; none for anything else.
const LcdPixelBuffer* PixelsOf(const CMatrix_Component* picture)
{
    // The const is cast away only for the downcast; the pixels go back as const, so callers cannot
    // write to the picture.
    auto* bitmap = DynamicDowncast<CAsset_ButtonBitmap>(const_cast<CMatrix_Component*>(picture));
    return bitmap ? bitmap->GetPixels(false) : nullptr;
}

}  // namespace edit_bitmap_dialog

// --- the common layout ----------------------------------------------------------------------------

CKeyPictureDialog::CKeyPictureDialog(QWidget* parent, bool large, bool console) : QDialog(parent)
{
    setWindowTitle("Edit Image");
    auto* grid = new QGridLayout(this);
    m_ImageLabel = new QLabel("Image:", this);
    m_ImageLabel->setObjectName("1140");
    grid->addWidget(m_ImageLabel, 0, 0, 1, 3);
    // The editor stands where the template's placeholder 1129 is, at its own fixed size.
    m_Editor = new CControl_EditBitmap;
    m_Editor->Create(this, 0, 0, large);
    m_Editor->setObjectName("1129");
    // Freezes the size the widget has at this moment, so it has to come after Create.
    m_Editor->setFixedSize(m_Editor->size());
    grid->addWidget(m_Editor, 1, 0, 1, 3);
    m_Targets = new QButtonGroup(this);
    const char* texts[] = {"Image", "Text line 1", "Text line 2"};
    for (int target = 0; target < 3; ++target)
    {
        auto* radio = new QRadioButton(texts[target], this);
        radio->setObjectName(QString::number(1130 + target));
        // The button id is the edit target itself, so idClicked and button(target) need no
        // translation. Radio 2 is named "1132" and lands in grid row 4, beside the second line
        // edit.
        m_Targets->addButton(radio, target);
        grid->addWidget(radio, 2 + target, 0);
    }
    m_First = new QLineEdit(this);
    m_First->setObjectName("1133");
    m_Second = new QLineEdit(this);
    m_Second->setObjectName("1134");
    grid->addWidget(m_First, 3, 1, 1, 2);
    grid->addWidget(m_Second, 4, 1, 1, 2);
    m_Clear = new QPushButton(console ? "Clear" : "&Clear", this);
    m_Clear->setObjectName("1135");
    grid->addWidget(m_Clear, 2, 2);
    // Row 5 is the first free one. With `console` the default image controls take it and OK and
    // Cancel move to row 6.
    int row = 5;
    if (console)
    {
        m_UseDefault = new QCheckBox("Use default image", this);
        m_UseDefault->setObjectName("1137");
        grid->addWidget(m_UseDefault, row, 0, 1, 2);
        m_CopyDefault = new QPushButton("Copy default image", this);
        m_CopyDefault->setObjectName("1141");
        // An explicit hide keeps the button hidden when the dialog is shown; Qt would otherwise
        // show it along with its parent.
        m_CopyDefault->hide();
        grid->addWidget(m_CopyDefault, row, 2);
        ++row;
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_Ok = buttons->button(QDialogButtonBox::Ok);
    grid->addWidget(buttons, row, 0, 1, 3);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

QAbstractButton* CKeyPictureDialog::GetRadio(int target) const
{
    return m_Targets->button(target);
}

void CKeyPictureDialog::Attach(CEditBitmapController& controller)
{
    // Call this once per dialog: a second call would connect every signal again and run each
    // handler twice.
    m_Controller = &controller;
    // idClicked comes from clicks, not from setChecked, so ShowTarget can move the radios without
    // ending up here again.
    connect(m_Targets, &QButtonGroup::idClicked, this, [this](int target) {
        m_Controller->SetEditTarget(target);
        ShowTarget();
    });
    // textEdited reports typing only; a setText from code would not reach the controller.
    connect(m_First, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_Controller->OnLineEdited(1, text.toStdString());
        ShowTarget();
    });
    connect(m_Second, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_Controller->OnLineEdited(2, text.toStdString());
        ShowTarget();
    });
    connect(m_Clear, &QPushButton::clicked, this, [this] {
        m_Controller->Clear();
        ShowTarget();
    });
    ShowTarget();
    m_First->setFocus();
}

void CKeyPictureDialog::ShowTarget()
{
    if (QAbstractButton* radio = m_Targets->button(m_Controller->GetEditTarget()))
        radio->setChecked(true);
    m_Editor->Redraw();
}

// --- CDialog_EditBitmap ---------------------------------------------------------------------------

CDialog_EditBitmap::CDialog_EditBitmap(const CMatrix_Component* picture, int32_t sizeKind, QWidget* parent)
    : CKeyPictureDialog(parent, sizeKind == 1, false)
{
    setObjectName("CDialog_EditBitmap");
    // The controller keeps a reference to the model of m_Editor. As a member it is destroyed
    // before the QWidget base deletes its children, so the model outlives it.
    m_Rules = std::make_unique<CEditBitmapController>(m_Editor->Model(), sizeKind,
                                                      edit_bitmap_dialog::PixelsOf(picture));
    Attach(*m_Rules);
}

// Defined here because the header only forward-declares CEditBitmapController, and unique_ptr
// needs the complete type to delete it.
CDialog_EditBitmap::~CDialog_EditBitmap() = default;

void CDialog_EditBitmap::SetRunner(std::function<bool(CDialog_EditBitmap&)> runner)
{
    edit_bitmap_dialog::Runner() = std::move(runner);
}

std::optional<LcdPixelBuffer> EditKeyBitmap(const CMatrix_Component* picture, int32_t sizeKind, QWidget* parent)
{
    CDialog_EditBitmap dialog(picture, sizeKind, parent);
    if (!RunModalDialog(dialog, edit_bitmap_dialog::Runner()))
        return std::nullopt;
    // Returned by value, as the dialog and its editor end with this function.
    return dialog.Controller().GetPixels();
}

CAsset_ButtonBitmap* StoreEditedBitmap(CMatrix& root, CCommissioner* commissioner, CComponentPointerBase& holder,
                                       int32_t sizeKind, const LcdPixelBuffer& pixels)
{
    // The size comes from `sizeKind`, not from pixels.kind, so pass the kind the pixels were
    // edited in. Any kind but 1 becomes 0, for example 5, as in CEditBitmapController::IsLarge.
    CAsset_LcdButtonBitmap* picture = CAsset_LcdButtonBitmap::Create(commissioner, sizeKind == 1 ? 1 : 0);
    if (!picture)
        return nullptr;
    picture->SetPixels(pixels);
    // The pixels must be set before this call, because the pool looks for an equal picture. Go on
    // with the returned pointer: it may be another object than `picture`.
    return root.InternButtonBitmap(holder, picture, true, false);
}
