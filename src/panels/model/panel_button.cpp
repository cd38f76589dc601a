/*
 * Implements one key of a control panel: its function, the component it is attached to, its look,
 * and when it shows and can be used. AttachComponent stores a component and picks a matching
 * function, and SetFunction applies that function's defaults. SetModified drops the generated
 * pictures and passes the change on to the slot item, so a setter that calls it also forces a
 * redraw. Readers take the attachment directly, along a chain of keys, or through a panel context.
 * OnReferenceNotify and OnComponentRemoved keep the panel current when a held component changes or
 * goes away.
 */
#include "panels/model/panel_button.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "core/block_allocator.h"
#include "core/cx_time.h"
#include "core/trace.h"
#include "model/gadget_parameter.h"
#include "model/gpi_seam.h"
#include "model/matrix.h"
#include "model/node.h"
#include "model/signal.h"
#include "model/signal_lock.h"
#include "model/storage_seam.h"
#include "model/view_information.h"
#include "panels/model/panel.h"
#include "panels/model/panel_classes.h"
#include "panels/model/panel_page.h"
#include "panels/model/panel_runtime_seam.h"
#include "panels/runtime/panel_scope_data.h"

// The old name "CConsole_Layer" creates a CPanel_Button (core/cx_archive.cpp).
MV_IMPLEMENT_SERIAL(CPanel_Button, CMatrix_Component, 1)

namespace panel_button_detail {

using KeyPool = CBlockAllocator<CPanel_Button, CPanel_Button::kPoolBlock>;

KeyPool& Pool() { return KeyPool::Instance(); }

/// View hints of keys.
constexpr int32_t kHintKeySlotChanged = 22;
constexpr int32_t kHintKeyChanged = 41;
/// Trace topic of the key's change propagation.
constexpr uint32_t kTracePropagation = 0x40000;
/// Parameter bits of a control key that make a change of its attachment refresh the key.
constexpr uint64_t kControlFollowsAttachment = 0x8000 | 0x4000 | 0x100 | 0x80;
/// The QW colour codes a key attached to a crosspoint gets.
constexpr uint8_t kNodeQwNormal = 18;
constexpr uint8_t kNodeQwActive = 19;
/// Longest chain of keys attached to keys that is followed.
constexpr size_t kMaxKeyChain = 256;

/// An opaque colour (the tag byte 0xFF of colours set by the editor).
constexpr ColorValue Opaque(ColorValue rgb) { return (rgb & 0x00FFFFFFu) | 0xFF000000u; }

constexpr ColorValue kWhite = 0xFFFFFF;
constexpr ColorValue kBlack = 0x000000;

/// Walks keys attached to keys from `start`; `step` gives the next key (null ends the walk).
/// Returns the last key, or null when a key comes back (the chain then acts as unattached).
template <class Step>
const CPanel_Button* FollowKeys(const CPanel_Button* start, Step step)
{
    std::array<const CPanel_Button*, kMaxKeyChain> seen;  // only the first `count` are read: not zeroed
    size_t count = 0;
    const CPanel_Button* key = start;
    for (;;)
    {
        const CPanel_Button* next = step(key);
        // With no next key at the first step the start key itself is the result, so an unattached
        // key resolves to itself.
        if (!next)
            return key;
        // The start key is never put into `seen`, hence its own test. For A -> B -> C -> B the
        // table holds B and C when B comes back, and the walk gives null. A full table is treated
        // like a ring.
        if (count == seen.size() || std::find(seen.begin(), seen.begin() + count, next) != seen.begin() + count ||
            next == start)
            return nullptr;
        seen[count++] = next;
        key = next;
    }
}

/// A component reference record (from a panel file) resolved in `root`, and deleted; any other
/// component as it is.
CMatrix_Component* ResolveRecord(CMatrix* root, CMatrix_Component* component)
{
    auto* record = DynamicDowncast<CMatrix_ComponentReference>(component);
    if (!record)
        return component;
    CMatrix_Component* resolved = nullptr;
    // A record is looked up only in the matrix with the same configuration id. One from another
    // configuration, or any record without a root, resolves to null.
    if (root && record->GetConfigurationId() == root->GetConfigurationId())
        resolved = root->LookupComponent(record->GetRsn());
    // The record is deleted whether or not it resolved, so the caller may go on only with the
    // returned pointer.
    delete record;
    return resolved;
}

bool IsSignal(const CObject* object) { return object && object->IsKindOf(CmSignal::GetThisClass()); }
bool IsNode(const CObject* object) { return object && object->IsKindOf(CmNode::GetThisClass()); }

}  // namespace panel_button_detail

// ---------------------------------------------------------------------------------------------
// IDynamicAttachmentScript

bool IDynamicAttachmentScript::SetScriptText(std::string text)
{
    // The result tells the caller whether the text changed; equal text keeps the lexer that is
    // there.
    if (text == m_strScript)
        return false;
    m_strScript = std::move(text);
    // The lexer goes with the text it was made for, so it must not outlive a change of text.
    m_pLexer.reset();
    return true;
}

// ---------------------------------------------------------------------------------------------
// Construction

CPanel_Button::CPanel_Button() = default;

// The flags start with style 3, the same bits SetStyle(3) writes: 3 << 16 = 0x30000.
// ResetToDefaults and SetFunction keep the style bits. With a null slot the key has no panel, and
// GetPanel returns null.
CPanel_Button::CPanel_Button(CPanel_Item* slot)
    : CMatrix_Component(slot ? slot->GetCommissioner() : nullptr), m_nFlags(uint64_t{3} << 16), m_pItem(slot)
{
}

CPanel_Button::~CPanel_Button()
{
    // This has to run while m_pItem is still set, because GetPanel finds the panel through it.
    // Otherwise the panel could keep a queued update for a deleted key.
    if (CPanel* panel = GetPanel())
        panel->DropButtonUpdates(this);
    // The scope data and the key refer to each other. Here the key signs off; in the other
    // direction ClearScopeData drops the key's side.
    if (m_pScopeData)
        m_pScopeData->ForgetKey(this);
    // A plain Reset would not do for these three: ClearCondition also deletes a reference record
    // that was never resolved.
    ClearCondition(m_pAttachment);
    ClearCondition(m_pEnableCondition);
    ClearCondition(m_pVisibilityCondition);
    m_arrSecondaryCommands.DeleteAll();
    m_pItem = nullptr;
}

void* CPanel_Button::operator new(size_t size)
{
    // The pool hands out blocks of exactly one CPanel_Button. A derived class of another size goes
    // to the global heap, and operator delete makes the same choice by size.
    if (size != sizeof(CPanel_Button))
        return ::operator new(size);
    return panel_button_detail::Pool().Allocate();
}

void CPanel_Button::operator delete(void* pointer, size_t size)
{
    if (!pointer)
        return;
    // This test must mirror the one in operator new, or a block would be returned to the wrong
    // allocator.
    if (size != sizeof(CPanel_Button))
        ::operator delete(pointer);
    else
        panel_button_detail::Pool().Free(pointer);
}

