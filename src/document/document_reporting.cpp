// The document's operations on reporting (alarm) entries and their retention.
//
// Fields of CmReportingEvent by their role here:
//
//     begin time           raised time           source             origin
//     end time             cleared time          source texts       origin name, origin texts 1, 2
//     processing owner     dependent signal      (its reporting time is the owner's process
//                                                 time, its entry list the entries it processes)
//     process time         signal time           first process time first signal time
//     processed by         text 1                acknowledge time   third time
//     acknowledged by      text 2

#include <algorithm>
#include <vector>

#include "core/precise_clock.h"
#include "core/utility.h"
#include "document/matrix_document.h"
#include "engine/request_queue.h"
#include "model/gpi_seam.h"
#include "model/module_seam.h"
#include "model/reporting_event.h"
#include "model/signal.h"

namespace document_reporting_detail {

/// 100-ns units per day, and the ten minutes an oldest entry must be past the limit.
constexpr uint64_t kTicksPerDay = 864'000'000'000ULL;
constexpr uint64_t kRetentionSlack = 6'000'000'000ULL;
/// Entries a retention pass collects at most.
constexpr size_t kMaxPurgedPerPass = 1001;
constexpr int32_t kNoRetentionLimit = 999;
constexpr const char* kRetentionManager = "Retention Time Manager";

/// The entry given, else the source's open one.
CmReportingEvent* EntryOf(CMatrix& root, CMatrix_Component* source, CmReportingEvent* entry)
{
    return entry ? entry : root.FindOpenReportingEvent(source);
}

/// Lists the entry with its processing owner unless it is there.
void JoinOwner(CmReportingEvent& entry)
{
    CmSignal* owner = entry.GetDependentSignal();
    if (!owner)
        return;
    std::list<CmReportingEvent*>& entries = owner->GetReportingEvents();
    if (std::find(entries.begin(), entries.end(), &entry) == entries.end())
        entries.push_back(&entry);
}

}  // namespace document_reporting_detail

namespace drd = document_reporting_detail;

void CMatrix_Document::ReportSignalledEvent(CMatrix_Component* source, uint64_t eventTime, bool signalled)
{
    if (!source || !IsLocalServerMaster())
        return;  // only the zone master keeps reporting entries
    CMatrix& root = *m_pMatrix;
    const uint64_t now = GetPreciseTime();
    root.ScheduleReportingSave();
    if (!signalled)
    {
        // The entry ends and leaves the map, so a later report neither moves its end time nor
        // acknowledges it.
        if (CmReportingEvent* open = root.CloseReportingEvent(source, nullptr, now))
            open->Touch(now, 0);
        return;
    }
    // A new signalled report ends the open entry; opening the new one acknowledges it.
    if (CmReportingEvent* open = root.FindOpenReportingEvent(source))
    {
        open->SetClearedTime(now);
        open->Touch(now, 0);
    }

    root.GetReportingChannel();
    auto* entry = new CmReportingEvent(&root.GetTimelineCommissioner());
    entry->SetRaisedTime(eventTime);
    entry->SetTitle(CMatrix_Component::Describe(source) + " - " + FormatTimeOfDay(now));
    if (const IGpi* gpi = AsGpi(source))
    {
        entry->SetOriginName(gpi->GetGpiName());
        entry->SetOriginText1(gpi->GetSignalledText());
        entry->SetOriginText2(gpi->GetNonSignalledText());
    }
    else if (IAlarmModule* module = AsAlarmModule(source))
    {
        module->FillReportingEntry(*entry);
        if (const CmSignal* owner = entry->GetDependentSignal())
        {
            entry->SetSignalTime(owner->GetReportingTime());
            entry->SetFirstSignalTime(owner->GetReportingTime());
            drd::JoinOwner(*entry);
        }
    }
    root.OpenReportingEvent(source, entry);
    root.AddReportingEvent(entry);
    entry->Touch(GetPreciseTime(), 0);
}

void CMatrix_Document::ProcessReportingEntry(uint64_t time, CMatrix_Component* source, CmReportingEvent* entry,
                                             const std::string& text)
{
    entry = drd::EntryOf(*m_pMatrix, source, entry);
    if (!entry)
        return;
    entry->SetText1(text);
    entry->SetSignalTime(time);
    entry->SetFirstSignalTime(time);
    if (CmSignal* owner = entry->GetDependentSignal())
    {
        owner->SetReportingTime(time);
        drd::JoinOwner(*entry);
    }
    entry->Touch(time, 0);
    m_pMatrix->ScheduleReportingSave();
}

void CMatrix_Document::CancelProcessLock(uint64_t time, CMatrix_Component* source, CmReportingEvent* entry)
{
    entry = drd::EntryOf(*m_pMatrix, source, entry);
    if (!entry)
        return;
    std::vector<CmReportingEvent*> released{entry};
    CmSignal* owner = entry->GetDependentSignal();
    entry->DetachFromSignal();
    if (owner)
    {
        // Every entry the owner still processes loses its process lock as well.
        std::list<CmReportingEvent*>& entries = owner->GetReportingEvents();
        while (!entries.empty())
        {
            CmReportingEvent* other = entries.front();
            other->DetachFromSignal();
            if (!entries.empty() && entries.front() == other)
                entries.pop_front();
            released.push_back(other);
        }
        owner->SetReportingTime(0);
    }
    for (CmReportingEvent* each : released)
        each->Touch(time, 0);
    m_pMatrix->ScheduleReportingSave();
}

void CMatrix_Document::AcknowledgeReportingEntry(uint64_t time, CMatrix_Component* source, CmReportingEvent* entry,
                                                 const std::string& text, bool acknowledge)
{
    entry = drd::EntryOf(*m_pMatrix, source, entry);
    if (!entry)
        return;
    entry->SetText2(text);
    entry->SetThirdTime(acknowledge ? time : 0);
    entry->Touch(time, 0);
    m_pMatrix->ScheduleReportingSave();
}

void CMatrix_Document::PurgeReportingEvents()
{
    const int32_t days = GetReportingRetentionDays();
    if (days <= 0 || days == drd::kNoRetentionLimit)
        return;
    CMatrix& root = *m_pMatrix;
    const uint64_t now = GetPreciseTime();
    const uint64_t span = static_cast<uint64_t>(days) * drd::kTicksPerDay;
    if (span + drd::kRetentionSlack >= now)
        return;  // a limit reaching back before 1601
    const uint64_t cutoff = now - span;
    const uint64_t threshold = cutoff - drd::kRetentionSlack;
    std::vector<CmReportingEvent*> expired;
    {
        CxLockGuard guard(&root.GetReportingLock(), CxLockGuard::eLockRead);
        auto& entries = root.GetReportingEvents();
        const auto* oldest = DynamicDowncast<CmReportingEvent>(entries.GetHead());
        if (!oldest || oldest->GetRaisedTime() >= threshold)
            return;
        for (CMatrix_Component* component : entries)
        {
            auto* entry = DynamicDowncast<CmReportingEvent>(component);
            if (!entry || entry->GetRaisedTime() >= cutoff || expired.size() >= drd::kMaxPurgedPerPass)
                break;
            expired.push_back(entry);
        }
    }
    for (CmReportingEvent* entry : expired)
        root.DeleteAlarmEntry(entry, drd::kRetentionManager);
}

bool CMatrix_Document::BeginHousekeeping()
{
    return IsCurrent() && !m_bHousekeepingStarted.exchange(true);
}
