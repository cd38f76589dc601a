/*
 * Keeps the last value a device reported for one gadget parameter, the value a user last
 * requested, and the settings that turn device values into what the user sees. Reports store the
 * value, end a hold once the requested value has arrived, and notify the views when something
 * changed. Reads go the other way: device value, then formula or real factor, then number format.
 * Text fields are guarded by the component's lock, which is released before the gadget or the
 * views are called. m_Format has two roles: the number format of numeric parameters and the value
 * text of strings and octets.
 */
#include "gadgets/gadget_parameter.h"

#include <algorithm>

#include "core/cx_archive.h"
#include "core/trace.h"
#include "gadgets/gadget.h"
#include "gadgets/gadget_numbers.h"
#include "gadgets/gadget_value_format.h"
#include "model/matrix.h"
#include "timing/timeline_timer.h"

MV_IMPLEMENT_SERIAL(CGadget_Parameter, CMatrix_Component, 1)

namespace gadget_parameter_detail {

/// The unit marker "°" of format texts.
constexpr std::string_view kDegree = "\xC2\xB0";

/// Parameters of an older numbering and their numbers now.
struct SRenumbered
{
    uint32_t oldNumber;
    const char* description;
    uint32_t newNumber;
};
// Serialize replaces a number only when the description matches as well, so a parameter numbered
// 22 with another description keeps its number.
constexpr SRenumbered kRenumbered[] = {
    {22, "FadeOutTime&Fade", 60186},
    {20, "FadeInTime&Fade", 60184},
};

// `what` must not be empty, since an empty text is found at each position and the loop would not
// end.
std::string ReplaceAll(std::string text, std::string_view what, std::string_view with)
{
    // The search resumes behind the inserted text, so a replacement that itself contains `what` is
    // not replaced again. With "°C" for "°", "21°" becomes "21°C" and the loop ends.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

std::string RemoveBlanks(std::string text)
{
    std::erase(text, ' ');
    return text;
}

// ReportOctetsValue also compares this text with the requested string to end a hold, so a change
// of wording affects that comparison.
std::string OctetsText(size_t length) { return "Octets (Length = " + std::to_string(length) + ")"; }

/// The first line of a format and its second line (the unit), when it has one.
void SplitFormat(const std::string& format, std::string& first, std::string* unit)
{
    // Only the first line feed separates the parts; later ones stay in the unit. Without a line
    // feed, substr with npos takes the whole format.
    const size_t lineFeed = format.find('\n');
    first = format.substr(0, lineFeed);
    if (unit)
        *unit = lineFeed == std::string::npos ? std::string() : format.substr(lineFeed + 1);
}

/// Integer division that cannot overflow.
int32_t DivideBy(int32_t value, int32_t factor)
{
    // A factor of 0 means no scaling here.
    if (factor == 0)
        return value;
    // INT32_MIN / -1 does not fit into 32 bits and is undefined behaviour, so it gives INT32_MAX
    // instead.
    if (factor == -1)
        return value == INT32_MIN ? INT32_MAX : -value;
    return value / factor;
}

/// Entries of one text line per value; all lines, or only those with text.
CGadget_ParameterEnumTable::Entries EntriesFromLines(const std::string& text, bool skipEmpty)
{
    CGadget_ParameterEnumTable::Entries entries;
    size_t start = 0;
    // The value of an entry is its line number, counted from 0. The "<=" makes a text that ends
    // with a line feed yield one more, empty line, and an empty text yield a single empty line.
    for (int32_t line = 0; start <= text.size(); ++line)
    {
        const size_t end = std::min(text.find('\n', start), text.size());
        std::string name = text.substr(start, end - start);
        // A skipped line still counts, so the values stay tied to the line positions: "A\n\nB"
        // gives 0 for A and 2 for B.
        if (!skipEmpty || !name.empty())
            entries.push_back(CGadget_ParameterEnumTable::MakeEntry(line, std::move(name)));
        start = end + 1;
    }
    return entries;
}

// An operator outside the enumeration gives false. With a NaN operand only NotEqual is true.
template <class T>
bool Compare(int32_t op, const T& left, const T& right)
{
    switch (op)
    {
    case eeGadgetCompare_Equal: return left == right;
    case eeGadgetCompare_NotEqual: return left != right;
    case eeGadgetCompare_Less: return left < right;
    case eeGadgetCompare_LessOrEqual: return left <= right;
    case eeGadgetCompare_Greater: return left > right;
    case eeGadgetCompare_GreaterOrEqual: return left >= right;
    default: return false;
    }
}

}  // namespace gadget_parameter_detail

// --- construction ------------------------------------------------------------------------------------

CGadget_Parameter::CGadget_Parameter() = default;

// The gadget is told last, when number, name and value fields are set, so AddParameter sees a
// completely filled parameter.
CGadget_Parameter::CGadget_Parameter(CGadget* gadget, uint32_t number, const std::string& name)
    : CMatrix_Component(static_cast<CMatrix_Component*>(gadget))
{
    m_pGadget = gadget;
    m_Number = number;
    m_Name = name;
    ResetValueFields();
    if (gadget)
        gadget->AddParameter(this);
}

// Undoes the ties other objects have to this parameter: the timer, the stream registrations, the
// link and the gadget's entry.
CGadget_Parameter::~CGadget_Parameter()
{
    ReleaseTimelineTimer(m_TimeoutAction);
    if (IsStreamRegistered())
    {
        UnregisterStream(eeStream_OwnTree);
        UnregisterStream(eeStream_EmberPlus);
    }
    if (CGadget_Parameter* source = m_LinkSource.Get())
    {
        // The source's link is cleared only if it still points here; it may have been linked to
        // another parameter since.
        source->m_LinkTarget.ResetIfTarget(this);
        m_LinkSource.Reset();
    }
    if (CGadget* gadget = GetGadget())
        gadget->RemoveParameter(this);
}

// Sets the neutral values: a real factor of 0 means no conversion, an integer factor of 1 no
// scaling, and equal limits no range. Number, name, formulas, enumeration, octets and the
// requested string are left as they are.
void CGadget_Parameter::ResetValueFields()
{
    // A stale parameter treats its next report as a change even if the value is the same.
    m_bStale = true;
    m_HoldDeadline = 0;
    m_DefinitionTime = 0;
    m_RequestTime = 0;
    m_LastRequester = 0;
    m_RequestedValue = 0.0;
    m_CurrentValue = 0.0;
    m_Minimum = 0.0;
    m_Maximum = 0.0;
    m_RealFactor = 0.0;
    m_Scaling = 0;
    m_IntegerFactor = 1;
    m_Type = eeGadgetValue_Integer;
    m_bWritable = false;
    m_bTrigger = false;
    m_bHasValue = false;
    m_bSubscribable = false;
    CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockWrite);
    m_Format.clear();
    m_Description.clear();
    m_ShortName.clear();
    m_pFunction.reset();
}

