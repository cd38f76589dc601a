/*
 * Holds the pixels of LCD key pictures and turns them into a checksum for sharing, a cached
 * display bitmap, a bit image for a panel and a compact archive record. Replacing the pixels or
 * loading them ends in a normalising step that makes equal pictures equal byte for byte, so
 * comparing checksums stands in for comparing pixels. Pictures attached to a pool report holder
 * counts passing 1 to a shared list, which orders the unheld ones by last use. Named and system
 * pictures hold pairs and pass loaded pictures through the interning call, which may substitute an
 * equal pooled one.
 */
#include "panels/button_bitmap.h"

#include <algorithm>
#include <cstring>

#include "core/block_allocator.h"
#include "core/checksum.h"
#include "core/cx_archive.h"
#include "core/text_compare.h"
#include "model/signal.h"

// Both LCD kinds name CAsset_ButtonBitmap as their base here and skip the C++ class between them,
// which has no registration of its own.
MV_IMPLEMENT_SERIAL(CAsset_ButtonBitmap, CMatrix_Component, 1)
MV_IMPLEMENT_SERIAL(CAsset_LcdButtonBitmap_36x24, CAsset_ButtonBitmap, 1)
MV_IMPLEMENT_SERIAL(CAsset_LcdButtonBitmap_64x32, CAsset_ButtonBitmap, 1)
MV_IMPLEMENT_SERIAL(CAsset_NamedPicture, CMatrix_Component, 1)
MV_IMPLEMENT_SERIAL(CAsset_SystemPicture, CMatrix_Component, 1)
// The old name "CAsset_LcdButtonBitmap" (a 36 x 24 picture) is among the archive's old names.

namespace button_bitmap_detail {

using SmallPool = CBlockAllocator<CAsset_LcdButtonBitmap_36x24, CAsset_LcdButtonBitmap_36x24::kPoolBlock>;
using LargePool = CBlockAllocator<CAsset_LcdButtonBitmap_64x32, CAsset_LcdButtonBitmap_64x32::kPoolBlock>;

/// Enters the object into the archive's object table where old files expect it.
void MapIfLegacy(CArchive& ar, const CObject* object)
{
    if (auto* cx = dynamic_cast<CxArchive*>(&ar))
        cx->MapObjectIfLegacy(object);
}

/// True when the archive loads into a configuration document.
bool LoadsIntoDocument(CArchive& ar)
{
    auto* cx = dynamic_cast<CxArchive*>(&ar);
    return cx && cx->GetDocument();
}

/// A picture read as an object of the picture base.
CAsset_ButtonBitmap* ReadPicture(CArchive& ar)
{
    // The cast checks nothing itself; a null result stays null, and TakeLoadedPicture accepts it.
    return static_cast<CAsset_ButtonBitmap*>(ar.ReadObject(CAsset_ButtonBitmap::GetThisClass()));
}

/// Stores a loaded picture into its holder: through the configuration's pool when the archive
/// belongs to a document (the checksum is valid: the picture normalised itself on loading).
void TakeLoadedPicture(CArchive& ar, CMatrix_Component& holder, CComponentPointer<CAsset_ButtonBitmap>& pointer,
                       CAsset_ButtonBitmap* picture)
{
    // A null picture takes the plain branch and clears the pointer.
    if (picture && LoadsIntoDocument(ar))
        InternButtonBitmap(holder.GetMatrix(), pointer, picture, false, true);
    else
        pointer = picture;
}

/// The display bitmap: the picture on the left, its negative to the right of it.
platform::MonoBitmap BuildDisplayBitmap(const CAsset_ButtonBitmap& picture)
{
    // The cast holds because CAsset_LcdButtonBitmap::GetBitmap is what passes this function on, so
    // the picture is an LCD kind.
    const auto& lcd = static_cast<const CAsset_LcdButtonBitmap&>(picture);
    const LcdPixelBuffer& pixels = lcd.Pixels();
    const int32_t w = pixels.Width();
    const int32_t h = pixels.Height();
    const int32_t negativeAt = lcd.GetKind() == eeLcdPicture_64x32 ? 64 : 48;
    platform::MonoBitmap bitmap(lcd.GetKind() == eeLcdPicture_64x32 ? 128 : 96, h);
    // Each pixel sets exactly one point, in the left half when lit and in the right half when
    // dark. In a 36 x 24 picture a lit pixel at column 5 sets column 5, a dark one sets 5 + 48 =
    // 53; columns 36-47 and 84-95 are never set.
    for (int32_t r = 0; r < h; ++r)
        for (int32_t c = 0; c < w; ++c)
            bitmap.Set(pixels.pixels[r][c] ? c : c + negativeAt, r);
    return bitmap;
}

}  // namespace button_bitmap_detail

