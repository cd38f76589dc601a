// Interoperability of the label exchange's S101 framing with node-emberplus 3.0.8 (tests/interop,
// installed with `npm ci` by tests/interop/run-node.sh): its S101Codec frames our payloads, and
// those frames reach our receiver as labels and GPI blocks; its validateFrame accepts the frames
// we send (CRC residue 0xF0B8) and refuses a damaged one.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/test_support.h"
#include "drivers/displays/label_exchange.h"
#include "drivers/displays/umd_test_support.h"

namespace label_exchange_interop_test {

using umd_test::B;
using umd_test::Bytes;
using umd_test::Cat;

class LabelExchangeInteropTest : public umd_test::CDisplayFixture
{
protected:
    /// The node script's answer to each line.
    static std::vector<std::string> AskNode(const std::vector<std::string>& lines)
    {
        return test_support::AskNodeScript("label_exchange_s101.js", lines);
    }
};

TEST_F(LabelExchangeInteropTest, NodeEmberplusFramesReachOurReceiverAndAcceptsOurFrames)
{
    CmSignal* first = NewSignal("First");
    CmSignal* second = NewSignal("Second");
    CSerial_UMD_LabelExchange& driver = Make<CSerial_UMD_LabelExchange>(
        {{"Inbound-ID-0001", Id(first)}, {"Inbound-ID-0255", Id(second)}, {"GPI-Base", "#500"}, {"GPI-Size", "#16"}});
    driver.OnTick(2);
    Transport().Take();

    // Payloads with bytes the framing escapes: the marker FF, a tally word of F8..FE, text in
    // UTF-8 (C3 BF is "ÿ"), and a GPI block.
    const std::vector<Bytes> payloads = {
        CSerial_UMD_LabelExchange::BuildLabelMessage(1, "Camera 1", 0x1),
        CSerial_UMD_LabelExchange::BuildLabelMessage(255, "\u00ff\u00fe Studio \u00fd", 0xFEFDF9F8),
        B({0xFF, 0x11, 0x00, 0x00, 0xA5, 0xFF}),
    };
    std::vector<std::string> lines;
    std::vector<Bytes> ours;
    for (const Bytes& payload : payloads)
    {
        lines.push_back("frame " + test_support::HexDigits(payload));
        driver.SendMessage(payload.data(), payload.size());
        ours.push_back(Transport().TakeJoined());
        lines.push_back("check " + test_support::HexDigits(ours.back()));
    }
    Bytes damaged = ours[0];
    damaged[5] ^= 0x01;
    lines.push_back("check " + test_support::HexDigits(damaged));

    const std::vector<std::string> answers = AskNode(lines);
    ASSERT_EQ(answers.size(), lines.size());
    for (size_t p = 0; p < payloads.size(); ++p)
    {
        const Bytes theirs = test_support::ByteVector(answers[2 * p]);
        EXPECT_EQ(theirs, ours[p]) << "payload " << p << ": the same frame, escapes included";
        EXPECT_EQ(answers[2 * p + 1], "ok") << "payload " << p << ": our frame passes their check";
        m_Clock.Advance(1);
        Feed(driver, theirs);
    }
    EXPECT_EQ(answers.back(), "bad") << "their check refuses a damaged frame";

    RunQueues();
    EXPECT_EQ(first->GetLabel(8, false), "Camera 1");
    EXPECT_EQ(second->GetLabel(8, false), "\u00ff\u00fe Studio \u00fd");
    const std::vector<bool> levels = {true, false, true, false, false, true, false, true,
                                      true, true,  true, true,  true,  true, true,  true};
    for (size_t k = 0; k < levels.size(); ++k)
        EXPECT_EQ(InputLevel(500 + static_cast<uint32_t>(k)), levels[k]) << "GPI " << 500 + k;
}

}  // namespace label_exchange_interop_test
