/*
 * Works out where one configuration's state files lie and moves their contents between disk and an
 * in-memory archive. Save and Load get a kind's path from StateFilePath, which looks the kind up
 * in kKinds, and pass it to SaveFile and LoadFile. Those handle the version word and let the
 * caller's writer or reader do the rest. A CException or std::exception thrown on the way ends
 * here: it is reported to the log and trace and becomes an error code or ELoad::Damaged.
 */
#include "document/state_files.h"

#include <cerrno>
#include <cstdio>

#include "core/cx_archive.h"
#include "core/trace.h"
#include "document/document_messages.h"
#include "engine/daily_log.h"
#include "core/rsn.h"
#include "platform/file_util.h"

namespace {

struct SKindInfo
{
    EStateSaveKind kind;
    const char* word;       // file name word
    const char* traceLine;  // the save's trace line
    bool hasOldName;        // files of older builds lie flat in the base folder
};

// The words are names on disk, so changing one would leave the files already saved under it
// unfound. They need not match the enum: eeStateSave_PanelAttachments is stored as
// "ButtonOverride". A kind without a row here cannot be saved.
constexpr SKindInfo kKinds[] = {
    {eeStateSave_VirtualStates, "VirtualStates", "Save: VirtualStates", true},
    {eeStateSave_StorageGroups, "StorageGroups", "Save: StorageGroups", true},
    {eeStateSave_PanelAttachments, "ButtonOverride", "Save: PanelAttachments", true},
    {eeStateSave_ScheduledEvents, "ScheduledEvents", "Save: ScheduledEvents", true},
    {eeStateSave_Labels, "Labels", "Save: Labels", true},
    {eeStateSave_Tombstones, "Tombstones", "Save: Tombstones", true},
    {eeStateSave_SignalLocks, "SignalLocks", "Save: Signal Locks", false},
    {eeStateSave_Reporting, "Reporting", "Save: Alarm and Reporting Entries", false},
    {eeStateSave_PersistentGPOs, "PersistentGPOs", "Save: Persistent GPOs", false},
};

const SKindInfo* FindKind(EStateSaveKind kind)
{
    for (const SKindInfo& info : kKinds)
        if (info.kind == kind)
            return &info;
    return nullptr;
}

void ReportSaveFailure(const std::filesystem::path& path, const std::string& reason)
{
    TraceAlert("*** Save Failed on \"%s\" - %s\v", path.c_str(), reason.c_str());
    WriteLogBlockHeader(FormatDocumentText("Save Failed on \"%s\" - %s", path.c_str(), reason.c_str()));
}

void ReportLoadFailure(const std::filesystem::path& path, const std::string& reason, std::string* error)
{
    // Cut before it is handed out, so the caller's text equals the logged one; the second cut in
    // ReportStateLoadFailure then changes nothing.
    const std::string message = reason.substr(0, 255);
    if (error)
        *error = message;
    ReportStateLoadFailure(path, message);
}

}  // namespace

void ReportStateLoadFailure(const std::filesystem::path& path, const std::string& reason)
{
    const std::string message = reason.substr(0, 255);
    WriteLogBlockHeader(FormatDocumentText("Load Failed on \"%s\" - %s", path.c_str(), message.c_str()));
    TraceAlert("*** Load Failed on \"%s\" - %s\v", path.c_str(), message.c_str());
}

void PrepareSnapshotMap(CMapRsnToObject& map, uint32_t buckets)
{
    // A map that already holds entries keeps its table, whatever its size, so a repeated call does
    // no harm.
    if (map.GetCount() == 0 && map.GetHashTableSize() != buckets)
        map.InitHashTable(buckets, false);
}

CStateLoadDiscards::~CStateLoadDiscards()
{
    // LoadFile's archive lives until after the reader returns, so a collector declared inside the
    // reader would delete too early. It has to be declared outside the Load call.
    for (CObject* object : m_Objects)
        delete object;
}

void CStateLoadDiscards::Add(CObject* object)
{
    // Takes ownership. The same pointer must not be added twice, since the destructor would delete
    // it twice.
    if (object)
        m_Objects.push_back(object);
}

CStateFileStore::CStateFileStore(std::filesystem::path dataRoot, const platform::Guid& identity)
    : m_DataRoot(std::move(dataRoot)), m_IdentityText(platform::ToString(identity, true))
{
}

const char* CStateFileStore::KindWord(EStateSaveKind kind)
{
    const SKindInfo* info = FindKind(kind);
    return info ? info->word : "";
}

