// Norv MNOPL driver: its subtree of the published tree.
//
//     (driver node)   "Norv <item>": 1 "Sources", 2 "Targets", 3 "Events"
//     1/address, 2/address   one item: PRIVATE 1..4 (gain, phase, balance, mono),
//                            0x1351.. (DSP channel), CONTEXT <block> (table B)
//     3/n             "AFV Event-%03d": PRIVATE 18 "Event"
//     9 "Devices"     10 "SDI" / 24 "Monitoring" / device id; 11 "GPCs" / n / PRIVATE 1
//
// Requests are answered on the item's strand under its lock (CReflectTarget::DeferRequest); an
// answer holds only what was asked for, and set requests answer nothing: the router's reports
// publish the new values.
#include <cstdio>

#include "core/trace.h"
#include "core/utility.h"
#include "drivers/routers/norv_mnopl.h"
#include "drivers/routers/norv_publish.h"
#include "model/layer.h"
#include "model/signal.h"

using namespace norv;

namespace {


// One monitoring parameter. Its id is the code word of the router's frames, the number of the
// published parameter and the number in set requests. The identifier is not owned, so its text
// must outlive the table.
struct SMonitoringRow
{
    uint16_t id;
    const char* identifier;
    ENorvValueKind kind;
};

std::vector<SMonitoringRow> BuildMonitoringTable()
{
    std::vector<SMonitoringRow> rows = {
        {0xE102, "Gain", eeNorvKindValue_Gain},
        {0xE101, "Dim Level", eeNorvKindValue_Gain},
        {0xE103, "Talkback Dim Level", eeNorvKindValue_Gain},
        {0xE104, "Talkback Pre Level", eeNorvKindValue_Gain},
        {0xE105, "Talkback Post Level", eeNorvKindValue_Gain},
        {0xE106, "Trim Level 1", eeNorvKindValue_Gain},
        {0xE107, "Trim Level 2", eeNorvKindValue_Gain},
        {0xE108, "Trim Level 3", eeNorvKindValue_Gain},
        {0xE109, "Balance", eeNorvKindValue_Balance},
        {0xE10A, "Phase Left", eeNorvKindValue_Phase},
        {0xE118, "Phase Right", eeNorvKindValue_Phase},
    };
    const std::pair<uint16_t, const char*> stereoSwitches[] = {
        {0xE10B, "Mono Mix"},          {0xE10C, "Left to Both"},       {0xE10D, "Right to Both"},
        {0xE10E, "Swap"},              {0xE10F, "Solo Left"},          {0xE110, "Solo Right"},
        {0xE111, "Dim"},               {0xE112, "Balance Off"},        {0xE113, "Cut Left"},
        {0xE114, "Cut Right"},         {0xE115, "Cut Talkback Left"},  {0xE116, "Cut Talkback Right"},
        {0xE117, "PPM"},               {0xE11A, "Talkback Dim"},       {0xE11B, "Talkback Pre Left"},
        {0xE11C, "Talkback Pre Right"}, {0xE11D, "Talkback Post Left"}, {0xE11E, "Talkback Post Right"},
        {0xE11F, "Talkback Select"},
    };
    for (const auto& [id, name] : stereoSwitches)
        rows.push_back({id, name, eeNorvKindValue_Switch});
    const SMonitoringRow surround[] = {
        {0xE201, "Gain", eeNorvKindValue_Gain},
        {0xE202, "Balance Left/Right", eeNorvKindValue_Balance},
        {0xE203, "Balance Front/Back", eeNorvKindValue_Balance},
        {0xE206, "Dim Level", eeNorvKindValue_Gain},
        {0xE207, "Mono Dim Level", eeNorvKindValue_Gain},
        {0xE208, "Talkback Dim", eeNorvKindValue_Switch},
        {0xE205, "Talkback Dim Level", eeNorvKindValue_Gain},
        {0xE20A, "Phase Left", eeNorvKindValue_Phase},
        {0xE20B, "Mono Mix", eeNorvKindValue_Switch},
        {0xE20C, "Swap", eeNorvKindValue_Switch},
        {0xE20F, "Left to Both", eeNorvKindValue_Switch},
        {0xE210, "Right to Both", eeNorvKindValue_Switch},
        {0xE211, "Dim", eeNorvKindValue_Switch},
        {0xE212, "Balance Off", eeNorvKindValue_Switch},
        {0xE214, "Phase Right", eeNorvKindValue_Phase},
    };
    rows.insert(rows.end(), std::begin(surround), std::end(surround));
    // Static because the rows keep c_str() pointers into these strings. The list is filled
    // completely before a pointer is taken; changing it later, or making it an ordinary local,
    // could leave the rows pointing at freed text.
    static const std::vector<std::string> trims = [] {
        const char* const channels[] = {"Front Left",       "Front Right",       "Front Center",       "LFE",
                                        "Surround 1 Left", "Surround 1 Right", "Surround 2 Left", "Surround 2 Right"};
        std::vector<std::string> names;
        for (int trim = 1; trim <= 3; ++trim)
            for (const char* channel : channels)
                names.push_back("Trim " + std::to_string(trim) + " " + channel);
        return names;
    }();
    // Ids run on from 0xE22C, eight channels per trim: index 0 is Trim 1 Front Left, index 8 is
    // 0xE234, Trim 2 Front Left, and index 23 is 0xE243, Trim 3 Surround 2 Right. The order of the
    // channel names therefore decides the ids.
    for (size_t i = 0; i < trims.size(); ++i)
        rows.push_back({static_cast<uint16_t>(0xE22C + i), trims[i].c_str(), eeNorvKindValue_Gain});
    return rows;
}

const std::vector<SMonitoringRow>& MonitoringParameterTable()
{
    // Built on the first call and not changed afterwards, so the row pointers handed out by
    // FindMonitoringRow stay valid.
    static const std::vector<SMonitoringRow> rows = BuildMonitoringTable();
    return rows;
}

// Returns null for an id outside the table. The id is compared at full 32 bits, since request
// numbers can be wider than the table's: 0x1E102 does not match 0xE102.
const SMonitoringRow* FindMonitoringRow(uint32_t id)
{
    for (const SMonitoringRow& row : MonitoringParameterTable())
        if (row.id == id)
            return &row;
    return nullptr;
}

/// Range of a monitor value kind (written values are clamped to it).
std::pair<int32_t, int32_t> KindRange(ENorvValueKind kind)
{
    switch (kind)
    {
    case eeNorvKindValue_Gain: return {-4096, 480};
    case eeNorvKindValue_Balance: return {-20, 20};
    default: return {0, 1};
    }
}

/// The device type node of a device type: 10 "SDI", 24 "Monitoring"; none (0) for others.
std::pair<uint32_t, const char*> DeviceTypeNode(int32_t type)
{
    constexpr struct
    {
        int32_t type;
        uint32_t node;
        const char* name;
    } rows[] = {{0x15, 10, "SDI"}, {0x16, 10, "SDI"}, {0x30, 10, "SDI"}, {0x31, 10, "SDI"},
                {0x12, 24, "Monitoring"}, {0x13, 24, "Monitoring"}};
    for (const auto& row : rows)
        if (row.type == type)
            return {row.node, row.name};
    return {0, nullptr};
}

bool IsNode(const CEmber_Node& child) { return child.GetTagClass() == kEmberClassContext && child.IsContainer(); }

/// The container's APPLICATION 3 integer.
bool RequestValue(const CEmber_Node& element, int32_t& value)
{
    return CEmber_Container::GetChildInteger(dynamic_cast<const CEmber_Container*>(&element), eeEmberField_Value,
                                             kEmberClassApplication, value);
}

/// Adds the node to the answer when it holds anything, else deletes it.
void AddIfFilled(CEmber_Container& answer, CGlow_Node* node)
{
    // Takes over the node in both cases, so the caller must not touch it afterwards. Callers can
    // build a node first and let its content decide whether it is answered.
    if (node->HasChildren())
        answer.AddChild(node);
    else
        delete node;
}

// Positions in the enumeration count from 0, so On is 1 and Off is 2; AnswerEvents relies on this
// when it takes a written 1 as on. The caller owns the new parameter until it is added to a node.
CGlow_Parameter* EventParameter(uint8_t state)
{
    auto* parameter = new CGlow_Parameter(kEventParameter);
    parameter->AddIdentifier("Event");
    parameter->AddEnumeration("~<select>\nOn\nOff");
    parameter->AddWritable(true);
    parameter->AddIntegerValue(state);
    return parameter;
}

}  // namespace

