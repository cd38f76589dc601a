// CGpi's stored forms: schema 25 and the older forms, and the compact item form of partner
// servers.
//
// Older forms read:
//   15 .. 24  the schema-25 layout with gates: commands above 18, the 64x32 picture above 17,
//             the group above 15, the range above 16, the start-up flag above 19, the persistent
//             flag above 24, colour preset, suppress logging, reporting and the three texts above
//             20, signalled when false above 21; below 24 the colour sets in their old form
//   10 .. 14  a flags byte naming the fields present and their widths
//   below 10  int32 number, name, comment, int32 direction, options above 6, the item arrays
//             above 5 (one array from 3 to 5, chosen by the direction), row count above 4
//
// Every count and row count from a stream is bounded: arrays by the bytes present, rows to at
// most 255 (older forms clamp an output's rows to 8 .. 255 as they always did).

#include <algorithm>

#include "core/cx_archive.h"
#include "core/trace.h"
#include "model/matrix.h"
#include "model/node.h"
#include "model/signal.h"
#include "timing/gpi.h"
#include "timing/gpi_item.h"

namespace gpi_serialize_detail {

/// An input's row count read as memory never written (0xCDCD).
constexpr int32_t kUninitialisedRows = 52685;
/// Flags of the form of versions 10 to 14.
constexpr uint8_t kNumberAsByte = 0x20;
constexpr uint8_t kNumberAsWord = 0x40;
constexpr uint8_t kRowsAsByte = 0x80;
constexpr uint8_t kHasName = 0x01;
constexpr uint8_t kHasComment = 0x02;
constexpr uint8_t kHasOptions = 0x04;
constexpr uint8_t kHasInputItems = 0x08;
constexpr uint8_t kHasTargetItems = 0x10;
/// Every object reference takes at least a two-byte tag.
constexpr uint64_t kMinObjectBytes = 2;
/// Items of one array in the compact form (each takes at least 10 bytes).
constexpr uint64_t kMinLinkBytes = 10;

void ReadKnownColorSet(CArchive& ar, ColorSet& set)
{
    if (!::ReadColorSet(ar, set))
    {
        TraceAlert("\v*** GPI: a colour set of an unknown form\v");
        ar.ThrowArchive(CArchiveException::badSchema);
    }
}

int32_t ReadNumberOfWidth(CArchive& ar, bool asByte, bool asWord)
{
    if (asByte)
    {
        uint8_t value = 0;
        ar >> value;
        return value;
    }
    if (asWord)
    {
        uint16_t value = 0;
        ar >> value;
        return value;
    }
    int32_t value = 0;
    ar >> value;
    return value;
}

}  // namespace gpi_serialize_detail

namespace gsd2 = gpi_serialize_detail;

void CGpi::ReadItemArray(CxArchive& ar, bool input)
{
    const uint64_t count = ar.ReadCount(gsd2::kMinObjectBytes);
    for (uint64_t i = 0; i < count; ++i)
        AdoptLoadedItem(static_cast<CGpi_Item*>(ar.ReadObject(CGpi_Item::GetThisClass())), input);
}

void CGpi::AdoptLoadedItem(CGpi_Item* item, bool input)
{
    if (!item)
        return;  // empty slots are dropped
    if (!item->GetOwner())
        item->SetOwner(this);  // met while its own stored form is being read
    const bool kept = std::find(m_InputItems.begin(), m_InputItems.end(), item) != m_InputItems.end() ||
                      std::find(m_TargetItems.begin(), m_TargetItems.end(), item) != m_TargetItems.end();
    if (item->GetOwner() != this || kept)
    {
        TraceAlert("\v*** GPI %s: an item owned elsewhere is left out\v", m_Name.c_str());
        return;
    }
    // Held at once, so that a read failing later frees it with the GPI.
    item->SetInputItem(input);
    (input ? m_InputItems : m_TargetItems).push_back(item);
}

void CGpi::ReadColorSetsOld(CArchive& ar, uint8_t version)
{
    const auto readSet = [&](ColorSet& set) {
        std::array<ColorValue, 4> colours{};
        for (ColorValue& colour : colours)
            ar >> colour;
        set.Pair1() = ColorPair{colours[0], colours[1]};
        set.Pair2() = ColorPair{colours[2], colours[3]};
    };
    readSet(m_ColorsOff);
    readSet(m_ColorsOn);
    uint32_t ignored = 0;
    if (version < 23)
        for (int i = 0; i < 4; ++i)
            ar >> ignored;
    ColorValue palette = 0;
    ar >> palette;
    m_ColorsOff.Pair3().second = palette;
    ar >> palette;
    m_ColorsOn.Pair3().second = palette;
    if (version < 23)
        ar >> ignored;
}

