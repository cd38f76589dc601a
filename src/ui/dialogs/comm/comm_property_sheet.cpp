/*
 * Shows the settings of one connection as a list of pages and writes them together on OK. The
 * sheet picks its pages from the connection's page set and builds a page when it is first shown,
 * so a page that was not opened has no widget and takes no part in saving. The port, TCP/IP and
 * misc pages edit page objects inside m_Settings, while the port setup and the attributes grid go
 * through one CConnectionSetupWriter. On accept the built pages hand over their values first, then
 * the writer runs, then m_Settings is applied, and the settings batch is committed last. A refusal
 * at any of these steps brings up a page with the message and keeps the sheet open.
 */
#include "ui/dialogs/comm/comm_property_sheet.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

#include "comm/configured_connections.h"
#include "platform/settings_store.h"
#include "ui/dialogs/comm/port_setup_dialog.h"
#include "ui/dialogs/comm/property_grid_page.h"

namespace comm_property_sheet {

/// A number edit wide enough for every value the page checks (the check, not the box, refuses).
QSpinBox* NumberBox(QWidget* parent, uint32_t value, const char* name)
{
    auto* box = new QSpinBox(parent);
    box->setObjectName(name);
    box->setRange(0, 999999);
    // Clamped before the cast: 4294967295 becomes 999999, whereas a direct cast to int would give
    // -1 and the box would show 0.
    box->setValue(static_cast<int>(std::min<uint32_t>(value, 999999)));
    return box;
}

QCheckBox* Check(QWidget* parent, const char* text, bool on, const char* name)
{
    auto* box = new QCheckBox(text, parent);
    box->setObjectName(name);
    // Set before the callers connect to toggled, so the initial state runs no handler and they
    // have to set up the enabling themselves.
    box->setChecked(on);
    return box;
}

}  // namespace comm_property_sheet

// --- port settings -----------------------------------------------------------------------------

CPropertyPage_CommunicationPortSettings::CPropertyPage_CommunicationPortSettings(SPortSettingsPage& page,
                                                                                 QWidget* parent)
    : QWidget(parent), m_Page(page),
      m_pUseDefault(comm_property_sheet::Check(this, "Use Default Settings", page.useDefault, "check1251"))
{
    setWindowTitle("Port Settings");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_pUseDefault);
    auto* form = new QFormLayout;
    const char* labels[] = {"Baudrate:", "Parity:", "Data-Bits:", "Stop-Bits:"};
    const int ids[] = {1252, 1371, 1372, 1373};
    // The position in m_Boxes carries the meaning: 0 baud rate, 1 parity, 2 data bits, 3 stop
    // bits. The labels, the ids, Show and Take all depend on this order.
    for (size_t i = 0; i < m_Boxes.size(); ++i)
    {
        m_Boxes[i] = new QComboBox(this);
        m_Boxes[i]->setObjectName(QString("combo%1").arg(ids[i]));
        form->addRow(labels[i], m_Boxes[i]);
    }
    // The page stores combo indexes, not texts, so the entries must go in unsorted, in the order
    // of their tables.
    for (const char* e : kPortSettingsBaudEntries)
        m_Boxes[0]->addItem(e);
    for (const char* e : kPortSettingsParityEntries)
        m_Boxes[1]->addItem(e);
    for (const char* e : kPortSettingsDataBitsEntries)
        m_Boxes[2]->addItem(e);
    for (const char* e : kPortSettingsStopBitsEntries)
        m_Boxes[3]->addItem(e);
    layout->addLayout(form);
    layout->addStretch();
    // The page learns of the change first; Show then brings the boxes and their enabling in line
    // with it.
    connect(m_pUseDefault, &QCheckBox::toggled, this, [this](bool on) {
        m_Page.SetUseDefault(on);
        Show();
    });
    // Has to follow the filling of the boxes, because an index can't be selected in an empty combo
    // box.
    Show();
}

// Copies from the page to the boxes; Take goes the other way.
void CPropertyPage_CommunicationPortSettings::Show()
{
    const int indexes[] = {m_Page.baudIndex, m_Page.parityIndex, m_Page.dataBitsIndex, m_Page.stopBitsIndex};
    for (size_t i = 0; i < m_Boxes.size(); ++i)
    {
        m_Boxes[i]->setCurrentIndex(indexes[i]);
        m_Boxes[i]->setEnabled(m_Page.AreChoicesEnabled());
    }
}

// The indexes are copied before the page checks them, so after a refusal the page already holds
// the refused choices.
bool CPropertyPage_CommunicationPortSettings::Take(std::string* message)
{
    m_Page.baudIndex = m_Boxes[0]->currentIndex();
    m_Page.parityIndex = m_Boxes[1]->currentIndex();
    m_Page.dataBitsIndex = m_Boxes[2]->currentIndex();
    m_Page.stopBitsIndex = m_Boxes[3]->currentIndex();
    return m_Page.Take(message);
}

