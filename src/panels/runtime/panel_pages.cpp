// Pages, key refreshes and the Mimic mode of the panel context.
//
// Mimic mode:   idle --press of a Mimic key--> holding --2000 ms--> active
//               holding --release or another key--> idle
//               active --key taught, Escape, or the Mimic key pressed again--> idle
// Goto filter:  open (all scopes) --QueueGoto--> narrowed --a tick that finds no queued jump--> open

#include <algorithm>
#include <cstdio>

#include "core/text_compare.h"
#include "core/trace.h"
#include "model/matrix.h"
#include "model/node.h"
#include "model/signal.h"
#include "model/signal_lock.h"
#include "panels/button_bitmap.h"
#include "panels/model/page_item.h"
#include "panels/model/panel.h"
#include "panels/model/panel_button.h"
#include "panels/model/panel_page.h"
#include "panels/model/panel_pool.h"
#include "panels/runtime/panel_context.h"
#include "panels/runtime/panel_context_entry.h"
#include "panels/runtime/panel_scope_data.h"

namespace panel_pages_detail {

// Passed to the TraceIf calls below, and to IsTraceIfOn where building the trace texts is worth
// skipping.
constexpr uint32_t kTrace = CPanel_Context::kTraceFlag;
/// Parameter bits of control keys: jump to the key's page when the attached state turns
/// inactive (14) or active (15); jump to the target page when it turns inactive (7) or active
/// (8); when the page is entered and the state is inactive (12) or active (13).
constexpr uint64_t kJumpHereInactive = 1u << 14;
constexpr uint64_t kJumpHereActive = 1u << 15;
constexpr uint64_t kGotoIfInactive = 1u << 7;
constexpr uint64_t kGotoIfActive = 1u << 8;
constexpr uint64_t kCheckInactive = 1u << 12;
constexpr uint64_t kCheckActive = 1u << 13;
/// Target keys with selector bit 0 do not select their target when their page is entered.
constexpr int32_t kNoSelectOnEntry = 1;
constexpr int32_t kMimicHoldMs = 2000;

// Keeps the low 32 bits of the pointer so that it fits the %08x of the traces. On a 64-bit build
// the result identifies an object in a log but cannot be turned back into a pointer.
unsigned Address(const void* object) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(object)); }

/// The key's scope mask, its own scope's bit when it has none.
uint32_t JumpMask(const CPanel_Button* key)
{
    if (key->GetScopeMask() != 0)
        return key->GetScopeMask();
    // A key without an item counts as section 0. Section 3 gives 1u << 3 = 8, the bit of scope 3;
    // a section outside 0 to 31 falls back to bit 0, which also keeps the shift within the width
    // of the mask.
    const int32_t section = key->GetItem() ? key->GetItem()->GetSection() : 0;
    return section >= 0 && section < 32 ? 1u << section : 1u;
}

std::string RsnText(RSN rsn)
{
    // A 64-bit value prints as 16 zero-padded digits, so 17 of the 32 bytes are used with the
    // terminator. RefreshKeyStatesOf builds scope-data names from this text, so equal RSNs must
    // give equal text.
    char text[32];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(rsn.GetValue()));
    return text;
}

/// A named picture of the configuration ("Lock", "Unlock") of a size kind.
CMatrix_Component* NamedPicture(CMatrix* root, const std::string& name, int32_t kind)
{
    return root ? root->GetNamedPicture(name, kind) : nullptr;
}

}  // namespace panel_pages_detail

namespace ppd = panel_pages_detail;

// --- page jumps ------------------------------------------------------------------------------------------