// --- pixel records -------------------------------------------------------------------------------

void LcdPixelBuffer::Initialise(int32_t newKind)
{
    Clear();
    kind = newKind;
}

void LcdPixelBuffer::Clear() { std::memset(pixels, 0, kBytes); }

void LcdPixelBuffer::CopyPixelsFrom(const LcdPixelBuffer* other)
{
    if (other)
        std::memcpy(pixels, other->pixels, kBytes);
}

// Example for 64 x 32 in a 200 x 100 rectangle at 0,0: n = min(200 / 64, 100 / 32) = 3, so the
// size is 192 x 96 and the corner is 100 - 96 = 4, 50 - 48 = 2. Stretched, the picture fills 192 x
// 96 from there; otherwise it covers 64 x 32 from the same corner. A 36 x 24 picture in that
// rectangle lands at 82, 38.
std::optional<SPicturePlacement> PlaceLcdPicture(int32_t kind, const SPictureRect& rect, bool stretch)
{
    const int32_t width = rect.Width();
    const int32_t height = rect.Height();
    if (kind == eeLcdPicture_36x24)
        return SPicturePlacement{rect.left + width / 2 - 18, rect.top + height / 2 - 12, 36, 24};
    if (kind != eeLcdPicture_64x32)
        return std::nullopt;
    int32_t w = 36;
    int32_t h = 24;
    if (width >= 64 && height >= 32)
    {
        const int32_t n = std::min(width / 64, height / 32);
        w = 64 * n;
        h = 32 * n;
    }
    const int32_t x = rect.left + width / 2 - w / 2;
    const int32_t y = rect.top + height / 2 - h / 2;
    if (stretch)
        return SPicturePlacement{x, y, w, h};
    return SPicturePlacement{x, y, 64, 32};
}

// --- CAsset_ButtonBitmap -------------------------------------------------------------------------

CAsset_ButtonBitmap::CAsset_ButtonBitmap() = default;

CAsset_ButtonBitmap::CAsset_ButtonBitmap(CCommissioner* commissioner) : CMatrix_Component(commissioner) {}

// The pool's list keeps raw pointers, so the picture has to leave it before its memory goes.
CAsset_ButtonBitmap::~CAsset_ButtonBitmap() { DetachPool(); }

// The LCD kinds do not call this version: their records go straight from the component part to
// their own schema byte.
void CAsset_ButtonBitmap::Serialize(CArchive& ar)
{
    CMatrix_Component::Serialize(ar);
    if (ar.IsStoring())
    {
        ar << kBaseSchema;
        return;
    }
    uint8_t schema = 0;
    ar >> schema;
}

// At 1 the report lists the picture as unheld; at 0 it takes the picture off the list, which must
// happen before deletion is scheduled.
int32_t CAsset_ButtonBitmap::Release()
{
    const int32_t count = CMatrix_Component::Release();
    if (count <= 1)
        ReportHolders();
    if (count == 0)
        ScheduleDeletion();
    return count;
}

// Only the step from 1 to 2 matters to the list. The step from 0 to 1 goes unreported; AttachPool
// looks at the count itself when a picture joins.
int32_t CAsset_ButtonBitmap::AddRef()
{
    const int32_t count = CMatrix_Component::AddRef();
    if (count == 2)
        ReportHolders();
    return count;
}

void CAsset_ButtonBitmap::ReportHolders()
{
    // The local shared pointer keeps the list alive for the call even if another thread detaches
    // the picture meanwhile.
    if (const std::shared_ptr<CPicturePoolUnheld> unheld = m_pUnheld.load(std::memory_order_acquire))
        unheld->Update(this);
}