// --- TCP/IP settings ---------------------------------------------------------------------------

CPropertyPage_CommunicationTcpIpSettings::CPropertyPage_CommunicationTcpIpSettings(STcpSettingsPage& page,
                                                                                   QWidget* parent)
    : QWidget(parent), m_Page(page)
{
    using namespace comm_property_sheet;
    setWindowTitle("Port Settings");
    m_pIdle = Check(this, "Disconnect when Connection Idle for", page.idleDisconnect, "check1251");
    m_pRetry = Check(this, "If connect fails, retry connect every ", page.retry, "check1420");
    m_pRetryLimitOn = Check(this, "Limit the amount of retries to maximal", page.retryLimitOn, "check1422");
    m_pSingle = Check(this, "Only one Connection per Zone", page.singleConnection, "check1525");
    m_pIdleTime = NumberBox(this, page.idleTimeMs, "edit1125");
    m_pRetryInterval = NumberBox(this, page.retryIntervalMs, "edit1421");
    m_pRetryLimit = NumberBox(this, page.retryLimit, "edit1423");
    auto* grid = new QGridLayout;
    grid->addWidget(m_pRetry, 0, 0);
    grid->addWidget(m_pRetryInterval, 0, 1);
    grid->addWidget(new QLabel("ms", this), 0, 2);
    grid->addWidget(m_pRetryLimitOn, 1, 0);
    grid->addWidget(m_pRetryLimit, 1, 1);
    grid->addWidget(m_pIdle, 2, 0);
    grid->addWidget(m_pIdleTime, 2, 1);
    grid->addWidget(new QLabel("ms", this), 2, 2);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(m_pSingle);
    layout->addWidget(new QLabel("(All above settings may underlie protocol specific particularities)", this));
    layout->addStretch();
    // m_pSingle is left out because no other field depends on it; Take reads it.
    for (QCheckBox* box : {m_pIdle, m_pRetry, m_pRetryLimitOn})
        connect(box, &QCheckBox::toggled, this, &CPropertyPage_CommunicationTcpIpSettings::UpdateEnabling);
    // The boxes got their state before the connections existed, so the first enabling is done by
    // hand.
    UpdateEnabling();
}

// The three checks go into the page first, because the page, not the widgets, answers which fields
// are enabled.
void CPropertyPage_CommunicationTcpIpSettings::UpdateEnabling()
{
    m_Page.idleDisconnect = m_pIdle->isChecked();
    m_Page.retry = m_pRetry->isChecked();
    m_Page.retryLimitOn = m_pRetryLimitOn->isChecked();
    m_pRetryInterval->setEnabled(m_Page.IsRetryIntervalEnabled());
    m_pRetryLimitOn->setEnabled(m_Page.IsRetryLimitCheckEnabled());
    m_pRetryLimit->setEnabled(m_Page.IsRetryLimitEnabled());
    m_pIdleTime->setEnabled(m_Page.IsIdleTimeEnabled());
}

bool CPropertyPage_CommunicationTcpIpSettings::Take(std::string* message)
{
    // Brings the three checks into the page again, so that Validate sees them together with the
    // numbers below.
    UpdateEnabling();
    m_Page.singleConnection = m_pSingle->isChecked();
    // The box range starts at 0, so the cast to unsigned can't wrap. A number is taken even while
    // its field is disabled.
    m_Page.idleTimeMs = static_cast<uint32_t>(m_pIdleTime->value());
    m_Page.retryIntervalMs = static_cast<uint32_t>(m_pRetryInterval->value());
    m_Page.retryLimit = static_cast<uint32_t>(m_pRetryLimit->value());
    return m_Page.Validate(message);
}

// --- control and trace -------------------------------------------------------------------------

CPropertyPage_CommunicationMiscSettings::CPropertyPage_CommunicationMiscSettings(SMiscSettingsPage& page,
                                                                                 QWidget* parent)
    : QWidget(parent), m_Page(page)
{
    using namespace comm_property_sheet;
    setWindowTitle("Control && Trace");
    m_pTrace = Check(this, "Enable Trace", page.trace, "check1444");
    m_pGpoOn = Check(this, "Enable this port using GPO:", page.gpoOn, "check1426");
    m_pGpiOn = Check(this, "Signal Operational Status using GPI:", page.gpiOn, "check1427");
    m_pGpo = NumberBox(this, page.enableGpo, "edit1424");
    m_pGpi = NumberBox(this, page.statusGpi, "edit1425");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_pTrace);
    layout->addWidget(new QLabel("Warning: Enabling traceing can impact operation speed.", this));
    auto* grid = new QGridLayout;
    grid->addWidget(m_pGpoOn, 0, 0);
    grid->addWidget(m_pGpo, 0, 1);
    grid->addWidget(m_pGpiOn, 1, 0);
    grid->addWidget(m_pGpi, 1, 1);
    layout->addLayout(grid);
    layout->addStretch();
    // Works on the widgets alone: unlike the TCP/IP page, nothing reaches the page object before
    // Take.
    auto enabling = [this] {
        m_pGpo->setEnabled(m_pGpoOn->isChecked());
        m_pGpi->setEnabled(m_pGpiOn->isChecked());
    };
    connect(m_pGpoOn, &QCheckBox::toggled, this, enabling);
    connect(m_pGpiOn, &QCheckBox::toggled, this, enabling);
    enabling();
}

