// CMatrix: the names of the label and tally columns, and the vBit table.

#include <vector>

#include "core/trace.h"
#include "model/matrix.h"
#include "model/signal.h"
#include "model/vbit_information.h"

namespace matrix_registers_detail {

// A default column name keyed by its column number, so the tables can leave gaps: the label table
// has no entry for column 4, and that column falls through to an empty string.
struct SBuiltInName
{
    int32_t column;
    const char* name;
};

constexpr SBuiltInName kLabelNames[] = {{0, "Identifier"}, {1, "Primär"},   {2, "Sekundär"},
                                        {3, "Bildmischer"}, {5, "Protocol"}, {8, "Extern"}};
constexpr SBuiltInName kTallyNames[] = {{0, "Rot"},  {1, "Grün"},      {2, "Gelb"},
                                        {3, "Blau"}, {16, "Silence"}, {17, "Non Silence"}};
/// The vision-mixer column holds at most four characters.
constexpr int32_t kVisionMixerColumn = 3;
constexpr int32_t kVisionMixerLimit = 4;

// The stored text wins, and an empty stored text counts as not set. With names {"", "Main"} and
// the label table, column 1 gives "Main", while column 0 gives "Identifier" with the default and
// "" without it.
template <size_t N>
std::string NameOf(const std::vector<std::string>& names, const SBuiltInName (&builtIn)[N], int32_t column,
                   bool withDefault)
{
    if (column >= 0 && static_cast<size_t>(column) < names.size() && !names[column].empty())
        return names[column];
    if (withDefault)
        for (const SBuiltInName& entry : builtIn)
            if (entry.column == column)
                return entry.name;
    // Negative columns end here too, since they fail the range test above and match no built-in
    // entry.
    return {};
}

// Grows the list just far enough to reach the column and leaves the columns skipped on the way
// empty, which NameOf reads as not set. Setting column 17 in an empty list makes 18 entries.
void SetName(std::vector<std::string>& names, int32_t column, const std::string& name)
{
    if (column < 0)
        return;
    if (names.size() <= static_cast<size_t>(column))
        names.resize(static_cast<size_t>(column) + 1);
    names[column] = name;
}

}  // namespace matrix_registers_detail

namespace mrg = matrix_registers_detail;

std::string CMatrix::GetLabelTypeName(int32_t column, bool withDefault) const
{
    return mrg::NameOf(m_LabelTypeNames, mrg::kLabelNames, column, withDefault);
}

void CMatrix::SetLabelTypeName(int32_t column, const std::string& name)
{
    mrg::SetName(m_LabelTypeNames, column, name);
}

std::string CMatrix::GetTallyTypeName(int32_t column, bool withDefault) const
{
    return mrg::NameOf(m_TallyTypeNames, mrg::kTallyNames, column, withDefault);
}

void CMatrix::SetTallyTypeName(int32_t column, const std::string& name)
{
    mrg::SetName(m_TallyTypeNames, column, name);
}

// A result of 0 stands for no limit.
int32_t CMatrix::GetLabelTextLimit(int32_t column)
{
    return column == mrg::kVisionMixerColumn ? mrg::kVisionMixerLimit : 0;
}

// ---------------------------------------------------------------------------------------------
// vBits

namespace matrix_registers_detail {

/// The live vBit at `index` of the table, or null.
CMatrix_VBitInformation* LiveVBit(CComponentArray<matrix_element::VBit>& vbits, int index)
{
    // A released vBit can still sit in the table, so callers that search for a match must not take
    // it for a usable one.
    auto* vbit = DynamicDowncast<CMatrix_VBitInformation>(vbits.GetAt(index));
    return vbit && !vbit->IsReleased() ? vbit : nullptr;
}

/// Puts `vbit` at the lowest empty position from 1 (or at the end) and numbers it.
uint32_t PlaceVBit(CComponentArray<matrix_element::VBit>& vbits, CMatrix_VBitInformation* vbit)
{
    if (vbits.IsEmpty())
        vbits.Add(nullptr);  // position 0 is no vBit
    // Only a null position counts as empty, so a released vBit still in the table keeps its place.
    // {null, A, null, C} gives 2; {null, A, B} gives 3 and grows the table. The caller holds
    // m_VBitLock for writing.
    int index = 1;
    while (index < vbits.GetSize() && vbits.GetAt(index))
        ++index;
    vbits.SetAtGrow(index, vbit);
    vbit->SetNumber(static_cast<uint32_t>(index));
    return static_cast<uint32_t>(index);
}

}  // namespace matrix_registers_detail