void CAsset_ButtonBitmap::AttachPool(std::shared_ptr<CPicturePoolUnheld> unheld)
{
    const std::shared_ptr<CPicturePoolUnheld> old = m_pUnheld.exchange(unheld, std::memory_order_acq_rel);
    // The old list must let go before the new one is updated, because both use the same listed
    // flag and stamp in the picture. In the other order the new list would find the flag set and
    // skip the picture, and the old one would then clear it, leaving the picture in neither.
    if (old && old != unheld)
        old->Remove(this);
    if (unheld)
        unheld->Update(this);
}

void CAsset_ButtonBitmap::DetachPool()
{
    // The exchange hands the list to one caller only, so a second detach finds null and does
    // nothing.
    if (const std::shared_ptr<CPicturePoolUnheld> old = m_pUnheld.exchange(nullptr, std::memory_order_acq_rel))
        old->Remove(this);
}

// --- the pool's unheld pictures ------------------------------------------------------------------

void CPicturePoolUnheld::Update(CAsset_ButtonBitmap* picture)
{
    std::lock_guard<std::mutex> hold(m_Lock);
    // The count is read here under the lock instead of being passed in, so a report that arrives
    // late acts on the present count.
    const bool unheld = picture->GetRefCount() == 1;
    // The set is ordered by the stamp, so a changed last use needs an erase under the old key and
    // a new entry. Listed under 5 and last used at 9, the picture loses {5, picture} and gains {9,
    // picture}. SetLastUse alone does not move the entry; that waits for the next Update.
    if (picture->m_bListedUnheld && (!unheld || picture->m_ListedUse != picture->GetLastUse()))
    {
        m_Pictures.erase({picture->m_ListedUse, picture});
        picture->m_bListedUnheld = false;
    }
    if (unheld && !picture->m_bListedUnheld)
    {
        picture->m_ListedUse = picture->GetLastUse();
        picture->m_bListedUnheld = true;
        m_Pictures.emplace(picture->m_ListedUse, picture);
    }
}

void CPicturePoolUnheld::Remove(CAsset_ButtonBitmap* picture)
{
    std::lock_guard<std::mutex> hold(m_Lock);
    if (!picture->m_bListedUnheld)
        return;
    // The key is the stamp the picture was listed under, since GetLastUse may have moved on.
    m_Pictures.erase({picture->m_ListedUse, picture});
    picture->m_bListedUnheld = false;
}

void CPicturePoolUnheld::Clear()
{
    std::lock_guard<std::mutex> hold(m_Lock);
    // The flags must fall together with the entries: a picture still marked as listed would be
    // passed over by later updates with the same stamp.
    for (const auto& [use, picture] : m_Pictures)
        picture->m_bListedUnheld = false;
    m_Pictures.clear();
}

size_t CPicturePoolUnheld::Count() const
{
    std::lock_guard<std::mutex> hold(m_Lock);
    return m_Pictures.size();
}

bool CPicturePoolUnheld::Contains(const CAsset_ButtonBitmap* picture) const
{
    std::lock_guard<std::mutex> hold(m_Lock);
    // The picture's flag answers without a search; Update, Remove and Clear keep it in step with
    // the set.
    return picture && picture->m_bListedUnheld;
}

// Walks from the smallest stamp upwards; equal stamps are ordered by pointer. The lock is held
// while `accept` runs, so `accept` must not take or drop a reference that would report back to
// this list, as the mutex cannot be locked twice by one thread. The result comes back without a
// hold on it.
CAsset_ButtonBitmap* CPicturePoolUnheld::Oldest(const std::function<bool(CAsset_ButtonBitmap*)>& accept) const
{
    std::lock_guard<std::mutex> hold(m_Lock);
    for (const auto& [use, picture] : m_Pictures)
        if (accept(picture))
            return picture;
    return nullptr;
}

std::string CAsset_ButtonBitmap::GetTypeName() const { return "Picture"; }

std::optional<SPicturePlacement> CAsset_ButtonBitmap::GetDrawPlacement(const SPictureRect&, bool) const
{
    return std::nullopt;
}

const platform::MonoBitmap* CAsset_ButtonBitmap::GetBitmap() const { return nullptr; }
LcdPixelBuffer* CAsset_ButtonBitmap::GetPixels(bool) { return nullptr; }
bool CAsset_ButtonBitmap::IsMonochrome() const { return true; }
bool CAsset_ButtonBitmap::IsBlank() const { return false; }

