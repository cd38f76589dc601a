// Three small run-time requests that are not connects, ordered with the connects on the
// "Requests" queue: a lock or unlock of a signal (CQueued_Lock), a new label text of a signal
// (CQueued_ModifyLabel) and a command to a count timer (CQueued_Timer).
//
// Labels and timer commands carry the time of the change, and the operation that carries them
// out ignores one older than its own last change; a lock is stamped when it executes.
//
// Reports (two lines; none for a label that changed nothing):
//
//     "%s %s%s\r\n"                                stamp, requester, forwarded from
//     "  - %s: Request %s\r\n"                     lock: signal, lock type (" (Master Override)")
//     "  - %s: Set Label [%d:%s] = \"%s\"\r\n"     label: signal, index, column name, text
//     "  - %s: %s\r\n"                             timer: timer, action
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/component_pointer.h"
#include "core/matrix_component.h"
#include "engine/queued.h"
#include "model/signal.h"

/// Timer actions.
enum ETimerAction : int32_t
{
    eeTimerAction_Unknown = 0,
    eeTimerAction_Start = 1,
    eeTimerAction_Pause = 2,
    eeTimerAction_Stop = 3,
    eeTimerAction_Reset = 4,
    eeTimerAction_Restart = 5,
};

/// "Unknown", "Start", "Pause", "Stop", "Reset", "Restart"; "Invalid" outside 0..5.
const char* GetTimerActionName(int32_t action);

class CQueued_Lock : public CQueued
{
    MV_DECLARE_DYNAMIC(CQueued_Lock)

public:
    MV_DECLARE_QUEUED_POOL()

    CQueued_Lock(CMatrix_Component* requester, CmSignal* signal, int32_t lockType, bool masterOverride, bool optionA,
                 bool optionB);

    /// Builds and posts a lock request stamped now. Nothing without a signal; a lock type
    /// outside 0..3 is refused (traced).
    static void Queue(CMatrix_Component* requester, CmSignal* signal, int32_t lockType, bool masterOverride,
                      bool optionA, bool optionB);

    /// CmSignal::Lock with the request's values (the lock is owned by the requester).
    void Execute() override;
    void WriteReport(CxLogFile* file) override;
    std::string FormatReport() const;

    CMatrix_Component* GetRequester() const { return m_Requester.Get(); }
    CmSignal* GetSignal() const { return m_Signal.Get(); }
    int32_t GetLockType() const { return m_LockType; }
    bool IsMasterOverride() const { return m_bMasterOverride; }

private:
    CComponentPointer<CMatrix_Component> m_Requester;
    CComponentPointer<CmSignal> m_Signal;
    int32_t m_LockType = 0;
    bool m_bMasterOverride = false;
    bool m_bOptionA = false;  // others only
    bool m_bOptionB = false;  // exclusive
};

class CQueued_ModifyLabel : public CQueued
{
    MV_DECLARE_DYNAMIC(CQueued_ModifyLabel)

public:
    MV_DECLARE_QUEUED_POOL()

    CQueued_ModifyLabel(CMatrix_Component* requester, CmSignal* signal, int32_t labelIndex, std::string text);

    /// The signal takes the text when the request time is newer than its label's (the views are
    /// told); otherwise the report is suppressed.
    void Execute() override;
    void WriteReport(CxLogFile* file) override;
    std::string FormatReport() const;

    CmSignal* GetSignal() const { return m_Signal.Get(); }
    int32_t GetLabelIndex() const { return m_LabelIndex; }
    const std::string& GetText() const { return m_Text; }

protected:
    void ReleaseRetainedData() override;

private:
    CComponentPointer<CMatrix_Component> m_Requester;
    CComponentPointer<CmSignal> m_Signal;
    int32_t m_LabelIndex = 0;
    std::string m_Text;
};

class CQueued_Timer : public CQueued
{
    MV_DECLARE_DYNAMIC(CQueued_Timer)

public:
    MV_DECLARE_QUEUED_POOL()

    CQueued_Timer(CMatrix_Component* requester, int32_t action, CMatrix_Component* timer);

    /// The timer's operation for the action with the request time; action 0 does nothing.
    void Execute() override;
    void WriteReport(CxLogFile* file) override;
    std::string FormatReport() const;

    int32_t GetAction() const { return m_Action; }
    CMatrix_Component* GetTimer() const { return m_Timer.Get(); }

private:
    CComponentPointer<CMatrix_Component> m_Requester;
    int32_t m_Action = 0;
    CComponentPointer<CMatrix_Component> m_Timer;
};

// --- builders (each posts to the Requests queue) -----------------------------------------------------

// QueueLockRequest (model/request_seam.h, the name the system calls) reaches
// CQueued_Lock::Queue through the engine's request sink.
/// Nothing without a signal; a label index outside 0..31 is refused (traced). Stamped now.
void QueueModifyLabel(CMatrix_Component* requester, CmSignal* signal, int32_t labelIndex, const std::string& text);
/// As QueueModifyLabel with the time of the change.
void QueueModifyLabelAt(CMatrix_Component* requester, CmSignal* signal, int32_t labelIndex, const std::string& text,
                        uint64_t requestTime);
/// As QueueModifyLabel with `sourceName` as the request's origin (labels a device reported).
void QueueModifyLabelFrom(CMatrix_Component* requester, CmSignal* signal, int32_t labelIndex,
                          const std::string& text, const std::string& sourceName);
/// Traced; the request time is the timer's clock; with an active zone and an open document the
/// command also goes to the partners (entry 0x4409). Nothing without a timer; an action
/// outside 0..5 is refused (traced).
void QueueTimerCommand(CMatrix_Component* requester, int32_t action, CMatrix_Component* timer);
/// A command received from the partner `originServer`: traced, executed here, not sent again.
void QueueForwardedTimerCommand(CMatrix_Component* requester, int32_t action, CMatrix_Component* timer,
                                uint64_t requestTime, const std::string& originServer);

/// The bytes of a message 412 with one timer entry (kind 0x4409, version 0): after the request
/// time and this computer's name, the action, the requester's RSN and the timer's RSN.
std::vector<uint8_t> WriteInterconnectTimerCommand(uint64_t requestTime, int32_t action, CMatrix_Component* requester,
                                                   CMatrix_Component* timer);
