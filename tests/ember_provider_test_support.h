#pragma once

// Test-only helpers of the scenario tests that run an outside Ember+ provider (a node script of
// tests/interop/) for a "Gadget-Connector" connection of a running program.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/app_test_support.h"
#include "app/example_studio.h"
#include "comm/connection_attributes.h"
#include "comm/item_lifecycle.h"
#include "core/test_support.h"
#include "drivers/routers/layer_binding_codec.h"
#include "gadgets/gadget_connector.h"
#include "model/layer.h"
#include "studio_test_support.h"

namespace ember_provider_test {

/// The connector of the connection named `name`, or null. The item is restarted when its TCP
/// peer closes: look it up again after a reconnection.
inline CSerial_XSwitch_GadgetConnector* FindConnector(const std::string& name)
{
    CSerial_XSwitch_GadgetConnector* found = nullptr;
    CSerial_Admin::ForEachItem([&](CSerial_AdminItem& item) {
        auto* c = dynamic_cast<CSerial_XSwitch_GadgetConnector*>(&item);
        if (c && c->GetConnection() && c->GetConnection()->GetName() == name)
            found = c;
    });
    return found;
}

/// The provider's next line that starts with `prefix`, within the limit; the lines passed over
/// are added to `skipped` when given.
inline std::string WaitForLine(test_support::ChildProcess& provider, const std::string& prefix,
                               std::vector<std::string>* skipped = nullptr,
                               std::chrono::seconds limit = std::chrono::seconds(10))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        const std::optional<std::string> line = provider.ReadLine(std::chrono::milliseconds(200));
        if (line && line->rfind(prefix, 0) == 0)
            return *line;
        if (line && skipped)
            skipped->push_back(*line);
    }
    return "<no line \"" + prefix + "\">";
}

/// The arguments that run tests/interop/`script` with its locked packages.
inline std::vector<std::string> ProviderCommand(const std::string& script)
{
    return {"/bin/bash", test_support::SourceDir() + "/tests/interop/run-node.sh", script};
}

/// The port of the provider's first line "port N" (npm ci may take long); empty when it failed.
inline std::string ProviderPort(test_support::ChildProcess& provider)
{
    const std::optional<std::string> ready = provider.ReadLine(std::chrono::seconds(120));
    return ready && ready->rfind("port ", 0) == 0 ? ready->substr(5) : std::string();
}

/// Writes the run's configuration: a physical layer "Video" of 16 and a "Gadget-Connector"
/// connection named `name` to 127.0.0.1:`port`, its layer 0 bound to "Video" on the matrix at
/// `oid`.
inline bool WriteProviderStudio(studio_test::StudioRun& run, const std::string& name, const std::string& port,
                                const std::string& oid)
{
    return run.Write([](CMatrix& root) { example_studio::AddPhysicalLayer(root, "Video", 16); },
                     [&](platform::SettingsStore& store, CMatrix& root) {
                         const std::string key = ConnectionKeyPath("Gadget-Connector on 127.0.0.1:" + port);
                         example_studio::WriteConnection(store, key, name, "127.0.0.1:" + port,
                                                         platform::ToString(platform::NewGuid(), true), false);
                         CmLayer* video = studio_test::LayerNamed(root, "Video");
                         ASSERT_NE(video, nullptr);
                         example_studio::SetItemString(store, key, layer_binding::AssociatedName(0, 0),
                                                       video->GetRsn().Format());
                         example_studio::SetItemString(store, key, "Layer-00/Oid", oid);
                     });
}

}  // namespace ember_provider_test
