// Key press and release handling of the panel context: which key an event is for, whether it
// is enabled, the daily-log line, the press and hold bookkeeping, the action of the key's
// function on press or release, the events passed to the key's commands, and the page jump at
// the end of the event.

#include <unordered_set>

#include "core/precise_clock.h"
#include "core/trace.h"
#include "model/node.h"
#include "model/request_seam.h"
#include "model/signal.h"
#include "model/signal_state.h"
#include "panels/model/key_function.h"
#include "panels/model/panel.h"
#include "panels/model/panel_button.h"
#include "panels/model/panel_page.h"
#include "panels/runtime/panel_collection.h"
#include "panels/runtime/panel_context.h"
#include "panels/runtime/panel_context_entry.h"
#include "panels/runtime/panel_key_event.h"
#include "panels/runtime/panel_scope_data.h"


namespace panel_key_handler_detail {

/// Parameter bit 31 of TAKE keys: select the taken source again after the target changed.
constexpr int kAdoptSourceAfterTake = 31;
/// Lock-target keys: the lock kind by parameter bits 12..15 (0 -> 2, 1 -> 0, 2 -> 1, 3 -> 3).
constexpr int32_t kLockKinds[] = {2, 0, 1, 3};

// Null in gives null out, so callers may pass the scope's target without testing it first.
CmSignal* OriginResolved(CmSignal* signal)
{
    return signal ? CmSignal_State::ResolvePoolHandle(signal->GetOriginSource(false)) : nullptr;
}

}  // namespace panel_key_handler_detail

namespace pkh = panel_key_handler_detail;

// Turns a slot number into the item for HandleKey. A dead panel or a slot past the last item
// returns null before HandleKey runs, so such an event neither restarts the idle timer nor writes
// a log line.
CPanel_Button* CPanel_Context::OnKeyEvent(uint32_t slot, uint32_t release, bool latching, const std::string& origin)
{
    Entry entry(*this);
    if (!m_pPanel || !m_pPanel->IsLive() || slot >= static_cast<uint32_t>(m_pPanel->GetItemCount()))
        return nullptr;
    return HandleKey(m_pPanel->GetItem(static_cast<int32_t>(slot)), release, latching, origin);
}

// Fills one SKeyEvent, lets PressKey or ReleaseKey work on it, then lets EndKeyEvent do the jump
// it asks for. Returns the key the slot shows, even when a mimicked key did the work, and null
// when that key is disabled or missing.
CPanel_Button* CPanel_Context::HandleKey(CPanel_Item* slot, uint32_t release, bool latching, const std::string& origin)
{
    Entry entry(*this);
    // Runs before the null test below, so an event without an item still counts as activity.
    RestartIdleTimer();
    NoteActivity();
    if (!slot || !m_pPanel)
        return nullptr;
    SKeyEvent event;
    event.slot = slot;
    event.release = release != 0;
    event.latching = latching;
    event.scope = GetScopeOfItem(slot);
    event.scopeNumber = slot->GetSection();
    event.page = GetScopePage(event.scopeNumber);
    event.shown = GetScopeTargetOfItem(slot);
    event.switchOnPress = m_pPanel->IsSwitchOnPress();
    // The methods below use event.scope without testing it, so an event without a scope must end
    // here.
    if (!event.scope)
        return nullptr;
    CPanel_Button* result = nullptr;
    if (CPanel_Button* shown = event.shown)
    {
        // Enablement is judged on the shown key only; a mimicked key is not asked. A slot without
        // a key leaves enabled false and goes on like a disabled key, but without a log line.
        event.enabled = shown->IsEnabled(this);
        const std::string text = Describe(shown);
        LogMessage("%s - %s - %s%s", origin.c_str(), text.c_str(), event.release ? "Release" : "Pressed",
                   event.enabled ? "" : " (disabled button)");
    }
    if (event.enabled)
    {
        result = event.shown;
        event.key = event.shown;
        event.function = event.shown->GetEffectiveFunction();
        event.ownFunction = event.shown->GetFunction();
        // The key's own function decides here, because the effective function of a Mimic key that
        // mimics something is already that of the other key.
        if (event.ownFunction == eeKey_Mimic)
        {
            if (!event.release)
            {
                StartMimicHold(event.shown);
                if (CPanel_Button* mimic = event.scope->m_pMimicKey.Get(); mimic && mimic == event.shown)
                {
                    // Pressed again while its Mimic mode waits: it mimics nothing any more.
                    event.shown->SetAttachedComponent(nullptr);
                    NotifyItemChanged(mimic->GetItem());
                    EndMimic();
                    event.CancelJump();
                    // Read again because the attachment was just removed; the value fetched above
                    // still belonged to the key mimicked until now.
                    event.function = event.shown->GetEffectiveFunction();
                }
            }
            else
                StopMimicHold();
            // A function that is still Mimic means nothing usable is mimicked, as with two Mimic
            // keys attached to each other. The event then stays with the Mimic key itself.
            if (event.function != eeKey_Mimic)
                if (CPanel_Button* mimicked = GetAttachedButton(event.shown))
                {
                    event.key = mimicked;
                    event.function = mimicked->GetEffectiveFunction();
                    event.ownFunction = mimicked->GetFunction();
                }
        }
        else
            StopMimicHold();
        // Read only after the Mimic step, so selector, flags and parameter come from the mimicked
        // key where there is one.
        event.selector = event.key->GetSelector();
        event.flags = event.key->GetFlags();
        event.parameter = event.key->GetParameter();
    }
    if (event.release)
        ReleaseKey(event);
    else
        PressKey(event);
    EndKeyEvent(event);
    return result;
}

