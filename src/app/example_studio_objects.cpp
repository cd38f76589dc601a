// The example studio's objects beyond its layers and panel: one of each kind the editor lists,
// each wired to the Video layer's signals so that it does something in the running program.
#include "app/example_studio.h"

#include <algorithm>
#include <string>

#include "core/precise_clock.h"
#include "model/matrix.h"
#include "model/node.h"
#include "model/layer.h"
#include "model/pool_information.h"
#include "model/pool_tags.h"
#include "model/pseudo_device.h"
#include "model/signal.h"
#include "model/signal_layer_info.h"
#include "model/signal_pool.h"
#include "gadgets/gadget.h"
#include "gadgets/gadget_parameter.h"
#include "model/meta_object.h"
#include "model/monitor_display.h"
#include "model/monitor_wall.h"
#include "modules/alarm.h"
#include "modules/apology.h"
#include "modules/priority_stack.h"
#include "modules/toggle_logic.h"
#include "storage/storage_bin.h"
#include "storage/storage_folder.h"
#include "storage/stored_entries.h"
#include "timing/count_timer.h"
#include "timing/gpi.h"
#include "timing/gpi_item.h"
#include "timing/timeline_channel.h"
#include "timing/timeline_event.h"
#include "timing/timeline_occurrence.h"

