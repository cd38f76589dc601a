// Definitions of gadget parameters from providers (Ember+ Glow records and the system's own tree),
// stream values, and the two exports (panel element tree, own tree).

#include <atomic>
#include <cstring>

#include "comm/express.h"
#include "core/trace.h"
#include "ember/ember_container.h"
#include "ember/ember_plus_glow.h"
#include "gadgets/gadget.h"
#include "gadgets/gadget_numbers.h"
#include "gadgets/gadget_parameter.h"
#include "gadgets/gadget_services.h"

namespace gadget_definition_detail {

// Takes over a parameter's definition by two routes, from a decoded Ember+ record or from a
// container of the own tree. Both store definition fields under the parameter's write lock and
// release it before they touch streams, report a value or notify. Stream values do not become the
// parameter's own value here: they go to its watchers through the panel services, as a 32-bit
// integer or as raw octets. The exports read the same members back, and ExportDefinition writes
// its formula, flags and limits under the field numbers that ApplyOwnTreeParameter reads.
constexpr uint32_t kEmberFlag = 0x8000;
/// The stream container of an own-tree parameter and its two entries (class PRIVATE).
constexpr uint32_t kStreamContainer = 34;
constexpr uint32_t kStreamIdentifier = 1;
constexpr uint32_t kStreamValue = 3;

// Tags of the panel element tree export.
enum EExpressTag : uint16_t
{
    eeTag_Parameter = 0x1003,
    eeTag_Label = 0x2116,
    eeTag_Value = 0x2108,
    eeTag_ValueText = 0x2104,
    eeTag_Writable = 0x4000,
    eeTag_Trigger = 0x4001,
    eeTag_Reserved = 0x4002,
    eeTag_RealFactor = 0x216C,
    eeTag_Kind = 0x2101,
    eeTag_Choices = 0x2117,
    eeTag_Format = 0x2118,
    eeTag_Minimum = 0x2119,
    eeTag_Maximum = 0x211A,
    eeTag_MinimumText = 0x211B,
    eeTag_MaximumText = 0x211C,
};
/// Kinds of the export.
enum EExpressKind : uint32_t
{
    eeKind_Enumeration = 1,
    eeKind_Numeric = 2,
    eeKind_String = 3,
    eeKind_Octets = 4,
};

// Tells the caller whether the field really changed, which decides about notification. Comparison
// and write are two steps, so the caller holds the write lock.
template <class T>
bool Assign(T& field, const T& value)
{
    if (field == value)
        return false;
    field = value;
    return true;
}

// The exchange stores and yields the old value in one atomic step, so no other write can slip in
// between storing and comparing. A NaN differs from itself and therefore counts as a change each
// time it is assigned.
bool AssignAtomic(std::atomic<double>& field, double value) { return field.exchange(value) != value; }
bool AssignAtomic(std::atomic<bool>& field, bool value) { return field.exchange(value) != value; }

/// The identity traces show of an object: the low 32 bits of its address.
unsigned IdentityOf(const void* object) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(object)); }

/// A numeric leaf (real, 32- or 64-bit integer) of class APPLICATION as a double.
bool ReadNumber(const CEmber_Container& element, uint32_t number, double& out)
{
    // A missing child gives a null node; both casts then fail and `out` keeps its former content.
    // The own tree may send a limit as a real or as an integer, so both are accepted.
    const CEmber_Node* node = element.FindChild(kEmberClassApplication, number);
    if (const auto* real = dynamic_cast<const CEmber_Leaf_Real*>(node))
        out = real->GetValue();
    else if (const auto* integer = dynamic_cast<const CEmber_Leaf_IntegerBase*>(node))
        out = static_cast<double>(integer->GetValue64());
    else
        return false;
    return true;
}

