// CStateFileStore: where the run-time state files of one configuration live and how each one is
// replaced safely.
//
// Folder layout (data root = the program folder):
//
//     <data root>/Storage/{IDENTITY}/<Kind>.dat     current contents of a kind
//     <data root>/Storage/{IDENTITY}/<Kind>.new     being written; moved over "dat" when complete
//     <data root>/Storage/<Kind>.{IDENTITY}.<ext>   old flat name, moved in on first use
//
// A save writes the kind's version word and contents into memory, writes "new" (synced to disk),
// then renames it over "dat" and syncs the folder: a crash at any moment leaves either the old
// or the new "dat", never a torn one. A failed save is reported (trace and daily log) and its
// error returned; "dat" keeps its previous contents.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/map_rsn_to_object.h"
#include "model/matrix.h"
#include "platform/guid.h"

class CObject;
class CxArchive;

/// Objects a loader took from a state file and then refused: deleted once the archive that
/// read them is gone, so that a back-reference of a damaged or hostile stream never reaches a
/// freed object.
class CStateLoadDiscards
{
public:
    CStateLoadDiscards() = default;
    ~CStateLoadDiscards();
    CStateLoadDiscards(const CStateLoadDiscards&) = delete;
    CStateLoadDiscards& operator=(const CStateLoadDiscards&) = delete;

    void Add(CObject* object);
    size_t GetCount() const { return m_Objects.size(); }

private:
    std::vector<CObject*> m_Objects;
};

/// A snapshot register's map by RSN: given its bucket count before its first insertion.
void PrepareSnapshotMap(CMapRsnToObject& map, uint32_t buckets);

/// The snapshot of a register's map under `rsn` (the map holds only T), or null.
template <class T>
T* FindSnapshotIn(const CMapRsnToObject& map, RSN rsn)
{
    return static_cast<T*>(map.Lookup(rsn));
}

/// Says that a state file is damaged: "Load Failed on \"<path>\" - <reason>" in the daily log
/// (a block header) and in the trace; the reason is cut to 255 bytes.
void ReportStateLoadFailure(const std::filesystem::path& path, const std::string& reason);

class CStateFileStore
{
public:
    /// Longest state file a load accepts.
    static constexpr size_t kMaxStateFileBytes = 512u << 20;

    /// Outcome of a load.
    enum class ELoad
    {
        Absent,   // no "dat" (or it cannot be opened): the kind keeps the configuration's state
        Loaded,   // read to its end
        Damaged,  // the read stopped at a fault; what was applied before it stays
    };

    using Writer = std::function<void(CxArchive& ar)>;
    using Reader = std::function<void(CxArchive& ar, uint16_t version)>;

    /// The state files of the configuration `identity` below `dataRoot`.
    CStateFileStore(std::filesystem::path dataRoot, const platform::Guid& identity);

    /// The file name word of a kind ("VirtualStates", "ButtonOverride", ...); "" for no kind.
    static const char* KindWord(EStateSaveKind kind);

    /// "<data root>/Storage".
    std::filesystem::path GetBaseFolder() const { return m_DataRoot / "Storage"; }
    /// "<data root>/Storage/{IDENTITY}".
    std::filesystem::path GetFolder() const { return GetBaseFolder() / m_IdentityText; }
    const std::string& GetIdentityText() const { return m_IdentityText; }

    /// The path of a kind's file with `extension` ("dat", "new"); creates the folder and first
    /// moves a file of the old flat name in (failures of the move are ignored).
    std::filesystem::path StateFilePath(EStateSaveKind kind, std::string_view extension) const;

    /// The per-channel file of the scheduled events: "ScheduledEvents.<channel RSN, 16 digits>.
    /// <ext>"; creates the folder and first moves a file of the old flat name
    /// "ScheduledEvents.{IDENTITY}.<low 32 bits, 8 hex digits>.<ext>" in.
    std::filesystem::path ChannelFilePath(uint64_t channelRsn, std::string_view extension) const;

    /// Writes `version` and the writer's contents as the kind's new "dat" (file comment). Traces
    /// the kind's line. On failure reports it and returns the error.
    std::error_code Save(EStateSaveKind kind, uint16_t version, const Writer& writer) const;
    /// The same for any "dat" path of the configuration folder (its "new" lies beside it);
    /// nothing is traced.
    std::error_code SaveFile(const std::filesystem::path& target, uint16_t version, const Writer& writer) const;

    /// Reads the kind's "dat": the version word, then the reader. A damaged file is reported
    /// ("Load Failed on \"%s\" - %s" in the daily log); `error` receives its message.
    ELoad Load(EStateSaveKind kind, const Reader& reader, std::string* error = nullptr) const;
    /// The same for any path.
    ELoad LoadFile(const std::filesystem::path& path, const Reader& reader, std::string* error = nullptr) const;

private:
    std::filesystem::path m_DataRoot;
    std::string m_IdentityText;
};
