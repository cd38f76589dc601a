/*
 * Maps class names to factories and picks the settings widget for a protocol.
 * RegisterCommPortsDialogs fills the shared registry and has to run before CreateCommPortsDialog,
 * which looks up the protocol's class name and falls back to the default dialog when it finds no
 * usable factory. The new dialog then gets its per-configuration flag, configuration and protocol
 * through setters, so its constructor can't rely on them.
 */
#include "ui/dialogs/comm/comm_ports_dialog.h"

#include <QVBoxLayout>

#include <map>

#include "comm/connection_attributes.h"
#include "comm/protocol_table.h"
#include "ui/dialogs/comm/axon_frames_dialog.h"
#include "ui/dialogs/comm/display_ids_dialog.h"
#include "ui/dialogs/comm/label_exchange_dialog.h"
#include "ui/dialogs/comm/multiviewer_units_dialog.h"
#include "ui/dialogs/comm/tally_numbers_dialog.h"
#include "ui/dialogs/comm/unit_ids_dialog.h"
#include "ui/dialogs/comm/xswitch_layer_dialogs.h"

namespace comm_ports_dialog {

// Built on the first call, so registering works at any point of start-up. The transparent
// std::less<> lets a string_view be looked up without making a std::string.
std::map<std::string, CommPortsDialogFactory, std::less<>>& Registry()
{
    static std::map<std::string, CommPortsDialogFactory, std::less<>> registry;
    return registry;
}

/// The family members that keep no per-configuration values.
constexpr const char* kPlainClasses[] = {"CDialog_CommPorts_Default", "CDialog_CommPorts_QW15xx",
                                         "CDialog_CommPorts_UMDs", "CDialog_CommPorts_Axon_Frames"};

/// A hidden text that starts with a line break, centred (the templates' static 1320).
QLabel* AddHiddenText(QWidget& dialog, const char* text)
{
    auto* layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(8, 8, 8, 8);
    auto* label = new QLabel(QString::fromUtf8(text), &dialog);
    label->setObjectName("text1320");
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    // A child hidden explicitly stays hidden when its parent is shown, until someone makes it
    // visible.
    label->hide();
    layout->addWidget(label);
    layout->addStretch();
    return label;
}

}  // namespace comm_ports_dialog

CDialog_CommPorts::CDialog_CommPorts(QWidget* parent) : QWidget(parent)
{
    setMinimumSize(420, 200);
}

CDialog_CommPorts::~CDialog_CommPorts() = default;

// The base versions suit a dialog without settings: nothing is loaded, the check passes and
// nothing is written.
void CDialog_CommPorts::LoadAttributes(const CPersistConnectionAttributes&) {}

bool CDialog_CommPorts::Validate(std::string*) { return true; }

void CDialog_CommPorts::SaveAttributes(CPersistConnectionAttributes&) {}

CDialog_CommPorts_Default::CDialog_CommPorts_Default(QWidget* parent)
    : CDialog_CommPorts(parent), m_pText(comm_ports_dialog::AddHiddenText(*this, kText))
{
}

void CDialog_CommPorts_Default::showEvent(QShowEvent* event)
{
    // Decided at show time because CreateCommPortsDialog sets the flag after the constructor has
    // run.
    m_pText->setVisible(IsPerConfiguration());
    CDialog_CommPorts::showEvent(event);
}

CDialog_CommPorts_QW15xx::CDialog_CommPorts_QW15xx(QWidget* parent) : CDialog_CommPorts(parent) {}

CDialog_CommPorts_UMDs::CDialog_CommPorts_UMDs(QWidget* parent) : CDialog_CommPorts(parent)
{
    // The returned label isn't needed here: the dialog owns it as a child, and it stays hidden.
    comm_ports_dialog::AddHiddenText(*this, "\nThis Device has no settings ...");
}

void RegisterCommPortsDialog(const std::string& className, CommPortsDialogFactory factory)
{
    comm_ports_dialog::Registry()[className] = std::move(factory);
}

void RegisterCommPortsDialogs()
{
    RegisterCommPortsDialog(CDialog_CommPorts_Default::kClassName,
                            [] { return std::make_unique<CDialog_CommPorts_Default>(); });
    RegisterCommPortsDialog(CDialog_CommPorts_QW15xx::kClassName,
                            [] { return std::make_unique<CDialog_CommPorts_QW15xx>(); });
    RegisterCommPortsDialog(CDialog_CommPorts_UMDs::kClassName,
                            [] { return std::make_unique<CDialog_CommPorts_UMDs>(); });
    RegisterXSwitchLayerDialogs();
    RegisterCommPortsDialog(CDialog_CommPorts_Axon_Frames::kClassName,
                            [] { return std::make_unique<CDialog_CommPorts_Axon_Frames>(); });
    RegisterTallyNumbersDialogs();
    RegisterDisplayIdsDialogs();
    RegisterMultiviewerUnitsDialogs();
    RegisterCommPortsDialog(CDialog_CommPorts_Generic_UMDsWithUnits::kClassName,
                            [] { return std::make_unique<CDialog_CommPorts_Generic_UMDsWithUnits>(); });
    RegisterCommPortsDialog(CDialog_CommPorts_LabelExchange::kClassName,
                            [] { return std::make_unique<CDialog_CommPorts_LabelExchange>(); });
}

bool IsCommPortsDialogRegistered(std::string_view className)
{
    auto& registry = comm_ports_dialog::Registry();
    const auto found = registry.find(className);
    // An entry with an empty factory counts as not registered, the same test that
    // CreateCommPortsDialog makes.
    return found != registry.end() && found->second;
}

bool IsPerConfigurationCommPortsClass(std::string_view className)
{
    // Works on the name alone: "CDialog_CommPorts_UMDs" is in the plain list and gives false,
    // "CDialog_CommPorts_Generic_UMDsWithUnits" isn't and gives true. An empty name fails the
    // prefix test, so a protocol without a class doesn't ask for a configuration.
    if (!className.starts_with("CDialog_CommPorts_"))
        return false;
    for (const char* plain : comm_ports_dialog::kPlainClasses)
        if (className == plain)
            return false;
    return true;
}

std::unique_ptr<CDialog_CommPorts> CreateCommPortsDialog(const SSerialProtocolInfo* protocol, CMatrix* configuration)
{
    if (!protocol || protocol->IsEnd())
        return nullptr;
    // The null check matters because a string_view must not be built from a null pointer.
    const std::string_view className = protocol->settingsDialog ? protocol->settingsDialog : "";
    const bool perConfiguration = IsPerConfigurationCommPortsClass(className);
    std::unique_ptr<CDialog_CommPorts> dialog;
    // A per-configuration class without a configuration skips the registry, so its own dialog is
    // not even constructed and the default takes its place.
    if (!perConfiguration || configuration)
    {
        auto& registry = comm_ports_dialog::Registry();
        if (auto found = registry.find(className); found != registry.end() && found->second)
            dialog = found->second();
    }
    if (!dialog)
    {
        // The default is also reached when the class has no factory. With a configuration open the
        // flag is then false and the explanation stays hidden, since loading a configuration would
        // not help.
        dialog = std::make_unique<CDialog_CommPorts_Default>();
        // In place of a per-configuration dialog without a configuration: say why it is empty.
        dialog->SetPerConfiguration(perConfiguration && !configuration);
    }
    else
    {
        dialog->SetPerConfiguration(perConfiguration);
        if (perConfiguration)
            dialog->SetConfiguration(configuration);
    }
    dialog->SetProtocol(protocol);
    return dialog;
}
