/*
 * Turns a serial byte stream into GPI input requests. ReceiveByte collects one frame at a time in
 * m_Frame, using the length its first byte implies, and hands it to HandleFrame, which restarts
 * the supervision countdown and, for a tally frame, requests a level for each configured bit.
 * OnTick runs the countdown and reports a communication problem when it ends. m_Expected and
 * m_Fill carry a partly received frame from one call to the next.
 */
#include "drivers/displays/kahuna360_tally.h"

#include <cstdio>

#include "comm/protocol_table.h"
#include "core/trace.h"
#include "core/utility.h"
#include "drivers/displays/gpio_driver_support.h"
#include "engine/count_down_timeout.h"
#include "model/gpi_seam.h"

MV_IMPLEMENT_DYNCREATE(CSerial_Tally_Kahuna360, CSerial_XSwitch)
MV_REGISTER_DRIVER(CSerial_Tally_Kahuna360)

namespace kahuna360_tally_detail {

constexpr uint8_t kTallyFrame = 0xF1;

/// The length of the frame a first byte opens; 0 for any other byte.
size_t Kahuna360FrameLength(uint8_t first)
{
    switch (first)
    {
    case 0xF1: return 24;
    case 0xF2: return 16;
    case 0xF3: return 24;
    default: return 0;
    }
}

}  // namespace kahuna360_tally_detail

namespace k360d = kahuna360_tally_detail;

CSerial_Tally_Kahuna360::CSerial_Tally_Kahuna360() { SetLayerCount(1); }

void CSerial_Tally_Kahuna360::ReadSettings()
{
    // Only the first eight bases are read; the others keep their initial 0, which HandleFrame
    // skips.
    for (int i = 0; i < kConfiguredBits; ++i)
    {
        char key[32];
        std::snprintf(key, sizeof key, "%02d-Tally Signal", i);
        GetSettingInt(key, m_SignalBases[static_cast<size_t>(i)]);
    }
}

void CSerial_Tally_Kahuna360::LoadSettings()
{
    CSerial_XSwitch::LoadSettings();
    ReadSettings();
}

void CSerial_Tally_Kahuna360::OnSerial_Attach()
{
    CSerial_XSwitch::OnSerial_Attach();
    LoadSettings();
}

void CSerial_Tally_Kahuna360::OnDocumentAttached()
{
    CSerial_XSwitch::OnDocumentAttached();
    ReadSettings();
}

void CSerial_Tally_Kahuna360::ReceiveByte(uint8_t byte)
{
    if (IsRawTraceOn())
        TraceText(gpio_driver::Hex(&byte, 1) + ",", 'G');
    // Zero means no frame is open, so this byte must open one. Inside a frame a byte is plain
    // data, even when it is 0xF1.
    if (m_Expected == 0)
    {
        m_Expected = k360d::Kahuna360FrameLength(byte);
        if (m_Expected == 0)
            return;  // outside a frame
        m_Fill = 0;
    }
    // No frame length exceeds kMaxFrame, so the index stays inside the buffer.
    m_Frame[m_Fill++] = byte;
    if (m_Fill < m_Expected)
        return;
    if (IsTraceOn())
        TraceText("\v" + FormatCurrentTimeOfDay() + " <<< " + GetDisplayName() + " - Kahuna 360: " +
                      gpio_driver::Hex(m_Frame.data(), 1) + " - " + gpio_driver::Hex(m_Frame.data() + 1, m_Fill - 1, ",") +
                      (m_Fill > 1 ? "," : "") + "\v",
                  'D');
    HandleFrame();
    m_Expected = 0;
    m_Fill = 0;
}

void CSerial_Tally_Kahuna360::HandleFrame()
{
    // Done before the frame is examined, so keep-alives hold off the timeout as well.
    m_Supervision = kSupervisionMs;
    ReportCommState(true);
    if (m_Frame[0] != k360d::kTallyFrame || m_Frame[4] != 1 || m_Frame[5] != 0)
        return;  // a keep-alive
    const int64_t number = (m_Frame[6] << 8) | m_Frame[7];
    const uint32_t mask = (uint32_t{m_Frame[8]} << 24) | (uint32_t{m_Frame[9]} << 16) | (uint32_t{m_Frame[10]} << 8) |
                          m_Frame[11];
    for (int i = 0; i < kBits; ++i)
    {
        const int32_t base = m_SignalBases[static_cast<size_t>(i)];
        if (base == 0)
            continue;
        // Bit 1, for example, is shifted down by 30 and so tests 0x40000000.
        const bool on = (mask >> (31 - i)) & 1u;
        const int64_t gpi = number + base;
        // The request stands first in the condition, so it is made with tracing off too; a line is
        // traced only when it returns true.
        if (gpio_driver::RequestLevel(*this, eeGpiTable_Inputs, gpi, on) && IsTraceOn())
        {
            char text[160];
            std::snprintf(text, sizeof text, "\v~CN%s --- %s - Kahuna 360: %03d - %02d-Tally %s (%3lld)\v",
                          FormatCurrentTimeOfDay().c_str(), GetDisplayName().c_str(), static_cast<int>(number), i,
                          on ? "ON " : "OFF", static_cast<long long>(gpi));
            TraceText(text, 'N');
        }
    }
}

void CSerial_Tally_Kahuna360::OnTick(uint32_t elapsedMs)
{
    // Idle until the first frame: a device that never sends is not reported failed.
    if (CountDownTimeout(m_Supervision, elapsedMs))
        ReportCommState(false);
}
