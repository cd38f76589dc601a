/*
 * Builds a small working system around panel contexts so tests can press keys and read back the
 * consequences. The fixture installs quiet document services, the real context services and its
 * own sink and host, then opens a document with one layer of 16 sources and 16 targets. Tests add
 * panels and keys, attach fakes, and send key events or ticks; requests land in the sink and calls
 * on devices land in the fakes' lists. The document must close before the services are put back,
 * which TearDown sees to.
 */
#pragma once

// Test-only fixture of the panel run-time tests (included only by *_test.cpp and bench/): a
// published configuration with a "Video" layer of sources and targets, panels in it with the
// run-time context services installed, a request sink that records what the contexts request,
// a host that records view hints, a fake clock, and stand-ins for GPIs, timers, storage
// folders, recording bins, device parameters and alarm modules behind their seams.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <vector>

#include "core/precise_clock.h"
#include "document/document_test_support.h"
#include "document/matrix_document.h"
#include "engine/request_queue.h"
#include "model/component_command.h"
#include "model/gadget_parameter.h"
#include "model/gpi_seam.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/model_test_support.h"
#include "model/module_seam.h"
#include "model/node.h"
#include "model/reporting_event.h"
#include "model/request_seam.h"
#include "model/signal.h"
#include "model/signal_state.h"
#include "model/storage_seam.h"
#include "panels/model/key_function.h"
#include "panels/model/panel.h"
#include "panels/model/panel_button.h"
#include "panels/model/panel_page.h"
#include "panels/model/panel_runtime_seam.h"
#include "panels/runtime/panel_context.h"
#include "panels/runtime/panel_runtime_services.h"

namespace panel_runtime_test {

/// One request a context made, as the sink saw it.
struct SRequest
{
    std::string kind;  // "connect", "disconnect", "insert", "remove", "lock", "pulse"
    CMatrix_Component* requester = nullptr;
    CmSignal* target = nullptr;
    CmSignal* source = nullptr;
    // A connect queued without masks is noted as -1 and -1, meaning all bits set in both halves.
    int32_t a = 0;  // mask halves, or the lock type
    int32_t b = 0;
    // For a lock these hold all, othersOnly and exclusive, in that order; other requests leave
    // them false.
    bool p1 = false, p2 = false, p3 = false;
    CMatrix_Component* gpi = nullptr;
};

// Answers nothing and switches nothing: requests are just listed, so a test that needs a switched
// state sets it with ContextFixture::Connect.
class RecordingSink : public IRequestSink
{
public:
    void QueueConnectRequest(CMatrix_Component* requester, CmSignal* target, CmSignal* source,
                             CxTicket_Connect*) override
    {
        requests.push_back({"connect", requester, target, source, -1, -1});
    }
    void QueueConnectRequestEx(CMatrix_Component* requester, CmSignal* target, CmSignal* source, CxTicket_Connect*,
                               int32_t a, int32_t b, uint32_t, const std::string&) override
    {
        // The ticket, the flags and the text are dropped, so tests cannot tell a plain connect
        // from an extended one with both masks at -1.
        requests.push_back({"connect", requester, target, source, a, b});
    }
    void QueueDisconnectRequest(CMatrix_Component* requester, CmSignal* target, CmSignal* source, CxTicket_Connect*,
                                int32_t a, int32_t b) override
    {
        requests.push_back({"disconnect", requester, target, source, a, b});
    }
    void QueueInsertRequest(CMatrix_Component* requester, CmSignal* target, CmSignal* source, CxTicket_Connect*,
                            int32_t a, int32_t b) override
    {
        requests.push_back({"insert", requester, target, source, a, b});
    }
    void QueueRemoveRequest(CMatrix_Component* requester, CmSignal* target, CmSignal* source, CxTicket_Connect*,
                            int32_t a, int32_t b) override
    {
        requests.push_back({"remove", requester, target, source, a, b});
    }
    void QueueLockRequest(CMatrix_Component* requester, CmSignal* signal, int32_t type, bool all, bool othersOnly,
                          bool exclusive) override
    {
        // A lock uses the first number for its type and has no source.
        requests.push_back({"lock", requester, signal, nullptr, type, 0, all, othersOnly, exclusive});
    }
    void QueueGpiPulse(uint64_t, CMatrix_Component* requester, CMatrix_Component* gpi) override
    {
        // The remaining fields keep their defaults; the GPI is set by name because it comes last
        // in the record.
        SRequest request{"pulse", requester};
        request.gpi = gpi;
        requests.push_back(request);
    }
    /// The daily log is written from the link's thread and the user-interface thread.
    void PostInformationLine(const std::string& line) override
    {
        // Guards the log alone. The request list has no lock, so requests are expected from one
        // thread at a time.
        std::lock_guard<std::mutex> hold(m_LogLock);
        log.push_back(line);
    }

