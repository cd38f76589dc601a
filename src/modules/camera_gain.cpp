/*
 * Turns gain requests from tree clients into timed contact patterns. HandleReflectRequest passes a
 * value to RequestGain, which records it as requested and schedules the start timer.
 * OnTimelineEvent then publishes the requested gains and runs Step at intervals until the applied
 * gains match them. Step picks the channels under the state lock, and ApplyGain and SetGpoPattern
 * drive the contacts after the lock is released.
 */
#include "modules/camera_gain.h"

#include "core/cx_archive.h"
#include "core/trace.h"
#include "ember/ember_container.h"

MV_IMPLEMENT_SERIAL(CModule_SonyCameraGain, CModule, 1)

namespace {

/// CONT0, CONT1, CONT2 of gain 1..5 (row 0 unused).
constexpr bool kPatterns[CModule_SonyCameraGain::kHighestGain + 1][3] = {
    {false, false, false}, {false, false, true}, {true, true, false},
    {false, true, false},  {true, false, false}, {false, false, false},
};

}  // namespace

// Does not register the reflect target, unlike the constructor below; the storage test expects a
// loaded module to have its path once the document is open.
CModule_SonyCameraGain::CModule_SonyCameraGain() = default;

CModule_SonyCameraGain::CModule_SonyCameraGain(CCommissioner* commissioner) : CPublishedModule(commissioner)
{
    RegisterReflectTarget();
}

// Unregisters first, since a request reaching RequestGain would schedule m_StartTimer again.
CModule_SonyCameraGain::~CModule_SonyCameraGain()
{
    UnregisterReflectTarget();
    ReleaseAction(m_StartTimer);
    ReleaseAction(m_SequenceTimer);
}

// Stores only the contacts. The gains are left out, so a loaded module starts with all four at 0,
// unknown.
void CModule_SonyCameraGain::Serialize(CArchive& archive)
{
    CModule::Serialize(archive);
    CxArchive& ar = RequireConfigurationArchive(archive, "Sony camera gain module");
    uint8_t schema = kSchema;
    if (ar.IsStoring())
        ar << schema;
    else
        ar >> schema;  // every schema reads alike
    m_Contacts.Serialize(ar);
}

// A slot outside 0..4 is ignored. A null contact is accepted and makes SetGpoPattern refuse every
// pattern until the slot is filled again.
void CModule_SonyCameraGain::SetContact(int slot, CGpi* gpo)
{
    if (slot >= 0 && slot < kContactCount)
        m_Contacts.SetAtGrow(slot, gpo);
}

CGpi* CModule_SonyCameraGain::GetContact(int slot) const { return m_Contacts.GetAt(slot); }

// Returns a copy taken under the lock, so the four values belong together.
CModule_SonyCameraGain::SGains CModule_SonyCameraGain::GetGains() const
{
    std::lock_guard lock(StateLock());
    return m_Gains;
}

void CModule_SonyCameraGain::HandleReflectRequest(const CEmber_Container& request, CEmber_Container& answer)
{
    for (const auto& child : request.GetChildList())
    {
        if (reflect_request::IsDirectoryRequest(*child))
        {
            answer.AddString(kEmberClassApplication, eeEmberField_Description, GetName());
            const SGains gains = GetGains();
            // A directory answer shows the applied gains, while the start timer publishes the
            // requested ones. The two differ while a sequence is running.
            const std::pair<const char*, int32_t> channels[] = {{"Gain Left", gains.appliedLeft},
                                                                {"Gain Right", gains.appliedRight}};
            for (uint32_t i = 0; i < 2; ++i)
            {
                auto* parameter = new CGlow_Parameter(i + 1, channels[i].first);
                parameter->AddWritable(true);
                parameter->AddEnumeration(kGainTexts);
                // At 0 the parameter goes out without a value.
                if (channels[i].second != 0)
                    parameter->AddIntegerValue(channels[i].second);
                answer.AddChild(parameter);
            }
            continue;
        }
        const uint8_t tagClass = child->GetTagClass();
        const uint32_t number = child->GetTagNumber();
        // Either tag class is accepted for a channel, but only containers numbered 1 or 2; one
        // without an integer value changes nothing.
        if (!child->IsContainer() || (tagClass != kEmberClassApplication && tagClass != kEmberClassPrivate) ||
            (number != 1 && number != 2))
            continue;
        int32_t gain = 0;
        if (CEmber_Container::GetChildInteger(static_cast<const CEmber_Container*>(child.get()), eeEmberField_Value,
                                              kEmberClassApplication, gain))
            RequestGain(number, gain);
    }
}

