// GPI state entries and the two state tables of the open document.
//
// Every GPI or GPO number (0..65535, inputs and outputs apart) has one entry, created on first
// use and kept until the tables are cleared; a GPI component (IGpi) may be bound to it. A level
// change passes two steps:
//
//     producer (any thread)            "GPIs" thread (the document)
//     Request(time, value)  --post-->  Apply(value, time) --changed--> generation stamp, ...
//     refuses a time not newer than    ignores a change older than the last applied one;
//     the newest accepted one, and a   the level follows the value (pulses count as their
//     value equal to the pending one   level); tells whether the level changed
//
// Drivers read levels without a lock (LookupGpiState gives the shared dummy entry, level 0,
// for numbers without entry and for 65536 and above) and poll the table's 64-bit generation to
// see cheaply whether any level changed.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "core/component.h"

class IGpi;

/// The state entry of one number of one table.
class SGpioState : public IxLockable
{
public:
    /// Numbers of a table.
    static constexpr uint32_t kNumbers = 65536;

    /// Index 0..65535; the dummy entry is made with -1 and `dummy` set.
    explicit SGpioState(int32_t index, bool dummy = false) : m_Index(index), m_bDummy(dummy) {}
    SGpioState(const SGpioState&) = delete;
    SGpioState& operator=(const SGpioState&) = delete;

    /// What a request step replaced (for UndoRequest).
    struct SRequestUndo
    {
        uint64_t time = 0;
        int32_t value = 0;
    };

    /// The request step: `time` 0 stands for now (and is replaced by it). Refuses a time not
    /// newer than the newest accepted request; otherwise records the time and accepts only a
    /// value that differs from the pending one, which it then becomes. The dummy refuses.
    bool Request(uint64_t& time, int32_t value, SRequestUndo* undo = nullptr);
    /// The request step of a toggle: the value is decided under the entry's lock from the
    /// pending value (0 when it stands for level 1, else 1), so two quick toggles both act.
    /// Refuses a time not newer than the newest accepted request; the dummy refuses.
    bool RequestToggle(uint64_t& time, int32_t& value, SRequestUndo* undo = nullptr);
    /// Takes back an accepted request step whose request could not be posted: when the entry
    /// still holds that very request, the request time and pending value before it come back.
    void UndoRequest(uint64_t time, int32_t value, const SRequestUndo& undo);
    /// The apply step (write lock): value 2 counts as level 1, 3 as level 0. A request time of 0
    /// or not later than `time` becomes `time` with the level pending. A change older than the
    /// last applied one is not applied (false). Otherwise the level and time are stored; true
    /// when the level changed. The dummy refuses.
    bool Apply(int32_t value, uint64_t time);

    /// The level (0 or 1), read without a lock; 0 for the dummy.
    int32_t IsSet() const { return m_bDummy ? 0 : m_Level.load(std::memory_order_acquire); }
    /// Level and applied time under the read lock.
    void GetEntry(int32_t& level, uint64_t& appliedTime) const;
    uint64_t GetAppliedTime() const;
    uint64_t GetRequestTime() const;
    int32_t GetPendingValue() const;

    /// The GPI bound to the number, or null. Binding the dummy is ignored.
    IGpi* GetGpi() const { return m_pGpi.load(std::memory_order_acquire); }
    void Bind(IGpi* gpi);
    /// Unbinds only when `gpi` is the bound one.
    void Unbind(IGpi* gpi);

    int32_t GetIndex() const { return m_Index; }
    bool IsDummy() const { return m_bDummy; }
    /// The table generation of the last applied change.
    uint64_t GetGeneration() const { return m_Generation.load(std::memory_order_acquire); }
    void SetGeneration(uint64_t generation) { m_Generation.store(generation, std::memory_order_release); }
    /// Reset to -1 by every applied change; read by nothing else.
    int32_t GetMarker() const { return m_Marker.load(std::memory_order_relaxed); }
    void SetMarker(int32_t marker) { m_Marker.store(marker, std::memory_order_relaxed); }

private:
    /// The request step under the entry's lock; `decide` gives the value from the pending one.
    template <class Decide>
    bool RequestStep(uint64_t& time, SRequestUndo* undo, Decide&& decide);

    std::atomic<uint64_t> m_Generation{0};
    uint64_t m_AppliedTime = 0;  // guarded by the entry lock
    uint64_t m_RequestTime = 0;  // guarded by the entry lock
    std::atomic<IGpi*> m_pGpi{nullptr};
    const int32_t m_Index;
    std::atomic<int32_t> m_Marker{0};
    std::atomic<int32_t> m_Level{0};
    int32_t m_PendingValue = 0;  // guarded by the entry lock
    const bool m_bDummy;
};

/// One table of 65536 entry pointers and its change generation.
class CGpioStateTable
{
public:
    CGpioStateTable() = default;
    /// Deletes every entry.
    ~CGpioStateTable();
    CGpioStateTable(const CGpioStateTable&) = delete;
    CGpioStateTable& operator=(const CGpioStateTable&) = delete;

    /// The entry of the number, made on first use (safe from any thread); the dummy for 65536
    /// and above.
    SGpioState* GetOrCreate(uint32_t number);
    /// The entry, or the dummy for a number without entry and for 65536 and above.
    SGpioState* Lookup(uint32_t number) const;
    /// Deletes every entry; the generation stays (drivers keep their copies).
    void Clear();

    /// Advances the generation atomically; returns the new value.
    uint64_t NextGeneration() { return m_Generation.fetch_add(1, std::memory_order_acq_rel) + 1; }
    uint64_t GetGeneration() const { return m_Generation.load(std::memory_order_acquire); }
    /// Stores the current generation into `copy` in one exchange; true when it differed.
    bool HasChangedSince(uint64_t& copy) const;

    /// The shared dummy entry (number -1): level 0, refuses every change, ignores binding.
    static SGpioState* Dummy();

private:
    std::array<std::atomic<SGpioState*>, SGpioState::kNumbers> m_Entries{};
    std::atomic<uint64_t> m_Generation{0};
};