bool CAsset_ButtonBitmap::IsSameContent(const CAsset_ButtonBitmap* other) const
{
    // Relies on both checksums being current, so direct pixel writes need a Normalize first. The
    // checksum covers the pixel bytes, not the kind.
    return other && other->m_Checksum == m_Checksum;
}

uint32_t CAsset_ButtonBitmap::Normalize() { return 0; }
int32_t CAsset_ButtonBitmap::QueryReserved(int32_t) { return 0; }
LcdPixelBuffer* CAsset_ButtonBitmap::SetPixels(const LcdPixelBuffer&) { return nullptr; }
bool CAsset_ButtonBitmap::ExportForPanel(std::vector<uint8_t>&, int32_t) const { return false; }

// The old pool index no longer describes these pixels, so it is dropped. Normalize is virtual and
// brings the checksum up to date for the actual class; the display bitmap goes last, so one built
// from the old pixels in the meantime goes too.
void CAsset_ButtonBitmap::AfterPixelChange()
{
    m_PoolIndex = kNoPoolIndex;
    Normalize();
    m_bChanged = true;
    ++m_Revision;
    DropBitmap();
}

void CAsset_ButtonBitmap::DropBitmap() const
{
    std::lock_guard<std::mutex> hold(m_BitmapLock);
    m_pBitmap.reset();
}

const platform::MonoBitmap* CAsset_ButtonBitmap::CachedBitmap(
    platform::MonoBitmap (*build)(const CAsset_ButtonBitmap&)) const
{
    // The lock spans the build, so two drawing threads share one bitmap, and `build` must not ask
    // this picture for its bitmap again. The returned pointer stays owned by the cache and is
    // valid only until the next DropBitmap.
    std::lock_guard<std::mutex> hold(m_BitmapLock);
    if (!m_pBitmap)
        m_pBitmap = std::make_unique<platform::MonoBitmap>(build(*this));
    return m_pBitmap.get();
}

// --- CAsset_LcdButtonBitmap ----------------------------------------------------------------------

CAsset_LcdButtonBitmap::CAsset_LcdButtonBitmap(int32_t kind)
{
    // The kind must be set first, because Normalize takes its width and height from it. The
    // checksum then matches the dark pixels from the start.
    m_Pixels.Initialise(kind);
    Normalize();
}

CAsset_LcdButtonBitmap::CAsset_LcdButtonBitmap(CCommissioner* commissioner, int32_t kind)
    : CAsset_ButtonBitmap(commissioner)
{
    m_Pixels.Initialise(kind);
    Normalize();
}

CAsset_LcdButtonBitmap* CAsset_LcdButtonBitmap::Create(CCommissioner* commissioner, int32_t kind)
{
    if (kind == eeLcdPicture_36x24)
        return new CAsset_LcdButtonBitmap_36x24(commissioner);
    if (kind == eeLcdPicture_64x32)
        return new CAsset_LcdButtonBitmap_64x32(commissioner);
    return nullptr;
}

uint8_t* CAsset_LcdButtonBitmap::GetRow(LcdPixelBuffer& pixels, int32_t row)
{
    // Limits to the record's 32 rows, not the picture's height: -3 gives row 0 and 40 gives row
    // 31. In a 36 x 24 picture rows 24-31 can be written, but Normalize darkens them again.
    return pixels.pixels[std::clamp(row, 0, LcdPixelBuffer::kRows - 1)];
}

// With a height of 24, first 22 and end 99 light rows 22 and 23; a first at or beyond the end
// lights nothing. Only the bare record changes, so a picture's checksum is left as it was.
void CAsset_LcdButtonBitmap::FillRows(LcdPixelBuffer& pixels, uint32_t first, uint32_t end)
{
    const auto height = static_cast<uint32_t>(pixels.Height());
    first = std::min(first, height);
    end = std::min(end, height);
    for (uint32_t r = first; r < end; ++r)
        std::memset(pixels.pixels[r], 1, static_cast<size_t>(pixels.Width()));
}

std::optional<SPicturePlacement> CAsset_LcdButtonBitmap::GetDrawPlacement(const SPictureRect& rect, bool stretch) const
{
    return PlaceLcdPicture(GetKind(), rect, stretch);
}

