#pragma once

// Wires the model's own parts into each other's service slots: the signal state's tally and
// layer-info services and the pool commands of the signal requests. Start-up calls it once,
// before a configuration loads; tests that need the full model call it in their set-up.
void InstallModelServices();
