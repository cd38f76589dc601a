/*
 * Converts a connection's stored attributes into a list of layer bindings and back, and supplies
 * the texts and edits its settings pages need. Loading makes a main binding (alias 0) for a driver
 * layer and puts its aliases right behind it; numbers, direction and further settings come from
 * names built by layer_binding. The edits change the shared binding objects in memory, and the
 * rows handed out point to those same objects, so they are only good while the list keeps them.
 * Saving walks the list and writes or clears the names of each binding. The option structs at the
 * end work on a binding's further settings, which Save copies to the store.
 */
#include "ui/dialogs/comm/xswitch_layer_bindings.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "comm/connection_attributes.h"
#include "comm/protocol_table.h"
#include "core/text_compare.h"
#include "drivers/routers/layer_binding_codec.h"
#include "model/layer.h"
#include "model/matrix.h"

namespace xswitch_layer_bindings {

/// The six numbers of a binding with the field names they are stored under.
struct SNumberField
{
    std::string_view name;
    // A pointer to member lets ReadNumbers and Save run over one table, so both use the same name
    // for a number.
    int32_t SLayer_XSwitch::*member;
};

constexpr SNumberField kNumberFields[] = {
    {"OffsetSources", &SLayer_XSwitch::sourceOffset}, {"OffsetTargets", &SLayer_XSwitch::targetOffset},
    {"TargetMinimum", &SLayer_XSwitch::targetMinimum}, {"SourceMinimum", &SLayer_XSwitch::sourceMinimum},
    {"TargetMaximum", &SLayer_XSwitch::targetMaximum}, {"SourceMaximum", &SLayer_XSwitch::sourceMaximum},
};

CmLayer* FindLayer(CMatrix* matrix, const RSN& rsn)
{
    // Gives null without a matrix and also when the object found is not a CmLayer, so callers
    // treat both as unbound.
    return matrix ? dynamic_cast<CmLayer*>(matrix->LookupRsn(rsn, MV_RUNTIME_CLASS(CmLayer))) : nullptr;
}

void ReadNumbers(const CPersistConnectionAttributes& store, SLayer_XSwitch& binding)
{
    for (const SNumberField& field : kNumberFields)
    {
        int32_t value = 0;
        // A number that can't be read leaves the member at its initial value.
        if (store.GetAttributeInt(layer_binding::ParameterName(binding.driverLayer, binding.alias, field.name), value))
            binding.*field.member = value;
    }
}

/// The store's attributes of driver layer `layer` other than its associations and numbers,
/// into the binding's set (named without the prefix).
void ReadFurtherSettings(const CPersistConnectionAttributes& store, SLayer_XSwitch& binding)
{
    const std::string prefix = layer_binding::LayerPrefix(binding.driverLayer);
    CAttributes::Position position = store.GetStartPosition();
    std::string key, text, spelled;
    while (store.GetNextAttribute(position, key, text, spelled))
    {
        if (spelled.size() <= prefix.size() || !EqualsNoCase(std::string_view(spelled).substr(0, prefix.size()), prefix))
            continue;
        const std::string_view rest = std::string_view(spelled).substr(prefix.size());
        // Both words compared below are ten characters long. For a shorter rest, substr simply
        // returns what there is.
        const std::string_view head = rest.substr(0, 10);
        if (EqualsNoCase(head, "Associated") || EqualsNoCase(head, "Parameters"))
            continue;
        binding.attributes.SetAttribute(rest, text);
    }
}

std::string Printf(const char* format, int a, int b)
{
    // snprintf cuts longer output to 63 characters plus the terminator, so the formats passed in
    // must stay short.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, a, b);
    return buffer;
}

/// The main binding of a driver layer: its layer, numbers and direction when bound (the
/// direction follows the protocol's flags), and its further settings.
XSwitchBinding MakeMain(const CPersistConnectionAttributes& store, const SSerialProtocolInfo& protocol, CMatrix* matrix,
                        int layer)
{
    const bool mayBeLocal = protocol.HasFlag(kProtocolFlag_LayerLocal);
    const bool alwaysLocal = protocol.HasFlag(kProtocolFlag_AllLayersLocal);
    auto main = std::make_shared<SLayer_XSwitch>();
    main->driverLayer = layer;
    // Without either flag a layer can only be a router; with kProtocolFlag_LayerLocal alone it can
    // be both; with kProtocolFlag_AllLayersLocal the router bit is left out.
    main->capabilities = (mayBeLocal ? kXSwitchMayBeControlSystem : 0) | (alwaysLocal ? 0 : kXSwitchMayBeRouter);
    RSN rsn;
    // Numbers and direction are read only once the association leads to an existing layer.
    // Otherwise the binding is still returned, just unassigned.
    if (matrix && store.GetAttributeRSN(layer_binding::AssociatedName(layer, 0), rsn))
    {
        if (CmLayer* bound = FindLayer(matrix, rsn))
        {
            main->pLayer = bound;
            ReadNumbers(store, *main);
            if (mayBeLocal)
            {
                std::string local;
                store.GetAttribute(layer_binding::LocalName(layer), local);
                main->direction = EqualsNoCase(local, "True") ? kXSwitchDirectionControlSystem : 0;
            }
        }
    }
    // Comes after the stored direction so that it overrides it, and it also covers bindings
    // without a layer.
    if (alwaysLocal)
        main->direction = kXSwitchDirectionControlSystem;
    ReadFurtherSettings(store, *main);
    return main;
}

/// The aliases 1 .. 31 of the main binding's driver layer that have an association (unbound
/// when it names no layer), appended.
void AppendAliases(const CPersistConnectionAttributes& store, CMatrix* matrix, const SLayer_XSwitch& main,
                   std::vector<XSwitchBinding>& bindings)
{
    for (int alias = 1; alias <= kXSwitchMaxAlias; ++alias)
    {
        RSN rsn;
        // Goes on instead of stopping, since alias numbers may have gaps: with 1 and 5 stored,
        // both are found.
        if (!store.GetAttributeRSN(layer_binding::AssociatedName(main.driverLayer, alias), rsn))
            continue;
        auto added = std::make_shared<SLayer_XSwitch>();
        added->driverLayer = main.driverLayer;
        added->alias = alias;
        added->direction = main.direction;
        added->capabilities = main.capabilities;
        added->pLayer = FindLayer(matrix, rsn);
        ReadNumbers(store, *added);
        bindings.push_back(std::move(added));
    }
}

/// The non-empty pieces of `text` between `separator`s.
std::vector<std::string> Split(std::string_view text, char separator)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start <= text.size())
    {
        // When no separator is left, find returns npos, and min turns that into the end of the
        // text. The next start then lies past the end and finishes the loop. "a;;b" gives "a" and
        // "b".
        const size_t end = std::min(text.find(separator, start), text.size());
        if (end > start)
            pieces.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

/// The options of the pages keep their value when the attribute is missing or not numeric.
template <class T>
void ReadOption(const SLayer_XSwitch& binding, std::string_view name, T& value)
{
    int32_t number = 0;
    // The value passed in doubles as the default, so callers must set it before the call.
    if (binding.attributes.GetAttributeInt(name, number))
        value = static_cast<T>(number);
}

void StoreOption(SLayer_XSwitch& binding, std::string_view name, int64_t value)
{
    // Narrows to 32 bits. A uint32_t of 4294967295 is stored as -1, and the cast in ReadOption
    // turns it back into the same value.
    binding.attributes.SetAttributeInt(name, static_cast<int32_t>(value));
}

}  // namespace xswitch_layer_bindings

