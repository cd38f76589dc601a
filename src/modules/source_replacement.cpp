/*
 * Takes over connect requests for one configured source and requests a substitute instead.
 * OnConnectRequest filters the request, ChooseReplacement picks the first usable entry, and the
 * substitute goes to the same target with the same slot mask. Returning true takes the request
 * over, returning false leaves it alone. Replacements and their two GPI lists share one index and
 * are accessed under the state lock.
 */
#include "modules/source_replacement.h"

#include <algorithm>

#include <vector>

#include "core/cx_archive.h"
#include "core/trace.h"
#include "core/utility.h"
#include "engine/queued_connect.h"
#include "model/signal.h"
#include "timing/gpi.h"

MV_IMPLEMENT_SERIAL(CModule_ConditionalSourceReplacement, CModule, 1)

CModule_ConditionalSourceReplacement::CModule_ConditionalSourceReplacement() = default;

CModule_ConditionalSourceReplacement::CModule_ConditionalSourceReplacement(CCommissioner* commissioner)
    : CModule(commissioner)
{
}

void CModule_ConditionalSourceReplacement::Serialize(CArchive& archive)
{
    CModule::Serialize(archive);
    CxArchive& ar = RequireConfigurationArchive(archive, "source replacement module");
    uint8_t version = kVersion;
    if (ar.IsStoring())
    {
        ar << version;
        ar.WriteObject(m_SourceToReplace.Get());
    }
    else
    {
        ar >> version;
        m_SourceToReplace = ar.ReadObjectAs<CmSignal>();
    }
    std::lock_guard lock(StateLock());
    m_Replacements.Serialize(ar);
    m_FirstGpis.Serialize(ar);
    // Version 0 data has no second GPI list, and trying to read one would consume bytes that
    // belong to what follows. Storing writes the current version, so the list is included then.
    if (ar.IsStoring() || version >= 1)
        m_SecondGpis.Serialize(ar);
}

void CModule_ConditionalSourceReplacement::SetReplacement(int index, CmSignal* replacement, CGpi* first, CGpi* second)
{
    if (index < 0)
        return;
    // One lock covers the three assignments, so ChooseReplacement cannot pair a new replacement
    // with the previous GPIs.
    std::lock_guard lock(StateLock());
    m_Replacements.SetAtGrow(index, replacement);
    m_FirstGpis.SetAtGrow(index, first);
    m_SecondGpis.SetAtGrow(index, second);
}

void CModule_ConditionalSourceReplacement::SetReplacementCount(int count)
{
    std::lock_guard lock(StateLock());
    // Emptying the lists before sizing them keeps entries of the former configuration out of the
    // new slots. A negative count is treated as 0.
    m_Replacements.RemoveAll();
    m_FirstGpis.RemoveAll();
    m_SecondGpis.RemoveAll();
    m_Replacements.SetSize(std::max(0, count));
    m_FirstGpis.SetSize(std::max(0, count));
    m_SecondGpis.SetSize(std::max(0, count));
}

int CModule_ConditionalSourceReplacement::GetReplacementCount() const
{
    std::lock_guard lock(StateLock());
    return m_Replacements.GetSize();
}

CmSignal* CModule_ConditionalSourceReplacement::GetReplacement(int index) const
{
    std::lock_guard lock(StateLock());
    return m_Replacements.GetAt(index);
}

CGpi* CModule_ConditionalSourceReplacement::GetFirstGpi(int index) const
{
    std::lock_guard lock(StateLock());
    return m_FirstGpis.GetAt(index);
}

CGpi* CModule_ConditionalSourceReplacement::GetSecondGpi(int index) const
{
    std::lock_guard lock(StateLock());
    return m_SecondGpis.GetAt(index);
}

CmSignal* CModule_ConditionalSourceReplacement::ChooseReplacement() const
{
    struct SCandidate
    {
        CmSignal* replacement;
        CGpi* first;
        CGpi* second;
    };
    // The entries are copied under the lock, and the GPI levels are read after it is released.
    std::vector<SCandidate> candidates;
    {
        std::lock_guard lock(StateLock());
        for (int i = 0; i < m_Replacements.GetSize(); ++i)
            candidates.push_back({m_Replacements.GetAt(i), m_FirstGpis.GetAt(i), m_SecondGpis.GetAt(i)});
    }
    for (const SCandidate& candidate : candidates)
    {
        // One GPI that is on is enough to block the entry; a missing GPI counts as off. With the
        // first entry blocked the search goes on to the second, so list order is the priority.
        const bool blocked = (candidate.first && candidate.first->GetRawState()) ||
                             (candidate.second && candidate.second->GetRawState());
        if (!blocked && candidate.replacement)
            return candidate.replacement;
    }
    return nullptr;
}

bool CModule_ConditionalSourceReplacement::OnConnectRequest(CQueued_Connect* request)
{
    // The substitute requested below carries this flag too. Checking it first keeps replacements
    // from being replaced in turn, and such requests out of the trace.
    if (request->HasFlag(kModuleRequestFlag))
        return false;
    CmSignal* target = request->GetTarget();
    CmSignal* source = request->GetSource();
    const std::string time = FormatCurrentTimeOfDay();
    const std::string name = GetName();
    TraceHighlighted("\v%s ConditionalSourceReplacement: %s - Deferral: %s <- %s\v", time.c_str(), name.c_str(),
                     Text(target).c_str(), Text(source).c_str());
    // The null check matters when no source to replace is configured: a request without a source
    // would otherwise equal the null pointer and be taken over.
    if (!source || source != m_SourceToReplace.Get())
        return false;
    CmSignal* replacement = ChooseReplacement();
    if (!replacement || !target)
    {
        TraceHighlighted("\v%s ConditionalSourceReplacement: %s - No replacement available for %s <- %s\v",
                         time.c_str(), name.c_str(), Text(target).c_str(), Text(source).c_str());
        // The request is still taken over, so the source to replace does not reach the target just
        // because its substitutes are blocked.
        return true;
    }
    TracePlain("\v%s ConditionalSourceReplacement: %s - Connect %s <- %s\v", time.c_str(), name.c_str(),
               Text(target).c_str(), Text(replacement).c_str());
    const uint64_t mask = request->GetSlotMask();
    // The 64-bit mask travels as two 32-bit halves, low half first. For 0x8000000000000003 these
    // are 3 and 0x80000000; the second is negative as an int32_t but keeps its bit pattern.
    target->RequestConnectEx(this, replacement, static_cast<int32_t>(static_cast<uint32_t>(mask)),
                             static_cast<int32_t>(static_cast<uint32_t>(mask >> 32)), kModuleRequestFlag);
    return true;
}
