/*
 * Keeps a constant table that ties a protocol key to its line settings, device names and driver
 * class name, and turns a record into a driver object. A caller finds a record by key or entry
 * name; CreateDriver then looks up the class name in a registry, creates the object and gives it
 * the record. The table needs no lock, while the registry changes at run time and is guarded by
 * its mutex. The two meet only through the class name, so a record can exist without its driver,
 * and a class must be registered before CreateDriver can use it.
 */
#include "comm/protocol_table.h"

#include <map>
#include <mutex>

#include "core/text_compare.h"
#include "comm/admin_item.h"
#include "core/trace.h"

namespace {

// The registered driver classes by name. Function-local so that drivers registering at static
// initialisation find it constructed.
struct DriverRegistry
{
    // Taken by the functions that use the map, for one operation at a time. It is not recursive:
    // code running under it must not call the register, unregister or find functions, or it would
    // block itself.
    std::mutex lock;
    // The key is a copy of the class name, the value a pointer to a descriptor that the registry
    // does not own, so a class has to be unregistered before its descriptor goes away. std::less<>
    // lets find take a string_view or a C string without building a std::string first. Names are
    // compared with case, unlike protocol keys.
    std::map<std::string, const CRuntimeClass*, std::less<>> classes;
};

// Returns the same object on each call. The reference brings no protection with it: the caller has
// to take the lock before touching classes.
DriverRegistry& Drivers()
{
    // Constructed on the first call, which the language makes thread-safe. A static object whose
    // constructor registers a driver is finished after the registry and therefore destroyed before
    // it, so its destructor can still unregister.
    static DriverRegistry registry;
    return registry;
}

}  // namespace

