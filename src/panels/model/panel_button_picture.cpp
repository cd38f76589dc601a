// Key pictures: which picture a key shows now for a size class (0 the 36 x 24 LCD, 1 the
// 64 x 32 one), the pictures a key generates from its function and attachment, and where a
// picture edit or a dropped picture goes.
//
// Generated pictures are drawn through the signals' LCD picture services, shared through the
// configuration's picture pool and dropped whenever the key changes.

#include <cstdio>

#include "model/gadget_parameter.h"
#include "model/gpi_seam.h"
#include "model/key_picture.h"
#include "model/node.h"
#include "model/signal.h"
#include "model/signal_lock.h"
#include "model/signal_port_seam.h"
#include "model/signal_state.h"
#include "model/storage_seam.h"
#include "panels/button_bitmap.h"
#include "panels/model/panel.h"
#include "panels/model/panel_button.h"
#include "panels/model/panel_page.h"

namespace panel_button_picture_detail {

/// Parameter bits of pictures: induce-label keys show the label without overlays (31) or
/// alone (30); storage keys record (11).
constexpr uint64_t kLabelWithoutOverlays = 0x80000000u;
constexpr uint64_t kLabelAlone = 0x40000000u;
// When set, the mode text is taken from parameter bits 0x3000 (play, record), otherwise from
// 0xC000 (load, save).
constexpr uint64_t kStorageRecord = 0x800;

/// A picture being drawn: texts at (-1, row, height), bars of rows [first, end).
class Drawing
{
public:
    Drawing(CCommissioner* commissioner, int32_t size) : m_Picture(commissioner, size) {}
    CMatrix_Component* Get() const { return m_Picture.Get(); }
    // The end row is not included: Bar(17, 23) covers rows 17 to 22 and leaves the last row of a
    // 24-row picture alone. Calls are chained and run in the order written.
    Drawing& Bar(int32_t first, int32_t end)
    {
        m_Picture.Clear(first, end);
        return *this;
    }
    Drawing& Text(int32_t row, int32_t height, const std::string& text)
    {
        m_Picture.Render(row, height, text);
        return *this;
    }

private:
    CmKeyPicture m_Picture;
};

// Null, a component that is no button bitmap and a blank bitmap all count as no picture, so the
// caller can go on to the generated name.
bool IsNonEmptyPicture(const CMatrix_Component* picture)
{
    const auto* bitmap = dynamic_cast<const CAsset_ButtonBitmap*>(picture);
    return bitmap && !bitmap->IsBlank();
}

/// The functions that show their own picture, else the panel's default, else a generated bar
/// picture with the function's name.
bool IsNamedFunction(int32_t function)
{
    switch (function)
    {
    case eeKey_Enter:
    case eeKey_Escape:
    case eeKey_Layer:
    case eeKey_Shift:
    case eeKey_ChangePanel:
    case eeKey_LockTarget:
    case eeKey_BlindSource:
    case eeKey_Enable:
    case eeKey_ChannelSwap:
    case eeKey_MultiTarget:
    case eeKey_MultiTargetFromSource:
    case eeKey_RotateTargets:
    case eeKey_RotateSource: return true;
    // Depends on the order of the enumeration: a function added between these two values becomes a
    // named one without being listed here.
    default: return function >= eeKey_Take && function <= eeKey_DisplayLayer;
    }
}

std::string TallyText(int32_t selector)
{
    switch (selector)
    {
    case 1: return "R-Tally";
    case 2: return "G-Tally";
    case 4: return "Y-Tally";
    case 3: return "R + G";
    // Only the low three bits are tested here, so the unset selector -1 also reads "R + G + Y",
    // since -1 & 7 is 7. Selectors 5 and 6 give "?-Tally".
    default: return (selector & 7) == 7 ? "R + G + Y" : "?-Tally";
    }
}

std::string StorageModeText(uint64_t mode, bool large)
{
    switch (mode)
    {
    case 0x8000: return "Save";
    case 0xC000: return large ? "Save + Load" : "SaveLoad";
    case 0x4000: return "Load";
    case 0x1000: return "Play";
    case 0x2000: return large ? "Record" : "Rec";
    case 0x3000: return large ? "Rec. + Play" : "Rec.Play";
    default: return "???";
    }
}

/// The GPI's name, its short label when it has none.
std::string GpiText(CMatrix_Component* gpi)
{
    // The component is used before any check, so callers must rule out a null GPI first, as the
    // drawing code does with its question-mark pictures.
    const std::string name = gpi->GetDisplayName();
    if (!name.empty())
        return name;
    const IGpiControl* control = AsGpiControl(gpi);
    return control ? control->GetLabel(false) : std::string();
}

/// The first item of the GPI whose assignment is `assignment` and whose target is of class T.
template <class T>
T* AssignedTarget(CMatrix_Component* gpi, int32_t assignment)
{
    IGpiControl* control = AsGpiControl(gpi);
    if (!control)
        return nullptr;
    // An item with the right assignment but a target of another class does not end the search; a
    // later item can still match.
    for (CMatrix_Component* item : control->GetBindingItems(false))
        if (control->GetBindingAssignment(item) == assignment)
            if (T* target = DynamicDowncast<T>(control->GetBindingTarget(item)))
                return target;
    return nullptr;
}

std::string SignalLabel(const CmSignal* signal, bool fallbackToName)
{
    if (!signal)
        return {};
    const std::string label = signal->GetLabelText(1, 1);
    // The name steps in only when the label is empty and the caller allows it; otherwise an empty
    // label stays empty and its text row shows nothing.
    return label.empty() && fallbackToName ? signal->GetName() : label;
}

}  // namespace panel_button_picture_detail

