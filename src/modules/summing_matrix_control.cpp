/*
 * Makes connect requests toggle a source on a group of summing targets: a source already on one of
 * them is disconnected from it, any other goes to the first free one. OnConnectRequest does this
 * on a copy of the target list taken under the state lock. It returns false once it has made its
 * own request and true to swallow the incoming one, which happens when the mask lacks the
 * interceptable bit or no target is free.
 */
#include "modules/summing_matrix_control.h"

#include <vector>

#include "core/cx_archive.h"
#include "core/trace.h"
#include "core/utility.h"
#include "engine/queued_connect.h"
#include "model/signal.h"

MV_IMPLEMENT_SERIAL(CModule_SumMatrixControl, CModule, 1)

CModule_SumMatrixControl::CModule_SumMatrixControl() = default;

CModule_SumMatrixControl::CModule_SumMatrixControl(CCommissioner* commissioner) : CPublishedModule(commissioner)
{
    RegisterReflectTarget();
}

CModule_SumMatrixControl::~CModule_SumMatrixControl() { UnregisterReflectTarget(); }

// Negative indexes are ignored and larger ones grow the list; a null entry is a gap that
// OnConnectRequest skips.
void CModule_SumMatrixControl::SetSummingTarget(int index, CmSignal* target)
{
    if (index < 0)
        return;
    std::lock_guard lock(StateLock());
    m_Summing.SetAtGrow(index, target);
}

CmSignal* CModule_SumMatrixControl::GetSummingTarget(int index) const
{
    std::lock_guard lock(StateLock());
    return m_Summing.GetAt(index);
}

int CModule_SumMatrixControl::GetSummingTargetCount() const
{
    std::lock_guard lock(StateLock());
    return m_Summing.GetSize();
}

void CModule_SumMatrixControl::Serialize(CArchive& archive)
{
    CModule::Serialize(archive);
    CxArchive& ar = RequireConfigurationArchive(archive, "summing matrix control module");
    uint8_t version = kVersion;
    if (ar.IsStoring())
        ar << version;
    else
        ar >> version;  // every version reads alike
    ar.SerializePointer(m_Virtual);
    std::lock_guard lock(StateLock());
    m_Summing.Serialize(ar);
}

void CModule_SumMatrixControl::OnTimelineEvent(std::shared_ptr<CTimeline_Timer>) {}

bool CModule_SumMatrixControl::OnConnectRequest(CQueued_Connect* request)
{
    // The connects and disconnects below name this module as requester. Without this check they
    // could be handled as new requests and toggle the source again.
    if (request->GetRequester() == this)
        return false;
    CmSignal* source = request->GetSource();
    if ((request->GetSlotMask() & kInterceptableBit) == 0)
    {
        TraceHighlighted("\v%s SumMatrixControl: %s - Swallowed (Cut or Automation): %s <- %s\v",
                         FormatCurrentTimeOfDay().c_str(), GetName().c_str(), Text(request->GetTarget()).c_str(),
                         Text(source).c_str());
        return true;
    }
    std::vector<CmSignal*> summing;
    {
        std::lock_guard lock(StateLock());
        for (int i = 0; i < m_Summing.GetSize(); ++i)
            summing.push_back(m_Summing.GetAt(i));
    }
    CmSignal* free = nullptr;
    for (CmSignal* target : summing)
    {
        if (!target || !target->IsTarget())
            continue;
        CmSignal* upstream = target->GetUpstreamSource();
        // The first free target is remembered, not used at once, because a later one may already
        // carry the source. With T1 empty and T2 carrying the source, T2 is disconnected and T1
        // stays empty. A target on a blind source counts as free.
        if (!free && (!upstream || upstream->IsBlindSource()))
            free = target;
        // The null check keeps an empty target from matching a request that has no source.
        if (upstream && upstream == source)
        {
            target->RequestDisconnect(this, -1, -1);
            return false;
        }
    }
    if (free)
    {
        free->RequestConnect(this, source);
        return false;
    }
    TraceHighlighted("\v%s SumMatrixControl: %s - Swallowed (No Free Summing Target): %s <- %s\v",
                     FormatCurrentTimeOfDay().c_str(), GetName().c_str(), Text(request->GetTarget()).c_str(),
                     Text(source).c_str());
    return true;
}