// Looks the item up by its index in the driver's first layer, among targets or sources according
// to its address. Empty without a document, layer or signal; AnswerItems then leaves out the
// description.
std::string CSerial_XSwitch_Norv_Mnopl::SignalName(const CNorvItem& item) const
{
    auto* self = const_cast<CSerial_XSwitch_Norv_Mnopl*>(this);
    CmLayer* layer = self->GetDocumentMatrix() ? self->GetLayer(0) : nullptr;
    if (!layer)
        return {};
    const CmSignal* signal =
        IsTargetAddress(item.GetAddress()) ? layer->GetTarget(item.GetIndex()) : layer->GetSource(item.GetIndex());
    return signal ? signal->GetName() : std::string();
}

// Works in two stages. With a holder the request is only handed to DeferRequest, and false is
// returned with the response untouched; without one the children are worked through and true is
// returned.
bool CSerial_XSwitch_Norv_Mnopl::HandleRequest(CReflectHub* holder, const CEmber_Node& element,
                                               CEmber_Container& response)
{
    if (holder)
    {
        DeferRequest(*this, holder, element);
        return false;
    }
    for (const auto& child : element.GetChildList())
    {
        if (reflect_request::IsDirectoryRequest(*child))
        {
            response.AddString(kEmberClassApplication, eeEmberField_Description, GetDisplayName());
            response.AddChild(NewNode(kNodeSources, "Sources"));
            response.AddChild(NewNode(kNodeTargets, "Targets"));
            response.AddChild(NewNode(kNodeEvents, "Events"));
            continue;
        }
        if (!IsNode(*child))
            continue;
        switch (child->GetTagNumber())
        {
        case kNodeSources:
        case kNodeTargets: AnswerItems(child->GetTagNumber() == kNodeTargets, *child, response); break;
        case kNodeEvents: AnswerEvents(*child, response, 0); break;
        case kNodeDevices: AnswerDevices(*child, response); break;
        default: break;
        }
    }
    return true;
}

