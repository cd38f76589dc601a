// The editor's string resources by number (the texts the editor shows; the German texts are the
// system's own).
#pragma once

#include <cstdint>
#include <string>

/// The text of string resource `id`; empty when there is none.
std::string LoadEditorString(uint32_t id);

/// A text for a menu entry: every "&" doubled, so that a name shows as written.
std::string MenuText(const std::string& text);
