#include "ember/glow_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include "ember/ember_exception.h"

namespace {

using Bytes = std::vector<uint8_t>;

/// One message the stream reader handed over: its octets and its Glow decoding.
struct SRead
{
    Bytes octets;
    SGlowRoot root;
};

/// Feeds `bytes` in pieces of `step` octets; a decoding failure throws out of it.
std::vector<SRead> ReadAll(const Bytes& bytes, size_t step)
{
    std::vector<SRead> out;
    CBerStreamReader reader([&](const CBerView& message) {
        out.push_back({Bytes(message.Data(), message.Data() + message.Size()), GlowDecodeRoot(message)});
    });
    for (size_t i = 0; i < bytes.size(); i += step)
        reader.Feed(bytes.data() + i, std::min(step, bytes.size() - i));
    EXPECT_TRUE(reader.IsIdle());
    return out;
}

Bytes Encode(const SBerElement& e)
{
    Bytes out;
    BerEncode(e, out);
    return out;
}

/// A message with every kind the connector reads: nodes with contents, parameters of each value
/// kind with their fields, a function, a matrix with targets, sources and connections, and a
/// qualified matrix and command.
SGlowRoot RichMessage()
{
    SGlowRoot root;
    SGlowElement node = SGlowElement::Node(3);
    node.identifier = "Router";
    node.description = "Main router \xC3\xA9";
    node.isRoot = true;
    node.isOnline = false;
    const SEmberPlus_Value values[] = {SEmberPlus_Value::Integer(-1234567890123LL), SEmberPlus_Value::Real(-0.1),
                                       SEmberPlus_Value::String("gain"), SEmberPlus_Value::Boolean(true),
                                       SEmberPlus_Value::Octets({0, 0xFF, 0x7F})};
    int32_t number = 1;
    for (const SEmberPlus_Value& value : values) {
        SGlowElement p = SGlowElement::Parameter(number);
        p.parameter.emplace();
        p.parameter->number = number++;
        p.parameter->identifier = "p" + std::to_string(number);
        p.parameter->value = value;
        p.parameter->minimum = SEmberPlus_Value::Integer(-10);
        p.parameter->maximum = SEmberPlus_Value::Real(10.5);
        p.parameter->access = eeEmberPlusAccess_ReadWrite;
        p.parameter->format = "%.2f\xC2\xB0" "dB";
        p.parameter->enumeration = "a\nb";
        p.parameter->factor = 10;
        p.parameter->isOnline = true;
        p.parameter->formula = "$*2\n$/2";
        p.parameter->type = eeEmberPlusType_Real;
        p.parameter->streamIdentifier = 77;
        p.parameter->enumMap = std::vector<SEmberPlus_EnumEntry>{{"off", 0}, {"on", 5}};
        p.parameter->streamDescriptor = SEmberPlus_StreamDescription{6, 12};
        node.AddChild(std::move(p));
    }
    SGlowElement function;
    function.type = eeGlow_Function;
    function.number = 9;
    function.function.emplace();
    function.function->number = 9;
    function.function->identifier = "add";
    function.function->arguments = std::vector<SEmberPlus_TupleItem>{{1, "a"}, {2, "b"}};
    function.function->result = std::vector<SEmberPlus_TupleItem>{{1, "sum"}};
    node.AddChild(std::move(function));
    SGlowElement matrix;
    matrix.type = eeGlow_Matrix;
    matrix.number = 2;
    matrix.matrix.emplace();
    matrix.matrix->identifier = "Video";
    matrix.matrix->targetCount = 16;
    matrix.matrix->sourceCount = 16;
    matrix.targets = std::vector<int32_t>{0, 1, 200};
    matrix.sources = std::vector<int32_t>{0, 3};
    matrix.connections = std::vector<SGlowConnection>{
        {5, std::vector<int32_t>{3, 7}, std::nullopt, std::nullopt},
        {6, std::vector<int32_t>{}, eeGlowOperation_Absolute, 1},
        {7, std::nullopt, eeGlowOperation_Disconnect, std::nullopt}};
    node.AddChild(std::move(matrix));
    root.elements.push_back(std::move(node));
    SGlowElement qualified = SGlowElement::QualifiedMatrix({1, 2, 300000});
    qualified.AddChild(SGlowElement::Command(eeGlowCommand_GetDirectory));
    root.elements.push_back(std::move(qualified));
    SGlowElement command = SGlowElement::Command(eeGlowCommand_Invoke);
    command.invocation = SEmberPlus_Invocation{{}, 42, {SEmberPlus_Value::Integer(1), SEmberPlus_Value::Real(2.5)}};
    root.elements.push_back(std::move(command));
    return root;
}

/// Where the tag at `at` ends, and the contents and length of the element (definite only).
struct SHeaderAt
{
    size_t tagEnd;
    size_t contents;
    size_t length;
};

SHeaderAt HeaderAt(const Bytes& in, size_t at)
{
    size_t i = at + 1;
    if ((in[at] & 0x1F) == 0x1F)
        while (in[i++] & 0x80) {
        }
    SHeaderAt h{i, 0, in[i]};
    ++i;
    if (h.length & 0x80) {
        const size_t n = h.length & 0x7F;
        h.length = 0;
        for (size_t k = 0; k < n; ++k)
            h.length = h.length << 8 | in[i++];
    }
    h.contents = i;
    return h;
}

void AppendLength(Bytes& out, size_t length)
{
    if (length < 0x80) {
        out.push_back(static_cast<uint8_t>(length));
        return;
    }
    Bytes octets;
    for (size_t v = length; v != 0; v >>= 8)
        octets.insert(octets.begin(), static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(0x80 | octets.size()));
    out.insert(out.end(), octets.begin(), octets.end());
}

/// The element at `at` of a definite encoding again, with an indefinite length for each
/// constructed element at a depth `indefinite` picks.
Bytes Reencode(const Bytes& in, size_t at, size_t depth, const std::function<bool(size_t)>& indefinite)
{
    const SHeaderAt h = HeaderAt(in, at);
    const auto from = [&](size_t offset) { return in.begin() + static_cast<std::ptrdiff_t>(offset); };
    if ((in[at] & 0x20) == 0)
        return {from(at), from(h.contents + h.length)};
    Bytes children;
    for (size_t child = h.contents; child < h.contents + h.length;) {
        const Bytes part = Reencode(in, child, depth + 1, indefinite);
        children.insert(children.end(), part.begin(), part.end());
        const SHeaderAt c = HeaderAt(in, child);
        child = c.contents + c.length;
    }
    Bytes out(from(at), from(h.tagEnd));
    if (indefinite(depth)) {
        out.push_back(0x80);
        out.insert(out.end(), children.begin(), children.end());
        out.insert(out.end(), {0x00, 0x00});
    } else {
        AppendLength(out, children.size());
        out.insert(out.end(), children.begin(), children.end());
    }
    return out;
}

/// A message whose node has its number [0] as a text.
SBerElement NodeWithATextNumber()
{
    return SBerElement::Constructed(
        eeBerApplication, eeGlow_Root,
        {SBerElement::Constructed(
            eeBerApplication, eeGlow_RootElementCollection,
            {SBerElement::Constructed(
                eeBerContext, 0,
                {SBerElement::Constructed(eeBerApplication, eeGlow_Node,
                                          {SBerElement::Constructed(
                                              eeBerContext, 0,
                                              {SBerElement::Primitive(eeBerUniversal, eeBerUtf8String, {'1'})})})})})});
}

}  // namespace

