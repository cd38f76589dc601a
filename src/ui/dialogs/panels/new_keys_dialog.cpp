/*
 * Asks for a number of keys, or ends with a result of its own when the last key is to be deleted.
 */
#include "ui/dialogs/panels/new_keys_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

CDialog_NewConsoleControls::CDialog_NewConsoleControls(int32_t maximum, bool canDelete, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle("New Buttons");
    auto* outer = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    m_Count = new QSpinBox(this);
    // Keeps the range valid when `maximum` is 0 or negative: the box then offers just 1.
    m_Count->setRange(1, std::max(maximum, 1));
    m_Count->setValue(1);
    form->addRow("Number of buttons to create:", m_Count);
    outer->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_DeleteLast = buttons->addButton("Delete Last", QDialogButtonBox::ActionRole);
    m_DeleteLast->setEnabled(canDelete);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // An ActionRole button triggers neither accepted nor rejected, so it needs its own connection.
    // done() closes the dialog with kDeleteLast, which differs from both Accepted and Rejected.
    connect(m_DeleteLast, &QPushButton::clicked, this, [this] { done(kDeleteLast); });
    outer->addWidget(buttons);
}

int32_t CDialog_NewConsoleControls::GetCount() const
{
    return m_Count->value();
}
