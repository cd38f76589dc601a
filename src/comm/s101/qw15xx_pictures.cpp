// The picture slots of a QW15xx device (which key picture the device holds in which slot), the
// info screens drawn into slots 1 to 12, and the geometry, timer and text messages.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "comm/s101/qw15xx_panel.h"
#include "comm/s101/s101_bus_master.h"
#include "comm/s101/s101_message.h"
#include "core/trace.h"
#include "model/signal.h"
#include "panels/button_bitmap.h"
#include "panels/model/key_function.h"
#include "panels/model/panel.h"
#include "panels/model/panel_button.h"
#include "platform/mono_text.h"
#include "platform/text_encoding.h"
#include "timing/count_timer.h"

namespace qw15xx_pictures_detail {

/// The fonts of the info screens (Arial stands as Liberation Sans, metric-compatible; Tahoma is
/// Wine's).
enum EFont : size_t
{
    // The value doubles as the row index into kFaces, fonts and tried in Font, so a new font goes
    // before eeFontCount and needs its kFaces row at the same position.
    eeArial16,
    eeArial11,
    eeArial10,
    eeArial16Bold,
    eeArial15Bold,
    eeTahoma9,
    eeFontCount,
};

// Loads a font on first use and keeps it for the life of the process; the mutex covers both
// arrays, so callers on several threads share one load. Returns null when the font could not be
// had, and Draw and Width both accept that.
std::shared_ptr<platform::MonoFont> Font(EFont which)
{
    struct SFace
    {
        const char* file;
        const char* fallback;
        int32_t height;
    };
    // One row per EFont value in the same order: file name, file to take if the first is not found
    // (or null), and the height passed to CreateFont.
    static constexpr SFace kFaces[eeFontCount] = {
        {"LiberationSans-Regular.ttf", nullptr, 16}, {"LiberationSans-Regular.ttf", nullptr, 11},
        {"LiberationSans-Regular.ttf", nullptr, 10}, {"LiberationSans-Bold.ttf", nullptr, 16},
        {"LiberationSans-Bold.ttf", nullptr, 15},    {"tahoma.ttf", "LiberationSans-Regular.ttf", 9},
    };
    static std::mutex lock;
    static std::shared_ptr<platform::MonoFont> fonts[eeFontCount];
    static bool tried[eeFontCount] = {};
    std::lock_guard hold(lock);
    // The mark is set before the attempt, so a missing font costs one search and one trace line
    // instead of one for each text drawn.
    if (!std::exchange(tried[which], true))
    {
        std::filesystem::path path = platform::FindFontFile(kFaces[which].file);
        if (path.empty() && std::filesystem::exists("/usr/share/wine/fonts/tahoma.ttf") && which == eeTahoma9)
            path = "/usr/share/wine/fonts/tahoma.ttf";
        if (path.empty() && kFaces[which].fallback)
            path = platform::FindFontFile(kFaces[which].fallback);
        // This start text is what the trace shows when no path was found, because Open is not
        // called then and cannot fill in a reason of its own.
        std::string error = "not found in the font folders";
        if (auto face = path.empty() ? nullptr : platform::MonoFontFace::Open(path, &error))
            fonts[which] = face->CreateFont(kFaces[which].height);
        if (!fonts[which])
            TracePlain("\vQW15xx info screen: font %s %s; its texts are not drawn\v", kFaces[which].file, error.c_str());
    }
    return fonts[which];
}

// The loop has no step of its own: DecodeUtf8 moves pos past the bytes it decoded.
std::u32string ToUtf32(const std::string& text)
{
    std::u32string out;
    for (size_t pos = 0; pos < text.size();)
        out.push_back(platform::DecodeUtf8(text, pos));
    return out;
}

enum class EAlign
{
    Left,
    Right,
    Centre,
};

/// Text with its cell's top at y (as a platform text call places it).
void Draw(platform::MonoBitmap& image, EFont which, int32_t x, int32_t y, const std::string& text,
          EAlign align = EAlign::Left)
{
    // A missing font makes the call a no-op, so an info screen still goes out with its frames and
    // whatever other texts could be drawn.
    const auto font = Font(which);
    if (!font || text.empty())
        return;
    const std::u32string glyphs = ToUtf32(text);
    const int32_t width = font->MeasureText(glyphs);
    // For Right, x is the edge where the text ends; for Centre it is the middle. The half is an
    // integer division: a text 37 wide centred on 480 starts at 480 - 18 = 462.
    if (align == EAlign::Right)
        x -= width;
    else if (align == EAlign::Centre)
        x -= width / 2;
    // DrawText is given the baseline, hence the ascent added to the cell top. A y of -2, as in the
    // headings, lifts the cell above the image edge.
    font->DrawText(image, x, y + font->Ascent(), glyphs);
}

// A missing font measures 0, so a check for "narrow enough" passes and the Draw that follows then
// does nothing.
int32_t Width(EFont which, const std::string& text)
{
    const auto font = Font(which);
    return font ? font->MeasureText(ToUtf32(text)) : 0;
}

// Right and bottom are inclusive. The info screens call this twice, the second time one pixel
// further in, which gives a border two pixels thick.
void Frame(platform::MonoBitmap& image, int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    for (int32_t x = left; x <= right; ++x)
    {
        image.Set(x, top);
        image.Set(x, bottom);
    }
    for (int32_t y = top; y <= bottom; ++y)
    {
        image.Set(left, y);
        image.Set(right, y);
    }
}

std::string HostName(size_t characters)
{
    // The buffer is zeroed and gethostname is told one byte less than its size, so the last byte
    // stays 0 and the string ends even if the name was cut.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return {};
    std::string text(name);
    // The cut counts bytes, not displayed characters. A failed lookup above gives an empty text,
    // which Draw skips.
    return text.substr(0, characters);
}

// Keeps the low 16 bits, so a negative coordinate goes out in two's complement: -1 becomes 0xFFFF.
void PutU16(std::vector<uint8_t>& message, int32_t value) { s101::PutU16(message, static_cast<uint32_t>(value) & 0xFFFF); }

}  // namespace qw15xx_pictures_detail

