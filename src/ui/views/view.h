// CView: the base of the editor's views. A view shows the one open configuration document in a
// frame (CFloatingWnd); it is made by class name from the view registry, which the view areas
// fill. The frames create views, place them in their panes, hand them the chosen tabs and the
// find requests, and ask them whether the frame may close; the document updates all of them.
//
// A view class that no area has registered yet is shown as a "not built" view naming its class,
// so that every editor window opens.
#pragma once

#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CFindReplaceDialog;
class CFloatingWnd;
class CMatrix_Component;
class CMatrix_Document;
class CObject;
struct CDocTemplate;

/// What a frame hands the views it creates.
struct CCreateContext
{
    CMatrix_Document* document = nullptr;
    /// The view class of the frame's initial view.
    std::string viewClass;
    const CDocTemplate* docTemplate = nullptr;
    /// The object the window was opened for (a panel, a view information), or null.
    CMatrix_Component* subject = nullptr;
};

class CView : public QWidget
{
    Q_OBJECT

public:
    CView();
    /// Leaves the document's view list.
    ~CView() override;

    /// Joins `document`'s views as `viewClass`, in `frame` (done by CreateView's caller).
    void Attach(const std::string& viewClass, CMatrix_Document* document, CFloatingWnd* frame,
                CMatrix_Component* subject);

    /// The registered class name ("CView_SignalList", ...).
    const std::string& GetViewClass() const { return m_ViewClass; }
    bool IsKindOf(const std::string& viewClass) const { return m_ViewClass == viewClass; }
    CMatrix_Document* GetDocument() const { return m_Document; }
    CFloatingWnd* GetParentFrame() const { return m_Frame; }
    CMatrix_Component* GetSubject() const { return m_Subject; }
    /// Forgets the subject (it is about to be deleted).
    void DetachSubject() { m_Subject = nullptr; }

    /// The first update after creation; OnUpdate(null, 0, null) here.
    virtual void OnInitialUpdate();
    /// A view update of the document (hint values of EViewUpdateHint).
    virtual void OnUpdate(CView* sender, int32_t hint, CObject* object);
    /// A find-next request of the frame's find dialog; false when the view does not search.
    virtual bool FindNext(CFindReplaceDialog& dialog);
    /// The frame's find command for a view with a find dialog of its own; false here (the
    /// frame's find dialog serves).
    virtual bool RunOwnFind();
    /// Whether the frame and the document may close (module tree: not while a module dialog is
    /// open); true here.
    virtual bool CanClose();
    /// The tab setter of the tree views (alarms, storage).
    virtual void SetTab(int32_t parameter);
    /// The crosspoint view's strip selections.
    virtual void SelectTopTab(int32_t parameter);
    virtual void SelectBottomTab(int32_t parameter);
    /// "ZEZ:UserMessage" sent to the view (picture-library tree: may the frame close?);
    /// non-zero: yes. 1 here.
    virtual intptr_t OnUserMessage(uint64_t wParam, int64_t lParam);

private:
    std::string m_ViewClass;
    CMatrix_Document* m_Document = nullptr;
    CFloatingWnd* m_Frame = nullptr;
    CMatrix_Component* m_Subject = nullptr;
};

/// Makes a view of one class.
using ViewFactory = std::function<CView*()>;

/// Registers (or replaces) the factory of a view class.
void RegisterViewClass(const std::string& viewClass, ViewFactory factory);
/// Removes a registration (tests).
void UnregisterViewClass(const std::string& viewClass);
bool IsViewClassRegistered(const std::string& viewClass);
/// A new view of that class, or the "not built" view when none is registered; attached to the
/// context's document and `frame`, not yet initially updated.
CView* CreateView(const std::string& viewClass, const CCreateContext& context, CFloatingWnd* frame);

/// Every view of `document` (all frames), in creation order.
std::vector<CView*> GetDocumentViews(const CMatrix_Document* document);
/// A window that is no view but follows the view updates (the property box); one at a time.
void SetViewUpdateObserver(std::function<void(int32_t hint, CObject* object)> observer);
/// Calls the observer, then every view of `document` (but `sender`) with OnUpdate.
void UpdateDocumentViewsNow(CMatrix_Document* document, CView* sender, int32_t hint, CObject* object);
