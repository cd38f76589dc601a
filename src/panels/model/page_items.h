// The page items that show texts and pictures: the text (a fixed text, or the live label of an
// attached signal), the image (a picture file of the panel resources), the edit control (an
// input field for a device parameter) and the box text (a frame with a caption).
//
// Panels get the first three only as the panel context shows them (BuildExpressForContext,
// with the script's attachments "Attached" / "Attachment" resolved); the box text is exported
// as stored.
#pragma once

#include <memory>
#include <string>

#include "panels/model/page_item.h"

class CxArchive;
class CxSharedResource;
struct SExpressRect;

/// The pieces every kind's own record and export are made of.
namespace page_item_record
{
/// Reads the kind's version byte, refusing a newer one than `current`.
uint8_t ReadFormat(CxArchive& ar, const char* what, uint8_t current);
bool ReadBool(CxArchive& ar);
constexpr uint8_t Byte(bool value) { return value ? 1 : 0; }
SExpressRect ExpressRect(const SPanelRect& rect);
/// A child node `tag` without component holding the resource's id (0x2197, empty without one)
/// and, with one, the file time the cache recorded (0x2193).
void AddResourceNode(CExpressNode* parent, uint16_t tag, const CxSharedResource* resource);
/// The item's node `tag` as most kinds begin it: kind (0x2101), rectangle, frame and background.
CExpressNode* BeginItemNode(CExpressNode* parent, uint16_t tag, const CPanelPage_Item& item);
}  // namespace page_item_record

/// Shared by the items that take a script attachment by name.
class CPanelPageItem_Attaching : public CPanelPage_Item
{
    MV_DECLARE_DYNAMIC(CPanelPageItem_Attaching)

public:
    using CPanelPage_Item::CPanelPage_Item;

    /// Records in `record`, under the upper-cased name, what the context's script attached to
    /// this item under `name` (else `fallback`); true when that changed.
    bool CollectAttachment(CPanel_Context* context, CPanel_DynamicAttachments& record, const std::string& name,
                           CMatrix_Component* fallback);
    /// What the context's script attached under `name`, else `fallback`.
    virtual CMatrix_Component* ResolveAttachment(CPanel_Context* context, const std::string& name,
                                                 CMatrix_Component* fallback);

protected:
    /// After a changed attachment: the item and its panel count a change.
    void CountChange();
};

class CPanelPageItem_Text : public CPanelPageItem_Attaching
{
    MV_DECLARE_SERIAL(CPanelPageItem_Text)

public:
    static constexpr uint8_t kFormat = 1;

    CPanelPageItem_Text() = default;
    CPanelPageItem_Text(CPanel_Page* page, const SPanelRect& rect, int32_t kind)
        : CPanelPageItem_Attaching(page, rect, kind)
    {
    }

    void Serialize(CArchive& archive) override;
    bool GetPropertyPageClasses(std::vector<std::string>& classes) const override;
    void ExportExpress(CExpressNode* parent) override { (void)parent; }
    bool OnReferenceNotify(CComponent* source, uint32_t kind) override;
    using CPanelPage_Item::CopyFrom;
    void CopyFrom(const CPanelPage_Item& other) override;
    bool ResolveAttachments(CPanel_Context* context, CPanel_DynamicAttachments& record) override;
    /// Node 0x1015: rectangle, text colour, shown text, alignment, font, attachment.
    void BuildExpressForContext(CExpressNode* parent, CPanel_Context* context) override;
    /// No name: the script's default result for this item.
    CMatrix_Component* ResolveAttachment(CPanel_Context* context, const std::string& name,
                                         CMatrix_Component* fallback) override;

