// The report lines of router drivers ("X-Switch: T:..., S:..." for a crosspoint the device
// reports) follow the connection's "Trace": false keeps them out of the trace (the report is
// applied all the same), true writes them as their topic says. One row per driver, covering the
// three forms the drivers trace their reports in (the inbound-connects topic, the formatted
// lines, a coloured text).
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "core/test_support.h"
#include "core/trace.h"
#include "drivers/routers/etl.h"
#include "drivers/routers/harris_lrc.h"
#include "drivers/routers/nti.h"
#include "drivers/routers/router_driver_test_support.h"
#include "drivers/routers/studer_tdm56.h"
#include "drivers/routers/thomson_sc400.h"
#include "model/layer.h"

namespace router_report_trace_test {

using router_driver_test::SReport;
using Reports = std::vector<SReport>;

template <class Row>
class RouterReportTraceTest : public router_driver_test::DriverFixture<router_driver_test::Recording<typename Row::Driver>>
{
public:
    using Driver = router_driver_test::Recording<typename Row::Driver>;

    CmLayer* Layer(const std::string& name, int32_t slots) { return this->MakeLayer(name, slots); }
    void Signals(CmLayer* layer, int count)
    {
        for (int i = 0; i < count; ++i)
        {
            this->MakeTarget(layer->GetName() + " T" + std::to_string(i), layer);
            this->MakeSource(layer->GetName() + " S" + std::to_string(i), layer);
        }
    }
    Driver& Attach(const std::string& name, const std::vector<CmLayer*>& layers)
    {
        return this->AttachDriver(name, layers, {});
    }
    Driver& Get() { return *this->driver; }

    /// The row's driver made and brought to where it reports, its connection's "Trace" set to
    /// `trace`, then the row's frame fed with the trace's topics on: what the trace wrote then.
    std::string TracedAfterTheReport(bool trace)
    {
        Row::Prepare(*this);
        Get().TakeReports();
        Get().SetTrace(trace);
        const uint32_t flags = g_DebugFlags.load();
        SetDebugFlags(flags | 1u | CSerial_XSwitch::kTraceInboundConnects);
        std::string traced;
        {
            test_support::TraceCapture capture;
            Get().Feed(Row::Frame());
            traced = capture.Text();
        }
        SetDebugFlags(flags);  // the tests after it trace with the flags they found
        EXPECT_EQ(Get().TakeReports(), Row::Expected()) << "the report is applied whatever the trace";
        return traced;
    }

private:
    test_support::TempFolder m_Folder{"mv-report-trace"};
    test_support::ScopedEnv m_Home{"MORVANTIS_HOME", m_Folder.Path().string()};
};

// ---- the rows -----------------------------------------------------------------------------------

struct Sc400Row  // the inbound-connects topic
{
    using Driver = CSerial_XSwitch_Thomson_SC400;
    template <class Test>
    static void Prepare(Test& test)
    {
        test.Attach("SC400", {test.Layer("V", 8)});
        test.Get().OnDocumentAttached();
    }
    static std::string Frame() { return "ZR0120341\r"; }
    static Reports Expected() { return {{12, 34, 0}}; }
    static constexpr const char* kLine = "SC400 - X-Switch: T:0012, S:0034, M:00 - Jupiter";
};

struct HarrisLrcRow  // the inbound-connects topic, after the names are learnt
{
    using Driver = CSerial_XSwitch_Harris_LRC;
    template <class Test>
    static void Prepare(Test& test)
    {
        test.Attach("LRC", {test.Layer("V", 8)});
        auto& driver = test.Get();
        driver.Initialize();
        driver.LoadSettings();
        driver.OnConnected();
        driver.Feed("~CHANNELS%NAME${V}\\");
        driver.Feed("~DEST%Q${CHANNELS};CHANNELS${V};I${MON 1};I${MON 2}\\");
        driver.Feed("~SRC%Q${CHANNELS};CHANNELS${V};I${CAM 1};I${CAM 2}\\");
    }
    static std::string Frame() { return "~XPOINT%D${MON 2};S${CAM 2}\\"; }
    static Reports Expected() { return {{1, 2, 0}}; }
    static constexpr const char* kLine = "LRC - X-Switch: T:0001, S:0002, M:00 - Harris LRC";
};

struct NtiRow  // the formatted lines
{
    using Driver = CSerial_XSwitch_NTI;
    template <class Test>
    static void Prepare(Test& test)
    {
        test.Attach("NTI", {test.Layer("V", 8)}).LoadSettings();
        test.Get().OnDocumentAttached();
    }
    static std::string Frame() { return "pc03:07\r"; }
    static Reports Expected() { return {{2, 6, 0}}; }
    static constexpr const char* kLine = "NTI: X-Switch: T:0002, S:0006, L:-- - NTI";
};

struct EtlRow  // the formatted lines, two reports in one status
{
    using Driver = CSerial_XSwitch_ETL;
    template <class Test>
    static void Prepare(Test& test)
    {
        CmLayer* layer = test.Layer("V", 16);
        test.Signals(layer, 16);
        test.Attach("ETL", {layer}).LoadSettings();
    }
    static std::string Frame() { return CSerial_XSwitch_ETL::Frame("01STATUS:3,0,12"); }
    static Reports Expected() { return {{0, 2, 0}, {2, 11, 0}}; }
    static constexpr const char* kLine = "ETL: X-Switch: T:0002, S:0011, L:-- - ETL";
};

struct StuderTdm56Row  // a coloured text, once the router has answered
{
    using Driver = CSerial_XSwitch_Studer_TDM56;
    template <class Test>
    static void Prepare(Test& test)
    {
        test.Attach("TDM", {test.Layer("A", 64)}).LoadSettings();
        auto& driver = test.Get();
        driver.OnTick(5000);
        driver.Feed("<==  0,1\nACK\n\r");
        driver.OnTick(200);
    }
    static std::string Frame() { return "<==  1F,45\n"; }
    static Reports Expected() { return {{31, 5, 0}}; }
    static constexpr const char* kLine = "TDM: X-Switch: T:0031, S:0005, L:-- - Studer TDM-56";
};

using Rows = ::testing::Types<Sc400Row, HarrisLrcRow, NtiRow, EtlRow, StuderTdm56Row>;
/// The rows by their driver's name in the test names.
struct RowName
{
    template <class Row>
    static std::string GetName(int)
    {
        const std::string line = Row::kLine;
        std::string name;
        for (const char c : line.substr(line.rfind(" - ") + 3))
            if (std::isalnum(static_cast<unsigned char>(c)))
                name += c;
        return name;
    }
};
TYPED_TEST_SUITE(RouterReportTraceTest, Rows, RowName);

TYPED_TEST(RouterReportTraceTest, TraceFalseKeepsTheReportLinesOut)
{
    const std::string traced = this->TracedAfterTheReport(false);
    EXPECT_EQ(traced.find("X-Switch: T:"), std::string::npos) << traced;
}

TYPED_TEST(RouterReportTraceTest, TraceTrueWritesThem)
{
    const std::string traced = this->TracedAfterTheReport(true);
    EXPECT_NE(traced.find(TypeParam::kLine), std::string::npos) << traced;
}

}  // namespace router_report_trace_test