void CPanel_Button::ClearCondition(CComponentPointer<CMatrix_Component>& condition)
{
    // The untyped target: the component may be on its way out (its destructor reset us).
    CComponent* held = condition.GetTarget();
    // The pointer is emptied before the record is deleted, so the key no longer holds the record
    // when its destructor runs. A real component is only let go, never deleted here.
    condition.Reset();
    // An unresolved reference record belongs to the key alone.
    if (auto* record = DynamicDowncast<CMatrix_ComponentReference>(held))
        delete record;
}

// Sets the fields back without calling SetModified, so the caller has to report the change. The
// attachment, own pictures, panel text, script text and secondary commands are left alone;
// SetFunction clears those itself for a blank key.
void CPanel_Button::ResetToDefaults()
{
    using panel_button_detail::Opaque;
    m_nFunction = eeKey_Blank;
    m_nTargetPage = -1;
    m_nSelector = -1;
    m_nScopePosition = -1;
    m_nScopeMask = 0;
    m_bNewGroup = false;
    m_bPageDifferent = false;
    m_pGroupElementsItem = nullptr;
    m_pGroupBox = nullptr;
    m_pPage = nullptr;
    // Without a group box there is nothing that could hide the slot, which matches what
    // SetGroupBox(nullptr) computes.
    m_bInLayout = true;
    // 0 means no state seen yet. UpdateConditionState stores 1 or 2, so its next call reports a
    // change whatever the state is.
    m_nLastConditionState = 0;
    m_nLayerSet = 0;
    m_nLayerMask = 0;
    // The style is the one part of the flags that survives a reset.
    m_nFlags &= eeKeyFlag_StyleMask;
    m_nParameter = 0;
    m_bScriptVisible = true;
    m_bScriptEnabled = true;
    m_nScriptActive = -1;
    m_bScriptTrigger = 0;
    m_nNormalOpacity = 100;
    m_nActiveOpacity = 100;
    ClearCondition(m_pEnableCondition);
    ClearCondition(m_pVisibilityCondition);
    SetColours(Opaque(panel_button_detail::kWhite), Opaque(0x808080));
    SetColourCodes(0xFFFFFFFFu);
}

// ---------------------------------------------------------------------------------------------
// Function

int32_t CPanel_Button::GetEffectiveFunction() const
{
    if (m_nFunction != eeKey_Mimic)
        return KeyFunctionActsAs(m_nFunction);
    // Only mimic keys are followed, so the walk stops at the first key with another function.
    // Mimic -> mimic -> take gives what eeKey_Take acts as.
    const CPanel_Button* last = panel_button_detail::FollowKeys(this, [](const CPanel_Button* key) {
        return key->m_nFunction == eeKey_Mimic ? key->GetAttachedButton() : nullptr;
    });
    // A ring gives null, and a mimic key attached to no key ends the walk on itself or on another
    // mimic. In these cases there is nothing to copy and the function stays eeKey_Mimic.
    if (!last || last->m_nFunction == eeKey_Mimic)
        return eeKey_Mimic;
    return KeyFunctionActsAs(last->m_nFunction);
}

// A blank key that starts a new group or differs by page still carries layout settings, so it does
// not count as empty.
bool CPanel_Button::IsEmpty() const { return m_nFunction == eeKey_Blank && !m_bNewGroup && !m_bPageDifferent; }

// Settings of the old function are cleared only when the code really changes, but the defaults of
// the code are applied on every call. AttachComponent relies on this: it sets m_nFunction first
// and then calls here with the same code, which refreshes colours and defaults and keeps the panel
// text and layers.
int32_t CPanel_Button::SetFunction(int32_t code)
{
    if (code != m_nFunction)
    {
        // An escape key has target page 0 and a full scope mask from ApplyFunctionDefaults. The
        // steps below do not touch these, so they would leak into the new function without this
        // reset.
        if (m_nFunction == eeKey_Escape)
            ResetToDefaults();
        m_pPicture36x24.Reset();
        m_pPicture64x32.Reset();
        m_strPanelText.clear();
        m_nSelector = -1;
        m_nLayerSet = 0;
        m_nLayerMask = 0;
        m_nFlags &= eeKeyFlag_StyleMask;
        m_nParameter = 0;
        SetModified(this);
        if (code == eeKey_LockTarget)
            m_nParameter |= eeKeyParam_LockToggleTarget;
    }
    // Runs while m_nFunction still holds the old code, so the defaults may depend only on the
    // `code` argument.
    ApplyFunctionDefaults(code);
    m_nFunction = code;
    if (code == eeKey_Blank)
    {
        m_arrSecondaryCommands.DeleteAll();
        UpdateAllViews(nullptr, panel_button_detail::kHintKeyChanged, this);
        ResetToDefaults();
        // After a blank key is reset nothing may stay attached; an unresolved record is deleted
        // with it.
        SetAttachedComponent(nullptr);
        m_strPictureFiles.clear();
        m_nSelector = -1;
        m_nLayerSet = 0;
        m_nLayerMask = 0;
        m_nFlags &= eeKeyFlag_StyleMask;
        m_nParameter = 0;
        SetColourCodes(0xFFFFFFFFu);
        SetScriptText({});
        m_nTargetPage = -1;
    }
    return m_nFunction;
}