    // Returns copies in the order the requests came, so a test may keep them while more arrive.
    std::vector<SRequest> Of(const std::string& kind) const
    {
        std::vector<SRequest> found;
        std::copy_if(requests.begin(), requests.end(), std::back_inserter(found),
                     [&](const SRequest& r) { return r.kind == kind; });
        return found;
    }

    std::vector<SRequest> requests;
    std::vector<std::string> log;  // read when no other thread writes

private:
    std::mutex m_LogLock;
};

/// The application's side of the view updates: the hints posted.
class HintHost : public IRequestQueueHost
{
public:
    // The object is kept as a bare pointer for comparison and is not followed, so it may be gone
    // by the time a test looks.
    void PostUpdateAllViews(int32_t hint, CObject* object) override { hints.emplace_back(hint, object); }
    void PostUpdateSwitched() override {}
    // Reports a loaded configuration at all times, as the fixture opens its document without
    // loading one.
    bool IsConfigurationLoaded() override { return true; }
    void NotifyGpisChanged() override {}
    bool Posted(int32_t hint, const CObject* object) const
    {
        // The stored pairs hold non-const pointers, hence the cast; nothing is changed through it.
        return std::find(hints.begin(), hints.end(), std::pair<int32_t, CObject*>(hint, const_cast<CObject*>(object))) !=
               hints.end();
    }
    std::vector<std::pair<int32_t, CObject*>> hints;
};

/// A secondary command of a key that records the key events it is handed.
class CEventRecorder : public CMatrix_ComponentCommand
{
public:
    // Created without a signal, as it has nothing to switch.
    explicit CEventRecorder(CMatrix_Component* owner) : CMatrix_ComponentCommand(owner, nullptr) {}
    // Replaces the action of the base command. Just the event number is kept, in order of arrival;
    // the other arguments are ignored.
    void OnTrigger(CMatrix_Component*, int32_t, CMatrix_Component*, int32_t event, uint32_t) override
    {
        events.push_back(event);
    }
    std::vector<int32_t> events;
};

/// A GPI with the panel operations: levels, requests and items recorded.
class CFakeGpi : public CMatrix_Component, public IGpi, public IGpiControl
{
public:
    // The name serves as both GPI name and display name; the direction is passed through as given.
    CFakeGpi(CCommissioner* commissioner, std::string name, int32_t direction = 1)
        : CMatrix_Component(commissioner), m_Name(std::move(name)), m_Direction(direction)
    {
    }
    // IGpi
    CMatrix_Component* GetGpiComponent() override { return this; }
    int32_t GetGpiDirection() const override { return m_Direction; }
    int32_t GetGpiNumber() const override { return 1; }
    std::string GetGpiName() const override { return m_Name; }
    std::string GetGpiComment() const override { return {}; }
    std::string GetSignalledText() const override { return {}; }
    std::string GetNonSignalledText() const override { return {}; }
    bool IsLoggingSuppressed() const override { return false; }
    bool IsSetOnStartup() const override { return false; }
    bool IsPersistent() const override { return false; }
    // Raw and effective state both come from level, which a test sets directly.
    bool GetRawState() const override { return level; }
    bool GetState() const override { return level; }
    // Succeeds at any time and reports time 0, so code depending on the time of a change sees no
    // progress.
    bool GetStateEntry(int32_t& value, uint64_t& time) const override
    {
        value = level, time = 0;
        return true;
    }
    // The state-changing operations report that nothing happened and leave level alone.
    bool Induce(uint64_t) override { return false; }
    bool EvaluateOutput() override { return level; }
    bool ApplyLogicResult(uint64_t, CMatrix_Component*, bool) override { return false; }
    bool PropagateState(uint64_t) override { return false; }
    void StartPulse(int32_t) override {}
    // IGpiControl
    bool SetOutput(CMatrix_Component*) override { return Command("set"); }
    // Commands are written down but do not move level, so a test that needs the GPI to follow a
    // toggle has to set level itself.
    bool Clear(CMatrix_Component*) override { return Command("clear"); }
    bool Toggle(CMatrix_Component*) override { return Command("toggle"); }
    // For a GPI called "Lamp" this gives "O-001 - Lamp" with the name and "O-001" without.
    std::string GetLabel(bool withName) const override { return withName ? "O-001 - " + m_Name : "O-001"; }
    CMatrix_Component* GetKeyPicture(int32_t) override { return nullptr; }
    CMatrix_Component* GetUserKeyPicture(int) const override { return nullptr; }
    void SetUserKeyPicture(int, CMatrix_Component*) override {}
    struct SItem
    {
        CMatrix_Component* target = nullptr;
        int32_t assignment = 0;
        // Stays -1 until AssignBindingBit sets it.
        int32_t bit = -1;
        bool input = false;
    };
    std::vector<CMatrix_Component*> GetBindingItems(bool input) const override
    {
        std::vector<CMatrix_Component*> found;
        // Removed items leave an empty place in the list and are skipped, so the handles returned
        // belong to live items.
        for (size_t i = 0; i < items.size(); ++i)
            if (items[i] && items[i]->input == input)
                found.push_back(ItemHandle(i));
        return found;
    }
    // The handle must belong to a live item: an index out of range throws, but an emptied place is
    // not caught.
    CMatrix_Component* GetBindingTarget(const CMatrix_Component* item) const override { return Item(item).target; }
    int32_t GetBindingAssignment(const CMatrix_Component* item) const override { return Item(item).assignment; }
    void SetBindingAssignment(CMatrix_Component* item, int32_t assignment) override { Item(item).assignment = assignment; }
    // Looks for a live output item with the same target before adding one. Input items for that
    // target do not count.
    CMatrix_Component* GetOrCreateBinding(CMatrix_Component* target, int32_t) override
    {
        for (size_t i = 0; i < items.size(); ++i)
            if (items[i] && !items[i]->input && items[i]->target == target)
                return ItemHandle(i);
        return AddBinding(target, 0, false);
    }
    // The numeric argument is ignored: a new item starts with assignment 0 and no bit.
    CMatrix_Component* AddBinding(CMatrix_Component* target, int32_t, bool input) override
    {
        items.push_back(std::make_unique<SItem>(SItem{target, 0, -1, input}));
        return ItemHandle(items.size() - 1);
    }
    bool RemoveBinding(CMatrix_Component* item) override
    {
        // A null or foreign handle below this object wraps round to a huge index and fails the
        // range test, and a second removal finds the place empty; both give false.
        const size_t index = IndexOf(item);
        if (index >= items.size() || !items[index])
            return false;
        // The place is emptied, not erased, because handles encode the index: erasing item 1 would
        // make the handle of item 2 point at item 3.
        items[index].reset();
        return true;
    }
    bool AssignBindingBit(CMatrix_Component* item, int32_t bit) override
    {
        Item(item).bit = bit;
        return true;
    }
    int32_t GetStepCount() const override { return static_cast<int32_t>(steps.size()); }
    // Added steps start empty; shrinking drops the values of the steps cut off.
    void SetStepCount(int32_t count) override { steps.resize(static_cast<size_t>(count)); }
    // Counts up to the last step that holds a value, gaps included: with values in steps 0 and 2
    // out of 4 the result is 3.
    int32_t GetUsedStepCount() const override
    {
        for (size_t s = steps.size(); s > 0; --s)
            if (!steps[s - 1].empty())
                return static_cast<int32_t>(s);
        return 0;
    }
    // A negative start counts as 0. When no step is free the result is the step count, that is,
    // the index the next added step would get.
    int32_t FindFreeStep(int32_t first) const override
    {
        for (size_t s = static_cast<size_t>(std::max(first, 0)); s < steps.size(); ++s)
            if (steps[s].empty())
                return static_cast<int32_t>(s);
        return static_cast<int32_t>(steps.size());
    }
    void SetStepValue(int32_t step, CMatrix_Component* item, uint8_t value) override
    {
        // The step must exist, or at() throws. Storing the value 0 also makes a step used, since
        // steps are judged by having entries and not by their values.
        steps.at(static_cast<size_t>(step))[IndexOf(item)] = value;
    }
    std::string GetDisplayName() const override { return m_Name; }
    /// The live items.
    std::vector<SItem> LiveItems() const
    {
        // Copies, so changing them does not affect the GPI.
        std::vector<SItem> live;
        for (const auto& item : items)
            if (item)
                live.push_back(*item);
        return live;
    }

