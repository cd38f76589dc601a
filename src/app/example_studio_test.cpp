/*
 * Builds the example studio into a temporary folder, opens the configuration it wrote as a
 * document, and compares the loaded model and the settings file with what was asked for. An object
 * therefore has to survive building, saving and loading before a check on it passes. Four tests
 * open and close a document this way; the regenerating test reads just the settings store, and the
 * last one checks that refused options leave no files behind. Expectations written with the
 * builder's own constants follow a change to those constants, while literal names and counts have
 * to be edited by hand.
 */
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
#include "model/node.h"
#include "gadgets/gadget.h"
#include "gadgets/gadget_parameter.h"
#include "model/meta_object.h"
#include "model/monitor_display.h"
#include "model/monitor_wall.h"
#include "model/pool_information.h"
#include "model/pool_tags.h"
#include "model/pseudo_device.h"
#include "model/signal_layer_info.h"
#include "model/signal_pool.h"
#include "modules/alarm.h"
#include "modules/apology.h"
#include "modules/toggle_logic.h"
#include "modules/priority_stack.h"
#include "storage/storage_bin.h"
#include "storage/storage_folder.h"
#include "storage/stored_entries.h"
#include "timing/count_timer.h"
#include "timing/gpi.h"
#include "timing/gpi_item.h"
#include "timing/timeline_channel.h"
#include "timing/timeline_event.h"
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

// Googletest makes a new fixture object for each test, so every test gets its own folder and no
// studio built by one test is seen by another.
class ExampleStudioTest : public ::testing::Test
{
protected:
    // Services are installed before the test body runs, because building and loading both start
    // inside it. The document services are reset to a default-constructed set, so a set left by an
    // earlier test in the same process is not carried over.
    void SetUp() override
    {
        InstallModelServices();
        InstallTimelineEventServices();
        SetDocumentServices(CMatrix_DocumentServices{});
    }

    // Points the document at the root of the test's folder. A test that builds below that root and
    // needs the files beside the configuration has to make its options from the deeper path
    // instead.
    CMatrix_Document::SOptions Options() { return document_test::OptionsFor(m_Folder.Path()); }

    /// The layer the RSN text of a setting names in `root`, or null.
    static CmLayer* LayerOfSetting(CMatrix& root, const platform::SettingsStore& store, const std::string& key,
                                   int driverLayer)
    {
        // The codec's name has the form subkey, slash, rest. The part before the slash is the
        // subkey of the connection, and the binding is read from that subkey's "Associated" value.
        const std::string name = layer_binding::AssociatedName(driverLayer, 0);
        const std::string subkey = key + "\\" + name.substr(0, name.find('/'));
        RSN rsn;
        // A missing value reads as the empty default text, and text that does not parse ends in
        // null, so an unbound driver layer fails the caller's comparison with a real layer.
        if (!rsn.Parse(store.GetString(subkey, "Associated", "")))
            return nullptr;
        // The cast turns an object of another class into null as well, so callers need to compare
        // one pointer and nothing else.
        return dynamic_cast<CmLayer*>(root.LookupRsn(rsn, MV_RUNTIME_CLASS(CmLayer)));
    }

    TempFolder m_Folder;
};

