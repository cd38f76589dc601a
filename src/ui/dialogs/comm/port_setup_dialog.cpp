/*
 * Shows the port, type and comment of one connection above the settings dialog of its protocol,
 * and saves them together. CCommPortSetupForm does the work for both wrappers: opening creates a
 * CConnectionSetupWriter, fills the fields from it and hosts the settings dialog, and saving runs
 * the other way, from the controls into the writer and on to its Write(). The modal dialog saves
 * on OK, while the page leaves saving to its owner.
 */
#include "ui/dialogs/comm/port_setup_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QFrame>

#include "app/user_interface.h"
#include "comm/configured_connections.h"
#include "comm/protocol_table.h"
#include "core/trace.h"
#include "document/matrix_document.h"

namespace port_setup_dialog {

// Null when there is no document; the settings dialog is then created without a configuration.
CMatrix* OpenConfiguration()
{
    CMatrix_Document* document = GetMatrixDocument();
    return document ? &document->GetMatrix() : nullptr;
}

}  // namespace port_setup_dialog

void ShowCommSetupRefusal(IUserInterface* ui, const std::string& text)
{
    if (!ui)
    {
        TracePlain("Communication setup: %s\n", text.c_str());
        return;
    }
    ui->ShowMessage({"", text, EMessageButtons::Ok, EMessageIcon::Exclamation, EMessageAnswer::Ok});
}

CCommPortSetupForm::CCommPortSetupForm(QWidget* parent)
    : QWidget(parent), m_pPort(new QLineEdit(this)), m_pType(new QLineEdit(this)), m_pComment(new QLineEdit(this))
{
    m_pPort->setObjectName("edit1007");
    m_pType->setObjectName("edit1122");
    m_pComment->setObjectName("edit1010");
    m_pPort->setReadOnly(true);
    m_pType->setReadOnly(true);
    auto* layout = new QVBoxLayout(this);
    auto* fields = new QFormLayout;
    fields->addRow("Port:", m_pPort);
    fields->addRow("Type:", m_pType);
    fields->addRow("Comment:", m_pComment);
    layout->addLayout(fields);
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    layout->addWidget(line);
    // Starts empty; CreateSettingsDialog() puts the protocol's dialog here.
    m_pHost = new QVBoxLayout;
    m_pHost->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(m_pHost, 1);
}

CCommPortSetupForm::~CCommPortSetupForm() = default;

void CCommPortSetupForm::OpenNew(const SSerialProtocolInfo* protocol, std::string portText, std::string typeText)
{
    m_pWriter = std::make_unique<CConnectionSetupWriter>(protocol, std::move(portText), std::move(typeText));
    Fill();
}

void CCommPortSetupForm::OpenExisting(std::shared_ptr<CConnection> connection)
{
    m_pWriter = std::make_unique<CConnectionSetupWriter>(std::move(connection));
    Fill();
}

bool CCommPortSetupForm::IsNetworkPort() const
{
    return m_pWriter && !m_pWriter->GetPortText().starts_with('C');
}

// Uses m_pWriter unchecked, so both Open methods create it first.
void CCommPortSetupForm::Fill()
{
    m_pPort->setText(QString::fromStdString(m_pWriter->GetPortText()));
    m_pType->setText(QString::fromStdString(m_pWriter->GetTypeDisplay()));
    m_pComment->setText(QString::fromStdString(m_pWriter->GetComment()));
    CreateSettingsDialog();
}

void CCommPortSetupForm::CreateSettingsDialog()
{
    // The old dialog is destroyed before its successor is created, so the two are not alive
    // together.
    m_pSettings.reset();
    m_pSettings = CreateCommPortsDialog(m_pWriter->GetProtocol(), port_setup_dialog::OpenConfiguration());
    if (!m_pSettings)
        return;
    // The writer takes the scope and the configuration from the dialog before it loads, and the
    // dialog then reads the loaded writer; keep this order.
    m_pWriter->SetPerConfiguration(m_pSettings->IsPerConfiguration());
    m_pWriter->SetConfiguration(m_pSettings->GetConfiguration());
    m_pWriter->LoadAttributes();
    m_pSettings->LoadAttributes(*m_pWriter);
    // The layout makes this form the parent, but m_pSettings remains the owner. Members are
    // destroyed before the QWidget base deletes its children, so the dialog is deleted once.
    m_pHost->addWidget(m_pSettings.get());
}

// The comment is set before the check, so after a refusal the target already has it; the
// attributes follow only when Validate() agrees. Without a hosted dialog the comment alone is
// taken.
bool CCommPortSetupForm::SaveInto(CConnectionSetupWriter& target, std::string* message)
{
    target.SetComment(m_pComment->text().toStdString());
    if (m_pSettings)
    {
        if (!m_pSettings->Validate(message))
            return false;
        m_pSettings->SaveAttributes(target);
    }
    return true;
}

bool CCommPortSetupForm::Save(std::string* message)
{
    if (!m_pWriter || !m_pWriter->GetProtocol())
        return false;
    // Write() runs only if SaveInto() succeeded.
    return SaveInto(*m_pWriter, message) && m_pWriter->Write(message);
}

CDialog_CommunicationPortSetup::CDialog_CommunicationPortSetup(const SSerialProtocolInfo* protocol,
                                                               std::string portText, std::string typeText,
                                                               IUserInterface* ui, QWidget* parent)
    : QDialog(parent), m_pForm(new CCommPortSetupForm(this)), m_pUi(ui)
{
    setWindowTitle("Port Properties");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_pForm, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    m_pForm->OpenNew(protocol, std::move(portText), std::move(typeText));
}

void CDialog_CommunicationPortSetup::accept()
{
    std::string message;
    if (!m_pForm->Save(&message))
    {
        // An empty message means there is nothing to tell, as without a protocol; the dialog then
        // stays open silently.
        if (!message.empty())
            ShowCommSetupRefusal(m_pUi, message);
        return;  // stays open
    }
    // Read after the save has succeeded, so a refused or cancelled dialog leaves the name empty.
    m_Name = m_pForm->GetWriter()->GetName();
    QDialog::accept();
}

CPropertyPage_CommunicationPortSetup::CPropertyPage_CommunicationPortSetup(std::shared_ptr<CConnection> connection,
                                                                           QWidget* parent)
    : QWidget(parent), m_pForm(new CCommPortSetupForm(this))
{
    setWindowTitle("Port Properties");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // There are no buttons here; the owner saves through Form().
    layout->addWidget(m_pForm);
    m_pForm->OpenExisting(std::move(connection));
}
