/*
 * Converts protocol attributes between their stored form, the text shown for them and the text
 * typed for them. CAttributePropertyList::Build turns a protocol's definitions into properties
 * with default values, Read fills them from a connection's attribute store, EditAttributeProperty
 * takes typed text, and Write puts the values back. Build has to come first, since the other steps
 * work on the properties it made. Each property carries its typed value beside its text, and the
 * attribute type selects which of the two is stored. The Format and Parse functions are the codecs
 * that Read and Edit share, so an accepted edit looks the same as a value just loaded.
 */
#include "comm/attribute_codecs.h"

#include <algorithm>
#include <cstdio>
#include <regex>

#include "comm/connection_attributes.h"
#include "comm/protocol_table.h"
#include "core/text_compare.h"

namespace {

// Gives GetChoices something to return by reference when a property has no choices to offer.
const std::vector<std::string> kNoPropertyChoices;

// Upper bound on the text handed to std::regex, whose matching cost grows with the length of the
// text.
constexpr size_t kLongestMatchedText = 1024;

// Takes both letter cases. The 99 for any other character lies above both bases in use, so the
// caller's single test against the base refuses stray characters and too-large digits alike, such
// as 'A' (10) in a decimal number.
int AttributeDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return 99;
}

// Digits of `base` only, at least one, kept to the low 32 bits.
bool ParseAttributeUnsigned(std::string_view digits, int base, uint32_t& value)
{
    if (digits.empty())
        return false;
    uint32_t result = 0;
    for (char c : digits)
    {
        const int digit = AttributeDigitValue(c);
        if (digit >= base)
            return false;
        // Unsigned arithmetic wraps without error, so decimal 4294967297 gives 1. Callers that
        // need a narrower range limit the number of digits before they call.
        result = result * static_cast<uint32_t>(base) + static_cast<uint32_t>(digit);
    }
    value = result;
    return true;
}

// Callers that don't want the reason pass a null message; the refusal itself is told by their
// return value.
void RefuseEdit(std::string* message, std::string text)
{
    if (message)
        *message = std::move(text);
}

bool IsFlagAttributeType(int32_t type) { return type == eProtocolAttribute_Flag || type == eProtocolAttribute_FlagText; }
bool IsNumberAttributeType(int32_t type) { return type == eProtocolAttribute_Decimal || type == eProtocolAttribute_HexBytes; }

}  // namespace

std::string FormatDword(int32_t value, int base)
{
    // The longest results are "-2147483648" and the four hexadecimal pairs with their blanks, 11
    // characters each plus the terminator.
    char text[16];
    if (base == 16)
    {
        // Goes through unsigned so that the shifts bring in zeros for negative values. The bytes
        // are shown highest first: 300 becomes "00 00 01 2C" and -2 becomes "FF FF FF FE".
        const auto bits = static_cast<uint32_t>(value);
        std::snprintf(text, sizeof text, "%02X %02X %02X %02X", bits >> 24, (bits >> 16) & 0xFFu, (bits >> 8) & 0xFFu,
                      bits & 0xFFu);
    }
    else
        std::snprintf(text, sizeof text, "%ld", static_cast<long>(value));
    return text;
}

bool ParseDword(std::string_view text, int base, int32_t& value)
{
    // Blanks and tabs are dropped wherever they stand, so the spaced byte groups that FormatDword
    // writes can be read back.
    std::string digits;
    for (char c : text)
        if (c != ' ' && c != '\t')
            digits += c;
    const bool negative = !digits.empty() && digits[0] == '-';
    if (negative)
        std::erase(digits, '-');
    uint32_t magnitude = 0;
    if (!ParseAttributeUnsigned(digits, base, magnitude))
        return false;
    // Negating in unsigned arithmetic is defined for every magnitude, including that of the
    // smallest int32_t. The bit pattern is what counts: hexadecimal "FFFFFFFE" gives -2, and
    // decimal 4294967295 gives -1.
    value = static_cast<int32_t>(negative ? 0u - magnitude : magnitude);
    return true;
}

std::string FormatIpAddress(int32_t value)
{
    const auto bits = static_cast<uint32_t>(value);
    char text[20];
    std::snprintf(text, sizeof text, "%03u.%03u.%03u.%03u", bits >> 24, (bits >> 16) & 0xFFu, (bits >> 8) & 0xFFu,
                  bits & 0xFFu);
    return text;
}