SXSwitchAssignment SXSwitchAssignment::Of(const SLayer_XSwitch& binding)
{
    // The values go in by position, so this order has to match the struct's declaration; two
    // swapped numbers would still compile.
    return {binding.pLayer,        binding.sourceOffset,  binding.targetOffset,  binding.sourceMinimum,
            binding.sourceMaximum, binding.targetMinimum, binding.targetMaximum, binding.direction};
}

// Replaces the whole list, so binding pointers taken from earlier rows must not be used
// afterwards. A driver layer without an association still gets its main binding, which gives the
// user a row to assign.
void CXSwitchBindings::Load(const CPersistConnectionAttributes& store, const SSerialProtocolInfo& protocol,
                            CMatrix* matrix)
{
    m_Bindings.clear();
    // The limit is applied while the count is unsigned, before the cast to int. Driver layers thus
    // run from 0 to 999 at most.
    const int count = static_cast<int>(std::min<uint32_t>(protocol.maxCount, 1000));
    for (int layer = 0; layer < count; ++layer)
    {
        XSwitchBinding main = xswitch_layer_bindings::MakeMain(store, protocol, matrix, layer);
        m_Bindings.push_back(main);
        xswitch_layer_bindings::AppendAliases(store, matrix, *main, m_Bindings);
    }
}

