// What the logic modules install at start-up: the connect engine's offer of a connect request
// to the modules that refer to its target or source.
#pragma once

class CQueued;
class CmSignal;

/// The engine hook isDeferredByModule: the modules referring to `signal` are asked in turn
/// (CmSignal::AskModulesToDefer); true when one took the request over.
bool IsRequestDeferredByModules(CmSignal* signal, CQueued* request);
/// Installs the modules' engine hook.
void InstallModuleServices();