TEST(GlowCodecTest, GetDirectoryOfTheRootIsTheWellKnownMessage)
{
    SGlowRoot root;
    SGlowElement command = SGlowElement::Command(eeGlowCommand_GetDirectory);
    command.fieldMask = kGlowFieldMaskAll;
    root.elements.push_back(command);
    const Bytes expected = {0x60, 0x10, 0x6B, 0x0E, 0xA0, 0x0C, 0x62, 0x0A, 0xA0, 0x03,
                            0x02, 0x01, 0x20, 0xA1, 0x03, 0x02, 0x01, 0xFF};
    EXPECT_EQ(GlowEncode(root), expected);
}

// A node with nothing to say has no contents set; lengths at the edges of their forms come out in
// the shortest form, the outer ones made room for after their contents were written.
TEST(GlowCodecTest, EmptyContentsAreLeftOutAndLengthsTakeTheirShortestForm)
{
    SGlowRoot bare;
    bare.elements.push_back(SGlowElement::Node(5));
    EXPECT_EQ(GlowEncode(bare), (Bytes{0x60, 0x0B, 0x6B, 0x09, 0xA0, 0x07, 0x63, 0x05, 0xA0, 0x03, 0x02, 0x01, 0x05}));

    struct SCase
    {
        size_t text;               // octets of the node's identifier
        Bytes identifierHeader;    // the UTF8String's tag and length
        size_t rootLengthOctets;   // octets of the root's length field
    };
    const SCase cases[] = {
        {0, {0x0C, 0x00}, 1},
        {100, {0x0C, 0x64}, 1},
        {127, {0x0C, 0x7F}, 2},
        {128, {0x0C, 0x81, 0x80}, 2},
        {255, {0x0C, 0x81, 0xFF}, 3},
        {256, {0x0C, 0x82, 0x01, 0x00}, 3},
        {70000, {0x0C, 0x83, 0x01, 0x11, 0x70}, 4},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.text);
        SGlowRoot root;
        SGlowElement node = SGlowElement::Node(1);
        node.identifier = std::string(c.text, 'n');
        root.elements.push_back(node);
        const Bytes octets = GlowEncode(root);
        ASSERT_GE(octets.size(), 2u);
        // The root's length: short form below 128 octets of contents, else 0x80 | count, then the
        // count's octets, none of them a leading zero.
        const size_t lengthOctets = octets[1] < 0x80 ? 1 : 1 + (octets[1] & 0x7F);
        EXPECT_EQ(lengthOctets, c.rootLengthOctets);
        size_t length = octets[1];
        if (octets[1] >= 0x80) {
            EXPECT_NE(octets[2], 0x00);
            length = 0;
            for (size_t i = 2; i < 1 + lengthOctets; ++i)
                length = length << 8 | octets[i];
        }
        EXPECT_EQ(length, octets.size() - 1 - lengthOctets);
        const auto at = std::search(octets.begin(), octets.end(), c.identifierHeader.begin(), c.identifierHeader.end());
        ASSERT_NE(at, octets.end());
        EXPECT_EQ(static_cast<size_t>(octets.end() - at), c.identifierHeader.size() + c.text + 0) << "the text ends the message";
        const std::vector<SRead> read = ReadAll(octets, 4096);
        ASSERT_EQ(read.size(), 1u);
        EXPECT_EQ(*read[0].root.elements.at(0).GetIdentifier(), *node.identifier);
    }
}

