// The rules of the component drop button, without Qt: which components it accepts (by run-time
// class, derived classes included, rejections winning), its tint while a drag passes, its tool
// tip, and how one drop fills a row of buttons from the dragged components in drag order.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "core/color.h"
#include "core/html_escape.h"

class CMatrix_Component;
struct CRuntimeClass;

/// One dragged component as the drop buttons see it.
struct SDraggedComponent
{
    CMatrix_Component* component = nullptr;
    uint32_t flags = 0;  ///< the side mark: 1 target side, 2 source side
};

enum class EDropTint
{
    None,
    Accept,  ///< green while an acceptable component is dragged over
    Reject   ///< red otherwise
};

/// The tint of a drop cell while `dragged` (null: nothing of this program is dragged) passes
/// over its list: green when it fits the cell, red when it does not.
inline EDropTint DragTint(const CMatrix_Component* dragged, bool fits)
{
    return !dragged ? EDropTint::None : fits ? EDropTint::Accept : EDropTint::Reject;
}
/// The hatch lines of a drop area on the window colour `window`: 90 % of it at rest, scaled by
/// (50, 120, 50) % (greenish) or (120, 50, 50) % (reddish) under a tint.
ColorValue DropHatchColour(ColorValue window, EDropTint tint);

class CComponentDropRules
{
public:
    void AcceptClass(const CRuntimeClass* cls);
    void RejectClass(const CRuntimeClass* cls);
    /// Mode 1: the tip names a GPI, 2: a GPO; then AcceptClass.
    void AcceptClassWithMode(const CRuntimeClass* cls, int mode);
    void RemoveAllClasses();

    /// Null never; of an accepted class and no rejected one; with no accepted classes, of no
    /// rejected one.
    bool IsAcceptable(const CMatrix_Component* component) const;
    /// The tint a drag entering with `dragged` (null: none, or another program's) gives.
    EDropTint TintFor(const CMatrix_Component* dragged) const;

    /// " a <b>Signal</b>, a <b>Crosspoint</b> or a <b>Panel</b>"; "&nbsp;<b>anything</b>" with
    /// no accepted classes.
    std::string KindList() const;
    /// The tip of the button showing `shown` (null: empty); names are HTML-escaped.
    std::string ToolTip(const CMatrix_Component* shown, bool enabled) const;

    const std::vector<const CRuntimeClass*>& GetAccepted() const { return m_Accepted; }

private:
    std::vector<const CRuntimeClass*> m_Accepted;
    std::vector<const CRuntimeClass*> m_Rejected;
    bool m_Gpi = true;
    bool m_Gpo = true;
};