    const std::string& GetText() const { return m_strText; }
    void SetText(std::string text) { m_strText = std::move(text); }
    void SetFont(std::string face, bool bold, bool italic);
    const std::string& GetFace() const { return m_strFace; }
    bool IsBold() const { return m_bBold; }
    bool IsItalic() const { return m_bItalic; }
    /// Low 24 bits the colour, the top byte its alpha.
    uint32_t GetTextColor() const { return m_clrText; }
    void SetTextColor(uint32_t color) { m_clrText = color; }
    /// 0 left, 6 centre, 2 right.
    int32_t GetAlignment() const { return m_nAlignment; }
    void SetAlignment(int32_t alignment) { m_nAlignment = alignment; }
    CMatrix_Component* GetAttachment() const { return m_pAttachment.Get(); }
    void SetAttachment(CMatrix_Component* component);
    /// The text last computed for panels (read under the item's lock).
    std::string GetCurrentText() const;
    /// Recomputes the current text from the signal label (or the configured text).
    void UpdateText();
    void Draw(const SPageItemDrawContext& context, int32_t pass) override;

private:
    std::string m_strFace;
    std::string m_strText;
    uint32_t m_clrText = 0xFF000000u;
    bool m_bBold = false;
    bool m_bItalic = false;
    int32_t m_nAlignment = 0;
    std::string m_strCurrent;
    CComponentPointer<CMatrix_Component> m_pAttachment{this, eeComponentPointer_Watch};
    CComponentPointer<CMatrix_Component> m_pResolved{this, eeComponentPointer_Watch};
};

class CPanelPageItem_Image : public CPanelPageItem_Attaching
{
    MV_DECLARE_SERIAL(CPanelPageItem_Image)

public:
    static constexpr uint8_t kFormat = 4;

    CPanelPageItem_Image() = default;
    CPanelPageItem_Image(CPanel_Page* page, const SPanelRect& rect, int32_t kind)
        : CPanelPageItem_Attaching(page, rect, kind)
    {
    }

    void Serialize(CArchive& archive) override;
    bool GetPropertyPageClasses(std::vector<std::string>& classes) const override;
    using CPanelPage_Item::CopyFrom;
    void CopyFrom(const CPanelPage_Item& other) override;
    bool ResolveAttachments(CPanel_Context* context, CPanel_DynamicAttachments& record) override;
    /// Node 0x1013, with the picture's resource number and file time below 0x215C.
    void BuildExpressForContext(CExpressNode* parent, CPanel_Context* context) override;

    const std::string& GetPicture() const { return m_strPicture; }
    void SetPicture(std::string picture);
    /// The name sent to panels: the second line of the picture, else all of it.
    std::string GetPictureFileName() const;
    /// The name the editor shows: the first line.
    std::string GetPictureCaption() const;
    /// 0 None, 1 Fill, 2 Uniform, 3 Uniform to Fill, 4 Tile.
    int32_t GetStretchMode() const { return m_nStretchMode; }
    void SetStretchMode(int32_t mode);
    /// -1, 0 or 1.
    int32_t GetZOrder() const { return m_nZOrder; }
    void SetZOrder(int32_t order);
    /// 0..5.
    int32_t GetBorderThickness() const { return m_nBorderThickness; }
    void SetBorderThickness(int32_t thickness);
    bool GetDpiAdjustment() const { return m_bDpiAdjustment; }
    void SetDpiAdjustment(bool adjust);
    CMatrix_Component* GetAttachment() const { return m_pAttachment.Get(); }
    void SetAttachment(CMatrix_Component* component);
    void Draw(const SPageItemDrawContext& context, int32_t pass) override;

private:
    CComponentPointer<CMatrix_Component> m_pAttachment{this, eeComponentPointer_Watch};
    CComponentPointer<CMatrix_Component> m_pResolved{this, eeComponentPointer_Refer};
    std::string m_strPicture;
    int32_t m_nStretchMode = 0;
    int32_t m_nZOrder = 0;
    int32_t m_nBorderThickness = 0;
    bool m_bDpiAdjustment = false;
    std::shared_ptr<CxSharedResource> m_pResource;
};

class CPanelPageItem_EditControl : public CPanelPageItem_Attaching
{
    MV_DECLARE_SERIAL(CPanelPageItem_EditControl)

public:
    static constexpr uint8_t kFormat = 2;

