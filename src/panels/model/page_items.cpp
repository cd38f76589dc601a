/*
 * Carries four kinds of page item from construction through their archive records to the nodes
 * built for panels, and picks the item class for a tool number. For text, image and edit control,
 * ResolveAttachments records what the script attached and counts a change, while
 * BuildExpressForContext resolves again and writes the node; the box text has no attachment and
 * exports its stored values. The text item also keeps a computed string that UpdateText writes and
 * GetCurrentText reads under the item's lock. Each record is the base's part, a version byte and
 * the kind's fields, read in exactly the order they were written.
 */
#include "panels/model/page_items.h"

#include <algorithm>
#include <cstdio>

#include "comm/express.h"
#include "core/cx_archive.h"
#include "core/read_write_lock.h"
#include "core/shared_resource.h"
#include "core/trace.h"
#include "model/signal.h"
#include "panels/model/alarms_item.h"
#include "panels/model/configuration_page_items.h"
#include "panels/model/content_items.h"
#include "panels/model/dynamic_dialog_item.h"
#include "panels/model/dynamic_buttons_item.h"
#include "panels/model/group_box_item.h"
#include "panels/model/panel.h"
#include "panels/model/panel_page.h"
#include "panels/model/readout_items.h"
#include "panels/model/visual_link_item.h"
#include "panels/runtime/panel_context.h"

MV_IMPLEMENT_DYNAMIC(CPanelPageItem_Attaching, CPanelPage_Item)
MV_IMPLEMENT_SERIAL(CPanelPageItem_Text, CPanelPageItem_Attaching, 1)
MV_IMPLEMENT_SERIAL(CPanelPageItem_Image, CPanelPageItem_Attaching, 1)
MV_IMPLEMENT_SERIAL(CPanelPageItem_EditControl, CPanelPageItem_Attaching, 1)
// The old name "CConsolePage_BoxText" creates this class (core/cx_archive.cpp).
MV_IMPLEMENT_SERIAL(CPanelPageItem_BoxText, CPanelPage_Item, 1)

namespace page_items_detail
{

// Changes only ASCII letters, by subtracting 32 ('a' 97 becomes 'A' 65), so the result does not
// depend on the locale and the bytes of multi-byte characters stay as they are. "Attached" becomes
// "ATTACHED", the form in which attachment names are recorded and looked up.
std::string Upper(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c); });
    return text;
}

using page_item_record::Byte;
using page_item_record::ExpressRect;
using page_item_record::ReadBool;
using page_item_record::ReadFormat;

}  // namespace page_items_detail

namespace page_item_record
{

SExpressRect ExpressRect(const SPanelRect& rect) { return {rect.left, rect.top, rect.right, rect.bottom}; }

// Returns the stored version so that the caller can skip fields an older record lacks. With
// current 4, a stored 3 is returned as 3, while a stored 5 goes to RefuseNewerFormat, since its
// layout is unknown here.
uint8_t ReadFormat(CxArchive& ar, const char* what, uint8_t current)
{
    uint8_t format = 0;
    ar >> format;
    if (format > current)
        RefuseNewerFormat(ar, what, format, current);
    return format;
}

// Reads one byte, the counterpart of Byte() on the writing side; a value other than 0 counts as
// true.
bool ReadBool(CxArchive& ar)
{
    uint8_t value = 0;
    ar >> value;
    return value != 0;
}

void AddResourceNode(CExpressNode* parent, uint16_t tag, const CxSharedResource* resource)
{
    // The cast gives the null pointer a component type, which selects the constructor taking a
    // component. The node is created under its parent and is not deleted here.
    auto* file = new CExpressNode(parent, tag, static_cast<const CMatrix_Component*>(nullptr));
    // The number is written even without a resource, as 0, so a reader finds this field in both
    // cases; the time follows only when there is a resource.
    file->AddFlag(0x2197, resource ? static_cast<uint32_t>(resource->GetNumber()) : 0);
    if (resource)
        file->AddQword(0x2193, resource->GetTime());
}

// Returns the open node so that the caller can append the fields of its own kind after these
// common ones.
CExpressNode* BeginItemNode(CExpressNode* parent, uint16_t tag, const CPanelPage_Item& item)
{
    auto* node = new CExpressNode(parent, tag, &item);
    node->AddInteger(0x2101, item.GetItemKind());
    node->AddRect(0x2012, ExpressRect(item.GetRect()));
    node->AddColor(0x2111, item.GetFrameColor());
    node->AddColor(0x2112, item.GetBackgroundColor());
    return node;
}

}  // namespace page_item_record

