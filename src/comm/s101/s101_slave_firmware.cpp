// The firmware transfer of the S101 slave base (see s101_slave.h for the states).
//
// Firmware files lie in the data root's "Firmware" folder, one per firmware class:
// "Firmware.%04x.pFL". "Firmware.Patch.ini" there may name, per device identity (section
// "Firmware"), a class that replaces the one the device reports, which forces the update.
//
// An image carries a header at the marker "*pFL": +4 offered version (16 bits), +6 image kind,
// +10 offered class (16 bits), +12 header value (32 bits). Kind 0 images are padded with FF to
// 0x20000 bytes and end with the complemented CRC-16 and the CRC-16 of the first 0x1FFFC bytes;
// kinds 1 and 2 are sent as they are with their CRC-32 announced.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>

#include "app/application.h"
#include "comm/s101/s101_bus_master.h"
#include "comm/s101/s101_slave.h"
#include "core/checksum.h"
#include "core/trace.h"
#include "model/request_seam.h"
#include "platform/ini_file.h"

namespace s101_firmware_detail {

constexpr char kTraceFirmware = 'F';
// Compared as four raw bytes without a terminator, so the marker can sit at any offset in the
// image.
constexpr uint8_t kMarker[4] = {'*', 'p', 'F', 'L'};
// Reaches to the end of the last field, the 32-bit header value at +12: 12 + 4 = 16.
constexpr size_t kHeaderBytes = 16;

/// The offset of the first marker whose whole header lies inside the image, or SIZE_MAX.
size_t FindHeader(const std::vector<uint8_t>& image, size_t length)
{
    // The search runs up to length - 5, as the devices' tools write it; a marker is used only
    // when its 16 header bytes are inside the image.
    for (size_t at = 0; at + 5 <= length; ++at)
        if (std::memcmp(image.data() + at, kMarker, sizeof kMarker) == 0)
            return at + kHeaderBytes <= length ? at : SIZE_MAX;
    return SIZE_MAX;
}

void TraceDevice(const std::string& text)
{
    TraceText(text, kTraceFirmware);
}

}  // namespace s101_firmware_detail

// Decides which class's file is looked up. The patch entry replaces the reported class only if it
// is a valid and different number; in the other cases the reported class comes back and forced
// stays false.
uint16_t CSerial_S101_Slave::PatchedFirmwareClass(bool& forced)
{
    // Cleared before the first return, so a device without an identity is not forced by an old
    // value of the caller's variable.
    forced = false;
    std::string identity;
    if (!GetIdentityText(identity, false))
        return m_FirmwareClass;
    platform::IniFile patch(FirmwareFolder() / "Firmware.Patch.ini");
    const std::string value = patch.ReadString("Firmware", identity);
    // The extra %c detects trailing text: "1299" converts one item and is accepted, "1299x"
    // converts two and is refused. The wider unsigned lets "12990" be seen as above 0xFFFF instead
    // of being cut to 16 bits.
    unsigned patched = 0;
    char rest = 0;
    if (value.empty() || std::sscanf(value.c_str(), "%x%c", &patched, &rest) != 1 || patched > 0xFFFF)
        return m_FirmwareClass;
    // An entry naming the class the device already reports has nothing left to replace. Deleting
    // it ends the forcing, which would otherwise be looked up again at each query answer.
    if (patched == m_FirmwareClass)
    {
        patch.DeleteKey("Firmware", identity);
        return m_FirmwareClass;
    }
    forced = true;
    return static_cast<uint16_t>(patched);
}

