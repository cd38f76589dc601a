// The per-protocol settings dialogs: a borderless child widget that the connection setup dialog
// and the port setup page show below their own fields. Each protocol record names its class
// (SSerialProtocolInfo::settingsDialog); the dialogs are made by that name from one registry,
// which the dialogs of each protocol family fill at start-up. A record without a class, or with
// a class no one registered, gets CDialog_CommPorts_Default.
//
// A dialog loads its members from the host's attribute store and writes them back into it; the
// host writes the store (CConnectionSetupWriter). A dialog that keeps per-configuration values is
// shown only while a configuration is open: else the default dialog, flagged per-configuration,
// takes its place and says why.
#pragma once

#include <QLabel>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

class CMatrix;
class CPersistConnectionAttributes;
struct SSerialProtocolInfo;

class CDialog_CommPorts : public QWidget
{
    Q_OBJECT
public:
    explicit CDialog_CommPorts(QWidget* parent = nullptr);
    ~CDialog_CommPorts() override;

    /// The class name it is registered under.
    virtual const char* GetClassName() const = 0;
    /// Keeps its values in the open configuration's subkey of the connection.
    bool IsPerConfiguration() const { return m_bPerConfiguration; }
    void SetPerConfiguration(bool on) { m_bPerConfiguration = on; }
    /// The open configuration (per-configuration dialogs); null otherwise.
    CMatrix* GetConfiguration() const { return m_pConfiguration; }
    void SetConfiguration(CMatrix* configuration) { m_pConfiguration = configuration; }
    const SSerialProtocolInfo* GetProtocol() const { return m_pProtocol; }
    void SetProtocol(const SSerialProtocolInfo* protocol) { m_pProtocol = protocol; }

    /// Turns the store's attributes (loaded by the host) into the controls.
    virtual void LoadAttributes(const CPersistConnectionAttributes& store);
    /// Checks the controls; false, with a message, keeps the host open and writes nothing.
    virtual bool Validate(std::string* message);
    /// Writes the controls into the store (the host writes the store afterwards).
    virtual void SaveAttributes(CPersistConnectionAttributes& store);

private:
    bool m_bPerConfiguration = false;
    CMatrix* m_pConfiguration = nullptr;
    const SSerialProtocolInfo* m_pProtocol = nullptr;
};

/// In place of a dialog of its own: no controls; with the per-configuration flag, the text that
/// asks for a configuration.
class CDialog_CommPorts_Default final : public CDialog_CommPorts
{
    Q_OBJECT
public:
    static constexpr const char* kClassName = "CDialog_CommPorts_Default";
    /// The explanation shown in place of a per-configuration dialog.
    static constexpr const char* kText =
        "\nThis Device has settings that can only be modified while a configuration is loaded.\n\n"
        "In order to complete configuration, load a configuration first.";
    explicit CDialog_CommPorts_Default(QWidget* parent = nullptr);
    const char* GetClassName() const override { return kClassName; }
    QLabel* Text() const { return m_pText; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QLabel* m_pText;
};

/// The S101 panel bus: no settings.
class CDialog_CommPorts_QW15xx final : public CDialog_CommPorts
{
    Q_OBJECT
public:
    static constexpr const char* kClassName = "CDialog_CommPorts_QW15xx";
    explicit CDialog_CommPorts_QW15xx(QWidget* parent = nullptr);
    const char* GetClassName() const override { return kClassName; }
};

/// The UMD bus: no settings (its text stays hidden).
class CDialog_CommPorts_UMDs final : public CDialog_CommPorts
{
    Q_OBJECT
public:
    static constexpr const char* kClassName = "CDialog_CommPorts_UMDs";
    explicit CDialog_CommPorts_UMDs(QWidget* parent = nullptr);
    const char* GetClassName() const override { return kClassName; }
};

using CommPortsDialogFactory = std::function<std::unique_ptr<CDialog_CommPorts>()>;

/// Registers the factory of a settings dialog class (a later registration replaces it).
void RegisterCommPortsDialog(const std::string& className, CommPortsDialogFactory factory);
/// The dialogs of this file and of every protocol family (start-up).
void RegisterCommPortsDialogs();
/// Whether a factory is registered under that class name.
bool IsCommPortsDialogRegistered(std::string_view className);
/// Whether a class of the family keeps per-configuration values (also for classes whose dialog
/// is not registered): every family member but the default, the S101 panel bus, the UMD bus and
/// the Axon frames.
bool IsPerConfigurationCommPortsClass(std::string_view className);

/// The settings dialog a host shows for a protocol: its record's class (registered), else the
/// default; a per-configuration class without an open configuration gives the default with the
/// per-configuration flag. Null without a protocol.
std::unique_ptr<CDialog_CommPorts> CreateCommPortsDialog(const SSerialProtocolInfo* protocol, CMatrix* configuration);
