#include "app/example_studio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "app/application.h"
#include "comm/connection_attributes.h"
#include "document/document_test_support.h"
#include "document/matrix_document.h"
#include "drivers/routers/layer_binding_codec.h"
#include "model/layer.h"
#include "model/view_information.h"
#include "model/matrix.h"
#include "model/model_services.h"
#include "model/signal.h"
#include "panels/model/panel.h"
#include "panels/model/panel_button.h"
#include "panels/model/panel_page.h"
#include "platform/settings_store.h"

namespace example_studio_test {

using document_test::TempFolder;

class ExampleStudioTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        InstallModelServices();
        SetDocumentServices(CMatrix_DocumentServices{});
    }

    CMatrix_Document::SOptions Options() { return document_test::OptionsFor(m_Folder.Path()); }

    /// The layer the RSN text of a setting names in `root`, or null.
    static CmLayer* LayerOfSetting(CMatrix& root, const platform::SettingsStore& store, const std::string& key,
                                   int driverLayer)
    {
        const std::string name = layer_binding::AssociatedName(driverLayer, 0);
        const std::string subkey = key + "\\" + name.substr(0, name.find('/'));
        RSN rsn;
        if (!rsn.Parse(store.GetString(subkey, "Associated", "")))
            return nullptr;
        return dynamic_cast<CmLayer*>(root.LookupRsn(rsn, MV_RUNTIME_CLASS(CmLayer)));
    }

    TempFolder m_Folder;
};

TEST_F(ExampleStudioTest, GeneratedDataRootLoadsWithTheLayersTheConnectionsName)
{
    example_studio::SResult result;
    std::string error;
    ASSERT_TRUE(example_studio::BuildExampleStudio(m_Folder.Path(), {}, result, error)) << error;
    EXPECT_EQ(result.signalCount, 64);

    CMatrix_Document document(Options());
    ASSERT_TRUE(document.OnOpenDocument(result.configuration));
    CMatrix& root = document.GetMatrix();
    ASSERT_EQ(root.GetLayerCount(), 4);
    auto* video = dynamic_cast<CmLayer*>(root.GetLayerAt(0));
    auto* audio = dynamic_cast<CmLayer*>(root.GetLayerAt(1));
    auto* quartz = dynamic_cast<CmLayer*>(root.GetLayerAt(2));
    auto* swp08 = dynamic_cast<CmLayer*>(root.GetLayerAt(3));
    ASSERT_TRUE(video && audio && quartz && swp08);
    EXPECT_EQ(swp08->GetName(), "Video (SW-P-08)");
    EXPECT_TRUE(swp08->IsVirtual());
    EXPECT_EQ(video->GetName(), "Video");
    EXPECT_EQ(audio->GetName(), "Audio");
    EXPECT_FALSE(video->IsVirtual());
    EXPECT_FALSE(audio->IsVirtual());
    EXPECT_TRUE(quartz->IsVirtual());
    for (CmLayer* layer : {video, audio, quartz, swp08})
    {
        EXPECT_EQ(layer->GetTargetCount(), 16);
        EXPECT_EQ(layer->GetSourceCount(), 16);
    }
    ASSERT_TRUE(video->GetTarget(2) && video->GetSource(6));
    EXPECT_EQ(video->GetTarget(2)->GetName(), "Video Out 03");
    EXPECT_EQ(video->GetSource(6)->GetName(), "Video In 07");
    EXPECT_EQ(audio->GetTarget(15)->GetName(), "Audio Out 16");
    // The virtual layer's slots are the Video layer's own signals, in the same order, so a
    // Quartz take on it is executed on the Video layer's router.
    for (int i = 0; i < 16; ++i)
    {
        EXPECT_EQ(quartz->GetTarget(i), video->GetTarget(i)) << i;
        EXPECT_EQ(quartz->GetSource(i), video->GetSource(i)) << i;
        EXPECT_EQ(swp08->GetTarget(i), video->GetTarget(i)) << i;
    }
    // The primary view shows Video then Audio: sources as rows, targets as columns.
    CMatrix_ViewInformation* primary = document.GetMasterView();
    ASSERT_NE(primary, nullptr);
    ASSERT_EQ(primary->GetSourceCount(), 32);
    ASSERT_EQ(primary->GetTargetCount(), 32);
    for (int i = 0; i < 16; ++i)
    {
        EXPECT_EQ(primary->GetFirstEdgeSignal(i), video->GetSource(i)) << i;
        EXPECT_EQ(primary->GetFirstEdgeSignal(16 + i), audio->GetSource(i)) << i;
        EXPECT_EQ(primary->GetSecondEdgeSignal(i), video->GetTarget(i)) << i;
        EXPECT_EQ(primary->GetSecondEdgeSignal(16 + i), audio->GetTarget(i)) << i;
    }

    platform::SettingsStore store(result.settingsFile);
    EXPECT_EQ(LayerOfSetting(root, store, result.dummyKey, 0), video);
    EXPECT_EQ(LayerOfSetting(root, store, result.dummyKey, 1), audio);
    EXPECT_EQ(LayerOfSetting(root, store, result.quartzKey, 0), quartz);
    EXPECT_EQ(store.GetString(result.quartzKey, "Port", ""), ":2018 (TCP) for 127.0.0.1");
    EXPECT_EQ(LayerOfSetting(root, store, result.swp08Key, 0), swp08);
    EXPECT_EQ(store.GetString(result.swp08Key, "Port", ""), ":2019 (TCP) for 127.0.0.1");
    // The TSL 5.0 displays: display n shows Video target n, over UDP to the loopback port.
    EXPECT_EQ(result.tslKey, ConnectionKeyPath("TSL-50-UMDs on 127.0.0.1:8900 (UDP)"));
    EXPECT_EQ(store.GetString(result.tslKey, "Port", ""), "127.0.0.1:8900 (UDP)");
    for (int i = 0; i < 16; ++i)
    {
        char name[16];
        std::snprintf(name, sizeof name, "ID-%02d", i);
        RSN rsn;
        ASSERT_TRUE(rsn.Parse(store.GetString(result.tslKey, name, ""))) << name;
        EXPECT_EQ(root.LookupRsn(rsn, nullptr), video->GetTarget(i)) << name;
    }
    EXPECT_FALSE(store.ValueExists(result.tslKey, "ID-16"));
    EXPECT_EQ(store.GetString(result.dummyKey, "GUID", ""), result.dummyGuid);
    EXPECT_EQ(result.dummyStateFile.filename(), "Device.State." + result.dummyGuid + ".dat");

    CApplication application;
    application.SetRegistryKey(CApplication::kRegistryKey);
    application.AttachSettingsStore(&store);
    EXPECT_EQ(application.GetProfileString(CApplication::kSettings, "Auto Load File"), result.configuration.string());
    EXPECT_EQ(application.GetProfileString(CApplication::kSettings, "Live Server"), "false");
    EXPECT_EQ(application.GetProfileInt(CApplication::kSettings, "Startup Debug Flags", 0),
              static_cast<int32_t>(example_studio::kStartupDebugFlags));
    application.AttachSettingsStore(nullptr);
    document.OnCloseDocument();
}

