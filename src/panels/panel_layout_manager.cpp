/*
 * Turns a folder of YAML layout files into registered layout definitions and keeps them in a
 * process-wide registry. A rescan lists matching files in name order, builds a node tree for each
 * document from the parser's events, converts that tree into a definition, and publishes it under
 * a key made of three texts. Errors inside a document are thrown as YAML::Exception and caught
 * once per file, so one bad file does not stop the scan. The registry lock guards the list and the
 * definition references, a separate mutex guards the options, and the worker state has its own.
 * Rescans run either directly on the caller's thread or on a worker that is woken by a flag and
 * retired by a generation number.
 */
#include "panels/panel_layout_manager.h"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "app/application.h"
#include "app/user_interface.h"
#include "core/read_write_lock.h"
#include "core/text_compare.h"
#include "core/trace.h"
#include "platform/thread.h"

namespace panel_layout_manager_detail {

// --- the registry --------------------------------------------------------------------------------

struct SRegistry
{
    CxReadWriteLockObject lock;  // the list, the id counter and every definition reference
    std::vector<CPanel_LayoutManager::RegistrationRef> registrations;
    int32_t lastId = 0;
    // Guards only the options, so reading or changing them does not wait for the registry lock. No
    // function here holds both at once.
    std::mutex optionsLock;
    CPanel_LayoutManager::SOptions options;
};

SRegistry& Registry()
{
    static SRegistry* const s_Registry = new SRegistry;  // lives to the end: readers may come late
    return *s_Registry;
}

// --- YAML documents as trees ---------------------------------------------------------------------

/// A node of a parsed document, with its place in the file for error texts. Aliases share the
/// node they name.
struct SNode
{
    enum class EKind
    {
        Null,
        Scalar,
        Sequence,
        Map,
    };
    EKind kind = EKind::Null;
    YAML::Mark mark;
    // Filled for the Scalar kind only; in other kinds it stays empty, so check the kind before
    // reading it.
    std::string scalar;
    /// Sequence items; for a map its keys and values in turn.
    std::vector<std::shared_ptr<const SNode>> items;
};
using NodeRef = std::shared_ptr<const SNode>;

/// Builds one document from the parser's events. An alias may name only a finished node, so a
/// document cannot refer to itself.
class CDocumentBuilder final : public YAML::EventHandler
{
public:
    const NodeRef& Root() const { return m_Root; }

    void OnDocumentStart(const YAML::Mark&) override {}
    void OnDocumentEnd() override {}
    void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override { Add(MakeNode(SNode::EKind::Null, mark), anchor); }
    void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override
    {
        // Collections enter the anchor table in Close(), so an alias placed inside the collection
        // it names finds nothing here and fails. This keeps the trees free of cycles, which would
        // make the shared references leak.
        auto it = m_Anchors.find(anchor);
        if (it == m_Anchors.end())
            throw YAML::Exception(mark, "alias to an unknown or unfinished node");
        // Anchor 0 means "no anchor": the alias attaches the existing node and defines no new
        // name.
        Add(it->second, 0);
    }
    void OnScalar(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor, const std::string& value) override
    {
        // The tag is ignored, so the text alone decides how a scalar is read later. An empty text
        // that arrives here is still a Scalar, not a Null, and NumberOf refuses it either way.
        auto node = MakeNode(SNode::EKind::Scalar, mark);
        node->scalar = value;
        Add(std::move(node), anchor);
    }
    void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                         YAML::EmitterStyle::value) override
    {
        Open(MakeNode(SNode::EKind::Sequence, mark), anchor);
    }
    void OnSequenceEnd() override { Close(); }
    void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor, YAML::EmitterStyle::value) override
    {
        Open(MakeNode(SNode::EKind::Map, mark), anchor);
    }
    void OnMapEnd() override { Close(); }

