/*
 * Gives logic modules their identity, storage, connect offers and timed actions, and lets the
 * publishing kinds answer tree requests. The component lock guards the two name strings and
 * m_ActionLock guards the timer members of the kinds; change notices and the wait for a running
 * timer happen outside them. A kind arms a timer through ScheduleAction, recognises it with
 * IsAction when it fires and gives it up with ReleaseAction. A published module is registered on
 * activation and unregistered by Delete and again by its destructor.
 */
#include "modules/module.h"

#include <cstdio>

#include "core/cx_archive.h"
#include "core/precise_clock.h"
#include "ember/ember_container.h"
#include "engine/queued_connect.h"
#include "engine/request_queue.h"
#include "model/node.h"
#include "model/signal.h"
#include "timing/gpi.h"
#include "timing/timeline_timer.h"

MV_IMPLEMENT_DYNAMIC(CModule, CMatrix_Component)

// --- construction ------------------------------------------------------------------------------------

CModule::CModule() = default;

CModule::CModule(CCommissioner* commissioner) : CMatrix_Component(commissioner) {}

CModule::~CModule() = default;

// --- component ---------------------------------------------------------------------------------------

void CModule::Serialize(CArchive& archive)
{
    CMatrix_Component::Serialize(archive);
    CxArchive& ar = RequireConfigurationArchive(archive, "module");
    ar.MapObjectIfLegacy(this);
    if (ar.IsStoring())
    {
        // Loading below must read the same fields in the same order: the schema byte, then the
        // name.
        ar << kSchema << GetName();
        return;
    }
    uint8_t schema = 0;
    ar >> schema;  // one schema so far
    std::string name = ar.ReadString();
    // The name is already read at this point, so the write lock covers just the move and no
    // archive access.
    CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockWrite);
    m_Name = std::move(name);
}

std::string CModule::GetTypeName() const { return "Module"; }

std::string CModule::GetDisplayName() const
{
    {
        // The block ends the read lock before the fallback, which needs neither of the guarded
        // strings.
        CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockRead);
        if (!m_Name.empty())
            return m_Name;
        if (!m_ReflectIdentifier.empty())
            return m_ReflectIdentifier;
    }
    return GetRsnIdentifier();
}

std::string CModule::GetShortName() const { return GetDisplayName(); }

bool CModule::OnReferenceNotify(CComponent*, uint32_t) { return true; }

bool CModule::ApplyDeferral(CQueued* request)
{
    // The cast yields null for a null request as well as for other kinds, so OnConnectRequest gets
    // a real connect or is not called.
    auto* connect = dynamic_cast<CQueued_Connect*>(request);
    return connect && OnConnectRequest(connect);
}

bool CModule::OnConnectRequest(CQueued_Connect*) { return false; }

// --- settings ----------------------------------------------------------------------------------------

std::string CModule::GetName() const
{
    CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockRead);
    return m_Name;
}

void CModule::SetName(const std::string& name)
{
    {
        // Comparing and assigning under one write lock keeps another SetName from slipping in
        // between. An equal name returns without marking the configuration as modified.
        CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockWrite);
        if (m_Name == name)
            return;
        m_Name = name;
    }
    // Called after the lock is released, so the notice does not run under this module's write
    // lock.
    SetModified(this);
}

std::string CModule::GetRsnIdentifier() const
{
    // "M", eight hex digits and the terminator take 10 of the 16 characters. Serial number
    // 0x12340000002A keeps 0x0000002A and gives "M0000002a".
    char text[16];
    std::snprintf(text, sizeof text, "M%08x", static_cast<unsigned>(GetRsn().GetValue() & 0xFFFFFFFFu));
    return text;
}

std::string CModule::GetReflectIdentifier() const
{
    CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockRead);
    return m_ReflectIdentifier;
}

void CModule::SetReflectIdentifier(const std::string& identifier)
{
    // Unlike SetName this marks nothing as modified: the identifier is not stored but derived
    // again at registration.
    CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockWrite);
    m_ReflectIdentifier = identifier;
}

// --- helpers of the kinds ----------------------------------------------------------------------------

bool CModule::ReadBooleanInput(const CMatrix_Component* component)
{
    if (!component)
        return false;
    // A GPI counts by its raw level: its invert flag is for panels and reports.
    if (const auto* gpi = dynamic_cast<const CGpi*>(component))
        return gpi->GetRawState();
    // Components that are not GPIs get here. The cast to the interface gives null if the component
    // lacks it, which reads as false.
    const auto* state = dynamic_cast<const IBooleanState*>(component);
    return state && state->GetState();
}

void CModule::InterceptedMask(uint64_t mask, int32_t& low, int32_t& high)
{
    // With bit 63 gone the high half is never negative, while the low half can be: a mask of all
    // ones gives low -1 and high 0x7FFFFFFF.
    mask &= ~kInterceptableBit;
    low = static_cast<int32_t>(static_cast<uint32_t>(mask));
    high = static_cast<int32_t>(static_cast<uint32_t>(mask >> 32));
}

