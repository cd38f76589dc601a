// The one place that fills the engine's seams (core/seam_registry.h) at start-up: the services
// of the model, the engine, the document and the communication core point at each other, and
// every seam whose subsystem is not built yet gets a "not built" implementation that traces
// once, so that none is left empty. CApplicationShell::InstallEngineServices calls it first and
// then adds the parts that belong to the shell itself (the document, the application's hooks).
//
// The shut-down puts back what the seams held before (RestoreEngineSeams): nothing of a stopped
// application is reached through them any more, and a process that goes on (a test program)
// finds them as they were.
#pragma once

#include <memory>

/// What the seams held before InstallEngineSeams.
struct SEngineSeamsBackup;

/// Fills every seam that does not depend on the shell object; returns what they held before.
std::shared_ptr<SEngineSeamsBackup> InstallEngineSeams();
/// Puts the seams back as they were before InstallEngineSeams.
void RestoreEngineSeams(const SEngineSeamsBackup& backup);
