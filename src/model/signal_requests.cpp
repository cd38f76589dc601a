// The signal's side of the request road: request entry points, commands by name, the checks the
// connect engine asks a target before it switches, the GPI reactions and the persistent source.
//
// Persistent source retries (one timer per signal, made on first use):
//
//     SetPersistentSource --> due in 10 ms --> fire: still not fed by it? --> connect request,
//         retry 1..3: next in 100 ms, 4..20: in 1000 ms, after 21: no more retries
//     fire while fed by it --> count 0, delay 10 ms (armed again by the next feed change)
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <climits>
#include <functional>
#include <unordered_set>
#include <vector>

#include "core/text_compare.h"
#include "core/cx_time.h"
#include "core/notification_queue.h"
#include "core/trace.h"
#include "core/utility.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/request_seam.h"
#include "model/signal.h"
#include "model/signal_layer_info.h"
#include "model/signal_state.h"

namespace {

/// Trigger type of signals and its events.
constexpr int32_t kTriggerTypeSignal = 5;
/// Flag word value that makes the engine skip the target's switch rules.
constexpr uint32_t kFlagSkipSwitchRules = 4;
/// View hints: lock or GPI state shown, command list changed.
constexpr int32_t kViewHintLockState = 48;
constexpr int32_t kViewHintCommands = 58;
/// Notification kind posted when the label override changed; passed to modules on GPI changes.
constexpr int32_t kKindLabelOverride = 3;
constexpr uint32_t kModuleGpiKind = 7;
/// Debug flag mask of the label match lines.
constexpr uint32_t kTraceLabelMatch = 2;
/// Persistent source: first delay and the retry schedule (milliseconds).
constexpr int32_t kPersistentShortDelayMs = 100;
constexpr int32_t kPersistentLongDelayMs = 1000;
constexpr int32_t kPersistentShortRetries = 3;
constexpr int32_t kPersistentMaxRetries = 20;
constexpr int32_t kPersistentTimerOrder = -999;

// Compared without regard to case with the part of a command before the argument marker; the value
// follows the marker.
const char* const kLabelOverrideCommand = "Set Label Override";

/// The decimal number at the start of `text` (after blanks, with a sign), clamped to 32 bits;
/// 0 when there is none.
int32_t ParseDecimal(std::string_view text)
{
    // std::from_chars accepts neither leading blanks nor a plus sign, so both are skipped by hand;
    // a minus sign it reads itself.
    size_t start = 0;
    while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start])))
        ++start;
    if (start < text.size() && text[start] == '+')
        ++start;
    // Read as 64 bits so that a number slightly too large is clamped rather than rejected:
    // "3000000000" gives 2147483647. Text after the digits is ignored, so "12abc" gives 12.
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data() + start, text.data() + text.size(), value);
    (void)end;
    // Beyond 64 bits from_chars leaves the value untouched, so the sign alone picks the limit.
    if (error == std::errc::result_out_of_range)
        return start < text.size() && text[start] == '-' ? INT32_MIN : INT32_MAX;
    if (error != std::errc())
        return 0;
    return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

/// The logic module class (CModule) once that class is part of the program, else null.
const CRuntimeClass* ModuleClass() { return CRuntimeClass::FromName("CModule"); }

// Takes the class as an argument so that callers look it up once before their loop. A null
// component or class gives false.
bool IsModule(const CComponent* component, const CRuntimeClass* moduleClass)
{
    return component && moduleClass && component->IsKindOf(moduleClass);
}

/// A pool-handle signal stands for the signal whose layer info owns its handle.
CmSignal* ResolvePoolHandleOwner(CmSignal* signal)
{
    if (!signal || !signal->IsPoolHandleSignal())
        return signal;
    // A handle of another class gives null, as does a handle without an owner, so callers must
    // expect null even when the signal passed in was not.
    const auto* handle = DynamicDowncast<CmSignal_LayerInfoPoolHandle>(signal->GetPoolHandle());
    return handle ? handle->GetOwnerSignal() : nullptr;
}

// Text for the trace line of a timer. Without the service it is the object's address in hex with
// at least 8 digits, which also works for a null timer.
std::string DescribeTimer(const std::shared_ptr<CTimeline_Timer>& timer)
{
    const CmSignalRequestServices services = GetSignalRequestServices();
    if (timer && services.describeTimer)
        return services.describeTimer(*timer);
    char text[24];
    std::snprintf(text, sizeof text, "%08" PRIxPTR, reinterpret_cast<uintptr_t>(timer.get()));
    return text;
}

}  // namespace

