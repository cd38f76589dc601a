/*
 * Maps the tally bits of 18-byte display messages to contact inputs and outputs. ReceiveByte
 * assembles a message and ProcessMessage requests four input levels from it. In the other
 * direction OnTick watches the running state and the document's GPI state, and SendOutputs
 * compares the outputs with m_Sent to decide which groups of four go out. LoadSettings must come
 * before either direction, since it supplies the base numbers and clears m_Sent.
 */
#include "drivers/displays/tsl31_gpio.h"

#include <algorithm>
#include <cstdio>

#include "comm/communication_service.h"
#include "comm/protocol_table.h"
#include "core/trace.h"
#include "core/utility.h"
#include "model/gpi_seam.h"

MV_IMPLEMENT_DYNCREATE(CSerial_GPIO_TSL31, CSerial_AdminItem)
MV_REGISTER_DRIVER(CSerial_GPIO_TSL31)

namespace tsl31_gpio_detail {

constexpr char kTraceReceived = 'D';
constexpr char kTraceSent = 'N';
constexpr uint8_t kBlank = 0x20;

}  // namespace tsl31_gpio_detail

namespace tgd = tsl31_gpio_detail;

CSerial_GPIO_TSL31::CSerial_GPIO_TSL31() = default;

void CSerial_GPIO_TSL31::Initialize()
{
    CSerial_Admin::RegisterInterfaces(this);
    ReportCommState(true);
}

void CSerial_GPIO_TSL31::LoadSettings()
{
    gpio_driver::ReadRange(*this, m_Range, gpio_driver::EWriteBack::PairWhenBaseMissing);
    m_Range.inputs = std::clamp(m_Range.inputs, 1, kMaxCount);
    // 512 outputs are 128 addresses of four, the most that the seven address bits can hold, and
    // also the size of m_Sent.
    m_Range.outputs = std::clamp(m_Range.outputs, 1, kMaxCount);
    m_Sent.reset();
    m_Generation = ~uint64_t{0};
    gpio_driver::TraceRange(*this, m_Range);
}

void CSerial_GPIO_TSL31::OnDocumentAttached()
{
    LoadSettings();
    // If the item is already running, the next tick then sees a change of state.
    m_bRunning = false;
    m_bFullRefresh = true;
}

void CSerial_GPIO_TSL31::ResetPolling() { m_bRunning = false; }

void CSerial_GPIO_TSL31::ReceiveByte(uint8_t byte)
{
    // A byte with bit 7 set restarts assembly even in the middle of a message, so a truncated
    // message is dropped and the stream finds its place again. Bytes before the first start byte
    // are ignored.
    if (byte & kStart)
    {
        m_Buffer[0] = byte;
        m_Position = 1;
    }
    else if (m_Position == 0)
        return;
    else if (m_Position < m_Buffer.size() - 1)
        m_Buffer[m_Position++] = byte;
    if (m_Position == kMessageLength)
    {
        ProcessMessage();
        m_Position = 0;
    }
}

void CSerial_GPIO_TSL31::ProcessMessage()
{
    if (IsTraceOn())
        TraceText("\v" + FormatCurrentTimeOfDay() + " <<< " + GetDisplayName() + " - TSL: " +
                      gpio_driver::Hex(m_Buffer.data(), kMessageLength) + "\v",
                  tgd::kTraceReceived);
    if (!gpio_driver::IsOn(m_Range.baseInputs))
        return;
    // Start byte 0x85 is address 5 and covers inputs 20 to 23; a control byte of 0x05 then
    // requests 20 and 22 on, 21 and 23 off.
    int32_t index = (m_Buffer[0] & 0x7F) * 4;
    for (const uint8_t mask : {0x01, 0x02, 0x04, 0x08})
    {
        const int64_t number = int64_t{m_Range.baseInputs} + index;
        if (number >= gpio_driver::kNumbers)
            break;
        const bool on = (m_Buffer[1] & mask) != 0;
        // Adding 1000 and dropping the first digit pads the traced index to three digits: 20
        // becomes 1020, then "020".
        if (gpio_driver::RequestLevel(*this, eeGpiTable_Inputs, number, on) && IsTraceOn())
            TraceText("\v" + FormatCurrentTimeOfDay() + " --- " + GetDisplayName() + " - TSL: " +
                          std::to_string(1000 + index).substr(1) + (on ? " - ON" : " - OFF") + "\v",
                      tgd::kTraceSent);
        ++index;
    }
}

void CSerial_GPIO_TSL31::OnTick(uint32_t /*elapsedMs*/)
{
    const bool running = CSerial_Admin::IsItemRunning(this);
    if (running != m_bRunning)
    {
        m_bRunning = running;
        m_bFullRefresh = true;
    }
    if (!running)
        return;
    gpio_driver::CItemDocument document(*this);
    // Leaving here keeps m_bFullRefresh set, so a pending full refresh is not lost while the
    // document is invalid or unchanged.
    if (!document.IsValid() || !document->HasGpiStateChanged(m_Generation))
        return;
    const bool full = m_bFullRefresh;
    m_bFullRefresh = false;
    if (gpio_driver::IsOn(m_Range.baseOutputs))
        SendOutputs(*document, full);
}

void CSerial_GPIO_TSL31::SendOutputs(CMatrix_Document& document, bool full)
{
    bool changed = false;
    uint8_t levels = 0;
    for (int32_t k = 0; k < m_Range.outputs; ++k)
    {
        // Widened to 64 bits so that a large base plus k cannot overflow before the range check.
        const int64_t number = int64_t{m_Range.baseOutputs} + k;
        if (number >= gpio_driver::kNumbers)
            break;
        const bool on = gpio_driver::IsOutputSet(document, number);
        if (m_Sent.test(static_cast<size_t>(k)) != on)
        {
            m_Sent.set(static_cast<size_t>(k), on);
            changed = true;
        }
        if (on)
            levels |= static_cast<uint8_t>(1u << (k % 4));
        if (k % 4 != 3)
            continue;
        // A group of four is complete (a trailing group of fewer is never sent).
        if (full || changed)
        {
            std::array<uint8_t, kMessageLength> message{};
            message.fill(tgd::kBlank);
            // For k = 7 the address is 7 / 4 = 1, so the byte is 0x81; the largest k, 511, gives
            // 0xFF and still fits.
            message[0] = static_cast<uint8_t>(kStart + k / 4);
            message[1] = levels;
            if (IsTraceOn())
                TraceText("\v" + FormatCurrentTimeOfDay() + " >>> " + GetDisplayName() + " - TSL: " +
                              gpio_driver::Hex(message.data(), message.size()) + "\v",
                          tgd::kTraceSent);
            Write(message.data(), message.size());
        }
        // Both values describe one group and must start afresh, or a change in one group would
        // also send the next.
        changed = false;
        levels = 0;
    }
}
