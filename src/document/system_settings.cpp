/*
 * Carries a configuration's settings into a detached record for the sheet and applies the
 * confirmed record back to the document. The copies of layers and channels in the record remember
 * the object they came from, so the apply step can pair them with the originals, move those to
 * their new positions, adopt new entries and delete originals that no entry names. Profile values
 * go first, then master view, options and tally mask, then layers, channels and push-to-talk. The
 * steps that touch the configuration report real differences, and the modified flag is set from
 * their sum. The document's lists are rearranged under the engine lock, while views and panels are
 * told outside it.
 */
#include "document/system_settings.h"

#include <algorithm>
#include <cctype>

#include "core/notification_queue.h"
#include "core/read_write_lock.h"
#include "document/matrix_document.h"
#include "engine/request_queue.h"
#include "model/layer.h"
#include "model/request_seam.h"
#include "model/signal.h"
#include "model/view_information.h"
#include "timing/timeline_channel.h"

namespace {

// Applied unedited, this proposal counts as a change: an edge of 0 becomes 1000 in the record, the
// apply step finds 0 != 1000, writes it and marks the document modified.
constexpr int kProposedMasterCount = 1000;

// The one callback slot behind both functions of the open sheet. An empty function means that no
// sheet is open. As a local static it is constructed on first use, whatever the initialization
// order of other files.
std::function<void()>& OpenSheet()
{
    static std::function<void()> raise;
    return raise;
}

/// Sets `field` to `value`; true when it changed.
template <class T>
bool Assign(T& field, const T& value)
{
    if (field == value)
        return false;
    field = value;
    return true;
}

}  // namespace

// The special members are defined here because the header only forward-declares CmLayer and
// CTimeline_Channel, and a unique_ptr needs the complete type to delete what it holds.
SSystemSettings::SSystemSettings() = default;
SSystemSettings::~SSystemSettings() = default;
SSystemSettings::SSystemSettings(SSystemSettings&&) noexcept = default;
SSystemSettings& SSystemSettings::operator=(SSystemSettings&&) noexcept = default;

SSystemSettings SSystemSettings::From(CMatrix_Document& document, const ISystemSettingsProfile& profile)
{
    SSystemSettings settings;
    // The path of a configuration without a file is empty, and so is an absent profile value.
    // Without the first test the two would compare equal and the option would appear ticked.
    settings.autoLoad = !document.GetPathName().empty() &&
                        SameConfigurationPath(profile.GetAutoLoadFile(), document.GetPathName().string());
    settings.logRetentionDays = profile.GetLogRetentionDays();
    settings.logRetentionGb = profile.GetLogRetentionGb();
    settings.reportingRetentionDays = profile.GetReportingRetentionDays();
    if (CMatrix_ViewInformation* master = document.GetMasterView())
    {
        // The sheet proposes 1000 for an empty edge (a new configuration).
        settings.sourceCount = master->GetSourceCount() > 0 ? master->GetSourceCount() : kProposedMasterCount;
        settings.targetCount = master->GetTargetCount() > 0 ? master->GetTargetCount() : kProposedMasterCount;
    }
    settings.labelsOnlyInConfiguration = document.GetHeader().labelsOnlyInConfiguration;
    settings.storageGroupsOnlyInConfiguration = document.GetHeader().storageGroupsOnlyInConfiguration;
    CMatrix& root = document.GetMatrix();
    // Null slots are skipped, so a place in the record can be lower than the layer's index. With
    // layers at 0 and 2 and nothing at 1, the record gets entries 0 and 1, and applying it closes
    // the gap.
    for (int i = 0; i < root.GetLayerCount(); ++i)
        if (CmLayer* layer = GetLayerAt(root, i))
            settings.layers.push_back(std::make_unique<CmLayer>(layer));
    settings.tallyMask = root.GetSystemTallyFlags();
    for (CMatrix_Component* element : root.GetTimelineChannels())
        if (auto* channel = dynamic_cast<CTimeline_Channel*>(element))
        {
            // CopyFrom also links the copy to its channel, which is what ApplySheetChannels pairs
            // by. The copy is built without a commissioner, so it cannot enter the root's list
            // itself.
            auto copy = std::make_unique<CTimeline_Channel>();
            copy->CopyFrom(*channel);
            settings.channels.push_back(std::move(copy));
        }
    for (int i = 0; i < kPushToTalkStates; ++i)
    {
        const CMatrix::DefaultColors colours = root.GetKindColors(i);
        settings.pushToTalkColours[static_cast<size_t>(i)] = {colours.text, colours.background, colours.palette};
    }
    settings.pushToTalkTimes = root.GetPortHistoryWindows();
    return settings;
}

// Compares byte by byte; paths of different length are unequal and two empty paths are equal.
// Apart from case the text must match exactly, since nothing is normalized. The unsigned char
// parameters matter because std::tolower is undefined for negative values.
bool SameConfigurationPath(const std::string& a, const std::string& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
        return std::tolower(x) == std::tolower(y);
    });
}

void SetOpenSettingsSheet(std::function<void()> raise) { OpenSheet() = std::move(raise); }