void CPanel_Context::GotoPage(int32_t page, uint32_t mask, bool push, bool tellPool)
{
    if (page < 0)
        return;
    Entry entry(*this);
    const std::string text = Describe(this);
    // The mask has 32 bits, so scopes from number 32 on cannot be reached here, and shifting by 32
    // or more would be undefined.
    for (int32_t n = 0; n < 32 && n < static_cast<int32_t>(m_arrScopes.size()); ++n)
    {
        if (!(mask & (1u << n)))
            continue;
        CPanel_Scope* scope = m_arrScopes[static_cast<size_t>(n)].get();
        // A scope that is already on the page gets no history entry and no state reset, but the
        // pool is still told further down.
        if (scope->m_nPage == page)
            TraceIf(ppd::kTrace, "\v    ** %08x %s - Scope %d (%08x) is on page %d\v", ppd::Address(this), text.c_str(), n,
                    ppd::Address(scope), page + 1);
        else
        {
            // The old page must be pushed before SetScopePage overwrites m_nPage; GoBack later
            // pops it. With push false the jump leaves no way back to this page.
            if (push)
                scope->PushPage(scope->m_nPage);
            TraceIf(ppd::kTrace, "\v    ** %08x %s - Scope %d (%08x) is on page %d - goto %d\v", ppd::Address(this),
                    text.c_str(), n, ppd::Address(scope), scope->m_nPage + 1, page + 1);
            SetScopePage(n, page);
        }
        CPanel_Pool* pool = m_pPanel ? m_pPanel->GetPool() : nullptr;
        CPanel_Page* shown = m_pPanel ? m_pPanel->PeekPage(page) : nullptr;
        // Only a caller that passes tellPool gets past this point. GotoNamedPage passes false, so
        // a jump made by name is not broadcast again from here.
        if (!tellPool || !pool || !shown)
            continue;
        std::string section = "*";
        // Scope 0 is the whole panel, written "*"; scope n belongs to section box n - 1.
        // ScopeOfSection does the reverse, so the two must keep the same offset.
        if (n > 0)
        {
            const CPanelPage_Item* box = m_pPanel->GetSections().GetAt(n - 1);
            section = box ? box->GetSectionName() : std::string();
        }
        // Pages are announced by name, because FindPage looks them up by name and another panel
        // may hold the page at a different index. An unnamed page or section is not announced. The
        // lambda holds its own copies of both names, so it does not depend on the locals of this
        // loop.
        if (!shown->GetName().empty() && !section.empty())
            Entry::Defer([pool, self = this, name = shown->GetName(), section] {
                pool->BroadcastPageChange(self, name, section);
            });
    }
}

// Puts scope n on a page and brings its key states in line. GotoPage and GoBack both end here; the
// method itself leaves the page history alone and tells the pool nothing.
void CPanel_Context::SetScopePage(int32_t n, int32_t page)
{
    Entry entry(*this);
    // A page outside the panel becomes page 0 instead of being refused: with 4 pages, both -1 and
    // 4 lead to 0.
    if (!m_pPanel || page < 0 || page >= m_pPanel->GetPageCount())
        page = 0;
    CPanel_Scope* scope = GetScopeRaw(n);
    // When SetPage returns false, the key states, the views and the change count are left as they
    // were.
    if (!scope || !scope->SetPage(page))
        return;
    TraceIf(ppd::kTrace, "\v     * %08x - %s - Scope %d now on page %d - Updating\v", ppd::Address(this),
            Describe(this).c_str(), n, page + 1);
    // The refresh inside this call sees the page change and runs the entry actions: it may select
    // a target, issue connects or queue a further jump. It comes before the view update so that
    // the update is posted with the new state in place.
    ResetScopeState(scope);
    PostViewUpdate(eeHint_Context, this);
    BumpChangeCount();
}

// Returns scope n to the page on top of its history and, with tellPool set, announces the return
// by section name rather than by page, so the receiving side works from its own history.
void CPanel_Context::GoBack(int32_t n, bool tellPool)
{
    Entry entry(*this);
    CPanel_Scope* scope = GetScopeRaw(n);
    if (!scope)
        return;
    // A negative result means there is no page to return to, and page 0 is used. After this, page
    // is not negative, so the -1 that marks "no tie-lines page" below cannot match it.
    int32_t page = scope->PopPage();
    if (page < 0)
        page = 0;
    SetScopePage(n, page);
    // Has to follow SetScopePage, whose refresh may select the first target key of the page just
    // entered; the restored selection comes after that. The marker is cleared first, so a later
    // return to the same page does not restore again.
    if (page == scope->m_nTieLinesPage)
    {
        scope->m_nTieLinesPage = -1;
        scope->RestoreSelection();
    }
    CPanel_Pool* pool = m_pPanel ? m_pPanel->GetPool() : nullptr;
    if (!tellPool || !pool)
        return;
    std::string section = "*";
    if (n > 0)
    {
        const CPanelPage_Item* box = m_pPanel->GetSections().GetAt(n - 1);
        section = box ? box->GetSectionName() : std::string();
    }
    if (!section.empty())
        Entry::Defer([pool, self = this, section] { pool->BroadcastSectionHome(self, section); });
}

