// Key pictures: the small monochrome pictures the LCD keys of hardware panels show (a key
// label rendered into pixels, a user-drawn picture, a state overlay or a blank).
//
//   CAsset_ButtonBitmap             the picture base: pool index, checksum, mark, revision
//     CAsset_LcdButtonBitmap_36x24  one byte per pixel in a 64 x 32 buffer, 36 x 24 of it used
//     CAsset_LcdButtonBitmap_64x32  the whole 64 x 32 buffer
//   CAsset_NamedPicture             a pair of pictures (36 x 24, 64 x 32) found by name
//   CAsset_SystemPicture            a pair of pictures kept by number
//
// CAsset_LcdButtonBitmap is the common part of both LCD kinds in code only; its name in files
// is the old class name that creates a 36 x 24 picture.
//
// Pictures are shared: owners draw a new picture and hand it to the configuration's picture
// pool, which replaces it by an equal one (equal checksum) when there is one. A picture in the
// pool is never changed in place. The operations here take no locks, except the display
// bitmap's cache (built on demand by whichever thread draws).
//
// Pixel buffer: 32 rows of 64 bytes, row r at byte r * 64, column c at byte c; 0 dark, 1 lit.
// A 36 x 24 picture keeps columns 36-63 and rows 24-31 dark. The checksum is the CRC-32
// (reflected 0xEDB88320, start 0, no final inversion) of all 2048 bytes after normalising.
//
// Stored form of the LCD kinds (sizes 36 x 24 / 64 x 32):
//
//     component part (CMatrix_Component)
//     byte    schema (7)
//     object  old reference                            schema < 3 only, dropped
//     uint16  pool index (65535 = none)                schema >= 2
//     bytes   pixels as laid out in memory, 864/2048   schema < 6
//     byte    pixel state: 0 blank, 1 packed, 2 raw    schema >= 6
//     bytes   packed: W x H bits in row order, LSB first, 108/256    state 1
//     bytes   raw: the first 864/2048 buffer bytes                    state 2
//     byte    mark                                     schema >= 7
//
// Memory: both LCD kinds come from pools of 1000 objects per block.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/archive.h"
#include "core/component_pointer.h"
#include "core/matrix_component.h"
#include "platform/mono_text.h"

class CCommissioner;
class CMatrix;

/// Kinds of LCD key pictures.
enum ELcdPictureKind : int32_t
{
    eeLcdPicture_36x24 = 0,
    eeLcdPicture_64x32 = 1,
};

/// The pixel record of an LCD key picture.
struct LcdPixelBuffer
{
    static constexpr int32_t kRows = 32;
    static constexpr int32_t kColumns = 64;
    static constexpr size_t kBytes = static_cast<size_t>(kRows) * kColumns;

    uint8_t pixels[kRows][kColumns] = {};
    int32_t kind = eeLcdPicture_36x24;

    /// All pixels dark, the kind set.
    void Initialise(int32_t newKind);
    /// All pixels dark, the kind kept.
    void Clear();
    /// The other record's 2048 pixel bytes (nothing for none); the kind kept.
    void CopyPixelsFrom(const LcdPixelBuffer* other);
    /// W and H of the kind: 64 x 32 for kind 1, else 36 x 24.
    int32_t Width() const { return kind == eeLcdPicture_64x32 ? 64 : 36; }
    int32_t Height() const { return kind == eeLcdPicture_64x32 ? 32 : 24; }
    uint8_t* Data() { return &pixels[0][0]; }
    const uint8_t* Data() const { return &pixels[0][0]; }
};

/// A rectangle of the editor's drawing (right and bottom exclusive).
struct SPictureRect
{
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    int32_t Width() const { return right - left; }
    int32_t Height() const { return bottom - top; }
};

/// Where a picture's W x H pixels land when drawn: the destination rectangle, lit pixels in the
/// lit colour and dark ones in the dark colour; a destination larger than W x H scales.
struct SPicturePlacement
{
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    friend bool operator==(const SPicturePlacement&, const SPicturePlacement&) = default;
};

/// Where an LCD picture of `kind` is drawn in `rect`. 36 x 24: centred at its own size (the
/// stretch flag has no effect). 64 x 32: the display size starts at 36 x 24 and becomes
/// 64n x 32n, n the largest whole number that fits, when the rectangle holds 64 x 32; centred
/// at that size; with `stretch` the picture is scaled to it, without it is copied at 64 x 32
/// with its top-left corner there. Nothing for other kinds.
std::optional<SPicturePlacement> PlaceLcdPicture(int32_t kind, const SPictureRect& rect, bool stretch);

class CAsset_ButtonBitmap;