// Columns: category, title, key, default settings, device lines, flags, driver class,
// settings dialog, layers dialog, maximum count.
const SSerialProtocolInfo SerialProtocolTable[kSerialProtocolCount + 1] = {
    {eProtocolCategory_Other, "CommTrace", "CommTrace", "115200,N,8,1", "TQZ\rCommTrace", 0, "CSerial_Trace", nullptr, nullptr, 0},
    {eProtocolCategory_Gadgets, "Gadget - Snell & Wilcox RollCall", "Snell&Wilcox", "38400,N,8,1", "Snell & Wilcox\rRollCall Interface", 0, "CSerial_Special", nullptr, nullptr, 0},
    {eProtocolCategory_Gadgets, "Gadget - Vistek DARTnet", "Vistek", "38400,N,8,1", "Vistek\rDARTnet Interface", 0, "CSerial_Special", nullptr, nullptr, 0},
    {eProtocolCategory_S101Bus, "TQZ S101.2 Bus - (Bedienteile etc.)", "ConsoleBus", "115200,N,8,1", "TQZ\rS101.2 Device Bus", kProtocolFlag_PortBound, "CSerial_S101_BusMaster", "CDialog_CommPorts_QW15xx", nullptr, 0},
    {eProtocolCategory_UMDs, "Splitter - Sony BKSI-9100", "Sony-BKSI-9100", "38400,O,8,1", "Sony\rBKSI-9100 - Nine Way Splitter\n", kProtocolFlag_PortBound | kProtocolFlag_Bit30, "CSerial_Sony_BKSI9100", "CDialog_CommPorts_SonyBKSI9100", nullptr, 0},
    {eProtocolCategory_UMDs, "Splitter - BARCO - Durarer II", "Barco-Durarer", "4800,N,8,1", "BARCO\rDurarer - Quard Splitter\n", kProtocolFlag_PortBound | kProtocolFlag_Bit30, "CSerial_UMD_BarcoDurarer", "CDialog_CommPorts_BarcoDurarer", nullptr, 0},
    {eProtocolCategory_UMDs, "Splitter - Zandar DMX-16 - Monitor", "Zandar-DMX16", "9600,N,8,1", "Zandar\rDMX16 - 16 Way Splitter\n", kProtocolFlag_PortBound, "CSerial_UMD_Zandar_DMX16", "CDialog_CommPorts_ZandarDMX16", nullptr, 0},
    {eProtocolCategory_UMDs, "UMDs - ProBel", "ProBel-UMDs", "38400,E,8,1", "ProBel\rUMDs\n", kProtocolFlag_PortBound, "CSerial_UMD_Probel", "CDialog_CommPorts_ProBel_UMDs", nullptr, 127},
    {eProtocolCategory_Other, "Bus - pro-bel", "Label-Exchange", "115200,N,8,1", "TQZ\rLabel Exchange\n", kProtocolFlag_PortBound, "CSerial_UMD_LabelExchange", "CDialog_CommPorts_LabelExchange", nullptr, 2048},
    {eProtocolCategory_UMDs, "Label - Stagetec", "Stagetec-Labels", "38400,N,8,1", "Stagetec\rLabel-Transfer\nThomson\rJupiter Label-Transfer (ASCII Index)\n", kProtocolFlag_PortBound, "CSerial_UMD_JupiterAscii", "CDialog_CommPorts_LabelExchange", nullptr, 2048},
    {eProtocolCategory_UMDs, "Label - Jupiter", "Jupiter-Labels", "38400,N,8,1", "Thomson\rJupiter Label-Transfer (Binary Index)\n", kProtocolFlag_PortBound, "CSerial_UMD_JupiterBinary", "CDialog_CommPorts_LabelExchange", nullptr, 2048},
    {eProtocolCategory_UMDs, "UMDs - TSL", "TSL-UMDs", "38400,E,8,1", "TSL\rUMD Protocol V3.1\nEvertz\rTSL UMD Protocol V3.1\nTamuz\rQV4VGA (TSL UMD Protocol V3.1)\n", kProtocolFlag_PortBound, "CSerial_UMD_TSL31", "CDialog_CommPorts_LabelExchange", nullptr, 127},
    {eProtocolCategory_UMDs, "TVLogic", "TVLogic-UMDs", "19200,N,8,1", "TVLogic\rUMD Protocol\n", kProtocolFlag_PortBound, "CSerial_UMD_TVLogic", "CDialog_CommPorts_LabelExchange", nullptr, 16},
    {eProtocolCategory_Other, "GPI - TSL 3.1", "TSL31-GPIs", "38400,E,8,1", "TSL\rUMD Protocol V3.1 (GPI Emulation)", kProtocolFlag_PortBound, "CSerial_GPIO_TSL31", nullptr, nullptr, 0},
    {eProtocolCategory_UMDs, "UMD - TSL 4.0", "TSL-40-UMDs", "38400,E,8,1", "TSL\rUMD Protocol V4.0\n", kProtocolFlag_PortBound, "CSerial_UMD_TSL40", "CDialog_CommPorts_LabelExchange", nullptr, 127},
    {eProtocolCategory_UMDs, "UMD - TSL 5.0", "TSL-50-UMDs", "38400,E,8,1", "TSL\rUMD Protocol V5.0\n", kProtocolFlag_PortBound, "CSerial_UMD_TSL50", "CDialog_CommPorts_LabelExchange", nullptr, 1024},
    {eProtocolCategory_UMDs, "UMDs - TSL", "AMAZONE-UMDs", "38400,E,8,1", "Amazon\rAmazon UMD Protocol V1.00\n", kProtocolFlag_PortBound, "CSerial_UMD_Amazon", "CDialog_CommPorts_LabelExchange", nullptr, 127},
    {eProtocolCategory_UMDs, "UMDs - TSL", "ZProtocol-UMDs", "38400,N,8,1", "Thomson\rUMD Protocol V2.04 (Z-Protocol, Hex)\nGrass Valley Group\rUMD Protocol V2.04 (Z-Protocol)\n", kProtocolFlag_PortBound, "CSerial_UMD_ZProtocol", "CDialog_CommPorts_LabelExchange", nullptr, 256},
    {eProtocolCategory_UMDs, "ZProtocol - Netia", "ZProtocol-UMDs-Netia", "38400,N,8,1", "Netia\rUMD Protocol (Z-Protocol, \"Netia Nodal\")\n", kProtocolFlag_PortBound, "CSerial_UMD_ZProtocol_Netia", "CDialog_CommPorts_LabelExchange", nullptr, 256},
    {eProtocolCategory_Other, "TSL - Tally", "TSL-Tally", "38400,E,8,1", "TSL\rTally (V1.1)", kProtocolFlag_PortBound, "CSerial_Tally_TSL", nullptr, nullptr, 127},
    {eProtocolCategory_XSwitches, "XSwitch - Camera Talkback Controller", "CTP-CameraTalkbackController", "38400,E,8,1", "CTP Systems\rCamera Talkback Controller", kProtocolFlag_PortBound, "CSerial_GPIO_CTP", nullptr, nullptr, 0},
    {eProtocolCategory_UMDs, "UMDs - Miranda Tango", "Tango-UMDs", "38400,E,8,1", "Miranda\rTango\n", kProtocolFlag_PortBound, "CSerial_UMD_Tango", "CDialog_CommPorts_TSL_UMDs", nullptr, 127},
    {eProtocolCategory_UMDs, "Mnemonics - Thomson IdentXBar", "IdentXBar", "38400,N,8,1", "Thomson\rIDENT XBAR\n", kProtocolFlag_PortBound, "CSerial_UMD_IdentXBar", "CDialog_CommPorts_Generic_UMDs", nullptr, 127},
    {eProtocolCategory_UMDs, "Mnemonics - BARCO HydraWall", "BarcoHydra", "38400,N,8,1", "BARCO\rHydraWall\n", kProtocolFlag_PortBound, "CSerial_UMD_BarcoHydra", "CDialog_CommPorts_Generic_UMDs", nullptr, 127},
    {eProtocolCategory_UMDs, "Mnemonics - ImageVideo", "ImageVideo", "38400,N,8,1", "Evertz\rImageVideo Protocol\n", kProtocolFlag_PortBound, "CSerial_UMD_ImageVideo", "CDialog_CommPorts_LabelExchange", nullptr, 256},
    {eProtocolCategory_UMDs, "UMD - Penta (ImageVideo)", "ImageVideo-Penta", "38400,N,8,1", "Penta\rHD2Line Gold Series (ImageVideo Protocol)\n", kProtocolFlag_PortBound, "CSerial_UMD_ImageVideo_Penta", "CDialog_CommPorts_LabelExchange", nullptr, 256},
    {eProtocolCategory_UMDs, "UMD - Harris (ImageVideo)", "ImageVideo-Harris", "38400,N,8,1", "Harris\rImageVideo Protocol\n", kProtocolFlag_PortBound, "CSerial_UMD_ImageVideo_Harris", "CDialog_CommPorts_LabelExchange", nullptr, 1024},
    {eProtocolCategory_UMDs, "VTS - IMD/Tally", "VTS", "38400,N,8,1", "VTS\rVTS IMD/Tally Protocol\nPenta\rHD2Line (VTS Protocol)\n", kProtocolFlag_PortBound, "CSerial_UMD_VTS", "CDialog_CommPorts_Generic_UMDsWithUnits", nullptr, 16},
    {eProtocolCategory_UMDs, "Mnemonics - Zandar", "Zandar-Z-Protocol", "38400,N,8,1", "Zandar\rZ-Protocol\n", kProtocolFlag_PortBound, "CSerial_UMD_Zandar", "CDialog_CommPorts_Generic_UMDs", nullptr, 127},
    {eProtocolCategory_UMDs, "Mnemonics - Marshall", "Marshall-MCP12", "57600,N,8,1", "Marshall\rMCP 1.2\n", kProtocolFlag_PortBound, "CSerial_UMD_Marshall", "CDialog_CommPorts_Generic_UMDs", nullptr, 127},
    {eProtocolCategory_UMDs, "Splitter - Axon HQW09", "Axon-HQW09", "38400,E,8,1", "Axon\rHQW09 Quad Split\n", kProtocolFlag_PortBound | kProtocolFlag_Bit30 | kProtocolFlag_Virtual, "CSerial_UMD_Axon", "CDialog_CommPorts_Axon_Splitter", nullptr, 4},
    {eProtocolCategory_XSwitches, "X-Switch-Sandar", "X-Switch-Sandar", "9600,O,7,1", "Sandar\rGeneric X-Switch\n", kProtocolFlag_PortBound, "CSerial_XSwitch_Sandar", "CDialog_CommPorts_XSwitch", nullptr, 8},
    {eProtocolCategory_XSwitches, "XSwitch - Leitch", "X-Switch-Leitch", "9600,N,8,1", "Leitch\rGeneric X-Switch\nHarris\rGeneric X-Switch (Leitch)\n", kProtocolFlag_PortBound | kProtocolFlag_LayerLocal, "CSerial_XSwitch_Leitch", "CDialog_CommPorts_XSwitch", nullptr, 16},
    {eProtocolCategory_XSwitches, "XSwitch - Leitch", "X-Switch-Apcon", "9600,N,8,1", "Apcon\rGeneric X-Switch (CLI3 v2.50)\n", kProtocolFlag_PortBound, "CSerial_XSwitch_MultiDyne_CLI", "CDialog_CommPorts_XSwitch", nullptr, 1},
    {eProtocolCategory_XSwitches, "X-Switch-Z-Protocol", "X-Switch-Z-Protocol", "38400,N,8,1", "...protocols\rZ-Protocol\nThomson\rJupiter ASCII (Z-Protocol)\nGrass Valley Group\rJupiter ASCII (Z-Protocol)\n", kProtocolFlag_PortBound | kProtocolFlag_LayerLocal, "CSerial_XSwitch_ZProtocol", "CDialog_CommPorts_XSwitch", nullptr, 5},
    {eProtocolCategory_XSwitches, "X-Switch-EsSwitch-Protocol", "X-Switch-EsSwitch-Protocol", "38400,N,8,1", "Thomson\rESswitch-Protocol (Inbound)\n", kProtocolFlag_PortBound, "CSerial_XSwitch_EsSwitch", "CDialog_CommPorts_XSwitch", nullptr, 5},
    {eProtocolCategory_XSwitches, "XSwitch - Datatek D-2800 Series", "X-Switch-Datatek", "9600,N,8,1", "Datatek\rD-2800 Series\n", kProtocolFlag_PortBound, "CSerial_XSwitch_Datatek", "CDialog_CommPorts_XSwitch", nullptr, 8},
    {eProtocolCategory_XSwitches, "X-Switch-SMS7000", "X-Switch-SMS7000", "9600,N,8,1", "Grass Valley Group\rSeries 7000 Controller\n", kProtocolFlag_PortBound | kProtocolFlag_LayerLocal, "CSerial_XSwitch_SMS7000_Native", "CDialog_CommPorts_XSwitch", nullptr, 8},
    {eProtocolCategory_XSwitches, "X-Switch-SMS7000NPi", "X-Switch-SMS7000NPi", "9600,N,8,1", "Grass Valley Group\rBasic Native Protocol (Inbound)\n", kProtocolFlag_PortBound, "CSerial_XSwitch_GVG_BasicNative_Inbound", "CDialog_CommPorts_XSwitch", nullptr, 8},
    {eProtocolCategory_XSwitches, "XSwitch - GVG Performer", "X-Switch-GVG-Performer", "38400,N,8,1", "Grass Valley Group\rPerformer\n", kProtocolFlag_PortBound, "CSerial_XSwitch_GVG_Performer", "CDialog_CommPorts_XSwitch", nullptr, 8},
    {eProtocolCategory_XSwitches, "X-Switch-GVG-TenXL-ASCII", "X-Switch-GVG-TenXL-ASCII", "38400,N,8,1", "Grass Valley Group\rGVG (TEN-XL ASCII)\nEvertz\rGVG (TEN-XL ASCII)\n", kProtocolFlag_PortBound, "CSerial_XSwitch_GVG_TenXL_ASCII", "CDialog_CommPorts_XSwitch", nullptr, 1},
    {eProtocolCategory_XSwitches, "X-Switch-Riedel-Artist-SMS7000", "X-Switch-Riedel-Artist-SMS7000", "19200,N,8,1", "Riedel\rArtist (Series 7000 Native Protocol)\n", kProtocolFlag_PortBound, "CSerial_XSwitch_SMS7000_RiedelArtist", "CDialog_CommPorts_XSwitch", nullptr, 1},
    {eProtocolCategory_XSwitches, "X-Switch-Novotronik", "X-Switch-Novotronik", "9600,N,8,1", "Novotronik\rGeneric X-Switch\n", kProtocolFlag_PortBound, "CSerial_XSwitch_Novotronik", "CDialog_CommPorts_XSwitch", nullptr, 1},
    {eProtocolCategory_Mixer, "X-Switch-Thomson-DD35", "X-Switch-Thomson-DD35", "38400,N,8,1", "Thomson\rDD-35 - X-Switch using ACOS\nThomson\rDD-Xten - X-Switch using ACOS\nThomson\rKayak - X-Switch using ACOS\nThomson\rKayenne - X-Switch using ACOS\n", kProtocolFlag_PortBound, "CSerial_XSwitch_Thomson_ACOS", "CDialog_CommPorts_Mixer_GVG_ACOS", nullptr, 1},
    {eProtocolCategory_XSwitches, "X-Switch-Sony-V6464", "X-Switch-Sony-V6464", "38400,E,8,1", "Sony\rDVS-V6464M - Digital Video Routing Switcher\nSony\rDVS-128 - Digital Video Routing Switcher\nSony\rBVS-V1212 - Analog Video Routing Switcher\n", kProtocolFlag_PortBound, "CSerial_XSwitch_Sony_V6464", "CDialog_CommPorts_XSwitch", nullptr, 1},
    {eProtocolCategory_XSwitches, "X-Switch-Thomson-SC400", "X-Switch-Thomson-SC400", "9600,N,8,1", "Thomson\rJupiter ASCII - SC400 X-Switch\n", kProtocolFlag_PortBound, "CSerial_XSwitch_Thomson_SC400", "CDialog_CommPorts_XSwitch", nullptr, 7},
    {eProtocolCategory_XSwitches, "XSwitch - Kramer VS-1604", "X-Switch-Kramer-VS1604", "9600,N,8,1", "Kramer\rVS1604 - Generic X-Switch\n", kProtocolFlag_PortBound, "CSerial_XSwitch_Kramer_VS1604", "CDialog_CommPorts_XSwitch", nullptr, 2},
    {eProtocolCategory_XSwitches, "XSwitch - ETL", "X-Switch-ETL", "9600,N,8,1", "ETL\rGeneric X-Switch\n", kProtocolFlag_PortBound, "CSerial_XSwitch_ETL", "CDialog_CommPorts_XSwitch", nullptr, 1},
    {eProtocolCategory_XSwitches, "X-Switch-NTI", "X-Switch-NTI", "9600,N,8,1", "NTI\rVEEMUX Series\nNTI\rSM-nXm-15V-LCD\n", kProtocolFlag_PortBound, "CSerial_XSwitch_NTI", "CDialog_CommPorts_XSwitch", nullptr, 1},
    {eProtocolCategory_XSwitches, "X-Switch-StageTec", "X-Switch-StageTec", "38400,N,8,1", "StageTec\rNexus Matrix4\n", kProtocolFlag_PortBound, "CSerial_XSwitch_StageTec_Matrix4", "CDialog_CommPorts_XSwitch", nullptr, 1},
    {eProtocolCategory_XSwitches, "XSwitch - nVision", "X-Switch-nVision-tcpip", "38400,N,8,1", "nVision\rnVision (TCP/IP)\nMiranda\rnVision (TCP/IP)\n", kProtocolFlag_PortBound | kProtocolFlag_Bit28, "CSerial_XSwitch_nVision", "CDialog_CommPorts_XSwitch", nullptr, 251},
    {eProtocolCategory_XSwitches, "X-Switch-nVision-NV9000-tcpip", "X-Switch-nVision-NV9000-tcpip", "38400,N,8,1", "nVision\rnVision NV9000 (TCP/IP)\nMiranda\rnVision NV9000 (TCP/IP)\n", kProtocolFlag_PortBound | kProtocolFlag_Bit28, "CSerial_XSwitch_NV9000", "CDialog_CommPorts_XSwitch", nullptr, 251},
    {eProtocolCategory_XSwitches, "X-Switch-StageTec-Matrix5", "X-Switch-StageTec-Matrix5", "38400,N,8,1", "StageTec\rNexus Matrix5\n", kProtocolFlag_PortBound, "CSerial_XSwitch_StageTec_Matrix5", "CDialog_CommPorts_XSwitch", nullptr, 1},
    {eProtocolCategory_Mixer, "XSwitch - Kalypso", "X-Switch-Kalypso", "76800,N,8,1", "Grass Valley Group\rKalypso - X-Switch\n", kProtocolFlag_PortBound, "CSerial_XSwitch_Kalypso", "CDialog_CommPorts_XSwitch", nullptr, 1},
    {eProtocolCategory_XSwitches, "X-Switch-MetaWave", "X-Switch-MetaWave", "38400,E,8,1", "MetaWave\rpro-bel SW-P-02\n", kProtocolFlag_PortBound | kProtocolFlag_LayerLocal, "CSerial_XSwitch_probel_P02", "CDialog_CommPorts_XSwitch", nullptr, 1},
    {eProtocolCategory_XSwitches, "X-Switch-NorvNove17p1", "X-Switch-NorvNove17p1", "38400,E,8,1", "Norv\rNova17 (kpf)\n", kProtocolFlag_PortBound | kProtocolFlag_Bit28, "CSerial_XSwitch_Norv_Nova17p1", "CDialog_CommPorts_XSwitch", nullptr, 1},
    {eProtocolCategory_XSwitches, "X-Switch-probel-P02", "X-Switch-probel-P02", "38400,E,8,1", "Quartz\rpro-bel SW-P-02\npro-bel\rpro-bel SW-P-02\n...protocols\rpro-bel SW-P-02\n", kProtocolFlag_PortBound | kProtocolFlag_LayerLocal, "CSerial_XSwitch_probel_P02", "CDialog_CommPorts_XSwitch", "CDialog_XSwitchLayers_swp02", 1},
    {eProtocolCategory_XSwitches, "X-Switch-probel-P08", "X-Switch-probel-P08", "38400,E,8,1", "pro-bel\rpro-bel SW-P-08\n...protocols\rpro-bel SW-P-08\n", kProtocolFlag_PortBound | kProtocolFlag_LayerLocal, "CSerial_XSwitch_probel_P08", "CDialog_CommPorts_XSwitch", nullptr, 16},
    {eProtocolCategory_XSwitches, "X-Switch-Klotz-D-Series", "X-Switch-Klotz-D-Series", "38400,E,8,1", "Klotz\rKlotz D-Series\n", kProtocolFlag_PortBound | kProtocolFlag_LayerLocal | kProtocolFlag_AllLayersLocal, "CSerial_XSwitch_Klotz_DSeries", "CDialog_CommPorts_XSwitch", nullptr, 16},
    {eProtocolCategory_XSwitches, "XSwitch - PESA P1N", "X-Switch-Pesa-P1N", "38400,E,8,1", "PESA\rPESA P1N\n", kProtocolFlag_PortBound, "CSerial_XSwitch_Pesa_P1N", "CDialog_CommPorts_XSwitch", nullptr, 32},
    {eProtocolCategory_XSwitches, "XSwitch - Studer Route6000", "X-Switch-probel-P08x", "38400,E,8,1", "Studer\rRoute6000\n", kProtocolFlag_PortBound | kProtocolFlag_LayerLocal, "CSerial_XSwitch_probel_P08x", "CDialog_CommPorts_XSwitch", nullptr, 16},
    {eProtocolCategory_XSwitches, "X-Switch-Network", "X-Switch-Network", "19200,N,8,1", "Network\rGeneric X-Switch\nNevion\rGeneric X-Switch\nThomson\rTriton BAS 6464 - Stereo Audio Router\n", kProtocolFlag_PortBound, "CSerial_XSwitch_Network", "CDialog_CommPorts_XSwitch", "CDialog_XSwitchLayers_Network", 8},
    {eProtocolCategory_XSwitches, "XSwitch - Network VikinX", "X-Switch-NetworkVikinX", "19200,N,8,1", "Nevion\rVikinX\nNetwork\rVikinX\n", kProtocolFlag_PortBound, "CSerial_XSwitch_Network_VikinX", "CDialog_CommPorts_XSwitch", nullptr, 16},
    {eProtocolCategory_Mixer, "X-Switch-Norv", "X-Switch-Norv", "38400,N,8,1", "Norv\rmc² 80/82 Serial Protocol\n", kProtocolFlag_PortBound, "CSerial_XSwitch_Norv", "CDialog_CommPorts_XSwitch", nullptr, 1},
    {eProtocolCategory_XSwitches, "X-Switch-Norv-Mnopl", "X-Switch-Norv-Mnopl", "38400,N,8,1", "Norv\rmc² HD Core\nNorv\rNova 73\n", kProtocolFlag_PortBound, "CSerial_XSwitch_Norv_Mnopl", "CDialog_CommPorts_XSwitch", nullptr, 1},
    {eProtocolCategory_XSwitches, "XSwitch - Quartz Native", "X-Switch-QuartzNative", "38400,N,8,1", "Quartz\rtype 1 (Quartz Native)\nEvertz\rXenon (type 1 - Quartz Native)\nEvertz\rEQX (type 1 - Quartz Native)\n", kProtocolFlag_PortBound, "CSerial_XSwitch_Quartz_Native", "CDialog_CommPorts_XSwitch", nullptr, 16},
    {eProtocolCategory_XSwitches, "XSwitch - Evertz Symphony", "X-Switch-EvertzSymphony", "38400,N,8,1", "Evertz\rSymphony (V01, 2008-06-17)\n", kProtocolFlag_PortBound | kProtocolFlag_LayerLocal, "CSerial_XSwitch_Evertz_Symphony", "CDialog_CommPorts_XSwitch", nullptr, 2},
    {eProtocolCategory_XSwitches, "XSwitch - Quartz Native Router Emulation", "X-Switch-QuartzNative-Local", "38400,N,8,1", "Quartz\rtype 1 (Quartz Native) Router Emulation\nOmnibus\rAutomation (type 1 - Quartz Native)\n", kProtocolFlag_PortBound, "CSerial_XSwitch_Quartz_Native_Local", "CDialog_CommPorts_XSwitch", nullptr, 16},
    {eProtocolCategory_XSwitches, "X-Switch-NorvNova17", "X-Switch-NorvNova17", "38400,N,8,1", "Norv\rNova17\n", kProtocolFlag_PortBound, "CSerial_XSwitch_Norv_Nova17", "CDialog_CommPorts_XSwitch", nullptr, 1},
    {eProtocolCategory_XSwitches, "X-Switch-Studer-TDM56", "X-Switch-Studer-TDM56", "9600,N,8,1", "Studer\rTDM56 - X-Switch", kProtocolFlag_PortBound, "CSerial_XSwitch_Studer_TDM56", "CDialog_CommPorts_XSwitch", nullptr, 1},
    {eProtocolCategory_XSwitches, "X-Switch-Pesa-Perc2", "X-Switch-Pesa-Perc2", "", "PESA\rPerc2 - X-Switch", kProtocolFlag_PortBound, "CSerial_XSwitch_Pesa_Perc2", "CDialog_CommPorts_XSwitch", nullptr, 16},
    {eProtocolCategory_XSwitches, "X-Switch-Pesa-Perc2-Physical-Video", "X-Switch-Pesa-Perc2-Physical-Video", "", "PESA\rPerc2 - X-Switch (Direct Video-Router Control)", kProtocolFlag_PortBound, "CSerial_XSwitch_Pesa_Perc2PhysicalVideo", "CDialog_CommPorts_XSwitch", nullptr, 1},
    {eProtocolCategory_XSwitches, "X-Switch-Pesa-Perc2-Physical", "X-Switch-Pesa-Perc2-Physical", "", "PESA\rPerc2 - X-Switch (Direct Router Control)", kProtocolFlag_PortBound, "CSerial_XSwitch_Pesa_Perc2Physical", "CDialog_CommPorts_XSwitch", nullptr, 1},
    {eProtocolCategory_XSwitches, "XSwitch - Harris LRC Protocol", "X-Switch-Harris-LRC", "", "Harris\rLRC - X-Switch (LRC Protocol)\n", kProtocolFlag_PortBound, "CSerial_XSwitch_Harris_LRC", "CDialog_CommPorts_XSwitch", nullptr, 16},
    {eProtocolCategory_Mixer, "X-Switch-Studer-ARMI", "X-Switch-Studer-ARMI", "115200,N,8,1", "Studer\rX-Switch (ARMI Protocol)", kProtocolFlag_PortBound, "CSerial_XSwitch_Studer_ARMI", "CDialog_CommPorts_XSwitch", nullptr, 1},
    {eProtocolCategory_Mixer, "X-Switch-Studer-FramedARMI", "X-Switch-Studer-FramedARMI", "115200,N,8,1", "Studer\rX-Switch (Framed ARMI Protocol)", kProtocolFlag_PortBound, "CSerial_XSwitch_Studer_FramedARMI", "CDialog_CommPorts_XSwitch", nullptr, 1},
    {eProtocolCategory_XSwitches, "XSwitch - Dummy Feedback", "X-Switch-Dummy", "115200,N,8,1", "TQZ\rDummy X-Switch", kProtocolFlag_PortBound | kProtocolFlag_Virtual, "CSerial_XSwitch_Dummy", "CDialog_CommPorts_XSwitch", "CDialog_XSwitchLayers_Dummy", 64},
    {eProtocolCategory_S101Bus, "TQZ UMD Bus", "UMD-Bus", "115200,N,8,2", "TQZ\rUMD Bus", kProtocolFlag_PortBound, "CSerial_UMD_TQZ", "CDialog_CommPorts_UMDs", nullptr, 0},
    {eProtocolCategory_Mixer, "Tally - Kalypso", "Tally-Kalypso-Contribution", "76800,N,8,1", "Grass Valley Group\rKalypso - Contribution Tally\nGrass Valley Group\rZodiak - Contribution Tally", kProtocolFlag_PortBound, "CSerial_Tally_Kalypso", "CDialog_CommPorts_Kalypso_TallyContribution", nullptr, 0},
    {eProtocolCategory_Mixer, "Tally - Grass Valley - Kayenne", "Tally-Kayenne-Contribution", "76800,N,8,1", "Grass Valley Group\rKayenne - Contribution Tally", kProtocolFlag_PortBound, "CSerial_Tally_Kayenne", "CDialog_CommPorts_Kalypso_TallyContribution", nullptr, 0},
    {eProtocolCategory_Mixer, "Tally - Kahuna", "Tally-Kahuna-Contribution", "76800,N,8,1", "Snell & Wilcox\rKahuna - Contribution Tally", kProtocolFlag_PortBound, "CSerial_Tally_Kahuna", "CDialog_CommPorts_Kalypso_TallyContribution", nullptr, 0},
    {eProtocolCategory_Mixer, "Tally - Kahuna 360", "Tally-Kahuna360", "76800,N,8,1", "Snell & Wilcox\rKahuna 360 - Tally", kProtocolFlag_PortBound, "CSerial_Tally_Kahuna360", "CDialog_CommPorts_Kahuna360_Tally", nullptr, 0},
    {eProtocolCategory_Mixer, "GVG Ethernet Tally", "GVG-Ethernet-Tally", "", "Grass Valley Group\rEthernet - Tally", kProtocolFlag_PortBound, "CSerial_Tally_GVG_EthernetTally", "CDialog_CommPorts_GVG_EthernetTally", nullptr, 0},
    {eProtocolCategory_Mixer, "Tally - Thomson - DD35 (MI-3040)", "Tally-Thomson-DD35", "38400,E,8,2", "Thomson\rDD35 - Tally", kProtocolFlag_PortBound, "CSerial_Tally_DD35", "CDialog_CommPorts_Thomson_MI3040", nullptr, 0},
    {eProtocolCategory_Mixer, "Mixer - Sony DVS-9000", "Tally-Sony-DVS", "38400,O,8,1", "Sony\rDVS-9000 - Tally via Editor Port\nSony\rMVS-8000 - Tally via Editor Port\nSony\rMVS-7000 - Tally via Editor Port", kProtocolFlag_PortBound, "CSerial_Tally_Sony", "CDialog_CommPorts_Sony_Tally", nullptr, 0},
    {eProtocolCategory_Mixer, "X-Switch-Thomson-MPK", "X-Switch-Thomson-MPK", "38400,E,8,2", "Thomson\rDD10 - MPK AUX-Panel Simulator\nThomson\rDD20 - MPK AUX-Panel Simulator\nThomson\rDD30 - MPK AUX-Panel Simulator\n", kProtocolFlag_PortBound, "CSerial_XSwitch_Thomson_MPK", "CDialog_CommPorts_Thomson_MPK", nullptr, 0},
    {eProtocolCategory_Mixer, "Sony-S-Bus", "Sony-S-Bus", "76800,N,8,1", "Sony\rS-Bus Protocol via ROT16\n", kProtocolFlag_PortBound, "CSerial_XSwitch_Sony_sBus", "CDialog_CommPorts_Mixer_SonySBus", nullptr, 0},
    {eProtocolCategory_XSwitches, "XSwitch - Sony SBus Routers", "Sony-S-Bus-Router", "38400,E,8,1", "Sony\rS-Bus Protocol via ROT16 (Routers)\n", kProtocolFlag_PortBound | kProtocolFlag_LayerLocal, "CSerial_XSwitch_Sony_sBus_Router", "CDialog_CommPorts_XSwitch", nullptr, 8},
    {eProtocolCategory_Gadgets, "McCurdy RG-500", "McCurdy-RG500", "38400,N,8,1", "McCurdy\rRG-500\n", kProtocolFlag_PortBound, "CSerial_Gadget_RG500", nullptr, nullptr, 0},
    {eProtocolCategory_Gadgets, "Ross Audio Protocol", "Ross-RAP", "115200,O,8,1", "Ross\rRAP v1.01\n", kProtocolFlag_PortBound, "CSerial_Gadget_RossRAP", nullptr, nullptr, 0},
    {eProtocolCategory_Other, "Ross Furio Protocol", "Ross-Furio", "115200,O,8,1", "Ross\rFurio (minimal Tally)\n", kProtocolFlag_PortBound, "CSerial_GPIO_RossFurio", nullptr, nullptr, 0},
    {eProtocolCategory_Gadgets, "FOM - ControlBox", "FOM-ControlBox", "38400,N,8,1", "FOM\rFOM-ControlBox\n", kProtocolFlag_PortBound, "CSerial_Gadget_FomControlBox", nullptr, nullptr, 0},
    {eProtocolCategory_Gadgets, "Gadget Connector", "Gadget-Connector", "38400,N,8,1", "TQZ\rGadget Connector (EmBER, Ember+)\n", kProtocolFlag_PortBound, "CSerial_XSwitch_GadgetConnector", "CDialog_CommPorts_Ember", nullptr, 64},
    {eProtocolCategory_Gadgets, "Axon Gadgets", "Gadget-Connector-Axon", "38400,N,8,1", "Axon\rGadget Connector", kProtocolFlag_Virtual, "CSerial_Axon_Listener", "CDialog_CommPorts_Axon_Frames", nullptr, 0},
    {eProtocolCategory_Other, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0},
};

