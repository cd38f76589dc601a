/*
 * Copies module settings into plain page records, turns typed text into numbers, and writes edited
 * records back to their modules. Each record's Load reads the module through its getters, the page
 * then edits the fields, and Apply passes the record to a shared helper along with a lambda that
 * calls the module's setters. Apply is const: where a name or prefix needs tidying, it is changed
 * in a copy. Load and Apply must mirror each other, so a new field belongs in both. The free
 * functions parse and refuse number text, or work out captions and control numbers from a slot or
 * row index.
 */
#include "ui/dialogs/modules/module_form_rules.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "gadgets/gadget_parameter.h"
#include "model/signal.h"
#include "model/view_information.h"
#include "modules/audio_monitor.h"
#include "modules/auto_default.h"
#include "modules/auto_fader.h"
#include "modules/camera_gain.h"
#include "modules/parameter_link.h"
#include "modules/resource_patching.h"
#include "modules/simple_ocp.h"
#include "modules/summing_matrix_control.h"
#include "modules/switch_via_blind.h"
#include "modules/tag_modifier.h"
#include "modules/timer_base.h"
#include "modules/usage_indicator.h"
#include "timing/gpi.h"
#include "ui/dialogs/modules/module_page_apply.h"

namespace module_pages {

// --- number fields -----------------------------------------------------------------------------

std::optional<int64_t> ParseInteger(const std::string& text)
{
    // Limiting to 32 bits here makes "2147483648" come back empty just as "abc" does, so
    // IntegerRefusal answers both with "Enter an integer." and not with a range.
    return ReadInteger(text, {INT32_MIN, INT32_MAX});
}

// Accepts a real number only when nothing but blanks and tabs surrounds it; empty or blank text
// gives no value. The decimal sign follows the C locale, since strtod does the reading.
std::optional<double> ParseReal(const std::string& text)
{
    const size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos)
        return std::nullopt;
    const std::string trimmed = text.substr(begin, text.find_last_not_of(" \t") + 1 - begin);
    char* end = nullptr;
    const double value = std::strtod(trimmed.c_str(), &end);
    // strtod stops at the first character it can't use, so "12 dB" ends early and is refused. It
    // also reads "inf" and "nan", and turns "1e999" into infinity; isfinite keeps those out of the
    // record.
    if (end != trimmed.c_str() + trimmed.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Returns the message to show, or an empty string when the number is accepted. The number has to
// lie in every range of the list, and the first range it misses supplies the message: with {-999,
// 128} and {-58, 128}, -70 passes the first and is refused with "between -58 and 128".
std::string IntegerRefusal(const std::string& text, const std::vector<SRange>& ranges, int64_t& value)
{
    const std::optional<int64_t> read = ParseInteger(text);
    if (!read)
        return "Enter an integer.";
    for (const SRange& range : ranges)
        if (*read < range.min || *read > range.max)
            return RangeMessage(range);
    // Written only after all the ranges passed, so a refused entry leaves the caller's value as it
    // was.
    value = *read;
    return "";
}

// Reads an optional sign and decimal digits between blanks, and gives a value only if it lies
// inside the range, both ends included. Bad text and a number out of range look the same to the
// caller. The digits are gathered without the sign, which is applied at the end.
std::optional<int64_t> ReadInteger(const std::string& text, SRange range)
{
    size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos)
        return std::nullopt;
    const size_t end = text.find_last_not_of(" \t") + 1;
    size_t at = begin;
    const bool negative = text[at] == '-';
    if (text[at] == '-' || text[at] == '+')
        ++at;
    // A sign with no digit after it would otherwise be read as 0.
    if (at == end)
        return std::nullopt;
    int64_t value = 0;
    for (; at < end; ++at)
    {
        const char c = text[at];
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
        // The sign isn't applied yet, so the digits must be beyond both ends before giving up. For
        // the 32-bit range the limits are 2147483648 and 2147483649: the digits of "-2147483648"
        // pass and are accepted once negated, while 2147483650 stops here.
        if (value > range.max + 1 && value > -range.min + 1)
            return std::nullopt;  // far outside already; stops any overflow
    }
    if (negative)
        value = -value;
    // The test in the loop is deliberately loose by one, so this is the one that decides: with {0,
    // 100}, "101" gets through the loop and is refused here.
    if (value < range.min || value > range.max)
        return std::nullopt;
    return value;
}

std::string RangeMessage(SRange range)
{
    return "Enter an integer between " + std::to_string(range.min) + " and " + std::to_string(range.max) + ".";
}

// --- audio monitor -----------------------------------------------------------------------------

constexpr int32_t kFaderRange = 1024;
constexpr int32_t kEncoderRange = 64;

// The range follows the mute clip: at -60 it runs from -58 to 128. A mute clip of 126 is the
// highest that leaves a number to enter, namely 128.
SRange AudioMaximumFloor(int64_t muteClip) { return {muteClip + 2, 128}; }
// The upper end is one below the lower end of AudioMaximumFloor for the same mute clip, so the two
// ranges never overlap: at -60 this one ends at -59 and the other starts at -58.
SRange AudioMuteRange(int64_t muteClip) { return {-999, muteClip + 1}; }

// `first` is a slot index and two slots make a pair, so the 16 slots shown are eight pairs counted
// from 1: 0 gives "1-8", 16 gives "9-16" and 48 gives "25-32".
std::string AudioChannelCaption(int first)
{
    return std::to_string(first / 2 + 1) + "-" + std::to_string(first / 2 + 8);
}

void SAudioMonitorPage::Load(const CModule_AudioMonitor& module)
{
    name = module.GetName();
    const int count = module.GetParameterCount();
    // Slots beyond the module's parameter count are set to null, so the record never keeps a
    // pointer from an earlier load.
    for (int i = 0; i < kSlots; ++i)
        slots[i] = i < count ? module.GetParameter(i) : nullptr;
    const CModule_AudioMonitor::SSettings s = module.GetSettings();
    scale = s.law != 0 ? 1 : 0;
    muteClip = s.muteClip;
    maximum = s.maximum;
    dim = s.dim;
    muteLevel = s.muteLevel;
    // Any range other than 1024 is shown as choice 0, which Apply writes as 64. storedRange keeps
    // the raw number: a stored 500 therefore differs from the 64 in Apply's wanted copy, even if
    // the user changes nothing.
    rangeChoice = s.range == kFaderRange ? 1 : 0;
    storedRange = s.range;
    linearMaximum = s.linearMaximum;
    linearMinimum = s.linearMinimum;
    linearMute = s.linearMute;
}

// Gives the lowest slot that holds a parameter, or -1 when all are empty; check for -1 before
// using it as an index.
int SAudioMonitorPage::FirstAssigned() const
{
    for (int i = 0; i < kSlots; ++i)
        if (slots[i])
            return i;
    return -1;
}

CModule* SAudioMonitorPage::Apply(CMatrix_Document* document, CModule* module, const BindModule& bind) const
{
    // What the module holds afterwards: a range other than 64 or 1024 becomes the chosen one.
    SAudioMonitorPage wanted = *this;
    wanted.name = CollapseBlanks(name);
    wanted.storedRange = rangeChoice == 1 ? kFaderRange : kEncoderRange;
    return ApplyRecordAsIs<CModule_AudioMonitor>(document, module, bind, wanted, [this](CModule_AudioMonitor& monitor, CMatrix_Document&) {
        // The loop below writes only the filled slots, so without this a slot emptied on the page
        // would keep its old parameter. Each parameter goes back under its own index and gaps
        // between them stay.
        monitor.RemoveAllParameters();
        for (int i = 0; i < kSlots; ++i)
            if (slots[i])
                monitor.SetParameter(i, slots[i]);
        // Starting from the module's current settings keeps any member that isn't assigned below.
        CModule_AudioMonitor::SSettings s = monitor.GetSettings();
        s.law = scale;
        s.muteLevel = static_cast<int32_t>(muteLevel);
        s.muteClip = static_cast<int32_t>(muteClip);
        s.maximum = static_cast<int32_t>(maximum);
        s.dim = static_cast<int32_t>(dim);
        s.range = rangeChoice == 1 ? kFaderRange : kEncoderRange;
        auto whole = [](double value) {
            // Drops the fraction towards zero, then clamps before the cast, because converting a
            // double outside the int32_t range is undefined. -3.7 becomes -3 and 1e12 becomes
            // 2147483647.
            return static_cast<int32_t>(std::clamp(std::trunc(value), double(INT32_MIN), double(INT32_MAX)));
        };
        s.linearMaximum = whole(linearMaximum);
        s.linearMinimum = whole(linearMinimum);
        s.linearMute = whole(linearMute);
        monitor.SetSettings(s);
    });
}

// --- switch via blind --------------------------------------------------------------------------

void SSwitchViaBlindPage::Load(const CModule_SwitchViaBlind& module)
{
    name = module.GetName();
    view = module.GetView();
    delayMs = module.GetDelay();
}

CModule* SSwitchViaBlindPage::Apply(CMatrix_Document* document, CModule* module, const BindModule& bind) const
{
    return ApplyModuleRecord<CModule_SwitchViaBlind>(document, module, bind, *this,
                                                     [this](CModule_SwitchViaBlind& blind, CMatrix_Document&) {
                                                         // The cast checks nothing, so the delay must already
                                                         // fit 32 bits; the range check that runs when the
                                                         // page's controls are read has to see to that.
                                                         blind.SetDelay(static_cast<int32_t>(delayMs));
                                                         blind.SetView(view);
                                                     });
}

// --- tag modifier ------------------------------------------------------------------------------

void STagModifierPage::Load(const CModule_TagModifier& module)
{
    name = module.GetShortName();
    signal = module.GetSignal();
}

CModule* STagModifierPage::Apply(CMatrix_Document* document, CModule* module, const BindModule& bind) const
{
    STagModifierPage wanted = *this;
    // An empty name is built from the signal, so a signal called "CAM 1" gives "Tag: CAM 1". Only
    // the copy gets it, and the record's own name stays empty. With no signal the name stays empty
    // too, and a name of blanks counts as given.
    if (wanted.name.empty() && signal)
        wanted.name = "Tag: " + signal->GetName();
    return ApplyRecordAsIs<CModule_TagModifier>(document, module, bind, wanted,
                                                [this](CModule_TagModifier& tag, CMatrix_Document&) { tag.SetSignal(signal); });
}

// --- usage indicator ---------------------------------------------------------------------------

std::string ThresholdText(double fraction)
{
    // Shows the fraction as a whole percentage, so digits are lost: 0.876 becomes "88". Fraction()
    // makes up for this with the pair kept in `loaded`.
    return std::to_string(static_cast<long long>(std::lround(fraction * 100.0)));
}

// Unlike ParseReal, this takes the number at the start and ignores what follows: "85 %" gives 85.
// Empty text, text with no leading number, and an infinite or NaN result all give 0.
double LeadingNumber(const std::string& text)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    const double value = std::strtod(begin, &end);
    return end == begin || !std::isfinite(value) ? 0.0 : value;
}

