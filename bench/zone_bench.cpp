// The zone's hot paths: the network thread's ZoneServiceTick over a register of 32 servers (run
// every millisecond; target under 50 us), one heartbeat datagram from its arrival to the framed
// reply handed to the port (target under 20 us), and a 10 MB configuration transfer from the
// server's 324 message through a loopback TCP connection into the link's reader and the stored
// file (target under 1 s; the reload of the configuration afterwards is not part of it).

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/application.h"
#include "core/precise_clock.h"
#include "interconnect/configuration_bid.h"
#include "interconnect/heartbeat_datagram.h"
#include "interconnect/interconnect_link.h"
#include "interconnect/interconnect_wire.h"
#include "interconnect/zone_server.h"
#include "platform/settings_store.h"

namespace zone_bench {

/// A scratch folder removed at the end.
class Scratch
{
public:
    Scratch()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "zone-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()))
            m_Path = pattern;
    }
    ~Scratch()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_Path, ec);
    }
    const std::filesystem::path& Path() const { return m_Path; }

private:
    std::filesystem::path m_Path;
};

class DropSink final : public IZoneDatagramSink
{
public:
    void SendDatagram(const SIpv4Endpoint&, std::vector<uint8_t> datagram) override { bytes += datagram.size(); }
    size_t bytes = 0;
};

platform::Guid GuidOf(uint32_t n)
{
    std::array<uint8_t, 16> bytes{};
    for (size_t i = 0; i < 4; ++i)
        bytes[i] = static_cast<uint8_t>(n >> (8 * i));
    bytes[15] = 0x42;
    return platform::FromBytes(bytes);
}

/// A register of the local server and `partners` servers that are all online, with their
/// datagrams dropped.
struct SZone
{
    explicit SZone(int partners)
    {
        store = std::make_unique<platform::SettingsStore>(scratch.Path() / "settings");
        app.AttachSettingsStore(store.get());
        app.SetRegistryKey(CApplication::kRegistryKey);
        SZoneOptions options;
        options.app = &app;
        options.identity = GuidOf(1);
        options.computerName = "bench";
        options.localAddresses = [] { return std::vector<uint32_t>{0x0A000001}; };
        options.resolveInline = true;
        for (int i = 0; i < partners; ++i)
            options.peers.push_back("10.0.1." + std::to_string(i + 1));
        zone = std::make_unique<CZoneRegister>(std::move(options));
        zone->LoadZoneServers();
        zone->SetHeartbeatManager(sink);
        zone->SetLocalConfiguration(GuidOf(99));
        // Every partner answers twice (the second discards its address-only record).
        for (int round = 0; round < 2; ++round)
            for (int i = 0; i < partners; ++i)
                Receive(static_cast<uint32_t>(i), EHeartbeatKind::Request);
    }
    void Receive(uint32_t partner, EHeartbeatKind kind)
    {
        const SHeartbeatState state{0, 200, 0x0B, GuidOf(99), 5};
        const std::vector<uint8_t> frame =
            FrameHeartbeat(BuildHeartbeatState(kind, GuidOf(100 + partner), state), GetPreciseTime(), CZoneKey());
        zone->ReceiveDatagram(frame.data(), frame.size(), SIpv4Endpoint{0x0A000101 + partner, 8001});
    }

    Scratch scratch;
    std::unique_ptr<platform::SettingsStore> store;
    CApplication app;
    std::shared_ptr<DropSink> sink = std::make_shared<DropSink>();
    std::unique_ptr<CZoneRegister> zone;
};

// One network-thread tick of 1 ms over 32 records. Every 100th tick of each record sends its
// request, so the mean covers the quiet ticks and the sending ones.
void BM_ZoneServiceTick32Records(benchmark::State& state)
{
    SZone zone(31);
    ScopedFakeClock clock;
    uint32_t partner = 0;
    for (auto _ : state)
    {
        clock.Advance(1);
        zone.zone->ZoneServiceTick(1);
        // The partners keep answering, so they stay online.
        if (state.iterations() % 3 == 0)
        {
            state.PauseTiming();
            zone.Receive(partner++ % 31, EHeartbeatKind::Reply);
            state.ResumeTiming();
        }
    }
    state.counters["records"] = static_cast<double>(zone.zone->GetRecordCount());
}
BENCHMARK(BM_ZoneServiceTick32Records)->Unit(benchmark::kMicrosecond);

