/*
 * Turns stored settings into unit messages for two proxy devices and runs a tally interface as a
 * GPIO box. The MPK and RCP drivers work alike: Reinitialize walks the units, reads each one's
 * settings or writes defaults, and sends one message per unit. The MI3040 driver sets up its box
 * in Reinitialize; after that Tick collects outputs from the matrix into messages and
 * HandleMessage applies reported inputs to it. All of them do nothing in Reinitialize until the
 * device has an identity.
 */
#include "comm/s101/s101_proxy.h"

#include <cstdio>

#include "comm/s101/s101_bus_master.h"
#include "core/text_compare.h"
#include "core/trace.h"
#include "core/utility.h"

namespace s101_proxy_detail {

/// "Unit %d " followed by the field name.
std::string UnitSetting(int unit, const char* field)
{
    return "Unit " + std::to_string(unit) + " " + field;
}

/// a 10 n p i0 i1 i2 i3 x y: the unit message both proxies send.
std::vector<uint8_t> UnitMessage(uint8_t address, int unit, int32_t panel, int32_t identifier, int32_t x, int32_t y)
{
    std::vector<uint8_t> message = {address, s101::eeDeviceCommand, static_cast<uint8_t>(unit),
                                    static_cast<uint8_t>(panel)};
    s101::PutU32(message, static_cast<uint32_t>(identifier));
    message.push_back(static_cast<uint8_t>(x));
    message.push_back(static_cast<uint8_t>(y));
    return message;
}

/// "%08d.%03d" of the system milliseconds.
std::string TraceClock()
{
    // The seconds are padded to eight digits: 83456789 ms gives "00083456.789".
    const uint64_t ms = GetMonotonicMilliseconds();
    char text[32];
    std::snprintf(text, sizeof text, "%08llu.%03llu", static_cast<unsigned long long>(ms / 1000),
                  static_cast<unsigned long long>(ms % 1000));
    return text;
}

void AppendBytes(std::string& text, const uint8_t* data, size_t count)
{
    char piece[8];
    for (size_t i = 0; i < count; ++i)
    {
        // The first byte has no comma, so the text can follow a heading directly: 05 10 becomes
        // "05,10".
        std::snprintf(piece, sizeof piece, i == 0 ? "%02x" : ",%02x", data[i]);
        text += piece;
    }
}

template <class Driver>
S101SlaveFactory FactoryOf()
{
    return [](CSerial_S101_BusMaster* master, uint8_t address, const s101::SIdentification& identification) {
        return std::make_unique<Driver>(master, address, identification);
    };
}

// Runs during static initialisation, so the three device types have their factories before any bus
// asks for one.
const bool g_ProxiesRegistered = [] {
    RegisterS101SlaveType(CSerial_S101_Slave_ProxyMPK::kDeviceType, CSerial_S101_Slave_ProxyMPK::kDeviceType,
                          FactoryOf<CSerial_S101_Slave_ProxyMPK>());
    RegisterS101SlaveType(CSerial_S101_Slave_ProxyMPK_MI3040::kDeviceType,
                          CSerial_S101_Slave_ProxyMPK_MI3040::kDeviceType,
                          FactoryOf<CSerial_S101_Slave_ProxyMPK_MI3040>());
    RegisterS101SlaveType(CSerial_S101_Slave_ProxyRCP::kDeviceType, CSerial_S101_Slave_ProxyRCP::kDeviceType,
                          FactoryOf<CSerial_S101_Slave_ProxyRCP>());
    return true;
}();

}  // namespace s101_proxy_detail

// ---- MPK proxy --------------------------------------------------------------------------------------

void CSerial_S101_Slave_ProxyMPK::Reinitialize()
{
    using s101_proxy_detail::UnitSetting;
    if (!HasIdentity())
        return;
    for (int n = 0; n < kUnits; ++n)
    {
        SUnit& unit = m_Units[static_cast<size_t>(n)];
        // Starts from the unset values, so nothing of an earlier configuration remains when a
        // setting has since gone.
        unit = SUnit{};
        int32_t identifier = -1;
        // The identifier alone decides whether a unit counts as configured; the other settings are
        // read only when it exists.
        if (GetSettingInt(UnitSetting(n, "Identifier"), identifier))
        {
            unit.identifier = identifier;
            GetSettingInt(UnitSetting(n, "Panel"), unit.panel);
            GetSettingInt(UnitSetting(n, "Mapping"), unit.mapping);
            std::string type;
            GetSettingText(UnitSetting(n, "Type"), type);
            // A text that matches none of the three names gives kind 0, the same as no type at
            // all.
            unit.kind = EqualsNoCase(type, "panel") ? 1 : EqualsNoCase(type, "MI-3040") ? 2 : EqualsNoCase(type, "panel-lcd") ? 3 : 0;
        }
        else
        {
            // The defaults take effect at the next Reinitialize.
            const bool mi3040 = n >= 4 && n <= 7;
            // Writes to the settings and leaves unit untouched, so the message below still says
            // unset. Units 4 to 7 get base plus n, for example 1579004 + 4 = 1579008 for unit 4;
            // the others get -1.
            SetSettingInt(UnitSetting(n, "Identifier"), mi3040 ? kMi3040IdentifierBase + n : -1);
            SetSettingInt(UnitSetting(n, "Panel"), -1);
            SetSettingInt(UnitSetting(n, "Mapping"), 0);
            SetSettingText(UnitSetting(n, "Type"), n < 4 ? "Panel" : mi3040 ? "MI-3040" : "Panel-LCD");
        }
        // Sent for unset units too, which replaces whatever the device held for them before.
        Send(s101_proxy_detail::UnitMessage(GetAddress(), n, unit.panel, unit.identifier, unit.mapping, unit.kind));
    }
}

