// CDialog_ModifyLayerProperties: the "Properties" dialog of a panel page item: a text (hidden for
// items without one), a first colour, a second colour under the caller's label, and the second
// colour's opacity ("Opaque:", 0..255, its top byte).
#pragma once

#include <functional>

#include "panels/model/page_item_commands.h"
#include "ui/dialogs/objects/checked_ok_dialog.h"

class CControl_ColorButton;
class QLabel;
class QLineEdit;
class QSpinBox;

class CDialog_ModifyLayerProperties final : public CCheckedOkDialog
{
public:
    explicit CDialog_ModifyLayerProperties(const SPageItemProperties& properties, QWidget* parent = nullptr);

    /// Opens it (Cancel where nobody can answer); true with OK, `properties` then as OK took them.
    static bool Run(SPageItemProperties& properties, QWidget* parent);
    /// Tests answer the dialog through this (null: a person, or Cancel headless).
    static void SetRunner(std::function<bool(CDialog_ModifyLayerProperties&)> runner);

    /// The values as OK took them.
    const SPageItemProperties& GetProperties() const { return m_Properties; }
    bool TakeValues() override;

    QLineEdit* GetTextEdit() const { return m_Text; }
    CControl_ColorButton* GetFirstColor() const { return m_First; }
    CControl_ColorButton* GetSecondColor() const { return m_Second; }
    QSpinBox* GetOpacity() const { return m_Opacity; }

private:
    SPageItemProperties m_Properties;
    QLineEdit* m_Text = nullptr;
    CControl_ColorButton* m_First = nullptr;
    QLabel* m_SecondLabel = nullptr;
    CControl_ColorButton* m_Second = nullptr;
    QSpinBox* m_Opacity = nullptr;
};
