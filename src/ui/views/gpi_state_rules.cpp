/*
 * Computes where each lamp sits and which kind of lamp it shows. CLayout::Update has to run first:
 * Box, Lines and HitTest all work from the mode and lamps per line it stores, and give empty
 * results while no lamp fits. CLampTable holds the state each lamp was last drawn with; Draw
 * compares with it, overwrites it and leaves unchanged lamps to Classify, with LogicWants judging
 * the outputs. Draw therefore has a side effect: asking twice for a new state gives Changed, then
 * the steady kind.
 */
#include "ui/views/gpi_state_rules.h"

#include <algorithm>

#include "model/matrix.h"
#include "timing/gpi.h"
#include "timing/gpi_item.h"

namespace gpi_state {

int CLayout::LampsPerLine(int clientWidth)
{
    return clientWidth < 32 ? 0 : ((clientWidth - 32) / kGroupWidth) * kGroup;
}

bool CLayout::Update(EMode mode, int clientWidth)
{
    m_Mode = mode;
    m_PerLine = LampsPerLine(clientWidth);
    if (m_PerLine <= 0)
        return false;
    const int count = mode == eBoth ? 2 * kNumbers : kNumbers;
    // Rounds up to whole rows: in both mode at width 352, 131072 lamps at 20 a row make 6554 rows,
    // so 78680 pixels.
    const int height = (count + m_PerLine - 1) / m_PerLine * kPitch + kTop;
    const bool changed = height != m_Height;
    m_Height = height;
    return changed;
}

SBox CLayout::Box(int number, bool output) const
{
    if (m_PerLine <= 0)
        return {};
    const int line = number / m_PerLine;
    const int column = number % m_PerLine;
    SBox box;
    // Ten lamps of 12 pixels and a 40 pixel gap make one 160 pixel group: column 10 lands at 64 +
    // 120 + 40 = 224.
    box.x = kLeft + kPitch * column + 40 * (column / kGroup);
    box.y = kTop + LinePitch() * line + (m_Mode == eBoth && output ? kPitch : 0);
    return box;
}

std::pair<int, int> CLayout::Lines(int top, int bottom) const
{
    if (m_PerLine <= 0)
        return {0, 0};
    const int lines = (kNumbers + m_PerLine - 1) / m_PerLine;
    const int first = std::clamp((top - kTop - LinePitch()) / LinePitch(), 0, lines);
    const int last = std::clamp((bottom - kTop) / LinePitch() + 1, 0, lines);
    return {first, last};
}

std::optional<CLayout::SHit> CLayout::HitTest(int x, int y) const
{
    if (m_PerLine <= 0 || y < kTop - 2 || x < kLeft - 2)
        return std::nullopt;
    const int line = (y - kTop + 2) / LinePitch();
    // The column from x: groups of ten lamps, 160 pixels each.
    const int group = (x - kLeft + 2) / kGroupWidth;
    // The gap after a group counts as slots 10 and up: x = 190 gives 128 / 12 = 10, which is no
    // lamp.
    const int inGroup = (x - kLeft + 2 - group * kGroupWidth) / kPitch;
    if (inGroup >= kGroup)
        return std::nullopt;
    const int column = group * kGroup + inGroup;
    if (column >= m_PerLine)
        return std::nullopt;
    const int number = line * m_PerLine + column;
    if (number >= kNumbers)
        return std::nullopt;
    auto inside = [x, y](const SBox& box) {
        // The hit box is 11 pixels in a 12 pixel pitch, so one pixel between neighbours hits
        // nothing: number 0 covers x 62 to 72 and number 1 starts at 74.
        return x >= box.x - 2 && x < box.x + box.size + 2 && y >= box.y - 2 && y < box.y + box.size + 2;
    };
    if (m_Mode != eOutputs && inside(Box(number, false)))
        return SHit{number, false};
    if (m_Mode != eInputs && inside(Box(number, true)))
        return SHit{number, true};
    return std::nullopt;
}

ELamp Classify(bool state, bool lastDrawn, bool configured, bool output, bool logic)
{
    // The order decides: a change hides everything else, and a lamp that is on never reaches the
    // test for a configured GPI.
    if (state != lastDrawn)
        return ELamp::Changed;
    if (state)
        return !output || logic ? ELamp::On : ELamp::OnAgainstLogic;
    if (!configured)
        return ELamp::Unused;
    return output && logic ? ELamp::OffWanted : ELamp::Off;
}

bool LogicWants(const CGpi& gpi)
{
    const std::vector<CGpi_Item*> inputs = gpi.GetInputItems();
    if (inputs.empty())
        return gpi.GetRawState();
    // Terms are alternatives, and within a term every used cell must hold. Cell 0 is ignored, 1
    // wants the latched value true, any other value wants it false. Cells 1 and 2 with values true
    // and false fulfil a term; a term with no used cell never does.
    for (int32_t term = 0; term < gpi.GetRowCount(); ++term)
    {
        bool any = false, holds = true;
        for (CGpi_Item* item : inputs)
        {
            const uint8_t cell = item ? item->GetCell(term) : 0;
            if (cell == 0)
                continue;
            any = true;
            holds = holds && (cell == 1) == item->GetLatchedValue();
        }
        if (any && holds)
            return true;
    }
    return false;
}

CLampTable::CLampTable()
{
    for (int table = 0; table < 2; ++table)
    {
        m_Gpis[table].assign(kNumbers, nullptr);
        // 0xFF is neither off nor on, so a lamp drawn before any Rebuild counts as changed
        // whatever its state.
        m_Drawn[table].assign(kNumbers, 0xFF);
    }
}

void CLampTable::Enter(CMatrix& root)
{
    for (int table = 0; table < 2; ++table)
        std::fill(m_Gpis[table].begin(), m_Gpis[table].end(), nullptr);
    for (CMatrix_Component* element : root.GetGpis())
    {
        CGpi* gpi = AsGpiComponent(element);
        if (!gpi || gpi->GetNumber() < 0 || gpi->GetNumber() >= kNumbers)
            continue;
        // The direction is the table index, so kInput must be 0 and kOutput 1 to match the bool
        // index used in Draw. Of two GPIs with the same direction and number, the later one stays.
        if (gpi->GetDirection() == CGpi::kInput || gpi->GetDirection() == CGpi::kOutput)
            m_Gpis[gpi->GetDirection()][static_cast<size_t>(gpi->GetNumber())] = gpi;
    }
}

ELamp CLampTable::Draw(bool output, int number, bool state)
{
    uint8_t& drawn = m_Drawn[output][static_cast<size_t>(number)];
    const bool last = drawn == 1;
    const bool changed = drawn != (state ? 1 : 0);
    drawn = state ? 1 : 0;
    CGpi* gpi = m_Gpis[output][static_cast<size_t>(number)];
    // Tested here and not left to Classify: a stored 0xFF reads as "last off", so an off lamp
    // would otherwise pass as unchanged.
    if (changed)
        return ELamp::Changed;
    return Classify(state, last, gpi != nullptr, output, output && gpi && LogicWants(*gpi));
}

}  // namespace gpi_state
