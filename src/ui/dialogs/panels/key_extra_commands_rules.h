// The two parts of a key's special commands as the key keeps them in one text: the button-up
// commands, then, when there are button-down commands, a line feed and those; inside each part
// the lines are separated by carriage returns. The dialog shows each part with one line per
// line and gives back what was typed, line feeds removed.
#pragma once

#include <string>

namespace key_extra_commands {

struct SParts
{
    std::string up;
    std::string down;
};

/// The stored text split at its first line feed.
SParts Split(const std::string& stored);
/// The stored text of two parts (no line feed when `down` is empty).
std::string Join(const SParts& parts);
/// A part for the text field: each carriage return a line break ("\n").
std::string ShownLines(const std::string& part);
/// A part typed into the text field: its line breaks stored as carriage returns, every line
/// feed and a carriage return that came with it removed.
std::string StoredPart(const std::string& shown);

}  // namespace key_extra_commands
