// The gadget connector's receive path, from the S101 bytes of a provider's messages on.
// Targets: a provider tree of 10,000 parameters in 100 nodes applied (gadgets and parameters made
// and their values taken) in under 200 ms; a matrix message of 1,000 connections reported in
// under 20 ms. The second stops at the router base's report (the engine's request queue is not
// timed), as its name says.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "ember/glow_codec.h"
#include "ember/s101_codec.h"
#include "gadgets/gadget.h"
#include "gadgets/gadget_connector.h"
#include "model/matrix.h"

namespace gadget_connector_bench {

using Bytes = std::vector<uint8_t>;

/// The connector on a configuration root of its own; reports are counted.
class CBenchConnector final : public CSerial_XSwitch_GadgetConnector
{
public:
    // Takes a borrowed pointer: the connector never deletes the root, so the root has to outlive
    // it.
    explicit CBenchConnector(CMatrix* root) : m_pRoot(root) {}
    // Whatever number is passed in, the answer is the one root given to the constructor.
    CMatrix* GetDocumentMatrix(uint32_t) override { return m_pRoot; }
    // Ignores its arguments and only counts the call; the ticket is taken by value, so it is
    // destroyed with the call.
    void ReportCrosspoint(int, int, int, int, std::unique_ptr<CxTicket>, bool) override { ++reports; }
    size_t reports = 0;

private:
    CMatrix* m_pRoot;
};

/// The message as a provider sends it: EmBER packages of 1024 payload bytes, each S101-framed.
Bytes Frames(const SGlowRoot& message)
{
    const Bytes payload = GlowEncode(message);
    Bytes out;
    // A payload of 2,500 bytes goes out as packets of 1024, 1024 and 452 bytes, flagged 0x80, 0
    // and 0x40. A payload that fits into one packet gets both flags, 0xC0, and an empty one would
    // give no frame at all.
    for (size_t offset = 0; offset < payload.size(); offset += 1024) {
        const size_t count = std::min<size_t>(1024, payload.size() - offset);
        uint8_t flags = 0;
        if (offset == 0)
            flags |= 0x80;
        if (offset + count == payload.size())
            flags |= 0x40;
        // The nine header bytes are repeated in front of every packet and come on top of the 1024;
        // only the flags differ from packet to packet.
        Bytes packet = {0x00, 0x0E, 0x00, 0x01, flags, 0x01, 0x02, 0x14, 0x02};
        packet.insert(packet.end(), payload.begin() + static_cast<ptrdiff_t>(offset),
                      payload.begin() + static_cast<ptrdiff_t>(offset + count));
        const Bytes frame = S101EncodeFrame(packet.data(), packet.size());
        out.insert(out.end(), frame.begin(), frame.end());
    }
    return out;
}

void ProviderTreeOf10000ParametersIn100NodesApplied(benchmark::State& state)
{
    SGlowRoot tree;
    // Parameter numbers and identifiers start again at 0 in each node, so a parameter is told
    // apart only together with its node: 100 x 100 = 10,000.
    for (int n = 0; n < 100; ++n) {
        SGlowElement node = SGlowElement::Node(n);
        node.identifier = "Node " + std::to_string(n);
        for (int p = 0; p < 100; ++p) {
            SGlowElement parameter = SGlowElement::Parameter(p);
            // The contents are optional and must exist before the fields below are written through
            // them.
            parameter.parameter.emplace();
            parameter.parameter->identifier = "Parameter " + std::to_string(p);
            parameter.parameter->value = SEmberPlus_Value::Integer(p);
            parameter.parameter->minimum = SEmberPlus_Value::Integer(0);
            parameter.parameter->maximum = SEmberPlus_Value::Integer(1000);
            parameter.parameter->access = eeEmberPlusAccess_ReadWrite;
            parameter.parameter->type = eeEmberPlusType_Integer;
            node.AddChild(std::move(parameter));
        }
        tree.elements.push_back(std::move(node));
    }
    const Bytes bytes = Frames(tree);
    size_t parameters = 0;
    for (auto _ : state) {
        // Every pass gets an empty root and a new connector, so the gadgets are made each time and
        // not merely found again from the pass before.
        state.PauseTiming();
        auto root = std::make_unique<CMatrix>();
        auto connector = std::make_unique<CBenchConnector>(root.get());
        state.ResumeTiming();
        connector->ReceiveBlock(bytes.data(), bytes.size());
        state.PauseTiming();
        // Set back on each pass, so the check after the loop sees the last pass alone; without a
        // gadget root it stays 0 and the run is reported as failed.
        parameters = 0;
        if (CGadget* gadgets = connector->GetGadgetRoot())
            for (CGadget* node : gadgets->GetChildren())
                parameters += node->GetParameterCount();
        // The connector goes first because it holds a plain pointer to the root; the gadget tree
        // is then detached while the root still exists.
        connector.reset();
        root->SetGadgetTree(nullptr);
        root.reset();
        state.ResumeTiming();
    }
    if (parameters != 10'000)
        state.SkipWithError("the tree was not applied");
    state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(ProviderTreeOf10000ParametersIn100NodesApplied)->Unit(benchmark::kMillisecond);

void MatrixOf1000ConnectionsReportedUpToTheRouterBase(benchmark::State& state)
{
    // Declared before the connector, so it is destroyed after it.
    CMatrix root;
    CBenchConnector connector(&root);
    // The path is made of the identifiers given below to node 1 ("Router") and its matrix 2
    // ("Video").
    connector.GetSettings().SetAttribute("Layer-00/Oid", "/Router/Video");
    connector.OnDocumentAttached();
    SGlowRoot tree;
    SGlowElement router = SGlowElement::Node(1);
    router.identifier = "Router";
    SGlowElement matrix;
    matrix.type = eeGlow_Matrix;
    matrix.number = 2;
    matrix.matrix.emplace();
    matrix.matrix->identifier = "Video";
    router.AddChild(matrix);
    tree.elements.push_back(router);
    // This untimed message brings the names along with the numbers; the timed one addresses the
    // matrix by its numbers 1 and 2 alone.
    const Bytes walk = Frames(tree);
    connector.ReceiveBlock(walk.data(), walk.size());

    SGlowRoot connections;
    SGlowElement qualified = SGlowElement::QualifiedMatrix({1, 2});
    qualified.connections.emplace();
    // Sources run against the targets: target 0 takes source 999 and target 999 takes source 0, so
    // each source is used once.
    for (int target = 0; target < 1000; ++target)
        qualified.connections->push_back({target, std::vector<int32_t>{999 - target}, std::nullopt, std::nullopt});
    connections.elements.push_back(qualified);
    const Bytes bytes = Frames(connections);
    for (auto _ : state) {
        // Without this the count would add up over the passes. The same bytes arrive every time,
        // so the check below also needs unchanged connections to be reported again.
        connector.reports = 0;
        connector.ReceiveBlock(bytes.data(), bytes.size());
    }
    if (connector.reports != 1000)
        state.SkipWithError("the connections were not reported");
}
BENCHMARK(MatrixOf1000ConnectionsReportedUpToTheRouterBase)->Unit(benchmark::kMillisecond);

}  // namespace gadget_connector_bench

BENCHMARK_MAIN();
