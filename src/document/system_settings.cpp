#include "document/system_settings.h"

#include <algorithm>
#include <cctype>

#include "core/read_write_lock.h"
#include "document/matrix_document.h"
#include "engine/request_queue.h"
#include "model/layer.h"
#include "model/signal.h"
#include "model/view_information.h"

namespace {

constexpr int kProposedMasterCount = 1000;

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

SSystemSettings::SSystemSettings() = default;
SSystemSettings::~SSystemSettings() = default;
SSystemSettings::SSystemSettings(SSystemSettings&&) noexcept = default;
SSystemSettings& SSystemSettings::operator=(SSystemSettings&&) noexcept = default;

SSystemSettings SSystemSettings::From(CMatrix_Document& document, const ISystemSettingsProfile& profile)
{
    SSystemSettings settings;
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
    for (int i = 0; i < root.GetLayerCount(); ++i)
        if (CmLayer* layer = GetLayerAt(root, i))
            settings.layers.push_back(std::make_unique<CmLayer>(layer));
    return settings;
}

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

void CMatrix_Document::OnSystemSettings(SSystemSettings& sheet, ISystemSettingsProfile& profile)
{
    bool changed = false;

    const std::string path = GetPathName().string();
    if (sheet.autoLoad && !path.empty())
        profile.SetAutoLoadFile(path);
    else if (const std::string current = profile.GetAutoLoadFile(); !current.empty() && SameConfigurationPath(current, path))
        profile.SetAutoLoadFile({});
    profile.ApplyRetentionLimits(sheet.logRetentionDays, sheet.logRetentionGb, sheet.reportingRetentionDays);

    CMatrix& root = GetMatrix();
    {
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        if (CMatrix_ViewInformation* master = GetMasterView())
        {
            const int sources = std::clamp(sheet.sourceCount, 1, SSystemSettings::kMaxMasterCount);
            const int targets = std::clamp(sheet.targetCount, 1, SSystemSettings::kMaxMasterCount);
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
    }
    RebuildLayerCrossReferences();

    // Layers: position i of the new array is the i-th entry of the page.
    const int m = root.GetLayerCount();
    const int n = static_cast<int>(sheet.layers.size());
    std::vector<CmLayer*> previous;
    for (int i = 0; i < m; ++i)
        previous.push_back(GetLayerAt(root, i));
    std::vector<CmLayer*> placed(static_cast<size_t>(n), nullptr);
    for (int i = 0; i < n; ++i)
    {
        CmLayer* copy = sheet.layers[static_cast<size_t>(i)].get();
        CmLayer* source = copy->GetEditOrigin();
        const auto at = std::find(previous.begin(), previous.end(), source);
        if (source && at != previous.end())
        {
            if (source->CopyFrom(copy))
                changed = true;
            source->ClearEditOrigin();
            if (at - previous.begin() != i)
                changed = true;
            *at = nullptr;
            placed[static_cast<size_t>(i)] = source;
        }
        else
        {
            // A new layer (or a copy of a layer that is gone) is placed as it is.
            copy->ClearEditOrigin();
            placed[static_cast<size_t>(i)] = sheet.layers[static_cast<size_t>(i)].release();
            changed = true;
        }
    }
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
        for (CmLayer* layer : removed)
            layer->Delete();
        for (CMatrix_Component* element : root.GetSignals())
            if (auto* signal = DynamicDowncast<CmSignal>(element))
                signal->RebindSlots();
        if (n != m)
            changed = true;
    }
    sheet.layers.clear();
    RebuildLayerCrossReferences();

    UpdateAllViews(nullptr, eeHint_AfterNewSignals, nullptr);
    UpdateAllViews(nullptr, eeHint_SettingsChanged, nullptr);
    if (changed)
        SetModifiedFlag(true);
}