// Gives the key the look and start values of `code` and drops the attachment if that function does
// not keep one. It does not store the code. Since it also runs for an unchanged code, start values
// such as the queue parameter are put back each time SetFunction is called.
void CPanel_Button::ApplyFunctionDefaults(int32_t code)
{
    using panel_button_detail::kBlack;
    using panel_button_detail::kWhite;
    // The standard colours first: white on orange, white on yellow when active.
    SetColours(kWhite, 0x20A0E0);
    // SetColours writes the normal and the active pair, so the active colours have to be set after
    // it.
    SetActiveColours(kWhite, 0x20E0E0);
    switch (code)
    {
    case eeKey_Blank: SetColours(kWhite, 0x808080); break;
    case eeKey_DisplaySource:
        // The source colour marks a display key without an attachment. An attached one keeps the
        // standard colours set above.
        if (!m_pAttachment)
            SetColours(kWhite, 0x800080);
        break;
    case eeKey_DisplayTarget:
        if (!m_pAttachment)
            SetColours(kWhite, 0x008000);
        break;
    case eeKey_Source:
    case eeKey_SourceOfTarget:
    case eeKey_SourceReference:
    case eeKey_Preview:
    case eeKey_Insert:
    case eeKey_RotateSource: SetColours(kWhite, 0x800080); break;
    case eeKey_Target:
    case eeKey_TargetOfSource:
    case eeKey_TargetReference:
    case eeKey_RotateTargets: SetColours(kWhite, 0x008000); break;
    case eeKey_Enter:
    case eeKey_BlindSource:
    case eeKey_ConnectTargets: SetColours(kWhite, 0x000080); break;
    case eeKey_LockTarget:
        SetColours(kWhite, 0x000080);
        m_nParameter |= eeKeyParam_LockToggleTarget;
        break;
    case eeKey_Escape:
        SetColours(kWhite, 0x000080);
        m_nTargetPage = 0;
        m_nScopeMask = 0xFFFFFFFFu;
        break;
    case eeKey_Layer:
        SetColours(kWhite, 0x006A6C);
        SetActiveColours(kWhite, 0x0070D8);
        break;
    case eeKey_Take: SetActiveColours(kWhite, 0x0000FF); break;
    // The next page is counted from the key's own page: a key on page index 2 gets target page 3.
    // Without a slot item the index is 0 and the target is 1.
    case eeKey_Next: m_nTargetPage = GetPageIndex() + 1; break;
    case eeKey_Main: m_nTargetPage = 0; break;
    case eeKey_DisplayLayer: SetColours(0x000080, 0x0058B8); break;
    case eeKey_ChangePanel: SetColours(kBlack, 0x00FFFF); break;
    case eeKey_AssignGpiToNode: m_nSelector = eeKey_AssignGpiToNode; break;
    // SetFunction has just put the selector to -1 on a change of code, so these functions need a
    // valid start index.
    case eeKey_AssignTallyToGpo:
    case eeKey_InduceLabelText:
    case eeKey_AssignGpisToGpo: m_nSelector = 0; break;
    case eeKey_QueueControl: m_nParameter = eeKeyParam_QueueDefault; break;
    case eeKey_StorageGroups: m_nParameter = eeKeyParam_StorageDefault; break;
    // This bit is outside the style, so it disappears again as soon as the key gets another
    // function.
    case eeKey_Timer: m_nFlags |= eeKeyFlag_DisplayOnly; break;
    case eeKey_MultiTargetFromSource:
        SetColours(kWhite, 0x000080);
        SetActiveColours(kWhite, 0x800080);
        m_nNormalKrpColour = 0x34;
        // GetKrpColourCode gives the stored code or one derived from the active background set two
        // lines up, so it must run after SetActiveColours. Only the low byte is kept, with its top
        // bit set.
        m_nActiveKrpColour = static_cast<uint8_t>((GetKrpColourCode(true) & 0xFF) | 0x80);
        break;
    default: break;
    }
    // This comes last because the display cases above still test m_pAttachment.
    if (!KeyFunctionKeepsAttachment(code))
        SetAttachedComponent(nullptr);
}

// ---------------------------------------------------------------------------------------------
// Attachment

bool CPanel_Button::SetAttachedComponent(CMatrix_Component* component)
{
    // True means the attachment was replaced. Unlike AttachComponent this leaves the function
    // alone and does not call SetModified, so a caller that needs the change recorded does it
    // itself, as SetSelector does.
    if (m_pAttachment.GetTarget() == component)
        return false;
    ClearCondition(m_pAttachment);  // an unresolved record goes with it
    m_pAttachment = component;
    m_pAttachmentClass = component ? component->GetRuntimeClass() : nullptr;
    return true;
}

bool CPanel_Button::AcceptsAttachment() const { return KeyFunctionTakesAttachment(m_nFunction); }

// Reference keys do not own their signal: it sits in a list of the matrix, at index m_nSelector,
// and is shared by the keys with that selector. Null means either that this is no reference key or
// that there is no matrix.
CComponentArray<CMatrix_Component>* CPanel_Button::ReferenceList() const
{
    if (m_nFunction != eeKey_SourceReference && m_nFunction != eeKey_TargetReference)
        return nullptr;
    CMatrix* root = GetPanelMatrix();
    if (!root)
        return nullptr;
    return m_nFunction == eeKey_SourceReference ? &root->GetSourceRefs() : &root->GetTargetRefs();
}

void CPanel_Button::SetReference(CMatrix_Component* component)
{
    CComponentArray<CMatrix_Component>* list = ReferenceList();
    // An index outside the list is ignored, including the -1 of a key whose selector was not set.
    if (!list || m_nSelector < 0 || m_nSelector >= list->GetSize())
        return;
    // The lists take signals or an empty entry; another kind of component leaves the entry as it
    // was.
    if (!component || panel_button_detail::IsSignal(component))
        list->SetAt(m_nSelector, component);
}

// Attaches a component, or detaches with null, and turns the key into one that suits it. First the
// component is stored, then its kind decides the new function, and finally pictures, defaults and
// change stamps follow from what changed. Returns false only if the function takes no attachment.
// The hints settle the cases where a signal could serve as source or target.
bool CPanel_Button::AttachComponent(CMatrix_Component* component, uint32_t hints)
{
    using panel_button_detail::IsNode;
    using panel_button_detail::IsSignal;
    const int32_t function = m_nFunction;
    if (!KeyFunctionTakesAttachment(function) && function != eeKey_Mimic)
        return false;

    const CRuntimeClass* newClass = component ? component->GetRuntimeClass() : nullptr;
    bool classChanged = (m_pAttachmentClass == nullptr) != (newClass == nullptr) || m_pAttachmentClass != newClass;
    m_pAttachmentClass = newClass;

    bool attachmentChanged = false;
    // Here the signal goes into the list of the matrix, not into m_pAttachment. attachmentChanged
    // therefore stays false, and the attachment save at the end is not scheduled.
    if (function == eeKey_SourceReference || function == eeKey_TargetReference)
        SetReference(component);
    else
    {
        // Exchanging signals or nodes on these keys is not treated as a change of class. Otherwise
        // SetFunction would run and, for a queue key, put the parameter back to
        // eeKeyParam_QueueDefault.
        if ((function == eeKey_QueueControl || function == eeKey_PushToTalk) && (IsSignal(component) || IsNode(component)))
            classChanged = false;
        attachmentChanged = m_pAttachment.GetTarget() != component;
        if (attachmentChanged)
        {
            ClearCondition(m_pAttachment);  // an unresolved record goes with it
            m_pAttachment = component;
        }
    }

    if (auto* signal = DynamicDowncast<CmSignal>(component))
    {
        const bool source = signal->IsSource();
        const bool target = signal->IsTarget();
        switch (function)
        {
        // A signal that is both source and target makes a blank key a source key, unless
        // eeAttach_PreferTarget is given.
        case eeKey_Blank:
            if ((hints & eeAttach_PreferTarget) && target)
                m_nFunction = eeKey_Target;
            else if ((hints & eeAttach_PreferSource) || source)
                m_nFunction = eeKey_Source;
            break;
        // An insert key stays one only for a signal that is both source and target. A signal with
        // one direction decides the function.
        case eeKey_Insert:
            if (!source)
                m_nFunction = eeKey_Target;
            else if (!target)
                m_nFunction = eeKey_Source;
            break;
        case eeKey_Source:
        case eeKey_SourceReference:
            // An existing direction is turned round only if the signal cannot serve it, can serve
            // the other one, and the hint asks for that. The reference variant stays a reference.
            if (!source && (hints & eeAttach_PreferTarget) && target)
                m_nFunction = function == eeKey_Source ? eeKey_Target : eeKey_TargetReference;
            break;
        case eeKey_Target:
        case eeKey_TargetReference:
            if (!target && (hints & eeAttach_PreferSource) && source)
                m_nFunction = function == eeKey_Target ? eeKey_Source : eeKey_SourceReference;
            break;
        default: break;
        }
    }
    else if (DynamicDowncast<CPanel>(component))
        m_nFunction = eeKey_ChangePanel;
    else if (IsGadgetParameter(component) || IsOfNamedClass(component, EPanelNamedClass::Module))
        m_nFunction = eeKey_Control;
    else if (IsNode(component))
    {
        // A control key that moves to a node keeps its colours and pictures, because no class
        // change means no SetFunction call below.
        if (function == eeKey_Control)
            classChanged = false;
        else
        {
            // Preview and queue keys can work with a node as they are; any other key becomes a
            // control key.
            if (function != eeKey_Preview && function != eeKey_QueueControl)
                m_nFunction = eeKey_Control;
            // These codes survive the SetFunction call below, as ApplyFunctionDefaults does not
            // set the QW colours.
            m_nNormalQwColour = panel_button_detail::kNodeQwNormal;
            m_nActiveQwColour = panel_button_detail::kNodeQwActive;
        }
    }
    else if (IsOfNamedClass(component, EPanelNamedClass::Storage))
        m_nFunction = eeKey_StorageGroups;
    else if (AsCountTimer(component))
        m_nFunction = eeKey_Timer;
    else if (AsGpi(component))
    {
        // These five functions stay when a GPI is attached; every other one becomes eeKey_Control.
        if (function != eeKey_Control && function != eeKey_AssignGpiToNode && function != eeKey_AssignGpisToGpo &&
            function != eeKey_AssignTallyToGpo && function != eeKey_InduceLabelText)
            m_nFunction = eeKey_Control;
    }

    SetModified(this);
    if (classChanged)
    {
        // Own pictures were chosen for the former kind of component, so they go when the kind
        // changes.
        m_pPicture36x24.Reset();
        m_pPicture64x32.Reset();
        // m_nFunction already holds the new code, so only the defaults are applied and the
        // selector is not cleared. A mimic key gets no defaults and keeps its colours.
        if (m_nFunction != eeKey_Mimic)
            SetFunction(m_nFunction);
    }
    if (attachmentChanged)
        if (CMatrix* root = GetPanelMatrix())
        {
            // The key's change time decides against the key-attachment state file.
            root->MarkComponentModified(this, CxTime::GetCurrentTime(), 0);
            root->NextChangeStamp();
            root->ScheduleAttachmentsSave();
        }
    return true;
}

