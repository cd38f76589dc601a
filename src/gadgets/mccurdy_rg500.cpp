/*
 * Decodes the RG-500's byte stream and keeps one status byte per unit. ReceiveByte answers a poll
 * at once through Poll, or collects four bytes and passes them to HandleCommand if the checksum
 * fits. HandleCommand changes the status that later polls send back, and also queues GPI changes,
 * publishes fade times and reports the command. Both paths mark the unit as seen, which decides
 * what HandleRequest lists. LoadSettings has to run before commands arrive, since without a base
 * input no GPI is set.
 */
#include "gadgets/mccurdy_rg500.h"

#include <cstdio>
#include <memory>

#include "comm/communication_service.h"
#include "comm/protocol_table.h"
#include "core/trace.h"
#include "core/utility.h"
#include "ember/ember_container.h"
#include "engine/queued_gpis.h"
#include "model/gpi_seam.h"
#include "model/request_seam.h"

MV_IMPLEMENT_DYNCREATE(CSerial_Gadget_RG500, CSerial_Gadget_SerialDriver)
MV_REGISTER_DRIVER(CSerial_Gadget_RG500)

namespace mccurdy_rg500_detail {

// Marks the first byte of a poll or command. The other command bytes lie below 0x80, so the
// receiver can find the start again after lost bytes.
constexpr uint8_t kHighBit = 0x80;
constexpr uint8_t kKindMask = 0xC0;
constexpr uint8_t kPollKind = 0x80;
// Six bits give 0 to 63, which is exactly the index range of the per-unit arrays, so they are
// indexed without a further check.
constexpr uint8_t kUnitMask = 0x3F;
constexpr size_t kCommandLength = 4;
// Four of the ten numbers are used: with base 100, unit 5 owns 150 to 159 and uses 150 to 153.
constexpr uint32_t kGpisPerUnit = 10;
constexpr uint32_t kGpiLimit = 65536;
// GPI offsets of a unit.
constexpr uint32_t kGpiProgram = 0;
constexpr uint32_t kGpiApology = 1;
constexpr uint32_t kGpiFadedUp = 2;
constexpr uint32_t kGpiFadedDown = 3;

enum class ECommand : uint8_t
{
    FadeDown = 0x20,     // data: time in 0.2 s steps
    FadeUp = 0x21,       // data: time in 0.2 s steps
    Reset = 0x30,        // data 0x4F
    Program = 0x40,      // data 0x40
    Apology = 0x41,      // data 0x41
};
constexpr uint8_t kGainMask = 0xF0;
constexpr uint8_t kGain = 0x10;  // 0x10..0x1F: high nibble of the gain in the low nibble
constexpr uint8_t kResetData = 0x4F;

}  // namespace mccurdy_rg500_detail

namespace mrd = mccurdy_rg500_detail;

CSerial_Gadget_RG500::CSerial_Gadget_RG500() : CSerial_Gadget_SerialDriver(kFirstLinkMs) {}

CSerial_Gadget_RG500::~CSerial_Gadget_RG500() { CSerial_Admin::UnregisterInterfaces(this); }

void CSerial_Gadget_RG500::Initialize() { CSerial_Admin::RegisterInterfaces(this); }

void CSerial_Gadget_RG500::LoadSettings()
{
    if (!GetSettingInt("Base-Inputs", m_BaseInputs))
        SetSettingInt("Base-Inputs", m_BaseInputs);
    if (!GetSettingInt("Base-Outputs", m_BaseOutputs))
        SetSettingInt("Base-Outputs", m_BaseOutputs);
    LoadReflectIdentifier("RG-500 ", "RG-500");
}

uint8_t CSerial_Gadget_RG500::Checksum(uint8_t b0, uint8_t b1, uint8_t b2)
{
    // C5 + 21 + 0A = F0, inverted 0F. Masking the high bit keeps the checksum from looking like
    // the start of a new message.
    return static_cast<uint8_t>(~(b0 + b1 + b2) & 0x7F);
}

int32_t CSerial_Gadget_RG500::FadeMilliseconds(uint8_t t)
{
    const float seconds = static_cast<float>(t) * 0.2f;
    // The cast truncates. Received data is at most 0x7F, so t reaches 127 steps, about 25.4 s.
    return static_cast<int32_t>(seconds * 1000.0f);
}

