/*
 * Turns presses and releases of talk keys into connect and disconnect requests on a port's listen
 * signal, and turns the signals' change notifications into caller history, GPO switching and key
 * colours. A press adds a record to m_Active and the release looks it up by key and caller, so
 * both calls need the same pair. The port only requests a connection; what it then hears comes
 * back through OnReferenceNotify and fills m_History. The colour queries read both lists, and
 * UpdateWakeUp arms the refresh timer from their end times. m_Lock is not recursive, so methods
 * that take it must be called after it is released.
 */
#include "model/signal_port.h"

#include <algorithm>
#include <limits>

#include "core/block_allocator.h"
#include "core/cx_archive.h"
#include "core/cx_time.h"
#include "core/trace.h"
#include "model/gpi_seam.h"
#include "model/key_picture.h"
#include "model/matrix.h"
#include "model/node.h"
#include "model/signal.h"
#include "model/signal_state.h"
#include "timing/timeline_timer.h"

MV_IMPLEMENT_SERIAL(CmSignal_Port, CMatrix_Component, 1)

namespace signal_port_detail {

// Times are counted in ticks of 100 ns, so a window of 500 ms is 5,000,000 ticks.
constexpr uint64_t kTicksPerMs = 10000;
/// Rows and texts of the "Last Caller" picture.
constexpr int32_t kTitleEnd = 8;
constexpr const char* kLastCaller = "Last Caller";

// Gives null both for a null component and for one that is not a port, so callers need a single
// check.
CmSignal_Port* AsPort(CMatrix_Component* component) { return dynamic_cast<CmSignal_Port*>(component); }

/// `time` set and less than `ms` before now.
bool IsWithin(uint64_t time, uint32_t ms) { return CxTime(time).IsWithin(ms); }

/// The moment `ms` + the wake margin after `time`.
uint64_t After(uint64_t time, uint32_t ms) { return time + (uint64_t{ms} + CmSignal_Port::kWakeMargin) * kTicksPerMs; }

}  // namespace signal_port_detail

namespace spd = signal_port_detail;

void* CmSignal_Port::operator new(size_t size) { return AllocateFromBlocks<CmSignal_Port, 1000>(size); }

// Must name the same type and block size as operator new, so that the memory goes back to the
// allocator it came from.
void CmSignal_Port::operator delete(void* pointer, size_t size) { FreeToBlocks<CmSignal_Port, 1000>(pointer, size); }

CmSignal_Port::CmSignal_Port() = default;

CmSignal_Port::CmSignal_Port(CCommissioner* commissioner) : CMatrix_Component(commissioner) {}

CmSignal_Port::~CmSignal_Port()
{
    // The timer is moved out under the lock but released after it, so the timer code never runs
    // while m_Lock is held.
    std::shared_ptr<CTimeline_Timer> timer;
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        timer = std::move(m_RefreshTimer);
    }
    ReleaseTimelineTimer(timer);
}

std::string CmSignal_Port::GetDescription() const
{
    const CmSignal* listen = GetListenSignal();
    return listen ? listen->GetDecoratedName() : std::string();
}

// --- stored form ---------------------------------------------------------------------------------

void CmSignal_Port::Serialize(CArchive& ar)
{
    CMatrix_Component::Serialize(ar);
    if (auto* xar = dynamic_cast<CxArchive*>(&ar))
        xar->MapObjectIfLegacy(this);
    if (ar.IsStoring())
    {
        // The version byte comes first and the four objects follow in a fixed order that the
        // loading branch repeats. A new field belongs at the end, with a higher kVersion and a
        // version check on loading.
        ar << kVersion;
        ar.WriteObject(m_ListenSignal.Get());
        ar.WriteObject(m_TalkSignal.Get());
        ar.WriteObject(m_ListenGpo.Get());
        ar.WriteObject(m_TalkGpo.Get());
        return;
    }
    uint8_t version = 0;
    ar >> version;
    if (version > kVersion)
        RefuseNewerFormat(ar, "Port", version, kVersion);
    // The signals keep their own references to the port.
    m_ListenSignal = static_cast<CmSignal*>(ar.ReadObject(CmSignal::GetThisClass()));
    m_TalkSignal = static_cast<CmSignal*>(ar.ReadObject(CmSignal::GetThisClass()));
    // Version 0 data ends after the two signals. Reading GPOs from it would consume bytes that
    // belong to whatever follows, so both GPO pointers keep their present value.
    if (version >= 1)
    {
        m_ListenGpo = static_cast<CMatrix_Component*>(ar.ReadObject(CMatrix_Component::GetThisClass()));
        m_TalkGpo = static_cast<CMatrix_Component*>(ar.ReadObject(CMatrix_Component::GetThisClass()));
    }
}