    bool level = false;
    // The set, clear and toggle calls in order; reading the level is not noted.
    std::vector<std::string> commands;
    // The index of an item is its identity for as long as the GPI exists; null marks a removed
    // one.
    std::vector<std::unique_ptr<SItem>> items;
    // One map per step, from item index to value. Removing an item does not clear its values here.
    std::vector<std::map<size_t, uint8_t>> steps;

private:
    // Reports success, so callers go on as after an accepted command.
    bool Command(const char* what)
    {
        commands.emplace_back(what);
        return true;
    }
    // Items are handed out as opaque handles: the address of this GPI offset by the index.
    CMatrix_Component* ItemHandle(size_t index) const
    {
        // The 1 keeps the handle of item 0 apart from the address of the GPI itself. Item 2 gets
        // this + 3. No object lives at that address, so a handle may be passed back but never
        // dereferenced or cast.
        return reinterpret_cast<CMatrix_Component*>(reinterpret_cast<uintptr_t>(this) + 1 + index);
    }
    size_t IndexOf(const CMatrix_Component* item) const
    {
        // Undoes ItemHandle: this + 3 gives 2. Nothing is checked here, so callers compare the
        // result with the size or use at().
        return reinterpret_cast<uintptr_t>(item) - reinterpret_cast<uintptr_t>(this) - 1;
    }
    // A const vector of unique_ptr still gives access to changeable items, which lets the const
    // getters and the setters share this one lookup.
    SItem& Item(const CMatrix_Component* item) const { return *items.at(IndexOf(item)); }

