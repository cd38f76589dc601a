// RefreshKeys: what every key of a QW15xx device shows for the state of its bound panel's
// run-time context. The per-key work runs when the context's change stamp moved; for each key a
// picture (slot) and a lamp word are worked out by the rule of its effective function, compared
// with the key record and sent only when something changed (lamps with the key geometry, encoder
// LED colours, texts, timer records).

#include <algorithm>
#include <cstring>

#include "comm/s101/qw15xx_panel.h"
#include "gadgets/gadget_parameter.h"
#include "model/gpi_seam.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/node.h"
#include "model/signal.h"
#include "model/signal_port_seam.h"
#include "model/signal_state.h"
#include "panels/button_bitmap.h"
#include "panels/model/key_function.h"
#include "panels/model/panel.h"
#include "panels/model/panel_button.h"
#include "panels/runtime/panel_context.h"
#include "panels/runtime/panel_scope_data.h"
#include "storage/storage_bin.h"
#include "storage/storage_folder.h"
#include "timing/count_timer.h"

namespace qw15xx_refresh_detail {

// Key flag bits the refresh reads.
constexpr uint64_t kFlagKeepLampWhenInactive = 1ull << 21;
// Stops the blinking for on-air, linked and queued sources in QueueControlRule; the blinking of
// the empty-queue alert is not affected.
constexpr uint64_t kFlagNoBlink = 1ull << 30;
// Makes a control key with an attached node show the picture of the node's source, see
// ControlRule.
constexpr uint64_t kFlagSourcePicture = 1ull << 51;
// Makes a control key's lamp follow the boolean state of its attached component, whatever the
// other rules gave.
constexpr uint64_t kFlagStateIsActive = 1ull << 53;

/// Functions whose keys carry colours of their own (models without explicit colour bytes).
bool HasOwnColours(int32_t function)
{
    // Used by KeyColour for models that have neither encoder colours nor the 1438 colour bytes. A
    // function not listed here gets the default lamp word there, whatever colour its key has.
    switch (function)
    {
    case eeKey_Layer:
    case eeKey_Control:
    case eeKey_ChangePanel:
    case eeKey_Generic:
    case eeKey_Enable:
    case eeKey_AssignGpiToNode:
    case eeKey_AssignTallyToGpo:
    case eeKey_AssignGpisToGpo:
    case eeKey_InduceLabelText:
    case eeKey_QueueControl:
    case eeKey_StorageGroups:
    case eeKey_ChannelSwap:
    case eeKey_Timer:
    case eeKey_MultiTarget:
    case eeKey_MultiTargetFromSource:
    case eeKey_RotateTargets:
    case eeKey_RotateSource: return true;
    default: return false;
    }
}

// Stores the value and tells whether it differed. Callers join several results with | and not ||,
// because a short circuit would skip the later assignments and leave old values in the record.
template <class T>
bool Assign(T& stored, const T& value)
{
    if (stored == value)
        return false;
    stored = value;
    return true;
}

}  // namespace qw15xx_refresh_detail

/// The key under work.
struct CSerial_S101_Slave_QW15xx::SRefreshKey
{
    // The position within this device; the panel item is at index + m_nKeyOffset.
    int32_t index = 0;
    CPanel_Item* item = nullptr;
    CPanel_Scope* scope = nullptr;
    CPanel_Button* key = nullptr;
    // The function whose rule applies. For a mimic key this is the function of the button it
    // shows, not its own.
    int32_t function = eeKey_Blank;
    CmSignal* target = nullptr;    // T
    CmSignal* source = nullptr;    // S
    CmSignal* attached = nullptr;  // A
    CmSignal* selected = nullptr;  // Sel
    // Starts as the key's inactive colour. A rule that does not assign it leaves that colour
    // standing.
    uint16_t lamp = 0;             // H
    // Null means nothing to show; RefreshKey then records slot 0 and lamp 0 whatever the rule put
    // into lamp.
    CMatrix_Component* picture = nullptr;  // E
    // Set by ControlRule to have the final lamp word, after the script and enable overrides,
    // copied to the encoder LED.
    bool ledFromLamp = false;
    uint16_t led = 0;
    // Several rules test the bits of mode + 1 rather than mode itself, so mode 0 already has the
    // lowest bit set.
    int32_t mode = 0;  // the key's mode value
};

// Gives the lamp word for a state: defaultWord, unless the model and the key provide a colour.
// Three cases follow: a colour byte for models with encoder colours, a differently packed byte for
// the 1438, and the key's own colour code for the functions in HasOwnColours.
uint16_t CSerial_S101_Slave_QW15xx::KeyColour(uint16_t defaultWord, bool active, const CPanel_Button* key) const
{
    if (!key)
        return defaultWord;
    const bool explicitBytes = HasEncoderColours();
    if (explicitBytes || m_nModel == qw15xx::eeModel_1438)
    {
        const uint8_t f = active ? key->GetActiveQwColour() : key->GetNormalQwColour();
        // A key without a colour for this state falls back to the word the rule asked for.
        if (f == CPanel_Button::kNoColourCode)
            return defaultWord;
        uint32_t g = 0;
        if (explicitBytes)
        {
            // The two low bits of f choose a level for the low half of g; a bit of 0x30 copies it
            // to the high half, and 0x20 then clears the low half. So 0x12 gives 0x33, 0x21 gives
            // 0xC0 and 0x01 stays 0x0C.
            static constexpr uint8_t kLevels[4] = {0x00, 0x0C, 0x03, 0x0F};
            g = kLevels[f & 3];
            if (f & 0x30)
                g |= g << 4;
        }
        else
        {
            // Here each colour bit sets one bit in both halves, and 0x10 adds the bit to its left.
            // So 0x01 gives 0x44, 0x11 gives 0xCC and 0x13 gives 0xFF; 0x21 keeps just the high
            // half, 0x40.
            g = (f & 1 ? 0x44u : 0u) | (f & 2 ? 0x11u : 0u);
            if (f & 0x10)
                g |= g << 1;
        }
        if (f & 0x20)
            g &= 0xF0;
        // The mark tells this word, whose low byte is a colour, from the plain lamp numbers such
        // as 4 or 5.
        return static_cast<uint16_t>((g & 0xFF) | qw15xx::kExplicitColour);
    }
    if (qw15xx_refresh_detail::HasOwnColours(key->GetEffectiveFunction()))
        return key->GetKrpColourCode(active);
    return defaultWord;
}