private:
    struct SOpen
    {
        std::shared_ptr<SNode> node;
        YAML::anchor_t anchor;
    };

    static std::shared_ptr<SNode> MakeNode(SNode::EKind kind, const YAML::Mark& mark)
    {
        auto node = std::make_shared<SNode>();
        node->kind = kind;
        node->mark = mark;
        return node;
    }
    // Hangs a finished or just opened node on the innermost open collection, or makes it the root
    // when none is open. A map receives its key and value events in turn, which gives the key,
    // value, key, value order that Find relies on.
    void Attach(NodeRef node)
    {
        if (m_Open.empty())
            m_Root = std::move(node);
        else
            m_Open.back().node->items.push_back(std::move(node));
    }
    void Add(NodeRef node, YAML::anchor_t anchor)
    {
        if (anchor != 0)
            m_Anchors[anchor] = node;
        Attach(std::move(node));
    }
    void Open(std::shared_ptr<SNode> node, YAML::anchor_t anchor)
    {
        // The node is attached before its contents arrive, which puts it in the right place among
        // its siblings. Its items are added afterwards through the mutable reference kept in
        // m_Open.
        Attach(node);
        m_Open.push_back({std::move(node), anchor});
    }
    void Close()
    {
        if (m_Open.empty())
            return;
        // Only now is the collection complete, so only now may an alias name it.
        if (m_Open.back().anchor != 0)
            m_Anchors[m_Open.back().anchor] = m_Open.back().node;
        m_Open.pop_back();
    }

    NodeRef m_Root;
    // The chain of collections not yet ended, outermost first. It holds the only mutable
    // references to them; everyone else sees const nodes.
    std::vector<SOpen> m_Open;
    std::map<YAML::anchor_t, NodeRef> m_Anchors;
};

[[noreturn]] void Fail(const YAML::Mark& mark, const std::string& what)
{
    // The throw unwinds to ReadFile, which traces it and gives up the rest of that file.
    throw YAML::Exception(mark, what);
}

const char* KindName(SNode::EKind kind)
{
    switch (kind)
    {
    case SNode::EKind::Null:
        return "an empty value";
    case SNode::EKind::Scalar:
        return "a scalar";
    case SNode::EKind::Sequence:
        return "a sequence";
    case SNode::EKind::Map:
        break;
    }
    return "a map";
}

/// The value of `key` in a map node; none when absent. Looking a key up in anything but a map
/// is an error, as is a required key that is absent.
NodeRef Find(const SNode& node, std::string_view key, bool required = false)
{
    if (node.kind != SNode::EKind::Map)
        Fail(node.mark, std::string("operator[] call on ") + KindName(node.kind) + " (key: \"" + std::string(key) + "\")");
    // Keys sit at even indexes with their value right behind, so the second pair is items 2 and 3.
    // The comparison is case-sensitive, the first of several equal keys wins, and keys that are
    // not scalars are passed over.
    for (size_t i = 0; i + 1 < node.items.size(); i += 2)
        if (node.items[i]->kind == SNode::EKind::Scalar && node.items[i]->scalar == key)
            return node.items[i + 1];
    if (required)
        Fail(node.mark, "key not found: \"" + std::string(key) + "\"");
    return nullptr;
}

/// A scalar's text; an empty value gives "".
std::string TextOf(const SNode& node)
{
    if (node.kind == SNode::EKind::Null)
        return {};
    if (node.kind != SNode::EKind::Scalar)
        Fail(node.mark, "bad conversion");
    return node.scalar;
}

/// A decimal scalar as a signed 32-bit number.
int32_t NumberOf(const SNode& node)
{
    if (node.kind != SNode::EKind::Scalar)
        Fail(node.mark, "bad conversion");
    std::string_view text = node.scalar;
    // std::from_chars does not accept a leading plus sign, so it is removed first: "+12" reads as
    // 12.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be used up. "12a" stops before the "a" and fails, "3000000000" fails as
    // out of range for 32 bits, and an empty text fails too.
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        Fail(node.mark, "bad conversion");
    return value;
}

/// The items of a sequence; an empty value has none, any other value is an error.
const std::vector<NodeRef>& ItemsOf(const SNode& node)
{
    // Static because the function returns a reference, which must outlive the call.
    static const std::vector<NodeRef> s_None;
    if (node.kind == SNode::EKind::Null)
        return s_None;
    if (node.kind != SNode::EKind::Sequence)
        Fail(node.mark, std::string("expected a sequence, found ") + KindName(node.kind));
    return node.items;
}