// Gives the group title for a category. The result is a string literal: it stays valid for the
// whole run and must not be freed.
const char* GetProtocolCategoryName(EProtocolCategory category)
{
    // There is no default label, so a compiler that checks switches over enums can point out a new
    // enumerator that has no title yet.
    switch (category) {
    // The category is a column of its own and does not follow from the key. X-Switch-Kalypso and
    // X-Switch-Norv, for example, are filed under Mixer and do not get this title.
    case eProtocolCategory_XSwitches: return "X-Switches";
    // Splitter rows such as Sony-BKSI-9100 and Axon-HQW09 share this category with the UMD rows,
    // hence the double title.
    case eProtocolCategory_UMDs: return "UMDs and Monitor Splitters";
    // UMD-Bus belongs here and not under UMDs, as its row carries this category.
    case eProtocolCategory_S101Bus: return "S101.2 Bus";
    case eProtocolCategory_Mixer: return "Mixer";
    // The end row of the table carries this category too, so the category alone cannot tell it
    // from a real record such as CommTrace.
    case eProtocolCategory_Other: return "Other";
    case eProtocolCategory_Gadgets: return "Gadgets";
    }
    // Reached by a value that is none of the enumerators above, for instance one cast from an
    // integer. The caller gets an empty string and never null, so it can print the result without
    // a check.
    return "";
}

