// The router connections' layer dialogs: CDialog_CommPorts_XSwitch, the settings dialog of the
// router protocols (one row per binding of a driver layer to a configuration layer, with
// "Modify", "Add Alias" and, for the simulated router, "Auto Assign"); CDialog_ModifyXSwitchLayer
// ("Layer Assignment"), which assigns a configuration layer, direction, offsets and limits to one
// binding and hosts the protocol's layer option page; and those pages (CDialog_XSwitchLayers and
// its three kinds), made by their class names. The rules live in xswitch_layer_bindings.h; these
// classes show them.
#pragma once

#include <QDialog>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "ui/dialogs/comm/comm_ports_dialog.h"
#include "ui/dialogs/comm/xswitch_layer_bindings.h"
#include "ui/dialogs/objects/checked_ok_dialog.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QVBoxLayout;
class CListCtrlEx;
class IUserInterface;

/// A layer option page: reads the binding's own attribute set when made, writes it on OnApply.
class CDialog_XSwitchLayers : public QWidget
{
public:
    explicit CDialog_XSwitchLayers(QWidget* parent = nullptr);

    /// Set by the creator before OnInitDialog.
    void SetConfiguration(CMatrix* configuration) { m_pConfiguration = configuration; }
    void SetLayer(CmLayer* layer) { m_pLayer = layer; }
    void SetBinding(SLayer_XSwitch* binding) { m_pBinding = binding; }
    SLayer_XSwitch* GetBinding() const { return m_pBinding; }

    /// Reads the binding's attributes into the controls.
    virtual void OnInitDialog() = 0;
    /// Writes the controls into the binding's attributes; false, with the range message, when a
    /// value is refused (nothing is written then).
    virtual bool OnApply(std::string* message) = 0;

protected:
    /// The group box "Special Options" the page's controls go in.
    QVBoxLayout* SpecialOptions();

    CMatrix* m_pConfiguration = nullptr;
    CmLayer* m_pLayer = nullptr;
    SLayer_XSwitch* m_pBinding = nullptr;
};

/// The simulated router's page: "Delay:" (ms) and "Load layer states".
class CDialog_XSwitchLayers_Dummy final : public CDialog_XSwitchLayers
{
public:
    static constexpr const char* kClassName = "CDialog_XSwitchLayers_Dummy";
    explicit CDialog_XSwitchLayers_Dummy(QWidget* parent = nullptr);
    void OnInitDialog() override;
    bool OnApply(std::string* message) override;
    QLineEdit* DelayEdit() const { return m_pDelay; }
    QCheckBox* StoreBox() const { return m_pStore; }

private:
    QLineEdit* m_pDelay;
    QCheckBox* m_pStore;
};

/// The network router's page: "Address:" and "Type:" (Video, Audio).
class CDialog_XSwitchLayers_Network final : public CDialog_XSwitchLayers
{
public:
    static constexpr const char* kClassName = "CDialog_XSwitchLayers_Network";
    explicit CDialog_XSwitchLayers_Network(QWidget* parent = nullptr);
    void OnInitDialog() override;
    bool OnApply(std::string* message) override;
    QLineEdit* AddressEdit() const { return m_pAddress; }
    QRadioButton* VideoButton() const { return m_pVideo; }
    QRadioButton* AudioButton() const { return m_pAudio; }

private:
    QLineEdit* m_pAddress;
    QRadioButton* m_pVideo;
    QRadioButton* m_pAudio;
};

/// The SW-P-02 page: "Disable Spontaneous Connection Notifications".
class CDialog_XSwitchLayers_swp02 final : public CDialog_XSwitchLayers
{
public:
    static constexpr const char* kClassName = "CDialog_XSwitchLayers_swp02";
    explicit CDialog_XSwitchLayers_swp02(QWidget* parent = nullptr);
    void OnInitDialog() override;
    bool OnApply(std::string* message) override;
    QCheckBox* DisableBox() const { return m_pDisable; }

private:
    QCheckBox* m_pDisable;
};

/// A layer option page of that class name; null for an unknown or empty name.
std::unique_ptr<CDialog_XSwitchLayers> CreateXSwitchLayersPage(std::string_view className);

/// "Layer Assignment": the layer, direction, offsets and limits of one binding, and the layer
/// option page of its protocol (main bindings only). Writes nothing into the binding; the caller
/// takes Result() after OK (the page has written the binding's attributes by then).
class CDialog_ModifyXSwitchLayer final : public CCheckedOkDialog
{
public:
    /// `binding` may be null (only the layer list is shown); `pageClass` may be empty.
    CDialog_ModifyXSwitchLayer(CMatrix* matrix, CmLayer* chosen, SLayer_XSwitch* binding, int layerNumber,
                               int direction, std::string_view pageClass, IUserInterface* ui, QWidget* parent = nullptr);
    ~CDialog_ModifyXSwitchLayer() override;

