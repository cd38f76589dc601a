// The stored form of panel keys: key format 32 with its presence mask, and the fixed order of
// key formats 0 to 25 (see panel_button.h).
#include <string>

#include "core/archive_reference.h"
#include "core/cx_archive.h"
#include "model/component_command.h"
#include "model/gadget_parameter.h"
#include "model/matrix.h"
#include "model/node.h"
#include "model/signal.h"
#include "panels/model/panel.h"
#include "panels/model/panel_button.h"
#include "panels/model/panel_classes.h"
#include "panels/model/panel_page.h"

namespace panel_button_serialize_detail {

/// Component format from which keys store their base part.
constexpr uint32_t kKeyBaseFormat = 270;
/// Key formats below this one hold a bool instead of the kind byte of a reference.
constexpr uint8_t kKindByteFormat = 28;

/// Kind bytes of a key's references.
enum EReferenceKind : uint8_t
{
    eeReference_Object = 0,     // the component as an object (or a reference record, detached)
    eeReference_Pointer = 1,    // a panel or key as a pointer (RSN)
    eeReference_Node = 2,       // a crosspoint: source RSN, target RSN (detached)
    eeReference_Parameter = 3,  // a device parameter in full (detached)
};

/// Bits of the presence mask (format 26 and later).
enum : uint32_t
{
    // The bit positions are part of the stored format and must not move. They do not give the
    // order of the values in the stream: eePresent_FlagsHigh is bit 6, yet its value directly
    // follows that of eePresent_FlagsLow, bit 13. Store and LoadCurrent fix that order.
    eePresent_Function = 1u << 31,
    // The bit is itself the value; no data follows for it. The same holds for eePresent_NewGroup.
    eePresent_PageDifferent = 1u << 30,
    eePresent_Attachment = 1u << 29,
    eePresent_PictureFiles = 1u << 28,
    eePresent_SmallPicture = 1u << 27,
    eePresent_LargePicture = 1u << 26,
    eePresent_TargetPage = 1u << 25,
    eePresent_Selector = 1u << 24,
    eePresent_NewGroup = 1u << 23,
    eePresent_NormalText = 1u << 22,
    eePresent_NormalBackground = 1u << 21,
    eePresent_ActiveText = 1u << 20,
    eePresent_ActiveBackground = 1u << 19,
    eePresent_ColourCodes = 1u << 18,
    eePresent_SpecialCommands = 1u << 17,
    eePresent_PanelText = 1u << 16,
    eePresent_LayerMask = 1u << 15,
    eePresent_Script = 1u << 14,
    // The 64-bit flags and parameter are stored as two 32-bit halves with a bit each, so a half
    // that is zero takes no room.
    eePresent_FlagsLow = 1u << 13,
    eePresent_ParameterLow = 1u << 12,
    eePresent_Commands = 1u << 11,
    eePresent_EnableCondition = 1u << 10,
    eePresent_VisibilityCondition = 1u << 9,
    eePresent_LayerSet = 1u << 8,
    eePresent_ScopeMask = 1u << 7,
    eePresent_FlagsHigh = 1u << 6,
    eePresent_ParameterHigh = 1u << 5,
    eePresent_NormalOpacity = 1u << 4,
    eePresent_ActiveOpacity = 1u << 3,
    eePresent_AttachmentClass = 1u << 2,
};

/// Colours read from a stream (the old forms' tags are turned only on those).
enum : uint8_t
{
    eeRead_NormalText = 0x1,
    eeRead_NormalBackground = 0x2,
    eeRead_ActiveText = 0x4,
    eeRead_ActiveBackground = 0x8,
    eeRead_AllColours = 0xF,
};

/// Colours as compared for the mask: the whole value, tag byte included.
constexpr ColorValue kPlainWhite = 0x00FFFFFF;
// A grey with a tag, such as 0xFF808080, differs from this value and is therefore stored.
constexpr ColorValue kPlainGrey = 0x00808080;

/// The script word renamed in key format 29.
std::string RenameSelectedSource(std::string text)
{
    constexpr std::string_view kOld = "SelectedSource";
    constexpr std::string_view kNew = "ConnectedSource";
    // The search goes on behind the inserted text. It matches parts of longer words too:
    // "MySelectedSource1" becomes "MyConnectedSource1".
    for (size_t at = text.find(kOld); at != std::string::npos; at = text.find(kOld, at + kNew.size()))
        text.replace(at, kOld.size(), kNew);
    return text;
}

/// The packed target page of the older forms: scope mask in the high half, the page (signed)
/// in the low half.
void UnpackTargetPage(uint32_t word, int32_t& page, uint32_t& scopeMask)
{
    scopeMask = word >> 16;
    // The cast to a signed 16-bit value keeps negative pages: the word 0x0003FFFF gives scope mask
    // 3 and page -1, the value that Store treats as no target page.
    page = static_cast<int16_t>(word & 0xFFFF);
}

const CRuntimeClass* PictureClass()
{
    return NamedClassOr(EPanelNamedClass::ButtonBitmap, CMatrix_Component::GetThisClass());
}

// The static cast does no check of its own, so cls must be CMatrix_Component or a class derived
// from it.
CMatrix_Component* ReadComponent(CxArchive& ar, const CRuntimeClass* cls)
{
    return static_cast<CMatrix_Component*>(ar.ReadObject(cls));
}

// Gives null when the archive has no commissioner; ReadKindReference then leaves out the steps
// that need the matrix.
CMatrix* RootOf(CxArchive& ar)
{
    CCommissioner* commissioner = ar.GetCommissioner();
    return commissioner ? commissioner->GetMatrix() : nullptr;
}

}  // namespace panel_button_serialize_detail

