#include "model/matrix_pictures.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>

#include "model/matrix.h"
#include "model/signal.h"
#include "panels/button_bitmap.h"
#include "platform/mono_text.h"

namespace matrix_pictures_detail {

/// Serialises all interning of every configuration (re-entered when a notified watcher interns).
std::recursive_mutex& InternLock()
{
    static std::recursive_mutex lock;
    return lock;
}

// Guarded by InternLock().
SPicturePoolStatistics g_Statistics;
std::optional<uint32_t> g_PointerSerial;
std::optional<uint32_t> g_ReferenceSerial;
uint64_t g_UseStamp = 0;

/// The next serial number of a counter that starts at a random value on its first use.
uint32_t NextSerial(std::optional<uint32_t>& counter)
{
    if (!counter)
        counter = static_cast<uint32_t>(std::random_device{}());
    return ++*counter;
}

/// The same pixel bytes; pictures without pixels are equal by their checksums alone.
bool SamePixels(const CAsset_ButtonBitmap* a, const CAsset_ButtonBitmap* b)
{
    const auto* left = dynamic_cast<const CAsset_LcdButtonBitmap*>(a);
    const auto* right = dynamic_cast<const CAsset_LcdButtonBitmap*>(b);
    if (!left || !right)
        return !left && !right;
    return std::memcmp(left->Pixels().Data(), right->Pixels().Data(), LcdPixelBuffer::kBytes) == 0;
}

/// Whether pool entry `entry` shows what `picture` shows.
bool Matches(const CAsset_ButtonBitmap* entry, const CAsset_ButtonBitmap* picture)
{
    return entry && entry->GetRuntimeClass() == picture->GetRuntimeClass() && entry->IsSameContent(picture) &&
           SamePixels(entry, picture);
}

/// What is to show a picture: a component pointer or a counted reference.
class IPictureHolder
{
public:
    virtual ~IPictureHolder() = default;
    virtual CComponent* Get() const = 0;
    virtual void Set(CComponent* picture) = 0;
};

class PointerHolder final : public IPictureHolder
{
public:
    explicit PointerHolder(CComponentPointerBase& pointer) : m_Pointer(pointer) {}
    CComponent* Get() const override { return m_Pointer.GetTarget(); }
    void Set(CComponent* picture) override { m_Pointer.SetTarget(picture); }

private:
    CComponentPointerBase& m_Pointer;
};

class ReferenceHolder final : public IPictureHolder
{
public:
    explicit ReferenceHolder(CComponentReference<CMatrix_Component>& reference) : m_Reference(reference) {}
    CComponent* Get() const override { return m_Reference.Get(); }
    void Set(CComponent* picture) override { m_Reference = static_cast<CMatrix_Component*>(picture); }

private:
    CComponentReference<CMatrix_Component>& m_Reference;
};

// --- built-in bitmaps: our own arrows --------------------------------------------------------

constexpr int32_t kLeftArrowBitmap = 527;
constexpr int32_t kRightArrowBitmap = 528;
/// Where each kind's arrow lies in a built-in bitmap: the 64 x 32 one at x 0, the 36 x 24 one
/// at x 64.
constexpr int32_t kSmallArrowColumn = 64;

/// Whether pixel (x, y) of a w x h arrow pointing left is lit: a head of h / 2 columns and a
/// shaft of a third of the height, two pixels from the left and right edges.
bool LeftArrowLit(int32_t x, int32_t y, int32_t w, int32_t h)
{
    const int32_t margin = 2;
    const int32_t head = h / 2;
    const int32_t fromMiddle = std::abs(2 * y + 1 - h) / 2;
    if (x >= margin && x < margin + head)
        return fromMiddle <= x - margin;
    return x >= margin + head && x < w - margin && fromMiddle < h / 6;
}

/// Built-in bitmap `id` as a one-bit image whose 0 bits are the lit pixels; none for an
/// unknown id.
std::optional<platform::MonoBitmap> BuiltInBitmap(int32_t id)
{
    if (id != kLeftArrowBitmap && id != kRightArrowBitmap)
        return std::nullopt;
    platform::MonoBitmap bitmap(kSmallArrowColumn + 36, 32);
    const auto draw = [&](int32_t left, int32_t w, int32_t h) {
        for (int32_t y = 0; y < 32; ++y)
            for (int32_t x = 0; x < w; ++x)
            {
                const int32_t column = id == kLeftArrowBitmap ? x : w - 1 - x;
                bitmap.Set(left + x, y, !(y < h && LeftArrowLit(column, y, w, h)));
            }
    };
    draw(0, 64, 32);
    draw(kSmallArrowColumn, 36, 24);
    return bitmap;
}

}  // namespace matrix_pictures_detail

