#include "comm/protocol_attribute_catalogue.h"

#include <algorithm>
#include <climits>
#include <initializer_list>

#include "comm/protocol_table.h"
#include "core/text_compare.h"

namespace {

const std::vector<std::string> kNoChoices;

ProtocolChoiceList* Choices(std::initializer_list<const char*> items)
{
    ProtocolChoiceList* list = ProtocolChoiceList::Create();
    for (const char* item : items)
        list->Add(item);
    return list;
}

constexpr int32_t kFlag = eProtocolAttribute_Flag;
constexpr int32_t kDec = eProtocolAttribute_Decimal;
constexpr int32_t kHex = eProtocolAttribute_HexBytes;
constexpr int32_t kText = eProtocolAttribute_Text;
constexpr int32_t kSignal = eProtocolAttribute_Signal;
constexpr int32_t kChoice = eProtocolAttribute_Choice;
constexpr int32_t kIp = eProtocolAttribute_IpAddress;
constexpr int32_t kRegex = eProtocolAttribute_Regex;

// A list of comma-separated label numbers, up to six ("1,2,3").
constexpr char kLabelListExpression[] = "^([0-9]+,)?([0-9]+,)?([0-9]+,)?([0-9]+,)?([0-9]+,)?([0-9]+)?$";
// The same with the start anchor inside the first group, as the SW-P-08 target labels have it.
constexpr char kLabelListExpressionGroupAnchor[] = "(^[0-9]+,)?([0-9]+,)?([0-9]+,)?([0-9]+,)?([0-9]+,)?([0-9]+)?$";

// The Sony S-Bus mixer and router protocols share these 17.
void AddSonySBus(ProtocolAttributeList* list)
{
    list->Add("Auto Response Identifier", kFlag)
        ->Add("Label", kDec)
        ->Add("Map G1 Signal", kHex)
        ->Add("Map G2 Signal", kHex)
        ->Add("Map G3 Signal", kHex)
        ->Add("Map G4 Signal", kHex)
        ->Add("Map Green-Tally Enable", kHex)
        ->Add("Map Green-Tally Signal", kHex)
        ->Add("Map R1 Signal", kHex)
        ->Add("Map R2 Signal", kHex)
        ->Add("Map R3 Signal", kHex)
        ->Add("Map R4 Signal", kHex)
        ->Add("Map Red-Tally Enable", kHex)
        ->Add("Map Red-Tally Signal", kHex)
        ->Add("Map Yellow-Tally Enable", kHex)
        ->Add("Map Yellow-Tally Signal", kHex)
        ->Add("Unit Mask", kHex);
}

// Four I/O range numbers several GPIO-like protocols share.
ProtocolAttributeList* AddInputOutputRanges(ProtocolAttributeList* list)
{
    return list->Add("Base-Inputs", kDec)->Add("Base-Outputs", kDec)->Add("Inputs", kDec)->Add("Outputs", kDec);
}

// Which catalogue id each protocol record's display name has. Records that share a display name
// share the id; a record not listed has no catalogue attributes.
struct SProtocolIdOfKey
{
    const char* key;
    int32_t id;
};
constexpr SProtocolIdOfKey kProtocolIds[] = {
    {"ConsoleBus", 310},
    {"Sony-BKSI-9100", 320},
    {"Barco-Durarer", 359},
    {"Zandar-DMX16", 328},
    {"ProBel-UMDs", 426},
    {"Stagetec-Labels", 395},
    {"Jupiter-Labels", 535},
    {"TSL-UMDs", 430},
    {"AMAZONE-UMDs", 430},
    {"ZProtocol-UMDs", 430},
    {"TVLogic-UMDs", 601},
    {"TSL31-GPIs", 596},
    {"TSL-40-UMDs", 567},
    {"TSL-50-UMDs", 568},
    {"ZProtocol-UMDs-Netia", 555},
    {"TSL-Tally", 522},
    {"CTP-CameraTalkbackController", 524},
    {"Tango-UMDs", 309},
    {"IdentXBar", 439},
    {"BarcoHydra", 440},
    {"ImageVideo", 456},
    {"ImageVideo-Penta", 641},
    {"VTS", 528},
    {"Zandar-Z-Protocol", 507},
    {"Marshall-MCP12", 536},
    {"Axon-HQW09", 434},
    {"X-Switch-Leitch", 432},
    {"X-Switch-Apcon", 432},
    {"X-Switch-Z-Protocol", 431},
    {"X-Switch-SMS7000", 424},
    {"X-Switch-Thomson-DD35", 358},
    {"X-Switch-nVision-tcpip", 506},
    {"X-Switch-nVision-NV9000-tcpip", 643},
    {"X-Switch-probel-P02", 312},
    {"X-Switch-probel-P08", 345},
    {"X-Switch-Klotz-D-Series", 625},
    {"X-Switch-Pesa-P1N", 569},
    {"X-Switch-Network", 347},
    {"X-Switch-NetworkVikinX", 519},
    {"X-Switch-Norv-Mnopl", 438},
    {"X-Switch-QuartzNative", 442},
    {"X-Switch-EvertzSymphony", 560},
    {"X-Switch-Pesa-Perc2-Physical-Video", 602},
    {"X-Switch-Pesa-Perc2-Physical", 595},
    {"X-Switch-Harris-LRC", 626},
    {"X-Switch-Dummy", 346},
    {"Tally-Kalypso-Contribution", 348},
    {"Tally-Kayenne-Contribution", 609},
    {"Tally-Kahuna-Contribution", 454},
    {"Tally-Kahuna360", 611},
    {"GVG-Ethernet-Tally", 640},
    {"Tally-Thomson-DD35", 355},
    {"Tally-Sony-DVS", 435},
    {"X-Switch-Thomson-MPK", 377},
    {"Sony-S-Bus", 462},
    {"Sony-S-Bus-Router", 562},
    {"McCurdy-RG500", 480},
    {"Ross-RAP", 539},
    {"Ross-Furio", 608},
    {"FOM-ControlBox", 521},
    {"Gadget-Connector", 513},
    {"Gadget-Connector-Axon", 514},
};

// Built at static initialisation, before any editor code runs.
[[maybe_unused]] const CProtocolAttributeCatalogue& g_CatalogueAtStart = GetProtocolAttributeCatalogue();

}  // namespace

