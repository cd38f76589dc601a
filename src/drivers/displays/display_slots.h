// CSerial_UMD_DisplaySlots: the display-slot scheme of the stand-alone display drivers (Pro-Bel,
// Amazon, Z protocol and Netia, Tango), which stand on the port item instead of the display
// base. A fixed table of slots, each bound by a connection setting to one signal; every tick the
// driver follows its running state, collects the label and tally of every bound signal, marks
// what changed in the slot's change byte and turns the marks into protocol messages.
//
// Tick (the driver adds its countdowns and its messages):
//
//     TickTimers -> CheckRunning -> running:     CollectChanges
//                                   not running: ShowIdentification (drivers that show one)
//                -> SendChanges
//
// Change byte: bit 7 the label is to be sent, bits 0..6 tally bits whose state is to be sent.
// Drivers that send a slot whole (a plain flag) mark every change with kChangeAll.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "comm/admin_item.h"
#include "core/component_pointer.h"
#include "core/rsn.h"
#include "model/signal.h"

class CSerial_UMD_DisplaySlots : public CSerial_AdminItem
{
    MV_DECLARE_DYNAMIC(CSerial_UMD_DisplaySlots)

public:
    static constexpr uint8_t kLabelChanged = 0x80;
    static constexpr uint8_t kChangeAll = 0xFF;

    /// What a driver's slots are and how a change marks them.
    struct SScheme
    {
        int32_t slotCount = 0;
        /// Tally bits the protocol sends (marked by the exclusive-or rule).
        uint8_t tallyMask = 0;
        /// Every change marks the whole slot (kChangeAll) instead of the changed bits.
        bool wholeSlot = false;
        /// A new source marks the label even when its text is the same.
        bool compareSource = false;
        /// Read "Outbound-ID-%04d" after "ID-%02d" (it wins), and "Inbound-ID-%04d".
        bool extendedIds = false;
        /// The device cannot be watched: the link is reported good at once.
        bool reportGoodAtStart = true;
        /// A refresh marks every bound slot whole (kChangeAll) after the label and tally steps.
        bool refreshMarksAll = false;
    };

    struct SSlot
    {
        RSN outboundId;
        RSN inboundId;
        /// The bound signal's own label 1, read when the slot is resolved.
        std::string identification;
        /// The label last marked for sending, and the text the next label message carries.
        std::string lastLabel;
        std::string labelToSend;
        uint32_t tally = 0;
        uint8_t change = 0;
        /// The signal the label was last taken from (compareSource).
        const CmSignal* lastSource = nullptr;
    };

    /// One reading of a bound signal.
    struct SReading
    {
        std::string label;
        uint32_t tally = 0;
        const CmSignal* source = nullptr;
    };

    explicit CSerial_UMD_DisplaySlots(const SScheme& scheme);
    /// Leaves the interface lists before the tables go.
    ~CSerial_UMD_DisplaySlots() override;

    // ---- port item -----------------------------------------------------------------------------

    /// Registers the interfaces; reports the link good at once unless the driver watches it.
    void Initialize() override;
    /// The display drivers' ResetState: the next tick reloads everything. True.
    bool ReloadSettings() override;
    /// LoadSettings, refresh flag set, running cleared (and what OnAttached clears).
    void OnDocumentAttached() override;
    void OnTick(uint32_t elapsedMs) override;

    // ---- the scheme ----------------------------------------------------------------------------

    /// Follows the item's running state; when it starts running reads the settings, binds and
    /// resolves the slots. Returns the running state.
    virtual bool CheckRunning();

    int32_t GetSlotCount() const { return static_cast<int32_t>(m_Slots.size()); }
    const SSlot& GetSlot(int32_t n) const { return m_Slots.at(static_cast<size_t>(n)); }
    CmSignal* GetOutboundSignal(int32_t n) const { return m_Outbound.GetAt(n); }
    CmSignal* GetInboundSignal(int32_t n) const { return m_Inbound.GetAt(n); }
    bool IsRunning() const { return m_bRunning; }
    bool IsRefreshPending() const { return m_bRefresh; }

protected:
    /// The driver's countdowns, first in every tick.
    virtual void TickTimers(uint32_t /*elapsedMs*/) {}
    /// The driver's own settings, read when the item starts running.
    virtual void ReadDriverSettings() {}
    /// The identifier settings of slot n ("ID-%02d", and more with extendedIds).
    virtual void ReadSlotIds(int32_t n, SSlot& slot);
    /// The label and tally a bound signal shows; false keeps the slot as it is. The scheme's
    /// reading: label 1 of the current source (the signal itself without one, source form),
    /// and the signal's tally bits.
    virtual bool ReadSlot(CmSignal& signal, SReading& reading);
    /// After the slots were resolved: marks every resolved slot for a full send.
    virtual void MarkResolvedSlots();
    /// Not running, refresh pending: the driver's identification texts (none in the base).
    virtual void ShowIdentification() {}
    /// The messages of the marked slots.
    virtual void SendChanges(uint32_t elapsedMs) = 0;
    /// Flags the driver clears on a document attach.
    virtual void OnAttached() {}

    /// Reading the slots' signals, marking what changed. Runs while a configuration is held.
    void CollectChanges();
    /// "ID-%02d" and friends of slot n.
    static std::string SlotKey(const char* format, int32_t n);
    /// The identification step of the scheme: the placeholder texts become the labels to send;
    /// slots with an identifier are marked with `mark` (unbound ones too with `markUnbound`).
    void ShowPlaceholders(uint8_t mark, bool markUnbound);

    SSlot& Slot(int32_t n) { return m_Slots[static_cast<size_t>(n)]; }
    const SScheme& Scheme() const { return m_Scheme; }
    void RequestRefresh() { m_bRefresh = true; }
    /// The next CheckRunning finds the item starting again: settings read, slots resolved.
    void ClearRunning() { m_bRunning = false; }
    bool TakeRefresh()
    {
        const bool was = m_bRefresh;
        m_bRefresh = false;
        return was;
    }

private:
    void ResolveSlots();
    void MarkSlot(SSlot& slot, const SReading& reading, bool refresh);

    const SScheme m_Scheme;
    bool m_bRunning = false;
    bool m_bRefresh = false;
    std::vector<SSlot> m_Slots;
    CComponentPointerArray<CmSignal> m_Outbound{nullptr, eeComponentPointer_Plain, false};
    CComponentPointerArray<CmSignal> m_Inbound{nullptr, eeComponentPointer_Plain, false};
};
