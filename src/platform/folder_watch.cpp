/*
 * Turns inotify events into a set of caller-chosen folder numbers. Add stores the kernel's watch
 * descriptor with the caller's id, and Poll drains the queue, translates descriptors through that
 * map and then reports each id once. The map also shrinks in Poll, so IsWatching notices a removed
 * folder only after the next poll.
 */
#include "platform/folder_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <set>

namespace platform {

namespace folder_watch_detail {

/// What counts as a change of a folder's contents.
constexpr uint32_t kChangeMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                 IN_MOVED_TO | IN_ATTRIB | IN_ONLYDIR;

}  // namespace folder_watch_detail

FolderWatch::FolderWatch() : m_Fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

FolderWatch::~FolderWatch()
{
    if (m_Fd >= 0)
        ::close(m_Fd);
}

std::error_code FolderWatch::Add(const std::filesystem::path& folder, int32_t id)
{
    if (m_Fd < 0)
        return std::error_code(ENOSYS, std::generic_category());
    const int wd = ::inotify_add_watch(m_Fd, folder.c_str(), folder_watch_detail::kChangeMask);
    if (wd < 0)
        return std::error_code(errno, std::generic_category());
    // Adding the same folder again yields the same watch descriptor, so the newer id replaces the
    // older one.
    m_Ids[wd] = id;
    return {};
}

bool FolderWatch::IsWatching(int32_t id) const
{
    for (const auto& [wd, watched] : m_Ids)
        if (watched == id)
            return true;
    return false;
}

int32_t FolderWatch::Poll(const std::function<void(int32_t id)>& changed)
{
    if (m_Fd < 0)
        return 0;
    std::set<int32_t> seen;
    // Aligned for inotify_event because the bytes are read in place through a cast pointer.
    alignas(inotify_event) char buffer[4096];
    for (;;)
    {
        const ssize_t got = ::read(m_Fd, buffer, sizeof buffer);
        if (got <= 0)
            break;  // EAGAIN: nothing more pending
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;)
        {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // Looked up before the erase below, so a removed folder is still reported one last
            // time.
            if (auto it = m_Ids.find(event->wd); it != m_Ids.end())
                seen.insert(it->second);
            if (event->mask & IN_IGNORED)
                m_Ids.erase(event->wd);  // the folder went away
            // Events vary in length: the header is followed by `len` bytes of name, padding
            // included.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    // Callbacks run after the queue is drained and the map is no longer being used, so a callback
    // may call Add.
    for (int32_t id : seen)
        changed(id);
    return static_cast<int32_t>(seen.size());
}

}  // namespace platform