// The class decides how far the search goes. Null follows a chain of keys to its end, CmSignal
// also looks in the reference lists, and other classes see only this key's direct attachment. For
// a key attached to a key with a signal, null gives the signal and CPanel_Button gives the key in
// between.
CMatrix_Component* CPanel_Button::AttachmentOfClass(const CRuntimeClass* cls) const
{
    if (!cls)
        return GetAttachedComponent();
    if (cls == CmSignal::GetThisClass())
        return GetAttachedSignal();
    CMatrix_Component* attachment = m_pAttachment.Get();
    return attachment && attachment->IsKindOf(cls) ? attachment : nullptr;
}

CmSignal* CPanel_Button::GetAttachedSignal() const
{
    if (const CComponentArray<CMatrix_Component>* list = ReferenceList())
        return m_nSelector >= 0 ? DynamicDowncast<CmSignal>(list->GetAt(m_nSelector)) : nullptr;
    // Reached by a reference key only when it has no matrix and so no list. It must not fall
    // through to m_pAttachment, which is not where its signal is kept.
    if (m_nFunction == eeKey_SourceReference || m_nFunction == eeKey_TargetReference)
        return nullptr;
    return DynamicDowncast<CmSignal>(m_pAttachment.Get());
}

CPanel* CPanel_Button::GetAttachedPanel() const { return DynamicDowncast<CPanel>(m_pAttachment.Get()); }

CMatrix_Component* CPanel_Button::GetAttachedStorage() const
{
    CMatrix_Component* attachment = m_pAttachment.Get();
    return IsOfNamedClass(attachment, EPanelNamedClass::Storage) || AsStorageFolder(attachment) ? attachment : nullptr;
}

CMatrix_Component* CPanel_Button::GetAttachedTimer() const
{
    CMatrix_Component* attachment = m_pAttachment.Get();
    return AsCountTimer(attachment) ? attachment : nullptr;
}

CMatrix_ViewInformation* CPanel_Button::GetAttachedView() const
{
    return DynamicDowncast<CMatrix_ViewInformation>(m_pAttachment.Get());
}

CMatrix_Component* CPanel_Button::GetAttachedGpi() const
{
    CMatrix_Component* attachment = m_pAttachment.Get();
    return AsGpi(attachment) ? attachment : nullptr;
}

CMatrix_Component* CPanel_Button::GetAttachedParameter() const
{
    CMatrix_Component* attachment = m_pAttachment.Get();
    return IsGadgetParameter(attachment) || AsGadgetParameter(attachment) ? attachment : nullptr;
}

CmNode* CPanel_Button::GetAttachedNode() const { return DynamicDowncast<CmNode>(m_pAttachment.Get()); }

CmSignal_Connect* CPanel_Button::GetAttachedConnect() const
{
    return DynamicDowncast<CmSignal_Connect>(m_pAttachment.Get());
}

CPanel_Button* CPanel_Button::GetAttachedButton() const { return DynamicDowncast<CPanel_Button>(m_pAttachment.Get()); }

CMatrix_Component* CPanel_Button::GetAttachedComponent() const
{
    const CPanel_Button* last =
        panel_button_detail::FollowKeys(this, [](const CPanel_Button* key) { return key->GetAttachedButton(); });
    if (!last)
        return nullptr;  // keys attached to each other in a ring: as unattached
    // The signal is asked for first because the last key may be a reference key, whose signal is
    // not in m_pAttachment.
    if (CmSignal* signal = last->GetAttachedSignal())
        return signal;
    return last->m_pAttachment.Get();
}

// A panel context can have its own idea of what a key is attached to, so its service comes first.
// Without a context or a registered service the key's own attachment counts.
CMatrix_Component* CPanel_Button::ContextRead(CPanel_Context* context, const CRuntimeClass* cls) const
{
    if (context)
    {
        const SPanelContextServices services = GetPanelContextServices();
        if (services.attachedComponent)
            return services.attachedComponent(context, this, cls);
    }
    return AttachmentOfClass(cls);
}

CMatrix_Component* CPanel_Button::GetContextComponent(CPanel_Context* context) const
{
    return ContextRead(context, nullptr);
}

CMatrix_Component* CPanel_Button::GetContextGpi(CPanel_Context* context) const
{
    // The result is tested again with AsGpi, since the service of the context may return another
    // kind of component.
    CMatrix_Component* component = context ? ContextRead(context, PanelNamedClass(EPanelNamedClass::Gpi)) : GetAttachedGpi();
    return AsGpi(component) ? component : nullptr;
}

CmNode* CPanel_Button::GetContextNode(CPanel_Context* context) const
{
    // The cast is unchecked: it relies on ContextRead giving either null or an object of the class
    // asked for. The same holds for the button, signal and view versions.
    return static_cast<CmNode*>(ContextRead(context, CmNode::GetThisClass()));
}

