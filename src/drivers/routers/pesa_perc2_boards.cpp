/*
 * Keeps the last board and parameter records of the router's audio boards and presents them as an
 * Ember+ tree of boards, channels and parameters. OnMessage pads each received record to a fixed
 * size and hands it to Store, which publishes the channels that differ from the previous record
 * and then replaces it. OnReflectRequest answers directory queries from the stored records and
 * turns values into writes. A write sends a copy of the stored block with one field changed, so it
 * needs a record received earlier. It also marks the board as pending, and the next board-changed
 * event requests the marked boards again.
 */
#include "drivers/routers/pesa_perc2_boards.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <map>

#include "comm/perc2_message.h"
#include "core/trace.h"
#include "ember/ember_container.h"
#include "ember/ember_tag.h"

namespace {

using Controller = CSerial_XSwitch_Pesa_Perc2Physical::CGadgetController;

// These offsets count from the start of the data block, not of the record; the block itself starts
// at byte 20 of a board data record and byte 9 of a parameter record.
constexpr size_t kGainAt = 256;
constexpr size_t kDelayAt = 128;
// The byte 60 stands for gain 0 under either sign, so -60..60 maps to the bytes 0..120.
constexpr int kGainZero = 60;
constexpr uint32_t kTraceGadgets = 0x20;  // the debug topic "Gadgets"

// Indexed by the type code, so the order is fixed: a name inserted in the middle would rename all
// boards after it.
const char* const kBoardTypes[] = {
    "Unknown", "Input Board", "Output Board", "Matrix Board", "Output Monitor Board", "Power Supply",
    "Audio Combo Board", "Sync Combo Board", "Video Combo Board", "Video Mixer Board", "Audio Mixer Board",
    "Master Control Board", "Video Conversion Board", "Audio Conversion Board", "Redundant Input Board",
    "Redundant Output Board", "Redundant Matrix Board", "Redundant Output Monitor Board", "Redundant Power Supply",
    "Redundant Audio Combo Board", "Redundant Sync Combo Board", "Redundant Video Combo Board",
    "Redundant Video Mixer Board", "Redundant Audio Mixer Board", "Redundant Master Control Board",
    "Redundant Video Conversion Board", "Redundant Audio Conversion Board", "TDM Core Board", "AES Input Board",
    "AES Output Board", "Analaog Input Board", "Analog Output Board", "Time Code Input Board",
    "Time Code Output Board", "Machine Control Input Board", "Machine Control Output Board",
    "System Controller Board", "MADI Input Board", "MADI Output Board", "MADI IO Board", "AES Input/Output Board",
    "Analog Input/Output Board", "Analog Input AES Output Board", "AES Input Analog Output Board",
    "Analog Input AES Input Board", "Analog Output AES Output Board", "Frame Controller Board",
    "Cheetah Input Demux", "Cheetah Output Mux", "Quadbox TX", "Quadbox RX", "Output Option Board", "Vidblox",
    "Cougar I/O Board", "PNET", "PERC 1500", "Jaguar Board 1", "Jaguar Board 2", "Enterprise DXE",
    "Cheetah 256 Inputs DeMux", "Cheetah 256 Outputs Mux", "C58", "PERC3000", "GEN2 128 Inputs DeMux",
    "GEN2 128 Outputs Mux", "GEN2 256 Inputs DeMux", "GEN2 256 Outputs Mux",
};

// Big-endian, without a bounds check: callers rely on OnMessage having padded the record to its
// full size.
uint16_t U16(const std::vector<uint8_t>& r, size_t at) { return static_cast<uint16_t>((r[at] << 8) | r[at + 1]); }
uint32_t U32(const std::vector<uint8_t>& r, size_t at)
{
    return (static_cast<uint32_t>(r[at]) << 24) | (static_cast<uint32_t>(r[at + 1]) << 16) |
           (static_cast<uint32_t>(r[at + 2]) << 8) | r[at + 3];
}

CGlow_Parameter* Parameter(uint32_t number, const char* identifier, int32_t value, bool writable)
{
    auto* parameter = new CGlow_Parameter(number);
    parameter->AddIdentifier(identifier);
    parameter->AddIntegerValue(value);
    parameter->AddWritable(writable);
    return parameter;
}

bool IsDirectory(const CEmber_Node& node)
{
    return node.GetTagClass() == kEmberClassApplication && node.GetTagNumber() == eeEmberField_GetDirectory;
}

}  // namespace

