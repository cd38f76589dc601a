/*
 * Stands in for a panel on top of a scripted S101 device. One configuration feeds two places: the
 * identity fields go to the device at construction, and the panel's capabilities go into the
 * initialisation report. Each command the device hands over is recorded under a lock, and command
 * 0x10 is also answered with that report. Tests read the record back by command byte, and queue
 * key events or raw messages through the device.
 */
#pragma once

// A simulated QW15xx panel for tests (test programs only): a scripted S101 device that answers
// the initialisation request with its initialisation report, records what the system sends it
// (lamps, pictures, geometry, texts, display settings) and sends key, encoder, badge, display and
// input reports of its own when told to.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "comm/s101/s101_message.h"
#include "comm/s101/s101_test_support.h"

namespace qw15xx_test {

using s101_test::Bytes;

class SimulatedQwPanel
{
public:
    struct SConfig
    {
        uint8_t address = 9;
        uint16_t deviceNumber = 1;
        uint16_t deviceType = 1433;
        uint16_t version = 0x0200;
        uint16_t model = 1433;
        uint16_t keys = 24;
        uint16_t pictureSlots = 128;
        uint8_t variant = 0;
        Bytes hardwareAddress = {0x02, 0x15, 0x22, 0x33, 0x44, 0x55};
    };

    SimulatedQwPanel() : SimulatedQwPanel(SConfig{}) {}
    // The handler captures this, so the object must stay at one address; the mutex member already
    // rules out copying and moving.
    explicit SimulatedQwPanel(SConfig config) : m_Config(config), m_Device(DeviceConfig(config))
    {
        m_Device.SetCommandHandler([this](const Bytes& m, Bytes& out) { OnCommand(m, out); });
    }

    s101_test::ScriptedDevice& Device() { return m_Device; }
    uint8_t Address() const { return m_Config.address; }
    const SConfig& Config() const { return m_Config; }

    // ---- what the panel sends -------------------------------------------------------------------
    void Press(uint8_t key) { m_Device.QueueUnasked({m_Config.address, 0xC0, key}); }
    // Bit 7 marks a release and the low seven bits carry the key: key 5 goes out as 0x05 when
    // pressed and 0x85 when released. Keys must therefore stay below 128, or a press would look
    // like a release.
    void Release(uint8_t key) { m_Device.QueueUnasked({m_Config.address, 0xC0, static_cast<uint8_t>(key | 0x80)}); }
    void Send(const Bytes& message) { m_Device.QueueUnasked(message); }

    // Field order is part of the message: address, 0x90, picture slots, keys, model, variant. It
    // takes no lock, which lets OnCommand call it while holding m_Lock.
    Bytes InitReport() const
    {
        Bytes m = {m_Config.address, 0x90};
        s101::PutU16(m, m_Config.pictureSlots);
        s101::PutU16(m, m_Config.keys);
        s101::PutU16(m, m_Config.model);
        m.push_back(m_Config.variant);
        return m;
    }

    // ---- what the panel received ------------------------------------------------------------------
    /// Messages of that command, in order.
    std::vector<Bytes> Received(uint8_t command) const
    {
        std::lock_guard hold(m_Lock);
        std::vector<Bytes> found;
        for (const Bytes& m : m_Received)
            if (m.size() >= 2 && m[1] == command)
                found.push_back(m);
        return found;
    }
    size_t Count(uint8_t command) const { return Received(command).size(); }
    int InitRequests() const
    {
        std::lock_guard hold(m_Lock);
        return m_InitRequests;
    }
    // Empties the record but leaves m_InitRequests alone: after one request and a Clear(),
    // Count(0x10) gives 0 while InitRequests() still gives 1.
    void Clear()
    {
        std::lock_guard hold(m_Lock);
        m_Received.clear();
    }

private:
    // Static because it runs in the constructor's initialiser list, before m_Device exists.
    static s101_test::ScriptedDevice::SConfig DeviceConfig(const SConfig& config)
    {
        s101_test::ScriptedDevice::SConfig device;
        device.address = config.address;
        device.deviceNumber = config.deviceNumber;
        device.deviceType = config.deviceType;
        device.version = config.version;
        device.name = "QW Panel";
        device.hardwareAddress = config.hardwareAddress;
        return device;
    }

    void OnCommand(const Bytes& m, Bytes& out)
    {
        // std::mutex is not recursive, so calling Received(), Count() or InitRequests() from here
        // would deadlock.
        std::lock_guard hold(m_Lock);
        m_Received.push_back(m);
        if (m[1] == 0x10)
        {
            ++m_InitRequests;
            const Bytes frame = s101_test::Frame(InitReport());
            // Appended, so anything already in out is kept ahead of the report.
            out.insert(out.end(), frame.begin(), frame.end());
        }
    }

    SConfig m_Config;
    s101_test::ScriptedDevice m_Device;
    mutable std::mutex m_Lock;
    int m_InitRequests = 0;
    std::vector<Bytes> m_Received;
};

}  // namespace qw15xx_test