// Splits deviceLines into pairs: a line feed ends a device, a carriage return divides its two
// parts. The text of TSL-UMDs gives three pairs, the first being "TSL" and "UMD Protocol V3.1".
// Order and repeats are kept, so X-Switch-Thomson-DD35 yields four pairs that start with
// "Thomson". The work is done anew on each call, and the strings in the result are copies.
std::vector<std::pair<std::string, std::string>> SSerialProtocolInfo::GetDevices() const
{
    std::vector<std::pair<std::string, std::string>> devices;
    // The end row has a null pointer here, and a string_view must not be built from null. Empty
    // text skips the loop and gives an empty result.
    std::string_view lines = deviceLines ? deviceLines : "";
    // lines holds the text still to be read. Each pass removes at least the line feed it found or
    // empties the view, so the loop comes to an end.
    while (!lines.empty()) {
        size_t end = lines.find('\n');
        // Without a line feed, end is npos and substr takes all that is left. That is how
        // "TQZ\rCommTrace", which has no closing line feed, still gives its one device.
        std::string_view line = lines.substr(0, end);
        // The view has to move on before the test for an empty line, or the continue there would
        // meet the same text again without end. npos is handled apart because npos + 1 wraps to 0
        // and would start the text over. If the line feed is the last character, end + 1 equals
        // the length, which substr accepts, and the remainder is empty.
        lines = end == std::string_view::npos ? std::string_view() : lines.substr(end + 1);
        // A leading line feed or two in a row leave an empty line, which is not a device. The
        // closing line feed that many rows have does not come this far, as the loop ends first.
        if (line.empty())
            continue;
        // Only the first carriage return divides; a later one would stay in the second part. In
        // "Thomson\rIDENT XBAR" it is at 7, so characters 0 to 6 form "Thomson" and the text from
        // 8 on is "IDENT XBAR".
        size_t cr = line.find('\r');
        // A line without a divider is kept whole as the first part, so a caller has to expect an
        // empty second string.
        if (cr == std::string_view::npos)
            devices.emplace_back(std::string(line), std::string());
        else
            devices.emplace_back(std::string(line.substr(0, cr)), std::string(line.substr(cr + 1)));
    }
    return devices;
}