// ---- kinds --------------------------------------------------------------------------------------

CSerial_XSwitch_Pesa_Perc2Physical::CDRSGadgetController::CDRSGadgetController(CSerial_XSwitch_Pesa_Perc2Physical& driver)
    : CGadgetController(eDRS, {9, false, 128, -1, 1024, false}, driver)
{
}

// In contrast to the DRS rules above, channels come from the parameter data, the gain sign is
// positive, a write carries 2048 instead of 1024 bytes, and received parameter data is stored.
CSerial_XSwitch_Pesa_Perc2Physical::CEDRSGadgetController::CEDRSGadgetController(CSerial_XSwitch_Pesa_Perc2Physical& driver)
    : CGadgetController(eEnterpriseDRS, {15, true, 256, 1, 2048, true}, driver)
{
}

Controller::CGadgetController(int kind, const SRules& rules, CSerial_XSwitch_Pesa_Perc2Physical& driver)
    : m_Kind(kind), m_Rules(rules), m_Driver(driver)
{
}

std::string Controller::BoardTypeName(uint32_t code)
{
    if (code < std::size(kBoardTypes))
        return kBoardTypes[code];
    return "Board Type " + std::to_string(code);
}

Controller::Record* Controller::ReadRecord(int board)
{
    // The one place that picks which record holds the channels; Store and Write apply the same
    // rule to find the block offset, 9 or 20.
    return (m_Rules.fromParameters ? m_ParameterData : m_BoardData)[static_cast<size_t>(board)].get();
}

const Controller::Record* Controller::ReadRecord(int board) const
{
    return (m_Rules.fromParameters ? m_ParameterData : m_BoardData)[static_cast<size_t>(board)].get();
}

const uint8_t* Controller::GetBlock(int board) const
{
    if (board < 0 || board >= kBoardSlots)
        return nullptr;
    const Record* record = ReadRecord(board);
    // The pointer leads into the stored record and dangles as soon as Store replaces that record.
    return record ? record->data() + (m_Rules.fromParameters ? 9 : 20) : nullptr;
}

int Controller::Channels(int board) const
{
    // DRS boards offer 128 channels whatever their record says. Enterprise boards take the larger
    // of inputs and outputs, capped at 256: 64 inputs and 128 outputs give 128 channels. The
    // counts are in the board data, so without that record the result is 0 even if parameter data
    // is stored.
    if (!m_Rules.fromParameters)
        return 128;
    const Record* data = m_BoardData[static_cast<size_t>(board)].get();
    if (!data)
        return 0;
    return std::min<int>(m_Rules.comparedChannels, std::max(U16(*data, 10), U16(*data, 12)));
}

// ---- receiving ----------------------------------------------------------------------------------

void Controller::RequestBoardData()
{
    // Asks for all 16 slots, including slot 0, which the board list leaves out. Both kinds of data
    // are requested for either controller, though DRS drops the parameter answers in OnMessage.
    for (uint16_t board = 0; board < kBoardSlots; ++board)
    {
        std::vector<uint8_t> payload;
        perc2::AppendU16(payload, board);
        perc2::AppendU16(payload, 0);
        perc2::AppendU32(payload, 0);
        m_Driver.SendBoardMessage(kRequestBoardData, payload, " Audio - Request board data");
        m_Driver.SendBoardMessage(kRequestParameterData, payload, " Audio - Request board parameter data");
    }
}