// Fetches a picture by name from the panel's matrix in this device's picture size. Null if there
// is no matrix, no such name or no image behind it; a key given that result goes dark.
CMatrix_Component* CSerial_S101_Slave_QW15xx::NamedPicture(const CPanel_Button* key, const char* name) const
{
    CMatrix* root = key->GetPanelMatrix();
    if (!root)
        return nullptr;
    const auto& pictures = root->GetNamedPictures();
    const auto found = pictures.find(CAsset_NamedPicture::KeyOf(name));
    return found != pictures.end() && found->second ? found->second->GetPicture(m_nPictureSize) : nullptr;
}

// ---- the pass -----------------------------------------------------------------------------------------

void CSerial_S101_Slave_QW15xx::RefreshKeys()
{
    CPanel_Context* context = GetContext();
    if (!context || !HoldsConfiguration())
        return;
    CPanel* panel = context->GetPanel();
    const uint64_t stamp = context->GetChangeCount();
    // A stored stamp of 0 stands for "not refreshed yet" and forces the pass even if the context's
    // count has not moved.
    if (panel && (m_nChangeStamp == 0 || stamp != m_nChangeStamp))
    {
        m_nChangeStamp = stamp;
        // Must be set before any item is looked up, since RefreshKey and SendTimers add it to the
        // key index.
        m_nKeyOffset = panel->GetJoinKeys(GetDeviceNumber());
        const int32_t n = std::clamp(panel->GetItemCount() - m_nKeyOffset, 0, kMaxRefreshKeys);
        // Comes before the loops, which index m_Keys; they still check GetKeyRecordCount in case
        // there are fewer records than n.
        SizeKeyRecords(n);
        std::vector<int32_t> timerKeys;
        bool layoutChanged = false;
        bool coloursChanged = false;
        for (int32_t i = 0; i < n && i < GetKeyRecordCount(); ++i)
            RefreshKey(*context, *panel, i, timerKeys, layoutChanged, coloursChanged);
        // Keys the device has beyond the items of this panel. They are cleared here because
        // RefreshKey does not reach them, and a larger panel shown before would otherwise leave
        // its pictures and texts there.
        for (int32_t i = n; i < m_nKeyCount && i < GetKeyRecordCount(); ++i)
        {
            SKeyRecord& record = m_Keys[static_cast<size_t>(i)];
            // Uses | so that picture and lamp are both reset even when the first one already
            // reported a change.
            layoutChanged |= qw15xx_refresh_detail::Assign(record.picture, uint16_t{0}) |
                             qw15xx_refresh_detail::Assign(record.lamp, uint16_t{0});
            coloursChanged |= SetEncoderLedWord(i, 0);
            if (!record.text.empty())
            {
                record.text.clear();
                SendKeyText(i, "");
            }
        }
        // The geometry message starts with the panel size, so a change of size counts as a layout
        // change even if no key moved.
        layoutChanged |= qw15xx_refresh_detail::Assign(m_PanelSize, std::array<int32_t, 2>{panel->GetWidth(), panel->GetHeight()});
        if (layoutChanged)
        {
            // After ClearPictureCache the slots on the device may hold other pictures, so the new
            // ones go out before the lamp message points to them. The flag is taken back just when
            // a layout change is sent, so it waits through passes without one.
            if (std::exchange(m_bPicturesDirty, false))
                SendPictures();
            SendLamps(false);
        }
        if (coloursChanged)
            SendEncoderLedColours();
        // Runs in every pass that found a new stamp, whether or not a lamp changed, and reads the
        // picture numbers the loop above has stored.
        SendTimers(timerKeys);
    }
    // Outside the stamp check: both calls find out for themselves whether anything is due, so
    // texts and pictures still pending go out on an unchanged pass too.
    SendDisplayTexts();
    SendPictures();
}

