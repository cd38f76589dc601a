/*
 * Feeds a panel link the messages its modules would send (second byte D3) and checks the 53
 * messages, render messages, trace lines and parameter changes that follow. Each test first
 * reports its modules, because the control numbers and motor addresses used later depend on which
 * modules the link knows. Input handed in with Deliver shows its effect on traces, keys and
 * parameters at once, while answers are only queued and need a Run before they can be collected.
 * Collecting empties the written bytes, so each check sees just the output since the previous one.
 */
#include "panels/link/panel_link.h"

#include <gtest/gtest.h>

#include <memory>

#include "core/test_support.h"
#include "gadgets/gadget.h"
#include "gadgets/gadget_parameter.h"
#include "panels/link/panel_link_test_support.h"
#include "panels/model/key_function.h"
#include "panels/model/panel.h"
#include "panels/model/panel_button.h"
#include "panels/model/panel_runtime_seam.h"
#include "panels/runtime/panel_runtime_services.h"
#include "panels/runtime/panel_runtime_test_support.h"

namespace panel_link_modules_test {

using s101_test::Bytes;

/// A bound panel link (panel "Desk", number 1, 20 slots) on a fake clock.
class PanelModulesTest : public panel_link_test::PanelLinkFixture
{
protected:
    void SetUp() override
    {
        PanelLinkFixture::SetUp();
        m_Panel = MakePanel(1, "Desk", 20);
        m_Link = StartLink();
        ASSERT_NE(m_Link, nullptr);
        ASSERT_NE(m_Link->GetContext(), nullptr);
        // Throws away what the start of the link wrote, so the first check of a test sees only
        // output the test itself caused.
        TakeWritten();
    }

    /// a D3 00 index 81 flag info type value name.
    static Bytes Report(uint8_t index, uint16_t type, uint16_t info, uint8_t flag = 0)
    {
        // The fixed part is 12 bytes: these six and the three 16-bit words below. The info word
        // goes in before the type although the parameters are listed the other way round. The name
        // follows with its closing zero.
        Bytes m = {7, 0xD3, 0x00, index, 0x81, flag};
        s101::PutU16(m, info);
        s101::PutU16(m, type);
        s101::PutU16(m, 0x0102);
        m.insert(m.end(), {'M', 'o', 'd', 0});
        return m;
    }
    /// The messages of that command (a 53 ...: module messages) the link queued since the last
    /// call; the others are dropped.
    std::vector<Bytes> ModuleMessages(uint8_t command = 0x53)
    {
        const Bytes written = TakeWritten();
        std::vector<Bytes> found;
        // The decoder is new on every call, so a frame must lie completely within the bytes taken
        // here. Run the link long enough before calling, or the start of a frame is consumed and
        // its rest cannot be decoded later.
        CS101_Decoder decoder;
        for (uint8_t b : written)
            if (decoder.Feed(b) == ES101Event::eeFrame && decoder.GetMessageLength() >= 2 &&
                decoder.GetMessage()[1] == command)
                found.emplace_back(decoder.GetMessage(), decoder.GetMessage() + decoder.GetMessageLength());
        return found;
    }
    /// Delivers the message and ticks until the link wrote what it queued.
    std::vector<Bytes> Answer(const Bytes& message)
    {
        Deliver(message);
        Run(200, nullptr);
        return ModuleMessages();
    }

