/*
 * Feeds displays on the bus with label texts, pictures of texts that 8-bit characters cannot hold,
 * monitor layouts, the clock and the document's flag bits. Tick drives it: after the clock it
 * either queues changed displays, sends changed flag bytes or refreshes the next display and
 * label, so flag changes come before refreshes. Labels run from SendSignalLabel through
 * SendLabelText, which fetches a picture from a fixed block store when needed. m_VBitMirror holds
 * the flag bytes last sent, and m_DisplaySerial the document serial up to which display changes
 * were collected. Reinitialize resets both, so everything goes out again.
 */
#include "comm/s101/s101_proxy_umd.h"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/application.h"
#include "comm/bulk_gate.h"
#include "comm/s101/s101_bus_master.h"
#include "core/cx_time.h"
#include "core/precise_clock.h"
#include "core/trace.h"
#include "document/matrix_document.h"
#include "model/matrix.h"
#include "model/matrix_basics.h"
#include "model/monitor_wall.h"
#include "model/signal.h"
#include "model/view_information.h"
#include "platform/mono_text.h"
#include "platform/text_encoding.h"

namespace s101_proxy_umd_detail {

constexpr const char* kFontFile = "LiberationSans-Regular.ttf";
constexpr uint16_t kSecondChannel = 0x8000;
constexpr uint16_t kThirdChannel = 0xC000;
/// CD FF 0D i0 i1 ... : the bytes of a label frame around its texts.
constexpr size_t kLabelHead = 5;
constexpr size_t kLabel8Tail = 5;

// The comma operator drops the result of the call and yields true, so the type is registered
// during static initialisation.
const bool g_Registered = (RegisterS101SlaveType(CSerial_S101_Slave_ProxyUMD::kDeviceType,
                                                 CSerial_S101_Slave_ProxyUMD::kDeviceType,
                                                 [](CSerial_S101_BusMaster* master, uint8_t address,
                                                    const s101::SIdentification& identification) {
                                                     return std::make_unique<CSerial_S101_Slave_ProxyUMD>(
                                                         master, address, identification);
                                                 }),
                           true);

/// A text as 8-bit characters: code points above 255 become "?" and set `needsPicture`; at most
/// `limit` characters.
std::string EightBit(const std::string& text, size_t limit, bool& needsPicture)
{
    std::string out;
    // Each code point adds one byte to the result, so limit counts characters and not UTF-8 bytes.
    // Characters past the limit are not looked at and cannot ask for a picture.
    for (size_t pos = 0; pos < text.size() && out.size() < limit;)
    {
        const char32_t cp = platform::DecodeUtf8(text, pos);
        if (cp > 0xFF)
        {
            needsPicture = true;
            out.push_back('?');
        }
        else
            out.push_back(static_cast<char>(cp));
    }
    return out;
}

std::u32string Utf32(const std::string& text)
{
    std::u32string out;
    for (size_t pos = 0; pos < text.size();)
        out.push_back(platform::DecodeUtf8(text, pos));
    return out;
}

// Low byte first: 0x012C goes out as 2C 01.
void PutWord(std::vector<uint8_t>& frame, uint16_t value)
{
    frame.push_back(static_cast<uint8_t>(value));
    frame.push_back(static_cast<uint8_t>(value >> 8));
}

// The command always sits at index 2; senders rely on this when they change it and send the same
// frame again.
std::vector<uint8_t> Head(uint8_t address, uint8_t command)
{
    return {CSerial_S101_Slave_ProxyUMD::kLead, address, command};
}

}  // namespace s101_proxy_umd_detail

namespace pud = s101_proxy_umd_detail;

// A fixed memory of kBlocks blocks shared by all pictures, with a list of the pictures in it and
// an index by text. The index holds plain pointers into the list, which works because list nodes
// do not move when others are added or removed. The memory is never resized, so each picture's
// data pointer stays valid too.
struct CSerial_S101_Slave_ProxyUMD::SPictureStore
{
    std::vector<uint8_t> bytes = std::vector<uint8_t>(kStoreBytes);
    std::vector<uint8_t> inUse = std::vector<uint8_t>(kBlocks);
    std::unordered_map<std::string, SxUmdImageBlob*> index;
    std::list<SxUmdImageBlob> blobs;