// Follows one default build through all its outputs: the layers and signals of the configuration,
// the primary view, the connection keys of the settings file, and the profile values an
// application reads from that same file.
TEST_F(ExampleStudioTest, GeneratedDataRootLoadsWithTheLayersTheConnectionsName)
{
    example_studio::SResult result;
    std::string error;
    ASSERT_TRUE(example_studio::BuildExampleStudio(m_Folder.Path(), {}, result, error)) << error;
    // Two physical layers with 16 sources and 16 targets each give 2 * 32 = 64 signals. The two
    // virtual layers reuse the Video signals and add none; the UHD layer's signals are counted by
    // their own constant.
    EXPECT_EQ(result.signalCount, 64 + example_studio::kUhdSignals);

    CMatrix_Document document(Options());
    ASSERT_TRUE(document.OnOpenDocument(result.configuration));
    CMatrix& root = document.GetMatrix();
    // The order matters to the whole test: 0 Video, 1 Audio, 2 and 3 the virtual layers for Quartz
    // and SW-P-08, 4 the UHD layer.
    ASSERT_EQ(root.GetLayerCount(), 5);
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
    // Slots count from zero and names from one, so slot 2 is "Video Out 03" and slot 6 is "Video
    // In 07". Asserted first because both pointers are dereferenced next.
    ASSERT_TRUE(video->GetTarget(2) && video->GetSource(6));
    EXPECT_EQ(video->GetTarget(2)->GetName(), "Video Out 03");
    EXPECT_EQ(video->GetSource(6)->GetName(), "Video In 07");
    EXPECT_EQ(audio->GetTarget(15)->GetName(), "Audio Out 16");
    // The virtual layer's slots are the Video layer's own signals, in the same order, so a
    // Quartz take on it is executed on the Video layer's router.
    for (int i = 0; i < 16; ++i)
    {
        // Pointers are compared, not names: a copy of a signal with the same name would pass a
        // name check but would not be the Video layer's own signal.
        EXPECT_EQ(quartz->GetTarget(i), video->GetTarget(i)) << i;
        EXPECT_EQ(quartz->GetSource(i), video->GetSource(i)) << i;
        EXPECT_EQ(swp08->GetTarget(i), video->GetTarget(i)) << i;
    }
    // The primary view shows Video then Audio: sources as rows, targets as columns.
    CMatrix_ViewInformation* primary = document.GetMasterView();
    ASSERT_NE(primary, nullptr);
    // 16 Video signals followed by 16 Audio signals on each edge, hence 32, and hence the offset
    // of 16 for Audio in the loop below.
    ASSERT_EQ(primary->GetSourceCount(), 32);
    ASSERT_EQ(primary->GetTargetCount(), 32);
    for (int i = 0; i < 16; ++i)
    {
        EXPECT_EQ(primary->GetFirstEdgeSignal(i), video->GetSource(i)) << i;
        EXPECT_EQ(primary->GetFirstEdgeSignal(16 + i), audio->GetSource(i)) << i;
        EXPECT_EQ(primary->GetSecondEdgeSignal(i), video->GetTarget(i)) << i;
        EXPECT_EQ(primary->GetSecondEdgeSignal(16 + i), audio->GetTarget(i)) << i;
    }

    // Opened on the file the builder reported, so the checks read what was written to disk and not
    // values held in the result.
    platform::SettingsStore store(result.settingsFile);
    EXPECT_EQ(LayerOfSetting(root, store, result.dummyKey, 0), video);
    EXPECT_EQ(LayerOfSetting(root, store, result.dummyKey, 1), audio);
    // The driver numbers its layers without the virtual ones: its layer 2 is the model's layer 4,
    // because model layers 2 and 3 exist for the two protocol connections.
    EXPECT_EQ(LayerOfSetting(root, store, result.dummyKey, 2), root.GetLayerAt(4)) << "the UHD layer";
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
        // The value names count from zero like the slots: "ID-00" holds Video Out 01 and "ID-15"
        // holds Video Out 16.
        std::snprintf(name, sizeof name, "ID-%02d", i);
        RSN rsn;
        ASSERT_TRUE(rsn.Parse(store.GetString(result.tslKey, name, ""))) << name;
        EXPECT_EQ(root.LookupRsn(rsn, nullptr), video->GetTarget(i)) << name;
    }
    // Sixteen displays end at "ID-15", so the next name has to be absent; the loop above would not
    // notice an extra entry.
    EXPECT_FALSE(store.ValueExists(result.tslKey, "ID-16"));
    EXPECT_EQ(store.GetString(result.dummyKey, "GUID", ""), result.dummyGuid);
    // The state file carries the connection's GUID in its name, so the GUID in the settings and
    // the one in the file name have to stay the same.
    EXPECT_EQ(result.dummyStateFile.filename(), "Device.State." + result.dummyGuid + ".dat");

    // Declared after the store, so it is destroyed first and never outlives the store whose
    // address it is given.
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

