/*
 * Turns port texts and serial settings texts into records and formats endpoints and settings back
 * into text. ParsePortText first refuses unusable texts, then tries the first word as an IPv4
 * endpoint, then the "Virtual" prefix, and takes what remains as a serial device name. The order
 * matters, because the serial case accepts nearly any name. Parsers work on a local result and
 * hand it out only on success, and refusals pass through one helper that fills the optional
 * reason.
 */
#include "comm/port_text.h"

#include <cstdio>
#include <vector>

#include "core/text_compare.h"

namespace {

constexpr size_t kMaxPortText = 255;
constexpr std::string_view kDevFolder = "/dev/";
constexpr std::string_view kWindowsDevicePrefix = "\\\\.\\";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Words at single blanks: "a  b" gives "a", "", "b".
std::vector<std::string_view> SplitWords(std::string_view text)
{
    // The result has at least one element, even for an empty text, so callers may read word 0
    // unchecked.
    std::vector<std::string_view> words;
    size_t start = 0;
    while (true) {
        size_t blank = text.find(' ', start);
        words.push_back(text.substr(start, blank == std::string_view::npos ? std::string_view::npos
                                                                           : blank - start));
        if (blank == std::string_view::npos)
            break;
        start = blank + 1;
    }
    return words;
}

// A word the user meant as an address: a digit first, then only digits, dots and colons.
bool LooksLikeAddress(std::string_view word)
{
    if (word.empty() || !IsDigit(word[0]))
        return false;
    // A dot is required, so "10.0.0" counts as a mistyped address, while "3" can still be a device
    // name.
    bool dot = false;
    for (char c : word) {
        if (c == '.')
            dot = true;
        else if (!IsDigit(c) && c != ':')
            return false;
    }
    return dot;
}

// Five digits at most keep the value below 100000, so it cannot overflow. Leading zeros are
// accepted, and `out` is written only on success.
bool ParseDecimal(std::string_view text, uint32_t limit, uint32_t& out)
{
    if (text.empty() || text.size() > 5)
        return false;
    uint32_t value = 0;
    for (char c : text) {
        if (!IsDigit(c))
            return false;
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    if (value > limit)
        return false;
    out = value;
    return true;
}

// Returns false so that a caller can refuse and leave in one statement; `error` may be null.
bool Refuse(std::string* error, std::string reason)
{
    if (error)
        *error = std::move(reason);
    return false;
}

bool SerialDevicePath(std::string_view name, std::string& path, std::string* error)
{
    // The prefix goes first, since its backslashes and dot would otherwise reach the checks below:
    // "\\.\COM3" becomes "COM3" and then "/dev/COM3".
    if (name.starts_with(kWindowsDevicePrefix))
        name.remove_prefix(kWindowsDevicePrefix.size());
    if (name.empty())
        return Refuse(error, "no serial device name");
    // Tested before the absolute path is accepted, so ".." is refused in both forms of name.
    if (name.find("..") != std::string_view::npos)
        return Refuse(error, "serial device name contains \"..\"");
    if (name.find('\\') != std::string_view::npos)
        return Refuse(error, "serial device name contains \"\\\"");
    if (name[0] == '/') {
        path.assign(name);
        return true;
    }
    if (name.find('/') != std::string_view::npos)
        return Refuse(error, "relative serial device name contains \"/\"");
    path.assign(kDevFolder);
    path.append(name);
    return true;
}

}  // namespace

bool ParseIpv4Endpoint(std::string_view text, SIpv4Endpoint& out)
{
    SIpv4Endpoint result;
    size_t colon = text.find(':');
    std::string_view address = text.substr(0, colon);
    if (colon != std::string_view::npos) {
        uint32_t port = 0;
        if (!ParseDecimal(text.substr(colon + 1), 65535, port))
            return false;
        result.port = static_cast<uint16_t>(port);
    }
    for (int part = 0; part < 4; ++part) {
        size_t dot = address.find('.');
        // The first three parts need a dot after them and the fourth must have none. "1.2.3" fails
        // at its third part and "1.2.3.4.5" at its fourth.
        if ((part < 3) == (dot == std::string_view::npos))
            return false;
        uint32_t value = 0;
        std::string_view digits = address.substr(0, dot);
        // ParseDecimal would let five digits through, so the length is limited here. "010" reads
        // as decimal 10, which lets the zero-padded form be parsed again.
        if (digits.size() > 3 || !ParseDecimal(digits, 255, value))
            return false;
        result.address = (result.address << 8) | value;
        address = dot == std::string_view::npos ? std::string_view() : address.substr(dot + 1);
    }
    out = result;
    return true;
}

std::string FormatAddress(const SIpv4Endpoint& endpoint)
{
    char text[24];
    std::snprintf(text, sizeof text, "%03u.%03u.%03u.%03u", (endpoint.address >> 24) & 0xFF,
                  (endpoint.address >> 16) & 0xFF, (endpoint.address >> 8) & 0xFF,
                  endpoint.address & 0xFF);
    return text;
}

std::string FormatEndpoint(const SIpv4Endpoint& endpoint)
{
    char port[16];
    std::snprintf(port, sizeof port, ":%05u", static_cast<unsigned>(endpoint.port));
    return FormatAddress(endpoint) + port;
}

std::optional<SPortText> ParsePortText(std::string_view text, std::string* error)
{
    if (text.empty()) {
        Refuse(error, "empty port text");
        return std::nullopt;
    }
    if (text.size() > kMaxPortText) {
        Refuse(error, "port text longer than 255 bytes");
        return std::nullopt;
    }
    for (char c : text) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and would be
        // refused as control characters.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            Refuse(error, "port text contains a control character");
            return std::nullopt;
        }
    }
    if (text[0] == ':') {
        Refuse(error, "listener port text (\":...\") is not a transport");
        return std::nullopt;
    }

    std::vector<std::string_view> words = SplitWords(text);
    SPortText result;
    if (ParseIpv4Endpoint(words[0], result.endpoint)) {
        std::string_view word1 = words.size() > 1 ? words[1] : std::string_view();
        std::string_view word2 = words.size() > 2 ? words[2] : std::string_view();
        result.kind = EqualsNoCase(word1, "(UDP)") ? EPortKind::Udp : EPortKind::Tcp;
        result.name.assign(words[0]);
        result.tunnel = EqualsNoCase(word2, "Tunnel");
        return result;
    }
    if (LooksLikeAddress(words[0])) {
        Refuse(error, "invalid IPv4 address or port: " + std::string(words[0]));
        return std::nullopt;
    }
    result.name.assign(text);
    if (text.size() >= 7 && EqualsNoCase(text.substr(0, 7), "Virtual")) {
        result.kind = EPortKind::Dummy;
        return result;
    }
    result.kind = EPortKind::Serial;
    if (!SerialDevicePath(text, result.devicePath, error))
        return std::nullopt;
    return result;
}

