// Gadget tree, reflection hub and conversions. Targets: a provider's tree of 10,000 parameters in
// 10 nodes applied (every parameter found or made by its gadget, then its definition and value
// applied from an own-tree element) under 100 ms; PublishInteger of a target three levels deep,
// up to the frame a client's link sends (encoded once), under 5 us; one formula or calculator
// evaluation under 1 us.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ember/ember_container.h"
#include "ember/ember_io.h"
#include "gadgets/gadget.h"
#include "gadgets/gadget_formula.h"
#include "gadgets/gadget_parameter.h"
#include "gadgets/reflect_hub.h"
#include "model/matrix.h"

namespace
{

constexpr int kNodes = 10;
constexpr int kParametersPerNode = 1000;

/// The elements a partner's tree delivers for one node's parameters.
std::vector<std::unique_ptr<CGlow_Parameter>> MakeElements()
{
    std::vector<std::unique_ptr<CGlow_Parameter>> elements;
    char text[32];
    for (int i = 0; i < kParametersPerNode; ++i)
    {
        auto element = std::make_unique<CGlow_Parameter>(static_cast<uint32_t>(i));
        std::snprintf(text, sizeof text, "Gain %04d", i);
        element->AddIdentifier(text);
        element->AddDescription(text);
        element->AddFormat("%.1f\xC2\xB0\ndB");
        element->SetRange(-60.0, 10.0);
        element->AddWritable(true);
        element->AddReal(kEmberClassApplication, eeEmberField_Value, -0.5 * i);
        elements.push_back(std::move(element));
    }
    return elements;
}

/// The connector's receive path for one tree: nodes and parameters found or made, each element
/// applied.
void ApplyTree(CMatrix& root, const std::vector<std::unique_ptr<CGlow_Parameter>>& elements)
{
    CGadget* top = FindOrCreateGadget(root, nullptr, "Provider");
    char name[16];
    for (int n = 0; n < kNodes; ++n)
    {
        std::snprintf(name, sizeof name, "node%d", n);
        CGadget* node = top->FindOrCreateChild(n, name);
        for (const auto& element : elements)
        {
            std::string identifier;
            CEmber_Container::GetChildString(element.get(), eeEmberField_Identifier, kEmberClassApplication, identifier);
            CGadget_Parameter* parameter =
                node->FindOrCreateParameter(static_cast<int32_t>(element->GetTagNumber()), identifier);
            parameter->ApplyOwnTreeParameter(*element);
        }
    }
}

void GadgetTreeOf10000ParametersAppliedFresh(benchmark::State& state)
{
    const auto elements = MakeElements();
    for (auto _ : state)
    {
        state.PauseTiming();
        auto root = std::make_unique<CMatrix>();
        state.ResumeTiming();
        ApplyTree(*root, elements);
        state.PauseTiming();
        root.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(GadgetTreeOf10000ParametersAppliedFresh)->Unit(benchmark::kMillisecond);

void GadgetTreeOf10000ParametersAppliedAgain(benchmark::State& state)
{
    const auto elements = MakeElements();
    CMatrix root;
    ApplyTree(root, elements);
    for (auto _ : state)
        ApplyTree(root, elements);
}
BENCHMARK(GadgetTreeOf10000ParametersAppliedAgain)->Unit(benchmark::kMillisecond);

// One client: the frame encoded as its link would send it.
size_t g_Sent = 0;
void EncodeForOneClient(const CEmber_Frame& frame)
{
    CEmber_Output_Memory out;
    frame.Encode(out);
    g_Sent += out.GetCount();
}

class CPublisher : public CReflectTarget
{
public:
    bool HandleRequest(CReflectHub*, const CEmber_Node&, CEmber_Container&) override { return true; }
};

void ReflectPublishIntegerThreeLevels(benchmark::State& state)
{
    const ReflectBroadcaster previous = CReflectHub::SetBroadcaster(&EncodeForOneClient);
    CPublisher target;
    CReflectHub::RegisterTarget(&target, "Modules\nStudio\nFader");
    int32_t value = 0;
    for (auto _ : state)
        target.PublishInteger(7, ++value);
    CReflectHub::UnregisterTarget(&target);
    CReflectHub::SetBroadcaster(previous);
    benchmark::DoNotOptimize(g_Sent);
}
BENCHMARK(ReflectPublishIntegerThreeLevels);

void GadgetFormulaCompiledEvaluation(benchmark::State& state)
{
    const auto program = CompileGadgetFormula("(20*log($/2)+sqrt(abs($))^2)");
    double x = 1.0;
    for (auto _ : state)
    {
        x += 1.0;
        benchmark::DoNotOptimize(EvaluateGadgetFormula(*program, x));
    }
}
BENCHMARK(GadgetFormulaCompiledEvaluation);

/// A parameter's formula with its lock and preparation: an Ember+ formula or a calculator program.
void GadgetFormulaOfAParameter(benchmark::State& state, const char* text)
{
    CGadget_ParameterFormula formula;
    formula.SetText(text);
    double x = 1.0;
    for (auto _ : state)
    {
        x += 1.0;
        benchmark::DoNotOptimize(formula.Evaluate(x));
    }
}
BENCHMARK_CAPTURE(GadgetFormulaOfAParameter, EmberPlus, "($/10-3)");
BENCHMARK_CAPTURE(GadgetFormulaOfAParameter, Calculator, "32-1.8/R");

}  // namespace

BENCHMARK_MAIN();