// ---------------------------------------------------------------------------------------------
// Attachments by name

bool CPanelPageItem_Attaching::CollectAttachment(CPanel_Context* context, CPanel_DynamicAttachments& record,
                                                 const std::string& name, CMatrix_Component* fallback)
{
    // The call is virtual, so a text item's own ResolveAttachment runs here. The name is passed on
    // unchanged because the lookup does its own upper-casing; only the key of the record is
    // converted here. The result of SetVariable is what callers treat as "changed".
    return record.SetVariable(page_items_detail::Upper(name), ResolveAttachment(context, name, fallback));
}

CMatrix_Component* CPanelPageItem_Attaching::ResolveAttachment(CPanel_Context* context, const std::string& name,
                                                               CMatrix_Component* fallback)
{
    CMatrix_Component* attached = nullptr;
    // The last test matters: a script variable can be found and still hold no component, and then
    // the configured fallback is used, just as with no context or no such variable.
    if (context && context->GetScriptVariable(this, page_items_detail::Upper(name), attached) && attached)
        return attached;
    return fallback;
}

// Bumps the item's own counter first, then the display revision of its panel. An item without a
// panel counts only for itself.
void CPanelPageItem_Attaching::CountChange()
{
    IncrementChangeCount();
    if (CPanel* panel = GetPanel())
        panel->BumpDisplayRevision();
}

// ---------------------------------------------------------------------------------------------
// Text

void CPanelPageItem_Text::SetFont(std::string face, bool bold, bool italic)
{
    // Keeps the face at full length; it is shortened only when the font is exported. Unlike
    // SetAttachment, this does not mark the item modified.
    m_strFace = std::move(face);
    m_bBold = bold;
    m_bItalic = italic;
}

void CPanelPageItem_Text::SetAttachment(CMatrix_Component* component)
{
    // Replaces only the configured attachment. The resolved one and the current text stay as they
    // are until a later resolve or update.
    m_pAttachment = component;
    SetModified(this);
}

std::string CPanelPageItem_Text::GetCurrentText() const
{
    // The copy is made while the read lock is held. Returning a reference instead would let the
    // caller read the string while UpdateText replaces it.
    CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockRead);
    return m_strCurrent;
}

void CPanelPageItem_Text::UpdateText()
{
    // What the last resolve found goes before the configured attachment. If the source is missing,
    // is not a signal or has an empty label, the text stays empty and the configured text takes
    // its place: with the text "Mic 1" and a signal labelled "Host", panels get "Host", and once
    // that label is empty, "Mic 1".
    CMatrix_Component* source = m_pResolved.Get() ? m_pResolved.Get() : m_pAttachment.Get();
    std::string text;
    if (const auto* signal = DynamicDowncast<CmSignal>(source))
        text = signal->GetLabelText(0, 1);
    if (text.empty())
        text = m_strText;
    bool changed = false;
    {
        // Comparison and assignment share one write lock so that no other writer can come between
        // them. The block ends before CountChange, so the panel is not called while the item's
        // lock is held.
        CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockWrite);
        changed = text != m_strCurrent;
        if (changed)
            m_strCurrent = std::move(text);
    }
    // An update that yields the same text counts no change, so repeated notifications do not raise
    // the panel's display revision.
    if (changed)
        CountChange();
}

bool CPanelPageItem_Text::OnReferenceNotify(CComponent* source, uint32_t kind)
{
    // The null test comes first because an empty attachment pointer would otherwise compare equal
    // to a null source. Notifications of kind 5 do not recompute the text.
    if (source && kind != 5 && (source == m_pAttachment.Get() || source == m_pResolved.Get()))
    {
        TracePlain("_Text: update: %s\v", CMatrix_Component::Describe(dynamic_cast<CMatrix_Component*>(source)).c_str());
        UpdateText();
    }
    return true;
}

