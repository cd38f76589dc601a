/*
 * Drives heartbeat payloads through building, framing, unframing and parsing, and checks sizes,
 * field values, escaping, CRC, the receiver's refusals and the zone tag. Payloads come from the
 * Build functions with made-up GUIDs; FrameHeartbeat turns them into datagrams that go straight
 * into UnframeHeartbeat, with no socket between. A default CZoneKey stands for a zone without a
 * key, one made from text for a zone with a key. The CRC is also compared with the result of a
 * Python script, so that a mistake common to the sending and receiving code would still show.
 */
#include "interconnect/heartbeat_datagram.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "core/test_support.h"
#include "interconnect/zone_key.h"

namespace heartbeat_datagram_test {

// Fills the sixteen bytes with consecutive values from the seed, wrapping after FF: seed 1 gives
// 01 to 10 (hex), seed F0 gives F0 to FF. Different seeds therefore give different GUIDs, and a
// high seed brings in bytes that need escaping.
platform::Guid MakeGuid(uint8_t seed)
{
    std::array<uint8_t, 16> bytes{};
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(seed + i);
    return platform::FromBytes(bytes);
}

/// The frame's body unescaped: payload (and tag) followed by the two CRC bytes.
std::vector<uint8_t> Unescape(const std::vector<uint8_t>& frame)
{
    std::vector<uint8_t> body;
    // The bounds leave out the opening FE and the closing FF. After an FD the index moves once
    // more inside the expression, so the pair FD DE is taken together and gives the one byte FE.
    // The frame must be well formed, because nothing is checked here.
    for (size_t i = 1; i + 1 < frame.size(); ++i)
        body.push_back(frame[i] == 0xFD ? static_cast<uint8_t>(frame[++i] ^ 0x20) : frame[i]);
    return body;
}

std::string Hex(const uint8_t* data, size_t length)
{
    std::string text;
    // Two hex digits and the terminating NUL that snprintf writes.
    char digits[3];
    for (size_t i = 0; i < length; ++i)
    {
        std::snprintf(digits, sizeof digits, "%02x", data[i]);
        text += digits;
    }
    return text;
}

// The sizes are written as plain numbers rather than the header's constants, so that a changed
// constant fails here. The server list has a fixed size whatever its count: 31 bytes, then 32
// times 32 for GUIDs and addresses, then 32 times 32 for names, which makes 2079. Its flag vector
// is empty here although there are three entries, so the builder must cope with missing flags.
TEST(HeartbeatDatagramTest, EveryKindHasItsPayloadSize)
{
    const platform::Guid sender = MakeGuid(1);
    SHeartbeatState state{0, 4711, 0x0B, MakeGuid(40), 1234};
    std::vector<SHeartbeatListEntry> entries(3);
    EXPECT_EQ(BuildHeartbeatState(EHeartbeatKind::Request, sender, state).size(), 61u);
    EXPECT_EQ(BuildHeartbeatState(EHeartbeatKind::Reply, sender, state).size(), 61u);
    EXPECT_EQ(BuildHeartbeatIdentity(sender, {MakeGuid(7), 99, 2}).size(), 57u);
    EXPECT_EQ(BuildHeartbeatDeactivated(sender).size(), 29u);
    EXPECT_EQ(BuildHeartbeatServerList(sender, entries, {}).size(), 2079u);
    EXPECT_EQ(BuildHeartbeatServerList(sender, {}, {}).size(), 2079u);  // count 0, zero entries
}

TEST(HeartbeatDatagramTest, FieldsSurviveTheirRoundTrip)
{
    const platform::Guid sender = MakeGuid(1);
    const SHeartbeatState state{0, 4711, 0x0B, MakeGuid(40), 0x0102030405060708ULL};
    const std::vector<uint8_t> payload = BuildHeartbeatState(EHeartbeatKind::Reply, sender, state);
    const CZoneKey none;
    // The time is given here and not to the builder, because framing writes it into the header.
    // Reading back this value shows that it landed in the right eight bytes.
    const std::vector<uint8_t> frame = FrameHeartbeat(payload, 0x1122334455667788ULL, none);
    const auto read = UnframeHeartbeat(frame.data(), frame.size(), none);
    ASSERT_TRUE(read);
    const auto header = ParseHeartbeatHeader(*read);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->version, 2);
    EXPECT_EQ(header->kind, 0xA001);
    EXPECT_EQ(header->senderTime, 0x1122334455667788ULL);
    EXPECT_EQ(header->messageVersion, 1);
    EXPECT_EQ(header->sender, sender);
    const auto body = ParseHeartbeatState(*read);
    ASSERT_TRUE(body);
    EXPECT_EQ(body->randomTag, 4711);
    EXPECT_EQ(body->linkFlags, 0x0Bu);
    EXPECT_EQ(body->configuration, state.configuration);
    EXPECT_EQ(body->loadTime, state.loadTime);

