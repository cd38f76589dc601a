// Handing a panel's tree changes to the user-interface thread. A panel's storage actions change
// the tree of storage folders and bins, which the editor's storage window reads on the
// user-interface thread: the link's I/O thread parses and checks the command, and the change
// itself runs there, under the engine lock, as every other edit of the tree does.
#pragma once

#include <cstddef>
#include <functional>

class CMatrix;

namespace panel_link_handover {

/// Changes that may wait for the user-interface thread at once; more are dropped with a trace.
inline constexpr size_t kPendingLimit = 256;

/// Runs `change` on the user-interface thread under the engine lock, for `root` only: a change
/// that finds another configuration open (or none) is dropped with a trace naming `what`.
/// Without a user interface (the link on its own) or on that thread it runs at once. False when
/// it was dropped because too many wait.
bool RunOnUserInterfaceThread(CMatrix& root, const char* what, std::function<void(CMatrix& root)> change);

/// Changes handed over and not yet run.
size_t PendingChanges();

}  // namespace panel_link_handover
