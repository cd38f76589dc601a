// Storing and loading many small configuration components through the configuration archive.
// Reports the time per component.

#include <benchmark/benchmark.h>

#include <memory>
#include <unordered_map>
#include <vector>

#include "core/commissioner.h"
#include "core/cx_archive.h"
#include "core/matrix_component.h"

namespace
{

// Measures writing and reading a flat list of components through CxArchive over a memory file.
// Source builds the components up front, and its Store writes a count followed by the objects. The
// store benchmark times that call, while the load benchmark reads one such byte image again in
// every iteration, into a new root and commissioner. CBenchComponent::Serialize defines the record
// for both directions, so its reads must mirror its writes.
constexpr int kComponents = 100'000;

// A configuration root reduced to its serial-number map and counters.
class BenchRoot : public IMatrixRoot
{
public:
    CMatrix* GetMatrix() override { return nullptr; }
    CMatrix_Document* GetDocument() override { return nullptr; }
    uint64_t NextRsn() override
    {
        // Numbers start at 1 and skip 0xFFFFFFFF: after 0xFFFFFFFE the next call returns
        // 0x100000000.
        if (++m_Counter == 0xFFFFFFFFu)
            ++m_Counter;
        return m_Counter;
    }
    uint32_t GetChangeCounter() override { return 1; }
    uint32_t NextChangeStamp() override { return 1; }
    CMatrix_Component* LookupRsn(RSN rsn) override
    {
        // Uses find, not operator[], so that looking up an unknown number leaves no null entry
        // behind.
        auto it = m_Map.find(rsn.GetValue());
        return it == m_Map.end() ? nullptr : it->second;
    }
    void AddToRsnMap(CMatrix_Component* component) override { m_Map[component->GetRsn().GetValue()] = component; }
    void RemoveFromRsnMap(CMatrix_Component* component) override
    {
        auto it = m_Map.find(component->GetRsn().GetValue());
        // AddToRsnMap lets a later component take over a number, so an entry is erased only while
        // it still points to this component.
        if (it != m_Map.end() && it->second == component)
            m_Map.erase(it);
    }
    void ForgetComponent(CMatrix_Component*) override {}
    void SetModifiedFlag() override {}
    void TouchComponent(CMatrix_Component*, uint64_t, int) override {}
    CMatrix_Component* GetNewestChanged() override { return m_Newest; }
    void SetNewestChanged(CMatrix_Component* component) override { m_Newest = component; }

private:
    uint64_t m_Counter = 0;
    std::unordered_map<uint64_t, CMatrix_Component*> m_Map;
    CMatrix_Component* m_Newest = nullptr;
};

}  // namespace

// A small component: its number, two values and a name.
class CBenchComponent : public CMatrix_Component
{
    MV_DECLARE_SERIAL(CBenchComponent)
public:
    int32_t m_Value = 0;
    uint16_t m_Flags = 0;
    std::string m_Name;

    void Serialize(CArchive& ar) override
    {
        // The cast is unchecked: Serialize must only be given a CxArchive.
        auto& cx = static_cast<CxArchive&>(ar);
        RSN rsn = GetRsn();
        cx.SerializeRsn(rsn);
        if (ar.IsStoring())
        {
            cx.AfterComponentBase(this);
            ar << m_Value << m_Flags << m_Name;
            return;
        }
        // When loading, the number read into the local copy is applied before AfterComponentBase
        // runs and before the fields are read.
        SetRsn(rsn);
        cx.AfterComponentBase(this);
        ar >> m_Value >> m_Flags >> m_Name;
    }
    void SerializeVia(CxArchive& ar) override { Serialize(ar); }
};
MV_IMPLEMENT_SERIAL(CBenchComponent, CMatrix_Component, 1)

namespace
{

struct Source
{
    // Declaration order matters: the commissioner holds the root's address, so the root is built
    // before it and destroyed after it.
    BenchRoot root;
    CMatrix_Commissioner commissioner{&root};
    std::vector<std::unique_ptr<CBenchComponent>> components;

    Source()
    {
        for (int i = 0; i < kComponents; ++i)
        {
            auto component = std::make_unique<CBenchComponent>();
            component->m_Value = i;
            component->m_Name = "Signal " + std::to_string(i);
            component->SetCommissioner(&commissioner);
            components.push_back(std::move(component));
        }
    }
    ~Source() { components.clear(); }

    std::vector<uint8_t> Store() const
    {
        CMemFile file;
        CxArchive ar(&file, CArchive::store, 4096);
        ar.WriteCount(components.size());
        for (const auto& component : components)
            ar.WriteObject(component.get());
        // Closing flushes the archive's buffer into the file; detaching earlier could lose the
        // last bytes.
        ar.Close();
        return file.Detach();
    }
};

void BM_StoreComponents(benchmark::State& state)
{
    Source source;
    size_t bytes = 0;
    for (auto _ : state)
        bytes = source.Store().size();
    state.SetItemsProcessed(state.iterations() * kComponents);
    state.counters["bytes"] = static_cast<double>(bytes);
    // Rate and invert together give seconds per component: 10 iterations in 2 s are 1,000,000
    // components, 500,000 per second, shown as 2 us.
    state.counters["per_component"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kComponents,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_StoreComponents)->Unit(benchmark::kMillisecond);

void BM_LoadComponents(benchmark::State& state)
{
    // The temporary Source is gone after this statement; only its bytes remain for the loop.
    const std::vector<uint8_t> data = Source().Store();
    for (auto _ : state)
    {
        BenchRoot root;
        CMatrix_Commissioner commissioner(&root);
        // Declared after the root and commissioner, so the loaded components are destroyed before
        // them on any exit.
        std::vector<std::unique_ptr<CObject>> loaded;
        loaded.reserve(kComponents);
        {
            CMemFile file(data);
            CxArchive ar(&file, CArchive::load, 4096);
            ar.SetCommissioner(&commissioner);
            const uint64_t count = ar.ReadCount(2);
            for (uint64_t i = 0; i < count; ++i)
                loaded.emplace_back(ar.ReadOwnedObject(CBenchComponent::GetThisClass()));
        }
        benchmark::DoNotOptimize(loaded.data());
        // Destroying the components is left out of the time, but the root and commissioner are
        // destroyed after timing resumes.
        state.PauseTiming();
        loaded.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kComponents);
    state.counters["per_component"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kComponents,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LoadComponents)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
