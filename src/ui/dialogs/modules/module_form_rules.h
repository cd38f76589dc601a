// The records of the module pages laid out as forms (a name, drop fields, number and text edits),
// free of Qt: each loads from its module and applies through the common apply steps
// (module_page_apply.h), plus the rules of their fields (number ranges, the usage threshold, the
// parameter split's tabs, the OCP control numbers).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "ui/dialogs/modules/module_page_rules.h"

class CGadget_Parameter;
class CMatrix_ViewInformation;
class CModule_AudioMonitor;
class CModule_AutoDefault;
class CModule_AutoFader;
class CModule_Mx33;
class CModule_Mx34;
class CModule_ParameterLink;
class CModule_ParameterSplit;
class CModule_SimpleOCP;
class CModule_SonyCameraGain;
class CModule_SumMatrixControl;
class CModule_SwitchViaBlind;
class CModule_TagModifier;
class CModule_TimerBase;
class CModule_UsageIndicator;

namespace module_pages {

// --- number fields -----------------------------------------------------------------------------

/// The accepted values of a number edit.
struct SRange
{
    int64_t min;
    int64_t max;
};
/// The integer a number edit holds (blanks around it allowed) when it lies in `range`; none for
/// an empty text, another text or a value outside.
std::optional<int64_t> ReadInteger(const std::string& text, SRange range);
/// "Enter an integer between %1 and %2." for the range.
std::string RangeMessage(SRange range);
/// Any integer a text holds (blanks around it allowed); none for another text.
std::optional<int64_t> ParseInteger(const std::string& text);
/// A real number a text holds (blanks around it allowed); none for another text.
std::optional<double> ParseReal(const std::string& text);
/// Reads an integer that must lie in every range, in order: "" when it does, else the message
/// ("Enter an integer." for a text that is no integer, the range message of the first range
/// it misses).
std::string IntegerRefusal(const std::string& text, const std::vector<SRange>& ranges, int64_t& value);

// --- the records -------------------------------------------------------------------------------

/// 32 stereo pairs of level parameters (slot 2c + s: channel c, side s) and their scales.
struct SAudioMonitorPage
{
    static constexpr int kSlots = 64;
    static constexpr int kShown = 16;
    static constexpr SRange kDimRange{1, 70};
    static constexpr SRange kMuteClipRange{-128, -72};
    static constexpr SRange kMaximumRange{-72, 15};
    std::string name;
    CGadget_Parameter* slots[kSlots] = {};
    int64_t dim = 20;
    int rangeChoice = 0;  ///< 0 "Encoder (0-64)", 1 "Fader (0-1024)"
    int32_t storedRange = 64;  ///< the module's range as read (any other than 1024 shows as an encoder)
    int64_t muteClip = -72;
    int64_t maximum = 0;
    int64_t muteLevel = -128;
    double linearMaximum = 1024.0;
    double linearMinimum = 0.0;
    double linearMute = 0.0;
    int scale = 0;  ///< 0 logarithmic, 1 linear

    friend bool operator==(const SAudioMonitorPage&, const SAudioMonitorPage&) = default;
    void Load(const CModule_AudioMonitor& module);
    CModule* Apply(CMatrix_Document* document, CModule* module, const BindModule& bind) const;
    /// The first assigned slot (-1: none), where "Get Min/Max from Parameter" looks.
    int FirstAssigned() const;
};
/// The maximum level lies in -72..15 and at least 2 above the mute clip; the mute level at most
/// 1 above it.
SRange AudioMaximumFloor(int64_t muteClip);
SRange AudioMuteRange(int64_t muteClip);
/// The channel caption for the first slot shown ("1-8" for 0, "9-16" for 16).
std::string AudioChannelCaption(int first);

struct SSwitchViaBlindPage
{
    static constexpr SRange kDelayRange{10, 9999};
    std::string name;
    CMatrix_ViewInformation* view = nullptr;
    int64_t delayMs = 1000;