// ---- the slot cache -------------------------------------------------------------------------------------

int32_t CSerial_S101_Slave_QW15xx::FirstPictureSlot() const
{
    // A 1412 with firmware below the timer version has its cached pictures start at another slot
    // than the rest. AllocPictureSlot begins its search here, so slots below this number are not
    // handed out by it.
    return m_nModel == 1412 && GetVersion() < kFirmwareTimers1412 ? kFirstPictureSlotOld1412 : kFirstPictureSlot;
}

// The count the device reports is capped at kPictureSlotTable, which bounds the slot loops in
// AllocPictureSlot.
int32_t CSerial_S101_Slave_QW15xx::UsableSlots() const { return std::min(m_nPictureSlots, kPictureSlotTable); }

// Finds or assigns the slot of a picture and returns its number, with kPictureNew set if the
// content has yet to be sent. 0 means no slot: a null picture, a device without slots or an empty
// slot range. Nothing is transmitted here; kSlotToSend leaves that to SendPictures. When two keys
// share a new picture, the first gets the number with kPictureNew and the second the bare number,
// as the stamp matches by then.
uint16_t CSerial_S101_Slave_QW15xx::AllocPictureSlot(CAsset_ButtonBitmap* picture)
{
    if (!picture || m_nPictureSlots == 0)
        return 0;
    if (const auto found = m_PictureMap.find(picture); found != m_PictureMap.end())
    {
        SPictureSlot& slot = m_Slots[found->second];
        // Each use restores the full age, so pictures still on display outlast unused ones when a
        // slot has to be given up.
        slot.age = kSlotAgeUsed;
        if (slot.stamp == picture->GetRevision())
            return found->second;
        // Same picture object but changed content: it keeps its slot, and the new revision is sent
        // over the old one.
        slot.stamp = picture->GetRevision();
        slot.flags |= kSlotToSend;
        return static_cast<uint16_t>(found->second | kPictureNew);
    }
    const int32_t first = FirstPictureSlot();
    const int32_t end = UsableSlots();
    int32_t chosen = -1;
    // Flags of 0 mark a free slot. SendPictures clears just kSlotToSend, so kSlotInUse stays and
    // an assigned slot does not look free again until ClearPictureCache.
    for (int32_t n = first; n < end && chosen < 0; ++n)
        if (m_Slots[static_cast<size_t>(n)].flags == 0)
            chosen = n;
    if (chosen < 0)
    {
        // Full: the slot of the lowest age (the first of equals); every slot passed ages.
        uint32_t lowest = UINT32_MAX;
        // Ages of 3, 1, 2 choose the second slot and leave 2, 0, 1 behind before the chosen one is
        // renewed. Ages of 1, 0, 5 stop at the second and leave the third untouched.
        for (int32_t n = first; n < end; ++n)
        {
            SPictureSlot& slot = m_Slots[static_cast<size_t>(n)];
            // An age of 0 cannot be beaten, so the search ends here; this also keeps the decrement
            // below from going under zero.
            if (slot.age == 0)
            {
                chosen = n;
                break;
            }
            if (slot.age < lowest)
            {
                lowest = slot.age;
                chosen = n;
            }
            --slot.age;
        }
        // Reached without a choice if the range from first to end is empty, for example when the
        // device has no more slots than the number the search starts at.
        if (chosen < 0)
            return 0;
        // The evicted picture must leave the map. Otherwise two pictures would point to one slot,
        // and the old one would be reported as present while the device shows the new one.
        for (auto it = m_PictureMap.begin(); it != m_PictureMap.end(); ++it)
            if (it->second == chosen)
            {
                m_PictureMap.erase(it);
                break;
            }
    }
    SPictureSlot& slot = m_Slots[static_cast<size_t>(chosen)];
    slot.flags = kSlotInUse | kSlotToSend;
    slot.age = kSlotAgeUsed;
    slot.stamp = picture->GetRevision();
    // The key is the picture's address, so the same object finds its slot again, while an equal
    // picture held in another object takes a slot of its own.
    m_PictureMap[picture] = static_cast<uint16_t>(chosen);
    return static_cast<uint16_t>(chosen | kPictureNew);
}