// --- component ---------------------------------------------------------------------------------------

std::string CGadget_Parameter::GetTypeName() const { return "GadgetParameter"; }

// Uses the device value without conversion, and does not check whether a value has been reported.
bool CGadget_Parameter::GetState() const { return GetCurrentValue() != 0.0; }

// --- definition --------------------------------------------------------------------------------------

void CGadget_Parameter::SetGadget(CGadget* gadget)
{
    // The pointer is exchanged before either gadget is called, so GetGadget already gives the new
    // owner during both calls, and a nested call with the same gadget returns at the check below.
    CGadget* previous = m_pGadget.exchange(gadget);
    if (previous == gadget)
        return;
    if (previous)
        previous->RemoveParameter(this);
    if (gadget)
        gadget->AddParameter(this);
}

std::string CGadget_Parameter::GetName() const { return LockedCopy(m_Name); }

void CGadget_Parameter::SetNumberAndName(uint32_t number, const std::string& name)
{
    {
        // The inner block ends the lock before the gadget is notified, so the gadget may read this
        // parameter's name without meeting a held write lock.
        CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockWrite);
        if (GetNumber() == number && m_Name == name)
            return;
        m_Number = number;
        m_Name = name;
    }
    if (CGadget* gadget = GetGadget())
        gadget->NoteParameterRenamed();
}

std::string CGadget_Parameter::LockedCopy(const std::string& field) const
{
    // The returned copy is made before the guard is destroyed, so a concurrent writer cannot
    // change the text halfway through.
    CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockRead);
    return field;
}

// Stores without notifying the views or marking the configuration modified; SetShortName does both
// itself.
void CGadget_Parameter::LockedStore(std::string& field, const std::string& text)
{
    CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockWrite);
    field = text;
}