void SUsageIndicatorPage::Load(const CModule_UsageIndicator& module)
{
    name = module.GetShortName();
    threshold = ThresholdText(module.GetThreshold());
    // Keeps the displayed text next to the exact value it was made from, so that Fraction() can
    // tell an untouched field from an edited one.
    loaded = std::make_pair(threshold, module.GetThreshold());
    view = module.GetView();
    highUsage = module.GetHighUsageGpi();
    allUsed = module.GetAllUsedGpi();
}

// While the text equals the loaded one, the module's exact threshold is returned; OK on an
// untouched "88" keeps 0.876 and doesn't turn it into 0.88. Other text is read as a percentage,
// "90" giving 0.9, with no upper or lower limit applied here.
double SUsageIndicatorPage::Fraction() const
{
    if (loaded && loaded->first == threshold)
        return loaded->second;
    return LeadingNumber(threshold) / 100.0;
}

CModule* SUsageIndicatorPage::Apply(CMatrix_Document* document, CModule* module, const BindModule& bind) const
{
    return ApplyRecordAsIs<CModule_UsageIndicator>(document, module, bind, *this,
                                                   [this](CModule_UsageIndicator& usage, CMatrix_Document&) {
                                                       usage.SetThreshold(Fraction());
                                                       usage.SetView(view);
                                                       usage.SetAllUsedGpi(allUsed);
                                                       usage.SetHighUsageGpi(highUsage);
                                                   });
}