// Asking again for the same item returns its existing number. 0 means no vBit, which is why the
// search starts at position 1.
uint32_t CMatrix::AssignVBit(CMatrix_Component* gpiItem)
{
    if (!gpiItem)
        return 0;
    // Taken for writing before the search, because searching and placing must be one step;
    // otherwise two threads could each create a vBit for the same item.
    CxLockGuard guard(&m_VBitLock, CxLockGuard::eLockWrite);
    for (int i = 1; i < m_VBits.GetSize(); ++i)
        if (auto* vbit = mrg::LiveVBit(m_VBits, i); vbit && vbit->GetGpiItem() == gpiItem)
            return static_cast<uint32_t>(i);
    auto* vbit = new CMatrix_VBitInformation(&GetCommissioner(), gpiItem);
    const uint32_t number = mrg::PlaceVBit(m_VBits, vbit);
    TracePlain("Assigned VBit: %d - %s", static_cast<int>(number), CMatrix_Component::DescriptionOf(gpiItem).c_str());
    return number;
}

// Looks in three places in turn: the signal's own list, the root's table, and only then a new
// vBit.
uint32_t CMatrix::GetSignalVBit(CmSignal* signal, int32_t bit)
{
    if (!signal || bit < 0 || bit >= CmSignal::kTallyItems)
        return 0;
    uint32_t number = 0;
    {
        // The inner block ends this lock before SetModified and InduceTally run below.
        CxLockGuard guard(&m_VBitLock, CxLockGuard::eLockWrite);
        auto& own = signal->GetVBitAssignments();
        if (auto* vbit = DynamicDowncast<CMatrix_VBitInformation>(own.GetAt(bit)); vbit && !vbit->IsReleased())
            return vbit->GetNumber();
        if (own.GetSize() < CmSignal::kTallyItems)
            own.SetSize(CmSignal::kTallyItems);
        // Adopts a vBit that the table holds for this signal and channel but the signal's own list
        // lacks. Without this the channel would get a second number.
        for (int i = 1; i < m_VBits.GetSize(); ++i)
            if (auto* vbit = mrg::LiveVBit(m_VBits, i);
                vbit && !vbit->GetGpiItem() && vbit->GetSignal() == signal && vbit->GetChannel() == bit)
            {
                own.SetAt(bit, vbit);
                return static_cast<uint32_t>(i);
            }
        auto* vbit = new CMatrix_VBitInformation(&GetCommissioner(), signal, bit);
        number = mrg::PlaceVBit(m_VBits, vbit);
        own.SetAt(bit, vbit);
    }
    // Reached only for a new vBit; the two returns above skip the change mark and the tally.
    signal->SetModified(signal);
    // The new vBit takes the signal's tally at once.
    signal->InduceTally();
    TracePlain("Assigned VBit %d - %s\r\n", static_cast<int>(number), CMatrix_Component::DescriptionOf(signal).c_str());
    return number;
}

void CMatrix::ReleaseSignalVBits(CmSignal* signal)
{
    if (!signal)
        return;
    // ReleaseAllVBits calls this with the same lock already held for writing, so the lock must let
    // its own thread enter again.
    CxLockGuard guard(&m_VBitLock, CxLockGuard::eLockWrite);
    const auto* own = signal->FindVBitAssignments();
    if (!own)
        return;
    // The pointers are copied out first because the signal's list is emptied before the vBits are
    // released.
    std::vector<CMatrix_VBitInformation*> held;
    for (int i = 0; i < own->GetSize(); ++i)
        if (auto* vbit = DynamicDowncast<CMatrix_VBitInformation>(own->GetAt(i)))
            held.push_back(vbit);
    signal->GetVBitAssignments().RemoveAll();
    for (CMatrix_VBitInformation* vbit : held)
        ReleaseVBit(vbit);
}

void CMatrix::ReleaseAllVBits()
{
    CxLockGuard guard(&m_VBitLock, CxLockGuard::eLockWrite);
    for (auto* list : {&m_Signals, &m_OtherSignals})
        for (matrix_element::Signal* element : *list)
            if (auto* signal = DynamicDowncast<CmSignal>(element))
                ReleaseSignalVBits(signal);
    // Collects what the signals did not hold, such as vBits of GPI items. ReleaseVBit works on the
    // table, so the loop runs over a copy.
    std::vector<CMatrix_VBitInformation*> held;
    for (int i = 0; i < m_VBits.GetSize(); ++i)
        if (auto* vbit = DynamicDowncast<CMatrix_VBitInformation>(m_VBits.GetAt(i)))
            held.push_back(vbit);
    for (CMatrix_VBitInformation* vbit : held)
        ReleaseVBit(vbit);
    // Drops position 0 as well; PlaceVBit puts it back, and numbering starts again at 1.
    m_VBits.RemoveAll();
}
