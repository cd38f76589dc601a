// Requests, the hold and its "Parameter Timeout" entry, the key commands, links and the
// subscription bookkeeping of gadget parameters.

#include <algorithm>
#include <limits>
#include <mutex>

#include "core/text_compare.h"
#include "core/trace.h"
#include "core/utility.h"
#include "gadgets/gadget.h"
#include "gadgets/gadget_numbers.h"
#include "gadgets/gadget_parameter.h"
#include "gadgets/gadget_services.h"
#include "model/meta_object.h"
#include "model/panel_seam.h"
#include "model/request_seam.h"
#include "model/signal.h"
#include "timing/timeline_timer.h"

namespace gadget_request_detail {

constexpr const char* kTimeoutLabel = "Parameter Timeout";
/// Characters Find & Set drops from its command ("Find & ").
constexpr size_t kFindPrefixLength = 7;

/// `command` begins with `prefix`, letters compared without case.
bool BeginsWith(std::string_view command, std::string_view prefix)
{
    return command.size() >= prefix.size() && EqualsNoCase(command.substr(0, prefix.size()), prefix);
}

/// The first `count` code points of a UTF-8 text.
std::string FirstCodePoints(const std::string& text, size_t count)
{
    // Each round takes one lead byte and the continuation bytes (10xxxxxx) after it, so a
    // character is never split. For "Camera äöü" and a count of 8, seven single bytes and the two
    // bytes of "ä" give 9 bytes. A text with fewer characters comes back whole.
    size_t i = 0;
    for (size_t seen = 0; i < text.size() && seen < count; ++seen)
    {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            ++i;
    }
    return text.substr(0, i);
}

// On overflow the signs decide the limit: the largest value times 10 stays the largest, times -10
// it becomes the smallest. A zero factor cannot overflow, so it needs no case of its own.
int64_t SaturatingMultiply(int64_t a, int32_t b)
{
    int64_t result = 0;
    if (!__builtin_mul_overflow(a, static_cast<int64_t>(b), &result))
        return result;
    return (a < 0) != (b < 0) ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

}  // namespace gadget_request_detail

// --- requests ----------------------------------------------------------------------------------------

template <class Operation>
void CGadget_Parameter::Propagate(Operation operation)
{
    // The exchange tests and takes the guard in one step, so of two calls arriving together only
    // one goes on.
    if (m_PropagationGuard.exchange(1) != 0)
        return;  // already passing a request on: a chain back to here stops
    // A target still in its own hold is left alone, so a request just made there is not
    // overwritten. The deadline itself still counts as holding, as the time must be greater.
    CGadget_Parameter* target = GetLinkTarget();
    if (target && target != this && CxTime::GetCurrentTime() > target->GetHoldDeadline())
        operation(target);
    // Reached only by the call that took the guard; the early return above must leave it set for
    // the call still running.
    m_PropagationGuard = 0;
}

// Scales the value to device units, limits it to the range, starts the hold, sends it and passes
// it on to the link target. With factor 10 and range 0 to 100, 7 is sent as 70, and 20 becomes 200
// and is sent as 100. A factor of 0 means no scaling.
void CGadget_Parameter::SetIntegerValue(CMatrix_Component* requester, int64_t value)
{
    const int32_t factor = GetIntegerFactor();
    int64_t d = factor != 0 ? gadget_request_detail::SaturatingMultiply(value, factor) : value;
    // Equal limits mean that no range is set, so the value is not clamped.
    if (GetMaximum() != GetMinimum())
    {
        const int64_t low = SaturateToInt64(GetMinimum());
        if (d < low)
            d = low;
        else if (const int64_t high = SaturateToInt64(GetMaximum()); d > high)
            d = high;
    }
    // The hold starts before the value is sent. Sending does not depend on it: a repeated value,
    // or one requested while offline, starts no hold but still goes to the gadget.
    RequestDeviceValue(requester, static_cast<double>(d));
    if (CGadget* gadget = GetGadget())
        switch (GetValueType())
        {
        case eeGadgetValue_Integer: gadget->SendInteger(this, d); break;
        case eeGadgetValue_Real: gadget->SendReal(this, static_cast<double>(d)); break;
        case eeGadgetValue_Boolean: gadget->SendBoolean(this, d != 0); break;
        default: break;
        }
    // The target gets the caller's value, not `d`, because it applies its own factor and range.
    Propagate([&](CGadget_Parameter* target) { target->SetIntegerValue(requester, value); });
}

// Takes the same path as SetIntegerValue, but converts and clamps in floating point and narrows
// the value only when sending it.
void CGadget_Parameter::SetRealValue(CMatrix_Component* requester, double value)
{
    double d = UserToDeviceValue(value);
    const double minimum = GetMinimum();
    const double maximum = GetMaximum();
    if (maximum != minimum)
        d = d < minimum ? minimum : d > maximum ? maximum : d;
    RequestDeviceValue(requester, d);
    if (CGadget* gadget = GetGadget())
        switch (GetValueType())
        {
        // The fraction is dropped only here: -2.9 is sent as -2, and 0.7 counts as false for a
        // boolean.
        case eeGadgetValue_Integer: gadget->SendInteger(this, SaturateToInt64(d)); break;
        case eeGadgetValue_Real: gadget->SendReal(this, d); break;
        case eeGadgetValue_Boolean: gadget->SendBoolean(this, SaturateToInt64(d) != 0); break;
        default: break;
        }
    Propagate([&](CGadget_Parameter* target) { target->SetRealValue(requester, value); });
}

// Turns a text into a request that suits the value type. Numbers go through SetRealValue or
// SetIntegerValue, which hold, send and propagate themselves, hence the early returns; only
// strings do these steps here.
void CGadget_Parameter::SetValueText(CMatrix_Component* requester, const std::string& text)
{
    if (IsRealValued())
    {
        SetRealValue(requester, ReadLeadingReal(text));
        return;
    }
    if (IsPlainInteger())
    {
        // Names are tried before numbers, and a negative result means the name is unknown. A text
        // that is no name is then read as a number.
        if (HasEnumeration())
            if (const int32_t value = m_Enumeration.FindValueByName(text); value >= 0)
            {
                SetIntegerValue(requester, value);
                return;
            }
        SetIntegerValue(requester, ReadLeadingInteger(text));
        return;
    }
    if (!IsString())
        return;  // octets take no requests
    // For a string the maximum is a length in characters, not bytes; zero or less means no limit.
    const int64_t limit = SaturateToInt64(GetMaximum());
    const std::string cut = limit > 0 ? gadget_request_detail::FirstCodePoints(text, static_cast<size_t>(limit)) : text;
    RequestDeviceString(requester, cut);
    if (CGadget* gadget = GetGadget())
        gadget->SendString(this, cut);
    // The uncut text is passed on, since the target may allow a longer one.
    Propagate([&](CGadget_Parameter* target) { target->SetValueText(requester, text); });
}

void CGadget_Parameter::SelectNextEnumValue(CMatrix_Component* requester)
{
    int32_t current = 0;
    if (!GetIntegerValue(current))
        current = 0;
    // Without an enumeration this is a toggle: 0 becomes 1, and any other value becomes 0.
    if (!HasEnumeration())
    {
        SetIntegerValue(requester, current == 0 ? 1 : 0);
        return;
    }
    const std::vector<int32_t> values = m_Enumeration.GetSelectableValues();
    if (values.empty())
        return;
    // Finds the first selectable value above the current one, which needs the list in ascending
    // order. With 0 and 2 selectable, 0 leads to 2, and 2 wraps around to 0. The current value
    // need not be in the list itself.
    const auto next = std::upper_bound(values.begin(), values.end(), current);
    SetIntegerValue(requester, next != values.end() ? *next : values.front());
}

// Records who asked and when, moves the deadline, tells the displays and sets the timer that ends
// the hold. Callers store the requested value first, so whatever is drawn in response can already
// show it.
void CGadget_Parameter::StartHold(CMatrix_Component* requester)
{
    // The address serves only for comparison and is not dereferenced later, so a requester that
    // has since gone does no harm here.
    const uintptr_t identity = reinterpret_cast<uintptr_t>(requester);
    const uint64_t now = CxTime::GetCurrentTime();
    uint64_t deadline = 0;
    {
        CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockWrite);
        // The text is built again only for another requester. The check for time 0 covers the
        // first request, where a null requester could otherwise look like the one already stored.
        if (GetRequestTime() == 0 || m_LastRequester.load() != identity)
        {
            m_RequesterText = requester ? Describe(requester) : std::string(kEditorRequester);
            m_LastRequester = identity;
        }
        m_RequestTime = now;
        deadline = now + kHoldTicks;
        m_HoldDeadline = deadline;
    }
    NotifyValueChanged(true);
    // Not under the component lock: the timer list's dump reads owners' names under its lock.
    std::lock_guard<std::mutex> hold(m_TimeoutLock);
    // A further request moves the existing timer, so several requests within one hold end in a
    // single timeout and one log line.
    if (m_TimeoutAction)
        m_TimeoutAction->SetDueTime(deadline);
    else
    {
        m_TimeoutAction = CTimeline_Timer::Create(this, gadget_request_detail::kTimeoutLabel);
        m_TimeoutAction->SetDueTimeAndOrder(deadline, kTimeoutOrder);
    }
}

