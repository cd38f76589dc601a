// The tally and mixer connections' numbers as their settings dialogs edit them, without widgets:
// a fixed set of numbered fields per protocol (tally enables and signals per colour, suite or
// group, control panel identifiers in hexadecimal), the target layer of the mixer's internal
// crosspoints ("Layer-00/Associated") and, for the Sony mixer, three further layer bindings. One
// table row per dialog class names its fields, their attribute names and start values; the
// dialogs (tally_numbers_dialog.h) are made from those rows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class CMatrix;
class CmLayer;
class CPersistConnectionAttributes;

/// One numbered field of a dialog.
struct STallyNumberField
{
    const char* name;    ///< the attribute
    const char* group;   ///< the heading it stands under ("Tally Signal:")
    const char* label;   ///< "Red:"
    uint32_t start = 0;  ///< the value of a fresh connection
    bool hex = false;    ///< shown as "%08X", taken as 1 to 8 hexadecimal digits
};

/// What one dialog class edits.
struct STallyNumbersSetup
{
    const char* className;
    std::vector<STallyNumberField> fields;
    /// The label of the target layer's text and its "Select Layer"; null: the layer is kept
    /// without controls (when `keepsLayer`), or there is none.
    const char* layerLabel = nullptr;
    bool keepsLayer = false;
    /// The check box "Use Kalypso "OnAir"" (attribute "Use OnAir").
    bool useOnAir = false;
    /// The further layer lists ("Layer-01/Associated" ...), by caption.
    std::vector<const char*> furtherLayers;
    /// Older attribute names read into field i before the field's own name (which wins), and
    /// removed at the save.
    std::vector<std::pair<const char*, size_t>> olderNames;
};

/// The tally dialogs' setups.
const std::vector<STallyNumbersSetup>& TallyNumbersSetups();
const STallyNumbersSetup* FindTallyNumbersSetup(std::string_view className);

/// The largest tally number.
inline constexpr int64_t kMaxTallyNumber = 65536;

class CTallyNumbers
{
public:
    explicit CTallyNumbers(const STallyNumbersSetup& setup);

    /// Reads the fields (a missing or non-numeric attribute keeps the start value), the flag and,
    /// with a configuration, the layers (one that is not found becomes none).
    void Load(const CPersistConnectionAttributes& store, CMatrix* matrix);
    /// Writes every field (0 included), the flag, the layers (cleared when none) and removes the
    /// older names.
    void Save(CPersistConnectionAttributes& store) const;

    const STallyNumbersSetup& Setup() const { return m_Setup; }
    uint32_t Value(size_t field) const { return m_Values.at(field); }
    /// The field's text as the dialog shows it.
    std::string Text(size_t field) const;
    /// Takes a field's text: decimal 0 to 65536, or 1 to 8 hexadecimal digits; false (the value
    /// kept, `message` set for a decimal field) otherwise.
    bool Take(size_t field, std::string_view text, std::string* message);

    bool useOnAir = false;
    CmLayer* targetLayer = nullptr;
    std::vector<CmLayer*> furtherLayers;

    /// "%s (%d x %d)" of a layer (name, sources, targets); empty without one.
    static std::string LayerText(const CmLayer* layer);
    /// "Layer-%02d/Associated".
    static std::string LayerName(int n);

private:
    const STallyNumbersSetup& m_Setup;
    std::vector<uint32_t> m_Values;
};
