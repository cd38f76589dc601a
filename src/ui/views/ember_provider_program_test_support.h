#pragma once

// Test-only helpers of the editor tests that run the program against an outside Ember+ provider
// (tests/interop/ember_provider.js, node-emberplus run by tests/interop/run-node.sh): the example
// studio with a "Gadget-Connector" connection to the provider, the program started on it, and
// the provider's lines read while the editor's events run.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "app/app_test_support.h"
#include "app/editor/editor_program_test_support.h"
#include "app/editor/editor_test_support.h"
#include "app/example_studio.h"
#include "comm/connection_attributes.h"
#include "core/test_support.h"
#include "platform/guid.h"
#include "platform/settings_store.h"

namespace ember_provider_program {

/// The provider process (npm ci on its first start may take long).
inline test_support::ChildProcess StartProvider()
{
    return test_support::ChildProcess(
        {"/bin/bash", test_support::SourceDir() + "/tests/interop/run-node.sh", "ember_provider.js"});
}

/// The port of the provider's first line "port N"; empty when npm or node failed.
inline std::string ProviderPort(test_support::ChildProcess& provider)
{
    const std::optional<std::string> ready = provider.ReadLine(std::chrono::seconds(120));
    return ready && ready->rfind("port ", 0) == 0 ? ready->substr(5) : std::string();
}

/// The provider's next line that starts with `prefix` within 10 s (the editor's events run
/// meanwhile), or a text saying none came.
inline std::string WaitForLine(test_support::ChildProcess& provider, const std::string& prefix)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end)
    {
        editor_test::Drain();
        const std::optional<std::string> line = provider.ReadLine(std::chrono::milliseconds(100));
        if (line && line->rfind(prefix, 0) == 0)
            return *line;
    }
    return "<no line \"" + prefix + "\">";
}

/// The example studio in `home` with a "Gadget-Connector" connection named `name` to the
/// provider on 127.0.0.1:`port`, and the program with the editor started on it in `shell`
/// (callers: ASSERT_NO_FATAL_FAILURE).
inline void StartOnTheExampleWithProvider(const editor_test::ScopedProgramHome& home,
                                          std::unique_ptr<CApplicationShell>& shell, const std::string& name,
                                          const std::string& port)
{
    example_studio::SResult made;
    std::string error;
    ASSERT_TRUE(example_studio::BuildExampleStudio(home.DataRoot(), app_test::FreePortExampleOptions(), made, error))
        << error;
    {
        platform::SettingsStore store(made.settingsFile);
        const std::string key = ConnectionKeyPath("Gadget-Connector on 127.0.0.1:" + port);
        ASSERT_FALSE(example_studio::WriteConnection(store, key, name, "127.0.0.1:" + port,
                                                     platform::ToString(platform::NewGuid(), true), false));
        ASSERT_FALSE(store.Flush());
    }
    shell = editor_test::MakeProgramShell();
    ASSERT_TRUE(shell->InitInstance());
    ASSERT_NE(shell->Editor(), nullptr);
    ASSERT_NE(shell->Document(), nullptr);
}

}  // namespace ember_provider_program
