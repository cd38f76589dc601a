// Page items whose content the panel program shows itself: a web browser area (kind 32915), an
// image map whose picture is a file of the panel resources (kind 32912) and a media player area
// (kind 32914). This side stores their settings, exports them and tells the editor what its
// placeholder shows.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "panels/model/page_item.h"

class CxSharedResource;

/// One line of an editor placeholder: white text on black at (x, y) in the 16-pixel font.
struct SPageItemCaption
{
    int32_t x = 0;
    int32_t y = 0;
    std::string text;
    friend bool operator==(const SPageItemCaption&, const SPageItemCaption&) = default;
};

class CPanelPageItem_Browser : public CPanelPage_Item
{
    MV_DECLARE_SERIAL(CPanelPageItem_Browser)

public:
    static constexpr uint8_t kFormat = 0;

    CPanelPageItem_Browser() = default;
    CPanelPageItem_Browser(CPanel_Page* page, const SPanelRect& rect, int32_t kind) : CPanelPage_Item(page, rect, kind)
    {
    }

    void Serialize(CArchive& archive) override;
    bool GetPropertyPageClasses(std::vector<std::string>& classes) const override;
    /// Node 0x1010: kind, rectangle, colours, both URLs and the four options.
    void ExportExpress(CExpressNode* parent) override;
    using CPanelPage_Item::CopyFrom;
    void CopyFrom(const CPanelPage_Item& other) override;
    /// " Browser", then the base and the initial URL below it.
    std::vector<SPageItemCaption> PlaceholderLines() const;

    const std::string& GetBaseUrl() const { return m_strBaseUrl; }
    const std::string& GetInitialUrl() const { return m_strInitialUrl; }
    void SetUrls(std::string base, std::string initial);
    bool IsShowUrl() const { return m_bShowUrl; }
    bool IsEditUrl() const { return m_bEditUrl; }
    bool IsShowNavigation() const { return m_bShowNavigation; }
    bool IsPersistent() const { return m_bPersistent; }
    void SetOptions(bool showUrl, bool editUrl, bool showNavigation, bool persistent);
    void Draw(const SPageItemDrawContext& context, int32_t pass) override;

private:
    std::string m_strBaseUrl;
    std::string m_strInitialUrl;
    bool m_bShowUrl = false;
    bool m_bEditUrl = false;
    bool m_bShowNavigation = false;
    bool m_bPersistent = false;
};

class CPanelPageItem_Map : public CPanelPage_Item
{
    MV_DECLARE_SERIAL(CPanelPageItem_Map)

public:
    static constexpr uint8_t kFormat = 1;

    CPanelPageItem_Map() = default;
    CPanelPageItem_Map(CPanel_Page* page, const SPanelRect& rect, int32_t kind) : CPanelPage_Item(page, rect, kind) {}
    ~CPanelPageItem_Map() override;

    void Serialize(CArchive& archive) override;
    bool GetPropertyPageClasses(std::vector<std::string>& classes) const override;
    /// Node 0x100B: kind, rectangle, colours, the file name and the file's resource below 0x214C.
    void ExportExpress(CExpressNode* parent) override;
    using CPanelPage_Item::CopyFrom;
    void CopyFrom(const CPanelPage_Item& other) override;
    /// " Map: "<title>" " ("<unknown>" for an empty text).
    std::vector<SPageItemCaption> PlaceholderLines() const;

    /// Line 0 the title, line 1 (when not empty) the file name.
    const std::string& GetMapText() const { return m_strMapText; }
    void SetMapText(std::string text);
    /// The name sent to panels: line 1 of the text, else all of it.
    std::string GetMapFileName() const;
    /// The title the editor shows: line 0 (all of a text without a line break).
    std::string GetMapTitle() const;
    void Draw(const SPageItemDrawContext& context, int32_t pass) override;

private:
    std::string m_strMapText;
    std::shared_ptr<CxSharedResource> m_pResource;
};

class CPanelPageItem_MediaPlayer : public CPanelPage_Item
{
    MV_DECLARE_SERIAL(CPanelPageItem_MediaPlayer)

public:
    static constexpr uint8_t kFormat = 0;

    CPanelPageItem_MediaPlayer() = default;
    CPanelPageItem_MediaPlayer(CPanel_Page* page, const SPanelRect& rect, int32_t kind)
        : CPanelPage_Item(page, rect, kind)
    {
    }

    void Serialize(CArchive& archive) override;
    bool GetPropertyPageClasses(std::vector<std::string>& classes) const override;
    /// Node 0x100E: kind, rectangle, colours.
    void ExportExpress(CExpressNode* parent) override;
    /// " Media Player".
    std::vector<SPageItemCaption> PlaceholderLines() const;
    void Draw(const SPageItemDrawContext& context, int32_t pass) override;
};
