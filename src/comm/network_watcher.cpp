/*
 * Keeps a list of the machine's IPv4 interfaces up to date and drives a periodic self-check, both
 * from one background thread. The thread scans once, subscribes to kernel routing messages, then
 * loops on a poll that wakes for stop, for a change or after 1 ms. A change leads to a new scan,
 * which compares the fresh names with the previous ones and logs the differences. The shared state
 * sits in one struct behind one mutex, and installed callbacks are copied out under it and run
 * after it is released. Stopping signals an event descriptor, joins the thread and then closes the
 * descriptor.
 */
#include "comm/network_watcher.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>

#include "comm/item_lifecycle.h"
#include "core/precise_clock.h"
#include "core/seam_registry.h"
#include "core/trace.h"
#include "engine/daily_log.h"
#include "platform/thread.h"

namespace {

struct WatcherState
{
    std::mutex lock;  // everything below
    CSerial_Admin::NetworkInterfaceSource source;
    CSerial_Admin::ZoneSelfCheck selfCheck;
    // Result of the last scan, in the order the source gave it; the baseline the next scan is
    // compared with.
    std::vector<std::string> known;
    // -1 while not subscribed. Opened by StartNetworkNotification and closed by the thread as it
    // leaves.
    int routeSocket = -1;
    // Becomes readable when the thread has to end; created before the thread and closed after its
    // join.
    int stopEvent = -1;
    platform::NamedThread thread;
};

WatcherState& WatcherStateOf()
{
    // Built on the first call, so code running during static initialization can use it too.
    static WatcherState state;
    return state;
}

std::vector<std::string> PlatformInterfaces()
{
    std::vector<std::string> names;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return names;
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // An entry can have no address at all, so the null test must come before the family is
        // read.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !(entry->ifa_flags & IFF_UP))
            continue;
        char address[INET_ADDRSTRLEN] = {};
        const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        if (!inet_ntop(AF_INET, &in->sin_addr, address, sizeof address))
            continue;
        names.push_back(std::string(entry->ifa_name ? entry->ifa_name : "") + " " + address);
    }
    freeifaddrs(list);
    // std::unique removes only adjacent duplicates, so the sort has to come first.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

// Empties the socket without looking at the messages, since a full rescan follows anyway. Unread
// messages would make the next poll return at once. MSG_DONTWAIT ends the loop when nothing is
// queued instead of blocking.
void DrainRouteSocket(int fd)
{
    char buffer[8192];
    while (recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    }
}

}  // namespace

namespace CSerial_Admin {

NetworkInterfaceSource SetNetworkInterfaceSource(NetworkInterfaceSource source)
{
    std::lock_guard hold(WatcherStateOf().lock);
    return std::exchange(WatcherStateOf().source, std::move(source));
}

// A check that the thread has already copied may still run once after this returns, so what it
// captures must live that long.
ZoneSelfCheck SetZoneSelfCheck(ZoneSelfCheck check)
{
    std::lock_guard hold(WatcherStateOf().lock);
    return std::exchange(WatcherStateOf().selfCheck, std::move(check));
}

std::vector<std::string> ListNetworkInterfaces()
{
    // The source is called on a copy outside the lock: the mutex is not recursive, so a source
    // that calls back into the watcher would otherwise deadlock.
    NetworkInterfaceSource source;
    {
        std::lock_guard hold(WatcherStateOf().lock);
        source = WatcherStateOf().source;
    }
    return source ? source() : PlatformInterfaces();
}

bool ScanNetworkInterfaces()
{
    std::vector<std::string> names = ListNetworkInterfaces();
    std::vector<std::string> known;
    {
        std::lock_guard hold(WatcherStateOf().lock);
        // No Lost lines are logged here. With the baseline gone, the next scan that finds names
        // reports them as activated.
        if (names.empty()) {
            WatcherStateOf().known.clear();
            return false;
        }
        known = std::exchange(WatcherStateOf().known, names);
    }
    for (const std::string& name : known) {
        if (std::find(names.begin(), names.end(), name) != names.end())
            continue;
        TracePlain("  *** -------- Network Interface: %s Lost...", name.c_str());
        QueueInformationLine("Network Interface:    - " + name + " Lost...");
    }
    bool changed = false;
    for (const std::string& name : names) {
        if (std::find(known.begin(), known.end(), name) != known.end())
            continue;
        TracePlain("  *** -------- Network Interface: %s Activated", name.c_str());
        QueueInformationLine("Network Interface:    - " + name + " Activated...");
        changed = true;
    }
    return changed;
}

std::vector<std::string> GetKnownNetworkInterfaces()
{
    std::lock_guard hold(WatcherStateOf().lock);
    return WatcherStateOf().known;
}

void ResetNetworkInterfaces()
{
    std::lock_guard hold(WatcherStateOf().lock);
    WatcherStateOf().known.clear();
}

void OnNetworkChange()
{
    QueueInformationLine("Network Interface:    - Changes detected...");
    if (ScanNetworkInterfaces()) {
        SetNetworkChangeTime(GetTimeMs64());
        QueueInformationLine("Network Interface:    - Restart of queued listeners...");
    }
}

void StartNetworkNotification()
{
    std::lock_guard hold(WatcherStateOf().lock);
    // Already subscribed: discard what is queued and keep the socket.
    if (WatcherStateOf().routeSocket >= 0) {
        DrainRouteSocket(WatcherStateOf().routeSocket);
        return;
    }
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0)
        return;
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    // Link changes and IPv4 address changes, the two things that can alter the scanned names.
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return;
    }
    WatcherStateOf().routeSocket = fd;
}

