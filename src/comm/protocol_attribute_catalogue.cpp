/*
 * Holds the table of extra connection attributes per protocol and answers lookups in it. A
 * protocol record's key is turned into a numeric id through kProtocolIds, and the id selects an
 * attribute list in a catalogue that is filled once, on the first call of
 * GetProtocolAttributeCatalogue, and is const from then on. Two helpers work on a single
 * definition: one tells how many instances it stands for, the other builds the name of one
 * instance. A new protocol therefore needs both a row in kProtocolIds and an AddProtocol entry;
 * with either one absent, FindProtocolAttributes returns null.
 */
#include "comm/protocol_attribute_catalogue.h"

#include <algorithm>
#include <climits>
#include <initializer_list>

#include "comm/protocol_table.h"
#include "core/text_compare.h"

namespace {

// GetChoices returns a reference, so the empty result must be an object that outlives the call;
// this one is shared by all definitions without choices.
const std::vector<std::string> kNoCatalogueChoices;

// Returns an owning raw pointer that must go straight into ProtocolAttributeList::Add, which takes
// it over. The order of the items is part of the stored data: a choice value is kept as its index,
// so in {"White", "Red", "Green", "Yellow"} Green is 2. Append new items at the end; inserting or
// sorting would change the meaning of values already stored.
ProtocolChoiceList* CatalogueChoices(std::initializer_list<const char*> items)
{
    ProtocolChoiceList* list = ProtocolChoiceList::Create();
    for (const char* item : items)
        list->Add(item);
    return list;
}

// Short int32_t names that match the type parameter of Add and keep the chains below readable. The
// enum's other types have no alias here because no entry below uses them.
constexpr int32_t kTypeFlag = eProtocolAttribute_Flag;
constexpr int32_t kTypeDec = eProtocolAttribute_Decimal;
constexpr int32_t kTypeHex = eProtocolAttribute_HexBytes;
constexpr int32_t kTypeText = eProtocolAttribute_Text;
constexpr int32_t kTypeSignal = eProtocolAttribute_Signal;
constexpr int32_t kTypeChoice = eProtocolAttribute_Choice;
constexpr int32_t kTypeIp = eProtocolAttribute_IpAddress;
constexpr int32_t kTypeRegex = eProtocolAttribute_Regex;

// A list of comma-separated label numbers, up to six ("1,2,3").
constexpr char kLabelListExpression[] = "^([0-9]+,)?([0-9]+,)?([0-9]+,)?([0-9]+,)?([0-9]+,)?([0-9]+)?$";
// The same with the start anchor inside the first group, as the SW-P-08 target labels have it.
constexpr char kLabelListExpressionGroupAnchor[] = "(^[0-9]+,)?([0-9]+,)?([0-9]+,)?([0-9]+,)?([0-9]+,)?([0-9]+)?$";

// The Sony S-Bus mixer and router protocols share these 17.
void AddSonySBus(ProtocolAttributeList* list)
{
    // Each call creates its own definitions, so the two protocols have equal but separate lists. A
    // change here reaches both.
    list->Add("Auto Response Identifier", kTypeFlag)
        ->Add("Label", kTypeDec)
        ->Add("Map G1 Signal", kTypeHex)
        ->Add("Map G2 Signal", kTypeHex)
        ->Add("Map G3 Signal", kTypeHex)
        ->Add("Map G4 Signal", kTypeHex)
        ->Add("Map Green-Tally Enable", kTypeHex)
        ->Add("Map Green-Tally Signal", kTypeHex)
        ->Add("Map R1 Signal", kTypeHex)
        ->Add("Map R2 Signal", kTypeHex)
        ->Add("Map R3 Signal", kTypeHex)
        ->Add("Map R4 Signal", kTypeHex)
        ->Add("Map Red-Tally Enable", kTypeHex)
        ->Add("Map Red-Tally Signal", kTypeHex)
        ->Add("Map Yellow-Tally Enable", kTypeHex)
        ->Add("Map Yellow-Tally Signal", kTypeHex)
        ->Add("Unit Mask", kTypeHex);
}

// Four I/O range numbers several GPIO-like protocols share.
ProtocolAttributeList* AddInputOutputRanges(ProtocolAttributeList* list)
{
    // Returns the list so that a caller can go on chaining; protocol 608 adds a fifth attribute
    // this way.
    return list->Add("Base-Inputs", kTypeDec)->Add("Base-Outputs", kTypeDec)->Add("Inputs", kTypeDec)->Add("Outputs", kTypeDec);
}

// Which catalogue id each protocol record's display name has. Records that share a display name
// share the id; a record not listed has no catalogue attributes.
struct SProtocolIdOfKey
{
    // Compared with the key of the protocol record through EqualsNoCase, not with its display
    // name.
    const char* key;
    int32_t id;
};
// Searched from the top, and the first match wins, so a key entered twice would make its later row
// unreachable. Several keys may lead to one id, as three do for 430 and two for 432. Each id used
// here has an AddProtocol entry below. None is 0, which GetProtocolId needs as its "no id" result.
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
    {"X-Switch-probel-P08x", 529},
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
    // Both arms are const lvalues of the same type, so the result is a reference to an existing
    // vector and not to a temporary. It stays valid as long as the definition does.
    return choices ? choices->GetItems() : kNoCatalogueChoices;
}