void CSerial_XSwitch_Norv_Mnopl::AnswerItems(bool targets, const CEmber_Node& request, CEmber_Container& answer)
{
    auto* node = new CGlow_Node(targets ? kNodeTargets : kNodeSources);
    for (const auto& child : request.GetChildList())
    {
        if (reflect_request::IsDirectoryRequest(*child))
        {
            for (const CNorvItem* item : targets ? m_Targets : m_Sources)
            {
                // Empty list positions, the default source and GPIO addresses are left out of the
                // directory.
                if (!item || item->GetAddress() == kDefaultSourceAddress || CNorvItem::IsGpioAddress(item->GetAddress()))
                    continue;
                CGlow_Node* itemNode = NewNode(item->GetAddress(), FormatHlsd(item->GetAddress()));
                if (const std::string name = SignalName(*item); !name.empty())
                    itemNode->AddDescription(name);
                node->AddChild(itemNode);
            }
        }
        else if (IsNode(*child) && IsTargetAddress(child->GetTagNumber()) == targets)
        {
            // Reached only when the address fits the branch: a target address under Sources, or a
            // source address under Targets, is ignored. So is an address without an item.
            if (CNorvItem* item = FindItem(child->GetTagNumber()))
                AnswerItem(*item, *child, *node);
        }
    }
    AddIfFilled(answer, node);
}

