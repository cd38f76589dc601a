// The document's services for the editor's views and list windows: creating and deleting
// signals, monitor walls and displays, GPIs and signal families, the master-view look-ups and
// the rebuild of the layers' derived references.
//
// Everything here runs on the user-interface thread. A removal that run-time threads may race
// with (a signal, a GPI, a family) takes g_EngineLock exclusively, so that no request, report, tick or
// I/O dispatch runs while the object leaves its collection; the views hear of a deletion before
// it happens.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "app/user_interface.h"
#include "core/read_write_lock.h"
#include "core/trace.h"
#include "document/matrix_document.h"
#include "document/store_order.h"
#include "engine/request_queue.h"
#include "model/family.h"
#include "model/layer.h"
#include "model/monitor_display.h"
#include "model/monitor_wall.h"
#include "model/signal.h"
#include "model/signal_collection.h"
#include "model/signal_layer_info.h"
#include "model/view_information.h"
#include "panels/runtime/panel_context.h"
#include "timing/gpi.h"

namespace {

const char* const kStringDeleteSignal =
    "Soll der Selektierte Signalpfad gel\xC3\xB6scht werden?\nEventuelle Referencen werden mitgel\xC3\xB6scht!";
const char* const kStringDeleteMonitorWall = "Soll die Selektierte Monitor Wand gel\xC3\xB6scht werden?";
const char* const kStringDeleteMonitorDisplay = "Soll die selectierte Monitor Anzeige gel\xC3\xB6scht werden?";
const char* const kStringDeleteGpi = "Soll der Selektierte Gpi-Port gel\xC3\xB6scht werden?";


CmSignal* EdgeSignalUnderLock(CMatrix_ViewInformation* view, bool sourceEdge, int index)
{
    if (!view || index < 0)
        return nullptr;
    CxLockGuard hold(view->GetLockSlot(), CxLockGuard::eLockRead);
    return sourceEdge ? view->GetFirstEdgeSignal(index) : view->GetSecondEdgeSignal(index);
}

}  // namespace

// --- services of the list windows ---------------------------------------------------------------

void CMatrix_Document::RebuildLayerCrossReferences()
{
    CMatrix& root = GetMatrix();
    if (m_pMasterView)
        m_pMasterView->RelinkHeaders();
    RebuildTieLineList(root);
    // Each layer learns the layer count, forgets its cross-layer data and takes the tie-lines
    // and blind sources of the signals again, then the layers it reaches through tie-lines.
    RebuildTielines(root);
}

CmSignal* CMatrix_Document::GetMasterSource(int index) { return EdgeSignalUnderLock(m_pMasterView.get(), true, index); }

CmSignal* CMatrix_Document::GetMasterTarget(int index) { return EdgeSignalUnderLock(m_pMasterView.get(), false, index); }

uint32_t CMatrix_Document::NextMonitorDisplayNumber()
{
    uint32_t largest = 0;
    for (CMatrix_Component* element : GetMatrix().GetMonitorDisplays())
        if (auto* display = DynamicDowncast<CMonitorDisplay>(element))
            largest = std::max(largest, display->GetNumber());
    return largest == UINT32_MAX ? largest : largest + 1;
}

void CMatrix_Document::OnTargetSwitched(int index)
{
    CmSignal* target = GetMasterTarget(index);
    if (!target)
        return;
    CSwitchedTarget record(target->GetSource(), target);
    UpdateAllViews(nullptr, eeHint_TargetSwitched, &record);
}

void CMatrix_Document::PublishSwitchedSignals(CMatrix_SignalCollection& signals)
{
    for (int i = 0; i < signals.GetSize(); ++i)
        if (CmSignal* target = signals.GetAt(i))
            CPanel_Context::OnTargetChangedAll(target, target->GetSource());
}

// --- creating -----------------------------------------------------------------------------------