/// An integer of a stream container entry (class PRIVATE).
bool ReadStreamInteger(const CEmber_Container* stream, uint32_t number, int64_t& out)
{
    const auto* integer = dynamic_cast<const CEmber_Leaf_IntegerBase*>(stream->FindChild(kEmberClassPrivate, number));
    if (integer)
        out = integer->GetValue64();
    return integer != nullptr;
}

// Numbers the lines from 0 and makes each an entry: "Off\nOn" gives 0 = "Off" and 1 = "On". An
// empty line keeps its number, so later entries do not shift. Empty text still gives one entry, 0
// with an empty name.
CGadget_ParameterEnumTable::Entries EntriesOfLines(const std::string& text)
{
    CGadget_ParameterEnumTable::Entries entries;
    size_t start = 0;
    for (int32_t line = 0;; ++line)
    {
        const size_t end = text.find('\n', start);
        // On the last line `end` is npos; the huge count that results is clipped by substr to the
        // rest of the text.
        entries.push_back(CGadget_ParameterEnumTable::MakeEntry(line, text.substr(start, end - start)));
        if (end == std::string::npos)
            return entries;
        // After a trailing line feed `start` equals the text's length, which substr still accepts;
        // the result is a last, empty entry.
        start = end + 1;
    }
}

/// The value at `offset` in the stream's octets by an Ember+ stream format, truncated to 32 bits;
/// false for an unknown format or bytes beyond the octets.
bool DecodeStreamValue(const std::vector<uint8_t>& octets, int32_t format, int32_t offset, int32_t& value)
{
    struct SLayout
    {
        int32_t format;
        uint8_t size;
        bool bigEndian;
        bool isSigned;
        bool isFloat;
    };
    // Columns are format, size in bytes, big-endian, signed, float. A format appears only once, so
    // the order of the rows does not matter.
    static constexpr SLayout kLayouts[] = {
        {0, 1, false, false, false},  {8, 1, false, true, false},  {2, 2, true, false, false},
        {10, 2, true, true, false},   {3, 2, false, false, false}, {11, 2, false, true, false},
        {4, 4, true, false, false},   {12, 4, true, true, false},  {5, 4, false, false, false},
        {13, 4, false, true, false},  {6, 8, true, false, false},  {14, 8, true, true, false},
        {7, 8, false, false, false},  {15, 8, false, true, false}, {20, 4, true, false, true},
        {21, 4, false, false, true},  {22, 8, true, false, true},  {23, 8, false, false, true},
    };
    const SLayout* layout = nullptr;
    for (const SLayout& entry : kLayouts)
        if (entry.format == format)
            layout = &entry;
    // The negative test must come before the cast, which would turn a negative offset into a huge
    // number. The sum is formed in 64 bits and cannot wrap. With 4 octets, a 2-byte format fits at
    // offset 2 (2 + 2 = 4) but not at offset 3.
    if (!layout || offset < 0 || static_cast<uint64_t>(offset) + layout->size > octets.size())
        return false;
    uint64_t bits = 0;
    for (uint8_t i = 0; i < layout->size; ++i)
    {
        // Reads the most significant byte first in either byte order. For a little-endian value of
        // 4 bytes the indexes run 3, 2, 1, 0 from the offset, so the shift below serves both
        // orders.
        const uint8_t byte = octets[static_cast<size_t>(offset) + (layout->bigEndian ? i : layout->size - 1u - i)];
        bits = bits << 8 | byte;
    }
    // Floats are rebuilt by copying their bit pattern, which avoids aliasing trouble, and go
    // through SaturateToInt32 instead of being cut to their low 32 bits like the integers.
    if (layout->isFloat)
    {
        double real = 0.0;
        if (layout->size == 4)
        {
            float single = 0.0f;
            const uint32_t word = static_cast<uint32_t>(bits);
            std::memcpy(&single, &word, sizeof single);
            real = single;
        }
        else
            std::memcpy(&real, &bits, sizeof real);
        value = SaturateToInt32(real);
        return true;
    }
    // Example: format 10 with bytes FF FE gives bits 0xFFFE; bit 15 is set, so the bits from 16
    // upward are filled and the result is -2. Eight-byte values are excluded because they already
    // fill all 64 bits and a shift by 64 would be undefined.
    if (layout->isSigned && layout->size < 8 && (bits >> (layout->size * 8 - 1)) & 1)
        bits |= ~uint64_t{0} << (layout->size * 8);  // sign-extend
    // An unsigned 32-bit value above the int32 range comes out negative: 0xFFFFFFFF becomes -1.
    value = static_cast<int32_t>(static_cast<uint32_t>(bits));  // 64-bit values by their low 32 bits
    return true;
}

}  // namespace gadget_definition_detail

