/*
 * Converts between layer-binding setting names and the Name record, in both directions. Format and
 * the small name functions check ranges first and give an empty string for what cannot be written.
 * Parse eats the text from the left, word by word, and accepts it only if nothing is left over.
 * Both take the parameter fields from kParameterFields, so a field added there is written and read
 * without changes here. The functions keep no state.
 */
#include "drivers/routers/layer_binding_codec.h"

#include <algorithm>
#include <cstdio>
#include <strings.h>

namespace layer_binding {
namespace {

constexpr std::string_view kPrefix = "Layer-";

bool LayerInRange(int layer) { return layer >= 0 && layer <= 999; }
bool AssociationInRange(int association) { return association >= 0 && association < kMaxAssociations; }

// Letter case is ignored here, whereas Format demands the exact spelling from kParameterFields.
bool IsField(std::string_view field)
{
    for (std::string_view known : kParameterFields)
        if (known.size() == field.size() && strncasecmp(known.data(), field.data(), field.size()) == 0)
            return true;
    return false;
}

// Leaves the text untouched on a mismatch, which lets Parse try one word after another at the same
// position.
bool EatWord(std::string_view& text, std::string_view word)
{
    if (text.size() < word.size() || strncasecmp(text.data(), word.data(), word.size()) != 0)
        return false;
    text.remove_prefix(word.size());
    return true;
}

// Decimal digits, at most `maxDigits`; no sign, no leading spaces.
bool EatNumber(std::string_view& text, int maxDigits, int& value)
{
    size_t n = 0;
    value = 0;
    while (n < text.size() && n < static_cast<size_t>(maxDigits) && text[n] >= '0' && text[n] <= '9')
        value = value * 10 + (text[n++] - '0');
    // A digit left over after maxDigits fails the whole number instead of splitting it: "1000"
    // with three digits allowed is refused, not read as 100 and a rest.
    if (n == 0 || (n < text.size() && text[n] >= '0' && text[n] <= '9'))
        return false;
    text.remove_prefix(n);
    return true;
}

// A format with a single %d ignores the second argument, so one helper serves both forms.
std::string Printf(const char* format, int a, int b = 0)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, a, b);
    return buffer;
}

}  // namespace

std::string Format(const Name& name)
{
    if (!LayerInRange(name.layer))
        return {};
    switch (name.kind)
    {
    case Kind::Local:
        return Printf("Layer-%02d/Local", name.layer);
    case Kind::Delay:
        return Printf("Layer-%02d/Delay", name.layer);
    case Kind::Store:
        return Printf("Layer-%02d/Store", name.layer);
    case Kind::Associated:
        if (!AssociationInRange(name.association))
            return {};
        return name.association == 0 ? Printf("Layer-%02d/Associated", name.layer)
                                     : Printf("Layer-%02d/Associated %d", name.layer, name.association);
    case Kind::Parameter:
        if (!AssociationInRange(name.association))
            return {};
        for (std::string_view known : kParameterFields)
            if (known == name.field)
                return Printf("Layer-%02d/Parameters %d/", name.layer, name.association) + std::string(known);
        return {};
    }
    return {};
}

std::string LayerPrefix(int layer) { return LayerInRange(layer) ? Printf("Layer-%02d/", layer) : std::string(); }

std::string OptionName(int layer, std::string_view option)
{
    std::string prefix = LayerPrefix(layer);
    // An out-of-range layer must not yield the bare option, which would name a setting outside any
    // layer.
    return prefix.empty() ? prefix : prefix + std::string(option);
}

std::string LocalName(int layer) { return Format({Kind::Local, layer}); }
std::string AssociatedName(int layer, int association) { return Format({Kind::Associated, layer, association}); }
std::string ParameterName(int layer, int association, std::string_view field)
{
    return Format({Kind::Parameter, layer, association, std::string(field)});
}
std::string DelayName(int layer) { return OptionName(layer, kOptionDelay); }
std::string StoreName(int layer) { return OptionName(layer, kOptionStore); }

std::optional<Name> Parse(std::string_view text)
{
    Name name;
    // The layer is written with two digits, with three from 100 on.
    const size_t before = text.size() - std::min(text.size(), kPrefix.size());
    // The size difference counts the digits eaten, which holds only once the prefix is gone.
    // "Layer-005/" gives the value 5 with three digits where two are due, and is refused.
    if (!EatWord(text, kPrefix) || !EatNumber(text, 3, name.layer) ||
        before - text.size() != (name.layer < 100 ? 2u : 3u) || !EatWord(text, "/"))
        return std::nullopt;
    if (EatWord(text, "Local"))
        name.kind = Kind::Local;
    else if (EatWord(text, "Delay"))
        name.kind = Kind::Delay;
    else if (EatWord(text, "Store"))
        name.kind = Kind::Store;
    else if (EatWord(text, "Associated"))
    {
        name.kind = Kind::Associated;
        // A missing number means association 0, so a written 0 is refused.
        if (EatWord(text, " "))
        {
            if (!EatNumber(text, 2, name.association) || name.association == 0)
                return std::nullopt;
        }
    }
    else if (EatWord(text, "Parameters "))
    {
        name.kind = Kind::Parameter;
        if (!EatNumber(text, 2, name.association) || !EatWord(text, "/") || !IsField(text))
            return std::nullopt;
        // The spelling from the table is stored, so "offsetsources" parses to a Name that Format
        // accepts.
        for (std::string_view known : kParameterFields)
            if (strncasecmp(known.data(), text.data(), known.size()) == 0 && known.size() == text.size())
                name.field = std::string(known);
        text = {};
    }
    else
        return std::nullopt;
    // Catches trailing text, as in "Layer-00/Locals", and associations from 32 to 99, which two
    // digits let through.
    if (!text.empty() || !AssociationInRange(name.association))
        return std::nullopt;
    return name;
}

}  // namespace layer_binding
