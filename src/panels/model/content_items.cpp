/*
 * Stores, copies and exports the settings of three kinds of page item and builds the caption lines
 * of their editor placeholders. Serialize runs the base record first, then a format byte and the
 * item's own fields; the storing and loading branches must keep the same order, since nothing in
 * the record names a field. Exports let BeginItemNode add the shared values and append their own
 * after them. The map keeps a single text, and its file name and title are cut from it by
 * ContentLine on demand, so the two cannot drift apart from the text.
 */
#include "panels/model/content_items.h"

#include "comm/express.h"
#include "core/cx_archive.h"
#include "core/shared_resource.h"
#include "panels/model/page_items.h"

MV_IMPLEMENT_SERIAL(CPanelPageItem_Browser, CPanelPage_Item, 1)
MV_IMPLEMENT_SERIAL(CPanelPageItem_Map, CPanelPage_Item, 1)
MV_IMPLEMENT_SERIAL(CPanelPageItem_MediaPlayer, CPanelPage_Item, 1)

namespace content_items_detail
{

using page_item_record::Byte;
using page_item_record::ReadBool;


/// Line `n` of a text whose lines are separated by "\n" (empty past the last).
std::string ContentLine(const std::string& text, size_t n)
{
    // For "Floor\nfloor.png" and n = 1 the break is found at 5, begin becomes 6 and the rest,
    // "floor.png", is returned. For "Floor\n" begin is 6, equal to the length, which substr still
    // accepts and answers with an empty string.
    size_t begin = 0;
    for (; n > 0; --n)
    {
        const size_t next = text.find('\n', begin);
        if (next == std::string::npos)
            return {};
        begin = next + 1;
    }
    const size_t end = text.find('\n', begin);
    return text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

}  // namespace content_items_detail

// ---------------------------------------------------------------------------------------------
// Browser

void CPanelPageItem_Browser::Serialize(CArchive& archive)
{
    using namespace content_items_detail;
    CPanelPage_Item::Serialize(archive);
    CxArchive& ar = RequireConfigurationArchive(archive, "PanelPageItem_Browser");
    if (ar.IsStoring())
    {
        // The options are stored as one byte each, in the order in which ReadBool fetches them
        // when loading.
        ar << kFormat << m_strBaseUrl << m_strInitialUrl << Byte(m_bShowUrl) << Byte(m_bEditUrl)
           << Byte(m_bShowNavigation) << Byte(m_bPersistent);
        return;
    }
    // Every field is read whatever the version.
    uint8_t version = 0;
    ar >> version;
    ar >> m_strBaseUrl >> m_strInitialUrl;
    m_bShowUrl = ReadBool(ar);
    m_bEditUrl = ReadBool(ar);
    m_bShowNavigation = ReadBool(ar);
    m_bPersistent = ReadBool(ar);
}

void CPanelPageItem_Browser::ExportExpress(CExpressNode* parent)
{
    using namespace content_items_detail;
    if (!parent)
        return;
    CExpressNode* node = page_item_record::BeginItemNode(parent, 0x1010, *this);
    // The initial URL goes out before the base URL, the reverse of the order in the archive
    // record.
    node->AddText(0x217E, m_strInitialUrl);
    node->AddText(0x217F, m_strBaseUrl);
    node->AddByte(0x401A, Byte(m_bShowUrl));
    node->AddByte(0x401B, Byte(m_bEditUrl));
    node->AddByte(0x401C, Byte(m_bShowNavigation));
    node->AddByte(0x401D, Byte(m_bPersistent));
}

void CPanelPageItem_Browser::CopyFrom(const CPanelPage_Item& other)
{
    CPanelPage_Item::CopyFrom(other);
    // The pointer form of dynamic_cast gives null for another kind of item, in which case only the
    // base part is copied.
    if (const auto* browser = dynamic_cast<const CPanelPageItem_Browser*>(&other))
    {
        m_strBaseUrl = browser->m_strBaseUrl;
        m_strInitialUrl = browser->m_strInitialUrl;
        SetOptions(browser->m_bShowUrl, browser->m_bEditUrl, browser->m_bShowNavigation, browser->m_bPersistent);
    }
}

std::vector<SPageItemCaption> CPanelPageItem_Browser::PlaceholderLines() const
{
    const SPanelRect& r = GetRect();
    // The lines are 16 pixels apart, the height of the placeholder font.
    return {{r.left + 4, r.top + 4, " Browser"}, {r.left + 4, r.top + 20, m_strBaseUrl},
            {r.left + 4, r.top + 36, m_strInitialUrl}};
}

void CPanelPageItem_Browser::SetUrls(std::string base, std::string initial)
{
    m_strBaseUrl = std::move(base);
    m_strInitialUrl = std::move(initial);
    SetModified(this);
}

void CPanelPageItem_Browser::SetOptions(bool showUrl, bool editUrl, bool showNavigation, bool persistent)
{
    m_bShowUrl = showUrl;
    m_bEditUrl = editUrl;
    m_bShowNavigation = showNavigation;
    m_bPersistent = persistent;
}

// ---------------------------------------------------------------------------------------------
// Map

CPanelPageItem_Map::~CPanelPageItem_Map() = default;

void CPanelPageItem_Map::Serialize(CArchive& archive)
{
    CPanelPage_Item::Serialize(archive);
    CxArchive& ar = RequireConfigurationArchive(archive, "PanelPageItem_Map");
    if (ar.IsStoring())
    {
        ar << kFormat << m_strMapText;
        return;
    }
    uint8_t version = 0;
    ar >> version;
    // Version 0 records carry no text, so clearing first keeps an item that is loaded over from
    // holding on to its earlier text.
    m_strMapText.clear();
    if (version >= 1)
        ar >> m_strMapText;
}

std::string CPanelPageItem_Map::GetMapFileName() const
{
    std::string line = content_items_detail::ContentLine(m_strMapText, 1);
    return line.empty() ? m_strMapText : line;
}

std::string CPanelPageItem_Map::GetMapTitle() const { return content_items_detail::ContentLine(m_strMapText, 0); }

void CPanelPageItem_Map::SetMapText(std::string text)
{
    m_strMapText = std::move(text);
    SetModified(this);
}

void CPanelPageItem_Map::ExportExpress(CExpressNode* parent)
{
    if (!parent)
        return;
    CExpressNode* node = page_item_record::BeginItemNode(parent, 0x100B, *this);
    const std::string name = GetMapFileName();
    node->AddText(0x214C, name);
    // An unsafe name (a path, "..") gets no resource: the lookup refuses and traces it.
    m_pResource = CxSharedResource::Get(name);
    // The node is added even when the lookup gave null. The member keeps its share of the resource
    // until the next export replaces it.
    page_item_record::AddResourceNode(node, 0x214C, m_pResource.get());
}

void CPanelPageItem_Map::CopyFrom(const CPanelPage_Item& other)
{
    CPanelPage_Item::CopyFrom(other);
    // The resource pointer is not copied, as each export with a parent looks it up again from the
    // text.
    if (const auto* map = dynamic_cast<const CPanelPageItem_Map*>(&other))
        m_strMapText = map->m_strMapText;
}

std::vector<SPageItemCaption> CPanelPageItem_Map::PlaceholderLines() const
{
    const SPanelRect& r = GetRect();
    // The test is on the whole text, not on the title: "\nfloor.png" shows an empty title between
    // the quotes, not "<unknown>".
    const std::string title = m_strMapText.empty() ? std::string("<unknown>") : GetMapTitle();
    return {{r.left + 4, r.top + 4, " Map: \"" + title + "\" "}};
}

// ---------------------------------------------------------------------------------------------
// Media player

void CPanelPageItem_MediaPlayer::Serialize(CArchive& archive)
{
    CPanelPage_Item::Serialize(archive);
    CxArchive& ar = RequireConfigurationArchive(archive, "PanelPageItem_MediaPlayer");
    if (ar.IsStoring())
    {
        ar << kFormat;
        return;
    }
    // The byte has no use here but must be consumed, or whatever follows in the archive would be
    // read one byte off.
    uint8_t ignored = 0;
    ar >> ignored;
}

void CPanelPageItem_MediaPlayer::ExportExpress(CExpressNode* parent)
{
    if (parent)
        page_item_record::BeginItemNode(parent, 0x100E, *this);
}

std::vector<SPageItemCaption> CPanelPageItem_MediaPlayer::PlaceholderLines() const
{
    return {{GetRect().left + 4, GetRect().top + 4, " Media Player"}};
}

bool CPanelPageItem_Browser::GetPropertyPageClasses(std::vector<std::string>& classes) const
{
    return ListPropertyPages(classes, {"CDialog_ObjectProperty_PI_Browser", "CDialog_ObjectProperty_PI_Color"});
}

bool CPanelPageItem_Map::GetPropertyPageClasses(std::vector<std::string>& classes) const
{
    return ListPropertyPages(classes, {"CDialog_ObjectProperty_PI_Map"});
}

bool CPanelPageItem_MediaPlayer::GetPropertyPageClasses(std::vector<std::string>& classes) const
{
    return ListPropertyPages(classes, {"CDialog_ObjectProperty_PI_Color"});
}
