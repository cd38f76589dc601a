// The editor's codecs of the catalogue attributes: how the value of each attribute type is shown,
// edited, read from a connection's attribute store and written back into it.
//
//     type       shown / edited                     stored
//     1          true/false                         "True"/"False" (read also "#n")
//     2          true/false                         "True"/"False" (true only for "true")
//     3          "%ld"                              "#" decimal
//     4          "%02X %02X %02X %02X"              "#" decimal
//     5, 6       the text (one of the choices)      the text
//     7          the signal's name                  its RSN text; none clears the attribute
//     8          the choice's text                  "#" index
//     9          "%03d.%03d.%03d.%03d"              "#" a*2^24+b*2^16+c*2^8+d, signed
//     10..12     "%04x %04x"                        "#" the map value, signed
//     13         text matching the expression       the text
//
// Edits are checked before they are taken: an address with a part over 255 or not decimal, a
// number with a digit outside its base, a text that does not match its expression is refused
// with a message and changes nothing. Values are never traced (some are passwords).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comm/protocol_attribute_catalogue.h"
#include "core/rsn.h"

class CPersistConnectionAttributes;
struct SSerialProtocolInfo;

/// "%ld" for base 10; "%02X %02X %02X %02X" from the most significant byte for base 16.
std::string FormatDword(int32_t value, int base);
/// Blanks removed; a leading "-" makes the rest (every "-" removed) negative; the digits in
/// `base`, kept to 32 bits. False (value unchanged) for no digits or a digit outside the base.
bool ParseDword(std::string_view text, int base, int32_t& value);

/// "%03d.%03d.%03d.%03d" of the four bytes, most significant first.
std::string FormatIpAddress(int32_t value);
/// Four decimal parts 0..255 separated by "."; the value a*2^24+b*2^16+c*2^8+d as a signed
/// number. False with a message for anything else.
bool ParseIpAddress(std::string_view text, int32_t& value, std::string* message = nullptr);

/// "%04x %04x": the high and the low 16 bits.
std::string FormatTallyMap(uint32_t value);
/// First blank-separated token hexadecimal: the high 16 bits; the second the low 16 bits (0
/// when missing). False for a token that is not hexadecimal or longer than 4 digits.
bool ParseTallyMap(std::string_view text, uint32_t& value);

/// Whether `text` matches the whole ECMAScript expression; false for an expression that does
/// not compile and for texts longer than 1024 bytes.
bool MatchesAttributeExpression(std::string_view expression, std::string_view text);

/// The calculator mode of a tally map type (10 -> 0, 11 -> 1, 12 -> 2); -1 for other types.
int TallyMapModeOfType(int32_t type);

/// One editable property: one instance of a catalogue definition.
struct SAttributeProperty
{
    const ProtocolAttributeDef* definition = nullptr;
    /// The instance name with its "*" (the attribute's name in the store).
    std::string name;
    /// The name shown: without the "*".
    std::string displayName;
    int32_t type = 0;
    /// The text shown (all types).
    std::string text;
    bool flag = false;    ///< types 1, 2
    int32_t number = 0;   ///< types 3, 4, 9 and the map value of 10..12
    int base = 10;        ///< types 3 (10) and 4 (16); the base of the text shown
    RSN signal;           ///< type 7: the chosen signal (0: none)
    /// The value was found only under the "*" name (the getters' fell-back flag); written back
    /// with the star then.
    bool fellBack = false;
    /// False for unknown types: shown, never read or written.
    bool editable = true;

    /// The choices of the definition (types 5, 6, 8; none for others).
    const std::vector<std::string>& GetChoices() const;
    /// Switches the base of a type 3/4 property and formats the value in it.
    void SetBase(int newBase);
    /// Type 7: the chosen signal and its name (RSN 0 and "" for none).
    void ChooseSignal(RSN rsn, std::string name);
};

/// The property of instance `index` of a definition, with its initial value.
SAttributeProperty MakeAttributeProperty(const ProtocolAttributeDef& definition, int32_t index);

/// The name of a signal of the open configuration by RSN; nullopt when none (or not a signal).
using SignalNameLookup = std::function<std::optional<std::string>(RSN)>;

/// Reads the property's value from the store (getters with the fell-back flag); a value not
/// found, a choice index outside the choices or an RSN that names no signal leave it as it is.
/// Without a lookup (no configuration open) a signal's RSN is kept with an empty text.
void ReadAttributeProperty(const CPersistConnectionAttributes& store, SAttributeProperty& property,
                           const SignalNameLookup& signalName = {});
/// Writes the property's value into the store (star = fell-back). Nothing for unknown types,
/// and for a choice text that is none of the choices.
void WriteAttributeProperty(CPersistConnectionAttributes& store, const SAttributeProperty& property);
/// Takes an edited text into the property. False, with a message and the property unchanged,
/// when the text is not a value of the type (types 1 and 2 take "True"/"False" in any case).
/// Type 7 is chosen with ChooseSignal, not typed.
bool EditAttributeProperty(SAttributeProperty& property, std::string_view text, std::string* message = nullptr);

/// The properties of one connection's catalogue attributes, in catalogue order, instance after
/// instance (the model of the attribute page).
class CAttributePropertyList
{
public:
    /// The properties of the protocol's catalogue list (none when it has none).
    void Build(const SSerialProtocolInfo* protocol);
    /// Reads every property from the store (which the caller has loaded).
    void Read(const CPersistConnectionAttributes& store, const SignalNameLookup& signalName = {});
    /// Writes every property into the store.
    void Write(CPersistConnectionAttributes& store) const;

    std::vector<SAttributeProperty>& GetProperties() { return m_Properties; }
    const std::vector<SAttributeProperty>& GetProperties() const { return m_Properties; }
    /// The property of that instance name (case-insensitive, with or without "*"), or null.
    SAttributeProperty* Find(std::string_view name);

private:
    std::vector<SAttributeProperty> m_Properties;
};