    std::string m_Name;
    int32_t m_Direction;
};

/// A count timer whose state a test sets.
class CFakeTimer : public CMatrix_Component, public ICountTimer, public ICountTimerState
{
public:
    explicit CFakeTimer(CCommissioner* commissioner) : CMatrix_Component(commissioner) {}
    CMatrix_Component* GetTimerComponent() override { return this; }
    // The clock stands at 0, and the operations below do nothing: starting the timer does not
    // change its state.
    uint64_t GetClock() const override { return 0; }
    void Start(uint64_t) override {}
    void Pause(uint64_t) override {}
    void Stop(uint64_t) override {}
    void Reset(uint64_t) override {}
    void Restart(uint64_t) override {}
    int32_t GetTimerState() const override { return state; }
    // Set directly by a test to put the timer into the situation it needs.
    int32_t state = eeTimer_Stopped;
};

/// A storage bin the recording edits: entries as records.
class CFakeBin : public CMatrix_Component, public IRecordingBin
{
public:
    explicit CFakeBin(CCommissioner* commissioner) : CMatrix_Component(commissioner) {}
    CMatrix_Component* GetRecordingBinComponent() override { return this; }
    int GetStoredCount() const override { return static_cast<int>(entries.size()); }
    // Returned by value, so a change takes effect only through UpdateStored. An index out of range
    // throws in both.
    SStoredEntry GetStored(int index) const override { return entries.at(static_cast<size_t>(index)); }
    void UpdateStored(int index, const SStoredEntry& entry) override { entries.at(static_cast<size_t>(index)) = entry; }
    // Later entries move down by one, which is why RecordCommands removes from the end. The index
    // is not checked.
    void RemoveStored(int index) override { entries.erase(entries.begin() + index); }
    // The command is dropped, so for secondary commands a test can count entries and see their
    // component, but not which command each stood for.
    void AppendStored(const SStoredEntry& entry, CMatrix_ComponentCommand*) override { entries.push_back(entry); }
    void ClearStored() override { entries.clear(); }
    // Moves the entries: the old ones here go first and the other bin ends up empty. The other
    // must be a different bin, as clearing first would otherwise leave nothing to copy.
    void TakeStoredFrom(IRecordingBin& other) override
    {
        entries.clear();
        for (int i = 0; i < other.GetStoredCount(); ++i)
            entries.push_back(other.GetStored(i));
        other.ClearStored();
    }
    void SetRecorded(bool on) override { recorded = on; }
    void RenameBin(const std::string& text) override { name = text; }
    // Just noted; the object stays until its owner frees it, so tests can read it after the
    // context has let go.
    void DeleteBin() override { deleted = true; }