namespace pbp = panel_button_picture_detail;

CMatrix_Component* CPanel_Button::SetGeneratedPicture(int32_t size, CMatrix_Component* picture)
{
    if (size != 0 && size != 1)
        return nullptr;
    // Held by reference, so that both branches below write into the key's own slot for this size.
    CComponentPointer<CMatrix_Component>& generated = size == 1 ? m_pGeneratedPicture64x32 : m_pGeneratedPicture36x24;
    const CmSignalServices services = GetSignalServices();
    CMatrix* root = GetPanelMatrix();
    // Sharing needs the matrix, a picture and the pool service together. If one is missing the
    // picture is stored directly, which is also how a null picture empties the slot.
    if (root && picture && services.internButtonBitmap)
        services.internButtonBitmap(root, generated, picture, false, false);
    else
        generated = picture;
    // Read back from the slot because the pool may have put a shared picture there in place of the
    // one passed in.
    return generated.Get();
}

// Picks the picture by function: own pictures, panel defaults and generated pictures are settled
// in the switch, and cases that break out of it go on to GetSignalPicture. A null result is
// allowed; DrawFace then tries the other size and paints the key red if that fails as well.
CMatrix_Component* CPanel_Button::GetKeyPicture(CPanel_Context* context, int32_t size, int32_t mode)
{
    if (size != 0 && size != 1)
        return nullptr;
    CPanel* panel = GetPanel();
    CMatrix_Component* own = GetOwnPicture(size);
    const bool large = size == 1;
    CCommissioner* commissioner = GetCommissioner();
    // Draws only when the slot for this size is empty. Whatever a draw callback reads is therefore
    // frozen until the generated pictures are dropped, so a change to such data must drop them.
    const auto generated = [&](auto draw) -> CMatrix_Component* {
        if (CMatrix_Component* picture = GetGeneratedPicture(size))
            return picture;
        pbp::Drawing drawing(commissioner, size);
        if (!drawing.Get())
            return nullptr;
        draw(drawing);
        // Stored after the drawing is done, so the pool receives the finished picture.
        return SetGeneratedPicture(size, drawing.Get());
    };
    const int32_t function = m_nFunction;
    switch (function)
    {
    // The panel's default for index 0 is used directly; an own picture on a blank key is not
    // looked at.
    case eeKey_Blank: return panel ? panel->GetPicture(0) : nullptr;
    case eeKey_Control:
    {
        CMatrix_Component* parameter = GetContextParameter(context);
        IGadgetParameterControl* control = AsGadgetParameter(parameter);
        const bool valueOnly = TestFlags(eeKeyFlag_ValueOnlyDisplay);
        // With a parameter attached the own picture is handed to the parameter control, which
        // decides what is shown; without one it is shown as it is.
        if (own)
            return control ? control->GetKeyPicture(size, valueOnly, own) : own;
        // GPI, node and connect signal are tried in this order, and one that yields no picture
        // passes the turn to the next. The parameter control comes last.
        if (IGpiControl* gpi = AsGpiControl(GetContextGpi(context)))
            if (CMatrix_Component* picture = gpi->GetKeyPicture(size))
                return picture;
        if (CmNode* node = GetContextNode(context))
            if (CMatrix_Component* picture = node->GetKeyPicture(size))
                return picture;
        if (auto* connect = DynamicDowncast<CmSignal_Connect>(GetContextComponent(context)))
            if (CMatrix_Component* picture = connect->RenderKeyBitmap(size))
                return picture;
        return control ? control->GetKeyPicture(size, valueOnly, nullptr) : nullptr;
    }
    // A missing large picture is replaced by the small one, but a missing small picture is not
    // replaced by the large one.
    case eeKey_Generic: return large && m_pPicture64x32.Get() ? m_pPicture64x32.Get() : m_pPicture36x24.Get();
    case eeKey_Preview:
        if (own)
            return own;
        // Without a node, or with a node that has no picture, a preview key falls back to the
        // picture of its signal.
        if (CmNode* node = GetContextNode(context))
            if (CMatrix_Component* picture = node->GetKeyPicture(size))
                return picture;
        break;
    case eeKey_AssignGpiToNode:
        return generated([&](pbp::Drawing& drawing) {
            CMatrix_Component* gpi = GetContextGpi(context);
            if (!gpi)
            {
                drawing.Text(large ? 28 : -1, large ? 16 : 8, "GP-I/O?");
                return;
            }
            // The selector names the assignment to look for. If no node is found both signals stay
            // null and their rows are drawn empty.
            CmNode* node = pbp::AssignedTarget<CmNode>(gpi, m_nSelector);
            CmSignal* source = node ? node->GetSource() : nullptr;
            CmSignal* target = node ? node->GetTarget() : nullptr;
            if (large)
                drawing.Bar(0, 9)
                    .Text(9, 8, pbp::GpiText(gpi))
                    .Text(21, 10, pbp::SignalLabel(source, true))
                    .Text(32, 10, pbp::SignalLabel(target, true));
            else
                drawing.Bar(0, 6)
                    .Text(1, 1, pbp::GpiText(gpi))
                    .Text(10, 1, pbp::SignalLabel(source, false))
                    .Text(18, 1, pbp::SignalLabel(target, false));
        });
    case eeKey_AssignTallyToGpo:
        return generated([&](pbp::Drawing& drawing) {
            CMatrix_Component* gpi = GetContextGpi(context);
            if (!gpi)
            {
                drawing.Text(large ? 24 : -1, large ? 13 : 8, "GP-O?");
                return;
            }
            // The selector serves twice: 3 looks for the signal at assignment 3 and also writes "R
            // + G" in the bar.
            CmSignal* signal = pbp::AssignedTarget<CmSignal>(gpi, m_nSelector);
            if (large)
                drawing.Bar(0, 9)
                    .Bar(25, 31)
                    .Text(9, 8, pbp::GpiText(gpi))
                    .Text(26, 1, pbp::TallyText(m_nSelector))
                    .Text(24, 13, pbp::SignalLabel(signal, false));
            else
                drawing.Bar(0, 6)
                    .Bar(17, 23)
                    .Text(1, 1, pbp::GpiText(gpi))
                    .Text(18, 1, pbp::TallyText(m_nSelector))
                    .Text(10, 1, pbp::SignalLabel(signal, false));
        });
    case eeKey_Mimic:
        return generated([&](pbp::Drawing& drawing) {
            if (large)
                drawing.Bar(25, 31).Text(26, 1, "Mimic");
            else
                drawing.Bar(17, 23).Text(18, 1, "Mimic");
        });
    case eeKey_InduceLabelText:
        return generated([&](pbp::Drawing& drawing) {
            CmSignal* signal = GetContextSignal(context);
            if (!signal)
            {
                drawing.Text(large ? 24 : -1, large ? 13 : 8, large ? "<no signal>" : "???");
                return;
            }
            if (!large)
            {
                drawing.Bar(0, 6).Text(1, 1, "Set Label").Bar(17, 23).Text(18, 1, signal->GetLabelOrName(1, false));
                return;
            }
            // Label numbers start at 1 here, so a preferred label of 0 means the first one.
            const int32_t index = GetPreferredLabel() == 0 ? 1 : GetPreferredLabel();
            // The flag is inverted: the parameter bit switches overlays off, so a set bit passes
            // false.
            const std::string label = signal->GetLabel(index, !TestParameter(pbp::kLabelWithoutOverlays));
            // Alone, the label gets 24 rows of height instead of 16 and the "Set Label" bar is
            // left out. The bottom bar with the name follows in both cases.
            if (TestParameter(pbp::kLabelAlone))
                drawing.Text(-24, 24, label);
            else
                drawing.Bar(0, 6).Text(1, 1, "Set Label").Text(-1, 16, label);
            drawing.Bar(25, 31).Text(26, 1, signal->GetLabelOrName(1, true));
        });
    case eeKey_QueueControl:
        if (own)
            return own;
        // The node's answer is final even when it is null; unlike a preview key, this one does not
        // go on to the signal picture.
        if (CmNode* node = GetContextNode(context))
            return node->GetKeyPicture(size);
        return nullptr;
    case eeKey_StorageGroups:
        if (own)
            return own;
        return generated([&](pbp::Drawing& drawing) {
            CMatrix_Component* storage = GetContextStorage(context);
            if (!storage)
            {
                drawing.Text(large ? 24 : -1, large ? 13 : 8, "???");
                return;
            }
            const IStorageFolder* folder = AsStorageFolder(storage);
            const CMatrix_Component* parent = folder ? folder->GetParentFolder() : nullptr;
            const std::string parentName = parent ? parent->GetShortName() : std::string();
            // Masks out one pair of mode bits. A parameter of 0x3800 has the record bit 0x800 set,
            // so 0x3000 remains and the large picture reads "Rec. + Play".
            const uint64_t mode = TestParameter(pbp::kStorageRecord) ? m_nParameter & 0x3000 : m_nParameter & 0xC000;
            if (large)
                drawing.Bar(0, 9)
                    .Bar(25, 31)
                    .Text(9, 8, parentName)
                    .Text(24, 13, storage->GetShortName())
                    .Text(26, 1, pbp::StorageModeText(mode, true));
            else
                drawing.Bar(0, 6)
                    .Bar(17, 23)
                    .Text(1, 1, parentName)
                    .Text(-1, 8, storage->GetShortName())
                    .Text(18, 1, pbp::StorageModeText(mode, false));
        });
    case eeKey_Timer:
        if (own)
            return own;
        return generated([&](pbp::Drawing& drawing) {
            CMatrix_Component* timer = GetContextTimer(context);
            if (!timer)
                drawing.Text(large ? 14 : -1, large ? 13 : 8, "???");
            else if (large)
                drawing.Bar(0, 14).Text(14, 13, timer->GetShortName());
            else
                drawing.Bar(0, 6).Bar(17, 23).Text(1, 1, "").Text(-1, 8, timer->GetShortName()).Text(18, 1, "");
        });
    case eeKey_AssignGpisToGpo:
        return generated([&](pbp::Drawing& drawing) {
            CMatrix_Component* gpi = GetContextGpi(context);
            if (!gpi)
            {
                drawing.Text(large ? 24 : -1, large ? 13 : 8, "GP-O?");
                return;
            }
            // The display name fills the middle of the picture and the short label the bottom bar,
            // which stays empty if the component is no GPI control.
            const IGpiControl* control = AsGpiControl(gpi);
            const std::string label = control ? control->GetLabel(false) : std::string();
            drawing.Bar(0, 6).Text(1, 1, "Assign GPIs").Text(-1, large ? 16 : 8, gpi->GetDisplayName());
            if (large)
                drawing.Bar(25, 31).Text(26, 1, label);
            else
                drawing.Bar(17, 23).Text(18, 1, label);
        });
    case eeKey_PushToTalk:
        if (own)
            return own;
        return generated([&](pbp::Drawing& drawing) {
            std::string text;
            CmNode* node = GetContextNode(context);
            // Follows node, target, first port and the port's signal. A break anywhere in that
            // chain leaves the text empty, and the key still shows its "PTT" bar.
            CmSignal* target = node ? node->GetTarget() : nullptr;
            const ITalkPort* port = target ? AsTalkPort(target->GetFirstPort()) : nullptr;
            if (const CmSignal* signal = port ? port->GetPortSignal() : nullptr)
                text = signal->GetLabelOrName(1, true);
            drawing.Bar(0, 6).Text(1, 1, "PTT").Text(-1, large ? 16 : 8, text);
        });
    case eeKey_ConnectTargets:
        // With an attachment this is a signal key and is drawn further down; without one it is
        // treated like a named function.
        if (GetAttachment())
            break;
        [[fallthrough]];
    default:
        if (function == eeKey_ConnectTargets || pbp::IsNamedFunction(function))
        {
            if (own)
                return own;
            // Panel defaults are indexed from eeKey_Blank, which has index 0. The range check
            // keeps other function numbers from being turned into an index.
            CMatrix_Component* fallback = panel && IsKeyFunction(function) ? panel->GetPicture(function - eeKey_Blank) : nullptr;
            if (pbp::IsNonEmptyPicture(fallback))
            {
                // The panel default takes over, so a name picture generated while there was none
                // is no longer needed.
                DropGeneratedPictures();
                return fallback;
            }
            return generated([&](pbp::Drawing& drawing) {
                const std::string name(KeyFunctionInternalName(function));
                if (large)
                    drawing.Bar(0, 1).Bar(30, 31).Text(-1, 18, name);
                else
                    drawing.Bar(0, 1).Bar(22, 23).Text(-1, 14, name);
            });
        }
        break;
    }
    return GetSignalPicture(context, size, mode);
}