    CPanel* m_Panel = nullptr;
    Link* m_Link = nullptr;
};

TEST_F(PanelModulesTest, ModulesAreNumberedIntoOneSequenceAndTheirLampsAddressed)
{
    test_support::TraceCapture trace;
    // The high byte of an encoder module's info is the count of numbers it takes: 0x0400 takes 0
    // to 3 and 0x0800 takes 4 to 11, which puts the fader module at 12. The unused module index 1
    // leaves no gap in the sequence.
    Answer(Report(0, Link::kModuleEncoders, 0x0400, 1));
    Answer(Report(2, Link::kModuleEncoders, 0x0800, 1));
    const std::vector<Bytes> acknowledged = Answer(Report(3, Link::kModuleFaders, 0x0000, 1));
    ASSERT_EQ(acknowledged.size(), 1u);
    EXPECT_EQ(acknowledged[0], (Bytes{7, 0x53, 0x00, 3, 0x01, 0x01})) << "a report asking for it is acknowledged";
    EXPECT_EQ(m_Link->PeekPeripheral(0)->m_nBase, 0);
    EXPECT_EQ(m_Link->PeekPeripheral(2)->m_nBase, 4);
    EXPECT_EQ(m_Link->PeekPeripheral(3)->m_nBase, 12);
    EXPECT_NE(trace.Text().find("Bus-007 - Peripheral Found: 00,08, 1427, 0102, \"Mod\""), std::string::npos);

    // Control 5 is encoder 1 of module 2 (base 4), and its colour goes out lowest byte first with
    // three bits per part: 2, 4, 7. On the fader module (base 12) control 13 has a message of its
    // own, while 14 to 17 share one mask of lit lamps. The rows therefore build on each other: 14
    // on gives 0x01, 17 on adds bit 3 for 0x09, and 14 off leaves 0x08. Control 18 lies past the
    // last module.
    const struct
    {
        uint16_t control;
        uint32_t colour;
        bool on;
        Bytes message;  // empty: nothing sent
    } lamps[] = {
        {5, 0x00FF8040, true, {7, 0x53, 0x00, 2, 0x4B, 1, 0x01, 0x40 >> 5, 0x80 >> 5, 0xFF >> 5}},
        {12, 0xFFFFFF, true, {}},  // the fader itself has no lamp
        {13, 0x0000FF70, true, {7, 0x53, 0x00, 3, 0x12, 0x03}},
        {14, 0, true, {7, 0x53, 0x00, 3, 0x11, 0x01}},
        {17, 0, true, {7, 0x53, 0x00, 3, 0x11, 0x09}},
        {14, 0, false, {7, 0x53, 0x00, 3, 0x11, 0x08}},
        {18, 0, true, {}},
    };
    for (const auto& c : lamps)
    {
        m_Link->SetPeripheralKeyLamp(c.control, c.colour, c.on);
        Run(200, nullptr);
        const std::vector<Bytes> sent = ModuleMessages();
        if (c.message.empty())
            EXPECT_TRUE(sent.empty()) << c.control;
        else
            EXPECT_EQ(sent, std::vector<Bytes>{c.message}) << c.control;
    }

    // A known module reporting again with flag 1 is renumbered and found again.
    Answer(Report(0, Link::kModuleEncoders, 0x0200, 1));
    // Module 0 now takes two numbers instead of four, so the later modules move down: module 2 to
    // 2, and module 3 to 2 + 8 = 10.
    EXPECT_EQ(m_Link->PeekPeripheral(2)->m_nBase, 2);
    EXPECT_EQ(m_Link->PeekPeripheral(3)->m_nBase, 10);
}

TEST_F(PanelModulesTest, EncoderDeltasAndFaderPositionsReachTheContext)
{
    test_support::TraceCapture trace;
    Answer(Report(0, Link::kModuleFaders, 0, 1));
    Answer(Report(1, Link::kModuleEncoders, 0x0400, 1));  // base 6
    // The byte after C2 is the encoder within the module and the rest is a signed delta of one or
    // two bytes, low byte first: FF is -1 and 00 80 is -32768. With base 6, encoders 2 and 3 are
    // traced as 8 and 9.
    Deliver({7, 0xD3, 0x00, 1, 0xC2, 2, 0xFF});
    Deliver({7, 0xD3, 0x00, 1, 0xC2, 3, 0x00, 0x80});
    Deliver({7, 0xD3, 0x00, 1, 0xC2, 3, 0x00});  // delta 0: nothing
    const std::string text = trace.Text();
    EXPECT_NE(text.find("Bus 007/001.1 - Encoder 8, Delta = -1"), std::string::npos) << text;
    EXPECT_NE(text.find("Bus 007/001.1 - Encoder 9, Delta = -32768"), std::string::npos);
    EXPECT_EQ(text.find("Delta = 0"), std::string::npos);

    // Fader 1 moves the parameter of slot 0 over its range: 5 is the bottom, 3000 the top.
    auto parameter = std::make_unique<panel_runtime_test::CFakeParameter>(&Root().GetCommissioner());
    // Fader travel runs from 16 to 2032, which is 2016 steps, so with this maximum one step is one
    // unit. Position 1016 gives 1000, while 5 and 3000 lie outside the travel and are held at 0
    // and 2016.
    parameter->maximum = 2016;
    CPanel_Button* key = m_Panel->GetItem(0)->GetOrCreateKey(0);
    key->SetFunction(eeKey_Control);
    key->SetAttachedComponent(parameter.get());
    for (const uint16_t position : {uint16_t(5), uint16_t(3000), uint16_t(1016)})
    {
        Bytes report = {7, 0xD3, 0x00, 0, 0x93, 1};
        s101::PutU16(report, position);
        report.insert(report.end(), {0x00, 0x00});
        Deliver(report);
    }
    Deliver({7, 0xD3, 0x00, 0, 0x93, 1, 0x10, 0x00, 0x00, 0x10});  // a status with a high bit: not applied
    // Position 16 in the last report would have set 0, so applying it would show up here as a
    // fourth entry.
    EXPECT_EQ(parameter->sets, (std::vector<int32_t>{0, 2016, 1000}));
    // Detached before the unique_ptr destroys the parameter at the end of the test, so the key no
    // longer refers to it.
    key->SetAttachedComponent(nullptr);
}

TEST_F(PanelModulesTest, AParameterOnAKeyShowsItsValueDrivesItsMotorAndIsDisabledOnceWhenItGoes)
{
    Answer(Report(4, Link::kModuleFaders, 0, 1));
    CGadget* desk = FindOrCreateGadget(Root(), nullptr, "Desk");
    CGadget_Parameter* gain = desk->FindOrCreateParameter(1, "Gain");
    gain->SetRange(0, 100);
    gain->SetFormat("%d dB");
    gain->SetWritable(true);
    gain->ReportIntegerValue(50);
    CPanel_Button* key = m_Panel->GetItem(0)->GetOrCreateKey(0);
    key->SetFunction(eeKey_Control);
    key->SetAttachedComponent(gain);
    key->SetFlags(key->GetFlags() | 1ull << 53);  // the attachment's state shows
    // One working pass: the key's render message and the module messages it caused.
    const auto pass = [&] {
        m_Panel->GetContext()->BumpChangeCount();
        Run(200, nullptr);
        // Taken directly and not through ModuleMessages, which would drop the render messages.
        // Both kinds have to come out of the same bytes because they can be taken only once.
        const Bytes written = TakeWritten();
        std::vector<Bytes> modules;
        // Stays empty if no render message with a 0x1000 node was written; if there are several,
        // the last one counts.
        panel_link_test::SRender render;
        CS101_Decoder decoder;
        for (uint8_t b : written)
        {
            if (decoder.Feed(b) != ES101Event::eeFrame || decoder.GetMessageLength() < 2)
                continue;
            const Bytes m(decoder.GetMessage(), decoder.GetMessage() + decoder.GetMessageLength());
            if (m[1] == 0x53)
                modules.push_back(m);
            else if (m[1] == 0x52 && panel_link_test::DecodeRender(m).Find(0x1000))
                render = panel_link_test::DecodeRender(m);
        }
        return std::make_pair(render, modules);
    };
    // Passes a missing node on as null, so an absent key node ends in the caller's null check and
    // not in a search below nothing.
    const auto child = [](const panel_link_test::SRender& r, const panel_link_test::SElement* node, uint16_t tag) {
        return node ? r.Find(tag, node) : nullptr;
    };

    auto [first, motors] = pass();
    const panel_link_test::SElement* node = child(first, first.KeyNode(0), 0x1003);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->NodeValue(), gain->GetRsn().GetValue());
    // The first render after attaching describes the parameter in full, including its range 0 to
    // 100 and its format. Later passes send only what changed.
    const struct
    {
        uint16_t tag;
        int64_t number;
    } numbers[] = {{0x2108, 50}, {0x4000, 1}, {0x4001, 0}, {0x2101, 2}, {0x2119, 0}, {0x211A, 100}};
    for (const auto& c : numbers)
    {
        ASSERT_NE(child(first, node, c.tag), nullptr) << std::hex << c.tag;
        EXPECT_EQ(child(first, node, c.tag)->Number(), c.number) << std::hex << c.tag;
    }
    EXPECT_EQ(child(first, node, 0x2104)->Text(), gain->GetValueText(50));
    EXPECT_EQ(child(first, node, 0x2118)->Text(), "%d dB");
    // Position is 16 + 50 * 2016 / 100 = 1024, or 0x0400, sent low byte first as 00 04. Slot 0 is
    // motor 1 in the message, and the closing 0x05 marks a driven motor where a release has 0x0A.
    EXPECT_EQ(motors, (std::vector<Bytes>{{7, 0x53, 0x00, 4, 0x14, 1, 0x00, 0x04, 0x05}})) << "motor 1 to 1024";
    ASSERT_NE(child(first, first.KeyNode(0), 0x2115), nullptr);
    EXPECT_EQ(child(first, first.KeyNode(0), 0x2115)->Text(), "+active") << "a parameter not 0 is on";

