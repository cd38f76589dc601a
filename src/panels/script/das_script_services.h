// Installs the panel script language as the run-time context's script service (the panels'
// run-time start-up calls it): a key's dynamic attachment script runs in its context.
#pragma once

class CMatrix_Component;
class CPanel_Context;
struct SPanelScriptRun;

/// One run of the owner's script in the context; false when the owner has no script language
/// (only keys run scripts so far).
bool RunPanelScript(CPanel_Context* context, CMatrix_Component* owner, SPanelScriptRun& run);
void InstallPanelScriptServices();