    /// The first run of `count` free blocks; kBlocks when none.
    uint32_t FindRun(uint32_t count) const
    {
        uint32_t run = 0;
        for (uint32_t block = 0; block < kBlocks; ++block)
        {
            // A used block sets the run back to 0. With blocks 0 and 3 used and a count of 3, the
            // run reaches 3 at block 6 and the result is 6 + 1 - 3 = 4.
            run = inUse[block] ? 0 : run + 1;
            if (run == count)
                return block + 1 - count;
        }
        return kBlocks;
    }
    void Free(std::list<SxUmdImageBlob>::iterator blob)
    {
        std::fill_n(inUse.begin() + blob->firstBlock, blob->blockCount, uint8_t{0});
        // The index entry must go first, because its key is read from the node that the next line
        // destroys.
        index.erase(blob->text);
        blobs.erase(blob);
    }
};

CSerial_S101_Slave_ProxyUMD::CSerial_S101_Slave_ProxyUMD(CSerial_S101_BusMaster* master, uint8_t address,
                                                         const s101::SIdentification& identification)
    : CSerial_S101_Slave(master, address, identification)
{
    (void)pud::g_Registered;
    const CApplication* app = GetApp();
    const int32_t rate = app ? app->GetProfileInt(CApplication::kSettings, "UMD Refresh Rate", kDefaultRefreshMs)
                             : kDefaultRefreshMs;
    // A rate of zero or below falls back to the default, since a countdown of 0 would refresh at
    // each tick.
    m_RefreshRate = rate > 0 ? static_cast<uint32_t>(rate) : static_cast<uint32_t>(kDefaultRefreshMs);
}

// Defined here because the picture store is complete only in this file, and its owner needs the
// full type to delete it.
CSerial_S101_Slave_ProxyUMD::~CSerial_S101_Slave_ProxyUMD() = default;

size_t CSerial_S101_Slave_ProxyUMD::PendingWrites() const
{
    // Without a master nothing can be waiting, so the callers see 0 and go on; Write then drops
    // the frames.
    CSerial_S101_BusMaster* master = GetMaster();
    return master ? master->GetPendingWriteCount() : 0;
}

void CSerial_S101_Slave_ProxyUMD::Write(const std::vector<uint8_t>& frame)
{
    if (CSerial_S101_BusMaster* master = GetMaster())
        master->WriteFrame(frame.data(), frame.size());
}

// ---------------------------------------------------------------------------------------------
// The tick

void CSerial_S101_Slave_ProxyUMD::Tick(uint32_t elapsedMs)
{
    // Stays in force for the whole tick, so the frames sent below fall under the same gate.
    CSerial_BulkGate gate(GetMaster());
    SendClock();
    CMatrix_Document* document = GetMatrix();
    if (!document)
    {
        // The queued displays belong to the document that is gone, so pointers and positions are
        // given up together.
        m_DisplayPosition = 0;
        m_SignalPosition = 0;
        m_PendingDisplays.clear();
        return;
    }
    const uint32_t serial = document->GetMatrix().GetModificationSerial();
    if (serial != m_DisplaySerial)
    {
        // Must run before the serial is stored, because it looks for stamps above the old one. The
        // tick ends here, and the queued displays leave one by one at later ticks.
        CollectDisplays(false);
        m_DisplaySerial = serial;
        return;
    }
    // Stops at 0 where a plain subtraction would wrap: 30 left with 50 elapsed gives 0.
    m_RefreshCountdown = m_RefreshCountdown > elapsedMs ? m_RefreshCountdown - elapsedMs : 0;
    // The mirror holds what was sent: any difference is a change since then.
    bool changed = false;
    // Stops at the first difference; SendVBitChanges then does its own full scan.
    for (size_t offset = 0; offset < kVBitBytes && !changed; ++offset)
        changed = VBitByte(offset) != m_VBitMirror[offset];
    if (changed)
        SendVBitChanges();
    else
        RefreshNext();
}

void CSerial_S101_Slave_ProxyUMD::Reinitialize()
{
    if (!HasIdentity())
        return;
    // A zeroed mirror makes each flag byte that is not zero count as changed, so the next ticks
    // send it. Zero bytes reach the device through the chunks that follow the clock.
    m_VBitMirror.fill(0);
    SendNextVBitChunk();
    m_PendingDisplays.clear();
    // Makes the next tick send the clock even within the same second.
    m_LastClockText.clear();
    CollectDisplays(true);
}