// Works out picture, lamp, LED word and text of one key and stores them in its record. The steps
// are ordered by precedence: start values, the function's rule, the script state, the enable
// state, and last the slot, without which the lamp is dark. Changes are reported through the two
// flags, so RefreshKeys sends lamps and LED colours once for all keys; a text is sent at once.
void CSerial_S101_Slave_QW15xx::RefreshKey(CPanel_Context& context, CPanel& panel, int32_t i,
                                           std::vector<int32_t>& timerKeys, bool& layoutChanged, bool& coloursChanged)
{
    using qw15xx_refresh_detail::Assign;
    SRefreshKey work;
    work.index = i;
    work.item = panel.PeekItem(i + m_nKeyOffset);
    std::string text;
    uint16_t picture = 0;
    uint16_t lamp = 0;
    // Without an item, a scope or a key on the scope's page, or with a hidden key, picture, lamp,
    // LED and text keep their empty values and the key is blanked.
    if (work.item)
    {
        work.scope = context.GetScopeOfItem(work.item);
        work.key = work.scope ? work.item->GetKey(work.scope->m_nPage, true) : nullptr;
    }
    if (work.key && work.key->IsVisible(&context))
    {
        work.target = work.scope->GetTarget();
        work.source = work.scope->GetSource();
        work.selected = work.scope->GetCurrentSource();
        work.function = work.key->GetEffectiveFunction();
        // The default word for the start lamp; the active mimic key uses 1 instead.
        uint16_t h0 = 5;
        if (work.key->GetFunction() == kFunctionMimic)
        {
            // The mimic key chosen at present keeps its own picture, and no rule applies to its
            // function, so the start lamp stays. Another mimic key takes over the button attached
            // to it.
            if (context.GetMimicKey() == work.key)
            {
                h0 = 1;
                work.function = kFunctionMimic;
            }
            else if (work.function != kFunctionMimic)
                if (CPanel_Button* shown = context.GetAttachedButton(work.key))
                {
                    // Just key and function are exchanged; item and scope stay those of the mimic
                    // key, so the shown button is judged by the state of the place where it
                    // appears.
                    work.key = shown;
                    work.function = shown->GetEffectiveFunction();
                }
        }
        CPanel_Button* k = work.key;
        work.mode = k->GetSelector();
        work.lamp = KeyColour(h0, false, k);
        work.picture = k->GetKeyPicture(&context, m_nPictureSize, 0);
        work.attached = context.GetAttachedSignal(k);
        // Needs attached, mode and function, which is why it comes after them.
        text = KeyText(work);
        ApplyRule(context, work, timerKeys);
        // A script state of 0 or 1 replaces the whole lamp word the rule gave, blinking included.
        // Other values leave it alone.
        switch (k->GetScriptActive())
        {
        case 0: work.lamp = KeyColour(5, false, k); break;
        case 1: work.lamp = KeyColour(4, true, k); break;
        default: break;
        }
        // Placed after the script state, so a disabled key is dark even if its script says active,
        // unless the key's flag keeps the lamp.
        if (!k->IsEnabled(&context) && !k->TestFlags(qw15xx_refresh_detail::kFlagKeepLampWhenInactive))
            work.lamp = 0;
        if (work.picture)
        {
            // A picture that is no button bitmap becomes null in the cast and gets slot 0. Without
            // a slot the lamp is switched off as well.
            picture = AllocPictureSlot(dynamic_cast<CAsset_ButtonBitmap*>(work.picture));
            lamp = picture != 0 ? work.lamp : 0;
            if (picture == 0)
                work.led = 0;
        }
        // Taken here and not in ControlRule, so that the LED shows the lamp after the overrides
        // above.
        if (work.ledFromLamp && picture != 0)
            work.led = work.lamp;
    }
    SKeyRecord& record = m_Keys[static_cast<size_t>(i)];
    // The | makes both assignments run. The picture number includes kPictureNew, so new content in
    // the same slot also counts as a change.
    bool changed = Assign(record.picture, picture) | Assign(record.lamp, lamp);
    std::array<int32_t, 4> rect{0, 0, 0, 0};
    if (work.item)
    {
        const SPanelRect& r = work.item->GetRect();
        rect = {r.left, r.top, r.right, r.bottom};
    }
    changed |= Assign(record.rect, rect);
    // Covers picture, lamp and rectangle. LED word and text are not part of it, as they are
    // compared and sent on their own.
    record.changed = changed ? 1 : 0;
    layoutChanged |= changed;
    coloursChanged |= SetEncoderLedWord(i, work.led);
    if (text != record.text)
    {
        record.text = text;
        SendKeyText(i, text);
    }
}

// Gives a text just for keys with a text field: index 400 and up on layout devices, the range
// SendKeyText accepts from, and model 1436. An empty result clears a text shown before.
std::string CSerial_S101_Slave_QW15xx::KeyText(SRefreshKey& work) const
{
    const bool layoutKeys = IsLayoutDevice() && work.index >= 400;
    if (!(layoutKeys || m_nModel == qw15xx::eeModel_1436) || !work.attached)
        return {};
    // A label chosen on the key comes before the defaults of the source and target functions.
    const int32_t label = work.key->GetPreferredLabel();
    if (label != 0)
        return work.attached->GetLabelText(0, label);
    if (work.function == eeKey_Source)
        return work.attached->GetLabelText(0, 1);
    if (work.function == eeKey_Target)
    {
        // Set for modes 3 to 6 (3 + 1 = 4): the key then shows what feeds the target at its
        // origin, or the target's own name if nothing does.
        if ((work.mode + 1) & 4)
        {
            CmSignal* origin = work.attached->GetOriginSource(false);
            return (origin ? origin : work.attached)->GetLabelText(0, 1);
        }
        return work.attached->GetLabelText(0, 1);
    }
    return {};
}

// ---- the rules ----------------------------------------------------------------------------------------

