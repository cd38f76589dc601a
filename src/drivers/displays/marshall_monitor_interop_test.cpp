// Interoperability of the Marshall monitor frames with the crc npm package 4.3.2 (tests/interop,
// installed with `npm ci` by tests/interop/run-node.sh): its crc16modbus confirms the CRC of every
// kind of frame the driver builds, and refuses a damaged one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/test_support.h"
#include "drivers/displays/marshall_monitor.h"

namespace marshall_monitor_interop_test {

using Marshall = CSerial_UMD_Marshall;

// Collects Marshall frames for three addresses, has a Node script judge them, and compares the
// verdicts by position. AskNode turns each frame into one hex line and returns the script's
// answers, which the test expects to be as many as the frames and in the same order. The damaged
// frame therefore has to be the last one added, because the checks treat the last answer
// differently from the rest.
std::vector<std::string> AskNode(const std::vector<std::vector<uint8_t>>& frames)
{
    std::vector<std::string> lines;
    for (const std::vector<uint8_t>& frame : frames)
        lines.push_back(test_support::Hex(std::string(frame.begin(), frame.end())));
    return test_support::AskNodeScript("marshall_crc.js", lines);
}

TEST(MarshallMonitorInterop, CrcPackageConfirmsEveryFrameTheDriverBuilds)
{
    std::vector<std::vector<uint8_t>> frames;
    for (const uint8_t address : {0, 3, 127})
    {
        frames.push_back(Marshall::BuildFrame(address, Marshall::kGroupPoll, 0));
        frames.push_back(Marshall::LabelFrame(address, "Camera 1"));
        frames.push_back(Marshall::LabelFrame(address, "Caf\u00e9 \u00c4"));
        frames.push_back(Marshall::LabelFrame(address, std::string(300, 'x')));
        for (uint32_t tally = 0; tally < 8; ++tally)
            for (const auto& frame : Marshall::TallyFrames(address, tally))
                frames.push_back(frame);
        // Not every number takes each of these values. ParameterFrame returns an empty vector for
        // a refused pair, and those are left out so that no empty line reaches the script.
        for (uint32_t number = 1; number <= 21; ++number)
            for (const int32_t value : {1, 2, 5, 256})
                if (auto frame = Marshall::ParameterFrame(address, number, value); !frame.empty())
                    frames.push_back(frame);
    }
    std::vector<uint8_t> damaged = Marshall::BuildFrame(0, Marshall::kGroupPoll, 0);
    // Byte 5 is the address. It changes from 0 to 1 while the CRC bytes still belong to address 0,
    // so the two no longer match.
    damaged[5] = 1;
    frames.push_back(damaged);

    const std::vector<std::string> answers = AskNode(frames);
    ASSERT_EQ(answers.size(), frames.size());
    // Stops one short of the end, since the last frame is the damaged one.
    for (size_t i = 0; i + 1 < frames.size(); ++i)
        EXPECT_EQ(answers[i], "ok") << test_support::Hex(std::string(frames[i].begin(), frames[i].end()));
    EXPECT_EQ(answers.back().rfind("bad ", 0), 0u) << "the damaged frame is refused";
    // The same poll without the changed byte is accepted, so the refusal above comes from that
    // byte alone.
    EXPECT_EQ(AskNode({Marshall::BuildFrame(0, Marshall::kGroupPoll, 0)}), (std::vector<std::string>{"ok"}));
}

}  // namespace marshall_monitor_interop_test
