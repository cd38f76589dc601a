#pragma once

// Test-only fixture of the run-time state tests (included only by *_test.cpp): a published
// document in a temporary data root, the request queues in Manual mode with their daily log in
// the test's own folder, a fake zone, the engine's request sink, hooks that record partner
// messages, a fake clock in UTC; and stand-ins for the components of subsystems not built yet
// (GPIs, count timers, panel keys, storage bins, timeline events and channels, alarm modules)
// behind their seams.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/component_pointer.h"
#include "core/precise_clock.h"
#include "core/test_support.h"
#include "document/document_test_support.h"
#include "document/matrix_document.h"
#include "engine/daily_log.h"
#include "engine/engine_hooks.h"
#include "engine/engine_test_support.h"
#include "engine/request_queue.h"
#include "engine/request_sink.h"
#include "model/gpi_seam.h"
#include "model/module_seam.h"
#include "model/panel_seam.h"
#include "model/reporting_event.h"
#include "model/storage_seam.h"
#include "model/timeline_seam.h"

namespace run_time_test {

// --- stand-ins behind the seams ------------------------------------------------------------------

/// A GPI bound to its number's entry in the published document's table. What the document asks
/// of it is recorded; its logic is a settable level.
class CTestGpi : public CMatrix_Component, public IGpi
{
public:
    // The commissioner must lead to a root with a document for the GPI to be bound. Without one,
    // or with a negative number, the object is still built but has no entry.
    CTestGpi(CCommissioner* commissioner, int32_t direction, int32_t number, std::string name)
        : CMatrix_Component(commissioner), direction(direction), number(number), name(std::move(name))
    {
        if (SGpioState* entry = Entry(true))
            entry->Bind(this);
    }
    ~CTestGpi() override
    {
        // Only looks the entry up, so that destroying a GPI does not ask the document for a new
        // one.
        if (SGpioState* entry = Entry(false))
            entry->Unbind(this);
    }

    std::string GetTypeName() const override { return "GPI"; }
    std::string GetDisplayName() const override { return name; }

    CMatrix_Component* GetGpiComponent() override { return this; }
    int32_t GetGpiDirection() const override { return direction; }
    int32_t GetGpiNumber() const override { return number; }
    std::string GetGpiName() const override { return name; }
    std::string GetGpiComment() const override { return comment; }
    std::string GetSignalledText() const override { return signalledText; }
    std::string GetNonSignalledText() const override { return nonSignalledText; }
    bool IsLoggingSuppressed() const override { return loggingSuppressed; }
    bool IsSetOnStartup() const override { return setOnStartup; }
    bool IsPersistent() const override { return persistent; }
    // A GPI without an entry reads as not set.
    bool GetRawState() const override
    {
        const SGpioState* entry = Entry(false);
        return entry && entry->IsSet() != 0;
    }
    // Inversion applies after the raw level is read: raw 1 with invert gives false, and a GPI
    // without an entry gives true when invert is on.
    bool GetState() const override { return GetRawState() != invert; }
    bool GetStateEntry(int32_t& level, uint64_t& time) const override
    {
        const SGpioState* entry = Entry(false);
        // A dummy entry counts as no entry; level and time are then left untouched.
        if (!entry || entry->IsDummy())
            return false;
        entry->GetEntry(level, time);
        return true;
    }
    // Records the time and changes no level; the answer is whatever the test put in induceChanges.
    bool Induce(uint64_t time) override
    {
        induced.push_back(time);
        return induceChanges;
    }
    bool EvaluateOutput() override { return logicLevel; }
    // An unchanged level returns false and keeps the old time. With the entry at 0, true at time
    // 5000 stores 1 and 5000; a second true at 6000 returns false and the entry stays at 5000.
    bool ApplyLogicResult(uint64_t time, CMatrix_Component*, bool level) override
    {
        SGpioState* entry = Entry(true);
        if (!entry || (entry->IsSet() != 0) == level)
            return false;
        entry->Apply(level ? 1 : 0, time);
        return true;
    }
    bool PropagateState(uint64_t time) override
    {
        propagated.push_back(time);
        return propagationChanges;
    }
    void StartPulse(int32_t value) override { pulses.push_back(value); }

