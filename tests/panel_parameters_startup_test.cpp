// Panel keys, the panel's encoder, motor faders and key scripts on real device parameters,
// through the real start-up of the example studio: the program's own published tree comes back
// over "Local-Gadget-Loopback" as gadget parameters ("%Local\Modules"), the simulated panel on
// "Listener: Panels" is bound to "Studio A", and what its keys, its encoder and the faders do
// reaches the publisher of the parameters as new values.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/example_studio.h"
#include "drivers/routers/xswitch_dummy.h"
#include "comm/system_listeners.h"
#include "ember/ember_container.h"
#include "ember/ember_node.h"
#include "gadgets/gadget.h"
#include "gadgets/gadget_parameter.h"
#include "gadgets/reflect_hub.h"
#include "model/layer.h"
#include "model/meta_object.h"
#include "model/signal.h"
#include "panels/button_bitmap.h"
#include "panels/link/panel_link_test_support.h"
#include "panels/model/key_function.h"
#include "panels/model/panel.h"
#include "panels/model/panel_button.h"
#include "panels/model/panel_page.h"
#include "panels/runtime/panel_context.h"
#include "panel_keys_test_support.h"
#include "studio_test_support.h"

namespace panel_parameters_startup_test {

using panel_link_test::SimulatedPanel;
using studio_test::ConnectLoopback;

constexpr uint32_t kLevel = 7;
constexpr uint32_t kMode = 8;
/// Studio A's last source key works the level, the one before it the mode.
constexpr int32_t kLevelSlot = example_studio::kPanelSourceKeys + 7;
constexpr int32_t kModeSlot = example_studio::kPanelSourceKeys + 6;

/// A published device under "Modules": a level (0 to 100) and a mode of three names; a value a
/// client sets is taken and published back, as a device reports what it was set to.
class CDevice final : public CReflectTarget
{
public:
    ~CDevice() override { CReflectHub::UnregisterTarget(this); }

    void HandleReflectRequest(const CEmber_Container& request, CEmber_Container& answer) override
    {
        if (request.FindChild(kEmberClassApplication, eeEmberField_GetDirectory))
        {
            auto* level = new CGlow_Parameter(kLevel, "Level");
            level->AddIdentifier("Level");
            level->AddIntegerValue(level_.load());
            level->SetRange(0, 100);
            level->AddWritable(true);
            answer.AddChild(level);
            auto* mode = new CGlow_Parameter(kMode, "Mode");
            mode->AddIdentifier("Mode");
            mode->AddIntegerValue(mode_.load());
            mode->AddEnumeration("Off\nAuto\nOn");
            mode->AddWritable(true);
            answer.AddChild(mode);
            return;
        }
        for (uint32_t number : {kLevel, kMode})
            if (const auto* parameter = dynamic_cast<const CEmber_Container*>(request.FindChild(kEmberClassPrivate, number)))
                if (const auto* value = dynamic_cast<const CEmber_Leaf_IntegerBase*>(
                        parameter->FindChild(kEmberClassApplication, eeEmberField_Value)))
                {
                    const auto set = static_cast<int32_t>(value->GetValue64());
                    (number == kLevel ? level_ : mode_).store(set);
                    ++writes_;
                    PublishInteger(number, set);
                }
    }

    /// The device's own level changes: it keeps the new value, so a later directory answer (the
    /// program asks again when it starts watching the parameter) says the same, and publishes it.
    void ChangeLevel(int32_t level)
    {
        level_.store(level);
        PublishInteger(kLevel, level);
    }

    std::atomic<int32_t> level_{50};
    std::atomic<int32_t> mode_{0};
    std::atomic<int> writes_{0};
};

class PanelParametersStartup : public ::testing::Test
{
protected:
    void SetUp() override
    {
        example_studio::SOptions options = app_test::FreePortExampleOptions();
        options.tslPort = studio_test::FreeLoopbackPort();
        example_studio::SResult generated;
        ASSERT_TRUE(m_Run.WriteExample(options, generated));
        SSystemListenerPorts ports;
        ports.panels = m_PanelsPort = studio_test::FreeLoopbackPort();
        ports.interconnect = 0;
        do
            ports.gadgets = studio_test::FreeLoopbackPort();
        while (ports.gadgets == ports.panels);
        ports.bindAddress = INADDR_LOOPBACK;
        m_PreviousPorts = SetSystemListenerPorts(ports);
        ASSERT_TRUE(m_Run.Start());
        ASSERT_TRUE(CReflectHub::RegisterTarget(&m_Device, "Modules"));
        m_Panel = FindPanelOwningNumber(m_Run.Root(), example_studio::kPanelNumber);
        ASSERT_NE(m_Panel, nullptr);
        m_Context = m_Panel->PeekContext();
        ASSERT_NE(m_Context, nullptr);

        CGadget* modules = nullptr;
        ASSERT_TRUE(WaitFor([&] {
            CGadget* local = GetRootGadget(m_Run.Root())->FindChildByIdentifier("%Local");
            modules = local ? local->FindChildByIdentifier("Modules") : nullptr;
            return modules != nullptr;
        })) << "the own tree did not come back under %Local";
        modules->RequestDirectory();
        ASSERT_TRUE(WaitFor([&] {
            m_Level = modules->FindParameterByName("Level");
            m_Mode = modules->FindParameterByName("Mode");
            return m_Level && m_Mode && m_Level->GetCurrentValue() == 50.0 && m_Mode->HasValue() &&
                   m_Level->IsWritable() && m_Mode->HasEnumeration();
        })) << "the device's parameters did not arrive";
        SetControlKey(kLevelSlot, m_Level);
        SetControlKey(kModeSlot, m_Mode);
    }

