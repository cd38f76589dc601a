// Harris LRC mapping file, what a user waits for at start-up and after learning a router:
//   - loading a mapping file of 20,000 names (one channel, 10,000 destinations and 10,000
//     sources): from the open to the names being known. Target: 50 ms.
//   - saving them (every section dirty): from the save to the file written. Target: 50 ms.
// The floor in the same run: writing and reading the same bytes as one plain file.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "drivers/routers/harris_lrc_mapping.h"

namespace {

using MappingFile = CSerial_XSwitch_Harris_LRC_MappingFile;
constexpr int kPerSide = 10'000;

std::filesystem::path Folder()
{
    static const std::filesystem::path folder = [] {
        auto path = std::filesystem::temp_directory_path() / ("mv-harris-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
        return path;
    }();
    return folder;
}

/// A file with the 20,000 names, written by the mapping itself.
std::filesystem::path MakeFile()
{
    const std::filesystem::path path = Folder() / "Harris-LRC.ini";
    std::filesystem::remove(path);
    auto file = MappingFile::Open(path);
    for (int i = 0; i < kPerSide; ++i)
    {
        file->GetOrCreateTarget("Destination " + std::to_string(i), "V");
        file->GetOrCreateSource("Source " + std::to_string(i), "V");
    }
    file->Save();
    file->Release();
    return path;
}

void HarrisMappingLoad20000Names(benchmark::State& state)
{
    const std::filesystem::path path = MakeFile();
    for (auto _ : state)
    {
        auto file = MappingFile::Open(path);
        benchmark::DoNotOptimize(file->FindSource("Source 9999"));
        file->Release();
    }
}
BENCHMARK(HarrisMappingLoad20000Names)->Unit(benchmark::kMillisecond);

void HarrisMappingSave20000Names(benchmark::State& state)
{
    const std::filesystem::path path = MakeFile();
    auto file = MappingFile::Open(path);
    for (auto _ : state)
    {
        file->MarkDirty(MappingFile::kLayersChanged | MappingFile::kTargetsChanged | MappingFile::kSourcesChanged);
        benchmark::DoNotOptimize(file->Save());
    }
    file->Release();
}
BENCHMARK(HarrisMappingSave20000Names)->Unit(benchmark::kMillisecond);

void HarrisMappingFloorPlainFileWriteAndRead(benchmark::State& state)
{
    const std::filesystem::path path = MakeFile();
    std::stringstream text;
    text << std::ifstream(path).rdbuf();
    const std::string bytes = text.str();
    const std::filesystem::path copy = Folder() / "floor.ini";
    for (auto _ : state)
    {
        std::ofstream(copy, std::ios::binary | std::ios::trunc) << bytes;
        std::stringstream back;
        back << std::ifstream(copy, std::ios::binary).rdbuf();
        benchmark::DoNotOptimize(back.str().size());
    }
}
BENCHMARK(HarrisMappingFloorPlainFileWriteAndRead)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(Folder());
    return 0;
}