TEST_F(ExampleStudioTest, TheConfigurationHoldsTheStudioPanel)
{
    for (int32_t signals : {16, 3})
    {
        SCOPED_TRACE(signals);
        example_studio::SOptions options;
        options.signalsPerLayer = signals;
        example_studio::SResult result;
        std::string error;
        ASSERT_TRUE(example_studio::BuildExampleStudio(m_Folder.Path() / std::to_string(signals), options, result,
                                                       error))
            << error;
        CMatrix_Document document(Options());
        ASSERT_TRUE(document.OnOpenDocument(result.configuration));
        const std::vector<CPanel*> panels = GetPanels(document.GetMatrix());
        ASSERT_EQ(panels.size(), 1u);
        CPanel* panel = panels[0];
        EXPECT_EQ(panel->GetName(), "Studio A");
        EXPECT_EQ(panel->GetPanelNumber(), 1);
        EXPECT_NE(panel->GetPanelId(), 0);
        EXPECT_EQ(panel->GetItemCount(), 17);  // KRP17
        EXPECT_EQ(panel->GetWidth(), 1456);
        EXPECT_EQ(panel->GetPageCount(), 1);
        const int32_t pairs = std::min(signals, example_studio::kPanelSourceKeys);
        for (int32_t i = 0; i < example_studio::kPanelSourceKeys; ++i)
        {
            const CPanel_Button* source = panel->GetItem(i)->GetKey(0, false);
            const CPanel_Button* target = panel->GetItem(example_studio::kPanelSourceKeys + i)->GetKey(0, false);
            if (i >= pairs)
            {
                EXPECT_EQ(source, nullptr) << i;
                continue;
            }
            ASSERT_NE(source, nullptr) << i;
            ASSERT_NE(target, nullptr) << i;
            EXPECT_EQ(source->GetFunction(), eeKey_Source);
            EXPECT_EQ(target->GetFunction(), eeKey_Target);
            char number[8];
            std::snprintf(number, sizeof number, "%02d", i + 1);
            EXPECT_EQ(source->GetAttachedSignal()->GetName(), std::string("Video In ") + number);
            EXPECT_EQ(target->GetAttachedSignal()->GetName(), std::string("Video Out ") + number);
        }
        EXPECT_EQ(panel->GetItem(example_studio::kPanelTakeSlot)->GetKey(0, false)->GetFunction(), eeKey_Take);
        document.OnCloseDocument();
    }
}

TEST_F(ExampleStudioTest, OptionsSizeTheLayersAndNameThePort)
{
    example_studio::SOptions options;
    options.signalsPerLayer = 300;
    options.quartzPort = 40123;
    example_studio::SResult result;
    std::string error;
    ASSERT_TRUE(example_studio::BuildExampleStudio(m_Folder.Path(), options, result, error)) << error;
    EXPECT_EQ(result.signalCount, 1200);
    EXPECT_EQ(result.quartzKey, ConnectionKeyPath("X-Switch-QuartzNative-Local on :40123"));

    CMatrix_Document document(Options());
    ASSERT_TRUE(document.OnOpenDocument(result.configuration));
    auto* audio = dynamic_cast<CmLayer*>(document.GetMatrix().GetLayerAt(1));
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->GetTargetCount(), 300);
    ASSERT_NE(audio->GetSource(299), nullptr);
    EXPECT_EQ(audio->GetSource(299)->GetName(), "Audio In 300");
    document.OnCloseDocument();
}