// Records the press, starts the hold times and runs the actions that belong to the press. The
// press event is fired before the action, the done event after it and only if the action set done.
void CPanel_Context::PressKey(SKeyEvent& event)
{
    // Recorded before the enabled test, so that the release of a disabled key still finds its
    // press in TakePressedKey.
    SetPressedKey(event.slot, event.EventKey());
    if (!event.enabled)
    {
        // Zero means that no hold is running. The held key is kept while the Mimic mode is active.
        m_timeKeyDown = m_timeKeyDownShort = 0;
        if (!m_bMimicActive)
            m_pHeldKey = nullptr;
        return;
    }
    m_pHeldKey = event.key;
    // Both times start together. ReleaseKey takes a short time that is still nonzero as a quick
    // release.
    m_timeKeyDown = m_timeKeyDownShort = GetPreciseTime();
    event.key->FireEvent(this, eeKeyEvent_Pressed);
    // Comes before the function may be blanked below, so the layer mask follows the press even for
    // a source key that acts on release.
    if (event.function != eeKey_DisplayLayer)
        UpdateLayerMask(event.scope, event.key, event.Flag(eeKeyFlag_OneShot), event.function == eeKey_Layer);
    // These three functions act once for each press and release pair. Without switch-on-press or
    // the key's flag they are blanked here and run on release; with either one they run now, and
    // ReleaseKey blanks them by the opposite test.
    if (!event.switchOnPress && !event.Flag(eeKeyFlag_ExecuteWhenPressed) &&
        (event.function == eeKey_Source || event.function == eeKey_Take || event.function == eeKey_SourceOfTarget))
    {
        event.function = eeKey_Blank;
        event.CancelJump();
    }
    RunPressAction(event);
    if (event.done)
        event.key->FireEvent(this, eeKeyEvent_Done);
}