CMatrix_Component* CPanelPageItem_Text::ResolveAttachment(CPanel_Context* context, const std::string& name,
                                                          CMatrix_Component* fallback)
{
    // A name takes the shared lookup. An empty name asks the context for the script's result for
    // this item and ignores the fallback, so null tells the caller that the script gave none.
    if (!name.empty())
        return CPanelPageItem_Attaching::ResolveAttachment(context, name, fallback);
    CMatrix_Component* result = nullptr;
    return context && context->GetScriptResult(this, result) ? result : nullptr;
}

bool CPanelPageItem_Text::ResolveAttachments(CPanel_Context* context, CPanel_DynamicAttachments& record)
{
    // The record receives only the component found under "Attached", which may differ from the one
    // whose label is shown.
    const bool changed = CollectAttachment(context, record, "Attached", m_pAttachment.Get());
    CMatrix_Component* resolved = ResolveAttachment(context, {}, nullptr);
    // The script's result wins over the named attachment. If the script returns signal A and
    // attaches signal B, the record holds B while the text follows A.
    m_pResolved = resolved ? resolved : ResolveAttachment(context, "Attached", m_pAttachment.Get());
    // Must come after the assignment above, because UpdateText reads m_pResolved. It counts a
    // change itself when the text differs; the value returned below tells only whether the record
    // changed.
    UpdateText();
    return changed;
}

void CPanelPageItem_Text::BuildExpressForContext(CExpressNode* parent, CPanel_Context* context)
{
    if (!parent)
        return;
    m_pResolved = ResolveAttachment(context, "Attached", m_pAttachment.Get());
    auto* node = new CExpressNode(parent, 0x1015, this);
    node->AddRect(0x2012, page_items_detail::ExpressRect(GetRect()));
    node->AddColor(0x211E, m_clrText);
    // Takes one copy under the lock, so the emptiness test and the export see the same string. The
    // label is not recomputed here: before the first update the copy is empty and the configured
    // text is sent.
    const std::string current = GetCurrentText();
    node->AddText(0x211D, current.empty() ? m_strText : current);
    node->AddInteger(0x211F, m_nAlignment);
    char font[128];
    // Builds a comma-separated font description from the height of the rectangle. A bold, italic
    // "Arial" in a rectangle 20 high gives -20,,,,700,1,,,,,,,,"Arial". In Windows font terms a
    // negative height means character height, and 700 and 400 are the bold and normal weights.
    std::snprintf(font, sizeof font, "%lld,,,,%d,%d,,,,,,,,\"", static_cast<long long>(-GetRect().Height()),
                  m_bBold ? 700 : 400, m_bItalic ? 1 : 0);
    // The face is appended outside the fixed buffer, so its length cannot cut off the numbers. It
    // is limited to 31 characters, the most a Windows logical font holds besides the terminator.
    node->AddText(0x21A4, std::string(font) + m_strFace.substr(0, 31) + "\"");
    node->AddComponentReference(0x210D, m_pResolved.Get());
    node->AddReferencedComponent(m_pResolved.Get());
}

// Copies the configuration only: the current text and the resolved attachment belong to the
// running context and are computed again. A source of another kind gives just the base part.
void CPanelPageItem_Text::CopyFrom(const CPanelPage_Item& other)
{
    CPanelPage_Item::CopyFrom(other);
    const auto* text = dynamic_cast<const CPanelPageItem_Text*>(&other);
    if (!text)
        return;
    m_strFace = text->m_strFace;
    m_strText = text->m_strText;
    m_clrText = text->m_clrText;
    m_bBold = text->m_bBold;
    m_bItalic = text->m_bItalic;
    m_nAlignment = text->m_nAlignment;
    // Assigns the bare component, so this item's own pointer, bound to this item as owner, does
    // the watching.
    m_pAttachment = text->m_pAttachment.Get();
}