// Here the stored list of matrix paths, separated by ';', decides which driver layers exist. If
// that attribute is missing, the list ends up empty.
void CXSwitchBindings::LoadGadgetConnector(const CPersistConnectionAttributes& store,
                                           const SSerialProtocolInfo& protocol, CMatrix* matrix)
{
    m_Bindings.clear();
    std::string text;
    if (!store.GetAttribute(std::string("*") + kGadgetMatrixPaths, text))
        return;
    std::vector<std::string> paths;
    // Split drops empty pieces, so "a/b;;c/d" gives driver layers 0 and 1 with no gap.
    for (std::string& piece : xswitch_layer_bindings::Split(text, ';'))
        paths.push_back(std::move(piece));
    const size_t count = std::min<size_t>(std::min<uint32_t>(protocol.maxCount, 1000), paths.size());
    for (size_t layer = 0; layer < count; ++layer)
    {
        const std::vector<std::string> elements = xswitch_layer_bindings::Split(paths[layer], '/');
        // A path needs two elements to yield an identifier. A shorter one is skipped but still
        // uses up its number: "a/b;c;d/e" gives driver layers 0 and 2.
        if (elements.size() < 2)
            continue;
        XSwitchBinding main = xswitch_layer_bindings::MakeMain(store, protocol, matrix, static_cast<int>(layer));
        // The identifier is the element before the last: for "Root/Unit/Matrix" it is "Unit".
        main->identifier = elements[elements.size() - 2];
        main->path = paths[layer];
        m_Bindings.push_back(main);
        // Aliases only resolve against a configuration here.
        if (matrix)
            xswitch_layer_bindings::AppendAliases(store, matrix, *main, m_Bindings);
    }
}

// Updates the store in place: a value that no longer applies has its name cleared, so nothing from
// an earlier save survives under it.
void CXSwitchBindings::Save(CPersistConnectionAttributes& store) const
{
    using namespace xswitch_layer_bindings;
    for (const XSwitchBinding& binding : m_Bindings)
    {
        const int layer = binding->driverLayer;
        const std::string prefix = layer_binding::LayerPrefix(layer);
        if (prefix.empty())
            continue;
        // The further settings go first. Should one of them share a name with an association,
        // direction or number, the write or clear below has the last word.
        CAttributes::Position position = binding->attributes.GetStartPosition();
        std::string key, spelled, text;
        while (binding->attributes.GetNextAttribute(position, key, spelled, text))
            store.SetAttribute(prefix + spelled, text, false);
        const std::string association = layer_binding::AssociatedName(layer, binding->alias);
        if (binding->pLayer)
            store.SetAttributeRSN(association, binding->pLayer->GetRsn(), false);
        else
            store.ClearAttribute(association);
        // "Local" belongs to the driver layer, so only its main binding writes it (an alias takes
        // its main binding's direction when loaded; written from an alias it would overwrite it).
        if (binding->IsMain() && binding->direction == kXSwitchDirectionControlSystem)
            store.SetAttributeBool(layer_binding::LocalName(layer), true, false);
        else if (binding->IsMain())
            store.ClearAttribute(layer_binding::LocalName(layer));
        for (const SNumberField& field : kNumberFields)
        {
            const std::string name = layer_binding::ParameterName(layer, binding->alias, field.name);
            // A zero is expressed by the absence of the name, so an old non-zero value has to be
            // cleared.
            if (const int32_t value = (*binding).*field.member; value != 0)
                store.SetAttributeInt(name, value, false);
            else
                store.ClearAttribute(name);
        }
    }
}

