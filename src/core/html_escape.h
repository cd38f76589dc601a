// Text from configurations, devices and users put into the editor's HTML (tool tips): the
// characters HTML gives a meaning are written as entities, so a name shows as it was typed.
#pragma once

#include <string>
#include <string_view>

/// `text` with &, <, > and " as entities.
inline std::string HtmlEscape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        switch (c)
        {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    return out;
}
