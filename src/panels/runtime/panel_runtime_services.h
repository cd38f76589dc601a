// Installs the panels' run-time part in the engine (the application's start-up calls it once,
// after the panel model's services): panels create their contexts, the contexts hear of their
// connect results, ticks and refresh requests, and the root deletes them when it closes.
#pragma once

#include <cstdint>
#include <memory>

#include "panels/model/panel_runtime_seam.h"

class CMatrix;
class CMatrix_SignalCollection;

void InstallPanelRuntimeServices();
/// The context services the panel model reaches the run-time part through (part of the above).
SPanelContextServices PanelRuntimeContextServices();
/// Gives every panel of a loaded configuration its run-time context.
void CreatePanelContexts(CMatrix& root);
/// Takes the engine's batch of switched signals and hands each target with its new source to
/// every panel context (the user-interface thread's "ZEZ:UpdateSwitched"); the batch (for the
/// editor's views), or null when nothing was switched.
std::unique_ptr<CMatrix_SignalCollection> FanOutSwitchedSignals();
/// The "ZEZ:UpdateSwitched" handler while no editor main frame handles it: the batch of the
/// message without parameters fanned out (a message with parameters names a preset).
void OnUpdateSwitchedMessage(uint64_t wParam, int64_t lParam);
