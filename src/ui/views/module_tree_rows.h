#pragma once

// The module tree without the toolkit: the configuration's logic modules grouped by kind (the
// class name without "CModule_"), kinds in the order of their first module, the modules of a
// kind by short name.

#include <string>
#include <vector>

class CMatrix;
class CModule;

struct SModuleKind
{
    std::string text;
    std::vector<CModule*> modules;
};

class CModuleTreeRows
{
public:
    void Fill(CMatrix& root);
    const std::vector<SModuleKind>& Kinds() const { return m_Kinds; }
    /// The kind text of a module: its class name without the prefix "CModule_".
    static std::string KindText(const CModule& module);
    /// The module's place (kind, row), or {-1, -1}.
    std::pair<int, int> Find(const CModule* module) const;

private:
    std::vector<SModuleKind> m_Kinds;
};
