// Interoperability: Debian's pyasn1 BER decoder (tests/interop/ember_pyasn1_oracle.py, run by
// /usr/bin/python3) decodes the frames the encoder writes to the structure and values the
// model holds. REAL and GeneralizedTime deviate from X.690 on purpose and are left to our own
// reader's tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/test_support.h"
#include "ember/ember_container.h"
#include "ember/ember_test_support.h"

namespace ember_interop_test {

// Drops the blanks that Hex puts between octets, so "A1 07" becomes "A107" and a whole frame is
// one word on its line.
std::string HexUpper(const std::string& bytes)
{
    std::string hex = test_support::Hex(bytes);
    hex.erase(std::remove(hex.begin(), hex.end(), ' '), hex.end());
    return hex;
}

/// The model's own account of a node, in the oracle's notation.
std::string Describe(const CEmber_Node& node)
{
    // The class sits in the top two bits of the tag octet, so the shift gives an index from 0 to
    // 3: application, 0x40, gives 1 and the letter A.
    static const char kLetters[4] = {'U', 'A', 'C', 'P'};
    std::string name = kLetters[node.GetTagClass() >> 6] + std::to_string(node.GetTagNumber());
    if (node.IsContainer()) {
        // Children are described recursively in list order. A context container 1 of type sequence
        // that holds the integer 7 under application tag 3 reads "C1:seq(A3:int:7)".
        std::string text = name + (node.GetType() == eeEmberType_Set ? ":set(" : ":seq(");
        bool first = true;
        for (const auto& child : node.GetChildList()) {
            text += (first ? "" : ",") + Describe(*child);
            first = false;
        }
        return text + ")";
    }
    if (const auto* b = dynamic_cast<const CEmber_Leaf_Boolean*>(&node))
        return name + ":bool:" + (b->GetValue() ? "1" : "0");
    // Goes through the shared integer base and its 64-bit getter, so the text shows the value and
    // not the width of the leaf.
    if (const auto* i = dynamic_cast<const CEmber_Leaf_IntegerBase*>(&node))
        return name + ":int:" + std::to_string(i->GetValue64());
    // Keeps an empty text apart from no text: under application tag 1 the first gives
    // "A1:text::z", the second "A1:text::-".
    if (const auto* s = dynamic_cast<const CEmber_Leaf_String*>(&node))
        return name + ":text:" + (s->HasText() ? HexUpper(s->GetText()) + ":z" : ":-");
    if (const auto* a = dynamic_cast<const CEmber_Leaf_ByteArray*>(&node))
        return name + ":bytes:" + HexUpper(std::string(a->GetBytes().begin(), a->GetBytes().end()));
    // Leaf kinds without a branch above, such as a real, end up here.
    return name + ":unexpected";
}

// Builds the sample frames. Their order matters, since the test pairs the n-th frame with the n-th
// line of the oracle's output.
std::vector<std::unique_ptr<CEmber_Frame>> OracleFrames()
{
    std::vector<std::unique_ptr<CEmber_Frame>> frames;
    auto add = [&frames](const std::function<void(CEmber_Frame&)>& build) {
        // Held by pointer, so a frame keeps its address when the vector grows.
        frames.push_back(std::make_unique<CEmber_Frame>());
        build(*frames.back());
    };
    add([](CEmber_Frame&) {});
    add([](CEmber_Frame& f) {
        auto* node = new CGlow_Node(1, &f);
        node->AddIdentifier("Audio");
        node->AddDescription("Mixer \xC3\xA9\xE2\x82\xAC \xC2\xB0");
        auto* p = new CGlow_Parameter(200, "Gain", node);
        p->AddIntegerValue(-12);
        p->SetRange(-128, 127);
        p->AddWritable(true);
        p->AddFormat("%d\xC2\xB0\ndB");
        p->AddEnumeration("Off\nOn");
        new CGlow_Special(eeEmberField_GetDirectory, &f);
    });
    // The numbers sit at the edges of the tag encoding: 30 is the last that fits the first octet,
    // 31 the first that does not, 127/128 and 16383/16384 are where one more base-128 octet is
    // needed, and 0x10000000 is the first to need five.
    add([](CEmber_Frame& f) {
        // Long tags of every class.
        for (uint32_t number : {30u, 31u, 127u, 128u, 200u, 16383u, 16384u, 0x10000000u, 0xFFFFFFFEu})
            f.AddChild(new CEmber_Sequence(kEmberClassContext, number));
        f.AddBoolean(kEmberClassPrivate, 0x12345678, false);
        f.AddInteger(kEmberClassApplication, 0xFFFFFFFE, 1);
    });
    add([](CEmber_Frame& f) {
        // Both length forms: 127, 200, 300 and 40000 octets of contents.
        for (size_t size : {size_t{120}, size_t{200}, size_t{300}, size_t{40000}}) {
            std::string data(size, '\0');
            // 31 is odd, so 256 neighbouring octets all differ and a lost or shifted octet shows
            // up in the comparison.
            for (size_t i = 0; i < size; ++i)
                data[i] = static_cast<char>(i * 31);
            // The size doubles as tag number, which gives the four containers different tags.
            auto* c = new CEmber_Sequence(kEmberClassContext, static_cast<uint32_t>(size), &f);
            c->AddChild(new CEmber_Leaf_ByteArray(kEmberClassApplication, 4,
                                                  reinterpret_cast<const uint8_t*>(data.data()), data.size()));
        }
        f.AddString(kEmberClassApplication, 1, std::string(200, 'x'));
    });
    add([](CEmber_Frame& f) {
        auto* set = new CEmber_Set(kEmberClassContext, 1, &f, true);
        // The set keeps its map and would refuse a repeated tag, so the numbers come from the
        // child count: 1 for the first value, 8 for the last. The values lie around the points
        // where an integer needs another octet, such as 127 and 128.
        for (int32_t v : {0, -1, 127, 128, -129, 32768, INT32_MIN, INT32_MAX})
            set->AddInteger(kEmberClassApplication, static_cast<uint32_t>(set->GetChildList().size() + 1), v);
        uint32_t number = 0;
        for (int64_t v : {INT64_MIN, INT64_MAX, int64_t{1} << 40})
            set->AddChild(new CEmber_Leaf_Long(kEmberClassPrivate, ++number, v));
        set->AddBoolean(kEmberClassContext, 1, true);
        set->AddBoolean(kEmberClassContext, 2, false);
    });
    add([](CEmber_Frame& f) {
        // A fallen-back dynamic container, an indefinite sequence, empty values.
        auto* dynamic = new CGlow_Parameter(3, &f);
        dynamic->AddIntegerValue(1);
        // Repeats the tag of the line before, which turns the parameter from a set into a
        // sequence.
        dynamic->AddIntegerValue(2);
        auto* indefinite = new CEmber_Sequence(kEmberClassContext, 4, &f, true);
        indefinite->AddString(kEmberClassApplication, 1, "");
        indefinite->AddChild(new CEmber_Leaf_String(kEmberClassApplication, 2, std::nullopt));
        indefinite->AddChild(new CEmber_Leaf_ByteArray(kEmberClassApplication, 3, nullptr, 0));
        new CGlow_Node(5, indefinite);
    });
    return frames;
}

/// Runs the oracle on the file and returns what it printed; `status` gets its exit status.
std::string RunOracle(const std::filesystem::path& file, int& status)
{
    return test_support::RunProgram(
        {"/usr/bin/python3", test_support::SourceDir() + "/tests/interop/ember_pyasn1_oracle.py", file.string()},
        status);
}

TEST(EmberInteropTest, PyAsn1DecodesEveryFrameToTheModelsStructure)
{
    test_support::TempFolder folder("ember-interop");
    const auto frames = OracleFrames();
    std::vector<std::string> expected;
    {
        // The inner block closes the stream, so the whole file is written before the oracle opens
        // it.
        std::ofstream out(folder / "frames.hex");
        for (const auto& frame : frames) {
            out << HexUpper(ember_test::Encode(*frame)) << "\n";
            expected.push_back(Describe(*frame));
        }
    }
    int status = 0;
    const std::string output = RunOracle(folder / "frames.hex", status);
    // The status is in wait() form: the exit code counts only if the program ended by itself, so
    // death by a signal fails here too.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the oracle failed (python3-pyasn1 comes with scripts/install-deps.sh):\n"
        << output;
    std::istringstream lines(output);
    std::string line;
    for (const std::string& want : expected) {
        // A missing line ends the test, while a wrong one is only recorded, so one run reports all
        // frames that differ.
        ASSERT_TRUE(std::getline(lines, line)) << "no line for " << want;
        EXPECT_EQ(line, want);
    }
    // Output beyond the last frame is a failure as well.
    EXPECT_FALSE(std::getline(lines, line)) << line;
}

}  // namespace
