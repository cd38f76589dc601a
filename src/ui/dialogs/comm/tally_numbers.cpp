/*
 * Loads, edits and saves the tally numbers of several connection types with one class, driven by a
 * table of setups that is built at first use. Values are kept in the order of the setup's fields
 * and further layers in the order of their labels, so an index means the same in both. Load
 * replaces starting values with stored ones, Take checks typed text before it changes a value, and
 * Save writes everything back under the same names.
 */
#include "ui/dialogs/comm/tally_numbers.h"

#include <charconv>
#include <cstdio>
#include <memory>

#include "comm/connection_attributes.h"
#include "drivers/routers/layer_binding_codec.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "ui/dialogs/comm/xswitch_layer_bindings.h"

namespace tally_numbers {

using Field = STallyNumberField;

/// Field names that the table builds (kept for the program's life, as the table is).
const char* Keep(std::string text)
{
    // Each string has its own allocation, so its address stays put when the vector grows. Strings
    // held directly could move, and pointers handed out earlier would dangle.
    static std::vector<std::unique_ptr<std::string>> kept;
    kept.push_back(std::make_unique<std::string>(std::move(text)));
    return kept.back()->c_str();
}

// Gives six fields, the three enables before the three signals. suite is empty or starts with a
// space, which suite + 1 drops for the heading: " Suite 1" gives "Map Red-Tally Suite 1 Enable"
// under "Tally Enable (Suite 1):".
std::vector<Field> EnablesAndSignals(const char* suite)
{
    std::vector<Field> fields;
    for (const char* kind : {"Enable", "Signal"})
        for (const char* colour : {"Red", "Green", "Yellow"})
            fields.push_back({Keep(std::string("Map ") + colour + "-Tally" + suite + " " + kind),
                              Keep(std::string("Tally ") + kind + (*suite ? std::string(" (") + (suite + 1) + "):" : ":")),
                              Keep(std::string(colour) + ":")});
    return fields;
}

// The first text of a field is its attribute name in the store, so changing it would cut the field
// off from values already saved.
std::vector<STallyNumbersSetup> MakeSetups()
{
    std::vector<STallyNumbersSetup> setups;

    STallyNumbersSetup kalypso{"CDialog_CommPorts_Kalypso_TallyContribution", EnablesAndSignals("")};
    kalypso.layerLabel = "Target Layer for Kalypso Internal X-Switch:";
    kalypso.useOnAir = true;
    setups.push_back(kalypso);

    STallyNumbersSetup mi3040{"CDialog_CommPorts_Thomson_MI3040", EnablesAndSignals("")};
    const char* colours[] = {"Red", "Green", "Yellow"};
    for (uint32_t i = 0; i < 3; ++i)
        mi3040.fields.push_back({Keep(std::string("MPK Identifier ") + colours[i]), "MPK Identifiers:",
                                 Keep(std::string(colours[i]) + ":"), 0x181800u + i, true});
    // There is no layer label here, yet the target layer is still loaded and saved.
    mi3040.keepsLayer = true;
    setups.push_back(mi3040);

    STallyNumbersSetup sony{"CDialog_CommPorts_Sony_Tally", {}};
    for (const char* colour : colours)
        sony.fields.push_back({Keep(std::string("Map ") + colour + "-Tally Signal"), "Tally Signal:", Keep(std::string(colour) + ":")});
    sony.layerLabel = "Target Layer for Internal X-Switch:";
    sony.furtherLayers = {"Output", "Key Assignment", "Video Assignment"};
    setups.push_back(sony);

    STallyNumbersSetup sbus{"CDialog_CommPorts_Mixer_SonySBus", {}};
    // Runs R1, G1, R2, G2 and so on to G4, eight fields in all.
    for (int group = 1; group <= 4; ++group)
        for (const char* colour : {"R", "G"})
            sbus.fields.push_back({Keep(std::string("Map ") + colour + std::to_string(group) + " Signal"),
                                   Keep("Group " + std::to_string(group) + ":"), *colour == 'R' ? "Red:" : "Green:"});
    sbus.layerLabel = "Target Layer for Internal X-Switch:";
    // The numbers are positions in fields: an older yellow value lands in field 2, "Map R2
    // Signal".
    sbus.olderNames = {{"Map Red-Tally Signal", 0}, {"Map Green-Tally Signal", 1}, {"Map Yellow-Tally Signal", 2}};
    setups.push_back(sbus);

    STallyNumbersSetup mpk{"CDialog_CommPorts_Thomson_MPK", {}};
    // The identifiers start at 0x70 for the first and end at 0x73 for the fourth.
    for (uint32_t i = 0; i < 4; ++i)
        mpk.fields.push_back({Keep("MPK Identifier " + std::to_string(i + 1)), "Control Panel Identifier:",
                              Keep("#" + std::to_string(i + 1)), 0x70u + i, true});
    mpk.layerLabel = "Target Layer for Mixer X-Switch:";
    setups.push_back(mpk);

    STallyNumbersSetup gvg{"CDialog_CommPorts_GVG_EthernetTally", EnablesAndSignals(" Suite 1")};
    for (Field& field : EnablesAndSignals(" Suite 2"))
        gvg.fields.push_back(field);
    setups.push_back(gvg);

    STallyNumbersSetup kahuna{"CDialog_CommPorts_Kahuna360_Tally", {}};
    const char* kahunaLabels[] = {"Red:", "Next:", "Iso 1:", "Iso 2:", "Iso 3:", "Iso 4:", "Iso 5:", "Iso 6:"};
    for (int n = 0; n < 8; ++n)
    {
        // The buffer is gone after each round, so the name has to be copied by Keep; the labels
        // are literals and need no copy.
        char name[32];
        std::snprintf(name, sizeof name, "%02d-Tally Signal", n);
        kahuna.fields.push_back({Keep(name), "Tally Signal:", kahunaLabels[n]});
    }
    setups.push_back(kahuna);

    STallyNumbersSetup acos{"CDialog_CommPorts_Mixer_GVG_ACOS", {{"Map R1 Signal", "Group 1:", "Red:"}}};
    acos.layerLabel = "Target Layer for Internal X-Switch:";
    setups.push_back(acos);
    return setups;
}

CmLayer* FindLayerOf(CMatrix* matrix, const RSN& rsn)
{
    // Null without a matrix, and also when the number belongs to something other than a layer.
    return matrix ? dynamic_cast<CmLayer*>(matrix->LookupRsn(rsn, MV_RUNTIME_CLASS(CmLayer))) : nullptr;
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace tally_numbers

const std::vector<STallyNumbersSetup>& TallyNumbersSetups()
{
    static const std::vector<STallyNumbersSetup> setups = tally_numbers::MakeSetups();
    return setups;
}

const STallyNumbersSetup* FindTallyNumbersSetup(std::string_view className)
{
    for (const STallyNumbersSetup& setup : TallyNumbersSetups())
        if (className == setup.className)
            return &setup;
    return nullptr;
}

CTallyNumbers::CTallyNumbers(const STallyNumbersSetup& setup) : m_Setup(setup)
{
    for (const STallyNumberField& field : setup.fields)
        m_Values.push_back(field.start);
    furtherLayers.assign(setup.furtherLayers.size(), nullptr);
}

void CTallyNumbers::Load(const CPersistConnectionAttributes& store, CMatrix* matrix)
{
    auto read = [&](const char* name, size_t field) {
        int32_t value = 0;
        // The store holds signed numbers: 0xFFFFFFFF is saved as -1, and this cast turns it back.
        // A missing attribute leaves the value already there.
        if (store.GetAttributeInt(name, value))
            m_Values[field] = static_cast<uint32_t>(value);
    };
    // Older names come first, so a value under the current name wins when both are stored.
    for (const auto& [name, field] : m_Setup.olderNames)
        read(name, field);
    for (size_t i = 0; i < m_Setup.fields.size(); ++i)
        read(m_Setup.fields[i].name, i);
    if (m_Setup.useOnAir)
        store.GetAttributeBool("Use OnAir", useOnAir);
    RSN rsn;
    targetLayer = nullptr;
    if ((m_Setup.layerLabel || m_Setup.keepsLayer) && store.GetAttributeRSN(LayerName(0), rsn))
        targetLayer = tally_numbers::FindLayerOf(matrix, rsn);
    for (size_t i = 0; i < furtherLayers.size(); ++i)
        furtherLayers[i] = store.GetAttributeRSN(LayerName(static_cast<int>(i) + 1), rsn)
                               ? tally_numbers::FindLayerOf(matrix, rsn)
                               : nullptr;
}

void CTallyNumbers::Save(CPersistConnectionAttributes& store) const
{
    // Once saved, a value is found under its current name only.
    for (const auto& [name, field] : m_Setup.olderNames)
        store.ClearAttribute(name);
    for (size_t i = 0; i < m_Setup.fields.size(); ++i)
        store.SetAttributeInt(m_Setup.fields[i].name, static_cast<int32_t>(m_Values[i]), false);
    if (m_Setup.useOnAir)
        store.SetAttributeBool("Use OnAir", useOnAir, false);
    // A layer that is not set clears its attribute; otherwise the previous layer would return at
    // the next load.
    auto writeLayer = [&store](int n, const CmLayer* layer) {
        if (layer)
            store.SetAttributeRSN(LayerName(n), layer->GetRsn(), false);
        else
            store.ClearAttribute(LayerName(n));
    };
    if (m_Setup.layerLabel || m_Setup.keepsLayer)
        writeLayer(0, targetLayer);
    for (size_t i = 0; i < furtherLayers.size(); ++i)
        writeLayer(static_cast<int>(i) + 1, furtherLayers[i]);
}

std::string CTallyNumbers::Text(size_t field) const
{
    // at() throws for a field out of range, whereas Take just refuses it.
    if (!m_Setup.fields.at(field).hex)
        return std::to_string(m_Values.at(field));
    char text[16];
    // Padded to eight digits, so 0x70 reads "00000070".
    std::snprintf(text, sizeof text, "%08X", m_Values.at(field));
    return text;
}

bool CTallyNumbers::Take(size_t field, std::string_view text, std::string* message)
{
    if (field >= m_Values.size())
        return false;
    if (!m_Setup.fields[field].hex)
    {
        // A refused text gives no value, and the field keeps its old number.
        const std::optional<int64_t> value = TakeIntegerText(text, 0, kMaxTallyNumber, message);
        if (value)
            m_Values[field] = static_cast<uint32_t>(*value);
        return value.has_value();
    }
    // 1 to 8 hexadecimal digits, nothing else; refused without a message.
    if (text.empty() || text.size() > 8)
        return false;
    // Checked first because from_chars stops at the first other character and would take "12G4" as
    // 0x12.
    for (const char c : text)
        if (!tally_numbers::IsHexDigit(c))
            return false;
    uint32_t value = 0;
    // Eight digits at most always fit into 32 bits, so the result needs no check.
    std::from_chars(text.data(), text.data() + text.size(), value, 16);
    m_Values[field] = value;
    return true;
}

std::string CTallyNumbers::LayerText(const CmLayer* layer)
{
    if (!layer)
        return {};
    char counts[48];
    // A layer "Main" with 16 sources and 8 targets reads "Main (16 x 8)".
    std::snprintf(counts, sizeof counts, " (%d x %d)", layer->GetSourceCount(), layer->GetTargetCount());
    return layer->GetName() + counts;
}

// Number 0 is the target layer and the further layers count from 1; Load and Save have to agree on
// this.
std::string CTallyNumbers::LayerName(int n) { return layer_binding::AssociatedName(n, 0); }