std::string CGadget_Parameter::GetDescriptionText() const { return LockedCopy(m_Description); }
void CGadget_Parameter::SetDescriptionText(const std::string& text) { LockedStore(m_Description, text); }
std::string CGadget_Parameter::GetFormat() const { return LockedCopy(m_Format); }
void CGadget_Parameter::SetFormat(const std::string& text) { LockedStore(m_Format, text); }
std::string CGadget_Parameter::GetShortNameText() const { return LockedCopy(m_ShortName); }

// Equal limits stand for "no range", which is also the state after ResetValueFields.
bool CGadget_Parameter::HasRange() const { return !IsString() && GetMinimum() != GetMaximum(); }

// The limits may come in either order; UserToIntegerPosition sorts them before use.
void CGadget_Parameter::SetRange(double minimum, double maximum)
{
    m_Minimum = minimum;
    m_Maximum = maximum;
}

void CGadget_Parameter::TouchDefinitionTime() { m_DefinitionTime = CxTime::GetCurrentTime(); }

std::shared_ptr<const CGadget_Parameter::CFunctionDeclaration> CGadget_Parameter::GetFunctionDeclaration() const
{
    CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockRead);
    // The shared pointer keeps the declaration alive for the caller even if ResetValueFields drops
    // it meanwhile.
    return m_pFunction;
}

bool CGadget_Parameter::IsOnline() const
{
    const CGadget* gadget = GetGadget();
    return gadget && gadget->IsOnline();
}

// --- user settings -----------------------------------------------------------------------------------

void CGadget_Parameter::SetIntegerFactor(int32_t factor)
{
    // The exchange gives the old value in the same step, so of several threads setting the same
    // factor only one goes on to notify.
    if (m_IntegerFactor.exchange(factor) == factor)
        return;
    SetModified(this);
    NotifyValueChanged(true);
    // The gadget is told whether this parameter still carries user settings, since the change may
    // have added the first or removed the last one.
    if (CGadget* gadget = GetGadget())
        gadget->Prune(NeedsStoring());
}

void CGadget_Parameter::SetShortName(const std::string& text)
{
    {
        CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockWrite);
        // An unchanged text must not mark the configuration modified or redraw the views.
        if (m_ShortName == text)
            return;
        m_ShortName = text;
    }
    SetModified(this);
    NotifyValueChanged(true);
    if (CGadget* gadget = GetGadget())
        gadget->Prune(NeedsStoring());
}

void CGadget_Parameter::SetUserEnumEntries(const EnumTable::Entries& entries) { SetEnumModifiers(entries); }

bool CGadget_Parameter::SetEnumModifiers(const EnumTable::Entries& modifiers)
{
    // SetUserEntries tells whether the entries differ; without a difference nothing is marked or
    // notified.
    if (!m_Enumeration.SetUserEntries(modifiers))
        return false;
    SetModified(this);
    NotifyValueChanged(true);
    if (CGadget* gadget = GetGadget())
        gadget->Prune(NeedsStoring());
    return true;
}

// Only what the user has set counts: a short name, enumeration entries of their own, or an integer
// factor other than 1. Reported values and device definitions do not.
bool CGadget_Parameter::NeedsStoring() const
{
    return !GetShortNameText().empty() || m_Enumeration.HasUserEntries() || GetIntegerFactor() != 1;
}

// --- values ------------------------------------------------------------------------------------------

bool CGadget_Parameter::HasConversion() const
{
    // Only the direction towards the user decides; a formula for the way back does not count here.
    return GetRealFactor() != 0.0 || !m_DeviceToUser.IsEmpty();
}

bool CGadget_Parameter::IsRealValued() const
{
    const int32_t type = GetValueType();
    // A converted integer counts as real because the conversion can produce a fraction: 55 with a
    // real factor of 10 is shown as 5.5.
    return type == eeGadgetValue_Real || (type == eeGadgetValue_Integer && HasConversion());
}

bool CGadget_Parameter::IsPlainInteger() const
{
    const int32_t type = GetValueType();
    return (type == eeGadgetValue_Integer || type == eeGadgetValue_Boolean) && !HasConversion();
}

std::string CGadget_Parameter::GetRequestedString() const { return LockedCopy(m_RequestedString); }

std::vector<uint8_t> CGadget_Parameter::GetOctets() const
{
    CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockRead);
    return m_Octets;
}