bool ParsePortSettings(std::string_view text, SSerialSettings& out)
{
    out = SSerialSettings{};
    size_t digits = 0;
    uint64_t baud = 0;
    // Stops once the value passes 32 bits, so the 64-bit sum cannot overflow however many digits
    // follow.
    while (digits < text.size() && IsDigit(text[digits]) && baud <= 0xFFFFFFFFull) {
        baud = baud * 10 + static_cast<uint64_t>(text[digits] - '0');
        ++digits;
    }
    if (baud == 0 || baud > 0xFFFFFFFFull)
        return false;
    SSerialSettings result;
    result.baudRate = static_cast<uint32_t>(baud);

    // The fields after the baud rate, each taken after the next comma.
    size_t comma = text.find(',');
    // Each call moves on to the next comma but returns everything after the current one, so
    // callers look only at the leading characters. "38400,E,8,1" gives "E,8,1", then "8,1", then
    // "1". When the commas run out the result is empty and the defaults apply.
    auto field = [&]() -> std::string_view {
        if (comma == std::string_view::npos)
            return {};
        std::string_view rest = text.substr(comma + 1);
        comma = text.find(',', comma + 1);
        return rest;
    };
    std::string_view parity = field();
    switch (parity.empty() ? '\0' : parity[0]) {
    case 'O': result.parity = ESerialParity::Odd; break;
    case 'E': result.parity = ESerialParity::Even; break;
    case 'M': result.parity = ESerialParity::Mark; break;
    case 'S': result.parity = ESerialParity::Space; break;
    default: result.parity = ESerialParity::None; break;
    }
    result.parityCheck = result.parity != ESerialParity::None;

    std::string_view dataBits = field();
    result.dataBits = (!dataBits.empty() && dataBits[0] >= '5' && dataBits[0] <= '8')
                          ? static_cast<uint8_t>(dataBits[0] - '0')
                          : 8;

    // Stop bits as a decimal number times 10: "1.5" is 15, "2" is 20.
    std::string_view stop = field();
    uint32_t tenths = 0;
    size_t i = 0;
    // The bound on tenths stops a long digit run from overflowing; the value stays at 9999 or less
    // before the multiplication.
    while (i < stop.size() && IsDigit(stop[i]) && tenths < 1000)
        tenths = tenths * 10 + static_cast<uint32_t>(stop[i++] - '0');
    tenths *= 10;
    // Only the first decimal counts: "1.5" goes from 1 to 10 to 15, and "1.59" ends at 15 too.
    if (i < stop.size() && stop[i] == '.' && i + 1 < stop.size() && IsDigit(stop[i + 1]))
        tenths += static_cast<uint32_t>(stop[i + 1] - '0');
    result.stopBits = tenths == 15   ? ESerialStopBits::OnePointFive
                      : tenths == 20 ? ESerialStopBits::Two
                                     : ESerialStopBits::One;
    out = result;
    return true;
}

std::string FormatPortSettings(const SSerialSettings& settings)
{
    // Both tables follow the order of their enums, which supply the index. A value outside a table
    // is written as "N" or "1".
    static constexpr const char* kParity[] = {"N", "O", "E", "M", "S"};
    static constexpr const char* kStop[] = {"1", "1.5", "2"};
    unsigned parity = static_cast<unsigned>(settings.parity);
    unsigned stop = static_cast<unsigned>(settings.stopBits);
    unsigned dataBits = settings.dataBits >= 5 && settings.dataBits <= 8 ? settings.dataBits : 8;
    char text[48];
    std::snprintf(text, sizeof text, "%u,%s,%u,%s", settings.baudRate,
                  parity < 5 ? kParity[parity] : "N", dataBits, stop < 3 ? kStop[stop] : "1");
    return text;
}