void CXSwitchBindings::SaveGadgetConnector(CPersistConnectionAttributes& store) const
{
    // Runs before the loop so that identifier and path, written last, win over a further setting
    // of the same name.
    Save(store);
    // Identifier and path belong to the driver layer's matrix: only its main binding has them
    // (written from an alias, the empty texts would delete the path the driver binds by).
    for (const XSwitchBinding& binding : m_Bindings)
    {
        if (!binding->IsMain())
            continue;
        store.SetAttribute(layer_binding::OptionName(binding->driverLayer, layer_binding::kOptionIdentifier),
                           binding->identifier, false);
        store.SetAttribute(layer_binding::OptionName(binding->driverLayer, kGadgetLayerPath), binding->path, false);
    }
}

// Shows driver layers counted from 1 and the alias after the dot. Driver layer 0, alias 2, with
// offsets 8 and -4 reads "01.02 [S+8/T-4]"; a control system binding has " C" before the bracket.
std::string CXSwitchBindings::RowText(const SLayer_XSwitch& binding, bool wide)
{
    const bool controlSystem = binding.direction == kXSwitchDirectionControlSystem;
    const char* format = wide ? (controlSystem ? "%03d.%02d C" : "%03d.%02d") : (controlSystem ? "%02d.%02d C" : "%02d.%02d");
    std::string text = xswitch_layer_bindings::Printf(format, binding.driverLayer + 1, binding.alias);
    if (binding.sourceOffset != 0 || binding.targetOffset != 0)
        text += xswitch_layer_bindings::Printf(" [S%+d/T%+d]", binding.sourceOffset, binding.targetOffset);
    return text;
}

std::string CXSwitchBindings::UsageText(const SLayer_XSwitch& binding)
{
    if (!binding.pLayer)
        return {};
    return binding.pLayer->GetName() +
           xswitch_layer_bindings::Printf(" (%d x %d)", binding.pLayer->GetSourceCount(), binding.pLayer->GetTargetCount());
}

std::vector<SXSwitchBindingRow> CXSwitchBindings::Rows() const
{
    // Three digits are used from 100 bindings on, aliases included. All rows share one width
    // because the sort below compares text: without the leading zero, "10" would come before "2".
    const bool wide = m_Bindings.size() >= 100;
    std::vector<SXSwitchBindingRow> rows;
    rows.reserve(m_Bindings.size());
    for (const XSwitchBinding& binding : m_Bindings)
        rows.push_back({RowText(*binding, wide), UsageText(*binding), binding.get()});
    std::stable_sort(rows.begin(), rows.end(),
                     [](const SXSwitchBindingRow& a, const SXSwitchBindingRow& b) { return SLessNoCase{}(a.text, b.text); });
    return rows;
}

// Keeps the order of the list, unlike Rows, so an alias added later appears at the end instead of
// next to its main binding.
std::vector<SXSwitchBindingRow> CXSwitchBindings::GadgetConnectorRows() const
{
    const bool wide = m_Bindings.size() > 99;
    std::vector<SXSwitchBindingRow> rows;
    rows.reserve(m_Bindings.size());
    for (const XSwitchBinding& binding : m_Bindings)
        rows.push_back({RowText(*binding, wide), UsageText(*binding), binding.get()});
    return rows;
}

