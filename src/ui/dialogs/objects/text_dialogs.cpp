/*
 * Builds three small dialogs around one line edit and holds the text check that the first of them
 * uses. The constructors create the controls, and AddButtons() wires OK and Cancel to accept() and
 * reject(). CDialog_ModifyLayerName runs in a fixed order: the caller sets its public members,
 * OnInitDialog() loads the edit, and TakeValues() passes the typed text through CheckChangeText()
 * and either stores it or calls Refuse(). The other two dialogs store nothing back; their getters
 * read the edit when asked.
 */
#include "ui/dialogs/objects/text_dialogs.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/application.h"
#include "app/user_interface.h"
#include "core/utility.h"
#include "ui/dialogs/objects/object_dialog_rules.h"

namespace text_dialogs {

QDialogButtonBox* AddButtons(QDialog* dialog, QVBoxLayout* layout)
{
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

}  // namespace text_dialogs

SChangeTextResult CheckChangeText(const std::string& typed, int maximum, bool mustNotBeEmpty)
{
    SChangeTextResult result;
    result.text = CollapseBlanks(typed);
    // The limit applies to the collapsed text and counts code points, so "Studio" with a maximum
    // of 5 is refused. nameMissing stays false here, which tells the two refusals apart.
    if (maximum > 0 && CodePointCount(result.text) > maximum)
        return result;
    if (mustNotBeEmpty && result.text.empty())
    {
        result.nameMissing = true;
        return result;
    }
    result.accepted = true;
    return result;
}

COneTextDialog::COneTextDialog(const char* objectName, const char* caption, QWidget* parent)
    : CCheckedOkDialog(parent), m_Edit(new QLineEdit(this))
{
    setObjectName(objectName);
    setWindowTitle(caption);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_Edit);
    text_dialogs::AddButtons(this, layout);
}

void COneTextDialog::Refuse(const std::string& text)
{
    // Without a set interface or an application the refusal is silent, but the focus still
    // returns.
    IUserInterface* ui = m_Ui ? m_Ui : (GetApp() ? GetApp()->GetUserInterface() : nullptr);
    if (ui && !text.empty())
        ui->ShowMessage({"Morvantis", text, EMessageButtons::Ok, EMessageIcon::Exclamation, EMessageAnswer::Ok});
    m_Edit->setFocus();
}

CDialog_ModifyLayerName::CDialog_ModifyLayerName(QWidget* parent)
    : COneTextDialog("CDialog_ModifyLayerName", "Change Text", parent)
{
}

void CDialog_ModifyLayerName::OnInitDialog()
{
    // Set before the text, so a longer stored text is cut as it goes in. QLineEdit counts UTF-16
    // units, unlike the code points of CheckChangeText().
    m_Edit->setMaxLength(m_MaxLength > 0 ? m_MaxLength : 32767);
    m_Edit->setText(QString::fromStdString(CollapseBlanks(m_Text)));
}

bool CDialog_ModifyLayerName::TakeValues()
{
    const SChangeTextResult checked = CheckChangeText(m_Edit->text().toStdString(), m_MaxLength, m_MustNotBeEmpty);
    if (!checked.accepted)
    {
        Refuse(checked.nameMissing ? "Name missing." : "");
        return false;
    }
    // Written only on success, so a refused text leaves the former value.
    m_Text = checked.text;
    return true;
}

CDialog_EditString::CDialog_EditString(const std::string& text, const std::string& caption, QWidget* parent)
    : QDialog(parent), m_Edit(new QLineEdit(QString::fromStdString(text), this))
{
    setObjectName("CDialog_EditString");
    setWindowTitle(QString::fromStdString(caption));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_Edit);
    m_Ok = text_dialogs::AddButtons(this, layout)->button(QDialogButtonBox::Ok);
    const auto check = [this] { m_Ok->setEnabled(!m_Edit->text().isEmpty()); };
    QObject::connect(m_Edit, &QLineEdit::textChanged, this, check);
    // The text was set before the signal was connected, so the first state needs a direct call.
    check();
}

std::string CDialog_EditString::GetText() const { return m_Edit->text().toStdString(); }

CDialog_ModifyJumpPoint::CDialog_ModifyJumpPoint(const std::string& signalName, const std::string& name, QWidget* parent)
    : QDialog(parent),
      m_SignalName(signalName),
      m_Signal(new QLabel(QString::fromStdString(signalName), this)),
      m_Edit(new QLineEdit(QString::fromStdString(name), this)),
      m_UseSignalName(new QPushButton("Use Signal Name", this))
{
    setObjectName("CDialog_ModifyJumpPoint");
    setWindowTitle("Set or Modify Jump Point");
    m_Edit->setObjectName(QString::number(kNameEdit));
    m_UseSignalName->setObjectName(QString::number(kUseSignalName));
    // Push buttons in a dialog are auto-default, so Enter could press this one and overwrite the
    // typed name.
    m_UseSignalName->setAutoDefault(false);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    form->addRow("Signal:", m_Signal);
    form->addRow("Name:", m_Edit);
    layout->addLayout(form);
    layout->addWidget(m_UseSignalName, 0, Qt::AlignRight);
    text_dialogs::AddButtons(this, layout);
    // Uses the member, since the constructor's parameter is gone by the time of a click.
    QObject::connect(m_UseSignalName, &QPushButton::clicked, this,
                     [this] { m_Edit->setText(QString::fromStdString(m_SignalName)); });
    m_Edit->setFocus();
}

std::string CDialog_ModifyJumpPoint::GetName() const { return CollapseBlanks(m_Edit->text().toStdString()); }