    std::vector<SStoredEntry> entries;
    std::string name;
    bool recorded = false;
    bool deleted = false;
};

/// A storage folder that records recalls and saves.
class CFakeFolder : public CMatrix_Component, public IStorageFolder
{
public:
    // The bin shares the commissioner of the folder and lives exactly as long.
    explicit CFakeFolder(CCommissioner* commissioner) : CMatrix_Component(commissioner), bin(commissioner) {}
    CMatrix_Component* GetFolderComponent() override { return this; }
    // Hands out the same bin on each call, so what a finished recording stores can be read from
    // the member bin.
    IRecordingBin* GetOrCreateRecordingBin() override { return &bin; }
    void SaveState(CMatrix_Component*) override { calls.emplace_back("save"); }
    // Mode 2 is noted as "recall 2", in the same list as the saves, which keeps the order of both
    // visible.
    void Recall(CMatrix_Component*, int32_t mode) override { calls.push_back("recall " + std::to_string(mode)); }
    CMatrix_Component* GetParentFolder() const override { return nullptr; }
    std::string GetShortName() const override { return "Folder"; }
    CFakeBin bin;
    std::vector<std::string> calls;
};

/// A device parameter with a value, limits and an optional enumeration.
class CFakeParameter : public CMatrix_Component, public IGadgetParameterControl
{
public:
    explicit CFakeParameter(CCommissioner* commissioner) : CMatrix_Component(commissioner) {}
    bool IsWritable() const override { return writable; }
    bool IsTrigger() const override { return false; }
    // Succeeds in all cases, so there is no way here to play a parameter without a value.
    bool GetEffectiveIntegerValue(int32_t& out) const override
    {
        out = value;
        return true;
    }
    // Takes the value as it comes, without holding it to minimum and maximum, so a test sees what
    // the caller computed. Repeated equal values are listed too.
    void SetIntegerValue(CMatrix_Component*, int32_t v) override { value = v, sets.push_back(v); }
    int32_t GetIntegerMinimum() const override { return minimum; }
    int32_t GetIntegerMaximum() const override { return maximum; }
    // Follows from the list: a test turns the enumeration on by filling it.
    bool HasEnumeration() const override { return !enumeration.empty(); }
    std::vector<int32_t> GetEnumerationValues() const override { return enumeration; }
    // Counts the step but leaves the value as it was.
    void StepValue(CMatrix_Component*) override { ++steps; }
    // Gives back the base picture unchanged, so a key shows the picture it would have without the
    // parameter.
    CMatrix_Component* GetKeyPicture(int32_t, bool, CMatrix_Component* base) override { return base; }
    void Subscribe(IParameterSubscriber* s) override { subscribers.push_back(s); }
    // Removes the subscriber as often as it was added, since Subscribe does not look for
    // duplicates.
    void Unsubscribe(IParameterSubscriber* s) override { std::erase(subscribers, s); }