// Undoes the press bookkeeping, then runs the release action if the release matches its recorded
// press. The end of a Shift is handled apart from that match.
void CPanel_Context::ReleaseKey(SKeyEvent& event)
{
    // False when the slot now works with another key than the one pressed, for example after a
    // page change. The action and the release events are then left out.
    const bool counts = TakePressedKey(event.slot, event.EventKey());
    // Must be read before the next line zeroes it; it picks between the quick and the late release
    // event further down.
    const bool shortHoldRunning = m_timeKeyDownShort != 0;
    m_timeKeyDown = m_timeKeyDownShort = 0;
    if (!m_bMimicActive)
        m_pHeldKey = nullptr;
    if (counts)
    {
        CPanel_Button* key = event.EventKey();
        m_pLastReleasedKey = key;
        if (!m_pMimicKey.IsNull() && m_pMimicKey.Get() == key)
        {
            // The release of a Mimic key whose hold fired: the Mimic mode stays.
            m_pMimicKey = nullptr;
            event.CancelJump();
        }
        else
        {
            if (event.enabled)
            {
                // Set before the action runs, so that an action can replace the page or cancel the
                // jump. With a mimicked key, these are that key's page and mask.
                event.jumpPage = key->GetTargetPage();
                event.jumpMask = key->GetScopeMask();
                if (!m_bMimicActive || TeachMimic(event))
                {
                    // The press has already done the work, so the release must not repeat it.
                    if ((event.switchOnPress || event.Flag(eeKeyFlag_ExecuteWhenPressed)) &&
                        (event.function == eeKey_Source || event.function == eeKey_Take ||
                         event.function == eeKey_SourceOfTarget))
                    {
                        event.function = eeKey_Blank;
                        event.CancelJump();
                    }
                    // A target key clears the old target before its action, or the new selection
                    // would be lost. Other keys clear it after their action, which may still need
                    // the target.
                    if (event.function == eeKey_Target && event.Flag(eeKeyFlag_DeselectActive))
                        ClearTarget(event.scope);
                    RunReleaseAction(event);
                    key->FireEvent(this, eeKeyEvent_Released);
                    key->FireEvent(this, shortHoldRunning ? eeKeyEvent_ReleasedQuick : eeKeyEvent_ReleasedLate);
                    if (event.done)
                        key->FireEvent(this, eeKeyEvent_Done);
                    RecordCommands(key);
                    if (event.function != eeKey_Target && event.Flag(eeKeyFlag_DeselectActive))
                        ClearTarget(event.scope);
                }
            }
            // Compared by item and not by key, so the hold ends with the slot it began on.
            if (CPanel_Button* hold = m_pHoldKey.Get(); hold && hold->GetItem() == event.slot)
                m_pHoldKey = nullptr;
        }
    }
    // Stands outside the match above because the shift page may show another key on this slot, and
    // the Shift must end all the same.
    if (CPanel_Scope* scope = event.scope; scope->m_pShiftItem.Get() == event.slot)
    {
        event.push = false;
        // The shift page still showing means nobody moved on, so the scope returns. After a shift
        // from page 0 to 2 the release goes back to 0; if Next led on to page 3 meanwhile, the
        // shift is only cancelled and page 3 stays.
        if (scope->m_nShiftPage == scope->m_nPage)
            EndShift(scope);
        else
            CancelShift(scope);
    }
}

/// While the Mimic mode waits: the released key becomes what the Mimic key mimics, or acts as
/// usual. False when the event ends here.
bool CPanel_Context::TeachMimic(SKeyEvent& event)
{
    CPanel_Button* mimic = event.scope->m_pMimicKey.Get();
    // The mode is active but this scope has no waiting Mimic key: the mode is switched off and the
    // key acts as usual.
    if (!mimic)
    {
        m_bMimicActive = false;
        return true;
    }
    // Releasing the waiting Mimic key itself teaches nothing and leaves the mode on; only its page
    // jump is dropped.
    if (event.key == mimic)
    {
        event.CancelJump();
        return true;
    }
    // Paging keys keep working while the mode waits, so the user can reach a key on another page.
    // They are therefore not themselves taught to the Mimic key.
    switch (event.function)
    {
    case eeKey_Blank:
    case eeKey_Shift:
    case eeKey_Next:
    case eeKey_Main:
    case eeKey_Previous:
    case eeKey_ChangePanel:
    case eeKey_Generic: return true;
    case eeKey_Escape:
        // Ends the mode with nothing taught. The function stays Escape, so the normal Escape
        // action follows in RunReleaseAction.
        NotifyItemChanged(mimic->GetItem());
        EndMimic();
        event.CancelJump();
        return true;
    default: break;
    }
    // event.key is already the mimicked key where there is one, so releasing a Mimic key that
    // stands for a source teaches that source. One that mimics nothing is not attached, but the
    // mode ends anyway.
    if (event.key->GetFunction() != eeKey_Mimic)
        mimic->AttachComponent(event.key, 0);
    // Blank keeps the taught key from also doing its own work, such as connecting a source. Its
    // release events are still fired by ReleaseKey.
    event.function = eeKey_Blank;
    event.scope->m_pMimicKey = nullptr;
    m_bMimicActive = false;
    EndMimic();
    event.CancelJump();
    return true;
}

