/*
 * Turns lock, label and timer calls into request objects, posts them, and later carries them out
 * in Execute and describes them in FormatReport. The builders check their arguments before
 * creating a request, so a refused call leaves nothing behind; the constructors store what they
 * get unchecked. Execute and FormatReport test the signal or timer pointer again instead of
 * relying on the builder's check. Labels and timer commands hand their request time to the model,
 * while a lock hands over none. A local timer command is also sent to the partners, with the same
 * time, before it is posted.
 */
#include "engine/queued_lock_label_timer.h"

#include <cstdio>
#include <iterator>

#include "core/cx_archive.h"
#include "core/trace.h"
#include "engine/daily_log.h"
#include "engine/engine_hooks.h"
#include "engine/queued_connect.h"
#include "engine/request_queue.h"
#include "model/gpi_seam.h"
#include "model/signal_lock.h"

MV_IMPLEMENT_DYNAMIC(CQueued_Lock, CQueued)
MV_IMPLEMENT_QUEUED_POOL(CQueued_Lock)
MV_IMPLEMENT_DYNAMIC(CQueued_ModifyLabel, CQueued)
MV_IMPLEMENT_QUEUED_POOL(CQueued_ModifyLabel)
MV_IMPLEMENT_DYNAMIC(CQueued_Timer, CQueued)
MV_IMPLEMENT_QUEUED_POOL(CQueued_Timer)

namespace queued_small_detail {

// Indexed by the ETimerAction value, so the order must follow the enum. The length is also the
// upper bound in IsTimerAction: a seventh name would make action 6 acceptable, although the switch
// in CQueued_Timer::Execute has no case for it.
constexpr const char* kTimerActionNames[] = {"Unknown", "Start", "Pause", "Stop", "Reset", "Restart"};
constexpr uint16_t kTimerEntryVersion = 0;
/// View hint of a label change.
constexpr int32_t kHintLabelChanged = 2;

/// "%s %s%s\r\n": stamp, requester, forwarded from.
std::string FirstLine(const CQueued& request, const CMatrix_Component* requester)
{
    // Without a requester the separating blank stays, so a forwarded request then has two blanks
    // between its stamp and "[forwarded from".
    return request.FormatStamp() + " " + CQueued::DescribeRequester(requester) + request.FormatForwardedFrom() + "\r\n";
}

void WriteText(CxLogFile* file, const std::string& text)
{
    // A suppressed label report arrives here as an empty text and must leave no trace in the log.
    if (!text.empty())
        WriteLogText(file, text);
}

// Guards the array index in GetTimerActionName as well as the builders: -1 and 6 fail, while 0
// ("Unknown") passes.
bool IsTimerAction(int32_t action) { return action >= 0 && action < static_cast<int32_t>(std::size(kTimerActionNames)); }

void TraceTimerRequest(int32_t action, CMatrix_Component* timer, CMatrix_Component* requester, const char* via)
{
    // A null `via` marks a local command. The temporary strings behind c_str() live until the
    // trace call ends, so they must be created inside that expression.
    if (via)
        TraceHighlighted("\vTimer-Request: %s: %s ... by %s via %s\v", GetTimerActionName(action),
                         CMatrix_Component::Describe(timer).c_str(), CMatrix_Component::Describe(requester).c_str(),
                         via);
    else
        TraceHighlighted("\vTimer-Request: %s: %s ... by %s\v", GetTimerActionName(action),
                         CMatrix_Component::Describe(timer).c_str(), CMatrix_Component::Describe(requester).c_str());
}

// A missing timer is dropped silently; a bad action, or a component that is no count timer, is
// traced. A true result also promises that AsCountTimer gave a non-null result for this component,
// which QueueTimerCommand relies on when it reads the clock.
bool AcceptTimerCommand(int32_t action, CMatrix_Component* timer)
{
    if (!timer)
        return false;
    if (!IsTimerAction(action) || !AsCountTimer(timer))
    {
        TraceAlert("\v*** Timer-Request refused: action %d for %s\v", action, CMatrix_Component::Describe(timer).c_str());
        return false;
    }
    return true;
}

}  // namespace queued_small_detail

namespace qsd = queued_small_detail;

const char* GetTimerActionName(int32_t action)
{
    // Both branches give string literals, so the caller may keep the pointer and must not free it.
    return qsd::IsTimerAction(action) ? qsd::kTimerActionNames[action] : "Invalid";
}

// ---------------------------------------------------------------------------------------------
// CQueued_Lock

CQueued_Lock::CQueued_Lock(CMatrix_Component* requester, CmSignal* signal, int32_t lockType, bool masterOverride,
                           bool optionA, bool optionB)
    : m_Requester(this, eeComponentPointer_Plain),
      m_Signal(this, eeComponentPointer_Plain),
      m_LockType(lockType),
      m_bMasterOverride(masterOverride),
      m_bOptionA(optionA),
      m_bOptionB(optionB)
{
    m_Requester = requester;
    m_Signal = signal;
}

