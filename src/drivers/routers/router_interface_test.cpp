/*
 * Exercises registration, the salvo broadcasts and the fit search with two fake routers that
 * record their calls and give the answers a test sets. The list under test is process-wide, so an
 * entry left behind by one test would change the results of the next and point to a destroyed
 * fake. The first test therefore removes its entry by hand, while the others register through
 * scoped objects.
 */
#include "drivers/routers/router_interface.h"

#include <gtest/gtest.h>

#include "drivers/routers/fake_router_test_support.h"
#include "model/model_test_support.h"

namespace router_interface_test {

using router_test::FakeRouter;
using router_test::ScopedRouterRegistration;
using Call = FakeRouter::Call;

class RouterInterfaceTest : public model_test::SignalFixture<>
{
protected:
    // The target is on a layer and the source on none, so swapping the two gives a pair that
    // FindRouterForSignal rejects.
    RouterInterfaceTest()
    {
        m_Layer = new CmLayer(Commissioner());
        m_Layer->SetTargetCount(2);
        m_Layer->ResizeSlots();
        m_Target = MakeTarget("T");
        m_Source = MakeSignal("S");
    }

    CmSignal* m_Target = nullptr;
    CmSignal* m_Source = nullptr;
    FakeRouter m_First{"first"};
    FakeRouter m_Second{"second"};
};

TEST_F(RouterInterfaceTest, RegistrationHoldsOneReferencePerEntry)
{
    EXPECT_TRUE(RegisterRouterInterface(&m_First));
    EXPECT_FALSE(RegisterRouterInterface(&m_First));
    EXPECT_FALSE(RegisterRouterInterface(nullptr));
    // The refused repeat must not take a reference, or the count would stay above 0 after the
    // single removal below.
    EXPECT_EQ(m_First.GetReferences(), 1);
    EXPECT_TRUE(UnregisterRouterInterface(&m_First));
    EXPECT_FALSE(UnregisterRouterInterface(&m_First));
    EXPECT_EQ(m_First.GetReferences(), 0);
}

TEST_F(RouterInterfaceTest, SalvoReachesEveryRouterInOrderAndAnyTakerCounts)
{
    ScopedRouterRegistration first(&m_First);
    ScopedRouterRegistration second(&m_Second);
    // The first router refuses and the second takes, so the true result below comes from the
    // second alone.
    m_First.SetTakes(false);

    BeginSalvoAll();
    EXPECT_TRUE(OfferConnectToRouters(m_Target, m_Source));
    // Now both refuse. The pair is swapped as well, so the two offers can be told apart in the
    // recorded calls.
    m_Second.SetTakes(false);
    EXPECT_FALSE(OfferConnectToRouters(m_Source, m_Target));
    EXPECT_FALSE(OfferConnectToRouters(nullptr, m_Source));
    ExecuteSalvoAll();

    // Two Connect entries for three offers: the one with a null target reaches no router. Both
    // fakes share this list because refusing a pair does not exclude a router from the later
    // steps.
    const std::vector<Call> expected{{Call::Begin},
                                     {Call::Connect, m_Target, m_Source},
                                     {Call::Connect, m_Source, m_Target},
                                     {Call::Execute}};
    EXPECT_EQ(m_First.GetCalls(), expected);
    EXPECT_EQ(m_Second.GetCalls(), expected);
}

TEST_F(RouterInterfaceTest, FindRouterForSignalTakesTheFirstServingRouter)
{
    ScopedRouterRegistration first(&m_First);
    ScopedRouterRegistration second(&m_Second);
    struct Case
    {
        int32_t firstFit;
        int32_t secondFit;
        int32_t expected;
    };
    // The last row fixes the precedence: registration order wins over the better fit, so a
    // mismatch followed by a valid router stays a mismatch.
    const Case cases[] = {
        {CInterface_XSwitch::kFitSkip, CInterface_XSwitch::kFitSkip, eeRouter_Offline},
        {CInterface_XSwitch::kFitSkip, CInterface_XSwitch::kFitLayerMismatch, eeRouter_LayerMismatch},
        {CInterface_XSwitch::kFitSkip, CInterface_XSwitch::kFitValid, eeRouter_Valid},
        {CInterface_XSwitch::kFitLayerMismatch, CInterface_XSwitch::kFitValid, eeRouter_LayerMismatch},
    };
    for (const Case& c : cases)
    {
        m_First.SetFit(c.firstFit);
        m_Second.SetFit(c.secondFit);
        EXPECT_EQ(FindRouterForSignal(m_Target, m_Source), c.expected) << c.firstFit << " " << c.secondFit;
    }
    // The loop above has already questioned this router; its record is emptied so that the check
    // below covers just the two invalid pairs, which must be rejected before a router is asked.
    m_First.ClearCalls();
    EXPECT_EQ(FindRouterForSignal(m_Source, m_Target), eeRouter_Invalid);  // the target has no layer
    EXPECT_EQ(FindRouterForSignal(m_Target, nullptr), eeRouter_Invalid);
    EXPECT_TRUE(m_First.GetFitQuestions().empty());
    EXPECT_STREQ(GetRouterFitName(eeRouter_Offline), "Offline");
    EXPECT_STREQ(GetRouterFitName(eeRouter_LayerMismatch), "LayerMismatch");
}

}  // namespace
