// Name-pattern expander: one pattern typed by the user stands for a list of names for bulk
// creation (signals, ports, pages). The language:
//   literal text            Cam 1         (runs of blanks become one; "\" makes the next character literal)
//   {a,b,c}                 alternatives
//   {1-10} {A-C} {5+3}      ranges to an end or of a count; "{5-}" is open-ended
//   {1-10:3} {0-20$5}       zero-padding width (":" alone pads to the larger end), step
//   {}                      1, 2, ... padded to the digits of the requested maximum
//   {..}  {..}*  {..}^      a group followed by more elements: the following vary faster, the
//                           group varies faster, or both advance together
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

/// Expands a name pattern into the names it stands for.
class CIteratorString
{
public:
    /// At most this many names come out of one expansion, whatever maximum was asked for.
    static constexpr int kMaxNames = 100000;
    /// Longest pattern accepted, in code points.
    static constexpr size_t kMaxPatternLength = 512;
    /// Deepest nesting of braces accepted.
    static constexpr int kMaxNesting = 16;
    /// Widest zero-padding accepted.
    static constexpr int kMaxPadding = 32;
    /// The names of one expansion together stop at this many bytes (truncated flag).
    static constexpr size_t kMaxResultBytes = 16u << 20;

    CIteratorString() = default;
    explicit CIteratorString(std::string pattern) : m_Pattern(std::move(pattern)) {}

    /// Expands the pattern into m_Names, in order. A maximum above 0 limits their number; 0 or
    /// less asks for all of them (both capped at kMaxNames). Sets m_Truncated when names were
    /// left out and m_OpenEnded when the pattern holds a range without an end. On a syntax error
    /// returns false with m_Names empty and m_Error naming position and token.
    bool Expand(int maximum);

    /// The parts of `text` from each "{" to the next "}", both included, joined. A brace right
    /// after a backslash does not count.
    static std::string ExtractBracedParts(std::string_view text);

    std::string m_Pattern;
    std::vector<std::string> m_Names;
    std::string m_Error;
    bool m_Truncated = false;
    bool m_OpenEnded = false;
};