void Controller::OnMessage(uint32_t command, std::span<const uint8_t> payload)
{
    // Only boards written since the last such event are read again; with no bit set the event
    // sends nothing.
    if (command == kNotification && payload.size() >= 12 && perc2::ReadU32(payload, 8) == kBoardChangedEvent)
    {
        for (int board = 1; board <= m_Rules.lastBoard; ++board)
        {
            if (!(m_PendingBoards & (1u << board)))
                continue;
            std::vector<uint8_t> request;
            perc2::AppendU16(request, static_cast<uint16_t>(board));
            perc2::AppendU16(request, 0);
            perc2::AppendU32(request, 0);
            // DRS always requests the board data, its channel source. Enterprise requests each
            // kind only if it already holds a record of it.
            if (!m_Rules.handlesParameters || m_BoardData[static_cast<size_t>(board)])
                m_Driver.SendBoardMessage(kRequestBoardData, request, " Audio - Request board data");
            if (m_Rules.handlesParameters && m_ParameterData[static_cast<size_t>(board)])
                m_Driver.SendBoardMessage(kRequestParameterData, request, " Audio - Request board parameter data");
        }
        m_PendingBoards = 0;
        return;
    }
    const bool parameters = command == kParameterData;
    // Other commands end here, as do notifications with another event code. The two bytes required
    // are the board number read below.
    if ((command != kBoardData && !parameters) || (parameters && !m_Rules.handlesParameters) || payload.size() < 2)
        return;
    Record record(payload.begin(), payload.end());
    // Short payloads are filled with zeros and long ones cut, so that every fixed offset used
    // later lies inside the record.
    record.resize(parameters ? kParameterRecordSize : kDataRecordSize, 0);
    const int board = U16(record, 0);
    // The number comes from the wire and indexes the 16 slots of the arrays.
    if (board >= kBoardSlots)
        return;
    if (m_Kind == eEnterpriseDRS)
        TraceIf(kTraceGadgets, parameters ? "\vPresentBoardParameterData %d\v" : "\vPresentBoardData %d\v", board);
    Store(board, std::move(record), parameters);
}

void Controller::Store(int board, Record record, bool parameters)
{
    auto& slot = (parameters ? m_ParameterData : m_BoardData)[static_cast<size_t>(board)];
    const size_t blockAt = parameters ? 9 : 20;
    // Only the kind of record that holds the channels is compared. The first record of a board is
    // stored without publishing, as there is nothing to compare it with.
    if (slot && parameters == m_Rules.fromParameters)
    {
        // The channels that changed, with all their parameters.
        auto node = std::make_unique<CGlow_Node>(static_cast<uint32_t>(board));
        for (int channel = 1; channel <= m_Rules.comparedChannels; ++channel)
        {
            // The same index finds the channel's flags, delay and gain byte; a difference in any
            // one publishes all six parameters.
            const size_t i = blockAt + ChannelByte(channel);
            if ((*slot)[i] == record[i] && (*slot)[i + kDelayAt] == record[i + kDelayAt] &&
                (*slot)[i + kGainAt] == record[i + kGainAt])
                continue;
            auto* channelNode = new CGlow_Node(static_cast<uint32_t>(channel));
            AddChannelParameters(*channelNode, record.data() + blockAt, channel);
            node->AddChild(channelNode);
        }
        if (!node->GetChildList().empty())
            m_Driver.Publish(std::move(node));
    }
    // Replaced last, since the loop above needs the old record, and the new one is still read
    // there before it is moved away.
    slot = std::make_unique<Record>(std::move(record));
}

// ---- published tree -----------------------------------------------------------------------------

void Controller::AddChannelParameters(CEmber_Container& node, const uint8_t* block, int channel) const
{
    // Example: flags 0x16 give coarse gain 2 (-12 dB), sample rate 1 (96 kHz) and stereo attribute
    // 1 (Swap). Delay byte 0x85 is channel 5, on. Gain byte 70 shows as -10 on DRS and as 10 on
    // Enterprise DRS.
    const size_t i = ChannelByte(channel);
    const uint8_t flags = block[i];
    const uint8_t delay = block[kDelayAt + i];
    const int32_t gain = m_Rules.gainSign * (static_cast<int32_t>(block[kGainAt + i]) - kGainZero);
    CGlow_Parameter* p = Parameter(3, "Gain", gain, true);
    p->AddFormat("%.2f");
    p->SetRange(-60, 60);
    p->SetFactor(10);
    node.AddChild(p);
    p = Parameter(4, "Delay Channel", delay & 0x7F, true);
    p->SetRange(0, 127);
    node.AddChild(p);
    p = Parameter(5, "Delay State", delay >> 7, true);
    p->AddEnumeration("Off\nOn");
    node.AddChild(p);
    p = Parameter(6, "Coarse Gain", flags & 3, true);
    p->AddEnumeration("No Attenuator\n-6 dB\n-12 dB");
    node.AddChild(p);
    p = Parameter(7, "Sample Rate", (flags >> 2) & 3, true);
    p->AddEnumeration("48 kHz\n96 kHz\n128 kHz");
    node.AddChild(p);
    p = Parameter(8, "Stereo Attribute", (flags >> 4) & 3, true);
    p->AddEnumeration("Normal\nSwap\nSum (L+R)/2\nDifference (L-R)/2");
    node.AddChild(p);
}

