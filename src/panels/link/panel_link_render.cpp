// The render pass of the panel link: what every key of the bound panel shows, compared with what
// the driver sent last (its key records), and the differences sent in one render message.
//
// Groups: scope 0's keys first, then the keys of each further scope in the order of its first
// slot; each group under its scope node. Within a key node the elements keep the order the panel
// expects: head (slot, Mimic key, function), layout definitions, layout texts, rectangle,
// attachment, picture, label, class and lock text, colours, key properties.

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

#include "comm/express.h"
#include "core/checksum.h"
#include "core/shared_resource.h"
#include "document/matrix_document.h"
#include "gadgets/gadget_numbers.h"
#include "gadgets/gadget_parameter.h"
#include "model/matrix.h"
#include "model/node.h"
#include "model/signal.h"
#include "model/signal_state.h"
#include "panels/button_bitmap.h"
#include "panels/link/panel_link.h"
#include "panels/link/panel_link_key_work.h"
#include "panels/link/panel_link_tags.h"
#include "panels/model/key_function.h"
#include "panels/model/page_item.h"
#include "panels/model/panel.h"
#include "panels/model/panel_button.h"
#include "panels/model/panel_page.h"
#include "platform/guid.h"
#include "timing/count_timer.h"

namespace panel_link_render_detail {

using namespace panel_link_tags;

// This value has bit 0x80 set, the bit EmitKey reads as blinking, so it must be excluded there
// before the bit is tested.
constexpr uint8_t kNoKrpColour = 0xFF;

/// The second line of a key's picture-file text.
std::string SecondLine(const std::string& files)
{
    // For "a.png\nb.png\r\nc.png" the breaks are at 5 and 12, so six characters from position 6
    // are taken, "b.png\r", and the trailing carriage return is dropped. A text without a line
    // break has no second line and gives an empty string.
    const size_t first = files.find('\n');
    if (first == std::string::npos)
        return {};
    const size_t second = files.find('\n', first + 1);
    std::string line = files.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

// Stores the value and tells whether it differed. Callers join several calls with | rather than
// ||, because a short circuit would skip later stores and leave old values in the key record, to
// be reported as changes in a later pass.
template <class T>
bool Assign(T& stored, const T& value)
{
    if (stored == value)
        return false;
    stored = value;
    return true;
}

}  // namespace panel_link_render_detail

// ---- the key under work --------------------------------------------------------------------------------

CExpressNode* CSerial_S101_Slave_tqzPanel::CreateKeyNode(SKeyWork& work)
{
    using namespace panel_link_tags;
    // Creates the node on first need and returns the same one afterwards, so a key without
    // differences adds nothing to the message. The function is read from the key record, which is
    // why RenderKey stores the new function before anything can ask for the node.
    if (!work.node)
    {
        // For a mimicking slot the node stands for the Mimic key placed there, and the key whose
        // content it shows goes into the mimic reference. Otherwise the node stands for the key
        // itself and that reference is null.
        CPanel_Button* shown = work.mimicking ? work.mimicking : work.key;
        work.node = new CExpressNode(work.parent, eeTag_Key, shown);
        work.node->AddFlag(eeTag_KeySlot, static_cast<uint32_t>(work.slot));
        work.node->AddComponentReference(eeTag_KeyMimic, work.mimicking ? work.key : nullptr);
        work.node->AddFlag(eeTag_KeyFunction, static_cast<uint32_t>(work.state->nFunction));
    }
    return work.node;
}

// The markup travels once, inside the node of the first key that uses the layout; later users send
// just the number. Announcing a layout creates the key node, which in turn makes RenderKey report
// a change, so the definition cannot stay behind in an unsent tree.
int32_t CSerial_S101_Slave_tqzPanel::RegisterTextLayout(SKeyWork& work, const TextLayoutDefinition& definition)
{
    std::shared_ptr<LayoutHandle> handle;
    if (AcquireLayoutHandle(handle, definition))
    {
        auto* announced = new CExpressNode(CreateKeyNode(work), panel_link_tags::eeTag_LayoutDefinition,
                                           static_cast<uint32_t>(handle->m_nId));
        announced->AddText(panel_link_tags::eeTag_LayoutMarkup, definition.markup);
    }
    return handle->m_nId;
}

// True means the layout is new and the caller has to announce it. The name alone decides: a
// definition with a known name gets the existing handle, whatever its markup.
bool CSerial_S101_Slave_tqzPanel::AcquireLayoutHandle(std::shared_ptr<LayoutHandle>& out,
                                                      const TextLayoutDefinition& definition)
{
    const auto found = m_mapTextLayouts.find(definition.name);
    if (found != m_mapTextLayouts.end())
    {
        out = found->second;
        return false;
    }
    // Numbers start at 1, leaving 0 for "no layout" as ResetKeyTexts sets it. They follow from the
    // map's size, so removing a single entry would hand out a number twice. The handle keeps the
    // address of the definition, which therefore has to outlive it.
    out = std::make_shared<LayoutHandle>(LayoutHandle{&definition, static_cast<int32_t>(m_mapTextLayouts.size() + 1)});
    m_mapTextLayouts.emplace(definition.name, out);
    return true;
}

// ---- label and lock helpers ------------------------------------------------------------------------------

std::string CSerial_S101_Slave_tqzPanel::GetSignalLabel(const CmSignal* signal, int32_t mode, int32_t number)
{
    if (!signal || number == 0)
        return {};
    // An empty label of the wanted number falls back to label 1, so a signal without a third label
    // shows its first one. Number 0 means no label at all and has no such fallback.
    std::string text = signal->GetLabelText(mode, number);
    return text.empty() ? signal->GetLabelText(mode, 1) : text;
}

int32_t CSerial_S101_Slave_tqzPanel::EffectiveLabelNumber(int32_t number, bool labelsWanted)
{
    // (0, true) gives 1, (0, false) gives 0, and 3 stays 3 either way: a panel that draws its
    // labels itself gets the first label where the key asks for none.
    return number == 0 && labelsWanted ? 1 : number;
}

int32_t CSerial_S101_Slave_tqzPanel::GetLockBits(const CmSignal* signal, bool sourceRow)
{
    if (!signal)
        return 0;
    if (sourceRow)
        return 0;  // plain signals with their option are not modelled: no "P"
    // Bit 0 is the lock, printed as "L" by FormatLockBits; the bits for "P" and "U" are not
    // produced here.
    return signal->IsLocked() ? 1 : 0;
}

// Joins the letters of the set bits with commas, and the holder goes with the lock letter alone.
// Bits 5 with holder "Desk 2" give "L:Desk 2,U"; bits 3 without a holder give "L,P"; 0 gives an
// empty text.
std::string CSerial_S101_Slave_tqzPanel::FormatLockBits(int32_t bits, const std::string& holder)
{
    static constexpr const char* kLetters[3] = {"L", "P", "U"};
    std::string text;
    for (int bit = 0; bit < 3; ++bit)
    {
        if (!(bits & (1 << bit)))
            continue;
        if (!text.empty())
            text += ',';
        text += bit == 0 && !holder.empty() ? "L:" + holder : kLetters[bit];
    }
    return text;
}

// ---- the pass --------------------------------------------------------------------------------------------

void CSerial_S101_Slave_tqzPanel::RenderPanel()
{
    CPanel_Context* context = GetContext();
    CPanel* panel = context ? context->GetPanel() : nullptr;
    if (panel && context->HasChanged(m_nRenderedChangeCount))
        RenderChanges(*context, *panel);
    // These two calls stand outside the condition: waiting pictures have to leave, and a queue
    // dropped by SetRedundancyState has to be made again, even when the panel has not changed or
    // no context is bound.
    FlushPictureUploads();
    EnsureNotificationQueue();
}

// Builds the whole tree while bringing the records up to date, then sends it if anything differed.
// A tree that is dropped loses nothing, since the records already matched what it described.
void CSerial_S101_Slave_tqzPanel::RenderChanges(CPanel_Context& context, CPanel& panel)
{
    using namespace panel_link_tags;
    const int32_t count = panel.GetItemCount();
    // The records must reach their full number before the loops: done is sized from them, and each
    // SKeyWork holds a pointer into them that growth during the pass could invalidate.
    GrowKeyStates(count);
    CExpress tree;
    CExpressNode* root = AddPanelNode(tree, context, panel);
    std::vector<uint8_t> done(m_KeyStates.size(), 0);
    m_TimerKeys.clear();
    bool changed = false;
    CmSignal* mainTarget = nullptr;

    // Groups: scope 0 first, then the scope of each first slot not yet done.
    const auto renderGroup = [&](CPanel_Scope* scope) {
        // An item without a scope is in no group; its slot stays undone and is blanked further
        // down.
        if (!scope)
            return;
        CExpressNode* scopeNode = nullptr;
        for (int32_t i = 0; i < count && i < GetKeyStateCount(); ++i)
        {
            CPanel_Item* item = panel.PeekItem(i);
            if (done[static_cast<size_t>(i)] || !item || !item->GetFlag216() || context.GetScopeOfItem(item) != scope)
                continue;
            done[static_cast<size_t>(i)] = 1;
            // The scope node is made for the first key that belongs to the scope, changed or not,
            // so a scope without keys leaves no node. Its signals therefore accompany the key
            // differences below it.
            if (!scopeNode)
            {
                scopeNode = new CExpressNode(root, eeTag_Scope, static_cast<uint32_t>(scope->m_nIndex));
                scopeNode->AddComponentReference(eeTag_ScopeTarget, scope->GetTarget());
                scopeNode->AddComponentReference(eeTag_ScopeSource, scope->GetSource());
                scopeNode->AddComponentReference(eeTag_ScopeCurrentSource, scope->GetCurrentSource());
                scopeNode->AddComponentReference(eeTag_ScopeCurrentSource2, scope->GetCurrentSource());
            }
            SKeyWork work;
            work.parent = scopeNode;
            work.slot = i;
            work.state = &m_KeyStates[static_cast<size_t>(i)];
            work.scope = scope;
            // The call is the right side of |=, so the key is rendered even when an earlier one
            // has already set the flag.
            changed |= RenderKey(context, panel, *item, work);
        }
    };
    CPanel_Scope* first = context.GetScope(0);
    if (first)
        mainTarget = first->GetTarget();
    renderGroup(first);
    // With slots 0 to 3 in scopes 0, 1, 0 and 2, the first group took slots 0 and 2; here slot 1
    // opens scope 1 and slot 3 opens scope 2. A group takes all slots of its scope at once, so
    // later ones are already done when the loop reaches them.
    for (int32_t i = 0; i < count && i < GetKeyStateCount(); ++i)
        if (!done[static_cast<size_t>(i)])
            if (CPanel_Item* item = panel.PeekItem(i); item && item->GetFlag216())
                renderGroup(context.GetScopeOfItem(item));

    // Slots outside every group are blank.
    for (int32_t i = 0; i < GetKeyStateCount(); ++i)
    {
        // This runs over the records, not the items. With 12 records and a panel of 8 items, slots
        // 8 to 11 are cleared too, so keys of a larger panel shown before do not remain.
        if (static_cast<size_t>(i) < done.size() && done[static_cast<size_t>(i)])
            continue;
        KeyState& state = m_KeyStates[static_cast<size_t>(i)];
        const bool blanked = (state.pKey != nullptr) | (state.nPictureSlot != 0) | (state.nFunction != eeKey_Blank);
        state.pKey = nullptr;
        state.nPictureSlot = 0;
        state.nFunction = eeKey_Blank;
        // The node goes out on the change to blank; a slot that was blank already adds nothing. It
        // has no component and carries just the slot number.
        if (blanked)
        {
            changed = true;
            auto* node = new CExpressNode(root, eeTag_Key, static_cast<const CMatrix_Component*>(nullptr));
            node->AddFlag(eeTag_KeySlot, static_cast<uint32_t>(i));
        }
    }

    changed |= RenderPageItems(*root, context, panel);
    const std::array<int32_t, 2> size{panel.GetWidth(), panel.GetHeight()};
    // These values are part of the panel node, which is in the tree already; recording them here
    // decides whether they alone are reason enough to send it.
    changed |= panel_link_render_detail::Assign(m_bStorageBound, context.IsRecording());
    changed |= panel_link_render_detail::Assign(m_sizePanel, size);
    // A forced render is used up by the pass that sees it: any non-zero value sends the tree even
    // if no key differs. This is how paths are repeated after a signal on them changed.
    changed |= std::exchange(m_nForceRender, 0) != 0;
    if (changed)
        SendChanges(tree, context, panel, mainTarget);
    // Timers go in a message of their own after the changes, in each pass that gets here, even if
    // the tree above was not sent.
    SendTimerKeys(context, m_TimerKeys);
}

void CSerial_S101_Slave_tqzPanel::SendChanges(CExpress& tree, CPanel_Context& context, CPanel& panel,
                                              CmSignal* mainTarget)
{
    // Both requests are one-shot: the exchange reads and clears them, so the next message does not
    // repeat the work.
    if (std::exchange(m_bFlushPicturesFirst, false))
        FlushPictureUploads();
    if (std::exchange(m_bDocumentNodeWanted, false))
        AddLabelTypesNode(tree);
    // The order matters. The paths add references to the tree, the export then describes
    // referenced components, and uploads are flushed ahead of the message because its key nodes
    // name picture slots.
    RenderVisualLinks(tree, context, panel, mainTarget);
    ExportReferencedComponents(tree);
    FlushPictureUploads();
    SendRenderMessage(tree);
}

/// The key pipeline for one slot; true when the key changed anything.
bool CSerial_S101_Slave_tqzPanel::RenderKey(CPanel_Context& context, CPanel& panel, CPanel_Item& item, SKeyWork& work)
{
    using namespace panel_link_tags;
    using panel_link_render_detail::Assign;
    // Works in three steps: decide which key the slot shows, gather what it looks like in the work
    // record, then store each value in the key record and flag what differed. The flags tell
    // EmitKey which parts to write.
    KeyState& s = *work.state;
    const bool rendersLabels = panel.SoftPanelRendersLabels();
    work.rendersLabels = rendersLabels;

    CPanel_Button* k = item.GetKey(work.scope->m_nPage, true);
    int32_t f = eeKey_Blank;
    if (k)
    {
        f = k->GetEffectiveFunction();
        // A Mimic key has three cases. The one the context is currently choosing for shows itself
        // with class "blink"; one with another effective function and an attached button shows
        // that button; any other is treated like an ordinary key.
        if (k->GetFunction() == eeKey_Mimic)
        {
            if (context.GetMimicKey() == k)
            {
                work.classText = "blink";
                f = eeKey_Mimic;
            }
            else if (f != eeKey_Mimic)
                if (CPanel_Button* shown = context.GetAttachedButton(k))
                {
                    // From here on k is the key being shown and mimicking is the one in the slot.
                    // Function, visibility, colours and texts come from the former, the node's
                    // identity from the latter.
                    work.mimicking = k;
                    k = shown;
                    f = k->GetEffectiveFunction();
                }
        }
        // An invisible key is sent as blank, though work.key still points to it; code below
        // therefore tests the function and not just the pointer.
        if (!k->IsVisible(&context))
            f = eeKey_Blank;
    }
    work.key = k;
    // This has to precede every use of CreateKeyNode, which writes the recorded function into the
    // head of the node.
    if (Assign(s.nFunction, f))
    {
        work.functionChanged = true;
        if (!k)
            ResetKeyTexts(s);
    }

    if (f != eeKey_Blank)
    {
        const SPanelRect& r = item.GetRect();
        const std::array<int32_t, 4> rect{r.left, r.top, r.right, r.bottom};
        // The comparison must come before the copy, which overwrites the rectangle sent last.
        work.rect = !std::equal(rect.begin(), rect.end(), s.rcKey);
        std::copy(rect.begin(), rect.end(), s.rcKey);
        work.pictureComponent = k->GetKeyPicture(&context, m_nPictureKind, 0);
        CMatrix_Component* display = nullptr;
        // A script variable named "Display" takes precedence over the component the context
        // attaches to the key. If the result is not a signal, the cast below gives null and the
        // label stays empty.
        work.attached = context.GetScriptVariable(k, "Display", display) ? display : context.GetAttachedComponent(k);
        auto* signal = dynamic_cast<CmSignal*>(work.attached);
        const int32_t number = EffectiveLabelNumber(k->GetPreferredLabel(), rendersLabels);
        if (number != 0)
            work.labelText = GetSignalLabel(signal, 0, number);

        CMatrix_Component* shownKey = work.mimicking ? work.mimicking : k;
        // Another key in the slot, or another key behind the Mimic key, makes everything go out
        // again. Clearing the texts first lets the layout comparisons further down find a
        // difference for any non-empty value.
        if (Assign(s.pKey, shownKey) | Assign(s.pMimicKey, work.mimicking ? static_cast<CMatrix_Component*>(k) : nullptr))
        {
            work.fullResend = true;
            ResetKeyTexts(s);
        }
        work.properties |= Assign(s.nFlags, k->GetFlags());
        // A moved change count resends the whole key, whereas changed flags, panel text or picture
        // name resend the colour and property parts.
        work.fullResend |= Assign(s.nKeySerial, static_cast<int32_t>(k->GetChangeCount()));
        work.properties |= Assign(s.strPanelText, k->GetPanelText());
        if (Assign(s.strPictureName, panel_link_render_detail::SecondLine(k->GetPictureFiles())))
        {
            // The panel resource of the picture file, looked up when the name changes.
            work.properties = true;
            s.spFaceResource = s.strPictureName.empty() ? nullptr : CxSharedResource::Get(s.strPictureName);
        }
        // These are starting values. They are compared with the records after ApplyStateRule and
        // ApplyModifiers have had the work record, so what is stored and sent is the final
        // appearance and not an intermediate one.
        work.colour[0] = k->GetNormalText();
        work.colour[1] = k->GetNormalBackground();
        work.colour[2] = k->GetActiveText();
        work.colour[3] = k->GetActiveBackground();

        ApplyStateRule(context, work, f, signal, number);
        ApplyModifiers(context, work, signal);

        work.picture |= Assign(s.pPicture, work.pictureComponent) | Assign(s.nPictureSlot, work.pictureSlot);
        work.attachment |= Assign(s.pAttachment, work.attached);
        work.cls |= Assign(s.strClass, work.classText);
        // A panel that does not draw its labels gets no lock bits, which also keeps the lock text
        // from being formatted for it.
        const int32_t lockBits = rendersLabels ? work.lockBits : 0;
        if (Assign(s.nLockBits, lockBits))
            work.cls |= Assign(s.strLockText, FormatLockBits(lockBits, work.lockHolder));
        work.label |= Assign(s.strLabel, work.labelText);
        if (rendersLabels)
        {
            // Layout texts are written here and not in EmitKey because the panel expects them
            // ahead of the rectangle, the first part EmitKey adds after the head.
            if (Assign(s.strLayoutText, work.layoutText))
                CreateKeyNode(work)->AddText(eeTag_LayoutText, s.strLayoutText);
            if (Assign(s.nLayoutId, work.layoutId))
                CreateKeyNode(work)->AddFlag(eeTag_LayoutId, static_cast<uint32_t>(s.nLayoutId));
            if (Assign(s.strLockHolder, work.lockHolder))
                CreateKeyNode(work)->AddText(eeTag_LockHolder, s.strLockHolder);
        }
        work.colours |= Assign(s.clrNormalText, work.colour[0]) | Assign(s.clrNormalBackground, work.colour[1]) |
                        Assign(s.clrActiveText, work.colour[2]) | Assign(s.clrActiveBackground, work.colour[3]);
    }
    // The lamp depends on function, class and the key's own colours; a change of those colours
    // reaches it through the key's change count, which sets fullResend.
    if (work.functionChanged || work.cls || work.fullResend)
        SetSlotLamp(work);
    EmitKey(work);
    // An existing node means that some part was written, including the bare node of a slot that
    // turned blank.
    return work.fullResend || work.node != nullptr;
}

/// A slot on a peripheral module shows its key: the normal background for the empty class, the
/// active background (on) for an active one, dark otherwise; the key's own colours.
void CSerial_S101_Slave_tqzPanel::SetSlotLamp(const SKeyWork& work)
{
    uint32_t colour = 0;
    bool active = false;
    if (work.state->nFunction != eeKey_Blank && work.key)
    {
        // A class such as "blink" is neither empty nor active, so the colour stays 0 and the lamp
        // dark, just as for a blank slot.
        if (work.classText.empty())
            colour = work.key->GetNormalBackground();
        else if (panel_link_key_work::Contains(work.classText, "active"))
        {
            active = true;
            colour = work.key->GetActiveBackground();
        }
    }
    SetPeripheralKeyLamp(static_cast<uint16_t>(work.slot), colour, active);
}

// Clears records so that the next comparison finds a difference, without sending anything itself.
// RenderKey calls it before comparing the layout texts, so the effect shows in the same pass.
void CSerial_S101_Slave_tqzPanel::ResetKeyTexts(KeyState& state)
{
    state.bHadParameter = false;
    state.strLayoutText.clear();
    state.strLockHolder.clear();
    state.nLayoutId = 0;
}

void CSerial_S101_Slave_tqzPanel::EmitKey(SKeyWork& work)
{
    using namespace panel_link_tags;
    // Writes the parts in the fixed order the panel expects, each when its own flag or a full
    // resend asks for it. The layout parts may be in the node already, so parts have to be
    // appended and not rearranged.
    const KeyState& s = *work.state;
    const bool full = work.fullResend;
    // A blank key ends here: its node has no component and no function, just the slot, and it is
    // sent when the key turned blank or on a full resend.
    if (s.nFunction == eeKey_Blank)
    {
        if (work.functionChanged || full)
        {
            work.node = new CExpressNode(work.parent, eeTag_Key, static_cast<const CMatrix_Component*>(nullptr));
            work.node->AddFlag(eeTag_KeySlot, static_cast<uint32_t>(work.slot));
        }
        return;
    }
    // A change of function needs the head alone, because the function is part of it.
    if (work.functionChanged || full)
        CreateKeyNode(work);
    if (work.rect || full)
        CreateKeyNode(work)->AddRect(eeTag_KeyRect, SExpressRect{s.rcKey[0], s.rcKey[1], s.rcKey[2], s.rcKey[3]});
    if (work.attachment || full)
        CreateKeyNode(work)->AddComponentReference(eeTag_KeyAttachment, work.attached);
    if (work.picture || full)
    {
        // CreateKeyNode has to come first in a block; the lines after it may then use work.node
        // directly.
        CreateKeyNode(work)->AddComponentReference(eeTag_KeyPicture, work.pictureComponent);
        work.node->AddFlag(eeTag_KeyPictureSlot, s.nPictureSlot);
    }
    // This function sends the name and the numbered label as two texts in place of the single
    // label. Without induced texts nothing is written, not even on a full resend.
    if ((work.label || full) && s.nFunction == eeKey_InduceLabelText)
    {
        if (work.sendsInducedTexts)
        {
            CreateKeyNode(work)->AddText(eeTag_KeyLabelOrName, work.inducedName);
            work.node->AddText(eeTag_KeyLabelOfNumber, work.inducedLabel);
        }
    }
    else if (work.label || full)
        CreateKeyNode(work)->AddText(eeTag_KeyLabel, s.strLabel);
    if (work.cls || full)
    {
        CreateKeyNode(work)->AddText(eeTag_KeyClass, s.strClass);
        work.node->AddText(eeTag_KeyLockText, s.strLockText);
    }
    // Changed properties also resend the four colours, but changed colours alone do not resend the
    // properties.
    if (work.colours || work.properties || full)
    {
        CreateKeyNode(work)->AddColor(eeTag_NormalText, s.clrNormalText);
        work.node->AddColor(eeTag_NormalBackground, s.clrNormalBackground);
        work.node->AddColor(eeTag_ActiveText, s.clrActiveText);
        work.node->AddColor(eeTag_ActiveBackground, s.clrActiveBackground);
    }
    if ((work.properties || full) && work.key)
    {
        CPanel_Button* k = work.key;
        CExpressNode* node = CreateKeyNode(work);
        node->AddText(eeTag_PanelText, s.strPanelText);
        node->AddInteger(eeTag_KeyStyle, static_cast<int32_t>((s.nFlags & panel_link_key_work::kFlagStyleMask) >> 16));
        node->AddByte(eeTag_InlineEditing, s.nFlags & panel_link_key_work::kFlagInlineEditing ? 1 : 0);
        node->AddByte(eeTag_OverlayPicture, s.nFlags & panel_link_key_work::kFlagOverlayAssignedPicture ? 1 : 0);
        node->AddFlag(eeTag_StretchOverlay, s.nFlags & panel_link_key_work::kFlagStretchOverlay ? 1 : 0);
        // Opacities have no record of their own, so a new value travels when another property
        // changed or the key's change count moved. The blink bytes below are read from the key in
        // the same way.
        node->AddFlag(eeTag_NormalOpacity, static_cast<uint32_t>(k->GetNormalOpacity()));
        node->AddFlag(eeTag_ActiveOpacity, static_cast<uint32_t>(k->GetActiveOpacity()));
        node->AddText(eeTag_PictureFile, s.strPictureName);
        // The same tag is used twice: first for the file name as text, then for a node about the
        // loaded resource. Number 0 says there is none, and the time stamp is then left out.
        auto* resource = new CExpressNode(node, eeTag_PictureFile, static_cast<const CMatrix_Component*>(nullptr));
        // The number a download of the resource carries (1-based).
        resource->AddFlag(eeTag_ResourceNumber, s.spFaceResource ? static_cast<uint32_t>(s.spFaceResource->GetNumber()) : 0);
        if (s.spFaceResource)
            resource->AddQword(eeTag_ResourceStamp, s.spFaceResource->GetTime());
        // 0x85 blinks, 0x05 does not, and 0xFF does not either because it means no colour.
        const auto blink = [](uint8_t colour) -> uint8_t {
            return colour != panel_link_render_detail::kNoKrpColour && (colour & 0x80) ? 1 : 0;
        };
        node->AddByte(eeTag_NormalBlink, blink(k->GetNormalKrpColour()));
        node->AddByte(eeTag_ActiveBlink, blink(k->GetActiveKrpColour()));
    }
}

/// The gadget parameter a key shows: its value when it changed, its description when the
/// parameter or its definition changed; an empty node when it went away. The motor fader of the
/// slot follows.
///
///     0x1003 parameter: [0x2116 name] 0x2108 value, 0x2104 value text, [0x4000 writable,
///            0x4001 trigger, 0x4002 0, 0x216C factor, 0x2101 kind 1 enumeration / 2 number /
///            3 string, 0x2117 enumeration text (1, 3) or 0x2118 format, 0x2119, 0x211A (2)]
void CSerial_S101_Slave_tqzPanel::RenderParameter(SKeyWork& work, CGadget_Parameter* parameter)
{
    using namespace panel_link_tags;
    KeyState& s = *work.state;
    // Has to be worked out before the new pointer is stored below, since afterwards the two would
    // be equal.
    const bool changed = work.fullResend || s.pParameter != parameter;
    if (!parameter)
    {
        // With no parameter now and none before there is nothing to take back. A full resend still
        // writes the empty node, so that the panel's state is certain.
        if (!changed)
            return;
        CreateKeyNode(work);
        s.bHadParameter = false;
        s.pParameter = nullptr;
        new CExpressNode(work.node, eeTag_Parameter, static_cast<const CMatrix_Component*>(nullptr));
        SetMotorFader(work.slot, nullptr);
        return;
    }
    s.bHadParameter = true;
    CExpressNode* node = nullptr;
    // Makes the node on first use, with the name in front. Lines that follow a call to it may use
    // node directly.
    const auto parameterNode = [&] {
        if (!node)
        {
            node = new CExpressNode(CreateKeyNode(work), eeTag_Parameter, parameter);
            node->AddText(eeTag_ParameterName, parameter->GetDisplayName());
        }
        return node;
    };
    int32_t value = 0;
    parameter->GetEffectiveIntegerValue(value);
    // The store stands before || changed on purpose: the other way round, a changed parameter
    // would skip storing its value and be reported once more in the next pass. The fader moves in
    // the same case, so an unchanged value leaves it alone.
    if (panel_link_render_detail::Assign(s.nParameterValue, value) || changed)
    {
        parameterNode()->AddFlag(eeTag_ParameterValue, static_cast<uint32_t>(value));
        node->AddText(eeTag_ParameterText, parameter->GetValueText(value));
        SetMotorFader(work.slot, parameter);
    }
    const uint64_t stamp = parameter->GetDefinitionTime();
    // The single | stores both pointer and stamp. A value change on the same parameter with the
    // same definition stops here, having sent name, value and text without the description.
    if (!(panel_link_render_detail::Assign(s.pParameter, static_cast<CMatrix_Component*>(parameter)) |
          panel_link_render_detail::Assign(s.nParameterStamp, stamp)) &&
        !work.fullResend)
        return;
    // The node may not exist yet: a new definition with an unchanged value reaches this line
    // first.
    parameterNode()->AddByte(eeTag_ParameterWritable, parameter->IsWritable() ? 1 : 0);
    node->AddByte(eeTag_ParameterTrigger, parameter->IsTrigger() ? 1 : 0);
    node->AddByte(eeTag_ParameterReserved, 0);
    // The real factor is limited to the 32-bit range, because a plain cast of a larger value would
    // be undefined.
    node->AddFlag(eeTag_ParameterFactor, static_cast<uint32_t>(SaturateToInt32(parameter->GetRealFactor())));
    // The enumeration is tested first, so a string parameter that also has one is sent as kind 1.
    // The kind uses the same tag as a key's function.
    const uint32_t kind = parameter->HasEnumeration() ? 1 : parameter->IsString() ? 3 : 2;
    node->AddFlag(eeTag_KeyFunction, kind);
    if (kind != 2)
    {
        // Kinds 1 and 3 end with their enumeration text; format, minimum and maximum are sent for
        // numbers.
        node->AddText(eeTag_ParameterEnumeration, parameter->GetEnumTable().GetEnumerationText(kind == 3));
        return;
    }
    node->AddText(eeTag_ParameterFormat, parameter->GetFormat());
    node->AddFlag(eeTag_ParameterMinimum, static_cast<uint32_t>(parameter->GetIntegerMinimum()));
    node->AddFlag(eeTag_ParameterMaximum, static_cast<uint32_t>(parameter->GetIntegerMaximum()));
}

// ---- panel, document and component nodes ----------------------------------------------------------------------

CExpressNode* CSerial_S101_Slave_tqzPanel::AddPanelNode(CExpress& tree, CPanel_Context& context, CPanel& panel)
{
    using namespace panel_link_tags;
    // Runs at the start of a pass, before it is known whether anything changed, so it must leave
    // no record behind: comparing size and recording state is left to the end of RenderChanges.
    auto* node = new CExpressNode(&tree, eeTag_Panel, &panel);
    node->AddPair(eeTag_PanelSize, panel.GetWidth(), panel.GetHeight());
    if (HoldsConfiguration())
    {
        const std::array<uint8_t, 16> identity = platform::ToBytes(GetMatrix()->GetMatrix().GetConfigurationId());
        node->AddBytes16(eeTag_ConfigurationIdentity, identity.data());
    }
    else
        node->AddBytes16(eeTag_ConfigurationIdentity, nullptr);
    node->AddFlag(eeTag_PanelNumber, static_cast<uint32_t>(panel.GetPanelNumber()));
    node->AddByte(eeTag_Recording, context.IsRecording() ? 1 : 0);
    node->AddFlag(eeTag_SelectionStyle, static_cast<uint32_t>(panel.GetSelectionStyle()));
    return node;
}

void CSerial_S101_Slave_tqzPanel::AddLabelTypesNode(CExpressNode& parent)
{
    if (!HoldsConfiguration())
        return;
    const CMatrix& root = GetMatrix()->GetMatrix();
    auto* node = new CExpressNode(&parent, 0x1027, static_cast<const CMatrix_Component*>(nullptr));
    for (int32_t n = 0; n < CMatrix::GetLabelTypeCount(); ++n)
    {
        const std::string name = root.GetLabelTypeName(n, false);
        // Unnamed types are left out but keep their number: with "Long", "" and "Short" the nodes
        // carry 0 and 2.
        if (name.empty())
            continue;
        auto* type = new CExpressNode(node, 0x2103, static_cast<uint32_t>(n));
        type->AddText(0x211D, name);
    }
}

// ---- page items ------------------------------------------------------------------------------------------

namespace panel_link_render_detail {

void SignWords(CSerial_S101_Slave_tqzPanel::SShownPageItems& shown, std::initializer_list<uint32_t> words)
{
    for (uint32_t word : words)
    {
        // Bytes are taken lowest first by shifting, so 0x01020304 enters the checksum as 04 03 02
        // 01 on any host.
        const uint8_t bytes[4] = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8),
                                  static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 24)};
        shown.crc = Crc32Update(shown.crc, bytes, sizeof bytes);
    }
}

