/*
 * Offers connect requests to the module and checks two results: whether it took the request over,
 * which is what Offer returns, and which connects it made instead, read from m_Sink. The cases
 * cover the choice by GPI level, the mask and flag passed on, requests the module must leave
 * alone, empty slots and a reload from a saved document.
 */
#include "modules/source_replacement.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/test_support.h"
#include "modules/module_test_support.h"

namespace source_replacement_test {

using module_test::Names;
using Strings = std::vector<std::string>;

// X is the source to replace. Y is blocked by G1 as its first GPI and Z by G2 as its second, so
// both GPI positions are exercised, each with the other one missing.
class SourceReplacement : public module_test::CModuleFixture
{
protected:
    void SetUp() override
    {
        CModuleFixture::SetUp();
        m_T = Target("T");
        m_X = Source("X");
        m_Y = Source("Y");
        m_Z = Source("Z");
        m_W = Source("W");
        m_G1 = NewInput(1, "G1");
        m_G2 = NewInput(2, "G2");
        m_Module = AddModule<CModule_ConditionalSourceReplacement>("Line");
        m_Module->SetSourceToReplace(m_X);
        m_Module->SetReplacement(0, m_Y, m_G1, nullptr);
        m_Module->SetReplacement(1, m_Z, nullptr, m_G2);
    }
    void Set(CGpi* gpi, bool on)
    {
        Change(gpi, on ? 1 : 0);
        Run();
    }

    CmSignal* m_T = nullptr;
    CmSignal* m_X = nullptr;
    CmSignal* m_Y = nullptr;
    CmSignal* m_Z = nullptr;
    CmSignal* m_W = nullptr;
    CGpi* m_G1 = nullptr;
    CGpi* m_G2 = nullptr;
    CModule_ConditionalSourceReplacement* m_Module = nullptr;
};

TEST_F(SourceReplacement, TheFirstReplacementWhoseGpisAreOffIsConnectedInstead)
{
    struct SCase
    {
        bool g1;
        bool g2;
        bool deferred;
        Strings connects;
    };
    // In the last case G2 blocks Z, but Y comes earlier in the list and is free, so the result is
    // the same as with both GPIs off.
    const SCase cases[] = {
        {false, false, true, {"T <- Y"}},
        {true, false, true, {"T <- Z"}},
        {true, true, true, {}},  // every replacement blocked: deferred, nothing connected
        {false, true, true, {"T <- Y"}},
    };
    for (const SCase& c : cases)
    {
        // Both GPIs are set for each case, so no case depends on the levels the previous one left.
        Set(m_G1, c.g1);
        Set(m_G2, c.g2);
        EXPECT_EQ(Offer(m_T, m_X), c.deferred) << c.g1 << c.g2;
        EXPECT_EQ(Names(m_Sink.Take()), c.connects) << c.g1 << c.g2;
    }
}

TEST_F(SourceReplacement, TheReplacementKeepsTheLayerMaskAndCarriesTheModuleFlag)
{
    // Bits 0, 1 and 63 put something in both 32-bit halves and set the sign bit of the upper one,
    // so a lost half or a sign extension would show in the mask.
    const uint64_t mask = 0x8000'0000'0000'0003ull;
    ASSERT_TRUE(Offer(m_T, m_X, mask));
    const std::vector<module_test::SConnect> connects = m_Sink.Take();
    // Must hold before the element is accessed, hence ASSERT instead of EXPECT.
    ASSERT_EQ(connects.size(), 1u);
    EXPECT_EQ(connects[0].Mask(), mask);
    EXPECT_EQ(connects[0].flags, CModule::kModuleRequestFlag);
    EXPECT_EQ(connects[0].requester, m_Module);
}

TEST_F(SourceReplacement, OtherRequestsAreTracedAndLeftAloneAndModuleRequestsAreNotLookedAt)
{
    test_support::TraceCapture trace;
    // Y is a replacement, but here it is the target and the source is W. The request is traced and
    // then refused because its source is not X.
    EXPECT_FALSE(Offer(m_Y, m_W)) << "a request touching a replacement";
    EXPECT_NE(trace.Text().find("ConditionalSourceReplacement: Line - Deferral: "), std::string::npos);
    // The first capture already contains a matching line, so the absence of one has to be checked
    // in a new capture.
    test_support::TraceCapture second;
    EXPECT_FALSE(Offer(m_T, m_X, kAllSlots, CModule::kModuleRequestFlag));
    EXPECT_EQ(second.Text().find("ConditionalSourceReplacement"), std::string::npos);
    EXPECT_TRUE(m_Sink.Take().empty());
}

TEST_F(SourceReplacement, AnEmptySlotIsSkippedAndWithNoneLeftTheTakeStaysDeferred)
{
    // Without GPIs the slot cannot be blocked, so passing over it is due to the missing
    // replacement alone.
    m_Module->SetReplacement(0, nullptr, nullptr, nullptr);
    ASSERT_TRUE(Offer(m_T, m_X));
    EXPECT_EQ(Names(m_Sink.Take()), (Strings{"T <- Z"}));
    m_Module->SetReplacement(1, nullptr, nullptr, nullptr);
    test_support::TraceCapture trace;
    EXPECT_TRUE(Offer(m_T, m_X));
    EXPECT_TRUE(m_Sink.Take().empty());
    EXPECT_NE(trace.Text().find("ConditionalSourceReplacement: Line - No replacement available for "),
              std::string::npos);
}

TEST_F(SourceReplacement, StoredWithItsReplacementsAndGpis)
{
    const std::filesystem::path path = m_Folder.Path() / "Replace.zez";
    ASSERT_TRUE(Document().SaveToFile(path));
    ASSERT_EQ(Document().OnCloseDocument(), CMatrix_Document::ECloseResult::Closed);
    ASSERT_TRUE(Document().OnOpenDocument(path));
    // The fixture's pointers belong to the closed document; module and signals are looked up in
    // the reopened one.
    auto* module = DynamicDowncast<CModule_ConditionalSourceReplacement>(Root().GetModules().GetHead());
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->GetSourceToReplace(), document_test::SignalNamed(Root(), "X"));
    ASSERT_EQ(module->GetReplacementCount(), 2);
    EXPECT_EQ(module->GetReplacement(1), document_test::SignalNamed(Root(), "Z"));
    ASSERT_NE(module->GetFirstGpi(0), nullptr);
    EXPECT_EQ(module->GetFirstGpi(0)->GetName(), "G1");
    // Null entries must keep their place in the stored lists. If they were dropped, G2 would move
    // to slot 0 and block Y instead of Z.
    EXPECT_EQ(module->GetFirstGpi(1), nullptr);
    ASSERT_NE(module->GetSecondGpi(1), nullptr);
    EXPECT_EQ(module->GetSecondGpi(1)->GetName(), "G2");
}

}  // namespace source_replacement_test
