// Setting up one connection: the name it is stored under, the write that creates or rewrites its
// key, and the values of its port settings, TCP/IP and control pages with their checks.
//
// A connection is stored as "Connections\<name>", the name being the protocol key, followed by
// " on " and the port text for protocols bound to a port (kProtocolFlag_PortBound):
// "TSL-UMDs on ttyUSB0". A protocol without that flag has one connection at most: its bare key.
//
// The write (CConnectionSetupWriter::Write) puts, in this order, "Name" (the protocol's display
// name), "Port", "Type" (vendor CR model), "Comment" and the protocol's attributes into one save.
// The settings of an existing connection (CConnectionSettings) go to the connection's setters in
// the order the connection tree applies them, also in one write of the store.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "comm/connection_attributes.h"

class CConnection;
struct SSerialProtocolInfo;

/// Line `index` (0-based) of a type text ("vendor" CR "model"); empty when it has fewer lines.
std::string TypeTextLine(std::string_view typeText, size_t index);

/// Whether a port text names a serial port ("COM3", "ttyUSB0", "/dev/ttyS1"): the transport the
/// port text asks for is a serial line.
bool IsSerialPortText(std::string_view portText);

/// The connection name of a protocol on a port: its key, and " on " and the port text when the
/// protocol is bound to a port. Empty without a protocol.
std::string BuildConnectionName(const SSerialProtocolInfo* protocol, std::string_view portText);

/// Writes the key of a new connection, or rewrites an existing one. The caller (the protocol's
/// settings) puts its attributes into the store first, then calls Write.
class CConnectionSetupWriter : public CPersistConnectionAttributes
{
public:
    /// A new connection of `protocol` on `portText`, for the device line `typeText` ("vendor"
    /// CR "model").
    CConnectionSetupWriter(const SSerialProtocolInfo* protocol, std::string portText, std::string typeText);
    /// An existing connection: protocol, port text, type and comment come from it; its stored
    /// attributes are loaded.
    explicit CConnectionSetupWriter(std::shared_ptr<CConnection> connection);

    std::shared_ptr<CConnection> GetPort() const override { return m_pConnection; }
    const SSerialProtocolInfo* GetProtocol() const override { return m_pProtocol; }
    /// The name the connection is stored under (built by Write).
    std::string GetName() const override { return m_Name; }

    const std::string& GetPortText() const { return m_PortText; }
    const std::string& GetTypeText() const { return m_TypeText; }
    /// "vendor - model", empty unless the type text has both lines.
    std::string GetTypeDisplay() const;
    /// The port is a network (or virtual) port, not a serial line.
    bool IsNetworkPort() const { return !IsSerialPortText(m_PortText); }
    const std::string& GetComment() const { return m_Comment; }
    void SetComment(std::string comment) { m_Comment = std::move(comment); }

    /// Writes the key in one save. False, with a message and nothing written, without a protocol,
    /// for a protocol not bound to a port whose key another connection (on another port) holds,
    /// or when the store cannot be written.
    bool Write(std::string* message = nullptr);

private:
    std::shared_ptr<CConnection> m_pConnection;
    const SSerialProtocolInfo* m_pProtocol = nullptr;
    std::string m_PortText;
    std::string m_TypeText;
    std::string m_Comment;
    std::string m_Name;
};

// ---------------------------------------------------------------------------------------------
// The pages of a connection's settings

/// The baud rates offered, in order, as the page lists them (some with a trailing blank).
inline constexpr std::array<const char*, 17> kPortSettingsBaudEntries = {
    "110 ", "300 ", "600 ", "1200", "2400", "4800", "9600", "14400 ", "19200", "38400", "56000",
    "57600", "76800", "115200", "128000", "230400", "256000"};
inline constexpr std::array<const char*, 5> kPortSettingsParityEntries = {"None", "Odd", "Even", "Mark", "Space"};
inline constexpr std::array<const char*, 4> kPortSettingsDataBitsEntries = {"5", "6", "7", "8"};
inline constexpr std::array<const char*, 3> kPortSettingsStopBitsEntries = {"1", "1.5", "2"};

