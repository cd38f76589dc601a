#pragma once

// Fixtures the own-tree tests share: encoding a node to bytes, a framing reader that takes
// every complete root and records every failure, and a frame that holds every kind of element.
// For test programs only.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/cx_time.h"
#include "ember/ember_container.h"
#include "ember/ember_reader.h"

namespace ember_test {

/// The node's encoding as a string of bytes.
inline std::string Encode(const CEmber_Node& node)
{
    CEmber_Output_Memory out;
    node.Encode(out);
    return out.ToString();
}

/// The node's dump.
inline std::string Dump(const CEmber_Node& node)
{
    CEmber_StringBuilder text;
    node.Dump(text, 0);
    return text.GetText();
}

/// A framing reader that takes each root when it completes, as a connection's reader does.
class RecordingReader : public CEmber_AsyncReader_Framing
{
public:
    using CEmber_AsyncReader_Framing::CEmber_AsyncReader_Framing;

    /// Feeds the bytes, `step` octets per block.
    void Feed(std::string_view bytes, size_t step = SIZE_MAX)
    {
        for (size_t i = 0; i < bytes.size(); i += step) {
            const size_t n = std::min(step, bytes.size() - i);
            ReadBlock(reinterpret_cast<const uint8_t*>(bytes.data() + i), n);
        }
    }
    /// The encodings of the roots taken so far.
    std::vector<std::string> RootBytes() const
    {
        std::vector<std::string> out;
        for (const auto& root : roots)
            out.push_back(Encode(*root));
        return out;
    }
    std::vector<int32_t> ErrorCodes() const
    {
        std::vector<int32_t> out;
        for (const auto& error : errors)
            out.push_back(error.first);
        return out;
    }

    std::vector<std::unique_ptr<CEmber_Container>> roots;
    std::vector<std::pair<int32_t, std::string>> errors;
    int completions = 0;
    bool takeRoots = true;

protected:
    void OnNodeComplete(CEmber_Node*) override
    {
        ++completions;
        if (takeRoots && HasCompleteRoot())
            roots.push_back(TakeRoot());
    }
    void OnError(const CEmber_Exception& failure) override { errors.emplace_back(failure.GetCode(), failure.GetText()); }
};

/// 2024-03-05 07:08:09.005 UTC as a file time.
inline uint64_t SampleTime()
{
    return CxTime::FromFields(CxTimeFields{2024, 3, 5, 7, 8, 9, 5})->GetValue();
}

/// A frame with nodes, parameters, a sequence, long tags and every leaf kind.
inline std::unique_ptr<CEmber_Frame> MakeRichFrame()
{
    auto frame = std::make_unique<CEmber_Frame>();
    auto* node = new CGlow_Node(1, frame.get());
    node->AddIdentifier("Audio");
    node->AddDescription("Mixer \xC3\xA9\xE2\x82\xAC");  // "é€"
    auto* parameter = new CGlow_Parameter(200, "Gain", node);
    parameter->AddIntegerValue(-12);
    parameter->SetRange(-128, 127);
    parameter->AddWritable(true);
    parameter->AddFormat("%d\xC2\xB0\ndB");
    auto* real = new CGlow_Parameter(7, node);
    real->AddReal(kEmberClassApplication, eeEmberField_Value, 0.5);
    real->SetFactor(-2.0);
    auto* sequence = new CEmber_Sequence(kEmberClassContext, 31, frame.get());
    sequence->AddChild(new CEmber_Leaf_Long(kEmberClassPrivate, 0x12345678, INT64_MIN));
    sequence->AddChild(new CEmber_Leaf_ObjectIdentifier(kEmberClassContext, 2, 0x0000000100000002ULL));
    sequence->AddChild(new CEmber_Leaf_Time(kEmberClassContext, 2, SampleTime()));
    const uint8_t bytes[] = {0x00, 0xFF, 0x7F, 0x80};
    sequence->AddChild(new CEmber_Leaf_ByteArray(kEmberClassApplication, 4, bytes, sizeof bytes));
    sequence->AddChild(new CEmber_Leaf_String(kEmberClassApplication, 5, std::nullopt));
    new CGlow_Special(eeEmberField_GetDirectory, frame.get());
    return frame;
}

}  // namespace ember_test