bool RaiseOpenSettingsSheet()
{
    if (!OpenSheet())
        return false;
    OpenSheet()();
    return true;
}

// Uses the record up: its layers and channels are empty afterwards. Applying the same record again
// would therefore remove the whole layer list, so take a new one from SSystemSettings::From for
// each confirmation.
void CMatrix_Document::OnSystemSettings(SSystemSettings& sheet, ISystemSettingsProfile& profile)
{
    bool changed = false;

    const std::string path = GetPathName().string();
    // A ticked option without a path falls through to the second branch, where a non-empty current
    // value cannot equal the empty path, so the profile stays as it was.
    if (sheet.autoLoad && !path.empty())
        profile.SetAutoLoadFile(path);
    else if (const std::string current = profile.GetAutoLoadFile(); !current.empty() && SameConfigurationPath(current, path))
        profile.SetAutoLoadFile({});
    // These are values of the machine, not of the configuration, so they leave `changed` alone.
    profile.ApplyRetentionLimits(sheet.logRetentionDays, sheet.logRetentionGb, sheet.reportingRetentionDays);

    CMatrix& root = GetMatrix();
    {
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        if (CMatrix_ViewInformation* master = GetMasterView())
        {
            // Clamped before the comparison, so 1000000 entered over an existing 999999 is no
            // change, and 0 becomes 1.
            const int sources = std::clamp(sheet.sourceCount, 1, SSystemSettings::kMaxMasterCount);
            const int targets = std::clamp(sheet.targetCount, 1, SSystemSettings::kMaxMasterCount);
            // Taken inside the engine lock; keep this order of the two locks.
            CxLockGuard view(master->GetLockSlot(), CxLockGuard::eLockWrite);
            if (master->GetSourceCount() != sources)
            {
                master->SetSourceCount(sources);
                changed = true;
            }
            if (master->GetTargetCount() != targets)
            {
                master->SetTargetCount(targets);
                changed = true;
            }
        }
        changed |= Assign(m_Header.labelsOnlyInConfiguration, sheet.labelsOnlyInConfiguration);
        changed |= Assign(m_Header.storageGroupsOnlyInConfiguration, sheet.storageGroupsOnlyInConfiguration);
        if (root.GetSystemTallyFlags() != sheet.tallyMask)
        {
            root.SetSystemTallyFlags(sheet.tallyMask);
            changed = true;
        }
    }
    RebuildLayerCrossReferences();

    // Layers: position i of the new array is the i-th entry of the page.
    const int m = root.GetLayerCount();
    const int n = static_cast<int>(sheet.layers.size());
    // The old order. A layer claimed by a copy has its slot set to null below, so the layers left
    // over are the removed ones.
    std::vector<CmLayer*> previous;
    for (int i = 0; i < m; ++i)
        previous.push_back(GetLayerAt(root, i));
    std::vector<CmLayer*> placed(static_cast<size_t>(n), nullptr);
    {
        // Copies take over under the lock: requests and reports read these layers.
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        for (int i = 0; i < n; ++i)
        {
            CmLayer* copy = sheet.layers[static_cast<size_t>(i)].get();
            CmLayer* source = copy->GetEditOrigin();
            const auto at = std::find(previous.begin(), previous.end(), source);
            // The test of `source` is needed because a null origin would match a null slot. A
            // second copy of the same layer no longer finds it, since the first cleared the slot,
            // and is placed as a new layer.
            if (source && at != previous.end())
            {
                // The original object takes the edited values and stays in use, so pointers to it
                // remain valid.
                if (source->CopyFrom(copy))
                    changed = true;
                source->ClearEditOrigin();
                // With two layers swapped, entry 0 finds its layer at old position 1, which counts
                // as a change even if no property was edited.
                if (at - previous.begin() != i)
                    changed = true;
                *at = nullptr;
                placed[static_cast<size_t>(i)] = source;
            }
            else
            {
                // A new layer (or a copy of a layer that is gone) is placed as it is.
                copy->ClearEditOrigin();
                // Ownership leaves the record here, so clearing the record later does not delete
                // the layer.
                placed[static_cast<size_t>(i)] = sheet.layers[static_cast<size_t>(i)].release();
                changed = true;
            }
        }
    }
    // Views hear of a removal while the layer is still intact and in the array, and with the
    // engine lock released.
    std::vector<CmLayer*> removed;
    for (CmLayer* layer : previous)
        if (layer)
        {
            auto* view = dynamic_cast<CMatrix_ViewInformation*>(layer->BuildViewInformation());
            UpdateAllViews(nullptr, eeHint_LayerDeleting, view);
            removed.push_back(layer);
            changed = true;
        }
    {
        // No request, report or tick meets a layer while the array is rearranged.
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        root.SetLayerCount(n);
        for (int i = 0; i < n; ++i)
        {
            root.GetLayers().SetAtGrow(i, placed[static_cast<size_t>(i)]);
            placed[static_cast<size_t>(i)]->SetIndex(i);
            placed[static_cast<size_t>(i)]->ResizeSlots();
        }
        // Deleted after the array has its new contents and before the signals rebind, all under
        // one lock.
        for (CmLayer* layer : removed)
            layer->Delete();
        for (CMatrix_Component* element : root.GetSignals())
            if (auto* signal = DynamicDowncast<CmSignal>(element))
                signal->RebindSlots();
        // Added and removed layers have set the flag already. This catches dropped null slots:
        // with two layers and an empty third slot, positions match and nothing is removed, yet the
        // count goes from 3 to 2.
        if (n != m)
            changed = true;
    }
    sheet.layers.clear();
    RebuildLayerCrossReferences();

    // `|=` evaluates the call even when `changed` is already true; `||` would skip the channels.
    changed |= ApplySheetChannels(sheet);
    RebuildLayerCrossReferences();
    changed |= ApplySheetPushToTalk(sheet);

    // Both hints go out even when nothing differed; only the modified flag depends on `changed`.
    UpdateAllViews(nullptr, eeHint_AfterNewSignals, nullptr);
    UpdateAllViews(nullptr, eeHint_SettingsChanged, nullptr);
    if (changed)
        SetModifiedFlag(true);
}