/// A candidate joins the sent items with its identity, state serial and serial.
void AddSignedItem(CSerial_S101_Slave_tqzPanel::SShownPageItems& shown, CPanelPage_Item* item)
{
    const auto state = static_cast<uint32_t>(item->GetStateSerial());
    const uint32_t serial = item->GetChangeCount();
    shown.items.push_back(item);
    // The checksum depends on order and identity, so it also notices exchanged items whose serials
    // add up to the same sum. State 3 and serial 7 add 10 to the sum.
    SignWords(shown, {item->GetRsn().GetLow(), state, serial});
    shown.stampSum += state + serial;
}

}  // namespace panel_link_render_detail

CSerial_S101_Slave_tqzPanel::SShownPageItems CSerial_S101_Slave_tqzPanel::CollectShownPageItems(CPanel_Context& context,
                                                                                                CPanel& panel)
{
    using panel_link_render_detail::AddSignedItem;
    // Gathers the pages of all scopes and their visible items, lets the sections claim the items
    // inside them, and gives the rest to the main page. Besides the list it builds a checksum and
    // a sum by which RenderPageItems recognises a change.
    SShownPageItems shown;
    std::vector<CPanelPage_Item*> candidates;
    std::vector<const CPanel_Page*> seen;
    std::vector<std::pair<int32_t, const CPanel_Page*>> scopePages;
    for (int32_t i = 0; CPanel_Scope* scope = context.GetScopeRaw(i); ++i)
    {
        const CPanel_Page* page = panel.PeekPage(scope->m_nPage);
        // The scope is noted even if another one shows the same page, because the section loop
        // needs every pairing; the page's items are collected once.
        scopePages.emplace_back(i, page);
        if (!page || std::find(seen.begin(), seen.end(), page) != seen.end())
            continue;
        seen.push_back(page);
        if (i == 0)
            shown.mainPage = page;
        // The page itself is signed, so its change count matters even when it has no visible
        // items.
        panel_link_render_detail::SignWords(shown, {page->GetRsn().GetLow(), page->GetChangeCount()});
        shown.stampSum += page->GetChangeCount();
        for (CPanelPage_Item* item : page->GetItems())
        {
            if (item && item->IsVisibleInGroup())
                candidates.push_back(item);
            else if (item && page == shown.mainPage)
                shown.items.push_back(item);
        }
    }
    // A candidate inside a section shows when that section shows its page, and never elsewhere.
    auto& sections = panel.GetSections();
    for (const auto& [i, page] : scopePages)
    {
        // Scope 0 belongs to the main page and has no section; scope 1 fills section 0, scope 2
        // section 1, and so on.
        if (i == 0 || !page || i - 1 >= sections.GetSize())
            continue;
        const CPanelPage_Item* box = sections.GetAt(i - 1);
        if (!box)
            continue;
        for (auto it = candidates.begin(); it != candidates.end();)
            if (box->GetRect().Contains((*it)->GetRect()))
            {
                // The item leaves the candidates whether or not it is on the section's page. An
                // item of the main page lying under a section is thus hidden by it, and where
                // sections overlap the first one containing the item decides.
                if ((*it)->GetPage() == page)
                    AddSignedItem(shown, *it);
                it = candidates.erase(it);
            }
            else
                ++it;
    }
    // What no section claimed shows if it is on the main page; items of other pages that lie
    // outside their section are dropped.
    for (CPanelPage_Item* item : candidates)
        if (item->GetPage() == shown.mainPage)
            AddSignedItem(shown, item);
    return shown;
}

