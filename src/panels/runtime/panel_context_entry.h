// The lock of one entry into a panel context (see panel_context.h): the context's own lock in
// write mode (read mode for the drivers' reads), recursive. Work that must not run under a
// context's lock (the pool's panels following, the fan-out over all contexts) is deferred
// until the calling thread leaves its outermost entry of any context.
#pragma once

#include <functional>

#include "core/read_write_lock.h"
#include "panels/runtime/panel_context.h"

class CPanel_Context::Entry
{
public:
    explicit Entry(const CPanel_Context& context, int kind = CxLockGuard::eLockWrite);
    /// Releases the lock; the outermost entry then runs the deferred work.
    ~Entry();
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

    /// Runs `call` when the thread has left every context entry (at once when it is in none).
    static void Defer(std::function<void()> call);
    /// Whether the calling thread is inside a context entry.
    static bool IsInside();

private:
    CxLockGuard m_Guard;
};
