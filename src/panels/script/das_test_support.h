#pragma once

// Test-only fixture of the panel script tests (included only by *_test.cpp): a panel with its
// run-time context over the run-time fixture's signals and the script language installed.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "model/signal_lock.h"
#include "panels/runtime/panel_runtime_test_support.h"
#include "panels/runtime/panel_script_seam.h"
#include "panels/script/das_script_services.h"

namespace das_test {

/// A panel with its context over the fixture's signals and the script language installed:
/// scope 0 selects target Out 3 (fed by In 2) and source In 6; the panel's SR1 is Out 3 and
/// SR2 In 8; key 0 is attached to the crosspoint Out 1 x In 1.
class ScriptFixture : public panel_runtime_test::ContextFixture
{
protected:
    void SetUp() override
    {
        ContextFixture::SetUp();
        m_PreviousScripts = GetPanelScriptServices();
        InstallPanelScriptServices();
        m_Panel = MakePanel(64);
        m_Context = m_Panel->GetContext();
        m_Scope = m_Context->GetScope(0);
        m_Scope->m_pTarget = Target(2);
        m_Scope->SetSource(Source(5));
        Connect(Target(2), Source(1));
        m_Panel->SetScriptRegister(0, Target(2));
        m_Panel->SetScriptRegister(1, Source(7));
        m_Node = Root().FindOrCreateNode(Target(0), Source(0));
        m_Key = SetKey(m_Panel, 0, eeKey_Control, m_Node);
    }
    void TearDown() override
    {
        SetPanelScriptServices(m_PreviousScripts);
        ContextFixture::TearDown();
    }

    CMatrix_Component* Run(CPanel_Button* key, const std::string& script)
    {
        key->SetScriptText(script);
        return m_Context->RunScript(key);
    }
    SPanelScriptRun RunDirect(CPanel_Button* key, const std::string& script)
    {
        key->SetScriptText(script);
        SPanelScriptRun run;
        EXPECT_TRUE(RunPanelScript(m_Context, key, run));
        m_Context->SetScriptResult(key, run.result);  // as the context's run keeps it
        return run;
    }
    /// A result as text: a signal's name, "connect <targets> << <source>", "node", "null".
    static std::string Show(CMatrix_Component* result)
    {
        if (!result)
            return "null";
        if (auto* signal = DynamicDowncast<CmSignal>(result))
            return signal->GetName();
        if (auto* connect = DynamicDowncast<CmSignal_Connect>(result))
        {
            std::vector<std::string> targets;
            for (int i = 0; i < connect->GetTargetCount(); ++i)
                targets.push_back(connect->GetTargetAt(i)->GetName());
            std::sort(targets.begin(), targets.end());
            std::string text = "connect";
            for (const std::string& target : targets)
                text += " " + target;
            return text + " << " + (connect->GetSourceCount() ? connect->GetSourceAt(0)->GetName() : "?");
        }
        if (DynamicDowncast<CmNode>(result))
            return "node";
        return result->GetTypeName();
    }
    bool HasVariable(CPanel_Button* key, const std::string& name)
    {
        CMatrix_Component* out = nullptr;
        return m_Context->GetScriptVariable(key, name, out);
    }

    SPanelScriptServices m_PreviousScripts;
    CPanel* m_Panel = nullptr;
    CPanel_Context* m_Context = nullptr;
    CPanel_Scope* m_Scope = nullptr;
    CmNode* m_Node = nullptr;
    CPanel_Button* m_Key = nullptr;
};

}  // namespace das_test
