// The real program with the Qt editor (offscreen) on the example studio: the edit menu's
// "Neu anlegen: &Signalpfad" makes signals through the document's one creation path and they are
// in the file saved afterwards; the file menu's "Konfiguration senden..." hands the archive to the
// mail program found first on the search path.

#include <gtest/gtest.h>

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QWizard>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/editor/editor_commands.h"
#include "app/editor/editor_program_test_support.h"
#include "app/editor/editor_shell.h"
#include "app/editor/editor_test_support.h"
#include "app/editor/main_frame.h"
#include "document/document_test_support.h"
#include "document/mail_program_test_support.h"
#include "document/matrix_document.h"
#include "model/signal.h"
#include "ui/controls/snapshot_test_support.h"
#include "ui/dialogs/signal/signal_sheet.h"
#include "ui/dialogs/signal/signal_sheet_test_support.h"

namespace editor_mail_program_test {

class EditorMailProgramTest : public ::testing::Test
{
protected:
    ~EditorMailProgramTest() override { editor_test::StopProgram(m_Shell); }

    CEditorShell& Editor() { return static_cast<CEditorShell&>(*m_Shell->Editor()); }
    CMatrix_Document& Document() { return *m_Shell->Document(); }
    /// The menu bar's entry of `command`; null when there is none.
    QAction* MenuEntry(uint32_t command)
    {
        for (QAction* popup : Editor().MainFrame()->menuBar()->actions())
            if (QMenu* menu = popup->menu())
                for (QAction* action : menu->actions())
                    if (action->data().toUInt() == command)
                        return action;
        return nullptr;
    }

    editor_test::ScopedProgramHome m_Home;
    std::unique_ptr<CApplicationShell> m_Shell;
};

TEST_F(EditorMailProgramTest, NewSignalsReachTheSavedFileAndTheConfigurationGoesToTheMailProgram)
{
    ASSERT_NO_FATAL_FAILURE(editor_test::StartOnTheExample(m_Home, m_Shell));
    std::vector<std::string> asked;
    Editor().Ui().SetBoxRunner([&](const SUserMessage& message, QMessageBox&) {
        asked.push_back(message.text);
        return message.defaultAnswer;
    });

    // The wizard: two names, walked to its last page (the snapshot), then Finish.
    signal_sheet_test::WhenOpen([](CPropertySheet_Signal& sheet) {
        signal_sheet_test::Child<QLineEdit>(sheet, "Description")->setText("Booth{1-2}");
        auto* wizard = dynamic_cast<QWizard*>(&sheet.Dialog());
        ASSERT_NE(wizard, nullptr);
        while (wizard->nextId() != -1)
            wizard->next();
        snapshot_test::Save(*wizard, "program_new_signals_wizard_last_page");
        ASSERT_TRUE(wizard->button(QWizard::FinishButton)->isEnabled());
        wizard->button(QWizard::FinishButton)->click();
    });
    QAction* newSignals = MenuEntry(editor_command::kNewSignals);
    ASSERT_NE(newSignals, nullptr);
    EXPECT_EQ(newSignals->text().toStdString(), "Neu anlegen: &Signalpfad");
    newSignals->trigger();
    CMatrix& root = Document().GetMatrix();
    ASSERT_NE(document_test::SignalNamed(root, "Booth1"), nullptr);
    ASSERT_NE(document_test::SignalNamed(root, "Booth2"), nullptr);
    const std::filesystem::path file = Document().GetPathName();
    ASSERT_TRUE(Document().OnSaveDocument(file));

    // "Konfiguration senden...": the mail program first on the path gets the archive.
    mail_program_test::ScopedMailProgram mailer;
    QAction* send = MenuEntry(editor_command::kSendConfiguration);
    ASSERT_NE(send, nullptr);
    EXPECT_EQ(send->text().toStdString(), "Konfiguration senden...");
    ASSERT_TRUE(send->isEnabled());
    const bool modified = Document().IsModified();
    send->trigger();
    ASSERT_EQ(mailer.Calls(), 1u);
    const std::vector<std::string> arguments = mailer.Arguments();
    ASSERT_EQ(arguments.size(), 4u);
    EXPECT_EQ(arguments[0], "--subject");
    EXPECT_EQ(arguments[1], "Example Studio.zip");
    EXPECT_EQ(arguments[2], "--attach");
    EXPECT_EQ(std::filesystem::path(arguments[3]).extension(), ".zip");
    EXPECT_TRUE(std::filesystem::is_regular_file(mailer.Attachment())) << "the attachment existed during the call";
    EXPECT_FALSE(std::filesystem::exists(arguments[3])) << "the temporary archive is removed";
    EXPECT_EQ(Document().IsModified(), modified);
    EXPECT_TRUE(Editor().LastExport().empty()) << "no save dialog with a mail program";
    EXPECT_TRUE(asked.empty()) << asked.front();
    EXPECT_EQ(editor_test::StopProgram(m_Shell), kExitClean);

    // The saved file, read once the program has gone (a second open document would replace it).
    CMatrix_Document saved(document_test::OptionsFor(m_Home.DataRoot() / "reader"));
    ASSERT_TRUE(saved.OnOpenDocument(file));
    EXPECT_NE(document_test::SignalNamed(saved.GetMatrix(), "Booth1"), nullptr);
    EXPECT_NE(document_test::SignalNamed(saved.GetMatrix(), "Booth2"), nullptr);
    saved.OnCloseDocument();
}

}  // namespace editor_mail_program_test
