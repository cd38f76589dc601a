// Key pictures drawn from a signal's run-time state: the source and target keys with a
// tie-line's use or a lock, the target a source feeds, and the lock key. Each is drawn through
// the signals' LCD picture services, shared through the root's pool and cached in the state.
//
// Overlay flags of the source and target keys: 1 locked, 2 a tie-line in use, 4 a free
// tie-line, 16 locked and one of the locks exclusive (the holder is named).

#include <string>

#include "core/read_write_lock.h"
#include "model/key_picture.h"
#include "model/signal.h"
#include "model/signal_state.h"
#include "panels/button_bitmap.h"

namespace signal_state_pictures_detail {

// The flags are single bits, so one number describes the whole overlay: a tie-line in use under an
// exclusive lock gives 2 | 1 | 16 = 19. That number is stored beside the cached picture and
// compared on the next render.
constexpr int32_t kLocked = 1;
constexpr int32_t kUsed = 2;
constexpr int32_t kFree = 4;
constexpr int32_t kLockHolder = 16;
/// A symbol of the key font: the lock keys' separator mark.
constexpr char kLockSymbol[] = "\x01";

// A null signal gives an empty text, so callers may pass a missing fed target or upstream source
// without a check.
std::string Label(const CmSignal* signal) { return signal ? signal->GetLabelText(1, 1) : std::string(); }

// Null, or a picture that is not a button bitmap, counts as revision 0, so a key without a base
// picture still has a value to compare in CachedOverlay.
uint32_t RevisionOf(const CMatrix_Component* picture)
{
    const auto* bitmap = dynamic_cast<const CAsset_ButtonBitmap*>(picture);
    return bitmap ? bitmap->GetRevision() : 0;
}

/// A new picture of the size with the base's pixels in it.
void CopyBase(const CmKeyPicture& picture, CMatrix_Component* base)
{
    auto* into = dynamic_cast<CAsset_LcdButtonBitmap*>(picture.Get());
    const auto* from = dynamic_cast<CAsset_LcdButtonBitmap*>(base);
    // Unless both pictures are LCD button bitmaps nothing is copied, and the overlay is drawn on
    // the new picture as it stands.
    if (into && from)
        into->CopyFrom(*from);
}

void SmallText(const CmKeyPicture& picture, int32_t row, const std::string& text)
{
    // The small-text service is optional. Without it the text is left out, while a band the caller
    // has cleared beforehand stays cleared.
    if (picture.Get() && picture.Services().drawSmallText)
        picture.Services().drawSmallText(picture.Get(), -1, row, text);
}

/// The tie-line overlay flags of a signal (0 for any other signal).
int32_t TieLineFlags(const CmSignal& signal)
{
    // Only the step between zero and non-zero holds matters: going from 0 to 1 hold turns 4 into 2
    // and forces a redraw, going from 1 to 2 holds leaves the flags and the cached overlay valid.
    return signal.IsTieLine() ? (signal.GetHoldCount() != 0 ? kUsed : kFree) : 0;
}

// Draws the use text at the bottom of the key, and nothing when neither tie-line flag is set. Only
// the "in use" case clears a band first; its end, 32 or 24, is the height of the key. `targetKey`
// changes only the small key's free text.
void DrawTieLineUse(const CmKeyPicture& picture, int32_t size, int32_t flags, bool targetKey)
{
    if (size == 1)
    {
        if (flags & kUsed)
        {
            picture.Clear(23, 32);
            picture.Render(31, 8, "Used");
        }
        else if (flags & kFree)
            picture.Render(31, 8, "Free");
        return;
    }
    if (flags & kUsed)
    {
        picture.Clear(17, 24);
        SmallText(picture, 18, "USED");
    }
    else if (flags & kFree)
        SmallText(picture, 18, targetKey ? "FREE2" : "FREE");
}

/// The label of the signal that feeds a source or target key: under the name on a large key
/// (a tie line's higher, over a cleared band), on the top row of a small one (a tie line's band
/// cleared first when `clearSmallTieLine`).
void DrawFedLabel(const CmKeyPicture& picture, int32_t size, const CmSignal& fed, bool clearSmallTieLine)
{
    if (size == 1)
    {
        if (fed.IsTieLine())
        {
            picture.Clear(0, 11);
            picture.Render(10, 10, Label(&fed));
        }
        else
            picture.Render(11, 11, Label(&fed));
        return;
    }
    // Only the source key asks for this clearing; the small target key passes false and draws the
    // label straight over the base.
    if (clearSmallTieLine && fed.IsTieLine())
        picture.Clear(1, 8);
    picture.Render(2, 1, Label(&fed));
}

}  // namespace signal_state_pictures_detail

