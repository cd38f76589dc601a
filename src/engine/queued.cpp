/*
 * Numbers the queued requests, holds the default behaviour they inherit and renders the text
 * fragments their report lines are made of. A construction draws its number from one process-wide
 * counter, and FormatStamp later joins that number with the posting and execution times; a time of
 * 0 means the stage was not reached and selects a shorter form. Derived kinds replace the empty
 * Execute and WriteReport. Retire closes the life: the claim, the pointers and the texts go before
 * the deletion is scheduled.
 */
#include "engine/queued.h"

#include <atomic>
#include <cstdio>

#include "core/matrix_component.h"
#include "core/utility.h"
#include "engine/request_queue.h"

MV_IMPLEMENT_DYNAMIC(CQueued, CComponent)

namespace {

// Relaxed order is enough, because the numbers need to be distinct but publish no other data
// between threads.
std::atomic<int32_t> s_NextSequenceNumber{1};

// 100-ns units as whole milliseconds, shown as an unsigned 32-bit number.
uint32_t TicksToMilliseconds(uint64_t ticks) { return static_cast<uint32_t>(ticks / kTicksPerMillisecond); }

}  // namespace

CQueued::CQueued() : m_SequenceNumber(s_NextSequenceNumber.fetch_add(1, std::memory_order_relaxed)) {}

CQueued::~CQueued() = default;

void CQueued::WriteReport(CxLogFile*) {}

void CQueued::Post() { PostRequest(this); }

void CQueued::Execute() {}

uint64_t CQueued::GetRequestTime()
{
    // The first read fixes the moment, so a forwarded message and the local record carry the same
    // time.
    if (m_RequestTime == 0)
        m_RequestTime = CxTime::GetCurrentTime();
    return m_RequestTime;
}

void CQueued::FormatStamp(std::string& text) const
{
    char buffer[96];
    if (m_ExecutionStart == 0) {
        std::snprintf(buffer, sizeof buffer, "@--:--:--.--- #%08d", m_SequenceNumber);
    } else if (m_ExecutionEnd == 0) {
        std::snprintf(buffer, sizeof buffer, "@%s #%08d", FormatTimeOfDay(m_ExecutionStart).c_str(),
                      m_SequenceNumber);
    } else {
        // Fractions are cut off: 25,000 ticks of 100 ns between posting and start show as Qt:2ms.
        std::snprintf(buffer, sizeof buffer, "@%s #%08d [Et: %ums, Qt:%ums]",
                      FormatTimeOfDay(m_ExecutionStart).c_str(), m_SequenceNumber,
                      TicksToMilliseconds(m_ExecutionEnd - m_ExecutionStart),
                      TicksToMilliseconds(m_ExecutionStart - m_PostingTime));
    }
    text = buffer;
}

std::string CQueued::FormatStamp() const
{
    std::string text;
    FormatStamp(text);
    return text;
}

std::string CQueued::DescribeRequester(const CComponent* requester)
{
    if (!requester)
        return {};
    if (requester->IsKindOf(MV_RUNTIME_CLASS(CQueued))) {
        // Room for "#", an int32_t of up to 11 characters and the terminator.
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "#%08d", static_cast<const CQueued*>(requester)->GetSequenceNumber());
        return buffer;
    }
    if (requester->IsKindOf(MV_RUNTIME_CLASS(CMatrix_Component)))
        return CMatrix_Component::Describe(static_cast<const CMatrix_Component*>(requester));
    return {};
}

std::string CQueued::FormatForwardedFrom() const
{
    if (m_OriginServer.empty())
        return {};
    return " [forwarded from \\\\" + m_OriginServer + "]";
}

std::string CQueued::FormatDelegated() const
{
    if (m_DelegationCode == 0)
        return {};
    return " - delegated (" + std::to_string(m_DelegationCode) + ")";
}

void CQueued::Retire()
{
    m_WaitClaim.Release();  // written: its producer may be read again
    ReleaseOwnPointers();
    ReleaseRetainedData();
    ScheduleDeletion();
}

void CQueued::ReleaseRetainedData()
{
    // Swapping with an empty temporary gives the buffer back, which clear() need not do.
    std::string().swap(m_RequesterName);
    std::string().swap(m_OriginServer);
    std::string().swap(m_ExtraText);
}

int32_t CQueued::PeekNextSequenceNumber() { return s_NextSequenceNumber.load(std::memory_order_relaxed); }

CxFormatter::~CxFormatter() = default;

void CxFormatter::Format(std::string& text, const CMatrix_Component* component)
{
    CMatrix_Component::FormatComponent(this, component, text);
}

void CxFormatter_Scheduler::Format(std::string& text, const CMatrix_Component* component)
{
    if (component)
        component->FormatForScheduler(text, this);
    else
        text = "<NULL>";
}