std::span<const SSerialProtocolInfo> GetSerialProtocols()
{
    // The array has one row more than the count, and the span leaves that end row out, so a loop
    // over it can read key and driverClass without asking IsEnd. A new row needs
    // kSerialProtocolCount raised by one: with the old value the initialiser has too many rows and
    // does not compile, while a value that is too high leaves unfilled rows inside the span.
    return {SerialProtocolTable, kSerialProtocolCount};
}

// Returns the first match from the top, so a key entered twice would hide the later row. The
// pointer leads into the constant table: it stays valid for the whole run and is not the caller's
// to delete.
const SSerialProtocolInfo* FindProtocol(std::string_view key)
{
    // The walk is ended by the end row and not by a count, so that row has to stay last. IsEnd
    // must be asked before the key is read, because the key is null there.
    for (const SSerialProtocolInfo* record = SerialProtocolTable; !record->IsEnd(); ++record)
        if (EqualsNoCase(record->key, key))
            return record;
    return nullptr;
}

// Finds the record for a name that may carry more text after the key, as in "TSL-UMDs 2". An
// unknown key gives null, as in FindProtocol.
const SSerialProtocolInfo* FindProtocolForEntry(std::string_view keyName)
{
    // In "TSL-UMDs 2" the space is at 8, which leaves "TSL-UMDs". Without a space find returns
    // npos and substr keeps the whole name. This relies on the keys in the table having no spaces;
    // a new key with one could not be found this way. A name that begins with a space leaves an
    // empty key.
    return FindProtocol(keyName.substr(0, keyName.find(' ')));
}