const std::vector<std::string>& ProtocolAttributeDef::GetChoices() const
{
    return choices ? choices->GetItems() : kNoChoices;
}

ProtocolAttributeList* ProtocolAttributeList::Add(std::string_view name, int32_t type, ProtocolChoiceList* choices,
                                                  int32_t count)
{
    auto definition = std::make_unique<ProtocolAttributeDef>();
    definition->name = !name.empty() && name[0] == '*' ? std::string(name) : "*" + std::string(name);
    definition->type = type;
    definition->count = count;
    definition->choices.reset(choices);
    m_Definitions.push_back(std::move(definition));
    return this;
}

ProtocolAttributeList* CProtocolAttributeCatalogue::AddProtocol(int32_t id)
{
    auto& slot = m_Lists[id];
    slot = std::make_unique<ProtocolAttributeList>();
    return slot.get();
}

const ProtocolAttributeList* CProtocolAttributeCatalogue::Find(int32_t id) const
{
    auto found = m_Lists.find(id);
    if (found == m_Lists.end() || found->second->IsEmpty())
        return nullptr;
    return found->second.get();
}

std::vector<int32_t> CProtocolAttributeCatalogue::GetProtocolIds() const
{
    std::vector<int32_t> ids;
    ids.reserve(m_Lists.size());
    for (const auto& [id, list] : m_Lists)
        ids.push_back(id);
    return ids;
}

