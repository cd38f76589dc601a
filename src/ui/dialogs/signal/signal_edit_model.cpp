/*
 * Holds the values of the signal path pages and turns them into one changed signal or a run of new
 * ones. Load copies a signal or the defaults into the model, and the setters change the values
 * there until they are applied. UpdateNames expands the description into the names that
 * CheckConflicts and NewSignalsRequest read, so it has to run after the description or the amount
 * changes. ApplyProperties writes one existing signal under the engine lock. CreateSignals hands
 * the document a callback that applies the pages to one signal and then moves the ports on for the
 * next.
 */
#include "ui/dialogs/signal/signal_edit_model.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <unordered_set>

#include "core/iterator_string.h"
#include "core/read_write_lock.h"
#include "document/matrix_document.h"
#include "engine/request_queue.h"
#include "model/header.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/pool_tags.h"
#include "model/signal.h"
#include "model/signal_layer_info.h"
#include "model/signal_state.h"
#include "model/view_information.h"
#include "panels/button_bitmap.h"

namespace signal_edit_model {

/// "%02d" of a number.
std::string TwoDigits(int64_t number)
{
    // The longest 64-bit number takes 20 characters and the terminator, so 24 is enough. 7 gives
    // "07" and 123 stays "123".
    char text[24];
    std::snprintf(text, sizeof text, "%02lld", static_cast<long long>(number));
    return text;
}

/// ASCII letters folded to lower case: the key names are compared under.
std::string FoldCase(std::string_view text)
{
    std::string folded(text);
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes of UTF-8 text can be where char is signed.
    for (char& c : folded)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return folded;
}

/// Code points of a UTF-8 text.
size_t CodePoints(const std::string& text)
{
    size_t count = 0;
    // Continuation bytes have the form 10xxxxxx and are not counted, so a two-byte letter counts
    // once.
    for (unsigned char c : text)
        count += (c & 0xC0) != 0x80;
    return count;
}

/// The first `count` code points of a UTF-8 text.
std::string FirstCodePoints(const std::string& text, size_t count)
{
    size_t seen = 0;
    // `seen` advances on lead bytes alone, so the cut falls before a whole character and never
    // inside one. A text with `count` code points or fewer comes back whole.
    for (size_t i = 0; i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && seen++ == count)
            return text.substr(0, i);
    return text;
}

// The search goes on behind the inserted text, so a `with` that contains `what` is not replaced
// again without end. `what` must not be empty, because an empty text is found at every position.
void ReplaceAll(std::string& text, const std::string& what, const std::string& with)
{
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

/// The braced parts of a description with ";" after each closed group, an open group closed.
std::string PatternOfBracedParts(const std::string& description)
{
    const std::string braced = CIteratorString::ExtractBracedParts(description);
    std::string pattern;
    int depth = 0;
    for (size_t i = 0; i < braced.size(); ++i)
    {
        const char c = braced[i];
        pattern += c;
        // An escaped character is copied together with its backslash and skipped, so an escaped
        // brace does not change the depth.
        if (c == '\\' && i + 1 < braced.size())
        {
            pattern += braced[++i];
            continue;
        }
        if (c == '{')
            ++depth;
        else if (c == '}' && depth > 0 && --depth == 0)
            pattern += ';';
    }
    if (depth == 1)
        pattern += '}';
    return pattern;
}

/// A plain name numbered `amount` times: the digits at its end (or before "...") count on.
std::vector<std::string> NumberedNames(const std::string& name, int32_t amount)
{
    std::string before = name;
    std::string after;
    int64_t start = 1;
    bool found = false;
    // Finds the first run of digits that ends the name or stands before "...". In "In1 Cam 3" the
    // 1 is passed over and the 3 is counted on. "Cam 3... HD" with amount 2 gives "Cam 3 HD" and
    // "Cam 4 HD".
    for (size_t i = 0; i < name.size() && !found; ++i)
    {
        if (!std::isdigit(static_cast<unsigned char>(name[i])))
            continue;
        size_t end = i;
        while (end < name.size() && std::isdigit(static_cast<unsigned char>(name[end])))
            ++end;
        const bool atEnd = end == name.size();
        if (atEnd || name.compare(end, 3, "...") == 0)
        {
            // At most nine digits are read, which keeps stoll in range. A start of 0 is raised to
            // 1, and leading zeros are lost: "Cam 05" goes on as "Cam 5", "Cam 6".
            const std::string digits = name.substr(i, std::min<size_t>(end - i, 9));
            start = std::max<int64_t>(1, std::stoll(digits));
            before = name.substr(0, i);
            after = atEnd ? std::string() : name.substr(end + 3);
            found = true;
        }
        i = end;
    }
    // A name without a usable number gets a blank before its counter: "Cam" becomes "Cam 1", "Cam
    // 2".
    if (!found && !name.empty() && name.back() != ' ')
        before += ' ';
    std::vector<std::string> names;
    names.reserve(static_cast<size_t>(amount));
    for (int32_t k = 0; k < amount; ++k)
        names.push_back(before + std::to_string(start + k) + after);
    return names;
}

}  // namespace signal_edit_model


// --- names ----------------------------------------------------------------------------------

std::string PreviewSignalNames(const std::vector<std::string>& names, const std::function<int(const std::string&)>& width,
                               int available)
{
    std::string preview;
    for (const std::string& name : names)
    {
        std::string shown = "\"";
        // Blanks are shown as middle dots, so that they can be seen and counted in the preview.
        for (char c : name)
            shown += c == ' ' ? std::string("\xC2\xB7") : std::string(1, c);
        shown += "\"";
        const std::string next = preview.empty() ? shown : preview + ", " + shown;
        // The width is measured with ", ..." already added, so the ending still fits when a later
        // name does not.
        if (width(next + ", ...") > available)
            return preview + ", ...";
        preview = next;
    }
    return preview;
}

// Expands a description into signal names and, for its braced parts, the matching number texts. An
// empty description gives no names, and `single` holds the result to one name. A plain "Cam" with
// amount 3 is numbered to "Cam 1", "Cam 2", "Cam 3". patternTexts may be shorter than names, so a
// reader has to check its size.
SSignalNames GenerateSignalNames(const std::string& description, int32_t amount, bool single)
{
    SSignalNames result;
    amount = std::clamp(amount, 1, 9999);
    const std::string text = CmSignal::CollapseBlanks(description);
    if (text.empty())
        return result;
    const int maximum = single ? 1 : 9999;
    CIteratorString expander(text);
    if (expander.Expand(maximum))
    {
        const std::string pattern = signal_edit_model::PatternOfBracedParts(text);
        size_t count = expander.m_Names.size();
        // An open-ended pattern has no length of its own and is cut to the amount. A closed
        // pattern sets its own count, so with two or more names the amount cannot be edited.
        if (expander.m_OpenEnded)
            count = std::min(count, static_cast<size_t>(amount));
        else
            result.amountEditable = count < 2;
        result.names.assign(expander.m_Names.begin(), expander.m_Names.begin() + static_cast<std::ptrdiff_t>(count));
        if (!pattern.empty())
        {
            // The braced parts are expanded a second time without the text around them, so that
            // entry k holds just the varying part of name k.
            CIteratorString parts(pattern);
            if (parts.Expand(maximum))
                result.patternTexts.assign(parts.m_Names.begin(),
                                           parts.m_Names.begin() +
                                               static_cast<std::ptrdiff_t>(std::min(count, parts.m_Names.size())));
        }
    }
    if (result.names.size() <= 1 && amount > 1 && !single)
        result.names = signal_edit_model::NumberedNames(result.names.empty() ? text : result.names.front(), amount);
    for (std::string& name : result.names)
        name = CmSignal::CollapseBlanks(name);
    return result;
}

// --- pool values ----------------------------------------------------------------------------

void SSignalPoolValues::SetTag(std::vector<CMatrix_Component*>& tags, CMatrix_Component* tag, bool on)
{
    // Keeps the list free of duplicates and null. Switching a tag on twice or switching off one
    // that is not there changes nothing.
    const auto it = std::find(tags.begin(), tags.end(), tag);
    if (on && tag && it == tags.end())
        tags.push_back(tag);
    else if (!on && it != tags.end())
        tags.erase(it);
}

// Fills the pool values from a signal; a null signal gives no pool, no GPIs and cost 1. The tag
// lists are emptied before the tagsOnly test, so in that mode they start empty and the signal's
// own tags are not read.
void SSignalPoolValues::LoadFrom(const CmSignal* signal)
{
    acceptedTags.clear();
    emittedTags.clear();
    if (!signal)
    {
        pool = disableGpi = failGpi = nullptr;
        cost = 1;
        return;
    }
    if (tagsOnly)
        return;
    auto* source = const_cast<CmSignal*>(signal);
    disableGpi = source->GetPoolDisableGpi();
    failGpi = source->GetPoolFailGpi();
    cost = source->GetRoutingCostLevel();
    neverInstrument = source->IsNeverInstrumentPoolSignals();
    alwaysBypass = source->IsAlwaysBypassPoolSignals();
    pool = source->GetPool();
    CComponentPointerArray<CMatrix_Component>& accepted = source->GetTagEntries();
    for (int i = 0; i < accepted.GetSize(); ++i)
        if (CMatrix_Component* tag = accepted.GetAt(i))
            SetTag(acceptedTags, tag, true);
    CComponentPointerArray<CmSignal_LayerInfo>& infos = source->GetLayerInfos();
    for (int i = 0; i < infos.GetSize(); ++i)
    {
        CmSignal_LayerInfo* info = infos.GetAt(i);
        if (!info || !info->GetLayer())
            continue;
        // Emitted tags are kept by layer index. Infos without a layer have no key and are passed
        // over.
        std::vector<CMatrix_Component*>& emitted = emittedTags[info->GetLayer()->GetIndex()];
        CComponentPointerArray<CMatrix_PoolTagGroupEntry>& entries = info->GetTagEntries();
        for (int k = 0; k < entries.GetSize(); ++k)
            if (CMatrix_PoolTagGroupEntry* tag = entries.GetAt(k))
                SetTag(emitted, tag, true);
    }
}

// Writes the values back; with tagsOnly the pool, GPIs, cost and flags of the signal stay
// untouched. The tag lists are replaced, not merged, so a tag switched off in the model disappears
// from the signal.
void SSignalPoolValues::StoreInto(CmSignal& signal) const
{
    if (!tagsOnly)
    {
        signal.SetPoolDisableGpi(disableGpi);
        signal.SetPoolFailGpi(failGpi);
        signal.SetRoutingCostLevel(cost);
        signal.SetNeverInstrumentPoolSignals(neverInstrument);
        signal.SetAlwaysBypassPoolSignals(alwaysBypass);
        // A chosen pool empties both pool lists of the signal; without a pool the lists are left
        // as they are.
        if (pool)
        {
            signal.SetPool(pool);
            signal.GetPoolListA().RemoveAll();
            signal.GetPoolListB().RemoveAll();
        }
        else
            signal.SetPool(nullptr);
    }
    CComponentPointerArray<CMatrix_Component>& accepted = signal.GetTagEntries();
    accepted.RemoveAll();
    for (CMatrix_Component* tag : acceptedTags)
        accepted.AddUnique(tag);
    CComponentPointerArray<CmSignal_LayerInfo>& infos = signal.GetLayerInfos();
    for (int i = 0; i < infos.GetSize(); ++i)
    {
        CmSignal_LayerInfo* info = infos.GetAt(i);
        if (!info || !info->GetLayer())
            continue;
        CComponentPointerArray<CMatrix_PoolTagGroupEntry>& entries = info->GetTagEntries();
        entries.RemoveAll();
        // Just the layer infos the signal has now are written. Emitted tags for a layer without an
        // info are dropped, as are tags that are not group entries.
        const auto found = emittedTags.find(info->GetLayer()->GetIndex());
        if (found != emittedTags.end())
            for (CMatrix_Component* tag : found->second)
                if (auto* entry = DynamicDowncast<CMatrix_PoolTagGroupEntry>(tag))
                    entries.AddUnique(entry);
    }
    if (CMatrix* root = signal.GetMatrix())
        root->TouchTags();
}

// --- tally ----------------------------------------------------------------------------------

void SSignalTallyValues::ClickThrough(int32_t type, int32_t offset)
{
    // The type is a bit number in a 32-bit mask, and a shift by 32 or more would be undefined.
    if (type < 0 || type >= 32)
        return;
    const uint32_t bit = 1u << type;
    const int32_t distance = offset < 0 ? -offset : offset;
    // A click within 2 of the centre flips the right bit and copies it to the left, so both end up
    // equal even if they differed. From 4 to 12 just the clicked side flips, and 3 or anything
    // beyond 12 does nothing. Type 3 with offset 5 flips bit 8 of `right`.
    if (distance < 3)
    {
        right ^= bit;
        left = (left & ~bit) | (right & bit);
    }
    else if (distance > 3 && distance < 13)
    {
        if (offset > 0)
            right ^= bit;
        else
            left ^= bit;
    }
}

// --- the model ------------------------------------------------------------------------------

SignalEditModel::SignalEditModel()
{
    m_Pictures[eeSignalPicture_64x32Outputs].SetForm(true);
    m_Pictures[eeSignalPicture_64x32Inputs].SetForm(true);
}

// Fills the model from a signal, or prepares it for new signals when `signal` is null. In the null
// case the tables, tally, pool values and pictures are reset, while the description, texts,
// attributes and type keep what they held. Every per-layer and per-label list is sized here, and
// the other methods index them on that basis.
void SignalEditModel::Load(CMatrix& root, CmSignal* signal)
{
    m_Editing = signal != nullptr;
    const size_t layers = static_cast<size_t>(std::max(0, root.GetLayerCount()));
    sources.assign(layers, signal_index::kNone);
    targets.assign(layers, signal_index::kNone);
    links.assign(layers, signal_index::kNone);
    const size_t labelRows = static_cast<size_t>(std::max<int32_t>(kMinLabelRows, CMatrix::GetLabelTypeCount()));
    labelTypeNames.assign(static_cast<size_t>(CMatrix::GetLabelTypeCount()), {});
    for (int32_t n = 0; n < CMatrix::GetLabelTypeCount(); ++n)
        labelTypeNames[static_cast<size_t>(n)] = root.GetLabelTypeName(n, false);
    labelTexts.assign(labelRows, {});
    reflectFrom.assign(labelRows, -1);
    overlayWith.assign(labelRows, -1);
    match.assign(labelRows, 0);
    // A start value for new signals. For an existing signal the overlay loop below overwrites it,
    // with -1 where the signal has no overlay.
    overlayWith[1] = 8;
    tally = {};
    tally.typeNames.assign(32, {});
    for (int32_t n = 0; n < 32; ++n)
        tally.typeNames[static_cast<size_t>(n)] = root.GetTallyTypeName(n, false);
    pool.LoadFrom(signal);
    for (CLcdPictureEditorModel& picture : m_Pictures)
        picture.Clear();
    if (!signal)
    {
        UpdateNames();
        return;
    }
    description = signal->GetName();
    family = signal->GetFamily();
    comment = signal->GetComment();
    location = signal->GetLocation();
    attributes.noLoopback = signal->IsNoLoopback();
    attributes.blindSource = signal->IsBlindSource();
    attributes.reconnectToBlind = signal->IsReconnectReturnsToBlind();
    attributes.switchOnlyViaBlind = signal->IsSwitchOnlyViaBlind();
    attributes.talkBack = signal->IsTalkbackSource();
    attributes.invertSource = signal->IsInvertSourceSwitching();
    attributes.invertTarget = signal->IsInvertTargetSwitching();
    attributes.orIfSourceFree = signal->IsOrIfSourceFree();
    attributes.cardinalSource = signal->IsCardinalSource();
    attributes.fourWire = signal->IsFourWire();
    type = signal->IsVirtual() ? 1 : signal->IsTieLine() ? 2 : 0;
    concealed = signal->IsConcealed();
    // The effective state and the signal's own option are kept apart. m_ConcealedChanged records
    // whether SetType or SetConcealed has changed the state since loading.
    m_OwnConcealed = signal->GetConcealedOption();
    m_ConcealedChanged = false;
    disableGpi = signal->GetTieLineDisableGpi();
    hardLockGpi = signal->GetHardLockGpi();
    if (CmLayer* home = signal->GetLayer(); home && signal->IsTarget())
        if (const size_t j = static_cast<size_t>(home->GetIndex()); j < layers)
            targets[j] = signal->GetLayerIndex();
    CComponentPointerArray<CmSignal_LayerInfo>& infos = signal->GetLayerInfos();
    for (int i = 0; i < infos.GetSize(); ++i)
        if (CmSignal_LayerInfo* info = infos.GetAt(i); info && info->GetLayer())
            if (const size_t j = static_cast<size_t>(info->GetLayer()->GetIndex()); j < layers)
                sources[j] = info->GetLayerIndex();
    for (size_t n = 0; n < labelRows; ++n)
        labelTexts[n] = signal->GetLabelOrName(static_cast<int32_t>(n), false);
    const std::vector<uint32_t>& reflect = signal->GetReflectMap();
    // Turns the map round: bit n of reflect[m] means that label n reflects from m. With reflect[2]
    // = 0x18, labels 3 and 4 get reflectFrom 2. If two entries name the same label, the later one
    // wins.
    for (size_t m = 0; m < reflect.size(); ++m)
        for (size_t n = 0; n < 32 && n < labelRows; ++n)
            if (reflect[m] & (1u << n))
                reflectFrom[n] = static_cast<int32_t>(m);
    const std::vector<uint32_t>& overlays = signal->GetOverlayIndexes();
    for (size_t n = 1; n < labelRows; ++n)
        overlayWith[n] = n < overlays.size() && overlays[n] != 0xFFFFFFFFu ? static_cast<int32_t>(overlays[n]) : -1;
    const std::vector<uint32_t>& modes = signal->GetMatchModes();
    for (size_t n = 1; n < labelRows && n < modes.size(); ++n)
        match[n] = static_cast<int32_t>(modes[n]);
    tally.enable = signal->GetTallyEnable();
    tally.right = signal->GetPassMask();
    tally.left = signal->GetFeedbackMask();
    tally.statics = signal->GetStaticTally();
    const struct
    {
        ESignalPicture editor;
        CMatrix_Component* picture;
    } pictures[] = {{eeSignalPicture_36x24Outputs, signal->GetUserSourcePicture(0)},
                    {eeSignalPicture_36x24Inputs, signal->GetUserTargetPicture(0)},
                    {eeSignalPicture_64x32Outputs, signal->GetUserSourcePicture(1)},
                    {eeSignalPicture_64x32Inputs, signal->GetUserTargetPicture(1)}};
    // Pictures of another kind fail the cast, and their editor stays blank from the Clear above.
    for (const auto& entry : pictures)
        if (auto* lcd = DynamicDowncast<CAsset_LcdButtonBitmap>(entry.picture))
            m_Pictures[entry.editor].LoadFrom(lcd->GetPixels(false));
    UpdateNames();
}

// While an existing signal is edited the result is held to one name, whatever the amount says.
void SignalEditModel::UpdateNames() { m_Names = GenerateSignalNames(description, amount, m_Editing); }

// --- connections ----------------------------------------------------------------------------

void SignalEditModel::SetType(int32_t t)
{
    // 0 is a plain signal, 1 a virtual one and 2 a tie line. A tie line cannot be concealed, so
    // the change to 2 takes the flag away, and SetConcealed ignores calls while the type is 2.
    type = std::clamp(t, 0, 2);
    if (type == 2 && concealed)
    {
        concealed = false;
        m_ConcealedChanged = true;
    }
}

void SignalEditModel::SetConcealed(bool on)
{
    if (type == 2)
        return;
    concealed = on;
    m_ConcealedChanged = true;
}

// The signal's inputs are its `targets` rows and its outputs the `sources` rows; HasOutputs is the
// counterpart.
bool SignalEditModel::HasInputs() const
{
    return std::any_of(targets.begin(), targets.end(), [](int32_t t) { return t != signal_index::kNone; });
}

bool SignalEditModel::HasOutputs() const
{
    return std::any_of(sources.begin(), sources.end(), [](int32_t s) { return s != signal_index::kNone; });
}

// Switches the virtual target of a layer on or off. Both ways clear target, source and link on the
// other layers, so at most this row stays placed. The row links to itself when its source is
// virtual too.
void SignalEditModel::ToggleVirtualTarget(int32_t layer)
{
    const size_t row = static_cast<size_t>(layer);
    if (layer < 0 || row >= targets.size())
        return;
    const int32_t value = targets[row] == signal_index::kNone ? signal_index::kVirtual : signal_index::kNone;
    for (size_t j = 0; j < targets.size(); ++j)
        if (j != row)
            targets[j] = sources[j] = links[j] = signal_index::kNone;
    targets[row] = value;
    links[row] = value == signal_index::kVirtual && sources[row] == signal_index::kVirtual ? layer : -1;
}

// Unlike the target, a virtual source leaves the other layers alone, since a signal can be a
// source on several layers.
void SignalEditModel::ToggleVirtualSource(int32_t layer)
{
    const size_t row = static_cast<size_t>(layer);
    if (layer < 0 || row >= sources.size())
        return;
    sources[row] = sources[row] == signal_index::kNone ? signal_index::kVirtual : signal_index::kNone;
    links[row] = sources[row] == signal_index::kVirtual && targets[row] == signal_index::kVirtual ? layer : -1;
}

// A signal has one target layer at most, so a row may be picked while no other row holds a target.
bool SignalEditModel::CanPickTarget(int32_t layer) const
{
    for (size_t j = 0; j < targets.size(); ++j)
        if (static_cast<int32_t>(j) != layer && targets[j] != signal_index::kNone)
            return false;
    return true;
}

// Steps the link of a target row to the next layer that has a source in the same pool; for a tie
// line the pool does not matter. Past the last match the link returns to -1. With matches on
// layers 0 and 2, calls starting from -1 give 0, 2, -1.
void SignalEditModel::CycleLink(int32_t layer, const std::function<std::string(int32_t)>& poolName)
{
    const size_t row = static_cast<size_t>(layer);
    if (layer < 0 || row >= targets.size() || targets[row] == signal_index::kNone)
        return;
    const std::string own = poolName(layer);
    int32_t found = -1;
    for (int32_t j = links[row] + 1; j < static_cast<int32_t>(sources.size()); ++j)
        if (sources[static_cast<size_t>(j)] != signal_index::kNone && (type == 2 || poolName(j) == own))
        {
            found = j;
            break;
        }
    links[row] = found;
}

// --- conflicts ------------------------------------------------------------------------------

std::vector<std::string> SignalEditModel::CheckConflicts(CMatrix& root, const CmSignal* edited) const
{
    std::vector<std::string> lines;
    const std::vector<std::string>& names = m_Names.names;
    const int64_t count = static_cast<int64_t>(names.size());
    if (names.empty())
        lines.emplace_back("Name missing.");

    CComponentArray<matrix_element::Signal>& signals = root.GetSignals();
    std::unordered_set<std::string> existing;
    existing.reserve(static_cast<size_t>(signals.GetCount()) * 2);
    // The edited signal is left out, here and in the port search below, so that it never conflicts
    // with itself.
    for (int i = 0; i < signals.GetCount(); ++i)
        if (const auto* other = static_cast<const CmSignal*>(signals.GetAt(i)); other && other != edited)
            existing.insert(signal_edit_model::FoldCase(other->GetName()));
    std::unordered_set<std::string> earlier;
    earlier.reserve(names.size() * 2);
    for (const std::string& name : names)
    {
        const std::string key = signal_edit_model::FoldCase(CmSignal::CollapseBlanks(name));
        // The second test finds names that repeat within the new list. Both compare folded names,
        // so "CAM 1" collides with "Cam 1".
        if (existing.count(key) || !earlier.insert(key).second)
            lines.push_back("A Signal Path \"" + CmSignal::CollapseBlanks(name) + "\" already exists.");
    }

    // The layers this path uses; per layer the lines of other signals in signal order.
    const size_t layerCount = std::min(sources.size(), targets.size());
    std::vector<char> checked(layerCount, 0);
    for (size_t j = 0; j < layerCount; ++j)
        checked[j] = signal_index::IsPortOrDisconnect(sources[j]) || signal_index::IsPort(targets[j]);
    std::vector<std::vector<std::string>> perLayer(layerCount);
    // Tests whether a port lies in the block that the new signals will take, one port per name.
    // With first 4 and count 3 the block is 4, 5, 6. The 64-bit sum cannot overflow.
    auto inRange = [count](int64_t first, int64_t index) { return first <= index && index < first + count; };
    for (int i = 0; i < signals.GetCount(); ++i)
    {
        auto* other = static_cast<CmSignal*>(signals.GetAt(i));
        if (!other || other == edited)
            continue;
        CComponentPointerArray<CmSignal_LayerInfo>& infos = other->GetLayerInfos();
        for (int k = 0; k < infos.GetSize(); ++k)
        {
            const CmSignal_LayerInfo* info = infos.GetAt(k);
            const CmLayer* layer = info ? info->GetLayer() : nullptr;
            // layerCount serves as the mark for "no layer", which the bounds test on the next line
            // rejects.
            const size_t j = layer ? static_cast<size_t>(layer->GetIndex()) : layerCount;
            if (j >= layerCount || !checked[j] || !signal_index::IsPortOrDisconnect(sources[j]))
                continue;
            const int32_t index = info->GetLayerIndex();
            if (signal_index::IsPortOrDisconnect(index) && inRange(sources[j], index))
                perLayer[j].push_back("Output " + (index == signal_index::kDisconnect ? std::string("D/C") : std::to_string(index + 1)) +
                                      ": \"" + other->GetName() + "\"");
        }
        const CmLayer* home = other->IsTarget() ? other->GetLayer() : nullptr;
        const size_t j = home ? static_cast<size_t>(home->GetIndex()) : layerCount;
        if (j < layerCount && signal_index::IsPort(targets[j]) && other->GetLayerIndex() >= 0 &&
            inRange(targets[j], other->GetLayerIndex()))
            perLayer[j].push_back("Output " + std::to_string(other->GetLayerIndex() + 1) + ": \"" + other->GetName() +
                                  "\"");
    }
    for (size_t j = 0; j < layerCount; ++j)
    {
        if (!checked[j])
            continue;
        const CmLayer* layer = static_cast<CmLayer*>(root.GetLayerAt(static_cast<int>(j)));
        std::vector<std::string> layerLines;
        // Ports count from 0, so the block ends at first + count. With 16 ports, first 14 and
        // count 3, the end 17 is beyond 16 and is reported.
        if (layer && signal_index::IsPortOrDisconnect(sources[j]) && layer->GetSourceCount() < sources[j] + count)
            layerLines.emplace_back("Some of the inputs are out of range.");
        if (layer && signal_index::IsPort(targets[j]) && layer->GetTargetCount() < targets[j] + count)
            layerLines.emplace_back("Some of the outputs are out of range.");
        layerLines.insert(layerLines.end(), perLayer[j].begin(), perLayer[j].end());
        // The heading is written just for layers with a finding, so an empty result means no
        // conflict.
        if (layerLines.empty())
            continue;
        lines.push_back("Conflict on Layer \"" + (layer ? layer->GetName() : std::string("NoName")) + "\":");
        lines.insert(lines.end(), layerLines.begin(), layerLines.end());
    }
    return lines;
}

// --- texts ----------------------------------------------------------------------------------

std::vector<std::string> SignalEditModel::SplitText(const std::string& text, char separator)
{
    // Empty pieces in the middle are kept, but a separator at the end adds none: "1;2;" gives "1"
    // and "2", while ";2" gives an empty piece and "2". The ";" after the last braced group is
    // therefore harmless.
    std::vector<std::string> pieces;
    size_t start = 0;
    for (size_t at = text.find(separator); at != std::string::npos; at = text.find(separator, start))
    {
        pieces.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    if (start < text.size())
        pieces.push_back(text.substr(start));
    return pieces;
}

// Returns piece n of the text, or the number with two digits when there is no such piece. "1;2"
// with n 1 gives "2"; with n 5 and number 7 it gives "07".
std::string SignalEditModel::GetNumberText(int32_t n, const std::string& text, int32_t number)
{
    const std::vector<std::string> pieces = SplitText(text, ';');
    if (n >= 0 && static_cast<size_t>(n) < pieces.size())
        return pieces[static_cast<size_t>(n)];
    return signal_edit_model::TwoDigits(number);
}

void SignalEditModel::FillLabelPlaceholders(std::string& text, const std::string& pieces,
                                            const std::string& replacement)
{
    // Tries three ways in turn. Pieces fill the "{}" marks from left to right, so "Cam {}" with
    // "3" gives "Cam 3". Without a mark, a replacement that differs from the text takes its place.
    // Failing that, the pieces are appended, so "Cam" with "3;4" gives "Cam 3 4".
    const std::vector<std::string> parts = SplitText(pieces, ';');
    bool replaced = false;
    size_t from = 0;
    for (const std::string& part : parts)
    {
        const size_t at = text.find("{}", from);
        if (at == std::string::npos)
            break;
        text.replace(at, 2, part);
        from = at;
        replaced = true;
    }
    if (replaced)
        return;
    if (!replacement.empty() && replacement != text)
    {
        text = replacement;
        return;
    }
    for (const std::string& part : parts)
        text += " " + part;
}

// Puts the signal's name in place of each "& ", including the blank after the mark. Lengths are
// counted in code points, not bytes, and a limit of 0 or less means no limit.
std::string SignalEditModel::FillAmpersand(const std::string& text, const std::string& name, int32_t limit)
{
    const size_t at = text.find("& ");
    if (at == std::string::npos)
        return text;
    std::string filled = text;
    signal_edit_model::ReplaceAll(filled, "& ", name);
    if (limit <= 0)
        return filled;
    const size_t length = signal_edit_model::CodePoints(name);
    const size_t position = signal_edit_model::CodePoints(text.substr(0, at));
    const size_t bound = static_cast<size_t>(limit);
    if (signal_edit_model::CodePoints(text) + length <= bound)
        return filled;
    // The name never makes the label longer than its limit: it is cut to what the limit leaves.
    if (position + length > bound)
    {
        // The name has priority over the text before it. "Cam & x" with the name "Studio1" and
        // limit 8 keeps 8 - 7 = 1 character and gives "CStudio1". A name of 8 or more leaves no
        // room, so the label becomes the first 8 characters of the name.
        const size_t kept = length >= bound ? 0 : bound - length;
        return signal_edit_model::FirstCodePoints(signal_edit_model::FirstCodePoints(text, kept) + name, bound);
    }
    // Here the name fits where it stands and just the tail is cut: "A & long tail" with "Cam" and
    // limit 8 gives "A Camlon".
    return signal_edit_model::FirstCodePoints(filled, bound);
}

// Prepares the label texts of a whole run of new signals, one row per signal and one column per
// label. It works on the label texts as they are now, so it has to run before the first signal is
// applied.
void SignalEditModel::ExpandLabelPatterns(int32_t count)
{
    m_PatternLabels.clear();
    m_PatternsExpanded = false;
    if (count <= 0)
        return;
    m_PatternLabels.assign(static_cast<size_t>(count), std::vector<std::string>(labelTexts.size()));
    m_PatternsExpanded = true;
    for (size_t n = 0; n < labelTexts.size(); ++n)
    {
        const std::string& text = labelTexts[n];
        // A label made of nothing but braced parts is not expanded here. Its cells stay empty,
        // which FillLabelPlaceholders takes as no replacement.
        if (text.empty() || text == CIteratorString::ExtractBracedParts(text))
            continue;
        CIteratorString expander(text);
        if (!expander.Expand(count))
            continue;
        for (size_t k = 0; k < expander.m_Names.size() && k < m_PatternLabels.size(); ++k)
            m_PatternLabels[k][n] = expander.m_Names[k];
    }
}

// Null for an index outside the prepared run, such as the -1 of a properties edit. The pointer
// holds until ExpandLabelPatterns runs again.
const std::vector<std::string>* SignalEditModel::GetPatternLabels(int32_t index) const
{
    if (index < 0 || !m_PatternsExpanded || static_cast<size_t>(index) >= m_PatternLabels.size())
        return nullptr;
    return &m_PatternLabels[static_cast<size_t>(index)];
}

// --- applying -------------------------------------------------------------------------------

void SignalEditModel::ApplyToSignal(CMatrix& root, CmSignal& signal, const std::string* name,
                                    const std::string* numberText, int32_t index)
{
    // Writes the pages into one signal. With a `name` it is one of a run of new signals and its
    // labels get their placeholders filled further down; without one it is a properties edit that
    // uses the model's own name.
    signal.SetName(name ? *name : NameText());
    signal.SetComment(comment);
    signal.SetLocation(location);
    // Label type names belong to the configuration, so a change here shows on every signal; the
    // tally type names below are the same.
    for (size_t n = 0; n < labelTypeNames.size(); ++n)
        root.SetLabelTypeName(static_cast<int32_t>(n), labelTypeNames[n]);
    for (size_t n = 1; n < labelTexts.size(); ++n)
        if (!labelTexts[n].empty() || !signal.GetLabelOrName(static_cast<int32_t>(n), false).empty())
            signal.SetLabel(static_cast<int32_t>(n), labelTexts[n]);
    signal.SetFamily(family);

    signal.SetNoLoopback(attributes.noLoopback);
    signal.SetBlindSource(attributes.blindSource);
    signal.SetCardinalSource(attributes.cardinalSource);
    signal.SetFourWire(attributes.fourWire);
    signal.SetSwitchOnlyViaBlind(attributes.switchOnlyViaBlind);
    signal.SetOrIfSourceFree(attributes.orIfSourceFree);
    signal.SetReconnectReturnsToBlind(attributes.reconnectToBlind);
    signal.SetInvertSourceSwitching(attributes.invertSource);
    signal.SetInvertTargetSwitching(attributes.invertTarget);
    signal.SetTalkbackSource(attributes.talkBack);
    signal.SetVirtual(type == 1);
    signal.SetTieLine(type == 2);
    signal.SetConcealed(ConcealedToStore());
    signal.SetTieLineDisableGpi(disableGpi);
    signal.SetHardLockGpi(hardLockGpi);

    // The old roles are read before the placement changes, because the cleanup below compares
    // before and after.
    const bool wasTarget = signal.IsTarget();
    const bool wasSource = signal.IsSource();
    CmLayer* placement = nullptr;
    int32_t placementIndex = -1;
    const int layerCount = std::min<int>(root.GetLayerCount(), static_cast<int>(sources.size()));
    for (int j = 0; j < layerCount; ++j)
    {
        CmLayer* layer = static_cast<CmLayer*>(root.GetLayerAt(j));
        if (!layer)
            continue;
        const int32_t s = sources[static_cast<size_t>(j)];
        // A layer row without a port, a disconnect or a virtual source takes the signal off that
        // layer, so rows cleared in the model are removed here.
        if (signal_index::IsPortOrDisconnect(s) || s == signal_index::kVirtual)
            signal.SetSourceIndex(layer, s);
        else
            signal.RemoveFromSourceLayer(layer);
        const int32_t t = targets[static_cast<size_t>(j)];
        // The first layer with a target wins. If none has one, SetTargetLayer gets null and -1.
        if (!placement && (signal_index::IsPort(t) || t == signal_index::kVirtual))
        {
            placement = layer;
            placementIndex = t;
        }
    }
    signal.SetTargetLayer(placement, placement ? placementIndex : -1);

    // This comes after the source rows are written, because StoreInto puts emitted tags into the
    // layer infos that exist at that moment.
    pool.StoreInto(signal);

    if (wasTarget && !signal.IsTarget())
    {
        signal.GetState()->Reset();
        // The header is released just when it still points to this signal; one already taken by
        // another signal is left alone.
        if (auto* header = DynamicDowncast<CMatrix_Header>(signal.GetTargetHeader()); header && header->GetSignal() == &signal)
            header->SetSignal(nullptr);
    }
    if (wasSource && !signal.IsSource())
    {
        signal.GetState()->Reset();
        if (auto* header = DynamicDowncast<CMatrix_Header>(signal.GetSourceHeader()); header && header->GetSignal() == &signal)
            header->SetSignal(nullptr);
    }

    // Reflections and overlays are cleared and rebuilt from the model, so entries removed there do
    // not survive in the signal.
    signal.ClearReflections();
    for (size_t n = 1; n < reflectFrom.size(); ++n)
        if (reflectFrom[n] >= 0)
            signal.AddReflection(static_cast<int32_t>(n), reflectFrom[n]);
    signal.ClearOverlays();
    for (size_t n = 1; n < overlayWith.size(); ++n)
        signal.SetOverlay(static_cast<int32_t>(n), overlayWith[n]);
    std::vector<uint32_t>& modes = signal.GetMatchModes();
    modes.assign(std::max<size_t>(match.size(), 1), 0);
    uint32_t matchMask = 0;
    // The mask has 32 bits, so labels from 32 on are left out. With match set on labels 1 and 3
    // the mask is 0x0A.
    for (size_t n = 1; n < match.size() && n < 32; ++n)
    {
        modes[n] = static_cast<uint32_t>(match[n]);
        if (match[n] != 0)
            matchMask |= 1u << n;
    }
    signal.SetMatchMask(matchMask);

    if (name)
    {
        const std::vector<std::string>* patterns = GetPatternLabels(index);
        const std::string pieces = numberText ? *numberText : std::string();
        for (size_t n = 1; n < labelTexts.size(); ++n)
        {
            // The page's own text: the stored label has its blanks collapsed, which would join
            // the "& " mark with the word after it.
            std::string text = labelTexts[n].empty() ? signal.GetLabelOrName(static_cast<int32_t>(n), false) : labelTexts[n];
            if (text.empty())
                continue;
            // Labels 1 and 2 hold 8 characters and label 3 holds 4; the others have no limit.
            const int32_t limit = n == 1 || n == 2 ? 8 : n == 3 ? 4 : 0;
            const std::string replacement = patterns && n < patterns->size() ? (*patterns)[n] : std::string();
            FillLabelPlaceholders(text, pieces, replacement);
            signal.SetLabel(static_cast<int32_t>(n), FillAmpersand(text, *name, limit));
        }
    }

    signal.SetTallyEnable(tally.enable);
    signal.SetPassMask(tally.right);
    signal.SetFeedbackMask(tally.left);
    signal.SetStaticTally(tally.statics);
    for (size_t n = 0; n < tally.typeNames.size(); ++n)
        root.SetTallyTypeName(static_cast<int32_t>(n), tally.typeNames[n]);

    signal.RebindSlots();
    root.ReleaseSignalVBits(&signal);
    CComponentList<matrix_element::Signal>& tieLines = root.GetTieLineSignals();
    // The tie line list follows the type: a tie line is entered once, and any other type is taken
    // out, which also covers a signal that was a tie line before this edit.
    if (type == 2)
    {
        if (!tieLines.Contains(&signal))
            tieLines.AddTail(&signal);
    }
    else
        tieLines.Remove(&signal);
    signal.RebuildLabelMasks();
    signal.InvalidateKeyBitmaps();
}

// Stores the four editor pictures in the signal. A blank editor stores null, which removes the
// picture the signal had. A text takes precedence over the number; an empty text with number -1
// leaves the editor's own number unchanged.
void SignalEditModel::StoreKeyPictures(CMatrix& root, CmSignal& signal, int32_t number, const std::string& text)
{
    signal.InvalidateKeyBitmaps();
    for (int which = 0; which < 4; ++which)
    {
        CLcdPictureEditorModel& editor = m_Pictures[static_cast<size_t>(which)];
        // The index has to follow the order of ESignalPicture: small outputs, small inputs, large
        // outputs, large inputs. Index 3 is therefore the 64 x 32 picture of the inputs.
        const int32_t size = which < 2 ? eeLcdPicture_36x24 : eeLcdPicture_64x32;
        const bool outputs = which % 2 == 0;
        CAsset_LcdButtonBitmap* picture = nullptr;
        if (!editor.IsBlank())
        {
            if (!text.empty())
                editor.SetNumberText(text);
            else if (number != -1)
                editor.SetNumber(number, false);
            editor.Redraw();
            picture = CAsset_LcdButtonBitmap::Create(&root.GetCommissioner(), size);
            if (picture)
                editor.StoreInto(picture);
        }
        if (outputs)
            signal.SetUserSourcePicture(size, picture);
        else
            signal.SetUserTargetPicture(size, picture);
    }
    signal.InternUserPictures();
}

// Builds the request for a run of new signals. Without names it comes back with no applyPages set.
// The callback holds this model and `root` by reference, so both must outlive it. It has to be
// called once per signal and in order, because it moves the model's ports on: a source at port 4
// gives three signals the ports 4, 5 and 6 and leaves the model at 7.
SNewSignals SignalEditModel::NewSignalsRequest(CMatrix& root)
{
    SNewSignals request;
    request.names = m_Names.names;
    request.texts = m_Names.patternTexts;
    if (request.names.empty())
        return request;
    ExpandLabelPatterns(static_cast<int32_t>(request.names.size()));
    request.applyPages = [this, &root](CmSignal& signal, const std::string& name, const std::string* text,
                                       int32_t number) {
        ApplyToSignal(root, signal, &name, text, number);
        // `number` counts from 0, so the first signal without a pattern text shows "01" on its
        // keys.
        const std::string numberText = text ? GetNumberText(0, *text, number) : signal_edit_model::TwoDigits(number + 1);
        StoreKeyPictures(root, signal, -1, numberText);
        // The next signal takes the next port of every layer it is placed on.
        for (std::vector<int32_t>* indices : {&sources, &targets})
            for (int32_t& n : *indices)
                if (signal_index::IsPort(n))
                    ++n;
    };
    return request;
}

// The model's ports have moved on when the signals are made, so a second call would start behind
// the first run.
CmSignal* SignalEditModel::CreateSignals(CMatrix_Document& document)
{
    return document.NewSignals(NewSignalsRequest(document.GetMatrix()));
}

// Applies the pages to one existing signal. The changes are made under the engine's write lock;
// the document is marked as modified and the views are told after the inner block has released it.
void SignalEditModel::ApplyProperties(CMatrix_Document& document, CmSignal& signal)
{
    CMatrix& root = document.GetMatrix();
    {
        CxLockGuard hold(&g_EngineLock, CxLockGuard::eLockWrite);
        // No name, no number text and index -1 mark a properties edit, so label placeholders stay
        // as typed.
        ApplyToSignal(root, signal, nullptr, nullptr, -1);
        // The editors keep their own numbers: a properties edit shows no number preview.
        StoreKeyPictures(root, signal, -1, {});
        if (CMatrix_ViewInformation* master = document.GetMasterView())
            master->RelinkHeaders();
    }
    signal.SetModified(&signal);
    document.SetModifiedFlag(true);
    document.UpdateAllViews(nullptr, CMatrix_Document::eeHint_SignalsChanged, &signal);
    document.UpdateAllViews(nullptr, CMatrix_Document::eeHint_AfterNewSignals, nullptr);
}