    /// Takes the edits and lets the page apply; false (open, with the message shown) when a value
    /// is refused.
    bool TakeValues() override;
    /// The chosen layer and the seven values (after OK).
    const SXSwitchAssignment& Result() const { return m_Result; }

    QComboBox* LayerList() const { return m_pLayers; }
    QLineEdit* LayerNumberEdit() const { return m_pNumber; }
    QRadioButton* RouterButton() const { return m_pRouter; }
    QRadioButton* ControlSystemButton() const { return m_pControlSystem; }
    /// 1442 source minimum, 1443 source maximum, 1438 source offset, 1440 target minimum,
    /// 1441 target maximum, 1439 target offset; null for another id.
    QLineEdit* NumberEdit(int id) const;
    QLineEdit* PathEdit() const { return m_pPath; }
    CDialog_XSwitchLayers* Page() const { return m_pPage.get(); }

private:
    struct SNumberEdit
    {
        int id;
        int32_t SXSwitchAssignment::*value;
        QLineEdit* edit;
    };

    std::vector<SXSwitchLayerChoice> m_Choices;
    SXSwitchAssignment m_Result;
    IUserInterface* m_pUi;
    QLineEdit* m_pNumber;
    QComboBox* m_pLayers;
    QRadioButton* m_pRouter;
    QRadioButton* m_pControlSystem;
    std::vector<SNumberEdit> m_Numbers;
    QLabel* m_pPathLabel;
    QLineEdit* m_pPath;
    std::unique_ptr<CDialog_XSwitchLayers> m_pPage;
};

/// The router protocols' settings dialog (and, in its gadget connector form, the bindings of the
/// Ember+ matrices a gadget connector found).
class CDialog_CommPorts_XSwitch : public CDialog_CommPorts
{
    Q_OBJECT
public:
    static constexpr const char* kClassName = "CDialog_CommPorts_XSwitch";
    explicit CDialog_CommPorts_XSwitch(QWidget* parent = nullptr) : CDialog_CommPorts_XSwitch(false, parent) {}
    const char* GetClassName() const override { return kClassName; }

    /// Builds the bindings from the store (and shows "Auto Assign" for the simulated router).
    void LoadAttributes(const CPersistConnectionAttributes& store) override;
    void SaveAttributes(CPersistConnectionAttributes& store) override;

    const CXSwitchBindings& Bindings() const { return m_Bindings; }
    /// Selects the row of the binding (of that driver layer and alias); false when there is none.
    bool SelectBinding(int driverLayer, int alias);
    SLayer_XSwitch* SelectedBinding() const { return m_pSelected; }

    void OnModify();
    void OnAddAlias();
    void OnAutoAssign();

    CListCtrlEx* List() const { return m_pList; }
    QPushButton* ModifyButton() const { return m_pModify; }
    QPushButton* AddAliasButton() const { return m_pAddAlias; }
    QPushButton* AutoAssignButton() const { return m_pAutoAssign; }

protected:
    /// `gadgetConnector`: the gadget connector's form (rows in path order with their Ember+
    /// identifier, no aliases, no "Auto Assign").
    CDialog_CommPorts_XSwitch(bool gadgetConnector, QWidget* parent);

private:
    void FillRows();
    void OnSelectionChanged();

    const bool m_bGadgetConnector;
    CXSwitchBindings m_Bindings;
    int m_SelectedRow = -1;
    SLayer_XSwitch* m_pSelected = nullptr;
    QPushButton* m_pAutoAssign;
    QPushButton* m_pAddAlias;
    QPushButton* m_pModify;
    CListCtrlEx* m_pList;
};

/// The gadget connector's settings dialog: one row per Ember+ matrix its driver found, bound to
/// configuration layers through "Modify" (the row's tool tip is the matrix's path).
class CDialog_CommPorts_Ember final : public CDialog_CommPorts_XSwitch
{
    Q_OBJECT
public:
    static constexpr const char* kClassName = "CDialog_CommPorts_Ember";
    explicit CDialog_CommPorts_Ember(QWidget* parent = nullptr) : CDialog_CommPorts_XSwitch(true, parent) {}
    const char* GetClassName() const override { return kClassName; }
};

/// The dialogs of this file (the settings dialog's registration; start-up).
void RegisterXSwitchLayerDialogs();
