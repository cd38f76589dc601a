// "Assign new Communication Port": the device type from the tree of all protocols, then one or
// more free ports; network ports are added ("Create new Tcp/IP Port") and removed here. The
// rules are CNewPortChoice's; the wizard only shows them.
#pragma once

#include <QButtonGroup>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTreeWidget>
#include <QWizard>
#include <QWizardPage>

#include <string>

#include "comm/new_port_choice.h"

class IUserInterface;

/// "Create new Tcp/IP Port": description, kind, remote address and port, checked on OK in that
/// order; a refusal is shown, focuses its field and keeps the dialog open.
class CDialog_NewTcpIpPort final : public QDialog
{
    Q_OBJECT
public:
    explicit CDialog_NewTcpIpPort(IUserInterface* ui, QWidget* parent = nullptr);

    QLineEdit* Description() const { return m_pDescription; }
    QLineEdit* Address() const { return m_pAddress; }
    QLineEdit* Port() const { return m_pPort; }
    /// Radio index 0 "TCP - Outbound", 1 "TCP - Inbound", 2 "UDP - Outbound".
    void SetRadio(int index);
    /// The port checked by OK.
    const SNewNetworkPort& GetPort() const { return m_Result; }
    /// The refusal OK showed last (empty when none).
    const std::string& LastRefusal() const { return m_LastRefusal; }

    void accept() override;

private:
    bool Refuse(QWidget* field, const std::string& text);

    IUserInterface* m_pUi;
    QLineEdit* m_pDescription;
    QButtonGroup* m_pKinds;
    QLineEdit* m_pAddress;
    QLineEdit* m_pPort;
    SNewNetworkPort m_Result;
    std::string m_LastRefusal;
};

class CPropertySheet_NewCommunicationPort;

/// The first page: the protocol tree.
class CPropertyPage_NewCommunicationProtocolSelect final : public QWizardPage
{
    Q_OBJECT
public:
    explicit CPropertyPage_NewCommunicationProtocolSelect(CNewPortChoice& choice);
    QTreeWidget* Tree() const { return m_pTree; }
    /// Selects the first model leaf of that vendor and model (tests and keyboard users alike).
    bool SelectModel(const std::string& vendor, const std::string& model);

    bool isComplete() const override;
    int nextId() const override;

private:
    CNewPortChoice& m_Choice;
    QTreeWidget* m_pTree;
};

/// The second page: the free ports.
class CPropertyPage_NewCommunicationPortSelect final : public QWizardPage
{
    Q_OBJECT
public:
    CPropertyPage_NewCommunicationPortSelect(CNewPortChoice& choice, IUserInterface* ui);
    QTableWidget* List() const { return m_pList; }
    QPushButton* NewButton() const { return m_pNew; }
    QPushButton* RemoveButton() const { return m_pRemove; }
    /// Selects the row of that port text; false when it is not listed.
    bool SelectPort(const std::string& portText);

    void initializePage() override;
    bool isComplete() const override;

private:
    void Fill();
    void OnSelectionChanged();
    void OnNewPort();
    void OnRemove();

    CNewPortChoice& m_Choice;
    IUserInterface* m_pUi;
    QTableWidget* m_pList;
    QPushButton* m_pNew;
    QPushButton* m_pRemove;
};

class CPropertySheet_NewCommunicationPort final : public QWizard
{
    Q_OBJECT
public:
    enum
    {
        kProtocolPage = 0,
        kPortPage = 1
    };
    explicit CPropertySheet_NewCommunicationPort(IUserInterface* ui, QWidget* parent = nullptr,
                                                 CNewPortChoice::SSources sources = {});
    CNewPortChoice& Choice() { return m_Choice; }
    CPropertyPage_NewCommunicationProtocolSelect* ProtocolPage() const { return m_pProtocolPage; }
    CPropertyPage_NewCommunicationPortSelect* PortPage() const { return m_pPortPage; }

private:
    CNewPortChoice m_Choice;
    CPropertyPage_NewCommunicationProtocolSelect* m_pProtocolPage;
    CPropertyPage_NewCommunicationPortSelect* m_pPortPage;
};