bool CPropertyPage_CommunicationMiscSettings::Take(std::string* message)
{
    m_Page.trace = m_pTrace->isChecked();
    m_Page.gpoOn = m_pGpoOn->isChecked();
    m_Page.gpiOn = m_pGpiOn->isChecked();
    m_Page.enableGpo = static_cast<uint32_t>(m_pGpo->value());
    m_Page.statusGpi = static_cast<uint32_t>(m_pGpi->value());
    return m_Page.Validate(message);
}

// --- the sheet ---------------------------------------------------------------------------------

const char* CPropertySheet_Communication::Caption(EPage page)
{
    switch (page)
    {
    // A sheet has at most one of these two pages, so they can share a caption.
    case EPage::PortSettings:
    case EPage::TcpIpSettings: return "Port Settings";
    case EPage::PortSetup: return "Port Properties";
    case EPage::Misc: return "Control && Trace";
    case EPage::Attributes: return "Attributes";
    }
    return "";
}

// Members are initialised in the order the class declares them. m_pConnection must therefore stay
// declared ahead of m_Settings: it copies the pointer, which may be moved away once m_Settings has
// taken it.
CPropertySheet_Communication::CPropertySheet_Communication(std::shared_ptr<CConnection> connection, bool wizardMode,
                                                           CMatrix* configuration, IUserInterface* ui, QWidget* parent)
    : QDialog(parent), m_pConnection(connection), m_pConfiguration(configuration), m_pUi(ui),
      m_Settings(std::move(connection)), m_pNavigation(new QListWidget(this)), m_pStack(new QStackedWidget(this))
{
    setWindowTitle("Port Settings");
    // A connection with neither page set starts with the port setup page, so m_Pages is never
    // empty and front() can be used in accept.
    if (m_Settings.GetPageSet() == EConnectionPageSet::Serial)
        m_Pages.push_back(EPage::PortSettings);
    else if (m_Settings.GetPageSet() == EConnectionPageSet::Network)
        m_Pages.push_back(EPage::TcpIpSettings);
    m_Pages.push_back(EPage::PortSetup);
    m_Pages.push_back(EPage::Misc);
    // The attributes are left out just when the wizard runs without a configuration.
    if (!wizardMode || configuration)
        m_Pages.push_back(EPage::Attributes);
    // Runs parallel to m_Pages; null marks a page that hasn't been built yet.
    m_Built.assign(m_Pages.size(), nullptr);

    m_pNavigation->setObjectName("navigation");
    m_pNavigation->setFixedWidth(wizardMode ? 100 : 130);
    // The captions double the ampersand as for a mnemonic text, but list items show it literally,
    // so "Control && Trace" becomes "Control & Trace".
    for (EPage page : m_Pages)
        m_pNavigation->addItem(QString(Caption(page)).replace("&&", "&"));
    auto* body = new QHBoxLayout;
    body->addWidget(m_pNavigation);
    body->addWidget(m_pStack, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(body, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // accept is virtual, so OK reaches this class's override with its checks and writing.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    connect(m_pNavigation, &QListWidget::currentRowChanged, this, [this](int row) {
        // The row is -1 when the list has no current item.
        if (row >= 0 && static_cast<size_t>(row) < m_Pages.size())
            ShowPage(m_Pages[static_cast<size_t>(row)]);
    });
    resize(640, 480);
    // Must come after the connection above: moving from no row to row 0 is what builds and shows
    // the first page.
    m_pNavigation->setCurrentRow(0);
}

CPropertySheet_Communication::~CPropertySheet_Communication() = default;

// Pages are made without a parent; ShowPage puts them into the stack, which takes ownership. Three
// of them hold references into m_Settings, so the sheet's settings must outlive them.
QWidget* CPropertySheet_Communication::Build(EPage page)
{
    switch (page)
    {
    case EPage::PortSettings: return new CPropertyPage_CommunicationPortSettings(m_Settings.GetPortSettings());
    case EPage::TcpIpSettings: return new CPropertyPage_CommunicationTcpIpSettings(m_Settings.GetTcpSettings());
    case EPage::PortSetup: return new CPropertyPage_CommunicationPortSetup(m_pConnection);
    case EPage::Misc: return new CPropertyPage_CommunicationMiscSettings(m_Settings.GetMiscSettings());
    case EPage::Attributes: return new CPropertyPage_CommunicationPropertyGrid(m_pConnection, m_pConfiguration, m_pUi);
    }
    return nullptr;
}