// Runs on a query answer: finds the file, checks it, prepares the bytes to send and then starts
// the transfer. True means the start message was handed to Send; false means no update is offered
// and the transfer state is left as it was.
bool CSerial_S101_Slave::LoadFirmware()
{
    using namespace s101_firmware_detail;
    bool forced = false;
    m_FirmwareClass = PatchedFirmwareClass(forced);

    char name[32];
    // The class is written as four lower-case hex digits, so 0x12AB needs "Firmware.12ab.pFL"
    // where file names are case sensitive.
    std::snprintf(name, sizeof name, "Firmware.%04x.pFL", m_FirmwareClass);
    const std::filesystem::path path = FirmwareFolder() / name;
    // With an error code a missing file is an ordinary result here, not an exception.
    std::error_code error;
    const uint64_t fileLength = std::filesystem::file_size(path, error);
    std::ifstream file(path, std::ios::binary);
    if (error || !file)
        return false;

    const CApplication* app = GetApp();
    const std::string byFiletime =
        app ? app->GetProfileString(CApplication::kSettings, "Firmware Update by Filetime", "false") : "false";
    if (byFiletime == "true")
    {
        const std::filesystem::file_time_type written = std::filesystem::last_write_time(path, error);
        if (!error)
        {
            // Only a time later than the noted one forces the update. While the noted time is
            // max(), this load just records the file's time, so the first sight of a file forces
            // nothing.
            if (m_FirmwareFileTime != std::filesystem::file_time_type::max() && written > m_FirmwareFileTime)
                forced = true;
            m_FirmwareFileTime = written;
        }
    }

    // These values are announced as they stand for kind 0; only kinds 1 and 2 replace them below.
    m_ImageHeader = 0xFFFFFFFF;
    m_ImageCrc32 = 0xFFFFFFFF;
    m_BlocksSent = 0;
    m_FirmwareImage.clear();
    if (fileLength == 0)
        return false;
    // Tested before the length is narrowed to 32 bits and before the buffer is allocated, so an
    // oversized file costs neither memory nor reading.
    if (fileLength > kMaxFirmwareFileBytes)
    {
        TracePlain("\v%s-%03d - Firmware file %s of %llu bytes refused (the limit is %llu)\v", GetBusName().c_str(),
                   m_Address, name, static_cast<unsigned long long>(fileLength),
                   static_cast<unsigned long long>(kMaxFirmwareFileBytes));
        return false;
    }
    const auto length = static_cast<uint32_t>(fileLength);
    // The kind is known only after reading, so the buffer is made large enough for kind 0 and
    // filled with its FF padding at once. For kinds 1 and 2 the surplus is cut off by the resize
    // at the end.
    std::vector<uint8_t> image(std::max<uint32_t>(length, kKindZeroImageBytes), 0xFF);
    if (!file.read(reinterpret_cast<char*>(image.data()), length) || file.gcount() != static_cast<std::streamsize>(length))
        return false;

    // The search gets the file's length, not the buffer's, so a header that would run on into the
    // padding is refused.
    const size_t header = FindHeader(image, length);
    if (header == SIZE_MAX)
        return false;
    m_OfferedVersion = s101::ReadU16(&image[header + 4]);
    const uint8_t kind = image[header + 6];
    m_OfferedClass = s101::ReadU16(&image[header + 10]);
    // Only the high bytes must agree: a file offering 0x1255 suits class 0x1234, one offering
    // 0x1334 does not. After a patch the comparison is with the patched class.
    if ((m_OfferedClass >> 8) != (m_FirmwareClass >> 8))
        return false;

    switch (kind)
    {
    case 0:
    {
        // The data must end before offset 0x1FFFC, because the four check bytes are written there
        // and would overwrite it.
        if (length >= kKindZeroCrcBytes)
            return false;
        m_ImageLength = kKindZeroImageBytes;
        const uint16_t crc = Crc16Update(0xFFFF, image.data(), kKindZeroCrcBytes);
        const uint16_t complement = static_cast<uint16_t>(~crc);
        // Both values go low byte first: a CRC of 0x1234 has the complement 0xEDCB and is stored
        // as CB ED 34 12.
        image[kKindZeroCrcBytes + 0] = static_cast<uint8_t>(complement);
        image[kKindZeroCrcBytes + 1] = static_cast<uint8_t>(complement >> 8);
        image[kKindZeroCrcBytes + 2] = static_cast<uint8_t>(crc);
        image[kKindZeroCrcBytes + 3] = static_cast<uint8_t>(crc >> 8);
        break;
    }
    case 1:
    case 2:
        m_ImageLength = length;
        m_ImageHeader = s101::ReadU32(&image[header + 12]);
        m_ImageCrc32 = Crc32Update(0xFFFFFFFF, image.data(), length);
        break;
    default: return false;
    }
    image.resize(m_ImageLength);
    m_FirmwareImage = std::move(image);
    // Comes last because the start message is built from the length, header value and CRC set
    // above.
    StartFirmwareTransfer(forced);
    return true;
}