void Controller::BoardList(CEmber_Container& answer) const
{
    // Counts the boards of each type so that Enterprise identifiers differ. If boards 3 and 5 are
    // both AES input boards, they become "AES Input Board" and "AES Input Board_5", described with
    // (1) and (2). DRS uses the bare type name, which can repeat.
    std::map<uint32_t, int> seen;
    for (int board = 1; board <= m_Rules.lastBoard; ++board)
    {
        const Record* data = m_BoardData[static_cast<size_t>(board)].get();
        if (!data)
            continue;
        const uint32_t type = U32(*data, 2);
        const std::string name = BoardTypeName(type);
        auto* node = new CGlow_Node(U16(*data, 0));
        if (m_Kind == eDRS)
            node->AddIdentifier(name);
        else
        {
            const int count = ++seen[type];
            node->AddIdentifier(count > 1 ? name + "_" + std::to_string(U16(*data, 0)) : name);
            node->AddDescription(name + " (" + std::to_string(count) + ")");
            TraceIf(kTraceGadgets, "\vOnReportBoardList %d %s\v", board, name.c_str());
        }
        answer.AddChild(node);
    }
}

void Controller::BoardRequest(const CEmber_Node& element, CEmber_Container& answer)
{
    const int board = static_cast<int>(element.GetTagNumber());
    auto* boardNode = new CGlow_Node(element.GetTagNumber());
    answer.AddChild(boardNode);
    // The node is added before this check, so a board out of range is answered with an empty node.
    // A large tag number can turn negative in the cast, hence the lower bound.
    if (board < 0 || board >= kBoardSlots)
        return;
    for (const auto& child : element.GetChildList())
    {
        if (IsDirectory(*child))
        {
            const Record* data = m_BoardData[static_cast<size_t>(board)].get();
            if (!data)
                continue;
            boardNode->AddChild(Parameter(0, "Subentity Id", U16(*data, 0), false));
            boardNode->AddChild(Parameter(1, "Inputs", U16(*data, 10), false));
            boardNode->AddChild(Parameter(2, "Outputs", U16(*data, 12), false));
            // Boards 0 and 1 answer with the three parameters above and no channels.
            if (board < 2)
                continue;
            for (int channel = 1; channel <= Channels(board); ++channel)
            {
                auto* channelNode = new CGlow_Node(static_cast<uint32_t>(channel));
                char identifier[24];
                std::snprintf(identifier, sizeof identifier, "Channel %d", channel);
                channelNode->AddIdentifier(identifier);
                boardNode->AddChild(channelNode);
            }
        }
        else if (child->GetTagClass() == kEmberClassContext && child->IsContainer())
        {
            const int channel = static_cast<int>(child->GetTagNumber());
            auto* channelNode = new CGlow_Node(child->GetTagNumber());
            boardNode->AddChild(channelNode);
            // A channel element can hold queries and values side by side. They are handled in
            // order, so a query after a write already sees the new value if pending values are
            // displayed.
            for (const auto& request : child->GetChildList())
            {
                uint32_t number = 0;
                int32_t value = 0;
                if (IsDirectory(*request))
                {
                    // The channel check has to precede ChannelByte: channel 0 would give -2, a
                    // huge index once converted to size_t.
                    if (const uint8_t* block = GetBlock(board); block && channel >= 1 && channel <= m_Rules.comparedChannels)
                        AddChannelParameters(*channelNode, block, channel);
                }
                else if (reflect_request::GetPrivateValue(*request, number, value))
                    Write(board, channel, number, value);
            }
        }
    }
}