// Maps a section name to its scope number: "*" is 0 and the first box whose name matches, ignoring
// case, is its index + 1. A name found at index 1 gives scope 2. Without a panel or a match the
// result is -1, which callers must check before shifting or indexing.
int32_t CPanel_Context::ScopeOfSection(const std::string& section)
{
    if (section == "*")
        return 0;
    if (!m_pPanel)
        return -1;
    CComponentArray<CPanelPage_Item>& sections = m_pPanel->GetSections();
    for (int i = 0; i < sections.GetSize(); ++i)
        if (const CPanelPage_Item* box = sections.GetAt(i); box && EqualsNoCase(box->GetSectionName(), section))
            return i + 1;
    return -1;
}

// Return by section name; an unknown section is ignored. Passing false keeps the return from being
// broadcast once more.
void CPanel_Context::GoBackNamed(const std::string& section)
{
    Entry entry(*this);
    const int32_t n = ScopeOfSection(section);
    if (n >= 0)
        GoBack(n, false);
}

void CPanel_Context::GotoNamedPage(const std::string& page, const std::string& section)
{
    Entry entry(*this);
    const int32_t number = FindPage(page);
    if (number < 0)
        return;
    uint32_t mask = 0;
    // "~" stands for all scopes at once, while "*" is scope 0 alone. An unknown section leaves the
    // mask at 0 and nothing moves.
    if (section == "~")
        mask = kAllScopes;
    else if (const int32_t n = ScopeOfSection(section); n >= 0 && n < 32)
        mask = 1u << n;
    if (mask)
        GotoPage(number, mask, true, false);
}

int32_t CPanel_Context::FindPage(const std::string& name) const { return m_pPanel ? m_pPanel->FindPage(name) : -1; }

// --- queued jumps and key updates --------------------------------------------------------------------------

void CPanel_Context::QueueGoto(int32_t page, uint32_t mask)
{
    Entry entry(*this);
    // Each scope gives its bit to the first jump that asks for it. With an open filter, mask 3
    // passes whole and closes bits 0 and 1; a following mask 6 is cut to 4, so that jump moves
    // scope 2 only. A jump left with no bits is dropped, not postponed.
    const uint32_t allowed = mask & m_nGotoFilter;
    m_nGotoFilter &= ~mask;
    if (allowed)
        m_listQueuedGotos.push_back({page, allowed});
}

// Runs the queued jumps in order. The filter stays narrowed after a call that ran jumps and opens
// in the next call that finds the queue empty. Until then a page entered by a jump cannot send the
// same scope on again, which stops two pages from passing a scope back and forth.
void CPanel_Context::ProcessQueuedGotos()
{
    Entry entry(*this);
    if (m_listQueuedGotos.empty())
    {
        m_nGotoFilter = kAllScopes;
        return;
    }
    const std::string text = Describe(this);
    while (!m_listQueuedGotos.empty())
    {
        // The entry is copied and removed before it runs, since GotoPage refreshes key states and
        // that can append to this same list. Jumps added that way for scopes still open in the
        // filter are handled by this loop too.
        const CQueuedGoto jump = m_listQueuedGotos.front();
        m_listQueuedGotos.pop_front();
        TraceIf(ppd::kTrace, "\v   *** %s - Processing queued goto: Page: %d, Mask: %08x, Filter: %08x\v", text.c_str(),
                jump.page + 1, jump.mask, m_nGotoFilter);
        GotoPage(jump.page, jump.mask, true, true);
        BumpPageRevision();
    }
    PostViewUpdate(eeHint_Context, this);
}

