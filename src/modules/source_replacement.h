// CModule_ConditionalSourceReplacement ("Conditional Source Replacement"): every connect request
// of the source to replace is taken over and the first replacement whose controlling GPIs are
// both off is connected instead, with the request's layer mask and flag 0x40 (no module takes
// the replacement request over again). Empty replacement slots are skipped; with no replacement
// left the request stays deferred and nothing is connected (a highlighted trace line says so).
//
// The module refers to the source to replace, the replacements and the GPIs, so the engine offers
// it the requests of each of them; only requests of the source to replace are taken. No timers, no
// run-time state.
//
// Stored form (after the module part): byte 1; source to replace as an object reference;
// replacements, first GPIs, second GPIs (version >= 1) as reference arrays.
#pragma once

#include "core/component_pointer.h"
#include "modules/module.h"
#include "model/signal.h"
#include "timing/gpi.h"

class CModule_ConditionalSourceReplacement : public CModule
{
    MV_DECLARE_SERIAL(CModule_ConditionalSourceReplacement)

public:
    static constexpr uint8_t kVersion = 1;

    CModule_ConditionalSourceReplacement();
    explicit CModule_ConditionalSourceReplacement(CCommissioner* commissioner);

    void Serialize(CArchive& ar) override;
    bool OnConnectRequest(CQueued_Connect* request) override;

    CmSignal* GetSourceToReplace() const { return m_SourceToReplace.Get(); }
    void SetSourceToReplace(CmSignal* source) { m_SourceToReplace = source; }
    /// Sets replacement `index` with its two controlling GPIs (none allowed), growing the lists.
    void SetReplacement(int index, CmSignal* replacement, CGpi* first, CGpi* second);
    /// Empties the three lists and sizes them to `count` empty elements.
    void SetReplacementCount(int count);
    int GetReplacementCount() const;
    CmSignal* GetReplacement(int index) const;
    CGpi* GetFirstGpi(int index) const;
    CGpi* GetSecondGpi(int index) const;

    /// The first replacement whose GPIs are off, skipping empty slots; none when none is left.
    CmSignal* ChooseReplacement() const;

private:
    CComponentPointer<CmSignal> m_SourceToReplace{this, eeComponentPointer_Refer};
    CComponentPointerArray<CmSignal> m_Replacements{this, eeComponentPointer_Refer, false};
    CComponentPointerArray<CGpi> m_FirstGpis{this, eeComponentPointer_Refer, false};
    CComponentPointerArray<CGpi> m_SecondGpis{this, eeComponentPointer_Refer, false};
};