    friend bool operator==(const SSwitchViaBlindPage&, const SSwitchViaBlindPage&) = default;
    void Load(const CModule_SwitchViaBlind& module);
    CModule* Apply(CMatrix_Document* document, CModule* module, const BindModule& bind) const;
};

/// The name is stored as typed; an empty name with a signal becomes "Tag: " and the signal's name.
struct STagModifierPage
{
    std::string name;
    CmSignal* signal = nullptr;

    friend bool operator==(const STagModifierPage&, const STagModifierPage&) = default;
    /// The name shows the module's identifier while it has none.
    void Load(const CModule_TagModifier& module);
    CModule* Apply(CMatrix_Document* document, CModule* module, const BindModule& bind) const;
};

/// The threshold is edited in percent of the module's fraction. A text left as it was shown
/// stores the fraction the module had (12.4 % shows as 12 and stays 0.124).
struct SUsageIndicatorPage
{
    std::string name;
    std::string threshold;
    CMatrix_ViewInformation* view = nullptr;
    CGpi* highUsage = nullptr;
    CGpi* allUsed = nullptr;
    /// What the page showed and the fraction it came from (none for a new module).
    std::optional<std::pair<std::string, double>> loaded;

    friend bool operator==(const SUsageIndicatorPage&, const SUsageIndicatorPage&) = default;
    void Load(const CModule_UsageIndicator& module);
    /// The fraction the threshold text stores.
    double Fraction() const;
    CModule* Apply(CMatrix_Document* document, CModule* module, const BindModule& bind) const;
};
/// "%d" of the fraction in percent, rounded to the nearest integer.
std::string ThresholdText(double fraction);
/// The leading number of a text (0 without one).
double LeadingNumber(const std::string& text);

struct SAutoDefaultPage
{
    static constexpr SRange kDelayRange{10, 9999};
    std::string name;
    CMatrix_ViewInformation* view = nullptr;
    std::string connectAlias;
    std::string disconnectAlias;
    int64_t connectDelayMs = 100;
    int64_t disconnectDelayMs = 100;

    friend bool operator==(const SAutoDefaultPage&, const SAutoDefaultPage&) = default;
    void Load(const CModule_AutoDefault& module);
    CModule* Apply(CMatrix_Document* document, CModule* module, const BindModule& bind) const;
};

/// Sides 0 left, 1 right.
struct SAutoFaderPage
{
    static constexpr SRange kFadeRange{100, 10000};
    static constexpr SRange kWindowRange{0, 1000};
    std::string name;
    CmSignal* targets[2] = {};
    CGadget_Parameter* fadeOut[2] = {};
    CGadget_Parameter* fadeIn[2] = {};
    CGadget_Parameter* externalOut[2] = {};
    CGadget_Parameter* externalIn[2] = {};
    int64_t fadeOutMs = 1000;
    int64_t fadeInMs = 1000;
    int64_t windowMs = 0;

    friend bool operator==(const SAutoFaderPage&, const SAutoFaderPage&) = default;
    void Load(const CModule_AutoFader& module);
    CModule* Apply(CMatrix_Document* document, CModule* module, const BindModule& bind) const;
};

/// The five GPOs of the Sony camera gain and the timer base pages, slot k at FiveGpoId(k).
struct SFiveGpoPage
{
    static constexpr int kSlots = 5;
    std::string name;
    CGpi* gpos[kSlots] = {};
    friend bool operator==(const SFiveGpoPage&, const SFiveGpoPage&) = default;
};
int FiveGpoId(int slot);
struct SSonyCameraGainPage : SFiveGpoPage
{
    void Load(const CModule_SonyCameraGain& module);
    CModule* Apply(CMatrix_Document* document, CModule* module, const BindModule& bind) const;
};
struct STimerBasePage : SFiveGpoPage
{
    void Load(const CModule_TimerBase& module);
    CModule* Apply(CMatrix_Document* document, CModule* module, const BindModule& bind) const;
};

/// Name and prefix are stored trimmed with single blanks.
struct SMx33Page
{
    std::string name;
    std::string prefix;
    CMatrix_ViewInformation* monitored = nullptr;
    CMatrix_ViewInformation* resources = nullptr;

