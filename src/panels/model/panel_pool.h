// CPanel_Pool: control panels of a configuration that act together. When an operator selects a
// target, resets the scopes, changes a page or sends a section home on one panel of the pool,
// the run-time contexts of the other running panels of the pool follow (the run-time part of
// the panels carries that out); this class holds the pool's panels and its request mask.
//
// Stored form (version 1): base part; object registration; byte version; count and panel
// references; from version 1 the name.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "core/component_pointer.h"
#include "core/matrix_component.h"

class CmSignal;
class CPanel;
class CPanel_Context;

class CPanel_Pool : public CMatrix_Component
{
    MV_DECLARE_SERIAL(CPanel_Pool)

public:
    static constexpr uint8_t kVersion = 1;
    /// Panels a stored pool may hold.
    static constexpr int32_t kMaxPanels = 10000;

    /// For loading: no name.
    CPanel_Pool() = default;
    /// The editor's new pool: named "< Kein Name >".
    explicit CPanel_Pool(CCommissioner* commissioner);

    const std::string& GetName() const { return m_strName; }
    void SetName(std::string name) { m_strName = std::move(name); }
    int32_t GetPanelCount() const { return m_arrPanels.GetSize(); }
    CPanel* GetPanelAt(int32_t index) const { return m_arrPanels.GetAt(index); }
    /// Adds the panel unless present (into the first empty entry); its index.
    int32_t AddPanel(CPanel* panel);
    void RemovePanel(const CPanel* panel);
    /// The panel's index; -1 when it is not in the pool.
    int32_t IndexOf(const CPanel* panel) const;
    /// Every panel of the pool takes its position as its pool index (after loading).
    void NumberPanels();

    /// One bit per pool index modulo 32 (the panel link clears its panel's bit; a pooled
    /// panel's page revision sets all of them).
    uint32_t GetRequestMask() const { return m_nRequestMask.load(std::memory_order_acquire); }
    void SetRequestMask(uint32_t mask) { m_nRequestMask.store(mask, std::memory_order_release); }
    void ClearRequestBit(int32_t index);

    // The other running panels of the pool follow one panel (each pooled panel with a context
    // other than `caller`, without passing it on). Defined by the run-time part of the panels.

    /// Their scope 0 selects the target, as an operator's pick would.
    void BroadcastTargetSelection(CPanel_Context* caller, CmSignal* target);
    void BroadcastScopeReset(CPanel_Context* caller);
    /// GotoNamedPage ("*" the main section, "~" every section, else the section of that name).
    void BroadcastPageChange(CPanel_Context* caller, const std::string& page, const std::string& section);
    /// GoBackNamed (the section returns to its previous page).
    void BroadcastSectionHome(CPanel_Context* caller, const std::string& section);

    void Serialize(CArchive& ar) override;
    /// "PanelPool".
    std::string GetTypeName() const override;
    std::string GetDisplayName() const override { return m_strName; }

private:
    std::string m_strName;
    CComponentPointerArray<CPanel> m_arrPanels{this, eeComponentPointer_Refer, false};
    std::atomic<uint32_t> m_nRequestMask{0};
};