    // Direction and number choose the table entry on each access. Changing them after construction
    // makes the destructor look up a different entry from the one this GPI was bound to.
    int32_t direction;
    int32_t number;
    std::string name;
    std::string comment;
    std::string signalledText;
    std::string nonSignalledText;
    bool loggingSuppressed = false;
    bool setOnStartup = false;
    bool persistent = false;
    bool invert = false;
    // What EvaluateOutput answers; it is independent of the level in the table entry.
    bool logicLevel = false;
    bool induceChanges = false;
    bool propagationChanges = false;
    std::vector<uint64_t> induced;
    std::vector<uint64_t> propagated;
    std::vector<int32_t> pulses;

private:
    // Can return null, so callers check it. The const_cast lets the const getters reach GetMatrix,
    // and the number is tested before the cast to unsigned.
    SGpioState* Entry(bool create) const
    {
        CMatrix* root = const_cast<CTestGpi*>(this)->GetMatrix();
        CMatrix_Document* document = root ? root->GetDocument() : nullptr;
        if (!document || number < 0)
            return nullptr;
        return create ? document->GetGpioState(direction, static_cast<uint32_t>(number))
                      : document->LookupGpiState(direction, static_cast<uint32_t>(number));
    }
};

/// A count timer that records its commands.
class CTestTimer : public CMatrix_Component, public ICountTimer
{
public:
    using CMatrix_Component::CMatrix_Component;
    std::string GetTypeName() const override { return "Timer"; }
    std::string GetDisplayName() const override { return "Clock 1"; }
    CMatrix_Component* GetTimerComponent() override { return this; }
    uint64_t GetClock() const override { return clock; }
    // The commands leave clock alone: Start(500) adds ("Start", 500), and GetClock still returns
    // what the test set.
    void Start(uint64_t time) override { commands.emplace_back("Start", time); }
    void Pause(uint64_t time) override { commands.emplace_back("Pause", time); }
    void Stop(uint64_t time) override { commands.emplace_back("Stop", time); }
    void Reset(uint64_t time) override { commands.emplace_back("Reset", time); }
    void Restart(uint64_t time) override { commands.emplace_back("Restart", time); }

    uint64_t clock = 0;
    std::vector<std::pair<std::string, uint64_t>> commands;
};

/// A panel key with a key function and an attachment.
class CTestKey : public CMatrix_Component, public IPanelKey
{
public:
    CTestKey(CCommissioner* commissioner, int32_t function) : CMatrix_Component(commissioner), function(function) {}
    std::string GetTypeName() const override { return "Key"; }
    CMatrix_Component* GetKeyComponent() override { return this; }
    int32_t GetKeyFunction() const override { return function; }
    CMatrix_Component* GetKeyAttachment() const override { return attached.Get(); }
    // The result says whether the attachment changed. Attaching the same component again, or null
    // to an empty key, returns false.
    bool SetAttachedComponent(CMatrix_Component* component) override
    {
        if (attached.Get() == component)
            return false;
        attached = component;
        return true;
    }

    int32_t function;
    CComponentPointer<CMatrix_Component> attached{this, eeComponentPointer_Plain};
};

/// A preset bin with stamps, texts and a flag (no stored entries), recording its operations.
class CTestBin : public CMatrix_Component, public IStorageBin
{
public:
    using CMatrix_Component::CMatrix_Component;
    std::string GetTypeName() const override { return "Preset"; }
    std::string GetDisplayName() const override { return texts[0]; }
    std::string GetDescription() const override { return "Bin " + texts[0]; }

    // The qualified call is needed: a plain GetRsn() here would find this override and call itself
    // without end.
    RSN GetRsn() const override { return CMatrix_Component::GetRsn(); }
    uint64_t GetStamp1() const override { return stamp1; }
    uint64_t GetStamp2() const override { return stamp2; }
    CMatrix_Component* GetPrimaryReference() const override { return nullptr; }
    std::string GetText(int index) const override { return texts[index]; }
    bool GetFlag() const override { return flag; }
    void SetStamps(uint64_t a, uint64_t b) override
    {
        stamp1 = a;
        stamp2 = b;
    }
    void SetText(int index, const std::string& text) override { texts[index] = text; }
    void SetFlag(bool value) override { flag = value; }
    int GetEntryCount() const override { return 0; }
    CMatrix_Component* GetEntry(int) const override { return nullptr; }
    void RemoveEntries() override {}
    void AddEntry(CMatrix_Component*) override {}
    // Qualified for the same reason as GetRsn; the const_cast is there because this override is
    // const.
    CMatrix* GetMatrix() const override { return const_cast<CTestBin*>(this)->CMatrix_Component::GetMatrix(); }

