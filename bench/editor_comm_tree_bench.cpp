// The "Manage Communication Ports" window on Qt's offscreen platform with 1,000 configured
// connections: from the command to the shown, laid-out tree with every category expanded
// (what the user waits for when the window opens). Target: under 200 ms. Floor in the same
// run: the connection tree itself built from the same connections (no window).

#include <benchmark/benchmark.h>

#include <QApplication>

#include <cstdlib>

#include "connection_bench_support.h"
#include "editor_bench_app.h"
#include "ui/dialogs/comm/connection_tree_dialog.h"

namespace {

QApplication& App() { return editor_bench::App("editor_comm_tree_bench", false); }

/// One set of connections for both benchmarks (made once: it starts the connections' records).
connection_bench::Setup& Connections()
{
    static connection_bench::Setup* setup = new connection_bench::Setup;
    return *setup;
}

void BM_CommTreeDialogOpen_1000Connections(benchmark::State& state)
{
    App();
    connection_bench::Setup& setup = Connections();
    int rows = 0;
    for (auto _ : state)
    {
        CDialog_CommunicationSetup dialog(nullptr, setup.Sources());
        dialog.show();
        QCoreApplication::processEvents();
        rows = dialog.Model().rowCount(dialog.Model().index(0, 0));
        benchmark::DoNotOptimize(rows);
    }
    state.counters["categories"] = rows;
}
BENCHMARK(BM_CommTreeDialogOpen_1000Connections)->Unit(benchmark::kMillisecond);

void BM_CommTreeDialogOpen_Floor_TreeModelOnly(benchmark::State& state)
{
    connection_bench::Setup& setup = Connections();
    for (auto _ : state)
    {
        CConnectionTreeModel model(setup.Sources());
        benchmark::DoNotOptimize(model.GetRoot().children.size());
    }
}
BENCHMARK(BM_CommTreeDialogOpen_Floor_TreeModelOnly)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