// Forgets what the device holds: each slot becomes free, so a picture asked for next is assigned
// anew and marked for sending. The dirty flag makes RefreshKeys send pictures ahead of the lamp
// message that refers to them.
void CSerial_S101_Slave_QW15xx::ClearPictureCache()
{
    m_PictureMap.clear();
    std::fill(m_Slots.begin(), m_Slots.end(), SPictureSlot{});
    m_bPicturesDirty = true;
}

// Expects the first four bytes of the image to be room for the header, which is written into a
// copy; the pixel data starts at byte 4. An image too short for the header is dropped.
void CSerial_S101_Slave_QW15xx::SendPictureData(uint16_t slot, const std::vector<uint8_t>& image)
{
    if (image.size() < 4)
        return;
    std::vector<uint8_t> message = image;
    message[0] = GetAddress();
    message[1] = eePicture;
    message[2] = static_cast<uint8_t>(slot);
    // The slot goes low byte first: slot 300 is sent as 0x2C, 0x01.
    message[3] = static_cast<uint8_t>(slot >> 8);
    SendBatched(message.data(), message.size());
}

// Sends the pictures AllocPictureSlot marked, in map order. Calling it with nothing marked costs
// one walk over the map, which is why RefreshKeys can end every pass with it.
void CSerial_S101_Slave_QW15xx::SendPictures()
{
    if (!GetContext() || m_nPictureSlots == 0)
        return;
    for (const auto& [picture, number] : m_PictureMap)
    {
        SPictureSlot& slot = m_Slots[number];
        if (!(slot.flags & kSlotToSend))
            continue;
        // Cleared before the export, so a picture whose export fails is not tried again until its
        // revision changes or it is given a slot anew.
        slot.flags &= ~kSlotToSend;
        std::vector<uint8_t> image;
        if (picture->ExportForPanel(image, m_nModel))
            SendPictureData(number, image);
    }
}

