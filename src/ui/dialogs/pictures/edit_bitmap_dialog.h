// The modal "Edit Image" dialogs of LCD key pictures, made from the pixel editor
// CControl_EditBitmap:
//
//   CDialog_EditBitmap         one picture (a module list entry's picture): EditKeyBitmap
//   CDialog_ConsoleEditBitmap  a panel key's picture, its own or the shared one behind it
//
// Both show the editor, the radios "Image" and the two text lines with their edits, "Clear",
// the label "Image:", OK and Cancel; the key's dialog adds "Use default image" and "Copy
// default image". The rules are the controllers' (key_picture_rules.h, console_picture_rules.h).
#pragma once

#include <QDialog>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "panels/button_bitmap.h"

class CAsset_ButtonBitmap;
class CComponentPointerBase;
class CCommissioner;
class CConsoleEditBitmapController;
class CControl_EditBitmap;
class CEditBitmapController;
class CMatrix;
class CMatrix_Component;
class CPanel_Button;
class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

/// Opens "Edit Image" on `picture` (none, or a picture without pixels: blank) in the size kind
/// (1: 64 x 32, any other: 36 x 24). The edited pixels after OK; none after Cancel, and where
/// nobody can answer (the offscreen platform without a test's runner).
std::optional<LcdPixelBuffer> EditKeyBitmap(const CMatrix_Component* picture, int32_t sizeKind,
                                            QWidget* parent = nullptr);

/// After OK: a new LCD picture of the size kind made with `commissioner` and holding `pixels`,
/// put into `holder` through the configuration's picture pool (an equal pooled picture is
/// taken instead). The picture `holder` shows then.
CAsset_ButtonBitmap* StoreEditedBitmap(CMatrix& root, CCommissioner* commissioner, CComponentPointerBase& holder,
                                       int32_t sizeKind, const LcdPixelBuffer& pixels);

/// What both dialogs show; the controls carry their template ids as object names
/// ("1130" .. "1141", "1133" and "1134" the line edits).
class CKeyPictureDialog : public QDialog
{
public:
    CControl_EditBitmap* GetEditor() const { return m_Editor; }
    QLineEdit* GetLineEdit(int line) const { return line == 2 ? m_Second : m_First; }
    /// Radio 0 "Image", 1 the first line, 2 the second line.
    QAbstractButton* GetRadio(int target) const;
    QPushButton* GetClearButton() const { return m_Clear; }
    QLabel* GetImageLabel() const { return m_ImageLabel; }
    QPushButton* GetOkButton() const { return m_Ok; }

protected:
    /// The layout of the templates; `console` adds the key's two controls.
    CKeyPictureDialog(QWidget* parent, bool large, bool console);
    /// Connects the common controls to the controller (which lives as long as the dialog).
    void Attach(CEditBitmapController& controller);
    /// The radios follow the controller's edit target; the editor repaints.
    void ShowTarget();

    CEditBitmapController* m_Controller = nullptr;
    CControl_EditBitmap* m_Editor = nullptr;
    QButtonGroup* m_Targets = nullptr;
    QLineEdit* m_First = nullptr;
    QLineEdit* m_Second = nullptr;
    QPushButton* m_Clear = nullptr;
    QLabel* m_ImageLabel = nullptr;
    QCheckBox* m_UseDefault = nullptr;
    QPushButton* m_CopyDefault = nullptr;
    QPushButton* m_Ok = nullptr;
};

class CDialog_EditBitmap final : public CKeyPictureDialog
{
public:
    CDialog_EditBitmap(const CMatrix_Component* picture, int32_t sizeKind, QWidget* parent = nullptr);
    ~CDialog_EditBitmap() override;

    /// Tests answer the dialog through this (empty: a person, or Cancel headless).
    static void SetRunner(std::function<bool(CDialog_EditBitmap&)> runner);
    CEditBitmapController& Controller() { return *m_Rules; }

private:
    std::unique_ptr<CEditBitmapController> m_Rules;
};
