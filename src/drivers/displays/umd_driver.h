// CSerial_UMD: the base of the display drivers that share one model (TSL 3.1, 4.0, 5.0, label
// exchange). A device shows the numbered displays 0 .. N-1; the connection's settings bind each
// display to a signal. Every tick the base works out, for each bound display, a text (a label of
// the signal or of its current source) and a tally word (the signal's tally bits through the
// tally map), marks what changed and hands changed displays to the driver's SendDisplay, paced
// by "Delay Message", one block per tick, with a slow refresh of one display per interval. In
// the other direction a display message from the device becomes label 8 of the display's
// inbound signal and GPI input changes for its four tally bits.
//
// Display states:
//
//     0 unbound (no signal; never sent) --reload finds a signal--> 1 sent
//     1 sent --text or tally word changed--> 3 changed --change scan sends it--> 1 sent
//
// Tick:
//
//     delay countdown (a queued message goes out when it fires) -> CheckRunning (reload when the
//     item starts running) -> CollectChanges (while running) -> ServiceDisplays (change scan,
//     then refresh; skipped while a message delay runs)
//
// CollectChanges reads displays only when something a display shows may have changed since its
// last pass: the signals' presentation count (labels, tallies, sources) or the configuration
// edit count moved, a resend is forced, or kFullPassMs went by. When only the presentation
// count moved and its journal names every signal changed, only the displays that read one of
// those signals are read again: a display reads its signal and the chain of origin sources its
// label comes from (noted at each read); one whose chain is too long to note, or whose signals
// reflect labels of others (a label change names only the signal that owns the label), is read
// on every such pass. Otherwise every bound display is read, and at least once every
// kFullPassMs whatever the counts say.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "comm/admin_item.h"
#include "core/component_pointer.h"
#include "core/rsn.h"
#include "model/signal.h"

class CSerial_UMD : public CSerial_AdminItem
{
    MV_DECLARE_DYNAMIC(CSerial_UMD)

public:
    /// Display states.
    static constexpr uint32_t kDisplayUnbound = 0;
    static constexpr uint32_t kDisplaySent = 1;
    static constexpr uint32_t kDisplayChanged = 3;
    /// Label selector: bit 31 shows the signal's own label, clear the label of its source;
    /// bits 0..7 the label number (0 the name).
    static constexpr uint32_t kLabelOwn = 0x80000000u;
    static constexpr uint32_t kLabelNumberMask = 0xFFu;
    /// SetTallyMapEntry's number of the idle entry.
    static constexpr int32_t kTallyIdle = -1;
    static constexpr int32_t kTallyEntries = 32;
    static constexpr uint32_t kDefaultRefreshMs = 1000;
    static constexpr int32_t kDefaultGpiSize = 32;
    /// Longest time between two passes over every display.
    static constexpr uint32_t kFullPassMs = 1000;
    /// Signals a display notes as read (its own and its origin chain); a longer chain makes the
    /// display read on every pass.
    static constexpr size_t kMaxReadSignals = 8;

    /// A driver that shows displays 0 .. maxDisplays-1.
    explicit CSerial_UMD(int32_t maxDisplays);
    /// Leaves the interface lists before the tables go.
    ~CSerial_UMD() override;

    // ---- port item -----------------------------------------------------------------------------

    /// Delay countdown, running state, change collection, then the displays.
    void OnTick(uint32_t elapsedMs) override;
    /// Registers the interfaces and reports the communication good once (nothing watches the
    /// device's replies).
    void Initialize() override;
    /// The display drivers' ResetState: clears running and forces a resend; the next tick
    /// reloads. True.
    bool ReloadSettings() override;
    /// Settings read again, force resend, running cleared: the next tick reloads.
    void OnDocumentAttached() override;
    /// The resolved signals are dropped (the reload finds them again).
    void OnDocumentDetached() override;

    // ---- the base's own operations -------------------------------------------------------------

