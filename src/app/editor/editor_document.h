// The editor's side of the configuration document: opening editor frames through the document
// templates, the document's window commands (a toggle per list window, the master matrix, the
// dynamic menu of panels and views) and the close checks of its frames.
#pragma once

#include <cstdint>

#include "app/editor/document_templates.h"
#include "app/editor/editor_commands.h"

namespace editor_document {
struct SNewCommand;
}

class CMatrix;

namespace editor_document {
/// The number a new monitor wall is proposed: one more than the largest, at least 1.
int32_t NextMonitorWallNumber(CMatrix& root);
}  // namespace editor_document

class CFloatingWnd;
class CMatrix_Component;
class CMatrix_Document;
class CPanel;
class CView;

class CEditorDocument final : public ICommandTarget
{
public:
    /// Opens a frame of `docTemplate` on `document` (visible, initially updated); its active
    /// view, or null when the template has no frame class or the frame cannot be made.
    CView* OpenEditorFrame(CMatrix_Document& document, const CDocTemplate& docTemplate,
                           CMatrix_Component* subject = nullptr);
    /// The panel editor of `panel`: brought to the front when one is open, else a new frame.
    CView* OpenPanelEditor(CMatrix_Document& document, CPanel& panel);
    /// False when a view of the document refuses to close (the document's close command).
    bool CanCloseDocument(CMatrix_Document& document) const;
    /// Destroys every editor frame without asking (the document closes, the shut-down).
    void DestroyAllFrames();

    /// The menu mode of the dynamic menu (0 none, 1 panels, 2 views).
    int GetMenuMode() const { return m_MenuMode; }

    bool OnCommand(uint32_t id) override;
    bool OnUpdateCommand(uint32_t id, SCommandState& state) override;

private:
    void OnMenuRange(CMatrix_Document& document, uint32_t id);
    void ToggleWindow(CMatrix_Document& document, size_t templateOrder, const char* const* viewClasses);
    void OnMasterMatrix(CMatrix_Document& document);
    /// "Neu anlegen": the kind's list window toggles, then its dialog creates the object.
    void OnNewComponent(CMatrix_Document& document, const editor_document::SNewCommand& entry);

    int m_MenuMode = 0;
};

/// The process's editor document (one configuration at a time).
CEditorDocument& GetEditorDocument();
/// Every editor frame now alive.
std::vector<CFloatingWnd*> GetEditorFrames();