void CPanelPageItem_Text::Serialize(CArchive& archive)
{
    using namespace page_items_detail;
    // The base part comes first both when storing and when loading; the version byte that follows
    // belongs to this class alone.
    CPanelPage_Item::Serialize(archive);
    CxArchive& ar = RequireConfigurationArchive(archive, "PanelPageItem_Text");
    if (ar.IsStoring())
    {
        ar << kFormat;
        ar.SerializePointer(m_pAttachment);
        ar << m_strFace << m_strText << m_clrText << Byte(m_bBold) << Byte(m_bItalic) << m_nAlignment;
        return;
    }
    const uint8_t format = ReadFormat(ar, "PanelPageItem_Text", kFormat);
    ar.SerializePointer(m_pAttachment);
    ar >> m_strFace >> m_strText >> m_clrText;
    m_bBold = ReadBool(ar);
    m_bItalic = ReadBool(ar);
    // Records of format 0 end before the alignment, so the member keeps the value it had, 0 (left)
    // in a new item. A further field would go after this one, with a higher kFormat and its own
    // test.
    if (format >= 1)
        ar >> m_nAlignment;
}

// ---------------------------------------------------------------------------------------------
// Image

void CPanelPageItem_Image::SetPicture(std::string picture)
{
    m_strPicture = std::move(picture);
    SetModified(this);
}

std::string CPanelPageItem_Image::GetPictureFileName() const
{
    // Only the first line feed separates the two parts. "Logo\nlogo_2.png" gives the file name
    // "logo_2.png" and the caption "Logo"; "logo.png" without a line feed serves as both, and
    // "Logo\n" gives an empty file name.
    const size_t feed = m_strPicture.find('\n');
    return feed == std::string::npos ? m_strPicture : m_strPicture.substr(feed + 1);
}

// Without a line feed, find returns npos and substr then takes the whole string.
std::string CPanelPageItem_Image::GetPictureCaption() const { return m_strPicture.substr(0, m_strPicture.find('\n')); }

void CPanelPageItem_Image::SetStretchMode(int32_t mode)
{
    m_nStretchMode = mode;
    SetModified(this);
}

void CPanelPageItem_Image::SetZOrder(int32_t order)
{
    m_nZOrder = order;
    SetModified(this);
}

void CPanelPageItem_Image::SetBorderThickness(int32_t thickness)
{
    m_nBorderThickness = thickness;
    SetModified(this);
}

void CPanelPageItem_Image::SetDpiAdjustment(bool adjust)
{
    m_bDpiAdjustment = adjust;
    SetModified(this);
}

void CPanelPageItem_Image::SetAttachment(CMatrix_Component* component)
{
    m_pAttachment = component;
    SetModified(this);
}

bool CPanelPageItem_Image::ResolveAttachments(CPanel_Context* context, CPanel_DynamicAttachments& record)
{
    const bool changed = CollectAttachment(context, record, "Attachment", m_pAttachment.Get());
    // An image has no computed text that would reveal a change, so a changed record is itself what
    // raises the counters.
    if (changed)
        CountChange();
    return changed;
}

void CPanelPageItem_Image::BuildExpressForContext(CExpressNode* parent, CPanel_Context* context)
{
    if (!parent)
        return;
    const std::string picture = GetPictureFileName();
    // Resolved anew for the context of this export, so the same item can show a different
    // attachment in another context.
    m_pResolved = ResolveAttachment(context, "Attachment", m_pAttachment.Get());
    auto* node = new CExpressNode(parent, 0x1013, this);
    node->AddInteger(0x2101, GetItemKind());
    node->AddRect(0x2012, page_items_detail::ExpressRect(GetRect()));
    node->AddColor(0x2111, GetFrameColor());
    node->AddColor(0x2112, GetBackgroundColor());
    node->AddFlag(0x2199, static_cast<uint32_t>(m_nStretchMode));
    // The cast keeps the bits, so a z-order of -1 goes out as 0xFFFFFFFF and the receiver has to
    // read it as signed.
    node->AddFlag(0x2198, static_cast<uint32_t>(m_nZOrder));
    node->AddText(0x215C, picture);
    node->AddFlag(0x219A, static_cast<uint32_t>(m_nBorderThickness));
    node->AddByte(0x219B, page_items_detail::Byte(m_bDpiAdjustment));
    node->AddComponentReference(0x210D, m_pResolved.Get());
    // An unsafe name (a path, "..") gets no resource: the lookup refuses and traces it.
    m_pResource = CxSharedResource::Get(picture);
    // The shared pointer stays in the member, so the resource remains referenced after this export
    // until the next one replaces it. A null resource still produces the child node, with number 0
    // and no time.
    page_item_record::AddResourceNode(node, 0x215C, m_pResource.get());
    node->AddReferencedComponent(m_pResolved.Get());
}