void CGpi::LoadCurrent(CxArchive& ar, uint8_t version)
{
    ar >> m_Number >> m_RowCount;
    ar >> m_Name >> m_Comment;
    uint8_t direction = 0;
    ar >> direction >> m_Reserved >> m_Options;
    m_Direction = direction;
    ReadItemArray(ar, true);
    ReadItemArray(ar, false);
    if (version > 18)
        m_Commands.Serialize(ar, this);
    ar.SerializePointer(m_KeyPicture36);
    if (version > 17)
        ar.SerializePointer(m_KeyPicture64);
    if (version > 15)
        ar.SerializePointer(m_Group);
    if (version > 16)
        ar.SerializePointer(m_Range);
    if (version > 19)
        ar >> m_bStartup;
    if (version > 24)
        ar >> m_bPersistent;
    if (version > 20)
        ar >> m_bColorPreset >> m_bSuppressLogging >> m_bReporting;
    if (version > 21)
        ar >> m_bInvert;
    if (version > 20)
        ar >> m_LogSignalled >> m_LogNotSignalled >> m_Instructions;
    if (version >= 24)
    {
        gsd2::ReadKnownColorSet(ar, m_ColorsOff);
        gsd2::ReadKnownColorSet(ar, m_ColorsOn);
    }
    else
        ReadColorSetsOld(ar, version);
}

void CGpi::LoadFlagsForm(CxArchive& ar, uint8_t version)
{
    uint8_t flags = 0;
    ar >> flags;
    m_Number = gsd2::ReadNumberOfWidth(ar, flags & gsd2::kNumberAsByte, flags & gsd2::kNumberAsWord);
    const auto readRows = [&] { m_RowCount = gsd2::ReadNumberOfWidth(ar, flags & gsd2::kRowsAsByte, true); };
    if (version > 10)
        readRows();
    if (flags & gsd2::kHasName)
        ar >> m_Name;
    if (flags & gsd2::kHasComment)
        ar >> m_Comment;
    uint8_t direction = 0;
    ar >> direction;
    m_Direction = direction;
    if (flags & gsd2::kHasOptions)
        ar >> m_Options;
    if (flags & gsd2::kHasInputItems)
        ReadItemArray(ar, true);
    if (flags & gsd2::kHasTargetItems)
        ReadItemArray(ar, false);
    if (version == 10)
        readRows();
    if (version > 13)
        ar.SerializePointer(m_KeyPicture36);
}

void CGpi::LoadPlainForm(CxArchive& ar, uint8_t version)
{
    ar >> m_Number >> m_Name >> m_Comment >> m_Direction;
    if (version > 6)
        ar >> m_Options;
    if (version > 5)
    {
        ReadItemArray(ar, true);
        ReadItemArray(ar, false);
    }
    else if (version >= 3)
        ReadItemArray(ar, m_Direction == kOutput);
    if (version > 4)
        ar >> m_RowCount;
}

void CGpi::FinishLoad(uint8_t version)
{
    if (m_Direction == kInput && m_RowCount == gsd2::kUninitialisedRows)
        m_RowCount = 0;
    if (version < 10 && m_Direction == kOutput)
        m_RowCount = std::clamp(m_RowCount, 8, kMaxRows);
    if (m_RowCount < 0 || m_RowCount > kMaxRows)
    {
        TraceAlert("\v*** GPI %s: %d rows refused (at most %d)\v", m_Name.c_str(), m_RowCount, kMaxRows);
        throw CArchiveException(CArchiveException::badIndex);
    }
    if (m_Direction == kInput)
        m_RowCount = 0;
    for (CGpi_Item* item : m_InputItems)
        if (item->IsClock() && !m_pClockItem)
            m_pClockItem = item;
        else
            item->SetClockFlag(false);
    for (CGpi_Item* item : m_TargetItems)
        item->SetClockFlag(false);
    if (version < 13)
    {
        // Old files kept no back links: crosspoints learn their items, signal items re-take
        // their bit.
        for (CGpi_Item* item : m_TargetItems)
            item->RetakeSignalSlot();
    }
    const int32_t number = m_Number;
    m_Number = -1;
    SetNumber(number < -1 || number > kMaxNumber ? -1 : number);
}

