#pragma once

// Panels for the panel benchmarks.

#include <cstdint>

#include "model/matrix.h"
#include "panels/model/panel.h"
#include "panels/model/panel_page.h"

namespace bench {

/// A panel of the configuration: `slots` key slots on one page, laid out.
inline CPanel* MakeBenchPanel(CMatrix& root, int32_t slots, int32_t number)
{
    CPanel* panel = CPanel::CreateNew(&root.GetCommissioner());
    root.GetPanels().AddTail(panel);
    panel->SetPanelNumber(number);
    panel->SetPageCount(1);
    for (int32_t i = 0; i < slots; ++i)
        panel->GetItem(i);
    panel->UpdateLayout(false);
    return panel;
}

}  // namespace bench
