/*
 * The dialog does no searching itself: one callback receives both find-next requests and the
 * closing, and the owner tells them apart by FindNext and IsTerminating.
 */
#include "ui/controls/find_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

CFindReplaceDialog::CFindReplaceDialog(const std::string& initialText, QWidget* owner, Notify notify)
    : QDialog(owner), m_Notify(std::move(notify))
{
    setWindowTitle("Suchen");
    setModal(false);
    // The dialog deletes itself on closing, so it must be heap-allocated, and the owner must drop
    // its pointer at the closing notification.
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(new QLabel("Suchen &nach:", this));
    m_Text = new QLineEdit(QString::fromStdString(initialText), this);
    layout->addWidget(m_Text, 1);
    auto* buttons = new QVBoxLayout;
    auto* next = new QPushButton("&Weitersuchen", this);
    next->setDefault(true);
    auto* cancel = new QPushButton("Abbrechen", this);
    buttons->addWidget(next);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(next, &QPushButton::clicked, this, [this] { RequestFindNext(); });
    connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
}

std::string CFindReplaceDialog::GetFindString() const
{
    return m_Text->text().toStdString();
}

void CFindReplaceDialog::SetFindString(const std::string& text)
{
    m_Text->setText(QString::fromStdString(text));
}

void CFindReplaceDialog::RequestFindNext()
{
    m_FindNext = true;
    if (m_Notify)
        m_Notify(*this);
}

// Cancel, Escape and the window's close button all end here through reject.
void CFindReplaceDialog::done(int result)
{
    m_FindNext = false;
    m_Terminating = true;
    if (m_Notify)
        m_Notify(*this);
    // Clearing the callback after its last call keeps later requests from reaching an owner that
    // has finished with the dialog.
    m_Notify = nullptr;
    QDialog::done(result);
}
