/*
 * Forwards registering, unregistering and publishing to a replaceable set of function pointers
 * held in g_Services. Each operation copies the set under g_Lock and calls through the copy, so
 * the lock is not held while a hub function runs. The target carries its own registered flag and
 * path, which CReflectHub keeps up to date and Publish consults. With no functions installed,
 * registering returns false and published containers are destroyed.
 */
#include "gadgets/reflect_target.h"

#include <mutex>
#include <utility>

#include "core/seam_registry.h"
#include "ember/ember_container.h"

namespace reflect_target_detail {

std::mutex g_Lock;
SReflectHubServices g_Services;

SReflectHubServices Current()
{
    std::lock_guard hold(g_Lock);
    return g_Services;
}

}  // namespace reflect_target_detail

MV_SEAM("SReflectHubServices.registerTarget", GetReflectHubServices().registerTarget);
MV_SEAM("SReflectHubServices.unregisterTarget", GetReflectHubServices().unregisterTarget);
MV_SEAM("SReflectHubServices.publish", GetReflectHubServices().publish);

SReflectHubServices SetReflectHubServices(const SReflectHubServices& services)
{
    std::lock_guard hold(reflect_target_detail::g_Lock);
    return std::exchange(reflect_target_detail::g_Services, services);
}

SReflectHubServices GetReflectHubServices()
{
    return reflect_target_detail::Current();
}

bool CReflectHub::RegisterTarget(CReflectTarget* target, const std::string& path)
{
    if (!target)
        return false;
    const SReflectHubServices services = reflect_target_detail::Current();
    if (!services.registerTarget)
        return false;
    // The old place is given up before the new one is requested, so a refused move leaves the
    // target unregistered with an empty path.
    if (target->m_bRegistered && services.unregisterTarget)
        services.unregisterTarget(target);
    target->m_bRegistered = services.registerTarget(target, path);
    target->m_Path = target->m_bRegistered ? path : std::string();
    return target->m_bRegistered;
}

void CReflectHub::UnregisterTarget(CReflectTarget* target)
{
    if (!target || !target->m_bRegistered)
        return;
    // Cleared before the hub is called, so an unregister or publish made from inside that call
    // returns early.
    target->m_bRegistered = false;
    target->m_Path.clear();
    if (const SReflectHubServices services = reflect_target_detail::Current(); services.unregisterTarget)
        services.unregisterTarget(target);
}

CReflectTarget::~CReflectTarget()
{
    CReflectHub::UnregisterTarget(this);
}

void CReflectTarget::HandleReflectRequest(const CEmber_Container&, CEmber_Container&) {}

// Takes ownership in every case: a container that is not passed on is destroyed on return.
void CReflectTarget::Publish(std::unique_ptr<CEmber_Container> container)
{
    if (!container || !m_bRegistered)
        return;
    const SReflectHubServices services = reflect_target_detail::Current();
    if (services.publish)
        services.publish(this, std::move(container));
}

void CReflectTarget::PublishInteger(uint32_t parameter, int32_t value)
{
    auto container = std::make_unique<CGlow_Parameter>(parameter);
    container->AddIntegerValue(value);
    Publish(std::move(container));
}

void CReflectTarget::PublishReal(uint32_t parameter, double value)
{
    auto container = std::make_unique<CGlow_Parameter>(parameter);
    container->AddReal(kEmberClassApplication, eeEmberField_Value, value);
    Publish(std::move(container));
}
