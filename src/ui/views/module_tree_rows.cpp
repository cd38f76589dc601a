/*
 * Groups a matrix's modules by class name into kinds, the two levels of a tree. Fill rebuilds and
 * sorts the groups; Find and Contains search only that result, so they reflect the last Fill, not
 * later changes to the matrix. The groups hold plain module pointers, so a module must be left out
 * by a new Fill before it is destroyed.
 */
#include "ui/views/module_tree_rows.h"

#include <algorithm>
#include <cctype>

#include "core/utility.h"
#include "model/matrix.h"
#include "model/node.h"
#include "model/signal.h"
#include "modules/module.h"

// "CModule_AlarmStack" gives "AlarmStack"; a name of eight characters or fewer gives an empty
// text.
std::string CModuleTreeRows::KindText(const CModule& module)
{
    const std::string name = module.GetRuntimeClass()->m_lpszClassName;
    constexpr size_t kPrefix = 8;  // "CModule_"
    return name.size() > kPrefix ? name.substr(kPrefix) : std::string();
}

// Digits compare as plain characters: "Mix 10" sorts before "Mix 2". When one text begins the
// other, the shorter comes first.
int CModuleTreeRows::CompareAlphabetical(const std::string& a, const std::string& b)
{
    const size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i)
    {
        // The cast matters: tolower is undefined for negative char values, such as UTF-8 bytes
        // where char is signed.
        const int left = std::tolower(static_cast<unsigned char>(a[i]));
        const int right = std::tolower(static_cast<unsigned char>(b[i]));
        if (left != right)
            return left < right ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

void CModuleTreeRows::Fill(CMatrix& root, const CMatrix_Component* leaving)
{
    m_Kinds.clear();
    for (CMatrix_Component* element : root.GetModules())
    {
        auto* module = dynamic_cast<CModule*>(element);
        if (!module || element == leaving)
            continue;
        const std::string kind = KindText(*module);
        auto at = std::find_if(m_Kinds.begin(), m_Kinds.end(), [&](const SModuleKind& k) { return k.text == kind; });
        // Appending keeps the kinds in the order their first module appears in the matrix.
        if (at == m_Kinds.end())
            at = m_Kinds.insert(m_Kinds.end(), SModuleKind{kind, {}});
        at->modules.push_back(module);
    }
    if (m_Order == EModuleTreeOrder::Alphabetical)
    {
        const auto before = [](const std::string& a, const std::string& b) { return CompareAlphabetical(a, b) < 0; };
        std::stable_sort(m_Kinds.begin(), m_Kinds.end(),
                         [&](const SModuleKind& a, const SModuleKind& b) { return before(a.text, b.text); });
        for (SModuleKind& kind : m_Kinds)
            std::stable_sort(kind.modules.begin(), kind.modules.end(), [&](const CModule* a, const CModule* b) {
                return before(a->GetShortName(), b->GetShortName());
            });
        return;
    }
    // Here the kinds keep that first-seen order; only their modules are sorted, with "Mix 2"
    // before "Mix 10".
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

bool CModuleTreeRows::Contains(const CMatrix_Component* module) const
{
    for (const SModuleKind& kind : m_Kinds)
        if (std::find(kind.modules.begin(), kind.modules.end(), module) != kind.modules.end())
            return true;
    return false;
}

// One signal or node among the dragged is enough; an empty drag gives false.
bool IsAlarmTreeLinkDrag(const std::vector<CMatrix_Component*>& dragged)
{
    return std::any_of(dragged.begin(), dragged.end(), [](const CMatrix_Component* component) {
        return dynamic_cast<const CmSignal*>(component) || dynamic_cast<const CmNode*>(component);
    });
}