// Runs once with enough signals and once with three, so that both a full panel and one with empty
// key positions are covered.
TEST_F(ExampleStudioTest, TheConfigurationHoldsTheStudioPanel)
{
    for (int32_t signals : {16, 3})
    {
        SCOPED_TRACE(signals);
        example_studio::SOptions options;
        options.signalsPerLayer = signals;
        example_studio::SResult result;
        std::string error;
        // Each signal count builds into its own subfolder, so the second pass starts from nothing
        // instead of regenerating over the first studio.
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
        // A key pair needs both a signal and a place on the panel, so the smaller number limits
        // it. With 3 signals, i = 0, 1 and 2 have keys and every later source position has to be
        // empty.
        const int32_t pairs = std::min(signals, example_studio::kPanelSourceKeys);
        for (int32_t i = 0; i < example_studio::kPanelSourceKeys; ++i)
        {
            const CPanel_Button* source = panel->GetItem(i)->GetKey(0, false);
            const CPanel_Button* target = panel->GetItem(example_studio::kPanelSourceKeys + i)->GetKey(0, false);
            // Past the last pair there is no button to look at, so the pass ends here before the
            // dereferences below.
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
            // Two digits with a leading zero, as in the signal names: i = 0 gives "01", matching
            // "Video In 01" and "Video Out 01".
            std::snprintf(number, sizeof number, "%02d", i + 1);
            EXPECT_EQ(source->GetAttachedSignal()->GetName(), std::string("Video In ") + number);
            EXPECT_EQ(target->GetAttachedSignal()->GetName(), std::string("Video Out ") + number);
        }
        // Checked outside the loop because the take key has its own slot and has to exist for
        // either signal count.
        EXPECT_EQ(panel->GetItem(example_studio::kPanelTakeSlot)->GetKey(0, false)->GetFunction(), eeKey_Take);
        document.OnCloseDocument();
    }
}

/// The component of class T in the list whose name is `name`, or null.
template <class T, class List>
T* Named(List& list, const std::string& name)
{
    // The lists hold mixed component types, modules above all, so an object has to match in both
    // type and name. The first match in list order is returned, and a null result is left to the
    // caller to assert.
    for (CMatrix_Component* component : list)
        if (auto* typed = dynamic_cast<T*>(component); typed && typed->GetName() == name)
            return typed;
    return nullptr;
}

// Finds a GPI by direction and number together, so an input and an output with the same number are
// not confused. It returns null when there is none, which makes a comparison of two missing GPIs
// look equal unless one side is asserted first.
CGpi* GpiNumbered(CMatrix& root, int32_t direction, int32_t number)
{
    for (CMatrix_Component* component : root.GetGpis())
        if (auto* gpi = dynamic_cast<CGpi*>(component); gpi && gpi->GetDirection() == direction && gpi->GetNumber() == number)
            return gpi;
    return nullptr;
}

