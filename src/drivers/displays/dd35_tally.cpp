/*
 * Plays up to three tally devices on a switcher's bus, which speak only when polled or addressed.
 * A break opens a frame, ReceiveByte collects it and hands it to HandlePoll or, once its sum is
 * right, to HandleFrame. An assignment must give a device its address before polls and tally data
 * can reach it. Tally data becomes GPI requests, while OnTick gathers GPO changes in m_Devices for
 * later polls to fetch. Polls also feed a supervision time whose end switches tallies off.
 */
#include "drivers/displays/dd35_tally.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "comm/protocol_table.h"
#include "core/trace.h"
#include "drivers/displays/gpio_driver_support.h"
#include "engine/count_down_timeout.h"
#include "model/gpi_seam.h"

MV_IMPLEMENT_DYNCREATE(CSerial_Tally_DD35, CSerial_XSwitch)
MV_REGISTER_DRIVER(CSerial_Tally_DD35)

namespace dd35_tally_detail {

constexpr const char* kColourNames[] = {"RED", "GREEN", "YELLOW"};
constexpr const char* kColourSettings[] = {"Red", "Green", "Yellow"};
constexpr uint32_t kDefaultIdentifiers[] = {0x181800, 0x181801, 0x181802};
constexpr uint8_t kPoll = 0xFF;
constexpr uint8_t kCommandAssign = 0x00;
constexpr uint8_t kCommandTally = 0x44;
constexpr uint8_t kAnnounce = 0x05;
constexpr uint8_t kReport = 0x42;
/// Report bit 7 of byte 0: always on.
constexpr int kAlwaysOnBit = 7;

}  // namespace dd35_tally_detail

namespace dd35d = dd35_tally_detail;

// The default identifiers must be in place before ReadSettings, which replaces one only when its
// setting can be read.
CSerial_Tally_DD35::CSerial_Tally_DD35()
{
    SetLayerCount(1);
    for (int c = 0; c < kColours; ++c)
        m_Devices[static_cast<size_t>(c)].identifier = dd35d::kDefaultIdentifiers[c];
}

// The count includes the checksum, and the leading 02 is left out of the sum. Address 5 with
// payload 05 gives 05 + 02 + 05 = 0C, checksum F4 and the frame 02 05 02 05 F4.
std::vector<uint8_t> CSerial_Tally_DD35::Frame(uint8_t address, const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> frame = {0x02, address, static_cast<uint8_t>(payload.size() + 1)};
    frame.insert(frame.end(), payload.begin(), payload.end());
    uint8_t sum = 0;
    for (size_t i = 1; i < frame.size(); ++i)
        sum = static_cast<uint8_t>(sum + frame[i]);
    frame.push_back(static_cast<uint8_t>(0x100 - sum));
    return frame;
}

// Only configuration is touched: bus address, announce flag and report bytes survive a reload, so
// the switcher need not assign again.
void CSerial_Tally_DD35::ReadSettings()
{
    for (int c = 0; c < kColours; ++c)
    {
        SDevice& device = m_Devices[static_cast<size_t>(c)];
        const std::string colour = dd35d::kColourSettings[c];
        GetSettingInt("Map " + colour + "-Tally Enable", device.enableBase);
        GetSettingInt("Map " + colour + "-Tally Signal", device.signalBase);
        uint32_t identifier = 0;
        if (GetSettingDword("MPK Identifier " + colour, identifier))
            device.identifier = identifier;
    }
}

void CSerial_Tally_DD35::LoadSettings()
{
    CSerial_XSwitch::LoadSettings();
    ReadSettings();
}

void CSerial_Tally_DD35::OnSerial_Attach()
{
    CSerial_XSwitch::OnSerial_Attach();
    LoadSettings();
}

void CSerial_Tally_DD35::OnDocumentAttached()
{
    CSerial_XSwitch::OnDocumentAttached();
    ReadSettings();
}

int CSerial_Tally_DD35::ColourAt(uint8_t address) const
{
    // An unassigned device (0xFF) answers no address.
    for (int c = 0; c < kColours; ++c)
        if (m_Devices[static_cast<size_t>(c)].address != kNoAddress && m_Devices[static_cast<size_t>(c)].address == address)
            return c;
    return -1;
}