// A deadline of 0 lies in the past and so means that no hold is running. During a hold the
// effective values come from the request instead of the last report.
bool CGadget_Parameter::IsHolding() const { return CxTime::GetCurrentTime() <= GetHoldDeadline(); }

// Gives the reported device value without the integer factor and ignores a hold. Without a value
// it returns false and leaves `value` untouched.
bool CGadget_Parameter::GetIntegerValue(int32_t& value) const
{
    if (!HasValue())
        return false;
    value = SaturateToInt32(GetCurrentValue());
    return true;
}

bool CGadget_Parameter::GetEffectiveIntegerValue(int32_t& value) const
{
    // While a hold runs, the requested value stands in for the reported one. The quotient is
    // truncated: 250 with an integer factor of 100 gives 2.
    const double shown = IsHolding() ? GetRequestedValue() : GetCurrentValue();
    value = gadget_parameter_detail::DivideBy(SaturateToInt32(shown), GetIntegerFactor());
    return true;
}

bool CGadget_Parameter::GetEffectiveRealValue(double& value) const
{
    // Requested and reported values are both on the device scale, so the same conversion fits
    // either. The integer factor plays no part here.
    value = DeviceToUserValue(IsHolding() ? GetRequestedValue()
                                                                                : GetCurrentValue());
    return true;
}

int32_t CGadget_Parameter::GetIntegerMinimum() const
{
    // Uses the same division as GetEffectiveIntegerValue, so positions and limits share one scale:
    // a device limit of 1000 with a factor of 10 becomes 100.
    return gadget_parameter_detail::DivideBy(SaturateToInt32(GetMinimum()), GetIntegerFactor());
}

int32_t CGadget_Parameter::GetIntegerMaximum() const
{
    return gadget_parameter_detail::DivideBy(SaturateToInt32(GetMaximum()), GetIntegerFactor());
}

// Goes from user scale to device scale, limits the result there, then divides by the integer
// factor. With a real factor of 10, a range of 0 to 100 and an integer factor of 5, 12.5 becomes
// 125, then 100, then 20.
bool CGadget_Parameter::UserToIntegerPosition(double x, int32_t& position) const
{
    double d = UserToDeviceValue(x);
    const double minimum = GetMinimum();
    const double maximum = GetMaximum();
    if (minimum != maximum)
        d = std::clamp(d, std::min(minimum, maximum), std::max(minimum, maximum));
    position = gadget_parameter_detail::DivideBy(SaturateToInt32(d), GetIntegerFactor());
    return true;
}

double CGadget_Parameter::DeviceToUserValue(double x) const
{
    // A formula takes precedence over the real factor. Each direction decides for itself, so with
    // a formula for one direction only, the other still uses the factor.
    if (!m_DeviceToUser.IsEmpty())
        return m_DeviceToUser.Evaluate(x);
    const double factor = GetRealFactor();
    return factor != 0.0 ? x / factor : x;
}

double CGadget_Parameter::UserToDeviceValue(double x) const
{
    if (!m_UserToDevice.IsEmpty())
        return m_UserToDevice.Evaluate(x);
    // The inverse of the division in DeviceToUserValue: with a factor of 10, 5.5 goes back to 55.
    // A factor of 0 leaves the value alone and would otherwise divide by zero there.
    const double factor = GetRealFactor();
    return factor != 0.0 ? x * factor : x;
}

// Reads m_Format without locking, so the caller must hold the lock, as FormatValue and
// GetValueText do.
std::string CGadget_Parameter::EffectiveFormat() const
{
    if (!m_Format.empty())
        return m_Format;
    // The condition covers both tests: a converted integer or a non-integer gets two decimals, and
    // only a plain integer gets "%d".
    return GetValueType() != eeGadgetValue_Integer || HasConversion() ? "%.2f" : "%d";
}

std::string CGadget_Parameter::FormatNumber(const std::string& format, double x) const
{
    // Reals go through single precision, as the devices give them; plain integers truncated.
    if (HasConversion() || GetValueType() != eeGadgetValue_Integer)
        x = static_cast<double>(static_cast<float>(x));
    else
        x = static_cast<double>(SaturateToInt64(x));
    return FormatGadgetNumber(format, x);
}