// Draws through the state of the context signal. The own picture is checked again because signal
// keys reach this point straight from the default case, where it has not been tried.
CMatrix_Component* CPanel_Button::GetSignalPicture(CPanel_Context* context, int32_t size, int32_t mode)
{
    if (CMatrix_Component* own = GetOwnPicture(size))
        return own;
    CmSignal* signal = GetContextSignal(context);
    if (!signal)
        return nullptr;
    CmSignal_State* state = signal->GetState();
    // Accepts a null signal or one without a state and answers null, so lookups can be passed in
    // unchecked.
    const auto sourceKey = [size](CmSignal* of) -> CMatrix_Component* {
        return of && of->GetState() ? of->GetState()->RenderSourceKeyBitmap(size) : nullptr;
    };
    // In any mode but 0 a key shows its lock picture. The exception is a DisplayTarget key with
    // selector 0 or 2, which shows the origin source instead.
    if (mode != 0)
    {
        if (m_nFunction == eeKey_DisplayTarget && (m_nSelector == 0 || m_nSelector == 2))
            return sourceKey(signal->GetOriginSource(true));
        return state->RenderLockKeyBitmap(size, false);
    }
    // Turns the selector into option bits: the unset -1 becomes 0, selector 1 becomes 2 and
    // selector 3 becomes 4.
    const int32_t v = m_nSelector + 1;
    const auto targetKey = [&]() -> CMatrix_Component* {
        // Bit 4 goes before bit 2, but only if an upstream source exists. With selector 5 (v = 6)
        // and no upstream source the lock picture is drawn.
        if (v & 4)
            if (CmSignal* upstream = signal->GetUpstreamSourceResolved())
                return sourceKey(upstream);
        if (v & 2)
            return state->RenderLockKeyBitmap(size, true);
        return state->RenderTargetKeyBitmap(size);
    };
    switch (m_nFunction)
    {
    case eeKey_DisplayTarget:
    case eeKey_Source:
    case eeKey_Preview:
    case eeKey_Insert:
        if (v & 4)
            if (CmSignal* upstream = signal->GetUpstreamSourceResolved(); upstream && !upstream->IsBlindSource())
                return sourceKey(upstream);
        // Bit 2 has an effect only on a target; any other signal still gets its source picture.
        if ((v & 2) && signal->IsTarget())
            return state->RenderLockKeyBitmap(size, true);
        return state->RenderSourceKeyBitmap(size);
    case eeKey_SourceOfTarget:
    {
        // Selector 1 asks for the origin source and 0 for the direct source; every other value,
        // the unset -1 included, asks for the upstream one. PictureSlot repeats this choice, so
        // change both together.
        CmSignal* chosen = m_nSelector == 1   ? CmSignal_State::ResolvePoolHandle(signal->GetOriginSource(false))
                           : m_nSelector != 0 ? signal->GetUpstreamSource()
                                              : signal->GetSource();
        if (chosen)
            return sourceKey(chosen);
        // With selector 1 a missing source leaves the key without a picture; in the other settings
        // the target's own picture stands in.
        if (m_nSelector == 1)
            return nullptr;
        return targetKey();
    }
    case eeKey_Target: return targetKey();
    case eeKey_DisplaySource:
    case eeKey_TargetReference:
    case eeKey_ConnectTargets: return state->RenderTargetKeyBitmap(size);
    case eeKey_TargetOfSource: return state->RenderFedTargetKeyBitmap(size, 0);
    case eeKey_SourceReference:
        // A reference may hold either kind of signal, so the picture depends on what it is and not
        // on the key's function.
        return signal->IsTarget() ? state->RenderLockKeyBitmap(size, true) : state->RenderSourceKeyBitmap(size);
    default: return nullptr;
    }
}