// Position 0 opens a frame; -1 makes ReceiveByte drop everything until the next break.
void CSerial_Tally_DD35::OnBreakReceived() { m_Position = 0; }

void CSerial_Tally_DD35::ReceiveByte(uint8_t byte)
{
    if (m_Position < 0)
        return;  // waiting for a break
    if (static_cast<size_t>(m_Position) >= kBufferSize)
    {
        m_Position = -1;
        return;
    }
    m_Buffer[static_cast<size_t>(m_Position++)] = byte;
    if (m_Position == 2)
    {
        // FF in the count's place marks a poll, which has no checksum and is complete after two
        // bytes. A real count is therefore at most FE.
        if (m_Buffer[1] == dd35d::kPoll)
        {
            m_Position = -1;
            HandlePoll(m_Buffer[0]);
            return;
        }
        // The count covers what follows it, checksum included; address and count itself add 2.
        m_Expected = size_t{m_Buffer[1]} + 2;
    }
    // The test for 2 is needed because m_Expected still holds the previous frame's size until the
    // new count has arrived.
    if (m_Position < 2 || static_cast<size_t>(m_Position) < m_Expected)
        return;
    m_Position = -1;
    uint8_t sum = 0;
    for (size_t i = 0; i < m_Expected; ++i)
        sum = static_cast<uint8_t>(sum + m_Buffer[i]);
    // The checksum is cut off here, so the lengths tested in the handlers do not include it.
    if (sum == 0)
        HandleFrame(m_Buffer.data(), m_Expected - 1);
}

void CSerial_Tally_DD35::HandlePoll(uint8_t address)
{
    gpio_driver::CItemDocument document(*this);
    if (!document.IsValid())
        return;
    const int colour = ColourAt(address);
    if (colour < 0)
        return;
    // Only a poll to one of our own addresses restarts the supervision; tally data and polls of
    // other devices do not.
    m_Supervision = kSupervisionMs;
    SDevice& device = m_Devices[static_cast<size_t>(colour)];
    if (!device.announced)
    {
        device.announced = true;
        // Marking all report bytes makes the following five polls deliver the full state after an
        // announce, even where no GPO has changed.
        device.changed.fill(0xFF);
        const std::vector<uint8_t> frame = Frame(address, {dd35d::kAnnounce});
        Write(frame.data(), frame.size());
        return;
    }
    // One poll fetches one byte, lowest index first, with its value at that moment. Several
    // changes between polls thus merge into one frame, and a low byte that keeps changing goes
    // ahead of the higher ones.
    for (int i = 0; i < kReportBytes; ++i)
    {
        if (!device.changed[static_cast<size_t>(i)])
            continue;
        device.changed[static_cast<size_t>(i)] = 0;
        const std::vector<uint8_t> frame =
            Frame(address, {dd35d::kReport, static_cast<uint8_t>(i), device.report[static_cast<size_t>(i)]});
        Write(frame.data(), frame.size());
        return;
    }
    // With nothing to report the poll still gets the one-byte answer.
    Write(&kAnswer, 1);
}

void CSerial_Tally_DD35::HandleFrame(const uint8_t* bytes, size_t length)
{
    gpio_driver::CItemDocument document(*this);
    if (!document.IsValid())
        return;
    if (IsTraceOn())
        TraceText("\v" + GetDisplayName() + " - DD-35: " + gpio_driver::Hex(bytes, length) + "\v", 'F');
    if (length < 3)
        return;
    const uint8_t command = bytes[2];
    if (command == dd35d::kCommandAssign)
    {
        // Eight bytes are address, count, command, four identifier bytes and the new address.
        if (length < 8)
            return;
        // The most significant byte comes first: 00 18 18 00 is 0x181800.
        const uint32_t identifier = (uint32_t{bytes[3]} << 24) | (uint32_t{bytes[4]} << 16) |
                                    (uint32_t{bytes[5]} << 8) | bytes[6];
        // The first match ends the search, so of two colours with the same identifier only the
        // earlier one gets an address.
        for (SDevice& device : m_Devices)
        {
            if (device.identifier != identifier)
                continue;
            device.address = bytes[7];
            // The next poll at the new address must announce again, which also resends all report
            // bytes.
            device.announced = false;
            Write(&kAnswer, 1);
            return;
        }
        return;  // nobody of ours: not answered
    }
    if (command == dd35d::kCommandTally)
    {
        const int colour = ColourAt(bytes[0]);
        if (colour >= 0)
            HandleTally(colour, bytes, length);
    }
}