TEST_F(ExampleStudioTest, RegeneratingKeepsOtherConnectionsAndReplacesTheExampleOnes)
{
    example_studio::SResult first;
    std::string error;
    example_studio::SOptions firstOptions;
    firstOptions.panelBusPort = example_studio::kDefaultPanelBusPort;
    ASSERT_TRUE(example_studio::BuildExampleStudio(m_Folder.Path(), firstOptions, first, error)) << error;
    EXPECT_EQ(first.panelBusKey, ConnectionKeyPath("ConsoleBus on :2020"));
    {
        platform::SettingsStore store(first.settingsFile);
        ASSERT_FALSE(store.SetString(ConnectionKeyPath("X-Switch-Dummy on Spare"), "Port", "Virtual 2"));
        ASSERT_FALSE(store.SetString(first.dummyKey, "Stale", "x"));
    }
    example_studio::SOptions otherPort;
    otherPort.quartzPort = 2020;
    otherPort.swp08Port = 2021;
    otherPort.tslPort = 8901;
    otherPort.panelBusPort = 2022;
    example_studio::SResult second;
    ASSERT_TRUE(example_studio::BuildExampleStudio(m_Folder.Path(), otherPort, second, error)) << error;
    platform::SettingsStore store(second.settingsFile);
    EXPECT_EQ(store.GetString(ConnectionKeyPath("X-Switch-Dummy on Spare"), "Port", ""), "Virtual 2");
    EXPECT_FALSE(store.ValueExists(second.dummyKey, "Stale"));
    EXPECT_EQ(store.GetString(second.dummyKey, "GUID", ""), second.dummyGuid);
    // One example emulation, one SW-P-08 matrix and one set of TSL displays, on the new ports.
    EXPECT_FALSE(store.KeyExists(first.quartzKey));
    EXPECT_TRUE(store.KeyExists(second.quartzKey));
    EXPECT_FALSE(store.KeyExists(first.swp08Key));
    EXPECT_TRUE(store.KeyExists(second.swp08Key));
    EXPECT_EQ(store.GetString(second.swp08Key, "Port", ""), ":2021 (TCP) for 127.0.0.1");
    EXPECT_EQ(store.GetString(second.swp08Key + "\\Layer-00", "Local", ""), "true");
    EXPECT_FALSE(store.KeyExists(first.tslKey));
    EXPECT_TRUE(store.KeyExists(second.tslKey));
    // One panel bus, listening on the new port for a panel from the loopback address.
    EXPECT_FALSE(store.KeyExists(first.panelBusKey));
    EXPECT_EQ(store.GetString(second.panelBusKey, "Port", ""), ":2022 (TCP) for 127.0.0.1");
    EXPECT_EQ(store.GetString(second.panelBusKey, "Name", ""), "Panel Bus");

    // Without a panel bus port none is left behind.
    example_studio::SResult third;
    ASSERT_TRUE(example_studio::BuildExampleStudio(m_Folder.Path(), {}, third, error)) << error;
    EXPECT_TRUE(third.panelBusKey.empty());
    platform::SettingsStore after(third.settingsFile);
    EXPECT_FALSE(after.KeyExists(second.panelBusKey));
}

TEST_F(ExampleStudioTest, OutOfRangeOptionsAreRefusedBeforeAnythingIsWritten)
{
    struct Case
    {
        int32_t signals;
        uint16_t port;
        uint16_t tslPort;
        uint16_t panelBusPort = 0;
    };
    for (const Case& c : {Case{0, 2018, 8900}, Case{-5, 2018, 8900},
                          Case{example_studio::kMaxSignalsPerLayer + 1, 2018, 8900}, Case{16, 0, 8900},
                          Case{16, example_studio::kDefaultSwp08Port, 8900}, Case{16, 2018, 0},
                          Case{16, 2018, 8900, 2018}, Case{16, 2018, 8900, example_studio::kDefaultSwp08Port}})
    {
        example_studio::SOptions options;
        options.signalsPerLayer = c.signals;
        options.quartzPort = c.port;
        options.tslPort = c.tslPort;
        options.panelBusPort = c.panelBusPort;
        example_studio::SResult result;
        std::string error;
        EXPECT_FALSE(example_studio::BuildExampleStudio(m_Folder.Path(), options, result, error)) << c.signals;
        EXPECT_FALSE(error.empty());
    }
    EXPECT_FALSE(std::filesystem::exists(m_Folder.Path() / CApplication::kSettingsFileName));
    EXPECT_FALSE(std::filesystem::exists(m_Folder.Path() / "Configurations"));
}

}  // namespace
