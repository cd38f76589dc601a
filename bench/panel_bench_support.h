#pragma once

// Panels for the panel benchmarks.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "comm/dummy_transport.h"
#include "comm/s101/s101_bus_master.h"
#include "panels/link/panel_link.h"

#include "model/layer.h"
#include "model/matrix.h"
#include "model/signal.h"
#include "panels/model/key_function.h"
#include "panels/model/panel.h"
#include "panels/model/panel_button.h"
#include "panels/model/panel_page.h"
#include "panels/model/panel_runtime_seam.h"
#include "panels/runtime/panel_context.h"
#include "panels/runtime/panel_runtime_services.h"

#include "bench_support.h"

namespace bench {

/// A panel of the configuration: `slots` key slots on one page, laid out.
inline CPanel* MakeBenchPanel(CMatrix& root, int32_t slots, int32_t number)
{
    CPanel* panel = CPanel::CreateNew(&root.GetCommissioner());
    root.GetPanels().AddTail(panel);
    panel->SetPanelNumber(number);
    panel->SetPageCount(1);
    for (int32_t i = 0; i < slots; ++i)
        panel->GetItem(i);
    panel->UpdateLayout(false);
    return panel;
}

/// Layer 0 "Video" with `count` sources "In n" and targets "Out n".
inline void MakeVideoLayer(CMatrix& root, int count, std::vector<CmSignal*>& sources, std::vector<CmSignal*>& targets)
{
    auto* layer = new CmLayer(&root.GetCommissioner());
    layer->SetName("Video");
    layer->SetTargetCount(count);
    layer->SetSourceCount(count);
    layer->ResizeSlots();
    root.SetLayerCount(1);
    root.GetLayers().SetAt(0, layer);
    for (int i = 0; i < count; ++i)
    {
        auto* source = new CmSignal(&root.GetCommissioner());
        source->SetName("In " + std::to_string(i + 1));
        root.GetSignals().Add(source);
        source->SetSourceIndex(layer, i);
        layer->SetSourceSlot(i, source);
        auto* target = new CmSignal(&root.GetCommissioner());
        target->SetName("Out " + std::to_string(i + 1));
        root.GetSignals().Add(target);
        target->SetTargetLayer(layer, i);
        layer->SetTargetSlot(i, target);
        sources.push_back(source);
        targets.push_back(target);
    }
}

/// Panel 1 (1000 x 400) of `keys` keys in rows of 20: target and source keys by turns, key i on
/// signal i / 2. Its layout pass is left to the caller.
inline CPanel* MakeTargetSourcePanel(CMatrix& root, int32_t keys, const std::vector<CmSignal*>& sources,
                                     const std::vector<CmSignal*>& targets)
{
    CPanel* panel = CPanel::CreateNew(&root.GetCommissioner());
    root.GetPanels().AddTail(panel);
    panel->SetPanelNumber(1);
    panel->SetSize(1000, 400);
    panel->SetPageCount(1);
    for (int32_t i = 0; i < keys; ++i)
    {
        panel->GetItem(i)->SetRect(SPanelRect{40 + 44 * (i % 20), 40 + 44 * (i / 20), 80 + 44 * (i % 20),
                                              80 + 44 * (i / 20)});
        CPanel_Button* key = panel->GetItem(i)->GetOrCreateKey(0);
        key->SetFunction(i % 2 ? eeKey_Source : eeKey_Target);
        key->SetAttachedComponent(i % 2 ? sources[static_cast<size_t>(i / 2)] : targets[static_cast<size_t>(i / 2)]);
    }
    return panel;
}

/// A configuration with the video layer and the target/source key panel, and a bus master
/// without a line for a panel driver (made by the benchmark, bound through its own ticks).
template <class Driver>
class PanelBusScope
{
public:
    PanelBusScope(int signals, int32_t keys)
    {
        m_Previous = SetPanelContextServices(PanelRuntimeContextServices());
        CMatrix& root = m_Document.Document().GetMatrix();
        MakeVideoLayer(root, signals, m_Sources, m_Targets);
        m_Panel = MakeTargetSourcePanel(root, keys, m_Sources, m_Targets);
        m_Master.SetDisplayName("Bench");
        m_Master.AttachConnection(std::make_shared<CSerial_ConnectionDummy>("bench"));
    }
    ~PanelBusScope()
    {
        m_Driver.reset();
        CPanel_Context::DeleteAllContexts();
        SetPanelContextServices(m_Previous);
    }
    PanelBusScope(const PanelBusScope&) = delete;
    PanelBusScope& operator=(const PanelBusScope&) = delete;

    DocumentScope m_Document;
    SPanelContextServices m_Previous;
    std::vector<CmSignal*> m_Sources;
    std::vector<CmSignal*> m_Targets;
    CPanel* m_Panel = nullptr;
    CSerial_S101_BusMaster m_Master;
    std::unique_ptr<Driver> m_Driver;
};

/// A panel driver of device number `deviceNumber` at `address` on `master`, on `document`:
/// identified, told it has `keys` keys and ticked through its first renders (bound by its
/// number), whose frames are dropped.
inline std::unique_ptr<CSerial_S101_Slave_tqzPanel> MakeStartedTqzPanel(CSerial_S101_BusMaster& master,
                                                                       CMatrix_Document& document, uint8_t address,
                                                                       uint8_t keys, int32_t deviceNumber = 1)
{
    s101::SIdentification identification;
    identification.deviceType = CSerial_S101_Slave_tqzPanel::kDeviceType;
    identification.deviceNumber = deviceNumber;
    identification.version = 0x300;
    auto link = std::make_unique<CSerial_S101_Slave_tqzPanel>(&master, address, identification);
    link->SetConfiguration(&document);
    const uint8_t init[9] = {address, 0x90, 0x00, 0x01, keys, 0x00, 0, 0, 0};
    link->HandleMessage(address, init, sizeof init);
    for (int i = 0; i < 10; ++i)
        link->Tick(600);
    master.ClearTransmitQueue();
    return link;
}

/// The panel driver at `address` on the scope's bus, on the scope's configuration, started as
/// MakeStartedTqzPanel starts it.
inline CSerial_S101_Slave_tqzPanel* StartTqzPanel(PanelBusScope<CSerial_S101_Slave_tqzPanel>& scope, uint8_t address,
                                                  uint8_t keys)
{
    scope.m_Driver = MakeStartedTqzPanel(scope.m_Master, scope.m_Document.Document(), address, keys);
    return scope.m_Driver.get();
}

}  // namespace bench