// --- Ember+ providers --------------------------------------------------------------------------------

void CGadget_Parameter::TraceFormulas() const
{
    using gadget_definition_detail::kEmberFlag;
    TraceIf(kEmberFlag, "~CEEmber:     >> Formular (I>U) = %s\v", m_DeviceToUser.GetText().c_str());
    TraceIf(kEmberFlag, "~CEEmber:     >> Formular (U>U) = %s\v", m_UserToDevice.GetText().c_str());
}

// Merges a record into the definition: a field absent from it leaves the stored one as it is.
// Returns whether a compared field changed. Value and stream registration are left to
// ApplyEmberParameter, which acts on the two output parameters after the lock taken here is
// released.
bool CGadget_Parameter::ApplyEmberDefinition(const SEmberPlus_Parameter& p, bool& streamValueTaken,
                                             int32_t& streamIdentifier)
{
    using namespace gadget_definition_detail;
    bool changed = false;
    CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockWrite);
    // The assignment stands left of `||` here and below so that it runs even when `changed` is
    // already true; the other way round, the first change would suppress the later assignments.
    if (p.description)
        changed = Assign(m_Description, *p.description) || changed;
    if (p.enumeration)
        changed = m_Enumeration.SetDeviceEntries(EntriesOfLines(*p.enumeration)) || changed;
    // Applied after the line-based enumeration, so if a record carries both, the map with its
    // explicit values replaces the numbered lines.
    if (p.enumMap)
    {
        EnumTable::Entries entries;
        for (const SEmberPlus_EnumEntry& entry : *p.enumMap)
            entries.push_back(EnumTable::MakeEntry(entry.value, entry.name));
        changed = m_Enumeration.SetDeviceEntries(entries) || changed;
    }
    // The descriptor is kept for DecodeStreamOctets. It does not set `changed`, so a new
    // descriptor alone causes no notification.
    if (p.streamDescriptor)
        m_pStreamDescriptor = std::make_unique<StreamDescriptor>(
            StreamDescriptor{p.streamDescriptor->format, p.streamDescriptor->offset});
    if (p.format)
        changed = Assign(m_Format, *p.format) || changed;
    if (p.formula)
    {
        std::string toUser, toDevice;
        SplitEmberPlusFormula(*p.formula, toUser, toDevice);
        changed = m_DeviceToUser.SetText(toUser) || changed;
        changed = m_UserToDevice.SetText(toDevice) || changed;
        // `changed` also covers the fields handled above, so the formulas may be traced although
        // only the description differs.
        if (changed)
            TraceFormulas();
    }
    // With a stream identifier the record's value belongs to the stream. The flag makes the caller
    // forward it to the panels and not apply it as the parameter's own value.
    if (p.streamIdentifier)
    {
        streamIdentifier = *p.streamIdentifier;
        streamValueTaken = p.value.has_value();
    }
    // Only the write bit counts; an access without it makes the parameter read-only again.
    // Likewise a type other than trigger clears the trigger state below.
    if (p.access)
        changed = AssignAtomic(m_bWritable, (*p.access & eeEmberPlusAccess_Write) != 0) || changed;
    if (p.type)
        changed = AssignAtomic(m_bTrigger, *p.type == eeEmberPlusType_Trigger) || changed;
    if (p.minimum)
        changed = AssignAtomic(m_Minimum, p.minimum->AsDouble()) || changed;
    if (p.maximum)
        changed = AssignAtomic(m_Maximum, p.maximum->AsDouble()) || changed;
    if (p.factor)
        changed = AssignAtomic(m_RealFactor, static_cast<double>(*p.factor)) || changed;
    return changed;
}