void CPanelPageItem_Image::CopyFrom(const CPanelPage_Item& other)
{
    CPanelPage_Item::CopyFrom(other);
    const auto* image = dynamic_cast<const CPanelPageItem_Image*>(&other);
    if (!image)
        return;
    m_pAttachment = image->m_pAttachment.Get();
    // A component resolved for the earlier content must not outlive it; the next export resolves
    // the copied attachment again.
    m_pResolved = nullptr;
    m_strPicture = image->m_strPicture;
    m_nStretchMode = image->m_nStretchMode;
    m_nZOrder = image->m_nZOrder;
    m_nBorderThickness = image->m_nBorderThickness;
    m_bDpiAdjustment = image->m_bDpiAdjustment;
}

void CPanelPageItem_Image::Serialize(CArchive& archive)
{
    using namespace page_items_detail;
    CPanelPage_Item::Serialize(archive);
    CxArchive& ar = RequireConfigurationArchive(archive, "PanelPageItem_Image");
    if (ar.IsStoring())
    {
        // The fields stand in the order the formats introduced them: picture, stretch mode and
        // z-order first, border and DPI flag with format 2, the attachment with format 3. Format 4
        // adds no field.
        ar << kFormat << m_strPicture << m_nStretchMode << m_nZOrder << m_nBorderThickness << Byte(m_bDpiAdjustment);
        ar.SerializePointer(m_pAttachment);
        return;
    }
    const uint8_t format = ReadFormat(ar, "PanelPageItem_Image", kFormat);
    ar >> m_strPicture >> m_nStretchMode >> m_nZOrder;
    // The flag byte must be read from formats 2 and 3 even though its value is replaced below;
    // otherwise the attachment of a format 3 record would be read from the wrong position.
    if (format >= 2)
    {
        ar >> m_nBorderThickness;
        m_bDpiAdjustment = ReadBool(ar);
    }
    if (format >= 3)
        ar.SerializePointer(m_pAttachment);
    // Records older than format 4 load with DPI adjustment on, whatever byte they held. A format 3
    // record that stored 0 therefore loads as true, while a format 4 record keeps its 0. This has
    // to follow the reads above.
    if (format < 4)
        m_bDpiAdjustment = true;
}

// ---------------------------------------------------------------------------------------------
// Edit control

void CPanelPageItem_EditControl::SetFlag(bool& flag, bool on)
{
    // Shared by the three setters below, which pass their member by reference. Setting the value a
    // flag already has leaves the item unmodified.
    if (flag == on)
        return;
    flag = on;
    SetModified(this);
}

void CPanelPageItem_EditControl::SetReadOnly(bool on) { SetFlag(m_bReadOnly, on); }
void CPanelPageItem_EditControl::SetShowCommitButton(bool on) { SetFlag(m_bShowCommitButton, on); }
void CPanelPageItem_EditControl::SetShowParameterName(bool on) { SetFlag(m_bShowParameterName, on); }

void CPanelPageItem_EditControl::SetAttachment(CMatrix_Component* component)
{
    m_pAttachment = component;
    SetModified(this);
}

bool CPanelPageItem_EditControl::ResolveAttachments(CPanel_Context* context, CPanel_DynamicAttachments& record)
{
    const bool changed = CollectAttachment(context, record, "Attached", m_pAttachment.Get());
    // The node carries a reference to the parameter, so only a different component counts here; a
    // notification from the attached component does nothing in this class.
    if (changed)
        CountChange();
    return changed;
}

