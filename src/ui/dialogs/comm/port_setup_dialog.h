// "Port Properties": the port, the device type and a comment of one connection, with the
// settings dialog of its protocol below them. The dialog form creates a new connection (the
// connection tree's "&New", once per port); the page form is a page of the "Port Settings" sheet
// and rewrites an existing connection. OK writes the connection key through
// CConnectionSetupWriter: "Name", "Port", "Type", "Comment" and the protocol's attributes, in one
// save. A refusal (of the hosted dialog or of the writer) is shown and keeps the form open.
#pragma once

#include <QDialog>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>
#include <string>

#include "comm/connection_setup.h"
#include "ui/dialogs/comm/comm_ports_dialog.h"

class CConnection;
class CMatrix;
class IUserInterface;

/// The fields and the hosted dialog both forms share.
class CCommPortSetupForm final : public QWidget
{
    Q_OBJECT
public:
    explicit CCommPortSetupForm(QWidget* parent = nullptr);
    ~CCommPortSetupForm() override;

    /// A new connection of `protocol` on `portText` for the device line `typeText`.
    void OpenNew(const SSerialProtocolInfo* protocol, std::string portText, std::string typeText);
    /// An existing connection.
    void OpenExisting(std::shared_ptr<CConnection> connection);

    /// Takes the comment, lets the hosted dialog check and save its controls and writes the key.
    /// False, with a message and nothing written, when a check refuses; false without a message
    /// when there is no protocol (nothing happens).
    bool Save(std::string* message);
    /// The same into another writer of this connection (the sheet's one write on OK), without
    /// writing it: the comment and the hosted dialog's values. False, with a message, when the
    /// hosted dialog refuses.
    bool SaveInto(CConnectionSetupWriter& target, std::string* message);

    CConnectionSetupWriter* GetWriter() const { return m_pWriter.get(); }
    CDialog_CommPorts* GetSettingsDialog() const { return m_pSettings.get(); }
    QLineEdit* PortEdit() const { return m_pPort; }
    QLineEdit* TypeEdit() const { return m_pType; }
    QLineEdit* CommentEdit() const { return m_pComment; }
    /// The port is a network (or virtual) port: the port text does not begin with "C".
    bool IsNetworkPort() const;

private:
    void Fill();
    void CreateSettingsDialog();

    std::unique_ptr<CConnectionSetupWriter> m_pWriter;
    std::unique_ptr<CDialog_CommPorts> m_pSettings;
    QLineEdit* m_pPort;
    QLineEdit* m_pType;
    QLineEdit* m_pComment;
    QVBoxLayout* m_pHost;
};

/// The dialog form, modal, for a new connection.
class CDialog_CommunicationPortSetup final : public QDialog
{
    Q_OBJECT
public:
    CDialog_CommunicationPortSetup(const SSerialProtocolInfo* protocol, std::string portText, std::string typeText,
                                   IUserInterface* ui, QWidget* parent = nullptr);
    CCommPortSetupForm& Form() { return *m_pForm; }
    /// The name the connection was stored under (after OK).
    const std::string& GetName() const { return m_Name; }

    void accept() override;

private:
    CCommPortSetupForm* m_pForm;
    IUserInterface* m_pUi;
    std::string m_Name;
};

/// The page form, for an existing connection (the sheet's OK calls Apply).
class CPropertyPage_CommunicationPortSetup final : public QWidget
{
    Q_OBJECT
public:
    explicit CPropertyPage_CommunicationPortSetup(std::shared_ptr<CConnection> connection, QWidget* parent = nullptr);
    CCommPortSetupForm& Form() { return *m_pForm; }

private:
    CCommPortSetupForm* m_pForm;
};

/// Shows a refusal through the user interface (a warning box; traced when nobody can answer).
void ShowCommSetupRefusal(IUserInterface* ui, const std::string& text);
