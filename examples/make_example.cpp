// morvantis-make-example: writes the example studio into a data root.
//
//     morvantis-make-example [--data-root DIR] [--port N] [--swp08-port N] [--tsl-port N] [--panel-port N]
//                            [--signals N] [--delay MS]
//
// DIR defaults to the data root the program itself would use ($MORVANTIS_HOME, ...); N signals
// are the sources and the targets of each of the "Video" and "Audio" layers (default 16). The
// panel bus listens on --panel-port (default 2020; 0 makes none) for a panel from 127.0.0.1.
// Prints the files and settings it wrote.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/example_studio.h"
#include "model/model_services.h"
#include "platform/paths.h"

namespace {

int Usage(const char* message)
{
    if (message)
        std::fprintf(stderr, "morvantis-make-example: %s\n", message);
    std::fprintf(stderr, "usage: morvantis-make-example [--data-root DIR] [--port N] [--swp08-port N] [--tsl-port N] "
                         "[--panel-port N] [--signals N] [--delay MS]\n");
    return 2;
}

bool ParseNumber(std::string_view text, long long low, long long high, long long& value)
{
    const char* end = text.data() + text.size();
    auto [at, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && at == end && value >= low && value <= high;
}

}  // namespace

int main(int argc, char** argv)
{
    std::filesystem::path dataRoot;
    example_studio::SOptions options;
    options.panelBusPort = example_studio::kDefaultPanelBusPort;
    for (int i = 1; i < argc; ++i)
    {
        const std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help")
            return Usage(nullptr);
        if (i + 1 >= argc)
            return Usage("every option takes a value");
        const std::string_view value = argv[++i];
        long long number = 0;
        if (arg == "--data-root")
            dataRoot = std::filesystem::path(value);
        else if (arg == "--port" && ParseNumber(value, 1, 65535, number))
            options.quartzPort = static_cast<uint16_t>(number);
        else if (arg == "--swp08-port" && ParseNumber(value, 1, 65535, number))
            options.swp08Port = static_cast<uint16_t>(number);
        else if (arg == "--tsl-port" && ParseNumber(value, 1, 65535, number))
            options.tslPort = static_cast<uint16_t>(number);
        else if (arg == "--panel-port" && ParseNumber(value, 0, 65535, number))
            options.panelBusPort = static_cast<uint16_t>(number);
        else if (arg == "--signals" && ParseNumber(value, 1, example_studio::kMaxSignalsPerLayer, number))
            options.signalsPerLayer = static_cast<int32_t>(number);
        else if (arg == "--delay" && ParseNumber(value, 0, 60000, number))
            options.routerDelayMs = static_cast<uint32_t>(number);
        else
            return Usage("unknown option or value out of range");
    }
    if (dataRoot.empty())
        dataRoot = platform::DataRoot();

    InstallModelServices();
    example_studio::SResult result;
    std::string error;
    if (!example_studio::BuildExampleStudio(dataRoot, options, result, error))
    {
        std::fprintf(stderr, "morvantis-make-example: %s\n", error.c_str());
        return 1;
    }
    std::printf("configuration    %s (%d signals)\n", result.configuration.c_str(), result.signalCount);
    std::printf("settings         %s\n", result.settingsFile.c_str());
    std::printf("router           %s\n", result.dummyKey.c_str());
    std::printf("router state     %s\n", result.dummyStateFile.c_str());
    std::printf("quartz emulation %s (port %u)\n", result.quartzKey.c_str(), static_cast<unsigned>(options.quartzPort));
    std::printf("sw-p-08 matrix   %s (port %u)\n", result.swp08Key.c_str(), static_cast<unsigned>(options.swp08Port));
    std::printf("tsl 5.0 displays %s (UDP 127.0.0.1:%u)\n", result.tslKey.c_str(), static_cast<unsigned>(options.tslPort));
    if (!result.panelBusKey.empty())
        std::printf("panel bus        %s (port %u)\n", result.panelBusKey.c_str(), static_cast<unsigned>(options.panelBusPort));
    return 0;
}
