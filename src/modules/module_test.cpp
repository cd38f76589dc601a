/*
 * Exercises the module base through two small kinds, one that records timer events and can take
 * over connects, and one that publishes a parameter. Arm schedules an action, Advance moves the
 * fake clock, and OnTimelineEvent notes in fired which member the entry belonged to. Connects
 * reach a module through a pointer that watches the target or source, either by Offer or by the
 * engine itself. The last test saves, closes and reopens the document to check what is stored and
 * when modules are activated.
 */
#include "modules/module.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/cx_archive.h"
#include "ember/ember_container.h"
#include "engine/connect_resolution.h"
#include "modules/module_test_support.h"
#include "timing/timeline_timer.h"

/// A kind that defers every connect while asked to, and records its actions.
class CModuleTest_Kind : public CModule
{
    MV_DECLARE_SERIAL(CModuleTest_Kind)

public:
    CModuleTest_Kind() = default;
    explicit CModuleTest_Kind(CCommissioner* commissioner) : CModule(commissioner) {}
    ~CModuleTest_Kind() override
    {
        // Released in this destructor, not left to a base, because the release waits for a running
        // firing and OnTimelineEvent uses members of this class.
        ReleaseAction(first);
        ReleaseAction(second);
    }
    void Serialize(CArchive& ar) override
    {
        // The base part comes first in both directions, and the flag follows it in the stream.
        CModule::Serialize(ar);
        if (ar.IsStoring())
            ar << defers;
        else
            ar >> defers;
    }
    // Notes how many modules the list holds at that moment, so the size of the vector counts the
    // activations and its values show how much was loaded.
    void OnActivate() override { activations.push_back(GetMatrix() ? GetMatrix()->GetModules().GetCount() : 0); }
    bool OnConnectRequest(CQueued_Connect*) override { return defers; }
    void OnTimelineEvent(std::shared_ptr<CTimeline_Timer> timer) override
    {
        // "other" would reveal a firing that matches neither member.
        fired.push_back(IsAction(first, timer) ? "first" : IsAction(second, timer) ? "second" : "other");
    }
    void Arm(std::shared_ptr<CTimeline_Timer>& member, uint32_t ms, const char* action)
    {
        ScheduleAction(member, ms, ActionLabel("TestKind", action));
    }

    bool defers = false;
    std::vector<int> activations;
    std::vector<std::string> fired;
    std::shared_ptr<CTimeline_Timer> first;
    std::shared_ptr<CTimeline_Timer> second;
};
// Lets a reopened file create this kind again by its class, which the storage test relies on.
MV_IMPLEMENT_SERIAL(CModuleTest_Kind, CModule, 1)

/// A publishing kind with one parameter.
class CModuleTest_Published : public CPublishedModule
{
    MV_DECLARE_SERIAL(CModuleTest_Published)

public:
    CModuleTest_Published() = default;
    explicit CModuleTest_Published(CCommissioner* commissioner) : CPublishedModule(commissioner)
    {
        RegisterReflectTarget();
    }
    // Unregistering here keeps requests away before writes is destroyed; the base destructor would
    // do it only afterwards.
    ~CModuleTest_Published() override { UnregisterReflectTarget(); }

    std::vector<int64_t> writes;

protected:
    void DescribeParameters(CEmber_Container& answer) override
    {
        auto* parameter = new CGlow_Parameter(1, "Level");
        parameter->AddIntegerValue(7);
        answer.AddChild(parameter);
    }
    // Packs number and value into one figure: 5 written to parameter 1 is recorded as 1005.
    void WriteParameter(uint32_t number, int64_t value) override { writes.push_back(number * 1000 + value); }
};
// The base named is CModule because CPublishedModule declares no runtime class of its own.
MV_IMPLEMENT_SERIAL(CModuleTest_Published, CModule, 1)