void CGadget_Parameter::RequestDeviceValue(CMatrix_Component* requester, double value)
{
    // Compares with the last request, not with the reported value: asking for 40 again starts no
    // new hold, even if the device never took the first 40.
    if (!IsOnline() || value == GetRequestedValue())
        return;
    m_RequestedValue = value;
    StartHold(requester);
}

void CGadget_Parameter::RequestDeviceString(CMatrix_Component* requester, const std::string& text)
{
    {
        // The lock covers both the comparison and the assignment. Its scope ends before StartHold,
        // which takes the same lock for writing.
        CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockWrite);
        if (!IsOnline() || text == m_RequestedString)
            return;
        m_RequestedString = text;
    }
    StartHold(requester);
}

std::string CGadget_Parameter::GetRequesterText() const { return LockedCopy(m_RequesterText); }

void CGadget_Parameter::OnTimelineEvent(std::shared_ptr<CTimeline_Timer> timer)
{
    {
        // Held only for the comparison. A listener told below may make a new request, and
        // StartHold would then lock this non-recursive mutex again.
        std::lock_guard<std::mutex> hold(m_TimeoutLock);
        if (!timer || timer != m_TimeoutAction)
            return;
    }
    // If the device has taken the request, the displays are right already and need no redraw; the
    // log line is written in both cases.
    if (GetCurrentValue() != GetRequestedValue())
        NotifyValueChanged(true);  // displays fall back to the reported value
    LogMessage("%s - Parameter: \"%s\" = \"%s\" by \"%s\"", FormatTimeOfDay(GetRequestTime()).c_str(),
               GetPath().c_str(), FormatValue(true, false).c_str(), GetRequesterText().c_str());
}