// Runs after every press and release that has a scope, disabled keys included. It settles the jump
// mask and page last, when the actions have had their say.
void CPanel_Context::EndKeyEvent(SKeyEvent& event)
{
    // A mask of zero stands for the event's own scope: scope 3 gives 1 << 3 = 8. The range test
    // keeps the shift inside 32 bits; outside it the mask stays zero.
    if (event.jumpMask == 0 && event.scopeNumber >= 0 && event.scopeNumber < 32)
        event.jumpMask = 1u << event.scopeNumber;
    // The search result replaces the key's own page: -2 means no jump, -1 sends the event to the
    // page named "Default Match", and any other value is the page to show.
    if (event.enabled && event.Flag(eeKeyFlag_JumpToMatchingPage))
    {
        const int32_t page = FindSourcePage(event.scope, event.jumpPage, event.jumpMask);
        event.jumpPage = page == -2 ? -1 : page == -1 ? m_pPanel->FindPage("Default Match") : page;
    }
    if (event.jumpPage >= 0)
        GotoPage(event.jumpPage, event.jumpMask, event.push, true);
    // Posted even when nothing was done, with the shown key and not the mimicked one; it is null
    // for an empty slot.
    PostViewUpdate(eeHint_KeyHandled, event.shown);
}

// --- press actions ---------------------------------------------------------------------------------------------

void CPanel_Context::RunPressAction(SKeyEvent& event)
{
    CPanel_Scope* scope = event.scope;
    switch (event.function)
    {
    case eeKey_Shift:
        // One Shift at a time for each scope: a second Shift key pressed while the first is held
        // is ignored, so the return page is not overwritten.
        if (scope->m_pShiftItem.IsNull())
        {
            scope->m_pShiftItem = event.slot;
            // The shift page starts as the current page and changes below only if this scope takes
            // part in the jump. Otherwise ReleaseKey still finds it equal to the shown page and
            // ends the shift normally.
            scope->m_nShiftReturnPage = scope->m_nShiftPage = scope->m_nPage;
            event.jumpPage = event.key->GetTargetPage();
            event.jumpMask = event.key->GetScopeMask() ? event.key->GetScopeMask() : OwnScopeBit(event.slot);
            if (event.jumpMask & OwnScopeBit(event.slot))
                scope->m_nShiftPage = event.jumpPage;
            event.jumpMask = BeginShift(event.jumpMask, scope);
            event.push = false;
        }
        break;
    case eeKey_Source:
        if (m_nLastConnectResult == eeConnect_FailedTieline)
        {
            // The failed result is used up by the next source key, whichever it is. The same
            // source again leads to the tie-lines page; another one is selected as usual.
            m_nLastConnectResult = kNoConnectResult;
            if (GetAttachedSignal(event.key) == scope->GetSource())
            {
                ShowTieLines(event);
                break;
            }
        }
        SelectSourceOfKey(scope, event.key, false, event.latching);
        break;
    case eeKey_Take: ReleaseTakeKey(event); break;
    case eeKey_SourceOfTarget: ReleaseSourceOfTarget(event); break;
    case eeKey_Enable:
        // A latching event toggles the scope on each press. Otherwise the scope is enabled only
        // while the key is down, and RunReleaseAction disables it again.
        if (event.latching && scope->IsEnabled())
            scope->Disable();
        else
            scope->Enable();
        NotifyItemChanged(event.slot);
        break;
    case eeKey_Preview: PressPreview(event); break;
    case eeKey_StorageGroups: PressStorageKey(event); break;
    case eeKey_PushToTalk: PushToTalk(event, true); break;
    default: break;
    }
}

// --- release actions -----------------------------------------------------------------------------------------

