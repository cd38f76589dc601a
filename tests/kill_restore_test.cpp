// The program killed (SIGKILL) at random moments under a steady stream of takes and started
// again on the same data root: every crosspoint the simulated router confirmed more than the
// maximum save delay before the kill comes back. The stream is quicker than the state file's
// quiet period, so without the maximum delay the file would never be written.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/app_test_support.h"
#include "app/application.h"
#include "app/example_studio.h"
#include "comm/dle_frame.h"
#include "core/test_support.h"
#include "platform/settings_store.h"
#include "studio_test_support.h"

namespace kill_restore_test {

using Clock = std::chrono::steady_clock;
using studio_test::TcpPeer;
using studio_test::WaitFor;

constexpr int kMaximumSaveDelayMs = 1000;
// Slack for the timer thread's tick and the write itself.
constexpr auto kSlack = std::chrono::milliseconds(700);
constexpr int kTargets = 8;

struct Confirmation
{
    Clock::time_point at;
    int source;
};

// ".UV<t>,<s>" lines of `text` from `from` on, stamped `at`; returns where parsing stopped.
size_t TakeUpdates(const std::string& text, size_t from, Clock::time_point at, std::map<int, std::vector<Confirmation>>& out)
{
    for (;;) {
        const size_t start = text.find(".UV", from);
        if (start == std::string::npos)
            return from;
        const size_t end = text.find('\r', start);
        if (end == std::string::npos)
            return start;
        int target = 0;
        int source = 0;
        if (std::sscanf(text.c_str() + start, ".UV%d,%d", &target, &source) == 2)
            out[target].push_back({at, source});
        from = end + 1;
    }
}

TEST(KillRestore, CrosspointsConfirmedBeforeTheMaximumSaveDelayComeBackAfterAKill)
{
    const char* program = std::getenv("MORVANTIS_PROGRAM");
    if (!program || !*program)
        GTEST_SKIP() << "MORVANTIS_PROGRAM names the program (set by ctest)";
    test_support::TempFolder folder{"mv-kill"};
    const std::filesystem::path data = folder.Path() / "data";
    std::filesystem::create_directories(folder.Path() / "run");
    const example_studio::SOptions options = app_test::FreePortExampleOptions();
    example_studio::SResult example;
    std::string error;
    ASSERT_TRUE(example_studio::BuildExampleStudio(data, options, example, error)) << error;
    {
        platform::SettingsStore store(example.settingsFile);
        CApplication application;
        application.SetRegistryKey(CApplication::kRegistryKey);
        application.AttachSettingsStore(&store);
        ASSERT_TRUE(application.WriteProfileInt(CApplication::kSettings, "Maximum Save Delay (ms)", kMaximumSaveDelayMs));
        application.AttachSettingsStore(nullptr);
        ASSERT_FALSE(store.Flush());
    }
    const std::vector<std::string> environment =
        app_test::Environment({"MORVANTIS_HOME=" + data.string(), "XDG_RUNTIME_DIR=" + (folder.Path() / "run").string()},
                              {"DISPLAY", "QT_QPA_PLATFORM"});

    std::mt19937 random(20261215);
    std::uniform_int_distribution<int> streamMs(1500, 3000);
    std::uniform_int_distribution<int> sourceOf(1, 16);
    // Per target: the sources that may be found after the restart (the one confirmed last before
    // the window, and any confirmed inside it; 0 for none).
    std::map<int, std::set<int>> acceptable;
    for (int round = 0; round < 20; ++round) {
        app_test::RunningChild child(app_test::Exec(program, {"-NoMonitor"}, environment));
        ASSERT_TRUE(WaitFor([&] { return TcpPeer::Connect(options.quartzPort)->IsConnected(); }, std::chrono::seconds(30)))
            << "round " << round << ": the program does not listen";
        std::unique_ptr<TcpPeer> controller = TcpPeer::Connect(options.quartzPort);
        ASSERT_TRUE(controller->IsConnected());

        // What the state file brought back, as the Local SW-P-08 matrix on the same layer sees
        // it: interrogate (01) of each destination, the tally (03) names its source.
        ASSERT_TRUE(WaitFor([&] { return TcpPeer::Connect(options.swp08Port)->IsConnected(); }, std::chrono::seconds(30)));
        for (const auto& [target, sources] : acceptable) {
            const uint8_t destination = static_cast<uint8_t>(target - 1);
            const std::vector<uint8_t> question = dle_frame::Encode(std::vector<uint8_t>{0x01, 0x00, 0x00, destination});
            const std::string tally = std::string("\x10\x02\x03\x00\x00", 5) + static_cast<char>(destination);
            int found = 0;
            bool answered = false;
            bool restored = WaitFor(
                [&] {
                    std::unique_ptr<TcpPeer> matrix = TcpPeer::Connect(options.swp08Port);
                    if (!matrix->Send(std::string(question.begin(), question.end())) ||
                        !matrix->WaitForText(tally, 0, std::chrono::milliseconds(300)))
                        return false;
                    const size_t at = matrix->Received().find(tally) + tally.size();
                    if (at >= matrix->Received().size())
                        return false;
                    answered = true;
                    found = static_cast<uint8_t>(matrix->Received()[at]) + 1;
                    return sources.count(found) > 0;
                },
                std::chrono::seconds(5));
            // A destination with no source gets no tally: "none" (0) is only ever acceptable
            // for a target whose takes were all still inside the window when it was last killed.
            if (!restored && !answered && sources.count(0) > 0)
                restored = true;
            EXPECT_TRUE(restored) << "round " << round << ": target " << target << " came back with source " << found;
        }

        // A take every 100 ms for a random while, then the kill.
        std::map<int, std::vector<Confirmation>> confirmed;
        size_t parsed = 0;
        const auto stop = Clock::now() + std::chrono::milliseconds(streamMs(random));
        for (int take = 0; Clock::now() < stop; ++take) {
            const int target = 1 + take % kTargets;
            ASSERT_TRUE(controller->Send(".SV" + std::to_string(target) + "," + std::to_string(sourceOf(random)) + "\r"));
            const auto next = Clock::now() + std::chrono::milliseconds(100);
            while (Clock::now() < next) {
                controller->Poll();
                parsed = TakeUpdates(controller->Received(), parsed, Clock::now(), confirmed);
            }
        }
        const auto killedAt = Clock::now();
        ASSERT_EQ(::kill(child.Pid(), SIGKILL), 0);
        const int status = child.WaitForEnd();
        ASSERT_TRUE(status != -1 && WIFSIGNALED(status)) << "round " << round << ": " << child.Output();

        // The simulated router's state file as the kill left it: layer 0 ("Video") holds each
        // target's requested source (0-based; 0xFFFF none).
        const std::string file = studio_test::ReadText(example.dummyStateFile);
        auto word = [&](size_t at) {
            return at + 1 < file.size() ? static_cast<int>(static_cast<uint8_t>(file[at]) | static_cast<uint8_t>(file[at + 1]) << 8) : -1;
        };
        std::map<int, int> stored;  // target -> source, wire numbers
        if (word(0) == 2 && word(2) >= 1)
            for (int t = 0; t < std::min(word(4), kTargets); ++t)
                stored[t + 1] = word(6 + 2 * t) == 0xFFFF ? 0 : word(6 + 2 * t) + 1;

        for (const auto& [target, list] : confirmed) {
            std::set<int> sources;
            for (const Confirmation& c : list) {
                if (c.at + std::chrono::milliseconds(kMaximumSaveDelayMs) + kSlack < killedAt)
                    sources = {c.source};  // must have been saved: later ones replace it
                else
                    sources.insert(c.source);  // may or may not have been saved
            }
            if (list.front().at + std::chrono::milliseconds(kMaximumSaveDelayMs) + kSlack >= killedAt) {
                // Nothing this round had to be saved yet: what was there before stays acceptable,
                // and a target never saved before may still have none.
                if (acceptable[target].empty())
                    sources.insert(0);
                for (int earlier : acceptable[target])
                    sources.insert(earlier);
            }
            acceptable[target] = sources;
            EXPECT_TRUE(sources.count(stored[target]) > 0)
                << "round " << round << ": the state file holds source " << stored[target] << " for target " << target;
        }
    }
}

}  // namespace kill_restore_test