void CPanelPageItem_EditControl::BuildExpressForContext(CExpressNode* parent, CPanel_Context* context)
{
    if (!parent)
        return;
    using page_items_detail::Byte;
    m_pResolved = ResolveAttachment(context, "Attached", m_pAttachment.Get());
    auto* node = new CExpressNode(parent, 0x1014, this);
    node->AddRect(0x2012, page_items_detail::ExpressRect(GetRect()));
    node->AddColor(0x2111, GetFrameColor());
    node->AddColor(0x2112, GetBackgroundColor());
    node->AddByte(0x400B, Byte(m_bReadOnly));
    node->AddByte(0x402B, Byte(m_bShowCommitButton));
    node->AddByte(0x402C, Byte(m_bShowParameterName));
    node->AddComponentReference(0x210D, m_pResolved.Get());
    node->AddReferencedComponent(m_pResolved.Get());
}

void CPanelPageItem_EditControl::CopyFrom(const CPanelPage_Item& other)
{
    CPanelPage_Item::CopyFrom(other);
    const auto* edit = dynamic_cast<const CPanelPageItem_EditControl*>(&other);
    if (!edit)
        return;
    m_bReadOnly = edit->m_bReadOnly;
    m_bShowCommitButton = edit->m_bShowCommitButton;
    m_bShowParameterName = edit->m_bShowParameterName;
    m_pAttachment = edit->m_pAttachment.Get();
}

void CPanelPageItem_EditControl::Serialize(CArchive& archive)
{
    using namespace page_items_detail;
    CPanelPage_Item::Serialize(archive);
    CxArchive& ar = RequireConfigurationArchive(archive, "PanelPageItem_EditControl");
    if (ar.IsStoring())
    {
        ar << kFormat << Byte(m_bReadOnly) << Byte(m_bShowCommitButton);
        ar.SerializePointer(m_pAttachment);
        // Stands after the attachment, apart from the other two flags, because it came with format
        // 2. Moving it next to them would make existing records unreadable.
        ar << Byte(m_bShowParameterName);
        return;
    }
    const uint8_t format = ReadFormat(ar, "PanelPageItem_EditControl", kFormat);
    m_bReadOnly = ReadBool(ar);
    m_bShowCommitButton = ReadBool(ar);
    ar.SerializePointer(m_pAttachment);
    // An older record leaves the flag as it was, false in a new item.
    if (format >= 2)
        m_bShowParameterName = ReadBool(ar);
}

// ---------------------------------------------------------------------------------------------
// Box text

namespace page_items_detail
{

/// The layout flags of the frame tools 33002..33011.
constexpr uint32_t kFrameToolFlags[] = {5, 37, 21, 53, 17, 16, 18, 49, 48, 50};
/// The system's button-face colour.
constexpr uint32_t kButtonFace = 0xF0F0F0;

}  // namespace page_items_detail

// Starts with the default caption and then applies the preset of the kind. A kind matching none of
// the branches keeps that caption, layout flags of 0 and the colours of the base.
CPanelPageItem_BoxText::CPanelPageItem_BoxText(CPanel_Page* page, const SPanelRect& rect, int32_t kind)
    : CPanelPage_Item(page, rect, kind)
{
    using namespace page_items_detail;
    using namespace page_item_color;
    m_strCaption = "This is a text";
    // The offset from the first frame tool is the index into the table of ten flags: the first
    // tool gets 5, the third 21, the tenth 50. The limit of 10 must match the table's length, and
    // the same range is tested in CreatePageItemForTool.
    if (kind >= eePageItem_FrameWithText && kind < eePageItem_FrameWithText + 10)
        m_nFlags = kFrameToolFlags[kind - eePageItem_FrameWithText];
    else if (kind == eePageItem_Messages)
    {
        m_nFlags = 16;
        m_strCaption.clear();
    }
    else if (kind == eePageItem_ButtonFaceFrame)
    {
        m_strCaption.clear();
        SetFrameColor(MakeOpaque(0));
        SetBackgroundColor(MakeOpaque(kButtonFace));
    }
    else if (kind == eePageItem_AudioLevelMeter)
    {
        m_nFlags = kAudioStreamFlag;
        m_strCaption = "Audio-Stream";
        SetFrameColor(MakeOpaque(0x00FF00));
        SetBackgroundColor(MakeOpaque(0));
        // The base constructor took the rectangle as given, so it is set once more to apply the
        // minimum size. Within a constructor the call reaches this class's SetItemRect, not that
        // of a derived class.
        SetItemRect(GetRect());
    }
}