// Stops the refresh where it stands; queued displays would be outdated by the time the device
// returns, and Reinitialize queues all of them anyway.
void CSerial_S101_Slave_ProxyUMD::OnOffline()
{
    m_PendingDisplays.clear();
    m_DisplayPosition = 0;
    m_SignalPosition = 0;
}

// Sends the label at once, without waiting for the sweep in SendNextSignalLabel to reach the
// signal.
void CSerial_S101_Slave_ProxyUMD::OnTargetChanged(CmSignal* signal)
{
    CSerial_BulkGate gate(GetMaster());
    SendSignalLabel(signal);
}

void CSerial_S101_Slave_ProxyUMD::OnDocumentEvent(uint32_t a, uint32_t b)
{
    (void)a;
    (void)b;
    TraceHighlighted("-VB1-");
    SendVBitChanges();
}

// ---------------------------------------------------------------------------------------------
// Clock and vBits

void CSerial_S101_Slave_ProxyUMD::SendClock()
{
    int64_t seconds = 0;
    uint32_t nanoseconds = 0;
    CxTime(GetPreciseTime()).ToUnix(seconds, nanoseconds);
    const time_t now = static_cast<time_t>(seconds);
    struct tm local{};
    localtime_r(&now, &local);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
    // Tick runs more often than the text changes. Everything below this point therefore runs once
    // per new second, or sooner when m_LastClockText was cleared.
    if (m_LastClockText == text)
        return;
    m_LastClockText = text;
    std::string sent = text;
    // Odd seconds replace the first colon in the sent copy; the text kept for the comparison stays
    // plain.
    if (local.tm_sec % 2 != 0)
        sent[2] = '\x0F';  // the colon blinks
    SendLabelText(kClockNumber, sent, {});
    // One chunk per clock change walks slowly through all flag bytes and repairs what a device has
    // missed, even when nothing changes.
    SendNextVBitChunk();
    if (CMatrix_Document* document = GetMatrix())
        for (CMonitorDisplay* display : document->GetMatrix().GetMonitorDisplays())
            if (display)
                display->RefreshTimerTexts(this);
}

uint8_t CSerial_S101_Slave_ProxyUMD::VBitByte(size_t offset) const
{
    CMatrix_Document* document = GetMatrix();
    // Offsets past the end and a missing document read as 0, so callers need no check of their
    // own.
    if (!document || offset >= kVBitBytes)
        return 0;
    auto& words = document->GetMatrix().GetFlagBits();
    // Other threads may set flags meanwhile. The atomic load yields a whole word, but two calls
    // may see different states of it. Offset 6, for example, is word 1 shifted right by 16.
    const uint32_t word = __atomic_load_n(&words[offset / 4], __ATOMIC_RELAXED);
    return static_cast<uint8_t>(word >> (8 * (offset % 4)));
}

// CD FF 02 o0 o1, then the bytes.
void CSerial_S101_Slave_ProxyUMD::SendVBitFrame(size_t offset, const uint8_t* bytes, size_t count)
{
    std::vector<uint8_t> frame = pud::Head(kBroadcast, eeVBits);
    pud::PutWord(frame, static_cast<uint16_t>(offset));
    frame.insert(frame.end(), bytes, bytes + count);
    Write(frame);
}

void CSerial_S101_Slave_ProxyUMD::SendNextVBitChunk()
{
    // Wraps to the start after the last chunk. The check covers the start of a chunk only, so
    // kVBitBytes has to be a multiple of kVBitChunk.
    if (m_VBitChunkOffset >= kVBitBytes)
        m_VBitChunkOffset = 0;
    // The mirror is filled first and the frame is built from it, so what is sent and what is
    // remembered agree even if a flag changes in between.
    for (size_t i = 0; i < kVBitChunk; ++i)
        m_VBitMirror[m_VBitChunkOffset + i] = VBitByte(m_VBitChunkOffset + i);
    SendVBitFrame(m_VBitChunkOffset, m_VBitMirror.data() + m_VBitChunkOffset, kVBitChunk);
    m_VBitChunkOffset += kVBitChunk;
}