/// A configuration pool's pictures that nobody but the pool holds, least recently used first,
/// so that a full pool finds the picture to replace without looking at every entry. A pooled
/// picture reports to it whenever its holder count passes 1; a short hold (CComponentHold) is
/// not reported, so a caller checks the count of what it takes. Its lock is a leaf: nothing is
/// called while it is held.
class CPicturePoolUnheld
{
public:
    /// Lists or unlists `picture` by its holder count now (at its last use).
    void Update(CAsset_ButtonBitmap* picture);
    void Remove(CAsset_ButtonBitmap* picture);
    void Clear();
    size_t Count() const;
    /// Whether `picture` is listed.
    bool Contains(const CAsset_ButtonBitmap* picture) const;
    /// The least recently used listed picture that `accept` takes, or null.
    CAsset_ButtonBitmap* Oldest(const std::function<bool(CAsset_ButtonBitmap*)>& accept) const;

private:
    mutable std::mutex m_Lock;
    std::set<std::pair<uint64_t, CAsset_ButtonBitmap*>> m_Pictures;
};

class CAsset_ButtonBitmap : public CMatrix_Component
{
    MV_DECLARE_SERIAL(CAsset_ButtonBitmap)
    friend class CPicturePoolUnheld;

public:
    /// Schema byte of the base's own record.
    static constexpr uint8_t kBaseSchema = 1;
    /// Pool index of a picture not in the pool.
    static constexpr int32_t kNoPoolIndex = -1;

    CAsset_ButtonBitmap();
    explicit CAsset_ButtonBitmap(CCommissioner* commissioner);
    ~CAsset_ButtonBitmap() override;

    /// The component part, then the schema byte.
    void Serialize(CArchive& ar) override;
    /// The base operation; a picture nobody holds any more is parked for deferred deletion.
    int32_t Release() override;
    /// The base operation; the pool hears when the picture is held again.
    int32_t AddRef() override;
    /// "Picture".
    std::string GetTypeName() const override;

    // --- operations of every picture (the base answers as a picture without pixels) -----------

    virtual void SetPoolIndex(int32_t index) { m_PoolIndex = index; }
    virtual int32_t GetPoolIndex() const { return m_PoolIndex; }
    /// Where the picture is drawn in `rect` (the editor paints it); nothing here.
    virtual std::optional<SPicturePlacement> GetDrawPlacement(const SPictureRect& rect, bool stretch) const;
    /// The display bitmap for the editor, built once until the pixels change; null here.
    virtual const platform::MonoBitmap* GetBitmap() const;
    /// The pixel record for direct writing (the display bitmap dropped when asked); null here.
    virtual LcdPixelBuffer* GetPixels(bool dropBitmap);
    /// No pixel of the W x H area holds a value above 1; true here.
    virtual bool IsMonochrome() const;
    /// Every pixel of the W x H area is dark; false here.
    virtual bool IsBlank() const;
    /// The checksums are equal.
    virtual bool IsSameContent(const CAsset_ButtonBitmap* other) const;
    virtual bool GetMark() const { return m_bMark; }
    /// Normalises the pixels and returns the new checksum; 0 here.
    virtual uint32_t Normalize();
    /// 0.
    virtual int32_t QueryReserved(int32_t argument);
    /// Replaces the pixels and returns the picture's own record; null here.
    virtual LcdPixelBuffer* SetPixels(const LcdPixelBuffer& pixels);
    /// The byte image handed to the panel link for `panelModel` (4 header bytes, byte 1 = 64,
    /// bytes 0, 2, 3 left for the link); false here.
    virtual bool ExportForPanel(std::vector<uint8_t>& image, int32_t panelModel) const;

    // --- state the pool and the owners keep --------------------------------------------------

    uint32_t GetChecksum() const { return m_Checksum; }
    void SetMark(bool mark) { m_bMark = mark; }
    uint32_t GetRevision() const { return m_Revision; }
    /// The pool's fresh number for a picture that joins it.
    void SetRevision(uint32_t revision) { m_Revision = revision; }
    bool IsChanged() const { return m_bChanged; }
    void SetChanged(bool changed) { m_bChanged = changed; }
    /// When the pool last handed the picture out (a stamp that only grows; set under the pool's
    /// interning lock, read by its list of unheld pictures from any thread).
    uint64_t GetLastUse() const { return m_LastUse.load(std::memory_order_relaxed); }
    void SetLastUse(uint64_t stamp) { m_LastUse.store(stamp, std::memory_order_relaxed); }
    /// The pool's list of unheld pictures this picture reports to (null: none).
    void AttachPool(std::shared_ptr<CPicturePoolUnheld> unheld);
    /// Leaves the pool's list.
    void DetachPool();

protected:
    /// A pixel change: pool index -1, normalised, changed, next revision, no display bitmap.
    void AfterPixelChange();
    /// Drops the cached display bitmap.
    void DropBitmap() const;
    /// The cached display bitmap, built by `build` when there is none.
    const platform::MonoBitmap* CachedBitmap(platform::MonoBitmap (*build)(const CAsset_ButtonBitmap&)) const;

