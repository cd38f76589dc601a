/*
 * Reads and traces a driver's range of GPI inputs and outputs, and reads or requests single levels
 * by number. Numbers arrive as 64-bit values and are checked against kNumbers before they are
 * narrowed, so a sum of base and offset that runs out of range is refused instead of wrapping to
 * another number.
 */
#include "drivers/displays/gpio_driver_support.h"

#include <cstdio>

#include "comm/admin_item.h"
#include "core/trace.h"
#include "engine/queued_gpis.h"
#include "model/gpi_seam.h"

namespace gpio_driver {

namespace {

/// Reads `name` into `value`; true when it was present.
bool ReadSetting(CSerial_AdminItem& item, const char* name, int32_t& value) { return item.GetSettingInt(name, value); }

std::string RangeLine(const char* kind, char letter, int32_t base, int32_t count)
{
    char text[96];
    if (!IsOn(base))
        std::snprintf(text, sizeof text, "%-8s Disabled", kind);
    else
        std::snprintf(text, sizeof text, "%-8s %c%05d - %c%05d", kind, letter, base, letter, base + count - 1);
    return text;
}

}  // namespace

// All four settings are read before any is written, so the write-back rules judge what was present
// at the start and not what this call has just stored.
void ReadRange(CSerial_AdminItem& item, SGpioRange& range, EWriteBack rule)
{
    const bool inputs = ReadSetting(item, "Inputs", range.inputs);
    const bool outputs = ReadSetting(item, "Outputs", range.outputs);
    const bool baseInputs = ReadSetting(item, "Base-Inputs", range.baseInputs);
    const bool baseOutputs = ReadSetting(item, "Base-Outputs", range.baseOutputs);
    const auto writeBack = [&](bool present, const char* name, int32_t value) {
        if (!present)
            item.SetSettingInt(name, value);
    };
    if (rule == EWriteBack::PairWhenBaseMissing)
    {
        // The base alone decides for its pair: when it is missing, the count is written too, even
        // if it was present; when it is present, a missing count stays missing.
        if (!baseInputs)
        {
            item.SetSettingInt("Base-Inputs", range.baseInputs);
            item.SetSettingInt("Inputs", range.inputs);
        }
        if (!baseOutputs)
        {
            item.SetSettingInt("Base-Outputs", range.baseOutputs);
            item.SetSettingInt("Outputs", range.outputs);
        }
        return;
    }
    // Under the other rule each missing setting is written by itself, and those present are not
    // touched.
    writeBack(baseInputs, "Base-Inputs", range.baseInputs);
    writeBack(inputs, "Inputs", range.inputs);
    writeBack(baseOutputs, "Base-Outputs", range.baseOutputs);
    writeBack(outputs, "Outputs", range.outputs);
}

void TraceRange(const CSerial_AdminItem& item, const SGpioRange& range)
{
    const std::string& name = item.GetDisplayName();
    TraceText("\v" + name + " - Initialized: GP-I/O - " + RangeLine("Inputs: ", 'I', range.baseInputs, range.inputs) +
                  "\v",
              'F');
    TraceText("\v" + name + " - Initialized: GP-I/O - " + RangeLine("Outputs:", 'O', range.baseOutputs, range.outputs) +
                  "\v",
              'F');
}

CItemDocument::CItemDocument(const CSerial_AdminItem& item)
{
    // The reference is used only if it is the document this item is configured with; otherwise
    // m_pDocument is not set from it, and callers have to ask IsValid first.
    if (m_Reference.IsValid() && m_Reference.Get() == item.GetConfiguration())
        m_pDocument = m_Reference.Get();
}

bool IsOutputSet(const CMatrix_Document& document, int64_t number)
{
    // Has to come before the cast below, which would turn -1 into 4294967295. A number out of
    // range reads as not set.
    if (number < 0 || number >= kNumbers)
        return false;
    return document.LookupGpiState(eeGpiTable_Outputs, static_cast<uint32_t>(number))->IsSet() != 0;
}

bool RequestLevel(const CSerial_AdminItem& item, int32_t table, int64_t number, bool level)
{
    // False here means that nothing was queued; otherwise the result is that of QueueGpiChange.
    if (number < 0 || number >= kNumbers)
        return false;
    return QueueGpiChange(nullptr, table, static_cast<uint32_t>(number), level ? eeGpiValue_Set : eeGpiValue_Clear,
                          item.GetDisplayName(), 0);
}

std::string Hex(const uint8_t* bytes, size_t count, const char* separator, size_t limit)
{
    std::string text;
    char hex[4];
    for (size_t i = 0; i < count; ++i)
    {
        // Tested before the byte is written, so exactly `limit` bytes appear: 01 ab 10 with a
        // blank as separator and a limit of 2 gives "01 ab,...". When count equals limit the loop
        // ends first and no dots are added.
        if (i == limit)
        {
            text += ",...";
            break;
        }
        if (i > 0)
            text += separator;
        std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
        text += hex;
    }
    return text;
}

}  // namespace gpio_driver