/// Manufacturer, name and variant: a text beginning with "~" counts as absent.
std::string KeyPartOf(const SNode& document, std::string_view key)
{
    // An absent key and an empty value both end as an empty text, while a sequence or map here
    // makes TextOf throw.
    const NodeRef value = Find(document, key);
    std::string text = value ? TextOf(*value) : std::string();
    return !text.empty() && text.front() == '~' ? std::string() : text;
}

/// The numbers of a "button mapping" or "lamp mapping": a sequence of sequences of numbers,
/// each within 0 .. limit.
std::vector<int32_t> MappingNumbers(const SNode& mapping, int32_t limit, const char* what)
{
    std::vector<int32_t> numbers;
    // Row boundaries are dropped; a position is simply the running index over all rows. For
    // example [[7, 8], [9]] gives 7, 8, 9 at positions 0, 1 and 2.
    for (const NodeRef& row : ItemsOf(mapping))
        for (const NodeRef& item : ItemsOf(*row))
        {
            const int32_t number = NumberOf(*item);
            // ReadButtonMapping uses these numbers as indexes and sizes its tables by the largest
            // one. The lower bound keeps the indexes valid and the upper bound keeps the tables
            // small.
            if (number < 0 || number > limit)
                Fail(item->mark, std::string(what) + " number " + std::to_string(number) + " outside 0 to " +
                                     std::to_string(limit));
            // Checked before the append, so exactly kMaxListEntries numbers are still accepted.
            // The file size alone does not bound this list, because aliases can repeat a row many
            // times.
            if (numbers.size() >= CPanel_LayoutManager::kMaxListEntries)
                Fail(item->mark, std::string(what) + " with more than " +
                                     std::to_string(CPanel_LayoutManager::kMaxListEntries) + " positions");
            numbers.push_back(number);
        }
    return numbers;
}

// Unknown content is not an error: the display keeps its text and gets kind 0.
int32_t ContentKindOf(std::string_view content)
{
    if (EqualsNoCase(content, "SelectedTarget"))
        return 1;
    if (EqualsNoCase(content, "SelectedSource"))
        return 2;
    if (EqualsNoCase(content, "ConnectedSource"))
        return 3;
    return 0;
}

// Each key is optional and leaves its default when absent. A key that is present but has no value
// differs by type: "rows", "columns" and "size" then fail in NumberOf, while "map" just gives no
// lines.
void ReadLayoutPart(const SNode& layout, CPanel_LayoutManager::LayoutDefinition& definition)
{
    // The grid pair is columns first, so the rows go into second.
    if (const NodeRef rows = Find(layout, "rows"))
        definition.grid.second = NumberOf(*rows);
    if (const NodeRef columns = Find(layout, "columns"))
        definition.grid.first = NumberOf(*columns);
    if (const NodeRef size = Find(layout, "size"))
        definition.keySize.first = NumberOf(*size);
    if (const NodeRef map = Find(layout, "map"))
    {
        size_t bytes = 0;
        for (const NodeRef& line : ItemsOf(*map))
        {
            std::string text = TextOf(*line);
            // The extra 1 stands for a line end, so empty lines count towards the limit as well.
            // The sum is needed because aliases can repeat one long line.
            bytes += text.size() + 1;
            if (definition.map.size() >= CPanel_LayoutManager::kMaxListEntries ||
                bytes > CPanel_LayoutManager::kMaxFileBytes)
                Fail(line->mark, "map longer than the file limit");
            definition.map.push_back(std::move(text));
        }
    }
}

void ReadDisplays(const SNode& displays, CPanel_LayoutManager::LayoutDefinition& definition)
{
    for (const NodeRef& entry : ItemsOf(displays))
    {
        if (definition.displays.size() >= CPanel_LayoutManager::kMaxListEntries)
            Fail(entry->mark, "more displays than the limit");
        auto display = std::make_shared<CPanel_LayoutManager::Display>();
        // With required set, Find throws instead of returning null, so the result can be
        // dereferenced directly.
        display->number = NumberOf(*Find(*entry, "display", true));
        display->content = TextOf(*Find(*entry, "content", true));
        display->contentKind = ContentKindOf(display->content);
        TracePlain("\v  - %d - %s\v", display->number, display->content.c_str());
        definition.displays.push_back(std::move(display));
    }
}

