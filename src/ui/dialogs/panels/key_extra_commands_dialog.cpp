/*
 * Builds the dialog with its two text fields and translates between them and the key's single
 * stored text. SetCommands() splits that text and shows each part with line breaks; GetCommands()
 * goes the other way from whatever the fields hold at that moment.
 */
#include "ui/dialogs/panels/key_extra_commands_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "ui/dialogs/panels/key_extra_commands_rules.h"

CDialog_SpecialCommands::CDialog_SpecialCommands(QWidget* parent) : QDialog(parent)
{
    setObjectName("CDialog_SpecialCommands");
    setWindowTitle("Special Commands");
    auto* layout = new QVBoxLayout(this);
    // Each call appends a label and its field to the layout, so the order of the two calls is the
    // order on screen.
    const auto field = [this, layout](const char* label, int id) {
        layout->addWidget(new QLabel(label, this));
        auto* edit = new QPlainTextEdit(this);
        edit->setObjectName(QString::number(id));
        // Without wrapping, one visible line is one stored line.
        edit->setLineWrapMode(QPlainTextEdit::NoWrap);
        edit->setTabChangesFocus(true);
        edit->setMinimumSize(360, 110);
        layout->addWidget(edit);
        return edit;
    };
    m_Up = field("On Button Up:", 1362);
    m_Down = field("On Button Down: (only on physical Pannels)", 1125);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

void CDialog_SpecialCommands::SetCommands(const std::string& stored)
{
    const key_extra_commands::SParts parts = key_extra_commands::Split(stored);
    m_Up->setPlainText(QString::fromStdString(key_extra_commands::ShownLines(parts.up)));
    m_Down->setPlainText(QString::fromStdString(key_extra_commands::ShownLines(parts.down)));
}

std::string CDialog_SpecialCommands::GetCommands() const
{
    // Each part is converted before joining, so the separator is the only line feed left: "Take",
    // "Lock" and "Preview" give "Take\rLock\nPreview".
    return key_extra_commands::Join({key_extra_commands::StoredPart(m_Up->toPlainText().toStdString()),
                                   key_extra_commands::StoredPart(m_Down->toPlainText().toStdString())});
}
