#pragma once

// The module trees without the toolkit: the configuration's logic modules grouped by kind (the
// class name without "CModule_"). The modules window keeps the kinds in the order of their first
// module and the modules of a kind by short name in natural order; the alarm window sorts both
// alphabetically, as items inserted in sorted position (equal texts keep the list order).

#include <string>
#include <utility>
#include <vector>

class CMatrix;
class CMatrix_Component;
class CModule;

struct SModuleKind
{
    std::string text;
    std::vector<CModule*> modules;
};

enum class EModuleTreeOrder
{
    FirstSeen,     ///< kinds by first module, modules in natural order (the modules window)
    Alphabetical,  ///< kinds and modules alphabetically (the alarm window)
};

class CModuleTreeRows
{
public:
    explicit CModuleTreeRows(EModuleTreeOrder order = EModuleTreeOrder::FirstSeen) : m_Order(order) {}

    /// Lists the modules of `root`; `leaving` (a module about to be deleted) is left out.
    void Fill(CMatrix& root, const CMatrix_Component* leaving = nullptr);
    const std::vector<SModuleKind>& Kinds() const { return m_Kinds; }
    /// The kind text of a module: its class name without the prefix "CModule_".
    static std::string KindText(const CModule& module);
    /// The alphabetical order of item texts: letters without regard to case (ASCII), else by
    /// character; negative, 0 or positive.
    static int CompareAlphabetical(const std::string& a, const std::string& b);
    /// The module's place (kind, row), or {-1, -1}.
    std::pair<int, int> Find(const CModule* module) const;
    /// Whether the module is listed.
    bool Contains(const CMatrix_Component* module) const;

private:
    EModuleTreeOrder m_Order;
    std::vector<SModuleKind> m_Kinds;
};

/// A drag entering the alarm tree is answered with the link effect when one of the dragged
/// components is a signal or a crosspoint (it is never dropped).
bool IsAlarmTreeLinkDrag(const std::vector<CMatrix_Component*>& dragged);
