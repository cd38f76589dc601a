// Port texts and serial settings texts.
//
// A port text names the transport of a port item. It is split into words at single blanks:
//
//     COM3 / ttyUSB0 / /dev/ttyS1       serial port (a name without "/" lies in /dev)
//     Virtual..., virtual 2             dummy transport (first 7 characters, any case)
//     10.0.0.5:2000 [(TCP)] [Tunnel]    TCP client; word 1 empty or anything but "(UDP)"
//     10.0.0.5:2000 (UDP) [Tunnel]      UDP datagrams to that address
//
// Word 2 "Tunnel" (any case) switches a network transport to escaped mode. Texts beginning
// with ":" belong to the shared listeners and are refused here.
//
// A settings text describes a serial line: "baud,parity,data bits,stop bits", e.g.
// "38400,E,8,1". Parity letters are O, E, M, S (upper case only); anything else is none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

/// Which transport a port text asks for.
enum class EPortKind
{
    Serial,
    Dummy,
    Tcp,
    Udp,
};

/// An IPv4 address and port, both in host byte order.
struct SIpv4Endpoint
{
    uint32_t address = 0;  ///< a.b.c.d as (a << 24) | (b << 16) | (c << 8) | d
    uint16_t port = 0;

    bool IsSet() const { return address != 0 || port != 0; }
    bool operator==(const SIpv4Endpoint&) const = default;
};

/// The result of parsing a port text.
struct SPortText
{
    EPortKind kind = EPortKind::Dummy;
    /// The transport's name: the whole text for serial and dummy, word 0 for network kinds.
    std::string name;
    /// Serial only: the device to open ("/dev/ttyUSB0").
    std::string devicePath;
    /// Network kinds only: the remote address (TCP) or the configured destination (UDP).
    SIpv4Endpoint endpoint;
    /// Network kinds only: word 2 was "Tunnel".
    bool tunnel = false;
};

/// Parses a port text. Refused (nullopt, with a reason in `error` when given): an empty text,
/// a listener text (":..."), control characters, texts longer than 255 bytes, a first word that
/// looks like an address (digits, dots, a colon) but is not a valid IPv4 address with an
/// optional port 0..65535, and serial names with "..", a "/" inside a relative name, or no name.
std::optional<SPortText> ParsePortText(std::string_view text, std::string* error = nullptr);

/// Parses a dotted IPv4 address with an optional ":port" ("10.0.0.1", "10.0.0.1:2000"); four
/// decimal parts 0..255, port 0..65535. False for anything else.
bool ParseIpv4Endpoint(std::string_view text, SIpv4Endpoint& out);

/// "%03d.%03d.%03d.%03d:%05d", the form network transports are named and logged with.
std::string FormatEndpoint(const SIpv4Endpoint& endpoint);
/// "%03d.%03d.%03d.%03d", without the port.
std::string FormatAddress(const SIpv4Endpoint& endpoint);

// ---------------------------------------------------------------------------------------------
// Serial line settings

enum class ESerialParity : uint8_t
{
    None,
    Odd,
    Even,
    Mark,
    Space,
};

enum class ESerialStopBits : uint8_t
{
    One,
    OnePointFive,
    Two,
};

/// The settings record of a serial line. Every control the settings text does not name is off.
struct SSerialSettings
{
    uint32_t baudRate = 0;  ///< 0: keep the port's current line settings
    ESerialParity parity = ESerialParity::None;
    bool parityCheck = false;  ///< input parity checking; on exactly when parity is not none
    uint8_t dataBits = 8;      ///< 5..8
    ESerialStopBits stopBits = ESerialStopBits::One;
    bool rtsCtsFlowControl = false;
    bool xonXoffFlowControl = false;
    bool dtrControl = false;  ///< DTR raised and used for hardware handshake
    bool rtsControl = false;

    bool operator==(const SSerialSettings&) const = default;
};

/// Reads a settings text into `out` (which starts from a cleared record). Refused (false, `out`
/// cleared) when the text does not begin with a decimal baud rate above 0. Parity: the first
/// character after the first comma (O, E, M, S; anything else none). Data bits: the first
/// character after the next comma when "5".."8", else 8. Stop bits: the decimal number after the
/// next comma times 10: 15 gives 1.5, 20 gives 2, anything else 1.
bool ParsePortSettings(std::string_view text, SSerialSettings& out);

/// "%d,<P>,<D>,<S>": baud rate, O/E/M/S/N, data bits (8 for a size outside 5..8), 1, 1.5 or 2.
std::string FormatPortSettings(const SSerialSettings& settings);
