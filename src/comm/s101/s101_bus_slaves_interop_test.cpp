// The frames the MX2, MPK gateway and UMD proxy drivers put on the bus, checked with
// node-emberplus 3.0.8's S101 codec (tests/interop/label_exchange_s101.js, "check": the codec's
// validateFrame on the unescaped bytes). Nothing outside speaks the devices' own protocols; the
// framing is what a third party can vouch for.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "comm/s101/s101_mpk.h"
#include "comm/s101/s101_mx2.h"
#include "comm/s101/s101_proxy_umd.h"
#include "comm/s101/s101_test_support.h"
#include "core/test_support.h"

namespace s101_bus_slaves_interop_test {

using s101_test::Bytes;

Bytes Identification(uint8_t address, uint16_t type, uint16_t version)
{
    Bytes m = {address, 0x81, 0x00, 0xFF, 0xFF};
    s101::PutU16(m, type);
    s101::PutU16(m, version);
    m.push_back('X');
    return m;
}

/// The frames (FE .. FF) of a byte stream; poll bytes between them are skipped.
std::vector<Bytes> FramesOf(const Bytes& stream)
{
    std::vector<Bytes> frames;
    for (size_t i = 0; i < stream.size(); ++i)
        if (stream[i] == 0xFE)
        {
            size_t end = i + 1;
            while (end < stream.size() && stream[end] != 0xFF)
                ++end;
            if (end < stream.size())
                frames.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(i),
                                    stream.begin() + static_cast<std::ptrdiff_t>(end) + 1);
            i = end;
        }
    return frames;
}

class BusSlavesInteropTest : public s101_test::S101Fixture
{
protected:
    template <class Driver>
    Driver* Make(uint8_t address, uint16_t type, uint16_t version)
    {
        Deliver(Identification(address, type, version));
        Deliver({address, 0x80, 1, 2, 3, 4, 5, address, 0x39, 0x30});
        return dynamic_cast<Driver*>(m_Master->GetSlave(address));
    }
};

TEST_F(BusSlavesInteropTest, EveryFrameOfTheThreeSlavesPassesNodeEmberplusCodec)
{
    MakeMaster(0);
    m_AnswerKnownPolls = true;
    auto* mx2 = Make<CSerial_S101_Slave_MX2>(5, CSerial_S101_Slave_MX2::kDeviceType, 1);
    auto* mpk = Make<CSerial_S101_Slave_MPK>(9, CSerial_S101_Slave_MPK::kDeviceType, 259);
    auto* proxy = Make<CSerial_S101_Slave_ProxyUMD>(3, CSerial_S101_Slave_ProxyUMD::kDeviceType, 1);
    ASSERT_TRUE(mx2 && mpk && proxy);
    AttachConfiguration();
    Run(300, nullptr);
    TakeWritten();

    // Bytes from F8 up in every driver's frames: the framing must escape them.
    mx2->ShowCrosspoint(24, 24);  // register 76 := 0x80
    mx2->ShowCrosspoint(23, 17);
    Deliver({9, 0xB0, 0xFF, 0x04, 0x00, 0xFE, 0x03, static_cast<uint8_t>(0x100 - (0xFF + 0x04 + 0xFE + 0x03) % 256)});
    mpk->ShowCrosspoint(0, 47);
    proxy->SendLabelText(0xFFFE, "\xC3\xBF\xC3\xBE Cam", "Studio \xC3\xBD");
    proxy->SendDisplayText(0xF9, 0xFA, "\xC3\xB8");
    Run(1500, nullptr);

    const std::vector<Bytes> frames = FramesOf(TakeWritten());
    ASSERT_GE(frames.size(), 6u);
    bool escaped = false;
    std::vector<std::string> lines;
    for (const Bytes& frame : frames)
    {
        lines.push_back("check " + test_support::HexDigits(frame));
        for (size_t i = 1; i + 1 < frame.size(); ++i)
            escaped |= frame[i] == 0xFD;
    }
    EXPECT_TRUE(escaped) << "no frame needed an escape";

    test_support::TempFolder folder("bus-slaves-interop");
    {
        std::ofstream out(folder / "lines.txt");
        for (const std::string& line : lines)
            out << line << "\n";
    }
    int status = 0;
    const std::string output = test_support::RunProgram(
        {"/bin/bash", test_support::SourceDir() + "/tests/interop/run-node.sh", "label_exchange_s101.js",
         (folder / "lines.txt").string()},
        status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "run-node.sh failed, status " << status;
    std::istringstream text(output);
    size_t n = 0;
    for (std::string answer; std::getline(text, answer); ++n)
        EXPECT_EQ(answer, "ok") << lines[n];
    EXPECT_EQ(n, frames.size());
}

}  // namespace s101_bus_slaves_interop_test
