/*
 * Holds the small steps that the display drivers share: finding a bound signal, converting and
 * cleaning text, handing on received labels and writing trace lines. The text helpers work on
 * bytes and differ in what they replace, so the choice depends on what the device's protocol
 * reserves. Apart from the reflect identifier, which is stored in the item's settings and in the
 * caller's `active`, no state is kept between calls.
 */
#include "drivers/displays/display_support.h"

#include <cstdio>

#include "comm/admin_item.h"
#include "core/trace.h"
#include "core/utility.h"
#include "engine/queued_lock_label_timer.h"
#include "gadgets/reflect_hub.h"
#include "model/matrix.h"
#include "model/signal.h"
#include "platform/text_encoding.h"

namespace display_support {

CmSignal* FindSignal(CSerial_AdminItem& item, const RSN& rsn)
{
    if (rsn.IsNull())
        return nullptr;
    CMatrix* root = item.GetDocumentMatrix();
    return root ? root->LookupRsnAs<CmSignal>(rsn) : nullptr;
}

std::string ToAnsi(std::string_view text) { return platform::Utf8ToCp1252(text); }

std::string FromAnsi(std::string_view bytes) { return platform::Cp1252ToUtf8(bytes); }

std::string FromUtf8OrAnsi(std::string_view bytes)
{
    return platform::IsValidUtf8(bytes) ? std::string(bytes) : platform::Cp1252ToUtf8(bytes);
}

void MakePrintable(uint8_t* bytes, size_t count)
{
    // Works in place and keeps the length. A character of several UTF-8 bytes would turn into
    // several "?", so text is best converted to a single-byte code page first.
    for (size_t i = 0; i < count; ++i)
        if (bytes[i] < 0x20 || bytes[i] > 0x7E)
            bytes[i] = '?';
}

std::string BlankControls(std::string_view text)
{
    std::string blanked(text);
    // The cast matters: where char is signed, bytes from 0x80 up are negative and would count as
    // below 0x20, which would blank accented letters.
    for (char& c : blanked)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = ' ';
    return blanked;
}

std::string BlankCommandCharacters(std::string_view text)
{
    std::string blanked = BlankControls(text);
    for (char& c : blanked)
        if (c == '\'' || c == '"' || c == ';' || c == ',')
            c = ' ';
    return blanked;
}

std::string PlaceholderText(int32_t index, const std::string& label, bool bound)
{
    char number[24];
    std::snprintf(number, sizeof number, "ID-%02d", index + 1);
    // Index 0 with the label "CAM 1" gives "(CAM 1)"; index 4 without a label and unbound gives
    // "ID-05 - (N/A)".
    std::string text = label.empty() ? std::string(number) : "(" + label + ")";
    if (!bound)
        text += " - (N/A)";
    return text;
}

void PostReceivedLabel(const CSerial_AdminItem& item, CmSignal* signal, const std::string& text, int32_t label)
{
    if (signal)
        QueueModifyLabelFrom(nullptr, signal, label, text, item.GetDisplayName());
}

void TraceData(const CSerial_AdminItem& item, bool sent, std::string_view protocol, const std::string& body,
               char colour)
{
    std::string line = "\v" + FormatCurrentTimeOfDay() + (sent ? " >>> " : " <<< ") + item.GetDisplayName() + " - ";
    line += protocol;
    line += ": ";
    line += body;
    line += '\v';
    TraceText(line, colour);
}

std::string ItemName(const CSerial_AdminItem& item)
{
    return item.GetDisplayName().empty() ? item.GetPortText() : item.GetDisplayName();
}

void LoadReflectIdentifier(CSerial_AdminItem& item, CReflectTarget& target, std::string& active,
                           std::string_view defaultPrefix, std::string_view tag)
{
    std::string identifier;
    if (!item.GetSettingText("Reflect Identifier", identifier))
    {
        // The default is stored at once, so a later change of the item's name does not change the
        // identifier.
        identifier = std::string(defaultPrefix) + ItemName(item);
        item.SetSettingText("Reflect Identifier", identifier);
    }
    // An unchanged identifier of a registered target skips this, so repeated loads do not disturb
    // the registration.
    if (identifier != active || !target.IsReflectAttached())
    {
        active = identifier;
        // The old entry has to go first, or the target would be registered a second time while
        // still listed under its former identifier.
        CReflectHub::UnregisterTarget(&target);
        CReflectHub::RegisterTarget(&target, active);
    }
    // The tag is a string_view and need not end in a null, hence the length passed with "%.*s".
    TraceHighlighted("\v%s > %.*s: Active Reflect Identifier: \"%s\"\v", ItemName(item).c_str(),
                     static_cast<int>(tag.size()), tag.data(), active.c_str());
}

}  // namespace display_support
