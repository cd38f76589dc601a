#include "core/map_rsn_to_object.h"

#include "core/cx_archive.h"

MV_IMPLEMENT_SERIAL(CMapRsnToObject, CObject, 0)

namespace
{

// Arithmetic right shift of the 64-bit pattern taken as signed.
uint64_t ShiftRightSigned(uint64_t k, int bits)
{
    return static_cast<uint64_t>(static_cast<int64_t>(k) >> bits);
}

}  // namespace

uint32_t HashRsnKey(RSN key)
{
    uint64_t k = key.GetValue();
    k = (k << 18) + ~k;
    k ^= ShiftRightSigned(k, 31);
    k *= 21;
    k ^= ShiftRightSigned(k, 11);
    k += k << 6;
    k ^= ShiftRightSigned(k, 22);
    return static_cast<uint32_t>(k);
}

void CMapRsnToObject::Serialize(CArchive& ar)
{
    auto* cx = dynamic_cast<CxArchive*>(&ar);
    if (!cx)
        ar.ThrowArchive(CArchiveException::genericException);
    if (ar.IsStoring())
    {
        ar.WriteCount(GetCount());
        for (Position pos = GetStartPosition(); pos;)
        {
            RSN key;
            CObject* object = nullptr;
            GetNextAssoc(pos, key, object);
            cx->WriteRsn(key);
            ar.WriteObject(object);
        }
        return;
    }
    // Each association takes at least a 4-byte key and a 2-byte object tag.
    const uint64_t count = ar.ReadCount(6);
    for (uint64_t i = 0; i < count; ++i)
    {
        RSN key;
        cx->ReadRsn(key);
        SetAt(key, ar.ReadObject(nullptr));
    }
}