void Controller::OnReflectRequest(const CEmber_Node& request, CEmber_Container& answer)
{
    // A bare directory query lists the boards; a context element carries a board number and is
    // answered for that board alone. Both kinds add to the same answer.
    for (const auto& element : request.GetChildList())
    {
        if (IsDirectory(*element))
            BoardList(answer);
        else if (element->GetTagClass() == kEmberClassContext && element->IsContainer())
            BoardRequest(*element, answer);
    }
}

void Controller::Write(int board, int channel, uint32_t parameter, int32_t value)
{
    // The message carries a whole block, so without a stored record the other channels' settings
    // are unknown and nothing is sent. Numbers 0 to 2 are the read-only board parameters.
    const Record* source = ReadRecord(board);
    if (!source || parameter < 3 || parameter > 8)
        return;
    if (channel < 1 || channel > m_Rules.comparedChannels)
    {
        TraceAlert("%s > PERC2: channel %d of board %d is outside 1..%d; not written\v", m_Driver.GetDisplayName().c_str(),
                   channel, board, m_Rules.comparedChannels);
        return;
    }
    const size_t sourceBlock = m_Rules.fromParameters ? 9 : 20;
    // The payload has the full 2057 bytes for both controllers; on DRS the part of the block past
    // the 1024 bytes copied below stays zero.
    std::vector<uint8_t> payload(kParameterRecordSize, 0);
    std::copy_n(source->begin(), 6, payload.begin());  // board number and type code as stored
    payload[6] = 0;
    // The length is big-endian: 1024 is written as 04 00, 2048 as 08 00.
    payload[7] = static_cast<uint8_t>(m_Rules.writeLength >> 8);
    payload[8] = static_cast<uint8_t>(m_Rules.writeLength & 0xFF);
    std::copy_n(source->begin() + static_cast<std::ptrdiff_t>(sourceBlock), m_Rules.writeLength, payload.begin() + 9);
    uint8_t* block = payload.data() + 9;
    const size_t i = ChannelByte(channel);
    switch (parameter)
    {
    case 3:
    {
        // Reverses the formula of AddChannelParameters: -10 becomes byte 70 on DRS and byte 50 on
        // Enterprise DRS. The clamp keeps the result within 0..120, so it cannot wrap in the byte.
        const int32_t gain = std::clamp(value, -60, 60);
        block[kGainAt + i] = static_cast<uint8_t>(m_Rules.gainSign > 0 ? gain + kGainZero : kGainZero - gain);
        break;
    }
    // Delay channel and delay state share a byte, so each case keeps the other's bits. The value
    // is masked, not clamped: 130 becomes 2.
    case 4: block[kDelayAt + i] = static_cast<uint8_t>((block[kDelayAt + i] & 0x80) | (value & 0x7F)); break;
    case 5: block[kDelayAt + i] = static_cast<uint8_t>((block[kDelayAt + i] & 0x7F) | (value == 1 ? 0x80 : 0)); break;
    // The three flag fields are replaced in place and the top two bits kept. Setting sample rate 2
    // in flags 0x16 clears bits 2 and 3 to 0x12, then adds 0x08 to give 0x1A.
    case 6: block[i] = static_cast<uint8_t>((block[i] & ~0x03) | (value & 3)); break;
    case 7: block[i] = static_cast<uint8_t>((block[i] & ~0x0C) | ((value & 3) << 2)); break;
    default: block[i] = static_cast<uint8_t>((block[i] & ~0x30) | ((value & 3) << 4)); break;
    }
    // Marked before sending, so that the event following the write finds the bit. Board numbers up
    // to 15 fit the mask.
    m_PendingBoards |= 1u << board;
    m_Driver.SendBoardMessage(kParameterData, payload, " Audio - Board parameter data");
    // With the display off, the stored record keeps the old values until the router's data is read
    // again.
    if (!m_bDisplayPendingValues)
        return;
    // Shown at once: the stored record with the requested block.
    Record shown = *source;
    // Works on a copy because Store compares it with the record source points to and then replaces
    // that record. The comparison publishes the changed channel at once; a later answer with the
    // same bytes publishes nothing, and a further write builds on this one.
    std::copy_n(block, m_Rules.writeLength, shown.begin() + static_cast<std::ptrdiff_t>(sourceBlock));
    Store(board, std::move(shown), m_Rules.fromParameters);
}