// Makes a driver class available under its runtime class name, which has to match the driver class
// column exactly for a record to use it. True means that this class is in the registry afterwards,
// whether it was added now or before; false means that it is unfit or that another class holds the
// name.
bool RegisterDriverClass(const CRuntimeClass* driverClass)
{
    // The null test must come first, since the others read the descriptor. A class without a
    // create function cannot be made by CreateObject, and one not derived from CSerial_AdminItem
    // would fail the cast in CreateDriver, so both are refused before they get into the map. None
    // of this touches the registry, so the lock is not needed yet.
    if (!driverClass || !driverClass->m_pfnCreateObject ||
        !driverClass->IsDerivedFrom(MV_RUNTIME_CLASS(CSerial_AdminItem)))
        return false;
    DriverRegistry& registry = Drivers();
    std::lock_guard guard(registry.lock);
    // emplace does not overwrite. If the name is taken, it refers to the existing entry and
    // inserted is false, so the first class to use a name keeps it.
    auto [it, inserted] = registry.classes.emplace(driverClass->m_lpszClassName, driverClass);
    // Registering the same descriptor again reports success and changes nothing. Repeats are not
    // counted: after two registrations a single UnregisterDriverClass removes the class.
    return inserted || it->second == driverClass;
}

// Stops further lookups of a class. Objects already created are not touched, and the records that
// name the class stay in the table; IsDriverAvailable simply returns false for them from then on.
bool UnregisterDriverClass(const CRuntimeClass* driverClass)
{
    if (!driverClass)
        return false;
    DriverRegistry& registry = Drivers();
    std::lock_guard guard(registry.lock);
    auto it = registry.classes.find(driverClass->m_lpszClassName);
    // The name alone is not enough. If a second class was refused because its name was taken,
    // unregistering it must not remove the first one, so the pointers are compared as well.
    if (it == registry.classes.end() || it->second != driverClass)
        return false;
    // The search and the erase share one lock, so no other thread can change the map in between
    // and leave the iterator invalid.
    registry.classes.erase(it);
    return true;
}