// The defaults in the declaration make an ordinary attribute a name and a type. To give a count
// without choices, pass nullptr for the choices, as protocol 611 does.
ProtocolAttributeList* ProtocolAttributeList::Add(std::string_view name, int32_t type, ProtocolChoiceList* choices,
                                                  int32_t count)
{
    auto definition = std::make_unique<ProtocolAttributeDef>();
    // "Label" is stored as "*Label", while a name that already starts with the star is kept as it
    // is. The empty check comes first because name[0] must not be read on an empty view.
    definition->name = !name.empty() && name[0] == '*' ? std::string(name) : "*" + std::string(name);
    definition->type = type;
    definition->count = count;
    // From here the definition deletes the choice list. Passing the same list to two Add calls
    // would delete it twice.
    definition->choices.reset(choices);
    // The vector holds pointers, so a definition keeps its address when later additions make the
    // vector grow.
    m_Definitions.push_back(std::move(definition));
    return this;
}

// The returned pointer does not own the list; the map does. It is good for filling the list right
// away and dangles once the same id is added again.
ProtocolAttributeList* CProtocolAttributeCatalogue::AddProtocol(int32_t id)
{
    auto& slot = m_Lists[id];
    // Assigning a new list destroys the one that stood under this id, along with its definitions,
    // so a repeated id loses its earlier attributes instead of merging them.
    slot = std::make_unique<ProtocolAttributeList>();
    return slot.get();
}

const ProtocolAttributeList* CProtocolAttributeCatalogue::Find(int32_t id) const
{
    auto found = m_Lists.find(id);
    // An id without attributes is reported like an unknown one, so callers need a single null
    // check. Find(359) is null although Contains(359) is true.
    if (found == m_Lists.end() || found->second->IsEmpty())
        return nullptr;
    return found->second.get();
}

std::vector<int32_t> CProtocolAttributeCatalogue::GetProtocolIds() const
{
    std::vector<int32_t> ids;
    ids.reserve(m_Lists.size());
    // std::map iterates by ascending key, which gives the sorted order without a sort. Ids with
    // empty lists are included.
    for (const auto& [id, list] : m_Lists)
        ids.push_back(id);
    return ids;
}

