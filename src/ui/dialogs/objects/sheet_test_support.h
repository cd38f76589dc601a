#pragma once

// Test-only: the editor's own start-up on an application shell with the example studio open as
// the configuration, as the settings commands find it; message boxes are answered Yes and their
// texts kept.

#include <gtest/gtest.h>

#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app_test_support.h"
#include "app/editor/editor_document.h"
#include "app/editor/editor_shell.h"
#include "app/editor/editor_test_support.h"
#include "app/example_studio.h"
#include "document/document_test_support.h"
#include "document/matrix_document.h"
#include "model/matrix.h"
#include "model/model_services.h"
#include "ui/dialogs/objects/matrix_list_pages.h"
#include "ui/dialogs/objects/matrix_sheet.h"

namespace sheet_test {

class ExampleEditorTest : public ::testing::Test
{
protected:
    ExampleEditorTest() : m_Shell(SStartupOptions{})
    {
        editor_test::App();
        m_Editor = CreateQtEditor(m_Shell);
        m_Shell.App().SetUserInterface(&m_Editor->GetLoop());
        m_Editor->CreateDocumentTemplates();
        example_studio::SResult made;
        std::string error;
        example_studio::SOptions options;
        options.signalsPerLayer = 8;
        // The layers, the panel and the connections only: the tests build the objects they show.
        options.studioObjects = false;
        EXPECT_TRUE(example_studio::BuildExampleStudio(m_Folder.Path(), options, made, error)) << error;
        SetDocumentServices(document_test::QuietServices());
        InstallModelServices();
        m_Document = std::make_unique<CMatrix_Document>(document_test::OptionsFor(m_Folder.Path()));
        EXPECT_TRUE(m_Document->OnOpenDocument(made.configuration));
        Editor().Ui().SetBoxRunner([this](const SUserMessage& message, QMessageBox&) {
            m_Asked.push_back(message.text);
            return EMessageAnswer::Yes;
        });
    }
    ~ExampleEditorTest() override
    {
        SetSheetDialogRunner(nullptr);
        Editor().Ui().SetBoxRunner(nullptr);
        GetEditorDocument().DestroyAllFrames();
        editor_test::Drain();
        m_Document->OnCloseDocument();
        m_Editor->CloseWindows();
        m_Shell.App().SetUserInterface(nullptr);
        m_Editor.reset();
    }
    CEditorShell& Editor() { return static_cast<CEditorShell&>(*m_Editor); }
    /// Runs `use` on a page of the settings sheet the document's command opens, then cancels
    /// the sheet.
    template <class T>
    void OnSheetPage(EMatrixPage which, const std::function<void(CPropertySheet_Matrix&, T&)>& use)
    {
        ASSERT_TRUE(Editor().CreateMainFrame(false));
        bool reached = false;
        QTimer::singleShot(0, [&] {
            auto* sheet = dynamic_cast<CPropertySheet_Matrix*>(Editor().SettingsSheet());
            ASSERT_NE(sheet, nullptr);
            auto* page = dynamic_cast<T*>(sheet->ShowPage(which));
            ASSERT_NE(page, nullptr);
            reached = true;
            use(*sheet, *page);
            sheet->reject();
        });
        Editor().OnCommand(editor_command::kDocumentProperties);
        EXPECT_TRUE(reached);
    }
    CMatrix& Root() { return m_Document->GetMatrix(); }

    app_test::TempHome m_Home;
    test_support::TempFolder m_Folder;
    CApplicationShell m_Shell;
    std::unique_ptr<IEditorShell> m_Editor;
    std::unique_ptr<CMatrix_Document> m_Document;
    /// The texts of the message boxes shown, in order.
    std::vector<std::string> m_Asked;
};

}  // namespace sheet_test