// A heartbeat request of an online partner: unframing, its effect on the record, the reply
// built and framed for the port.
void BM_HeartbeatDatagram(benchmark::State& state)
{
    SZone zone(31);
    const SHeartbeatState body{0, 200, 0x0B, GuidOf(99), 5};
    uint32_t partner = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        const uint32_t p = partner++ % 31;
        const std::vector<uint8_t> frame = FrameHeartbeat(
            BuildHeartbeatState(EHeartbeatKind::Request, GuidOf(100 + p), body), GetPreciseTime(), CZoneKey());
        state.ResumeTiming();
        zone.zone->ReceiveDatagram(frame.data(), frame.size(), SIpv4Endpoint{0x0A000101 + p, 8001});
    }
    state.counters["replyBytes"] = static_cast<double>(zone.sink->bytes) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_HeartbeatDatagram)->Unit(benchmark::kMicrosecond);

class FileHost final : public IConfigurationBidHost
{
public:
    explicit FileHost(std::filesystem::path folder) : m_Folder(std::move(folder)) {}
    std::optional<SLoaded> GetLoadedConfiguration() override { return std::nullopt; }
    std::filesystem::path GetConfigurationsFolder() override { return m_Folder; }
    void LoadReceivedConfiguration(const std::filesystem::path&, uint64_t, const std::string&,
                                   const platform::Guid&) override
    {
        ++loads;
    }
    int loads = 0;

private:
    std::filesystem::path m_Folder;
};

// The server's 324 message of a 10 MB file, written into a loopback TCP connection; the link's
// reader takes it in, the bid stores the file (temporary file, sync, rename).
void BM_ConfigurationTransfer10MBToStoredFile(benchmark::State& state)
{
    Scratch scratch;
    FileHost host(scratch.Path());
    CConfigurationBid bid(&host);
    const uint64_t activation = 0x01DA000000000000ULL;
    const std::vector<uint8_t> record = BuildConfigurationIdentifier({activation, activation - 1, GuidOf(7), 1, "b"});
    int link = 0;
    bid.OnOffer(&link, "bench", record.data(), record.size());
    std::string file(10u << 20, '\0');
    for (size_t i = 0; i < file.size(); ++i)
        file[i] = static_cast<char>(i * 2654435761u >> 24);
    char text[40];
    std::snprintf(text, sizeof text, "%016llx,%016llx", static_cast<unsigned long long>(activation - 1),
                  static_cast<unsigned long long>(activation));
    const std::vector<uint8_t> message = FormatBlockMessage(
        MessageNumber(EInterconnectMessage::ConfigurationFile), text,
        reinterpret_cast<const uint8_t*>(file.data()), file.size());

    for (auto _ : state)
    {
        state.PauseTiming();
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener, 1);
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        const int client = ::socket(AF_INET, SOCK_STREAM, 0);
        ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
        const int server = ::accept(listener, nullptr, nullptr);
        ::close(listener);
        state.ResumeTiming();

        std::thread sender([&] {
            size_t sent = 0;
            while (sent < message.size())
            {
                const ssize_t n = ::send(server, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += static_cast<size_t>(n);
            }
        });
        CInterconnectLinkReader reader;
        std::vector<uint8_t> buffer(65536);
        bool done = false;
        while (!done)
        {
            const ssize_t n = ::recv(client, buffer.data(), buffer.size(), 0);
            if (n <= 0)
                break;
            size_t offset = 0;
            while (offset < static_cast<size_t>(n) && !done)
            {
                CInterconnectLinkReader::EResult result;
                offset += reader.Feed(buffer.data() + offset, static_cast<size_t>(n) - offset, result);
                if (result == CInterconnectLinkReader::EResult::eeMessage)
                {
                    const std::vector<uint8_t> block = reader.TakeBlock();
                    done = bid.OnFile(&link, MessagePayload(reader.GetLine()), block.data(), block.size()) ==
                           CConfigurationBid::EFile::eeLoading;
                }
            }
        }
        sender.join();
        ::close(client);
        ::close(server);
        if (!done)
            state.SkipWithError("the file did not arrive");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * message.size()));
}
BENCHMARK(BM_ConfigurationTransfer10MBToStoredFile)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace zone_bench

BENCHMARK_MAIN();
