// Peripheral modules of a panel (message 0xD3): encoder modules with LED rings and motor-fader
// modules with keys and lamps, numbered into one sequence of controls.
//
//     a D3 00 index sub data...
//       81 flag info(2) type(2) value(2) name...   module report (flag 1: acknowledge it)
//       C2 encoder delta(1 or 2)                    encoder module: a turn
//       93 fader position(2) status status          motor-fader module: a fader moved
//       C0 key...                                   motor-fader module: keys 0..4, bit 7 release

#include <algorithm>
#include <cstdio>

#include "core/trace.h"
#include "gadgets/gadget_parameter.h"
#include "panels/link/panel_link.h"

namespace panel_link_modules_detail {

constexpr char kTraceColour = 'F';
constexpr uint8_t kModuleCommand = 0x53;
constexpr uint8_t kReport = 0x81;
constexpr uint8_t kEncoderTurn = 0xC2;
constexpr uint8_t kFaderReport = 0x93;
constexpr uint8_t kFaderKeys = 0xC0;
constexpr uint8_t kEncoderLed = 0x4B;
constexpr uint8_t kTwoColourLamp = 0x12;
constexpr uint8_t kLamps = 0x11;
constexpr uint8_t kMotor = 0x14;
constexpr uint8_t kMotorDrive = 0x05;
constexpr uint8_t kMotorRelease = 0x0A;
/// Controls of a motor-fader module: the fader, then the keys 1..5 (key 1 the two-colour lamp).
constexpr int32_t kFaderModuleControls = 6;
constexpr int32_t kFaderKeyCount = 5;
// A fader's position runs from 16 to 16 + 2016 = 2032. OnFaderModuleMessage takes the 16 off and
// MotorPosition adds it, so the rest of the program sees 0 to 2016.
constexpr int32_t kMotorLowest = 16;
constexpr int32_t kMotorSteps = 2016;

}  // namespace panel_link_modules_detail

// A record is made the first time its index is used and stays in the table, so the reference
// remains good after the call.
CSerial_S101_Slave_tqzPanel::SPeripheral& CSerial_S101_Slave_tqzPanel::GetPeripheral(uint8_t index)
{
    std::unique_ptr<SPeripheral>& record = m_apPeripherals[index];
    if (!record)
    {
        record = std::make_unique<SPeripheral>();
        record->m_nIndex = index;
    }
    return *record;
}

// Puts the address, the module command and a zero in front, so callers pass only the module index,
// the sub-command and its data.
void CSerial_S101_Slave_tqzPanel::SendModuleMessage(std::initializer_list<uint8_t> bytes)
{
    std::vector<uint8_t> message = {GetAddress(), panel_link_modules_detail::kModuleCommand, 0x00};
    message.insert(message.end(), bytes.begin(), bytes.end());
    Send(message);
}

// Keeps the module's record up to date from reports, then passes the message to the handler for
// the module's type. A message from a module of no known type ends here without effect.
bool CSerial_S101_Slave_tqzPanel::OnPeripheralMessage(const uint8_t* message, size_t length)
{
    using namespace panel_link_modules_detail;
    if (length < kPeripheralLength)
    {
        TraceShortMessage(eePeripheral, length, kPeripheralLength);
        return false;
    }
    if (message[2] != 0)
        return false;
    SPeripheral& module = GetPeripheral(message[3]);
    std::vector<uint8_t> bytes(message, message + length);  // byte 5 may be set to renumber
    if (bytes[4] == kReport)
    {
        if (length < kPeripheralReportLength)
        {
            TraceShortMessage(eePeripheral, length, kPeripheralReportLength);
            return false;
        }
        // Forgetting the type after the acknowledgement makes the comparison below see a
        // difference, so type and info are taken from the report even when the same module reports
        // again.
        if (bytes[5] == 1)
        {
            SendModuleMessage({module.m_nIndex, 0x01, 0x01});
            module.m_nType = 0;
        }
        const uint16_t type = s101::ReadU16(&bytes[8]);
        if (module.m_nType != type)
        {
            module.m_nType = type;
            module.m_nInfo = s101::ReadU16(&bytes[6]);
            // A changed type shifts the numbers of the modules behind it. The handlers renumber
            // when they find 1 in this byte, so it is set here in the copy also when the module
            // did not send it.
            bytes[5] = 1;
            const std::string name = s101::DeviceText(&bytes[12], length - 12);
            char text[300];
            std::snprintf(text, sizeof text, "\v%s-%03d - Peripheral Found: %02x,%02x, %d, %04x, \"%s\"\r\n",
                          GetBusName().c_str(), GetAddress(), bytes[6], bytes[7], type, s101::ReadU16(&bytes[10]),
                          name.c_str());
            TraceText(text, kTraceColour);
        }
    }
    switch (module.m_nType)
    {
    // The handlers get the data from the module index on: their data[1] is byte 4 of the message
    // and data[2] is byte 5.
    case kModuleEncoders: OnEncoderModuleMessage(module, bytes.data() + 3, length - 3); break;
    case kModuleFaders: OnFaderModuleMessage(module, bytes.data() + 3, length - 3); break;
    default: break;
    }
    return false;
}

