// Interoperability of the S101 framing: node-emberplus 3.0.8 (tests/interop, installed with
// `npm ci` by tests/interop/run-node.sh) frames Ember+ payloads written by our own Ember+ tree;
// our WriteFrame gives the same bytes, escapes included, and its frames reach our DispatchFrame
// with the payload they carry. Debian's python3-crcmod (tests/interop/s101_crc_oracle.py) checks
// the CRC values of the frames and of firmware images.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "comm/s101/s101_test_support.h"
#include "core/checksum.h"
#include "core/test_support.h"
#include "ember/ember_container.h"
#include "ember/ember_io.h"

namespace s101_interop_test {

using s101_test::Bytes;
using s101_test::CaptureTransport;
using s101_test::RecordingPort;

/// The Ember+ message header node-emberplus puts before a payload: slot 0, message 0E, command 0
/// (Ember), version 1, the packet flags, DTD 1 (Glow) with two application bytes 1F 02.
Bytes Header(uint8_t flags)
{
    return {0x00, 0x0E, 0x00, 0x01, flags, 0x01, 0x02, 0x1F, 0x02};
}

Bytes Encode(const CEmber_Node& root)
{
    CEmber_Output_Memory out;
    root.Encode(out);
    return Bytes(out.GetData(), out.GetData() + out.GetCount());
}

/// Ember+ payloads of our own tree: a request, values that need escaping, one whose frame CRC
/// needs escaping, and one large enough for several packets.
std::vector<Bytes> Payloads()
{
    std::vector<Bytes> payloads;
    {
        CEmber_Frame frame;
        auto* node = new CGlow_Node(1, &frame);
        new CGlow_Special(eeEmberField_GetDirectory, node);
        payloads.push_back(Encode(frame));
    }
    {
        CEmber_Frame frame;
        auto* node = new CGlow_Node(3, &frame);
        node->AddIdentifier("Analog Out \u00ff\u00f8");
        auto* parameter = new CGlow_Parameter(1003, "Value", node);
        parameter->AddIntegerValue(-1);
        parameter->SetRange(-8, 255);
        payloads.push_back(Encode(frame));
    }
    // A value chosen so that the frame's CRC has a byte from F8 up.
    for (int32_t value = 0;; ++value)
    {
        CEmber_Frame frame;
        (new CGlow_Parameter(1, &frame))->AddIntegerValue(value);
        Bytes message = Header(0xC0);
        const Bytes payload = Encode(frame);
        message.insert(message.end(), payload.begin(), payload.end());
        const auto crc = static_cast<uint16_t>(~Crc16Update(0xFFFF, message.data(), message.size()));
        if ((crc & 0xFF) >= 0xF8 || (crc >> 8) >= 0xF8)
        {
            payloads.push_back(payload);
            break;
        }
    }
    {
        CEmber_Frame frame;
        auto* node = new CGlow_Node(2, &frame);
        for (uint32_t n = 0; n < 120; ++n)
        {
            auto* parameter = new CGlow_Parameter(n, "Gain \u00fe", node);
            parameter->AddIntegerValue(static_cast<int32_t>(0xFFFFFF00u + n));
        }
        payloads.push_back(Encode(frame));
    }
    return payloads;
}

/// One line of the node script's output per payload: its frames.
std::vector<std::vector<Bytes>> NodeFrames(const std::vector<Bytes>& payloads, std::string& error)
{
    test_support::TempFolder folder("s101-interop");
    {
        std::ofstream out(folder / "payloads.hex");
        for (const Bytes& payload : payloads)
            out << test_support::HexDigits(payload) << "\n";
    }
    int status = 0;
    const std::string output = test_support::RunProgram(
        {"/bin/bash", test_support::SourceDir() + "/tests/interop/run-node.sh", "s101_frames.js",
         (folder / "payloads.hex").string()},
        status);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        error = "run-node.sh s101_frames.js failed, status " + std::to_string(status);
    std::vector<std::vector<Bytes>> frames;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
    {
        std::vector<Bytes> ofPayload;
        std::istringstream words(line);
        for (std::string word; words >> word;)
            ofPayload.push_back(test_support::ByteVector(word));
        frames.push_back(ofPayload);
    }
    return frames;
}

TEST(S101InteropTest, OurFramesEqualNodeEmberplusFramesAndItsFramesReachDispatchFrame)
{
    const std::vector<Bytes> payloads = Payloads();
    std::string error;
    const std::vector<std::vector<Bytes>> frames = NodeFrames(payloads, error);
    ASSERT_TRUE(error.empty()) << error;
    ASSERT_EQ(frames.size(), payloads.size());

    auto transport = std::make_shared<CaptureTransport>();
    RecordingPort port;
    port.AttachConnection(transport);
    transport->Open("");
    bool sawEscapedCrc = false;
    for (size_t p = 0; p < payloads.size(); ++p)
    {
        ASSERT_FALSE(frames[p].empty()) << "payload " << p;
        if (frames[p].size() == 1)
        {
            // Single packet: our frame of header and payload is theirs, byte for byte.
            Bytes message = Header(0xC0);
            message.insert(message.end(), payloads[p].begin(), payloads[p].end());
            port.WriteFrame(message.data(), message.size());
            EXPECT_EQ(s101_test::Join(transport->Take()), frames[p][0]) << "payload " << p;
            const Bytes& frame = frames[p][0];
            sawEscapedCrc = sawEscapedCrc || frame[frame.size() - 3] == 0xFD || frame[frame.size() - 4] == 0xFD;
        }
        // Every frame they make reaches our DispatchFrame; the packets carry the payload in order.
        port.frames.clear();
        for (const Bytes& frame : frames[p])
            port.Feed(frame);
        ASSERT_EQ(port.frames.size(), frames[p].size()) << "payload " << p;
        Bytes joined;
        for (size_t f = 0; f < port.frames.size(); ++f)
        {
            const Bytes& message = port.frames[f];
            ASSERT_GE(message.size(), 9u);
            const uint8_t flags = frames[p].size() == 1 ? 0xC0 : f == 0 ? 0x80 : f + 1 == frames[p].size() ? 0x40 : 0x00;
            EXPECT_EQ(Bytes(message.begin(), message.begin() + 9), Header(flags)) << "payload " << p << " frame " << f;
            joined.insert(joined.end(), message.begin() + 9, message.end());
            // And framed again by us, each of their packets is their frame.
            port.WriteFrame(message.data(), message.size());
            EXPECT_EQ(s101_test::Join(transport->Take()), frames[p][f]) << "payload " << p << " frame " << f;
        }
        EXPECT_EQ(joined, payloads[p]) << "payload " << p;
    }
    EXPECT_GT(frames.back().size(), 1u) << "the large payload travels in several packets";
    EXPECT_TRUE(sawEscapedCrc) << "a CRC byte was escaped";
}

TEST(S101InteropTest, CrcmodAgreesWithTheFrameAndFirmwareChecks)
{
    std::vector<Bytes> inputs = {{'1', '2', '3', '4', '5', '6', '7', '8', '9'}, {0x00, 0x01, 0x00}, {0xFE, 0xFF, 0xFD}};
    for (const Bytes& payload : Payloads())
        inputs.push_back(payload);
    Bytes image(0x20000, 0xFF);
    for (size_t i = 0; i < 5000; ++i)
        image[i] = static_cast<uint8_t>(i * 31);
    inputs.push_back(image);  // a kind-0 image (its CRC-16 register) and a kind-1 image (CRC-32)

    test_support::TempFolder folder("s101-crc");
    {
        std::ofstream out(folder / "inputs.hex");
        for (const Bytes& input : inputs)
            out << test_support::HexDigits(input) << "\n";
    }
    int status = 0;
    const std::string output = test_support::RunProgram(
        {"/usr/bin/python3", test_support::SourceDir() + "/tests/interop/s101_crc_oracle.py", (folder / "inputs.hex").string()},
        status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "oracle status " << status << ": " << output;
    std::istringstream lines(output);
    for (const Bytes& input : inputs)
    {
        unsigned x25 = 0, crcRegister = 0;
        uint32_t crc32 = 0;
        ASSERT_TRUE(lines >> std::hex >> x25 >> crcRegister >> crc32);
        const uint16_t ours = Crc16Update(0xFFFF, input.data(), input.size());
        EXPECT_EQ(static_cast<uint16_t>(~ours), x25) << "the frame check";
        EXPECT_EQ(ours, crcRegister) << "the kind-0 image check";
        EXPECT_EQ(Crc32Update(0xFFFFFFFF, input.data(), input.size()), ~crc32) << "the image CRC-32, not complemented";
    }
    // "123456789": the appended bytes 6E 90.
    EXPECT_EQ(static_cast<uint16_t>(~Crc16Update(0xFFFF, "123456789", 9)), 0x906E);
}

}  // namespace s101_interop_test
