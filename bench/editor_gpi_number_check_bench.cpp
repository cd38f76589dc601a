// The number check of "GP-I/O-Properties" for one keystroke (the target: under 5 ms), against a
// document whose table binds 65,536 GPIs.
//
// - BM_GpiRangeStatus2000Names: the name pattern expanded into 2,000 names (the most one "New"
//   makes), the enumeration line built, and the 2,000 numbers from 1 up looked up in the input
//   table while all 65,536 GPIs are outputs: no overlap ends the walk early.
// - BM_GpiDialogKeystroke: the dialog itself on Qt's offscreen platform, a changed name each time
//   (its pattern expands to at most 200 names), with the same document.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>

#include <memory>
#include <string>

#include "core/iterator_string.h"
#include "document/gpio_state.h"
#include "document/matrix_document.h"
#include "document_bench_support.h"
#include "editor_bench_app.h"
#include "model/matrix.h"
#include "timing/gpi.h"
#include "ui/dialogs/objects/gpi_dialog_rules.h"
#include "ui/dialogs/objects/gpi_dialogs.h"

namespace {

/// A document with the outputs 0..65535.
CMatrix_Document& FullDocument()
{
    static std::unique_ptr<CMatrix_Document> document = [] {
        auto made = std::make_unique<CMatrix_Document>(bench::DocumentOptions());
        CMatrix& root = made->GetMatrix();
        for (int32_t number = 0; number <= CGpi::kMaxNumber; ++number)
        {
            auto* gpi = new CGpi(&root.GetCommissioner());
            gpi->SetNumberAndDirection(number, CGpi::kOutput);
            root.GetGpis().AddTail(gpi);
        }
        return made;
    }();
    return *document;
}

void BM_GpiRangeStatus2000Names(benchmark::State& state)
{
    CMatrix_Document& document = FullDocument();
    const auto taken = [&document](int32_t n) {
        return document.LookupGpiState(CGpi::kInput, static_cast<uint32_t>(n))->GetGpi() != nullptr;
    };
    const auto width = [](const std::string& text) { return static_cast<int>(text.size()) * 7; };
    int64_t round = 0;
    for (auto _ : state)
    {
        // A keystroke changes the pattern: no cache can answer it.
        CIteratorString expander("Input " + std::to_string(round++ % 10) + "{1-2000}");
        expander.Expand(2000);
        const std::string line = gpi_dialog::EnumerationText(expander.m_Names, width, 400);
        const gpi_dialog::SNumberCheck check =
            gpi_dialog::CheckNumbers(1, static_cast<int32_t>(expander.m_Names.size()), taken);
        benchmark::DoNotOptimize(line.data());
        benchmark::DoNotOptimize(check.status);
        if (check.status != gpi_dialog::ENumberStatus::Ok || expander.m_Names.size() != 2000)
            state.SkipWithError("the walk did not cover 2,000 free numbers");
    }
    state.counters["gpis"] = CGpi::kMaxNumber + 1;
}

void BM_GpiDialogKeystroke(benchmark::State& state)
{
    editor_bench::App("editor_gpi_number_check_bench", true);
    CMatrix_Document& document = FullDocument();
    CDialog_ModifyGpi dialog(&document, true);
    dialog.SetNumber(1);
    dialog.OnInitDialog();
    int64_t round = 0;
    for (auto _ : state)
        dialog.NameEdit()->setText(QString("Input %1{1-2000}").arg(round++ % 10));
    if (dialog.IsErrorShown())
        state.SkipWithError("the numbers were refused");
}

}  // namespace

BENCHMARK(BM_GpiRangeStatus2000Names)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GpiDialogKeystroke)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
