/*
 * Ties a parameter's subscriber count to the lifetime of records, and renews those records on each
 * tick. The refresh never unsubscribes directly: destroying a record does that.
 */
#include "ui/controls/parameter_subscription.h"

#include <algorithm>

#include "gadgets/gadget_parameter.h"

CParameterSubscription::CParameterSubscription(CGadget_Parameter* parameter) : m_Parameter(parameter)
{
    if (m_Parameter)
        m_Parameter->AddSubscriber();
}

CParameterSubscription::~CParameterSubscription()
{
    if (m_Parameter)
        m_Parameter->RemoveSubscriber();
}

void RefreshParameterSubscriptions(ParameterSubscriptions& records, const std::vector<CGadget_Parameter*>& visible)
{
    // The old records live until this function returns, so a parameter that stays never loses its
    // last subscriber midway.
    ParameterSubscriptions old = std::move(records);
    records.clear();
    for (CGadget_Parameter* parameter : visible)
    {
        if (!parameter)
            continue;
        auto found = std::find_if(old.begin(), old.end(), [parameter](const auto& r) {
            return r && r->GetParameter() == parameter;
        });
        if (found != old.end())
            (*found)->Touch();  // stays: it is fresh now and goes back below
        else
        {
            records.push_back(std::make_shared<CParameterSubscription>(parameter));
            records.back()->Touch();
        }
    }
    // Stale records are left in old and unsubscribe when it is destroyed.
    for (auto& record : old)
        if (record && record->IsFresh())
            records.push_back(std::move(record));
}