const platform::MonoBitmap* CAsset_LcdButtonBitmap::GetBitmap() const
{
    return CachedBitmap(&button_bitmap_detail::BuildDisplayBitmap);
}

// Writing through the result does not run AfterPixelChange: checksum, revision, pool index and
// changed flag stay as they are until the caller sees to them.
LcdPixelBuffer* CAsset_LcdButtonBitmap::GetPixels(bool dropBitmap)
{
    if (dropBitmap)
        DropBitmap();
    return &m_Pixels;
}

bool CAsset_LcdButtonBitmap::IsMonochrome() const
{
    // Normalize leaves only 0 and 1, so this can fail only after direct writes that have not been
    // normalised.
    for (int32_t r = 0; r < m_Pixels.Height(); ++r)
        for (int32_t c = 0; c < m_Pixels.Width(); ++c)
            if (m_Pixels.pixels[r][c] > 1)
                return false;
    return true;
}

bool CAsset_LcdButtonBitmap::IsBlank() const
{
    for (int32_t r = 0; r < m_Pixels.Height(); ++r)
        for (int32_t c = 0; c < m_Pixels.Width(); ++c)
            if (m_Pixels.pixels[r][c] != 0)
                return false;
    return true;
}

// Any non-zero value becomes 1 and everything outside W x H becomes 0 before the checksum is
// taken, so stray bytes cannot make equal pictures differ. For 36 x 24 that clears 28 bytes per
// row and the last 8 rows; for 64 x 32 both clearing lengths are 0.
uint32_t CAsset_LcdButtonBitmap::Normalize()
{
    const int32_t w = m_Pixels.Width();
    const int32_t h = m_Pixels.Height();
    for (int32_t r = 0; r < h; ++r)
    {
        uint8_t* row = m_Pixels.pixels[r];
        for (int32_t c = 0; c < w; ++c)
            row[c] = row[c] != 0;
        std::memset(row + w, 0, static_cast<size_t>(LcdPixelBuffer::kColumns - w));
    }
    std::memset(m_Pixels.Data() + static_cast<size_t>(h) * LcdPixelBuffer::kColumns, 0,
                static_cast<size_t>(LcdPixelBuffer::kRows - h) * LcdPixelBuffer::kColumns);
    m_Checksum = Crc32Update(0, m_Pixels.Data(), LcdPixelBuffer::kBytes);
    return m_Checksum;
}

LcdPixelBuffer* CAsset_LcdButtonBitmap::SetPixels(const LcdPixelBuffer& pixels)
{
    // The kind stays the class's: a 36 x 24 picture that took a 64 x 32 record's kind would
    // store 64 x 32 pixels under the 36 x 24 sizes and could not be read back.
    m_Pixels.CopyPixelsFrom(&pixels);
    // Also cuts a 64 x 32 record to its top-left 36 x 24 pixels when this picture is the small
    // kind.
    AfterPixelChange();
    return &m_Pixels;
}

void CAsset_LcdButtonBitmap::CopyFrom(const CAsset_LcdButtonBitmap& other)
{
    SetPixels(other.m_Pixels);
}