// Scans all flag bytes and sends the changed ones in runs, bridging short gaps because a new frame
// costs a head of its own. With changes at 10, 25 and 100, and room in the frame, the first run
// goes on past 25, gives up after offset 55 and sends bytes 10 to 25. The scan resumes at 26 and
// finds 100 as a second run.
void CSerial_S101_Slave_ProxyUMD::SendVBitChanges()
{
    constexpr size_t kFrameHead = 5;
    size_t offset = 0;
    while (offset < kVBitBytes)
    {
        const uint8_t value = VBitByte(offset);
        if (value == m_VBitMirror[offset])
        {
            ++offset;
            continue;
        }
        // A run from the changed byte until 30 unchanged bytes have passed or the frame is full.
        const size_t start = offset;
        size_t lastChanged = offset;
        m_VBitMirror[offset] = value;
        for (++offset; offset < kVBitBytes && offset - lastChanged <= kRunGap &&
                       kFrameHead + (offset - start) < kMaxRunFrame;
             ++offset)
        {
            // Read once into a local, so the compared, stored and sent values are the same.
            const uint8_t next = VBitByte(offset);
            if (next != m_VBitMirror[offset])
            {
                m_VBitMirror[offset] = next;
                lastChanged = offset;
            }
        }
        const size_t end = lastChanged + 1;  // the unchanged tail is left out
        SendVBitFrame(start, m_VBitMirror.data() + start, end - start);
        // Goes back to just behind the last change; the tail left out is compared again and may
        // start a new run.
        offset = end;
    }
}

// ---------------------------------------------------------------------------------------------
// Labels and pictures

void CSerial_S101_Slave_ProxyUMD::SendSignalLabel(CmSignal* signal)
{
    // Signals that no display shows are left out, which keeps the bus free for those that are
    // visible.
    if (!signal || !signal->IsShownOnDisplay())
        return;
    const uint16_t number = signal->GetRuntimeId();
    // Stay zero when the signal has no effective source, so the display's old values are cleared.
    uint16_t values[3] = {};
    if (CmSignal* source = signal->GetEffectiveSource())
        source->FillVBitValues(values, sizeof values);
    SendLabelText(number, signal->GetSourceLabel(0, 1, true), signal->GetSourceLabel(0, 2, true));
    std::vector<uint8_t> frame = pud::Head(kBroadcast, eeValues);
    pud::PutWord(frame, number);
    for (uint16_t value : values)
        pud::PutWord(frame, value);
    Write(frame);
    frame = pud::Head(kBroadcast, eeValues);
    // The second and third value are sent again under numbers of their own, marked in the top two
    // bits: id 5 becomes 0x8005 and 0xC005. The numbers stay distinct for ids below 0x4000.
    pud::PutWord(frame, static_cast<uint16_t>(number | pud::kSecondChannel));
    pud::PutWord(frame, values[1]);
    Write(frame);
    frame = pud::Head(kBroadcast, eeValues);
    pud::PutWord(frame, static_cast<uint16_t>(number | pud::kThirdChannel));
    pud::PutWord(frame, values[2]);
    Write(frame);
}

void CSerial_S101_Slave_ProxyUMD::SendLabelText(uint16_t number, const std::string& text1, const std::string& text2)
{
    // Both texts are cut so that the 10 frame with its five extra bytes still fits 64 bytes:
    // head, the two texts with their zero bytes, the tail.
    constexpr size_t kRoom = kLabelFrame - pud::kLabelHead - 2 - pud::kLabel8Tail;
    bool needsPicture = false;
    std::string first = pud::EightBit(text1, kMaxText, needsPicture);
    std::string second = pud::EightBit(text2, kMaxText, needsPicture);
    if (first.size() + second.size() > kRoom)
    {
        // The second text is granted up to half the room and the first takes the rest. The room is
        // 64 - 5 - 2 - 5 = 52: lengths 40 and 40 become 26 and 26, while 50 and 10 become 42 and
        // 10.
        first.resize(std::min(first.size(), kRoom - std::min(second.size(), kRoom / 2)));
        second.resize(std::min(second.size(), kRoom - first.size()));
    }
    std::vector<uint8_t> frame = pud::Head(kBroadcast, eeLabels);
    pud::PutWord(frame, number);
    frame.insert(frame.end(), first.begin(), first.end());
    frame.push_back(0);
    frame.insert(frame.end(), second.begin(), second.end());
    frame.push_back(0);
    Write(frame);
    // The first frame has already shown the text, with "?" for characters it cannot hold. Plain
    // texts are repeated as the longer frame; the others continue with a picture.
    if (!needsPicture)
    {
        frame[2] = eeLabels8;
        frame.insert(frame.end(), pud::kLabel8Tail, 0);
        Write(frame);
        return;
    }
    // Blobs change only on this call chain; the lock guards the index against other readers.
    auto* blob = const_cast<SxUmdImageBlob*>(FindOrRenderPicture(text1));
    // No font or no space for the picture: the label keeps its "?" characters.
    if (!blob)
        return;
    // Picture data is sent the first time and then again after kResendMs, so that a display that
    // missed it recovers. In between, the short frame below is enough, as it merely points to the
    // blocks.
    if (blob->lastSent == 0 || CxTime(blob->lastSent).HasElapsed(kResendMs))
        SendPicture(number, *blob);
    frame = pud::Head(kBroadcast, eeShowPicture);
    pud::PutWord(frame, number);
    pud::PutWord(frame, static_cast<uint16_t>(blob->firstBlock));
    // Two bytes make one column, so this is the picture's width in columns.
    pud::PutWord(frame, static_cast<uint16_t>(blob->size / 2));
    Write(frame);
}