void NetworkWatchThread()
{
    int stopEvent = -1;
    {
        std::lock_guard hold(WatcherStateOf().lock);
        stopEvent = WatcherStateOf().stopEvent;
    }
    // The result is ignored: interfaces found at start are logged as activated but do not set the
    // network-change time.
    ScanNetworkInterfaces();
    StartNetworkNotification();
    uint64_t noted = GetTimeMs64();
    for (;;) {
        int routeSocket = -1;
        {
            std::lock_guard hold(WatcherStateOf().lock);
            routeSocket = WatcherStateOf().routeSocket;
        }
        // The stop event comes first and is tested first, so a stop wins over a pending change.
        // Without a routing socket just the first entry is polled, and the self-check still runs.
        pollfd fds[2] = {{stopEvent, POLLIN, 0}, {routeSocket, POLLIN, 0}};
        int ready = poll(fds, routeSocket >= 0 ? 2 : 1, 1);
        if (ready > 0 && (fds[0].revents & POLLIN))
            break;
        if (ready > 0 && routeSocket >= 0 && (fds[1].revents & POLLIN)) {
            DrainRouteSocket(routeSocket);
            OnNetworkChange();
            // Skips the self-check without touching noted, so the time spent scanning is counted
            // in the next pass. With noted at 1000 and the next timeout at 1041, the check gets
            // 41.
            continue;
        }
        const uint64_t now = GetTimeMs64();
        // Clamped before narrowing, so a very long gap becomes UINT32_MAX instead of wrapping to a
        // small number.
        const uint32_t elapsed = static_cast<uint32_t>(std::min<uint64_t>(now - noted, UINT32_MAX));
        noted = now;
        ZoneSelfCheck check;
        {
            std::lock_guard hold(WatcherStateOf().lock);
            check = WatcherStateOf().selfCheck;
        }
        if (check)
            check(elapsed);
    }
    std::lock_guard hold(WatcherStateOf().lock);
    if (WatcherStateOf().routeSocket >= 0) {
        close(WatcherStateOf().routeSocket);
        WatcherStateOf().routeSocket = -1;
    }
}

void StartNetworkWatcher()
{
    std::lock_guard hold(WatcherStateOf().lock);
    // A second start while the thread exists does nothing.
    if (WatcherStateOf().thread.Joinable())
        return;
    // Must exist before the thread, which reads it once at its beginning. The lock held here makes
    // that read wait until the thread object is stored.
    WatcherStateOf().stopEvent = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (WatcherStateOf().stopEvent < 0)
        return;
    WatcherStateOf().thread = platform::NamedThread("Network", [] { NetworkWatchThread(); },
                                           platform::ThreadPriority::Highest);
}

void StopNetworkWatcher()
{
    // The thread is moved out and joined without the lock, because its loop takes the same lock on
    // each pass and a join under it would never finish.
    platform::NamedThread thread;
    int stopEvent = -1;
    {
        std::lock_guard hold(WatcherStateOf().lock);
        thread = std::move(WatcherStateOf().thread);
        stopEvent = WatcherStateOf().stopEvent;
    }
    if (stopEvent >= 0) {
        // The counter stays above zero because nobody reads it, so the thread sees the stop even
        // if it has not reached its poll yet.
        uint64_t one = 1;
        (void)!write(stopEvent, &one, sizeof one);
    }
    thread.Join();
    std::lock_guard hold(WatcherStateOf().lock);
    // Closed after the join, so the thread never polls a closed descriptor.
    if (WatcherStateOf().stopEvent >= 0) {
        close(WatcherStateOf().stopEvent);
        WatcherStateOf().stopEvent = -1;
    }
}

}  // namespace CSerial_Admin

// Yields whether a self-check is installed, read under the lock.
MV_SEAM("CSerial_Admin::ZoneSelfCheck", [] {
    std::lock_guard lock(WatcherStateOf().lock);
    return static_cast<bool>(WatcherStateOf().selfCheck);
}());
