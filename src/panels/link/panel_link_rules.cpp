// The state rules of the key functions in a render pass: the class text, picture, label, layout
// and lock texts each key function shows for the state of its scope and its attachment, then the
// modifiers every key passes through.

#include <array>
#include <cstring>
#include <string>

#include "comm/express.h"
#include "core/text_compare.h"
#include "gadgets/gadget_parameter.h"
#include "model/gpi_seam.h"
#include "model/key_picture.h"
#include "model/matrix.h"
#include "model/module_seam.h"
#include "model/node.h"
#include "model/signal.h"
#include "model/signal_lock.h"
#include "model/signal_port_seam.h"
#include "model/signal_state.h"
#include "modules/priority_stack.h"
#include "panels/button_bitmap.h"
#include "panels/link/panel_link.h"
#include "panels/link/panel_link_key_work.h"
#include "panels/model/key_function.h"
#include "panels/model/panel.h"
#include "panels/model/panel_button.h"
#include "panels/runtime/panel_context.h"
#include "panels/runtime/panel_scope_data.h"
#include "storage/storage_bin.h"
#include "storage/storage_folder.h"
#include "timing/count_timer.h"

namespace panel_link_rules_detail {

// $1 sits above the arrow and $2 below it. TargetLockDisplay passes three lines of text with this
// layout, the origin source's label, the signal's label and the lock line. This layout has no $3,
// so the lock line goes unshown for an unlocked signal.
const CSerial_S101_Slave_tqzPanel::TextLayoutDefinition kLayoutST{
    "ST",
    "<layout><rows><row padding=\"0\"><run fontsize=\"fit\" height=\"*\">$1</run></row><row height=\"auto\" "
    "padding=\"0\"><run fontsize=\"small\">\u25BC</run></row><row padding=\"0\"><run fontsize=\"fit\" "
    "height=\"*\">$2</run></row></rows></layout>"};
// Same frame as kLayoutST, but the middle row is inverted and takes $3, the lock line, in place of
// the arrow. A change to the order of the lines joined in TargetLockDisplay must be matched in
// both layouts.
const CSerial_S101_Slave_tqzPanel::TextLayoutDefinition kLayoutSTL{
    "ST-L",
    "<layout><rows><row padding=\"0\"><run fontsize=\"fit\" height=\"*\">$1</run></row><row height=\"auto\" "
    "invert=\"true\" padding=\"0\"><run fontsize=\"small\">$3</run></row><row padding=\"0\"><run "
    "fontsize=\"fit\" height=\"*\">$2</run></row></rows></layout>"};

/// A control key on a visual priority stack: the current colour entry's colours replace the
/// pass's copies of the key's colours (the key keeps its own), and the key blinks while the
/// entry's two pairs differ; the current picture entry's picture becomes the key picture.
void PriorityStackRule(CSerial_S101_Slave_tqzPanel::SKeyWork& work, const CModule_PriorityStack& stack)
{
    if (const CModule_PriorityStackEntry* entry = stack.GetCurrentColourEntry())
    {
        const ColorSet colours = entry->GetColors();
        const std::array<ColorValue, 4> shown = colours.StateColours();
        // The last two entries cross over: the entry's array holds the active background before
        // the active text, while the key work holds text at index 2 and background at 3. A plain
        // index-by-index copy would swap the active colours.
        work.colour[0] = shown[0];  // normal text
        work.colour[1] = shown[1];  // normal background
        work.colour[3] = shown[2];  // active background
        work.colour[2] = shown[3];  // active text
        if (colours.PairsDiffer())
            work.classText += "+blink";
    }
    // Looked up separately from the colour entry, so one entry of the stack can supply the colours
    // and another the picture. Without a picture the key keeps the one it came with.
    if (const CModule_PriorityStackEntry* entry = stack.GetCurrentPictureEntry())
        if (CAsset_ButtonBitmap* picture = entry->GetPicture())
            work.pictureComponent = picture;
}

}  // namespace panel_link_rules_detail