void CSerial_S101_Slave_QW15xx::ApplyRule(CPanel_Context& context, SRefreshKey& work, std::vector<int32_t>& timerKeys)
{
    // Sets picture and lamp by the function of the key. Cases that assign nothing leave the key's
    // own picture and the start lamp from RefreshKey. The longer rules have methods of their own,
    // which change the same work record.
    CPanel_Button* k = work.key;
    CPanel_Scope& scope = *work.scope;
    CmSignal* a = work.attached;
    CmSignal* t = work.target;
    const auto active = [&] { return KeyColour(4, true, k); };
    const auto inactive = [&] { return KeyColour(5, false, k); };
    // A reference, so assignments to h take effect in work at once, and the methods called from
    // here see them.
    uint16_t& h = work.lamp;
    switch (work.function)
    {
    case eeKey_Blank:
        work.picture = nullptr;
        h = 0;
        break;
    case eeKey_DisplaySource: SourceDisplayRule(work); break;
    case eeKey_DisplayTarget:
        // The attached signal comes before the scope's target; the lamp is lit just if one of them
        // gave a picture.
        work.picture = a ? k->GetKeyPicture(&context, m_nPictureSize, 1) : t ? t->GetTargetKeyBitmap(m_nPictureSize) : nullptr;
        h = work.picture ? 16 : 0;
        break;
    case eeKey_Escape:
    case eeKey_Next: h = 9; break;
    case eeKey_Layer:
    case eeKey_DisplayLayer:
    {
        // Compares just the layers in the mask. With mask 6, set 2 and scope layers 3, both sides
        // are 2, so the key is active although layer 1 is on as well.
        const uint64_t mask = k->GetLayerMask();
        if (mask == 0)
            h = 0;
        else
            h = (scope.LayerMask() & mask) == (k->GetLayerSet() & mask) ? KeyColour(8, true, k) : KeyColour(7, false, k);
        break;
    }
    case eeKey_Source: h = SourceLamp(context, work, a, true); break;
    case eeKey_Target:
        if (!a)
            break;
        if (a == t)
            h = 20;
        else
        {
            // Later lines override earlier ones: the dim word first, then locked, then connect
            // mode, so a locked target shows 12 while targets are being connected.
            h = m_bDisplayDim ? 17 : 0;
            if (a->IsLocked())
                h = 19;
            if (scope.m_bConnectTargets)
                h = 12;
            // In connect mode a target that is also a source can be picked as one: 11 if it is the
            // selected source, 10 if it can feed the current target, otherwise it stays at 12.
            if (scope.m_bConnectTargets && a->IsSource())
                h = a == work.selected ? 11 : (t && t->CanBeFedBy(a)) ? 10 : h;
        }
        if (scope.IsMulti() && scope.IsTargetSelected(a))
            h = 26;  // marked among the scope's several targets
        break;
    case eeKey_Take: h = t && scope.IsTakeArmed() ? 1 : 0; break;
    case eeKey_Main: h = context.GetScopeStateOfItem(work.item) != 0 ? 9 : 0; break;
    case eeKey_Previous: h = !scope.IsPageStackEmpty() ? 9 : 0; break;
    case eeKey_Control: ControlRule(context, work); break;
    case eeKey_SourceOfTarget:
    {
        CmSignal* x = nullptr;
        // Mode 1 goes back to the origin, another nonzero mode to the resolved upstream source,
        // and mode 0 takes the source set directly at the signal.
        if (a)
            x = work.mode == 1 ? a->GetOriginSource(false) : work.mode != 0 ? a->GetUpstreamSourceResolved() : a->GetSource();
        else if (work.mode == 1 && t)
        {
            // Without an attached signal the key follows the scope's target, but in mode 1 alone;
            // its picture then changes with the source found.
            x = t->GetOriginSource(false);
            if (x && x->GetState())
                work.picture = x->GetState()->RenderSourceKeyBitmap(m_nPictureSize);
        }
        h = x ? SourceLamp(context, work, x, true) : a == t ? 20 : 17;
        break;
    }
    case eeKey_ChangePanel:
        h = context.GetAttachedPanel(k) == context.GetPanel() ? active() : KeyColour(2, false, k);
        break;
    case eeKey_LockTarget:
    {
        const uint64_t parameter = k->GetParameter();
        CMatrix_Component* holder = context.GetPanel();
        // The picture depends on whether this panel itself holds the lock, not on whether the
        // target is locked at all.
        work.picture = context.GetLockPicture(t && t->IsLockedBy(holder), m_nPictureSize);
        h = 9;
        // Lit if the panel may switch the target or parameter bit 0x800 lifts that condition, and
        // dark otherwise. 1 replaces 9 while the scope requires a take.
        if (t && (t->CanBeSwitchedBy(holder, (parameter & 0x400) != 0) || (parameter & 0x800)))
        {
            if (scope.IsEnabled() && scope.IsTakeKeyRequired())
                h = 1;
        }
        else
            h = 0;
        break;
    }
    case eeKey_BlindSource:
    {
        h = 0;
        CmSignal* d = t ? t->GetDisconnectSource() : nullptr;
        if (d)
        {
            // The key's own picture has priority; the disconnect source lends its picture to a key
            // without one.
            if (!work.picture)
                work.picture = d->GetSourceKeyBitmap(m_nPictureSize);
            if (work.picture)
                h = 5;
            if (scope.IsEnabled() && scope.IsDisconnectArmed())
                h = 1;
        }
        break;
    }
    case eeKey_TargetOfSource:
    case eeKey_MultiTarget:
    case eeKey_RotateTargets:
    case eeKey_RotateSource: EntryListRule(context, work); break;
    case eeKey_Generic: h = context.GetScopeStateOfItem(work.item) == k->GetTargetPage() ? active() : h; break;
    case eeKey_Enable:
        if (scope.IsEnabled())
            h = 6;
        break;
    case eeKey_Preview:
        // An attached node decides by its own state. Without one, the lamp tells whether the
        // scope's target is connected to the attached signal.
        if (CmNode* node = context.GetAttachedNode(k))
            h = node->GetState() ? 11 : 10;
        else if (t)
            h = t->IsConnectedTo(a) ? 11 : 10;
        else
            h = 0;
        break;
    case eeKey_ConnectTargets:
        if (a)
            h = a == t && scope.m_bConnectTargets ? 1 : 17;
        else if (t)
            h = scope.m_bConnectTargets ? 1 : 5;
        else
            h = 0;
        break;
    case eeKey_AssignGpiToNode:
    case eeKey_AssignTallyToGpo:
    case eeKey_AssignGpisToGpo:
    {
        h = KeyColour(3, false, k);
        CMatrix_Component* gpi = context.GetAttachedGpi(k);
        // The input waiting to be assigned is marked. For the tally and node functions the mode
        // must match the pending parameter too, because several keys can refer to the same input
        // with different modes.
        if (gpi && gpi == scope.m_pPendingGpi.Get())
            h = work.function == eeKey_AssignGpisToGpo ? 1
                : work.mode == scope.m_nPendingParameter ? KeyColour(1, true, k) : h;
        else if (gpi && work.function == eeKey_AssignGpisToGpo)
            if (const IGpi* level = AsGpi(gpi); level && level->GetState())
                h = active();
        break;
    }
    // Checked from the strongest state down: current source, selected source, possible source, and
    // 12 for a signal that cannot feed the target.
    case eeKey_Insert:
        if (!a)
            h = 0;
        else if (a == work.source)
            h = 13;
        else if (a == work.selected)
            h = 11;
        else if (t && t->CanBeFedBy(a))
            h = 10;
        else
            h = 12;
        break;
    case eeKey_QueueControl: QueueControlRule(context, work); break;
    case eeKey_StorageGroups:
    {
        auto* storage = dynamic_cast<CMatrix_Storage*>(context.GetAttachedStorage(k));
        // The order matters: a pending recall darkens the key before anything else, recording
        // comes before the hold key, and the empty test before the active one.
        if (!storage || storage->IsRecallPending())
            h = 0;
        else if (context.GetRecordingKey() == k)
            h = 13 | qw15xx::kBlink;
        else if (context.GetHoldKey() == k)
            h = 0;
        else if (storage->IsEmpty())
            h = 28;
        else
            h = storage->IsActive() ? active() : inactive();
        break;
    }
    case eeKey_Timer:
        if (auto* timer = dynamic_cast<ICountTimerState*>(context.GetAttachedTimer(k)))
        {
            // Listed whether or not it is running, so SendTimers can describe stopped timers too.
            timerKeys.push_back(work.index);
            if (timer->GetTimerState() == 1)
                h = active();
        }
        else
            h = 0;
        break;
    case eeKey_MultiTargetFromSource:
        if (scope.m_bTargetsOfSource)
            h = active();
        break;
    case eeKey_PushToTalk:
        if (CmNode* node = context.GetAttachedNode(k))
        {
            CmSignal* nodeTarget = node->GetTarget();
            // The talk port of the node's target decides the lamp and is told whether the key is
            // held down. Without a node, the attached signal's second port supplies the picture of
            // the last caller instead.
            if (const ITalkPort* port = nodeTarget ? AsTalkPort(nodeTarget->GetFirstPort()) : nullptr)
                h = port->GetTalkKeyColourCode(node, (m_Keys[static_cast<size_t>(work.index)].flags & kKeyHeldTransient) != 0);
        }
        else if (a)
            if (const ITalkPort* port = AsTalkPort(a->GetSecondPort()))
                work.picture = port->GetLastCallerPicture(m_nPictureSize);
        break;
    default: break;  // the key's own picture and its start lamp
    }
}

