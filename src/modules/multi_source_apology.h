// CModule_ApologyMultiSource ("Apology (Multi Source)"): keeps one target fed from the first
// usable source of an ordered list of entries, each a source and a backup with their own silence
// detection (silence GPIs, else the signal's state bit 16 "Silence", also of its pseudo device's
// slots). It polls: "MultiApology(%s): Refresh" runs every 20 ms from the end of loading.
//
//     silence lasting > response time --> settled silent (traced once)
//     solution changed --80 ms settle--> silence: connect "(Silence)"
//                                        recovery: after the recovery delay "(Recovery)"
//                                        (abandoned when the solution changes meanwhile)
//     no usable source --> "No valid apology solution found.", all-silence GPO on
//
// A usable current source wins over its own entry's other signal and every later entry; only an
// earlier entry's usable source replaces it, by recovery. Recovery happens only while "Recover
// from Apology after" is ticked. With "recover on first source change", re-patching the first
// source upstream suspends silence detection and connects it 50 ms later "(Auto Recovery)".
//
// Threads: the refresh and the recover delay on "EventTimer", the first source's notification
// where that signal changes; run-time members are guarded by the module's state lock, the
// entries' settling state by the same lock.
//
// Stored forms: see Serialize (module schema 2, entry schema 1).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/component_pointer.h"
#include "modules/module.h"
#include "model/signal.h"
#include "timing/gpi.h"

class CModule_ApologyMultiSource;

class CModule_ApologyMultiSourceEntry : public CMatrix_Component
{
    MV_DECLARE_SERIAL(CModule_ApologyMultiSourceEntry)

public:
    static constexpr uint8_t kVersion = 1;

    /// One of the entry's two signals with its detection and its settling state.
    struct SChannel
    {
        explicit SChannel(CComponent* owner, int signalMode)
            : signal(owner, signalMode), gpi(owner, eeComponentPointer_Plain), second(owner, eeComponentPointer_Plain)
        {
        }
        CComponentPointer<CmSignal> signal;
        CComponentPointer<CGpi> gpi;
        CComponentPointer<CGpi> second;
        int32_t responseTime = -1;
        // Settling state (the module's state lock).
        int32_t state = -1;
        bool silent = false;
        bool reported = false;
        uint64_t changeStamp = 0;
    };

    CModule_ApologyMultiSourceEntry();
    explicit CModule_ApologyMultiSourceEntry(CCommissioner* commissioner);

    void Serialize(CArchive& ar) override;
    /// A change of the source signal is passed on as kind 2.
    bool OnReferenceNotify(CComponent* source, uint32_t kind) override;

    void SetSource(CmSignal* signal, CGpi* gpi = nullptr, CGpi* second = nullptr, int32_t responseTime = -1);
    void SetBackup(CmSignal* signal, CGpi* gpi = nullptr, CGpi* second = nullptr, int32_t responseTime = -1);
    CmSignal* GetSource() const { return m_Source.signal.Get(); }
    CmSignal* GetBackup() const { return m_Backup.signal.Get(); }
    SChannel& Source() { return m_Source; }
    SChannel& Backup() { return m_Backup; }
    const SChannel& Source() const { return m_Source; }
    const SChannel& Backup() const { return m_Backup; }

    /// The channel's signal when it is set and not settled silent.
    static CmSignal* Usable(const SChannel& channel) { return channel.silent ? nullptr : channel.signal.Get(); }
    /// The silence test: the silence GPIs, else the signal's state bit (or a pseudo-device slot's).
    static bool IsSilent(const SChannel& channel, int32_t bit);
    static bool SignalHasStateBit(const CmSignal* signal, int32_t bit);

private:
    SChannel m_Source{this, eeComponentPointer_Watch};
    SChannel m_Backup{this, eeComponentPointer_Plain};
};

class CModule_ApologyMultiSource : public CModule, public CReflectTarget
{
    MV_DECLARE_SERIAL(CModule_ApologyMultiSource)

public:
    static constexpr uint8_t kVersion = 2;
    static constexpr uint32_t kRefreshMs = 20;
    static constexpr uint32_t kAutoRecoveryMs = 50;
    static constexpr int32_t kSilenceBit = 16;

    struct SSettings
    {
        int32_t defaultResponseTime = 10000;
        uint32_t recoveryDelay = 20000;
        uint32_t suspendTime = 20000;
        uint32_t settleTime = 80;
        bool recoveryEnabled = true;
        bool reserved = false;
        bool recoverOnFirstSourceChange = false;
    };

    CModule_ApologyMultiSource();
    explicit CModule_ApologyMultiSource(CCommissioner* commissioner);
    ~CModule_ApologyMultiSource() override;

    void Serialize(CArchive& ar) override;
    bool OnReferenceNotify(CComponent* source, uint32_t kind) override;
    void OnTimelineEvent(std::shared_ptr<CTimeline_Timer> timer) override;
    /// Starts the 20 ms refresh.
    void OnActivate() override;
    void Delete() override;

    CmSignal* GetTarget() const { return m_Target.Get(); }
    void SetTarget(CmSignal* target) { m_Target = target; }
    void SetGpis(CGpi* allSilence, CGpi* disable);
    CGpi* GetAllSilenceGpo() const { return m_AllSilence.Get(); }
    CGpi* GetDisableGpi() const { return m_Disable.Get(); }
    SSettings GetSettings() const;
    void SetSettings(const SSettings& settings);
    /// Appends an entry (the module owns it).
    void AddEntry(CModule_ApologyMultiSourceEntry* entry);
    /// Empties the entry array and hands its entries to the caller (the editor keeps some and
    /// parks the others for deletion).
    std::vector<CModule_ApologyMultiSourceEntry*> TakeAllEntries();
    int GetEntryCount() const;
    CModule_ApologyMultiSourceEntry* GetEntry(int index) const;

    /// One evaluation of the refresh.
    void Evaluate();
    CmSignal* GetScopeSource() const;
    CmSignal* GetChosenSolution() const;

private:
    enum ESolutionKind
    {
        eeStay,
        eeSilenceKind,
        eeRecoveryKind,
    };

    void UpdateSilence(CModule_ApologyMultiSourceEntry& entry, const SSettings& settings, uint64_t now);
    void Settle(CModule_ApologyMultiSourceEntry::SChannel& channel, const SSettings& settings, uint64_t now,
                bool backup);
    void ConnectSolution(CmSignal* signal, const char* reason);
    void OnFirstSourceChanged();
    std::string Prefix() const;

    CComponentPointer<CmSignal> m_Target{this, eeComponentPointer_Plain};
    CComponentPointer<CmSignal> m_ScopeSource{this, eeComponentPointer_Plain};
    CComponentPointerArray<CModule_ApologyMultiSourceEntry> m_Entries{this, eeComponentPointer_Watch, false};
    CComponentPointer<CGpi> m_AllSilence{this, eeComponentPointer_Plain};
    CComponentPointer<CGpi> m_Disable{this, eeComponentPointer_Plain};
    CComponentPointer<CmSignal> m_FirstUpstream{this, eeComponentPointer_Plain};
    // Guarded by the state lock.
    SSettings m_Settings;
    uint64_t m_SuspendStamp = 0;
    const CmSignal* m_pChosen = nullptr;  // compared only
    int m_ChosenKind = eeStay;
    uint64_t m_RecoveryStamp = 0;
    uint64_t m_SettleStamp = 0;
    uint64_t m_FirstConnectStamp = 0;
    std::shared_ptr<CTimeline_Timer> m_RefreshTimer;
    std::shared_ptr<CTimeline_Timer> m_RecoverDelayTimer;
};
