/*
 * Offers connect requests to the summing module and checks the connects it asks for, whether it
 * took the request over, and the trace text. The fixture sets up one virtual target and two sums.
 * Select then plays the router: it applies what the module put into the sink, so that the next
 * selection finds the sums fed. Take empties the sink between steps, so each check sees the
 * connects made since the last one.
 */
#include "modules/summing_matrix_control.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/test_support.h"
#include "modules/module_test_support.h"

namespace summing_matrix_control_test {

using module_test::Names;
using Strings = std::vector<std::string>;

class SummingMatrixControl : public module_test::CModuleFixture
{
protected:
    void SetUp() override
    {
        CModuleFixture::SetUp();
        m_Virtual = Target("Virtual");
        m_Idle = Source("Silence");
        // The flag makes a sum fed by Silence count as free, which the second selection relies on.
        m_Idle->SetBlindSource(true);
        m_Mic1 = Source("Mic 1");
        m_Mic2 = Source("Mic 2");
        m_Mic3 = Source("Mic 3");
        m_Module = AddModule<CModule_SumMatrixControl>("Mix");
        m_Module->SetVirtualTarget(m_Virtual);
        for (int i = 0; i < 2; ++i)
        {
            m_Sums.push_back(Target("Sum " + std::to_string(i + 1)));
            m_Sums.back()->SetDisconnectSource(m_Idle);
            m_Module->SetSummingTarget(i, m_Sums.back());
        }
        // Sum 1 gets no feed here while Sum 2 is fed by the idle source, so both kinds of free sum
        // are covered.
        Switch(m_Sums[1], m_Idle);
    }
    /// The selection offered, and the module's requests applied as the router would.
    bool Select(CmSignal* source, uint64_t mask = kAllSlots)
    {
        const bool taken = Offer(m_Virtual, source, mask);
        // Peek leaves the connects in the sink for the test to check with Take. Connects not taken
        // are applied again by the next Select.
        for (const module_test::SConnect& c : m_Sink.Peek())
            Switch(c.target, c.source);
        return taken;
    }

    CmSignal* m_Virtual = nullptr;
    CmSignal* m_Idle = nullptr;
    CmSignal* m_Mic1 = nullptr;
    CmSignal* m_Mic2 = nullptr;
    CmSignal* m_Mic3 = nullptr;
    std::vector<CmSignal*> m_Sums;
    CModule_SumMatrixControl* m_Module = nullptr;
};

TEST_F(SummingMatrixControl, ASelectionGoesToTheFirstFreeSumAndASecondOneTakesItOff)
{
    EXPECT_FALSE(Select(m_Mic1)) << "the selection itself is executed too";
    EXPECT_EQ(Names(m_Sink.Take()), (Strings{"Sum 1 <- Mic 1"}));
    EXPECT_FALSE(Select(m_Mic2));
    EXPECT_EQ(Names(m_Sink.Take()), (Strings{"Sum 2 <- Mic 2"})) << "fed by an idle source counts as free";
    // Offer, not Select: the disconnect is inspected but not applied to the matrix.
    EXPECT_FALSE(Offer(m_Virtual, m_Mic1));
    const std::vector<module_test::SConnect> off = m_Sink.Take();
    ASSERT_EQ(off.size(), 1u);
    EXPECT_TRUE(off[0].disconnect);
    EXPECT_EQ(off[0].target, m_Sums[0]) << "the summed source is taken off again";
    EXPECT_EQ(off[0].requester, m_Module);
}

TEST_F(SummingMatrixControl, WithEverySumBusyOrForACutTheSelectionIsSwallowedAndTraced)
{
    Select(m_Mic1);
    Select(m_Mic2);
    m_Sink.Take();
    test_support::TraceCapture trace;
    EXPECT_TRUE(Offer(m_Virtual, m_Mic3));
    EXPECT_TRUE(m_Sink.Take().empty());
    EXPECT_NE(trace.Text().find("SumMatrixControl: Mix - Swallowed (No Free Summing Target): "), std::string::npos);
    // Both sums are still busy, yet the reason traced is the cut.
    EXPECT_TRUE(Offer(m_Virtual, m_Mic3, ~CModule::kInterceptableBit));
    EXPECT_NE(trace.Text().find("SumMatrixControl: Mix - Swallowed (Cut or Automation): "), std::string::npos);
}

TEST_F(SummingMatrixControl, ItsOwnRequestsAreExecuted)
{
    // The request names the module as its requester. Were it deferred, the module's own connect
    // would not reach the sum.
    CQueued_ConnectOutbound own(m_Module, m_Sums[0], m_Mic1);
    EXPECT_FALSE(IsRequestDeferredByModules(m_Sums[0], &own));
    EXPECT_TRUE(m_Sink.Take().empty());
}

TEST_F(SummingMatrixControl, StoredWithItsTargets)
{
    const std::filesystem::path path = m_Folder.Path() / "Sum.zez";
    ASSERT_TRUE(Document().SaveToFile(path));
    ASSERT_EQ(Document().OnCloseDocument(), CMatrix_Document::ECloseResult::Closed);
    ASSERT_TRUE(Document().OnOpenDocument(path));
    // Looked up afresh in the reopened document, because m_Module was obtained before the close.
    auto* module = DynamicDowncast<CModule_SumMatrixControl>(Root().GetModules().GetHead());
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->GetVirtualTarget()->GetName(), "Virtual");
    ASSERT_EQ(module->GetSummingTargetCount(), 2);
    EXPECT_EQ(module->GetSummingTarget(1)->GetName(), "Sum 2");
    EXPECT_EQ(module->GetReflectPath(), "Modules\n" + module->GetRsnIdentifier());
}

}  // namespace summing_matrix_control_test