// Builds both directions of the mapping; the numbers must already be checked as not negative.
// Numbers 3, 1, 3 give a highest of 3 and tables of 4 entries: positionOfButton becomes -1, 1, -1,
// 2 and lampAtPosition becomes 3, 1, 3, -1. A number used twice keeps its last position, here 2
// for button 3. An empty list gives both tables a single -1.
void ReadButtonMapping(const std::vector<int32_t>& numbers, CPanel_LayoutManager::LayoutDefinition& definition)
{
    int32_t highest = 0;
    for (int32_t n : numbers)
        highest = std::max(highest, n);
    const size_t size = static_cast<size_t>(highest) + 1;
    definition.positionOfButton.assign(size, -1);
    // More positions than numbers (a number used twice): the lamp table grows to hold them.
    definition.lampAtPosition.assign(std::max(size, numbers.size()), -1);
    for (size_t p = 0; p < numbers.size(); ++p)
    {
        const int32_t n = numbers[p];
        definition.lampAtPosition[p] = n;
        definition.positionOfButton[static_cast<size_t>(n)] = static_cast<int32_t>(p);
        definition.highestNumber = std::max(definition.highestNumber, n);
    }
}

/// One document: registered under its key with a new definition.
void ReadDocument(const SNode& document, const std::string& fileName, int32_t numberLimit)
{
    const std::string manufacturer = KeyPartOf(document, "manufacturer");
    const std::string name = KeyPartOf(document, "name");
    const std::string variant = KeyPartOf(document, "variant");
    // A missing manufacturer or name skips just this document: nothing is thrown, so ReadFile goes
    // on with the next one. The variant may stay empty.
    if (manufacturer.empty())
    {
        TracePlain("\v >> ~CA%s Error: Missing panel manufacturer\v", fileName.c_str());
        return;
    }
    if (name.empty())
    {
        TracePlain("\v >> ~CA%s Error: Missing panel name\v", fileName.c_str());
        return;
    }
    // The registration is made before the contents are read. If a later part throws, the key stays
    // registered with its former definition, or with none if it is new.
    const CPanel_LayoutManager::RegistrationRef registration =
        CPanel_LayoutManager::FindOrAddRegistration(CPanel_LayoutManager::MakeKey(manufacturer, name, variant));
    auto definition = std::make_shared<CPanel_LayoutManager::LayoutDefinition>();
    if (const NodeRef layout = Find(document, "layout"))
        ReadLayoutPart(*layout, *definition);
    if (const NodeRef displays = Find(document, "displays"))
        ReadDisplays(*displays, *definition);
    // Buttons must be read before lamps: ReadButtonMapping fills the lamp table from the button
    // numbers, and would overwrite a lamp mapping read earlier.
    if (const NodeRef buttons = Find(document, "button mapping"))
        ReadButtonMapping(MappingNumbers(*buttons, numberLimit, "button"), *definition);
    if (const NodeRef lamps = Find(document, "lamp mapping"))
    {
        const std::vector<int32_t> numbers = MappingNumbers(*lamps, numberLimit, "lamp");
        for (int32_t n : numbers)
            definition->highestNumber = std::max(definition->highestNumber, n);
        // A lamp mapping with numbers replaces the derived table as a whole, length included. An
        // empty one leaves the table made from the buttons.
        if (!numbers.empty())
            definition->lampAtPosition = numbers;
    }
    // Published only when the whole document has been read, so readers do not see a half-filled
    // definition. From here on it is shared as const.
    registration->SetDefinition(std::move(definition));
}

/// Every "yaml-cpp" of the library's message replaced by the file name.
std::string WithFileName(std::string message, const std::string& fileName)
{
    constexpr std::string_view kLibrary = "yaml-cpp";
    // The search resumes behind the inserted name. Starting at the same place would loop forever
    // with a file name that itself contains "yaml-cpp".
    for (size_t at = message.find(kLibrary); at != std::string::npos; at = message.find(kLibrary, at + fileName.size()))
        message.replace(at, kLibrary.size(), fileName);
    return message;
}