// =============================================================================================
// Requests
// =============================================================================================

void CmSignal::RequestConnect(CMatrix_Component* requester, CmSignal* source)
{
    // Noted in the state before the request is queued, so that the requester and source are
    // already known when the engine gets to work on it.
    m_State.SetPendingRequest(requester, source);
    QueueConnectRequest(requester, this, source, nullptr);
}

void CmSignal::RequestConnectEx(CMatrix_Component* requester, CmSignal* source, int32_t valueA, int32_t valueB,
                                uint32_t flags)
{
    m_State.SetPendingRequest(requester, source);
    QueueConnectRequestEx(requester, this, source, nullptr, valueA, valueB, flags, {});
}

void CmSignal::RequestInsert(CMatrix_Component* requester, CmSignal* source, int32_t valueA, int32_t valueB)
{
    QueueInsertRequest(requester, this, source, nullptr, valueA, valueB);
}

void CmSignal::RequestRemove(CMatrix_Component* requester, CmSignal* source, int32_t valueA, int32_t valueB)
{
    QueueRemoveRequest(requester, this, source, nullptr, valueA, valueB);
}

// Queues a connect to the disconnect source, not a bare cut. The result does not say whether a
// request was queued: it is true only if the disconnect source differs from the current source,
// while the request goes out in both cases.
bool CmSignal::RequestDisconnect(CMatrix_Component* requester, int32_t valueA, int32_t valueB)
{
    if (!IsTarget())
        return false;
    CmSignal* source = GetDisconnectSource();
    // Neither a configured disconnect source nor a park signal: there is nothing to switch to, so
    // no request is made.
    if (!source)
        return false;
    m_State.SetPendingRequest(requester, source);
    QueueDisconnectRequest(requester, this, source, nullptr, valueA, valueB);
    return source != GetSource();
}

bool CmSignal::RequestDisconnect(CMatrix_Component* requester) { return RequestDisconnect(requester, -1, -1); }

bool CmSignal::RequestPrevious(CMatrix_Component* requester)
{
    if (!IsTarget())
        return false;
    // This query already replaces a pool handle by the signal owning it, so the request names the
    // owner.
    CmSignal* previous = GetPreviousUpstreamSource();
    if (!previous)
        return false;
    QueueConnectRequest(requester, this, previous, nullptr);
    return true;
}

bool CmSignal::EndTalkback(CMatrix_Component* requester)
{
    if (!IsTalkbackSource())
        return false;
    const std::vector<CmSignal_State*> fed = m_State.GetFedByList(true);
    // Only the first target in the list is handled: a connect request is queued for it with this
    // signal as the source. An empty list or an entry without a signal queues nothing.
    if (!fed.empty() && fed.front()->GetSignal())
        QueueConnectRequest(requester, fed.front()->GetSignal(), this, nullptr);
    return false;
}

void CmSignal::DisconnectFedTargets(CMatrix_Component* requester)
{
    // Depth first through the targets fed by this signal, going on through tie-lines.
    std::unordered_set<const CmSignal*> visited;
    std::vector<CmSignal*> work;
    // Stands in for recursion: each level holds a fed-by list and the position of the next element
    // to visit in it.
    std::vector<std::pair<std::vector<CmSignal_State*>, size_t>> stack;
    stack.emplace_back(m_State.GetFedByList(false), 0);
    while (!stack.empty())
    {
        // References into the top element of the stack. The push at the end of the loop may move
        // the elements, so neither name may be used after it; the position is therefore advanced
        // before the push.
        auto& [list, position] = stack.back();
        if (position >= list.size())
        {
            stack.pop_back();
            continue;
        }
        CmSignal* target = list[position++]->GetSignal();
        // Tie-lines can lead back to a target already seen, or reach it on two ways. Visiting each
        // target once ends such loops and avoids double requests.
        if (!target || !visited.insert(target).second)
            continue;
        TracePlain(" -   Disconnect: %s\v", CmSignal_State::DecoratedName(target).c_str());
        work.push_back(target);
        // Only a tie-line passes its signal on to further targets. If this signal feeds tie-line T
        // and T feeds M, the work list becomes T, M.
        if (target->IsTieLine())
            stack.emplace_back(target->GetState()->GetFedByList(false), 0);
    }
    // Requests are queued only after the walk is complete, so the walk sees the feeds as they were
    // at the start.
    for (CmSignal* target : work)
    {
        // The unlock goes into the queue ahead of the disconnect, because a locked target could
        // otherwise refuse to be switched.
        QueueLockRequest(requester, target, 0, true, false, false);
        QueueDisconnectRequest(requester, target, target->GetDisconnectSource(), nullptr, -1, -1);
    }
}