    CPanelPageItem_EditControl() = default;
    CPanelPageItem_EditControl(CPanel_Page* page, const SPanelRect& rect, int32_t kind)
        : CPanelPageItem_Attaching(page, rect, kind)
    {
    }

    void Serialize(CArchive& archive) override;
    bool GetPropertyPageClasses(std::vector<std::string>& classes) const override;
    void ExportExpress(CExpressNode* parent) override { (void)parent; }
    bool OnReferenceNotify(CComponent* source, uint32_t kind) override
    {
        (void)source, (void)kind;
        return true;
    }
    using CPanelPage_Item::CopyFrom;
    void CopyFrom(const CPanelPage_Item& other) override;
    bool ResolveAttachments(CPanel_Context* context, CPanel_DynamicAttachments& record) override;
    /// Node 0x1014: rectangle, colours, the three flags, the parameter.
    void BuildExpressForContext(CExpressNode* parent, CPanel_Context* context) override;

    bool IsReadOnly() const { return m_bReadOnly; }
    bool IsShowCommitButton() const { return m_bShowCommitButton; }
    bool IsShowParameterName() const { return m_bShowParameterName; }
    /// Each marks the item modified only when the flag changes.
    void SetReadOnly(bool on);
    void SetShowCommitButton(bool on);
    void SetShowParameterName(bool on);
    CMatrix_Component* GetAttachment() const { return m_pAttachment.Get(); }
    void SetAttachment(CMatrix_Component* component);
    void Draw(const SPageItemDrawContext& context, int32_t pass) override;

private:
    void SetFlag(bool& flag, bool on);

    bool m_bReadOnly = false;
    bool m_bShowCommitButton = false;
    bool m_bShowParameterName = false;
    CComponentPointer<CMatrix_Component> m_pAttachment{this, eeComponentPointer_Watch};
    CComponentPointer<CMatrix_Component> m_pResolved{this, eeComponentPointer_Refer};
};

class CPanelPageItem_BoxText : public CPanelPage_Item
{
    MV_DECLARE_SERIAL(CPanelPageItem_BoxText)

public:
    static constexpr uint8_t kFormat = 6;
    /// The audio-stream box (kind 32906).
    static constexpr uint32_t kAudioStreamFlag = 512;

    CPanelPageItem_BoxText() = default;
    /// The editor's construction with the preset of the kind's tool.
    CPanelPageItem_BoxText(CPanel_Page* page, const SPanelRect& rect, int32_t kind);

    void Serialize(CArchive& archive) override;
    bool GetPropertyPageClasses(std::vector<std::string>& classes) const override;
    /// Node 0x1006: kind, rectangle, caption, second text, colours, second text again, flags.
    void ExportExpress(CExpressNode* parent) override;
    using CPanelPage_Item::CopyFrom;
    void CopyFrom(const CPanelPage_Item& other) override;
    /// The audio-stream box keeps at least 40 x 64.
    void SetItemRect(const SPanelRect& rect) override;

    const std::string& GetCaption() const { return m_strCaption; }
    void SetCaption(std::string caption) { m_strCaption = std::move(caption); }
    uint32_t GetTextColor() const { return m_clrText; }
    void SetTextColor(uint32_t color) { m_clrText = color; }
    uint32_t GetLayoutFlags() const { return m_nFlags; }
    void SetLayoutFlags(uint32_t flags) { m_nFlags = flags; }
    void Draw(const SPageItemDrawContext& context, int32_t pass) override;
    bool OnItemCommand(uint32_t id, IPageItemCommandHost& host) override;

private:
    uint32_t m_clrText = 0xFFFFFFFFu;
    std::string m_strCaption;
    uint32_t m_nFlags = 0;
    std::string m_strSecondText;
};

/// The item of a tool: the class the editor makes for `kind` (null for kinds without one here).
CPanelPage_Item* CreatePageItemForTool(CPanel_Page* page, const SPanelRect& rect, int32_t kind);
