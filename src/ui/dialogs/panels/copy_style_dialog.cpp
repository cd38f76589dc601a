/*
 * Shows one check box for each appearance group and keeps the choice in the mask that
 * copy_style::Mask() refers to. The constructor reads the mask into the boxes, and accept() writes
 * the boxes back. Until then, and after Cancel, the mask is unchanged.
 */
#include "ui/dialogs/panels/copy_style_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

CDialog_CopyButtonStyle::CDialog_CopyButtonStyle(QWidget* parent) : QDialog(parent)
{
    setWindowTitle("Copy Style");
    auto* outer = new QVBoxLayout(this);
    const uint64_t mask = copy_style::Mask();
    for (int32_t group = 0; group < copy_style::kGroupCount; ++group)
    {
        auto* box = new QCheckBox(copy_style::kGroupNames[static_cast<size_t>(group)], this);
        // Bit number and group number are the same: with a mask of 16, binary 10000, only group 4
        // starts checked.
        box->setChecked((mask >> group) & 1u);
        m_Boxes[static_cast<size_t>(group)] = box;
        outer->addWidget(box);
    }
    auto* row = new QHBoxLayout;
    auto* all = new QPushButton("Check All", this);
    auto* none = new QPushButton("Check None", this);
    all->setObjectName("checkAll");
    none->setObjectName("checkNone");
    // Push buttons in a dialog are auto-default in Qt; without this, Enter could trigger one of
    // these two instead of OK.
    all->setAutoDefault(false);
    none->setAutoDefault(false);
    row->addWidget(all);
    row->addWidget(none);
    row->addStretch(1);
    outer->addLayout(row);
    connect(all, &QPushButton::clicked, this, [this] { CheckAll(true); });
    connect(none, &QPushButton::clicked, this, [this] { CheckAll(false); });
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    outer->addWidget(buttons);
}

void CDialog_CopyButtonStyle::CheckAll(bool checked)
{
    for (QCheckBox* box : m_Boxes)
        box->setChecked(checked);
}

void CDialog_CopyButtonStyle::accept()
{
    // Collected in a local copy and written back before QDialog::accept, so GetSelectedItems()
    // already gives the new choice when the dialog reports its end.
    uint64_t mask = copy_style::Mask();
    for (int32_t group = 0; group < copy_style::kGroupCount; ++group)
        mask = copy_style::WithGroup(mask, group, m_Boxes[static_cast<size_t>(group)]->isChecked());
    copy_style::Mask() = mask;
    QDialog::accept();
}