// The order of the protocols does not matter, since the map sorts them by id, but the order of the
// Add calls within one protocol is the order of its list. Enter each id once, because a second
// AddProtocol for it would discard the first list. A '%' in a name is read as the start of an
// index conversion by GetInstanceName, so use it only for that.
void BuildProtocolAttributeCatalogue(CProtocolAttributeCatalogue& c)
{
    // "Splitter - Axon HQW09"
    c.AddProtocol(434)
        ->Add("Default Text Colour", kTypeChoice, CatalogueChoices({"White", "Red", "Green", "Yellow"}))
        ->Add("Force ACP Menu Mode", kTypeFlag)
        ->Add("Frame Tally Enable Green", kTypeFlag)
        ->Add("Frame Tally Enable Red", kTypeFlag)
        ->Add("Frame Tally Enable Yellow", kTypeFlag)
        ->Add("IpAddress", kTypeIp)
        ->Add("Slot", kTypeDec)
        ->Add("Text Colour follows Frame", kTypeFlag)
        ->Add("ViewMode", kTypeChoice,
              CatalogueChoices({"No Change", "Full Screen A", "Full Screen B", "Full Screen C", "Full Screen D", "Quad Split"}));
    c.AddProtocol(440)->Add("Slow", kTypeFlag);  // "Mnemonics - BARCO HydraWall"
    // An entry without Add still counts as a known protocol in Contains, GetProtocolIds and
    // GetProtocolCount; only Find hides it.
    c.AddProtocol(359);                      // "Splitter - BARCO - Durarer II"
    c.AddProtocol(514)->Add("Use Axon Frame Names", kTypeFlag);  // "Axon Gadgets"
    c.AddProtocol(456)  // "Mnemonics - ImageVideo"
        ->Add("Base-Outputs", kTypeDec)
        ->Add("Base-vGPI", kTypeDec)
        ->Add("Label", kTypeDec)
        ->Add("Outputs", kTypeDec)
        ->Add("VGPI-Offset", kTypeDec);
    c.AddProtocol(641)->Add("Reflect Identifier", kTypeText)->Add("VGPI-Offset", kTypeDec);  // "UMD - Penta (ImageVideo)"
    c.AddProtocol(535)->Add("Revert Command Set", kTypeFlag)->Add("Slow", kTypeFlag);     // "Label - Jupiter"
    c.AddProtocol(426);                                                           // "UMDs - ProBel"
    c.AddProtocol(320);                                                           // "Splitter - Sony BKSI-9100"
    c.AddProtocol(395)->Add("Slow", kTypeFlag);                                       // "Label - Stagetec"
    c.AddProtocol(568)  // "UMD - TSL 5.0"
        ->Add("Force TCP Framing", kTypeFlag)
        ->Add("Text Encoding", kTypeChoice, CatalogueChoices({"ANSI", "UTF-8", "Unicode"}));
    c.AddProtocol(567)->Add("2 x 8 Characters", kTypeFlag);  // "UMD - TSL 4.0"
    // The helper is a free function and not a member, so it wraps the AddProtocol call instead of
    // following it in the chain.
    AddInputOutputRanges(c.AddProtocol(596));            // "GPI - TSL 3.1"
    // Three keys in kProtocolIds lead to this id, so an attribute added or removed here changes
    // for all of them.
    c.AddProtocol(430)  // "UMDs - TSL"
        ->Add("Base-Inputs", kTypeDec)
        ->Add("Base-Outputs", kTypeDec)
        ->Add("Delay Message", kTypeDec)
        ->Add("GPI-Base", kTypeDec)
        ->Add("GPI-Size", kTypeDec)
        ->Add("GPI-Tally-Base", kTypeDec)
        ->Add("GPI-Tally-Size", kTypeDec)
        ->Add("GPO-Base", kTypeDec)
        ->Add("GPO-Size", kTypeDec)
        ->Add("Inputs", kTypeDec)
        ->Add("Label", kTypeDec)
        ->Add("Outputs", kTypeDec)
        ->Add("Revert Command Set", kTypeFlag)
        ->Add("Slow", kTypeFlag)
        ->Add("2 x 8 Characters", kTypeFlag);
    c.AddProtocol(601)->Add("Reflect Identifier", kTypeText);  // "TVLogic"
    c.AddProtocol(513)->Add("Reflect Identifier", kTypeText);  // "Gadget Connector"
    AddInputOutputRanges(c.AddProtocol(522));              // "TSL - Tally"
    c.AddProtocol(309)->Add("Delay", kTypeDec)->Add("Message Delay", kTypeDec)->Add("Slow", kTypeFlag);  // "UMDs - Miranda Tango"
    c.AddProtocol(439)->Add("Slow", kTypeFlag);  // "Mnemonics - Thomson IdentXBar"
    c.AddProtocol(555)->Add("Label", kTypeDec)->Add("Revert Command Set", kTypeFlag)->Add("Slow", kTypeFlag);  // "ZProtocol - Netia"
    c.AddProtocol(536)->Add("Reflect Identifier", kTypeText);                     // "Mnemonics - Marshall"
    c.AddProtocol(507)->Add("Reflect Identifier", kTypeText)->Add("Slow", kTypeFlag);  // "Mnemonics - Zandar"
    c.AddProtocol(528)->Add("Reflect Identifier", kTypeText)->Add("Slow", kTypeFlag);  // "VTS - IMD/Tally"
    // No row of kProtocolIds has this id, so GetProtocolId does not return it; it shows up only
    // when the catalogue is asked by id.
    c.AddProtocol(999);                                                       // (no display text)
    c.AddProtocol(328)->Add("Tally Mode", kTypeChoice, CatalogueChoices({"Text", "Frame", "Both"}));  // "Splitter - Zandar DMX-16"
    c.AddProtocol(521)->Add("Reflect Identifier", kTypeText);  // "FOM - ControlBox"
    AddInputOutputRanges(c.AddProtocol(524));              // "XSwitch - Camera Talkback Controller"
    c.AddProtocol(480)  // "McCurdy RG-500"
        ->Add("Base-Inputs", kTypeDec)
        ->Add("Base-Outputs", kTypeDec)
        ->Add("Reflect Identifier", kTypeText);
    c.AddProtocol(539)  // "Ross Audio Protocol"
        ->Add("Count Auxes", kTypeDec)
        ->Add("Count Channels", kTypeDec)
        ->Add("Count Faders", kTypeDec)
        ->Add("Count Master", kTypeDec)
        ->Add("Count Tracks", kTypeDec)
        ->Add("Reflect Identifier", kTypeText);
    // The helper's four range attributes come first in the list, then the refresh time.
    AddInputOutputRanges(c.AddProtocol(608))->Add("Refresh Time", kTypeDec);  // "Ross Furio Protocol"
    c.AddProtocol(310)  // "TQZ S101.2 Bus - (e.g. Panels)"
        ->Add("Base-Inputs", kTypeDec)
        ->Add("Encoder Divisor", kTypeDec)
        ->Add("Encoder Steps", kTypeDec)
        ->Add("Inputs", kTypeDec)
        ->Add("Locked", kTypeFlag)
        ->Add("Trace", kTypeFlag);
    AddSonySBus(c.AddProtocol(462));  // "XSwitch - Sony S-Bus"
    c.AddProtocol(454)                // "Tally - Kahuna"
        ->Add("Map Green-Tally Enable", kTypeHex)
        ->Add("Map Green-Tally Signal", kTypeHex)
        ->Add("Map Red-Tally Enable", kTypeHex)
        ->Add("Map Red-Tally Signal", kTypeHex)
        ->Add("Map Yellow-Tally Enable", kTypeHex)
        ->Add("Map Yellow-Tally Signal", kTypeHex)
        ->Add("Use OnAir", kTypeFlag);
    // One definition stands for eight attributes. GetInstanceName puts the index in place of
    // "%02d", so index 3 gives "*03-Tally Signal".
    c.AddProtocol(611)->Add("%02d-Tally Signal", kTypeDec, nullptr, 8);  // "Tally - Kahuna 360"
    // The names equal those of protocol 454, but the map values are edited in decimal here and as
    // hexadecimal bytes there, so the two cannot share one helper.
    c.AddProtocol(348)  // "Tally - Grass Valley - Kalypso"
        ->Add("Map Green-Tally Enable", kTypeDec)
        ->Add("Map Green-Tally Signal", kTypeDec)
        ->Add("Map Red-Tally Enable", kTypeDec)
        ->Add("Map Red-Tally Signal", kTypeDec)
        ->Add("Map Yellow-Tally Enable", kTypeDec)
        ->Add("Map Yellow-Tally Signal", kTypeDec)
        ->Add("Use OnAir", kTypeFlag);
    c.AddProtocol(609)  // "Tally - Grass Valley - Kayenne"
        ->Add("Map Green-Tally Enable", kTypeHex)
        ->Add("Map Green-Tally Signal", kTypeHex)
        ->Add("Map Red-Tally Enable", kTypeHex)
        ->Add("Map Red-Tally Signal", kTypeHex)
        ->Add("Map Yellow-Tally Enable", kTypeDec)
        ->Add("Map Yellow-Tally Signal", kTypeHex)
        ->Add("Use OnAir", kTypeFlag);
    c.AddProtocol(435)  // "Mixer - Sony DVS-9000"
        ->Add("Label", kTypeDec)
        ->Add("Map Green-Tally Signal", kTypeHex)
        ->Add("Map Red-Tally Signal", kTypeHex)
        ->Add("Map Yellow-Tally Signal", kTypeHex);
    c.AddProtocol(640)  // "GVG Ethernet Tally"
        ->Add("Logical Inputs", kTypeDec)
        ->Add("Physical Outputs", kTypeDec)
        ->Add("Physical Inputs", kTypeDec)
        ->Add("Trace Contribution Calculation", kTypeFlag);
    c.AddProtocol(346);                        // "XSwitch - Dummy Feedback"
    c.AddProtocol(560)->Add("Local", kTypeFlag);  // "XSwitch - Evertz Symphony"
    c.AddProtocol(358)->Add("Map R1 Signal", kTypeDec)->Add("Enable Labels", kTypeFlag)->Add("Label", kTypeDec);  // "XSwitch - Thomson DD35 (ACOS)"
    c.AddProtocol(626)->Add("UserId", kTypeDec)->Add("Mapping Identifier", kTypeText);  // "XSwitch - Harris LRC Protocol"
    c.AddProtocol(438)  // "XSwitch - Norv MNOPL"
        ->Add("Base-Inputs", kTypeDec)
        ->Add("Base-Outputs", kTypeDec)
        ->Add("Base-Silence", kTypeDec)
        ->Add("Connection Timeout", kTypeDec)
        ->Add("Delay-Silence-Query", kTypeDec)
        ->Add("Label", kTypeDec)
        ->Add("Mapping Identifier", kTypeText)
        ->Add("Native Mapping", kTypeDec)
        ->Add("Reflect Identifier", kTypeText);
    // Two keys in kProtocolIds lead to this list.
    c.AddProtocol(432)->Add("Disconnect Source", kTypeDec)->Add("Password", kTypeText)->Add("User", kTypeText);  // "XSwitch - Leitch"
    c.AddProtocol(312)  // "XSwitch - pro-bel sw-p-02"
        ->Add("Differentiate Connect", kTypeFlag)
        ->Add("Disable Spontaneous Connection Notifications", kTypeFlag)
        ->Add("Disconnect", kTypeFlag)
        ->Add("Dual Controller Cards", kTypeFlag)
        ->Add("Honor Acknowledge", kTypeFlag)
        ->Add("Protect Device Identifier", kTypeDec)
        ->Add("Reflect Identifier", kTypeText);
    // For the regex type the choice list holds the expression as its first entry, not texts to
    // pick from. In the label list expression every group is optional: "1,2,3" matches as "1,",
    // "2," and "3", and an empty text matches as well.
    c.AddProtocol(345)  // "XSwitch - pro-bel sw-p-08"
        ->Add("Acknowledge First", kTypeFlag)
        ->Add("Auto Transmit Labels Holdoff", kTypeDec)
        ->Add("Auto Transmit Source Labels", kTypeRegex, CatalogueChoices({kLabelListExpression}))
        ->Add("Auto Transmit Target Labels", kTypeRegex, CatalogueChoices({kLabelListExpressionGroupAnchor}))
        ->Add("Honor Acknowledge", kTypeFlag)
        ->Add("Ignore Card Status", kTypeFlag)
        ->Add("Pad character", kTypeText)
        ->Add("Pad with Spaces", kTypeFlag)
        ->Add("Special Labels", kTypeText);
    c.AddProtocol(347);                                                          // "XSwitch - Network"
    c.AddProtocol(519)->Add("Honor Acknowledge", kTypeFlag)->Add("LayerOffset", kTypeDec);  // "XSwitch - Network VikinX"
    c.AddProtocol(569);                                                          // "XSwitch - PESA P1N"
    // The stored value of the target count is the position, not the number: 1536 is kept as index
    // 1.
    c.AddProtocol(602)  // "X-Switch PESA Perc2 Physical Video"
        ->Add("Target Offset", kTypeDec)
        ->Add("Strobe", kTypeDec)
        ->Add("Sync", kTypeDec)
        ->Add("Use Sync Command", kTypeFlag)
        ->Add("Target Count", kTypeChoice, CatalogueChoices({"512", "1536", "2400"}));
    // The target counts repeat those of protocol 602 and put 4800 at the end, so indexes 0 to 2
    // mean the same in both lists. Keep them aligned when adding a size.
    c.AddProtocol(595)  // "X-Switch PESA Perc2 Physical"
        ->Add("DisplayPendingValues", kTypeText)
        ->Add("Reflect Identifier", kTypeText)
        ->Add("Target Offset", kTypeDec)
        ->Add("Strobe", kTypeDec)
        ->Add("Sync", kTypeDec)
        ->Add("Use Sync Command", kTypeFlag)
        ->Add("Target Count", kTypeChoice, CatalogueChoices({"512", "1536", "2400", "4800"}))
        ->Add("Device Type", kTypeChoice, CatalogueChoices({"Default DRS", "Enterprise DRS or EDXE"}));
    c.AddProtocol(442)  // "XSwitch - Quartz Native"
        ->Add("Disconnect Source", kTypeDec)
        ->Add("Honor Acknowledge", kTypeFlag)
        ->Add("Protect Device Identifier", kTypeDec)
        ->Add("Reflect Identifier", kTypeText)
        ->Add("Salvo Enabled", kTypeFlag)
        ->Add("Lock Sync", kTypeChoice, CatalogueChoices({"disabled", "inbound", "inbound & outbound"}));
    AddSonySBus(c.AddProtocol(562));  // "XSwitch - Sony SBus Routers"
    c.AddProtocol(424)->Add("Honor Acknowledge", kTypeFlag)->Add("Label", kTypeDec)->Add("Local", kTypeFlag);  // "XSwitch - SMS7000"
    // Unlike protocol 345, source and target labels use the same expression here.
    c.AddProtocol(529)  // "XSwitch - Studer Route6000"
        ->Add("Auto Transmit Labels Holdoff", kTypeDec)
        ->Add("Auto Transmit Source Labels", kTypeRegex, CatalogueChoices({kLabelListExpression}))
        ->Add("Auto Transmit Target Labels", kTypeRegex, CatalogueChoices({kLabelListExpression}))
        ->Add("Enable Secondary Labels", kTypeFlag)
        ->Add("Honor Acknowledge", kTypeFlag)
        ->Add("Special Labels", kTypeText);
    c.AddProtocol(355)  // "Tally - Thomson - DD35 (MI-3040)"
        ->Add("Enable Labels", kTypeFlag)
        ->Add("Label", kTypeDec)
        ->Add("MPK Identifier Green", kTypeHex)
        ->Add("MPK Identifier Red", kTypeHex)
        ->Add("MPK Identifier Yellow", kTypeHex)
        ->Add("Map Green-Tally Enable", kTypeHex)
        ->Add("Map Green-Tally Signal", kTypeHex)
        ->Add("Map R1 Signal", kTypeHex)
        ->Add("Map Red-Tally Enable", kTypeHex)
        ->Add("Map Red-Tally Signal", kTypeHex)
        ->Add("Map Yellow-Tally Enable", kTypeHex)
        ->Add("Map Yellow-Tally Signal", kTypeHex);
    // "Layer-00" is the catalogue's only signal attribute. It is added without a count, so
    // GetInstanceCount takes the number of instances from the protocol's maximum.
    c.AddProtocol(377)  // "XSwitch - Thomson DD10 (MPK)"
        ->Add("Base-Inputs", kTypeDec)
        ->Add("Base-Outputs", kTypeDec)
        ->Add("Layer-00", kTypeSignal)
        ->Add("MPK Identifier 1", kTypeDec)
        ->Add("MPK Identifier 2", kTypeDec)
        ->Add("MPK Identifier 3", kTypeDec)
        ->Add("MPK Identifier 4", kTypeDec)
        ->Add("MPK Identifier Green", kTypeDec)
        ->Add("MPK Identifier Red", kTypeDec)
        ->Add("MPK Identifier Yellow", kTypeDec)
        ->Add("MPK Panel 1 Identifier", kTypeDec)
        ->Add("MPK Panel 2 Identifier", kTypeDec)
        ->Add("MPK Panel 3 Identifier", kTypeDec)
        ->Add("MPK Panel 4 Identifier", kTypeDec)
        ->Add("MPK Panel Pollrate", kTypeDec)
        ->Add("Map Green-Tally Enable", kTypeHex)
        ->Add("Map Green-Tally Signal", kTypeHex)
        ->Add("Map Red-Tally Enable", kTypeHex)
        ->Add("Map Red-Tally Signal", kTypeDec)
        ->Add("Map Yellow-Tally Enable", kTypeHex)
        ->Add("Map Yellow-Tally Signal", kTypeHex);
    c.AddProtocol(506)  // "XSwitch - nVision"
        ->Add("GPI-Bypass-Base", kTypeDec)
        ->Add("GPI-Bypass-Size", kTypeDec)
        ->Add("Honor Acknowledge", kTypeFlag)
        ->Add("Force Slow Poll", kTypeFlag)
        ->Add("Reflect Identifier", kTypeText)
        ->Add("Use 'Coherent' Take Command", kTypeFlag);
    c.AddProtocol(643)->Add("Honor Acknowledge", kTypeFlag)->Add("Reflect Identifier", kTypeText);  // "XSwitch - NV9000"
    c.AddProtocol(625)  // "XSwitch - Klotz D-Series"
        ->Add("GPI-Base", kTypeDec)
        ->Add("GPI-Size", kTypeDec)
        ->Add("GPO-Base", kTypeDec)
        ->Add("GPO-Size", kTypeDec);
    c.AddProtocol(431)->Add("Label", kTypeDec)->Add("Allow Long Labels", kTypeFlag);  // "XSwitch - Z-Protocol"
}

