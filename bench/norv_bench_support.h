// What the Norv MNOPL benchmarks share: the driver on a configuration root the benchmark owns.
#pragma once

#include "drivers/routers/norv_mnopl.h"
#include "model/matrix.h"

namespace bench {

class NorvOnRoot : public CSerial_XSwitch_Norv_Mnopl
{
public:
    explicit NorvOnRoot(CMatrix* root) : m_pRoot(root) {}
    CMatrix* GetDocumentMatrix(uint32_t) override { return m_pRoot; }

private:
    CMatrix* m_pRoot;
};

}  // namespace bench