void CQueued_Lock::Execute()
{
    // The signal is needed, but the requester is not tested and may reach Lock as null.
    if (CmSignal* signal = m_Signal.Get())
        signal->Lock(m_LockType, m_Requester.Get(), m_bMasterOverride, m_bOptionA, m_bOptionB);
}

std::string CQueued_Lock::FormatReport() const
{
    std::string text = qsd::FirstLine(*this, m_Requester.Get());
    // Without a signal the report consists of its first line only.
    if (const CmSignal* signal = m_Signal.Get())
        text += "  - " + signal->GetDescription() + ": Request " + CmSignal_Lock::TypeName(m_LockType) +
                (m_bMasterOverride ? " (Master Override)\r\n" : "\r\n");
    return text;
}

void CQueued_Lock::WriteReport(CxLogFile* file) { qsd::WriteText(file, FormatReport()); }

// ---------------------------------------------------------------------------------------------
// CQueued_ModifyLabel

CQueued_ModifyLabel::CQueued_ModifyLabel(CMatrix_Component* requester, CmSignal* signal, int32_t labelIndex,
                                         std::string text)
    : m_Requester(this, eeComponentPointer_Plain),
      m_Signal(this, eeComponentPointer_Plain),
      m_LabelIndex(labelIndex),
      m_Text(std::move(text))
{
    m_Requester = requester;
    m_Signal = signal;
}

void CQueued_ModifyLabel::Execute()
{
    CmSignal* signal = m_Signal.Get();
    // The report is not suppressed on this path, so FormatReport still gives its first line.
    if (!signal)
        return;
    // The signal drops its key pictures and tells its users itself when the label changes.
    if (signal->SetLabelStamped(m_LabelIndex, m_Text, GetRequestTime()))
        signal->UpdateAllViews(nullptr, qsd::kHintLabelChanged, signal);
    else
        SetReportSuppressed(true);
}

void CQueued_ModifyLabel::ReleaseRetainedData()
{
    // Swapping with an empty temporary gives the text's memory back, which clear() need not do. A
    // report formatted after this call would show an empty label.
    CQueued::ReleaseRetainedData();
    std::string().swap(m_Text);
}

std::string CQueued_ModifyLabel::FormatReport() const
{
    // Execute sets this flag when the signal refuses the text, so the report has to be formatted
    // after Execute to be left out correctly.
    if (IsReportSuppressed())
        return {};
    std::string text = qsd::FirstLine(*this, m_Requester.Get());
    if (const CmSignal* signal = m_Signal.Get())
    {
        // The longest 32-bit value, "-2147483648", needs 11 characters and a terminator, so 16 are
        // enough.
        char index[16];
        std::snprintf(index, sizeof index, "%d", m_LabelIndex);
        text += "  - " + signal->GetDescription() + ": Set Label [" + index + ":" +
                signal->GetLabelTypeName(m_LabelIndex) + "] = \"" + m_Text + "\"\r\n";
    }
    return text;
}

void CQueued_ModifyLabel::WriteReport(CxLogFile* file) { qsd::WriteText(file, FormatReport()); }

// ---------------------------------------------------------------------------------------------
// CQueued_Timer

CQueued_Timer::CQueued_Timer(CMatrix_Component* requester, int32_t action, CMatrix_Component* timer)
    : m_Requester(this, eeComponentPointer_Plain), m_Action(action), m_Timer(this, eeComponentPointer_Plain)
{
    m_Requester = requester;
    m_Timer = timer;
}

void CQueued_Timer::Execute()
{
    ICountTimer* timer = AsCountTimer(m_Timer.Get());
    if (!timer)
        return;
    // The time belongs to the request, so waiting in the queue does not shift the moment at which
    // the timer starts or stops.
    const uint64_t time = GetRequestTime();
    switch (m_Action)
    {
    case eeTimerAction_Start: timer->Start(time); break;
    case eeTimerAction_Pause: timer->Pause(time); break;
    case eeTimerAction_Stop: timer->Stop(time); break;
    case eeTimerAction_Reset: timer->Reset(time); break;
    case eeTimerAction_Restart: timer->Restart(time); break;
    // eeTimerAction_Unknown ends here: it is accepted, traced and reported, but calls no timer
    // operation.
    default: break;
    }
}

std::string CQueued_Timer::FormatReport() const
{
    std::string text = qsd::FirstLine(*this, m_Requester.Get());
    if (const CMatrix_Component* timer = m_Timer.Get())
        text += "  - " + timer->GetDescription() + ": " + GetTimerActionName(m_Action) + "\r\n";
    return text;
}

void CQueued_Timer::WriteReport(CxLogFile* file) { qsd::WriteText(file, FormatReport()); }

