// CDialog_ConsoleEditBitmap: "Edit Image" of a panel key's LCD picture, with "Use default image"
// (the shared picture behind the key's own one) and "Copy default image". The rules are
// CConsoleEditBitmapController's; the panel editor applies what OK gives to the key.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "ui/dialogs/pictures/console_picture_rules.h"
#include "ui/dialogs/pictures/edit_bitmap_dialog.h"

class CDialog_ConsoleEditBitmap final : public CKeyPictureDialog
{
public:
    CDialog_ConsoleEditBitmap(const SConsolePictureStart& start, QWidget* parent = nullptr);
    ~CDialog_ConsoleEditBitmap() override;

    /// Opens it (Cancel where nobody can answer); the edit after OK, none after Cancel.
    static std::optional<SKeyPictureEdit> Run(const SConsolePictureStart& start, QWidget* parent = nullptr);
    /// Tests answer the dialog through this (empty: a person, or Cancel headless).
    static void SetRunner(std::function<bool(CDialog_ConsoleEditBitmap&)> runner);

    CConsoleEditBitmapController& Controller() { return *m_Rules; }
    QCheckBox* GetUseDefault() const { return m_UseDefault; }
    QPushButton* GetCopyDefault() const { return m_CopyDefault; }

private:
    /// The label and "Copy default image" as the controller has them; the editor repaints.
    void ShowChoice();

    std::unique_ptr<CConsoleEditBitmapController> m_Rules;
};