    // A new value: the value alone, and the motor follows.
    gain->ReportIntegerValue(100);
    auto [second, followed] = pass();
    node = child(second, second.KeyNode(0), 0x1003);
    ASSERT_NE(node, nullptr);
    // Compares the complete list in order, so a range or format sent again with a mere value
    // change fails here.
    EXPECT_EQ(second.ChildTags(*node), (std::vector<uint16_t>{0x2116, 0x2108, 0x2104}));
    EXPECT_EQ(child(second, node, 0x2108)->Number(), 100);
    EXPECT_EQ(followed, (std::vector<Bytes>{{7, 0x53, 0x00, 4, 0x14, 1, 0xF0, 0x07, 0x05}})) << "motor 1 to 2032";

    gain->ReportIntegerValue(0);
    auto [off, down] = pass();
    ASSERT_NE(child(off, off.KeyNode(0), 0x2115), nullptr);
    EXPECT_EQ(child(off, off.KeyNode(0), 0x2115)->Text(), "") << "0 is off";
    EXPECT_EQ(down, (std::vector<Bytes>{{7, 0x53, 0x00, 4, 0x14, 1, 0x10, 0x00, 0x05}})) << "motor 1 to 16";

    // Nothing changed: no parameter node, no motor.
    auto [quiet, still] = pass();
    EXPECT_EQ(child(quiet, quiet.KeyNode(0), 0x1003), nullptr);
    EXPECT_TRUE(still.empty());

