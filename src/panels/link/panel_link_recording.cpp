// Recording a panel's key actions into a scheduled event (the "Commands" children
// EventDialogOpen, EventDialogClose, RecordBegin, RecordBeginModal, RecordMode, RecordEnd,
// RecordAbort), and the storage actions of a panel's storage list (StorageAction). The link
// owns the bin that receives the recording (a copy of the event's own bin, or an empty bin while
// the panel is still creating the event); the bound context records into it. Every way out deletes that bin exactly once: a new begin, the dialog closing, the
// end (after the event's bin took the entries), an abort, or the Event command taking it over.
//
//     idle --RecordBegin(event or creation id, bound)--> recording --RecordEnd--> idle
//                                                                 --RecordAbort--> idle

#include <pugixml.hpp>

#include <charconv>
#include <string_view>

#include "comm/express.h"
#include "core/precise_clock.h"
#include "core/rsn.h"
#include "core/text_compare.h"
#include "core/trace.h"
#include "document/matrix_document.h"
#include "engine/request_queue.h"
#include "model/matrix.h"
#include "model/storage_seam.h"
#include "panels/link/panel_link.h"
#include "panels/link/panel_link_handover.h"
#include "panels/link/panel_link_xml_text.h"
#include "panels/model/readout_items.h"
#include "panels/runtime/panel_context.h"
#include "storage/storage_bin.h"
#include "timing/timeline_event.h"

namespace panel_link_recording_detail {

/// Tags of the recording messages.
enum ERecordingTag : uint16_t
{
    eeTag_Recording = 0x1030,       // component node: the event (recording report) or the bin (mode)
    eeTag_DialogState = 0x1031,     // value node 0: the event dialog's state
    eeTag_DialogEvent = 0x2143,     // component node: the dialog's event
    eeTag_CreationId = 0x213E,      // int64: the panel's creation identifier, when not 0
    eeTag_RecordingPhase = 0x2142,  // text: "Begin", "End", "Abort"
    eeTag_RecordingBin = 0x2141,    // reference: the bin recorded into
    eeTag_RecordingMode = 0x1033,   // text: the mode as the panel sent it
};

/// "P", "B", "E", "R" (upper case only) as the phase flags 0x100, 0x200, 0x400, 0x800.
uint32_t PhaseFlags(std::string_view letters)
{
    uint32_t flags = 0;
    for (const char c : letters)
        switch (c)
        {
        case 'P': flags |= 0x100; break;
        case 'B': flags |= 0x200; break;
        case 'E': flags |= 0x400; break;
        case 'R': flags |= 0x800; break;
        default: break;
        }
    return flags;
}

/// A hexadecimal creation identifier; 0 for any other text.
uint64_t CreationId(std::string_view text) { return panel_link_xml_text::Hex64OrZero(text); }

}  // namespace panel_link_recording_detail

namespace plrd = panel_link_recording_detail;

CTimeline_Event* CSerial_S101_Slave_tqzPanel::LookupRecordEvent(const std::string& text) const
{
    RSN rsn;
    if (!rsn.Parse(text) || rsn.GetValue() == 0)
        return nullptr;
    return GetMatrix()->GetMatrix().LookupRsnAs<CTimeline_Event>(rsn);
}

CMatrix_StorageBin* CSerial_S101_Slave_tqzPanel::RecordBin() const
{
    return DynamicDowncast<CMatrix_StorageBin>(m_pRecordBin.Get());
}

void CSerial_S101_Slave_tqzPanel::DeleteRecordBin()
{
    CMatrix_StorageBin* bin = RecordBin();
    if (!bin)
        return;
    m_pRecordBin = nullptr;
    // The context lets go first when it records into this bin (its own pointer would empty on
    // the deletion anyway; this way it also stops recording at once).
    if (CPanel_Context* context = GetContext(); context && context->GetRecordingBin() == bin)
        context->DiscardRecordingBin();
    bin->DeleteBin();
}

void CSerial_S101_Slave_tqzPanel::SendRecordingReport(CTimeline_Event* event, const char* phase, bool withBin)
{
    CExpress tree;
    auto* node = new CExpressNode(&tree, plrd::eeTag_Recording, event);
    if (m_nRecordCreationId != 0)
        node->AddInt64(plrd::eeTag_CreationId, static_cast<int64_t>(m_nRecordCreationId));
    node->AddText(plrd::eeTag_RecordingPhase, phase);
    if (withBin)
        node->AddComponentReference(plrd::eeTag_RecordingBin, RecordBin());
    tree.DumpTree();
    SendRenderMessage(tree);
}

void CSerial_S101_Slave_tqzPanel::SendDialogState(CTimeline_Event* event, uint64_t creationId)
{
    CExpress tree;
    auto* root = new CExpressNode(&tree, plrd::eeTag_DialogState, uint32_t{0});
    auto* node = new CExpressNode(root, plrd::eeTag_DialogEvent, event);
    if (creationId != 0)
        node->AddInt64(plrd::eeTag_CreationId, static_cast<int64_t>(creationId));
    node->AddComponentReference(plrd::eeTag_RecordingBin, RecordBin());
    SendRenderMessage(tree);
}

