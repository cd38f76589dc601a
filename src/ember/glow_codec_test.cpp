#include "ember/glow_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "ember/ember_exception.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::vector<SBerElement> ReadAll(const Bytes& bytes, size_t step)
{
    std::vector<SBerElement> out;
    CBerStreamReader reader([&](SBerElement&& e) { out.push_back(std::move(e)); });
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
        const std::vector<SBerElement> read = ReadAll(octets, 4096);
        ASSERT_EQ(read.size(), 1u);
        EXPECT_EQ(*GlowDecodeRoot(read[0]).elements.at(0).GetIdentifier(), *node.identifier);
    }
}

TEST(GlowCodecTest, EveryFieldSurvivesEncodingAndDecoding)
{
    const Bytes first = GlowEncode(RichMessage());
    const std::vector<SBerElement> read = ReadAll(first, 1);
    ASSERT_EQ(read.size(), 1u);
    const SGlowRoot decoded = GlowDecodeRoot(read[0]);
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
        const std::vector<SBerElement> read = ReadAll(both, step);
        ASSERT_EQ(read.size(), 2u) << step;
        EXPECT_EQ(Encode(read[0]), definite) << step;
        EXPECT_EQ(Encode(read[1]), definite) << step;
        EXPECT_EQ(GlowDecodeRoot(read[0]).elements.at(0).number, 5);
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
        {"child longer than its parent", {0x30, 0x03, 0x04, 0x05, 1, 2, 3, 4, 5}, eeEmber_UnexpectedEnd},
        {"terminator in a definite element", {0x30, 0x02, 0x00, 0x00}, eeEmber_UnexpectedTerminator},
        {"terminator at the top", {0x00, 0x00}, eeEmber_UnexpectedTerminator},
        {"value over 1 MiB", {0x04, 0x83, 0x10, 0x00, 0x01}, eeEmber_ValueTooLong},
        {"root over 16 MiB", {0x30, 0x84, 0x01, 0x00, 0x00, 0x01}, eeEmber_FrameTooLong},
        {"nine length octets", {0x04, 0x89}, eeEmber_LengthOctets},
        {"tag number over 32 bits", {0x1F, 0x90, 0x80, 0x80, 0x80, 0x80, 0x01}, eeEmber_TagOctets},
        {"nesting over the bound", deep, eeEmber_TooDeep},
    };
    SGlowRoot good;
    good.elements.push_back(SGlowElement::Node(1));
    const Bytes next = GlowEncode(good);
    for (const Case& c : cases) {
        std::vector<SBerElement> out;
        CBerStreamReader reader([&](SBerElement&& e) { out.push_back(std::move(e)); });
        try {
            reader.Feed(c.bytes.data(), c.bytes.size());
            ADD_FAILURE() << c.name << ": no failure";
        } catch (const CEmber_Exception& failure) {
            EXPECT_EQ(failure.GetCode(), c.code) << c.name;
        }
        reader.Reset();
        reader.Feed(next.data(), next.size());
        ASSERT_EQ(out.size(), 1u) << c.name;
        EXPECT_EQ(Encode(out[0]), next) << c.name;
    }
}

TEST(GlowCodecTest, FieldsOfTheWrongFormAreRefusedAndUnknownOnesSkipped)
{
    // Node { number [0] as a text }: refused.
    const SBerElement wrongNumber = SBerElement::Constructed(
        eeBerApplication, eeGlow_Root,
        {SBerElement::Constructed(
            eeBerApplication, eeGlow_RootElementCollection,
            {SBerElement::Constructed(
                eeBerContext, 0,
                {SBerElement::Constructed(eeBerApplication, eeGlow_Node,
                                          {SBerElement::Constructed(
                                              eeBerContext, 0,
                                              {SBerElement::Primitive(eeBerUniversal, eeBerUtf8String, {'1'})})})})})});
    EXPECT_THROW(GlowDecodeRoot(wrongNumber), CEmber_Exception);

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
    const SGlowRoot decoded = GlowDecodeRoot(message);
    ASSERT_EQ(decoded.elements.size(), 1u);
    EXPECT_EQ(decoded.elements[0].number, 4);

    EXPECT_EQ(GlowDecodeRoot(SBerElement::Constructed(eeBerApplication, 5)).kind, SGlowRoot::eeOther);
}

TEST(GlowCodecTest, StreamCollectionsAndInvocationResults)
{
    SGlowRoot streams;
    streams.kind = SGlowRoot::eeStreams;
    streams.streams = {{1, SEmberPlus_Value::Integer(-7)}, {2, SEmberPlus_Value::Octets({1, 2, 3})}};
    const Bytes bytes = GlowEncode(streams);
    const SGlowRoot back = GlowDecodeRoot(ReadAll(bytes, 3).at(0));
    ASSERT_EQ(back.kind, SGlowRoot::eeStreams);
    ASSERT_EQ(back.streams.size(), 2u);
    EXPECT_EQ(back.streams[0].value.integer, -7);
    EXPECT_EQ(back.streams[1].streamIdentifier, 2);

    SGlowRoot result;
    result.kind = SGlowRoot::eeInvocationResult;
    result.invocationResult = {17, true, {SEmberPlus_Value::String("ok")}};
    const SGlowRoot r = GlowDecodeRoot(ReadAll(GlowEncode(result), 1).at(0));
    ASSERT_EQ(r.kind, SGlowRoot::eeInvocationResult);
    EXPECT_EQ(r.invocationResult.invocationId, 17);
    EXPECT_EQ(r.invocationResult.result.at(0).text, "ok");
}