// The base part comes first, then one format byte, then the key's own values. Loading picks the
// reader by that byte, and both readers report which colours came from the stream, which
// FixUpAfterLoad needs to convert them.
void CPanel_Button::Serialize(CArchive& archive)
{
    SerializeIfFormat(archive, panel_button_serialize_detail::kKeyBaseFormat);
    CxArchive& ar = RequireConfigurationArchive(archive, "PanelButton");
    ar.MapObjectIfLegacy(this);
    if (ar.IsStoring())
    {
        ar << kFormat;
        Store(ar);
        return;
    }
    uint8_t format = 0;
    ar >> format;
    // The values carry no lengths, so a layout newer than kFormat could not be skipped or read in
    // part.
    if (format > kFormat)
        RefuseNewerFormat(ar, "PanelButton", format, kFormat);
    const uint8_t coloursRead = format >= 26 ? LoadCurrent(ar, format) : LoadFixedOrder(ar, format);
    FixUpAfterLoad(ar, format, coloursRead);
}

// A key without a panel counts as not detached.
bool CPanel_Button::IsDetachedForStoring() const
{
    const CPanel* panel = GetPanel();
    return panel && panel->IsDetached();
}

// Writes a kind byte and then the form that belongs to it, as ReadKindReference expects. A
// detached panel's key describes the component by RSNs, by its contents or by a naming record;
// otherwise the archive writes it as a pointer or an object. Store calls this only for pointers
// that are set, since the mask bit already tells a null one.
void CPanel_Button::WriteKindReference(CxArchive& ar, CComponentPointer<CMatrix_Component>& pointer)
{
    using namespace panel_button_serialize_detail;
    CMatrix_Component* component = pointer.Get();
    if (IsDetachedForStoring())
    {
        if (const auto* node = DynamicDowncast<CmNode>(component))
        {
            ar << uint8_t{eeReference_Node};
            // A missing end is written as a default RSN, so two RSNs follow the kind byte in every
            // case.
            ar.WriteRsn(node->GetSource() ? node->GetSource()->GetRsn() : RSN());
            ar.WriteRsn(node->GetTarget() ? node->GetTarget()->GetRsn() : RSN());
        }
        else if (IsGadgetParameter(component))
        {
            ar << uint8_t{eeReference_Parameter};
            ar.WriteObject(component);
        }
        else
        {
            // A record naming the component, written with its class and contents whatever the
            // archive's mode. It stays alive as long as the archive may number it.
            ar << uint8_t{eeReference_Object};
            CMatrix_Component* record = component;
            // A component that is already a reference record is written as it stands and not
            // wrapped in a second one.
            if (!DynamicDowncast<CMatrix_ComponentReference>(component))
            {
                // The key owns the new record. An MFC archive recognises objects by address, so
                // freeing a record early could let a later object at the same address pass for one
                // already written.
                m_WrittenRecords.push_back(std::make_unique<CMatrix_ComponentReference>(component));
                record = m_WrittenRecords.back().get();
            }
            ar.CArchive::WriteObject(record);
        }
        return;
    }
    // Panels and keys go out as pointers, without their contents being written at this place.
    if (DynamicDowncast<CPanel>(component) || DynamicDowncast<CPanel_Button>(component))
    {
        ar << uint8_t{eeReference_Pointer};
        ar.SerializePointer(pointer);
        return;
    }
    ar << uint8_t{eeReference_Object};
    ar.WriteObject(component);
}