// The signal's own configured source wins over the park signal of its home layer. Null for a
// signal that is not a target, or when neither exists; callers have to check.
CmSignal* CmSignal::GetDisconnectSource() const
{
    if (!IsTarget())
        return nullptr;
    if (CmSignal* own = GetConfiguredDisconnectSource())
        return own;
    const CmLayer* home = GetLayer();
    return home ? home->GetParkSignal() : nullptr;
}

// --- source queries -----------------------------------------------------------------------------

CmSignal* CmSignal::GetSource() const { return m_State.GetSource(); }
CmSignal* CmSignal::GetUpstreamSource() const { return m_State.GetUpstreamSource(); }
// The plain query above may return a pool handle; this one returns the signal that owns it, or
// null if the handle has no owner.
CmSignal* CmSignal::GetUpstreamSourceResolved() const { return ResolvePoolHandleOwner(m_State.GetUpstreamSource()); }
CmSignal* CmSignal::GetPreviousUpstreamSource() const
{
    return ResolvePoolHandleOwner(m_State.GetPreviousUpstreamSource());
}
CmSignal* CmSignal::GetOriginSource(bool skipBlind) { return m_State.GetOriginSource(skipBlind); }
CmSignal* CmSignal::GetOriginOrSelf(bool skipBlind) { return m_State.GetOriginOrSelf(skipBlind); }
CmSignal* CmSignal::GetCardinalSource() { return m_State.GetCardinalSource(); }
uint64_t CmSignal::GetChangeTime() const { return m_State.GetChangeTime(); }
uint32_t CmSignal::GetHoldCount() const { return m_State.GetHoldCount(); }
void CmSignal::TakeSourceHold(bool flag) { m_State.TakeSourceHold(flag); }
bool CmSignal::ReleaseSourceHold() { return m_State.ReleaseSourceHold(); }

bool CmSignal::HasCommands() const
{
    // Finding does not create the list: a signal that was given no commands yet has none, and
    // asking leaves it that way.
    const CComponentPointerArray<CMatrix_Component>* commands = FindRareList(&SRareLists::m_Commands);
    if (!commands)
        return false;
    CxLockGuard hold(commands->GetLockSlot(), CxLockGuard::eLockRead);
    return !commands->IsEmpty();
}

bool CmSignal::HasPersistentSource() const { return IsTarget() && GetPersistentSource(); }

bool CmSignal::GetSourceChain(CMatrix_SignalCollection* chain) const { return m_State.GetSourceChain(chain); }

// An auto-acknowledge source makes the target ready whatever feeds it. Otherwise it is ready only
// when nothing feeds it or when its feed is a blind source.
bool CmSignal::IsReadyForNextRequest() const
{
    if (GetAutoAcknowledgeSource())
        return true;
    const CmSignal* upstream = GetUpstreamSource();
    return !upstream || upstream->IsBlindSource();
}

// =============================================================================================
// Commands by name and triggers
// =============================================================================================

bool CmSignal::GetCommandNames(CMatrix_Component* /*asking*/, std::string& names) const
{
    // One name per line. The label override is followed by the argument marker and a 0, the same
    // form ExecuteCommand takes apart. A signal that is both target and source gets both groups;
    // one that is neither gives an empty text and false.
    names.clear();
    if (IsTarget())
    {
        names = "Disconnect\nDisconnect & Flush Queue\nPrevious\nSet Label Override";
        names += kArgumentMarker;
        names += "0\nMaster Lock\nMaster Unlock\n";
        if (IsTalkbackSource())
            names += "End-Talkback\n";
    }
    if (IsSource())
        names += "Pool Reset\nPool Prune\n";
    return !names.empty();
}

