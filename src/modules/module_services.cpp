/*
 * Hooks the modules into the connect engine, copying the current hooks first so that the others
 * are kept.
 */
#include "modules/module_services.h"

#include "engine/engine_hooks.h"
#include "model/signal.h"

bool IsRequestDeferredByModules(CmSignal* signal, CQueued* request)
{
    return signal && request && signal->AskModulesToDefer(request);
}

void InstallModuleServices()
{
    SEngineHooks hooks = GetEngineHooks();
    hooks.isDeferredByModule = &IsRequestDeferredByModules;
    SetEngineHooks(hooks);
}