// --- commands ----------------------------------------------------------------------------------------

bool CGadget_Parameter::GetCommandNames(CMatrix_Component*, std::string& names) const
{
    // Cleared first, so a read-only parameter returns false with an empty list.
    names.clear();
    if (!IsWritable())
        return false;
    // The literals are split before the "0" because a hex escape takes in every hex digit that
    // follows; joined, "\xB0" and "0" would be read as one number.
    if (HasEnumeration())
        names = "Set\xC2\xB0"
                "0\nFind & Set\xC2\xB0"
                "0\nNext";
    else if (IsString())
        names = "Set\xC2\xB0"
                "0\nFind & Set\xC2\xB0"
                "0";
    else
        names = "Set Absolute\xC2\xB0"
                "0\nSet Relative\xC2\xB0"
                "0\nFind & Set Absolute\xC2\xB0"
                "0\nFind & Set Relative\xC2\xB0"
                "0";
    return true;
}

void CGadget_Parameter::ExecuteCommand(CMatrix_Component* requester, const std::string& command, int32_t extra)
{
    using gadget_request_detail::BeginsWith;
    // Without an argument marker only "next" is known, and it needs an enumeration; other such
    // commands are ignored.
    const size_t marker = command.find(kArgumentMarker);
    if (marker == std::string::npos || marker == 0)
    {
        if (BeginsWith(command, "next") && HasEnumeration())
            SelectNextEnumValue(requester);
        return;
    }
    const std::string argument = command.substr(marker + kArgumentMarker.size());
    const std::string marked = std::string(kArgumentMarker);
    // The marker is part of the prefix, so "set" followed by it cannot match "set absolute" or
    // "set relative", whatever the order of these tests.
    if (BeginsWith(command, "set absolute" + marked))
        SetRealValue(requester, ReadLeadingReal(argument));
    else if (BeginsWith(command, "set relative" + marked))
    {
        double current = 0.0;
        // With no value to start from, a relative command does nothing. From 10, the argument "-3"
        // requests 7.
        if (GetEffectiveRealValue(current))
            SetRealValue(requester, current + ReadLeadingReal(argument));
    }
    else if (BeginsWith(command, "set" + marked))
    {
        if (HasEnumeration() || IsString())
            SetValueText(requester, argument);
        else
            SetRealValue(requester, ReadLeadingReal(argument));
    }
    else if (BeginsWith(command, "find & set") && AsPanelKey(requester))
        FindAndSet(requester, command, extra);
}

