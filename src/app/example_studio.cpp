/*
 * Builds a complete studio on disk: a configuration made through the model's own classes, its
 * state file for one scheduled event, and the settings store that ties router, display and panel
 * connections to it. BuildExampleStudio drives it all. It checks the options, assembles layers,
 * panel and objects in a document, saves that document, then the event, and hands the finished
 * layers to WriteSettings. The order matters because the connections refer to layers and targets
 * by the RSNs of this same document. SResult is passed along and collects paths and keys as they
 * become known. The layer, signal and settings helpers outside the unnamed namespaces can also be
 * called on their own.
 */
#include "app/example_studio.h"

#include <algorithm>
#include <functional>
#include <cstdio>
#include <memory>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "app/application.h"
#include "comm/connection_attributes.h"
#include "document/matrix_document.h"
#include "document/scheduled_events.h"
#include "document/state_files.h"
#include "drivers/routers/layer_binding_codec.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/signal.h"
#include "model/view_information.h"
#include "panels/model/panel.h"
#include "panels/model/panel_button.h"
#include "panels/model/panel_page.h"
#include "panels/model/panel_types.h"
#include "platform/guid.h"
#include "platform/settings_store.h"
#include "timing/timeline_event.h"

namespace example_studio {

namespace {

/// The "Name"s of the connections this generator makes on a chosen port; they mark the
/// connections it made.
constexpr char kQuartzName[] = "Quartz Router Emulation";
// RemoveEarlierConnections compares these texts exactly with the stored "Name". If one is
// reworded, connections written under the old text on another port are no longer recognised and
// stay beside the new ones.
constexpr char kSwp08Name[] = "SW-P-08 Router Emulation";
constexpr char kTslName[] = "Video UMDs (TSL 5.0)";
constexpr char kPanelBusName[] = "Panel Bus";
/// TSL 5.0 control words: tally fields red in the text tally, green on the left, amber on the
/// right, each with full brightness (bits 6 and 7), and full brightness alone when idle.
constexpr uint32_t kTslTallyMap[] = {0x00C4, 0x00E0, 0x00C3};
// The three map words are this word plus their tally bits: 0x00C4 is 0x00C0 + 0x04, 0x00E0 is
// 0x00C0 + 0x20 and 0x00C3 is 0x00C0 + 0x03. A change of brightness therefore has to be made in
// all four values.
constexpr uint32_t kTslTallyIdle = 0x00C0;

/// "Video In 07": the name of a numbered signal, two digits at least.
std::string NumberedName(std::string_view layer, std::string_view kind, int32_t number)
{
    char digits[16];
    // Two digits are a minimum, not a limit: 7 gives "07", 100 gives "100", and the largest number
    // a layer can reach, 65536, still fits the buffer.
    std::snprintf(digits, sizeof digits, "%02d", static_cast<int>(number));
    return std::string(layer) + " " + std::string(kind) + " " + digits;
}

/// The KRP17 panel "Studio A": source keys, then target keys, TAKE on the last slot.
CPanel* AddStudioPanel(CMatrix& root, const SPhysicalLayer& video)
{
    CPanel* panel = CPanel::CreateNew(&root.GetCommissioner());
    root.GetPanels().AddTail(panel);
    panel->SetName(kPanelName);
    panel->SetPanelNumber(kPanelNumber);
    SPanelTypeChoice choice;
    choice.type = eePanelType_KRP17;
    // The type comes before the page count and the keys, because the slot numbers used below (0 to
    // 16) are those of the KRP17.
    panel->ApplyPanelType(choice);
    panel->SetPageCount(1);
    // A small layer leaves keys empty instead of reading past its signals. With 3 signals per
    // layer, sources land on slots 0 to 2 and targets on 8 to 10; slots 3 to 7 and 11 to 15 get no
    // component. The target keys start at slot 8 whatever the count.
    const int32_t pairs = std::min<int32_t>(kPanelSourceKeys, static_cast<int32_t>(video.sources.size()));
    for (int32_t i = 0; i < pairs; ++i)
    {
        panel->GetItem(i)->AttachComponent(0, video.sources[static_cast<size_t>(i)], CPanel_Button::eeAttach_PreferSource);
        panel->GetItem(kPanelSourceKeys + i)
            ->AttachComponent(0, video.targets[static_cast<size_t>(i)], CPanel_Button::eeAttach_PreferTarget);
    }
    panel->GetItem(kPanelTakeSlot)->SetFunction(0, eeKey_Take);
    panel->UpdateLayout(false);
    return panel;
}

/// Removes the connections on a chosen port that an earlier run of the generator made (on any
/// port), so that a data root never ends up with two of them.
void RemoveEarlierConnections(platform::SettingsStore& store)
{
    const std::pair<std::string, const char*> made[] = {{std::string(kQuartzProtocolKey) + " on :", kQuartzName},
                                                        {std::string(kSwp08ProtocolKey) + " on :", kSwp08Name},
                                                        {std::string(kPanelBusProtocolKey) + " on :", kPanelBusName},
                                                        {std::string(kTslProtocolKey) + " on ", kTslName}};
    for (const std::string& name : store.SubkeyNames(ConnectionsKeyPath()))
    {
        const std::string key = ConnectionKeyPath(name);
        for (const auto& [prefix, marker] : made)
            if (name.compare(0, prefix.size(), prefix) == 0 && store.GetString(key, "Name", "") == marker)
                store.DeleteKey(key);
    }
}

/// The TSL 5.0 connection: display n shows Video target n.
std::error_code WriteTslDisplays(platform::SettingsStore& store, const SOptions& options,
                                 const std::vector<CmSignal*>& targets, SResult& result)
{
    std::error_code error;
    // Keeps the first error and lets the later writes run. If the connection write and the final
    // save both fail, the caller sees the code of the connection write.
    auto keep = [&error](std::error_code e) {
        if (e && !error)
            error = e;
    };
    result.tslKey = ConnectionKeyPath(TslConnectionName(options.tslPort));
    // This has to come before the attributes below, since WriteConnection starts by deleting the
    // key.
    keep(WriteConnection(store, result.tslKey, kTslName, "127.0.0.1:" + std::to_string(options.tslPort) + " (UDP)",
                         platform::ToString(platform::NewGuid(), true), false));
    // The display bindings and tally maps through the connection attribute store, in one save.
    CNamedConnectionAttributes attributes(TslConnectionName(options.tslPort), &store);
    // Targets beyond the limit get no display: 16 targets give ID-00 to ID-15, while 2000 targets
    // stop at ID-1023. The number in the name counts from 0, so ID-06 is bound to "Video Out 07".
    const size_t displays = std::min(targets.size(), static_cast<size_t>(kMaxTslDisplays));
    char name[32];
    for (size_t n = 0; n < displays; ++n)
    {
        std::snprintf(name, sizeof name, "ID-%02d", static_cast<int>(n));
        attributes.SetAttributeRSN(name, targets[n]->GetRsn(), false);
    }
    for (size_t i = 0; i < std::size(kTslTallyMap); ++i)
    {
        std::snprintf(name, sizeof name, "TallyMap-%02d", static_cast<int>(i));
        attributes.SetAttributeValue(name, kTslTallyMap[i], false);
    }
    attributes.SetAttributeValue("TallyMap-Idle", kTslTallyIdle, false);
    keep(attributes.SaveToRegistry());
    return error;
}

// Expects result.configuration to be set already, and layers that belong to the document just
// saved, because their RSNs are written as bindings. A null uhd means there is no third driver
// layer. On failure the error text is set and the two file paths in the result stay empty, though
// connection keys may already be filled in.
bool WriteSettings(const std::filesystem::path& dataRoot, const SOptions& options, const SPhysicalLayer& video,
                   const CmLayer& audio, const CmLayer* uhd, const CmLayer& quartz, const CmLayer& swp08,
                   SResult& result, std::string& error)
{
    platform::SettingsStore store(dataRoot / CApplication::kSettingsFileName);
    // A load error is accepted when the content came from the backup. Without a backup the
    // function stops here, before it writes over settings that could not be read.
    if (store.last_load().error && !store.last_load().from_backup)
    {
        error = "settings store unreadable: " + store.last_load().message;
        return false;
    }
    std::error_code failure;
    auto keep = [&failure](std::error_code e) {
        if (e && !failure)
            failure = e;
    };
    {
        // The block ends the batch before the collected error is looked at. Commit has to be
        // called inside it, and its error goes through keep like those of the single writes.
        platform::SettingsStore::Batch batch(store);
        // Has to run before the new connections are written: they carry the same prefixes and
        // names and would be deleted as well. It also removes an earlier panel bus when this run
        // asks for none.
        RemoveEarlierConnections(store);

        result.dummyKey = ConnectionKeyPath(DummyConnectionName());
        result.dummyGuid = kDummyGuid;
        keep(WriteConnection(store, result.dummyKey, "Simulated Router", "Virtual", result.dummyGuid, false));
        // Bindings hold the layer's RSN, not its name. The first argument is the driver layer: 0
        // for Video, 1 for Audio and, further down, 2 for the up-conversion layer.
        keep(SetItemString(store, result.dummyKey, layer_binding::AssociatedName(0, 0), video.layer->GetRsn().Format()));
        keep(SetItemString(store, result.dummyKey, layer_binding::AssociatedName(1, 0), audio.GetRsn().Format()));
        if (uhd)
            keep(SetItemString(store, result.dummyKey, layer_binding::AssociatedName(2, 0), uhd->GetRsn().Format()));
        // The delay is written for exactly the driver layers bound above, three with the
        // up-conversion layer and two without. A further driver layer needs both its binding and
        // this count extended.
        for (int layer = 0; layer < (uhd ? 3 : 2); ++layer)
            keep(SetItemDword(store, result.dummyKey, layer_binding::DelayName(layer), options.routerDelayMs));

        result.quartzKey = ConnectionKeyPath(QuartzConnectionName(options.quartzPort));
        const std::string port = ":" + std::to_string(options.quartzPort) + " (TCP) for 127.0.0.1";
        keep(WriteConnection(store, result.quartzKey, kQuartzName, port,
                             platform::ToString(platform::NewGuid(), true), options.traceQuartz));
        keep(SetItemString(store, result.quartzKey, layer_binding::AssociatedName(0, 0), quartz.GetRsn().Format()));
        keep(WriteTslDisplays(store, options, video.targets, result));

        result.swp08Key = ConnectionKeyPath(Swp08ConnectionName(options.swp08Port));
        keep(WriteConnection(store, result.swp08Key, kSwp08Name,
                             ":" + std::to_string(options.swp08Port) + " (TCP) for 127.0.0.1",
                             platform::ToString(platform::NewGuid(), true), options.traceQuartz));
        keep(SetItemString(store, result.swp08Key, layer_binding::AssociatedName(0, 0), swp08.GetRsn().Format()));
        keep(SetItemString(store, result.swp08Key, layer_binding::LocalName(0), "true"));

        // Port 0 means no panel bus. The key in the result then stays empty, which is how a caller
        // can tell.
        if (options.panelBusPort != 0)
        {
            result.panelBusKey = ConnectionKeyPath(PanelBusConnectionName(options.panelBusPort));
            keep(WriteConnection(store, result.panelBusKey, kPanelBusName,
                                 ":" + std::to_string(options.panelBusPort) + " (TCP) for 127.0.0.1",
                                 platform::ToString(platform::NewGuid(), true), false));
        }

        keep(WriteApplicationSettings(store, result.configuration));
        keep(batch.Commit());
    }
    if (failure)
    {
        error = "settings store not written: " + failure.message();
        return false;
    }
    result.settingsFile = store.file();
    // The path is only worked out here; no such file is created. It follows from the GUID written
    // as the connection's "GUID" above, so the two must stay the same.
    result.dummyStateFile = dataRoot / "Storage" / ("Device.State." + result.dummyGuid + ".dat");
    return true;
}

}  // namespace

std::string QuartzConnectionName(uint16_t port)
{
    return std::string(kQuartzProtocolKey) + " on :" + std::to_string(port);
}

std::string TslConnectionName(uint16_t port)
{
    // RemoveEarlierConnections recognises earlier keys by the part up to " on ", and for the
    // Quartz, SW-P-08 and panel bus names by the part up to " on :". A change to the form of these
    // names has to be made there too.
    return std::string(kTslProtocolKey) + " on 127.0.0.1:" + std::to_string(port) + " (UDP)";
}

std::string DummyConnectionName() { return std::string(kDummyProtocolKey) + " on Virtual"; }

std::string Swp08ConnectionName(uint16_t port)
{
    return std::string(kSwp08ProtocolKey) + " on :" + std::to_string(port);
}

std::string PanelBusConnectionName(uint16_t port)
{
    return std::string(kPanelBusProtocolKey) + " on :" + std::to_string(port);
}

// Source and target counts are both set to `slots` before ResizeSlots makes the slots match them.
// The new layer goes behind the existing ones: with two layers present the index is 2, the count
// becomes 3 and the layer is put at position 2. Numbering comes last so that it includes the new
// layer.
CmLayer* AddLayer(CMatrix& root, const std::string& name, int32_t slots)
{
    auto* layer = new CmLayer(&root.GetCommissioner());
    layer->SetName(name);
    layer->SetTargetCount(slots);
    layer->SetSourceCount(slots);
    layer->ResizeSlots();
    const int index = root.GetLayerCount();
    root.SetLayerCount(index + 1);
    root.GetLayers().SetAt(index, layer);
    NumberLayers(root);
    return layer;
}

CmSignal* AddSignal(CMatrix& root, const std::string& name)
{
    auto* signal = new CmSignal(&root.GetCommissioner());
    signal->SetName(name);
    root.GetSignals().Add(signal);
    return signal;
}


// Names count from 1 and slots from 0, so "Video In 07" sits in slot 6 and is sources[6]. The
// vectors are in slot order, which the panel, the mirror layers and the TSL displays rely on when
// they index them. Sources enter the root's signal array before the targets.
SPhysicalLayer AddPhysicalLayer(CMatrix& root, const std::string& name, int32_t count)
{
    SPhysicalLayer made;
    made.layer = AddLayer(root, name, count);
    for (int32_t i = 0; i < count; ++i)
    {
        CmSignal* source = AddSignal(root, NumberedName(name, "In", i + 1));
        source->SetSourceIndex(made.layer, i);
        made.sources.push_back(source);
    }
    for (int32_t i = 0; i < count; ++i)
    {
        CmSignal* target = AddSignal(root, NumberedName(name, "Out", i + 1));
        target->SetTargetLayer(made.layer, i);
        made.targets.push_back(target);
    }
    return made;
}

// Only the new layer's slots are filled here; the signals themselves are not changed and so keep
// the physical layer as their home. The slot count is taken from the targets alone, so `of` should
// have no more sources than targets, as is the case for what AddPhysicalLayer returns.
CmLayer* AddMirrorLayer(CMatrix& root, const std::string& name, const SPhysicalLayer& of)
{
    CmLayer* layer = AddLayer(root, name, static_cast<int32_t>(of.targets.size()));
    layer->SetVirtual(true);
    for (size_t i = 0; i < of.targets.size(); ++i)
        layer->SetTargetSlot(static_cast<int>(i), of.targets[i]);
    for (size_t i = 0; i < of.sources.size(); ++i)
        layer->SetSourceSlot(static_cast<int>(i), of.sources[i]);
    // The slots were filled after AddLayer had set the layer up, so index maps from before that
    // must not be used any longer.
    layer->InvalidateIndexMaps();
    return layer;
}

// Joins the layers' lists first, so that the view gets its final size before its rows and columns
// are filled. With Video and Audio of 16 signals there are 32 rows, and "Audio In 01" is row 16,
// counted from 0.
void ArrangePrimaryView(CMatrix_ViewInformation& view, const std::vector<const SPhysicalLayer*>& layers)
{
    std::vector<CmSignal*> sources, targets;
    for (const SPhysicalLayer* layer : layers)
    {
        sources.insert(sources.end(), layer->sources.begin(), layer->sources.end());
        targets.insert(targets.end(), layer->targets.begin(), layer->targets.end());
    }
    view.SetSourceCount(static_cast<int>(sources.size()));
    view.SetTargetCount(static_cast<int>(targets.size()));
    for (size_t i = 0; i < sources.size(); ++i)
        view.SetSource(static_cast<int>(i), sources[i]);
    for (size_t i = 0; i < targets.size(); ++i)
        view.SetTarget(static_cast<int>(i), targets[i]);
}

namespace {

/// Writes one attribute of the connection at `key` through the connection attribute store, as the
/// editor's dialogs do ("Layer-00/Associated" lands in the subkey "Layer-00").
std::error_code WriteItemAttribute(platform::SettingsStore& store, const std::string& key,
                                   const std::function<void(CPersistConnectionAttributes&)>& set)
{
    // The attribute store is opened by connection name, so the key path is turned back into one.
    // An empty name is refused before anything is opened or written.
    const std::string keyName = ConnectionKeyNameOfPath(key);
    if (keyName.empty())
        return std::make_error_code(std::errc::invalid_argument);
    CNamedConnectionAttributes attributes(keyName, &store);
    set(attributes);
    // One call means one save. WriteTslDisplays therefore uses the attribute store directly, as it
    // may have over a thousand values to set.
    return attributes.SaveToRegistry();
}

}  // namespace

std::error_code SetItemString(platform::SettingsStore& store, const std::string& key, std::string_view name,
                              std::string_view text)
{
    return WriteItemAttribute(store, key,
                              [&](CPersistConnectionAttributes& a) { a.SetAttribute(name, text, false); });
}

std::error_code SetItemDword(platform::SettingsStore& store, const std::string& key, std::string_view name,
                             uint32_t number)
{
    return WriteItemAttribute(store, key,
                              [&](CPersistConnectionAttributes& a) { a.SetAttributeValue(name, number, false); });
}

std::error_code WriteConnection(platform::SettingsStore& store, const std::string& key, const std::string& name,
                                const std::string& port, const std::string& guid, bool trace)
{
    // Deleting first clears item settings left by an earlier run on the same port. It also means
    // that bindings and other items have to be written after this call, or they are lost.
    store.DeleteKey(key);  // absent the first time
    std::error_code error;
    auto keep = [&error](std::error_code e) {
        if (e && !error)
            error = e;
    };
    keep(store.SetString(key, "Name", name));
    keep(store.SetString(key, "Port", port));
    keep(store.SetString(key, "GUID", guid));
    keep(store.SetString(key, "Enabled", "true"));
    keep(store.SetString(key, "Trace", trace ? "true" : "false"));
    return error;
}

std::error_code WriteApplicationSettings(platform::SettingsStore& store, const std::filesystem::path& configuration)
{
    // Through the application's own profile functions.
    CApplication application;
    application.SetRegistryKey(CApplication::kRegistryKey);
    application.AttachSettingsStore(&store);
    const std::string path = configuration.string();
    // The chain stops at the first write that fails. These functions report just success or
    // failure, so the caller gets a general I/O error in place of the cause.
    const bool written =
        application.WriteProfileString(CApplication::kSettings, "Auto Load File", path.c_str()) &&
        application.WriteProfileString(CApplication::kSettings, "Live Server", "false") &&
        application.WriteProfileString(CApplication::kSettings, "Monitor", "False") &&
        application.WriteProfileString(CApplication::kSettings, "Show Splash", "false") &&
        application.WriteProfileInt(CApplication::kSettings, "Startup Debug Flags",
                                    static_cast<int32_t>(kStartupDebugFlags));
    // Reached after a failed write too, so that the temporary application no longer points at the
    // caller's store when it is destroyed.
    application.AttachSettingsStore(nullptr);
    return written ? std::error_code() : std::make_error_code(std::errc::io_error);
}


// The options are checked before the first folder is made, so refused options leave the disk
// untouched. The settings are written last: a failure to save the configuration or the event
// returns before the store is opened, and "Auto Load File" is not pointed at a configuration that
// was not saved.
bool BuildExampleStudio(const std::filesystem::path& given, const SOptions& options, SResult& result,
                        std::string& error)
{
    result = SResult{};
    // "Auto Load File" names the configuration by its full path.
    std::error_code ec;
    // A relative path is resolved here once, against the current folder of this run; the later
    // paths are built from the result.
    const std::filesystem::path dataRoot = std::filesystem::absolute(given, ec);
    if (ec)
    {
        error = "no full path for " + given.string() + ": " + ec.message();
        return false;
    }
    if (options.signalsPerLayer < 1 || options.signalsPerLayer > kMaxSignalsPerLayer)
    {
        error = "signals per layer must be 1 to " + std::to_string(kMaxSignalsPerLayer);
        return false;
    }
    if (options.quartzPort == 0 || options.swp08Port == 0 || options.tslPort == 0)
    {
        error = "the Quartz, SW-P-08 and TSL ports must be 1 to 65535";
        return false;
    }
    // These two both listen on TCP. The TSL port is UDP and may have the same number, so it is not
    // compared.
    if (options.quartzPort == options.swp08Port)
    {
        error = "the Quartz and SW-P-08 ports must differ";
        return false;
    }
    if (options.panelBusPort != 0 && (options.panelBusPort == options.quartzPort || options.panelBusPort == options.swp08Port))
    {
        error = "the panel bus port must differ from the Quartz and SW-P-08 ports";
        return false;
    }
    // Success is judged by the error code, because create_directories also returns false when the
    // folder already exists.
    std::filesystem::create_directories(dataRoot / "Configurations", ec);
    if (!ec)
        std::filesystem::create_directories(dataRoot / "Storage", ec);
    if (ec)
    {
        error = "cannot create " + dataRoot.string() + ": " + ec.message();
        return false;
    }

    CMatrix_Document::SOptions documentOptions;
    documentOptions.dataRoot = dataRoot;
    CMatrix_Document document(documentOptions);
    CMatrix& root = document.GetMatrix();
    const SPhysicalLayer video = AddPhysicalLayer(root, kVideoLayerName, options.signalsPerLayer);
    const SPhysicalLayer audio = AddPhysicalLayer(root, kAudioLayerName, options.signalsPerLayer);
    const CmLayer* quartz = AddMirrorLayer(root, kQuartzLayerName, video);
    const CmLayer* swp08 = AddMirrorLayer(root, kSwp08LayerName, video);
    // Runs once the signals have their places. It is repeated below when the up-conversion layer
    // has added signals of its own.
    RebuildTielines(root);
    AddStudioPanel(root, video);
    CTimeline_Event* event = options.studioObjects ? AddStudioObjects(root, video, audio) : nullptr;
    // The up-conversion layer comes after everything else, so that the other layers and objects
    // keep their numbers; its black is the park source the tie-line pass finds.
    const CmLayer* uhd = options.studioObjects ? AddUpConversion(root).layer : nullptr;
    if (uhd)
        RebuildTielines(root);
    if (CMatrix_ViewInformation* primary = document.GetMasterView())
        ArrangePrimaryView(*primary, {&video, &audio});

    result.configuration = dataRoot / "Configurations" / kConfigurationFileName;
    // Sources and targets on two physical layers make the factor 4; the mirror layers reuse
    // Video's signals and add none. With 16 per layer that is 64, plus 7 for the up-conversion
    // layer, so 71. The largest allowed size gives 262144 + 7, well within the type.
    result.signalCount = 4 * options.signalsPerLayer + (uhd ? kUhdSignals : 0);
    if (!document.SaveToFile(result.configuration))
    {
        error = "cannot write " + result.configuration.string();
        return false;
    }
    // The event goes into its channel's state file, which the program loads with the
    // configuration.
    if (event)
    {
        // The services are installed before the event is given its system name and its secondaries
        // are collected. The event is then marked as changed ahead of the SaveScheduledEvents call
        // below, and all of this follows the saving of the configuration, whose numbers the state
        // file depends on.
        InstallTimelineEventServices();
        event->MakeUniqueSysN();
        event->CollectSecondaries();
        root.MarkScheduledEventChanged(event);
    }
    if (event && !SaveScheduledEvents(root, document.GetStateFiles()))
    {
        error = "cannot write the scheduled events below " + (dataRoot / "Storage").string();
        return false;
    }
    // The document is never published; its destruction writes no state file.
    return WriteSettings(dataRoot, options, video, *audio.layer, uhd, *quartz, *swp08, result, error);
}

}  // namespace example_studio