// --- auto default ------------------------------------------------------------------------------

void SAutoDefaultPage::Load(const CModule_AutoDefault& module)
{
    name = module.GetName();
    view = module.GetView();
    // The record's connect fields hold the module's "used" values and its disconnect fields the
    // "free" ones. Apply passes them in that same order, connect first, and swapping one side
    // alone would exchange the two on every OK.
    connectAlias = module.GetUsedAlias();
    disconnectAlias = module.GetFreeAlias();
    connectDelayMs = module.GetUsedDelay();
    disconnectDelayMs = module.GetFreeDelay();
}

CModule* SAutoDefaultPage::Apply(CMatrix_Document* document, CModule* module, const BindModule& bind) const
{
    return ApplyModuleRecord<CModule_AutoDefault>(document, module, bind, *this, [this](CModule_AutoDefault& auto_, CMatrix_Document&) {
        auto_.SetAliases(connectAlias, disconnectAlias);
        auto_.SetDelays(static_cast<int32_t>(connectDelayMs), static_cast<int32_t>(disconnectDelayMs));
        auto_.SetView(view);
    });
}

// --- auto fader --------------------------------------------------------------------------------

void SAutoFaderPage::Load(const CModule_AutoFader& module)
{
    name = module.GetName();
    for (int side = 0; side < 2; ++side)
    {
        // The array index is cast straight to the module's side enum, here and in Apply, so
        // whatever is loaded from one side returns to that side.
        const auto s = static_cast<CModule_AutoFader::ESide>(side);
        targets[side] = module.GetTarget(s);
        fadeOut[side] = module.GetFadeOutParameter(s);
        fadeIn[side] = module.GetFadeInParameter(s);
        externalOut[side] = module.GetExternalFadeOut(s);
        externalIn[side] = module.GetExternalFadeIn(s);
    }
    fadeOutMs = module.GetFadeOutTime();
    fadeInMs = module.GetFadeInTime();
    windowMs = module.GetSyncTime();
}