std::string CGadget_Parameter::GetCaption() const
{
    CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockRead);
    // FindAndSet compares this text, so parameters match by description, and by name only where
    // the description is empty.
    return m_Description.empty() ? m_Name : m_Description;
}

// Runs the command on the matching parameter of another device instead of this one. Only this
// parameter's caption is used; its own value is neither changed nor sent.
void CGadget_Parameter::FindAndSet(CMatrix_Component* requester, const std::string& command, int32_t extra)
{
    const CGadgetPanelServices services = GetGadgetPanelServices();
    // One null test below covers a missing service, a key without a target and a target that is
    // not a signal.
    auto* start = dynamic_cast<CmSignal*>(services.selectedTargetOfKey ? services.selectedTargetOfKey(requester)
                                                                       : nullptr);
    if (!start)
        return;
    const std::string caption = GetCaption();
    // "Find & Set Absolute" becomes "Set Absolute" with its argument kept, so the parameter found
    // does not search again. The caller has matched "find & set", so the text is long enough to
    // cut.
    const std::string forwarded = command.substr(gadget_request_detail::kFindPrefixLength);
    // From the key's target upstream, the first device whose meta data name a parameter of this
    // caption.
    CmSignal* signal = start;
    // The key's target itself is tried first. The walk ends where there is no further source, or
    // when a ring leads back to the start.
    do
    {
        // A hit by alias is not enough: the parameter's own caption must match too, or the walk
        // goes on upstream.
        if (auto* meta = dynamic_cast<CmAssociated*>(signal->GetMetaObject()))
            if (auto* parameter = dynamic_cast<CGadget_Parameter*>(meta->FindObjectByAlias(caption));
                parameter && parameter->GetCaption() == caption)
            {
                parameter->ExecuteCommand(requester, forwarded, extra);
                return;
            }
        signal = signal->GetUpstreamSource();
    } while (signal && signal != start);
}

// --- links -------------------------------------------------------------------------------------------

void CGadget_Parameter::SetLinkSource(CGadget_Parameter* source)
{
    // Links are one to one and stored at both ends, so old partners on either side are released
    // before the new pair is joined.
    CGadget_Parameter* current = GetLinkSource();
    if (current == source)
        return;
    if (current)
    {
        current->m_LinkTarget.ResetIfTarget(this);
        m_LinkSource.Reset();
    }
    m_LinkSource = source;
    if (!source)
        return;
    // The source can feed only one target, so the parameter it fed before loses its source.
    if (CGadget_Parameter* previous = source->GetLinkTarget(); previous && previous != this)
        previous->m_LinkSource.ResetIfTarget(source);
    source->m_LinkTarget = this;
    // Pulls the source's value at once. Both ends must be set by now, because PullLinkedValue
    // checks that the source points back here.
    OnReferenceNotify(source, kChangeLinked);
}

bool CGadget_Parameter::OnReferenceNotify(CComponent* source, uint32_t kind)
{
    // A display-only change of the source (a request starting its hold) leaves its reported
    // value as it was: pulling it then would send the target's device the old value again.
    if (source && source == GetLinkSource() && kind != kChangeDisplay)
        PullLinkedValue(GetLinkSource());
    return true;
}

