// CSerial_XSwitch_Sony_sBus_Router: routers on a Sony S-Bus through a ROT16 interface, protocol
// key "Sony-S-Bus-Router". The link, the memory image, tallies and the label exchange are those
// of the S-Bus switcher driver; here the 8 driver layers are the S-Bus levels (level bit n =
// driver layer n), each in one of two roles ("Layer-%02d/Local"):
//
//     local layer   we are the router: crosspoint requests (code 1) of another master become
//                   reports, and every change of a target is announced as a switching
//                   execution result (code 9) to the peer station
//     remote layer  a real router owns the level: its switching results (code 9) and the
//                   crosspoint page of the level in the image become reports
//
// Image bank 0 holds 8 crosspoint pages of 1024 bytes from 0x2000, 512 big-endian words of
// source + 1 each; page p is level p. The engine's takes are not put on the bus: SetCrosspoint
// declines them. The link is never reported lost.
#pragma once

#include <array>
#include <optional>

#include "drivers/routers/sony_sbus.h"

class CSerial_XSwitch_Sony_sBus_Router : public CSerial_XSwitch_Sony_sBus
{
    MV_DECLARE_DYNCREATE(CSerial_XSwitch_Sony_sBus_Router)

public:
    static constexpr int kLevels = 8;
    /// Target and source indexes below it are reported and published.
    static constexpr int32_t kIndexLimit = 4096;
    static constexpr uint32_t kPageBytes = 1024;
    static constexpr uint8_t kSwitchingResultCommand = 0x09;

    /// One S-Bus level's role, read from "Layer-%02d/Local" when first asked.
    struct SLayerTable
    {
        bool bLocal = false;
    };

    CSerial_XSwitch_Sony_sBus_Router();

    // ---- overrides of the base, in its order -------------------------------------------------
    /// A local layer's target announces its source on the bus, then the signal's labels.
    void OnTargetChanged(CmSignal* signal) override;
    /// False: the driver takes no crosspoints from the engine.
    bool SetCrosspoint(int target, int source, int layer) override;
    /// The base's settings; the layer roles are read again when next asked.
    void LoadDriverSettings() override;

    /// The level's role (created on first use); null above 7.
    const SLayerTable* GetLayerTable(int layer);

protected:
    /// Code 1: labels held; entries on local layers become reports ("Sony (L)").
    void HandleCrosspointRequest(std::span<const uint8_t> message) override;
    /// Code 9: entries on remote layers become reports ("Sony (R)").
    void HandleSwitchingResult(std::span<const uint8_t> message) override;
    /// The crosspoint pages the write touched, each against the shadow, on its remote layer.
    void ScanCrosspoints(uint32_t start, uint32_t end) override;
    /// The target labels (layer 0), then one pass over the sources of layer 0: the source label
    /// of every source that is one of the signals or fed by one.
    void UpdateLabelsOf(std::span<CmSignal* const> signals) override;
    int32_t GetLabelIndexLimit() const override { return kIndexLimit; }
    bool SupervisesSilence() const override { return false; }

private:
    /// Entries on the levels of the given role become reports.
    void ReportEntries(std::span<const uint8_t> message, bool local, const char* mark);
    /// Switching execution result of one local target to the peer station.
    void SendSwitchResult(int layer, int target, int source);
    /// The source label of layer 0's index when the signal is fed from an origin.
    void SendSourceLabel(int index, CmSignal* signal);
    void ScanPage(int page);

    std::array<std::optional<SLayerTable>, kLevels> m_Layers;
};