bool CPropertySheet_Communication::ShowPage(EPage page)
{
    auto found = std::find(m_Pages.begin(), m_Pages.end(), page);
    if (found == m_Pages.end())
        return false;
    const size_t index = static_cast<size_t>(found - m_Pages.begin());
    // A page is built once and then kept, so values typed into it survive switching to another
    // page.
    if (!m_Built[index])
    {
        m_Built[index] = Build(page);
        m_pStack->addWidget(m_Built[index]);
    }
    m_pStack->setCurrentWidget(m_Built[index]);
    // Setting the row calls ShowPage again through currentRowChanged. That nested call finds the
    // page built and the row equal, so it ends there. If Misc at index 2 is refused while row 0 is
    // current, the list moves to row 2 and the second call changes nothing.
    if (m_pNavigation->currentRow() != static_cast<int>(index))
        m_pNavigation->setCurrentRow(static_cast<int>(index));
    return true;
}

// Null means either that the sheet doesn't have the page or that it hasn't been opened yet.
QWidget* CPropertySheet_Communication::Page(EPage page) const
{
    auto found = std::find(m_Pages.begin(), m_Pages.end(), page);
    return found == m_Pages.end() ? nullptr : m_Built[static_cast<size_t>(found - m_Pages.begin())];
}

// The page comes up before the message, so the user sees the values it is about.
bool CPropertySheet_Communication::Refuse(EPage page, const std::string& text)
{
    m_LastRefusal = text;
    ShowPage(page);
    ShowCommSetupRefusal(m_pUi, text);
    return false;
}

void CPropertySheet_Communication::accept()
{
    m_LastRefusal.clear();
    std::string message;
    // Every built page checks its values first; nothing is written while one refuses.
    if (auto* port = PageAs<CPropertyPage_CommunicationPortSettings>(EPage::PortSettings); port && !port->Take(&message))
        return void(Refuse(EPage::PortSettings, message));
    if (auto* tcp = PageAs<CPropertyPage_CommunicationTcpIpSettings>(EPage::TcpIpSettings); tcp && !tcp->Take(&message))
        return void(Refuse(EPage::TcpIpSettings, message));
    if (auto* misc = PageAs<CPropertyPage_CommunicationMiscSettings>(EPage::Misc); misc && !misc->Take(&message))
        return void(Refuse(EPage::Misc, message));
    auto* setup = PageAs<CPropertyPage_CommunicationPortSetup>(EPage::PortSetup);
    auto* grid = PageAs<CPropertyPage_CommunicationPropertyGrid>(EPage::Attributes);

    // Stays empty when there is no settings store. The refusals below return before Commit is
    // reached.
    std::optional<platform::SettingsStore::Batch> batch;
    if (platform::SettingsStore* store = CConnection::GetSettingsStore())
        batch.emplace(*store);
    if (setup || grid)
    {
        // One writer read afresh: what others wrote into the key since the sheet opened stays;
        // the pages put in only the values they show.
        CConnectionSetupWriter writer(m_pConnection);
        if (setup)
        {
            if (CDialog_CommPorts* hosted = setup->Form().GetSettingsDialog())
            {
                // The flag and the configuration are set before loading, because they decide
                // whether the values come from the configuration's subkey.
                writer.SetPerConfiguration(hosted->IsPerConfiguration());
                writer.SetConfiguration(hosted->GetConfiguration());
                writer.LoadAttributes();
            }
            // The form and the grid fill the same writer, the grid second, and a single Write then
            // stores both. A refusal by the form leaves before that Write.
            if (!setup->Form().SaveInto(writer, &message))
                return void(Refuse(EPage::PortSetup, message));
        }
        if (grid)
            grid->Write(writer);
        // The writer's message can't be tied to one page, so it appears on the port setup if that
        // was built, else on the attributes.
        if (!writer.Write(&message))
            return void(Refuse(setup ? EPage::PortSetup : EPage::Attributes, message));
    }
    if (!m_Settings.Apply(&message))
        return void(Refuse(m_Pages.front(), message));
    // A true result from Commit means failure here. It is checked last because all the writes
    // above belong to the batch.
    if (batch && batch->Commit())
        return void(Refuse(m_Pages.front(), "The settings of the connection were not written."));
    // Reached when nothing refused; this closes the sheet with the result Accepted.
    QDialog::accept();
}