// Drains the panel's key-update queue and turns changes of attached states into queued jumps. It
// moves no scope itself; that is left to ProcessQueuedGotos.
void CPanel_Context::ProcessQueuedButtonUpdates()
{
    Entry entry(*this);
    if (!m_pPanel)
        return;
    // Every take queues button updates: the descriptions are built only for a trace that
    // writes them.
    const bool traced = IsTraceIfOn(ppd::kTrace);
    const std::string text = traced ? Describe(this) : std::string();
    while (CPanel_Button* key = m_pPanel->NextButtonUpdate())
    {
        const std::string keyText = traced ? Describe(key) : std::string();
        if (traced)
            TraceIf(ppd::kTrace, "\v****** %08x %s - Processing Queued Button Updates for %s\v",
                    ppd::Address(this), text.c_str(), keyText.c_str());
        if (key->GetFunction() != eeKey_Control)
            continue;
        const bool here = key->TestParameter(ppd::kJumpHereInactive | ppd::kJumpHereActive);
        const bool onward = key->TestParameter(ppd::kGotoIfInactive | ppd::kGotoIfActive);
        if (!here && !onward)
            continue;
        bool active = false;
        // Only a change of state leads to a jump, so a key queued repeatedly with a steady state
        // does nothing. The call also fills in active, which picks the parameter bit tested below.
        if (!key->UpdateConditionState(this, active))
        {
            if (traced)
                TraceIf(ppd::kTrace, "\v ***** %s - Attached State Unchanged\v", keyText.c_str());
            continue;
        }
        const uint32_t mask = ppd::JumpMask(key);
        // A jump to the key's own page is tried first and wins over the jump to its target page.
        // It does not ask whether the key is shown, since its purpose is to bring the page up. A
        // key with bit 15 alone acts when the state turns active; turning inactive falls through
        // to the next test.
        if (here && key->TestParameter(active ? ppd::kJumpHereActive : ppd::kJumpHereInactive))
        {
            if (traced)
                TraceIf(ppd::kTrace, "\v ***** %s - Attached State Changed\v", keyText.c_str());
            QueueGoto(key->GetPageIndex(), mask);
            if (traced)
                TraceIf(ppd::kTrace, "\v  **** %s - Queued: Jump to \"this\" Page (Page: %d, Mask: %08x)\v",
                        keyText.c_str(), key->GetPageIndex() + 1, mask);
            continue;
        }
        const int32_t section = key->GetItem() ? key->GetItem()->GetSection() : 0;
        // The onward jump needs the key's page to be the one its section shows, so a key on a
        // hidden page cannot move the scope.
        if (onward && key->TestParameter(active ? ppd::kGotoIfActive : ppd::kGotoIfInactive) &&
            GetScopePage(section) == key->GetPageIndex())
        {
            if (traced)
                TraceIf(ppd::kTrace, "\v ***** %s - Attached State Changed\v", keyText.c_str());
            QueueGoto(key->GetTargetPage(), mask);
            if (traced)
                TraceIf(ppd::kTrace, "\v  **** %s - Queued: Goto if changes (Page: %d, Mask: %08x)\v",
                        keyText.c_str(), key->GetTargetPage() + 1, mask);
            continue;
        }
        if (traced)
            TraceIf(ppd::kTrace, "\v ***** %s - Attached State Changed but nothing to do\v", keyText.c_str());
    }
}

// --- refreshes ------------------------------------------------------------------------------------------------

void CPanel_Context::RefreshKeys()
{
    Entry entry(*this);
    if (!m_pPanel)
        return;
    m_nFollowUpCountdown = 200;
    for (int32_t n = 0; n < m_pPanel->GetItemCount(); ++n)
        if (CPanel_Button* key = GetScopeTargetOfItem(m_pPanel->PeekItem(n)))
            ResolveKeyAttachment(key);
    UpdateShownItems();
    FlushSubscriptions();
}