CmSignal* CMatrix_Document::NewSignals(const SNewSignals& wizard)
{
    if (wizard.names.empty())
        return nullptr;
    CMatrix& root = GetMatrix();
    CmSignal* first = nullptr;
    // One hold for the whole batch: the engine never sees a new signal before its pages applied.
    CxLockGuard hold(&g_EngineLock, CxLockGuard::eLockWrite);
    for (size_t i = 0; i < wizard.names.size(); ++i)
    {
        auto* signal = new CmSignal(&GetCommissioner());
        if (!first)
            first = signal;
        const int32_t index = static_cast<int32_t>(std::min<size_t>(i, INT32_MAX));
        if (wizard.applyPages)
        {
            // The pages place the signal on its layers and draw its pictures: it joins the root first.
            root.GetSignals().Add(signal);
            wizard.applyPages(*signal, wizard.names[i], i < wizard.texts.size() ? &wizard.texts[i] : nullptr, index);
            continue;
        }
        signal->SetName(wizard.names[i]);
        std::string label;
        if (wizard.texts.empty())
        {
            char number[16];
            std::snprintf(number, sizeof number, "%02d", static_cast<int>(std::min<size_t>(i + 1, 99999999)));
            label = number;
        }
        else if (i < wizard.texts.size())
            label = wizard.texts[i];
        if (!label.empty())
            signal->SetLabel(1, label);
        root.GetSignals().Add(signal);
    }
    if (m_pMasterView)
        m_pMasterView->RelinkHeaders();
    hold.Release();
    SetModifiedFlag(true);
    if (wizard.names.size() == 1)
    {
        UpdateAllViews(nullptr, eeHint_OneNewSignal, first);
        UpdateAllViews(nullptr, eeHint_SignalsChanged, first);
    }
    else
        UpdateAllViews(nullptr, eeHint_SignalsChanged, nullptr);
    UpdateAllViews(nullptr, eeHint_AfterNewSignals, nullptr);
    return first;
}

CMonitorWall* CMatrix_Document::NewMonitorWall(const SNewMonitorWall& dialog)
{
    auto* wall = new CMonitorWall(&GetCommissioner());
    wall->SetNumber(dialog.number);
    wall->SetName(dialog.name);
    GetMatrix().GetMonitorWalls().AddTail(wall);
    SetModifiedFlag(true);
    UpdateAllViews(nullptr, eeHint_MonitorWallsChanged, nullptr);
    return wall;
}

namespace {

void ApplyDisplaySheet(CMonitorDisplay& display, const SMonitorDisplaySettings& sheet)
{
    display.SetNumber(sheet.number);
    display.SetName(sheet.name);
    display.SetComment(sheet.comment);
    display.SetFormat(sheet.format);
}

}  // namespace

CMonitorDisplay* CMatrix_Document::NewMonitorDisplay(const SMonitorDisplaySettings& sheet)
{
    auto* display = new CMonitorDisplay(&GetCommissioner());
    ApplyDisplaySheet(*display, sheet);
    {
        // Display drivers walk the list on their ticks.
        CxLockGuard hold(&g_EngineLock, CxLockGuard::eLockWrite);
        GetMatrix().GetMonitorDisplays().AddTail(display);
    }
    SetModifiedFlag(true);
    UpdateAllViews(nullptr, eeHint_MonitorDisplaysChanged, nullptr);
    return display;
}

bool CMatrix_Document::EditMonitorDisplay(CMonitorDisplay* display, const SMonitorDisplaySettings& sheet)
{
    if (!display)
        return false;
    {
        CxLockGuard hold(&g_EngineLock, CxLockGuard::eLockWrite);
        ApplyDisplaySheet(*display, sheet);
    }
    SetModifiedFlag(true);
    UpdateAllViews(nullptr, eeHint_MonitorDisplayChanged, display);
    return true;
}

// --- deleting -----------------------------------------------------------------------------------