// Gives the lamp of a key that stands for source x, seen from the scope's target: 13 for the
// current source, 11 for the selected one. The remaining grades, 14 for a listed route, 10 for
// possible and 12 for not possible, need m_bDisplayDim; without it other sources are dark. A null
// x gives 0. With allRules false the two adjustments at the end are left out, as EntryListRule
// asks for its rotate keys.
uint16_t CSerial_S101_Slave_QW15xx::SourceLamp(CPanel_Context& context, SRefreshKey& work, CmSignal* x, bool allRules)
{
    if (!x)
        return 0;
    CPanel_Scope& scope = *work.scope;
    CmSignal* t = work.target;
    // The start lamp matters further down: some branches keep h as it is, and a start value of 12
    // is not raised.
    uint16_t h = work.lamp;
    if (x == work.source)
        h = 13;
    else if (x == work.selected)
        h = 11;
    else if (m_bDisplayDim)
    {
        // A source on the scope's route is marked before the target is even asked whether x can
        // feed it.
        const CComponentPointerArray<CmSignal>& route = scope.m_route;
        bool listed = false;
        for (int n = 0; n < route.GetSize() && !listed; ++n)
            listed = route.GetAt(n) == x;
        if (listed)
            h = 14;
        else if (t && t->CanBeFedBy(x))
        {
            const CmLayer* layer = t->GetLayer();
            // On such a layer it counts which target x already feeds. If it feeds none or this
            // one, it is available; if that other target is locked, it is not.
            if (layer && layer->IsOneToOne())
            {
                CmSignal_State* state = x->GetState();
                // The fed targets are updated before the first one is read; with none, or no
                // state, f is null.
                CmSignal* f = state && state->UpdateFedTargets() > 0 ? state->GetFedTargetAt(0) : nullptr;
                if (!f || f == t)
                    h = 10;
                else if (f->IsLocked())
                    h = 12;
                else if (f->IsSwitchOnlyViaBlind())
                    h = f->GetDisconnectSource() != f->GetUpstreamSource() ? 12 : h;
                else
                    h = 10;
            }
            else if (h != 12)
            {
                // Such a target changes just by way of its disconnect source d. If it is on u now
                // and u is not d, then u shows 11, d shows 10 and other sources 12; once it is on
                // d, each possible source shows 10.
                if (t->IsSwitchOnlyViaBlind())
                {
                    CmSignal* u = t->GetUpstreamSource();
                    CmSignal* d = t->GetDisconnectSource();
                    if ((d && d == u) || x == u || (d && d == x))
                        h = x == u || x == work.selected ? 11 : 10;
                    else
                        h = 12;
                }
                else
                    h = 10;
            }
        }
        else
            h = 12;
    }
    else
        h = 0;
    if (!allRules)
        return h;
    // While the scope shows the targets of a source, the grades above are replaced: 10 if x feeds
    // at least one target, 12 if it feeds none.
    if (scope.m_bTargetsOfSource)
    {
        CmSignal_State* state = x->GetState();
        h = state && state->UpdateFedTargets() > 0 ? 10 : 12;
    }
    // This flag also turns the 12 of a source that is not possible into 10. It comes last, so it
    // covers the line above as well.
    if (work.key->TestFlags(qw15xx_refresh_detail::kFlagKeepLampWhenInactive) && h == 12)
        h = 10;
    return h;
}