std::filesystem::path CStateFileStore::StateFilePath(EStateSaveKind kind, std::string_view extension) const
{
    const SKindInfo* info = FindKind(kind);
    // An unknown kind still gets a path, "Unknown.dat" for instance, which lets Save name a file
    // when it reports the failure.
    const std::string word = info ? info->word : "Unknown";
    platform::EnsureFolder(GetFolder());
    const std::filesystem::path path = GetFolder() / (word + "." + std::string(extension));
    if (info && info->hasOldName)
    {
        // For Labels and "dat" this moves Storage/Labels.{IDENTITY}.dat to
        // Storage/{IDENTITY}/Labels.dat. Once moved, the old name is gone and later calls skip the
        // step.
        const std::filesystem::path old =
            GetBaseFolder() / (word + "." + m_IdentityText + "." + std::string(extension));
        // With an error_code argument exists() does not throw; a failed check counts as no old
        // file.
        std::error_code ignored;
        if (std::filesystem::exists(old, ignored))
            platform::ReplaceFileWith(old, path);  // a failed move is ignored
    }
    return path;
}

std::error_code CStateFileStore::Save(EStateSaveKind kind, uint16_t version, const Writer& writer) const
{
    const SKindInfo* info = FindKind(kind);
    const std::filesystem::path target = StateFilePath(kind, "dat");
    if (!info)
    {
        ReportSaveFailure(target, "unknown state kind");
        return std::make_error_code(std::errc::invalid_argument);
    }
    TracePlain("\v%s\v", info->traceLine);
    return SaveFile(target, version, writer);
}

std::error_code CStateFileStore::SaveFile(const std::filesystem::path& target, uint16_t version,
                                          const Writer& writer) const
{
    // The contents are built in memory first, so a writer that throws leaves both "new" and "dat"
    // untouched.
    CMemFile memory;
    try
    {
        CxArchive ar(&memory, CArchive::store | CArchive::bNoFlushOnDelete);
        ar << version;
        writer(ar);
        // The archive is opened with bNoFlushOnDelete, so its destructor writes nothing out.
        // Without this Close, bytes still in its buffer would be missing from the file.
        ar.Close();
    }
    catch (const CException& error)
    {
        ReportSaveFailure(target, error.GetErrorMessage());
        return std::make_error_code(std::errc::io_error);
    }
    catch (const std::exception& error)
    {
        ReportSaveFailure(target, error.what());
        return std::make_error_code(std::errc::io_error);
    }

    // "new" is written and synced in full before it replaces "dat".
    std::filesystem::path fresh = target;
    // Replaces just the last extension: "ScheduledEvents.<channel>.dat" becomes
    // "ScheduledEvents.<channel>.new", so each channel has its own "new".
    fresh.replace_extension(".new");
    const std::string bytes = memory.GetDataString();
    platform::EnsureFolder(target.parent_path());
    std::error_code ec = platform::WriteFileAtomic(fresh, bytes, 0644);
    if (!ec)
        ec = platform::ReplaceFileWith(fresh, target);
    if (ec)
        ReportSaveFailure(target, ec.message());
    return ec;
}

std::filesystem::path CStateFileStore::ChannelFilePath(uint64_t channelRsn, std::string_view extension) const
{
    platform::EnsureFolder(GetFolder());
    const std::string word = KindWord(eeStateSave_ScheduledEvents);
    const std::filesystem::path path =
        GetFolder() / (word + "." + RSN(channelRsn).Format() + "." + std::string(extension));
    char low[16];
    // The old names carry the low half of the RSN: channel 0x0000000500001A2B gives "00001a2b".
    std::snprintf(low, sizeof low, "%08x", static_cast<unsigned>(channelRsn & 0xFFFFFFFFu));
    const std::filesystem::path old =
        GetBaseFolder() / (word + "." + m_IdentityText + "." + low + "." + std::string(extension));
    std::error_code ignored;
    if (std::filesystem::exists(old, ignored))
        platform::ReplaceFileWith(old, path);  // a failed move is ignored
    return path;
}

CStateFileStore::ELoad CStateFileStore::Load(EStateSaveKind kind, const Reader& reader, std::string* error) const
{
    return LoadFile(StateFilePath(kind, "dat"), reader, error);
}

CStateFileStore::ELoad CStateFileStore::LoadFile(const std::filesystem::path& path, const Reader& reader,
                                                 std::string* error) const
{
    std::string bytes;
    // An error from the read ends as Absent without a report, because a kind that was not saved
    // yet is an ordinary case.
    if (platform::ReadFileBytes(path, bytes, kMaxStateFileBytes))
        return ELoad::Absent;
    try
    {
        CMemFile memory{std::string_view(bytes)};
        CxArchive ar(&memory, CArchive::load | CArchive::bNoFlushOnDelete);
        uint16_t version = 0;
        // Mirrors SaveFile: the 16-bit version comes first and is passed to the reader, which
        // decides how to read the rest.
        ar >> version;
        reader(ar, version);
        return ELoad::Loaded;
    }
    catch (const CException& fault)
    {
        ReportLoadFailure(path, fault.GetErrorMessage(), error);
        return ELoad::Damaged;
    }
    catch (const std::exception& fault)
    {
        ReportLoadFailure(path, fault.what(), error);
        return ELoad::Damaged;
    }
}
