/*
 * Converts between a key's stored text and the two parts shown for editing. A line feed separates
 * the parts and carriage returns separate the lines inside one, so StoredPart() must run before
 * Join().
 */
#include "ui/dialogs/panels/key_extra_commands_rules.h"

namespace key_extra_commands {

SParts Split(const std::string& stored)
{
    // Later line feeds stay in the second part: "a\nb\nc" gives "a" and "b\nc".
    const size_t feed = stored.find('\n');
    if (feed == std::string::npos)
        return {stored, {}};
    return {stored.substr(0, feed), stored.substr(feed + 1)};
}

std::string Join(const SParts& parts)
{
    if (parts.down.empty())
        return parts.up;
    return parts.up + '\n' + parts.down;
}

std::string ShownLines(const std::string& part)
{
    std::string shown;
    shown.reserve(part.size());
    for (size_t i = 0; i < part.size(); ++i)
    {
        if (part[i] == '\r')
        {
            shown += '\n';
            if (i + 1 < part.size() && part[i + 1] == '\n')
                ++i;  // a pair is one line break
        }
        else
            shown += part[i];
    }
    return shown;
}

std::string StoredPart(const std::string& shown)
{
    std::string stored;
    stored.reserve(shown.size());
    for (size_t i = 0; i < shown.size(); ++i)
    {
        if (shown[i] == '\r' && i + 1 < shown.size() && shown[i + 1] == '\n')
            continue;  // the pair becomes the one carriage return below
        // For "a\r\nb" the carriage return was skipped and the line feed is stored as one, giving
        // "a\rb".
        stored += shown[i] == '\n' ? '\r' : shown[i];
    }
    return stored;
}

}  // namespace key_extra_commands