// ---- MI3040 ----------------------------------------------------------------------------------------

void CSerial_S101_Slave_ProxyMPK_MI3040::Reinitialize()
{
    if (!HasIdentity())
        return;
    int32_t inputs = static_cast<int32_t>(m_Box.inputCount);
    int32_t outputs = static_cast<int32_t>(m_Box.outputCount);
    // The single & is deliberate in effect: && would stop at the first missing setting and leave
    // the later ones unread.
    const bool complete = GetSettingInt("Base-Inputs", m_Box.gpiBase) & GetSettingInt("Inputs", inputs) &
                          GetSettingInt("Base-Outputs", m_Box.gpoBase) & GetSettingInt("Outputs", outputs);
    // One missing setting is enough to write all four, with the values just read for those that
    // exist.
    if (!complete)
    {
        SetSettingInt("Base-Inputs", m_Box.gpiBase);
        SetSettingInt("Inputs", inputs);
        SetSettingInt("Base-Outputs", m_Box.gpoBase);
        SetSettingInt("Outputs", outputs);
    }
    // 0 stands for the 16 of the interface; counts beyond the images are limited to them.
    const auto count = [](int32_t value) {
        // As an unsigned number a negative count becomes very large and so ends at the image
        // limit: -1 gives kImageBits, 0 gives 16, 24 stays 24.
        const auto n = static_cast<uint32_t>(value);
        return n == 0 ? 16u : std::min(n, SGpioBoxImages::kImageBits);
    };
    m_Box.outputCount = count(outputs);
    m_Box.inputCount = count(inputs);
    // Cleared before the device is told it is initialised, so the next input report is treated as
    // the first.
    m_Box.inputsInitialised = false;
    const uint8_t initialised[2] = {GetAddress(), CSerial_S101_Slave_GPIO::eeInitialised};
    Send(initialised, sizeof initialised);

    m_Box.TraceRanges(GetBusName(), GetAddress(), "MI3040");
    m_Box.ResetOutputs();
}

void CSerial_S101_Slave_ProxyMPK_MI3040::Tick(uint32_t)
{
    CSerial_S101_BusMaster* master = GetMaster();
    // With more than one message waiting, the outputs are left uncollected. They are picked up at
    // a later tick with their state of that time, so the queue does not fill with outdated images.
    if (!master || master->GetTransmitCount() > 1 || !GetMatrix())
        return;
    // The identity mapping keeps bit k as output k. A false result means there is nothing to send.
    if (!m_Box.CollectOutputs(*GetMatrix(), [](uint32_t k) { return k; }))
        return;
    const std::vector<uint8_t> message = m_Box.OutputMessage(GetAddress());
    Send(message);
    char head[48];
    std::snprintf(head, sizeof head, " >>> O%03d: ", m_Box.gpoBase);
    std::string text = s101_proxy_detail::TraceClock() + head;
    // Skips address and command, so the trace shows the output bytes alone.
    s101_proxy_detail::AppendBytes(text, message.data() + 2, message.size() - 2);
    TraceText(text + "\v", 'G');
}

bool CSerial_S101_Slave_ProxyMPK_MI3040::HandleMessage(uint8_t address, const uint8_t* message, size_t length)
{
    // Swallowed here, without a trace or a call to the base class.
    if (message[1] == CSerial_S101_Slave_GPIO::eeIgnored)
        return true;
    if (message[1] != CSerial_S101_Slave_GPIO::eeInputs)
        return CSerial_S101_Slave::HandleMessage(address, message, length);
    char head[48];
    std::snprintf(head, sizeof head, " <<< I%03d: ", m_Box.gpiBase);
    std::string text = s101_proxy_detail::TraceClock() + head;
    s101_proxy_detail::AppendBytes(text, message + 2, length - 2);
    TraceText(text + "\v", 'G');
    // The report's length sets the number of bits: 4 data bytes give 32 inputs. Without a matrix
    // or with a base out of range the report is traced but not applied, and the range check comes
    // before the base is used.
    if (GetMatrix() && SGpioBoxImages::InRange(m_Box.gpiBase))
        m_Box.ApplyInputs(message + 2, length - 2, static_cast<uint32_t>(8 * (length - 2)), [](uint32_t k) { return k; },
                          GetBusName());
    return true;
}

// ---- RCP proxy ----------------------------------------------------------------------------------------

void CSerial_S101_Slave_ProxyRCP::Reinitialize()
{
    using s101_proxy_detail::UnitSetting;
    if (!HasIdentity())
        return;
    for (int n = 0; n < kUnits; ++n)
    {
        SUnit& unit = m_Units[static_cast<size_t>(n)];
        // Drops the values of the previous run before the settings are read again.
        unit = SUnit{};
        int32_t identifier = -1;
        if (!GetSettingInt(UnitSetting(n, "Identifier"), identifier))
        {
            // The defaults go to the settings alone; this run still sends the unit as unset, and
            // the next one reads them.
            SetSettingInt(UnitSetting(n, "Identifier"), -1);
            SetSettingInt(UnitSetting(n, "Panel"), -1);
            SetSettingText(UnitSetting(n, "Type"), "Panel");
        }
        else
        {
            unit.identifier = identifier;
            GetSettingInt(UnitSetting(n, "Panel"), unit.panel);
            std::string type;
            GetSettingText(UnitSetting(n, "Type"), type);
            // An unknown text gives type 0.
            unit.type = EqualsNoCase(type, "panel") ? 1 : EqualsNoCase(type, "panel-rcp-128x") ? 2 : 0;
        }
        // The reserved field is never set from a setting, so this byte is 0.
        Send(s101_proxy_detail::UnitMessage(GetAddress(), n, unit.panel, unit.identifier, unit.reserved, unit.type));
    }
}
