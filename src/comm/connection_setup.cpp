/*
 * Turns a protocol and a port into a stored connection, and carries edits from the settings pages
 * to an existing one. The writer adds the port, type and comment to the attributes its caller has
 * set and saves them together under the built name. CConnectionSettings copies a connection into
 * page structs, checks them and then calls the connection's setters. The transport named by the
 * port text picks the page set, which decides what Apply checks and writes. The pages themselves
 * only convert between texts, list indices and flags and never touch the store.
 */
#include "comm/connection_setup.h"

#include <cstdio>

#include "comm/configured_connections.h"
#include "comm/port_text.h"
#include "comm/protocol_table.h"
#include "core/text_compare.h"

namespace {

// Callers may pass null when they need only the false result.
void RefuseSetup(std::string* message, std::string text)
{
    if (message)
        *message = std::move(text);
}

bool InSettingRange(uint32_t value, uint32_t low, uint32_t high) { return value >= low && value <= high; }

}  // namespace

// Steps over `index` CRs, then takes the text up to the next one. For "A\rB", index 1 gives "B"
// and index 2 finds no further CR and gives an empty text. An empty line gives the same result as
// a missing one.
std::string TypeTextLine(std::string_view text, size_t index)
{
    size_t start = 0;
    for (size_t i = 0; i < index; ++i)
    {
        const size_t cr = text.find('\r', start);
        if (cr == std::string_view::npos)
            return {};
        start = cr + 1;
    }
    const size_t end = text.find('\r', start);
    // `start` is at most the size of the text, even after a final CR, so substr does not throw;
    // npos as the length takes the rest.
    return std::string(text.substr(start, end == std::string_view::npos ? end : end - start));
}

bool IsSerialPortText(std::string_view portText)
{
    std::optional<SPortText> parsed = ParsePortText(portText);
    return parsed && parsed->kind == EPortKind::Serial;
}

// A protocol not bound to a port gets the same name on every port. Write relies on this to find a
// connection that already holds the key.
std::string BuildConnectionName(const SSerialProtocolInfo* protocol, std::string_view portText)
{
    if (!protocol || protocol->IsEnd() || !protocol->key)
        return {};
    std::string name = protocol->key;
    if (protocol->HasFlag(kProtocolFlag_PortBound))
    {
        name += " on ";
        name += portText;
    }
    return name;
}

// A text that does not parse counts like a port without a first page; Apply then writes only the
// trace and GPIO values.
EConnectionPageSet PageSetOfPortText(std::string_view portText)
{
    std::optional<SPortText> parsed = ParsePortText(portText);
    if (!parsed)
        return EConnectionPageSet::None;
    switch (parsed->kind)
    {
    case EPortKind::Serial:
        return EConnectionPageSet::Serial;
    case EPortKind::Tcp:
    case EPortKind::Udp:
        return EConnectionPageSet::Network;
    default:
        return EConnectionPageSet::None;
    }
}

// ---------------------------------------------------------------------------------------------
// CConnectionSetupWriter

CConnectionSetupWriter::CConnectionSetupWriter(const SSerialProtocolInfo* protocol, std::string portText,
                                               std::string typeText)
    : m_pProtocol(protocol), m_PortText(std::move(portText)), m_TypeText(std::move(typeText))
{
}

// A null connection leaves the writer without a protocol, and Write refuses it.
CConnectionSetupWriter::CConnectionSetupWriter(std::shared_ptr<CConnection> connection)
    : m_pConnection(std::move(connection))
{
    if (!m_pConnection)
        return;
    m_pProtocol = m_pConnection->GetProtocol();
    m_PortText = m_pConnection->GetPort();
    m_TypeText = m_pConnection->GetType();
    m_Comment = m_pConnection->GetComment();
    m_Name = m_pConnection->GetKeyName();
    // Comes last because the base class asks for the connection, protocol and name through
    // GetPort, GetProtocol and GetName, which return the members filled above.
    LoadAttributes();
}

std::string CConnectionSetupWriter::GetTypeDisplay() const
{
    const std::string vendor = TypeTextLine(m_TypeText, 0);
    const std::string model = TypeTextLine(m_TypeText, 1);
    if (vendor.empty() || model.empty())
        return {};
    return vendor + " - " + model;
}

