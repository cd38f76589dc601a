// What the GPI interface and tally drivers share: the GPI range settings, the attached document
// while it is the published one, output levels, input requests and hexadecimal trace texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "document/matrix_document.h"

class CSerial_AdminItem;

namespace gpio_driver {

/// Numbers of a GPI table.
inline constexpr uint32_t kNumbers = 65536;

/// A base is on below 65536 read as unsigned (-1, the default, is off).
inline bool IsOn(int32_t base) { return static_cast<uint32_t>(base) < kNumbers; }

/// "Base-Inputs", "Inputs", "Base-Outputs" and "Outputs".
struct SGpioRange
{
    int32_t baseInputs = -1;
    int32_t inputs = -1;
    int32_t baseOutputs = -1;
    int32_t outputs = -1;
};

enum class EWriteBack
{
    PairWhenBaseMissing,  // an absent base writes itself and its count
    EachMissing,          // every absent setting writes itself
};

/// Reads the four settings over the values `range` holds (they stay where a setting is absent)
/// and writes back what `rule` says.
void ReadRange(CSerial_AdminItem& item, SGpioRange& range, EWriteBack rule);
/// "%s - Initialized: GP-I/O - Inputs:  I%05d - I%05d" (or "Disabled"), and the outputs' line.
void TraceRange(const CSerial_AdminItem& item, const SGpioRange& range);

/// The document the item is attached to while it is the published one, held open.
class CItemDocument
{
public:
    explicit CItemDocument(const CSerial_AdminItem& item);
    bool IsValid() const { return m_pDocument != nullptr; }
    CMatrix_Document* operator->() const { return m_pDocument; }
    CMatrix_Document& operator*() const { return *m_pDocument; }

private:
    CDocRef m_Reference;
    CMatrix_Document* m_pDocument = nullptr;
};

/// The level of output `number` (off for numbers outside the table).
bool IsOutputSet(const CMatrix_Document& document, int64_t number);
/// Asks input (table 0) or output (table 1) `number` to take `level`, with the item's name as
/// the origin; true when the request was queued (false outside the table).
bool RequestLevel(const CSerial_AdminItem& item, int32_t table, int64_t number, bool level);

/// "%02x" of each byte, joined by `separator`; after `limit` bytes ",..." ends the list.
std::string Hex(const uint8_t* bytes, size_t count, const char* separator = ",", size_t limit = SIZE_MAX);

}  // namespace gpio_driver