// Reads what WriteKindReference wrote, and the older form in which a bool stood in place of the
// kind byte. The result replaces whatever the pointer held.
void CPanel_Button::ReadKindReference(CxArchive& ar, uint8_t format, CComponentPointer<CMatrix_Component>& pointer)
{
    using namespace panel_button_serialize_detail;
    uint8_t kind = eeReference_Object;
    if (format < kKindByteFormat)
    {
        bool pointerForm = false;
        ar >> pointerForm;
        // The bool knows two forms only; nodes and parameters by kind exist from kKindByteFormat
        // on.
        kind = pointerForm ? eeReference_Pointer : eeReference_Object;
    }
    else
        ar >> kind;
    switch (kind)
    {
    case eeReference_Pointer: ar.SerializePointer(pointer); break;
    case eeReference_Node:
    {
        RSN source;
        RSN target;
        ar.ReadRsn(source);
        ar.ReadRsn(target);
        // Cleared first, so the pointer stays null when there is no matrix or when one of the two
        // signals is not found in it.
        pointer.Reset();
        if (CMatrix* root = RootOf(ar))
        {
            auto* sourceSignal = root->LookupRsnAs<CmSignal>(source);
            auto* targetSignal = root->LookupRsnAs<CmSignal>(target);
            // The stream holds the source before the target, while FindOrCreateNode takes the
            // target first.
            if (sourceSignal && targetSignal)
                pointer = root->FindOrCreateNode(targetSignal, sourceSignal);
        }
        break;
    }
    case eeReference_Parameter:
    {
        const CRuntimeClass* cls = GadgetParameterClass();
        CMatrix_Component* parameter = ReadComponent(ar, cls ? cls : CMatrix_Component::GetThisClass());
        const CMatrix_ComponentCommandServices services = GetComponentCommandServices();
        // A parameter matched by the service takes the place of the one just read. Without a
        // matrix, a service or a match, the object from the stream is kept.
        if (parameter && RootOf(ar) && services.matchGadgetParameter)
            if (CMatrix_Component* matched = services.matchGadgetParameter(parameter))
                parameter = matched;
        pointer = parameter;
        break;
    }
    // Takes eeReference_Object and also any kind byte not listed above.
    default: pointer = ReadComponent(ar, CMatrix_Component::GetThisClass()); break;
    }
}