CPanel_Button* CPanel_Button::GetContextButton(CPanel_Context* context) const
{
    return static_cast<CPanel_Button*>(ContextRead(context, CPanel_Button::GetThisClass()));
}

CmSignal* CPanel_Button::GetContextSignal(CPanel_Context* context) const
{
    return static_cast<CmSignal*>(ContextRead(context, CmSignal::GetThisClass()));
}

CMatrix_Component* CPanel_Button::GetContextParameter(CPanel_Context* context) const
{
    CMatrix_Component* component = context ? ContextRead(context, GadgetParameterClass()) : GetAttachedParameter();
    return IsGadgetParameter(component) || AsGadgetParameter(component) ? component : nullptr;
}

CMatrix_Component* CPanel_Button::GetContextStorage(CPanel_Context* context) const
{
    // Without a context GetAttachedStorage is used rather than ContextRead, because it also
    // accepts storage folders, which need not be of the storage class.
    CMatrix_Component* component =
        context ? ContextRead(context, PanelNamedClass(EPanelNamedClass::Storage)) : GetAttachedStorage();
    return IsOfNamedClass(component, EPanelNamedClass::Storage) || AsStorageFolder(component) ? component : nullptr;
}

CMatrix_Component* CPanel_Button::GetContextTimer(CPanel_Context* context) const
{
    CMatrix_Component* component =
        context ? ContextRead(context, PanelNamedClass(EPanelNamedClass::Timer)) : GetAttachedTimer();
    return AsCountTimer(component) ? component : nullptr;
}

CMatrix_ViewInformation* CPanel_Button::GetContextView(CPanel_Context* context) const
{
    return static_cast<CMatrix_ViewInformation*>(ContextRead(context, CMatrix_ViewInformation::GetThisClass()));
}

bool CPanel_Button::GetAttachedState(CPanel_Context* context) const
{
    // A GPI wins over a node. A key attached to neither reads as off.
    if (const IGpi* gpi = AsGpi(GetContextGpi(context)))
        return gpi->GetRawState();
    if (CmNode* node = GetContextNode(context))
        return node->GetState();
    return false;
}

// ---------------------------------------------------------------------------------------------
// Visibility and enable

void CPanel_Button::SetEnableCondition(CMatrix_Component* condition)
{
    if (m_pEnableCondition.Get() == condition)
        return;
    // Clearing first deletes a record that was never resolved; plain assignment would lose it.
    ClearCondition(m_pEnableCondition);
    m_pEnableCondition = condition;
    SetModified(this);
}

void CPanel_Button::SetVisibilityCondition(CMatrix_Component* condition)
{
    if (m_pVisibilityCondition.Get() == condition)
        return;
    ClearCondition(m_pVisibilityCondition);
    m_pVisibilityCondition = condition;
    SetModified(this);
}

// Tells whether a condition is met. A GPI or a node gives its state, turned round if `invertBit`
// is set in the flags. No condition, or a component with no state, counts as met, and the invert
// flag then has no effect.
bool CPanel_Button::ConditionState(CPanel_Context* context, const CMatrix_Component* condition,
                                   uint64_t invertBit) const
{
    (void)context;
    bool state = false;
    if (const IGpi* gpi = AsGpi(condition))
        state = gpi->GetRawState();
    else if (const auto* node = DynamicDowncast<CmNode>(const_cast<CMatrix_Component*>(condition)))
        state = node->GetState();
    else
        return true;
    // Comparing two bools as unequal inverts on demand: state true with the bit set gives false,
    // state false with the bit set gives true.
    return state != TestFlags(invertBit);
}

bool CPanel_Button::IsVisible(CPanel_Context* context) const
{
    // The results of the script and the layout come first and cannot be overruled by flags or
    // condition.
    if (!m_bScriptVisible || !m_bInLayout)
        return false;
    if (context)
    {
        // The key can be hidden separately while recording and in normal use. Without an
        // isRecording service the normal flag applies, and without a context neither does.
        const SPanelContextServices services = GetPanelContextServices();
        const bool recording = services.isRecording && services.isRecording(context);
        if (recording ? TestFlags(eeKeyFlag_HiddenInRecord) : TestFlags(eeKeyFlag_HiddenInNormal))
            return false;
    }
    return ConditionState(context, m_pVisibilityCondition.Get(), eeKeyFlag_InvertVisibilityCondition);
}

bool CPanel_Button::IsEnabled(CPanel_Context* context) const
{
    // An invisible key is never enabled, whatever its enable condition says.
    if (!IsVisible(context) || !m_bScriptEnabled)
        return false;
    if (context)
    {
        const SPanelContextServices services = GetPanelContextServices();
        const bool recording = services.isRecording && services.isRecording(context);
        if (recording ? TestFlags(eeKeyFlag_DisabledInRecord) : TestFlags(eeKeyFlag_DisabledInNormal))
            return false;
    }
    return ConditionState(context, m_pEnableCondition.Get(), eeKeyFlag_InvertEnableCondition);
}

bool CPanel_Button::UpdateConditionState(CPanel_Context* context, bool& state)
{
    state = GetAttachedState(context);
    // Stored as 1 and 2 so that 0 stays free for "not yet known", the value after ResetToDefaults.
    const int32_t stored = state ? 1 : 2;
    const bool changed = stored != m_nLastConditionState;
    m_nLastConditionState = stored;
    return changed;
}

// ---------------------------------------------------------------------------------------------
// Values

int32_t CPanel_Button::SetTargetPage(int32_t page)
{
    // A main key always leads to page 0, so the argument is ignored and no change is reported.
    if (m_nFunction == eeKey_Main)
    {
        m_nTargetPage = 0;
        return m_nTargetPage;
    }
    // An escape key is held at page 0 with all 32 scope bits set, whatever the caller passes.
    if (m_nFunction == eeKey_Escape)
    {
        page = 0;
        SetScopeMask(0xFFFFFFFFu);
    }
    if (page != m_nTargetPage)
    {
        m_nTargetPage = page;
        SetModified(this);
    }
    return m_nTargetPage;
}

void CPanel_Button::SetScopeMask(uint32_t mask)
{
    if (mask == m_nScopeMask)
        return;
    m_nScopeMask = mask;
    SetModified(this);
}

void CPanel_Button::ToggleScopeBit(int32_t bit)
{
    // Shifting a 32-bit value by 32 or more, or by a negative count, is undefined in C++, so other
    // positions are ignored.
    if (bit < 0 || bit > 31)
        return;
    m_nScopeMask ^= uint32_t{1} << bit;
    SetModified(this);
}