    bool writable = true;
    int32_t value = 0;
    int32_t minimum = 0;
    int32_t maximum = 100;
    std::vector<int32_t> enumeration;
    std::vector<int32_t> sets;
    int steps = 0;
    std::vector<IParameterSubscriber*> subscribers;
};

/// An alarm module that records the events it acknowledges.
class CFakeAlarmModule : public CMatrix_Component, public IAlarmModule, public IAlarmAcknowledgement
{
public:
    explicit CFakeAlarmModule(CCommissioner* commissioner) : CMatrix_Component(commissioner) {}
    void FillReportingEntry(CmReportingEvent&) override {}
    // Keeps the order of the calls; the time and the acknowledger are not kept.
    void AcknowledgeEvent(uint64_t, CmReportingEvent* event, CMatrix_Component*) override { acknowledged.push_back(event); }
    std::vector<CmReportingEvent*> acknowledged;
};

/// A published configuration with a "Video" layer, panels and contexts (see the file comment).
/// A signal of the root placed in a slot of the layer, as a target or a source.
inline CmSignal* AddLayerSignal(CMatrix& root, CmLayer* layer, const std::string& name, bool target, int slot)
{
    // Added to the root's signals at once and returned for use, not for the caller to delete.
    auto* signal = new CmSignal(&root.GetCommissioner());
    signal->SetName(name);
    root.GetSignals().Add(signal);
    if (target)
    {
        // The link is made from both ends: the signal knows its layer and slot, and the layer's
        // slot knows the signal. The layer must already have been sized to include the slot.
        signal->SetTargetLayer(layer, slot);
        layer->SetTargetSlot(slot, signal);
    }
    else
    {
        signal->SetSourceIndex(layer, slot);
        layer->SetSourceSlot(slot, signal);
    }
    return signal;
}

class ContextFixture : public ::testing::Test
{
protected:
    // Sets the size of the layer on both sides, so valid signal indexes run from 0 to 15.
    static constexpr int kSignals = 16;

    void SetUp() override
    {
        // Each service replaced is kept for TearDown. They are all in place before the document is
        // made, so its opening already runs against the quiet services, the sink and the host.
        m_PreviousDocument = SetDocumentServices(document_test::QuietServices());
        m_PreviousContext = SetPanelContextServices(PanelRuntimeContextServices());
        m_PreviousSink = SetRequestSink(&m_Sink);
        m_PreviousHost = SetRequestQueueHost(&m_Host);
        m_Document.emplace(document_test::OptionsFor(m_Folder.Path()));
        m_Document->OnNewDocument();
        CMatrix& root = Root();
        m_Layer = new CmLayer(Commissioner());
        m_Layer->SetName("Video");
        // Counts first, then ResizeSlots, then the signals: placing a signal needs its slot to be
        // there.
        m_Layer->SetTargetCount(kSignals);
        m_Layer->SetSourceCount(kSignals);
        m_Layer->ResizeSlots();
        root.SetLayerCount(1);
        root.GetLayers().SetAt(0, m_Layer);
        for (int i = 0; i < kSignals; ++i)
        {
            // Names count from 1 and slots from 0, so Source(0) is "In 1" and Target(15) is "Out
            // 16".
            m_Sources.push_back(MakeSignal("In " + std::to_string(i + 1), false, i));
            m_Targets.push_back(MakeSignal("Out " + std::to_string(i + 1), true, i));
        }
    }

    void TearDown() override
    {
        // The document goes first and its deleted components are purged while the sink, the host
        // and the context services are still installed, since contexts may need them as they
        // close. The services are then restored in the reverse order of SetUp.
        m_Document.reset();
        CComponent::PurgeDeletedComponents(true);
        SetRequestQueueHost(m_PreviousHost);
        SetRequestSink(m_PreviousSink);
        SetPanelContextServices(m_PreviousContext);
        SetDocumentServices(m_PreviousDocument);
    }

    // Valid between SetUp and TearDown, as the document does not exist outside them.
    CMatrix& Root() { return m_Document->GetMatrix(); }
    CCommissioner* Commissioner() { return &Root().GetCommissioner(); }
    // An index out of range throws, which fails the test instead of reading past the list.
    CmSignal* Source(int i) { return m_Sources.at(static_cast<size_t>(i)); }
    CmSignal* Target(int i) { return m_Targets.at(static_cast<size_t>(i)); }

    CmSignal* MakeSignal(const std::string& name, bool target, int slot)
    {
        return AddLayerSignal(Root(), m_Layer, name, target, slot);
    }