void CPanel_Context::ResetAllScopeStates()
{
    Entry entry(*this);
    for (auto& scope : m_arrScopes)
        scope->ResetForRefresh();
    RefreshKeyStatesOf(-1);
    // Must wait until the refresh has passed over the keys, because that is what hands each scope
    // its take key and enable requirement again. Testing earlier would judge an armed take by a
    // scope that was just reset.
    for (auto& scope : m_arrScopes)
        if (scope->IsTakeArmed() && !scope->IsTakeKeyRequired())
            scope->CancelTake();
}

// The single-scope form of ResetAllScopeStates, with the same order: reset, refresh, then drop a
// take that no longer needs its key.
void CPanel_Context::ResetScopeState(CPanel_Scope* scope)
{
    Entry entry(*this);
    if (!scope)
        return;
    scope->ResetForRefresh();
    RefreshKeyStatesOf(scope->m_nIndex);
    if (scope->IsTakeArmed() && !scope->IsTakeKeyRequired())
        scope->CancelTake();
}

void CPanel_Context::RefreshKeyStates(CPanel_Scope* scope) { RefreshKeyStatesOf(scope ? scope->m_nIndex : -1); }

// Walks the slots in order and rebuilds what the scopes derive from their keys; -1 refreshes all
// scopes. With a single scope given, the walk still covers the whole panel: take keys, enable
// keys, lock pictures and scope data are collected from every section, while attachments, target
// selection and control actions are limited to that scope. Slot order matters, because the first
// target, jump or lock key wins.
void CPanel_Context::RefreshKeyStatesOf(int32_t onlyScope)
{
    Entry entry(*this);
    if (!m_pPanel)
        return;
    m_nFollowUpCountdown = 250;
    CMatrix_Component* lockPictures[2] = {};
    CMatrix_Component* unlockPictures[2] = {};
    int lockKeys = 0;
    std::vector<const CPanel_Scope*> entered;
    std::vector<const CPanel_Scope*> tookTarget;
    uint32_t gotoFilter = kAllScopes;
    const auto isEntered = [&entered](const CPanel_Scope* scope) {
        return std::find(entered.begin(), entered.end(), scope) != entered.end();
    };
    for (int32_t n = 0; n < m_pPanel->GetItemCount(); ++n)
    {
        CPanel_Item* slot = m_pPanel->PeekItem(n);
        CPanel_Button* key = GetScopeTargetOfItem(slot);
        // A slot that shows no key gives up its GPO and its watch, so nothing stays held for a key
        // that has gone.
        if (!key)
        {
            if (slot)
            {
                ReleaseSlotGpo(slot);
                ReleaseSlotWatch(slot, nullptr);
            }
            continue;
        }
        if (key->GetEffectiveFunction() == eeKey_Blank)
            continue;
        // From here on the mimicked key stands in for the Mimic key, while slot still decides the
        // section and the scope. A key whose effective function is still Mimic is kept as it is.
        if (key->GetFunction() == eeKey_Mimic)
            if (CPanel_Button* mimicked = GetAttachedButton(key); mimicked && key->GetEffectiveFunction() != eeKey_Mimic)
                key = mimicked;
        const bool inRefresh = onlyScope < 0 || slot->GetSection() == onlyScope;
        CPanel_Scope* raw = GetScopeOfItemRaw(slot);
        CPanel_Scope* scope = GetScopeOfItem(slot);
        if (!scope)
            continue;
        // A page change is reported once, so the scope is remembered for the rest of this pass;
        // otherwise only its first key would see the entry. Later passes no longer see it, which
        // keeps entry actions from repeating on periodic refreshes.
        if (raw && !isEntered(raw) && raw->TakePageChanged())
            entered.push_back(raw);
        const bool scopeEntered = isEntered(raw) || isEntered(scope);
        if (inRefresh)
            ResolveKeyAttachment(key);
        switch (key->GetEffectiveFunction())
        {
        case eeKey_Target:
            // One target per scope and pass: with target keys in slots 0 and 1, slot 0 is selected
            // and slot 1 is skipped. Keys that opt out by selector bit 0 do not use up the turn.
            if (inRefresh && scopeEntered && !(key->GetSelector() & ppd::kNoSelectOnEntry) &&
                std::find(tookTarget.begin(), tookTarget.end(), scope) == tookTarget.end())
            {
                SelectTargetOfKey(scope, key);
                tookTarget.push_back(scope);
            }
            break;
        case eeKey_Take: scope->SetTakeKey(key); break;
        case eeKey_Control:
            if (!inRefresh)
                break;
            // The attachment decides the action: a node is connected on the scope's layers, a
            // connect signal issues its connects, and anything else is switched on as a control
            // component.
            if (scopeEntered && key->TestFlags(eeKeyFlag_ActOnPageEntry))
            {
                if (CmNode* node = GetAttachedNode(key))
                    node->ConnectEx(this, static_cast<int32_t>(scope->m_nLayerMaskLo),
                                    static_cast<int32_t>(scope->m_nLayerMaskHi));
                else if (CmSignal_Connect* connect = GetAttachedConnect(key))
                    connect->IssueConnects(this);
                else
                    SetControlComponent(key, GetAttachedComponent(key), true);
            }
            // This tests the present state, not a change of it, and does not ask for a page entry,
            // so it runs in every refresh that covers the key's section.
            if (key->TestParameter(ppd::kCheckInactive | ppd::kCheckActive))
            {
                const bool active = key->GetAttachedState(this);
                if (key->TestParameter(active ? ppd::kCheckActive : ppd::kCheckInactive))
                {
                    const std::string keyText = Describe(key);
                    TraceIf(ppd::kTrace, "\v ***** %s - Attached State Check\v", keyText.c_str());
                    // The local filter lets the first matching key of a scope win within this
                    // pass; QueueGoto then applies the context's own filter as well. The bits are
                    // taken even when the key has no target page, so such a key holds back later
                    // ones for the same scopes.
                    const uint32_t keep = ppd::JumpMask(key) & gotoFilter;
                    gotoFilter &= ~keep;
                    if (key->GetTargetPage() >= 0 && keep)
                    {
                        QueueGoto(key->GetTargetPage(), keep);
                        TraceIf(ppd::kTrace, "\v  **** %s - Queued: Goto if... (Page: %d, Mask: %08x)\v",
                                keyText.c_str(), key->GetTargetPage() + 1, keep);
                    }
                }
            }
            break;
        case eeKey_LockTarget:
            // The first lock key in slot order supplies the two Lock pictures, the second the two
            // Unlock pictures, and further ones are ignored. Counting is not limited to the
            // refreshed scope, so a refresh of one scope cannot shift which keys are first and
            // second.
            if (lockKeys < 2)
            {
                CMatrix_Component** into = lockKeys == 0 ? lockPictures : unlockPictures;
                for (int32_t kind = 0; kind < 2; ++kind)
                    into[kind] = key->GetKeyPicture(this, kind, 0);
                ++lockKeys;
            }
            break;
        case eeKey_TargetOfSource:
        {
            // Keys for the same signal share one data object of the scope, since its name is made
            // from the signal's RSN. Keys without a signal share the "Generic" one.
            CmSignal* signal = GetAttachedSignal(key);
            const std::string name =
                signal ? "::TargetOfSource: " + ppd::RsnText(signal->GetRsn()) : "::TargetOfSource: Generic";
            if (CPanel_ScopeData* data = scope->GetOrCreateScopeData(name, CPanel_ScopeData_TargetOfSource::GetThisClass()))
                data->AddKey(this, key);
            break;
        }
        case eeKey_Enable: scope->RequireEnable(); break;
        case eeKey_MultiTarget:
            if (CPanel_ScopeData* data = scope->GetOrCreateScopeData("::MultiTarget", CPanel_ScopeData_MultiTarget::GetThisClass()))
                data->AddKey(this, key);
            break;
        case eeKey_RotateTargets:
            if (CPanel_ScopeData* data =
                    scope->GetOrCreateScopeData("::RotateTargets", CPanel_ScopeData_RotateTargets::GetThisClass()))
                data->AddKey(this, key);
            break;
        case eeKey_RotateSource:
            if (CPanel_ScopeData* data =
                    scope->GetOrCreateScopeData("::RotateSources", CPanel_ScopeData_RotateSources::GetThisClass()))
                data->AddKey(this, key);
            break;
        default: break;
        }
    }
    // A picture from a lock key replaces the current one. Without such a key the current picture
    // stays, and the configuration's named picture is looked up only while there is none at all.
    const auto take = [this](CComponentPointer<CMatrix_Component>& picture, CMatrix_Component* found, const char* name,
                             int32_t kind) {
        if (found)
            picture = found;
        else if (picture.IsNull())
            picture = ppd::NamedPicture(GetMatrix(), name, kind);
    };
    take(m_pLockPicture, lockPictures[0], "Lock", 0);
    take(m_pLockPicture2, lockPictures[1], "Lock", 1);
    take(m_pUnlockPicture, unlockPictures[0], "Unlock", 0);
    take(m_pUnlockPicture2, unlockPictures[1], "Unlock", 1);
    m_nFollowUpCountdown = 100;
    FlushSubscriptions();
}