// The meaning of the number depends on the function. For a panel change it is the position in the
// list of panels and is turned into an attachment instead of being stored. For reference keys it
// is the index in the matrix's list, which may grow by one. For other keys it is just stored.
int32_t CPanel_Button::SetSelector(int32_t selector)
{
    CMatrix* root = m_pItem ? GetPanelMatrix() : nullptr;
    if (m_nFunction == eeKey_ChangePanel)
    {
        if (!root)
            return selector;
        CPanel* chosen = nullptr;
        int32_t index = 0;
        for (CPanel* panel : GetPanels(*root))
            if (index++ == selector)
            {
                chosen = panel;
                break;
            }
        // A position outside the list leaves `chosen` null, so it detaches the panel.
        if (SetAttachedComponent(chosen))
            SetModified(this);
        return selector;
    }
    if (root && (m_nFunction == eeKey_SourceReference || m_nFunction == eeKey_TargetReference))
    {
        // m_nSelector still holds the old index here, so this empties the list entry the key
        // showed until now. It has to happen before the new selector is stored.
        if (selector == -1)
            AttachComponent(nullptr, 0);
        CComponentArray<CMatrix_Component>* list = ReferenceList();
        // The index just past the end asks for a new entry: with 3 entries, selector 3 adds an
        // empty fourth one.
        if (list && selector == list->GetSize())
            list->Add(nullptr);
    }
    if (selector != m_nSelector)
    {
        m_nSelector = selector;
        SetModified(this);
        if (CPanel* panel = GetPanel())
            panel->UpdateLayout(false);
    }
    return m_nSelector;
}

void CPanel_Button::SetLayers(uint64_t set, uint64_t mask)
{
    // Bits outside the mask are dropped before comparing and storing: set 0110 with mask 0011 is
    // kept as 0010. Two calls that differ only in masked-out bits count as equal.
    const uint64_t stored = set & mask;
    if (stored == m_nLayerSet && mask == m_nLayerMask)
        return;
    m_nLayerSet = stored;
    m_nLayerMask = mask;
    SetModified(this);
    if (CPanel* panel = GetPanel())
        panel->UpdateLayout(false);
}

uint64_t CPanel_Button::SetFlags(uint64_t flags)
{
    if (flags != m_nFlags)
    {
        m_nFlags = flags;
        SetModified(this);
    }
    return m_nFlags;
}

bool CPanel_Button::SetFlagBits(uint64_t bits)
{
    const uint64_t before = m_nFlags;
    // SetFlags returns the new flags, so the comparison tells whether a bit was really added. With
    // flags 5, adding 2 gives 7 and true, adding 4 gives false.
    return SetFlags(m_nFlags | bits) != before;
}

bool CPanel_Button::ClearFlagBits(uint64_t bits)
{
    const uint64_t before = m_nFlags;
    return SetFlags(m_nFlags & ~bits) != before;
}

// `value` is not cut to the mask, so bits outside it would be set as well. Callers pass a value
// that fits, as SetStyle and SetPreferredLabel do.
uint64_t CPanel_Button::SetFlagsMasked(uint64_t value, uint64_t mask) { return SetFlags(value | (m_nFlags & ~mask)); }

uint64_t CPanel_Button::SetParameter(uint64_t parameter)
{
    if (parameter != m_nParameter)
    {
        m_nParameter = parameter;
        SetModified(this);
    }
    return m_nParameter;
}

uint64_t CPanel_Button::SetParameterMasked(uint64_t value, uint64_t mask)
{
    return SetParameter(value | (m_nParameter & ~mask));
}

bool CPanel_Button::SetParameterBits(uint64_t bits)
{
    const uint64_t before = m_nParameter;
    return SetParameter(m_nParameter | bits) != before;
}

bool CPanel_Button::ClearParameterBits(uint64_t bits)
{
    const uint64_t before = m_nParameter;
    return SetParameter(m_nParameter & ~bits) != before;
}

void CPanel_Button::SetStyle(int32_t style)
{
    // The style takes five bits from bit 16 up; a larger number is cut, so 35 is stored as 3.
    SetFlagsMasked(static_cast<uint64_t>(style & 0x1F) << 16, eeKeyFlag_StyleMask);
}

void CPanel_Button::SetPreferredLabel(int32_t label)
{
    SetFlagsMasked(static_cast<uint64_t>(label & 0x3F), eeKeyFlag_PreferredLabelMask);
}

void CPanel_Button::SetNewGroup(bool on)
{
    if (on == m_bNewGroup)
        return;
    m_bNewGroup = on;
    SetModified(this);
}

void CPanel_Button::SetPageDifferent(bool on)
{
    if (on == m_bPageDifferent)
        return;
    m_bPageDifferent = on;
    SetModified(this);
}

// ---------------------------------------------------------------------------------------------
// Appearance

void CPanel_Button::SetColours(ColorValue text, ColorValue background)
{
    // Normal and active get the same colours. A caller that wants the active ones to differ calls
    // SetActiveColours afterwards.
    m_clrNormalText = m_clrActiveText = panel_button_detail::Opaque(text);
    m_clrNormalBackground = m_clrActiveBackground = panel_button_detail::Opaque(background);
}

void CPanel_Button::SetActiveColours(ColorValue text, ColorValue background)
{
    m_clrActiveText = panel_button_detail::Opaque(text);
    m_clrActiveBackground = panel_button_detail::Opaque(background);
}

void CPanel_Button::SetQwColours(uint8_t normal, uint8_t active)
{
    m_nNormalQwColour = normal;
    m_nActiveQwColour = active;
}

void CPanel_Button::SetKrpColours(uint8_t normal, uint8_t active)
{
    m_nNormalKrpColour = normal;
    m_nActiveKrpColour = active;
}

// Packs the four codes into one number, lowest byte first: active QW, normal QW, normal KRP,
// active KRP. QW codes 18 and 19 with both KRP codes 0xFF give 0xFFFF1213. SetColourCodes uses the
// same order, so CopyFrom can pass the number straight on.
uint32_t CPanel_Button::GetColourCodes() const
{
    return uint32_t{m_nActiveQwColour} | uint32_t{m_nNormalQwColour} << 8 | uint32_t{m_nNormalKrpColour} << 16 |
           uint32_t{m_nActiveKrpColour} << 24;
}

void CPanel_Button::SetColourCodes(uint32_t codes)
{
    m_nActiveQwColour = static_cast<uint8_t>(codes);
    m_nNormalQwColour = static_cast<uint8_t>(codes >> 8);
    m_nNormalKrpColour = static_cast<uint8_t>(codes >> 16);
    m_nActiveKrpColour = static_cast<uint8_t>(codes >> 24);
}

uint16_t CPanel_Button::GetKrpColourCode(bool active) const
{
    const uint8_t stored = active ? m_nActiveKrpColour : m_nNormalKrpColour;
    // A stored code takes precedence and is marked by the high bit: 0x34 becomes 0x8034. Without
    // one the code is derived from the background colour.
    if (stored != kNoColourCode)
        return static_cast<uint16_t>(0x8000 + stored);
    return ColorToKeyColorCode(active ? m_clrActiveBackground : m_clrNormalBackground);
}

void CPanel_Button::SetOpacities(int32_t normal, int32_t active)
{
    m_nNormalOpacity = normal;
    m_nActiveOpacity = active;
}

CMatrix_Component* CPanel_Button::GetOwnPicture(int32_t size) const
{
    return size == 1 ? m_pPicture64x32.Get() : m_pPicture36x24.Get();
}

