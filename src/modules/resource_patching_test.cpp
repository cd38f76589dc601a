/*
 * Exercises two modules that turn routing changes into connect requests. The pool module gives a
 * resource target to a source once that source is routed to a monitored target; the follow module
 * moves a monitored target to the source that carries the same signal as its link. Each test sets
 * up routing with Switch, lets the module react and reads its requests with m_Sink.Take, which
 * also empties the sink. A recorded request does not change the routing, so a test that wants the
 * patch carried out calls Switch itself.
 */
#include "modules/resource_patching.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "model/meta_object.h"
#include "modules/module_test_support.h"

namespace resource_patching_test {

using module_test::Names;
using Strings = std::vector<std::string>;

/// The connects without repeats (a routing change notifies a module more than once; each time it
/// plans from the routing it finds).
Strings Distinct(const Strings& names)
{
    // Keeps the order of first appearance, so {"A", "B", "A"} gives {"A", "B"} and comparisons
    // with an expected list still check the order.
    Strings distinct;
    for (const std::string& name : names)
        if (std::find(distinct.begin(), distinct.end(), name) == distinct.end())
            distinct.push_back(name);
    return distinct;
}

// Common routing for both module kinds: S1 and S2 are the monitored sources, M1 and M2 the
// monitored targets. Idle stays outside the view and serves as the source of unused signals.
class ResourcePatching : public module_test::CModuleFixture
{
protected:
    void SetUp() override
    {
        CModuleFixture::SetUp();
        m_Idle = Source("Idle");
        // A resource routed to a blind source counts as free, which is how the tests below make R1
        // and R2 available to the pool.
        m_Idle->SetBlindSource(true);
        m_S1 = Source("S1");
        m_S2 = Source("S2");
        m_M1 = Target("M1");
        m_M2 = Target("M2");
        m_Monitored = View({m_S1, m_S2}, {m_M1, m_M2});
    }
    // Attaches object to the signal's meta data under an alias. The aliases used here start with
    // the module's prefix, so an entry "P-Link" belongs to a module with SetPrefix("P").
    static void Alias(CmSignal* signal, const std::string& alias, CMatrix_Component* object)
    {
        signal->GetMeta(true)->AddEntry(object)->SetAlias(alias);
    }

