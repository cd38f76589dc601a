// CSerial_GPIO_RossFurio ("Ross-Furio"): one GPO sent to a Ross Furio system as a minimal tally,
// on every change of the output, when the driver starts running, and every "Refresh Time"
// seconds after a send. Nothing received is read.
//
// Message:  01  30 + state  (28 on, FD off)      01 31 28 on, 01 30 FD off
#pragma once

#include <cstdint>

#include "comm/admin_item.h"
#include "drivers/displays/gpio_driver_support.h"

class CSerial_GPIO_RossFurio : public CSerial_AdminItem
{
    MV_DECLARE_DYNCREATE(CSerial_GPIO_RossFurio)

public:
    static constexpr uint32_t kDefaultRefreshSeconds = 30;

    CSerial_GPIO_RossFurio();

    /// Registers the interfaces and reports the link valid (it is never reported otherwise).
    void Initialize() override;
    void OnSerial_Attach() override;
    /// The running state starts afresh and the settings are read again.
    void ResetPolling() override;
    void OnDocumentAttached() override;
    void OnTick(uint32_t elapsedMs) override;
    /// running := whether the item runs; a change forces a send. Returns running.
    virtual bool UpdateRunning();

    void ReloadGpioSettings();
    const gpio_driver::SGpioRange& GetRange() const { return m_Range; }
    uint32_t GetRefreshSeconds() const { return m_RefreshSeconds; }

private:
    gpio_driver::SGpioRange m_Range{-1, 1, -1, 1};
    bool m_bLastState = false;
    uint64_t m_Generation = ~uint64_t{0};
    uint64_t m_LastSend = 0;
    uint32_t m_RefreshSeconds = kDefaultRefreshSeconds;
    bool m_bForceSend = false;
    bool m_bRunning = false;
};
