// Interoperability: node-emberplus 3.0.8's EmberServer (npm, locked in tests/interop/, run by
// tests/interop/run-node.sh with `npm ci`; tests/interop/ember_provider.js) as an Ember+ provider
// of a "Gadget-Connector" connection of the running program. The connector walks its tree into
// gadgets (the provider's answer is longer than one package), subscribes, sets a parameter of
// each kind, follows the provider's own changes of values and of its matrix (reported as
// crosspoints of the bound layer), sends a take that comes back as a report, invokes the
// provider's function Recall through an Ember+ function module set on the published tree, and
// sets the gadgets offline when the provider stops (an invoke then sends nothing).

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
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
#include "modules/ember_function.h"
#include "ember/ember_container.h"
#include "gadgets/reflect_hub.h"
#include "gadgets/reflect_test_support.h"
#include "ember_provider_test_support.h"
#include "studio_test_support.h"

namespace gadget_connector_interop_test {

using namespace std::chrono_literals;

constexpr char kConnectionName[] = "Provider";

using ember_provider_test::WaitForLine;

CSerial_XSwitch_GadgetConnector* FindConnector() { return ember_provider_test::FindConnector(kConnectionName); }

TEST(GadgetConnectorInterop, AnEmberPlusProviderBecomesGadgetsAndARouterLayer)
{
    test_support::ChildProcess provider(ember_provider_test::ProviderCommand("ember_provider.js"));
    ASSERT_TRUE(provider.IsRunning());
    const std::string port = ember_provider_test::ProviderPort(provider);
    ASSERT_FALSE(port.empty()) << "npm ci or node failed";

    studio_test::StudioRun run;
    ASSERT_TRUE(ember_provider_test::WriteProviderStudio(run, kConnectionName, port, "/Studio/Router"));
    ASSERT_TRUE(run.Start());
    CmLayer* video = run.Layer("Video");
    ASSERT_NE(video, nullptr);

    // The walk: the root's directory, then the node on the layer's path with its parameters and
    // the matrix, whose connections become crosspoints of the bound layer. The answer comes in
    // several packages: the wait is for every part read below.
    CGadget* studio = nullptr;
    CGadget_Parameter* gain = nullptr;
    const CGadget* router = nullptr;
    ASSERT_TRUE(studio_test::WaitFor([&] {
        CGadget* root = GetRootGadget(run.Root())->FindChildByIdentifier(kConnectionName);
        studio = root ? root->FindChildByIdentifier("Studio") : nullptr;
        gain = studio ? studio->FindParameterByName("Gain") : nullptr;
        router = studio ? studio->FindChildByIdentifier("Router") : nullptr;
        return gain != nullptr && router != nullptr && router->GetSourceKind() == 2 &&
               studio->FindParameterByName("Label") != nullptr && studio->GetDeviceDescription().size() == 1500u;
    })) << "the provider's tree did not arrive"
        << (router ? ", matrix source kind " + std::to_string(router->GetSourceKind()) : std::string());
    CSerial_XSwitch_GadgetConnector* connector = FindConnector();
    ASSERT_NE(connector, nullptr);
    EXPECT_EQ(connector->GetMode(), eeGadgetMode_EmberPlus);
    EXPECT_EQ(studio->GetDeviceDescription().size(), 1500u) << "an answer of several packages";
    EXPECT_EQ(gain->GetCurrentValue(), -12.0);
    // node-emberplus answers a matrix's directory with an empty connection collection (its
    // qualified copy loses them), so the first state comes with the provider's first change;
    // the connector has subscribed to the matrix by asking for its connections.
    ASSERT_TRUE(studio_test::WaitFor([&] { return connector->GetLayerList().at(0)->matrix.load() == router; }))
        << "the matrix of /Studio/Router bound to layer 0";
    provider.WriteLine("connect 5 9");
    EXPECT_TRUE(studio_test::WaitFor([&] { return video->GetTarget(5)->GetSource() == video->GetSource(9); }))
        << "the provider's change of the matrix as a crosspoint";

    // A value of each kind set from here changes the provider's parameter.
    CGadget_Parameter* level = studio->FindParameterByName("Level");
    CGadget_Parameter* mode = studio->FindParameterByName("Mode");
    CGadget_Parameter* label = studio->FindParameterByName("Label");
    ASSERT_TRUE(level && mode && label);
    studio->SendInteger(gain, -5);
    EXPECT_EQ(WaitForLine(provider, "value 0.0"), "value 0.0 -5");
    studio->SendReal(level, 0.5);
    EXPECT_EQ(WaitForLine(provider, "value 0.1"), "value 0.1 0.5");
    studio->SendInteger(mode, 2);
    EXPECT_EQ(WaitForLine(provider, "value 0.2"), "value 0.2 2");
    studio->SendString(label, "Cam 2");
    EXPECT_EQ(WaitForLine(provider, "value 0.3"), "value 0.3 Cam 2");

    // Subscribed, the provider's own change arrives.
    level->AddSubscriber();
    level->UpdateSubscription();
    ASSERT_TRUE(studio_test::WaitFor([&] { return level->IsSubscribed(); }));
    // The provider may read its command before our subscription: it repeats the change until the
    // value arrives.
    bool followed = false;
    for (int attempt = 0; attempt < 20 && !followed; ++attempt) {
        provider.WriteLine("set 0.1 0.75");
        followed = studio_test::WaitFor([&] { return level->GetCurrentValue() == 0.75; }, 500ms);
    }
    EXPECT_TRUE(followed) << "the provider's change, value now " << level->GetCurrentValue();

    // A take on the bound layer changes the provider's matrix and comes back as a report.
    EXPECT_TRUE(connector->SetCrosspoint(2, 9, 0));
    EXPECT_TRUE(studio_test::WaitFor([&] { return video->GetTarget(2)->GetSource() == video->GetSource(9); }))
        << "the take did not come back";

    // An Ember+ function module on the provider's function: a client's "invoke" on the published
    // tree reaches the function's handler with the stored arguments.
    CGadget_Parameter* recall = nullptr;
    ASSERT_TRUE(studio_test::WaitFor([&] {
        recall = studio->FindParameterByName("Recall");
        return recall && recall->GetFunctionDeclaration();
    })) << "the provider's function as a parameter";
    auto* function = new CModule_EmberPlusFunction(&run.Root().GetCommissioner());
    function->SetName("Recall Shot");
    function->SetFunction(recall);
    function->SetArguments({{"Level", CModule_EmberPlusFunction::eeInteger, "12"},
                            {"Label", CModule_EmberPlusFunction::eeString, "A"}});
    run.Root().GetModules().AddTail(function);
    reflect_test::InvokeModule(*function);
    EXPECT_EQ(WaitForLine(provider, "invoke"), "invoke [12,\"A\"]");

    // The provider stops: the gadgets go offline.
    EXPECT_TRUE(studio->IsOnline());
    provider.WriteLine("stop");
    EXPECT_EQ(WaitForLine(provider, "stopped"), "stopped");
    EXPECT_TRUE(studio_test::WaitFor([&] { return !studio->IsOnline(); }));
    EXPECT_FALSE(function->Invoke()) << "an offline function is not invoked";
    level->RemoveSubscriber();
}

}  // namespace gadget_connector_interop_test