void CPanel_Button::SetOwnPicture(int32_t size, CMatrix_Component* picture)
{
    // Size 1 is the 64x32 picture and any other value the 36x24 one, as in GetOwnPicture.
    CComponentPointer<CMatrix_Component>& own = size == 1 ? m_pPicture64x32 : m_pPicture36x24;
    const CmSignalServices services = GetSignalServices();
    CMatrix* root = GetPanelMatrix();
    // With a matrix and the service at hand the picture is passed on for interning; clearing with
    // null, or a key without a matrix, takes the plain assignment.
    if (root && picture && services.internButtonBitmap)
        services.internButtonBitmap(root, own, picture, false, true);
    else
        own = picture;
}

CMatrix_Component* CPanel_Button::GetGeneratedPicture(int32_t size) const
{
    // Unlike the own pictures, a size other than 0 or 1 gives null here.
    if (size == 0)
        return m_pGeneratedPicture36x24.Get();
    if (size == 1)
        return m_pGeneratedPicture64x32.Get();
    return nullptr;
}

void CPanel_Button::DropGeneratedPictures()
{
    m_pGeneratedPicture36x24.Reset();
    m_pGeneratedPicture64x32.Reset();
}

// ---------------------------------------------------------------------------------------------
// Layout

CPanel* CPanel_Button::GetPanel() const { return m_pItem ? m_pItem->GetPanel() : nullptr; }

CMatrix* CPanel_Button::GetPanelMatrix() const
{
    if (CPanel* panel = GetPanel())
        return panel->GetMatrix();
    // A key outside a panel falls back to the matrix it belongs to as a component.
    return GetMatrix();
}

int32_t CPanel_Button::GetPageIndex() const { return m_pItem ? m_pItem->IndexOfKey(this) : 0; }

void CPanel_Button::SetGroupBox(CPanelPage_Item* box)
{
    m_pGroupBox = box;
    // Worked out once here and then read by IsVisible. It uses m_pPage and m_pItem, so both must
    // be set before this call to get a true answer for the page.
    m_bInLayout = !box || box->IsSlotInLayoutOnPage(m_pPage, m_pItem);
}

