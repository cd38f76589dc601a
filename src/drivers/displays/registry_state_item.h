// CSerial_Special ("Snell&Wilcox", "Vistek"): stands for a RollCall or DARTnet interface that
// runs outside this program and reports its health by rewriting the key "State" below this
// item's settings key (with its "TTL" in ms, 10000 by default). The item never opens its port
// and never sends; it turns the key's last-write time into its link state:
//
//     every interval (5 s, then the key's TTL): key rewritten since the last check -> the link
//     state held (good once rewrites keep coming); not rewritten -> link lost; no key -> not open
//
// The settings store is read again when another program replaced its file.
#pragma once

#include <cstdint>

#include "comm/admin_item.h"

class CSerial_Special : public CSerial_AdminItem
{
    MV_DECLARE_DYNCREATE(CSerial_Special)

public:
    static constexpr uint32_t kFirstCheckMs = 5000;
    static constexpr uint32_t kDefaultTtlMs = 10000;

    ~CSerial_Special() override;

    /// Registers the interfaces.
    void Initialize() override;
    void OnTick(uint32_t elapsedMs) override;
    /// The state flag: false once the state key is missing.
    bool IsConnectionOpen() override { return m_bState; }
    void OnSerial_Attach() override { LoadSettings(); }
    void OnDocumentAttached() override { LoadSettings(); }
    /// Nothing to reload. False.
    bool ReloadSettings() override { return false; }

    uint32_t GetCheckInterval() const { return m_CheckInterval; }
    /// "<settings key>\State".
    std::string GetStateKey() const;

    /// Checks on its own countdown whatever the port does: the item never opens its port, and
    /// a missing key must not end the checks (the outside program may create it later).
    void OnTimer(uint32_t elapsedMs) override { OnTick(elapsedMs); }

private:
    void Check();

    uint32_t m_CheckInterval = kFirstCheckMs;
    uint32_t m_CheckCountdown = kFirstCheckMs;
    int64_t m_LastWrite = 0;
    bool m_bState = true;
};
