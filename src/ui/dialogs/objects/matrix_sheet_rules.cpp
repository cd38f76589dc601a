/*
 * Decides what the settings sheet shows and accepts, as free functions plus one method on a small
 * value type, none of which keeps state between calls. The sheet layout, the row cells and the
 * labels are built from the arguments alone. Row and flag numbers pass through one two-digit
 * formatter, and channel names are compared after blank collapsing and lower-casing. The checks
 * report a refusal through their return value and leave it to the caller to tell the user.
 */
#include "ui/dialogs/objects/matrix_sheet_rules.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "core/color.h"
#include "core/utility.h"
#include "model/layer.h"
#include "model/pool_information.h"
#include "timing/timeline_channel.h"

namespace matrix_sheet_rules {

// Pads to two digits but does not cut: 7 gives "07", 100 gives "100". Sixteen chars hold the
// longest 32-bit int with sign and terminator.
std::string Printf02(int number)
{
    char text[16];
    std::snprintf(text, sizeof text, "%02d", number);
    return text;
}

std::string Lower(std::string text)
{
    // std::tolower is undefined for negative values other than EOF, so a char above 0x7F has to go
    // through unsigned char first. Folding is byte by byte.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace matrix_sheet_rules

SSheetLayout MatrixSheetLayout(bool withDocument, bool wizard)
{
    SSheetLayout layout;
    layout.wizard = wizard;
    // The wizard wins over `withDocument`: it returns before a category is added, so `categories`
    // stays empty.
    if (wizard)
    {
        layout.wizardPages = {EMatrixPage::Settings, EMatrixPage::Layers};
        layout.active = EMatrixPage::Settings;
        return layout;
    }
    if (withDocument)
        layout.categories.push_back({"Matrix Settings",
                                     {EMatrixPage::Layers, EMatrixPage::Size, EMatrixPage::Channels,
                                      EMatrixPage::PoolOrder, EMatrixPage::PushToTalk, EMatrixPage::Tally,
                                      EMatrixPage::TagGroups}});
    layout.categories.push_back({"System Settings", {EMatrixPage::Logging}});
    layout.categories.push_back({"Debug Settings", {EMatrixPage::Debug}});
    // The active page has to be among those listed above; Layers exists only with a configuration,
    // so Debug stands in without one.
    layout.active = withDocument ? EMatrixPage::Layers : EMatrixPage::Debug;
    return layout;
}

const char* MatrixPageCaption(EMatrixPage page)
{
    switch (page)
    {
    case EMatrixPage::Settings: return "Settings";
    case EMatrixPage::Layers: return "Layers";
    case EMatrixPage::Size: return "Size and Options";
    case EMatrixPage::Channels: return "Channels";
    case EMatrixPage::PoolOrder: return "Pooling";
    case EMatrixPage::PushToTalk: return "PTT Settings";
    case EMatrixPage::Tally: return "System Tally Flags";
    case EMatrixPage::TagGroups: return "Tags";
    case EMatrixPage::Logging: return "Logging Settings";
    case EMatrixPage::Debug: return "System Debug Flags";
    }
    return "";
}

std::vector<std::string> LayerRowCells(int row, const CmLayer& layer)
{
    std::string port;
    if (layer.IsVirtual())
        port = layer.IsAutomationEntryPoint() ? "-VA-" : "-V-";
    // Values other than 1 and 2 show as "1:n", including ones this code does not know.
    const uint32_t behaviour = layer.GetSwitchBehavior();
    const char* mode = behaviour == 1 ? "1:1" : behaviour == 2 ? "1:1 E" : "1:n";
    std::string type = layer.GetPoolInformationName();
    // The pool object's own name replaces the name stored in the layer; a null pointer or another
    // type fails the cast and keeps the stored name.
    if (auto* pool = dynamic_cast<const CMatrix_PoolInformation*>(layer.GetPoolInformation()))
        type = pool->GetName();
    return {matrix_sheet_rules::Printf02(row + 1),
            layer.GetName(),
            port,
            layer.GetShortNameText(),
            std::to_string(layer.GetSourceCount()),
            std::to_string(layer.GetTargetCount()),
            mode,
            type};
}

std::vector<std::string> ChannelRowCells(int row, const CTimeline_Channel& channel)
{
    return {matrix_sheet_rules::Printf02(row + 1), channel.GetName(), channel.GetAbbreviation(),
            channel.GetExternalReference()};
}

std::string DebugFlagLabel(int flag, const char* name)
{
    const std::string number = matrix_sheet_rules::Printf02(flag + 1);
    // The null test must come before the dereference; null and "" both give the bare number.
    return name && *name ? number + " - " + name : number;
}

std::string TallyFlagLabel(int flag, const std::string& name)
{
    const std::string number = matrix_sheet_rules::Printf02(flag);
    return name.empty() ? number : number + " - " + name;
}

bool SPushToTalkTime::Take(int shown)
{
    if (shown < minimum || shown > maximum)
        return false;
    // Writing back an unedited value would lose the part below a second: 1500 ms shows as 1, and
    // storing 1 would give 1000. The largest entry, 3600 s, gives 3600000 and fits easily.
    if (shown != Shown())
        milliseconds = inSeconds ? static_cast<uint32_t>(shown) * 1000u : static_cast<uint32_t>(shown);
    return true;
}

std::vector<SPushToTalkTime> PushToTalkTimes(const std::array<uint32_t, 4>& milliseconds)
{
    return {{milliseconds[0], false, 0, 10000},
            {milliseconds[1], true, 1, 3600},
            {milliseconds[2], true, 1, 3600},
            {milliseconds[3], true, 1, 3600}};
}

uint32_t FollowBackground(uint32_t hardware, uint32_t oldBackground, uint32_t newBackground)
{
    // Both sides go through the palette and lose their top byte, so a difference in that byte
    // alone does not count as a colour of its own.
    if ((LookupPaletteColor(hardware) & 0xFFFFFF) != (LookupPaletteColor(oldBackground) & 0xFFFFFF))
        return hardware;
    return LookupPaletteColor(newBackground);
}

std::optional<std::string> RefuseTraceFileName(const std::string& name)
{
    const std::string trimmed = CollapseBlanks(name);
    if (trimmed.empty())
        return "The trace file needs a name.";
    if (trimmed.find('/') != std::string::npos || trimmed.find('\\') != std::string::npos || trimmed == ".." ||
        trimmed == ".")
        return "The trace file is written into the trace folder: give a file name without a folder.";
    return std::nullopt;
}

bool IsChannelNameAcceptable(const std::string& name, const std::vector<const CTimeline_Channel*>& channels,
                             const CTimeline_Channel* edited)
{
    const std::string wanted = matrix_sheet_rules::Lower(CollapseBlanks(name));
    if (wanted.empty())
        return false;
    // Null entries are skipped, and so is `edited`, which lets a channel keep its name or change
    // just its case.
    return std::none_of(channels.begin(), channels.end(), [&](const CTimeline_Channel* other) {
        return other && other != edited && matrix_sheet_rules::Lower(CollapseBlanks(other->GetName())) == wanted;
    });
}