bool CSerial_S101_Slave_tqzPanel::RenderPageItems(CExpressNode& parent, CPanel_Context& context, CPanel& panel)
{
    const SShownPageItems shown = CollectShownPageItems(context, panel);
    // Stored in a statement of its own, so that the || below cannot skip it. A change in either
    // value is enough.
    const bool crcChanged = panel_link_render_detail::Assign(m_nPageItemsCrc, shown.crc);
    if (!(panel_link_render_detail::Assign(m_nPageItemsStampSum, shown.stampSum) || crcChanged))
        return false;
    auto* node = new CExpressNode(&parent, panel_link_tags::eeTag_PageItems, shown.mainPage);
    // Items are not compared one by one: a single change sends the full list, and each item
    // describes itself for this context.
    for (CPanelPage_Item* item : shown.items)
        item->BuildExpressForContext(node, &context);
    return true;
}

void CSerial_S101_Slave_tqzPanel::ExportReferencedComponents(CExpress& tree)
{
    // The list grows while components describe themselves.
    const std::vector<const CMatrix_Component*>& referenced = tree.GetReferencedComponents();
    // The index and the repeated size() are needed: an export can append to this same vector,
    // which would invalidate iterators, and components added that way are handled by later rounds.
    for (size_t i = 0; i < referenced.size(); ++i)
    {
        const CMatrix_Component* component = referenced[i];
        // Read before the export, so a change made meanwhile gives a different serial next time
        // and the component is described again.
        const uint32_t serial = component->GetChangeCount();
        {
            // The lock covers the map alone and is released before the component describes itself;
            // continue releases it as well.
            std::lock_guard hold(m_lockExported);
            const auto [at, added] = m_mapExported.emplace(component, serial);
            // Skips a component already described at this serial, so one referenced twice in a
            // message, or again in a later one, is exported once until it changes.
            if (!added && at->second == serial)
                continue;
            at->second = serial;
        }
        const_cast<CMatrix_Component*>(component)->ExportExpress(&tree);
    }
}