CModule* SAutoFaderPage::Apply(CMatrix_Document* document, CModule* module, const BindModule& bind) const
{
    return ApplyModuleRecord<CModule_AutoFader>(document, module, bind, *this, [this](CModule_AutoFader& fader, CMatrix_Document&) {
        for (int side = 0; side < 2; ++side)
        {
            const auto s = static_cast<CModule_AutoFader::ESide>(side);
            fader.SetTarget(s, targets[side]);
            fader.SetFadeParameters(s, fadeOut[side], fadeIn[side]);
            fader.SetExternalParameters(s, externalOut[side], externalIn[side]);
        }
        // The times become unsigned without a check, so they must not be negative by now: -1 would
        // turn into 4294967295.
        fader.SetTimes(static_cast<uint32_t>(fadeOutMs), static_cast<uint32_t>(fadeInMs), static_cast<uint32_t>(windowMs));
    });
}

// --- five GPOs ---------------------------------------------------------------------------------

int FiveGpoId(int slot) { return slot == 0 ? 1643 : 1642 + 2 * slot; }

void SSonyCameraGainPage::Load(const CModule_SonyCameraGain& module)
{
    name = module.GetName();
    for (int k = 0; k < kSlots; ++k)
        gpos[k] = module.GetContact(k);
}

CModule* SSonyCameraGainPage::Apply(CMatrix_Document* document, CModule* module, const BindModule& bind) const
{
    return ApplyModuleRecord<CModule_SonyCameraGain>(document, module, bind, *this,
                                                     [this](CModule_SonyCameraGain& gain, CMatrix_Document&) {
                                                         // Every slot is written, empty ones included, so a
                                                         // GPO removed on the page is passed on as null and
                                                         // no clearing step comes first.
                                                         for (int k = 0; k < kSlots; ++k)
                                                             gain.SetContact(k, gpos[k]);
                                                     });
}

void STimerBasePage::Load(const CModule_TimerBase& module)
{
    name = module.GetName();
    for (int k = 0; k < kSlots; ++k)
        gpos[k] = module.GetOutput(k);
}

CModule* STimerBasePage::Apply(CMatrix_Document* document, CModule* module, const BindModule& bind) const
{
    return ApplyModuleRecord<CModule_TimerBase>(document, module, bind, *this, [this](CModule_TimerBase& timer, CMatrix_Document&) {
        // As with the camera gain contacts, empty slots are written too, which carries a removed
        // output over to the module.
        for (int k = 0; k < kSlots; ++k)
            timer.SetOutput(k, gpos[k]);
    });
}

// --- Mx33 and Mx34 -----------------------------------------------------------------------------

