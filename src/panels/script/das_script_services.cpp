/*
 * Connects the panels' run-time to the script interpreter: a function pointer is installed as the
 * script service, and each call through it runs one owner's script and copies the outcome into the
 * caller's record.
 */
#include "panels/script/das_script_services.h"

#include "panels/model/page_item.h"
#include "panels/model/panel_button.h"
#include "panels/runtime/panel_script_seam.h"
#include "panels/script/das_interpreter.h"

bool RunPanelScript(CPanel_Context* context, CMatrix_Component* owner, SPanelScriptRun& run)
{
    // Page items are accepted as well as keys; on refusal, run keeps the caller's values.
    if (!context || (!DynamicDowncast<CPanel_Button>(owner) && !DynamicDowncast<CPanelPage_Item>(owner)))
        return false;
    CxDAS_Interpreter interpreter(context, owner);
    run.result = interpreter.Run();
    // These getters report what Run left in the interpreter, so they must come after it.
    run.usedConnect = interpreter.UsesXConnect();
    run.ownerStateChanged = interpreter.IsOwnerStateChanged();
    run.traceOn = interpreter.IsTraceOn();
    run.activate = interpreter.GetActivateComponent();
    return true;
}

void InstallPanelScriptServices()
{
    SPanelScriptServices services;
    services.run = &RunPanelScript;
    SetPanelScriptServices(services);
}