    /// A panel of the configuration: `slots` key slots, `pages` pages, no sections.
    CPanel* MakePanel(int32_t slots, int32_t pages = 1, int32_t number = 1)
    {
        CPanel* panel = CPanel::CreateNew(Commissioner());
        Root().GetPanels().AddTail(panel);
        panel->SetPanelNumber(number);
        panel->SetName("Desk " + std::to_string(number));
        panel->SetPageCount(pages);
        // The results are not used: asking for each item in turn is what gives the panel its
        // slots, and the layout is updated once they are there.
        for (int32_t i = 0; i < slots; ++i)
            panel->GetItem(i);
        panel->UpdateLayout(false);
        return panel;
    }
    static CPanel_Button* Key(CPanel* panel, int32_t slot, int32_t page = 0)
    {
        // The slot must be one that MakePanel made; the key on the page is made on first use.
        return panel->GetItem(slot)->GetOrCreateKey(page);
    }
    /// A key of the function attached to the component.
    static CPanel_Button* SetKey(CPanel* panel, int32_t slot, int32_t function, CMatrix_Component* attachment = nullptr,
                                 int32_t page = 0)
    {
        CPanel_Button* key = Key(panel, slot, page);
        // The function is set before the attachment. Without an attachment argument the key keeps
        // the one it has.
        key->SetFunction(function);
        if (attachment)
            key->SetAttachedComponent(attachment);
        return key;
    }
    static CEventRecorder* RecordEvents(CPanel_Button* key)
    {
        // Joins the key's command list, so it hears the key's events beside whatever else is in
        // that list.
        auto* recorder = new CEventRecorder(key);
        key->GetCommandArray()->Add(recorder);
        return recorder;
    }

    /// The model's state after the engine switched `source` onto `target` (null: disconnect).
    static void Connect(CmSignal* target, CmSignal* source)
    {
        // Writes the direct and the upstream source straight into the state, so no request shows
        // up in the sink.
        target->GetState()->SetSource(nullptr, source);
        target->GetState()->SetUpstreamSource(nullptr, source);
    }

    static CPanel_Button* Press(CPanel_Context* context, uint32_t slot, bool latching = false)
    {
        // The second argument is 0 for a press and 1 for a release; the text names where the event
        // came from.
        return context->OnKeyEvent(slot, 0, latching, "Test 001/001");
    }
    static CPanel_Button* Release(CPanel_Context* context, uint32_t slot, bool latching = false)
    {
        return context->OnKeyEvent(slot, 1, latching, "Test 001/001");
    }
    static void Tap(CPanel_Context* context, uint32_t slot, bool latching = false)
    {
        Press(context, slot, latching);
        Release(context, slot, latching);
    }
    /// Ticks the context `ms` milliseconds forward in steps of `step`.
    void Tick(CPanel_Context* context, uint32_t ms, uint32_t step = 10)
    {
        // The clock moves before each tick, so the context sees the new time. The step must be
        // above 0. Time is rounded up to whole steps: 25 ms in steps of 10 gives three ticks and
        // 30 ms.
        for (uint32_t done = 0; done < ms; done += step)
        {
            m_Clock.Advance(step);
            context->OnTick(step);
        }
    }

    std::vector<SRequest> Connects() const { return m_Sink.Of("connect"); }

    ScopedFakeClock m_Clock;
    test_support::TempFolder m_Folder;
    CMatrix_DocumentServices m_PreviousDocument;
    SPanelContextServices m_PreviousContext;
    IRequestSink* m_PreviousSink = nullptr;
    IRequestQueueHost* m_PreviousHost = nullptr;
    RecordingSink m_Sink;
    HintHost m_Host;
    // Optional so that SetUp can create the document after the services are installed and TearDown
    // can close it before they are restored.
    std::optional<CMatrix_Document> m_Document;
    CmLayer* m_Layer = nullptr;
    // Plain pointers to signals held by the root; they must not be used after the document is
    // closed.
    std::vector<CmSignal*> m_Sources;
    std::vector<CmSignal*> m_Targets;
};

}  // namespace panel_runtime_test