void CSerial_S101_Slave_tqzPanel::OnEventDialogOpen(const pugi::xml_node& element)
{
    CTimeline_Event* event = LookupRecordEvent(element.attribute("rsn").value());
    const uint64_t creationId = event ? 0 : plrd::CreationId(element.attribute("CreationID").value());
    if (event || creationId != 0)
        SendDialogState(event, creationId);
}

void CSerial_S101_Slave_tqzPanel::OnEventDialogClose(const pugi::xml_node&)
{
    DeleteRecordBin();
}

void CSerial_S101_Slave_tqzPanel::OnRecordBegin(const pugi::xml_node& element)
{
    m_bRecordModal = EqualsNoCase(element.name(), "RecordBeginModal");
    DeleteRecordBin();
    m_rsnRecordEvent = RSN();
    m_nRecordCreationId = 0;
    const std::string rsnText = element.attribute("rsn").value();
    RSN parsed;
    CTimeline_Event* event = LookupRecordEvent(rsnText);
    const uint64_t creationId = plrd::CreationId(element.attribute("CreationID").value());
    CPanel_Context* context = RequireContext("RecordBegin");
    if (!context)
        return;  // no bin is made that nobody would own
    CMatrix_StorageBin* bin = nullptr;
    if (event)
        bin = event->GetStorage()->CloneBin();
    else if (!parsed.Parse(rsnText) && creationId != 0)
        bin = CMatrix_StorageBin::CreateScratch(GetMatrix()->GetMatrix());
    if (!bin)
        return;
    m_pRecordBin = bin;
    m_nRecordCreationId = creationId;
    SendRecordingReport(event, "Begin", true);
    context->StartRecording(bin);
    m_rsnRecordEvent = event ? event->GetRsn() : RSN();
}

void CSerial_S101_Slave_tqzPanel::OnRecordMode(const pugi::xml_node& element)
{
    const std::string text = panel_link_xml_text::ElementText(element);
    if (CPanel_Context* context = GetContext())
        context->SetRecordingFlags(plrd::PhaseFlags(text));
    if (CMatrix_StorageBin* bin = RecordBin())
    {
        CExpress tree;
        auto* node = new CExpressNode(&tree, plrd::eeTag_Recording, bin);
        node->AddText(plrd::eeTag_RecordingMode, text);
        SendRenderMessage(tree);
    }
}

CTimeline_Event* CSerial_S101_Slave_tqzPanel::FindRecordedEvent() const
{
    CMatrix& root = GetMatrix()->GetMatrix();
    if (m_rsnRecordEvent.GetValue() != 0)
        if (auto* event = root.LookupRsnAs<CTimeline_Event>(m_rsnRecordEvent))
            return event;
    if (m_nRecordCreationId == 0)
        return nullptr;
    for (CMatrix_Component* component : root.GetTimelineEvents())
        if (auto* event = DynamicDowncast<CTimeline_Event>(component);
            event && event->GetCreatorReference() == m_nRecordCreationId)
            return event;
    return nullptr;
}

void CSerial_S101_Slave_tqzPanel::OnRecordEnd(const pugi::xml_node&)
{
    if (CPanel_Context* context = GetContext())
        context->FinishRecording();
    CTimeline_Event* event = FindRecordedEvent();
    if (event)
    {
        if (CMatrix_StorageBin* bin = RecordBin())
            event->GetStorage()->TakeEntriesFrom(bin);
        DeleteRecordBin();
        event->Touch(GetPreciseTime(), 0);
        event->CollectSecondaries();
    }
    SendRecordingReport(event, "End", false);
    m_rsnRecordEvent = RSN();
    if (event)
        event->Touch(0, 0);
    if (std::exchange(m_bRecordModal, false) && (event || m_nRecordCreationId != 0))
        SendDialogState(event, m_nRecordCreationId);
    m_nRecordCreationId = 0;
    if (event)
        GetMatrix()->GetMatrix().MarkScheduledEventChanged(event);
}

void CSerial_S101_Slave_tqzPanel::OnRecordAbort(const pugi::xml_node&)
{
    if (CPanel_Context* context = GetContext())
        context->CancelRecording();
    CTimeline_Event* event =
        m_rsnRecordEvent.GetValue() != 0 ? GetMatrix()->GetMatrix().LookupRsnAs<CTimeline_Event>(m_rsnRecordEvent) : nullptr;
    SendRecordingReport(event, "Abort", false);
    m_rsnRecordEvent = RSN();
    // The context keeps a bin it was handed: the link deletes its own, once.
    DeleteRecordBin();
    if (event)
        event->Touch(0, 0);
    if (std::exchange(m_bRecordModal, false) && (event || m_nRecordCreationId != 0))
        SendDialogState(event, m_nRecordCreationId);
    m_nRecordCreationId = 0;
}

// ---- storage actions of a storage list item ---------------------------------------------------------------

