/*
 * Sends the state of one output as a three-byte message. Attaching, a new document and
 * ResetPolling all read the settings again; after that each tick goes through UpdateRunning, asks
 * the document for changes and writes only if the output differs from m_bLastState or a send is
 * due. m_bForceSend carries a request for an unconditional send to the next tick that has a valid
 * document.
 */
#include "drivers/displays/ross_furio.h"

#include "comm/communication_service.h"
#include "comm/protocol_table.h"
#include "core/precise_clock.h"
#include "core/trace.h"
#include "core/utility.h"

MV_IMPLEMENT_DYNCREATE(CSerial_GPIO_RossFurio, CSerial_AdminItem)
MV_REGISTER_DRIVER(CSerial_GPIO_RossFurio)

namespace ross_furio_detail {

constexpr char kTraceSent = 'N';
constexpr uint8_t kLead = 0x01;
constexpr uint8_t kStateBase = 0x30;
constexpr uint8_t kOn = 0x28;
constexpr uint8_t kOff = 0xFD;

}  // namespace ross_furio_detail

namespace rfd = ross_furio_detail;

CSerial_GPIO_RossFurio::CSerial_GPIO_RossFurio() = default;

void CSerial_GPIO_RossFurio::Initialize()
{
    CSerial_Admin::RegisterInterfaces(this);
    ReportCommState(true);
}

void CSerial_GPIO_RossFurio::ReloadGpioSettings()
{
    gpio_driver::ReadRange(*this, m_Range, gpio_driver::EWriteBack::PairWhenBaseMissing);
    // Starts from the present value, and a missing setting leaves m_RefreshSeconds unchanged.
    int32_t refresh = static_cast<int32_t>(m_RefreshSeconds);
    if (GetSettingInt("Refresh Time", refresh))
        m_RefreshSeconds = static_cast<uint32_t>(refresh);
    // Whatever counts ReadRange found, the driver handles one output and no inputs.
    m_Range.outputs = 1;
    m_Range.inputs = 0;
    gpio_driver::TraceRange(*this, m_Range);
    // Back to the starting value, so the next tick asks for changes as if for the first time.
    m_Generation = ~uint64_t{0};
}

void CSerial_GPIO_RossFurio::OnSerial_Attach()
{
    CSerial_AdminItem::OnSerial_Attach();
    ReloadGpioSettings();
}

void CSerial_GPIO_RossFurio::ResetPolling()
{
    // If the item is running, the next UpdateRunning sees this as a start and forces a send.
    m_bRunning = false;
    ReloadGpioSettings();
}

void CSerial_GPIO_RossFurio::OnDocumentAttached()
{
    LoadSettings();
    ReloadGpioSettings();
    m_bForceSend = true;
    m_bRunning = false;
}

bool CSerial_GPIO_RossFurio::UpdateRunning()
{
    const bool running = CSerial_Admin::IsItemRunning(this);
    if (running != m_bRunning)
    {
        m_bRunning = running;
        // Set on stopping too; the flag then waits, because OnTick returns before clearing it
        // while the item is not running.
        m_bForceSend = true;
    }
    return m_bRunning;
}

void CSerial_GPIO_RossFurio::OnTick(uint32_t /*elapsedMs*/)
{
    if (!UpdateRunning())
        return;
    gpio_driver::CItemDocument document(*this);
    if (!document.IsValid())
        return;
    // A refresh time of 0 turns the periodic send off. The product is formed in 64 bits so that
    // large settings do not overflow: 30 gives 30000 ms.
    const bool due = m_bForceSend ||
                     (m_RefreshSeconds != 0 && HasElapsedSince(m_LastSend, uint64_t{m_RefreshSeconds} * 1000));
    // The document is asked first, so the call is made even when a send is due anyway.
    if (!document->HasGpiStateChanged(m_Generation) && !due)
        return;
    m_LastSend = GetPreciseTime();
    m_bForceSend = false;
    if (!gpio_driver::IsOn(m_Range.baseOutputs))
        return;
    const bool on = gpio_driver::IsOutputSet(*document, m_Range.baseOutputs);
    // The reported change may concern another output; the same state is repeated only when a send
    // is due.
    if (on == m_bLastState && !due)
        return;
    m_bLastState = on;
    const uint8_t message[] = {rfd::kLead, static_cast<uint8_t>(rfd::kStateBase + (on ? 1 : 0)),
                               on ? rfd::kOn : rfd::kOff};
    if (IsTraceOn())
        TraceText("\v" + FormatCurrentTimeOfDay() + " >>> " + GetDisplayName() + " - Ross Furio: " +
                      gpio_driver::Hex(message, sizeof message) + "\v",
                  rfd::kTraceSent);
    Write(message, sizeof message);
}
