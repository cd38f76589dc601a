// The rules of the system settings sheet and its pages, without Qt: which categories and pages
// the sheet shows, the cells of the layer and channel lists, the labels of the flag grids, the
// push-to-talk times as the page shows them, the hardware colour that follows the background,
// the trace file names the debug page takes, and the checks of the layer and channel dialogs.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class CmLayer;
class CTimeline_Channel;

/// The pages of the sheet.
enum class EMatrixPage
{
    Settings,  ///< the wizard's first page
    Layers,
    Size,
    Channels,
    PoolOrder,
    PushToTalk,
    Tally,
    TagGroups,
    Logging,
    Debug,
};

struct SSheetCategory
{
    std::string name;
    std::vector<EMatrixPage> pages;
};

struct SSheetLayout
{
    bool wizard = false;
    /// The wizard's pages in order; empty in tree mode.
    std::vector<EMatrixPage> wizardPages;
    /// Tree mode: the categories in order.
    std::vector<SSheetCategory> categories;
    EMatrixPage active = EMatrixPage::Debug;
};

/// What the sheet shows: the wizard's settings and layers pages; else "Matrix Settings" (with a
/// configuration only), "System Settings" and "Debug Settings".
SSheetLayout MatrixSheetLayout(bool withDocument, bool wizard);

/// The page's caption ("Layers", "Size and Options", ...).
const char* MatrixPageCaption(EMatrixPage page);

/// Largest count "Inputs:" and "Outputs:" take.
inline constexpr int kMaxLayerCountEntry = 999999;

/// Most layers (and channels) a configuration holds.
inline constexpr int kMaxLayers = 256;

/// The cells of one row of the layer list: number, name, port, short, inputs, outputs, mode,
/// type.
std::vector<std::string> LayerRowCells(int row, const CmLayer& layer);
/// The cells of one row of the channel list: number, name, short, external.
std::vector<std::string> ChannelRowCells(int row, const CTimeline_Channel& channel);

/// "%02d - %s" of flag + 1 (the debug page counts from 01), "%02d" without a name.
std::string DebugFlagLabel(int flag, const char* name);
/// "%02d - %s" of the tally type (counted from 00), "%02d" without a name.
std::string TallyFlagLabel(int flag, const std::string& name);

/// One of the push-to-talk page's times: milliseconds in the record, seconds (or milliseconds
/// for the release delay) on the page. A time whose shown value was not changed goes back as it
/// came (1500 ms shows as 1 s and stays 1500 ms).
struct SPushToTalkTime
{
    uint32_t milliseconds = 0;
    bool inSeconds = true;
    int minimum = 1;
    int maximum = 3600;

    int Shown() const { return inSeconds ? static_cast<int>(milliseconds / 1000) : static_cast<int>(milliseconds); }
    /// Takes the shown value back; nothing outside the range (false).
    bool Take(int shown);
};

/// The push-to-talk page's four times (release delay in ms, the others in seconds).
std::vector<SPushToTalkTime> PushToTalkTimes(const std::array<uint32_t, 4>& milliseconds);

/// The hardware colour of a state after its software background changed from `oldBackground` to
/// `newBackground`: it follows (the palette colour nearest the new background) while it still is
/// the palette colour of the old background; a colour of its own stays.
uint32_t FollowBackground(uint32_t hardware, uint32_t oldBackground, uint32_t newBackground);

/// A trace file name the debug page takes: a plain file name in the trace folder (not empty, no
/// separator, no "..", not absolute). Otherwise the reason.
std::optional<std::string> RefuseTraceFileName(const std::string& name);

/// The channel dialog's OK: a name (blanks collapsed) not empty and no other channel of the page
/// with the same name ignoring case (`edited` excepted).
bool IsChannelNameAcceptable(const std::string& name, const std::vector<const CTimeline_Channel*>& channels,
                             const CTimeline_Channel* edited);