namespace sspd = signal_state_pictures_detail;

// Returns the signal's own key picture unless it is a tie-line. For a tie-line it copies that
// picture, draws the use text and the upstream source's label over it, and caches the result
// through StoreKeyPicture.
CMatrix_Component* CmSignal_State::RenderSourceKeyBitmap(int32_t size)
{
    if (!m_pOwner || (size != 0 && size != 1))
        return nullptr;
    CmSignal& signal = *m_pOwner;
    // The base is fetched before the cache is consulted because its revision is half of the test
    // for whether the cached overlay is still current.
    CMatrix_Component* base = signal.GetSourceKeyBitmap(size);
    const int32_t flags = sspd::TieLineFlags(signal);
    if (flags == 0)
        return base;
    const int slot = size == 0 ? eeKeySourceSmall : eeKeySourceLarge;
    const int stateSlot = size == 0 ? eeKeyStateSourceSmall : eeKeyStateSourceLarge;
    if (CMatrix_Component* cached = CachedOverlay(slot, stateSlot, flags, sspd::RevisionOf(base)))
        return cached;
    const CmKeyPicture picture(signal.GetCommissioner(), size);
    // Without a picture to draw on, the key falls back to the plain base picture instead of
    // showing nothing.
    if (!picture.Get())
        return base;
    // The base pixels must go in first, since copying them later would overwrite the overlay.
    sspd::CopyBase(picture, base);
    sspd::DrawTieLineUse(picture, size, flags, false);
    if (CmSignal* fed = signal.GetUpstreamSource())
        sspd::DrawFedLabel(picture, size, *fed, true);
    // The overlay takes over the base's revision, which CachedOverlay compares on the next call.
    // Once the base gets another revision, the overlay no longer matches and is drawn again.
    if (auto* drawn = dynamic_cast<CAsset_ButtonBitmap*>(picture.Get()))
        drawn->SetRevision(sspd::RevisionOf(base));
    return StoreKeyPicture(slot, stateSlot, flags, picture.Get());
}

// Works like the source key, with the lock state added to the flags. A lock takes the place of the
// tie-line use text, as both occupy the bottom band, but a locked tie-line still shows the label
// of its upstream source.
CMatrix_Component* CmSignal_State::RenderTargetKeyBitmap(int32_t size)
{
    if (!m_pOwner || (size != 0 && size != 1))
        return nullptr;
    CmSignal& signal = *m_pOwner;
    CMatrix_Component* base = signal.GetTargetKeyBitmap(size);
    int32_t flags = sspd::TieLineFlags(signal);
    if (signal.IsLocked())
        flags |= sspd::kLocked | (signal.HasExclusiveLock() ? sspd::kLockHolder : 0);
    const int slot = size == 0 ? eeKeyTargetSmall : eeKeyTargetLarge;
    const int stateSlot = size == 0 ? eeKeyStateTargetSmall : eeKeyStateTargetLarge;
    // Storing 0 marks the cached overlay as outdated. If a target locked by one holder (flags 17)
    // is rendered unlocked and then locked by another (17 again), the comparison of 0 with 17
    // forces a redraw, so the first holder's name does not come back from the cache.
    if (flags == 0)
    {
        // Without the lock, on every render: no cache yet means no overlay to invalidate.
        if (SKeyPictureCache* cache = m_KeyPictureCache.Find())
            cache->m_KeyPictureStates[static_cast<size_t>(stateSlot)].store(0, std::memory_order_relaxed);
        return base;
    }
    if (CMatrix_Component* cached = CachedOverlay(slot, stateSlot, flags, sspd::RevisionOf(base)))
        return cached;
    const CmKeyPicture picture(signal.GetCommissioner(), size);
    if (!picture.Get())
        return base;
    sspd::CopyBase(picture, base);
    if (flags & sspd::kLocked)
    {
        std::string text = "LOCKED";
        // Only the large key names the holder; the small key reads "LOCKED" for every kind of
        // lock.
        if (size == 1 && (flags & sspd::kLockHolder))
        {
            std::string holder;
            signal.GetLockHolderText(holder);
            text = "L: " + holder;
        }
        picture.Clear(size == 1 ? 25 : 17, size == 1 ? 32 : 24);
        sspd::SmallText(picture, size == 1 ? 26 : 18, text);
    }
    else
        sspd::DrawTieLineUse(picture, size, flags, true);
    // The label is drawn for tie-lines only. Any other locked target keeps what its base picture
    // shows above the lock text.
    if (CmSignal* fed = signal.GetUpstreamSource(); fed && (flags & (sspd::kUsed | sspd::kFree)))
        sspd::DrawFedLabel(picture, size, *fed, false);
    if (auto* drawn = dynamic_cast<CAsset_ButtonBitmap*>(picture.Get()))
        drawn->SetRevision(sspd::RevisionOf(base));
    return StoreKeyPicture(slot, stateSlot, flags, picture.Get());
}