// Gives the modules consecutive control numbers in index order. An encoder module with info 0x0800
// takes 8 numbers, 0 to 7; a motor-fader module after it gets base 8 and the next module 14.
// Modules of other types take no numbers.
void CSerial_S101_Slave_tqzPanel::NumberPeripheralControls()
{
    uint8_t counter = 0;
    for (auto& record : m_apPeripherals)
    {
        if (!record)
            continue;
        if (record->m_nType == kModuleEncoders)
        {
            record->m_nBase = counter;
            counter = static_cast<uint8_t>(counter + (record->m_nInfo >> 8));
        }
        else if (record->m_nType == kModuleFaders)
        {
            record->m_nBase = counter;
            counter = static_cast<uint8_t>(counter + panel_link_modules_detail::kFaderModuleControls);
        }
    }
}

/// data[0] the module index, data[1] the sub-command; n bytes.
void CSerial_S101_Slave_tqzPanel::OnEncoderModuleMessage(SPeripheral& module, const uint8_t* data, size_t n)
{
    using namespace panel_link_modules_detail;
    if (data[1] == kReport && data[2] == 1)
        NumberPeripheralControls();
    if (data[1] != kEncoderTurn || n < 4)
        return;
    const int32_t number = (module.m_nBase + data[2]) % 256;
    // The length tells the form of the delta: four bytes end in one signed byte, so FF is a turn
    // by -1, and five end in a signed 16-bit value. Other lengths give 0 and are ignored.
    const int32_t delta = n == 4 ? static_cast<int8_t>(data[3]) : n == 5 ? s101::ReadI16(data + 3) : 0;
    if (delta == 0)
        return;
    char text[200];
    std::snprintf(text, sizeof text, "\v%s.%d - Encoder %d, Delta = %d\v", DeviceText().c_str(), module.m_nIndex,
                  number, delta);
    TraceText(text, kTraceColour);
    if (CPanel_Context* context = UpdateContext())
    {
        context->OnEncoder(number, delta);
        RenderPanel();
    }
}

void CSerial_S101_Slave_tqzPanel::OnFaderModuleMessage(SPeripheral& module, const uint8_t* data, size_t n)
{
    using namespace panel_link_modules_detail;
    if (data[1] == kReport && data[2] == 1)
        NumberPeripheralControls();
    if (data[1] == kFaderReport)
    {
        // The limit is given for the whole message, while n leaves out its first three bytes;
        // hence the 3 added back.
        if (n + 3 < kFaderReportLength)
        {
            TraceShortMessage(eePeripheral, n + 3, kFaderReportLength);
            return;
        }
        const int32_t fader = data[2];
        const int32_t position = s101::ReadU16(data + 3);
        char text[200];
        std::snprintf(text, sizeof text, "\v%s.%d - Mofa %d, %02x %02x Position = %d\v", DeviceText().c_str(),
                      module.m_nIndex, fader, data[5], data[6], position);
        TraceText(text, kTraceColour);
        // Each move is traced, but only faders 1 and 2 with a clear upper half in the second
        // status byte reach the context.
        if ((fader == 1 || fader == 2) && !(data[6] & 0xF0))
            if (CPanel_Context* context = UpdateContext())
            {
                // Clamped before the offset is taken off, so the value stays within 0 to 2016:
                // position 1024 becomes 1008, half the travel.
                const int32_t value = std::clamp(position, kMotorLowest, kMotorLowest + kMotorSteps) - kMotorLowest;
                context->OnFader(fader - 1, value, kMotorSteps);
                RenderPanel();
            }
        return;
    }
    if (data[1] != kFaderKeys)
        return;
    std::string line = "\v" + DeviceText() + " - Key: ";
    for (size_t i = 2; i < n; ++i)
    {
        // One message can carry several keys. Byte 82 is key 2 released, passed on as control base
        // + 3 and traced as mR03, since the trace counts keys from 1.
        const int32_t key = data[i] & 0x7F;
        if (key >= kFaderKeyCount)
            continue;
        const bool release = (data[i] & 0x80) != 0;
        // The module's keys are the controls after its fader: base + 1 .. base + 5.
        const int32_t slot = module.m_nBase + 1 + key;
        release ? OnKeyUp(slot) : OnKeyDown(slot);
        char entry[16];
        std::snprintf(entry, sizeof entry, "%s%02d ", release ? "mR" : "mM", key + 1);
        line += entry;
    }
    TraceText(line, kTraceColour);
}