// --- configuration -------------------------------------------------------------------------------

void CmSignal_Port::SetListenSignal(CmSignal* signal)
{
    CmSignal* old = m_ListenSignal.Get();
    if (old == signal)
        return;
    // The back reference is cleared only while it still names this port; another port may have
    // taken the old signal over in the meantime, and its link must survive.
    if (old && old->GetFirstPort() == this)
        old->SetFirstPort(nullptr);
    m_ListenSignal = signal;
    if (signal)
        signal->SetFirstPort(this);
    SetModified(this);
}

void CmSignal_Port::SetTalkSignal(CmSignal* signal)
{
    CmSignal* old = m_TalkSignal.Get();
    if (old == signal)
        return;
    if (old && old->GetSecondPort() == this)
        old->SetSecondPort(nullptr);
    m_TalkSignal = signal;
    if (signal)
        signal->SetSecondPort(this);
    SetModified(this);
}

void CmSignal_Port::SetListenGpo(CMatrix_Component* gpo)
{
    if (m_ListenGpo.Get() == gpo)
        return;
    m_ListenGpo = gpo;
    SetModified(this);
}

void CmSignal_Port::SetTalkGpo(CMatrix_Component* gpo)
{
    if (m_TalkGpo.Get() == gpo)
        return;
    m_TalkGpo = gpo;
    SetModified(this);
}

// --- talking -------------------------------------------------------------------------------------

bool CmSignal_Port::BeginTalkFrom(CMatrix_Component* key, CmSignal_Port* caller)
{
    // The list starts with this station, so a group that contains itself, directly or through
    // another group, does not relay the request back here.
    std::vector<CmSignal_Port*> visited{this};
    return BeginTalkVisiting(key, caller, visited);
}

bool CmSignal_Port::BeginTalkVisiting(CMatrix_Component* key, CmSignal_Port* caller,
                                      std::vector<CmSignal_Port*>& visited)
{
    TracePlain("\vbeginTalk: %s %s\v", Describe(this).c_str(), Describe(caller).c_str());
    auto record = std::make_shared<Active>();
    record->start = CxTime::GetCurrentTime();
    record->key = key;
    record->caller = caller;
    {
        // A repeated press of the same key from the same caller replaces its earlier record. There
        // is thus at most one record per key and caller, which is what lets EndTalkFrom stop at
        // the first match.
        std::lock_guard<std::mutex> hold(m_Lock);
        std::erase_if(m_Active, [&](const std::shared_ptr<Active>& a) {
            return a->caller.Get() == caller && a->key.Get() == key;
        });
        m_Active.push_back(record);
    }
    CmSignal* listen = GetListenSignal();
    CmSignal* voice = caller ? caller->GetTalkSignal() : nullptr;
    // The record is already in m_Active here, unconnected and with no end time. That is the state
    // HasPendingCallFrom reports as waiting, so a refused request still colours the caller's key.
    // A busy group station also stops here and relays nothing.
    if (!listen || !voice || !listen->IsDisconnected())
        return false;  // busy: the request waits (blocked) until it is released
    CmSignal* talk = GetTalkSignal();
    if (!talk || !talk->HasVirtualPortSync())
    {
        // Marked before the connect is requested, because the request may lead to a listen
        // notification, and OnListenChanged puts an end time on records that are not connected.
        MarkConnected(*record);
        listen->RequestConnect(this, voice);
        return true;
    }
    // A group station: the member stations (talk ports of the talk signal's virtual sources)
    // hear the caller too, each once within this request.
    std::vector<CmSignal_Port*> members;
    if (CmSignal_State* state = talk->GetState())
        for (CmSignal* source : state->GetVirtualSources())
            if (CmSignal_Port* member = source ? spd::AsPort(source->GetSecondPort()) : nullptr)
                if (member != caller && std::find(visited.begin(), visited.end(), member) == visited.end())
                {
                    // Members enter the visited list before any of them is called, so a nested
                    // group cannot reach a sibling a second time. For a call from Q to group G
                    // with members A and B the list grows from G to G, A, B.
                    visited.push_back(member);
                    members.push_back(member);
                }
    bool connected = false;
    for (CmSignal_Port* member : members)
    {
        {
            // The relay is noted before the member is called and whatever the member answers.
            // EndTalkFrom can then also close the request at a member that was busy and only holds
            // it as pending.
            std::lock_guard<std::mutex> hold(m_Lock);
            record->relays.push_back(std::make_unique<CComponentPointer<CmSignal_Port>>(nullptr, eeComponentPointer_Plain, member));
        }
        // The call stands on the left of the || so that it runs for each member; the other way
        // round, the first success would skip the rest. With A busy and B free the results are
        // false, then true, and the group counts as connected.
        connected = member->BeginTalkVisiting(key, caller, visited) || connected;
    }
    // With no member reached, the group's own listen signal is left alone and its record stays
    // open as a pending request.
    if (!connected)
        return false;
    MarkConnected(*record);
    listen->RequestConnect(this, voice);
    return true;
}

