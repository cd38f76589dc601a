#pragma once

// Test-only: the example studio opened as the document of the editor's views, with the editor's
// frames and templates registered; the document's view updates reach the views at once, as they
// do on the editor's thread. Closing it destroys every editor window first.

#include <filesystem>
#include <string>

#include "app/editor/document_templates.h"
#include "app/editor/editor_document.h"
#include "app/editor/editor_test_support.h"
#include "app/editor/frame_family.h"
#include "app/example_studio.h"
#include "core/matrix_component.h"
#include "document/document_test_support.h"
#include "document/matrix_document.h"
#include "model/matrix.h"
#include "model/model_services.h"
#include "ui/views/view.h"

namespace view_test {

class CExampleDocument
{
public:
    explicit CExampleDocument(int signalsPerLayer) : m_Document(document_test::OptionsFor(m_Folder.Path() / "data"))
    {
        editor_test::App();
        RegisterEditorFrames();
        GetDocumentTemplates().Create();
        example_studio::SOptions options;
        options.signalsPerLayer = signalsPerLayer;
        // The layers, the panel and the connections only: the tests build the objects they show.
        options.studioObjects = false;
        example_studio::SResult made;
        std::string error;
        EXPECT_TRUE(example_studio::BuildExampleStudio(m_Folder.Path() / "data", options, made, error)) << error;
        SetDocumentServices(document_test::QuietServices());
        InstallModelServices();
        EXPECT_TRUE(m_Document.OnOpenDocument(made.configuration));
        m_Previous = SetMatrixComponentServices({});
        CMatrix_ComponentServices services = m_Previous;
        services.updateAllViews = [](CMatrix_Document* document, void* sender, int32_t hint, CObject* object) {
            UpdateDocumentViewsNow(document, static_cast<CView*>(sender), hint, object);
        };
        SetMatrixComponentServices(services);
    }
    ~CExampleDocument()
    {
        SetMatrixComponentServices(m_Previous);
        GetEditorDocument().DestroyAllFrames();
        editor_test::Drain();
        m_Document.OnCloseDocument();
    }
    CExampleDocument(const CExampleDocument&) = delete;
    CExampleDocument& operator=(const CExampleDocument&) = delete;

    CMatrix_Document& Document() { return m_Document; }
    const std::filesystem::path& Folder() const { return m_Folder.Path(); }

    /// The newest view of the document of class `T`, or null.
    template <class T>
    T* NewestView()
    {
        T* found = nullptr;
        for (CView* view : GetDocumentViews(&m_Document))
            if (auto* typed = dynamic_cast<T*>(view))
                found = typed;
        return found;
    }

private:
    test_support::TempFolder m_Folder;
    CMatrix_Document m_Document;
    CMatrix_ComponentServices m_Previous;
};

}  // namespace view_test