void CPanel_Context::RunReleaseAction(SKeyEvent& event)
{
    CPanel_Scope* scope = event.scope;
    switch (event.function)
    {
    case eeKey_Escape:
        scope->ClearPageStack();
        event.CancelJump();
        SelectTarget(scope, nullptr, nullptr, true);
        ResetScopes(true);
        break;
    // The jump was made on the press. ReleaseKey has filled in the key's page again, and without
    // this the release would jump there a second time.
    case eeKey_Shift: event.CancelJump(); break;
    case eeKey_Source: ReleaseSourceKey(event); break;
    case eeKey_Target: ReleaseTargetKey(event); break;
    case eeKey_Take: ReleaseTakeKey(event); break;
    // Overrides the key's own target page and wraps round: with four pages, page 3 gives 4 < 4,
    // which is false, so page 0 follows.
    case eeKey_Next: event.jumpPage = event.page + 1 < m_pPanel->GetPageCount() ? event.page + 1 : 0; break;
    case eeKey_Main:
        scope->ClearPageStack();
        SetScopePage(event.scopeNumber, 0);
        event.CancelJump();
        break;
    case eeKey_Previous:
        GoBack(event.scopeNumber, true);
        event.CancelJump();
        break;
    case eeKey_Control: ReleaseControlKey(event); break;
    case eeKey_SourceOfTarget: ReleaseSourceOfTarget(event); break;
    case eeKey_LockTarget: ReleaseLockTarget(event); break;
    case eeKey_BlindSource: ReleaseBlindSource(event); break;
    case eeKey_TargetOfSource: ReleaseTargetOfSource(event); break;
    case eeKey_Enable:
        // A latching key did its toggle on the press, so the release leaves the scope as it is.
        if (!event.latching)
            scope->Disable();
        NotifyItemChanged(event.slot);
        break;
    case eeKey_Preview: ReleasePreview(event); break;
    case eeKey_ConnectTargets: ReleaseConnectTargets(event); break;
    case eeKey_AssignGpiToNode:
    case eeKey_AssignTallyToGpo:
    case eeKey_AssignGpisToGpo: ReleaseAssignmentKey(event); break;
    // Reached by a Mimic key that mimics nothing and was released before its hold fired. Its
    // target page belongs to the hold, so a short tap must not jump there.
    case eeKey_Mimic:
        if (m_pMimicKey.Get() == event.key)
            m_pMimicKey = nullptr;
        NotifyItemChanged(event.slot);
        event.CancelJump();
        break;
    case eeKey_Insert: ReleaseInsert(event); break;
    case eeKey_InduceLabelText:
    case eeKey_ChannelSwap: break;
    case eeKey_QueueControl: ReleaseQueueKey(event); break;
    case eeKey_StorageGroups: ReleaseStorageKey(event); break;
    case eeKey_Timer: ReleaseTimerKey(event); break;
    case eeKey_MultiTarget: ReleaseMultiTarget(event); break;
    // Each release toggles the view. Parameter bit 31 is read only when the view is switched on,
    // so switching it off leaves the candidates setting alone.
    case eeKey_MultiTargetFromSource:
        scope->SetDirectTake(false);
        scope->m_bTargetsOfSource = !scope->m_bTargetsOfSource;
        scope->m_pTargetsView = GetAttachedView(event.key);
        if (scope->m_bTargetsOfSource)
            scope->m_bTargetsAsCandidates = event.Parameter(31);
        break;
    case eeKey_PushToTalk: PushToTalk(event, false); break;
    case eeKey_RotateTargets:
    case eeKey_RotateSource: ReleaseRotation(event); break;
    default: NotifyItemChanged(event.slot); break;
    }
}

// Remembers the page to come back to, puts the selection aside and replaces the key's jump with
// the tie-lines page. The jump itself waits for EndKeyEvent.
void CPanel_Context::ShowTieLines(SKeyEvent& event)
{
    event.scope->m_nTieLinesPage = event.scope->m_nPage;
    event.jumpPage = m_pPanel->FindPage("Tie-Lines");
    event.scope->SaveSelection();
}

void CPanel_Context::ReleaseSourceKey(SKeyEvent& event)
{
    CPanel_Scope* scope = event.scope;
    CmSignal* attached = GetAttachedSignal(event.key);
    if (m_nLastConnectResult == eeConnect_FailedTieline)
    {
        m_nLastConnectResult = kNoConnectResult;
        if (attached == scope->GetSource())
        {
            ShowTieLines(event);
            return;
        }
    }
    if (!event.Flag(eeKeyFlag_ToggleWithPreviousSource))
    {
        SelectSourceOfKey(scope, event.key, false, event.latching);
        return;
    }
    // Toggling compares with what feeds the target, so without a target nothing is selected.
    CmSignal* target = scope->GetTarget();
    if (!target)
        return;
    // The key's signal already feeds the target, so this release goes back to the target's origin
    // source; otherwise it selects the key's own source.
    if (target->GetUpstreamSource() == attached)
        SelectSource(scope, event.key, pkh::OriginResolved(target), false, event.latching);
    else
        SelectSourceOfKey(scope, event.key, false, event.latching);
}