void CmSignal_Port::MarkConnected(Active& record)
{
    std::lock_guard<std::mutex> hold(m_Lock);
    record.connected = true;
}

void CmSignal_Port::EndTalkFrom(CMatrix_Component* key, CmSignal_Port* caller)
{
    TracePlain("\vendTalk: %s %s\v", Describe(this).c_str(), Describe(caller).c_str());
    bool connected = false;
    std::vector<CmSignal_Port*> relays;
    // These references are taken under the lock and last until the method returns, so they cover
    // the relay calls made after the lock is released.
    std::vector<CComponentReference<CMatrix_Component>> keep;
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        const auto found = std::find_if(m_Active.begin(), m_Active.end(), [&](const std::shared_ptr<Active>& a) {
            return a->caller.Get() == caller && a->key.Get() == key;
        });
        if (found != m_Active.end())
        {
            Active& record = **found;
            connected = record.connected;
            // Only a request that never connected gets an end time here, which starts its release
            // delay. The time replaces one that OnListenChanged may have set earlier, so the delay
            // counts from the key's release. The record itself stays in the list until the same
            // key and caller begin again.
            if (!connected)
                record.end = CxTime::GetCurrentTime();
            for (const auto& relay : record.relays)
                if (CmSignal_Port* member = relay->Get(); member && member != this)
                {
                    relays.push_back(member);
                    keep.emplace_back(member);
                }
        }
    }
    // Relays are ended outside the lock because each member takes its own lock and may relay
    // further. An unknown key and caller pair leaves the list empty and `connected` false, so
    // nothing is disconnected.
    for (CmSignal_Port* member : relays)
        member->EndTalkFrom(key, caller);
    UpdateWakeUp();
    if (connected)
        if (CmSignal* listen = GetListenSignal())
            listen->RequestDisconnect(this, -1, -1);
}

void CmSignal_Port::BeginTalkTo(CMatrix_Component* key, CmSignal* target, CmSignal* source)
{
    CmSignal_Port* station = target ? spd::AsPort(target->GetFirstPort()) : nullptr;
    CmSignal_Port* caller = source ? spd::AsPort(source->GetSecondPort()) : nullptr;
    if (station && caller)
        station->BeginTalkFrom(key, caller);
}

void CmSignal_Port::EndTalkTo(CMatrix_Component* key, CmSignal* target, CmSignal* source)
{
    CmSignal_Port* station = target ? spd::AsPort(target->GetFirstPort()) : nullptr;
    CmSignal_Port* caller = source ? spd::AsPort(source->GetSecondPort()) : nullptr;
    if (station && caller)
        station->EndTalkFrom(key, caller);
}

void CmSignal_Port::BeginTalkAt(CMatrix_Component* key, CmNode* node)
{
    if (node)
        BeginTalkTo(key, node->GetTarget(), node->GetSource());
}

void CmSignal_Port::EndTalkAt(CMatrix_Component* key, CmNode* node)
{
    if (node)
        EndTalkTo(key, node->GetTarget(), node->GetSource());
}

void CmSignal_Port::BeginReply(CMatrix_Component* key, CmSignal* talkSignal)
{
    CmSignal_Port* station = talkSignal ? spd::AsPort(talkSignal->GetSecondPort()) : nullptr;
    if (!station)
        return;
    CmSignal* target = station->GetLastCallerTarget();
    // The target is remembered because the last caller can change while the reply key is held.
    // EndReply then ends the talk at the station where it began, not at the newest caller. Without
    // a last caller the target is null and both calls do nothing.
    station->m_ReplyTarget = target;
    BeginTalkTo(key, target, talkSignal);
}