namespace example_studio {

CGpi* AddGpi(CMatrix& root, int32_t direction, int32_t number, const std::string& name)
{
    auto* gpi = new CGpi(&root.GetCommissioner());
    gpi->SetNumberAndDirection(number, direction);
    gpi->SetName(name);
    root.GetGpis().AddTail(gpi);
    return gpi;
}

CTimeline_Event* AddEventTomorrow(CMatrix& root, CMatrix_Component* channel, const std::string& name)
{
    auto* event = new CTimeline_Event(&root.GetTimelineCommissioner());
    event->SetName(name);
    event->AddChannel(channel);
    auto* rule = new CTimeline_Occurrence(event->GetCommissioner());
    const uint64_t tomorrow = GetPreciseTime() + kOccurrenceDay;
    rule->SetBegin(tomorrow);
    rule->SetEnd(tomorrow + 60 * kTicksPerSecond);
    event->AddOccurrence(rule);
    root.GetTimelineEvents().AddTail(event);
    return event;
}

namespace {

/// The signal of the list at `index`, or the last one for a smaller studio.
CmSignal* At(const std::vector<CmSignal*>& signals, size_t index)
{
    return signals[std::min(index, signals.size() - 1)];
}

/// The door contact and its lamp, with the alarm the contact raises.
void AddDoorAlarm(CMatrix& root)
{
    CGpi* door = AddGpi(root, CGpi::kInput, kDoorGpiNumber, kDoorGpiName);
    door->SetLogTexts("Open", "Closed");
    CGpi* lamp = AddGpi(root, CGpi::kOutput, kDoorLampNumber, "Door Lamp");
    auto* alarm = new CModule_Alarm(&root.GetCommissioner());
    alarm->SetName(kAlarmName);
    alarm->SetTrigger(door);
    alarm->SetSignalledGpo(lamp);
    root.GetModules().AddTail(alarm);
}

/// The tally stack of the stacked target: its on-air GPO while the target shows the stacked
/// source, its idle GPO otherwise.
void AddTallyStack(CMatrix& root, const SPhysicalLayer& video)
{
    CCommissioner* commissioner = &root.GetCommissioner();
    auto* stack = new CModule_PriorityStackLogic(commissioner);
    stack->SetName(kStackName);
    CGpi* onAir = AddGpi(root, CGpi::kOutput, kOnAirGpoNumber, kOnAirGpoName);
    onAir->SetLogTexts("On Air", "Off Air");
    auto* top = new CModule_PriorityStackLogicEntry(commissioner);
    top->SetInput(root.FindOrCreateNode(At(video.targets, kStackedTarget), At(video.sources, kStackedSource)));
    top->SetOutput(onAir);
    stack->AddEntry(top);
    auto* bottom = new CModule_PriorityStackLogicEntry(commissioner);
    bottom->SetOutput(AddGpi(root, CGpi::kOutput, kIdleGpoNumber, "Out 03 Idle"));
    stack->AddEntry(bottom);
    root.GetModules().AddTail(stack);
}

/// A call button whose rise takes a crosspoint, and the count timer of the show.
void AddCallAndTimer(CMatrix& root, const SPhysicalLayer& video)
{
    CGpi* call = AddGpi(root, CGpi::kInput, kCallGpiNumber, "Camera 1 Call");
    call->GetOrCreateItem(root.FindOrCreateNode(video.targets[0], video.sources[0]), 0);
    auto* timer = new CTimer(&root.GetCommissioner());
    timer->SetName(kTimerName);
    timer->SetCountdown(90);
    root.GetTimers().AddTail(timer);
}

/// The storage folder "Presets" with its bin "Show Open": a salvo of two crosspoints.
void AddPresets(CMatrix& root, const SPhysicalLayer& video)
{
    auto* folder = new CMatrix_Storage(&root.GetCommissioner());
    folder->Rename(kPresetFolderName);
    folder->RegisterInMatrix();
    CMatrix_StorageBin* bin = folder->CreateBin();
    bin->Rename(kPresetBinName);
    for (size_t i = 0; i < 2; ++i)
    {
        CmSignal* target = At(video.targets, i);
        folder->AddTemplateEntry(target);
        bin->AddStoreEntry(new CMatrix_StoreSignal(&root.GetCommissioner(), target, At(video.sources, i + 1)));
    }
}

/// The apology module protecting the pair "Video Out 15" / 16 (their primary sources In 11 and
/// 12, secondary 13 and 14, apology 15 and 16), and the toggle of "Video Out 04" between
/// "Video In 01" and 02 on its GPI.
void AddSwitchingModules(CMatrix& root, const SPhysicalLayer& video)
{
    CCommissioner* commissioner = &root.GetCommissioner();
    auto* apology = new CModule_Apology(commissioner);
    apology->SetName(kApologyName);
    apology->SetTargets(At(video.targets, 14), At(video.targets, 15));
    for (int channel = 0; channel < CModule_Apology::kChannels; ++channel)
        apology->SetChannel(channel, At(video.sources, 10 + static_cast<size_t>(channel)), nullptr);
    root.GetModules().AddTail(apology);

    auto* toggle = new CModule_ToggleLogic(commissioner);
    toggle->SetName(kToggleName);
    toggle->SetPrimaryTarget(At(video.targets, 3));
    toggle->SetTrigger(0, AddGpi(root, CGpi::kInput, kToggleGpiNumber, "Monitor Toggle"));
    toggle->SetSource(0, 0, At(video.sources, 0));
    toggle->SetSource(0, 1, At(video.sources, 1));
    root.GetModules().AddTail(toggle);
}

/// The cameras: two source devices of the group "Cameras", each its Video and Audio input; their
/// parameters in the system's own gadget tree are the meta gadgets of their Video inputs.
void AddCameras(CMatrix& root, const SPhysicalLayer& video, const SPhysicalLayer& audio)
{
    auto* group = new CMatrix_PseudoDevice_Group(&root.GetCommissioner());
    group->SetName(kCameraGroupName);
    group->SetHiddenFromGlobal(false);  // on "Global" as well as on the group's tab
    root.GetPseudoDeviceGroups().Add(group);
    CGadget* cameras = FindOrCreateGadget(root, nullptr, kCameraGroupName);
    for (int32_t i = 0; i < 2; ++i)
    {
        const std::string name = "Camera " + std::to_string(i + 1);
        auto* device = new CMatrix_PseudoDevice(&root.GetCommissioner());
        device->SetName(name);
        device->SetNumber(i + 1);
        device->SetSourceSlot(At(video.sources, static_cast<size_t>(i)), 0);
        device->SetSourceSlot(At(audio.sources, static_cast<size_t>(i)), 1);
        device->SetGroup(group);
        root.GetPseudoDevices().AddTail(device);

        CGadget* camera = cameras->FindOrCreateChild(i + 1, name);
        CmAssociated* meta = At(video.sources, static_cast<size_t>(i))->GetMeta(true);
        meta->AddEntry(camera->FindOrCreateParameter(1, "Iris"));
        meta->AddEntry(camera->FindOrCreateParameter(2, "Gain"));
    }
}

/// The gallery's monitor wall: four monitors showing the first Video outputs, each with the
/// under-monitor display below it, which lays itself out from the monitor's picture.
void AddMonitorWall(CMatrix& root, const SPhysicalLayer& video)
{
    constexpr int32_t kWidth = 124;
    constexpr int32_t kMonitorHeight = 48;
    constexpr int32_t kDisplayHeight = 12;
    auto* wall = new CMonitorWall(&root.GetCommissioner());
    wall->SetNumber(kMonitorWallNumber);
    wall->SetName(kMonitorWallName);
    wall->SetColumnCount(kMonitorWallMonitors);
    root.GetMonitorWalls().AddTail(wall);
    for (int32_t i = 0; i < kMonitorWallMonitors; ++i)
    {
        const int32_t left = i * kWidth;
        auto* frame = static_cast<CMonitorWall_Frame*>(wall->AddItem(CMonitorWall_Frame::GetThisClass()));
        frame->SetPlacement({left, 0, left + kWidth, kMonitorHeight}, CMonitorWall_Frame::eeFrame_One);
        frame->DropSignal(At(video.targets, static_cast<size_t>(i)), CMonitorWall_Frame::kAssignMode, left + 1, 1);
        // A new position makes its display (the next free number) in the root's display list.
        auto* position = static_cast<CMonitorWall_Display*>(wall->AddItem(CMonitorWall_Display::GetThisClass()));
        position->SetPlacement({left, kMonitorHeight, left + kWidth, kMonitorHeight + kDisplayHeight}, 0);
        if (CMonitorDisplay* display = position->GetMonitorDisplay())
            display->SetName("Gallery " + std::to_string(i + 1));
        position->UpdateLinks(true);
    }
}

/// Labels on the first Audio inputs: the cameras' microphones.
void AddLabels(const SPhysicalLayer& audio)
{
    for (size_t i = 0; i < std::min<size_t>(2, audio.sources.size()); ++i)
        audio.sources[i]->SetLabel(1, "Camera " + std::to_string(i + 1) + " Mic");
}

/// The tag carried on the signal's layer info of `layer`.
void TagOnLayer(CmSignal* signal, CmLayer* layer, CMatrix_PoolTagGroupEntry* tag)
{
    if (CmSignal_LayerInfo* info = signal->GetLayerInfo(layer))
        info->GetTagEntries().Add(tag);
}

struct SPictureFormats
{
    CMatrix_PoolTagGroupEntry* interlaced = nullptr;   ///< "1080i"
    CMatrix_PoolTagGroupEntry* progressive = nullptr;  ///< "2160p"
};

/// The group "Picture Format" with "1080i" and "2160p", made when missing (in that order).
SPictureFormats PictureFormats(CMatrix& root)
{
    CMatrix_PoolTagGroup* format = root.GetOrCreateTagGroup("Picture Format", true);
    SPictureFormats made;
    made.interlaced = root.GetOrCreateTag(format, "1080i", true);
    made.progressive = root.GetOrCreateTag(format, "2160p", true);
    return made;
}

/// Tags on two Video inputs after the cameras: the group "Picture Format" with "1080i" and
/// "2160p"; Video In 04 carries 2160p on the Video layer, Video In 05 1080i (the source tags of
/// their Video layer infos), so a pool or a tag modifier can pick them.
void AddTags(CMatrix& root, const SPhysicalLayer& video)
{
    const SPictureFormats formats = PictureFormats(root);
    TagOnLayer(At(video.sources, 3), video.layer, formats.progressive);
    if (video.sources.size() > 4)
        TagOnLayer(video.sources[4], video.layer, formats.interlaced);
}

}  // namespace

std::string UhdOutputName(int32_t n) { return "UHD Out " + std::to_string(n); }

std::string UpConverterName(int32_t n) { return "Up-Converter " + std::to_string(n); }

SPhysicalLayer AddUpConversion(CMatrix& root)
{
    const SPictureFormats formats = PictureFormats(root);
    SPhysicalLayer made;
    made.layer = AddLayer(root, kUhdLayerName, kUhdTargetSlots);
    CmLayer* layer = made.layer;
    layer->SetSourceCount(kUhdSourceSlots);
    layer->ResizeSlots();
    int32_t nextSource = 0;
    int32_t nextTarget = 0;
    const auto source = [&](const std::string& name, CMatrix_PoolTagGroupEntry* format) {
        CmSignal* signal = AddSignal(root, name);
        signal->SetSourceIndex(layer, nextSource++);
        TagOnLayer(signal, layer, format);
        made.sources.push_back(signal);
        return signal;
    };
    source(kHdFeedName, formats.interlaced);
    source(kUhdFeedName, formats.progressive);
    // The outputs take 2160p only: an HD feed reaches them through an up-converter.
    for (int32_t i = 0; i < kUhdOutputs; ++i)
    {
        CmSignal* output = AddSignal(root, UhdOutputName(i + 1));
        output->SetTargetLayer(layer, nextTarget++);
        output->GetTagEntries().Add(formats.progressive);
        made.targets.push_back(output);
    }
    // The inserts: each a target and a source of the layer, whose output is 2160p whatever it
    // is fed, members of the pool in this order.
    CMatrix_SignalPool* pool = root.GetOrCreateSignalPool(kUpConverterPoolName);
    pool->SetShortName(kUpConverterPoolShortName);
    pool->SetComment("Frame synchronisers with up-conversion to 2160p");
    for (int32_t i = 0; i < kUpConverters; ++i)
    {
        CmSignal* converter = source(UpConverterName(i + 1), formats.progressive);
        converter->SetTargetLayer(layer, nextTarget++);
        converter->SetPool(pool);
        made.targets.push_back(converter);
    }
    // The park source: a disconnect switches a target to it, and a converter fed by it is free.
    CmSignal* black = AddSignal(root, kUhdBlackName);
    black->SetSourceIndex(layer, nextSource++);
    black->SetBlindSource(true);
    made.sources.push_back(black);
    // The layer's pool order: sources of the layer pass through the pool when a target asks
    // for it (an unlettered entry beside the source).
    CMatrix_PoolInformation* order = root.FindPoolInformation(kUhdPoolOrderName, true);
    order->InsertSourceSideEntry(0, pool, false);
    layer->SetPoolInformation(order);
    return made;
}

CTimeline_Event* AddStudioObjects(CMatrix& root, const SPhysicalLayer& video, const SPhysicalLayer& audio)
{
    AddDoorAlarm(root);
    AddTallyStack(root, video);
    AddCallAndTimer(root, video);
    AddPresets(root, video);
    AddSwitchingModules(root, video);
    AddCameras(root, video, audio);
    AddMonitorWall(root, video);
    AddLabels(audio);
    AddTags(root, video);

    auto* channel = new CTimeline_Channel(&root.GetCommissioner());
    channel->SetName(kTimelineChannelName);
    root.GetTimelineChannels().AddTail(channel);
    // Scheduled events live in the channel's state file, not in the configuration.
    return AddEventTomorrow(root, channel, kTimelineEventName);
}

}  // namespace example_studio
