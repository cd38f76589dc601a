// Installs what the panel model offers other parts of the engine: the root's panel numbers and
// the component commands' questions about panel keys (whether a key's panel is being written to
// a panel file, whether a component is a key). Called by the application's start-up.
#pragma once

void InstallPanelServices();