// Takes the lowest free number of the selected main binding's driver layer: with 1 and 3 in use
// the new alias is 2. Gives null when nothing or an alias is selected, or when every number up to
// kXSwitchMaxAlias is taken.
SLayer_XSwitch* CXSwitchBindings::AddAlias(const SLayer_XSwitch* selected)
{
    if (!selected || !selected->IsMain())
        return nullptr;
    for (int32_t alias = 1; alias <= kXSwitchMaxAlias; ++alias)
    {
        const bool taken = std::any_of(m_Bindings.begin(), m_Bindings.end(), [&](const XSwitchBinding& b) {
            return b->driverLayer == selected->driverLayer && b->alias == alias;
        });
        if (taken)
            continue;
        auto added = std::make_shared<SLayer_XSwitch>();
        added->driverLayer = selected->driverLayer;
        added->alias = alias;
        added->direction = selected->direction;
        added->capabilities = selected->capabilities;
        m_Bindings.push_back(added);
        // The list's shared pointer owns the object, so this address stays valid even when the
        // vector grows and moves its elements.
        return added.get();
    }
    return nullptr;
}

// Pairs list position i with matrix layer i and returns how many bindings it filled. Positions
// holding an alias or an assigned binding, and layers that are virtual, are passed over without
// shifting the rest.
int CXSwitchBindings::AutoAssign(const CMatrix& matrix)
{
    int bound = 0;
    // A negative layer count would become a huge size_t, so it is raised to 0 first.
    const size_t count = std::min(m_Bindings.size(), static_cast<size_t>(std::max(0, matrix.GetLayerCount())));
    for (size_t i = 0; i < count; ++i)
    {
        SLayer_XSwitch& binding = *m_Bindings[i];
        auto* layer = dynamic_cast<CmLayer*>(matrix.GetLayerAt(static_cast<int>(i)));
        if (!layer || layer->IsVirtual() || binding.pLayer || !binding.IsMain())
            continue;
        binding.pLayer = layer;
        ++bound;
    }
    return bound;
}

void CXSwitchBindings::TakeAssignment(SLayer_XSwitch& binding, const SXSwitchAssignment& result)
{
    // Without a layer the other values are dropped as well, so an unassigned binding carries no
    // leftover offsets, limits or direction.
    const SXSwitchAssignment values = result.layer ? result : SXSwitchAssignment{};
    binding.pLayer = values.layer;
    binding.sourceOffset = values.sourceOffset;
    binding.targetOffset = values.targetOffset;
    binding.targetMinimum = values.targetMinimum;
    binding.sourceMinimum = values.sourceMinimum;
    binding.targetMaximum = values.targetMaximum;
    binding.sourceMaximum = values.sourceMaximum;
    binding.direction = values.direction;
}

// The entry for no assignment always comes first, even without a matrix, and index 0 means exactly
// that to XSwitchLayerChoiceIndex.
std::vector<SXSwitchLayerChoice> XSwitchLayerChoices(const CMatrix* matrix)
{
    std::vector<SXSwitchLayerChoice> choices{{" < No assignment >", nullptr}};
    if (!matrix)
        return choices;
    for (int i = 0; i < matrix->GetLayerCount(); ++i)
    {
        auto* layer = dynamic_cast<CmLayer*>(matrix->GetLayerAt(i));
        if (!layer)
            continue;
        char numbers[48];
        std::snprintf(numbers, sizeof numbers, " (%d x %d)", layer->GetSourceCount(), layer->GetTargetCount());
        // The number is the layer's position in the matrix plus one, such as "003 - Name (16 x 8)"
        // for position 2. Skipped entries leave gaps, so it can't serve as a list index. The extra
        // 0 is ignored by the format.
        choices.push_back({xswitch_layer_bindings::Printf("%03d - ", i + 1, 0) + layer->GetName() + numbers, layer});
    }
    return choices;
}

