// Interoperability of the UMD bus framing: node-emberplus 3.0.8 (tests/interop, installed with
// `npm ci` by tests/interop/run-node.sh) unframes the frames of a full display with its own S101
// decoder and checks their CRC, and the mute frame it builds mutes our driver.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/test_support.h"
#include "drivers/displays/umd_test_support.h"
#include "drivers/displays/umd_tqz.h"
#include "ember/s101_codec.h"
#include "model/monitor_display.h"

namespace umd_tqz_interop_test {

using umd_test::Bytes;

class UmdTqzInteropTest : public umd_test::CDisplayFixture
{
};

// The frames travel through a text file, one per line in hex, and the script's standard output
// comes back as one verdict line per frame in the same order, with one extra line that carries the
// mute frame.
TEST_F(UmdTqzInteropTest, NodeEmberplusReadsOurFramesAndItsMuteFrameMutesUs)
{
    CSerial_UMD_TQZ& driver = Make<CSerial_UMD_TQZ>();
    auto* display = new CMonitorDisplay(Commissioner());
    display->SetNumber(0xFE);  // an address that needs escaping
    display->SetFormat(CMonitorDisplay::eeFormat_Hd);
    Root().GetMonitorDisplays().AddTail(display);
    for (int i = 0; i < 3; ++i)
    {
        auto* item = new CMonitorDisplay_Item(display);
        item->SetRect({i * 80, 0, i * 80 + 80, 16});
        // C3 BE is the UTF-8 form of U+00FE, so the label holds a non-ASCII character in addition
        // to the high address.
        item->SetText("Window \xC3\xBE " + std::to_string(i));
        item->SetAttributes(0xF8F90000u + static_cast<uint32_t>(i));
        display->GetLine(0)->push_back(item);
    }
    driver.SendDisplay(display, true);
    const std::vector<Bytes> frames = Transport().Take();
    // Guards the loops below, which would pass without checking anything if the driver had written
    // nothing.
    ASSERT_GT(frames.size(), 10u);

    test_support::TempFolder folder("umd-bus-interop");
    {
        std::ofstream out(folder / "frames.hex");
        for (const Bytes& frame : frames)
            out << test_support::HexDigits(frame) << "\n";
    }
    int status = 0;
    const std::string output = test_support::RunProgram(
        {"/bin/bash", test_support::SourceDir() + "/tests/interop/run-node.sh", "umd_bus_frames.js",
         (folder / "frames.hex").string()},
        status);
    // WEXITSTATUS means something only after a normal exit, so a script killed by a signal fails
    // on the first half.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "run-node.sh umd_bus_frames.js: " << output;

    std::istringstream lines(output);
    std::vector<std::string> verdicts;
    Bytes mute;
    for (std::string line; std::getline(lines, line);)
    {
        // rfind with position 0 is a prefix test; substr(5) then drops the five characters of
        // "mute ".
        if (line.rfind("mute ", 0) == 0)
            mute = test_support::ByteVector(line.substr(5));
        else
            verdicts.push_back(line);
    }
    // Must hold before the loop indexes both lists together; a stray output line fails here too.
    ASSERT_EQ(verdicts.size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i)
    {
        // A new decoder per frame keeps leftover state out of the next one. A frame that does not
        // decode leaves the payload empty, and the verdict then no longer matches.
        CS101_Decoder decoder;
        Bytes payload;
        for (uint8_t byte : frames[i])
            if (decoder.Feed(byte) == ES101Event::eeFrame)
                payload.assign(decoder.GetMessage(), decoder.GetMessage() + decoder.GetMessageLength());
        EXPECT_EQ(verdicts[i], "ok " + test_support::HexDigits(payload)) << "frame " << i;
    }

    ASSERT_FALSE(mute.empty());
    Feed(driver, mute);
    EXPECT_TRUE(driver.IsMuted()) << test_support::HexDigits(mute);
}

}  // namespace umd_tqz_interop_test