    /// Display count 0, label selector 1, no message delay; every table emptied.
    virtual void ResetDisplayState();
    /// A driver reads its own settings here, at the end of every reload.
    virtual void LoadDriverSettings() {}
    /// The port item's write, then TraceSent while "Trace" is on.
    virtual bool Write(const void* bytes, size_t length);
    /// Displays `index` and `index` + 1 in one message (split mode); nothing in the base.
    virtual void SendSplitDisplay(int32_t index, const std::string& text1, uint32_t tally1, const std::string& text2,
                                  uint32_t tally2);
    /// One display's text and tally word in the driver's protocol.
    virtual void SendDisplay(int32_t index, const std::string& text, uint32_t tally) = 0;
    /// Sets the driver's default tally map (SetTallyMapEntry).
    virtual void InitializeTallies() = 0;
    /// Pacing: written at once when no message delay runs (and the delay started), else queued;
    /// each expiry writes the oldest queued message and starts the delay again.
    virtual void SendMessage(const uint8_t* bytes, size_t length);
    /// The text in the system code page, without terminator, through SendMessage.
    virtual void SendText(const std::string& text);
    /// The string, without terminator, through SendMessage.
    virtual void SendString(const char* text);
    /// "\v<time> >>> <item> - UMD: " and the bytes in hexadecimal (colour N).
    virtual void TraceSent(const uint8_t* bytes, size_t length);

    /// Entry 0..31, or kTallyIdle.
    void SetTallyMapEntry(int32_t entry, uint16_t output, uint16_t suppress);
    void SetRefreshInterval(uint32_t ms) { m_RefreshInterval = ms; }
    /// A display message from the device: label 8 of the display's inbound signal (blanks
    /// collapsed), and with `withTallies` GPI inputs base + 4 * address + n for the four tally
    /// bits while below the GPI tally size. An unset base (-1) reports no tallies.
    void OnDisplayReceived(int32_t address, uint32_t tallyBits, const std::string& text, bool withTallies = true);
    /// The tally word of a tally mask: entries of the set bits, lowest first, each within what
    /// earlier entries leave allowed; the idle word for 0.
    uint32_t MapTally(uint32_t input) const;

    // ---- state (tests, traces) -----------------------------------------------------------------

    int32_t GetMaxDisplayCount() const { return m_MaxDisplays; }
    int32_t GetDisplayCount() const { return m_DisplayCount; }
    bool IsRunning() const { return m_bRunning; }
    bool IsSplitMode() const { return m_bSplit; }
    uint32_t GetLabelSelector() const { return m_LabelSelector; }
    uint32_t GetMessageDelay() const { return m_MessageDelay; }
    uint32_t GetDelayCountdown() const { return m_DelayCountdown; }
    uint32_t GetDisplayState(int32_t n) const { return InDisplays(n) ? m_States[n] : kDisplayUnbound; }
    const std::string& GetDisplayText(int32_t n) const;
    uint32_t GetDisplayTally(int32_t n) const { return InDisplays(n) ? m_Tallies[n] : 0; }
    CmSignal* GetOutboundSignal(int32_t n) const { return m_OutboundSignals.GetAt(n); }
    CmSignal* GetInboundSignal(int32_t n) const { return m_InboundSignals.GetAt(n); }
    int32_t GetInboundCount() const { return static_cast<int32_t>(m_InboundIds.size()); }
    int32_t GetGpiTallyBase() const { return m_GpiTallyBase; }
    int32_t GetGpiTallySize() const { return m_GpiTallySize; }
    int32_t GetGpiBase() const { return m_GpiBase; }
    int32_t GetGpiSize() const { return m_GpiSize; }
    int32_t GetGpoBase() const { return m_GpoBase; }
    int32_t GetGpoSize() const { return m_GpoSize; }

protected:
    /// Follows the item's running state; reloads when it has just started running.
    void CheckRunning();
    /// CheckRunning from a receive handler before the first tick, so that a message that comes
    /// with the connection finds its inbound signal.
    void EnsureRunning();
    void SendNextQueuedMessage();

private:
    struct STallyEntry
    {
        uint16_t output = 0;
        uint16_t suppress = 0;
    };