/// a 05 01 v0 v1 c0 c1 01 00 l0..l3 h0..h3 k0..k3: offered version (FFFF when forced), firmware
/// class, 1, image length, header value, image CRC-32.
void CSerial_S101_Slave::StartFirmwareTransfer(bool forced)
{
    std::vector<uint8_t> start = {static_cast<uint8_t>(m_Address), s101::eeFirmware, eeFirmwareStart};
    // FFFF takes the place of the real version, which the trace and log still show from
    // m_OfferedVersion.
    s101::PutU16(start, forced ? 0xFFFF : m_OfferedVersion);
    s101::PutU16(start, m_FirmwareClass);
    s101::PutU16(start, 1);
    s101::PutU32(start, m_ImageLength);
    s101::PutU32(start, m_ImageHeader);
    s101::PutU32(start, m_ImageCrc32);
    Send(start);
    // The state holds the sub-code whose reply is awaited; HandleFirmwareReply compares the two
    // directly.
    m_FirmwareState = eeFirmwareStartSent;
    m_RunningCrc16 = 0xFFFF;
    m_RunningCrc32 = 0xFFFFFFFF;
}

// Drives the transfer: each accepted reply triggers the next message, in the order start, begin,
// blocks, end, finish. There is no sending ahead, so one wrong or late reply is enough to stop it.
void CSerial_S101_Slave::HandleFirmwareReply(const uint8_t* message, size_t length)
{
    using namespace s101_firmware_detail;
    // The sub-code in the third byte is read next, so anything shorter cannot be examined.
    if (length < 3)
    {
        TracePlain("\v%s-%03d - Firmware reply of %d bytes dropped\v", GetBusName().c_str(), m_Address,
                   static_cast<int>(length));
        return;
    }
    const uint8_t sub = message[2];
    if (sub > eeFirmwareEnd)
        return;
    // A query answer is accepted in any state because it begins a new attempt. Any other reply
    // must match the awaited step, so a late block reply after a failure ends here.
    if (sub != eeFirmwareQuery && sub != m_FirmwareState)
    {
        FailFirmware("Acknowledge Offsync");
        return;
    }
    char text[256];
    switch (sub)
    {
    case eeFirmwareQuery:
        if (length != 5)
        {
            TracePlain("\v%s-%03d - Firmware query answer of %d bytes dropped (5 needed)\v", GetBusName().c_str(),
                       m_Address, static_cast<int>(length));
            return;
        }
        // Stored before LoadFirmware, which compares it with the patch entry and may overwrite it
        // with the patched class. The trace below therefore shows the class used for the file.
        m_FirmwareClass = s101::ReadU16(message + 3);
        if (LoadFirmware())
        {
            std::snprintf(text, sizeof text, "\v%s-%03d - Firmware Class: %04x, Version: %04x\v", GetBusName().c_str(),
                          m_Address, m_FirmwareClass, m_Version);
            TraceDevice(text);
        }
        return;
    case eeFirmwareStart:
    {
        std::snprintf(text, sizeof text,
                      "%s-%03d - Firmware Class: %04x, Version: %04x -> Firmware Class: %04x, Version: %04x - "
                      "Update Started",
                      GetBusName().c_str(), m_Address, m_FirmwareClass, m_Version, m_OfferedClass, m_OfferedVersion);
        TraceDevice(std::string("\v") + text + "\v");
        LogMessage("%s", text);
        // A device that announces no block size (or 0) gets the usual one.
        const uint32_t announced = length == 5 ? s101::ReadU16(message + 3) : 0;
        m_BlockSize = announced != 0 ? announced : kDefaultBlockSize;
        const uint8_t begin[3] = {static_cast<uint8_t>(m_Address), s101::eeFirmware, eeFirmwareBegin};
        Send(begin, sizeof begin);
        m_FirmwareState = eeFirmwareBeginSent;
        return;
    }
    case eeFirmwareBegin:
        // Block replies carry a CRC over everything sent since this point, so the sums and the
        // position must be reset before the first block goes out.
        m_RunningCrc16 = 0xFFFF;
        m_RunningCrc32 = 0xFFFFFFFF;
        m_TransferPosition = 0;
        SendFirmwareBlock();
        return;
    case eeFirmwareBlock:
        OnFirmwareBlockReply(message, length);
        return;
    case eeFirmwareEnd:
    {
        std::snprintf(text, sizeof text, "%s-%03d - Firmware Upload Complete...", GetBusName().c_str(), m_Address);
        TraceDevice(std::string("\v") + text + "\v");
        LogMessage("%s", text);
        const uint8_t finish[3] = {static_cast<uint8_t>(m_Address), s101::eeFirmware, eeFirmwareFinish};
        Send(finish, sizeof finish);
        // No reply to the finish message is awaited.
        m_FirmwareState = eeFirmwareIdle;
        return;
    }
    default:
        return;  // 3, 4, 6 to 9: in step, nothing to do
    }
}

