// The editor commands a page item answers itself (23582 to 23585; 23585 is "&Properties" of the
// item menu) and what such a command may ask of the editor.
#pragma once

#include <cstdint>
#include <string>

class CPanelPage_Item;

namespace page_item_command {
constexpr uint32_t kFirst = 23582;
constexpr uint32_t kProperties = 23585;
constexpr bool IsItemCommand(uint32_t id) { return id >= kFirst && id <= kProperties; }
}  // namespace page_item_command

/// What the item's properties dialog shows and gives back: a text (only with `showText`), a first
/// colour (text and background of the first button), a second colour under its own label whose
/// top byte is the opacity.
struct SPageItemProperties
{
    bool showText = false;
    std::string text;
    uint32_t textColor = 0;
    uint32_t firstColor = 0;
    std::string secondLabel;
    uint32_t secondColor = 0;
};

class IPageItemCommandHost
{
public:
    virtual ~IPageItemCommandHost() = default;
    /// The properties dialog; false on Cancel (and where nobody can answer).
    virtual bool EditItemProperties(SPageItemProperties& properties) = 0;
    /// Brings the property box forward with the item's pages, on the first.
    virtual void ShowPropertyPages(CPanelPage_Item& item) = 0;
};