    void Reload();
    void ReadBindings();
    void LoadTallyMap();
    void LoadGpiSettings();
    void CollectChanges(uint32_t elapsedMs);
    /// Which displays CollectChanges reads (records the counts it read): kReadNone, kReadAll, or
    /// kReadChanged for those in m_Changed's readers. `edits`: the configuration edit count.
    enum class ECollectPass
    {
        kReadNone,
        kReadChanged,
        kReadAll,
    };
    ECollectPass TakeCollectPass(uint32_t elapsedMs, uint64_t edits);
    /// Reads display n's text and tally word; marks it changed when they differ (always with
    /// force resend) and notes the signals it read.
    void ReadDisplay(int32_t n);
    void NoteReadSignals(int32_t n, std::vector<const CmSignal*>& read);
    void ForgetReadSignals();
    void ServiceDisplays(uint32_t elapsedMs);
    void ScanChanges();
    void ScanChangesSingle();
    void ScanChangesSplit();
    bool RefreshDue(uint32_t elapsedMs);
    void RefreshNext();
    std::string DisplayTextOf(const CmSignal& signal, int32_t n) const;
    void SendPair(int32_t p);
    bool InDisplays(int32_t n) const { return n >= 0 && n < m_DisplayCount; }

    const int32_t m_MaxDisplays;
    int32_t m_DisplayCount = 0;
    bool m_bRunning = false;
    bool m_bForceResend = false;
    bool m_bChangesPending = false;
    bool m_bCollected = false;         // a pass ran since the reload; the counts below are its
    uint64_t m_CollectedCount = 0;     // presentation count read before that pass
    uint64_t m_CollectedEdits = 0;     // the configuration edit count read before it
    uint32_t m_SincePassMs = 0;
    uint32_t m_LabelSelector = 1;
    int32_t m_GpiBase = -1;
    int32_t m_GpiSize = -1;
    int32_t m_GpoBase = -1;
    int32_t m_GpoSize = -1;
    int32_t m_GpiTallyBase = -1;
    int32_t m_GpiTallySize = -1;
    uint32_t m_MessageDelay = 0;
    uint32_t m_DelayCountdown = 0;
    int32_t m_ScanPosition = 0;
    uint32_t m_RefreshInterval = kDefaultRefreshMs;
    uint32_t m_RefreshCountdown = kDefaultRefreshMs;
    int32_t m_RefreshPosition = 0;
    STallyEntry m_TallyMap[kTallyEntries];
    STallyEntry m_TallyIdle;
    bool m_bSplit = false;
    bool m_bNoRefresh = false;
    std::vector<RSN> m_InboundIds;
    std::vector<RSN> m_OutboundIds;
    std::vector<std::string> m_Texts;
    std::vector<uint32_t> m_Tallies;
    std::vector<uint32_t> m_Modifiers;
    std::vector<uint32_t> m_States;
    // Per display the signals its last read used; per signal the displays that read it (may be
    // freed signals: only compared); displays read on every pass (a chain too long to note, or
    // reflected labels).
    std::vector<std::vector<const CmSignal*>> m_ReadSignals;
    std::unordered_map<const CmSignal*, std::vector<int32_t>> m_Readers;
    std::vector<int32_t> m_AlwaysRead;
    std::vector<const CmSignal*> m_Changed;  // scratch of a pass
    std::vector<uint8_t> m_Marked;           // scratch of a pass, per display
    std::vector<const CmSignal*> m_ReadScratch;  // scratch of ReadDisplay
    CComponentPointerArray<CmSignal> m_InboundSignals{nullptr, eeComponentPointer_Plain, false};
    CComponentPointerArray<CmSignal> m_OutboundSignals{nullptr, eeComponentPointer_Plain, false};
};