std::string CGadget_Parameter::FormatValue(bool withUnit, bool decorated) const
{
    using namespace gadget_parameter_detail;
    if (!HasValue())
        return std::string();
    // Held to the end, because m_Format, m_Octets and EffectiveFormat are read below. Calling
    // GetFormat from here would ask for the same lock again.
    CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockRead);
    const int32_t type = GetValueType();
    if (type == eeGadgetValue_String)
        return m_Format;
    if (type == eeGadgetValue_Octets)
        return m_Format.empty() ? OctetsText(m_Octets.size()) : m_Format;
    if (HasEnumeration())
    {
        // Names are looked up by the unconverted device value. A value without a name is shown as
        // its number, for example "#7".
        const int32_t value = SaturateToInt32(GetCurrentValue());
        std::string text = decorated ? m_Enumeration.GetDecoratedName(value) : m_Enumeration.GetDeviceName(value);
        return text.empty() ? "#" + std::to_string(value) : text;
    }
    std::string first;
    std::string unit;
    const std::string format = EffectiveFormat();
    SplitFormat(format, first, &unit);
    std::string text = FormatNumber(first, DeviceToUserValue(GetCurrentValue()));
    // Without the unit the marker and the blanks go too, leaving just the number: "%.1f °\nkHz"
    // with 21.5 gives "21.5", and "21.5 kHz" with the unit.
    if (!withUnit)
        return RemoveBlanks(ReplaceAll(std::move(text), kDegree, ""));
    // Only a format with a second line has its "°" replaced; in a one-line format it stays as an
    // ordinary degree sign.
    return format.find('\n') != std::string::npos ? ReplaceAll(std::move(text), kDegree, unit) : text;
}

// Formats a given position rather than the current value, and does not need a reported value for
// numbers. Strings and octets ignore the argument.
std::string CGadget_Parameter::GetValueText(int32_t value) const
{
    using namespace gadget_parameter_detail;
    CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockRead);
    const int32_t type = GetValueType();
    if (type == eeGadgetValue_String)
        return m_Format;
    if (type == eeGadgetValue_Octets)
        return m_Format.empty() ? OctetsText(m_Octets.size()) : m_Format;
    if (HasEnumeration())
        return std::string();
    const int32_t factor = GetIntegerFactor();
    // Undoes the division of GetEffectiveIntegerValue: position 25 with a factor of 10 is device
    // value 250. The product is formed in double, where it cannot overflow as a 32-bit one could.
    const double x = factor != 0 ? static_cast<double>(value) * factor : static_cast<double>(value);
    std::string first;
    std::string unit;
    SplitFormat(EffectiveFormat(), first, &unit);
    std::string text = ReplaceAll(FormatNumber(first, DeviceToUserValue(x)),
                                  kDegree, unit);
    // With an empty unit the marker has been removed, and the blanks around it go as well.
    return unit.empty() ? RemoveBlanks(std::move(text)) : text;
}

// --- reports -----------------------------------------------------------------------------------------

bool CGadget_Parameter::StoreReport(int32_t type, double value)
{
    m_Type = type;  // a change of type alone is no change
    // The exchanges here and below stand left of "||", so they run even when `changed` is already
    // true. Swapping the operands would skip the store.
    bool changed = m_bStale.exchange(false);
    changed = !m_bHasValue.exchange(true) || changed;
    changed = m_CurrentValue.exchange(value) != value || changed;
    return changed;
}

bool CGadget_Parameter::ReportNumber(int32_t type, double value)
{
    const bool changed = StoreReport(type, value);
    // The hold ends before the views are notified, so they already read the reported value. This
    // happens even when the report changed nothing, since the device may confirm a value it
    // already had.
    EndHoldIfRequested(value);
    if (changed)
        NotifyValueChanged(false);
    return changed;
}

void CGadget_Parameter::EndHoldIfRequested(double value)
{
    // The comparison is exact and on the device scale, so a device that rounds the request does
    // not end the hold here.
    if (GetRequestedValue() == value)
        m_HoldDeadline = 0;
}

void CGadget_Parameter::EndHoldIfRequested(const std::string& text)
{
    if (GetRequestedString() == text)
        m_HoldDeadline = 0;
}

bool CGadget_Parameter::ReportIntegerValue(int64_t value)
{
    // A double holds integers exactly up to 2^53; larger ones are rounded.
    return ReportNumber(eeGadgetValue_Integer, static_cast<double>(value));
}