// A kind other than 1 gives the picture of kind 0. The result can be null when neither a lock key
// nor the configuration supplied a picture.
CMatrix_Component* CPanel_Context::GetLockPicture(bool locked, int32_t kind) const
{
    Entry entry(*this, CxLockGuard::eLockRead);
    if (locked)
        return kind == 1 ? m_pLockPicture2.Get() : m_pLockPicture.Get();
    return kind == 1 ? m_pUnlockPicture2.Get() : m_pUnlockPicture.Get();
}

// Works out which items are on view and in which scope, then updates their watches. Say scope 0 is
// on page 0 and scope 1 on page 2: an item of page 2 inside box 0 goes to scope 1, one outside the
// box is not shown, and an item of page 0 goes to scope 0 even inside the box.
void CPanel_Context::UpdateShownItems()
{
    Entry entry(*this);
    if (!m_pPanel || m_arrScopes.empty())
        return;
    struct SCandidate
    {
        CPanelPage_Item* item;
        const CPanel_Page* page;
    };
    std::vector<const CPanel_Page*> visited;
    std::vector<SCandidate> candidates;
    std::vector<CPanelPage_Item*> shown;
    const CPanel_Page* mainPage = m_pPanel->PeekPage(m_arrScopes[0]->m_nPage);
    for (auto& scope : m_arrScopes)
    {
        const CPanel_Page* page = scope->m_nPage >= 0 ? m_pPanel->PeekPage(scope->m_nPage) : nullptr;
        // Several scopes may be on the same page; its items are collected once, or they would
        // appear twice in shown.
        if (!page || std::find(visited.begin(), visited.end(), page) != visited.end())
            continue;
        visited.push_back(page);
        for (CPanelPage_Item* item : page->GetItems())
        {
            if (!item)
                continue;
            // Items that fail this test skip the matching against section boxes and are shown with
            // scope 0, provided they are on the main page.
            if (item->IsVisibleInGroup())
                candidates.push_back({item, page});
            else if (page == mainPage)
            {
                item->SetScopeNumber(0);
                shown.push_back(item);
            }
        }
    }
    CComponentArray<CPanelPage_Item>& sections = m_pPanel->GetSections();
    for (size_t n = 1; n < m_arrScopes.size(); ++n)
    {
        const CPanelPage_Item* box = sections.GetAt(static_cast<int>(n) - 1);
        const CPanel_Page* page = m_pPanel->PeekPage(m_arrScopes[n]->m_nPage);
        if (!box || !page)
            continue;
        // The predicate also assigns the scope, which works because erase_if calls it once per
        // element. A claimed item leaves the list, so where boxes overlap the lowest scope number
        // keeps it. The item must lie in the box as judged by Contains and be on that scope's
        // page.
        std::erase_if(candidates, [&](const SCandidate& candidate) {
            if (candidate.page != page || !box->GetRect().Contains(candidate.item->GetRect()))
                return false;
            candidate.item->SetScopeNumber(static_cast<int32_t>(n));
            shown.push_back(candidate.item);
            return true;
        });
    }
    // What no box claimed belongs to scope 0 if it is on the main page; leftovers of other pages
    // are dropped.
    for (const SCandidate& candidate : candidates)
        if (candidate.page == mainPage)
        {
            candidate.item->SetScopeNumber(0);
            shown.push_back(candidate.item);
        }
    for (CPanelPage_Item* item : shown)
    {
        RunScript(item);
        UpdateItemWatch(item);
    }
    // The items to release are gathered first, so the map is not being walked while
    // ReleaseItemWatch runs.
    std::vector<CPanelPage_Item*> gone;
    for (const auto& [item, record] : m_mapShownItems)
        if (std::find(shown.begin(), shown.end(), item) == shown.end())
            gone.push_back(const_cast<CPanelPage_Item*>(static_cast<const CPanelPage_Item*>(item)));
    for (CPanelPage_Item* item : gone)
        ReleaseItemWatch(item);
}