void CModule_SonyCameraGain::RequestGain(uint32_t channel, int32_t gain)
{
    // 0 passes this check and is recorded, but ApplyGain has no pattern for it.
    if (gain < 0 || gain > kHighestGain)
    {
        TraceHighlighted("\vSonyCameraGain(%s): gain %d outside the enumeration ignored\v", GetName().c_str(), gain);
        return;
    }
    {
        // The lock covers only the compare and the store and is released before the timer is
        // scheduled.
        std::lock_guard lock(StateLock());
        int32_t& requested = channel == 1 ? m_Gains.requestedLeft : m_Gains.requestedRight;
        if (requested == gain)
            return;
        requested = gain;
    }
    ScheduleAction(m_StartTimer, kStepMs, "SonyCameraGain(" + GetName() + "): Start");
}

// Two timers in a row set the pace: for a request at 0 ms the start timer publishes at 100, the
// first step runs at 200 and the second at 300.
void CModule_SonyCameraGain::OnTimelineEvent(std::shared_ptr<CTimeline_Timer> timer)
{
    const std::string label = "SonyCameraGain(" + GetName() + "): Sequence";
    if (IsAction(m_StartTimer, timer))
    {
        // A running sequence keeps its rhythm. Step reads the gains afresh each time, so it picks
        // up the new request anyway.
        if (!IsActionPending(m_SequenceTimer))
            ScheduleAction(m_SequenceTimer, kStepMs, label);
        const SGains gains = GetGains();
        PublishInteger(1, gains.requestedLeft);
        PublishInteger(2, gains.requestedRight);
    }
    else if (IsAction(m_SequenceTimer, timer) && Step())
        ScheduleAction(m_SequenceTimer, kStepMs, label);
}

// Marks the gain as applied before the contacts are driven, so a step that fails on a missing
// contact is not repeated. When it returns false the timer is not scheduled again and the sequence
// ends.
bool CModule_SonyCameraGain::Step()
{
    bool mic1 = false;
    bool mic2 = false;
    int32_t gain = 0;
    {
        std::lock_guard lock(StateLock());
        SGains& g = m_Gains;
        // The joint step needs both channels to be out of date. With 3 requested on both and right
        // already at 3, only the left channel is sent.
        if (g.requestedLeft == g.requestedRight && g.appliedLeft != g.requestedLeft &&
            g.appliedRight != g.requestedRight)
        {
            g.appliedLeft = g.appliedRight = gain = g.requestedLeft;
            mic1 = mic2 = true;
        }
        else if (g.requestedLeft != g.appliedLeft)
        {
            // Left goes before right: requests of 1 and 5 send the left channel now and the right
            // one in the next step.
            g.appliedLeft = gain = g.requestedLeft;
            mic1 = true;
        }
        else if (g.requestedRight != g.appliedRight)
        {
            g.appliedRight = gain = g.requestedRight;
            mic2 = true;
        }
        else
            return false;
    }
    ApplyGain(mic1, mic2, gain);
    return true;
}

void CModule_SonyCameraGain::ApplyGain(bool mic1, bool mic2, int32_t gain)
{
    // Without a pattern the contacts stay as they are, although Step has already counted the gain
    // as applied.
    if (gain < 1 || gain > kHighestGain)
        return;
    // Gain 3 selects {false, true, false}; with both channels chosen the five contacts become 1 1
    // 0 1 0.
    const bool* pattern = kPatterns[gain];
    SetGpoPattern(mic1, mic2, pattern[0], pattern[1], pattern[2]);
}

void CModule_SonyCameraGain::SetGpoPattern(bool mic1, bool mic2, bool cont0, bool cont1, bool cont2)
{
    CGpi* contacts[kContactCount];
    // Collects all five contacts before switching the first, so a missing one cannot leave half a
    // pattern behind.
    for (int i = 0; i < kContactCount; ++i)
    {
        contacts[i] = m_Contacts.GetAt(i);
        if (!contacts[i])
        {
            TraceHighlighted("\vSonyCameraGain(%s): Missing GPOs - No operation performed...\v", GetName().c_str());
            return;
        }
    }
    // The order must match the slots of EContact, since both arrays share one index.
    const bool levels[kContactCount] = {mic1, mic2, cont0, cont1, cont2};
    for (int i = 0; i < kContactCount; ++i)
        SetGpo(contacts[i], levels[i]);
}