void CPanel_Context::ReleaseTargetKey(SKeyEvent& event)
{
    CPanel_Scope* scope = event.scope;
    if (CPanel_Collection* collection = GetAttachedCollection(event.key))
    {
        // The collection replaces the current targets. The lists are emptied and multi selection
        // switched on before the loop, so that its signals add up; members that are not signals
        // are skipped.
        scope->ClearTargetLists();
        scope->SetMulti(true);
        for (int32_t i = 0; i < collection->GetMemberCount(); ++i)
            if (auto* signal = DynamicDowncast<CmSignal>(collection->GetMemberAt(i)))
                SelectTarget(scope, event.key, signal, true);
        return;
    }
    // A locked target is still selected below, but the panel stays on its page.
    if (CmSignal* signal = GetAttachedSignal(event.key); signal && signal->IsLocked())
        event.CancelJump();
    // In this mode a target key supplies a source: its signal is routed to the target already
    // chosen.
    if (scope->m_bConnectTargets)
        SelectSourceOfKey(scope, event.key, false, event.latching);
    else
        SelectTargetOfKey(scope, event.key);
}

// Carries out what is armed on an enabled scope, trying disconnect first, then lock, then take.
// The page jump survives only if that request succeeded. RunPressAction calls this too when the
// key acts on press.
void CPanel_Context::ReleaseTakeKey(SKeyEvent& event)
{
    CPanel_Scope* scope = event.scope;
    bool acted = false;
    if (scope->IsEnabled() && scope->IsTakeArmed())
    {
        if (scope->TakeDisconnect())
            acted = RequestDisconnect(scope->GetTarget(), scope->m_nLayerMaskLo, scope->m_nLayerMaskHi);
        else if (scope->HasLockRequest())
            acted = ApplyLock(scope);
        else if (Take(scope))
        {
            // Set only after a successful take, so that a failed one leaves no request to adopt
            // the source.
            scope->SetAdoptSourceAfterTake(event.Parameter(pkh::kAdoptSourceAfterTake));
            acted = true;
        }
        // Disarms whether or not the request succeeded; the done event follows in both cases.
        scope->CancelTake();
        if (event.latching)
            scope->Disable();
        event.done = true;
    }
    if (!acted)
        event.CancelJump();
}

void CPanel_Context::ReleaseSourceOfTarget(SKeyEvent& event)
{
    CPanel_Scope* scope = event.scope;
    CmSignal* found = nullptr;
    if (CmSignal* attached = GetAttachedSignal(event.key))
        found = event.selector == 0   ? attached->GetSource()
                : event.selector == 1 ? pkh::OriginResolved(attached)
                                      : attached->GetUpstreamSource();
    else if (event.selector == 1)
        found = pkh::OriginResolved(scope->GetTarget());
    if (m_nLastConnectResult == eeConnect_FailedTieline)
    {
        m_nLastConnectResult = kNoConnectResult;
        if (found && found->GetSource() == scope->GetSource())
        {
            ShowTieLines(event);
            return;
        }
    }
    if (found)
        SelectSource(scope, event.key, found, false, event.latching);
}

void CPanel_Context::ReleaseLockTarget(SKeyEvent& event)
{
    CmSignal* target = event.scope->GetTarget();
    if (!target)
        return;
    // Parameter bit 11 lets the request through even when the panel may not switch the target; bit
    // 10 goes into that question itself.
    if (!target->CanBeSwitchedBy(m_pPanel, event.Parameter(10)) && !event.Parameter(11))
        return;
    // Four bits give 0 to 15, but the table has four entries, so codes from 4 up do nothing. A
    // parameter of 0x2000 gives code 2 and so lock kind 1.
    const uint64_t code = (event.parameter >> 12) & 0xF;
    if (code >= std::size(pkh::kLockKinds))
        return;
    RequestLock(event.scope, event.key, pkh::kLockKinds[code], event.Parameter(11), event.Parameter(10),
                event.Parameter(9));
}

void CPanel_Context::ReleaseBlindSource(SKeyEvent& event)
{
    CPanel_Scope* scope = event.scope;
    if (!event.Flag(eeKeyFlag_ToggleWithPreviousSource))
    {
        BlindSource(scope);
        return;
    }
    CmSignal* target = scope->GetTarget();
    if (!target)
        return;
    // Same toggle as in ReleaseSourceKey: a target already fed by a blind source goes back to its
    // origin source.
    if (CmSignal* upstream = target->GetUpstreamSource(); upstream && upstream->IsBlindSource())
        SelectSource(scope, event.key, pkh::OriginResolved(target), false, event.latching);
    else
        BlindSource(scope);
}