    CmSignal* m_Idle = nullptr;
    CmSignal* m_S1 = nullptr;
    CmSignal* m_S2 = nullptr;
    CmSignal* m_M1 = nullptr;
    CmSignal* m_M2 = nullptr;
    CMatrix_ViewInformation* m_Monitored = nullptr;
};

class Mx33 : public ResourcePatching
{
protected:
    // The tests route their resources before calling this, so the module starts from that routing.
    // The monitored sources and targets go in as one view, the resources as the targets of a
    // second view without sources.
    void Make(std::vector<CmSignal*> resources)
    {
        m_Module = AddModule<CModule_Mx33>("Pool");
        m_Module->SetViews(m_Monitored, View({}, resources));
        m_Module->Refresh();
    }
    CModule_Mx33* m_Module = nullptr;
};

TEST_F(Mx33, ASourceInDemandTakesTheFreeResourceThatSwitchedFirst)
{
    CmSignal* r1 = Target("R1");
    CmSignal* r2 = Target("R2");
    Switch(r2, m_Idle);
    // Gives the two switches different times. R1 stands first in the resource list but R2 was
    // switched 5 earlier, so choosing R2 proves that the time decides and not the list order.
    m_Clock.Advance(5);
    Switch(r1, m_Idle);
    Make({r1, r2});
    Switch(m_M1, m_S1);
    const std::vector<module_test::SConnect> connects = m_Sink.Take();
    EXPECT_EQ(Distinct(Names(connects)), (Strings{"R2 <- S1"})) << "R2 switched earlier";
    ASSERT_FALSE(connects.empty());
    EXPECT_EQ(connects[0].requester, m_Module);
    // Nothing has carried out the request, so R2 is still routed to Idle. It is nevertheless no
    // longer counted: two free resources less one pending leaves 1.
    EXPECT_EQ(m_Module->GetFreeCount(), 1) << "R2 is taken by its pending request";
    Switch(m_M2, m_S1);  // a second target of the same source
    EXPECT_TRUE(m_Sink.Take().empty()) << "served already";
    EXPECT_EQ(m_Module->GetFreeCount(), 1);
}

TEST_F(Mx33, AReleasedResourceIsReusedAtOnceByANewDemand)
{
    CmSignal* black = Source("Black");
    black->SetBlindSource(true);
    CmSignal* r1 = Target("R1");
    r1->SetDisconnectSource(black);
    Switch(r1, m_Idle);
    Make({r1});
    Switch(m_M1, m_S1);
    EXPECT_EQ(Names(m_Sink.Take()), (Strings{"R1 <- S1"}));
    // Carries out the requested patch. Moving M1 to S2 then ends the demand for S1 and starts one
    // for S2 in the same change, so a single connect is expected and none to Black.
    Switch(r1, m_S1);
    Switch(m_M1, m_S2);
    EXPECT_EQ(Names(m_Sink.Take()), (Strings{"R1 <- S2"})) << "the planned release is replaced by the new patch";
    // X is not in the monitored view, so moving M1 to it ends the demand for S2 without creating a
    // new one.
    CmSignal* x = Source("X");
    Switch(r1, m_S2);
    Switch(m_M1, x);
    EXPECT_EQ(Names(m_Sink.Take()), (Strings{"R1 <- Black"})) << "released to its disconnect source";
}

TEST_F(Mx33, TheQuadPatchesFollowTheMetaEntries)
{
    CmSignal* r1 = Target("R1");
    CmSignal* q2t = Target("Q2T");
    CmSignal* q2s = Source("Q2S");
    CmSignal* q1s = Source("Q1S");
    CmSignal* q1t = Target("Q1T");
    // The resource's entries name the Q2 pair and the source's entries the Q1 pair. The patches
    // cross them: the Q2 target gets the Q1 source and the Q1 target gets the Q2 source, followed
    // by the resource itself. The list is compared without Distinct, so order and number both
    // matter.
    Alias(r1, "P-Q2-Target", q2t);
    Alias(r1, "P-Q2-Source", q2s);
    Alias(m_S1, "P-Q1-Source", q1s);
    Alias(m_S1, "P-Q1-Target", q1t);
    Switch(r1, m_Idle);
    Switch(q2t, m_Idle);
    Make({r1});
    m_Module->SetPrefix("P");
    Switch(m_M1, m_S1);
    EXPECT_EQ(Names(m_Sink.Take()), (Strings{"Q2T <- Q1S", "Q1T <- Q2S", "R1 <- S1"}));
}

TEST_F(Mx33, RoutingChangesActOnlyOnTheZoneMaster)
{
    CmSignal* r1 = Target("R1");
    Switch(r1, m_Idle);
    Make({r1});
    // R1 is free and S1 gets a real demand, so the zone role is the one thing that holds the
    // request back.
    m_Zone.master = false;
    Switch(m_M1, m_S1);
    EXPECT_TRUE(m_Sink.Take().empty());
}

TEST_F(Mx33, NoFreeResourceIsTracedAndServedLater)
{
    CmSignal* r1 = Target("R1");
    Switch(r1, m_S2);
    Make({r1});
    Switch(m_M2, m_S2);
    // Discards whatever the setup produced, so the next check sees the reaction to the demand for
    // S1 alone.
    m_Sink.Take();
    Switch(m_M1, m_S1);
    EXPECT_TRUE(m_Sink.Take().empty()) << "the only resource serves S2";
    // M2 was the last monitored target on S2. Its move frees R1, and S1, still waiting on M1, gets
    // it in the same reaction.
    Switch(m_M2, m_Idle);
    EXPECT_EQ(Names(m_Sink.Take()), (Strings{"R1 <- S1"}));
}

// M1 has a link and a disconnect source, M2 has neither, so the expected requests concern M1
// alone.
class Mx34 : public ResourcePatching
{
protected:
    void SetUp() override
    {
        ResourcePatching::SetUp();
        m_Black = Source("Black");
        m_M1->SetDisconnectSource(m_Black);
        m_Link = Target("Link 1");
        m_U = Source("U");
        Alias(m_M1, "P-Link", m_Link);
        m_Disable = NewInput(30, "Mx34 off");
        m_Module = AddModule<CModule_Mx34>("Follow");
        m_Module->SetViews(m_Monitored, nullptr);
        m_Module->SetPrefix("P");
        m_Module->SetDisableGpi(m_Disable);
        m_Module->Refresh();
    }
    void Set(CGpi* gpi, bool on)
    {
        Change(gpi, on ? 1 : 0);
        Run();
    }

