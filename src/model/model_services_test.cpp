/*
 * Clears both service sets, runs the installation and checks that the tally, layer-info and pool
 * slots are filled.
 */
#include "model/model_services.h"

#include <gtest/gtest.h>

#include "model/request_seam.h"
#include "model/signal.h"
#include "model/signal_state.h"

namespace model_services_test {

TEST(ModelServices, InstallFillsTheTallyLayerInfoAndPoolSlots)
{
    // Both sets are shared by the whole process, so they are copied here and put back at the end;
    // otherwise later tests would run with this test's services.
    const CmSignalStateServices savedState = GetSignalStateServices();
    const CmSignalRequestServices savedRequests = GetSignalRequestServices();
    SetSignalStateServices({});
    SetSignalRequestServices({});

    InstallModelServices();
    const CmSignalStateServices& state = GetSignalStateServices();
    EXPECT_NE(state.updateTally, nullptr);
    EXPECT_NE(state.takeSourceTally, nullptr);
    EXPECT_NE(state.poolHandleMember, nullptr);
    EXPECT_NE(state.poolHandleHold, nullptr);
    EXPECT_NE(GetSignalRequestServices().poolCommand, nullptr);

    SetSignalStateServices(savedState);
    SetSignalRequestServices(savedRequests);
}

}  // namespace model_services_test
