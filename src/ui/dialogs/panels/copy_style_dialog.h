// "Copy Style": which appearance groups the panel editor copies from the first selected key to
// the others. The boxes start from the process-wide choice and OK stores them back into it.
#pragma once

#include <QDialog>

#include <array>
#include <cstdint>
#include <vector>

#include "ui/dialogs/panels/copy_style_rules.h"

class QCheckBox;

class CDialog_CopyButtonStyle : public QDialog
{
public:
    explicit CDialog_CopyButtonStyle(QWidget* parent = nullptr);

    /// The groups chosen (after OK), in bit order.
    std::vector<int32_t> GetSelectedItems() const { return copy_style::SelectedItems(copy_style::Mask()); }
    QCheckBox* Box(int32_t group) const { return m_Boxes.at(static_cast<size_t>(group)); }
    void CheckAll(bool checked);

    void accept() override;

private:
    std::array<QCheckBox*, copy_style::kGroupCount> m_Boxes{};
};
