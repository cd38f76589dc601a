#pragma once

// Test-only: the communication setup's modal dialogs answered in order, as a user would click
// through them in the running program: the answers queued by a test, and the answers for the
// new-port wizard and the port setup that the program tests share.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDialog>
#include <QPushButton>
#include <QWizard>

#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ui/controls/snapshot_test_support.h"
#include "ui/dialogs/comm/comm_modal.h"
#include "ui/dialogs/comm/new_port_wizard.h"
#include "ui/dialogs/comm/port_setup_dialog.h"

namespace comm_modal_test {

/// What a modal dialog is answered with: the code its exec would return.
using Answer = std::function<int(QDialog&)>;

/// For its life, every modal dialog of the communication setup is shown and answered by the
/// next queued answer; a dialog with no answer left is a failure and is rejected.
class CQueuedAnswers
{
public:
    CQueuedAnswers()
    {
        SetCommModalRunner([this](QDialog& dialog) {
            if (m_Answers.empty())
            {
                ADD_FAILURE() << "unexpected dialog " << dialog.windowTitle().toStdString();
                return int(QDialog::Rejected);
            }
            Answer answer = std::move(m_Answers.front());
            m_Answers.pop_front();
            dialog.show();
            QCoreApplication::processEvents();
            return answer(dialog);
        });
    }
    ~CQueuedAnswers() { SetCommModalRunner({}); }
    CQueuedAnswers(const CQueuedAnswers&) = delete;
    CQueuedAnswers& operator=(const CQueuedAnswers&) = delete;

    /// Answers the next dialog that has none yet.
    void Queue(Answer answer) { m_Answers.push_back(std::move(answer)); }
    /// True when every queued answer was used.
    bool IsEmpty() const { return m_Answers.empty(); }

private:
    std::deque<Answer> m_Answers;
};

/// The new-port wizard's answer: the model of that vendor, then (when `ports` names any or
/// `onPortPage` is given) the port page, `onPortPage` run on it first, the ports selected, and
/// Finish; snapshots named after `shot` unless it is empty.
inline Answer Wizard(std::string vendor, std::string model, std::vector<std::string> ports, std::string shot = {},
                     std::function<void(CPropertySheet_NewCommunicationPort&)> onPortPage = {})
{
    return [=](QDialog& dialog) {
        auto* wizard = dynamic_cast<CPropertySheet_NewCommunicationPort*>(&dialog);
        if (!wizard)
        {
            ADD_FAILURE() << "not the wizard: " << dialog.windowTitle().toStdString();
            return int(QDialog::Rejected);
        }
        EXPECT_EQ(wizard->windowTitle(), "Assign new Communication Port");
        EXPECT_TRUE(wizard->ProtocolPage()->SelectModel(vendor, model)) << vendor << " " << model;
        if (!shot.empty())
            snapshot_test::Save(*wizard, shot + "_protocol");
        if (!ports.empty() || onPortPage)
        {
            wizard->next();
            if (onPortPage)
                onPortPage(*wizard);
            for (const std::string& port : ports)
                EXPECT_TRUE(wizard->PortPage()->SelectPort(port)) << port << " is not offered";
            if (!shot.empty())
                snapshot_test::Save(*wizard, shot + "_ports");
        }
        EXPECT_TRUE(wizard->button(QWizard::FinishButton)->isEnabled()) << model;
        wizard->button(QWizard::FinishButton)->click();
        return wizard->result();
    };
}

/// The port setup's answer: `fill` (when given) on the dialog, a snapshot named `shot` unless
/// it is empty, then OK.
inline Answer PortSetup(std::function<void(CDialog_CommunicationPortSetup&)> fill, std::string shot = {})
{
    return [=](QDialog& dialog) {
        auto* setup = dynamic_cast<CDialog_CommunicationPortSetup*>(&dialog);
        if (!setup)
        {
            ADD_FAILURE() << "not the port setup: " << dialog.windowTitle().toStdString();
            return int(QDialog::Rejected);
        }
        if (fill)
            fill(*setup);
        if (!shot.empty())
            snapshot_test::Save(*setup, shot);
        setup->accept();
        return setup->result();
    };
}

}  // namespace comm_modal_test