// ---------------------------------------------------------------------------------------------
// Builders

void CQueued_Lock::Queue(CMatrix_Component* requester, CmSignal* signal, int32_t lockType, bool masterOverride,
                         bool optionA, bool optionB)
{
    if (!signal)
        return;
    // Relies on the lock types being contiguous between these two bounds. The signal is tested
    // first because the trace describes it, and returning before `new` means that a refused call
    // uses up no sequence number.
    if (lockType < CmSignal_Lock::eeUnlock || lockType > CmSignal_Lock::eePseudoDeviceLock)
    {
        TraceAlert("\v*** Lock request refused: lock type %d for %s\v", lockType, signal->GetDescription().c_str());
        return;
    }
    auto* request = new CQueued_Lock(requester, signal, lockType, masterOverride, optionA, optionB);
    // The result is ignored; the call stamps the request now instead of when something first asks
    // for its time.
    request->GetRequestTime();
    request->Post();
}

namespace queued_small_detail {

// Common path of the three label builders. A request time of 0 means that none was given.
void PostLabel(CMatrix_Component* requester, CmSignal* signal, int32_t labelIndex, const std::string& text,
               uint64_t requestTime, const std::string& origin)
{
    if (!signal)
        return;
    // Indices 0 to 31 pass and 32 is refused, so Execute and FormatReport can use the index
    // without testing it.
    if (labelIndex < 0 || labelIndex >= CmSignal::kLabelColumns)
    {
        TraceAlert("\v*** Label request refused: label %d for %s\v", labelIndex, signal->GetDescription().c_str());
        return;
    }
    auto* request = new CQueued_ModifyLabel(requester, signal, labelIndex, text);
    request->SetRequestTime(requestTime);
    // Stamps the request when the time set above is 0; a time given by the caller stays.
    request->GetRequestTime();
    request->SetOriginServer(origin);
    // Everything has to be set before Post, because from then on the queue may execute the
    // request.
    request->Post();
}

}  // namespace queued_small_detail

void QueueModifyLabel(CMatrix_Component* requester, CmSignal* signal, int32_t labelIndex, const std::string& text)
{
    qsd::PostLabel(requester, signal, labelIndex, text, 0, {});
}

void QueueModifyLabelAt(CMatrix_Component* requester, CmSignal* signal, int32_t labelIndex, const std::string& text,
                        uint64_t requestTime)
{
    qsd::PostLabel(requester, signal, labelIndex, text, requestTime, {});
}

void QueueModifyLabelFrom(CMatrix_Component* requester, CmSignal* signal, int32_t labelIndex,
                          const std::string& text, const std::string& sourceName)
{
    qsd::PostLabel(requester, signal, labelIndex, text, 0, sourceName);
}

std::vector<uint8_t> WriteInterconnectTimerCommand(uint64_t requestTime, int32_t action, CMatrix_Component* requester,
                                                   CMatrix_Component* timer)
{
    return WriteInterconnectRequest(kEntryTimerCommand, qsd::kTimerEntryVersion, requestTime, {}, [&](CxArchive& ar) {
        ar << action;
        // A missing component is written as a default RSN instead of being skipped, so the fields
        // after it keep their place in the entry.
        ar.WriteRsn(requester ? requester->GetRsn() : RSN());
        ar.WriteRsn(timer ? timer->GetRsn() : RSN());
    });
}

void QueueTimerCommand(CMatrix_Component* requester, int32_t action, CMatrix_Component* timer)
{
    if (!qsd::AcceptTimerCommand(action, timer))
        return;
    qsd::TraceTimerRequest(action, timer, requester, nullptr);
    auto* request = new CQueued_Timer(requester, action, timer);
    // AcceptTimerCommand has already refused components for which AsCountTimer gives null, so the
    // result is used without a test.
    request->SetRequestTime(AsCountTimer(timer)->GetClock());
    if (IsZoneActive() && IsConfigurationOpen())
    {
        // Read back from the request, so the partners get exactly the time that the local command
        // will run with.
        const uint64_t time = request->GetRequestTime();
        SendInterconnectRequest("Timer command",
                                [&] { return WriteInterconnectTimerCommand(time, action, requester, timer); });
    }
    request->Post();
}

void QueueForwardedTimerCommand(CMatrix_Component* requester, int32_t action, CMatrix_Component* timer,
                                uint64_t requestTime, const std::string& originServer)
{
    if (!qsd::AcceptTimerCommand(action, timer))
        return;
    qsd::TraceTimerRequest(action, timer, requester, originServer.c_str());
    auto* request = new CQueued_Timer(requester, action, timer);
    request->SetRequestTime(requestTime);
    request->SetOriginServer(originServer);
    // Posted without SendInterconnectRequest; sending it on would make partners pass the same
    // command back and forth.
    request->Post();
}
