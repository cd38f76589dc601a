// Glow messages against node-emberplus 3.0.8 (tests/interop/glow_codec.js, installed with `npm ci`
// by tests/interop/run-node.sh): a provider tree it encodes decodes in ours to the same elements,
// and its EmberLib.decodeBuffer reads the messages the gadget connector writes.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/test_support.h"
#include "ember/glow_codec.h"

namespace glow_interop_test {

using Bytes = std::vector<uint8_t>;

// Runs the Node script with the given arguments and returns what it printed. `status` receives a
// wait status rather than a plain exit code, so callers unpack it with WIFEXITED and WEXITSTATUS.
std::string RunScript(const std::vector<std::string>& arguments, int& status)
{
    std::vector<std::string> command = {"/bin/bash", test_support::SourceDir() + "/tests/interop/run-node.sh",
                                        "glow_codec.js"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return test_support::RunProgram(command, status);
}

TEST(GlowInteropTest, ATreeNodeEmberplusEncodesDecodesToTheSameElements)
{
    int status = 0;
    const std::string output = RunScript({"encode"}, status);
    // WEXITSTATUS means something only after a normal exit, so WIFEXITED comes first; a script
    // ended by a signal fails here too, with its output shown.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    // Only the first line is taken as hex. Without a newline, find gives npos and substr keeps the
    // whole output.
    std::string hex = output.substr(0, output.find('\n'));
    const Bytes bytes = test_support::ByteVector(hex);
    std::vector<SGlowRoot> roots;
    // The handler runs inside Feed, so `roots` is filled once Feed returns; a decoding failure
    // throws out of Feed and fails the test.
    CBerStreamReader reader([&](const CBerView& message) { roots.push_back(GlowDecodeRoot(message)); });
    reader.Feed(bytes.data(), bytes.size());
    ASSERT_EQ(roots.size(), 1u);
    ASSERT_EQ(roots[0].elements.size(), 1u);
    const SGlowElement& studio = roots[0].elements[0];
    EXPECT_EQ(studio.type, eeGlow_Node);
    EXPECT_EQ(*studio.GetIdentifier(), "Studio");
    ASSERT_TRUE(studio.children);
    ASSERT_EQ(studio.children->size(), 5u);
    // The children are checked by position, so the order in which the script encodes them matters:
    // 0 integer, 1 real, 2 enum, 3 text, 4 matrix.
    const auto& c = *studio.children;
    const SEmberPlus_Parameter& gain = *c[0].parameter;
    EXPECT_EQ(*gain.identifier, "Gain");
    EXPECT_EQ(gain.value->integer, -12);
    EXPECT_EQ(gain.minimum->integer, -64);
    EXPECT_EQ(gain.maximum->integer, 12);
    EXPECT_EQ(*gain.access, eeEmberPlusAccess_ReadWrite);
    EXPECT_EQ(*gain.type, eeEmberPlusType_Integer);
    EXPECT_EQ(c[1].parameter->value->kind, SEmberPlus_Value::eeReal);
    // 0.25 has an exact binary form, so comparing with == is sound here.
    EXPECT_EQ(c[1].parameter->value->real, 0.25);
    EXPECT_EQ(*c[2].parameter->type, eeEmberPlusType_Enum);
    EXPECT_EQ(*c[2].parameter->enumeration, "Off\nOn");
    EXPECT_EQ(c[2].parameter->value->integer, 1);
    EXPECT_EQ(c[3].parameter->value->text, "Cam 1");
    const SGlowElement& router = c[4];
    EXPECT_EQ(router.type, eeGlow_Matrix);
    EXPECT_EQ(router.number, 4);
    EXPECT_EQ(*router.matrix->identifier, "Router");
    EXPECT_EQ(*router.matrix->targetCount, 16);
    ASSERT_TRUE(router.connections);
    ASSERT_EQ(router.connections->size(), 2u);
    EXPECT_EQ(router.connections->at(1).target, 5);
    EXPECT_EQ(*router.connections->at(1).sources, (std::vector<int32_t>{7}));
}

TEST(GlowInteropTest, NodeEmberplusReadsTheMessagesWeWrite)
{
    std::vector<SGlowRoot> messages;
    // Wraps one element in a root of its own, so each call adds one message, one line of hex and
    // one line of expected output. The element is taken by value, which lets `take` be changed and
    // sent again below.
    auto one = [&](SGlowElement e) {
        SGlowRoot root;
        root.elements.push_back(std::move(e));
        messages.push_back(std::move(root));
    };
    SGlowElement directory = SGlowElement::Command(eeGlowCommand_GetDirectory);
    directory.fieldMask = kGlowFieldMaskAll;
    one(directory);
    SGlowElement seven = SGlowElement::Node(7);
    // Built from the inside out: each element has its children before it is added to its own
    // parent.
    seven.AddChild(directory);
    SGlowElement three = SGlowElement::Node(3);
    three.AddChild(seven);
    one(three);
    for (const SEmberPlus_Value& value :
         {SEmberPlus_Value::Integer(-5), SEmberPlus_Value::Real(0.75), SEmberPlus_Value::String("Cam 2")}) {
        SGlowElement p = SGlowElement::Parameter(2);
        p.parameter.emplace();
        p.parameter->value = value;
        SGlowElement node = SGlowElement::Node(0);
        node.AddChild(p);
        one(node);
    }
    SGlowElement subscribe = SGlowElement::Parameter(1);
    subscribe.AddChild(SGlowElement::Command(eeGlowCommand_Subscribe));
    SGlowElement holder = SGlowElement::Node(0);
    holder.AddChild(subscribe);
    one(holder);
    SGlowElement take = SGlowElement::QualifiedMatrix({1, 2});
    take.connections = std::vector<SGlowConnection>{{5, std::vector<int32_t>{3}, eeGlowOperation_Absolute, std::nullopt}};
    one(take);
    // The source list is absent here, not empty; the script still prints it as [].
    take.connections = std::vector<SGlowConnection>{{5, std::nullopt, eeGlowOperation_Absolute, std::nullopt}};
    one(take);

    test_support::TempFolder folder("glow-interop");
    {
        // The inner scope closes the stream, which flushes it, before the script opens the file;
        // otherwise the script could read a partial list.
        std::ofstream out(folder / "messages.hex");
        for (const SGlowRoot& m : messages)
            out << test_support::HexDigits(GlowEncode(m)) << "\n";
    }
    int status = 0;
    const std::string output = RunScript({"decode", (folder / "messages.hex").string()}, status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    // One line per message, in the order of the calls to `one`. The mask -1 is kGlowFieldMaskAll,
    // encoded as the single integer octet FF; path {1, 2} prints as 1.2, and a connection as
    // target:[sources]:operation.
    const std::vector<std::string> expected = {
        "Command(32) command=32 mask=-1",
        "Node(3) {Node(7) {Command(32) command=32 mask=-1}}",
        "Node(0) {Parameter(2) value=-5}",
        "Node(0) {Parameter(2) value=0.75}",
        "Node(0) {Parameter(2) value=Cam 2}",
        "Node(0) {Parameter(1) {Command(30) command=30 mask=0}}",  // its default for no mask
        "QualifiedMatrix(1.2) conn=5:[3]:op0",
        "QualifiedMatrix(1.2) conn=5:[]:op0",
    };
    // Whole lists are compared, so a missing, extra or reordered line fails as well.
    EXPECT_EQ(lines, expected) << output;
}

}  // namespace glow_interop_test