namespace {

/// The views and the prefix both resource modules share.
template <class Page, class Module>
void LoadResourcePage(Page& page, const Module& module)
{
    page.name = module.GetName();
    page.prefix = module.GetPrefix();
    page.monitored = module.GetMonitoredView();
    page.resources = module.GetResourcesView();
}

/// Name and prefix stored trimmed with single blanks; `more` writes what the kind adds.
template <class Module, class Page, class More>
CModule* ApplyResourcePage(const Page& page, CMatrix_Document* document, CModule* module, const BindModule& bind, More more)
{
    Page wanted = page;
    wanted.name = CollapseBlanks(page.name);
    wanted.prefix = CollapseBlanks(page.prefix);
    // The lambda refers to the local copy and to `more` by reference, so it may run only before
    // this function returns. Reading from `wanted` and not from `page` is what gives the module
    // the collapsed prefix.
    return ApplyRecordAsIs<Module>(document, module, bind, wanted, [&wanted, &more](Module& mx, CMatrix_Document&) {
        mx.SetPrefix(wanted.prefix);
        mx.SetViews(wanted.monitored, wanted.resources);
        // Runs last, after the shared prefix and views are set, and gets the tidied copy.
        more(mx, wanted);
    });
}

}  // namespace

void SMx33Page::Load(const CModule_Mx33& module) { LoadResourcePage(*this, module); }

CModule* SMx33Page::Apply(CMatrix_Document* document, CModule* module, const BindModule& bind) const
{
    // This kind adds nothing to the shared fields, hence the empty lambda.
    return ApplyResourcePage<CModule_Mx33>(*this, document, module, bind, [](CModule_Mx33&, const SMx33Page&) {});
}

void SMx34Page::Load(const CModule_Mx34& module)
{
    // The shared fields come from the same template as for SMx33Page; only the disable GPI is read
    // separately.
    LoadResourcePage(*this, module);
    disable = module.GetDisableGpi();
}

CModule* SMx34Page::Apply(CMatrix_Document* document, CModule* module, const BindModule& bind) const
{
    return ApplyResourcePage<CModule_Mx34>(*this, document, module, bind,
                                           [](CModule_Mx34& mx, const SMx34Page& wanted) { mx.SetDisableGpi(wanted.disable); });
}

// --- summing matrix control --------------------------------------------------------------------

int SumTargetId(int slot) { return slot == 0 ? 1642 : 1643 + 2 * slot; }

void SSumMatrixControlPage::Load(const CModule_SumMatrixControl& module)
{
    name = module.GetName();
    virtualTarget = module.GetVirtualTarget();
    for (int k = 0; k < kTargets; ++k)
        targets[k] = module.GetSummingTarget(k);
}

CModule* SSumMatrixControlPage::Apply(CMatrix_Document* document, CModule* module, const BindModule& bind) const
{
    return ApplyModuleRecord<CModule_SumMatrixControl>(document, module, bind, *this,
                                                       [this](CModule_SumMatrixControl& sum, CMatrix_Document&) {
                                                           sum.SetVirtualTarget(virtualTarget);
                                                           // Targets are written for the full fixed number of
                                                           // slots, null ones as well, so the module ends up
                                                           // with exactly what the page shows.
                                                           for (int k = 0; k < kTargets; ++k)
                                                               sum.SetSummingTarget(k, targets[k]);
                                                       });
}

// --- parameter link ----------------------------------------------------------------------------

void SParameterLinkPage::Load(const CModule_ParameterLink& module)
{
    name = module.GetName();
    directionMs = module.GetDirectionTime();
    gateMs = module.GetGateTime();
    const auto links = module.GetLinks();
    // Stops at the record's capacity or at the module's last link, whichever comes first. Entries
    // after that aren't touched, unlike the slots of the other pages, so Load counts on a freshly
    // made record.
    for (int i = 0; i < kLinks && i < static_cast<int>(links.size()); ++i)
    {
        sources[i] = links[static_cast<size_t>(i)]->source.Get();
        targets[i] = links[static_cast<size_t>(i)]->target.Get();
        bidirectional[i] = links[static_cast<size_t>(i)]->bidirectional;
    }
}

