#pragma once

// Test-only: answers the colour grid's "Other..." dialog in place of a person while it lives.

#include <utility>

#include "ui/controls/grid_pickers.h"

namespace color_dialog_test {

/// Sets the runner of Qt's colour dialog; the destructor takes it away again.
class ScopedColorDialogRunner
{
public:
    explicit ScopedColorDialogRunner(CWnd_ColorPicker::ColorDialogRunner runner = {})
    {
        CWnd_ColorPicker::SetColorDialogRunner(std::move(runner));
    }
    ~ScopedColorDialogRunner() { CWnd_ColorPicker::SetColorDialogRunner(nullptr); }
    ScopedColorDialogRunner(const ScopedColorDialogRunner&) = delete;
    ScopedColorDialogRunner& operator=(const ScopedColorDialogRunner&) = delete;
};

}  // namespace color_dialog_test