void CGadget_Parameter::PullLinkedValue(CGadget_Parameter* source)
{
    if (!source || source->GetLinkTarget() != this)
        return;
    const std::string text = source->FormatValue(false, false);
    // An empty text is a real value for a string; for other types there is nothing to take over,
    // and it would be read as a number. The requester is this parameter itself.
    if (source->IsString() || !text.empty())
        SetValueText(this, text);
}

void CGadget_Parameter::CopyValueFrom(CGadget_Parameter* giver)
{
    // A giver that is already linked to this parameter is skipped, as its value arrives through
    // the link.
    if (!giver || giver == this || giver->GetLinkTarget() == this)
        return;
    const std::string text = giver->FormatValue(false, false);
    if (giver->IsString() || !text.empty())
        SetValueText(this, text);
}

// --- subscription ------------------------------------------------------------------------------------

bool CGadget_Parameter::IsSubscriptionWanted() const
{
    // The counters are checked first, so the lock is needed only when the watchers decide.
    if (m_SubscriptionCount.load() != 0 || GetRefCount() != 0)
        return true;
    CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockRead);
    return !m_Watchers.empty();
}

// Brings the subscription in line with what is wanted now, so callers just change their part and
// call this. The exchange on m_Subscribed lets only one of several concurrent callers tell the
// gadget.
void CGadget_Parameter::UpdateSubscription()
{
    CGadget* gadget = GetGadget();
    if (!IsSubscriptionWanted())
    {
        int32_t subscribed = 1;
        if (m_Subscribed.compare_exchange_strong(subscribed, 0) && gadget)
            gadget->UnsubscribeParameter(this);
        return;
    }
    int32_t unsubscribed = 0;
    // The exchange must come last: it sets the flag, and if a later condition failed, the
    // parameter would count as subscribed without the gadget knowing.
    if (gadget && gadget->IsOnline() && IsSubscribable() && m_Subscribed.compare_exchange_strong(unsubscribed, 1))
        gadget->SubscribeParameter(this);
}

void CGadget_Parameter::AddWatcher(CMatrix_Component* watcher)
{
    {
        CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockWrite);
        // A watcher is listed once however often it is added, so a single RemoveWatcher takes it
        // off.
        if (std::find(m_Watchers.begin(), m_Watchers.end(), watcher) != m_Watchers.end())
            return;
        m_Watchers.push_back(watcher);
    }
    if (CGadget* gadget = GetGadget())
        gadget->MarkToActivate();
    // Outside the scope above, as IsSubscriptionWanted takes the same lock for reading.
    UpdateSubscription();
}

void CGadget_Parameter::RemoveWatcher(CMatrix_Component* watcher)
{
    {
        CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockWrite);
        std::erase(m_Watchers, watcher);
    }
    UpdateSubscription();
}

std::vector<CMatrix_Component*> CGadget_Parameter::GetWatchers() const
{
    CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockRead);
    // Returns a copy, so the caller can go through it without the lock while watchers come and go.
    return m_Watchers;
}

void CGadget_Parameter::AddSubscriber()
{
    // Unlike watchers, subscribers are only counted, so each call needs its own RemoveSubscriber.
    ++m_SubscriptionCount;
    UpdateSubscription();
}

void CGadget_Parameter::RemoveSubscriber()
{
    --m_SubscriptionCount;
    UpdateSubscription();
}

void CGadget_Parameter::ResetSubscription()
{
    // Forgets the subscription without telling the gadget; if it is still wanted, the next line
    // subscribes anew.
    m_Subscribed = 0;
    UpdateSubscription();
}

void CGadget_Parameter::OnGadgetStateChanged(bool online)
{
    if (online)
    {
        UpdateSubscription();
        return;
    }
    // The gadget has lost the subscription already; it is not told.
    m_bStale = true;
    // Coming online again is not enough to subscribe: MarkSubscribable has to be called first.
    m_bSubscribable = false;
    m_Subscribed = 0;
}

void CGadget_Parameter::MarkSubscribable()
{
    // Only the change from false to true has an effect; repeated calls do nothing.
    if (!m_bSubscribable.exchange(true))
        UpdateSubscription();
}