// Starts queries and sets on one item. None of the paths here adds a child to the node, so it is
// deleted at the end and the answer stays as it was.
void CSerial_XSwitch_Norv_Mnopl::AnswerItem(CNorvItem& item, const CEmber_Node& request, CEmber_Container& answer)
{
    auto* node = new CGlow_Node(item.GetAddress());
    for (const auto& child : request.GetChildList())
    {
        uint32_t number = 0;
        int32_t value = 0;
        if (reflect_request::IsDirectoryRequest(*child))
            AddTypeQuery(&item);
        else if (IsNode(*child))
        {
            if (const SNorvCommandRow* row = FindCommandRow(static_cast<int32_t>(child->GetTagNumber())))
                WalkBlock(item, *row, *child, *node, 0, 0);
        }
        else if (reflect_request::GetPrivateValue(*child, number, value))
        {
            switch (number)
            {
            case 1: SetGain(item, value); break;
            case 2: SetPhase(item, value != 0); break;
            case 3: SetBalance(item, value); break;
            case 4:
                // One number carries both switch and mode: 0 turns mono off and sets no mode, 1
                // turns it on with mode 0, 3 turns it on with mode 2.
                SetMonoOn(item, value != 0);
                if (value > 0)
                    SetMonoMode(item, value - 1);
                break;
            case 0x1351:
            case 0x1361:
            case 0x1371:
            case 0x1372: SetDspChannelParameter(item, number, value); break;
            default: break;
            }
        }
    }
    AddIfFilled(answer, node);
}

// Follows nested nodes down to the PRIVATE elements that carry values and hands them to
// RunBlockSet with the number of the node around them. For block / 5 / PRIVATE 2 that is parent 5
// and number 2; for block / PRIVATE 2 the parent is 0, not the block's number.
void CSerial_XSwitch_Norv_Mnopl::WalkBlock(CNorvItem& item, const SNorvCommandRow& row, const CEmber_Node& request,
                                           CEmber_Container& answer, uint32_t depth, uint32_t parent)
{
    // Nesting comes from the request, so recursion is bounded: nodes up to four levels below the
    // block are followed, deeper ones ignored with all they hold.
    constexpr uint32_t kMaxDepth = 4;
    auto* node = new CGlow_Node(request.GetTagNumber());
    for (const auto& child : request.GetChildList())
    {
        if (IsNode(*child) && depth < kMaxDepth)
            WalkBlock(item, row, *child, *node, depth + 1, child->GetTagNumber());
        else if (child->GetTagClass() == kEmberClassPrivate && child->IsContainer())
            RunBlockSet(item, row, parent, child->GetTagNumber(), *child);
    }
    AddIfFilled(answer, node);
}

void CSerial_XSwitch_Norv_Mnopl::RunBlockSet(CNorvItem& item, const SNorvCommandRow& row, uint32_t parent,
                                             uint32_t number, const CEmber_Node& request)
{
    // Meters come first because their handler gets the whole element; the other handlers need a
    // single integer, and an element without one is dropped below.
    if (row.handler == eeNorvBlock_Meters)
    {
        OnMeterRequest(item, number, request);
        return;
    }
    int32_t value = 0;
    if (row.handler == eeNorvBlock_Ignore || !RequestValue(request, value))
        return;
    switch (row.handler)
    {
    case eeNorvBlock_SilenceDetector: SetSilenceParameter(item, number, value); break;
    case eeNorvBlock_MicLine: SetMicLineParameter(item, number, value); break;
    case eeNorvBlock_SumInput: SetSumInputParameter(item, number, value); break;
    case eeNorvBlock_SumOutput: SetSumOutputParameter(item, parent, number, value); break;
    case eeNorvBlock_DspSumInput: SetDspSumInputParameter(item, number, value); break;
    case eeNorvBlock_DspSumOutput: SetDspSumOutputParameter(item, parent, number, value); break;
    case eeNorvBlock_DspChannel: SetDspChannelParameter(item, number, value); break;
    default: SetDspParameter(row.handler, item, number, value); break;
    }
}