/// A file that could not be read: traced, and shown to the user without waiting for an answer.
void ReportFileError(const std::string& fileName, const std::string& reason)
{
    TracePlain("\v >> ~CA%s Error: %s\v", fileName.c_str(), reason.c_str());
    CApplication* app = GetApp();
    IUserInterface* ui = app ? app->GetUserInterface() : nullptr;
    if (!ui)
        return;
    SUserMessage message;
    message.title = "Panel Layouts";
    message.text = "The panel layout file \"" + fileName + "\" could not be read: " + reason;
    message.icon = EMessageIcon::Exclamation;
    // The message is captured by value because the closure may run after this function has
    // returned.
    ui->Post([ui, message] { ui->ShowMessage(message); });
}

/// The bytes of a layout file; false when it cannot be opened (nothing to say) or was refused.
bool ReadFileBytes(const std::filesystem::path& path, const std::string& fileName, std::string& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::error_code error;
    // Refuses an oversized file before reading it. If the size cannot be determined, the check is
    // left to the bounded read below.
    const uintmax_t size = std::filesystem::file_size(path, error);
    if (!error && size > CPanel_LayoutManager::kMaxFileBytes)
    {
        ReportFileError(fileName, "larger than 1 MiB (" + std::to_string(size) + " bytes)");
        return false;
    }
    // One byte more than the limit is requested, so a file that grew after the size check still
    // shows up: 1048577 bytes received means too large.
    bytes.resize(CPanel_LayoutManager::kMaxFileBytes + 1);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A shorter file sets the end and fail flags, which is the normal case; only bad() signals a
    // real read error. gcount() then gives the true length.
    if (in.bad())
    {
        ReportFileError(fileName, "read error");
        return false;
    }
    bytes.resize(static_cast<size_t>(in.gcount()));
    if (bytes.size() > CPanel_LayoutManager::kMaxFileBytes)
    {
        ReportFileError(fileName, "larger than 1 MiB");
        return false;
    }
    return true;
}

/// Every document of one file, until the first error.
void ReadFile(const std::filesystem::path& path, const std::string& fileName, int32_t numberLimit)
{
    std::string bytes;
    if (!ReadFileBytes(path, fileName, bytes))
        return;
    std::istringstream stream(std::move(bytes));
    try
    {
        YAML::Parser parser(stream);
        for (;;)
        {
            // A fresh builder for each document, so anchors and open collections do not carry over
            // to the next.
            CDocumentBuilder builder;
            if (!parser.HandleNextDocument(builder))
                break;
            if (builder.Root())
                ReadDocument(*builder.Root(), fileName, numberLimit);
        }
    }
    catch (const YAML::Exception& e)
    {
        // Definitions from earlier documents of the file stay registered. Exceptions of other
        // types are not caught here and leave Rescan.
        TracePlain("\v >> ~CA%s\v", WithFileName(e.what(), fileName).c_str());
    }
}

/// The layout files of the folder in name order: regular files whose name holds the marker
/// after its first character.
std::vector<std::string> ListLayoutFiles(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    // The error-code forms do not throw: a missing folder gives an empty list, and an error on the
    // way ends the loop with the names found so far.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    {
        const std::string name = it->path().filename().string();
        std::error_code kindError;
        // The search starts at index 1, so a file named just ".layout.yaml" is left out. The
        // marker may stand anywhere after that, so "a.layout.yaml.old" matches.
        if (name.find(CPanel_LayoutManager::kFileMarker, 1) == std::string::npos || !it->is_regular_file(kindError))
            continue;  // directories, devices and pipes are never opened
        names.push_back(name);
    }
    // Directory order is unspecified. Sorting fixes which file wins when two define the same key:
    // the later name replaces the earlier definition.
    std::sort(names.begin(), names.end());
    return names;
}

// --- the worker ----------------------------------------------------------------------------------