// --- picture slots, edits and drops ------------------------------------------------------------------------

CPanel_Button::SPictureSlot CPanel_Button::GetPictureSlot(CPanel_Context* context, int32_t size)
{
    return PictureSlot(context, size, true);
}

// Finds where a picture edit is stored: the holder with a getter and a setter for this size. An
// empty slot means there is no such place. With withOwn false the key's own picture is ignored
// where a shared one can lie behind it. The closures keep plain pointers, so use a slot at once
// and do not store it.
CPanel_Button::SPictureSlot CPanel_Button::PictureSlot(CPanel_Context* context, int32_t size, bool withOwn)
{
    SPictureSlot slot;
    if (size != 0 && size != 1)
        return slot;
    CPanel* panel = GetPanel();
    const int32_t function = m_nFunction;
    const auto ownSlot = [this, size] {
        return SPictureSlot{this, [this, size] { return GetOwnPicture(size); },
                            [this, size](CMatrix_Component* picture) { SetOwnPicture(size, picture); }};
    };
    // Uses the panel without a check, so callers must test it first, as both uses below do.
    const auto defaultSlot = [panel, function] {
        const int index = function - eeKey_Blank;
        return SPictureSlot{panel, [panel, index] { return panel->GetPicture(index); },
                            [panel, index](CMatrix_Component* picture) { panel->SetPicture(index, picture); }};
    };
    const auto nodeSlot = [size](CmNode* node) {
        return SPictureSlot{node, [node, size] { return node->GetUserPicture(size); },
                            [node, size](CMatrix_Component* picture) { node->SetUserPicture(size, picture); }};
    };
    switch (function)
    {
    case eeKey_Blank: return panel ? defaultSlot() : slot;
    case eeKey_Layer:
    case eeKey_DisplayLayer:
    case eeKey_ChangePanel:
    case eeKey_Generic:
    case eeKey_StorageGroups:
    // These functions have no shared picture behind them, so the key is the holder even when
    // withOwn is false.
    case eeKey_Timer: return ownSlot();
    case eeKey_Control:
        // The GPI goes before the node, in the same order in which GetKeyPicture asks them.
        if (CMatrix_Component* gpi = GetContextGpi(context); IGpiControl* control = AsGpiControl(gpi))
            return SPictureSlot{gpi, [control, size] { return control->GetUserKeyPicture(size); },
                                [control, size](CMatrix_Component* picture) { control->SetUserKeyPicture(size, picture); }};
        if (CmNode* node = GetContextNode(context))
            return nodeSlot(node);
        return slot;
    case eeKey_QueueControl:
        if (CmNode* node = GetContextNode(context))
            return nodeSlot(node);
        return slot;
    case eeKey_Preview:
        if (CmNode* node = GetContextNode(context))
            return nodeSlot(node);
        // Without a node a preview key is handled as a signal key below.
        break;
    case eeKey_AssignGpiToNode:
    case eeKey_AssignTallyToGpo:
    case eeKey_Mimic:
    case eeKey_AssignGpisToGpo:
    // Their pictures are generated, or in part drawn by other rules, so there is nowhere to store
    // an edit.
    case eeKey_PushToTalk: return slot;
    default:
        if (pbp::IsNamedFunction(function) && function != eeKey_Layer && function != eeKey_ChangePanel)
        {
            // An existing own picture is the one to be edited; without it the edit goes to the
            // panel's default, which other keys of the same function share.
            if (withOwn && GetOwnPicture(size))
                return ownSlot();
            return panel ? defaultSlot() : slot;
        }
        break;
    }
    // Signal keys: their own picture, else the signal's own key picture of the key's side.
    if (!GetAttachment())
        return slot;
    if (withOwn && GetOwnPicture(size))
        return ownSlot();
    CmSignal* signal = GetContextSignal(context);
    const bool targetSide = function == eeKey_DisplaySource || function == eeKey_Target ||
                            function == eeKey_TargetReference || function == eeKey_ConnectTargets;
    // TargetOfSource is on neither side and ends with an empty slot. SourceOfTarget is on neither
    // side either, but is handled separately below.
    const bool sourceSide = function == eeKey_DisplayTarget || function == eeKey_Source ||
                            function == eeKey_SourceReference || function == eeKey_Preview || function == eeKey_Insert;
    if (function == eeKey_SourceOfTarget && signal)
    {
        CmSignal* chosen = m_nSelector == 1   ? CmSignal_State::ResolvePoolHandle(signal->GetOriginSource(false))
                           : m_nSelector != 0 ? signal->GetUpstreamSource()
                                              : signal->GetSource();
        if (!chosen && m_nSelector == 1)
            return slot;
        // From here on the edit belongs to the source found, not to the target attached to the
        // key. As targetSide is false, it lands in that signal's source picture.
        if (chosen)
            signal = chosen;
    }
    else if (!targetSide && !sourceSide)
        return slot;
    if (!signal)
        return slot;
    if (targetSide)
        return SPictureSlot{signal, [signal, size] { return signal->GetUserTargetPicture(size); },
                            [signal, size](CMatrix_Component* picture) { signal->SetUserTargetPicture(size, picture); }};
    return SPictureSlot{signal, [signal, size] { return signal->GetUserSourcePicture(size); },
                        [signal, size](CMatrix_Component* picture) { signal->SetUserSourcePicture(size, picture); }};
}