// Picks the rule by key function and writes the result into the work item. An assignment to
// classText replaces the class, while += with a leading plus adds to it, so the order of the tests
// inside a case decides which marks survive. The function is passed separately from the key
// because the source-of-target case calls back in here as a source key.
void CSerial_S101_Slave_tqzPanel::ApplyStateRule(CPanel_Context& context, SKeyWork& work, int32_t function,
                                                 CmSignal* s, int32_t number)
{
    CPanel_Scope& scope = *work.scope;
    CmSignal* target = scope.GetTarget();
    CPanel_Button* key = work.key;
    switch (function)
    {
    case eeKey_Source:
    case eeKey_Insert: SourceRule(context, work, s); break;
    case eeKey_Target:
        if (!s || s->IsTieLine())
            break;  // a tie-line keeps its own picture and label
        // Adding 1 turns the selector into a bit mask. Selectors 1 and 2 give 2 and 3, which have
        // bit 2 set and take the lock display; -1, 0 and 3 give 0, 1 and 4 and go on to the
        // ordinary target display.
        if ((key->GetSelector() + 1) & 2)
        {
            TargetLockDisplay(work, s, number);
            break;
        }
        // Comes before the connect and lock tests and leaves the case, so the scope's current
        // target shows as selected without lock class, holder text or lock bits from here.
        if (s == target)
        {
            work.classText = "selected";
            break;
        }
        if (scope.m_bConnectTargets)
        {
            // Connecting targets: a source among them shows whether it can be connected.
            work.classText = "+dim";
            // A signal that is no source stays dim. A source that can feed the current target
            // loses the dim, and the scope's current source is marked selected whether or not it
            // can feed the target.
            if (s->IsSource())
            {
                if (s == scope.GetCurrentSource())
                    work.classText = "selected";
                else if (target && target->CanBeFedBy(s))
                    work.classText.clear();
            }
            break;
        }
        // The marks add up from here on: a locked signal that also belongs to the multiple
        // selection ends with "+locked+dim+multi".
        if (s->IsLocked())
        {
            work.classText += "+locked+dim";
            s->GetLockHolderText(work.lockHolder);
        }
        if (scope.IsTargetSelected(s))
            work.classText += "+multi";
        work.lockBits = GetLockBits(s, false);
        break;
    case eeKey_SourceOfTarget:
    {
        // Selector 1: the origin source; 0: the source; others: the upstream source.
        const int32_t selector = key->GetSelector();
        // The origin comes back as a pool handle and has to be resolved before it can be used as a
        // signal. A null signal gives a null origin.
        const auto origin = [](CmSignal* of) {
            return of ? CmSignal_State::ResolvePoolHandle(of->GetOriginSource(false)) : nullptr;
        };
        CmSignal* shown = nullptr;
        // A key without a signal falls back to the scope's target for selector 1 alone. With other
        // selectors, or with no target, it is dimmed further down.
        if (s)
            shown = selector == 1 ? origin(s) : selector == 0 ? s->GetSource() : s->GetUpstreamSourceResolved();
        else if (selector == 1 && target)
        {
            shown = origin(target);
            if (!shown)
            {
                work.classText = "hide";
                break;
            }
            // The picture is set here because SourceRule, which finishes this key, fills class,
            // label and lock bits but leaves the picture alone.
            if (shown->GetState())
                work.pictureComponent = shown->GetState()->RenderSourceKeyBitmap(m_nPictureKind);
        }
        else
        {
            work.classText = "dim";
            break;
        }
        // The found source is shown by the source key's own rule, so its availability classes
        // apply here too. When nothing was found, s is not null, since the branches without s have
        // either found a source or left the case; the comparison with target therefore cannot
        // match two nulls.
        if (shown)
            ApplyStateRule(context, work, eeKey_Source, shown, number);
        else if (s == target)
            work.classText = "+selected";
        break;
    }
    case eeKey_DisplayTarget:
        // Widened to 64 bits before the subtraction so that extreme coordinates cannot overflow. A
        // difference of 31 gives the text display, 32 the picture.
        if (int64_t{work.state->rcKey[3]} - work.state->rcKey[1] < 32)
        {
            // A text display: the label of the source the signal shows.
            work.pictureComponent = nullptr;
            if (s)
            {
                work.labelText = s->GetSourceLabel(0, number != 0 ? number : 1, true);
                if (!s->GetOriginSource(false))
                    work.classText = "dim";
            }
            else
                work.classText = "dim";
            break;
        }
        // The key's own signal goes first, then the scope's target. With neither, the picture is
        // null and the key dims.
        work.pictureComponent = s ? key->GetKeyPicture(&context, m_nPictureKind, 1)
                                  : target ? target->GetTargetKeyBitmap(m_nPictureKind) : nullptr;
        if (!work.pictureComponent)
            work.classText = "dim";
        break;
    case eeKey_BlindSource:
        work.classText = "dim";
        if (CmSignal* disconnect = target ? target->GetDisconnectSource() : nullptr)
        {
            // A picture the key already has takes precedence over the one of the disconnect
            // source. If neither exists, the dim set above stays.
            if (!work.pictureComponent)
                work.pictureComponent = disconnect->GetSourceKeyBitmap(m_nPictureKind);
            if (work.pictureComponent)
                work.classText = scope.IsTakeKeyRequired() && scope.IsDisconnectArmed() ? "blink" : "";
        }
        break;
    case eeKey_Preview:
        // An attached node decides alone. The connection between the scope's target and the key's
        // signal is looked at just for keys without a node.
        if (CmNode* node = context.GetAttachedNode(key))
            work.classText = node->GetState() ? "active" : "";
        else if (target)
            work.classText = target->IsConnectedTo(s) ? "active" : "";
        else
            work.classText = "dim";
        break;
    case eeKey_ConnectTargets:
        // Blinks while the mode is on and a target is set, on the key without a signal of its own
        // and on the key of that target.
        work.classText = scope.m_bConnectTargets && target && (!s || s == target) ? "blink" : "dim";
        break;
    case eeKey_LockTarget:
    {
        // Parameter bit 10: the strict switching test; bit 11: any target.
        const uint64_t parameter = key->GetParameter();
        CMatrix_Component* holder = context.GetPanel();
        work.pictureComponent = context.GetLockPicture(true, m_nPictureKind);
        // Bit 11 lets the key work on a target that fails the switching test. Parameter 0x400
        // makes the test strict; 0xC00 does so as well, but then bit 11 accepts the target
        // whatever the test says.
        if (target && (target->CanBeSwitchedBy(holder, (parameter & 0x400) != 0) || (parameter & 0x800)))
        {
            // The argument is true while this panel does not hold the lock, so the picture changes
            // once the panel has locked the target. The picture set above for an unusable key is
            // the one for true.
            work.pictureComponent = context.GetLockPicture(!target->IsLockedBy(holder), m_nPictureKind);
            work.classText = scope.IsTakeKeyRequired() && scope.HasLockRequest() ? "blink" : "";
        }
        else
            work.classText = "dim";
        break;
    }
    case eeKey_Take:
        work.classText = target && scope.IsTakeArmed() ? "blink" : "dim";
        break;
    case eeKey_DisplaySource: SourceDisplayRule(work, s); break;
    case eeKey_TargetOfSource: TargetsOfSourceRule(work, s, number); break;
    case eeKey_MultiTarget: MultiTargetRule(work, number); break;
    case eeKey_RotateTargets:
    case eeKey_RotateSource: RotationRule(context, work, function, number); break;
    case eeKey_Control: ControlRule(context, work, number); break;
    case eeKey_AssignGpiToNode:
    case eeKey_AssignTallyToGpo:
    case eeKey_AssignGpisToGpo: AssignmentRule(context, work, function); break;
    case eeKey_MultiTargetFromSource:
        if (scope.m_bTargetsOfSource)
            work.classText = "active";
        break;
    case eeKey_InduceLabelText: InduceLabelRule(context, work, s); break;
    case eeKey_QueueControl: QueueControlRule(context, work); break;
    case eeKey_StorageGroups: StorageRule(context, work); break;
    case eeKey_PushToTalk: PushToTalkRule(context, work); break;
    case eeKey_Layer:
    case eeKey_DisplayLayer:
    {
        const uint64_t mask = key->GetLayerMask();
        // An empty mask would match whatever layers are on, so it is handled first. Otherwise just
        // the masked bits count: with mask 0x6 and set 0x2, layers 0x3 give 0x2 and light the key,
        // while layers 0x7 give 0x6 and do not.
        if (mask == 0)
            work.classText = "hide";
        else if ((scope.LayerMask() & mask) == (key->GetLayerSet() & mask))
            work.classText = "active";
        break;
    }
    case eeKey_Main:
        if (scope.m_nPage == 0)
            work.classText = "dim";
        break;
    case eeKey_Previous:
        if (scope.IsPageStackEmpty())
            work.classText = "dim";
        break;
    case eeKey_Generic:
        if (scope.m_nPage == key->GetTargetPage())
            work.classText = "active";
        break;
    case eeKey_ChangePanel:
        if (context.GetAttachedPanel(key) == context.GetPanel())
            work.classText = "active";
        break;
    case eeKey_Enable:
        if (scope.IsEnabled())
            work.classText = "active+blink";
        break;
    case eeKey_Timer:
        if (auto* timer = dynamic_cast<ICountTimerState*>(context.GetAttachedTimer(key)))
        {
            // Collected before the timer state is tested, so a key whose timer is not in state 1
            // is in the list as well.
            m_TimerKeys.push_back(key);
            if (timer->GetTimerState() == 1)
                work.classText = "active";
        }
        else
            work.classText = "hide";
        break;
    default: break;  // no rule of its own: the empty class, the own picture, the label
    }
}

