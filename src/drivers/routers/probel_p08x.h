// CSerial_XSwitch_probel_P08x: the SW-P-08 link as a Studer Route6000 routing system speaks it,
// protocol key "X-Switch-probel-P08x". The link layer, supervision, the per-matrix roles
// ("Layer-%02d/Local"), tally dumps, names and link users are those of the SW-P-08 driver; this
// variant acts only on the commands a Route6000 uses and ignores the rest (card status, tie
// lines, salvos, associated and received names), so the link always counts as the active card.
#pragma once

#include "drivers/routers/probel_p08.h"

class CSerial_XSwitch_probel_P08x : public CSerial_XSwitch_probel_P08
{
    MV_DECLARE_DYNCREATE(CSerial_XSwitch_probel_P08x)

public:
    /// Refused (false) for a driver layer that is no matrix (above 15) and for numbers the wire
    /// cannot carry; otherwise Connect (remote matrix) or Connected (local matrix) at level 0.
    bool SetCrosspoint(int target, int source, int layer) override;
    bool HandlesCommand(uint8_t command) const override;
    /// The refused destination's source is unknown again, so that the router's later tally of
    /// it is reported.
    void OnCrosspointRefused(int matrix, int32_t destination) override;
};
