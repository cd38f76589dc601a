#include "panels/runtime/panel_scope_data.h"

#include <algorithm>

#include "model/signal.h"
#include "model/view_information.h"
#include "panels/model/panel_button.h"
#include "panels/runtime/panel_context.h"

MV_IMPLEMENT_DYNCREATE(CPanel_ScopeData, CObject)
MV_IMPLEMENT_DYNCREATE(CPanel_ScopeData_MultiTarget, CPanel_ScopeData)
MV_IMPLEMENT_DYNCREATE(CPanel_ScopeData_TargetOfSource, CPanel_ScopeData)
MV_IMPLEMENT_DYNCREATE(CPanel_ScopeData_RotateSignal, CPanel_ScopeData)
MV_IMPLEMENT_DYNCREATE(CPanel_ScopeData_RotateTargets, CPanel_ScopeData_RotateSignal)
MV_IMPLEMENT_DYNCREATE(CPanel_ScopeData_RotateSources, CPanel_ScopeData_RotateSignal)

namespace panel_scope_data_detail {

/// The multi-target status indicator key (parameter bit 31) has no position.
constexpr uint64_t kStatusIndicator = 0x80000000u;

}  // namespace panel_scope_data_detail

CPanel_ScopeData::~CPanel_ScopeData() { Reset(); }

void CPanel_ScopeData::Reset()
{
    for (CPanel_Button* key : m_listKeys)
    {
        key->SetScopePosition(-1);
        key->ClearScopeData(this);
    }
    m_listKeys.clear();
    m_listPositioned.clear();
    m_nCount = m_nLastCount = m_nOffset = 0;
}

bool CPanel_ScopeData::Register(CPanel_Button* key)
{
    if (!key || std::find(m_listKeys.begin(), m_listKeys.end(), key) != m_listKeys.end())
        return false;
    m_listKeys.push_back(key);
    key->SetScopeData(this);
    return true;
}

void CPanel_ScopeData::Position(CPanel_Button* key)
{
    key->SetScopePosition(static_cast<int32_t>(m_listPositioned.size()));
    m_listPositioned.push_back(key);
    ++m_nCount;
}

void CPanel_ScopeData::AddKey(CPanel_Context* context, CPanel_Button* key)
{
    (void)context;
    if (Register(key))
        Position(key);
}

void CPanel_ScopeData::ForgetKey(const CPanel_Button* key)
{
    std::erase(m_listKeys, key);
    if (std::erase(m_listPositioned, key) == 0)
        return;
    m_nCount = static_cast<int32_t>(m_listPositioned.size());
    for (size_t i = 0; i < m_listPositioned.size(); ++i)
        m_listPositioned[i]->SetScopePosition(static_cast<int32_t>(i));
}

int32_t CPanel_ScopeData::GetListKeyCount(int32_t listLength) const
{
    int32_t keys = m_nCount;
    if (m_nOffset != 0)
        --keys;  // the first key pages back
    if (int64_t{m_nOffset} + keys < listLength)
        --keys;  // the last key pages forward
    return keys;
}

int32_t CPanel_ScopeData::GetSlotContent(const CPanel_Button* key, int32_t listLength)
{
    if (!key || key->GetScopePosition() < 0)
        return kShowsNothing;
    const int32_t p = key->GetScopePosition();
    if (m_nCount == 1)
        return p == 0 ? kSingleKey : kShowsNothing;
    if (m_nCount == 2)
        return p == 0 ? kPreviousPage : kNextPage;
    if (m_nCount != m_nLastCount)
    {
        m_nLastCount = m_nCount;
        m_nOffset = 0;
    }
    while (m_nOffset != 0 && m_nOffset >= listLength)
        ScrollBack(listLength);
    // Counted after the window settled (a changed key count has just moved it to the start).
    const int32_t shown = GetListKeyCount(listLength);
    const int32_t d = m_nOffset;
    if (p == 0 && d > 0)
        return kPreviousPage;
    if (p == m_nCount - 1 && d < listLength - shown)
        return kNextPage;
    return d > 0 ? p + d - 1 : p;
}

bool CPanel_ScopeData::ScrollBack(int32_t listLength)
{
    if (m_nCount < 3)
    {
        m_nOffset = m_nOffset > 0 ? m_nOffset - 1 : std::max(listLength - 1, 0);
        return true;
    }
    if (m_nOffset == 0)
        return false;
    m_nOffset = m_nOffset <= m_nCount - 1 ? 0 : m_nOffset - (m_nCount - 2);
    return true;
}

bool CPanel_ScopeData::ScrollForward(int32_t listLength)
{
    if (m_nCount < 3)
    {
        m_nOffset = m_nOffset + 1 < listLength ? m_nOffset + 1 : 0;
        return true;
    }
    if (int64_t{m_nOffset} + m_nCount - 2 > listLength)
        return false;
    m_nOffset = m_nOffset == 0 ? m_nCount - 1 : m_nOffset + m_nCount - 2;
    return true;
}

// --- kinds ------------------------------------------------------------------------------------------

void CPanel_ScopeData_MultiTarget::AddKey(CPanel_Context* context, CPanel_Button* key)
{
    (void)context;
    if (Register(key) && !key->TestParameter(panel_scope_data_detail::kStatusIndicator))
        Position(key);
}

CPanel_ScopeData_RotateSignal::CPanel_ScopeData_RotateSignal() = default;
CPanel_ScopeData_RotateSignal::~CPanel_ScopeData_RotateSignal() = default;

CMatrix_ViewInformation* CPanel_ScopeData_RotateSignal::GetView() const { return m_pView.Get(); }

void CPanel_ScopeData_RotateSignal::AddKey(CPanel_Context* context, CPanel_Button* key)
{
    if (!key || std::find(m_listKeys.begin(), m_listKeys.end(), key) != m_listKeys.end())
        return;
    CMatrix_Component* attached = context ? context->GetAttachedComponent(key) : key->GetAttachedComponent();
    if (auto* view = DynamicDowncast<CMatrix_ViewInformation>(attached))
        m_pView = view;
    CPanel_ScopeData::AddKey(context, key);
}

void CPanel_ScopeData_RotateSignal::Rebuild(CmSignal* selected)
{
    const std::vector<CmSignal*> signals = CollectSignals();
    m_arrSignals.RemoveAll();
    for (CmSignal* signal : signals)
        m_arrSignals.Add(signal);
    if (m_nCount >= 3 || !selected)
        return;
    if (const auto found = std::find(signals.begin(), signals.end(), selected); found != signals.end())
        m_nOffset = static_cast<int32_t>(found - signals.begin());
}

std::vector<CmSignal*> CPanel_ScopeData_RotateTargets::CollectSignals() const
{
    std::vector<CmSignal*> signals;
    if (CMatrix_ViewInformation* view = GetView())
        for (int n = 0; n < view->GetTargetCount(); ++n)
            if (CmSignal* signal = view->GetSecondEdgeSignal(n))
                signals.push_back(signal);
    return signals;
}

std::vector<CmSignal*> CPanel_ScopeData_RotateSources::CollectSignals() const
{
    std::vector<CmSignal*> signals;
    if (CMatrix_ViewInformation* view = GetView())
        for (int n = 0; n < view->GetSourceCount(); ++n)
            if (CmSignal* signal = view->GetFirstEdgeSignal(n))
                signals.push_back(signal);
    return signals;
}
