// The number format a provider gives a gadget parameter ("%.1f°" with the unit on a second line)
// is outside text: it never reaches printf. Its first line is taken apart here and used only when
// it holds exactly one numeric conversion (flags "-+ #0", a width and a precision of at most 64,
// length modifiers, which are dropped, and one of d i o u x X e E f F g G a A) among literal
// text, in which "%%" stands for "%". Any other line ("%s", "%n", "%d%d", "%*d", a lone "%", no
// conversion at all) formats as "<Ill formatted format string>".
//
// The number is passed as the type the conversion takes, whatever the parameter's value type:
// an integer conversion gets the value truncated toward zero with saturation.
#pragma once

#include <string>
#include <string_view>

inline constexpr std::string_view kIllFormattedFormat = "<Ill formatted format string>";

struct SGadgetNumberFormat
{
    bool valid = false;
    std::string prefix;      // literal text before the conversion ("%%" already made "%")
    std::string suffix;      // literal text after it
    std::string conversion;  // rebuilt: "%" flags width precision, "ll" for integers, the letter
    bool integer = false;    // an integer conversion
};

/// Takes one format line apart (see the file comment).
SGadgetNumberFormat ParseGadgetNumberFormat(std::string_view line);

/// The number in the format, or kIllFormattedFormat for a line that is not valid.
std::string FormatGadgetNumber(std::string_view line, double value);
/// The same with a format taken apart before.
std::string FormatGadgetNumber(const SGadgetNumberFormat& format, double value);