// Commands with an argument are handled first, then the text is compared as a whole with a table
// of names. Only the label override takes an argument: any other name with a marker in it matches
// no table entry and does nothing, as does an unknown name.
void CmSignal::ExecuteCommand(CMatrix_Component* requester, const std::string& command, int32_t /*extra*/)
{
    const size_t marker = command.find(kArgumentMarker);
    if (marker != std::string::npos && marker > 0 &&
        EqualsNoCase(std::string_view(command).substr(0, marker), kLabelOverrideCommand))
    {
        const int32_t value = ParseDecimal(std::string_view(command).substr(marker + kArgumentMarker.size()));
        // An unchanged value causes no save and no notification. The new value is stored before
        // anyone is told, so those who react read the new one.
        if (value != m_LabelOverride)
        {
            m_LabelOverride = value;
            CountSignalPresentationChange(this);
            if (CMatrix* root = GetMatrix())
                root->ScheduleLabelsSave();
            CNotificationQueue::PostToAll(this, kKindLabelOverride);
        }
        return;
    }

    // The pool work is done by a service; when none is installed the command only leaves a trace
    // line. The flag tells a prune (true) from a reset (false).
    const auto poolCommand = [this, requester](bool prune) {
        const CmSignalRequestServices services = GetSignalRequestServices();
        if (services.poolCommand)
            services.poolCommand(this, requester, prune);
        else
            TracePlain("\v*** %s: pool command without pool machinery\v", CmSignal_State::DecoratedName(this).c_str());
    };
    struct NamedCommand
    {
        const char* name;
        std::function<void()> run;
    };
    // Built on each call, because the actions capture this call's requester. They run before the
    // function returns, so capturing by reference is enough.
    const NamedCommand commands[] = {
        {"Disconnect", [&] { RequestDisconnect(requester, -1, -1); }},
        {"Previous", [&] { RequestPrevious(requester); }},
        {"Disconnect & Flush Queue",
         [&] {
             // The queue is emptied first, then the key pictures showing its positions are dropped
             // and the change is announced; the disconnect follows, so that it meets an empty
             // queue.
             FlushRequestQueue();
             DropQueueKeyBitmaps();
             OnRequestQueueChanged();
             RequestDisconnect(requester, -1, -1);
         }},
        {"End-Talkback", [&] { EndTalkback(requester); }},
        {"Pool Reset", [&] { poolCommand(false); }},
        {"Pool Prune", [&] { poolCommand(true); }},
        {"Master Lock", [&] { QueueLockRequest(requester, this, 1, true, false, false); }},
        {"Master Unlock", [&] { QueueLockRequest(requester, this, 0, true, false, false); }},
    };
    for (const NamedCommand& entry : commands)
    {
        if (EqualsNoCase(command, entry.name))
        {
            entry.run();
            return;
        }
    }
}

// Makes a command for a target that offers at least one command name and attaches it to this
// signal. Null when the target is null or offers none, when no service is installed, or when the
// service makes nothing; the signal is unchanged in these cases.
CMatrix_ComponentCommand* CmSignal::CreateCommand(CMatrix_Component* target, const std::string& name)
{
    std::string names;
    if (!target || !target->GetCommandNames(this, names))
        return nullptr;
    const CmSignalRequestServices services = GetSignalRequestServices();
    if (!services.createCommand)
    {
        TracePlain("\v*** %s: no command made for %s\v", CmSignal_State::DecoratedName(this).c_str(), Describe(target).c_str());
        return nullptr;
    }
    // The service returns two views of the result: the component goes into the signal's list, the
    // command is handed to the caller.
    const SCreatedCommand created = services.createCommand(this, target, name);
    if (!created.component)
        return nullptr;
    {
        // The block ends the write lock before the document is marked as modified and the views
        // are updated, so views can read the list while they redraw.
        CComponentPointerArray<CMatrix_Component>& commands = RareList(&SRareLists::m_Commands);
        CxLockGuard hold(commands.GetLockSlot(), CxLockGuard::eLockWrite);
        commands.Add(created.component);
    }
    SetModified(this);
    UpdateAllViews(nullptr, kViewHintCommands, this);
    return created.command;
}