// Returns the class text for a source key, empty when the source can be chosen. The first match
// wins: the scope's selected source, its current source, the signals of the route, then whether
// the target can take the source. SourceRule and RotationRule both rely on it, so a new class word
// shows up on both kinds of key.
std::string CSerial_S101_Slave_tqzPanel::SourceAvailability(CPanel_Context& context, CPanel_Scope& scope,
                                                           CmSignal* source)
{
    // Tested first so that a connect still under way, or refused, shows even if the same signal
    // would also count as connected. A last result of 4 turns pending into error.
    if (source == scope.GetSource())
        return context.GetLastConnectResult() == 4 ? "error" : "pending";
    if (source == scope.GetCurrentSource())
        return "connected";
    const CComponentPointerArray<CmSignal>& route = scope.m_route;
    // The first null entry ends the route, even when the array is longer.
    for (int i = 0; i < route.GetSize() && route.GetAt(i); ++i)
        if (route.GetAt(i) == source)
            return "fuzzy";
    CmSignal* target = scope.GetTarget();
    if (!target || !target->CanBeFedBy(source))
        return "dim";
    if (target->IsSwitchOnlyViaBlind())
    {
        // Only through its blind source: a source is offered while the target rests there.
        CmSignal* disconnect = target->GetDisconnectSource();
        CmSignal* upstream = target->GetUpstreamSource();
        // Say the target rests on A and its blind source is B. A and B are then offered and C is
        // dim. Once the target is on B, the first condition holds and C is offered too, provided
        // it passed the feed test above.
        if ((disconnect && upstream == disconnect) || source == upstream || (disconnect && source == disconnect))
            return {};
        return "dim";
    }
    return {};
}

void CSerial_S101_Slave_tqzPanel::SourceRule(CPanel_Context& context, SKeyWork& work, CmSignal* s)
{
    CPanel_Scope& scope = *work.scope;
    const int32_t preferred = work.key->GetPreferredLabel();
    if (s)
    {
        work.lockBits = GetLockBits(s, true);
        // Skipped when this pass renders no labels, which leaves the label text as it was. A
        // preferred label of 0 means label 1.
        if (work.rendersLabels)
            work.labelText = preferred != 0 ? s->GetLabelText(0, preferred) : s->GetLabelText(0, 1);
        work.classText = SourceAvailability(context, scope, s);
    }
    else
        work.classText = "dim";
    // Replaces the availability found above, including pending and error: in this mode a source
    // key tells just whether the source feeds at least one target. A missing signal or state dims
    // it.
    if (scope.m_bTargetsOfSource)
        work.classText = s && s->GetState() && s->GetState()->UpdateFedTargets() > 0 ? "" : "dim";
    // Compares the whole class text, so the flag lifts a plain "dim" and leaves a class made of
    // several parts untouched. It has to come last because both steps above can set the dim.
    if ((work.key->GetFlags() & panel_link_key_work::kFlagNoDimWhenDisabled) && EqualsNoCase(work.classText, "dim"))
        work.classText.clear();
}