CModule* SParameterLinkPage::Apply(CMatrix_Document* document, CModule* module, const BindModule& bind) const
{
    return ApplyModuleRecord<CModule_ParameterLink>(document, module, bind, *this,
                                                    [this](CModule_ParameterLink& link, CMatrix_Document&) {
                                                        // The gate time goes first here, although Load reads
                                                        // the direction time first. The direction time is
                                                        // raised to at least 10, so 3 is stored as 10, while
                                                        // the gate time is passed as entered.
                                                        link.SetTimes(static_cast<int32_t>(gateMs),
                                                                      static_cast<int32_t>(std::max<int64_t>(directionMs, 10)));
                                                        // Goes through all the entries and not just the
                                                        // filled ones, so a link emptied on the page
                                                        // overwrites the one the module had.
                                                        for (int i = 0; i < kLinks; ++i)
                                                            link.SetLink(i, sources[i], targets[i], bidirectional[i]);
                                                    });
}

// --- parameter split ---------------------------------------------------------------------------

void SParameterSplitPage::Load(const CModule_ParameterSplit& module)
{
    name = module.GetName();
    const int count = module.GetParameterCount();
    // Fills the slots past the module's count with null, so all of them are defined whatever the
    // module holds.
    for (int i = 0; i < kSlots; ++i)
        slots[i] = i < count ? module.GetParameter(i) : nullptr;
}

CModule* SParameterSplitPage::Apply(CMatrix_Document* document, CModule* module, const BindModule& bind) const
{
    return ApplyModuleRecord<CModule_ParameterSplit>(document, module, bind, *this,
                                                     [this](CModule_ParameterSplit& split, CMatrix_Document&) {
                                                         // Needed for the same reason as in the audio
                                                         // monitor: empty slots are skipped below and would
                                                         // otherwise leave old parameters in place.
                                                         split.RemoveAllParameters();
                                                         for (int i = 0; i < kSlots; ++i)
                                                             if (slots[i])
                                                                 split.SetParameter(i, slots[i]);
                                                     });
}

// Captions for the two columns of eight slots, counted from 1: a first slot of 16 gives "17-24"
// and "25-32".
std::pair<std::string, std::string> SplitCaptions(int first)
{
    auto range = [](int from, int to) { return std::to_string(from) + "-" + std::to_string(to); };
    return {range(first + 1, first + 8), range(first + 9, first + 16)};
}

// Each tab covers 16 slots, numbered from 1 with at least two digits: tab 0 gives "01 - 16" and
// tab 3 gives "49 - 64".
std::string SplitTabText(int tab)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%02d - %02d", tab * 16 + 1, tab * 16 + 16);
    return text;
}

// --- simple OCP --------------------------------------------------------------------------------

int SimpleOcpJoystickId(int row) { return row == 0 ? 1643 : row < 8 ? 1644 + 2 * (row - 1) : 1659 + (row - 8); }
// The control numbers come in three runs. Row 0 has 1642, rows 1 to 7 have the odd numbers 1645 to
// 1657, each one above its joystick's, and rows from 8 on count up from 1663. The joysticks of
// those last rows start at 1659, so the two runs stay apart up to row 11; a row 12 joystick would
// get 1663, which is already the source of row 8.
int SimpleOcpSourceId(int row) { return row == 0 ? 1642 : row < 8 ? 1645 + 2 * (row - 1) : 1663 + (row - 8); }

void SSimpleOCPPage::Load(const CModule_SimpleOCP& module)
{
    name = module.GetName();
    primary = module.GetPrimaryTarget();
    secondary = module.GetSecondaryTarget();
    defaultSource = module.GetDefaultSource();
    for (int r = 0; r < kRows; ++r)
    {
        sources[r] = module.GetJoystickSource(r);
        joysticks[r] = module.GetJoystick(r);
    }
}

CModule* SSimpleOCPPage::Apply(CMatrix_Document* document, CModule* module, const BindModule& bind) const
{
    return ApplyModuleRecord<CModule_SimpleOCP>(document, module, bind, *this, [this](CModule_SimpleOCP& ocp, CMatrix_Document&) {
        ocp.SetTargets(primary, secondary, defaultSource);
        // Two passes, so every row's source is set before the first joystick is. Empty rows are
        // written in both.
        for (int r = 0; r < kRows; ++r)
            ocp.SetJoystickSource(r, sources[r]);
        for (int r = 0; r < kRows; ++r)
            ocp.SetJoystick(r, joysticks[r]);
    });
}

}  // namespace module_pages