bool CAsset_LcdButtonBitmap::ExportForPanel(std::vector<uint8_t>& image, int32_t panelModel) const
{
    const auto lit = [&](int32_t r, int32_t c) { return m_Pixels.pixels[r][c] != 0; };
    // The kind decides first; panelModel matters only for 36 x 24 pictures.
    if (GetKind() == eeLcdPicture_64x32)
    {
        // One group of 4 bytes per column, from column 63 down to 0: rows 16-23 in byte 0,
        // 24-31 in byte 1, 0-7 in byte 2, 8-15 in byte 3, row r at bit r % 8 (LSB first).
        constexpr int kByteOfRowBlock[4] = {2, 3, 0, 1};
        // The size is 4 header bytes plus 64 groups of 4. A lit pixel at row 10, column 60 falls
        // in group 3, row block 1, so it sets bit 2 of byte 4 + 12 + 3 = 19.
        image.assign(kExportBytes64x32, 0);
        for (int32_t g = 0; g < 64; ++g)
        {
            const int32_t c = 63 - g;
            for (int32_t r = 0; r < 32; ++r)
                if (lit(r, c))
                    image[4 + 4 * static_cast<size_t>(g) + static_cast<size_t>(kByteOfRowBlock[r / 8])] |=
                        static_cast<uint8_t>(1u << (r % 8));
        }
    }
    else if (panelModel == kPanelModel1422)
    {
        // 24 rows of 40 bits, columns 39 down to 0, most significant bit first.
        image.assign(kExportBytes1422, 0);
        // The counter advances for dark and padding columns too. Columns 39-36 take the first four
        // bits of each row and stay 0, so row 0, column 35 is bit 4, value 0x08 in byte 4. Each
        // row fills 5 whole bytes.
        size_t bit = 0;
        for (int32_t r = 0; r < 24; ++r)
            for (int32_t c = 39; c >= 0; --c, ++bit)
                if (c < 36 && lit(r, c))
                    image[4 + bit / 8] |= static_cast<uint8_t>(0x80u >> (bit % 8));
    }
    else
    {
        // 24 rows of 36 bits, columns 35 down to 0, least significant bit first.
        image.assign(kExportBytes36x24, 0);
        // Rows follow each other without padding: row 1 starts at bit 36, which is bit 4 of byte
        // 8, in the middle of a byte.
        size_t bit = 0;
        for (int32_t r = 0; r < 24; ++r)
            for (int32_t c = 35; c >= 0; --c, ++bit)
                if (lit(r, c))
                    image[4 + bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
    }
    image[1] = 64;
    return true;
}

size_t CAsset_LcdButtonBitmap::PackedBytes() const
{
    // Divides without remainder for both kinds: 864 / 8 = 108 and 2048 / 8 = 256.
    return static_cast<size_t>(m_Pixels.Width() * m_Pixels.Height() / 8);
}

size_t CAsset_LcdButtonBitmap::RawBytes() const
{
    return GetKind() == eeLcdPicture_64x32 ? LcdPixelBuffer::kBytes : 864;
}

void CAsset_LcdButtonBitmap::Serialize(CArchive& ar)
{
    // Calls the component's version and not CAsset_ButtonBitmap's, whose extra schema byte would
    // shift everything after it.
    CMatrix_Component::Serialize(ar);
    button_bitmap_detail::MapIfLegacy(ar, this);
    if (ar.IsStoring())
    {
        // The mask turns "no index", -1, into 65535, which loading turns back into -1.
        ar << kSchema << static_cast<uint16_t>(static_cast<uint32_t>(m_PoolIndex) & 0xFFFF);
        StorePixels(ar);
        ar << GetMark();
        return;
    }
    uint8_t schema = 0;
    ar >> schema;
    if (schema < 3)
        (void)ar.ReadObject(nullptr);  // an old reference, dropped
    if (schema >= 2)
    {
        // 16 bits: 65535 is "none", every other value itself.
        uint16_t index = 0;
        ar >> index;
        m_PoolIndex = index == 0xFFFF ? kNoPoolIndex : static_cast<int32_t>(index);
    }
    LoadPixels(ar, schema);
    if (schema >= 7)
        ar >> m_bMark;
    // The checksum is not stored, so it is computed here, after the pixels are in;
    // TakeLoadedPicture counts on that when it tells the pool to skip normalising.
    Normalize();
    // For schemas 2 to 4 the index still had to be read to move past its bytes, but its value is
    // discarded.
    if (schema < 5)
        m_PoolIndex = kNoPoolIndex;
}

void CAsset_LcdButtonBitmap::StorePixels(CArchive& ar) const
{
    // Blank is tested first because a blank picture is monochrome too and would otherwise be
    // written as packed zeros.
    if (IsBlank())
    {
        ar << uint8_t{0};
        return;
    }
    if (!IsMonochrome())
    {
        ar << uint8_t{2};
        ar.Write(m_Pixels.Data(), RawBytes());
        return;
    }
    ar << uint8_t{1};
    std::vector<uint8_t> packed(PackedBytes(), 0);
    const int32_t w = m_Pixels.Width();
    for (int32_t r = 0; r < m_Pixels.Height(); ++r)
        for (int32_t c = 0; c < w; ++c)
            if (m_Pixels.pixels[r][c])
            {
                // Counts pixels by the picture's width, not the buffer's 64 columns. Row 1, column
                // 2 of a 36 x 24 picture is n = 38, bit 6 of byte 4.
                const auto n = static_cast<size_t>(r * w + c);
                packed[n / 8] |= static_cast<uint8_t>(1u << (n % 8));
            }
    ar.Write(packed.data(), packed.size());
}

void CAsset_LcdButtonBitmap::LoadPixels(CArchive& ar, uint8_t schema)
{
    if (schema < 6)
    {
        ar.ReadExact(m_Pixels.Data(), RawBytes());
        return;
    }
    uint8_t state = 0;
    ar >> state;
    switch (state)
    {
    case 0:
        m_Pixels.Clear();
        break;
    case 1:
    {
        std::vector<uint8_t> packed(PackedBytes());
        ar.ReadExact(packed.data(), packed.size());
        // Only lit pixels are written below, so the rest must be dark beforehand.
        m_Pixels.Clear();
        const int32_t w = m_Pixels.Width();
        // The packed size times 8 equals W x H exactly, so row n / w stays within the picture; n =
        // 38 at width 36 goes back to row 1, column 2.
        for (size_t n = 0; n < packed.size() * 8; ++n)
            if (packed[n / 8] & (1u << (n % 8)))
                m_Pixels.pixels[n / static_cast<size_t>(w)][n % static_cast<size_t>(w)] = 1;
        break;
    }
    // Raw bytes may exceed 1; the Normalize that follows in Serialize reduces them to 1.
    case 2:
        ar.ReadExact(m_Pixels.Data(), RawBytes());
        break;
    default:
        break;  // unknown: the picture stays dark as constructed
    }
}

// --- the two kinds -------------------------------------------------------------------------------

CAsset_LcdButtonBitmap_36x24::CAsset_LcdButtonBitmap_36x24() : CAsset_LcdButtonBitmap(eeLcdPicture_36x24) {}

CAsset_LcdButtonBitmap_36x24::CAsset_LcdButtonBitmap_36x24(CCommissioner* commissioner)
    : CAsset_LcdButtonBitmap(commissioner, eeLcdPicture_36x24)
{
}

// New and delete must name the same class and block size, so that memory returns to the pool it
// came from. The destructor is virtual, so deleting through a base pointer also ends up in this
// class's operator delete.
void* CAsset_LcdButtonBitmap_36x24::operator new(size_t size) { return AllocateFromBlocks<CAsset_LcdButtonBitmap_36x24, CAsset_LcdButtonBitmap_36x24::kPoolBlock>(size); }

void CAsset_LcdButtonBitmap_36x24::operator delete(void* pointer, size_t size) { FreeToBlocks<CAsset_LcdButtonBitmap_36x24, CAsset_LcdButtonBitmap_36x24::kPoolBlock>(pointer, size); }

size_t CAsset_LcdButtonBitmap_36x24::GetPoolCapacity() { return button_bitmap_detail::SmallPool::Instance().Capacity(); }

CAsset_LcdButtonBitmap_64x32::CAsset_LcdButtonBitmap_64x32() : CAsset_LcdButtonBitmap(eeLcdPicture_64x32) {}

CAsset_LcdButtonBitmap_64x32::CAsset_LcdButtonBitmap_64x32(CCommissioner* commissioner)
    : CAsset_LcdButtonBitmap(commissioner, eeLcdPicture_64x32)
{
}

void* CAsset_LcdButtonBitmap_64x32::operator new(size_t size) { return AllocateFromBlocks<CAsset_LcdButtonBitmap_64x32, CAsset_LcdButtonBitmap_64x32::kPoolBlock>(size); }

void CAsset_LcdButtonBitmap_64x32::operator delete(void* pointer, size_t size) { FreeToBlocks<CAsset_LcdButtonBitmap_64x32, CAsset_LcdButtonBitmap_64x32::kPoolBlock>(pointer, size); }

size_t CAsset_LcdButtonBitmap_64x32::GetPoolCapacity() { return button_bitmap_detail::LargePool::Instance().Capacity(); }

// --- sharing -------------------------------------------------------------------------------------

void InternButtonBitmap(CMatrix* root, CComponentPointerBase& pointer, CAsset_ButtonBitmap* picture, bool notify,
                        bool skipNormalize)
{
    const CmSignalServices services = GetSignalServices();
    // Without the service or a root the pointer takes the picture itself, and `notify` and
    // `skipNormalize` have no effect. With them the pointer may end up on another, equal picture,
    // so callers should go on with the pointer's target and not with `picture`.
    if (services.internButtonBitmap && root)
        services.internButtonBitmap(root, pointer, picture, notify, skipNormalize);
    else
        pointer.SetTarget(picture);
}

// --- CAsset_NamedPicture -------------------------------------------------------------------------

CAsset_NamedPicture::CAsset_NamedPicture() = default;

CAsset_NamedPicture::CAsset_NamedPicture(CCommissioner* commissioner, const std::string& name)
    : CMatrix_Component(commissioner)
{
    SetName(name);
}

CAsset_NamedPicture::~CAsset_NamedPicture() = default;

std::string CAsset_NamedPicture::KeyOf(const std::string& name)
{
    std::string key = name;
    std::transform(key.begin(), key.end(), key.begin(), AsciiLower);
    return key;
}

// Name and key change together here and nowhere else, so the key always matches the name: "Mic A"
// gets the key "mic a".
void CAsset_NamedPicture::SetName(const std::string& name)
{
    m_Name = name;
    m_Key = KeyOf(name);
}

CAsset_ButtonBitmap* CAsset_NamedPicture::GetPicture(int32_t kind) const
{
    if (kind == eeLcdPicture_36x24)
        return m_Picture36x24.Get();
    if (kind == eeLcdPicture_64x32)
        return m_Picture64x32.Get();
    return nullptr;
}

CComponentPointer<CAsset_ButtonBitmap>* CAsset_NamedPicture::GetPicturePointer(int32_t kind)
{
    if (kind == eeLcdPicture_36x24)
        return &m_Picture36x24;
    if (kind == eeLcdPicture_64x32)
        return &m_Picture64x32;
    return nullptr;
}

void CAsset_NamedPicture::Serialize(CArchive& ar)
{
    CMatrix_Component::Serialize(ar);
    button_bitmap_detail::MapIfLegacy(ar, this);
    if (ar.IsStoring())
    {
        ar << kSchema;
        ar.WriteObject(m_Picture36x24.Get());
        ar.WriteObject(m_Picture64x32.Get());
        ar << m_Name;
        return;
    }
    uint8_t schema = 0;
    ar >> schema;
    // Objects and name are read in the order they were written, and the pictures are interned only
    // after the whole record has been read.
    CAsset_ButtonBitmap* small = button_bitmap_detail::ReadPicture(ar);
    CAsset_ButtonBitmap* large = button_bitmap_detail::ReadPicture(ar);
    // The key is not in the file; SetName rebuilds it.
    SetName(ar.ReadString());
    button_bitmap_detail::TakeLoadedPicture(ar, *this, m_Picture36x24, small);
    button_bitmap_detail::TakeLoadedPicture(ar, *this, m_Picture64x32, large);
}

std::string CAsset_NamedPicture::GetTypeName() const { return "NamedPicture"; }

// --- CAsset_SystemPicture ------------------------------------------------------------------------

CAsset_SystemPicture::CAsset_SystemPicture() = default;

CAsset_SystemPicture::CAsset_SystemPicture(CCommissioner* commissioner) : CMatrix_Component(commissioner) {}

CAsset_SystemPicture::~CAsset_SystemPicture() = default;

void CAsset_SystemPicture::Serialize(CArchive& ar)
{
    CMatrix_Component::Serialize(ar);
    button_bitmap_detail::MapIfLegacy(ar, this);
    if (ar.IsStoring())
    {
        ar << kSchema;
        ar.WriteObject(m_First.Get());
        ar.WriteObject(m_Second.Get());
        return;
    }
    uint8_t schema = 0;
    ar >> schema;
    // The two pictures are told apart by position alone; their kinds are not compared with
    // anything here.
    CAsset_ButtonBitmap* first = button_bitmap_detail::ReadPicture(ar);
    CAsset_ButtonBitmap* second = button_bitmap_detail::ReadPicture(ar);
    button_bitmap_detail::TakeLoadedPicture(ar, *this, m_First, first);
    button_bitmap_detail::TakeLoadedPicture(ar, *this, m_Second, second);
}

std::string CAsset_SystemPicture::GetTypeName() const { return "SystemPicture"; }
