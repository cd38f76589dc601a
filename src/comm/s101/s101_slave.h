// CSerial_S101_Slave: the driver object of one device on an S101 bus, and the base of every
// device driver there (port server, GPIO box, proxies, panels). The bus master creates one per
// identified address and owns it; device types without a driver of their own get this class.
//
// The base keeps what every device shares: its identity (address, device number, type, version,
// name, hardware address or GUID, serial) and the key in the settings store derived from it
// ("Registered Devices\<identity>" below the application's key), typed access to the device's
// settings there, the send operations (through the master's transmit queue), the clock messages,
// the temperature report, the firmware transfer, the status GPI and the entry in the own Ember+
// tree.
//
// Identity: a hardware address is valid when none of its three 16-bit halves is 0 and they are
// not all 0xFFFF; a GUID when its four 32-bit words are neither all 0 nor all 0xFFFFFFFF. Without
// either the slave has no settings: it reads none and writes none.
//
// Firmware transfer (a 05 sub [data] to the device, a 85 sub [data] back):
//
//     idle --a 05 00 query; 85 00 class, an image fits--> start sent (1) --85 01--> begin sent (2)
//       --85 02--> blocks (5) --85 05 with the running CRC--> next block ... --image done-->
//       end sent (10) --85 0A: "Firmware Upload Complete..."--> idle
//     any failure (wrong CRC, a reply out of step) --> idle; offered again at the next query
//
// Threads: none of its own and no lock: the bus master calls every operation under its item
// lock (messages on I/O threads, ticks on the "Timer" thread). Work on the configuration takes a
// document reference.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "comm/s101/s101_message.h"
#include "gadgets/reflect_hub.h"

class CMatrix_Document;
class CSerial_S101_BusMaster;
class CmSignal;

class CSerial_S101_Slave : public CReflectTarget
{
public:
    /// Firmware transfer states.
    enum EFirmwareState : int32_t
    {
        eeFirmwareIdle = 0,
        eeFirmwareStartSent = 1,
        eeFirmwareBeginSent = 2,
        eeFirmwareBlockSent = 5,
        eeFirmwareEndSent = 10,
    };
    /// Firmware sub-commands (a 05 sub / a 85 sub).
    enum EFirmwareCommand : uint8_t
    {
        eeFirmwareQuery = 0x00,
        eeFirmwareStart = 0x01,
        eeFirmwareBegin = 0x02,
        eeFirmwareBlock = 0x05,
        eeFirmwareEnd = 0x0A,
        eeFirmwareFinish = 0x0B,
    };

    // Temperatures in 1/16 degree.
    static constexpr int32_t kNoTemperature = 999999;
    static constexpr int32_t kNoMinimum = 9999;
    static constexpr int32_t kNoMaximum = -9999;
    /// The parameter number of the temperature in the own Ember+ tree.
    static constexpr uint32_t kTemperatureParameter = 1;

    // Timers (ms).
    static constexpr uint32_t kClockIntervalMs = 60000;
    static constexpr uint32_t kHoldOffMs = 200;
    static constexpr int32_t kDefaultFirmwareDelayMs = 10000;
    static constexpr uint32_t kFirmwareFolderChangedMs = 500;

    /// Firmware images and blocks.
    static constexpr uint32_t kDefaultBlockSize = 128;
    static constexpr uint32_t kKindZeroImageBytes = 0x20000;
    static constexpr uint32_t kKindZeroCrcBytes = 0x1FFFC;
    /// Largest firmware file read (bytes): a device image is far smaller.
    static constexpr uint64_t kMaxFirmwareFileBytes = 16u << 20;

    /// Device type that neither registers in the own Ember+ tree nor loads driver settings.
    static constexpr uint16_t kDeviceTypeQuiet = 1420;
    /// Longest text setting read (code points).
    static constexpr size_t kMaxSettingText = 256;

    /// Made by the master for an identified address; the firmware query countdown starts from
    /// "Firmware Update Delay".
    CSerial_S101_Slave(CSerial_S101_BusMaster* master, uint8_t address, const s101::SIdentification& identification);
    /// Switches the status GPI off, traces "Removed" and leaves the own Ember+ tree.
    ~CSerial_S101_Slave() override;
    CSerial_S101_Slave(const CSerial_S101_Slave&) = delete;
    CSerial_S101_Slave& operator=(const CSerial_S101_Slave&) = delete;

    // ---- virtual operations, in slot order ------------------------------------------------------

