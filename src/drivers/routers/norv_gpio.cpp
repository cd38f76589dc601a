// Norv MNOPL driver: router GPIs, GPOs and silence states as configuration GPIs, the GPO pass,
// the silence-detector settings, the GPC levels and the router's events.
#include <algorithm>
#include <cstdio>

#include "core/trace.h"
#include "core/utility.h"
#include "document/gpio_state.h"
#include "document/matrix_document.h"
#include "drivers/routers/norv_mnopl.h"
#include "drivers/routers/norv_publish.h"
#include "engine/queued_gpis.h"
#include "model/gpi_seam.h"

using namespace norv;

namespace {

// Carries on/off states, silence-detector settings, GPC levels and event states between router
// frames, the matrix document's GPI tables and the published Glow tree. Router GPIO and silence
// states become queued GPI changes through PostGpiState. In the other direction, GpoPass compares
// the document's output table with the state cached in the items and sends the differences.
// Settings and levels are decoded from frames and published as small partial trees. The writers
// for silence parameters and GPC levels only send frames; the published values change when a
// matching frame comes in.
constexpr int64_t kGpiNumbers = 65536;
constexpr int32_t kTypeGpo = 15;
constexpr int32_t kTypeVirtualGpo = 41;

struct SSilenceParameter
{
    const char* name;
    SNorvDescription description;
};
// The order is a contract: entry i is published as parameter i + 1, takes its value from
// SilenceValues()[i], and is written by case i + 1 in SetSilenceParameter. Reordering one means
// reordering all three.
const SSilenceParameter kSilenceParameters[] = {
    {"Mode", EnumDescription("Off\nLeft\nRight\nBoth\n~4\n~5\n~6\nLink")},
    {"Threshold Left", GainDescription()},
    {"Threshold Right", GainDescription()},
    {"Detect Silence Left", RangeDescription(kFormatSeconds, 0, 255)},
    {"Detect Silence Right", RangeDescription(kFormatSeconds, 0, 255)},
    {"Detect Signal Left", RangeDescription(kFormatSeconds, 0, 255)},
    {"Detect Signal Right", RangeDescription(kFormatSeconds, 0, 255)},
};

/// The seven values in parameter order.
std::array<int32_t, 7> SilenceValues(const SNorvSilenceBlock& b)
{
    return {b.mode, b.thresholdLeft, b.thresholdRight, b.detectSilenceLeft, b.detectSilenceRight, b.detectSignalLeft,
            b.detectSignalRight};
}

CGlow_Node* GpcNode(uint32_t number, const std::string& name)
{
    char identifier[16];
    std::snprintf(identifier, sizeof identifier, "GPC-%03u", number);
    CGlow_Node* node = NewNode(number, identifier);
    node->AddDescription(name);
    // The level is left without a value here; OnGpcLevel supplies it later under the same
    // parameter number 1.
    node->AddChild(NewParameter(1, "Level", GainDescription(), std::nullopt));
    return node;
}

/// 9 { 11 { node } } (the node owned).
std::unique_ptr<CGlow_Node> InGpcTree(CGlow_Node* gpcs)
{
    auto devices = std::make_unique<CGlow_Node>(kNodeDevices);
    devices->AddChild(gpcs);
    return devices;
}

}  // namespace

// ---- GPIO states ------------------------------------------------------------------------------

void CSerial_XSwitch_Norv_Mnopl::PostGpiState(const char* what, int32_t table, int32_t base, int64_t number,
                                              const CNorvItem& item, bool state)
{
    // The sum is formed in 64 bits so that two large 32-bit values cannot overflow before the
    // range check. Base 65530 with number 10 gives 65540, which is traced with "--" as its number
    // and not queued.
    const int64_t n = int64_t{base} + number;
    if (n < 0 || n >= kGpiNumbers)
    {
        TracePlain("%s <<< %s - Norv: %s --: %08x = %d", FormatCurrentTimeOfDay().c_str(), GetDisplayName().c_str(),
                   what, item.GetAddress(), state ? 1 : 0);
        return;
    }
    TracePlain("%s <<< %s - Norv: %s %d: %08x = %d", FormatCurrentTimeOfDay().c_str(), GetDisplayName().c_str(), what,
               static_cast<int>(n), item.GetAddress(), state ? 1 : 0);
    QueueGpiChange(nullptr, table, static_cast<uint32_t>(n), state ? eeGpiValue_Set : eeGpiValue_Clear,
                   GetDisplayName(), 0);
}

void CSerial_XSwitch_Norv_Mnopl::OnGpioState(const uint8_t* frame, CNorvItem& item)
{
    if (!GetDocumentMatrix())
    {
        TracePlain("%s <<< %s - Norv: GPO - No active document", FormatCurrentTimeOfDay().c_str(),
                   GetDisplayName().c_str());
        return;
    }
    const bool state = frame[12] != 0;
    // Caching the reported state keeps GpoPass from sending it back to the router once the
    // document's output table shows the same value. Without a document the early return leaves the
    // cache untouched.
    item.m_GpioState = state ? 1 : 0;
    // The two checks are independent, so one frame can change an input and an output entry if the
    // item has both numbers. A base of -1 turns that table off.
    if (m_BaseInputs != -1 && item.m_GpiNumber >= 0)
        PostGpiState("GPI", eeGpiTable_Inputs, m_BaseInputs, item.m_GpiNumber, item, state);
    if (m_BaseOutputs != -1 && item.m_GpoNumber >= 0)
        PostGpiState("GPO", eeGpiTable_Outputs, m_BaseOutputs, item.m_GpoNumber, item, state);
}