void CPanel_Button::ClearScopeData(CPanel_ScopeData* data)
{
    // The comparison protects a newer link: scope data that signs off late must not clear the one
    // that has replaced it.
    if (m_pScopeData == data)
        m_pScopeData = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Script results

bool CPanel_Button::SetScriptResult(CMatrix_Component* component)
{
    if (m_pScriptResult.Get() == component)
        return false;
    m_pScriptResult = component;
    // The pictures are dropped but SetModified is not called, so a new script result does not
    // count as an edit of the key.
    DropGeneratedPictures();
    return true;
}

void CPanel_Button::ClearScriptComponents()
{
    CxLockGuard hold(m_arrScriptComponents.GetLockSlot(), CxLockGuard::eLockWrite);
    m_arrScriptComponents.RemoveAll();
}

void CPanel_Button::SetScriptComponents(std::span<CMatrix_Component* const> components)
{
    // One write lock covers clearing and filling, so IsScriptComponent, which takes the read lock,
    // does not see a half-filled list.
    CxLockGuard hold(m_arrScriptComponents.GetLockSlot(), CxLockGuard::eLockWrite);
    m_arrScriptComponents.RemoveAll();
    for (CMatrix_Component* component : components)
        m_arrScriptComponents.Add(component);
}

bool CPanel_Button::IsScriptComponent(const CMatrix_Component* component) const
{
    if (!component)
        return false;
    CxLockGuard hold(m_arrScriptComponents.GetLockSlot(), CxLockGuard::eLockRead);
    return m_arrScriptComponents.IndexOf(component) >= 0;
}

// ---------------------------------------------------------------------------------------------
// Secondary commands

CMatrix_ComponentCommand* CPanel_Button::CreateCommand(CMatrix_Component* target, const std::string& text)
{
    std::string names;
    // A target without command names cannot be triggered, so no command is made and the caller
    // gets null.
    if (!target || !target->GetCommandNames(this, names))
        return nullptr;
    auto* command = new CMatrix_ComponentCommand(this, target);
    command->SetTriggerType(eeTrigger_Button);
    // Has to be read before the command is added, as it asks for an empty list. The first command
    // of a panel change key gets event 2, later ones get 0.
    const bool firstOfPanelChange = m_nFunction == eeKey_ChangePanel && m_arrSecondaryCommands.IsEmpty();
    command->SetTriggerEvent(firstOfPanelChange ? 2 : 0);
    command->SetCommandText(text);
    m_arrSecondaryCommands.Add(command);
    SetModified(this);
    UpdateAllViews(nullptr, panel_button_detail::kHintKeyChanged, this);
    return command;
}

void CPanel_Button::FireEvent(CPanel_Context* context, int32_t event)
{
    const SPanelContextServices services = GetPanelContextServices();
    // Commands may change the list while they run: fire a copy.
    std::vector<CMatrix_ComponentCommand*> commands;
    for (int i = 0; i < m_arrSecondaryCommands.GetSize(); ++i)
        commands.push_back(m_arrSecondaryCommands.GetAt(i));
    for (CMatrix_ComponentCommand* command : commands)
    {
        if (!command)
            continue;
        CMatrix_Component* object = nullptr;
        const std::string& alias = command->GetAttachmentName();
        if (!alias.empty())
        {
            std::string name = alias;
            // The parameter is unsigned because toupper is undefined for negative values, which a
            // plain char can have.
            std::transform(name.begin(), name.end(), name.begin(),
                           [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
            // A command with an attachment name runs only if the script has a variable of that
            // name in this context; otherwise it is skipped. A command without one is triggered
            // with a null object.
            object = context && services.scriptVariable ? services.scriptVariable(context, this, name) : nullptr;
            if (!object)
                continue;
        }
        command->OnTrigger(this, eeTrigger_Button, object, event, 0);
    }
}

// ---------------------------------------------------------------------------------------------
// Copy

void CPanel_Button::CopyFrom(CPanel_Button& other)
{
    CMatrix* root = GetPanelMatrix();
    {
        CMatrix_Component* attachment = other.m_pAttachment.Get();
        // ResolveRecord may delete the record, so the other key lets go of it first. Afterwards
        // both keys hold the resolved component.
        other.m_pAttachment.Reset();
        CMatrix_Component* resolved = panel_button_detail::ResolveRecord(root, attachment);
        m_pAttachment = resolved;
        other.m_pAttachment = resolved;
    }
    m_pEnableCondition = panel_button_detail::ResolveRecord(root, other.m_pEnableCondition.Get());
    m_pVisibilityCondition = panel_button_detail::ResolveRecord(root, other.m_pVisibilityCondition.Get());
    m_pAttachmentClass = other.m_pAttachmentClass;
    m_nFunction = other.m_nFunction;
    m_nTargetPage = other.m_nTargetPage;
    m_nScopeMask = other.m_nScopeMask;
    m_pGroupElementsItem = other.m_pGroupElementsItem;
    m_pGroupBox = other.m_pGroupBox;
    m_bInLayout = other.m_bInLayout;
    m_nSelector = other.m_nSelector;
    SetColourCodes(other.GetColourCodes());
    m_nLayerSet = other.m_nLayerSet;
    m_nLayerMask = other.m_nLayerMask;
    m_nFlags = other.m_nFlags;
    m_nParameter = other.m_nParameter;
    // The fields are copied directly, without SetModified. The slot item, the page and the results
    // of the script stay those of this key, so only the design moves over.
    SetScriptText(other.GetScriptText());
    m_strPictureFiles = other.m_strPictureFiles;
    m_strPanelText = other.m_strPanelText;
    m_bNewGroup = other.m_bNewGroup;
    m_bPageDifferent = other.m_bPageDifferent;
    m_clrNormalText = other.m_clrNormalText;
    m_clrNormalBackground = other.m_clrNormalBackground;
    m_clrActiveText = other.m_clrActiveText;
    m_clrActiveBackground = other.m_clrActiveBackground;
    m_nNormalOpacity = other.m_nNormalOpacity;
    m_nActiveOpacity = other.m_nActiveOpacity;
    DropGeneratedPictures();
    // Goes through SetOwnPicture so that the picture can be interned in this key's matrix, which
    // may not be the other key's.
    SetOwnPicture(0, other.m_pPicture36x24.Get());
    SetOwnPicture(1, other.m_pPicture64x32.Get());
    m_arrSecondaryCommands.DeleteAll();
    for (int i = 0; i < other.m_arrSecondaryCommands.GetSize(); ++i)
    {
        CMatrix_ComponentCommand* command = other.m_arrSecondaryCommands.GetAt(i);
        if (!command)
            continue;
        // Created through the runtime class so that a derived command is copied as its own type. A
        // class that cannot be created is left out.
        auto* copy = DynamicDowncast<CMatrix_ComponentCommand>(command->GetRuntimeClass()->CreateObject());
        if (!copy)
            continue;
        copy->SetCommissioner(command->GetCommissioner());
        copy->CopyFrom(*command);
        // Set after CopyFrom, so the copy belongs to this key whatever parent CopyFrom may have
        // brought along.
        copy->SetParent(this);
        m_arrSecondaryCommands.Add(copy);
    }
}

// ---------------------------------------------------------------------------------------------
// Notifications and names

std::string CPanel_Button::GetTypeName() const { return "PanelButton"; }

// Builds a name such as 3:"Main", 2-"Cams", #5; followed by the name of the function, for key
// change traces. Each part that cannot be found reads <Unknown>.
std::string CPanel_Button::GetDisplayName() const
{
    std::string panelText = "<Unknown>";
    if (const CPanel* panel = GetPanel())
        panelText = std::to_string(panel->GetPanelNumber()) + ":\"" + panel->GetDisplayName() + "\"";
    std::string pageText = "<Unknown>";
    // Pages are shown counting from 1, so an unnamed page with index 0 reads "Page 1".
    if (m_pPage)
        pageText = m_pPage->GetName().empty()
                       ? "Page " + std::to_string(m_pPage->GetIndex() + 1)
                       : std::to_string(m_pPage->GetIndex() + 1) + "-\"" + m_pPage->GetName() + "\"";
    std::string slotText = "<Unknown>";
    if (m_pItem)
        slotText = "#" + std::to_string(m_pItem->PeekSlot());
    return panelText + ", " + pageText + ", " + slotText + "; " + std::string(KeyFunctionInternalName(GetEffectiveFunction()));
}

void CPanel_Button::SetModified(CMatrix_Component* changed)
{
    // The generated pictures show the key's settings, so a change makes them stale. The slot item
    // is told before the base class.
    DropGeneratedPictures();
    if (m_pItem)
        m_pItem->SetModified(changed);
    CMatrix_Component::SetModified(changed);
}

bool CPanel_Button::OnReferenceNotify(CComponent* source, uint32_t kind)
{
    if (!source)
        return true;  // the probe: keys watch what they show
    // A key that holds nothing cannot be affected, which saves the comparisons below.
    if (!m_pAttachment && !m_pScriptResult && !m_pEnableCondition && !m_pVisibilityCondition &&
        m_arrScriptComponents.IsEmpty())
        return true;
    CPanel* panel = GetPanel();
    const auto bump = [panel] {
        if (panel)
            panel->BumpDisplayRevision();
    };
    if (source == m_pAttachment.Get() || source == m_pScriptResult.Get())
    {
        // Other kinds only raise the display revision and keep the generated pictures.
        if (kind == 8)
            DropGeneratedPictures();
        bump();
        // Only a control key with one of these parameter bits needs an update of its own; for the
        // rest the new display revision is enough.
        if (m_nFunction == eeKey_Control && (m_nParameter & panel_button_detail::kControlFollowsAttachment))
        {
            if (auto* component = DynamicDowncast<CMatrix_Component>(source))
                TraceIf(panel_button_detail::kTracePropagation, "\v***** Propagate %s change to %s\v",
                        Describe(component).c_str(), Describe(this).c_str());
            else
                TraceIf(panel_button_detail::kTracePropagation, "\v***** Propagate component:%08x change to %s\v",
                        static_cast<unsigned>(reinterpret_cast<uintptr_t>(source)), Describe(this).c_str());
            if (panel)
                panel->QueueButtonUpdate(this);
        }
    }
    else if (source == m_pEnableCondition.Get() || source == m_pVisibilityCondition.Get())
        bump();
    else
    {
        // The source may also be a signal of a held node: a crosspoint has to be redrawn when its
        // source or target changes. One match is enough, so the revision is raised once.
        for (const CComponentPointer<CMatrix_Component>* held :
             {&m_pAttachment, &m_pScriptResult, &m_pEnableCondition, &m_pVisibilityCondition})
            if (const auto* node = DynamicDowncast<CmNode>(held->Get());
                node && (node->GetTarget() == source || node->GetSource() == source))
            {
                bump();
                break;
            }
    }
    // Not an else branch: a component can be held by the key and be used by its script as well,
    // and the script then has to be followed too.
    if (auto* component = DynamicDowncast<CMatrix_Component>(source); component && IsScriptComponent(component))
    {
        bump();
        if (panel)
            panel->QueueButtonUpdate(this);
    }
    return true;
}

void CPanel_Button::OnComponentRemoved(CComponent* component)
{
    CPanel* panel = GetPanel();
    // Compared untyped: the component's destructor is running.
    if (component && component == m_pAttachment.GetTarget())
    {
        // Emptied before SetFunction, which would otherwise come upon the dying component in
        // SetAttachedComponent. With the pointer empty that call returns at once.
        m_pAttachment.Reset();
        SetFunction(eeKey_Blank);
        if (panel)
            panel->UpdateAllViews(nullptr, panel_button_detail::kHintKeyChanged, this);
    }
    // Sent for each removed component, attached or not, so views refresh the slot even when the
    // key itself stays as it was.
    if (panel)
        panel->UpdateAllViews(nullptr, panel_button_detail::kHintKeySlotChanged, m_pItem);
}
