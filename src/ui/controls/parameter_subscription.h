// The gadget parameter list's subscription records: a parameter shown in a visible row stays
// subscribed at its device while it is shown and for 5 s after it was last seen. A record holds
// one unit of its parameter's subscriber count for its life; the list's 200 ms tick keeps the
// records of the visible parameters and of those still fresh, and drops the rest. Qt-free.
#pragma once

#include <memory>
#include <vector>

#include "core/cx_time.h"

class CGadget_Parameter;

/// CView_GadgetParameterList::Subscribed: one subscribed parameter and when it was last seen.
class CParameterSubscription
{
public:
    /// A record is fresh until this long after its last touch.
    static constexpr uint64_t kFreshMs = 5000;

    /// Subscribes `parameter` (null: nothing); made through std::make_shared only.
    explicit CParameterSubscription(CGadget_Parameter* parameter);
    ~CParameterSubscription();
    CParameterSubscription(const CParameterSubscription&) = delete;
    CParameterSubscription& operator=(const CParameterSubscription&) = delete;

    CGadget_Parameter* GetParameter() const { return m_Parameter; }
    /// Seen now (the precise clock).
    void Touch() { m_Stamp.SetValue(CxTime::GetCurrentTime()); }
    /// Never touched, or touched at most 5000 ms ago (a stamp in the future is stale).
    bool IsFresh() const { return !m_Stamp.HasElapsed(kFreshMs); }
    CxTime GetStamp() const { return m_Stamp; }

private:
    CGadget_Parameter* m_Parameter;
    CxTime m_Stamp;
};

using ParameterSubscriptions = std::vector<std::shared_ptr<CParameterSubscription>>;

/// The list's 200 ms tick: every parameter of `visible` (null ones skipped) keeps or gets a
/// touched record; of the others only the fresh ones stay; the rest are dropped (their
/// parameters unsubscribed when their last record goes).
void RefreshParameterSubscriptions(ParameterSubscriptions& records, const std::vector<CGadget_Parameter*>& visible);