// ---- timer keys -----------------------------------------------------------------------------------------

/// The running timers the panel counts itself: one node per timer key of the pass.
///
///     0x201B (value 0)
///       0x201C timer: 0x1001 key, 0x400D clock synchronous, 0x400E counts down, 0x400F has a
///               time-out or runs on, 0x2150 running since, 0x2151 seconds, 0x2118 format,
///               [0x2153 -10]
void CSerial_S101_Slave_tqzPanel::SendTimerKeys(CPanel_Context& context, const std::vector<CPanel_Button*>& keys)
{
    CExpress tree;
    auto* root = new CExpressNode(&tree, 0x201B, 0u);
    for (CPanel_Button* key : keys)
    {
        // The list holds keys noted during the pass, so visibility, function and timer are checked
        // again here, and a key failing one of them is passed over.
        if (!key->IsVisible(&context) || key->GetEffectiveFunction() != eeKey_Timer)
            continue;
        auto* timer = dynamic_cast<CTimer*>(context.GetAttachedTimer(key));
        if (!timer)
            continue;
        auto* node = new CExpressNode(root, 0x201C, timer);
        node->AddComponentReference(0x1001, key);
        node->AddByte(0x400D, timer->IsClockSynchronous() ? 1 : 0);
        node->AddByte(0x400E, timer->GetCountdown() != 0 ? 1 : 0);
        // The result is 0 just for a timer that has no time-out and is set to stop at it.
        node->AddByte(0x400F, timer->GetTimeout() != 0 || !timer->StopsAtTimeout() ? 1 : 0);
        node->AddQword(0x2150, timer->GetRunningStart());
        node->AddFlag(0x2151, static_cast<uint32_t>(timer->GetStaticValue()));
        // Parameter 0x110 gives format bits 0x100, hence "MMSS", and its bit 0x10 adds the extra
        // element below. Values other than 0x100 and 0x200 fall back to "HHMMSS".
        const uint64_t format = key->GetParameter() & 0xF00;
        node->AddText(0x2118, format == 0x100 ? "MMSS" : format == 0x200 ? "SSS" : "HHMMSS");
        if (key->GetParameter() & 0x10)
            node->AddFlag(0x2153, static_cast<uint32_t>(-10));
    }
    // Sent even if no timer was added; the root node then stands alone.
    SendRenderMessage(tree);
}