bool CGadget_Parameter::ReportRealValue(double value) { return ReportNumber(eeGadgetValue_Real, value); }

bool CGadget_Parameter::ReportBooleanValue(bool value) { return ReportNumber(eeGadgetValue_Boolean, value ? 1.0 : 0.0); }

// The text is stored in m_Format, replacing any number format, and m_CurrentValue keeps its old
// number.
bool CGadget_Parameter::ReportStringValue(const std::string& text)
{
    m_Type = eeGadgetValue_String;
    bool changed = m_bStale.exchange(false);
    changed = !m_bHasValue.exchange(true) || changed;
    {
        CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockWrite);
        if (m_Format != text)
        {
            m_Format = text;
            changed = true;
        }
    }
    // Must stay outside the block above, because GetRequestedString takes the same lock.
    EndHoldIfRequested(text);
    if (changed)
        NotifyValueChanged(false);
    return changed;
}

// Counts as a change on each call, since the new bytes are not compared with the old ones.
bool CGadget_Parameter::ReportOctetsValue(const uint8_t* bytes, size_t length)
{
    m_Type = eeGadgetValue_Octets;
    const std::string text = gadget_parameter_detail::OctetsText(length);
    {
        CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockWrite);
        // A null pointer stores no bytes, whatever the length says.
        m_Octets.assign(bytes, bytes + (bytes ? length : 0));
        m_Format = text;
    }
    m_bStale = false;
    m_bHasValue = true;
    EndHoldIfRequested(text);
    NotifyValueChanged(false);
    return true;
}

void CGadget_Parameter::NotifyValueChanged(bool displayOnly)
{
    // Comes before the notifications, so that a view redrawing because of them does not find the
    // old pictures.
    DropPictures();
    // A change of display alone leaves the change stamp as it is; only a changed value takes the
    // configuration's current one.
    if (displayOnly)
        NotifyChanged(kChangeDisplay);
    else
    {
        // The configuration's current stamp, without counting a change of the configuration.
        if (CMatrix* root = GetMatrix())
            SetChangeStamp(root->GetChangeCounter());
        NotifyChanged(kChangeValue);
    }
    UpdateAllViews(nullptr, kViewHint, this);
}

void CGadget_Parameter::ClearChangeStamp() { SetChangeStamp(0); }

bool CGadget_Parameter::CompareForGpi(int32_t op, const std::string& text) const
{
    using gadget_parameter_detail::Compare;
    // Rejects unknown operators before any value is read.
    if (op < eeGadgetCompare_Equal || op > eeGadgetCompare_GreaterOrEqual)
        return false;
    if (HasEnumeration())
    {
        // Enumerations compare the reported device number with the integer in the text, not the
        // names. Without a value the result is false for each operator, NotEqual included.
        int32_t value = 0;
        return GetIntegerValue(value) && Compare<int64_t>(op, value, ReadLeadingInteger(text));
    }
    if (IsString())
        return Compare<std::string>(op, FormatValue(false, false), text);
    // Numbers compare on the user's scale and, during a hold, with the requested value. A text
    // that does not begin with a number counts as 0.
    double value = 0.0;
    GetEffectiveRealValue(value);
    return Compare<double>(op, value, ReadLeadingReal(text));
}

// --- stored form -------------------------------------------------------------------------------------

CGadget_Parameter* CGadget_Parameter::ReadReference(CArchive& ar)
{
    return static_cast<CGadget_Parameter*>(ar.ReadObject(GetThisClass()));
}