// Checks the result of AddStudioObjects and AddUpConversion kind by kind, in the loaded model.
// Links between objects are compared by pointer, which shows that a reference was resolved to the
// same object after loading.
TEST_F(ExampleStudioTest, TheConfigurationHoldsTheModulesGpisPresetsAndScheduledEvent)
{
    // 16 signals, and a single one: the objects fall back on the layer's last signals.
    for (int32_t signals : {16, 1})
    {
        SCOPED_TRACE(signals);
        example_studio::SOptions options;
        options.signalsPerLayer = signals;
        example_studio::SResult result;
        std::string error;
        const std::filesystem::path dataRoot = m_Folder.Path() / std::to_string(signals);
        ASSERT_TRUE(example_studio::BuildExampleStudio(dataRoot, options, result, error)) << error;
        // Made from this pass's own data root, not from Options(), because the scheduled event is
        // kept in the channel's state file and not in the configuration.
        CMatrix_Document document(document_test::OptionsFor(dataRoot));
        ASSERT_TRUE(document.OnOpenDocument(result.configuration));
        CMatrix& root = document.GetMatrix();
        auto* video = dynamic_cast<CmLayer*>(root.GetLayerAt(0));
        ASSERT_NE(video, nullptr);
        // Repeats the clamping the builder does when it picks signals. With 16 signals target(14)
        // is slot 14; with one signal it is slot 0, so the same expectations serve both passes.
        const auto target = [&](int i) { return video->GetTarget(std::min(i, signals - 1)); };
        const auto source = [&](int i) { return video->GetSource(std::min(i, signals - 1)); };
        EXPECT_EQ(video->GetTargetCount(), signals) << "the objects add no signals";

        // The alarm raised by the door contact, shown on its lamp.
        auto* alarm = Named<CModule_Alarm>(root.GetModules(), "Studio Door");
        ASSERT_NE(alarm, nullptr);
        // Asserted before the comparison because GpiNumbered gives null for a missing GPI, and
        // null would equal a missing trigger.
        ASSERT_NE(alarm->GetTrigger(), nullptr);
        EXPECT_EQ(alarm->GetTrigger(), GpiNumbered(root, CGpi::kInput, example_studio::kDoorGpiNumber));
        EXPECT_EQ(alarm->GetSignalledGpo(), GpiNumbered(root, CGpi::kOutput, example_studio::kDoorLampNumber));
        // AddDoorAlarm gives the alarm no text of its own; "Open" is the first of the log texts
        // set on the door contact that triggers it.
        EXPECT_EQ(alarm->GetTriggerSignalledText(), "Open");

        // The stack: its top entry on the stacked crosspoint, its bottom entry the idle GPO.
        auto* stack = Named<CModule_PriorityStackLogic>(root.GetModules(), "Out 03 Tally");
        ASSERT_NE(stack, nullptr);
        ASSERT_EQ(stack->GetEntryCount(), 2);
        // An entry's input is a general component, so the cast also checks that a crosspoint was
        // stored and not, say, a GPI. The crosspoint is Out 03 fed by In 07, slots 2 and 6.
        auto* node = dynamic_cast<CmNode*>(stack->GetEntry(0)->GetInput());
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->GetTarget(), target(2));
        EXPECT_EQ(node->GetSource(), source(6));
        EXPECT_EQ(stack->GetEntry(0)->GetOutput(), GpiNumbered(root, CGpi::kOutput, example_studio::kOnAirGpoNumber));
        // The bottom entry is given an output and no input, which is what makes it the fallback
        // when the entry above does not apply.
        EXPECT_EQ(stack->GetEntry(1)->GetInput(), nullptr);
        EXPECT_EQ(stack->GetEntry(1)->GetOutput(), GpiNumbered(root, CGpi::kOutput, example_studio::kIdleGpoNumber));

        // The call button's item takes Out 01 <- In 01.
        CGpi* call = GpiNumbered(root, CGpi::kInput, example_studio::kCallGpiNumber);
        ASSERT_NE(call, nullptr);
        ASSERT_EQ(call->GetTargetItems().size(), 1u);
        // The item's target is the crosspoint node itself, so its source and destination are read
        // from the node and not from the item.
        auto* called = dynamic_cast<CmNode*>(call->GetTargetItems()[0]->GetTarget());
        ASSERT_NE(called, nullptr);
        EXPECT_EQ(called->GetTarget(), target(0));
        EXPECT_EQ(called->GetSource(), source(0));

        auto* timer = Named<CTimer>(root.GetTimers(), "Segment Timer");
        ASSERT_NE(timer, nullptr);
        EXPECT_EQ(timer->GetCountdown(), 90);

        // The gallery wall: four monitors on Out 01..04, each with its display below it, laid
        // out from the monitor's picture.
        ASSERT_EQ(root.GetMonitorWalls().GetCount(), 1);
        CMonitorWall* wall = root.GetMonitorWalls().GetHead();
        EXPECT_EQ(wall->GetName(), example_studio::kMonitorWallName);
        EXPECT_EQ(wall->GetNumber(), example_studio::kMonitorWallNumber);
        ASSERT_EQ(root.GetMonitorDisplays().GetCount(), example_studio::kMonitorWallMonitors);
        int positions = 0;
        // The wall's items hold frames and displays in the order they were added, one frame and
        // then its display. Counting the displays alone therefore gives the monitor number, and
        // with it the Video target to expect.
        for (CMonitorWall_Item* item : wall->GetItems())
        {
            auto* position = dynamic_cast<CMonitorWall_Display*>(item);
            if (!position)
                continue;
            SCOPED_TRACE(positions);
            CMonitorDisplay* display = position->GetMonitorDisplay();
            ASSERT_NE(display, nullptr);
            EXPECT_TRUE(root.GetMonitorDisplays().Contains(display)) << "the list holds the position's display";
            EXPECT_EQ(display->GetWall(), wall);
            EXPECT_EQ(display->GetWallDisplay(), position);
            ASSERT_NE(position->GetFrameAbove(), nullptr);
            EXPECT_EQ(position->GetFrameAbove()->GetPictures().GetAt(0), target(positions));
            // The size is asserted before front() is used, since front() on an empty line is
            // undefined.
            ASSERT_EQ(display->GetLine(0)->size(), 1u);
            EXPECT_EQ(display->GetLine(0)->front()->GetSignal(), target(positions)) << "line 1 shows the monitor";
            ++positions;
        }
        // A wall without any display positions would skip every check in the loop, so the number
        // visited is compared as well.
        EXPECT_EQ(positions, example_studio::kMonitorWallMonitors);

        // Tags: Video In 04 is 2160p on the Video layer, Video In 05 1080i (a one-signal studio
        // tags its only input).
        CMatrix_PoolTagGroup* format = root.GetOrCreateTagGroup("Picture Format", false);
        ASSERT_NE(format, nullptr);
        CMatrix_PoolTagGroupEntry* interlaced = format->FindTag("1080i");
        CMatrix_PoolTagGroupEntry* progressive = format->FindTag("2160p");
        ASSERT_TRUE(interlaced && progressive);
        // Keeps just the bits of the "Picture Format" group, so tags of other groups cannot
        // disturb the comparison. A signal without layer info yields all bits set, which equals
        // neither a single tag bit nor zero and so fails every check made with it.
        const auto formatOf = [&](CmSignal* signal) {
            CmSignal_LayerInfo* info = signal->GetLayerInfo(video);
            return info ? info->GetEffectiveFlags().tags & format->GetTagMask() : ~uint64_t{0};
        };
        EXPECT_EQ(formatOf(source(3)), progressive->GetTagBit());
        // AddTags tags the fifth input only if the layer has one. In a smaller studio source(4)
        // would be clamped to an input that carries the other tag.
        if (signals > 4)
        {
            EXPECT_EQ(formatOf(source(4)), interlaced->GetTagBit());
            EXPECT_EQ(formatOf(source(1)), 0u) << "the other inputs carry none";
        }

        // The UHD layer after the others, whatever the signal count: the feeds, the 2160p-only
        // outputs and the up-converters, which are the pool's members in order and sources and
        // targets of the layer; the layer's pool order passes its sources through the pool.
        ASSERT_EQ(root.GetLayerCount(), 5);
        auto* uhd = dynamic_cast<CmLayer*>(root.GetLayerAt(4));
        ASSERT_NE(uhd, nullptr);
        EXPECT_EQ(uhd->GetName(), example_studio::kUhdLayerName);
        EXPECT_FALSE(uhd->IsVirtual());
        ASSERT_EQ(uhd->GetTargetCount(), example_studio::kUhdTargetSlots);
        ASSERT_EQ(uhd->GetSourceCount(), example_studio::kUhdSourceSlots);
        // The sources are filled in the order two feeds, up-converters, black, so black has the
        // last slot.
        CmSignal* black = uhd->GetSource(example_studio::kUhdSourceSlots - 1);
        ASSERT_NE(black, nullptr);
        EXPECT_EQ(black->GetName(), example_studio::kUhdBlackName);
        EXPECT_TRUE(black->IsBlindSource());
        // AddUpConversion marks the signal as a blind source and makes no separate call to name it
        // as park source, so this checks that the layer finds it from that mark.
        EXPECT_EQ(uhd->GetParkSignal(), black) << "the layer's park source";
        // Same reading as formatOf, but on the UHD layer, because a source's tags belong to its
        // info on one layer. It also accepts a null signal, which gives the same failing value.
        const auto formatOn = [&](CmSignal* signal) {
            CmSignal_LayerInfo* info = signal ? signal->GetLayerInfo(uhd) : nullptr;
            return info ? info->GetEffectiveFlags().tags & format->GetTagMask() : ~uint64_t{0};
        };
        ASSERT_TRUE(uhd->GetSource(0) && uhd->GetSource(1));
        EXPECT_EQ(uhd->GetSource(0)->GetName(), example_studio::kHdFeedName);
        EXPECT_EQ(formatOn(uhd->GetSource(0)), interlaced->GetTagBit());
        EXPECT_EQ(uhd->GetSource(1)->GetName(), example_studio::kUhdFeedName);
        EXPECT_EQ(formatOn(uhd->GetSource(1)), progressive->GetTagBit());
        for (int i = 0; i < example_studio::kUhdOutputs; ++i)
        {
            CmSignal* output = uhd->GetTarget(i);
            ASSERT_NE(output, nullptr) << i;
            EXPECT_EQ(output->GetName(), example_studio::UhdOutputName(i + 1));
            // An output's format is tagged on the signal itself and not on its layer info, so the
            // signal's own effective tags are read here.
            EXPECT_EQ(output->GetEffectiveTags() & format->GetTagMask(), progressive->GetTagBit()) << "takes 2160p only";
            EXPECT_FALSE(output->MatchesTagsOf(uhd->GetSource(0))) << "an HD feed is not direct";
            EXPECT_TRUE(output->MatchesTagsOf(uhd->GetSource(1)));
        }
        ASSERT_EQ(root.GetSignalPools().GetCount(), 1);
        CMatrix_SignalPool* pool = root.GetSignalPools().GetHead();
        EXPECT_EQ(pool->GetName(), example_studio::kUpConverterPoolName);
        EXPECT_EQ(pool->GetShortName(), example_studio::kUpConverterPoolShortName);
        ASSERT_EQ(pool->GetMembers().GetSize(), example_studio::kUpConverters);
        for (int i = 0; i < example_studio::kUpConverters; ++i)
        {
            CmSignal* member = pool->GetMembers().GetAt(i);
            ASSERT_NE(member, nullptr) << i;
            EXPECT_EQ(member->GetName(), example_studio::UpConverterName(i + 1));
            EXPECT_EQ(member->GetPool(), pool);
            // The converters follow the outputs among the targets and the two feeds among the
            // sources: member 0 is target kUhdOutputs and source 2. Both slots have to hold the
            // same signal, as an insert is fed as a target and passed on as a source.
            EXPECT_EQ(uhd->GetTarget(example_studio::kUhdOutputs + i), member) << "a target of the layer";
            EXPECT_EQ(uhd->GetSource(2 + i), member) << "and a source";
            EXPECT_EQ(formatOn(member), progressive->GetTagBit()) << "its output is 2160p";
            EXPECT_TRUE(CMatrix_SignalPool::IsMemberFree(member));
        }
        auto* order = dynamic_cast<CMatrix_PoolInformation*>(uhd->GetPoolInformation());
        ASSERT_NE(order, nullptr);
        // The layer has to refer to the very entry the root lists under that name; false keeps the
        // lookup from creating one.
        EXPECT_EQ(order, root.FindPoolInformation(example_studio::kUhdPoolOrderName, false));
        ASSERT_EQ(order->GetSourceSideEntries().GetCount(), 1);
        EXPECT_EQ(order->GetSourceSideEntries().GetHead()->GetPool(), pool);
        EXPECT_FALSE(order->GetSourceSideEntries().GetHead()->IsLettered());
        EXPECT_EQ(order->GetTargetSideEntries().GetCount(), 0);
        // Layers 0 to 3 come before the UHD layer and are given no pool order, so inserts are
        // offered on the UHD layer alone.
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(dynamic_cast<CmLayer*>(root.GetLayerAt(i))->GetPoolInformation(), nullptr)
                << "no pool order on " << root.GetLayerAt(i)->GetDisplayName();

        // The preset bin's salvo: Out 01 <- In 02, Out 02 <- In 03.
        CMatrix_StorageBin* bin = nullptr;
        // Storages form a tree, so the bin is reached through its folder: components that are not
        // storage nodes, and nodes other than the "Presets" folder, are skipped. If the folder
        // held several bins, the last one would be kept.
        for (CMatrix_Component* component : root.GetStorages())
            if (CMatrix_Storage* node = AsStorageNode(component); node && node->IsFolder() && node->GetName() == "Presets")
                for (int i = 0; i < node->GetChildren().GetSize(); ++i)
                    if (auto* each = dynamic_cast<CMatrix_StorageBin*>(node->GetChildren().GetAt(i)))
                        bin = each;
        ASSERT_NE(bin, nullptr);
        EXPECT_EQ(bin->GetName(), "Show Open");
        ASSERT_EQ(bin->GetStoreEntryCount(), 2);
        for (int i = 0; i < 2; ++i)
        {
            auto* entry = dynamic_cast<CMatrix_StoreSignal*>(bin->GetStoreEntry(i));
            ASSERT_NE(entry, nullptr) << i;
            // Target i is paired with source i + 1, one step off the straight pairing. With one
            // signal both entries clamp to Out 01 from In 01, yet there are still two of them.
            EXPECT_EQ(entry->GetTarget(), target(i)) << i;
            EXPECT_EQ(entry->GetSource(), source(i + 1)) << i;
        }

        // The switching modules on the Video layer.
        auto* apology = Named<CModule_Apology>(root.GetModules(), "Out 15/16 Apology");
        ASSERT_NE(apology, nullptr);
        EXPECT_EQ(apology->GetLeftTarget(), target(14));
        EXPECT_EQ(apology->GetRightTarget(), target(15));
        // Channel c takes source 10 + c, so the first and last channels are enough to show the
        // run: channel 0 is In 11 and channel 5 is In 16.
        EXPECT_EQ(apology->GetSource(0), source(10));
        EXPECT_EQ(apology->GetSource(5), source(15));
        auto* toggle = Named<CModule_ToggleLogic>(root.GetModules(), "Out 04 Toggle");
        ASSERT_NE(toggle, nullptr);
        EXPECT_EQ(toggle->GetPrimaryTarget(), target(3));
        EXPECT_EQ(toggle->GetTrigger(0), GpiNumbered(root, CGpi::kInput, example_studio::kToggleGpiNumber));
        // Trigger 0 switches between two sources, positions 0 and 1. With one signal both are the
        // same input.
        EXPECT_EQ(toggle->GetSource(0, 0), source(0));
        EXPECT_EQ(toggle->GetSource(0, 1), source(1));

        // Two cameras of the group, their Video inputs' meta gadgets in the own gadget tree.
        auto* audio = dynamic_cast<CmLayer*>(root.GetLayerAt(1));
        ASSERT_NE(audio, nullptr);
        ASSERT_EQ(root.GetPseudoDeviceGroups().GetSize(), 1);
        auto* group = dynamic_cast<CMatrix_PseudoDevice_Group*>(root.GetPseudoDeviceGroups().GetAt(0));
        ASSERT_NE(group, nullptr);
        EXPECT_EQ(group->GetName(), "Cameras");
        EXPECT_FALSE(group->IsHiddenFromGlobal());
        ASSERT_EQ(root.GetPseudoDevices().GetCount(), 2);
        // Follows the device list, which is in the order the cameras were added, so it serves as
        // both the signal index and, plus one, the camera number.
        int camera = 0;
        for (CMatrix_Component* component : root.GetPseudoDevices())
        {
            auto* device = dynamic_cast<CMatrix_PseudoDevice*>(component);
            ASSERT_NE(device, nullptr);
            EXPECT_EQ(device->GetName(), "Camera " + std::to_string(camera + 1));
            EXPECT_EQ(device->GetGroup(), group);
            // Slot 0 holds the Video input and is the device's main signal; the Audio input is in
            // slot 1.
            EXPECT_EQ(device->GetMainSignal(), source(camera));
            EXPECT_EQ(device->GetSourceAt(1), audio->GetSource(std::min(camera, signals - 1)));
            // False again avoids creating what is being looked for.
            CmAssociated* meta = source(camera)->GetMeta(false);
            ASSERT_NE(meta, nullptr) << camera;
            // With one signal per layer both cameras share it.
            ASSERT_EQ(meta->GetEntries().GetCount(), signals > 1 ? 2 : 4) << camera;
            // Iris is added before Gain, so it is at the head, also when both cameras' entries are
            // in one list.
            auto* iris = dynamic_cast<CGadget_Parameter*>(meta->GetEntries().GetHead()->GetObject());
            ASSERT_NE(iris, nullptr);
            EXPECT_EQ(iris->GetName(), "Iris");
            ++camera;
        }

        // Labels on the first Audio inputs.
        EXPECT_EQ(audio->GetSource(0)->GetLabel(1, false), "Camera 1 Mic");

        // The channel's event came from its state file.
        auto* channel = Named<CTimeline_Channel>(root.GetTimelineChannels(), "Studio 1");
        ASSERT_NE(channel, nullptr);
        auto* event = Named<CTimeline_Event>(root.GetTimelineEvents(), "Evening News");
        ASSERT_NE(event, nullptr) << "the scheduled event was loaded";
        EXPECT_EQ(event->GetChannel(), channel);
        EXPECT_EQ(event->GetOccurrenceCount(), 1);
        document.OnCloseDocument();
    }
}