    int32_t m_PoolIndex = kNoPoolIndex;
    uint32_t m_Checksum = 0;
    bool m_bMark = false;
    uint32_t m_Revision = 1;
    bool m_bChanged = true;
    std::atomic<uint64_t> m_LastUse{0};

private:
    /// Tells the pool's list of a holder count passing 1.
    void ReportHolders();

    mutable std::mutex m_BitmapLock;  // the display bitmap's cache only
    mutable std::unique_ptr<platform::MonoBitmap> m_pBitmap;
    std::atomic<std::shared_ptr<CPicturePoolUnheld>> m_pUnheld;
    // Guarded by the list's lock: the use the picture is listed under.
    bool m_bListedUnheld = false;
    uint64_t m_ListedUse = 0;
};

/// The part both LCD kinds share. Not a class of its own in files: the name
/// "CAsset_LcdButtonBitmap" there is the old name of the 36 x 24 kind.
class CAsset_LcdButtonBitmap : public CAsset_ButtonBitmap
{
public:
    /// Panel model whose 36 x 24 keys take rows of 40 bits, most significant first.
    static constexpr int32_t kPanelModel1422 = 1422;
    /// Bytes of the panel images: 64 x 32, 36 x 24 for model 1422, 36 x 24 for the others.
    static constexpr size_t kExportBytes64x32 = 260;
    static constexpr size_t kExportBytes1422 = 124;
    static constexpr size_t kExportBytes36x24 = 112;
    /// Schema byte of the record written.
    static constexpr uint8_t kSchema = 7;

    // --- making and drawing (no picture for other kinds) -------------------------------------

    /// A new dark picture of `kind` registered with `commissioner`: pool index -1, checksum
    /// computed, changed, revision 1; not yet in the pool. Null for other kinds.
    static CAsset_LcdButtonBitmap* Create(CCommissioner* commissioner, int32_t kind);
    /// A label picture: rows 0-1 and the last two rows lit, the text centred at height 26
    /// (64 x 32) or 18 (36 x 24), shared through the configuration's pool; the picture the
    /// pool keeps. Null for other kinds.
    static CAsset_ButtonBitmap* CreateLabel(CCommissioner* commissioner, int32_t kind, const std::string& text);
    /// The 64 bytes of `row` (0..31) of the record.
    static uint8_t* GetRow(LcdPixelBuffer& pixels, int32_t row);
    /// Lights columns 0..W-1 of rows first .. end-1; both bounds limited to H first.
    static void FillRows(LcdPixelBuffer& pixels, uint32_t first, uint32_t end);
    /// Draws the text with the LCD pixel fonts (see lcd_pixel_font.h): x -1 centres; y -1
    /// centres in the picture, below -1 in a box of |y| rows from the top, else the baseline;
    /// height 0 is the picture height, 1 to 5 and negative heights the small built-in font.
    static void RenderText(LcdPixelBuffer& pixels, int32_t x, int32_t y, int32_t height, const std::string& text);
    /// Draws with the small built-in font: x -1 centres; y -1 puts the glyph tops at
    /// (H + 5) / 2, else y is the row of the glyph tops.
    static void DrawSmallText(LcdPixelBuffer& pixels, int32_t x, int32_t y, const std::string& text);

    // --- operations --------------------------------------------------------------------------

    void Serialize(CArchive& ar) override;
    std::optional<SPicturePlacement> GetDrawPlacement(const SPictureRect& rect, bool stretch) const override;
    const platform::MonoBitmap* GetBitmap() const override;
    LcdPixelBuffer* GetPixels(bool dropBitmap) override;
    bool IsMonochrome() const override;
    bool IsBlank() const override;
    uint32_t Normalize() override;
    /// Copies the record's 2048 pixel bytes; the picture keeps its own kind.
    LcdPixelBuffer* SetPixels(const LcdPixelBuffer& pixels) override;
    bool ExportForPanel(std::vector<uint8_t>& image, int32_t panelModel) const override;
    /// The same test as IsSameContent.
    bool Equals(const CAsset_ButtonBitmap* other) const { return IsSameContent(other); }
    /// Takes over the other picture's pixels (not its kind: see SetPixels), then as SetPixels.
    void CopyFrom(const CAsset_LcdButtonBitmap& other);

    int32_t GetKind() const { return m_Pixels.kind; }
    /// Read-only view of the pixels.
    const LcdPixelBuffer& Pixels() const { return m_Pixels; }

protected:
    CAsset_LcdButtonBitmap(int32_t kind);
    CAsset_LcdButtonBitmap(CCommissioner* commissioner, int32_t kind);

private:
    /// Stored sizes of the kind: packed bits and raw bytes.
    size_t PackedBytes() const;
    size_t RawBytes() const;
    void StorePixels(CArchive& ar) const;
    void LoadPixels(CArchive& ar, uint8_t schema);