    /// The bus connection became the standby (non-zero) or the active one. Base: stores it.
    virtual void SetRedundancyState(uint8_t standby);
    /// End of LoadRegisteredSettings.
    virtual void OnSettingsLoaded() {}
    /// Queues a 05 00.
    virtual void QueryFirmware();
    /// Bound to a configuration / it changed / about to be unbound.
    virtual void OnOnline() {}
    virtual void OnConfigurationModified() {}
    virtual void OnOffline() {}
    virtual std::string GetName() const { return m_Name; }
    /// After every (re)identification and device information message.
    virtual void Reinitialize() {}
    /// Firmware check and clock countdowns, then Tick.
    virtual void OnTimer(uint32_t elapsedMs);
    virtual void Tick(uint32_t elapsedMs) { (void)elapsedMs; }
    /// False for the temperature report (a 87 01 ...), true for anything else.
    virtual bool HandleMessage(uint8_t address, const uint8_t* message, size_t length);
    /// Handles a 87 01; true for every message.
    virtual bool HandleTemperature(uint8_t address, const uint8_t* message, size_t length);
    virtual void OnTargetChanged(CmSignal* signal) { (void)signal; }
    virtual void OnDocumentEvent(uint32_t a, uint32_t b)
    {
        (void)a;
        (void)b;
    }

    /// A client asking for the contents (APPLICATION 32) gets parameter 1, the temperature.
    void HandleReflectRequest(const CEmber_Container& request, CEmber_Container& answer) override;

    // ---- sends (the master's transmit queue) ------------------------------------------------------

    /// With the batch-end flag: the common case.
    void Send(const uint8_t* data, size_t length);
    void Send(const std::vector<uint8_t>& message) { Send(message.data(), message.size()); }
    /// Without the flag: written in the same burst as the next message.
    void SendBatched(const uint8_t* data, size_t length);
    /// Without the flag, with a block written unframed after the frame.
    void SendWithBlock(const uint8_t* data, size_t length, std::shared_ptr<const std::vector<uint8_t>> block);

    /// a 10.
    void SendInitRequest();
    /// a 11 lo hi.
    void SendPanelBase(int32_t value);
    /// a 0F 04 00 s0..s3 m0..m3 (seconds since 1970 UTC and milliseconds of the precise clock);
    /// the clock countdown starts again.
    void SendTime();
    /// a 0F 04 01 d b0..b3 g0..g3 (daylight time in effect; bias and daylight bias in seconds,
    /// UTC = local + bias), then SendTime.
    void SendTimeZone();

    // ---- settings in the device's key ---------------------------------------------------------

    /// Each false without an identity or when the value is missing (or of another type).
    bool GetSettingInt(std::string_view name, int32_t& value) const;
    bool GetSettingText(std::string_view name, std::string& value) const;
    /// A text setting equal to "true".
    bool GetSettingBool(std::string_view name, bool& value) const;
    void SetSettingInt(std::string_view name, int32_t value);
    void SetSettingText(std::string_view name, std::string_view text);

    // ---- called by the master ---------------------------------------------------------------------

    void SetConfiguration(CMatrix_Document* document) { m_pConfiguration = document; }
    CMatrix_Document* GetMatrix() const { return m_pConfiguration; }
    /// A 85 reply of the firmware transfer.
    void HandleFirmwareReply(const uint8_t* message, size_t length);
    /// After each device information message: temperatures, "Status GPI", status on, clock, the
    /// own Ember+ tree, OnSettingsLoaded.
    void LoadRegisteredSettings();
    /// Posts the status GPI's level (input table), when it has one.
    void SetConnectionStatus(bool connected);
    /// Queues a GPI change of the input table (level 0 or 1); false when refused.
    static bool QueueInputChange(uint32_t number, bool level, const std::string& name);

    // ---- identity -------------------------------------------------------------------------------

    bool HasValidHardwareAddress() const;
    bool HasValidGuid() const;
    bool HasIdentity() const { return HasValidHardwareAddress() || HasValidGuid(); }
    /// "01-02-03-04-05-06 [12345]" or "{GUID} [12345]"; `plain` leaves the serial suffix off a
    /// hardware address (never off a GUID). False without an identity.
    bool GetIdentityText(std::string& text, bool plain) const;
    /// "Registered Devices\<identity text>"; empty without an identity.
    std::string GetRegistryKey() const;
    /// The key's path in the settings store; empty without an identity or an application.
    std::string GetSettingsPath() const;

    uint8_t GetAddress() const { return m_Address; }
    uint16_t GetDeviceNumber() const { return m_DeviceNumber; }
    void SetDeviceNumber(uint16_t number) { m_DeviceNumber = number; }
    uint16_t GetDeviceType() const { return m_DeviceType; }
    void SetDeviceType(uint16_t type) { m_DeviceType = type; }
    uint16_t GetVersion() const { return m_Version; }
    void SetVersion(uint16_t version) { m_Version = version; }
    void SetName(std::string name) { m_Name = std::move(name); }
    const std::array<uint8_t, 6>& GetHardwareAddress() const { return m_HardwareAddress; }
    void SetHardwareAddress(const uint8_t* bytes);
    const std::array<uint8_t, 16>& GetGuid() const { return m_Guid; }
    void SetGuid(const uint8_t* bytes);
    uint8_t GetSerialCount() const { return m_SerialCount; }
    const std::array<uint8_t, 4>& GetSerial() const { return m_Serial; }
    /// Up to four bytes are kept.
    void SetSerial(const uint8_t* bytes, size_t count);
    const std::string& GetOverrideIdentity() const { return m_OverrideIdentity; }
    void SetOverrideIdentity(std::string text) { m_OverrideIdentity = std::move(text); }
    uint32_t GetHoldOff() const { return m_HoldOff; }
    void SetHoldOff(uint32_t ms) { m_HoldOff = ms; }
    /// Counts the hold-off down (the master's tick).
    void CountHoldOff(uint32_t elapsedMs);
    uint8_t GetRedundancyState() const { return m_RedundancyState; }

