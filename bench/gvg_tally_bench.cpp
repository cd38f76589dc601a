// One Grass Valley tally calculation over 1,000 logical sources (the target: under 5 ms): 100
// physical outputs show logical sources that each reach a physical input through an engineering
// source, every tenth through an ME mixer's output of four contributing inputs; red of suite 1
// enabled on every output; 1,200 GPI inputs requested (200 physical, 1,000 logical), the "GPIs"
// thread applying them.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench_support.h"
#include "comm/admin_item.h"
#include "drivers/displays/gvg_tally.h"
#include "engine/queued_gpis.h"
#include "model/gpi_seam.h"

namespace {

// Feeds a driver a complete synthetic studio as XML text, then times its tally calculation alone.
// MakeDriver points the driver at the shared document, loads its settings and hands it messages
// wrapped by Etp, with definitions ahead of the messages that refer to them. The benchmark then
// toggles enable outputs in that same document while the clock is stopped. Each call of the
// benchmark function builds a new driver, whereas the document comes from the shared scope.
std::string Etp(const std::string& body) { return "<ETP>" + body + "</ETP>"; }

std::unique_ptr<CSerial_Tally_GVG_EthernetTally> MakeDriver(CMatrix_Document& document)
{
    auto driver = std::make_unique<CSerial_Tally_GVG_EthernetTally>();
    CSerial_AdminAccess::Configuration(*driver) = &document;
    // Both attributes are set before LoadSettings so that it can read them. The enable base must
    // agree with the outputs the benchmark toggles, 5000 to 5099.
    driver->GetSettings().SetAttribute("Map Red-Tally Suite 1 Enable", "#5000");
    driver->GetSettings().SetAttribute("Map Red-Tally Suite 1 Signal", "#10000");
    driver->LoadSettings();
    std::string types = "<ConfigTypes><ME>";
    for (int i = 1; i <= 4; ++i)
        types += "<Input Num=\"" + std::to_string(i) + "\">I" + std::to_string(i) + "</Input>";
    types += "<Output Num=\"1\">PGM</Output></ME></ConfigTypes>";
    std::string vpes;
    std::string contributions;
    std::string inputs;
    std::string sources;
    std::string engineering;
    for (int s = 1; s <= 1000; ++s)
    {
        const std::string id = std::to_string(s);
        if (s % 10 == 0)
        {
            // This name ties four messages together: the suite's VPE list, both contribution maps
            // and the logical source's VPE_ID, so it must be spelled alike in all of them.
            const std::string me = "ME" + id;
            vpes += "<VPE Type=\"ME\"><Name>" + me + "</Name></VPE>";
            contributions += "<VPE Name=\"" + me + "\" Acquired=\"True\"><Output Name=\"PGM\"><Input>I1</Input>"
                             "<Input>I2</Input><Input>I3</Input><Input>I4</Input></Output></VPE>";
            inputs += "<VPE Name=\"" + me + "\" Acquired=\"True\">";
            // ME10 gets 9, 8, 7 and 6 on I1 to I4. With offsets of 1 to 4 the number is never a
            // multiple of ten, so no mixer feeds another.
            for (int i = 1; i <= 4; ++i)
                inputs += "<Input Name=\"I" + std::to_string(i) + "\">" + std::to_string(s - i) + "</Input>";
            inputs += "</VPE>";
            sources += "<LogSrc ID=\"" + id + "\"><VSrc SType=\"Eng\">1</VSrc><VPE_ID>" + me +
                       "</VPE_ID><OUT_ID>PGM</OUT_ID></LogSrc>";
        }
        else
            sources += "<LogSrc ID=\"" + id + "\"><VSrc SType=\"Eng\">" + id + "</VSrc></LogSrc>";
        // The remainder folds the 1,000 engineering sources onto the values 0 to 199, five to
        // each: 1, 201, 401, 601 and 801 all give 1.
        engineering += "<EngSrc ID=\"" + id + "\"><BNC_V>" + std::to_string(s % 200) + "</BNC_V></EngSrc>";
    }
    std::string outputs;
    // Output 0 shows source 10 and output 99 shows source 1000, so every output selects a
    // mixer-fed source; the plain ones come in through the mixers' inputs.
    for (int o = 0; o < 100; ++o)
        outputs += "<Output OutNum=\"" + std::to_string(o) + "\" LogSrc=\"" + std::to_string(10 * o + 10) +
                   "\" Suite=\"1\"/>";
    driver->HandleMessage(Etp("<Authentication><Protocol>GV Ethernet Tally</Protocol></Authentication>"));
    driver->HandleMessage(Etp("<Configuration><Type>FULL</Type>" + types + "<SuiteConfig Suite=\"1\">" + vpes +
                              "</SuiteConfig></Configuration>"));
    driver->HandleMessage(Etp("<EngineeringSourceMap><Type>FULL</Type>" + engineering + "</EngineeringSourceMap>"));
    driver->HandleMessage(Etp("<LogicalSourceMap Suite=\"1\"><Type>FULL</Type>" + sources + "</LogicalSourceMap>"));
    driver->HandleMessage(Etp("<VPEOutputContribution Suite=\"1\"><Type>FULL</Type>" + contributions +
                              "</VPEOutputContribution>"));
    driver->HandleMessage(Etp("<VPEInputContribution Suite=\"1\">" + inputs + "</VPEInputContribution>"));
    driver->HandleMessage(Etp("<OutputTally><Type>FULL</Type>" + outputs + "</OutputTally>"));
    return driver;
}

void BM_GvgCalculationOver1000Sources(benchmark::State& state)
{
    CMatrix_Document& document = bench::DocumentScope::Get().Document();
    std::unique_ptr<CSerial_Tally_GVG_EthernetTally> driver = MakeDriver(document);
    int level = 0;
    for (auto _ : state)
    {
        // Every enable GPO flips between the iterations, so each calculation changes every tally.
        state.PauseTiming();
        level ^= 1;
        for (uint32_t o = 0; o < 100; ++o)
            document.GetGpioState(eeGpiTable_Outputs, 5000 + o)->Apply(level, GetPreciseTime());
        // The clock restarts only here, so applying the 100 levels does not count towards the
        // calculation.
        state.ResumeTiming();
        driver->RunTallyCalculation();
    }
}
BENCHMARK(BM_GvgCalculationOver1000Sources)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return bench::RunBenchmarks<bench::DocumentScope>(argc, argv); }