    friend bool operator==(const SMx33Page&, const SMx33Page&) = default;
    void Load(const CModule_Mx33& module);
    CModule* Apply(CMatrix_Document* document, CModule* module, const BindModule& bind) const;
};
struct SMx34Page
{
    std::string name;
    std::string prefix;
    CMatrix_ViewInformation* monitored = nullptr;
    CMatrix_ViewInformation* resources = nullptr;
    CGpi* disable = nullptr;

    friend bool operator==(const SMx34Page&, const SMx34Page&) = default;
    void Load(const CModule_Mx34& module);
    CModule* Apply(CMatrix_Document* document, CModule* module, const BindModule& bind) const;
};

struct SSumMatrixControlPage
{
    static constexpr int kTargets = 8;
    std::string name;
    CmSignal* virtualTarget = nullptr;
    CmSignal* targets[kTargets] = {};

    friend bool operator==(const SSumMatrixControlPage&, const SSumMatrixControlPage&) = default;
    void Load(const CModule_SumMatrixControl& module);
    CModule* Apply(CMatrix_Document* document, CModule* module, const BindModule& bind) const;
};
/// The field of summing target `slot`: 1642, then 1645, 1647 .. 1657.
int SumTargetId(int slot);

/// Four links; the page's timers start at 250 and 0 ms (a module made elsewhere keeps its own).
struct SParameterLinkPage
{
    static constexpr int kLinks = 4;
    static constexpr SRange kDirectionRange{250, 2000};
    static constexpr SRange kGateRange{0, 1000};
    std::string name;
    CGadget_Parameter* sources[kLinks] = {};
    CGadget_Parameter* targets[kLinks] = {};
    bool bidirectional[kLinks] = {};
    int64_t directionMs = 250;
    int64_t gateMs = 0;

    friend bool operator==(const SParameterLinkPage&, const SParameterLinkPage&) = default;
    /// The first four links of the module.
    void Load(const CModule_ParameterLink& module);
    CModule* Apply(CMatrix_Document* document, CModule* module, const BindModule& bind) const;
};

/// 64 slots shown 16 at a time on four tabs; every parameter keeps its slot index in the module.
struct SParameterSplitPage
{
    static constexpr int kSlots = 64;
    static constexpr int kShown = 16;
    std::string name;
    CGadget_Parameter* slots[kSlots] = {};

    friend bool operator==(const SParameterSplitPage&, const SParameterSplitPage&) = default;
    void Load(const CModule_ParameterSplit& module);
    CModule* Apply(CMatrix_Document* document, CModule* module, const BindModule& bind) const;
};
/// The column captions for the first slot shown ("1-8" and "9-16" for 0).
std::pair<std::string, std::string> SplitCaptions(int first);
/// The tab texts "01 - 16" .. "49 - 64".
std::string SplitTabText(int tab);

struct SSimpleOCPPage
{
    static constexpr int kRows = 12;
    std::string name;
    CmSignal* primary = nullptr;
    CmSignal* secondary = nullptr;
    CmSignal* defaultSource = nullptr;
    CmSignal* sources[kRows] = {};
    CGpi* joysticks[kRows] = {};

    friend bool operator==(const SSimpleOCPPage&, const SSimpleOCPPage&) = default;
    void Load(const CModule_SimpleOCP& module);
    CModule* Apply(CMatrix_Document* document, CModule* module, const BindModule& bind) const;
};
/// The control numbers of row r: joystick 1643, 1644 + 2(r-1), 1659 + (r-8); source 1642,
/// 1645 + 2(r-1), 1663 + (r-8).
int SimpleOcpJoystickId(int row);
int SimpleOcpSourceId(int row);

}  // namespace module_pages
