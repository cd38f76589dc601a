// The display the monitor-display benchmarks send: format 4, 16 windows, 8 of them on target
// signals (of a header of their own), 8 with texts.
#pragma once

#include <string>
#include <vector>

#include "model/matrix.h"
#include "model/monitor_display.h"
#include "model/signal.h"

namespace bench {

// Builds a display with its signals and their shared header on the caller's root, and frees them
// all in its destructor. The root is only borrowed, for its commissioner.
struct SDisplayFixture
{
    explicit SDisplayFixture(CMatrix& root)
    {
        header = new CMatrix_Component(&root.GetCommissioner());
        display = new CMonitorDisplay(&root.GetCommissioner());
        display->SetNumber(0x11);
        display->CreateItems(0, 16);
        for (int i = 0; i < 16; ++i)
        {
            CMonitorDisplay_Item* item = (*display->GetLine(0))[static_cast<size_t>(i)];
            if (i % 2 == 0)
            {
                auto* signal = new CmSignal(&root.GetCommissioner());
                signal->SetName("Cam " + std::to_string(i));
                signal->SetTargetHeader(header);
                signals.push_back(signal);
                item->SetComponent(signal);
            }
            else
                item->SetText("Window " + std::to_string(i));
        }
    }
    ~SDisplayFixture()
    {
        // Teardown reverses construction: the display goes while its items' signals still exist,
        // the header after the signals that were given it.
        delete display;
        for (CmSignal* signal : signals)
            delete signal;
        delete header;
    }
    CMatrix_Component* header = nullptr;
    CMonitorDisplay* display = nullptr;
    // Filled from even windows only, so signals[3] is "Cam 6" in window 6.
    std::vector<CmSignal*> signals;
};

}  // namespace bench