struct SScanWorker
{
    // Guards every other field of this struct; it is released while a rescan runs.
    std::mutex lock;
    std::condition_variable wake;      // a request, or the worker's generation ended
    std::condition_variable finished;  // a rescan finished
    // A flag and not a count, so several requests made before the worker picks it up lead to one
    // rescan.
    bool requested = false;
    /// A worker runs while its generation is the current one (a stop starts a new one).
    uint64_t generation = 0;
    // Also counts rescans that ended with an exception, so waiting callers are released in that
    // case too.
    uint64_t completed = 0;
    platform::NamedThread thread;
};

SScanWorker& Worker()
{
    static SScanWorker* const s_Worker = new SScanWorker;
    return *s_Worker;
}

// Body of the worker thread. The generation is the one current when the thread was created; once
// the shared value differs, this thread must end.
void RunWorker(uint64_t generation)
{
    SScanWorker& worker = Worker();
    std::unique_lock<std::mutex> hold(worker.lock);
    for (;;)
    {
        worker.wake.wait(hold, [&] { return worker.requested || worker.generation != generation; });
        // Tested before the request flag is touched, so a retired worker leaves a newer request
        // for its successor.
        if (worker.generation != generation)
            return;
        // Cleared before the scan starts. A request arriving during the scan sets it again and
        // causes one more pass, which picks up changes the running scan may have missed.
        worker.requested = false;
        hold.unlock();
        try
        {
            CPanel_LayoutManager::Rescan();
        }
        catch (const std::exception& e)
        {
            TraceAlert("\v*** Panel layouts: rescan ended by %s\v", e.what());
        }
        hold.lock();
        ++worker.completed;
        worker.finished.notify_all();
    }
}

}  // namespace panel_layout_manager_detail

// --- definitions and registrations ---------------------------------------------------------------

bool CPanel_LayoutManager::LayoutDefinition::operator==(const LayoutDefinition& other) const
{
    // The four-iterator form also compares lengths. Displays are compared by value, and a null
    // entry equals only another null.
    const auto sameDisplays = std::equal(displays.begin(), displays.end(), other.displays.begin(), other.displays.end(),
                                         [](const auto& a, const auto& b) { return a && b ? *a == *b : a == b; });
    return grid == other.grid && keySize == other.keySize && map == other.map &&
           positionOfButton == other.positionOfButton && lampAtPosition == other.lampAtPosition &&
           highestNumber == other.highestNumber && sameDisplays;
}

void CPanel_LayoutManager::LayoutRegistration::SetDefinition(std::shared_ptr<const LayoutDefinition> definition)
{
    // Declared before the guard, so it is destroyed after the guard: the old definition, if this
    // was its last reference, is freed without blocking readers.
    std::shared_ptr<const LayoutDefinition> previous;  // released outside the lock
    CxLockGuard hold(&panel_layout_manager_detail::Registry().lock, CxLockGuard::eLockWrite);
    previous = std::exchange(m_Definition, std::move(definition));
}

std::shared_ptr<const CPanel_LayoutManager::LayoutDefinition> CPanel_LayoutManager::LayoutRegistration::GetDefinition() const
{
    // The lock covers only the copying of the reference. The caller then uses the definition
    // without a lock, and a later SetDefinition does not change it.
    CxLockGuard hold(&panel_layout_manager_detail::Registry().lock, CxLockGuard::eLockRead);
    return m_Definition;
}

void CPanel_LayoutManager::SetOptions(const SOptions& options)
{
    auto& registry = panel_layout_manager_detail::Registry();
    std::lock_guard<std::mutex> hold(registry.optionsLock);
    registry.options = options;
}

CPanel_LayoutManager::SOptions CPanel_LayoutManager::GetOptions()
{
    auto& registry = panel_layout_manager_detail::Registry();
    std::lock_guard<std::mutex> hold(registry.optionsLock);
    return registry.options;
}

std::string CPanel_LayoutManager::MakeKey(std::string_view manufacturer, std::string_view name, std::string_view variant)
{
    std::string key;
    // Both separators are written even when a part is empty, so manufacturer "M" and name "N"
    // without a variant give "M\rN\r".
    key.append(manufacturer).append("\r").append(name).append("\r").append(variant);
    return key;
}