void CSerial_Tally_DD35::HandleTally(int colour, const uint8_t* bytes, size_t length)
{
    // The answer goes out before the checks, so the switcher gets it even when no signal base is
    // set or the data is too short to use.
    Write(&kAnswer, 1);
    if (length < 5)
        return;
    const int32_t base = m_Devices[static_cast<size_t>(colour)].signalBase;
    if (base == 0)
        return;
    const int64_t group = bytes[3];
    // The count is bounded by the bytes the frame holds.
    const size_t count = std::min<size_t>(bytes[4], length - 5);
    for (size_t k = 0; k < count; ++k)
        for (int b = 0; b < 8; ++b)
        {
            // With base 1000, group 2 and a first data byte of 81, bits 0 and 7 set GPIs 1016 and
            // 1023. The numbers only rise, so the first one beyond the limit ends the whole frame.
            const int64_t gpi = int64_t{base} + 8 * group + 8 * static_cast<int64_t>(k) + b;
            if (gpi >= gpio_driver::kNumbers)
                return;
            const bool on = (bytes[5 + k] >> b) & 1u;
            if (gpio_driver::RequestLevel(*this, eeGpiTable_Inputs, gpi, on))
            {
                char text[128];
                std::snprintf(text, sizeof text, "\v%s - DD-35: %03lld - %s-Tally %s\v", GetDisplayName().c_str(),
                              static_cast<long long>(gpi), dd35d::kColourNames[colour], on ? "ON" : "OFF");
                TraceText(text, 'N');
            }
        }
}

// Compares each report bit with its GPO and marks the differences for HandlePoll. It uses the
// document without testing it, so a caller must do that first, as OnTick does.
void CSerial_Tally_DD35::EvaluateReportBits()
{
    gpio_driver::CItemDocument document(*this);
    for (SDevice& device : m_Devices)
    {
        // Without an enable base the report stays all zero, even the bit that is otherwise always
        // on.
        if (device.enableBase == 0)
            continue;
        for (int n = 0; n < 8 * kReportBytes; ++n)
        {
            // Bit 7 is decided before the lookup, so the GPO at base + 7 has no influence. With
            // base 500, GPO 509 is n = 9: byte 1, bit 1.
            const bool on = n == dd35d::kAlwaysOnBit ||
                            gpio_driver::IsOutputSet(*document, int64_t{device.enableBase} + n);
            uint8_t& byte = device.report[static_cast<size_t>(n / 8)];
            const uint8_t bit = static_cast<uint8_t>(1u << (n % 8));
            if (((byte & bit) != 0) == on)
                continue;
            byte = static_cast<uint8_t>(on ? byte | bit : byte & ~bit);
            // A mark stays until a poll sends the byte, even if the bit has changed back by then.
            device.changed[static_cast<size_t>(n / 8)] |= bit;
        }
    }
}

void CSerial_Tally_DD35::OnTick(uint32_t elapsedMs)
{
    {
        gpio_driver::CItemDocument document(*this);
        // Without a document the supervision time stands still as well.
        if (!document.IsValid())
            return;
        if (document->HasGpiStateChanged(m_GpiStamp))
            EvaluateReportBits();
    }
    if (!CountDownTimeout(m_Supervision, elapsedMs))
        return;
    m_GpiStamp = ~uint64_t{0};  // the report bits are evaluated again at the next tick
    // The 80 inputs from the base on are switched off: base 1000 clears 1000 to 1079 and leaves
    // 1080 alone. Addresses and announce flags stay, so returning polls are answered without a new
    // assignment.
    for (const SDevice& device : m_Devices)
        if (device.signalBase != 0)
            for (int32_t n = 1; n <= kSwitchedOff; ++n)
                gpio_driver::RequestLevel(*this, eeGpiTable_Inputs, int64_t{device.signalBase} + n - 1, false);
}