void CmSignal_Port::EndReply(CMatrix_Component* key, CmSignal* talkSignal)
{
    if (CmSignal_Port* station = talkSignal ? spd::AsPort(talkSignal->GetSecondPort()) : nullptr)
        EndTalkTo(key, station->m_ReplyTarget.Get(), talkSignal);
}

void CmSignal_Port::BeginTalk(CMatrix_Component* key, CMatrix_Component* peer)
{
    if (CmSignal_Port* caller = spd::AsPort(peer))
        BeginTalkFrom(key, caller);
}

void CmSignal_Port::EndTalk(CMatrix_Component* key, CMatrix_Component* peer)
{
    if (CmSignal_Port* caller = spd::AsPort(peer))
        EndTalkFrom(key, caller);
}

// --- queries -------------------------------------------------------------------------------------

std::array<uint32_t, 4> CmSignal_Port::Windows() const
{
    // Entry 0 is the release delay, entry 1 afterglow 1 and entry 2 afterglow 2, all in
    // milliseconds. The fixed values serve a port that has no matrix.
    const CMatrix* root = GetMatrix();
    return root ? root->GetPortHistoryWindows() : std::array<uint32_t, 4>{500, 2000, 10000, 60000};
}

CmSignal* CmSignal_Port::GetLastCallerTarget() const
{
    CmSignal* caller = nullptr;
    {
        // Only the pointer is read under the lock; the caller's station is looked up afterwards.
        // The history holds talk signals, so a reply has to go through the caller's port to find
        // the signal it listens on.
        std::lock_guard<std::mutex> hold(m_Lock);
        if (!m_History.empty())
            caller = m_History.front()->caller.Get();
    }
    if (!caller)
        return nullptr;
    const CmSignal_Port* station = spd::AsPort(caller->GetSecondPort());
    return station ? station->GetListenSignal() : caller;
}

bool CmSignal_Port::IsHearing(const CmSignal_Port* other) const
{
    CmSignal* listen = GetListenSignal();
    CmSignal* voice = other ? other->GetTalkSignal() : nullptr;
    return listen && voice && listen->IsConnectedTo(voice);
}

bool CmSignal_Port::HasPendingCallFrom(const CmSignal_Port* caller) const
{
    // Read before the lock is taken, since Windows() asks the matrix.
    const uint32_t release = Windows()[0];
    std::lock_guard<std::mutex> hold(m_Lock);
    for (const auto& record : m_Active)
    {
        if (record->caller.Get() != caller)
            continue;
        // The first record of this caller decides, whichever key made it. A connected one is not
        // waiting; an open one is. A released one still counts for the release delay: with 500 ms,
        // true 300 ms after the end and false after 600 ms.
        if (record->connected)
            return false;
        if (record->start != 0 && record->end == 0)
            return true;
        return spd::IsWithin(record->end, release);
    }
    return false;
}

int32_t CmSignal_Port::GetRecentCallerState(const CmSignal_Port* other) const
{
    const CmSignal* voice = other ? other->GetTalkSignal() : nullptr;
    if (!voice)
        return 0;
    const std::array<uint32_t, 4> windows = Windows();
    std::lock_guard<std::mutex> hold(m_Lock);
    for (const auto& record : m_History)
    {
        if (record->caller.Get() != voice)
            continue;
        // The shorter window is tested first because a time inside it also lies inside the longer
        // one. With 2000 and 10000 ms, a call that ended 1500 ms ago gives 1, one from 5000 ms ago
        // gives 2 and one from 12000 ms ago gives 0. A caller still being heard has end 0 and
        // matches neither.
        if (spd::IsWithin(record->end, windows[1]))
            return 1;
        if (spd::IsWithin(record->end, windows[2]))
            return 2;
    }
    return 0;
}