int XSwitchLayerChoiceIndex(const std::vector<SXSwitchLayerChoice>& choices, const CmLayer* layer)
{
    if (!layer)
        return 0;
    // Starts behind the entry for no assignment; a layer that isn't in the list falls back to that
    // entry.
    for (size_t i = 1; i < choices.size(); ++i)
        if (choices[i].layer == layer)
            return static_cast<int>(i);
    return 0;
}

// Accepts only text that is one whole integer within lo and hi, both included. On failure it
// returns nothing and, if message isn't null, explains why.
std::optional<int64_t> TakeIntegerText(std::string_view text, int64_t lo, int64_t hi, std::string* message)
{
    while (!text.empty() && IsAsciiBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsAsciiBlank(text.back()))
        text.remove_suffix(1);
    // from_chars does not accept a leading plus sign, so it is taken off here.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Comparing the end pointer rejects trailing characters: "12a" parses as 12 but stops early. A
    // number too large for int64_t also lands here and gets this message instead of the one with
    // the range.
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
    {
        if (message)
            *message = "Please enter an integer.";
        return std::nullopt;
    }
    if (value < lo || value > hi)
    {
        if (message)
            *message = "Please enter an integer between " + std::to_string(lo) + " and " + std::to_string(hi) + ".";
        return std::nullopt;
    }
    return value;
}

SXSwitchDummyOptions SXSwitchDummyOptions::Read(const SLayer_XSwitch& binding)
{
    SXSwitchDummyOptions options;
    xswitch_layer_bindings::ReadOption(binding, layer_binding::kOptionDelay, options.delay);
    xswitch_layer_bindings::ReadOption(binding, layer_binding::kOptionStore, options.store);
    return options;
}

void SXSwitchDummyOptions::Write(SLayer_XSwitch& binding) const
{
    // A delay of 0 is kept as a missing attribute, while the store option below is written
    // whatever its value.
    if (delay != 0)
        xswitch_layer_bindings::StoreOption(binding, layer_binding::kOptionDelay, delay);
    else
        binding.attributes.ClearAttribute(layer_binding::kOptionDelay);
    xswitch_layer_bindings::StoreOption(binding, layer_binding::kOptionStore, store);
}

SXSwitchNetworkOptions SXSwitchNetworkOptions::Read(const SLayer_XSwitch& binding)
{
    SXSwitchNetworkOptions options;
    // Until an identifier is stored, the driver layer's number stands in, so ReadOption must come
    // after this line. Write then stores it explicitly, even if it was only this default.
    options.identifier = static_cast<uint32_t>(binding.driverLayer);
    xswitch_layer_bindings::ReadOption(binding, layer_binding::kOptionIdentifier, options.identifier);
    xswitch_layer_bindings::ReadOption(binding, layer_binding::kOptionType, options.type);
    return options;
}

void SXSwitchNetworkOptions::Write(SLayer_XSwitch& binding) const
{
    xswitch_layer_bindings::StoreOption(binding, layer_binding::kOptionIdentifier, identifier);
    xswitch_layer_bindings::StoreOption(binding, layer_binding::kOptionType, type);
}

SXSwitchSwp02Options SXSwitchSwp02Options::Read(const SLayer_XSwitch& binding)
{
    SXSwitchSwp02Options options;
    xswitch_layer_bindings::ReadOption(binding, layer_binding::kOptionNoSpontaneous, options.disable);
    return options;
}

void SXSwitchSwp02Options::Write(SLayer_XSwitch& binding) const
{
    // Written in both states, so switching the option off replaces a stored value instead of
    // leaving it behind.
    xswitch_layer_bindings::StoreOption(binding, layer_binding::kOptionNoSpontaneous, disable);
}
