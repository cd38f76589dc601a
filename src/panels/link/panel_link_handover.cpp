/*
 * Moves a change of the configuration to the user-interface thread and runs it there under the
 * engine's write lock. A caller on that thread, or without an interface, runs it at once.
 * Otherwise it is queued, counted in g_Pending until its turn comes, and checked against the open
 * configuration first. A true result therefore means run or queued, not applied.
 */
#include "panels/link/panel_link_handover.h"

#include <atomic>
#include <memory>
#include <string>

#include "app/application.h"
#include "app/user_interface.h"
#include "core/read_write_lock.h"
#include "core/trace.h"
#include "document/matrix_document.h"
#include "model/matrix.h"

namespace panel_link_handover {

namespace {

std::atomic<size_t> g_Pending{0};

void RunLocked(CMatrix& root, const std::function<void(CMatrix&)>& change)
{
    CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
    change(root);
}

}  // namespace

bool RunOnUserInterfaceThread(CMatrix& root, const char* what, std::function<void(CMatrix& root)> change)
{
    CApplication* app = GetApp();
    IUserInterface* ui = app ? app->GetUserInterface() : nullptr;
    if (!ui || ui->IsUserInterfaceThread())
    {
        RunLocked(root, change);
        return true;
    }
    // Adding first and testing the old value claims a place in one atomic step: with 255 waiting
    // the change is accepted as number 256, with 256 waiting the place is given back.
    if (g_Pending.fetch_add(1) >= kPendingLimit)
    {
        g_Pending.fetch_sub(1);
        TraceAlert("\v*** %s dropped: %zu panel changes wait for the user interface\v", what, kPendingLimit);
        return false;
    }
    // The configuration the command came for; a change that arrives after it closed is dropped.
    const CMatrix* meant = &root;
    const platform::Guid configuration = root.GetConfigurationId();
    auto name = std::make_shared<std::string>(what);
    ui->Post([meant, configuration, name, change = std::move(change)] {
        g_Pending.fetch_sub(1);
        CDocRef document;
        // The old pointer is only compared, never followed. The identifier catches a different
        // configuration at the same address.
        if (!document.IsValid() || &document->GetMatrix() != meant ||
            document->GetMatrix().GetConfigurationId() != configuration)
        {
            TracePlain("\v*** %s dropped: it came for another configuration\v", name->c_str());
            return;
        }
        RunLocked(document->GetMatrix(), change);
    });
    return true;
}

size_t PendingChanges() { return g_Pending.load(); }

}  // namespace panel_link_handover