// The three refusals come before the first SetAttribute, so a refused call leaves the attributes
// as the caller set them.
bool CConnectionSetupWriter::Write(std::string* message)
{
    if (!m_pProtocol || m_pProtocol->IsEnd())
    {
        RefuseSetup(message, "No protocol is chosen for the port " + m_PortText + ".");
        return false;
    }
    platform::SettingsStore* store = GetSettingsStore();
    if (!store)
    {
        RefuseSetup(message, "The connection settings cannot be written: no settings store.");
        return false;
    }
    const std::string name = BuildConnectionName(m_pProtocol, m_PortText);
    const std::string key = ConnectionKeyPath(name);
    // A protocol with one connection at most must not take over a connection on another port.
    const std::string heldPort = store->GetString(key, "Port", "");
    // Rewriting a connection under its own name may change its port, so it is let through. For an
    // unbound protocol held on COM1, a new setup on COM2 is refused, while one on COM1 rewrites
    // the key. Bound protocols skip the test, as their port is part of the name.
    const bool editingThat = m_pConnection && EqualsNoCase(m_pConnection->GetKeyName(), name);
    if (!m_pProtocol->HasFlag(kProtocolFlag_PortBound) && !heldPort.empty() && heldPort != m_PortText &&
        !editingThat)
    {
        RefuseSetup(message, "The connection \"" + name + "\" exists already on " + heldPort +
                            "; remove it before you set it up on " + m_PortText + ".");
        return false;
    }
    // The star puts these into the connection key itself, not into a configuration's subkey. Name
    // and Port are never loaded as attributes, so each write has to set them again.
    SetAttribute("*Name", m_pProtocol->title ? m_pProtocol->title : "", false);
    SetAttribute("*Port", m_PortText, false);
    SetAttribute("*Type", m_TypeText, false);
    SetAttribute("*Comment", m_Comment, false);
    if (m_pConnection)
        m_pConnection->SetComment(m_Comment);
    SaveAttributes();
    // Must be set before SaveToRegistry, which gets the name through GetName; for a new connection
    // it was empty until now.
    m_Name = name;
    platform::SettingsStore::Batch batch(*store);
    // An old value of that name in "Connections" itself is dropped once the key holds a port.
    if (!heldPort.empty())
        store->DeleteValue(ConnectionsKeyPath(), name);
    std::error_code error = SaveToRegistry();
    // Commit runs only after a save without error, so the message reports the first failure.
    if (!error)
        error = batch.Commit();
    if (error)
    {
        RefuseSetup(message, "The connection \"" + name + "\" was not written: " + error.message());
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Pages

void SPortSettingsPage::Open(std::string port, std::string defaults, std::string_view connectionText)
{
    portText = std::move(port);
    defaultText = std::move(defaults);
    text = connectionText.empty() ? defaultText : std::string(connectionText);
    // Decided by comparing texts: a connection whose own text equals the default also opens with
    // the box ticked.
    useDefault = text == defaultText;
    Fill(text);
}

// Leaves all four indices at -1 when the text does not parse, which Take later refuses as a
// missing choice.
void SPortSettingsPage::Fill(std::string_view settingsText)
{
    // Open and SetUseDefault pass a view of `text` itself. It is copied into a temporary string
    // first, so the assignment does not read what it overwrites.
    text = std::string(settingsText);
    baudIndex = parityIndex = dataBitsIndex = stopBitsIndex = -1;
    SSerialSettings settings;
    if (!ParsePortSettings(settingsText, settings))
        return;
    const std::string rate = std::to_string(settings.baudRate);
    // Compares only the beginning, because some entries end in a blank: 14400 finds "14400 " at
    // index 7. A rate such as 31250 matches none and leaves -1.
    for (size_t i = 0; i < kPortSettingsBaudEntries.size(); ++i)
        if (std::string_view(kPortSettingsBaudEntries[i]).substr(0, rate.size()) == rate)
        {
            baudIndex = static_cast<int>(i);
            break;
        }
    // Parity and stop bits use the enum value as the list index, and Take casts it back, so enums
    // and lists must keep the same order.
    parityIndex = static_cast<int>(settings.parity);
    // Data bits outside 5 to 8 select the last entry, "8".
    dataBitsIndex = settings.dataBits >= 5 && settings.dataBits <= 8 ? settings.dataBits - 5 : 3;
    stopBitsIndex = static_cast<int>(settings.stopBits);
}

// Unticking keeps the text shown. In both cases the indices are filled again from the text, so
// choices not yet taken are dropped.
void SPortSettingsPage::SetUseDefault(bool on)
{
    useDefault = on;
    if (on)
        text = defaultText;
    Fill(text);
}

bool SPortSettingsPage::Take(std::string* message)
{
    // The bounds are the sizes of the entry lists. They are checked first because the indices are
    // used below to read the baud list and are cast to enums.
    if (baudIndex < 0 || baudIndex >= static_cast<int>(kPortSettingsBaudEntries.size()) || parityIndex < 0 ||
        parityIndex > 4 || dataBitsIndex < 0 || dataBitsIndex > 3 || stopBitsIndex < 0 || stopBitsIndex > 2)
    {
        RefuseSetup(message, "Choose the baud rate, parity, data bits and stop bits of " + portText + ".");
        return false;
    }
    SSerialSettings settings;
    // The conversion stops at the trailing blank, so "110 " gives 110.
    settings.baudRate = static_cast<uint32_t>(std::stoul(kPortSettingsBaudEntries[static_cast<size_t>(baudIndex)]));
    settings.parity = static_cast<ESerialParity>(parityIndex);
    settings.dataBits = static_cast<uint8_t>(dataBitsIndex + 5);
    settings.stopBits = static_cast<ESerialStopBits>(stopBitsIndex);
    text = FormatPortSettings(settings);
    // Choices that spell out the default text switch the default on again, and Apply hands this
    // flag to the connection.
    useDefault = text == defaultText;
    return true;
}

// Options 5, bits 0 and 2, tick retry and idle disconnect but not the retry limit, and GetOptions
// builds 5 from them again.
void STcpSettingsPage::SetOptions(uint32_t options)
{
    retry = (options & kTcpOption_Reconnect) != 0;
    retryLimitOn = (options & kTcpOption_LimitRetries) != 0;
    idleDisconnect = (options & kTcpOption_TimeoutsRestart) != 0;
}

uint32_t STcpSettingsPage::GetOptions() const
{
    return (retry ? kTcpOption_Reconnect : 0u) | (retryLimitOn ? kTcpOption_LimitRetries : 0u) |
           (idleDisconnect ? kTcpOption_TimeoutsRestart : 0u);
}

// Apply passes all three numbers to the connection whatever the boxes say, so each is checked even
// when its box is clear.
bool STcpSettingsPage::Validate(std::string* message) const
{
    if (!InSettingRange(retryIntervalMs, 10, 99999))
    {
        RefuseSetup(message, "The retry interval must lie between 10 and 99999 ms.");
        return false;
    }
    if (!InSettingRange(retryLimit, 1, 99999))
    {
        RefuseSetup(message, "The number of retries must lie between 1 and 99999.");
        return false;
    }
    if (!InSettingRange(idleTimeMs, 1000, 999999))
    {
        RefuseSetup(message, "The idle time must lie between 1000 and 999999 ms.");
        return false;
    }
    return true;
}

// A clear box is not checked, since its getter gives 0 in place of the number. That is also why 0
// is refused for a ticked one: it stands for off.
bool SMiscSettingsPage::Validate(std::string* message) const
{
    if (gpiOn && !InSettingRange(statusGpi, 1, 65535))
    {
        RefuseSetup(message, "The status GPI must lie between 1 and 65535.");
        return false;
    }
    if (gpoOn && !InSettingRange(enableGpo, 1, 65535))
    {
        RefuseSetup(message, "The enabling GPO must lie between 1 and 65535.");
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// CConnectionSettings

CConnectionSettings::CConnectionSettings(std::shared_ptr<CConnection> connection)
    : m_pConnection(std::move(connection))
{
    // Without a connection the pages keep their defaults, and Apply refuses.
    if (!m_pConnection)
        return;
    const CConnection& c = *m_pConnection;
    m_PageSet = PageSetOfPortText(c.GetPort());
    m_Misc.statusGpi = c.GetStatusGpi();
    m_Misc.enableGpo = c.GetEnableGpo();
    // There is no stored flag for the boxes; a number other than 0 means ticked.
    m_Misc.gpiOn = c.GetStatusGpi() != 0;
    m_Misc.gpoOn = c.GetEnableGpo() != 0;
    m_Misc.trace = c.IsTrace();
    m_Tcp.singleConnection = c.IsSingleConnection();
    m_Tcp.retryIntervalMs = c.GetTcpRetryTimer();
    m_Tcp.retryLimit = c.GetTcpRetryLimit();
    m_Tcp.idleTimeMs = c.GetTcpDisconnectTimeout();
    m_Tcp.SetOptions(c.GetTcpOptions());
    const SSerialProtocolInfo* protocol = c.GetProtocol();
    // The default text may be null, and a std::string must not be made from a null pointer.
    m_Port.Open(c.GetPort(), protocol && protocol->defaultSettings ? protocol->defaultSettings : "",
                c.GetPortSettings());
}

// The checks run before the first setter, so a refusing page leaves the connection as it was.
bool CConnectionSettings::Apply(std::string* message)
{
    if (!m_pConnection)
    {
        RefuseSetup(message, "No connection is chosen.");
        return false;
    }
    if (!m_Misc.Validate(message))
        return false;
    if (m_PageSet == EConnectionPageSet::Network && !m_Tcp.Validate(message))
        return false;
    // Take does more than check: it forms the text and the default flag that SetPortSettings gets
    // below, so it has to run first.
    if (m_PageSet == EConnectionPageSet::Serial && !m_Port.Take(message))
        return false;
    // A batch needs a store. Without one the setters still run, and there is nothing to commit.
    std::optional<platform::SettingsStore::Batch> batch;
    if (platform::SettingsStore* store = CConnection::GetSettingsStore())
        batch.emplace(*store);
    CConnection& c = *m_pConnection;
    if (m_PageSet == EConnectionPageSet::Network)
    {
        c.SetSingleConnection(m_Tcp.singleConnection);
        c.SetTcpOptions(m_Tcp.GetOptions(), m_Tcp.retryIntervalMs, m_Tcp.retryLimit, m_Tcp.idleTimeMs);
    }
    else if (m_PageSet == EConnectionPageSet::Serial)
        c.SetPortSettings(m_Port.text, m_Port.useDefault);
    c.SetTrace(m_Misc.trace);
    c.SetGpio(m_Misc.GetStatusGpi(), m_Misc.GetEnableGpo());
    // Commit returns an error, so a true value here means that the write failed.
    if (batch && batch->Commit())
    {
        RefuseSetup(message, "The settings of \"" + c.GetKeyName() + "\" were not written.");
        return false;
    }
    return true;
}