    // The parameter goes: an empty node, the motor released, "disabled" for one pass.
    key->SetAttachedComponent(nullptr);
    auto [gone, released] = pass();
    node = child(gone, gone.KeyNode(0), 0x1003);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->NodeValue(), 0u);
    EXPECT_TRUE(gone.ChildTags(*node).empty());
    ASSERT_NE(child(gone, gone.KeyNode(0), 0x2115), nullptr);
    EXPECT_EQ(child(gone, gone.KeyNode(0), 0x2115)->Text(), "disabled");
    // A release carries position 0, which is below the lowest driven position of 16, and ends in
    // 0x0A.
    EXPECT_EQ(released, (std::vector<Bytes>{{7, 0x53, 0x00, 4, 0x14, 1, 0x00, 0x00, 0x0A}}));
    auto [after, none] = pass();
    ASSERT_NE(child(after, after.KeyNode(0), 0x2115), nullptr);
    EXPECT_EQ(child(after, after.KeyNode(0), 0x2115)->Text(), "dim")
        << "the next pass drops it: a control key without attachment";
    EXPECT_EQ(child(after, after.KeyNode(0), 0x1003), nullptr);
}

TEST_F(PanelModulesTest, FaderModuleKeysPressTheSlotsAfterItsFader)
{
    Answer(Report(0, Link::kModuleEncoders, 0x0400, 1));
    Answer(Report(2, Link::kModuleFaders, 0, 1));  // base 4: keys on slots 5..9
    CPanel_Button* key = m_Panel->GetItem(8)->GetOrCreateKey(0);
    key->SetFunction(eeKey_Generic);
    auto* recorder = new panel_runtime_test::CEventRecorder(key);
    key->GetCommandArray()->Add(recorder);
    test_support::TraceCapture trace;
    // One message can carry several key events. The low bits are the key and the high bit means
    // release, so 0x03 and 0x83 press and release key 3. The trace counts keys from one and shows
    // it as 04.
    Deliver({7, 0xD3, 0x00, 2, 0xC0, 0x03, 0x05, 0x83});
    // The recorder may note other events as well; only 1 for a press and 0 for a release matter
    // here.
    std::vector<int32_t> pressesAndReleases;
    for (int32_t e : recorder->events)
        if (e == 0 || e == 1)
            pressesAndReleases.push_back(e);
    EXPECT_EQ(pressesAndReleases, (std::vector<int32_t>{1, 0})) << "key 3 is slot 4 + 1 + 3; 0x05 is no key";
    EXPECT_NE(trace.Text().find("Bus 007/001 - Key: mM04 mR04"), std::string::npos);
}