namespace mpd = matrix_pictures_detail;

namespace {

/// The pool's index by checksum and its list of unheld pictures, rebuilt when another path
/// (loading, compaction) changed the pool's size. Stale entries only cost a missed match: every
/// hit is checked on the entry.
void EnsureIndex(CComponentPointerArray<CAsset_ButtonBitmap>& pool, std::unordered_multimap<uint32_t, int32_t>& index,
                 int32_t& indexedSize, const std::shared_ptr<CPicturePoolUnheld>& unheld)
{
    if (indexedSize == pool.GetSize())
        return;
    index.clear();
    unheld->Clear();
    for (int32_t i = 0; i < pool.GetSize(); ++i)
        if (CAsset_ButtonBitmap* entry = pool.GetAt(i))
        {
            index.emplace(entry->GetChecksum(), i);
            entry->AttachPool(unheld);
        }
    indexedSize = pool.GetSize();
}

/// The position of `picture` in the pool, or -1.
int32_t PositionOf(const CComponentPointerArray<CAsset_ButtonBitmap>& pool,
                   const std::unordered_multimap<uint32_t, int32_t>& index, const CAsset_ButtonBitmap* picture)
{
    auto [first, last] = index.equal_range(picture->GetChecksum());
    for (auto it = first; it != last; ++it)
        if (pool.GetAt(it->second) == picture)
            return it->second;
    return -1;
}

void Unindex(std::unordered_multimap<uint32_t, int32_t>& index, uint32_t checksum, int32_t position)
{
    auto [first, last] = index.equal_range(checksum);
    for (auto it = first; it != last; ++it)
        if (it->second == position)
        {
            index.erase(it);
            return;
        }
}

/// Entry 0 is a blank picture with slot number 0: `picture` itself when it is blank, else a
/// new 36 x 24 one. A blank entry 0 that a configuration brought keeps its place and takes
/// slot number 0. Returns whether the entries moved.
bool EnsureBlankEntry(CComponentPointerArray<CAsset_ButtonBitmap>& pool, CAsset_ButtonBitmap* picture)
{
    if (CAsset_ButtonBitmap* first = pool.GetAt(0); first && first->IsBlank())
    {
        first->SetPoolIndex(0);
        return false;
    }
    CAsset_ButtonBitmap* blank =
        picture->IsBlank() ? picture : CAsset_LcdButtonBitmap::Create(picture->GetCommissioner(), eeLcdPicture_36x24);
    blank->SetPoolIndex(0);
    const int32_t size = pool.GetSize();
    pool.SetSize(size + 1);
    for (int32_t i = size; i > 0; --i)
        pool.SetAt(i, pool.GetAt(i - 1));
    pool.SetAt(0, blank);
    return true;
}

}  // namespace

