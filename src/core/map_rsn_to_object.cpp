#include "core/map_rsn_to_object.h"

#include <algorithm>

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

CMapRsnToObject::CMapRsnToObject(uint32_t blockSize) : m_BlockSize(blockSize ? blockSize : 10) {}

CMapRsnToObject::~CMapRsnToObject()
{
    RemoveAll();
}

uint32_t CMapRsnToObject::HashKey(RSN key)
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

void CMapRsnToObject::InitHashTable(uint32_t size, bool allocateNow)
{
    size = std::clamp<uint32_t>(size, 1, kMaxHashTableSize);
    std::vector<Assoc*> old;
    old.swap(m_Table);
    m_HashTableSize = size;
    if (allocateNow || !old.empty())
        m_Table.assign(size, nullptr);
    for (Assoc* head : old)
    {
        std::vector<Assoc*> chain;
        for (Assoc* a = head; a; a = a->next)
            chain.push_back(a);
        for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        {
            Assoc* a = *it;
            Assoc*& bucket = m_Table[a->hash % m_HashTableSize];
            a->next = bucket;
            bucket = a;
        }
    }
}

CMapRsnToObject::Assoc* CMapRsnToObject::Find(RSN key, uint32_t hash) const
{
    if (m_Table.empty())
        return nullptr;
    for (Assoc* a = m_Table[hash % m_HashTableSize]; a; a = a->next)
        if (a->key == key)
            return a;
    return nullptr;
}

CMapRsnToObject::Assoc* CMapRsnToObject::NewAssoc()
{
    if (!m_FreeList)
    {
        auto block = std::make_unique<Assoc[]>(m_BlockSize);
        for (uint32_t i = 0; i < m_BlockSize; ++i)
        {
            block[i].next = m_FreeList;
            m_FreeList = &block[i];
        }
        m_Blocks.push_back(std::move(block));
    }
    Assoc* a = m_FreeList;
    m_FreeList = a->next;
    *a = Assoc{};
    ++m_Count;
    return a;
}

void CMapRsnToObject::FreeAssoc(Assoc* assoc)
{
    assoc->next = m_FreeList;
    m_FreeList = assoc;
    if (--m_Count == 0)
        RemoveAll();  // the last one gives the blocks and the table back
}

CObject*& CMapRsnToObject::operator[](RSN key)
{
    const uint32_t hash = HashKey(key);
    if (Assoc* a = Find(key, hash))
        return a->value;
    if (m_Table.empty())
        m_Table.assign(m_HashTableSize, nullptr);
    Assoc* a = NewAssoc();
    a->key = key;
    a->hash = hash;
    Assoc*& bucket = m_Table[hash % m_HashTableSize];
    a->next = bucket;
    bucket = a;
    return a->value;
}

bool CMapRsnToObject::Lookup(RSN key, CObject*& object) const
{
    const Assoc* a = Find(key, HashKey(key));
    if (!a)
        return false;
    object = a->value;
    return true;
}

CObject* CMapRsnToObject::Lookup(RSN key) const
{
    const Assoc* a = Find(key, HashKey(key));
    return a ? a->value : nullptr;
}

bool CMapRsnToObject::RemoveKey(RSN key)
{
    if (m_Table.empty())
        return false;
    Assoc** link = &m_Table[HashKey(key) % m_HashTableSize];
    for (; *link; link = &(*link)->next)
    {
        if ((*link)->key == key)
        {
            Assoc* a = *link;
            *link = a->next;
            FreeAssoc(a);
            return true;
        }
    }
    return false;
}

void CMapRsnToObject::RemoveAll()
{
    m_Table.clear();
    m_Table.shrink_to_fit();
    m_Count = 0;
    m_FreeList = nullptr;
    m_Blocks.clear();
}

CMapRsnToObject::Position CMapRsnToObject::GetStartPosition() const
{
    for (Assoc* head : m_Table)
        if (head)
            return head;
    return nullptr;
}

void CMapRsnToObject::GetNextAssoc(Position& position, RSN& key, CObject*& object) const
{
    const Assoc* a = position;
    if (!a)
        return;
    key = a->key;
    object = a->value;
    if (a->next)
    {
        position = a->next;
        return;
    }
    position = nullptr;
    for (size_t bucket = a->hash % m_HashTableSize + 1; bucket < m_Table.size(); ++bucket)
    {
        if (m_Table[bucket])
        {
            position = m_Table[bucket];
            return;
        }
    }
}

void CMapRsnToObject::Serialize(CArchive& ar)
{
    auto* cx = dynamic_cast<CxArchive*>(&ar);
    if (!cx)
        ar.ThrowArchive(CArchiveException::genericException);
    if (ar.IsStoring())
    {
        ar.WriteCount(m_Count);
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
