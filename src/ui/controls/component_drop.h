// CControl_ComponentDrop: the drop zone of the editor's property dialogs and pages. It shows one
// configuration component and takes a new one dragged from a view; it tints itself green or red
// while a drag passes, explains itself in an HTML tip and offers a clear square when the pointer
// is over it (the tip is the editor's own, CxToolTip). The dialog that hosts it hands it the drag (enter, over, drop, leave); each change
// is posted as Changed.
#pragma once

#include <QPushButton>

#include <deque>

#include "core/component_pointer.h"
#include "core/matrix_component.h"
#include "ui/controls/component_drop_rules.h"
#include "ui/controls/window_kit.h"

class CControl_ComponentDrop final : public QPushButton
{
    Q_OBJECT

public:
    static constexpr uint32_t kDropEffectNone = 0;
    static constexpr uint32_t kDropEffectLink = 4;

    explicit CControl_ComponentDrop(QWidget* parent);

    /// Shows `component` (null: empty) with its tag; repaints when it changed.
    void SetComponent(CMatrix_Component* component, uint32_t tag);
    CMatrix_Component* GetComponent() const { return m_Component.Get(); }
    uint32_t GetTag() const { return m_Tag; }
    CComponentDropRules& Rules() { return m_Rules; }
    bool IsAcceptable(const CMatrix_Component* component) const { return m_Rules.IsAcceptable(component); }

    // The drag, handed on by the hosting dialog; `dragged` is the drag list (its first entry is
    // the one this button looks at; empty for a drag of another program).
    void OnDragEnter(const std::deque<SDraggedComponent>& dragged);
    /// kDropEffectLink when the first dragged component is acceptable; none when disabled.
    uint32_t OnDragOver(const std::deque<SDraggedComponent>& dragged);
    /// Takes the first dragged component when acceptable (also when disabled) and removes it
    /// from the list; true when it took one.
    bool OnDrop(std::deque<SDraggedComponent>& dragged);
    void OnDragLeave();

    EDropTint GetTint() const { return m_Tint; }
    bool IsHot() const { return m_Hot; }
    /// The tip text (HTML).
    QString ToolTipText() const;
    /// The button's tip: shown after the pointer rested 700 ms on it, asked of ToolTipText.
    CxToolTip& ToolTip() { return *m_pTip; }
    /// The clear square: the rightmost 16 pixels, shrunk by 2.
    QRect ClearSquare() const;

Q_SIGNALS:
    /// The component changed by a drop or the clear square (posted).
    void Changed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void SetTint(EDropTint tint);
    void PostChanged();

    CxToolTip* m_pTip;
    bool m_Hot = false;
    EDropTint m_Tint = EDropTint::None;
    uint32_t m_Tag = 0;
    CComponentDropRules m_Rules;
    const CMatrix_Component* m_LastTraced = nullptr;
    CComponentPointer<CMatrix_Component> m_Component{nullptr, eeComponentPointer_Watch};
};

/// A drop on a dialog: offered to `buttons` in order (the one under the pointer first, then its
/// following siblings); each takes the first remaining dragged component when it accepts it, so
/// several buttons fill in drag order. Returns how many took one.
int DropIntoButtons(const std::vector<CControl_ComponentDrop*>& buttons, std::deque<SDraggedComponent>& dragged);