// Sends only differences: an item whose cached state already equals the document's output entry
// causes no traffic. Null entries, items without a GPO number, other device types and numbers
// outside the table are skipped.
void CSerial_XSwitch_Norv_Mnopl::GpoPass()
{
    if (m_BaseOutputs == -1)
        return;
    CDocRef document;
    if (!document.IsValid())
        return;
    for (CNorvItem* item : m_GpoItems)
    {
        if (!item || item->m_GpoNumber < 0)
            continue;
        const int32_t type = item->GetDeviceType();
        if (type != kTypeGpo && type != kTypeVirtualGpo)
            continue;
        const int64_t n = int64_t{m_BaseOutputs} + item->m_GpoNumber;
        if (n < 0 || n >= kGpiNumbers)
            continue;
        const uint32_t state = document->LookupGpiState(eeGpiTable_Outputs, static_cast<uint32_t>(n))->IsSet() ? 1 : 0;
        if (state == item->m_GpioState)
            continue;
        // The cache is updated before sending, so the next pass does not repeat the command while
        // the router's answer is still pending.
        item->m_GpioState = state;
        SetGpo(*item, state != 0);
    }
}

void CSerial_XSwitch_Norv_Mnopl::SetGpo(const CNorvItem& item, bool on) { SetItemByte(item, kCodeGpio, on ? 1 : 0); }

// ---- silence ------------------------------------------------------------------------------------

void CSerial_XSwitch_Norv_Mnopl::OnSilenceState(const uint8_t* frame, CNorvItem& item)
{
    // Unlike the GPIO path, the state is cached only if it can also be posted: a document, a
    // silence input and a configured base are all needed.
    if (!GetDocumentMatrix() || !item.m_bSilenceInput || m_BaseSilence == -1)
        return;
    item.m_SilenceState = frame[12] != 0 ? 1 : 0;
    PostGpiState("Silence GPI", eeGpiTable_Inputs, m_BaseSilence, item.m_SilenceNumber, item, item.m_SilenceState != 0);
}

void CSerial_XSwitch_Norv_Mnopl::OnSilenceSettings(const uint8_t* frame, CNorvItem& item, uint8_t kind)
{
    SNorvSilenceBlock& block = item.GetSilenceBlock();
    const uint8_t* v = frame + 12;
    block.mode = v[0];
    // Thresholds are signed 16-bit words, so the cast has to come before widening: 0xFFC0 becomes
    // -64, not 65472.
    block.thresholdLeft = static_cast<int16_t>(ReadWord(v + 1));
    block.thresholdRight = static_cast<int16_t>(ReadWord(v + 3));
    block.detectSilenceLeft = v[5];
    block.detectSilenceRight = v[6];
    block.detectSignalLeft = v[7];
    block.detectSignalRight = v[8];
    // Marks the block as filled from the router; SetSilenceParameter refuses to work until this
    // has happened.
    block.valid = true;
    PublishSilenceSettings(item, kind == eeNorvKind_Reply);
}

void CSerial_XSwitch_Norv_Mnopl::PublishSilenceSettings(const CNorvItem& item, bool full)
{
    const SNorvSilenceBlock& block = const_cast<CNorvItem&>(item).GetSilenceBlock();
    // A reply publishes the node with identifier, names and descriptions; other kinds pass full as
    // false and leave the identifier empty.
    CGlow_Node* node = NewNode(1, full ? "Silence Detect" : "");
    const auto values = SilenceValues(block);
    for (size_t i = 0; i < std::size(kSilenceParameters); ++i)
        node->AddChild(NewParameter(static_cast<uint32_t>(i + 1), kSilenceParameters[i].name,
                                    kSilenceParameters[i].description, values[i], full));
    PublishForItem(item, node);
}