    CMatrix_Component* GetBinComponent() override { return this; }
    // The operation is recorded even when the answer is "dropped": mode 2 adds "Load 2" and, with
    // dropLoads set, returns false.
    bool RecallEntries(CMatrix_Component*, int32_t mode) override
    {
        operations.push_back("Load " + std::to_string(mode));
        return !dropLoads;
    }
    bool RecallEntriesIntoBox(CMatrix_Component*, CMatrix_Component*, int32_t mode) override
    {
        operations.push_back("LoadInto " + std::to_string(mode));
        return !dropLoads;
    }
    // Only the presence of a box is recorded: null gives "Save", a box gives "SaveFrom".
    void CaptureEntries(CMatrix_Component*, CMatrix_Component* box) override
    {
        operations.push_back(box ? "SaveFrom" : "Save");
    }

    uint64_t stamp1 = 0;
    uint64_t stamp2 = 0;
    // Index 0 also serves as display name and as part of the description. Indexes must be 0 to 2;
    // the accessors do not check them.
    std::string texts[3];
    bool flag = false;
    bool dropLoads = false;  // the loads answer "dropped" (a recall pending)
    std::vector<std::string> operations;
};

/// An alarm module that names a dependent signal and a text.
class CTestAlarmModule : public CMatrix_Component, public IAlarmModule
{
public:
    using CMatrix_Component::CMatrix_Component;
    std::string GetTypeName() const override { return "Alarm"; }
    std::string GetDisplayName() const override { return "Alarm 1"; }
    void FillReportingEntry(CmReportingEvent& entry) override
    {
        entry.SetOriginName("Alarm 1");
        entry.SetDependentSignal(owner);
    }
    // Stays null unless a test sets it, and is passed on to the reporting entry as it is.
    CmSignal* owner = nullptr;
};

// --- the fixture ---------------------------------------------------------------------------------

class CRunTimeFixture;
/// The fixture that runs now (hooks are plain functions).
inline CRunTimeFixture* g_Fixture = nullptr;

/// A zone whose mastership and activity a test sets.
class CTestZone : public IZoneServices
{
public:
    bool IsLocalServerMaster() override { return master; }
    void MarkMonitorLaneBusy(EMonitorLane) override {}
    void MarkMonitorLaneIdle(EMonitorLane) override {}
    bool IsZoneActive() override { return active; }
    bool master = true;
    bool active = false;
};

// Records what the request queues tell their host. View updates are kept as hints only, without
// the object that came with them.
class CTestHost : public IRequestQueueHost
{
public:
    void PostUpdateAllViews(int32_t hint, CObject*) override { hints.push_back(hint); }
    void PostUpdateSwitched() override {}
    // True while a document is published, so it follows the life of the fixture's document.
    bool IsConfigurationLoaded() override { return GetMatrixDocument() != nullptr; }
    void NotifyGpisChanged() override { ++gpiNotifications; }
    std::vector<int32_t> hints;
    std::atomic<int> gpiNotifications{0};
};

class CRunTimeFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_Fixture = this;
        m_PreviousServices = SetDocumentServices(document_test::QuietServices());
        SetRequestQueueHost(&m_Host);
        SetZoneServices(&m_Zone);
        m_PreviousSink = InstallEngineRequestSink();
        SEngineHooks hooks;
        // Without captures the lambda can serve as a plain function; it finds the test's message
        // list through g_Fixture, which must be set while this hook is installed.
        hooks.sendPartnerMessage = [](int32_t number, const std::vector<uint8_t>& bytes) {
            g_Fixture->m_Messages.emplace_back(number, bytes);
        };
        hooks.acquireConfiguration = &AcquireMatrixDocumentIf;
        hooks.releaseConfiguration = &ReleaseMatrixDocument;
        hooks.localComputerName = [] { return std::string("HOST"); };
        // Gives a fixed, recognisable identity: the 16 bytes run from 0xA0 to 0xAF.
        hooks.getConfigurationIdentity = [](std::array<uint8_t, 16>& identity) {
            for (size_t i = 0; i < identity.size(); ++i)
                identity[i] = static_cast<uint8_t>(0xA0 + i);
            return true;
        };
        m_PreviousHooks = SetEngineHooks(hooks);
        // Nothing is processed in the background in this mode; a test drives the passes itself,
        // usually with RunQueues.
        Service().Start(CRequestQueueService::EThreads::Manual);
        // Created last, so that services, hooks and queues are in place when the document is built
        // and OnNewDocument runs.
        m_Document.emplace(document_test::OptionsFor(m_Folder.Path()));
        m_Document->OnNewDocument();
    }
    void TearDown() override
    {
        // The queues stop before the document goes, so that no request or report works on a
        // destroyed configuration.
        Service().StopRequests();
        Service().StopReports();
        m_Document.reset();
        // Runs after the document is destroyed, to include components its destruction left for
        // purging, and while the fixture's hooks and zone are still installed.
        CComponent::PurgeDeletedComponents(true);
        SetEngineHooks(m_PreviousHooks);
        SetRequestSink(m_PreviousSink);
        SetZoneServices(nullptr);
        SetRequestQueueHost(nullptr);
        SetDocumentServices(m_PreviousServices);
        // Ends the log folder here rather than with the other members, once the reports are
        // stopped.
        m_DailyLog.reset();
        // Cleared last, after the hooks that dereference it have been replaced.
        g_Fixture = nullptr;
    }

    static CRequestQueueService& Service() { return GetRequestQueueService(); }
    CMatrix_Document& Document() { return *m_Document; }
    // Valid only between SetUp and TearDown, because the document exists only then.
    CMatrix& Root() { return m_Document->GetMatrix(); }
    CCommissioner* Commissioner() { return &Root().GetCommissioner(); }

    /// A GPI in the configuration's GPI list (the root deletes it).
    CTestGpi* MakeGpi(int32_t direction, int32_t number, const std::string& name)
    {
        // The constructor already binds the GPI to its table entry; the list below is the one
        // ApplyStartupGpis walks. Set flags such as setOnStartup or persistent on the returned
        // object before calling the code under test.
        auto* gpi = new CTestGpi(Commissioner(), direction, number, name);
        Root().GetGpis().AddTail(gpi);
        return gpi;
    }

    /// Runs what waits on the GPIs and Requests queues, then writes the reports.
    void RunQueues()
    {
        // The order matters: requests that the GPI pass adds are taken in the same call, and
        // reports from both passes are written at the end. Work that a later pass puts on an
        // earlier queue needs another call.
        Service().RunGpisPass(EQueueWake::Event);
        Service().RunRequestsPass(EQueueWake::Event);
        Service().RunReportsPass(EQueueWake::Event);
    }
    /// The daily log written so far.
    std::string Log()
    {
        // Binary mode keeps the line ends as they were written. A log file that does not exist yet
        // gives an empty string, so run the reports first.
        std::ifstream in(GetDailyLog().GetFilePath(), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Members are destroyed in reverse order, after TearDown. The time zone and the fake clock
    // therefore outlast the folders, the host and the zone.
    engine_test::ScopedTimeZone m_TimeZone{"UTC0"};
    ScopedFakeClock m_Clock;
    test_support::TempFolder m_Folder{"mv-run-time"};
    // Optional so that TearDown can end it early; in_place builds it together with the fixture,
    // before SetUp runs.
    std::optional<engine_test::ScopedDailyLogFolder> m_DailyLog{std::in_place, "mv-run-time-log"};
    CTestHost m_Host;
    CTestZone m_Zone;
    std::optional<CMatrix_Document> m_Document;
    // Partner messages in the order sent, each with the number and bytes the hook received.
    std::vector<std::pair<int32_t, std::vector<uint8_t>>> m_Messages;
    // This and the next two hold what was installed before SetUp, for TearDown to put back.
    IRequestSink* m_PreviousSink = nullptr;
    SEngineHooks m_PreviousHooks;
    CMatrix_DocumentServices m_PreviousServices;
};

}  // namespace run_time_test
