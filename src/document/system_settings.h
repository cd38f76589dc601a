// What the system settings sheet of a configuration confirmed, as a plain record, and the
// machine-wide profile the apply step writes to.
//
// The sheet (the editor's) starts from SSystemSettings::From and edits the record; the document
// applies it on the user-interface thread (CMatrix_Document::OnSystemSettings):
//   auto load       "Auto Load File" := the configuration's path; unchecked, the value is
//                   deleted only when it names this configuration (compared without case)
//   retention       the three limits to the profile and to the running values
//   master view     source and target counts (1 .. 999999)
//   options         labels / storage groups only in the configuration
//   layers          the layer page's list in its new order: each entry an edited copy of a layer
//                   (CmLayer::GetEditOrigin names it) or a new layer; a layer no copy names was
//                   removed. Copies take over, every layer is numbered by its position, removed
//                   layers are announced (hint 50) and deleted, the signals rebind.
//   tally mask      the configuration's system tally flags
//   channels        the channel page's list, paired with the current channels like the layers;
//                   a withdrawn channel leaves its scheduled events, is announced deleted and
//                   deleted; after any change every channel is announced changed (kind 1) and
//                   the panel contexts refresh
//   push-to-talk    the colours of the eight talk states and the four times
// Layer and master-view changes are made with g_EngineLock held exclusively, so no run-time
// thread meets a layer or a header while it moves.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CMatrix_Document;
class CmLayer;
class CTimeline_Channel;

/// The machine-wide values of the settings ("Settings" of the application's profile).
class ISystemSettingsProfile
{
public:
    virtual ~ISystemSettingsProfile() = default;
    /// "Auto Load File" (empty when absent).
    virtual std::string GetAutoLoadFile() const = 0;
    /// Writes "Auto Load File"; an empty path deletes the value.
    virtual void SetAutoLoadFile(const std::string& path) = 0;
    /// The three retention limits: into the profile and into the running values at once.
    virtual void ApplyRetentionLimits(int32_t logDays, int32_t logGb, int32_t reportingDays) = 0;
    virtual int32_t GetLogRetentionDays() const = 0;
    virtual int32_t GetLogRetentionGb() const = 0;
    virtual int32_t GetReportingRetentionDays() const = 0;
};

struct SSystemSettings
{
    /// Largest count of either edge of the master view.
    static constexpr int kMaxMasterCount = 999999;

    bool autoLoad = false;
    int32_t logRetentionDays = 999;
    int32_t logRetentionGb = 999;
    int32_t reportingRetentionDays = 60;
    int sourceCount = 1;
    int targetCount = 1;
    bool labelsOnlyInConfiguration = false;
    bool storageGroupsOnlyInConfiguration = false;
    /// The layer page's list, owned by the record until the apply takes the entries.
    std::vector<std::unique_ptr<CmLayer>> layers;
    /// The system tally flags (one bit per tally type).
    int32_t tallyMask = -1;
    /// The channel page's list: copies (CTimeline_Channel::GetCopiedFrom names the channel) and
    /// new channels, owned by the record until the apply takes the entries.
    std::vector<std::unique_ptr<CTimeline_Channel>> channels;

    /// Colours of one push-to-talk state: software panel text and background, hardware key.
    struct SPushToTalkColours
    {
        uint32_t text = 0;
        uint32_t background = 0;
        uint32_t hardware = 0;
        friend bool operator==(const SPushToTalkColours&, const SPushToTalkColours&) = default;
    };
    static constexpr int kPushToTalkStates = 8;
    std::array<SPushToTalkColours, kPushToTalkStates> pushToTalkColours{};
    /// Release delay, afterglow 1, afterglow 2, decay (milliseconds).
    std::array<uint32_t, 4> pushToTalkTimes{500, 2000, 10000, 60000};

    SSystemSettings();
    ~SSystemSettings();
    SSystemSettings(SSystemSettings&&) noexcept;
    SSystemSettings& operator=(SSystemSettings&&) noexcept;

    /// The sheet's start: the document's and the profile's values, and a copy of every layer
    /// and every timeline channel.
    static SSystemSettings From(CMatrix_Document& document, const ISystemSettingsProfile& profile);
};

/// Whether `a` and `b` name the same file, without regard to case (as the profile compares).
bool SameConfigurationPath(const std::string& a, const std::string& b);

/// The settings sheet that is open, process-wide: `raise` brings it to the top; an empty
/// function when the sheet closes. User-interface thread.
void SetOpenSettingsSheet(std::function<void()> raise);
/// When a settings sheet is open: brings it to the top and returns true (a close of the
/// configuration, or a second sheet, must not go on).
bool RaiseOpenSettingsSheet();