// Pairs channels as the layers are paired and returns whether the list or a channel differs. The
// list is rebuilt in either case, but notifications and the panel refresh follow only after a
// difference.
bool CMatrix_Document::ApplySheetChannels(SSystemSettings& sheet)
{
    CMatrix& root = GetMatrix();
    std::vector<CTimeline_Channel*> previous;
    for (CMatrix_Component* element : root.GetTimelineChannels())
        previous.push_back(dynamic_cast<CTimeline_Channel*>(element));
    bool channelsChanged = previous.size() != sheet.channels.size();
    std::vector<CMatrix_Component*> order;
    std::vector<CMatrix_Component*> withdrawn;
    {
        // No tick or panel pass meets a channel while the list is rearranged.
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        for (size_t i = 0; i < sheet.channels.size(); ++i)
        {
            CTimeline_Channel* copy = sheet.channels[i].get();
            const auto at = std::find(previous.begin(), previous.end(), copy->GetCopiedFrom());
            if (copy->GetCopiedFrom() && at != previous.end())
            {
                CTimeline_Channel* source = *at;
                channelsChanged |= source->CopyFrom(*copy);
                source->ClearCopiedFrom();  // the copy goes with the record
                channelsChanged |= static_cast<size_t>(at - previous.begin()) != i;
                *at = nullptr;
                order.push_back(source);
            }
            else
            {
                // A new channel (or a copy of a channel that is gone) is placed as it is.
                copy->ClearCopiedFrom();
                // An entry built with a commissioner joins the list itself. One without, such as a
                // copy made by From whose channel is gone, is transferred to a new object that has
                // the root's commissioner, and the copy is freed with the record.
                if (copy->GetCommissioner())
                    order.push_back(sheet.channels[i].release());
                else
                {
                    auto* fresh = new CTimeline_Channel(&root.GetCommissioner());
                    fresh->CopyFrom(*copy);
                    fresh->ClearCopiedFrom();
                    order.push_back(fresh);
                }
                channelsChanged = true;
            }
        }
        for (CTimeline_Channel* channel : previous)
            if (channel)
            {
                // Done while the channel still exists; an event scheduled on this channel alone
                // goes with it.
                root.RemoveChannelFromScheduledEvents(channel, false);
                withdrawn.push_back(channel);
                channelsChanged = true;
            }
        root.GetTimelineChannels().RemoveAll();
        for (CMatrix_Component* channel : order)
            root.GetTimelineChannels().AddTail(channel);
        for (CMatrix_Component* channel : withdrawn)
        {
            // Posted before Delete, while the pointer still refers to a live object.
            CNotificationQueue::PostDeletedToAll(channel);
            channel->Delete();
        }
    }
    sheet.channels.clear();
    if (!channelsChanged)
        return false;
    // One renamed channel out of three still posts three entries, after the lock is released.
    for (CMatrix_Component* channel : order)
        CNotificationQueue::PostToAll(channel, 1);
    if (auto refreshContexts = GetSignalRequestServices().refreshAllPanelContexts)
        refreshContexts();
    return true;
}

bool CMatrix_Document::ApplySheetPushToTalk(const SSystemSettings& sheet)
{
    // Written whenever it differs, so that a change of these alone is saved too.
    CMatrix& root = GetMatrix();
    bool changed = false;
    for (int i = 0; i < SSystemSettings::kPushToTalkStates; ++i)
    {
        const CMatrix::DefaultColors now = root.GetKindColors(i);
        const SSystemSettings::SPushToTalkColours& wanted = sheet.pushToTalkColours[static_cast<size_t>(i)];
        // The three colours are compared as a group, so one differing colour rewrites the state.
        // The root's `palette` corresponds to the record's `hardware`.
        if (SSystemSettings::SPushToTalkColours{now.text, now.background, now.palette} == wanted)
            continue;
        root.SetKindColors(i, wanted.text, wanted.background, wanted.hardware);
        changed = true;
    }
    if (root.GetPortHistoryWindows() != sheet.pushToTalkTimes)
    {
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        root.SetPortHistoryWindows(sheet.pushToTalkTimes);
        changed = true;
    }
    return changed;
}
