// CSerial_UMD_LabelEntries: the entry table of the label drivers that send one label per number
// (IdentXBar mnemonics, the Jupiter label exchanges). Each entry is bound by "ID-%02d" (and, for
// the label exchanges, "Outbound-ID-%04d" and "Inbound-ID-%04d") to signals of the loaded
// configuration; the driver marks an entry changed when what it shows changed and sends marked
// entries in its own pace. While no configuration runs an entry can show a placeholder:
// "(label at load time)", or "ID-%02d" counted from 1, with " - (N/A)" when unbound.
//
// Tick:  TickTimers -> CheckRunning -> running: UpdateEntries / not running: WhileNotRunning
//        -> SendNext
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "comm/admin_item.h"
#include "core/component_pointer.h"
#include "core/rsn.h"
#include "model/signal.h"

class CSerial_UMD_LabelEntries : public CSerial_AdminItem
{
    MV_DECLARE_DYNAMIC(CSerial_UMD_LabelEntries)

public:
    struct SEntry
    {
        RSN outboundId;
        RSN inboundId;
        std::string loadLabel;
        std::string currentLabel;
        std::string displayText;
        const CmSignal* lastShown = nullptr;
        uint32_t tally = 0;
        bool changed = false;
    };

    /// `entries` numbers; `extendedIds` reads "Outbound-ID-%04d" (it wins over "ID-%02d") and
    /// "Inbound-ID-%04d".
    CSerial_UMD_LabelEntries(int32_t entries, bool extendedIds);
    ~CSerial_UMD_LabelEntries() override;

    /// Registers the interfaces (nothing watches the peer).
    void Initialize() override;
    void OnTick(uint32_t elapsedMs) override;
    /// The display drivers' ResetState: the next tick reloads. True.
    bool ReloadSettings() override;
    /// Settings read again, refresh flag set, running cleared.
    void OnDocumentAttached() override;
    /// Follows the item's running state; when it starts running binds and resolves the
    /// entries and marks the bound ones changed. Returns the running state.
    virtual bool CheckRunning();

    int32_t GetEntryCount() const { return static_cast<int32_t>(m_Entries.size()); }
    const SEntry& GetEntry(int32_t n) const { return m_Entries.at(static_cast<size_t>(n)); }
    CmSignal* GetOutboundSignal(int32_t n) const { return m_Outbound.GetAt(n); }
    CmSignal* GetInboundSignal(int32_t n) const { return m_Inbound.GetAt(n); }
    bool IsRunning() const { return m_bRunning; }

protected:
    virtual void TickTimers(uint32_t /*elapsedMs*/) {}
    virtual void ReadDriverSettings() {}
    /// The label an entry keeps from the load (its placeholder): label 1 of the signal.
    virtual std::string LoadLabelOf(const CmSignal& signal) const { return signal.GetLabelText(1, 1); }
    virtual void UpdateEntries() = 0;
    /// Not running; nothing in the base.
    virtual void WhileNotRunning() {}
    virtual void SendNext(uint32_t elapsedMs) = 0;

    /// Placeholders (once per refresh): the entries that showed a signal are marked changed.
    void MarkPlaceholders();
    /// Current label and display text := `label` when it or the signal shown changed (or on a
    /// refresh); true when the entry was marked.
    bool ShowLabel(SEntry& entry, const CmSignal* signal, const std::string& label, bool refresh);
    /// One running update: `visit` (entry number, its signal, the entry, whether a refresh is
    /// pending) for every entry with a signal, then the refresh is taken. Nothing without a
    /// configuration.
    void VisitBoundEntries(const std::function<void(int32_t, const CmSignal&, SEntry&, bool)>& visit);
    /// The running update of the drivers whose entries show one label each: ShowLabel with
    /// `labelOf` for every entry with a signal, and its tally taken (the entry marked) when it
    /// changed (`followTally`) or else only on a refresh.
    void ShowEntries(const std::function<std::string(const CmSignal&)>& labelOf, bool followTally);

    SEntry& Entry(int32_t n) { return m_Entries[static_cast<size_t>(n)]; }
    /// The lowest entry marked changed, its mark cleared and its number in `n`; null when none.
    SEntry* TakeNextChanged(int32_t& n);
    void RequestRefresh() { m_bRefresh = true; }
    bool IsRefreshPending() const { return m_bRefresh; }
    bool TakeRefresh()
    {
        const bool was = m_bRefresh;
        m_bRefresh = false;
        return was;
    }
    /// An inbound label from the peer: label 8 of the entry's inbound signal (ignored outside
    /// the table or without a signal).
    void PostInboundLabel(int64_t index, const std::string& text);

private:
    void Load();

    const bool m_bExtendedIds;
    bool m_bRunning = false;
    bool m_bRefresh = false;
    std::vector<SEntry> m_Entries;
    CComponentPointerArray<CmSignal> m_Outbound{nullptr, eeComponentPointer_Plain, false};
    CComponentPointerArray<CmSignal> m_Inbound{nullptr, eeComponentPointer_Plain, false};
};
