/*
 * Takes in panels that partners distribute as message 411. Once the handler is installed, a
 * message arrives on the link's I/O thread, is checked and counted there, and is posted to the
 * user-interface thread, which compares the configuration again before the panel is read and
 * copied into the document. A shared atomic counter bounds how many messages wait between the two
 * threads.
 */
#include "interconnect/panel_distribution.h"

#include <atomic>
#include <memory>
#include <vector>

#include "app/application.h"
#include "core/trace.h"
#include "document/matrix_document.h"
#include "interconnect/interconnect_link.h"
#include "interconnect/interconnect_wire.h"
#include "model/matrix.h"
#include "model/request_seam.h"
#include "platform/guid.h"
#include "panels/model/panel.h"
#include "panels/model/panel_commands.h"

namespace panel_distribution_detail {

// Raised in OnPanelMessage before the message object exists and lowered by that object's
// destructor.
std::atomic<size_t> g_Pending{0};

/// One received message on its way to the user-interface thread; counted while it exists.
struct SReceivedPanel
{
    SReceivedPanel(std::vector<uint8_t> bytes, std::string via, const CMatrix& root)
        : message(std::move(bytes)), link(std::move(via)), matrix(&root), configuration(root.GetConfigurationId())
    {
    }
    // Lowering the count here covers every way a message can end: taken, dropped, or its posted
    // call destroyed without running. Copying is disabled because each copy would lower the count
    // once more.
    ~SReceivedPanel() { g_Pending.fetch_sub(1); }
    SReceivedPanel(const SReceivedPanel&) = delete;
    SReceivedPanel& operator=(const SReceivedPanel&) = delete;

    std::vector<uint8_t> message;
    std::string link;
    // The configuration the link had attached when the block arrived: the one it is meant for.
    const CMatrix* matrix;
    // Checked together with the matrix address, since a later matrix may be allocated at the
    // address of a closed one. The stored pointer is only compared and never dereferenced.
    platform::Guid configuration;
};

void TakeOnUserInterfaceThread(const SReceivedPanel& received)
{
    CDocRef document;
    if (!document.IsValid())
    {
        TracePlain("\v*** Panel from %s not taken: no configuration is loaded\v", received.link.c_str());
        return;
    }
    // Another configuration came in meanwhile: its panels and references are not the partner's.
    if (&document->GetMatrix() != received.matrix ||
        document->GetMatrix().GetConfigurationId() != received.configuration)
    {
        TracePlain("\v*** Panel from %s dropped: it came for another configuration\v", received.link.c_str());
        return;
    }
    panel_distribution::TakeDistributedPanel(
        *document.Get(),
        std::string_view(reinterpret_cast<const char*>(received.message.data()), received.message.size()),
        received.link);
}

/// The link's I/O thread: only from a partner that passed the hand-shake, while a configuration
/// is attached; the block goes to the user-interface thread.
void OnPanelMessage(CSerial_Interconnect& link, const std::string&, std::vector<uint8_t>& block)
{
    const CMatrix* root = link.HasPassedHandshake() && !block.empty() ? link.GetDocumentMatrix() : nullptr;
    if (!root)
        return;
    CApplication* app = GetApp();
    IUserInterface* ui = app ? app->GetUserInterface() : nullptr;
    if (!ui)
        return;
    // fetch_add returns the count before the addition, so the slot is reserved and tested in one
    // step and two links cannot both take the last one.
    if (g_Pending.fetch_add(1) >= panel_distribution::kPendingLimit)
    {
        // No SReceivedPanel was made for this message, so the reservation is given back by hand.
        g_Pending.fetch_sub(1);
        TraceAlert("\v*** Panel from %s dropped: %zu distributed panels wait to be taken\v",
                   link.GetDisplayName().c_str(), panel_distribution::kPendingLimit);
        return;
    }
    // The shared pointer lets the posted lambda be copied although the message itself cannot be;
    // the count drops when the last copy goes.
    auto received = std::make_shared<SReceivedPanel>(std::move(block), link.GetDisplayName(), *root);
    ui->Post([received] { TakeOnUserInterfaceThread(*received); });
}

}  // namespace panel_distribution_detail

namespace panel_distribution {

void InstallPanelDistribution()
{
    CSerial_Interconnect::SetMessageHandler(MessageNumber(EInterconnectMessage::Panel),
                                            &panel_distribution_detail::OnPanelMessage);
}

bool TakeDistributedPanel(CMatrix_Document& document, std::string_view message, const std::string& via)
{
    std::string error;
    CPanel* read = CPanel::ReadDistributionMessage(message, document.GetMatrix(), &error);
    if (!read)
    {
        LogMessage("Panel from %s not taken: %s", via.c_str(), error.c_str());
        return false;
    }
    // Asked before the panel is taken, because afterwards the number would be found in either
    // case.
    const bool replaces = FindPanelOwningNumber(document.GetMatrix(), read->GetPanelNumber()) != nullptr;
    CPanel* taken = TakePanelCopy(document, *read);
    // The panel read from the message only served as the source of the copy; from here on only the
    // taken one is used.
    read->Delete();
    LogMessage("Panel %04d \"%s\" - %s via %s", taken->GetPanelNumber(), taken->GetName().c_str(),
               replaces ? "Replaced" : "New", via.c_str());
    return true;
}

size_t PendingDistributedPanels() { return panel_distribution_detail::g_Pending.load(); }

}  // namespace panel_distribution