CPanel_LayoutManager::RegistrationRef CPanel_LayoutManager::FindOrAddRegistration(const std::string& key)
{
    auto& registry = panel_layout_manager_detail::Registry();
    // One write lock covers both the search and the append. With a read lock for the search, two
    // threads could each miss the key and add it twice.
    CxLockGuard hold(&registry.lock, CxLockGuard::eLockWrite);
    for (const RegistrationRef& registration : registry.registrations)
        if (registration->GetKey() == key)
            return registration;
    auto registration = std::make_shared<LayoutRegistration>(++registry.lastId, key);
    registry.registrations.push_back(registration);
    std::string shown = key;
    // Shows each separator as a comma and a space, then steps over these two characters: "M\rN\r"
    // is traced as "M, N, ".
    for (size_t at = shown.find('\r'); at != std::string::npos; at = shown.find('\r', at + 2))
        shown.replace(at, 1, ", ");
    TracePlain("\vAdded Registration: %s\v", shown.c_str());
    return registration;
}

std::vector<CPanel_LayoutManager::RegistrationRef> CPanel_LayoutManager::GetRegistrations()
{
    auto& registry = panel_layout_manager_detail::Registry();
    CxLockGuard hold(&registry.lock, CxLockGuard::eLockRead);
    return registry.registrations;
}

void CPanel_LayoutManager::Rescan()
{
    TracePlain("Rescanning 3rd Party Panel Layout Files:\v");
    // One copy serves the whole scan, so a change made meanwhile takes effect at the next one.
    const SOptions options = GetOptions();
    if (options.folder.empty())
        return;
    for (const std::string& name : panel_layout_manager_detail::ListLayoutFiles(options.folder))
    {
        TracePlain(" -- %s\v", name.c_str());
        panel_layout_manager_detail::ReadFile(options.folder / name, name, options.numberLimit);
    }
}

// Registrations still held by callers stay alive but are no longer found, so the same key then
// gets a new object. Options and worker state are not touched.
void CPanel_LayoutManager::ResetForTesting()
{
    auto& registry = panel_layout_manager_detail::Registry();
    CxLockGuard hold(&registry.lock, CxLockGuard::eLockWrite);
    registry.registrations.clear();
    registry.lastId = 0;
}

// --- the worker ----------------------------------------------------------------------------------

void CPanel_LayoutManager::RequestRescan()
{
    auto& worker = panel_layout_manager_detail::Worker();
    std::lock_guard<std::mutex> hold(worker.lock);
    worker.requested = true;
    // True on first use and after StopScanWorker has moved the thread out. The new thread blocks
    // on the lock until this function returns, then finds the request already set.
    if (!worker.thread.Joinable())
        worker.thread = platform::NamedThread(
            "LayoutScan", [generation = worker.generation] { panel_layout_manager_detail::RunWorker(generation); },
            platform::ThreadPriority::BelowNormal);
    worker.wake.notify_all();
}

void CPanel_LayoutManager::StopScanWorker()
{
    auto& worker = panel_layout_manager_detail::Worker();
    platform::NamedThread thread;
    {
        std::lock_guard<std::mutex> hold(worker.lock);
        // Retires the running worker, and a request not yet picked up is dropped below. Threads
        // waiting in WaitForCompletedScans are not woken by this.
        ++worker.generation;
        worker.requested = false;
        thread = std::move(worker.thread);
        worker.wake.notify_all();
    }
    // Joined after the lock is released, because the worker needs that lock to count its last
    // rescan and leave; joining under it would deadlock.
    thread.Join();
}

uint64_t CPanel_LayoutManager::GetCompletedScans()
{
    auto& worker = panel_layout_manager_detail::Worker();
    std::lock_guard<std::mutex> hold(worker.lock);
    return worker.completed;
}

bool CPanel_LayoutManager::WaitForCompletedScans(uint64_t count, std::chrono::milliseconds timeout)
{
    auto& worker = panel_layout_manager_detail::Worker();
    std::unique_lock<std::mutex> hold(worker.lock);
    // The count covers any rescan, not a particular request. If 4 are finished and one is running
    // when a new request is made, 5 is reached by the running one and the requested one makes 6.
    return worker.finished.wait_for(hold, timeout, [&] { return worker.completed >= count; });
}