namespace module_base_test {

using module_test::CModuleFixture;

class ModuleBase : public CModuleFixture
{
};

TEST_F(ModuleBase, IdentifiedByNameElseByTheLowWordOfItsSerialNumber)
{
    auto* module = AddModule<CModuleTest_Kind>("");
    // The upper digits 1234 must vanish from the identifier, and the rest is padded with zeros to
    // eight digits.
    module->SetRsn(RSN(0x1234'0000'002Aull));
    EXPECT_EQ(module->GetShortName(), "M0000002a");
    EXPECT_EQ(module->GetDisplayName(), "M0000002a");
    EXPECT_EQ(module->GetTypeName(), "Module");
    EXPECT_EQ(CMatrix_Component::Describe(module), "{Module: M0000002a}");
    module->SetName("Studio A");
    EXPECT_EQ(module->GetShortName(), "Studio A");
    EXPECT_TRUE(module->IsKindOf(CRuntimeClass::FromName("CModule")));
}

TEST_F(ModuleBase, APublishingModuleSitsUnderModulesByItsSerialNumberWhateverItsName)
{
    // AddModule sets the name after the constructor has registered the module, and the path still
    // follows the serial number.
    auto* module = AddModule<CModuleTest_Published>("Studio A");
    const std::string identifier = module->GetRsnIdentifier();
    EXPECT_EQ(module->GetReflectPath(), "Modules\n" + identifier);
    EXPECT_EQ(module->GetReflectIdentifier(), identifier);
    EXPECT_EQ(module->GetShortName(), "Studio A");

    // A directory request answers the name and the parameters; a write reaches the module.
    CEmber_Container request(kEmberClassContext, 1, nullptr, 0, false);
    // Directory query and write travel in one request, so both branches of the handler run in a
    // single call.
    request.AddChild(new CGlow_Special(eeEmberField_GetDirectory));
    auto* write = new CGlow_Parameter(1);
    // The handler looks for the integer under exactly this field and class; without it the
    // parameter would be skipped.
    write->AddInteger(kEmberClassApplication, eeEmberField_Value, 5);
    request.AddChild(write);
    CEmber_Container answer(kEmberClassContext, 1, nullptr, 0, false);
    module->HandleReflectRequest(request, answer);
    std::string name;
    ASSERT_TRUE(CEmber_Container::GetChildString(&answer, eeEmberField_Description, kEmberClassApplication, name));
    EXPECT_EQ(name, "Studio A");
    EXPECT_NE(CEmber_Container::GetChildContainer(&answer, 1, kEmberClassPrivate), nullptr);
    EXPECT_EQ(module->writes, (std::vector<int64_t>{1005}));

    // Deleting takes it out of the tree at once, not when it is freed.
    Root().GetModules().Remove(module);
    // Out of the list the module no longer belongs to the root, so the test deletes it itself. The
    // object can still be queried below because Delete leaves the freeing for later.
    module->Delete();
    EXPECT_FALSE(module->IsReflectAttached());
}

TEST_F(ModuleBase, AnActionArmedTwiceWithinItsDelayFiresOnceAtTheLaterTime)
{
    auto* module = AddModule<CModuleTest_Kind>("Desk");
    module->Arm(module->first, 20, "Debounce");
    Advance(10);
    // The first call set the due time to 20 ms; this one, at 10 ms, moves it to 30 ms.
    module->Arm(module->first, 20, "Debounce");
    EXPECT_EQ(module->first->GetLabel(), "TestKind(Desk): Debounce");
    EXPECT_EQ(module->first->GetOrder(), CModule::kActionOrder);
    // Reaches 29 ms, past the first due time but one short of the second, so nothing may have
    // fired.
    Advance(19);
    EXPECT_TRUE(module->fired.empty());
    Advance(1);
    EXPECT_EQ(module->fired, (std::vector<std::string>{"first"}));
    // A leftover of the first arming would show up in this span as a second firing.
    Advance(50);
    EXPECT_EQ(module->fired.size(), 1u);
    // A fired action is armed again by the next call.
    module->Arm(module->first, 5, "Debounce");
    Advance(5);
    EXPECT_EQ(module->fired.size(), 2u);
}

TEST_F(ModuleBase, ActionsDueTogetherFireAfterKeyZeroInTheOrderTheyWereArmed)
{
    auto* module = AddModule<CModuleTest_Kind>("");
    std::vector<std::string> order;
    // A receiver outside the modules, with an entry under order key 0 where module actions use
    // -999.
    struct COther : CComponent
    {
        std::vector<std::string>* order = nullptr;
        void OnTimelineEvent(std::shared_ptr<CTimeline_Timer>) override { order->push_back("key 0"); }
    } other;
    other.order = &order;
    // Member second is armed before first, so the expected result follows the order of the calls
    // and not that of the members or labels.
    module->Arm(module->second, 10, "B");
    module->Arm(module->first, 10, "A");
    auto entry = CTimeline_Timer::Create(&other, "other");
    // Borrows the due time of first, so that all three entries fall due at the same instant.
    entry->SetDueTimeAndOrder(module->first->GetDueTime(), 0);
    EXPECT_EQ(module->first->GetLabel(), "TestKind(): A") << "an unnamed module gives empty parentheses";
    Advance(10);
    // The entry refers to other, a local object, and is released while that object still exists.
    ReleaseTimelineTimer(entry);
    EXPECT_EQ(order, (std::vector<std::string>{"key 0"}));
    EXPECT_EQ(module->fired, (std::vector<std::string>{"second", "first"}));
}

TEST_F(ModuleBase, AConnectOfAWatchedTargetIsOfferedToTheModuleThatDefersIt)
{
    CmSignal* target = Target("Out 1");
    CmSignal* source = Source("In 1");
    auto* module = AddModule<CModuleTest_Kind>("Stack");
    EXPECT_FALSE(Offer(target, source)) << "nothing refers to the target yet";
    // The pointer belongs to the module, which makes the module a referrer of whatever signal it
    // holds.
    CComponentPointer<CmSignal> watch(module, eeComponentPointer_Watch);
    watch = target;
    EXPECT_FALSE(Offer(target, source)) << "the module declines";
    module->defers = true;
    EXPECT_TRUE(Offer(target, source));
    // Moves the reference from target to source, so the offer for the target finds no module and
    // the one for the source decides.
    watch = source;
    EXPECT_TRUE(Offer(target, source)) << "referrers of the source are asked too";
    watch.Reset();
}

TEST_F(ModuleBase, TheEngineEndsADeferredConnectWithoutSwitching)
{
    CmSignal* target = Target("Out 1");
    CmSignal* source = Source("In 1");
    auto* module = AddModule<CModuleTest_Kind>("Stack");
    module->defers = true;
    CComponentPointer<CmSignal> watch(module, eeComponentPointer_Watch);
    watch = target;
    // The request is executed directly, without a queue, so that the engine's result code can be
    // read.
    CQueued_ConnectOutbound request;
    request.SetTarget(target);
    request.SetSource(source);
    EXPECT_EQ(ExecuteConnect(&request), eeConnect_Deferral);
    // The target started without a source, so null shows that the connect was not applied.
    EXPECT_EQ(target->GetSource(), nullptr);
    watch.Reset();
}

TEST_F(ModuleBase, ModulesAreStoredWithTheirNameAndActivatedOnceTheWholeFileIsRead)
{
    const std::filesystem::path path = m_Folder.Path() / "Modules.zez";
    {
        // This pointer is confined to the block because the module must not be used once the
        // document is closed.
        auto* kind = AddModule<CModuleTest_Kind>("Desk");
        kind->defers = true;
        // Left unnamed on purpose, to check after loading that the identifier stands in for the
        // name.
        AddModule<CModuleTest_Published>("");
        ASSERT_TRUE(Document().SaveToFile(path));
    }
    ASSERT_EQ(Document().OnCloseDocument(), CMatrix_Document::ECloseResult::Closed);
    ASSERT_TRUE(Document().OnOpenDocument(path));
    ASSERT_EQ(Root().GetModules().GetCount(), 2);
    // Modules are appended at the tail, so the first one added is the head after loading too.
    auto* kind = DynamicDowncast<CModuleTest_Kind>(Root().GetModules().GetHead());
    auto* published = DynamicDowncast<CModuleTest_Published>(Root().GetModules().GetTail());
    ASSERT_NE(kind, nullptr);
    ASSERT_NE(published, nullptr);
    EXPECT_EQ(kind->GetName(), "Desk");
    EXPECT_TRUE(kind->defers);
    EXPECT_EQ(kind->activations, (std::vector<int>{2})) << "activated once, with the whole list read";
    // The default constructor does not register, so a path here comes from OnActivate.
    EXPECT_EQ(published->GetReflectPath(), "Modules\n" + published->GetRsnIdentifier());
    EXPECT_EQ(published->GetShortName(), published->GetRsnIdentifier());
}

}  // namespace module_base_test