// Looks for the exact class name, with case, and returns null if no class is registered under it.
const CRuntimeClass* FindDriverClass(std::string_view className)
{
    DriverRegistry& registry = Drivers();
    // The lock covers the search only. Once the pointer is returned, another thread may unregister
    // the class, so a caller relies on the descriptor itself outliving its use.
    std::lock_guard guard(registry.lock);
    auto it = registry.classes.find(className);
    return it == registry.classes.end() ? nullptr : it->second;
}

// Tells whether CreateDriver would find a class for this record at the moment. Creation can still
// fail, and the class can be unregistered after the answer, so the result of CreateDriver has to
// be checked all the same.
bool IsDriverAvailable(const SSerialProtocolInfo& record)
{
    // IsEnd has to stand first: the end row has a null driverClass, and turning null into a
    // string_view is undefined.
    return !record.IsEnd() && FindDriverClass(record.driverClass) != nullptr;
}

// Makes a new driver object for a record and hands it to the caller, who owns it. The result is
// null for the end row, for a class that is not registered and for an object that could not be
// made or has the wrong type. Apart from the end row, these cases leave a trace line that tells
// them apart.
CSerial_AdminItem* CreateDriver(const SSerialProtocolInfo& record)
{
    if (record.IsEnd())
        return nullptr;
    // The registry lock is free again once this returns. The constructor that runs below may
    // therefore use the registry functions itself; with the mutex still held it would block.
    const CRuntimeClass* driverClass = FindDriverClass(record.driverClass);
    if (!driverClass) {
        // Both names are traced because the class alone does not identify the row: Snell&Wilcox
        // and Vistek both name CSerial_Special.
        TracePlain("  ~CF$$$~CG -------- CreateDriver %s: driver class %s is not available\v", record.key,
                   record.driverClass);
        return nullptr;
    }
    CObject* object = driverClass->CreateObject();
    // A null object stays null in the cast, and an object of another type becomes null, so the one
    // test below covers both failures.
    auto* item = dynamic_cast<CSerial_AdminItem*>(object);
    if (!item) {
        // An object of the wrong type is known only through this pointer and would leak without
        // the delete. If nothing was created the pointer is null, and the delete does nothing.
        delete object;
        TracePlain("  ~CF$$$~CG -------- CreateDriver %s: %s could not be created\v", record.key,
                   record.driverClass);
        return nullptr;
    }
    // CreateObject takes no arguments, so the new object cannot know its row until this call, and
    // it must be made before the object is handed out. The class does not settle it:
    // CSerial_XSwitch_probel_P02 serves both X-Switch-MetaWave and X-Switch-probel-P02. The
    // address of the caller's record is passed on, and rows of the table stay valid for the whole
    // run, which a local copy of a record would not.
    item->SetProtocol(&record);
    return item;
}