// Serves two levels with one method: event 0 means the Events node itself, another number a single
// event. A set is taken for events 1 to 127 and only for kEventParameter; a written 1 means on,
// other values off, so both 0 and 2 switch off.
void CSerial_XSwitch_Norv_Mnopl::AnswerEvents(const CEmber_Node& request, CEmber_Container& answer, uint32_t event)
{
    auto* node = new CGlow_Node(event == 0 ? kNodeEvents : event);
    for (const auto& child : request.GetChildList())
    {
        uint32_t number = 0;
        int32_t value = 0;
        if (event == 0 && reflect_request::IsDirectoryRequest(*child))
        {
            char identifier[24];
            // Starts at 1, because 0 marks the Events node, and uses the number as index into
            // m_EventStates. Event 7 becomes AFV Event-007.
            for (uint32_t n = 1; n <= 127; ++n)
            {
                std::snprintf(identifier, sizeof identifier, "AFV Event-%03u", n);
                CGlow_Node* eventNode = NewNode(n, identifier);
                eventNode->AddChild(EventParameter(m_EventStates[n]));
                node->AddChild(eventNode);
            }
        }
        else if (event == 0 && IsNode(*child))
            AnswerEvents(*child, *node, child->GetTagNumber());
        else if (event > 0 && event < 128 && reflect_request::GetPrivateValue(*child, number, value) &&
                 number == kEventParameter)
            SetEventState(event, value == 1);
    }
    AddIfFilled(answer, node);
}

// Goes through two levels: the type node, then the entries below it. Except for GPCs the type
// number is not compared with the device's type; the entry's address alone finds the device, and
// unknown addresses are skipped.
void CSerial_XSwitch_Norv_Mnopl::AnswerDevices(const CEmber_Node& request, CEmber_Container& answer)
{
    for (const auto& child : request.GetChildList())
    {
        if (!IsNode(*child))
            continue;
        for (const auto& entry : child->GetChildList())
        {
            if (!IsNode(*entry))
                continue;
            // A GPC id is the entry number times 256 plus kGpcIdBase, so entry 3 gives kGpcIdBase
            // + 768. Entries from 256 up are ignored, which keeps the number within one byte.
            if (child->GetTagNumber() == kNodeGpcs)
            {
                uint32_t number = 0;
                int32_t value = 0;
                for (const auto& parameter : entry->GetChildList())
                    if (entry->GetTagNumber() < 256 && reflect_request::GetPrivateValue(*parameter, number, value) &&
                        number == 1)
                        SetGpcLevel(entry->GetTagNumber() * 256 + kGpcIdBase, value);
            }
            else if (const auto device = m_Devices.find(entry->GetTagNumber()); device != m_Devices.end())
                AnswerDevice(*device->second, *entry, answer);
        }
    }
}

// Leaves the answer untouched: a directory request only triggers RequestDeviceParameters, and
// values reach clients as publications. Needs an item at the device's address, else nothing is
// done.
void CSerial_XSwitch_Norv_Mnopl::AnswerDevice(const CNorv_Device& device, const CEmber_Node& request,
                                              CEmber_Container&)
{
    CNorvItem* item = FindItem(device.GetAddress());
    if (!item)
        return;
    // A set is first offered to SetMonitoringParameter, which returns false for numbers outside
    // its table; those go to the SDI setter.
    for (const auto& child : request.GetChildList())
    {
        uint32_t number = 0;
        int32_t value = 0;
        if (reflect_request::IsDirectoryRequest(*child))
        {
            TracePlain("~CB%s --- %s - Norv: Device %s Dir", FormatCurrentTimeOfDay().c_str(), GetDisplayName().c_str(),
                       FormatHlsd(item->GetAddress()).c_str());
            RequestDeviceParameters(*item);
        }
        else if (reflect_request::GetPrivateValue(*child, number, value) && !SetMonitoringParameter(*item, number, value))
            SetSdiDeviceParameter(*item, number, value);
    }
}

