/*
 * Fills five combo boxes from an unpacked tally map value and packs their indices back into one
 * when the dialog is accepted. The indices go to and from the packing functions unchanged, so the
 * order of the entries in a box is part of the value's meaning. The mode decides which boxes can
 * be changed, and Cancel leaves the value as it was passed in.
 */
#include "ui/dialogs/comm/tally_map_calculator_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QVBoxLayout>

#include "comm/tally_map_calculator.h"

CDialog_TallyMapCalculator::CDialog_TallyMapCalculator(QWidget* parent, QPoint position, int mode, uint32_t value)
    : QDialog(parent), m_Mode(mode), m_Value(value)
{
    setWindowTitle("Tally Map Calculator");
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    const char* labels[] = {"TSL 3 Tally:", "Left:", "Text:", "Right:", "Brightness:"};
    for (size_t i = 0; i < m_Boxes.size(); ++i)
    {
        m_Boxes[i] = new QComboBox(this);
        // Names run from combo1866 for the tally to combo1870 for the brightness.
        m_Boxes[i]->setObjectName(QString("combo%1").arg(1866 + i));
        auto add = [&](const auto& entries) {
            for (const char* entry : entries)
                m_Boxes[i]->addItem(entry);
        };
        if (i == 0)
            add(kTallyMapTallyEntries);
        else if (i == 4)
            add(kTallyMapBrightnessEntries);
        else
            add(kTallyMapColourEntries);
        form->addRow(labels[i], m_Boxes[i]);
    }
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // Has to follow the filling of the boxes, as an index cannot be selected in an empty box.
    const STallyMapChoices choices = UnpackTallyMap(mode, value);
    m_Boxes[0]->setCurrentIndex(choices.tally);
    m_Boxes[1]->setCurrentIndex(choices.left);
    m_Boxes[2]->setCurrentIndex(choices.text);
    m_Boxes[3]->setCurrentIndex(choices.right);
    m_Boxes[4]->setCurrentIndex(choices.brightness);
    m_Boxes[0]->setEnabled(IsTallyMapTallyEditable(mode));
    for (size_t i = 1; i < m_Boxes.size(); ++i)
        m_Boxes[i]->setEnabled(AreTallyMapColoursEditable(mode));
    adjustSize();
    move(position);
}

void CDialog_TallyMapCalculator::accept()
{
    STallyMapChoices choices;
    choices.tally = m_Boxes[0]->currentIndex();
    choices.left = m_Boxes[1]->currentIndex();
    choices.text = m_Boxes[2]->currentIndex();
    choices.right = m_Boxes[3]->currentIndex();
    choices.brightness = m_Boxes[4]->currentIndex();
    // Disabled boxes are read as well and give back the index set in the constructor. The value is
    // stored before QDialog::accept() ends the dialog, so whoever reacts to that already reads the
    // new one.
    m_Value = PackTallyMap(m_Mode, choices, m_Value);
    QDialog::accept();
}