/// Source display: the source the key's signal (or the scope's target) receives. A key without
/// signal of a scope with a target draws the target and its source into one picture.
void CSerial_S101_Slave_tqzPanel::SourceDisplayRule(SKeyWork& work, CmSignal* s)
{
    CPanel_Scope& scope = *work.scope;
    CPanel_Button* key = work.key;
    CmSignal* target = scope.GetTarget();
    // Used as two bits. Bit 2 prefers the target's own source to the upstream one; bit 1 shows the
    // source alone instead of the combined picture. Selector -1 gives 0, upstream and combined; 0
    // gives 1, upstream alone; 1 gives 2, own source combined; 2 gives 3, own source alone.
    const int32_t sel = key->GetSelector() + 1;
    CmSignal* shown = nullptr;
    if (s)
    {
        if (CmSignal_State* state = s->GetState())
            work.pictureComponent = state->RenderTargetKeyBitmap(m_nPictureKind);
        if (work.rendersLabels)
            work.labelText = s->GetLabelText(0, key->GetPreferredLabel());
    }
    else
    {
        // Starting value that survives when there is no target, or when the target yields no
        // source in the branches below.
        shown = scope.GetCurrentSource();
        if (target)
        {
            CmSignal* upstream = target->GetUpstreamSourceResolved();
            if (upstream && !(sel & 2))
                shown = upstream;
            else if (CmSignal* source = target->GetSource())
                shown = source;
        }
        if (shown)
            work.pictureComponent = shown->GetSourceKeyBitmap(m_nPictureKind);
        // Replaces the plain source picture set just before. ComposeSourceDisplay can return null,
        // in which case the key dims below.
        if (target && !(sel & 1))
            work.pictureComponent = ComposeSourceDisplay(key, target, shown);
    }
    if (!work.pictureComponent)
        work.classText = "dim";
}

/// The target's label over its source's (a tie-line source: the target below, the tie-line in
/// an inverted band and the target's upstream source above), shared through the key's
/// generated picture; an unchanged drawing keeps the picture the key has.
CMatrix_Component* CSerial_S101_Slave_tqzPanel::ComposeSourceDisplay(CPanel_Button* key, CmSignal* target, CmSignal* shown)
{
    const CmKeyPicture picture(target->GetCommissioner(), m_nPictureKind);
    if (!picture.Get())
        return nullptr;
    if (shown && shown->IsTieLine())
    {
        picture.Render(30, 10, target->GetLabelText(1, 1));
        picture.Clear(12, 22);
        picture.Render(21, 8, shown->GetLabelText(1, 1));
        if (CmSignal* upstream = target->GetUpstreamSourceResolved())
            picture.Render(11, 11, upstream->GetLabelText(1, 1));
    }
    else if (shown)
    {
        picture.Render(11, 11, target->GetLabelText(1, 1));
        picture.Render(32, 20, shown->GetLabelText(1, 1));
    }
    auto* drawn = dynamic_cast<CAsset_ButtonBitmap*>(picture.Get());
    auto* kept = dynamic_cast<CAsset_ButtonBitmap*>(key->GetGeneratedPicture(m_nPictureKind));
    // Done before the pixels are fetched, so the comparison below sees the drawing in its
    // normalised form.
    if (drawn)
        drawn->Normalize();
    const LcdPixelBuffer* drawnPixels = drawn ? drawn->GetPixels(false) : nullptr;
    const LcdPixelBuffer* keptPixels = kept ? kept->GetPixels(false) : nullptr;
    // Both buffers must exist and be of the same kind before their bytes are compared. On a match
    // the key goes on with the same picture object, and SetGeneratedPicture is not called.
    if (drawnPixels && keptPixels && drawnPixels->kind == keptPixels->kind &&
        std::memcmp(drawnPixels->Data(), keptPixels->Data(), LcdPixelBuffer::kBytes) == 0)
    {
        CComponentPointer<CMatrix_Component> discarded{nullptr, eeComponentPointer_Refer};
        discarded = drawn;  // nobody else holds it: parked for deletion when this lets go
        return kept;
    }
    return key->SetGeneratedPicture(m_nPictureKind, picture.Get());
}

// Finds a picture by name in the panel's matrix, through KeyOf instead of the raw name. Null
// stands for no matrix, no such name or an empty entry, so callers must cope with null:
// MultiTargetRule dims the key, and TargetsOfSourceRule tries ".empty".
CMatrix_Component* CSerial_S101_Slave_tqzPanel::NamedPicture(const CPanel_Button* key, const char* name) const
{
    CMatrix* root = key->GetPanelMatrix();
    if (!root)
        return nullptr;
    const auto& pictures = root->GetNamedPictures();
    const auto found = pictures.find(CAsset_NamedPicture::KeyOf(name));
    return found != pictures.end() && found->second ? found->second->GetPicture(m_nPictureKind) : nullptr;
}

/// The paging keys of a scope-data group: ".left" and ".right".
namespace panel_link_rules_detail {

// Takes the place of a class name on both paging keys in TargetsOfSourceRule. RotationRule and
// MultiTargetRule give their paging keys a picture without this class.
constexpr const char* kPagingClass = "#60FFFF00";

}  // namespace panel_link_rules_detail

