// "Port Settings": the settings of one existing connection on five pages: the serial port
// settings or the TCP/IP settings (by the port text's transport; neither for virtual and
// listener-bound ports), "Port Properties", "Control && Trace" and "Attributes". Pages are built
// when first shown; a page never shown keeps the values it was filled with and writes nothing.
//
// OK checks every built page first (a refusal is said, shows its page and keeps the sheet open),
// then writes, in one save of the settings store, the attributes of the port setup and attribute
// pages (read afresh from the store, so values a driver wrote meanwhile stay) and the
// connection's settings (CConnectionSettings::Apply).
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "comm/connection_setup.h"

class CConnection;
class CMatrix;
class CPropertyPage_CommunicationPortSetup;
class CPropertyPage_CommunicationPropertyGrid;
class IUserInterface;

class CPropertyPage_CommunicationPortSettings final : public QWidget
{
    Q_OBJECT
public:
    explicit CPropertyPage_CommunicationPortSettings(SPortSettingsPage& page, QWidget* parent = nullptr);
    /// Takes the choices into the record; false with a message when one is missing.
    bool Take(std::string* message);
    QCheckBox* UseDefault() const { return m_pUseDefault; }
    /// 0 baud rate, 1 parity, 2 data bits, 3 stop bits.
    QComboBox* Box(int index) const { return m_Boxes[static_cast<size_t>(index)]; }

private:
    void Show();

    SPortSettingsPage& m_Page;
    QCheckBox* m_pUseDefault;
    std::array<QComboBox*, 4> m_Boxes{};
};

class CPropertyPage_CommunicationTcpIpSettings final : public QWidget
{
    Q_OBJECT
public:
    explicit CPropertyPage_CommunicationTcpIpSettings(STcpSettingsPage& page, QWidget* parent = nullptr);
    bool Take(std::string* message);
    QCheckBox* IdleDisconnect() const { return m_pIdle; }
    QCheckBox* Retry() const { return m_pRetry; }
    QCheckBox* RetryLimitOn() const { return m_pRetryLimitOn; }
    QCheckBox* SingleConnection() const { return m_pSingle; }
    QSpinBox* IdleTime() const { return m_pIdleTime; }
    QSpinBox* RetryInterval() const { return m_pRetryInterval; }
    QSpinBox* RetryLimit() const { return m_pRetryLimit; }

private:
    void UpdateEnabling();

    STcpSettingsPage& m_Page;
    QCheckBox* m_pIdle;
    QCheckBox* m_pRetry;
    QCheckBox* m_pRetryLimitOn;
    QCheckBox* m_pSingle;
    QSpinBox* m_pIdleTime;
    QSpinBox* m_pRetryInterval;
    QSpinBox* m_pRetryLimit;
};

class CPropertyPage_CommunicationMiscSettings final : public QWidget
{
    Q_OBJECT
public:
    explicit CPropertyPage_CommunicationMiscSettings(SMiscSettingsPage& page, QWidget* parent = nullptr);
    bool Take(std::string* message);
    QCheckBox* Trace() const { return m_pTrace; }
    QCheckBox* GpoOn() const { return m_pGpoOn; }
    QCheckBox* GpiOn() const { return m_pGpiOn; }
    QSpinBox* Gpo() const { return m_pGpo; }
    QSpinBox* Gpi() const { return m_pGpi; }

private:
    SMiscSettingsPage& m_Page;
    QCheckBox* m_pTrace;
    QCheckBox* m_pGpoOn;
    QCheckBox* m_pGpiOn;
    QSpinBox* m_pGpo;
    QSpinBox* m_pGpi;
};

class CPropertySheet_Communication final : public QDialog
{
    Q_OBJECT
public:
    /// The pages of the sheet, in order.
    enum class EPage
    {
        PortSettings,
        TcpIpSettings,
        PortSetup,
        Misc,
        Attributes,
    };

    /// For `connection`; wizard mode shows the attribute page only with a configuration open.
    CPropertySheet_Communication(std::shared_ptr<CConnection> connection, bool wizardMode, CMatrix* configuration,
                                 IUserInterface* ui, QWidget* parent = nullptr);
    ~CPropertySheet_Communication() override;

    CConnectionSettings& Settings() { return m_Settings; }
    /// The pages offered, in order, and their captions.
    const std::vector<EPage>& Pages() const { return m_Pages; }
    static const char* Caption(EPage page);
    /// Shows a page (building it on first show); false when the sheet has no such page.
    bool ShowPage(EPage page);
    /// The page's widget once built, else null.
    QWidget* Page(EPage page) const;
    template <class T> T* PageAs(EPage page) const { return dynamic_cast<T*>(Page(page)); }
    /// The refusal the latest OK showed (empty when none).
    const std::string& LastRefusal() const { return m_LastRefusal; }

    void accept() override;

private:
    QWidget* Build(EPage page);
    bool Refuse(EPage page, const std::string& text);

    std::shared_ptr<CConnection> m_pConnection;
    CMatrix* m_pConfiguration;
    IUserInterface* m_pUi;
    CConnectionSettings m_Settings;
    std::vector<EPage> m_Pages;
    std::vector<QWidget*> m_Built;  // by page index; null until shown
    QListWidget* m_pNavigation;
    QStackedWidget* m_pStack;
    std::string m_LastRefusal;
};
