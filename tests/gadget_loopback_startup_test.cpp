// The system connector "Local-Gadget-Loopback" through the real start-up: the communication core
// makes it on the gadget listener's port, and the program's own published tree appears as gadgets
// under "%Local", with values that follow what the publisher publishes.

#include <gtest/gtest.h>

#include "app/app_test_support.h"
#include "comm/item_lifecycle.h"
#include "comm/system_listeners.h"
#include "ember/ember_container.h"
#include "gadgets/gadget.h"
#include "gadgets/gadget_connector.h"
#include "gadgets/gadget_parameter.h"
#include "gadgets/reflect_hub.h"
#include "studio_test_support.h"

namespace gadget_loopback_startup_test {

constexpr uint32_t kLevelParameter = 7;

// A published object under the root "Modules": its directory holds one parameter.
class CModuleTarget final : public CReflectTarget
{
public:
    ~CModuleTarget() override { CReflectHub::UnregisterTarget(this); }
    void HandleReflectRequest(const CEmber_Container& request, CEmber_Container& answer) override
    {
        if (request.FindChild(kEmberClassApplication, eeEmberField_GetDirectory)) {
            auto* level = new CGlow_Parameter(kLevelParameter, "Level");
            level->AddIdentifier("Level");
            level->AddIntegerValue(5);
            answer.AddChild(level);
        }
    }
};

CSerial_XSwitch_GadgetConnector* FindLoopback()
{
    CSerial_XSwitch_GadgetConnector* found = nullptr;
    CSerial_Admin::ForEachItem([&](CSerial_AdminItem& item) {
        if (auto* c = dynamic_cast<CSerial_XSwitch_GadgetConnector*>(&item); c && c->GetDisplayName() == "Local-Gadget-Loopback")
            found = c;
    });
    return found;
}

TEST(GadgetLoopbackStartup, TheProgramReadsItsOwnPublishedTreeUnderLocal)
{
    const uint16_t port = app_test::FreeLoopbackPort();
    ASSERT_NE(port, 0);
    const app_test::ScopedSystemListenerPorts listenerPorts({0, 0, port});
    {
        studio_test::StudioRun run;
        ASSERT_TRUE(run.Write([](CMatrix&) {}, [](platform::SettingsStore&, CMatrix&) {}));
        ASSERT_TRUE(run.Start());
        CModuleTarget module;
        ASSERT_TRUE(CReflectHub::RegisterTarget(&module, "Modules"));
        CSerial_XSwitch_GadgetConnector* loopback = FindLoopback();
        ASSERT_NE(loopback, nullptr) << "the communication core made the loopback connector";
        EXPECT_EQ(loopback->GetGadgetRootName(), "%Local") << "initialised before it was named";

        CGadget* local = nullptr;
        CGadget* modules = nullptr;
        ASSERT_TRUE(studio_test::WaitFor([&] {
            local = GetRootGadget(run.Root())->FindChildByIdentifier("%Local");
            modules = local ? local->FindChildByIdentifier("Modules") : nullptr;
            return modules != nullptr;
        })) << "the roots of the own tree are listed under %Local";
        EXPECT_EQ(loopback->GetMode(), eeGadgetMode_OwnTree);
        EXPECT_TRUE(local->IsOnline());

        // Asked for its directory, the node's parameter arrives with its value; a published
        // value follows.
        modules->RequestDirectory();
        CGadget_Parameter* level = nullptr;
        ASSERT_TRUE(studio_test::WaitFor([&] {
            level = modules->FindParameterByName("Level");
            return level && level->GetCurrentValue() == 5.0;
        }));
        module.PublishInteger(kLevelParameter, 42);
        EXPECT_TRUE(studio_test::WaitFor([&] { return level->GetCurrentValue() == 42.0; }));
    }
}

}  // namespace gadget_loopback_startup_test