// Picks the signal to show and, depending on the mode, draws a picture with its labels. Bit 1 of
// sel asks for the plain source picture, bit 2 for the source set directly at the target. So mode
// 0 is plain and upstream, mode 1 drawn and direct, mode 2 plain and direct, mode 3 drawn and
// upstream.
void CSerial_S101_Slave_QW15xx::SourceDisplayRule(SRefreshKey& work)
{
    CmSignal* a = work.attached;
    CmSignal* t = work.target;
    const int32_t sel = work.mode + 1;
    if (a)
    {
        // An attached signal is shown as a target and ends the rule; mode and scope target play no
        // part then.
        work.picture = a->GetState() ? a->GetState()->RenderTargetKeyBitmap(m_nPictureSize) : nullptr;
        work.lamp = work.picture ? 21 : work.lamp;
        return;
    }
    // Stays the selected source if the scope has no target.
    CmSignal* x = work.selected;
    if (t)
    {
        CmSignal* upstream = t->GetUpstreamSourceResolved();
        x = upstream;
        // The direct source also steps in when nothing is found upstream. If there is no direct
        // source, x remains the upstream one.
        if (((sel & 2) || !upstream) && t->GetSource())
            x = t->GetSource();
    }
    work.picture = x ? x->GetSourceKeyBitmap(m_nPictureSize) : nullptr;
    // Needs a target for its label. If no bitmap can be created, the plain picture chosen above
    // remains.
    if (t && !(sel & 1))
    {
        auto* drawn = CAsset_LcdButtonBitmap::Create(t->GetCommissioner(), m_nPictureSize);
        if (drawn)
        {
            LcdPixelBuffer& pixels = *drawn->GetPixels(true);
            const auto label = [](const CmSignal* s) { return s->GetLabelText(1, 1); };
            // Wipes a band of rows across before a label is written into it; the height check
            // keeps the range inside the bitmap.
            const auto clearRows = [&](int32_t first, int32_t end) {
                for (int32_t r = first; r < end && r < pixels.Height(); ++r)
                    std::memset(CAsset_LcdButtonBitmap::GetRow(pixels, r), 0, 64);
            };
            CmSignal* upstream = t->GetUpstreamSourceResolved();
            if (m_nPictureSize == 1)
            {
                // A tie line is just a stage on the way, so three labels are drawn: the target,
                // the tie line and the source upstream of it. Otherwise two are enough.
                if (x && x->IsTieLine())
                {
                    CAsset_LcdButtonBitmap::RenderText(pixels, -1, 30, 10, label(t));
                    clearRows(12, 22);
                    CAsset_LcdButtonBitmap::RenderText(pixels, -1, 21, 8, label(x));
                    if (upstream)
                        CAsset_LcdButtonBitmap::RenderText(pixels, -1, 11, 11, label(upstream));
                }
                else if (x)
                {
                    CAsset_LcdButtonBitmap::RenderText(pixels, -1, 11, 11, label(t));
                    CAsset_LcdButtonBitmap::RenderText(pixels, -1, 32, 20, label(x));
                }
            }
            else
            {
                // The same arrangement for the other picture sizes, with the small font and rows
                // that fit them.
                CAsset_LcdButtonBitmap::DrawSmallText(pixels, -1, 17, label(t));
                if (x && x->IsTieLine())
                {
                    clearRows(8, 15);
                    CAsset_LcdButtonBitmap::DrawSmallText(pixels, -1, 9, label(x));
                    if (upstream)
                        CAsset_LcdButtonBitmap::DrawSmallText(pixels, -1, 1, label(upstream));
                }
                else if (x)
                    CAsset_LcdButtonBitmap::DrawSmallText(pixels, -1, 1, label(x));
            }
            // Shared through the configuration's pool: an equal drawing is the picture the key has.
            work.picture = work.key->SetGeneratedPicture(m_nPictureSize, drawn);
        }
    }
    // Without a picture the lamp word does not matter, since RefreshKey turns it off.
    if (work.picture)
        work.lamp = 21;
}