// Uses a count well above the default and another Quartz port, to show that both options reach the
// configuration and the connection key.
TEST_F(ExampleStudioTest, OptionsSizeTheLayersAndNameThePort)
{
    example_studio::SOptions options;
    options.signalsPerLayer = 300;
    options.quartzPort = 40123;
    example_studio::SResult result;
    std::string error;
    ASSERT_TRUE(example_studio::BuildExampleStudio(m_Folder.Path(), options, result, error)) << error;
    // 300 sources and 300 targets on two physical layers make 1200. The UHD signals stay the same
    // whatever the layer size.
    EXPECT_EQ(result.signalCount, 1200 + example_studio::kUhdSignals);
    EXPECT_EQ(result.quartzKey, ConnectionKeyPath("X-Switch-QuartzNative-Local on :40123"));

    CMatrix_Document document(Options());
    ASSERT_TRUE(document.OnOpenDocument(result.configuration));
    auto* audio = dynamic_cast<CmLayer*>(document.GetMatrix().GetLayerAt(1));
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->GetTargetCount(), 300);
    // The last slot shows that the layer is filled to its end, and that the two-digit numbering
    // widens to "300" without being cut.
    ASSERT_NE(audio->GetSource(299), nullptr);
    EXPECT_EQ(audio->GetSource(299)->GetName(), "Audio In 300");
    document.OnCloseDocument();
}