/// The serial port settings page: the choices of a settings text.
struct SPortSettingsPage
{
    std::string portText;
    /// The protocol's default settings text.
    std::string defaultText;
    /// The settings text shown.
    std::string text;
    int baudIndex = -1;      ///< into kPortSettingsBaudEntries; -1 none
    int parityIndex = -1;    ///< 0 None .. 4 Space
    int dataBitsIndex = -1;  ///< data bits - 5
    int stopBitsIndex = -1;  ///< 0 "1", 1 "1.5", 2 "2"
    bool useDefault = false;

    /// Opens on a connection's settings text (empty: the default, ticked "Use Default Settings").
    void Open(std::string portText, std::string defaultText, std::string_view connectionText);
    /// Selects the entries of a settings text (the first baud entry beginning with the rate).
    void Fill(std::string_view settingsText);
    /// "Use Default Settings" clicked.
    void SetUseDefault(bool on);
    /// Whether the four choices can be changed.
    bool AreChoicesEnabled() const { return !useDefault; }
    /// OK: the text of the choices ("9600,N,8,1"); use default follows whether it is the default.
    /// False, with a message, when a choice is missing.
    bool Take(std::string* message = nullptr);
};

/// The TCP/IP settings page.
struct STcpSettingsPage
{
    bool idleDisconnect = false;
    uint32_t idleTimeMs = 1000;  ///< 1000..999999
    bool retry = false;
    bool retryLimitOn = false;
    uint32_t retryIntervalMs = 100;  ///< 10..99999
    uint32_t retryLimit = 10;        ///< 1..99999
    bool singleConnection = false;

    /// The check boxes from "Tcp Options": bit 0 retry, bit 1 retry limit, bit 2 idle disconnect.
    void SetOptions(uint32_t options);
    uint32_t GetOptions() const;
    /// Which edits are enabled.
    bool IsRetryIntervalEnabled() const { return retry; }
    bool IsRetryLimitCheckEnabled() const { return retry; }
    bool IsRetryLimitEnabled() const { return retry && retryLimitOn; }
    bool IsIdleTimeEnabled() const { return idleDisconnect; }
    /// All three numbers in their ranges (also when their check box is clear); else false with
    /// the message of the first one out of range.
    bool Validate(std::string* message = nullptr) const;
};

/// The control and trace page.
struct SMiscSettingsPage
{
    bool trace = false;
    bool gpoOn = false;
    bool gpiOn = false;
    uint32_t statusGpi = 0;
    uint32_t enableGpo = 0;

    /// A ticked number lies in 1..65535; else false with a message.
    bool Validate(std::string* message = nullptr) const;
    /// The numbers to store: 0 for a clear check box.
    uint32_t GetStatusGpi() const { return gpiOn ? statusGpi : 0; }
    uint32_t GetEnableGpo() const { return gpoOn ? enableGpo : 0; }
};

/// Which first page a connection's sheet shows.
enum class EConnectionPageSet
{
    Serial,   ///< the port settings page
    Network,  ///< the TCP/IP page (TCP and UDP ports)
    None,     ///< neither (virtual ports, listener-bound ports)
};

/// The page set of a port text, from the transport it names.
EConnectionPageSet PageSetOfPortText(std::string_view portText);

/// The settings of one existing connection, filled from it, edited on the pages and applied to
/// it on OK (the connection tree's "&Settings").
class CConnectionSettings
{
public:
    explicit CConnectionSettings(std::shared_ptr<CConnection> connection);

    EConnectionPageSet GetPageSet() const { return m_PageSet; }
    SPortSettingsPage& GetPortSettings() { return m_Port; }
    STcpSettingsPage& GetTcpSettings() { return m_Tcp; }
    SMiscSettingsPage& GetMiscSettings() { return m_Misc; }

    /// Checks the pages (of the page set) and applies them to the connection's setters in one
    /// write: TCP single connection and options, or the serial port settings; trace; status GPI
    /// and enabling GPO. False, with a message and nothing applied, when a page refuses.
    bool Apply(std::string* message = nullptr);

private:
    std::shared_ptr<CConnection> m_pConnection;
    EConnectionPageSet m_PageSet = EConnectionPageSet::None;
    SPortSettingsPage m_Port;
    STcpSettingsPage m_Tcp;
    SMiscSettingsPage m_Misc;
};