    SHeartbeatListEntry entry;
    entry.server = MakeGuid(9);
    entry.addresses = {0, 0x0A000005, 0, 0xC0A80101};  // non-zero ones move to the front
    entry.name = "!studio-a";
    // The same entry goes in twice and differs in its flag alone. The second one comes back with
    // "." although its name was given with "!", so the flag decides the first character and not
    // the text passed in.
    const auto list = ParseHeartbeatServerList(BuildHeartbeatServerList(sender, {entry, entry}, {true, false}));
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].addresses, (std::array<uint32_t, 4>{0x0A000005, 0xC0A80101, 0, 0}));
    EXPECT_EQ((*list)[0].name, "!studio-a");
    EXPECT_EQ((*list)[1].name, ".studio-a");  // relayed by the sender
}

TEST(HeartbeatDatagramTest, ByteFEGoesEscaped)
{
    std::vector<uint8_t> payload = BuildHeartbeatDeactivated(MakeGuid(0xF0));
    // Offset 13 is the first byte of the sender GUID. Setting it directly puts an FE at a known
    // place.
    payload[13] = 0xFE;
    const std::vector<uint8_t> frame = FrameHeartbeat(payload, 0, CZoneKey());
    EXPECT_EQ(frame.front(), 0xFE);
    EXPECT_EQ(frame.back(), 0xFF);
    const std::vector<uint8_t> inner(frame.begin() + 1, frame.end() - 1);
    EXPECT_EQ(std::count(inner.begin(), inner.end(), 0xFE), 0);
    // The thirteen bytes before it (version 2, 0, kind 02 A0, zero time, message version 1) are
    // below F8 and need no escape, so offsets in the frame body still match those in the payload.
    // FE becomes the pair FD, FE ^ 20 = DE.
    EXPECT_EQ(inner[13], 0xFD);
    EXPECT_EQ(inner[14], 0xDE);
    const auto read = UnframeHeartbeat(frame.data(), frame.size(), CZoneKey());
    ASSERT_TRUE(read);
    EXPECT_EQ((*read)[13], 0xFE);
}

// Every kind, with and without a key, and payloads whose CRC low byte is 0xFF (so that the CRC
// is escaped too): the CRC in the frame is python3-crcmod's x-25 of payload and tag.
TEST(HeartbeatDatagramTest, CrcAgreesWithCrcmodX25)
{
    const CZoneKey key("studio zone");
    std::vector<std::vector<uint8_t>> payloads = {
        BuildHeartbeatState(EHeartbeatKind::Request, MakeGuid(3), {0, 100, 0x1F, MakeGuid(50), 77}),
        BuildHeartbeatIdentity(MakeGuid(4), {MakeGuid(5), 123456, 3}),
        BuildHeartbeatDeactivated(MakeGuid(6)),
        BuildHeartbeatServerList(MakeGuid(7), std::vector<SHeartbeatListEntry>(32), {}),
    };
    // Deactivated replies differing in one header byte until two have a CRC low byte of 0xFF.
    int escapedCrcs = 0;
    for (int seed = 0; seed < 4096 && escapedCrcs < 2; ++seed)
    {
        std::vector<uint8_t> payload = BuildHeartbeatDeactivated(MakeGuid(static_cast<uint8_t>(seed)));
        // The GUID seed keeps the low eight bits, so seeds 256 apart would give the same payload.
        // Putting the upper bits into the second GUID byte keeps them different.
        payload[14] = static_cast<uint8_t>(seed >> 8);
        const std::vector<uint8_t> body = Unescape(FrameHeartbeat(payload, 0, CZoneKey()));
        if (body[body.size() - 2] == 0xFF)
        {
            payloads.push_back(payload);
            ++escapedCrcs;
        }
    }
    ASSERT_EQ(escapedCrcs, 2);

    test_support::TempFolder folder("x25");
    std::vector<std::string> ours;
    {
        // The inner scope closes the stream, and so flushes the file, before the script reads it.
        std::ofstream out(folder.Path() / "messages.hex");
        for (const auto& payload : payloads)
            for (const CZoneKey* used : {static_cast<const CZoneKey*>(nullptr), &key})
            {
                const std::vector<uint8_t> frame = FrameHeartbeat(payload, 0x01DA000011112222ULL,
                                                                  used ? *used : CZoneKey());
                const std::vector<uint8_t> body = Unescape(frame);
                // The unescaped body is the payload, 16 bytes of tag when a key is used, and 2
                // bytes of CRC.
                ASSERT_EQ(body.size(), payload.size() + (used ? 16 : 0) + 2);
                // The low CRC byte comes first: stored bytes 34 12 are the value 1234.
                const uint16_t crc = static_cast<uint16_t>(body[body.size() - 2] | body.back() << 8);
                char text[8];
                std::snprintf(text, sizeof text, "%04x", crc);
                ours.push_back(text);
                // The two CRC bytes are left out, since the script has to compute them from
                // payload and tag.
                out << Hex(body.data(), body.size() - 2) << "\n";
                EXPECT_TRUE(UnframeHeartbeat(frame.data(), frame.size(), used ? *used : CZoneKey()));
            }
    }
    int status = 0;
    const std::string output = test_support::RunPythonOracle("x25_crcmod_oracle.py",
                                                             (folder.Path() / "messages.hex").string(), status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the oracle failed (python3-crcmod comes with scripts/install-deps.sh):\n"
        << output;
    std::istringstream lines(output);
    // The script prints one CRC per input line in the same order, so the results are matched by
    // position. Too few output lines fail at getline.
    for (const std::string& crc : ours)
    {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line));
        EXPECT_EQ(line, crc);
    }
}