namespace signal_port_detail {

/// The colour kind of a talk key, -1 for none; without a calling station `skipWithoutCaller` decides
/// whether the steps that need it are skipped (the colours) or give none (the colour code).
int32_t TalkKeyKind(const CmNode* node, bool talking, bool skipWithoutCaller)
{
    if (!node)
        return -1;
    // The order of the checks is the priority of the colours. An existing crosspoint wins over all
    // else; a key that is held without one shows as blocked.
    if (node->GetState())
        return CmSignal_Port::eeKind_Talking;
    if (talking)
        return CmSignal_Port::eeKind_Blocked;
    CmSignal* target = node->GetTarget();
    CmSignal* source = node->GetSource();
    const CmSignal_Port* station = target ? AsPort(target->GetFirstPort()) : nullptr;
    if (!source || !station)
        return -1;
    const CmSignal_Port* caller = AsPort(source->GetSecondPort());
    if (!caller && !skipWithoutCaller)
        return -1;
    if (caller)
    {
        // The roles cross over here: `caller` is the key's own station and `station` the one it
        // would call. Listening and afterglow mean that the other station is, or was lately, heard
        // at the key's station, while blocked means that the key's own request is waiting at the
        // other one.
        if (caller->IsHearing(station))
            return CmSignal_Port::eeKind_Listening;
        if (station->HasPendingCallFrom(caller))
            return CmSignal_Port::eeKind_Blocked;
        switch (caller->GetRecentCallerState(station))
        {
        case 1:
            return CmSignal_Port::eeKind_Afterglow1;
        case 2:
            return CmSignal_Port::eeKind_Afterglow2;
        default:
            break;
        }
    }
    return node->CanConnect() ? CmSignal_Port::eeKind_Normal : -1;
}

}  // namespace signal_port_detail

int32_t CmSignal_Port::GetTalkKeyKind(const CmNode* node, bool talking)
{
    return spd::TalkKeyKind(node, talking, false);
}

uint16_t CmSignal_Port::PanelColourCode(uint32_t colour)
{
    // Each channel keeps its top two bits, a value from 0 to 3. Red 255, green 128 and blue 64
    // give 3, 2 and 1, so the code is 0x8000 | 0x30 | 0x08 | 0x01 = 0x8039. As the top bit is set
    // in each result, even black (0x8000) differs from kNoColour.
    const auto top = [](uint8_t channel) { return static_cast<uint16_t>(channel >> 6); };
    return static_cast<uint16_t>(0x8000 | top(ColorRed(colour)) << 4 | top(ColorGreen(colour)) << 2 |
                                 top(ColorBlue(colour)));
}

uint16_t CmSignal_Port::GetTalkKeyColour(const CmNode* node, bool talking)
{
    const int32_t kind = GetTalkKeyKind(node, talking);
    CMatrix* root = node ? node->GetMatrix() : nullptr;
    if (kind < 0 || !root)
        return kNoColour;
    return PanelColourCode(root->GetKindColors(kind).palette);
}

uint16_t CmSignal_Port::GetTalkKeyColourCode(CMatrix_Component* node, bool talking) const
{
    return GetTalkKeyColour(dynamic_cast<CmNode*>(node), talking);
}

void CmSignal_Port::ChooseTalkColours(CMatrix_Component* node, bool talking, uint32_t& text,
                                      uint32_t& background) const
{
    const auto* crosspoint = dynamic_cast<CmNode*>(node);
    const int32_t kind = spd::TalkKeyKind(crosspoint, talking, true);
    CMatrix* root = crosspoint ? crosspoint->GetMatrix() : nullptr;
    // Both outputs are left untouched when there is no kind, so the caller's own colours remain;
    // they must be set before the call.
    if (kind < 0 || !root)
        return;
    const CMatrix::DefaultColors colours = root->GetKindColors(kind);
    text = colours.text;
    background = colours.background;
}

CMatrix_Component* CmSignal_Port::GetLastCallerPicture(int32_t kind) const
{
    if (kind != 0 && kind != 1)
        return nullptr;
    // Held through the whole drawing, including GetLastCallerTarget, which takes m_Lock. The order
    // is therefore m_PictureLock first, then m_Lock; code that already holds m_Lock must not ask
    // for the picture lock.
    std::lock_guard<std::mutex> hold(m_PictureLock);
    CComponentPointer<CMatrix_Component>& cached = m_LastCallerPictures[kind];
    // A picture is reused until RecordCaller resets the cache, so the label is looked up only when
    // a new picture is drawn.
    if (CMatrix_Component* picture = cached.Get())
        return picture;
    const CmKeyPicture picture(GetCommissioner(), kind);
    if (!picture.Get())
        return nullptr;
    CComponentReference<CMatrix_Component> keep(picture.Get());
    picture.Clear(0, spd::kTitleEnd);
    picture.Render(1, 1, spd::kLastCaller);
    const CmSignal* target = GetLastCallerTarget();
    picture.Render(-1, kind == 1 ? 16 : 8, target ? target->GetLabelOrName(1, true) : std::string());
    if (picture.Services().internButtonBitmap)
        picture.Services().internButtonBitmap(GetMatrix(), cached, picture.Get(), false, false);
    else
        cached = picture.Get();
    return cached.Get();
}

