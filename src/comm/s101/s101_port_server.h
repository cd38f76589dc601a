// CSerial_S101_Slave_VadodOvidad: the network port servers of the S101 bus (device types 1417,
// 1428 and 1434). Such a device sits behind the bus's Ethernet gateway and offers further serial
// ports as TCP ports of the gateway's address; the driver enters each of them, with a default
// name, in the "Ports" list the connection editor offers (an existing name stays):
//
//     1417, version below 514:       "a.b.c.d:8000 (TCP)"            "CommServer"
//     1428/1434, version below 5:    "a.b.c.d:8001 (TCP)" .. 8008     "NXS RS422 1" .. "NXS RS422 8"
//                                    "a.b.c.d:8009 (TCP)", 8010       "NXS RS232 A", "NXS RS232 B"
//
// Type 1434 is also told its panel base number ("Panel Base", default 1000).
//
//     a 10            to device: init request
//     a 11 lo hi      to device: panel base
//     a 90 p r0 r1 t0 t1   from device: layout (ports, raw, tunnel)
#pragma once

#include "comm/s101/s101_slave.h"

class CSerial_S101_Slave_VadodOvidad : public CSerial_S101_Slave
{
public:
    static constexpr uint16_t kTypeCommServer = 1417;
    static constexpr uint16_t kTypeNxs = 1428;
    static constexpr uint16_t kTypeNxsPanel = 1434;
    static constexpr uint16_t kCommServerPortsBelowVersion = 514;
    static constexpr uint16_t kNxsPortsBelowVersion = 5;
    static constexpr int32_t kDefaultPanelBase = 1000;

    using CSerial_S101_Slave::CSerial_S101_Slave;

    void SetRedundancyState(uint8_t standby) override;
    void OnOnline() override { Reinitialize(); }
    void Reinitialize() override;
    bool HandleMessage(uint8_t address, const uint8_t* message, size_t length) override;

private:
    /// Enters the gateway's port in "Ports" unless it is there.
    static void EnsurePort(uint32_t address, int port, const std::string& name);
};
