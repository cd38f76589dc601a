/*
 * Pins the bytes that CExpress trees flatten to, the subtree sizes that nodes keep, and the list
 * of referenced components shared by the whole tree. Each test builds a tree under a local
 * CExpress root, through the Add methods or by creating nodes with a parent, and compares it with
 * hand-written values. Hex turns a readable expectation into bytes and Flatten copies the tree's
 * buffer, so the layout checks come down to comparing two byte vectors.
 */
#include "comm/express.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/matrix_component.h"

namespace express_test {

/// "0a 00 ..." -> bytes.
std::vector<uint8_t> Hex(const std::string& text)
{
    std::vector<uint8_t> bytes;
    std::string digits;
    for (char c : text)
        if (c != ' ')
            digits.push_back(c);
    // Two digits are taken at a time after the spaces are gone, so the grouping is free: "0a00 00"
    // and "0a 00 00" give the same three bytes. The i + 1 bound drops an odd last digit.
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Returns a copy, which stays usable when a later flattening replaces the tree's buffer.
// EXPECT_TRUE is used because gtest's ASSERT macros cannot stand in a function that returns a
// value.
std::vector<uint8_t> Flatten(CExpress& tree, size_t front = 0, size_t back = 0)
{
    const uint8_t* buffer = nullptr;
    size_t length = 0;
    EXPECT_TRUE(tree.ExpressFlatten(front, buffer, length, back));
    return std::vector<uint8_t>(buffer, buffer + length);
}

/// A configuration component with a given serial number.
struct NumberedComponent : CMatrix_Component
{
    explicit NumberedComponent(uint64_t rsn) { SetRsn(RSN(rsn)); }
};

TEST(Express, EmptyRootFlattensToTheReservesAlone)
{
    CExpress tree;
    EXPECT_EQ(tree.GetSubtreeSize(), 0u);
    const uint8_t* buffer = nullptr;
    size_t length = 0;
    ASSERT_TRUE(tree.ExpressFlatten(2, buffer, length, 3));
    // Must hold before the loop, which takes its bound from length: 2 front bytes, none for the
    // empty tree and 3 back bytes.
    ASSERT_EQ(length, 5u);
    // The slack behind the length is allocated and filled as well.
    for (size_t i = 0; i < length + CExpress::kSlackBytes; ++i)
        EXPECT_EQ(buffer[i], 0xAA) << i;
}

// Each leaf operation as one element under the root: size, flags, tag, type, payload.
TEST(Express, LeafElementsAreWrittenByteForByte)
{
    const NumberedComponent component(0x1122334455667788ULL);
    const NumberedComponent unnumbered(0);
    const uint8_t identity[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    struct Case
    {
        const char* name;
        // The lambdas capture nothing, so they convert to this function pointer and their auto
        // parameters take its types: the node, the numbered component, the one with RSN 0 and the
        // 16 bytes.
        void (*add)(CExpressNode&, const CMatrix_Component*, const CMatrix_Component*, const uint8_t*);
        const char* bytes;
    };
    // An element starts with 10 little-endian bytes: size (4, counting itself), flags (2), tag (2)
    // and type (2); the payload follows. Integer 5 has size 10 + 4 = 0x0e, and "Cam" has 10 + 3 +
    // 1 for its closing zero, also 0x0e. A zero integer, flag, int64 or component reference has no
    // payload, while a zero byte, RSN or colour keeps its bytes.
    const Case cases[] = {
        {"integer 0: empty payload", [](CExpressNode& n, auto, auto, auto) { n.AddInteger(0x2129, 0); },
         "0a000000 0000 2921 0700"},
        {"integer 5", [](CExpressNode& n, auto, auto, auto) { n.AddInteger(0x2129, 5); },
         "0e000000 0000 2921 0700 05000000"},
        {"integer -1", [](CExpressNode& n, auto, auto, auto) { n.AddInteger(7, -1); },
         "0e000000 0000 0700 0700 ffffffff"},
        {"flag 0", [](CExpressNode& n, auto, auto, auto) { n.AddFlag(0x2191, 0); }, "0a000000 0000 9121 0600"},
        {"flag 2", [](CExpressNode& n, auto, auto, auto) { n.AddFlag(0x2191, 2); },
         "0e000000 0000 9121 0600 02000000"},
        {"int64 0", [](CExpressNode& n, auto, auto, auto) { n.AddInt64(1, 0); }, "0a000000 0000 0100 0800"},
        {"int64", [](CExpressNode& n, auto, auto, auto) { n.AddInt64(1, 0x0102030405060708LL); },
         "12000000 0000 0100 0800 0807060504030201"},
        {"qword", [](CExpressNode& n, auto, auto, auto) { n.AddQword(2, 0xFFULL << 56); },
         "12000000 0000 0200 0900 00000000000000ff"},
        {"byte 0 keeps its byte", [](CExpressNode& n, auto, auto, auto) { n.AddByte(0x4003, 0); },
         "0b000000 0000 0340 1000 00"},
        {"text", [](CExpressNode& n, auto, auto, auto) { n.AddText(0x2121, "Cam"); },
         "0e000000 0100 2121 0100 43616d00"},
        {"text UTF-8", [](CExpressNode& n, auto, auto, auto) { n.AddText(3, "\xC3\xA4"); },
         "0d000000 0100 0300 0100 c3a400"},
        {"string of none: one zero byte", [](CExpressNode& n, auto, auto, auto) { n.AddString(4, nullptr); },
         "0b000000 0100 0400 0100 00"},
        {"wide string", [](CExpressNode& n, auto, auto, auto) { n.AddString(4, u"\u00e4b"); },
         "0e000000 0100 0400 0100 c3a46200"},
        {"wide text counted", [](CExpressNode& n, auto, auto, auto) { n.AddWideText(4, u"abc", 2); },
         "0d000000 0100 0400 0100 616200"},
        {"pair", [](CExpressNode& n, auto, auto, auto) { n.AddPair(5, 1, -2); },
         "12000000 0000 0500 1100 01000000 feffffff"},
        {"rect", [](CExpressNode& n, auto, auto, auto) { n.AddRect(6, SExpressRect{1, 2, 3, 4}); },
         "1a000000 0000 0600 1300 01000000 02000000 03000000 04000000"},
        {"component reference", [](CExpressNode& n, auto c, auto, auto) { n.AddComponentReference(0x2124, c); },
         "12000000 0000 2421 1400 8877665544332211"},
        {"component reference of none", [](CExpressNode& n, auto, auto, auto) { n.AddComponentReference(0x2124, nullptr); },
         "0a000000 0000 2421 1400"},
        {"component reference of RSN 0", [](CExpressNode& n, auto, auto u, auto) { n.AddComponentReference(0x2124, u); },
         "0a000000 0000 2421 1400"},
        {"RSN 0 keeps its bytes", [](CExpressNode& n, auto, auto, auto) { n.AddRsn(9, RSN()); },
         "12000000 0000 0900 1400 0000000000000000"},
        {"bytes16", [](CExpressNode& n, auto, auto, auto id) { n.AddBytes16(8, id); },
         "1a000000 0000 0800 1500 0102030405060708090a0b0c0d0e0f10"},
        {"bytes16 of none", [](CExpressNode& n, auto, auto, auto) { n.AddBytes16(8, nullptr); },
         "1a000000 0000 0800 1500 00000000000000000000000000000000"},
        {"colour 0 keeps its bytes", [](CExpressNode& n, auto, auto, auto) { n.AddColor(0x2111, 0); },
         "0e000000 0000 1121 1600 00000000"},
        {"colour", [](CExpressNode& n, auto, auto, auto) { n.AddColor(0x2112, 0xFF102030u); },
         "0e000000 0000 1221 1600 302010ff"},
        {"blob", [](CExpressNode& n, auto, auto, auto) { n.AddBlob(10, "\x01\x00\x02", 3); },
         "0d000000 0000 0a00 1700 010002"},
    };
    for (const Case& c : cases)
    {
        CExpress tree;
        c.add(tree, &component, &unnumbered, identity);
        const std::vector<uint8_t> expected = Hex(c.bytes);
        EXPECT_EQ(tree.GetSubtreeSize(), expected.size()) << c.name;
        EXPECT_EQ(Flatten(tree), expected) << c.name;
    }
}

TEST(Express, NodesCarryTheirSubtreeSizeAndPrecedeTheirDescendants)
{
    const NumberedComponent signal(0x0000000100000002ULL);
    CExpress tree;
    // The constructor joins the node to its parent, so the tree's size counts it with no further
    // call. The last argument's type picks the payload: 7u gives a 4-byte value, &signal an 8-byte
    // RSN.
    auto* value = new CExpressNode(&tree, 0x1027, 7u);
    value->AddByte(0x11, 1);
    value->AddByte(0x12, 2);
    EXPECT_EQ(value->GetSubtreeSize(), 20u + 11u + 11u);
    EXPECT_EQ(tree.GetSubtreeSize(), 42u);

    auto* component = new CExpressNode(&tree, 0x1026, &signal);
    // The cast picks the component constructor for a null pointer. Unlike a component reference of
    // none, this node keeps eight zero bytes as its payload and is still 24 bytes long.
    auto* inner = new CExpressNode(component, 0x212C, static_cast<const CMatrix_Component*>(nullptr));
    inner->AddInteger(0x2129, 3);
    EXPECT_EQ(inner->GetSubtreeSize(), 24u + 14u);
    EXPECT_EQ(component->GetSubtreeSize(), 24u + 38u);
    EXPECT_EQ(tree.GetSubtreeSize(), 42u + 62u);

    // A node starts with 16 bytes: its own size without descendants (4), flags (2), tag (2), the
    // two bytes cccc, the subtree size (4) and the type (2). A 4-byte value makes that 0x14, an
    // RSN 0x18. The subtree size includes the node itself: 0x18 + 0x26 = 0x3e for the component
    // node.
    const std::vector<uint8_t> expected = Hex(
        "aaaa"                                                   // front reserve
        "14000000 0000 2710 cccc 2a000000 0700 07000000"         // value node 7, subtree 42
        "0b000000 0000 1100 1000 01"                             //   byte
        "0b000000 0000 1200 1000 02"                             //   byte
        "18000000 0000 2610 cccc 3e000000 1400 0200000001000000"  // component node, subtree 62
        "18000000 0000 2c21 cccc 26000000 1400 0000000000000000"  //   component node of none
        "0e000000 0000 2921 0700 03000000"                       //     integer
        "aa");                                                   // back reserve
    EXPECT_EQ(Flatten(tree, 2, 1), expected);
    EXPECT_EQ(tree.GetFrontReserve(), 2u);

    // A second flattening replaces the buffer with the same contents.
    EXPECT_EQ(Flatten(tree, 2, 1), expected);
}

TEST(Express, RemovingAnElementShrinksEveryAncestor)
{
    CExpress tree;
    auto* outer = new CExpressNode(&tree, 1, 1u);
    auto* inner = new CExpressNode(outer, 2, 2u);
    CExpressElement* text = inner->AddText(3, "abc");  // 14 bytes
    inner->AddByte(4, 9);
    ASSERT_EQ(tree.GetSubtreeSize(), 20u + 20u + 14u + 11u);

    EXPECT_FALSE(outer->RemoveChild(text)) << "only direct children are removed";
    EXPECT_TRUE(inner->RemoveChild(text));
    // 20 + 11 remain once the 14 bytes of the text are gone; outer and the root drop by the same
    // 14, from 65 to 51.
    EXPECT_EQ(inner->GetSubtreeSize(), 31u);
    EXPECT_EQ(outer->GetSubtreeSize(), 51u);
    EXPECT_EQ(tree.GetSubtreeSize(), 51u);

    EXPECT_TRUE(tree.RemoveChild(outer));
    EXPECT_EQ(tree.GetSubtreeSize(), 0u);
    EXPECT_EQ(Flatten(tree).size(), 0u);
}

TEST(Express, ReferencedComponentsAreKeptOnceByTheRoot)
{
    const NumberedComponent a(1);
    const NumberedComponent b(2);
    CExpress tree;
    auto* node = new CExpressNode(&tree, 1, 0u);
    auto* deeper = new CExpressNode(node, 2, &a);
    deeper->AddReferencedComponent(&a);
    node->AddReferencedComponent(&b);
    tree.AddReferencedComponent(&a);
    deeper->AddReferencedComponent(nullptr);

    // The comparison depends on order: a comes first because it was added first, though through
    // the deepest node. The second a and the null pointer leave no entry.
    const std::vector<const CMatrix_Component*> expected{&a, &b};
    EXPECT_EQ(tree.GetReferencedComponents(), expected);
    EXPECT_EQ(deeper->GetReferencedComponents(), expected);
    EXPECT_EQ(deeper->GetRoot(), &tree);
    EXPECT_EQ(deeper->GetParent(), node);
}

}  // namespace express_test