// Composes the whole key from labels, without a base picture, so it returns null when no picture
// can be made. The layout depends on whether the signal is a tie-line, whether it feeds a target
// and whether that target is a tie-line itself.
CMatrix_Component* CmSignal_State::RenderFedTargetKeyBitmap(int32_t size, int32_t index)
{
    if (!m_pOwner || (size != 0 && size != 1))
        return nullptr;
    CmSignal& signal = *m_pOwner;
    const int slot = size == 0 ? eeKeyFedTargetSmall : eeKeyFedTargetLarge;
    // With state slot -1 neither flags nor a revision are compared: a cached picture counts as
    // current until its slot is cleared. Whatever changes the texts on this key therefore has to
    // drop the fed-target pictures.
    if (CMatrix_Component* cached = CachedOverlay(slot, -1, 0, 0))
        return cached;
    CmSignal* fed = GetFedTargetAt(index);
    const CmKeyPicture picture(signal.GetCommissioner(), size);
    if (!picture.Get())
        return nullptr;
    CmSignal* upstream = signal.GetUpstreamSource();
    const std::string own = sspd::Label(&signal);
    if (size == 1)
    {
        if (signal.IsTieLine())
        {
            picture.Clear(12, 22);
            picture.Render(21, 8, own);
            // The hold count is tested before the fed target, so a tie-line without holds reads
            // "Free" even when it has a fed target.
            if (signal.GetHoldCount() == 0)
                picture.Render(32, 10, "Free");
            else if (fed && fed->IsTieLine())
            {
                picture.Clear(23, 32);
                picture.Render(31, 7, sspd::Label(fed));
            }
            else if (fed)
                picture.Render(32, 10, sspd::Label(fed));
        }
        else if (!fed)
        {
            picture.Render(14, 14, own);
            picture.Clear(15, 16);
            picture.Render(31, 14, "No Target");
        }
        else if (fed->IsTieLine())
        {
            picture.Clear(12, 22);
            picture.Render(21, 8, sspd::Label(fed));
        }
        else if (!upstream)
            picture.Render(-1, 0, sspd::Label(fed));
        else
            picture.Render(21, 8, sspd::Label(fed));
        // The large key shows the upstream label only together with a fed target; with "No Target"
        // it is left out.
        if (fed && upstream)
            picture.Render(11, 11, sspd::Label(upstream));
    }
    else
    {
        if (signal.IsTieLine())
        {
            picture.Clear(9, 16);
            picture.Render(10, 1, own);
            if (signal.GetHoldCount() == 0)
                picture.Render(18, 1, "FREE");
            else if (fed)
            {
                if (fed->IsTieLine())
                    picture.Clear(17, 24);
                picture.Render(18, 1, sspd::Label(fed));
            }
        }
        else if (fed)
        {
            if (fed->IsTieLine())
                picture.Clear(17, 24);
            picture.Render(18, 1, sspd::Label(fed));
        }
        else
        {
            picture.Render(1, 1, own);
            picture.Clear(8, 9);
            picture.Render(11, 1, "No");
            picture.Render(18, 1, "Target");
        }
        if (upstream)
            picture.Render(2, 1, sspd::Label(upstream));
    }
    return StoreKeyPicture(slot, -1, 0, picture.Get());
}