// --- notifications -------------------------------------------------------------------------------

bool CmSignal_Port::OnReferenceNotify(CComponent* source, uint32_t kind)
{
    if (!source)
        return true;  // the watching probe
    // The kind alone is not enough: each signal counts only for its own role, so a kind 2 from the
    // talk signal is ignored. The kind 8 that the port sends itself matches neither branch and
    // causes no loop.
    if (kind == 2 && source == m_ListenSignal.Get())
        OnListenChanged();
    else if (kind == 4 && source == m_TalkSignal.Get())
        OnTalkChanged();
    return true;
}

void CmSignal_Port::SetGpo(CMatrix_Component* gpo, bool on, CMatrix_Component* requester)
{
    // A component that offers no GPI control is skipped. The requester is passed both when setting
    // and when clearing, so the two calls name the same owner.
    if (IGpiControl* control = AsGpiControl(gpo))
    {
        if (on)
            control->SetOutput(requester);
        else
            control->Clear(requester);
    }
}

void CmSignal_Port::OnListenChanged()
{
    CmSignal* listen = GetListenSignal();
    CmSignal_State* state = listen ? listen->GetState() : nullptr;
    if (!state)
        return;
    CmSignal* heard = state->GetSource();
    // A blind source is treated as silence: the GPO goes off and the current caller's record is
    // closed.
    if (heard && heard->IsBlindSource())
        heard = nullptr;
    // The callers are recorded with or without a listen GPO: the talk keys' afterglow and the
    // "Last Caller" key need them either way.
    SetGpo(GetListenGpo(), heard != nullptr, this);
    if (heard)
    {
        // Only a source that has a talk port is recorded as a caller; another source still
        // switches the GPO on.
        if (heard->GetSecondPort())
            RecordCaller(heard, state->GetChangeTime());
        return;
    }
    RecordCaller(nullptr, state->GetChangeTime());
    {
        const uint64_t now = CxTime::GetCurrentTime();
        std::lock_guard<std::mutex> hold(m_Lock);
        // The listen signal is free again, so requests that were waiting for it get an end time
        // and stay blocked only for the release delay.
        for (const auto& record : m_Active)
            if (!record->connected && record->end == 0)
                record->end = now;
    }
    // RecordCaller has already updated the timer, but before the end times above were set; without
    // this second call their release delay would not be scheduled.
    UpdateWakeUp();
}

void CmSignal_Port::OnTalkChanged()
{
    CMatrix_Component* gpo = GetTalkGpo();
    CmSignal* talk = GetTalkSignal();
    CmSignal_State* state = talk ? talk->GetState() : nullptr;
    if (!gpo || !state)
        return;
    bool feeding = false;
    // One real target is enough. Switched virtual signals and tie lines do not count, so a voice
    // that reaches only those leaves the talk GPO off.
    for (CmSignal_State* fed : state->GetFedByList(true))
        if (const CmSignal* signal = fed ? fed->GetSignal() : nullptr; signal && !signal->IsSwitchedVirtual() &&
                                                                       !signal->IsTieLine())
        {
            feeding = true;
            break;
        }
    SetGpo(gpo, feeding, this);
}

void CmSignal_Port::RecordCaller(CmSignal* caller, uint64_t time)
{
    {
        std::lock_guard<std::mutex> pictures(m_PictureLock);
        for (auto& picture : m_LastCallerPictures)
            picture = nullptr;
    }
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        // Only the newest record can still be open. A null caller means silence, and then closing
        // this record is all that happens to the history.
        if (!m_History.empty() && m_History.front()->end == 0)
            m_History.front()->end = time;
        if (caller)
        {
            // A returning caller moves to the front instead of appearing twice, which limits the
            // list to one record per caller. With history A, B, a new call from B closes A and
            // leaves B, A.
            std::erase_if(m_History, [&](const std::shared_ptr<History>& h) { return h->caller.Get() == caller; });
            auto record = std::make_shared<History>();
            record->start = time;
            record->caller = caller;
            m_History.insert(m_History.begin(), std::move(record));
        }
    }
    UpdateWakeUp();
}

