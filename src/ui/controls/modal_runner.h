// How the editor's small modal dialogs run: a test may answer in place of a person (a runner);
// where nobody can answer (Qt's offscreen platform) a dialog is Cancel, its default.
#pragma once

#include <QDialog>
#include <QGuiApplication>

#include <functional>

/// Runs `dialog` through `runner` when one is set, as Cancel on the offscreen platform, else
/// modally. True for OK.
template <class TDialog>
bool RunModalDialog(TDialog& dialog, const std::function<bool(TDialog&)>& runner)
{
    if (runner)
        return runner(dialog);
    if (QGuiApplication::platformName() == "offscreen")
        return false;
    return dialog.exec() == QDialog::Accepted;
}
