#include "ui/views/module_tree_rows.h"

#include <algorithm>

#include "core/utility.h"
#include "model/matrix.h"
#include "modules/module.h"

std::string CModuleTreeRows::KindText(const CModule& module)
{
    const std::string name = module.GetRuntimeClass()->m_lpszClassName;
    constexpr size_t kPrefix = 8;  // "CModule_"
    return name.size() > kPrefix ? name.substr(kPrefix) : std::string();
}

void CModuleTreeRows::Fill(CMatrix& root)
{
    m_Kinds.clear();
    for (CMatrix_Component* element : root.GetModules())
    {
        auto* module = dynamic_cast<CModule*>(element);
        if (!module)
            continue;
        const std::string kind = KindText(*module);
        auto at = std::find_if(m_Kinds.begin(), m_Kinds.end(), [&](const SModuleKind& k) { return k.text == kind; });
        if (at == m_Kinds.end())
            at = m_Kinds.insert(m_Kinds.end(), SModuleKind{kind, {}});
        at->modules.push_back(module);
    }
    for (SModuleKind& kind : m_Kinds)
        std::stable_sort(kind.modules.begin(), kind.modules.end(), [](const CModule* a, const CModule* b) {
            return CompareNatural(a->GetShortName(), b->GetShortName(), true) < 0;
        });
}

std::pair<int, int> CModuleTreeRows::Find(const CModule* module) const
{
    for (size_t k = 0; k < m_Kinds.size(); ++k)
        for (size_t m = 0; m < m_Kinds[k].modules.size(); ++m)
            if (m_Kinds[k].modules[m] == module)
                return {static_cast<int>(k), static_cast<int>(m)};
    return {-1, -1};
}
