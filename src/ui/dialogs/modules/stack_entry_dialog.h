// The state colour controls of the alarm page and the stack entry dialog: a panel pair button
// (text and background), a blink check box, a blink pair button and a key colour button (one of
// the 64 palette colours), bound to one colour set. CDialog_Module_PriorityStackEntry ("Modify
// Color") edits one stack entry's colours with one such row and "CPY"; the alarm stack page opens
// the same dialog under the name CDialog_Module_AlarmStackEntry.
#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <string>

#include "core/color.h"
#include "ui/dialogs/objects/drop_target_dialog.h"

class QCheckBox;
class QGridLayout;
class QPushButton;
class CControl_ColorButton;

/// One row of state colour controls over a colour set the owner keeps.
class CStateColorControls
{
public:
    /// Builds the four controls into `grid` at `row` (columns 1..4) with the ids given
    /// (panel, blink box, blink pair, key); `changed` runs after every edit.
    CStateColorControls(QWidget* parent, QGridLayout* grid, int row, const QString& sample, ColorSet& colors,
                        const int (&ids)[4], std::function<void()> changed = {});

    /// Shows the colour set (after it was changed from outside).
    void Show();
    /// Enables the row (the blink button only while blinking).
    void SetEnabled(bool enabled);
    void CopyKeyColor();

    CControl_ColorButton* PanelButton() const { return m_pPanel; }
    QCheckBox* BlinkBox() const { return m_pBlink; }
    CControl_ColorButton* BlinkButton() const { return m_pBlinkPair; }
    CControl_ColorButton* KeyButton() const { return m_pKey; }

    // What the controls do (a test drives them so).
    void OnPanelChosen();
    void OnBlinkClicked();
    void OnBlinkPairChosen();
    void OnKeyChosen();

private:
    void Changed();

    ColorSet& m_Colors;
    std::function<void()> m_Changed;
    bool m_bEnabled = true;
    CControl_ColorButton* m_pPanel;
    QCheckBox* m_pBlink;
    CControl_ColorButton* m_pBlinkPair;
    CControl_ColorButton* m_pKey;
};

class CDialog_Module_PriorityStackEntry final : public CDialogDropTarget
{
public:
    /// `className` names the dialog (the alarm stack opens it as CDialog_Module_AlarmStackEntry).
    explicit CDialog_Module_PriorityStackEntry(QWidget* parent,
                                               const char* className = "CDialog_Module_PriorityStackEntry");

    void SetPreviewText(const std::string& text);
    void LoadColors(const ColorSet& colors);
    ColorSet StoreColors() const { return m_Colors; }
    CStateColorControls& Controls() { return *m_pControls; }
    QPushButton* CopyButton() const { return m_pCopy; }

    /// Runs the dialog: through the runner when one is set (tests), else modally (Cancel on the
    /// offscreen platform). True for OK.
    bool Run();
    static std::function<bool(CDialog_Module_PriorityStackEntry&)>& Runner();

private:
    void Build();

    ColorSet m_Colors;
    QString m_Preview = "<Text>";
    std::unique_ptr<CStateColorControls> m_pControls;
    QPushButton* m_pCopy = nullptr;
};

/// The alarm stack's name of the same dialog.
using CDialog_Module_AlarmStackEntry = CDialog_Module_PriorityStackEntry;