void CPanelPageItem_BoxText::SetItemRect(const SPanelRect& rect)
{
    SPanelRect kept = rect;
    if (GetItemKind() == eePageItem_AudioLevelMeter)
    {
        // Only the right and bottom edges move, so the top left corner stays in place: left 100
        // and right 110 become 100 and 140, while a width of 200 is kept. The sum is formed in 64
        // bits so that an edge near the integer limit cannot overflow, and Clamp brings it back to
        // the field's type.
        kept.right = SPanelRect::Clamp(std::max<int64_t>(kept.right, int64_t{kept.left} + 40));
        kept.bottom = SPanelRect::Clamp(std::max<int64_t>(kept.bottom, int64_t{kept.top} + 64));
    }
    CPanelPage_Item::SetItemRect(kept);
}

void CPanelPageItem_BoxText::ExportExpress(CExpressNode* parent)
{
    // Takes no context, since nothing here depends on a script: the stored values go out as they
    // are.
    if (!parent)
        return;
    auto* node = new CExpressNode(parent, 0x1006, this);
    node->AddInteger(0x2101, GetItemKind());
    node->AddRect(0x2012, page_items_detail::ExpressRect(GetRect()));
    node->AddText(0x211D, m_strCaption);
    node->AddText(0x2110, m_strSecondText);
    node->AddColor(0x211E, m_clrText);
    node->AddColor(0x2111, GetFrameColor());
    node->AddColor(0x2112, GetBackgroundColor());
    node->AddText(0x2110, m_strSecondText);
    node->AddInteger(0x211F, static_cast<int32_t>(m_nFlags));
}

void CPanelPageItem_BoxText::CopyFrom(const CPanelPage_Item& other)
{
    CPanelPage_Item::CopyFrom(other);
    const auto* box = dynamic_cast<const CPanelPageItem_BoxText*>(&other);
    if (!box)
        return;
    m_clrText = box->m_clrText;
    m_strCaption = box->m_strCaption;
    m_nFlags = box->m_nFlags;
    m_strSecondText = box->m_strSecondText;
}

void CPanelPageItem_BoxText::Serialize(CArchive& archive)
{
    using namespace page_items_detail;
    using namespace page_item_color;
    CPanelPage_Item::Serialize(archive);
    CxArchive& ar = RequireConfigurationArchive(archive, "PanelPageItem_BoxText");
    if (ar.IsStoring())
    {
        // The frame and background colours are held by the base but are also written in this
        // record, so loading sets them through the base's setters.
        ar << kFormat << m_strCaption << m_nFlags << m_clrText << GetFrameColor() << GetBackgroundColor()
           << m_strSecondText;
        return;
    }
    const uint8_t format = ReadFormat(ar, "PanelPageItem_BoxText", kFormat);
    ar >> m_strCaption;
    // Each step adds what its format introduced: flags with 2, text colour with 3, the two box
    // colours with 4, the second text with 5. A format 3 record thus ends after the text colour,
    // and the remaining members keep their values.
    if (format >= 2)
        ar >> m_nFlags;
    if (format >= 3)
        ar >> m_clrText;
    if (format >= 4)
    {
        // Both values are read into locals first, because the colours can be reached only through
        // setters.
        uint32_t frame = 0;
        uint32_t background = 0;
        ar >> frame >> background;
        SetFrameColor(frame);
        SetBackgroundColor(background);
    }
    if (format >= 5)
        ar >> m_strSecondText;
    // Format 6 changed the meaning of the colours, not the layout. Older records have their text
    // and frame colours made opaque and their background passed through LegacyOpacity. This comes
    // last because it works on the colours just read, or on the item's present ones where the
    // record had none.
    if (format < 6)
    {
        m_clrText = MakeOpaque(m_clrText);
        SetFrameColor(MakeOpaque(GetFrameColor()));
        SetBackgroundColor(LegacyOpacity(GetBackgroundColor(), 0x40));
    }
}

// ---------------------------------------------------------------------------------------------

