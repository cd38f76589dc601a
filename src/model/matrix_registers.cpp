// CMatrix: the names of the label and tally columns.

#include <vector>

#include "model/matrix.h"

namespace matrix_registers_detail {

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
    return {};
}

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

int32_t CMatrix::GetLabelTextLimit(int32_t column)
{
    return column == mrg::kVisionMixerColumn ? mrg::kVisionMixerLimit : 0;
}