// Writes the slot, the presence mask and then just those values whose bit is set. LoadCurrent must
// read them in this same order, as nothing in the stream separates or names them.
void CPanel_Button::Store(CxArchive& ar)
{
    using namespace panel_button_serialize_detail;
    // Takes the class from the live attachment. When there is none, the class remembered earlier
    // stays.
    if (m_pAttachment)
        m_pAttachmentClass = m_pAttachment->GetRuntimeClass();
    // Frees the records of the previous store; those made below live until the next one.
    m_WrittenRecords.clear();
    ar.WriteObject(m_pItem);

    uint32_t mask = 0;
    const auto present = [&mask](bool condition, uint32_t bit) {
        if (condition)
            mask |= bit;
    };
    // Each condition compares with the value a key has when nothing is stored for it. LoadCurrent
    // leaves a member alone when its bit is missing, so a default changed elsewhere must be
    // changed here too, or old files load with a different value.
    present(m_nFunction != eeKey_Blank, eePresent_Function);
    present(m_bPageDifferent, eePresent_PageDifferent);
    present(!m_pAttachment.IsNull(), eePresent_Attachment);
    present(!m_strPictureFiles.empty(), eePresent_PictureFiles);
    present(!m_pPicture36x24.IsNull(), eePresent_SmallPicture);
    present(!m_pPicture64x32.IsNull(), eePresent_LargePicture);
    // Page 0 is a real target and gets stored; only -1 counts as absent. The selector follows the
    // same rule.
    present(m_nTargetPage != -1, eePresent_TargetPage);
    present(m_nSelector != -1, eePresent_Selector);
    present(m_bNewGroup, eePresent_NewGroup);
    present(m_clrNormalText != kPlainWhite, eePresent_NormalText);
    present(m_clrNormalBackground != kPlainGrey, eePresent_NormalBackground);
    present(m_clrActiveText != kPlainWhite, eePresent_ActiveText);
    present(m_clrActiveBackground != kPlainGrey, eePresent_ActiveBackground);
    present(GetColourCodes() != 0xFFFFFFFFu, eePresent_ColourCodes);
    present(!m_strSpecialCommands.empty(), eePresent_SpecialCommands);
    present(!m_strPanelText.empty(), eePresent_PanelText);
    present(m_nLayerMask != 0, eePresent_LayerMask);
    present(!GetScriptText().empty(), eePresent_Script);
    // Flags of 0x100000000, for example, set only the bit of the high half, and a single word is
    // written for them.
    present((m_nFlags & 0xFFFFFFFFu) != 0, eePresent_FlagsLow);
    present((m_nFlags >> 32) != 0, eePresent_FlagsHigh);
    present((m_nParameter & 0xFFFFFFFFu) != 0, eePresent_ParameterLow);
    present((m_nParameter >> 32) != 0, eePresent_ParameterHigh);
    present(!m_arrSecondaryCommands.IsEmpty(), eePresent_Commands);
    present(!m_pEnableCondition.IsNull(), eePresent_EnableCondition);
    present(!m_pVisibilityCondition.IsNull(), eePresent_VisibilityCondition);
    present(m_nLayerSet != 0, eePresent_LayerSet);
    present(m_nScopeMask != 0, eePresent_ScopeMask);
    present(m_nNormalOpacity != 100, eePresent_NormalOpacity);
    present(m_nActiveOpacity != 100, eePresent_ActiveOpacity);
    present(m_pAttachmentClass != nullptr, eePresent_AttachmentClass);
    // The mask has to precede the values, since the reader decides from it which of them follow.
    ar << mask;

    if (mask & eePresent_Function)
        ar << m_nFunction;
    if (mask & eePresent_Attachment)
        WriteKindReference(ar, m_pAttachment);
    if (mask & eePresent_PictureFiles)
        ar << m_strPictureFiles;
    if (mask & eePresent_SmallPicture)
        ar.WriteObject(m_pPicture36x24.Get());
    if (mask & eePresent_LargePicture)
        ar.WriteObject(m_pPicture64x32.Get());
    if (mask & eePresent_TargetPage)
        ar << m_nTargetPage;
    if (mask & eePresent_Selector)
        ar << m_nSelector;
    if (mask & eePresent_NormalText)
        ar << m_clrNormalText;
    if (mask & eePresent_NormalBackground)
        ar << m_clrNormalBackground;
    if (mask & eePresent_ActiveText)
        ar << m_clrActiveText;
    if (mask & eePresent_ActiveBackground)
        ar << m_clrActiveBackground;
    if (mask & eePresent_ColourCodes)
        ar << GetColourCodes();
    if (mask & eePresent_SpecialCommands)
        ar << m_strSpecialCommands;
    if (mask & eePresent_PanelText)
        ar << m_strPanelText;
    if (mask & eePresent_LayerMask)
        ar << m_nLayerMask;
    if (mask & eePresent_Script)
        ar << GetScriptText();
    if (mask & eePresent_FlagsLow)
        ar << static_cast<uint32_t>(m_nFlags);
    if (mask & eePresent_FlagsHigh)
        ar << static_cast<uint32_t>(m_nFlags >> 32);
    if (mask & eePresent_ParameterLow)
        ar << static_cast<uint32_t>(m_nParameter);
    if (mask & eePresent_ParameterHigh)
        ar << static_cast<uint32_t>(m_nParameter >> 32);
    // The list has its own stored form; LoadCurrent makes the same call, and the archive's
    // direction decides whether it writes or reads.
    if (mask & eePresent_Commands)
        m_arrSecondaryCommands.Serialize(ar, this);
    if (mask & eePresent_EnableCondition)
        WriteKindReference(ar, m_pEnableCondition);
    if (mask & eePresent_VisibilityCondition)
        WriteKindReference(ar, m_pVisibilityCondition);
    if (mask & eePresent_LayerSet)
        ar << m_nLayerSet;
    if (mask & eePresent_ScopeMask)
        ar << m_nScopeMask;
    if (mask & eePresent_NormalOpacity)
        ar << m_nNormalOpacity;
    if (mask & eePresent_ActiveOpacity)
        ar << m_nActiveOpacity;
}