// The first kind of attachment found decides the lamp: a GPI, then a node, then the component
// under control. The boolean state at the end can override all three.
void CSerial_S101_Slave_QW15xx::ControlRule(CPanel_Context& context, SRefreshKey& work)
{
    CPanel_Button* k = work.key;
    CPanel_Scope& scope = *work.scope;
    uint16_t& h = work.lamp;
    h = KeyColour(3, false, k);
    CMatrix_Component* attached = context.GetAttachedComponent(k);
    CMatrix_Component* gpi = context.GetAttachedGpi(k);
    if (gpi)
    {
        // Looks for an output whose inputs are being assigned. While there is one, the GPI keys
        // show membership instead of their level.
        IGpiControl* pending =
            scope.m_nPendingFunction == eeKey_AssignGpisToGpo ? AsGpiControl(scope.m_pPendingGpi.Get()) : nullptr;
        if (pending)
        {
            // 17 for an input already bound to the pending output, 12 for the others.
            h = 12;
            for (CMatrix_Component* item : pending->GetBindingItems(true))
                if (pending->GetBindingTarget(item) == gpi)
                    h = 17;
        }
        else if (const IGpi* level = AsGpi(gpi); level && level->GetState())
            h = KeyColour(4, true, k);
    }
    else if (CmNode* node = context.GetAttachedNode(k))
    {
        CmSignal* source = node->GetSource();
        CmSignal* target = node->GetTarget();
        if (k->TestFlags(qw15xx_refresh_detail::kFlagSourcePicture) && source)
            work.picture = source->GetSourceKeyBitmap(m_nPictureSize);
        // A node that is on counts as active even if its source could not be switched now; the 12
        // is for a node that is off and lacks an end or cannot connect the two.
        if (node->GetState())
            h = KeyColour(4, true, k);
        else if (!target || !source || !target->CanBeFedBy(source))
            h = 12;
    }
    else if (attached && attached == context.GetControlComponent())
        h = KeyColour(4, true, k);
    auto* parameter = dynamic_cast<CGadget_Parameter*>(attached);
    // Applies with the key's flag or to a trigger parameter. If the component has no boolean
    // state, the lamp found above stays.
    if (k->TestFlags(qw15xx_refresh_detail::kFlagStateIsActive) || (parameter && parameter->IsTrigger()))
        if (const auto* state = dynamic_cast<const IBooleanState*>(attached))
            h = state->GetState() ? KeyColour(4, true, k) : KeyColour(5, false, k);
    work.ledFromLamp = true;
}

// q is the target whose queue is shown and r the source the key stands for. The low digit of the
// parameter picks r, bit 0x80 enables the alert, and bits 0xF00 choose which condition lights the
// key. Without q nothing changes.
void CSerial_S101_Slave_QW15xx::QueueControlRule(CPanel_Context& context, SRefreshKey& work)
{
    CPanel_Button* k = work.key;
    CmSignal* q = nullptr;
    CmSignal* r = nullptr;
    if (CmNode* node = context.GetAttachedNode(k))
    {
        q = node->GetTarget();
        r = node->GetSource();
    }
    else
        q = work.attached;
    if (!q)
        return;
    const uint64_t parameter = k->GetParameter();
    const int32_t m = static_cast<int32_t>(parameter & 0xF);
    const bool noBlink = k->TestFlags(qw15xx_refresh_detail::kFlagNoBlink);
    bool blink = false;
    if (m != 0)
    {
        // Digit 1 is the source on air, and from 2 on it is a queue position: 2 is the first
        // waiting source, 3 the second. 0 keeps the source of the attached node, if there is one.
        r = m == 1 ? q->GetUpstreamSourceResolved() : q->GetQueuedSource(m - 2);
        // The same offset gives -1 for the source on air, so the renderer can tell it from the
        // queue positions.
        if (r)
            work.picture = q->RenderQueueKeyBitmap(m - 2, m_nPictureSize);
        // The alert blinks on the on-air key, and on the first queue key if nothing waits there;
        // that key gets a picture although it has no source.
        if ((parameter & 0x80) && q->IsEmptyAlertSet())
        {
            if (m == 1)
                blink = true;
            else if (m == 2 && !r)
            {
                work.picture = q->RenderQueueKeyBitmap(0, m_nPictureSize);
                blink = true;
            }
        }
    }
    CmSignal* linked = q->GetAcknowledgedSource();
    // A source counts as on air at any stage of the path: resolved upstream, direct or origin.
    const bool onAir = r && (r == q->GetUpstreamSourceResolved() || r == q->GetSource() || r == q->GetOriginSource(false));
    const bool queued = r && !onAir && q->IsRequestQueued(r);
    // If a source has been acknowledged, the first in the queue is treated as linked too, even if
    // it is a different one.
    const bool isLinked = r && (r == linked || (linked && r == q->GetQueuedSource(0)));
    // On air with nothing waiting and nothing acknowledged.
    const bool idle = onAir && !q->HasQueuedRequests() && !linked;
    const uint16_t active = KeyColour(4, true, k);
    uint16_t& h = work.lamp;
    // A single bit limits the key to one condition and lights it without blinking of its own.
    // Other values, such as 0 or the combination 0x300, take the default branch.
    switch (parameter & 0xF00)
    {
    case 0x100:
        if (isLinked)
            h = active;
        break;
    case 0x200:
        if (idle)
            h = active;
        break;
    case 0x400:
        if (queued)
            h = active;
        break;
    case 0x800:
        if (!queued && !onAir)
            h = active;
        break;
    default:
        // On air is lit and blinks when nothing follows, linked is lit and blinks, and a queued
        // source blinks with the start lamp. The key's flag stops these but not the alert set
        // above.
        if (onAir)
        {
            h = active;
            blink |= idle && !noBlink;
        }
        else if (isLinked)
        {
            h = active;
            blink |= !noBlink;
        }
        else
            blink |= queued && !noBlink;
        break;
    }
    // Added to whatever word was chosen, so the colour stays as it is.
    if (blink)
        h |= qw15xx::kBlink;
}