void CmSignal_Port::UpdateWakeUp()
{
    const std::array<uint32_t, 4> windows = Windows();
    const uint64_t now = CxTime::GetCurrentTime();
    uint64_t earliest = std::numeric_limits<uint64_t>::max();
    const auto consider = [&](uint64_t end, uint32_t ms) {
        // Moments already past are dropped, so the timer is never set to a time that is over. For
        // a call that ended at t with windows of 2000 and 10000 ms, the candidates are t + 2020 ms
        // and t + 10020 ms; once the first has passed, only the second is left.
        if (const uint64_t at = spd::After(end, ms); at > now)
            earliest = std::min(earliest, at);
    };
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        for (const auto& record : m_History)
            if (record->end != 0)
            {
                consider(record->end, windows[2]);
                consider(record->end, windows[1]);
            }
        for (const auto& record : m_Active)
            if (record->end != 0)
                consider(record->end, windows[0]);
    }
    // With no moment ahead, the timer is neither created nor moved.
    if (earliest != std::numeric_limits<uint64_t>::max())
        ScheduleWakeUp(earliest);
}

void CmSignal_Port::ScheduleWakeUp(uint64_t time)
{
    // The timer is made and moved outside the port's lock (the timer list has its own).
    std::shared_ptr<CTimeline_Timer> timer;
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        timer = m_RefreshTimer;
    }
    if (!timer)
    {
        auto fresh = CTimeline_Timer::Create(this, "Port(" + GetDescription() + "): Refresh");
        {
            std::lock_guard<std::mutex> hold(m_Lock);
            // Two threads may both find no timer and create one. The first to get here stores its
            // own; the other drops its `fresh` and goes on with the stored timer, so the port
            // keeps a single one.
            if (!m_RefreshTimer)
                m_RefreshTimer = fresh;
            timer = m_RefreshTimer;
        }
        if (timer == fresh)
        {
            // The order key is given only by the thread whose timer was stored; later calls change
            // just the due time.
            timer->SetDueTimeAndOrder(time, kRefreshOrder);
            return;
        }
    }
    timer->SetDueTime(time);
}

uint64_t CmSignal_Port::GetWakeUpTime() const
{
    std::shared_ptr<CTimeline_Timer> timer;
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        timer = m_RefreshTimer;
    }
    // A timer that exists but is not in the timer list counts as no wake-up.
    return timer && timer->IsListed() ? timer->GetDueTime() : 0;
}

void CmSignal_Port::OnTimelineEvent(std::shared_ptr<CTimeline_Timer> timer)
{
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        // An event from a timer that is not the port's current one is ignored, for instance after
        // the destructor has moved m_RefreshTimer out.
        if (!timer || timer != m_RefreshTimer)
            return;
    }
    if (CmSignal* listen = GetListenSignal())
        listen->NotifyChanged(8);
    if (CmSignal* talk = GetTalkSignal())
        talk->NotifyChanged(8);
    // One timer serves all limits, so each event has to arm it for the next one. After the last
    // limit nothing is armed and the port stays quiet until a record changes.
    UpdateWakeUp();
}

std::vector<std::pair<uint64_t, uint64_t>> CmSignal_Port::GetHistoryTimes() const
{
    // Each copy is taken under its own lock, so a list from here and one from GetHistoryCallers
    // may differ if a caller was recorded between the two calls.
    std::lock_guard<std::mutex> hold(m_Lock);
    std::vector<std::pair<uint64_t, uint64_t>> times;
    for (const auto& record : m_History)
        times.emplace_back(record->start, record->end);
    return times;
}

std::vector<CmSignal*> CmSignal_Port::GetHistoryCallers() const
{
    std::lock_guard<std::mutex> hold(m_Lock);
    std::vector<CmSignal*> callers;
    for (const auto& record : m_History)
        callers.push_back(record->caller.Get());
    return callers;
}

size_t CmSignal_Port::GetActiveCount() const
{
    std::lock_guard<std::mutex> hold(m_Lock);
    // Counts released and connected requests as well as waiting ones, since a record leaves the
    // list only when the same key and caller begin again.
    return m_Active.size();
}
