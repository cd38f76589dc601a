/*
 * Routes camera sources to two targets as joystick inputs go on and off. A GPI notification enters
 * OnReferenceNotify, which copies the joystick and source lists under the state lock, updates the
 * stack of joystick indexes and sends its connect requests with the lock released. The lists are
 * parallel: index i in one belongs to index i in the other, and the stack holds such indexes.
 */
#include "modules/simple_ocp.h"

#include <algorithm>
#include <vector>

#include "core/cx_archive.h"
#include "core/trace.h"
#include "model/signal.h"
#include "timing/gpi.h"

MV_IMPLEMENT_SERIAL(CModule_SimpleOCP, CModule, 1)

CModule_SimpleOCP::CModule_SimpleOCP() { m_Stack.fill(-1); }

CModule_SimpleOCP::CModule_SimpleOCP(CCommissioner* commissioner) : CPublishedModule(commissioner)
{
    // Zero is a valid joystick index and m_Stack has no initializer, so both constructors must
    // mark the places empty with -1.
    m_Stack.fill(-1);
    RegisterReflectTarget();
}

CModule_SimpleOCP::~CModule_SimpleOCP() { UnregisterReflectTarget(); }

// Negative indexes are ignored and larger ones grow the list. A null entry is a gap that
// OnReferenceNotify skips.
void CModule_SimpleOCP::SetJoystick(int index, CGpi* gpi)
{
    if (index < 0)
        return;
    std::lock_guard lock(StateLock());
    m_Joysticks.SetAtGrow(index, gpi);
}

CGpi* CModule_SimpleOCP::GetJoystick(int index) const
{
    std::lock_guard lock(StateLock());
    return m_Joysticks.GetAt(index);
}

void CModule_SimpleOCP::SetJoystickSource(int index, CmSignal* signal)
{
    if (index < 0)
        return;
    std::lock_guard lock(StateLock());
    m_Sources.SetAtGrow(index, signal);
}

CmSignal* CModule_SimpleOCP::GetJoystickSource(int index) const
{
    std::lock_guard lock(StateLock());
    return m_Sources.GetAt(index);
}

void CModule_SimpleOCP::SetTargets(CmSignal* primary, CmSignal* secondary, CmSignal* defaultSource)
{
    m_Primary = primary;
    m_Secondary = secondary;
    m_Default = defaultSource;
}

std::array<int32_t, CModule_SimpleOCP::kStackPlaces> CModule_SimpleOCP::GetActiveStack() const
{
    std::lock_guard lock(StateLock());
    return m_Stack;
}

void CModule_SimpleOCP::Serialize(CArchive& archive)
{
    CModule::Serialize(archive);
    CxArchive& ar = RequireConfigurationArchive(archive, "Simple OCP module");
    uint8_t version = kVersion;
    if (ar.IsStoring())
        ar << version;
    else
        ar >> version;  // every version reads alike
    // The same sequence stores and loads, so the order of these calls is the file layout;
    // reordering them would misread existing documents.
    ar.SerializePointer(m_Primary);
    ar.SerializePointer(m_Secondary);
    ar.SerializePointer(m_Default);
    std::lock_guard lock(StateLock());
    m_Sources.Serialize(ar);
    m_Joysticks.Serialize(ar);
}

void CModule_SimpleOCP::OnTimelineEvent(std::shared_ptr<CTimeline_Timer>) {}

// The notification kind is ignored; the joystick's present level decides between set and clear.
// Notifications from anything but a GPI change nothing.
bool CModule_SimpleOCP::OnReferenceNotify(CComponent* source, uint32_t)
{
    auto* notifying = DynamicDowncast<CGpi>(source);
    if (!notifying)
        return true;
    struct SPair
    {
        CGpi* joystick;
        CmSignal* source;
    };
    // Working on a copy keeps the state lock from being held while GPIs are read and connects are
    // requested.
    std::vector<SPair> pairs;
    {
        std::lock_guard lock(StateLock());
        // Stops at the shorter list, so a joystick without a source entry, or the reverse, takes
        // no part.
        for (int i = 0; i < std::min(m_Joysticks.GetSize(), m_Sources.GetSize()); ++i)
            pairs.push_back({m_Joysticks.GetAt(i), m_Sources.GetAt(i)});
    }
    CmSignal* primary = m_Primary.Get();
    CmSignal* secondary = m_Secondary.Get();
    const std::string module = Text(this);
    const auto connect = [this](CmSignal* target, CmSignal* signal) {
        if (target && signal)
            target->RequestConnect(this, signal);
    };
    bool noneHeld = true;
    for (int i = 0; i < static_cast<int>(pairs.size()); ++i)
    {
        const SPair& pair = pairs[static_cast<size_t>(i)];
        if (!pair.joystick || !pair.source)
            continue;
        // Read for each complete pair before the check for the notifying one. With the two steps
        // swapped, a different joystick still held would be missed and the default source
        // requested too early.
        const bool level = pair.joystick->GetRawState();
        noneHeld = noneHeld && !level;
        if (pair.joystick != notifying)
            continue;
        const std::string joystick = Text(pair.joystick);
        if (level)
        {
            {
                std::lock_guard lock(StateLock());
                // Shifts the stack down one place, dropping the oldest entry; pushing 2 on [1, 0,
                // -1, ...] gives [2, 1, 0, ...]. The ranges overlap towards the end, so the copy
                // must run backward.
                std::copy_backward(m_Stack.begin(), m_Stack.end() - 1, m_Stack.end());
                m_Stack[0] = i;
            }
            TraceHighlighted("Module(%s) - Joystick(%s) - Set\v", module.c_str(), joystick.c_str());
            connect(primary, pair.source);
            connect(secondary, pair.source);
            continue;
        }
        TraceHighlighted("Module(%s) - Joystick(%s) - Clear\v", module.c_str(), joystick.c_str());
        int32_t next = -1;
        {
            std::lock_guard lock(StateLock());
            // Must be read before the removal. Releasing 1 from [1, 0, -1, ...] leaves [0, -1,
            // ...] and next is 0; releasing 0 from the same stack leaves [1, -1, ...] and next is
            // -1, so nothing is connected.
            const bool onTop = m_Stack[0] == i;
            if (auto at = std::find(m_Stack.begin(), m_Stack.end(), i); at != m_Stack.end())
            {
                std::copy(at + 1, m_Stack.end(), at);
                m_Stack.back() = -1;
            }
            next = onTop ? m_Stack[0] : -1;
        }
        const SPair* following = next >= 0 && next < static_cast<int>(pairs.size()) ? &pairs[static_cast<size_t>(next)] : nullptr;
        TraceHighlighted("Module(%s) - Joystick(%s) - Next: %d, %s\v", module.c_str(), joystick.c_str(), next,
                         Text(following ? following->joystick : nullptr).c_str());
        if (following && following->joystick)
            connect(primary, following->source);
    }
    if (noneHeld)
    {
        TraceHighlighted("Module(%s) - Return to default\v", module.c_str());
        {
            std::lock_guard lock(StateLock());
            // Repeated notifications can push an index more than once while a release removes one
            // entry, so the remaining entries are dropped here.
            m_Stack.fill(-1);
        }
        connect(primary, m_Default.Get());
    }
    return true;
}