/// a 05 05 o0 o1 o2 o3 data...: the block at offset o.
void CSerial_S101_Slave::SendFirmwareBlock()
{
    // Set for the usual case; the branch that finds nothing left to send replaces it with the end
    // state.
    m_FirmwareState = eeFirmwareBlockSent;
    uint32_t position = m_TransferPosition;
    // Skips FF bytes only in front of a block; those inside a block are sent. With a run at 300 to
    // 699, a block ending at 383 is followed by one at offset 700.
    while (position < m_FirmwareImage.size() && m_FirmwareImage[position] == 0xFF)
        ++position;
    const uint32_t available = static_cast<uint32_t>(m_FirmwareImage.size()) - std::min<uint32_t>(
                                                                                  position, static_cast<uint32_t>(m_FirmwareImage.size()));
    const uint32_t count = std::min(m_BlockSize, available);
    // Reached when the rest of the image is FF or its end is met, so trailing padding is not sent.
    if (count == 0)
    {
        TraceHighlighted("\vSent Blocks: %u (%u Bytes each)\v", m_BlocksSent, m_BlockSize);
        const uint8_t end[3] = {static_cast<uint8_t>(m_Address), s101::eeFirmware, eeFirmwareEnd};
        Send(end, sizeof end);
        m_FirmwareState = eeFirmwareEndSent;
        return;
    }
    std::vector<uint8_t> block = {static_cast<uint8_t>(m_Address), s101::eeFirmware, eeFirmwareBlock};
    s101::PutU32(block, position);
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint8_t byte = m_FirmwareImage[position + i];
        // Both sums cover only the bytes sent, not the skipped ones. Both are kept because the
        // length of the reply decides which one is compared.
        m_RunningCrc16 = Crc16UpdateByte(m_RunningCrc16, byte);
        m_RunningCrc32 = Crc32UpdateByte(m_RunningCrc32, byte);
        block.push_back(byte);
    }
    m_TransferPosition = position + count;
    Send(block);
    ++m_BlocksSent;
}

// A 5-byte reply carries the CRC-16 and a 7-byte reply the CRC-32 of all blocks so far. A match
// sends the next block; a mismatch or another length ends the transfer without repeating the
// block.
void CSerial_S101_Slave::OnFirmwareBlockReply(const uint8_t* message, size_t length)
{
    using namespace s101_firmware_detail;
    char text[200];
    if (length == 5 && s101::ReadU16(message + 3) == m_RunningCrc16)
        return SendFirmwareBlock();
    if (length == 7 && s101::ReadU32(message + 3) == m_RunningCrc32)
        return SendFirmwareBlock();
    // From here on further block replies count as out of step.
    m_FirmwareState = eeFirmwareIdle;
    if (length == 5)
        std::snprintf(text, sizeof text, "\v%s-%03d - Firmware Update Failure: Invalid CRC Returned (%04x/%04x)\r\n",
                      GetBusName().c_str(), m_Address, s101::ReadU16(message + 3), m_RunningCrc16);
    else if (length == 7)
        std::snprintf(text, sizeof text, "\v%s-%03d - Firmware Update Failure: Invalid CRC Returned (%08x/%08x)\r\n",
                      GetBusName().c_str(), m_Address, s101::ReadU32(message + 3), m_RunningCrc32);
    else
        std::snprintf(text, sizeof text, "\v%s-%03d - Firmware Update Failure: Invalid Write Response Length (%d)\r\n",
                      GetBusName().c_str(), m_Address, static_cast<int>(length));
    TraceDevice(text);
}

// Ends the transfer and reports the reason both in the trace and in the log. The image stays in
// memory, but sending resumes only after a new query answer.
void CSerial_S101_Slave::FailFirmware(const char* reason)
{
    m_FirmwareState = eeFirmwareIdle;
    char text[200];
    std::snprintf(text, sizeof text, "%s-%03d - Firmware Update Failure: %s", GetBusName().c_str(), m_Address, reason);
    s101_firmware_detail::TraceDevice(std::string("\v") + text + "\v");
    LogMessage("%s", text);
}