void BuildProtocolAttributeCatalogue(CProtocolAttributeCatalogue& c)
{
    // "Splitter - Axon HQW09"
    c.AddProtocol(434)
        ->Add("Default Text Colour", kChoice, Choices({"White", "Red", "Green", "Yellow"}))
        ->Add("Force ACP Menu Mode", kFlag)
        ->Add("Frame Tally Enable Green", kFlag)
        ->Add("Frame Tally Enable Red", kFlag)
        ->Add("Frame Tally Enable Yellow", kFlag)
        ->Add("IpAddress", kIp)
        ->Add("Slot", kDec)
        ->Add("Text Colour follows Frame", kFlag)
        ->Add("ViewMode", kChoice,
              Choices({"No Change", "Full Screen A", "Full Screen B", "Full Screen C", "Full Screen D", "Quad Split"}));
    c.AddProtocol(440)->Add("Slow", kFlag);  // "Mnemonics - BARCO HydraWall"
    c.AddProtocol(359);                      // "Splitter - BARCO - Durarer II"
    c.AddProtocol(514)->Add("Use Axon Frame Names", kFlag);  // "Axon Gadgets"
    c.AddProtocol(456)  // "Mnemonics - ImageVideo"
        ->Add("Base-Outputs", kDec)
        ->Add("Base-vGPI", kDec)
        ->Add("Label", kDec)
        ->Add("Outputs", kDec)
        ->Add("VGPI-Offset", kDec);
    c.AddProtocol(641)->Add("Reflect Identifier", kText)->Add("VGPI-Offset", kDec);  // "UMD - Penta (ImageVideo)"
    c.AddProtocol(535)->Add("Revert Command Set", kFlag)->Add("Slow", kFlag);     // "Label - Jupiter"
    c.AddProtocol(426);                                                           // "UMDs - ProBel"
    c.AddProtocol(320);                                                           // "Splitter - Sony BKSI-9100"
    c.AddProtocol(395)->Add("Slow", kFlag);                                       // "Label - Stagetec"
    c.AddProtocol(568)  // "UMD - TSL 5.0"
        ->Add("Force TCP Framing", kFlag)
        ->Add("Text Encoding", kChoice, Choices({"ANSI", "UTF-8", "Unicode"}));
    c.AddProtocol(567)->Add("2 x 8 Characters", kFlag);  // "UMD - TSL 4.0"
    AddInputOutputRanges(c.AddProtocol(596));            // "GPI - TSL 3.1"
    c.AddProtocol(430)  // "UMDs - TSL"
        ->Add("Base-Inputs", kDec)
        ->Add("Base-Outputs", kDec)
        ->Add("Delay Message", kDec)
        ->Add("GPI-Base", kDec)
        ->Add("GPI-Size", kDec)
        ->Add("GPI-Tally-Base", kDec)
        ->Add("GPI-Tally-Size", kDec)
        ->Add("GPO-Base", kDec)
        ->Add("GPO-Size", kDec)
        ->Add("Inputs", kDec)
        ->Add("Label", kDec)
        ->Add("Outputs", kDec)
        ->Add("Revert Command Set", kFlag)
        ->Add("Slow", kFlag)
        ->Add("2 x 8 Characters", kFlag);
    c.AddProtocol(601)->Add("Reflect Identifier", kText);  // "TVLogic"
    c.AddProtocol(513)->Add("Reflect Identifier", kText);  // "Gadget Connector"
    AddInputOutputRanges(c.AddProtocol(522));              // "TSL - Tally"
    c.AddProtocol(309)->Add("Delay", kDec)->Add("Message Delay", kDec)->Add("Slow", kFlag);  // "UMDs - Miranda Tango"
    c.AddProtocol(439)->Add("Slow", kFlag);  // "Mnemonics - Thomson IdentXBar"
    c.AddProtocol(555)->Add("Label", kDec)->Add("Revert Command Set", kFlag)->Add("Slow", kFlag);  // "ZProtocol - Netia"
    c.AddProtocol(536)->Add("Reflect Identifier", kText);                     // "Mnemonics - Marshall"
    c.AddProtocol(507)->Add("Reflect Identifier", kText)->Add("Slow", kFlag);  // "Mnemonics - Zandar"
    c.AddProtocol(528)->Add("Reflect Identifier", kText)->Add("Slow", kFlag);  // "VTS - IMD/Tally"
    c.AddProtocol(999);                                                       // (no display text)
    c.AddProtocol(328)->Add("Tally Mode", kChoice, Choices({"Text", "Frame", "Both"}));  // "Splitter - Zandar DMX-16"
    c.AddProtocol(521)->Add("Reflect Identifier", kText);  // "FOM - ControlBox"
    AddInputOutputRanges(c.AddProtocol(524));              // "XSwitch - Camera Talkback Controller"
    c.AddProtocol(480)  // "McCurdy RG-500"
        ->Add("Base-Inputs", kDec)
        ->Add("Base-Outputs", kDec)
        ->Add("Reflect Identifier", kText);
    c.AddProtocol(539)  // "Ross Audio Protocol"
        ->Add("Count Auxes", kDec)
        ->Add("Count Channels", kDec)
        ->Add("Count Faders", kDec)
        ->Add("Count Master", kDec)
        ->Add("Count Tracks", kDec)
        ->Add("Reflect Identifier", kText);
    AddInputOutputRanges(c.AddProtocol(608))->Add("Refresh Time", kDec);  // "Ross Furio Protocol"
    c.AddProtocol(310)  // "TQZ S101.2 Bus - (e.g. Panels)"
        ->Add("Base-Inputs", kDec)
        ->Add("Encoder Divisor", kDec)
        ->Add("Encoder Steps", kDec)
        ->Add("Inputs", kDec)
        ->Add("Locked", kFlag)
        ->Add("Trace", kFlag);
    AddSonySBus(c.AddProtocol(462));  // "XSwitch - Sony S-Bus"
    c.AddProtocol(454)                // "Tally - Kahuna"
        ->Add("Map Green-Tally Enable", kHex)
        ->Add("Map Green-Tally Signal", kHex)
        ->Add("Map Red-Tally Enable", kHex)
        ->Add("Map Red-Tally Signal", kHex)
        ->Add("Map Yellow-Tally Enable", kHex)
        ->Add("Map Yellow-Tally Signal", kHex)
        ->Add("Use OnAir", kFlag);
    c.AddProtocol(611)->Add("%02d-Tally Signal", kDec, nullptr, 8);  // "Tally - Kahuna 360"
    c.AddProtocol(348)  // "Tally - Grass Valley - Kalypso"
        ->Add("Map Green-Tally Enable", kDec)
        ->Add("Map Green-Tally Signal", kDec)
        ->Add("Map Red-Tally Enable", kDec)
        ->Add("Map Red-Tally Signal", kDec)
        ->Add("Map Yellow-Tally Enable", kDec)
        ->Add("Map Yellow-Tally Signal", kDec)
        ->Add("Use OnAir", kFlag);
    c.AddProtocol(609)  // "Tally - Grass Valley - Kayenne"
        ->Add("Map Green-Tally Enable", kHex)
        ->Add("Map Green-Tally Signal", kHex)
        ->Add("Map Red-Tally Enable", kHex)
        ->Add("Map Red-Tally Signal", kHex)
        ->Add("Map Yellow-Tally Enable", kDec)
        ->Add("Map Yellow-Tally Signal", kHex)
        ->Add("Use OnAir", kFlag);
    c.AddProtocol(435)  // "Mixer - Sony DVS-9000"
        ->Add("Label", kDec)
        ->Add("Map Green-Tally Signal", kHex)
        ->Add("Map Red-Tally Signal", kHex)
        ->Add("Map Yellow-Tally Signal", kHex);
    c.AddProtocol(640)  // "GVG Ethernet Tally"
        ->Add("Logical Inputs", kDec)
        ->Add("Physical Outputs", kDec)
        ->Add("Physical Inputs", kDec)
        ->Add("Trace Contribution Calculation", kFlag);
    c.AddProtocol(346);                        // "XSwitch - Dummy Feedback"
    c.AddProtocol(560)->Add("Local", kFlag);  // "XSwitch - Evertz Symphony"
    c.AddProtocol(358)->Add("Map R1 Signal", kDec)->Add("Enable Labels", kFlag)->Add("Label", kDec);  // "XSwitch - Thomson DD35 (ACOS)"
    c.AddProtocol(626)->Add("UserId", kDec)->Add("Mapping Identifier", kText);  // "XSwitch - Harris LRC Protocol"
    c.AddProtocol(438)  // "XSwitch - Norv MNOPL"
        ->Add("Base-Inputs", kDec)
        ->Add("Base-Outputs", kDec)
        ->Add("Base-Silence", kDec)
        ->Add("Connection Timeout", kDec)
        ->Add("Delay-Silence-Query", kDec)
        ->Add("Label", kDec)
        ->Add("Mapping Identifier", kText)
        ->Add("Native Mapping", kDec)
        ->Add("Reflect Identifier", kText);
    c.AddProtocol(432)->Add("Disconnect Source", kDec)->Add("Password", kText)->Add("User", kText);  // "XSwitch - Leitch"
    c.AddProtocol(312)  // "XSwitch - pro-bel sw-p-02"
        ->Add("Differentiate Connect", kFlag)
        ->Add("Disable Spontaneous Connection Notifications", kFlag)
        ->Add("Disconnect", kFlag)
        ->Add("Dual Controller Cards", kFlag)
        ->Add("Honor Acknowledge", kFlag)
        ->Add("Protect Device Identifier", kDec)
        ->Add("Reflect Identifier", kText);
    c.AddProtocol(345)  // "XSwitch - pro-bel sw-p-08"
        ->Add("Acknowledge First", kFlag)
        ->Add("Auto Transmit Labels Holdoff", kDec)
        ->Add("Auto Transmit Source Labels", kRegex, Choices({kLabelListExpression}))
        ->Add("Auto Transmit Target Labels", kRegex, Choices({kLabelListExpressionGroupAnchor}))
        ->Add("Honor Acknowledge", kFlag)
        ->Add("Ignore Card Status", kFlag)
        ->Add("Pad character", kText)
        ->Add("Pad with Spaces", kFlag)
        ->Add("Special Labels", kText);
    c.AddProtocol(347);                                                          // "XSwitch - Network"
    c.AddProtocol(519)->Add("Honor Acknowledge", kFlag)->Add("LayerOffset", kDec);  // "XSwitch - Network VikinX"
    c.AddProtocol(569);                                                          // "XSwitch - PESA P1N"
    c.AddProtocol(602)  // "X-Switch PESA Perc2 Physical Video"
        ->Add("Target Offset", kDec)
        ->Add("Strobe", kDec)
        ->Add("Sync", kDec)
        ->Add("Use Sync Command", kFlag)
        ->Add("Target Count", kChoice, Choices({"512", "1536", "2400"}));
    c.AddProtocol(595)  // "X-Switch PESA Perc2 Physical"
        ->Add("DisplayPendingValues", kText)
        ->Add("Reflect Identifier", kText)
        ->Add("Target Offset", kDec)
        ->Add("Strobe", kDec)
        ->Add("Sync", kDec)
        ->Add("Use Sync Command", kFlag)
        ->Add("Target Count", kChoice, Choices({"512", "1536", "2400", "4800"}))
        ->Add("Device Type", kChoice, Choices({"Default DRS", "Enterprise DRS or EDXE"}));
    c.AddProtocol(442)  // "XSwitch - Quartz Native"
        ->Add("Disconnect Source", kDec)
        ->Add("Honor Acknowledge", kFlag)
        ->Add("Protect Device Identifier", kDec)
        ->Add("Reflect Identifier", kText)
        ->Add("Salvo Enabled", kFlag)
        ->Add("Lock Sync", kChoice, Choices({"disabled", "inbound", "inbound & outbound"}));
    AddSonySBus(c.AddProtocol(562));  // "XSwitch - Sony SBus Routers"
    c.AddProtocol(424)->Add("Honor Acknowledge", kFlag)->Add("Label", kDec)->Add("Local", kFlag);  // "XSwitch - SMS7000"
    c.AddProtocol(529)  // "XSwitch - Studer Route6000"
        ->Add("Auto Transmit Labels Holdoff", kDec)
        ->Add("Auto Transmit Source Labels", kRegex, Choices({kLabelListExpression}))
        ->Add("Auto Transmit Target Labels", kRegex, Choices({kLabelListExpression}))
        ->Add("Enable Secondary Labels", kFlag)
        ->Add("Honor Acknowledge", kFlag)
        ->Add("Special Labels", kText);
    c.AddProtocol(355)  // "Tally - Thomson - DD35 (MI-3040)"
        ->Add("Enable Labels", kFlag)
        ->Add("Label", kDec)
        ->Add("MPK Identifier Green", kHex)
        ->Add("MPK Identifier Red", kHex)
        ->Add("MPK Identifier Yellow", kHex)
        ->Add("Map Green-Tally Enable", kHex)
        ->Add("Map Green-Tally Signal", kHex)
        ->Add("Map R1 Signal", kHex)
        ->Add("Map Red-Tally Enable", kHex)
        ->Add("Map Red-Tally Signal", kHex)
        ->Add("Map Yellow-Tally Enable", kHex)
        ->Add("Map Yellow-Tally Signal", kHex);
    c.AddProtocol(377)  // "XSwitch - Thomson DD10 (MPK)"
        ->Add("Base-Inputs", kDec)
        ->Add("Base-Outputs", kDec)
        ->Add("Layer-00", kSignal)
        ->Add("MPK Identifier 1", kDec)
        ->Add("MPK Identifier 2", kDec)
        ->Add("MPK Identifier 3", kDec)
        ->Add("MPK Identifier 4", kDec)
        ->Add("MPK Identifier Green", kDec)
        ->Add("MPK Identifier Red", kDec)
        ->Add("MPK Identifier Yellow", kDec)
        ->Add("MPK Panel 1 Identifier", kDec)
        ->Add("MPK Panel 2 Identifier", kDec)
        ->Add("MPK Panel 3 Identifier", kDec)
        ->Add("MPK Panel 4 Identifier", kDec)
        ->Add("MPK Panel Pollrate", kDec)
        ->Add("Map Green-Tally Enable", kHex)
        ->Add("Map Green-Tally Signal", kHex)
        ->Add("Map Red-Tally Enable", kHex)
        ->Add("Map Red-Tally Signal", kDec)
        ->Add("Map Yellow-Tally Enable", kHex)
        ->Add("Map Yellow-Tally Signal", kHex);
    c.AddProtocol(506)  // "XSwitch - nVision"
        ->Add("GPI-Bypass-Base", kDec)
        ->Add("GPI-Bypass-Size", kDec)
        ->Add("Honor Acknowledge", kFlag)
        ->Add("Force Slow Poll", kFlag)
        ->Add("Reflect Identifier", kText)
        ->Add("Use 'Coherent' Take Command", kFlag);
    c.AddProtocol(643)->Add("Honor Acknowledge", kFlag)->Add("Reflect Identifier", kText);  // "XSwitch - NV9000"
    c.AddProtocol(625)  // "XSwitch - Klotz D-Series"
        ->Add("GPI-Base", kDec)
        ->Add("GPI-Size", kDec)
        ->Add("GPO-Base", kDec)
        ->Add("GPO-Size", kDec);
    c.AddProtocol(431)->Add("Label", kDec)->Add("Allow Long Labels", kFlag);  // "XSwitch - Z-Protocol"
}

