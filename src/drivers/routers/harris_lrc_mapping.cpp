/*
 * Keeps a two-way numbering of router names in memory and on disk: maps lead from a name to its
 * signal, arrays per layer lead from a number to it. Opening a path shares a live object or loads
 * a new one, layers first because targets and sources attach to layers that exist. Learning a name
 * fills an array slot, then the map, and sets a dirty bit with a time stamp. Ticks watch that
 * stamp and write the sections marked dirty, and a failed write puts the bits back. Shared state
 * changes under one static recursive lock.
 */
#include "drivers/routers/harris_lrc_mapping.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <system_error>
#include <utility>

#include "core/precise_clock.h"
#include "core/trace.h"
#include "drivers/routers/mapping_file_reading.h"
#include "platform/ini_file.h"
#include "platform/text_encoding.h"

using LrcMappingFile = CSerial_XSwitch_Harris_LRC_MappingFile;

namespace {

constexpr char kMapSectionInternal[] = "Internal";
constexpr char kMapSectionLayers[] = "Layers";
constexpr char kMapSectionTargets[] = "Targets";
constexpr char kMapSectionSources[] = "Sources";

// The list owns a reference to each open file, which keeps it alive until its last release.
// Nothing locks here, so callers hold Lock() while they use the vector.
std::vector<std::shared_ptr<LrcMappingFile>>& MapOpenFiles()
{
    static std::vector<std::shared_ptr<LrcMappingFile>> files;
    return files;
}

bool MapSamePathNoCase(const std::string& a, const std::string& b)
{
    // The size test must come first: std::equal reads as many characters of b as a has. The casts
    // keep bytes above 0x7F from reaching tolower as negative values, which is undefined.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

/// Reads a decimal number (an optional "-" and digits) at pos.
std::optional<int64_t> MapReadNumber(std::string_view text, std::size_t& pos)
{
    int64_t value = 0;
    const char* first = text.data() + pos;
    const char* last = text.data() + text.size();
    // from_chars takes no leading blank or "+", and leading zeros are fine: "0012" gives 12. On
    // failure pos stays where it was.
    const auto [end, ec] = std::from_chars(first, last, value);
    if (ec != std::errc() || end == first)
        return std::nullopt;
    // The count is of characters, sign and leading zeros included, so twelve pass and thirteen do
    // not.
    if (end - first > 12)
        return std::nullopt;  // far past any bound
    pos += static_cast<std::size_t>(end - first);
    return value;
}

/// The name of an entry's value: between a double quote and the next one, which ends the value
/// (a value cut before its closing quote is no name).
std::optional<std::string> MapReadQuotedName(std::string_view text, std::size_t pos)
{
    if (pos >= text.size() || text[pos] != '"')
        return std::nullopt;
    ++pos;
    const std::size_t close = text.find('"', pos);
    // The closing quote must be the last character, so text after it makes the entry unreadable.
    // An empty pair of quotes does parse, as an empty name, which Load() then skips without
    // reporting damage.
    if (close == std::string_view::npos || close + 1 != text.size())
        return std::nullopt;
    return platform::Cp1252ToUtf8(text.substr(pos, close - pos));
}

/// The disconnected state of a layer's sources: "layer.0000=disconnect".
bool MapIsDisconnectEntry(std::string_view entry)
{
    const std::size_t equals = entry.find('=');
    // Only the value is compared; the key before "=" is not looked at.
    return equals != std::string_view::npos && entry.substr(equals + 1) == "disconnect";
}

/// "number=" "name" (section Layers) or "layer.number=" "name" (Targets, Sources).
struct SMapEntry
{
    int64_t layer = 0;
    int64_t number = 0;
    std::string name;
};
// Reads strictly from left to right, with no blanks allowed around "." or "=". With a layer,
// 02.0015="CAM 1" gives layer 2, number 15 and the name CAM 1; without one, 02="V" gives number 2
// and leaves layer at 0. Ranges are not checked here, negative numbers included; that is left to
// Load().
std::optional<SMapEntry> MapParseEntry(std::string_view entry, bool withLayer)
{
    SMapEntry parsed;
    std::size_t pos = 0;
    if (withLayer)
    {
        const std::optional<int64_t> layer = MapReadNumber(entry, pos);
        if (!layer || pos >= entry.size() || entry[pos] != '.')
            return std::nullopt;
        parsed.layer = *layer;
        ++pos;
    }
    const std::optional<int64_t> number = MapReadNumber(entry, pos);
    if (!number || pos >= entry.size() || entry[pos] != '=')
        return std::nullopt;
    std::optional<std::string> name = MapReadQuotedName(entry, pos + 1);
    if (!name)
        return std::nullopt;
    parsed.number = *number;
    parsed.name = std::move(*name);
    return parsed;
}

std::string MapQuoted(const std::string& name) { return "\"" + platform::Utf8ToCp1252(name) + "\""; }

std::string MapKey(int layer, std::size_t number)
{
    char key[32];
    // The widths are minimums: layer 3 with number 12 gives "03.0012", while number 12345 keeps
    // its five digits. MapReadNumber() does not depend on the width, so both read back.
    std::snprintf(key, sizeof key, "%02d.%04zu", layer, number);
    return key;
}

}  // namespace

// ---- Layer --------------------------------------------------------------------------------------

int32_t LrcMappingFile::Layer::AddTarget(const SignalPtr& signal)
{
    // A signal already in this layer just gets its number back. One that sits in another layer is
    // not moved, because SetTargetAt() refuses it, and the number returned is the one it has
    // there.
    if (signal->GetTargetLayer().get() != this)
    {
        // The size is the next free number, so the highest one given is kMaxSignals - 1, or 65534.
        if (m_Targets.size() >= static_cast<std::size_t>(kMaxSignals))
            return -1;
        SetTargetAt(signal, static_cast<int32_t>(m_Targets.size()));
    }
    return signal->m_TargetNumber;
}

void LrcMappingFile::Layer::SetTargetAt(const SignalPtr& signal, int32_t n)
{
    if (signal->GetTargetLayer() || n < 0 || n >= kMaxSignals)
        return;
    // Growing the array leaves null slots below n when numbers were skipped. They are kept,
    // because closing a gap would change the number of every signal after it.
    if (static_cast<std::size_t>(n) >= m_Targets.size())
        m_Targets.resize(static_cast<std::size_t>(n) + 1);
    m_Targets[static_cast<std::size_t>(n)] = signal;
    // The link back is weak since the layer already owns the signal; two strong pointers would
    // keep both alive forever. It needs the layer to be held by a shared_ptr, as CreateLayer()
    // does.
    signal->m_TargetLayer = weak_from_this();
    signal->m_TargetNumber = n;
}

int32_t LrcMappingFile::Layer::AddSource(const SignalPtr& signal)
{
    if (signal->GetSourceLayer().get() != this)
    {
        // An empty array has size 0, but slot 0 is reserved, so the first source gets 1. Placing
        // it grows the array to two slots, and the next source gets 2.
        const std::size_t next = std::max<std::size_t>(m_Sources.size(), 1);
        if (next >= static_cast<std::size_t>(kMaxSignals))
            return -1;
        SetSourceAt(signal, static_cast<int32_t>(next));
    }
    return signal->m_SourceNumber;
}

void LrcMappingFile::Layer::SetSourceAt(const SignalPtr& signal, int32_t n)
{
    if (n == 0)
        n = 1;
    if (signal->GetSourceLayer() || n < 0 || n >= kMaxSignals)
        return;
    if (static_cast<std::size_t>(n) >= m_Sources.size())
        m_Sources.resize(static_cast<std::size_t>(n) + 1);
    m_Sources[static_cast<std::size_t>(n)] = signal;
    signal->m_SourceLayer = weak_from_this();
    signal->m_SourceNumber = n;
}

LrcMappingFile::SignalPtr LrcMappingFile::Layer::GetTargetAt(int32_t n) const
{
    // Null stands both for a number outside the array and for a gap inside it, so callers test the
    // result in either case.
    return n >= 0 && static_cast<std::size_t>(n) < m_Targets.size() ? m_Targets[static_cast<std::size_t>(n)] : nullptr;
}

LrcMappingFile::SignalPtr LrcMappingFile::Layer::GetSourceAt(int32_t n) const
{
    return n >= 0 && static_cast<std::size_t>(n) < m_Sources.size() ? m_Sources[static_cast<std::size_t>(n)] : nullptr;
}

// ---- the open files -----------------------------------------------------------------------------

std::recursive_mutex& LrcMappingFile::Lock()
{
    // The lock is recursive because the methods nest: GetOrCreateSignal() holds it while it calls
    // GetOrCreateLayer(), which calls CreateLayer(), which calls MarkDirty(), and each locks
    // again.
    static std::recursive_mutex lock;
    return lock;
}

std::shared_ptr<LrcMappingFile> LrcMappingFile::Open(const std::filesystem::path& path)
{
    // Held across the search, the load and the insertion, so a second opener of the same path
    // waits and then finds the loaded object instead of making another with its own numbering.
    std::lock_guard hold(Lock());
    for (const std::shared_ptr<LrcMappingFile>& file : MapOpenFiles())
        if (MapSamePathNoCase(file->m_Path.string(), path.string()))
        {
            file->Acquire();
            return file;
        }
    // A new object starts with an acquire count of 1, which is the caller's, so Acquire() is not
    // called here. Each successful Open() is balanced by one Release().
    auto file = std::make_shared<LrcMappingFile>(path);
    file->Load();
    MapOpenFiles().push_back(file);
    return file;
}

std::optional<std::filesystem::path> LrcMappingFile::PathFor(const std::filesystem::path& folder, std::string_view identifier)
{
    if (identifier.empty())
        return folder / "Harris-LRC.ini";
    const bool control = std::any_of(identifier.begin(), identifier.end(),
                                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
    // Two dots are refused anywhere, so "a..b" gives no path either. A plain identifier such as
    // "east" gives Harris-LRC-east.ini.
    if (control || identifier.find_first_of("/\\") != std::string_view::npos ||
        identifier.find("..") != std::string_view::npos)
        return std::nullopt;
    return folder / ("Harris-LRC-" + std::string(identifier) + ".ini");
}

std::size_t LrcMappingFile::OpenCount()
{
    std::lock_guard hold(Lock());
    return MapOpenFiles().size();
}

LrcMappingFile::CSerial_XSwitch_Harris_LRC_MappingFile(std::filesystem::path path) : m_Path(std::move(path))
{
    TraceHighlighted("\v$$$$ allocated mapping file %s\v", m_Path.c_str());
}

LrcMappingFile::~CSerial_XSwitch_Harris_LRC_MappingFile()
{
    TraceHighlighted("\v$$$$ destroy mapping file %s\v", m_Path.c_str());
}

void LrcMappingFile::Acquire()
{
    std::lock_guard hold(Lock());
    ++m_AcquireCount;
    TraceHighlighted("\v$$$$ acquired mapping file %s\v", m_Path.c_str());
}

void LrcMappingFile::Release()
{
    std::lock_guard hold(Lock());
    TraceHighlighted("\v$$$$ release mapping file %s\v", m_Path.c_str());
    // A release beyond the last one changes nothing, so the count does not go below zero.
    if (m_AcquireCount <= 0)
        return;
    if (--m_AcquireCount > 0)
        return;
    if (m_DirtyBits != 0)
        Save();  // the last user leaves: nothing pending is lost
    // Saving comes before leaving the list, both under the lock, so a later Open() of this path
    // reads the file after that save. The erase drops the list's reference; the caller must still
    // hold its own, as the mapping class does with m_File, or the object would be destroyed inside
    // this call.
    auto& files = MapOpenFiles();
    files.erase(std::remove_if(files.begin(), files.end(), [this](const auto& file) { return file.get() == this; }),
                files.end());
}

// ---- look-ups and learning ----------------------------------------------------------------------

LrcMappingFile::LayerPtr LrcMappingFile::GetLayerByNumber(int32_t number) const
{
    std::lock_guard hold(Lock());
    return number >= 0 && static_cast<std::size_t>(number) < m_LayersByNumber.size()
               ? m_LayersByNumber[static_cast<std::size_t>(number)]
               : nullptr;
}

const char* LrcMappingFile::RefuseName(const std::string& name)
{
    if (name.empty())
        return "empty";
    if (name.size() > kMaxNameBytes)
        return "longer than 1024 bytes";
    // A quote inside a name would end the value early when the file is read, and a line break
    // would split the entry. Bytes from 0x80 up pass, so UTF-8 names are accepted, and the length
    // limit counts bytes, not characters.
    for (const char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '"')
            return "a control character or double quote";
    return nullptr;
}

LrcMappingFile::LayerPtr LrcMappingFile::GetOrCreateLayer(const std::string& name)
{
    std::lock_guard hold(Lock());
    // Known names are found before the checks, so the refusals below concern new names only.
    if (auto found = m_LayersByName.find(name); found != m_LayersByName.end())
        return found->second;
    if (const char* why = RefuseName(name))
    {
        TraceHighlighted("\v$$$$ mapping file %s: channel name refused (%s)\v", m_Path.c_str(), why);
        return nullptr;
    }
    if (m_LayersByNumber.size() >= static_cast<std::size_t>(kMaxLayers))
    {
        TraceHighlighted("\v$$$$ mapping file %s: no layer number left for channel \"%s\"\v", m_Path.c_str(),
                         name.c_str());
        return nullptr;
    }
    // The next number is the array size, not the count of layers: with only layers 0 and 5 loaded
    // the size is 6, and the new layer gets 6.
    return CreateLayer(static_cast<int32_t>(m_LayersByNumber.size()), name);
}

// Serves both learning and loading. It marks the layers dirty in either case, which is why Load()
// clears the bits when it is done.
LrcMappingFile::LayerPtr LrcMappingFile::CreateLayer(int32_t number, const std::string& name)
{
    std::lock_guard hold(Lock());
    if (number < 0 || number >= kMaxLayers)
        return nullptr;
    auto layer = std::make_shared<Layer>(number, name);
    m_LayersByName[name] = layer;
    if (static_cast<std::size_t>(number) >= m_LayersByNumber.size())
        m_LayersByNumber.resize(static_cast<std::size_t>(number) + 1);
    m_LayersByNumber[static_cast<std::size_t>(number)] = layer;
    MarkDirty(kLayersChanged);
    return layer;
}

LrcMappingFile::SignalPtr LrcMappingFile::FindTarget(const std::string& name) const
{
    std::lock_guard hold(Lock());
    const auto found = m_TargetsByName.find(name);
    return found == m_TargetsByName.end() ? nullptr : found->second;
}

LrcMappingFile::SignalPtr LrcMappingFile::FindSource(const std::string& name) const
{
    std::lock_guard hold(Lock());
    const auto found = m_SourcesByName.find(name);
    return found == m_SourcesByName.end() ? nullptr : found->second;
}

int32_t LrcMappingFile::GetOrCreateSignal(const std::string& name, const std::string& channel, bool source)
{
    std::lock_guard hold(Lock());
    auto& byName = source ? m_SourcesByName : m_TargetsByName;
    // The channel plays no part once the name is known: the number returned belongs to the layer
    // the name was first placed in. A caller that needs that layer gets it from the signal through
    // FindTarget() or FindSource().
    if (auto found = byName.find(name); found != byName.end())
        return source ? found->second->GetSourceNumber() : found->second->GetTargetNumber();
    // The name is checked before the channel is looked up, so a refused name does not leave a new,
    // empty layer behind.
    if (const char* why = RefuseName(name))
    {
        TraceHighlighted("\v$$$$ mapping file %s: %s name refused (%s)\v", m_Path.c_str(), source ? "source" : "destination", why);
        return -1;
    }
    const LayerPtr layer = GetOrCreateLayer(channel);
    if (!layer)
        return -1;
    auto signal = std::make_shared<Signal>(name);
    const int32_t number = source ? layer->AddSource(signal) : layer->AddTarget(signal);
    if (number < 0)
        return -1;
    // The name enters the map only once it has a number. When the layer is full nothing is
    // recorded, and the next request for the name goes through the same steps again.
    byName[name] = signal;
    MarkDirty(source ? kSourcesChanged : kTargetsChanged);
    return number;
}

int32_t LrcMappingFile::GetOrCreateTarget(const std::string& name, const std::string& channel)
{
    return GetOrCreateSignal(name, channel, false);
}

int32_t LrcMappingFile::GetOrCreateSource(const std::string& name, const std::string& channel)
{
    return GetOrCreateSignal(name, channel, true);
}

void LrcMappingFile::LoadSignal(int32_t layer, int32_t number, const std::string& name, bool source)
{
    std::lock_guard hold(Lock());
    const LayerPtr owner = GetLayerByNumber(layer);
    // Sources start at 1 here because SetSourceAt() would turn a 0 into 1 and take the slot of the
    // real first source. Entries of a layer that was not loaded are dropped before the map is
    // touched.
    if (!owner || number < (source ? 1 : 0) || number >= kMaxSignals)
        return;
    // A name listed twice in one section resolves to its later entry, while both slots stay
    // filled. With X at 1 and at 3, look-ups give 3 and the next new name gets 4.
    auto signal = std::make_shared<Signal>(name);
    (source ? m_SourcesByName : m_TargetsByName)[name] = signal;
    source ? owner->SetSourceAt(signal, number) : owner->SetTargetAt(signal, number);
}

void LrcMappingFile::LoadTarget(int32_t layer, int32_t number, const std::string& name) { LoadSignal(layer, number, name, false); }

void LrcMappingFile::LoadSource(int32_t layer, int32_t number, const std::string& name) { LoadSignal(layer, number, name, true); }

void LrcMappingFile::MarkDirty(uint32_t bits)
{
    std::lock_guard hold(Lock());
    // Each change restarts the delay. The stamp is atomic so that OnTick() can look at it without
    // the lock.
    m_ChangeStamp.store(GetPreciseTime());
    m_DirtyBits |= bits;
}

uint32_t LrcMappingFile::GetDirtyBits() const
{
    std::lock_guard hold(Lock());
    return m_DirtyBits;
}

int32_t LrcMappingFile::GetAcquireCount() const
{
    std::lock_guard hold(Lock());
    return m_AcquireCount;
}

std::size_t LrcMappingFile::GetLayerArraySize() const
{
    std::lock_guard hold(Lock());
    // Gaps count too: this is the highest layer number plus one, not the number of layers.
    return m_LayersByNumber.size();
}

// ---- the file -----------------------------------------------------------------------------------

void LrcMappingFile::Load()
{
    std::lock_guard hold(Lock());
    // Reading never writes the file: the "Version" and every section are written by the first
    // save. The folder is made for it.
    std::error_code folder;
    // The error code form keeps a failure from throwing, and the result is not used: loading goes
    // on either way.
    std::filesystem::create_directories(m_Path.parent_path(), folder);
    mapping_file_reading::SRead read = mapping_file_reading::ReadIniEntries(
        m_Path, {kMapSectionInternal, kMapSectionLayers, kMapSectionTargets, kMapSectionSources});
    const auto entriesOf = [&](const char* section, bool withLayer) {
        std::vector<std::pair<SMapEntry, std::size_t>> parsed;
        for (const mapping_file_reading::SEntry& entry : read.Section(section))
        {
            // An entry that does not parse is damage, except for a "disconnect" value in Sources,
            // where it is the normal form of slot 0. The section is compared as a string_view so
            // that the text counts, not the pointer.
            if (auto value = MapParseEntry(entry.entry, withLayer))
                parsed.emplace_back(std::move(*value), entry.line);
            else if (!MapIsDisconnectEntry(entry.entry) || section != std::string_view(kMapSectionSources))
                read.Damage(entry.line, "is cut or garbled", entry.entry);
        }
        return parsed;
    };
    // Numbers and names past the bounds are skipped, not damage: the file stays as it is.
    const auto fits = [](const SMapEntry& entry, int64_t layers, int64_t first) {
        // The checks run on 64-bit values before the casts to int32_t below. A number like
        // 4294967296 is short enough to parse, and a cast without this check would turn it into 0.
        return entry.layer >= 0 && entry.layer < layers && entry.number >= first && entry.number < kMaxSignals &&
               !entry.name.empty() && entry.name.size() <= kMaxNameBytes;
    };
    // Entries of this section carry no layer part, so their layer is 0 and the bound of 1 lets
    // them through; the layer's own number is tested against kMaxLayers.
    for (const auto& [layer, line] : entriesOf(kMapSectionLayers, false))
        if (fits(layer, 1, 0) && layer.number < kMaxLayers)
            CreateLayer(static_cast<int32_t>(layer.number), layer.name);
    for (const auto& [target, line] : entriesOf(kMapSectionTargets, true))
        if (fits(target, kMaxLayers, 0))
            LoadTarget(static_cast<int32_t>(target.layer), static_cast<int32_t>(target.number), target.name);
    for (const auto& [source, line] : entriesOf(kMapSectionSources, true))
        if (fits(source, kMaxLayers, 1))
            LoadSource(static_cast<int32_t>(source.layer), static_cast<int32_t>(source.number), source.name);
    // CreateLayer() has set the layer bit and the stamp by now. Without this reset, merely opening
    // an intact file would lead to a save on a later tick.
    m_DirtyBits = 0;
    m_ChangeStamp.store(0);
    if (read.damage.empty())
        return;
    // Kept aside before anything writes; then a new file of what parsed keeps the numbers. A file
    // that could not be kept aside is never written.
    if (mapping_file_reading::SayAndKeepAside(m_Path, read.damage).empty())
        m_NeverSave = true;
    else
        MarkDirty(kLayersChanged | kTargetsChanged | kSourcesChanged);
}

// Walks the arrays, so it needs the lock that Save() holds. Source slots of null, "CAM 1", null,
// "CAM 3" in layer 0 give 00.0000 = disconnect, then 00.0001 and 00.0003 with their names, then
// the separator. The gap at 2 writes no line, and the explicit numbers keep it on reading. A layer
// without signals writes nothing at all, not even the disconnect line.
std::vector<std::string> LrcMappingFile::BuildSignalSection(bool sources)
{
    std::vector<std::string> lines;
    for (const LayerPtr& layer : m_LayersByNumber)
    {
        if (!layer)
            continue;
        const std::vector<SignalPtr>& signals = sources ? layer->GetSources() : layer->GetTargets();
        bool any = false;
        for (std::size_t n = 0; n < signals.size(); ++n)
        {
            if (!signals[n])
                continue;
            if (sources && !any)
                lines.push_back(MapKey(layer->GetNumber(), 0) + " = disconnect");
            any = true;
            lines.push_back(MapKey(layer->GetNumber(), n) + " = " + MapQuoted(signals[n]->GetName()));
        }
        if (any)
            lines.emplace_back(" ");
    }
    return lines;
}

bool LrcMappingFile::Save()
{
    std::lock_guard hold(Lock());
    // The bits are taken out before the write and the stamp is cleared, so ticks stop asking for a
    // save. The local copy decides which sections are written and is what a failure puts back.
    const uint32_t bits = std::exchange(m_DirtyBits, 0);
    m_ChangeStamp.store(0);
    if (bits == 0)
        return true;
    // Reports success with the bits already cleared, so ticks do not keep retrying; what was
    // learned since then lives in memory only.
    if (m_NeverSave)
        return true;  // the damaged file is still in its place
    platform::IniFile file(m_Path);
    const std::error_code ec = file.Update([&](platform::IniDocument& document) -> std::error_code {
        if (auto failed = document.Set(kMapSectionInternal, "Version", "1"))
            return failed;
        // Layers are set key by key, 5 becoming "05", whereas Targets and Sources are rebuilt as a
        // whole from the arrays.
        if (bits & kLayersChanged)
            for (const LayerPtr& layer : m_LayersByNumber)
                if (layer)
                {
                    char key[16];
                    std::snprintf(key, sizeof key, "%02d", layer->GetNumber());
                    if (auto failed = document.Set(kMapSectionLayers, key, MapQuoted(layer->GetName())))
                        return failed;
                }
        if (bits & kTargetsChanged)
            if (auto failed = document.ReplaceSectionText(kMapSectionTargets, BuildSignalSection(false)))
                return failed;
        if (bits & kSourcesChanged)
            if (auto failed = document.ReplaceSectionText(kMapSectionSources, BuildSignalSection(true)))
                return failed;
        return {};
    });
    if (!ec)
        return true;
    // Keep the changes and try again after the save delay.
    TraceHighlighted("\v$$$$ mapping file %s not saved (%s), tried again later\v", m_Path.c_str(), ec.message().c_str());
    // Marking dirty again also sets a new stamp, so the next try waits the full delay instead of
    // coming on the very next tick.
    MarkDirty(bits);
    return false;
}

void LrcMappingFile::OnTick(uint32_t /*elapsedMs*/)
{
    const auto due = [this] {
        // The stamp is read once, so the test for 0 and the subtraction use the same value even if
        // another thread changes it in between.
        const uint64_t stamp = m_ChangeStamp.load();
        return stamp != 0 && GetPreciseTime() - stamp > kSaveDelayMs * kTicksPerMillisecond;
    };
    // The first test runs without the lock, so idle ticks do not wait for another driver's file
    // access.
    if (!due())
        return;
    std::lock_guard hold(Lock());
    if (due())  // another user of the file may have saved meanwhile
        Save();
}

// ---- Mapping ------------------------------------------------------------------------------------

using LrcMapping = CSerial_XSwitch_Harris_LRC_Mapping;

// These calls only pass on to the shared file, which locks for each call by itself. A caller that
// needs two of them to see the same state takes Lock() around both, which works because it is
// recursive.
LrcMappingFile::LayerPtr LrcMapping::GetLayerByNumber(int32_t number) const { return m_File->GetLayerByNumber(number); }
LrcMappingFile::LayerPtr LrcMapping::GetOrCreateLayer(const std::string& name) { return m_File->GetOrCreateLayer(name); }
LrcMappingFile::SignalPtr LrcMapping::FindTarget(const std::string& name) const { return m_File->FindTarget(name); }
LrcMappingFile::SignalPtr LrcMapping::FindSource(const std::string& name) const { return m_File->FindSource(name); }
int32_t LrcMapping::GetOrCreateTarget(const std::string& name, const std::string& channel)
{
    return m_File->GetOrCreateTarget(name, channel);
}
int32_t LrcMapping::GetOrCreateSource(const std::string& name, const std::string& channel)
{
    return m_File->GetOrCreateSource(name, channel);
}