const SxUmdImageBlob* CSerial_S101_Slave_ProxyUMD::FindOrRenderPicture(const std::string& text)
{
    // A write lock even for a hit, because the lookup stamps lastUsed and a miss changes the
    // store.
    CxLockGuard hold(&m_PictureLock, CxLockGuard::eLockWrite);
    if (m_Store)
        if (auto found = m_Store->index.find(text); found != m_Store->index.end())
        {
            // Keeps a picture in use from being the oldest one when RenderPicture needs space.
            found->second->lastUsed = GetPreciseTime();
            return found->second;
        }
    return RenderPicture(text);
}

size_t CSerial_S101_Slave_ProxyUMD::GetPictureCount() const
{
    CxLockGuard hold(&m_PictureLock, CxLockGuard::eLockRead);
    return m_Store ? m_Store->blobs.size() : 0;
}

// Draws the text and places it in the store, discarding the longest unused pictures if there is no
// room. It expects the write lock taken by FindOrRenderPicture. The result is null without a font
// or when even an empty store has no run long enough.
SxUmdImageBlob* CSerial_S101_Slave_ProxyUMD::RenderPicture(const std::string& text)
{
    if (!m_bFontTried)
    {
        // Set before the attempt, so a missing font is searched for and reported once and not for
        // each label.
        m_bFontTried = true;
        std::string error;
        const auto file = platform::FindFontFile(pud::kFontFile);
        if (auto face = file.empty() ? nullptr : platform::MonoFontFace::Open(file, &error))
            m_Font = face->CreateFont(kPictureHeight);
        if (!m_Font)
            TracePlain("\v%s: no font for display pictures (%s)\v", GetBusName().c_str(), pud::kFontFile);
    }
    if (!m_Font)
        return nullptr;
    const std::u32string glyphs = pud::Utf32(text);
    platform::MonoBitmap image(kPictureWidth, kPictureHeight);
    const int32_t baseline = kPictureHeight - 1;
    m_Font->DrawText(image, 0, baseline, glyphs);
    // At least one column, so an empty text still takes a block, and at most the image width,
    // which cuts longer texts.
    const int32_t width = std::clamp(m_Font->MeasureText(glyphs), 1, kPictureWidth);
    const uint32_t size = static_cast<uint32_t>(2 * width);
    // Rounds up: exactly kBlockBytes bytes take one block, one byte more takes two.
    const uint32_t blocks = (size + kBlockBytes - 1) / kBlockBytes;
    if (!m_Store)
        m_Store = std::make_unique<SPictureStore>();
    uint32_t first = m_Store->FindRun(blocks);
    // The blocks must be adjacent, so freeing one picture may not be enough. Pictures go one after
    // the other, oldest first, until a run is found or the store is empty.
    while (first == kBlocks && !m_Store->blobs.empty())
    {
        auto oldest = std::min_element(m_Store->blobs.begin(), m_Store->blobs.end(),
                                       [](const SxUmdImageBlob& a, const SxUmdImageBlob& b) { return a.lastUsed < b.lastUsed; });
        m_Store->Free(oldest);
        first = m_Store->FindRun(blocks);
    }
    if (first == kBlocks)
        return nullptr;
    uint8_t* data = m_Store->bytes.data() + static_cast<size_t>(first) * kBlockBytes;
    // Clears what an earlier picture left, including the unused end of the last block.
    std::fill_n(data, static_cast<size_t>(blocks) * kBlockBytes, uint8_t{0});
    for (int32_t x = 0; x < width; ++x)
    {
        uint16_t column = 0;
        // Row y becomes bit y of the column, so row 0 is the lowest bit. A column value of 0x0201
        // is stored as 01 02.
        for (int32_t y = 0; y < kPictureHeight; ++y)
            if (image.Get(x, y))
                column |= static_cast<uint16_t>(1u << y);
        data[2 * x] = static_cast<uint8_t>(column);
        data[2 * x + 1] = static_cast<uint8_t>(column >> 8);
    }
    // The blocks are marked after the last exit, so a failed attempt leaves none of them taken.
    std::fill_n(m_Store->inUse.begin() + first, blocks, uint8_t{1});
    SxUmdImageBlob& blob = m_Store->blobs.emplace_back();
    blob.lastUsed = GetPreciseTime();
    blob.data = data;
    blob.size = size;
    blob.firstBlock = first;
    blob.blockCount = blocks;
    blob.text = text;
    // Points at the list node itself, which is why the blob is built in place and not copied in.
    m_Store->index[text] = &blob;
    return &blob;
}

