// The engine's hooks pointed at the communication service. Kept apart from the service's other
// sources: the engine's request headers and the transports' headers are not used together.
#include "comm/communication_service.h"
#include "engine/engine_hooks.h"
#include "engine/queued_connect.h"

namespace {

void HookSendPartnerMessage(int32_t messageNumber, const std::vector<uint8_t>& bytes)
{
    CSerial_Admin::PostInterconnectDispatch(static_cast<uint32_t>(messageNumber), bytes.data(), bytes.size());
}

void HookNotifyRequestResult(CQueued* request)
{
    // Only finished outbound connects are told to the items.
    if (auto* outbound = dynamic_cast<CQueued_ConnectOutbound*>(request))
        CSerial_Admin::NotifyRequestResult(outbound);
}

void HookPostTargetChanged(CmSignal* signal)
{
    CSerial_Admin::PostTargetChanged(signal);
}

}  // namespace

void CSerial_Admin::InstallEngineHooks()
{
    SEngineHooks hooks = GetEngineHooks();
    hooks.sendPartnerMessage = &HookSendPartnerMessage;
    hooks.notifyRequestResult = &HookNotifyRequestResult;
    hooks.postTargetChanged = &HookPostTargetChanged;
    SetEngineHooks(hooks);
}