// Hands the value to the report method for its kind. Returns false only for a kind not listed, in
// which case `changed` stays untouched. On entry `changed` says whether the definition changed; on
// return, whether the caller still has to send a notification for it.
bool CGadget_Parameter::ApplyProviderValue(const SEmberPlus_Value& value, bool& changed)
{
    using gadget_definition_detail::IdentityOf;
    using gadget_definition_detail::kEmberFlag;
    bool reported = false;
    switch (value.kind)
    {
    case SEmberPlus_Value::eeInteger: reported = ReportIntegerValue(value.integer); break;
    case SEmberPlus_Value::eeReal: reported = ReportRealValue(value.real); break;
    case SEmberPlus_Value::eeString:
        reported = ReportStringValue(value.text);
        TraceIf(kEmberFlag, "~CEEmber: %08x >> Value = \"%s\"\v", IdentityOf(this), value.text.c_str());
        break;
    case SEmberPlus_Value::eeBoolean: reported = ReportBooleanValue(value.boolean); break;
    case SEmberPlus_Value::eeOctets:
        reported = ReportOctetsValue(value.octets.data(), value.octets.size());
        TraceIf(kEmberFlag, "~CEEmber: %08x >> Value = (\"%s\"\v", IdentityOf(this),
                FormatValue(false, false).c_str());
        break;
    default: return false;
    }
    // Strings and octets have been traced as text above; the remaining kinds show the current
    // value as a number.
    if (value.kind != SEmberPlus_Value::eeString && value.kind != SEmberPlus_Value::eeOctets)
        TraceIf(kEmberFlag, "~CEEmber: %08x >> Value = %lf\v", IdentityOf(this), GetCurrentValue());
    if (reported)
        changed = false;  // the report has notified
    // A boolean without entries from the provider gets the default ones. This must follow the
    // reset of `changed` above: the entries are new even if the value has just been reported, so
    // the caller has to notify once more.
    if (value.kind == SEmberPlus_Value::eeBoolean && !m_Enumeration.HasDeviceEntries())
    {
        m_Enumeration.SetDefaultBooleanEntries();
        changed = true;
    }
    return true;
}

// The order matters: definition first, then the stream registration, then the forwarded stream
// value, and last the ordinary value, which is thus reported with the new format, limits and
// formulas in place.
void CGadget_Parameter::ApplyEmberParameter(const SEmberPlus_Parameter& parameter)
{
    bool streamValueTaken = false;
    int32_t streamIdentifier = -1;
    bool changed = ApplyEmberDefinition(parameter, streamValueTaken, streamIdentifier);
    // The initial -1 is never registered, since ApplyEmberDefinition sets the identifier under
    // this same condition.
    if (parameter.streamIdentifier)
    {
        RegisterStreamIdentifier(static_cast<uint32_t>(streamIdentifier), eeStream_EmberPlus);
        if (streamValueTaken)
            ForwardStreamValue(*parameter.value);
    }
    if (changed)
    {
        TouchDefinitionTime();
        MarkSubscribable();
    }
    // Stays false for a stream value, so that a changed definition is then announced as one
    // without an applied value.
    bool applied = false;
    if (parameter.value && !streamValueTaken)
        applied = ApplyProviderValue(*parameter.value, changed);
    // Three outcomes. A change still to be announced goes out with the flag telling whether no
    // value came with it. A value without such a change, or one already reported, is only
    // confirmed. A record that brings neither stays silent.
    if (changed)
        NotifyValueChanged(!applied);
    else if (applied)
        NotifyChanged(kChangeConfirmed);
}