// CD FF 18 i0 i1 b0 b1, then at most 128 bytes of the picture from block b.
void CSerial_S101_Slave_ProxyUMD::SendPicture(uint16_t number, SxUmdImageBlob& blob)
{
    // Stamped before the frames go out, so kResendMs counts from the start of the transfer.
    blob.lastSent = GetPreciseTime();
    for (uint32_t done = 0; done < blob.size; done += kPictureFrameData)
    {
        const uint32_t count = std::min<uint32_t>(kPictureFrameData, blob.size - done);
        std::vector<uint8_t> frame = pud::Head(kBroadcast, eePictureData);
        pud::PutWord(frame, number);
        // Each frame names its own first block, so a lost one does not shift the others. This
        // needs kPictureFrameData to be a multiple of kBlockBytes. A picture of 300 bytes goes out
        // as 128, 128 and 44.
        pud::PutWord(frame, static_cast<uint16_t>(blob.firstBlock + done / kBlockBytes));
        frame.insert(frame.end(), blob.data + done, blob.data + done + count);
        Write(frame);
    }
}

// ---------------------------------------------------------------------------------------------
// Monitor displays

void CSerial_S101_Slave_ProxyUMD::SendDisplayPacket(const uint8_t* bytes, size_t length)
{
    if (CSerial_S101_BusMaster* master = GetMaster(); master && bytes && length)
        master->WriteFrame(bytes, length);
}

// CD a 05 v text 00, then the same frame with 11 when a character needed a picture, else 10.
void CSerial_S101_Slave_ProxyUMD::SendDisplayText(uint8_t address, uint8_t window, const std::string& text)
{
    bool needsPicture = false;
    const std::string bytes = pud::EightBit(text, kMaxText, needsPicture);
    std::vector<uint8_t> frame = pud::Head(address, eeDisplayText);
    frame.push_back(window);
    frame.insert(frame.end(), bytes.begin(), bytes.end());
    frame.push_back(0);
    Write(frame);
    // The command is changed in place, so address, window and text are the same in both frames.
    frame[2] = needsPicture ? eeDisplayText16 : eeLabels8;
    Write(frame);
}

bool CSerial_S101_Slave_ProxyUMD::IsDisplayChanged(const CMonitorDisplay* display) const
{
    // A display also counts as changed when the wall it belongs to has changed, even if its own
    // stamp is old.
    if (display->GetChangeStamp() > m_DisplaySerial)
        return true;
    const CMonitorWall* wall = display->GetWall();
    return wall && wall->GetChangeStamp() > m_DisplaySerial;
}

