/*
 * Derives a link state from the last-write time of a settings key. OnTick counts down to Check,
 * which compares the key's time with m_LastWrite, reports the result and takes the next interval
 * from the key's TTL.
 */
#include "drivers/displays/registry_state_item.h"

#include "comm/communication_service.h"
#include "comm/connection_attributes.h"
#include "comm/protocol_table.h"
#include "engine/count_down_timeout.h"
#include "platform/settings_store.h"

MV_IMPLEMENT_DYNCREATE(CSerial_Special, CSerial_AdminItem)
MV_REGISTER_DRIVER(CSerial_Special)

CSerial_Special::~CSerial_Special() { CSerial_Admin::UnregisterInterfaces(this); }

void CSerial_Special::Initialize() { CSerial_Admin::RegisterInterfaces(this); }

std::string CSerial_Special::GetStateKey() const { return GetSettingsKey() + "\\State"; }

void CSerial_Special::OnTick(uint32_t elapsedMs)
{
    if (!CountDownTimeout(m_CheckCountdown, elapsedMs))
        return;
    // Rewound before Check, so its early returns still leave a next check scheduled; Check may
    // replace the value with the TTL.
    m_CheckCountdown = m_CheckInterval;
    Check();
}

void CSerial_Special::Check()
{
    platform::SettingsStore* store = CSerial_Admin::GetSettingsStore();
    if (!store || GetSettingsKey().empty())
    {
        m_bState = false;
        return;
    }
    store->RefreshIfChanged();  // the outside program writes the file, not this process
    const std::string stateKey = GetStateKey();
    if (!store->KeyExists(GetSettingsRoot()) || !store->KeyExists(stateKey))
    {
        m_bState = false;
        return;
    }
    const auto written = store->LastWriteTime(stateKey);
    const int64_t stamp = written ? written->time_since_epoch().count() : 0;
    if (!written || stamp == m_LastWrite)
    {
        // Read before the loss is reported: the first stale check after a good link leaves the
        // connection open, and the next one closes it.
        m_bState = IsItemOnline();
        ReportCommState(false);
        return;
    }
    // 0 means no write time has been taken yet, so the first one is only stored.
    if (m_LastWrite != 0)
    {
        // Reports the state from before this rewrite. After a missing key that is false, and only
        // the following rewrite reports good.
        ReportCommState(m_bState);
        m_bState = true;
    }
    m_LastWrite = stamp;
    // A TTL of 0 would stop the checks for good; it counts as the default.
    const uint32_t ttl = store->GetDword(stateKey, "TTL", kDefaultTtlMs);
    m_CheckInterval = m_CheckCountdown = ttl != 0 ? ttl : kDefaultTtlMs;
}
