// Interoperability: emberplus-connection 0.3.1's EmberServer (npm, locked in tests/interop/, run
// by tests/interop/run-node.sh with `npm ci`; tests/interop/emberplus_connection_provider.js) as
// the Ember+ provider of a "Gadget-Connector" connection of the running program, its matrix
// bound to a router layer. Its S101 decoder starts a frame at any FE and ends it at the next FF,
// so the own-format probe of the first requests costs it those requests: the connector sends
// them again once the link is known to speak S101. The tree is read on the first link, its
// parameters become gadget parameters with their values, the provider's changes arrive, a take
// goes out as one connection; after the provider drops the link the connector comes back in
// Ember+ mode (no own-format byte reaches the provider) and reads the tree again, each node's
// directory asked once.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "app/app_test_support.h"
#include "app/example_studio.h"
#include "comm/connection_attributes.h"
#include "comm/item_lifecycle.h"
#include "core/test_support.h"
#include "drivers/routers/layer_binding_codec.h"
#include "gadgets/gadget.h"
#include "gadgets/gadget_connector.h"
#include "gadgets/gadget_parameter.h"
#include "model/layer.h"
#include "model/signal.h"
#include "ember_provider_test_support.h"
#include "studio_test_support.h"

namespace emberplus_connection_interop_test {

using namespace std::chrono_literals;

constexpr char kConnectionName[] = "Connection Provider";

CSerial_XSwitch_GadgetConnector* FindConnector() { return ember_provider_test::FindConnector(kConnectionName); }

std::string WaitForLine(test_support::ChildProcess& provider, const std::string& prefix)
{
    return ember_provider_test::WaitForLine(provider, prefix, nullptr, 30s);
}

/// What the provider counted on its newest link.
struct LinkCount
{
    int link = 0;
    int bad = 0;         // frames its S101 decoder dropped
    int alive = 0;       // keep-alive responses received
    int takes = 0;       // matrix connection messages received
    std::map<std::string, int> dirs;  // GetDirectory requests per path ("root", "1", "1.6")
};

LinkCount Count(test_support::ChildProcess& provider)
{
    provider.WriteLine("count");
    std::istringstream line(WaitForLine(provider, "count "));
    LinkCount count;
    std::string word;
    while (line >> word) {
        const size_t eq = word.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = word.substr(0, eq);
        const std::string value = word.substr(eq + 1);
        if (key == "dirs") {
            std::istringstream entries(value);
            std::string entry;
            while (std::getline(entries, entry, ','))
                if (const size_t colon = entry.rfind(':'); colon != std::string::npos)
                    count.dirs[entry.substr(0, colon)] = std::stoi(entry.substr(colon + 1));
        } else if (key == "link" || key == "bad" || key == "alive" || key == "takes") {
            (key == "link" ? count.link : key == "bad" ? count.bad : key == "alive" ? count.alive : count.takes) =
                std::stoi(value);
        }
    }
    return count;
}

/// Polls the provider's count until `done` holds (the requests arrive while we ask).
std::optional<LinkCount> CountWhen(test_support::ChildProcess& provider, const std::function<bool(const LinkCount&)>& done)
{
    std::optional<LinkCount> last;
    studio_test::WaitFor(
        [&] {
            last = Count(provider);
            return done(*last);
        },
        60s);
    if (last && !done(*last))
        return std::nullopt;
    return last;
}

bool TreeAsked(const LinkCount& c)
{
    return c.dirs.count("root") && c.dirs.count("1") && c.dirs.count("1.6");
}

TEST(EmberPlusConnectionInterop, TheTreeIsReadOnEveryLinkInEmberPlusModeWithoutADirectoryStorm)
{
    test_support::ChildProcess provider(ember_provider_test::ProviderCommand("emberplus_connection_provider.js"));
    ASSERT_TRUE(provider.IsRunning());
    const std::string port = ember_provider_test::ProviderPort(provider);
    ASSERT_FALSE(port.empty()) << "npm ci or node failed";

    studio_test::StudioRun run;
    ASSERT_TRUE(ember_provider_test::WriteProviderStudio(run, kConnectionName, port, "/Studio/Router"));
    ASSERT_TRUE(run.Start());
    CmLayer* video = run.Layer("Video");
    ASSERT_NE(video, nullptr);

    // The first link: the provider's keep-alive request shows it speaks S101; the requests of the
    // probe go out again and the tree arrives.
    CGadget* studio = nullptr;
    const CGadget* router = nullptr;
    ASSERT_TRUE(studio_test::WaitFor(
        [&] {
            CGadget* root = GetRootGadget(run.Root())->FindChildByIdentifier(kConnectionName);
            studio = root ? root->FindChildByIdentifier("Studio") : nullptr;
            router = studio ? studio->FindChildByIdentifier("Router") : nullptr;
            return router && router->GetSourceKind() == 2 && studio->FindParameterByName("Enabled") != nullptr;
        },
        60s))
        << "the provider's tree did not arrive on the first link";
    CSerial_XSwitch_GadgetConnector* connector = FindConnector();
    ASSERT_NE(connector, nullptr);
    EXPECT_EQ(connector->GetMode(), eeGadgetMode_EmberPlus);
    EXPECT_EQ(studio->GetDeviceDescription(), "A small studio");

    // The parameters with their values, one of each kind.
    struct Expected
    {
        const char* name;
        std::string text;
    };
    const Expected parameters[] = {{"Gain", "-12"}, {"Level", "0.25"}, {"Label", "Cam 1"}, {"Mode", "On"}, {"Enabled", "true"}};
    for (const Expected& e : parameters) {
        CGadget_Parameter* p = studio->FindParameterByName(e.name);
        ASSERT_NE(p, nullptr) << e.name;
        EXPECT_TRUE(studio_test::WaitFor([&] { return p->HasValue(); })) << e.name;
        EXPECT_EQ(p->FormatValue(false, false), e.text) << e.name;
    }
    CGadget_Parameter* gain = studio->FindParameterByName("Gain");
    EXPECT_EQ(gain->GetCurrentValue(), -12.0);

    // The matrix bound to layer 0 with the provider's connection 0 <- 3.
    ASSERT_TRUE(studio_test::WaitFor([&] { return connector->GetLayerList().at(0)->matrix.load() == router; }));
    EXPECT_TRUE(studio_test::WaitFor([&] { return video->GetTarget(0)->GetSource() == video->GetSource(3); }))
        << "the matrix's connections as crosspoints";

    // Provider changes arrive: a value and a connection.
    provider.WriteLine("set 1.2 0.75");
    CGadget_Parameter* level = studio->FindParameterByName("Level");
    EXPECT_TRUE(studio_test::WaitFor([&] { return level->GetCurrentValue() == 0.75; }))
        << "the provider's change, value now " << level->GetCurrentValue();
    provider.WriteLine("connect 5 9");
    EXPECT_TRUE(studio_test::WaitFor([&] { return video->GetTarget(5)->GetSource() == video->GetSource(9); }))
        << "the provider's change of the matrix as a crosspoint";

    // A value set from here.
    studio->SendInteger(gain, -5);
    EXPECT_EQ(WaitForLine(provider, "value 1.1"), "value 1.1 -5");

    // A take: one ABSOLUTE connection, announced when the provider reports it.
    const int takesBefore = Count(provider).takes;
    EXPECT_TRUE(connector->SetCrosspoint(2, 9, 0));
    EXPECT_EQ(WaitForLine(provider, "take "), R"(take [{"target":2,"sources":[9],"operation":"ABSOLUTE"}])");
    EXPECT_TRUE(studio_test::WaitFor([&] { return video->GetTarget(2)->GetSource() == video->GetSource(9); }))
        << "the take did not come back";
    // The provider asks for a keep-alive once a second (its request at the link's opening can go
    // before its socket is set): a quick run gets here before the first answer is counted.
    LinkCount first = Count(provider);
    EXPECT_TRUE(studio_test::WaitFor([&] {
        first = Count(provider);
        return first.alive >= 1;
    })) << "the provider's keep-alive requests answered";
    EXPECT_EQ(first.takes, takesBefore + 1) << "one connection message for one take";
    EXPECT_EQ(first.link, 1);
    for (const char* path : {"root", "1", "1.6"})
        EXPECT_LE(first.dirs.count(path) ? first.dirs.at(path) : 0, 2) << path << ": asked once, again only "
                                                                           "for the probe";

    // The provider drops the link: the connector reconnects in Ember+ mode and reads the tree
    // again. The window is the rest of this test: a change and its arrival after the tree.
    provider.WriteLine("drop");
    EXPECT_EQ(WaitForLine(provider, "link 2"), "link 2");
    const std::optional<LinkCount> second = CountWhen(provider, [](const LinkCount& c) { return c.link == 2 && TreeAsked(c); });
    ASSERT_TRUE(second) << "the tree was not asked for on the second link";
    // The peer's close restarted the connection's item: the new connector keeps the mode.
    connector = FindConnector();
    ASSERT_NE(connector, nullptr);
    EXPECT_EQ(connector->GetMode(), eeGadgetMode_EmberPlus) << "the mode survives the reconnection";
    provider.WriteLine("set 1.2 0.5");
    EXPECT_TRUE(studio_test::WaitFor([&] { return level->GetCurrentValue() == 0.5; }))
        << "a change on the second link, value now " << level->GetCurrentValue();
    provider.WriteLine("connect 7 4");
    EXPECT_TRUE(studio_test::WaitFor([&] { return video->GetTarget(7)->GetSource() == video->GetSource(4); }));
    const LinkCount after = Count(provider);
    EXPECT_EQ(after.link, 2);
    EXPECT_EQ(after.bad, 0) << "no own-format frame on a link known to speak S101";
    for (const char* path : {"root", "1", "1.6"})
        EXPECT_EQ(after.dirs.count(path) ? after.dirs.at(path) : 0, 1) << path << ": one request per link";
    EXPECT_EQ(after.dirs.size(), 3u) << "only the nodes on the layer's path and the matrix";

    provider.WriteLine("stop");
    EXPECT_EQ(WaitForLine(provider, "stopped"), "stopped");
}

}  // namespace emberplus_connection_interop_test