namespace panel_link_storage_detail {

/// What an action needs: the item's option that allows it, and whether it acts on the entry
/// (below the item's folder) or in the container (the folder or below it).
struct SStorageAction
{
    const char* name;
    bool CPanelPageItem_Storage::SOptions::*option;
    bool onEntry;
};

constexpr SStorageAction kStorageActions[] = {
    {"Store", &CPanelPageItem_Storage::SOptions::store, true},
    {"Load", &CPanelPageItem_Storage::SOptions::load, true},
    {"Remove", &CPanelPageItem_Storage::SOptions::deleteDiscs, true},
    {"Rename", &CPanelPageItem_Storage::SOptions::renameDiscs, true},
    {"NewDisc", &CPanelPageItem_Storage::SOptions::createDiscs, false},
    {"NewFolder", &CPanelPageItem_Storage::SOptions::createDiscs, false},
};

/// The recall mode of a panel's load.
constexpr int32_t kPanelLoadMode = 6;

}  // namespace panel_link_storage_detail

namespace plsd = panel_link_storage_detail;

namespace panel_link_storage_detail {

/// A storage action as the link read it: the texts of its references, checked and carried out
/// where the tree is changed.
struct SStorageRequest
{
    const SStorageAction* known = nullptr;
    std::string item;
    std::string container;
    std::string entry;
    std::string name;
    std::string device;
    /// The bound context's panel, compared with the item's (never followed).
    const CPanel* panel = nullptr;
};

template <class T>
T* Lookup(CMatrix& root, const std::string& text)
{
    RSN rsn;
    return rsn.Parse(text) && rsn.GetValue() != 0 ? root.LookupRsnAs<T>(rsn) : nullptr;
}

/// The panel acts for the item it shows, with the item's options, in the item's tree.
void ApplyStorageRequest(CMatrix& root, const SStorageRequest& request)
{
    auto* item = Lookup<CPanelPageItem_Storage>(root, request.item);
    auto* container = Lookup<CMatrix_Storage>(root, request.container);
    if (!item || !container)
        return;
    const SStorageAction& known = *request.known;
    CMatrix_Storage* entry = Lookup<CMatrix_Storage>(root, request.entry);
    const auto refuse = [&](const char* why) {
        TracePlain("\v%s - StorageAction %s refused: %s\v", request.device.c_str(), known.name, why);
    };
    if (item->GetPanel() != request.panel)
        return refuse("the storage list is not on the bound panel");
    if (!(item->GetOptions().*known.option))
        return refuse("the storage list does not allow it");
    if (known.onEntry ? entry && !item->IsBelowFolder(entry) : !item->IsInFolder(container))
        return refuse("outside the storage list's folder");
    const std::string action = known.name;
    const std::string given = request.name.empty() ? std::string("<unnamed>") : request.name;
    if (action == "Store" && entry)
        entry->Save(item);
    else if (action == "Load" && entry)
        entry->Load(item, kPanelLoadMode);
    else if (action == "Remove" && entry)
        entry->Delete();
    else if (action == "Rename" && entry && !request.name.empty())
    {
        entry->Rename(request.name);
        ::PostUpdateAllViews(eeStorageHint_BinChanged, entry);
    }
    else if (action == "NewDisc")
    {
        CMatrix_StorageBin* bin = container->CreateBin();
        bin->Rename(given);
        ::PostUpdateAllViews(eeStorageHint_BinChanged, bin);
    }
    else if (action == "NewFolder")
    {
        auto* folder = new CMatrix_Storage(container);
        folder->Rename(given);
        folder->RegisterInMatrix();
        ::PostUpdateAllViews(eeStorageHint_BinChanged, folder);
    }
}

}  // namespace panel_link_storage_detail

void CSerial_S101_Slave_tqzPanel::OnStorageAction(const pugi::xml_node& element)
{
    CMatrix& root = GetMatrix()->GetMatrix();
    plsd::SStorageRequest request;
    request.item = element.attribute("PageItemRsn").value();
    request.container = element.attribute("ContainerRsn").value();
    // A command naming no storage list or no storage is ignored before anything is traced.
    if (!plsd::Lookup<CPanelPageItem_Storage>(root, request.item) || !plsd::Lookup<CMatrix_Storage>(root, request.container))
        return;
    std::string action;
    for (const pugi::xml_node& child : element.children())
    {
        if (child.type() != pugi::node_element)
            continue;
        const std::string text = panel_link_xml_text::ElementText(child);
        TraceHighlighted("  --- %s: %s", child.name(), text.c_str());
        if (EqualsNoCase(child.name(), "EntryRsn"))
            request.entry = text;
        else if (EqualsNoCase(child.name(), "Action"))
            action = text;
        else if (EqualsNoCase(child.name(), "Name"))
            request.name = text;
    }
    for (const plsd::SStorageAction& candidate : plsd::kStorageActions)
        if (action == candidate.name)
            request.known = &candidate;
    if (!request.known)
        return;
    request.device = DeviceText();
    CPanel_Context* context = RequireContext("StorageAction");
    if (!context)
        return;
    request.panel = context->GetPanel();
    // The storage window reads the tree on the user-interface thread: the change runs there.
    panel_link_handover::RunOnUserInterfaceThread(root, "StorageAction",
                                                  [request](CMatrix& into) { plsd::ApplyStorageRequest(into, request); });
}