// ---- spontaneous publications -------------------------------------------------------------------

void CSerial_XSwitch_Norv_Mnopl::PublishDeviceNode(const CNorv_Device& device)
{
    // Only SDI and monitoring types have a node; for others nothing is published. The check comes
    // before the first allocation, so the early return leaves nothing to free.
    const auto [typeNumber, typeName] = DeviceTypeNode(device.GetDeviceType());
    if (typeNumber == 0)
        return;
    CGlow_Node* type = NewNode(typeNumber, typeName);
    type->AddChild(NewNode(device.GetAddress(), device.GetName()));
    auto devices = std::make_unique<CGlow_Node>(kNodeDevices);
    devices->AddIdentifier("Devices");
    devices->AddChild(type);
    Publish(std::move(devices));
}

void CSerial_XSwitch_Norv_Mnopl::OnDeviceTypeKnown(const CNorvItem& item)
{
    const auto device = m_Devices.find(item.GetAddress());
    if (device == m_Devices.end())
        return;
    // Stored first, since PublishDeviceNode reads the type from the device and not from the item.
    device->second->SetDeviceType(item.GetDeviceType());
    PublishDeviceNode(*device->second);
}

// Publishes a reported monitoring value as Devices / 24 / item address / code. The frame must hold
// at least its two-byte code, which is read before the length is looked at; codes outside the
// table are ignored.
void CSerial_XSwitch_Norv_Mnopl::OnMonitoringValue(const uint8_t* frame, size_t length, const CNorvItem& item)
{
    const uint16_t code = ReadWord(frame);
    const SMonitoringRow* row = FindMonitoringRow(code);
    if (!row)
        return;
    auto* parameter = new CGlow_Parameter(code);
    parameter->AddIdentifier(row->identifier);
    const SNorvValueKind& kind = ValueKinds()[row->kind];
    kind.describe(*parameter);
    if (!kind.putValue(*parameter, frame, length))
    {
        delete parameter;
        // Asks for two bytes for kinds up to eeNorvKindValue_Balance and one for later ones, so
        // the order of the enumeration matters here. Nothing is published in this case.
        HasValue(frame, length, row->kind <= eeNorvKindValue_Balance ? 2 : 1);
        return;
    }
    parameter->AddWritable(true);
    CGlow_Node* itemNode = NewNode(item.GetAddress());
    itemNode->AddChild(parameter);
    // The same number that DeviceTypeNode gives for monitoring types; both must agree for the
    // value to land under the published device.
    CGlow_Node* monitoring = NewNode(24);
    monitoring->AddChild(itemNode);
    auto devices = std::make_unique<CGlow_Node>(kNodeDevices);
    devices->AddChild(monitoring);
    Publish(std::move(devices));
}

// Returns whether the id is a monitoring parameter, not whether the router took the value.
// Out-of-range values are clamped, not refused: a gain of 1000 is set as 480, a balance of -50 as
// -20.
bool CSerial_XSwitch_Norv_Mnopl::SetMonitoringParameter(const CNorvItem& item, uint32_t id, int32_t value)
{
    const SMonitoringRow* row = FindMonitoringRow(id);
    if (!row)
        return false;
    const auto [minimum, maximum] = KindRange(row->kind);
    ValueKinds()[row->kind].set(*this, item, row->id, std::clamp(value, minimum, maximum));
    return true;
}