void CGpi::Serialize(CArchive& archive)
{
    CMatrix_Component::Serialize(archive);
    CxArchive& ar = RequireConfigurationArchive(archive, "GPI");
    ar.MapObjectIfLegacy(this);
    if (ar.IsStoring())
    {
        std::vector<CGpi_Item*> inputs = GetInputItems();
        std::vector<CGpi_Item*> targets = GetTargetItems();
        std::erase(inputs, nullptr);
        std::erase(targets, nullptr);
        ar << kSchema << m_Number << m_RowCount;
        ar << GetName() << GetComment();
        ar << static_cast<uint8_t>(m_Direction) << m_Reserved << m_Options;
        for (const auto* items : {&inputs, &targets})
        {
            ar.WriteCount(items->size());
            for (CGpi_Item* item : *items)
                ar.WriteObject(item);
        }
        m_Commands.Serialize(ar, this);
        ar.SerializePointer(m_KeyPicture36);
        ar.SerializePointer(m_KeyPicture64);
        ar.SerializePointer(m_Group);
        ar.SerializePointer(m_Range);
        ar << m_bStartup << m_bPersistent << m_bColorPreset << m_bSuppressLogging << m_bReporting << m_bInvert;
        ar << GetLogSignalled() << GetLogNotSignalled() << GetInstructions();
        WriteColorSet(ar, m_ColorsOff);
        WriteColorSet(ar, m_ColorsOn);
        return;
    }
    uint8_t version = 0;
    ar >> version;
    if (version > kSchema)
    {
        TraceAlert("\v*** GPI: stored version %u is newer than %u\v", version, kSchema);
        ar.ThrowArchive(CArchiveException::badSchema);
    }
    UnbindEntry();
    DeleteItems();
    if (version >= 15)
        LoadCurrent(ar, version);
    else if (version >= 10)
        LoadFlagsForm(ar, version);
    else
        LoadPlainForm(ar, version);
    FinishLoad(version);
    // Crosspoints hold their items: the drivers' (target items) and the readers' (input items).
    for (CGpi_Item* item : m_TargetItems)
        if (CmNode* node = item->GetTargetNode())
            node->AttachGpiBinding(this);
    if (m_Direction == kOutput)
        for (CGpi_Item* item : m_InputItems)
            if (CmNode* node = item->GetTargetNode())
                node->AttachGpiOutput(this);
}

void CGpi::SerializeItemsCompact(CxArchive& ar, bool skip)
{
    if (ar.IsStoring())
    {
        std::vector<CGpi_Item*> inputs = GetInputItems();
        std::vector<CGpi_Item*> targets = GetTargetItems();
        std::erase(inputs, nullptr);
        std::erase(targets, nullptr);
        ar << kCompactVersion << m_RowCount;
        for (const auto* items : {&inputs, &targets})
        {
            ar << static_cast<int32_t>(items->size());
            for (CGpi_Item* item : *items)
                item->SerializeLink(ar);
        }
        return;
    }
    uint8_t version = 0;
    int32_t rows = 0;
    ar >> version >> rows;
    if (version != kCompactVersion || rows < 0 || rows > kMaxRows)
    {
        TraceAlert("\v*** GPI %s: compact item form %u with %d rows refused\v", GetName().c_str(), version, rows);
        ar.ThrowArchive(CArchiveException::badSchema);
    }
    std::vector<std::unique_ptr<CGpi_Item>> read[2];
    for (auto& items : read)
    {
        int32_t count = 0;
        ar >> count;
        if (count < 0)
            ar.ThrowArchive(CArchiveException::badIndex);
        ar.EnsureAvailable(static_cast<uint64_t>(count), gsd2::kMinLinkBytes);
        for (int32_t i = 0; i < count; ++i)
        {
            auto item = std::make_unique<CGpi_Item>(this, nullptr);
            item->SerializeLink(ar);
            item->SetOwner(this);
            items.push_back(std::move(item));
        }
    }
    if (skip)
        return;
    // Only a completely read form replaces the items.
    std::vector<CGpi_Item*> old;
    {
        CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockWrite);
        old = m_InputItems;
        old.insert(old.end(), m_TargetItems.begin(), m_TargetItems.end());
        m_InputItems.clear();
        m_TargetItems.clear();
        m_pClockItem = nullptr;
        m_RowCount = m_Direction == kInput ? 0 : rows;
        for (int side = 0; side < 2; ++side)
            for (auto& item : read[side])
            {
                item->SetInputItem(side == 0);
                item->ResizeCells(side == 0 ? m_RowCount : static_cast<int32_t>(item->GetCells().size()));
                (side == 0 ? m_InputItems : m_TargetItems).push_back(item.release());
            }
    }
    for (CGpi_Item* item : old)
        if (item)
            item->Retire();
    for (CGpi_Item* item : m_TargetItems)
        item->RetakeSignalSlot();
    SetModified(this);
}
