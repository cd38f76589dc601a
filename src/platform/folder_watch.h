#pragma once

// Change notifications of folders (inotify): a file in a watched folder was created, written,
// deleted or renamed (the folder itself, not its subfolders). The watch never blocks: the owner
// polls it from its own loop.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <system_error>
#include <unordered_map>

namespace platform {

class FolderWatch
{
public:
    /// An empty watch; `Open()` failing (no inotify) leaves it empty, and Add fails.
    FolderWatch();
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    /// Watches `folder` under the caller's number `id`; the error when the folder cannot be
    /// watched (missing, not a folder, no descriptors).
    std::error_code Add(const std::filesystem::path& folder, int32_t id);
    /// Calls `changed` once for every watched folder that changed since the last poll (in no
    /// particular order) and returns how many did; never waits.
    int32_t Poll(const std::function<void(int32_t id)>& changed);
    /// True while the folder numbered `id` is watched (a removed folder ends its watch).
    bool IsWatching(int32_t id) const;
    /// The descriptor to wait on (readable when a change is pending); -1 without inotify.
    int Descriptor() const { return m_Fd; }

private:
    int m_Fd = -1;
    std::unordered_map<int, int32_t> m_Ids;  // watch descriptor -> caller's number
};

}  // namespace platform