    void TearDown() override
    {
        CReflectHub::UnregisterTarget(&m_Device);
        SetSystemListenerPorts(m_PreviousPorts);
    }

    void SetControlKey(int32_t slot, CGadget_Parameter* parameter)
    {
        CPanel_Button* key = m_Panel->GetItem(slot)->GetOrCreateKey(0);
        key->SetFunction(eeKey_Control);
        key->SetAttachedComponent(parameter);
    }
    CPanel_Button* KeyOf(int32_t slot) { return m_Panel->GetItem(slot)->GetOrCreateKey(0); }

    bool WaitFor(const std::function<bool()>& condition)
    {
        return studio_test::WaitPumping(m_Run, condition, std::chrono::seconds(20));
    }

    /// A simulated panel on the panels' listener, bound to Studio A.
    bool BindPanel(SimulatedPanel& panel)
    {
        const uint64_t studioRsn = m_Panel->GetRsn().GetValue();
        return WaitFor([&] {
            for (const panel_link_test::SRender& render : panel.Renders())
                if (const panel_link_test::SElement* node = render.Find(0x1000); node && node->NodeValue() == studioRsn)
                    return true;
            return false;
        });
    }

    studio_test::StudioRun m_Run;
    SSystemListenerPorts m_PreviousPorts;
    uint16_t m_PanelsPort = 0;
    CDevice m_Device;
    CPanel* m_Panel = nullptr;
    CPanel_Context* m_Context = nullptr;
    CGadget_Parameter* m_Level = nullptr;
    CGadget_Parameter* m_Mode = nullptr;
};

TEST_F(PanelParametersStartup, ThePanelsEncoderAFaderAndAKeyChangeTheDevicesParameters)
{
    SimulatedPanel panel;
    int fd = -1;
    ASSERT_TRUE(WaitFor([&] { return (fd = ConnectLoopback(m_PanelsPort)) >= 0; }));
    s101_test::DeviceOnDescriptor served(panel.Device(), fd);
    ASSERT_TRUE(BindPanel(panel)) << "the simulated panel was not bound to Studio A";

    // The level's key makes it the panel's control parameter; the panel's encoder turns it.
    panel.Press(kLevelSlot);
    panel.Release(kLevelSlot);
    ASSERT_TRUE(WaitFor([&] { return m_Context->GetControlComponent() == m_Level; }));
    panel.Send({panel.Address(), 0xC2, 0x05, 0x00});  // +5 steps
    EXPECT_TRUE(WaitFor([&] { return m_Device.level_ == 55; })) << "the encoder did not reach the device";
    EXPECT_TRUE(WaitFor([&] { return m_Level->GetCurrentValue() == 55.0; })) << "the device's report came back";

    // A motor fader of the panel: a fader module reports itself, then its fader 2 (the slot
    // after the encoder offset, made the level's key) stands a quarter of the way up (16 is the
    // bottom, 2032 the top).
    const int32_t faderSlot = m_Panel->GetEncoderOffset() + 1;
    ASSERT_NE(faderSlot, kModeSlot);
    SetControlKey(faderSlot, m_Level);
    constexpr uint16_t kQuarter = 16 + 504;
    panel.Send({panel.Address(), 0xD3, 0x00, 0, 0x81, 1, 0x00, 0x00, CSerial_S101_Slave_tqzPanel::kModuleFaders & 0xFF,
                CSerial_S101_Slave_tqzPanel::kModuleFaders >> 8, 0x02, 0x01, 'M', 'o', 'd', 0});
    panel.Send({panel.Address(), 0xD3, 0x00, 0, 0x93, 2, kQuarter & 0xFF, kQuarter >> 8, 0x00, 0x00});
    EXPECT_TRUE(WaitFor([&] { return m_Device.level_ == 25; })) << "the fader did not reach the device";

    // The mode's key steps the enumeration to its next value.
    panel.Press(kModeSlot);
    panel.Release(kModeSlot);
    EXPECT_TRUE(WaitFor([&] { return m_Device.mode_ == 1; })) << "the parameter key did not step the mode";

    EXPECT_EQ(m_Run.Stop(), kExitClean);
}

TEST_F(PanelParametersStartup, AKeyScriptReadsTheValueKeysShowItsPictureAndMetersGetItsStream)
{
    CPanel_Button* key = KeyOf(kLevelSlot);
    key->SetScriptText("if (Attached == 50) Attached");
    EXPECT_EQ(m_Context->RunScript(key), m_Level) << "the script compared the parameter's value 50";
    m_Context->OnFader(kLevelSlot - m_Panel->GetEncoderOffset(), 1, 1);
    ASSERT_TRUE(WaitFor([&] { return m_Level->GetCurrentValue() == 100.0; }));
    EXPECT_EQ(m_Context->RunScript(key), nullptr) << "at 100 the comparison fails";
    key->SetScriptText("");

    // The key's picture is the parameter's: label and value, drawn again after a change.
    auto* picture = dynamic_cast<CAsset_LcdButtonBitmap*>(m_Level->GetKeyPicture(eeLcdPicture_64x32, false, nullptr));
    ASSERT_NE(picture, nullptr);
    EXPECT_FALSE(picture->IsBlank());
    for (int32_t column = 0; column < 64; ++column)
        ASSERT_EQ(picture->Pixels().pixels[0][column], 1) << "a writable parameter's label band is lit";
    EXPECT_EQ(m_Level->GetKeyPicture(eeLcdPicture_64x32, false, nullptr), picture) << "kept until the value changes";
    const uint32_t before = picture->GetChecksum();
    m_Device.ChangeLevel(7);
    ASSERT_TRUE(WaitFor([&] { return m_Level->GetCurrentValue() == 7.0; }));
    auto* redrawn = dynamic_cast<CAsset_LcdButtonBitmap*>(m_Level->GetKeyPicture(eeLcdPicture_64x32, false, nullptr));
    ASSERT_NE(redrawn, nullptr);
    EXPECT_NE(redrawn->GetChecksum(), before) << "the new value is drawn";

    // A meter's stream values reach what shows the panel once the context is subscribed. The key
    // showing the parameter makes the context subscribe it on its own next refresh, so the test
    // subscribes it too rather than racing that refresh; a value reaches a receiver once.
    struct SMeter final : IPanelNotificationReceiver
    {
        void PushParameterData(CMatrix_Component*, const uint8_t*, uint32_t) override {}
        void PushParameterValue(CMatrix_Component* parameter, int32_t value) override
        {
            if (parameter == watched)
                values.push_back(value);
        }
        void DeliverNotification(const std::shared_ptr<CNotificationEntry>&) override {}
        CMatrix_Component* watched = nullptr;
        std::vector<int32_t> values;
    } meter;
    meter.watched = m_Level;
    m_Context->AddReflectTarget(&meter);
    AsGadgetParameter(m_Level)->Subscribe(m_Context);
    m_Level->ForwardStreamInteger(-12);
    EXPECT_EQ(meter.values, std::vector<int32_t>({-12}));
    m_Context->RemoveReflectTarget(&meter);
    m_Level->ForwardStreamInteger(-13);
    EXPECT_EQ(meter.values, std::vector<int32_t>({-12})) << "a receiver the context let go hears nothing more";
    AsGadgetParameter(m_Level)->Unsubscribe(m_Context);
    EXPECT_EQ(m_Run.Stop(), kExitClean);
}

// Find & Set: from the target a key's scope selected, the parameter of the same caption at the
// device that feeds it (through the source's meta object) takes the command.
TEST_F(PanelParametersStartup, FindAndSetReachesTheParameterAtTheSourceOfTheKeysTarget)
{
    auto* video = dynamic_cast<CmLayer*>(m_Run.Root().GetLayerAt(0));
    ASSERT_NE(video, nullptr);
    CmSignal* out03 = video->GetTarget(2);
    CmSignal* in07 = video->GetSource(6);
    auto* meta = new CmAssociated(&m_Run.Root().GetCommissioner(), in07);
    meta->AttachToOwner();
    meta->AddEntry(m_Level)->SetAlias("Level");
    ASSERT_NE(m_Run.WaitForRouterOf(example_studio::DummyConnectionName()), nullptr);
    out03->RequestConnect(nullptr, in07);
    ASSERT_TRUE(WaitFor([&] { return out03->GetUpstreamSource() == in07; }));

    CPanel_Button* key = KeyOf(kLevelSlot);
    m_Level->ExecuteCommand(key, "Find & Set Absolute\xC2\xB0" "30", 0);
    EXPECT_EQ(m_Device.writes_, 0) << "no target selected: nothing to find";
    const int32_t targetKey = example_studio::kPanelSourceKeys + 2;  // Video Out 03
    studio_test::TapKey(*m_Context, targetKey);
    ASSERT_EQ(m_Context->GetTarget(0), out03);
    m_Level->ExecuteCommand(key, "Find & Set Absolute\xC2\xB0" "30", 0);
    EXPECT_TRUE(WaitFor([&] { return m_Device.level_ == 30; })) << "Find & Set did not reach the parameter";
    EXPECT_EQ(m_Run.Stop(), kExitClean);
}

}  // namespace panel_parameters_startup_test