namespace matrix_pictures_detail {

/// CMatrix::InternButtonBitmap on either kind of holder, with that kind's serial counter.
CAsset_ButtonBitmap* Intern(CMatrix& root, IPictureHolder& holder, CAsset_ButtonBitmap* picture, bool refresh,
                            bool checksumValid, std::optional<uint32_t>& serial,
                            std::unordered_multimap<uint32_t, int32_t>& index, int32_t& indexedSize,
                            const std::shared_ptr<CPicturePoolUnheld>& unheld)
{
    if (!picture)
    {
        holder.Set(nullptr);
        std::lock_guard<std::recursive_mutex> hold(InternLock());
        ++g_Statistics.calls;
        ++g_Statistics.nullRequests;
        return nullptr;
    }
    CAsset_ButtonBitmap* result = nullptr;
    {
        std::lock_guard<std::recursive_mutex> hold(InternLock());
        ++g_Statistics.calls;
        auto* old = dynamic_cast<CAsset_ButtonBitmap*>(holder.Get());
        const bool oldShared = old && old->GetRefCount() >= 3;
        if (!checksumValid)
            picture->Normalize();

        auto& pool = root.GetButtonBitmaps();
        if (EnsureBlankEntry(pool, picture))
            indexedSize = -1;

        if (checksumValid && picture->GetRefCount() > 2)
        {
            ++g_Statistics.alreadyShared;
            holder.Set(picture);
            return picture;
        }

        EnsureIndex(pool, index, indexedSize, unheld);
        int32_t match = -1;
        auto [first, last] = index.equal_range(picture->GetChecksum());
        for (auto it = first; it != last; ++it)
            if ((match < 0 || it->second < match) && Matches(pool.GetAt(it->second), picture))
                match = it->second;

        if (match == 0 && pool.GetAt(0) != picture && pool.GetAt(0)->GetRefCount() == 1)
        {
            // The pool's own blank gives way to the caller's, which keeps slot number 0.
            picture->SetPoolIndex(0);
            pool.GetAt(0)->DetachPool();
            pool.SetAt(0, picture);
            picture->AttachPool(unheld);
            result = picture;
            ++g_Statistics.hits;
        }
        else if (match >= 0)
        {
            result = pool.GetAt(match);
            ++g_Statistics.hits;
        }
        else
        {
            // Unheld pictures (held by the pool alone, entry 0 aside) are only looked at when
            // there can be more than the limit: a pool of at most limit + 1 entries appends.
            CAsset_ButtonBitmap* blank = pool.GetAt(0);
            CAsset_ButtonBitmap* chosen = nullptr;
            if (pool.GetSize() - 1 > kPicturePoolUnheldLimit &&
                unheld->Count() - (unheld->Contains(blank) ? 1 : 0) > static_cast<size_t>(kPicturePoolUnheldLimit))
                chosen = unheld->Oldest([&](CAsset_ButtonBitmap* entry) {
                    return entry != blank && entry->GetRefCount() == 1 && PositionOf(pool, index, entry) > 0;
                });
            if (!chosen)
            {
                index.emplace(picture->GetChecksum(), pool.Add(picture));
                indexedSize = pool.GetSize();
            }
            else
            {
                const int32_t position = PositionOf(pool, index, chosen);
                Unindex(index, chosen->GetChecksum(), position);
                chosen->DetachPool();
                pool.SetAt(position, picture);
                index.emplace(picture->GetChecksum(), position);
            }
            picture->AttachPool(unheld);
            picture->SetRevision(NextSerial(serial));
            result = picture;
            ++g_Statistics.misses;
        }

        result->SetLastUse(++g_UseStamp);
        holder.Set(result);
        unheld->Update(result);  // listed under its new use when nobody holds it

        if (oldShared && old != result && old->GetRefCount() == 2)
        {
            if (result->GetPoolIndex() == CAsset_ButtonBitmap::kNoPoolIndex)
            {
                result->SetPoolIndex(old->GetPoolIndex());
                result->NotifyChanged(6);
            }
            old->SetPoolIndex(CAsset_ButtonBitmap::kNoPoolIndex);
            old->NotifyChanged(6);
            ++g_Statistics.slotHandovers;
        }
        if (result != picture)
        {
            // The caller's picture goes with its last holder (parked for the deferred deletion).
            picture->AddRef();
            picture->Release();
        }
    }
    // The views are told outside the lock: on the user-interface thread they run at once.
    if (refresh)
        root.UpdateAllViews(nullptr, 7, result);
    return result;
}

}  // namespace matrix_pictures_detail

SPicturePoolStatistics GetPicturePoolStatistics()
{
    std::lock_guard<std::recursive_mutex> hold(mpd::InternLock());
    return mpd::g_Statistics;
}

CAsset_ButtonBitmap* CMatrix::InternButtonBitmap(CComponentPointerBase& holder, CAsset_ButtonBitmap* picture,
                                                 bool refresh, bool checksumValid)
{
    mpd::PointerHolder target(holder);
    return mpd::Intern(*this, target, picture, refresh, checksumValid, mpd::g_PointerSerial, m_ButtonBitmapIndex,
                       m_ButtonBitmapIndexSize, m_pUnheldButtonBitmaps);
}

CAsset_ButtonBitmap* CMatrix::InternButtonBitmapRef(CComponentReference<CMatrix_Component>& holder,
                                                    CAsset_ButtonBitmap* picture, bool refresh, bool checksumValid)
{
    mpd::ReferenceHolder target(holder);
    return mpd::Intern(*this, target, picture, refresh, checksumValid, mpd::g_ReferenceSerial, m_ButtonBitmapIndex,
                       m_ButtonBitmapIndexSize, m_pUnheldButtonBitmaps);
}