void CGadget_Parameter::ApplyFunctionSignature(const SEmberPlus_Function& function)
{
    // An empty argument list shows as "()" too (not a lone "(").
    std::string text = "(";
    // Without an argument list the stored declaration is left alone and only the text "()" is
    // reported. Two arguments a and b give "(a,b)".
    if (function.arguments)
    {
        CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockWrite);
        // Created on the first signature and refilled later. The lists are cleared first, since
        // the loop appends; `arguments` and `types` stay parallel, with one entry per argument at
        // the same index.
        if (!m_pFunction)
            m_pFunction = std::make_shared<CFunctionDeclaration>();
        m_pFunction->arguments.clear();
        m_pFunction->types.clear();
        m_pFunction->identifier = function.identifier.value_or(std::string());
        for (size_t i = 0; i < function.arguments->size(); ++i)
        {
            const std::string& name = (*function.arguments)[i].name;
            m_pFunction->arguments.push_back(name);
            m_pFunction->types.push_back((*function.arguments)[i].type);
            text += (i ? "," : "") + name;
        }
    }
    text += ")";
    // The write lock ended with the block above, so reporting and notifying run without it.
    if (ReportStringValue(text))
        NotifyValueChanged(true);
}

// --- the system's own tree ---------------------------------------------------------------------------

