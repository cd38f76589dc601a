// CxSharedResource: a file of the panel resources folder ("Resources/tqzPanel" of the data root)
// shared by name and by number. Panel page items get a resource by name and export its number
// and file time; a panel asks for a resource by number and the panel link sends its bytes. The
// bytes are read once and kept until the file changes (or vanishes).
//
// A name keeps its number for the whole run, even when every holder lets its resource go and
// it is made again later: the handle of a name (index and a weak pointer to the current
// resource) is never removed. Names are compared in lower case.
//
// Names are file names in the folder: "..", "/", "\" and absolute paths are refused (Get gives
// null and traces it). Files larger than the limit (64 MiB unless set) are not loaded.
//
// The name map and the table are guarded by one process-wide reader/writer lock. A resource's
// own time and content change in CheckForChange and Load under its own small lock, so holders
// on several threads may share one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class CxSharedResource
{
public:
    /// The number and the current resource of one name.
    struct CResourceHandel
    {
        int32_t index = 0;
        std::weak_ptr<CxSharedResource> resource;
    };

    static constexpr uint64_t kDefaultSizeLimit = uint64_t{64} << 20;

    /// The resource of that name (made, and its file time taken, on first use); null for an empty
    /// or refused name.
    static std::shared_ptr<CxSharedResource> Get(std::string_view name);
    /// The live resource with that number; null below 1, beyond the table or when it is gone.
    static std::shared_ptr<CxSharedResource> GetByNumber(int32_t number);

    /// The panel resources folder (set at start-up); files are looked up below it.
    static void SetFolder(std::filesystem::path folder);
    static std::filesystem::path GetFolder();
    /// Largest file loaded (bytes).
    static void SetSizeLimit(uint64_t bytes);
    static uint64_t GetSizeLimit();
    /// Whether a name may be joined onto the folder.
    static bool IsAcceptableName(std::string_view name);

    CxSharedResource(int32_t index, std::string name);
    CxSharedResource(const CxSharedResource&) = delete;
    CxSharedResource& operator=(const CxSharedResource&) = delete;

    int32_t GetNumber() const { return m_Index + 1; }
    const std::string& GetName() const { return m_Name; }
    /// The file's last-write time (100-ns units since 1601) at the last comparison; 0 before.
    uint64_t GetTime() const;
    std::filesystem::path GetPath() const;

    /// True when the file's last-write time differs from the stored one: the new time is
    /// stored and the content dropped. A file that cannot be read drops the content too (false).
    bool CheckForChange();
    /// Whether the content is there, loading it when needed; "PictureResource: %s - Load
    /// Failed" is traced when it cannot be.
    bool Load();
    /// The content after a true Load (null otherwise).
    std::shared_ptr<const std::vector<uint8_t>> GetContent() const;

private:
    bool CheckForChangeLocked();

    const int32_t m_Index;
    const std::string m_Name;
    mutable std::mutex m_Lock;  // time and content
    uint64_t m_Time = 0;
    std::shared_ptr<const std::vector<uint8_t>> m_Content;
};