const CProtocolAttributeCatalogue& GetProtocolAttributeCatalogue()
{
    static const CProtocolAttributeCatalogue catalogue = [] {
        CProtocolAttributeCatalogue built;
        BuildProtocolAttributeCatalogue(built);
        return built;
    }();
    return catalogue;
}

int32_t GetProtocolId(const SSerialProtocolInfo* protocol)
{
    if (!protocol || protocol->IsEnd() || !protocol->key)
        return 0;
    for (const SProtocolIdOfKey& entry : kProtocolIds)
        if (EqualsNoCase(entry.key, protocol->key))
            return entry.id;
    return 0;
}

const ProtocolAttributeList* FindProtocolAttributes(const SSerialProtocolInfo* protocol)
{
    const int32_t id = GetProtocolId(protocol);
    return id ? GetProtocolAttributeCatalogue().Find(id) : nullptr;
}

int32_t GetInstanceCount(const ProtocolAttributeDef& definition, uint32_t protocolMaxCount)
{
    int32_t count = definition.count > 0 ? definition.count : 1;
    if (definition.type == eProtocolAttribute_Signal && count == 1)
        count = static_cast<int32_t>(std::min<uint32_t>(protocolMaxCount, INT32_MAX));
    return count;
}

std::string GetInstanceName(const ProtocolAttributeDef& definition, int32_t index)
{
    const std::string& name = definition.name;
    const size_t percent = name.find('%');
    if (percent == std::string::npos)
        return name;
    // One "%[0][width]d" conversion; the catalogue's names are never used as a format.
    size_t i = percent + 1;
    const bool zeroPad = i < name.size() && name[i] == '0';
    if (zeroPad)
        ++i;
    size_t width = 0;
    while (i < name.size() && name[i] >= '0' && name[i] <= '9' && width < 32)
        width = width * 10 + static_cast<size_t>(name[i++] - '0');
    if (i >= name.size() || name[i] != 'd')
        return name;
    std::string digits = std::to_string(index < 0 ? -static_cast<int64_t>(index) : index);
    const size_t signWidth = index < 0 ? 1 : 0;
    if (digits.size() + signWidth < width)
        digits.insert(0, width - digits.size() - signWidth, zeroPad ? '0' : ' ');
    if (index < 0)
        digits.insert(zeroPad ? 0 : digits.find_first_not_of(' '), 1, '-');
    std::string result = name.substr(0, percent) + digits + name.substr(i + 1);
    if (result.size() > 63)
        result.resize(63);
    return result;
}