    LcdPixelBuffer m_Pixels;
};

class CAsset_LcdButtonBitmap_36x24 : public CAsset_LcdButtonBitmap
{
    MV_DECLARE_SERIAL(CAsset_LcdButtonBitmap_36x24)

public:
    static constexpr size_t kPoolBlock = 1000;

    CAsset_LcdButtonBitmap_36x24();
    explicit CAsset_LcdButtonBitmap_36x24(CCommissioner* commissioner);

    static void* operator new(size_t size);
    static void operator delete(void* pointer, size_t size);
    /// Objects the kind's pool holds, in use or free.
    static size_t GetPoolCapacity();
};

class CAsset_LcdButtonBitmap_64x32 : public CAsset_LcdButtonBitmap
{
    MV_DECLARE_SERIAL(CAsset_LcdButtonBitmap_64x32)

public:
    static constexpr size_t kPoolBlock = 1000;

    CAsset_LcdButtonBitmap_64x32();
    explicit CAsset_LcdButtonBitmap_64x32(CCommissioner* commissioner);

    static void* operator new(size_t size);
    static void operator delete(void* pointer, size_t size);
    static size_t GetPoolCapacity();
};

/// Makes `pointer` show the configuration's pooled picture equal to `picture` through the
/// model's interning seam (CMatrix::InternButtonBitmap); without a pool or a root the pointer
/// takes the picture as it is. Null clears the pointer.
void InternButtonBitmap(CMatrix* root, CComponentPointerBase& pointer, CAsset_ButtonBitmap* picture,
                        bool notify, bool skipNormalize);

/// A picture pair found by name (the key: the name in lower case).
///
/// Stored form: component part, schema byte (0), the 36 x 24 picture as an object, the 64 x 32
/// picture as an object, the name. Loaded pictures are shared through the configuration's pool.
class CAsset_NamedPicture : public CMatrix_Component
{
    MV_DECLARE_SERIAL(CAsset_NamedPicture)

public:
    static constexpr uint8_t kSchema = 0;

    CAsset_NamedPicture();
    CAsset_NamedPicture(CCommissioner* commissioner, const std::string& name);
    ~CAsset_NamedPicture() override;

    void Serialize(CArchive& ar) override;
    /// "NamedPicture".
    std::string GetTypeName() const override;
    std::string GetDisplayName() const override { return m_Name; }

    const std::string& GetKey() const { return m_Key; }
    const std::string& GetName() const { return m_Name; }
    /// Sets the name and the key (its lower case).
    void SetName(const std::string& name);
    /// The picture of `kind` (0 36 x 24, 1 64 x 32); null for none or another kind.
    CAsset_ButtonBitmap* GetPicture(int32_t kind) const;
    /// The pointer of `kind` (the pool interns into it); null for another kind.
    CComponentPointer<CAsset_ButtonBitmap>* GetPicturePointer(int32_t kind);

    /// The key of a name: its ASCII letters in lower case.
    static std::string KeyOf(const std::string& name);

private:
    std::string m_Key;
    std::string m_Name;
    CComponentPointer<CAsset_ButtonBitmap> m_Picture36x24{this, eeComponentPointer_Refer};
    CComponentPointer<CAsset_ButtonBitmap> m_Picture64x32{this, eeComponentPointer_Refer};
};

/// A picture pair kept by number in the configuration's system pictures.
///
/// Stored form: component part, schema byte (0), the first and the second picture as objects.
/// Loaded pictures are shared through the configuration's pool.
class CAsset_SystemPicture : public CMatrix_Component
{
    MV_DECLARE_SERIAL(CAsset_SystemPicture)

public:
    static constexpr uint8_t kSchema = 0;

    CAsset_SystemPicture();
    explicit CAsset_SystemPicture(CCommissioner* commissioner);
    ~CAsset_SystemPicture() override;

    void Serialize(CArchive& ar) override;
    /// "SystemPicture".
    std::string GetTypeName() const override;

    CAsset_ButtonBitmap* GetFirst() const { return m_First.Get(); }
    CAsset_ButtonBitmap* GetSecond() const { return m_Second.Get(); }
    CComponentPointer<CAsset_ButtonBitmap>& First() { return m_First; }
    CComponentPointer<CAsset_ButtonBitmap>& Second() { return m_Second; }

private:
    CComponentPointer<CAsset_ButtonBitmap> m_First{this, eeComponentPointer_Refer};
    CComponentPointer<CAsset_ButtonBitmap> m_Second{this, eeComponentPointer_Refer};
};
