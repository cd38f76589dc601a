#pragma once

// Fixtures the communication-core tests share: a settings store in a temporary folder that the
// service and the configured connections use, and a driver class registered under a name of
// the protocol table. For test programs only.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "comm/admin_item.h"
#include "comm/communication_service.h"
#include "comm/configured_connections.h"
#include "comm/connection_attributes.h"
#include "comm/item_lifecycle.h"
#include "comm/protocol_table.h"
#include "core/test_support.h"
#include "platform/settings_store.h"

namespace comm_test
{

using test_support::TempFolder;

/// A settings store in a temporary folder, installed as the service's store (and so the
/// connections'), with the connection list and the storage folder reset around the test.
class SettingsFixture : public ::testing::Test
{
protected:
    SettingsFixture()
        : m_Store(std::make_unique<platform::SettingsStore>(m_Folder.Path() / "settings.txt"))
    {
        CSerial_Admin::SetSettingsStore(m_Store.get());
        // The communication tests address the sections at the store's root.
        SetSettingsRoot({});
        CConnection::SetStorageFolder(m_Folder.Path() / "Storage");
        std::filesystem::create_directories(m_Folder.Path() / "Storage");
    }
    ~SettingsFixture() override
    {
        CConnection::shutdownConnections();
        CConnection::SetStorageFolder({});
        CSerial_Admin::SetSettingsStore(nullptr);
        SetSettingsRoot(std::string(kApplicationSettingsRoot));
    }

    platform::SettingsStore& Store() { return *m_Store; }
    const std::filesystem::path& Folder() const { return m_Folder.Path(); }
    /// Opens the store file again (what a restart of the program sees).
    void ReopenStore()
    {
        CSerial_Admin::SetSettingsStore(nullptr);
        m_Store.reset();
        m_Store = std::make_unique<platform::SettingsStore>(m_Folder.Path() / "settings.txt");
        CSerial_Admin::SetSettingsStore(m_Store.get());
    }

private:
    TempFolder m_Folder;
    std::unique_ptr<platform::SettingsStore> m_Store;
};

/// A driver that does nothing but count what the base asks of it.
class CTestDriver : public CSerial_AdminItem
{
public:
    static CObject* Create() { return new CTestDriver; }
    void Initialize() override
    {
        ++initialized;
        if (OnInitialize())
            OnInitialize()(this);
    }
    /// Called from every Initialize (tests that wait for items made on I/O threads).
    static std::function<void(CTestDriver*)>& OnInitialize()
    {
        static std::function<void(CTestDriver*)> hook;
        return hook;
    }
    void LoadSettings() override { ++settingsLoaded; }
    /// Counts the bytes read, and those read while the item was not in the item list.
    void ReceiveByte(uint8_t) override
    {
        const std::vector<CSerial_AdminItem*> listed = CSerial_Admin::GetItems();
        if (std::find(listed.begin(), listed.end(), this) == listed.end())
            ++bytesReadUnlisted;
        ++bytesRead;
    }
    void OnBecomeStandby() override { ++becameStandby; }
    void OnBecomePrimary() override { ++becamePrimary; }
    void RequestActiveState() override { ++activeRequested; }

    int initialized = 0;
    int settingsLoaded = 0;
    int becameStandby = 0;
    int becamePrimary = 0;
    int activeRequested = 0;
    std::atomic<int> bytesRead{0};
    std::atomic<int> bytesReadUnlisted{0};
};

/// Registers CTestDriver with the driver factory under `className` while it lives.
/// Registers a test driver under a class name for the scope; a real driver registered under that
/// name stands aside meanwhile and is registered again at the end.
class ScopedTestDriverClass
{
public:
    explicit ScopedTestDriverClass(const char* className)
        : m_Class{className, 0xFFFF, &CTestDriver::Create, MV_RUNTIME_CLASS(CSerial_AdminItem)},
          m_pReal(FindDriverClass(className))
    {
        if (m_pReal)
            UnregisterDriverClass(m_pReal);
        EXPECT_TRUE(RegisterDriverClass(&m_Class));
    }
    ~ScopedTestDriverClass()
    {
        UnregisterDriverClass(&m_Class);
        if (m_pReal)
            RegisterDriverClass(m_pReal);
    }
    ScopedTestDriverClass(const ScopedTestDriverClass&) = delete;
    ScopedTestDriverClass& operator=(const ScopedTestDriverClass&) = delete;

    const CRuntimeClass* Class() const { return &m_Class; }

private:
    CRuntimeClass m_Class;
    const CRuntimeClass* m_pReal = nullptr;
};

/// Terminates every item and ticks until the lifecycle has deleted them.
inline void DrainItems()
{
    std::vector<CSerial_AdminItem*> all;
    CSerial_Admin::ForEachItem([&](CSerial_AdminItem& item) { all.push_back(&item); });
    for (CSerial_AdminItem* item : all)
        CSerial_Admin::ItemTerminate(item);
    for (int n = 0; n < 1000 && (CSerial_Admin::HasLifecycleWork() || !CSerial_Admin::GetItems().empty()); ++n)
        CSerial_Admin::RestartSupervisor(2);
    CSerial_Admin::ResetForTesting();
}

}  // namespace comm_test