// Leaves value untouched unless the whole text is accepted.
bool ParseIpAddress(std::string_view text, int32_t& value, std::string* message)
{
    uint32_t address = 0;
    int parts = 0;
    size_t start = 0;
    while (true)
    {
        const size_t dot = text.find('.', start);
        const std::string_view part = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
        uint32_t byte = 0;
        // The three-digit limit keeps the number far from wrapping before it is compared with 255.
        // An empty part catches doubled dots, and the count catches a fifth part, which is also
        // what a dot after the fourth number produces.
        if (++parts > 4 || part.empty() || part.size() > 3 || !ParseAttributeUnsigned(part, 10, byte) || byte > 255)
        {
            RefuseEdit(message, "\"" + std::string(text) +
                                "\" is no IPv4 address: four decimal numbers 0 to 255 separated by dots are needed.");
            return false;
        }
        address = (address << 8) | byte;
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    // Too many parts were refused inside the loop, so this catches too few, such as "10.0.5".
    if (parts != 4)
    {
        RefuseEdit(message, "\"" + std::string(text) +
                            "\" is no IPv4 address: four decimal numbers 0 to 255 separated by dots are needed.");
        return false;
    }
    value = static_cast<int32_t>(address);
    return true;
}

// Shows the upper 16 bits, then the lower 16, in lower case: 0x00C40000 becomes "00c4 0000".
std::string FormatTallyMap(uint32_t value)
{
    char text[12];
    std::snprintf(text, sizeof text, "%04x %04x", value >> 16, value & 0xFFFFu);
    return text;
}

bool ParseTallyMap(std::string_view text, uint32_t& value)
{
    std::vector<std::string_view> tokens;
    size_t i = 0;
    while (i < text.size())
    {
        while (i < text.size() && text[i] == ' ')
            ++i;
        const size_t start = i;
        while (i < text.size() && text[i] != ' ')
            ++i;
        if (i > start)
            tokens.push_back(text.substr(start, i - start));
    }
    if (tokens.empty() || tokens.size() > 2)
        return false;
    // A single group is the high half and the low half stays zero, so "c4" gives 0x00C40000, the
    // same as "00c4 0000".
    uint32_t high = 0, low = 0;
    // Four digits at most keep each group within 16 bits; a longer one would spill into the other
    // half or lose its upper bits in the shift.
    if (tokens[0].size() > 4 || !ParseAttributeUnsigned(tokens[0], 16, high))
        return false;
    if (tokens.size() == 2 && (tokens[1].size() > 4 || !ParseAttributeUnsigned(tokens[1], 16, low)))
        return false;
    value = (high << 16) | low;
    return true;
}

bool MatchesAttributeExpression(std::string_view expression, std::string_view text)
{
    if (text.size() > kLongestMatchedText)
        return false;
    try
    {
        const std::regex pattern(expression.begin(), expression.end(), std::regex::ECMAScript);
        // The expression has to cover the whole text, not just some part of it.
        return std::regex_match(text.begin(), text.end(), pattern);
    }
    catch (const std::regex_error&)
    {
        // An expression that doesn't compile counts as no match, so the exception doesn't reach
        // the code handling the edit.
        return false;
    }
}

int TallyMapModeOfType(int32_t type)
{
    // Relies on the three tally map types having consecutive values in order; the mode is the
    // distance from the first, 0 to 2, and -1 stands for every other type.
    if (type >= eProtocolAttribute_TallyMap0 && type <= eProtocolAttribute_TallyMap2)
        return type - eProtocolAttribute_TallyMap0;
    return -1;
}

// ---------------------------------------------------------------------------------------------
// SAttributeProperty

const std::vector<std::string>& SAttributeProperty::GetChoices() const
{
    // For the regex type the definition's choice list holds the expression to match, which must
    // not be offered as something to pick.
    if (!definition || type == eProtocolAttribute_Regex)
        return kNoPropertyChoices;
    return definition->GetChoices();
}

void SAttributeProperty::SetBase(int newBase)
{
    if (!IsNumberAttributeType(type) || (newBase != 10 && newBase != 16))
        return;
    base = newBase;
    // The text is rebuilt from number, not converted from the old text, so switching loses
    // nothing: 255 turns into "00 00 00 FF" and back.
    text = FormatDword(number, base);
}

void SAttributeProperty::ChooseSignal(RSN rsn, std::string name)
{
    if (type != eProtocolAttribute_Signal)
        return;
    signal = rsn;
    // An RSN of zero means no signal, so its text is emptied whatever name came along.
    text = rsn.GetValue() ? std::move(name) : std::string();
}

SAttributeProperty MakeAttributeProperty(const ProtocolAttributeDef& definition, int32_t index)
{
    SAttributeProperty property;
    // Only the address is kept, so the definition has to outlive the property.
    property.definition = &definition;
    property.name = GetInstanceName(definition, index);
    // A leading '*' is hidden from the user but stays in name, which is the key used with the
    // store.
    property.displayName = !property.name.empty() && property.name[0] == '*' ? property.name.substr(1) : property.name;
    property.type = definition.type;
    switch (definition.type)
    {
    case eProtocolAttribute_Flag:
    case eProtocolAttribute_FlagText:
        property.text = "False";
        break;
    case eProtocolAttribute_Decimal:
    case eProtocolAttribute_HexBytes:
        property.base = definition.type == eProtocolAttribute_Decimal ? 10 : 16;
        property.text = FormatDword(0, property.base);
        break;
    case eProtocolAttribute_Text:
    case eProtocolAttribute_Text2:
    case eProtocolAttribute_Signal:
    case eProtocolAttribute_Choice:
    case eProtocolAttribute_Regex:
        break;
    case eProtocolAttribute_IpAddress:
        // Starts as the loopback address 127.0.0.1.
        property.number = 0x7F000001;
        property.text = FormatIpAddress(property.number);
        break;
    case eProtocolAttribute_TallyMap0:
    case eProtocolAttribute_TallyMap1:
    case eProtocolAttribute_TallyMap2:
        property.text = FormatTallyMap(0);
        break;
    default:
        property.text = "unknown property type";
        // Read and Write skip types they don't know, and this flag makes EditAttributeProperty
        // refuse them, so the placeholder text cannot end up in the store.
        property.editable = false;
        break;
    }
    return property;
}

void ReadAttributeProperty(const CPersistConnectionAttributes& store, SAttributeProperty& property,
                           const SignalNameLookup& signalName)
{
    // Cleared first, then set again only when the store delivers a value. An attribute the store
    // doesn't have leaves value and text as they were, which after Build means the defaults.
    property.fellBack = false;
    bool fellBack = false;
    const std::string& name = property.name;
    switch (property.type)
    {
    case eProtocolAttribute_Flag: {
        bool value = false;
        if (store.GetAttributeBool(name, value, &fellBack))
        {
            property.flag = value;
            property.text = value ? "True" : "False";
            property.fellBack = fellBack;
        }
        break;
    }
    case eProtocolAttribute_FlagText: {
        std::string text;
        if (store.GetAttribute(name, text, &fellBack))
        {
            // Any stored text other than "true", in whatever case, reads as False.
            property.flag = EqualsNoCase(text, "true");
            property.text = property.flag ? "True" : "False";
            property.fellBack = fellBack;
        }
        break;
    }
    case eProtocolAttribute_Decimal:
    case eProtocolAttribute_HexBytes: {
        int32_t value = 0;
        if (store.GetAttributeInt(name, value, &fellBack))
        {
            property.number = value;
            property.text = FormatDword(value, property.base);
            property.fellBack = fellBack;
        }
        break;
    }
    case eProtocolAttribute_Text:
    case eProtocolAttribute_Text2:
    case eProtocolAttribute_Regex: {
        std::string text;
        if (store.GetAttribute(name, text, &fellBack))
        {
            property.text = std::move(text);
            property.fellBack = fellBack;
        }
        break;
    }
    case eProtocolAttribute_Signal: {
        RSN rsn;
        if (store.GetAttributeRSN(name, rsn, &fellBack))
        {
            // If the lookup knows no name for the number, signal and text stay as they were.
            property.fellBack = fellBack;
            // Without a configuration no name can be shown; the number is kept, so a save
            // writes it back rather than clearing it.
            if (!signalName)
                property.signal = rsn;
            else if (std::optional<std::string> signal = signalName(rsn))
                property.ChooseSignal(rsn, std::move(*signal));
        }
        break;
    }
    case eProtocolAttribute_Choice: {
        int32_t index = 0;
        if (store.GetAttributeInt(name, index, &fellBack))
        {
            property.fellBack = fellBack;
            const auto& choices = property.GetChoices();
            // An index outside the choices leaves the text alone. On a freshly built property that
            // text is empty, so Write finds no choice of that name and the stored index survives.
            if (index >= 0 && static_cast<size_t>(index) < choices.size())
                property.text = choices[static_cast<size_t>(index)];
        }
        break;
    }
    case eProtocolAttribute_IpAddress: {
        int32_t value = 0;
        if (store.GetAttributeInt(name, value, &fellBack))
        {
            property.number = value;
            property.text = FormatIpAddress(value);
            property.fellBack = fellBack;
        }
        break;
    }
    case eProtocolAttribute_TallyMap0:
    case eProtocolAttribute_TallyMap1:
    case eProtocolAttribute_TallyMap2: {
        int32_t value = 0;
        if (store.GetAttributeInt(name, value, &fellBack))
        {
            property.number = value;
            property.text = FormatTallyMap(static_cast<uint32_t>(value));
            property.fellBack = fellBack;
        }
        break;
    }
    default:
        break;
    }
}

void WriteAttributeProperty(CPersistConnectionAttributes& store, const SAttributeProperty& property)
{
    const std::string& name = property.name;
    // Hands back what Read learned from the store about where the value was found, so the write is
    // made with the same marking.
    const bool star = property.fellBack;
    switch (property.type)
    {
    case eProtocolAttribute_Flag:
        store.SetAttributeBool(name, property.flag, star);
        break;
    case eProtocolAttribute_FlagText:
        store.SetAttribute(name, property.flag ? "True" : "False", star);
        break;
    case eProtocolAttribute_Decimal:
    case eProtocolAttribute_HexBytes:
    // Addresses and tally maps are stored as plain integers holding the same 32 bits, so they need
    // no path of their own.
    case eProtocolAttribute_IpAddress:
    case eProtocolAttribute_TallyMap0:
    case eProtocolAttribute_TallyMap1:
    case eProtocolAttribute_TallyMap2:
        store.SetAttributeInt(name, property.number, star);
        break;
    case eProtocolAttribute_Text:
    case eProtocolAttribute_Text2:
    case eProtocolAttribute_Regex:
        store.SetAttribute(name, property.text, star);
        break;
    case eProtocolAttribute_Signal:
        // Without a signal the attribute is removed instead of being stored as zero.
        if (property.signal.GetValue())
            store.SetAttributeRSN(name, property.signal, star);
        else
            store.ClearAttribute(name);
        break;
    case eProtocolAttribute_Choice: {
        const auto& choices = property.GetChoices();
        // The store holds the position, not the text. With equal choices the first one's index is
        // written, and a text that matches none writes nothing.
        for (size_t i = 0; i < choices.size(); ++i)
            if (choices[i] == property.text)
            {
                store.SetAttributeInt(name, static_cast<int32_t>(i), star);
                break;
            }
        break;
    }
    default:
        break;
    }
}

// Changes the property alone; the store sees the edit when Write runs. On refusal the property
// keeps its former value and message, if given, tells why.
bool EditAttributeProperty(SAttributeProperty& property, std::string_view text, std::string* message)
{
    const std::string what = "\"" + property.displayName + "\": ";
    if (!property.editable)
    {
        RefuseEdit(message, what + "this attribute cannot be edited.");
        return false;
    }
    if (IsFlagAttributeType(property.type))
    {
        if (!EqualsNoCase(text, "true") && !EqualsNoCase(text, "false"))
        {
            RefuseEdit(message, what + "the value is True or False.");
            return false;
        }
        property.flag = EqualsNoCase(text, "true");
        property.text = property.flag ? "True" : "False";
        return true;
    }
    if (IsNumberAttributeType(property.type))
    {
        int32_t value = 0;
        // The same text means different values in the two bases: "10" is 16 when base is 16.
        if (!ParseDword(text, property.base, value))
        {
            RefuseEdit(message, what + (property.base == 16 ? "a hexadecimal number is needed (digits 0-9, A-F)."
                                                        : "a decimal number is needed."));
            return false;
        }
        property.number = value;
        // Shows the accepted value in its standard form, so a typed "ff" turns into "00 00 00 FF".
        property.text = FormatDword(value, property.base);
        return true;
    }
    switch (property.type)
    {
    case eProtocolAttribute_Text:
    case eProtocolAttribute_Text2:
    case eProtocolAttribute_Choice: {
        const auto& choices = property.GetChoices();
        // An empty choice list means free text. Otherwise the text has to equal a choice exactly,
        // including case.
        if (!choices.empty() && std::find(choices.begin(), choices.end(), text) == choices.end())
        {
            RefuseEdit(message, what + "\"" + std::string(text) + "\" is not one of the choices.");
            return false;
        }
        property.text = std::string(text);
        return true;
    }
    case eProtocolAttribute_Regex: {
        // Asks the definition directly, because the property's own GetChoices hides the
        // expression. Its first entry is the pattern; without one any text is accepted.
        const auto& expression = property.definition ? property.definition->GetChoices() : kNoPropertyChoices;
        if (!expression.empty() && !MatchesAttributeExpression(expression.front(), text))
        {
            RefuseEdit(message, what + "\"" + std::string(text) + "\" does not have the form this attribute needs.");
            return false;
        }
        property.text = std::string(text);
        return true;
    }
    case eProtocolAttribute_IpAddress: {
        int32_t value = 0;
        // Collected separately so that the attribute's name can be put before the parser's reason.
        std::string why;
        if (!ParseIpAddress(text, value, &why))
        {
            RefuseEdit(message, what + why);
            return false;
        }
        property.number = value;
        property.text = FormatIpAddress(value);
        return true;
    }
    case eProtocolAttribute_TallyMap0:
    case eProtocolAttribute_TallyMap1:
    case eProtocolAttribute_TallyMap2: {
        uint32_t value = 0;
        if (!ParseTallyMap(text, value))
        {
            RefuseEdit(message, what + "a tally map is two groups of up to four hexadecimal digits (\"00c4 0000\").");
            return false;
        }
        property.number = static_cast<int32_t>(value);
        property.text = FormatTallyMap(value);
        return true;
    }
    // Signals end up here, since they are set through ChooseSignal; unknown types were already
    // turned away as not editable.
    default:
        RefuseEdit(message, what + "a signal is chosen, not typed.");
        return false;
    }
}

// ---------------------------------------------------------------------------------------------
// CAttributePropertyList

void CAttributePropertyList::Build(const SSerialProtocolInfo* protocol)
{
    // Drops the old properties even when the new protocol has no attributes, and makes pointers
    // returned by Find invalid.
    m_Properties.clear();
    const ProtocolAttributeList* list = FindProtocolAttributes(protocol);
    if (!list)
        return;
    const uint32_t maxCount = protocol ? protocol->maxCount : 0;
    for (const auto& definition : list->GetDefinitions())
    {
        const int32_t count = GetInstanceCount(*definition, maxCount);
        for (int32_t i = 0; i < count; ++i)
        {
            SAttributeProperty property = MakeAttributeProperty(*definition, i);
            // An instance without a name ends this definition's series; the next definition still
            // gets its turn.
            if (property.name.empty())
                break;
            m_Properties.push_back(std::move(property));
        }
    }
}

void CAttributePropertyList::Read(const CPersistConnectionAttributes& store, const SignalNameLookup& signalName)
{
    for (SAttributeProperty& property : m_Properties)
        ReadAttributeProperty(store, property, signalName);
}

void CAttributePropertyList::Write(CPersistConnectionAttributes& store) const
{
    for (const SAttributeProperty& property : m_Properties)
        WriteAttributeProperty(store, property);
}

// Accepts the stored or the displayed name in any case, so "*Mode" is also found as "mode". The
// first match in build order wins, and null means there is none.
SAttributeProperty* CAttributePropertyList::Find(std::string_view name)
{
    for (SAttributeProperty& property : m_Properties)
        if (EqualsNoCase(property.name, name) || EqualsNoCase(property.displayName, name))
            return &property;
    return nullptr;
}