// The key's scope data turns its place in the group into either a code (single key, paging,
// nothing) or an index into the targets the source feeds. The switch picks the picture and notes
// the target in fed; the block after it sets the class and lock marks from fed, so a case that
// leaves fed null keeps the class it set itself.
void CSerial_S101_Slave_tqzPanel::TargetsOfSourceRule(SKeyWork& work, CmSignal* s, int32_t number)
{
    CPanel_Button* key = work.key;
    work.labelText.clear();
    CmSignal* fed = nullptr;
    auto* data = DynamicDowncast<CPanel_ScopeData_TargetOfSource>(key->GetScopeData());
    CmSignal_State* state = s ? s->GetState() : nullptr;
    if (data && s)
    {
        // UpdateFedTargets runs before the GetFedTargetAt calls below, and its count is what
        // GetSlotContent works out the key's place from.
        const int32_t count = state ? state->UpdateFedTargets() : 0;
        const int32_t entry = data->GetSlotContent(key, count);
        switch (entry)
        {
        case CPanel_ScopeData::kSingleKey:
            work.pictureComponent = state ? state->RenderFedTargetKeyBitmap(m_nPictureKind, entry) : nullptr;
            if (work.pictureComponent)
            {
                // A picture can exist here just when state does, so state needs no further test.
                fed = state->GetFedTargetAt(-1);
                if (work.rendersLabels)
                    work.labelText = GetSignalLabel(fed, 0, number);
            }
            break;
        case CPanel_ScopeData::kNextPage:
            work.pictureComponent = NamedPicture(key, ".right");
            work.classText = panel_link_rules_detail::kPagingClass;
            break;
        case CPanel_ScopeData::kPreviousPage:
            work.pictureComponent = NamedPicture(key, ".left");
            work.classText = panel_link_rules_detail::kPagingClass;
            break;
        case CPanel_ScopeData::kShowsNothing: work.pictureComponent = nullptr; break;
        default:
            fed = state ? state->GetFedTargetAt(entry) : nullptr;
            // Provisional: an unlocked target that is no tie-line gets "selected" or an empty
            // class below, and a locked one gets "locked". An unlocked tie-line, or an index
            // without a target, stays dim.
            work.classText = "dim";
            work.pictureComponent = nullptr;
            if (fed)
            {
                if (CmSignal_State* fedState = fed->GetState())
                    work.pictureComponent = fedState->RenderTargetKeyBitmap(m_nPictureKind);
                work.labelText = GetSignalLabel(fed, 0, number);
            }
            break;
        }
    }
    if (fed)
    {
        if (fed->IsTieLine() || fed->IsLocked())
        {
            if (fed->IsLocked())
            {
                work.classText = "locked";
                fed->GetLockHolderText(work.lockHolder);
            }
        }
        else
            work.classText = fed == work.scope->GetTarget() ? "selected" : "";
        work.lockBits = GetLockBits(fed, false);
    }
    // Last resort for whatever left the picture null, such as a slot that shows nothing or a
    // missing paging picture.
    if (!work.pictureComponent)
        work.pictureComponent = NamedPicture(key, ".empty");
}

void CSerial_S101_Slave_tqzPanel::MultiTargetRule(SKeyWork& work, int32_t number)
{
    // Parameter bit 31: the status key; bit 29: the keys offer the candidates.
    constexpr uint64_t kStatusKey = 1ull << 31;
    constexpr uint64_t kCandidates = 1ull << 29;
    CPanel_Button* key = work.key;
    CPanel_Scope& scope = *work.scope;
    auto* data = DynamicDowncast<CPanel_ScopeData_MultiTarget>(key->GetScopeData());
    if (!data)
        return;
    const uint64_t parameter = key->GetParameter();
    // The status key reflects the scope's multi mode and returns before its picture is touched or
    // a slot is worked out.
    if (parameter & kStatusKey)
    {
        if (scope.IsMulti())
            work.classText = "active";
        return;
    }
    const bool candidates = (parameter & kCandidates) != 0;
    int32_t entry = data->GetSlotContent(key, candidates ? scope.GetCandidateCount() : scope.GetTargetCount());
    // A group of one key shows the first entry, so the single-key code becomes index 0 and passes
    // the test for entry >= 0 below.
    if (entry == CPanel_ScopeData::kSingleKey)
        entry = 0;
    work.pictureComponent = nullptr;
    if (entry == CPanel_ScopeData::kNextPage)
        work.pictureComponent = NamedPicture(key, ".right");
    else if (entry == CPanel_ScopeData::kPreviousPage)
        work.pictureComponent = NamedPicture(key, ".left");
    else if (entry >= 0)
    {
        CmSignal* shown = candidates ? scope.GetCandidateAt(entry) : scope.GetTargetAt(entry);
        if (CmSignal_State* state = shown ? shown->GetState() : nullptr)
            work.pictureComponent = state->RenderLockKeyBitmap(m_nPictureKind, true);
        // In the target list each shown entry is lit. In the candidate list just those already
        // selected are.
        if (!candidates || scope.IsTargetSelected(shown))
            work.classText = "active";
        work.labelText = GetSignalLabel(shown, 0, number);
    }
    // Must stay last: an entry without a signal or state may have been marked active above, and
    // the missing picture turns that into dim.
    if (!work.pictureComponent)
        work.classText = "dim";
}