void CSerial_Gadget_RG500::ReceiveByte(uint8_t byte)
{
    TraceRawOctet(byte, false);
    if (byte & mrd::kHighBit)
    {
        // Any byte with the high bit drops a half-collected command: in C5 21 85 0A 0F the poll of
        // unit 5 is answered, and 0A and 0F are then ignored.
        m_Count = 0;
        if ((byte & mrd::kKindMask) == mrd::kPollKind)
            Poll(byte & mrd::kUnitMask);
        else
            m_Buffer[m_Count++] = byte;
        return;
    }
    // Data without a first byte belongs to no command.
    if (m_Count == 0)
        return;
    m_Buffer[m_Count++] = byte;
    if (m_Count < mrd::kCommandLength)
        return;
    // Reset whether or not the checksum fits, so the next command needs a new first byte. The
    // buffer keeps its contents for the code below.
    m_Count = 0;
    if (m_Buffer[3] == Checksum(m_Buffer[0], m_Buffer[1], m_Buffer[2]))
        HandleCommand();
    else
        TracePlain("\v%s > RG500 #%02d: Checksum Error: %02x, %02x, %02x, %02x\v", ItemName().c_str(),
                   m_Buffer[0] & mrd::kUnitMask, m_Buffer[0], m_Buffer[1], m_Buffer[2], m_Buffer[3]);
}

void CSerial_Gadget_RG500::Poll(uint8_t unit)
{
    m_Seen[unit] = 1;
    // Called for polls but not for commands, so commands alone do not keep the link alive.
    OnValidFrame();
    Write(&m_Status[unit], 1);
}

void CSerial_Gadget_RG500::HandleCommand()
{
    const uint8_t unit = m_Buffer[0] & mrd::kUnitMask;
    const uint8_t command = m_Buffer[1];
    const uint8_t data = m_Buffer[2];
    // The checksum was right, so the unit counts as present even if the command turns out to be
    // unknown.
    m_Seen[unit] = 1;
    char prefix[160];
    std::snprintf(prefix, sizeof prefix, "\v%s <<< %s - RG500 %02x, %02x, %02x, %02x; #%02d - ",
                  FormatCurrentTimeOfDay().c_str(), ItemName().c_str(), m_Buffer[0], command, data, m_Buffer[3], unit);
    char action[64];
    // Tested before the switch because the low nibble of the command byte carries data. 1F 0E
    // joins to FE, which is -2 as a signed byte. Gain is only traced: no log line, GPI or status
    // change.
    if ((command & mrd::kGainMask) == mrd::kGain)
    {
        const auto gain = static_cast<int8_t>(((command & 0x0F) << 4) | (data & 0x0F));
        std::snprintf(action, sizeof action, "SetGain(%d)\v", gain);
        Report(prefix + std::string(action), false);
        return;
    }
    const float seconds = static_cast<float>(data) * 0.2f;
    switch (static_cast<mrd::ECommand>(command))
    {
    case mrd::ECommand::FadeDown:
        std::snprintf(action, sizeof action, "FadeDown(%fs)\v", seconds);
        PublishFade(unit, kFadeOutParameter, FadeMilliseconds(data));
        // The opposite GPI is requested off before this one goes on; the fade up does the same the
        // other way round.
        SetGpi(unit, mrd::kGpiFadedUp, false);
        SetGpi(unit, mrd::kGpiFadedDown, true);
        // Swaps the two fade bits and leaves the program bit alone: 05 becomes 03.
        m_Status[unit] = static_cast<uint8_t>((m_Status[unit] & ~kStatusFadedUp) | kStatusFadedDown);
        break;
    case mrd::ECommand::FadeUp:
        std::snprintf(action, sizeof action, "FadeUp(%fs)\v", seconds);
        PublishFade(unit, kFadeInParameter, FadeMilliseconds(data));
        SetGpi(unit, mrd::kGpiFadedDown, false);
        SetGpi(unit, mrd::kGpiFadedUp, true);
        m_Status[unit] = static_cast<uint8_t>((m_Status[unit] & ~kStatusFadedDown) | kStatusFadedUp);
        break;
    // Only reported; status and GPIs stay as they are.
    case mrd::ECommand::Reset:
        std::snprintf(action, sizeof action, data == mrd::kResetData ? "ResetCard()\v" : "UnknownCommand()\v");
        break;
    case mrd::ECommand::Program:
    case mrd::ECommand::Apology:
    {
        const bool program = command == static_cast<uint8_t>(mrd::ECommand::Program);
        // The data byte must repeat the command byte. Otherwise the command is reported as unknown
        // and changes nothing.
        if (data != command)
        {
            std::snprintf(action, sizeof action, "UnknownCommand()\v");
            break;
        }
        std::snprintf(action, sizeof action, program ? "SelectProgram()\v" : "SelectApology()\v");
        SetGpi(unit, program ? mrd::kGpiApology : mrd::kGpiProgram, false);
        SetGpi(unit, program ? mrd::kGpiProgram : mrd::kGpiApology, true);
        // One bit holds both states: set for program, clear for apology, so 03 becomes 02 on an
        // apology.
        m_Status[unit] = static_cast<uint8_t>(program ? m_Status[unit] | kStatusProgram
                                                      : m_Status[unit] & ~kStatusProgram);
        break;
    }
    default:
        std::snprintf(action, sizeof action, "UnknownCommand()\v");
        break;
    }
    Report(prefix + std::string(action), true);
}