void CModule::ConnectAsModule(CmSignal* target, CmSignal* source, uint64_t mask)
{
    // Without both signals the request is dropped silently; the caller gets no result to check.
    if (!target || !source)
        return;
    int32_t low = 0, high = 0;
    InterceptedMask(mask, low, high);
    target->RequestConnectEx(this, source, low, high, kModuleRequestFlag);
}

bool CModule::SetGpo(CGpi* gpi, bool on)
{
    // A null GPI or an input returns false before any request is made.
    return gpi && gpi->GetDirection() == CGpi::kOutput && gpi->RequestLevel(this, on ? 1 : 0);
}

bool CModule::IsZoneMaster()
{
    return ::IsLocalServerMaster();
}

// --- deferred actions --------------------------------------------------------------------------------

std::string CModule::ActionLabel(const char* kind, const char* action) const
{
    // Uses the plain name, not the display name, so an unnamed module gives "Kind(): action".
    // GetName takes the component lock, so do not call this while holding it for writing.
    return std::string(kind) + "(" + GetName() + "): " + action;
}

void CModule::ScheduleAction(std::shared_ptr<CTimeline_Timer>& timer, uint32_t delayMs, const std::string& label,
                             bool quiet, int32_t order)
{
    // One millisecond is 10,000 clock units, so 20 ms adds 200,000. The delay is widened first
    // because a 32-bit product would overflow from about 430 seconds on.
    const uint64_t due = GetPreciseTime() + uint64_t{delayMs} * 10'000;
    std::lock_guard lock(m_ActionLock);
    if (timer)
    {
        // An existing entry is just moved, also after it has fired or was cancelled; the label,
        // quiet flag and order passed with this call are ignored.
        timer->SetDueTime(due);
        return;
    }
    timer = CTimeline_Timer::Create(this, label);
    timer->SetQuiet(quiet);
    // The lock is still held here, so a firing that asks IsAction waits until the member is set.
    timer->SetDueTimeAndOrder(due, order);
}

bool CModule::IsAction(const std::shared_ptr<CTimeline_Timer>& member, const std::shared_ptr<CTimeline_Timer>& timer) const
{
    std::lock_guard lock(m_ActionLock);
    // The null test matters because an empty timer would otherwise equal an empty member.
    return timer && member == timer;
}

void CModule::CancelAction(std::shared_ptr<CTimeline_Timer>& member)
{
    std::lock_guard lock(m_ActionLock);
    // The entry stays in the member after a cancel, so a later ScheduleAction can move it again.
    if (member)
        member->Cancel();
}

bool CModule::IsActionPending(const std::shared_ptr<CTimeline_Timer>& member) const
{
    std::lock_guard lock(m_ActionLock);
    // A filled member alone proves nothing, since fired and cancelled entries stay in it.
    return member && member->IsListed();
}

void CModule::ReleaseAction(std::shared_ptr<CTimeline_Timer>& member)
{
    std::shared_ptr<CTimeline_Timer> entry;
    {
        std::lock_guard lock(m_ActionLock);
        // Emptying the member under the lock makes IsAction false for a firing that is still under
        // way.
        entry.swap(member);
    }
    // Outside the lock: releasing waits for a firing of the entry, which may take the lock.
    ReleaseTimelineTimer(entry);
}

// --- published modules -------------------------------------------------------------------------------

CPublishedModule::~CPublishedModule() { UnregisterReflectTarget(); }

void CPublishedModule::RegisterReflectTarget()
{
    // Built from the serial number, so a rename leaves the path alone, as in "Modules\nM0000002a".
    const std::string identifier = GetRsnIdentifier();
    SetReflectIdentifier(identifier);
    CReflectHub::RegisterTarget(this, "Modules\n" + identifier);
}

void CPublishedModule::UnregisterReflectTarget() { CReflectHub::UnregisterTarget(this); }

void CPublishedModule::OnActivate() { RegisterReflectTarget(); }

void CPublishedModule::Delete()
{
    // Runs once more in the destructor, so unregistering has to cope with a target that is already
    // gone.
    UnregisterReflectTarget();
    CModule::Delete();
}

void CPublishedModule::HandleReflectRequest(const CEmber_Container& request, CEmber_Container& answer)
{
    // Children are handled in request order, and one request may mix directory queries and writes.
    for (const auto& child : request.GetChildList())
    {
        if (child->GetTagClass() == kEmberClassApplication && child->GetTagNumber() == eeEmberField_GetDirectory)
        {
            // Sends the plain name, which is empty for an unnamed module, without the identifier
            // as fallback.
            answer.AddString(kEmberClassApplication, eeEmberField_Description, GetName());
            DescribeParameters(answer);
            continue;
        }
        // The container check must stay ahead of the static_cast below, which does not verify the
        // type.
        if (child->GetTagClass() != kEmberClassPrivate || !child->IsContainer())
            continue;
        int32_t value = 0;
        // A container without an integer value is skipped and causes no write. The tag number
        // serves as the parameter number.
        if (CEmber_Container::GetChildInteger(static_cast<const CEmber_Container*>(child.get()), eeEmberField_Value,
                                              kEmberClassApplication, value))
            WriteParameter(child->GetTagNumber(), value);
    }
}

void CPublishedModule::DescribeParameters(CEmber_Container&) {}

void CPublishedModule::WriteParameter(uint32_t, int64_t) {}