// A function-local static is built on the first call, and the language makes that initialisation
// thread-safe. Code in another source file that asks during its own static initialisation thus
// still gets a filled catalogue. The reference g_CatalogueAtStart makes sure a first call happens
// even if nobody else asks.
const CProtocolAttributeCatalogue& GetProtocolAttributeCatalogue()
{
    // The lambda fills a local object, so the static itself can be const. The catalogue holds
    // unique_ptrs and cannot be copied; returning the local by name moves it or builds it in
    // place.
    static const CProtocolAttributeCatalogue catalogue = [] {
        CProtocolAttributeCatalogue built;
        BuildProtocolAttributeCatalogue(built);
        return built;
    }();
    return catalogue;
}

int32_t GetProtocolId(const SSerialProtocolInfo* protocol)
{
    // The null test must come first, as the other two read the record. The end marker of a
    // protocol table and a record without a key have no id either.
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
    // Id 0 skips the lookup. Null therefore covers three cases alike: no usable record, a key not
    // in the table, and a protocol whose list is empty.
    return id ? GetProtocolAttributeCatalogue().Find(id) : nullptr;
}

// With a protocol maximum of 16, a signal stored with count 0 or 1 gives 16 and one stored with
// count 4 gives 4. Other types ignore the maximum.
int32_t GetInstanceCount(const ProtocolAttributeDef& definition, uint32_t protocolMaxCount)
{
    int32_t count = definition.count > 0 ? definition.count : 1;
    // A signal with an explicit count of 1 cannot be told from one with 0 here, so both take the
    // protocol's maximum, even when that is 0.
    if (definition.type == eProtocolAttribute_Signal && count == 1)
        count = static_cast<int32_t>(std::min<uint32_t>(protocolMaxCount, INT32_MAX));
    return count;
}