CPanelPage_Item* CreatePageItemForTool(CPanel_Page* page, const SPanelRect& rect, int32_t kind)
{
    // The kind selects the class and is also passed to the constructor, since classes serving
    // several kinds, such as the group box, must tell them apart. The item comes from a plain new;
    // the page may be null, as in the tests.
    switch (kind)
    {
    case eePageItem_Text: return new CPanelPageItem_Text(page, rect, kind);
    case eePageItem_Image: return new CPanelPageItem_Image(page, rect, kind);
    case eePageItem_ParameterInput: return new CPanelPageItem_EditControl(page, rect, kind);
    // The simple frame has no class of its own; the base item serves it directly.
    case eePageItem_SimpleFrame: return new CPanelPage_Item(page, rect, kind);
    case eePageItem_VirtualPages:
    case eePageItem_GroupElements:
    case eePageItem_SubSection:
    case eePageItem_GroupFrame: return new CPanelPageItem_GroupBox(page, rect, kind);
    case eePageItem_Scheduler: return new CPanelPageItem_Scheduler(page, rect, kind);
    case eePageItem_Views: return new CPanelPageItem_View(page, rect, kind);
    case eePageItem_VisualLink: return new CPanelPageItem_VisualLink(page, rect, kind);
    case eePageItem_DynamicButtons: return new CPanelPageItem_DynamicButtons(page, rect, kind);
    case eePageItem_DynamicDialog: return new CPanelPageItem_DynamicDialog(page, rect, kind);
    case eePageItem_AlarmManagement: return new CPanelPageItem_Alarms(page, rect, kind);
    case eePageItem_Browser: return new CPanelPageItem_Browser(page, rect, kind);
    case eePageItem_Map: return new CPanelPageItem_Map(page, rect, kind);
    case eePageItem_MediaPlayer: return new CPanelPageItem_MediaPlayer(page, rect, kind);
    case eePageItem_Clock: return new CPanelPageItem_Clock(page, rect, kind);
    case eePageItem_AudioLevelMeter: return new CPanelPageItem_PeakMeter(page, rect, kind);
    case eePageItem_StorageList: return new CPanelPageItem_Storage(page, rect, kind);
    // The audio-level tool makes a peak meter, not a box text (the audio-stream preset serves
    // box texts loaded from files only).
    case eePageItem_Messages:
    // One class with two different presets, which its constructor chooses by kind.
    case eePageItem_ButtonFaceFrame: return new CPanelPageItem_BoxText(page, rect, kind);
    default:
        // Covers the ten frame tools by the same range the box text constructor uses for its flag
        // table, so the two must change together. Offset 9 is the last accepted; other unlisted
        // kinds give null, which the caller has to check.
        if (kind >= eePageItem_FrameWithText && kind < eePageItem_FrameWithText + 10)
            return new CPanelPageItem_BoxText(page, rect, kind);
        return nullptr;
    }
}

// Names only the pages of this class, in tab order; ListPropertyPages appends them to the caller's
// list and lets the base add its own. A text thus yields four pages, with visibility last.
bool CPanelPageItem_Text::GetPropertyPageClasses(std::vector<std::string>& classes) const
{
    return ListPropertyPages(classes, {"CDialog_ObjectProperty_PI_Text",
                                      "CDialog_ObjectProperty_Dynamic",
                                      "CDialog_ObjectProperty_Attachment"});
}

bool CPanelPageItem_Image::GetPropertyPageClasses(std::vector<std::string>& classes) const
{
    return ListPropertyPages(classes, {"CDialog_ObjectProperty_PI_Image", "CDialog_ObjectProperty_Dynamic"});
}

bool CPanelPageItem_EditControl::GetPropertyPageClasses(std::vector<std::string>& classes) const
{
    // The colour page is named here because the base adds one only for certain kinds, and the
    // parameter input is not among them.
    return ListPropertyPages(classes, {"CDialog_ObjectProperty_PI_EditControl", "CDialog_ObjectProperty_PI_Color"});
}

// For the simple-frame kind the base adds the colour page as well, so the list then holds it both
// before and after the visibility page, as the test expects.
bool CPanelPageItem_BoxText::GetPropertyPageClasses(std::vector<std::string>& classes) const
{
    return ListPropertyPages(classes, {"CDialog_ObjectProperty_PI_Color"});
}
