/*
 * Pins the octets of the tree's encoding from three sides: exact encodings of whole nodes and of
 * single tags and lengths, round trips through a frame and the stream reader, and contents the
 * value decoders must refuse. Expected octets are written as hex text and compared as hex, so a
 * failure prints both sides readably. The tests are tables with one loop each; a new rule usually
 * means a new row. Boundary values are listed on both sides of the limit, since the signed length
 * form and the short tag form change there.
 */
#include "ember/ember_ber.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "core/test_support.h"
#include "ember/ember_container.h"
#include "ember/ember_exception.h"
#include "ember/ember_test_support.h"

namespace ember_ber_test {

using test_support::Bytes;
using test_support::Hex;

/// A byte-array leaf whose encoding takes `total` octets (6 to 130).
CEmber_Node* Filler(uint32_t number, size_t total)
{
    // The 4 octets are two tags and two lengths of one octet each. For a total of 127 the data
    // takes 123 (7B) and the outer length is 125 (7D), which is where the 61 7D 04 7B in the table
    // comes from.
    const std::string data(total - 4, '\x11');
    return new CEmber_Leaf_ByteArray(kEmberClassApplication, number, reinterpret_cast<const uint8_t*>(data.data()),
                                     data.size());
}

// Holds a factory instead of a node, so that each node is built in the loop and the rows can mix
// node types.
struct EncodingCase
{
    const char* name;
    std::function<std::unique_ptr<CEmber_Node>()> make;
    const char* hex;  // the whole encoding, or its beginning when `total` is set
    // 0 means that `hex` is complete. Otherwise this is the full size in octets, checked apart
    // from the beginning.
    size_t total = 0;
};

TEST(EmberEncodingTest, ElementsEncodeToTheirOctets)
{
    const uint8_t app = kEmberClassApplication;
    // Rows read as outer tag, outer length, inner tag, inner length, contents: 63 04 02 02 00 80
    // is APPLICATION 3 with four octets, holding an INTEGER of two octets, 128, whose leading zero
    // keeps it positive. An absent text (0C 00) differs from an empty one (0C 01 00) by the
    // closing zero octet. The real -0.0 is C1 FC 01 01: negative, two exponent octets, -1023,
    // mantissa 1.
    const EncodingCase cases[] = {
        {"empty frame", [] { return std::make_unique<CEmber_Frame>(); }, "7F 8F FF FE D9 5C 80 30 80 00 00 00 00"},
        {"boolean true", [=] { return std::make_unique<CEmber_Leaf_Boolean>(app, 6, true); }, "66 03 01 01 FF"},
        {"boolean false", [=] { return std::make_unique<CEmber_Leaf_Boolean>(app, 6, false); }, "66 03 01 01 00"},
        {"integer 0", [=] { return std::make_unique<CEmber_Leaf_Integer>(app, 3, 0); }, "63 03 02 01 00"},
        {"integer 128", [=] { return std::make_unique<CEmber_Leaf_Integer>(app, 3, 128); }, "63 04 02 02 00 80"},
        {"integer -1", [=] { return std::make_unique<CEmber_Leaf_Integer>(app, 3, -1); }, "63 03 02 01 FF"},
        {"integer -129", [=] { return std::make_unique<CEmber_Leaf_Integer>(app, 3, -129); }, "63 04 02 02 FF 7F"},
        {"integer 32768", [=] { return std::make_unique<CEmber_Leaf_Integer>(app, 3, 32768); },
         "63 05 02 03 00 80 00"},
        {"integer min", [=] { return std::make_unique<CEmber_Leaf_Integer>(app, 3, INT32_MIN); },
         "63 06 02 04 80 00 00 00"},
        {"long max", [=] { return std::make_unique<CEmber_Leaf_Long>(app, 3, INT64_MAX); },
         "63 0A 02 08 7F FF FF FF FF FF FF FF"},
        {"long 2^32", [=] { return std::make_unique<CEmber_Leaf_Long>(app, 3, int64_t{1} << 32); },
         "63 07 02 05 01 00 00 00 00"},
        {"text ab", [=] { return std::make_unique<CEmber_Leaf_String>(app, 1, "ab"); }, "61 05 0C 03 61 62 00"},
        {"text in 1252", [=] { return std::make_unique<CEmber_Leaf_String>(app, 1, "\xC3\xA9\xE2\x82\xAC"); },
         "61 05 0C 03 E9 80 00"},
        {"empty text", [=] { return std::make_unique<CEmber_Leaf_String>(app, 1, ""); }, "61 03 0C 01 00"},
        {"no text", [=] { return std::make_unique<CEmber_Leaf_String>(app, 1, std::nullopt); }, "61 02 0C 00"},
        {"real 1.0", [=] { return std::make_unique<CEmber_Leaf_Real>(app, 3, 1.0); }, "63 05 09 03 80 00 01"},
        {"real 1.5", [=] { return std::make_unique<CEmber_Leaf_Real>(app, 3, 1.5); }, "63 05 09 03 80 00 03"},
        {"real -2.0", [=] { return std::make_unique<CEmber_Leaf_Real>(app, 3, -2.0); }, "63 05 09 03 C0 01 01"},
        {"real 0.5", [=] { return std::make_unique<CEmber_Leaf_Real>(app, 3, 0.5); }, "63 05 09 03 80 FF 01"},
        {"real +0.0", [=] { return std::make_unique<CEmber_Leaf_Real>(app, 3, 0.0); }, "63 02 09 00"},
        {"real -0.0", [=] { return std::make_unique<CEmber_Leaf_Real>(app, 3, -0.0); }, "63 06 09 04 C1 FC 01 01"},
        {"real +inf", [=] { return std::make_unique<CEmber_Leaf_Real>(app, 3, INFINITY); }, "63 03 09 01 40"},
        {"real -inf", [=] { return std::make_unique<CEmber_Leaf_Real>(app, 3, -INFINITY); }, "63 03 09 01 41"},
        {"time", [=] { return std::make_unique<CEmber_Leaf_Time>(app, 3, ember_test::SampleTime()); },
         "63 13 18 11 32 30 32 34 30 33 30 35 30 37 30 38 30 39 2E 35 5A"},
        {"object identifier", [=] { return std::make_unique<CEmber_Leaf_ObjectIdentifier>(app, 3, 0x0000000100000081ULL); },
         "63 05 0D 03 01 81 01"},
        {"bytes", [=] {
             const uint8_t b[] = {0xDE, 0xAD};
             return std::make_unique<CEmber_Leaf_ByteArray>(app, 4, b, 2);
         }, "64 04 04 02 DE AD"},
        {"CONTEXT 31", [] { return std::make_unique<CEmber_Sequence>(kEmberClassContext, 31); }, "BF 1F 02 30 00"},
        {"CONTEXT 200", [] { return std::make_unique<CEmber_Sequence>(kEmberClassContext, 200); },
         "BF 81 48 02 30 00"},
        {"PRIVATE 1 set", [] { return std::make_unique<CGlow_Parameter>(1); }, "E1 02 31 00"},
        {"CONTEXT 3 set", [] { return std::make_unique<CGlow_Node>(3); }, "A3 02 31 00"},
        {"APPLICATION type", [] {
             // Type 40 is above 30, so even the inner tag takes the long form, 7F 28.
             return std::make_unique<CEmber_Container>(kEmberClassContext, 1, nullptr,
                                                       static_cast<int32_t>(40 | kEmberApplicationTypeFlag), false);
         }, "A1 03 7F 28 00"},
        {"children of 200 octets", [] {
             // The two children take 127 + 73 = 200 octets. With the inner tag and its three
             // length octets that makes 204 (CC), and with the outer tag and its three length
             // octets 208 in all.
             auto c = std::make_unique<CEmber_Sequence>(kEmberClassContext, 1);
             c->AddChild(Filler(1, 127));
             c->AddChild(Filler(2, 73));
             return c;
         }, "A1 82 00 CC 30 82 00 C8 61 7D 04 7B", 208},
        {"indefinite container", [] {
             // The last argument asks for the indefinite form: both the outer and the inner length
             // are 80, and each is closed by its own pair of zero octets after the child.
             auto c = std::make_unique<CEmber_Sequence>(kEmberClassContext, 2, nullptr, true);
             c->AddInteger(kEmberClassApplication, 3, 0);
             return c;
         }, "A2 80 30 80 63 03 02 01 00 00 00 00 00"},
    };
    for (const EncodingCase& c : cases) {
        const std::unique_ptr<CEmber_Node> node = c.make();
        const std::string bytes = ember_test::Encode(*node);
        // A definite length stands before the contents, so it is written from the length computed
        // beforehand. A node whose computed length differed from its output would corrupt the
        // container around it.
        EXPECT_EQ(node->GetEncodedLength(), bytes.size()) << c.name;
        if (c.total) {
            EXPECT_EQ(bytes.size(), c.total) << c.name;
            // Cuts the output to the octets the row gives, because the filler data after them is
            // not listed.
            EXPECT_EQ(Hex(bytes.substr(0, Bytes(c.hex).size())), Hex(Bytes(c.hex))) << c.name;
        } else {
            EXPECT_EQ(Hex(bytes), Hex(Bytes(c.hex))) << c.name;
        }
    }
}

TEST(EmberEncodingTest, LengthsTagsAndSignedWidths)
{
    // The pairs 127/128 and 32767/32768 mark where another octet begins. 255 still takes two
    // length octets and not one, as the length is treated as a signed number.
    const struct
    {
        int64_t length;
        const char* hex;
    } lengths[] = {{0, "00"},          {127, "7F"},          {128, "82 00 80"},         {200, "82 00 C8"},
                   {255, "82 00 FF"},  {256, "82 01 00"},    {32767, "82 7F FF"},       {32768, "83 00 80 00"},
                   {0x7FFFFFFF, "84 7F FF FF FF"}, {kEmberIndefinite, "80"}};
    for (const auto& c : lengths) {
        // Exactly the size the header promises, and not more, so the longest row also exercises
        // the limit callers rely on.
        uint8_t out[kEmberMaxLengthOctets];
        const size_t n = EmberWriteLength(out, c.length);
        EXPECT_EQ(Hex(std::string(reinterpret_cast<char*>(out), n)), Hex(Bytes(c.hex))) << c.length;
    }

    // 30/31 is the step from short to long form, 127/128 the step to a second group. The last two
    // rows need five groups, and 0x10000000 shows that zero groups in the middle are still
    // written. With the constructed bit set, CONTEXT 3 is 80 + 20 + 3 = A3.
    const struct
    {
        uint8_t cls;
        uint32_t number;
        const char* hex;
    } tags[] = {{kEmberClassContext, 3, "A3"},          {kEmberClassApplication, 1, "61"},
                {kEmberClassPrivate, 1, "E1"},          {kEmberClassContext, 30, "BE"},
                {kEmberClassContext, 31, "BF 1F"},      {kEmberClassContext, 127, "BF 7F"},
                {kEmberClassContext, 128, "BF 81 00"},  {kEmberClassContext, 200, "BF 81 48"},
                {kEmberClassApplication, 0xFFFFACDC, "7F 8F FF FE D9 5C"},
                {kEmberClassPrivate, 0x10000000, "FF 81 80 80 80 00"}};
    for (const auto& c : tags) {
        uint8_t out[kEmberMaxTagOctets];
        const size_t n = EmberWriteTag(out, c.cls, c.number, true);
        EXPECT_EQ(Hex(std::string(reinterpret_cast<char*>(out), n)), Hex(Bytes(c.hex))) << c.number;
    }

    // The ranges are not symmetric: -128 fits one octet while 128 needs two. 2^31 takes five
    // octets, one more than INT32_MIN, which has the same magnitude.
    const struct
    {
        int64_t value;
        int octets;
    } widths[] = {{0, 1},     {127, 1},   {-128, 1},  {-1, 1},        {128, 2},
                  {-129, 2},  {32767, 2}, {32768, 3}, {INT32_MAX, 4}, {INT32_MIN, 4},
                  {int64_t{1} << 31, 5}, {INT64_MIN, 8}, {INT64_MAX, 8}};
    for (const auto& c : widths) {
        EXPECT_EQ(EmberSignedLength64(c.value), c.octets) << c.value;
        // The 32-bit variant is compared only where the value survives the cast; a narrowed 2^32
        // would become 0 and test something else.
        if (c.value >= INT32_MIN && c.value <= INT32_MAX) {
            EXPECT_EQ(EmberSignedLength32(static_cast<int32_t>(c.value)), c.octets) << c.value;
        }
    }
}

/// The leaf read back from its own frame.
std::unique_ptr<CEmber_Container> ReadBack(CEmber_Node* leaf)
{
    // The leaf is wrapped in a frame because the reader delivers whole roots. Callers then look
    // the leaf up in the returned root by class and number.
    CEmber_Frame frame;
    frame.AddChild(leaf);
    ember_test::RecordingReader reader;
    reader.Feed(ember_test::Encode(frame));
    // EXPECT is used since ASSERT cannot return from a function with a result; the null returned
    // below stands for a failed read. The error text is evaluated only when the check fails, so an
    // empty list is not touched.
    EXPECT_EQ(reader.roots.size(), 1u);
    EXPECT_TRUE(reader.errors.empty()) << reader.errors.front().second;
    return reader.roots.empty() ? nullptr : std::move(reader.roots.front());
}

TEST(EmberEncodingTest, RealsRoundTripBitForBit)
{
    // Beyond ordinary numbers these cover both ends of the exponent field. denorm_min has exponent
    // field 0 and fraction 1, so it travels as exponent -1023 with the full 53-bit mantissa 2^52 +
    // 1. nextafter(1.0, 2.0) also needs 53 bits, the most the decoder accepts.
    const double values[] = {0.0,
                             -0.0,
                             1.0,
                             -2.0,
                             0.1,
                             1e300,
                             -1e-300,
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN(),
                             std::bit_cast<double>(0xFFF8000000000001ULL),  // negative NaN with payload
                             std::bit_cast<double>(0x7FF0000000000001ULL),  // signalling NaN
                             std::numeric_limits<double>::denorm_min(),
                             std::bit_cast<double>(0x000FFFFFFFFFFFFFULL),  // largest subnormal
                             -std::numeric_limits<double>::denorm_min(),
                             std::numeric_limits<double>::min(),
                             std::numeric_limits<double>::max(),
                             std::nextafter(1.0, 2.0)};
    for (double v : values) {
        // Compared as bits, since a NaN does not equal itself and 0.0 equals -0.0; a comparison of
        // doubles would fail the first and miss a lost sign in the second.
        const uint64_t bits = std::bit_cast<uint64_t>(v);
        auto root = ReadBack(new CEmber_Leaf_Real(kEmberClassApplication, 3, v));
        ASSERT_TRUE(root);
        // The cast is a check of its own: it yields null unless the reader built a REAL leaf for
        // these octets.
        const auto* leaf = dynamic_cast<const CEmber_Leaf_Real*>(root->FindChild(kEmberClassApplication, 3));
        ASSERT_NE(leaf, nullptr) << std::hex << bits;
        EXPECT_EQ(std::bit_cast<uint64_t>(leaf->GetValue()), bits) << std::hex << bits;
    }
}

TEST(EmberEncodingTest, LeavesRoundTrip)
{
    const uint8_t app = kEmberClassApplication;
    for (int64_t v : {int64_t{0}, int64_t{-1}, int64_t{127}, int64_t{128}, int64_t{INT32_MIN}, int64_t{INT32_MAX}}) {
        auto root = ReadBack(new CEmber_Leaf_Integer(app, 3, static_cast<int32_t>(v)));
        int32_t out = 0;
        EXPECT_TRUE(CEmber_Container::GetChildInteger(root.get(), 3, app, out)) << v;
        EXPECT_EQ(out, v);
    }
    // 64-bit values: a 64-bit leaf comes back as one when it needs five octets or more.
    for (int64_t v : {INT64_MIN, INT64_MAX, int64_t{1} << 32, -(int64_t{1} << 32), int64_t{INT32_MAX} + 1}) {
        // Integer and long leaves share the tag 02 on the wire, so the width is what separates
        // them. INT32_MAX + 1 is the smallest positive value that needs five octets: 00 80 00 00
        // 00.
        auto root = ReadBack(new CEmber_Leaf_Long(app, 3, v));
        const auto* leaf = dynamic_cast<const CEmber_Leaf_Long*>(root->FindChild(app, 3));
        ASSERT_NE(leaf, nullptr) << v;
        EXPECT_EQ(leaf->GetValue(), v);
    }
    for (bool v : {true, false}) {
        auto root = ReadBack(new CEmber_Leaf_Boolean(app, 6, v));
        // Starts as the opposite of the expected value, so a getter that returned true without
        // writing would be noticed.
        bool out = !v;
        EXPECT_TRUE(CEmber_Container::GetChildBoolean(root.get(), 6, app, out));
        EXPECT_EQ(out, v);
    }
    // Text travels as Windows-1252 and comes back as UTF-8. The accented letter, the euro sign and
    // the degree sign all exist in that code page, so nothing is lost on the way.
    for (const char* text : {"", "ab", "Caf\xC3\xA9 \xE2\x82\xAC 100\xC2\xB0", "line\nline"}) {
        auto root = ReadBack(new CEmber_Leaf_String(app, 1, text));
        // A value that occurs in no row, which matters for the empty string: an untouched output
        // would otherwise look right.
        std::string out = "unset";
        EXPECT_TRUE(CEmber_Container::GetChildString(root.get(), 1, app, out));
        EXPECT_EQ(out, text);
    }
    {
        // Absent text has to stay distinct from empty text after the trip, so the leaf itself is
        // asked rather than its string.
        auto root = ReadBack(new CEmber_Leaf_String(app, 1, std::nullopt));
        const auto* leaf = dynamic_cast<const CEmber_Leaf_String*>(root->FindChild(app, 1));
        ASSERT_NE(leaf, nullptr);
        EXPECT_FALSE(leaf->HasText());
    }
    // Different halves in 0x0000000100000002 reveal swapped arcs, UINT64_MAX fills both arcs to 32
    // bits, and 0x80000000 needs all five groups in the low arc while the high one is 0.
    for (uint64_t v : {uint64_t{0}, uint64_t{0x0000000100000002}, UINT64_MAX, uint64_t{0x80000000}}) {
        auto root = ReadBack(new CEmber_Leaf_ObjectIdentifier(app, 2, v));
        const auto* leaf = dynamic_cast<const CEmber_Leaf_ObjectIdentifier*>(root->FindChild(app, 2));
        ASSERT_NE(leaf, nullptr);
        EXPECT_EQ(leaf->GetValue(), v);
    }
    // No octets, one octet, and enough to need long-form lengths.
    for (size_t size : {size_t{0}, size_t{1}, size_t{300}}) {
        std::vector<uint8_t> data(size);
        // Neighbouring octets differ, so lost or shifted data shows up; the cast wraps the pattern
        // at 256.
        for (size_t i = 0; i < size; ++i)
            data[i] = static_cast<uint8_t>(i * 7);
        auto root = ReadBack(new CEmber_Leaf_ByteArray(app, 4, data.data(), data.size()));
        const auto* leaf = dynamic_cast<const CEmber_Leaf_ByteArray*>(root->FindChild(app, 4));
        ASSERT_NE(leaf, nullptr);
        EXPECT_EQ(leaf->GetBytes(), data);
    }
    // Times keep their milliseconds; the year may take five digits.
    const CxTimeFields times[] = {{1601, 1, 1, 0, 0, 0, 0},     {2024, 3, 5, 7, 8, 9, 5},
                                  {2024, 2, 29, 23, 59, 59, 999}, {9999, 12, 31, 23, 59, 59, 500},
                                  {12345, 6, 7, 8, 9, 10, 11},  {CxTime::kMaxYear, 12, 31, 23, 59, 59, 999}};
    for (const CxTimeFields& f : times) {
        // The result is dereferenced unchecked, so rows added here must be valid dates.
        const uint64_t v = CxTime::FromFields(f)->GetValue();
        auto root = ReadBack(new CEmber_Leaf_Time(app, 3, v));
        const auto* leaf = dynamic_cast<const CEmber_Leaf_Time*>(root->FindChild(app, 3));
        ASSERT_NE(leaf, nullptr) << f.year;
        EXPECT_EQ(leaf->GetValue(), v) << EmberFormatTime(v);
    }
}

TEST(EmberEncodingTest, ValueDecodersRefuseWhatTheyCannotHold)
{
    // `decode` is a closure, so that the exception arises inside the loop's try block and not
    // while the table is being built.
    struct Case
    {
        const char* name;
        std::function<void()> decode;
        int32_t code;
    };
    // Keeps only the pointer to the hex text, which is enough for string literals; text built at
    // run time would be gone before the call.
    auto real = [](const char* hex) {
        return [hex] {
            const std::string b = Bytes(hex);
            EmberDecodeReal(reinterpret_cast<const uint8_t*>(b.data()), b.size());
        };
    };
    // Captures a copy of the string, since one row passes a text put together from a temporary.
    auto time = [](const std::string& text) {
        return [text] { EmberParseTime(reinterpret_cast<const uint8_t*>(text.data()), text.size()); };
    };
    // Takes limit and code as well, because one decoder serves both integer widths and throws
    // whatever code it is given.
    auto integer = [](const char* hex, size_t max, int32_t code) {
        return [=] {
            const std::string b = Bytes(hex);
            EmberDecodeInteger(reinterpret_cast<const uint8_t*>(b.data()), b.size(), max, code);
        };
    };
    auto oid = [](const char* hex) {
        return [hex] {
            const std::string b = Bytes(hex);
            EmberDecodeObjectIdentifier(reinterpret_cast<const uint8_t*>(b.data()), b.size());
        };
    };
    // Values sit just past a limit. 80 00 20 .. 01 has a 54-bit mantissa; 88 carries scale 2, so
    // 53 bits count as 55. Exponent 0401 is 1025, one above the largest, and FBFF is -1025, two
    // below zero once biased. 90 80 80 80 00 amounts to 2^32. The 32-octet time is 17 characters
    // plus 15 zeros. Month 13 and 1000 ms have the right shape and fail only when the date is
    // formed. Cut contents give the end-of-data code, not that of the type.
    const Case cases[] = {
        {"real zero mantissa", real("80 00 00"), eeEmber_InvalidReal},
        {"real no mantissa", real("80 00"), eeEmber_InvalidReal},
        {"real 54-bit mantissa", real("80 00 20 00 00 00 00 00 01"), eeEmber_InvalidReal},
        {"real 53 bits scaled by 2", real("88 00 1F FF FF FF FF FF FF"), eeEmber_InvalidReal},
        {"real nine mantissa octets", real("80 00 01 00 00 00 00 00 00 00 01"), eeEmber_InvalidReal},
        {"real exponent too large", real("81 04 01 01"), eeEmber_InvalidReal},
        {"real exponent too small", real("81 FB FF 01"), eeEmber_InvalidReal},
        {"real decimal form", real("03 31 2E 35"), eeEmber_InvalidReal},
        {"real NaN special", real("42"), eeEmber_InvalidReal},
        {"real exponent cut", real("81 00"), eeEmber_Eof},
        {"real exponent length octet missing", real("83"), eeEmber_Eof},
        {"integer empty", integer("", 4, eeEmber_InvalidInteger), eeEmber_InvalidInteger},
        {"long of nine octets", integer("00 01 02 03 04 05 06 07 08", 8, eeEmber_InvalidLong), eeEmber_InvalidLong},
        {"oid empty", oid(""), eeEmber_InvalidObjectIdentifier},
        {"oid one arc", oid("05"), eeEmber_Eof},
        {"oid arc over 32 bits", oid("90 80 80 80 00 01"), eeEmber_InvalidObjectIdentifier},
        {"time empty", time(""), eeEmber_InvalidTime},
        {"time of 32 octets", time("20240305070809.5Z" + std::string(15, '0')), eeEmber_InvalidTime},
        {"time month 13", time("20241305070809.5Z"), eeEmber_InvalidTime},
        {"time 1000 ms", time("20240305070809.1000Z"), eeEmber_InvalidTime},
        {"time letters", time("2024030507080x.5Z"), eeEmber_InvalidTime},
        {"time trailing text", time("20240305070809.5Zz"), eeEmber_InvalidTime},
        {"boolean empty", [] { EmberDecodeBoolean(nullptr, 0); }, eeEmber_InvalidBoolean},
    };
    for (const Case& c : cases) {
        try {
            c.decode();
            // Reached only when the decoder returned normally. An exception of another type is not
            // caught below and fails the test as well.
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const CEmber_Exception& e) {
            EXPECT_EQ(e.GetCode(), c.code) << c.name;
            EXPECT_EQ(e.GetText(), GetEmberErrorText(c.code)) << c.name;
        }
    }
    // What a peer may send beyond our own forms.
    const std::string plain = "20240305070809Z";
    // Without a fraction the milliseconds are 0, so the result lies exactly the sample's 5 ms
    // below it.
    EXPECT_EQ(EmberParseTime(reinterpret_cast<const uint8_t*>(plain.data()), plain.size()),
              ember_test::SampleTime() - 5 * kTicksPerMillisecond);
    const std::string scaled = Bytes("84 00 01");  // mantissa 1 scaled by 2: still 1.0
    EXPECT_EQ(EmberDecodeReal(reinterpret_cast<const uint8_t*>(scaled.data()), scaled.size()), 1.0);
    // The low bits of 83 are 3, so 01 is the exponent's octet count, 00 the exponent and the last
    // 01 the mantissa. The own encoder has no use for this form, as its exponents fit two octets.
    const std::string longExponent = Bytes("83 01 00 01");  // exponent length in its own octet
    EXPECT_EQ(EmberDecodeReal(reinterpret_cast<const uint8_t*>(longExponent.data()), longExponent.size()), 1.0);
}

}  // namespace
