// The property box switching between two keys that list eight pages each (the most a key lists:
// its function's page, Style, Secondary with 20 commands, Layers, Attachment, Dynamic,
// Visibility and Extra): every listed page is told the new key and loads itself, on Qt's
// offscreen platform (the target: under 16 ms a switch).
#include <benchmark/benchmark.h>

#include <QApplication>

#include "editor_bench_app.h"
#include "model/component_command.h"
#include "model/matrix.h"
#include "model/signal.h"
#include "panels/model/key_function.h"
#include "panels/model/panel.h"
#include "panels/model/panel_button.h"
#include "panels/model/panel_page.h"
#include "panels/model/panel_services.h"
#include "ui/panel_editor/properties/object_properties.h"

namespace {

QApplication& App() { return editor_bench::App("editor_property_box_bench", true); }

struct SKeysFixture
{
    SKeysFixture()
    {
        InstallPanelServices();
        CPanel* panel = CPanel::CreateNew(&root.GetCommissioner());
        root.GetPanels().AddTail(panel);
        panel->SetPageCount(1);
        auto* monitor = new CmSignal(&root.GetCommissioner());
        monitor->SetName("Monitor");
        root.GetSignals().Add(monitor);
        for (int i = 0; i < 2; ++i)
        {
            keys[i] = panel->GetItem(i)->GetOrCreateKey(0);
            keys[i]->SetFunction(i == 0 ? eeKey_LockTarget : eeKey_Source);
            for (int c = 0; c < 20; ++c)
            {
                auto* command = new CMatrix_ComponentCommand(keys[i], monitor);
                command->SetCommandText("Disconnect");
                command->SetTriggerType(eeTrigger_Button);
                keys[i]->GetCommandArray()->Add(command);
            }
        }
    }
    CMatrix root;
    CPanel_Button* keys[2] = {};
};

void BM_PropertyBoxSwitch(benchmark::State& state)
{
    App();
    RegisterObjectPropertyPages();
    SKeysFixture fixture;
    CDialog_ObjectProperties* box = CDialog_ObjectProperties::Get(true);
    box->show();
    int next = 0;
    for (auto _ : state)
    {
        box->SetObject(nullptr, fixture.keys[next]);
        next = 1 - next;
        benchmark::DoNotOptimize(box->GetCurrentPage());
    }
    state.counters["pages"] = static_cast<double>(box->GetShownPageClasses().size());
    CDialog_ObjectProperties::Destroy();
}

}  // namespace

BENCHMARK(BM_PropertyBoxSwitch)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