// Serves keys that each show one entry of a list spread over several keys. GetSlotContent is given
// the list's length and returns the entry for this key or one of the special values, which paging
// handles. If the data object is missing, the key keeps its own picture and the start lamp.
void CSerial_S101_Slave_QW15xx::EntryListRule(CPanel_Context& context, SRefreshKey& work)
{
    (void)context;
    CPanel_Button* k = work.key;
    CPanel_Scope& scope = *work.scope;
    uint16_t& h = work.lamp;
    // Returns true if entry was one of the special values and the picture is settled; the lamp
    // then stays as it started. False means a real entry or kSingleKey, which the callers treat
    // themselves.
    const auto paging = [&](int32_t entry) -> bool {
        if (entry == CPanel_ScopeData::kPreviousPage)
            work.picture = NamedPicture(k, ".left");
        else if (entry == CPanel_ScopeData::kNextPage)
            work.picture = NamedPicture(k, ".right");
        else if (entry == CPanel_ScopeData::kShowsNothing)
            work.picture = nullptr;
        else
            return false;
        return true;
    };
    switch (work.function)
    {
    case eeKey_TargetOfSource:
    {
        auto* data = DynamicDowncast<CPanel_ScopeData_TargetOfSource>(k->GetScopeData());
        CmSignal_State* state = work.attached ? work.attached->GetState() : nullptr;
        if (!data || !state)
            return;
        // The fed targets are updated in the same call that supplies their number, so the reads by
        // index below match the list.
        const int32_t entry = data->GetSlotContent(k, state->UpdateFedTargets());
        CmSignal* fed = nullptr;
        // One key for the whole list: its picture is drawn by the state itself, while the lamp
        // follows the first target.
        if (entry == CPanel_ScopeData::kSingleKey)
        {
            work.picture = state->RenderFedTargetKeyBitmap(m_nPictureSize, 0);
            fed = state->GetFedTargetAt(0);
        }
        else if (!paging(entry))
        {
            fed = state->GetFedTargetAt(entry);
            work.picture = fed && fed->GetState() ? fed->GetState()->RenderTargetKeyBitmap(m_nPictureSize) : nullptr;
            if (!fed)
                h = 18;
        }
        // Tie line comes before locked, and locked before the current target. 18 also stands for
        // an entry with no target behind it.
        if (fed)
            h = fed->IsTieLine() ? 18 : fed->IsLocked() ? 19 : fed == work.target ? 20 : h;
        return;
    }
    case eeKey_MultiTarget:
    {
        const uint64_t parameter = k->GetParameter();
        // With bit 31 the key is a switch for the mode, not a list entry: it shows whether the
        // scope has several targets.
        if (parameter & (1ull << 31))
        {
            if (scope.IsMulti())
                h = KeyColour(4, true, k);
            return;
        }
        auto* data = DynamicDowncast<CPanel_ScopeData_MultiTarget>(k->GetScopeData());
        if (!data)
            return;
        // Bit 29 lists the candidates to choose from; without it the key lists the targets already
        // chosen.
        const bool candidates = (parameter & (1ull << 29)) != 0;
        int32_t entry = data->GetSlotContent(k, candidates ? scope.GetCandidateCount() : scope.GetTargetCount());
        // A single key shows the first entry.
        if (entry == CPanel_ScopeData::kSingleKey)
            entry = 0;
        if (paging(entry))
            return;
        CmSignal* shown = candidates ? scope.GetCandidateAt(entry) : scope.GetTargetAt(entry);
        work.picture = shown && shown->GetState() ? shown->GetState()->RenderLockKeyBitmap(m_nPictureSize, true) : nullptr;
        // In the list of chosen targets each key is active by definition; among the candidates
        // just the selected ones are.
        if (!candidates || scope.IsTargetSelected(shown))
            h = KeyColour(4, true, k);
        return;
    }
    default:
    {
        auto* data = DynamicDowncast<CPanel_ScopeData_RotateSignal>(k->GetScopeData());
        if (!data)
            return;
        // Must come before GetSignalCount and GetAt, as the list depends on the scope's current
        // target.
        data->Rebuild(work.target);
        const int32_t entry = data->GetSlotContent(k, data->GetSignalCount());
        // With a single key there is no room for a list, so it becomes an arrow.
        if (entry == CPanel_ScopeData::kSingleKey)
        {
            work.picture = NamedPicture(k, ".right");
            return;
        }
        if (paging(entry))
            return;
        CmSignal* x = data->GetAt(entry);
        CmSignal_State* state = x ? x->GetState() : nullptr;
        // An entry without a signal goes dark instead of keeping the key's own picture.
        if (!x)
        {
            work.picture = nullptr;
            return;
        }
        if (work.function == eeKey_RotateTargets)
        {
            // Modes 1 and 2 (mode + 1 is 2 or 3) show the picture with the lock state, mode 0 the
            // plain target picture.
            work.picture = state ? ((work.mode + 1) & 2 ? state->RenderLockKeyBitmap(m_nPictureSize, true)
                                                        : state->RenderTargetKeyBitmap(m_nPictureSize))
                                 : nullptr;
            h = x == work.target ? 20 : 17;
        }
        else
        {
            work.picture = state ? state->RenderSourceKeyBitmap(m_nPictureSize) : nullptr;
            // Passes false, so the targets-of-source display and the keep-lamp flag do not alter
            // the lamp of a rotating source.
            h = SourceLamp(context, work, x, false);
        }
        return;
    }
    }
}