// Shows the source's label above, the signal's own label below and the lock mark between them.
// Only the large key tells the lock state in words; the small one draws the symbol whether locked
// or not, and `separator` has no effect on the large key.
CMatrix_Component* CmSignal_State::RenderLockKeyBitmap(int32_t size, bool separator)
{
    if (!m_pOwner || (size != 0 && size != 1))
        return nullptr;
    CmSignal& signal = *m_pOwner;
    UpdateFedTargets();
    const int slot = size == 0 ? eeKeyLockSmall : eeKeyLockLarge;
    if (CMatrix_Component* cached = CachedOverlay(slot, -1, 0, 0))
        return cached;
    const CmKeyPicture picture(signal.GetCommissioner(), size);
    if (!picture.Get())
        return nullptr;
    const std::string source = signal.GetSourceLabel(0, 1, true);
    const std::string own = signal.GetLabelText(0, 1);
    if (size == 1)
    {
        picture.Render(11, 11, source);
        if (signal.IsLocked())
        {
            std::string text = "Locked";
            // An exclusive lock replaces the general word with the holder's name, as on the large
            // target key.
            if (signal.HasExclusiveLock())
            {
                std::string holder;
                signal.GetLockHolderText(holder);
                text = "L: " + holder;
            }
            picture.Clear(12, 19);
            picture.Render(13, 1, text);
        }
        else
            picture.Render(13, 1, sspd::kLockSymbol);
        picture.Render(31, 11, own);
    }
    else
    {
        picture.Render(2, 1, source);
        picture.Render(8, 1, sspd::kLockSymbol);
        picture.Render(18, 1, own);
        if (separator)
            picture.Clear(16, 17);
    }
    return StoreKeyPicture(slot, -1, 0, picture.Get());
}

// Looks up a picture without ever creating the cache. For example, an overlay stored with flags 2
// over revision 7 is returned for exactly that pair; flags 4, or revision 8, give null and make
// the caller draw again. The initial state -1 matches no flag combination.
CMatrix_Component* CmSignal_State::CachedOverlay(int slot, int stateSlot, int32_t flags, uint32_t baseRevision)
{
    const SKeyPictureCache* cache = m_KeyPictureCache.Find();
    if (!cache)
        return nullptr;
    // The read lock pairs with the write lock in StoreKeyPicture, so the picture and its recorded
    // flags are not read halfway through a store.
    CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockRead);
    CAsset_ButtonBitmap* cached = cache->m_KeyPictures[static_cast<size_t>(slot)].Get();
    if (!cached)
        return nullptr;
    if (stateSlot >= 0 &&
        (cache->m_KeyPictureStates[static_cast<size_t>(stateSlot)].load(std::memory_order_relaxed) != flags ||
         cached->GetRevision() != baseRevision))
        return nullptr;
    return cached;
}

// Callers must return the result of this method, not the picture they drew: the pool service
// receives the cache pointer by reference and decides which picture it ends up holding.
CMatrix_Component* CmSignal_State::StoreKeyPicture(int slot, int stateSlot, int32_t flags, CMatrix_Component* picture)
{
    // The services and the root are fetched before the write lock is taken, so neither call runs
    // while the state is locked.
    const CmSignalServices services = GetSignalServices();
    CMatrix* root = m_pOwner ? m_pOwner->GetMatrix() : nullptr;
    CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockWrite);
    // The first picture stored creates the cache; until then the lookups find none and return at
    // once.
    SKeyPictureCache& cache = m_KeyPictureCache.Get(this);
    CComponentPointer<CAsset_ButtonBitmap>& cached = cache.m_KeyPictures[static_cast<size_t>(slot)];
    if (services.internButtonBitmap)
        services.internButtonBitmap(root, cached, picture, false, false);
    else
        cached = dynamic_cast<CAsset_ButtonBitmap*>(picture);
    // The flags are recorded under the same write lock as the picture they describe. Pictures
    // without a state slot, the fed-target and lock keys, have none to record.
    if (stateSlot >= 0)
        cache.m_KeyPictureStates[static_cast<size_t>(stateSlot)].store(flags, std::memory_order_relaxed);
    return cached.Get();
}
