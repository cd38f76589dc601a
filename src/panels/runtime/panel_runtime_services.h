// Installs the panels' run-time part in the engine (the application's start-up calls it once,
// after the panel model's services): panels create their contexts, the contexts hear of their
// connect results, ticks and refresh requests, and the root deletes them when it closes.
#pragma once

#include "panels/model/panel_runtime_seam.h"

class CMatrix;

void InstallPanelRuntimeServices();
/// The context services the panel model reaches the run-time part through (part of the above).
SPanelContextServices PanelRuntimeContextServices();
/// Gives every panel of a loaded configuration its run-time context.
void CreatePanelContexts(CMatrix& root);
/// Takes the engine's batch of switched signals and hands each target with its new source to
/// every panel context (the user-interface thread's "ZEZ:UpdateSwitched").
void FanOutSwitchedSignals();
