/*
 * Runs a module that invokes an Ember+ function against a connector that records what it is given.
 * The fixture builds a gadget tree with the function as a parameter of Camera, and a module
 * holding three typed arguments. Requests enter through Ask, and the outcome is read from recorded
 * frames, from the connector's invocations or from the module itself. Taking the invocations
 * empties the record, so a later empty result speaks for the steps since the last take.
 */
#include "modules/ember_function.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gadgets/gadget.h"
#include "gadgets/gadget_test_support.h"
#include "gadgets/reflect_test_support.h"
#include "modules/module_test_support.h"

namespace ember_function_test {

using Argument = CModule_EmberPlusFunction::SArgument;

class EmberFunction : public module_test::CModuleFixture
{
protected:
    void SetUp() override
    {
        // The base goes first because it prepares the configuration that Root() and AddModule work
        // on.
        CModuleFixture::SetUp();
        m_Provider = FindOrCreateGadget(Root(), nullptr, "Provider");
        m_Provider->AddConnector(&m_Connector);
        m_Provider->SetConnectorOnline(&m_Connector, true);
        // The numbers 1, 3 and 7 on the way down form the path {1, 3, 7} expected of an
        // invocation; Provider adds none.
        CGadget* studio = m_Provider->FindOrCreateChild(1, "Studio");
        m_Camera = studio->FindOrCreateChild(3, "Camera");
        studio->SetConnectorOnline(&m_Connector, true);
        m_Camera->SetConnectorOnline(&m_Connector, true);
        m_Function = m_Camera->FindOrCreateParameter(7, "Recall");
        m_Module = AddModule<CModule_EmberPlusFunction>("Recall Shot");
        m_Module->SetFunction(m_Function);
        // Type 5 has no named constant here and covers the fallback to an empty value.
        m_Module->SetArguments({{"Level", CModule_EmberPlusFunction::eeInteger, "12"},
                                {"Label", CModule_EmberPlusFunction::eeString, "A"},
                                {"Spare", 5, "x"}});
    }
    std::string Ask(std::vector<CEmber_Node*> children) { return reflect_test::Answer(*m_Module, std::move(children)); }

    gadget_test::CRecordingConnector m_Connector;
    CGadget* m_Provider = nullptr;
    CGadget* m_Camera = nullptr;
    CGadget_Parameter* m_Function = nullptr;
    CModule_EmberPlusFunction* m_Module = nullptr;
};

TEST_F(EmberFunction, ADirectoryPublishesInvokeAndTheArguments)
{
    // The recorder must exist before the request: the parameters arrive as frames, while the
    // answer itself holds just the name.
    reflect_test::CFrameRecorder frames;
    EXPECT_EQ(Ask({reflect_test::Directory()}), "A2='Recall Shot'");
    const std::vector<std::string> shapes = frames.TakeShapes();
    // One frame for invoke as parameter 0 plus three for the arguments, numbered from 1 in list
    // order.
    ASSERT_EQ(shapes.size(), 4u);
    EXPECT_NE(shapes[0].find("{P0{A1='0',A2='invoke',A6=true,A8='invoke'}}"), std::string::npos) << shapes[0];
    EXPECT_NE(shapes[1].find("{P1{A1='1',A2='Level',A6=true,A3='12'}}"), std::string::npos) << shapes[1];
    EXPECT_NE(shapes[2].find("{P2{A1='2',A2='Label',A6=true,A3='A'}}"), std::string::npos) << shapes[2];
}

TEST_F(EmberFunction, InvokeSendsTheArgumentsToTheFunctionsPathBelowItsConnector)
{
    // Parameter 0 is the trigger. The 99 written to it appears in no argument, as those come from
    // the module's list.
    EXPECT_EQ(Ask({reflect_test::Value(0, 99)}), "");
    const auto invocations = m_Connector.TakeInvocations();
    ASSERT_EQ(invocations.size(), 1u);
    const SEmberPlus_Invocation& sent = *invocations[0];
    EXPECT_EQ(sent.path, (std::vector<int32_t>{1, 3, 7}));
    EXPECT_EQ(sent.invocationId, 1);
    ASSERT_EQ(sent.arguments.size(), 3u);
    EXPECT_EQ(sent.arguments[0].kind, SEmberPlus_Value::eeInteger);
    // The stored text "12" is sent as the number 12 because its type is integer.
    EXPECT_EQ(sent.arguments[0].integer, 12);
    EXPECT_EQ(sent.arguments[1].kind, SEmberPlus_Value::eeString);
    EXPECT_EQ(sent.arguments[1].text, "A");
    EXPECT_EQ(sent.arguments[2].kind, SEmberPlus_Value::eeNone) << "an unknown type: an empty value";

    // Sets of the argument parameters change nothing.
    Ask({reflect_test::Value(1, 5)});
    EXPECT_TRUE(m_Connector.TakeInvocations().empty());
    EXPECT_EQ(m_Module->GetArguments()[0].value, "12");
}

TEST_F(EmberFunction, AnOfflineGadgetOrNoFunctionSendsNothing)
{
    // Camera alone goes offline while the levels above stay online, so the state of the function's
    // own gadget is enough to stop the call.
    m_Camera->SetConnectorOnline(&m_Connector, false);
    Ask({reflect_test::Value(0, 1)});
    EXPECT_TRUE(m_Connector.TakeInvocations().empty());
    // Online again, so that the missing function is the one reason left for Invoke to fail.
    m_Camera->SetConnectorOnline(&m_Connector, true);
    m_Module->SetFunction(nullptr);
    EXPECT_FALSE(m_Module->Invoke());
    EXPECT_TRUE(m_Connector.TakeInvocations().empty());
}

TEST_F(EmberFunction, SignaturesCompareTheirTypesInOrder)
{
    using Signature = CModule_EmberPlusFunction::FunctionSignature;
    EXPECT_TRUE(m_Module->GetSignature().Equals(Signature({1, 3, 5})));
    // The same types in another order, and below it a mere prefix, must both count as different.
    EXPECT_FALSE(m_Module->GetSignature().Equals(Signature({3, 1, 5})));
    EXPECT_FALSE(m_Module->GetSignature().Equals(Signature({1, 3})));
}

TEST_F(EmberFunction, StoredWithItsArgumentsAndFunction)
{
    m_Function->SetShortName("Recall");  // stored with the configuration
    ASSERT_TRUE(Reload("Function.zez"));
    // Reload has closed the old document, so m_Module and m_Function are stale from here on and
    // the module is fetched from the new list.
    auto* module = DynamicDowncast<CModule_EmberPlusFunction>(Root().GetModules().GetHead());
    ASSERT_NE(module, nullptr);
    const std::vector<Argument> arguments = module->GetArguments();
    ASSERT_EQ(arguments.size(), 3u);
    EXPECT_EQ(arguments[1].name, "Label");
    EXPECT_EQ(arguments[1].type, CModule_EmberPlusFunction::eeString);
    EXPECT_EQ(arguments[1].value, "A");
    ASSERT_NE(module->GetFunction(), nullptr);
    EXPECT_EQ(module->GetFunction()->GetName(), "Recall");
    EXPECT_EQ(module->GetReflectPath(), "Modules\n" + module->GetRsnIdentifier());
}

}  // namespace ember_function_test