void CSerial_S101_Slave_ProxyUMD::CollectDisplays(bool all)
{
    CMatrix_Document* document = GetMatrix();
    if (!document)
        return;
    CMatrix& root = document->GetMatrix();
    // Taken before the walk, so a change made during it has a higher serial and is noticed by the
    // next tick.
    if (all)
        m_DisplaySerial = root.GetModificationSerial();
    bool added = false;
    for (CMonitorDisplay* display : root.GetMonitorDisplays())
    {
        // A display already waiting is not queued twice; it will be sent with its state of that
        // moment.
        if (!display || std::find(m_PendingDisplays.begin(), m_PendingDisplays.end(), display) != m_PendingDisplays.end())
            continue;
        bool pending = all || IsDisplayChanged(display);
        if (!pending)
            for (CmSignal* signal : display->GetShownSignals())
            {
                const CmSignal* upstream = signal->GetUpstreamSource();
                // A signal fed from upstream is judged by the stamp of that source, since that is
                // where the shown content changes.
                if ((upstream ? upstream : signal)->GetChangeStamp() > m_DisplaySerial)
                {
                    pending = true;
                    break;
                }
            }
        if (pending)
        {
            m_PendingDisplays.push_back(display);
            added = true;
        }
    }
    if (added)
        m_LastClockText.clear();
}

// Goes round the displays, continuing behind the one returned last, and looks at each at most once
// per call. With three displays and position 2 it returns the third; the next call starts again at
// the first. The result is null if none qualifies.
CMonitorDisplay* CSerial_S101_Slave_ProxyUMD::NextDisplay(bool changedOnly)
{
    CMatrix_Document* document = GetMatrix();
    if (!document)
        return nullptr;
    auto& displays = document->GetMatrix().GetMonitorDisplays();
    const auto count = static_cast<size_t>(displays.GetCount());
    // The list may have become shorter since the last call, and advancing past its end is not
    // allowed.
    if (m_DisplayPosition >= count)
        m_DisplayPosition = 0;
    auto it = displays.begin();
    std::advance(it, static_cast<std::ptrdiff_t>(m_DisplayPosition));
    for (size_t step = 0; step < count; ++step)
    {
        if (it == displays.end())
        {
            it = displays.begin();
            m_DisplayPosition = 0;
        }
        CMonitorDisplay* display = *it++;
        ++m_DisplayPosition;
        if (display && (!changedOnly || IsDisplayChanged(display)))
            return display;
    }
    return nullptr;
}

void CSerial_S101_Slave_ProxyUMD::SendDisplay(CMonitorDisplay* display)
{
    if (display)
        display->SendLayout(this, true);
}

void CSerial_S101_Slave_ProxyUMD::SendNextSignalLabel()
{
    CMatrix_Document* document = GetMatrix();
    CMatrix_ViewInformation* view = document ? document->GetMasterView() : nullptr;
    if (!view)
        return;
    // The editor changes the master view under its lock; the label goes out after it.
    CmSignal* next = nullptr;
    {
        CxLockGuard hold(view->GetLockSlot(), CxLockGuard::eLockRead);
        CMatrix_Basics& targets = view->GetTargetEdge();
        // Empty headers are passed over within one call, so a sparse edge does not slow the sweep
        // down.
        while (!next && m_SignalPosition < targets.GetHeaderCount())
            next = targets.GetSignalAt(m_SignalPosition++);
    }
    if (next)
        SendSignalLabel(next);
    else
        m_SignalPosition = 0;
}

void CSerial_S101_Slave_ProxyUMD::RefreshNext()
{
    if (!m_PendingDisplays.empty())
    {
        // The display stays at the front of the queue and is tried again at the next tick.
        if (PendingWrites() > kPendingWriteLimit)
            return;
        // The regular refresh is put off while changed displays are being sent.
        m_RefreshCountdown = m_RefreshRate;
        // Just a pointer to compare: the display may have been deleted since it was queued, so it
        // must not be used before it is found in the document's list.
        CMonitorDisplay* display = m_PendingDisplays.front();
        m_PendingDisplays.pop_front();
        // Only a display the configuration still holds.
        if (CMatrix_Document* document = GetMatrix())
            for (CMonitorDisplay* held : document->GetMatrix().GetMonitorDisplays())
                if (held == display)
                {
                    SendDisplay(display);
                    break;
                }
        return;
    }
    if (m_RefreshCountdown == 0)
    {
        // The countdown stays at 0, so the refresh is made up for as soon as the bus has caught
        // up.
        if (PendingWrites() >= kRefreshWriteLimit)
            return;
        m_RefreshCountdown = m_RefreshRate;
        SendDisplay(NextDisplay(false));
        SendNextSignalLabel();
        return;
    }
    // Between two refreshes, displays are sent only if their stamp, or their wall's, has passed
    // the collected serial.
    SendDisplay(NextDisplay(true));
}