bool CMatrix_Document::DeleteSignal(CmSignal* signal, bool ask, bool keepReferences, IUserInterface* ui)
{
    if (!signal)
        return false;
    if (ask && !ConfirmYesNo(ui, kStringDeleteSignal))
        return false;
    UpdateAllViews(nullptr, eeHint_SignalDeleting, signal);
    {
        CxLockGuard hold(&g_EngineLock, CxLockGuard::eLockWrite);
        if (m_pMasterView)
        {
            CxLockGuard view(m_pMasterView->GetLockSlot(), CxLockGuard::eLockWrite);
            m_pMasterView->RemoveTarget(signal);
            m_pMasterView->RemoveSource(signal);
        }
        CMatrix& root = GetMatrix();
        root.GetSignals().RemoveAt(root.GetSignals().IndexOf(signal));
        root.GetTieLineSignals().Remove(signal);
        // Delete() lets go of the signal's pointers before its destructor runs, which would
        // orphan the layer infos it owns: the signal leaves its source slots first.
        std::vector<CmLayer*> sourceLayers;
        for (const auto& slot : signal->GetLayerInfos())
            if (CmSignal_LayerInfo* info = slot.Get(); info && info->GetLayer())
                sourceLayers.push_back(info->GetLayer());
        for (CmLayer* layer : sourceLayers)
            signal->RemoveFromSourceLayer(layer);
        signal->Delete();
        if (!keepReferences)
            RebuildLayerCrossReferences();
    }
    SetModifiedFlag(true);
    return true;
}

bool CMatrix_Document::DeleteMonitorWall(CMonitorWall* wall, IUserInterface* ui)
{
    if (!wall || !ConfirmYesNo(ui, kStringDeleteMonitorWall))
        return false;
    UpdateAllViews(nullptr, eeHint_MonitorWallDeleting, wall);
    GetMatrix().GetMonitorWalls().Remove(wall);
    wall->Delete();
    SetModifiedFlag(true);
    UpdateAllViews(nullptr, eeHint_MonitorWallsChanged, nullptr);
    return true;
}

bool CMatrix_Document::DeleteMonitorDisplay(CMonitorDisplay* display, IUserInterface* ui)
{
    if (!display || !ConfirmYesNo(ui, kStringDeleteMonitorDisplay))
        return false;
    UpdateAllViews(nullptr, eeHint_MonitorDisplayDeleting, display);
    {
        // Instead of a pause for the drivers' ticks: none of them runs while the display goes.
        CxLockGuard hold(&g_EngineLock, CxLockGuard::eLockWrite);
        GetMatrix().GetMonitorDisplays().Remove(display);
        display->Delete();
    }
    SetModifiedFlag(true);
    UpdateAllViews(nullptr, eeHint_MonitorDisplaysChanged, nullptr);
    return true;
}

bool CMatrix_Document::DeleteGpi(CMatrix_Component* component, bool ask, IUserInterface* ui)
{
    auto* gpi = DynamicDowncast<CGpi>(component);
    if (!gpi)
        return false;
    if (ask && !ConfirmYesNo(ui, kStringDeleteGpi))
        return false;
    UpdateAllViews(nullptr, eeHint_GpiDeleting, gpi);
    {
        // No GPI request runs meanwhile: one still queued finds the state slot without the GPI
        // and its own pointer to the GPI reset, so it is never executed on the deleted GPI.
        CxLockGuard hold(&g_EngineLock, CxLockGuard::eLockWrite);
        gpi->SetNumber(-1);
        GetMatrix().GetGpis().Remove(gpi);
        gpi->Delete();
    }
    SetModifiedFlag(true);
    return true;
}

bool CMatrix_Document::RemoveSignalFamily(CmSignal_Family* family)
{
    if (!family)
        return false;
    {
        // The takes and the panel links read a signal's family on the engine threads.
        CxLockGuard hold(&g_EngineLock, CxLockGuard::eLockWrite);
        CMatrix& root = GetMatrix();
        for (CMatrix_Component* element : root.GetSignals())
            if (auto* signal = DynamicDowncast<CmSignal>(element); signal && signal->GetFamily() == family)
                signal->SetFamily(nullptr);
        root.GetFamilies().RemoveAt(root.GetFamilies().IndexOf(family));
        family->Delete();
    }
    SetModifiedFlag(true);
    UpdateAllViews(nullptr, eeHint_SignalsChanged, nullptr);
    return true;
}