bool CmSignal::DetachCommand(CMatrix_Component* command)
{
    CComponentPointerArray<CMatrix_Component>* commands = FindRareList(&SRareLists::m_Commands);
    if (!commands)
        return false;
    // Search and removal share one write lock; otherwise another thread could shift the list and
    // the index would point to a different command.
    CxLockGuard hold(commands->GetLockSlot(), CxLockGuard::eLockWrite);
    const int index = commands->IndexOf(command);
    if (index < 0)
        return false;
    commands->RemoveAt(index);
    return true;
}

bool CmSignal::RemoveCommand(CMatrix_Component* command)
{
    // The base class does the removal; views are told only when it really took place.
    if (!CMatrix_Component::RemoveCommand(command))
        return false;
    UpdateAllViews(nullptr, kViewHintCommands, this);
    return true;
}

bool CmSignal::GetTriggerTypes(std::vector<STriggerType>& types) const
{
    // Appends to the caller's list without clearing it, so types gathered from other components
    // are kept.
    types.push_back({kTriggerTypeSignal, "Signal"});
    return true;
}

bool CmSignal::GetTriggerEvents(std::vector<STriggerEvent>& events) const
{
    // These numbers are what FireTriggerEvent passes on as the event, together with the signal
    // trigger type.
    events.push_back({kTriggerTypeSignal, 401, "Queue Empty"});
    events.push_back({kTriggerTypeSignal, 402, "Queue Not Empty"});
    events.push_back({kTriggerTypeSignal, 403, "Source Changed"});
    events.push_back({kTriggerTypeSignal, 404, "Source Update"});
    events.push_back({kTriggerTypeSignal, 405, "Source Change not Blind"});
    return true;
}

void CmSignal::FireTriggerEvent(int32_t event)
{
    const CmSignalRequestServices services = GetSignalRequestServices();
    if (!services.fireCommandTrigger)
        return;
    // The commands are copied under the read lock and called after its release. A command that
    // attaches or detaches commands while it runs needs the write lock on the same list, and the
    // loop must not walk a list that is changing.
    std::vector<CMatrix_Component*> commands;
    if (const CComponentPointerArray<CMatrix_Component>* list = FindRareList(&SRareLists::m_Commands))
    {
        CxLockGuard hold(list->GetLockSlot(), CxLockGuard::eLockRead);
        for (const auto& slot : *list)
            if (CMatrix_Component* command = slot.Get())
                commands.push_back(command);
    }
    for (CMatrix_Component* command : commands)
        services.fireCommandTrigger(command, this, kTriggerTypeSignal, 0, event);
}

// =============================================================================================
// Checks of the connect engine
// =============================================================================================

eConnectResult CmSignal::CheckSwitchAllowed(CQueued* request, CmSignal*& source)
{
    // Gathers the facts about this target and the wanted source, then leaves the verdict to
    // DecideSwitchRule. The source is passed by reference, because the decision may replace it
    // with the disconnect source.
    CmSignal* candidate = source;
    SSwitchRuleFacts facts;
    // A null source makes this false and fails the request here; everything below relies on the
    // candidate not being null.
    facts.commonLayer = candidate && (IsOnLayerOf(candidate) || IsOnLinkedLayer(candidate));
    if (!facts.commonLayer)
        return eeConnect_Failed;
    facts.labelMismatch = FailsLabelMatch(candidate);

    CmSignal* upstream = GetUpstreamSource();
    CmSignal* disconnect = GetDisconnectSource();
    const CmLayer* home = GetLayer();
    facts.oneToOne = home && home->IsOneToOne();
    // On a one-to-one layer a source already feeding another target has to be taken away from it.
    // The check is skipped for blind sources and when the labels already fail to match.
    if (facts.oneToOne && !facts.labelMismatch && !candidate->IsBlindSource())
    {
        CmSignal* fed = candidate->GetState()->GetFedTargetAt(0);
        // The other target blocks when it is locked, or when it may switch only via blind and is
        // not on its disconnect source now. One that already sits on its disconnect source does
        // not block.
        facts.fedTargetBlocks =
            fed && fed != this &&
            (fed->IsLocked() || (fed->IsSwitchOnlyViaBlind() && fed->GetUpstreamSource() != fed->GetDisconnectSource()));
    }
    // Either a dependent operation or the flag bit 4 in the request counts; the other flag bits
    // have no influence here.
    facts.dependentOrSkipRules = GetQueuedOperation(request) == eeConnectDependent ||
                                 (GetQueuedFlags(request) & kFlagSkipSwitchRules) != 0;
    facts.hasUpstream = upstream != nullptr;
    facts.same = candidate == upstream;
    facts.upstreamBlind = upstream && upstream->IsBlindSource();
    facts.hasDisconnect = disconnect != nullptr;
    // The null check matters: without it a target with neither an upstream nor a disconnect source
    // would compare null with null and count as disconnected.
    facts.upstreamIsDisconnect = disconnect && upstream == disconnect;
    facts.sourceIsDisconnect = disconnect && candidate == disconnect;
    facts.sourceReserved = candidate->GetState()->HasHolds();
    facts.reconnectReturnsToBlind = IsReconnectReturnsToBlind();
    facts.switchOnlyViaBlind = IsSwitchOnlyViaBlind();
    facts.orIfSourceFree = IsOrIfSourceFree();

    const SSwitchRuleDecision decision = DecideSwitchRule(facts);
    // The caller goes on with the replaced source; without this decision its own choice stays as
    // it was.
    if (decision.useDisconnectSource)
        source = disconnect;
    return static_cast<eConnectResult>(decision.result);
}

