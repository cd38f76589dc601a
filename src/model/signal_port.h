// CmSignal_Port: a talk-back station of the push-to-talk system. It pairs a listen signal (the
// target on which the station hears a caller) with a talk signal (the source of its own voice).
// Station Q talks to station P by connecting P's listen signal to Q's talk signal while Q's key
// is held. A signal's first port is the port it listens for, its second the port it talks for.
//
// A port keeps its recent callers (history, newest first) and its talk requests (active, oldest
// first), switches a listen GPO while a caller is heard and a talk GPO while its voice feeds a
// real target, gives the talk keys their colour kind (0 normal, 1 talking, 2 listening, 3
// blocked, 4 and 5 afterglow) and a "Last Caller" picture, and wakes itself (refresh timer, order
// key -999) 20 ms after each moment a key's colour changes, telling its signals (kind 8) so keys
// redraw.
//
//     key press --BeginTalk--> request recorded --listen free--> connect (connected)
//                                              \--listen busy--> pending (blocked) until release
//                                                                + release delay
//     group station (talk signal with virtual port sync): the request is relayed to the talk
//     ports of the talk signal's virtual sources, each station at most once per request.
//
// Times: the configuration's port history windows (release delay 500, afterglow 1 2000,
// afterglow 2 10000 ms). Records are not stored.
//
// Stored form, version 1 (after the component base and MapObjectIfLegacy):
//
//     byte 1; object listen signal; object talk signal; object listen GPO; object talk GPO
//     (the GPOs from version 1)
//
// Threads: talks and queries come from the panels' threads, notifications from the threads
// that switch the signals. The record lists are under the port's own lock, which is never held
// while the port calls out (connects, GPOs, other ports, the signals).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/component_pointer.h"
#include "core/matrix_component.h"
#include "model/signal_port_seam.h"

class CmNode;
class CmSignal;
class CTimeline_Timer;

class CmSignal_Port : public CMatrix_Component, public ITalkPort
{
    MV_DECLARE_SERIAL(CmSignal_Port)

public:
    static constexpr uint8_t kVersion = 1;
    /// Colour kinds of a talk key.
    enum EKind : int32_t
    {
        eeKind_Normal = 0,
        eeKind_Talking = 1,
        eeKind_Listening = 2,
        eeKind_Blocked = 3,
        eeKind_Afterglow1 = 4,
        eeKind_Afterglow2 = 5,
    };
    /// The panel colour code of "no colour".
    static constexpr uint16_t kNoColour = 12;
    /// Order key of the refresh timer.
    static constexpr int32_t kRefreshOrder = -999;
    /// How long after a limit the port wakes (ms).
    static constexpr uint32_t kWakeMargin = 20;

    /// One recent caller.
    struct History
    {
        uint64_t start = 0;
        uint64_t end = 0;  // 0 while it is still heard
        CComponentPointer<CmSignal> caller{nullptr, eeComponentPointer_Plain};
    };
    /// One talk request received.
    struct Active
    {
        uint64_t start = 0;
        uint64_t end = 0;  // 0 while open
        CComponentPointer<CMatrix_Component> key{nullptr, eeComponentPointer_Plain};
        CComponentPointer<CmSignal_Port> caller{nullptr, eeComponentPointer_Plain};
        bool connected = false;
        std::vector<std::unique_ptr<CComponentPointer<CmSignal_Port>>> relays;
    };

    CmSignal_Port();
    explicit CmSignal_Port(CCommissioner* commissioner);
    ~CmSignal_Port() override;

    /// Ports come from a block allocator of 1000 objects per block.
    static void* operator new(size_t size);
    static void operator delete(void* pointer, size_t size);

    std::string GetTypeName() const override { return "Port"; }
    /// The listen signal's decorated name.
    std::string GetDescription() const override;
    void Serialize(CArchive& ar) override;
    bool OnReferenceNotify(CComponent* source, uint32_t kind) override;
    void OnTimelineEvent(std::shared_ptr<CTimeline_Timer> timer) override;

    // --- configuration ----------------------------------------------------------------------

    CmSignal* GetListenSignal() const { return m_ListenSignal.Get(); }
    CmSignal* GetTalkSignal() const { return m_TalkSignal.Get(); }
    CMatrix_Component* GetListenGpo() const { return m_ListenGpo.Get(); }
    CMatrix_Component* GetTalkGpo() const { return m_TalkGpo.Get(); }
    /// The signal's listen port (or talk port) becomes this port; the old signal's is cleared.
    void SetListenSignal(CmSignal* signal);
    void SetTalkSignal(CmSignal* signal);
    void SetListenGpo(CMatrix_Component* gpo);
    void SetTalkGpo(CMatrix_Component* gpo);

    // --- talking ----------------------------------------------------------------------------

