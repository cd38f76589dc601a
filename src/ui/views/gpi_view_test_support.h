#pragma once

// Test-only: a GPI of a given direction, number and name added to a configuration (the root
// deletes it).

#include <cstdint>
#include <string>

#include "model/matrix.h"
#include "timing/gpi.h"

namespace gpi_view_test {

inline CGpi* AddGpi(CMatrix& root, int32_t direction, int32_t number, const std::string& name)
{
    auto* gpi = new CGpi(&root.GetCommissioner());
    gpi->SetNumberAndDirection(number, direction);
    gpi->SetName(name);
    root.GetGpis().AddTail(gpi);
    return gpi;
}

}  // namespace gpi_view_test