void CGadget_Parameter::ApplyOwnTreeParameter(const CEmber_Container& element)
{
    using namespace gadget_definition_detail;
    bool changed = false;
    {
        // This lock covers only the texts. It ends before the stream branch, so that registration
        // and the calls into the panels do not run under the write lock.
        CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockWrite);
        std::string text;
        // Here, as for the format and the two flags, presence alone counts as a change; the
        // enumeration, formulas and numbers are compared with what is stored.
        if (CEmber_Container::GetChildString(&element, eeEmberField_Description, kEmberClassApplication, text))
        {
            TraceIf(kEmberFlag, "~CEEmber:     >> Description = %s\v", text.c_str());
            m_Description = text;
            changed = true;
        }
        if (CEmber_Container::GetChildString(&element, eeEmberField_Enumeration, kEmberClassApplication, text))
        {
            TraceIf(kEmberFlag, "~CEEmber:     >> Enumeration = %s\v", text.c_str());
            changed = m_Enumeration.SetFromText(text) || changed;
        }
        if (CEmber_Container::GetChildString(&element, eeEmberField_Format, kEmberClassApplication, text))
        {
            TraceIf(kEmberFlag, "~CEEmber:     >> Format = %s\v", text.c_str());
            m_Format = text;
            changed = true;
        }
    }
    if (const CEmber_Container* stream = CEmber_Container::GetChildContainer(&element, kStreamContainer, kEmberClassContext))
    {
        // A stream parameter: only its registration and value.
        int64_t number = 0;
        if (ReadStreamInteger(stream, kStreamIdentifier, number))
        {
            TraceIf(kEmberFlag, "~CEEmber:     >> Stream Identifier = %08x %s\v", static_cast<unsigned>(number),
                    Describe(this).c_str());
            RegisterStreamIdentifier(static_cast<uint32_t>(number), eeStream_OwnTree);
        }
        // Identifier and value are independent: an update may carry only the value. It is passed
        // on by its low 32 bits.
        if (ReadStreamInteger(stream, kStreamValue, number))
            ForwardStreamInteger(static_cast<int32_t>(number));
        // Leaves before the formulas, flags, limits and ordinary value, and before the
        // notifications at the end.
        return;
    }
    {
        CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockWrite);
        std::string formula;
        if (CEmber_Container::GetChildString(&element, eeEmberField_Formula, kEmberClassApplication, formula))
        {
            // The part before the first line feed converts to user values, the rest to device
            // values: "a\nb" gives "a" and "b". Without a line feed the whole text is the first
            // formula and the second is set to empty.
            const size_t lineFeed = formula.find('\n');
            const std::string toUser = formula.substr(0, lineFeed);
            const std::string toDevice = lineFeed == std::string::npos ? std::string() : formula.substr(lineFeed + 1);
            changed = m_DeviceToUser.SetText(toUser) || changed;
            changed = m_UserToDevice.SetText(toDevice) || changed;
            if (changed)
                TraceFormulas();
        }
        bool flag = false;
        if (CEmber_Container::GetChildBoolean(&element, eeEmberField_Writable, kEmberClassApplication, flag))
        {
            m_bWritable = flag;
            changed = true;
        }
        if (CEmber_Container::GetChildBoolean(&element, eeEmberField_Trigger, kEmberClassApplication, flag))
        {
            m_bTrigger = flag;
            changed = true;
        }
        double number = 0.0;
        if (ReadNumber(element, eeEmberField_Minimum, number))
        {
            TraceIf(kEmberFlag, "~CEEmber:     >> Minimum = %lf\v", number);
            changed = AssignAtomic(m_Minimum, number) || changed;
        }
        if (ReadNumber(element, eeEmberField_Maximum, number))
        {
            TraceIf(kEmberFlag, "~CEEmber:     >> Maximum = %lf\v", number);
            changed = AssignAtomic(m_Maximum, number) || changed;
        }
        if (ReadNumber(element, eeEmberField_Factor, number))
        {
            TraceIf(kEmberFlag, "~CEEmber:     >> Factor = %lf\v", number);
            changed = AssignAtomic(m_RealFactor, number) || changed;
        }
    }
    if (changed)
    {
        TouchDefinitionTime();
        MarkSubscribable();
    }
    bool applied = false;
    bool reported = false;
    // The leaf's type selects the report method. If the value is missing, the null pointer fails
    // each cast; then, as with a leaf of another type, `applied` stays false.
    const CEmber_Node* value = element.FindChild(kEmberClassApplication, eeEmberField_Value);
    if (const auto* real = dynamic_cast<const CEmber_Leaf_Real*>(value))
        applied = true, reported = ReportRealValue(real->GetValue());
    else if (const auto* integer = dynamic_cast<const CEmber_Leaf_IntegerBase*>(value))
        applied = true, reported = ReportIntegerValue(integer->GetValue64());
    else if (const auto* text = dynamic_cast<const CEmber_Leaf_String*>(value))
        applied = true, reported = ReportStringValue(text->GetText());
    // A successful report has already notified, so the definition change needs no second
    // announcement; the value is still confirmed below.
    if (reported)
        changed = false;
    if (changed)
        NotifyValueChanged(!applied);
    else if (applied)
        NotifyChanged(kChangeConfirmed);
}

// --- streams -----------------------------------------------------------------------------------------

CGadget* CGadget_Parameter::FindStreamGadget() const
{
    // Climbs from the parameter's own gadget towards the root and takes the nearest local one,
    // which may be the own gadget itself. Null if none is local; registering and unregistering
    // then do nothing.
    for (CGadget* gadget = GetGadget(); gadget; gadget = gadget->GetParent())
        if (gadget->IsLocal())
            return gadget;
    return nullptr;
}

// The nearest local gadget keeps the registration; the flag tells it whether the identifier comes
// from Ember+ or from the own tree.
void CGadget_Parameter::RegisterStreamIdentifier(uint32_t identifier, int32_t kind)
{
    if (CGadget* gadget = FindStreamGadget())
        gadget->RegisterStreamParameter(this, identifier, kind == eeStream_EmberPlus);
}

// Looks the gadget up anew, so it must run while the parent chain still leads to the gadget that
// took the registration.
void CGadget_Parameter::UnregisterStream(int32_t kind)
{
    if (CGadget* gadget = FindStreamGadget())
        gadget->UnregisterStreamParameter(this, kind == eeStream_EmberPlus);
}

