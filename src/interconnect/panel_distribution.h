// A panel a partner server distributed (message 411): the partner link hands the block to the
// user-interface thread, which reads it into the running configuration there, as the panel
// list's commands change the panel list. Only into the configuration the link had when the block
// arrived: after another one was loaded in between, the block is dropped with a trace line. The panel replaces the one that owns its number or
// joins the list; the configuration is marked modified and the views are told.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

class CMatrix_Document;

namespace panel_distribution {

/// Distributed panels waiting for the user-interface thread at most; further ones are dropped
/// (traced) until those have been taken.
inline constexpr size_t kPendingLimit = 16;

/// Registers the link's handler of message 411 (start-up, with the zone's services).
void InstallPanelDistribution();

/// Takes the panel of a distribution message that came in through `via` into the document
/// (user-interface thread); false (traced, nothing changed) when the message cannot be read.
bool TakeDistributedPanel(CMatrix_Document& document, std::string_view message, const std::string& via);

/// Messages handed to the user-interface thread and not taken yet.
size_t PendingDistributedPanels();

}  // namespace panel_distribution