void CPanel_Context::NotifyItemChanged(CPanel_Item* slot) { PostViewUpdate(eeHint_KeySlot, slot); }

void CPanel_Context::RefreshScopeDataKeys(CPanel_ScopeData* data)
{
    if (!data)
        return;
    for (CPanel_Button* key : data->GetKeys())
        NotifyItemChanged(key->GetItem());
}

// --- Mimic mode ---------------------------------------------------------------------------------------------------

bool CPanel_Context::IsMimicEnabled() const { return m_pPanel && m_pPanel->IsMimicEnabled(); }

// Arms the hold for a key and restarts the full 2000 ms on each call. With Mimic disabled it
// cancels a running hold instead.
void CPanel_Context::StartMimicHold(CPanel_Button* key)
{
    Entry entry(*this);
    if (!IsMimicEnabled())
    {
        StopMimicHold();
        return;
    }
    m_pMimicKey = key;
    m_nMimicCountdown = ppd::kMimicHoldMs;
}

void CPanel_Context::StopMimicHold()
{
    Entry entry(*this);
    m_nMimicCountdown = 0;
    // While Mimic is active the key must survive the release that ends the hold; EndMimic clears
    // it.
    if (!m_bMimicActive)
        m_pMimicKey = nullptr;
}

// Enters Mimic mode once the hold has lasted: saves where each scope stands, marks the key as
// pressed and jumps to its target page.
void CPanel_Context::OnMimicHold()
{
    Entry entry(*this);
    CPanel_Button* key = m_pMimicKey.Get();
    if (!key)
        return;
    m_bMimicActive = true;
    CPanel_Item* slot = key->GetItem();
    if (CPanel_Scope* scope = GetScopeOfItem(slot))
    {
        scope->m_pMimicKey = key;
        NotifyItemChanged(slot);
    }
    for (auto& scope : m_arrScopes)
    {
        // Saved before GotoPage below pushes and changes pages. The current page goes to the
        // front, where the latest entry sits: page 3 with history {2, 0} is saved as {3, 2, 0}.
        scope->m_arrSavedPageStack = scope->m_arrPageStack;
        scope->m_arrSavedPageStack.insert(scope->m_arrSavedPageStack.begin(), scope->m_nPage);
        scope->m_pMimicKey = key;
    }
    SetPressedKey(slot, key);
    GotoPage(key->GetTargetPage(), ppd::JumpMask(key), true, true);
}

// Leaves Mimic mode and returns each scope to its saved place. Call it only after OnMimicHold:
// with nothing saved, the history would be replaced by an empty one.
void CPanel_Context::EndMimic()
{
    Entry entry(*this);
    for (size_t n = 0; n < m_arrScopes.size(); ++n)
    {
        CPanel_Scope* scope = m_arrScopes[n].get();
        // The saved list has the old page in front, so GoBack pops it: {3, 2, 0} puts the scope on
        // page 3 and leaves {2, 0}. Pages visited during Mimic mode vanish from the history.
        scope->m_arrPageStack = std::move(scope->m_arrSavedPageStack);
        scope->m_arrSavedPageStack.clear();
        // Cleared before GoBack, whose refresh then finds the scope without a Mimic key. The
        // context's own key and flag are cleared after the loop and so are still set during these
        // refreshes.
        scope->m_pMimicKey = nullptr;
        GoBack(static_cast<int32_t>(n), true);
    }
    m_pMimicKey = nullptr;
    m_bMimicActive = false;
}