void CSerial_S101_Slave_tqzPanel::RotationRule(CPanel_Context& context, SKeyWork& work, int32_t function, int32_t number)
{
    CPanel_Button* key = work.key;
    CPanel_Scope& scope = *work.scope;
    auto* data = DynamicDowncast<CPanel_ScopeData_RotateSignal>(key->GetScopeData());
    if (!data)
        return;
    CmSignal* target = scope.GetTarget();
    // The list follows the scope's target, so it is rebuilt before its count is read and before
    // GetAt is used.
    data->Rebuild(target);
    const int32_t entry = data->GetSlotContent(key, data->GetSignalCount());
    if (entry < 0)
    {
        // Negative values are codes, not indexes. Any code other than nothing and previous page
        // gets the ".right" picture.
        work.pictureComponent = entry == CPanel_ScopeData::kShowsNothing ? nullptr
                                : entry == CPanel_ScopeData::kPreviousPage ? NamedPicture(key, ".left")
                                                                           : NamedPicture(key, ".right");
        return;
    }
    CmSignal* shown = data->GetAt(entry);
    if (!shown)
    {
        work.classText = "hide";
        return;
    }
    CmSignal_State* state = shown->GetState();
    if (function == eeKey_RotateTargets)
    {
        if ((key->GetSelector() + 1) & 2)
            TargetLockDisplay(work, shown, number);
        else
        {
            work.pictureComponent = state ? state->RenderTargetKeyBitmap(m_nPictureKind) : nullptr;
            work.labelText = GetSignalLabel(shown, 0, number);
        }
        // Assigned before the lock mark is appended, so a locked current target ends with
        // "selected+locked". The other order would lose the lock mark.
        if (shown == target)
            work.classText = "selected";
        if (shown->IsLocked())
        {
            work.classText += "+locked";
            shown->GetLockHolderText(work.lockHolder);
        }
        return;
    }
    work.pictureComponent = state ? state->RenderSourceKeyBitmap(m_nPictureKind) : nullptr;
    work.lockBits = GetLockBits(shown, true);
    work.labelText = GetSignalLabel(shown, 0, number);
    work.classText = SourceAvailability(context, scope, shown);
}

void CSerial_S101_Slave_tqzPanel::ControlRule(CPanel_Context& context, SKeyWork& work, int32_t number)
{
    CMatrix_Component* attached = work.attached;
    CPanel_Scope& scope = *work.scope;
    if (!attached)
    {
        work.classText = "dim";
        return;
    }
    // The attachment is tested type by type and the first match decides: GPI, node, stored
    // connect, priority stack, and last the component the context is controlling. The alarm test
    // at the end stands outside this chain and runs whichever branch was taken.
    if (AsGpiControl(attached))
    {
        // Set just while a GPO is waiting for its inputs. During that time the GPI keys show
        // membership, not their level, so an input that is on but not bound to the GPO is dim.
        IGpiControl* pending = scope.m_nPendingFunction == eeKey_AssignGpisToGpo ? AsGpiControl(scope.m_pPendingGpi.Get())
                                                                                 : nullptr;
        if (pending)
        {
            // Choosing the inputs of a GPO: the GPIs it already follows are lit.
            work.classText = "dim";
            for (CMatrix_Component* item : pending->GetBindingItems(true))
                if (pending->GetBindingTarget(item) == attached)
                    work.classText = "active";
        }
        else if (const IGpi* level = AsGpi(attached); level && level->GetState())
            work.classText = "active";
    }
    else if (auto* node = dynamic_cast<CmNode*>(attached))
    {
        CmSignal* source = node->GetSource();
        if ((work.key->GetFlags() & panel_link_key_work::kFlagSourceOnly) && source)
        {
            work.labelText.clear();
            if (work.rendersLabels)
                work.labelText = GetSignalLabel(source, 0, number);
            // Empty when labels are not rendered in this pass or the source has none; the source's
            // picture then stands in for the text.
            if (work.labelText.empty())
                work.pictureComponent = source->GetSourceKeyBitmap(m_nPictureKind);
        }
        CmSignal* target = node->GetTarget();
        // A node that is on shows active without a look at the feed test. One that is off is dim
        // unless it has both a target and a source and the target can take that source.
        if (node->GetState())
            work.classText = "active";
        else if (!(target && source && target->CanBeFedBy(source)))
            work.classText = "dim";
    }
    else if (auto* connect = dynamic_cast<CmSignal_Connect*>(attached))
    {
        if (IsConnectComplete(*connect))
            work.classText = "active";
    }
    else if (auto* stack = dynamic_cast<CModule_PriorityStack*>(attached))
        panel_link_rules_detail::PriorityStackRule(work, *stack);
    else if (attached == context.GetControlComponent())
        work.classText = "active";
    if (AsAlarmModule(attached))
        work.parent->AddReferencedComponent(attached);
}

/// A stored connect that connects, with a target and a source, whose every target present is fed
/// by its first source.
bool CSerial_S101_Slave_tqzPanel::IsConnectComplete(const CmSignal_Connect& connect)
{
    constexpr int32_t kConnectKind = 2;
    if (connect.GetTargetCount() == 0 || connect.GetSourceCount() == 0 || connect.GetKind() != kConnectKind)
        return false;
    CmSignal* source = connect.GetSourceAt(0);
    // One present target that is not on the source is enough to fail: with three targets and two
    // of them fed, the key stays unlit.
    for (int i = 0; i < connect.GetTargetCount(); ++i)
        if (CmSignal* target = connect.GetTargetAt(i); target && !target->IsConnectedTo(source))
            return false;
    return true;
}