CMatrix_Component* CPanel_Button::GetEditablePicture(CPanel_Context* context, int32_t size)
{
    return EditablePicture(context, size, true);
}

CMatrix_Component* CPanel_Button::GetDefaultPicture(CPanel_Context* context, int32_t size)
{
    // Asks first, because for functions that hold their own picture the slot would hand back the
    // key's picture as if it were a default.
    return HasDefaultPicture(context, size) ? EditablePicture(context, size, false) : nullptr;
}

bool CPanel_Button::HasDefaultPicture(CPanel_Context* context, int32_t size)
{
    const SPictureSlot slot = PictureSlot(context, size, false);
    // A slot held by the key itself is its own picture, so there is no default behind it.
    return slot && slot.holder != this;
}

// Gives the picture an editor starts from. Control, preview and queue keys get the picture their
// GPI, node or parameter shows, generated ones included, while the remaining cases read the stored
// picture through the slot.
CMatrix_Component* CPanel_Button::EditablePicture(CPanel_Context* context, int32_t size, bool withOwn)
{
    if (m_nFunction == eeKey_Control)
    {
        if (IGpiControl* gpi = AsGpiControl(GetContextGpi(context)))
            return gpi->GetKeyPicture(size);
        if (CmNode* node = GetContextNode(context))
            return node->GetKeyPicture(size);
        // Passes null for the key's own picture, so the parameter's picture comes without it.
        if (IGadgetParameterControl* parameter = AsGadgetParameter(GetContextParameter(context)))
            return parameter->GetKeyPicture(size, TestFlags(eeKeyFlag_ValueOnlyDisplay), nullptr);
    }
    if (m_nFunction == eeKey_Preview || m_nFunction == eeKey_QueueControl)
        if (CmNode* node = GetContextNode(context))
            return node->GetKeyPicture(size);
    const SPictureSlot slot = PictureSlot(context, size, withOwn);
    return slot ? slot.get() : nullptr;
}