bool CmSignal::FailsLabelMatch(CmSignal* source)
{
    // Indexed by modes 1 to 3. Mode 4 has no entry and therefore gets its own trace text below.
    static const char* const kOperators[] = {"", "==", "!=", "0="};
    const uint32_t mask = GetMatchMask();
    for (int32_t index = 0; index < 32; ++index)
    {
        if ((mask & (1u << index)) == 0)
            continue;
        const std::vector<uint32_t>& modes = RareWords(&SRareLists::m_MatchModes);
        // The mode list may be shorter than the mask. A bit without a mode reads as 0, which is no
        // condition and is skipped.
        const uint32_t mode = static_cast<size_t>(index) < modes.size() ? modes[index] : 0;
        if (mode < 1 || mode > 4)
            continue;
        const std::string own = SignalLabelText(this, 1, index);
        const std::string other = SignalLabelText(source, 1, index);
        const bool equal = EqualsNoCase(own, other);
        bool fails = false;
        // Mode 1 wants equal labels and mode 2 different ones. Mode 3 is like 1 but lets a source
        // with an empty label pass, and mode 4 only wants the source's label to be filled. With
        // own "HD" and an empty source label, modes 1 and 4 fail while 2 and 3 pass.
        switch (mode)
        {
        case 1: fails = !equal; break;
        case 2: fails = equal; break;
        case 3: fails = !other.empty() && !equal; break;
        case 4: fails = other.empty(); break;
        default: break;
        }
        // All selected conditions must hold, so the loop goes on after a match, and the first
        // failure is traced and ends it.
        if (!fails)
            continue;
        const std::string typeName = GetLabelTypeName(index);
        if (mode == 4)
            TraceIf(kTraceLabelMatch, "\v    Match %s <== %s\v     Condition[%d:%s]: !0 \"%s\" - Failed\v",
                    CmSignal_State::DecoratedName(this).c_str(), CmSignal_State::DecoratedName(source).c_str(), index, typeName.c_str(), other.c_str());
        else
            TraceIf(kTraceLabelMatch, "\v    Match %s <== %s\v     Condition[%d:%s]: \"%s\" %s \"%s\" - Failed\v",
                    CmSignal_State::DecoratedName(this).c_str(), CmSignal_State::DecoratedName(source).c_str(), index, typeName.c_str(), own.c_str(),
                    kOperators[mode], other.c_str());
        return true;
    }
    return false;
}

bool CmSignal::IsConnectedTo(CmSignal* signal) const
{
    if (!IsTarget() || !signal)
        return false;
    const CmSignal* upstream = m_State.GetUpstreamSource();
    const CmSignal* source = m_State.GetSource();
    // A concealed signal counts as connected when it feeds the target directly. If not, its own
    // upstream source takes its place for the remaining checks, and without one the answer is no.
    if (signal->IsConcealed())
    {
        if (signal == upstream || signal == source)
            return true;
        signal = signal->GetUpstreamSource();
        if (!signal)
            return false;
    }
    if (signal == upstream || signal == source)
        return true;
    // Last resort: the signal may feed the target as one of its virtual sources without being its
    // source or upstream source.
    const std::vector<CmSignal*> virtualSources = m_State.GetVirtualSources();
    return std::find(virtualSources.begin(), virtualSources.end(), signal) != virtualSources.end();
}

