/*
 * Builds the short texts for tags and types: a tag's text comes from its class bits, number and
 * constructed bit, a type's from a fixed table indexed by type number.
 */
#include "ember/ember_tag.h"


std::string SEmber_Tag::ToText() const
{
    static const char kLetters[4] = {'U', 'A', 'C', 'P'};
    // The class bits shifted down index the letters: 0x80 >> 6 is 2, so a context tag starts with
    // C.
    std::string text(1, kLetters[(tagClass & kEmberClassMask) >> 6]);
    text += '-';
    text += std::to_string(number);
    if (tagClass & kEmberConstructed)
        text += "!C";
    return text;
}

std::string GetEmberTypeName(int32_t type)
{
    static const char* const kNames[31] = {
        "",                 "Boolean",         "Integer",         "Bitstring",      "OctetString",
        "Null",             "ObjectIdentifier", "ObjectDescriptor", "External",      "Real",
        "Enumerated",       "EmbeddedPdv",     "UTF8",            "RelativeObject", "",
        "",                 "Sequence",        "Set",             "NumericString",  "PrintableString",
        "TeletexString",    "VideotexString",  "IA5String",       "UTCTime",        "GeneralizedTime",
        "GraphicString",    "VisibleString",   "GeneralString",   "UniversalString", "UnspecifiedString",
        "BMPString",
    };
    const auto bits = static_cast<uint32_t>(type);
    // The flag is the sign bit, so flagged types are negative and must be handled before the range
    // check: 0x80000003 gives APPLICATION-3.
    if (bits & kEmberApplicationTypeFlag)
        return "APPLICATION-" + std::to_string(static_cast<int32_t>(bits & ~kEmberApplicationTypeFlag));
    if (type < 0 || type > 30)
        return "";
    return kNames[type];
}