TEST(GlowCodecTest, EveryFieldSurvivesEncodingAndDecoding)
{
    const Bytes first = GlowEncode(RichMessage());
    const std::vector<SRead> read = ReadAll(first, 1);
    ASSERT_EQ(read.size(), 1u);
    const SGlowRoot& decoded = read[0].root;
    ASSERT_EQ(decoded.kind, SGlowRoot::eeElements);
    EXPECT_EQ(GlowEncode(decoded), first);  // nothing lost or added on the way

    const SGlowElement& node = decoded.elements[0];
    EXPECT_EQ(node.number, 3);
    EXPECT_EQ(*node.GetIdentifier(), "Router");
    EXPECT_EQ(node.isOnline, false);
    ASSERT_EQ(node.children->size(), 7u);
    const SEmberPlus_Parameter& integer = *(*node.children)[0].parameter;
    EXPECT_EQ(integer.value->integer, -1234567890123LL);
    EXPECT_EQ((*node.children)[1].parameter->value->real, -0.1);
    EXPECT_EQ((*node.children)[4].parameter->value->octets, (std::vector<uint8_t>{0, 0xFF, 0x7F}));
    EXPECT_EQ(integer.enumMap->at(1).value, 5);
    EXPECT_EQ(integer.streamDescriptor->offset, 12);
    const SGlowElement& matrix = (*node.children)[6];
    EXPECT_EQ(matrix.type, eeGlow_Matrix);
    EXPECT_EQ(*matrix.connections->at(0).sources, (std::vector<int32_t>{3, 7}));
    EXPECT_FALSE(matrix.connections->at(2).sources.has_value());
    EXPECT_EQ(decoded.elements[1].path, (std::vector<int32_t>{1, 2, 300000}));
    EXPECT_EQ(decoded.elements[2].invocation->arguments[1].real, 2.5);
}