// Counterpart of Store for formats 26 and later. Members without a bit keep what they held before
// the call. The returned bits name the colours that were in the stream.
uint8_t CPanel_Button::LoadCurrent(CxArchive& ar, uint8_t format)
{
    using namespace panel_button_serialize_detail;
    uint8_t coloursRead = 0;
    // Normally a reference back to the slot being read; a stream that meets the key first (a
    // panel's script register naming a key of a later panel) holds the slot here in full, and the
    // slot's panel claims it later. The slot that stores the key becomes its slot either way.
    m_pItem = static_cast<CPanel_Item*>(ReadArchiveReference(ar, CPanel_Item::GetThisClass()));
    uint32_t mask = 0;
    ar >> mask;
    if (mask & eePresent_Function)
        ar >> m_nFunction;
    if (mask & eePresent_PageDifferent)
        m_bPageDifferent = true;
    if (mask & eePresent_Attachment)
    {
        ReadKindReference(ar, format, m_pAttachment);
        // The class is derived from the component that was read, and is null if the reference
        // could not be resolved.
        m_pAttachmentClass = m_pAttachment ? m_pAttachment->GetRuntimeClass() : nullptr;
    }
    if (mask & eePresent_PictureFiles)
        ar >> m_strPictureFiles;
    if (mask & eePresent_SmallPicture)
        m_pPicture36x24 = ReadComponent(ar, PictureClass());
    if (mask & eePresent_LargePicture)
        m_pPicture64x32 = ReadComponent(ar, PictureClass());
    if (mask & eePresent_TargetPage)
    {
        // Before format 31 one word held both the page and the scope mask. Later formats store the
        // scope mask under a bit of its own, further down.
        if (format < 31)
        {
            uint32_t word = 0;
            ar >> word;
            UnpackTargetPage(word, m_nTargetPage, m_nScopeMask);
        }
        else
            ar >> m_nTargetPage;
    }
    if (mask & eePresent_Selector)
        ar >> m_nSelector;
    if (mask & eePresent_NewGroup)
        m_bNewGroup = true;
    // Notes each colour as it is read, so that FixUpAfterLoad leaves the untouched defaults alone.
    const auto readColour = [&](uint32_t bit, ColorValue& colour, uint8_t read) {
        if (mask & bit)
        {
            ar >> colour;
            coloursRead |= read;
        }
    };
    readColour(eePresent_NormalText, m_clrNormalText, eeRead_NormalText);
    readColour(eePresent_NormalBackground, m_clrNormalBackground, eeRead_NormalBackground);
    readColour(eePresent_ActiveText, m_clrActiveText, eeRead_ActiveText);
    readColour(eePresent_ActiveBackground, m_clrActiveBackground, eeRead_ActiveBackground);
    if (mask & eePresent_ColourCodes)
    {
        uint32_t codes = 0;
        ar >> codes;
        SetColourCodes(codes);
    }
    if (mask & eePresent_SpecialCommands)
        ar >> m_strSpecialCommands;
    if (mask & eePresent_PanelText)
        ar >> m_strPanelText;
    if (mask & eePresent_LayerMask)
    {
        uint64_t value = 0;
        ar >> value;
        // Before format 27 this value packed two things: 0x0000000200000001 gives layer set 1 from
        // the low half and layer mask 2 from the high half.
        if (format < 27)
        {
            m_nLayerSet = value & 0xFFFFFFFFu;
            m_nLayerMask = value >> 32;
        }
        else
            m_nLayerMask = value;
    }
    if (mask & eePresent_Script)
    {
        std::string script = ar.ReadString();
        SetScriptText(format < 29 ? RenameSelectedSource(std::move(script)) : std::move(script));
    }
    // Replaces one half and keeps the other, so the halves may be present in any combination. The
    // complement is taken of a 64-bit value on purpose: in 32 bits it would be zero and would wipe
    // the high half.
    const auto readHalf = [&ar](uint64_t& word, bool high) {
        uint32_t half = 0;
        ar >> half;
        word = high ? (word & 0xFFFFFFFFu) | (uint64_t{half} << 32) : (word & ~uint64_t{0xFFFFFFFFu}) | half;
    };
    if (mask & eePresent_FlagsLow)
        readHalf(m_nFlags, false);
    if (mask & eePresent_FlagsHigh)
        readHalf(m_nFlags, true);
    if (mask & eePresent_ParameterLow)
        readHalf(m_nParameter, false);
    if (mask & eePresent_ParameterHigh)
        readHalf(m_nParameter, true);
    if (mask & eePresent_Commands)
        m_arrSecondaryCommands.Serialize(ar, this);
    if (mask & eePresent_EnableCondition)
        ReadKindReference(ar, format, m_pEnableCondition);
    if (mask & eePresent_VisibilityCondition)
        ReadKindReference(ar, format, m_pVisibilityCondition);
    if (mask & eePresent_LayerSet)
        ar >> m_nLayerSet;
    if (mask & eePresent_ScopeMask)
        ar >> m_nScopeMask;
    if (mask & eePresent_NormalOpacity)
        ar >> m_nNormalOpacity;
    if (mask & eePresent_ActiveOpacity)
        ar >> m_nActiveOpacity;

    // Runs once both pictures have been read, and only when the archive belongs to a document.
    if (ar.GetDocument())
        InternOwnPictures();
    // In formats before 32 an overlaid picture had no separate stretch flag, so such keys are
    // given it here. The test needs the flags read above.
    if (format < 32 && TestFlags(eeKeyFlag_OverlayAssignedPicture))
        m_nFlags |= eeKeyFlag_StretchOverlay;
    return coloursRead;
}