    int32_t GetTemperature() const { return m_Temperature.load(); }
    int32_t GetTemperatureMinimum() const { return m_TemperatureMinimum; }
    int32_t GetTemperatureMaximum() const { return m_TemperatureMaximum; }
    int32_t GetStatusGpi() const { return m_StatusGpi; }
    int32_t GetFirmwareState() const { return m_FirmwareState; }
    uint32_t GetFirmwareQueryCountdown() const { return m_FirmwareQueryCountdown; }
    uint32_t GetClockCountdown() const { return m_ClockCountdown; }
    uint32_t GetBlocksSent() const { return m_BlocksSent; }
    uint32_t GetBlockSize() const { return m_BlockSize; }
    uint32_t GetImageLength() const { return m_ImageLength; }
    uint16_t GetFirmwareClass() const { return m_FirmwareClass; }
    uint16_t GetOfferedVersion() const { return m_OfferedVersion; }
    uint16_t GetOfferedClass() const { return m_OfferedClass; }
    /// The image being transferred (empty when none).
    const std::vector<uint8_t>& GetFirmwareImage() const { return m_FirmwareImage; }

    CSerial_S101_BusMaster* GetMaster() const { return m_pMaster; }
    /// The bus item's name, first field of the drivers' trace lines.
    std::string GetBusName() const;
    /// The bus item's trace flag.
    bool IsBusTraceOn() const;

protected:
    /// The firmware folder of the data root ("Firmware").
    static std::filesystem::path FirmwareFolder();
    /// Stores the redundancy state and, when it changed, traces "Connection: Standby" or
    /// "Connection: Active".
    void SetRedundancyStateTraced(uint8_t standby);

private:
    // Firmware transfer (s101_slave_firmware.cpp).
    /// Opens the firmware file of the class and prepares the image; true when an update starts.
    bool LoadFirmware();
    void StartFirmwareTransfer(bool forced);
    void SendFirmwareBlock();
    void FailFirmware(const char* reason);
    void OnFirmwareBlockReply(const uint8_t* message, size_t length);
    /// The device's firmware class after "Firmware.Patch.ini"; `forced` when the patch file
    /// replaces it.
    uint16_t PatchedFirmwareClass(bool& forced);

    void WriteTemperatureExtreme(const char* name, int32_t value);

    CMatrix_Document* m_pConfiguration = nullptr;
    std::array<uint8_t, 16> m_Guid{};
    std::array<uint8_t, 6> m_HardwareAddress{};
    std::array<uint8_t, 4> m_Serial{};
    uint8_t m_SerialCount = 0;
    CSerial_S101_BusMaster* m_pMaster;
    int32_t m_TemperatureMinimum = kNoMinimum;
    // Written on the bus's strand, read by the hub's dispatch on a gadget client's thread.
    std::atomic<int32_t> m_Temperature{kNoTemperature};
    int32_t m_TemperatureMaximum = kNoMaximum;
    uint8_t m_RedundancyState = 0;
    std::string m_OverrideIdentity;
    std::string m_ReflectPath;
    std::vector<uint8_t> m_FirmwareImage;
    uint32_t m_ImageCrc32 = 0xFFFFFFFF;
    uint16_t m_RunningCrc16 = 0xFFFF;
    uint32_t m_RunningCrc32 = 0xFFFFFFFF;
    int32_t m_FirmwareState = eeFirmwareIdle;
    uint32_t m_ImageLength = 0;
    uint32_t m_TransferPosition = 0;
    uint32_t m_ImageHeader = 0xFFFFFFFF;
    uint32_t m_BlockSize = kDefaultBlockSize;
    uint32_t m_BlocksSent = 0;
    uint32_t m_FirmwareQueryCountdown = 0;
    uint32_t m_FirmwareFolderChanges = 0;  // the service's change count when last looked at
    uint32_t m_HoldOff = 0;
    uint32_t m_ClockCountdown = kClockIntervalMs;
    int32_t m_StatusGpi = -1;
    std::filesystem::file_time_type m_FirmwareFileTime = std::filesystem::file_time_type::max();
    std::string m_Name;
    uint16_t m_Address;
    uint16_t m_DeviceNumber = 0;
    uint16_t m_DeviceType = 0;
    uint16_t m_Version = 0;
    uint16_t m_FirmwareClass = 0;
    uint16_t m_OfferedVersion = 0;
    uint16_t m_OfferedClass = 0;
};