    /// A talk of `key` from station `caller` to this station; true when it connected (or a
    /// member station of this group connected).
    bool BeginTalkFrom(CMatrix_Component* key, CmSignal_Port* caller);
    void EndTalkFrom(CMatrix_Component* key, CmSignal_Port* caller);
    /// The talk of a crosspoint's key: the target's listen port hears the source's talk port.
    static void BeginTalkAt(CMatrix_Component* key, CmNode* node);
    static void EndTalkAt(CMatrix_Component* key, CmNode* node);
    static void BeginTalkTo(CMatrix_Component* key, CmSignal* target, CmSignal* source);
    static void EndTalkTo(CMatrix_Component* key, CmSignal* target, CmSignal* source);
    /// A reply from the station of `talkSignal` to its last caller.
    static void BeginReply(CMatrix_Component* key, CmSignal* talkSignal);
    static void EndReply(CMatrix_Component* key, CmSignal* talkSignal);

    // --- ITalkPort (panel keys) ---------------------------------------------------------------

    void BeginTalk(CMatrix_Component* key, CMatrix_Component* peer) override;
    void EndTalk(CMatrix_Component* key, CMatrix_Component* peer) override;
    CmSignal* GetPortSignal() const override { return GetListenSignal(); }
    /// GetTalkKeyColours.
    void ChooseTalkColours(CMatrix_Component* node, bool talking, uint32_t& text,
                           uint32_t& background) const override;
    CMatrix_Component* GetLastCallerPicture(int32_t kind) const override;
    uint16_t GetTalkKeyColourCode(CMatrix_Component* node, bool talking) const override;

    // --- queries ----------------------------------------------------------------------------

    /// The listen signal of the newest caller's station (or the caller itself without one).
    CmSignal* GetLastCallerTarget() const;
    /// This station hears `other`'s talk signal.
    bool IsHearing(const CmSignal_Port* other) const;
    /// `caller`'s request waits here: open and not connected, or released within the release
    /// delay.
    bool HasPendingCallFrom(const CmSignal_Port* caller) const;
    /// 1 when `other`'s talk signal stopped being heard here within afterglow 1, 2 within
    /// afterglow 2, else 0.
    int32_t GetRecentCallerState(const CmSignal_Port* other) const;
    /// The colour kind of a talk key on `node` (the node's target listens here); -1 for none.
    static int32_t GetTalkKeyKind(const CmNode* node, bool talking);
    /// The panel colour code of a colour: 0x8000 | the top two bits of red, green, blue.
    static uint16_t PanelColourCode(uint32_t colour);
    /// The talk key colour of `node` as a panel colour code, kNoColour for none.
    static uint16_t GetTalkKeyColour(const CmNode* node, bool talking);

    // --- notifications and timing ------------------------------------------------------------

    void RecordCaller(CmSignal* caller, uint64_t time);
    void UpdateWakeUp();
    void ScheduleWakeUp(uint64_t time);
    /// The refresh timer's due time, 0 without one.
    uint64_t GetWakeUpTime() const;
    /// Copies of the records (for views and tests).
    std::vector<std::pair<uint64_t, uint64_t>> GetHistoryTimes() const;
    std::vector<CmSignal*> GetHistoryCallers() const;
    size_t GetActiveCount() const;

private:
    void OnListenChanged();
    void OnTalkChanged();
    /// BeginTalkFrom with the stations this request already visited.
    bool BeginTalkVisiting(CMatrix_Component* key, CmSignal_Port* caller, std::vector<CmSignal_Port*>& visited);
    void MarkConnected(Active& record);
    std::array<uint32_t, 4> Windows() const;
    static void SetGpo(CMatrix_Component* gpo, bool on, CMatrix_Component* requester);

    mutable std::mutex m_Lock;  // the record lists
    std::vector<std::shared_ptr<History>> m_History;
    std::vector<std::shared_ptr<Active>> m_Active;
    CComponentPointer<CmSignal> m_ListenSignal{this, eeComponentPointer_Watch};
    CComponentPointer<CmSignal> m_TalkSignal{this, eeComponentPointer_Watch};
    CComponentPointer<CmSignal> m_ReplyTarget{this, eeComponentPointer_Watch};
    CComponentPointer<CMatrix_Component> m_ListenGpo{this, eeComponentPointer_Watch};
    CComponentPointer<CMatrix_Component> m_TalkGpo{this, eeComponentPointer_Watch};
    mutable std::mutex m_PictureLock;
    mutable CComponentPointer<CMatrix_Component> m_LastCallerPictures[2]{{this, eeComponentPointer_Watch},
                                                                        {this, eeComponentPointer_Watch}};
    std::shared_ptr<CTimeline_Timer> m_RefreshTimer;  // guarded by m_Lock
};

