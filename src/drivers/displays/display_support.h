// What the display drivers share beyond their bases and the GPIO helpers of this folder
// (gpio_driver_support.h: the attached document, GPI levels and requests, hexadecimal byte
// lists): text conversions for devices, the "not running" placeholder texts, received labels
// and the lines of their traces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/rsn.h"
#include "drivers/displays/gpio_driver_support.h"

class CReflectTarget;
class CSerial_AdminItem;
class CmSignal;

namespace display_support {

/// The label that texts received from a device are written to.
inline constexpr int32_t kReceivedLabel = 8;

/// The signal with that serial in the item's configuration (other kinds of component are not
/// taken); null for a null serial or without a configuration.
CmSignal* FindSignal(CSerial_AdminItem& item, const RSN& rsn);

/// The text in the system code page (Windows-1252; characters without a byte become "?").
std::string ToAnsi(std::string_view text);
/// Windows-1252 bytes as text.
std::string FromAnsi(std::string_view bytes);
/// Bytes a device sent: UTF-8 when they are well-formed UTF-8, else Windows-1252.
std::string FromUtf8OrAnsi(std::string_view bytes);
/// Every byte outside 0x20..0x7E replaced by "?" (devices that take a byte with bit 7 set as a
/// header, or stop at a control character).
void MakePrintable(uint8_t* bytes, size_t count);
/// Control characters (below 0x20 and 0x7F) replaced by blanks, so that a label can neither end
/// a line nor start one of its own.
std::string BlankControls(std::string_view text);
/// As BlankControls, and quotes, ";" and "," as blanks too, so that a label inside a command
/// line can neither end its quoted text nor start another command or argument.
std::string BlankCommandCharacters(std::string_view text);

/// The text a display shows while no configuration runs: "(label)", or "ID-%02d" with the
/// number counted from 1 when the label is empty; " - (N/A)" appended when nothing is bound.
std::string PlaceholderText(int32_t index, const std::string& label, bool bound);

/// Posts label 8 of `signal` := `text` with the item's name as the origin (nothing for null).
void PostReceivedLabel(const CSerial_AdminItem& item, CmSignal* signal, const std::string& text,
                       int32_t label = kReceivedLabel);
/// One trace line: a vertical tab, the time of day, " >>> " or " <<< ", the item's name,
/// " - ", `protocol`, ": ", the body and a closing vertical tab.
void TraceData(const CSerial_AdminItem& item, bool sent, std::string_view protocol, const std::string& body,
               char colour);

/// The item's name for its traces and defaults: its display name, or its port text before it is
/// named.
std::string ItemName(const CSerial_AdminItem& item);
/// The reflect identifier of a display driver that publishes itself: "Reflect Identifier", or
/// `defaultPrefix` + the item's name (stored then). When it differs from `active` (or the target
/// is not registered) `active` takes it and the target is registered under it again; then the
/// highlighted line "<item> > <tag>: Active Reflect Identifier: \"...\"".
void LoadReflectIdentifier(CSerial_AdminItem& item, CReflectTarget& target, std::string& active,
                           std::string_view defaultPrefix, std::string_view tag);

}  // namespace display_support