// The class is looked up once per call, not once per referrer; without it no referrer can be a
// module and the referrers are not looked at.
bool CmSignal::AskModulesToDefer(CQueued* request)
{
    const CRuntimeClass* moduleClass = ModuleClass();
    if (!moduleClass)
        return false;
    // Works on a snapshot, so referrers may come and go while modules are asked. The first module
    // that defers the request ends the search and later ones are not asked. The cast relies on
    // CModule being derived from CMatrix_Component.
    for (CComponent* user : GetReferrerSnapshot())
        if (IsModule(user, moduleClass) && static_cast<CMatrix_Component*>(user)->ApplyDeferral(request))
            return true;
    return false;
}

void CmSignal::NotifyModules(uint32_t kind)
{
    const CRuntimeClass* moduleClass = ModuleClass();
    if (!moduleClass)
        return;
    // The signal's read lock is held while the modules handle the call, so a slow handler keeps
    // writers of this signal waiting.
    CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockRead);
    for (CComponent* user : GetReferrerSnapshot())
        if (IsModule(user, moduleClass))
            user->OnReferenceNotify(this, kind);
}

// =============================================================================================
// Tie-line flag, persistent source, GPI reactions
// =============================================================================================

void CmSignal::SetTieLine(bool on)
{
    if (on != m_bTieLine)
        LogMessage(on ? "%s - User changed signal type to Tie-Line" : "%s - User changed signal type to non Tie-Line",
                   Describe(this).c_str());
    // The hold is given back under the old flag and taken again under the new one, with the result
    // of the release passed along. Changing the flag in between keeps the two halves of the
    // accounting apart.
    const bool released = m_State.ReleaseSourceHold();
    m_bTieLine = on;
    m_State.TakeSourceHold(released);
}

void CmSignal::SetPersistentSource(CmSignal* source)
{
    {
        // Limited to the inner block, because CheckPersistentSource below takes the same write
        // lock itself.
        CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockWrite);
        // Setting the same source again returns early and so does not restart its retry schedule.
        if (GetPersistentSource() == source)
            return;
        SetRareTarget(&SRareMembers::m_PersistentSource, source);
        // A new persistent source gets the whole retry schedule (without the part, the
        // schedule is at its start already).
        if (SRareMembers* rare = Rare())
        {
            rare->m_PersistentRetryCount = 0;
            rare->m_PersistentRetryDelay = kPersistentFirstDelayMs;
        }
    }
    SetModified(this);
    CheckPersistentSource();
}

// Arms the timer but sends no request itself; that happens in OnTimelineEvent. Does nothing
// without a persistent source or while the target is already fed by it.
void CmSignal::CheckPersistentSource()
{
    const CmSignal* persistent = GetPersistentSource();
    if (!persistent || persistent == GetUpstreamSource())
        return;
    const CmSignalRequestServices services = GetSignalRequestServices();
    std::shared_ptr<CTimeline_Timer> timer;
    bool made = false;
    int32_t delay = 0;
    {
        CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockWrite);
        SRareMembers& rare = RareForWrite();  // a persistent source lives in it already
        delay = rare.m_PersistentRetryDelay;
        // A delay of 0 means the retry schedule is used up, so the timer is not armed again.
        if (delay == 0)
            return;
        if (!rare.m_PersistentTimer && services.createTimer)
        {
            rare.m_PersistentTimer = services.createTimer(this, "Signal(" + m_Name + "): Persistent");
            // Remembers that the timer was created in this call, because a new timer also needs
            // its order set. If creation fails, the pointer stays null and the next call tries
            // again.
            made = rare.m_PersistentTimer != nullptr;
        }
        // A shared copy keeps the timer alive while it is armed after the lock has been released.
        timer = rare.m_PersistentTimer;
    }
    if (!timer)
        return;
    // An absolute time in clock ticks. The delay is widened before the multiplication so that the
    // product is computed in 64 bits.
    const uint64_t due = CxTime::GetCurrentTime() + static_cast<uint64_t>(delay) * kTicksPerMillisecond;
    if (made && services.setDueTimeAndOrder)
        services.setDueTimeAndOrder(*timer, due, kPersistentTimerOrder);
    else if (!made && services.setDueTime)
        services.setDueTime(*timer, due);
}