// ---- info screens ------------------------------------------------------------------------------------------

bool CSerial_S101_Slave_QW15xx::UsesWideInfoScreen() const { return m_nModel == 1412 || m_nModel == 1429; }

/*
 * Narrow form (448 x 24, 12 pictures of 36 x 24):
 *
 *   QW      ID   [MAC or Port]   Host     Mode    [ Locked ]
 *   1411  xx/ddd [MAC or name]   <host>   S101.2  [        ]
 *
 * Wide form (768 x 32, 12 pictures of 64 x 32): the device name, ID, IP or Port, Host, MAC and
 * the lock frame over pictures 6 to 8.
 */
void CSerial_S101_Slave_QW15xx::SendInfoScreen()
{
    using namespace qw15xx_pictures_detail;
    if (m_nPictureSlots == 0)
        return;
    // Cut to 8 bits, which is what the two hex digits and three decimal digits have room for.
    // Number 17 reads "11 / 017" on the wide form.
    const uint8_t id = static_cast<uint8_t>(GetDeviceNumber());
    const std::string port = GetMaster() ? GetMaster()->GetPortText() : std::string();
    const bool hardware = HasValidHardwareAddress();
    const auto& mac = GetHardwareAddress();
    int ip[5] = {0, 0, 0, 0, 0};
    // A port text counts as TCP if it parses as four dotted numbers with a port, or merely
    // contains a colon, as a host name with a port does. In the second case no digits are drawn on
    // the wide form.
    const bool tcp = std::sscanf(port.c_str(), "%d.%d.%d.%d:%d", &ip[0], &ip[1], &ip[2], &ip[3], &ip[4]) == 5 ||
                     port.find(':') != std::string::npos;
    char text[64];
    if (UsesWideInfoScreen())
    {
        // Twelve pictures of 64 columns side by side. An x below therefore belongs to picture x /
        // 64, and 32 past a picture's left edge is its middle.
        platform::MonoBitmap image(768, 32);
        Draw(image, eeArial16Bold, 0, -2, m_strDeviceName.empty() ? GetName() : m_strDeviceName);
        Draw(image, eeArial16Bold, 64, -2, "ID");
        Draw(image, eeArial16Bold, 194, -2, "Host");
        // Columns 384 to 575 are exactly pictures 6, 7 and 8 (384 / 64 = 6, 576 / 64 = 9), so the
        // border falls on their outer edges. 480 below is the middle of that span.
        Frame(image, 384, 0, 575, 31);
        Frame(image, 385, 1, 574, 30);
        Draw(image, eeArial16Bold, 480, 7, "Locked", EAlign::Centre);
        std::snprintf(text, sizeof text, "%02X / %03d", id, id);
        Draw(image, eeArial16Bold, 98, 14, text, EAlign::Centre);
        // The address is split into two lines of three bytes and drawn twice: in picture 4 (centre
        // 288) and inside the lock frame in picture 8 (centre 544).
        if (hardware)
        {
            Draw(image, eeArial16Bold, 256, -2, "MAC");
            std::snprintf(text, sizeof text, "%02x-%02x-%02x", mac[0], mac[1], mac[2]);
            Draw(image, eeTahoma9, 288, 14, text, EAlign::Centre);
            Draw(image, eeTahoma9, 544, 6, text, EAlign::Centre);
            std::snprintf(text, sizeof text, "%02x-%02x-%02x", mac[3], mac[4], mac[5]);
            Draw(image, eeTahoma9, 288, 22, text, EAlign::Centre);
            Draw(image, eeTahoma9, 544, 14, text, EAlign::Centre);
        }
        if (tcp)
        {
            Draw(image, eeArial16Bold, 128, -2, "IP");
            // Parsed again to tell dotted numbers from a host name; the name case leaves just the
            // "IP" heading.
            if (std::sscanf(port.c_str(), "%d.%d.%d.%d:%d", &ip[0], &ip[1], &ip[2], &ip[3], &ip[4]) == 5)
            {
                // The mask keeps each number within 0 to 4095 whatever was parsed, so the text
                // stays short. 10 and 7 read "010.007". The second copy at 416 lies in picture 6,
                // within the frame.
                std::snprintf(text, sizeof text, "%03d.%03d", ip[0] & 0xFFF, ip[1] & 0xFFF);
                Draw(image, eeTahoma9, 160, 14, text, EAlign::Centre);
                Draw(image, eeTahoma9, 416, 6, text, EAlign::Centre);
                std::snprintf(text, sizeof text, "%03d.%03d", ip[2] & 0xFFF, ip[3] & 0xFFF);
                Draw(image, eeTahoma9, 160, 22, text, EAlign::Centre);
                Draw(image, eeTahoma9, 416, 14, text, EAlign::Centre);
            }
        }
        else
        {
            Draw(image, eeArial16Bold, 128, -2, "Port");
            // A port name as wide as the picture or wider is left out, since it would run into the
            // neighbouring pictures.
            if (Width(eeArial16Bold, port) < 64)
                Draw(image, eeArial16Bold, 159, 14, port, EAlign::Centre);
        }
        Draw(image, eeArial15Bold, 225, 14, HostName(8), EAlign::Centre);
        // Cuts the finished strip into pictures and sends it; the narrow form below is not drawn.
        SendInfoPictures(image, 64, 32);
        return;
    }
    // The twelve pictures take 12 * 36 = 432 columns; the strip is wider than they need. Here x /
    // 36 is the picture a text falls into.
    platform::MonoBitmap image(448, 24);
    Draw(image, eeArial16, 0, -2, "QW");
    std::snprintf(text, sizeof text, "%04d", m_nModel);
    Draw(image, eeArial11, 12, 12, text);
    Draw(image, eeArial11, 36, 2, "ID");
    Draw(image, eeArial11, 108, 2, "Host");
    Draw(image, eeArial11, 144, 2, "Mode");
    // Columns 216 to 323 are pictures 6 to 8, as in the wide form.
    Frame(image, 216, 0, 323, 23);
    Frame(image, 217, 1, 322, 22);
    Draw(image, eeArial11, 253, 5, "Locked");
    std::snprintf(text, sizeof text, "%02x", id);
    Draw(image, eeArial11, 36, 12, text);
    Draw(image, eeArial11, 49, 12, "/");
    std::snprintf(text, sizeof text, "%03d", id);
    // Right-aligned to 72, the end of picture 1, so hex number, slash and decimal number share its
    // 36 columns.
    Draw(image, eeArial11, 72, 12, text, EAlign::Right);
    // Picture 2 has room for one of the two: the hardware address in two lines if it is valid,
    // otherwise the port.
    if (hardware)
    {
        std::snprintf(text, sizeof text, "%02x%02x%02x", mac[0], mac[1], mac[2]);
        Draw(image, eeArial10, 72, 2, text);
        std::snprintf(text, sizeof text, "%02x%02x%02x", mac[3], mac[4], mac[5]);
        Draw(image, eeArial10, 72, 12, text);
    }
    else
    {
        Draw(image, eeArial11, 72, 2, "Port");
        // A TCP connection shows the fixed word instead of its port text; another port name is
        // drawn if it is narrower than the picture.
        if (tcp)
            Draw(image, eeArial11, 108, 12, "TCP/IP", EAlign::Right);
        else if (Width(eeArial11, port) < 36)
            Draw(image, eeArial11, 108, 12, port, EAlign::Right);
    }
    // Ends at column 144, the right edge of picture 3. A name too wide for it grows to the left,
    // into picture 2.
    Draw(image, eeArial11, 144, 12, HostName(7), EAlign::Right);
    Draw(image, eeArial11, 180, 12, "S101.2", EAlign::Right);
    SendInfoPictures(image, 36, 24);
}