void CSerial_Gadget_RG500::Report(const std::string& line, bool log)
{
    if (log)
        PostInformationLine(line);
    // The line contains the item's name, so it goes in as an argument; a "%" in the name must not
    // act as a format.
    TraceHighlighted("%s", line.c_str());
}

void CSerial_Gadget_RG500::SetGpi(uint8_t unit, uint32_t k, bool on)
{
    // The cast turns a negative base such as -1 into a huge number, so one comparison covers both
    // "none" and too large.
    if (static_cast<uint32_t>(m_BaseInputs) >= mrd::kGpiLimit)
        return;
    // Base 100, unit 5, k 2 gives 152.
    const uint32_t number = static_cast<uint32_t>(m_BaseInputs) + mrd::kGpisPerUnit * unit + k;
    QueueGpiChange(nullptr, eeGpiTable_Inputs, number, on ? eeGpiValue_Set : eeGpiValue_Clear, ItemName(), 0);
}

void CSerial_Gadget_RG500::PublishFade(uint8_t unit, uint32_t parameter, int32_t ms)
{
    // Node numbers start at 1, so unit 5 is published as node 6; HandleRequest must use the same
    // numbering.
    auto node = std::make_unique<CGlow_Node>(uint32_t{unit} + 1);
    auto* value = new CGlow_Parameter(parameter);
    value->AddIntegerValue(ms);
    node->AddChild(value);
    Publish(std::move(node));
}

void CSerial_Gadget_RG500::OnTick(uint32_t elapsedMs) { CountDownCommTimeout(elapsedMs); }

bool CSerial_Gadget_RG500::HandleRequest(CReflectHub* holder, const CEmber_Node& element, CEmber_Container& response)
{
    // When the item takes the request over, nothing is added to the response.
    if (DeferToItem(holder, element))
        return false;
    for (const auto& child : element.GetChildList())
    {
        // Other children, such as sets, are skipped, yet the request still returns true.
        if (!IsDirectoryRequest(*child))
            continue;
        for (size_t unit = 0; unit < kUnitCount; ++unit)
        {
            if (!m_Seen[unit])
                continue;
            char name[16];
            // The name keeps the unit's own number while the node number is one higher: "Unit 05"
            // is node 6.
            std::snprintf(name, sizeof name, "Unit %02zu", unit);
            auto* node = new CGlow_Node(static_cast<uint32_t>(unit) + 1);
            node->AddIdentifier(name);
            // The listing carries names without values; the times themselves are sent by
            // PublishFade when a fade arrives.
            node->AddChild(new CGlow_Parameter(kFadeInParameter, "FadeInTime"));
            node->AddChild(new CGlow_Parameter(kFadeOutParameter, "FadeOutTime"));
            response.AddChild(node);
        }
    }
    return true;
}