// Integers keep their low 32 bits (0x100000005 becomes 5), while reals go through SaturateToInt32.
// Strings and booleans are not forwarded.
void CGadget_Parameter::ForwardStreamValue(const SEmberPlus_Value& value)
{
    switch (value.kind)
    {
    case SEmberPlus_Value::eeInteger: ForwardStreamInteger(static_cast<int32_t>(value.integer)); break;
    case SEmberPlus_Value::eeReal: ForwardStreamInteger(SaturateToInt32(value.real)); break;
    case SEmberPlus_Value::eeOctets: DecodeStreamOctets(value.octets); break;
    default: break;
    }
}

// The stored descriptor decides: with one, a single number is cut out of the octets; without one,
// they go to the panels unchanged.
void CGadget_Parameter::DecodeStreamOctets(const std::vector<uint8_t>& octets)
{
    StreamDescriptor descriptor;
    bool described = false;
    {
        // The descriptor is copied so that the lock can be released before decoding and before the
        // panel services are called; a new definition may replace the stored one meanwhile.
        CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockRead);
        if (m_pStreamDescriptor)
        {
            descriptor = *m_pStreamDescriptor;
            described = true;
        }
    }
    if (!described)
    {
        if (!octets.empty())
            ForwardStreamOctets(octets.data(), octets.size());
        return;
    }
    int32_t value = 0;
    // Octets that are too short or of an unknown format are dropped, and the panels get no update.
    if (gadget_definition_detail::DecodeStreamValue(octets, descriptor.format, descriptor.offset, value))
        ForwardStreamInteger(value);
}

// Common end of both stream paths. `octets` selects the service: if true, `bytes` and `length`
// count and `value` is ignored, otherwise the reverse. The bytes still belong to the caller.
void CGadget_Parameter::ForwardToPanels(int32_t value, const uint8_t* bytes, size_t length, bool octets)
{
    const CGadgetPanelServices services = GetGadgetPanelServices();
    for (CMatrix_Component* watcher : GetWatchers())
    {
        // Each service is optional; if the one needed is not set, the watcher is passed over.
        if (octets && services.streamOctets)
            services.streamOctets(watcher, this, bytes, length);
        else if (!octets && services.streamValue)
            services.streamValue(watcher, this, value);
    }
}

void CGadget_Parameter::ForwardStreamInteger(int32_t value) { ForwardToPanels(value, nullptr, 0, false); }

void CGadget_Parameter::ForwardStreamOctets(const uint8_t* bytes, size_t length)
{
    ForwardToPanels(0, bytes, length, true);
}

// --- exports -----------------------------------------------------------------------------------------

