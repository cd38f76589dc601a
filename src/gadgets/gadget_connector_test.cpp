/*
 * Drives the connector through a recording transport and a fake clock, and checks what it writes,
 * which gadgets it makes of received trees and which crosspoints it reports. Start initializes,
 * attaches and connects a connector and discards the requests this causes. Feed and its variants
 * encode a message as the peer would and pass it to ReceiveBlock; TakeSent sorts the written
 * blocks back into S101 messages and own frames. A take empties the record, so output of an
 * earlier step must be taken before the next step is checked. The first complete message fed fixes
 * the format, so the order of the feeds matters too.
 */
#include "gadgets/gadget_connector.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "comm/configured_connections.h"
#include "core/precise_clock.h"
#include "drivers/routers/router_driver_test_support.h"
#include "ember/ember_container.h"
#include "ember/ember_io.h"
#include "gadgets/gadget_parameter.h"
#include "model/matrix.h"

namespace gadget_connector_test {

using Bytes = std::vector<uint8_t>;
using Connector = router_driver_test::Recording<CSerial_XSwitch_GadgetConnector>;

/// Own frames read back from written bytes.
class FrameCollector final : public CEmber_AsyncReader_Framing
{
public:
    FrameCollector() : CEmber_AsyncReader_Framing("test") {}
    std::vector<std::unique_ptr<CEmber_Container>> roots;

protected:
    // A root is taken only once it is complete, so a callback for an inner node adds nothing to
    // the list.
    void OnNodeComplete(CEmber_Node*) override
    {
        if (HasCompleteRoot())
            roots.push_back(TakeRoot());
    }
};

// Frames are compared as dump text: this covers the whole nesting without a comparison operator
// and makes a failed check readable.
std::string Dump(const CEmber_Container& frame)
{
    CEmber_StringBuilder text;
    frame.Dump(text, 0);
    return text.GetText();
}

/// An EmBER packet message with that payload and flags.
Bytes Packet(uint8_t flags, const Bytes& payload)
{
    // Nine header bytes: the flags sit at index 4 and the payload starts at index 9. Sent::Glow
    // and the package tests read these fixed positions.
    Bytes message = {0x00, 0x0E, 0x00, 0x01, flags, 0x01, 0x02, 0x14, 0x02};
    message.insert(message.end(), payload.begin(), payload.end());
    return message;
}

// Adds the frame start, the CRC and the frame end and escapes where needed: 00 0E 01 01 becomes FE
// 00 0E 01 01 94 E4 FF.
Bytes Frame(const Bytes& message)
{
    return S101EncodeFrame(message.data(), message.size());
}

Bytes Encode(const CEmber_Container& frame)
{
    CEmber_Output_Memory out;
    frame.Encode(out);
    return Bytes(out.GetData(), out.GetData() + out.GetCount());
}

/// What the connector wrote, split into S101 messages and own frames.
struct Sent
{
    std::vector<Bytes> messages;
    std::vector<std::unique_ptr<CEmber_Container>> frames;

    /// The Glow roots of the EmBER packets, their payloads joined.
    std::vector<SGlowRoot> Glow() const
    {
        std::vector<SGlowRoot> roots;
        // One reader takes the payloads of all packets in order, so a message cut into several
        // packages still gives one root. Keep-alive messages have four bytes and fail the size
        // test.
        CBerStreamReader reader([&](const CBerView& message) { roots.push_back(GlowDecodeRoot(message)); });
        for (const Bytes& m : messages)
            if (m.size() >= 9 && m[2] == 0x00)
                reader.Feed(m.data() + 9, m.size() - 9);
        return roots;
    }
};

class GadgetConnectorTest : public router_driver_test::DriverFixture<Connector>
{
protected:
    /// The connector on a configuration, connected; the connect's directory requests taken.
    Connector& Start(const router_driver_test::Settings& settings = {}, const std::vector<CmLayer*>& layers = {},
                     const std::string& name = "Provider")
    {
        // The settings are passed at the attachment because Initialize reads the root name from
        // them and OnDocumentAttached the layer paths; settings changed later would need another
        // attach.
        Connector& c = AttachDriver(name, layers, settings);
        c.Initialize();
        c.OnDocumentAttached();
        c.OnConnected();
        TakeSent();
        return c;
    }

    // The first byte of a write decides its format, so a write must hold own-format bytes or S101
    // bytes, not both. The decoder and the collector live for one take: a message begun in one
    // take is not completed in the next.
    Sent TakeSent()
    {
        Sent sent;
        CS101_Decoder decoder;
        FrameCollector own;
        for (const Bytes& write : transport->Take()) {
            if (!write.empty() && write[0] == kEmberFramePattern[0]) {
                for (uint8_t b : write)
                    own.ReadByte(b);
                continue;
            }
            // The decoder is kept over all writes of the take, and a frame with a wrong CRC gives
            // no message, so a badly framed write shows up as a missing entry.
            for (uint8_t b : write)
                if (decoder.Feed(b) == ES101Event::eeFrame)
                    sent.messages.emplace_back(decoder.GetMessage(), decoder.GetMessage() + decoder.GetMessageLength());
        }
        sent.frames = std::move(own.roots);
        return sent;
    }

    void Feed(const Bytes& bytes) { driver->ReceiveBlock(bytes.data(), bytes.size()); }
    // The default flags C0 are first (80) and last (40) together: the whole message in one
    // package.
    void FeedGlow(const SGlowRoot& root, uint8_t flags = 0xC0) { Feed(Frame(Packet(flags, GlowEncode(root)))); }
    void FeedOwn(const CEmber_Container& frame) { Feed(Encode(frame)); }

    CGadget* Root() { return driver->GetGadgetRoot(); }