// The set frame carries all seven values, so changing one needs a valid block to supply the other
// six. Numbers outside 1 to 7 are ignored.
void CSerial_XSwitch_Norv_Mnopl::SetSilenceParameter(CNorvItem& item, uint32_t number, int32_t value)
{
    if (!item.HasSilenceBlock() || !item.GetSilenceBlock().valid || number < 1 || number > 7)
        return;
    // Edits a copy. The item's own block stays as last reported until OnSilenceSettings decodes
    // new settings.
    SNorvSilenceBlock block = item.GetSilenceBlock();
    const int32_t v = ClampToDescription(kSilenceParameters[number - 1].description, value);
    // Compared after clamping, so a request for 300 seconds with 255 already set sends nothing.
    if (SilenceValues(block)[number - 1] == v)
        return;
    switch (number)
    {
    case 1: block.mode = static_cast<uint8_t>(v); break;
    case 2: block.thresholdLeft = static_cast<int16_t>(v); break;
    case 3: block.thresholdRight = static_cast<int16_t>(v); break;
    case 4: block.detectSilenceLeft = static_cast<uint8_t>(v); break;
    case 5: block.detectSilenceRight = static_cast<uint8_t>(v); break;
    case 6: block.detectSignalLeft = static_cast<uint8_t>(v); break;
    default: block.detectSignalRight = static_cast<uint8_t>(v); break;
    }
    // 0xEC00 set: address, mode, threshold left and right (BE), the four times.
    std::vector<uint8_t> frame = NewFrame(kCodeSilenceSettings, eeNorvKind_Set, 0, m_SenderByte, 13);
    PutLong(frame.data() + 8, item.GetAddress());
    frame[12] = block.mode;
    PutWord(frame.data() + 13, static_cast<uint16_t>(block.thresholdLeft));
    PutWord(frame.data() + 15, static_cast<uint16_t>(block.thresholdRight));
    frame[17] = block.detectSilenceLeft;
    frame[18] = block.detectSilenceRight;
    frame[19] = block.detectSignalLeft;
    frame[20] = block.detectSignalRight;
    SendFrame(frame);
    // Reads the settings back, so that the cached block and the published values follow what the
    // router reports.
    GetItemParameter(item, kCodeSilenceSettings);
}

// ---- GPCs ---------------------------------------------------------------------------------------

void CSerial_XSwitch_Norv_Mnopl::BuildGpcTree()
{
    auto* gpcs = new CGlow_Node(kNodeGpcs);
    while (!m_PendingGpcs.empty())
    {
        const SNorvGpc gpc = std::move(m_PendingGpcs.front());
        m_PendingGpcs.pop_front();
        FindOrCreateItem(gpc.id);
        // The node number is the second-lowest byte of the id: low bytes 0x0500 give node 5 with
        // identifier "GPC-005". OnGpcLevel must use the same derivation to reach this node.
        gpcs->AddChild(GpcNode((gpc.id >> 8) & 0xFF, gpc.name));
        GetGpcLevel(gpc.id);
    }
    if (!gpcs->HasChildren())
    {
        // The node has not yet been handed to a parent, so it must be freed here.
        delete gpcs;
        return;
    }
    gpcs->AddIdentifier("GPCs");
    std::unique_ptr<CGlow_Node> devices = InGpcTree(gpcs);
    devices->AddIdentifier("Devices");
    Publish(std::move(devices));
}

void CSerial_XSwitch_Norv_Mnopl::GetGpcLevel(uint32_t id)
{
    std::vector<uint8_t> frame = NewFrame(kCodeGpcLevel, eeNorvKind_Get, 0, m_SenderByte, 4);
    PutLong(frame.data() + 8, id);
    SendFrame(frame);
}

void CSerial_XSwitch_Norv_Mnopl::SetGpcLevel(uint32_t id, int32_t level)
{
    // 0x1351 set: GPC id, level in 1/32 dB (BE), within the published range.
    std::vector<uint8_t> frame = NewFrame(kCodeGpcLevel, eeNorvKind_Set, 0, m_SenderByte, 6);
    PutLong(frame.data() + 8, id);
    PutWord(frame.data() + 12, static_cast<uint16_t>(ClampToDescription(GainDescription(), level)));
    SendFrame(frame);
}

void CSerial_XSwitch_Norv_Mnopl::OnGpcLevel(const uint8_t* frame, size_t length)
{
    // Byte 13 is the last one read, the low half of the level word after the 4-byte id, hence the
    // minimum of 14.
    if (frame[5] == eeNorvKind_ReplyWithoutValue || length < 14)
        return;
    const uint32_t id = ReadLong(frame + 8);
    if (!IsGpcId(id))
        return;
    auto* gpc = new CGlow_Node((id >> 8) & 0xFF);
    gpc->AddChild(NewParameter(1, "", {}, static_cast<int16_t>(ReadWord(frame + 12)), false));
    auto* gpcs = new CGlow_Node(kNodeGpcs);
    gpcs->AddChild(gpc);
    Publish(InGpcTree(gpcs));
}

// ---- events -------------------------------------------------------------------------------------

void CSerial_XSwitch_Norv_Mnopl::OnEventState(const uint8_t* frame, size_t length)
{
    const uint16_t number = ReadWord(frame + 2);
    // The event number comes from the frame header and indexes m_EventStates, so it is checked
    // against the size. The length check covers the read of the first payload byte, frame[8].
    if (number >= m_EventStates.size() || length <= kHeaderSize)
        return;
    // Stored and published as 1 for a nonzero byte and 2 for zero, so neither state is 0.
    m_EventStates[number] = frame[8] == 0 ? 2 : 1;
    auto* event = new CGlow_Node(number);
    event->AddChild(NewParameter(kEventParameter, "", {}, m_EventStates[number], false));
    auto events = std::make_unique<CGlow_Node>(kNodeEvents);
    events->AddChild(event);
    Publish(std::move(events));
}