// Builds three times into the same folder. Example keys have to be replaced even when a new port
// changes their name, while a connection the builder did not make has to stay.
TEST_F(ExampleStudioTest, RegeneratingKeepsOtherConnectionsAndReplacesTheExampleOnes)
{
    example_studio::SResult first;
    std::string error;
    example_studio::SOptions firstOptions;
    // Set explicitly because the default options ask for no panel bus, as the third build below
    // shows.
    firstOptions.panelBusPort = example_studio::kDefaultPanelBusPort;
    ASSERT_TRUE(example_studio::BuildExampleStudio(m_Folder.Path(), firstOptions, first, error)) << error;
    EXPECT_EQ(first.panelBusKey, ConnectionKeyPath("ConsoleBus on :2020"));
    {
        // The inner scope ends this store before the next build works on the same settings file.
        platform::SettingsStore store(first.settingsFile);
        // SetString returns false here although the value is stored, as reading "Virtual 2" back
        // later shows, so the result is not to be taken as a success flag.
        ASSERT_FALSE(store.SetString(ConnectionKeyPath("X-Switch-Dummy on Spare"), "Port", "Virtual 2"));
        // A stray value under an example key: it has to vanish, which shows that the key is
        // cleared and not just overwritten value by value.
        ASSERT_FALSE(store.SetString(first.dummyKey, "Stale", "x"));
    }
    example_studio::SOptions otherPort;
    // 2020 was the panel bus port of the first build. Taking it for Quartz works because the old
    // bus key is replaced in the same run and the bus moves to 2022.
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
    // Default options again, on top of the second build's settings, so the bus key written there
    // is what has to disappear.
    ASSERT_TRUE(example_studio::BuildExampleStudio(m_Folder.Path(), {}, third, error)) << error;
    EXPECT_TRUE(third.panelBusKey.empty());
    platform::SettingsStore after(third.settingsFile);
    EXPECT_FALSE(after.KeyExists(second.panelBusKey));
}

TEST_F(ExampleStudioTest, OutOfRangeOptionsAreRefusedBeforeAnythingIsWritten)
{
    // One set of options per case. The panel bus port defaults to zero, meaning no bus, so the
    // cases that test something else can leave it out.
    struct Case
    {
        int32_t signals;
        uint16_t port;
        uint16_t tslPort;
        uint16_t panelBusPort = 0;
    };
    // The signal count fails at zero, below zero and one above the maximum; the Quartz and TSL
    // ports fail at zero. The rest are clashes: Quartz on the SW-P-08 port, then the panel bus on
    // the Quartz port 2018 and on the SW-P-08 port. The SW-P-08 port itself is left at its default
    // throughout.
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
    // Checked once after all cases, which is enough because they share one folder: a file written
    // by any of them would still be there.
    EXPECT_FALSE(std::filesystem::exists(m_Folder.Path() / CApplication::kSettingsFileName));
    EXPECT_FALSE(std::filesystem::exists(m_Folder.Path() / "Configurations"));
}

}  // namespace