    // Time stands still unless a test advances it, so the idle and loss limits can be checked to
    // the millisecond.
    ScopedFakeClock clock;
};

// ---- link, formats and framing ------------------------------------------------------------------

TEST_F(GadgetConnectorTest, KeepAliveRequestsOfTheProviderAreAnsweredAtOnce)
{
    // Start is not used here because it would take away the writes of the connect, which this test
    // compares byte for byte.
    Connector& c = AttachDriver("Provider", {}, {});
    c.Initialize();
    c.OnDocumentAttached();
    c.OnConnected();
    // The root's directory in both forms (at the attachment too: the fixture's port is open).
    const std::vector<Bytes> probe = transport->Take();
    // Two writes from the attachment and two from the connect, the own frame before the S101
    // request each time; index 3 is therefore the S101 request of the connect. Only that one is
    // expected again below, since the repeat covers requests of the current link and the connect
    // begins it.
    ASSERT_EQ(probe.size(), 4u);
    Feed({0xFE, 0x00, 0x0E, 0x01, 0x01, 0x94, 0xE4, 0xFF});
    // The answer, then the probe's S101 request again (the link speaks S101).
    EXPECT_EQ(transport->Take(), (std::vector<Bytes>{{0xFE, 0x00, 0x0E, 0x02, 0x01, 0xFD, 0xDC, 0xCE, 0xFF}, probe[3]}));
    EXPECT_EQ(driver->GetMode(), eeGadgetMode_EmberPlus);
}

TEST_F(GadgetConnectorTest, OurKeepAliveStartsWithTheFirstOwnFrameAfterIdleTime)
{
    Connector& c = AttachDriver("Provider", {}, {});
    c.Initialize();
    // Nothing has gone out: no keep-alive however long it stays quiet.
    clock.Advance(60'000);
    // No own frame has gone out, so the last send time is still 0 and even 60 s of silence cause
    // no keep-alive.
    c.OnTick(100);
    EXPECT_TRUE(transport->Take().empty());
    EXPECT_EQ(c.GetLastSendTime(), 0u);

    c.OnConnected();  // mode 0: the root's directory request goes out in both formats
    Sent connect = TakeSent();
    EXPECT_EQ(connect.frames.size(), 1u);
    EXPECT_EQ(connect.messages.size(), 1u);
    // The limit is strict: a tick at exactly 9500 ms sends nothing, one at 9501 ms does.
    clock.Advance(9500);
    c.OnTick(100);
    EXPECT_TRUE(transport->Take().empty()) << "not before more than 9.5 s";
    clock.Advance(1);
    c.OnTick(100);
    Sent keepAlive = TakeSent();
    ASSERT_EQ(keepAlive.frames.size(), 1u);
    // The own format's keep-alive is a frame whose root has no children. While the format is
    // undecided the S101 request goes out beside it.
    EXPECT_TRUE(keepAlive.frames[0]->GetChildList().empty());
    EXPECT_EQ(keepAlive.messages, (std::vector<Bytes>{{0x00, 0x0E, 0x01, 0x01}}));

    // In Ember+ mode only the S101 request, byte for byte; Ember+ messages do not move the time.
    Feed(Frame({0x00, 0x0E, 0x02, 0x01}));
    // The response fixed Ember+ and set off the repeat of the connect's S101 request. It is taken
    // here so that the last check sees only what the tick sends.
    transport->Take();
    c.SendEmberPlusRoot(SGlowElement::Node(1));
    transport->Take();
    clock.Advance(9501);
    c.OnTick(100);
    EXPECT_EQ(transport->Take(), (std::vector<Bytes>{{0xFE, 0x00, 0x0E, 0x01, 0x01, 0x94, 0xE4, 0xFF}}));
}

TEST_F(GadgetConnectorTest, PackagesAreJoinedAndOutOfLinePackagesLoggedAndTraced)
{
    // The runner gives this test a daily log of its own, because out-of-line packages are logged.
    router_driver_test::RequestRunner runner;  // its own daily log
    Start();
    SGlowRoot tree;
    SGlowElement node = SGlowElement::Node(4);
    node.identifier = "Mixer";
    tree.elements.push_back(node);
    const Bytes payload = GlowEncode(tree);

    struct Case
    {
        const char* name;
        std::vector<std::pair<uint8_t, Bytes>> packages;
        bool applied;
    };
    // The cuts at bytes 5 and 9 ignore element borders, so no part is a message by itself and only
    // the joined parts can make the node.
    const Bytes head(payload.begin(), payload.begin() + 5);
    const Bytes middle(payload.begin() + 5, payload.begin() + 9);
    const Bytes tail(payload.begin() + 9, payload.end());
    // In the restart case the reader first gets the tail under a first flag; the second first flag
    // must discard it, or the real head would be read as its continuation. In the cut case the
    // last flag comes after five bytes only, so no element is complete and nothing is applied.
    const Case cases[] = {
        {"single C0", {{0xC0, payload}}, true},
        {"empty E0 then a single one", {{0xE0, {}}, {0xC0, payload}}, true},
        {"80 00 40", {{0x80, head}, {0x00, middle}, {0x40, tail}}, true},
        {"first package twice restarts the reader", {{0x80, tail}, {0x80, head}, {0x00, middle}, {0x40, tail}}, true},
        {"last without a first is still read", {{0x40, payload}}, true},
        {"cut message dropped", {{0x80, head}, {0x40, {}}}, false},
    };
    // The cases share one connector and run in order, so what one leaves in the package state or
    // the reader must not spoil the next.
    for (const Case& c : cases) {
        if (CGadget* old = Root()->FindChildByNumber(4))
            old->SetNumber(-1);  // forget the node's number so that it is made again
        for (const auto& [flags, bytes] : c.packages)
            Feed(Frame(Packet(flags, bytes)));
        CGadget* mixer = Root()->FindChildByNumber(4);
        EXPECT_EQ(mixer != nullptr, c.applied) << c.name;
        if (mixer)
            EXPECT_EQ(mixer->GetIdentifier(), "Mixer") << c.name;
    }
}

TEST_F(GadgetConnectorTest, BrokenFramesAndShortMessagesAreDropped)
{
    Start();
    const Bytes request = {0x00, 0x0E, 0x01, 0x01};
    Bytes badCrc = Frame(request);
    // Changes the last CRC byte from E4 to E5. Neither value needs an escape, so the frame still
    // ends at its FF and only the CRC is wrong.
    badCrc[badCrc.size() - 2] ^= 0x01;
    // Three bytes of an unfinished frame, then a whole one: the second FE must drop the bytes
    // collected so far, or the CRC of the good frame would fail.
    Bytes restarted = {0xFE, 0x00, 0x0E};
    const Bytes good = Frame(request);
    restarted.insert(restarted.end(), good.begin(), good.end());
    const Bytes crcOnly = Frame({});
    struct Case
    {
        const char* name;
        Bytes bytes;
        size_t answers;
    };
    // The order matters: the first two cases leave the format undecided, and the third is the
    // first valid message, which is why it also brings the repeat. The cases after it expect no
    // write at all, so a dropped message must not count as the S101 message that sends the repeat
    // again. The packet before the last case announces five application bytes but holds one.
    const Case cases[] = {
        {"bad CRC", badCrc, 0},
        {"one byte", {0xFE, 0x00, 0xFF}, 0},
        {"FE restarts the frame", restarted, 2},  // the answer and the probe's request again
        {"CRC only", crcOnly, 0},
        {"three bytes", Frame({0x00, 0x0E, 0x01}), 0},
        {"packet without its header", Frame({0x00, 0x0E, 0x00, 0x01, 0xC0, 0x01}), 0},
        {"packet shorter than its application bytes", Frame({0x00, 0x0E, 0x00, 0x01, 0xC0, 0x01, 0x05, 0x14}), 0},
        {"other message type", Frame({0x00, 0x0F, 0x01, 0x01}), 0},
    };
    for (const Case& c : cases) {
        Feed(c.bytes);
        EXPECT_EQ(transport->Take().size(), c.answers) << c.name;
    }
    // None of the dropped bytes may have made a gadget, whatever they left unanswered.
    EXPECT_TRUE(Root()->GetChildren().empty());
}

TEST_F(GadgetConnectorTest, TheFirstCompleteMessageChoosesTheFormatForGood)
{
    // An own frame first: S101 bytes are no longer read.
    Start();
    // A frame without children is enough to fix the own format: its completion counts, not its
    // contents.
    CEmber_Frame frame;
    FeedOwn(frame);
    EXPECT_EQ(driver->GetMode(), eeGadgetMode_OwnTree);
    // A keep-alive request would be answered if S101 were still read, so the silence shows that
    // the decoder no longer gets the bytes.
    Feed(Frame({0x00, 0x0E, 0x01, 0x01}));
    EXPECT_TRUE(transport->Take().empty());

    // An S101 message first: own frames are no longer read.
    driver.reset();
    // A new connector starts undecided, so the opposite order can be checked with the same feeds.
    Start();
    // A provider state message gets no answer but fixes Ember+ like any other complete message.
    Feed(Frame({0x00, 0x0E, 0x03, 0x01, 0x00}));
    EXPECT_EQ(driver->GetMode(), eeGadgetMode_EmberPlus);
    CEmber_Frame tree;
    // In the own format this node would become child 2 of the root; that it is missing at the end
    // proves the frame was not read.
    auto* node = new CGlow_Node(2);
    node->AddString(kEmberClassApplication, eeEmberField_Identifier, "Desk");
    tree.AddChild(node);
    FeedOwn(tree);
    EXPECT_EQ(driver->GetMode(), eeGadgetMode_EmberPlus);
    EXPECT_EQ(Root()->FindChildByNumber(2), nullptr);
}

TEST_F(GadgetConnectorTest, WritesMessagesAsPackagesOfAtMost1024Bytes)
{
    Start();
    SGlowRoot big;
    // The long identifiers push the encoding beyond 2048 bytes, so there are at least three
    // packages and one of them is neither first nor last.
    for (int i = 0; i < 200; ++i) {
        SGlowElement p = SGlowElement::Parameter(i);
        p.parameter.emplace();
        p.parameter->identifier = "parameter-with-a-long-name-" + std::to_string(i);
        big.elements.push_back(std::move(p));
    }
    const Bytes encoded = GlowEncode(big);
    ASSERT_GT(encoded.size(), 2 * 1024u);
    driver->WriteEmberPlus(big);
    const Sent sent = TakeSent();
    // Rounded up: 2049 encoded bytes would need (2049 + 1023) / 1024 = 3 packages.
    ASSERT_EQ(sent.messages.size(), (encoded.size() + 1023) / 1024);
    Bytes joined;
    for (size_t i = 0; i < sent.messages.size(); ++i) {
        const Bytes& m = sent.messages[i];
        // A message of several packages carries 80 on the first, 40 on the last and 00 between;
        // the single package of the small message below carries both flags, C0.
        const uint8_t expectedFlags = i == 0 ? 0x80 : i + 1 == sent.messages.size() ? 0x40 : 0x00;
        EXPECT_EQ(Bytes(m.begin(), m.begin() + 9), (Bytes{0x00, 0x0E, 0x00, 0x01, expectedFlags, 0x01, 0x02, 0x14, 0x02}));
        EXPECT_LE(m.size() - 9, 1024u);
        joined.insert(joined.end(), m.begin() + 9, m.end());
    }
    EXPECT_EQ(joined, encoded);

    SGlowRoot small;
    small.elements.push_back(SGlowElement::Node(1));
    driver->WriteEmberPlus(small);
    const Sent one = TakeSent();
    ASSERT_EQ(one.messages.size(), 1u);
    EXPECT_EQ(one.messages[0][4], 0xC0);
}

TEST_F(GadgetConnectorTest, GadgetRootNameComesFromTheNameOrTheReflectIdentifier)
{
    // Without a name the default root name is used and the setting stays unwritten, so a name
    // given later can still take effect.
    Connector& unnamed = AttachDriver("", {}, {});
    unnamed.Initialize();
    EXPECT_EQ(unnamed.GetGadgetRootName(), "%Local");
    std::string written;
    EXPECT_FALSE(unnamed.GetSettingText("Reflect Identifier", written));

    driver.reset();
    Connector& named = AttachDriver("Studio A", {}, {});
    named.Initialize();
    // With a name but no setting, the name becomes the root name and is stored under "Reflect
    // Identifier".
    EXPECT_EQ(named.GetGadgetRootName(), "Studio A");
    EXPECT_TRUE(named.GetSettingText("Reflect Identifier", written));
    EXPECT_EQ(written, "Studio A");

    driver.reset();
    // A setting that exists wins over the connector's name, so renaming the connection does not
    // move its gadgets to another root.
    Connector& renamed = AttachDriver("Studio A", {}, {{"Reflect Identifier", "Desk"}});
    renamed.Initialize();
    EXPECT_EQ(renamed.GetGadgetRootName(), "Desk");
    EXPECT_EQ(renamed.GetGadgetRoot()->GetIdentifier(), "Desk");
}

TEST_F(GadgetConnectorTest, LossIsReportedAndTheNextMessageRestoresTheRoot)
{
    Start();
    Feed(Frame({0x00, 0x0E, 0x02, 0x01}));  // Ember+ from now on
    EXPECT_TRUE(Root()->IsOnline());
    driver->SendEmberPlusRoot(SGlowElement::Node(1));
    CEmber_Frame empty;
    driver->SendOwnFrame(empty);  // not sent in Ember+ mode by the gadgets, but starts the keep-alive here
    transport->Take();
    clock.Advance(9501);
    driver->OnTick(100);  // keep-alive request
    // The loss limit counts from the keep-alive request, not from the last message: 19,000 ms
    // later the link still holds, and at 20,100 ms it is beyond the 20,000 ms limit.
    clock.Advance(19'000);
    driver->OnTick(100);
    EXPECT_TRUE(Root()->IsOnline()) << "within 20 s";
    clock.Advance(1'100);
    driver->OnTick(100);
    EXPECT_FALSE(Root()->IsOnline());
    EXPECT_TRUE(driver->HasCommProblem());

    // A keep-alive response suffices to end the loss: it puts the root online again and clears the
    // communication problem.
    Feed(Frame({0x00, 0x0E, 0x02, 0x01}));
    EXPECT_TRUE(Root()->IsOnline());
    EXPECT_FALSE(driver->HasCommProblem());

    // A close has the same visible effect as a loss, at once and without waiting for a limit.
    driver->OnClose();
    EXPECT_FALSE(Root()->IsOnline());
    EXPECT_TRUE(driver->HasCommProblem());
}

// ---- tree mapping and requests ----------------------------------------------------------------

TEST_F(GadgetConnectorTest, DirectoryRequestInModeZeroGoesOutInBothFormats)
{
    Start();
    // The numbers 3 and 7 form the path of the request; the names do not appear in it.
    CGadget* three = Root()->FindOrCreateChild(3, "Three");
    CGadget* seven = three->FindOrCreateChild(7, "Seven");
    driver->RequestDirectory(seven);
    const Sent sent = TakeSent();

    // The request repeats the path from the root downward, one node per level, with the command in
    // the innermost node.
    CEmber_Frame expected;
    auto* outer = new CGlow_Node(3);
    auto* inner = new CGlow_Node(7);
    inner->AddChild(new CGlow_Special(eeEmberField_GetDirectory));
    outer->AddChild(inner);
    expected.AddChild(outer);
    ASSERT_EQ(sent.frames.size(), 1u);
    EXPECT_EQ(Dump(*sent.frames[0]), Dump(expected));

    SGlowRoot glow;
    SGlowElement command = SGlowElement::Command(eeGlowCommand_GetDirectory);
    // The connector sends its directory command with field mask -1; a command without it would
    // encode differently and fail the comparison.
    command.fieldMask = -1;
    SGlowElement node7 = SGlowElement::Node(7);
    node7.AddChild(command);
    SGlowElement node3 = SGlowElement::Node(3);
    node3.AddChild(node7);
    glow.elements.push_back(node3);
    const std::vector<SGlowRoot> roots = sent.Glow();
    ASSERT_EQ(roots.size(), 1u);
    // Both sides are encoded again before comparing, which checks each level of the message,
    // optional fields included.
    EXPECT_EQ(GlowEncode(roots[0]), GlowEncode(glow));

    // A gadget whose number is unknown, or one outside the root, sends nothing.
    CGadget* unnumbered = three->FindOrCreateChild(-1, "NoNumber");
    driver->RequestDirectory(unnumbered);
    CGadget* elsewhere = FindOrCreateGadget(*m_Root, nullptr, "Elsewhere");
    driver->RequestDirectory(elsewhere->FindOrCreateChild(1, "x"));
    EXPECT_TRUE(transport->Take().empty());
}

TEST_F(GadgetConnectorTest, OwnRootDirectoryMakesOneChildPerNode)
{
    Start();
    CEmber_Frame answer;
    // The numbers 1 and 5 leave a gap, so the lookup by number below cannot succeed by position.
    for (uint32_t n : {1u, 5u}) {
        auto* node = new CGlow_Node(n);
        node->AddString(kEmberClassApplication, eeEmberField_Identifier, "Node " + std::to_string(n));
        answer.AddChild(node);
    }
    answer.AddInteger(kEmberClassApplication, eeEmberField_EndOfRoots, 0);
    // A parameter without identifier whose number is unknown cannot be named, so it must not
    // become a parameter of the root.
    auto* unnamed = new CGlow_Parameter(0);
    unnamed->AddIntegerValue(3);
    answer.AddChild(unnamed);
    FeedOwn(answer);

    CGadget* root = Root();
    EXPECT_EQ(driver->GetMode(), eeGadgetMode_OwnTree);
    ASSERT_EQ(root->GetChildCount(), 2u);
    EXPECT_EQ(root->FindChildByNumber(5)->GetIdentifier(), "Node 5");
    EXPECT_TRUE(root->IsDirectoryReceived());
    EXPECT_TRUE(root->IsOnline());
    EXPECT_EQ(root->GetSourceKind(), 1);
    EXPECT_EQ(root->GetParameterCount(), 0u) << "PRIVATE 0 without identifier is ignored";

    // The same parameter number with an identifier is accepted, which shows that the missing name
    // and not the number 0 was the reason for ignoring it.
    CEmber_Frame named;
    auto* p = new CGlow_Parameter(0);
    p->AddIdentifier("Level");
    p->AddIntegerValue(42);
    named.AddChild(p);
    FeedOwn(named);
    CGadget_Parameter* level = root->FindParameterByName("Level");
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(level->GetCurrentValue(), 42.0);
}

TEST_F(GadgetConnectorTest, EmberPlusTreesBecomeGadgetsOnlyWhereTheyCanBePlaced)
{
    Start();
    SGlowRoot message;
    SGlowElement known = SGlowElement::Node(1);
    known.identifier = "Router";
    known.description = "Main";
    SGlowElement gain = SGlowElement::Parameter(2);
    gain.parameter.emplace();
    gain.parameter->identifier = "Gain";
    gain.parameter->value = SEmberPlus_Value::Integer(-12);
    known.AddChild(gain);
    message.elements.push_back(known);
    SGlowElement anonymous = SGlowElement::Node(9);  // no identifier, number unknown
    anonymous.AddChild(SGlowElement::Node(1));
    message.elements.push_back(anonymous);
    SGlowElement qualifiedNew;
    qualifiedNew.type = eeGlow_QualifiedNode;
    // Node 1 is made by an earlier element of the same message, so elements must be applied in
    // order. The last number 4 is new, and its identifier allows the gadget to be made.
    qualifiedNew.path = {1, 4};
    qualifiedNew.identifier = "Inputs";
    message.elements.push_back(qualifiedNew);
    SGlowElement qualifiedNameless;
    qualifiedNameless.type = eeGlow_QualifiedNode;
    // Path 1.5 differs from 1.4 only in the missing identifier: its parent is known, but the new
    // gadget would have no name, so nothing is made.
    qualifiedNameless.path = {1, 5};
    message.elements.push_back(qualifiedNameless);
    SGlowElement qualifiedParameter;
    qualifiedParameter.type = eeGlow_QualifiedParameter;
    // The last number of a parameter path is the parameter's own; {1, 4, 3} puts "Trim" on gadget
    // 1.4, made two elements before.
    qualifiedParameter.path = {1, 4, 3};
    qualifiedParameter.parameter.emplace();
    qualifiedParameter.parameter->identifier = "Trim";
    qualifiedParameter.parameter->value = SEmberPlus_Value::Real(0.5);
    message.elements.push_back(qualifiedParameter);
    FeedGlow(message);

    CGadget* router = Root()->FindChildByNumber(1);
    ASSERT_NE(router, nullptr);
    EXPECT_EQ(router->GetDeviceDescription(), "Main");
    EXPECT_EQ(Root()->FindChildByNumber(9), nullptr);
    ASSERT_NE(router->FindChildByNumber(4), nullptr);
    EXPECT_EQ(router->FindChildByNumber(4)->GetIdentifier(), "Inputs");
    EXPECT_EQ(router->FindChildByNumber(5), nullptr);
    ASSERT_NE(router->FindParameterByName("Gain"), nullptr);
    EXPECT_EQ(router->FindParameterByName("Gain")->GetCurrentValue(), -12.0);
    CGadget_Parameter* trim = router->FindChildByNumber(4)->FindParameterByName("Trim");
    ASSERT_NE(trim, nullptr);
    EXPECT_EQ(trim->GetCurrentValue(), 0.5);
    EXPECT_TRUE(Root()->IsLocal()) << "a named connector's root is a provider root";
}

TEST_F(GadgetConnectorTest, ParameterRequestsInBothFormats)
{
    Start();
    CGadget* device = Root()->FindOrCreateChild(2, "Device");
    CGadget_Parameter* p = device->FindOrCreateParameter(6, "Level");
    driver->SubscribeParameter(device, p);
    driver->SetInteger(device, p, 5);
    driver->SetString(device, p, "x");
    driver->UnsubscribeParameter(device, p);
    // The format is undecided, so each of the four requests goes out once as an own frame and once
    // as Glow. Both lists keep the order of the calls, which lets the checks below go by index.
    const Sent sent = TakeSent();
    ASSERT_EQ(sent.frames.size(), 4u);
    const std::vector<SGlowRoot> glow = sent.Glow();
    ASSERT_EQ(glow.size(), 4u);

    // Wraps the payload that fill adds in the path the requests share, node 2 with parameter 6, so
    // that the comparisons differ only in their payload.
    auto own = [](std::function<void(CEmber_DynamicContainer&)> fill) {
        CEmber_Frame frame;
        auto* node = new CGlow_Node(2);
        auto* parameter = new CGlow_Parameter(6);
        fill(*parameter);
        node->AddChild(parameter);
        frame.AddChild(node);
        return Dump(frame);
    };
    // Subscribe and unsubscribe have the same shape in the own format, a context container 34 with
    // one private integer; only its number differs, 1001 against 1002. A set value goes directly
    // into the parameter.
    EXPECT_EQ(Dump(*sent.frames[0]), own([](CEmber_DynamicContainer& c) {
                  auto* s = new CEmber_DynamicContainer(kEmberClassContext, 34);
                  s->AddInteger(kEmberClassPrivate, 1001, 0);
                  c.AddChild(s);
              }));
    EXPECT_EQ(Dump(*sent.frames[1]), own([](CEmber_DynamicContainer& c) { c.AddIntegerValue(5); }));
    EXPECT_EQ(Dump(*sent.frames[3]), own([](CEmber_DynamicContainer& c) {
                  auto* s = new CEmber_DynamicContainer(kEmberClassContext, 34);
                  s->AddInteger(kEmberClassPrivate, 1002, 0);
                  c.AddChild(s);
              }));

    // In Glow the path is node 2, then parameter 6, and a command is the parameter's child. The at
    // calls throw when a level is missing, so a wrong shape fails the test and does not read past
    // the end.
    const SGlowElement& subscribe = glow[0].elements.at(0).children->at(0);
    EXPECT_EQ(subscribe.type, eeGlow_Parameter);
    EXPECT_EQ(subscribe.number, 6);
    EXPECT_EQ(subscribe.children->at(0).command, eeGlowCommand_Subscribe);
    EXPECT_EQ(glow[1].elements.at(0).children->at(0).parameter->value->integer, 5);
    EXPECT_EQ(glow[2].elements.at(0).children->at(0).parameter->value->text, "x");
    EXPECT_EQ(glow[3].elements.at(0).children->at(0).children->at(0).command, eeGlowCommand_Unsubscribe);
}

// ---- matrices as router layers ----------------------------------------------------------------

class GadgetConnectorMatrixTest : public GadgetConnectorTest
{
protected:
    /// Layers 0 and 1 bound; layer 1's matrix "Router/Video" is gadget 1.2.
    Connector& StartWithMatrix()
    {
        m_Layers = {MakeLayer("A", 16), MakeLayer("B", 16)};
        // No tree of these tests contains "/Other/M", so layer 0 has an entry but stays without a
        // matrix gadget; the take test needs that state.
        Connector& c = Start({{"Layer-00/Oid", "/Other/M"}, {"Layer-01/Oid", "/Router/Video"}}, m_Layers);
        SGlowRoot tree;
        SGlowElement router = SGlowElement::Node(1);
        router.identifier = "Router";
        SGlowElement video;
        video.type = eeGlow_Matrix;
        video.number = 2;
        // The matrix comes without connections: this makes gadget 1.2 and a request for its
        // connections but does not bind layer 1. The request is taken at the end.
        video.matrix.emplace();
        video.matrix->identifier = "Video";
        router.AddChild(video);
        tree.elements.push_back(router);
        FeedGlow(tree);
        TakeSent();
        return c;
    }

    SGlowRoot Connections(std::vector<SGlowConnection> connections)
    {
        SGlowRoot message;
        SGlowElement matrix = SGlowElement::QualifiedMatrix({1, 2});
        // The assignment sets the optional even for an empty vector, so Connections({}) counts as
        // a message with connections and binds the layer.
        matrix.connections = std::move(connections);
        message.elements.push_back(matrix);
        return message;
    }

    std::vector<CmLayer*> m_Layers;
};

TEST_F(GadgetConnectorMatrixTest, LayerEntriesEndAtTheFirstMissingPath)
{
    // The doubled slash must give no empty piece, and the missing entry for layer 1 ends the list,
    // so layer 2's path is not read although it is set.
    Connector& c = Start({{"Layer-00/Oid", "/A//M"}, {"Layer-02/Oid", "/C/M"}});
    ASSERT_EQ(c.GetLayerList().size(), 1u);
    EXPECT_EQ(c.GetLayerList()[0]->path, (std::vector<std::string>{"A", "M"}));
    // A second attach replaces the list; appending to it would give two entries for layer 0.
    c.OnDocumentAttached();
    ASSERT_EQ(c.GetLayerList().size(), 1u);
    EXPECT_EQ(c.GetLayerList()[0]->layer, 0);
}

TEST_F(GadgetConnectorMatrixTest, ConnectionsBecomeCrosspointReports)
{
    StartWithMatrix();
    driver->TakeReports();
    // Target 5 has two sources and gives two reports. Target 6 with an empty list and target 9
    // with no list are both reported as parked, source -2. Target 8 is skipped since its operation
    // is a connect, not an absolute state. Layer 1 comes from the entry whose path matches.
    FeedGlow(Connections({{5, std::vector<int32_t>{3, 7}, std::nullopt, std::nullopt},
                          {6, std::vector<int32_t>{}, std::nullopt, std::nullopt},
                          {8, std::vector<int32_t>{1}, eeGlowOperation_Connect, std::nullopt},
                          {9, std::nullopt, eeGlowOperation_Absolute, std::nullopt}}));
    using R = router_driver_test::SReport;
    EXPECT_EQ(driver->TakeReports(), (std::vector<R>{{5, 3, 1, 0}, {5, 7, 1, 0}, {6, -2, 1, 0}, {9, -2, 1, 0}}));

    std::string paths;
    ASSERT_TRUE(driver->GetSettingText("MatrixPathes", paths));
    EXPECT_EQ(paths, "/Router/Video");
    // The second matrix message finds its path already in the setting and must not add it again.
    FeedGlow(Connections({}));
    driver->GetSettingText("MatrixPathes", paths);
    EXPECT_EQ(paths, "/Router/Video");
}

TEST_F(GadgetConnectorMatrixTest, TakesBecomeQualifiedMatrixConnections)
{
    Connector& c = StartWithMatrix();
    // The gadget exists by now, but only a message with connections ties it to the layer.
    EXPECT_FALSE(c.SetCrosspoint(5, 3, 1)) << "before the matrix's connections are known";
    FeedGlow(Connections({}));
    TakeSent();
    EXPECT_TRUE(c.SetCrosspoint(5, 3, 1));
    // Source -1 asks for a disconnect, which still counts as a take that was sent.
    EXPECT_TRUE(c.SetCrosspoint(5, -1, 1));
    EXPECT_FALSE(c.SetCrosspoint(5, 3, 0)) << "layer 0's matrix was never seen";
    EXPECT_FALSE(c.SetCrosspoint(5, 3, 2)) << "no entry";
    const std::vector<SGlowRoot> sent = TakeSent().Glow();
    // Two of the five calls reached the wire; the refused ones must write nothing.
    ASSERT_EQ(sent.size(), 2u);
    const SGlowElement& take = sent[0].elements.at(0);
    EXPECT_EQ(take.type, eeGlow_QualifiedMatrix);
    EXPECT_EQ(take.path, (std::vector<int32_t>{1, 2}));
    ASSERT_EQ(take.connections->size(), 1u);
    EXPECT_EQ(take.connections->at(0).target, 5);
    EXPECT_EQ(*take.connections->at(0).sources, (std::vector<int32_t>{3}));
    EXPECT_EQ(take.connections->at(0).operation, eeGlowOperation_Absolute);
    // The disconnect leaves the sources out altogether, where an ordinary take holds a list with
    // one source.
    EXPECT_FALSE(sent[1].elements.at(0).connections->at(0).sources.has_value());
}

TEST_F(GadgetConnectorMatrixTest, TheWalkExpandsTheConfiguredPathsAndAsksTheMatrixOnce)
{
    m_Layers = {MakeLayer("A", 16), MakeLayer("B", 16)};
    Start({{"Layer-00/Oid", "/Router/Video"}}, m_Layers);
    SGlowRoot tree;
    SGlowElement router = SGlowElement::Node(1);
    router.identifier = "Router";
    SGlowElement other = SGlowElement::Node(3);
    // The second node lies on no configured path, so a directory request for it would make the
    // count below too high.
    other.identifier = "Other";
    tree.elements = {router, other};
    FeedGlow(tree);
    // Only the node on the configured path is asked for its directory; the first S101 message
    // also sends the probe's root request again.
    std::vector<SGlowRoot> sent = TakeSent().Glow();
    ASSERT_EQ(sent.size(), 2u);
    // The node's request comes before the repeated root request, so the repeat is sent after the
    // message has been applied. This message is itself an EmBER packet, which ends the repeats:
    // the later counts hold new requests only.
    EXPECT_EQ(sent[0].elements.at(0).number, 1);
    EXPECT_EQ(sent[0].elements.at(0).children->at(0).command, eeGlowCommand_GetDirectory);
    EXPECT_EQ(sent[1].elements.at(0).type, eeGlow_Command);
    EXPECT_EQ(sent[1].elements.at(0).command, eeGlowCommand_GetDirectory);

    SGlowRoot matrix;
    SGlowElement video;
    video.type = eeGlow_QualifiedMatrix;
    // Node 1 is known from the message before, so the path {1, 2} can be resolved and the
    // identifier names the new matrix gadget.
    video.path = {1, 2};
    video.matrix.emplace();
    video.matrix->identifier = "Video";
    matrix.elements.push_back(video);
    FeedGlow(matrix);
    sent = TakeSent().Glow();
    ASSERT_EQ(sent.size(), 1u) << "the matrix is asked for its connections";
    EXPECT_EQ(sent[0].elements.at(0).type, eeGlow_QualifiedMatrix);
    EXPECT_EQ(sent[0].elements.at(0).children->at(0).command, eeGlowCommand_GetDirectory);
    EXPECT_EQ(Root()->FindChildByNumber(1)->FindChildByNumber(2)->GetSourceKind(), 2);

    video.connections = std::vector<SGlowConnection>{{0, std::vector<int32_t>{1}, std::nullopt, std::nullopt}};
    matrix.elements = {video};
    FeedGlow(matrix);
    // Without connections the same message led to a request earlier; now that connections have
    // been seen it must not.
    video.connections.reset();
    matrix.elements = {video};
    FeedGlow(matrix);
    EXPECT_TRUE(TakeSent().Glow().empty()) << "after the first connections no more requests";
}

}  // namespace gadget_connector_test

namespace gadget_connector_test {

// Takes on the "Requests" thread while the item's own path rebuilds the layer list (a
// configuration attach) and applies matrix messages: every take reads a whole list and a whole
// matrix reference (run under ThreadSanitizer too).
TEST_F(GadgetConnectorMatrixTest, ConcurrentTakesWhileLayersAreRebuiltAndMatricesArrive)
{
    // Layer 1's matrix is not bound yet, so the thread's first takes may be refused; only
    // successful ones are counted.
    Connector& c = StartWithMatrix();
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    std::thread requests([&] {
        while (!stop.load())
            if (c.SetCrosspoint(1, 2, 1))
                sent.fetch_add(1);
    });
    // Encoded once before the loop, so that the rounds spend their time in the connector and meet
    // the takes more often.
    const Bytes connections = Frame(Packet(0xC0, GlowEncode(Connections({{4, std::vector<int32_t>{6}, std::nullopt, std::nullopt}}))));
    for (int i = 0; i < 200; ++i) {
        // The main thread plays the I/O thread and holds the item lock for writing as that would;
        // the taking thread does not take it, so the two meet only at the layer list, the matrix
        // references and the tree.
        CxLockGuard hold(&c.GetItemLock(), CxLockGuard::eLockWrite);
        // Every tenth round, 20 times in all, the attach replaces the list by one without matrix
        // gadgets; the message that follows in the same round binds it again. The last round
        // therefore ends with a bound layer.
        if (i % 10 == 0)
            c.OnDocumentAttached();
        c.ReceiveBlock(connections.data(), connections.size());
    }
    // Let the take thread see the matrix at least once before it stops.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Real time limits the wait, since the fixture's clock stands still here; without the limit a
    // connector that refuses each take would hang the test.
    while (sent.load() == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::yield();
    stop.store(true);
    // The thread must have ended before the checks and before the fixture destroys the connector
    // it uses.
    requests.join();
    EXPECT_GT(sent.load(), 0);
    EXPECT_FALSE(driver->TakeReports().empty());
}

}  // namespace gadget_connector_test

namespace gadget_connector_test {

// ---- the mode over links, the probe's requests, directory requests on a layer's path ----------

/// The connector's steps over links: a TCP peer's close restarts the item, so "restart" makes a
/// new connector on the same connection, as the communication core does.
class GadgetConnectorLinkTest : public GadgetConnectorTest
{
protected:
    // The old connector goes first while m_Connection keeps the connection alive. The connection
    // is set before Initialize and the attach, so the new item starts with the mode kept there and
    // its attach asks in that format alone. It does not connect; tests do that as a step of their
    // own.
    void Restart()
    {
        driver.reset();
        Connector& c = AttachDriver("Provider", {}, {});
        c.SetConnection(m_Connection);
        c.Initialize();
        c.OnDocumentAttached();
    }

    // Replacing this object starts over with an undecided format; keeping it over a Restart
    // carries the chosen one along.
    std::shared_ptr<CConnection> m_Connection = std::make_shared<CConnection>();
};

TEST_F(GadgetConnectorLinkTest, TheModeHoldsOverCloseAndReconnect)
{
    struct Step
    {
        const char* action;  // connect, keep-alive, own-frame, close, restart
        int32_t mode;        // the mode after the step
        size_t ownFrames;    // sent by the step
        size_t s101Messages;
    };
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
    };
    // The counts follow from the mode: an undecided connector asks for the root in both formats
    // (1, 1), an Ember+ one by S101 alone (0, 1), an own-tree one by an own frame alone (1, 0). A
    // close sends nothing and keeps the mode, and a link closed before any message leaves it
    // undecided.
    const Case cases[] = {
        {"keep-alive, then the peer closes",
         {{"connect", 0, 1, 1},
          {"keep-alive", 2, 0, 2},  // the answer and the probe's directory request again
          {"close", 2, 0, 0},
          {"restart", 2, 0, 1},  // the new item's attach asks for the root while the port is open
          {"connect", 2, 0, 1},
          {"close", 2, 0, 0},
          {"connect", 2, 0, 1}}},
        {"an own frame, then the peer closes",
         {{"connect", 0, 1, 1}, {"own-frame", 1, 0, 0}, {"close", 1, 0, 0}, {"restart", 1, 1, 0}, {"connect", 1, 1, 0}}},
        {"closed before a message",
         {{"connect", 0, 1, 1}, {"close", 0, 0, 0}, {"restart", 0, 1, 1}, {"connect", 0, 1, 1}}},
        {"a close on the same item",
         {{"connect", 0, 1, 1}, {"keep-alive", 2, 0, 2}, {"close", 2, 0, 0}, {"connect", 2, 0, 1}}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // A fresh connection for each case, or the mode chosen by the case before would still
        // hold.
        m_Connection = std::make_shared<CConnection>();
        Restart();
        TakeSent();
        for (const Step& step : test.steps) {
            SCOPED_TRACE(step.action);
            const std::string action = step.action;
            if (action == "connect")
                driver->OnConnected();
            else if (action == "keep-alive")
                Feed(Frame({0x00, 0x0E, 0x01, 0x01}));
            else if (action == "own-frame")
                FeedOwn(CEmber_Frame());
            else if (action == "close")
                driver->OnClose();
            else
                Restart();
            // The mode is checked after every step, so a mode lost at the close is not hidden by
            // the reconnect that follows.
            EXPECT_EQ(driver->GetMode(), step.mode);
            const Sent sent = TakeSent();
            EXPECT_EQ(sent.frames.size(), step.ownFrames);
            EXPECT_EQ(sent.messages.size(), step.s101Messages);
        }
    }
}

TEST_F(GadgetConnectorLinkTest, TheProbesRequestsGoOutAgainOnceTheLinkSpeaksS101)
{
    Restart();
    TakeSent();  // the attach's request: the port of the fixture is open before its link
    driver->OnConnected();  // the root's directory in both forms
    CGadget* three = Root()->FindOrCreateChild(3, "Three");
    driver->RequestDirectory(three);
    const Sent probe = TakeSent();
    // Two requests, each in both formats; the S101 halves are what the repeats below must match.
    ASSERT_EQ(probe.frames.size(), 2u);
    ASSERT_EQ(probe.messages.size(), 2u);

    // Any S101 message shows the format: the keep-alive is answered, then both requests go out
    // again as they went out, byte for byte.
    Feed(Frame({0x00, 0x0E, 0x01, 0x01}));
    const Sent again = TakeSent();
    EXPECT_TRUE(again.frames.empty());
    ASSERT_EQ(again.messages.size(), 3u);
    EXPECT_EQ(again.messages[0], (Bytes{0x00, 0x0E, 0x02, 0x01}));
    EXPECT_EQ(again.messages[1], probe.messages[0]);
    EXPECT_EQ(again.messages[2], probe.messages[1]);
    // The provider may have lost that repeat with the own frame it arrived beside (a decoder
    // drops the rest of a read after a frame of bad CRC): while no EmBER packet of it arrived,
    // its next S101 message sends them again; its first EmBER packet ends the repeats.
    Feed(Frame({0x00, 0x0E, 0x01, 0x01}));
    const Sent twice = TakeSent();
    ASSERT_EQ(twice.messages.size(), 3u) << "no answer yet: the requests again";
    EXPECT_EQ(twice.messages[1], probe.messages[0]);
    EXPECT_EQ(twice.messages[2], probe.messages[1]);
    // An empty root is enough: the arrival of an EmBER packet ends the repeats, whatever it
    // contains.
    FeedGlow(SGlowRoot());
    TakeSent();
    Feed(Frame({0x00, 0x0E, 0x01, 0x01}));
    EXPECT_EQ(TakeSent().messages.size(), 1u) << "only the answer";

    // A link closed before its format showed forgets what it sent; the next link's probe is
    // repeated alone.
    m_Connection = std::make_shared<CConnection>();  // one whose mode is not chosen yet
    Restart();
    TakeSent();  // the attach's request: the port of the fixture is open before its link
    driver->OnConnected();
    // The gadget tree belongs to the configuration and outlives the connector, so the gadget with
    // number 3 is still found after the restart.
    driver->RequestDirectory(Root()->FindChildByNumber(3));
    driver->OnClose();
    driver->OnConnected();
    const Sent second = TakeSent();
    // Root and gadget 3 on the first link, then the root on the second. Only index 2 belongs to
    // the link that is open when the provider speaks, so only it may be repeated.
    ASSERT_EQ(second.messages.size(), 3u);
    Feed(Frame({0x00, 0x0E, 0x03, 0x01, 0x00}));  // provider state: no answer
    const Sent repeated = TakeSent();
    ASSERT_EQ(repeated.messages.size(), 1u);
    EXPECT_EQ(repeated.messages[0], second.messages[2]);
}

TEST_F(GadgetConnectorLinkTest, TheProbesRequestsAreRepeatedABoundedNumberOfTimesWithoutAnAnswer)
{
    Restart();
    TakeSent();
    driver->OnConnected();
    const Sent probe = TakeSent();
    ASSERT_EQ(probe.messages.size(), 1u);
    // A provider that answers keep-alives and nothing else gets the requests a bounded number
    // of times, then only the answers.
    for (int i = 0; i < CSerial_XSwitch_GadgetConnector::kProbeRepeats; ++i) {
        // With a limit of three, rounds 0 to 2 bring the answer and the request; the fourth
        // keep-alive after the loop brings the answer alone.
        SCOPED_TRACE(i);
        Feed(Frame({0x00, 0x0E, 0x01, 0x01}));
        const Sent sent = TakeSent();
        ASSERT_EQ(sent.messages.size(), 2u);
        EXPECT_EQ(sent.messages[1], probe.messages[0]);
    }
    Feed(Frame({0x00, 0x0E, 0x01, 0x01}));
    EXPECT_EQ(TakeSent().messages.size(), 1u) << "only the answer";
}

TEST_F(GadgetConnectorLinkTest, OnlyTheRequestsThatFitTheBoundAreRepeated)
{
    Restart();
    TakeSent();  // the attach's request: the port of the fixture is open before its link
    driver->OnConnected();  // its root request is the first repeated
    // Each request holds a 1000-byte string: the bound keeps the first of them.
    CGadget* three = Root()->FindOrCreateChild(3, "Three");
    CGadget_Parameter* label = three->FindOrCreateParameter(1, "Label");
    // 65536 / 1000 + 10 = 75 requests of more than 1000 bytes each, certainly beyond the limit of
    // 65536 bytes.
    const size_t count = CSerial_XSwitch_GadgetConnector::kProbeRepeatBytes / 1000 + 10;
    for (size_t i = 0; i < count; ++i)
        driver->SetString(three, label, std::string(1000, 'a'));
    const std::vector<Bytes> sent = TakeSent().messages;
    // A provider state message needs no answer, so what is written next consists of repeated
    // requests only.
    Feed(Frame({0x00, 0x0E, 0x03, 0x01, 0x00}));
    const std::vector<Bytes> repeated = TakeSent().messages;
    // The messages sent first, in order, as many as fit.
    ASSERT_GT(repeated.size(), 0u);
    ASSERT_LT(repeated.size(), sent.size());
    EXPECT_TRUE(std::equal(repeated.begin(), repeated.end(), sent.begin()));
    size_t repeatedBytes = 0;
    // The limit counts S101 bytes on the wire, while TakeSent returns messages without framing;
    // each is framed again to include its CRC, escapes and border bytes.
    for (const Bytes& message : repeated)
        repeatedBytes += Frame(message).size();
    EXPECT_LE(repeatedBytes, CSerial_XSwitch_GadgetConnector::kProbeRepeatBytes);
    // Whole messages: the next package sent starts a message, which would not have fit.
    ASSERT_TRUE(sent[repeated.size()][4] & 0x80);
    size_t next = 0;
    // Adds up the packages of the next message until the one with the last flag, since a message
    // is kept or left out as a whole.
    for (size_t i = repeated.size(); i < sent.size(); ++i) {
        next += Frame(sent[i]).size();
        if (sent[i][4] & 0x40)
            break;
    }
    // With the following message the limit would be exceeded, so the connector did not stop
    // keeping requests too early.
    EXPECT_GT(repeatedBytes + next, CSerial_XSwitch_GadgetConnector::kProbeRepeatBytes);
}

TEST_F(GadgetConnectorMatrixTest, ANodeOnALayersPathIsAskedOncePerLinkAndPerReportedChange)
{
    m_Layers = {MakeLayer("A", 16)};
    Start({{"Layer-00/Oid", "/Router/Video"}}, m_Layers);
    // Fixes the format and lets the probe's root request go out again before the counting begins.
    Feed(Frame({0x00, 0x0E, 0x01, 0x01}));  // Ember+
    TakeSent();
    // Empties the record and counts only requests for node 1. A repeated root request is a command
    // at the top level, not inside a node, so it does not disturb the count.
    const auto requestsOfRouter = [&] {
        int count = 0;
        for (const SGlowRoot& root : TakeSent().Glow())
            for (const SGlowElement& e : root.elements)
                if (e.type == eeGlow_Node && e.number == 1 && e.children && !e.children->empty() &&
                    e.children->at(0).command == eeGlowCommand_GetDirectory)
                    ++count;
        return count;
    };
    const auto router = [](std::optional<std::string> description, std::optional<bool> online = true) {
        SGlowRoot message;
        SGlowElement node = SGlowElement::Node(1);
        node.identifier = "Router";
        node.description = std::move(description);
        node.isOnline = online;
        SGlowElement parameter = SGlowElement::Parameter(1);
        parameter.parameter.emplace();
        parameter.parameter->identifier = "Gain";
        node.AddChild(parameter);
        message.elements.push_back(node);
        return message;
    };
    struct Answer
    {
        const char* what;
        std::function<void()> feed;
        int requests;  // directory requests of the node it makes
    };
    SGlowRoot wrapper;  // a value's path: a node without contents
    wrapper.elements.push_back(SGlowElement::Node(1));
    wrapper.elements[0].AddChild(SGlowElement::Parameter(1));
    // The first report of the node asks for its directory. A description that was absent before is
    // an addition, not a change, and asks nothing; neither does the wrapper, which reports no
    // contents. "Main router" to "Backup router" and online true to false are changes and ask once
    // each. A new link forgets the reported contents, so the same answer asks again.
    const Answer answers[] = {
        {"the root's answer", [&] { FeedGlow(router(std::nullopt)); }, 1},
        {"the node's answer", [&] { FeedGlow(router("Main router")); }, 0},
        {"the same again", [&] { FeedGlow(router("Main router")); }, 0},
        {"a value under the node", [&] { FeedGlow(wrapper); }, 0},
        {"the same, 100 times",
         [&] {
             for (int i = 0; i < 100; ++i)
                 FeedGlow(router("Main router"));
         },
         0},
        {"a reported change", [&] { FeedGlow(router("Backup router")); }, 1},
        {"its answer", [&] { FeedGlow(router("Backup router")); }, 0},
        {"offline", [&] { FeedGlow(router(std::nullopt, false)); }, 1},
        {"a new link: the root's answer",
         [&] {
             // The reconnect sends a root request of its own; it is taken before the feed so that
             // the count covers the node's answer alone.
             driver->OnClose();
             driver->OnConnected();
             TakeSent();
             FeedGlow(router(std::nullopt));
         },
         1},
        {"its answer again", [&] { FeedGlow(router(std::nullopt)); }, 0},
    };
    // The rows run in order on one connector, and each expectation depends on the contents the
    // rows before it reported; a row moved or removed changes the counts of those after it.
    for (const Answer& answer : answers) {
        answer.feed();
        EXPECT_EQ(requestsOfRouter(), answer.requests) << answer.what;
    }
}

}  // namespace gadget_connector_test