void CGadget_Parameter::ExportExpress(CExpressNode* parent)
{
    using namespace gadget_definition_detail;
    if (!parent)
        return;
    auto* node = new CExpressNode(parent, eeTag_Parameter, this);
    // Starts at 0, which is what gets exported if the call below leaves it untouched.
    int32_t value = 0;
    GetEffectiveIntegerValue(value);
    node->AddText(eeTag_Label, GetLabel());
    // Numbers travel as unsigned 32-bit words, so a negative value keeps its bit pattern: -1 is
    // written as 0xFFFFFFFF.
    node->AddFlag(eeTag_Value, static_cast<uint32_t>(value));
    node->AddText(eeTag_ValueText, GetValueText(value));
    node->AddByte(eeTag_Writable, IsWritable() ? 1 : 0);
    node->AddByte(eeTag_Trigger, IsTrigger() ? 1 : 0);
    node->AddByte(eeTag_Reserved, 0);
    node->AddFlag(eeTag_RealFactor, static_cast<uint32_t>(SaturateToInt32(GetRealFactor())));
    const bool enumerated = HasEnumeration();
    // The first match wins: a parameter with an enumeration is exported as one even if it is also
    // a string or octets. Whatever is left counts as numeric.
    const uint32_t kind = enumerated ? eeKind_Enumeration
                          : IsString() ? eeKind_String
                          : IsOctets() ? eeKind_Octets
                                       : eeKind_Numeric;
    node->AddFlag(eeTag_Kind, kind);
    // The choices tag changes its content with the kind: a blob of octets here, text for
    // enumerations and strings below. A reader has to look at the kind first.
    if (kind == eeKind_Octets)
    {
        const std::vector<uint8_t> octets = GetOctets();
        node->AddBlob(eeTag_Choices, octets.data(), static_cast<uint32_t>(octets.size()));
        return;
    }
    if (kind != eeKind_Numeric)
    {
        node->AddText(eeTag_Choices, m_Enumeration.GetEnumerationText(false));
        return;
    }
    // Only numeric parameters get this far and carry a format and limits, each limit as a number
    // and as display text.
    node->AddText(eeTag_Format, GetFormat());
    const int32_t minimum = GetIntegerMinimum();
    const int32_t maximum = GetIntegerMaximum();
    node->AddFlag(eeTag_Minimum, static_cast<uint32_t>(minimum));
    node->AddFlag(eeTag_Maximum, static_cast<uint32_t>(maximum));
    node->AddText(eeTag_MinimumText, GetValueText(minimum));
    node->AddText(eeTag_MaximumText, GetValueText(maximum));
}

void CGadget_Parameter::ExportDefinition(CEmber_DynamicContainer& container) const
{
    const bool enumerated = HasEnumeration();
    const std::string enumeration = enumerated ? m_Enumeration.GetEnumerationText(true) : std::string();
    const std::string toUser = m_DeviceToUser.GetText();
    const std::string toDevice = m_UserToDevice.GetText();
    const int32_t type = GetValueType();
    const bool real = type == eeGadgetValue_Real;
    // The read lock covers the direct use of m_Description and m_Format; enumeration, formulas and
    // type were fetched beforehand.
    CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockRead);
    if (!m_Description.empty())
        container.AddDescription(m_Description);
    if (enumerated)
        container.AddEnumeration(enumeration);
    // For a string, m_Format is written as the value at the end, so it must not go out as a format
    // too.
    if (!m_Format.empty() && type != eeGadgetValue_String)
        container.AddFormat(m_Format);
    // The line feed is written even if one formula is empty, because ApplyOwnTreeParameter splits
    // there: "\nb" is read back as an empty first formula and "b" as the second.
    if (!toUser.empty() || !toDevice.empty())
        container.AddString(kEmberClassApplication, eeEmberField_Formula, toUser + "\n" + toDevice);
    if (IsWritable())
        container.AddWritable(true);
    if (IsTrigger())
        container.AddBoolean(kEmberClassApplication, eeEmberField_Trigger, true);
    // Leaves out zeros and picks the leaf type by the value type: reals keep their fraction, other
    // types are written as 32-bit integers. ReadNumber accepts either form.
    const auto addNumber = [&](uint32_t field, double number) {
        if (number == 0.0)
            return;
        if (real)
            container.AddReal(kEmberClassApplication, field, number);
        else
            container.AddInteger(kEmberClassApplication, field, SaturateToInt32(number));
    };
    addNumber(eeEmberField_Maximum, GetMaximum());
    addNumber(eeEmberField_Minimum, GetMinimum());
    addNumber(eeEmberField_Factor, GetRealFactor());
    // Without a value the definition is still exported, just with no value field.
    if (!HasValue())
        return;
    switch (type)
    {
    case eeGadgetValue_Real: container.AddReal(kEmberClassApplication, eeEmberField_Value, GetCurrentValue()); break;
    case eeGadgetValue_Integer:
    case eeGadgetValue_Boolean: container.AddIntegerValue(SaturateToInt32(GetCurrentValue())); break;
    case eeGadgetValue_String: container.AddStringValue(m_Format); break;
    // Types not listed above export their definition only.
    default: break;
    }
}