void CPanel_Context::ReleaseTargetOfSource(SKeyEvent& event)
{
    CPanel_Scope* scope = event.scope;
    CmSignal* attached = GetAttachedSignal(event.key);
    CmSignal_State* state = attached ? attached->GetState() : nullptr;
    int32_t position = 0;
    // With scope data the key is one slot of a scrolling list and may be a page arrow; without it
    // the key stands for the first fed target.
    if (auto* data = DynamicDowncast<CPanel_ScopeData_TargetOfSource>(event.key->GetScopeData()))
    {
        if (!state)
            return;
        // Brings the number of fed targets up to date first, since both the slot content and the
        // scrolling are worked out from it.
        const int32_t fed = state->UpdateFedTargets();
        const int32_t content = data->GetSlotContent(event.key, fed);
        if (content == CPanel_ScopeData::kNextPage || content == CPanel_ScopeData::kPreviousPage)
        {
            const bool moved = content == CPanel_ScopeData::kNextPage ? data->ScrollForward(fed) : data->ScrollBack(fed);
            if (moved)
                NotifySignalChanged(attached);
            return;
        }
        position = content == CPanel_ScopeData::kSingleKey ? 0 : content;
    }
    CmSignal* target = state ? state->GetFedTargetAt(position) : nullptr;
    // A tie-line or locked target counts as none. SelectTarget is then still called, with null,
    // rather than keeping the old selection.
    if (!target || target->IsTieLine() || target->IsLocked())
        target = nullptr;
    SelectTarget(scope, event.key, target, true);
}

void CPanel_Context::PressPreview(SKeyEvent& event)
{
    CPanel_Scope* scope = event.scope;
    // The first Preview key held in a scope owns the preview; others are ignored until it is
    // released, so the source to restore is not overwritten.
    if (!scope->m_pPreviewItem.IsNull())
        return;
    scope->m_pPreviewItem = event.slot;
    CmSignal* source = nullptr;
    // A node brings both target and source. Any other key previews its own signal on the scope's
    // current target.
    if (CmNode* node = GetAttachedNode(event.key))
    {
        scope->m_pPreviewTarget = node->GetTarget();
        source = node->GetSource();
    }
    else if (CmSignal* target = scope->GetTarget())
    {
        scope->m_pPreviewTarget = target;
        source = GetAttachedSignal(event.key);
    }
    CmSignal* target = scope->m_pPreviewTarget.Get();
    // Must be read before the connect request below, which may change what the target shows.
    scope->m_pPreviewRestoreSource = target ? target->GetSource() : nullptr;
    if (source && target)
        target->RequestConnectEx(this, source, -1, -1, 0);
}

void CPanel_Context::ReleasePreview(SKeyEvent& event)
{
    CPanel_Scope* scope = event.scope;
    if (scope->m_pPreviewItem.Get() != event.slot)
        return;
    // Freed before the restore test, so the next preview can start even if there is nothing to put
    // back.
    scope->m_pPreviewItem = nullptr;
    CmSignal* target = scope->m_pPreviewTarget.Get();
    CmSignal* restore = scope->m_pPreviewRestoreSource.Get();
    if (target && restore)
    {
        RequestConnect(target, restore, 0xFFFFFFFFu, 0xFFFFFFFFu);
        scope->m_pPreviewTarget = nullptr;
        scope->m_pPreviewRestoreSource = nullptr;
    }
}

void CPanel_Context::ReleaseConnectTargets(SKeyEvent& event)
{
    CPanel_Scope* scope = event.scope;
    NotifyItemChanged(event.slot);
    scope->m_bConnectTargetsLatched = false;
    if (CmSignal* attached = GetAttachedSignal(event.key))
    {
        // A second release on the current target ends the mode. Any other key with a signal
        // latches and selects its own target, while a key without a signal toggles the mode
        // further down.
        if (scope->m_bConnectTargets && scope->GetTarget() == attached)
            scope->m_bConnectTargets = scope->m_bConnectTargetsLatched = false;
        else
        {
            scope->m_bConnectTargetsLatched = true;
            SelectTargetOfKey(scope, event.key);
        }
        return;
    }
    // A pending lock, disconnect or take must not carry over into the changed mode.
    scope->ClearLockRequest();
    scope->ClearDisconnect();
    scope->CancelTake();
    scope->m_bConnectTargets = !scope->m_bConnectTargets;
    NotifyItemChanged(event.slot);
}