    CmSignal* m_Black = nullptr;
    CmSignal* m_Link = nullptr;
    CmSignal* m_U = nullptr;
    CGpi* m_Disable = nullptr;
    CModule_Mx34* m_Module = nullptr;
};

TEST_F(Mx34, ATargetFollowsTheMonitoredSourceCarryingItsLinksSignal)
{
    // The link carries U and S2 then carries U too, so S2 is the monitored source that matches
    // M1's link.
    Switch(m_Link, m_U);
    Switch(m_S2, m_U);  // a routing change of a monitored source
    EXPECT_EQ(Distinct(Names(m_Sink.Take())), (Strings{"M1 <- S2"}));
    Switch(m_M1, m_S2);
    // Repeats the notification with M1 already on S2, which must not produce another request.
    Switch(m_S2, m_U);
    EXPECT_TRUE(m_Sink.Take().empty()) << "already there";
}

TEST_F(Mx34, AnIdleLinkDisconnectsTheTargetUnlessItIsDisconnected)
{
    Switch(m_M1, m_S1);
    Switch(m_Link, m_Idle);
    // The change of a monitored source triggers the evaluation; the idle link then sends M1 from
    // S1 to its disconnect source.
    Switch(m_S1, m_U);
    EXPECT_EQ(Distinct(Names(m_Sink.Take())), (Strings{"M1 <- Black"}));
    Switch(m_M1, m_Black);
    Switch(m_S1, m_Idle);
    EXPECT_TRUE(m_Sink.Take().empty());
}

TEST_F(Mx34, DisabledItPlansNothingAndEnabledItEvaluatesAfterAHundredMilliseconds)
{
    Set(m_Disable, true);
    Switch(m_Link, m_U);
    Switch(m_S2, m_U);
    EXPECT_TRUE(m_Sink.Take().empty());
    m_Zone.master = false;  // the evaluation after enabling runs on every server
    Set(m_Disable, false);
    // Checks both sides of the delay: nothing after 99 ms, the request at 100 ms. Without Distinct
    // the comparison also proves that it is made once.
    Advance(99);
    EXPECT_TRUE(m_Sink.Take().empty());
    Advance(1);
    EXPECT_EQ(Names(m_Sink.Take()), (Strings{"M1 <- S2"})) << "one forced evaluation";
}

TEST_F(Mx34, BothKindsAreStoredWithViewsPrefixAndGpi)
{
    auto* mx33 = AddModule<CModule_Mx33>("Pool");
    mx33->SetViews(m_Monitored, m_Monitored);
    mx33->SetPrefix("Q");
    const std::filesystem::path path = m_Folder.Path() / "Patch.zez";
    ASSERT_TRUE(Document().SaveToFile(path));
    ASSERT_EQ(Document().OnCloseDocument(), CMatrix_Document::ECloseResult::Closed);
    ASSERT_TRUE(Document().OnOpenDocument(path));
    // Reopening creates new objects, so both modules are looked up again. The fixture added the
    // Mx34 first, which puts it at the head and the pool at the tail.
    auto* mx34 = DynamicDowncast<CModule_Mx34>(Root().GetModules().GetHead());
    mx33 = DynamicDowncast<CModule_Mx33>(Root().GetModules().GetTail());
    ASSERT_NE(mx34, nullptr);
    ASSERT_NE(mx33, nullptr);
    EXPECT_EQ(mx34->GetPrefix(), "P");
    ASSERT_NE(mx34->GetDisableGpi(), nullptr);
    EXPECT_EQ(mx34->GetDisableGpi()->GetName(), "Mx34 off");
    EXPECT_NE(mx34->GetMonitoredView(), nullptr);
    EXPECT_EQ(mx33->GetPrefix(), "Q");
    EXPECT_NE(mx33->GetResourcesView(), nullptr);
    EXPECT_EQ(mx33->GetReflectPath(), "Modules\n" + mx33->GetRsnIdentifier()) << "registered when activated";
}

}  // namespace resource_patching_test
