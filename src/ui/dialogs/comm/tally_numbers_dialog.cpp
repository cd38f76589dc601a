/*
 * Builds the widgets of a settings dialog from one setup row and moves the values between them and
 * m_Numbers. LoadAttributes fills m_Numbers from the store and then the controls from m_Numbers.
 * Validate takes the controls' contents back, and SaveAttributes writes m_Numbers alone, so edits
 * reach the store only after a Validate that succeeded. The target layer goes another way:
 * OnSelectLayer puts it into m_Numbers as soon as the layer dialog is accepted.
 */
#include "ui/dialogs/comm/tally_numbers_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstring>

#include "app/application.h"
#include "model/layer.h"
#include "ui/dialogs/comm/comm_modal.h"
#include "ui/dialogs/comm/xswitch_layer_bindings.h"
#include "ui/dialogs/comm/xswitch_layer_dialogs.h"

namespace tally_numbers_dialog {

// Null while there is no application object; the layer dialog is then made with a null interface.
IUserInterface* ProgramUserInterface()
{
    CApplication* app = GetApp();
    return app ? app->GetUserInterface() : nullptr;
}

}  // namespace tally_numbers_dialog

// Creates one edit per field in the row's order, so that index i means the same field in m_Edits
// and in m_Numbers. Controls the row does not ask for stay null or their list empty, which the
// other methods test for.
CDialog_CommPorts_TallyNumbers::CDialog_CommPorts_TallyNumbers(const STallyNumbersSetup& setup, QWidget* parent)
    : CDialog_CommPorts(parent), m_Numbers(setup)
{
    // The numbers belong to the open configuration.
    SetPerConfiguration(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* groups = new QGridLayout;
    layout->addLayout(groups);
    QFormLayout* form = nullptr;
    const char* group = nullptr;
    int groupCount = 0;
    bool anyTally = false;
    for (const STallyNumberField& field : setup.fields)
    {
        // A new box starts whenever the heading differs from the previous field's, so the fields
        // of one group must stand next to each other in the row. The first field always gets here,
        // which sets form before its first use.
        if (!group || std::strcmp(group, field.group) != 0)
        {
            group = field.group;
            auto* box = new QGroupBox(QString::fromUtf8(field.group), this);
            form = new QFormLayout(box);
            // Three boxes to a row: the fourth one (groupCount 3) lands in row 1, column 0.
            groups->addWidget(box, groupCount / 3, groupCount % 3);
            ++groupCount;
        }
        auto* edit = new QLineEdit(this);
        // Five characters hold 65536 but also 99999, so the range is still checked when the text
        // is taken.
        edit->setMaxLength(field.hex ? 8 : 5);
        edit->setObjectName(QString::fromUtf8(field.name));
        form->addRow(QString::fromUtf8(field.label), edit);
        m_Edits.push_back(edit);
        anyTally = anyTally || !field.hex;
    }
    if (anyTally)
        layout->addWidget(new QLabel("NOTE: A value of 0 (Zero) will disable the corresponding Tally.", this));
    if (setup.useOnAir)
    {
        m_pOnAir = new QCheckBox("Use Kalypso \"OnAir\"", this);
        layout->addWidget(m_pOnAir);
        layout->addWidget(new QLabel("NOTE: Only use the Kalypso \"OnAir\" if REALLY required.", this));
    }
    if (setup.layerLabel)
    {
        layout->addWidget(new QLabel(QString::fromUtf8(setup.layerLabel), this));
        auto* row = new QHBoxLayout;
        m_pLayerText = new QLineEdit(this);
        m_pLayerText->setObjectName("edit1328");
        m_pLayerText->setReadOnly(true);
        m_pSelectLayer = new QPushButton("Select Layer", this);
        m_pSelectLayer->setObjectName("button1375");
        row->addWidget(m_pLayerText, 1);
        row->addWidget(m_pSelectLayer);
        layout->addLayout(row);
        QObject::connect(m_pSelectLayer, &QPushButton::clicked, this, [this] { OnSelectLayer(); });
    }
    if (!setup.furtherLayers.empty())
    {
        auto* further = new QFormLayout;
        for (const char* caption : setup.furtherLayers)
        {
            auto* list = new QComboBox(this);
            further->addRow(QString::fromUtf8(caption) + ":", list);
            m_FurtherLists.push_back(list);
        }
        layout->addLayout(further);
    }
    layout->addStretch();
}

// Defined here because the header only declares SXSwitchLayerChoice, and destroying m_Choices
// needs the complete type.
CDialog_CommPorts_TallyNumbers::~CDialog_CommPorts_TallyNumbers() = default;

void CDialog_CommPorts_TallyNumbers::LoadAttributes(const CPersistConnectionAttributes& store)
{
    m_Numbers.Load(store, GetConfiguration());
    // The choices must be there before FillControls, which fills the layer lists from them and
    // looks up the current entry in them.
    m_Choices = XSwitchLayerChoices(GetConfiguration());
    FillControls();
}

void CDialog_CommPorts_TallyNumbers::FillControls()
{
    for (size_t i = 0; i < m_Edits.size(); ++i)
        m_Edits[i]->setText(QString::fromStdString(m_Numbers.Text(i)));
    if (m_pOnAir)
        m_pOnAir->setChecked(m_Numbers.useOnAir);
    if (m_pLayerText)
        m_pLayerText->setText(QString::fromStdString(CTallyNumbers::LayerText(m_Numbers.targetLayer)));
    for (size_t i = 0; i < m_FurtherLists.size(); ++i)
    {
        QComboBox* list = m_FurtherLists[i];
        // A second load would otherwise append the choices to those already listed.
        list->clear();
        for (const SXSwitchLayerChoice& choice : m_Choices)
            list->addItem(QString::fromStdString(choice.text));
        list->setCurrentIndex(XSwitchLayerChoiceIndex(m_Choices, m_Numbers.furtherLayers[i]));
    }
}

bool CDialog_CommPorts_TallyNumbers::Validate(std::string* message)
{
    // Spaces around a number are dropped before it is taken. The flag and the layer lists below
    // are read only when every number was accepted.
    for (size_t i = 0; i < m_Edits.size(); ++i)
        if (!m_Numbers.Take(i, m_Edits[i]->text().trimmed().toStdString(), message))
        {
            m_Edits[i]->setFocus();
            m_Edits[i]->selectAll();
            return false;
        }
    if (m_pOnAir)
        m_Numbers.useOnAir = m_pOnAir->isChecked();
    for (size_t i = 0; i < m_FurtherLists.size(); ++i)
    {
        const int index = m_FurtherLists[i]->currentIndex();
        // Entry 0 stands for no layer and -1 for no selection, so both give null. Other indexes
        // point straight into m_Choices, which therefore has to stay as it was when the lists were
        // filled.
        m_Numbers.furtherLayers[i] =
            index > 0 && index < static_cast<int>(m_Choices.size()) ? m_Choices[static_cast<size_t>(index)].layer : nullptr;
    }
    return true;
}

void CDialog_CommPorts_TallyNumbers::SaveAttributes(CPersistConnectionAttributes& store) { m_Numbers.Save(store); }

void CDialog_CommPorts_TallyNumbers::OnSelectLayer()
{
    CMatrix* configuration = GetConfiguration();
    if (!configuration)
        return;
    CDialog_ModifyXSwitchLayer dialog(configuration, m_Numbers.targetLayer, nullptr, 1, 0, "",
                                      tally_numbers_dialog::ProgramUserInterface(), this);
    // A cancelled dialog leaves both the layer and its text as they were.
    if (RunCommModal(dialog) != QDialog::Accepted)
        return;
    m_Numbers.targetLayer = dialog.Result().layer;
    m_pLayerText->setText(QString::fromStdString(CTallyNumbers::LayerText(m_Numbers.targetLayer)));
}

void RegisterTallyNumbersDialogs()
{
    // Each factory keeps a reference to its row, and so does the CTallyNumbers of each dialog
    // made, so the rows must stay in place for as long as dialogs can be made or are open.
    for (const STallyNumbersSetup& setup : TallyNumbersSetups())
        RegisterCommPortsDialog(setup.className, [&setup] { return std::make_unique<CDialog_CommPorts_TallyNumbers>(setup); });
}
