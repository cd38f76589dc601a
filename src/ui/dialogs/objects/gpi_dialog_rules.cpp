/*
 * Works out the numbers, texts and settings that the GPI dialogs show and store, with no widgets
 * involved. What depends on the program is handed in: CheckNumbers asks `taken` whether a number
 * is bound, and EnumerationText asks `width` how wide a text is. LoadSettings and ApplySettings
 * sit at either end of one SGpiSettings record, which the dialog edits between the two calls.
 */
#include "ui/dialogs/objects/gpi_dialog_rules.h"

#include <algorithm>

#include "core/iterator_string.h"
#include "model/signal.h"
#include "timing/gpi.h"

namespace gpi_dialog {

namespace {

std::string RangeText(const SNumberCheck& check)
{
    return "Range: " + std::to_string(check.first) + "-" + std::to_string(check.last);
}

/// A name as the enumeration shows it: blanks collapsed, each remaining one a middle dot.
std::string ShownName(const std::string& name)
{
    std::string shown;
    for (const char c : CmSignal::CollapseBlanks(name))
        shown += c == ' ' ? std::string("\xC2\xB7") : std::string(1, c);
    return "\"" + shown + "\"";
}

}  // namespace

SNumberCheck CheckNumbers(int32_t number, int32_t count, const std::function<bool(int32_t)>& taken)
{
    SNumberCheck check;
    count = std::max(count, 1);
    check.first = number;
    check.last = static_cast<int32_t>(std::min<int64_t>(int64_t{number} + count - 1, INT32_MAX));
    // The sum is made in 64 bits so that a large count cannot overflow, and a refused range does
    // not reach `taken`, which therefore sees 1 to 65535 only. For number 65530 and count 10 the
    // end is 65539, so the text becomes "Range: 65530-65539 <- Out of Range".
    if (number < 1 || int64_t{number} + count - 1 > kLastNumber)
        check.status = ENumberStatus::OutOfRange;
    else
        for (int32_t n = number; n <= check.last; ++n)
            if (taken(n))
            {
                check.status = ENumberStatus::Overlaps;
                break;
            }
    const bool several = count > 1;
    switch (check.status)
    {
    case ENumberStatus::Ok:
        check.text = several ? RangeText(check) : std::string();
        break;
    case ENumberStatus::OutOfRange:
        check.text = several ? RangeText(check) + " <- Out of Range" : "Out of Range";
        break;
    case ENumberStatus::Overlaps:
        check.text = several ? RangeText(check) + " <- Overlaps with existing" : "Overlaps with existing";
        break;
    }
    return check;
}

std::vector<std::string> ExpandNames(const std::string& pattern)
{
    CIteratorString expander(pattern);
    // CheckNumbers raises the count 0 of an empty list to 1, so a pattern that does not expand is
    // still checked as one number.
    if (!expander.Expand(kMaxShownNames))
        return {};
    return expander.m_Names;
}

std::string EnumerationText(const std::vector<std::string>& names, const std::function<int(const std::string&)>& width,
                            int available)
{
    static const std::string kMore = ", ...";
    std::string text;
    for (size_t i = 0; i < names.size(); ++i)
    {
        const std::string next = i == 0 ? ShownName(names[i]) : text + ", " + ShownName(names[i]);
        // Room for ", ..." is reserved on each pass, so it still fits behind the text accepted
        // before. At a width of 1 per character and 16 available, the names A1, A2 and A3 need 9,
        // 15 and 21, so the line stops after A2 and ends with ", ...".
        if (width(next) + width(kMore) > available)
        {
            text += kMore;
            break;
        }
        text = next;
    }
    return text;
}

ColorSet DefaultColors(ColorValue background)
{
    ColorSet set;
    set.Pair1() = ColorPair{kColorBlack, background};
    set.Pair2() = set.Pair1();
    // Has to follow the setting of Pair1, from which the remaining colours are derived.
    set.DeriveFromFirstPair();
    return set;
}

SGpiSettings LoadSettings(const CGpi& gpi)
{
    SGpiSettings settings;
    const bool unbound = gpi.GetInputItems().empty();
    settings.number = gpi.GetNumber();
    settings.name = gpi.GetName();
    settings.comment = gpi.GetComment();
    settings.persistentEditable = gpi.GetDirection() == CGpi::kOutput && unbound;
    settings.startupEditable = unbound;
    settings.setTrueOnStartup = gpi.GetStartupFlag();
    settings.persistent = gpi.GetPersistentFlag();
    settings.logSignalled = gpi.GetLogSignalled();
    settings.logNotSignalled = gpi.GetLogNotSignalled();
    settings.instructions = gpi.GetInstructions();
    settings.enableColorPreset = gpi.IsColorPresetEnabled();
    settings.suppressDefaultLogging = gpi.IsDefaultLoggingSuppressed();
    settings.enableReporting = gpi.IsReportingEnabled();
    settings.signalledWhenFalse = gpi.IsSignalledWhenFalse();
    settings.notSignalled.Assign(gpi.GetColorsNotSignalled());
    settings.signalled.Assign(gpi.GetColorsSignalled());
    return settings;
}

void ApplySettings(const SGpiSettings& settings, CGpi& gpi, bool withNumber)
{
    if (withNumber)
        gpi.SetNumber(settings.number);
    gpi.SetName(settings.name);
    gpi.SetComment(settings.comment);
    // The startup box can stay ticked while "Persistent *" disables it, so that combination is
    // dropped here.
    gpi.SetStartupFlag(settings.setTrueOnStartup && !settings.persistent);
    gpi.SetPersistentFlag(settings.persistent);
    gpi.SetLogTexts(settings.logSignalled, settings.logNotSignalled);
    gpi.SetInstructions(settings.instructions);
    gpi.SetColorPresetEnabled(settings.enableColorPreset);
    gpi.SetDefaultLoggingSuppressed(settings.suppressDefaultLogging);
    gpi.SetReportingEnabled(settings.enableReporting);
    gpi.SetSignalledWhenFalse(settings.signalledWhenFalse);
    gpi.SetColorSets(settings.notSignalled, settings.signalled);
}

}  // namespace gpi_dialog