void CSerial_S101_Slave_tqzPanel::AssignmentRule(CPanel_Context& context, SKeyWork& work, int32_t function)
{
    CPanel_Scope& scope = *work.scope;
    CMatrix_Component* gpi = context.GetAttachedGpi(work.key);
    // The null test matters: with no assignment in progress the pending GPI is null as well, and a
    // key without a GPI would otherwise match it and blink.
    if (gpi && gpi == scope.m_pPendingGpi.Get())
    {
        // The assignment in progress.
        if (function == eeKey_AssignGpisToGpo || work.key->GetSelector() == scope.m_nPendingParameter)
            work.classText = "blink";
    }
    else if (function == eeKey_AssignGpisToGpo)
        if (const IGpi* level = AsGpi(gpi); level && level->GetState())
            work.classText = "active";
}

void CSerial_S101_Slave_tqzPanel::InduceLabelRule(CPanel_Context& context, SKeyWork& work, CmSignal* s)
{
    constexpr uint64_t kLabelWithoutFallback = 1ull << 31;
    CPanel_Button* key = work.key;
    const uint64_t parameter = key->GetParameter();
    const int32_t preferred = key->GetPreferredLabel();
    const std::string name = s ? s->GetLabelOrName(1, true) : "<NULL>";
    const std::string label =
        s ? s->GetLabelOrName(preferred != 0 ? preferred : 1, !(parameter & kLabelWithoutFallback)) : "<NULL>";
    // Only compared: a change redraws the key's picture.
    work.labelText += "\u00B8" + name + "\u00B8" + label;
    if (work.labelText != work.state->strLabel)
    {
        // The generated pictures are dropped before the new one is requested, so the request
        // cannot be met from the outdated drawing.
        key->DropGeneratedPictures();
        work.pictureComponent = key->GetKeyPicture(&context, m_nPictureKind, 0);
    }
    if (CmSignal* shown = key->GetContextSignal(&context))
    {
        // The low six bits choose the label to send, 0 standing for label 8: parameter 0x43 gives
        // label 3, 0x40 gives label 8. An empty result is replaced by one space below, so the text
        // sent is not empty.
        const int32_t number = static_cast<int32_t>(parameter & 0x3F);
        work.sendsInducedTexts = true;
        work.inducedName = shown->GetLabelOrName(1, true);
        work.inducedLabel = shown->GetLabelOrName(number != 0 ? number : 8, false);
        if (work.inducedLabel.empty())
            work.inducedLabel = " ";
    }
}

void CSerial_S101_Slave_tqzPanel::QueueControlRule(CPanel_Context& context, SKeyWork& work)
{
    CPanel_Button* key = work.key;
    CmSignal* queue = nullptr;
    CmSignal* source = nullptr;
    // A node supplies both the queue and the source the key stands for. A plain signal supplies
    // just the queue, and the source then comes from the position.
    if (CmNode* node = context.GetAttachedNode(key))
    {
        queue = node->GetTarget();
        source = node->GetSource();
    }
    else
        queue = context.GetAttachedSignal(key);
    if (!queue)
        return;
    const uint64_t parameter = key->GetParameter();
    // The parameter packs three fields: bits 0 to 3 the position, bit 7 the alert, bits 8 to 11
    // the mode. 0x482 means position 2, alert on, mode 0x400. A mix of mode bits such as 0x300
    // matches no case below and gets the default display.
    const int32_t position = static_cast<int32_t>(parameter & 0xF);
    const uint64_t mode = parameter & 0xF00;
    const bool alert = (parameter & 0x80) && queue->IsEmptyAlertSet();
    const bool noBlink = (key->GetFlags() & panel_link_key_work::kFlagDisplayOnly) != 0;
    bool blink = false;
    if (position >= 1)
    {
        // 1: the source on air; 2..: the queued requests from the oldest.
        source = position == 1 ? queue->GetUpstreamSourceResolved() : queue->GetQueuedSource(position - 2);
        if (source)
            work.pictureComponent = queue->RenderQueueKeyBitmap(position - 2, m_nPictureKind);
        if (alert && position == 1)
            blink = true;
        else if (alert && position == 2 && !source)
        {
            work.pictureComponent = queue->RenderQueueKeyBitmap(0, m_nPictureKind);
            blink = true;
        }
    }
    const bool current =
        source == queue->GetUpstreamSourceResolved() || source == queue->GetSource() || source == queue->GetOriginSource(false);
    bool waiting = false;
    bool queued = false;
    bool next = false;
    // The three flags exclude one another in part: waiting is for a source already in use, queued
    // and next for one that is not.
    if (current)
        waiting = queue->HasQueuedRequests() && !queue->GetAcknowledgedSource();
    else if (source)
    {
        queued = queue->IsRequestQueued(source);
        CmSignal* acknowledged = queue->GetAcknowledgedSource();
        // Next is the acknowledged source itself, or the head of the queue as long as some source
        // has been acknowledged.
        next = source == acknowledged || (acknowledged && source == queue->GetQueuedSource(0));
    }
    switch (mode)
    {
    case 0x100:
        if (next)
            work.classText = "active";
        break;
    case 0x200:
        if (waiting)
            work.classText = "active";
        blink |= alert;
        break;
    case 0x400:
        if (queued)
            work.classText = "active";
        break;
    case 0x800:
        if (!queued && !current)
            work.classText = "active";
        break;
    // Shows the conditions together instead of a single one. The display-only flag stops the
    // blinking added here, but not the alert blinking already decided from the position.
    default:
        if (current)
        {
            work.classText = "active";
            blink |= waiting && !noBlink;
        }
        else if (next)
        {
            work.classText = "active";
            blink |= !noBlink;
        }
        else
            blink |= queued && !noBlink;
        break;
    }
    if (blink)
        work.classText += "+blink";
}

