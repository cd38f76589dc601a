// The example studio: a data root with a small configuration and the settings that drive it, built
// through the model's and the settings store's own interfaces so that it follows their formats.
//
//     <data root>/Configurations/Example Studio.zez
//         "Video" and "Audio": physical layers, N sources ("Video In 01" ...) and N targets
//                              ("Video Out 01" ...) each
//         "Video (Quartz)":    a virtual layer whose slots are the "Video" layer's signals in
//                              the same order
//         "Video (SW-P-08)":   another such virtual layer, for the SW-P-08 matrix
//         "Studio A":          a KRP17 control panel (number 1, one page): source keys for
//                              "Video In 01" .. 08, target keys for "Video Out 01" .. 08 and a
//                              TAKE key on the last slot
//         "Studio Door":       an alarm on input GPI 501 ("Open" / "Closed"), lamp on GPO 601
//         "Out 03 Tally":      a logic priority stack on the Video layer: GPO 602 "Out 03 On
//                              Air" while "Video Out 03" shows "Video In 07", else GPO 603
//         "Camera 1 Call":     input GPI 502, whose rise takes "Video Out 01" <- "Video In 01"
//         "Segment Timer":     a count timer of 90 s
//         "Presets":           a storage folder of "Video Out 01" and 02 with the bin "Show
//                              Open": the salvo 01 <- "Video In 02", 02 <- "Video In 03"
//         "Out 15/16 Apology": an apology module on "Video Out 15" / 16 (sources In 11 .. 16)
//         "Out 04 Toggle":     toggles "Video Out 04" between "Video In 01" and 02 (GPI 503)
//         "Cameras":           a pseudo-device group of "Camera 1" and 2 (Video and Audio In
//                              01 / 02); their "Iris" and "Gain" in the system's own gadget tree
//                              are the meta gadgets of Video In 01 / 02
//         "Audio In 01" / 02:  labels "Camera 1 Mic" / 2
//         "Studio 1":          a timeline channel; its event "Evening News" (a minute, a day
//                              after the generator ran) is in the channel's ScheduledEvents
//                              state file below <data root>/Storage
//         "UHD":               a small fixed layer of its own (not sized by the signal count):
//                              sources "HD Feed 1" (1080i) and "UHD Feed 1" (2160p), targets
//                              "UHD Out 1" / 2 (2160p only) and the inserts "Up-Converter 1" / 2
//                              (target and source, 2160p out), members of the signal pool
//                              "Up-Converters" ("UC"); its pool order "UHD Conversion" routes a
//                              take of an HD feed onto a UHD output through a free up-converter
//     <data root>/Morvantis.settings
//         Connections\X-Switch-Dummy on Virtual
//             the simulated router: driver layer 0 = "Video", 1 = "Audio", 2 = "UHD" (with the
//             studio objects)
//         Connections\X-Switch-QuartzNative-Local on :<port>
//             the Quartz router emulation, listening on <port>, peers from 127.0.0.1 only:
//             level V = "Video (Quartz)"
//         Connections\X-Switch-probel-P08 on :<port>
//             a Local SW-P-08 matrix (the system plays the router), listening on <port>, peers
//             from 127.0.0.1 only: matrix 0 = "Video (SW-P-08)"
//         Connections\ConsoleBus on :<panel bus port> (when a port is given)
//             the panel bus (S101), listening on <port> for a panel from 127.0.0.1: a panel
//             that connects is identified and bound to "Studio A" by its panel number 1
//         Connections\TSL-50-UMDs on 127.0.0.1:<tsl port> (UDP)
//             TSL UMD 5.0 displays 0 .. N-1 showing "Video Out 01" ...: the label of the
//             source each target shows, red, green and amber tallies at full brightness
//         Stalmerund\Morvantis\Settings: "Auto Load File" (the configuration), "Live Server"
//             "false", "Monitor" "False", "Show Splash" "false", "Startup Debug Flags" 0x10041
//
// Why the emulation sits on a virtual layer: a router report on a physical layer only takes the
// router's state into the model, while on a virtual layer it becomes an outbound connect that
// the engine executes on every router serving the signals' home layer. So a Quartz take
// ".SV3,7" on the virtual layer connects "Video Out 03" to "Video In 07" through the simulated
// router, whose report back on the physical "Video" layer only confirms the state (no loop).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

