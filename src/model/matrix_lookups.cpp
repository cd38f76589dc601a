// CMatrix: signals by name and the places of gadget parameters in the gadget tree.
//
// Signals and gadget levels change under the engine lock (deletions exclusively, run-time
// additions inside a thread's shared pass), so the look-ups read under it in read mode; adding
// gadget levels for a parameter from outside the tree takes it exclusively, so that no
// connector builds the same level at the same time.

#include <vector>

#include "core/read_write_lock.h"
#include "core/text_compare.h"
#include "core/trace.h"
#include "engine/request_queue.h"
#include "gadgets/gadget.h"
#include "gadgets/gadget_parameter.h"
#include "model/matrix.h"
#include "model/signal.h"

namespace matrix_lookups_detail {

CmSignal* FirstNamed(CComponentArray<matrix_element::Signal>& signals, std::string_view name)
{
    for (matrix_element::Signal* element : signals)
        if (auto* signal = DynamicDowncast<CmSignal>(element); signal && EqualsNoCase(signal->GetName(), name))
            return signal;
    return nullptr;
}

}  // namespace matrix_lookups_detail

CmSignal* CMatrix::FindSignalByName(std::string_view name)
{
    CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockRead);
    if (CmSignal* signal = matrix_lookups_detail::FirstNamed(m_Signals, name))
        return signal;
    return matrix_lookups_detail::FirstNamed(m_OtherSignals, name);
}

CGadget* CMatrix::FindGadgetChild(CGadget* parent, const std::string& name)
{
    CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockRead);
    CGadget* under = parent ? parent : dynamic_cast<CGadget*>(GetGadgetTree());
    return under ? under->FindChildByIdentifier(name) : nullptr;
}

CGadget_Parameter* CMatrix::PlaceGadgetParameter(CGadget_Parameter* parameter)
{
    if (!parameter)
        return nullptr;
    if (g_EngineLock.GetThreadWriteDepth() == 0 && g_EngineLock.GetThreadReadDepth() != 0)
    {
        // The write lock would wait for this thread's own read hold for ever.
        TracePlain("\v*** Gadget parameter \"%s\" not placed: the engine lock is held to read\v",
                   parameter->GetName().c_str());
        return nullptr;
    }
    CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
    if (!parameter->GetGadget())
        return parameter;
    // The levels from the parameter's gadget up to the top of its chain, which stands for the root.
    std::vector<CGadget*> levels;
    for (CGadget* level = parameter->GetGadget(); level->GetParent(); level = level->GetParent())
        levels.push_back(level);
    CGadget* place = GetRootGadget(*this);
    for (auto it = levels.rbegin(); it != levels.rend(); ++it)
    {
        const std::string identifier = (*it)->GetIdentifier();
        CGadget* found = place->FindChildByIdentifier(identifier);
        place = found ? found : place->FindOrCreateChild((*it)->GetNumber(), identifier);
    }
    if (CGadget_Parameter* existing = place->FindParameterByName(parameter->GetName()))
        return existing;
    parameter->SetGadget(place);
    return parameter;
}
