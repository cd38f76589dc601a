// How the communication setup runs its modal dialogs (the wizard, the port setup, the sheet, the
// new network port, the calculator): exec() unless a runner is set (tests answer the dialogs).
#pragma once

#include <QDialog>

#include <functional>

using CommModalRunner = std::function<int(QDialog& dialog)>;

/// Sets the runner (empty: exec); returns the previous one.
CommModalRunner SetCommModalRunner(CommModalRunner runner);
/// Runs the dialog modally; its result.
int RunCommModal(QDialog& dialog);