class CGpi;
class CMatrix;
class CMatrix_Component;
class CTimeline_Event;
class CmLayer;
class CmSignal;
class CMatrix_ViewInformation;

namespace platform {
class SettingsStore;
}

namespace example_studio {

/// TCP port of the Quartz router emulation when none is given.
inline constexpr uint16_t kDefaultQuartzPort = 2018;
/// TCP port of the Local SW-P-08 matrix when none is given.
inline constexpr uint16_t kDefaultSwp08Port = 2019;
/// TCP port of the panel bus that morvantis-make-example gives the example when none is given.
inline constexpr uint16_t kDefaultPanelBusPort = 2020;
/// UDP port on 127.0.0.1 that the TSL 5.0 displays of the Video targets are sent to.
inline constexpr uint16_t kDefaultTslPort = 8900;
/// Displays a TSL 5.0 connection shows at most.
inline constexpr int32_t kMaxTslDisplays = 1024;
/// Sources and targets per physical layer when none is given.
inline constexpr int32_t kDefaultSignalsPerLayer = 16;
/// Largest number of sources (and targets) per layer the generator makes.
inline constexpr int32_t kMaxSignalsPerLayer = 65536;

/// "Startup Debug Flags" of the example: "Generic" (0x1), "Inbound Connects" (0x40) and
/// "Outbound Connects" (0x10000), so the trace shows both directions of a take.
inline constexpr uint32_t kStartupDebugFlags = 0x10041;

inline constexpr char kConfigurationFileName[] = "Example Studio.zez";
inline constexpr char kVideoLayerName[] = "Video";
inline constexpr char kAudioLayerName[] = "Audio";
inline constexpr char kQuartzLayerName[] = "Video (Quartz)";
inline constexpr char kSwp08LayerName[] = "Video (SW-P-08)";
inline constexpr char kDummyProtocolKey[] = "X-Switch-Dummy";
inline constexpr char kPanelName[] = "Studio A";
inline constexpr int32_t kPanelNumber = 1;
/// Source keys on slots 0..7, target keys on 8..15, TAKE on 16 (of the KRP17's 17 slots).
inline constexpr int32_t kPanelSourceKeys = 8;
inline constexpr int32_t kPanelTakeSlot = 16;
inline constexpr char kQuartzProtocolKey[] = "X-Switch-QuartzNative-Local";
inline constexpr char kSwp08ProtocolKey[] = "X-Switch-probel-P08";
inline constexpr char kTslProtocolKey[] = "TSL-50-UMDs";
inline constexpr char kPanelBusProtocolKey[] = "ConsoleBus";

// The objects of the example beyond its layers and panel (example_studio_objects.cpp).
inline constexpr int32_t kDoorGpiNumber = 501;
inline constexpr char kDoorGpiName[] = "Studio Door";
inline constexpr int32_t kCallGpiNumber = 502;
inline constexpr int32_t kDoorLampNumber = 601;
inline constexpr int32_t kOnAirGpoNumber = 602;
inline constexpr char kOnAirGpoName[] = "Out 03 On Air";
inline constexpr int32_t kIdleGpoNumber = 603;
inline constexpr char kAlarmName[] = "Studio Door";
inline constexpr char kStackName[] = "Out 03 Tally";
/// The stacked crosspoint: Video target 3 fed by Video source 7 (indices from 0).
inline constexpr size_t kStackedTarget = 2;
inline constexpr size_t kStackedSource = 6;
inline constexpr char kTimerName[] = "Segment Timer";
inline constexpr char kPresetFolderName[] = "Presets";
inline constexpr char kPresetBinName[] = "Show Open";
inline constexpr char kTimelineChannelName[] = "Studio 1";
inline constexpr char kTimelineEventName[] = "Evening News";
inline constexpr int32_t kToggleGpiNumber = 503;
inline constexpr char kApologyName[] = "Out 15/16 Apology";
inline constexpr char kToggleName[] = "Out 04 Toggle";
inline constexpr char kCameraGroupName[] = "Cameras";
inline constexpr char kMonitorWallName[] = "Gallery";
inline constexpr int32_t kMonitorWallNumber = 1;
/// The wall's monitors, one per column, each with its under-monitor display below it.
inline constexpr int32_t kMonitorWallMonitors = 4;

// The up-conversion layer and its pool (example_studio_objects.cpp). Slots: targets "UHD Out 1",
// "UHD Out 2", "Up-Converter 1", "Up-Converter 2"; sources "HD Feed 1", "UHD Feed 1",
// "Up-Converter 1", "Up-Converter 2" and the blind source "UHD Black", the layer's park source
// (what a disconnect switches to, and what leaves a converter free). Only the Picture Format
// tags send a take through the pool: the Video layer has no pool order, so the quick start's
// takes stay direct.
inline constexpr char kUhdLayerName[] = "UHD";
inline constexpr char kUpConverterPoolName[] = "Up-Converters";
inline constexpr char kUpConverterPoolShortName[] = "UC";
inline constexpr char kUhdPoolOrderName[] = "UHD Conversion";
inline constexpr char kHdFeedName[] = "HD Feed 1";
inline constexpr char kUhdFeedName[] = "UHD Feed 1";
inline constexpr char kUhdBlackName[] = "UHD Black";
inline constexpr int32_t kUhdOutputs = 2;
inline constexpr int32_t kUpConverters = 2;
/// Target and source slots of the layer, each used once.
inline constexpr int32_t kUhdTargetSlots = kUhdOutputs + kUpConverters;
inline constexpr int32_t kUhdSourceSlots = 2 + kUpConverters + 1;
/// Signals of the layer: the two feeds, the outputs, the up-converters and the black.
inline constexpr int32_t kUhdSignals = 2 + kUhdOutputs + kUpConverters + 1;

struct SOptions
{
    /// Sources and targets on each of "Video" and "Audio" (the virtual layer mirrors "Video");
    /// a configuration of 4 x this many signals (and the kUhdSignals of the up-conversion layer
    /// with the studio objects).
    int32_t signalsPerLayer = kDefaultSignalsPerLayer;
    /// The emulation's listening port.
    uint16_t quartzPort = kDefaultQuartzPort;
    /// The Local SW-P-08 matrix's listening port.
    uint16_t swp08Port = kDefaultSwp08Port;
    /// The simulated router's switching delay on both layers, in milliseconds.
    uint32_t routerDelayMs = 0;
    /// The UDP port of the TSL 5.0 displays (on 127.0.0.1).
    uint16_t tslPort = kDefaultTslPort;
    /// The panel bus's listening port (peers from 127.0.0.1); 0 makes no panel bus.
    uint16_t panelBusPort = 0;
    /// The "Trace" option of the emulation and the SW-P-08 matrix (their lines in the trace).
    bool traceQuartz = true;
    /// The objects beyond the layers, the panel and the connections (AddStudioObjects). The
    /// generator always makes them; a test that builds its own objects of those kinds on the
    /// layers turns them off.
    bool studioObjects = true;
};

/// What BuildExampleStudio made.
struct SResult
{
    std::filesystem::path configuration;  ///< the configuration file
    std::filesystem::path settingsFile;   ///< the settings store file
    std::string dummyKey;                 ///< settings key of the simulated router's connection
    std::string quartzKey;                ///< settings key of the emulation's connection
    std::string swp08Key;                 ///< settings key of the SW-P-08 matrix's connection
    std::string tslKey;                   ///< settings key of the TSL 5.0 displays' connection
    std::string panelBusKey;              ///< settings key of the panel bus (empty without one)
    std::string dummyGuid;                ///< the simulated router's GUID (its state file name)
    /// "<data root>/Storage/Device.State.<dummy GUID>.dat".
    std::filesystem::path dummyStateFile;
    int32_t signalCount = 0;              ///< signals in the configuration
};

/// The simulated router's GUID: fixed, so that its state file is always
/// "Storage/Device.State.{4D565831-2D45-5841-4D50-4C4553545544}.dat".
inline constexpr char kDummyGuid[] = "{4D565831-2D45-5841-4D50-4C4553545544}";

/// "X-Switch-QuartzNative-Local on :<port>".
std::string QuartzConnectionName(uint16_t port);
/// "TSL-50-UMDs on 127.0.0.1:<port> (UDP)".
std::string TslConnectionName(uint16_t port);
/// "X-Switch-Dummy on Virtual".
std::string DummyConnectionName();
/// "X-Switch-probel-P08 on :<port>".
std::string Swp08ConnectionName(uint16_t port);
/// "ConsoleBus on :<port>".
std::string PanelBusConnectionName(uint16_t port);

// --- the pieces the example is made of (scenario tests build their studios from them) ----------

/// A layer of `slots` sources and targets, appended to the root's layers and numbered.
CmLayer* AddLayer(CMatrix& root, const std::string& name, int32_t slots);
/// A signal of that name in the root's signal array, placed nowhere yet.
CmSignal* AddSignal(CMatrix& root, const std::string& name);


struct SPhysicalLayer
{
    CmLayer* layer = nullptr;
    std::vector<CmSignal*> sources;
    std::vector<CmSignal*> targets;
};
/// A physical layer with `count` sources ("<name> In nn") and targets ("<name> Out nn").
SPhysicalLayer AddPhysicalLayer(CMatrix& root, const std::string& name, int32_t count);
/// The up-conversion layer "UHD", its pool "Up-Converters" of two inserts and the pool order
/// "UHD Conversion" on the layer (see the constants above); `sources` and `targets` in slot
/// order. Tags from the group "Picture Format" (made when missing).
SPhysicalLayer AddUpConversion(CMatrix& root);
/// "UHD Out n" and "Up-Converter n" (n from 1).
std::string UhdOutputName(int32_t n);
std::string UpConverterName(int32_t n);
/// A virtual layer whose slots are the physical layer's signals in the same order.
CmLayer* AddMirrorLayer(CMatrix& root, const std::string& name, const SPhysicalLayer& of);
/// A GPI of that direction (CGpi::kInput, kOutput), number and name in the root's GPI list.
CGpi* AddGpi(CMatrix& root, int32_t direction, int32_t number, const std::string& name);
/// An event of the channel, named, with one occurrence of a minute a day from now, in the root's
/// event list (its system name not made yet).
CTimeline_Event* AddEventTomorrow(CMatrix& root, CMatrix_Component* channel, const std::string& name);
/// The example's GPIs, modules, count timer, presets, cameras, labels and
/// timeline channel on the Video and Audio layers' signals; its scheduled event, listed in the configuration, to be saved into the channel's
/// state file once the configuration has its numbers.
CTimeline_Event* AddStudioObjects(CMatrix& root, const SPhysicalLayer& video, const SPhysicalLayer& audio);
/// The primary view shows the layers' sources as rows and their targets as columns, layer after
/// layer in the given order (as a user arranges them in Layout mode).
void ArrangePrimaryView(CMatrix_ViewInformation& view, const std::vector<const SPhysicalLayer*>& layers);

/// Replaces the connection key with the common values ("Name", "Port", "GUID", "Enabled",
/// "Trace").
std::error_code WriteConnection(platform::SettingsStore& store, const std::string& key, const std::string& name,
                                const std::string& port, const std::string& guid, bool trace);
/// An item setting of the connection key `key` ("Layer-00/Associated": the parts before the last
/// "/" are subkeys, as the item's settings read them), written through the connection attribute
/// store. An invalid argument error for a key that is not directly below "Connections".
std::error_code SetItemString(platform::SettingsStore& store, const std::string& key, std::string_view name,
                              std::string_view text);
std::error_code SetItemDword(platform::SettingsStore& store, const std::string& key, std::string_view name,
                             uint32_t number);
/// The application settings of a studio: "Auto Load File" (the configuration), "Live Server"
/// "false", "Monitor" "False", "Show Splash" "false" and the "Startup Debug Flags".
std::error_code WriteApplicationSettings(platform::SettingsStore& store, const std::filesystem::path& configuration);

/// Writes the example into `dataRoot` (created when missing): the configuration file and the
/// settings above. Settings of other connections in an existing store stay; the example's
/// connections are written afresh (an emulation an earlier run made on another port is removed).
/// A relative `dataRoot` is taken from the current folder. The two ports must differ. Returns false with `error` set when the options are out of
/// range or a file cannot be written.
bool BuildExampleStudio(const std::filesystem::path& dataRoot, const SOptions& options, SResult& result,
                        std::string& error);

}  // namespace example_studio