void CSerial_S101_Slave_tqzPanel::StorageRule(CPanel_Context& context, SKeyWork& work)
{
    auto* storage = dynamic_cast<CMatrix_Storage*>(context.GetAttachedStorage(work.key));
    // The order is the priority: a pending recall dims the key even while it is recording, and
    // recording blinks even if the storage is still empty. If nothing matches, the class stays as
    // it was.
    if (!storage)
        work.classText = "hide";
    else if (storage->IsRecallPending())
        work.classText = "dim";
    else if (context.GetRecordingKey() == work.key)
        work.classText = "blink";
    else if (context.GetHoldKey() == work.key || storage->IsEmpty())
        work.classText = "dim";
    else if (storage->IsActive())
        work.classText = "active";
}

void CSerial_S101_Slave_tqzPanel::PushToTalkRule(CPanel_Context& context, SKeyWork& work)
{
    const bool talking = work.state->IsHeld();
    if (CmNode* node = context.GetAttachedNode(work.key))
    {
        // The port picks the talk colours of the message; the key (and its lamp) keeps its own.
        CmSignal* target = node->GetTarget();
        if (const ITalkPort* port = target ? AsTalkPort(target->GetFirstPort()) : nullptr)
            port->ChooseTalkColours(node, talking, work.colour[0], work.colour[1]);
    }
    else if (CmSignal* signal = context.GetAttachedSignal(work.key))
        if (const ITalkPort* port = AsTalkPort(signal->GetSecondPort()))
            work.pictureComponent = port->GetLastCallerPicture(m_nPictureKind);
}

// Expects a signal: both callers leave before this when theirs is null. The text goes into
// layoutText, so the label is cleared, and the lock state picks the layout.
void CSerial_S101_Slave_tqzPanel::TargetLockDisplay(SKeyWork& work, CmSignal* shown, int32_t number)
{
    if (CmSignal_State* state = shown->GetState())
        work.pictureComponent = state->RenderLockKeyBitmap(m_nPictureKind, true);
    work.labelText.clear();
    // Stands when the signal is locked but no holder text is available; with a holder "Desk" the
    // line reads "L: Desk".
    std::string lockLine = "Locked";
    if (shown->IsLocked())
    {
        work.layoutId = RegisterTextLayout(work, panel_link_rules_detail::kLayoutSTL);
        std::string holder;
        shown->GetLockHolderText(holder);
        if (!holder.empty())
            lockLine = "L: " + holder;
    }
    else
        work.layoutId = RegisterTextLayout(work, panel_link_rules_detail::kLayoutST);
    work.layoutText = GetSignalLabel(shown->GetOriginSource(false), 0, number) + "\n" +
                      GetSignalLabel(shown, 0, number) + "\n" + lockLine;
}

// Works on what the state rule left in the work item, and the order of the steps counts. The
// active mark is settled first, then hiding, which depends on it, then the picture slot, and the
// disabled state near the end because it may replace the whole class.
void CSerial_S101_Slave_tqzPanel::ApplyModifiers(CPanel_Context& context, SKeyWork& work, CmSignal* signal)
{
    using panel_link_key_work::Contains;
    CPanel_Button* key = work.key;
    std::string& cls = work.classText;
    auto* parameter = dynamic_cast<CGadget_Parameter*>(work.attached);
    // The attachment's own state, for keys that show it or a trigger parameter.
    if ((key->GetFlags() & panel_link_key_work::kFlagAttachmentStateIsActive) || (parameter && parameter->IsTrigger()))
        if (const auto* state = dynamic_cast<const IBooleanState*>(work.attached))
        {
            if (!state->GetState())
                panel_link_key_work::RemoveAll(cls, "active");
            else if (!Contains(cls, "active"))
                cls += "+active";
        }
    // Comes after the attachment's state so that the script has the last word: 0 removes the
    // active mark, 1 adds it if absent, other values leave it alone.
    switch (key->GetScriptActive())
    {
    case 0: panel_link_key_work::RemoveAll(cls, "active"); break;
    case 1:
        if (!Contains(cls, "active"))
            cls += "+active";
        break;
    default: break;
    }
    // Has to follow both steps that can change the active mark, or a key switched on by its script
    // would still be hidden.
    if ((key->GetFlags() & panel_link_key_work::kFlagHideWhenNotActive) && !Contains(cls, "active"))
        cls += "+hide";
    work.pictureSlot =
        work.pictureComponent ? AcquirePictureSlot(dynamic_cast<CAsset_ButtonBitmap*>(work.pictureComponent)) : 0;
    // Drops the slot just acquired and the label, which also keeps the "+Locked" mark at the end
    // off unless RenderParameter sets a new label.
    if (key->GetFlags() & panel_link_key_work::kFlagOverlayAssignedPicture)
    {
        work.pictureSlot = 0;
        work.labelText.clear();
    }
    // Replaces the class as a whole, so marks such as active and hide are gone from it in this
    // pass.
    if (!parameter && work.state->bHadParameter)
        cls = "disabled";  // the pass in which the parameter went away
    RenderParameter(work, parameter);
    // With the flag a disabled key keeps its marks and gains "+flat". Without it the class becomes
    // plain "dim", so "active+hide" turns into "dim" and the key is shown again.
    if (!key->IsEnabled(&context))
    {
        if (key->GetFlags() & panel_link_key_work::kFlagNoDimWhenDisabled)
            cls += "+flat";
        else
            cls = "dim";
    }
    // Added after the disabled step so that it survives the replacement: a disabled key with a
    // label and a locked signal ends with "dim+Locked".
    if (!work.labelText.empty() && signal && signal->IsLocked())
        cls += "+Locked";
}
