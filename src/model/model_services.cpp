/*
 * Fills the model's service slots by copying each set, adding to the copy and setting it back, so
 * that slots it does not touch keep their values.
 */
#include "model/model_services.h"

#include "model/request_seam.h"
#include "model/signal.h"
#include "model/signal_layer_info.h"
#include "model/signal_pool.h"
#include "model/signal_state.h"

void InstallModelServices()
{
    CmSignalStateServices state = GetSignalStateServices();
    AddLayerInfoStateServices(state);
    SetSignalStateServices(state);
    CmSignal::InstallTallyServices();

    CmSignalRequestServices requests = GetSignalRequestServices();
    AddSignalPoolRequestServices(requests);
    SetSignalRequestServices(requests);
}
