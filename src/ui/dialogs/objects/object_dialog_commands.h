// The document commands that open an object dialog of their own: "Signalpfad&familien" (22941)
// and "RFID-Tags Verwalten" (23788), both modal, and "System &Bilder" (23700), the modeless
// system pictures window (one per document).
#pragma once

#include <cstdint>

class CMatrix_Document;

/// Whether `id` is one of these commands (enabled while a configuration is open).
bool IsObjectDialogCommand(uint32_t id);
/// Runs the command's dialog on the document; false for another command.
bool RunObjectDialogCommand(CMatrix_Document& document, uint32_t id);