// Sends the strip as pictures 1 to 12, converting each to the bit layout of the model. It goes
// straight to SendPictureData, past m_Slots and m_PictureMap, so the slot cache does not know what
// these slots now hold.
void CSerial_S101_Slave_QW15xx::SendInfoPictures(const platform::MonoBitmap& image, int32_t width, int32_t height)
{
    const bool form1422 = m_nModel == 1422;
    // 36 x 24: rows top down, columns 35..0, bits from bit 0 up; 1422: 40 columns 39..0, MSB first,
    // the four leading columns from the image beyond the picture for even pictures;
    // 64 x 32: columns 63..0, 4 bytes a column with the row blocks 16-23, 24-31, 0-7, 8-15.
    const size_t bytes = width == 64 ? CAsset_LcdButtonBitmap::kExportBytes64x32
                         : form1422  ? CAsset_LcdButtonBitmap::kExportBytes1422
                                     : CAsset_LcdButtonBitmap::kExportBytes36x24;
    // Slot 0 gets an empty picture; it is the number the key records use for "no picture".
    SendPictureData(0, std::vector<uint8_t>(bytes, 0));
    for (int32_t k = 0; k < 12; ++k)
    {
        // Starts all dark, header room included, so the loops below just set the lit bits from
        // byte 4 on.
        std::vector<uint8_t> data(bytes, 0);
        const int32_t x0 = width * k;
        if (width == 64)
        {
            // Maps a block of eight rows to its byte within the column's four. The pixel at column
            // 63, row 17 has g = 0 and block 2, so byte 0 and bit 1: data[4] gets 0x02.
            static constexpr int kByteOfRowBlock[4] = {2, 3, 0, 1};
            for (int32_t g = 0; g < 64; ++g)
                for (int32_t r = 0; r < 32; ++r)
                    if (image.Get(x0 + 63 - g, r))
                        data[4 + 4 * static_cast<size_t>(g) + static_cast<size_t>(kByteOfRowBlock[r / 8])] |=
                            static_cast<uint8_t>(1u << (r % 8));
        }
        else
        {
            const int32_t columns = form1422 ? 40 : 36;
            // Counts on through the rows without padding, as 36 columns do not fill whole bytes.
            // The first pixel of row 1 is bit 36 in the 36-column form, so data[8] gets 0x10; in
            // the 1422 form it is bit 40, so data[9] gets 0x80.
            size_t bit = 0;
            for (int32_t r = 0; r < height; ++r)
                for (int32_t c = columns - 1; c >= 0; --c, ++bit)
                {
                    // For picture 0 the extra columns 36 to 39 are the left edge of picture 1; for
                    // odd pictures they stay dark.
                    const bool lit = c < 36 ? image.Get(x0 + c, r) : (k % 2 == 0 && image.Get(x0 + c, r));
                    if (!lit)
                        continue;
                    if (form1422)
                        data[4 + bit / 8] |= static_cast<uint8_t>(0x80u >> (bit % 8));
                    else
                        data[4 + bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
                }
        }
        SendPictureData(static_cast<uint16_t>(k + 1), data);
    }
}

// ---- geometry, timers, texts ------------------------------------------------------------------------------

/*
 * Key geometry: address, 0x45, panel width, height (16-bit LE), then left, top, width, height
 * (16-bit LE) of each key the refresh handles.
 */
void CSerial_S101_Slave_QW15xx::SendKeyGeometry()
{
    // Layout devices and model 1436 get no geometry message.
    if (IsLayoutDevice() || m_nModel == qw15xx::eeModel_1436 || !GetContext())
        return;
    const CPanel* panel = GetContext()->GetPanel();
    if (!panel)
        return;
    // Panel items below m_nKeyOffset are not this device's. If the offset exceeds the item count
    // the result is 0, and the message carries just the panel size.
    const int32_t keys = std::clamp(panel->GetItemCount() - m_nKeyOffset, 0, std::min(kMaxRefreshKeys, GetKeyRecordCount()));
    std::vector<uint8_t> message = {GetAddress(), eeKeyGeometry};
    // Two bytes of header, four of panel size and eight per key: 20 keys make 166 bytes.
    message.reserve(6 + 8 * static_cast<size_t>(keys));
    qw15xx_pictures_detail::PutU16(message, panel->GetWidth());
    qw15xx_pictures_detail::PutU16(message, panel->GetHeight());
    for (int32_t i = 0; i < keys; ++i)
    {
        // RefreshKey stores left, top, right, bottom here, so the records must be up to date
        // before this runs. A key without an item has four zeros and is sent as an empty
        // rectangle, which keeps the following keys at their positions.
        const auto& r = m_Keys[static_cast<size_t>(i)].rect;
        qw15xx_pictures_detail::PutU16(message, r[0]);
        qw15xx_pictures_detail::PutU16(message, r[1]);
        qw15xx_pictures_detail::PutU16(message, r[2] - r[0]);
        qw15xx_pictures_detail::PutU16(message, r[3] - r[1]);
    }
    SendBatched(message.data(), message.size());
}

/*
 * Timers (model 1412 from firmware 404): address, 0x4A, then per timer key: length 17, type 1,
 * item index (16), picture reference (16), value (32), start seconds since 1970 (32), start
 * milliseconds (16), flags (16); after the last record 0, 0.
 */
void CSerial_S101_Slave_QW15xx::SendTimers(const std::vector<int32_t>& timerKeys)
{
    CPanel_Context* context = GetContext();
    // Other models and older 1412 firmware get no timer message, although RefreshKey collects the
    // keys for them too.
    if (m_nModel != 1412 || GetVersion() < kFirmwareTimers1412 || !context || !context->GetPanel())
        return;
    // The distance from 1601 to 1970 in units of 100 ns, which brings the timer's start time to
    // the Unix epoch.
    constexpr uint64_t kUnixEpoch = 116444736000000000ull;
    std::vector<uint8_t> message = {GetAddress(), eeTimers};
    CPanel& panel = *context->GetPanel();
    for (int32_t index : timerKeys)
    {
        // The list holds key indexes of this device; the panel item is found by adding the offset.
        CPanel_Item* item = panel.PeekItem(index + m_nKeyOffset);
        CPanel_Scope* scope = item ? context->GetScopeOfItem(item) : nullptr;
        CPanel_Button* key = scope ? item->GetKey(scope->m_nPage, true) : nullptr;
        // Looks the key up from its item again, so a mimic key that merely shows a timer button
        // fails the function test unless its own effective function is the timer.
        if (!key || !key->IsVisible(context) || key->GetEffectiveFunction() != eeKey_Timer)
            continue;
        // Narrower than the test in ApplyRule, which accepts any ICountTimerState: a component
        // that is no CTimer still gets its lamp but no record here.
        auto* timer = dynamic_cast<CTimer*>(context->GetAttachedTimer(key));
        if (!timer)
            continue;
        const uint64_t start = timer->GetRunningStart();
        // A start of 0 or before 1970 is sent as 0, since the unsigned subtraction would wrap to a
        // huge time.
        const uint64_t since = start > kUnixEpoch ? start - kUnixEpoch : 0;
        // The low 12 bits come from the key's parameter; the timer's own properties are added in
        // the upper bits, so the two cannot collide.
        uint16_t flags = static_cast<uint16_t>(key->GetParameter() & 0xFFF);
        if (timer->IsClockSynchronous())
            flags |= 0x8000;
        // Clear just for a timer with timeout 0 that stops at its timeout.
        if (timer->GetTimeout() != 0 || !timer->StopsAtTimeout())
            flags |= 0x4000;
        if (timer->GetCountdown() != 0)
            flags |= 0x2000;
        // The length counts the bytes after itself: type 1, index 2, picture 2, value 4, seconds
        // 4, milliseconds 2, flags 2, together 17. Change it along with the fields.
        message.push_back(17);
        message.push_back(1);
        qw15xx_pictures_detail::PutU16(message, index + m_nKeyOffset);
        // Takes the slot reference from the key record, which is why RefreshKeys calls this after
        // all keys have been worked out.
        qw15xx_pictures_detail::PutU16(message, m_Keys[static_cast<size_t>(index)].picture);
        s101::PutU32(message, static_cast<uint32_t>(timer->GetStaticValue()));
        s101::PutU32(message, static_cast<uint32_t>(since / 10000000ull));
        qw15xx_pictures_detail::PutU16(message, static_cast<int32_t>(since / 10000ull % 1000));
        qw15xx_pictures_detail::PutU16(message, flags);
    }
    // Sent even if no key qualified; the message is then just header and end mark, four bytes.
    message.push_back(0);
    message.push_back(0);
    SendBatched(message.data(), message.size());
}

void CSerial_S101_Slave_QW15xx::SendText(int32_t index, const std::string& text)
{
    Send(qw15xx::TextMessage(GetAddress(), static_cast<uint16_t>(index), text));
}

// On layout devices the key numbers 400 to 463 stand for the texts 0 to 63, so key 405 sets text
// 5; other keys are dropped there. Elsewhere the key index is the text index.
void CSerial_S101_Slave_QW15xx::SendKeyText(int32_t key, const std::string& text)
{
    if (IsLayoutDevice())
    {
        if (key >= 400 && key <= 463)
            SendText(key - 400, text);
        return;
    }
    SendText(key, text);
}

// Works out the text of each display of the layout from the first scope's target and source, and
// sends those that differ from what was last sent. RefreshKeys calls it on every pass, so the
// comparison with m_TextsSent is what keeps the bus quiet.
void CSerial_S101_Slave_QW15xx::SendDisplayTexts()
{
    CPanel_Context* context = GetContext();
    if (!IsLayoutDevice() || !m_pLayout || !context)
        return;
    CPanel_Scope* scope = context->GetScope(0);
    CmSignal* t = scope ? scope->GetTarget() : nullptr;
    CmSignal* s = scope ? scope->GetSource() : nullptr;
    const auto label = [](const CmSignal* signal) { return signal ? signal->GetLabelText(0, 1) : std::string(); };
    for (const auto& display : m_pLayout->displays)
    {
        // The number is sent as 16 bits and also sizes m_TextsSent, so values outside that range
        // are skipped.
        if (!display || display->number < 0 || display->number >= 65536)
            continue;
        std::string text;
        switch (display->contentKind)
        {
        case 1:
            // The first character is reserved for the lock mark, so the label does not shift when
            // the target is locked.
            if (t)
                text = (t->IsLocked() ? "!" : " ") + label(t);
            break;
        case 2: text = label(s); break;
        case 3:
            // The scope is not null here because t came from it. "N/C" appears when a source is
            // selected that is not the target's origin and no take is armed; otherwise the
            // origin's label is shown.
            if (CmSignal* origin = t ? t->GetOriginSource(false) : nullptr)
                text = scope->IsTakeArmed() || !s || origin == s ? label(origin) : "N/C";
            break;
        // Other content kinds give an empty text, which is sent once and then matches.
        default: break;
        }
        const auto index = static_cast<size_t>(display->number);
        // An entry without a value means nothing was sent yet, which differs from an empty text
        // that was sent. So a display's first text goes out even if it is empty.
        if (index < m_TextsSent.size() && m_TextsSent[index] && *m_TextsSent[index] == text)
            continue;
        if (index >= m_TextsSent.size())
            m_TextsSent.resize(index + 1);
        // Noted before sending; the text is not repeated until it changes or the entry loses its
        // value.
        m_TextsSent[index] = text;
        SendText(display->number, text);
    }
}