bool CPanel_Button::HasEditablePicture(CPanel_Context* context) const
{
    switch (m_nFunction)
    {
    case eeKey_Layer:
    case eeKey_DisplayLayer:
    case eeKey_Generic:
    case eeKey_AssignGpiToNode:
    case eeKey_AssignTallyToGpo:
    case eeKey_Mimic:
    case eeKey_AssignGpisToGpo: return false;
    case eeKey_SourceOfTarget:
    case eeKey_SourceReference:
    case eeKey_TargetReference:
    case eeKey_ConnectTargets:
    case eeKey_Insert:
        // The attachment itself must be a signal and must also lead to a context signal; another
        // kind of attachment is refused even if a signal can be reached through it.
        return DynamicDowncast<CmSignal>(m_pAttachment.Get()) && GetContextSignal(context);
    case eeKey_ChangePanel:
    case eeKey_OneShotLayer:
    case eeKey_Miscellaneous: return false;
    default: return IsKeyFunction(m_nFunction);
    }
}

bool CPanel_Button::ApplyPictureEdit(const SPictureEdit& edit)
{
    if (edit.size != 0 && edit.size != 1)
        return false;
    // Stays null when the edit clears the picture, brings no pixels or the bitmap cannot be
    // created. Null then means removal in both branches below.
    CAsset_LcdButtonBitmap* picture = nullptr;
    if (edit.pixels && !edit.cleared)
        if ((picture = CAsset_LcdButtonBitmap::Create(GetCommissioner(), edit.size)))
            picture->SetPixels(*edit.pixels);
    if (edit.changeShared)
    {
        // The slot behind the own picture: the own picture goes, so the key shows the shared one.
        if (SPictureSlot slot = PictureSlot(nullptr, edit.size, false))
        {
            // Must come before set(). For a function such as eeKey_Layer the slot is the own
            // picture itself, and in the reverse order the new picture would be wiped out at once.
            SetOwnPicture(edit.size, nullptr);
            // A blank picture is stored as null, so the holder goes back to having none.
            slot.set(picture && !picture->IsBlank() ? picture : nullptr);
            // A shared holder has to be marked as changed too; the key itself is marked below in
            // any case.
            if (slot.holder && slot.holder != this)
                slot.holder->SetModified(slot.holder);
        }
    }
    else
        SetOwnPicture(edit.size, edit.cleared ? nullptr : picture);
    SetModified(this);
    return true;
}

bool CPanel_Button::DropPicture(CMatrix_Component* picture)
{
    // The class of the picture decides the size: 64 x 32 pictures go to size 1, and anything else,
    // null included, goes to size 0.
    const int32_t size = DynamicDowncast<CAsset_LcdButtonBitmap_64x32>(picture) ? 1 : 0;
    // The own picture counts here, so a drop on a Take key replaces its own picture if it has one
    // and the panel's default otherwise.
    SPictureSlot slot = GetPictureSlot(nullptr, size);
    if (!slot)
        return false;
    slot.set(picture);
    // Reads the picture back from the slot, so the test applies to what the holder now returns.
    // One with a null RSN is given the key's commissioner, provided there is one.
    if (CMatrix_Component* stored = slot.get(); stored && stored->GetRsn().IsNull() && GetCommissioner())
        stored->SetCommissioner(GetCommissioner());
    SetModified(this);
    return true;
}