// Reads the formats that have no mask: each value is in the stream if the format is new enough, so
// the order of these steps is the stream's layout. The later conversions rewrite functions that
// have since been replaced.
uint8_t CPanel_Button::LoadFixedOrder(CxArchive& ar, uint8_t format)
{
    using namespace panel_button_serialize_detail;
    uint8_t coloursRead = 0;
    if (format >= 2)
        m_pItem = static_cast<CPanel_Item*>(ReadArchiveReference(ar, CPanel_Item::GetThisClass()));
    ar >> m_nFunction;
    if (format >= 18)
        ar >> m_bPageDifferent;
    // From format 16 a blank key ends here, with no colours read. Formats 16 and 17 have not read
    // the page flag at this point, so the test sees the member's earlier value.
    if (m_nFunction == eeKey_Blank && format >= 16 && !m_bPageDifferent)
        return coloursRead;
    if (format < 9 && m_nFunction >= eeKey_Preview && m_nFunction <= eeKey_StorageGroups)
        m_nFunction += 69;  // 32900..32908: no key functions; kept as read
    // Formats before 12 have neither a kind byte nor the bool, just the object.
    if (format >= 12)
        ReadKindReference(ar, format, m_pAttachment);
    else
        m_pAttachment = ReadComponent(ar, CMatrix_Component::GetThisClass());
    m_pAttachmentClass = m_pAttachment ? m_pAttachment->GetRuntimeClass() : nullptr;
    if (format >= 13)
        ar >> m_strPictureFiles;
    m_pPicture36x24 = ReadComponent(ar, PictureClass());
    if (format >= 19)
        m_pPicture64x32 = ReadComponent(ar, PictureClass());
    uint32_t word = 0;
    ar >> word;
    // Old files marked a missing page with all bits set. Cut to 0xFFFF it unpacks to scope mask 0
    // and page -1, where the full word would give scope mask 0xFFFF.
    if (format < 14 && word == 0xFFFFFFFFu)
        word = 0xFFFF;
    // This value is a marker and not a page. It becomes a flag, and the remaining 0xFFFF0000
    // unpacks to scope mask 0xFFFF and page 0. The test has to come before the unpacking, which
    // would read page -2.
    if (word == 0xFFFFFFFEu)
    {
        m_nFlags |= eeKeyFlag_JumpToMatchingPage;
        word &= 0xFFFF0000u;
    }
    UnpackTargetPage(word, m_nTargetPage, m_nScopeMask);
    if (ar.GetDocument())
        InternOwnPictures();
    if (format >= 3)
        ar >> m_nSelector;
    if (format >= 4)
        ar >> m_bNewGroup;
    // The page flag sat here in formats 6 to 17 and moved up behind the function in 18, so it is
    // read once at most.
    if (format >= 6 && format < 18)
        ar >> m_bPageDifferent;
    if (format >= 5)
    {
        ar >> m_clrNormalText >> m_clrNormalBackground;
        coloursRead = eeRead_AllColours;  // the active ones follow, or copy these
    }
    // Formats 5 to 7 stored one pair of colours, which serves for both states. Below 5 the copies
    // are of defaults and are not marked as read.
    if (format >= 8)
    {
        ar >> m_clrActiveText >> m_clrActiveBackground;
        // Replaces the stored colour, which had to be read anyway to keep the stream in step. It
        // still counts as read and gets its tag in FixUpAfterLoad.
        if (m_nFunction == eeKey_Take)
            m_clrActiveBackground = 0x0000FF;
    }
    else
    {
        m_clrActiveText = m_clrNormalText;
        m_clrActiveBackground = m_clrNormalBackground;
    }
    if (format >= 20)
    {
        uint32_t codes = 0;
        ar >> codes;
        SetColourCodes(codes);
    }
    else if (format >= 11)
    {
        // Formats 11 to 19 know only this pair of codes, so the other pair is set to none.
        ar >> m_nNormalQwColour >> m_nActiveQwColour;
        m_nNormalKrpColour = kNoColourCode;
        m_nActiveKrpColour = kNoColourCode;
    }
    if (format >= 15)
        ar >> m_strSpecialCommands;
    if (format >= 21)
        ar >> m_strPanelText;
    if (format >= 22)
        ar >> m_nLayerMask;
    if (format >= 23)
    {
        std::string script = ar.ReadString();
        SetScriptText(format < 29 ? RenameSelectedSource(std::move(script)) : std::move(script));
    }
    if (format >= 25)
    {
        uint32_t flags = 0;
        uint32_t parameter = 0;
        ar >> flags >> parameter;
        // Only the low half comes from the stream; the high half of the flags is kept.
        m_nFlags = (m_nFlags & ~uint64_t{0xFFFFFFFFu}) | flags;
        m_nParameter = parameter;
    }
    else if (format == 24)
    {
        uint32_t mixed = 0;
        ar >> mixed;
        // Format 24 shared one word between the two: 0x00050002 gives flags 0x00050000 and
        // parameter 2.
        m_nFlags = (m_nFlags & ~uint64_t{0xFFFFFFFFu}) | (mixed & 0xFFFF0000u);
        m_nParameter = mixed & 0x0000FFFFu;
    }
    if (format >= 17)
        m_arrSecondaryCommands.Serialize(ar, this);

    if (format < 10)
    {
        if (m_nFunction == eeKey_Escape)
        {
            m_nTargetPage = 0;
            m_nScopeMask = 0xFFFFFFFFu;
        }
        if (m_nFunction == eeKey_Main)
            m_nTargetPage = 0;
        switch (m_nFunction)
        {
        // These functions of old files load as generic keys.
        case eeKey_Family:
        case eeKey_NextFamily:
        case eeKey_FamilyInput:
        case eeKey_Group:
        case eeKey_PreviousSources:
        case eeKey_PreviousTargets: m_nFunction = eeKey_Generic; break;
        default: break;
        }
    }
    // Selector 0 names no tally, so the key gets 1, the value shown as "R-Tally".
    if (m_nFunction == eeKey_AssignTallyToGpo && m_nSelector == 0)
        m_nSelector = 1;
    // The one-shot layer became an ordinary layer key with a flag. This must follow the reading of
    // the flags, which overwrites their low half.
    if (m_nFunction == eeKey_OneShotLayer)
    {
        m_nFunction = eeKey_Layer;
        m_nFlags |= eeKeyFlag_OneShot;
    }
    return coloursRead;
}