// One row of the receiver table: make gets its own copy of a good frame and returns the datagram
// to try, and accepted tells whether a payload must come out. The lambdas capture nothing, which
// is what lets them convert to the plain function pointer.
struct SBadDatagram
{
    const char* name;
    std::vector<uint8_t> (*make)(std::vector<uint8_t> frame);
    bool accepted;
};

std::vector<uint8_t> Keep(std::vector<uint8_t> frame)
{
    return frame;
}

TEST(HeartbeatDatagramTest, ReceiverRulesTable)
{
    // The changes below rely on this frame's start, which holds no escapes: FE, 02, 00, 02, A0,
    // then the time with 05 first. The CRC case turns the kind byte 02 at index 3 into 03, an
    // ordinary byte, so the CRC alone is at fault there.
    const std::vector<uint8_t> good = FrameHeartbeat(BuildHeartbeatDeactivated(MakeGuid(1)), 5, CZoneKey());
    const std::vector<SBadDatagram> cases = {
        {"good frame", &Keep, true},
        {"first byte not FE", [](std::vector<uint8_t> f) { f.insert(f.begin(), 0x00); return f; }, false},
        {"forbidden byte F9 inside", [](std::vector<uint8_t> f) { f[5] = 0xF9; return f; }, false},
        {"FE inside", [](std::vector<uint8_t> f) { f[6] = 0xFE; return f; }, false},
        {"CRC error", [](std::vector<uint8_t> f) { f[3] ^= 0x01; return f; }, false},
        {"no end", [](std::vector<uint8_t> f) { f.pop_back(); return f; }, false},
        {"a second frame after the first",
         [](std::vector<uint8_t> f) {
             std::vector<uint8_t> two = f;
             two.insert(two.end(), f.begin(), f.end());
             return two;
         },
         true},
        {"garbage after the end", [](std::vector<uint8_t> f) { f.push_back(0xF9); f.push_back(0x01); return f; },
         true},
        {"exactly three stored bytes",
         [](std::vector<uint8_t>) {
             // One payload byte and two CRC bytes make three, and the receiver wants more than
             // three.
             const uint8_t one = 0x41;
             return FrameHeartbeat({one}, 0, CZoneKey());
         },
         false},
    };
    for (const SBadDatagram& test : cases)
    {
        const std::vector<uint8_t> datagram = test.make(good);
        const auto payload = UnframeHeartbeat(datagram.data(), datagram.size(), CZoneKey());
        EXPECT_EQ(payload.has_value(), test.accepted) << test.name;
        if (payload && test.accepted)
        {
            // The size shows that a second frame or trailing bytes add nothing to the first
            // payload.
            EXPECT_EQ(payload->size(), 29u) << test.name;
        }
    }
}

TEST(HeartbeatDatagramTest, KeyedReceiverWantsItsOwnTag)
{
    const std::vector<uint8_t> payload = BuildHeartbeatDeactivated(MakeGuid(2));
    const CZoneKey key("zone one");
    const std::vector<uint8_t> signedFrame = FrameHeartbeat(payload, 9, key);
    const std::vector<uint8_t> unsignedFrame = FrameHeartbeat(payload, 9, CZoneKey());
    // Payload and time are the same in the three frames, so the tag alone decides which ones the
    // keyed receiver takes.
    const std::vector<uint8_t> otherKey = FrameHeartbeat(payload, 9, CZoneKey("zone two"));

    const auto read = UnframeHeartbeat(signedFrame.data(), signedFrame.size(), key);
    const auto plain = UnframeHeartbeat(unsignedFrame.data(), unsignedFrame.size(), CZoneKey());
    ASSERT_TRUE(read && plain);
    EXPECT_EQ(*read, *plain);  // the tag is taken off
    EXPECT_FALSE(UnframeHeartbeat(unsignedFrame.data(), unsignedFrame.size(), key));
    EXPECT_FALSE(UnframeHeartbeat(otherKey.data(), otherKey.size(), key));
}

}  // namespace heartbeat_datagram_test