// Traced for "*%02d-Tally Signal" and index 3: the '%' is at position 1, the '0' selects zero
// padding, the width is 2 and 'd' ends the conversion. The result is "*", "03" and "-Tally Signal"
// joined together. Only the first '%' is looked at; later ones stay in the text.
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
    // The width test runs before each digit is added, so the value cannot grow past 319 (31 * 10 +
    // 9) however many digits the name holds. Digits left over then fail the 'd' test below.
    while (i < name.size() && name[i] >= '0' && name[i] <= '9' && width < 32)
        width = width * 10 + static_cast<size_t>(name[i++] - '0');
    // Anything but a complete "%d" form, such as a '%' at the end or another letter after it,
    // gives back the stored name unchanged.
    if (i >= name.size() || name[i] != 'd')
        return name;
    // Negated in 64 bits, because the positive counterpart of the lowest int32_t, 2147483648, does
    // not fit in 32 bits.
    std::string digits = std::to_string(index < 0 ? -static_cast<int64_t>(index) : index);
    const size_t signWidth = index < 0 ? 1 : 0;
    // The sign takes one place of the width, so the padding leaves room for it; digits already
    // wide enough are never cut.
    if (digits.size() + signWidth < width)
        digits.insert(0, width - digits.size() - signWidth, zeroPad ? '0' : ' ');
    // The minus goes before zeros but after blanks: for index -5 and width 4, zero padding gives
    // "-005" and blank padding gives "  -5". The search always finds a digit, since to_string
    // yields at least one.
    if (index < 0)
        digits.insert(zeroPad ? 0 : digits.find_first_not_of(' '), 1, '-');
    std::string result = name.substr(0, percent) + digits + name.substr(i + 1);
    // Applies only to names with a conversion; a name without one has already been returned at
    // full length.
    if (result.size() > 63)
        result.resize(63);
    return result;
}
