// CDialog_PanelLayout: the modal "Panel Layout" dialog in which the user chooses a panel's key
// layout (a hardware panel, a screen size, a size of their own or another maker's layout) and,
// for a new panel, a grid of keys. It only collects the choice; the rules are the panel model's
// layout-preset functions and the arrangement's range checks.
#pragma once

#include <QButtonGroup>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

#include <string>
#include <vector>

#include "panels/model/panel_types.h"
#include "ui/dialogs/objects/checked_ok_dialog.h"

class IUserInterface;

class CDialog_PanelLayout final : public CCheckedOkDialog
{
public:
    explicit CDialog_PanelLayout(QWidget* parent = nullptr);

    /// Before showing: the panel's size and the name of its other-maker layout.
    void SetPanelSize(int32_t width, int32_t height);
    void SetLayoutName(const std::string& name);
    /// Chooses the first preset, fills and enables the controls (as the dialog opens).
    void OnInitDialog();
    /// OK's checks; false (the dialog stays open, the range message shown) on a value out of range.
    bool TakeValues() override;
    void SetUserInterface(IUserInterface* ui) { m_Ui = ui; }

    /// After OK: the choice for CPanel::ApplyPanelType.
    SPanelTypeChoice GetChoice() const;
    bool IsNewPanel() const { return m_NewPanel; }
    /// The chosen other layout's name for type 3, else empty.
    std::string GetLayoutName() const;

    QRadioButton* Radio(int32_t control) const;
    QLineEdit* WidthEdit() const { return m_Width; }
    QLineEdit* HeightEdit() const { return m_Height; }
    QComboBox* LayoutList() const { return m_Layouts; }
    QSpinBox* ColumnsSpin() const { return m_Columns; }
    QSpinBox* RowsSpin() const { return m_Rows; }
    QLabel* ColumnsMaximum() const { return m_MaxColumns; }
    QPushButton* OkButton() const { return m_Ok; }

private:
    void OnPresetChosen();
    void OnLayoutChosen(int index);
    void UpdateControls();
    void UpdateMaxima();
    void FillLayoutList();
    void ShowChoice();

    IUserInterface* m_Ui = nullptr;
    QButtonGroup m_Group;
    std::vector<QRadioButton*> m_Radios;  // one per preset, in table order
    QLineEdit* m_Width;
    QLineEdit* m_Height;
    QComboBox* m_Layouts;
    QSpinBox* m_Columns;
    QSpinBox* m_Rows;
    QLabel* m_MaxColumns;
    QLabel* m_MaxRows;
    std::vector<QWidget*> m_GridControls;
    QPushButton* m_Ok;

    SPanelLayoutSelection m_Selection;
    int32_t m_PanelWidth = 0;
    int32_t m_PanelHeight = 0;
    bool m_NewPanel = true;
    std::string m_GivenName;
    std::string m_ChosenName;
    bool m_LayoutChosen = false;
};