void CPanel_Context::ReleaseInsert(SKeyEvent& event)
{
    CPanel_Scope* scope = event.scope;
    CmSignal* target = scope->GetTarget();
    if (!target)
        return;
    CmSignal* attached = GetAttachedSignal(event.key);
    bool reached = false;
    // Remembers the signals visited, so a chain that loops back on itself ends the walk instead of
    // running forever.
    std::unordered_set<const CmSignal*> seen;
    for (CmSignal* signal = target->GetUpstreamSource(); signal && seen.insert(signal).second;
         signal = signal->GetUpstreamSource())
        if (signal == attached)
        {
            reached = true;
            break;
        }
    // The key toggles: a signal found anywhere upstream of the target is removed, with all mask
    // bits set, and one not found is inserted on the scope's layers only.
    if (reached)
        RequestRemove(target, attached, 0xFFFFFFFFu, 0xFFFFFFFFu);
    else
        RequestInsert(target, attached, scope->m_nLayerMaskLo, scope->m_nLayerMaskHi);
}

void CPanel_Context::ReleaseMultiTarget(SKeyEvent& event)
{
    CPanel_Scope* scope = event.scope;
    scope->SetDirectTake(false);
    if (CPanel_ScopeData_MultiTarget* data = event.key->GetMultiTargetScope())
    {
        // Bit 29 picks the list the key works on, candidates or targets; length and position below
        // must both come from that same list.
        const bool candidates = event.Parameter(29);
        const int32_t length = candidates ? scope->GetCandidateCount() : scope->GetTargetCount();
        const int32_t content = data->GetSlotContent(event.key, length);
        if (content == CPanel_ScopeData::kNextPage || content == CPanel_ScopeData::kPreviousPage)
        {
            const bool moved =
                content == CPanel_ScopeData::kNextPage ? data->ScrollForward(length) : data->ScrollBack(length);
            if (moved)
                RefreshScopeDataKeys(data);
        }
        else
        {
            const int32_t position = content == CPanel_ScopeData::kSingleKey ? 0 : content;
            // Bit 31 makes the key a switch for multi selection and wins over bit 30. Bit 30
            // toggles the signal at this position, unless bit 28 is set.
            if (event.Parameter(31))
                scope->SetMulti(!scope->IsMulti());
            else if (!event.Parameter(28) && event.Parameter(30))
                scope->ToggleTarget(candidates ? scope->GetCandidateAt(position) : scope->GetTargetAt(position));
        }
    }
    RefreshKeys();
}

void CPanel_Context::ReleaseRotation(SKeyEvent& event)
{
    auto* data = DynamicDowncast<CPanel_ScopeData_RotateSignal>(event.key->GetScopeData());
    if (!data)
        return;
    // Rebuilt from the current target before the count is read, so that positions and scrolling
    // fit the present list.
    data->Rebuild(event.scope->GetTarget());
    const int32_t length = data->GetSignalCount();
    const int32_t content = data->GetSlotContent(event.key, length);
    CmSignal* signal = nullptr;
    // Zero and up is a position in the list. Among the other values, the one for nothing shown is
    // ignored, the previous-page one scrolls back, and the rest scroll forward.
    if (content >= 0)
        signal = data->GetAt(content);
    else if (content != CPanel_ScopeData::kShowsNothing)
    {
        const bool moved = content == CPanel_ScopeData::kPreviousPage ? data->ScrollBack(length) : data->ScrollForward(length);
        if (moved)
            RefreshScopeDataKeys(data);
        // With a count of one or two, a scroll also selects the signal it arrives at; from three
        // up it only moves the list.
        if (data->GetCount() < 3)
            signal = data->GetCurrent();
    }
    if (!signal)
        return;
    if (event.function == eeKey_RotateTargets)
        SelectTarget(event.scope, event.key, signal, true);
    else
        SelectSource(event.scope, event.key, signal, false, event.latching);
}