void CmSignal::OnTimelineEvent(std::shared_ptr<CTimeline_Timer> timer)
{
    TracePlain("\v%s Signal: %s - %s\v", FormatCurrentTimeOfDay().c_str(), m_Name.c_str(), DescribeTimer(timer).c_str());
    CmSignal* retry = nullptr;
    {
        CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockWrite);
        SRareMembers* rare = Rare();
        // An event of any timer other than the signal's persistent one is dropped, including a
        // null timer.
        if (!timer || !rare || timer != rare->m_PersistentTimer)
            return;
        CmSignal* persistent = GetPersistentSource();
        int32_t& count = rare->m_PersistentRetryCount;
        if (persistent && persistent != GetUpstreamSource())
        {
            retry = persistent;
            ++count;
            // The count is raised first, so fires 1 to 3 choose 100 ms, 4 to 20 choose 1000 ms and
            // 21 chooses 0. Fire 21 still sends its request, but nothing is armed after it. Spaced
            // as scheduled, that is 3 x 100 + 17 x 1000 ms, or 17.3 seconds from the first request
            // to the last.
            rare->m_PersistentRetryDelay = count <= kPersistentShortRetries ? kPersistentShortDelayMs
                                           : count <= kPersistentMaxRetries ? kPersistentLongDelayMs
                                                                            : 0;
        }
        else
        {
            // Fed as wanted, or no persistent source left: the next loss of the feed starts with
            // the full schedule again.
            count = 0;
            rare->m_PersistentRetryDelay = kPersistentFirstDelayMs;
        }
    }
    if (!retry)
        return;
    // Sent after the lock is released, with the signal itself as the requester.
    RequestConnect(this, retry);
    // The next retry is due unless the feed changes first (which arms the timer anew).
    CheckPersistentSource();
}

bool CmSignal::OnReferenceNotify(CComponent* component, uint32_t /*kind*/)
{
    if (!component)
        return true;
    // The component is not null here, so a GPI that is not configured, and therefore null, cannot
    // match by accident.
    if (CMatrix_Component* gpi = GetPoolFailGpi(); component == gpi)
    {
        // The notification comes for a change in either direction. Only a failure is logged and
        // acted on, while the modules are told in both cases.
        if (IsSignalFailed())
        {
            LogMessage("Signal Failure has been signaled on %s by %s", CmSignal_State::DecoratedName(this).c_str(), Describe(gpi).c_str());
            TracePlain("\vSignal Failure has been signaled on %s by %s\v", CmSignal_State::DecoratedName(this).c_str(),
                       Describe(gpi).c_str());
            const CmSignal* upstream = GetUpstreamSource();
            // Only a feed through a pool handle of kind 1 leads to a pool command. It is the same
            // call as "Pool Reset", with the GPI as the requester.
            if (upstream && upstream->IsPoolHandleSignal() && upstream->GetPoolHandleKind() == 1)
            {
                const CmSignalRequestServices services = GetSignalRequestServices();
                if (services.poolCommand)
                    services.poolCommand(this, gpi, false);
            }
        }
        NotifyModules(kModuleGpiKind);
    }
    else if (CMatrix_Component* disable = GetTieLineDisableGpi(); component == disable)
    {
        // While the tie-line is disabled, the targets behind it are disconnected first and the
        // tie-line itself last. Enabling it again reconnects nothing; only views and modules are
        // told.
        if (IsTieLineDisabled())
        {
            DisconnectFedTargets(disable);
            RequestDisconnect(disable, -1, -1);
        }
        UpdateAllViews(nullptr, kViewHintLockState, this);
        NotifyModules(kModuleGpiKind);
    }
    else if (component == GetHardLockGpi())
    {
        // The hard lock itself is not stored here; the change only makes views and panels show the
        // new state.
        UpdateAllViews(nullptr, kViewHintLockState, this);
        const CmSignalRequestServices services = GetSignalRequestServices();
        if (services.refreshAllPanelContexts)
            services.refreshAllPanelContexts();
    }
    return true;
}