// Reading must follow the order of writing. Schema 1 added the description, 2 the number, 3 the
// integer factor, 4 the format, enumeration, range, flags and formulas, 5 the short name as a
// field before the enumeration, and 6 the enumeration's own stored form. Reported and requested
// values are not stored.
void CGadget_Parameter::Serialize(CArchive& archive)
{
    using namespace gadget_parameter_detail;
    CMatrix_Component::Serialize(archive);
    CxArchive& ar = RequireConfigurationArchive(archive, "gadget parameter");
    ar.MapObjectIfLegacy(this);
    if (ar.IsStoring())
    {
        ar << kSchema;
        ar.WriteObject(GetGadget());  // before any lock: the gadget may be written here
        std::string name, description, format, shortName;
        {
            // The texts are copied under the lock and written after it is released, so archive
            // work does not keep other threads waiting.
            CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockRead);
            name = m_Name;
            description = m_Description;
            format = m_Format;
            shortName = m_ShortName;
        }
        ar << name << static_cast<int32_t>(GetNumber()) << description << GetIntegerFactor() << format
           << shortName;
        m_Enumeration.Serialize(ar);
        ar << GetMinimum() << GetMaximum() << GetRealFactor() << IsWritable() << IsTrigger();
        ar << m_DeviceToUser.GetText() << m_UserToDevice.GetText();
        return;
    }
    uint8_t schema = 0;
    ar >> schema;  // schemas above 6 are read as 6
    auto* gadget = static_cast<CGadget*>(ar.ReadObject(CGadget::GetThisClass()));
    std::string name = ar.ReadString();
    int32_t number = 0;
    if (schema >= 2)
        ar >> number;
    std::string description = schema >= 1 ? ar.ReadString() : std::string();
    int32_t factor = 1;
    if (schema >= 3)
        ar >> factor;
    {
        CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockWrite);
        m_Name = std::move(name);
        m_Description = std::move(description);
    }
    m_Number = static_cast<uint32_t>(number);
    // Stored directly, because SetIntegerFactor would mark the configuration modified and notify
    // views during loading.
    m_IntegerFactor = factor;
    // Number and name are already set here, so the gadget's AddParameter sees the loaded ones. The
    // lock is free again at this point.
    SetGadget(gadget);
    if (schema >= 4)
    {
        std::string format = ar.ReadString();
        std::string shortName;
        if (schema >= 5)
            shortName = ar.ReadString();
        if (schema >= 6)
            m_Enumeration.Serialize(ar);
        else if (schema == 5)
        {
            int32_t count = 0;
            ar >> count;
            // Checked before the conversion to unsigned below, which would turn a negative count
            // into a huge one.
            if (count < 0 || count > EnumTable::kMaxStoredEntries)
                ar.ThrowArchive(CArchiveException::endOfFile, "enumeration entry count");
            // An entry is two strings and a 4-byte value, counted as at least 6 bytes. A count
            // that the remaining data cannot hold is refused before the loop starts.
            ar.EnsureAvailable(static_cast<uint64_t>(count), 6);
            EnumTable::Entries device, user;
            for (int32_t i = 0; i < count; ++i)
            {
                std::string deviceName = ar.ReadString();
                std::string userName = ar.ReadString();
                int32_t value = 0;
                ar >> value;
                // An empty user name means the user has not renamed this value, so only the device
                // entry is made.
                if (!userName.empty())
                    user.push_back(EnumTable::MakeEntry(value, std::move(userName)));
                device.push_back(EnumTable::MakeEntry(value, std::move(deviceName)));
            }
            m_Enumeration.SetDeviceEntries(device);
            m_Enumeration.SetUserEntries(user);
        }
        else
        {
            // Schema 4 holds the names as texts with one line per value, and the short name stands
            // between the two. Empty device lines are kept as entries, while empty user lines mean
            // no renaming.
            m_Enumeration.SetDeviceEntries(EntriesFromLines(ar.ReadString(), false));
            shortName = ar.ReadString();
            m_Enumeration.SetUserEntries(EntriesFromLines(ar.ReadString(), true));
        }
        double minimum = 0.0, maximum = 0.0, realFactor = 0.0;
        bool writable = false, trigger = false;
        ar >> minimum >> maximum >> realFactor >> writable >> trigger;
        SetRange(minimum, maximum);
        SetRealFactor(realFactor);
        m_bWritable = writable;
        m_bTrigger = trigger;
        // Only the text is taken here; the formula is prepared at its first evaluation.
        m_DeviceToUser.SetText(ar.ReadString());
        m_UserToDevice.SetText(ar.ReadString());
        // Taken after the last read from the archive, so no lock is held while reading.
        CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockWrite);
        m_Format = std::move(format);
        m_ShortName = std::move(shortName);
    }
    const std::string loaded = GetDescriptionText();
    // Runs for old and new schemas alike. Neither new number appears as an old one, so a parameter
    // is renumbered at most once: 20 with "FadeInTime&Fade" becomes 60184 and matches nothing
    // after that.
    for (const SRenumbered& entry : kRenumbered)
        if (GetNumber() == entry.oldNumber && loaded == entry.description)
        {
            m_Number = entry.newNumber;
            if (gadget)
                gadget->NoteParameterRenamed();
        }
}
