// Proxy devices of the S101 bus, configured unit by unit from the device's settings:
//
// - CSerial_S101_Slave_ProxyMPK (type 1413): serves up to twelve MPK units; each unit is sent its
//   identifier, panel, mapping and kind ("Unit %d Identifier", "Panel", "Mapping", "Type").
// - CSerial_S101_Slave_ProxyMPK_MI3040 (type 1419): an MI3040 tally interface, a plain GPIO box
//   without bit translation ("Base-Inputs", "Inputs", "Base-Outputs", "Outputs").
// - CSerial_S101_Slave_ProxyRCP (type 1437): up to 32 remote control panel units; each unit is
//   sent its panel, identifier and type ("Unit %d Identifier", "Panel", "Type").
//
// Unit messages (a the address):
//
//     MPK:  a 10 n p i0 i1 i2 i3 m k      panel (low byte), identifier, mapping, kind
//     RCP:  a 10 n p i0 i1 i2 i3 r t      panel (low byte), identifier, reserved (0), type
//
// Kinds of an MPK unit: 0 none, 1 "panel", 2 "MI-3040", 3 "panel-lcd"; types of an RCP unit:
// 0 none, 1 "panel", 2 "panel-rcp-128x" (texts compared without regard to case).
#pragma once

#include <array>
#include <cstdint>

#include "comm/s101/s101_gpio.h"
#include "comm/s101/s101_slave.h"

class CSerial_S101_Slave_ProxyMPK : public CSerial_S101_Slave
{
public:
    static constexpr uint16_t kDeviceType = 1413;
    static constexpr int kUnits = 12;
    /// The identifiers the MI-3040 units 4..7 get by default (1579008..1579011).
    static constexpr int32_t kMi3040IdentifierBase = 1579004;

    struct SUnit
    {
        int32_t identifier = -1;
        int32_t panel = -1;
        int32_t mapping = 0;
        int32_t kind = 0;
    };

    using CSerial_S101_Slave::CSerial_S101_Slave;

    void OnOnline() override { Reinitialize(); }
    /// Sends each unit its message from the settings; a unit without settings gets the defaults
    /// written (they take effect at the next Reinitialize) and is sent as unset.
    void Reinitialize() override;

    const SUnit& GetUnit(int n) const { return m_Units[static_cast<size_t>(n)]; }

private:
    std::array<SUnit, kUnits> m_Units{};
};

class CSerial_S101_Slave_ProxyMPK_MI3040 : public CSerial_S101_Slave
{
public:
    static constexpr uint16_t kDeviceType = 1419;

    using CSerial_S101_Slave::CSerial_S101_Slave;

    void OnOnline() override { Reinitialize(); }
    void Reinitialize() override;
    /// The outputs, bit for bit, while at most one message waits in the transmit queue.
    void Tick(uint32_t elapsedMs) override;
    /// a 91: the inputs, bit for bit, of the bytes the report carries.
    bool HandleMessage(uint8_t address, const uint8_t* message, size_t length) override;

    const SGpioBoxImages& GetImages() const { return m_Box; }

private:
    SGpioBoxImages m_Box;
};

class CSerial_S101_Slave_ProxyRCP : public CSerial_S101_Slave
{
public:
    static constexpr uint16_t kDeviceType = 1437;
    static constexpr int kUnits = 32;

    struct SUnit
    {
        int32_t identifier = -1;
        int32_t panel = -1;
        int32_t reserved = 0;
        int32_t type = 0;
    };

    using CSerial_S101_Slave::CSerial_S101_Slave;

    /// Sends each unit its message; a unit without settings gets them created with defaults.
    void Reinitialize() override;

    const SUnit& GetUnit(int n) const { return m_Units[static_cast<size_t>(n)]; }

private:
    std::array<SUnit, kUnits> m_Units{};
};
