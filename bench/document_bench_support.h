// What the benchmarks that save and load configurations share: a scratch folder of the process,
// document options pointing into it, and the timed save and load loops.
#pragma once

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "document/matrix_document.h"

namespace bench {

/// "<temp>/morvantis-bench-XXXXXX", made once per process.
inline const std::filesystem::path& ScratchFolder()
{
    static const std::filesystem::path folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "morvantis-bench-XXXXXX").string();
        return std::filesystem::path(::mkdtemp(pattern.data()) ? pattern : "/tmp");
    }();
    return folder;
}

inline CMatrix_Document::SOptions DocumentOptions()
{
    CMatrix_Document::SOptions options;
    options.dataRoot = ScratchFolder() / "data";
    options.productVersionLow = 815;
    options.productVersionHigh = (3u << 16) | 7u;
    return options;
}

/// Saves the document into `fileName` of the scratch folder once per iteration; the file.
inline std::filesystem::path RunSaves(benchmark::State& state, CMatrix_Document& document, const std::string& fileName)
{
    const std::filesystem::path file = ScratchFolder() / fileName;
    for (auto _ : state)
        if (!document.SaveToFile(file))
            state.SkipWithError("save failed");
    return file;
}

/// Opens the file in a new document once per iteration (its close and teardown not timed).
inline void RunLoads(benchmark::State& state, const std::filesystem::path& file)
{
    for (auto _ : state)
    {
        auto document = std::make_unique<CMatrix_Document>(DocumentOptions());
        if (!document->OnOpenDocument(file))
            state.SkipWithError("load failed");
        state.PauseTiming();
        document->OnCloseDocument();
        document.reset();
        state.ResumeTiming();
    }
}

}  // namespace bench