// Runs after either reader, when the function is final. Two version numbers count here: the key's
// own format decides the colour tags, the document's component format decides the colour changes
// of two functions.
void CPanel_Button::FixUpAfterLoad(CxArchive& ar, uint8_t format, uint8_t coloursRead)
{
    using namespace panel_button_serialize_detail;
    const bool withDocument = ar.GetDocument() != nullptr;
    const uint32_t documentFormat = ar.GetComponentFormat();
    switch (m_nFunction)
    {
    case eeKey_Escape: m_nScopeMask = 0; break;
    case eeKey_Control:
        if (m_nSelector != -1)
        {
            // Options that older files kept in the selector.
            const int32_t v = m_nSelector + 1;
            // The offset of one makes -1 mean no options. Selector 4 gives 5, which is 1 + 4:
            // display only and act on page entry, without the jump.
            if (v & 1)
                m_nFlags |= eeKeyFlag_DisplayOnly;
            if (v & 2)
                m_nParameter |= eeKeyParam_ControlJumpWhenTrue;
            if (v & 4)
                m_nFlags |= eeKeyFlag_ActOnPageEntry;
            // Cleared so that the options are not converted again when the key is next stored and
            // loaded.
            m_nSelector = -1;
        }
        break;
    case eeKey_ChangePanel:
        if (withDocument && documentFormat < 273)
        {
            m_clrActiveText = 0x000000;
            m_clrActiveBackground = 0x00FF00;
            // Marked as read although they are set here, so that the tag conversion below covers
            // them in old key formats.
            coloursRead |= eeRead_ActiveText | eeRead_ActiveBackground;
        }
        break;
    case eeKey_Timer:
        // Mode 0xC in bits 28 to 31 is replaced by mode 3; the other parameter bits stay.
        if (((m_nParameter >> 28) & 0xF) == 0xC)
            m_nParameter = (m_nParameter & ~uint64_t{eeKeyParam_TimerModeMask}) | (uint64_t{0x3} << 28);
        break;
    case eeKey_MultiTarget:
        if (withDocument && documentFormat < 274)
        {
            // The old normal colours become the active ones, without their tag byte. The copy must
            // come before the two lines that overwrite the normal colours.
            m_clrActiveText = m_clrNormalText & 0x00FFFFFFu;
            m_clrActiveBackground = m_clrNormalBackground & 0x00FFFFFFu;
            m_clrNormalText = 0xFFFFFF;
            m_clrNormalBackground = 0x008000;
            coloursRead = eeRead_AllColours;
        }
        break;
    default: break;
    }
    // Before format 30 text colours carried no tag and a background's tag meant the reverse.
    // Only colours from the stream are turned: the defaults of colours not stored already have
    // this build's tags.
    if (format < 30)
    {
        // Each colour is tested by itself: a format 27 key that stored only its active text
        // arrives with 0x4, and just that colour is changed.
        if (coloursRead & eeRead_NormalText)
            m_clrNormalText = SetColorTag(m_clrNormalText, 0xFF);
        if (coloursRead & eeRead_ActiveText)
            m_clrActiveText = SetColorTag(m_clrActiveText, 0xFF);
        if (coloursRead & eeRead_NormalBackground)
            m_clrNormalBackground = ReplaceColorTag(m_clrNormalBackground, 0xFF);
        if (coloursRead & eeRead_ActiveBackground)
            m_clrActiveBackground = ReplaceColorTag(m_clrActiveBackground, 0xFF);
    }
}

// Sends pictures that were read straight into the members through SetOwnPicture, as if they had
// just been assigned. Index 0 is the 36x24 size and 1 the 64x32 size; a size without a picture is
// left out.
void CPanel_Button::InternOwnPictures()
{
    if (CMatrix_Component* small = m_pPicture36x24.Get())
        SetOwnPicture(0, small);
    if (CMatrix_Component* large = m_pPicture64x32.Get())
        SetOwnPicture(1, large);
}