// Finds the module whose number range holds the control and sends the lamp message of its kind.
// Nothing is sent for a control that belongs to no module, or for the fader itself, local number
// 0.
void CSerial_S101_Slave_tqzPanel::SetPeripheralKeyLamp(uint16_t control, uint32_t colour, bool on)
{
    using namespace panel_link_modules_detail;
    for (auto& record : m_apPeripherals)
    {
        if (!record)
            continue;
        const int32_t local = static_cast<int32_t>(control) - record->m_nBase;
        if (record->m_nType == kModuleEncoders && local >= 0 && local < (record->m_nInfo >> 8))
        {
            // The ring takes three bits for each colour part, so 255 is sent as 7 and values below
            // 32 as 0. The low byte of the colour goes first. The colour alone decides here; the
            // on argument is not used.
            SendModuleMessage({record->m_nIndex, kEncoderLed, static_cast<uint8_t>(local), 0x01,
                               static_cast<uint8_t>((colour & 0xFF) >> 5), static_cast<uint8_t>((colour >> 8 & 0xFF) >> 5),
                               static_cast<uint8_t>((colour >> 16 & 0xFF) >> 5)});
            return;
        }
        if (record->m_nType != kModuleFaders || local < 0 || local >= kFaderModuleControls)
            continue;
        if (local == 1)
        {
            // This lamp has just two colour bits: each of the two lower colour bytes switches its
            // own bit when above 96, and the third byte has no effect.
            const uint8_t bits = ((colour & 0xFF) > 96 ? 1 : 0) | ((colour >> 8 & 0xFF) > 96 ? 2 : 0);
            SendModuleMessage({record->m_nIndex, kTwoColourLamp, bits});
            return;
        }
        if (local >= 2)
        {
            // The other four lamps share one message, so their state is kept in the record and
            // sent whole; otherwise switching one would put out the rest. Local numbers 2 to 5 are
            // bits 0 to 3.
            const uint32_t bit = 1u << (local - 2);
            record->m_nLamps = on ? record->m_nLamps | bit : record->m_nLamps & ~bit;
            SendModuleMessage({record->m_nIndex, kLamps, static_cast<uint8_t>(record->m_nLamps & 0x0F)});
            return;
        }
    }
}

// Scales a value of a parameter range to a motor position. For 50 in a range of 0 to 100 the steps
// are 50 * 2016 / 100 = 1008, and the result is 1024.
int32_t CSerial_S101_Slave_tqzPanel::MotorPosition(int32_t value, int32_t minimum, int32_t maximum)
{
    using namespace panel_link_modules_detail;
    // An empty range would divide by zero below.
    if (minimum == maximum)
        return kMotorLowest;
    // In 64 bits: the product of a wide parameter range and 2016 overflows 32.
    const int64_t steps = (int64_t{value} - minimum) * kMotorSteps / (int64_t{maximum} - minimum);
    // A value outside the range stops at the nearer end, so the result lies between 16 and 2032.
    return static_cast<int32_t>(std::clamp<int64_t>(steps, 0, kMotorSteps) + kMotorLowest);
}

// Drives motor 0 or 1 to the parameter's value, or releases it when no parameter is given. The
// module counts its faders from 1.
void CSerial_S101_Slave_tqzPanel::SetMotorFader(int32_t motor, CGadget_Parameter* parameter)
{
    using namespace panel_link_modules_detail;
    if (motor < 0 || motor > 1)
        return;
    // The motors are those of the motor-fader module that reported.
    const SPeripheral* faders = nullptr;
    // With several motor-fader modules, the one with the lowest index is used.
    for (const auto& record : m_apPeripherals)
        if (record && record->m_nType == kModuleFaders)
        {
            faders = record.get();
            break;
        }
    if (!faders)
        return;
    const auto number = static_cast<uint8_t>(motor + 1);
    if (!parameter)
    {
        SendModuleMessage({faders->m_nIndex, kMotor, number, 0x00, 0x00, kMotorRelease});
        return;
    }
    int32_t value = 0;
    const int32_t minimum = parameter->GetIntegerMinimum();
    const int32_t maximum = parameter->GetIntegerMaximum();
    // Without a value or a range there is no position to drive to, so nothing is sent and the
    // motor is not released either.
    if (!parameter->GetEffectiveIntegerValue(value) || minimum == maximum)
        return;
    const int32_t position = MotorPosition(value, minimum, maximum);
    // The position goes out low byte first: 1024 is sent as 00 04.
    SendModuleMessage({faders->m_nIndex, kMotor, number, static_cast<uint8_t>(position),
                       static_cast<uint8_t>(position >> 8), kMotorDrive});
    char text[200];
    std::snprintf(text, sizeof text, "\v%s.%d - Mofa %d, ~CADrive~CF = %d\v", DeviceText().c_str(), faders->m_nIndex,
                  number, position);
    TraceText(text, kTraceColour);
}
