// What the benchmarks of the communication setup share: 1,000 configured connections (four
// protocols, serial and TCP ports, some in link groups) in a settings store of their own.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "comm/communication_service.h"
#include "comm/configured_connections.h"
#include "comm/connection_attributes.h"
#include "comm/connection_tree_model.h"
#include "comm/item_lifecycle.h"
#include "platform/settings_store.h"

namespace connection_bench {

inline constexpr int kConnections = 1000;

/// A folder of its own below the temporary folder, removed with its contents.
class BenchFolder
{
public:
    BenchFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "morvantis-settings-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()))
            m_Path = pattern;
    }
    ~BenchFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_Path, ec);
    }
    const std::filesystem::path& Path() const { return m_Path; }

private:
    std::filesystem::path m_Path;
};

class Setup
{
public:
    Setup() : m_Store(m_Folder.Path() / "settings.txt")
    {
        CSerial_Admin::SetSettingsStore(&m_Store);
        SetSettingsRoot({});
        CSerial_Admin::ResetConnectionSource();
        const char* protocols[] = {"TSL-UMDs", "X-Switch-Network", "Tally-Kahuna360", "Gadget-Connector"};
        {
            platform::SettingsStore::Batch batch(m_Store);
            for (int i = 0; i < kConnections; ++i)
            {
                const std::string port = i % 2 ? "ttyS" + std::to_string(i) : "10.0." + std::to_string(i / 250) + "." +
                                                                                 std::to_string(i % 250) + ":5000";
                const std::string name = std::string(protocols[i % 4]) + " on " + port;
                m_Store.SetString(ConnectionKeyPath(name), "Port", port);
                m_Store.SetString(ConnectionKeyPath(name), "Type", "Vendor\rModel " + std::to_string(i));
                if (i % 10 == 1)
                    m_Store.SetString(ConnectionKeyPath(name), "Link", "group " + std::to_string(i / 100));
            }
        }
        {
            // Initialising writes values back to the store: in one write, not one synced file
            // write per connection (minutes of disk time before the first round).
            platform::SettingsStore::Batch batch(m_Store);
            CConnection::Initialize();
        }
    }
    ~Setup()
    {
        CConnection::shutdownConnections();
        CSerial_Admin::SetSettingsStore(nullptr);
        SetSettingsRoot(std::string(kApplicationSettingsRoot));
    }

    CConnectionTreeModel::SSources Sources() const
    {
        CConnectionTreeModel::SSources sources;
        sources.serialPorts = [] { return std::vector<SSerialPortEntry>{{"ttyS0", "/dev/ttyS0"}}; };
        sources.networkPorts = [] { return std::vector<std::pair<std::string, std::string>>{}; };
        sources.computerName = "bench";
        return sources;
    }
    platform::SettingsStore& Store() { return m_Store; }
    /// The folder of the settings file ("settings.txt") and its backup.
    const std::filesystem::path& Folder() const { return m_Folder.Path(); }

private:
    BenchFolder m_Folder;
    platform::SettingsStore m_Store;
};

}  // namespace connection_bench
