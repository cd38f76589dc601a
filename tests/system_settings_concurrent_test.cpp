// The system settings applied on the user-interface thread while takes run on the engine's
// threads, through the real start-up: layers reordered and renamed, channels added and
// withdrawn, push-to-talk times and the tally flags changed, master view resized, over and over,
// while a second thread keeps asking connects. Run under ThreadSanitizer too.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "document/system_settings.h"
#include "model/layer.h"
#include "model/signal.h"
#include "model/view_information.h"
#include "timing/timeline_channel.h"
#include "studio_test_support.h"

namespace system_settings_concurrent_test {

using studio_test::StudioRun;
using studio_test::WaitFor;

constexpr int kSlots = 8;
constexpr int kApplies = 12;

std::string Name(const char* kind, int n) { return std::string("Video ") + kind + " " + (n < 10 ? "0" : "") + std::to_string(n); }

TEST(SystemSettingsConcurrent, AnApplyDuringTakesIsClean)
{
    StudioRun run;
    ASSERT_TRUE(run.Write(
        [](CMatrix& root) {
            example_studio::AddPhysicalLayer(root, "Video", kSlots);
            example_studio::AddPhysicalLayer(root, "Audio", kSlots);
        },
        [](platform::SettingsStore& store, CMatrix& root) {
            StudioRun::WriteSimulatedRouter(store, {studio_test::LayerNamed(root, "Video")});
        }));
    ASSERT_TRUE(run.Start());
    CmLayer* video = run.Layer("Video");
    ASSERT_NE(run.WaitForRouter(video), nullptr);
    CMatrix_Document& document = *run.Shell().Document();
    std::vector<CmSignal*> targets, sources;
    for (int i = 1; i <= kSlots; ++i)
    {
        targets.push_back(run.Signal(Name("Out", i)));
        sources.push_back(run.Signal(Name("In", i)));
        ASSERT_TRUE(targets.back() && sources.back()) << i;
    }

    std::atomic<bool> applying{true};
    std::thread takes([&] {
        // The signals stay in the configuration: only layers and channels move.
        for (int round = 0; applying.load() || round < 50; ++round)
            targets[static_cast<size_t>(round % kSlots)]->RequestConnect(video,
                                                                      sources[static_cast<size_t>((round * 3) % kSlots)]);
    });
    for (int i = 0; i < kApplies; ++i)
    {
        SSystemSettings settings = SSystemSettings::From(document, run.Shell().App());
        std::swap(settings.layers[0], settings.layers[1]);
        settings.layers[0]->SetName(i % 2 ? "Audio" : "Audio 2");
        if (i % 2 == 0)
        {
            auto channel = std::make_unique<CTimeline_Channel>(&document.GetMatrix().GetCommissioner());
            channel->SetName("Studio " + std::to_string(i));
            settings.channels.push_back(std::move(channel));
        }
        else if (!settings.channels.empty())
            settings.channels.erase(settings.channels.begin());
        settings.pushToTalkTimes[0] = 500 + static_cast<uint32_t>(i);
        settings.tallyMask = i;
        settings.sourceCount = kSlots + i;
        document.OnSystemSettings(settings, run.Shell().App());
        run.Shell().Dispatcher().RunPending();
    }
    applying = false;
    takes.join();

    // The last take of target 1 arrives; the layers stand where the last apply put them.
    CmSignal* out1 = targets[0];
    EXPECT_TRUE(WaitFor([&] { return out1->GetUpstreamSource() != nullptr; }));
    EXPECT_EQ(GetLayerAt(document.GetMatrix(), 0), video) << "an even number of swaps";
    EXPECT_EQ(video->GetIndex(), 0);
    EXPECT_EQ(document.GetMatrix().GetPortHistoryWindows()[0], 500u + kApplies - 1);
    EXPECT_EQ(document.GetMatrix().GetSystemTallyFlags(), kApplies - 1);
    EXPECT_EQ(document.GetMasterView()->GetSourceCount(), kSlots + kApplies - 1);
}

}  // namespace system_settings_concurrent_test