TEST(GlowCodecTest, IndefiniteLengthsAndSplitFeedsGiveTheSameElements)
{
    // 60 80 6B 80 A0 80 63 80 A0 03 02 01 05 00 00 00 00 00 00 00 00: Node 5, indefinite throughout,
    // then the same node with definite lengths.
    const Bytes indefinite = {0x60, 0x80, 0x6B, 0x80, 0xA0, 0x80, 0x63, 0x80, 0xA0, 0x03, 0x02, 0x01, 0x05,
                              0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    SGlowRoot expected;
    expected.elements.push_back(SGlowElement::Node(5));
    const Bytes definite = GlowEncode(expected);
    Bytes both = indefinite;
    both.insert(both.end(), definite.begin(), definite.end());
    for (size_t step : {size_t{1}, size_t{2}, size_t{5}, both.size()}) {
        const std::vector<SRead> read = ReadAll(both, step);
        ASSERT_EQ(read.size(), 2u) << step;
        EXPECT_EQ(read[0].octets, indefinite) << step;
        EXPECT_EQ(read[1].octets, definite) << step;
        EXPECT_EQ(GlowEncode(read[0].root), definite) << step;
        EXPECT_EQ(GlowEncode(read[1].root), definite) << step;
    }
}

TEST(GlowCodecTest, MalformedStreamsFailWithTheirCodesAndTheReaderRecovers)
{
    struct Case
    {
        const char* name;
        Bytes bytes;
        int32_t code;
    };
    Bytes deep;
    for (size_t i = 0; i <= kBerMaxDepth; ++i)
        deep.insert(deep.end(), {0x30, 0x80});
    const Case cases[] = {
        {"indefinite primitive", {0x02, 0x80}, eeEmber_IndefinitePrimitive},
        {"child longer than its parent", {0x30, 0x03, 0x04, 0x05}, eeEmber_UnexpectedEnd},
        {"terminator in a definite element", {0x30, 0x02, 0x00, 0x00}, eeEmber_UnexpectedTerminator},
        {"terminator at the top", {0x00, 0x00}, eeEmber_UnexpectedTerminator},
        {"value over 1 MiB", {0x04, 0x83, 0x10, 0x00, 0x01}, eeEmber_ValueTooLong},
        {"root over 16 MiB", {0x30, 0x84, 0x01, 0x00, 0x00, 0x01}, eeEmber_FrameTooLong},
        {"nine length octets", {0x04, 0x89}, eeEmber_LengthOctets},
        {"tag number over 32 bits", {0x1F, 0x90, 0x80, 0x80, 0x80, 0x80}, eeEmber_TagOctets},
        {"nesting over the bound", deep, eeEmber_TooDeep},
        {"terminator with contents", {0x30, 0x80, 0x00, 0x01}, eeEmber_UnexpectedTerminator},
        {"header past its parent's end", {0x30, 0x01, 0x04, 0x00}, eeEmber_UnexpectedEnd},
        {"indefinite element past its definite parent", {0x30, 0x03, 0x30, 0x80, 0x00, 0x00}, eeEmber_UnexpectedEnd},
        {"child past its grandparent's end", {0x30, 0x04, 0x30, 0x80, 0x04, 0x05}, eeEmber_UnexpectedEnd},
    };
    SGlowRoot good;
    good.elements.push_back(SGlowElement::Node(1));
    const Bytes next = GlowEncode(good);
    // Whole, and octet by octet: the failure comes at the same octet however the input is cut.
    for (const Case& c : cases) {
        for (const size_t step : {c.bytes.size(), size_t{1}}) {
            std::vector<Bytes> out;
            CBerStreamReader reader([&](const CBerView& e) { out.emplace_back(e.Data(), e.Data() + e.Size()); });
            size_t fed = 0;
            try {
                for (; fed < c.bytes.size(); fed += step)
                    reader.Feed(c.bytes.data() + fed, std::min(step, c.bytes.size() - fed));
                ADD_FAILURE() << c.name << ": no failure";
            } catch (const CEmber_Exception& failure) {
                EXPECT_EQ(failure.GetCode(), c.code) << c.name;
                if (step == 1) {
                    EXPECT_EQ(fed, c.bytes.size() - 1) << c.name << ": failed at the last octet";
                }
            }
            EXPECT_TRUE(out.empty()) << c.name;
            reader.Reset();
            reader.Feed(next.data(), next.size());
            ASSERT_EQ(out.size(), 1u) << c.name;
            EXPECT_EQ(out[0], next) << c.name;
        }
    }
}

TEST(GlowCodecTest, FieldsOfTheWrongFormAreRefusedAndUnknownOnesSkipped)
{
    // Node { number [0] as a text }: refused.
    const SBerElement wrongNumber = NodeWithATextNumber();
    EXPECT_THROW(ReadAll(Encode(wrongNumber), 7), CEmber_Exception);

    // A node with a field [9] this version does not know, and an element type it does not know.
    SBerElement node = SBerElement::Constructed(
        eeBerApplication, eeGlow_Node,
        {SBerElement::Constructed(eeBerContext, 0, {SBerElement::Primitive(eeBerUniversal, eeBerInteger, {4})}),
         SBerElement::Constructed(eeBerContext, 9, {SBerElement::Primitive(eeBerUniversal, eeBerInteger, {1})})});
    SBerElement unknown = SBerElement::Constructed(eeBerApplication, 99);
    const SBerElement message = SBerElement::Constructed(
        eeBerApplication, eeGlow_Root,
        {SBerElement::Constructed(eeBerApplication, eeGlow_RootElementCollection,
                                  {SBerElement::Constructed(eeBerContext, 0, {unknown}),
                                   SBerElement::Constructed(eeBerContext, 0, {node})})});
    const std::vector<SRead> decoded = ReadAll(Encode(message), 3);
    ASSERT_EQ(decoded.size(), 1u);
    ASSERT_EQ(decoded[0].root.elements.size(), 1u);
    EXPECT_EQ(decoded[0].root.elements[0].number, 4);

    EXPECT_EQ(ReadAll(Encode(SBerElement::Constructed(eeBerApplication, 5)), 1).at(0).root.kind, SGlowRoot::eeOther);
}

TEST(GlowCodecTest, StreamCollectionsAndInvocationResults)
{
    SGlowRoot streams;
    streams.kind = SGlowRoot::eeStreams;
    streams.streams = {{1, SEmberPlus_Value::Integer(-7)}, {2, SEmberPlus_Value::Octets({1, 2, 3})}};
    const Bytes bytes = GlowEncode(streams);
    const SGlowRoot back = ReadAll(bytes, 3).at(0).root;
    ASSERT_EQ(back.kind, SGlowRoot::eeStreams);
    ASSERT_EQ(back.streams.size(), 2u);
    EXPECT_EQ(back.streams[0].value.integer, -7);
    EXPECT_EQ(back.streams[1].streamIdentifier, 2);

    SGlowRoot result;
    result.kind = SGlowRoot::eeInvocationResult;
    result.invocationResult = {17, true, {SEmberPlus_Value::String("ok")}};
    const SGlowRoot r = ReadAll(GlowEncode(result), 1).at(0).root;
    ASSERT_EQ(r.kind, SGlowRoot::eeInvocationResult);
    EXPECT_EQ(r.invocationResult.invocationId, 17);
    EXPECT_EQ(r.invocationResult.result.at(0).text, "ok");
}

// Indefinite lengths at any depth, an unknown field of its own shape skipped in the middle of a
// node's contents, and any cut of the input: the same model each time.
TEST(GlowCodecTest, IndefiniteLengthsAtAnyDepthDecodeToTheSameModel)
{
    const Bytes definite = GlowEncode(RichMessage());
    const std::pair<const char*, std::function<bool(size_t)>> forms[] = {
        {"definite", [](size_t) { return false; }},
        {"indefinite", [](size_t) { return true; }},
        {"even depths", [](size_t depth) { return depth % 2 == 0; }},
        {"odd depths", [](size_t depth) { return depth % 2 == 1; }},
        {"below depth 3", [](size_t depth) { return depth >= 3; }},
    };
    for (const auto& [name, indefinite] : forms) {
        const Bytes octets = Reencode(definite, 0, 0, indefinite);
        if (std::string(name) == "definite")
            ASSERT_EQ(octets, definite);
        else
            ASSERT_NE(octets, definite) << name;
        for (const size_t step : {octets.size(), size_t{1}, size_t{7}}) {
            const std::vector<SRead> read = ReadAll(octets, step);
            ASSERT_EQ(read.size(), 1u) << name << " " << step;
            EXPECT_EQ(GlowEncode(read[0].root), definite) << name << " " << step;
        }
    }

    // An unknown field [20] that is itself indefinite, nested and tagged in long form, before
    // the identifier of the first node: skipped, and the fields after it are read.
    const Bytes unknown = {0xBF, 0x14, 0x80, 0x30, 0x80, 0x04, 0x01, 0x07, 0x00, 0x00, 0x9F, 0x81, 0x00, 0x00, 0x00, 0x00};
    const Bytes indefinite = Reencode(definite, 0, 0, [](size_t) { return true; });
    const Bytes set = {0x31, 0x80};  // the first node's contents set
    const auto at = std::search(indefinite.begin(), indefinite.end(), set.begin(), set.end());
    ASSERT_NE(at, indefinite.end());
    Bytes withUnknown(indefinite.begin(), at + 2);
    withUnknown.insert(withUnknown.end(), unknown.begin(), unknown.end());
    withUnknown.insert(withUnknown.end(), at + 2, indefinite.end());
    for (const size_t step : {withUnknown.size(), size_t{1}}) {
        const std::vector<SRead> read = ReadAll(withUnknown, step);
        ASSERT_EQ(read.size(), 1u) << step;
        EXPECT_EQ(GlowEncode(read[0].root), definite) << step;
    }
}

// Each prefix of a message is held without a message given out; the rest completes it.
TEST(GlowCodecTest, AMessageCutAnywhereWaitsForTheRest)
{
    const Bytes definite = GlowEncode(RichMessage());
    const Bytes indefinite = Reencode(definite, 0, 0, [](size_t depth) { return depth % 2 == 0; });
    for (const Bytes& octets : {definite, indefinite}) {
        for (size_t cut = 1; cut < octets.size(); ++cut) {
            size_t messages = 0;
            CBerStreamReader reader([&](const CBerView& message) {
                ++messages;
                EXPECT_EQ(GlowEncode(GlowDecodeRoot(message)), definite) << cut;
            });
            reader.Feed(octets.data(), cut);
            EXPECT_EQ(messages, 0u) << cut;
            EXPECT_FALSE(reader.IsIdle()) << cut;
            reader.Feed(octets.data() + cut, octets.size() - cut);
            EXPECT_EQ(messages, 1u) << cut;
            EXPECT_TRUE(reader.IsIdle()) << cut;
        }
    }
}

// Every octet of a message replaced by values that damage tags, lengths and contents: each
// damaged stream is refused with the reader's error or read into some model, never read past
// its octets (the sanitizer builds check that), and the reader reads the next message after a
// reset.
TEST(GlowCodecTest, DamagedOctetsGiveAnErrorOrAModelNeverAnOverRead)
{
    const Bytes definite = GlowEncode(RichMessage());
    const Bytes indefinite = Reencode(definite, 0, 0, [](size_t) { return true; });
    size_t refused = 0;
    size_t read = 0;
    for (const Bytes& original : {definite, indefinite}) {
        for (size_t i = 0; i < original.size(); ++i) {
            for (const uint8_t replacement : {uint8_t{0x00}, uint8_t{0x80}, uint8_t{0xFF}, uint8_t{0x1F},
                                              static_cast<uint8_t>(original[i] ^ 0x20),
                                              static_cast<uint8_t>(original[i] + 1)}) {
                if (replacement == original[i])
                    continue;
                Bytes damaged = original;
                damaged[i] = replacement;
                // Copied into a buffer of its own size, so a read past it is seen.
                const std::unique_ptr<uint8_t[]> exact(new uint8_t[damaged.size()]);
                std::copy(damaged.begin(), damaged.end(), exact.get());
                size_t given = 0;
                CBerStreamReader reader([&](const CBerView& message) {
                    EXPECT_LE(message.Size(), damaged.size());
                    ++given;
                    (void)GlowDecodeRoot(message);
                });
                try {
                    reader.Feed(exact.get(), damaged.size());
                    read += given;
                } catch (const CEmber_Exception&) {
                    ++refused;
                }
                reader.Reset();
                given = 0;
                reader.Feed(definite.data(), definite.size());
                EXPECT_EQ(given, 1u) << i;
            }
        }
    }
    // Both outcomes occur: the sweep reaches the checks and the decoder.
    EXPECT_GT(refused, 0u);
    EXPECT_GT(read, 0u);
}

// What a peer can make the reader hold is bounded: nodes per message, and an indefinite
// message that never ends (refused once it passes the bound, fed in small pieces).
TEST(GlowCodecTest, NodeCountAndEndlessMessagesAreBounded)
{
    Bytes nodes = {0x30, 0x80};
    for (size_t i = 0; i <= kBerMaxNodes; ++i)
        nodes.insert(nodes.end(), {0x05, 0x00});
    Bytes endless = {0x30, 0x80};
    const Bytes value = {0x04, 0x83, 0x0F, 0xFF, 0xFB};  // 1 MiB - 5 of contents
    while (endless.size() <= kBerMaxRootOctets + (size_t{1} << 20)) {
        endless.insert(endless.end(), value.begin(), value.end());
        endless.resize(endless.size() + 0x0FFFFB, 0x55);
    }
    const std::pair<const Bytes*, int32_t> cases[] = {{&nodes, eeEmber_TooManyNodes}, {&endless, eeEmber_FrameTooLong}};
    for (const auto& [bytes, code] : cases) {
        CBerStreamReader reader([](const CBerView&) { ADD_FAILURE() << "a message was given out"; });
        constexpr size_t kPiece = 65536;
        size_t fed = 0;
        try {
            for (; fed < bytes->size(); fed += kPiece)
                reader.Feed(bytes->data() + fed, std::min(kPiece, bytes->size() - fed));
            ADD_FAILURE() << code << ": no failure";
        } catch (const CEmber_Exception& failure) {
            EXPECT_EQ(failure.GetCode(), code);
        }
        if (code == eeEmber_FrameTooLong) {
            EXPECT_LE(fed, kBerMaxRootOctets + kPiece) << "refused within a piece of the bound";
        }
    }
}

// A handler that refuses a message (here: a field of the wrong form) leaves the reader ready for
// the next one, indefinite lengths included, without a reset.
TEST(GlowCodecTest, AMessageTheHandlerRefusesLeavesTheReaderReadyForTheNext)
{
    const auto indefinite = [](size_t) { return true; };
    const Bytes good = GlowEncode(RichMessage());
    const Bytes goodIndefinite = Reencode(good, 0, 0, indefinite);
    // Node { number [0] as a text }, indefinite throughout.
    const SBerElement wrongNumber = NodeWithATextNumber();
    const Bytes bad = Reencode(Encode(wrongNumber), 0, 0, indefinite);
    std::vector<Bytes> decoded;
    CBerStreamReader reader([&](const CBerView& message) { decoded.push_back(GlowEncode(GlowDecodeRoot(message))); });
    EXPECT_THROW(reader.Feed(bad.data(), bad.size()), CEmber_Exception);
    EXPECT_TRUE(reader.IsIdle());
    reader.Feed(goodIndefinite.data(), goodIndefinite.size());
    ASSERT_EQ(decoded.size(), 1u);
    EXPECT_EQ(decoded[0], good);
}