TEST_F(PanelModulesTest, MotorsFollowTheReportingModuleAndShortModuleMessagesAreDropped)
{
    Answer(Report(4, Link::kModuleFaders, 0, 1));
    // The fader index counts from zero, so index 1 becomes motor 2 in the message. A null
    // parameter releases the motor.
    m_Link->SetMotorFader(1, nullptr);
    Run(200, nullptr);
    EXPECT_EQ(ModuleMessages(), (std::vector<Bytes>{{7, 0x53, 0x00, 4, 0x14, 2, 0x00, 0x00, 0x0A}}))
        << "the motor of the module that reported, released";

    // Expected is 16 + (value - minimum) * 2016 / (maximum - minimum), with the value first held
    // within its range: -5 counts as 0 and 200 as 100. The INT32 rows have a span that does not
    // fit in 32 signed bits, and 7..7 has a span of zero, which must give the bottom position
    // without a division.
    const struct
    {
        int32_t value, minimum, maximum, position;
    } positions[] = {
        {0, 0, 100, 16}, {100, 0, 100, 2032}, {50, 0, 100, 1024}, {-5, 0, 100, 16}, {200, 0, 100, 2032},
        {INT32_MAX, INT32_MIN, INT32_MAX, 2032}, {0, INT32_MIN, INT32_MAX, 1024}, {7, 7, 7, 16},
    };
    for (const auto& c : positions)
        EXPECT_EQ(Link::MotorPosition(c.value, c.minimum, c.maximum), c.position) << c.value << " of " << c.minimum
                                                                                  << ".." << c.maximum;

    test_support::TraceCapture trace;
    // Each message is one byte short of its minimum: 5 to contain the command byte at offset 4, 12
    // for the fixed part of a module report, and 10 for a fader report including its two status
    // bytes.
    Deliver({7, 0xD3, 0x00, 4});
    Deliver({7, 0xD3, 0x00, 4, 0x81, 0, 0, 0, 0x97, 0x05, 0});
    Deliver({7, 0xD3, 0x00, 4, 0x93, 1, 0x10, 0x00, 0x00});
    const std::string text = trace.Text();
    EXPECT_NE(text.find("Message d3 of 4 bytes dropped (needs 5)"), std::string::npos) << text;
    EXPECT_NE(text.find("Message d3 of 11 bytes dropped (needs 12)"), std::string::npos);
    EXPECT_NE(text.find("Message d3 of 9 bytes dropped (needs 10)"), std::string::npos);
}

}  // namespace panel_link_modules_test
