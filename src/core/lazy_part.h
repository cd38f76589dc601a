// CLazyPart<T>: a part of an object that is made on first use and freed with the object.
//
// Large objects that exist by the thousand (signals) keep members that most of them never use
// in such a part, so an object pays one pointer until it needs them. Readers that only look ask
// Find(): no part means every member still has its default. Writers ask Get(), which makes the
// part when there is none. Any thread may do either: a new part is published with one
// compare-and-swap; when two threads make one at the same time, the one that loses deletes its
// copy and uses the winner's. The part lives until the owner is destroyed, so a pointer from
// Find() or Get() stays valid as long as the owner does.
#pragma once

#include <atomic>
#include <memory>
#include <utility>

template <class T>
class CLazyPart
{
public:
    CLazyPart() = default;
    ~CLazyPart() { delete m_pPart.load(std::memory_order_acquire); }

    CLazyPart(const CLazyPart&) = delete;
    CLazyPart& operator=(const CLazyPart&) = delete;

    /// The part, or null while nobody has made it.
    T* Find() const { return m_pPart.load(std::memory_order_acquire); }

    /// The part, made from `args` when there is none yet.
    template <class... Args>
    T& Get(Args&&... args)
    {
        if (T* part = Find())
            return *part;
        auto made = std::make_unique<T>(std::forward<Args>(args)...);
        T* expected = nullptr;
        if (m_pPart.compare_exchange_strong(expected, made.get(), std::memory_order_acq_rel,
                                            std::memory_order_acquire))
            return *made.release();
        return *expected;  // another thread published first; ours goes
    }

    explicit operator bool() const { return Find() != nullptr; }

private:
    std::atomic<T*> m_pPart{nullptr};
};