CAsset_ButtonBitmap* CMatrix::SetNamedPicture(const std::string& name, CAsset_ButtonBitmap* picture, int32_t kind)
{
    if (kind != eeLcdPicture_36x24 && kind != eeLcdPicture_64x32)
        return nullptr;
    std::lock_guard<std::recursive_mutex> hold(mpd::InternLock());
    const std::string key = CAsset_NamedPicture::KeyOf(name);
    CAsset_NamedPicture*& named = m_NamedPictures[key];
    if (!named)
        named = new CAsset_NamedPicture(&m_Commissioner, name);
    return InternButtonBitmap(*named->GetPicturePointer(kind), picture, false, false);
}

CAsset_ButtonBitmap* CMatrix::GetNamedPicture(const std::string& name, int32_t kind)
{
    if (kind != eeLcdPicture_36x24 && kind != eeLcdPicture_64x32)
        return nullptr;
    std::lock_guard<std::recursive_mutex> hold(mpd::InternLock());
    const auto found = m_NamedPictures.find(CAsset_NamedPicture::KeyOf(name));
    if (found != m_NamedPictures.end() && found->second)
        if (CAsset_ButtonBitmap* picture = found->second->GetPicture(kind))
            return picture;
    CAsset_ButtonBitmap* builtIn = GetBuiltInPicture(name, kind);
    return builtIn ? SetNamedPicture(name, builtIn, kind) : nullptr;
}

CAsset_ButtonBitmap* CMatrix::GetBuiltInPicture(const std::string& name, int32_t kind)
{
    if (kind != eeLcdPicture_36x24 && kind != eeLcdPicture_64x32)
        return nullptr;
    const std::string key = CAsset_NamedPicture::KeyOf(name);
    const int32_t column = kind == eeLcdPicture_64x32 ? 0 : mpd::kSmallArrowColumn;
    if (key == ".empty")
        return CAsset_LcdButtonBitmap::Create(&m_Commissioner, kind);
    if (key == ".left")
        return CreatePictureFromBitmap(kind, mpd::kLeftArrowBitmap, column, 0);
    if (key == ".right")
        return CreatePictureFromBitmap(kind, mpd::kRightArrowBitmap, column, 0);
    return nullptr;
}

CAsset_ButtonBitmap* CMatrix::CreatePictureFromBitmap(int32_t kind, int32_t bitmap, int32_t x, int32_t y)
{
    const std::optional<platform::MonoBitmap> image = mpd::BuiltInBitmap(bitmap);
    if (!image)
        return nullptr;
    CAsset_LcdButtonBitmap* picture = CAsset_LcdButtonBitmap::Create(&m_Commissioner, kind);
    if (!picture)
        return nullptr;
    LcdPixelBuffer& pixels = *picture->GetPixels(true);
    for (int32_t r = 0; r < LcdPixelBuffer::kRows; ++r)
        for (int32_t c = 0; c < LcdPixelBuffer::kColumns; ++c)
        {
            const int32_t sx = x + c;
            const int32_t sy = y + r;
            const bool inside = sx >= 0 && sy >= 0 && sx < image->Width() && sy < image->Height();
            pixels.pixels[r][c] = inside && !image->Get(sx, sy) ? 1 : 0;
        }
    picture->Normalize();
    return picture;
}

CAsset_SystemPicture* CMatrix::GetSystemPicture(int32_t index) const
{
    return index >= 0 ? m_SystemPictures.GetAt(index) : nullptr;
}

// --- the signals' services -----------------------------------------------------------------------

namespace matrix_pictures_detail {

void InternPointer(CMatrix* root, CComponentPointerBase& pointer, CMatrix_Component* picture, bool refresh,
                   bool checksumValid)
{
    auto* bitmap = DynamicDowncast<CAsset_ButtonBitmap>(picture);
    if (root && (bitmap || !picture))
        root->InternButtonBitmap(pointer, bitmap, refresh, checksumValid);
    else
        pointer.SetTarget(picture);  // not a key picture: nothing to share
}

void InternReference(CMatrix* root, CComponentReference<CMatrix_Component>& reference, CMatrix_Component* picture,
                     bool refresh, bool checksumValid)
{
    auto* bitmap = DynamicDowncast<CAsset_ButtonBitmap>(picture);
    if (root && (bitmap || !picture))
        root->InternButtonBitmapRef(reference, bitmap, refresh, checksumValid);
    else
        reference = picture;
}

}  // namespace matrix_pictures_detail

void InstallPicturePoolServices()
{
    CmSignalServices services = GetSignalServices();
    services.internButtonBitmap = &mpd::InternPointer;
    services.internButtonBitmapRef = &mpd::InternReference;
    SetSignalServices(services);
}
